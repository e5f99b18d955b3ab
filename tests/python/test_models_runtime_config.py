import datetime as dt

import pytest

from conftest import UTC

CANDLE = "candles-1h-BTC/USDT-bybit"
DATA = "coinglass|1h|futures/openInterest/ohlc-history"


def config(m, mode=None, datasource=(), candles=(), interval=60, **kwargs):
    return m.RuntimeConfig(mode if mode is not None else m.RuntimeMode.Backtest, datasource, candles, interval,
                           **kwargs)


def test_defaults(m):
    c = config(m)
    assert (c.api_key, c.api_secret, c.permutation_id) == ("none", "none", "default_permutation")
    assert c.initial_capital == 10000.0 and type(c.initial_capital) is float
    assert (c.exchange_keys, c.start_time, c.end_time, c.data_count) == (None, None, None, None)
    assert c.mode == m.RuntimeMode.Backtest and c.active_order_interval == 60
    assert repr(c) == ('{"datasourceTopics":[],"initialCapital":10000.0,"candleTopics":[],"activeOrderInterval":60,'
                       '"apiKey":"none","apiSecret":"********","permutationId":"default_permutation",'
                       '"exchangeKeys":null,"startTime":null,"endTime":null,"dataCount":null}')


def test_all_arguments_by_keyword(m):
    start = dt.datetime(2024, 1, 1, tzinfo=UTC)
    end = dt.datetime(2024, 1, 2, 0, 0, 0, 1000, tzinfo=UTC)
    c = m.RuntimeConfig(data_count=500, end_time=end, start_time=start, initial_capital=5.5,
                        exchange_keys="keys.json", api_secret="s3cr3t-value", api_key="key", permutation_id="p1",
                        active_order_interval=2 ** 64 - 1, candle_topics=[CANDLE], datasource_topics=(DATA,),
                        mode=m.RuntimeMode.LiveTestnet)
    assert c.start_time == start and c.end_time == end and c.end_time.tzinfo == UTC
    assert (c.data_count, c.initial_capital, c.exchange_keys, c.api_key, c.api_secret, c.permutation_id) == (
        500, 5.5, "keys.json", "key", "s3cr3t-value", "p1")
    assert c.datasource_topics == [DATA] and c.candle_topics == [CANDLE]
    text = repr(c)
    assert text == ('{"datasourceTopics":["' + DATA + '"],"initialCapital":5.5,"candleTopics":["' + CANDLE + '"],'
                    '"activeOrderInterval":18446744073709551615,"apiKey":"key","apiSecret":"********",'
                    '"permutationId":"p1","exchangeKeys":"keys.json","startTime":"2024-01-01T00:00:00Z",'
                    '"endTime":"2024-01-02T00:00:00.001Z","dataCount":500}')
    assert str(c) == text


def test_secret_never_shown(m):
    c = config(m, api_key="k", api_secret="hunter2")
    for text in [repr(c), str(c), f"{c}", "%s" % c, repr([c])]:
        assert "hunter2" not in text
    c.api_secret = "another-secret"
    assert "another-secret" not in repr(c) and c.api_secret == "another-secret"


TOPICS = [
    # (candle topics, data topics, error or None)
    ([CANDLE, "candles-1w-ETH/USDT-bybit", "xcandles-1h-BTC/USDT-bybit-extra", "candles-10m-a/b-bybit"], [], None),
    ([], [DATA, "cryptoquant|1d|", "coinglass|1M|a|b"], None),
    (["candles-1W-BTC/USDT-bybit"], [], "Invalid topic passed in for candle topic: candles-1W-BTC/USDT-bybit."),
    (["candles-1h-BTC/USDT-binance"], [], "Invalid topic passed in for candle topic: candles-1h-BTC/USDT-binance."),
    (["candles-1h-BTCUSDT-bybit"], [], "Invalid topic passed in for candle topic: candles-1h-BTCUSDT-bybit."),
    # An OKX option named whole: its expiry (YYMMDD), strike and type (C or P) after the quote.
    (["candles-1m-BTC/USD-240628-60000-C-bybit", "candles-1h-ETH/USD-240628-3000.5-P-bybit"], [], None),
    (["candles-1m-BTC/USD-240628-60000-X-bybit"], [],
     "Invalid topic passed in for candle topic: candles-1m-BTC/USD-240628-60000-X-bybit."),
    (["candles-1m-BTC/USD-2406-60000-C-bybit"], [],
     "Invalid topic passed in for candle topic: candles-1m-BTC/USD-2406-60000-C-bybit."),
    ([CANDLE, "bad"], [], "Invalid topic passed in for candle topic: bad."),
    ([], ["glassnode|1h|x"], "Invalid topic passed in for datasource topic: glassnode|1h|x."),
    ([], ["coinglass|1H|x"], "Invalid topic passed in for datasource topic: coinglass|1H|x."),
    ([], ["coinglass|1h"], "Invalid topic passed in for datasource topic: coinglass|1h."),
    (["bad candle"], ["bad data"], "Invalid topic passed in for candle topic: bad candle."),
]


