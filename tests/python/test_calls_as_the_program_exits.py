"""Trader calls still undecided as the program exits, in the ways Python programs leave: each
order the exchange created is read by the program, or named once as given up with one end after
it; a program that read every call logs nothing. Against the offline stand-ins, in fresh
interpreters that write their records and their reads to standard error up to the very end."""
# ctest runs this file in 2 parts.

import json
import os
import re
import selectors
import subprocess
import sys
import textwrap
import threading
import time

import korvane
import pytest

from conftest import records_left, run_python
from test_trader import SECRET, run_against_the_stand_in_logged

# What every program below starts with: a handler writing each record as it comes, a note of each
# order the program itself read, and the calls it makes.
HEAD = textwrap.dedent("""
    import asyncio, gc, json, logging, os, sys, threading, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    class Tell(logging.Handler):
        def emit(self, record):
            sys.stderr.write("RECORD " + json.dumps([record.levelname, record.name, record.getMessage()]) + "\\n")
            sys.stderr.flush()
    logging.basicConfig(level=logging.WARNING, handlers=[Tell()])
    BL, BTC = Exchange.BybitLinear, Symbol(base="BTC", quote="USDT")
    kept = []

    def noted(what):
        sys.stderr.write("READ " + json.dumps(what) + "\\n")
        sys.stderr.flush()

    def place(trader, client_id):
        return trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 100.0,
                                  False, False, False, client_id)

    def cancel(trader, client_id):
        return trader.cancel_order(BL, BTC, client_order_id=client_id)

    async def reads(call, what):
        answer = await call
        noted(what)
        return answer

    async def runs_on(call, what):
        # Cancelled with the answer in, it holds the call for ever, unread.
        try:
            await call
            noted(what)
        except asyncio.CancelledError:
            await asyncio.Event().wait()

    async def connect():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        kept.append(trader)
        return trader
""")

QUOTED = re.compile(r'client id "([^"]+)"')


def lines_until(program, stream, found, limit=60):
    """What `stream` (a text pipe of the running `program`) gives until `found` holds of it: the
    test fails, the program killed, if that has not come within `limit` seconds or the stream
    ends first. The rest is left in the pipe for program.communicate()."""
    got = b""
    deadline = time.monotonic() + limit
    with selectors.DefaultSelector() as selector:
        selector.register(stream.fileno(), selectors.EVENT_READ)
        while not found(got.decode(errors="replace")):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                program.kill()
                pytest.fail(f"not seen within {limit} s of the program's start: {got.decode(errors='replace')}")
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                pytest.fail(f"the program's output ended first: {got.decode(errors='replace')}")
            got += chunk
    return got.decode(errors="replace")


def _sent(bybit):
    """What the stand-in was asked to do: ("place", id) and ("cancel", id) in the order received."""
    said = []
    for request in bybit.ask("requests"):
        kind = {"/v5/order/create": "place", "/v5/order/cancel": "cancel"}.get(request["target"])
        if kind is not None:
            said.append((kind, json.loads(request["body"])["orderLinkId"]))
    return said


def _records(err):
    """Each record `err` shows, in order, as [level, logger, message]: those the program's handler
    wrote ("RECORD ..."), then those the exit left, as korvane wrote them itself."""
    handled, left = records_left(err)
    return [json.loads(line[len("RECORD "):]) for line in handled.splitlines() if line.startswith("RECORD ")] + left


