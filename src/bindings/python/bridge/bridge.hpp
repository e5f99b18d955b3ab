#pragma once
// The bridge between Python awaitables and the native task scheduler.
//
// Native to Python: spawn_future() starts a native task at once and returns an asyncio future
// of the calling thread's running loop; the task's delivery is turned into the future's result
// (or exception) on the loop's thread, within the caller's context. Cancelling the future
// cancels the native task where it stands.
//
// Python to native: schedule() hands an awaitable to a loop, which wraps it into an asyncio
// task within the given context; the returned receiver yields the task's outcome. The
// interpreter lock is never held while a native task waits.
//
// Exit: once the interpreter starts finalising, native threads no longer enter Python; what
// they still hold of it is left alone (run_in_python() and in_python() answer false).
//
// A worker thread never waits for the interpreter lock: a result for Python goes through
// run_in_python(), and a call into Python (a strategy hook's) is awaited through in_python(),
// so the worker's other tasks run on meanwhile.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "base/async/oneshot.hpp"
#include "base/async/scheduler.hpp"
#include "base/per_process.hpp"

namespace korvane::bindings::python::bridge {

namespace py = pybind11;

// ---- entering Python from native threads ------------------------------------------------------

/// Registers the exit hook that closes Python to native threads. Call once, with the lock held.
void install_exit_hook();

/// Waits for the process's end, holding nothing: a thread the finalising interpreter ended.
[[noreturn]] void wait_for_the_process_end();

/// Makes `call`, a call of the C API that runs the program's own Python code (which may give the
/// lock up: a hook that sleeps), from native frames of a Python thread. Such a call leaves by an
/// unwind only where the finalising interpreter ends the thread (a daemon thread's) as it takes
/// the lock back: the unwind would run these frames' destructors against an interpreter being
/// torn down, so the thread waits for the process's end instead.
template <class Call>
auto running_python(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        wait_for_the_process_end();
    }
}

/// Calls `callable(*args, **kwargs)` (`kwargs` a dict, or none), where the callable may be the
/// program's own code (a method of its event loop, which it may have written), through
/// running_python(): nothing of korvane's frames holds a reference the interpreter's ending of
/// the thread there would have to unwind. With the lock held; raises what the call raises.
inline py::object call_python(py::handle callable, py::handle args, py::handle kwargs = py::handle()) {
    PyObject* result = running_python([&] { return PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()); });
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

/// The method `name` of `object` called with `args` as call_python() calls.
template <class... Args>
py::object call_method(py::handle object, const char* name, Args&&... args) {
    py::object method = object.attr(name);
    py::tuple arguments = py::make_tuple(std::forward<Args>(args)...);
    return call_python(method, arguments);
}

/// The same with keyword arguments `kwargs` (a dict).
template <class... Args>
py::object call_method_with(py::handle object, const char* name, py::handle kwargs, Args&&... args) {
    py::object method = object.attr(name);
    py::tuple arguments = py::make_tuple(std::forward<Args>(args)...);
    return call_python(method, arguments, kwargs);
}

/// Gives the interpreter lock up while it lives, as py::gil_scoped_release does. A thread that
/// takes the lock back once the interpreter is finalising (a daemon thread's) is ended there by
/// the interpreter, through native frames that cannot be unwound (the process would abort): it
/// waits for the process's end instead.
class WithoutTheLock {
public:
    WithoutTheLock();
    ~WithoutTheLock();
    WithoutTheLock(const WithoutTheLock&) = delete;
    WithoutTheLock& operator=(const WithoutTheLock&) = delete;

private:
    PyThreadState* state_;
};

namespace detail {
bool enter_python();
void leave_python();
// The Python delivery thread's part of the exit (see close_python).
void flush_python_thread();
// False when the thread was left inside a job (a handler that blocks).
bool stop_python_thread();
// With the lock, once the exit has stopped the threads: the records left whose logger would not
// take them (`takes` false) are not written. `takes` is asked once per logger and level.
void drop_records_left_unless(const std::function<bool(const std::string& logger, int level)>& takes);
// Once the interpreter is gone: the records the exit left, to standard error.
void write_records_left();
// Whether a record the calling thread's current handler queued is still to run: a result it
// hands to Python another way than run_in_python() would overtake it.
bool records_to_follow();
}  // namespace detail

/// Work to run with the interpreter lock.
using PythonJob = std::function<void()>;