@pytest.mark.parametrize("candles,data,error", TOPICS)
def test_topic_checks(m, candles, data, error):
    if error is None:
        made = config(m, datasource=data, candles=candles)
        assert (made.candle_topics, made.datasource_topics) == (candles, data)
    else:
        with pytest.raises(Exception) as info:
            config(m, datasource=data, candles=candles)
        assert type(info.value) is Exception and str(info.value) == error


CHECK_ORDER = [
    # the first failing check wins: arguments, times, data count, mode, candle topics, data topics, credentials
    (dict(mode="Paper", candles=["bad"], api_key="k"),
     Exception, "Invalid mode passed in. Runtime currently does not support Paper mode"),
    (dict(candles=["bad"], datasource=["bad"], api_key="k"), Exception, "Invalid topic passed in for candle topic: bad."),
    (dict(datasource=["bad"], api_key="k"), Exception, "Invalid topic passed in for datasource topic: bad."),
    (dict(api_key="k"), Exception, "Api key passed in without Api secret or vice versa!"),
    (dict(api_secret="s"), Exception, "Api key passed in without Api secret or vice versa!"),
    (dict(mode="Paper", start_time=dt.datetime(2024, 1, 1)), TypeError, "Not datetime.timezone.utc"),
    (dict(mode="Paper", data_count=65536), OverflowError, None),
    (dict(mode="Paper", data_count=-1), OverflowError, None),
    (dict(mode="Paper", exchange_keys=5), TypeError, None),
    (dict(mode="Paper", initial_capital=10000), TypeError,
     "argument 'initial_capital': 'int' object cannot be converted to 'PyFloat'"),
    (dict(interval=-1), OverflowError, "argument 'active_order_interval': "),
    (dict(interval=1.0), TypeError, "argument 'active_order_interval': "),
    (dict(candles="candles-1h-BTC/USDT-bybit"), TypeError, "argument 'candle_topics': Can't extract `str` to `Vec`"),
    (dict(initial_capital=1, start_time=dt.datetime(2024, 1, 1)), TypeError, "argument 'initial_capital': "),
    (dict(data_count=-1, exchange_keys=1), OverflowError, None),
]


@pytest.mark.parametrize("case,exc,message", CHECK_ORDER)
def test_check_order(m, case, exc, message):
    case = dict(case)
    if "mode" in case:
        case["mode"] = getattr(m.RuntimeMode, case["mode"])
    with pytest.raises(exc) as info:
        config(m, **case)
    if exc is Exception:
        assert type(info.value) is Exception
    if message is not None:
        assert str(info.value).startswith(message)
        if message == "Not datetime.timezone.utc":
            assert str(info.value) == message


def test_argument_binding(m):
    with pytest.raises(TypeError, match=r"^RuntimeConfig.__new__\(\) missing 1 required positional argument: "
                                        r"'active_order_interval'$"):
        m.RuntimeConfig(m.RuntimeMode.Backtest, [], [])
    with pytest.raises(TypeError, match=r"takes from 4 to 12 positional arguments but 13 were given"):
        m.RuntimeConfig(m.RuntimeMode.Backtest, [], [], 60, *[None] * 9)
    with pytest.raises(TypeError, match="^argument 'mode': 'int' object cannot be converted to 'RuntimeMode'$"):
        m.RuntimeConfig(0, [], [], 60)
    c = m.RuntimeConfig(m.RuntimeMode.Backtest, [], [], 60, None, None, None, None, None, None, None, 65535)
    assert c.data_count == 65535 and c.api_key == "none"


def test_setters_check_nothing(m):
    c = config(m)
    c.mode = m.RuntimeMode.Paper
    c.candle_topics = ["anything"]
    c.api_key = "only-key"
    c.initial_capital = 5000
    assert c.initial_capital == 5000.0
    for attr in ["initial_capital", "exchange_keys", "start_time", "end_time", "data_count"]:
        setattr(c, attr, None)
        assert getattr(c, attr) is None
    assert (c.mode, c.candle_topics, c.api_key) == (m.RuntimeMode.Paper, ["anything"], "only-key")
    assert '"initialCapital":null' in repr(c) and "mode" not in repr(c)
