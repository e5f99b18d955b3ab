"""Backtest throughput over one-minute candles served by the local data-service stand-in from a
candle file, as a user's own candles are served. Prints, for each strategy asked for, the whole run
(`connect()` to the return of `start()`, what a user waits for), the data fetch, and candles per
second of the replay:

    null            handlers that do nothing
    cross           a 20/60 close-price moving-average crossover that opens and closes
    cross-price     the crossover, also awaiting trader.get_current_price every candle
    cross-position  the crossover, also awaiting trader.position every candle
    bracket         a market bracket opened on every candle, its take profit a tick above the
                    close (mostly filled by the next candle); run it at two lengths: the rate must
                    not fall as the run grows

    requests        what one request costs the event loop's thread in the middle of the replay
                    (CPU time per call of get_current_price, position,
                    get_current_available_balance, and one open plus close with the on_order_update
                    and on_trade hooks it sets off, which run before the next row)

With --floor, each of null, cross, cross-price and cross-position also runs on its floor after
its replay: the same strategy object driven by a bare loop with no event loop, over the same rows.
Per row a fresh row dict goes to update_ringbuffer, then on_candle_closed runs with a trader stub
whose requests are awaitables already done, and each coroutine is sent None until it returns. The
floor is what the strategy's own Python costs; korvane's share is the replay's rate over it.

The task floor then drives the same hooks over the same rows on an event loop, each hook call made
a Task the way asyncio makes one (started eagerly where the interpreter can, as the replay does),
and awaited before the next: what any engine that gives every hook a Task pays at least.

Each run prints its rate by the wall clock and by the event loop thread's own CPU time side by
side (the latter hardly moves with the machine's load; the two are close when the replay waits for
nothing but its own work), and the run's peak resident memory with what the run added to it per
candle (peak less the resident size before the run; the data service stand-in is a process of its
own). The peak is taken from start() on: the high-water mark of the process is reset just before
it (Linux), so the candle file this process made beforehand, and any run before, is no part of it.
Where it cannot be reset the peak is the whole process's, and says so.
Each run also tells how many REST requests the data service got and over how many TCP connections.

With --pinned, each strategy instead runs in a fresh process on every core and in one pinned to core
0 (`taskset -c 0`, which pins the stand-in it starts as well), alternating, --rounds times, and the
medians of the whole run, the fetch and the replay are printed side by side with their ratios.

    PYTHONPATH=build/python/py312 python3.12 bench/backtest_bench.py [--candles 1000000] [--strategy null ...] [--floor]
    PYTHONPATH=build/python/primary python3 bench/backtest_bench.py --candles 100000 --strategy cross --pinned
"""
import argparse
import asyncio
import resource
import datetime as dt
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from collections import deque

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
from local_services import API_KEY, API_SECRET, LocalServices, random_walk_candles  # noqa: E402

import korvane  # noqa: E402
from korvane.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode, Symbol  # noqa: E402
from korvane.runtime import Runtime  # noqa: E402

UTC = dt.timezone.utc
END = dt.datetime(2025, 1, 1, tzinfo=UTC)
FAST, SLOW = 20, 60
TOPIC = "candles-1m-BTC/USDT-bybit"
BTC = Symbol(base="BTC", quote="USDT")
BYBIT = Exchange.BybitLinear


class NullStrategy:
    def __init__(self):
        self.rows = 0
        self.first_row = None
        self.finished = None

    async def on_init(self, trader):
        pass

    async def initialize_ringbuffer(self, topics, count, data):
        pass

    async def update_ringbuffer(self, topic, row):
        if self.first_row is None:
            self.first_row = time.perf_counter()
            self.first_cpu = time.thread_time()
            self.first_resident = resident_bytes()
        self.rows += 1

    async def on_candle_closed(self, trader, topic, symbol):
        pass

    async def on_datasource_interval(self, trader, topic):
        pass

    async def on_backtest_complete(self, trader):
        self.finished = time.perf_counter()
        self.finished_cpu = time.thread_time()
        self.finished_resident = resident_bytes()

    async def on_trade(self, trader, trade):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass


class Crossover(NullStrategy):
    """What a user writes: buy when the 20-candle average of closes crosses above the 60-candle one,
    sell when it crosses back."""

    def __init__(self, ask=None):
        super().__init__()
        self.ask = ask
        self.closes = deque()
        self.fast_sum = self.slow_sum = 0.0
        self.was_above = None
        self.holding = 0.0
        self.orders = self.trades = 0

    async def on_trade(self, trader, trade):
        self.trades += 1

    async def update_ringbuffer(self, topic, row):
        await super().update_ringbuffer(topic, row)
        close = float(row["close"])
        self.closes.append(close)
        self.fast_sum += close
        self.slow_sum += close
        if len(self.closes) > FAST:
            self.fast_sum -= self.closes[-FAST - 1]
        if len(self.closes) > SLOW:
            self.slow_sum -= self.closes.popleft()

    async def on_candle_closed(self, trader, topic, symbol):
        if self.ask == "price":
            await trader.get_current_price(BYBIT, BTC)
        elif self.ask == "position":
            await trader.position(BYBIT, BTC)
        if len(self.closes) < SLOW:
            return
        above = self.fast_sum / FAST > self.slow_sum / SLOW
        crossed = self.was_above is not None and above != self.was_above
        self.was_above = above
        if crossed and above and not self.holding:
            await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)
            self.holding = 0.01
            self.orders += 1
        elif crossed and not above and self.holding:
            await trader.close(BYBIT, BTC, OrderSide.Buy, self.holding, False)
            self.holding = 0.0
            self.orders += 1


class BracketEveryCandle(NullStrategy):
    """Opens a market bracket of 0.01 on every candle: its take profit a tick above the last price,
    its stop loss far below."""

    def __init__(self):
        super().__init__()
        self.orders = self.trades = 0

    async def on_trade(self, trader, trade):
        self.trades += 1

    async def on_candle_closed(self, trader, topic, symbol):
        price = await trader.get_current_price(BYBIT, BTC)
        await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False, None, price + 0.1, price * 0.9)
        self.orders += 1


async def per_call(calls, ask):
    began = time.thread_time()
    for _ in range(calls):
        await ask()
    return (time.thread_time() - began) / calls * 1e6


class RequestCosts(NullStrategy):
    """Measures requests on one candle in the middle of the replay, as a strategy makes them. An
    open plus close is timed from the first call until the next row starts: the replay runs the
    hooks of the orders' updates and trades (two updates and a trade per order) before it."""

    ROW, ROUND_TRIPS = 100, 2_000

    def __init__(self):
        super().__init__()
        self.candles = 0
        self.costs = {}
        self.open_close_began = None
        self.hooks = 0

    async def update_ringbuffer(self, topic, row):
        await super().update_ringbuffer(topic, row)
        if self.open_close_began is not None:
            elapsed = time.thread_time() - self.open_close_began
            self.costs["open + close with its hooks"] = elapsed / self.ROUND_TRIPS * 1e6
            self.open_close_began = None
            if self.hooks != 6 * self.ROUND_TRIPS:
                raise RuntimeError(f"{self.hooks} hooks ran before the next row, not {6 * self.ROUND_TRIPS}")

    async def on_trade(self, trader, trade):
        self.hooks += 1

    async def on_order_update(self, trader, update):
        self.hooks += 1

    async def on_candle_closed(self, trader, topic, symbol):
        self.candles += 1
        if self.candles != self.ROW:
            return
        self.costs["get_current_price"] = await per_call(20_000, lambda: trader.get_current_price(BYBIT, BTC))
        self.costs["position"] = await per_call(20_000, lambda: trader.position(BYBIT, BTC))
        self.costs["get_current_available_balance"] = await per_call(
            20_000, lambda: trader.get_current_available_balance(BYBIT, BTC))

        async def open_close():
            await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)
            await trader.close(BYBIT, BTC, OrderSide.Buy, 0.01, False)

        self.open_close_began = time.thread_time()
        self.costs["open + close calls alone"] = await per_call(self.ROUND_TRIPS, open_close)


class Recorder(NullStrategy):
    """Keeps what a replay hands the strategy, for the floor to hand the same."""

    def __init__(self):
        super().__init__()
        self.rows_seen = []
        self.topic = self.symbol = None

    async def update_ringbuffer(self, topic, row):
        await super().update_ringbuffer(topic, row)
        self.rows_seen.append(tuple(row.items()))

    async def on_candle_closed(self, trader, topic, symbol):
        if self.topic is None:
            self.topic, self.symbol = topic, symbol
            self.price = await trader.get_current_price(BYBIT, BTC)
            self.position = await trader.position(BYBIT, BTC)


class Done:
    """An awaitable whose answer is ready: awaiting it never suspends."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value

    def __await__(self):
        return self.value
        yield  # noqa: unreachable; makes this a generator


class TraderStub:
    def __init__(self, price, position):
        self.price, self.held = price, position

    def get_current_price(self, exchange, symbol):
        return Done(self.price)

    def position(self, exchange, symbol):
        return Done(self.held)

    def open(self, exchange, symbol, side, amount, reduce_only):
        return Done(None)

    def close(self, exchange, symbol, side, amount, reduce_only):
        return Done(None)


def drive(coro):
    try:
        while True:
            coro.send(None)
    except StopIteration:
        pass


def hooks_of(name, recorded):
    """A fresh strategy's row hooks with what they are called with: the stub trader, topic, symbol."""
    strategy = STRATEGIES[name]()
    trader = TraderStub(recorded.price, recorded.position)
    return strategy, strategy.update_ringbuffer, strategy.on_candle_closed, trader, recorded.topic, recorded.symbol


