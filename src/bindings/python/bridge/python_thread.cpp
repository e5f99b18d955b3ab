// The Python delivery thread: one FIFO of work that needs the interpreter lock.
//
// A scheduler worker runs many tasks; if it waited for the lock (held by a Python thread in a
// long C call, say) every task of that worker would wait with it. So a worker only queues, and
// one thread of its own takes the lock and runs the queue in order. Threads that already hold
// the lock, or plain threads that may wait, run their work themselves, after what is queued,
// so that what one thread hands over reaches Python in the order it was handed over.
//
// Whoever runs queued work "claims" the queue first, with the lock held: one claimant at a
// time, so jobs run in order even when one gives up the lock inside Python (a log handler
// writing to a file). Nobody ever waits for the claim while holding the lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/async/scheduler.hpp"
#include "bindings/python/bridge/bridge.hpp"

namespace korvane::bindings::python::bridge {

namespace {

class PythonThread {
public:
    /// From a worker without the lock: queues `job`; false (dropped) once stopped.
    bool queue(PythonJob& job) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            push_locked(job);
        }
        work_.notify_one();
        return true;
    }

    /// With the lock held: runs what is queued and then `job` here, or, when another thread is
    /// running the queue (and gave up the lock inside a job), queues `job` behind its work and
    /// returns its ticket.
    std::optional<std::uint64_t> run_here_or_queue(PythonJob& job) {
        {
            std::lock_guard lock(mutex_);
            if (claimed_) {
                if (stopped_) return std::nullopt;  // dropped with the rest
                const std::uint64_t ticket = push_locked(job);
                work_.notify_one();
                return ticket;
            }
            claim_locked();
        }
        run_queued();
        run(job);
        release_claim();
        return std::nullopt;
    }

    /// Whether the calling thread is running the queue (and gave the lock up inside a job): it
    /// must not wait for its own turn.
    bool claimed_here() {
        std::lock_guard lock(mutex_);
        return claimed_ && claimant_ == std::this_thread::get_id();
    }

    /// Without the lock: waits until the job of `ticket` has run or was dropped.
    void wait_for(std::uint64_t ticket) {
        std::unique_lock lock(mutex_);
        done_cv_.wait(lock, [&] { return done_ >= ticket; });
    }

    /// Without the lock, before the interpreter closes to native threads: lets what is queued
    /// reach Python (bounded: a handler blocked for good must not hold up the exit).
    void flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const std::uint64_t last = pushed_;
        done_cv_.wait_for(lock, limit, [&] { return done_ >= last; });
    }

    /// Without the lock, once no native thread enters Python: drops what is left, refuses what
    /// comes, and joins the thread.
    void stop() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            thread = std::move(thread_);
        }
        work_.notify_all();
        if (thread.joinable()) thread.join();
        drop_queued();
    }

private:
    // With `mutex_` held.
    std::uint64_t push_locked(PythonJob& job) {
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        queue_.push_back(std::move(job));
        return ++pushed_;
    }

    void loop() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopped_ || (!queue_.empty() && !claimed_); });
                if (stopped_) return;
            }
            if (!detail::enter_python()) {
                // Closed to native threads: nothing queued can reach Python any more.
                drop_queued();
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
                continue;
            }
            const PyGILState_STATE state = PyGILState_Ensure();
            bool claimed = false;
            {
                std::lock_guard lock(mutex_);
                if (!claimed_) claimed = claim_locked();
            }
            if (claimed) {
                run_queued();
                release_claim();
            }
            PyGILState_Release(state);
            detail::leave_python();
        }
    }

    // With the claim and the interpreter lock held: runs the queue until it is empty.
    void run_queued() {
        for (;;) {
            PythonJob job;
            bool stopped;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                stopped = stopped_;
            }
            // Once stopped, the interpreter is closed to native work: what is left is dropped.
            if (!stopped) run(job);
            job = nullptr;  // what it holds of Python goes with the lock held
            {
                std::lock_guard lock(mutex_);
                ++done_;
            }
            done_cv_.notify_all();
        }
    }

    // With the lock held. A job reports its own failures; anything else that escapes one is
    // told as unraisable rather than ending the thread.
    static void run(PythonJob& job) {
        try {
            job();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("korvane Python delivery");
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            PyErr_WriteUnraisable(nullptr);
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "korvane Python delivery failed");
            PyErr_WriteUnraisable(nullptr);
        }
    }

    // With `mutex_` held.
    bool claim_locked() {
        claimant_ = std::this_thread::get_id();
        return claimed_ = true;
    }

    void release_claim() {
        bool more;
        {
            std::lock_guard lock(mutex_);
            claimed_ = false;
            claimant_ = {};
            more = !queue_.empty();
        }
        if (more) work_.notify_one();
    }

    // Without the lock: the jobs are destroyed here, and what they hold of Python is left to
    // the interpreter (see PyRef).
    void drop_queued() {
        std::deque<PythonJob> dropped;
        {
            std::lock_guard lock(mutex_);
            if (claimed_) return;  // its claimant drops them at its next turn
            dropped.swap(queue_);
            done_ += dropped.size();
        }
        done_cv_.notify_all();
        dropped.clear();
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_cv_;
    std::deque<PythonJob> queue_;
    std::uint64_t pushed_ = 0;  // tickets given out, in queue order
    std::uint64_t done_ = 0;    // jobs run or dropped, in queue order
    bool claimed_ = false;
    std::thread::id claimant_;
    bool stopped_ = false;
    std::thread thread_;
};

// Made once and never destroyed: workers may hand over work until the process ends.
PythonThread& python_thread() {
    static auto* thread = new PythonThread;
    return *thread;
}

}  // namespace

bool run_in_python(PythonJob job) {
    if (!detail::enter_python()) return false;
    struct Leave {
        ~Leave() { detail::leave_python(); }
    } leave;
    PythonThread& thread = python_thread();
    if (PyGILState_Check()) {
        (void)thread.run_here_or_queue(job);
        return true;
    }
    // A worker never waits for the lock; the thread running the queue, inside a job that gave
    // the lock up, would wait for itself.
    if (base::async::Scheduler::current() != nullptr || thread.claimed_here()) return thread.queue(job);
    // A plain thread may wait for its turn (as it waits for the lock).
    const PyGILState_STATE state = PyGILState_Ensure();
    const std::optional<std::uint64_t> ticket = thread.run_here_or_queue(job);
    PyGILState_Release(state);
    if (ticket) thread.wait_for(*ticket);
    return true;
}

namespace detail {

void flush_python_thread() { python_thread().flush(std::chrono::seconds(5)); }

void stop_python_thread() { python_thread().stop(); }

}  // namespace detail

}  // namespace korvane::bindings::python::bridge
