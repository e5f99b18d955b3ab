#include "bindings/python/bridge/bridge.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <pybind11/eval.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/defect.hpp"
#include "base/log.hpp"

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
        // logging's own exit would wait for the blocked handler's lock for ever.
        try {
            helpers().attr("leave_out_blocked_handlers")();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("korvane exit");
        }
    }
}

// Runs once the interpreter is finalised, before the process destroys its static objects: the
// workers are stopped where they stand first (nothing more runs, nothing is destroyed), so an
// answer that lands in those last moments is never read against tables already freed. Quick, so
// that the process ends at once after the interpreter, as before (a daemon thread that wakes in
// between would find its interpreter gone); bounded: a worker held in a handler for longer is
// left to it.
void stop_workers_once_python_is_gone() {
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
    return true;
}

void leave_python() { python_users.fetch_sub(1); }

}  // namespace detail

// A forked child has none of the native threads that were inside Python in its parent at the fork:
// its exit waits for none of them.
namespace {
void no_python_users_in_child() { python_users.store(0); }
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
import atexit
import collections
import functools
import inspect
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


def complete(future, ok, value):
    if future.done():
        return
    if ok:
        future.set_result(value)
    else:
        future.set_exception(value)


class CallFuture(asyncio.Future):
    """The future of a call that must know whether the code awaiting it had its answer.

    A task cancelled once the answer is in, before it has stepped, gets CancelledError where the
    answer would have come: its caller gave the answer up as surely as one that cancels the future
    before. The answer counts as had once the awaiting code resumes with it, or once the program's
    own code reads it from the future (a task's, a callback of its own, what run_until_complete
    returns), a failure as a value; asyncio asking exception() only to look reads nothing. Read by
    gather()'s or shield()'s callback, it is followed through the futures they hand it on to
    (gathers and shields in one another) to the tasks waiting at the end, each judged at its very
    wake-up: had if it resumes with the outcome, given up if it is thrown CancelledError instead
    (nothing runs between the two), and said so once those tasks end without reading the call, or
    a gather holding it, after all. Where no task waits at the end, whatever does (a callback of the
    program's, Python 3.11's wait_for, a future kept to be awaited later) has it if that future ends
    holding it. One that nobody ever reads (a shield() whose caller was cancelled, a call never
    awaited, an answer that came to a closed loop) was given up when the future goes."""

    def __init__(self, loop, given_up, delivered):
        super().__init__(loop=loop)
        self._korvane_told = (given_up, delivered)
        self._korvane_awaited = 0  # coroutines awaiting it now
        self.add_done_callback(_call_future_done)
        _undecided.add(self)

    def __await__(self):
        self._korvane_awaited += 1
        try:
            result = yield from super().__await__()
        except _CancelledError:
            # Cancelled once the answer was in: another task awaiting it may still resume with it, a
            # gather or shield reading it in this same turn may hand it to one, and this task's own
            # code may read it in any later step (once its time-out is handled): given up only as
            # that task ends, or the future goes, with it unread.
            if self.cancelled() or not self.done():
                _tell(self, 0)
            else:
                if self._exception is not None:
                    # Raised at the wake-up, its failure holds the frames that read it, and through
                    # them this future: it would outlast the program's last reference to it. A read
                    # raises it with the traceback it came with all the same.
                    self._exception.__traceback__ = None
                # Every task that gave it up so may read it later: given up only once they all
                # have ended without reading it, and none awaits it still.
                _given_up_as_they_end(self, not _awaited_elsewhere(self))
            raise
        except GeneratorExit:
            # The awaiting coroutine closed where the answer would have come (its loop gone).
            if not sys.is_finalizing() and not _awaited_elsewhere(self):
                _tell(self, 0)
            raise
        except BaseException as error:
            # Its own failure is had as a value; anything else thrown in (the error of a task of
            # another loop) is not its answer, which is judged wherever it is read after.
            if self.done() and not self.cancelled() and self._exception is error:
                self._korvane_awaited -= 1
                try:
                    _had_by_awaiter(self, error)
                finally:
                    self._korvane_awaited += 1  # taken off again as it leaves
            raise
        finally:
            self._korvane_awaited -= 1
        _had_by_awaiter(self, result)
        return result

    __iter__ = __await__

    # Read by what awaits it (the task's wake-up asks the result before the code resumes), the
    # answer is had only once that code resumes: __await__ says so. The program's own code reading
    # it while a task awaits it (asyncio.wait() handed it back done before that task woke) has it
    # there and then.
    def result(self):
        if ((self._korvane_awaited and not _relay_reads() and not _read_by_own_code(sys._getframe(1)))
                or not self.done() or self.cancelled()):
            return super().result()
        try:
            value = super().result()
        except BaseException as error:  # a failure read so is had as surely as a value
            _follow(self, error, sys._getframe(1))
            raise
        _follow(self, value, sys._getframe(1))
        return value

    def exception(self):
        # shield() asks a future its caller gave up for its exception only to mark it read: a
        # value not asked for is not had.
        error = super().exception()
        if error is not None and (not self._korvane_awaited or _relay_reads() or _read_by_own_code(sys._getframe(1))):
            _follow(self, error, sys._getframe(1), looked=True)
        return error

    # Nothing is told as the interpreter ends. One still pending goes only once its answer could
    # not reach its loop (closed, or dropped with it): its caller is gone as surely.
    def __del__(self, _finalizing=sys.is_finalizing):
        if not _finalizing() and getattr(self, "_korvane_told", None) is not None and not self.cancelled():
            _tell(self, 0)
            if self.done():
                super().exception()  # its failure is in the record of its end: not "never retrieved"
        super().__del__()


# Every call, and every answer handed on, not told yet: a task that runs on for ever holding one it
# gave up (its loop closed under it, or left unclosed) never ends, a call awaited in a loop stopped
# and never closed is never answered there, and the interpreter's end tells nothing. Those still
# undecided as the program exits are told given up then.
_undecided = weakref.WeakSet()


def _given_up_at_exit():
    for each in list(_undecided):
        if isinstance(each, _HandedOn):
            each.tell(0)
        else:
            _tell(each, 0)
    _undecided.clear()  # run by korvane's exit, which hands their records to the records' thread


def _given_up_as_they_end(future, last):
    # The current task gave `future` up with its answer in; `last`: no other task awaits it now.
    loop = future.get_loop()
    leaving = getattr(future, "_korvane_leaving", None)
    if leaving is None:
        leaving = future._korvane_leaving = [0, False]  # tasks not ended yet; whether the last left
        _undecided.add(future)
    leaving[1] = leaving[1] or last
    task = asyncio.current_task(loop)
    held = weakref.ref(future)

