// The Python delivery thread: the work that needs the interpreter lock, in two queues.
//
// A scheduler worker runs many tasks; if it waited for the lock (held by a Python thread in a
// long C call, say) every task of that worker would wait with it. So a worker only queues, and
// one thread of its own ("korvane-delivery") takes the lock and runs the queues. Threads that
// already hold the lock, or plain threads that may wait, run their work themselves.
//
// Results (deliveries, calls into Python, dropped references) and log records wait in queues
// of their own. While the handlers keep up (a few records wait at most), a result follows the
// records handed over before it, so that what one task logs and then answers reaches Python in
// that order. Behind a backlog of records (a slow handler, a burst) results go first: an answer
// never waits for other tasks' records. The records keep their order, and the time each was
// written at. The records' queue is bounded: beyond it records are dropped and one WARNING
// says how many.
//
// Whoever runs queued work "claims" the queues first, with the lock held: one claimant at a
// time, so jobs run in order even when one gives up the lock inside Python (a log handler
// writing to a file). Nobody ever waits for the claim while holding the lock.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/async/scheduler.hpp"
#include "base/log.hpp"
#include "bindings/python/bridge/bridge.hpp"

namespace korvane::bindings::python::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Records queued beyond this are dropped: a producer faster than the handlers (DEBUG on a
// stream, say) must not grow memory and delay without end.
constexpr std::size_t kRecordLimit = 10'000;
// While at most this many records wait, a result follows the records queued before it;
// behind more, it goes first.
constexpr std::size_t kOrderedBacklog = 16;
// The delivery thread's name, as Python's records show it.
constexpr const char* kThreadName = "korvane-delivery";

// Whether a job that someone waits for has run (or was dropped); under the thread's mutex.
struct Turn {
    bool over = false;
};

struct Result {
    PythonJob job;
    std::uint64_t after;  // the records queued before it (by count), which go first while few wait
    std::shared_ptr<Turn> turn;  // null: nobody waits for it
};

class PythonThread {
public:
    /// Without the lock (or by the claimant): queues a result; false (dropped) once stopped.
    /// `ordered`: after the records queued so far, while few wait.
    bool queue_result(PythonJob& job, bool ordered, std::shared_ptr<Turn> turn = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            push_result_locked(job, ordered, std::move(turn));
        }
        work_.notify_one();
        return true;
    }

    /// The same for a record; false when stopped or when the records' queue is full (the record
    /// is dropped and counted).
    bool queue_record(PythonJob& job) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || !push_record_locked(job)) return false;
        }
        work_.notify_one();
        return true;
    }

    /// With the lock held: runs the queued results (and the records before them, while few
    /// wait) and then `job` here; or, when another thread is running the queues (and gave the
    /// lock up inside a job), queues `job` behind its work and returns its turn (none when the
    /// record was dropped). `record`: `job` is a log record.
    std::shared_ptr<Turn> run_here_or_queue(PythonJob& job, bool record) {
        std::uint64_t after;
        {
            std::lock_guard lock(mutex_);
            if (claimed_) {
                if (stopped_) return nullptr;  // dropped with the rest
                auto turn = std::make_shared<Turn>();
                if (record) {
                    if (!push_record_locked(job, turn)) return nullptr;
                    work_.notify_one();
                    return turn;
                }
                push_result_locked(job, true, turn);
                work_.notify_one();
                return turn;
            }
            claim_locked();
            after = records_pushed_;
        }
        run_results_and_records_before(after);
        run(job);
        job = nullptr;
        release_claim();
        return nullptr;
    }

    /// Whether anything is queued or running.
    bool busy() {
        std::lock_guard lock(mutex_);
        return pending_ != 0;
    }

    /// Whether the calling thread is running the queues (and gave the lock up inside a job): it
    /// must not wait for its own turn.
    bool claimed_here() {
        std::lock_guard lock(mutex_);
        return claimed_ && claimant_ == std::this_thread::get_id();
    }

    /// Without the lock: waits until the job of `turn` has run or was dropped.
    void wait_for(const std::shared_ptr<Turn>& turn) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return turn->over; });
    }

    /// Without the lock, before the interpreter closes to native threads: lets what is queued
    /// reach Python, until `deadline` (a handler blocked for good must not hold up the exit).
    void flush(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        done_.wait_until(lock, deadline, [&] { return pending_ == 0; });
    }

    /// Without the lock, once no native thread enters Python: drops what is left, refuses what
    /// comes, and lets the thread end, waiting for it until `deadline`. A thread still inside a
    /// job by then (a handler that blocks) is left to the interpreter: it touches Python no more
    /// once its job ends.
    /// True when the thread has ended (or never started).
    bool stop(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        work_.notify_all();
        if (thread_.joinable()) {
            if (done_.wait_until(lock, deadline, [&] { return ended_; })) {
                lock.unlock();
                thread_.join();
                lock.lock();
            } else {
                abandoned_ = true;
                thread_.detach();
            }
        }
        const bool ended = !abandoned_;
        lock.unlock();
        drop_queued();
        return ended;
    }

