"""The Trader's listens under every way asyncio wraps them, fed by a stand-in for the native fetch
on a loop whose clock moves one millisecond a step: every outcome reaches one caller, once, in
order, whatever became of the wrappers, on every interpreter the suite runs on."""
import asyncio
import ctypes
import itertools
import random
import selectors
import subprocess
import sys
import textwrap

import pytest

import korvane

STEP = 0.001


class SteppedLoop(asyncio.SelectorEventLoop):
    """An event loop whose clock moves one step a loop iteration (and to the next timer when
    nothing is ready), never waiting: a bound of n steps expires in the n-th iteration, the same
    on every run."""

    def __init__(self):
        clock = self

        class Selector(selectors.DefaultSelector):
            def select(self, timeout=None):
                clock.now += STEP if not timeout else max(timeout, STEP)
                return super().select(0)

        self.now = 0.0
        super().__init__(Selector())

    def time(self):
        return self.now


def listens_class():
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listens
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object
    return type(lagging(0))


class Lag(Exception):
    pass


def fed_listens(loop, total, rng):
    """Listens whose fetch hands over outcomes 0, 1, ... (every 40th a lag notice, as an error),
    each after a few steps, its fetch ending a few steps after that, as the native side's does."""
    listens = listens_class()()
    sent = 0

    def fetch():
        nonlocal sent
        done = loop.create_future()
        if sent >= total:
            return done  # nothing more comes
        n, sent = sent, sent + 1

        def make():
            if n % 40 == 39:
                raise Lag(n)
            return n
        loop.call_later(rng.choice([0, 0, STEP, 2 * STEP]), listens.arrived, make, lambda taken: None)
        loop.call_later(rng.choice([0, STEP, 3 * STEP]) + 2 * STEP, lambda: done.done() or done.set_result(None))
        return done

    listens._fetch = fetch
    return listens


def part(outcome):
    """The listen's outcome within what a wrapper gave: a number or a Lag; None for nothing."""
    if isinstance(outcome, list):
        outcome = outcome[0]
    return outcome if isinstance(outcome, (int, Lag)) else None


async def failing():
    raise ValueError("sibling")


async def one_round(loop, listens, rng, kept):
    """One listen (or the one kept from the round before) through one recipe, its bound or its
    task's cancel at a step from 0 to 4: what reached the caller, and the listen to keep."""
    f = kept.pop() if kept else listens.listen(loop)
    bound = rng.choice([0, 1, 2, 3, 4]) * STEP
    recipe = rng.choice(RECIPES)
    sibling = rng.choice(["done", "soon", "failing", "pending"])

    def other():
        if sibling == "done":
            ready = loop.create_future()
            ready.set_result(None)
            return ready
        if sibling == "soon":
            return asyncio.sleep(rng.choice([0, 1, 2, 3]) * STEP)
        if sibling == "failing":
            return failing()
        return asyncio.sleep(1)

    async def wrapped():
        if recipe == "await":
            return await f
        if recipe == "wait_for":
            return await asyncio.wait_for(f, bound)
        if recipe.startswith("shield"):
            return await asyncio.wait_for(asyncio.shield(f), bound)
        if recipe == "timeout":
            async with asyncio.timeout(bound):
                return await f
        if recipe == "gather":
            return await asyncio.wait_for(asyncio.gather(f, other()), bound)
        if recipe == "gather, return_exceptions":
            return await asyncio.wait_for(asyncio.gather(f, other(), return_exceptions=True), bound)
        if recipe == "gather kept":
            gathered = asyncio.gather(f, other())
            held.append(gathered)  # kept (as a traceback or a list would) past its failure
            return await asyncio.wait_for(gathered, bound)
        if recipe == "gather, its task cancelled":
            return await asyncio.gather(f, other())
        if recipe == "wait":
            done, _ = await asyncio.wait({f}, timeout=bound)
            return f.result() if done else None
        raise AssertionError(recipe)

    task = asyncio.ensure_future(wrapped())
    if recipe in ("await", "gather, its task cancelled"):
        loop.call_later(bound, task.cancel)
    try:
        got = await task
    except (asyncio.CancelledError, asyncio.TimeoutError, ValueError):
        got = None
    except Lag as lag:
        got = lag
    if recipe in ("shield kept", "wait") and not f.done():
        kept.append(f)
    return part(got)


RECIPES = ["await", "wait_for", "shield kept", "shield dropped", "timeout", "gather", "gather, return_exceptions",
           "gather kept", "gather, its task cancelled", "wait"]
held = []


