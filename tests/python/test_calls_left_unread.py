"""A call's future (the bridge's CallFuture) that the program holds in gathers and shields, reads
late or never, and lets go of at every turn around the answer's arrival: the native side is told
exactly once, "had" exactly when the program's own code got the outcome, and "given up" by the
time nothing can read the call any more, not held back until the program exits."""
# ctest runs this file in 8 parts.

import asyncio
import ctypes
import gc
import itertools
import re
import textwrap

import pytest

import korvane
import test_answers_at_every_turn as every_turn
from test_answers_at_every_turn import STEP, Answer, Refusal, SteppedLoop, holds
from test_callers_that_leave import KEPT_RECORDS
from test_trader import run_against_the_stand_in


from test_answers_at_every_turn import bridge  # noqa: E402,F401


def answers(fut, answer):
    if not fut.done():
        fut.set_exception(answer) if isinstance(answer, Exception) else fut.set_result(answer)


def read(future, reached):
    """The program's own code reading a done future's outcome."""
    if future.done() and not future.cancelled():
        try:
            reached.append(future.result())
        except Refusal as refusal:
            reached.append(refusal)


async def turns(n):
    for _ in range(n):
        await asyncio.sleep(0)


async def kept_gather_read(box, k, d, reached):
    # A gather kept while a task waits for it (shielded, bounded at k); read d turns after.
    gathered = asyncio.gather(box.pop())
    try:
        reached.append(await asyncio.wait_for(asyncio.shield(gathered), k * STEP))
    except TimeoutError:
        await asyncio.sleep(d * STEP)
        read(gathered, reached)
    except Refusal as refusal:
        reached.append(refusal)


async def kept_gather_dropped(box, k, d, reached):
    # The same, but the gather is let go of d turns after the bound, never read.
    gathered = asyncio.gather(box.pop())
    try:
        reached.append(await asyncio.wait_for(asyncio.shield(gathered), k * STEP))
    except TimeoutError:
        await asyncio.sleep(d * STEP)
    except Refusal as refusal:
        reached.append(refusal)


async def gather_never_awaited(box, k, d, reached):
    # A gather made and kept a while, never awaited nor read; the call let go of at k, the gather at d.
    fut = box.pop()
    gathered = asyncio.gather(fut)
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep(d * STEP)
    del gathered


async def gather_never_awaited_read_late(box, k, d, reached):
    fut = box.pop()
    gathered = asyncio.gather(fut)
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep((d + 4) * STEP)
    read(gathered, reached)


async def gather_of_a_shield_never_awaited(box, k, d, reached):
    fut = box.pop()
    gathered = asyncio.gather(asyncio.shield(fut))
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep(d * STEP)
    del gathered


async def gather_of_a_shield_read_late(box, k, d, reached):
    fut = box.pop()
    gathered = asyncio.gather(asyncio.shield(fut))
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep((d + 4) * STEP)
    read(gathered, reached)


async def gathers_dropped_one_by_one(box, k, d, reached):
    # Two gathers of the call, a shielded wait on one bounded at k; one let go of d turns later,
    # the other read d turns after that.
    fut = box.pop()
    first, second = asyncio.gather(fut), asyncio.gather(fut)
    del fut
    try:
        reached.append(await asyncio.wait_for(asyncio.shield(first), k * STEP))
        return
    except TimeoutError:
        pass
    except Refusal as refusal:
        reached.append(refusal)
        return
    await asyncio.sleep(d * STEP)
    del first
    gc.collect()
    await asyncio.sleep(d * STEP)
    read(second, reached)


async def waited_by_a_task_that_never_reads(box, k, d, reached):
    # One task awaits the call and is cancelled at k; another is in asyncio.wait() on it and ends
    # without reading it; the call is let go of d turns later.
    fut = box.pop()

    async def leaves():
        try:
            reached.append(await fut)
        except Refusal as refusal:
            reached.append(refusal)

    async def looks():
        await asyncio.wait({fut})
    leaving, looking = asyncio.ensure_future(leaves()), asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, leaving.cancel)
    await asyncio.wait({leaving, looking})
    await asyncio.sleep(d * STEP)


async def waited_with_a_bound_by_a_task_that_never_reads(box, k, d, reached):
    fut = box.pop()

    async def leaves():
        try:
            reached.append(await fut)
        except Refusal as refusal:
            reached.append(refusal)

    async def looks():
        await asyncio.wait({fut}, timeout=(k + d) * STEP)
    leaving, looking = asyncio.ensure_future(leaves()), asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, leaving.cancel)
    await asyncio.wait({leaving, looking})