    def ended(_=None):
        leaving[0] -= 1
        what = held()
        if what is not None and leaving[0] == 0 and leaving[1]:
            _tell(what, 0)
    leaving[0] += 1
    if task is None or task.done():
        loop.call_soon(ended)
    else:
        task.add_done_callback(ended)


def _read_by_own_code(frame):
    # Whether `frame`, reading a future, is the program's code: neither asyncio's (a task's wake-up,
    # a wait's bookkeeping) nor korvane's own.
    return frame is not None and not _in_asyncio(frame) and frame.f_globals is not globals()


def _relay_reads():
    # Whether a gather's or shield's callback reads the future (the caller of its reading method).
    return _relay_future(sys._getframe(2)) is not None


def _tell(future, which):
    told, future._korvane_told = future._korvane_told, None
    if told is not None:
        told[which]()
    elif which == 1:
        _had_after_handing_on(future)


def _had_after_handing_on(future):
    # Read by the program's own code once a gather or shield had handed it on (and that one's
    # caller given it up, say): had all the same.
    handed = getattr(future, "_korvane_handed", None)
    if handed is not None:
        handed.tell(1)


def _awaited_elsewhere(future):
    loop = future.get_loop()
    current = asyncio.current_task(loop)
    return any(task is not current and (getattr(task, "_fut_waiter", None) is future or _waits_for_within(task, future))
               for task in asyncio.all_tasks(loop))


def _waits_for_within(task, future):
    # Python 3.11's wait_for(future), or asyncio.wait() on it, in `task`: the task waits on a future
    # of its own, and may read `future` itself once that is released (wait() tells it is done).
    wait_for = getattr(asyncio.tasks.wait_for, "__code__", None)
    wait = getattr(getattr(asyncio.tasks, "_wait", None), "__code__", None)
    coro = task.get_coro()
    for _ in range(_RELAYS_FOLLOWED):
        frame = getattr(coro, "cr_frame", None)
        if frame is None:
            return False
        if frame.f_code is wait_for and frame.f_locals.get("fut") is future:
            return True
        if frame.f_code is wait and future in (frame.f_locals.get("fs") or ()):
            return True
        coro = getattr(coro, "cr_await", None)
    return False


def _call_future_done(future):
    if future.cancelled():
        _tell(future, 0)


class _HandedOn:
    """An answer read from a call's future by a gather or shield on its way to the code awaiting
    it. Told given up if nothing that could read it is left before it is known to arrive."""
    __slots__ = ("told", "answer", "waiting", "through_returns", "leavers", "leaving", "followed", "__weakref__")

    def __init__(self, told, answer, through_returns=False, read_again=False):
        self.told = told
        self.answer = answer
        self.waiting = 0  # readers not judged yet
        # A task that resumes with it and returns it in that step hands it on to its awaiters
        # rather than having it (a listen's update, which only reaches a caller at the end).
        self.through_returns = through_returns
        # A call's answer stays in its future and in the gathers' futures it was handed on to: a
        # task that gave it up may read it there in a later step (awaits a gather again once a
        # shield's bound passed). Those tasks (None where none may) are waited for to end.
        self.leavers = [] if read_again else None
        self.leaving = 0  # of those, the ones given up by every reader that have not ended yet
        self.followed = False  # whether a gather's future holds it, and hands it to what reads that
        _undecided.add(self)

    def tell(self, which):
        told, self.told = self.told, None
        if told is not None:
            told[which]()

    def judged(self, had, by=None):
        """A reader's verdict; `by`: the task of a reader that gave it up."""
        self.waiting -= 1
        if had:
            self.tell(1)
            return
        if by is not None and self.leavers is not None:
            self.leavers.append(by)
        if self.waiting <= 0:
            self.given_up()

    def given_up(self):
        # Given up by every reader: said so once the tasks that gave it up have ended without
        # reading it (a read in the meantime has it), or once nothing can read it any more (the
        # call's future and the gathers holding this have gone: __del__).
        leaving = {id(task): task for task in self.leavers or () if not task.done()}
        if self.leavers is not None:
            self.leavers = []
        self.leaving += len(leaving)
        if leaving:
            _undecided.add(self)
        held = weakref.ref(self)
        for task in leaving.values():
            task.add_done_callback(lambda _: _one_left(held))
        if self.leaving == 0:
            self.tell(0)

