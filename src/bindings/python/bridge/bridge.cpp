#include "bindings/python/bridge/bridge.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/version.hpp>
#include <pybind11/eval.h>

#include "base/async/driven_context.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/private_member.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/defect.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "bindings/python/direct_call.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::bindings::python::bridge {

namespace oneshot = base::async::oneshot;
using base::async::Task;
using namespace boost::asio::experimental::awaitable_operators;

// ---- entering Python ----------------------------------------------------------------------------

namespace {

std::atomic<bool> python_closed{false};
std::atomic<int> python_users{0};
// Of these, the calling thread's entries not yet left.
thread_local int python_entries_here = 0;

// Runs from atexit, before the interpreter finalises: no native thread enters Python after it,
// and those inside are let finish (the lock is given up while they do). What workers handed
// over before the exit still reaches Python; the delivery thread is then stopped, so nothing is
// delivered after the interpreter is gone. All of it within 5 s: a thread still inside Python by
// then (a log handler that blocks) is left to the interpreter.
void close_python() {
    const auto deadline = detail::exit_deadline();
    bool ended = true;
    Py_BEGIN_ALLOW_THREADS;
    detail::flush_python_thread();
    python_closed.store(true);
    while (python_users.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ended = detail::stop_python_thread();
    Py_END_ALLOW_THREADS;
    if (!ended) {
        // logging's own exit would wait for the blocked handler's lock for ever. A Ctrl-C that came
        // while the exit waited is raised as soon as the helper runs Python, before it has done
        // anything: it is told, as one raised in an exit hook is, and the helper runs again.
        for (;;) {
            try {
                helpers().attr("leave_out_blocked_handlers")();
                break;
            } catch (py::error_already_set& error) {
                const bool interrupted = error.matches(PyExc_KeyboardInterrupt);
                error.discard_as_unraisable("korvane exit");
                if (!interrupted) break;
            }
        }
    }
}

// Runs once the interpreter is finalised, before the process destroys its static objects. The
// records the exit left are written to standard error: no handler can take them now, nor return
// from one it was inside. The workers are stopped where they stand (nothing more runs, nothing is
// destroyed), so an answer that lands in those last moments is never read against tables already
// freed. Quick, so that the process ends at once after the interpreter, as before (a daemon thread
// that wakes in between would find its interpreter gone); bounded: a worker held in a handler for
// longer is left to it.
void stop_workers_once_python_is_gone() {
    detail::write_records_left();
    if (auto* scheduler = base::async::Scheduler::global_if_started())
        (void)scheduler->stop_where_they_stand(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
}

}  // namespace

WithoutTheLock::WithoutTheLock() : state_(PyEval_SaveThread()) {}

void wait_for_the_process_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

WithoutTheLock::~WithoutTheLock() {
    // Only the interpreter's ending of the thread as it finalises (pthread_exit's unwind; the call
    // raises nothing else) leaves it so: an unwind these native frames cannot finish.
    running_python([this] { PyEval_RestoreThread(state_); });
}

namespace detail {

bool enter_python() {
    python_users.fetch_add(1);
    if (python_closed.load() || Py_IsInitialized() == 0) {
        python_users.fetch_sub(1);
        return false;
    }
    ++python_entries_here;
    return true;
}

void leave_python() {
    --python_entries_here;
    python_users.fetch_sub(1);
}

}  // namespace detail

// A forked child has none of the native threads that were inside Python in its parent at the fork:
// its exit waits for none of them. The thread that forked may have been inside (a log handler that
// forks): it leaves in the child what it entered there.
namespace {
void no_python_users_in_child() { python_users.store(python_entries_here); }
}  // namespace

void install_exit_hook() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_python));
    (void)Py_AtExit(&stop_workers_once_python_is_gone);
    (void)::pthread_atfork(nullptr, nullptr, &no_python_users_in_child);
}

// Dropped on a worker, the count is changed by the Python delivery thread: the worker does not
// wait for the lock.
PyRef::PyRef(py::handle object)
    : object_(object.inc_ref().ptr(), [](PyObject* held) {
          if (!detail::release_in_python([held] { Py_DECREF(held); })) {
              // The interpreter is going away: the reference is left to it.
          }
      }) {}

// ---- Python helpers -----------------------------------------------------------------------------

namespace {

constexpr const char* kHelpersSource = R"PY(
import asyncio
import inspect
import os
import sys
import types
import weakref

_CancelledError = asyncio.CancelledError
_Coroutine = types.CoroutineType


def exception_text(exc):
    try:
        text = str(exc)
    except BaseException:
        return type(exc).__name__ + ": <exception str() failed>"
    return type(exc).__qualname__ + ": " + text


def leave_out_blocked_handlers():
    """At exit, once korvane's delivery thread was left inside a log handler that blocks: the
    handlers whose lock another thread holds are left out of logging's own exit, which would
    wait for that lock for ever."""
    import logging
    for ref in list(logging._handlerList):
        handler = ref()
        lock = getattr(handler, "lock", None)
        if lock is None:
            continue
        if lock.acquire(blocking=False):
            lock.release()
        else:
            logging._handlerList.remove(ref)


def not_awaitable(hook, value):
    """The text that ends a run whose hook gave something that cannot be awaited."""
    return (f"Strategy hook `{hook}` returned {type(value).__qualname__}, which cannot be awaited: "
            f"write it as `async def {hook}(...)`, or have it return an awaitable")


def hook_of(prefix):
    """The hook a failure prefix names: "... Python's `on_trade` handler: "."""
    return prefix.split("`")[1]


def is_awaitable(value):
    return isinstance(value, types.CoroutineType) or asyncio.isfuture(value) or inspect.isawaitable(value)


class Handover:
    """An awaitable on its way to the loop. One the loop never takes (it was closed before the
    call came round, or refused the call) is closed when this is dropped: a hook's coroutine
    made as a run ended is then not reported as "never awaited"."""
    __slots__ = ("awaitable",)

    def __init__(self, awaitable):
        self.awaitable = awaitable

    def take(self):
        awaitable, self.awaitable = self.awaitable, None
        return awaitable

    def __del__(self):
        if isinstance(self.awaitable, _Coroutine):
            self.awaitable.close()


class _Held(dict):
    """The tasks korvane started on one loop (hooks, a replay's drive), each until it is done: a
    loop holds its tasks only weakly, and one waiting on what only it holds would be collected
    mid-wait. A hook's task that may not have stepped yet maps to what tells whether its run has
    ended (else None): the run's end, given from the loop (its task cancelled), cancels there
    those whose coroutine has not begun, so that their bodies never run."""
    __slots__ = ("__weakref__",)

    def discard(self, task):
        self.pop(task, None)


# The tables of loops that take no attributes, by the loop's id, each entry weak on both sides.
_tables_elsewhere = {}

# How far off the timer that holds a loop's table is set, again each time it comes round: it only
# needs to outlast the loop.
_HOLDING_TIMER = 365.0 * 24 * 3600


def _keep_until_closed(loop, held):
    loop.call_later(_HOLDING_TIMER, _keep_until_closed, loop, held)


def _held_on(loop, make=True):
    """The table of `loop`'s tasks, which ends with the loop: it is held by the reader of the
    loop's door (see LoopDoor), or else by a timer of the loop's, both of which the loop drops as
    it closes. None when it has none yet (and `make` is false)."""
    held = _door_table(loop, make)
    if held is not None:
        return held
    known = getattr(loop, "_korvane_tasks", None)
    if known is None:
        loop_ref, known = _tables_elsewhere.get(id(loop), (None, None))
        if loop_ref is not None and loop_ref() is not loop:
            known = None
    held = known() if known is not None else None
    if held is not None or not make:
        return held
    held = _Held()
    _keep_until_closed(loop, held)
    try:
        loop._korvane_tasks = weakref.ref(held)
    except (AttributeError, TypeError):
        for key, (loop_ref, _) in list(_tables_elsewhere.items()):
            if loop_ref() is None or loop_ref().is_closed():
                del _tables_elsewhere[key]
        try:
            _tables_elsewhere[id(loop)] = (weakref.ref(loop), weakref.ref(held))
        except TypeError:
            pass  # a loop without weak references: each hold makes a table of its own
    return held


def cancel_unstepped(loop):
    """Cancels the hooks' tasks on `loop` not yet stepped whose runs have ended."""
    held = _held_on(loop, False)
    if not held:
        return
    for task, ended in list(held.items()):
        if ended is not None and inspect.getcoroutinestate(task.get_coro()) == inspect.CORO_CREATED and ended():
            held[task] = None
            task.cancel()


def _hold(task, ended=None):
    held = _held_on(task.get_loop())
    held[task] = ended
    task.add_done_callback(held.discard)
    return held


def spawn_reporting(handover, report, ended=None):
    # Runs on the loop, within the caller's context. A refusal of ensure_future goes to the
    # loop's exception handler; the waiting side learns of it as a lost report. A coroutine
    # whose run has ended (`ended`, read here and again up to its first step) is cancelled
    # before its body runs: a hook waiting when its run stops is never made.
    awaitable = handover.take()
    guarded = ended is not None and isinstance(awaitable, _Coroutine)
    if guarded and ended():
        # Not made into a task at all: an eager task factory would take its first step at once.
        awaitable.close()
        never = asyncio.get_running_loop().create_future()
        never.cancel()
        report(never)
        return
    try:
        task = asyncio.ensure_future(awaitable)
        held = _hold(task, ended if guarded else None)
    except BaseException:
        if isinstance(awaitable, _Coroutine):
            awaitable.close()  # it will never run; no "never awaited" for it
        report(None)
        raise
    # It leaves the table before it is reported: no later end of its run cancels it.
    task.add_done_callback(report)
    if guarded and ended():
        held[task] = None
        task.cancel()


def door_handle(callback, args, loop, context):
    # The handle of a call korvane hands to `loop` through its door, made as asyncio's own
    # call_soon_threadsafe makes one: in debug mode it reads the frame of its maker, which a
    # native thread calling in has none of; where it was made is where it was handed over, not here.
    handle = asyncio.Handle(callback, args, loop, context)
    if handle._source_traceback:
        del handle._source_traceback[-1]
    return handle


def door_run_in_debug_mode(handle):
    # A call at `handle._loop`'s door, run as asyncio's own loop runs a ready handle in debug mode:
    # the handle it is running is this one (its exception told with where it was made), and one
    # that runs long is named in the warning, not the door's reader that ran it.
    from asyncio.base_events import _format_handle, logger
    loop = handle._loop
    running = loop._current_handle
    try:
        loop._current_handle = handle
        began = loop.time()
        handle._run()
        took = loop.time() - began
        if took >= loop.slow_callback_duration:
            logger.warning("Executing %s took %.3f seconds", _format_handle(handle), took)
    finally:
        loop._current_handle = running


def complete(future, ok, value):
    if future.done():
        return
    if ok:
        future.set_result(value)
    else:
        future.set_exception(value)


_done = asyncio.Future.done
_cancelled = asyncio.Future.cancelled
_result = asyncio.Future.result
_exception = asyncio.Future.exception
_cancel = asyncio.Future.cancel
_add_done_callback = asyncio.Future.add_done_callback
_TASKS = tuple({asyncio.Task, getattr(asyncio.tasks, "_PyTask", asyncio.Task)})
_remove_done_callback = asyncio.Future.remove_done_callback


class _Wakeup:
    """A task's wake-up on a call's future, marked while it runs: it reads the future for the
    await suspended on it before the task resumes (or is thrown CancelledError instead), and
    that read hands nothing over. Told apart by the wake-up itself, not by what runs it: a loop
    may run its callbacks through functions of its own, or through no Python frame at all."""

