"""A live hook still running as its run ends, or as the side waiting for it goes: every failure of
the strategy's own is told once, as an ERROR naming the hook, whenever it comes; the run's end
itself (a cancellation it brings, a trader call it refuses) is told as no WARNING or ERROR.

The hook runs through a test seam: a hook called for a run that only the test ends, awaited by a
native side that only the test makes go, so that each moment is reached on purpose."""
import asyncio
import itertools

import pytest

from korvane.models import Exchange, Symbol

HOOK = "on_active_order_interval"
STEPS = 2  # the awaits of the hook
AS_IT_ENDS = STEPS  # the point past its last await, as it returns, raises or unwinds a cancellation
AFTER = "after it ended"
OWN_FAILURE = "ValueError: the strategy's own failure"


# How a run's end reaches a hook: a run cancelled is marked ended before its native side goes,
# which may still wait for the hook as it ends; one that ends by itself stops waiting for its
# hooks first. A hook given up (past its time) loses its waiting side while the run goes on: no
# end of the run. Each is what is done at the moment, then what is done once the hook has ended.
HOWS = {
    "cancelled": (("end", "leave"), ()),
    "cancelled, waited for": (("end",), ("leave",)),
    "stopped": (("leave", "end"), ()),
    "given up": (("leave",), ()),
}


def end_the_run(run, how, part=0):
    for step in HOWS[how][part]:
        getattr(run, step)()


class Stepped:
    """A strategy whose hook awaits STEPS gates the test opens, and ends as `ending` says; at
    `end_at` (the point before an await, AS_IT_ENDS, or AFTER) its run ends as `how` says."""

    def __init__(self, ending, end_at, how, held):
        loop = asyncio.get_running_loop()
        self.run = None
        self.ending, self.end_at, self.how, self.held = ending, end_at, how, held
        self.gates = [loop.create_future() for _ in range(STEPS)]
        self.reached = [asyncio.Event() for _ in range(STEPS + 1)]
        self.task = None

    def at(self, point):
        if self.held and point == (self.end_at if self.end_at != AFTER else AS_IT_ENDS):
            # Whatever reaches the waiting side from here on waits in its worker's queue, in order.
            self.run.hold_worker()
        if point == self.end_at:
            end_the_run(self.run, self.how)
        self.reached[point].set()

    async def on_active_order_interval(self, trader, orders):
        self.task = asyncio.current_task()
        try:
            for point, gate in enumerate(self.gates):
                self.at(point)
                await gate
        except asyncio.CancelledError:
            self.at(AS_IT_ENDS)
            raise
        self.at(AS_IT_ENDS)
        if self.ending == "raises":
            raise ValueError("the strategy's own failure")
        if self.ending == "refused":
            await trader.position(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"))


async def settled(run, captured):
    """Waits until what the case handed on has been told, and its records have gone out."""
    before = sum(1 for name, _, message in captured.records if name == "korvane.testing")
    await asyncio.wait_for(run.settle(), 10)
    for _ in range(2000):
        if sum(1 for name, _, message in captured.records if name == "korvane.testing") > before:
            return
        await asyncio.sleep(0.005)
    raise AssertionError("the records before the marker never came")


async def one_case(hook_run, captured, ending, end_at, how, held):
    """The WARNING and ERROR records of one case, and what the waiting side saw."""
    strategy = Stepped(ending, end_at, how, held)
    run = strategy.run = hook_run(strategy)
    first = len(captured.records)
    waiter = run.call()
    try:
        for point in range(STEPS):
            await asyncio.wait_for(strategy.reached[point].wait(), 10)
            if point == end_at and not held and "leave" in HOWS[how][0]:
                assert await asyncio.wait_for(waiter, 10) == "left"  # gone before the hook goes on
            if point == STEPS - 1 and ending == "cancelled":
                strategy.task.cancel()  # for a reason of the test's own
            else:
                strategy.gates[point].set_result(None)
        await asyncio.wait([strategy.task])  # korvane's done callback, added first, has run
        if end_at == AFTER:
            end_the_run(run, how)
        end_the_run(run, how, 1)
    finally:
        if held:
            run.release_worker()
    seen = await asyncio.wait_for(waiter, 10)
    await settled(run, captured)
    told = [(level, message) for name, level, message in captured.records[first:]
            if level in ("WARNING", "ERROR") and name != "korvane.testing"]
    return told, seen


def cases():
    for ending, end_at, how, held in itertools.product(
            ["returns", "raises", "cancelled", "refused"], list(range(STEPS + 1)) + [AFTER],
            list(HOWS), [False, True]):
        # A refused trader call needs a run that has ended before the call.
        if ending == "refused" and (how == "given up" or end_at == AFTER):
            continue
        yield ending, end_at, how, held


def failure_of_its_own(ending, end_at, how):
    """Whether the case's hook failed for a reason other than its run's end: it raised, or it
    ended cancelled while its run went on."""
    if ending == "raises":
        return True
    return ending == "cancelled" and (how == "given up" or end_at == AFTER)


def test_a_hook_failure_is_told_once_at_every_moment_its_run_ends_and_the_end_itself_never(hook_run, captured):
    async def sweep():
        wrong = []
        for ending, end_at, how, held in cases():
            told, seen = await one_case(hook_run, captured, ending, end_at, how, held)
            case = dict(ending=ending, end_at=end_at, how=how, held=held, seen=seen, told=told)
            if failure_of_its_own(ending, end_at, how):
                text = OWN_FAILURE if ending == "raises" else "CancelledError"
                prefix = f"An error occurred while calling Python's `{HOOK}` handler: {text}"
                if len(told) != 1 or told[0][0] != "ERROR" or not told[0][1].startswith(prefix):
                    wrong.append(case)
            elif told:
                wrong.append(case)
        return wrong

    wrong = asyncio.run(sweep())
    assert wrong == [], "\n".join(map(str, wrong))


@pytest.mark.parametrize("held", [False, True], ids=["gone", "going"])
def test_a_failure_past_the_waiting_side_says_it_ended_unwaited_for(hook_run, captured, held):
    # Given up (past its time, say), the hook fails later: the one ERROR says nobody waited then.
    async def main():
        return await one_case(hook_run, captured, "raises", 0, "given up", held)

    told, seen = asyncio.run(main())
    assert seen == "left"
    failure = f"An error occurred while calling Python's `{HOOK}` handler: {OWN_FAILURE}"
    unwaited = [("ERROR", failure + " (it ended after the run had stopped waiting for it)")]
    if not held:
        assert told == unwaited
    else:
        # The failure comes in as its waiting side goes: which of the two its worker takes first is
        # the worker's order, not the program's. Told once either way.
        assert told in (unwaited, [("ERROR", failure)])
    assert [record.exc_info[0] for record in captured.raw if record.levelname == "ERROR"] == [ValueError]
