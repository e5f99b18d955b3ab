import datetime as dt
import math

import pytest

from conftest import UTC

BTC = '{"base":"BTC","quote":"USDT"}'


def t(*args):
    return dt.datetime(*args, tzinfo=UTC)


def text_form_cases(m, new):
    sym = lambda: m.Symbol("BTC", "USDT")
    trade = lambda: m.OpenedTrade(1, m.OrderSide.Buy, 27000.5, t(1970, 1, 1))
    return [
        (new("Symbol", base="BTC", quote="USDT"), BTC),
        (new("ExchangeConfig", exchange=m.Exchange.BybitLinear, environment=m.Environment.Testnet),
         '{"exchange":"bybit_linear","environment":"testnet"}'),
        (new("OrderBookSubscriptionParams", depth=10, extra_params={"b": "2", "B": "1", "a": "0"}),
         '{"depth":10,"speed":null,"extraParams":{"B":"1","a":"0","b":"2"}}'),
        (new("Candle", start_time=t(2024, 1, 1), end_time=t(2024, 1, 1, 0, 0, 0, 500000), open=1, high=2.5,
             low=0.5, close=1.5, volume=100.0, trade_count=None, is_closed=True, symbol=sym(),
             exchange=m.Exchange.BybitLinear, interval=m.Interval.OneHour),
         '{"startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-01T00:00:00.500Z","open":1.0,"high":2.5,'
         '"low":0.5,"close":1.5,"volume":100.0,"tradeCount":null,"isClosed":true,"symbol":' + BTC + ','
         '"exchange":"bybit_linear","interval":"1h"}'),
        (new("Trade", id="t1", price=100.5, quantity=2, side=m.OrderSide.Sell, order_type=m.OrderType.Limit,
             symbol=sym(), exchange=m.Exchange.OkxSpot, timestamp=t(1970, 1, 1, 0, 0, 0, 1)),
         '{"id":"t1","price":100.5,"quantity":2.0,"side":"sell","orderType":"limit","symbol":' + BTC + ','
         '"exchange":"okx_spot","timestamp":"1000"}'),
        (new("OrderResponse", exchange=m.Exchange.GateIoSpot, exchange_order_id="123", client_order_id="c-1"),
         '{"exchange":"gate_io_spot","exchangeOrderId":"123","clientOrderId":"c-1"}'),
        (new("OrderUpdate", symbol=sym(), order_type=m.OrderType.Limit, side=m.OrderSide.Buy,
             time_in_force=m.TimeInForce.PostOnly, exchange_order_id="e1",
             order_time=t(2024, 1, 1, 0, 0, 1, 500000), updated_time=t(2024, 1, 1, 0, 0, 2, 1500), size=3,
             filled_size=1, remain_size=2, price=31000, client_order_id="c1",
             status=m.OrderStatus.CancelRejected, exchange=m.Exchange.BybitInverse, is_reduce_only=True),
         '{"symbol":' + BTC + ',"orderType":"limit","side":"buy","timeInForce":"post_only","exchangeOrderId":"e1",'
         '"orderTime":"2024-01-01T00:00:01.500Z","updatedTime":"2024-01-01T00:00:02.001500Z","size":3.0,'
         '"filledSize":1.0,"remainSize":2.0,"price":31000.0,"clientOrderId":"c1","status":"cancel_rejected",'
         '"exchange":"bybit_inverse","isReduceOnly":true,"isHedgeMode":false}'),
        (new("Position", symbol=sym(), long=new("PositionData", quantity=1.5, avg_price=100)),
         '{"symbol":' + BTC + ',"long":{"quantity":1.5,"avgPrice":100.0},"short":{"quantity":0.0,"avgPrice":0.0}}'),
        (new("ExchangePosition", symbol=sym(), quantity=1, value=100, entry_price=100, unrealized_pnl=-5.5,
             liquidation_price=50, position_side=m.PositionSide.HedgeShort, margin=m.PositionMargin.Isolated,
             initial_margin=10, leverage=10, exchange=m.Exchange.KucoinLinear),
         '{"symbol":' + BTC + ',"quantity":1.0,"value":100.0,"entryPrice":100.0,"cumulativeRealizedPnl":null,'
         '"unrealizedPnl":-5.5,"liquidationPrice":50.0,"positionSide":"hedge_short","margin":"isolated",'
         '"initialMargin":10.0,"leverage":10.0,"exchange":"kucoin_linear"}'),
        (new("Balance", coin="USDT", wallet_balance=5, available_balance=4.5, margin_balance=1e16,
             maintenance_margin=math.nan),
         '{"exchange":"binance_spot","coin":"USDT","walletBalance":5.0,"availableBalance":4.5,"initialMargin":null,'
         '"marginBalance":1e16,"maintenanceMargin":null}'),
        (new("Order", exchange_order_id="1", client_order_id="c", exchange=m.Exchange.ZoomexLinear,
             price=0.0001, quantity=1.5e-7),
         '{"exchangeOrderId":"1","clientOrderId":"c","symbol":null,"timeInForce":null,"side":null,"orderType":null,'
         '"exchange":"zoomex_linear","price":0.0001,"quantity":1.5e-7,"isReduceOnly":null}'),
        (new("Order", symbol="BTCUSDT", time_in_force=m.TimeInForce.FOK, side=m.OrderSide.Sell,
             order_type=m.OrderType.Market, is_reduce_only=False),
         '{"exchangeOrderId":"","clientOrderId":"","symbol":"BTCUSDT","timeInForce":"f_o_k","side":"sell",'
         '"orderType":"market","exchange":"binance_spot","price":0.0,"quantity":0.0,"isReduceOnly":false}'),
        (new("LocalOrderBookUpdate", best_bid=math.nan, bids=(new("Level", price=1, quantity=2),), best_ask=2,
             spread=1, depth=5, exchange=m.Exchange.OkxLinear),
         '{"bestBid":null,"bids":[{"price":1.0,"quantity":2.0}],"bestAsk":2.0,"asks":[],"spread":1.0,"depth":5,'
         '"exchange":"okx_linear"}'),
        (new("OrderSize", unit=m.OrderSizeUnit.Percentage, value=2), '{"unit":"percentage","value":2.0}'),
        (trade(), '{"quantity":"1","side":"buy","price":"27000.5","time":0}'),
        (new("OpenedTrade", quantity=math.nan, entry_price=-0.0, entry_time=-5),
         '{"quantity":"NaN","side":"buy","price":"-0","time":-5}'),
        (new("FloatWithTime", value=100.0, timestamp=t(1970, 1, 1)), '{"value":"100","timestamp":"0"}'),
        (new("FloatWithTime", value=1e-7, timestamp=t(1969, 12, 31, 23, 59, 59, 999999)),
         '{"value":"0.0000001","timestamp":"-1000"}'),
        (new("FloatWithTime", value=1e21, timestamp=t(2024, 1, 1)),
         '{"value":"1000000000000000000000","timestamp":"1704067200000000000"}'),
        (new("FloatWithTime", value=-math.inf), '{"value":"-inf","timestamp":"0"}'),
        (new("Performance"), '{"trades":{}}'),
        (new("Performance", trades={"BTCUSDT": [trade()]}),
         '{"trades":{"BTCUSDT":[{"quantity":"1","side":"buy","price":"27000.5","time":0}]}}'),
        (new("ActiveOrder", client_order_id="c",
             params=new("ActiveOrderParams", quantity=1, stop_loss=90, side=m.OrderSide.Sell)),
         '{"params":{"quantity":1.0,"takeProfit":null,"stopLoss":90.0,"side":"sell"},"clientOrderId":"c"}'),
        (m.OrderParams(m.OrderSide.Buy, 1.0, m.Symbol("BTC", "USDT"), m.Exchange.BybitLinear, False),
         '{"side":"buy","quantity":1.0,"limit":null,"stop":null,"reduce":false,"symbol":' + BTC + ','
         '"exchange":"bybit_linear","isHedgeMode":false,"marketPrice":null}'),
        (m.OrderParams(m.OrderSide.Sell, 2, m.Symbol("a\"b\\", "é\n"), m.Exchange.ZoomexInverse, True, limit=3,
                       stop=m.StopParams(100.0, m.Direction.Up), reduce=True, market_price=5),
         '{"side":"sell","quantity":2.0,"limit":3.0,"stop":{"triggerPrice":100.0,"triggerDirection":"up"},'
         '"reduce":true,"symbol":{"base":"a\\"b\\\\","quote":"é\\n"},"exchange":"zoomex_inverse",'
         '"isHedgeMode":true,"marketPrice":5.0}'),
    ]


