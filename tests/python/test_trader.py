"""korvane.trader.Trader: one exchange account from Python, keys from the management service.

The end-to-end cases run in a fresh interpreter against the management-service mock and the
Bybit mock process (REST host and private stream, every signature checked by the mock)."""
# ctest runs this file in 2 parts.

import ast
import json
import re
import os
import subprocess
import sys
import textwrap

import pytest

import korvane
from korvane.models import Environment, Exchange
from korvane.trader import Trader

from conftest import CONNECT_GIVEN_UP, run_python


SECRET = {"secret": {"id": "s1"},
          "values": {"type": "exchange",
                     "data": {"exchange": "BYBIT_LINEAR", "api_key": "test-key", "api_secret": "test-secret",
                              "environment": "Testnet"}}}


def run_against_the_stand_in(script, management_mock, bybit, **env):
    """What `script` printed last (JSON), run with the account's keys from the management mock and
    its exchange calls sent to the Bybit stand-in; the script must end cleanly."""
    return run_against_the_stand_in_logged(script, management_mock, bybit, **env)[0]


def run_against_the_stand_in_logged(script, management_mock, bybit, **env):
    """run_against_the_stand_in, with what the script wrote to its standard error beside."""
    mock = management_mock(script={"secrets": [SECRET]})
    result = run_python(script, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                        SSL_CERT_FILE=bybit.ca_file, **env)
    assert result.returncode == 0, result.stdout + result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result.stderr


def test_module_holds_the_trader_and_its_stub():
    assert korvane.trader.__all__ == ["Trader"]
    stubs = os.path.join(os.path.dirname(korvane.__file__), "korvane-stubs", "trader.pyi")
    with open(stubs) as f:
        tree = ast.parse(f.read())
    (cls,) = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    stubbed = {item.name for item in cls.body if isinstance(item, ast.FunctionDef) and not item.name.startswith("_")}
    assert stubbed == {name for name in vars(Trader) if not name.startswith("_")}


def test_signatures_and_the_refused_constructor():
    assert Trader.connect.__text_signature__ == (
        "(secret_id, access_token, exchange, environment, api_url=None, look_up_timeout=None)")
    assert Trader.cancel_order.__text_signature__ == (
        "(self, exchange, symbol=None, exchange_order_id=None, client_order_id=None, extra_params=None)")
    assert Trader.listen_wallet_update.__text_signature__ == "(self)"
    with pytest.raises(Exception) as refused:
        Trader()
    assert type(refused.value) is Exception
    assert str(refused.value) == ("call the 'connect' static method to initialise this class, the constructor is "
                                  "not meant to be used.")
    with pytest.raises(TypeError):
        Trader(1)


def test_connect_needs_the_management_address(monkeypatch):
    monkeypatch.delenv("MANAGEMENT_API_URL", raising=False)

    async def connect():
        return await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet,
                                    api_url="http://127.0.0.1:1")

    import asyncio
    with pytest.raises(Exception) as failed:
        asyncio.run(connect())
    assert str(failed.value) == ("Failed creating a Trader: `MANAGEMENT_API_URL` must be defined in the "
                                 "environment for using Trader")


@pytest.mark.parametrize("secret_id, token, override, expected", [
    ("s2", "test-token", False, "Failed creating a Trader: Secret for BybitLinear(Testnet) was not registered"),
    ("s1", "bad\ntoken", False, 'status: Internal, message: "Failed to parse metadata"'),
    # api_url replaces the variable's address: only the mock given there can answer.
    ("s2", "test-token", True, "Failed creating a Trader: Secret for BybitLinear(Testnet) was not registered"),
])
def test_connect_failures(management_mock, secret_id, token, override, expected):
    mock = management_mock(script={"secrets": [SECRET]})
    api_url = f", api_url={mock.url()!r}" if override else ""
    code = textwrap.dedent(f"""
        import asyncio
        from korvane.models import Environment, Exchange
        from korvane.trader import Trader
        async def main():
            try:
                await Trader.connect({secret_id!r}, {token!r}, Exchange.BybitLinear, Environment.Testnet{api_url})
            except Exception as e:
                print(type(e).__name__, e)
        asyncio.run(main())
    """)
    result = run_python(code, MANAGEMENT_API_URL="http://127.0.0.1:1" if override else mock.url())
    assert expected in result.stdout, result.stdout + result.stderr
    assert result.stdout.startswith("Exception Failed creating a Trader: ")
    if "\n" in token:
        assert mock.calls() == []  # a bad token never leaves the process


def test_api_url_is_the_address_contacted(management_mock, bybit):
    named, variable = (management_mock(script={"secrets": [SECRET]}) for _ in range(2))
    code = textwrap.dedent(f"""
        import asyncio
        from korvane.models import Environment, Exchange
        from korvane.trader import Trader
        async def main():
            trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet,
                                          api_url={named.url()!r})
            print(type(trader).__name__)
        asyncio.run(main())
    """)
    result = run_python(code, MANAGEMENT_API_URL=variable.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                        SSL_CERT_FILE=bybit.ca_file)
    assert result.stdout == "Trader\n", result.stdout + result.stderr
    assert [(c["method"].rsplit("/", 1)[-1], c["metadata"]["authorization"]) for c in named.calls()] == [
        ("GetSecretsByUser", ["Token test-token"])]
    assert variable.calls() == []


def test_a_listener_that_fell_behind_learns_by_how_much():
    import asyncio
    import ctypes
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listener
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object

    async def main():
        with pytest.raises(Exception) as failed:
            await asyncio.wait_for(lagging(2), 20)
        return failed.value

    failed = asyncio.run(main())
    assert type(failed) is Exception
    assert str(failed) == "Failed to receive order update: channel lagged by 2"


@pytest.mark.parametrize("fill_order_id", ["5000001", ""])
def test_a_listened_stop_end_names_the_order_that_carried_its_fill(fill_order_id):
    import asyncio
    import ctypes
    stop_end = ctypes.PyDLL(korvane.__file__).korvane_testing_stop_end_listener
    stop_end.argtypes = [ctypes.c_char_p]
    stop_end.restype = ctypes.py_object

    async def main():
        return await asyncio.wait_for(stop_end(fill_order_id.encode()), 20)

    end = asyncio.run(main())
    assert (end.exchange_order_id, str(end.status), end.filled_size, end.fill_order_id) == \
        ("2148719", '"filled"', 0.0, fill_order_id)
    named = ',"fillOrderId":"5000001"}' if fill_order_id else "}"
    assert repr(end).endswith('"exchange":"binance_linear","isReduceOnly":false,"isHedgeMode":false' + named)


def seam_listens():
    """The listens of a subscription whose receiver fell `missed` updates behind a channel of one
    slot (see the module's test seam): the lag's error when `missed`, then one update, then the
    channel's close."""
    import ctypes
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listens
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object
    return lagging


def outcome_text(task):
    import asyncio
    if not task.done():
        return "still waiting"
    try:
        return type(task.result()).__name__
    except asyncio.CancelledError:
        return "CancelledError"
    except Exception as error:
        return f"{type(error).__name__}: {error}"


async def listened(listen, before=None):
    """What awaiting `listen` in a task of its own gives, the task given 20 s to end; `before`
    is called with the task before it first steps."""
    import asyncio

    async def awaiting():
        return await listen

    task = asyncio.ensure_future(awaiting())
    if before is not None:
        before(task)
    await asyncio.wait([task], timeout=20)
    return outcome_text(task)


def delivered(outcomes):
    return [o for o in outcomes if o not in ("CancelledError", "TimeoutError: ")]


LAG = "Exception: Failed to receive order update: channel lagged by 2"
CLOSED = "Exception: Failed to receive order update: channel closed"


# How the first listen of a subscription that fell behind ends: the notice of the lost updates
# reaches a live listen once, whatever became of the first.
@pytest.mark.parametrize("first, first_got, others_got", [
    ("awaited", LAG, ["OrderUpdate", CLOSED]),
    # Its task cancelled in the loop step that sets its error, as asyncio's timeouts do.
    ("cancelled as its error is set", "CancelledError", [LAG, "OrderUpdate", CLOSED]),
    ("dropped", None, [LAG, "OrderUpdate", CLOSED]),
    ("left behind by a shield", None, [LAG, "OrderUpdate", CLOSED]),
    # Held, not awaited until the others are done: it takes what comes next.
    ("held", CLOSED, [LAG, "OrderUpdate"]),
])
def test_the_notice_of_lost_updates_reaches_a_live_listen_once(first, first_got, others_got):
    import asyncio
    import gc
    lagging = seam_listens()

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(2)
        listen = listens.listen(loop)
        await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
        got, kept = None, None
        if first == "awaited":
            got = await listened(listen)
        elif first == "cancelled as its error is set":
            # A callback added before the task's own runs first, in the step that sets the error.
            got = await listened(listen, lambda task: listen.add_done_callback(lambda _: task.cancel()))
        elif first == "dropped":
            del listen
            gc.collect()
        elif first == "left behind by a shield":
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(asyncio.shield(listen), 0)
            del listen
        else:
            kept = listen
        others = []
        while CLOSED not in others and len(others) < len(others_got):
            others.append(await listened(listens.listen(loop)))
        if kept is not None:
            got = await listened(kept)
        return got, others

    assert asyncio.run(main()) == (first_got, others_got)


