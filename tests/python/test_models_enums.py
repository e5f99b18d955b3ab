import pytest

from conftest import run_python

ENUMS = {
    "Exchange": [
        ("BinanceSpot", "binance_spot"), ("BinanceLinear", "binance_linear"), ("BinanceInverse", "binance_inverse"),
        ("BybitSpot", "bybit_spot"), ("BybitLinear", "bybit_linear"), ("BybitInverse", "bybit_inverse"),
        ("OkxSpot", "okx_spot"), ("OkxLinear", "okx_linear"), ("OkxInverse", "okx_inverse"),
        ("KucoinSpot", "kucoin_spot"), ("KucoinLinear", "kucoin_linear"), ("KucoinInverse", "kucoin_inverse"),
        ("GateIoSpot", "gate_io_spot"), ("GateIoLinear", "gate_io_linear"), ("GateIoInverse", "gate_io_inverse"),
        ("ZoomexLinear", "zoomex_linear"), ("ZoomexInverse", "zoomex_inverse")],
    "Environment": [("Testnet", "testnet"), ("Demo", "demo"), ("Mainnet", "mainnet")],
    "OrderSide": [("Buy", "buy"), ("Sell", "sell")],
    "OrderType": [("Market", "market"), ("Limit", "limit")],
    "OrderStatus": [
        ("Created", "created"), ("PartiallyFilled", "partially_filled"),
        ("PartiallyFilledCancelled", "partially_filled_cancelled"), ("Filled", "filled"),
        ("Cancelled", "cancelled"), ("Rejected", "rejected"), ("CancelRejected", "cancel_rejected"),
        ("Untriggered", "untriggered"), ("Triggered", "triggered"), ("Deactivated", "deactivated"),
        ("Active", "active"), ("Updated", "updated"), ("ReplaceRejected", "replace_rejected")],
    "TimeInForce": [("GTC", "g_t_c"), ("IOC", "i_o_c"), ("FOK", "f_o_k"), ("PostOnly", "post_only")],
    "PositionSide": [("Closed", "closed"), ("OneWayLong", "one_way_long"), ("OneWayShort", "one_way_short"),
                     ("HedgeLong", "hedge_long"), ("HedgeShort", "hedge_short")],
    "PositionMargin": [("Cross", "cross"), ("Isolated", "isolated")],
    "Interval": [
        ("OneMinute", "1m"), ("ThreeMinute", "3m"), ("FiveMinute", "5m"), ("FifteenMinute", "15m"),
        ("ThirtyMinute", "30m"), ("OneHour", "1h"), ("TwoHour", "2h"), ("FourHour", "4h"), ("SixHour", "6h"),
        ("TwelveHour", "12h"), ("OneDay", "1d"), ("ThreeDay", "3d"), ("OneWeek", "1W"), ("OneMonth", "1M")],
    "Direction": [("Up", "up"), ("Down", "down")],
    "RuntimeMode": [("Backtest", "backtest"), ("Paper", "paper"), ("Live", "live"), ("LiveTestnet", "live_testnet")],
    "OrderSizeUnit": [("Base", "base"), ("Quote", "quote"), ("Percentage", "percentage")],
}
MEMBERS = [(cls, i, attr, js) for cls, values in ENUMS.items() for i, (attr, js) in enumerate(values)]


@pytest.mark.parametrize("cls,index,attr,json_name", MEMBERS)
def test_member(m, cls, index, attr, json_name):
    value = getattr(getattr(m, cls), attr)
    assert int(value) == index
    assert repr(value) == str(value) == f"{value}" == f'"{json_name}"'
    assert value == index and index == value and not (value != index)
    assert value is getattr(getattr(m, cls), attr)  # made once with the class
    assert bool(value)  # no truth test of their own, index 0 included


@pytest.mark.parametrize("cls", ENUMS)
def test_class_has_exactly_its_values(m, cls):
    enum = getattr(m, cls)
    names = [n for n in vars(enum) if not n.startswith("_")]
    assert sorted(names) == sorted(attr for attr, _ in ENUMS[cls])


def test_equality_rules(m):
    sell, buy = m.OrderSide.Sell, m.OrderSide.Buy
    cases = [
        (sell, 1, True), (sell, True, True), (buy, False, True), (sell, 1.0, False), (sell, "sell", False),
        (m.Exchange.BinanceLinear, 1, True), (m.Exchange.BinanceLinear, True, True),
        (m.Exchange.BinanceLinear, 1.0, False), (m.Exchange.BinanceSpot, "binance_spot", False),
        (m.Exchange.BinanceSpot, m.Environment.Testnet, False), (buy, m.OrderType.Market, False),
        (m.Exchange.BinanceSpot, 2 ** 70, False), (m.Exchange.BinanceSpot, None, False),
        (buy, m.OrderSide.Buy, True), (sell, m.OrderSide.Buy, False),
    ]
    for left, right, equal in cases:
        assert (left == right) is equal, (left, right)
        assert (right == left) is equal, (left, right)
        assert (left != right) is (not equal), (left, right)
        assert (right != left) is (not equal), (left, right)


@pytest.mark.parametrize("op", ["lt", "le", "gt", "ge"])
def test_no_ordering(m, op):
    import operator
    with pytest.raises(TypeError):
        getattr(operator, op)(m.Exchange.BinanceSpot, m.Exchange.BinanceLinear)
    with pytest.raises(TypeError):
        getattr(operator, op)(m.Exchange.BinanceSpot, 1)


def test_no_index_conversion(m):
    with pytest.raises(TypeError):
        [1, 2, 3][m.OrderSide.Sell]


@pytest.mark.parametrize("cls", [c for c in ENUMS if c != "Interval"])
def test_unhashable(m, cls):
    value = getattr(getattr(m, cls), ENUMS[cls][0][0])
    with pytest.raises(TypeError):
        hash(value)
    with pytest.raises(TypeError):
        {value: 1}


def test_interval_hash(m):
    # With PYTHONHASHSEED=0, CPython hashes bytes with SipHash-1-3 under a zero key.
    count = len(ENUMS["Interval"])
    result = run_python(f"print([hash(i.to_bytes(8, 'little')) for i in range({count})])", PYTHONHASHSEED="0")
    assert result.returncode == 0, result.stderr
    expected = eval(result.stdout)
    hashes = [hash(getattr(m.Interval, attr)) for attr, _ in ENUMS["Interval"]]
    assert hashes == expected
    assert len(set(hashes)) == len(hashes)
    assert hash(m.Interval.OneMinute) != hash(0)
    table = {m.Interval.OneMinute: "a", m.Interval.OneDay: "d"}
    assert table[m.Interval.OneDay] == "d"
    assert 0 not in table and m.Interval.OneMinute == 0
    assert len({m.Interval.OneWeek, m.Interval.OneWeek}) == 1


def test_enum_values_cannot_be_changed(m):
    with pytest.raises(AttributeError):
        m.OrderSide.Buy.value = 1
