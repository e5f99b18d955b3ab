"""A live run end to end, offline: examples/live_example.py's strategy and stand-ins (the data
service pushing candles, the Bybit mock process checking every signature and pushing the order
updates of what it fills), in a fresh interpreter."""
# ctest runs this file in 2 parts.

import asyncio
import functools
import json
import os
import textwrap

import pytest

from conftest import CONNECT_GIVEN_UP, run_python


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

def last_line_of(result):
    """What a script that ended well printed last, read as JSON, and the whole run."""
    assert result.returncode == 0, result.stdout + result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result


# What every script here starts with: the example's module, and WARNING and above on stderr.
PRELUDE = textwrap.dedent("""
    import json, logging, sys
    sys.path.insert(0, %r)
    import live_example
    logging.basicConfig(level=logging.WARNING, format="%%(levelname)s %%(name)s: %%(message)s")
""" % EXAMPLES)

# What the scripts whose data service goes down and comes back share: the service started on a
# port (0: any free one) with its clock at `now` and, optionally, a script of answers; and a
# control request to it (its clock moved, say).
DATA_SERVICE_CONTROL = textwrap.dedent("""
    import subprocess, urllib.request
    from local_services import API_KEY, API_SECRET, DATA_SERVICE

    def start_data(port, now, script=None):
        args = ["/usr/bin/python3", DATA_SERVICE, "--port", str(port), "--print-port", "--exit-on-stdin-eof",
                "--api-key", API_KEY, "--api-secret", API_SECRET, "--now", str(now), "--ws-push-interval", "0.2"]
        process = subprocess.Popen(args + (["--script", script] if script else []), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        return process, int(process.stdout.readline())

    def control(port, what, body):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/_mock/{what}", method="POST",
                                         data=json.dumps(body).encode())
        urllib.request.urlopen(request).read()

""")

RUN = PRELUDE + textwrap.dedent("""
    class Recording(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.calls = []
        async def on_init(self, trader):
            self.calls.append("on_init")
        async def initialize_ringbuffer(self, topics, count, data):
            self.calls.append(f"warm-up {len(data.get(live_example.TOPIC, []))}")
        async def on_candle_closed(self, trader, topic, symbol):
            self.calls.append("on_candle_closed")
            await super().on_candle_closed(trader, topic, symbol)
        async def on_order_update(self, trader, update):
            self.calls.append(f"on_order_update {update.status}")
            await super().on_order_update(trader, update)
        async def on_active_order_interval(self, trader, orders):
            if "on_active_order_interval" not in self.calls:
                self.calls.append("on_active_order_interval")

    strategy = Recording()
    stream = live_example.run(strategy)
    print(json.dumps({"calls": strategy.calls, "stream": stream}))
""")


def test_a_live_run_trades_and_ends_with_its_stream_closed():
    result = run_python(RUN, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    out = json.loads(lines[-1])
    calls = out["calls"]
    assert calls[:2] == ["on_init", "warm-up 5"]
    # A normal end is no warning: the shutdown lines are DEBUG.
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == []
    assert "on_active_order_interval" in calls
    hooks = [c for c in calls if c.startswith("on_candle_closed") or c.startswith("on_order_update")]
    assert hooks == ["on_candle_closed", 'on_order_update "created"', 'on_order_update "filled"']
    assert "available balance: 10000.0 USDT" in lines
    stream = out["stream"]
    assert stream["connections"] == 1 and not stream["open"]  # closed with the run, never reopened
    assert json.loads(stream["frames"][0])["op"] == "auth"
    assert json.loads(stream["frames"][1]) == {"op": "subscribe", "args": ["order.linear"]}


WRONG_SECRET = textwrap.dedent("""
    import sys
    sys.path.insert(0, %r)
    import live_example

    class Recording(live_example.BuyOnFirstClose):
        async def on_order_update(self, trader, update):
            print(f"order update {update.status}")
            await super().on_order_update(trader, update)

    live_example.run(Recording(), api_secret="not-the-secret")
""" % EXAMPLES)


def test_a_wrong_secret_fails_the_run_with_the_market_and_the_exchanges_reason():
    result = run_python(WRONG_SECRET, timeout=120)
    assert result.returncode != 0, result.stdout + result.stderr
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("the live run on bybit_linear failed: "), result.stderr
    assert "error sign!" in last and "10004" in last, last
    assert "order update" not in result.stdout  # nothing was traded


RAISING_AT_ITS_CALL = PRELUDE + textwrap.dedent("""
    class Raising(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.on_candle_closed = self.refuse

        def refuse(self, trader, topic, symbol):  # raises before it gives an awaitable
            self.done.set()
            raise ValueError("boom")

    live_example.run(Raising())
    print("run ended")
""")


def test_a_candle_hook_raising_at_its_call_is_logged_with_its_name_and_traceback():
    result = run_python(RAISING_AT_ITS_CALL, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1] == "run ended"
    lines = result.stderr.splitlines()
    failed = "ERROR korvane.utils: An error occurred while calling Python's `on_candle_closed` handler: ValueError: boom"
    assert lines.count(failed) == 1, result.stderr
    after = lines[lines.index(failed) + 1:]
    assert after[0] == "Traceback (most recent call last):" and "ValueError: boom" in after, result.stderr


LEAVING = PRELUDE + textwrap.dedent("""
    import asyncio, urllib.request
    from korvane.models import RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime

    class LeaveOnceOrdered(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            await super().on_candle_closed(trader, topic, symbol)
            self.done.set()  # the order's updates are still on their way

    async def leave_running(strategy, keys_file, data_port):
        # The example's run, left without cancelling start().
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                               active_order_interval=1, api_key=live_example.API_KEY,
                               api_secret=live_example.API_SECRET, data_count=5, exchange_keys=keys_file)
        strategy.done = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config, strategy)
        asyncio.ensure_future(runtime.start())
        await asyncio.sleep(1)
        clock = urllib.request.Request(f"http://127.0.0.1:{data_port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        await asyncio.wait_for(strategy.done.wait(), timeout=30)

    if sys.argv[1] == "leave":
        live_example.live_run = leave_running
    live_example.run(LeaveOnceOrdered())
    print("left")
""")


@pytest.mark.parametrize("how", ["cancel", "leave"])
def test_leaving_a_run_with_an_order_update_on_its_way_leaves_no_coroutine_unawaited(how):
    code = LEAVING.replace("sys.argv[1]", repr(how))
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1] == "left"
    assert "never awaited" not in result.stderr and "Task was destroyed" not in result.stderr, result.stderr
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