def _each_read_or_named_once(sent, err, programs=(), known_both=None):
    """The invariant: each order placed, and each cancel sent (`sent`, as _sent gives), is read by
    the program or named in exactly one "given up" warning followed by exactly one end (ended, or
    unknown at exit), through the program's handler or, where the exit left its records, on
    standard error by korvane itself; korvane says nothing else of its calls (a failing exchange's
    own error is logged where it is met). Those of `programs` may be neither: answered while the
    program ran, they are the program's (kept unread, or read for it by asyncio's gather or
    shield). Never both, unless `known_both` gives the reason one read is known to be named as
    well (a WARNING too many, the harmless direction), the test then marked known only where that
    happened. What was read and what was named, for the cases' own checks."""
    read = [tuple(json.loads(line[len("READ "):])) for line in err.splitlines() if line.startswith("READ ")]
    records = [record for record in _records(err) if record[1] == "korvane.runtime"]
    assert all(level == "WARNING" for level, _, _ in records), err

    def kind(text):
        return "cancel" if text.startswith("Trader.cancel_order()") else "place"
    given_up, ends = [], []
    for at, (_, _, text) in enumerate(records):
        (named,) = QUOTED.findall(text)[:1] or [""]  # "": a call that had sent nothing
        if (" was given up by its caller after its request went out: " in text
                or " was under way as its run ended, and its caller gave it up: " in text):
            given_up.append(((kind(text), named), at))
        elif (", given up by its caller, ended: " in text
              or ", given up by its caller, had not ended as the program exited: what it did is unknown" in text):
            ends.append(((kind(text), named), at))
        else:
            pytest.fail(f"a record neither of a call given up nor of its end: {text!r}\n{err}")
    assert len(records) == 2 * len(given_up) == 2 * len(ends), err
    assert sorted(c for c, _ in given_up) == sorted(c for c, _ in ends), err
    for call, at in given_up:  # its end after its warning
        assert [end_at for c, end_at in ends if c == call][0] > at, err
    named = [c for c, _ in given_up if c[1]]
    neither = [c for c in sent if c in programs and c not in read and c not in named]
    context = ({"read": read, "named": named, "sent": sent}, err)
    assert set(read) | set(named) | set(neither) == set(sent), context  # never neither, nothing that was not sent
    both = set(read) & set(named)
    if both and known_both:
        pytest.xfail(f"{known_both}: {sorted(both)}")
    assert not both, context
    assert sorted(read + named + neither) == sorted(sent), ({"read": read, "named": named, "sent": sent}, err)
    return read, named


# A daemon thread runs an event loop of its own that is still running as the main thread returns.
# "awaited": a task there awaits a placement, another a cancel of an order placed and read before,
# which the exchange answers later than the placement. "placed on, kept unread": it places an order
# each 0.1 s and keeps the calls unread, through the exit too.
IN_A_DAEMON_THREAD = HEAD + textwrap.dedent("""
    started = threading.Event()

    async def in_the_thread():
        trader = await connect()
        if CASE == "awaited":
            await reads(place(trader, "resting"), ["place", "resting"])
            kept.append(asyncio.ensure_future(reads(place(trader, "daemon-placed"), ["place", "daemon-placed"])))
            kept.append(asyncio.ensure_future(reads(cancel(trader, "resting"), ["cancel", "resting"])))
            await asyncio.sleep(0.2)  # their requests under way
            started.set()
            await asyncio.Event().wait()
        for n in range(100):
            kept.append(place(trader, f"tick-{n}"))
            await asyncio.sleep(0.1)
            started.set()

    threading.Thread(target=asyncio.run, args=(in_the_thread(),), daemon=True).start()
    started.wait()
    print(json.dumps({}), flush=True)
""")


# That loop runs on through the exit: what its tasks read there is read, not given up; what it
# places there is named like the rest.
@pytest.mark.parametrize("case", ["awaited", "placed on, kept unread"])
def test_calls_on_a_daemon_threads_loop_still_running_at_exit_are_read_or_named_once(management_mock, bybit, case):
    bybit.ask("hold 1000")
    bybit.ask("hold-cancels 3000")
    _, err = run_against_the_stand_in_logged(IN_A_DAEMON_THREAD.replace("CASE", repr(case)), management_mock, bybit)
    _each_read_or_named_once(_sent(bybit), err, known_both=(
        "known: the exit says every call still undecided given up, a daemon thread's loop running on "
        "included; one that loop reads after is said both"))