async def wait_of_a_gather_of_a_shield_beside_others(box, k, d, reached):
    # FIRST_COMPLETED on a gather of a shield of the call, a sleep, and a future set at k.
    loop = asyncio.get_running_loop()
    gathered = asyncio.gather(asyncio.shield(box.pop()))
    sleeper = asyncio.ensure_future(asyncio.sleep(100 * STEP))
    other = loop.create_future()
    loop.call_later(k * STEP, lambda: other.done() or other.set_result(None))
    done, _ = await asyncio.wait({gathered, sleeper, other}, return_when=asyncio.FIRST_COMPLETED)
    sleeper.cancel()
    if gathered in done:
        read(gathered, reached)
    elif d % 2:
        await asyncio.sleep(d * STEP)
        read(gathered, reached)


async def timeout_kept_in_an_error(box, k, d, reached):
    # The time-out raised where the call was awaited is kept (with its frames, holding the call)
    # in a cycle that only gc finds once the program lets go of it.
    fut = box.pop()
    kept = []

    async def waits(fut):
        try:
            async with asyncio.timeout(k * STEP):
                return await fut
        except TimeoutError as error:
            kept.append(error)
            error.kept = kept  # the list holds the error, the error the list
    try:
        got = await waits(fut)
    except Refusal as refusal:
        got = refusal
    del fut
    if got is not None:
        reached.append(got)
    await asyncio.sleep(d * STEP)
    del kept


async def failure_of_a_gather_kept(box, k, d, reached):
    # A shielded gather of the call bounded at k; once past the bound the program awaits the
    # gather again if d is odd, and keeps whatever failure it raised (its traceback) a while.
    gathered = asyncio.gather(box.pop())
    kept = []
    try:
        reached.append(await asyncio.wait_for(asyncio.shield(gathered), k * STEP))
        return
    except TimeoutError as error:
        kept.append(error)
    except Refusal as refusal:
        kept.append(refusal)
        reached.append(refusal)
        return
    if d % 2:
        try:
            reached.append(await gathered)
        except Refusal as refusal:
            kept.append(refusal)
            reached.append(refusal)
    del gathered
    await asyncio.sleep(d * STEP)


async def gather_kept_the_call_read_late(box, k, d, reached):
    # The gather let go of (odd d) or kept; the call itself read some turns after its answer.
    fut = box.pop()
    gathered = asyncio.gather(fut)
    await asyncio.sleep((k + 4) * STEP)
    if d % 2:
        del gathered
        gc.collect()
    await asyncio.sleep(d * STEP)
    read(fut, reached)


async def gather_of_a_shield_kept_the_call_read_late(box, k, d, reached):
    fut = box.pop()
    gathered = asyncio.gather(asyncio.shield(fut))
    await asyncio.sleep((k + 4) * STEP)
    if d % 2:
        del gathered
        gc.collect()
    await asyncio.sleep(d * STEP)
    read(fut, reached)


async def gather_in_a_gather_kept_the_inner_read_late(box, k, d, reached):
    fut = box.pop()
    inner = asyncio.gather(fut)
    outer = asyncio.gather(inner)
    del fut
    await asyncio.sleep((k + 4) * STEP)
    if d % 2:
        del outer
        gc.collect()
    await asyncio.sleep(d * STEP)
    read(inner, reached)


async def gather_in_a_gather_the_inner_let_go_of_the_outer_read_late(box, k, d, reached):
    outer = asyncio.gather(asyncio.gather(box.pop()))
    await asyncio.sleep((k + 4) * STEP)
    gc.collect()
    await asyncio.sleep(d * STEP)
    read(outer, reached)


async def two_gathers_kept_one_let_go_of_the_other_read(box, k, d, reached):
    fut = box.pop()
    gathers = [asyncio.gather(fut) for _ in range(2)]
    del fut
    await asyncio.sleep((k + 1) * STEP)
    del gathers[d % 2]
    gc.collect()
    await asyncio.sleep(d * STEP)
    read(gathers[0], reached)


async def gather_kept_its_exception_asked(box, k, d, reached):
    # exception() asked by the program: a failure so is had; an answer only if result() follows.
    gathered = asyncio.gather(box.pop())
    await asyncio.sleep((k + 4) * STEP)
    if gathered.done() and not gathered.cancelled():
        error = gathered.exception()
        if error is not None:
            reached.append(error)
        elif d % 2:
            reached.append(gathered.result())


PROGRAMS = {fn.__name__.replace("_", " "): fn for fn in [
    kept_gather_read, kept_gather_dropped, gather_never_awaited, gather_never_awaited_read_late,
    gather_of_a_shield_never_awaited, gather_of_a_shield_read_late, gathers_dropped_one_by_one,
    waited_by_a_task_that_never_reads, waited_with_a_bound_by_a_task_that_never_reads,
    wait_of_a_gather_of_a_shield_beside_others, timeout_kept_in_an_error, failure_of_a_gather_kept,
    gather_kept_the_call_read_late, gather_of_a_shield_kept_the_call_read_late, gather_in_a_gather_kept_the_inner_read_late,
    gather_in_a_gather_the_inner_let_go_of_the_outer_read_late, two_gathers_kept_one_let_go_of_the_other_read,
    gather_kept_its_exception_asked]}