/// Runs `job` with the interpreter lock: a result for Python, a call into it or the like. It
/// runs after the records the calling thread's current handler (a task's step) handed over
/// before it, but never waits behind other steps' records, nor behind a log handler that has
/// run long. A scheduler worker never waits for the lock: it queues `job` for the Python
/// delivery threads and returns at once. A thread that holds the lock runs it in place, after
/// the results queued (or, while another thread is running them or its records are still to
/// run, queues it without waiting); any other thread runs it, or waits until it has run (but a
/// thread running the queues, inside a job that gave the lock up, queues it: it would wait for
/// itself). False, with `job` dropped unrun, once the interpreter is finalising. A job reports
/// its own failures.
bool run_in_python(PythonJob job);

/// With the lock held, in a job that reports its own failures: when the job runs in place, for
/// the calling thread's own code (a record handled, a result delivered, a hook called on a
/// thread that hands work over), and `error` is a KeyboardInterrupt or SystemExit, `error` is
/// raised in that code once the native call it is in returns there, and true; else false. The job
/// tells the failure as it tells any other all the same (a call's failure, a run's end).
bool pass_on_to_caller(py::error_already_set& error);

/// A log record as the process's standard error shows it should Python never take it
/// ("WARNING korvane.runtime: ..."): its level as logging numbers it, its logger, its text.
struct RecordLine {
    int level;
    std::string logger;
    std::string message;
};
/// Those of a job's records that are kept for standard error: the ones at WARNING or above, as
/// Python's logging.lastResort writes a record nothing handles (most jobs have none).
using RecordLines = std::vector<RecordLine>;

/// The same for a log record, which waits in a bounded queue of its own, run by a thread of its
/// own: beyond the bound it is dropped (false), and one WARNING later says how many were. A
/// thread holding the lock runs it in place only when no other record waits; a KeyboardInterrupt
/// or SystemExit a handler raises there reaches that thread's Python code once the native call
/// returns to it (the job lets it through as py::error_already_set). `lines` are the job's
/// records at WARNING or above: those the exit leaves unhandled (past its bound) are written to
/// standard error, with no Python, once the interpreter is gone.
bool log_in_python(PythonJob job, RecordLines lines);

/// While one lives, the records the calling thread writes go to the records' thread, as a
/// worker's do, even where it holds the lock and no other record waits: a log handler that
/// blocks then holds up nothing the thread does meanwhile (a Runtime.connect() call).
class RecordsQueuedHere {
public:
    RecordsQueuedHere();
    ~RecordsQueuedHere();
    RecordsQueuedHere(const RecordsQueuedHere&) = delete;
    RecordsQueuedHere& operator=(const RecordsQueuedHere&) = delete;

private:
    bool outer_;
};

/// The results the calling handler hands on from now on (its task's delivery) follow every record
/// queued so far, by any thread, not only those of its own steps: for an outcome whose records
/// were written elsewhere (by another task of its run, on another thread). Within the bounds of
/// any result's wait for its records.
void follow_records_queued();

namespace detail {
/// Runs `job` as run_in_python() does, after every record queued so far, however many: it is
/// let go only behind a log handler that has run long (kept from the interpreter's end like any
/// result). False, dropped unrun, once the interpreter is finalising.
bool run_after_all_records(PythonJob job);
}  // namespace detail

namespace detail {
// The same without any order (a dropped reference); with the lock held, run in place and
// nothing else with it.
bool release_in_python(PythonJob job);
// When the exit's waits end: 5 s after the first call, made as the exit begins.
std::chrono::steady_clock::time_point exit_deadline();
}  // namespace detail

