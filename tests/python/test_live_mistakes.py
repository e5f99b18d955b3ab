"""The live mistakes of README.md's "Mistakes and what they say when trading live", each checked
against the offline stand-ins (the Bybit mock process, tests/mocks/data_service.py and
tests/mocks/management_service.py), in fresh interpreters."""
import json
import os
import re
import textwrap
import urllib.parse

import pytest

from conftest import run_python
from conftest import BybitMock
from test_trader import SECRET


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

PRELUDE = textwrap.dedent("""
    import asyncio, json, logging, os, sys, tempfile
    sys.path.insert(0, %r)
    import live_example
    from korvane.models import (Direction, Exchange, OrderParams, OrderSide, OrderType, RuntimeConfig, RuntimeMode,
                                StopParams, Symbol, TimeInForce)
    from korvane.runtime import Runtime
    BYBIT, BTC = live_example.BYBIT, live_example.BTC
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.name, record.levelname, record.getMessage()])
    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.WARNING)

    async def attempt(call):
        try:
            await call
            return None
        except Exception as error:
            return str(error)
""" % EXAMPLES)

# A live run whose strategy makes each mistake once, on the first closed candle, catching each.
STRATEGY_MISTAKES = PRELUDE + textwrap.dedent("""
    seen = {}
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            # A failing status, as a proxy or an exchange's edge answers a path it does not serve.
            self.ask("reply-status 404 /v5/order/cancel no route")

        def stop(self):
            seen["orders"] = [json.loads(r["body"]) for r in self.ask("requests") if r["target"] == "/v5/order/create"]
            super().stop()
    live_example.BybitMock = Mock

    class Mistakes(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            out = {}
            foo = Symbol(base="FOO", quote="USDT")
            out["unknown symbol"] = await attempt(trader.open(BYBIT, foo, OrderSide.Buy, 0.01, False, limit=100.0))
            out["quantity below the minimum"] = await attempt(
                trader.open(BYBIT, BTC, OrderSide.Buy, 0.0001, False, limit=19000.0))
            out["limit at price 0"] = await attempt(trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False, limit=0.0))
            out["limit at 0.04 on a 0.10 tick"] = await attempt(
                trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False, limit=0.04))
            out["stop-limit whose price reaches 0"] = await attempt(trader.order(OrderParams(
                OrderSide.Buy, 0.01, BTC, BYBIT, False, limit=0.09, stop=StopParams(15500.0, Direction.Up))))
            out["no keys for the market"] = await attempt(
                trader.open(Exchange.OkxLinear, BTC, OrderSide.Buy, 0.01, False, limit=100.0))
            before = len(records)
            out["a non-2xx reply"] = await attempt(trader.cancel(BYBIT, BTC, "no-such-order"))
            # On a loaded machine its record may come after the answer: wait for it, then a while
            # longer for a second one.
            for _ in range(300):
                if len(records) > before:
                    break
                await asyncio.sleep(0.01)
            await asyncio.sleep(0.3)
            out["records of the caught cancel"] = records[before:]
            out["bracket off the tick"] = await attempt(trader.open(
                BYBIT, BTC, OrderSide.Buy, 0.01, False, limit=15000.123, take_profit=15200.123, stop_loss=14800.123))
            out["buy off the tick"] = await attempt(trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False, limit=15000.123))
            out["sell off the tick"] = await attempt(
                trader.open(BYBIT, BTC, OrderSide.Sell, 0.01, False, limit=15000.123))
            seen["out"] = out
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(Mistakes())
    print(json.dumps(seen))
""")

# Runtime.connect with a wrong configuration or keys file, each in its own connect.
CONNECT_MISTAKES = PRELUDE + textwrap.dedent("""
    class Quiet(live_example.BuyOnFirstClose):
        pass

    bybit = live_example.BybitMock()
    data = live_example.DataService(now_ms=live_example.T + 30_000)
    os.environ.update({**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file})
    folder = tempfile.mkdtemp(prefix="korvane-keys-")
    entry = {"exchange": "bybit_linear", "api_key": live_example.API_KEY, "api_secret": live_example.API_SECRET,
             "environment": "testnet"}
    files = {
        "keys file missing": None,
        "keys file not JSON": "[{",
        "keys entry without api_secret": json.dumps([{k: v for k, v in entry.items() if k != "api_secret"}]),
        "demo entry": json.dumps([{**entry, "environment": "demo"}]),
    }
    out = {}
    async def connect(path, data_count=5):
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                               active_order_interval=1, api_key=live_example.API_KEY,
                               api_secret=live_example.API_SECRET, data_count=data_count, exchange_keys=path)
        return await Runtime().connect(config, Quiet())
    try:
        for name, text in files.items():
            path = os.path.join(folder, name.replace(" ", "-") + ".json")
            if text is not None:
                with open(path, "w") as f:
                    f.write(text)
            out[name] = (asyncio.run(attempt(connect(path))) or "").replace(folder, "<folder>")
        out["no data_count"] = asyncio.run(attempt(connect(None, data_count=None)))
    finally:
        data.stop()
        bybit.stop()
    print(json.dumps(out))
""")