    __slots__ = ("wakeup",)

    def __init__(self, wakeup):
        self.wakeup = wakeup

    def __call__(self, future):
        future._korvane_waking = True
        try:
            return self.wakeup(future)
        finally:
            future._korvane_waking = False


class CallFuture(asyncio.Future):
    """The future of a call that may change an exchange's orders: it tells the call, once, whether
    its caller had the answer or gave it up, by asyncio's own rule.

    Had once the answer is handed over: the await on it returns it (or raises its failure), or its
    result() is read, or exception() giving its failure, by whoever reads it (gather, shield,
    wait_for, as_completed, the program). Given up when the await on
    it is cancelled before the answer is handed over: the future cancelled while pending
    (wait_for, asyncio.timeout, a cancelled task, gather and TaskGroup cancel what they wait on), or
    the answer in and unread when the task awaiting it is cancelled before it resumes, or a gather
    holding it unread is cancelled: such a call is given up once it goes unread (its future
    dropped, or the program exiting), so that code that reads it later after all has it. Neither
    (kept, dropped unread), it is the program's, and nothing is told."""

    __slots__ = ("_korvane_tell", "_korvane_awaited", "_korvane_left", "_korvane_waking")

    def __await__(self):
        if not _done(self):
            self._asyncio_future_blocking = True
            self._korvane_awaited += 1
            try:
                yield self
            except BaseException as thrown:
                self._korvane_waking = False  # resumed: the wake-up's read is over
                if _done(self) and not _cancelled(self):
                    if thrown is _exception(self):
                        self._had()  # its failure, raised where the await was
                    elif isinstance(thrown, _CancelledError):
                        self._left_unread()  # its task cancelled as the answer came in
                raise
            finally:
                self._korvane_awaited -= 1
        self._korvane_waking = False  # resumed: the wake-up's read is over
        if not _done(self):
            raise RuntimeError("await wasn't used with future")
        return self.result()

    __iter__ = __await__

    def result(self):
        # A task's wake-up reads it for the await suspended on it, which tells.
        if (self._korvane_tell is not None and _done(self) and not _cancelled(self)
                and not self._korvane_waking):
            self._had()
        return _result(self)

    def add_done_callback(self, fn, *, context=None):
        # A task awaiting it adds its own wake-up, a method of the task (asyncio's C Task and
        # the Python Task alike).
        if isinstance(getattr(fn, "__self__", None), _TASKS):
            fn = _Wakeup(fn)
        _add_done_callback(self, fn, context=context)

    def remove_done_callback(self, fn):
        removed = _remove_done_callback(self, fn)
        for callback, _ in list(self._callbacks or ()):
            if type(callback) is _Wakeup and callback.wakeup == fn:
                removed += _remove_done_callback(self, callback)
        return removed

    def exception(self):
        error = _exception(self)
        if error is not None:
            self._had()  # its failure handed over (gather and shield hand on what they find)
        return error

    def cancel(self, msg=None):
        if _cancel(self, msg):
            tell = self._korvane_tell
            if tell is not None:
                self._korvane_tell = None
                tell(False)
            return True
        if not self._korvane_awaited:
            self._left_unread()  # a gather holding it unread, cancelled
        return False

    def _had(self):
        tell, self._korvane_tell = self._korvane_tell, None
        if tell is None:
            return
        left, self._korvane_left = self._korvane_left, None
        if left is not None:
            left.detach()
        tell(True)

    def _left_unread(self):
        if self._korvane_tell is not None and self._korvane_left is None:
            if _done(self) and not _cancelled(self) and _exception(self) is not None:
                # Raised at a task's wake-up through result(), its failure holds that frame, and
                # through it this future: kept with the failure, the call would never go unread. A
                # read raises it afresh.
                _exception(self).__traceback__ = None
            self._korvane_left = weakref.finalize(self, self._korvane_tell, False)
            self._korvane_left.atexit = False  # the exit tells it (_given_up_at_exit)


# The call futures, for the program's exit: one still waiting for its answer then, or one left
# unread by a caller that gave it up, is given up (see _given_up_at_exit).
_calls = weakref.WeakSet()


def call_future(loop, tell):
    """A CallFuture of `loop` telling `tell` (called with True once had, False once given up)."""
    future = CallFuture(loop=loop)
    future._korvane_tell = tell
    future._korvane_awaited = 0
    future._korvane_left = None
    future._korvane_waking = False
    _calls.add(future)
    return future


def _given_up_at_exit():
    """As the program exits: the calls whose answer has not come, and those given up and left
    unread, are given up, each named with what it sent (the exit awaits their ends, bounded). An
    answer in that nobody gave up is the program's."""
    for future in list(_calls):
        tell = future._korvane_tell
        if tell is None or (_done(future) and future._korvane_left is None):
            continue
        future._korvane_tell = None
        if future._korvane_left is not None:
            future._korvane_left.detach()
        tell(False)
    _calls.clear()  # run by korvane's exit, which hands their records to the records' thread


# The futures korvane's native tasks are to settle (a call's answer, a run's end), while they wait.
# A child forked inside a job run in place on a loop's thread (a hook that forks, called as the loop
# hands work over) goes back into that loop, where nothing is left to settle them: the native tasks
# are its parent's. They fail there at once, saying so, rather than leave the child waiting for
# good. Those of other threads' loops are left alone: the child has none of those threads.
_settled_natively = weakref.WeakSet()
_forking_loop = None
_FORKED_AWAY = ("korvane's work this waited for is under way in the process this one was forked from, which "
                "a forked child does not have: a child starts runs and calls of its own")


def settled_natively(future):
    try:
        _settled_natively.add(future)
    except TypeError:
        pass  # a loop's own future without weak references: a child forked beside it is not told


def _note_the_forking_loop():
    global _forking_loop
    _forking_loop = asyncio._get_running_loop()


def _forgotten_in_parent():
    global _forking_loop
    _forking_loop = None


def _parents_waits_fail_in_child():
    global _forking_loop
    loop, _forking_loop = _forking_loop, None
    waiting = [future for future in _settled_natively if not _done(future)]
    _settled_natively.clear()
    if loop is None or loop.is_closed():
        return
    for future in waiting:
        if future.get_loop() is loop:
            loop.call_soon(complete, future, False, RuntimeError(_FORKED_AWAY))


os.register_at_fork(before=_note_the_forking_loop, after_in_parent=_forgotten_in_parent,
                    after_in_child=_parents_waits_fail_in_child)


_OK = object()
_LATE = object()


@types.coroutine
def _pass_turn():
    """Lets the loop run, once, what is scheduled already."""
    yield


class _Wait:
    """A handler's task as the replay awaits it. It ends with the task, when the waiting task is
    cancelled, or when the handler's time is up (then it gives _LATE), and never cancels the
    handler. It is awaited as a future is: the handler's end wakes the waiting task directly,
    with no loop iteration in between."""

    __slots__ = ("task", "loop", "wakeup", "context", "gone", "late", "_asyncio_future_blocking")

    def __init__(self, task, loop):
        self.task = task
        self.loop = loop
        self.wakeup = None
        self.context = None
        self.gone = False
        self.late = False
        self._asyncio_future_blocking = False

    def get_loop(self):
        return self.loop

    def add_done_callback(self, fn, *, context=None):
        self.wakeup = fn
        self.context = context
        self.task.add_done_callback(fn, context=context)

    def cancel(self, msg=None):
        self.gone = True
        self._leave()
        return True

    def expire(self):
        if self._leave():
            self.late = True

    def _leave(self):
        # Once the handler is done its end has already woken the waiting task.
        if self.wakeup is None or self.task.done():
            return False
        self.task.remove_done_callback(self.wakeup)
        self.loop.call_soon(self.wakeup, self, context=self.context)
        self.wakeup = None
        return True

    def result(self):  # read by the waiting task when _leave woke it
        if self.gone:
            raise _CancelledError()

    def __await__(self):
        if not self.task.done():
            self._asyncio_future_blocking = True
            try:
                yield self
            except BaseException:
                if self.gone:
                    raise
        if self.gone:
            raise _CancelledError()
        return _LATE if self.late else _OK


class _Watch:
    """Waits for a replay's handler tasks without ever cancelling them. One timer, re-armed at
    most once per limit, stands for the deadlines of every handler waited for: a timer per
    handler would cost more than most handlers do."""

    __slots__ = ("loop", "current", "deadline", "timer")

    def __init__(self, loop):
        self.loop = loop
        self.current = None
        self.deadline = 0.0
        self.timer = None

    def start(self, awaitable):
        """The awaitable as a task; None (reported to the loop) when it cannot be one."""
        try:
            if type(awaitable) is _Coroutine:  # what ensure_future does with one, without its checks
                return self.loop.create_task(awaitable)
            return asyncio.ensure_future(awaitable, loop=self.loop)
        except BaseException as exc:
            self.loop.call_exception_handler({"message": "Exception in callback", "exception": exc})
            return None

    async def settle(self, task, limit, fresh=False):
        """_OK, the task's exception, or _LATE once `limit` seconds (None: no limit) passed.
        `fresh`: the task was just made and takes its first step on the loop."""
        if task is None:
            return _CancelledError()
        if fresh and not task.done():
            # Its first step is scheduled already: one turn behind it finds most handlers done,
            # with no wake-up of their own to wait for.
            await _pass_turn()
        if not task.done():
            wait = _Wait(task, self.loop)
            if limit is not None:
                self.current = wait
                self.deadline = self.loop.time() + limit
                if self.timer is not None and self.timer.when() > self.deadline:
                    self.timer.cancel()
                    self.timer = None
                if self.timer is None:
                    self.timer = self.loop.call_at(self.deadline, self._check)
            try:
                if await wait is _LATE:
                    return _LATE
            finally:
                self.current = None
        if task.cancelled():
            return _CancelledError()
        exc = task.exception()
        return _OK if exc is None else exc

    def _check(self):
        self.timer = None
        wait = self.current
        if wait is None:
            return
        if self.loop.time() >= self.deadline:
            wait.expire()
        else:
            self.timer = self.loop.call_at(self.deadline, self._check)