/// Runs `body` with the interpreter lock as run_in_python() does, the awaiting task suspended
/// until it has run: on a scheduler worker the worker runs its other tasks meanwhile. False,
/// without running it, once the interpreter is finalising (or when the exit dropped it unrun).
/// `body` may outlive the awaiting task: it owns what it uses. When that task has gone before
/// `body`'s turn (cancelled: the run it belongs to ended, or its caller gave up), `body` is not
/// run at all, as a call never made. It reports its own Python errors; a C++ exception from it
/// is rethrown to the awaiting task, and a Python one as a std::runtime_error with its text (so
/// that nothing of Python is released without the lock).
template <class F>
base::async::Task<bool> in_python(F body) {
    struct Call {
        F body;
        std::exception_ptr failure;
        std::uint64_t handed_on = 0;  // what the body's records handed on: the task's next work follows it
    };
    auto call = std::make_shared<Call>(Call{std::move(body), nullptr});
    auto channel = base::async::oneshot::channel<base::Unit>();
    base::async::oneshot::Receiver<base::Unit> ran = std::move(channel.second);
    // Only the job holds the sender: dropped unrun, it takes the sender along and the wait
    // below ends.
    auto sender = std::make_shared<base::async::oneshot::Sender<base::Unit>>(std::move(channel.first));
    const bool queued = run_in_python([call, sender] {
        if (sender->is_closed()) return;  // the awaiting task has gone: nobody asks for it any more
        const std::uint64_t forks = base::forks_behind();
        try {
            call->body();
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ends this thread
        } catch (py::error_already_set& error) {
            (void)pass_on_to_caller(error);
            call->failure = std::make_exception_ptr(std::runtime_error(error.what()));
        } catch (...) {
            call->failure = std::current_exception();
        }
        // In a child forked inside the body the awaiting task and its worker are the parent's, and
        // another thread of the parent may have held the channel's locks at the fork: the child
        // neither sends nor lets the sender go (its end would tell the waiters too).
        if (base::forks_behind() != forks) {
            (void)new std::shared_ptr<base::async::oneshot::Sender<base::Unit>>(sender);
            return;
        }
        call->handed_on = base::async::handed_on_mark();
        (void)sender->send(base::Unit{});
    });
    if (!queued) co_return false;
    auto finished = co_await ran.recv();
    if (!finished) co_return false;
    base::async::handed_on_mark() = std::max(base::async::handed_on_mark(), call->handed_on);
    if (call->failure) std::rethrow_exception(call->failure);
    co_return true;
}

/// A counted reference that any thread may drop: the count is changed under the lock (through
/// run_in_python), or not at all once the interpreter is finalising.
class PyRef {
public:
    PyRef() = default;
    /// With the lock held.
    explicit PyRef(py::handle object);
    /// With the lock held.
    py::object get() const { return py::reinterpret_borrow<py::object>(object_.get()); }
    explicit operator bool() const { return bool(object_); }
    /// The object, borrowed (for Python's collector, which visits what holds it).
    PyObject* ptr() const { return object_.get(); }

private:
    std::shared_ptr<PyObject> object_;
};

// ---- task context -----------------------------------------------------------------------------

/// Where Python work of a native task runs: an event loop and the context variables.
struct TaskLocals {
    PyRef loop;
    PyRef context;
};

/// The running loop of the calling thread with a copy of its current context; raises Python's
/// RuntimeError "no running event loop" where none runs. With the lock held.
TaskLocals current_locals();

// ---- native to Python -------------------------------------------------------------------------

/// What a finished native task hands to Python: called with the lock held on the loop's side of
/// the bridge; returns the result, or throws (py::error_already_set, or Raise) for an exception.
using Delivery = std::function<py::object()>;

/// An exception a delivery raises: an instance of `type` with `text`.
struct Raise {
    PyObject* type;
    std::string text;
};

/// A delivery that raises Python's Exception with `text`.
Delivery raise_exception(std::string text);

/// A delivery of None.
Delivery none();

/// Starts `task` at once and returns an asyncio future of the running loop of the calling
/// thread (Python's RuntimeError where none runs; the task is then not started). A task that
/// stops delivers the bridge's TaskStopped exception carrying the stop's message. With the lock held.
py::object spawn_future(base::async::Task<Delivery> task);

/// What the caller of a native task's future did with its answer, by asyncio's own rule, told at
/// most once, on the loop's thread with the lock held. `told(true)` once the answer was handed over:
/// the await on it returned it, or its result() was read (or exception() gave its failure) by
/// whoever reads it: gather, shield, wait_for, the program. `told(false)` once the await on it was
/// cancelled before that: the future cancelled while pending; or the answer in and unread when the
/// task awaiting it was cancelled before it resumed (or a gather holding it was cancelled), and
/// then dropped unread or still unread as the program exits. Neither when the program keeps the
/// future or drops it unread. `keeps_going`: the task runs on once its future is cancelled (what it
/// delivers is dropped), else it is stopped there.
struct CallerWatch {
    std::function<void(bool had)> told;
    bool keeps_going = false;
};

/// spawn_future(), its future telling `watch` what became of its answer.
py::object spawn_future(base::async::Task<Delivery> task, CallerWatch watch);

/// spawn_future() for a call to an exchange: the task runs on the calling loop's own thread, as
/// the loop's own I/O does (its request written, its answer read and handed over there, with no
/// wake-up of another thread), and on a scheduler worker where the loop cannot watch a descriptor.
/// If the loop ends first, the task goes on on a worker.
py::object spawn_call_future(base::async::Task<Delivery> task);
py::object spawn_call_future(base::async::Task<Delivery> task, CallerWatch watch);