# The stand-ins and a run of BuyOnFirstClose, with what the test looks at between the steps.
STAND_INS = PRELUDE + textwrap.dedent("""
    import asyncio, contextlib, os, tempfile, time, urllib.request
    from local_services import DataService
    from korvane.models import RuntimeConfig, RuntimeMode

    def data_open(port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/_mock/ws/connections") as answer:
            return sum(not connection["closed"] for connection in json.load(answer))

    @contextlib.contextmanager
    def stand_ins(markets=("bybit_linear",), push_interval=0.2):
        # The exchange and data service stand-ins and a keys file naming the exchange's testnet
        # for each of `markets`, the data service pushing every `push_interval` seconds; both
        # stand-ins are stopped on the way out.
        with tempfile.TemporaryDirectory() as folder, contextlib.ExitStack() as stops:
            bybit = live_example.BybitMock()
            stops.callback(bybit.stop)
            data = live_example.DataService(now_ms=live_example.T + 30_000,
                                            extra_args=["--ws-push-interval", str(push_interval)])
            stops.callback(data.stop)
            os.environ.update({**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to,
                               "SSL_CERT_FILE": bybit.ca_file})
            keys_file = os.path.join(folder, "exchange-keys.json")
            with open(keys_file, "w") as f:
                json.dump([{"exchange": market, "api_key": live_example.API_KEY,
                            "api_secret": live_example.API_SECRET, "environment": "testnet"} for market in markets], f)
            yield bybit, data, keys_file

    def live_config(keys_file):
        return RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                             active_order_interval=1, api_key=live_example.API_KEY, api_secret=live_example.API_SECRET,
                             data_count=5, exchange_keys=keys_file)

    def open_connections(bybit, data):
        return {"exchange": bybit.ask("stream")["open_connections"], "data": data_open(data.port)}

    async def start_past_a_close(strategy, keys_file, data):
        # The example's run, its clock moved past the first candle's close, on which it orders;
        # the task of start() is returned running.
        config = live_config(keys_file)
        runtime = live_example.Runtime()
        strategy.runtime = runtime
        await runtime.connect(config, strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.sleep(1)
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        return run

    async def start_and_fill(strategy, keys_file, data):
        # The example's run until its order has filled; the task of start() is returned running.
        strategy.done = asyncio.Event()
        run = await start_past_a_close(strategy, keys_file, data)
        await asyncio.wait_for(strategy.done.wait(), timeout=30)
        return run
""")

KEPT_TRADER = STAND_INS + textwrap.dedent("""
    class Keeping(live_example.BuyOnFirstClose):
        async def on_init(self, trader):
            self.trader = trader  # kept past the run

    async def main(bybit, data, keys_file):
        strategy = Keeping()
        run = await start_and_fill(strategy, keys_file, data)
        out = {"during": open_connections(bybit, data)}
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        await asyncio.sleep(1)
        out["after"] = open_connections(bybit, data)
        sent = len(bybit.ask("requests"))
        try:
            await strategy.trader.open(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, 0.01, False,
                                       limit=30000.0)
            out["open"] = "placed"
        except Exception as error:
            out["open"] = f"{type(error).__name__}: {error}"
        out["sent_after"] = len(bybit.ask("requests")) - sent
        return out

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


def test_a_cancelled_run_closes_its_connections_and_a_kept_trader_refuses_to_send():
    out, result = last_line_of(run_python(KEPT_TRADER, timeout=120))
    assert out["during"] == {"exchange": 1, "data": 1}, out  # what is counted is the run's
    assert out["after"] == {"exchange": 0, "data": 0}, out
    assert out["open"] == "Exception: Failed strategy order: the run has ended", out
    assert out["sent_after"] == 0, out


# A call of a trader kept from on_init, made by a task of the program's own beside the run, that
# runs out its 30 s bound while the exchange answers placements late (candles and the order's own
# updates for the handler waiting behind it meanwhile): the call fails alone with the text a
# hook's gets, its end is logged, the run goes on (a candle later closes into its hook) and a
# later call is placed and heard to fill.
CALL_PAST_ITS_BOUND_FROM_A_TASK = STAND_INS + DATA_SERVICE_CONTROL + textwrap.dedent("""
    class Keeping(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.closed, self.updates = 0, []
        async def on_init(self, trader):
            self.trader = trader
            self.started.set()
        async def on_candle_closed(self, trader, topic, symbol):
            self.closed += 1
            self.candle.set()
        async def on_order_update(self, trader, update):
            self.updates.append(str(update.status))
            if self.updates.count('"filled"') == 2:  # both orders'
                self.filled.set()

    async def open_from_here(trader):
        try:
            placed = await trader.open(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, 0.01, False)
            return placed.client_order_id
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    async def main(bybit, data, keys_file):
        strategy = Keeping()
        strategy.started, strategy.candle, strategy.filled = asyncio.Event(), asyncio.Event(), asyncio.Event()
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.started.wait(), 20)
        bybit.ask("hold 34000")  # placed and filled at once, answered past the bound
        out = {"first": await asyncio.ensure_future(open_from_here(strategy.trader)), "run_done": run.done()}
        bybit.ask("hold 0")
        out["second"] = await open_from_here(strategy.trader)
        await asyncio.wait_for(strategy.filled.wait(), 20)
        closed = strategy.closed
        control(data.port, "clock", {"now": live_example.T + 2 * live_example.MINUTE})
        await asyncio.wait_for(strategy.candle.wait(), 20)
        out.update(closed_after=strategy.closed - closed, run_done_after=run.done(), updates=strategy.updates)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        out["created"] = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests")
                          if r["target"] == "/v5/order/create"]
        return out

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


def test_a_call_past_its_bound_from_a_task_of_the_programs_own_fails_alone_and_the_run_goes_on():
    out, result = last_line_of(run_python(CALL_PAST_ITS_BOUND_FROM_A_TASK, timeout=240))
    first_id, second_id = out["created"]
    assert out["first"] == (
        "Exception: Failed strategy order: Timeout(30 secs) waiting for strategy response: deadline has elapsed; "
        f'its request went out: it may have been carried out: the order with client id "{first_id}" was sent, '
        "and what it did is logged when it ends"), out
    assert (out["run_done"], out["second"], out["run_done_after"]) == (False, second_id, False), out
    assert out["closed_after"] >= 1 and out["updates"].count('"filled"') == 2, out
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [
        f'WARNING korvane.runtime: The strategy\'s open(), given up by its caller, ended: it was carried out; '
        f'the order with client id "{first_id}" was sent'], result.stderr


# The first call of a kept trader, made right after the awaited end of a cancelled run, at
# several points of the run, 20 runs in all.
KEPT_TRADER_AT_ONCE = STAND_INS + textwrap.dedent("""
    class Keeping(live_example.BuyOnFirstClose):
        async def on_init(self, trader):
            self.trader = trader
            self.started.set()

    async def one_run(keys_file, wait):
        config = live_config(keys_file)
        strategy = Keeping()
        strategy.started = asyncio.Event()
        runtime = live_example.Runtime()
        await runtime.connect(config, strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.started.wait(), 20)
        await asyncio.sleep(wait)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        try:
            await strategy.trader.open(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, 0.01, False,
                                       limit=30000.0)
            return "placed"
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    async def main(bybit, keys_file):
        answers = [await one_run(keys_file, wait) for wait in [0, 0.05, 0.2, 0.5] * 5]
        created = [r for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
        return {"answers": answers, "created": len(created)}

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, keys_file))))
""")