private:
    // With `mutex_` held.
    void start_locked() {
        if (!thread_.joinable() && !ended_) thread_ = std::thread([this] { loop(); });
    }

    void push_result_locked(PythonJob& job, bool ordered, std::shared_ptr<Turn> turn) {
        start_locked();
        results_.push_back(Result{std::move(job), ordered ? records_pushed_ : 0, std::move(turn)});
        ++pending_;
    }

    // False when the records' queue is full: the record is dropped and counted.
    bool push_record_locked(PythonJob& job, std::shared_ptr<Turn> turn = nullptr) {
        if (records_.size() >= kRecordLimit) {
            ++dropped_;
            return false;
        }
        start_locked();
        records_.push_back(Result{std::move(job), 0, std::move(turn)});
        ++records_pushed_;
        ++pending_;
        return true;
    }

    void loop() {
        pthread_setname_np(pthread_self(), "korvane-deliver");  // the system allows 15 characters
        PyThreadState* state = nullptr;  // this thread's, made at its first entry and kept
        PyGILState_STATE made{};
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopped_ || (pending_ != 0 && !claimed_); });
                if (stopped_) break;
            }
            if (!detail::enter_python()) {
                // Closed to native threads: nothing queued can reach Python any more.
                drop_queued();
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopped_ || pending_ != 0; });
                continue;
            }
            if (state == nullptr) {
                made = PyGILState_Ensure();
                name_this_thread();
            } else {
                PyEval_RestoreThread(state);
            }
            bool claimed = false;
            {
                std::lock_guard lock(mutex_);
                if (!claimed_) claimed = claim_locked();
            }
            if (claimed) {
                run_queued();
                release_claim();
            }
            state = PyEval_SaveThread();
            detail::leave_python();
        }
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) return;  // the exit went on without this thread: Python may be gone
        }
        // The exit waits for this (the interpreter is still there, the lock free).
        if (state != nullptr) {
            PyEval_RestoreThread(state);
            PyGILState_Release(made);
        }
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        done_.notify_all();
    }

    // With the lock held: Python's records name this thread as its own tools do.
    static void name_this_thread() {
        try {
            py::module_::import("threading").attr("current_thread")().attr("name") = kThreadName;
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("korvane Python delivery");
        }
    }

    // With the claim and the interpreter lock held: runs the queues until they are empty.
    void run_queued() { run_until(std::nullopt); }

    // With the claim and the interpreter lock held: the queued results, and the records queued
    // before the `after`th while few wait.
    void run_results_and_records_before(std::uint64_t after) { run_until(after); }

    // Runs the next job: the first result once the records before it have run (or while many
    // wait), else the next record; until nothing is left, or, with `after`, until no result is
    // left and the records up to `after` have run (or many wait).
    void run_until(std::optional<std::uint64_t> after) {
        for (;;) {
            PythonJob job;
            std::shared_ptr<Turn> turn;
            bool stopped;
            bool record = false;
            std::uint64_t dropped = 0;
            {
                std::lock_guard lock(mutex_);
                stopped = stopped_;
                const bool few = records_.size() <= kOrderedBacklog;
                if (!results_.empty()) {
                    Result& front = results_.front();
                    if (few && records_run_ < front.after) {
                        record = true;
                    } else {
                        job = std::move(front.job);
                        turn = std::move(front.turn);
                        results_.pop_front();
                    }
                } else if (!records_.empty() && (!after || (few && records_run_ < *after))) {
                    record = true;
                } else {
                    return;
                }
                if (record) {
                    job = std::move(records_.front().job);
                    turn = std::move(records_.front().turn);
                    records_.pop_front();
                    ++records_run_;
                    if (dropped_ != 0 && records_.size() <= kRecordLimit / 2) dropped = std::exchange(dropped_, 0);
                }
            }
            finish(job, stopped, turn.get());
            if (dropped != 0)
                KV_WARN("korvane::logging",
                        "{} log records were dropped: Python's log handlers did not keep up with them", dropped);
        }
    }

    // With the lock held: runs `job` (dropped unrun once stopped) and counts it done.
    void finish(PythonJob& job, bool stopped, Turn* turn = nullptr) {
        // Once stopped, the interpreter is closed to native work: what is left is dropped.
        if (!stopped) run(job);
        job = nullptr;  // what it holds of Python goes with the lock held
        {
            std::lock_guard lock(mutex_);
            --pending_;
            if (turn != nullptr) turn->over = true;
        }
        done_.notify_all();
    }

    // With the lock held. A job reports its own failures; anything else that escapes one is
    // told as unraisable rather than ending the thread.
    static void run(PythonJob& job) {
        try {
            job();
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ends this thread (it is finalising): let it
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
            more = pending_ != 0;
        }
        if (more) work_.notify_one();
    }

    // Without the lock: the jobs are destroyed here, and what they hold of Python is left to
    // the interpreter (see PyRef).
    void drop_queued() {
        std::deque<Result> results;
        std::deque<Result> records;
        {
            std::lock_guard lock(mutex_);
            if (claimed_) return;  // its claimant drops them at its next turn
            results.swap(results_);
            records.swap(records_);
            for (auto* queue : {&results, &records})
                for (Result& job : *queue)
                    if (job.turn) job.turn->over = true;
            records_run_ += records.size();
            pending_ -= results.size() + records.size();
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Result> results_;
    std::deque<Result> records_;  // a record's `after` is not used
    std::uint64_t records_pushed_ = 0;  // records queued so far
    std::uint64_t records_run_ = 0;     // of these, run or dropped (they leave in queue order)
    std::uint64_t dropped_ = 0;         // records refused since the last WARNING about them
    std::size_t pending_ = 0;           // jobs queued or running
    bool claimed_ = false;
    std::thread::id claimant_;
    bool stopped_ = false;
    bool ended_ = false;      // the thread has ended
    bool abandoned_ = false;  // the exit went on without it
    std::thread thread_;
};

// Made once and never destroyed: workers may hand over work until the process ends.
PythonThread& python_thread() {
    static auto* thread = new PythonThread;
    return *thread;
}

// Runs `job` as a result (`record` false) or as a record.
bool hand_over(PythonJob& job, bool record, bool ordered) {
    if (!detail::enter_python()) return false;
    struct Leave {
        ~Leave() { detail::leave_python(); }
    } leave;
    PythonThread& thread = python_thread();
    if (PyGILState_Check()) {
        (void)thread.run_here_or_queue(job, record);
        return true;
    }
    // A worker never waits for the lock; the thread running the queues, inside a job that gave
    // the lock up, would wait for itself.
    if (base::async::Scheduler::current() != nullptr || thread.claimed_here())
        return record ? thread.queue_record(job) : thread.queue_result(job, ordered);
    // A plain thread may wait for its turn (as it waits for the lock).
    const PyGILState_STATE state = PyGILState_Ensure();
    const std::shared_ptr<Turn> turn = thread.run_here_or_queue(job, record);
    PyGILState_Release(state);
    if (turn) thread.wait_for(turn);
    return true;
}

}  // namespace

bool run_in_python(PythonJob job) { return hand_over(job, false, true); }

bool log_in_python(PythonJob job) { return hand_over(job, true, false); }

namespace detail {

bool release_in_python(PythonJob job) { return hand_over(job, false, false); }

std::chrono::steady_clock::time_point exit_deadline() {
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    return deadline;
}

void flush_python_thread() { python_thread().flush(exit_deadline()); }

bool stop_python_thread() { return python_thread().stop(exit_deadline()); }

bool python_work_waiting() { return python_thread().busy(); }

}  // namespace detail

}  // namespace korvane::bindings::python::bridge