/// As the program exits, with the lock held: the calls still running on the loops' own threads
/// (a loop stopped and never closed runs them no more) go on on workers, to their end.
void hand_loops_calls_to_workers();

/// A future of the calling thread's running loop, already done with what `delivery` gives
/// (Python's RuntimeError where no loop runs): awaiting it never suspends. With the lock held.
py::object ready_future(const Delivery& delivery);

py::handle task_stopped_type();

/// The calling thread's running loop; Python's RuntimeError "no running event loop" where none
/// runs. Taken before an answer given in place changes anything, so that a call made where no
/// loop runs fails with nothing done. With the lock held.
py::object running_loop();

/// The same for a result (`ok`) or an exception instance already at hand, on the calling
/// thread's running loop, or on `loop` (what running_loop() gave). With the lock held.
py::object ready_future(bool ok, py::handle value);
py::object ready_future(py::handle loop, bool ok, py::handle value);

/// A ready future on `loop` (what running_loop() gave) of what `give` returns or raises, as
/// ready_future(Delivery) would hold it, with no Delivery built. With the lock held.
template <class Give>
py::object ready_future_of(py::handle loop, Give&& give) {
    py::object value;
    bool ok = true;
    try {
        value = give();
    } catch (py::error_already_set& error) {
        ok = false;
        value = error.value();
    } catch (const Raise& raise) {
        ok = false;
        value = py::reinterpret_borrow<py::object>(raise.type)(raise.text);
    } catch (...) {
        ok = false;
        value = task_stopped_type()();
    }
    return ready_future(loop, ok, value);
}

/// The exception class of a native task that stopped on a broken invariant.
py::handle task_stopped_type();

// ---- Python to native -------------------------------------------------------------------------

/// The end of an asyncio task: its exception, or else its result.
struct PyOutcome {
    PyRef exception;
    PyRef result;
};

/// A done callback for asyncio tasks and the receiver of what it reports first; the receiver
/// sees "closed" when the callback is dropped without being called. With the lock held.
std::pair<py::object, base::async::oneshot::Receiver<PyOutcome>> task_reporter();

/// With the lock held, on the loop's thread: `loop` gets its door (see call_soon_threadsafe), if
/// it takes one and has none yet.
void open_door(py::handle loop);

/// With the lock held, on any thread: asyncio's `loop.call_soon_threadsafe(callback, *arguments,
/// context=context)` (none: a copy of this thread's context), raising RuntimeError as it does once
/// the loop is closed; but where that is asyncio's own and the loop has a door of korvane's (see
/// open_door), the loop is woken through that door, not through asyncio's self-pipe: a child forked
/// from this process shares the pipe, and one that closes its copy of the loop takes it out of the
/// epoll both watch. The call is an asyncio Handle there too, run as the loop runs its own: what it
/// raises goes to the loop's exception handler, or, SystemExit and KeyboardInterrupt, out of its run.
void call_soon_threadsafe(py::handle loop, py::handle callback, py::tuple arguments,
                          py::handle context = py::handle());

/// Asks `locals.loop`, thread-safely and within `locals.context`, to wrap `awaitable` into a task;
/// the receiver yields its outcome, or "closed" when the loop dropped the request without a result
/// (loop closed before it ran, object not awaitable). Raises the loop's refusal. With the lock held.
base::async::oneshot::Receiver<PyOutcome> schedule(const TaskLocals& locals, py::handle awaitable);

/// The same with `report`, a callable of one argument, as the task's done callback: called on the
/// loop with the task once it has ended, or with None where the loop could not make it. A
/// `report` dropped uncalled means the loop dropped the request. With the lock held. `ended`,
/// where given, a callable of no argument telling whether the run the awaitable serves has
/// ended: a coroutine is then cancelled before its first step (see the helpers' cancel_unstepped).
void schedule_reporting(const TaskLocals& locals, py::handle awaitable, py::handle report,
                        py::handle ended = py::handle());

/// A future of the running loop, done once the log records queued so far (by any thread) have
/// reached Python's logging: what a run wrote before its end is in the caller's records when the
/// run's task is done. It does not wait behind a log handler that has run long, nor once the
/// interpreter is closing. With the lock held, on the loop's thread.
py::object records_written();

/// "<qualified type name>: <str(exception)>", or "<type name>: <exception str() failed>". With the
/// lock held.
std::string exception_text(py::handle exception);

/// The helpers written in Python (korvane's private module of bridge functions). With the lock held.
py::object helpers();

}  // namespace korvane::bindings::python::bridge
