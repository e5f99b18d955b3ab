// The Python delivery threads: the work that needs the interpreter lock, in two lanes.
//
// A scheduler worker runs many tasks; if it waited for the lock (held by a Python thread in a
// long C call, say) every task of that worker would wait with it. So a worker only queues, and
// threads of korvane's own ("korvane-delivery") take the lock and run the queues: one runs the
// log records, one the results (deliveries, calls into Python, dropped references). A log
// handler that blocks (a stalled socket, a full pipe, a lock held elsewhere) so holds up only
// the records behind it, never an answer. Threads that already hold the lock, or plain threads
// that may wait, run their work themselves; a log handler runs nowhere but on the records'
// thread, except for a record a thread holding the lock writes while no other waits.
//
// A result follows the records that the handler it was handed over from (a task's step, on the
// task's worker) queued before it, so that what a task logs and then answers reaches Python in
// that order. A result whose step queued no record waits for none; records keep their order, so
// one whose step did also waits for the records queued before them. Each record keeps the time
// it was written at; records wait in a bounded queue, beyond which records are dropped
// and one WARNING says how many. A result's wait for its records is bounded: it does not wait
// when many records stand before its own, nor behind a handler that has run long.
//
// What the exit leaves of the records (those still queued as it stops the threads, and one a handler
// had not returned from by the interpreter's end) is written to the process's standard error once
// the interpreter is gone, in order, by the rule of Python's logging.lastResort: those at WARNING
// or above that their loggers' levels let through, nothing of them lost for a handler too slow for
// the exit's bound; the lower ones are dropped (daemon threads still logging as the program ends
// leave thousands).
//
// Whoever runs a lane "claims" it first, with the lock held: one claimant at a time, so its
// jobs run in order even when one gives up the lock inside Python (a log handler writing to a
// file). Nobody ever waits for a claim while holding the lock.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/async/driven_context.hpp"
#include "base/async/handler_stamp.hpp"
#include "base/async/scheduler.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "bindings/python/bridge/bridge.hpp"