# The README's shield loop, `f = listen(); await wait_for(shield(f), t)`, the listen kept (awaited
# again after the wait ends) or dropped (by the next `f = listen()`), its wait ended in the loop
# step that sets the outcome: the task awaiting the shield cancelled before or after shield's
# own callback runs, as a timeout expiring then would. Every outcome reaches a listen once, in
# order, the lag's notice too: one the shield read for a task cancelled before it resumed goes to
# the next listen (an asyncio.Queue's item taken so would be lost there). A shield cancelled before
# its callback runs reads nothing (it only marks an error retrieved): the outcome goes to the next
# listen.
@pytest.mark.parametrize("missed", [0, 2])
@pytest.mark.parametrize("cancelled", ["before shield's callback", "after shield's callback"])
@pytest.mark.parametrize("recipe", ["wait_for", "asyncio.timeout", "await"])
@pytest.mark.parametrize("kept", [False, True])
def test_an_outcome_a_shield_hands_to_a_task_cancelled_then_reaches_a_listen_once_in_order(
        missed, cancelled, recipe, kept):
    import asyncio
    lagging = seam_listens()

    shields = []

    async def shielded(listen):
        inner = asyncio.shield(listen)
        shields.append(inner)
        if recipe == "wait_for":
            return await asyncio.wait_for(inner, 20)
        if recipe == "asyncio.timeout":
            async with asyncio.timeout(20):
                return await inner
        return await inner

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(missed)
        reached = dict(type(listens).reached)
        f = listens.listen(loop)
        await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
        task = asyncio.ensure_future(shielded(f))
        if cancelled == "after shield's callback":
            await asyncio.sleep(0)  # one step: the task has shielded the listen
        f.add_done_callback(lambda _: task.cancel())
        await asyncio.wait({task}, timeout=20)
        got = [outcome_text(task)]
        if kept and got[0] == "CancelledError":
            got.append(await listened(f))
        while got[-1] != CLOSED and len(got) < 6:
            f = listens.listen(loop)  # the listen before is dropped only now
            got.append(await listened(f))
        return got, {key: type(listens).reached[key] - reached[key] for key in reached}

    got, reached = asyncio.run(main())
    every = ([LAG] if missed else []) + ["OrderUpdate", CLOSED]
    assert delivered(got) == every, (got, shields)
    assert len(shields) == 1, shields
    # The details of asyncio the listens read are still there.
    assert reached["shield"] == 1, reached


# A listen in an asyncio.gather that gives up its outcome: the outcome goes to the next listen,
# in order, and a listen left in a gather that has failed takes nothing. A gather that ends (on
# the listen's outcome) in the loop step its task is cancelled, before or after gather's own
# callback runs, as a timeout expiring then would, has read it: had there, it goes to no listen
# after (as an asyncio.Queue's item taken so would not).
ENDED = "ended as its task is cancelled, "
@pytest.mark.parametrize("missed", [0, 2])
@pytest.mark.parametrize("case, recipe", [
    ("its sibling raised", "await"),
    # Its outcome waiting, the sibling fails some loop steps after the gather is made: in the
    # step the outcome reaches the listen (0), gather's callback on the listen runs only after
    # the gather has failed, and merely marks the listen's error as retrieved.
    *[(f"its sibling raised {steps} steps after the gather", "await") for steps in range(4)],
    ("cancelled while its sibling runs", "await"),
    # In two gathers: one failed on its sibling before the outcome came, which it marks retrieved,
    # the other live, which hands the outcome on.
    ("in a live gather, its other gather failed on its sibling", "await"),
    *[(ENDED + when, recipe) for when in ("before gather's callback", "after gather's callback")
      for recipe in ("await", "wait_for", "asyncio.timeout")],
])
def test_a_gather_that_gives_up_its_listen_leaves_its_outcome_to_the_next_listen(missed, case, recipe):
    import asyncio
    lagging = seam_listens()

    async def failing():
        raise ValueError("sibling")

    async def gathering(listen, sibling):
        # The listen's part of what the gather gives.
        inner = asyncio.gather(listen, sibling)
        if recipe == "wait_for":
            return (await asyncio.wait_for(inner, 20))[0]
        if recipe == "asyncio.timeout":
            async with asyncio.timeout(20):
                return (await inner)[0]
        return (await inner)[0]

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(missed)
        reached = dict(type(listens).reached)
        if case == "its sibling raised":
            gathered = asyncio.gather(listens.listen(loop), failing())
            await asyncio.wait({gathered}, timeout=20)
        elif case.startswith("its sibling raised ") and case.endswith(" steps after the gather"):
            listen = listens.listen(loop)
            await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
            sibling = loop.create_future()
            gathered = asyncio.gather(listen, sibling)  # live: the outcome is handed to it next step
            for _ in range(int(case.split()[3])):
                await asyncio.sleep(0)
            sibling.set_exception(ValueError("sibling"))
            await asyncio.wait({gathered}, timeout=20)
            del listen
        elif case == "in a live gather, its other gather failed on its sibling":
            listen = listens.listen(loop)
            await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
            failed = loop.create_future()
            failed.set_exception(ValueError("sibling"))
            given_up = asyncio.gather(listen, failed)  # has failed by the time the outcome is handed out
            sibling = loop.create_future()
            sibling.set_result(None)  # the listen ends the live gather
            gathered = asyncio.ensure_future(gathering(listen, sibling))
            await asyncio.wait({gathered, given_up}, timeout=20)
            assert str(given_up.exception()) == "sibling"
            del listen
        elif case == "cancelled while its sibling runs":
            listen = listens.listen(loop)
            gathered = asyncio.ensure_future(asyncio.gather(listen, asyncio.sleep(20)))
            await asyncio.wait({listen}, timeout=20)  # it has taken the first outcome
            gathered.cancel()
            await asyncio.wait({gathered}, timeout=20)
            del listen
        else:
            listen = listens.listen(loop)
            await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
            sibling = loop.create_future()
            sibling.set_result(None)  # the listen ends the gather
            gathered = asyncio.ensure_future(gathering(listen, sibling))
            if case.endswith("after gather's callback"):
                await asyncio.sleep(0)  # one step: the task has gathered the listen
            listen.add_done_callback(lambda _: gathered.cancel())
            await asyncio.wait({gathered}, timeout=20)
            del listen
        # A gather fails on its first error: a lag's notice its listen took reaches the gather's
        # awaiter.
        got = [outcome_text(gathered)]
        while CLOSED not in got and len(got) < 5:
            got.append(await listened(listens.listen(loop)))  # the gather still held meanwhile
        return got, {key: type(listens).reached[key] - reached[key] for key in reached}, gathered

    got, reached, _ = asyncio.run(main())
    every = ([LAG] if missed else []) + ["OrderUpdate", CLOSED]
    handed = [o for o in delivered(got) if o != "ValueError: sibling"]
    assert handed == every or (case.startswith(ENDED) and handed == every[1:]), got
    # The details of asyncio the listens read are still there.
    assert reached["gather"] == (2 if case.startswith("in a live gather") else 1), reached


def part_text(outcome):
    return f"{type(outcome).__name__}: {outcome}" if isinstance(outcome, BaseException) else type(outcome).__name__


# A listen made while its outcome waits is done when it is gathered: the gather hands that
# outcome over once, the lag's notice too, or, giving it up (its sibling raised), leaves it to the
# next listen, in order and at once, with no WARNING; so does a gather whose bound expires with it
# unread (the cancel is taken, and what the gather reads as it ends is read for nobody).
@pytest.mark.parametrize("missed", [0, 2])
@pytest.mark.parametrize("recipe", ["its sibling done, return_exceptions", "its sibling done",
                                    "its bound expired, return_exceptions", "its sibling raised, the gather kept"])
def test_a_listen_done_when_gathered_hands_its_outcome_over_once_in_order(missed, recipe, caplog):
    import asyncio
    lagging = seam_listens()

    async def failing():
        raise ValueError("sibling")

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(missed)
        first = listens.listen(loop)
        await asyncio.wait({listens._fetching}, timeout=20)  # its outcome waits in the listens
        del first
        listen = listens.listen(loop)
        assert listen.done()
        got, kept = [], None
        if recipe == "its sibling done, return_exceptions":
            got.append(part_text((await asyncio.gather(listen, asyncio.sleep(0), return_exceptions=True))[0]))
        elif recipe == "its sibling done":
            try:
                got.append(part_text((await asyncio.gather(listen, asyncio.sleep(0)))[0]))
            except Exception as error:
                got.append(part_text(error))
        elif recipe == "its bound expired, return_exceptions":
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(asyncio.gather(listen, asyncio.sleep(5), return_exceptions=True), 0.05)
        else:
            kept = asyncio.gather(listen, failing())
            await asyncio.wait({kept}, timeout=20)
            if part_text(kept.exception()) != "ValueError: sibling":
                got.append(part_text(kept.exception()))  # it failed on the listen's error first
        del listen
        while CLOSED not in got and len(got) < 5:
            got.append(await listened(listens.listen(loop)))  # the gather still held meanwhile
        return got, kept

    got, _ = asyncio.run(main())
    every = ([LAG] if missed else []) + ["OrderUpdate", CLOSED]
    assert got == every, got
    assert not [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]


LIVE_TRADER = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BTC = Symbol(base="BTC", quote="USDT")

    def text(e):
        return f"{type(e).__name__}: {e}"

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        for name in ("listen_order_update", "listen_position_update", "listen_wallet_update"):
            try:
                getattr(trader, name)()
            except Exception as e:
                out.setdefault("not_subscribed", []).append(text(e))
        try:
            trader.cancel_order(Exchange.BybitLinear, BTC)
        except Exception as e:
            out["cancel_without_id"] = text(e)
        trader.subscribe_order_update()
        first = trader.listen_order_update()
        # Subscribing again follows the same account stream: no second connection, and a listener
        # made before it still gets the next update.
        trader.subscribe_order_update()
        second = trader.listen_order_update()
        placed = await trader.place_order(Exchange.BybitLinear, BTC, OrderSide.Buy, OrderType.Limit,
                                          TimeInForce.GTC, 0.5, 27000.5, False, False, False, "c1")
        out["placed"] = [str(placed.exchange), placed.exchange_order_id, placed.client_order_id]
        a, b = await asyncio.wait_for(asyncio.gather(first, second), 10)
        out["same_update"] = a.exchange_order_id == b.exchange_order_id and a.status == b.status
        later = await asyncio.wait_for(trader.listen_order_update(), 10)
        out["updates"] = [[str(u.status), u.size, u.filled_size, u.remain_size, u.price, u.client_order_id]
                          for u in (a, later)]
        positions = await trader.get_open_positions(Exchange.BybitLinear, BTC)
        out["positions"] = [[p.symbol.base, p.quantity, p.entry_price] for p in positions]
        out["cancel_all"] = await trader.cancel_all_orders(BTC, {"settleCoin": "USDT"})
        out["open_orders"] = [o.client_order_id for o in await trader.get_open_orders(BTC)]
        try:
            await trader.place_order(Exchange.OkxLinear, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC,
                                     1.0, 0.0, False, False, False)
        except Exception as e:
            out["other_market"] = text(e)
        del trader
        await asyncio.sleep(0.5)
        print(json.dumps(out))

    asyncio.run(main())