    def close(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None


_EAGER = sys.version_info >= (3, 12)


def _plain_create_task(loop):
    """Whether ensure_future would make a coroutine's task as asyncio.Task itself: no task
    factory, and create_task as asyncio's own loops have it."""
    return (getattr(loop, "_task_factory", None) is None
            and type(loop).create_task is asyncio.BaseEventLoop.create_task)


_DRAIN_FAILED, _DRAIN_PENDING, _DRAIN_OTHER, _DRAIN_RAISED = range(4)


class _Events:
    """The trader's order updates and trades during a replay, handed to on_order_update and
    on_trade on the loop. Per channel the values are taken in order and each hook runs as a task
    of its own, finished before the next value, as the trader event loops do in a live run. A
    channel's drain() (native) runs its hooks while each finishes at once; where one does not, a
    pump task takes over from there. The next row waits for the pumps, at most the hook time
    limit: then a warning, and the replay goes on while they finish (each row waits for them
    again)."""

    __slots__ = ("sources", "pumps", "hooks", "late", "watch", "limit", "log_error", "warn_late")

    def __init__(self, sources, watch, limit, log_error, warn_late):
        self.sources = sources  # (drain, failure prefix) per channel
        self.pumps = [None] * len(sources)  # per channel: None, its pump task, or the text that ends the run
        # Per channel: the task of the hook its pump waits for last, or None. Its failure ends the
        # run at once, before its pump has woken to tell it.
        self.hooks = [None] * len(sources)
        self.late = False
        self.watch = watch
        self.limit = limit
        self.log_error = log_error
        self.warn_late = warn_late

    async def _pump(self, channel, drain, prefix, left):
        """None once the channel is empty, or the text that ends the run. `left` is where the
        channel's drain stopped: (kind, value)."""
        loop = self.watch.loop
        while left is not None:
            kind, value = left
            if kind == _DRAIN_FAILED:
                return value
            if kind == _DRAIN_RAISED:
                raise value
            if kind == _DRAIN_PENDING:
                self.hooks[channel] = value
                end = await self.watch.settle(value, None)
            else:  # an awaitable drain does not start itself
                try:
                    if _EAGER and asyncio.iscoroutine(value) and _plain_create_task(loop):
                        task = asyncio.Task(value, loop=loop, eager_start=True)
                    else:
                        task = asyncio.ensure_future(value, loop=loop)
                except BaseException as exc:
                    if not is_awaitable(value):
                        return not_awaitable(hook_of(prefix), value)
                    end = exc
                else:
                    self.hooks[channel] = task
                    end = await self.watch.settle(task, None)
            if end is not _OK:
                text = prefix + exception_text(end)
                self.log_error(text, end)
                return text
            if self._ended():
                return None  # another channel's hook failed: the run ends, nothing more is handed on
            try:
                left = drain()
            except Exception as exc:
                return str(exc)
        return None

    def _ended(self):
        """Whether a channel's hook failed (its pump may not have woken to tell it yet), or
        reading a channel raised: the run ends."""
        for pump in self.pumps:
            if pump is None:
                continue
            if pump.__class__ is str:
                return True
            if pump.done() and (pump.cancelled() or pump.exception() is not None or pump.result() is not None):
                return True
        for hook in self.hooks:
            if hook is not None and hook.done() and (hook.cancelled() or hook.exception() is not None):
                return True
        return False

    def _failure(self):
        for pump in self.pumps:
            if pump is None:
                continue
            if pump.__class__ is str:
                return pump
            if pump.done():
                failure = pump.result()
                if failure is not None:
                    return failure
        return None

    async def deliver(self, drained=None):
        """None once every hook of the events so far has run (or its time is up); else the
        text that ends the run. `drained`: what each channel's drain stopped at, where the
        replay drained them already."""
        failure = self._failure()
        if failure is not None:
            return failure
        for i, (drain, prefix) in enumerate(self.sources):
            if drained is None and self._ended():
                break  # a hook failed: its pump tells it, and nothing more is drained
            pump = self.pumps[i]
            if pump is not None and not pump.done():
                continue
            if drained is not None:
                left = drained[i]
            else:
                try:
                    left = drain()
                except Exception as exc:
                    left = (_DRAIN_FAILED, str(exc))
            if left is None:
                self.pumps[i] = None
            elif left[0] == _DRAIN_FAILED:
                self.pumps[i] = left[1]
                break  # the run ends: the other channel's events are handed on no more
            else:
                self.pumps[i] = asyncio.ensure_future(self._pump(i, drain, prefix, left))
        running = [pump for pump in self.pumps if pump is not None and pump.__class__ is not str]
        if running:
            _, running = await asyncio.wait(running, timeout=self.limit)
        elif drained is None:
            # Nothing to wait for here: the loop's other callbacks go first (once the events went
            # back to the trader event loops, theirs deliver them).
            await asyncio.sleep(0)
        self.late = bool(running)
        if running:
            self.warn_late()
        return self._failure()


async def drive(playback, steps, limit, log_error, warn_late, ringbuffer_prefix, closed_prefix, interval_prefix,
                warn_events_late, update_prefix, trade_prefix, complete_prefix):
    """A backtest's replay on the loop: per row, update_ringbuffer, then the market update and
    on_candle_closed (candles) or on_datasource_interval (other data); before the next row, the
    hooks of the trades and order updates the row made have run. None, or the error text
    that ends the run. Handlers run as tasks, eagerly where the loop allows it: the native steps
    take rows as far as they go at once and say what to wait for when one does not finish.
    After the last row, on_backtest_complete, and then the hooks of the events it caused: so
    every event reaches its hook in the same order in every run."""
    run_rows, after_ringbuffer, handler_part, row_done, drain_updates, drain_trades, backtest_complete = steps
    completed = False
    watch = _Watch(asyncio.get_running_loop())
    events = None
    if playback.has_events():
        events = _Events(((drain_updates, update_prefix), (drain_trades, trade_prefix)),
                         watch, limit, log_error, warn_events_late)
    finished = playback.finished
    pause = playback.pause
    try:
        while True:
            late = events is not None and events.late
            if late:  # hooks past their time: each row waits again
                failure = await events.deliver()
                if failure is not None:
                    return failure
            try:
                step = run_rows(late)
            except Exception as exc:
                return str(exc)
            while step is not None:
                if step is finished:
                    if completed:
                        return None
                    completed = True
                    try:
                        value = backtest_complete()
                    except Exception as exc:
                        return str(exc)
                    task = watch.start(value)
                    if task is None and not is_awaitable(value):
                        return not_awaitable(hook_of(complete_prefix), value)
                    end = await watch.settle(task, None, True)
                    if end is not _OK:
                        text = complete_prefix + exception_text(end)
                        log_error(text, end)
                        return text
                    try:  # past the last row: it hands on the events left, then ends again
                        step = run_rows(events is not None and events.late)
                    except Exception as exc:
                        return str(exc)
                    continue
                if step is pause:
                    await asyncio.sleep(0)  # lets the run's other callbacks in
                    break
                stage, value = step
                if stage <= 2:  # update_ringbuffer: still running, an awaitable of another kind, failed
                    if stage == 0:
                        end = await watch.settle(value, None)
                    elif stage == 1:
                        task = watch.start(value)
                        if task is None and not is_awaitable(value):
                            return not_awaitable(hook_of(ringbuffer_prefix), value)
                        end = await watch.settle(task, None, True)
                    else:
                        end = value
                    if end is not _OK:
                        text = ringbuffer_prefix + exception_text(end)
                        log_error(text, end)
                        return text
                    step = after_ringbuffer()
                elif stage == 3:  # the market update has to wait for the strategy's requests
                    failure = await playback.update_market()
                    if failure is not None:
                        return failure
                    step = handler_part()
                elif stage == 6:  # the hooks of the trades and order updates so far come first
                    if events is not None:
                        failure = await events.deliver(value)
                        if failure is not None:
                            return failure
                    else:
                        await playback.hooks_delivered()
                    try:
                        step = run_rows(events is not None and events.late)
                    except Exception as exc:
                        return str(exc)
                else:  # on_candle_closed / on_datasource_interval: still running, or another kind
                    if stage == 4:
                        end = await watch.settle(value, limit)
                    else:
                        task = watch.start(value)
                        if task is None and not is_awaitable(value):
                            return not_awaitable(hook_of(closed_prefix if playback.is_candle_row() else interval_prefix),
                                                 value)
                        end = await watch.settle(task, limit, True)
                    if end is not _OK:
                        if end is _LATE:
                            warn_late()
                        else:
                            log_error((closed_prefix if playback.is_candle_row() else interval_prefix)
                                      + exception_text(end), end)
                    step = row_done()
    finally:
        watch.close()


def start_drive(playback, steps, report, *args):
    task = asyncio.ensure_future(drive(playback, steps, *args))
    _hold(task)
    task.add_done_callback(report)
    return None
)PY";

// The table of held tasks the door of `loop` keeps (see LoopDoor::table_of).
py::object door_table(py::handle loop, bool make);

}  // namespace

py::object helpers() {
    static PyObject* module = nullptr;
    if (module == nullptr) {
        py::module_ created = py::module_::import("types").attr("ModuleType")("korvane._bridge");
        created.attr("_door_table") = py::cpp_function(&door_table);
        created.attr("_call_soon_threadsafe") = py::cpp_function(
            [](py::handle loop, py::handle callback) { call_soon_threadsafe(loop, callback, py::tuple()); });
        py::exec(kHelpersSource, created.attr("__dict__"));
        module = created.release().ptr();  // kept for the process
    }
    return py::reinterpret_borrow<py::object>(module);
}

std::string exception_text(py::handle exception) {
    try {
        return helpers().attr("exception_text")(exception).cast<std::string>();
    } catch (py::error_already_set&) {
        return "BaseException: <exception str() failed>";
    }
}

py::handle task_stopped_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "korvane.TaskStopped", "A native task of korvane stopped on a condition a sound run never reaches.",
        PyExc_Exception, nullptr);
    return type;
}

TaskLocals current_locals() {
    // Kept for the process's life: asyncio and contextvars outlive every caller.
    static PyObject* const copy_context =
        py::object(py::module_::import("contextvars").attr("copy_context")).release().ptr();
    py::object loop = running_loop();
    auto context = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(copy_context));
    if (!context) throw py::error_already_set();
    open_door(loop);  // what is handed to the loop later wakes it through the door
    return TaskLocals{PyRef(loop), PyRef(context)};
}

// ---- native to Python ---------------------------------------------------------------------------

namespace {

// The cancel switch of one future, fired from its done callback on the loop's thread. The
// signal the task listens on is emitted on the task's own worker only, and is owned here, so a
// cancel that comes as the task ends finds it alive with nothing left to cancel.
struct CancelSwitch {
    std::mutex mutex;
    std::shared_ptr<boost::asio::cancellation_signal> signal = std::make_shared<boost::asio::cancellation_signal>();
    std::optional<boost::asio::any_io_executor> running_on;  // while the task runs
    bool fired = false;