    def __del__(self, _finalizing=sys.is_finalizing):
        if not _finalizing():
            self.tell(0)


def _one_left(held):
    handed = held()
    if handed is not None:
        handed.leaving -= 1
        if handed.leaving == 0:
            handed.tell(0)


def _follow(future, answer, frame, looked=False):
    """_handed_on for what reads the outcome in `frame`, which it never keeps from that reader:
    where following the answer fails (asyncio's internals not as korvane reads them), an error
    raised into asyncio's callback would keep a gather from ever ending, and its caller waiting
    for ever, even cancelled. The fault goes to the loop's handler instead, and the call is told
    given up, which names its order and logs its end: never said nothing of."""
    try:
        _handed_on(future, answer, frame, looked)
    except Exception as fault:
        _tell(future, 0)
        handed = getattr(future, "_korvane_handed", None)
        if handed is not None:
            handed.tell(0)
        future.get_loop().call_exception_handler({
            "message": "korvane could not follow a call's answer to the code reading it",
            "exception": fault, "future": future})


def _handed_on(future, answer, frame, looked=False):
    # `looked`: exception() was asked, which asyncio also asks only to see whether a future
    # failed, or to mark a failure read. `frame`: the reader's.
    handed = getattr(future, "_korvane_handed", None)
    if future._korvane_told is None or handed is not None:
        # Another gather or shield reading it too: whoever waits at its end may have it as well.
        holder = _relay_future(frame)
        if handed is not None and handed.told is not None and holder is not None and not holder.done():
            _follow_reads_of(holder, handed)
            _judge_readers(handed, holder, _RELAYS_FOLLOWED)
        elif holder is None and not _in_asyncio(frame):
            _had_after_handing_on(future)
        return
    loop = future.get_loop()
    holder = _relay_future(frame)
    if looked and holder is not None and holder.done():
        # A shield whose caller gave it up, or a gather ended otherwise already, asks a failure
        # only to mark it retrieved: it hands nothing on, and reads nothing for the program, which
        # may still read the call itself.
        return
    if holder is None:
        holder = _returned_by_own_wait_for(frame, loop)
        if holder is not None and isinstance(answer, BaseException):
            # The failure leaves that task with the wait_for's frames in its traceback, and they
            # hold this future: kept by whoever keeps the failure (its record), the call would never
            # go, nor be told given up where nobody reads it. Once the task has ended and those
            # reading it as it ended have taken the traceback (a read raises it with theirs), the
            # failure lets go of those frames.
            holder.add_done_callback(reads_nothing(functools.partial(_lets_go_of_traceback, answer)))
    if holder is None and answer is not None and asyncio.current_task(loop) is None and _in_asyncio(frame):
        if looked:
            return  # asyncio looking (asyncio.wait's callback, a loop's end): nobody has it yet
        holder = _copied_to(frame)
    told, future._korvane_told = future._korvane_told, None
    # Code of the program that reads it has it (a task's, a callback of its own, what
    # run_until_complete returns to); None names no order, and no other future's None can be told
    # apart from it. A gather made of it once it was answered (Python 3.12 reads it in place) holds
    # it as any gather does: had where the program reads that gather.
    if holder is None:
        told[1]()
        return
    # One of gather's or shield's callbacks hands it on to a future of its own: whoever waits on
    # that future as it ends (tasks, through further gathers and shields) is judged as it is woken.
    handed = _HandedOn(told, answer, read_again=True)
    future._korvane_handed = handed
    if future._korvane_awaited:
        # Awaited directly as well: that task's verdict is one of the readers'.
        handed.waiting += 1
        future._korvane_told = (lambda: handed.judged(False), lambda: handed.judged(True))
    _follow_reads_of(holder, handed)
    if not holder.done():
        _judge_readers(handed, holder, _RELAYS_FOLLOWED)
    if handed.waiting == 0:
        if handed.followed and not holder.done():
            # Gathers nobody waits on yet (that one, or one further on: a gather of a shield), kept
            # to be awaited or read later: had if the program reads one of them, or the call itself,
            # given up once all of those have gone unread (this goes with the last: __del__), or as
            # the program exits.
            return
        # That future ended otherwise already (cancelled, another child's failure): given up
        # unless a gather or shield read next, in this same turn, hands it to a task.
        loop.call_soon(_given_up_if_unread, handed, holder)


def _lets_go_of_traceback(error, _):
    # Only the frames of asyncio's and of this module's own (wait_for's, the call future's) hold
    # the future: those go from the traceback, the program's own frames it went through stay.
    def own(tb):
        return tb.tb_frame.f_globals is globals() or _in_asyncio(tb.tb_frame)
    tb = error.__traceback__
    while tb is not None and own(tb):
        tb = tb.tb_next
    error.__traceback__ = tb
    while tb is not None:
        while tb.tb_next is not None and own(tb.tb_next):
            tb.tb_next = tb.tb_next.tb_next
        tb = tb.tb_next


_GATHERING = getattr(asyncio.tasks, "_GatheringFuture", None)


def _follow_reads_of(holder, handed):
    """Makes `holder`, a gather's own future that a call's answer is handed on to, one whose reads
    by the program's own code hand it the answer. Whether it is such a future now."""
    if _GATHERING is None or type(holder) not in (_GATHERING, _FollowedGathering):
        return False
    try:
        holder.__class__ = _FollowedGathering
    except TypeError:
        return False
    holder._korvane_followed = getattr(holder, "_korvane_followed", ()) + (handed,)
    handed.followed = True
    return True


def _returns_to_program(frame, loop):
    # as_completed's own awaitable reads the future it hands out and returns that to its awaiter;
    # so does Python 3.11's wait_for (raising a failure into it), whatever turn it reads in, unless
    # it runs as a task of its own that another wait_for waits on (that one judges it).
    if frame.f_globals.get("__name__") != "asyncio.tasks":
        return False
    if frame.f_code.co_name == "_wait_for_one":
        return True
    return frame.f_code is getattr(asyncio.tasks.wait_for, "__code__", None) and _returned_by_own_wait_for(frame, loop) is None


def _read_by_program(gathering, frame):
    if (frame is not None and (_in_asyncio(frame) or frame.f_globals is globals())
            and not _returns_to_program(frame, gathering.get_loop())):
        return  # a task's wake-up asking it (judged there), or a gather above reading it
    for handed in getattr(gathering, "_korvane_followed", ()):
        if _ends_holding(gathering, handed.answer):
            handed.tell(1)


if _GATHERING is not None:
    class _FollowedGathering(_GATHERING):
        """A gather's future that holds a call's answer: read by the program's own code (its
        result asked, awaited once done, awaited to its end) it has handed the program the answer.
        One nobody waited on as the answer reached it is given up once it, and the call's future,
        have gone unread."""

        # A failure raised from these holds their frames in its traceback, which the program (or
        # the call's record) may keep long after: each frame lets go of the gather as it ends, else
        # the gather, and the verdict of one nobody reads, given as it goes, would wait for that.
        def result(self):
            try:
                return super().result()
            finally:
                _read_by_program(self, sys._getframe(1))
                del self

        def exception(self):
            error = super().exception()
            if error is not None:
                _read_by_program(self, sys._getframe(1))
            return error

        def __await__(self):
            try:
                result = yield from super().__await__()
            except _CancelledError:
                raise
            except BaseException:
                _read_by_program(self, None)
                del self
                raise
            _read_by_program(self, None)
            return result

