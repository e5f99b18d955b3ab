#include "base/async/driven_context.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/version.hpp>
#include <unistd.h>

#include "base/async/private_member.hpp"
#include "base/defect.hpp"

namespace base::async {

namespace asio = boost::asio;

namespace {

// The context's own scheduler sets its "reactor interrupted" flag each time its reactor has run,
// and clears it only when a thread of its own next blocks in the reactor. No thread ever blocks
// there in a driven context, so once it is left set, a handler posted from another thread would
// wake nobody. These read the flag, the lock guarding it and the queue it guards.
static_assert(BOOST_VERSION / 100 == 1081, "check the Asio members read below against this Boost version");

namespace peek {
KV_PRIVATE_MEMBER(Lock, asio::detail::scheduler, asio::detail::conditionally_enabled_mutex, mutex_);
KV_PRIVATE_MEMBER(Interrupted, asio::detail::scheduler, bool, task_interrupted_);
KV_PRIVATE_MEMBER(Queue, asio::detail::scheduler, asio::detail::op_queue<asio::detail::scheduler_operation>, op_queue_);
KV_PRIVATE_MEMBER(EpollFd, asio::detail::epoll_reactor, int, epoll_fd_);
}  // namespace peek

// Marks a context as driven by its owner's loop.
class DrivenMark final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit DrivenMark(asio::execution_context& context) : asio::execution_context::service(context) {}

private:
    void shutdown() override {}
};

}  // namespace

std::shared_ptr<DrivenContext> DrivenContext::make() { return std::shared_ptr<DrivenContext>(new DrivenContext()); }

DrivenContext::DrivenContext() {
    (void)asio::make_service<DrivenMark>(*context_);
    auto& reactor = asio::use_service<asio::detail::epoll_reactor>(*context_);
    reactor.init_task();
    // The reactor's own epoll descriptor is readable exactly while it holds a ready event.
    readiness_fd_ = reactor.*private_member(peek::EpollFd{});
    if (readiness_fd_ < 0) stop("a driven context has no reactor descriptor");
    // A new context's flag is set: what another thread posts before the first drive must wake too.
    poll_and_rearm();
}

DrivenContext::~DrivenContext() {
    if (!forked_from()) return;
    // The parent's: left as it is, never destroyed (see forked_from()).
    (void)new std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(std::move(work_));
    (void)context_.release();
}

bool DrivenContext::is_driven(const asio::execution_context& context) {
    return asio::has_service<DrivenMark>(const_cast<asio::execution_context&>(context));
}

namespace {
// Moved into a task's frame: the context's count of tasks falls when the frame goes, and the
// context lasts as long as the frame.
class PlacedOn {
public:
    explicit PlacedOn(std::shared_ptr<DrivenContext> context, std::atomic<std::size_t>& tasks)
        : context_(std::move(context)), tasks_(&tasks) {
        tasks_->fetch_add(1, std::memory_order_acq_rel);
    }
    PlacedOn(PlacedOn&& other) noexcept
        : context_(std::move(other.context_)), tasks_(std::exchange(other.tasks_, nullptr)) {}
    PlacedOn& operator=(PlacedOn&&) = delete;
    ~PlacedOn() {
        if (tasks_) tasks_->fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    std::shared_ptr<DrivenContext> context_;
    std::atomic<std::size_t>* tasks_;
};

Task<void> placed_on(Task<void> task, PlacedOn) { co_await std::move(task); }
}  // namespace

void DrivenContext::spawn(Task<void> task) {
    asio::co_spawn(*context_, placed_on(std::move(task), PlacedOn(shared_from_this(), tasks_)),
                   [](std::exception_ptr error) {
                       if (error) detail::log_task_failure(error);
                   });
}

void DrivenContext::spawn_and_drive(Task<void> task) {
    std::unique_lock lock(drive_mutex_);
    if (!driving_) {
        // The drive below runs it: the post need not wake the owner (a write and a re-arm of the
        // reactor's descriptor, and one more wake-up of the owner's loop to find nothing).
        auto& scheduler = asio::use_service<asio::detail::scheduler>(*context_);
        asio::detail::conditionally_enabled_mutex::scoped_lock queue_lock(scheduler.*private_member(peek::Lock{}));
        scheduler.*private_member(peek::Interrupted{}) = true;
    }
    spawn(std::move(task));
    drive();
}

namespace {
thread_local int drives_here = 0;
}  // namespace

bool DrivenContext::driving_here() { return drives_here != 0; }

void DrivenContext::drive() {
    if (forked_from()) return;
    std::unique_lock lock(drive_mutex_);
    if (driving_) return;  // from within a handler of its own
    driving_ = true;
    ++drives_here;
    struct Ended {
        DrivenContext& context;
        ~Ended() {
            --drives_here;
            context.driving_ = false;
        }
    } ended{*this};
    poll_and_rearm();
}

void DrivenContext::poll_and_rearm() {
    for (;;) {
        try {
            context_->poll();
        } catch (...) {  // a handler outside any task threw: the context goes on
            detail::log_task_failure(std::current_exception());
            continue;
        }
        break;
    }
    auto& scheduler = asio::use_service<asio::detail::scheduler>(*context_);
    bool posted_meanwhile;
    {
        asio::detail::conditionally_enabled_mutex::scoped_lock lock(scheduler.*private_member(peek::Lock{}));
        scheduler.*private_member(peek::Interrupted{}) = false;
        auto& queue = scheduler.*private_member(peek::Queue{});
        // Once polled, the queue holds the reactor's own entry alone, unless another thread
        // posted after the poll's last look, before the flag was cleared: such a post woke nobody.
        posted_meanwhile = !queue.empty() && asio::detail::op_queue_access::front(queue) !=
                                                 asio::detail::op_queue_access::back(queue);
    }
    if (posted_meanwhile) asio::use_service<asio::detail::epoll_reactor>(*context_).interrupt();
}

void DrivenContext::hand_over() {
    if (forked_from() || handed_over_.exchange(true)) return;
    (void)base::async::spawn(watched_by_a_worker(shared_from_this()));
}

Task<void> DrivenContext::watched_by_a_worker(std::shared_ptr<DrivenContext> self) {
    using namespace asio::experimental::awaitable_operators;
    // Each wait for readiness is backed by a tick: the worker's own reactor reads the descriptor
    // by its edges, and one that came between a drive's end and the next wait is not seen again.
    constexpr auto kTick = std::chrono::milliseconds(10);
    const auto executor = co_await asio::this_coro::executor;
    std::optional<asio::posix::stream_descriptor> readiness;
    if (const int fd = ::dup(self->readiness_fd_); fd >= 0) readiness.emplace(executor, fd);
    asio::steady_timer tick(executor);
    for (;;) {
        self->drive();
        if (self->tasks() == 0) break;
        tick.expires_after(kTick);
        if (readiness)
            (void)co_await (readiness->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
                            tick.async_wait(asio::use_awaitable));
        else
            co_await tick.async_wait(asio::use_awaitable);
    }
    // What the ended tasks left (a connection's close on its strand) runs before the context goes.
    self->work_.reset();
    self->drive();
}

}  // namespace base::async