def test_text_forms(m, new):
    for record, expected in text_form_cases(m, new):
        assert repr(record) == expected
        assert str(record) == expected


def test_an_order_update_names_the_order_that_carried_its_fill_only_when_set(new):
    unset = ('{"symbol":{"base":"","quote":""},"orderType":"market","side":"buy","timeInForce":"g_t_c",'
             '"exchangeOrderId":"","orderTime":"1970-01-01T00:00:00Z","updatedTime":"1970-01-01T00:00:00Z",'
             '"size":0.0,"filledSize":0.0,"remainSize":0.0,"price":0.0,"clientOrderId":"","status":"created",'
             '"exchange":"binance_spot","isReduceOnly":false,"isHedgeMode":false')
    update = new("OrderUpdate")
    assert update.fill_order_id == "" and repr(update) == unset + "}"
    update.fill_order_id = "5000001"
    assert update.fill_order_id == "5000001"
    assert repr(update) == str(update) == unset + ',"fillOrderId":"5000001"}'
    update.fill_order_id = ""
    assert repr(update) == unset + "}"
    with pytest.raises(TypeError):
        update.fill_order_id = 5000001
    assert update.fill_order_id == ""


@pytest.mark.parametrize("name", ["StopParams", "ActiveOrderParams"])
def test_records_without_text_form_keep_the_default(new, name):
    record = new(name)
    assert repr(record).startswith("<") and "object at 0x" in repr(record)