        __iter__ = __await__
else:
    _FollowedGathering = None


def _given_up_if_unread(handed, holder=None):
    # What was added to `holder` once it had ended (asyncio.wait() or as_completed() given a task
    # that was done as it was made, or before the code that waits on it came to it) is no callback
    # it holds but one on its way in the loop's queue: judged there as one it held would have been.
    if handed.waiting <= 0 and holder is not None and holder.done():
        scheduled = _scheduled_on(holder)
        if scheduled:
            _judge_readers(handed, holder, _RELAYS_FOLLOWED, scheduled=scheduled)
    if handed.waiting <= 0:
        handed.given_up()


def _scheduled_on(future):
    # The callbacks added to `future`, done, that the loop has yet to run; none where korvane
    # cannot see its queue.
    ready = getattr(future.get_loop(), "_ready", None)
    if not isinstance(ready, collections.deque):
        return []
    scheduled = []
    for handle in ready:
        args = getattr(handle, "_args", None)
        fn = getattr(handle, "_callback", None)
        if type(args) is tuple and len(args) == 1 and args[0] is future and not handle._cancelled \
                and not _is_wakeup(fn) and not isinstance(fn, _JudgedWakeup):
            scheduled.append((fn, None))
    return scheduled


def handed_on_by(frame):
    """The future that gather's or shield's callback, reading an outcome from `frame`, hands it on
    to; None where it is no such callback, or gather() itself reads it (what it returns holds it)."""
    holder = _relay_future(frame)
    return None if holder is None or _gathered_in_place(frame) else holder


def judge_readers_of(holder, answer, told, through_returns=False):
    """One of gather's or shield's callbacks hands `answer` on to `holder`, a future of its own:
    whoever waits on that future as it ends (tasks, through further gathers and shields) is judged
    as it is woken, and told[1]() runs if one has it, else told[0](). Whether a task waits."""
    handed = _HandedOn(told, answer, through_returns)
    waits = not holder.done() and _judge_readers(handed, holder, _RELAYS_FOLLOWED)
    if handed.waiting == 0:
        handed.tell(0)  # that future ended otherwise already (cancelled, another child's failure)
    return waits


_RELAYS = ("_done_callback", "_inner_done_callback")  # gather's, shield's
_RELAYS_FOLLOWED = 64  # gathers and shields in one another, from the call to the task


def _in_asyncio(frame):
    name = frame.f_globals.get("__name__", "") if frame is not None else ""
    return name == "asyncio" or name.startswith("asyncio.")


def _relay_future(frame):
    # The future a gather's or shield's callback, reading a child from `frame`, hands it on to.
    if frame is None or frame.f_code.co_name not in _RELAYS or frame.f_globals.get("__name__") != "asyncio.tasks":
        return None
    outer = frame.f_locals.get("outer")
    return outer if isinstance(outer, asyncio.Future) else None


def _returned_by_own_wait_for(frame, loop):
    # wait_for run as a task of its own (what gather() or shield() makes of it, or a wait_for of
    # a wait_for): the outcome it reads it returns, or raises, as the task's, to whatever waits on
    # that task, which may be cancelled before it resumes.
    if frame is None or frame.f_code is not getattr(asyncio.tasks.wait_for, "__code__", None):
        return None
    task = asyncio.current_task(loop)
    return task if task is not None and _wait_fors_down_to(task, frame) else None


def _had_by_awaiter(future, outcome):
    # The coroutine that awaited `future` resumes with its outcome: had, unless it is a wait_for
    # run as a task of its own (Python 3.12's awaits the call itself), which hands it on.
    frame = sys._getframe(2)
    if _returned_by_own_wait_for(frame, future.get_loop()) is not None:
        _follow(future, outcome, frame)
    else:
        _tell(future, 1)


def _gathered_in_place(frame):
    # gather() itself reading futures done already (Python 3.12 on): what it returns holds them.
    caller = frame.f_back if frame is not None else None
    return caller is not None and caller.f_code is getattr(asyncio.tasks.gather, "__code__", None)


def _copied_to(frame):
    # The future of this loop asyncio copies an outcome into (a chained future), if that is what reads it.
    if frame.f_code.co_name != "_copy_future_state":
        return None
    dest = frame.f_locals.get("dest")
    return dest if isinstance(dest, asyncio.Future) else None


def _relayed_to(fn):
    if type(fn) is not types.FunctionType or fn.__code__.co_name not in _RELAYS or fn.__module__ != "asyncio.tasks":
        return None
    try:
        outer = fn.__closure__[fn.__code__.co_freevars.index("outer")].cell_contents
    except (TypeError, ValueError, IndexError):
        return None
    return outer if isinstance(outer, asyncio.Future) else None


def judge_awaiters_through(done, answer, told, through_returns=False):
    """`done`, a future that gather() read in place as it was made (Python 3.12 on) and that ended
    at once holding `answer`, may itself be gathered by gathers still pending: the tasks waiting on
    those are judged as each wakes, as judge_readers_of does. Whether any task waits so."""
    holders = {}
    for task in asyncio.all_tasks(done.get_loop()):
        waiter = getattr(task, "_fut_waiter", None)
        if waiter is not None and not waiter.done() and _gathers(waiter, done, _RELAYS_FOLLOWED):
            holders[id(waiter)] = waiter
    if not holders:
        return False
    handed = _HandedOn(told, answer, through_returns)
    for holder in holders.values():
        _judge_readers(handed, holder, _RELAYS_FOLLOWED)
    if handed.waiting == 0:
        handed.tell(0)
    return True


def _gathers(future, child, depth):
    children = getattr(future, "_children", None) or ()
    return depth > 0 and any(each is child or _gathers(each, child, depth - 1) for each in children)


def waited_on(future):
    """Whether anything waits on `future`, pending (a task, a callback, a gather or shield)."""
    callbacks = () if future.done() else (getattr(future, "_callbacks", None) or ())
    return any(not _passes_on_cancel_only(fn) for fn, _ in callbacks)


def reads_nothing(fn):
    """Marks `fn`, a done callback of korvane's own that only watches a future, as no reader of
    what the future holds. Returns it."""
    fn._korvane_reads_nothing = True
    return fn


def _passes_on_cancel_only(fn):
    # shield's callback on its own future: it reads no outcome, only cancels what it shields.
    # Nor does a watcher of korvane's own.
    if getattr(fn, "_korvane_reads_nothing", False):
        return True
    return (type(fn) is types.FunctionType and fn.__code__.co_name == "_outer_done_callback"
            and fn.__module__ == "asyncio.tasks")


# asyncio's Task, and the one written in Python that stands in where its C accelerator is absent.
_TASK_TYPES = tuple({asyncio.Task, getattr(asyncio.tasks, "_PyTask", asyncio.Task)})


def _is_wakeup(fn):
    return isinstance(getattr(fn, "__self__", None), _TASK_TYPES) and getattr(fn, "__name__", "") in (
        "task_wakeup", "__wakeup")  # the C Task's, the Python Task's


def _releases_waiter(fn):
    # Python 3.11's wait_for (and its _cancel_and_wait) on the future it waits for: the task
    # waits on a future of its own, which this releases, and reads the outcome itself.
    func = getattr(fn, "func", None)
    if type(fn) is not functools.partial or type(func) is not types.FunctionType or not fn.args:
        return None
    if func.__name__ != "_release_waiter" or func.__module__ != "asyncio.tasks":
        return None
    return fn.args[0] if isinstance(fn.args[0], asyncio.Future) else None


class _JudgedWakeup:
    """A task's wake-up on a future, in its place among the future's callbacks, that first sees
    whether the task resumes with the future's outcome or is thrown CancelledError instead
    (nothing runs between the two), and tells each judge which."""
    __slots__ = ("wakeup", "task", "judges")

