"""Backtests run end to end through korvane.runtime, against local stand-ins of the data service and
of Bybit's instruments info (examples/local_services.py)."""
import asyncio
import ctypes
import contextvars
import datetime as dt
import functools
import gc
import json
import logging
import os
import signal
import sys
import threading
import time
import traceback
import urllib.request
import weakref

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "examples"))
from local_services import API_KEY, API_SECRET, DataService, InstrumentsServer  # noqa: E402

from korvane.models import (Direction, Exchange, OrderParams, OrderResponse, OrderSide, Performance, Position,  # noqa: E402
                            RuntimeConfig, RuntimeMode, StopParams, Symbol)
from korvane.runtime import Runtime, StrategyTrader  # noqa: E402
import korvane  # noqa: E402

UTC = dt.timezone.utc
T0 = 1_704_067_200_000  # 2024-01-01T00:00:00Z
MINUTE = 60_000
TOPIC = "candles-1m-BTC/USDT-bybit"
DATA_TOPIC = "coinglass|1m|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=m1|Normalized"
CLOSES = [100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111]
BTC = Symbol(base="BTC", quote="USDT")
BYBIT = Exchange.BybitLinear


@pytest.fixture(scope="module", autouse=True)
def services(tmp_path_factory):
    rows = [{"start_time": str(T0 + i * MINUTE), "end_time": str(T0 + (i + 1) * MINUTE), "open": str(c),
             "high": str(c + 1), "low": str(c - 1), "close": str(c), "volume": "5"} for i, c in enumerate(CLOSES)]
    candles = tmp_path_factory.mktemp("candles") / "candles.json"
    candles.write_text(json.dumps({TOPIC: rows}))
    instruments = InstrumentsServer()
    data = DataService(candles_file=str(candles), now_ms=T0 + 20 * MINUTE)
    saved = dict(os.environ)
    os.environ.update({**instruments.environment(), **data.environment()})
    yield
    os.environ.clear()
    os.environ.update(saved)
    data.stop()
    instruments.stop()


REPLAYED = 9  # candles a run of config() replays


def config(**changes):
    # Replays the nine candles with closes 101 .. 109 after a warm-up of two (100, 101).
    fields = dict(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC], active_order_interval=1,
                  api_key=API_KEY, api_secret=API_SECRET, initial_capital=1000.0, data_count=2,
                  start_time=dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC),
                  end_time=dt.datetime(2024, 1, 1, 0, 10, tzinfo=UTC))
    fields.update(changes)
    return RuntimeConfig(**fields)


class Quiet:
    """Every handler, doing nothing."""

    async def on_init(self, trader): pass
    async def initialize_ringbuffer(self, topics, count, data): pass
    async def update_ringbuffer(self, topic, row): pass
    async def on_candle_closed(self, trader, topic, symbol): pass
    async def on_datasource_interval(self, trader, topic): pass
    async def on_backtest_complete(self, trader): pass
    async def on_trade(self, trader, trade): pass
    async def on_order_update(self, trader, update): pass
    async def on_active_order_interval(self, trader, orders): pass
    async def set_param(self, identifier, value): pass


def backtest(strategy, **changes):
    async def main():
        runtime = Runtime()
        await runtime.connect(config(**changes), strategy)
        return await runtime.start()
    return asyncio.run(main())


# ---- a run with trades ------------------------------------------------------------------------

class Trades(Quiet):
    """Buys 2 BTC on the third replayed candle, sells them on the sixth, and notes what it sees."""

    def __init__(self):
        self.seen = []
        self.trades = []
        self.rows = []
        self.warm_up = None
        self.count = 0

    async def initialize_ringbuffer(self, topics, count, data):
        self.warm_up = (topics, count, {key: [row["close"] for row in rows] for key, rows in data.items()})

    async def update_ringbuffer(self, topic, row):
        self.rows.append((topic, row["close"]))

    async def on_candle_closed(self, trader, topic, symbol):
        self.count += 1
        price = await trader.get_current_price(BYBIT, BTC)
        balance = await trader.get_current_available_balance(BYBIT, BTC)
        self.seen.append((topic, (symbol.base, symbol.quote), price, balance))
        if self.count == 3:
            response = await trader.open(BYBIT, BTC, OrderSide.Buy, 2, False)
            assert response.exchange == BYBIT and response.client_order_id
        if self.count == 6:
            position = await trader.position(BYBIT, BTC)
            assert (position.long.quantity, position.long.avg_price, position.short.quantity) == (2.0, 103.0, 0.0)
            assert await trader.close(BYBIT, BTC, OrderSide.Buy, 2.0, False) is None

    async def on_trade(self, trader, trade):
        self.trades.append((trade.side, trade.quantity, trade.entry_price, trade.entry_time))


def test_backtest_with_trades_gives_exact_trades_and_balances():
    strategy = Trades()
    performance = backtest(strategy)

    assert strategy.warm_up == ([TOPIC], 2, {TOPIC: ["100", "101"]})
    assert strategy.rows == [(TOPIC, str(c)) for c in CLOSES[1:10]]
    balances = [1000.0] * 3 + [794.0] * 3 + [1006.0] * 3  # 1000 - 2 x 103, then + 2 x 106
    assert strategy.seen == [(TOPIC, ("BTC", "USDT"), float(c), b) for c, b in zip(CLOSES[1:10], balances)]
    opened = [(OrderSide.Buy, 2.0, 103.0, T0 + 3 * MINUTE), (OrderSide.Sell, 2.0, 106.0, T0 + 6 * MINUTE)]
    assert [(t.side, t.quantity, t.entry_price, t.entry_time) for t in performance.trades["BTCUSDT"]] == opened
    assert list(performance.trades) == ["BTCUSDT"]
    assert sorted(strategy.trades, key=lambda t: t[3]) == opened


def test_strategy_trader_requests_and_their_failures():
    outcomes = {}

    class Asks(Quiet):
        async def on_init(self, trader):
            outcomes["config"] = (trader.config.mode == RuntimeMode.Backtest, trader.config is not trader.config)
            with pytest.raises(AttributeError):
                trader.config = trader.config
            # Before the first candle the trader knows no price.
            with pytest.raises(Exception) as raised:
                await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
            outcomes["early open"] = str(raised.value)

        async def on_candle_closed(self, trader, topic, symbol):
            if "positions" in outcomes:
                return
            outcomes["positions"] = await trader.all_position(BYBIT)
            with pytest.raises(Exception) as raised:
                await trader.cancel(BYBIT, BTC, "abc")
            outcomes["cancel"] = str(raised.value)
            with pytest.raises(TypeError, match="is_hedge_mode"):
                trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, 1)
            with pytest.raises(TypeError, match="symbol"):
                trader.position(BYBIT, "BTCUSDT")
            # Several requests at once each get their own answer.
            prices = await asyncio.gather(*(trader.get_current_price(BYBIT, BTC) for _ in range(20)))
            outcomes["prices"] = set(prices)

    backtest(Asks())
    assert outcomes["config"] == (True, True)
    assert outcomes["early open"].startswith("Failed strategy order: ")
    assert [(p.symbol.base, p.long.quantity, p.short.quantity) for p in outcomes["positions"]] in ([], [("BTC", 0.0, 0.0)])
    assert outcomes["cancel"].startswith("Failed cancel order: ")
    assert outcomes["prices"] == {101.0}


class FloatFails:
    def __float__(self):
        raise ZeroDivisionError("no float here")


# (method, arguments by position, the same by keyword after the first `n`: (n, names))
BY_POSITION = [
    ("get_current_price", (BYBIT, BTC), (0, ("exchange", "symbol"))),
    ("get_current_available_balance", (BYBIT, BTC), (1, ("symbol",))),
    ("position", (BYBIT, BTC), (0, ("exchange", "symbol"))),
    ("position", (BYBIT, "BTCUSDT"), (1, ("symbol",))),
    ("position", ("bybit", BTC), (0, ("exchange", "symbol"))),
    ("open", (BYBIT, BTC, OrderSide.Buy, 0.5, 1), (4, ("is_hedge_mode",))),
    ("open", (BYBIT, BTC, OrderSide.Buy, FloatFails(), False), (3, ("quantity", "is_hedge_mode"))),
    ("open", (BYBIT, BTC, OrderSide.Buy, 0.5, False, "x"), (5, ("limit",))),
    ("open", (BYBIT, BTC, OrderSide.Buy, 0.5, False, None, None, "x"), (5, ("limit", "take_profit", "stop_loss"))),
    ("close", (BYBIT, BTC, "buy", 0.5, False), (2, ("side", "quantity", "is_hedge_mode"))),
    ("close", (BYBIT, BTC, OrderSide.Buy, 0.5, None), (4, ("is_hedge_mode",))),
]


def test_requests_called_by_position_answer_as_called_by_keyword():
    """Calls with every argument by position go straight to the request; by keyword they take the
    binding layer's dispatch: both give the same answer or raise the same error. Calls it does not
    take (too many or too few arguments, another object as self) raise the binding layer's error."""
    outcomes = []

    async def outcome(call):
        try:
            answer = call()
            return ("answer", repr(await answer))
        except Exception as error:  # noqa: BLE001
            return (type(error).__name__, str(error))

    class Calls(Quiet):
        row = 0

        async def on_candle_closed(self, trader, topic, symbol):
            self.row += 1
            if self.row != 3:
                return
            for name, arguments, (first, names) in BY_POSITION:
                method = getattr(trader, name)
                keywords = dict(zip(names, arguments[first:]))
                outcomes.append((name, await outcome(lambda: method(*arguments)),
                                 await outcome(lambda: method(*arguments[:first], **keywords))))
            opened = await trader.open(BYBIT, BTC, OrderSide.Buy, 0.5, False, None, None, None)
            outcomes.append(("open with its defaults given", type(opened).__name__, opened.exchange == BYBIT))
            for call in (lambda: trader.get_current_price(BYBIT), lambda: trader.position(BYBIT, BTC, BTC),
                         lambda: trader.open(BYBIT, BTC, OrderSide.Buy, 0.5, False, None, None, None, None),
                         lambda: StrategyTrader.position(object(), BYBIT, BTC)):
                try:
                    call()
                    outcomes.append(("not raised", call))
                except TypeError as error:
                    outcomes.append(("refused", "incompatible function arguments" in str(error)))

    backtest(Calls())
    for name, *pair in outcomes[:len(BY_POSITION)]:
        assert pair[0] == pair[1], name
    kinds = ["answer"] * 3 + ["TypeError"] * 3 + ["ZeroDivisionError"] + ["TypeError"] * 4
    assert [o[1][0] for o in outcomes[:len(BY_POSITION)]] == kinds
    assert "no float here" in outcomes[6][1][1] and "quantity" in outcomes[6][1][1]
    assert outcomes[len(BY_POSITION)] == ("open with its defaults given", "OrderResponse", True)
    assert outcomes[len(BY_POSITION) + 1:] == [("refused", True)] * 4


# ---- requests answered in place ---------------------------------------------------------------

ETH = Symbol(base="ETH", quote="USDT")


class EveryRequest(Quiet):
    """Asks every kind of request, good and bad, over the replay and notes each answer, whether its
    future was done when the call returned, and every trade and order update the run reports."""

    def __init__(self):
        self.answers = []
        self.done_at_once = []
        self.trades = []
        self.updates = []
        self.count = 0
        self.ids = {}  # order ids by the order they first appear in answers, and in updates
        self.update_ids = {}

    @staticmethod
    def name(names, order_id):
        return names.setdefault(order_id, f"id{len(names)}")

    def text(self, value):
        if isinstance(value, OrderResponse):
            return ("order", value.exchange, self.name(self.ids, value.client_order_id))
        if isinstance(value, Position):
            return ("position", value.symbol.base, value.long.quantity, value.long.avg_price, value.short.quantity,
                    value.short.avg_price)
        if isinstance(value, list):
            return [self.text(item) for item in value]
        return value

    async def ask(self, label, future):
        self.done_at_once.append(future.done())
        try:
            answer = self.text(await future)
        except Exception as failure:  # noqa: BLE001 - the failure's type and text are the answer
            text = str(failure)
            for order_id, name in self.ids.items():
                text = text.replace(order_id, name)
            answer = (type(failure).__name__, text)
        self.answers.append((self.count, label, answer))
        return answer

    async def on_init(self, trader):
        await self.ask("early price", trader.get_current_price(BYBIT, BTC))

    async def on_candle_closed(self, trader, topic, symbol):
        self.count += 1
        ask = self.ask
        await ask("price", trader.get_current_price(BYBIT, BTC))
        await ask("unknown price", trader.get_current_price(BYBIT, ETH))
        await ask("balance", trader.get_current_available_balance(BYBIT, BTC))
        await ask("position", trader.position(BYBIT, BTC))
        await ask("unknown position", trader.position(BYBIT, ETH))
        await ask("all positions", trader.all_position(BYBIT))
        if self.count == 1:
            await ask("open with exits", trader.open(BYBIT, BTC, OrderSide.Buy, 2, False, take_profit=107.0,
                                                     stop_loss=99.0))
            await ask("zero open", trader.open(BYBIT, BTC, OrderSide.Buy, 0.0, False))
            await ask("unknown open", trader.open(BYBIT, ETH, OrderSide.Buy, 1.0, False))
        if self.count == 2:
            resting = await ask("limit order", trader.order(OrderParams(OrderSide.Buy, 1.0, BTC, BYBIT, False,
                                                                        limit=90.0)))
            await ask("stop order", trader.order(OrderParams(OrderSide.Sell, 1.0, BTC, BYBIT, False,
                                                             stop=StopParams(95.0, Direction.Down))))
            await ask("reduce-only on its own side", trader.order(OrderParams(OrderSide.Buy, 1.0, BTC, BYBIT, False,
                                                                              limit=90.0, reduce=True)))
            real_id = next(i for i, n in self.ids.items() if n == resting[2])
            await ask("cancel", trader.cancel(BYBIT, BTC, real_id))
            await ask("cancel again", trader.cancel(BYBIT, BTC, real_id))
            await ask("cancel unknown", trader.cancel(BYBIT, BTC, "nope"))
        if self.count == 3:
            await ask("close short side", trader.close(BYBIT, BTC, OrderSide.Sell, 1.0, False))
            await ask("close half", trader.close(BYBIT, BTC, OrderSide.Buy, 1.0, False))
        if self.count == 5:
            await ask("limit open", trader.open(BYBIT, BTC, OrderSide.Sell, 1.0, False, limit=106.5))
        if self.count == 8:
            await ask("close all", trader.close(BYBIT, BTC, OrderSide.Buy, 1.0, False))

    async def on_trade(self, trader, trade):
        self.trades.append((trade.side, trade.quantity, trade.entry_price, trade.entry_time))

    async def on_order_update(self, trader, update):
        self.updates.append((self.name(self.update_ids, update.client_order_id), update.side, update.status, update.filled_size,
                             update.price))