""")


# A placement answered 502 whose look-up never answers: with the look-up bounded at 0.5 s on
# connect, the placement fails at that bound, of unknown fate, naming the client id.
SLOW_LOOK_UP = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet,
                                      look_up_timeout=0.5)
        try:
            await trader.place_order(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"), OrderSide.Buy,
                                     OrderType.Market, TimeInForce.GTC, 0.01, 0.0, False, False, False, "mine-1")
            return "placed"
        except Exception as error:
            return str(error)
    print(json.dumps(asyncio.run(main())))
""")


def test_a_look_up_bound_given_on_connect_ends_a_slow_look_up(management_mock, bybit):
    bybit.ask("reply-status 502 /v5/order/create bad gateway")
    bybit.ask("stall /v5/order/realtime")
    said = run_against_the_stand_in(SLOW_LOOK_UP, management_mock, bybit)
    assert "Type: FateUnknown Message: fate unknown" in said and '"mine-1"' in said, said
    assert "its look-up by that client id did not end within 500 ms" in said, said
    assert [r["target"] for r in bybit.ask("requests") if r["target"].startswith("/v5/order/realtime")] == [
        "/v5/order/realtime?category=linear&orderLinkId=mine-1&symbol=BTCUSDT"]


# A market order whose answer is lost (the stand-in answers its create 20 s past the REST time-out
# of 10 s, the order filled at once): no longer open, it is looked up by its client id among the
# open orders, then among the recent closed ones, and reported placed with the exchange's id. The
# product's own bound holds unless the test seam KORVANE_TEST_REST_PATIENCE names another: then
# the late answer itself is read (held 11 s, well within the minute named).
FILLED_AT_ONCE = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        placed = await trader.place_order(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"), OrderSide.Buy,
                                          OrderType.Market, TimeInForce.GTC, 0.01, 0.0, False, False, False, "mine-1")
        return [placed.exchange_order_id, placed.client_order_id]
    print(json.dumps(asyncio.run(main())))
""")


LOOKED_UP_AMONG_OPEN_THEN_CLOSED = [
    "/v5/order/realtime?category=linear&orderLinkId=mine-1&symbol=BTCUSDT",
    "/v5/order/realtime?category=linear&openOnly=1&orderLinkId=mine-1&symbol=BTCUSDT"]


@pytest.mark.parametrize("patience, hold, look_ups, logged", [
    (None, 30000, LOOKED_UP_AMONG_OPEN_THEN_CLOSED, ""),
    ("60", 11000, [], ""),
    ("ten", 30000, LOOKED_UP_AMONG_OPEN_THEN_CLOSED,
     'KORVANE_TEST_REST_PATIENCE is "ten": not whole seconds from 1 to 3600, so the REST clients keep their own '
     "time-outs"),
    ("0", 30000, LOOKED_UP_AMONG_OPEN_THEN_CLOSED, 'KORVANE_TEST_REST_PATIENCE is "0": not whole seconds'),
])
def test_a_market_order_whose_answer_is_lost_is_found_among_the_closed_orders(management_mock, bybit, patience,
                                                                                hold, look_ups, logged):
    bybit.ask("hold %d" % hold)
    placed, stderr = run_against_the_stand_in_logged(FILLED_AT_ONCE, management_mock, bybit,
                                                     KORVANE_TEST_REST_PATIENCE=patience)
    assert placed == ["1001", "mine-1"]
    assert [r["target"] for r in bybit.ask("requests")
            if r["method"] == "GET" and "/v5/order/" in r["target"]] == look_ups, stderr
    assert logged in stderr and (logged or "KORVANE_TEST_REST_PATIENCE" not in stderr), stderr


@pytest.mark.parametrize("bound, refusal", [
    (0, (ValueError, "argument 'look_up_timeout': 0 is not a number of seconds above 0")),
    (-1.5, (ValueError, "argument 'look_up_timeout': -1.5 is not a number of seconds above 0")),
    (float("nan"), (ValueError, "argument 'look_up_timeout': nan is not a number of seconds above 0")),
    (float("inf"), (ValueError, "argument 'look_up_timeout': inf is not a number of seconds above 0")),
    ("15", (TypeError, "argument 'look_up_timeout'")),
])
def test_a_look_up_bound_that_cannot_be_one_is_refused_at_the_call(monkeypatch, bound, refusal):
    # Refused before anything is asked: no management address is needed to see it.
    monkeypatch.delenv("MANAGEMENT_API_URL", raising=False)
    kind, text = refusal
    with pytest.raises(kind) as refused:
        Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet, look_up_timeout=bound)
    assert str(refused.value).startswith(text), str(refused.value)


def test_a_connected_trader_places_follows_and_lists(management_mock, bybit):
    # The market under the buy's limit, 27000.5: it crosses and takes at once, at the book's 27000.
    assert bybit.ask("price BTCUSDT 27000") == {"ok": True, "triggered": []}
    out = run_against_the_stand_in(LIVE_TRADER, management_mock, bybit)
    assert out["not_subscribed"] == [
        "Exception: Have not subscribed to order update yet, make sure to call `subscribe_order_update` first",
        "Exception: Have not subscribed to position update yet, make sure to call `subscribe_position_update` first",
        "Exception: Have not subscribed to wallet update yet, make sure to call `subscribe_wallet_update` first"]
    assert out["cancel_without_id"] == "Exception: either one of exchange_order_id or client_order_id must be specified"
    assert out["placed"] == ['"bybit_linear"', "1001", "c1"]
    assert out["same_update"]
    assert out["updates"] == [['"created"', 0.5, 0.0, 0.5, 27000.5, "c1"],
                              ['"filled"', 0.5, 0.5, 0.0, 27000.0, "c1"]]
    assert out["positions"] == [["BTC", 0.5, 27000.0]]
    assert out["other_market"] == ("Exception: Attempted to order on exchange with no api_key: this Trader trades "
                                   "bybit_linear only, asked for okx_linear")
    assert out["cancel_all"] is None
    assert out["open_orders"] == []

    (order,) = [r for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    assert json.loads(order["body"])["orderLinkId"] == "c1"
    requests = bybit.ask("requests")
    (cancel_all,) = [r for r in requests if r["target"] == "/v5/order/cancel-all"]
    assert json.loads(cancel_all["body"]) == {"category": "linear", "settleCoin": "USDT", "symbol": "BTCUSDT"}
    assert [r["target"] for r in requests if r["target"].startswith("/v5/order/realtime")] == [
        "/v5/order/realtime?category=linear&symbol=BTCUSDT"]
    assert bybit.ask("failures") == {"rest": [], "auth": []}
    stream = bybit.ask("stream")
    assert stream["connections"] == 1 and not stream["open"]  # closed with the Trader, never reopened
    assert json.loads(stream["frames"][1]) == {"op": "subscribe", "args": ["order.linear"]}



# Each REST call of a Trader while korvane's INFO records (a request's, its response's) go to a
# handler that asks the caller's own loop for something, as a handler feeding an asyncio sink
# does: the loop goes on turning while the records wait for the handler, so every question is
# answered and the call has its answer. A question the loop did not answer within 20 s is
# recorded, and the handler asks no more (the next records pass at once).
ASKS_THE_CALLERS_LOOP = textwrap.dedent("""
    import asyncio, json, logging
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BTC, BL = Symbol(base="BTC", quote="USDT"), Exchange.BybitLinear
    CALLS = {
        "place_order": lambda t: t.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 100.0,
                                               False, False, False, "asks-the-loop"),
        "get_open_orders": lambda t: t.get_open_orders(BTC),
        "cancel_order": lambda t: t.cancel_order(BL, BTC, client_order_id="asks-the-loop"),
        "cancel_all_orders": lambda t: t.cancel_all_orders(BTC),
        "get_open_positions": lambda t: t.get_open_positions(BL, BTC),
    }
    asked = {"loop": None, "answered": 0, "unanswered": 0}

    class AsksTheLoop(logging.Handler):
        def emit(self, record):
            if asked["loop"] is None or asked["unanswered"]:
                return
            try:
                asyncio.run_coroutine_threadsafe(asyncio.sleep(0), asked["loop"]).result(20)
                asked["answered"] += 1
            except TimeoutError:
                asked["unanswered"] += 1

    for name in ("korvane", "zv_core", "zv_exchanges", "bybit"):
        logging.getLogger(name).setLevel(logging.INFO)
        logging.getLogger(name).addHandler(AsksTheLoop())

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        asked["loop"] = asyncio.get_running_loop()
        answers = {}
        for name, call in CALLS.items():
            try:
                answers[name] = type(await asyncio.wait_for(call(trader), 60)).__name__
            except Exception as error:  # noqa: BLE001 - told by the test's assertion
                answers[name] = f"{type(error).__name__}: {error}"
        asked["loop"] = None
        print(json.dumps({"answers": answers, "asked": asked}))

    asyncio.run(main())