def report(name, kind, rows, wall, cpu, tail=""):
    print(f"python {sys.version.split()[0]} {name} {kind}: {rows} candles in {wall:.3f} s = {rows / wall:,.0f} "
          f"candles/s ({rows / cpu:,.0f} candles per CPU second){tail}")
    return rows / wall, rows / cpu


def floor(name, recorded):
    """The strategy's own cost per row: its hooks driven by hand, nothing of korvane in between."""
    strategy, update, closed, trader, topic, symbol = hooks_of(name, recorded)
    began, began_cpu = time.perf_counter(), time.thread_time()
    for items in recorded.rows_seen:
        drive(update(topic, dict(items)))
        drive(closed(trader, topic, symbol))
    wall, cpu = time.perf_counter() - began, time.thread_time() - began_cpu
    return report(name, "floor", len(recorded.rows_seen), wall, cpu, f"; {getattr(strategy, 'orders', 0)} orders")


def task_floor(name, recorded):
    """The strategy's own cost per row with each hook call a Task of its own, and nothing else."""
    _, update, closed, trader, topic, symbol = hooks_of(name, recorded)

    async def drive_all():
        loop = asyncio.get_running_loop()
        if sys.version_info >= (3, 12):
            def start(coro):
                return asyncio.Task(coro, loop=loop, eager_start=True)
        else:
            start = loop.create_task
        began, began_cpu = time.perf_counter(), time.thread_time()
        for items in recorded.rows_seen:
            task = start(update(topic, dict(items)))
            if not task.done():
                await task
            task = start(closed(trader, topic, symbol))
            if not task.done():
                await task
        return time.perf_counter() - began, time.thread_time() - began_cpu

    wall, cpu = asyncio.run(drive_all())
    return report(name, "task floor", len(recorded.rows_seen), wall, cpu)


STRATEGIES = {
    "null": NullStrategy,
    "cross": lambda: Crossover(),
    "cross-price": lambda: Crossover("price"),
    "cross-position": lambda: Crossover("position"),
    "requests": RequestCosts,
    "bracket": BracketEveryCandle,
}


FLOORED = ("null", "cross", "cross-price", "cross-position")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def restart_peak_resident():
    """Resets the process's resident high-water mark to its resident size now; False where the
    system does not let it (then the peak is the whole process's)."""
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
        return True
    except OSError:
        return False


def peak_resident_bytes():
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


data_service_port = None  # the stand-in's, once it runs: each run then counts its connections


async def run(candles, name):
    end = END
    start = end - dt.timedelta(minutes=candles - 1)
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC],
                           active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET,
                           initial_capital=1_000_000.0, start_time=start, end_time=end, data_count=1)
    strategy = STRATEGIES[name]() if isinstance(name, str) else name
    name = type(strategy).__name__ if strategy is name else name
    runtime = Runtime()
    connecting = time.perf_counter()
    await runtime.connect(config, strategy)
    resident = resident_bytes()
    peak_is_the_runs = restart_peak_resident()
    began = time.perf_counter()
    await runtime.start()
    ended = time.perf_counter()
    replay = strategy.finished - strategy.first_row
    fetch = strategy.first_row - began
    whole = ended - connecting
    cpu = strategy.finished_cpu - strategy.first_cpu  # the event loop thread's own time: apart from machine load
    print(f"python {sys.version.split()[0]} {name}: whole run {whole:.3f} s (connect() to the end of start()); "
          f"{strategy.rows} candles replayed in {replay:.3f} s "
          f"= {strategy.rows / replay:,.0f} candles/s (loop thread busy {cpu:.3f} s = {strategy.rows / cpu:,.0f} "
          f"candles per CPU second); data fetch {fetch:.3f} s; whole start() {ended - began:.3f} s")
    print(f"{TIMES_TAG} {name} {whole:.6f} {fetch:.6f} {replay:.6f}")
    peak = peak_resident_bytes()
    print(f"    memory: peak resident {peak / 2**20:,.1f} MiB "
          f"{'from start() on' if peak_is_the_runs else 'of the whole process (its peak could not be reset)'}, "
          f"{max(peak - resident, 0) / strategy.rows:,.0f} bytes "
          f"per candle above the {resident / 2**20:,.1f} MiB before start(); resident at the first row "
          f"{strategy.first_resident / 2**20:,.1f} MiB ({max(strategy.first_resident - resident, 0) / strategy.rows:,.0f} "
          f"bytes per candle held for the replay), at the last row {strategy.finished_resident / 2**20:,.1f} MiB")
    if getattr(strategy, "costs", None):
        print("    loop-thread CPU per request, in the replay: " +
              ", ".join(f"{ask} {micros:.2f} us" for ask, micros in strategy.costs.items()))
    if getattr(strategy, "orders", None) is not None:
        print(f"    {strategy.orders} orders, {strategy.trades} trades")
    if data_service_port is not None:
        requests, connections = data_service_traffic(data_service_port)
        print(f"    data service: {requests} requests over {connections} connection(s)")
    return strategy.rows / replay, strategy.rows / cpu


