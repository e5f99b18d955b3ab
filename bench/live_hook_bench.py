"""Live hook calls: how many a LiveTestnet run makes a second, and the CPU each costs.

The run is the live example's against the local stand-ins (the data service, tests/mocks/
data_service.py, and the Bybit mock, build/tests/korvane_bybit_mock, with an exchange-keys file
for its testnet), subscribed to --topics datasource topics and no candle topic; the data service
pushes one row of each topic every --push-interval seconds, as fast as it can at the default.
Every row is two hook calls, update_ringbuffer then on_datasource_interval, which the strategy
counts; each returns at once, so the run's pace is that of korvane's hook path (the stand-in
keeps ahead of it: the rows wait in the stream's buffers).

After --warmup data hooks, the next --hooks on_datasource_interval calls are timed: the hook
calls a second (wall) and the CPU time of this whole process per hook call (user and system,
every thread; and its user part alone, the code's own work without the kernel's waking and
switching of threads), in --chunks equal parts, each part's figure kept (their median is the
figure).

    PYTHONPATH=build/python/primary /usr/bin/python3 bench/live_hook_bench.py [--hooks 2000] [--chunks 4]

Two builds, alternating, with one Bybit mock for both:

    KORVANE_BYBIT_MOCK=build/tests/korvane_bybit_mock bench/compare_builds.py \\
        --build before=/tmp/k-before/build --build after=build --rounds 5 \\
        -- /usr/bin/python3 bench/live_hook_bench.py

Prints, as its last line, a JSON object: hook_calls_per_s, cpu_us_per_hook_call and
user_cpu_us_per_hook_call (lists, one per part), and the hook calls timed. The data service's own CPU is another process's: not counted.
"""
import argparse
import asyncio
import contextlib
import json
import logging
import os
import resource
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))

import live_example  # noqa: E402
from korvane.models import RuntimeConfig, RuntimeMode  # noqa: E402
from korvane.runtime import Runtime  # noqa: E402