def run_program(bridge, program, answer_at, k, d, failing, task_factory=None):
    """What the call was told by the time the program ended, let go of all it held and gc ran;
    what it was told in the end; and what it should be."""
    loop = SteppedLoop()
    loop.set_task_factory(task_factory)
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()
    seen = []

    async def main():
        box = [bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))]
        loop.call_later(answer_at * STEP, answers, box[0], answer)
        await asyncio.ensure_future(program(box, k, d, reached))
        await asyncio.sleep(20 * STEP)  # past the answer and every task the program started
        gc.collect()
        await asyncio.sleep(STEP)
        seen.extend(told)
        await asyncio.sleep(20 * STEP)

    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return seen, told, ["had"] if any(holds(got, answer) for got in reached) else ["given up"]


TASKS = ["tasks", pytest.param("eager tasks", marks=pytest.mark.skipif(
    not hasattr(asyncio, "eager_task_factory"), reason="eager tasks came with Python 3.12"))]


def task_factory(tasks):
    return asyncio.eager_task_factory if tasks == "eager tasks" else None


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", PROGRAMS)
def test_a_call_the_program_lets_go_of_is_told_once_by_then_and_had_only_if_read(bridge, program, tasks):
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(6), range(4), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, PROGRAMS[program], answer_at, k, d, failing, task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    assert not wrong, (len(wrong), wrong[:12])


def note(reached, got):
    """Which calls' outcomes (numbered) the program's code got, kept without keeping the outcome
    itself: a failure's traceback holds the frames it was raised through."""
    def calls_in(value, depth=4):
        if hasattr(value, "call"):
            return {value.call}
        if depth and isinstance(value, (list, tuple)):
            return set().union(*(calls_in(part, depth - 1) for part in value))
        return set()
    reached.update(calls_in(got))


def read_noted(future, reached):
    if future.done() and not future.cancelled():
        try:
            note(reached, future.result())
        except Refusal as refusal:
            note(reached, refusal)


async def two_gathered_with_a_bound(box, k, reached):
    try:
        note(reached, await asyncio.wait_for(asyncio.gather(*box.pop()), k * STEP))
    except Refusal as refusal:
        note(reached, refusal)


async def two_gathered_returning_failures_with_a_bound(box, k, reached):
    note(reached, await asyncio.wait_for(asyncio.gather(*box.pop(), return_exceptions=True), k * STEP))


async def two_in_a_shielded_gather_read_late(box, k, reached):
    gathered = asyncio.gather(*box.pop())
    try:
        note(reached, await asyncio.wait_for(asyncio.shield(gathered), k * STEP))
    except Refusal as refusal:
        note(reached, refusal)
    except TimeoutError:
        await asyncio.sleep(10 * STEP)
        read_noted(gathered, reached)


async def two_in_a_shielded_gather_returning_failures_read_late(box, k, reached):
    gathered = asyncio.gather(*box.pop(), return_exceptions=True)
    try:
        note(reached, await asyncio.wait_for(asyncio.shield(gathered), k * STEP))
    except TimeoutError:
        await asyncio.sleep(10 * STEP)
        read_noted(gathered, reached)


async def two_gathered_then_each_read_after_a_failure(box, k, reached):
    # One call's failure ends the gather; the program then reads the other call itself once it is in.
    calls = box.pop()
    try:
        note(reached, await asyncio.wait_for(asyncio.gather(*calls), k * STEP))
        return
    except Refusal as refusal:
        note(reached, refusal)
    except TimeoutError:
        return
    await asyncio.sleep(10 * STEP)
    for call in calls:
        read_noted(call, reached)


async def two_in_a_gather_in_a_timeout_with_the_failure_kept(box, k, reached):
    # The failure raised out of the gather is kept with its traceback (through asyncio's frames it
    # holds the gather, and the gather both calls) in a cycle only gc finds once let go of.
    kept = []
    try:
        async with asyncio.timeout(k * STEP):
            note(reached, await asyncio.gather(*box.pop()))
    except Refusal as refusal:
        note(reached, refusal)
        kept.append(refusal)
        refusal.kept = kept
    except TimeoutError:
        pass
    await asyncio.sleep(10 * STEP)
    del kept


async def failure_of_a_shielded_gather_kept(box, k, reached):
    # The failure raised out of the shield is kept for the rest of the run (box[0]).
    try:
        note(reached, await asyncio.wait_for(asyncio.shield(asyncio.gather(*box.pop())), k * STEP))
    except Refusal as refusal:
        note(reached, refusal)
        box[0].append(refusal)