def test_datetime_beyond_nanosecond_range_fails_the_text_form(new):
    record = new("FloatWithTime", timestamp=t(2300, 1, 1))
    with pytest.raises(BaseException) as info:
        repr(record)
    assert type(info.value).__name__ == "PanicException" and not isinstance(info.value, Exception)
    assert repr(new("Candle", start_time=t(9999, 12, 31))).startswith('{"startTime":"9999-12-31T00:00:00Z"')


def test_getters_return_copies(m, new):
    candle = new("Candle", symbol=m.Symbol("BTC", "USDT"))
    candle.symbol.base = "ETH"
    assert candle.symbol.base == "BTC"
    assert candle.symbol is not candle.symbol
    given = m.Symbol("SOL", "USDT")
    candle.symbol = given
    given.base = "XRP"
    assert candle.symbol.base == "SOL"

    update = new("LocalOrderBookUpdate", bids=[new("Level", price=1, quantity=2)])
    first, second = update.bids, update.bids
    assert first is not second
    first[0].price = 9
    first.append(new("Level"))
    assert [(level.price, level.quantity) for level in update.bids] == [(1.0, 2.0)]

    params = new("OrderBookSubscriptionParams", extra_params={"z": "1", "a": "2"})
    assert list(params.extra_params) == ["a", "z"]
    params.extra_params["b"] = "3"
    assert params.extra_params == {"a": "2", "z": "1"}

    order = new("ActiveOrder", params=new("ActiveOrderParams", quantity=1))
    read = order.params
    read.quantity = 5
    assert order.params.quantity == 1.0
    order.params = read
    assert order.params.quantity == 5.0

    position = new("Position")
    assert position.long is not position.long and position.long.quantity == 0.0

    performance = new("Performance", trades={"BTCUSDT": []})
    performance.trades["BTCUSDT"].append(m.OpenedTrade(1, m.OrderSide.Buy, 1, t(2024, 1, 1)))
    assert performance.trades == {"BTCUSDT": []}

    config = m.RuntimeConfig(m.RuntimeMode.Backtest, ["coinglass|1h|x"], [], 60)
    config.datasource_topics.append("other")
    assert config.datasource_topics == ["coinglass|1h|x"]

    side = new("Order", side=m.OrderSide.Sell)
    assert side.side is not side.side and side.side == side.side


