"""What a program sees of its korvane calls when it leaves them in the ways Python programs do:
a task cancelled before its first step, a loop closed or dropped with a call on its way, a log
handler that blocks, a Ctrl-C in a live run; against the offline stand-ins, in fresh
interpreters."""
# ctest runs this file in 2 parts.

import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import korvane
import pytest

from test_calls_as_the_program_exits import lines_until
from test_live_mistakes import PRELUDE, outcome
from test_trader import run_against_the_stand_in, run_against_the_stand_in_logged


# What a script below logs goes to its standard error as it comes, up to the interpreter's very end.
LOGGED_TO_STDERR = textwrap.dedent("""
    import json, logging, sys
    class Tell(logging.Handler):
        def emit(self, record):
            sys.stderr.write("RECORD " + json.dumps([record.levelname, record.name, record.getMessage()]) + "\\n")
            sys.stderr.flush()
    logging.basicConfig(level=logging.WARNING, handlers=[Tell()])
""")


# A script of Trader calls on Bybit's linear market; `after_turns` runs `then` some turns later.
CONNECTED = LOGGED_TO_STDERR + textwrap.dedent("""
    import asyncio, gc
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    kept, read = [], []
    def after_turns(turns, then):
        if turns == 0:
            then()
        else:
            asyncio.get_running_loop().call_soon(after_turns, turns - 1, then)
""")


# A script of Trader calls on Bybit's linear market keeping its records in `records`.
KEPT_RECORDS = textwrap.dedent("""
    import asyncio, gc, json, logging, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])
    logging.basicConfig(level=logging.WARNING, handlers=[Keep()])
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
""")


def created_placements(bybit):
    return [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]


def logged_records(err):
    return [json.loads(line[len("RECORD "):]) for line in err.splitlines() if line.startswith("RECORD ")]


def read_or_named_once(records, read, created, context, known_both=None):
    """Each order created was read by the program, or named once as given up with its end, the
    only records: never neither, nothing named twice nor named that was not created; and never
    both, unless `known_both` gives the reason a read one is known to be named as well (the
    harmless direction: a WARNING too many), the test then marked known only where that happened."""
    quoted = re.compile(r'client id "([^"]+)"')
    said = [r for r in records if r[1] == "korvane.runtime"]
    given_up = [i for r in said if "was given up by its caller" in r[2] for i in quoted.findall(r[2])]
    ended = [i for r in said if ", given up by its caller, ended: " in r[2] for i in quoted.findall(r[2])]
    assert len(said) == len(records) == 2 * len(given_up) and sorted(given_up) == sorted(ended), context
    assert set(read) | set(given_up) == set(created), context  # never neither, nothing that was not created
    both = set(read) & set(given_up)
    if both and known_both:
        pytest.xfail(f"{known_both}: {sorted(both)}")
    assert sorted(read + given_up) == sorted(created), context


# A Trader's placements on their way (the exchange answers them late) as their loop is closed,
# ended by asyncio.run, or dropped unclosed; the program goes on, and ends. Their answers reach no
# loop: the calls never answered are the program's while it runs, and named, with their ends, as it
# exits (the records written to standard error, as they come).
LOOP_LEFT = textwrap.dedent("""
    import asyncio, gc, json, logging, sys, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])
            sys.stderr.write("RECORD " + json.dumps(records[-1]) + "\\n")
            sys.stderr.flush()
    logging.basicConfig(level=logging.WARNING, handlers=[Keep()])
    btc = Symbol(base="BTC", quote="USDT")
    held = {}

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        held["trader"] = trader
        def place(client_id):
            return trader.place_order(Exchange.BybitLinear, btc, OrderSide.Buy, OrderType.Market, TimeInForce.GTC,
                                      0.01, 0.0, False, False, False, client_id)
        held["call"] = place("left-" + CASE.split()[0])
        # Others beside it: on their own, and in a gather nobody awaits yet.
        held["others"] = [place(f"beside-{n}") for n in range(2)] + [asyncio.gather(place("gathered"))]
        await asyncio.sleep(0.1)  # their requests under way

    if CASE == "closed":
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        loop.close()
    elif CASE == "ended by asyncio.run":
        asyncio.run(main())
    else:
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        del loop
    held.clear()
    gc.collect()
    print(json.dumps({"records": records}))
""")


