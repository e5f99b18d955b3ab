#include "base/async/scheduler.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/strand_executor_service.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/version.hpp>

#include "base/async/private_member.hpp"
#include "base/async/run_here.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"

namespace base::async {

namespace asio = boost::asio;

namespace {
constexpr const char* kTarget = "korvane::runtime";
thread_local Scheduler* current_scheduler = nullptr;
}  // namespace

namespace detail {

void log_task_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Defect& defect) {
        KV_ERROR(kTarget, "Task stopped: {}", defect.what());
    } catch (const std::exception& e) {
        KV_ERROR(kTarget, "Task failed: {}", e.what());
    } catch (...) {
        KV_ERROR(kTarget, "Task failed with an unknown exception");
    }
}

void JoinStateBase::fail(std::exception_ptr error) {
    bool unobserved;
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
        unobserved = !handle_alive_;
    }
    notify();
    if (unobserved) log_task_failure(error);
}

void JoinStateBase::abandon() {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        error_ = std::make_exception_ptr(Defect("the task was dropped before it finished"));
        observed_ = true;  // a shutdown, not a failure of the task: nothing to log
        done_ = true;
    }
    notify();
}

void JoinStateBase::release_handle() {
    std::exception_ptr unobserved;
    {
        std::lock_guard lock(mutex_);
        handle_alive_ = false;
        if (done_ && error_ && !observed_) unobserved = error_;
        observed_ = true;
    }
    if (unobserved) log_task_failure(unobserved);
}

bool JoinStateBase::finished() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void JoinStateBase::wait_blocking() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
}

void JoinStateBase::rethrow_if_failed() {
    if (!error_) return;
    observed_ = true;
    std::rethrow_exception(error_);
}

void JoinStateBase::notify() {
    cv_.notify_all();  // `done_` was set under the lock, so a blocking waiter cannot miss this
    finished_.notify_all();
}

}  // namespace detail

namespace {

// Asio cannot say whether a context it has shut down holds work again, and the shutdown below
// must know: the destruction of one context's work can queue work on another (a destructor that
// posts or co_spawns there), and no context may be freed while such work can still reach it.
// These read the two places where such work waits: the scheduler's queue of handlers, and the queues of strands made after the
// strand service was last shut down (a strand marked shut down destroys what it is handed).
static_assert(BOOST_VERSION / 100 == 1081, "check the Asio members read below against this Boost version");

namespace peek {
using Operations = asio::detail::op_queue<asio::detail::scheduler_operation>;
using StrandService = asio::detail::strand_executor_service;
using Strand = StrandService::strand_impl;

KV_PRIVATE_MEMBER(SchedulerQueue, asio::detail::scheduler, Operations, op_queue_);
KV_PRIVATE_MEMBER(StrandList, StrandService, Strand*, impl_list_);
KV_PRIVATE_MEMBER(StrandNext, Strand, Strand*, next_);
KV_PRIVATE_MEMBER(StrandShutDown, Strand, bool, shutdown_);
KV_PRIVATE_MEMBER(StrandWaiting, Strand, Operations, waiting_queue_);
KV_PRIVATE_MEMBER(StrandReady, Strand, Operations, ready_queue_);

// With the context's workers joined (nothing else runs its handlers): whether shutting it down
// again would destroy anything.
bool holds_work(asio::io_context& context) {
    if (!(asio::use_service<asio::detail::scheduler>(context).*private_member(SchedulerQueue{})).empty()) return true;
    if (!asio::has_service<StrandService>(context)) return false;
    for (Strand* strand = asio::use_service<StrandService>(context).*private_member(StrandList{}); strand;
         strand = strand->*private_member(StrandNext{})) {
        if (!(strand->*private_member(StrandShutDown{}))) return true;  // made since: the next shutdown marks it
        if (!(strand->*private_member(StrandWaiting{})).empty() || !(strand->*private_member(StrandReady{})).empty()) return true;
    }
    return false;
}
}  // namespace peek

// Holds the stamp of the worker that runs the context.
class WorkerStamp final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    WorkerStamp(asio::execution_context& context, std::chrono::nanoseconds held_after = kHeldHandler,
                HandlerStamp::Clock clock = HandlerStamp::clock_ns)
        : asio::execution_context::service(context), stamp(held_after, clock) {}
    HandlerStamp stamp;

private:
    void shutdown() override {}
};

// One worker: a thread and the io_context only it runs. Built for one thread, the context keeps
// what a handler posts to it from its own thread in a private queue: no lock, no wake-up.
struct Worker {
    // The context's teardown is reached through this subclass: see Scheduler::shutdown().
    struct Context : asio::io_context {
        Context() : asio::io_context(1) {}
        void shut_down_services() { shutdown(); }
    };

    Worker(std::chrono::nanoseconds held_after, HandlerStamp::Clock clock)
        : stamp(&asio::make_service<WorkerStamp>(*context, held_after, clock).stamp) {}

