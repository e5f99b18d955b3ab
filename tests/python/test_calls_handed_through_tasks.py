"""A call read through a wait_for that runs as a task of its own (what gather() or shield() makes
of it, or what the program makes of it itself), and through gathers made once the call is in: the
native side is told exactly once, "had" exactly when the program's own code got the outcome."""
# ctest runs this file in 4 parts.

import asyncio
import gc
import itertools
import json
import sys
import textwrap

import pytest

import test_answers_at_every_turn as every_turn
import test_calls_as_the_program_exits as exits
import test_calls_left_unread as left_unread
from test_answers_at_every_turn import STEP, Answer, Refusal, SteppedLoop
from test_calls_left_unread import TASKS, bridge, read, run_program, task_factory  # noqa: F401
from conftest import run_python
from test_callers_that_leave import KEPT_RECORDS
from test_trader import SECRET, run_against_the_stand_in_logged


async def consume_through_tasks(way, fut, bound, reached, outers):
    """Ways of waiting for `fut` through wait_fors run as tasks of their own, one step past
    consume_further's (which the rest go to)."""
    def outer(awaitable):
        outers.append(awaitable)
        return awaitable

    if way == "gather of a wait_for of a wait_for":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(asyncio.wait_for(fut, 10), 10))),
                                       bound))[0]
    if way == "shield of a gather of a wait_for":
        return (await asyncio.wait_for(outer(asyncio.shield(outer(asyncio.gather(asyncio.wait_for(fut, 10))))),
                                       bound))[0]
    if way == "shield of a wait_for":
        return await asyncio.wait_for(outer(asyncio.shield(asyncio.wait_for(fut, 10))), bound)
    if way == "gather of a wait_for, return_exceptions":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(fut, 10), return_exceptions=True)),
                                       bound))[0]
    if way == "gather of a wait_for beside a sleep":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(fut, 10), asyncio.sleep(2 * STEP))),
                                       bound))[0]
    if way == "gather of a wait_for in a gather":
        return (await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.gather(asyncio.wait_for(fut, 10))))),
                                       bound))[0][0]
    if way == "wait_for of a gather of a wait_for, no bound of its own":
        return (await outer(asyncio.gather(asyncio.wait_for(fut, 10))))[0] if bound == 10 else \
            (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(fut, 10))), bound))[0]
    if way == "timeout around a gather of a wait_for":
        async with asyncio.timeout(bound):
            return (await outer(asyncio.gather(asyncio.wait_for(fut, 10))))[0]
    if way == "gather of it answered already beside a pending future":
        while not fut.done():
            await asyncio.sleep(0)
        other = asyncio.get_running_loop().create_future()
        asyncio.get_running_loop().call_later(2 * STEP, lambda: other.done() or other.set_result(None))
        return (await asyncio.wait_for(outer(asyncio.gather(fut, other)), bound))[0]
    if way == "gather of it answered already in a gather":
        while not fut.done():
            await asyncio.sleep(0)
        return (await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.gather(fut)))), bound))[0]
    if way == "gather of it answered already, awaited in a task of its own":
        while not fut.done():
            await asyncio.sleep(0)

        async def reads():
            return await asyncio.gather(fut)
        return (await asyncio.wait_for(asyncio.ensure_future(reads()), bound))[0]
    return await left_unread.consume_further(way, fut, bound, reached, outers)


WAYS = ["gather of a wait_for of a wait_for",
        "shield of a gather of a wait_for", "shield of a wait_for",
        "gather of a wait_for, return_exceptions", "gather of a wait_for beside a sleep",
        "gather of a wait_for in a gather", "wait_for of a gather of a wait_for, no bound of its own",
        "timeout around a gather of a wait_for", "gather of it answered already beside a pending future",
        "gather of it answered already in a gather", "gather of it answered already, awaited in a task of its own"]


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("way", WAYS)
def test_a_call_read_through_a_wait_for_of_its_own_or_a_gather_made_late_is_told_once_and_had_only_where_handed(
        bridge, monkeypatch, way, tasks):
    monkeypatch.setattr(every_turn, "consume", consume_through_tasks)
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(every_turn.GIVE_UPS, range(4), range(7), (False, True)):
        told, want = every_turn.judged(every_turn.one_call, bridge, way, give_up, answer_at, k, failing, task_factory(tasks))
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, (len(wrong), wrong[:12])