SETTER_ERRORS = [
    # (record, attribute, value, exception, message pattern)
    ("Symbol", "base", 5, TypeError, "'int' object cannot be converted to 'PyString'"),
    ("Symbol", "base", None, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    ("Candle", "open", "1", TypeError, "must be real number, not str"),
    ("Candle", "is_closed", 1, TypeError, "'int' object cannot be converted to 'PyBool'"),
    ("Candle", "trade_count", -1, OverflowError, ""),
    ("Candle", "trade_count", 2.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("Candle", "symbol", "BTCUSDT", TypeError, "'str' object cannot be converted to 'Symbol'"),
    ("Candle", "exchange", 0, TypeError, "'int' object cannot be converted to 'Exchange'"),
    ("Candle", "exchange", "binance_spot", TypeError, "cannot be converted to 'Exchange'"),
    ("Candle", "interval", "OneMinute", TypeError, "cannot be converted to 'Interval'"),
    ("Candle", "start_time", dt.datetime(2024, 1, 1), TypeError, "^Not datetime.timezone.utc$"),
    ("Candle", "start_time", dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1))), TypeError,
     "^Not datetime.timezone.utc$"),
    ("Candle", "start_time", dt.date(2024, 1, 1), TypeError, "cannot be converted to 'PyDateTime'"),
    ("LocalOrderBookUpdate", "bids", "ab", TypeError, "Can't extract `str` to `Vec`"),
    ("LocalOrderBookUpdate", "bids", 5, TypeError, "cannot be converted to 'Sequence'"),
    ("LocalOrderBookUpdate", "bids", [1], TypeError, "'int' object cannot be converted to 'Level'"),
    ("LocalOrderBookUpdate", "depth", -1, OverflowError, ""),
    ("LocalOrderBookUpdate", "depth", 2 ** 64, OverflowError, ""),
    ("OrderBookSubscriptionParams", "extra_params", {"a": 1}, TypeError, "cannot be converted to 'PyString'"),
    ("OrderBookSubscriptionParams", "extra_params", {1: "a"}, TypeError, "cannot be converted to 'PyString'"),
    ("OrderBookSubscriptionParams", "extra_params", [("a", "b")], TypeError, "cannot be converted to 'PyDict'"),
    ("Performance", "trades", {"BTCUSDT": "x"}, TypeError, "Can't extract `str` to `Vec`"),
    ("Performance", "trades", {"BTCUSDT": [1]}, TypeError, "cannot be converted to 'OpenedTrade'"),
    ("OpenedTrade", "entry_time", 1.0, TypeError, "cannot be interpreted as an integer"),
    ("OpenedTrade", "entry_time", 2 ** 63, OverflowError, ""),
    ("OpenedTrade", "entry_time", dt.datetime(2024, 1, 1, tzinfo=UTC), TypeError, ""),
    ("OrderParams", "reduce", None, TypeError, "cannot be converted to 'PyBool'"),
    ("ExchangePosition", "quantity", None, TypeError, ""),
    ("RuntimeConfig", "data_count", 65536, OverflowError,
     "^attribute 'data_count': 65536 is out of range: an int from 0 to 65535 is expected$"),
    ("RuntimeConfig", "data_count", 2 ** 70, OverflowError, "out of range: an int from 0 to 65535 is expected$"),
    ("RuntimeConfig", "api_key", None, TypeError, "cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("name,attr,value,exc,message", SETTER_ERRORS)
def test_setter_refuses_and_keeps_the_field(new, name, attr, value, exc, message):
    record = new(name)
    before = getattr(record, attr)
    with pytest.raises(exc, match=message):
        setattr(record, attr, value)
    after = getattr(record, attr)
    assert repr(after) == repr(before)


def test_setters_convert(m, new):
    candle = new("Candle")
    candle.open = 5
    assert candle.open == 5.0 and type(candle.open) is float
    candle.start_time = dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(0)))
    candle.end_time = t(2024, 1, 1, 0, 0, 0, 123456)
    assert candle.end_time == t(2024, 1, 1, 0, 0, 0, 123456) and candle.end_time.tzinfo == UTC
    candle.trade_count = True
    assert candle.trade_count == 1
    update = new("LocalOrderBookUpdate", bids=(new("Level"), new("Level")))
    assert type(update.bids) is list and len(update.bids) == 2
    position = new("ExchangePosition", margin=m.PositionMargin.Cross)
    position.margin = None
    assert position.margin is None and '"margin":null' in repr(position)
    position.quantity = 3
    assert position.value == 0.0


def test_deleting_and_unknown_attributes(m, new):
    symbol = m.Symbol("BTC", "USDT")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del symbol.base
    assert symbol.base == "BTC"
    with pytest.raises(AttributeError):
        symbol.extra = 1
    for name in ["Candle", "Balance", "RuntimeConfig", "Performance"]:
        record = new(name)
        for attr in [a for a in dir(type(record)) if not a.startswith("_")]:
            with pytest.raises(AttributeError, match="^can't delete attribute$"):
                delattr(record, attr)