    def __init__(self, wakeup, task):
        self.wakeup = wakeup
        self.task = task
        self.judges = []

    def __call__(self, future):
        # The judges are told before the task steps, so that what it does next (listen again, say)
        # meets the verdict already; one that can tell only once the step is over returns what
        # then tells.
        resumes = not self.task._must_cancel and not future.cancelled()
        judges, self.judges = self.judges, []
        after_step = []
        try:
            for judge in judges:
                then = judge(resumes, future)
                if then is not None:
                    after_step.append(then)
        finally:
            try:
                self.wakeup(future)
            finally:
                # A failure the wake-up raised keeps this frame (its reader's caller) as long as
                # the program keeps the failure: not the future, nor what holds the answer.
                del future
                for then in after_step:
                    then()


def _judged_wakeups(future):
    """The wake-ups of the tasks waiting on `future`, each made one that judges (in its own
    place: the callbacks are taken off and put back in order)."""
    callbacks = list(getattr(future, "_callbacks", None) or ())
    made = {id(fn): _JudgedWakeup(fn, fn.__self__) for fn, _ in callbacks if _is_wakeup(fn)}
    if made:
        for fn in {id(fn): fn for fn, _ in callbacks}.values():
            future.remove_done_callback(fn)
        for fn, context in callbacks:
            future.add_done_callback(made.get(id(fn), fn), context=context)
    return [made.get(id(fn), fn) for fn, _ in callbacks if id(fn) in made or isinstance(fn, _JudgedWakeup)]


def _when_done(future, then):
    if future.done():
        then()
    else:
        future.add_done_callback(lambda _: then())


def _ends_holding(future, answer):
    return future.done() and not future.cancelled() and _holds_outcome(future, answer)


def _innermost(task):
    coro = task.get_coro()
    while isinstance(getattr(coro, "cr_await", None), types.CoroutineType):
        coro = coro.cr_await
    code = getattr(coro, "cr_code", None)
    return code.co_name if code is not None else None


def _judge_readers(handed, holder, depth, kept=None, watched=None, scheduled=None):
    """Judges whoever waits on `holder` (through the gathers and shields it feeds) as the answer
    reaches it: a task as it is woken; 3.11's wait_for by what it then returns. Only where no task
    waits on any of them, a callback of the program's own has it if the future it was added to
    ends holding it (one beside a task may only be cancelling it). Nobody waiting at all: given up
    (a future kept to be awaited later is read where korvane cannot see). Whether a task waits.
    `scheduled`: the callbacks added to `holder` once it was done, on their way already."""
    top = kept is None
    kept = [] if top else kept
    watched = [] if top else watched
    callbacks = scheduled if scheduled is not None else list(getattr(holder, "_callbacks", None) or ())
    tasks = _judged_wakeups(holder) if scheduled is None else []
    answer = handed.answer
    waits = bool(tasks)
    for wakeup in tasks:
        handed.waiting += 1
        wakeup.judges.append(functools.partial(_judge_resuming, handed, wakeup.task, depth))
    for callback, _ in callbacks:
        if isinstance(callback, _JudgedWakeup) or _is_wakeup(callback) or _passes_on_cancel_only(callback):
            continue
        waiter = _releases_waiter(callback)
        if waiter is not None:
            waits = _judge_wait_for(handed, holder, waiter, top, depth) or waits
            continue
        seen_by = _seen_by_waiting(callback)
        if seen_by is not None:
            # asyncio.wait's or as_completed's own callback only notes that it ended: a gather
            # followed is had where the program reads it; else the task woken by the wait, or the
            # one that takes it from as_completed's queue, is judged. Where neither can be seen, it
            # is no reader, and the call is given up unless another has it: said so rather than
            # said nothing of where its caller may have gone.
            if type(holder) is _FollowedGathering:
                watched.append(holder)  # a callback of the program's beside it is no reader either
            elif isinstance(seen_by, asyncio.Future):
                waits = _judge_waking_on(handed, holder, seen_by, top) or waits
            elif _taken_from(callback) is not None:
                _judge_taking_from(handed, holder, _taken_from(callback))
                waits = True
            else:
                watched.append(holder)
            continue
        onward = _relayed_to(callback)
        if onward is None or depth == 0:
            kept.append(holder)
        elif not onward.done():  # one done was cancelled, or failed by another child: it hands nothing on
            # A gather further on holds the answer as well: a task that gave it up may read it
            # there some turns later.
            _follow_reads_of(onward, handed)
            waits = _judge_readers(handed, onward, depth - 1, kept, watched) or waits
    # A followed gather that asyncio.wait() or as_completed() watches is had where the program reads
    # it, and given up where it goes unread: a callback beside it further in decides nothing. Nor
    # does one added once the future was done: it may only be cancelling the task that gave it up,
    # with nothing left to see it by.
    if top and not waits and scheduled is None and not any(type(future) is _FollowedGathering for future in watched):
        unread = {id(future) for future in watched}
        for future in {id(future): future for future in kept if id(future) not in unread}.values():
            handed.waiting += 1
            future.add_done_callback(functools.partial(_judge_kept, handed, depth))
    return waits


def _judge_kept(handed, depth, done):
    # A future with only callbacks of the program's on it as the answer reached it has ended: had
    # if it holds the answer, unless asyncio.wait() or as_completed() was given it since, once it
    # was done (their callbacks on their way still), in a task that came to it later: that task
    # is the reader, and the callbacks may only be cancelling it.
    watching = [(fn, context) for fn, context in _scheduled_on(done) if _seen_by_waiting(fn) is not None]
    if watching:
        _judge_readers(handed, done, depth, scheduled=watching)
        handed.judged(False)
    else:
        handed.judged(_ends_holding(done, handed.answer))


def _wait_fors_down_to(task, frame=None):
    # Whether `task`'s coroutine is wait_for itself (what gather() or shield() makes of a
    # wait_for), down through the wait_fors it awaits (Python 3.12's wait_for of a wait_for runs
    # both in one task) to `frame`, or to the one awaiting now: what it resumes with, it returns or
    # raises as the task's own outcome, and no code of the program's sees it on the way.
    code = getattr(asyncio.tasks.wait_for, "__code__", None)
    coro = task.get_coro()
    if frame is not None:
        # Running: up from `frame` through the frames that resumed it (a running coroutine names
        # nothing it awaits) to the task's own.
        top = getattr(coro, "cr_frame", None)
        for _ in range(_RELAYS_FOLLOWED):
            if frame is None or frame.f_code is not code:
                return False
            if frame is top:
                return True
            frame = frame.f_back
        return False
    for _ in range(_RELAYS_FOLLOWED):  # suspended: down what each awaits
        if getattr(coro, "cr_code", None) is not code:
            return False
        inner = coro.cr_await
        if not isinstance(inner, types.CoroutineType):
            return True
        coro = inner
    return False


def _judged_through(handed, task, depth):
    # `task` ends with the outcome as its own: those waiting on it are judged in its place; none
    # (the shield that made it cancelled, say): given up. One that has ended already handed it to
    # readers korvane can no longer see (a cancelled gather drops it): given up, said rather
    # than left unsaid.
    if task.done():
        handed.judged(False, task)
        return
    _judge_readers(handed, task, depth - 1)
    handed.waiting -= 1
    if handed.waiting <= 0:
        handed.given_up()


def _judge_resuming(handed, task, depth, resumes, done):
    """A task woken on `done` has the answer if it resumes with it, unless (where the answer is
    followed through returns) it returns it in that very step to tasks awaiting it: then they are
    judged so, each as it wakes (their wake-ups are taken now, while the task is still pending).
    What tells once the step is over, if anything."""
    answer = handed.answer
    if resumes and depth > 0 and _holds_outcome(done, answer) and _wait_fors_down_to(task):
        _judged_through(handed, task, depth)
        return None
    if not (resumes and _holds_outcome(done, answer)):
        if not handed.through_returns:
            # A call's: thrown CancelledError (its bound), the task may still read the call itself
            # in that step (awaiting it again once a shield's bound passed): given up only after.
            return lambda: handed.judged(False, task)
        handed.judged(False)
        return None
    onward = _judged_wakeups(task) if handed.through_returns and depth > 0 and not task.done() else []
    if not onward:
        handed.judged(True)
        return None
    returned = []
    for wakeup in onward:
        wakeup.judges.append(lambda resumes, done, task=wakeup.task: (
            _judge_resuming(handed, task, depth - 1, resumes, done) if returned else None))