def test_requests_answered_in_place_give_what_the_request_task_gives(native):
    def run_both_ways(in_place):
        native.korvane_testing_answer_in_place(1 if in_place else 0)
        try:
            strategy = EveryRequest()
            performance = backtest(strategy)
        finally:
            native.korvane_testing_answer_in_place(1)
        trades = {key: [(t.side, t.quantity, t.entry_price) for t in value] for key, value in performance.trades.items()}
        return strategy, trades

    here, here_trades = run_both_ways(True)
    through_task, task_trades = run_both_ways(False)
    assert here.answers == through_task.answers
    assert here.trades == through_task.trades
    assert here.updates == through_task.updates
    assert here_trades == task_trades
    # In place, every future is done when the call returns; through the request task none is.
    assert all(here.done_at_once) and not any(through_task.done_at_once)
    # The scenario reaches fills, exits, refusals and cancellations.
    labels = {label: answer for _, label, answer in here.answers}
    assert labels["zero open"][0] == "Exception" and labels["zero open"][1].startswith("Failed strategy order: ")
    assert labels["cancel unknown"][1].startswith("Failed cancel order: ")
    assert labels["reduce-only on its own side"][1].startswith(
        "Failed strategy order: A reduce-only Buy order of BTC/USDT has no position to reduce: ")
    assert labels["unknown price"][1].startswith("Failed getting current price: ")
    assert len(here_trades["BTCUSDT"]) >= 3 and len(here.updates) >= 6


@pytest.mark.parametrize("in_place", [True, False])
def test_the_hooks_of_a_rows_trades_run_on_the_loop_before_the_next_row(native, in_place):
    """A market fill while a candle is handled and a resting limit order filled by a later candle:
    each trade's and order update's hook runs (to its end, across awaits) within the row that made
    it, in its own task, while no native loop forwards the trader's events."""
    class Watches(Quiet):
        def __init__(self):
            self.row = 0
            self.trades = []
            self.updates = []
            self.tasks = set()

        async def update_ringbuffer(self, topic, row):
            self.row += 1

        async def on_candle_closed(self, trader, topic, symbol):
            if self.row == 2:
                await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
                await trader.open(BYBIT, BTC, OrderSide.Sell, 1.0, False, limit=106.5)

        async def hook(self, seen, what):
            began = self.row
            self.tasks.add(asyncio.current_task())
            for _ in range(3):
                await asyncio.sleep(0)
            seen.append((what, began, self.row, native.korvane_testing_forwarding_loops()))

        async def on_trade(self, trader, trade):
            await self.hook(self.trades, (trade.entry_time - T0) // MINUTE)

        async def on_order_update(self, trader, update):
            await self.hook(self.updates, update.status)

    native.korvane_testing_answer_in_place(1 if in_place else 0)
    try:
        strategy = Watches()
        backtest(strategy)
    finally:
        native.korvane_testing_answer_in_place(1)
    # (row of the fill, row the hook began in, row it ended in, forwarding loops running)
    assert strategy.trades == [(2, 2, 2, 0), (6, 6, 6, 0)]
    assert len(strategy.updates) >= 3
    assert all(began == ended and loops == 0 for _, began, ended, loops in strategy.updates)
    assert len(strategy.tasks) == len(strategy.trades) + len(strategy.updates)


def test_a_request_answered_at_once_is_a_future_the_running_loop_made():
    made = []

    class Loop(asyncio.SelectorEventLoop):
        def create_future(self):
            future = super().create_future()
            made.append(future)
            return future

    seen = []

    class Asks(Quiet):
        async def on_candle_closed(self, trader, topic, symbol):
            for future in (trader.get_current_price(BYBIT, BTC), trader.get_current_available_balance(BYBIT, BTC),
                           trader.position(BYBIT, BTC), trader.close(BYBIT, BTC, OrderSide.Buy, 1.0, False)):
                seen.append((any(future is own for own in made), future.done()))
                await future

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), Asks())
        return await runtime.start()

    with asyncio.Runner(loop_factory=Loop) as runner:
        runner.run(main())
    assert seen == [(True, True)] * (4 * 9)


def test_a_request_from_another_thread_during_a_replay_is_answered():
    seen = []

    class AsksFromAThread(Quiet):
        async def on_candle_closed(self, trader, topic, symbol):
            def elsewhere():
                async def ask():
                    return await trader.get_current_price(BYBIT, BTC), await trader.position(BYBIT, BTC)
                return asyncio.run(ask())

            price, position = await asyncio.get_running_loop().run_in_executor(None, elsewhere)
            seen.append((price, position.long.quantity, await trader.get_current_price(BYBIT, BTC)))

    backtest(AsksFromAThread())
    assert seen == [(float(c), 0.0, float(c)) for c in CLOSES[1:10]]


@pytest.mark.parametrize("in_place", [True, False])
def test_a_call_where_no_event_loop_runs_raises_with_nothing_done(native, in_place):
    """Every StrategyTrader method called from a thread without a running loop raises before it
    places, cancels or closes anything: the position, the balance, the resting order and the
    trade list stay as they were, so a caller that retries does not double an order."""
    class Tries(Quiet):
        def __init__(self):
            self.count = 0
            self.resting = None
            self.raised = {}
            self.before = self.after = None
            self.cancelled_after = None
            self.trades = []

        async def state(self, trader):
            position = await trader.position(BYBIT, BTC)
            return (position.long.quantity, position.short.quantity,
                    await trader.get_current_available_balance(BYBIT, BTC), len(self.trades))

        async def on_candle_closed(self, trader, topic, symbol):
            self.count += 1
            if self.count == 1:
                await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
                self.resting = await trader.order(OrderParams(OrderSide.Buy, 1.0, BTC, BYBIT, False, limit=90.0))
            if self.count != 3:
                return
            calls = {
                "open": lambda: trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False),
                "open limit": lambda: trader.open(BYBIT, BTC, OrderSide.Sell, 1.0, False, limit=200.0),
                "order": lambda: trader.order(OrderParams(OrderSide.Buy, 1.0, BTC, BYBIT, False)),
                "cancel": lambda: trader.cancel(BYBIT, BTC, self.resting.client_order_id),
                "close": lambda: trader.close(BYBIT, BTC, OrderSide.Buy, 1.0, False),
                "balance": lambda: trader.get_current_available_balance(BYBIT, BTC),
                "price": lambda: trader.get_current_price(BYBIT, BTC),
                "position": lambda: trader.position(BYBIT, BTC),
                "all positions": lambda: trader.all_position(BYBIT),
            }

            def without_a_loop():
                for name, call in calls.items():
                    try:
                        call()
                    except RuntimeError as failure:
                        self.raised[name] = str(failure)

            self.before = await self.state(trader)
            await asyncio.get_running_loop().run_in_executor(None, without_a_loop)
            self.after = await self.state(trader)
            # The resting order is still there to be cancelled.
            self.cancelled_after = (await trader.cancel(BYBIT, BTC, self.resting.client_order_id)).client_order_id

        async def on_trade(self, trader, trade):
            self.trades.append((trade.side, trade.quantity, trade.entry_price))

    native.korvane_testing_answer_in_place(1 if in_place else 0)
    try:
        strategy = Tries()
        performance = backtest(strategy)
    finally:
        native.korvane_testing_answer_in_place(1)
    assert strategy.raised == {name: "no running event loop" for name in (
        "open", "open limit", "order", "cancel", "close", "balance", "price", "position", "all positions")}
    assert strategy.before == strategy.after == (1.0, 0.0, 1000.0 - 101.0 - 90.0, 1)
    assert strategy.cancelled_after == strategy.resting.client_order_id
    assert strategy.trades == [(OrderSide.Buy, 1.0, 101.0)]
    assert [(t.side, t.quantity, t.entry_price) for t in performance.trades["BTCUSDT"]] == strategy.trades


def test_every_handler_call_gets_a_strategy_trader_of_its_own():
    traders = []

    class Keeps(Quiet):
        async def on_init(self, trader):
            traders.append(("on_init", trader))

        async def on_candle_closed(self, trader, topic, symbol):
            traders.append(("on_candle_closed", trader))

        async def on_datasource_interval(self, trader, topic):
            traders.append(("on_datasource_interval", trader))

        async def on_backtest_complete(self, trader):
            traders.append(("on_backtest_complete", trader))

    backtest(Keeps(), datasource_topics=[DATA_TOPIC])
    calls = [name for name, _ in traders]
    assert calls.count("on_candle_closed") > 1 and calls.count("on_datasource_interval") > 1, calls
    assert all(type(t) is StrategyTrader for _, t in traders)
    assert len({id(t) for _, t in traders}) == len(traders), "a StrategyTrader object was handed out twice"


def test_each_row_comes_as_a_dict_of_its_own_with_its_texts_in_order():
    """Every update_ringbuffer call gets a new dict holding the row's names in the order the data
    service gave them, each with its exact text as a str; what a handler does to one dict (adding,
    removing, changing) reaches neither the rows after it nor the rows of another topic."""
    class Mutates(Quiet):
        def __init__(self):
            self.rows = []  # (topic, the dict as handed, its items on entry)

        async def update_ringbuffer(self, topic, row):
            self.rows.append((topic, row, list(row.items())))
            row["close"] = "changed"
            row["added"] = "x"
            del row["start_time"]

    strategy = Mutates()
    backtest(strategy, datasource_topics=[DATA_TOPIC])
    candles = [items for topic, _, items in strategy.rows if topic == TOPIC]
    assert candles == [[("start_time", str(T0 + i * MINUTE)), ("end_time", str(T0 + (i + 1) * MINUTE)),
                        ("open", str(c)), ("high", str(c + 1)), ("low", str(c - 1)), ("close", str(c)),
                        ("volume", "5")] for i, c in enumerate(CLOSES) if 1 <= i <= 9]
    data = [items for topic, _, items in strategy.rows if topic != TOPIC]
    assert len(data) > 1
    assert all([name for name, _ in items] == ["start_time", "end_time", "open", "high", "low", "close"]
               for items in data), data
    assert len({items[0][1] for items in data}) == len(data)  # each its own row
    for _, row, items in strategy.rows:
        assert all(type(value) is str for _, value in items)
        assert type(row) is dict
        assert list(row) == [name for name, _ in items[1:]] + ["added"]
        assert row["close"] == "changed"
    assert len({id(row) for _, row, _ in strategy.rows}) == len(strategy.rows)


def test_a_rows_texts_stay_as_handed_whatever_the_handler_keeps():
    """Texts a handler keeps, hashes, uses as keys or interns keep their text and hash while later
    rows come; the texts of every row are its own."""
    class Keeps(Quiet):
        def __init__(self):
            self.seen = []  # per row: (topic, its items as bytes), holding none of its str objects
            self.kept = []  # (a value kept, its bytes then)
            self.keyed = {}
            self.interned = []
            self.wrong = []

        async def update_ringbuffer(self, topic, row):
            n = len(self.seen)
            self.seen.append((topic, [(name, value.encode()) for name, value in row.items()]))
            for name, value in row.items():
                if hash(value) != hash(value.encode().decode()):
                    self.wrong.append((n, name))
            if n % 2:
                self.kept.append((row["close"], row["close"].encode()))
            if n % 3 == 0:
                self.keyed[row["end_time"]] = row["end_time"].encode()
            if n % 4 == 0:
                self.interned.append(sys.intern(row["start_time"]).encode())

    strategy = Keeps()
    unraisable = []
    hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
    try:
        backtest(strategy, datasource_topics=[DATA_TOPIC])
        gc.collect()
    finally:
        sys.unraisablehook = hook
    assert unraisable == []  # such as an interned text that could not be found to be let go
    assert strategy.wrong == []
    candles = [items for topic, items in strategy.seen if topic == TOPIC]
    assert candles == [[("start_time", str(T0 + i * MINUTE).encode()), ("end_time", str(T0 + (i + 1) * MINUTE).encode()),
                        ("open", str(c).encode()), ("high", str(c + 1).encode()), ("low", str(c - 1).encode()),
                        ("close", str(c).encode()), ("volume", b"5")] for i, c in enumerate(CLOSES) if 1 <= i <= 9]
    data = [items for topic, items in strategy.seen if topic != TOPIC]
    assert len({items[0][1] for items in data}) == len(data) > 1
    assert all(value.encode() == then for value, then in strategy.kept)
    for key, then in strategy.keyed.items():
        assert key.encode() == then and strategy.keyed[then.decode()] == then
    for then in strategy.interned:
        assert sys.intern(then.decode()).encode() == then


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="str keeps no wide-character copy from 3.12 on")
def test_a_rows_texts_agree_with_the_wide_copy_an_extension_asked_for():
    """A text whose wide-character copy was asked for (the old C call an extension may still make)
    reads the same through that copy on every later row."""
    import ctypes
    as_unicode = ctypes.pythonapi.PyUnicode_AsUnicode
    as_unicode.argtypes, as_unicode.restype = [ctypes.py_object], ctypes.c_void_p

    class AsksForWideTexts(Quiet):
        def __init__(self):
            self.wrong = []

        async def update_ringbuffer(self, topic, row):
            for name, value in row.items():
                if ctypes.wstring_at(as_unicode(value)) != value:
                    self.wrong.append((name, value))

    strategy = AsksForWideTexts()
    backtest(strategy, datasource_topics=[DATA_TOPIC])
    assert strategy.wrong == []


CHANGED = {str: "changed", float: -1.0}


