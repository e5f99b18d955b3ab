import datetime as dt

import pytest

from conftest import UTC


def t(*args, tz=UTC):
    return dt.datetime(*args, tzinfo=tz)


PARAMETERS = {
    "ExchangeConfig": (["exchange", "environment"], 2),
    "OrderBookSubscriptionParams": (["depth", "speed", "extra_params"], 1),
    "Symbol": (["base", "quote"], 2),
    "OrderSize": (["unit", "value"], 2),
    "StopParams": (["trigger_price", "trigger_direction"], 2),
    "OrderParams": (["side", "quantity", "symbol", "exchange", "is_hedge_mode", "limit", "stop", "reduce",
                     "market_price"], 5),
    "OpenedTrade": (["quantity", "side", "entry_price", "entry_time"], 4),
}


def full_arguments(m):
    return {
        "ExchangeConfig": (m.Exchange.OkxLinear, m.Environment.Demo),
        "OrderBookSubscriptionParams": (10, 100, {"a": "b"}),
        "Symbol": ("btc", "usdt"),
        "OrderSize": (m.OrderSizeUnit.Quote, 1.5),
        "StopParams": (90, m.Direction.Down),
        "OrderParams": (m.OrderSide.Buy, 2, m.Symbol("BTC", "USDT"), m.Exchange.BybitLinear, False, 100.0,
                        m.StopParams(1, m.Direction.Up), True, 99),
        "OpenedTrade": (1, m.OrderSide.Sell, 27000.5, t(2024, 1, 1, 0, 0, 0, 123456)),
    }


def state(record):
    if type(record).__name__ == "StopParams":  # no text form of its own
        return (record.trigger_price, record.trigger_direction)
    return repr(record)


@pytest.mark.parametrize("name", PARAMETERS)
def test_positional_and_keyword_calls_agree(m, name):
    cls, (names, required), args = getattr(m, name), PARAMETERS[name], full_arguments(m)[name]
    keywords_reversed = dict(reversed(list(zip(names, args))))
    assert state(cls(*args)) == state(cls(**keywords_reversed))
    # None stands for an omitted optional argument.
    omitted = cls(*args[:required])
    assert state(omitted) == state(cls(*args[:required], *[None] * (len(names) - required)))


def test_defaults_and_stored_values(m):
    sym = m.Symbol("btc", "usdt")
    assert (sym.base, sym.quote) == ("btc", "usdt")
    order = m.OrderParams(m.OrderSide.Buy, 2, sym, m.Exchange.BybitLinear, False)
    assert (order.limit, order.stop, order.market_price, order.reduce) == (None, None, None, False)
    assert order.quantity == 2.0 and type(order.quantity) is float
    assert m.OrderParams(m.OrderSide.Buy, 2, sym, m.Exchange.BybitLinear, False, reduce=True).reduce is True
    sym.base = "eth"
    assert order.symbol.base == "btc"

    stop = m.StopParams(100.0, m.Direction.Up)
    order.stop = stop
    stop.trigger_price = 1
    assert order.stop.trigger_price == 100.0
    order.stop.trigger_price = 2
    assert order.stop.trigger_price == 100.0
    order.limit = 5
    order.limit = None
    assert order.limit is None

    size = m.OrderSize(m.OrderSizeUnit.Base, 1.0)
    size.value = 2
    assert size.value == 2.0

    params = m.OrderBookSubscriptionParams(10)
    assert repr(params) == '{"depth":10,"speed":null,"extraParams":null}'


@pytest.mark.parametrize("stamp,millis", [
    (t(2024, 1, 1, 0, 0, 1, 123456), 1704067201123),
    (t(1970, 1, 1), 0),
    (t(1969, 12, 31, 23, 59, 59, 999999), -1),
    (t(1969, 12, 31, 23, 59, 59, 1), -1000),
    (t(2024, 1, 1, tz=dt.timezone(dt.timedelta(0))), 1704067200000),
])
def test_opened_trade_time_in_milliseconds(m, stamp, millis):
    trade = m.OpenedTrade(1, m.OrderSide.Buy, 27000.5, stamp)
    assert trade.entry_time == millis
    assert repr(trade) == f'{{"quantity":"1","side":"buy","price":"27000.5","time":{millis}}}'
    trade.entry_time = 0
    assert '"time":0' in repr(trade)


