"""A scheduler worker that has a record or a result for Python, or a call to make into it (a
strategy hook's), does not wait for the interpreter lock: the worker's other tasks run on while
Python holds it, and what reaches Python keeps its order."""
# ctest runs this file in 2 parts.

import asyncio
import ctypes
import gc
import logging
import os
import sys
import textwrap
import threading
import time
import warnings
import weakref

import pytest

import korvane
from conftest import run_python

HELD_MS = 300
# The task acts once this thread holds the lock in the watching seam: this long at most, a bound
# only a hang reaches.
DELAY_MS = 30_000


@pytest.fixture(scope="module")
def seams():
    plain = ctypes.CDLL(korvane.__file__)  # releases the lock per call
    held = ctypes.PyDLL(korvane.__file__)  # keeps it
    plain.korvane_testing_log_beside_ticker.argtypes = [ctypes.c_int]
    held.korvane_testing_deliver_beside_ticker.argtypes = [ctypes.c_int]
    held.korvane_testing_deliver_beside_ticker.restype = ctypes.py_object
    held.korvane_testing_drop_beside_ticker.argtypes = [ctypes.py_object, ctypes.c_int]
    held.korvane_testing_call_beside_ticker.argtypes = [ctypes.py_object, ctypes.c_int]
    held.korvane_testing_log_then_call.argtypes = [ctypes.py_object]
    held.korvane_testing_call_given_up_after.argtypes = [ctypes.py_object, ctypes.c_int]
    held.korvane_testing_hold_interpreter_lock.argtypes = [ctypes.c_int]
    held.korvane_testing_hold_interpreter_lock_while_the_ticker_runs.restype = ctypes.c_int
    return plain, held


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=0)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@pytest.fixture
def messages():
    handler = Collect()
    logger = logging.getLogger("korvane.testing")
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    yield handler.messages
    logger.removeHandler(handler)


class Dropped:
    pass


def log_beside_the_ticker():
    logging.getLogger("korvane.testing").info("logged beside the ticker")


@pytest.mark.parametrize("what", ["log", "drop a reference, log", "log, deliver", "call into Python"])
def test_a_worker_runs_its_other_tasks_while_python_holds_the_lock(seams, messages, what):
    plain, held = seams
    dropped = Dropped()
    refs = sys.getrefcount(dropped)

    async def main():
        future = None
        if what == "log, deliver":
            future = held.korvane_testing_deliver_beside_ticker(DELAY_MS)
        elif what == "drop a reference, log":
            held.korvane_testing_drop_beside_ticker(dropped, DELAY_MS)
        elif what == "call into Python":  # as a hook call does
            held.korvane_testing_call_beside_ticker(log_beside_the_ticker, DELAY_MS)
        else:
            plain.korvane_testing_log_beside_ticker(DELAY_MS)
        # The task logs (and delivers) while this thread keeps the lock in a C call, which ends
        # once the ticker beside the task has ticked on after it.
        ran = held.korvane_testing_hold_interpreter_lock_while_the_ticker_runs()
        assert ran == 1, "the ticker beside the task stood still while Python held the lock"
        if future is not None:
            assert await asyncio.wait_for(future, 30) is None
            # Logged before the result was delivered: it reached Python first.
            assert messages == ["logged beside the ticker"]

    asyncio.run(main())
    deadline = time.monotonic() + 10
    # The native reference goes under the lock by the queue of Python work, the record by the
    # log's: either may come first.
    while (not messages or sys.getrefcount(dropped) != refs) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert messages == ["logged beside the ticker"]
    assert sys.getrefcount(dropped) == refs


def test_a_record_logged_before_a_call_into_python_reaches_python_first(seams, messages):
    _, held = seams
    seen = []
    called = threading.Event()

    def call():
        seen.append(len(messages))
        called.set()

    rounds = 20  # which thread gets the lock first varies: each round is a chance to go wrong
    for _ in range(rounds):
        called.clear()
        held.korvane_testing_log_then_call(call)
        # The record waits in the queue while the task waits for the lock to call.
        held.korvane_testing_hold_interpreter_lock(50)
        assert called.wait(10)
    assert seen == list(range(1, rounds + 1))


