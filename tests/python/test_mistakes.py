"""A newcomer's mistakes and what korvane says to each, run as a user runs a strategy: a script of
one's own, korvane and examples/ on the path, the stand-ins of examples/local_services.py.

Each case is one row of CASES: the script's part that differs from a correct backtest, and what
must come out of it: the exception `start()` (or the call) raises, a log record, or the value the
strategy noted. Add a row for a new mistake; keep the script parts short. A case may replace
CONFIG's fields, CANDLES, Strategy or run() (which runs after the stand-ins' variables are set)."""
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

import korvane

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# What every case starts from: a correct strategy, its candles and a backtest that replays the
# candles closing from START to START + 10 minutes (11 of them) after a warm-up of 5.
PROLOGUE = '''
import asyncio, datetime as dt, json, logging, sys
from local_services import API_KEY, API_SECRET, LocalServices
from korvane.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode, Symbol
from korvane.runtime import Runtime

UTC = dt.timezone.utc
TOPIC = "candles-1m-BTC/USDT-bybit"
BTC, ETH, BYBIT = Symbol(base="BTC", quote="USDT"), Symbol(base="ETH", quote="USDT"), Exchange.BybitLinear
START = dt.datetime(2024, 3, 1, tzinfo=UTC)
START_MS = int(START.timestamp() * 1000)
MINUTE = 60_000


def candle(open_ms, close=100.0, **changes):
    row = {"start_time": open_ms, "end_time": open_ms + MINUTE, "open": close, "high": close + 1,
           "low": close - 1, "close": close, "volume": 2.0}
    row.update(changes)
    return row


def candles(first_open=START_MS - 6 * MINUTE, count=20):
    return [candle(first_open + i * MINUTE, 100.0 + i) for i in range(count)]


class Strategy:
    def __init__(self):
        self.replayed = []  # end_time of every row replayed, in the order replayed
        self.note = None  # what a case wants to see: printed as "result"

    async def on_init(self, trader): pass
    async def initialize_ringbuffer(self, topics, count, data): pass
    async def update_ringbuffer(self, topic, row):
        self.replayed.append(int(row["end_time"]))
    async def on_candle_closed(self, trader, topic, symbol): pass
    async def on_datasource_interval(self, trader, topic): pass
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass
    async def on_active_order_interval(self, trader, orders): pass
    async def on_backtest_complete(self, trader): pass
    async def on_market_update(self, trader, first, second): pass
    async def set_param(self, identifier, value): pass


CONFIG = dict(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC], active_order_interval=60,
              api_key=API_KEY, api_secret=API_SECRET, initial_capital=10_000.0, start_time=START,
              end_time=START + dt.timedelta(minutes=10), data_count=5)
CANDLES = candles()


async def run(runtime, config, strategy):
    await runtime.connect(config, strategy)
    return await runtime.start()
'''

# Runs the case: prints one JSON line with what was raised, the records of WARNING and above
# and the strategy's note.
EPILOGUE = '''
class Keep(logging.Handler):
    records = []
    def emit(self, record):
        traceback = logging.Formatter().formatException(record.exc_info) if record.exc_info else None
        self.records.append([record.name, record.levelname, record.getMessage(), traceback])

logging.basicConfig(level=logging.WARNING, handlers=[Keep(level=logging.WARNING)])
strategy = Strategy()
raised = None
with (LocalServices(candles_file=CANDLES_FILE) if "CANDLES_FILE" in globals()
      else LocalServices(candles={TOPIC: CANDLES})) as services:
    services.apply()
    try:
        asyncio.run(run(Runtime(), RuntimeConfig(**CONFIG), strategy))
    except BaseException as error:
        raised = {"types": [t.__name__ for t in type(error).__mro__], "text": str(error)}
print(json.dumps({"raised": raised, "records": Keep.records, "result": strategy.note}))
'''


RINGBUFFER_FAILED = "An error occurred while calling Python's `update_ringbuffer` handler: "


def raises(kind, pattern, records=None):
    """start() (or the case's call) raises `kind`, whose text matches `pattern`; with `records`,
    a list of (logger, pattern), those are all the records of WARNING and above, in order."""
    return ("raises", kind, pattern, records)


def logs(logger, pattern, times=None, traceback=None):
    """An ERROR record of `logger` matches `pattern` (exactly `times` times, when given), each
    with a traceback matching `traceback` when that is given; the run itself ends well."""
    return ("logs", logger, pattern, times, traceback)