    std::unique_ptr<Context> context = std::make_unique<Context>();
    HandlerStamp* stamp;  // published by `thread`
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context->get_executor()};
    std::atomic<std::size_t> tasks{0};  // spawned here and not yet destroyed
    std::atomic<bool> ran_out{false};   // its thread has left the context for good
    std::thread thread;
};

thread_local Worker* current_worker = nullptr;

// Moved into a task's frame: the worker's count of tasks falls when the frame goes.
class PlacedHere {
public:
    explicit PlacedHere(Worker& worker) : tasks_(&worker.tasks) { tasks_->fetch_add(1, std::memory_order_relaxed); }
    PlacedHere(PlacedHere&& other) noexcept : tasks_(std::exchange(other.tasks_, nullptr)) {}
    PlacedHere& operator=(PlacedHere&&) = delete;
    ~PlacedHere() {
        if (tasks_) tasks_->fetch_sub(1, std::memory_order_relaxed);
    }

private:
    std::atomic<std::size_t>* tasks_;
};

Task<void> placed(Task<void> task, PlacedHere) { co_await std::move(task); }

}  // namespace

struct Scheduler::Impl {
    enum class Stage {
        running,
        stopping,  // workers stopped and being joined: spawns still queue on their contexts
        draining,  // workers joined: spawns are dropped, pending work is destroyed
        down,      // contexts destroyed
    };

    std::mutex shutdown_mutex;           // serialises shutdown()
    mutable std::shared_mutex lifetime;  // guards the contexts against their destruction
    Stage stage = Stage::running;        // under `lifetime`
    std::vector<std::unique_ptr<Worker>> workers;
    // Set by stop_where_they_stand: a worker that leaves its context then waits, its thread not
    // ended, until shutdown() lets it end. A thread's end runs its thread-local destructors
    // (OpenSSL's among them), which would race the process's own exit handlers freeing what they
    // free.
    std::atomic<bool> stood{false};
    std::atomic<bool> may_end{false};

    // The worker where a task placed now would wait least (see HandlerStamp::wait()), of those
    // alike the one with the fewest tasks, of those the first. A free worker beats a held one (in
    // a handler for longer than its stamp's held_after(), or just out of one that ran so long, as
    // in long steps back to back), where the task would wait for that handler's end; when every
    // worker is held, one between handlers beats one in a handler, and of those in one, the one
    // whose handler has the least time left by the lengths of its worker's recent long ones (among
    // workers in steady steps, or in steps that alternate between lengths, the one nearest its
    // step's end). Tasks that come one at a time (a caller's sequential requests) so stay on
    // one worker, where the connection the last one left idle lives (a request on another
    // worker's connection costs two thread wake-ups), until that worker is held; tasks that
    // overlap spread, as each counts from its spawn, over the same workers each time, beside the
    // connections the last ones opened. (Ties moved on from the worker chosen last would walk
    // each batch of calls on to workers with no connection of their own.) With `lifetime` held.
    Worker& least_busy() {
        Worker* chosen = nullptr;
        std::size_t fewest = 0;
        HandlerWait least;
        for (const auto& worker : workers) {
            const std::size_t tasks = worker->tasks.load(std::memory_order_relaxed);
            if (chosen != nullptr && least.free() && tasks >= fewest) continue;  // it cannot do better
            const HandlerWait wait = worker->stamp->wait();
            if (chosen == nullptr || wait < least || (wait == least && tasks < fewest)) {
                chosen = worker.get();
                fewest = tasks;
                least = wait;
                if (least.free() && fewest == 0) break;
            }
        }
        return *chosen;
    }
};

Scheduler::Scheduler(std::size_t threads, std::chrono::nanoseconds held_after, HandlerStamp::Clock clock)
    : impl_(std::make_unique<Impl>()) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    impl_->workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) impl_->workers.push_back(std::make_unique<Worker>(held_after, clock));
    std::size_t started = 0;
    try {
        for (auto& worker : impl_->workers) {
            worker->thread = std::thread([this, worker = worker.get()] {
                current_scheduler = this;
                current_worker = worker;
                publish_handlers(worker->stamp);
                for (;;) {
                    try {
                        worker->context->run();
                        break;
                    } catch (...) {  // a handler outside any task threw: keep the worker alive
                        detail::log_task_failure(std::current_exception());
                    }
                }
                worker->ran_out.store(true);
                if (impl_->stood.load()) impl_->may_end.wait(false);
                publish_handlers(nullptr);
                current_worker = nullptr;
                current_scheduler = nullptr;
            });
            ++started;
        }
    } catch (const std::system_error& error) {
        // Those started end first: a worker left running would use what this failure frees, and
        // a thread destroyed unjoined would end the process.
        shutdown();
        throw std::system_error(error.code(), fmt::format("cannot start worker {} of a scheduler's {}", started + 1, threads));
    } catch (...) {
        shutdown();
        throw;
    }
}