@pytest.mark.parametrize("seed", range(6))
def test_every_outcome_reaches_one_caller_once_in_order_through_every_recipe(seed, caplog):
    rng = random.Random(seed)
    total = 300
    loop = SteppedLoop()

    async def main():
        listens = fed_listens(loop, total, rng)
        got, kept = [], []
        for _ in range(20 * total):
            outcome = await one_round(loop, listens, rng, kept)
            if outcome is not None:
                got.append(outcome)
            if len(got) == total:
                break
            if len(held) > 20:
                del held[:10]
        return got

    try:
        got = loop.run_until_complete(main())
    finally:
        held.clear()
        loop.close()
    numbers = [o.args[0] if isinstance(o, Lag) else o for o in got]
    assert numbers == list(range(total)), [n for i, n in enumerate(numbers) if n != i][:10]
    assert all(isinstance(o, Lag) == (o_n % 40 == 39) for o, o_n in zip(got, numbers))
    assert not [r for r in caplog.records if r.levelname == "WARNING"]


# wait_for(gather(listen, other), bound), the bound expiring before, in and after the step the
# gather's last child ends (Python 3.11's wait_for then cancels the gather itself, which ends
# all the same on its children's outcomes), the listen pending or done when gathered.
@pytest.mark.parametrize("made", ["before its outcome", "with its outcome waiting"])
def test_a_bounded_gather_hands_each_outcome_over_once_in_order(made):
    grid = [(bound, sibling) for bound in range(6) for sibling in range(5)]
    total = 10 * len(grid)
    loop = SteppedLoop()

    async def main():
        listens = fed_listens(loop, total, random.Random(7))
        got, done_when_gathered, pending_when_gathered = [], 0, 0
        for bound, sibling in grid * 100:
            if len(got) == total:
                break
            if made == "with its outcome waiting":
                first = listens.listen(loop)
                for _ in range(100):  # an outcome comes within a few steps, unless none is left
                    if listens._held or first.done():
                        break
                    await asyncio.sleep(0)
                if first.done():  # it was handed the outcome as it came
                    try:
                        got.append(first.result())
                    except Lag as lag:
                        got.append(lag)
                    continue
                del first
            f = listens.listen(loop)
            done_when_gathered += f.done()
            pending_when_gathered += not f.done()
            try:
                outcome = await asyncio.wait_for(
                    asyncio.gather(f, asyncio.sleep(sibling * STEP), return_exceptions=True), bound * STEP)
            except asyncio.TimeoutError:
                continue
            got.append(part(outcome))
        return got, done_when_gathered, pending_when_gathered

    try:
        got, done_when_gathered, pending_when_gathered = loop.run_until_complete(main())
    finally:
        loop.close()
    numbers = [o.args[0] if isinstance(o, Lag) else o for o in got]
    assert numbers == list(range(total)), [n for i, n in enumerate(numbers) if n != i][:10]
    if made == "with its outcome waiting":
        assert done_when_gathered >= total and pending_when_gathered == 0, done_when_gathered
    else:
        assert pending_when_gathered >= total // 2, pending_when_gathered


# A newer asyncio whose shield adds a done callback of its own to the future it shields, emulated
# in its own form (only where a task is current, as a program's shield is): korvane says once
# that it differs, and a listen left pending by a timed-out shield and kept takes nothing; the
# next listens take every outcome, in order.
SHIELD_OF_ITS_OWN = textwrap.dedent("""
    import asyncio, ctypes, json, logging
    import korvane
    records = []
    logging.getLogger("korvane").addHandler(type("H", (logging.Handler,), {"emit": lambda self, r: records.append(
        (r.levelname, r.getMessage()))})())
    plain_shield = asyncio.shield

    def shield(arg):
        outer = plain_shield(arg)
        if outer is not arg and asyncio.current_task(asyncio.futures._get_loop(arg)) is not None:
            def _clear_awaited_by_callback(inner):
                pass
            arg.add_done_callback(_clear_awaited_by_callback)
        return outer

    asyncio.shield = asyncio.tasks.shield = shield
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listens
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(2)
        left = listens.listen(loop)
        # The next listen is made before the shield times out: the latest one made may be handed
        # an update while nothing awaits it, and the first may come at any step from here.
        f = listens.listen(loop)
        try:
            await asyncio.wait_for(asyncio.shield(left), 0)
        except asyncio.TimeoutError:
            pass
        got = []
        while len(got) < 3:
            if len(got):
                f = listens.listen(loop)
            try:
                await asyncio.wait_for(asyncio.shield(f), 20)
                got.append("OrderUpdate")
            except Exception as error:
                got.append(str(error))
        return got, left.done()

    got, left_done = asyncio.run(main())
    print(json.dumps({"got": got, "left_done": left_done, "records": records}))
""")


