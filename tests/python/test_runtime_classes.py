"""korvane.runtime's class surface: what the calls check before any run exists."""
import asyncio
import datetime as dt
import inspect
import time

import pytest

import korvane
from korvane.models import RuntimeConfig, RuntimeMode
from korvane.runtime import DataSourceResult, Runtime, StrategyTrader

UTC = dt.timezone.utc


def test_module_holds_the_three_classes_in_order():
    assert korvane.runtime.__all__ == ["Runtime", "DataSourceResult", "StrategyTrader"]


@pytest.mark.parametrize("cls", [StrategyTrader, DataSourceResult])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined"):
        cls()


def test_datasource_result_new_is_empty_every_time():
    first, second = DataSourceResult.new(), DataSourceResult.new()
    assert first is not second
    for _ in range(2):
        with pytest.raises(Exception) as raised:
            first.candles()
        assert type(raised.value) is Exception and str(raised.value) == "No candles found"


SIGNATURES = [
    (Runtime.connect, "(self, _config, py_strategy)"),
    (Runtime.start, "(self)"),
    (Runtime.set_param, "(self, identifier, value)"),
    (DataSourceResult.new, "()"),
    (DataSourceResult.candles, "(self)"),
    (StrategyTrader.open,
     "(self, exchange, symbol, side, quantity, is_hedge_mode, limit=None, take_profit=None, stop_loss=None)"),
    (StrategyTrader.order, "(self, params)"),
    (StrategyTrader.cancel, "(self, exchange, symbol, id)"),
    (StrategyTrader.close, "(self, exchange, symbol, side, quantity, is_hedge_mode)"),
    (StrategyTrader.get_current_available_balance, "(self, exchange, symbol)"),
    (StrategyTrader.get_current_price, "(self, exchange, symbol)"),
    (StrategyTrader.position, "(self, exchange, symbol)"),
    (StrategyTrader.all_position, "(self, exchange)"),
]


@pytest.mark.parametrize("method,signature", SIGNATURES)
def test_text_signatures(method, signature):
    assert method.__text_signature__ == signature


def test_runtime_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        Runtime(1)


@pytest.mark.parametrize("call,name", [(lambda r: r.start(), "start"), (lambda r: r.set_param("a", "b"), "set_param")])
def test_start_and_set_param_before_connect_fail_at_the_call(call, name):
    with pytest.raises(RuntimeError) as raised:
        call(Runtime())
    assert str(raised.value) == f"Runtime.{name}() needs a connected runtime: await Runtime.connect() first"


@pytest.mark.parametrize("identifier,value,named", [(1, "v", "identifier"), ("i", None, "value")])
def test_set_param_checks_its_texts_first(identifier, value, named):
    with pytest.raises(TypeError, match=named):
        Runtime().set_param(identifier, value)


def config(**changes):
    fields = dict(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["candles-1m-BTC/USDT-bybit"],
                  active_order_interval=1, initial_capital=1000.0, data_count=2,
                  start_time=dt.datetime(2024, 1, 1, tzinfo=UTC), end_time=dt.datetime(2024, 1, 2, tzinfo=UTC))
    fields.update(changes)
    return RuntimeConfig(**fields)


REFUSED = [
    (dict(start_time=None), "Backtest", "`start_time` is required when `mode` is RuntimeMode.Backtest"),
    (dict(end_time=None), "Backtest", "`end_time` is required when `mode` is RuntimeMode.Backtest"),
    (dict(data_count=None), "Backtest", "`data_count` is required when `mode` is RuntimeMode.Backtest"),
    (dict(mode=RuntimeMode.LiveTestnet, data_count=None), "LiveTestnet",
     "`data_count` is required when `mode` is RuntimeMode.LiveTestnet"),
]


@pytest.mark.parametrize("changes,mode,reason", REFUSED)
def test_connect_refuses_a_bad_configuration_at_the_call(records, changes, mode, reason):
    with pytest.raises(Exception) as raised:
        Runtime().connect(config(**changes), object())  # no loop needed: nothing is started
    assert type(raised.value) is Exception
    assert str(raised.value) == "Failed to parse config: " + reason
    expected = [("korvane.runtime", "INFO", f"Connecting to runtime with mode {mode}..."),
                ("korvane.utils", "ERROR", "Exception: Failed to parse config: " + reason)]
    # connect() hands its records to korvane's records thread, so they may come just after it answers.
    deadline = time.monotonic() + 10
    while not all(record in records for record in expected) and time.monotonic() < deadline:
        time.sleep(0.005)
    assert [record for record in expected if record not in records] == []


def test_connect_checks_its_configuration_type():
    with pytest.raises(TypeError, match="_config"):
        Runtime().connect("not a config", object())


def test_connect_outside_an_event_loop_raises_the_bridge_error():
    with pytest.raises(RuntimeError, match="no running event loop"):
        Runtime().connect(config(), object())


def test_awaitables_belong_to_the_calling_loop():
    async def main():
        # A live mode whose exchange-keys file does not exist cannot connect.
        future = Runtime().connect(config(mode=RuntimeMode.LiveTestnet, exchange_keys="/nonexistent/keys.json"),
                                   object())
        assert isinstance(future, asyncio.Future) and future.get_loop() is asyncio.get_running_loop()
        with pytest.raises(Exception, match="^Failed to create a runtime: "):
            await future

    asyncio.run(main())


def test_stubs_describe_the_runtime_module():
    import ast
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.join(root, "python", "korvane-stubs", "runtime.pyi")
    with open(path) as f:
        tree = ast.parse(f.read())
    classes = {node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)
                           and not item.name.startswith("__")}
               for node in tree.body if isinstance(node, ast.ClassDef) and node.name != "Strategy"}
    assert list(classes) == korvane.runtime.__all__
    for name, members in classes.items():
        cls = getattr(korvane.runtime, name)
        assert members == {a for a in vars(cls) if not a.startswith("_")}, name