def test_what_a_handler_was_handed_stays_as_it_left_it():
    """Objects a handler keeps are never handed out again or changed by later calls; one it changed
    and dropped does not come back changed; one it only watches through a weak reference is gone
    once its call is over."""
    class Keeps(Quiet):
        def __init__(self):
            self.row = 0
            self.kept = []  # (object, its fields, what they held when kept)
            self.handed = []  # per call: what its arguments held on entry
            self.trader_seen = None
            self.reused = []

        def note(self, trader, record, fields):
            if self.trader_seen is not None and self.trader_seen() is not None:
                self.reused.append("a dropped StrategyTrader outlived its call")
            self.trader_seen = None
            if any(record is kept or trader is kept for kept, _, _ in self.kept):
                self.reused.append(f"a kept object was handed out again: {fields}")
            values = tuple(getattr(record, field) for field in fields)
            self.handed.append(values)
            if len(self.handed) % 3 == 0:
                self.kept.append((record, fields, values))
                self.kept.append((trader, (), ()))
            else:  # changed, then dropped; the StrategyTrader only watched
                setattr(record, fields[0], CHANGED[type(values[0])])
                self.trader_seen = weakref.ref(trader)

        async def update_ringbuffer(self, topic, row):
            self.row += 1

        async def on_candle_closed(self, trader, topic, symbol):
            self.note(trader, symbol, ("base", "quote"))
            if self.row in (2, 4):
                await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
            if self.row == 6:
                await trader.close(BYBIT, BTC, OrderSide.Buy, 2.0, False)

        async def on_order_update(self, trader, update):
            self.note(trader, update, ("size", "status", "filled_size", "exchange_order_id"))

        async def on_trade(self, trader, trade):
            self.note(trader, trade, ("quantity", "entry_time", "side"))

    strategy = Keeps()
    backtest(strategy)
    assert strategy.reused == []
    symbols = [values for values in strategy.handed if len(values) == 2]
    assert symbols == [("BTC", "USDT")] * 9
    assert len(strategy.handed) > len(symbols) + 6  # updates and trades as well
    assert not any(values[0] in CHANGED.values() for values in strategy.handed), "a dropped object came back changed"
    for kept, fields, values in strategy.kept:
        assert tuple(getattr(kept, field) for field in fields) == values


UPDATE_FIELDS = ("symbol", "order_type", "side", "time_in_force", "exchange_order_id", "order_time", "updated_time",
                 "size", "filled_size", "remain_size", "price", "client_order_id", "status", "exchange",
                 "is_reduce_only", "is_hedge_mode")


def test_an_order_update_handed_out_again_holds_only_the_new_updates_fields():
    """Every field of every update is the same whether the hook kept each update (each is a new
    object) or overwrote every field of it and dropped it (the next may take its place)."""
    class Updates(Quiet):
        def __init__(self, keep):
            self.keep = keep
            self.row = 0
            self.kept = []
            self.seen = []

        async def update_ringbuffer(self, topic, row):
            self.row += 1

        async def on_candle_closed(self, trader, topic, symbol):
            if self.row in (2, 3, 5):
                await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0 + self.row / 4, False)
            if self.row in (4, 7):
                await trader.close(BYBIT, BTC, OrderSide.Buy, 1.5, False)

        async def on_order_update(self, trader, update):
            ids = (update.exchange_order_id, update.client_order_id)
            self.seen.append((ids, repr(update), tuple(repr(getattr(update, field)) for field in UPDATE_FIELDS)))
            if self.keep:
                self.kept.append(update)
                return
            for field in UPDATE_FIELDS:
                value = getattr(update, field)
                changed = {str: "changed", float: -1.0, bool: not value}.get(type(value))
                if changed is not None:
                    setattr(update, field, changed)

    kept, dropped = Updates(keep=True), Updates(keep=False)
    backtest(kept)
    backtest(dropped)
    assert len(kept.seen) >= 10

    def numbered(seen):  # the random ids by the order they first appear in
        places = {}
        out = []
        for ids, *texts in seen:
            texts = [texts[0], *texts[1]]
            for i in filter(None, ids):
                place = places.setdefault(i, f"id{len(places)}")
                texts = [text.replace(i, place) for text in texts]
            out.append(texts)
        return out
    assert numbered(dropped.seen) == numbered(kept.seen)


def test_model_answers_are_new_objects_holding_their_own_values():
    """An answer made in place is an object of its own: two answers of the same request are equal
    but not the same, and changing one leaves the other, and the next answer, as they were."""
    class Answers(Quiet):
        def __init__(self):
            self.row = 0
            self.problems = []

        async def update_ringbuffer(self, topic, row):
            self.row += 1

        async def on_candle_closed(self, trader, topic, symbol):
            if self.row != 3:
                return
            first = await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
            second = await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
            if type(first) is not OrderResponse or first is second or first.client_order_id == second.client_order_id:
                self.problems.append(("open", repr(first), repr(second)))
            before = repr(second)
            first.client_order_id = "changed"
            if repr(second) != before:
                self.problems.append(("a changed answer changed another", before, repr(second)))
            positions = [await trader.position(BYBIT, BTC) for _ in range(3)]
            if any(type(p) is not Position for p in positions) or len({id(p) for p in positions}) != 3:
                self.problems.append(("position objects", positions))
            if len({repr(p) for p in positions}) != 1 or positions[0].long.quantity != 2.0:
                self.problems.append(("position values", [repr(p) for p in positions]))
            positions[0].long.quantity = -5.0
            again = await trader.position(BYBIT, BTC)
            if again.long.quantity != 2.0 or positions[1].long.quantity != 2.0:
                self.problems.append(("a changed position came back", repr(again)))
            long_side = again.long
            long_side.quantity = 7.0
            if again.long.quantity != 2.0:
                self.problems.append(("a field read is not a copy", repr(again)))

    strategy = Answers()
    backtest(strategy)
    assert strategy.problems == []


# ---- handler failures -------------------------------------------------------------------------

def raising(name):
    async def handler(self, *args):
        raise ValueError("x")
    return type("Raises", (Quiet,), {name: handler})()


def raising_at_call(base, name):
    """A hook whose call raises before it gives an awaitable (as a decorator's wrapper or a lambda
    may): it fails as one raising when awaited."""
    def handler(self, *args):
        raise ValueError("x")
    return type("RaisesAtCall", (base,), {name: handler})()


def missing(name):
    cls = type("Lacks", (), {k: v for k, v in vars(Quiet).items() if not k.startswith("__") and k != name})
    return cls()


def plain(name):
    """`def <name>` written in a class body: refused at start()."""
    space = {"Quiet": Quiet}
    exec(f"class Plain(Quiet):\n    def {name}(self, *args):\n        return None\n", space)
    return space["Plain"]()


def without_wraps(function):
    def wrapper(*args):
        return function(*args)
    return wrapper


def gives_nothing(name, how):
    """A hook that is no plain def of the class body and whose call gives None."""
    if how == "lambda":
        return type("GivesNothing", (Quiet,), {name: lambda self, *args: None})()
    if how == "decorator":
        return type("GivesNothing", (Quiet,), {name: without_wraps(lambda self, *args: None)})()
    strategy = Quiet()
    setattr(strategy, name, functools.partial(lambda *args: None))
    return strategy


def decorated(name, how):
    """An async hook seen through a decorator without functools.wraps, a lambda or a partial."""
    async def hook(self, *args):
        pass
    if how == "decorator":
        return type("Decorated", (Quiet,), {name: without_wraps(hook)})()
    if how == "lambda":
        return type("Decorated", (Quiet,), {name: lambda self, *args: hook(self, *args)})()
    strategy = Quiet()
    setattr(strategy, name, functools.partial(hook, strategy))
    return strategy


def not_awaitable(name):
    return (f"An error occurred while executing the runtime: Strategy hook `{name}` returned NoneType, which cannot "
            f"be awaited: write it as `async def {name}(...)`, or have it return an awaitable")


class Buys(Quiet):
    """Opens one market buy on the second replayed candle."""

    row = 0

    async def on_candle_closed(self, trader, topic, symbol):
        self.row += 1
        if self.row == 2:
            await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)


def buys_lacking(name):
    return type("Lacks", (), {k: v for cls in (Quiet, Buys) for k, v in vars(cls).items()
                              if not k.startswith("__") and k != name})()


def prefix(name):
    return f"An error occurred while calling Python's `{name}` handler: "


SIGNATURES = {"on_init": "trader", "update_ringbuffer": "topic, row", "on_candle_closed": "trader, topic, symbol",
              "on_backtest_complete": "trader", "on_order_update": "trader, update", "on_trade": "trader, trade"}
NOT_A_COROUTINE = ("TypeError: An asyncio.Future, a coroutine or an awaitable is required: it is a plain function, "
                   "not a coroutine function")


def cannot_be_called(name, fault=None):
    """What start() raises for a hook the run needs that cannot be called (missing by default)."""
    fault = fault or f"AttributeError: 'Lacks' object has no attribute '{name}'"
    return (f"An error occurred while executing the runtime: Strategy hook `{name}` cannot be called: {fault}. "
            f"It must be `async def {name}(self, {SIGNATURES[name]})`")


# (strategy, text that ends start() or None, ERROR record expected or None)
FAILURES = [
    (raising("on_init"), "An error occurred while executing the runtime: " + prefix("on_init") + "ValueError: x",
     prefix("on_init") + "ValueError: x"),
    (raising("initialize_ringbuffer"),
     "An error occurred while executing the runtime: " + prefix("initialize_ringbuffer") + "ValueError: x",
     prefix("initialize_ringbuffer") + "ValueError: x"),
    (raising("update_ringbuffer"),
     "An error occurred while executing the runtime: " + prefix("update_ringbuffer") + "ValueError: x",
     prefix("update_ringbuffer") + "ValueError: x"),
    (raising("on_candle_closed"), None, prefix("on_candle_closed") + "ValueError: x"),
    (raising("on_backtest_complete"),
     "An error occurred while executing the runtime: " + prefix("on_backtest_complete") + "ValueError: x",
     prefix("on_backtest_complete") + "ValueError: x"),
    # A hook that raises at its call, not at its await, ends the run (or is logged) alike.
    *[(raising_at_call(base, name), "An error occurred while executing the runtime: " + prefix(name) + "ValueError: x",
       prefix(name) + "ValueError: x")
      for base, name in ((Quiet, "on_init"), (Quiet, "initialize_ringbuffer"), (Quiet, "update_ringbuffer"),
                         (Quiet, "on_backtest_complete"), (Buys, "on_order_update"), (Buys, "on_trade"))],
    (raising_at_call(Quiet, "on_candle_closed"), None, prefix("on_candle_closed") + "ValueError: x"),
    # A hook the run needs that cannot be called ends start() before any data is fetched.
    (missing("on_init"), cannot_be_called("on_init"), None),
    (missing("update_ringbuffer"), cannot_be_called("update_ringbuffer"), None),
    (missing("on_candle_closed"), cannot_be_called("on_candle_closed"), None),
    (missing("on_backtest_complete"), cannot_be_called("on_backtest_complete"), None),
    # A missing order-update or trade handler is told at start() and ends the run at the first order.
    (buys_lacking("on_order_update"), cannot_be_called("on_order_update"), None),
    (buys_lacking("on_trade"), cannot_be_called("on_trade"), None),
    (plain("on_init"), cannot_be_called("on_init", NOT_A_COROUTINE), None),
    (plain("update_ringbuffer"), cannot_be_called("update_ringbuffer", NOT_A_COROUTINE), None),
    (plain("on_candle_closed"), cannot_be_called("on_candle_closed", NOT_A_COROUTINE), None),
    # Any other callable is called; a call that gives no awaitable ends the run, naming the hook.
    *[(gives_nothing(name, how), not_awaitable(name), None)
      for how in ("lambda", "decorator", "partial")
      for name in ("on_init", "update_ringbuffer", "on_candle_closed", "on_backtest_complete")],
    (type("GivesNothing", (Buys,), {"on_order_update": lambda self, *args: None})(), not_awaitable("on_order_update"),
     None),
    (type("GivesNothing", (Buys,), {"on_trade": without_wraps(lambda self, *args: None)})(), not_awaitable("on_trade"),
     None),
    # ... and one that gives an awaitable runs.
    *[(decorated(name, how), None, None)
      for how in ("lambda", "decorator", "partial")
      for name in ("on_init", "update_ringbuffer", "on_candle_closed", "on_backtest_complete")],
]


@pytest.mark.parametrize("strategy,ended,logged", FAILURES,
                         ids=[f"{type(s).__name__}-{i}" for i, (s, _, _) in enumerate(FAILURES)])
def test_handler_failures(records, strategy, ended, logged):
    if ended is None:
        backtest(strategy)
    else:
        with pytest.raises(Exception) as raised:
            backtest(strategy)
        assert type(raised.value) is Exception and str(raised.value) == ended
    errors = [r for r in records if r[:2] == ("korvane.utils", "ERROR")]
    handler_errors = [r for r in errors if r[2].startswith("An error occurred while calling")]
    if logged is None:
        assert handler_errors == []
    else:
        # One record per failure: the one that ended the run, or one per candle where the run goes on.
        assert handler_errors == [("korvane.utils", "ERROR", logged)] * (1 if ended else REPLAYED)


def failing_order_updates(calls, at_call):
    """Buys, with an on_order_update that notes each update's status and raises, at its call or
    in its awaitable's body."""
    if at_call:
        def handler(self, trader, update):
            calls.append(str(update.status))
            raise ValueError("x")
    else:
        async def handler(self, trader, update):
            calls.append(str(update.status))
            raise ValueError("x")
    return type("FailsOnUpdates", (Buys,), {"on_order_update": handler})()


@pytest.mark.parametrize("at_call", [True, False], ids=["raising at its call", "async def raising"])
def test_a_failed_order_update_hook_ends_the_run_and_gets_no_later_update(records, at_call):
    # The buy makes two updates (created, then filled): the run ends on the first one's failure.
    calls = []
    with pytest.raises(Exception) as raised:
        backtest(failing_order_updates(calls, at_call))
    assert type(raised.value) is Exception
    assert str(raised.value) == ("An error occurred while executing the runtime: " + prefix("on_order_update")
                                 + "ValueError: x")
    assert len(calls) == 1, calls
    errors = [r for r in records if r[1] == "ERROR"]
    assert errors == [("korvane.utils", "ERROR", prefix("on_order_update") + "ValueError: x")]


def raising_in(base, name, after_await):
    async def handler(self, *args):
        if after_await:
            await asyncio.sleep(0)
        raise ValueError("x")
    return type("Raises", (base,), {name: handler})()