@pytest.mark.parametrize("case", ["closed", "ended by asyncio.run", "dropped"])
def test_a_call_on_its_way_as_its_loop_goes_names_its_order_and_its_end(management_mock, bybit, case):
    bybit.ask("hold 500")
    out, err = run_against_the_stand_in_logged(LOOP_LEFT.replace("CASE", repr(case)), management_mock, bybit)
    assert out["records"] == [], out  # nothing said while the program runs
    out = {"records": logged_records(err)}
    client_id = "left-" + case.split()[0]
    created = created_placements(bybit)
    assert sorted(created) == sorted([client_id, "beside-0", "beside-1", "gathered"])
    # Each order named once, and its end once, whichever order they come back in.
    def said(named):
        return [["WARNING", "korvane.runtime",
                 f'Trader.place_order() was given up by its caller after its request went out: it may have been '
                 f'carried out: the order with client id "{named}" was sent; what it did is logged when it ends'],
                ["WARNING", "korvane.runtime",
                 f'Trader.place_order(), given up by its caller, ended: it was carried out; the order with client id '
                 f'"{named}" was sent']]
    expected = [record for named in created for record in said(named)]
    assert sorted(out["records"]) == sorted(expected), out
    for named in created:  # its end after its warning
        warned, ended = said(named)
        assert out["records"].index(warned) < out["records"].index(ended), out


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

# A live bot as a user writes one, `await runtime.start()` until Ctrl-C, against the stand-ins: on
# the first closed candle it buys, then buys again while the exchange holds that answer 10 s; it
# says READY once that second order has reached the exchange. Its records at WARNING and above, and
# its lines, are printed last.
LIVE_BOT = textwrap.dedent("""
    import asyncio, json, logging, os, sys, tempfile, threading, time, urllib.request
    sys.path.insert(0, %r)
    import live_example
    from korvane.models import OrderSide, RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime
    from local_services import API_KEY, API_SECRET, DataService
    BYBIT, BTC = live_example.BYBIT, live_example.BTC
    records, said = [], []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])
    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.WARNING)

    def say_ready_once_the_exchange_has(orders):
        # READY only once the held order has reached the exchange: a Ctrl-C sooner would find
        # nothing of it sent.
        while sum(r["target"] == "/v5/order/create" for r in bybit.ask("requests")) < orders:
            time.sleep(0.05)
        print("READY", flush=True)

    class Bot(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            await trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)
            bybit.ask("hold 10000")
            threading.Thread(target=say_ready_once_the_exchange_has, args=(2,), daemon=True).start()
            said.append((await trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)).client_order_id)

        async def on_order_update(self, trader, update):
            pass

    async def main(keys_file, port):
        config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[live_example.TOPIC],
                               active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET, data_count=5,
                               exchange_keys=keys_file)
        runtime = Runtime()
        await runtime.connect(config, Bot())
        run = asyncio.ensure_future(runtime.start())
        await asyncio.sleep(1)  # a few open-candle pushes, then the candle closes
        clock = urllib.request.Request(f"http://127.0.0.1:{port}/_mock/clock", method="POST",
                                       data=json.dumps({"now": live_example.T + live_example.MINUTE}).encode())
        await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
        said.append("start returned " + str(await run))

    bybit = live_example.BybitMock()
    data = DataService(now_ms=live_example.T + 30_000, extra_args=["--ws-push-interval", "0.2"])
    try:
        environment = {**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file}
        live_example.refuse_unless_local(environment)
        os.environ.update(environment)
        with tempfile.TemporaryDirectory() as folder:
            keys_file = os.path.join(folder, "exchange-keys.json")
            with open(keys_file, "w") as f:
                json.dump([{"exchange": "bybit_linear", "api_key": API_KEY, "api_secret": API_SECRET,
                            "environment": "testnet"}], f)
            asyncio.run(main(keys_file, data.port))
        deadline = time.monotonic() + 30
        while not any(", ended: " in r[2] for r in records) and time.monotonic() < deadline:
            time.sleep(0.05)  # the held call's end, while the program runs
        sent = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    finally:
        data.stop()
        bybit.stop()
    print(json.dumps({"said": said, "sent": sent, "records": records}))
""" % EXAMPLES)