namespace korvane::bindings::python::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Records queued beyond this are dropped: a producer faster than the handlers (DEBUG on a
// stream, say) must not grow memory and delay without end.
constexpr std::size_t kRecordLimit = 10'000;
// A result follows its own records while at most this many stand before the last of them...
constexpr std::uint64_t kOrderedBacklog = 16;
// ...and while the record being handled has run no longer than this (a handler that blocks).
constexpr Clock::duration kHandlerPatience = std::chrono::milliseconds(20);
// A result that follows every record queued before it (a run's end: its records are in the
// caller's logging when its task is done) waits for them however many, and lets a record run this
// long before it goes on without the rest: long for a handler, short for an end held up.
constexpr Clock::duration kWholePatience = std::chrono::seconds(1);
// The delivery threads' name, as Python's records show it.
constexpr const char* kThreadName = "korvane-delivery";

// Whether the job the calling thread runs now runs in place, for the thread's own code (see
// PythonThread::run).
thread_local bool job_in_place = false;

// Whether a job that someone waits for has run (or was dropped); under the threads' mutex.
struct Turn {
    bool over = false;
};

struct Job {
    PythonJob job;
    std::uint64_t after = 0;  // a result's: the last record it follows (by sequence number); 0: none
    std::shared_ptr<Turn> turn;  // null: nobody waits for it
    bool whole = false;          // a result that follows every record before it (kWholePatience)
    RecordLines lines;           // a record's at WARNING or above, for standard error should Python never take it
};

// A record's line as standard error shows it: "WARNING korvane.runtime: ...", the level named as
// logging names it.
void add_line(std::string& text, const RecordLine& line) {
    switch (line.level) {
        case 40: text += "ERROR"; break;
        case 30: text += "WARNING"; break;
        default: text += "Level " + std::to_string(line.level);
    }
    text += ' ';
    text += line.logger;
    text += ": ";
    text += line.message;
    text += '\n';
}

// Writes `text` to the process's standard error as it is, without Python and without any lock (a
// fork may have left one held: stdio's).
void write_to_standard_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One queue, its claim and the thread of korvane's own that runs it.
struct Lane {
    explicit Lane(const char* name) : system_name(name) {}

    const char* system_name;  // the system allows 15 characters
    std::deque<Job> queue;
    std::size_t pending = 0;  // jobs queued or running
    bool claimed = false;
    std::thread::id claimant;
    std::condition_variable work;
    std::thread thread;
    bool ended = false;      // the thread has ended
    bool abandoned = false;  // the exit went on without it
};

class PythonThread {
public:
    /// Without the lock (or by a claimant): queues a result that follows record `after`; false
    /// (dropped) once stopped.
    bool queue_result(PythonJob& job, std::uint64_t after, bool whole = false) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            push_result_locked(job, after, nullptr, whole);
        }
        results_.work.notify_one();
        return true;
    }

    /// The same for a record; its sequence number, or 0 when stopped or when the records' queue
    /// is full (the record is dropped and counted).
    std::uint64_t queue_record(PythonJob& job, RecordLines& lines) {
        std::uint64_t sequence;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return 0;
            sequence = push_record_locked(job, lines, nullptr);
            if (sequence == 0) return 0;
        }
        records_.work.notify_one();
        return sequence;
    }

    /// With the lock held: runs `job` here when its lane is free (a result after the results
    /// queued before it, once the records it follows have run; a record only when no other
    /// waits, and not inside a result); or else queues it and returns its turn (none when dropped), a record's sequence
    /// number in `sequence`. `after`: the last record a result follows; `lines`: a record's.
    std::shared_ptr<Turn> run_here_or_queue(PythonJob& job, bool record, std::uint64_t after,
                                            std::uint64_t& sequence, bool whole, RecordLines& lines) {
        Lane& lane = record ? records_ : results_;
        {
            std::lock_guard lock(mutex_);
            // A record written inside a result (a hook that logs) waits for the records' thread: a
            // handler that blocks must not hold the results up.
            const bool inside_result = results_.claimed && results_.claimant == std::this_thread::get_id();
            const bool free = !lane.claimed && (record ? lane.queue.empty() && !inside_result : records_done_ >= after);
            if (!free) {
                if (stopped_) return nullptr;  // dropped with the rest
                auto turn = std::make_shared<Turn>();
                if (record) {
                    sequence = push_record_locked(job, lines, turn);
                    if (sequence == 0) return nullptr;
                } else {
                    push_result_locked(job, after, turn, whole);
                }
                lane.work.notify_one();
                return turn;
            }
            claim_locked(lane);
            if (record) {
                ++records_pushed_;
                ++records_.pending;
                begin_record_locked(lines);
            }
        }
        // In a child forked inside a result run before it the thread still runs its own job, as its
        // code went on to it; nothing of the lane is the child's (see run_lane).
        const bool results_here = record || run_lane(results_, true);
        const bool here = run(job, true) && results_here;
        job = nullptr;
        if (!here) return nullptr;
        if (record) end_record();
        release_claim(lane);
        return nullptr;
    }

    /// The sequence number of the last record queued (or run in place) so far.
    std::uint64_t last_record() {
        std::lock_guard lock(mutex_);
        return records_pushed_;
    }

    /// Whether record `sequence` is still to run.
    bool record_waiting(std::uint64_t sequence) const { return sequence > records_done_.load(); }

    /// Whether the calling thread runs a lane (and gave the lock up inside a job): it must not
    /// wait for its own turn.
    bool claimed_here() {
        std::lock_guard lock(mutex_);
        const auto self = std::this_thread::get_id();
        return (results_.claimed && results_.claimant == self) || (records_.claimed && records_.claimant == self);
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
        done_.wait_until(lock, deadline, [&] { return results_.pending == 0 && records_.pending == 0; });
    }

    /// Without the lock, once no native thread enters Python: drops what is left, refuses what
    /// comes, and lets the threads end, waiting for them until `deadline`. A thread still inside
    /// a job by then (a handler that blocks) is left to the interpreter: it touches Python no
    /// more once its job ends, and waits for the process's end. True when both have ended (or
    /// never started).
    bool stop(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        for (Lane* lane : {&results_, &records_}) lane->work.notify_all();
        bool ended = true;
        for (Lane* lane : {&results_, &records_}) {
            if (!lane->thread.joinable()) continue;
            if (done_.wait_until(lock, deadline, [&] { return lane->ended; })) {
                lock.unlock();
                lane->thread.join();
                lock.lock();
            } else {
                lane->abandoned = true;
                lane->thread.detach();
                ended = false;
            }
        }
        lock.unlock();
        drop_queued();
        return ended;
    }

    /// Once the interpreter is gone: writes the records the exit left to standard error, after a
    /// line saying how many they are. A record whose handler had not returned by then (it blocked,
    /// or the interpreter ended its thread inside it) comes first: that handler may have written it
    /// already, but it is never lost.
    void write_records_left() {
        RecordLines in_handler;
        RecordLines left;
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) return;  // the exit never stopped the threads: nothing was left
            std::swap(in_handler, handling_);
            std::swap(left, left_);
        }
        const std::size_t count = in_handler.size() + left.size();
        if (count == 0) return;
        std::string text = "korvane: Python's log handlers had not taken " + std::to_string(count) +
                           (count == 1 ? " record" : " records") + " at WARNING or above within the exit's 5 s";
        if (!in_handler.empty())
            text += in_handler.size() == 1 ? " (the first was in a handler that never returned)"
                                           : " (the first " + std::to_string(in_handler.size()) +
                                                 " were in a handler that never returned)";
        text += count == 1 ? "; it follows:\n" : "; they follow:\n";
        for (const RecordLines* lines : {&in_handler, &left})
            for (const RecordLine& line : *lines) add_line(text, line);
        write_to_standard_error(text);
    }

    /// With the interpreter lock, once stopped: takes out of those left the records that `takes`
    /// refuses, asking it once per logger and level, without `mutex_` (it runs Python, which may
    /// give the lock to a thread that hands work over).
    void drop_records_left_unless(const std::function<bool(const std::string&, int)>& takes) {
        std::map<std::pair<std::string, int>, bool> taken;
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) return;
            for (const RecordLines* lines : {&handling_, &left_})
                for (const RecordLine& line : *lines) taken.try_emplace({line.logger, line.level}, true);
        }
        for (auto& [logger_and_level, verdict] : taken)
            verdict = takes(logger_and_level.first, logger_and_level.second);
        // A record not asked about (none is left once stopped but those asked about) is kept.
        const auto kept = [&](const RecordLine& line) {
            const auto it = taken.find({line.logger, line.level});
            return it == taken.end() || it->second;
        };
        RecordLines refused;  // freed after the lock
        std::lock_guard lock(mutex_);
        for (RecordLines* lines : {&handling_, &left_}) {
            const auto first_refused = std::stable_partition(lines->begin(), lines->end(), kept);
            std::move(first_refused, lines->end(), std::back_inserter(refused));
            lines->erase(first_refused, lines->end());
        }
    }

