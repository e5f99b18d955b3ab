// A scheduler ends while a gRPC completion-queue thread, drained as the management channel drains
// its own, wakes a wait of one of its tasks: the end waits for that wake-up and frees nothing
// under it, whether the completion comes well before the shutdown, during it, or after it.
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <gtest/gtest.h>

#include "base/async/handover.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/scheduler.hpp"
#include "base/async_helpers.hpp"

namespace {

using namespace std::chrono_literals;
using base::async::Scheduler;
using base::async::Task;
namespace oneshot = base::async::oneshot;

// A completion's tag: the end it wakes the waiting task through.
struct Wake {
    oneshot::Sender<bool> tx;
};

// A completion queue drained by a thread of its own, each completion handed to its task the way
// the management channel hands it. Shut down and drained at the end of the scope, also when an
// assertion leaves it early.
class DrainedQueue {
public:
    DrainedQueue()
        : drain_([this] {
              void* tag = nullptr;
              bool ok = false;
              while (queue_.Next(&tag, &ok)) {
                  taken_.fetch_add(1, std::memory_order_relaxed);
                  base::async::mark_taken_over(tag);
                  (void)std::unique_ptr<Wake>(static_cast<Wake*>(tag))->tx.send(ok);
                  completions_.fetch_add(1, std::memory_order_release);
              }
          }) {}
    ~DrainedQueue() {
        queue_.Shutdown();
        drain_.join();
    }
    DrainedQueue(const DrainedQueue&) = delete;
    DrainedQueue& operator=(const DrainedQueue&) = delete;

    grpc::CompletionQueue* queue() { return &queue_; }
    /// Completions the thread took from the queue so far, handed over or about to be.
    int taken() const { return taken_.load(std::memory_order_relaxed); }
    /// Completions handed over so far, each with all it did seen by the caller.
    int completions() const { return completions_.load(std::memory_order_acquire); }

private:
    grpc::CompletionQueue queue_;
    std::atomic<int> taken_{0};
    std::atomic<int> completions_{0};
    std::thread drain_;
};

// Counts the waiting task's frame: created with the task, destroyed with it.
struct Alive {
    std::atomic<int>* count;
    explicit Alive(std::atomic<int>& c) : count(&c) { ++*count; }
    Alive(Alive&& other) noexcept : count(std::exchange(other.count, nullptr)) {}
    ~Alive() {
        if (count) --*count;
    }
};

Task<void> await_wake(Alive, std::atomic<bool>& started, std::atomic<bool>& woken, oneshot::Receiver<bool> rx) {
    started = true;
    if (auto ok = co_await rx.recv(); ok && *ok) woken = true;
}

void spin_for(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// When the scheduler's end begins, measured from the completion of the round's alarm.
enum class ShutdownAt {
    AfterTheAlarmIsSet,     // up to 100 us after: mostly before the completion comes
    OnceTheQueueGaveItUp,   // up to 10 us after the queue's thread took it: around its hand-over
    OnceItWasHandedOver,    // up to 100 us after the hand-over: while the woken task goes on
};

// Each round a task on a scheduler of two workers awaits a wake-up that an alarm completes on the
// queue (at once in a quarter of the rounds, else after up to 100 us), and the scheduler is shut
// down at a moment drawn around that completion: the task ended (woken) or was dropped, its
// frame is gone, and nothing crashes or hangs.
TEST(ManagementCompletionQueue, ASchedulerEndsSafelyWhileTheQueueThreadWakesItsWait) {
    async_test::Watchdog watchdog(120s);
    DrainedQueue drained;
    std::minstd_rand rng(17);
    const int rounds = async_test::race_rounds();
    int woken_rounds = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> alive{0};
        std::atomic<bool> started{false}, woken{false};
        auto scheduler = std::make_unique<Scheduler>(2);
        auto [tx, rx] = oneshot::channel<bool>();
        auto waiting = scheduler->spawn(await_wake(Alive(alive), started, woken, std::move(rx)));
        while (!started) std::this_thread::yield();
        const auto lead = rng() % 4 == 0 ? 0us : std::chrono::microseconds(rng() % 101);
        auto* wake = new Wake{std::move(tx)};
        base::async::mark_handed_over(wake);
        grpc::Alarm alarm;
        alarm.Set(drained.queue(), std::chrono::system_clock::now() + lead, wake);
        switch (static_cast<ShutdownAt>(rng() % 3)) {
            case ShutdownAt::AfterTheAlarmIsSet:
                spin_for(std::chrono::microseconds(rng() % 101));
                break;
            case ShutdownAt::OnceTheQueueGaveItUp:
                while (drained.taken() <= round) std::this_thread::yield();
                spin_for(std::chrono::microseconds(rng() % 11));
                break;
            case ShutdownAt::OnceItWasHandedOver:
                while (drained.completions() <= round) std::this_thread::yield();
                spin_for(std::chrono::microseconds(rng() % 101));
                break;
        }
        scheduler->shutdown();
        while (drained.completions() <= round) std::this_thread::yield();
        ASSERT_TRUE(waiting.is_finished()) << "round " << round;
        ASSERT_EQ(alive, 0) << "round " << round;
        woken_rounds += woken ? 1 : 0;
        scheduler.reset();
    }
    RecordProperty("woken_rounds", woken_rounds);
    RecordProperty("dropped_rounds", rounds - woken_rounds);
}

}  // namespace
