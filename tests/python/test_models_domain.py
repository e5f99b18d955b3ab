import datetime as dt

import pytest

from conftest import UTC

BTC = 'CurrencyPair { base: "BTC", quote: "USDT" }'


def order(m, **kwargs):
    return m.OrderParams(m.OrderSide.Buy, 2, m.Symbol("BTC", "USDT"), m.Exchange.BybitLinear, False, **kwargs)


@pytest.mark.parametrize("make, text", [
    (lambda m: order(m),
     "OrderParams { side: Buy, quantity: 2.0, limit: None, stop: None, reduce: false, symbol: " + BTC + ", "
     "exchange: BybitLinear, is_hedge_mode: false, market_price: None }"),
    # Limit and stop together are both kept; the strategy routes the order as a stop order.
    (lambda m: m.OrderParams(m.OrderSide.Sell, 1.5, m.Symbol("eth ", ""), m.Exchange.ZoomexInverse, True, limit=99,
                             stop=m.StopParams(100, m.Direction.Down), reduce=True, market_price=-1),
     'OrderParams { side: Sell, quantity: 1.5, limit: Some(99.0), stop: Some(StopParams { trigger_price: 100.0, '
     'trigger_direction: Down }), reduce: true, symbol: CurrencyPair { base: "eth ", quote: "" }, '
     "exchange: ZoomexInverse, is_hedge_mode: true, market_price: Some(-1.0) }"),
    (lambda m: order(m, stop=m.StopParams(0.5, m.Direction.Up), reduce=None, market_price=None),
     "OrderParams { side: Buy, quantity: 2.0, limit: None, stop: Some(StopParams { trigger_price: 0.5, "
     "trigger_direction: Up }), reduce: false, symbol: " + BTC + ", exchange: BybitLinear, is_hedge_mode: false, "
     "market_price: None }"),
])
def test_order_params_reach_the_strategy_as_given(m, domain_text, make, text):
    assert domain_text(make(m)) == "ok: " + text


def test_order_params_changed_through_attributes(m, domain_text):
    params = order(m, limit=10.0)
    stop = m.StopParams(100.0, m.Direction.Up)
    params.stop = stop
    stop.trigger_price = 1.0  # the order holds its own copy
    params.stop.trigger_price = 2.0
    params.limit = None
    params.exchange = m.Exchange.GateIoInverse
    params.symbol = m.Symbol("ETH", "BTC")
    assert domain_text(params) == (
        "ok: OrderParams { side: Buy, quantity: 2.0, limit: None, stop: Some(StopParams { trigger_price: 100.0, "
        'trigger_direction: Up }), reduce: false, symbol: CurrencyPair { base: "ETH", quote: "BTC" }, '
        "exchange: GateIoInverse, is_hedge_mode: false, market_price: None }")


def backtest(m):
    return m.RuntimeConfig(m.RuntimeMode.Backtest, [], ["candles-1h-BTC/USDT-bybit"], 60,
                           start_time=dt.datetime(2024, 1, 1, tzinfo=UTC),
                           end_time=dt.datetime(2024, 1, 2, tzinfo=UTC), data_count=5)


def set_fields(**fields):
    def change(m):
        config = backtest(m)
        for name, value in fields.items():
            setattr(config, name, value(m) if callable(value) else value)
        return config
    return change


BACKTEST_REQUIRED = "error: `{}` is required when `mode` is RuntimeMode.Backtest"


# The constructor checks no mode's required fields: the conversion at connect time does.
@pytest.mark.parametrize("change, text", [
    (set_fields(), "ok: Backtest(BacktestStrategyParams { datasource_topics: [], candle_topics: "
                   '["candles-1h-BTC/USDT-bybit"], start_date: 2024-01-01T00:00:00Z, end_date: 2024-01-02T00:00:00Z, '
                   'initial_capital: 10000.0, data_count: 5, active_order_interval: 60, api_key: "none", '
                   'api_secret: <redacted>, permutation_id: "default_permutation" })'),
    (set_fields(data_count=None), BACKTEST_REQUIRED.format("data_count")),
    (set_fields(initial_capital=None, data_count=None), "stop: Initial capital must be given in backtests"),
    # Every other mode names itself in its one requirement.
    (set_fields(mode=lambda m: m.RuntimeMode.Live, data_count=None),
     "error: `data_count` is required when `mode` is RuntimeMode.Live"),
    (set_fields(mode=lambda m: m.RuntimeMode.Paper, start_time=None, exchange_keys="keys.json",
                api_secret="hunter2"),
     'ok: Paper(LiveStrategyParams { datasource_topics: [], candle_topics: ["candles-1h-BTC/USDT-bybit"], '
     'data_count: 5, active_order_interval: 60, exchange_keys_path: Some("keys.json"), api_key: "none", '
     "api_secret: <redacted> })"),
    (set_fields(mode=lambda m: m.RuntimeMode.LiveTestnet), "ok: LiveTestnet(LiveStrategyParams {"),
])
def test_runtime_config_conversion(m, domain_text, change, text):
    converted = domain_text(change(m))
    assert converted.startswith(text) if text.endswith("{") else converted == text
