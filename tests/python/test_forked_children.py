"""Children forked from a program that has used korvane (multiprocessing's "fork" start method, the
default on Linux, or os.fork()): korvane's workers, connections and delivery threads are the parent's,
so a child starts its own as it first uses korvane and runs its backtests as any process does; what
cannot be made anew in a child (gRPC, which reaches the management service) is refused at once,
saying so. In fresh interpreters, against the offline stand-ins."""
import json
import os
import textwrap

import pytest

from conftest import run_python
from test_trader import SECRET, STREAM_PRELUDE, run_with_bybit

# Under AddressSanitizer the sanitizer's own allocator (GCC 12's) is not fork-safe: a child forked
# while a thread of its parent holds one of the allocator's locks waits for good in its first
# allocation or free (seen: the child's exit, in Py_FinalizeEx, and a thread it starts, each in
# SizeClassAllocator64::GetFromAllocator). What korvane does in a forked child is asserted by the
# plain builds, on both interpreters.
pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer's allocator is not fork-safe: a forked child of a busy parent can wait for good in it")

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

# What every program below starts with: the stand-ins of the data service and of Bybit's
# instruments, a strategy that trades, a backtest of it and a Trader's connect.
HEAD = textwrap.dedent("""
    import asyncio, datetime as dt, json, multiprocessing, os, sys, threading, time
    sys.path.insert(0, %r)
    from local_services import LocalServices, API_KEY, API_SECRET
    from korvane.models import (Environment, Exchange, OrderSide, OrderType, RuntimeConfig, RuntimeMode, Symbol,
                                TimeInForce)
    from korvane.runtime import Runtime
    from korvane.trader import Trader

    UTC = dt.timezone.utc
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")

    class Trades:
        # Buys on the third candle, sells on the sixth; `pause` seconds on each candle.
        def __init__(self, pause=0.0, started=None):
            self.count, self.pause, self.started = 0, pause, started
        async def on_init(self, trader):
            if self.started is not None:
                self.started.set()
        async def initialize_ringbuffer(self, topics, count, data): pass
        async def update_ringbuffer(self, topic, row): pass
        async def on_candle_closed(self, trader, topic, symbol):
            self.count += 1
            if self.count == 3:
                await trader.open(BL, BTC, OrderSide.Buy, 2, False)
            if self.count == 6:
                await trader.close(BL, BTC, OrderSide.Buy, 2.0, False)
            if self.pause:
                await asyncio.sleep(self.pause)
        async def on_datasource_interval(self, trader, topic): pass
        async def on_backtest_complete(self, trader): pass
        async def on_trade(self, trader, trade): pass
        async def on_order_update(self, trader, update): pass
        async def on_active_order_interval(self, trader, orders): pass
        async def set_param(self, identifier, value): pass

    def backtest(hours=1, strategy=None):
        async def main():
            runtime = Runtime()
            start = dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC)
            config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[],
                                   candle_topics=["candles-1m-BTC/USDT-bybit"], active_order_interval=1,
                                   api_key=API_KEY, api_secret=API_SECRET, initial_capital=1000.0, data_count=2,
                                   start_time=start, end_time=start + dt.timedelta(hours=hours))
            await runtime.connect(config, strategy or Trades())
            return str(await runtime.start())
        return asyncio.run(main())

    async def connect_a_trader():
        # Against the Bybit stand-in; the backtests' instruments come from their own stand-in.
        backtests = {name: os.environ[name] for name in ("KORVANE_CONNECT_TO", "SSL_CERT_FILE")}
        os.environ.update(KORVANE_CONNECT_TO=os.environ["BYBIT_CONNECT_TO"], SSL_CERT_FILE=os.environ["BYBIT_CA_FILE"])
        try:
            return await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        finally:
            os.environ.update(backtests)

    def in_a_child(_):
        started = time.monotonic()
        try:
            if CHILD == "connect":
                asyncio.run(connect_a_trader())
                out = "connected"
            elif CHILD == "the parent's Trader":
                async def cancel():
                    return await kept[0].cancel_order(BL, BTC, client_order_id="before-the-fork")
                out = asyncio.run(cancel())
            else:
                out = backtest()
        except Exception as error:
            out = f"{type(error).__name__}: {error}"
        return out, time.monotonic() - started

    services = LocalServices()
    os.environ.update(services.environment())
    kept = []
""" % EXAMPLES)

# A parent that has used korvane in one of the ways below (BEFORE), then a pool of four forked
# children, each running a backtest (or, `CHILD` "connect", connecting a Trader), the pool's results
# awaited for 90 s at most; then the parent's own backtest, for what each child should have got.
PROGRAM = HEAD + textwrap.dedent("""
    if BEFORE == "a backtest":
        backtest()
    elif BEFORE == "a live Trader":
        async def placed():
            trader = await connect_a_trader()
            kept.append(trader)
            await trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 100.0,
                                     False, False, False, "before-the-fork")
        asyncio.run(placed())
    beside = None
    if BEFORE == "a run in another thread":
        running = threading.Event()
        strategy = Trades(pause=0.002, started=running)
        beside = {}
        thread = threading.Thread(target=lambda: beside.update(result=backtest(hours=12, strategy=strategy)))
        thread.start()
        running.wait(60)
        while strategy.count < 10:  # well into its replay
            time.sleep(0.01)
    with multiprocessing.get_context("fork").Pool(4) as pool:
        children = pool.map_async(in_a_child, range(4)).get(timeout=90)
    if beside is not None:
        beside["during"] = strategy.count < 12 * 60 - 10  # the pool was made with the run under way
        thread.join()
    print(json.dumps({"children": [out for out, _ in children], "slowest": max(took for _, took in children),
                      "parent": backtest(), "beside": beside}))
    services.stop()
""")