def test_a_kept_trader_refuses_from_the_moment_its_run_has_ended():
    out, result = last_line_of(run_python(KEPT_TRADER_AT_ONCE, timeout=300))
    assert out["answers"] == ["Exception: Failed strategy order: the run has ended"] * 20, out
    assert out["created"] == 0, out


HOOK_REFUSED = STAND_INS + textwrap.dedent("""
    class OneShort(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic):
            pass

    kept = []

    async def main(keys_file):
        config = live_config(keys_file)
        runtime = live_example.Runtime()
        kept.append(runtime)  # held past the run: it is not the Runtime's end that ends it
        await runtime.connect(config, OneShort())
        try:
            await runtime.start()
            return "ran"
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    with stand_ins() as (bybit, data, keys_file):
        out = {"start": asyncio.run(main(keys_file))}
        time.sleep(1)
        out["after"] = open_connections(bybit, data)
    print(json.dumps(out))
""")


def test_a_start_refused_by_the_hook_check_ends_what_connect_opened():
    out, result = last_line_of(run_python(HOOK_REFUSED, timeout=120))
    assert out["start"] == ("Exception: An error occurred while executing the runtime: Strategy hook `on_candle_closed` "
                            "cannot be called: TypeError: too many positional arguments. It must be "
                            "`async def on_candle_closed(self, trader, topic, symbol)`"), out
    assert out["after"] == {"exchange": 0, "data": 0}, out


CONNECT_DURING_A_RUN = STAND_INS + textwrap.dedent("""
    class Recording(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.updates = []
        async def on_init(self, trader):
            self.trader = trader
        async def on_order_update(self, trader, update):
            self.updates.append(str(update.status))
            await super().on_order_update(trader, update)

    async def main(bybit, data, keys_file):
        strategy = Recording()
        run = await start_and_fill(strategy, keys_file, data)  # the run's order has filled
        out = {"connections": bybit.ask("stream")["connections"]}
        config = live_config(keys_file)
        try:
            await strategy.runtime.connect(config, strategy)
            out["connect"] = "connected"
        except Exception as error:
            out["connect"] = f"{type(error).__name__}: {error}"
        await asyncio.sleep(0.5)
        out["connections"] = bybit.ask("stream")["connections"] - out["connections"]
        out["during"] = open_connections(bybit, data)
        # The run goes on as before: a further order's updates reach its hook.
        strategy.done.clear()
        await strategy.trader.open(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, 0.01, False)
        await asyncio.wait_for(strategy.done.wait(), timeout=30)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        out["filled"] = strategy.updates.count(str(live_example.OrderStatus.Filled))
        return out

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


def test_connect_during_a_run_is_refused_and_the_run_goes_on():
    out, result = last_line_of(run_python(CONNECT_DURING_A_RUN, timeout=120))
    assert out["connect"] == ("Exception: Runtime.connect() is refused during a run: the run holds this Runtime and its "
                              "connections (a Runtime runs once: connect a new Runtime for another run)"), out
    assert out["connections"] == 0 and out["during"] == {"exchange": 1, "data": 1}, out
    assert out["filled"] == 2, out


LEFT_RUNNING = STAND_INS + textwrap.dedent("""
    import logging
    class Lines(logging.Handler):
        def __init__(self):
            super().__init__()
            self.lines = []
        def emit(self, record):
            self.lines.append(f"{time.monotonic():.3f} {record.levelname} {record.name}: {record.getMessage()}")
    lines = Lines()
    logging.getLogger().addHandler(lines)
    for name in ("korvane", "zv_core", "zv_exchanges", "bybit"):
        logging.getLogger(name).setLevel(logging.INFO)

    class Keeping(live_example.BuyOnFirstClose):
        async def on_init(self, trader):
            self.trader = trader

    async def main(strategy, data, keys_file):
        await start_and_fill(strategy, keys_file, data)  # and leave it running

    strategy = Keeping()
    with stand_ins() as (bybit, data, keys_file):
        asyncio.run(main(strategy, data, keys_file))
        left = time.monotonic()
        time.sleep(1)
        after = open_connections(bybit, data)
    time.sleep(2.5)  # a run still going would now log its losses and retries
    later = [line for line in lines.lines if float(line.split()[0]) > left]
    print(json.dumps({"after": after, "later": later}))
""")


def test_leaving_asyncio_run_with_the_run_going_ends_it():
    out, result = last_line_of(run_python(LEFT_RUNNING, timeout=120))
    assert out["after"] == {"exchange": 0, "data": 0}, out
    retries = [line for line in out["later"] if "econnect" in line or "unexpectedly" in line or "Try again" in line]
    assert retries == [], out["later"]


NEVER_STARTED = STAND_INS + textwrap.dedent("""
    kept = []

    async def main(bybit, data, keys_file):
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), live_example.BuyOnFirstClose())
        kept.append(runtime)  # still referred to once the loop has ended, never started
        return open_connections(bybit, data)

    with stand_ins() as (bybit, data, keys_file):
        out = {"during": asyncio.run(main(bybit, data, keys_file))}
        deadline = time.monotonic() + 10
        while open_connections(bybit, data)["exchange"] and time.monotonic() < deadline:
            time.sleep(0.05)  # until the stand-in has seen the close
        out["after"] = open_connections(bybit, data)
        async def start_again():
            await kept[0].start()
        try:
            asyncio.run(start_again())
        except RuntimeError as error:
            out["start"] = str(error)
    print(json.dumps(out))
""")


def test_a_runtime_connected_and_never_started_ends_with_its_loop():
    out, result = last_line_of(run_python(NEVER_STARTED, timeout=120))
    assert out["during"]["exchange"] == 1, out
    assert out["after"] == {"exchange": 0, "data": 0}, out
    assert out["start"] == ("This Runtime's event loop has ended, and the Runtime with it before it was started: "
                            "create a new Runtime, connect it and start it"), out
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


CONNECTING_AS_ITS_LOOP_ENDS = STAND_INS + CONNECT_GIVEN_UP + textwrap.dedent("""
    given_up = seen("Runtime.connect() was given up")
    kept = []

    async def main(bybit, keys_file):
        runtime = live_example.Runtime()
        kept.append(runtime)  # still referred to once the loop has ended
        kept.append(asyncio.ensure_future(runtime.connect(live_config(keys_file), live_example.BuyOnFirstClose())))
        deadline = time.monotonic() + 20
        while not bybit.ask("requests") and time.monotonic() < deadline:
            await asyncio.sleep(0.02)  # until the connect waits for its answer
        return bybit.ask("rest")

    with stand_ins() as (bybit, data, keys_file):
        bybit.ask("stall /v5/market/instruments-info")  # never answered (the client would give up in 10 s)
        out = {"during": asyncio.run(main(bybit, keys_file))}
        out.update(given_up_and_closed(bybit.ask, given_up, out["during"]["accepted"]))
        out["open"] = open_connections(bybit, data)
    print(json.dumps(out))