SYMBOLS = ("BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "BNBUSDT", "DOGEUSDT", "ADAUSDT", "LTCUSDT")


def topics(count):
    if not 1 <= count <= len(SYMBOLS):
        raise SystemExit(f"--topics is 1 to {len(SYMBOLS)}")
    return [f"coinglass|1m|futures/openInterest/ohlc-history?symbol={symbol}&interval=m1|Normalized"
            for symbol in SYMBOLS[:count]]


class CountingHooks:
    """Counts its hook calls; from the `warmup`-th data hook on, marks the wall and CPU clocks
    every `chunk` data hooks, and sets `done` at the last mark."""

    def __init__(self, warmup, chunk, chunks):
        self.warmup, self.chunk, self.chunks = warmup, chunk, chunks
        self.calls = {}
        self.data_hooks = 0
        self.marks = []  # (wall, cpu, user cpu, hook calls so far)
        self.done = None  # set by the run, on its event loop

    def count(self, hook):
        self.calls[hook] = self.calls.get(hook, 0) + 1

    def total(self):
        return sum(self.calls.values())

    async def on_init(self, trader):
        self.count("on_init")

    async def initialize_ringbuffer(self, topics, count, data):
        self.count("initialize_ringbuffer")

    async def update_ringbuffer(self, topic, row):
        self.count("update_ringbuffer")

    async def on_datasource_interval(self, trader, topic):
        self.count("on_datasource_interval")
        self.data_hooks += 1
        past = self.data_hooks - self.warmup
        if past >= 0 and past % self.chunk == 0 and len(self.marks) <= self.chunks:
            user = resource.getrusage(resource.RUSAGE_SELF).ru_utime
            self.marks.append((time.perf_counter(), time.process_time(), user, self.total()))
            if len(self.marks) == self.chunks + 1:
                self.done.set()

    async def on_candle_closed(self, trader, topic, symbol):
        self.count("on_candle_closed")

    async def on_order_update(self, trader, update):
        self.count("on_order_update")

    async def on_trade(self, trader, trade):
        self.count("on_trade")

    async def on_active_order_interval(self, trader, orders):
        self.count("on_active_order_interval")

    async def on_market_update(self, trader, first, second):
        self.count("on_market_update")

    async def on_backtest_complete(self, trader):
        self.count("on_backtest_complete")

    async def set_param(self, identifier, value):
        pass


@contextlib.contextmanager
def stand_ins(push_interval):
    """The Bybit mock (KORVANE_BYBIT_MOCK, else this checkout's build) and the data service,
    pointed at by the environment, and an exchange-keys file naming Bybit's testnet."""
    mock = os.environ.get("KORVANE_BYBIT_MOCK")
    if mock:
        mock = os.path.abspath(mock)
        os.environ["BUILD_DIR"] = os.path.dirname(os.path.dirname(mock))
    with tempfile.TemporaryDirectory(prefix="korvane-hooks-") as folder, contextlib.ExitStack() as stops:
        bybit = live_example.BybitMock()
        stops.callback(bybit.stop)
        data = live_example.DataService(now_ms=live_example.T + 30_000,
                                        extra_args=["--ws-push-interval", str(push_interval)])
        stops.callback(data.stop)
        environment = {**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file}
        live_example.refuse_unless_local(environment)
        os.environ.update(environment)
        keys_file = os.path.join(folder, "exchange-keys.json")
        with open(keys_file, "w") as f:
            json.dump([{"exchange": live_example.KEYS_MARKET, "api_key": live_example.API_KEY,
                        "api_secret": live_example.API_SECRET, "environment": "testnet"}], f)
        yield keys_file


async def live_run(strategy, keys_file, topic_list, timeout):
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=topic_list, candle_topics=[],
                           active_order_interval=60, api_key=live_example.API_KEY,
                           api_secret=live_example.API_SECRET, data_count=5, exchange_keys=keys_file)
    strategy.done = asyncio.Event()
    runtime = Runtime()
    await runtime.connect(config, strategy)
    run = asyncio.ensure_future(runtime.start())
    try:
        waiting = asyncio.ensure_future(strategy.done.wait())
        finished, _ = await asyncio.wait({waiting, run}, timeout=timeout, return_when=asyncio.FIRST_COMPLETED)
        if waiting not in finished:
            waiting.cancel()
            if run in finished:
                raise SystemExit(f"the run ended after {strategy.data_hooks} data hooks: {run.exception() or run.result()}")
            raise SystemExit(f"{strategy.data_hooks} data hooks in {timeout} s: too few for the bench")
    finally:
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hooks", type=int, default=2000, help="on_datasource_interval calls timed")
    parser.add_argument("--warmup", type=int, default=200, help="data hooks before the timing starts")
    parser.add_argument("--chunks", type=int, default=4, help="parts of the timed hooks, one figure each")
    parser.add_argument("--topics", type=int, default=6, help="datasource topics, one row each per push")
    parser.add_argument("--push-interval", type=float, default=0.0001, help="seconds between the stand-in's pushes")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    if args.hooks < args.chunks or args.chunks < 1 or args.warmup < 1:
        raise SystemExit("--hooks at least --chunks, --chunks and --warmup at least 1")
    logging.basicConfig(level=logging.ERROR, format="%(levelname)s %(name)s: %(message)s")

    chunk = args.hooks // args.chunks
    strategy = CountingHooks(args.warmup, chunk, args.chunks)
    with stand_ins(args.push_interval) as keys_file:
        asyncio.run(live_run(strategy, keys_file, topics(args.topics), args.timeout))

    rates, cpu, user = [], [], []
    for (wall0, cpu0, user0, calls0), (wall1, cpu1, user1, calls1) in zip(strategy.marks, strategy.marks[1:]):
        rates.append(round((calls1 - calls0) / (wall1 - wall0), 1))
        cpu.append(round((cpu1 - cpu0) / (calls1 - calls0) * 1e6, 2))
        user.append(round((user1 - user0) / (calls1 - calls0) * 1e6, 2))
    timed = strategy.marks[-1][3] - strategy.marks[0][3]
    print(f"{timed} hook calls timed ({chunk * args.chunks} on_datasource_interval, each after its "
          f"update_ringbuffer): median {statistics.median(rates):.0f} calls/s, "
          f"{statistics.median(cpu):.1f} us CPU a call; all calls: {strategy.calls}", file=sys.stderr)
    print(json.dumps({"hook_calls_per_s": rates, "cpu_us_per_hook_call": cpu, "user_cpu_us_per_hook_call": user,
                      "hook_calls_timed": timed}))


if __name__ == "__main__":
    main()