# (strategy, handler whose record is looked at): each path by which a handler's failure is logged:
# awaited by the runtime, run at once or awaited by the replay, as a row's handler or as a trade's
# or an order update's.
TRACEBACKS = [
    (raising_in(Quiet, "on_init", False), "on_init"),
    (raising_in(Quiet, "on_init", True), "on_init"),
    (raising_in(Quiet, "initialize_ringbuffer", True), "initialize_ringbuffer"),
    (raising_in(Quiet, "update_ringbuffer", False), "update_ringbuffer"),
    (raising_in(Quiet, "update_ringbuffer", True), "update_ringbuffer"),
    (raising_in(Quiet, "on_candle_closed", False), "on_candle_closed"),
    (raising_in(Quiet, "on_candle_closed", True), "on_candle_closed"),
    (raising_in(Buys, "on_trade", False), "on_trade"),
    (raising_in(Buys, "on_order_update", True), "on_order_update"),
    (raising_in(Quiet, "on_backtest_complete", True), "on_backtest_complete"),
    # ... and raised at the call, before any awaitable
    *[(raising_at_call(base, name), name)
      for base, name in ((Quiet, "on_init"), (Quiet, "update_ringbuffer"), (Quiet, "on_candle_closed"),
                         (Buys, "on_trade"), (Buys, "on_order_update"), (Quiet, "on_backtest_complete"))],
]


@pytest.mark.parametrize("strategy,name", TRACEBACKS, ids=[f"{n}-{i}" for i, (_, n) in enumerate(TRACEBACKS)])
def test_a_handlers_exception_is_logged_with_its_traceback(log_records, strategy, name):
    try:
        backtest(strategy)
    except Exception:
        pass
    logged = [r for r in log_records if r.name == "korvane.utils" and r.getMessage().startswith(prefix(name))]
    assert logged, f"no record of {name}"
    for record in logged:
        # The record keeps its level and text; the exception and its traceback come beside them.
        assert (record.levelname, record.getMessage()) == ("ERROR", prefix(name) + "ValueError: x")
        kind, exception, traceback_ = record.exc_info
        assert kind is ValueError and str(exception) == "x"
        # It starts in the handler: no frame of korvane's own on the way.
        frames = traceback.extract_tb(traceback_)
        assert (frames[0].name, frames[0].filename) == ("handler", __file__)
        assert frames[-1].line == 'raise ValueError("x")'
        text = logging.Formatter().format(record)
        assert text.startswith(record.getMessage() + "\nTraceback (most recent call last):\n")


def test_a_failure_without_a_traceback_is_logged_without_one(log_records):
    # A callable that gives no awaitable: nothing was raised, so no traceback goes with the record.
    strategy = Quiet()
    strategy.on_init = functools.partial(lambda *args: None)
    with pytest.raises(Exception):
        backtest(strategy)
    text = not_awaitable("on_init").removeprefix("An error occurred while executing the runtime: ")
    logged = [r for r in log_records if r.getMessage() == text]
    assert len(logged) == 1 and logged[0].exc_info is None


def test_a_failing_set_params_traceback_is_logged(log_records):
    async def main():
        runtime = Runtime()
        await runtime.connect(config(), raising_in(Quiet, "set_param", True))
        return await runtime.set_param("a", "b")

    assert asyncio.run(main()) is None
    [record] = [r for r in log_records if r.getMessage() == prefix("set_param") + "ValueError: x"]
    assert traceback.extract_tb(record.exc_info[2])[0].name == "handler"


class EveryWay(Quiet):
    """Rows whose handlers finish at once, later, fail at once, fail later, or are cancelled."""

    def __init__(self):
        self.rows = []
        self.closed = []
        # Not a plain def (which is refused before it is called): a callable that may return
        # anything.
        self.on_candle_closed = functools.partial(EveryWay.closed_any_way, self)

    async def update_ringbuffer(self, topic, row):
        if len(self.rows) == 1:
            await asyncio.sleep(0)
        self.rows.append(row["close"])

    def closed_any_way(self, trader, topic, symbol):
        row = len(self.rows)
        self.closed.append(row)
        return self.closed_later(row)

    async def closed_later(self, row):
        if row == 2:
            await asyncio.sleep(0)
            raise ValueError("late")
        if row == 3:
            raise asyncio.CancelledError()
        if row == 5:
            await asyncio.sleep(0)


def test_replay_goes_on_whichever_way_a_handler_ends(records):
    strategy = EveryWay()
    performance = backtest(strategy)
    assert dict(performance.trades) == {"BTCUSDT": []}
    assert strategy.rows == [str(c) for c in CLOSES[1:10]]
    assert strategy.closed == list(range(1, 10))
    handler_errors = [r[2] for r in records if r[:2] == ("korvane.utils", "ERROR")]
    assert handler_errors == [prefix("on_candle_closed") + "ValueError: late",
                              prefix("on_candle_closed") + "CancelledError: "]


class EventHooks(Quiet):
    """Two market buys on rows 2 and 4 (per buy two order updates and a trade); each on_order_update
    and on_trade notes its start ("u", "t") and, when it awaits, its end ("u.", "t."), each in the
    way `how` gives per hook."""

    def __init__(self, how):
        self.how = how
        self.row = 0
        self.seen = []
        self.tasks = set()

    async def update_ringbuffer(self, topic, row):
        self.row += 1

    async def on_candle_closed(self, trader, topic, symbol):
        if self.row in (2, 4):
            self.seen.append(f"row {self.row}")
            await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)
            await trader.open(BYBIT, BTC, OrderSide.Buy, 1.0, False)

    async def hook(self, mark):
        self.tasks.add(asyncio.current_task())
        self.seen.append(mark)
        how = self.how.get(mark)
        if how in ("awaits", "fails later"):
            await asyncio.sleep(0)
        if how == "awaits":
            self.seen.append(mark + ".")
        elif how in ("fails", "fails later"):
            raise ValueError(how)
        elif how == "cancels":
            raise asyncio.CancelledError()

    async def on_order_update(self, trader, update):
        await self.hook("u")

    async def on_trade(self, trader, trade):
        await self.hook("t")


# (how each hook ends, what the hooks of row 2 (and row 4 alike) note where hooks start as eager tasks
# (CPython 3.12 on) and where they start on the loop's next turn, the text that ends the run). Each
# channel keeps its own order; a hook that awaits lets the other channel's hooks in.
EVENT_HOOKS = [
    ({}, ("u u u u t t", "u t u t u u"), None),
    ({"u": "awaits"}, ("u t t u. u u. u u. u u.", "u t u. t u u. u u. u u."), None),
    ({"t": "awaits"}, ("u u u u t t. t t.", "u t t. u t u t. u"), None),
    ({"u": "awaits", "t": "awaits"}, ("u t u. t. u t u. t. u u. u u.",) * 2, None),
    # A failed hook ends the run: no event is handed to any hook after it. A hook handed its event
    # before (started, or starting on the loop's next turn) still runs to its end.
    ({"u": "fails"}, ("u", "u t"), prefix("on_order_update") + "ValueError: fails"),
    ({"u": "fails later"}, ("u t t", "u t"), prefix("on_order_update") + "ValueError: fails later"),
    ({"t": "fails"}, ("u u u u t", "u t"), prefix("on_trade") + "ValueError: fails"),
    ({"t": "cancels"}, ("u u u u t", "u t"), prefix("on_trade") + "CancelledError: "),
    ({"u": "awaits", "t": "fails"}, ("u t u.",) * 2, prefix("on_trade") + "ValueError: fails"),
]


@pytest.mark.parametrize("how,row,ended", EVENT_HOOKS, ids=[str(how) for how, _, _ in EVENT_HOOKS])
def test_the_hooks_of_a_rows_events_end_every_way(records, how, row, ended):
    row = row[0 if sys.version_info >= (3, 12) else 1].split()
    strategy = EventHooks(how)
    if ended is None:
        backtest(strategy)
        assert strategy.seen == ["row 2", *row, "row 4", *row]
    else:
        with pytest.raises(Exception) as raised:
            backtest(strategy)
        assert type(raised.value) is Exception
        assert str(raised.value) == "An error occurred while executing the runtime: " + ended
        assert strategy.seen == ["row 2", *row]
        assert [r for r in records if r[1] == "ERROR"] == [("korvane.utils", "ERROR", ended)]
    starts = [mark for mark in strategy.seen if mark in ("u", "t")]
    assert len(strategy.tasks) == len(starts), "every hook runs in a task of its own"


# ---- the run's lock, parameters, cancellation, context ----------------------------------------

def test_start_twice_and_set_param_during_a_run():
    outcome = {}
    release = None

    class Waits(Quiet):
        async def on_init(self, trader):
            await release.wait()

        async def set_param(self, identifier, value):
            outcome["param"] = (identifier, value)

    async def main():
        nonlocal release
        release = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), Waits())
        # Whichever task runs first takes the lock; the other is refused at once.
        starts = {runtime.start(), runtime.start()}
        done, running = await asyncio.wait(starts, return_when=asyncio.FIRST_COMPLETED)
        [refused], [run] = done, running
        outcome["second"] = str(refused.exception())
        with pytest.raises(Exception) as raised:
            await runtime.set_param("speed", "3")
        outcome["during"] = str(raised.value)
        release.set()
        await run
        assert await runtime.set_param("spéed", "3 ✓") is None

    asyncio.run(main())
    assert outcome["second"] == ("Failed to acquire mutex lock, Runtime.start() is called more than once: "
                                 "operation would block")
    assert outcome["during"] == ("Failed to acquire mutex lock, Runtime.set_param() is called more than once: "
                                 "operation would block")
    assert outcome["param"] == ("spéed", "3 ✓")


def test_set_param_around_a_start_is_refused_or_answered_at_once_and_never_fails_the_start():
    # steps > 0: set_param that many loop steps after start(); steps <= 0: -steps steps before it.
    refusal = "Failed to acquire mutex lock, Runtime.set_param() is called more than once: operation would block"

    class Held(Quiet):
        def __init__(self):
            self.seen = []
            self.release = asyncio.Event()

        async def on_init(self, trader):
            self.seen.append("run")
            await self.release.wait()

        async def set_param(self, identifier, value):
            self.seen.append(value)

    async def main(steps):
        strategy = Held()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        if steps <= 0:
            param = asyncio.ensure_future(runtime.set_param("k", "v"))
            for _ in range(-steps):
                await asyncio.sleep(0)
            run = asyncio.ensure_future(runtime.start())
        else:
            run = asyncio.ensure_future(runtime.start())
            for _ in range(steps):
                await asyncio.sleep(0)
            param = asyncio.ensure_future(runtime.set_param("k", "v"))
        # The run is held in on_init until the parameter is settled: a set_param that waited for
        # the run would never be done here.
        done, _ = await asyncio.wait({param, run}, timeout=60, return_when=asyncio.FIRST_COMPLETED)
        assert done == {param}, steps
        strategy.release.set()
        performance = await run
        assert performance.trades == {"BTCUSDT": []}
        return param.exception(), strategy.seen

    for steps in [*range(-4, 1), *range(1, 12)] * 2:
        raised, seen = asyncio.run(main(steps))
        if steps > 0:
            assert str(raised) == refusal and type(raised) is Exception and seen == ["run"], steps
        else:
            assert raised is None and seen == ["v", "run"], steps


def test_set_param_right_after_a_cancelled_run_is_accepted_every_time():
    # The run's task ends at its cancel, before the run's native side has let the Runtime go.
    class Params(Quiet):
        def __init__(self):
            self.params = []
            self.started = asyncio.Event()

        async def update_ringbuffer(self, topic, row):
            self.started.set()
            await asyncio.Event().wait()  # held until the run is cancelled

        async def set_param(self, identifier, value):
            self.params.append(value)

    async def main(round):
        strategy = Params()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await strategy.started.wait()
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)
        assert await runtime.set_param("round", str(round)) is None
        return strategy.params

    for round in range(20):
        assert asyncio.run(main(round)) == [str(round)], round


@pytest.mark.parametrize("left", ["never awaited", "given up by its caller"])
@pytest.mark.parametrize("when", ["before any run", "after a run"])
def test_a_set_param_still_running_as_its_loop_ends_is_no_failure(records, native, when, left):
    # The strategy's set_param waits for ever; its caller leaves it, and asyncio.run's end then
    # cancels it. The Runtime ends with that loop: the hook's cancellation is that end reaching
    # it, as it is for a run's hooks, and says nothing above INFO.
    class Waits(Quiet):
        def __init__(self):
            self.entered = asyncio.Event()

        async def set_param(self, identifier, value):
            self.entered.set()
            await asyncio.Event().wait()

    async def main():
        strategy = Waits()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        if when == "after a run":
            assert (await runtime.start()).trades
        param = asyncio.ensure_future(runtime.set_param("speed", "3"))
        await asyncio.wait_for(strategy.entered.wait(), 20)
        if left == "given up by its caller":
            param.cancel()
            await asyncio.gather(param, return_exceptions=True)
        return strategy

    strategy = asyncio.run(main())
    gc.collect()
    native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
    for _ in range(2000):
        if ("korvane.testing", "INFO", "the run's records are in") in records:
            break
        time.sleep(0.005)
    assert strategy.entered.is_set()
    assert [r for r in records if r[1] in ("ERROR", "WARNING")] == []


def test_a_failing_set_param_resolves_to_none(records):
    async def main():
        runtime = Runtime()
        await runtime.connect(config(), raising("set_param"))
        return await runtime.set_param("a", "b")

    assert asyncio.run(main()) is None
    assert ("korvane.utils", "ERROR", prefix("set_param") + "ValueError: x") in records


@pytest.mark.parametrize("end", ["returned", "cancelled by its caller"])
def test_a_runs_task_is_done_only_once_the_records_queued_before_its_end_are_in(records, native, end):
    # A worker queues a burst of records behind a slow log handler (the first of them held long
    # enough for the rest to be queued) as the run ends: it returns, or its caller cancels it once
    # the first is in. Whichever, the records are all in the caller's logging by the time the run's
    # task is done, many as they are.
    burst = 60

    class Slow(logging.Handler):
        def emit(self, record):
            time.sleep(0.2 if record.getMessage().startswith("burst 0 ") else 0.002)

    class Bursts(Quiet):
        async def on_backtest_complete(self, trader):
            native.korvane_testing_log_burst(burst)
            while not any(r[2].startswith("burst 0 ") for r in records):
                await asyncio.sleep(0.001)
            if end == "cancelled by its caller":
                self.first_in.set()
                await asyncio.Event().wait()

    async def main():
        strategy = Bursts()
        strategy.first_in = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        if end == "cancelled by its caller":
            await asyncio.wait_for(strategy.first_in.wait(), 20)
            run.cancel()
        ended = (await asyncio.gather(run, return_exceptions=True))[0]
        return ended, [r[2].split(" at ")[0] for r in records if r[2].startswith("burst ")]

    slow = Slow()
    logging.getLogger("korvane.testing").addHandler(slow)
    try:
        ended, bursts = asyncio.run(main())
    finally:
        logging.getLogger("korvane.testing").removeHandler(slow)
    assert isinstance(ended, asyncio.CancelledError if end == "cancelled by its caller" else Performance), repr(ended)
    assert bursts == [f"burst {i}" for i in range(burst)]