# Trader.connect with a wrong secret or address, then calls for another market.
TRADER_MISTAKES = PRELUDE + textwrap.dedent("""
    from korvane.models import Environment
    from korvane.trader import Trader
    async def main():
        out = {}
        out["secret not registered"] = await attempt(
            Trader.connect("my-secret", "test-token", BYBIT, Environment.Testnet))
        out["management service unreachable"] = await attempt(
            Trader.connect("s1", "test-token", BYBIT, Environment.Testnet, api_url="http://127.0.0.1:1"))
        trader = await Trader.connect("s1", "test-token", BYBIT, Environment.Testnet)
        trader.subscribe_order_update()  # the mock pushes the updates of what it fills
        out["positions on another market"] = await attempt(trader.get_open_positions(Exchange.OkxLinear, BTC))
        out["order on another market"] = await attempt(trader.place_order(
            Exchange.OkxLinear, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 30000.0, False, False,
            False))
        for name, side, price in [("buy off the tick", OrderSide.Buy, 30000.123),
                                  ("sell off the tick", OrderSide.Sell, 30000.123),
                                  ("limit at price 0", OrderSide.Buy, 0.0),
                                  ("limit at 0.04 on a 0.10 tick", OrderSide.Buy, 0.04)]:
            out[name] = await attempt(trader.place_order(
                BYBIT, BTC, side, OrderType.Limit, TimeInForce.GTC, 0.01, price, False, False, False))
        out["bracket off the tick"] = await attempt(trader.place_order(
            BYBIT, BTC, OrderSide.Sell, OrderType.Limit, TimeInForce.GTC, 0.01, 30000.123, False, False, False,
            "bracket", {"takeProfit": "29000.177", "stopLoss": "31000.123", "tpslMode": "Partial"}))
        print(json.dumps(out))
    asyncio.run(main())
""")