    void fire() {
        std::lock_guard lock(mutex);
        if (fired) return;
        fired = true;
        if (running_on)
            boost::asio::post(*running_on, [signal = signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    }

    /// On the task's worker, as it starts: false when the cancel came first.
    bool start_on(const boost::asio::any_io_executor& executor) {
        std::lock_guard lock(mutex);
        if (fired) return false;
        running_on = executor;
        return true;
    }

    /// On the task's worker, once it has ended: later cancels have nothing to reach. Whether
    /// Python cancelled it meanwhile (nobody waits for what it gives).
    bool end() {
        std::lock_guard lock(mutex);
        running_on.reset();
        return std::exchange(fired, true);
    }
};

// What `delivery` gives: (true, result) or (false, exception). With the lock held.
std::pair<bool, py::object> settle(const Delivery& delivery) {
    try {
        return {true, delivery()};
    } catch (py::error_already_set& error) {
        return {false, error.value()};
    } catch (const Raise& raise) {
        return {false, py::reinterpret_borrow<py::object>(raise.type)(raise.text)};
    } catch (...) {
        return {false, task_stopped_type()()};
    }
}

// Has `loop` set `future` to what `delivery` gives, at its next turn, within `context`, as a
// callback queued from any thread; nothing when the loop is closed (nobody is left to await the
// future). With the lock held.
void complete_soon(const py::object& loop, py::handle future, py::handle context, const Delivery& delivery) {
    auto [ok, value] = settle(delivery);
    try {
        py::dict options;
        options["context"] = context;
        call_method_with(loop, "call_soon_threadsafe", options, helpers().attr("complete"), future, ok, value);
    } catch (py::error_already_set&) {
        // Closed: nobody awaits the future.
    }
}

// A loop's door: the results of native tasks, handed straight to the loop's own thread, which
// an eventfd it watches (add_reader) wakes. A worker hands a result over without the lock, with
// one write at most, and the loop settles every result waiting at each wake-up: one thread
// wake-up per answer, where a hop through the delivery thread costs two and a lock hand-over.
class LoopDoor {
public:
    // What it holds of Python is dropped on the loop's thread too, with the lock it holds there.
    // Nothing of it holds the loop itself but what the loop's callbacks would (an answer's future,
    // until it is settled or dropped; a call's handle).
    // Either an answer (`future` set to what `delivery` gives) or a call (`handle`, asyncio's own
    // Handle, as call_soon_threadsafe queues one: run as asyncio runs it, within the context it
    // took as it was made).
    struct Arrival {
        PyRef future;
        PyRef context;
        Delivery delivery;
        PyRef handle;
    };

    /// With the lock held, on the loop's thread: the door of `loop`, made at the first call;
    /// none where the loop takes no reader (or is closed), which is remembered too. A loop that a
    /// forked child runs again (its copy of a loop its parent ran) gets a door of the child's own.
    static std::shared_ptr<LoopDoor> of(py::handle loop) {
        auto& doors = open_doors();
        if (auto found = doors.find(loop.ptr()); found != doors.end()) {
            if (!found->second.door || !found->second.door->forked_from()) return found->second.door;
            let_go(std::move(found->second.door));
            doors.erase(found);
        }
        PyObject* key = loop.ptr();
        // Once the loop object is gone, its door is shut and forgotten.
        py::object forget = py::cpp_function([key](py::handle) {
            auto& doors = open_doors();
            if (auto found = doors.find(key); found != doors.end()) {
                let_go(std::move(found->second.door));
                doors.erase(found);
            }
        });
        auto watch = py::reinterpret_steal<py::object>(PyWeakref_NewRef(loop.ptr(), forget.ptr()));
        if (!watch) {
            PyErr_Clear();  // a loop without weak references: nothing can be remembered of it
            return nullptr;
        }
        std::shared_ptr<LoopDoor> door;
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd >= 0) {
            door = std::shared_ptr<LoopDoor>(new LoopDoor(fd));
            try {
                py::object reader = make_reader(door);
                loop.attr("add_reader")(fd, reader);
                door->reader_ = reader.ptr();  // the loop holds it until it closes
            } catch (py::error_already_set&) {
                // A loop without readers, or a closed one: results take the delivery thread's way.
                door->shut();
                door = nullptr;
            }
        }
        doors.emplace(key, Entry{door, std::move(watch)});
        return door;
    }

    /// With the lock held, on any thread: the door `loop` has, if one was made for it in this
    /// process; none where it has none yet (a door is made on the loop's own thread).
    static std::shared_ptr<LoopDoor> existing(py::handle loop) {
        auto& doors = open_doors();
        auto found = doors.find(loop.ptr());
        if (found == doors.end() || !found->second.door || found->second.door->forked_from()) return nullptr;
        return found->second.door;
    }

    /// On any thread, without the lock: false (`arrival` kept) once the door is shut, or in a
    /// forked child's copy of it.
    bool hand_in(Arrival& arrival) {
        if (forked_from()) return false;
        std::lock_guard lock(mutex_);
        if (shut_) return false;
        waiting_.push_back(std::move(arrival));
        // Handed in by the loop's own drive of its context: the reader settles it right after.
        if (settling_after_drive == this) return true;
        if (!signalled_) {
            signalled_ = true;
            // Under the mutex: the door's fd is never closed while this writes to it.
            const std::uint64_t one = 1;
            (void)!write(fd_, &one, sizeof one);
        }
        return true;
    }

    ~LoopDoor() { shut(); }

    /// Whether this is a forked child's copy of its parent's door. Its eventfd is the parent's
    /// (a read here would take the wake-up of the parent's loop), and its mutex may have been held
    /// as the fork came by a thread of the parent's, which the child lacks (a worker handing an
    /// answer in): the copy is never locked, read, written nor shut here.
    bool forked_from() const { return made_in_ != base::forks_behind(); }

    /// The door's lock, as a worker handing an answer in holds it (for the test seam that forks
    /// as one does).
    std::unique_lock<std::mutex> held_as_by_a_worker() { return std::unique_lock(mutex_); }

    /// With the lock held: the calls still running on loops that will not run again (the program
    /// exits, a loop stopped and never closed) go on on workers.
    static void hand_every_loops_calls_over() {
        for (auto& [loop, entry] : open_doors())
            if (entry.door && !entry.door->forked_from())
                if (auto driven = entry.door->driven()) driven->hand_over();
    }

    /// The context the loop runs its calls on; none where the loop could not watch it, or once
    /// the door is shut. With the lock held.
    std::shared_ptr<base::async::DrivenContext> driven() const {
        std::lock_guard lock(mutex_);
        return driven_;
    }

    /// driven(), made and watched by `loop` (this door's) at the first call, with the lock held
    /// on the loop's thread; none where the loop takes no more readers (it is then never tried
    /// again: its calls run on the workers).
    std::shared_ptr<base::async::DrivenContext> driven_for_calls(py::handle loop) {
        if (!drive_tried_) {
            drive_tried_ = true;
            std::shared_ptr<base::async::DrivenContext> made;
            {
                std::lock_guard lock(mutex_);
                if (shut_ || reader_ == nullptr) return nullptr;
            }
            made = base::async::DrivenContext::make();
            try {
                loop.attr("add_reader")(made->readiness_fd(), py::handle(reader_));
            } catch (py::error_already_set&) {
                return nullptr;  // `made` goes, never driven: it holds nothing yet
            }
            std::lock_guard lock(mutex_);
            driven_ = std::move(made);
        }
        auto driven = this->driven();
        // Handed over (the program exits, its loops run on), or a forked child's copy of its
        // parent's: the call runs on the workers.
        if (driven && (driven->handed_over() || driven->forked_from())) return nullptr;
        return driven;
    }

    /// With the lock held, on the loop's thread: the table of tasks held on `loop`, kept by its
    /// door's reader, made (with the door) when `make`; None where the loop has no door.
    static py::object table_of(py::handle loop, bool make) {
        std::shared_ptr<LoopDoor> door;
        if (make) {
            door = of(loop);
        } else if (auto found = open_doors().find(loop.ptr()); found != open_doors().end()) {
            door = found->second.door;
        }
        if (!door || door->reader_ == nullptr) return py::none();
        auto* reader = reinterpret_cast<Reader*>(door->reader_);
        if (reader->tasks == nullptr) {
            if (!make) return py::none();
            reader->tasks = helpers().attr("_Held")().release().ptr();
        }
        return py::reinterpret_borrow<py::object>(reader->tasks);
    }

private:
    struct Entry {
        std::shared_ptr<LoopDoor> door;
        py::object watch;  // the loop's weak reference, whose end forgets the door
    };

    // Under the interpreter lock, for the process's life: loops outlive every caller.
    static std::unordered_map<PyObject*, Entry>& open_doors() {
        static auto* doors = new std::unordered_map<PyObject*, Entry>;
        return *doors;
    }

    // What the loop calls when the door's eventfd is readable: the only Python object that holds
    // the door, and what Python's collector sees the waiting answers through. So they are
    // reachable from the loop alone, as its own callbacks would be: a loop dropped unclosed is
    // collected with them once its last answer is in (till then the answer's task holds its
    // future). Once the reader goes (the loop closed its selector, or was collected), nothing reads
    // the door any more: it is shut, and what waits there is dropped.
    struct Reader {
        PyObject_HEAD
        std::shared_ptr<LoopDoor>* door;  // null once cleared
        // The tasks korvane holds on the loop until each is done (see _held_on in the helpers):
        // held here, they go as the loop closes, and a loop dropped unclosed takes them along.
        PyObject* tasks;  // null until the first is held

        static PyObject* call(PyObject* self, PyObject*, PyObject*) {
            if (auto* door = reinterpret_cast<Reader*>(self)->door) {
                // Copied: the drive may let another thread in, which may clear this reader.
                std::shared_ptr<LoopDoor> held = *door;
                if (held->forked_from()) Py_RETURN_NONE;  // the parent's wake-ups are the parent's
                // What other threads handed in (a stream's push, say) first: it does not wait behind
                // the drive's own work. A call that raises SystemExit or KeyboardInterrupt ends the
                // loop's run as asyncio's own callbacks do: it goes on through the loop.
                if (!held->settle_arrivals()) return nullptr;
                if (auto driven = held->driven()) {
                    WithoutTheLock unlocked;
                    settling_after_drive = held.get();
                    struct Reset {
                        ~Reset() { settling_after_drive = nullptr; }
                    } reset;
                    driven->drive();
                }
                if (!held->settle_arrivals(/*handed_in_unsignalled=*/true)) return nullptr;
            }
            Py_RETURN_NONE;
        }
        static int traverse(PyObject* self, visitproc visit, void* arg) {
            Py_VISIT(Py_TYPE(self));
            Py_VISIT(reinterpret_cast<Reader*>(self)->tasks);
            auto* door = reinterpret_cast<Reader*>(self)->door;
            // What a forked child's copy holds is never reached: it stays, uncollected.
            return door && !(*door)->forked_from() ? (*door)->visit_waiting(visit, arg) : 0;
        }
        static int clear(PyObject* self) {
            // Moved out first: what the shut drops may run Python, which may come back here.
            std::unique_ptr<std::shared_ptr<LoopDoor>> door(std::exchange(reinterpret_cast<Reader*>(self)->door, nullptr));
            if (door) let_go(std::move(*door));
            Py_CLEAR(reinterpret_cast<Reader*>(self)->tasks);
            return 0;
        }
        static void dealloc(PyObject* self) {
            PyTypeObject* type = Py_TYPE(self);
            PyObject_GC_UnTrack(self);
            (void)clear(self);
            type->tp_free(self);
            Py_DECREF(type);
        }
    };

    // With the lock held: `door` shut and dropped, but for a forked child's copy of its parent's
    // door, which is left as it is, never destroyed (see forked_from()): the answers waiting in it
    // may be a vector a worker of the parent was changing as the fork came.
    static void let_go(std::shared_ptr<LoopDoor> door) {
        if (!door) return;
        if (door->forked_from()) {
            (void)new std::shared_ptr<LoopDoor>(std::move(door));
            return;
        }
        door->shut();
    }

    // With the lock held: a reader of `door`, for the loop's add_reader.
    static py::object make_reader(const std::shared_ptr<LoopDoor>& door) {
        static PyObject* const type = [] {
            static PyType_Slot slots[] = {
                {Py_tp_call, reinterpret_cast<void*>(&Reader::call)},
                {Py_tp_traverse, reinterpret_cast<void*>(&Reader::traverse)},
                {Py_tp_clear, reinterpret_cast<void*>(&Reader::clear)},
                {Py_tp_dealloc, reinterpret_cast<void*>(&Reader::dealloc)},
                {0, nullptr},
            };
            static PyType_Spec spec{"korvane._LoopDoorReader", sizeof(Reader), 0,
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
            PyObject* made = PyType_FromSpec(&spec);  // kept for the process
            if (!made) throw py::error_already_set();
            return made;
        }();
        auto reader = py::reinterpret_steal<py::object>(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0));
        if (!reader) throw py::error_already_set();
        reinterpret_cast<Reader*>(reader.ptr())->door = new std::shared_ptr<LoopDoor>(door);
        return reader;
    }

    // With the lock held, for Python's collector: the references the answers waiting here hold,
    // which are theirs alone (each PyRef was moved in, none copied).
    int visit_waiting(visitproc visit, void* arg) {
        std::lock_guard lock(mutex_);
        for (const Arrival& arrival : waiting_) {
            Py_VISIT(arrival.future.ptr());
            Py_VISIT(arrival.context.ptr());
            Py_VISIT(arrival.handle.ptr());
        }
        return 0;
    }

    explicit LoopDoor(int fd) : fd_(fd) {}

public:
    // On the loop's thread, with the lock held. The fd is read before the results are taken: a
    // result handed in after that read writes again and is settled at the next wake-up.
    // `handed_in_unsignalled`: arrivals may wait that were handed in without a write.
    // False, with the error set, where a call raised SystemExit or KeyboardInterrupt: what came
    // after it waits for the loop's next turn, as asyncio leaves its other ready callbacks then.
    bool settle_arrivals(bool handed_in_unsignalled = false) {
        std::vector<Arrival> arrived;
        {
            std::lock_guard lock(mutex_);
            if (shut_ || (!signalled_ && !handed_in_unsignalled) || waiting_.empty()) return true;
            if (signalled_) {
                std::uint64_t count;
                (void)!read(fd_, &count, sizeof count);
                signalled_ = false;
            }
            arrived.swap(waiting_);
        }
        int debug = -1;
        for (auto at = arrived.begin(); at != arrived.end(); ++at) {
            if (settle_one(*at, debug)) continue;
            py::error_already_set raised;  // taken aside: what goes below may run Python
            {
                std::lock_guard lock(mutex_);
                if (!shut_) {
                    waiting_.insert(waiting_.begin(), std::make_move_iterator(at + 1),
                                    std::make_move_iterator(arrived.end()));
                    if (!waiting_.empty() && !signalled_) {
                        signalled_ = true;
                        const std::uint64_t one = 1;
                        (void)!write(fd_, &one, sizeof one);
                    }
                }
            }
            arrived.clear();
            raised.restore();
            return false;
        }
        return true;
    }

private:
    // Within the caller's context, as a Python callback of the loop would run. False, with the
    // error set, where a call, or the setting of an answer, raised SystemExit or KeyboardInterrupt
    // (asyncio's Handle lets only those through; anything else it gives to the loop's exception
    // handler).
    // `debug`: whether the loop runs in asyncio's debug mode, read at its first call (-1 till then).
    static bool settle_one(Arrival& arrival, int& debug) {
        if (!arrival.future) {
            static PyObject* const run = PyUnicode_InternFromString("_run");
            PyObject* handle = arrival.handle.ptr();
            if (debug < 0) debug = in_debug_mode(handle);
            if (debug == 0)
                return static_cast<bool>(py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(handle, run)));
            static PyObject* const run_in_debug_mode = py::object(helpers().attr("door_run_in_debug_mode")).release().ptr();
            return static_cast<bool>(py::reinterpret_steal<py::object>(PyObject_CallOneArg(run_in_debug_mode, handle)));
        }
        static PyObject* const done = PyUnicode_InternFromString("done");
        static PyObject* const set_result = PyUnicode_InternFromString("set_result");
        static PyObject* const set_exception = PyUnicode_InternFromString("set_exception");
        PyObject* future = arrival.future.get().ptr();
        auto is_done = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(future, done));
        if (!is_done) {
            py::error_already_set().discard_as_unraisable("korvane delivery");
            return true;
        }
        if (PyObject_IsTrue(is_done.ptr()) == 1) return true;  // cancelled: nobody awaits it
        PyObject* context = arrival.context.get().ptr();
        if (PyContext_Enter(context) != 0) {
            py::error_already_set().discard_as_unraisable("korvane delivery");
            return true;
        }
        std::optional<py::error_already_set> interrupted;  // taken aside: what goes below may run Python
        {
            auto [ok, value] = settle(arrival.delivery);
            auto set = py::reinterpret_steal<py::object>(
                PyObject_CallMethodOneArg(future, ok ? set_result : set_exception, value.ptr()));
            // A Ctrl-C whose signal came as the answer was given is raised by the first Python the
            // loop's thread runs after it: the scheduling of the future's callbacks (the loop's
            // call_soon). It ends the loop's run, as it would out of asyncio's own callback that
            // sets the future; the future is set all the same, and is not set again.
            if (!set && (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)))
                interrupted.emplace();
            else if (!set)
                py::error_already_set().discard_as_unraisable("korvane delivery");
        }
        (void)PyContext_Exit(context);
        if (!interrupted) return true;
        interrupted->restore();
        return false;
    }

    // Whether the loop of `handle` (asyncio's own Handle, of a loop whose call_soon_threadsafe is
    // asyncio's) runs in debug mode, read as asyncio's loop reads it as it runs its ready handles.
    static int in_debug_mode(PyObject* handle) {
        static PyObject* const loop_name = PyUnicode_InternFromString("_loop");
        static PyObject* const debug_name = PyUnicode_InternFromString("_debug");
        auto loop = py::reinterpret_steal<py::object>(PyObject_GetAttr(handle, loop_name));
        auto debug = loop ? py::reinterpret_steal<py::object>(PyObject_GetAttr(loop.ptr(), debug_name)) : py::object();
        const int on = debug ? PyObject_IsTrue(debug.ptr()) : -1;
        if (on < 0) PyErr_Clear();  // told nothing: the call runs as out of debug mode
        return on > 0 ? 1 : 0;
    }

    // What waited is dropped by the caller's thread, after the door's mutex is released. The
    // calls still running on the loop's context go on on a worker, which runs it from now on.
    void shut() {
        if (forked_from()) return;
        std::vector<Arrival> dropped;
        std::shared_ptr<base::async::DrivenContext> driven;
        {
            std::lock_guard lock(mutex_);
            if (shut_) return;
            shut_ = true;
            reader_ = nullptr;
            close(fd_);
            dropped.swap(waiting_);
            driven = std::move(driven_);
        }
        if (driven) driven->hand_over();
    }

    const std::uint64_t made_in_ = base::forks_behind();
    mutable std::mutex mutex_;
    std::vector<Arrival> waiting_;
    bool signalled_ = false;  // written to since the loop last read
    bool shut_ = false;
    const int fd_;
    PyObject* reader_ = nullptr;  // the loop's reader of this door, until shut (with the lock held)
    std::shared_ptr<base::async::DrivenContext> driven_;  // made at the first call, taken as it shuts
    bool drive_tried_ = false;  // with the lock held
    // The door whose reader drives its loop's context on this thread, during that drive.
    static inline thread_local const LoopDoor* settling_after_drive = nullptr;
};

