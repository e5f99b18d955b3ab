#pragma once
// An io_context that no thread of its own runs: its owner's event loop runs it, polling it
// whenever readiness_fd() turns readable, so that a task placed on it does its I/O, its timers and
// its hand-overs on the owner's thread, with no wake-up of another core. When the owner's loop
// ends, the context is handed over to a scheduler worker, which polls it the same way until the
// tasks placed on it have ended: nothing placed here is cut off by its loop's end.
//
//     auto context = base::async::DrivenContext::make();
//     loop.add_reader(context->readiness_fd(), [&] { context->drive(); });
//     context->spawn(fetch_price());
//     ...  // the loop ends
//     context->hand_over();
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/scheduler.hpp"
#include "base/per_process.hpp"

namespace base::async {

class DrivenContext : public std::enable_shared_from_this<DrivenContext> {
public:
    static std::shared_ptr<DrivenContext> make();
    ~DrivenContext();
    DrivenContext(const DrivenContext&) = delete;
    DrivenContext& operator=(const DrivenContext&) = delete;

    /// Readable (level) while something on the context is ready to run: an I/O event, a timer, a
    /// handler posted from another thread.
    int readiness_fd() const { return readiness_fd_; }

    Executor executor() { return context_->get_executor(); }

    /// Starts `task` here; it runs at the next drive(). What escapes it is logged.
    void spawn(Task<void> task);

    /// spawn(), then drive(): the task runs at once, up to its first wait.
    void spawn_and_drive(Task<void> task);

    /// Runs what is ready, without waiting for anything. From any thread, one at a time; nothing
    /// when called from within a drive() of this context. From the owner until hand_over().
    void drive();

    /// The owner drives it no more: a scheduler worker does from now on, until every task placed
    /// here has ended. Once.
    void hand_over();

    /// Tasks placed here and not yet ended.
    std::size_t tasks() const { return tasks_.load(std::memory_order_acquire); }

    /// Whether hand_over() was called: the owner places nothing more here.
    bool handed_over() const { return handed_over_.load(std::memory_order_acquire); }

    /// Whether this is a forked child's copy of its parent's context. Its descriptors (the
    /// reactor's, the sockets') are the parent's own, shared with the child by the fork: the copy
    /// is never driven, handed over nor torn down here, or the child would read the parent's
    /// answers and take the parent's registrations out of its reactor.
    bool forked_from() const { return made_in_ != base::forks_behind(); }

    /// Whether the calling thread is inside a drive(): what runs here is a handler of the context,
    /// which, as a worker's, must never wait for anything outside it.
    static bool driving_here();

    /// Whether `context` is a driven context (its connections belong to its owner's thread).
    static bool is_driven(const boost::asio::execution_context& context);

private:
    DrivenContext();
    void poll_and_rearm();
    static Task<void> watched_by_a_worker(std::shared_ptr<DrivenContext> self);

    const std::uint64_t made_in_ = base::forks_behind();
    // Held by pointer: a forked child's copy is never destroyed (see forked_from()).
    std::unique_ptr<boost::asio::io_context> context_ = std::make_unique<boost::asio::io_context>(1);
    int readiness_fd_ = -1;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        context_->get_executor()};
    std::recursive_mutex drive_mutex_;
    bool driving_ = false;  // under drive_mutex_
    std::atomic<std::size_t> tasks_{0};
    std::atomic<bool> handed_over_{false};
};

}  // namespace base::async