# Several calls at once as the program leaves in one of the ways programs leave: one read; one
# whose task, cancelled once the answer is in, runs on holding it; then, on their way as it
# leaves, a placement and a cancel whose tasks gave them up, and a placement and a cancel never
# awaited. The cancels are of orders placed and read first.
SEVERAL = HEAD + textwrap.dedent("""
    import signal

    async def main():
        trader = await connect()
        for resting in ("resting-0", "resting-1"):
            await reads(place(trader, resting), ["place", resting])
        read, held = place(trader, "read"), place(trader, "runs-on")
        kept.append(asyncio.ensure_future(reads(read, ["place", "read"])))
        running_on = asyncio.ensure_future(runs_on(held, ["place", "runs-on"]))
        kept.append(running_on)
        while not held.done():
            await asyncio.sleep(0)
        running_on.cancel()
        given_up = [asyncio.ensure_future(reads(place(trader, "given-up"), ["place", "given-up"])),
                    asyncio.ensure_future(reads(cancel(trader, "resting-0"), ["cancel", "resting-0"]))]
        kept.extend([place(trader, "never-awaited"), cancel(trader, "resting-1")])
        await asyncio.sleep(0.1)  # their requests under way
        for task in given_up:
            task.cancel()
        await asyncio.sleep(0)
        if CASE == "sys.exit in a task":
            sys.exit(0)
        if CASE == "an exception out of asyncio.run":
            raise RuntimeError("out")
        if CASE == "KeyboardInterrupt":
            raise KeyboardInterrupt
        if CASE == "a Ctrl-C":
            os.kill(os.getpid(), signal.SIGINT)
            await asyncio.Event().wait()
        if CASE == "a SIGTERM handled by sys.exit":
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
            os.kill(os.getpid(), signal.SIGTERM)
            await asyncio.Event().wait()
        if CASE == "an exception nobody catches":
            raise ValueError("out")

    if CASE == "its loop stopped, kept unclosed":
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        kept.append(loop)
    else:
        try:
            asyncio.run(main())
        except (RuntimeError, KeyboardInterrupt):
            pass
        except SystemExit:
            print(json.dumps({}), flush=True)
            raise
        if CASE == "sys.exit after asyncio.run":
            print(json.dumps({}), flush=True)
            sys.exit(0)
    print(json.dumps({}), flush=True)
""")


@pytest.mark.parametrize("case", ["asyncio.run returns", "sys.exit in a task", "an exception out of asyncio.run",
                                  "KeyboardInterrupt", "a Ctrl-C", "a SIGTERM handled by sys.exit",
                                  "sys.exit after asyncio.run", "its loop stopped, kept unclosed"])
def test_several_calls_some_read_some_given_up_some_never_awaited_are_each_read_or_named_once(
        management_mock, bybit, case):
    bybit.ask("hold 300")
    bybit.ask("hold-cancels 300")
    _, err = run_against_the_stand_in_logged(SEVERAL.replace("CASE", repr(case)), management_mock, bybit)
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert sorted(read) == [("place", "read"), ("place", "resting-0"), ("place", "resting-1")], err


# A placement and a cancel (of an order the exchange does not hold) awaited by a task that leaves
# the program by sys.exit() once their requests are under way; the exchange answers each as late
# as the case says: before the exit, as it begins, while it waits, about its bound, after it, or
# one on each side of the bound.
AS_THE_ANSWER_COMES = HEAD + textwrap.dedent("""
    async def main():
        trader = await connect()
        calls = [place(trader, "swept"), cancel(trader, "absent")]
        async def awaits_both():
            for call, what in zip(calls, (["place", "swept"], ["cancel", "absent"])):
                try:
                    await reads(call, what)
                except Exception:
                    noted(what)  # its failure read
        kept.append(asyncio.ensure_future(awaits_both()))
        await asyncio.sleep(0.1)  # their requests under way
        sys.exit(0)

    try:
        asyncio.run(main())
    except SystemExit:
        print(json.dumps({}), flush=True)
        raise
""")