def test_a_ctrl_c_ends_a_live_run_cleanly_and_names_the_order_it_left_on_its_way():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    bot = subprocess.Popen([sys.executable, "-c", LIVE_BOT], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    try:
        lines_until(bot, bot.stdout, lambda out: "READY" in out)
        bot.send_signal(signal.SIGINT)
        out, err = bot.communicate(timeout=60)
    finally:
        if bot.poll() is None:
            bot.kill()
    assert bot.returncode == 0 and "Traceback" not in err, out + err
    result = json.loads(out.splitlines()[-1])
    # The run ended as start() returning; the held call's hook never had its answer.
    assert result["said"] == ['start returned {"trades":{}}'], result
    first, held = result["sent"]
    assert result["records"] == [
        ["WARNING", "korvane.runtime",
         f'The strategy\'s open() was under way as its run ended, and its caller gave it up: it may have been carried '
         f'out: the order with client id "{held}" was sent; what it did is logged if it ends while the program runs'],
        ["WARNING", "korvane.runtime",
         f'The strategy\'s open(), given up by its caller, ended: it was carried out; the order with client id '
         f'"{held}" was sent']], result


# Tasks cancelled before their first step, each way a call can be left in one: the call's future
# itself scheduled and cancelled; a call made, then handed to a coroutine whose task is cancelled
# before it runs (nobody reads the answer); a coroutine that would make the call, cancelled before
# it could.
BEFORE_FIRST_STEP = PRELUDE + textwrap.dedent("""
    import gc, re, time
    seen = {"outcomes": []}
    class Mock(live_example.BybitMock):
        def stop(self):
            seen["sent"] = [json.loads(r["body"])["orderLinkId"] for r in self.ask("requests")
                            if r["target"] == "/v5/order/create"]
            super().stop()
    live_example.BybitMock = Mock

    class CancelsEarly(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            def place():
                return trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)
            async def awaits(call):
                return await call
            async def makes():
                return await place()
            for way in ("the call's future", "a task given the call", "a task that would make it"):
                if way == "the call's future":
                    task = asyncio.ensure_future(place())
                elif way == "a task given the call":
                    task = asyncio.ensure_future(awaits(place()))
                else:
                    task = asyncio.ensure_future(makes())
                task.cancel()
                try:
                    await task
                    seen["outcomes"].append("answered")
                except asyncio.CancelledError:
                    seen["outcomes"].append("CancelledError")
                del task
                # Served one at a time: answered once the call before it has ended.
                await trader.get_current_price(BYBIT, BTC)
                gc.collect()
            self.done.set()

        async def on_order_update(self, trader, update):
            pass

    live_example.run(CancelsEarly())
    deadline = time.monotonic() + 30
    while sum(", ended: " in r[2] for r in records) < sum("was given up" in r[2] for r in records) \
            and time.monotonic() < deadline:
        time.sleep(0.05)  # until every end has reached logging
    seen["records"] = records
    print(json.dumps(seen))
""")


def test_a_task_cancelled_before_its_first_step_sent_nothing_or_names_its_order_and_its_end():
    out = outcome(BEFORE_FIRST_STEP)
    assert out["outcomes"] == ["CancelledError"] * 3, out
    # The call made before its task was cancelled went out, awaited and cancelled by nobody: the
    # program's, said nothing of. The call's own future cancelled at once is withdrawn as a rule (on
    # a quick worker its request may have been taken first: then it is named, with its end); the
    # call never made sent nothing.
    sent = out["sent"]
    assert len(sent) <= 2 and len(set(sent)) == len(sent), out
    quoted = re.compile(r'client id "([^"]+)"')
    given_up = [r[2] for r in out["records"] if "was given up by its caller" in r[2]]
    ended = [r[2] for r in out["records"] if ", given up by its caller, ended: " in r[2]]
    assert all(r[:2] == ["korvane.runtime", "WARNING"] for r in out["records"]), out
    assert len(given_up) == len(ended) == len(out["records"]) / 2, out
    named = sorted(i for text in given_up for i in quoted.findall(text))
    assert named == sorted(i for text in ended for i in quoted.findall(text)), out
    assert set(named) < set(sent) and len(named) == len(sent) - 1, out


# A live run logging at INFO through a handler that blocks: once for 1.5 s as the first order goes
# out, then 20 ms on each record. The strategy places five market buys, one after another.
BLOCKING_HANDLER = PRELUDE + textwrap.dedent("""
    import threading, time
    seen = {"updates": []}
    block = {"next": 0.0}
    class Blocks(logging.Handler):
        def emit(self, record):
            wait, block["next"] = block["next"], 0.02
            block["blocked"] = block.get("blocked", 0) + wait
            time.sleep(wait)
    logging.getLogger().addHandler(Blocks())
    logging.getLogger().setLevel(logging.INFO)

    class Buys(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            seen["placed"] = []
            for n in range(5):
                if n == 0:
                    block["next"] = 1.5
                seen["placed"].append((await trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)).client_order_id)

        async def on_order_update(self, trader, update):
            seen["updates"].append([update.client_order_id, str(update.status)])
            if sum(status == '"filled"' for _, status in seen["updates"]) == 5:
                self.done.set()

    started = time.monotonic()
    live_example.run(Buys())
    seen["took"], seen["blocked"] = time.monotonic() - started, block["blocked"]
    seen["records"] = [r for r in records if r[1] != "INFO" and r[1] != "DEBUG"]
    print(json.dumps(seen))
""")


def test_updates_arrive_once_and_in_order_beside_a_log_handler_that_blocks():
    out = outcome(BLOCKING_HANDLER)
    placed = out["placed"]
    assert len(placed) == 5, out
    # Each order's updates once each, created before filled, the orders in the order placed.
    for client_id in placed:
        assert [u for u in out["updates"] if u[0] == client_id] == [[client_id, '"created"'], [client_id, '"filled"']], out
    firsts = [next(i for i, u in enumerate(out["updates"]) if u[0] == c) for c in placed]
    assert firsts == sorted(firsts), out
    assert len(out["updates"]) == 10 and out["records"] == [] and out["blocked"] > 1.5, out


# A Trader's order updates listened to through wait_for(shield(listen)), then shield(listen)
# awaited in a task of its own (Python 3.11's wait_for returns what is done as it is cancelled,
# so there only the second is ever left without its update), the waiting task
# cancelled at each loop turn from the moment the listen has its update to past its caller's
# resumption; a caller left without its update listens again, unless the shield had read it for
# that caller (then it was handed over, as an asyncio.Queue's item would be). Each placement is one
# update (a post-only buy below the market rests).
SHIELDED_LISTENS = KEPT_RECORDS + textwrap.dedent("""

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        trader.subscribe_order_update()
        loop = asyncio.get_running_loop()
        def after_turns(turns, then):
            if turns == 0:
                then()
            else:
                loop.call_soon(after_turns, turns - 1, then)
        async def shielded(listen):
            return await asyncio.shield(listen)
        got, missed = [], []
        for n in range(16):
            turns = n % 8
            listen = trader.listen_order_update()
            if n < 8:
                caller = asyncio.ensure_future(asyncio.wait_for(asyncio.shield(listen), 30))
            else:
                caller = asyncio.ensure_future(shielded(listen))
            # Watched turn by turn, with no callback of its own on the listen.
            def watch():
                if listen.done():
                    after_turns(turns, caller.cancel)
                else:
                    loop.call_soon(watch)
            watch()
            await trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01,
                                     20000.0 + n, False, False, False, f"po-{n}")
            await asyncio.wait({caller})
            if caller.cancelled():
                missed.append(n)
                try:
                    got.append((await asyncio.wait_for(trader.listen_order_update(), 0.5)).client_order_id)
                except asyncio.TimeoutError:
                    pass  # the shield had read it: none left over for this placement
            else:
                got.append(caller.result().client_order_id)
            del listen
        print(json.dumps({"got": got, "missed": missed, "records": records}))

    asyncio.run(main())
""")


def test_a_shielded_listen_given_up_at_any_turn_leaves_its_update_to_the_next(management_mock, bybit):
    out = run_against_the_stand_in(SHIELDED_LISTENS, management_mock, bybit)
    # Every update at most once, in order, whichever turn its listen's caller was given up at: a
    # caller whose shield had not read the update leaves it to the next listen; one whose shield
    # had, goes without, and nothing of it reaches a later listen.
    got = out["got"]
    assert len(got) == len(set(got)) and got == sorted(got, key=lambda i: int(i[3:])), out
    assert set(f"po-{n}" for n in range(16) if n not in out["missed"]) <= set(got), out
    assert 8 in out["missed"] and 15 not in out["missed"], out
    assert out["records"] == [], out


# The Trader's placements read through gather() and shield() (in one another, ten deep, with
# return_exceptions, or with a callback of the gather's own that cancels its reader), through
# as_completed() and wait(), and awaited themselves (by one task, or by two): the awaiting task
# cancelled at each loop turn from the answer to past its caller's resumption.
TRADER_HANDED_ON = KEPT_RECORDS + textwrap.dedent("""

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        loop = asyncio.get_running_loop()
        def after_turns(turns, then):
            if turns == 0:
                then()
            else:
                loop.call_soon(after_turns, turns - 1, then)
        async def awaited(call):
            return await call
        async def gathered(call):
            return (await asyncio.gather(call))[0]
        async def shielded(call):
            return await asyncio.shield(call)
        async def gathered_in_a_gather(call):
            return (await asyncio.gather(asyncio.gather(call)))[0][0]
        async def shielded_in_a_shield(call):
            return await asyncio.shield(asyncio.shield(call))
        async def in_ten_shields(call):
            for _ in range(10):
                call = asyncio.shield(call)
            return await call
        async def gathered_with_exceptions(call):
            return (await asyncio.gather(call, return_exceptions=True))[0]
        async def as_completed(call):
            for first in asyncio.as_completed([call]):
                return await first
        async def waited(call):
            done, _ = await asyncio.wait([call])
            return done.pop().result()
        async def gathered_then_cancelled(call):  # by a callback of the gather's own, before it wakes
            gathering, reader = asyncio.gather(call), asyncio.current_task()
            gathering.add_done_callback(lambda _: reader.cancel())
            return (await gathering)[0]
        async def awaited_by_two(call):  # the other, a task started after, reads it too
            async def also_awaits():
                try:
                    second[call] = await call
                except Exception as refused:
                    second[call] = refused
            asyncio.ensure_future(also_awaits())
            return await call
        read, outcomes, second, sent = [], {}, {}, []
        for reads in (awaited, gathered, shielded, gathered_in_a_gather, shielded_in_a_shield, in_ten_shields,
                      gathered_with_exceptions, as_completed, waited, awaited_by_two, gathered_then_cancelled):
            for turns in range(14):
                sent.append(f"{reads.__name__}-{turns}")
                call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                          False, False, False, f"{reads.__name__}-{turns}")
                caller = asyncio.ensure_future(reads(call))
                call.add_done_callback(lambda _: after_turns(turns, caller.cancel))
                await asyncio.wait({caller})
                outcomes.setdefault(reads.__name__, []).append(not caller.cancelled())
                # Its order, or the exchange's refusal of it (raised or returned), had by its caller or
                # else by the other task awaiting it.
                got = second.get(call) if caller.cancelled() else caller.exception() or caller.result()
                if got is not None:
                    read.append(f"{reads.__name__}-{turns}" if isinstance(got, Exception) else got.client_order_id)
                await asyncio.sleep(0)
                second.clear()
                del call, caller
                gc.collect()
        # Until every call not read has its WARNING and its end in logging: a call given up is said so
        # on korvane's log thread, which may come after this task has gone on.
        def unsaid():
            said = " ".join(r[2] for r in records if ", ended: " in r[2])
            return [c for c in sent if c not in read and f'client id "{c}"' not in said]
        deadline = time.monotonic() + 30
        while ((unsaid() or sum(", ended: " in r[2] for r in records) < sum("was given up" in r[2] for r in records))
               and time.monotonic() < deadline):
            await asyncio.sleep(0.05)
        print(json.dumps({"read": read, "outcomes": outcomes, "records": records}))

    asyncio.run(main())
""")


@pytest.mark.parametrize("answer", ["placed", "refused"])
def test_a_trader_placement_read_through_gather_or_shield_reaches_its_caller_or_names_its_order(
        management_mock, bybit, answer):
    if answer == "refused":
        bybit.ask('reply /v5/order/create {"retCode":110007,"retMsg":"ab not enough for new order","result":{},'
                  '"retExtInfo":{},"time":1}')
    out = run_against_the_stand_in(TRADER_HANDED_ON, management_mock, bybit)
    created = created_placements(bybit)
    assert len(created) == 11 * 14, out
    always_cancelled = out["outcomes"].pop("gathered_then_cancelled")
    assert answer == "refused" or not any(always_cancelled), always_cancelled
    for way, outcomes in out["outcomes"].items():
        # A refusal comes through the records' way (its ERROR first): the turn its caller is woken
        # at against the watch that cancels it varies, so only the verdicts below are its table.
        if answer == "placed":
            assert outcomes == sorted(outcomes) and not outcomes[0], (way, outcomes)
        assert outcomes[-1], (way, outcomes)
    if answer == "placed":
        assert out["outcomes"]["gathered"][1] is False and out["outcomes"]["shielded"][1] is False, out
        # Each shield or gather it passes through is one more turn given up at.
        assert out["outcomes"]["shielded_in_a_shield"][2] is False and out["outcomes"]["in_ten_shields"][10] is False, out
    # Each order named as given up is named once, with its end, and never reached its caller.
    # Beside them, only the exchange's refusals are logged.
    quoted = re.compile(r'client id "([^"]+)"')
    said = [r for r in out["records"] if r[1] == "korvane.runtime"]
    given_up = [i for r in said if "was given up by its caller" in r[2] for i in quoted.findall(r[2])]
    ended = [i for r in said if ", given up by its caller, ended: " in r[2] for i in quoted.findall(r[2])]
    assert len(said) == 2 * len(given_up) and sorted(given_up) == sorted(ended), out
    # What gather(), shield() or as_completed() read is had there, whatever became of their caller
    # after (as a future of asyncio's own would be); a call awaited itself is read or named.
    assert not set(out["read"]) & set(given_up) and len(set(given_up)) == len(given_up), out
    neither = set(created) - set(out["read"]) - set(given_up)
    assert not [i for i in neither if i.startswith("awaited-")], (neither, out)
    how = "it failed: " if answer == "refused" else "it was carried out; "
    assert all(how in r[2] for r in said if ", ended: " in r[2]), said
    assert all(r[0] == "ERROR" and "InsufficientFunds" in r[2] for r in out["records"] if r not in said), out


# Trader placements each awaited by a task that is cancelled some turns after the answer is in;
# one thrown CancelledError runs on for ever, kept in a list, never reading the call it holds.
# The program then ends as CASE says, with those tasks still pending. Records are written to
# standard error as they come, up to the interpreter's very end.
RUNS_ON_AS_THE_PROGRAM_ENDS = CONNECTED + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        kept.append(trader)
        loop = asyncio.get_running_loop()
        async def runs_on(call):
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.Event().wait()
        for turns in range(4):
            call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                      False, False, False, f"runs-on-{turns}")
            task = asyncio.ensure_future(runs_on(call))
            kept.append(task)
            def watch(call=call, task=task, turns=turns):  # no callback of its own on the call
                if call.done():
                    after_turns(turns, task.cancel)
                else:
                    loop.call_soon(watch)
            watch()
            while not task.cancelling() and not task.done():
                await asyncio.sleep(0.01)
            await asyncio.sleep(0.05)

    if CASE == "ended by asyncio.run":
        asyncio.run(main())
    else:
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        if CASE == "the loop closed":
            loop.close()
        kept.append(loop)
    print(json.dumps({"read": read}), flush=True)