def test_cancelled_start_releases_the_run():
    class Slow(Quiet):
        def __init__(self):
            self.rows = 0
            self.started = None

        async def on_init(self, trader):
            self.started.set()

        async def on_candle_closed(self, trader, topic, symbol):
            self.rows += 1
            await asyncio.sleep(0.05)

    async def main():
        strategy = Slow()
        strategy.started = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = runtime.start()
        await strategy.started.wait()
        run.cancel()
        with pytest.raises(asyncio.CancelledError):
            await run
        # The native side lets go of the run as it unwinds, just after Python sees the cancellation;
        # the Runtime has run then, and says so instead of running again.
        for _ in range(500):
            try:
                await runtime.start()
            except RuntimeError as refused:
                return str(refused)
            except Exception as refused:
                assert "operation would block" in str(refused)
                await asyncio.sleep(0.01)
        raise AssertionError("the cancelled run kept the lock")

    assert asyncio.run(main()) == "This Runtime has already run: create a new Runtime, connect it and start it"


def test_handlers_run_as_tasks_with_the_callers_context():
    marker = contextvars.ContextVar("marker")
    seen = []

    class Looks(Quiet):
        async def on_init(self, trader):
            seen.append(("on_init", marker.get(None), asyncio.current_task() is not None))
            marker.set("changed in a handler")

        async def on_candle_closed(self, trader, topic, symbol):
            seen.append(("on_candle_closed", marker.get(None), asyncio.current_task() is not None))

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), Looks())
        marker.set("set before start")
        await runtime.start()

    asyncio.run(main())
    assert set(seen) == {("on_init", "set before start", True), ("on_candle_closed", "set before start", True)}
    assert len(seen) == 10


def test_handlers_run_as_tasks_of_the_loops_task_factory():
    """As ensure_future makes them: once the loop has a task factory, set before the run or by a
    handler during it, every handler's task is one the factory made."""
    made = set()

    def factory(loop, coro, **kwargs):
        task = asyncio.Task(coro, loop=loop, **kwargs)
        made.add(task)
        return task

    class Counts(Trades):
        def __init__(self, set_at):
            super().__init__()
            self.set_at = set_at
            self.tasks = []  # (handler, whether the factory had been set, its task)

        def note(self, name):
            self.tasks.append((name, asyncio.get_running_loop().get_task_factory() is factory, asyncio.current_task()))

        async def update_ringbuffer(self, topic, row):
            self.note("update_ringbuffer")
            await super().update_ringbuffer(topic, row)

        async def on_candle_closed(self, trader, topic, symbol):
            self.note("on_candle_closed")
            if self.count + 1 == self.set_at:
                asyncio.get_running_loop().set_task_factory(factory)
            await super().on_candle_closed(trader, topic, symbol)

        async def on_trade(self, trader, trade):
            self.note("on_trade")
            await super().on_trade(trader, trade)

        async def on_order_update(self, trader, update):
            self.note("on_order_update")

    for set_at in (0, 5):
        made.clear()
        strategy = Counts(set_at)

        async def main():
            if set_at == 0:
                asyncio.get_running_loop().set_task_factory(factory)
            runtime = Runtime()
            await runtime.connect(config(), strategy)
            return await runtime.start()

        asyncio.run(main())
        after = [(name, task) for name, factory_set, task in strategy.tasks if factory_set]
        assert {name for name, _ in after} == {"update_ringbuffer", "on_candle_closed", "on_trade", "on_order_update"}
        assert all(task in made for _, task in after), set_at
        assert len(strategy.trades) == 2


def test_a_second_connect_keeps_the_first_runtime():
    class Named(Quiet):
        def __init__(self, name, log):
            self.name, self.log = name, log

        async def on_init(self, trader):
            self.log.append(self.name)

    log = []

    async def main():
        runtime = Runtime()
        assert await runtime.connect(config(), Named("first", log)) is None
        assert await runtime.connect(config(), Named("second", log)) is None
        await runtime.start()

    asyncio.run(main())
    assert log == ["first"]


def test_a_runtime_keeps_one_tie_to_each_loop_it_was_connected_on():
    # What ends a connected Runtime with its loop is one timer of that loop's, however often
    # connect() is called there; a later loop gets one of its own.
    def ties(loop):
        return sum(1 for timer in loop._scheduled if not timer.cancelled() and timer.when() - loop.time() > 86400)

    runtime = Runtime()

    async def connect_times(count):
        for _ in range(count):
            assert await runtime.connect(config(), Quiet()) is None
        await asyncio.sleep(0)
        return ties(asyncio.get_running_loop())

    assert asyncio.run(connect_times(4)) == 1
    assert asyncio.run(connect_times(2)) == 1


EXIT_SCRIPT = """
import asyncio, datetime as dt
from korvane.models import RuntimeConfig, RuntimeMode
from korvane.runtime import Runtime
UTC = dt.timezone.utc

class Strategy:
    async def on_init(self, trader):
        started.set()
        if {block_init}:
            await asyncio.sleep(3600)
    async def initialize_ringbuffer(self, *args): pass
    async def update_ringbuffer(self, *args): pass
    async def on_candle_closed(self, *args): await asyncio.sleep(0.01)
    async def on_backtest_complete(self, *args): pass

async def main():
    global started
    started = asyncio.Event()
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["{topic}"],
                           active_order_interval=1, api_key="{key}", api_secret="{secret}", initial_capital=1000.0,
                           data_count=2, start_time=dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC),
                           end_time=dt.datetime(2024, 1, 1, 0, 10, tzinfo=UTC))
    runtime = Runtime()
    await runtime.connect(config, Strategy())
    run = runtime.start()
    await started.wait()
    await asyncio.sleep(0.02)

asyncio.run(main())
print("left")
"""


@pytest.mark.parametrize("block_init", [True, False], ids=["inside on_init", "during the replay"])
def test_leaving_python_with_a_run_in_flight(block_init):
    from conftest import run_python
    done = run_python(EXIT_SCRIPT.format(block_init=block_init, topic=TOPIC, key=API_KEY, secret=API_SECRET),
                      timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "left"), done.stderr


# ---- every update delivered, one run per Runtime -------------------------------------------------

class Brackets(Quiet):
    """A bracketed buy on row 2 whose take profit fills on row 5 (close 106 >= 105.5); a second
    bracket on row 7, and from the first order update of the second entry a limit buy far below,
    placed while updates are being delivered. on_backtest_complete closes what is left: its
    Cancelled updates come after the run's last row, and the first of them cancels the resting
    limit buy from within on_order_update. Notes every hook call in order."""

    def __init__(self):
        self.calls = []
        self.row = 0
        self.placed_in_delivery = False
        self.resting = None
        self.completed = False

    async def update_ringbuffer(self, topic, row):
        self.row += 1

    async def on_candle_closed(self, trader, topic, symbol):
        self.calls.append(("row", self.row))
        if self.row == 2:
            await trader.open(BYBIT, BTC, OrderSide.Buy, 1, False, take_profit=105.5, stop_loss=90.0)
        if self.row == 7:
            await trader.open(BYBIT, BTC, OrderSide.Buy, 1, False, take_profit=120.0, stop_loss=80.0)

    async def on_order_update(self, trader, update):
        self.calls.append(("update", str(update.order_type), str(update.side), str(update.status), update.size, update.price))
        if self.row == 7 and not self.placed_in_delivery:
            self.placed_in_delivery = True
            self.resting = (await trader.open(BYBIT, BTC, OrderSide.Buy, 1, False, limit=50.0)).client_order_id
        if self.completed and str(update.status) == '"cancelled"' and self.resting:
            resting, self.resting = self.resting, None
            await trader.cancel(BYBIT, BTC, resting)

    async def on_trade(self, trader, trade):
        self.calls.append(("trade", str(trade.side), trade.quantity, trade.entry_price))

    async def on_backtest_complete(self, trader):
        self.calls.append(("complete",))
        self.completed = True
        await trader.close(BYBIT, BTC, OrderSide.Buy, 1, False)


def test_every_update_reaches_its_hook_in_the_same_order_in_every_run():
    runs = []
    for _ in range(20):
        strategy = Brackets()
        backtest(strategy)
        runs.append(strategy.calls)
    assert all(calls == runs[0] for calls in runs), [len(calls) for calls in runs]
    calls = runs[0]
    complete = calls.index(("complete",))
    assert ("row", 9) in calls[:complete], "the last row's hooks come before on_backtest_complete"
    # The close's own updates and trade, the Cancelled updates of the two exits it withdraws, and
    # that of the limit buy cancelled from on_order_update, each channel in its order (how the two interleave depends on whether hooks start eagerly).
    after = calls[complete + 1:]
    assert [call for call in after if call[0] == "update"] == [
        ("update", '"market"', '"sell"', '"created"', 1.0, 109.0),
        ("update", '"market"', '"sell"', '"filled"', 1.0, 109.0),
        ("update", '"limit"', '"sell"', '"cancelled"', 1.0, 120.0),
        ("update", '"market"', '"sell"', '"cancelled"', 1.0, 107.0),
        ("update", '"limit"', '"buy"', '"cancelled"', 1.0, 50.0)]
    assert [call for call in after if call[0] == "trade"] == [("trade", '"sell"', 1.0, 109.0)]


def test_a_runtime_runs_once(records):
    class Counts(Quiet):
        def __init__(self):
            self.calls = 0

        async def on_init(self, trader):
            self.calls += 1

    async def main(again):
        strategy = Counts()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        first = await runtime.start()
        await again(runtime)
        with pytest.raises(RuntimeError) as raised:
            await runtime.start()
        return first, strategy.calls, str(raised.value)

    async def nothing(runtime):
        pass

    async def set_param(runtime):
        assert await runtime.set_param("a", "b") is None

    async def connect_again(runtime):
        await runtime.connect(config(), Quiet())

    for again in (nothing, set_param, connect_again):
        first, calls, text = asyncio.run(main(again))
        assert list(first.trades) == ["BTCUSDT"]
        assert calls == 1, again.__name__
        assert text == "This Runtime has already run: create a new Runtime, connect it and start it"
    assert not [r for r in records if "channel closed" in r[2]]


def test_monthly_candles_are_calendar_months():
    """1M candles last 28 to 31 days, from a month's 1st to the next: every one closing in the
    window is replayed, as the stand-in makes them (2023's December to 2024's May)."""
    class Months(Quiet):
        def __init__(self):
            self.rows = []

        async def update_ringbuffer(self, topic, row):
            self.rows.append((topic, int(row["start_time"]), int(row["end_time"])))

    strategy = Months()
    topic = "candles-1M-BTC/USDT-bybit"
    backtest(strategy, candle_topics=[topic], start_time=dt.datetime(2024, 1, 1, tzinfo=UTC),
             end_time=dt.datetime(2024, 6, 1, tzinfo=UTC))
    day = 86_400_000
    closes = [dt.datetime(2024, month, 1, tzinfo=UTC) for month in range(1, 7)]
    assert [(t, (end - start) // day) for t, start, end in strategy.rows] == [
        (topic, days) for days in (31, 31, 29, 31, 30, 31)]
    assert [end for _, _, end in strategy.rows] == [int(close.timestamp() * 1000) for close in closes]


class CallsOnceCancelled(Quiet):
    """In `hook`, first called, waits until its run has been cancelled, then asks for the position."""

    def __init__(self, hook):
        self.entered, self.cancelled, self.refused = asyncio.Event(), asyncio.Event(), []

        async def waits_then_asks(trader, *rest):
            if self.entered.is_set():
                return
            self.entered.set()
            await self.cancelled.wait()
            try:
                await trader.position(BYBIT, BTC)
            except Exception as refused:
                self.refused.append(str(refused))
                raise
        setattr(self, hook, waits_then_asks)


@pytest.mark.parametrize("hook", ["on_candle_closed", "on_backtest_complete"])
def test_a_hook_refused_a_call_as_its_backtest_was_cancelled_logs_no_error(records, hook):
    strategy = CallsOnceCancelled(hook)

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.entered.wait(), 30)
        run.cancel()
        await asyncio.sleep(0)
        strategy.cancelled.set()
        await asyncio.gather(run, return_exceptions=True)
        for _ in range(500):  # the hook's end, past its run's
            if strategy.refused:
                break
            await asyncio.sleep(0.01)
        await asyncio.sleep(0.2)  # what the hook's failure logs has arrived

    asyncio.run(main())
    assert strategy.refused == ["Failed getting position: the run has ended"]
    assert [r for r in records if r[1] in ("ERROR", "WARNING")] == []


# What a backtest stopped by an interrupt logs, once; a cancelled one logs nothing of it.
SHUTDOWN = ("korvane.runtime", "WARNING", "Shutting down runtime...")
RECEIVED_SIGINT = ("korvane.runtime", "INFO", "Received SIGINT, shutting down...")


class TradesEveryCandle(Quiet):
    """Opens on one candle and closes on the next, asking its position on each, and asks the
    trader again at every update and trade; at the `cancel_at`-th of its trader calls, sets
    `reached` and makes the call only once `cancelled` is set."""

    def __init__(self, cancel_at):
        self.cancel_at, self.calls, self.reached, self.cancelled = cancel_at, 0, asyncio.Event(), asyncio.Event()

    async def call(self, asked):
        self.calls += 1
        if self.calls == self.cancel_at:
            self.reached.set()
            await self.cancelled.wait()
        return await asked()

    async def on_candle_closed(self, trader, topic, symbol):
        position = await self.call(lambda: trader.position(BYBIT, BTC))
        if position.long.quantity == 0:
            await self.call(lambda: trader.open(BYBIT, BTC, OrderSide.Buy, 1, False))
        else:
            await self.call(lambda: trader.close(BYBIT, BTC, OrderSide.Buy, position.long.quantity, False))

    async def on_order_update(self, trader, update):
        await self.call(lambda: trader.get_current_price(BYBIT, BTC))

    async def on_trade(self, trader, trade):
        await self.call(lambda: trader.get_current_available_balance(BYBIT, BTC))

    async def on_backtest_complete(self, trader):
        await self.call(lambda: trader.position(BYBIT, BTC))