""")


def test_a_log_handler_that_asks_the_callers_loop_has_its_answer_during_each_call(management_mock, bybit):
    out = run_against_the_stand_in(ASKS_THE_CALLERS_LOOP, management_mock, bybit)
    assert out["answers"] == {"place_order": "OrderResponse", "get_open_orders": "list", "cancel_order": "OrderResponse",
                              "cancel_all_orders": "NoneType", "get_open_positions": "list"}, out
    assert out["asked"]["unanswered"] == 0 and out["asked"]["answered"] >= 5, out


RESTING_ORDERS = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL = Exchange.BybitLinear
    BTC, ETH = Symbol(base="BTC", quote="USDT"), Symbol(base="ETH", quote="USDT")

    async def main():
        out = {"updates": []}
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()

        async def step(action, updates=1):
            # Each action's pushes come 50 ms apart: one listen at a time misses none of them.
            for number in range(updates):
                update = trader.listen_order_update()
                result = await action if number == 0 else None
                got = await asyncio.wait_for(update, 10)
                out["updates"].append([got.client_order_id, str(got.status), got.remain_size])
            return result

        for symbol, side, tif, quantity, price, link, updates in [
                # Each below (a buy) or above (a sell) the stand-in's last price, 30000 on every symbol.
                (BTC, OrderSide.Buy, TimeInForce.PostOnly, 0.01, 25000.0, "rest-btc", 1),
                (ETH, OrderSide.Sell, TimeInForce.PostOnly, 0.5, 31000.0, "rest-eth", 1),
                # At the stand-in's last price, 30000: it crosses and fills at once.
                (BTC, OrderSide.Buy, TimeInForce.GTC, 0.02, 30000.0, "fills", 2)]:
            await step(trader.place_order(BL, symbol, side, OrderType.Limit, tif, quantity, price, False, False,
                                          False, link), updates)
        out["open"] = [[o.client_order_id, o.exchange_order_id, str(o.side), o.quantity, o.price,
                        str(o.time_in_force), o.symbol] for o in await trader.get_open_orders(BTC)]
        out["open_eth"] = [o.client_order_id for o in await trader.get_open_orders(ETH)]
        out["open_all"] = [o.client_order_id for o in await trader.get_open_orders()]
        cancelled = await step(trader.cancel_order(BL, BTC, client_order_id="rest-btc"))
        out["cancelled"] = [cancelled.exchange_order_id, cancelled.client_order_id]
        try:
            await trader.cancel_order(BL, BTC, exchange_order_id=cancelled.exchange_order_id)
        except Exception as e:
            out["cancelled_again"] = str(e)
        out["cancel_all"] = await step(trader.cancel_all_orders(ETH))
        out["left"] = [o.client_order_id for o in await trader.get_open_orders(BTC) + await trader.get_open_orders(ETH)]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_a_post_only_limit_rests_on_the_stand_in_until_it_is_cancelled(management_mock, bybit):
    out = run_against_the_stand_in(RESTING_ORDERS, management_mock, bybit)
    assert out["updates"] == [["rest-btc", '"created"', 0.01], ["rest-eth", '"created"', 0.5],
                              ["fills", '"created"', 0.02], ["fills", '"filled"', 0.0],
                              ["rest-btc", '"cancelled"', 0.01], ["rest-eth", '"cancelled"', 0.5]]  # unfilled
    assert out["open"] == [["rest-btc", "1001", '"buy"', 0.01, 25000.0, '"post_only"', "BTCUSDT"]]
    assert out["open_eth"] == ["rest-eth"]
    # Without a symbol Bybit is asked per settle coin (the stand-in refuses a linear list naming none).
    assert out["open_all"] == ["rest-btc", "rest-eth"]
    assert [r["target"] for r in bybit.ask("requests") if "symbol=" not in r["target"]
            and r["target"].startswith("/v5/order/realtime")] == [
        "/v5/order/realtime?category=linear&settleCoin=USDT", "/v5/order/realtime?category=linear&settleCoin=USDC"]
    assert out["cancelled"] == ["1001", "rest-btc"]
    assert out["cancelled_again"].endswith("order not exists or too late to cancel Code Some(110001)")
    assert out["cancel_all"] is None
    assert out["left"] == []
    requests = [(r["target"], json.loads(r["body"]) if r["body"] else None) for r in bybit.ask("requests")
                if r["target"].startswith("/v5/order/cancel")]
    assert requests == [
        ("/v5/order/cancel", {"category": "linear", "orderLinkId": "rest-btc", "symbol": "BTCUSDT"}),
        ("/v5/order/cancel", {"category": "linear", "orderId": "1001", "symbol": "BTCUSDT"}),
        ("/v5/order/cancel-all", {"category": "linear", "symbol": "ETHUSDT"})]
    assert bybit.ask("failures") == {"rest": [], "auth": []}


STOP_MARKET = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL = Exchange.BybitLinear
    BTC = Symbol(base="BTC", quote="USDT")

    async def main():
        out = {"updates": []}
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()

        async def step(action):
            update = trader.listen_order_update()
            await action
            got = await asyncio.wait_for(update, 10)
            out["updates"].append([got.client_order_id, str(got.status), got.remain_size])

        # A protective stop: a market sell once the price falls to 29000.
        await step(trader.place_order(BL, BTC, OrderSide.Sell, OrderType.Market, TimeInForce.GTC, 0.01, 0.0, True,
                                      False, False, "stop-1", {"triggerPrice": "29000", "triggerDirection": "2"}))
        out["open"] = [[o.client_order_id, str(o.side), o.quantity, o.price] for o in await trader.get_open_orders(BTC)]
        await step(trader.cancel_order(BL, BTC, client_order_id="stop-1"))
        out["left"] = [o.client_order_id for o in await trader.get_open_orders(BTC)]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_a_resting_stop_market_is_listed_and_its_updates_reach_the_listener(management_mock, bybit):
    out = run_against_the_stand_in(STOP_MARKET, management_mock, bybit)
    assert out["updates"] == [["stop-1", '"untriggered"', 0.01], ["stop-1", '"cancelled"', 0.01]]
    # Bybit lists a conditional market order with the empty text as its price: it has none (0 here).
    assert out["open"] == [["stop-1", '"sell"', 0.01, 0.0]]
    assert out["left"] == []
    assert bybit.ask("failures") == {"rest": [], "auth": []}


BOUNDED_LISTEN = textwrap.dedent("""
    import asyncio, json, logging, tracemalloc
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])

    logging.basicConfig(level=logging.DEBUG, handlers=[Keep()])

    async def main():
        out = {"timeouts": 0}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        await asyncio.sleep(0.2)
        records.clear()
        for _ in range(3):
            try:
                await asyncio.wait_for(trader.listen_order_update(), 0.2)
            except asyncio.TimeoutError:
                out["timeouts"] += 1
        # Many more, which keep nothing of themselves.
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(20000):
            try:
                await asyncio.wait_for(trader.listen_order_update(), 0)
            except asyncio.TimeoutError:
                out["timeouts"] += 1
        out["kept_bytes"] = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        await asyncio.sleep(0.2)  # what the cancelled listens' native side logs has arrived
        out["logged"] = [r for r in records if r[0] != "DEBUG"]
        following = trader.listen_order_update()
        await trader.place_order(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"), OrderSide.Buy,
                                 OrderType.Market, TimeInForce.GTC, 0.01, 0.0, False, False, False, "after")
        update = await asyncio.wait_for(following, 10)
        out["following"] = [update.client_order_id, str(update.status)]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_a_listen_bounded_by_wait_for_ends_quietly_and_the_next_one_still_listens(management_mock, bybit):
    out = run_against_the_stand_in(BOUNDED_LISTEN, management_mock, bybit)
    assert out["timeouts"] == 20003
    assert out["kept_bytes"] < 1_000_000, out
    assert out["logged"] == []
    assert out["following"] == ["after", '"created"']


LISTEN_LOOP = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        got = []

        async def follow():
            # The natural loop: one listen after the other, with a little work between them.
            while len(got) < 40:
                update = await trader.listen_order_update()
                got.append([update.client_order_id, str(update.status), int(update.exchange_order_id)])
                await asyncio.sleep(0.01)

        following = asyncio.ensure_future(follow())
        await asyncio.gather(*(trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01,
                                                  20000.0 + n, False, False, False, f"po-{n}") for n in range(20)))
        await trader.cancel_all_orders(BTC)
        try:
            await asyncio.wait_for(following, 20)
        except asyncio.TimeoutError:
            pass
        print(json.dumps(got))

    asyncio.run(main())
""")


def test_a_listen_loop_receives_every_update_in_order(management_mock, bybit):
    got = run_against_the_stand_in(LISTEN_LOOP, management_mock, bybit)
    assert len(got) == 40, got
    assert {(status, link) for link, status, _ in got} == {
        (status, f"po-{n}") for n in range(20) for status in ('"created"', '"cancelled"')}, got
    # In order: each order's creation before its cancellation (the stand-in pushes a creation
    # after answering the placement, so the cancel all's updates may overtake other orders' ones).
    position = {(link, status): at for at, (link, status, _) in enumerate(got)}
    assert all(position[(f"po-{n}", '"created"')] < position[(f"po-{n}", '"cancelled"')] for n in range(20)), got


BOUNDED_LISTEN_LOOP = textwrap.dedent("""
    import asyncio, json, sys
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    BOUND = float(sys.argv[1])

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        got, timeouts = [], 0

        async def follow():
            # Every listen bounded so tightly that most time out, many as their update arrives.
            nonlocal timeouts
            while len(got) < 200:
                try:
                    update = await asyncio.wait_for(trader.listen_order_update(), BOUND)
                except asyncio.TimeoutError:
                    timeouts += 1
                    continue
                got.append([update.client_order_id, str(update.status)])

        async def until(count):
            while len(got) < count and not following.done():
                await asyncio.sleep(0.01)

        following = asyncio.ensure_future(follow())
        for round in range(5):
            # Each round's creations are all pushed before its cancellations, and those before the next round.
            await asyncio.gather(*(trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly,
                                                      0.01, 20000.0 + n, False, False, False, f"po-{round}-{n}")
                                   for n in range(20)))
            await asyncio.wait_for(until(40 * round + 20), 10)
            await trader.cancel_all_orders(BTC)
            await asyncio.wait_for(until(40 * round + 40), 10)
        try:
            await asyncio.wait_for(following, 30)
        except asyncio.TimeoutError:
            following.cancel()
        print(json.dumps({"got": got, "timeouts": timeouts}))

    asyncio.run(main())