    def then():
        if task.done() and not task.cancelled() and _holds_outcome(task, answer):
            returned.append(True)
            handed.waiting += len(onward)
            handed.judged(False)  # handed on: its awaiters tell
        else:
            handed.judged(True)
    return then


def _judge_wait_for(handed, holder, waiter, top, depth):
    # Python 3.11's wait_for(holder): woken normally (holder done, or its bound) it returns the
    # holder's outcome, once done, or raises TimeoutError; thrown CancelledError it returns the
    # outcome only if the holder is done then. Its _cancel_and_wait then returns it only where no
    # cancel was asked (the bound's path). `top`: the holder is the one being set now, done before
    # any task steps.
    answer = handed.answer
    loop = holder.get_loop()
    tasks = [task for task in asyncio.all_tasks(loop) if getattr(task, "_fut_waiter", None) is waiter]
    for task in tasks:
        ending = _innermost(task) == "_cancel_and_wait"

        def returns(it, task=task):
            # Whether the wait_for in `task` returns the holder's outcome: had, unless the task is
            # a wait_for of its own, which returns it to those waiting on it, judged in its place.
            if it and depth > 0 and _wait_fors_down_to(task):
                _judged_through(handed, task, depth)
            else:
                handed.judged(it, task)

        def judge(resumes, _, task=task, ending=ending, returns=returns):
            if ending:
                returns(resumes and task.cancelling() == 0 and _ends_holding(holder, answer))
            elif resumes:
                _when_done(holder, lambda: returns(_ends_holding(holder, answer)))
            else:
                returns(_ends_holding(holder, answer))
        handed.waiting += 1
        if not waiter.done():
            for wakeup in _judged_wakeups(waiter):
                if wakeup.task is task:
                    wakeup.judges.append(judge)
                    break
            else:
                handed.judged(False, task)
            continue
        # Its wake-up is on its way already: the holder is done by then only if it is being set now.
        resumes = not task._must_cancel and not waiter.cancelled()
        if top or resumes:
            _when_done(holder, lambda judge=judge, resumes=resumes: judge(resumes, waiter))
        else:
            judge(False, waiter)
    return bool(tasks)


def _seen_by_waiting(fn):
    # asyncio.wait's callback on a future it waits for (then the future its task waits on, which
    # this sets), or as_completed's (True): neither reads the outcome.
    if type(fn) is not types.FunctionType or fn.__module__ != "asyncio.tasks" or fn.__name__ != "_on_completion":
        return None
    if fn.__qualname__.startswith("_wait."):
        try:
            waiter = fn.__closure__[fn.__code__.co_freevars.index("waiter")].cell_contents
        except (TypeError, ValueError, IndexError):
            return True
        return waiter if isinstance(waiter, asyncio.Future) else True
    return True if fn.__qualname__.startswith("as_completed.") else None


def _taken_from(fn):
    # as_completed's callback on a future it hands out: the queue it puts that future in once done.
    if type(fn) is not types.FunctionType or fn.__module__ != "asyncio.tasks" or \
            not fn.__qualname__.startswith("as_completed."):
        return None
    try:
        queue = fn.__closure__[fn.__code__.co_freevars.index("done")].cell_contents
    except (TypeError, ValueError, IndexError):
        return None
    return queue if isinstance(queue, asyncio.Queue) else None


def _takes_from(task, queue):
    # Whether `task` waits in as_completed's awaitable for what it puts in `queue`, awaited by the
    # task's own code (one run as a task of its own returns it to what korvane does not follow).
    coro = task.get_coro()
    if getattr(coro, "cr_code", None) is not None and coro.cr_code.co_name == "_wait_for_one":
        return False
    for _ in range(_RELAYS_FOLLOWED):
        frame = getattr(coro, "cr_frame", None)
        if frame is None:
            return False
        if frame.f_code is getattr(asyncio.Queue.get, "__code__", None) and frame.f_locals.get("self") is queue:
            return True
        coro = getattr(coro, "cr_await", None)
    return False


def _judge_taking_from(handed, holder, queue):
    """as_completed() puts `holder` in `queue` as it ends, and wakes the task waiting in one of the
    awaitables it hands out: that task, once it takes `holder` from the queue, returns its outcome
    to the code awaiting that awaitable in the same step. Thrown CancelledError instead, or taking
    another, it has not; nobody waiting for it there, nobody korvane can see reads it."""
    answer = handed.answer
    handed.waiting += 1