TWO_CALL_PROGRAMS = {fn.__name__.replace("_", " "): fn for fn in [
    two_gathered_with_a_bound, two_gathered_returning_failures_with_a_bound, two_in_a_shielded_gather_read_late,
    two_in_a_shielded_gather_returning_failures_read_late, two_gathered_then_each_read_after_a_failure,
    two_in_a_gather_in_a_timeout_with_the_failure_kept, failure_of_a_shielded_gather_kept]}


def run_two_calls(bridge, program, answers_at, k, failing, task_factory=None):
    """Per call: what it was told by the time the program ended and gc ran, what in the end, what it
    should be."""
    loop = SteppedLoop()
    loop.set_task_factory(task_factory)
    told, reached, seen = ([], []), set(), []

    async def main():
        calls = [bridge.CallFuture(loop, lambda n=n: told[n].append("given up"), lambda n=n: told[n].append("had"))
                 for n in range(2)]
        for n, (call, at, fails) in enumerate(zip(calls, answers_at, failing)):
            outcome = Refusal(f"refused {n}") if fails else Answer()
            outcome.call = n
            loop.call_later(at * STEP, answers, call, outcome)
        del outcome, call
        box = [[], calls]  # what the program keeps for the rest of its run, and the calls it takes
        del calls
        try:
            await asyncio.ensure_future(program(box, k, reached))
        except TimeoutError:
            pass
        await asyncio.sleep(20 * STEP)
        gc.collect()
        await asyncio.sleep(STEP)
        seen.extend(list(each) for each in told)
        box.clear()
        await asyncio.sleep(20 * STEP)

    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    want = [["had"] if n in reached else ["given up"] for n in range(2)]
    return seen, [list(each) for each in told], want


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", TWO_CALL_PROGRAMS)
def test_two_calls_in_one_gather_are_each_told_once_by_then_and_had_only_if_read(bridge, program, tasks):
    wrong = []
    for first_at, second_at, k, failing in itertools.product(range(4), range(4), range(6),
                                                              itertools.product((False, True), repeat=2)):
        seen, told, want = every_turn.judged(run_two_calls, bridge, TWO_CALL_PROGRAMS[program], (first_at, second_at), k, failing,
                                          task_factory(tasks))
        if seen != want or told != want:
            wrong.append((first_at, second_at, k, failing, seen, told))
    assert not wrong, (len(wrong), wrong[:12])


async def consume_further(way, fut, bound, reached, outers):
    """Ways of waiting for `fut` one step past every_turn.consume's (which the rest go to)."""
    def outer(awaitable):
        outers.append(awaitable)
        return awaitable

    if way == "gather of a wait_for":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(fut, 10))), bound))[0]
    if way == "gather of a wait_for of a gather":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(outer(asyncio.gather(fut)), 10))), bound))[0]
    if way == "shield of a wait_for of a gather":
        return await asyncio.wait_for(outer(asyncio.shield(asyncio.wait_for(outer(asyncio.gather(fut)), 10))), bound)
    if way == "gather of a wait_for of a shield":
        return (await asyncio.wait_for(outer(asyncio.gather(asyncio.wait_for(outer(asyncio.shield(fut)), 10))), bound))[0]
    if way == "gather of it twice":
        return await asyncio.wait_for(outer(asyncio.gather(fut, fut)), bound)
    if way == "gather of two gathers of it":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.gather(fut)), outer(asyncio.gather(fut)))), bound)
    if way == "gather of a shield and of it":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.shield(fut)), fut)), bound)
    if way == "gather of a shield, return_exceptions":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.shield(fut)), return_exceptions=True)), bound)
    if way == "wait of a gather of a shield, first completed beside others":
        gathered = outer(asyncio.gather(outer(asyncio.shield(fut))))
        sleepers = [asyncio.ensure_future(asyncio.sleep(n * 10)) for n in (1, 2)]
        try:
            done, _ = await asyncio.wait({gathered, *sleepers}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for sleeper in sleepers:
                sleeper.cancel()
        return gathered.result() if gathered in done else None
    if way == "wait of a gather of a shield, first exception beside others":
        gathered = outer(asyncio.gather(outer(asyncio.shield(fut))))
        sleeper = asyncio.ensure_future(asyncio.sleep(10))
        try:
            done, _ = await asyncio.wait({gathered, sleeper}, timeout=bound, return_when=asyncio.FIRST_EXCEPTION)
        finally:
            sleeper.cancel()
        return gathered.result() if gathered in done else None
    if way == "timeout around a wait of a gather":
        gathered = outer(asyncio.gather(fut))
        async with asyncio.timeout(bound):
            await asyncio.wait({gathered})
        return gathered.result()
    if way == "timeout around a gather, return_exceptions":
        async with asyncio.timeout(bound):
            return await outer(asyncio.gather(fut, return_exceptions=True))
    if way == "as_completed of a gather of a shield":
        for first in asyncio.as_completed([outer(asyncio.gather(outer(asyncio.shield(fut))))], timeout=bound):
            return await first
    if way == "wait_for of a task awaiting a gather":
        async def inner():
            return await outer(asyncio.gather(fut))
        return await asyncio.wait_for(inner(), bound)
    if way == "wait_for of a task awaiting a shield":
        async def inner():
            return await outer(asyncio.shield(fut))
        return await asyncio.wait_for(inner(), bound)
    if way == "gather beside a future that never ends":
        return await asyncio.wait_for(outer(asyncio.gather(fut, asyncio.get_running_loop().create_future())), bound)
    if way == "gather beside a future that never ends, return_exceptions":
        return await asyncio.wait_for(outer(asyncio.gather(fut, asyncio.get_running_loop().create_future(),
                                                           return_exceptions=True)), bound)
    if way == "gather beside a sleep, return_exceptions, in a gather":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.gather(
            fut, asyncio.sleep(3 * STEP), return_exceptions=True)))), bound)
    return await every_turn.consume(way, fut, bound, reached, outers)