def test_no_weak_references(m, new):
    import weakref
    for instance in [m.Symbol("BTC", "USDT"), new("Candle"), new("RuntimeConfig"), m.OrderSide.Buy]:
        with pytest.raises(TypeError, match="cannot create weak reference"):
            weakref.ref(instance)


def test_symbols_compare_and_hash_by_their_texts_other_records_by_identity(m, new):
    a, b = m.Symbol("BTC", "USDT"), m.Symbol(quote="USDT", base="BTC")
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert {a: 1}.get(b) == 1 and len({a, b}) == 1
    for other in [m.Symbol("USDT", "BTC"), m.Symbol("btc", "USDT"), m.Symbol("BTC", "USDT "), m.Symbol("", "")]:
        assert a != other and not (a == other)
    assert a != "BTC/USDT" and a != ("BTC", "USDT") and a is not None
    # What a record hands out compares with the symbol a strategy holds.
    order = m.OrderParams(m.OrderSide.Buy, 1.0, a, m.Exchange.BybitLinear, False)
    assert order.symbol == a and order.symbol is not order.symbol
    c, d = new("Candle"), new("Candle")
    assert c != d and c == c


DOCS = [
    ("Candle", "start_time", "The beginning timestamp of the candle."),
    ("Candle", "exchange", None),
    ("Trade", "symbol", None),
    ("OrderUpdate", "is_reduce_only", "Is reduce only, if this is true then this reduce the position we have made"),
    ("OrderUpdate", "fill_order_id", "The order whose updates carried this order's fill, empty when its fill is its "
                                     "own: that order's Filled and PartiallyFilled updates count the fill, and this "
                                     "update adds none."),
    ("ExchangePosition", "value", "Value. (quantity * entry_price)"),
    ("Balance", "wallet_balance", "wallet balance"),
    ("LocalOrderBookUpdate", "depth", "The depth level of the current local order book update.\n"
                                      "This is the number of bids and asks that are included in the update."),
    ("OrderBookSubscriptionParams", "extra_params", "Extra Parameters for the subscription."),
    ("RuntimeConfig", "permutation_id", "First permutation id"),
    ("RuntimeConfig", "data_count", "candle_length is required when `mode` is [`RuntimeMode.Live`]"),
    ("RuntimeConfig", "api_secret", None),
    ("OrderParams", "market_price", "This is only useful for backtest / paper trade where it allows the users\n"
                                    "to override the current market price.\n\nNOTE: Use with care because if "
                                    "this price is an obsurd value then it can\n      affect the performance to be "
                                    "very drifted from the actual expectation."),
    ("OrderParams", "side", None),
    ("Symbol", "base", None),
]


@pytest.mark.parametrize("name,attr,doc", DOCS)
def test_attribute_docs(m, name, attr, doc):
    assert getattr(getattr(m, name), attr).__doc__ == doc


def test_order_time_in_force_doc_links_a_reference(m):
    doc = m.Order.time_in_force.__doc__
    assert doc.startswith("Time in force of the order.\n\nSee reference: http")


def test_instances_made_without_their_constructor_are_refused(m):
    base_new = m.Symbol.__mro__[1].__new__
    uses = [
        lambda s, c, e: repr(s), lambda s, c, e: s.base, lambda s, c, e: setattr(s, "base", "x"),
        lambda s, c, e: c.open, lambda s, c, e: int(e), lambda s, c, e: e == 1, lambda s, c, e: repr(e),
        lambda s, c, e: m.OrderParams(m.OrderSide.Buy, 1, s, m.Exchange.OkxSpot, False),
        lambda s, c, e: m.ExchangeConfig(e, m.Environment.Demo),
    ]
    for use in uses:
        symbol, candle, exchange = base_new(m.Symbol), m.Candle.__new__(m.Candle), base_new(m.Exchange)
        with pytest.raises(TypeError, match="object is not initialised"):
            use(symbol, candle, exchange)
    with pytest.raises(TypeError, match="^'Symbol' object cannot be converted to 'Candle'$"):
        m.Candle.open.fget(m.Symbol("a", "b"))