def test_a_backtest_cancelled_at_any_of_its_hooks_calls_logs_no_error(records):
    # Every call of every hook in turn, made as the cancel comes, or a turn or a few of the loop
    # after it: the trader's events and the replay end with the run, none of it a failure.
    async def main(cancel_at, turns):
        strategy = TradesEveryCandle(cancel_at)
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        reached = asyncio.ensure_future(strategy.reached.wait())
        await asyncio.wait([run, reached], return_when=asyncio.FIRST_COMPLETED)
        reached.cancel()
        if run.done():
            return strategy.calls, run.result() is not None
        run.cancel()
        for _ in range(turns):
            await asyncio.sleep(0)
        strategy.cancelled.set()
        await asyncio.gather(run, return_exceptions=True)
        await asyncio.sleep(0.05)  # what the hooks still running log has arrived
        return strategy.calls, None

    calls, completed = asyncio.run(main(0, 0))
    assert completed and calls > 2 * REPLAYED
    for cancel_at in range(1, calls + 1):
        for turns in (0, 1, 3):
            records.clear()
            assert asyncio.run(main(cancel_at, turns))[1] is None, (cancel_at, turns)
            noted = [r for r in records if r[1] in ("ERROR", "WARNING")]
            assert noted == [], (cancel_at, turns, noted)


def test_a_backtest_cancelled_at_any_moment_of_its_run_logs_no_warning(records, native):
    # The cancel swept over the whole run as its caller sees it: at each of its first loop turns,
    # then at moments spread from the call of start() to past the run's end, a run that trades at
    # every hook and reads a data topic. A cancelled run says nothing above INFO, whatever the
    # cancel met on its way (the replay's wait for its stop among them).
    async def main(turns, delay):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), TradesEveryCandle(0))
        began = time.monotonic()
        run = asyncio.ensure_future(runtime.start())
        for _ in range(turns):
            await asyncio.sleep(0)
        if delay is not None:
            await asyncio.wait([run], timeout=delay)
        run.cancel()
        ended = (await asyncio.gather(run, return_exceptions=True))[0]
        took = time.monotonic() - began
        # The native run lets go of its Runtime once it has wound down: a start() then is refused.
        with pytest.raises(RuntimeError, match="already run"):
            await runtime.start()
        return ended, took

    def after_its_records(outcome):
        # Records keep their order: once this one is in, all that the run wrote are.
        native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
        assert ("korvane.testing", "INFO", "the run's records are in") in records
        return outcome

    data_service("reset", {})
    whole, length = after_its_records(asyncio.run(main(0, 60)))
    assert not isinstance(whole, BaseException) and whole.trades, repr(whole)
    step = length * 1.25 / 30
    # Up to a quarter past the length measured, and on until a run has ended before its cancel (one
    # on a loaded machine takes longer).
    moments = [(turns, None) for turns in range(6)] + [(0, step * i) for i in range(300)]
    outcomes = []
    for turns, delay in moments:
        records.clear()
        ended, _ = after_its_records(asyncio.run(main(turns, delay)))
        noted = [r for r in records if r[1] in ("ERROR", "WARNING", "CRITICAL")]
        assert noted == [], (turns, delay, noted)
        assert isinstance(ended, asyncio.CancelledError) or ended.trades, (turns, delay, repr(ended))
        outcomes.append(isinstance(ended, asyncio.CancelledError))
        if delay is not None and delay >= length * 1.25 and not outcomes[-1]:
            break
    assert outcomes[0] and not outcomes[-1], outcomes  # from its first step to past its end


def data_service(what, body=None):
    """A control of the data-service stand-in: GET without a body, else POST."""
    request = urllib.request.Request(os.environ["DATASOURCE_RESTFUL_HOST"] + "/_mock/" + what,
                                     method="GET" if body is None else "POST",
                                     data=None if body is None else json.dumps(body).encode())
    with urllib.request.urlopen(request) as answer:
        return json.load(answer)


class StartsSlowly(Quiet):
    """Its `hook` (`on_init` or `initialize_ringbuffer`) waits until `released` is set."""

    def __init__(self, hook):
        self.entered, self.released = asyncio.Event(), asyncio.Event()

        async def waits(*args):
            self.entered.set()
            await self.released.wait()
        if hook:
            setattr(self, hook, waits)


@pytest.mark.parametrize("end", ["cancel", "interrupt"])
def test_a_backtest_ended_while_it_starts_ends_then_and_logs_no_error(records, end):
    # The run ended while a hook of its start is pending, or while each request of the run (the
    # warm-up's and the replay's, of candles and of data) is held unanswered in turn: it ends
    # at once, its interrupt said once, its cancel no failure.
    async def main(held):
        strategy = StartsSlowly(held if isinstance(held, str) else None)
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), strategy)
        run = asyncio.ensure_future(runtime.start())
        if isinstance(held, str):
            await asyncio.wait([run, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                               return_when=asyncio.FIRST_COMPLETED)
        while isinstance(held, int) and len(data_service("requests")) < held and not run.done():
            await asyncio.sleep(0.01)
        assert not run.done(), held
        if end == "cancel":
            run.cancel()
        else:
            os.kill(os.getpid(), signal.SIGINT)
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        strategy.released.set()
        return ended

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("not the run's"))
    try:
        data_service("reset", {})
        assert backtest(Quiet(), datasource_topics=[DATA_TOPIC]) is not None
        asked = len(data_service("requests"))
        assert asked == 4
        for held in ["on_init", "initialize_ringbuffer", *range(1, asked + 1)]:
            data_service("reset", {})
            if isinstance(held, int):
                data_service("script", {"rules": [{"times": held - 1}] * (held > 1) + [{"delay": 60}]})
            records.clear()
            ended = asyncio.run(main(held))
            if end == "cancel":
                assert isinstance(ended, asyncio.CancelledError), (held, ended)
            else:
                assert not isinstance(ended, BaseException) and ended.trades == {}, (held, repr(ended))
            noted = [r for r in records if r[1] in ("ERROR", "WARNING")]
            assert noted == [SHUTDOWN] * (end == "interrupt"), (held, noted)
        assert interrupts == []
    finally:
        signal.signal(signal.SIGINT, previous)
        data_service("reset", {})


class NeverStarts(Quiet):
    """Its `hook` waits for ever; `left` is set once it has been cancelled."""

    def __init__(self, hook):
        self.entered, self.left = asyncio.Event(), threading.Event()

        async def waits(*args):
            self.entered.set()
            try:
                await asyncio.Event().wait()
            finally:
                self.left.set()
        setattr(self, hook, waits)


@pytest.mark.parametrize("end", ["cancel", "interrupt", "interrupt, then cancel"])
@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer", "update_ringbuffer", "on_candle_closed",
                                  "on_backtest_complete"])
def test_a_hook_left_pending_as_its_run_ends_is_no_failure(records, native, hook, end):
    # The run ends while a hook of its start, its replay or its end waits, and the hook is
    # cancelled later, by the end of its event loop: that is the run's end reaching it, whether
    # the hook takes a trader or not. Nothing above INFO but an interrupt's shutdown, once, also
    # where the caller cancels the run once it has seen the interrupt.
    async def main(strategy):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait([run, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                           return_when=asyncio.FIRST_COMPLETED)
        assert not run.done()
        if end == "cancel":
            run.cancel()
        else:
            os.kill(os.getpid(), signal.SIGINT)
        if end == "interrupt, then cancel":
            for _ in range(4000):
                if RECEIVED_SIGINT in records or interrupts or run.done():
                    break
                await asyncio.sleep(0.002)
            run.cancel()
        return (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("not the run's"))
    try:
        data_service("reset", {})
        for _ in range(3):
            strategy = NeverStarts(hook)
            records.clear()
            ended = asyncio.run(main(strategy))
            assert strategy.left.wait(20)
            if end == "cancel":
                assert isinstance(ended, asyncio.CancelledError), repr(ended)
            elif end == "interrupt":
                assert not isinstance(ended, BaseException) and ended.trades == {}, repr(ended)
            else:  # the run's task may have ended with the interrupt before its cancel
                assert isinstance(ended, asyncio.CancelledError) or ended.trades == {}, repr(ended)
            # Records keep their order: once this one is in, all that the hook's end wrote are.
            gc.collect()
            native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
            assert ("korvane.testing", "INFO", "the run's records are in") in records
            noted = [r for r in records if r[1] in ("ERROR", "WARNING")]
            assert noted == [SHUTDOWN] * (end != "cancel"), noted
            assert records.count(RECEIVED_SIGINT) == (end != "cancel")
        assert interrupts == []
    finally:
        signal.signal(signal.SIGINT, previous)
        data_service("reset", {})


@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer", "update_ringbuffer", "on_candle_closed",
                                  "on_backtest_complete", "set_param"])
def test_a_hook_waiting_on_what_only_it_holds_outlives_a_garbage_collection(records, hook):
    # The hook awaits an event that only its own frame refers to: its task is korvane's, and is
    # kept while korvane waits for it. A collection meanwhile (the interpreter makes them of
    # itself) ends neither the hook nor its run or call; only the caller's cancel does.
    class Waits(Quiet):
        pass

    async def waits(self, *args):
        self.entered.set()
        await asyncio.Event().wait()
    setattr(Waits, hook, waits)

    async def main():
        strategy = Waits()
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        call = asyncio.ensure_future(runtime.set_param("a", "b") if hook == "set_param" else runtime.start())
        await asyncio.wait([call, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                           return_when=asyncio.FIRST_COMPLETED)
        assert strategy.entered.is_set(), repr(call)
        for _ in range(3):
            gc.collect()
            await asyncio.sleep(0.01)  # whatever the collection brought about has come by now
        still_waiting = not call.done()
        call.cancel()
        return still_waiting, (await asyncio.gather(call, return_exceptions=True))[0]

    still_waiting, ended = asyncio.run(main())
    assert still_waiting, repr(ended)
    assert [r for r in records if r[0] == "asyncio"] == []


@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer", "update_ringbuffer", "on_candle_closed",
                                  "on_backtest_complete", "set_param"])
def test_a_hook_left_waiting_by_a_cancelled_call_keeps_nothing_once_its_loop_is_closed(records, hook):
    # The caller cancels the run (or set_param) while its hook waits on what only it holds, then
    # closes the loop with the hook's task still pending, as a loop run by run_until_complete is
    # closed. That task will never run again: once the loop is dropped, nothing of the call is
    # kept, however many such calls were made.
    class Waits(Quiet):
        pass

    async def waits(self, *args):
        self.entered.set()
        await asyncio.Event().wait()
    setattr(Waits, hook, waits)

    async def main(strategy):
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        call = asyncio.ensure_future(runtime.set_param("a", "b") if hook == "set_param" else runtime.start())
        await asyncio.wait([call, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                           return_when=asyncio.FIRST_COMPLETED)
        assert strategy.entered.is_set(), repr(call)
        call.cancel()
        return (await asyncio.gather(call, return_exceptions=True))[0]

    kept = []
    for _ in range(3):
        loop = asyncio.new_event_loop()
        strategy = Waits()
        ended = loop.run_until_complete(main(strategy))
        assert isinstance(ended, asyncio.CancelledError), repr(ended)
        loop.close()
        kept.append(weakref.ref(strategy))
        del strategy, loop
    # The run's worker lets go of what it held once its own end has run, which may be just after
    # the loop's: wait for that (bounded), as a leak never comes.
    deadline = time.monotonic() + 10
    while True:
        gc.collect()
        if all(ref() is None for ref in kept) or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert [ref() is None for ref in kept] == [True] * 3


@pytest.mark.parametrize("hook", ["initialize_ringbuffer", "update_ringbuffer"])
def test_a_ringbuffer_hook_refused_by_a_kept_trader_once_its_run_was_cancelled_logs_no_error(records, native, hook):
    # The ring-buffer hooks take no trader, but may use the one on_init was given: once the run
    # has been cancelled, the trader refuses, and the refusal that ends the hook is the run's end.
    class Kept(Quiet):
        def __init__(self):
            self.entered, self.cancelled, self.refused, self.task = asyncio.Event(), asyncio.Event(), [], None

        async def on_init(self, trader):
            self.trader = trader

    async def asks_once_cancelled(self, *args):
        if self.task is not None:
            return
        self.task = asyncio.current_task()
        self.entered.set()
        await self.cancelled.wait()
        try:
            await self.trader.position(BYBIT, BTC)
        except Exception as refused:
            self.refused.append(str(refused))
            raise
    setattr(Kept, hook, asks_once_cancelled)

    async def main():
        strategy = Kept()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait([run, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                           return_when=asyncio.FIRST_COMPLETED)
        assert not run.done()
        run.cancel()
        ended = (await asyncio.gather(run, return_exceptions=True))[0]
        strategy.cancelled.set()
        await asyncio.wait([strategy.task], timeout=20)
        return strategy, ended

    strategy, ended = asyncio.run(main())
    assert isinstance(ended, asyncio.CancelledError), repr(ended)
    assert strategy.refused == ["Failed getting position: the run has ended"]
    native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
    for _ in range(2000):
        if ("korvane.testing", "INFO", "the run's records are in") in records:
            break
        time.sleep(0.005)
    assert [r for r in records if r[1] in ("ERROR", "WARNING")] == []


@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer", "update_ringbuffer"])
def test_a_hook_the_strategy_cancels_itself_while_its_run_goes_on_fails_the_run(records, native, hook):
    # Cancelled for a reason of the strategy's own, the run still waiting for it: no end of the
    # run's, whether the hook takes a trader or not. One ERROR naming it, and the run fails so.
    class CancelsItself(Quiet):
        pass

    async def cancels(self, *args):
        asyncio.current_task().cancel()
        await asyncio.sleep(0)
    setattr(CancelsItself, hook, cancels)

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), CancelsItself())
        return (await asyncio.gather(asyncio.wait_for(runtime.start(), 20), return_exceptions=True))[0]

    ended = asyncio.run(main())
    told = prefix(hook) + "CancelledError: "
    assert isinstance(ended, Exception) and str(ended) == "An error occurred while executing the runtime: " + told, \
        repr(ended)
    native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
    for _ in range(2000):
        if ("korvane.testing", "INFO", "the run's records are in") in records:
            break
        time.sleep(0.005)
    assert [r for r in records if r[1] in ("ERROR", "WARNING")] == [("korvane.utils", "ERROR", told)]