""")


@pytest.mark.parametrize("case", ["ended by asyncio.run", "the loop closed", "the loop left unclosed"])
def test_a_task_that_runs_on_holding_a_call_it_gave_up_names_its_order_by_the_programs_end(
        management_mock, bybit, case):
    out, err = run_against_the_stand_in_logged(RUNS_ON_AS_THE_PROGRAM_ENDS.replace("CASE", repr(case)),
                                               management_mock, bybit)
    created = created_placements(bybit)
    assert sorted(created) == [f"runs-on-{turns}" for turns in range(4)], (out, err)
    read_or_named_once(logged_records(err), out["read"], created, (out, err))


# Trader placements in gathers (one to three deep) that asyncio.wait() returns without, on another
# future ending first while the exchange holds the answer; the program reads a placement only if it
# is among those done, and otherwise lets its gathers go. The gather read each: had there.
WAIT_RETURNS_WITHOUT = KEPT_RECORDS + textwrap.dedent("""

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        read = []
        for gathers in (1, 2, 3):
            call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                      False, False, False, f"unread-{gathers}")
            held = call
            for _ in range(gathers):
                held = asyncio.gather(held)
            first = asyncio.ensure_future(asyncio.sleep(0.05))
            done, _ = await asyncio.wait({held, first}, return_when=asyncio.FIRST_COMPLETED)
            if held in done:
                read.append(f"unread-{gathers}")
            del held, _  # the set of those still pending holds the outermost gather
            while not call.done():
                await asyncio.sleep(0.01)
            await asyncio.sleep(0.05)
            del call
            gc.collect()
        deadline = time.monotonic() + 30
        while (sum(", ended: " in r[2] for r in records) < sum("was given up" in r[2] for r in records)
               and time.monotonic() < deadline):
            await asyncio.sleep(0.05)  # until every end has reached logging
        print(json.dumps({"read": read, "records": records}))

    asyncio.run(main())