    def put(_):
        if not any(each is holder for each in queue._queue):
            handed.judged(False)  # its bound passed first: as_completed() no longer hands it out
            return
        for task in asyncio.all_tasks(holder.get_loop()):
            waiter = getattr(task, "_fut_waiter", None)
            if waiter is None or not waiter.done() or not _takes_from(task, queue):
                continue
            wakeup = _wakeup_on_its_way(task, waiter)
            if wakeup is None:
                continue

            def judge(resumes, _, task=task):
                def then():
                    taken = resumes and not any(each is holder for each in queue._queue)
                    handed.judged(taken and _ends_holding(holder, answer), task)
                return then
            wakeup.judges.append(judge)
            return
        handed.judged(False)
    holder.add_done_callback(reads_nothing(put))


def _judge_waking_on(handed, holder, waiter, top):
    # A task in asyncio.wait() on `holder`: had if it resumes with `holder` ended holding the
    # answer (among those it is told are done), given up if it is thrown CancelledError instead.
    # `top`: the holder is the one being set now. A task whose wake-up is on its way already (its
    # bound passed, another future it waits for ended) resumes before a holder further on (a
    # gather in a gather, a shield in a shield) is set in a later turn: that holder is not among
    # those it is told are done.
    answer = handed.answer
    tasks = [task for task in asyncio.all_tasks(holder.get_loop()) if getattr(task, "_fut_waiter", None) is waiter]
    for task in tasks:
        def judge(resumes, _, task=task):
            return lambda: handed.judged(resumes and _ends_holding(holder, answer), task)
        handed.waiting += 1
        if not waiter.done():
            for wakeup in _judged_wakeups(waiter):
                if wakeup.task is task:
                    wakeup.judges.append(judge)
                    break
            else:
                handed.judged(False, task)
        elif top:
            # Its wake-up is on its way: the task may yet be cancelled before it runs (a cancel later
            # in this same turn), and then resumes with nothing. Judged as that wake-up runs.
            wakeup = _wakeup_on_its_way(task, waiter)
            if wakeup is not None:
                wakeup.judges.append(judge)
                continue
            resumes = not task._must_cancel and not waiter.cancelled()
            _when_done(holder, lambda resumes=resumes, task=task: handed.judged(
                resumes and _ends_holding(holder, answer), task))
        else:
            handed.judged(False, task)
    return bool(tasks)


def _wakeup_on_its_way(task, waiter):
    """The wake-up of `task` on `waiter`, done already, as the loop's queue of ready callbacks holds
    it, made one that judges (in its place there); None where korvane cannot find it there."""
    ready = getattr(task.get_loop(), "_ready", None)
    for handle in ready if isinstance(ready, collections.deque) else ():
        fn = getattr(handle, "_callback", None)
        if isinstance(fn, _JudgedWakeup) and fn.task is task:
            return fn
        if _is_wakeup(fn) and fn.__self__ is task and getattr(handle, "_args", None) == (waiter,):
            if handle._cancelled:
                return None
            made = handle._callback = _JudgedWakeup(fn, task)
            return made
    return None


def _holds_outcome(future, answer):
    error = future._exception
    if error is not None:
        return error is answer
    return _holds(future._result, answer, 4)


def _holds(value, answer, depth):
    if value is answer:
        return True
    return depth > 0 and isinstance(value, (list, tuple)) and any(_holds(part, answer, depth - 1) for part in value)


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
    py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
    py::object context = py::module_::import("contextvars").attr("copy_context")();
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
    // Nothing of it holds the loop itself (its future does, until it is settled or dropped).
    struct Arrival {
        PyRef future;
        PyRef context;
        Delivery delivery;
    };