class CancelsAsAHookComes:
    """While it is entered, the run's task (`run`, set in the step that calls start()) is cancelled
    just as the call of `hook` is handed to the loop: the cancel comes first, so that the call
    comes to a run that has ended. `came` says whether the call came."""

    hook, run, came = None, None, False

    def __enter__(self):
        make = ctypes.PyDLL(korvane.__file__).korvane_testing_bridge_helpers
        make.restype = ctypes.py_object
        self.helpers = make()
        self.spawn = spawn = self.helpers.spawn_reporting

        def spawn_reporting(handover, *args):
            made = getattr(handover, "awaitable", None)
            if not type(self).came and getattr(made, "__qualname__", "").endswith("." + self.hook):
                type(self).came = True
                type(self).run.cancel()
            return spawn(handover, *args)
        self.helpers.spawn_reporting = spawn_reporting
        return self

    def __exit__(self, *exception):
        self.helpers.spawn_reporting = self.spawn


TASK_FACTORIES = [None] + ([asyncio.eager_task_factory] if hasattr(asyncio, "eager_task_factory") else [])


@pytest.mark.parametrize("factory", TASK_FACTORIES, ids=["plain", "eager"][:len(TASK_FACTORIES)])
@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer"])
def test_a_hook_whose_call_comes_after_its_run_was_cancelled_is_never_entered(records, native, hook, factory):
    # The caller cancels the run as the hook's call is on its way to the loop, whatever makes
    # the loop's tasks: the hook's body never runs, and the cancel says nothing above INFO.
    entered = []

    class Notes(Quiet):
        pass

    async def noted(self, *args):
        entered.append(hook)
    noted.__name__, noted.__qualname__ = hook, f"Notes.{hook}"
    setattr(Notes, hook, noted)

    async def main():
        if factory is not None:
            asyncio.get_running_loop().set_task_factory(factory)
        runtime = Runtime()
        await runtime.connect(config(), Notes())
        run = runtime.start()
        CancelsAsAHookComes.run = run
        return (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]

    CancelsAsAHookComes.hook, CancelsAsAHookComes.came = hook, False
    with CancelsAsAHookComes():
        ended = asyncio.run(main())
    CancelsAsAHookComes.run = None
    assert CancelsAsAHookComes.came
    assert isinstance(ended, asyncio.CancelledError), repr(ended)
    assert entered == []
    native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
    for _ in range(2000):
        if ("korvane.testing", "INFO", "the run's records are in") in records:
            break
        time.sleep(0.005)
    assert [r for r in records if r[1] in ("ERROR", "WARNING")] == []


def test_a_backtest_whose_data_service_refuses_a_request_fails_with_that_refusal(records):
    # Each request of the run refused in turn, a few times over (the run's end races the
    # strategy's): the run fails with the refusal, logged once, whatever else ends with it.
    data_service("reset", {})
    backtest(Quiet(), datasource_topics=[DATA_TOPIC])
    asked = len(data_service("requests"))
    try:
        for refused in [*range(1, asked + 1)] * 5:
            data_service("reset", {})
            data_service("script", {"rules": [{"times": refused - 1}] * (refused > 1) +
                                    [{"status": 500, "body": {"_error": "down"}}]})
            records.clear()
            with pytest.raises(Exception) as raised:
                backtest(Quiet(), datasource_topics=[DATA_TOPIC])
            assert 'DatasourceError { _error: "down"' in str(raised.value), (refused, str(raised.value))
            noted = [r for r in records if r[1] in ("ERROR", "WARNING")]
            assert len(noted) == 1 and noted[0][1] == "ERROR" and '"down"' in noted[0][2], (refused, noted)
    finally:
        data_service("reset", {})


class CallsCounted(Quiet):
    """Counts the calls of on_init: a start() refused calls nothing."""

    def __init__(self):
        self.inits = 0

    async def on_init(self, trader):
        self.inits += 1


def test_a_start_after_any_end_of_a_run_is_refused_and_runs_nothing(records):
    # However the first start() ended (its run done, failed, its hooks refused, its task
    # cancelled before its first step, in its start or in its replay, by a time-out), a second one
    # is refused as after any run and calls no hook; a connect() again changes none of it.
    async def first_ends(runtime, strategy, how):
        if how == "done":
            assert (await runtime.start()).trades is not None
        elif how == "failed":
            with pytest.raises(Exception, match="ValueError: x"):
                await runtime.start()
        elif how == "hooks refused":
            with pytest.raises(Exception, match="cannot be called|no attribute"):
                await runtime.start()
        elif how == "cancelled unstepped":
            run = runtime.start()
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)
        elif how == "wait_for 0":
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(runtime.start(), 0)
        elif how == "cancelled in on_init":
            run = asyncio.ensure_future(runtime.start())
            await asyncio.wait_for(strategy.entered.wait(), 20)
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)
        elif how == "cancelled in its replay":
            run = asyncio.ensure_future(runtime.start())
            await asyncio.wait_for(strategy.reached.wait(), 20)
            run.cancel()
            await asyncio.gather(run, return_exceptions=True)

    async def main(how, again):
        strategy = {"failed": raising("on_init"), "hooks refused": missing("on_init"),
                    "cancelled in on_init": StartsSlowly("on_init"),
                    "cancelled in its replay": TradesEveryCandle(3)}.get(how) or CallsCounted()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        await first_ends(runtime, strategy, how)
        if hasattr(strategy, "released"):
            strategy.released.set()
        second = CallsCounted()
        if again:
            await runtime.connect(config(), second)
        with pytest.raises(RuntimeError, match="This Runtime has already run"):
            await runtime.start()
        with pytest.raises(RuntimeError, match="This Runtime has already run"):
            await runtime.start()
        assert second.inits == 0, how
        # The first run's own hooks: only the one that ran called on_init (those cancelled
        # unstepped are left out here: test_a_start_cancelled_before_its_first_step_calls_no_hook).
        if how not in ("cancelled unstepped", "wait_for 0"):
            assert getattr(strategy, "inits", 0) == (how == "done"), how

    for how in ["done", "failed", "hooks refused", "cancelled unstepped", "wait_for 0", "cancelled in on_init",
                "cancelled in its replay"]:
        for again in (False, True):
            records.clear()
            asyncio.run(main(how, again))
            assert [r for r in records if r[1] == "WARNING"] == [], (how, again, records)


class SlowHandler(logging.Handler):
    """Takes `seconds` over each record of korvane's, as a handler writing to a slow disk does."""

    def __init__(self, seconds):
        super().__init__(level=0)
        self.seconds = seconds

    def emit(self, record):
        if record.name.startswith("korvane"):
            time.sleep(self.seconds)


@pytest.mark.parametrize("hook", ["on_init", "initialize_ringbuffer", "update_ringbuffer", "on_candle_closed",
                                  "on_backtest_complete"])
def test_a_failed_backtests_error_is_in_before_start_raises_beside_a_slow_handler(records, hook):
    # A handler that takes up to half the patience the outcome has for it: the failure's ERROR
    # (and every record before it) is in Python's logging when start() raises.
    strategy = raising_in(Quiet, hook, after_await=True)
    for seconds in (0, 0.002, 0.01):
        slow = SlowHandler(seconds)
        logging.getLogger("korvane").addHandler(slow)
        try:
            for _ in range(3):
                records.clear()
                if hook == "on_candle_closed":
                    backtest(strategy)
                else:
                    with pytest.raises(Exception, match="ValueError: x"):
                        backtest(strategy)
                errors = [r for r in records if r[1] == "ERROR" and r[2].startswith(prefix(hook))]
                assert len(errors) == (REPLAYED if hook == "on_candle_closed" else 1), (hook, seconds, records)
        finally:
            logging.getLogger("korvane").removeHandler(slow)


class InitsNoted(Quiet):
    """Notes when its on_init is called."""

    def __init__(self):
        self.inits = []

    async def on_init(self, trader):
        self.inits.append(time.monotonic())


@pytest.mark.parametrize("how", ["cancel", "wait_for 0"])
def test_a_start_cancelled_before_its_first_step_calls_no_hook(records, how):
    # The task of start() ended before its first step, Python busy for a moment (swept) between
    # the call and the cancel: the run ends with the task, and no hook of it is called then or
    # later, however far the native side had gone.
    async def main(busy):
        strategy = InitsNoted()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = runtime.start()
        time.sleep(busy)
        if how == "cancel":
            run.cancel()
        else:
            run = asyncio.wait_for(run, 0)
        ended = (await asyncio.gather(run, return_exceptions=True))[0]
        cancelled_at = time.monotonic()
        await asyncio.sleep(0.05)  # any call still on its way
        return ended, [at - cancelled_at for at in strategy.inits]

    called = []
    for busy in [0.0002 * i for i in range(25)]:
        ended, inits = asyncio.run(main(busy))
        assert isinstance(ended, (asyncio.CancelledError, asyncio.TimeoutError)), (busy, repr(ended))
        if inits:
            called.append((busy, inits))
    assert called == [], f"on_init called in {len(called)} of 25 runs cancelled unstepped: {called[:3]}"


# ---- loops ended by hand, loops without readers, handlers that block --------------------------

def run_by_hand(loop, main):
    """Runs `main` on `loop` and ends the loop as asyncio.run does, by hand: cancels the tasks
    left, waits for them, closes it."""
    try:
        loop.run_until_complete(main)
        left = asyncio.all_tasks(loop)
        for task in left:
            task.cancel()
        loop.run_until_complete(asyncio.gather(*left, return_exceptions=True))
    finally:
        loop.close()


def dropped(ref):
    """Whether what `ref` refers to is collected, once what other threads let go of has reached Python."""
    for _ in range(1000):
        gc.collect()
        if ref() is None:
            return True
        time.sleep(0.01)
    return False


def settled(records, native):
    """The records written so far, once a mark written last is in: what any thread wrote before."""
    native.korvane_testing_log(3, b"korvane::testing", b"settled")
    for _ in range(4000):
        if ("korvane.testing", "INFO", "settled") in records:
            break
        time.sleep(0.005)
    assert ("korvane.testing", "INFO", "settled") in records, "a record written last never came in"
    return [r for r in records if r[2] != "settled"]


def test_a_set_param_cancelled_by_a_hand_written_loop_teardown_is_no_failure(records, native):
    # A program that runs its loop by hand ends it as asyncio.run does: it cancels the tasks left,
    # waits for them, and closes the loop. The strategy's set_param, left waiting, is cancelled by
    # that end as it would be by asyncio.run's, and says nothing above INFO.
    class Waits(Quiet):
        async def set_param(self, identifier, value):
            self.entered.set()
            await asyncio.Event().wait()

    async def main(strategy):
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        asyncio.ensure_future(runtime.set_param("speed", "3"))
        await asyncio.wait_for(strategy.entered.wait(), 20)

    strategy = Waits()
    run_by_hand(asyncio.new_event_loop(), main(strategy))
    assert strategy.entered.is_set()
    kept = weakref.ref(strategy)
    del strategy
    assert dropped(kept)  # its call has been told by then
    assert [r for r in settled(records, native) if r[1] in ("ERROR", "WARNING")] == []


class _NoReaders(asyncio.SelectorEventLoop):
    def add_reader(self, fd, callback, *args):
        raise NotImplementedError


class _NoReadersNorAttributes(_NoReaders):
    def __setattr__(self, name, value):
        if name.startswith("_korvane"):
            raise AttributeError(name)
        super().__setattr__(name, value)


@pytest.mark.parametrize("loop_class", [_NoReaders, _NoReadersNorAttributes])
def test_a_hook_on_a_loop_without_readers_outlives_a_collection_and_goes_with_the_loop(records, native, loop_class):
    # A loop that takes no readers (nor attributes of korvane's): the hook's task, waiting on what
    # only it holds, survives a garbage collection while its loop runs, and once the loop is closed
    # nothing of the run is kept.
    class Waits(Quiet):
        async def on_backtest_complete(self, trader):
            done = asyncio.get_running_loop().create_future()
            self.waiting = weakref.ref(done)
            self.entered.set()
            await done

    async def main(strategy):
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.entered.wait(), 20)
        for _ in range(3):
            gc.collect()
            await asyncio.sleep(0)
        waiting = strategy.waiting()
        assert waiting is not None, "the hook's task was collected while it waited"
        waiting.set_result(None)
        del waiting
        return await asyncio.wait_for(run, 20)

    loop = loop_class()
    strategy = Waits()
    try:
        ended = loop.run_until_complete(main(strategy))
    finally:
        loop.close()
    assert isinstance(ended, Performance), repr(ended)
    kept = weakref.ref(strategy)
    del strategy, loop
    assert dropped(kept)
    assert [r for r in settled(records, native) if r[1] in ("ERROR", "WARNING") or r[0] == "asyncio"] == []


@pytest.mark.parametrize("loop_class", [_NoReaders, _NoReadersNorAttributes])
def test_a_hook_left_pending_on_a_loop_without_readers_keeps_nothing_once_the_loop_is_closed(records, loop_class):
    class Waits(Quiet):
        async def on_backtest_complete(self, trader):
            self.entered.set()
            await asyncio.Event().wait()

    async def main(strategy):
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.entered.wait(), 20)
        run.cancel()
        return (await asyncio.gather(run, return_exceptions=True))[0]

    kept = []
    for _ in range(2):
        loop = loop_class()
        strategy = Waits()
        ended = loop.run_until_complete(main(strategy))
        assert isinstance(ended, asyncio.CancelledError), repr(ended)
        loop.close()
        kept.append(weakref.ref(strategy))
        del strategy, loop
    gc.collect()
    assert [ref() is None for ref in kept] == [True, True]


def test_a_runs_end_does_not_wait_for_a_log_handler_that_blocks_until_the_run_has_ended(records, native):
    # The handler of a record a worker wrote before the run's end blocks until the caller has the
    # run's result: the run's end may not wait for it (the handler gives up after 30 s).
    released = threading.Event()
    entered = threading.Event()
    blocked = []

    class Blocks(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("burst 0 "):
                entered.set()
                blocked.append(released.wait(30))

    class Logs(Quiet):
        async def on_backtest_complete(self, trader):
            native.korvane_testing_log_burst(1)
            while not entered.is_set():
                await asyncio.sleep(0.001)

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), Logs())
        ended = await runtime.start()
        released.set()
        return ended

    handler = Blocks()
    logging.getLogger("korvane.testing").addHandler(handler)
    try:
        ended = asyncio.run(main())
    finally:
        released.set()
        logging.getLogger("korvane.testing").removeHandler(handler)
    assert isinstance(ended, Performance), repr(ended)
    for _ in range(2000):
        if blocked:
            break
        time.sleep(0.005)
    assert blocked == [True], "the run's end waited for the blocked handler"