""")


def test_a_placement_in_gathers_that_wait_returned_without_is_had_by_the_gather_and_never_said_given_up(
        management_mock, bybit):
    bybit.ask("hold 1000")
    out = run_against_the_stand_in(WAIT_RETURNS_WITHOUT, management_mock, bybit)
    created = created_placements(bybit)
    assert sorted(created) == [f"unread-{gathers}" for gathers in (1, 2, 3)], out
    assert out["records"] == [] and set(out["read"]) <= set(created), out


# Trader placements each awaited by two tasks, both cancelled some turns after the answer is in:
# the first, thrown CancelledError, tidies up and then takes the placement from the call if it is
# in; the second ends at once.
TWO_GIVE_UP_ONE_READS = KEPT_RECORDS + textwrap.dedent("""

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        loop = asyncio.get_running_loop()
        def after_turns(turns, then):
            if turns == 0:
                then()
            else:
                loop.call_soon(after_turns, turns - 1, then)
        read = []
        async def reads_later(call):
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.sleep(0.05)  # tidying up first
                if call.done() and not call.cancelled():
                    read.append(call.result().client_order_id)
        async def leaves(call):
            read.append((await call).client_order_id)
        for turns in range(4):
            call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                      False, False, False, f"two-{turns}")
            tasks = [asyncio.ensure_future(reads_later(call)), asyncio.ensure_future(leaves(call))]
            def watch(call=call, tasks=tasks, turns=turns):  # no callback of its own on the call
                if call.done():
                    after_turns(turns, lambda: [task.cancel() for task in tasks])
                else:
                    loop.call_soon(watch)
            watch()
            await asyncio.wait(tasks)
            del call, tasks
            gc.collect()
        deadline = time.monotonic() + 30
        while (sum(", ended: " in r[2] for r in records) < sum("was given up" in r[2] for r in records)
               and time.monotonic() < deadline):
            await asyncio.sleep(0.05)  # until every end has reached logging
        print(json.dumps({"read": sorted(set(read)), "records": records}))

    asyncio.run(main())