def notes(value):
    """The run ends well, and the strategy's note is `value`."""
    return ("notes", value)


QUIET = ("quiet",)  # the run ends well and logs no WARNING or ERROR


def strategy_with(*hooks):
    """The correct strategy with some hooks replaced (each a method's source text)."""
    body = "".join(textwrap.indent(textwrap.dedent(hook).strip() + "\n", "    ") for hook in hooks)
    return f"class Strategy(Strategy):\n{body}"


def refused_candle(change, fault):
    """Candle 8 (closing at START + 3 minutes) changed by `change` (a dict's keywords): the run is
    refused with `fault`, naming the topic and the candle's time."""
    return (f"CANDLES = candles()\nCANDLES[8].update({change})",
            raises("Exception", r"Refused candle of candles-1m-BTC/USDT-bybit closing at 1709251380000 "
                                r"\(2024-03-01T00:03:00Z\): " + re.escape(fault)))


def written_candle(index, change, refusal):
    """The candle file written directly (the stand-in's writer refuses such rows), candle `index`
    changed by `change` (code on `row`, every value a text): start() is refused with `refusal`."""
    return ("import json, os, tempfile\n"
            "ROWS = [{k: str(v) for k, v in row.items()} for row in candles()]\n"
            f"row = ROWS[{index}]\n{change}\n"
            "CANDLES_FILE = os.path.join(tempfile.mkdtemp(), 'candles.json')\n"
            "with open(CANDLES_FILE, 'w') as f:\n    json.dump({TOPIC: ROWS}, f)",
            raises("Exception", "^An error occurred while executing the runtime: " + re.escape(refusal) + "$"))


def replayed_candle(change, fault):
    """Candle 8 (closing at START + 3 minutes), written directly, changed by `change`."""
    return written_candle(8, change, "Refused candle of candles-1m-BTC/USDT-bybit closing at 1709251380000 "
                                     "(2024-03-01T00:03:00Z): " + fault)


def before_connect(call):
    """`call` of a Runtime never connected: a RuntimeError naming the call and connect()."""
    return (f"async def run(runtime, config, strategy):\n    await runtime.{call}",
            raises("RuntimeError", re.escape(f"Runtime.{call.split('(')[0]}() needs a connected runtime: "
                                             "await Runtime.connect() first")))


SIGNATURE = re.escape("async def on_candle_closed(self, trader, topic, symbol)")