py::object door_table(py::handle loop, bool make) { return LoopDoor::table_of(loop, make); }

}  // namespace

void open_door(py::handle loop) { (void)LoopDoor::of(loop); }

void call_soon_threadsafe(py::handle loop, py::handle callback, py::tuple arguments, py::handle context) {
    // Kept for the process's life: asyncio outlives every caller.
    static PyObject* const name = PyUnicode_InternFromString("call_soon_threadsafe");
    static PyObject* const asyncios_own =
        py::object(py::module_::import("asyncio.base_events").attr("BaseEventLoop").attr("call_soon_threadsafe"))
            .release()
            .ptr();
    static PyObject* const make_handle = py::object(helpers().attr("door_handle")).release().ptr();
    // The door stands in for asyncio's own call_soon_threadsafe only: a loop with one of its own
    // (a subclass's, another implementation's) is asked through it.
    auto method = py::reinterpret_steal<py::object>(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(loop.ptr())), name));
    if (!method) throw py::error_already_set();
    std::shared_ptr<LoopDoor> door = method.ptr() == asyncios_own ? LoopDoor::existing(loop) : nullptr;
    if (door) {
        static PyObject* const is_closed = PyUnicode_InternFromString("is_closed");
        auto closed = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(loop.ptr(), is_closed));
        if (!closed) throw py::error_already_set();
        // As asyncio refuses: a closed loop runs nothing more (its door is shut once its reader goes).
        if (PyObject_IsTrue(closed.ptr()) == 1) {
            PyErr_SetString(PyExc_RuntimeError, "Event loop is closed");
            throw py::error_already_set();
        }
        // Made here, as asyncio makes it: a call without a context takes a copy of this thread's.
        auto handle = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
            make_handle, callback.ptr(), arguments.ptr(), loop.ptr(), context ? context.ptr() : Py_None, nullptr));
        if (!handle) throw py::error_already_set();
        LoopDoor::Arrival arrival{PyRef(), PyRef(), Delivery(), PyRef(handle)};
        // Refused once shut: the loop is closed or gone; the call is dropped here.
        if (door->hand_in(arrival)) return;
        PyErr_SetString(PyExc_RuntimeError, "Event loop is closed");
        throw py::error_already_set();
    }
    py::list all;
    all.append(callback);
    for (py::handle argument : arguments) all.append(argument);
    py::dict options;
    if (context) options["context"] = context;
    (void)call_python(loop.attr("call_soon_threadsafe"), py::tuple(all), options);
}

void hand_loops_calls_to_workers() { LoopDoor::hand_every_loops_calls_over(); }