def data_service_traffic(port):
    """The REST requests the stand-in logged since the last call, and the TCP connections they came
    on; the log is then cleared (the stand-in's reset, which holds nothing else this run uses)."""
    url = f"http://127.0.0.1:{port}/_mock/"
    with urllib.request.urlopen(url + "requests") as reply:
        rest = [entry for entry in json.load(reply) if not entry.get("websocket")]
    urllib.request.urlopen(urllib.request.Request(url + "reset", method="POST")).close()
    return len(rest), len({entry["tcp_connection"] for entry in rest})


TIMES_TAG = "times:"  # a line the --pinned comparison reads back: strategy, whole run, fetch, replay (s)


def stored_candles_file(folder, candles):
    """The run's candles, and those of the warm-up before them, as the stand-in's candle file: a
    user's own candles, as the README's first backtest serves them."""
    end_ms = int(END.timestamp() * 1000)
    first_open = end_ms - (candles + 10) * 60_000
    path = os.path.join(folder, "candles.json")
    with open(path, "w") as f:
        json.dump(random_walk_candles(TOPIC, first_open, end_ms), f)
    return path


def compare_pinned(args):
    """Each strategy's whole run, fetch and replay on every core and pinned to core 0 (the
    stand-in it starts pinned with it), alternating, `--rounds` times; medians side by side."""
    own = [sys.executable, os.path.abspath(__file__), "--candles", str(args.candles), "--strategy", *args.strategy]
    runs = {"every core": [], "core 0": []}
    for round_ in range(args.rounds):
        for where, prefix in (("every core", []), ("core 0", ["taskset", "-c", "0"])):
            out = subprocess.run(prefix + own, check=True, capture_output=True, text=True).stdout
            sys.stdout.write(f"[{where}, round {round_ + 1}]\n{out}")
            runs[where] += [line.split()[1:] for line in out.splitlines() if line.startswith(TIMES_TAG)]
    print(f"medians of {args.rounds} alternating rounds, {args.candles} candles:")
    for name in args.strategy:
        medians = {}
        for where, lines in runs.items():
            mine = [[float(x) for x in line[1:]] for line in lines if line[0] == name]
            medians[where] = [statistics.median(column) for column in zip(*mine)]
        (whole, fetch, replay), (pinned_whole, pinned_fetch, pinned_replay) = medians["every core"], medians["core 0"]
        print(f"  {name}: every core: whole run {whole:.3f} s, fetch {fetch:.3f} s, replay {replay:.3f} s; "
              f"core 0: whole run {pinned_whole:.3f} s, fetch {pinned_fetch:.3f} s, replay {pinned_replay:.3f} s")
        print(f"    whole run every core / core 0: {whole / pinned_whole:.2f}x; fetch / replay: "
              f"{fetch / replay:.2f}x every core, {pinned_fetch / pinned_replay:.2f}x on core 0")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--candles", type=int, default=1_000_000)
    parser.add_argument("--strategy", nargs="+", choices=sorted(STRATEGIES), default=["null"])
    parser.add_argument("--floor", action="store_true",
                        help="also drive each strategy by hand over the same rows and print korvane's share")
    parser.add_argument("--pinned", action="store_true",
                        help="time each strategy's whole run on every core and pinned to core 0, alternating")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the --pinned comparison")
    args = parser.parse_args()
    if args.pinned:
        compare_pinned(args)
        return
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder, \
            LocalServices(candles_file=stored_candles_file(folder, args.candles),
                          now_ms=int(END.timestamp() * 1000)) as services:
        services.apply()
        global data_service_port
        data_service_port = services.data.port
        recorded = None
        if args.floor:
            recorded = Recorder()
            asyncio.run(run(args.candles, recorded))
        for name in args.strategy:
            replay = asyncio.run(run(args.candles, name))
            if recorded and name in FLOORED:
                bare = floor(name, recorded)
                print(f"    korvane's share of the floor: {replay[0] / bare[0]:.2f} by the wall clock, "
                      f"{replay[1] / bare[1]:.2f} by CPU time")
                tasks = task_floor(name, recorded)
                print(f"    korvane's share of the task floor: {replay[0] / tasks[0]:.2f} by the wall clock, "
                      f"{replay[1] / tasks[1]:.2f} by CPU time; the task floor's share of the floor: "
                      f"{tasks[0] / bare[0]:.2f} by the wall clock")


if __name__ == "__main__":
    main()