def test_an_asyncio_that_differs_is_said_once_and_updates_still_go_in_order_to_listens_awaited():
    import json
    import os
    run = subprocess.run([sys.executable, "-c", SHIELD_OF_ITS_OWN], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["got"] == ["Failed to receive order update: channel lagged by 2", "OrderUpdate",
                          "Failed to receive order update: channel closed"]
    assert out["left_done"] is False
    warnings = [text for level, text in out["records"] if level == "WARNING"]
    assert len(warnings) == 1 and "asyncio.shield" in warnings[0], out["records"]


# The caller gives up at every step k around an update's arrival, by ways the recipes above do not
# take: a callback added to the gather's or shield's own future (at step k, after its task began
# waiting, or at once) that cancels the task, asyncio.timeout around a gather or a shield (its
# cancel taken back as it turns into TimeoutError), a gather in a gather whose own callback
# cancels, a gather awaited by a task of its own that a bound cancels.
async def given_up_round(loop, listens, way, k, sibling, kept):
    f = kept.pop() if kept else listens.listen(loop)
    outers = []

    def outer(awaitable):
        outers.append(awaitable)
        return awaitable

    async def wrapped():
        if way.startswith("gather in a gather"):
            return await outer(asyncio.gather(outer(asyncio.gather(f)), asyncio.sleep(sibling * STEP)))
        if way.startswith("gather,"):
            return await outer(asyncio.gather(f, asyncio.sleep(sibling * STEP)))
        if way.startswith("shield,"):
            return await outer(asyncio.shield(f))
        if way == "timeout around a gather":
            async with asyncio.timeout(k * STEP):
                return await asyncio.gather(f, asyncio.sleep(sibling * STEP))
        if way == "timeout around a shield":
            async with asyncio.timeout(k * STEP):
                return await asyncio.shield(f)
        if way == "gather awaited by a task of its own":
            gathered = asyncio.gather(f, asyncio.sleep(sibling * STEP))

            async def reader():
                return await gathered
            return await asyncio.wait_for(asyncio.ensure_future(reader()), k * STEP)
        raise AssertionError(way)

    task = asyncio.ensure_future(wrapped())
    if "callback" in way:
        def add():
            for each in outers:
                each.add_done_callback(lambda _: task.cancel())
        loop.call_soon(add) if way.endswith("at once") else loop.call_later(k * STEP, add)
    stuck = []
    guard = loop.call_later(400 * STEP, lambda: (stuck.append(True), task.cancel()))
    try:
        got = await task
    except (asyncio.CancelledError, asyncio.TimeoutError):
        got = None
    except Lag as lag:
        got = lag
    guard.cancel()
    if way.startswith("shield") and not f.done():
        kept.append(f)
    if isinstance(got, list) and got and isinstance(got[0], list):
        got = got[0]  # the inner gather's
    return "stuck" if stuck else part(got)


GIVEN_UP_WAYS = ["gather, its callback cancelling at k", "gather, its callback cancelling at once",
                 "shield, its callback cancelling at k", "shield, its callback cancelling at once",
                 "timeout around a gather", "timeout around a shield",
                 "gather in a gather, its callback cancelling at k",
                 pytest.param("gather awaited by a task of its own", marks=pytest.mark.xfail(
                     strict=True, reason="known: a reader task cancelled before its first step never waits on "
                                         "the gather, which ends with nobody waiting and takes its update for "
                                         "nobody"))]


@pytest.mark.parametrize("way", GIVEN_UP_WAYS)
def test_every_outcome_reaches_one_caller_once_in_order_whatever_step_the_caller_gives_up_at(way, caplog):
    total = 120
    grid = list(itertools.product(range(6), range(4)))  # the step given up at, the sibling's length
    loop = SteppedLoop()

    async def main():
        listens = fed_listens(loop, total, random.Random(3))
        got, kept = [], []
        for round_ in range(50 * total):
            k, sibling = grid[round_ % len(grid)]
            outcome = await given_up_round(loop, listens, way, k, sibling, kept)
            if outcome == "stuck":
                break  # nothing more comes: an update went to nobody
            if outcome is not None:
                got.append(outcome)
            if len(got) == total:
                break
        return got

    try:
        got = loop.run_until_complete(main())
    finally:
        loop.close()
    numbers = [o.args[0] if isinstance(o, Lag) else o for o in got]
    assert numbers == list(range(total)), [(i, n) for i, n in enumerate(numbers) if n != i][:10]
    assert not [r for r in caplog.records if r.levelname == "WARNING"]