FURTHER_WAYS = ["gather of it twice", "gather of two gathers of it",
                "gather of a shield and of it", "gather of a shield, return_exceptions",
                "wait of a gather of a shield, first completed beside others",
                "wait of a gather of a shield, first exception beside others", "timeout around a wait of a gather",
                "timeout around a gather, return_exceptions", "as_completed of a gather of a shield",
                "wait_for of a task awaiting a gather", "wait_for of a task awaiting a shield",
                "gather beside a future that never ends", "gather beside a future that never ends, return_exceptions",
                "gather beside a sleep, return_exceptions, in a gather"]
# wait_for run as a task of its own that a gather or shield (not another wait_for) waits on: what it
# reads it returns to that gather or shield, whose own caller may have given it up by then.
WAIT_FORS_IN_TASKS_OF_THEIR_OWN = ["gather of a wait_for", "gather of a wait_for of a gather",
                                   "shield of a wait_for of a gather", "gather of a wait_for of a shield"]


def sweep_further(bridge, monkeypatch, way, tasks):
    monkeypatch.setattr(every_turn, "consume", consume_further)
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(every_turn.GIVE_UPS, range(4), range(7), (False, True)):
        told, want = every_turn.judged(every_turn.one_call, bridge, way, give_up, answer_at, k, failing, task_factory(tasks))
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    return wrong


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("way", FURTHER_WAYS)
def test_a_call_waited_for_by_ways_past_the_table_is_told_once_and_had_only_where_handed(bridge, monkeypatch, way, tasks):
    wrong = sweep_further(bridge, monkeypatch, way, tasks)
    assert not wrong, (len(wrong), wrong[:12])


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("way", WAIT_FORS_IN_TASKS_OF_THEIR_OWN)
def test_a_call_a_wait_for_reads_for_a_gather_or_shield_whose_caller_gave_it_up_is_given_up(bridge, monkeypatch, way, tasks):
    wrong = sweep_further(bridge, monkeypatch, way, tasks)
    assert not wrong, (len(wrong), wrong[:12])


async def shield_kept_read_late(box, k, d, reached):
    # A shield made and kept, nobody awaiting it as the answer comes; read some turns later.
    fut = box.pop()
    shielded = asyncio.shield(fut)
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep((d + 4) * STEP)
    read(shielded, reached)


async def shield_kept_awaited_late(box, k, d, reached):
    fut = box.pop()
    shielded = asyncio.shield(fut)
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep((d + 4) * STEP)
    try:
        reached.append(await shielded)
    except Refusal as refusal:
        reached.append(refusal)


async def shield_of_a_gather_kept_read_late(box, k, d, reached):
    fut = box.pop()
    shielded = asyncio.shield(asyncio.gather(fut))
    await asyncio.sleep(k * STEP)
    del fut
    await asyncio.sleep((d + 4) * STEP)
    read(shielded, reached)


SHIELDS_KEPT = {fn.__name__.replace("_", " "): fn for fn in [
    shield_kept_read_late, shield_kept_awaited_late, shield_of_a_gather_kept_read_late]}


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", SHIELDS_KEPT)
def test_a_call_under_a_shield_the_program_keeps_and_reads_later_is_had(bridge, program, tasks):
    # As a gather kept and read later is: the shield's future holds the answer for whoever reads it.
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(6), range(4), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, SHIELDS_KEPT[program], answer_at, k, d, failing, task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    assert not wrong, (len(wrong), wrong[:12])


