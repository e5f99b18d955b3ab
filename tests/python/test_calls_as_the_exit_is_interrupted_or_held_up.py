"""Trader calls still undecided as the program exits while the exit is interrupted or held up: a
Ctrl-C that ends a live run with an order on its way, a second Ctrl-C as the exit waits for the
calls' ends or names them, a log handler that is slow or blocks for ever on korvane's records.
Each order the exchange created is read by the program, or named once as given up with one end
after it; the exit is bounded. Against the offline stand-ins, in fresh interpreters that write
their records and their reads to standard error up to the very end."""
import json
import os
import signal
import subprocess
import sys
import textwrap

import korvane
import pytest

from conftest import records_left, run_python
from test_calls_as_the_program_exits import HEAD, QUOTED, SEVERAL, _each_read_or_named_once, _sent, lines_until
from test_trader import SECRET, run_against_the_stand_in_logged


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

# A live bot, `await runtime.start()` until Ctrl-C, against the stand-ins: on the first closed
# candle it buys, then opens again or closes what it bought (CALL) with the exchange holding that
# answer HOLD ms, and says READY once its order is under way. The program leaves as the Ctrl-C
# ends its run, waiting for nothing; the stand-ins are stopped by a hook that runs after korvane's
# own part of the exit, which first writes what the exchange was asked.
LIVE_RUN_LEFT = textwrap.dedent("""
    import atexit, json, sys
    stand_ins = []
    def stop_the_stand_ins():
        bybit, data = stand_ins
        sent = [["place", json.loads(r["body"])["orderLinkId"]] for r in bybit.ask("requests")
                if r["target"] == "/v5/order/create"]
        sys.stderr.write("SENT " + json.dumps(sent) + "\\n")
        data.stop()
        bybit.stop()
    atexit.register(stop_the_stand_ins)
    import asyncio, logging, os, tempfile, urllib.request
    sys.path.insert(0, %r)
    import live_example
    from korvane.models import OrderSide, RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime
    from local_services import API_KEY, API_SECRET, DataService
    BYBIT, BTC = live_example.BYBIT, live_example.BTC
    class Tell(logging.Handler):
        def emit(self, record):
            sys.stderr.write("RECORD " + json.dumps([record.levelname, record.name, record.getMessage()]) + "\\n")
            sys.stderr.flush()
    logging.getLogger().addHandler(Tell())
    logging.getLogger().setLevel(logging.WARNING)

    def noted(what):
        sys.stderr.write("READ " + json.dumps(what) + "\\n")
        sys.stderr.flush()

    class Bot(live_example.BuyOnFirstClose):
        async def on_candle_closed(self, trader, topic, symbol):
            if self.bought:
                return
            self.bought = True
            noted(["place", (await trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)).client_order_id])
            bybit.ask("hold HOLD")
            # Counted before the call is made: its order may reach the stand-in at once. Only the
            # order counts: a close may ask other things of the exchange before it sends one.
            def orders_sent():
                return sum(r["target"] == "/v5/order/create" for r in bybit.ask("requests"))
            sent_before = orders_sent()
            if CALL == "open":
                call = trader.open(BYBIT, BTC, OrderSide.Buy, 0.001, False)
            else:
                call = trader.close(BYBIT, BTC, OrderSide.Buy, 0.001, False)
            async def ready():
                while orders_sent() == sent_before:
                    await asyncio.sleep(0.01)
                print("READY", flush=True)
            asyncio.ensure_future(ready())
            answer = await call
            noted(["place", answer.client_order_id if CALL == "open" else "the close's"])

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
        await run

    bybit = live_example.BybitMock()
    data = DataService(now_ms=live_example.T + 30_000, extra_args=["--ws-push-interval", "0.2"])
    stand_ins.extend([bybit, data])
    environment = {**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file}
    live_example.refuse_unless_local(environment)
    os.environ.update(environment)
    folder = tempfile.mkdtemp()
    keys_file = os.path.join(folder, "exchange-keys.json")
    with open(keys_file, "w") as f:
        json.dump([{"exchange": "bybit_linear", "api_key": API_KEY, "api_secret": API_SECRET,
                    "environment": "testnet"}], f)
    asyncio.run(main(keys_file, data.port))
""" % EXAMPLES)