def test_a_call_whose_task_gave_up_before_its_turn_is_not_made(seams):
    # As when its run ended (stopped or failed) while the call waited: nobody asks for it any more.
    _, held = seams
    calls = []
    held.korvane_testing_call_given_up_after(lambda: calls.append("given up"), 60)
    # The task asks for its call and gives up while this thread keeps the lock.
    held.korvane_testing_hold_interpreter_lock(HELD_MS)
    held.korvane_testing_log_then_call(lambda: calls.append("asked later"))  # runs after it, in order
    deadline = time.monotonic() + 10
    while not calls and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.05)
    assert calls == ["asked later"]


def test_what_a_worker_handed_over_reaches_python_at_exit():
    # Exit handlers run last registered first: the one registered after the import runs just
    # before korvane's, the one registered before it just after, so between them is korvane's exit.
    result = run_python(
        "import atexit, time\n"
        "began = []\n"
        "atexit.register(lambda: print(f'exit took {time.monotonic() - began[0]:.3f} s'))\n"
        "import ctypes, logging, sys, korvane\n"
        "atexit.register(lambda: began.append(time.monotonic()))\n"
        "logging.basicConfig(level=logging.INFO, stream=sys.stdout, format='%(name)s %(message)s')\n"
        "ctypes.CDLL(korvane.__file__).korvane_testing_log_beside_ticker(1)\n"
        "ctypes.PyDLL(korvane.__file__).korvane_testing_hold_interpreter_lock(100)\n",
        timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    record, took = result.stdout.splitlines()
    assert record == "korvane.testing logged beside the ticker"
    # The exit waits for records in flight at most 5 s: none is left, so it does not wait.
    assert float(took.split()[2]) < 2.5, took


# Daemon threads in korvane calls that give the interpreter lock up as they hand work to the
# workers, over and over, while the main thread returns: the interpreter ends each thread that takes
# the lock back once it is finalising, inside korvane's native frames.
DAEMONS_GIVING_THE_LOCK_UP = textwrap.dedent("""
    import ctypes, threading, korvane
    held = ctypes.PyDLL(korvane.__file__)
    held.korvane_testing_log_then_call.argtypes = [ctypes.py_object]
    started = threading.Barrier(5)

    def hands_work_over():
        started.wait()
        while True:
            held.korvane_testing_log_then_call(lambda: None)

    for _ in range(4):
        threading.Thread(target=hands_work_over, daemon=True).start()
    started.wait()
""")


@pytest.mark.parametrize("run", range(3))
def test_daemon_threads_inside_korvane_calls_as_the_program_ends_leave_it_to_end_cleanly(run):
    result = run_python(DAEMONS_GIVING_THE_LOCK_UP, timeout=60)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr


# Daemon threads writing korvane records over and over while the main thread returns: the
# program's code korvane runs for each record (its handlers, and the making of the record:
# logging's own LogRecord, or a record factory of the program's) may give the interpreter lock up,
# and the finalising interpreter ends the thread that takes it back there, whichever thread runs
# the record (korvane's own delivery thread included). Nothing is written to standard error: the
# thousands of INFO records the handlers had not taken by the exit's bound are dropped, as
# logging.lastResort would drop them.
DAEMONS_LOGGING = textwrap.dedent("""
    import ctypes, logging, threading, time, korvane
    MAKER
    class Handler(logging.Handler):
        def emit(self, record):
            HANDLES
    logging.basicConfig(level=logging.INFO, handlers=[Handler()])
    held = ctypes.PyDLL(korvane.__file__)
    held.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    started = threading.Barrier(5)

    def logs():
        started.wait()
        while True:
            held.korvane_testing_log(3, b"korvane::testing", b"a record")

    for _ in range(4):
        threading.Thread(target=logs, daemon=True).start()
    started.wait()
    time.sleep(0.05)
""")
RECORD_FACTORY_THAT_GIVES_THE_LOCK_UP = """
made = logging.getLogRecordFactory()
def gives_the_lock_up(*args, **kwargs):
    time.sleep(0.001)
    return made(*args, **kwargs)
logging.setLogRecordFactory(gives_the_lock_up)
"""


# Under AddressSanitizer the thread the interpreter ends is unwound (pthread_exit) past the
# sanitizer's own bookkeeping of its stack, which then reports the frame that catches it: known.
UNDER_A_SANITIZER = pytest.mark.xfail(
    "libasan" in os.environ.get("LD_PRELOAD", ""), strict=False,
    reason="known: a sanitizer cannot follow the stack of a thread the interpreter ends into the frame that catches it")


@pytest.mark.parametrize("maker, handles", [
    ("pass", "time.sleep(0.02)"), ("pass", "pass"), (RECORD_FACTORY_THAT_GIVES_THE_LOCK_UP, "pass")],
    ids=["a handler that gives the lock up", "logging's own records", "a record factory that gives the lock up"])
@UNDER_A_SANITIZER
def test_daemon_threads_logging_as_the_program_ends_leave_it_to_end_cleanly(maker, handles):
    for _ in range(10):
        result = run_python(DAEMONS_LOGGING.replace("MAKER", maker).replace("HANDLES", handles), timeout=60)
        assert (result.returncode, result.stderr) == (0, ""), result.stderr


def test_work_handed_over_inside_a_job_that_gave_the_lock_up_runs_after_it():
    # The thread running the queued work must not wait for its own turn: it would wait for ever.
    result = run_python(
        "import ctypes, korvane\n"
        "print(ctypes.CDLL(korvane.__file__).korvane_testing_hand_over_inside_a_job())\n",
        timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1\n"


def test_a_log_handler_that_blocks_for_ever_holds_the_exit_up_5_s_at_most():
    # The handler waits on an event nobody sets, inside the delivery thread; the script then
    # ends. Under a watchdog: the exit gives up on the handler after 5 s and the process leaves.
    script = (
        "import ctypes, logging, threading, time, korvane\n"
        "entered = threading.Event()\n"
        "class Blocks(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        entered.set()\n"
        "        threading.Event().wait()\n"
        "logger = logging.getLogger('korvane.testing')\n"
        "logger.setLevel(logging.INFO)\n"
        "logger.addHandler(Blocks())\n"
        "ctypes.CDLL(korvane.__file__).korvane_testing_log_beside_ticker(1)\n"
        "assert entered.wait(10)\n"
        "print('blocked', time.monotonic(), flush=True)\n")
    result = run_python(script, timeout=30)
    ended = time.monotonic()  # the same clock as the script's, from its start to its end
    assert result.returncode == 0, result.stderr
    word, blocked_at = result.stdout.split()
    assert word == "blocked", result.stdout
    took = ended - float(blocked_at)
    assert took < 6, f"the exit took {took:.1f} s"


# The system's call a thread sleeps in (std::this_thread::sleep_for), as /proc shows it.
CLOCK_NANOSLEEP = {"x86_64": "230", "aarch64": "115"}


@pytest.mark.skipif(os.uname().machine not in CLOCK_NANOSLEEP, reason="the system call's number is known here")
def test_a_delivery_thread_the_exit_went_on_without_does_not_end_once_its_handler_returns():
    # The handler blocks on the delivery thread past the exit's 5 s bound, and is let go by a hook
    # that runs after korvane's part of the exit. The thread, left to the process's end, must not
    # end then: its end runs its thread-local destructors (OpenSSL's among them) beside the
    # process's exit handlers. The hook waits until the thread has ended, or sleeps for good.
    script = (
        "import atexit, os, threading, time\n"
        "released, returning, thread = threading.Event(), threading.Event(), []\n"
        "def let_the_handler_go():\n"
        "    released.set()\n"
        "    assert returning.wait(30)\n"
        "    task = f'/proc/self/task/{thread[0]}/syscall'\n"
        "    while True:\n"
        "        try:\n"
        "            with open(task) as status: call = status.read().split()[0]\n"
        "        except (FileNotFoundError, ProcessLookupError):\n"
        "            print('ended', flush=True); break\n"
        f"        if call == {CLOCK_NANOSLEEP.get(os.uname().machine)!r}:\n"
        "            print('sleeps', flush=True); break\n"
        "        time.sleep(0.001)\n"
        "atexit.register(let_the_handler_go)\n"
        "import ctypes, logging, korvane\n"
        "entered = threading.Event()\n"
        "class Blocks(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        thread.append(threading.get_native_id())\n"
        "        entered.set()\n"
        "        released.wait()\n"
        "        returning.set()\n"
        "logger = logging.getLogger('korvane.testing')\n"
        "logger.setLevel(logging.INFO)\n"
        "logger.addHandler(Blocks())\n"
        "ctypes.CDLL(korvane.__file__).korvane_testing_log_beside_ticker(1)\n"
        "assert entered.wait(10)\n")
    result = run_python(script, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "sleeps\n", result.stderr


def test_the_exit_ends_once_a_record_handled_in_place_has_run():
    # At exit korvane waits for the records still pending, one of them handled in place by a
    # daemon thread for 1 s: its end, not the 5 s bound, lets the exit go on.
    script = (
        "import ctypes, logging, threading, time, korvane\n"
        "log = ctypes.PyDLL(korvane.__file__).korvane_testing_log\n"
        "log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]\n"
        "entered = threading.Event()\n"
        "class Slow(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        assert record.threadName == 'writer'\n"
        "        entered.set()\n"
        "        time.sleep(1)\n"
        "logger = logging.getLogger('korvane.testing')\n"
        "logger.setLevel(logging.INFO)\n"
        "logger.addHandler(Slow())\n"
        "threading.Thread(target=log, args=(3, b'korvane::testing', b'in place'), name='writer', daemon=True).start()\n"
        "assert entered.wait(10)\n"
        "print('handling', time.monotonic(), flush=True)\n")
    result = run_python(script, timeout=30)
    ended = time.monotonic()
    assert result.returncode == 0, result.stderr
    word, handling_at = result.stdout.split()
    assert word == "handling", result.stdout
    took = ended - float(handling_at)
    assert took < 3.5, f"the exit took {took:.1f} s"


# What a call run in place, on the main thread, raises: a log handler's record, or a hook's call
# queued by a worker and run with the results the main thread hands over. What ends the program
# reaches the caller as it would come out of `logging` or the call itself; anything else is
# reported as unraisable and the call returns.
IN_PLACE = (
    "import ctypes, logging, os, signal, sys, threading, time, korvane\n"
    "dll = ctypes.PyDLL(korvane.__file__)\n"
    "dll.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]\n"
    "dll.korvane_testing_call_run_in_place.argtypes = [ctypes.py_object]\n"
    "entered = threading.Event()\n"
    "where = []\n"
    "def body():\n"
    "    where.append(threading.current_thread().name)\n"
    "    entered.set()\n"
    "    %s\n"
    "class Handler(logging.Handler):\n"
    "    def emit(self, record):\n"
    "        body()\n"
    "logger = logging.getLogger('korvane.testing')\n"
    "logger.setLevel(logging.INFO)\n"
    "logger.addHandler(Handler())\n"
    "def interrupt():\n"
    "    if entered.wait(30):\n"
    "        os.kill(os.getpid(), signal.SIGINT)\n"
    "if %r:\n"
    "    threading.Thread(target=interrupt, daemon=True).start()\n"
    "try:\n"
    "    %s\n"
    "    print('returned', where, flush=True)\n"
    "except KeyboardInterrupt:\n"
    "    print('KeyboardInterrupt', where, flush=True)\n"
    "except SystemExit as exit:\n"
    "    print('SystemExit', exit.code, where, flush=True)\n")


@pytest.mark.parametrize("call", [
    "dll.korvane_testing_log(3, b'korvane::testing', b'in place')",
    "dll.korvane_testing_call_run_in_place(body)",
], ids=["a record's handler", "a hook's call"])
@pytest.mark.parametrize("raised, interrupted, out", [
    ("time.sleep(30)", True, "KeyboardInterrupt ['MainThread']\n"),
    ("sys.exit(3)", False, "SystemExit 3 ['MainThread']\n"),
    ("raise ValueError('the handler failed')", False, "returned ['MainThread']\n"),
], ids=["SIGINT while it sleeps", "sys.exit", "ValueError"])
def test_what_a_call_run_in_place_raises_to_end_the_program_reaches_the_caller(call, raised, interrupted, out):
    result = run_python(IN_PLACE % (raised, interrupted, call), timeout=60)
    assert (result.returncode, result.stdout) == (0, out), result.stderr
    if out.startswith("returned"):
        assert "the handler failed" in result.stderr


@pytest.fixture(scope="module")
def log_then_answer():
    seam = ctypes.PyDLL(korvane.__file__).korvane_testing_log_then_answer
    seam.argtypes = [ctypes.c_int]
    seam.restype = ctypes.py_object
    return seam


class Slow(Collect):
    def emit(self, record):
        time.sleep(0.002)  # the answer is ready long before this handler is done
        super().emit(record)


def test_a_record_a_task_logs_before_its_answer_reaches_the_handlers_first(log_then_answer):
    slow = Slow()
    logger = logging.getLogger("korvane.testing")
    logger.setLevel(logging.INFO)
    logger.addHandler(slow)

    async def main():
        for i in range(50):
            assert await asyncio.wait_for(log_then_answer(i), 10) == i
            assert slow.messages[-1:] == [f"before answer {i}"], (i, slow.messages[-3:])

    try:
        asyncio.run(main())
    finally:
        logger.removeHandler(slow)


class NoReaders(asyncio.SelectorEventLoop):
    def add_reader(self, fd, callback, *args):
        raise NotImplementedError


@pytest.mark.parametrize("make_loop", [asyncio.new_event_loop, NoReaders], ids=["asyncio's", "one without readers"])
def test_answers_reach_each_loop_of_many_made_one_after_another(messages, log_then_answer, make_loop):
    async def main(run):
        values = await asyncio.wait_for(asyncio.gather(*[log_then_answer(run * 100 + i) for i in range(20)]), 10)
        assert values == [run * 100 + i for i in range(20)]

    for run in range(30):  # a loop gone, the next one may take its place in memory
        with asyncio.Runner(loop_factory=make_loop) as runner:
            runner.run(main(run))


@pytest.fixture(scope="module")
def answer_after():
    seam = ctypes.PyDLL(korvane.__file__).korvane_testing_answer_after
    seam.argtypes = [ctypes.c_int, ctypes.c_int]
    seam.restype = ctypes.py_object
    return seam


class Holding(logging.Handler):
    """Holds each record for `seconds` (None: until released), noting the thread that ran it."""

    def __init__(self, seconds):
        super().__init__(level=0)
        self.seconds = seconds
        self.entered = threading.Event()
        self.released = threading.Event()
        self.threads = []

    def emit(self, record):
        self.threads.append(record.threadName)
        self.entered.set()
        self.released.wait(self.seconds)


@pytest.fixture
def holding():
    handlers = []
    logger = logging.getLogger("korvane.testing")
    logger.setLevel(logging.INFO)

    def install(seconds):
        handler = Holding(seconds)
        logger.addHandler(handler)
        handlers.append(handler)
        return handler

    yield install
    for handler in handlers:
        handler.released.set()
        logger.removeHandler(handler)


@pytest.mark.parametrize("make_loop", [asyncio.new_event_loop, NoReaders], ids=["asyncio's", "one without readers"])
@pytest.mark.parametrize("held, records", [(3.0, 1), (None, 1), (0.02, 16)],
                         ids=["one record held 3 s", "one record held for good", "16 records of 20 ms"])
def test_an_answer_that_logged_nothing_does_not_wait_for_the_handlers(seams, holding, answer_after, make_loop,
                                                                      held, records):
    plain, held_dll = seams
    handler = holding(held)

    async def main():
        plain.korvane_testing_log_burst(records)  # another task's records
        assert handler.entered.wait(10)
        began = time.monotonic()
        values = await asyncio.wait_for(asyncio.gather(*[answer_after(i, 0) for i in range(20)]), 10)
        took = time.monotonic() - began
        assert values == list(range(20))
        # A call into Python whose own record waits behind the held one is not held up for long.
        called = asyncio.get_running_loop().create_future()
        loop = asyncio.get_running_loop()
        began_call = time.monotonic()
        held_dll.korvane_testing_log_then_call(lambda: loop.call_soon_threadsafe(called.set_result, None))
        await asyncio.wait_for(called, 10)
        return took, time.monotonic() - began_call

    with asyncio.Runner(loop_factory=make_loop) as runner:
        took, call_took = runner.run(main())
    assert took < 0.15, f"the answers took {took * 1000:.0f} ms"
    if held != 0.02:  # behind 16 short records a call's own record is let through in turn
        assert call_took < 0.5, f"the call took {call_took * 1000:.0f} ms"


@pytest.fixture(scope="module")
def log_holding_the_lock():
    """Writes a native record from the calling thread, which keeps the interpreter lock: with no
    other record waiting, the record is handled there, in place."""
    seam = ctypes.PyDLL(korvane.__file__).korvane_testing_log
    seam.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    return lambda message: seam(3, b"korvane::testing", message.encode())


def wait_until_records_are_handled_in_place(log_holding_the_lock):
    """Until a record written here is handled here: no record of an earlier test waits."""
    handler = Collect()
    handler.emit = lambda record: handler.messages.append(record.threadName)
    logger = logging.getLogger("korvane.testing")
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    try:
        deadline = time.monotonic() + 10
        while handler.messages[-1:] != [threading.current_thread().name]:
            assert time.monotonic() < deadline, handler.messages
            time.sleep(0.05)
            log_holding_the_lock("is a record waiting?")
    finally:
        logger.removeHandler(handler)


@pytest.mark.parametrize("held", [3.0, None], ids=["held 3 s", "held for good"])
def test_a_record_handled_in_place_holds_up_no_answer(seams, holding, log_then_answer, log_holding_the_lock, held):
    # A Python thread other than the loop's writes a record whose handler blocks: meanwhile the
    # calls whose tasks log (their records wait behind it) are answered, and so are calls into Python.
    _, held_dll = seams
    wait_until_records_are_handled_in_place(log_holding_the_lock)
    handler = holding(held)
    writer = threading.Thread(target=log_holding_the_lock, args=("handled in place",), daemon=True)
    writer.start()
    assert handler.entered.wait(10)
    assert handler.threads == [writer.name]  # in place, not on the delivery thread

    async def main():
        began = time.monotonic()
        values = await asyncio.wait_for(asyncio.gather(*[log_then_answer(i) for i in range(8)]), 10)
        assert values == list(range(8))
        answered = time.monotonic() - began
        loop = asyncio.get_running_loop()
        called = loop.create_future()
        began = time.monotonic()
        held_dll.korvane_testing_log_then_call(lambda: loop.call_soon_threadsafe(called.set_result, None))
        await asyncio.wait_for(called, 10)
        return answered, time.monotonic() - began

    answered, called = asyncio.run(main())
    assert answered < 0.5, f"the answers took {answered * 1000:.0f} ms"
    assert called < 0.5, f"the call took {called * 1000:.0f} ms"
    assert writer.is_alive()  # all of it while the handler still held the record


def delivery_threads_cpu():
    """CPU seconds each of korvane's delivery threads has used, by thread id."""
    used = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                if not f.read().startswith("korvane-"):
                    continue
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:  # ended meanwhile
            continue
        used[tid] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # user, system
    return used


def test_the_delivery_threads_sleep_while_a_record_is_handled_in_place(seams, log_holding_the_lock):
    plain, _ = seams
    seen = []
    queued = []

    class Sleeps(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("burst "):
                queued.append(record.threadName)
            if record.getMessage() != "handled in place":
                return
            seen.append(record.threadName)
            plain.korvane_testing_log_burst(4)  # a worker's records wait for the records' lane
            time.sleep(2)

    wait_until_records_are_handled_in_place(log_holding_the_lock)
    handler = Sleeps(level=0)
    logger = logging.getLogger("korvane.testing")
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    try:
        before = delivery_threads_cpu()
        log_holding_the_lock("handled in place")
        after = delivery_threads_cpu()
        # Released, the lane wakes its thread for the records that waited.
        deadline = time.monotonic() + 10
        while len(queued) < 4 and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        logger.removeHandler(handler)
    assert queued == ["korvane-delivery"] * 4
    assert seen == [threading.current_thread().name]  # in place
    used = sum(cpu - before.get(tid, 0) for tid, cpu in after.items())
    assert after, "no delivery thread ran"
    assert used < 0.2, f"the delivery threads used {used:.2f} s of CPU in 2 s"


def test_log_handlers_run_on_the_delivery_thread_while_answers_come_through_the_loop(seams, holding, answer_after):
    plain, held = seams
    handler = holding(0.02)
    lags = []

    async def monitor():
        loop = asyncio.get_running_loop()
        while True:
            began = loop.time()
            await asyncio.sleep(0.001)
            lags.append(loop.time() - began - 0.001)

    async def main():
        watching = asyncio.ensure_future(monitor())
        for i in range(30):
            answer = answer_after(i, 0)
            held.korvane_testing_hold_interpreter_lock(5)  # the answer waits at the loop's door
            plain.korvane_testing_log_burst(4)
            held.korvane_testing_hold_interpreter_lock(5)  # the records wait for the lock
            assert await asyncio.wait_for(answer, 10) == i  # its references are dropped on this thread
            await asyncio.sleep(0.005)
        while len(handler.threads) < 120:
            await asyncio.sleep(0.01)
        watching.cancel()

    asyncio.run(main())
    assert set(handler.threads) == {"korvane-delivery"}
    assert max(lags) < 0.06, f"the loop was held {max(lags) * 1000:.0f} ms"


class CountedNoReaders(NoReaders):
    asked = 0

    def add_reader(self, fd, callback, *args):
        CountedNoReaders.asked += 1
        super().add_reader(fd, callback, *args)


def eventfds():
    return sum(os.readlink(f"/proc/self/fd/{fd}") == "anon_inode:[eventfd]" for fd in os.listdir("/proc/self/fd")
               if os.path.exists(f"/proc/self/fd/{fd}"))


@pytest.mark.parametrize("closed", [True, False], ids=["closed", "dropped unclosed"])
def test_loops_closed_with_an_answer_on_its_way_are_freed(answer_after, closed):
    # Loops closed, or dropped unclosed, each with an answer 50 ms away: once it has come, Python
    # collects them with their descriptors, no other loop made since.
    async def calls(n):
        return [await answer_after(i, 0) for i in range(n)]

    assert asyncio.run(calls(1)) == [0]  # the workers' own descriptors are there from now on
    gc.collect()
    before = eventfds()
    loops = []

    async def leave_one_pending():
        asyncio.ensure_future(answer_after(1, 50))  # fire and forget: the loop is left first
        await asyncio.sleep(0)

    for _ in range(5):
        loop = asyncio.new_event_loop()
        loop.run_until_complete(leave_one_pending())
        if closed:
            loop.close()
        loops.append(weakref.ref(loop))
        del loop

    def alive():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)  # Python's word on each loop left unclosed
            gc.collect()
        return [ref for ref in loops if ref() is not None], eventfds() - before

    deadline = time.monotonic() + 10
    left, fds = alive()
    while (left or fds > 0) and time.monotonic() < deadline:
        time.sleep(0.01)
        left, fds = alive()
    assert not left and fds <= 0, f"alive {len(left)}, eventfds {fds} more than before"

    CountedNoReaders.asked = 0
    with asyncio.Runner(loop_factory=CountedNoReaders) as runner:
        assert runner.run(calls(20)) == list(range(20))
    assert CountedNoReaders.asked == 1  # its refusal is remembered