    /// With the lock held, on the loop's thread: the door of `loop`, made at the first call;
    /// none where the loop takes no reader (or is closed), which is remembered too.
    static std::shared_ptr<LoopDoor> of(py::handle loop) {
        auto& doors = open_doors();
        if (auto found = doors.find(loop.ptr()); found != doors.end()) return found->second.door;
        PyObject* key = loop.ptr();
        // Once the loop object is gone, its door is shut and forgotten.
        py::object forget = py::cpp_function([key](py::handle) {
            auto& doors = open_doors();
            if (auto found = doors.find(key); found != doors.end()) {
                if (found->second.door) found->second.door->shut();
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

    /// On any thread, without the lock: false (`arrival` kept) once the door is shut.
    bool hand_in(Arrival& arrival) {
        std::lock_guard lock(mutex_);
        if (shut_) return false;
        waiting_.push_back(std::move(arrival));
        if (!signalled_) {
            signalled_ = true;
            // Under the mutex: the door's fd is never closed while this writes to it.
            const std::uint64_t one = 1;
            (void)!write(fd_, &one, sizeof one);
        }
        return true;
    }

    ~LoopDoor() { shut(); }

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
            if (auto* door = reinterpret_cast<Reader*>(self)->door) (*door)->settle_arrivals();
            Py_RETURN_NONE;
        }
        static int traverse(PyObject* self, visitproc visit, void* arg) {
            Py_VISIT(Py_TYPE(self));
            Py_VISIT(reinterpret_cast<Reader*>(self)->tasks);
            auto* door = reinterpret_cast<Reader*>(self)->door;
            return door ? (*door)->visit_waiting(visit, arg) : 0;
        }
        static int clear(PyObject* self) {
            // Moved out first: what the shut drops may run Python, which may come back here.
            std::unique_ptr<std::shared_ptr<LoopDoor>> door(std::exchange(reinterpret_cast<Reader*>(self)->door, nullptr));
            if (door) (*door)->shut();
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
        }
        return 0;
    }

    explicit LoopDoor(int fd) : fd_(fd) {}

    // On the loop's thread, with the lock held. The fd is read before the results are taken: a
    // result handed in after that read writes again and is settled at the next wake-up.
    void settle_arrivals() {
        std::uint64_t count;
        (void)!read(fd_, &count, sizeof count);
        std::vector<Arrival> arrived;
        {
            std::lock_guard lock(mutex_);
            arrived.swap(waiting_);
            signalled_ = false;
        }
        for (Arrival& arrival : arrived) settle_one(arrival);
    }

    // Within the caller's context, as a Python callback of the loop would run.
    static void settle_one(Arrival& arrival) {
        static PyObject* const done = PyUnicode_InternFromString("done");
        static PyObject* const set_result = PyUnicode_InternFromString("set_result");
        static PyObject* const set_exception = PyUnicode_InternFromString("set_exception");
        PyObject* future = arrival.future.get().ptr();
        auto is_done = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(future, done));
        if (!is_done) {
            py::error_already_set().discard_as_unraisable("korvane delivery");
            return;
        }
        if (PyObject_IsTrue(is_done.ptr()) == 1) return;  // cancelled: nobody awaits it
        PyObject* context = arrival.context.get().ptr();
        if (PyContext_Enter(context) != 0) {
            py::error_already_set().discard_as_unraisable("korvane delivery");
            return;
        }
        {
            auto [ok, value] = settle(arrival.delivery);
            auto set = py::reinterpret_steal<py::object>(
                PyObject_CallMethodOneArg(future, ok ? set_result : set_exception, value.ptr()));
            if (!set) py::error_already_set().discard_as_unraisable("korvane delivery");
        }
        (void)PyContext_Exit(context);
    }

    // What waited is dropped by the caller's thread, after the door's mutex is released.
    void shut() {
        std::vector<Arrival> dropped;
        std::lock_guard lock(mutex_);
        if (shut_) return;
        shut_ = true;
        reader_ = nullptr;
        close(fd_);
        dropped.swap(waiting_);
    }

    std::mutex mutex_;
    std::vector<Arrival> waiting_;
    bool signalled_ = false;  // written to since the loop last read
    bool shut_ = false;
    const int fd_;
    PyObject* reader_ = nullptr;  // the loop's reader of this door, until shut (with the lock held)
};

py::object door_table(py::handle loop, bool make) { return LoopDoor::table_of(loop, make); }

// Hands the result to the loop: straight through its door unless a record the task's step
// logged is still to run (it comes first), else through the delivery thread. The worker's other
// tasks never wait for the lock.
void deliver(TaskLocals locals, PyRef future, Delivery delivery, const std::shared_ptr<LoopDoor>& door) {
    if (door && !detail::records_to_follow()) {
        LoopDoor::Arrival arrival{std::move(future), std::move(locals.context), std::move(delivery)};
        // Refused once shut: its loop is closed or gone, and nobody is left to await the future.
        (void)door->hand_in(arrival);
        return;
    }
    (void)run_in_python([locals = std::move(locals), future = std::move(future), delivery = std::move(delivery)] {
        // Where the task had a door its loop was not held (see spawn_future): the future's.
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

py::object spawn_into(Task<Delivery> task, TaskLocals locals, py::object future);

}  // namespace

py::object spawn_future(Task<Delivery> task) {
    TaskLocals locals = current_locals();
    py::object future = call_method(locals.loop.get(), "create_future");
    return spawn_into(std::move(task), std::move(locals), std::move(future));
}

py::object spawn_future(Task<Delivery> task, CallerWatch watch) {
    TaskLocals locals = current_locals();
    py::object future = call_method(helpers(), "CallFuture", locals.loop.get(), py::cpp_function(std::move(watch.given_up)),
                                    py::cpp_function(std::move(watch.delivered)));
    return spawn_into(std::move(task), std::move(locals), std::move(future));
}

namespace {

py::object spawn_into(Task<Delivery> task, TaskLocals locals, py::object future) {
    auto cancel = std::make_shared<CancelSwitch>();
    call_method(future, "add_done_callback", py::cpp_function([cancel](py::handle done) {
        if (call_method(done, "cancelled").cast<bool>()) cancel->fire();
    }));
    PyRef future_ref(future);
    auto door = LoopDoor::of(locals.loop.get());
    // Where the door takes the answer the loop is not needed, and is not held: it goes here, with
    // the lock held, not through the delivery thread once the answer is in.
    if (door) locals.loop = PyRef();
    {
        WithoutTheLock unlocked;
        // Moved, not copied: the answer at the door must hold the future's only reference (see LoopDoor).
        base::async::spawn(run_for_python(std::move(task), std::move(cancel), std::move(locals), std::move(future_ref),
                                          std::move(door)));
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
    // Set on the loop's thread, as any answer: a closed loop has nobody left to await it.
    auto written = [loop = PyRef(loop), future = PyRef(future)] {
        try {
            call_method(loop.get(), "call_soon_threadsafe", helpers().attr("complete"), future.get(), true, py::none());
        } catch (py::error_already_set&) {
        }
    };
    if (!detail::run_after_all_records(std::move(written))) call_method(future, "set_result", py::none());
    return future;
}

// ---- Python to native ---------------------------------------------------------------------------

namespace {

struct Reporter {
    std::mutex mutex;
    std::optional<oneshot::Sender<PyOutcome>> sender;

    void send(PyOutcome outcome) {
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
    py::dict options;
    options["context"] = locals.context.get();
    py::object handover = helpers().attr("Handover")(awaitable);
    py::object spawn = helpers().attr("spawn_reporting");
    if (ended)
        call_method_with(locals.loop.get(), "call_soon_threadsafe", options, spawn, handover, report, ended);
    else
        call_method_with(locals.loop.get(), "call_soon_threadsafe", options, spawn, handover, report);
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