""")


def test_a_placement_two_tasks_gave_up_read_by_one_of_them_after_is_never_named_as_given_up(management_mock, bybit):
    out = run_against_the_stand_in(TWO_GIVE_UP_ONE_READS, management_mock, bybit)
    created = created_placements(bybit)
    assert sorted(created) == [f"two-{turns}" for turns in range(4)], out
    read_or_named_once(out["records"], out["read"], created, out)


# A Trader placement awaited by a task as the program ends in one of the ways programs end: the
# task reads it and the program returns; the task, cancelled as the answer is in, runs on holding
# it while the program leaves by sys.exit() in a task, an exception or KeyboardInterrupt out of
# asyncio.run(), or an atexit hook of its own that reads it; or the call is still on its way in a
# loop stopped and kept unclosed. Records are written to standard error up to the very end.
PROGRAM_ENDS = LOGGED_TO_STDERR + textwrap.dedent("""
    import atexit, json, sys
    read = []
    def read_at_exit():  # registered before korvane's own hook, so it runs after it
        for call in kept_calls:
            if call.done() and not call.cancelled():
                read.append(call.result().client_order_id)
        sys.stderr.write("READ " + json.dumps(read) + "\\n")
    kept_calls = []
    if CASE == "read by a hook at exit":
        atexit.register(read_at_exit)
    import asyncio, logging, os, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    kept = []

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        kept.append(trader)
        call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                  False, False, False, "at-exit")
        kept_calls.append(call)
        async def runs_on():
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.Event().wait()
        async def reads():
            read.append((await call).client_order_id)
        task = asyncio.ensure_future(reads() if CASE in ("read, the program ends", "sys.exit with it on its way")
                                     else runs_on())
        kept.append(task)
        if CASE == "pending in a loop kept unclosed":
            await asyncio.sleep(0.1)  # its request under way
            return
        if CASE == "sys.exit with it on its way":
            await asyncio.sleep(0.1)  # its request under way
            sys.exit(0)
        while not call.done():
            await asyncio.sleep(0)
        if CASE != "read, the program ends":
            task.cancel()
        await asyncio.sleep(0.05)
        if CASE == "sys.exit in a task":
            sys.exit(0)
        if CASE == "an exception out of asyncio.run":
            raise RuntimeError("out")
        if CASE == "KeyboardInterrupt":
            raise KeyboardInterrupt

    if CASE in ("sys.exit in a task", "an exception out of asyncio.run", "KeyboardInterrupt", "read, the program ends",
                "sys.exit with it on its way"):
        try:
            asyncio.run(main())
        except (RuntimeError, KeyboardInterrupt):
            pass
        except SystemExit:
            print(json.dumps({"read": read}), flush=True)
            raise
    else:
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        kept.append(loop)
        time.sleep(1)  # its answer comes with the loop stopped
    print(json.dumps({"read": read}), flush=True)