async def consume_handed_back(way, fut, bound, reached, outers):
    """Ways of waiting, through asyncio.wait() or as_completed(), for a wait_for run as a task of
    its own: the program's own task of wait_for(call), or the one a gather makes of it."""
    def outer(awaitable):
        outers.append(awaitable)
        return awaitable

    if way == "as_completed of a wait_for task of its own":
        waiting = outer(asyncio.ensure_future(asyncio.wait_for(fut, 10)))
        for first in asyncio.as_completed([waiting], timeout=bound):
            return await first
    if way == "wait of a gather of a wait_for":
        gathered = outer(asyncio.gather(asyncio.wait_for(fut, 10)))
        done, _ = await asyncio.wait({gathered}, timeout=bound)
        return gathered.result() if done else None
    if way == "wait of a wait_for task of its own, made once the call is in":
        while not fut.done():
            await asyncio.sleep(0)
        waiting = outer(asyncio.ensure_future(asyncio.wait_for(fut, 10)))
        done, _ = await asyncio.wait({waiting}, timeout=bound)
        return waiting.result() if waiting in done else None
    if way == "wait of a wait_for task of its own, in a task awaited through a wait_for":
        waiting = outer(asyncio.ensure_future(asyncio.wait_for(fut, 10)))

        async def waits():  # the program's code: handed the task back done, it has the outcome
            done, _ = await asyncio.wait({waiting})
            try:
                got = waiting.result() if waiting in done else None
            except Refusal as refusal:
                got = refusal
            reached.append(got)
            return got
        return await asyncio.wait_for(asyncio.ensure_future(waits()), bound)
    if way == "wait of a wait_for task of its own and of the call, first completed, the call read":
        waiting = outer(asyncio.ensure_future(asyncio.wait_for(fut, 10)))
        done, _ = await asyncio.wait({waiting, fut}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        return fut.result() if fut in done else None
    if way == "wait of two wait_for tasks of its own, first completed":
        waiting = [outer(asyncio.ensure_future(asyncio.wait_for(fut, 10))) for _ in range(2)]
        done, _ = await asyncio.wait(set(waiting), timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        return [each.result() for each in waiting if each in done] or None
    raise AssertionError(way)


# What each way gets wrong somewhere (on the interpreters and kinds of task named).
HANDED_BACK_WAYS = {
    "as_completed of a wait_for task of its own": "the outcome the program awaits from what as_completed() hands "
                                                   "out is said given up",
    "wait of a gather of a wait_for": "a failure the program never reads is said given up only at a later "
                                      "collection, not once the gather and the call are gone",
    "wait of a wait_for task of its own, made once the call is in": "eager tasks: the task, done as it is made, "
                                                                     "handed back done by wait() is said given up",
    "wait of a wait_for task of its own, in a task awaited through a wait_for": "3.12: said given up where the "
        "waiting task was handed it back done; said had where that task was cancelled before wait() returned",
    "wait of a wait_for task of its own and of the call, first completed, the call read": "3.12: said had where "
        "the waiting task was cancelled before wait() returned; said given up where it read the call wait() "
        "handed back done",
    "wait of two wait_for tasks of its own, first completed": "3.12: a failure that reaches no code of the "
                                                              "program's is said given up only at a later collection",
}


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("way", HANDED_BACK_WAYS)
def test_a_call_whose_wait_for_task_wait_or_as_completed_hands_back_is_told_once_and_had_only_where_handed(
        bridge, monkeypatch, way, tasks):
    monkeypatch.setattr(every_turn, "consume", consume_handed_back)
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(every_turn.GIVE_UPS, range(4), range(7), (False, True)):
        told, want = every_turn.judged(every_turn.one_call, bridge, way, give_up, answer_at, k, failing, task_factory(tasks))
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", list(told)))
    assert not wrong, (HANDED_BACK_WAYS[way], len(wrong), wrong[:12])


# Programs that make a task of wait_for(call) themselves and read it (or not) later.
async def wait_for_task_awaited_late(box, k, d, reached):
    waiting = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    await asyncio.sleep((k + d) * STEP)
    try:
        reached.append(await waiting)
    except Refusal as refusal:
        reached.append(refusal)


async def wait_for_task_read_late(box, k, d, reached):
    waiting = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    await asyncio.sleep((k + d + 4) * STEP)
    read(waiting, reached)


async def wait_for_task_never_read(box, k, d, reached):
    waiting = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    await asyncio.sleep((k + d + 4) * STEP)
    del waiting


async def wait_for_task_handed_back_by_wait(box, k, d, reached):
    # asyncio.wait() hands the program the task done, holding the outcome: the program has it,
    # whether it reads it then (d odd) or lets it go (no caller gave the call up).
    waiting = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    done, _ = await asyncio.wait({waiting})
    if d % 2:
        read(waiting, reached)
    else:
        reached.extend(task.exception() or task.result() for task in done if not task.cancelled())
    del waiting, done
    await asyncio.sleep(d * STEP)


async def wait_for_task_awaited_by_another_task_cancelled_at_k(box, k, d, reached):
    # One task awaits the wait_for's task and is cancelled at k; the program reads it d turns later
    # if d is odd.
    waiting = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def leaves():
        try:
            reached.append(await waiting)
        except Refusal as refusal:
            reached.append(refusal)
    leaving = asyncio.ensure_future(leaves())
    asyncio.get_running_loop().call_later(k * STEP, leaving.cancel)
    await asyncio.wait({leaving})
    await asyncio.sleep(d * STEP)
    if d % 2:
        read(waiting, reached)


async def gather_of_a_wait_for_kept_read_late(box, k, d, reached):
    gathered = asyncio.gather(asyncio.wait_for(box.pop(), 10))
    await asyncio.sleep((k + d + 4) * STEP)
    read(gathered, reached)


async def shield_of_a_wait_for_awaited_late(box, k, d, reached):
    shielded = asyncio.shield(asyncio.wait_for(box.pop(), 10))
    await asyncio.sleep((k + d) * STEP)
    try:
        reached.append(await shielded)
    except Refusal as refusal:
        reached.append(refusal)


async def gather_of_it_answered_in_an_eager_task_awaited_at_once(box, k, d, reached):
    # The gather is made and awaited in a task made once the call is in (run at once, eager).
    fut = box.pop()
    while not fut.done():
        await asyncio.sleep(0)
    await asyncio.sleep(k * STEP)

    async def reads():
        try:
            reached.append((await asyncio.gather(fut))[0])
        except Refusal as refusal:
            reached.append(refusal)
    await asyncio.ensure_future(reads())
    del fut
    await asyncio.sleep(d * STEP)


async def gather_of_it_answered_and_of_a_pending_one(box, k, d, reached):
    fut = box.pop()
    while not fut.done():
        await asyncio.sleep(0)
    other = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().call_later(k * STEP, lambda: other.done() or other.set_result(None))
    try:
        reached.append((await asyncio.gather(fut, other))[0])
    except Refusal as refusal:
        reached.append(refusal)
    del fut
    await asyncio.sleep(d * STEP)


async def gather_of_it_answered_and_of_a_pending_one_cancelled(box, k, d, reached):
    # The pending one is cancelled at k: the gather raises CancelledError, never reading the call.
    fut = box.pop()
    while not fut.done():
        await asyncio.sleep(0)
    other = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().call_later(k * STEP, other.cancel)
    try:
        reached.append((await asyncio.gather(fut, other))[0])
    except Refusal as refusal:
        reached.append(refusal)
    except asyncio.CancelledError:
        pass
    del fut
    await asyncio.sleep(d * STEP)


PROGRAMS = {fn.__name__.replace("_", " "): fn for fn in [
    wait_for_task_awaited_late, wait_for_task_read_late, wait_for_task_never_read,
    wait_for_task_handed_back_by_wait, wait_for_task_awaited_by_another_task_cancelled_at_k,
    gather_of_a_wait_for_kept_read_late, shield_of_a_wait_for_awaited_late,
    gather_of_it_answered_in_an_eager_task_awaited_at_once, gather_of_it_answered_and_of_a_pending_one,
    gather_of_it_answered_and_of_a_pending_one_cancelled]}




@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", [name
                                     for name in PROGRAMS])