private:
    // With `mutex_` held.
    void start_locked(Lane& lane) {
        if (!lane.thread.joinable() && !lane.ended) lane.thread = std::thread([this, &lane] { loop(lane); });
    }

    void push_result_locked(PythonJob& job, std::uint64_t after, std::shared_ptr<Turn> turn, bool whole) {
        // Behind many records its own would be long in coming: it does not wait for them.
        if (!whole && after > records_done_ && after - records_done_ > kOrderedBacklog) after = 0;
        start_locked(results_);
        results_.queue.push_back(Job{std::move(job), after, std::move(turn), whole, {}});
        ++results_.pending;
    }

    // The record's sequence number; 0 when the records' queue is full (dropped and counted).
    std::uint64_t push_record_locked(PythonJob& job, RecordLines& lines, std::shared_ptr<Turn> turn) {
        if (records_.queue.size() >= kRecordLimit) {
            ++dropped_;
            return 0;
        }
        start_locked(records_);
        records_.queue.push_back(Job{std::move(job), 0, std::move(turn), false, std::move(lines)});
        ++records_.pending;
        return ++records_pushed_;
    }

    // With `mutex_` held, as a record is taken up, wherever it runs: the results waiting for it
    // (and for those behind it) are let go once it has run `kHandlerPatience`. Its lines are kept
    // until it has run; once stopped it does not run, and they are left for standard error.
    void begin_record_locked(RecordLines& lines) {
        if (stopped_) leave_locked(lines);
        else std::swap(handling_, lines);
        record_since_ = Clock::now();
        if (!results_.queue.empty()) results_.work.notify_one();  // to see how long it runs
    }

    // Without `mutex_`, once a record has run (or was dropped unrun); `turn`: its waiter's.
    void end_record(Turn* turn = nullptr) {
        RecordLines handled;  // freed after the lock
        {
            std::lock_guard lock(mutex_);
            if (turn) turn->over = true;
            --records_.pending;
            record_since_ = {};
            std::swap(handled, handling_);
            records_done_.fetch_add(1);
        }
        results_.work.notify_one();  // a result may have waited for it
        done_.notify_all();          // and flush() for the last of them
    }

    // With `mutex_` held: whether a result may run now.
    bool may_run_locked(const Job& result) const {
        if (result.after <= records_done_) return true;
        return record_since_ != Clock::time_point{} && Clock::now() - record_since_ >= patience(result);
    }

    static Clock::duration patience(const Job& result) { return result.whole ? kWholePatience : kHandlerPatience; }

    // With `mutex_` held: the first result that may run, or end().
    std::deque<Job>::iterator next_result_locked() {
        for (auto it = results_.queue.begin(); it != results_.queue.end(); ++it)
            if (may_run_locked(*it)) return it;
        return results_.queue.end();
    }

    // With `mutex_` held: whether `lane` has work its thread should take up now; else, in
    // `until`, when to look again (a result waiting for a record that has run long by then).
    bool has_work_locked(Lane& lane, Clock::time_point& until) {
        until = Clock::time_point::max();
        if (&lane == &records_) return !records_.queue.empty();
        if (next_result_locked() != results_.queue.end()) return true;
        if (record_since_ != Clock::time_point{})
            for (const Job& result : results_.queue) until = std::min(until, record_since_ + patience(result));
        return false;
    }

    void loop(Lane& lane) {
        pthread_setname_np(pthread_self(), lane.system_name);
        PyThreadState* state = nullptr;  // this thread's, made at its first entry and kept
        PyGILState_STATE made{};
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (stopped_) break;
                    // While another thread holds the claim, sleep until it is released (it wakes this).
                    Clock::time_point until = Clock::time_point::max();
                    if (!lane.claimed && has_work_locked(lane, until)) break;
                    if (until == Clock::time_point::max()) lane.work.wait(lock);
                    else lane.work.wait_until(lock, until);
                }
                if (stopped_) break;
            }
            if (!detail::enter_python()) {
                // Closed to native threads: nothing queued can reach Python any more.
                drop_queued();
                std::unique_lock lock(mutex_);
                lane.work.wait(lock, [&] { return stopped_ || lane.pending != 0; });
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
                if (!lane.claimed) claimed = claim_locked(lane);
            }
            if (claimed) {
                (void)run_lane(lane, false);  // in a child forked inside a job it does not return
                release_claim(lane);
            }
            state = PyEval_SaveThread();
            detail::leave_python();
        }
        bool abandoned;
        {
            std::lock_guard lock(mutex_);
            abandoned = lane.abandoned;
        }
        // The exit went on without this thread: Python may be gone, and the thread's end would run
        // its thread-local destructors (OpenSSL's among them) beside the process's exit handlers.
        if (abandoned) wait_for_the_process_end();
        // The exit waits for this (the interpreter is still there, the lock free).
        if (state != nullptr) {
            PyEval_RestoreThread(state);
            PyGILState_Release(made);
        }
        {
            std::lock_guard lock(mutex_);
            lane.ended = true;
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

    // With the claim of `lane` and the interpreter lock held: runs its jobs that may run now,
    // until none is left; `in_place`: on a thread that hands work over, for its own code, not on
    // the lane's thread. False in a child forked inside one of them (a log handler that forks, or
    // starts a multiprocessing "fork" Process whose child returns): the lane, its queue and their
    // waiters are the parent's, which the child leaves alone (another thread of the parent may have
    // held their mutex at the fork). The thread that runs them in place goes back to its own code;
    // on the lane's own thread the child has no program to go back to, and ends.
    bool run_lane(Lane& lane, bool in_place) {
        const bool records = &lane == &records_;
        for (;;) {
            Job job;
            bool stopped;
            std::uint64_t dropped = 0;
            {
                std::lock_guard lock(mutex_);
                stopped = stopped_;
                if (records) {
                    if (lane.queue.empty()) return true;
                    job = std::move(lane.queue.front());
                    lane.queue.pop_front();
                    begin_record_locked(job.lines);
                    if (dropped_ != 0 && lane.queue.size() <= kRecordLimit / 2) dropped = std::exchange(dropped_, 0);
                } else {
                    auto next = next_result_locked();
                    if (next == lane.queue.end()) return true;
                    job = std::move(*next);
                    lane.queue.erase(next);
                }
            }
            // Once stopped, the interpreter is closed to native work: what is left is dropped (a
            // record's lines left for standard error).
            const bool here = stopped || run(job.job, in_place);
            job.job = nullptr;  // what it holds of Python goes with the lock held
            if (!here) {
                if (!in_place) end_the_forked_child();
                return false;
            }
            if (records) {
                end_record(job.turn.get());
            } else {
                {
                    std::lock_guard lock(mutex_);
                    if (job.turn) job.turn->over = true;
                    --lane.pending;
                }
                done_.notify_all();
            }
            if (dropped != 0)
                KV_WARN("korvane::logging",
                        "{} log records were dropped: Python's log handlers did not keep up with them", dropped);
        }
    }

    // On a lane's own thread, in a child forked inside one of its jobs, once that job has returned:
    // the process ends with exit status 0, as it does when a Python thread that forked returns in
    // the child; at once, for its exit handlers would meet what its parent's other threads held as
    // the fork came (and nothing of the lane is the child's to finish).
    [[noreturn]] static void end_the_forked_child() { ::_exit(0); }

    // With the lock held. A job reports its own failures; anything else that escapes one is
    // told as unraisable rather than ending the thread, but for what a job run in place (a record
    // handled, a result delivered or a hook called on a thread that hands work over: `in_place`)
    // raised to end the program, which goes on to that thread's Python code (see
    // pass_on_to_caller()). The thread's handed-on mark, while the job runs, is what the job
    // itself hands on (a call into Python reads it, for its task): not what earlier jobs of this
    // thread did. The thread's own is kept for it, but in a child forked inside the job, where it
    // has handed on nothing yet (see nothing_handed_on_in_child). True when the job returned in the
    // process it began in; false in such a child.
    static bool run(PythonJob& job, bool in_place) {
        const std::uint64_t forks = base::forks_behind();
        struct OwnMark {
            std::uint64_t forks;
            std::uint64_t kept = std::exchange(base::async::handed_on_mark(), 0);
            ~OwnMark() { base::async::handed_on_mark() = base::forks_behind() == forks ? kept : 0; }
        } own_mark{forks};
        struct InPlace {
            bool kept;
            explicit InPlace(bool now) : kept(std::exchange(job_in_place, now)) {}
            ~InPlace() { job_in_place = kept; }
        } in_place_now(in_place);
        try {
            job();
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ends this thread (it is finalising): let it
        } catch (py::error_already_set& error) {
            if (!pass_on_to_caller(error)) error.discard_as_unraisable("korvane Python delivery");
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            PyErr_WriteUnraisable(nullptr);
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "korvane Python delivery failed");
            PyErr_WriteUnraisable(nullptr);
        }
        return base::forks_behind() == forks;
    }