def outcome(code, **env):
    result = run_python(code, timeout=120, **env)
    assert result.returncode == 0, result.stdout + result.stderr
    return json.loads(result.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def strategy_mistakes():
    return outcome(STRATEGY_MISTAKES)


@pytest.fixture(scope="module")
def connect_mistakes():
    return outcome(CONNECT_MISTAKES)


FAILED_ORDER = "Failed strategy order: "
REST = "An error occurred while calling the exchange's rest API: "

STRATEGY_ROWS = [
    ("unknown symbol",
     FAILED_ORDER + "Initalized on startup: no trading rules for FOO/USDT on bybit_linear; only the symbols of the "
                    "run's candle topics are loaded at connect()"),
    ("quantity below the minimum",
     FAILED_ORDER + REST + "The quantity is invalid: 0.0001 (cut to 0.0 at the instrument's 3 decimal places), "
                           "quantity must be within: 0.001, and: 100.0"),
    ("limit at price 0", FAILED_ORDER + "The price is invalid: 0.0, a limit order needs a price above zero"),
    ("limit at 0.04 on a 0.10 tick",
     FAILED_ORDER + "The price is invalid: 0.04 (0.0 on the instrument's tick 0.1), a limit order needs a price "
                    "above zero"),
    ("stop-limit whose price reaches 0",
     FAILED_ORDER + "The price is invalid: 0.09 (0.0 on the instrument's tick 0.1), a stop-limit order needs a "
                    "price above zero"),
    ("no keys for the market",
     FAILED_ORDER + "Attempted to place order on exchange that had no api credentials passed in by "
                    "exchange-keys.json: no keys for okx_linear (the keys given are for bybit_linear)"),
    ("a non-2xx reply",
     re.compile("^" + re.escape("Failed cancel order: " + REST + "Type: ParsingError Message: Unable to parse "
                                "response.content: ") + ".*" +
                re.escape("no route Code None (the exchange answered 404 Not Found to POST /v5/order/cancel)") + "$",
                re.S)),
    ("bracket off the tick", None),
    ("buy off the tick", None),
    ("sell off the tick", None),
]


@pytest.mark.parametrize("mistake, text", STRATEGY_ROWS, ids=[row[0] for row in STRATEGY_ROWS])
def test_a_strategys_live_mistake_says_what_failed(strategy_mistakes, mistake, text):
    said = strategy_mistakes["out"][mistake]
    if isinstance(text, re.Pattern):
        assert text.match(said), said
    else:
        assert said == text


def test_prices_go_onto_the_tick_toward_the_passive_side(strategy_mistakes):
    # Every order of the run but the refused ones: the three off the tick come last.
    *_, bracket, buy, sell = strategy_mistakes["orders"]
    assert (buy["side"], buy["price"]) == ("Buy", "15000.1")
    assert (sell["side"], sell["price"]) == ("Sell", "15000.2")
    # A bracket's exits go away from the market: a long's take profit up, its stop loss down.
    assert [bracket[key] for key in ("side", "price", "takeProfit", "stopLoss")] == [
        "Buy", "15000.1", "15200.2", "14800.1"]
    # The limits at 0 and at a price that is 0 on its tick were not sent.
    assert all(order["price"] != "0" for order in strategy_mistakes["orders"])
    assert len(strategy_mistakes["orders"]) == 3


def test_a_caught_failure_is_logged_once(strategy_mistakes):
    (record,) = strategy_mistakes["out"]["records of the caught cancel"]
    assert record[1] == "WARNING" and "status: 404" in record[2], record


CONNECT_ROWS = [
    ("keys file missing",
     "Failed to create a runtime: No such file or directory: cannot open the exchange_keys file "
     "<folder>/keys-file-missing.json"),
    ("keys file not JSON",
     "Failed to create a runtime: EOF while parsing an object at line 1 column 2 in the exchange_keys file "
     "<folder>/keys-file-not-JSON.json"),
    ("keys entry without api_secret",
     re.compile(r"^Failed to create a runtime: missing field `api_secret` at line 1 column \d+ in the exchange_keys "
                r"file <folder>/keys-entry-without-api_secret\.json$")),
    ("demo entry",
     "Failed to create a runtime: Conflicting environment in retrieved api keys: the entry for bybit_linear is for "
     "Demo, a LiveTestnet run needs Testnet keys"),
    ("no data_count", "`data_count` is required when `mode` is RuntimeMode.LiveTestnet"),
]


@pytest.mark.parametrize("mistake, text", CONNECT_ROWS, ids=[row[0] for row in CONNECT_ROWS])
def test_a_live_connect_mistake_says_what_failed(connect_mistakes, mistake, text):
    said = connect_mistakes[mistake]
    if isinstance(text, re.Pattern):
        assert text.match(said), said
    else:
        assert said.endswith(text), said


TRADER_ROWS = {
    "secret not registered":
        'Failed creating a Trader: Secret for BybitLinear(Testnet) was not registered: none of the 1 secrets the '
        'access token returned has the id "my-secret"',
    "management service unreachable":
        'Failed creating a Trader: Failed connecting to management api: transport error (address '
        '"http://127.0.0.1:1", from api_url)',
    "positions on another market": "MULTISYMBOL TODO: this Trader trades bybit_linear only, asked for okx_linear",
    "order on another market":
        "Attempted to order on exchange with no api_key: this Trader trades bybit_linear only, asked for okx_linear",
    "buy off the tick": None,
    "sell off the tick": None,
    "limit at price 0": REST + "The price is invalid: 0.0, a limit order needs a price above zero",
    "limit at 0.04 on a 0.10 tick":
        REST + "The price is invalid: 0.04 (0.0 on the instrument's tick 0.1), a limit order needs a price above zero",
    "bracket off the tick": None,
}


def test_a_trader_mistake_says_what_failed(management_mock):
    mock = management_mock(script={"secrets": [SECRET]})
    bybit = BybitMock()
    try:
        said = outcome(TRADER_MISTAKES, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                       SSL_CERT_FILE=bybit.ca_file)
        orders = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    finally:
        bybit.stop()
    assert said == TRADER_ROWS
    # Only the three off the tick were sent, each on the tick toward its passive side; the short
    # bracket's exits away from the market (take profit down, stop loss up).
    assert [(order["side"], order["price"]) for order in orders] == [
        ("Buy", "30000.1"), ("Sell", "30000.2"), ("Sell", "30000.2")]
    assert (orders[2]["takeProfit"], orders[2]["stopLoss"]) == ("29000.1", "31000.2")


# What the stand-in answers a placement with, in turn: late (20 s past the REST time-out of 10 s,
# the order placed), a refusal, a 502 with nothing placed, and a refusal of the key.
REFUSAL = ('{"retCode":110003,"retMsg":"Order price exceeds the allowable range","result":{},"retExtInfo":{},'
           '"time":1700000000000}')
BAD_KEY = '{"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1700000000000}'
FATE_STEPS = [("held past the time-out", "hold 30000"),
              ("refused", "reply-status 200 /v5/order/create " + REFUSAL),
              ("502, nothing placed", "reply-status 502 /v5/order/create bad gateway"),
              ("a bad key", "reply-status 200 /v5/order/create " + BAD_KEY)]

# A live strategy's market open() and limit orders, each after its step.
STRATEGY_FATES = PRELUDE + textwrap.dedent("""
    seen = {"out": {}}
    STEPS = %r
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            seen["mock"] = self

        def stop(self):
            requests = self.ask("requests")
            seen["sent"] = [json.loads(r["body"])["orderLinkId"] for r in requests
                            if r["target"] == "/v5/order/create"]
            seen["asked"] = [r["target"] for r in requests if r["method"] == "GET"]
            super().stop()
    live_example.BybitMock = Mock

    class Fates(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            for name, command in STEPS:
                seen["mock"].ask(command)
                try:
                    placed = await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)
                    seen["out"][name] = {"placed": placed.client_order_id, "id": placed.exchange_order_id}
                except Exception as error:
                    seen["out"][name] = {"error": str(error)}
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(Fates())
    del seen["mock"]
    print(json.dumps(seen))
""") % (FATE_STEPS,)

# The same on a Trader: place_order, the last two under a client id of the caller's.
TRADER_FATES = PRELUDE + textwrap.dedent("""
    from korvane.models import Environment
    from korvane.trader import Trader
    STEPS = %r
    async def main(bybit):
        out = {}
        trader = await Trader.connect("s1", "test-token", BYBIT, Environment.Testnet)
        for (name, command), client_id in zip(STEPS, [None, "mine-2", "mine-3", "mine-4"]):
            bybit.ask(command)
            try:
                placed = await trader.place_order(BYBIT, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01,
                                                  0.0, False, False, False, client_id)
                out[name] = {"placed": placed.client_order_id, "id": placed.exchange_order_id}
            except Exception as error:
                out[name] = {"error": str(error)}
        return out
    bybit = live_example.BybitMock()
    os.environ.update({"KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file})
    try:
        out = asyncio.run(main(bybit))
        requests = bybit.ask("requests")
        out["sent"] = [json.loads(r["body"])["orderLinkId"] for r in requests if r["target"] == "/v5/order/create"]
        out["asked"] = [r["target"] for r in requests if r["method"] == "GET"]
    finally:
        bybit.stop()
    print(json.dumps(out))
""") % (FATE_STEPS,)


def looked_up(asked, client_id):
    """The requests among `asked` (the targets of the GETs sent) that name `client_id`."""
    return [target for target in asked
            if urllib.parse.parse_qs(urllib.parse.urlsplit(target).query).get("orderLinkId") == [client_id]]


def searched(client_id, among):
    """The GETs that look for the order placed under `client_id` in each of `among`: the open
    orders, the recent closed ones, the order history."""
    query = "category=linear&{}orderLinkId=%s&symbol=BTCUSDT" % client_id
    paths = {"open": "/v5/order/realtime?" + query.format(""),
             "closed": "/v5/order/realtime?" + query.format("openOnly=1&"),
             "history": "/v5/order/history?" + query.format("")}
    return [paths[place] for place in among]


def check_fates(out, sent, asked):
    # Held past the time-out: looked up by the client id it went with (found among the closed
    # orders, filled at once), and reported placed.
    held = out["held past the time-out"]
    assert held.get("placed") == sent[0] and held["id"], held
    assert looked_up(asked, sent[0]) == searched(sent[0], ["open", "closed"]), asked
    # A refusal names its kind as the REST error shows it; nothing is looked up for it.
    refused = out["refused"]["error"]
    assert "Type: InvalidOrder Message: Order price exceeds the allowable range Code Some(110003)" in refused, refused
    assert looked_up(asked, sent[1]) == [], asked
    # A 502: the look-up searches everywhere and finds nothing, so its fate is unknown, never a
    # refusal, and the client id is named.
    unknown = out["502, nothing placed"]["error"]
    assert "Type: FateUnknown Message: fate unknown" in unknown and '"%s"' % sent[2] in unknown, unknown
    assert "InvalidOrder" not in unknown and "Timeout(" not in unknown, unknown
    assert looked_up(asked, sent[2]) == searched(sent[2], ["open", "closed", "history"]), asked
    # A refused key names its kind too.
    bad_key = out["a bad key"]["error"]
    assert "Type: Authentication Message: API key is invalid. Code Some(10003)" in bad_key, bad_key
    assert looked_up(asked, sent[3]) == [], asked


# Both run with the product's own REST bounds (not the suites' patient ones): the first placement
# is held past them.
def test_a_strategys_order_of_unsettled_fate_is_looked_up_and_a_refusal_names_its_kind():
    out = outcome(STRATEGY_FATES, KORVANE_TEST_REST_PATIENCE=None)
    sent = out["sent"]
    assert len(sent) == len(FATE_STEPS) and all(sent), sent
    check_fates(out["out"], sent, out["asked"])
    assert all(said.get("error", "").startswith(FAILED_ORDER) for name, said in out["out"].items()
               if name != "held past the time-out"), out


def test_a_traders_order_of_unsettled_fate_is_looked_up_and_a_refusal_names_its_kind(management_mock):
    mock = management_mock(script={"secrets": [SECRET]})
    out = outcome(TRADER_FATES, MANAGEMENT_API_URL=mock.url(), KORVANE_TEST_REST_PATIENCE=None)
    sent = out["sent"]
    assert sent[1:] == ["mine-2", "mine-3", "mine-4"] and sent[0], "every placement goes with a client id: %r" % sent
    check_fates(out, sent, out["asked"])


# A live strategy's open() calls given up while the exchange answers each placement 3 s late (the
# order placed at once): one by wait_for's bound, one cancelled once its order reached the
# exchange, and one cancelled while it waited its turn behind that one.
GIVEN_UP = PRELUDE + textwrap.dedent("""
    import time
    seen = {"updates": []}
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            seen["mock"] = self
            self.ask("hold 3000")

        def created(self):
            return [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                    if r["target"] == "/v5/order/create"]

        def stop(self):
            seen["sent"] = self.created()
            super().stop()
    live_example.BybitMock = Mock

    class GivesUp(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            mock = seen["mock"]
            try:
                await asyncio.wait_for(trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False), 1)
            except asyncio.TimeoutError:
                seen["wait_for"] = "TimeoutError"
            cancelled = asyncio.ensure_future(trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False))
            behind = asyncio.ensure_future(trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False))
            while len(mock.created()) < 2:
                await asyncio.sleep(0.02)
            cancelled.cancel()
            behind.cancel()
            seen["cancelled"] = [type(e).__name__ for e in await asyncio.gather(cancelled, behind,
                                                                                return_exceptions=True)]
            # Served one at a time: answered once the cancelled call has ended.
            position = await trader.position(BYBIT, BTC)
            seen["position"] = position.long.quantity
            while sum(status == '"filled"' for _, status in seen["updates"]) < 2:
                await asyncio.sleep(0.02)  # until both fills have been pushed
            self.done.set()

        async def on_order_update(self, trader, update):
            seen["updates"].append([update.client_order_id, str(update.status)])

    live_example.run(GivesUp())
    deadline = time.monotonic() + 60
    while sum("ended" in r[2] for r in records) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)  # until both calls' ends have reached logging
    del seen["mock"]
    seen["records"] = [r for r in records if r[0] == "korvane.runtime"]
    print(json.dumps(seen))
""")


# Strategy calls given up at every moment of their course while the exchange answers each
# placement late (the order placed at once): opens, closes (a position read, then the order) and
# cancels, each given up by wait_for's bound around a coroutine, or by cancelling its future, at a
# moment swept from 0 to past the answer. Each call waits for the one before it to end, so that the
# moment is measured from its own turn.
GIVEN_UP_SWEEP = PRELUDE + textwrap.dedent("""
    import time
    seen = {"answered": [], "answered_closes": 0, "given_up": 0}
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            self.ask("hold 100")

        def stop(self):
            seen["sent"] = [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                            if r["target"] == "/v5/order/create"]
            super().stop()
    live_example.BybitMock = Mock

    async def given_up_at(moment, make, by_wait_for):
        if by_wait_for:
            async def awaiting():
                return await make()
            try:
                return await asyncio.wait_for(awaiting(), moment)
            except asyncio.TimeoutError:
                return "given up"
            except Exception as error:
                return str(error)
        call = make()
        async def cancel_later():
            await asyncio.sleep(moment)
            call.cancel()
        canceller = asyncio.ensure_future(cancel_later())
        try:
            return await call
        except asyncio.CancelledError:
            return "given up"
        except Exception as error:
            return str(error)
        finally:
            canceller.cancel()

    class Sweeps(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            loop = asyncio.get_running_loop()
            started = loop.time()
            first = await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False)
            seen["answered"].append(first.client_order_id)
            took = loop.time() - started
            started = loop.time()
            try:
                await trader.cancel(BYBIT, BTC, first.client_order_id)
            except Exception:
                pass  # filled already: refused, as the cancels below are
            cancel_took = loop.time() - started
            moments = [took * k / 8 for k in range(8)] + [took * (0.85 + k / 100) for k in range(40)]
            calls = [("open", m, lambda: trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)) for m in moments]
            calls += [("close", m, lambda: trader.close(BYBIT, BTC, OrderSide.Buy, 0.001, False))
                      for m in moments[::3]]
            calls += [("cancel", cancel_took * k / 6, lambda: trader.cancel(BYBIT, BTC, first.client_order_id))
                      for k in range(9)]
            for i, (kind, moment, make) in enumerate(calls):
                got = await given_up_at(moment, make, i % 2 == 0)
                if got == "given up":
                    seen["given_up"] += 1
                elif isinstance(got, str):
                    seen.setdefault("failed", []).append([kind, got])
                elif kind == "open":
                    seen["answered"].append(got.client_order_id)
                elif kind == "close":
                    seen["answered_closes"] += 1
                # Served one at a time: answered once the call before it has ended.
                await trader.get_current_price(BYBIT, BTC)
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(Sweeps())
    def said(part):
        return [r[2] for r in records if r[0] == "korvane.runtime" and part in r[2]]
    deadline = time.monotonic() + 60
    while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \
            and time.monotonic() < deadline:
        time.sleep(0.05)  # until every end has reached logging
    seen["warned"] = said("was given up by its caller")
    seen["ended"] = said(", given up by its caller, ended: ")
    seen["other"] = [r for r in records if r[1] != "WARNING" or "given up" not in r[2]]
    print(json.dumps(seen))
""")


def test_a_strategy_call_given_up_at_any_moment_either_sent_nothing_or_names_its_order_and_its_end():
    out = outcome(GIVEN_UP_SWEEP)
    quoted = re.compile(r'client id "([^"]+)"')
    def ids(texts):
        return sorted(i for text in texts for i in quoted.findall(text) if not text.split(" ")[2].startswith("cancel"))
    warned, ended = out["warned"], out["ended"]
    assert out["given_up"] > 0 and warned, out
    # One end for each call said to have been given up, naming the orders its WARNING named.
    assert len(ended) == len(warned), out
    assert ids(warned) == ids(ended), out
    # Every order created was either answered to its caller, named as given up, or placed by a
    # close whose caller had its answer; none twice.
    sent = out["sent"]
    assert len(set(sent)) == len(sent), sent
    accounted = set(out["answered"]) | set(ids(warned))
    assert accounted <= set(sent), out
    assert len(set(sent) - accounted) == out["answered_closes"], out


# A strategy's cancels of resting orders given up at every moment of their course while the
# exchange answers each cancel late (the cancel done at once): by wait_for's bound around a
# coroutine, or by cancelling its future, at a moment swept from 0 to past the answer.
CANCELS_SWEEP = PRELUDE + textwrap.dedent("""
    import time
    seen = {"placed": [], "answered": [], "given_up": 0}
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            self.ask("hold-cancels 100")

        def stop(self):
            seen["cancelled"] = [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                                 if r["target"] == "/v5/order/cancel"]
            super().stop()
    live_example.BybitMock = Mock

    async def given_up_at(moment, make, by_wait_for):
        if by_wait_for:
            async def awaiting():
                return await make()
            try:
                return await asyncio.wait_for(awaiting(), moment)
            except asyncio.TimeoutError:
                return "given up"
        call = make()
        async def cancel_later():
            await asyncio.sleep(moment)
            call.cancel()
        canceller = asyncio.ensure_future(cancel_later())
        try:
            return await call
        except asyncio.CancelledError:
            return "given up"
        finally:
            canceller.cancel()

    class Sweeps(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            loop = asyncio.get_running_loop()
            async def resting():
                placed = await trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False, limit=10000.0)
                seen["placed"].append(placed.client_order_id)
                return placed.client_order_id
            first = await resting()
            started = loop.time()
            await trader.cancel(BYBIT, BTC, first)
            seen["answered"].append(first)
            took = loop.time() - started
            moments = [took * k / 8 for k in range(8)] + [took * (0.85 + k / 50) for k in range(21)]
            for i, moment in enumerate(moments):
                client_id = await resting()
                got = await given_up_at(moment, lambda: trader.cancel(BYBIT, BTC, client_id), i % 2 == 0)
                if got == "given up":
                    seen["given_up"] += 1
                else:
                    seen["answered"].append(client_id)
                # Served one at a time: answered once the call before it has ended.
                await trader.get_current_price(BYBIT, BTC)
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(Sweeps())
    def said(part):
        return [r[2] for r in records if r[0] == "korvane.runtime" and part in r[2]]
    deadline = time.monotonic() + 60
    while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \\
            and time.monotonic() < deadline:
        time.sleep(0.05)  # until every end has reached logging
    seen["warned"] = said("was given up by its caller")
    seen["ended"] = said(", given up by its caller, ended: ")
    seen["other"] = [r for r in records if "given up by its caller" not in r[2]]
    print(json.dumps(seen))
""")


def test_a_strategy_cancel_given_up_at_any_moment_either_sent_nothing_or_names_its_order_and_its_end():
    out = outcome(CANCELS_SWEEP)
    quoted = re.compile(r'client id "([^"]+)"')
    def ids(texts):
        return sorted(i for text in texts for i in quoted.findall(text))
    warned, ended = out["warned"], out["ended"]
    assert not out["other"], out
    assert out["given_up"] > 0 and len(out["placed"]) == 30, out
    # One end for each cancel said to have been given up, naming the order its WARNING named.
    assert len(ended) == len(warned) and ids(warned) == ids(ended), out
    # Every cancel the exchange carried out was answered to its caller or named as given up after
    # it went out, never both; one said to have sent nothing reached the exchange never.
    cancelled = out["cancelled"]
    assert len(set(cancelled)) == len(cancelled), cancelled
    went_out = ids(text for text in warned if "it may have been carried out" in text)
    sent_nothing = ids(text for text in warned if "nothing of it had been sent" in text)
    assert not set(out["answered"]) & set(went_out), out
    assert sorted(out["answered"] + went_out) == sorted(cancelled), out
    assert not set(sent_nothing) & set(cancelled), out


# Answers that reach no code of the strategy's, by each way a future's answer can be left unread:
# a shield() whose caller is cancelled while the call is under way, a call never awaited and
# dropped, and for contrast a call read through gather() and one through a done callback. The
# exchange answers each placement late.
LEFT_UNREAD = PRELUDE + textwrap.dedent("""
    import gc, time
    seen = {"ways": []}
    class Mock(live_example.BybitMock):
        def __init__(self):
            super().__init__()
            self.ask("hold 300")

        def stop(self):
            seen["sent"] = [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                            if r["target"] == "/v5/order/create"]
            super().stop()
    live_example.BybitMock = Mock

    class LeavesUnread(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            def place():
                return trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)
            async def shielded():
                await asyncio.shield(place())
            async def gathered():
                seen["read"].append((await asyncio.gather(place()))[0].client_order_id)
            async def dropped():
                asyncio.ensure_future(place())
            async def called_back():
                read = asyncio.get_running_loop().create_future()
                place().add_done_callback(lambda done: read.set_result(done.result().client_order_id))
                seen["read"].append(await read)
            seen["read"] = []
            for way, given_up in ((shielded, True), (gathered, False), (dropped, True), (called_back, False)):
                caller = asyncio.ensure_future(way())
                if given_up:
                    await asyncio.wait({caller}, timeout=0.1)  # the order under way
                    caller.cancel()
                await asyncio.wait({caller})
                # Served one at a time: answered once the call before it has ended.
                await trader.get_current_price(BYBIT, BTC)
                gc.collect()
                seen["ways"].append(way.__name__)
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(LeavesUnread())
    seen["records"] = [r[2] for r in records if r[0] == "korvane.runtime"]
    print(json.dumps(seen))
""")


def test_a_strategy_call_whose_answer_no_code_reads_is_the_program_s_and_nothing_is_said_of_it():
    out = outcome(LEFT_UNREAD)
    assert out["ways"] == ["shielded", "gathered", "dropped", "called_back"], out
    sent, read = out["sent"], out["read"]
    assert len(sent) == 4 and len(read) == 2 and set(read) <= set(sent), out
    # Neither read nor cancelled (under a shield whose caller went, never awaited), a call is the
    # program's, as an answer of asyncio's own futures is: nothing is said of it. Each had ended
    # before the run did (its calls are served one at a time), so a record of it would be in.
    assert out["records"] == [], out



# Answers handed on by asyncio's own futures (gather(), shield(), wait_for(shield()), gather()
# under asyncio.timeout() and in a TaskGroup), and for contrast a call awaited itself: the
# awaiting task is given up (cancelled, its time-out brought forward, the task holding its group
# cancelled) at each loop turn from the call's answer to past its caller's resumption.
HANDED_ON = PRELUDE + textwrap.dedent("""
    import gc, time
    seen = {"read": [], "outcomes": {}}
    class Mock(live_example.BybitMock):
        def stop(self):
            seen["sent"] = [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                            if r["target"] == "/v5/order/create"]
            super().stop()
    live_example.BybitMock = Mock

    def after_turns(turns, then):
        loop = asyncio.get_running_loop()
        def step(left):
            if left == 0:
                then()
            else:
                loop.call_soon(step, left - 1)
        step(turns)

    async def by_cancel(call, turns, reads):
        caller = asyncio.ensure_future(reads(call))
        call.add_done_callback(lambda _: after_turns(turns, caller.cancel))
        await asyncio.wait({caller})
        return None if caller.cancelled() or caller.exception() else caller.result()

    async def awaited(call):
        return await call

    async def gathered(call):
        return (await asyncio.gather(call))[0]

    async def shielded(call):
        return await asyncio.shield(call)

    async def waited_for_shielded(call):
        return await asyncio.wait_for(asyncio.shield(call), 60)

    async def shielded_in_a_shield(call):
        return await asyncio.shield(asyncio.shield(call))

    async def gathered_in_a_gather(call):
        return (await asyncio.gather(asyncio.gather(call)))[0][0]

    async def waited_for_as_gathered(call):
        gathered = asyncio.gather(call)
        await asyncio.wait({gathered})
        return gathered.result()[0]

    async def timed_out(call, turns):
        def bring_forward(timeout):
            if not reading.done():
                timeout.reschedule(asyncio.get_running_loop().time())
        async def reads():
            async with asyncio.timeout(None) as timeout:
                call.add_done_callback(lambda _: after_turns(turns, lambda: bring_forward(timeout)))
                return (await asyncio.gather(call))[0]
        reading = asyncio.ensure_future(reads())
        try:
            return await reading
        except TimeoutError:
            return None

    async def grouped(call, turns):
        # The task holding the group is cancelled, as a time-out around it does: the group cancels
        # the task reading the call.
        async def reads():
            return (await asyncio.gather(call))[0]
        async def holds_the_group():
            async with asyncio.TaskGroup() as group:
                reading.append(group.create_task(reads()))
                group.create_task(asyncio.sleep(0))
        reading = []
        holder = asyncio.ensure_future(holds_the_group())
        call.add_done_callback(lambda _: after_turns(turns, holder.cancel))
        await asyncio.wait({holder})
        done = reading[0]
        return done.result() if done.done() and not done.cancelled() else None

    WAYS = {
        "awaited": lambda call, turns: by_cancel(call, turns, awaited),
        "gathered": lambda call, turns: by_cancel(call, turns, gathered),
        "shielded": lambda call, turns: by_cancel(call, turns, shielded),
        "waited_for_shielded": lambda call, turns: by_cancel(call, turns, waited_for_shielded),
        "shielded_in_a_shield": lambda call, turns: by_cancel(call, turns, shielded_in_a_shield),
        "gathered_in_a_gather": lambda call, turns: by_cancel(call, turns, gathered_in_a_gather),
        "waited_for_as_gathered": lambda call, turns: by_cancel(call, turns, waited_for_as_gathered),
        "timed_out": timed_out,
        "grouped": grouped,
    }

    class HandsOn(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            for way, give_up in WAYS.items():
                for turns in range(8):
                    got = await give_up(trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False), turns)
                    if got is not None:
                        seen["read"].append(got.client_order_id)
                    seen["outcomes"].setdefault(way, []).append(got is not None)
                    # Served one at a time: answered once the call before it has ended.
                    await trader.get_current_price(BYBIT, BTC)
                    gc.collect()
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(HandsOn())
    def said(part):
        return [r[2] for r in records if r[0] == "korvane.runtime" and part in r[2]]
    deadline = time.monotonic() + 60
    while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \\
            and time.monotonic() < deadline:
        time.sleep(0.05)  # until every end has reached logging
    seen["warned"] = said("was given up by its caller")
    seen["ended"] = said(", given up by its caller, ended: ")
    seen["other"] = [r for r in records if "given up by its caller" not in r[2]]
    print(json.dumps(seen))
""")


def test_an_answer_handed_on_by_asyncio_reaches_its_caller_or_names_its_order_whatever_the_turn_it_is_given_up():
    out = outcome(HANDED_ON)
    quoted = re.compile(r'client id "([^"]+)"')
    warned = [i for text in out["warned"] for i in quoted.findall(text)]
    ended = [i for text in out["ended"] for i in quoted.findall(text)]
    sent, read = out["sent"], out["read"]
    assert not out["other"], out
    # Each way's caller is given up up to some turn, and has its answer from the next on; gather()
    # and shield() are given up once they have handed the answer on, before their caller resumed.
    for way, outcomes in out["outcomes"].items():
        assert len(outcomes) == 8 and outcomes == sorted(outcomes) and outcomes[-1], (way, outcomes)
    assert out["outcomes"]["gathered"][:2] == out["outcomes"]["shielded"][:2] == [False, False], out
    assert len(set(sent)) == len(sent) == 8 * len(out["outcomes"]), out
    assert out["outcomes"]["shielded_in_a_shield"][:3] == out["outcomes"]["gathered_in_a_gather"][:3] == [False] * 3, out
    assert len(warned) == len(out["warned"]) and sorted(warned) == sorted(ended), out
    # Never both read and said given up. One that gather() or shield() read is had there, whatever
    # became of their caller after; a call awaited itself is read, or said given up, always.
    assert not set(read) & set(warned) and set(read) | set(warned) <= set(sent), out
    assert len(warned) >= out["outcomes"]["awaited"].count(False), out


def test_a_strategy_call_given_up_after_its_request_went_out_names_its_order_and_one_given_up_before_is_never_sent():
    out = outcome(GIVEN_UP)
    assert out["wait_for"] == "TimeoutError" and out["cancelled"] == ["CancelledError", "CancelledError"], out
    # Two orders reached the exchange, both placed and filled; the call cancelled in its turn sent nothing.
    first, second = out["sent"]
    for client_id in (first, second):
        assert [client_id, '"filled"'] in out["updates"], out
    assert out["position"] == 0.02, out
    assert out["records"] == [
        ["korvane.runtime", "WARNING",
         f'The strategy\'s open() was given up by its caller after its request went out: it may have been carried '
         f'out: the order with client id "{first}" was sent; what it did is logged when it ends'],
        ["korvane.runtime", "WARNING",
         f'The strategy\'s open(), given up by its caller, ended: it was carried out; the order with client id '
         f'"{first}" was sent'],
        ["korvane.runtime", "WARNING",
         f'The strategy\'s open() was given up by its caller after its request went out: it may have been carried '
         f'out: the order with client id "{second}" was sent; what it did is logged when it ends'],
        ["korvane.runtime", "WARNING",
         f'The strategy\'s open(), given up by its caller, ended: it was carried out; the order with client id '
         f'"{second}" was sent'],
    ], out