CASES = [
    # ---- hooks that cannot be called ----
    ("hook one argument short",
     strategy_with("async def on_candle_closed(self, trader, topic): pass"),
     raises("Exception", r"`on_candle_closed`.*TypeError: too many positional arguments.*" + SIGNATURE)),
    ("hook one argument too many",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol, extra): pass"),
     raises("Exception", r"`on_candle_closed`.*TypeError: missing a required argument: 'extra'.*" + SIGNATURE)),
    ("misspelt hook",
     "Strategy.on_candle_close = Strategy.on_candle_closed\ndel Strategy.on_candle_closed",
     raises("Exception", r"AttributeError: 'Strategy' object has no attribute 'on_candle_closed'.*" + SIGNATURE)),
    ("hook with plain def",
     strategy_with("def on_candle_closed(self, trader, topic, symbol): pass"),
     raises("Exception", r"`on_candle_closed`.*TypeError: .*not a coroutine function.*" + SIGNATURE)),
    ("hook the run can go on without, with plain def, reported once",
     strategy_with("def on_trade(self, trader, trade): pass"),
     logs("korvane.runtime", r"`on_trade`.*TypeError: .*async def on_trade\(self, trader, trade\)", times=1)),
    ("that hook, once called, ends the run with the same text and no other record",
     strategy_with("def on_trade(self, trader, trade): pass",
                   "async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    if len(self.replayed) == 1:\n"
                   "        await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)"),
     raises("Exception", r"^An error occurred while executing the runtime: Strategy hook `on_trade` cannot be called: "
                         r"TypeError: .*not a coroutine function",
            records=[("korvane.runtime", r"^Strategy hook `on_trade` cannot be called: ")])),
    # ---- candles outside the window, and rows that cannot be candles ----
    ("window after the last candle",
     "CANDLES = candles(first_open=START_MS - 3 * 24 * 60 * MINUTE)",
     raises("Exception", r"No candle of candles-1m-BTC/USDT-bybit closes between 2024-03-01T00:00:00Z "
                         r"and 2024-03-01T00:10:00Z")),
    ("times in seconds",
     "CANDLES = [dict(row, start_time=row['start_time'] // 1000, end_time=row['end_time'] // 1000)"
     " for row in candles()]",
     raises("Exception", r"No candle of candles-1m-BTC/USDT-bybit closes between")),
    ("missing minutes replay no candle twice and none before start_time",
     "CANDLES = [row for i, row in enumerate(candles(count=25)) if i not in (8, 9, 10)]\n"
     "class Strategy(Strategy):\n"
     "    async def on_backtest_complete(self, trader):\n"
     "        self.note = [min(self.replayed) == START_MS, len(self.replayed), sorted(set(self.replayed)) == self.replayed]",
     notes([True, 8, True])),
    ("duplicate row",
     "CANDLES = candles()\nCANDLES.insert(9, dict(CANDLES[8]))",
     raises("Exception", r"candles-1m-BTC/USDT-bybit.*1709251380000.*repeats the time of the candle before it")),
    ("high below low", *refused_candle("high=90.0, low=110.0", "high 90.0 is below low 110.0")),
    ("price of zero", *refused_candle("low=0.0", "low 0.0 is not above zero")),
    ("close that is not a number", *refused_candle("close='abc'", "close 'abc' is not a finite number")),
    ("close that is not finite", *refused_candle("close='nan'", "close 'nan' is not a finite number")),
    # ---- rows the trader cannot read, or that cannot be a candle of their topic ----
    ("replayed candle without volume", *replayed_candle("del row['volume']", "it has no volume")),
    ("replayed candle whose start_time is no number",
     *replayed_candle("row['start_time'] = 'abc'", "start_time 'abc' is not a whole number of milliseconds")),
    ("replayed close above the high",
     *replayed_candle("row.update(close='150', high='109', low='107')", "close 150 lies outside low 107 .. high 109")),
    ("replayed open below the low", *replayed_candle("row['open'] = '90'", "open 90 lies outside low 107.0 .. high 109.0")),
    ("replayed negative volume", *replayed_candle("row['volume'] = '-2'", "volume -2 is below zero")),
    ("replayed candle five minutes long under a 1m topic",
     *replayed_candle("row['start_time'] = str(int(row['end_time']) - 5 * MINUTE)",
                      "it runs from 1709251080000 to 1709251380000, not one interval of 60000 ms")),
    ("warm-up candle with a negative volume",
     *written_candle(3, "row['volume'] = '-2'", "Refused a warm-up candle of candles-1m-BTC/USDT-bybit ending "
                                               "1709251080000: volume -2 is below zero")),
    # ---- a second start, hooks that give no awaitable, a hook's exception ----
    ("start again after the run",
     "async def run(runtime, config, strategy):\n"
     "    await runtime.connect(config, strategy)\n"
     "    await runtime.start()\n"
     "    await runtime.set_param('a', 'b')\n"
     "    await runtime.start()",
     raises("RuntimeError", r"^This Runtime has already run: create a new Runtime, connect it and start it$")),
    ("hook whose call gives no awaitable",
     "Strategy.on_candle_closed = lambda self, trader, topic, symbol: None",
     raises("Exception", r"^An error occurred while executing the runtime: Strategy hook `on_candle_closed` returned "
                         r"NoneType, which cannot be awaited: write it as `async def on_candle_closed\(\.\.\.\)`, "
                         r"or have it return an awaitable$")),
    ("async hook behind a decorator without functools.wraps",
     "def timed(hook):\n"
     "    def wrapper(*args):\n"
     "        return hook(*args)\n"
     "    return wrapper\n"
     "class Strategy(Strategy):\n"
     "    @timed\n"
     "    async def on_candle_closed(self, trader, topic, symbol):\n"
     "        self.note = (self.note or 0) + 1",
     notes(11)),
    ("async hook behind a lambda or a partial",
     "import functools\n"
     "class Strategy(Strategy):\n"
     "    def __init__(self):\n"
     "        super().__init__()\n"
     "        self.note = [0, 0]\n"
     "        self.on_candle_closed = lambda *args: self.closed(0, *args)\n"
     "        self.on_backtest_complete = functools.partial(self.closed, 1)\n"
     "    async def closed(self, which, *args):\n"
     "        self.note[which] += 1",
     notes([11, 1])),
    # A hook that raises when it is called, before it gives its awaitable, fails as one that
    # raises when awaited: its prefix, and one ERROR record with the traceback.
    *[(f"{kind} raised by a ring-buffer hook keeps its type",
       "import functools\n"
       "class Strategy(Strategy):\n"
       "    def __init__(self):\n"
       "        super().__init__()\n"
       f"        self.update_ringbuffer = functools.partial(self.fails, {kind})\n"
       "    def fails(self, kind, topic, row):\n"
       "        raise kind('boom')",
       raises("Exception", "^An error occurred while executing the runtime: " + re.escape(RINGBUFFER_FAILED) +
              f"{kind}: boom$", [("korvane.utils", "^" + re.escape(RINGBUFFER_FAILED) + f"{kind}: boom$")]))
      for kind in ("Exception", "ValueError")],
    ("ring-buffer hook raising when awaited",
     strategy_with("async def update_ringbuffer(self, topic, row):\n    raise ValueError('boom')"),
     raises("Exception", "^An error occurred while executing the runtime: " + re.escape(RINGBUFFER_FAILED) +
            "ValueError: boom$", [("korvane.utils", "^" + re.escape(RINGBUFFER_FAILED) + "ValueError: boom$")])),
    ("ring-buffer hook behind a decorator whose wrapper raises at its call",
     "import functools\n"
     "def guarded(hook):\n"
     "    @functools.wraps(hook)\n"
     "    def wrapper(self, *args):\n"
     "        return hook(self, *args) if self.ready else self.refuse()\n"
     "    return wrapper\n"
     "class Strategy(Strategy):\n"
     "    ready = False\n"
     "    def refuse(self):\n"
     "        raise ValueError('not ready')\n"
     "    @guarded\n"
     "    async def update_ringbuffer(self, topic, row): pass",
     raises("Exception", "^An error occurred while executing the runtime: " + re.escape(RINGBUFFER_FAILED) +
            "ValueError: not ready$", [("korvane.utils", "^" + re.escape(RINGBUFFER_FAILED) + "ValueError: not ready$")])),
    ("candle hook lambda raising at its call",
     "def boom(*args):\n"
     "    raise ValueError('boom')\n"
     "Strategy.on_candle_closed = lambda self, trader, topic, symbol: boom()",
     logs("korvane.utils", "^" + re.escape("An error occurred while calling Python's `on_candle_closed` handler: ") +
          "ValueError: boom$", times=11, traceback=r"in boom\n.*ValueError: boom$")),
    ("trade-event hook lambda raising at its call",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    if not self.note:\n"
                   "        self.note = 1\n"
                   "        await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)")
     + "\nStrategy.on_order_update = lambda self, trader, update: {}['missing']",
     raises("Exception", "^An error occurred while executing the runtime: " +
            re.escape("An error occurred while calling Python's `on_order_update` handler: KeyError: 'missing'") + "$",
            [("korvane.utils", "^" + re.escape("An error occurred while calling Python's `on_order_update` handler: "
                                               "KeyError: 'missing'") + "$")])),
    ("completion hook raising at its call",
     "Strategy.on_backtest_complete = lambda self, trader: 1 / 0",
     raises("Exception", "^An error occurred while executing the runtime: " +
            re.escape("An error occurred while calling Python's `on_backtest_complete` handler: ZeroDivisionError: ") +
            "division by zero$",
            [("korvane.utils", "^" + re.escape("An error occurred while calling Python's `on_backtest_complete` "
                                               "handler: ZeroDivisionError: division by zero") + "$")])),
    # ---- calls in the wrong order ----
    ("start before connect", *before_connect("start()")),
    ("set_param before connect", *before_connect("set_param('a', 'b')")),
    # ---- markets the backtest has no candles for, and no price yet ----
    ("order on an exchange without candles",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    await trader.open(Exchange.OkxLinear, BTC, OrderSide.Buy, 0.01, False)"),
     logs("korvane.utils", r"Failed strategy order: No market data for symbol BTC/USDT on okx_linear")),
    ("price on an exchange without candles",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    await trader.get_current_price(Exchange.OkxLinear, BTC)"),
     logs("korvane.utils", r"No market data for symbol BTC/USDT on okx_linear")),
    ("position on an exchange without candles",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    await trader.position(Exchange.OkxLinear, BTC)"),
     logs("korvane.utils", r"No market data for symbol BTC/USDT on okx_linear")),
    ("price before the first candle",
     strategy_with("async def on_init(self, trader):\n    await trader.get_current_price(BYBIT, BTC)"),
     raises("Exception", r"No market data for symbol BTC/USDT yet")),
    # ---- errors that name what failed (the data service's answers, the configuration) ----
    ("data service answering 404",
     "import os\n"
     "_run = run\n"
     "async def run(runtime, config, strategy):\n"
     "    os.environ['DATASOURCE_RESTFUL_HOST'] += '/no-such-path'\n"
     "    return await _run(runtime, config, strategy)",
     raises("Exception", r"\(the data service answered 404 Not Found to GET "
                         r"/no-such-path/historical_candles_normalized\)")),
    ("data service host without a scheme",
     "import os\n"
     "_run = run\n"
     "async def run(runtime, config, strategy):\n"
     "    os.environ['DATASOURCE_RESTFUL_HOST'] = os.environ['DATASOURCE_RESTFUL_HOST'].split('://')[1]\n"
     "    return await _run(runtime, config, strategy)",
     raises("Exception", r"Invalid data service URL \"127\.0\.0\.1:\d+/historical_candles_normalized\" "
                         r"\(DATASOURCE_RESTFUL_HOST followed by /historical_candles_normalized\): it has no scheme; "
                         r"the host is written as https://HOST or https://HOST:PORT")),
    ("price of a symbol without candles names the price call",
     strategy_with("async def on_candle_closed(self, trader, topic, symbol):\n"
                   "    try:\n"
                   "        await trader.get_current_price(BYBIT, ETH)\n"
                   "    except Exception as error:\n"
                   "        self.note = str(error).split(': ')[0]"),
     notes("Failed getting current price")),
    ("warm-up candle whose close is not a number",
     "CANDLES = candles()\nCANDLES[3].update(close='abc')",
     raises("Exception", r"Refused a warm-up candle of candles-1m-BTC/USDT-bybit ending 1709251080000: "
                         r"close 'abc' is not a finite number")),
    ("data_count out of range",
     "CONFIG['data_count'] = 70000",
     raises("OverflowError", r"argument 'data_count': 70000 is out of range: an int from 0 to 65535 is expected")),
    ("negative active_order_interval",
     "CONFIG['active_order_interval'] = -1",
     raises("OverflowError", r"argument 'active_order_interval': -1 is out of range: an int from 0 to "
                             r"18446744073709551615 is expected")),
    # ---- a normal end ----
    ("a normal backtest end", "", QUIET),
]