""")


def test_a_connect_on_its_way_as_its_loop_ends_is_given_up_and_closes_what_it_opened():
    out, result = last_line_of(run_python(CONNECTING_AS_ITS_LOOP_ENDS, timeout=120))
    assert out["during"] == {"accepted": 1, "closed": 0}, out
    assert out["given_up"], (out, result.stderr)
    assert out["after"] == {"accepted": 1, "closed": 1}, out
    assert out["open"] == {"exchange": 0, "data": 0}, out
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


CANCELLED_AS_UPDATES_ARRIVE = STAND_INS + textwrap.dedent("""
    class CancelledAfterItsOrder(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.done, self.placed, self.started = asyncio.Event(), asyncio.Event(), asyncio.Event()
        async def on_init(self, trader):
            self.trader = trader
            self.started.set()
        async def on_candle_closed(self, trader, topic, symbol):
            await super().on_candle_closed(trader, topic, symbol)
            self.placed.set()

    async def followed(strategy):
        # Until an open candle has reached the run (its price is known): the candle's close is
        # pushed once the clock has moved past it.
        await strategy.started.wait()
        while True:
            try:
                return await strategy.trader.get_current_price(live_example.BYBIT, live_example.BTC)
            except Exception:
                await asyncio.sleep(0.02)

    async def one_run(keys_file, data, minute, delay):
        strategy = CancelledAfterItsOrder()
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(followed(strategy), 30)
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + minute * live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        await asyncio.wait_for(strategy.placed.wait(), 30)
        # The order's updates are on their way: the run is cancelled as they arrive.
        await asyncio.sleep(delay)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)

    async def main(keys_file, data):
        for n, delay in enumerate(sys.argv[1]):
            await one_run(keys_file, data, n + 1, delay)

    with stand_ins(push_interval=0.05) as (bybit, data, keys_file):
        asyncio.run(main(keys_file, data))
    print(json.dumps("ran"))
""")


def test_live_runs_cancelled_as_their_order_updates_arrive_log_no_error():
    # 50 runs, cancelled from the order's answer to past its fill's push (the stand-in pushes
    # "New" 50 ms after the order, "Filled" 50 ms later).
    delays = [0.002 * n for n in range(50)]
    out, result = last_line_of(run_python(CANCELLED_AS_UPDATES_ARRIVE.replace("sys.argv[1]", repr(delays)),
                                          timeout=600))
    assert out == "ran"
    assert [line for line in result.stderr.splitlines() if line.startswith("ERROR")] == [], result.stderr


CANCELLED_WITH_ITS_ORDER_IN_FLIGHT = STAND_INS + textwrap.dedent("""
    class OrdersInFlight(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.sending, self.started = asyncio.Event(), asyncio.Event()
        async def on_init(self, trader):
            self.trader = trader
            self.started.set()
        async def on_candle_closed(self, trader, topic, symbol):
            self.sending.set()
            await super().on_candle_closed(trader, topic, symbol)

    async def followed(strategy):
        await strategy.started.wait()
        while True:
            try:
                return await strategy.trader.get_current_price(live_example.BYBIT, live_example.BTC)
            except Exception:
                await asyncio.sleep(0.02)

    async def one_run(keys_file, data, minute, delay):
        strategy = OrdersInFlight()
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(followed(strategy), 30)
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + minute * live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        await asyncio.wait_for(strategy.sending.wait(), 30)
        await asyncio.sleep(delay)
        run.cancel()
        ended = (await asyncio.gather(run, return_exceptions=True))[0]
        await asyncio.sleep(0.5)  # anything the run would still say of its order
        return type(ended).__name__

    with stand_ins() as (bybit, data, keys_file):
        bybit.ask("hold 300")  # the order is placed at once, its answer comes late
        ends = [asyncio.run(one_run(keys_file, data, n + 1, d)) for n, d in enumerate(DELAYS)]
        created = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
        print(json.dumps({"ends": ends, "created": created}))
""")


def test_live_runs_cancelled_with_their_order_in_flight_end_at_once_and_log_no_warning():
    # The run cancelled at moments swept from its hook's call of open() over the request, whose
    # answer the stand-in holds back: an order sent reaches the exchange once (a cancel does not
    # recall it), the run ends with its task, and its end says nothing at WARNING or above.
    delays = [0.05 * i for i in range(6)]
    out, result = last_line_of(run_python(CANCELLED_WITH_ITS_ORDER_IN_FLIGHT.replace("DELAYS", repr(delays)),
                                          timeout=300))
    assert out["ends"] == ["CancelledError"] * len(delays), out
    # Each order went out once, or not at all where the cancel came first; some did go out.
    assert 0 < len(out["created"]) <= len(delays) and len(set(out["created"])) == len(out["created"]), out
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


ENDED_IN_ITS_WARM_UP = STAND_INS + textwrap.dedent("""
    import signal

    def control(port, what, body=None):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/_mock/{what}", method="POST" if body else "GET",
                                         data=json.dumps(body).encode() if body else None)
        with urllib.request.urlopen(request) as answer:
            return json.load(answer)

    async def one_run(keys_file, data, end):
        # The warm-up's candles are answered a minute late: the run is ended while it waits.
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), live_example.BuyOnFirstClose())
        control(data.port, "script", {"rules": [{"path": "/historical_candles_normalized", "delay": 60}]})

        def warm_ups():
            return sum(r["path"] == "/historical_candles_normalized" for r in control(data.port, "requests"))

        # This run's own request (the service keeps an earlier run's): its watcher is in place then.
        earlier = warm_ups()
        run = asyncio.ensure_future(runtime.start())
        while warm_ups() == earlier:
            await asyncio.sleep(0.01)
        if end == "cancel":
            run.cancel()
        else:
            os.kill(os.getpid(), signal.SIGINT)
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        return type(ended).__name__

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps([asyncio.run(one_run(keys_file, data, end)) for end in ("cancel", "interrupt")]))
""")


def test_a_live_run_cancelled_or_interrupted_in_its_warm_up_ends_then_and_logs_no_warning():
    ended, result = last_line_of(run_python(ENDED_IN_ITS_WARM_UP, timeout=120))
    assert ended == ["CancelledError", "Performance"], result.stderr
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


HOOK_CALLING_PAST_ITS_RUN = STAND_INS + textwrap.dedent("""
    from korvane.models import OrderStatus

    class CallsOnceCancelled(live_example.BuyOnFirstClose):
        # On its fill the hook waits until its run has been cancelled, then asks for the position.
        def __init__(self):
            super().__init__()
            self.entered, self.cancelled, self.refused = asyncio.Event(), asyncio.Event(), []
        async def on_order_update(self, trader, update):
            if update.status != OrderStatus.Filled:
                return
            self.entered.set()
            await self.cancelled.wait()
            try:
                await trader.position(live_example.BYBIT, live_example.BTC)
            except Exception as refused:
                self.refused.append(str(refused))
                raise

    async def main(keys_file, data):
        strategy = CallsOnceCancelled()
        run = await start_past_a_close(strategy, keys_file, data)
        await asyncio.wait_for(strategy.entered.wait(), 30)
        run.cancel()
        await asyncio.sleep(0)
        strategy.cancelled.set()
        await asyncio.gather(run, return_exceptions=True)
        for _ in range(100):  # the hook's end, past its run's
            if strategy.refused:
                break
            await asyncio.sleep(0.02)
        return strategy.refused

    with stand_ins() as (bybit, data, keys_file):
        refused = asyncio.run(main(keys_file, data))
    print(json.dumps(refused))