async def failure_of_a_bounded_gather_kept(box, k, reached):
    # The failure raised out of the gather is kept for the rest of the run (box[0]); its traceback's
    # frames are no way for the program to read the other call.
    try:
        note(reached, await asyncio.wait_for(asyncio.gather(*box.pop()), k * STEP))
    except Refusal as refusal:
        note(reached, refusal)
        box[0].append(refusal)


async def failure_of_a_gather_under_a_timeout_kept(box, k, reached):
    try:
        async with asyncio.timeout(k * STEP):
            note(reached, await asyncio.gather(*box.pop()))
    except Refusal as refusal:
        note(reached, refusal)
        box[0].append(refusal)


async def failure_of_a_task_of_a_gather_kept(box, k, reached):
    try:
        note(reached, await asyncio.wait_for(asyncio.ensure_future(asyncio.gather(*box.pop())), k * STEP))
    except Refusal as refusal:
        note(reached, refusal)
        box[0].append(refusal)


FAILURES_KEPT = {fn.__name__.replace("_", " "): fn for fn in [
    failure_of_a_bounded_gather_kept, failure_of_a_gather_under_a_timeout_kept, failure_of_a_task_of_a_gather_kept]}




@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", [
    name
    for name in FAILURES_KEPT])
def test_a_call_beside_one_whose_failure_the_program_keeps_is_given_up_while_it_is_kept(bridge, program, tasks):
    # One call's failure ends the gather; the program keeps that failure for the rest of its run and
    # never reads the other call: that one is given up by the time the program is done with it.
    wrong = []
    for first_at, second_at, k, failing in itertools.product(range(4), range(4), range(6),
                                                              itertools.product((False, True), repeat=2)):
        seen, told, want = every_turn.judged(run_two_calls, bridge, FAILURES_KEPT[program], (first_at, second_at), k, failing,
                                         task_factory(tasks))
        if seen != want or told != want:
            wrong.append((first_at, second_at, k, failing, seen, told))
    assert not wrong, (len(wrong), wrong[:12])


# Beside a task that awaits the call and is cancelled at k (as the answer comes, or around it),
# another task of the program's waits on the call, or on a gather or shield of it, and then reads
# what it waited on d turns later, or never.
async def waits_on_a_gather_never_reads(fut, d, reached):
    await asyncio.wait({asyncio.gather(fut)})


async def waits_on_a_gather_reads(fut, d, reached):
    gathered = asyncio.gather(fut)
    await asyncio.wait({gathered})
    await asyncio.sleep(d * STEP)
    read(gathered, reached)


async def waits_on_a_shield_reads(fut, d, reached):
    shielded = asyncio.shield(fut)
    await asyncio.wait({shielded})
    await asyncio.sleep(d * STEP)
    read(shielded, reached)


async def waits_on_a_gather_of_a_shield_reads(fut, d, reached):
    gathered = asyncio.gather(asyncio.shield(fut))
    await asyncio.wait({gathered})
    await asyncio.sleep(d * STEP)
    read(gathered, reached)


async def waits_on_a_gather_of_a_shield_never_reads(fut, d, reached):
    gathered = asyncio.gather(asyncio.shield(fut))
    await asyncio.wait({gathered})
    await asyncio.sleep(d * STEP)


async def waits_on_it_reads_late(fut, d, reached):
    await asyncio.wait({fut})
    await asyncio.sleep(d * STEP)
    read(fut, reached)


async def as_completed_never_awaited(fut, d, reached):
    for first in asyncio.as_completed([fut]):
        await asyncio.sleep(d * STEP)
        first.close()  # never awaited: closed, as a coroutine dropped so is
        break


async def waits_on_a_shield_never_reads(fut, d, reached):
    await asyncio.wait({asyncio.shield(fut)})
    await asyncio.sleep(d * STEP)


def beside_a_task_cancelled_at_k(looks):
    async def program(box, k, d, reached):
        fut = box.pop()

        async def leaves():
            try:
                reached.append(await fut)
            except Refusal as refusal:
                reached.append(refusal)
        leaving, looking = asyncio.ensure_future(leaves()), asyncio.ensure_future(looks(fut, d, reached))
        del fut
        asyncio.get_running_loop().call_later(k * STEP, leaving.cancel)
        await asyncio.wait({leaving, looking})
    return program


LOOKERS = {fn.__name__.replace("_", " "): fn for fn in [
    waits_on_a_gather_reads, waits_on_a_shield_reads, waits_on_a_gather_of_a_shield_reads, waits_on_it_reads_late,
    as_completed_never_awaited]}


def sweep_beside_a_task_cancelled(bridge, looks, tasks):
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(6), range(4), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, beside_a_task_cancelled_at_k(looks), answer_at, k, d, failing,
                                       task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    return wrong


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("looker", LOOKERS)
def test_a_call_another_task_waits_on_beside_one_that_gave_it_up_is_had_only_if_read(bridge, looker, tasks):
    wrong = sweep_beside_a_task_cancelled(bridge, LOOKERS[looker], tasks)
    assert not wrong, (len(wrong), wrong[:12])