""")


@pytest.mark.parametrize("bound", [0.001, 0.0001])
def test_a_listen_loop_bounded_by_wait_for_receives_every_update_once_in_order(management_mock, bybit, bound):
    out = run_against_the_stand_in(BOUNDED_LISTEN_LOOP.replace("sys.argv[1]", repr(str(bound))), management_mock,
                                   bybit)
    got = out["got"]
    assert out["timeouts"] > 0
    assert len(got) == 200, (len(got), got)
    expected = {(f"po-{r}-{n}", status) for r in range(5) for n in range(20) for status in ('"created"', '"cancelled"')}
    assert {tuple(update) for update in got} == expected  # with 200 of them: each once
    # In order: each round's 20 creations, then its 20 cancellations.
    assert [(link.split("-")[1], status) for link, status in got] == [
        (str(r), status) for r in range(5) for status in ('"created"', '"cancelled"') for _ in range(20)], got


SHIELD_LOOP = textwrap.dedent("""
    import asyncio, json, sys
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    KEPT = sys.argv[1] == "kept"

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        got = []

        async def follow():
            # One consumer, each wait bounded through a shield so tightly that many end as their
            # update arrives; some work after each, the listen kept for the next wait or replaced.
            f = trader.listen_order_update()
            while len(got) < 60:
                try:
                    update = await asyncio.wait_for(asyncio.shield(f), 0.001)
                except asyncio.TimeoutError:
                    await asyncio.sleep(0.002)  # the loop's other work
                    if not KEPT:
                        f = trader.listen_order_update()
                    continue
                got.append([update.client_order_id, str(update.status)])
                f = trader.listen_order_update()

        following = asyncio.ensure_future(follow())
        for round in range(3):
            # Each limit fills at once on the stand-in: its creation, then its fill.
            await asyncio.gather(*(trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01,
                                                      30000.0, False, False, False, f"o-{round}-{n}")
                                   for n in range(10)))
        try:
            await asyncio.wait_for(following, 30)
        except asyncio.TimeoutError:
            following.cancel()
        try:
            left = [(await asyncio.wait_for(trader.listen_order_update(), 0.5)).client_order_id]
        except asyncio.TimeoutError:
            left = []
        print(json.dumps({"got": got, "left": left}))

    asyncio.run(main())
""")


@pytest.mark.parametrize("listen", ["kept", "replaced"])
def test_the_shield_loop_receives_every_update_once_each_order_s_creation_before_its_fill(management_mock, bybit,
                                                                                            listen):
    out = run_against_the_stand_in(SHIELD_LOOP.replace("sys.argv[1]", repr(listen)), management_mock, bybit)
    got = out["got"]
    assert len(got) == 60, got
    orders = [f"o-{r}-{n}" for r in range(3) for n in range(10)]
    assert sorted(map(tuple, got)) == sorted((o, s) for o in orders for s in ('"created"', '"filled"')), got
    position = {tuple(update): at for at, update in enumerate(got)}
    assert all(position[(o, '"created"')] < position[(o, '"filled"')] for o in orders), got
    assert out["left"] == []  # none held back


LEFT_BEHIND = textwrap.dedent("""
    import asyncio, gc, json, sys
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    CASE = sys.argv[1]

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()

        async def place(n):
            # A post-only buy below the stand-in's last price rests: one update (its creation) each.
            await trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01,
                                     20000.0 + n, False, False, False, f"po-{n}")

        async def listened(listen):
            try:
                return (await asyncio.wait_for(listen, 5)).client_order_id
            except asyncio.TimeoutError:
                return "nothing"

        got = []
        if CASE == "dropped":
            left = trader.listen_order_update()
            del left
            gc.collect()
            await place(0)
            got.append(await listened(trader.listen_order_update()))
        elif CASE == "made while an update waits, then dropped":
            await place(0)
            await asyncio.sleep(0.5)  # its creation waits in the Trader: the listen is done when made
            left = trader.listen_order_update()
            del left
            got.append(await listened(trader.listen_order_update()))
        elif CASE == "left pending by asyncio.wait":
            _, pending = await asyncio.wait({trader.listen_order_update()}, timeout=0.05)
            await place(0)
            got.append(await listened(trader.listen_order_update()))
            await place(1)
            got.append(await listened(pending.pop()))  # awaited at last, it takes the next update
        else:
            async def follow():
                # Each listen bounded through a shield, which leaves it pending when the time is up.
                while len(got) < 10:
                    try:
                        update = await asyncio.wait_for(asyncio.shield(trader.listen_order_update()), 0.02)
                    except asyncio.TimeoutError:
                        continue
                    got.append(update.client_order_id)

            following = asyncio.ensure_future(follow())
            for n in range(10):
                await place(n)
                await asyncio.sleep(0.1)
            try:
                await asyncio.wait_for(following, 5)
            except asyncio.TimeoutError:
                following.cancel()
        print(json.dumps(got))

    asyncio.run(main())
""")


@pytest.mark.parametrize("case, expected", [
    ("dropped", ["po-0"]),
    ("made while an update waits, then dropped", ["po-0"]),
    ("left pending by asyncio.wait", ["po-0", "po-1"]),
    ("bounded through asyncio.shield", [f"po-{n}" for n in range(10)]),
])
def test_a_listen_nobody_awaits_takes_nothing(management_mock, bybit, case, expected):
    got = run_against_the_stand_in(LEFT_BEHIND.replace("sys.argv[1]", repr(case)), management_mock, bybit)
    if case == "bounded through asyncio.shield":
        # A bound that ends as its task wakes with what the shield read for it (the listen not kept)
        # loses that one, as an asyncio.Queue's get would: the rest come once each, in order.
        assert got == [i for i in expected if i in got] and len(set(got)) == len(got) >= 5, got
        return
    assert got == expected


SHUTDOWN = textwrap.dedent("""
    import asyncio, json
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        trader.subscribe_position_update()
        await trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01, 20000.0, False,
                                 False, False, "resting")

        async def follow():
            while True:
                await trader.listen_order_update()

        asyncio.ensure_future(follow())
        await asyncio.sleep(0.2)
        # The usual graceful shutdown: cancel every other task, gather them, then tidy up.
        others = [task for task in asyncio.all_tasks() if task is not asyncio.current_task()]
        out = {"other_tasks": len(others)}
        for task in others:
            task.cancel()
        await asyncio.gather(*others, return_exceptions=True)
        try:
            out["cancel_all_orders"] = await asyncio.wait_for(trader.cancel_all_orders(BTC), 10)
        except Exception as error:
            out["cancel_all_orders"] = f"{type(error).__name__}: {error}"
        out["open_orders"] = [order.client_order_id for order in await trader.get_open_orders(BTC)]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_the_usual_graceful_shutdown_leaves_the_trader_working(management_mock, bybit):
    out = run_against_the_stand_in(SHUTDOWN, management_mock, bybit)
    assert out == {"other_tasks": 1, "cancel_all_orders": None, "open_orders": []}  # the one task is follow()
    assert [r["target"] for r in bybit.ask("requests") if r["target"] == "/v5/order/cancel-all"] == [
        "/v5/order/cancel-all"]