Scheduler::~Scheduler() {
    if (current_scheduler == this) {
        // Destroyed from one of its own tasks: joining would wait for this very thread.
        KV_ERROR(kTarget, "A scheduler was destroyed from its own worker thread; its workers are left running");
        for (auto& worker : impl_->workers) worker->thread.detach();
        impl_.release();  // the detached workers still use it
        return;
    }
    shutdown();
}

namespace {
// Never destroyed: workers must not be joined during static destruction. A fork copies the
// process-wide scheduler's memory but none of its worker threads: the child leaves its parent's
// (never run, never destroyed: its queues are the parent's copy) and starts workers of its own on
// first use.
PerProcess<Scheduler> global_scheduler;
}  // namespace

Scheduler& Scheduler::global() { return global_scheduler.get(); }

Scheduler* Scheduler::global_if_started() { return global_scheduler.if_made(); }

Scheduler* Scheduler::current() { return current_scheduler; }

Executor Scheduler::executor() const {
    std::shared_lock lock(impl_->lifetime);
    if (impl_->stage == Impl::Stage::down) stop("the scheduler is shut down");
    if (current_scheduler == this && current_worker) return current_worker->context->get_executor();
    return impl_->least_busy().context->get_executor();
}

std::size_t Scheduler::worker_count() const { return impl_->workers.size(); }

void Scheduler::ensure_not_in_worker(const char* operation) {
    if (current_scheduler) stop(fmt::format("{} was called from a scheduler worker thread", operation));
}

void Scheduler::launch(Task<void> task) {
    std::shared_lock lock(impl_->lifetime);
    // Until the workers are joined a spawn is queued, even on a stopped context: a task that spawns
    // and joins in a loop then suspends at its join and lets its worker end. Once they are joined,
    // it is dropped and its joiner sees it abandoned (after the lock is released: the task's
    // destruction may spawn again).
    if (impl_->stage >= Impl::Stage::draining) {
        lock.unlock();
        return;
    }
    Worker& worker = impl_->least_busy();
    asio::co_spawn(*worker.context, placed(std::move(task), PlacedHere(worker)), [](std::exception_ptr error) {
        if (error) detail::log_task_failure(error);
    });
}

bool Scheduler::stop_where_they_stand(std::chrono::steady_clock::time_point deadline) {
    {
        std::shared_lock lock(impl_->lifetime);
        if (impl_->stage != Impl::Stage::running) return true;
        impl_->stood.store(true);
        for (auto& worker : impl_->workers) worker->context->stop();
    }
    for (auto& worker : impl_->workers)
        while (!worker->ran_out.load())
            if (std::chrono::steady_clock::now() >= deadline) return false;
            else std::this_thread::sleep_for(std::chrono::microseconds(50));
    return true;
}

void Scheduler::shutdown() {
    if (current_scheduler == this) stop("a scheduler cannot be shut down from its own worker thread");
    std::lock_guard serial(impl_->shutdown_mutex);
    {
        std::unique_lock lock(impl_->lifetime);
        if (impl_->stage != Impl::Stage::running) return;
        impl_->stage = Impl::Stage::stopping;
    }
    for (auto& worker : impl_->workers) {
        worker->work.reset();
        worker->context->stop();
    }
    impl_->may_end.store(true);
    impl_->may_end.notify_all();
    for (auto& worker : impl_->workers)
        if (worker->thread.joinable()) worker->thread.join();  // but those a failed start never started
    {
        std::unique_lock lock(impl_->lifetime);
        impl_->stage = Impl::Stage::draining;
    }
    // Work destroyed with one context may queue work on another (a channel end it held wakes a
    // task elsewhere, a destructor co_spawns onto another worker's strand): every context is shut
    // down, which destroys what it holds, round after round until none holds any work, and only
    // then is any of them destroyed.
    auto any_work = [&] {
        for (auto& worker : impl_->workers)
            if (peek::holds_work(*worker->context)) return true;
        return false;
    };
    do {
        for (auto& worker : impl_->workers) worker->context->shut_down_services();
    } while (any_work());
    {
        std::unique_lock lock(impl_->lifetime);
        impl_->stage = Impl::Stage::down;
    }
    for (auto& worker : impl_->workers) worker->context.reset();
}

const HandlerStamp* worker_stamp(asio::execution_context& context) {
    return asio::has_service<WorkerStamp>(context) ? &asio::use_service<WorkerStamp>(context).stamp : nullptr;
}

// ---- run_here -----------------------------------------------------------------------------------

namespace {
thread_local std::unique_ptr<asio::io_context> here_context;
thread_local bool here_busy = false;
}  // namespace

namespace detail {

asio::io_context* claim_here_context() {
    if (here_busy) return nullptr;
    if (!here_context) here_context = std::make_unique<asio::io_context>(1);
    here_busy = true;
    return here_context.get();
}

void release_here_context() { here_busy = false; }

void stop_unfinished_here() {
    // The suspended task would resume inside some later, unrelated run: drop it with its context.
    here_context.reset();
    stop("a task run on the calling thread waited on something outside itself");
}

}  // namespace detail

}  // namespace base::async