async def gather_of_it_answered_already_never_read(box, k, d, reached):
    # The call answered (or failed) already, a gather of it made and let go of d turns later, unread.
    fut = box.pop()
    while not fut.done():
        await asyncio.sleep(0)
    await asyncio.sleep(k * STEP)
    gathered = asyncio.gather(fut)
    del fut
    await asyncio.sleep(d * STEP)
    del gathered


async def gather_of_it_answered_already_waited_on_never_read(box, k, d, reached):
    fut = box.pop()
    while not fut.done():
        await asyncio.sleep(0)
    await asyncio.sleep(k * STEP)
    await asyncio.wait({asyncio.gather(fut)})
    del fut
    await asyncio.sleep(d * STEP)


GATHERS_OF_IT_ANSWERED = {fn.__name__.replace("_", " "): fn for fn in [
    gather_of_it_answered_already_never_read, gather_of_it_answered_already_waited_on_never_read]}
# Where the other task's gather (or gather of a shield) is made once the call is in.
GATHERS_OF_IT_ANSWERED.update({f"beside a task cancelled at k, {name}": beside_a_task_cancelled_at_k(fn) for name, fn in [
    ("waits on a gather never reads", waits_on_a_gather_never_reads),
    ("waits on a gather of a shield never reads", waits_on_a_gather_of_a_shield_never_reads)]})


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", GATHERS_OF_IT_ANSWERED)
def test_a_call_in_a_gather_made_once_it_was_answered_is_given_up_if_the_gather_goes_unread(bridge, program, tasks):
    # As one made before the answer is: what gather() returns holds the answer, but nobody reads it.
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(3), range(3), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, GATHERS_OF_IT_ANSWERED[program], answer_at, k, d, failing,
                                       task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    assert not wrong, (len(wrong), wrong[:12])


@pytest.mark.parametrize("tasks", TASKS)
def test_a_call_under_a_shield_a_task_waits_on_and_never_reads_is_given_up(bridge, tasks):
    # Beside a task cancelled at k, another in asyncio.wait() on a shield of the call resumes with
    # the shield done and never reads it.
    wrong = sweep_beside_a_task_cancelled(bridge, waits_on_a_shield_never_reads, tasks)
    assert not wrong, (len(wrong), wrong[:12])


# Trader placements against the Bybit stand-in: one read through gather(wait_for(call)) by a task
# cancelled some turns after the answer is in (read or not, as the turns fall); one under a shield
# the program made and reads once it is done, nobody awaiting it.
PLACEMENTS_PAST_THE_TABLE = KEPT_RECORDS + textwrap.dedent("""

    async def main():
        trader = await Trader.connect("s1", "test-token", BL, Environment.Testnet)
        loop = asyncio.get_running_loop()
        read, sent, handed = [], [], []
        def after_turns(turns, then):
            if turns == 0:
                then()
            else:
                loop.call_soon(after_turns, turns - 1, then)
        def note_handed(waited):  # the wait_for had the answer, whatever the gather then did with it
            if not waited.cancelled() and waited.exception() is None:
                handed.append(waited.result().client_order_id)
        async def gather_of_a_wait_for(call):
            waited = asyncio.ensure_future(asyncio.wait_for(call, 10))  # as the gather would make it
            waited.add_done_callback(note_handed)
            read.append((await asyncio.gather(waited))[0].client_order_id)
        async def kept_shield(call):
            shielded = asyncio.shield(call)
            while not shielded.done():
                await asyncio.sleep(0.01)
            await asyncio.sleep(0.01)
            read.append(shielded.result().client_order_id)
        for name, way, cancels in (("gw", gather_of_a_wait_for, True), ("ks", kept_shield, False)):
            for turns in range(4):
                sent.append(f"{name}-{turns}")
                call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                          False, False, False, sent[-1])
                task = asyncio.ensure_future(way(call))
                def watch(call=call, task=task, turns=turns):  # no callback of its own on the call
                    if call.done():
                        after_turns(turns, task.cancel)
                    else:
                        loop.call_soon(watch)
                if cancels:
                    watch()
                await asyncio.wait({task})
                del call, task
                gc.collect()
        def unsaid():
            said = " ".join(r[2] for r in records if ", ended: " in r[2])
            return [c for c in sent if c not in read and c not in handed and f'client id "{c}"' not in said]
        deadline = time.monotonic() + 30
        while ((unsaid() or sum(", ended: " in r[2] for r in records) < sum("was given up" in r[2] for r in records))
               and time.monotonic() < deadline):
            await asyncio.sleep(0.05)  # until every end has reached logging
        print(json.dumps({"read": read, "sent": sent, "handed": handed, "records": records}))

    asyncio.run(main())
""")