def run_with_bybit(code, bybit, args=(), **env):
    """Runs `code` in a fresh interpreter; its lines "mock> <command>" go to the Bybit mock and the
    answer comes back on its standard input (see `ask` in STREAM_PRELUDE). Returns (the last line read as JSON, all
    output)."""
    env = dict(os.environ, KORVANE_CONNECT_TO=bybit.connect_to, SSL_CERT_FILE=bybit.ca_file, **env)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    proc = subprocess.Popen([sys.executable, "-c", code, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    lines = []
    for line in proc.stdout:
        if line.startswith("mock> "):
            proc.stdin.write(json.dumps(bybit.ask(line[len("mock> "):].rstrip("\n"))) + "\n")
            proc.stdin.flush()
        else:
            lines.append(line)
    proc.stdin.close()
    stderr = proc.stderr.read()
    assert proc.wait(timeout=60) == 0, "".join(lines) + stderr
    return json.loads(lines[-1]), "".join(lines) + stderr


STREAM_PRELUDE = textwrap.dedent("""
    import asyncio, json, logging, sys
    from korvane.models import Environment, Exchange, Symbol
    from korvane.trader import Trader

    logging.basicConfig(level=logging.INFO)  # the module's records go to standard error

    BTC = Symbol(base="BTC", quote="USDT")

    def ask(command):
        print("mock> " + command, flush=True)
        return json.loads(sys.stdin.readline())

    def text(e):
        return f"{type(e).__name__}: {e}"

    def name(value, cls):
        return [key for key in dir(cls) if not key.startswith("_") and getattr(cls, key) == value]

    async def subscribed_connections(count):
        # Each connection subscribes once it is made: wait (a while) until `count` have.
        for _ in range(400):
            frames = ask("stream")["frames"]
            if sum('"op":"subscribe"' in f.replace(" ", "") for f in frames) >= count:
                return
            await asyncio.sleep(0.05)
        raise RuntimeError(f"fewer than {count} connections subscribed")

    async def failure(awaitable):
        try:
            await asyncio.wait_for(awaitable, 20)
        except Exception as e:
            return text(e)
        return "no failure"
""")


KEPT_PAST_ITS_LOOP = STREAM_PRELUDE + textwrap.dedent("""
    import gc, time
    from korvane.models import OrderSide, OrderType, TimeInForce
    caught, kept = [], []
    how = sys.argv[1]

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        trader.subscribe_position_update()
        await subscribed_connections(2)
        await trader.get_open_orders(BTC)
        if how == "the loop collected":
            kept.append(trader)  # a traceback would hold the loop too, through the frames that ran this one
        else:
            try:
                raise ValueError("kept")
            except ValueError as error:
                caught.append(error)  # its traceback holds this frame, and the trader with it
        return ask("stream")["open_connections"]

    if how == "asyncio.run":
        during = asyncio.run(main())
    else:
        loop = asyncio.new_event_loop()
        during = loop.run_until_complete(main())
        if how == "loop.close()":
            loop.close()  # cancels nothing
        else:
            del loop  # unclosed
            gc.collect()
    out = {"during": during}
    time.sleep(1)
    out["after"] = ask("stream")["open_connections"]
    kept = kept[0] if kept else caught[0].__traceback__.tb_frame.f_locals["trader"]
    sent = len(ask("requests"))
    try:
        kept.subscribe_order_update()
        out["subscribe"] = "subscribed"
    except Exception as e:
        out["subscribe"] = text(e)

    async def place():
        return await kept.place_order(Exchange.BybitLinear, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly,
                                0.01, 20000.0, False, False, False)

    out["place_order"] = asyncio.run(failure(place()))
    out["sent_after"] = len(ask("requests")) - sent
    print(json.dumps(out))
""")


@pytest.mark.parametrize("how", ["asyncio.run", "loop.close()", "the loop collected"])
def test_a_trader_kept_past_its_event_loop_leaves_no_connection_open(management_mock, bybit, how):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(KEPT_PAST_ITS_LOOP, bybit, args=(how,), MANAGEMENT_API_URL=mock.url())
    ended = "Exception: This Trader's event loop has ended, and its streams with it: connect a new Trader"
    assert out["during"] >= 2, log
    assert out["after"] == 0, log
    assert out["subscribe"] == ended, log
    assert out["place_order"] == ended, log
    assert out["sent_after"] == 0, log
    assert "econnect" not in log, log


CONNECTING_AS_ITS_LOOP_ENDS = STREAM_PRELUDE + CONNECT_GIVEN_UP + textwrap.dedent("""
    given_up = seen("Trader.connect() was given up")
    kept = []

    async def main():
        kept.append(asyncio.ensure_future(
            Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)))
        for _ in range(400):  # until the connect waits for the stand-in's answer
            if ask("requests"):
                break
            await asyncio.sleep(0.05)
        return ask("rest")

    ask("stall /v5/market/instruments-info")  # never answered (the client would give up in 10 s)
    out = {"during": asyncio.run(main())}
    out.update(given_up_and_closed(ask, given_up, out["during"]["accepted"]))
    print(json.dumps(out))
""")


def test_a_connect_on_its_way_as_its_loop_ends_is_given_up_and_closes_what_it_opened(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(CONNECTING_AS_ITS_LOOP_ENDS, bybit, MANAGEMENT_API_URL=mock.url())
    assert out["during"] == {"accepted": 1, "closed": 0}, log
    assert out["given_up"], log
    assert out["after"] == {"accepted": 1, "closed": 1}, log
    assert [line for line in log.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], log


NORMAL_END = STREAM_PRELUDE + textwrap.dedent("""
    from korvane.models import OrderSide, OrderType, TimeInForce

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        created = trader.listen_order_update()
        await trader.place_order(Exchange.BybitLinear, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01,
                                 20000.0, False, False, False, "resting")
        await asyncio.wait_for(created, 10)
        await trader.cancel_all_orders(BTC)
        del trader, created  # its end
        for _ in range(200):  # until the stand-in has seen the close
            if ask("stream")["open_connections"] == 0:
                break
            await asyncio.sleep(0.05)
        return ask("stream")["open_connections"]

    print(json.dumps({"after": asyncio.run(main())}))
""")


def test_a_trader_used_and_ended_normally_logs_no_warning_or_error(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(NORMAL_END, bybit, MANAGEMENT_API_URL=mock.url())
    assert out["after"] == 0, log
    assert [line for line in log.splitlines() if line.startswith(("WARNING", "ERROR"))] == [], log


def position_push(size, entry, liq="24000", leverage="5"):
    position = {"positionIdx": 0, "tradeMode": 1, "riskId": 1, "symbol": "BTCUSDT", "side": "Sell", "size": size,
                "entryPrice": entry, "markPrice": entry, "leverage": leverage, "positionValue": "15000.5",
                "positionIM": "30", "positionMM": "3", "unrealisedPnl": "-1.25", "cumRealisedPnl": "2.5",
                "createdTime": "1", "updatedTime": "1700000000000", "tpslMode": "Full", "liqPrice": liq,
                "category": "linear", "positionStatus": "Normal"}
    return json.dumps({"id": f"p{size}", "topic": "position", "creationTime": 1700000000000, "data": [position]},
                      separators=(",", ":"))


POSITIONS = STREAM_PRELUDE + textwrap.dedent("""
    from korvane.models import PositionMargin, PositionSide
    PUSHES = json.loads(sys.argv[1])

    def fields(positions):
        return [[p.symbol.base, p.symbol.quote, p.quantity, p.value, p.entry_price, p.cumulative_realized_pnl,
                 p.unrealized_pnl, p.liquidation_price, name(p.position_side, PositionSide),
                 name(p.margin, PositionMargin), p.initial_margin, p.leverage, name(p.exchange, Exchange)]
                for p in positions]

    class Noted(logging.Handler):
        def __init__(self):
            super().__init__()
            self.texts = []

        def emit(self, record):
            self.texts.append(record.getMessage())

    noted = Noted()
    logging.getLogger().addHandler(noted)

    async def logged(part):
        # Records reach logging from the module's own thread: wait (a while) until one says `part`.
        for _ in range(1200):
            if any(part in t for t in list(noted.texts)):
                return
            await asyncio.sleep(0.05)
        raise RuntimeError(f"no record said {part!r}")

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_position_update()
        # Two pushes while nobody listens wait for the next two calls, in arrival order.
        ask("push " + PUSHES[0])
        ask("push " + PUSHES[1])
        first = await asyncio.wait_for(trader.listen_position_update(), 20)
        second = await asyncio.wait_for(trader.listen_position_update(), 20)
        out["waiting"] = fields(first) + fields(second)
        # Two listeners pending together take two successive messages.
        a, b = trader.listen_position_update(), trader.listen_position_update()
        ask("push " + PUSHES[2])
        ask("push " + PUSHES[3])
        out["together"] = sorted(p.quantity for p in sum(await asyncio.wait_for(asyncio.gather(a, b), 20), []))
        out["frames"] = ask("stream")["frames"]
        # The exchange goes away for a while: a listener waits it out and gets what follows it.
        waiting = asyncio.ensure_future(trader.listen_position_update())
        ask("refuse")
        ask("drop")
        await logged("Try again in 1s")  # the five quick attempts failed; the waits grow
        ask("accept")
        await subscribed_connections(2)
        ask("push " + PUSHES[0])
        out["after_the_outage"] = [p.quantity for p in await asyncio.wait_for(waiting, 20)]
        print(json.dumps(out))

    asyncio.run(main())
""")


BOUNDED_POSITION_LISTENS = STREAM_PRELUDE + textwrap.dedent("""
    PUSHES = json.loads(sys.argv[1])

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_position_update()
        await subscribed_connections(1)
        got, timeouts = [], 0

        async def follow():
            nonlocal timeouts
            while len(got) < len(PUSHES):
                try:
                    positions = await asyncio.wait_for(trader.listen_position_update(), 0.0005)
                except asyncio.TimeoutError:
                    timeouts += 1
                    continue
                got.extend(p.quantity for p in positions)

        following = asyncio.ensure_future(follow())
        for push in PUSHES:
            ask("push " + push)
            await asyncio.sleep(0.005)
        await asyncio.wait_for(following, 20)
        print(json.dumps({"got": got, "timeouts": timeouts}))

    asyncio.run(main())
""")


def test_a_position_listen_loop_bounded_by_wait_for_receives_every_message_once_in_order(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    sizes = [f"0.{n:03d}" for n in range(1, 61)]
    out, log = run_with_bybit(BOUNDED_POSITION_LISTENS, bybit, [json.dumps([position_push(size, "30000")
                                                                         for size in sizes])],
                              MANAGEMENT_API_URL=mock.url())
    assert out["timeouts"] > 0, log
    assert out["got"] == [float(size) for size in sizes], log


def test_pushed_positions_reach_the_listeners_and_outlive_an_outage(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    pushes = [position_push("0.5", "30001"), position_push("0.25", "29000.5", liq="0", leverage="2"),
              position_push("0.03", "30000"), position_push("0.04", "30000")]
    out, log = run_with_bybit(POSITIONS, bybit, [json.dumps(pushes)], MANAGEMENT_API_URL=mock.url())
    assert out["waiting"] == [
        ["BTC", "USDT", 0.5, 15000.5, 30001.0, 2.5, -1.25, 24000.0, ["OneWayShort"], ["Isolated"], 3000.1, 5.0,
         ["BybitLinear"]],
        ["BTC", "USDT", 0.25, 15000.5, 29000.5, 2.5, -1.25, 0.0, ["OneWayShort"], ["Isolated"], 3625.0625, 2.0,
         ["BybitLinear"]]], log
    assert out["together"] == [0.03, 0.04]
    assert [json.loads(f) for f in out["frames"] if '"op":"subscribe"' in f.replace(" ", "")] == [
        {"op": "subscribe", "args": ["position"]}], log
    assert out["after_the_outage"] == [0.5], log
    assert "Try again in 1s" in log, log
    assert bybit.ask("failures") == {"rest": [], "auth": []}


DROPS = STREAM_PRELUDE + textwrap.dedent("""
    PUSH = sys.argv[1]

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_position_update()
        waiting = asyncio.ensure_future(trader.listen_position_update())
        # Six connections in a row are lost soon after they are made.
        for connection in range(1, 7):
            await subscribed_connections(connection)
            ask("drop")
        await subscribed_connections(7)
        ask("push " + PUSH)
        out["received"] = [p.quantity for p in await asyncio.wait_for(waiting, 20)]
        out["connections"] = ask("stream")["connections"]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_a_position_stream_outlives_a_run_of_lost_connections(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(DROPS, bybit, [position_push("0.5", "30001")], MANAGEMENT_API_URL=mock.url())
    assert out["received"] == [0.5], log
    assert out["connections"] == 7, log
    assert log.count("Websocket connection lost, reconnecting") == 6, log
    assert log.count("Websocket connection restored") == 6, log
    assert bybit.ask("failures") == {"rest": [], "auth": []}


RESUBSCRIPTIONS = STREAM_PRELUDE + textwrap.dedent("""
    PUSH = sys.argv[1]

    async def open_connections(expected):
        # Connections close in the background: wait (a while) for the count to settle.
        for _ in range(200):
            count = ask("stream")["open_connections"]
            if count == expected:
                break
            await asyncio.sleep(0.05)
        return count

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_position_update()
        waiting = asyncio.ensure_future(trader.listen_position_update())
        await asyncio.sleep(0.2)
        trader.subscribe_position_update()
        trader.subscribe_position_update()
        out["replaced"] = [await open_connections(1), ask("stream")["connections"]]
        out["waiting_on_the_first"] = await failure(waiting)
        # A subscription that fails keeps the streams before it.
        ask("refuse")
        try:
            trader.subscribe_position_update()
        except Exception as e:
            out["refused"] = text(e).split(": ")[:2]
        out["kept"] = await open_connections(1)
        ask("push " + PUSH)
        out["still_listening"] = [p.quantity for p in await asyncio.wait_for(trader.listen_position_update(), 20)]
        del trader
        out["after_the_trader"] = [await open_connections(0), ask("stream")["connections"]]
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_each_position_subscription_replaces_the_connection_and_the_trader_closes_it(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(RESUBSCRIPTIONS, bybit, [position_push("0.5", "30001")], MANAGEMENT_API_URL=mock.url())
    assert out["replaced"] == [1, 3], log
    assert out["waiting_on_the_first"] == "Exception: Failed to receive position update"
    assert out["refused"] == ["Exception", "Failed to subscribe to position update"], log
    assert out["kept"] == 1
    assert out["still_listening"] == [0.5]
    assert out["after_the_trader"] == [0, 3], log
    stream = bybit.ask("stream")
    unsubscribes = [f for f in stream["frames"] if '"op":"unsubscribe"' in f.replace(" ", "")]
    assert len(unsubscribes) == 3, log  # each connection gave up its subscription before closing
    assert bybit.ask("failures") == {"rest": [], "auth": []}


CANCELS = STREAM_PRELUDE + textwrap.dedent("""
    REPLY = sys.argv[1]

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        ask("reply /v5/order/cancel " + REPLY)
        both = await trader.cancel_order(Exchange.BybitLinear, BTC, exchange_order_id="1", client_order_id="a")
        by_client_id = await trader.cancel_order(Exchange.BybitLinear, BTC, client_order_id="a")
        out["cancelled"] = [[str(r.exchange), r.exchange_order_id, r.client_order_id] for r in (both, by_client_id)]
        out["no_symbol"] = await failure(trader.cancel_order(Exchange.BybitLinear, exchange_order_id="1"))
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_cancel_order_sends_one_id_and_needs_the_symbol_on_bybit(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(CANCELS, bybit, [bybit_reply({"orderId": "1", "orderLinkId": "a"})],
                              MANAGEMENT_API_URL=mock.url())
    assert out["cancelled"] == [['"bybit_linear"', "1", "a"]] * 2, log
    # No symbol reaches the client as none: Bybit refuses it before sending.
    assert out["no_symbol"] == "Exception: An error occurred while calling the exchange's rest API: Symbol is required!"
    cancels = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/cancel"]
    assert cancels == [{"category": "linear", "orderId": "1", "symbol": "BTCUSDT"},
                       {"category": "linear", "orderLinkId": "a", "symbol": "BTCUSDT"}]
    assert bybit.ask("failures") == {"rest": [], "auth": []}


def bybit_reply(result=None, code=0, message="OK"):
    return json.dumps({"retCode": code, "retMsg": message, "result": result if result is not None else {},
                       "retExtInfo": {}, "time": 1700000000000}, separators=(",", ":"))


def open_order(order_id, link, side, order_type, price, qty, tif, reduce_only):
    return {"orderId": order_id, "orderLinkId": link, "blockTradeId": "", "symbol": "BTCUSDT", "price": price,
            "qty": qty, "side": side, "isLeverage": "", "positionIdx": 0, "orderStatus": "New",
            "cancelType": "UNKNOWN", "rejectReason": "EC_NoError", "avgPrice": "", "leavesQty": qty,
            "leavesValue": "0", "cumExecQty": "0", "cumExecValue": "0", "cumExecFee": "0", "timeInForce": tif,
            "orderType": order_type, "stopOrderType": "", "orderIv": "", "triggerPrice": "", "takeProfit": "",
            "stopLoss": "", "tpTriggerBy": "", "slTriggerBy": "", "triggerDirection": 0, "triggerBy": "",
            "lastPriceOnCreated": "", "reduceOnly": reduce_only, "closeOnTrigger": False,
            "createdTime": "1700000000000", "updatedTime": "1700000000001"}


ORDERS = STREAM_PRELUDE + textwrap.dedent("""
    REPLIES = json.loads(sys.argv[1])

    from korvane.models import OrderSide, OrderType, TimeInForce

    def fields(orders):
        return [[o.exchange_order_id, o.client_order_id, o.symbol, name(o.time_in_force, TimeInForce),
                 name(o.side, OrderSide), name(o.order_type, OrderType), name(o.exchange, Exchange), o.price,
                 o.quantity, o.is_reduce_only] for o in orders]

    async def main():
        out = {}
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        ask("reply /v5/order/realtime " + REPLIES["orders"])
        out["all"] = fields(await trader.get_open_orders())
        out["btc"] = fields(await trader.get_open_orders(BTC, {"openOnly": "0"}))
        out["cancel_all"] = await trader.cancel_all_orders(BTC)
        ask("reply /v5/order/realtime " + REPLIES["refused"])
        ask("reply /v5/order/cancel-all " + REPLIES["refused"])
        out["refused"] = [await failure(trader.get_open_orders()), await failure(trader.cancel_all_orders(BTC))]
        # A listener still waiting when the Trader goes learns that its channel closed.
        trader.subscribe_order_update()
        pending = trader.listen_order_update()
        del trader
        out["closed"] = await failure(pending)
        print(json.dumps(out))

    asyncio.run(main())
""")


def test_open_orders_cancel_all_and_a_closed_order_channel(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    orders = [open_order("o1", "c1", "Buy", "Limit", "27000.5", "0.5", "GTC", False),
              open_order("o2", "c2", "Sell", "Market", "0", "0.25", "IOC", True)]
    replies = {"orders": bybit_reply({"nextPageCursor": "", "category": "linear", "list": orders}),
               "refused": bybit_reply(code=10001, message="params error")}
    out, log = run_with_bybit(ORDERS, bybit, [json.dumps(replies)], MANAGEMENT_API_URL=mock.url())
    listed = [["o1", "c1", "BTCUSDT", ["GTC"], ["Buy"], ["Limit"], ["BybitLinear"], 27000.5, 0.5, False],
              ["o2", "c2", "BTCUSDT", ["IOC"], ["Sell"], ["Market"], ["BybitLinear"], 0.0, 0.25, True]]
    # The scripted page answers both settle coins' lists (USDT, then USDC): each order is listed once.
    assert out["all"] == listed, log
    assert out["btc"] == listed
    assert out["cancel_all"] is None
    assert out["refused"] == ["Exception: An error occurred while calling the exchange's rest API: Type: Unknown Message: params error "
                              "Code Some(10001)"] * 2
    assert out["closed"] == "Exception: Failed to receive order update: channel closed"

    requests = bybit.ask("requests")
    assert [r["target"] for r in requests if r["target"].startswith("/v5/order/realtime")][:3] == [
        "/v5/order/realtime?category=linear&settleCoin=USDT", "/v5/order/realtime?category=linear&settleCoin=USDC",
        "/v5/order/realtime?category=linear&openOnly=0&symbol=BTCUSDT"]
    (cancel_all, _) = [r for r in requests if r["target"] == "/v5/order/cancel-all"]
    assert (cancel_all["method"], json.loads(cancel_all["body"])) == ("POST", {"category": "linear", "symbol": "BTCUSDT"})
    assert bybit.ask("failures") == {"rest": [], "auth": []}


BEHIND_A_SLOW_HANDLER = textwrap.dedent("""
    import asyncio, json, logging, threading, time
    from korvane.models import Environment, Exchange, Symbol
    from korvane.trader import Trader

    BTC = Symbol(base="BTC", quote="USDT")
    handled = []
    flowing = threading.Event()  # while clear, the handler holds every record it is handed
    flowing.set()

    class Held(logging.Handler):  # each call writes two records (its request and response)
        def emit(self, record):
            handled.append(record.getMessage())
            flowing.wait(60)

    logging.basicConfig(level=logging.INFO, handlers=[Held()])

    async def settled():
        # Until the handler has had nothing to do for a while.
        count = -1
        while count != len(handled):
            count = len(handled)
            await asyncio.sleep(0.2)

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        # As many connections as calls in flight below, made beforehand.
        await asyncio.gather(*[trader.get_open_orders(BTC) for _ in range(101)])
        await settled()
        flowing.clear()
        burst = [asyncio.ensure_future(trader.get_open_orders(BTC)) for _ in range(100)]
        await asyncio.sleep(0)
        try:
            # The handler holds the burst's records (and this call's) until this call is answered.
            await asyncio.wait_for(trader.get_open_orders(BTC), 30)
            answered = True
        except asyncio.TimeoutError:
            answered = False
        held = len(handled)
        flowing.set()
        await asyncio.gather(*burst)
        await settled()
        print(json.dumps({"answered": answered, "handled": len(handled), "behind": len(handled) - held}))

    asyncio.run(main())
""")


def test_an_answer_does_not_wait_behind_the_records_of_other_calls(management_mock, bybit):
    # 100 calls at once leave some 200 records for a handler that holds each until the call made
    # next is answered: that call is answered all the same, and every record still reaches the
    # handler once it lets them through.
    out = run_against_the_stand_in(BEHIND_A_SLOW_HANDLER, management_mock, bybit)
    assert out["answered"], out
    assert out["behind"] > 0, out  # the records were still queued when the answer came
    assert out["handled"] >= 2 * (101 + 100 + 1), out


CANCELLED_CALLS = textwrap.dedent("""
    import asyncio, json, logging
    from korvane.models import Environment, Exchange, Symbol
    from korvane.trader import Trader

    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.getMessage()])

    logging.basicConfig(level=logging.DEBUG, handlers=[Keep()])

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        btc = Symbol(base="BTC", quote="USDT")
        await trader.get_open_orders(btc)
        await asyncio.sleep(0.2)
        records.clear()
        cancelled = 0
        for i in range(1500):  # given up at every point of the call, from before the send to the answer
            try:
                await asyncio.wait_for(trader.get_open_orders(btc), (i % 16) / 10_000)
            except asyncio.TimeoutError:
                cancelled += 1
        await asyncio.sleep(0.3)  # what the cancelled calls' native side logs has arrived
        await trader.get_open_orders(btc)
        print(json.dumps({"cancelled": cancelled, "records": records}))

    asyncio.run(main())
""")


def test_a_call_its_caller_cancels_is_logged_as_cancelled_at_most_once(management_mock, bybit):
    out = run_against_the_stand_in(CANCELLED_CALLS, management_mock, bybit)
    assert out["cancelled"] > 0
    told = [message for level, message in out["records"] if "cancel" in message.lower() and "Task" in message]
    assert [r for r in out["records"] if r[0] not in ("DEBUG", "INFO")] == []
    assert not [m for _, m in out["records"] if "timed out" in m or "ParsingError" in m]
    assert len(told) <= out["cancelled"]


# Placements given up at every moment of their course while the exchange answers each create late
# (the order placed at once): by wait_for's bound around a coroutine, or by cancelling the call's
# future, the moment swept from 0 to past the answer; and some never awaited, kept to be read last.
GIVEN_UP_PLACEMENTS = textwrap.dedent("""
    import asyncio, gc, json, logging, re, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader

    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.getMessage()])

    logging.basicConfig(level=logging.WARNING, handlers=[Keep()])

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        btc = Symbol(base="BTC", quote="USDT")
        def place(client_id):
            return trader.place_order(Exchange.BybitLinear, btc, OrderSide.Buy, OrderType.Market, TimeInForce.GTC,
                                      0.01, 0.0, False, False, False, client_id)
        loop = asyncio.get_running_loop()
        started = loop.time()
        answered = [(await place("first")).client_order_id]
        kept = []
        took = loop.time() - started
        moments = [took * k / 8 for k in range(8)] + [took * (0.85 + k / 100) for k in range(40)]
        for i, moment in enumerate(moments):
            client_id = "sweep-%d" % i
            try:
                if i % 4 == 1:
                    async def awaiting():
                        return await place(client_id)
                    got = await asyncio.wait_for(awaiting(), moment)
                elif i % 4 == 3 and i < 16:
                    kept.append(place(client_id))  # never awaited: the program's
                    continue
                else:
                    call = place(client_id)
                    loop.call_later(moment, call.cancel)
                    got = await call
                answered.append(got.client_order_id)
            except (asyncio.CancelledError, asyncio.TimeoutError):
                pass
            finally:
                await asyncio.sleep(took)  # its end comes before the next call's moment
                gc.collect()
        def said(part):
            return [m for _, m in records if part in m]
        deadline = time.monotonic() + 60
        while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \\
                and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # until every end has reached logging
        print(json.dumps({"answered": answered, "warned": said("was given up by its caller"),
                          "ended": said(", given up by its caller, ended: "),
                          "kept": [call.result().client_order_id for call in kept]}))

    asyncio.run(main())
""")


def test_a_placement_given_up_at_any_moment_either_sent_nothing_or_names_its_order_and_its_end(management_mock,
                                                                                                 bybit):
    bybit.ask("hold 100")
    out = run_against_the_stand_in(GIVEN_UP_PLACEMENTS, management_mock, bybit)
    created = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    quoted = re.compile(r'client id "([^"]+)"')
    warned = sorted(i for text in out["warned"] for i in quoted.findall(text))
    ended = sorted(i for text in out["ended"] for i in quoted.findall(text))
    assert warned and len(out["warned"]) == len(out["ended"]) and warned == ended, out
    assert all(text.startswith("Trader.place_order()") for text in out["warned"] + out["ended"]), out
    # Each order created reached its caller or was named as given up, never both; one never awaited
    # is the program's, said nothing of, and read here at last.
    assert sorted(created) == sorted(out["answered"] + warned + out["kept"]), (created, out)
    assert not set(out["kept"]) & set(warned), out



# Cancels of resting orders given up at every moment of their course: by cancelling the call's
# future, or by wait_for's bound around a coroutine, the moment swept from 0 to past the answer.
GIVEN_UP_CANCELS = GIVEN_UP_PLACEMENTS.split("async def main():")[0] + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        btc = Symbol(base="BTC", quote="USDT")
        loop = asyncio.get_running_loop()
        def rest(client_id):
            return trader.place_order(Exchange.BybitLinear, btc, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC,
                                      0.01, 1000.0, False, False, False, client_id)
        def cancel(client_id):
            return trader.cancel_order(Exchange.BybitLinear, btc, client_order_id=client_id)
        await rest("first")
        started = loop.time()
        await cancel("first")
        took = loop.time() - started
        given_up = []
        for i in range(30):
            client_id = "resting-%d" % i
            await rest(client_id)
            moment = took * i / 24
            try:
                if i % 2:
                    async def awaiting():
                        return await cancel(client_id)
                    await asyncio.wait_for(awaiting(), moment)
                else:
                    call = cancel(client_id)
                    if i == 0:
                        call.cancel()  # before its first step, whatever the loop's pace
                    else:
                        loop.call_later(moment, call.cancel)
                    await call
            except (asyncio.CancelledError, asyncio.TimeoutError):
                given_up.append(client_id)
            await asyncio.sleep(took * 2)  # its end comes before the next call
            gc.collect()
        def said(part):
            return [m for _, m in records if part in m]
        deadline = time.monotonic() + 60
        while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \\
                and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # until every end has reached logging
        print(json.dumps({"given_up": given_up, "warned": said("was given up by its caller"),
                          "ended": said(", given up by its caller, ended: ")}))

    asyncio.run(main())
""")


def test_a_cancel_given_up_at_any_moment_either_sent_nothing_or_names_its_order_and_its_end(management_mock, bybit):
    out = run_against_the_stand_in(GIVEN_UP_CANCELS, management_mock, bybit)
    cancelled = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests")
                 if r["target"] == "/v5/order/cancel"]
    named = re.compile(r'^Trader.cancel_order\(\) of the order with client id "([^"]+)"')
    warned = [named.match(text).group(1) for text in out["warned"]]
    ended = [named.match(text).group(1) for text in out["ended"]]
    assert out["given_up"] and warned == ended, out
    # A cancel sent is one answered or one named as given up after it went out; a cancel given up
    # and not named, or named as given up before it was sent (its caller gone as its turn began),
    # was never sent.
    assert set(warned) <= set(out["given_up"]), out
    went_out = {named.match(text).group(1) for text in out["warned"] if "it may have been carried out" in text}
    unsent = set(out["given_up"]) - went_out
    assert not unsent & set(cancelled), out
    assert len(cancelled) == len(set(cancelled)) == 31 - len(unsent), (cancelled, out)

LEFT_FETCHING_AS_ITS_LOOP_CLOSES = STREAM_PRELUDE + textwrap.dedent("""
    import gc, time

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        await subscribed_connections(1)
        try:
            await asyncio.wait_for(trader.listen_order_update(), 0.2)  # its fetch goes on
        except asyncio.TimeoutError:
            pass
        return trader

    loop = asyncio.new_event_loop()
    unretrieved = []
    loop.set_exception_handler(lambda _, context: unretrieved.append(context["message"]))
    trader = loop.run_until_complete(main())
    del trader  # its channel closes under the fetch still on its way
    time.sleep(1)  # the fetch's failure has come to the loop's door
    loop.stop()
    loop.run_forever()  # one turn: the failure is read, and what it schedules is left unrun
    loop.close()
    gc.collect()
    print(json.dumps({"unretrieved": unretrieved}))
""")


def test_a_fetch_failing_in_its_loop_s_last_turn_leaves_nothing_unretrieved(management_mock, bybit):
    """asyncio.run's last turns can read a fetch's failure (the Trader gone with main) and close
    the loop before the callbacks it schedules run: nothing is then logged as never retrieved."""
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(LEFT_FETCHING_AS_ITS_LOOP_CLOSES, bybit, MANAGEMENT_API_URL=mock.url())
    assert out == {"unretrieved": []}, log
    assert "never retrieved" not in log, log


FIRST_LISTENS_AT_ONCE = """
import asyncio, ctypes, sys, threading
import korvane

first_listen = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listener
first_listen.argtypes = [ctypes.c_int]
first_listen.restype = ctypes.py_object
threads = int(sys.argv[1])
together = threading.Barrier(threads)
got = []

def listen():
    async def main():
        together.wait()
        return await asyncio.wait_for(first_listen(0), 20)
    got.append(type(asyncio.run(main())).__name__)

running = [threading.Thread(target=listen) for _ in range(threads)]
for thread in running:
    thread.start()
for thread in running:
    thread.join()
print(sorted(got))
"""


# The first listens of a process made by several threads at once, each on a loop of its own: each
# starts and is answered, and the process ends (the listens' Python side is made once, by one of
# them, the others waiting for it without the interpreter lock).
@pytest.mark.parametrize("threads", [2, 3, 8])
def test_first_listens_made_by_threads_at_once_each_start(threads):
    for _ in range(6):
        result = subprocess.run([sys.executable, "-c", FIRST_LISTENS_AT_ONCE, str(threads)], capture_output=True,
                                text=True, timeout=30,
                                env=dict(os.environ, PYTHONPATH=os.path.dirname(korvane.__file__)))
        assert (result.returncode, result.stdout, result.stderr) == (0, f"{['OrderUpdate'] * threads}\n", "")