""")


def _read_or_named_as_the_program_ends(management_mock, bybit, case, known_both=None):
    out, err = run_against_the_stand_in_logged(PROGRAM_ENDS.replace("CASE", repr(case)), management_mock, bybit)
    created = created_placements(bybit)
    assert created == ["at-exit"], (out, err)
    read = out["read"] + [i for line in err.splitlines() if line.startswith("READ ") for i in json.loads(line[5:])]
    read_or_named_once(logged_records(err), read, created, (out, err), known_both)


@pytest.mark.parametrize("case", ["read, the program ends", "sys.exit in a task", "an exception out of asyncio.run",
                                  "KeyboardInterrupt"])
def test_a_placement_as_the_program_leaves_asyncio_run_is_read_or_named_with_its_end(management_mock, bybit, case):
    _read_or_named_as_the_program_ends(management_mock, bybit, case)


def test_a_placement_given_up_and_read_by_an_atexit_hook_of_the_program_is_not_named_as_given_up(
        management_mock, bybit):
    _read_or_named_as_the_program_ends(
        management_mock, bybit, "read by a hook at exit",
        known_both="known: a hook the program registered before importing korvane runs after korvane's own at "
                   "exit, which has said by then the calls still unread given up; one the hook reads is said both")


def test_a_placement_on_its_way_in_a_stopped_loop_kept_unclosed_names_its_order_by_the_programs_end(
        management_mock, bybit):
    bybit.ask("hold 300")
    _read_or_named_as_the_program_ends(management_mock, bybit, "pending in a loop kept unclosed")


# Trader placements each awaited by three tasks, all cancelled some turns after the answer is in:
# one runs on for ever, one fails as it tidies up, and one tidies up and then takes the placement
# from the call if READS says so. The loop is then stopped and kept unclosed to the program's end.
THREE_GIVE_UP = CONNECTED + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        kept.append(trader)
        loop = asyncio.get_running_loop()
        async def reads_later(call):
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.sleep(0.05)  # tidying up first
                if READS and call.done() and not call.cancelled():
                    read.append(call.result().client_order_id)
        async def fails(call):
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.sleep(0.02)
                raise ValueError("tidying up failed")
        async def runs_on(call):
            try:
                read.append((await call).client_order_id)
            except asyncio.CancelledError:
                await asyncio.Event().wait()
        for turns in range(4):
            call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                      False, False, False, f"three-{turns}")
            tasks = [asyncio.ensure_future(make(call)) for make in (runs_on, fails, reads_later)]
            kept.append(tasks[0])
            def watch(call=call, tasks=tasks, turns=turns):  # no callback of its own on the call
                if call.done():
                    after_turns(turns, lambda: [task.cancel() for task in tasks])
                else:
                    loop.call_soon(watch)
            watch()
            await asyncio.wait(tasks[1:])
            tasks[1].exception()  # its failure seen
            del call, tasks
            gc.collect()
        await asyncio.sleep(0.2)

    loop = asyncio.new_event_loop()
    loop.run_until_complete(main())
    kept.append(loop)
    print(json.dumps({"read": sorted(set(read))}), flush=True)
""")