def run_as_a_user_does(folder, case):
    script = folder / "my_strategy.py"
    script.write_text(PROLOGUE + "\n" + case + "\n" + EPILOGUE, encoding="utf-8")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(korvane.__file__), os.path.abspath(EXAMPLES)])
    run = subprocess.run([sys.executable, str(script)], cwd=folder, env=env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case, expected", [row[1:] for row in CASES], ids=[row[0] for row in CASES])
def test_a_mistake_is_said_out_loud(tmp_path, case, expected):
    out = run_as_a_user_does(tmp_path, case)
    raised, records = out["raised"], out["records"]
    if expected[0] == "raises":
        _, kind, pattern, only = expected
        assert raised, f"nothing raised; records: {records}"
        assert kind in raised["types"] and "Exception" in raised["types"], raised
        assert re.search(pattern, raised["text"], re.S), raised["text"]
        if only is not None:
            assert len(records) == len(only) and all(
                logger == name and re.search(text, message) for (name, _, message, _), (logger, text) in zip(records, only)
            ), records
        return
    assert raised is None, raised
    if expected[0] == "logs":
        _, logger, pattern, times, traceback = expected
        found = [r for r in records if r[0] == logger and r[1] == "ERROR" and re.search(pattern, r[2], re.S)]
        assert found if times is None else len(found) == times, records
        if traceback is not None:
            assert all(r[3] and re.search(traceback, r[3], re.S) for r in found), found
    elif expected[0] == "notes":
        assert out["result"] == expected[1], out
    else:
        assert records == [], records
