#include "base/async/scheduler.hpp"

#include <shared_mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/run_here.hpp"
#include "base/log.hpp"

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

struct Scheduler::Impl {
    std::mutex shutdown_mutex;      // serialises shutdown()
    mutable std::shared_mutex lifetime;  // guards `context` against its destruction
    std::unique_ptr<asio::io_context> context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
};

Scheduler::Scheduler(std::size_t threads) : impl_(std::make_unique<Impl>()) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    impl_->context = std::make_unique<asio::io_context>(static_cast<int>(threads));
    impl_->work.emplace(impl_->context->get_executor());
    impl_->workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        impl_->workers.emplace_back([this, context = impl_->context.get()] {
            current_scheduler = this;
            for (;;) {
                try {
                    context->run();
                    break;
                } catch (...) {  // a handler outside any task threw: keep the worker alive
                    detail::log_task_failure(std::current_exception());
                }
            }
            current_scheduler = nullptr;
        });
    }
}

Scheduler::~Scheduler() {
    if (current_scheduler == this) {
        // Destroyed from one of its own tasks: joining would wait for this very thread.
        KV_ERROR(kTarget, "A scheduler was destroyed from its own worker thread; its workers are left running");
        for (auto& worker : impl_->workers) worker.detach();
        impl_.release();  // the detached workers still use it
        return;
    }
    shutdown();
}

Scheduler& Scheduler::global() {
    // Never destroyed: workers must not be joined during static destruction.
    static Scheduler* scheduler = new Scheduler();
    return *scheduler;
}

Scheduler* Scheduler::current() { return current_scheduler; }

Executor Scheduler::executor() const {
    std::shared_lock lock(impl_->lifetime);
    if (!impl_->context) stop("the scheduler is shut down");
    return impl_->context->get_executor();
}

std::size_t Scheduler::worker_count() const { return impl_->workers.size(); }

void Scheduler::ensure_not_in_worker(const char* operation) {
    if (current_scheduler) stop(fmt::format("{} was called from a scheduler worker thread", operation));
}

void Scheduler::launch(Task<void> task) {
    std::shared_lock lock(impl_->lifetime);
    if (!impl_->context) return;  // shut down: the task is dropped, its joiner sees it abandoned
    asio::co_spawn(asio::make_strand(impl_->context->get_executor()), std::move(task), [](std::exception_ptr error) {
        if (error) detail::log_task_failure(error);
    });
}

void Scheduler::shutdown() {
    if (current_scheduler == this) stop("a scheduler cannot be shut down from its own worker thread");
    std::lock_guard serial(impl_->shutdown_mutex);
    if (!impl_->work) return;
    impl_->work.reset();
    impl_->context->stop();
    for (auto& worker : impl_->workers) worker.join();
    std::unique_ptr<asio::io_context> context;
    {
        std::unique_lock lock(impl_->lifetime);
        context = std::move(impl_->context);
    }
    // Destroyed outside the lock: tasks freed here may spawn or touch executors.
    context.reset();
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