def test_trader_placements_read_through_ways_past_the_table_are_read_or_named_once(management_mock, bybit):
    out = run_against_the_stand_in(PLACEMENTS_PAST_THE_TABLE, management_mock, bybit)
    quoted = re.compile(r'client id "([^"]+)"')
    said = [r for r in out["records"] if r[1] == "korvane.runtime"]
    given_up = [i for r in said if "was given up by its caller" in r[2] for i in quoted.findall(r[2])]
    ended = [i for r in said if ", given up by its caller, ended: " in r[2] for i in quoted.findall(r[2])]
    # Never both read and named; each named once, with its end. The shield kept and read later is
    # read. One the gather's wait_for read is had there (asyncio's own hands it to the gather, whose
    # task is then cancelled): it is named only where the task was cancelled before that wait_for
    # resumed with it (Python 3.12 awaits the call itself there).
    assert not set(out["read"]) & set(given_up) and sorted(given_up) == sorted(ended), (out["read"], given_up, ended)
    assert len(given_up) == len(set(given_up))
    assert {i for i in out["sent"] if i.startswith("ks-")} <= set(out["read"]), out["read"]
    # Any other is one a gather's wait_for had (it resumed with the answer, or, cancelled with the
    # answer in, took it), the gather's task cancelled: the program's, never named too.
    had = set(out["sent"]) - set(out["read"]) - set(given_up)
    assert all(i.startswith("gw-") for i in had) and had <= set(out["handed"]), (out, given_up)
    assert not set(out["handed"]) & set(given_up), (out, given_up)


# Trader placements each awaited by a task cancelled some turns after the answer is in, beside
# another task in asyncio.wait() on the call (or on a gather of it) that never reads it: each read by
# the first, or named given up once the program lets go of the call, within the run, or read by the
# gather.
PLACEMENTS_WAITED_ON_UNREAD = PLACEMENTS_PAST_THE_TABLE.replace(*(textwrap.indent(textwrap.dedent(part), "    ") for part in ('''        for name, way, cancels in (("gw", gather_of_a_wait_for, True), ("ks", kept_shield, False)):
            for turns in range(4):
                sent.append(f"{name}-{turns}")
                call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                          False, False, False, sent[-1])
                task = asyncio.ensure_future(way(call))
                def watch(call=call, task=task, turns=turns):  # no callback of its own on the call
                    if call.done():
                        after_turns(turns, task.cancel)
                    else:
                        loop.call_soon(watch)
                if cancels:
                    watch()
                await asyncio.wait({task})
                del call, task
                gc.collect()''', '''        async def leaves(call):
            read.append((await call).client_order_id)
        async def waits_on_it(call):
            await asyncio.wait({call})
        async def waits_on_a_gather(call):
            await asyncio.wait({asyncio.gather(call)})
        for name, looks in (("wc", waits_on_it), ("wg", waits_on_a_gather)):
            for turns in range(4):
                sent.append(f"{name}-{turns}")
                call = trader.place_order(BL, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0,
                                          False, False, False, sent[-1])
                task, looking = asyncio.ensure_future(leaves(call)), asyncio.ensure_future(looks(call))
                def watch(call=call, task=task, turns=turns):  # no callback of its own on the call
                    if call.done():
                        after_turns(turns, task.cancel)
                    else:
                        loop.call_soon(watch)
                watch()
                await asyncio.wait({task, looking})
                del call, task, looking
                gc.collect()''')))
assert "waits_on_a_gather" in PLACEMENTS_WAITED_ON_UNREAD


def test_trader_placements_waited_on_unread_are_read_or_named_once_within_the_run(management_mock, bybit):
    out = run_against_the_stand_in(PLACEMENTS_WAITED_ON_UNREAD, management_mock, bybit)
    quoted = re.compile(r'client id "([^"]+)"')
    said = [r for r in out["records"] if r[1] == "korvane.runtime"]
    given_up = [i for r in said if "was given up by its caller" in r[2] for i in quoted.findall(r[2])]
    ended = [i for r in said if ", given up by its caller, ended: " in r[2] for i in quoted.findall(r[2])]
    assert sorted(given_up) == sorted(ended), out
    # Read by the task that awaits it, or named once its caller gave it up as it came in; one whose
    # gather (made by the task that waits on it) read it is had there, the program's.
    assert not set(out["read"]) & set(given_up) and len(given_up) == len(set(given_up)), (out["read"], given_up)
    assert all(i.startswith("wg-") for i in set(out["sent"]) - set(out["read"]) - set(given_up)), (out, given_up)
    assert any(i.startswith("wc-") for i in given_up), given_up  # a cancel as the answer came in is said