def test_a_call_read_through_a_task_of_the_programs_own_is_told_once_by_then_and_had_only_if_read(
        bridge, program, tasks):
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(5), range(4), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, PROGRAMS[program], answer_at, k, d, failing, task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    assert not wrong, (len(wrong), wrong[:12])


# Trader placements waited on through wait_fors run as tasks of their own as the program exits:
# one read through WAY before asyncio.run returns; one on its way (the stand-in holds its answer)
# as it returns, its task cancelled by asyncio.run's own cleanup, or its loop left stopped and
# unclosed with the task pending.
THROUGH_TASKS_AT_EXIT = textwrap.dedent("""
    ways = {"a gather of a wait_for": lambda call: asyncio.gather(asyncio.wait_for(call, 30)),
            "a shield of a wait_for": lambda call: asyncio.shield(asyncio.wait_for(call, 30)),
            "a task of a wait_for": lambda call: asyncio.ensure_future(asyncio.wait_for(call, 30)),
            "a shield of a gather of a wait_for": lambda call: asyncio.shield(
                asyncio.gather(asyncio.wait_for(call, 30))),
            "a gather of a wait_for of a wait_for": lambda call: asyncio.gather(
                asyncio.wait_for(asyncio.wait_for(call, 30), 30))}

    async def main():
        trader = await connect()
        await reads(ways[WAY](place(trader, "read")), ["place", "read"])
        kept.append(asyncio.ensure_future(reads(ways[WAY](place(trader, "on-its-way")), ["place", "on-its-way"])))
        await asyncio.sleep(0.2)  # its request under way

    if LEAVES == "its loop stopped, kept unclosed":
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        kept.append(loop)
    else:
        asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


@pytest.mark.parametrize("leaves", ["asyncio.run returns", "its loop stopped, kept unclosed"])
@pytest.mark.parametrize("way", ["a gather of a wait_for", "a shield of a wait_for", "a task of a wait_for",
                                 "a shield of a gather of a wait_for", "a gather of a wait_for of a wait_for"])
def test_placements_through_wait_fors_of_their_own_about_the_exit_are_read_or_named_once(
        management_mock, bybit, way, leaves):
    # The stand-in holds each answer 1 s; the first is read well before the exit, the second is on its
    # way as the exit begins and answered within the exit's wait.
    bybit.ask("hold 1000")
    program = (exits.HEAD + THROUGH_TASKS_AT_EXIT).replace(
        "WAY", repr(way)).replace("LEAVES", repr(leaves))
    _, err = run_against_the_stand_in_logged(program, management_mock, bybit)
    read, named = exits._each_read_or_named_once(exits._sent(bybit), err)
    assert read == [("place", "read")] and named == [("place", "on-its-way")], err


# A placement through a task the program makes of wait_for(call) itself: handed back done by
# asyncio.wait() (the program's: nobody gave it up, whether the task is then kept to the exit or
# let go of), or kept unread, on its way, as the exit begins (never read: it must be named).
OWN_WAIT_FOR_TASK = textwrap.dedent("""
    async def main():
        trader = await connect()
        if CASE == "kept unread on its way":
            kept.append(asyncio.ensure_future(asyncio.wait_for(place(trader, "unread"), 30)))
            await asyncio.sleep(0.2)  # its request under way
            return
        waiting = asyncio.ensure_future(asyncio.wait_for(place(trader, "handed-back"), 30))
        done, _ = await asyncio.wait({waiting})
        if waiting in done:
            noted(["place", "handed-back"])
        if CASE == "handed back, kept":
            kept.append(waiting)
        del waiting, done
        gc.collect()
        await asyncio.sleep(0.2)

    asyncio.run(main())
    print(json.dumps({}), flush=True)
""")


@pytest.mark.parametrize("case, read_back, named_back", [
    ("handed back, kept", [("place", "handed-back")], []),
    ("handed back, let go of", [("place", "handed-back")], []),
    ("kept unread on its way", [], [("place", "unread")])])
def test_a_placement_through_a_wait_for_task_of_the_programs_own_is_handed_back_or_named_once(
        management_mock, bybit, case, read_back, named_back):
    bybit.ask("hold 500")
    program = (exits.HEAD + OWN_WAIT_FOR_TASK).replace("CASE", repr(case))
    _, err = run_against_the_stand_in_logged(program, management_mock, bybit)
    read, named = exits._each_read_or_named_once(exits._sent(bybit), err)
    assert read == read_back and named == named_back, err


def told_while_an_interrupt_is_kept(bridge, through, answer_at, k, failing, tasks):
    """A task awaits the call through `through` and is cancelled at k; cancelled, it raises
    KeyboardInterrupt, which leaves its wake-up and the loop's run. The program keeps that failure
    and runs the loop on: what the call was told by then, and what it should be (had only if the
    task resumed with its outcome)."""
    loop = SteppedLoop()
    loop.set_task_factory(task_factory(tasks))
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()
    kept = []

    async def awaits(box):
        try:
            reached.append(await through(box.pop()) is not None)
        except Refusal:
            reached.append(True)
        except asyncio.CancelledError:
            raise KeyboardInterrupt

    async def starts():
        box = [bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))]
        loop.call_later(answer_at * STEP, left_unread.answers, box[0], answer)
        task = asyncio.ensure_future(awaits(box))
        loop.call_later(k * STEP, task.cancel)
        kept.append(task)
        await asyncio.sleep(40 * STEP)

    try:
        try:
            loop.run_until_complete(starts())
        except KeyboardInterrupt as interrupt:
            kept.append(interrupt)
        kept[:1] = []  # the task let go of; the failure kept
        gc.collect()
        loop.run_until_complete(asyncio.sleep(40 * STEP))
        gc.collect()
        return list(told), ["had"] if reached else ["given up"]
    finally:
        kept.clear()
        loop.close()
        gc.collect()


THROUGHS = {"itself": lambda fut: fut, "a gather": lambda fut: asyncio.gather(fut),
            "a shield": lambda fut: asyncio.shield(fut), "a gather of a wait_for": lambda fut: asyncio.gather(
                asyncio.wait_for(fut, 10)), "wait_for": lambda fut: asyncio.wait_for(fut, 10)}


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("through", THROUGHS)
def test_a_call_whose_task_raises_out_of_its_wake_up_is_told_once_while_the_failure_is_kept(bridge, through, tasks):
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(6), (False, True)):
        told, want = every_turn.judged(told_while_an_interrupt_is_kept, bridge, THROUGHS[through], answer_at, k, failing, tasks)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, (len(wrong), wrong[:12])


# The plainest ways of placing several orders at once and reading each, the exchange answering at
# once or 300 ms late, and one wait_for that runs out before the answer: an order the program reads
# is never said given up; the one whose wait ran out is named, with its end.
FAN_OUT = KEPT_RECORDS + textwrap.dedent("""
    import os
    CASE, HOLD = os.environ["CASE"], int(os.environ["HOLD"])

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        def place(client_id):
            return trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                      False, False, False, client_id)
        read = []
        if CASE == "bound runs out":
            try:
                read.append((await asyncio.wait_for(place("late-0"), HOLD / 3000)).client_order_id)
            except asyncio.TimeoutError:
                pass
        else:
            if CASE != "task group":
                ts = [asyncio.ensure_future(asyncio.wait_for(place(f"leg-{n}"), 5)) for n in range(3)]
            if CASE.endswith("once all are done"):
                while not all(t.done() for t in ts):
                    await asyncio.sleep(0.001)
            if CASE.startswith("each task awaited"):
                got = [await t for t in ts]
            elif CASE.startswith("gather of the tasks"):
                got = await asyncio.gather(*ts)
            elif CASE == "wait, then each result":
                await asyncio.wait(ts)
                got = [t.result() for t in ts]
            elif CASE == "as_completed":
                got = [await t for t in asyncio.as_completed(ts)]
            elif CASE == "task group":
                async with asyncio.TaskGroup() as group:
                    ts = [group.create_task(asyncio.wait_for(place(f"group-{n}"), 5)) for n in range(3)]
                got = [t.result() for t in ts]
            read = [each.client_order_id for each in got]
        deadline = time.monotonic() + 30
        def said(part):
            return [r[2] for r in records if part in r[2]]
        while len(said(", given up by its caller, ended: ")) < len(said("was given up by its caller")) \\
                and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # until every end said has reached logging
        print(json.dumps({"read": read, "records": records}))

    asyncio.run(main())