""")


class CallsOnceEnded:
    """A live hook that waits until its run has ended, then asks for a position and lets the
    refusal go up."""

    def __init__(self):
        loop = asyncio.get_running_loop()
        self.entered, self.ended, self.refused, self.task = loop.create_future(), loop.create_future(), [], None

    async def on_active_order_interval(self, trader, orders):
        from korvane.models import Exchange, Symbol
        self.task = asyncio.current_task()
        self.entered.set_result(None)
        await self.ended
        try:
            await trader.position(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"))
        except Exception as refused:
            self.refused.append(str(refused))
            raise


@pytest.mark.parametrize("waiting", [True, False], ids=["its run still waiting", "its run gone"])
def test_a_hook_refused_a_call_as_its_run_was_cancelled_logs_no_error(hook_run, records, waiting):
    # The run is marked ended as its task ends; its native side may still wait for the hook as
    # the refusal comes, or may have gone.
    async def main():
        strategy = CallsOnceEnded()
        run = hook_run(strategy)
        waiter = run.call()
        await asyncio.wait_for(strategy.entered, 10)
        run.end()
        if not waiting:
            run.leave()
            assert await asyncio.wait_for(waiter, 10) == "left"
        strategy.ended.set_result(None)
        seen = await asyncio.wait_for(waiter, 10)  # still waiting, it has the refusal
        await asyncio.wait([strategy.task])
        await asyncio.wait_for(run.settle(), 10)
        for _ in range(2000):
            if ("korvane.testing", "WARNING", "settled") in records:
                break
            await asyncio.sleep(0.005)
        return strategy.refused, seen

    refused, seen = asyncio.run(main())
    assert refused == ["Failed getting position: the run has ended"]
    if waiting:
        assert seen == "failed: An error occurred while calling Python's `on_active_order_interval` handler: " \
                       "Exception: Failed getting position: the run has ended"
    assert ("korvane.testing", "WARNING", "settled") in records
    assert [r for r in records if r[1] in ("WARNING", "ERROR") and r[0] != "korvane.testing"] == [], records


def test_a_live_run_cancelled_while_a_hook_waits_refuses_its_later_call_and_logs_no_error():
    refused, result = last_line_of(run_python(HOOK_CALLING_PAST_ITS_RUN, timeout=120))
    assert refused == ["Failed getting position: the run has ended"], result.stderr
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


HOOK_RUNNING_PAST_ITS_RUN = STAND_INS + textwrap.dedent("""
    from korvane.models import OrderStatus

    class RunsOnPastItsRun(live_example.BuyOnFirstClose):
        # On its fill the hook waits past its run's cancel; then it fails, or is still waiting
        # as asyncio.run ends and cancels what is left.
        def __init__(self, how):
            super().__init__()
            self.how, self.entered, self.cancelled = how, asyncio.Event(), asyncio.Event()
        async def on_order_update(self, trader, update):
            if update.status != OrderStatus.Filled:
                return
            self.task = asyncio.current_task()
            self.entered.set()
            await self.cancelled.wait()
            if self.how == "fails":
                raise ValueError("a failure of the strategy's own")
            await asyncio.Event().wait()

    async def main(keys_file, data, how):
        strategy = RunsOnPastItsRun(how)
        run = await start_past_a_close(strategy, keys_file, data)
        await asyncio.wait_for(strategy.entered.wait(), 30)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        strategy.cancelled.set()
        if how == "fails":
            await asyncio.wait([strategy.task])  # its failure, past the run's end, has been told

    with stand_ins() as (bybit, data, keys_file):
        asyncio.run(main(keys_file, data, sys.argv[1]))
    print(json.dumps("ended"))