public:
    // With the lock held, on a thread that runs a job in place: `error` (a KeyboardInterrupt or
    // SystemExit) is raised in that thread's Python code as soon as the native call it is in
    // returns there, as it would come out of `logging` or the call itself. On the main thread it
    // comes through Python's pending calls, which run there, as itself; on another thread, as an
    // exception of its type, as Python raises one in another thread.
    static void raise_in_caller(py::error_already_set& error) {
        static const unsigned long main_thread =
            py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
        if (PyThread_get_thread_ident() == main_thread) {
            PyObject* raised = error.value().inc_ref().ptr();  // the pending call's, until it runs
            if (error.trace()) (void)PyException_SetTraceback(raised, error.trace().ptr());  // the handler's frames
            const auto raise = [](void* raised) -> int {
                PyObject* exception = static_cast<PyObject*>(raised);
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
                Py_DECREF(exception);
                return -1;
            };
            if (Py_AddPendingCall(raise, raised) == 0) return;
            Py_DECREF(raised);  // Python's queue of pending calls is full
        }
        (void)PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), error.type().ptr());
    }

private:
    // With `mutex_` held.
    static bool claim_locked(Lane& lane) {
        lane.claimant = std::this_thread::get_id();
        return lane.claimed = true;
    }

    void release_claim(Lane& lane) {
        bool more;
        {
            std::lock_guard lock(mutex_);
            lane.claimed = false;
            lane.claimant = {};
            more = lane.pending != 0;
        }
        if (more) lane.work.notify_one();
    }

    // With `mutex_` held: `lines` are written to standard error once the interpreter is gone.
    void leave_locked(RecordLines& lines) {
        std::move(lines.begin(), lines.end(), std::back_inserter(left_));
        lines.clear();
    }

    // Without the lock: the jobs are destroyed here, and what they hold of Python is left to
    // the interpreter (see PyRef); the records' lines are left for standard error.
    void drop_queued() {
        std::deque<Job> dropped[2];
        {
            std::lock_guard lock(mutex_);
            int i = 0;
            for (Lane* lane : {&results_, &records_}) {
                std::deque<Job>& jobs = dropped[i++];
                // Its claimant drops them at its next turn; but a claimant of the records left inside
                // a handler once stopped may never come back to them.
                if (lane->claimed && !(stopped_ && lane == &records_)) continue;
                jobs.swap(lane->queue);
                for (Job& job : jobs) {
                    if (job.turn) job.turn->over = true;
                    leave_locked(job.lines);
                }
                lane->pending -= jobs.size();
            }
            records_done_.fetch_add(dropped[1].size());
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    Lane results_{"korvane-answers"};
    Lane records_{"korvane-deliver"};
    std::uint64_t records_pushed_ = 0;           // records queued so far (the last one's number)
    std::atomic<std::uint64_t> records_done_{0};  // of these, run or dropped (they leave in order)
    Clock::time_point record_since_{};  // when the record being handled began; none: no record runs
    std::uint64_t dropped_ = 0;         // records refused since the last WARNING about them
    RecordLines handling_;              // the lines of the record being handled
    RecordLines left_;                  // those of the records the exit left unrun, in order
    bool stopped_ = false;
};

}  // namespace