namespace {

// Hands the result to the loop: straight through its door unless a record the task's step
// logged is still to run (it comes first), else through the delivery thread, which hands it
// through the door too once the records are in: the door's wake-up is korvane's own, where the
// loop's self-pipe is shared with any child forked from it (a child that closes its copy of the
// loop takes the pipe out of the epoll both watch). The worker's other tasks never wait for the
// lock.
void deliver(TaskLocals locals, PyRef future, Delivery delivery, const std::shared_ptr<LoopDoor>& door) {
    if (door && !detail::records_to_follow()) {
        LoopDoor::Arrival arrival{std::move(future), std::move(locals.context), std::move(delivery), {}};
        // Refused once shut: its loop is closed or gone, and nobody is left to await the future.
        (void)door->hand_in(arrival);
        return;
    }
    (void)run_in_python([locals = std::move(locals), future = std::move(future), delivery = std::move(delivery),
                         door]() mutable {
        if (door) {
            LoopDoor::Arrival arrival{std::move(future), std::move(locals.context), std::move(delivery), {}};
            (void)door->hand_in(arrival);
            return;
        }
        py::object loop = locals.loop ? locals.loop.get() : future.get().attr("get_loop")();
        complete_soon(loop, future.get(), locals.context.get(), delivery);
    });
}

// A defect, or any other exception a task lets through, becomes the TaskStopped delivery. It
// must not leave the task as an exception: the race with the cancel signal below waits for one
// side to succeed, so a throwing task would leave the Python side waiting for ever.
// A task ended by the caller's cancellation (a listen bounded by asyncio.wait_for, say) is no
// failure: the race below asked it to stop, and nobody waits for what it would deliver.
// `handed_on`: what the task's last step handed on (see handed_on_mark), for its delivery, which
// may come in a handler of its own.
Task<Delivery> stopping_on_exception(Task<Delivery> task, std::uint64_t& handed_on) {
    std::string failure;
    try {
        Delivery delivery = co_await std::move(task);
        handed_on = base::async::handed_on_mark();
        co_return delivery;
    } catch (const std::exception& raised) {
        failure = raised.what();
    }
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none)
        KV_DEBUG("korvane::runtime", "Task cancelled by its caller: {}", failure);
    else
        KV_ERROR("korvane::runtime", "Task stopped: {}", failure);
    handed_on = base::async::handed_on_mark();
    co_return [text = std::move(failure)]() -> py::object { throw Raise{task_stopped_type().ptr(), text}; };
}

Task<void> run_for_python(Task<Delivery> task, std::shared_ptr<CancelSwitch> cancel, TaskLocals locals,
                          PyRef future, std::shared_ptr<LoopDoor> door) {
    const auto executor = co_await boost::asio::this_coro::executor;
    if (!cancel->start_on(executor)) co_return;  // cancelled from Python before it began
    auto listening = boost::asio::bind_cancellation_slot(cancel->signal->slot(), boost::asio::use_awaitable);
    std::uint64_t handed_on = 0;
    auto delivery = co_await boost::asio::co_spawn(executor, stopping_on_exception(std::move(task), handed_on), listening);
    base::async::handed_on_mark() = std::max(base::async::handed_on_mark(), handed_on);
    // Still on this worker, before any cancel posted here can run: none reaches the ended task.
    cancel->signal->slot().clear();
    if (cancel->end()) co_return;  // cancelled from Python: nothing to deliver
    deliver(std::move(locals), std::move(future), std::move(delivery), door);
}

}  // namespace

Delivery raise_exception(std::string text) {
    return [text = std::move(text)]() -> py::object { throw Raise{PyExc_Exception, text}; };
}

Delivery none() {
    return []() -> py::object { return py::none(); };
}

namespace {

// `cut_off`: whether cancelling the future stops the task where it stands (else it runs on, and
// what it delivers to the cancelled future is dropped).
// `on_loop`: the task runs on the loop's own context where it has one (see LoopDoor).
py::object spawn_into(Task<Delivery> task, TaskLocals locals, py::object future, bool cut_off = true,
                      bool on_loop = false);

// A Python callable of one argument that runs `run`: a plain builtin function over a capsule,
// made and called for far less than a py::cpp_function (no signature, no overloads, no argument
// loaders), for the callbacks made once per call. What `run` raises is the call's exception.
using OneArgument = std::function<void(py::handle)>;

PyObject* call_one_argument(PyObject* capsule, PyObject* argument) {
    auto* run = static_cast<OneArgument*>(PyCapsule_GetPointer(capsule, nullptr));
    if (run == nullptr) return nullptr;
    try {
        (*run)(argument);
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

py::object callable_of(OneArgument run) {
    static PyMethodDef definition{"korvane_callback", &call_one_argument, METH_O, nullptr};
    auto capsule = py::reinterpret_steal<py::object>(PyCapsule_New(new OneArgument(std::move(run)), nullptr, [](PyObject* c) {
        delete static_cast<OneArgument*>(PyCapsule_GetPointer(c, nullptr));
    }));
    if (!capsule) throw py::error_already_set();
    auto callable = py::reinterpret_steal<py::object>(PyCFunction_New(&definition, capsule.ptr()));
    if (!callable) throw py::error_already_set();
    return callable;
}

// `told` as the future's callable (True once had, False once given up). In a child forked since, the
// call is its parent's: what becomes of the child's copy of its future tells nothing of it, and
// what the call keeps (its record's lock, which a thread of the parent's may have held at the fork)
// is not touched there.
py::object told_callable(std::function<void(bool)> told) {
    return callable_of([told = std::move(told), made_in = base::forks_behind()](py::handle had) {
        if (made_in == base::forks_behind()) told(PyObject_IsTrue(had.ptr()) == 1);
    });
}

}  // namespace

namespace {

py::object spawn_plain(Task<Delivery> task, bool on_loop) {
    TaskLocals locals = current_locals();
    py::object future = call_method(locals.loop.get(), "create_future");
    return spawn_into(std::move(task), std::move(locals), std::move(future), true, on_loop);
}

py::object spawn_watched(Task<Delivery> task, CallerWatch watch, bool on_loop) {
    TaskLocals locals = current_locals();
    // Through call_python(): making the future asks the program's loop for one.
    py::object future = call_python(helpers().attr("call_future"),
                                    py::make_tuple(locals.loop.get(), told_callable(std::move(watch.told))));
    return spawn_into(std::move(task), std::move(locals), std::move(future), !watch.keeps_going, on_loop);
}

}  // namespace

py::object spawn_future(Task<Delivery> task) { return spawn_plain(std::move(task), false); }

py::object spawn_future(Task<Delivery> task, CallerWatch watch) {
    return spawn_watched(std::move(task), std::move(watch), false);
}

py::object spawn_call_future(Task<Delivery> task) { return spawn_plain(std::move(task), true); }

py::object spawn_call_future(Task<Delivery> task, CallerWatch watch) {
    return spawn_watched(std::move(task), std::move(watch), true);
}

namespace {

py::object spawn_into(Task<Delivery> task, TaskLocals locals, py::object future, bool cut_off, bool on_loop) {
    auto cancel = std::make_shared<CancelSwitch>();
    if (cut_off)
        // A forked child's cancel of its copy reaches nothing: the task and its worker are the parent's.
        call_method(future, "add_done_callback", callable_of([cancel, made_in = base::forks_behind()](py::handle done) {
            if (made_in != base::forks_behind()) return;
            static PyObject* const cancelled = PyUnicode_InternFromString("cancelled");
            auto was = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(done.ptr(), cancelled));
            if (!was) throw py::error_already_set();
            if (PyObject_IsTrue(was.ptr()) == 1) cancel->fire();
        }));
    helpers().attr("settled_natively")(future);
    PyRef future_ref(future);
    auto door = LoopDoor::of(locals.loop.get());
    std::shared_ptr<base::async::DrivenContext> driven = on_loop && door ? door->driven_for_calls(locals.loop.get()) : nullptr;
    // Where the door takes the answer the loop is not needed, and is not held: it goes here, with
    // the lock held, not through the delivery thread once the answer is in.
    if (door) locals.loop = PyRef();
    {
        WithoutTheLock unlocked;
        // Moved, not copied: the answer at the door must hold the future's only reference (see LoopDoor).
        auto running = run_for_python(std::move(task), std::move(cancel), std::move(locals), std::move(future_ref),
                                      std::move(door));
        if (driven) {
            // The request goes out now, as a worker would send it, not at the loop's next turn.
            // An answer that this drive hands in (this call's or another's) is settled at the
            // loop's next turn, as any answer is: never within the call that was being made.
            driven->spawn_and_drive(std::move(running));
        } else {
            base::async::spawn(std::move(running));
        }
    }
    return future;
}

}  // namespace

py::object ready_future(const Delivery& delivery) {
    auto [ok, value] = settle(delivery);
    return ready_future(ok, value);
}

py::object running_loop() {
    // Kept for the process's life: asyncio outlives every caller.
    static PyObject* const get_running_loop =
        py::object(py::module_::import("asyncio").attr("get_running_loop")).release().ptr();
    auto loop = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(get_running_loop));
    if (!loop) throw py::error_already_set();
    return loop;
}

py::object ready_future(bool ok, py::handle value) { return ready_future(running_loop(), ok, value); }

py::object ready_future(py::handle loop, bool ok, py::handle value) {
    // Kept for the process's life: asyncio outlives every caller.
    static PyObject* const create_future = PyUnicode_InternFromString("create_future");
    static PyObject* const set_result = PyUnicode_InternFromString("set_result");
    static PyObject* const set_exception = PyUnicode_InternFromString("set_exception");
    // asyncio's own create_future makes futures.Future(loop=loop): made here directly, which spares
    // a Python frame. Any other loop's create_future is called as it is.
    static PyObject* const asyncio_create_future =
        py::object(py::module_::import("asyncio.base_events").attr("BaseEventLoop").attr("create_future"))
            .release()
            .ptr();
    static PyObject* const future_type =
        py::object(py::module_::import("asyncio.futures").attr("Future")).release().ptr();
    auto method = py::reinterpret_steal<py::object>(
        PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(loop.ptr())), create_future));
    if (!method) throw py::error_already_set();
    py::object future;
    if (method.ptr() == asyncio_create_future) {
        // Without arguments a future takes the running loop, `loop`, and no keyword dict is built.
        future = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(future_type));
    } else {
        future = py::reinterpret_steal<py::object>(
            running_python([&] { return PyObject_CallMethodNoArgs(loop.ptr(), create_future); }));
    }
    if (!future) throw py::error_already_set();
    auto set = py::reinterpret_steal<py::object>(running_python(
        [&] { return PyObject_CallMethodOneArg(future.ptr(), ok ? set_result : set_exception, value.ptr()); }));
    if (!set) throw py::error_already_set();
    return future;
}