CONSTRUCTOR_ERRORS = [
    # (class, args, kwargs, exception, message)
    ("Symbol", (1, "x"), {}, TypeError, "argument 'base': 'int' object cannot be converted to 'PyString'"),
    ("Symbol", ("x",), {}, TypeError, r"Symbol.__new__\(\) missing 1 required positional argument: 'quote'"),
    ("Symbol", (), {}, TypeError,
     r"Symbol.__new__\(\) missing 2 required positional arguments: 'base' and 'quote'"),
    ("Symbol", ("a", "b", "c"), {}, TypeError,
     r"Symbol.__new__\(\) takes 2 positional arguments but 3 were given"),
    ("Symbol", ("a",), {"base": "b"}, TypeError, r"Symbol.__new__\(\) got multiple values for argument 'base'"),
    ("Symbol", ("a", "b"), {"extra": 1}, TypeError,
     r"Symbol.__new__\(\) got an unexpected keyword argument 'extra'"),
    ("OrderBookSubscriptionParams", (1, 2, 3, 4), {}, TypeError,
     r"OrderBookSubscriptionParams.__new__\(\) takes from 1 to 3 positional arguments but 4 were given"),
    ("OrderBookSubscriptionParams", (-1,), {}, OverflowError, "argument 'depth': "),
    ("OrderBookSubscriptionParams", (1, None, {"a": 1}), {}, TypeError, "argument 'extra_params': "),
    ("ExchangeConfig", ("bybit_linear", None), {}, TypeError,
     "argument 'exchange': 'str' object cannot be converted to 'Exchange'"),
    ("OrderSize", (None, 1.0), {}, TypeError, "argument 'unit': "),
    ("OrderSize", ("UNIT", 1), {}, TypeError, "argument 'unit': "),
    ("StopParams", ("x", "UP"), {}, TypeError, "argument 'trigger_price': must be real number, not str"),
    ("OpenedTrade", (1, "buy", 1, None), {}, TypeError, "argument 'side': "),
    ("OpenedTrade", ("q", "buy", 1, None), {}, TypeError, "argument 'quantity': "),
]


@pytest.mark.parametrize("name,args,kwargs,exc,message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(m, name, args, kwargs, exc, message):
    with pytest.raises(exc, match="^" + message):
        getattr(m, name)(*args, **kwargs)


def test_constructor_errors_needing_values(m):
    sym = m.Symbol("BTC", "USDT")
    with pytest.raises(TypeError, match="^argument 'value': 'int' object cannot be converted to 'PyFloat'$"):
        m.OrderSize(m.OrderSizeUnit.Base, 1)
    with pytest.raises(TypeError, match="^argument 'is_hedge_mode': 'int' object cannot be converted to 'PyBool'"):
        m.OrderParams(m.OrderSide.Buy, 1, sym, m.Exchange.BybitLinear, 1)
    with pytest.raises(TypeError, match="^argument 'reduce': "):
        m.OrderParams(m.OrderSide.Buy, 1, sym, m.Exchange.BybitLinear, False, reduce=0)
    with pytest.raises(TypeError, match="^argument 'symbol': 'str' object cannot be converted to 'Symbol'$"):
        m.OrderParams(m.OrderSide.Buy, 1, "BTCUSDT", m.Exchange.BybitLinear, False)
    with pytest.raises(TypeError, match="^argument 'stop': "):
        m.OrderParams(m.OrderSide.Buy, 1, sym, m.Exchange.BybitLinear, False, stop=1.0)
    for zone in [None, dt.timezone(dt.timedelta(hours=1))]:
        with pytest.raises(TypeError, match="^argument 'entry_time': Not datetime.timezone.utc$"):
            m.OpenedTrade(1, m.OrderSide.Buy, 1, dt.datetime(2024, 1, 1, tzinfo=zone))
    with pytest.raises(TypeError, match="^argument 'entry_time': "):
        m.OpenedTrade(1, m.OrderSide.Buy, 1, 1704067200000)
    # arguments are converted in parameter order: the first failure is reported
    with pytest.raises(TypeError, match="^argument 'quantity': "):
        m.OpenedTrade("x", 1, 1, None)