bool pass_on_to_caller(py::error_already_set& error) {
    if (!job_in_place || !(error.matches(PyExc_KeyboardInterrupt) || error.matches(PyExc_SystemExit))) return false;
    PythonThread::raise_in_caller(error);
    return true;
}

namespace {

// The delivery threads of this process: made once and never destroyed (workers may hand over
// work until the process ends). A forked child has none of its parent's delivery threads: it
// starts its own on first use, and its exit waits for nothing of theirs.
base::PerProcess<PythonThread> delivery;

PythonThread& python_thread() { return delivery.get(); }

// The handed-on mark of the thread that forked names a record of its parent's delivery threads,
// which the child's own never reach: what the thread hands over there would wait for it for good
// (its exit for its bound). In the child it has handed on nothing yet. Registered as the library
// loads, so that no fork comes while it is being registered.
void nothing_handed_on_in_child() { base::async::handed_on_mark() = 0; }
const bool forks_watched = ::pthread_atfork(nullptr, nullptr, &nothing_handed_on_in_child) == 0;

// Whether the calling thread's records go to the records' thread whatever it holds (see
// RecordsQueuedHere).
thread_local bool records_queued_here = false;

// Runs `job` as a result (`record` false) or as a record. `ordered`: a result that follows the
// records its handler queued before it.
bool hand_over(PythonJob& job, bool record, bool ordered, bool whole = false, RecordLines lines = {}) {
    if (!detail::enter_python()) return false;
    struct Leave {
        ~Leave() { detail::leave_python(); }
    } leave;
    PythonThread& thread = python_thread();
    // Queued as a worker's are, but for the mark: the thread's later results need not follow them.
    if (record && records_queued_here) return thread.queue_record(job, lines) != 0;
    std::uint64_t& mark = base::async::handed_on_mark();
    const std::uint64_t after = whole ? thread.last_record() : ordered ? mark : 0;
    std::uint64_t sequence = 0;
    if (PyGILState_Check()) {
        (void)thread.run_here_or_queue(job, record, after, sequence, whole, lines);
        if (sequence != 0) mark = sequence;
        return true;
    }
    // A worker, or an event loop's thread running its calls, never waits for the lock; the thread
    // running a lane, inside a job that gave the lock up, would wait for itself.
    if (base::async::Scheduler::current() != nullptr || base::async::DrivenContext::driving_here() ||
        thread.claimed_here()) {
        if (!record) return thread.queue_result(job, after, whole);
        sequence = thread.queue_record(job, lines);
        if (sequence != 0) mark = sequence;
        return sequence != 0;
    }
    // A plain thread may wait for its turn (as it waits for the lock).
    const PyGILState_STATE state = PyGILState_Ensure();
    const std::shared_ptr<Turn> turn = thread.run_here_or_queue(job, record, after, sequence, whole, lines);
    PyGILState_Release(state);
    if (turn) thread.wait_for(turn);
    return true;
}

}  // namespace