# Answers past the exit's bound land as the process ends: korvane's workers are stopped before the
# process tears down its static objects, so none reads what is gone (a sanitizer run catches one).
@pytest.mark.parametrize("hold_ms, hold_cancels_ms", [(ms, ms) for ms in (
    0, 60, 100, 140, 4800, 4950, 5050, 5100, 5200, 5400)] + [(4900, 5150), (5150, 4900)])
def test_calls_whose_answers_come_about_the_exit_and_its_bound_are_each_read_or_named_once(
        management_mock, bybit, hold_ms, hold_cancels_ms):
    bybit.ask(f"hold {hold_ms}")
    bybit.ask(f"hold-cancels {hold_cancels_ms}")
    _, err = run_against_the_stand_in_logged(AS_THE_ANSWER_COMES, management_mock, bybit)
    # The cancel, never awaited (its task awaits the placement first), is the program's where its
    # answer came while the program ran; else it is named as the program exits.
    _each_read_or_named_once(_sent(bybit), err, programs=[("cancel", "absent")])


# A program that reads each of its calls, one way of reading per call, and keeps every call's
# future (and what it read it through) to its very end.
READ_EVERY_WAY = HEAD + textwrap.dedent("""
    import concurrent.futures

    async def main():
        trader = await connect()
        loop = asyncio.get_running_loop()
        ways = {
            "await": lambda call: call,
            "gather": lambda call: asyncio.gather(call),
            "gather of a gather": lambda call: asyncio.gather(asyncio.gather(call)),
            "gather, exceptions returned": lambda call: asyncio.gather(call, return_exceptions=True),
            "wait_for": lambda call: asyncio.wait_for(call, 30),
            "shield": lambda call: asyncio.shield(call),
            "wait_for of a shield": lambda call: asyncio.wait_for(asyncio.shield(call), 30),
        }
        for way, through in ways.items():
            call = place(trader, way.replace(" ", "-").replace(",", ""))
            kept.append(call)
            got = await through(call)
            noted(["place", way.replace(" ", "-").replace(",", "")])
            kept.append(got)

        call = place(trader, "timeout")
        kept.append(call)
        async with asyncio.timeout(30):
            kept.append(await call)
        noted(["place", "timeout"])

        call = place(trader, "wait-then-its-result")
        kept.append(call)
        await asyncio.wait([call])
        kept.append(call.result())
        noted(["place", "wait-then-its-result"])

        call = place(trader, "as-completed")
        kept.append(call)
        for next_done in asyncio.as_completed([call]):
            kept.append(await next_done)
        noted(["place", "as-completed"])

        call = place(trader, "its-result-once-done")
        kept.append(call)
        while not call.done():
            await asyncio.sleep(0)
        kept.append(call.result())
        noted(["place", "its-result-once-done"])

        call = place(trader, "a-callback-of-its-own")
        kept.append(call)
        call.add_done_callback(lambda done: (kept.append(done.result()), noted(["place", "a-callback-of-its-own"])))
        await asyncio.wait([call])
        await asyncio.sleep(0)

        call = place(trader, "a-gather-kept-read-once-done")
        gathered = asyncio.gather(call)
        kept.extend([call, gathered])
        while not gathered.done():
            await asyncio.sleep(0)
        kept.append(gathered.result())
        noted(["place", "a-gather-kept-read-once-done"])

        async def from_another_thread():
            call = place(trader, "from-another-thread")
            kept.append(call)
            return await call
        def submit():
            return asyncio.run_coroutine_threadsafe(from_another_thread(), loop).result(30)
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            kept.append(await loop.run_in_executor(pool, submit))
        noted(["place", "from-another-thread"])

        call = cancel(trader, "a-cancel-that-fails-caught")
        kept.append(call)
        try:
            await call
        except Exception as failure:
            kept.append(failure)
        noted(["cancel", "a-cancel-that-fails-caught"])

        call = cancel(trader, "a-cancel-that-fails-its-exception")
        kept.append(call)
        await asyncio.wait([call])
        kept.append(call.exception())
        noted(["cancel", "a-cancel-that-fails-its-exception"])

        call = cancel(trader, "await")
        kept.append(call)
        kept.append(await call)
        noted(["cancel", "await"])

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


def test_a_program_that_read_every_call_however_and_kept_them_all_logs_nothing_as_it_exits(management_mock, bybit):
    bybit.ask("hold 50")
    _, err = run_against_the_stand_in_logged(READ_EVERY_WAY, management_mock, bybit)
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert named == [], err


# The Trader dropped, its last reference gone and collected, while a placement and a cancel of
# it are on their way: then they are read, or the program leaves by sys.exit() with them awaited
# by a task, or kept unread.
TRADER_DROPPED = HEAD + textwrap.dedent("""
    async def main():
        trader = await connect()
        await reads(place(trader, "resting"), ["place", "resting"])
        calls = [(place(trader, "dropped"), ["place", "dropped"]), (cancel(trader, "resting"), ["cancel", "resting"])]
        kept.clear()
        del trader
        gc.collect()
        if CASE == "kept unread":
            kept.extend(calls)
        else:
            kept.extend(asyncio.ensure_future(reads(*each)) for each in calls)
        if CASE == "read":
            await asyncio.gather(*kept)
        await asyncio.sleep(0.1)  # their requests under way
        sys.exit(0)

    try:
        asyncio.run(main())
    except SystemExit:
        print(json.dumps({}), flush=True)
        raise
""")


# Answered 0.3 s late, or past the exit's bound.
@pytest.mark.parametrize("case, hold_ms", [("read", 300), ("awaited as the program leaves", 300),
                                           ("awaited as the program leaves", 8000), ("kept unread", 300),
                                           ("kept unread", 8000)])
def test_calls_of_a_trader_dropped_while_they_are_on_their_way_are_read_or_named_once(
        management_mock, bybit, case, hold_ms):
    bybit.ask(f"hold {hold_ms}")
    bybit.ask(f"hold-cancels {hold_ms}")
    _, err = run_against_the_stand_in_logged(TRADER_DROPPED.replace("CASE", repr(case)), management_mock, bybit)
    read, _ = _each_read_or_named_once(_sent(bybit), err)
    assert ("place", "dropped") in read if case == "read" else ("place", "dropped") not in read, err


# An atexit hook of the program's own tidies up as it exits: it cancels the order the program
# placed and read, and places another, each awaited with a time limit that the exchange's
# answers either meet or outlast. Registered before korvane is imported, it runs after korvane's
# own part of the exit; registered after, before it.
TIDIES_UP_AT_EXIT = textwrap.dedent("""
    import atexit
    def tidies_up():
        async def tidy():
            trader = await connect()
            for call, what in ((cancel(trader, "resting"), ["cancel", "resting"]),
                               (place(trader, "at-exit"), ["place", "at-exit"])):
                try:
                    await asyncio.wait_for(call, LIMIT)
                    noted(what)
                except asyncio.TimeoutError:
                    pass
        asyncio.run(tidy())
    if REGISTERED == "before korvane is imported":
        atexit.register(tidies_up)
""") + HEAD + textwrap.dedent("""
    if REGISTERED == "after korvane is imported":
        atexit.register(tidies_up)

    async def main():
        await reads(place(await connect(), "resting"), ["place", "resting"])

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


@pytest.mark.parametrize("registered", ["before korvane is imported", "after korvane is imported"])
@pytest.mark.parametrize("answers", ["in time", "past the hook's time limit"])
def test_calls_an_atexit_hook_makes_are_read_or_named_once(management_mock, bybit, registered, answers):
    late = answers != "in time"
    bybit.ask(f"hold-cancels {1000 if late else 0}")
    program = TIDIES_UP_AT_EXIT.replace("REGISTERED", repr(registered)).replace("LIMIT", "0.3" if late else "30")
    _, err = run_against_the_stand_in_logged(program, management_mock, bybit)
    sent = _sent(bybit)
    read, named = _each_read_or_named_once(sent, err)
    if registered == "before korvane is imported":
        # Run after korvane's own part of the exit, where no answer could reach it any more: its
        # calls are refused, and nothing of them is sent.
        assert sent == [("place", "resting")] and "was refused: the program is exiting" in err, err
    else:
        assert (("cancel", "resting") in named) == late, err


# A task awaits a placement through THROUGH; cancelled as the answer comes in (it may have read it
# first), it runs on for ever holding it, while another placement's task reads its own through the
# same. The program
# then leaves asyncio.run, which cancels the task again, or leaves its loop stopped and unclosed.
HELD_THROUGH = HEAD + textwrap.dedent("""
    ways = {"itself": lambda call: call, "a gather": lambda call: asyncio.gather(call),
            "a shield": lambda call: asyncio.shield(call),
            "a gather of a shield": lambda call: asyncio.gather(asyncio.shield(call)),
            "wait_for": lambda call: asyncio.wait_for(call, 30)}

    async def main():
        trader = await connect()
        held, read = place(trader, "held"), place(trader, "read")
        kept.extend([held, read])
        running_on = asyncio.ensure_future(runs_on(ways[THROUGH](held), ["place", "held"]))
        kept.append(running_on)
        loop = asyncio.get_running_loop()
        def watch():  # no callback of its own on the call
            if held.done():
                running_on.cancel()
            else:
                loop.call_soon(watch)
        watch()
        await reads(ways[THROUGH](read), ["place", "read"])
        while not held.done():
            await asyncio.sleep(0)
        await asyncio.sleep(0.05)

    if LEAVES == "its loop stopped, kept unclosed":
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        kept.append(loop)
    else:
        asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


@pytest.mark.parametrize("leaves", ["asyncio.run returns", "its loop stopped, kept unclosed"])
@pytest.mark.parametrize("through", ["itself", "a gather", "a shield", "a gather of a shield", "wait_for"])
def test_a_placement_held_unread_through_a_gather_or_a_shield_by_a_task_running_on_is_named_once(
        management_mock, bybit, through, leaves):
    program = HELD_THROUGH.replace("THROUGH", repr(through)).replace("LEAVES", repr(leaves))
    _, err = run_against_the_stand_in_logged(program, management_mock, bybit)
    # What a gather or shield read for the task it then left is had there: the program's.
    wrapped = through in ("a gather", "a shield", "a gather of a shield")
    read, named = _each_read_or_named_once(_sent(bybit), err, programs=[("place", "held")] if wrapped else ())
    assert ("place", "read") in read, err


def test_several_calls_as_an_exception_nobody_catches_ends_the_program_are_each_read_or_named_once(
        management_mock, bybit):
    bybit.ask("hold 300")
    bybit.ask("hold-cancels 300")
    mock = management_mock(script={"secrets": [SECRET]})
    ended = run_python(SEVERAL.replace("CASE", repr("an exception nobody catches")), MANAGEMENT_API_URL=mock.url(),
                       KORVANE_CONNECT_TO=bybit.connect_to, SSL_CERT_FILE=bybit.ca_file)
    assert ended.returncode == 1 and "ValueError: out" in ended.stderr, ended.stderr
    read, _ = _each_read_or_named_once(_sent(bybit), ended.stderr)
    assert sorted(read) == [("place", "read"), ("place", "resting-0"), ("place", "resting-1")], ended.stderr


# The program keeps a placement unread, answered, and reads it in an atexit hook of its own that
# it registered after importing korvane, before its first call: a hook that runs before
# korvane's own part of the exit.
READ_BY_A_HOOK_REGISTERED_AFTER_THE_IMPORT = HEAD + textwrap.dedent("""
    import atexit
    def read_at_exit():
        for call in kept[1:]:
            if call.done() and not call.cancelled():
                noted(["place", call.result().client_order_id])
    atexit.register(read_at_exit)

    async def main():
        call = place(await connect(), "read-at-exit")
        kept.append(call)
        while not call.done():
            await asyncio.sleep(0)

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


def test_a_placement_read_by_an_atexit_hook_registered_after_the_import_is_not_named_as_given_up(
        management_mock, bybit):
    _, err = run_against_the_stand_in_logged(READ_BY_A_HOOK_REGISTERED_AFTER_THE_IMPORT, management_mock, bybit)
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert read == [("place", "read-at-exit")] and named == [], err


# Many placements at once, then cancels of half of them once the placements have reached the
# exchange, all kept unread as asyncio.run returns with them on their way (the cancels at the
# exchange too). The program asks the stand-in what it has had through the test ("mock> ").
MANY_KEPT_UNREAD = HEAD + textwrap.dedent("""
    def ask(command):
        print("mock> " + command, flush=True)
        return json.loads(sys.stdin.readline())

    async def at_the_exchange(target, count):
        while sum(r["target"] == target for r in ask("requests")) < count:
            await asyncio.sleep(0.02)

    async def main():
        trader = await connect()
        kept.extend(place(trader, f"many-{n}") for n in range(COUNT))
        await at_the_exchange("/v5/order/create", COUNT)
        kept.extend(cancel(trader, f"many-{n}") for n in range(0, COUNT, 2))
        await at_the_exchange("/v5/order/cancel", COUNT // 2)

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


def run_asking_the_stand_in(script, management_mock, bybit):
    """run_against_the_stand_in_logged, for a script whose lines "mock> <command>" go to `bybit`,
    the answer coming back on its standard input. Its standard error is read all along: a program
    that writes much there is never held up by a full pipe."""
    mock = management_mock(script={"secrets": [SECRET]})
    env = dict(os.environ, MANAGEMENT_API_URL=mock.url(), KORVANE_CONNECT_TO=bybit.connect_to,
               SSL_CERT_FILE=bybit.ca_file)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    program = subprocess.Popen([sys.executable, "-c", script], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    err = []
    drain = threading.Thread(target=lambda: err.append(program.stderr.read()))
    drain.start()
    watchdog = threading.Timer(120, program.kill)
    watchdog.start()
    try:
        lines = []
        for line in program.stdout:
            if line.startswith("mock> "):
                program.stdin.write(json.dumps(bybit.ask(line[len("mock> "):].rstrip("\n"))) + "\n")
                program.stdin.flush()
            else:
                lines.append(line)
        program.stdin.close()
        drain.join()
        returncode = program.wait()
    finally:
        watchdog.cancel()
        if program.poll() is None:
            program.kill()
    assert returncode == 0, "".join(lines) + "".join(err)
    return json.loads(lines[-1]), "".join(err)


def test_many_calls_kept_unread_as_the_program_exits_are_each_named_once_with_their_end(management_mock, bybit):
    # Each answer held past the exit's start, and come within the exit's wait for the ends.
    bybit.ask("hold 3000")
    bybit.ask("hold-cancels 2000")
    _, err = run_asking_the_stand_in(MANY_KEPT_UNREAD.replace("COUNT", "60"), management_mock, bybit)
    read, named = _each_read_or_named_once(_sent(bybit), err)
    assert read == [] and len(named) == 90, err


# A program that placed and read an order forks; the child leaves in its own way: it ends as a
# program does, with the exit code it asked for (the workers it was forked with are not its own).
FORKS_AFTER_ITS_CALLS = HEAD + textwrap.dedent("""
    async def main():
        await reads(place(await connect(), "before-the-fork"), ["place", "before-the-fork"])

    asyncio.run(main())
    child = os.fork()
    if child == 0:
        CHILD_LEAVES
    else:
        _, status = os.waitpid(child, 0)
        print(json.dumps({"child": os.waitstatus_to_exitcode(status)}), flush=True)
""")


@pytest.mark.parametrize("leaves, exit_code", [("pass", 0), ("sys.exit(3)", 3), ("raise KeyboardInterrupt", -2)])
def test_a_child_forked_after_calls_ends_with_the_exit_code_it_asked_for(management_mock, bybit, leaves, exit_code):
    ended, err = run_against_the_stand_in_logged(FORKS_AFTER_ITS_CALLS.replace("CHILD_LEAVES", leaves),
                                                 management_mock, bybit)
    assert ended == {"child": exit_code}, err