@pytest.mark.parametrize("reads", [True, False])
def test_a_placement_three_tasks_gave_up_one_running_on_one_failing_is_read_or_named_once(
        management_mock, bybit, reads):
    out, err = run_against_the_stand_in_logged(THREE_GIVE_UP.replace("READS", repr(reads)), management_mock, bybit)
    created = created_placements(bybit)
    assert sorted(created) == [f"three-{turns}" for turns in range(4)], (out, err)
    read_or_named_once(logged_records(err), out["read"], created, (out, err))


def test_a_placement_on_its_way_as_a_task_leaves_the_program_by_sys_exit_names_its_order_and_its_end(
        management_mock, bybit):
    bybit.ask("hold 300")
    _read_or_named_as_the_program_ends(management_mock, bybit, "sys.exit with it on its way")


def test_a_placement_given_up_whose_answer_outlasts_the_exit_is_named_with_an_end_unknown(management_mock, bybit):
    # The exit waits for the end it promised only so long: then it says the end is not known,
    # naming the order, so that the user looks it up.
    bybit.ask("hold 8000")
    out, err = run_against_the_stand_in_logged(PROGRAM_ENDS.replace("CASE", repr("sys.exit with it on its way")),
                                               management_mock, bybit)
    created = created_placements(bybit)
    assert created == ["at-exit"], (out, err)
    records = [json.loads(line[len("RECORD "):]) for line in err.splitlines() if line.startswith("RECORD ")]
    assert [(level, name) for level, name, _ in records] == [("WARNING", "korvane.runtime")] * 2, err
    assert "was given up by its caller" in records[0][2] and '"at-exit"' in records[0][2], err
    assert records[1][2] == ('Trader.place_order(), given up by its caller, had not ended as the program exited: '
                             'what it did is unknown; the order with client id "at-exit" was sent'), err