""")


@pytest.mark.parametrize("how, told", [
    # Its run's native side may still be winding down as the hook fails, or gone (then the record
    # says it ended unwaited for).
    ("fails", ["ERROR korvane.utils: An error occurred while calling Python's `on_order_update` handler: "
               "ValueError: a failure of the strategy's own"]),
    ("is cancelled as the loop ends", []),
], ids=["fails", "cancelled as the loop ends"])
def test_a_hook_running_past_its_run_is_told_when_it_fails_and_never_when_the_end_cancels_it(how, told):
    _, result = last_line_of(run_python(HOOK_RUNNING_PAST_ITS_RUN.replace("sys.argv[1]", repr(how)), timeout=120))
    lines = [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))]
    assert len(lines) == len(told), result.stderr
    for line, start in zip(lines, told):
        assert line in (start, start + " (it ended after the run had stopped waiting for it)"), result.stderr


CANCELLED_BEFORE_ITS_FIRST_STEP = STAND_INS + textwrap.dedent("""
    import ctypes, korvane

    class Counting(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.calls = []
        async def on_candle_closed(self, trader, topic, symbol):
            self.calls.append("on_candle_closed")
            await super().on_candle_closed(trader, topic, symbol)

    async def main(strategy, bybit, data, keys_file, how, workers_busy):
        config = live_config(keys_file)
        strategy.done = asyncio.Event()
        runtime = live_example.Runtime()
        await runtime.connect(config, strategy)
        busy = []
        if workers_busy:
            # Every worker held a while, as on a loaded machine: the run's native task is cancelled
            # before it has begun.
            hold = ctypes.PyDLL(korvane.__file__).korvane_testing_answer_after
            hold.restype = ctypes.py_object
            busy = [hold(0, 300) for _ in range(2 * os.cpu_count())]
        if how == "cancel":
            run = runtime.start()
            run.cancel()  # before the task has stepped
            gathered = await asyncio.gather(run, return_exceptions=True)
        else:
            try:
                await asyncio.wait_for(runtime.start(), 0)
                gathered = ["ran"]
            except TimeoutError as error:
                gathered = [error]
        await asyncio.sleep(1)  # a run still going has subscribed by now
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        await asyncio.sleep(1.5)  # a run still going would close its candle and buy meanwhile
        await asyncio.gather(*busy)
        return {"gathered": type(gathered[0]).__name__, "during": open_connections(bybit, data)}

    strategy = Counting()
    with stand_ins() as (bybit, data, keys_file):
        out = asyncio.run(main(strategy, bybit, data, keys_file, sys.argv[1], sys.argv[2] == "busy"))
        time.sleep(1)
        out["after"] = open_connections(bybit, data)
        out["orders"] = [r["target"] for r in bybit.ask("requests") if "/order/" in r["target"]]
        out["calls"] = strategy.calls
    print(json.dumps(out))
""")


@pytest.mark.parametrize("workers", ["free", "busy"])
@pytest.mark.parametrize("how, ending", [("cancel", "CancelledError"), ("wait_for", "TimeoutError")])
def test_a_run_whose_task_ends_before_its_first_step_ends_with_it(how, ending, workers):
    out, result = last_line_of(run_python(CANCELLED_BEFORE_ITS_FIRST_STEP.replace("sys.argv[1]", repr(how)).replace(
        "sys.argv[2]", repr(workers)), timeout=120))
    assert out["gathered"] == ending, out
    assert out["calls"] == [] and out["orders"] == [], out
    assert out["during"] == {"exchange": 0, "data": 0}, out
    assert out["after"] == {"exchange": 0, "data": 0}, out
    assert "never awaited" not in result.stderr and "Task was destroyed" not in result.stderr, result.stderr


DATA_RESTARTED = PRELUDE + DATA_SERVICE_CONTROL + textwrap.dedent("""
    import asyncio, os, time
    from korvane.models import RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime

    T, MINUTE = live_example.T, live_example.MINUTE

    class Recording(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.rows, self.closed = [], []
        async def update_ringbuffer(self, topic, row):
            self.rows.append(dict(row))
        async def on_candle_closed(self, trader, topic, symbol):
            self.closed.append(int(self.rows[-1]["start_time"]))  # the row handed over just before

    async def until(condition, seconds=20):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise TimeoutError("waited in vain")
            await asyncio.sleep(0.05)

    async def main(strategy, processes):
        first, port = start_data(0, T + 30_000)
        processes.append(first)
        os.environ.update({"DATASOURCE_RESTFUL_HOST": f"http://127.0.0.1:{port}",
                           "DATASOURCE_WS_URL": f"ws://127.0.0.1:{port}/ws"})
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                               active_order_interval=60, api_key=API_KEY, api_secret=API_SECRET, data_count=5)
        runtime = Runtime()
        await runtime.connect(config, strategy)
        run = asyncio.ensure_future(runtime.start())
        try:
            await asyncio.sleep(1)
            control(port, "clock", {"now": T + MINUTE + 1_000})  # the candle of T closes
            await until(lambda: strategy.closed)
            first.kill()  # no close frame: the connection is lost
            first.wait()
            await asyncio.sleep(0.5)
            second, _ = start_data(port, T + 2 * MINUTE + 30_000)  # the candle of T + 1 min closed meanwhile
            processes.append(second)
            await until(lambda: len(strategy.closed) >= 2)
            control(port, "clock", {"now": T + 3 * MINUTE + 1_000})
            await until(lambda: len(strategy.closed) >= 3)
            again = dict(strategy.rows[-1], confirm="true")  # the live stream closes that candle once more
            control(port, "ws/push", {"frames": [{"json": [live_example.TOPIC + "|Normalized", again]}]})
            await asyncio.sleep(1)
        finally:
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)

    strategy = Recording()
    processes = []
    try:
        asyncio.run(main(strategy, processes))
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
    print(json.dumps([(start - T) // MINUTE for start in strategy.closed]))
""")


def test_a_candle_that_closes_while_the_data_service_is_down_is_fetched_and_handed_over_once_in_order():
    out, result = last_line_of(run_python(DATA_RESTARTED, timeout=120))
    assert out == [0, 1, 2], result.stdout + result.stderr


ONE_TOPICS_HISTORY_DOWN = PRELUDE + DATA_SERVICE_CONTROL + textwrap.dedent("""
    import asyncio, os, tempfile, time
    from korvane.models import RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime

    T, MINUTE = live_example.T, live_example.MINUTE
    ETH = "candles-1m-ETH/USDT-bybit"

    class Recording(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.rows, self.closed = {}, []
        async def update_ringbuffer(self, topic, row):
            self.rows[topic] = dict(row)
        async def on_candle_closed(self, trader, topic, symbol):
            self.closed.append((time.monotonic(), symbol.base, (int(self.rows[topic]["start_time"]) - T) // MINUTE))

    async def until(condition, seconds=20):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise TimeoutError("waited in vain")
            await asyncio.sleep(0.02)

    async def main(strategy, processes, script):
        first, port = start_data(0, T + 30_000)
        processes.append(first)
        os.environ.update({"DATASOURCE_RESTFUL_HOST": f"http://127.0.0.1:{port}",
                           "DATASOURCE_WS_URL": f"ws://127.0.0.1:{port}/ws"})
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[],
                               candle_topics=[live_example.TOPIC, ETH], active_order_interval=60, api_key=API_KEY,
                               api_secret=API_SECRET, data_count=5)
        runtime = Runtime()
        await runtime.connect(config, strategy)
        run = asyncio.ensure_future(runtime.start())
        try:
            await asyncio.sleep(1)
            first.kill()
            first.wait()
            # Back after the candles of T closed: BTC/USDT's history stays down, ETH/USDT's answers.
            second, _ = start_data(port, T + MINUTE + 30_000, script)
            processes.append(second)
            await until(lambda: ("ETH", 0) in [(base, minute) for _, base, minute in strategy.closed])
            control(port, "clock", {"now": T + 2 * MINUTE + 1_000})  # the candles of T + 1 min close
            pushed = time.monotonic()
            await until(lambda: any(base == "ETH" and minute == 1 for _, base, minute in strategy.closed))
            return [[round(at - pushed, 2), base, minute] for at, base, minute in strategy.closed]
        finally:
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)

    strategy = Recording()
    processes = []
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "script.json")
        with open(script, "w") as f:
            json.dump({"rules": [{"path": "/historical_candles_normalized", "topic_contains": "BTC", "status": 503,
                                  "body": {"_error": "busy"}, "times": -1}]}, f)
        try:
            print(json.dumps(asyncio.run(main(strategy, processes, script))))
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
""")


def test_a_topic_whose_gap_cannot_be_fetched_holds_back_no_other_topic():
    closed, result = last_line_of(run_python(ONE_TOPICS_HISTORY_DOWN, timeout=120))
    eth = [[at, minute] for at, base, minute in closed if base == "ETH"]
    assert [minute for _, minute in eth] == [0, 1], closed
    assert eth[-1][0] < 1.0, closed
    # All of it while BTC/USDT's fill is still being tried (its waits alone take 7 s): nothing of
    # BTC/USDT has come yet.
    assert not any(base == "BTC" for _, base, _ in closed), closed


STOPPED_WITH_A_HOOK_CALL_WAITING = PRELUDE + textwrap.dedent("""
    import ctypes, korvane

    class StoppedWhileUpdatesWait(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.calls = []

        async def on_candle_closed(self, trader, topic, symbol):
            await super().on_candle_closed(trader, topic, symbol)
            # Python is busy in a native call while the order's updates come in: their hook calls
            # wait for the interpreter lock. The run is interrupted meanwhile (SIGINT).
            ctypes.PyDLL(korvane.__file__).korvane_testing_interrupt_holding_the_lock(1000, 300)
            self.done.set()

        async def on_order_update(self, trader, update):
            self.calls.append(f"on_order_update {update.status}")

    strategy = StoppedWhileUpdatesWait()
    live_example.run(strategy)
    print(json.dumps(strategy.calls))
""")


def test_a_hook_call_waiting_when_its_run_stops_is_never_made():
    out, result = last_line_of(run_python(STOPPED_WITH_A_HOOK_CALL_WAITING, timeout=120))
    assert out == []


CLOSING = STAND_INS + textwrap.dedent("""
    class BuyThenClose(live_example.BuyOnFirstClose):
        # A market buy of 0.01; once it has filled, close() of the long; done when that fills.
        def __init__(self):
            super().__init__()
            self.fills, self.out = 0, {}
        async def on_init(self, trader):
            try:
                self.out["price_at_init"] = await trader.get_current_price(live_example.BYBIT, live_example.BTC)
            except Exception as error:
                self.out["price_at_init"] = f"{type(error).__name__}: {error}"
        async def on_candle_closed(self, trader, topic, symbol):
            if not self.bought:
                self.bought = True
                await trader.open(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, 0.01, False)
        async def on_order_update(self, trader, update):
            if update.status != live_example.OrderStatus.Filled:
                return
            self.fills += 1
            position = await trader.position(live_example.BYBIT, live_example.BTC)
            held = [position.long.quantity, position.short.quantity]
            if self.fills == 1:
                self.out["before"] = held
                await trader.close(live_example.BYBIT, live_example.BTC, live_example.OrderSide.Buy, CLOSE_QUANTITY, False)
            else:
                self.out["after"] = held
                self.done.set()

    async def main(bybit, data, keys_file):
        strategy = BuyThenClose()
        run = await start_and_fill(strategy, keys_file, data)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        created = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
        return {**strategy.out, "orders": [{k: o[k] for k in ("side", "orderType", "qty", "reduceOnly")}
                                           for o in created]}

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


@functools.lru_cache(maxsize=None)
def closing_run(close_quantity="0.01"):
    out, result = last_line_of(run_python(CLOSING.replace("CLOSE_QUANTITY", close_quantity), timeout=120))
    return out, result.stderr


def test_close_sends_a_reduce_only_market_order_for_the_position_the_exchange_holds():
    out, stderr = closing_run()
    assert out["before"] == [0.01, 0.0], out
    assert out["orders"] == [{"side": "Buy", "orderType": "Market", "qty": "0.01", "reduceOnly": False},
                             {"side": "Sell", "orderType": "Market", "qty": "0.01", "reduceOnly": True}], out
    assert out["after"] == [0.0, 0.0], out
    assert "no position to close" not in stderr, stderr


def test_close_of_more_than_is_held_sends_what_is_held_and_leaves_the_position_flat():
    out, _ = closing_run("0.05")
    assert out["before"] == [0.01, 0.0], out
    assert out["orders"][1] == {"side": "Sell", "orderType": "Market", "qty": "0.01", "reduceOnly": True}, out
    assert out["after"] == [0.0, 0.0], out


def test_the_current_price_before_any_candle_raises_as_in_a_backtest():
    out, _ = closing_run()
    assert out["price_at_init"] == ("Exception: Failed getting current price: No market data for symbol BTC/USDT yet: no candle of it "
                                  "has arrived"), out


SPOT_MARKET_BUY = STAND_INS + textwrap.dedent("""
    class BuyOnSpot(live_example.BuyOnFirstClose):
        # A market buy of 0.001 BTC on Bybit spot at the first candle: done once it has filled.
        def __init__(self):
            super().__init__()
            self.out = {"updates": []}
        async def on_order_update(self, trader, update):
            self.out["updates"].append([str(update.status), update.size, update.filled_size])
            if update.status == live_example.OrderStatus.Filled:
                self.done.set()
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            # The candles feed bybit_linear alone: spot has no price, and is told it will get none.
            self.out["linear price"] = await trader.get_current_price(live_example.BYBIT, live_example.BTC)
            try:
                await trader.get_current_price(live_example.Exchange.BybitSpot, live_example.BTC)
            except Exception as error:
                self.out["spot price"] = str(error)
            try:
                placed = await trader.open(live_example.Exchange.BybitSpot, live_example.BTC,
                                           live_example.OrderSide.Buy, 0.001, False)
                self.out["placed"] = placed is not None
            except Exception as error:
                self.out["placed"] = f"{type(error).__name__}: {error}"
                self.done.set()
            # A spot market holds coins, not a position to close.
            try:
                await trader.close(live_example.Exchange.BybitSpot, live_example.BTC, live_example.OrderSide.Buy,
                                   0.001, False)
                self.out["closed"] = "closed"
            except Exception as error:
                self.out["closed"] = f"{type(error).__name__}: {error}"

    async def main(bybit, data, keys_file):
        strategy = BuyOnSpot()
        run = await start_and_fill(strategy, keys_file, data)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        created = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
        return {**strategy.out, "orders": created}

    with stand_ins(("bybit_linear", "bybit_spot")) as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


def test_a_live_spot_market_buy_buys_the_base_quantity_asked_and_hears_it_fill():
    out, result = last_line_of(run_python(SPOT_MARKET_BUY, timeout=120))
    assert out["placed"] is True, out
    assert out["updates"] == [['"created"', 0.001, 0.0], ['"filled"', 0.001, 0.001]], out
    assert out["linear price"] > 0, out
    assert out["spot price"] == ("Failed getting current price: No market data for symbol BTC/USDT on bybit_spot: a "
                                 "live run's candle topics feed bybit_linear alone, so no price of it will come"), out
    assert "Skipping a pushed order" not in result.stderr, result.stderr
    assert [{k: o.get(k) for k in ("category", "side", "orderType", "qty", "marketUnit")} for o in out["orders"]] == [
        {"category": "spot", "side": "Buy", "orderType": "Market", "qty": "0.001", "marketUnit": "baseCoin"}], out
    assert out["closed"] == ("Exception: Failed close order: close() is for positions: bybit_spot is a spot market, which "
                             "holds coins, not positions; sell or buy back BTC/USDT with open() or order()"), out


RINGBUFFER_PENDING_AS_THE_RUN_ENDS = STAND_INS + textwrap.dedent("""
    import ctypes, signal
    import korvane

    class Noted(logging.Handler):
        def __init__(self):
            super().__init__(level=0)
            self.records = []
        def emit(self, record):
            self.records.append([record.name, record.levelname, record.getMessage()])

    class HeldInTheRingBuffer(live_example.BuyOnFirstClose):
        # The first closed candle's update_ringbuffer waits for ever; later calls are counted.
        def __init__(self):
            super().__init__()
            self.entered, self.calls = asyncio.Event(), 0
        async def update_ringbuffer(self, topic, row):
            self.calls += 1
            self.entered.set()
            await asyncio.Event().wait()

    async def one_run(keys_file, data, end, strategy, minute):
        # As start_past_a_close, each run past a close of its own.
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.sleep(1)
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + minute * live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        await asyncio.wait([run, asyncio.ensure_future(strategy.entered.wait())], timeout=30,
                           return_when=asyncio.FIRST_COMPLETED)
        assert strategy.entered.is_set() and not run.done()
        if end == "left":
            return "left"
        if end == "cancel":
            run.cancel()
        else:
            os.kill(os.getpid(), signal.SIGINT)
        if end == "interrupt, then cancel":  # once the caller has seen it
            for _ in range(4000):
                if ["korvane.runtime", "INFO", "Received SIGINT, shutting down..."] in noted.records or run.done():
                    break
                await asyncio.sleep(0.002)
            run.cancel()
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        return type(ended).__name__

    noted = Noted()
    logging.getLogger().addHandler(noted)
    logging.getLogger("korvane.runtime").setLevel(logging.INFO)
    logging.getLogger("korvane.testing").setLevel(logging.INFO)
    marker = ctypes.CDLL(korvane.__file__)
    marker.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    interrupts = []
    signal.signal(signal.SIGINT, lambda *_: interrupts.append("Python's"))
    out = {}
    with stand_ins() as (bybit, data, keys_file):
        for minute, end in enumerate(("cancel", "interrupt", "interrupt, then cancel", "left"), 1):
            del noted.records[:]
            strategy = HeldInTheRingBuffer()
            ended = asyncio.run(one_run(keys_file, data, end, strategy, minute))
            # Records keep their order: once this one is in, all that the run wrote are.
            marker.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
            for _ in range(2000):
                if ["korvane.testing", "INFO", "the run's records are in"] in noted.records:
                    break
                time.sleep(0.005)
            out[end] = {"ended": ended, "calls": strategy.calls, "interrupts": len(interrupts),
                        "records": [r for r in noted.records if r[1] in ("WARNING", "ERROR", "CRITICAL")
                                    or r[2].startswith(("Received SIGINT", "Shutting down runtime"))]}
    print(json.dumps(out))
""")


def test_a_live_update_ringbuffer_pending_as_its_run_ends_is_no_failure():
    # The hook waits as the run is cancelled, interrupted (and then cancelled by its caller once
    # it has seen the interrupt) or left with asyncio.run, whose end then cancels the hook: that
    # is the run's end reaching it. No WARNING or ERROR; an interrupt says itself and the (live,
    # INFO) shutdown once; no later row reaches the hook.
    out, result = last_line_of(run_python(RINGBUFFER_PENDING_AS_THE_RUN_ENDS, timeout=180))
    interrupted = [["korvane.runtime", "INFO", "Received SIGINT, shutting down..."],
                   ["korvane.runtime", "INFO", "Shutting down runtime..."]]
    said = {"cancel": [], "left": [], "interrupt": interrupted, "interrupt, then cancel": interrupted}
    ends = {"cancel": ["CancelledError"], "interrupt": ["Performance"], "left": ["left"],
            "interrupt, then cancel": ["CancelledError", "Performance"]}
    assert sorted(out) == sorted(said)
    for end, seen in out.items():
        assert seen["ended"] in ends[end] and (seen["calls"], seen["records"]) == (1, said[end]), \
            (end, seen, result.stderr)
    assert out["left"]["interrupts"] == 0, out


RINGBUFFER_CALL_AFTER_THE_CANCEL = STAND_INS + textwrap.dedent("""
    import ctypes, korvane
    make_helpers = ctypes.PyDLL(korvane.__file__).korvane_testing_bridge_helpers
    make_helpers.restype = ctypes.py_object
    bridge = make_helpers()

    class CancelsAsTheRingBufferCallComes:
        # The run's task (`run`) is cancelled just as update_ringbuffer's call is handed to the
        # loop: the cancel comes first, so that the call comes to a run that has ended.
        run, came, spawn = None, False, bridge.spawn_reporting

        @staticmethod
        def spawn_reporting(handover, *args):
            made = getattr(handover, "awaitable", None)
            if not CancelsAsTheRingBufferCallComes.came and getattr(made, "__qualname__", "").endswith(
                    ".update_ringbuffer"):
                CancelsAsTheRingBufferCallComes.came = True
                CancelsAsTheRingBufferCallComes.run.cancel()
            return CancelsAsTheRingBufferCallComes.spawn(handover, *args)

    bridge.spawn_reporting = CancelsAsTheRingBufferCallComes.spawn_reporting

    class Counted(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.calls = 0
        async def update_ringbuffer(self, topic, row):
            self.calls += 1

    async def main(keys_file, data, factory):
        if factory:
            asyncio.get_running_loop().set_task_factory(getattr(asyncio, factory))
        strategy = Counted()
        runtime = live_example.Runtime()
        await runtime.connect(live_config(keys_file), strategy)
        run = CancelsAsTheRingBufferCallComes.run = runtime.start()
        await asyncio.sleep(1)
        clock = urllib.request.Request(f"http://127.0.0.1:{data.port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        ended = (await asyncio.gather(asyncio.wait_for(run, 30), return_exceptions=True))[0]
        return {"ended": type(ended).__name__, "calls": strategy.calls, "came": CancelsAsTheRingBufferCallComes.came}

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(keys_file, data, sys.argv[1]))))
""")


@pytest.mark.parametrize("factory", [None, "eager_task_factory"], ids=["plain", "eager"])
def test_a_live_update_ringbuffer_call_that_comes_after_its_run_was_cancelled_is_never_made(factory):
    if factory and not hasattr(asyncio, factory):
        pytest.skip("this interpreter's asyncio makes no eager tasks")
    out, result = last_line_of(run_python(RINGBUFFER_CALL_AFTER_THE_CANCEL.replace("sys.argv[1]", repr(factory)),
                                          timeout=120))
    assert out == {"ended": "CancelledError", "calls": 0, "came": True}, result.stderr
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], result.stderr


STOP_WAITING_FOR_ITS_TRIGGER = STAND_INS + textwrap.dedent("""
    from korvane.models import Direction, OrderParams, StopParams
    class PlacesAStop(live_example.BuyOnFirstClose):
        # A buy stop far above the market at the first close: it waits for its trigger.
        def __init__(self):
            super().__init__()
            self.statuses = []
        async def on_order_update(self, trader, update):
            self.statuses.append(str(update.status))
            if update.status == live_example.OrderStatus.Untriggered:
                self.done.set()
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            await trader.order(OrderParams(live_example.OrderSide.Buy, 0.01, live_example.BTC, live_example.BYBIT,
                                           False, stop=StopParams(25000.0, Direction.Up)))

    async def main(bybit, data, keys_file):
        strategy = PlacesAStop()
        run = await start_and_fill(strategy, keys_file, data)
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        return {"statuses": strategy.statuses}

    with stand_ins() as (bybit, data, keys_file):
        print(json.dumps(asyncio.run(main(bybit, data, keys_file))))
""")


def test_a_stop_waiting_for_its_trigger_is_a_normal_update_and_logs_no_warning():
    # The stand-in pushes a stop's Untriggered first, as Bybit does: the stop waiting for its
    # trigger, handed to the strategy with nothing logged at WARNING or above.
    out, result = last_line_of(run_python(STOP_WAITING_FOR_ITS_TRIGGER, timeout=120))
    assert out["statuses"] and out["statuses"][0] == '"untriggered"', out
    assert "WARNING" not in result.stderr and "ERROR" not in result.stderr, result.stderr