# The held call ends while the exit waits for it, or outlasts the exit's bound.
@pytest.mark.parametrize("hold_ms", [1500, 8000])
@pytest.mark.parametrize("call", ["open", "close"])
def test_an_order_on_its_way_as_a_ctrl_c_ends_a_live_run_and_the_program_is_read_or_named_once(call, hold_ms):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    program = LIVE_RUN_LEFT.replace("HOLD", str(hold_ms)).replace("CALL", repr(call))
    bot = subprocess.Popen([sys.executable, "-c", program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    try:
        lines_until(bot, bot.stdout, lambda out: "READY" in out)
        bot.send_signal(signal.SIGINT)
        out, err = bot.communicate(timeout=60)
    finally:
        if bot.poll() is None:
            bot.kill()
    assert bot.returncode == 0 and "Traceback" not in err, out + err
    (sent,) = [json.loads(line[len("SENT "):]) for line in err.splitlines() if line.startswith("SENT ")]
    # A close's answer names no order: read, it is the second order sent.
    err = err.replace('READ ["place", "the close\'s"]', "READ " + json.dumps(sent[-1]))
    read, named = _each_read_or_named_once([tuple(each) for each in sent], err)
    assert len(read) == len(named) == 1, err


def _with_a_handler_that(program, does):
    """`program` with its handler, for korvane's records, made slow or blocked: `does` is the
    statement it runs first. `exiting` is set once the program's exit has begun (by a hook that
    runs before korvane's own part of the exit)."""
    slowed = program.replace('''        sys.stderr.write("RECORD "''', f'''        if record.name == "korvane.runtime":
            {does}
        sys.stderr.write("RECORD "''', 1)
    assert slowed != program
    return slowed.replace("\nkept = []\n", "\nkept = []\nimport atexit\nexiting = threading.Event()\n"
                          "atexit.register(exiting.set)\n", 1)


# The several calls of SEVERAL, the program returning from asyncio.run, with a handler that takes
# as long as the case says over each of korvane's records (a log shipper on a slow link): the
# exit waits for those records as long as it waits for the calls' ends, 5 s at most; those the
# handler has not taken by then korvane writes to standard error itself. How many are left so
# depends on how many calls were answered before the exit, unread (the program's, said nothing of):
# at 3 s a record, some surely are.
@pytest.mark.parametrize("seconds, surely_left", [(0.3, False), (0.8, False), (3, True)])
def test_calls_given_up_are_each_named_with_their_end_through_a_slow_handler(management_mock, bybit, seconds,
                                                                             surely_left):
    bybit.ask("hold 300")
    bybit.ask("hold-cancels 300")
    program = _with_a_handler_that(SEVERAL.replace("CASE", repr("asyncio.run returns")), f"time.sleep({seconds})")
    _, err = run_against_the_stand_in_logged(program, management_mock, bybit)
    # Those never awaited are the program's if answered while it ran (its slow handler may hold it
    # past their answers), else named as it exits.
    _each_read_or_named_once(_sent(bybit), err, programs=[("place", "never-awaited"), ("cancel", "resting-1")])
    if surely_left:
        _, left = records_left(err)
        assert any(level == "WARNING" and logger == "korvane.runtime" and " was given up by its caller" in text
                   and QUOTED.search(text) for level, logger, text in left), err


# A placement given up while the program runs, and another kept unread, as asyncio.run returns
# once the handler has begun to block on the first one's end (delivered while the program runs).
BLOCKED_BEFORE_THE_EXIT = HEAD + textwrap.dedent("""
    blocked = threading.Event()

    async def main():
        trader = await connect()
        given_up = asyncio.ensure_future(reads(place(trader, "given-up"), ["place", "given-up"]))
        kept.append(place(trader, "kept-unread"))
        await asyncio.sleep(0.1)  # their requests under way
        given_up.cancel()
        await asyncio.get_running_loop().run_in_executor(None, blocked.wait, 30)

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")

BLOCKS = {
    "once the program exits": (SEVERAL.replace("CASE", repr("asyncio.run returns")),
                               "if exiting.is_set(): threading.Event().wait()"),
    "on an end delivered before the exit": (
        BLOCKED_BEFORE_THE_EXIT,
        "if ', ended: ' in record.getMessage(): blocked.set(); threading.Event().wait()"),
}


# A handler that blocks for ever on korvane's records: the exit is bounded all the same, as it is
# for a handler that blocks the delivery of records.
@pytest.mark.parametrize("blocks", list(BLOCKS))
def test_a_handler_that_blocks_for_ever_does_not_hold_up_the_exit(management_mock, bybit, blocks):
    bybit.ask("hold 300")
    bybit.ask("hold-cancels 300")
    program = _with_a_handler_that(*BLOCKS[blocks])
    mock = management_mock(script={"secrets": [SECRET]})
    try:
        ended = run_python(program, timeout=60, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                           SSL_CERT_FILE=bybit.ca_file)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"the program had not ended 60 s after it began: {hung.stderr}")
    assert ended.returncode == 0, ended.stderr


# Two placements on their way as asyncio.run returns, one awaited by a task, one kept unread; the
# user presses Ctrl-C again once both are said given up, while the exit waits for their ends.
CTRL_C_AS_THE_EXIT_WAITS = HEAD + textwrap.dedent("""
    async def main():
        trader = await connect()
        kept.append(asyncio.ensure_future(reads(place(trader, "awaited"), ["place", "awaited"])))
        kept.append(place(trader, "kept-unread"))
        await asyncio.sleep(0.1)  # their requests under way

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


def test_a_second_ctrl_c_as_the_exit_waits_for_the_ends_leaves_each_call_read_or_named_once(management_mock, bybit):
    bybit.ask("hold 2000")
    mock = management_mock(script={"secrets": [SECRET]})
    env = dict(os.environ, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
               SSL_CERT_FILE=bybit.ca_file)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    program = subprocess.Popen([sys.executable, "-c", CTRL_C_AS_THE_EXIT_WAITS], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        seen = lines_until(program, program.stderr, lambda err: err.count("was given up by its caller") >= 2)
        program.send_signal(signal.SIGINT)
        _, rest = program.communicate(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
    err = seen + rest
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert sorted(named) == [("place", "awaited"), ("place", "kept-unread")], err


# Four placements kept unread, on their way as asyncio.run returns, through a handler that takes
# 0.5 s over each of korvane's records once the program exits: the user presses Ctrl-C again as
# the exit says the first of them given up.
CTRL_C_AS_THE_EXIT_SAYS_THEM = HEAD + textwrap.dedent("""
    async def main():
        trader = await connect()
        kept.extend(place(trader, f"kept-{n}") for n in range(4))
        await asyncio.sleep(0.1)  # their requests under way

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


def test_a_second_ctrl_c_as_the_exit_says_calls_given_up_leaves_each_named_once_with_its_end(
        management_mock, bybit):
    bybit.ask("hold 3000")
    mock = management_mock(script={"secrets": [SECRET]})
    env = dict(os.environ, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
               SSL_CERT_FILE=bybit.ca_file)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    slow = _with_a_handler_that(CTRL_C_AS_THE_EXIT_SAYS_THEM, "time.sleep(0.5 if exiting.is_set() else 0)")
    program = subprocess.Popen([sys.executable, "-c", slow], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        seen = lines_until(program, program.stderr, lambda err: "was given up by its caller" in err)
        program.send_signal(signal.SIGINT)
        _, rest = program.communicate(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
    err = seen + rest
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert sorted(named) == [("place", f"kept-{n}") for n in range(4)], err