""")


@pytest.mark.parametrize("hold", [0, 300])
@pytest.mark.parametrize("case", ["each task awaited", "each task awaited once all are done", "gather of the tasks",
                                  "gather of the tasks once all are done", "wait, then each result", "as_completed",
                                  "task group", "bound runs out"])
def test_orders_placed_side_by_side_and_read_are_never_said_given_up_and_one_whose_wait_ran_out_is_named(
        management_mock, bybit, case, hold):
    if case == "task group" and sys.version_info < (3, 11):
        pytest.skip("TaskGroup came with Python 3.11")
    if case == "bound runs out" and hold == 0:
        pytest.skip("an answer at once outruns any bound worth sweeping")
    bybit.ask(f"hold {hold}")
    mock = management_mock(script={"secrets": [SECRET]})
    result = run_python(FAN_OUT, CASE=case, HOLD=str(hold), MANAGEMENT_API_URL=mock.url(),
                        KORVANE_CONNECT_TO=bybit.connect_to, SSL_CERT_FILE=bybit.ca_file)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    created = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    said = [r for r in out["records"] if r[1] == "korvane.runtime"]
    if case == "bound runs out":
        assert created == ["late-0"] and out["read"] == [], out
        assert len(said) == 2 and said[0][0] == "WARNING" and said[0][2].startswith(
            'Trader.place_order() was given up by its caller after its request went out: it may have been carried '
            'out: the order with client id "late-0" was sent'), said
        assert said[1][2] == ('Trader.place_order(), given up by its caller, ended: it was carried out; the order '
                              'with client id "late-0" was sent'), said
    else:
        assert sorted(out["read"]) == sorted(created) and len(created) == 3, (out["read"], created)
        assert out["records"] == [], out["records"]