def run_program(before, child, management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    code = PROGRAM.replace("BEFORE ==", f"{before!r} ==").replace("CHILD ==", f"{child!r} ==")
    result = run_python(code, timeout=240, MANAGEMENT_API_URL=mock.url(), BYBIT_CONNECT_TO=bybit.connect_to,
                        BYBIT_CA_FILE=bybit.ca_file)
    assert result.returncode == 0, result.stdout + result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result.stderr


# A fork pool's backtests after the parent has started korvane's workers in each way a program
# does: each child's backtest gives what the parent's own gives.
@pytest.mark.parametrize("before", ["nothing", "a backtest", "a live Trader", "a run in another thread"])
def test_a_fork_pools_backtests_each_give_their_result(before, management_mock, bybit):
    out, err = run_program(before, "backtest", management_mock, bybit)
    assert out["parent"].startswith('{"trades":{"BTCUSDT":[{'), out
    assert out["children"] == [out["parent"]] * 4, (out, err)
    if before == "a run in another thread":
        assert out["beside"] == {"during": True, "result": out["beside"]["result"]}, out
        assert out["beside"]["result"].startswith('{"trades":{"BTCUSDT":[{'), out


# What a child forked after gRPC started, or given its parent's Trader, cannot do, it refuses at
# once, naming the start method that can; a child forked before korvane used gRPC connects.
@pytest.mark.parametrize("before, child, told, named", [
    ("a live Trader", "connect",
     "Exception: Failed creating a Trader: Failed connecting to management api: transport error",
     'multiprocessing\'s "spawn" (or "forkserver") start method'),
    ("a live Trader", "the parent's Trader", "Exception: This Trader was connected in process ",
     'multiprocessing\'s "spawn" start method'),
    ("a backtest", "connect", "connected", ""),
])
def test_a_trader_in_a_forked_child_is_connected_there_or_refused_at_once(before, child, told, named,
                                                                          management_mock, bybit):
    out, err = run_program(before, child, management_mock, bybit)
    assert [text[:len(told)] for text in out["children"]] == [told] * 4, out
    assert all(named in text for text in out["children"]), out
    if named:
        assert out["slowest"] < 5, out  # refused before any wait (the service's bound is 10 s)


# A child forked (os.fork) after a backtest leaves as a program does, at once, with the exit code
# it asked for: its exit waits for none of its parent's delivery threads.
FORKS_AFTER_A_BACKTEST = HEAD + textwrap.dedent("""
    backtest()
    started = time.monotonic()
    child = os.fork()
    if child == 0:
        CHILD_LEAVES
    else:
        _, status = os.waitpid(child, 0)
        print(json.dumps({"child": os.waitstatus_to_exitcode(status), "took": time.monotonic() - started}))
        services.stop()
""")


@pytest.mark.parametrize("leaves, exit_code", [("pass", 0), ("sys.exit(3)", 3), ("raise ValueError", 1)])
def test_a_child_forked_after_a_backtest_leaves_at_once_with_its_exit_code(leaves, exit_code):
    result = run_python(FORKS_AFTER_A_BACKTEST.replace("CHILD_LEAVES", leaves), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    # The parent's delivery threads were waited for 5 s before giving them up; a normal exit is
    # a small fraction of that even on a loaded machine.
    assert out["child"] == exit_code and out["took"] < 4, out


# A child forked by a thread whose own record had waited behind another thread's (the main thread
# wrote it as a record of another's was held in a handler, so that what the main thread hands over
# later follows it) runs its backtest and leaves at once: the records its parent's delivery
# threads were to handle are none of its own delivery threads' to follow.
FORKS_AFTER_A_RECORD_BEHIND_ANOTHER_THREADS = HEAD + textwrap.dedent("""
    import ctypes, logging, korvane
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    entered, release = threading.Event(), threading.Event()
    class Holds(logging.Handler):
        def emit(self, record):
            if record.getMessage() == "held":
                entered.set()
                release.wait(60)
    logging.getLogger("korvane.testing").setLevel(logging.INFO)
    logging.getLogger("korvane.testing").addHandler(Holds())
    holder = threading.Thread(target=dll.korvane_testing_log, args=(3, b"korvane::testing", b"held"))
    holder.start()
    entered.wait(60)
    dll.korvane_testing_log(3, b"korvane::testing", b"behind it")
    release.set()
    holder.join()
    parents = backtest()
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        import signal
        signal.alarm(60)  # a hang ends the child, and the test says so
        told = json.dumps({"same": backtest() == parents, "leaving": time.monotonic()})
        os.write(writer, told.encode())
        sys.exit(0)
    os.close(writer)
    _, status = os.waitpid(child, 0)
    told = json.loads(os.read(reader, 65536) or b"null")
    left = time.monotonic()
    print(json.dumps({"child": os.waitstatus_to_exitcode(status), "told": told,
                      "exit took": left - told["leaving"] if told else None}))
    services.stop()
""")


def test_a_child_forked_by_a_thread_whose_record_waited_behind_another_threads_leaves_at_once():
    result = run_python(FORKS_AFTER_A_RECORD_BEHIND_ANOTHER_THREADS, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["child"] == 0 and out["told"]["same"], out
    # Its exit waits 5 s at most for what is left to hand over; a normal exit is a small fraction
    # of that even on a loaded machine.
    assert out["exit took"] < 4, out


# A Runtime connected in the parent, on a loop a thread of the parent still runs: each call a
# child forked then makes on it is refused at once, naming the start method that can, and the
# child leaves as a program does.
FORKS_AFTER_A_RUNTIME_CONNECTED = HEAD + textwrap.dedent("""
    import signal
    runtime = Runtime()
    start = dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC)
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[],
                           candle_topics=["candles-1m-BTC/USDT-bybit"], active_order_interval=1,
                           api_key=API_KEY, api_secret=API_SECRET, initial_capital=1000.0, data_count=2,
                           start_time=start, end_time=start + dt.timedelta(hours=1))
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    async def connect():
        await runtime.connect(config, Trades())
    asyncio.run_coroutine_threadsafe(connect(), loop).result(60)
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        signal.alarm(60)  # a hang ends the child, and the test says so
        async def call():
            if CALL == "start":
                return await runtime.start()
            if CALL == "set_param":
                return await runtime.set_param("a", "b")
            return await runtime.connect(config, Trades())
        began = time.monotonic()
        try:
            out = repr(asyncio.run(call()))
        except Exception as error:
            out = f"{type(error).__name__}: {error}"
        os.write(writer, json.dumps({"out": out, "took": time.monotonic() - began}).encode())
        sys.exit(0)
    os.close(writer)
    _, status = os.waitpid(child, 0)
    told = json.loads(os.read(reader, 65536) or b"null")
    print(json.dumps({"child": os.waitstatus_to_exitcode(status), "told": told}))
    services.stop()
""")


@pytest.mark.parametrize("call", ["start", "set_param", "connect"])
def test_a_parents_runtime_in_a_forked_child_is_refused_at_once(call):
    result = run_python(FORKS_AFTER_A_RUNTIME_CONNECTED.replace("CALL ==", f"{call!r} =="), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["child"] == 0 and out["told"] is not None, out
    assert out["told"]["out"].startswith("Exception: This Runtime was connected in process "), out
    assert 'multiprocessing\'s "spawn" start method' in out["told"]["out"], out
    assert out["told"]["took"] < 5, out  # refused before any wait


# A child forked while records of its parent's are on their way to a log handler (here one that
# holds the first of them until the child has left) leaves at once with its exit code: those
# records are its parent's to emit, and its exit waits for none of them.
FORKS_WITH_RECORDS_IN_FLIGHT = HEAD + textwrap.dedent("""
    import logging
    first, release = threading.Event(), threading.Event()
    class Held(logging.Handler):
        # Holds the first record korvane's delivery thread (no thread of Python's) hands it.
        def emit(self, record):
            if isinstance(threading.current_thread(), threading._DummyThread):
                first.set()
                release.wait(120)
    logging.basicConfig(level=logging.DEBUG, handlers=[Held()])
    threading.Thread(target=lambda: backtest(hours=12), daemon=True).start()
    if not first.wait(60):
        print(json.dumps({"error": "no record reached the handler within 60 s"}))
        sys.stdout.flush()
        os._exit(0)
    started = time.monotonic()
    child = os.fork()
    if child == 0:
        import faulthandler
        faulthandler.dump_traceback_later(30, exit=True)  # a hang says where, on stderr
        CHILD_LEAVES
    _, status = os.waitpid(child, 0)
    print(json.dumps({"child": os.waitstatus_to_exitcode(status), "took": time.monotonic() - started}))
    release.set()
    sys.stdout.flush()
    os._exit(0)
""")


@pytest.mark.parametrize("leaves, exit_code", [("sys.exit(3)", 3), ("raise ValueError", 1)])
def test_a_child_forked_with_its_parents_records_in_flight_leaves_at_once(leaves, exit_code):
    result = run_python(FORKS_WITH_RECORDS_IN_FLIGHT.replace("CHILD_LEAVES", leaves), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    # The exit's bound for stuck records is 5 s; a child that hangs says where on stderr.
    assert out.get("child") == exit_code and out["took"] < 4, (out, result.stderr[-4000:])


# A child forked while a thread of its parent is making what a run's start needs once (here held
# there by a trace function) makes its own: its backtest gives its result.
FORKS_WHILE_A_START_IS_MAKING = HEAD + textwrap.dedent("""
    import signal
    entered, proceed = threading.Event(), threading.Event()
    program = globals()
    def held_in_the_making(frame, event, arg):
        if (event == "call" and frame.f_code.co_name == "<module>" and frame.f_code.co_filename == "<string>"
                and frame.f_globals is not program):
            entered.set()
            proceed.wait(120)
        return None
    def first_start():
        sys.settrace(held_in_the_making)
        backtest()
    threading.Thread(target=first_start, daemon=True).start()
    entered.wait(60)
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        signal.alarm(60)  # a hang ends the child, and the test says so
        os.write(writer, backtest().encode())
        os._exit(0)
    os.close(writer)
    _, status = os.waitpid(child, 0)
    proceed.set()
    told = b""
    while chunk := os.read(reader, 65536):
        told += chunk
    print(json.dumps({"child": os.waitstatus_to_exitcode(status), "told": told.decode(), "parent": backtest()}))
    sys.stdout.flush()
    os._exit(0)
""")


def test_a_child_forked_while_its_parent_makes_what_a_start_needs_makes_its_own():
    result = run_python(FORKS_WHILE_A_START_IS_MAKING, timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["child"] == 0 and out["told"] == out["parent"], out


# Children forked again and again while threads of their parent race to be the process's first to
# use a part of korvane that is made at its first use (the listens' Python side, made once by one of
# them, the others waiting without the interpreter lock; datetime's API, for a record's time): each
# child, forked wherever that making or waiting stood, uses it itself and has its answer.
FORKS_AS_THREADS_USE_FIRST = textwrap.dedent("""
    import asyncio, ctypes, json, os, signal, sys, threading, time
    import korvane
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_lagging_order_listener.argtypes = [ctypes.c_int]
    dll.korvane_testing_lagging_order_listener.restype = ctypes.py_object
    dll.korvane_testing_new_record.argtypes = [ctypes.c_char_p]
    dll.korvane_testing_new_record.restype = ctypes.py_object

    def listened():
        async def main():
            return await asyncio.wait_for(dll.korvane_testing_lagging_order_listener(0), 20)
        return type(asyncio.run(main())).__name__

    def read_time():
        return str(dll.korvane_testing_new_record(b"OrderUpdate").order_time)

    use = {"the first listens": listened, "a record's first time": read_time}[USE]
    threads, forks = 3, 12
    together = threading.Barrier(threads + 1)
    got = []
    def uses():
        together.wait()
        got.append(use())
    running = [threading.Thread(target=uses) for _ in range(threads)]
    for thread in running:
        thread.start()
    together.wait()
    children = []
    for i in range(forks):
        child = os.fork()
        if child == 0:
            signal.alarm(30)  # a hang ends the child, and the test says so
            os._exit(0 if use() == ANSWER else 3)
        children.append(child)
        time.sleep(i * 0.0002)
    for thread in running:
        thread.join()
    print(json.dumps({"parent": sorted(got), "children": [os.waitstatus_to_exitcode(os.waitpid(c, 0)[1]) for c in children]}))
""")


@pytest.mark.parametrize("use, answer", [("the first listens", "OrderUpdate"),
                                         ("a record's first time", "1970-01-01 00:00:00+00:00")])
def test_children_forked_as_threads_use_a_part_first_each_use_it_themselves(use, answer):
    code = f"USE, ANSWER = {use!r}, {answer!r}\n" + FORKS_AS_THREADS_USE_FIRST
    for _ in range(10):
        result = run_python(code, timeout=120)
        assert result.returncode == 0, result.stdout + result.stderr
        out = json.loads(result.stdout.splitlines()[-1])
        assert out == {"parent": [answer] * 3, "children": [0] * 12}, out


# What makes the first listens imports nothing a program that imported asyncio and korvane has not:
# the thread making them would import it under its module's import lock, which a child forked
# meanwhile inherits held, by a thread it lacks, and then waits on for good as it makes its own.
MAKES_THE_FIRST_LISTENS_AFTER_IMPORTS = textwrap.dedent("""
    import asyncio, ctypes, json, sys
    import korvane
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listens
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object
    before = set(sys.modules)
    lagging(0)
    print(json.dumps(sorted(set(sys.modules) - before)))
""")


def test_the_first_listens_are_made_without_importing_a_module():
    result = run_python(MAKES_THE_FIRST_LISTENS_AFTER_IMPORTS)
    assert result.returncode == 0, result.stdout + result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == []


# A record's time (an order update's, a candle's, a trade's, a price's) read for the first time in
# a program that imported asyncio and korvane, not datetime (a Trader's program need not): what
# reads it imports nothing, for the thread reading it, whichever it is (a loop's in a thread of
# its own), would import it under its module's import lock, which a child forked meanwhile by
# another thread inherits held and waits on for good as it reads a time of its own.
READS_A_RECORDS_FIRST_TIME_AFTER_IMPORTS = textwrap.dedent("""
    import asyncio, ctypes, json, sys
    import korvane
    make = ctypes.PyDLL(korvane.__file__).korvane_testing_new_record
    make.argtypes = [ctypes.c_char_p]
    make.restype = ctypes.py_object
    record = make(RECORD.encode())
    before = set(sys.modules)
    getattr(record, FIELD)
    print(json.dumps(sorted(set(sys.modules) - before)))
""")


@pytest.mark.parametrize("record, field", [
    ("OrderUpdate", "order_time"),
    ("OrderUpdate", "updated_time"),
    ("Candle", "start_time"),
    ("Trade", "timestamp"),
    ("FloatWithTime", "timestamp"),
])
def test_a_records_first_time_is_read_without_importing_a_module(record, field):
    result = run_python(f"RECORD, FIELD = {record!r}, {field!r}\n" + READS_A_RECORDS_FIRST_TIME_AFTER_IMPORTS)
    assert result.returncode == 0, result.stdout + result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == []


# A child forked from a program that runs its backtests against the local stand-ins, and leaves
# by sys.exit (running its parent's finalizers, as any exit does), leaves the stand-ins' files to
# their parent: the parent's next backtest still reaches them.
FORKS_BETWEEN_BACKTESTS = HEAD + textwrap.dedent("""
    services = LocalServices()
    os.environ.update(services.environment())
    first = backtest()
    child = os.fork()
    if child == 0:
        sys.exit(0)
    _, status = os.waitpid(child, 0)
    try:
        second = backtest()
    except Exception as error:
        second = f"{type(error).__name__}: {error}"
    print(json.dumps({"child": os.waitstatus_to_exitcode(status), "same": first == second, "second": second}))
    services.stop()
""")


def test_a_child_that_exits_leaves_its_parents_stand_ins_whole():
    result = run_python(FORKS_BETWEEN_BACKTESTS, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["child"] == 0 and out["same"], out


# A child forked inside a job that korvane's delivery threads run (a log handler, a call as a
# hook's), or that a thread of Python's runs in place (a record it wrote itself, a strategy's hook
# taken up by its loop's thread): it goes on in that job as a thread's child goes on in its thread.
# A multiprocessing "fork" child runs its backtest and gets its result; a child returning from a
# job of a delivery thread has no program to go back to and ends with 0 at once; one returning to
# its thread's own code goes on with it and leaves as a program does (back in its parent's run, the
# run fails there, saying so). Its parent loses none of its records, calls or results. "as every
# worker takes work": os.fork() while each of korvane's workers holds the queue of its context, as
# a worker does for a moment as it takes its next handler or is handed one (now and then, on a busy
# machine, as the fork comes), so that the child's copies stay held for good: nothing the child
# does back in its parent's run waits on its parent's workers.
FORKS_INSIDE_A_JOB = HEAD + textwrap.dedent("""
    import ctypes, _thread, logging, signal, korvane
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    dll.korvane_testing_log_then_call.argtypes = [ctypes.py_object]
    dll.korvane_testing_fork_as_every_worker_takes_work.restype = ctypes.py_object
    parents, parent, out = backtest(), os.getpid(), {}
    reader, writer = os.pipe()

    def child_backtest(sender):
        sender.send(backtest() == parents)

    def forks():
        if HOW == "multiprocessing":
            context = multiprocessing.get_context("fork")
            receiver, sender = context.Pipe(duplex=False)
            child = context.Process(target=child_backtest, args=(sender,))
            child.start()
            out["same"] = receiver.recv() if receiver.poll(60) else None
            child.join(60)
            out["child"] = child.exitcode
        else:
            child = os.fork() if HOW == "os.fork" else dll.korvane_testing_fork_as_every_worker_takes_work()
            if child == 0:
                signal.alarm(30)  # a hang ends the child, and the test says so
                return  # back to what ran the job
            _, status = os.waitpid(child, 0)
            out["child"], out["left"] = os.waitstatus_to_exitcode(status), time.monotonic()

    forked, seen, calls = threading.Event(), [], []
    class Forks(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())
            if (record.getMessage() == "fork now" or WHERE == "a log handler on a delivery thread"
                    and seen.count("logged before the call") == 1):
                forks()
                forked.set()
    logging.getLogger("korvane.testing").setLevel(logging.INFO)
    logging.getLogger("korvane.testing").addHandler(Forks())
    if WHERE == "a log handler on a delivery thread":
        dll.korvane_testing_log_then_call(lambda: None)
    elif WHERE == "a call as a hook's on a delivery thread":
        dll.korvane_testing_log_then_call(lambda: (forks(), forked.set()))
    elif WHERE == "a strategy's hook of a backtest":
        class ForksInAHook(Trades):
            # The hook is a function of the instance's handing the coroutine back: its call runs
            # where the loop's thread takes it up, in place, or on a delivery thread.
            def __init__(self):
                super().__init__()
                self.on_candle_closed = self.forks_then_trades
            def forks_then_trades(self, trader, topic, symbol):
                if self.count == 2 and not forked.is_set():
                    forks()
                    forked.set()
                return Trades.on_candle_closed(self, trader, topic, symbol)
        try:
            out["run"] = backtest(strategy=ForksInAHook()) == parents
        except RuntimeError as error:
            out["run"] = str(error)
    else:
        dll.korvane_testing_log(3, b"korvane::testing", b"fork now")
    if os.getpid() != parent:
        told = json.dumps({"same": backtest() == parents, "leaving": time.monotonic(), "run": out.get("run")})
        os.write(writer, told.encode())
        sys.exit(0)
    forked.wait(120)
    os.close(writer)
    out["told"] = json.loads(os.read(reader, 65536) or b"null")

    # What the parent hands over after the fork reaches Python, and its backtest its result.
    before = seen.count("logged before the call")
    for _ in range(3):
        dll.korvane_testing_log_then_call(lambda: calls.append(1))
    deadline = time.monotonic() + 60
    while (len(calls) < 3 or seen.count("logged before the call") < before + 3) and time.monotonic() < deadline:
        time.sleep(0.01)
    out["parent"] = {"calls": len(calls), "records": seen.count("logged before the call") - before,
                     "same": backtest() == parents}

    # Python's own exit code for a "fork" Process started from a thread it did not start itself, as
    # korvane's delivery threads are (1 where its threading's exit, in the child, fails on that thread).
    def from_a_foreign_thread(codes):
        threading.current_thread()
        child = multiprocessing.get_context("fork").Process(target=int)
        child.start()
        child.join(60)
        codes.append(child.exitcode)
    codes = []
    _thread.start_new_thread(from_a_foreign_thread, (codes,))
    while not codes and time.monotonic() < deadline + 60:
        time.sleep(0.01)
    out["foreign"] = codes
    print(json.dumps(out))
    services.stop()
""")


@pytest.mark.parametrize("where, how", [
    ("a log handler on a delivery thread", "os.fork"),
    ("a log handler on a delivery thread", "multiprocessing"),
    ("a call as a hook's on a delivery thread", "os.fork"),
    ("a call as a hook's on a delivery thread", "multiprocessing"),
    ("a log handler run in place", "os.fork"),
    ("a log handler run in place", "multiprocessing"),
    ("a strategy's hook of a backtest", "os.fork"),
    ("a log handler run in place", "os.fork as every worker takes work"),
    ("a strategy's hook of a backtest", "os.fork as every worker takes work"),
])
def test_a_child_forked_inside_a_job_goes_on_in_it_and_its_parent_loses_nothing(where, how):
    code = FORKS_INSIDE_A_JOB.replace("WHERE ==", f"{where!r} ==").replace("HOW ==", f"{how!r} ==")
    result = run_python(code, timeout=240)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["parent"] == {"calls": 3, "records": 3, "same": True}, out
    if where == "a strategy's hook of a backtest":
        # The parent's run finished with its result. A child forked in a call run in place on the
        # loop's thread went back into the run, which is its parent's: the run failed there at once,
        # saying why, and the child went on with a backtest of its own.
        assert out["run"] is True and out["child"] == 0, out
        if out["told"] is not None:
            assert out["told"]["run"].startswith("korvane's work this waited for is under way in the process "
                                                 "this one was forked from"), out
            assert out["told"]["same"] and out["left"] - out["told"]["leaving"] < 4, out
    elif how == "multiprocessing":
        expected = 0 if where == "a log handler run in place" else out["foreign"][0]
        assert out["same"] is True and out["child"] == expected, out
    elif where == "a log handler run in place":
        # It went on with the program, and left it as a program does: its exit waits for none of its
        # parent's threads (the bound is 5 s; a normal exit is a small fraction of that).
        assert out["child"] == 0 and out["told"]["same"], out
        assert out["left"] - out["told"]["leaving"] < 4, out
    else:
        assert out["child"] == 0 and out["told"] is None, out


# What the live-run programs below start with: the stand-ins of the data service and of Bybit, and
# a live run of `strategy` against them, whose data service's clock moves once the run has had its
# first candle push (a candle that closes before that is history to the run, not a close it hears
# of), with blocking calls on the loop's thread: the loop's own self-pipe (which an executor's answer
# would wake it through) is taken out of the epoll a child shares by the child's close of its copy of
# the loop, which is asyncio's and no run's. A child forked in the run's hooks that comes back here
# has what its copy of the run gives (its failure's text).
LIVE_RUN = textwrap.dedent("""
    import asyncio, ctypes, json, os, signal, sys, tempfile, time, urllib.request
    sys.path.insert(0, %r)
    import korvane, live_example
    from local_services import API_KEY, API_SECRET, DataService
    from korvane.models import OrderSide, RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_fork_as_every_worker_takes_work.restype = ctypes.py_object
    parent = os.getpid()
    reader, writer = os.pipe()

    async def live_run(strategy, keys_file, port):
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                               active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET, data_count=5,
                               exchange_keys=keys_file)
        strategy.done = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config, strategy)
        run = asyncio.ensure_future(runtime.start())
        async def in_the_child():
            # Awaited only: asyncio's helpers that look the running loop up find none in a forked child.
            try:
                return str(await run)
            except Exception as error:
                return str(error)
        for _ in range(1200):  # until the run has had a candle push; a child forked in on_init goes here
            if os.getpid() != parent:
                return await in_the_child()
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/_mock/ws/connections") as answer:
                if any(connection["pushed"] for connection in json.loads(answer.read())):
                    break
            await asyncio.sleep(0.05)
        else:
            return "the run's candles were never pushed"
        urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/_mock/clock", method="POST",
            data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())).read()
        try:
            await asyncio.wait_for(strategy.done.wait(), timeout=60)
            if os.getpid() != parent:
                return await in_the_child()
            return "done"
        except asyncio.TimeoutError:
            return "the run's candle or fill never came"
        finally:
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)

    def run_live(strategy):
        # The run's end ("done" once the strategy's fill came); the stand-ins stay for stop_stand_ins().
        bybit = live_example.BybitMock()
        data = DataService(now_ms=live_example.T + 30_000, extra_args=["--ws-push-interval", "0.2"])
        os.environ.update({**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file})
        folder = tempfile.mkdtemp(prefix="korvane-fork-")
        keys_file = os.path.join(folder, "exchange-keys.json")
        with open(keys_file, "w") as f:
            json.dump([{"exchange": live_example.KEYS_MARKET, "api_key": API_KEY, "api_secret": API_SECRET,
                        "environment": "testnet"}], f)
        stand_ins.extend([data, bybit])
        return asyncio.run(live_run(strategy, keys_file, data.port))

    stand_ins = []

    def stop_stand_ins():
        for stand_in in stand_ins:
            stand_in.stop()
""" % EXAMPLES)


# A child forked inside a live run's hook, in the hook's coroutine (a task of the run's loop): the
# child goes on in that loop, where its run fails at once, saying so, and leaves as a program does,
# its loop closed at asyncio.run's end. The parent's run goes on as if no child had been: its candle
# closes, its buy fills and the hook of the fill ends it. HOW "as every worker takes work" forks as in
# the table above. WAIT "in the hook" has the parent wait for the child there, so the child's whole
# life, its loop's close included, comes before the parent's next step; "after its run" lets both go
# on at once.
FORKS_IN_A_LIVE_HOOK = LIVE_RUN + textwrap.dedent("""
    out = {}

    class ForksInAHook(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.forked, through = False, getattr(self, HOOK)
            async def forks_then(*args):
                if not self.forked:
                    self.forked = True
                    child = os.fork() if HOW == "os.fork" else dll.korvane_testing_fork_as_every_worker_takes_work()
                    if child == 0:
                        signal.alarm(30)  # a hang ends the child, and the test says so
                        self.done.set()  # the child goes on to its run's end
                    elif WAIT == "in the hook":
                        out["child"] = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
                    else:
                        out["child"] = child
                return await through(*args)
            setattr(self, HOOK, forks_then)

    out["run"] = run_live(ForksInAHook())
    if os.getpid() != parent:
        os.write(writer, json.dumps(out["run"]).encode())
        sys.exit(0)
    os.close(writer)
    if WAIT == "after its run":
        out["child"] = os.waitstatus_to_exitcode(os.waitpid(out["child"], 0)[1])
    out["told"] = json.loads(os.read(reader, 65536) or b"null")
    print(json.dumps(out))
    stop_stand_ins()
""")


@pytest.mark.parametrize("wait", ["in the hook", "after its run"])
@pytest.mark.parametrize("hook", ["on_init", "on_candle_closed", "on_order_update"])
@pytest.mark.parametrize("how", ["os.fork", "os.fork as every worker takes work"])
def test_a_child_forked_inside_a_live_hook_goes_on_in_its_loop_and_its_parents_run_loses_nothing(hook, how, wait):
    code = f"HOOK, HOW, WAIT = {hook!r}, {how!r}, {wait!r}\n" + FORKS_IN_A_LIVE_HOOK
    result = run_python(code, timeout=240)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out["child"] == 0 and out["told"].startswith("korvane's work this waited for is under way in the process "
                                                        "this one was forked from"), out
    assert out["run"] == "done", out


# Children forked inside a live run's hook, one after another, while the hook's orders (resting
# limit buys, and the buy that fills) are on their way: the workers of the parent's run record
# each order as it is sent and as it ends, for a moment under the order's own lock, and a child
# forked in that moment has that lock held by a thread it lacks. Each child awaits what its copy
# of the hook awaits, which fails at once, saying so (or with asyncio's "no running event loop" of
# a forked child), and leaves; the parent's buy fills. A child that hangs is ended by its alarm,
# and the test says so.
FORKS_AS_A_HOOKS_ORDERS_ARE_ON_THEIR_WAY = LIVE_RUN + textwrap.dedent("""
    FORKS, ORDERS = 30, 20
    out = {"children": []}

    class ForksAsItsOrdersAreOnTheirWay(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            resting = [trader.open(live_example.BYBIT, live_example.BTC, OrderSide.Buy, 0.01, False, limit=100.0)
                       for _ in range(ORDERS)]
            orders = asyncio.gather(*resting, super().on_candle_closed(trader, topic, symbol))
            for _ in range(FORKS):
                await asyncio.sleep(0)
                child = os.fork()
                if child == 0:
                    signal.alarm(30)  # a hang ends the child, and the test says so
                    try:
                        await orders
                        told = "placed"
                    except Exception as error:
                        told = str(error)
                    os.write(writer, (json.dumps(told) + "\\n").encode())
                    os._exit(0)
                out["children"].append(child)
            await orders

    out["run"] = run_live(ForksAsItsOrdersAreOnTheirWay())
    os.close(writer)
    out["children"] = [os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) for child in out["children"]]
    told = b""
    while chunk := os.read(reader, 65536):
        told += chunk
    out["told"] = len(told.splitlines())
    print(json.dumps(out))
    stop_stand_ins()
""")


def test_children_forked_as_a_live_hooks_orders_are_on_their_way_each_leave_and_the_parents_buy_fills():
    # The moment is short: rounds of thirty forks each, for a child forked in it now and then.
    for _ in range(20):
        result = run_python(FORKS_AS_A_HOOKS_ORDERS_ARE_ON_THEIR_WAY, timeout=240)
        assert result.returncode == 0, result.stdout + result.stderr
        out = json.loads(result.stdout.splitlines()[-1])
        assert out == {"children": [0] * 30, "run": "done", "told": 30}, json.dumps(out)  # -14: ended by its alarm


# A child forked inside a coroutine while its parent's Trader calls are on their way: the calls run
# on the loop's own thread, on sockets the child shares. The child leaves the loop as the case says,
# then waits until the parent has had its answers or given up on them (outside any loop, but for the
# cases that go on in it). Each of the parent's calls has its answer, none taken by the child, and
# nothing is said of them given up. The exchange answers the placements late, so that they come
# while the child is there. A child that reads its copies of the calls has each fail, saying why;
# one that cancels them (as a bound that runs out does) cancels nothing of its parent's, whose
# calls' records and workers it does not have: HOW "as every worker takes work" forks as each of
# the parent's workers holds its queue's lock, which a cancel reaching them would wait on for good.
FORKS_WITH_CALLS_IN_FLIGHT = textwrap.dedent("""
    import asyncio, ctypes, json, os, signal, sys
    import korvane
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_fork_as_every_worker_takes_work.restype = ctypes.py_object
    parent_done, child_waits = os.pipe()

    def place(trader, client_id):
        return trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 100.0,
                                  False, False, False, client_id)

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        loop = asyncio.get_running_loop()
        await trader.get_open_orders(BTC)
        calls = [place(trader, f"parent-{n}") for n in range(5)] + [trader.get_open_orders(BTC)]
        child = os.fork() if HOW == "plainly" else dll.korvane_testing_fork_as_every_worker_takes_work()
        if child == 0:
            signal.alarm(30)  # a hang ends the child, and the test says so
            os.close(child_waits)  # its read ends as the parent goes, whatever becomes of the parent
            if CHILD == "goes on in the loop":
                told = loop.create_future()
                loop.add_reader(parent_done, told.set_result, None)
                await told
                os._exit(0)
            if CHILD == "holds the loop":
                os.read(parent_done, 1)
                os._exit(0)
            if CHILD == "reads its copies":
                copies = await asyncio.gather(*calls, return_exceptions=True)
                os._exit(0 if all(isinstance(copy, RuntimeError) and "was forked from" in str(copy)
                                  for copy in copies) else 3)
            if CHILD == "cancels its copies":
                for copy in calls:
                    copy.cancel()
                copies = await asyncio.gather(*calls, return_exceptions=True)
                os._exit(0 if all(isinstance(copy, asyncio.CancelledError) for copy in copies) else 3)
            return "child"  # its asyncio.run closes the loop
        calls = [asyncio.ensure_future(call) for call in calls]
        await asyncio.wait(calls, timeout=50)  # well under the requests' patience
        os.write(child_waits, b"x")
        _, status = os.waitpid(child, 0)
        answers = [call.exception() or call.result() if call.done() else "no answer" for call in calls]
        return {"answers": [getattr(a, "client_order_id", a if a == "no answer" else type(a).__name__) for a in answers],
                "child": os.waitstatus_to_exitcode(status)}

    out = asyncio.run(main())
    if out == "child":
        os.read(parent_done, 1)
        os._exit(0)
    print(json.dumps(out))
""")


@pytest.mark.parametrize("how", ["plainly", "as every worker takes work"])
@pytest.mark.parametrize("child", ["closes the loop", "goes on in the loop", "holds the loop", "reads its copies",
                                   "cancels its copies"])
def test_a_child_forked_with_its_parents_calls_in_flight_takes_none_of_their_answers(child, how, management_mock,
                                                                                    bybit):
    bybit.ask("hold 1000")
    mock = management_mock(script={"secrets": [SECRET]})
    code = f"CHILD, HOW = {child!r}, {how!r}\n" + FORKS_WITH_CALLS_IN_FLIGHT
    result = run_python(code, timeout=120, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                        SSL_CERT_FILE=bybit.ca_file)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out == {"answers": [f"parent-{n}" for n in range(5)] + ["list"], "child": 0}, (out, result.stderr)
    assert "given up" not in result.stderr, result.stderr


# A child forked inside a coroutine while a connect() of its parent's, called on that loop, is on its
# way (its request for the instruments waits at a socket that never answers): the connect ends with
# the loop it was called on, and the child's copy of that loop ends in the child (asyncio.run's close,
# or the unwind of a sys.exit), with the child's copy of what would end it. The child leaves as the
# case says, its exit code its own, and the connect is its parent's: still on its way once the child
# has gone, and given up by the parent's loop's end, said once. HOW "as every worker takes work" forks
# as each of the parent's workers holds its queue's lock, which whatever of the child hands work to
# a worker of its parent's (the connect's end, which wakes the task waiting for it) waits on for good.
FORKS_WITH_A_CONNECT_ON_ITS_WAY = HEAD + textwrap.dedent("""
    import ctypes, logging, select, signal, socket, korvane
    dll = ctypes.PyDLL(korvane.__file__)
    dll.korvane_testing_fork_as_every_worker_takes_work.restype = ctypes.py_object
    given_up = []
    class GivenUp(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith(CONNECT + " was given up"):
                given_up.append(os.getpid())
    logging.getLogger("korvane").addHandler(GivenUp())
    logging.getLogger("korvane").setLevel(logging.INFO)
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # never accepted: a connect waits there for its instruments
    port = silent.getsockname()[1]
    os.environ["KORVANE_CONNECT_TO"] = f"api.bybit.com:443=127.0.0.1:{port},api-testnet.bybit.com:443=127.0.0.1:{port}"
    parent = os.getpid()

    def connect():
        if CONNECT == "Trader.connect()":
            return Trader.connect("s1", "test-token", BL, Environment.Testnet)
        start = dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC)
        config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[],
                               candle_topics=["candles-1m-BTC/USDT-bybit"], active_order_interval=1,
                               api_key=API_KEY, api_secret=API_SECRET, initial_capital=1000.0, data_count=2,
                               start_time=start, end_time=start + dt.timedelta(hours=1))
        runtime = Runtime()
        kept.append(runtime)
        return runtime.connect(config, Trades())

    async def main():
        connecting = asyncio.ensure_future(connect())
        kept.append(connecting)
        await asyncio.sleep(0.1)  # the loop takes up what the call handed it
        select.select([silent], [], [], 60)  # until its request for the instruments is at the door
        child = os.fork() if HOW == "plainly" else dll.korvane_testing_fork_as_every_worker_takes_work()
        if child == 0:
            signal.alarm(30)  # a hang ends the child, and the test says so
            if CHILD == "awaits its copy":
                try:
                    await connecting
                except RuntimeError as error:
                    return str(error)
            if CHILD == "leaves by sys.exit(3)":
                sys.exit(3)
            return None  # its asyncio.run closes its copy of the loop
        _, status = os.waitpid(child, 0)
        return {"child": os.waitstatus_to_exitcode(status), "on its way": not connecting.done()}

    out = asyncio.run(main())
    if os.getpid() != parent:
        os._exit(0 if out is None or "was forked from" in out else 4)
    for _ in range(600):  # until the parent's loop's end has given the connect up
        if given_up:
            break
        time.sleep(0.1)
    out["given up"] = given_up
    print(json.dumps(out))
    services.stop()
""")


@pytest.mark.parametrize("how", ["plainly", "as every worker takes work"])
@pytest.mark.parametrize("child, exit_code", [("closes the loop", 0), ("awaits its copy", 0),
                                              ("leaves by sys.exit(3)", 3)])
@pytest.mark.parametrize("connect", ["Trader.connect()", "Runtime.connect()"])
def test_a_child_forked_with_its_parents_connect_on_its_way_leaves_it_to_the_parent(connect, child, exit_code, how,
                                                                                    management_mock):
    mock = management_mock(script={"secrets": [SECRET]})
    code = f"CONNECT, CHILD, HOW = {connect!r}, {child!r}, {how!r}\n" + FORKS_WITH_A_CONNECT_ON_ITS_WAY
    result = run_python(code, timeout=180, MANAGEMENT_API_URL=mock.url())
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    parent = out.pop("given up")
    # -14: the child was ended by its alarm.
    assert out == {"child": exit_code, "on its way": True}, (out, result.stderr)
    assert len(parent) == 1, (parent, result.stderr)


# A child forked from outside a loop that has had answers from korvane's workers, plainly or as a
# worker hands one in at the loop's door (the native seam holds the door's lock across the fork,
# as that worker does; the child has no such thread). Parent and child both go on with the loop,
# the child as the case says: the child's copy of the door is its parent's, never waited for nor
# read (its eventfd is the parent's), and the child leaves at once, with its own answers had. Its
# parent, running the loop again as the child does, has each of its answers.
FORKS_BESIDE_A_LOOPS_ANSWERS = textwrap.dedent("""
    import asyncio, ctypes, gc, json, os, signal, sys
    import korvane
    dll = ctypes.PyDLL(korvane.__file__)
    answer = dll.korvane_testing_answer_after
    answer.argtypes, answer.restype = [ctypes.c_int, ctypes.c_int], ctypes.py_object
    fork = dll.korvane_testing_fork_as_a_worker_hands_in
    fork.argtypes, fork.restype = [ctypes.py_object], ctypes.py_object

    async def answers():
        try:  # bounded: a wake-up taken by the other process leaves the answers unseen
            return await asyncio.wait_for(asyncio.gather(*[answer(n, 0) for n in range(50)]), 60) == list(range(50))
        except asyncio.TimeoutError:
            return False

    loop = asyncio.new_event_loop()
    loop.run_until_complete(answers())
    reader, writer = os.pipe()
    child = fork(loop) if FORKS == "as a worker hands an answer in" else os.fork()
    if child == 0:
        signal.alarm(60)  # a hang ends the child, and the test says so
        out = CHILD_DOES
        os.write(writer, json.dumps(out).encode())
        CHILD_LEAVES
    os.close(writer)
    parent = all(loop.run_until_complete(answers()) for _ in range(20))
    _, status = os.waitpid(child, 0)
    print(json.dumps({"parent": parent, "child": os.waitstatus_to_exitcode(status),
                      "told": json.loads(os.read(reader, 65536) or b"null")}))
""")


RUNS_THE_LOOP_AGAIN = "all(loop.run_until_complete(answers()) for _ in range(20))"


@pytest.mark.parametrize("forks, does, leaves, told", [
    ("as a worker hands an answer in", "None", "sys.exit(0)", None),  # its exit hands over what loops run
    ("as a worker hands an answer in", "gc.collect() >= 0", "os._exit(0)", True),  # visits what doors keep
    ("as a worker hands an answer in", "loop.close()", "os._exit(0)", None),  # shuts the loop's door
    ("as a worker hands an answer in", RUNS_THE_LOOP_AGAIN, "os._exit(0)", True),
    ("as a worker hands an answer in", "asyncio.run(answers())", "sys.exit(0)", True),
    ("plainly", RUNS_THE_LOOP_AGAIN, "os._exit(0)", True),
])
def test_a_child_forked_beside_a_loops_answers_leaves_its_parents_door_alone(forks, does, leaves, told):
    code = (FORKS_BESIDE_A_LOOPS_ANSWERS.replace("FORKS ==", f"{forks!r} ==").replace("CHILD_DOES", does)
            .replace("CHILD_LEAVES", leaves))
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out == {"parent": True, "child": 0, "told": told}, out


# Rounds of three placements, each forking a child while they are under way (answers held 100 ms),
# the parent's records at INFO (so each answer is handed over after its records); the child runs
# a loop of its own and leaves by sys.exit, which unwinds through its copy of asyncio.run: it
# closes its copy of the parent's loop, and so takes asyncio's self-pipe, shared across the fork,
# out of the epoll both processes watch. The parent's answers and ends come all the same, each at
# once: korvane wakes the loop through its own door.
CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP = STREAM_PRELUDE + textwrap.dedent("""
    import ctypes, korvane, os, signal, threading
    from korvane.models import OrderSide, OrderType, TimeInForce
    dll = ctypes.PyDLL(korvane.__file__)
    answer = dll.korvane_testing_answer_after
    answer.argtypes, answer.restype = [ctypes.c_int, ctypes.c_int], ctypes.py_object
    BL = Exchange.BybitLinear
    ENDS = ('"cancelled"', '"filled"', '"rejected"')

    async def answers(count=20):
        return await asyncio.wait_for(asyncio.gather(*[answer(n, 0) for n in range(count)]), 20) == list(range(count))

    def place(trader, client_id):
        return trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 100.0,
                                  False, False, False, client_id)

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        await subscribed_connections(1)
        ends = {}

        async def follow():
            while True:
                update = await trader.listen_order_update()
                if str(update.status) in ENDS:
                    ends[update.client_order_id] = ends.get(update.client_order_id, 0) + 1

        follower = asyncio.ensure_future(follow())
        placed, cancelled, children = [], [], []
        for round_ in range(3):
            places = [asyncio.ensure_future(place(trader, f"o{round_}-{k}")) for k in range(3)]
            await asyncio.sleep(0.01 * round_)
            child = os.fork()
            if child == 0:
                signal.alarm(30)  # a hang ends the child, and the test says so
                sys.exit(0 if asyncio.run(answers()) else 5)
            children.append(child)
            # An answer whose wake-up was lost comes only as something else wakes the loop (a
            # timer would: none is set while the round waits). A thread ends a round that has
            # waited 15 s (its calls take a tenth of a second), and the test says so.
            watchdog = threading.Timer(15, lambda: (print(json.dumps({"late": [round_]}), flush=True), os._exit(7)))
            watchdog.start()
            for p in places:
                placed.append((await p).client_order_id)
            cancels = [trader.cancel_order(BL, BTC, client_order_id=c) for c in placed[-3:]]
            for c in cancels:
                cancelled.append((await c).client_order_id)
            watchdog.cancel()
        codes = [os.waitstatus_to_exitcode(os.waitpid(c, 0)[1]) for c in children]
        for _ in range(400):
            if len(ends) >= len(placed):
                break
            await asyncio.sleep(0.05)
        follower.cancel()
        return {"late": [], "placed": len(placed), "cancelled": cancelled == placed,
                "ends": sorted(set(ends.values())), "ended": len(ends), "codes": sorted(set(codes))}

    print(json.dumps(asyncio.run(main())))
""")


def test_children_that_close_their_copy_of_the_loop_leave_their_parents_answers_on_time(management_mock, bybit):
    bybit.ask("hold 100")
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP, bybit, MANAGEMENT_API_URL=mock.url())
    assert out == {"late": [], "placed": 9, "cancelled": True, "ends": [1], "ended": 9, "codes": [0]}, log[-4000:]
    assert "WARNING" not in log and "Traceback" not in log, log[-4000:]


# Rounds each forking a child while a listen of the parent's waits for its next update; the child
# leaves (LEAVES), then the parent places an order and cancels it, and the listen takes each of
# their updates. A child that leaves by sys.exit unwinds through its copy of asyncio.run, which
# closes its copy of the parent's loop and so takes asyncio's self-pipe out of the epoll both
# processes watch: an update handed over through that pipe would wait for whatever else wakes the
# loop (no timer is set while a round waits); korvane's own door wakes it.
CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP_BESIDE_A_LISTEN = STREAM_PRELUDE + textwrap.dedent("""
    import os, signal, threading
    from korvane.models import OrderSide, OrderType, TimeInForce
    BL = Exchange.BybitLinear

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        await subscribed_connections(1)
        heard, children = [], []
        for round_ in range(3):
            listening = asyncio.ensure_future(trader.listen_order_update())
            await asyncio.sleep(0)  # the listen is under way
            child = os.fork()
            if child == 0:
                signal.alarm(30)  # a hang ends the child, and the test says so
                LEAVES
            children.append(child)
            os.waitpid(child, 0)
            for step in ("placement", "update", "cancel", "end"):
                # A thread ends a round step that has waited 15 s, and the test says so.
                watchdog = threading.Timer(
                    15, lambda: (print(json.dumps({"late": [round_, step]}), flush=True), os._exit(7)))
                watchdog.start()
                if step == "placement":
                    order = await trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC,
                                                     0.01, 100.0, False, False, False, f"l{round_}")
                elif step == "cancel":
                    await trader.cancel_order(BL, BTC, client_order_id=order.client_order_id)
                    listening = asyncio.ensure_future(trader.listen_order_update())
                else:
                    update = await listening
                    heard.append((update.client_order_id, str(update.status)))
                watchdog.cancel()
        return {"late": [], "heard": heard}

    print(json.dumps(asyncio.run(main())))
""")


@pytest.mark.parametrize("leaves", [
    "sys.exit(0)",
    "asyncio.run(asyncio.sleep(0)); sys.exit(0)",
    "os._exit(0)",
])
def test_a_child_that_closes_its_copy_of_the_loop_leaves_its_parents_listens_heard_on_time(
        leaves, management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    code = CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP_BESIDE_A_LISTEN.replace("LEAVES", leaves)
    out, log = run_with_bybit(code, bybit, MANAGEMENT_API_URL=mock.url())
    assert out["late"] == [], log[-4000:]
    assert out["heard"] == [[f"l{n}", status] for n in range(3) for status in ('"created"', '"cancelled"')], out
    assert "WARNING" not in log and "Traceback" not in log, log[-4000:]


# The same for a live strategy's hook, which korvane hands to the program's loop from its own
# threads: after each child that closed its copy of the loop, the parent's next hook call is made
# and its end seen at once (a thread ends a call that has waited 15 s, and the test says so).
HOOKS_AFTER_CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP = textwrap.dedent("""
    import asyncio, ctypes, json, os, signal, sys, threading, korvane
    make_run = ctypes.PyDLL(korvane.__file__).korvane_testing_hook_run
    make_run.argtypes, make_run.restype = [ctypes.py_object], ctypes.py_object

    class Counts:
        calls = 0
        async def on_active_order_interval(self, trader, orders):
            self.calls += 1

    async def main():
        strategy = Counts()
        run = make_run(strategy)
        seen, codes = [], []
        for round_ in range(3):
            child = os.fork()
            if child == 0:
                signal.alarm(30)  # a hang ends the child, and the test says so
                LEAVES
            codes.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
            watchdog = threading.Timer(15, lambda: (print(json.dumps({"late": [round_]}), flush=True), os._exit(7)))
            watchdog.start()
            seen.append(await run.call())
            watchdog.cancel()
        run.end()
        return {"late": [], "seen": seen, "calls": strategy.calls, "codes": codes}

    print(json.dumps(asyncio.run(main())))
""")


@pytest.mark.parametrize("leaves", ["sys.exit(0)", "os._exit(0)"])
def test_a_child_that_closes_its_copy_of_the_loop_leaves_its_parents_hooks_called_on_time(leaves):
    result = run_python(HOOKS_AFTER_CHILDREN_CLOSE_THEIR_COPY_OF_THE_LOOP.replace("LEAVES", leaves), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert out == {"late": [], "seen": ["returned"] * 3, "calls": 3, "codes": [0] * 3}, out
    assert "WARNING" not in result.stderr and "Traceback" not in result.stderr, result.stderr


# What the scripts below reach of the extension's test seams: an answer handed over after a
# while by a worker (`answer(value, ms)`), and the bridge's helpers.
DOOR_SEAMS = textwrap.dedent("""
    import ctypes, korvane
    dll = ctypes.PyDLL(korvane.__file__)
    answer = dll.korvane_testing_answer_after
    answer.argtypes, answer.restype = [ctypes.c_int, ctypes.c_int], ctypes.py_object
    helpers = dll.korvane_testing_bridge_helpers
    helpers.restype = ctypes.py_object
    bridge = helpers()
""")


# What korvane hands to a loop through its door runs as asyncio's own call_soon_threadsafe would
# run it: each way, a thread hands the loop FIRST and then a call after it. What FIRST raises goes
# to the loop's exception handler, but SystemExit and KeyboardInterrupt, which end the loop's run
# (the call after it runs as the loop runs again); a call handed over without a context runs in a
# copy of the handing thread's; so too in asyncio's debug mode, whose handles read the frame that
# makes them. A thread ends a run that has waited 30 s, and the test says so.
DOOR_CALLS_AS_ASYNCIOS_OWN = DOOR_SEAMS + textwrap.dedent("""
    import asyncio, contextvars, ctypes, json, os, sys, threading, korvane
    var = contextvars.ContextVar("var", default="unset")
    seen = []

    def raises(): raise ValueError("raised")
    def interrupts(): raise KeyboardInterrupt
    def exits(): sys.exit(3)
    def reads_the_context(): seen.append(var.get())

    def outcome(way):
        del seen[:]
        loop = asyncio.new_event_loop()
        loop.set_debug(DEBUG)
        loop.set_exception_handler(lambda _, told: seen.append(told["message"].split(" at ")[0]))

        async def opens_the_door():
            var.set("the task's")
            return await answer(1, 0)

        loop.run_until_complete(opens_the_door())
        ran = loop.create_future()
        after = lambda: (seen.append("the call after it"), ran.set_result(None))
        hand = bridge._call_soon_threadsafe if way == "door" else lambda loop, call: loop.call_soon_threadsafe(call)
        thread = threading.Thread(target=lambda: (hand(loop, FIRST), hand(loop, after)))
        thread.start()
        thread.join()
        watchdog = threading.Timer(30, lambda: (print(json.dumps({"late": way}), flush=True), os._exit(7)))
        watchdog.start()
        escaped = []
        while not ran.done():
            try:
                loop.run_until_complete(ran)
            except BaseException as error:
                escaped.append(type(error).__name__)
        watchdog.cancel()
        loop.close()
        return {"escaped": escaped, "seen": list(seen)}

    print(json.dumps({way: outcome(way) for way in ("door", "asyncio")}))
""")


@pytest.mark.parametrize("debug", [False, True], ids=["", "in debug mode"])
@pytest.mark.parametrize("first, escaped, seen", [
    ("raises", [], ["Exception in callback raises()"]),
    ("interrupts", ["KeyboardInterrupt"], []),
    ("exits", ["SystemExit"], []),
    ("reads_the_context", [], ["unset"]),
])
def test_a_call_handed_through_the_door_runs_as_asyncios_own_call_soon_threadsafe_runs_it(first, escaped, seen, debug):
    result = run_python(DOOR_CALLS_AS_ASYNCIOS_OWN.replace("FIRST", first).replace("DEBUG", repr(debug)), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    expected = {"escaped": escaped, "seen": seen + ["the call after it"]}
    assert out == {"door": expected, "asyncio": expected}, (out, result.stderr)
    assert "Exception ignored" not in result.stderr, result.stderr


# An answer settled at the door is given as asyncio's own callback that sets a future gives it: a
# Ctrl-C whose signal comes as it is given is raised by the first Python the loop's thread runs
# after it, the scheduling of its awaiter (here the loop's call_soon raises it, or exits, as the
# signal would), and ends the loop's run, the future set all the same. Each way: a loop with a
# door, and one that takes no readers, whose answers go through asyncio's call_soon_threadsafe. A
# thread ends a run that has waited 30 s, and the test says so.
ANSWER_AS_CTRL_C_COMES = textwrap.dedent("""
    import asyncio, ctypes, json, os, sys, threading, korvane
    answer = ctypes.PyDLL(korvane.__file__).korvane_testing_answer_after
    answer.argtypes, answer.restype = [ctypes.c_int, ctypes.c_int], ctypes.py_object

    class Loop(asyncio.SelectorEventLoop):
        awaited = None
        def call_soon(self, callback, *args, **options):
            if self.awaited is not None and args and args[0] is self.awaited:
                self.awaited = None
                RAISE
            return super().call_soon(callback, *args, **options)

    class Doorless(Loop):
        def add_reader(self, fd, callback, *args):
            raise NotImplementedError

    def outcome(kind):
        loop = kind()
        async def asks():
            return answer(7, 0)
        loop.awaited = future = loop.run_until_complete(asks())
        watchdog = threading.Timer(30, lambda: (print(json.dumps({"late": kind.__name__}), flush=True), os._exit(7)))
        watchdog.start()
        escaped = []
        try:
            loop.run_until_complete(future)
        except BaseException as error:
            escaped.append(type(error).__name__)
        watchdog.cancel()
        loop.close()
        return {"escaped": escaped, "answer": future.result()}

    print(json.dumps({kind.__name__: outcome(kind) for kind in (Loop, Doorless)}))
""")


@pytest.mark.parametrize("raised, escaped", [
    ("raise KeyboardInterrupt", "KeyboardInterrupt"),
    ("sys.exit(5)", "SystemExit"),
])
def test_a_ctrl_c_as_an_answer_at_the_door_is_given_ends_the_loops_run_as_asyncios_own_callback_would(raised, escaped):
    result = run_python(ANSWER_AS_CTRL_C_COMES.replace("RAISE", raised), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    expected = {"escaped": [escaped], "answer": 7}
    assert json.loads(result.stdout.splitlines()[-1]) == {"Loop": expected, "Doorless": expected}, result.stderr
    assert "Exception ignored" not in result.stderr, result.stderr


# In asyncio's debug mode a call handed through the door is timed as the loop times its own
# callbacks: one that runs long (here every one: the bound is 0) is named in the loop's warning,
# with where it was handed over, as asyncio's own call_soon_threadsafe names it, not as the door's
# reader that ran it. The same line hands each way over, so that both name the same place.
SLOW_CALLS_AT_THE_DOOR = DOOR_SEAMS + textwrap.dedent("""
    import asyncio, ctypes, json, logging, threading, korvane
    warned = []

    class Kept(logging.Handler):
        def emit(self, record):
            warned.append(record.getMessage())

    logging.getLogger("asyncio").addHandler(Kept())

    def hand(way, loop, call):
        (bridge._call_soon_threadsafe if way == "door" else type(loop).call_soon_threadsafe)(loop, call)

    def slow_call():
        pass

    def outcome(way):
        loop = asyncio.new_event_loop()
        loop.set_debug(True)

        async def opens_the_door():
            return await answer(1, 0)

        loop.run_until_complete(opens_the_door())
        loop.slow_callback_duration = 0.0
        ran = loop.create_future()
        last_call = lambda: ran.set_result(None)
        thread = threading.Thread(target=lambda: [hand(way, loop, call) for call in (slow_call, last_call)])
        thread.start()
        thread.join()
        del warned[:]
        loop.run_until_complete(ran)
        loop.close()
        return [text for text in warned if "Executing" in text and ("slow_call" in text or "<lambda>" in text)]

    print(json.dumps({way: outcome(way) for way in ("door", "asyncio")}))
""")


def test_a_slow_call_handed_through_the_door_is_named_in_debug_mode_as_asyncio_names_its_own():
    result = run_python(SLOW_CALLS_AT_THE_DOOR, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    assert len(out["asyncio"]) == 2 and out["door"] == out["asyncio"], (out, result.stderr)


# A live hook's call is made on the loop as a callback korvane hands it: a task factory of the
# program's that refuses the hook is told to the loop's exception handler; one interrupted, or an
# eager task whose hook exits at its first step, ends asyncio.run with it, as it would end any
# callback's loop; in asyncio's debug mode the call is made as ever (a thread ends a call that has
# waited 30 s, and the test says so).
HOOK_CALLS_MADE_BY_A_TASK_FACTORY = textwrap.dedent("""
    import asyncio, ctypes, json, os, sys, threading, korvane
    make_run = ctypes.PyDLL(korvane.__file__).korvane_testing_hook_run
    make_run.argtypes, make_run.restype = [ctypes.py_object], ctypes.py_object

    class Strategy:
        calls = 0
        async def on_active_order_interval(self, trader, orders):
            self.calls += 1
            if FACTORY == "is eager":
                sys.exit(4)

    def refusing(raised):
        def factory(loop, coro, **options):
            if getattr(coro, "__name__", "") != "on_active_order_interval":
                return asyncio.Task(coro, loop=loop, **options)
            coro.close()
            raise raised
        return factory

    FACTORIES = {"refuses": lambda: refusing(ValueError("refused")), "is interrupted": lambda: refusing(KeyboardInterrupt()),
                 "is eager": lambda: asyncio.eager_task_factory, "is asyncio's, in debug mode": lambda: None}

    async def main():
        loop = asyncio.get_running_loop()
        told = []
        loop.set_exception_handler(lambda _, context: told.append(context["message"].split("(")[0]))
        loop.set_task_factory(FACTORIES[FACTORY]())
        loop.set_debug(FACTORY == "is asyncio's, in debug mode")
        strategy = Strategy()
        run = make_run(strategy)
        watchdog = threading.Timer(30, lambda: (print(json.dumps({"late": True}), flush=True), os._exit(7)))
        watchdog.start()
        try:
            called = await run.call()
        finally:
            watchdog.cancel()
            run.end()
        return {"called": called.split(":")[0], "calls": strategy.calls, "told": told}

    try:
        print(json.dumps(asyncio.run(main())))
    except BaseException as error:
        print(json.dumps({"left": type(error).__name__}))
""")


@pytest.mark.parametrize("factory, out", [
    ("refuses", {"called": "failed", "calls": 0, "told": ["Exception in callback spawn_reporting"]}),
    ("is interrupted", {"left": "KeyboardInterrupt"}),
    ("is eager", {"left": "SystemExit"}),
    ("is asyncio's, in debug mode", {"called": "returned", "calls": 1, "told": []}),
])
def test_a_hook_call_a_task_factory_refuses_or_ends_with_is_told_as_asyncio_tells_a_callbacks(factory, out):
    import asyncio
    if factory == "is eager" and not hasattr(asyncio, "eager_task_factory"):
        pytest.skip("this interpreter's asyncio makes no eager tasks")
    result = run_python(HOOK_CALLS_MADE_BY_A_TASK_FACTORY.replace("FACTORY", repr(factory)), timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == out, result.stderr
    assert "Exception ignored" not in result.stderr, result.stderr


# A loop dropped unclosed with calls waiting at its door (each holds the loop, as asyncio's own
# handles do) is collected with them: Python's collector sees what waits there through the door's
# reader, which the loop alone holds.
DROPPED_WITH_CALLS_AT_THE_DOOR = DOOR_SEAMS + textwrap.dedent("""
    import asyncio, ctypes, gc, json, threading, warnings, weakref, korvane
    warnings.simplefilter("ignore", ResourceWarning)  # the loop is dropped unclosed on purpose

    class Kept:
        pass

    async def opens_the_door():
        return await answer(1, 0)

    loop = asyncio.new_event_loop()
    loop.run_until_complete(opens_the_door())
    kept = Kept()
    kept.loop = loop
    calls = [lambda kept=kept: None, kept.__init__]
    thread = threading.Thread(target=lambda: [bridge._call_soon_threadsafe(loop, call) for call in calls])
    thread.start()
    thread.join()
    gone = [weakref.ref(loop), weakref.ref(kept)]
    del loop, kept, calls
    gc.collect()
    print(json.dumps([ref() is None for ref in gone]))
""")


def test_a_loop_dropped_unclosed_with_calls_at_its_door_is_collected_with_them():
    result = run_python(DROPPED_WITH_CALLS_AT_THE_DOOR, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == [True, True], result.stderr