bool run_in_python(PythonJob job) { return hand_over(job, false, true); }

bool log_in_python(PythonJob job, RecordLines lines) { return hand_over(job, true, false, false, std::move(lines)); }

void follow_records_queued() {
    base::async::handed_on_mark() = std::max(base::async::handed_on_mark(), python_thread().last_record());
}

RecordsQueuedHere::RecordsQueuedHere() : outer_(std::exchange(records_queued_here, true)) {}

RecordsQueuedHere::~RecordsQueuedHere() { records_queued_here = outer_; }

namespace detail {

bool run_after_all_records(PythonJob job) { return hand_over(job, false, true, true); }

bool release_in_python(PythonJob job) {
    // With the lock held a count is changed in place: no queued work runs on this thread for it.
    if (PyGILState_Check()) {
        if (!enter_python()) return false;
        job();
        leave_python();
        return true;
    }
    return hand_over(job, false, false);
}

std::chrono::steady_clock::time_point exit_deadline() {
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    return deadline;
}

void flush_python_thread() { python_thread().flush(exit_deadline()); }

bool stop_python_thread() { return python_thread().stop(exit_deadline()); }

void drop_records_left_unless(const std::function<bool(const std::string&, int)>& takes) {
    if (PythonThread* thread = delivery.if_made()) thread->drop_records_left_unless(takes);
}

void write_records_left() {
    if (PythonThread* thread = delivery.if_made()) thread->write_records_left();
}

bool records_to_follow() { return python_thread().record_waiting(base::async::handed_on_mark()); }

}  // namespace detail

}  // namespace korvane::bindings::python::bridge