def test_runs_on_two_loops_in_two_threads_each_end_with_their_own_records(records, native):
    # Two threads each run a run on a loop of their own at once, each hook logging its own marks:
    # each run ends with a result, and every mark is in, once and in order.
    class Marks(Quiet):
        def __init__(self, name):
            self.name = name
            self.count = 0

        async def on_candle_closed(self, trader, topic, symbol):
            self.count += 1
            native.korvane_testing_log(3, b"korvane::testing", f"{self.name} {self.count}".encode())
            await asyncio.sleep(0)

    results = {}

    def run(name):
        async def main():
            runtime = Runtime()
            strategy = Marks(name)
            await runtime.connect(config(), strategy)
            ended = await runtime.start()
            return ended, strategy.count, [r[2] for r in records if r[2].startswith(name + " ")]
        try:
            results[name] = asyncio.run(main())
        except BaseException as error:  # noqa: BLE001 - told by the assertion below
            results[name] = error

    threads = [threading.Thread(target=run, args=(name,)) for name in ("left", "right")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    for name in ("left", "right"):
        ended, count, marks = results[name]
        assert isinstance(ended, Performance), repr(results[name])
        assert count == REPLAYED
        assert marks == [f"{name} {i}" for i in range(1, count + 1)], name
    assert [r for r in settled(records, native) if r[1] in ("ERROR", "WARNING")] == []


@pytest.mark.parametrize("loop_kind", ["asyncio.run", "selector by hand", "without readers by hand"])
@pytest.mark.parametrize("left", ["set_param", "on_backtest_complete"])
def test_a_hook_left_waiting_as_asyncio_run_ends_keeps_nothing_once_it_returns(records, native, loop_kind, left):
    # The caller leaves a call whose hook waits for ever (a set_param never awaited, a run given
    # up): asyncio.run's end cancels the hook, and once it has returned nothing of the strategy is
    # kept, whichever way the loop holds its tasks.
    class Waits(Quiet):
        pass

    async def waits(self, *args):
        self.entered.set()
        await asyncio.Event().wait()
    setattr(Waits, left, waits)

    async def main(strategy):
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        if left == "set_param":
            asyncio.ensure_future(runtime.set_param("speed", "3"))
        else:
            asyncio.ensure_future(runtime.start())
        await asyncio.wait_for(strategy.entered.wait(), 20)

    strategy = Waits()
    if loop_kind == "asyncio.run":
        asyncio.run(main(strategy))
    else:
        run_by_hand(_NoReaders() if loop_kind == "without readers by hand" else asyncio.SelectorEventLoop(),
                    main(strategy))
    assert strategy.entered.is_set()
    kept = weakref.ref(strategy)
    del strategy
    assert dropped(kept)


@pytest.mark.skipif(not hasattr(asyncio, "Runner"), reason="asyncio.Runner is newer than this Python")
def test_a_runner_reused_for_two_runs_ends_each_with_its_records(records, native):
    # One asyncio.Runner runs a run, then a second one and leaves a set_param waiting: both end
    # with their results and the marks of each hook in order, and the Runner's end cancels the
    # set_param with nothing above INFO.
    class Marks(Quiet):
        def __init__(self):
            self.count = 0
            self.entered = None

        async def on_candle_closed(self, trader, topic, symbol):
            self.count += 1
            native.korvane_testing_log(3, b"korvane::testing", f"mark {self.count}".encode())

        async def set_param(self, identifier, value):
            self.entered.set()
            await asyncio.Event().wait()

    strategy = Marks()

    async def first():
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        return await runtime.start(), [r[2] for r in records if r[2].startswith("mark ")]

    async def second():
        strategy.entered = asyncio.Event()
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        ended = await runtime.start()
        asyncio.ensure_future(runtime.set_param("speed", "3"))
        await asyncio.wait_for(strategy.entered.wait(), 20)
        return ended, [r[2] for r in records if r[2].startswith("mark ")]

    with asyncio.Runner() as runner:
        one, marks_one = runner.run(first())
        two, marks_two = runner.run(second())
    assert isinstance(one, Performance) and isinstance(two, Performance), (one, two)
    assert marks_one == [f"mark {i}" for i in range(1, REPLAYED + 1)]
    assert marks_two == [f"mark {i}" for i in range(1, 2 * REPLAYED + 1)]
    assert [r for r in settled(records, native) if r[1] in ("ERROR", "WARNING")] == []


@pytest.mark.parametrize("stopped", ["mid-run", "as its records are awaited"])
def test_a_run_left_by_a_loop_stopped_and_closed_goes_with_it_quietly(records, native, stopped):
    # The caller stops its loop while a run is under way (or as the run's task waits for the
    # records of its end, one of them held by a handler) and closes it. Once the loop is dropped
    # nothing of the strategy is kept, and nothing of korvane's is raised into the void as its
    # unfinished task goes (asyncio's own word on a pending task aside).
    released = threading.Event()
    entered = threading.Event()

    class Blocks(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("burst 0 "):
                entered.set()
                released.wait(30)

    class Logs(Quiet):
        async def on_candle_closed(self, trader, topic, symbol):
            if stopped == "mid-run":
                asyncio.get_running_loop().stop()
                await asyncio.Event().wait()

        async def on_backtest_complete(self, trader):
            native.korvane_testing_log_burst(1)
            while not entered.is_set():
                await asyncio.sleep(0.001)

    async def main(strategy):
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.sleep(0)
        first = run.get_coro().cr_await
        while not run.done() and run.get_coro().cr_await is first:
            await asyncio.sleep(0)
        asyncio.get_running_loop().stop()
        await run

    unraisable = []
    hook = sys.unraisablehook
    sys.unraisablehook = lambda told: unraisable.append(f"{told.exc_type.__name__}: {told.exc_value} in {told.object!r}")
    handler = Blocks()
    logging.getLogger("korvane.testing").addHandler(handler)
    strategy = Logs()
    loop = asyncio.new_event_loop()
    try:
        try:
            loop.run_until_complete(main(strategy))
        except RuntimeError:
            pass  # stopped before the run's task was done
        loop.close()
        released.set()
        kept = weakref.ref(strategy)
        del strategy, loop
        gone = dropped(kept)
    finally:
        released.set()
        sys.unraisablehook = hook
        logging.getLogger("korvane.testing").removeHandler(handler)
    assert gone
    assert unraisable == []


@pytest.mark.parametrize("handler_does", ["logs again", "raises"])
def test_a_runs_end_behind_a_handler_that_logs_again_or_raises_keeps_every_record_once(records, native, handler_does):
    # A handler of the run's records logs through korvane again on each, or raises on each: the
    # run ends, and (where the handler lets logging go on) each of the burst written as it ended
    # is in once, in order, and so is what the handler wrote.
    burst = 30
    first_in = threading.Event()

    class Odd(logging.Handler):
        def emit(self, record):
            if not record.getMessage().startswith("burst "):
                return
            first_in.set()
            if handler_does == "raises":
                raise ValueError("a handler's own fault")  # past logging: later handlers see nothing
            native.korvane_testing_log(3, b"korvane::testing", b"again " + record.getMessage().split(" at ")[0].encode())

        def handleError(self, record):
            pass  # the fault is the handler's: nothing said

    class Bursts(Quiet):
        async def on_backtest_complete(self, trader):
            native.korvane_testing_log_burst(burst)
            while not first_in.is_set():
                await asyncio.sleep(0.001)

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), Bursts())
        ended = await runtime.start()
        return ended, [r[2].split(" at ")[0] for r in records if r[2].startswith("burst ")]

    handler = Odd()
    logging.getLogger("korvane.testing").addHandler(handler)
    try:
        ended, bursts = asyncio.run(main())
        after = settled(records, native)
    finally:
        logging.getLogger("korvane.testing").removeHandler(handler)
    assert isinstance(ended, Performance), repr(ended)
    if handler_does == "logs again":
        assert bursts == [f"burst {i}" for i in range(burst)]
        assert [r[2] for r in after if r[2].startswith("again ")] == [f"again burst {i}" for i in range(burst)]


def test_a_set_param_at_every_step_of_a_runs_end_is_refused_or_done_and_accepted_once_it_has_ended(records, native):
    # The caller asks set_param at each step of the loop while the run is under way and ends:
    # each call is refused as the run holds the Runtime, or reaches the strategy and resolves;
    # once the run's task is done (its records awaited) the next is accepted; and nothing else
    # is said above INFO.
    refusal = "Failed to acquire mutex lock, Runtime.set_param() is called more than once: operation would block"

    class Params(Quiet):
        def __init__(self):
            self.values = []

        async def set_param(self, identifier, value):
            self.values.append(value)

    async def main(strategy):
        runtime = Runtime()
        await runtime.connect(config(), strategy)
        run = asyncio.ensure_future(runtime.start())
        told, asked = [], 0
        while not run.done():
            asked += 1
            try:
                resolved = await asyncio.wait_for(runtime.set_param("speed", str(asked)), 20)
                told.append(("accepted", str(asked)) if resolved is None else repr(resolved))
            except Exception as error:  # noqa: BLE001 - told by the assertions below
                told.append(str(error))
        assert await asyncio.wait_for(runtime.set_param("speed", "after"), 20) is None
        return run.result(), told

    strategy = Params()
    ended, told = asyncio.run(main(strategy))
    assert isinstance(ended, Performance), repr(ended)
    assert [t for t in told if t != refusal and t[0] != "accepted"] == []
    assert strategy.values == [t[1] for t in told if t != refusal] + ["after"]
    assert [r for r in settled(records, native) if r[1] in ("ERROR", "WARNING") and refusal not in r[2]] == []


def test_a_log_handler_that_waits_on_the_runs_own_loop_lets_the_run_end(records, native):
    # The handler of a record written as the run ends waits for a coroutine run on the run's own
    # loop: the loop is free to run it while the run's task waits for its records, so the
    # handler has its answer and the run ends with every record in.
    answered = []

    class AsksTheLoop(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("burst "):
                answered.append(asyncio.run_coroutine_threadsafe(asyncio.sleep(0, "answered"), loop).result(20))

    class Logs(Quiet):
        async def on_backtest_complete(self, trader):
            native.korvane_testing_log_burst(3)
            while not answered:
                await asyncio.sleep(0.001)

    async def main():
        runtime = Runtime()
        await runtime.connect(config(), Logs())
        ended = await runtime.start()
        return ended, [r[2].split(" at ")[0] for r in records if r[2].startswith("burst ")]

    handler = AsksTheLoop()
    logging.getLogger("korvane.testing").addHandler(handler)
    loop = asyncio.new_event_loop()
    try:
        ended, bursts = loop.run_until_complete(main())
    finally:
        loop.close()
        logging.getLogger("korvane.testing").removeHandler(handler)
    assert isinstance(ended, Performance), repr(ended)
    assert (bursts, answered) == (["burst 0", "burst 1", "burst 2"], ["answered"] * 3)


# Daemon threads each replaying runs over and over, their hooks giving the interpreter lock up
# (time.sleep) inside the run, as the main thread returns once one of them is inside a hook: the interpreter ends each thread that
# takes the lock back once it is finalising, inside the run's native frames.
DAEMONS_REPLAYING = """
import asyncio, datetime as dt, threading, time
from korvane.models import RuntimeConfig, RuntimeMode
from korvane.runtime import Runtime
UTC = dt.timezone.utc
inside, leaving = threading.Event(), threading.Event()

class Strategy:
    async def on_init(self, trader): pass
    async def initialize_ringbuffer(self, *args): pass
    async def update_ringbuffer(self, *args): pass
    async def on_candle_closed(self, *args):
        inside.set()
        time.sleep(0.01)
    async def on_backtest_complete(self, *args): pass
    async def on_trade(self, *args): pass
    async def on_order_update(self, *args): pass
    async def on_active_order_interval(self, *args): pass
    async def on_datasource_interval(self, *args): pass
    async def set_param(self, *args): pass

async def replay():
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["{topic}"],
                           active_order_interval=1, api_key="{key}", api_secret="{secret}", initial_capital=1000.0,
                           data_count=2, start_time=dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC),
                           end_time=dt.datetime(2024, 1, 1, 0, 10, tzinfo=UTC))
    runtime = Runtime()
    await runtime.connect(config, Strategy())
    await runtime.start()

def replays():
    try:
        while True:
            asyncio.run(replay())
    except BaseException:
        if not leaving.is_set():
            raise
        # What the exit refuses a thread running on (a new run's thread, a scheduled future) ends it.

for _ in range({threads}):
    threading.Thread(target=replays, daemon=True).start()
inside.wait()
print("left")
leaving.set()
"""


@pytest.mark.parametrize("threads", [1, 3])
def test_daemon_threads_replaying_runs_as_the_program_ends_leave_it_to_end_cleanly(threads):
    from conftest import run_python
    for _ in range(10):
        done = run_python(DAEMONS_REPLAYING.format(threads=threads, topic=TOPIC, key=API_KEY, secret=API_SECRET),
                          timeout=60)
        assert (done.returncode, done.stdout.strip(), done.stderr) == (0, "left", ""), done.stderr


# The same on an event loop of the program's own, one of whose methods gives the interpreter lock
# up: korvane calls create_future() from native frames for each call it hands to the run's loop,
# call_soon_threadsafe() as it ties a run to the loop, and call_later() as it holds the run there.
GIVES_THE_LOCK_UP_IN = """
class Loop(asyncio.SelectorEventLoop):
    def METHOD(self, *args, **kwargs):
        time.sleep(0.0005)
        return super().METHOD(*args, **kwargs)

def on_the_programs_loop(main):
    with asyncio.Runner(loop_factory=Loop) as runner:
        return runner.run(main)
"""


@pytest.mark.parametrize("method", ["create_future", "call_soon_threadsafe", "call_later"])
def test_daemon_threads_replaying_runs_on_the_programs_own_loop_as_the_program_ends_leave_it_to_end_cleanly(method):
    from conftest import run_python
    replaying = DAEMONS_REPLAYING.format(threads=3, topic=TOPIC, key=API_KEY, secret=API_SECRET)
    loop = GIVES_THE_LOCK_UP_IN.replace("METHOD", method)
    script = replaying.replace("def replays():", loop + "\ndef replays():").replace(
        "        asyncio.run(replay())", "        on_the_programs_loop(replay())")
    assert "on_the_programs_loop(replay())" in script
    for _ in range(10):
        done = run_python(script, timeout=60)
        assert (done.returncode, done.stdout.strip(), done.stderr) == (0, "left", ""), done.stderr
