"""Backtest throughput: a strategy whose handlers do nothing, over one-minute candles served by the
local data-service stand-in. Prints candles per second of the replay, with the data fetch timed
apart.

    PYTHONPATH=build/python/py312 python3.12 bench/backtest_bench.py [--candles 1000000]
"""
import argparse
import asyncio
import datetime as dt
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
from local_services import API_KEY, API_SECRET, LocalServices  # noqa: E402

import korvane  # noqa: E402
from korvane.models import RuntimeConfig, RuntimeMode  # noqa: E402
from korvane.runtime import Runtime  # noqa: E402

UTC = dt.timezone.utc
TOPIC = "candles-1m-BTC/USDT-bybit"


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
        self.rows += 1

    async def on_candle_closed(self, trader, topic, symbol):
        pass

    async def on_datasource_interval(self, trader, topic):
        pass

    async def on_backtest_complete(self, trader):
        self.finished = time.perf_counter()
        self.finished_cpu = time.thread_time()

    async def on_trade(self, trader, trade):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass


async def run(candles):
    end = dt.datetime(2025, 1, 1, tzinfo=UTC)
    start = end - dt.timedelta(minutes=candles - 1)
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC],
                           active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET,
                           initial_capital=10_000.0, start_time=start, end_time=end, data_count=1)
    strategy = NullStrategy()
    runtime = Runtime()
    await runtime.connect(config, strategy)
    began = time.perf_counter()
    await runtime.start()
    ended = time.perf_counter()
    replay = strategy.finished - strategy.first_row
    fetch = strategy.first_row - began
    cpu = strategy.finished_cpu - strategy.first_cpu  # the event loop thread's own time: apart from machine load
    print(f"python {sys.version.split()[0]}: {strategy.rows} candles replayed in {replay:.3f} s "
          f"= {strategy.rows / replay:,.0f} candles/s (loop thread busy {cpu:.3f} s = {strategy.rows / cpu:,.0f} "
          f"candles per CPU second); data fetch {fetch:.3f} s; whole start() {ended - began:.3f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--candles", type=int, default=1_000_000)
    args = parser.parse_args()
    with LocalServices(now_ms=1_735_689_600_000) as services:
        services.apply()
        asyncio.run(run(args.candles))


if __name__ == "__main__":
    main()
