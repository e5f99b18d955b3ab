"""The main job: an example strategy backtested fully offline.

A moving-average crossover on BTC/USDT one-minute candles: it buys when the fast average crosses
above the slow one and sells the position when it crosses back below. The candles come from a local
stand-in of the market-data service and Bybit's instrument rules from a local HTTPS stand-in
(examples/local_services.py), so the run needs no network.

    ./scripts/run-example.sh        # installs, builds, then runs this file
"""
import asyncio
import datetime as dt
import json
import logging
import os
import sys
import tempfile
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_services import API_KEY, API_SECRET, LocalServices, random_walk_candles  # noqa: E402

from korvane.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode, Symbol  # noqa: E402
from korvane.runtime import Runtime  # noqa: E402

UTC = dt.timezone.utc
TOPIC = "candles-1m-BTC/USDT-bybit"
BTC = Symbol(base="BTC", quote="USDT")
BYBIT = Exchange.BybitLinear
CAPITAL = 10_000.0
START = dt.datetime(2024, 3, 1, tzinfo=UTC)
END = dt.datetime(2024, 3, 8, tzinfo=UTC)


class MovingAverageCross:
    def __init__(self, fast=20, slow=60, stake=0.5):
        self.fast, self.slow, self.stake = fast, slow, stake
        self.closes = deque(maxlen=slow)
        self.holding = 0.0
        self.was_above = None
        self.candles = 0
        self.final_balance = None

    async def on_init(self, trader):
        pass

    async def initialize_ringbuffer(self, topics, count, data):
        for row in data.get(TOPIC, []):
            self.closes.append(float(row["close"]))

    async def update_ringbuffer(self, topic, row):
        if topic == TOPIC:
            self.closes.append(float(row["close"]))

    async def on_candle_closed(self, trader, topic, symbol):
        self.candles += 1
        if len(self.closes) < self.slow:
            return
        closes = list(self.closes)
        above = sum(closes[-self.fast:]) / self.fast > sum(closes) / self.slow
        crossed = self.was_above is not None and above != self.was_above
        self.was_above = above
        if not crossed:
            return
        if above and not self.holding:
            price = await trader.get_current_price(BYBIT, BTC)
            balance = await trader.get_current_available_balance(BYBIT, BTC)
            quantity = round(balance * self.stake / price, 3)
            await trader.open(BYBIT, BTC, OrderSide.Buy, quantity, False)
            self.holding = quantity
        elif not above and self.holding:
            await trader.close(BYBIT, BTC, OrderSide.Buy, self.holding, False)
            self.holding = 0.0

    async def on_datasource_interval(self, trader, topic):
        pass

    async def on_backtest_complete(self, trader):
        if self.holding:
            await trader.close(BYBIT, BTC, OrderSide.Buy, self.holding, False)
            self.holding = 0.0
        self.final_balance = await trader.get_current_available_balance(BYBIT, BTC)

    async def on_trade(self, trader, trade):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass

    async def set_param(self, identifier, value):
        pass


def report(strategy, performance):
    trades = performance.trades.get("BTCUSDT", [])
    round_trips = []
    entry = None
    for trade in trades:
        if trade.side == OrderSide.Buy:
            entry = trade
        elif entry is not None:
            round_trips.append((trade.entry_price - entry.entry_price) * trade.quantity)
            entry = None
    wins = sum(1 for pnl in round_trips if pnl > 0)
    pnl = strategy.final_balance - CAPITAL
    print()
    print(f"Backtest BTC/USDT 1m, {START:%Y-%m-%d} .. {END:%Y-%m-%d}: {strategy.candles} candles "
          "(a synthetic random walk, from the local mock data service)")
    print(f"  trades          {len(trades)} fills, {len(round_trips)} round trips, {wins} winning")
    print(f"  PnL             {pnl:+,.2f} USDT ({pnl / CAPITAL:+.2%})")
    print(f"  final balance   {strategy.final_balance:,.2f} USDT (from {CAPITAL:,.2f})")


async def backtest():
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC],
                           active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET,
                           initial_capital=CAPITAL, start_time=START, end_time=END, data_count=60)
    strategy = MovingAverageCross()
    runtime = Runtime()
    await runtime.connect(config, strategy)
    performance = await runtime.start()
    report(strategy, performance)


def main():
    logging.basicConfig(level=logging.ERROR, format="%(levelname)s %(name)s: %(message)s")
    end_ms = int(END.timestamp() * 1000)
    warm_up_ms = 2 * 60 * 60_000  # more than the 60 candles fetched before the start
    with tempfile.TemporaryDirectory() as folder:
        candles_file = os.path.join(folder, "candles.json")
        with open(candles_file, "w") as f:
            json.dump(random_walk_candles(TOPIC, int(START.timestamp() * 1000) - warm_up_ms, end_ms), f)
        with LocalServices(candles_file=candles_file, now_ms=end_ms) as services:
            services.apply()
            asyncio.run(backtest())


if __name__ == "__main__":
    main()