py::object records_written() {
    py::object loop = running_loop();
    py::object future = call_method(loop, "create_future");
    helpers().attr("settled_natively")(future);
    // Set on the loop's thread, as any answer: a closed loop has nobody left to await it.
    open_door(loop);
    auto written = [loop = PyRef(loop), future = PyRef(future)] {
        try {
            call_soon_threadsafe(loop.get(), helpers().attr("complete"), py::make_tuple(future.get(), true, py::none()));
        } catch (py::error_already_set&) {
        }
    };
    if (!detail::run_after_all_records(std::move(written))) call_method(future, "set_result", py::none());
    return future;
}

// ---- Python to native ---------------------------------------------------------------------------

namespace {

// In a child forked while the task ran (a hook that forked, its child back in the loop) the
// waiting side and its worker are the parent's, and another thread of the parent may have held
// the channel's locks, or the worker's queue, as the fork came: the child neither sends nor lets
// the sender go (its end would tell the waiting side too).
struct Reporter {
    std::mutex mutex;
    std::optional<oneshot::Sender<PyOutcome>> sender;
    const std::uint64_t made_in = base::forks_behind();

    Reporter() = default;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter() {
        if (forked_from() && sender) (void)new oneshot::Sender<PyOutcome>(std::move(*sender));
    }

    bool forked_from() const { return made_in != base::forks_behind(); }

    void send(PyOutcome outcome) {
        if (forked_from()) return;
        std::lock_guard lock(mutex);
        if (sender) (void)std::exchange(sender, std::nullopt)->send(std::move(outcome));
    }
};

}  // namespace

std::pair<py::object, oneshot::Receiver<PyOutcome>> task_reporter() {
    auto [tx, rx] = oneshot::channel<PyOutcome>();
    auto reporter = std::make_shared<Reporter>();
    reporter->sender.emplace(std::move(tx));
    py::object callback = py::cpp_function([reporter](py::handle task) {
        if (reporter->forked_from()) {
            // Its failure there is the fork's, which the run the task served tells: it is taken
            // as read, not told again as one nobody retrieved.
            if (!task.is_none() && !task.attr("cancelled")().cast<bool>()) (void)task.attr("exception")();
            return;
        }
        if (task.is_none()) {  // nothing to wait for: as if the loop had dropped the request
            std::lock_guard lock(reporter->mutex);
            reporter->sender.reset();
            return;
        }
        if (task.attr("cancelled")().cast<bool>()) {
            reporter->send(PyOutcome{PyRef(py::module_::import("asyncio").attr("CancelledError")()), PyRef()});
            return;
        }
        py::object exception = task.attr("exception")();
        if (!exception.is_none()) {
            reporter->send(PyOutcome{PyRef(exception), PyRef()});
            return;
        }
        reporter->send(PyOutcome{PyRef(), PyRef(task.attr("result")())});
    });
    return {std::move(callback), std::move(rx)};
}

void schedule_reporting(const TaskLocals& locals, py::handle awaitable, py::handle report, py::handle ended) {
    py::object handover = helpers().attr("Handover")(awaitable);
    py::tuple arguments = ended ? py::make_tuple(handover, report, ended) : py::make_tuple(handover, report);
    call_soon_threadsafe(locals.loop.get(), helpers().attr("spawn_reporting"), arguments, locals.context.get());
}

oneshot::Receiver<PyOutcome> schedule(const TaskLocals& locals, py::handle awaitable) {
    auto [callback, receiver] = task_reporter();
    schedule_reporting(locals, awaitable, callback);
    return std::move(receiver);
}

}  // namespace korvane::bindings::python::bridge

// ---- test seam ---------------------------------------------------------------------
// The module of Python helpers, for tests of its waiting rules. Reached through ctypes (with
// the interpreter lock held); not part of the Python API.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_bridge_helpers() {
    try {
        return korvane::bindings::python::bridge::helpers().inc_ref().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

namespace {
base::async::Task<int> throw_inside_python() {
    auto body = [] {
        pybind11::object held = pybind11::str("held while unwinding");
        throw std::runtime_error("thrown with the interpreter lock held");
    };
    try {
        (void)co_await korvane::bindings::python::bridge::in_python(std::move(body));
    } catch (const std::runtime_error&) {
        co_return 1;
    }
    co_return 0;
}

base::async::Task<int> hand_over_inside_a_job() {
    struct Seen {
        std::atomic<bool> ran = false;
        std::atomic<bool> ran_inline = false;
        std::atomic<bool> ran_with_the_lock = false;
        bool ran_before_the_next_call = false;
    };
    auto seen = std::make_shared<Seen>();
    auto body = [seen] {
        korvane::bindings::python::bridge::WithoutTheLock unlocked;
        (void)korvane::bindings::python::bridge::run_in_python([seen] {
            seen->ran_with_the_lock = PyGILState_Check() != 0;
            seen->ran = true;
        });
        seen->ran_inline = seen->ran.load();  // it must wait its turn, behind this job
    };
    const bool first = co_await korvane::bindings::python::bridge::in_python(std::move(body));
    auto check = [seen] { seen->ran_before_the_next_call = seen->ran.load(); };
    const bool second = co_await korvane::bindings::python::bridge::in_python(std::move(check));
    co_return first && second && seen->ran_before_the_next_call && !seen->ran_inline && seen->ran_with_the_lock ? 1 : 0;
}

// The task's answer, awaited on a plain thread of its own (neither a worker nor Python's).
int on_a_plain_thread(base::async::Task<int> (*task)()) {
    int answer = 0;
    std::thread caller([&] { answer = base::async::block_on(task()); });
    caller.join();
    return answer;
}
}  // namespace

// A job that gives the lock up and hands more work over from there, as native code called from
// Python that logs does: 1 when that work ran after the job, with the lock, before the next
// call (the thread running the queue neither waited for itself nor ran it out of turn). Called
// through ctypes without the lock.
extern "C" __attribute__((visibility("default"))) int korvane_testing_hand_over_inside_a_job() {
    return on_a_plain_thread(hand_over_inside_a_job);
}

// Throws from inside in_python() for a native task and reports whether the exception reached
// it (1) with the lock given back, or not (0). Called through ctypes without the lock.
extern "C" __attribute__((visibility("default"))) int korvane_testing_throw_inside_python() {
    return on_a_plain_thread(throw_inside_python);
}

namespace {
base::async::Task<korvane::bindings::python::bridge::Delivery> throwing_task(std::string what) {
    if (!what.empty()) throw std::runtime_error(what);
    co_return korvane::bindings::python::bridge::Delivery{};
}
}  // namespace

// A Python future bridged to a native task that throws a plain exception (not a defect) with
// `text`. Reached through ctypes.PyDLL from inside a running event loop.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_throwing_future(const char* text) {
    try {
        return korvane::bindings::python::bridge::spawn_future(throwing_task(text)).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

namespace {
base::async::Task<korvane::bindings::python::bridge::Delivery> log_then_answer(int value) {
    KV_INFO("korvane::testing", "before answer {}", value);
    co_return [value]() -> pybind11::object { return pybind11::int_(value); };
}
}  // namespace

// A Python future of a native task that logs "before answer <value>" at INFO under
// "korvane::testing" and then answers `value`. Reached through ctypes.PyDLL from inside a
// running event loop.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_log_then_answer(int value) {
    try {
        return korvane::bindings::python::bridge::spawn_future(log_then_answer(value)).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

namespace {
base::async::Task<korvane::bindings::python::bridge::Delivery> answer_after(int value, std::chrono::milliseconds delay) {
    // Held, not waited for: a timer would give the worker's context descriptors of its own.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    co_return [value]() -> pybind11::object { return pybind11::int_(value); };
}
}  // namespace

// A Python future of a native task that logs nothing and answers `value` after holding its
// worker `delay_ms` (at once for 0). Reached through ctypes.PyDLL from inside a running event loop.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_answer_after(int value, int delay_ms) {
    try {
        return korvane::bindings::python::bridge::spawn_future(answer_after(value, std::chrono::milliseconds(delay_ms)))
            .release()
            .ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

// os.fork() made as a worker hands an answer in at the door of `loop` (a loop that has had an
// answer): a native thread holds the door's lock across the fork, so that the child's copy of it
// is held for good, by a thread the child lacks. The fork's result (0 in the child). Reached
// through ctypes.PyDLL; not part of the Python API.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_fork_as_a_worker_hands_in(PyObject* loop) {
    namespace bridge = korvane::bindings::python::bridge;
    try {
        auto door = bridge::LoopDoor::of(loop);
        if (!door) throw std::runtime_error("the loop has no door");
        std::promise<void> held, release;
        auto* holder = new std::thread([door, &held, let_go = release.get_future()] {
            auto lock = door->held_as_by_a_worker();
            held.set_value();
            let_go.wait();
        });
        held.get_future().wait();
        auto let_the_holder_go = [&] {
            release.set_value();
            holder->join();
            delete holder;
        };
        // The collector would wait for the held door, as it visits what the door keeps.
        const int collecting = PyGC_Disable();
        pybind11::object forked;
        try {
            forked = pybind11::module_::import("os").attr("fork")();
        } catch (...) {
            if (collecting) PyGC_Enable();
            let_the_holder_go();
            throw;
        }
        if (collecting) PyGC_Enable();
        if (forked.cast<long>() != 0) let_the_holder_go();  // the child has no such thread: left as it is
        return forked.release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return nullptr;
    }
}

// ---- test seam: a fork while every worker takes its next handler -------------------------------
// os.fork() made while the queue of every worker's context is held, as each worker holds its own
// for a moment as it takes its next handler or is handed one: the child's copies of those queues
// are held for good, by threads the child lacks, so that whatever of the child hands work to one of
// its parent's workers waits there for ever. The fork's result (0 in the child). Reached through
// ctypes.PyDLL, with the interpreter lock held; not part of the Python API.

static_assert(BOOST_VERSION / 100 == 1081, "check the Asio member read below against this Boost version");

namespace {
KV_PRIVATE_MEMBER(SchedulerLock, boost::asio::detail::scheduler, boost::asio::detail::conditionally_enabled_mutex,
                  mutex_);

// Stays on its worker until `leave` is sent, having told `context` which context that worker runs.
base::async::Task<void> stay_on_a_worker(std::promise<boost::asio::execution_context*> context,
                                         base::async::oneshot::Receiver<base::Unit> leave) {
    context.set_value(&boost::asio::query(co_await boost::asio::this_coro::executor, boost::asio::execution::context));
    (void)co_await leave.recv();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_fork_as_every_worker_takes_work() {
    try {
        // One task on each worker: each is placed on the worker running the fewest tasks, and
        // stays there until the fork is over.
        auto& scheduler = base::async::Scheduler::global();
        std::vector<base::async::oneshot::Sender<base::Unit>> leaves;
        std::vector<boost::asio::detail::scheduler*> queues;
        {
            pybind11::gil_scoped_release unlocked;
            for (std::size_t i = 0; i < scheduler.worker_count(); ++i) {
                std::promise<boost::asio::execution_context*> told;
                auto context = told.get_future();
                auto [leave, left] = base::async::oneshot::channel<base::Unit>();
                leaves.push_back(std::move(leave));
                (void)scheduler.spawn(stay_on_a_worker(std::move(told), std::move(left)));
                auto* queue = &boost::asio::use_service<boost::asio::detail::scheduler>(*context.get());
                if (std::find(queues.begin(), queues.end(), queue) == queues.end()) queues.push_back(queue);
            }
        }
        std::promise<void> held, release;
        auto* holder = new std::thread([&queues, &held, let_go = release.get_future()] {
            for (auto* queue : queues) (queue->*private_member(SchedulerLock{})).lock();
            held.set_value();
            let_go.wait();
            for (auto* queue : queues) (queue->*private_member(SchedulerLock{})).unlock();
        });
        held.get_future().wait();
        auto let_the_holder_go = [&] {
            release.set_value();
            holder->join();
            delete holder;
            for (auto& leave : leaves) (void)leave.send(base::Unit{});
        };
        pybind11::object forked;
        try {
            forked = pybind11::module_::import("os").attr("fork")();
        } catch (...) {
            let_the_holder_go();
            throw;
        }
        if (forked.cast<long>() != 0) {
            let_the_holder_go();
        } else {
            // The child has none of the workers: the tasks and their channels are left as they are.
            (void)new std::vector<base::async::oneshot::Sender<base::Unit>>(std::move(leaves));
            (void)new std::promise<void>(std::move(release));
        }
        return forked.release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return nullptr;
    }
}

// ---- test seams: a worker's other tasks while the interpreter lock is held ----------------
// A ticker runs on the same worker as a task that then logs a record (and, for the future,
// delivers None, or calls into Python): whether the ticker goes on ticking after that, while the
// Python thread holds the lock, tells whether that worker waited for the lock. Reached through
// ctypes; not part of the Python API.

namespace {

struct TickerWatch {
    std::atomic<bool> holding{false};  // the Python thread holds the lock in the seam that watches
    std::atomic<bool> acted{false};    // the task has begun what reaches Python
    std::atomic<bool> stop{false};
    std::atomic<long long> ticks{0};
};

TickerWatch& ticker_watch() {
    static auto* watch = new TickerWatch;  // the ticker may outlive a test's interpreter
    return *watch;
}

// Ticks every millisecond until told to stop, or for `length`.
base::async::Task<void> watched_ticker(std::chrono::milliseconds length) {
    TickerWatch& watch = ticker_watch();
    const auto end = std::chrono::steady_clock::now() + length;
    while (!watch.stop.load() && std::chrono::steady_clock::now() < end) {
        co_await base::async::sleep(std::chrono::milliseconds(1));
        watch.ticks.fetch_add(1);
    }
}

// Starts the ticker on the calling task's own worker; returns once the Python thread holds the
// lock in the watching seam, or after `delay` when none does.
base::async::Task<void> start_ticker_and_wait(std::chrono::milliseconds delay) {
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, watched_ticker(delay * 10),
                          boost::asio::detached);
    const auto end = std::chrono::steady_clock::now() + delay;
    while (!ticker_watch().holding.load() && std::chrono::steady_clock::now() < end)
        co_await base::async::sleep(std::chrono::milliseconds(1));
}

// The ticker, then: drops `held` (when it holds anything) and logs a record at INFO under
// "korvane::testing".
base::async::Task<void> log_beside_ticker(std::chrono::milliseconds delay, korvane::bindings::python::bridge::PyRef held) {
    co_await start_ticker_and_wait(delay);
    ticker_watch().acted.store(true);
    held = {};
    KV_INFO("korvane::testing", "logged beside the ticker");
}

base::async::Task<korvane::bindings::python::bridge::Delivery> deliver_beside_ticker(std::chrono::milliseconds delay) {
    co_await log_beside_ticker(delay, {});
    co_return korvane::bindings::python::bridge::none();
}

// A body for in_python() that calls `callable`, its failure told as unraisable in `where` (what
// ends the program, in a call run in place, passed on to that thread's code), as a hook call does.
auto calling(korvane::bindings::python::bridge::PyRef callable, const char* where) {
    return [callable = std::move(callable), where] {
        try {
            callable.get()();
        } catch (pybind11::error_already_set& error) {
            if (!korvane::bindings::python::bridge::pass_on_to_caller(error)) error.discard_as_unraisable(where);
        }
    };
}

base::async::Task<void> call_then_mark(korvane::bindings::python::bridge::PyRef callable,
                                       std::shared_ptr<std::atomic<bool>> ran) {
    auto call = calling(std::move(callable), "korvane_testing_call_run_in_place");
    // Named and moved, as the other bodies here are: g++ 12 destroys a closure handed to a
    // coroutine as a temporary twice, its captured reference with it.
    auto marked = [call = std::move(call), ran] {
        ran->store(true);
        call();
    };
    (void)co_await korvane::bindings::python::bridge::in_python(std::move(marked));
}

base::async::Task<void> log_then_call(korvane::bindings::python::bridge::PyRef callable) {
    KV_INFO("korvane::testing", "logged before the call");
    auto call = calling(std::move(callable), "korvane_testing_log_then_call");
    (void)co_await korvane::bindings::python::bridge::in_python(std::move(call));
}

// Starts the ticker on the calling task's own worker, waits `delay`, then calls `callable` with
// the lock, as a hook call does.
base::async::Task<void> call_beside_ticker(std::chrono::milliseconds delay, korvane::bindings::python::bridge::PyRef callable) {
    co_await start_ticker_and_wait(delay);
    ticker_watch().acted.store(true);
    auto call = calling(std::move(callable), "korvane_testing_call_beside_ticker");
    (void)co_await korvane::bindings::python::bridge::in_python(std::move(call));
}

base::async::Task<void> call_given_up_after(std::chrono::milliseconds patience,
                                            korvane::bindings::python::bridge::PyRef callable) {
    auto call = calling(std::move(callable), "korvane_testing_call_given_up");
    auto asked = [](auto call) -> base::async::Task<bool> {
        co_await base::async::sleep(std::chrono::milliseconds(20));  // the caller holds the lock by then
        co_return co_await korvane::bindings::python::bridge::in_python(std::move(call));
    };
    (void)co_await base::async::timeout(patience, asked(std::move(call)));
}

// Before the task starts: a ticker of its own, not yet watched.
void expect_ticker() {
    TickerWatch& watch = ticker_watch();
    watch.stop.store(true);  // an earlier one, if any runs yet, ends
    watch.holding.store(false);
    watch.acted.store(false);
    watch.stop.store(false);
}

// With the lock held: takes a reference to `object`, gives the lock up and spawns the task
// `make` makes of that reference.
template <class Make>
void spawn_holding(PyObject* object, Make make) {
    korvane::bindings::python::bridge::PyRef held(object);
    korvane::bindings::python::bridge::WithoutTheLock unlocked;
    base::async::spawn(make(std::move(held)));
}

}  // namespace

// The ticker runs for ten times `delay_ms`. Called without the lock.
extern "C" __attribute__((visibility("default"))) void korvane_testing_log_beside_ticker(int delay_ms) {
    expect_ticker();
    base::async::spawn(log_beside_ticker(std::chrono::milliseconds(delay_ms), {}));
}

// The same, the task dropping its reference to `object` before it logs. Called with the lock
// held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_drop_beside_ticker(PyObject* object,
                                                                                        int delay_ms) {
    expect_ticker();
    spawn_holding(object, [delay_ms](auto held) {
        return log_beside_ticker(std::chrono::milliseconds(delay_ms), std::move(held));
    });
}

// The same, the task then delivering None to the returned future of the running loop. Called
// with the lock held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_deliver_beside_ticker(int delay_ms) {
    expect_ticker();
    try {
        return korvane::bindings::python::bridge::spawn_future(deliver_beside_ticker(std::chrono::milliseconds(delay_ms)))
            .release()
            .ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

// A task logs a record at INFO under "korvane::testing", then calls `callable` with the lock,
// as a hook call does. Called with the lock held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_log_then_call(PyObject* callable) {
    spawn_holding(callable, [](auto held) { return log_then_call(std::move(held)); });
}

// The same, the task then calling `callable` with the lock. Called with the lock held
// (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_call_beside_ticker(PyObject* callable,
                                                                                        int delay_ms) {
    expect_ticker();
    spawn_holding(callable, [delay_ms](auto held) {
        return call_beside_ticker(std::chrono::milliseconds(delay_ms), std::move(held));
    });
}

// A task that asks, 20 ms on, to call `callable` with the lock, as a hook call does, and gives
// up after `patience_ms`. Called with the lock held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_call_given_up_after(PyObject* callable,
                                                                                         int patience_ms) {
    spawn_holding(callable, [patience_ms](auto held) {
        return call_given_up_after(std::chrono::milliseconds(patience_ms), std::move(held));
    });
}

// A task asks to call `callable` with the lock, as a hook call does; the calling thread, holding
// the lock throughout (so no delivery thread takes the call up), hands results over until the
// call has run here, in place, with the results queued before them. Called with the lock held
// (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_call_run_in_place(PyObject* callable) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    base::async::spawn(call_then_mark(korvane::bindings::python::bridge::PyRef(callable), ran));
    while (!ran->load()) (void)korvane::bindings::python::bridge::run_in_python([] {});
}

// Holds the interpreter lock in C, as a long native call would, while the task acts and until
// its ticker has ticked three times since: 1, or 0 when the task did not act, or the ticker
// stood still, for 30 s (the worker waited for the lock). The ticker then ends. Called with the
// lock held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) int korvane_testing_hold_interpreter_lock_while_the_ticker_runs() {
    TickerWatch& watch = ticker_watch();
    watch.holding.store(true);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto waited = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > bound) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    };
    // The ticks counted once the task is seen acting came after its step that acted: both run on
    // one worker.
    bool ran = waited([&] { return watch.acted.load(); });
    const long long seen = watch.ticks.load();
    ran = ran && waited([&] { return watch.ticks.load() >= seen + 3; });
    watch.holding.store(false);
    watch.stop.store(true);
    return ran ? 1 : 0;
}

// Holds the interpreter lock for `ms` in C, as a long native call would. Called with the lock
// held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_hold_interpreter_lock(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- test seams: records under load, an interrupted run ----------------------------------

namespace {
base::async::Task<void> log_burst(int count) {
    for (int i = 0; i < count; ++i) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        KV_INFO("korvane::testing", "burst {} at {}", i, now);
    }
    co_return;
}
}  // namespace

// One task on a worker logs `count` records at INFO under "korvane::testing", each saying when
// it was written: "burst <i> at <ns since the epoch>". Called without the lock.
extern "C" __attribute__((visibility("default"))) void korvane_testing_log_burst(int count) {
    base::async::spawn(log_burst(count));
}

// Holds the interpreter lock for `before_ms`, sends this process SIGINT (a run under way stops),
// and holds it `after_ms` more, as a long native call during which a run is interrupted. Called
// with the lock held (ctypes.PyDLL).
extern "C" __attribute__((visibility("default"))) void korvane_testing_interrupt_holding_the_lock(int before_ms,
                                                                                               int after_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(before_ms));
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
}
