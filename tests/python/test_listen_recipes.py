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


class QueueListens:
    """asyncio.Queue in the listens' place, as a program would use one: each listen a task of
    get(); an outcome that is a Lag is raised by the get that takes it."""

    def __init__(self):
        self.queue = asyncio.Queue()

    def listen(self, loop):
        async def get():
            got = await self.queue.get()
            if isinstance(got, Lag):
                raise got
            return got
        return loop.create_task(get())

    def arrived(self, outcome):
        self.queue.put_nowait(outcome)


def one_outcome(loop, kind, arrives_at, lag):
    """A source of kind "listens" or "queue" whose one outcome (0, or a Lag) comes `arrives_at`
    steps on, then nothing."""
    value = Lag(0) if lag else 0
    if kind == "queue":
        source = QueueListens()
        loop.call_later(arrives_at * STEP, source.arrived, value)
        return source
    source = listens_class()()
    sent = []

    def fetch():
        done = loop.create_future()
        if not sent:
            sent.append(True)

            def make():
                if lag:
                    raise value
                return value
            loop.call_later(arrives_at * STEP, source.arrived, make, lambda taken: None)
            loop.call_later(arrives_at * STEP + 2 * STEP, lambda: done.done() or done.set_result(None))
        return done
    source._fetch = fetch
    return source


async def through(recipe, loop, f, bound, sibling, kept):
    """`f` waited for by `recipe`, bounded (or its task cancelled) at `bound`: what reached the
    caller."""
    def other():
        if sibling == "done":
            ready = loop.create_future()
            ready.set_result(None)
            return ready
        if sibling.startswith("sleep"):
            return asyncio.sleep(int(sibling.split()[1]) * STEP)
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
        if recipe == "gather, its task cancelled":
            return await asyncio.gather(f, other())
        if recipe == "gather in a gather":
            return await asyncio.wait_for(asyncio.gather(asyncio.gather(f), other()), bound)
        if recipe == "timeout around a gather":
            async with asyncio.timeout(bound):
                return await asyncio.gather(f, other())
        if recipe == "timeout around a shield":
            async with asyncio.timeout(bound):
                return await asyncio.shield(f)
        if recipe == "shield of a gather":
            return await asyncio.wait_for(asyncio.shield(asyncio.gather(f, other())), bound)
        if recipe == "gather of a shield":
            return await asyncio.wait_for(asyncio.gather(asyncio.shield(f), other()), bound)
        if recipe.startswith("a shield another task awaits"):
            # Two tasks await one shield's future, only this one bounded: what either had reached
            # the caller.
            shielded = asyncio.shield(f)

            async def unbounded():
                return await shielded
            other_task = asyncio.ensure_future(unbounded())
            if recipe.endswith("first"):
                await asyncio.sleep(0)  # its first step: it awaits the shield before this task does
            try:
                async with asyncio.timeout(bound):
                    return await shielded
            except asyncio.TimeoutError:
                return await other_task
        if recipe == "a shield a callback of the program reads":
            shielded = asyncio.shield(f)
            read = []
            shielded.add_done_callback(lambda done: done.cancelled() or read.append(done.exception() or done.result()))
            try:
                async with asyncio.timeout(bound):
                    return await shielded
            except asyncio.TimeoutError:
                if read:
                    return read[0]
                raise
        if recipe == "a shield whose future is read after its bound":
            shielded = asyncio.shield(f)
            try:
                async with asyncio.timeout(bound):
                    return await shielded
            except asyncio.TimeoutError:
                if shielded.done() and not shielded.cancelled():
                    return shielded.result()
                raise
        if recipe == "wait":
            done, _ = await asyncio.wait({f}, timeout=bound)
            return f.result() if done else None
        raise AssertionError(recipe)

    if recipe == "task of wait_for(gather), made outside it":
        # The gather made by the program's own task, its wait_for in a task of its own.
        task = asyncio.ensure_future(asyncio.wait_for(asyncio.gather(f, other()), bound))
    else:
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


TASK_FACTORIES = {
    "asyncio's tasks": None,
    # Its attributes are Python's own, not the C Task's.
    "pure-Python tasks": lambda loop, coro, **kwargs: asyncio.tasks._PyTask(coro, loop=loop, **kwargs),
    # A task's first step runs as it is made, inside whatever makes it.
    "eager tasks": getattr(asyncio, "eager_task_factory", None),
}


def one_cell(kind, recipe, arrives_at, bound, sibling, lag, tasks="asyncio's tasks"):
    """One outcome through `recipe`, then the next listen made (or the kept one awaited): how many
    times the outcome reached a caller (0: lost, 2: handed twice)."""
    loop = SteppedLoop()
    loop.set_task_factory(TASK_FACTORIES[tasks])

    async def main():
        source = one_outcome(loop, kind, arrives_at, lag)
        f = source.listen(loop)
        kept = []
        first = await through(recipe, loop, f, bound * STEP, sibling, kept)
        del f
        await asyncio.sleep(0)
        after = kept.pop() if kept else source.listen(loop)
        try:
            second = part(await asyncio.wait_for(after, 20 * STEP))
        except asyncio.TimeoutError:
            second = None
        except Lag as lag_:
            second = lag_
        return (first is not None) + (second is not None)

    try:
        return loop.run_until_complete(main())
    finally:
        # What is left waiting (an asyncio.Queue's get, a gather's sibling) ends with its loop.
        left = asyncio.all_tasks(loop)
        for task in left:
            task.cancel()
        if left:
            loop.run_until_complete(asyncio.wait(left))
        loop.close()


RECIPES = ["await", "wait_for", "shield kept", "shield dropped", "timeout", "gather", "gather, return_exceptions",
           "gather, its task cancelled", "gather in a gather", "shield of a gather", "gather of a shield",
           "timeout around a gather", "timeout around a shield",
           "wait", "task of wait_for(gather), made outside it", "a shield another task awaits first",
           "a shield another task awaits after", "a shield a callback of the program reads",
           "a shield whose future is read after its bound"]
# Where an outcome can reach the program twice, never where it can be lost: the shield's future is
# asyncio's, whose reads korvane cannot see. The outcome it read for a task cancelled before it
# woke goes to the next listen, and this program reads it there too. A read leaves no trace on that
# future, so this program and the plain shield loop, which drops it unread and must not lose the
# outcome, look the same to korvane up to the next listen.
KNOWN_TWICE = {
    "a shield whose future is read after its bound":
        "known: an outcome a program reads from a timed-out shield's future after its bound is handed to the "
        "next listen too (asyncio's futures leave no trace of a read); never lost"}
SIBLINGS = ["done", "sleep 0", "sleep 1", "sleep 2", "sleep 3", "failing", "pending"]
# A shield or gather around another: the outer one hands on what the inner one read for it.
NESTED = ("gather in a gather", "shield of a gather", "gather of a shield")


# Every recipe, the outcome arriving 0-3 steps on, the bound (or its task's cancel) at 0-6 steps,
# each sibling a gather may have, on asyncio's Task, the pure-Python one and eager tasks: the outcome
# reaches one caller once, the one bounded or the next listen. Among them the bound firing in the
# step a shield or gather has read the outcome for the task awaiting it, before that task wakes
# (Python 3.12's wait_for, asyncio.timeout): the task is thrown CancelledError instead, and the
# outcome goes to the next listen, where asyncio.Queue in its place loses it; but not where another
# task awaits that shield's future too, or a done callback of the program's reads it: it reached
# them there. And the task of wait_for(gather(listen, sleep(s))) made outside the gather, its bound
# one step after the sibling ends (Python 3.11's wait_for then reads the gather's result as it is
# cancelled). A shield or gather inside another hands the outcome on to a future no task awaits,
# one step before the task's, or is left behind by a shield around it: there the listen loses an
# update only where the Queue loses it too (never hands one twice), and the lag's notice the inner
# gather hands on as it fails is had there.
@pytest.mark.parametrize("tasks", [
    "asyncio's tasks", "pure-Python tasks",
    pytest.param("eager tasks", marks=pytest.mark.skipif(sys.version_info < (3, 12), reason="Python 3.12 on"))])
@pytest.mark.parametrize("recipe", RECIPES)
def test_a_listen_through_every_recipe_hands_each_outcome_to_one_caller_once(recipe, tasks, caplog):
    siblings = SIBLINGS if "gather" in recipe else ["done"]
    worse = []
    for arrives_at, bound, sibling, lag in itertools.product(range(4), range(7), siblings, (False, True)):
        listened = one_cell("listens", recipe, arrives_at, bound, sibling, lag, tasks)
        queued = one_cell("queue", recipe, arrives_at, bound, sibling, lag, tasks)
        once = listened == 1 if recipe not in NESTED else listened <= 1 and (listened >= queued or lag)
        if not once:
            worse.append((arrives_at, bound, sibling, "lag" if lag else "update", listened, queued))
    assert not [r for r in caplog.records if r.levelname == "WARNING"]
    if recipe in KNOWN_TWICE:
        lost = [cell for cell in worse if cell[4] == 0]
        assert not lost, (len(lost), lost[:12])
        if worse:
            pytest.xfail(KNOWN_TWICE[recipe])
    assert not worse, (len(worse), worse[:12])


# A newer asyncio whose shield adds a done callback of its own to the future it shields (only
# where a task is current, as a program's shield is), and the lagging subscription's seam.
A_SHIELD_OF_ITS_OWN = textwrap.dedent("""
    import asyncio, ctypes
    import korvane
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
""")


# Listens fed by hand (no native fetch): `hand_fed(loop)` makes them, `feed` hands them the
# updates `fed`, the first after `first` loop steps and each next `gap` steps after, ending the
# fetch under way at each.
HAND_FED = textwrap.dedent("""
    import asyncio, ctypes
    import korvane
    lagging = ctypes.PyDLL(korvane.__file__).korvane_testing_lagging_order_listens
    lagging.argtypes = [ctypes.c_int]
    lagging.restype = ctypes.py_object

    async def steps(n):
        for _ in range(n):
            await asyncio.sleep(0)

    async def awaiting(f):
        return await f

    def hand_fed(loop):
        listens = type(lagging(0))()
        fetches = []
        listens._fetch = lambda: fetches.append(loop.create_future()) or fetches[-1]
        return listens, fetches

    async def feed(listens, fetches, fed, first, gap):
        await steps(first)
        for update in fed:
            listens.arrived(lambda update=update: update, lambda taken: None)
            if fetches and not fetches[-1].done():
                fetches[-1].set_result(None)
            await steps(gap)
""")


# Under that asyncio korvane says once that it differs, and a listen a timed-out shield left
# pending and the program keeps takes the first update, the lag notice, as any future it kept
# would; the next listens take the rest, in order.
SHIELD_OF_ITS_OWN = A_SHIELD_OF_ITS_OWN + textwrap.dedent("""
    import json, logging
    records = []
    logging.getLogger("korvane").addHandler(type("H", (logging.Handler,), {"emit": lambda self, r: records.append(
        (r.levelname, r.getMessage()))})())

    async def main():
        loop = asyncio.get_running_loop()
        listens = lagging(2)
        left = listens.listen(loop)
        # The next listen is made before the shield times out, so the first update may come at
        # any step from here.
        f = listens.listen(loop)
        try:
            await asyncio.wait_for(asyncio.shield(left), 0)
        except asyncio.TimeoutError:
            pass
        got = []
        while not got or "closed" not in got[-1]:
            if len(got):
                f = listens.listen(loop)
            try:
                await asyncio.wait_for(asyncio.shield(f), 20)
                got.append("OrderUpdate")
            except Exception as error:
                got.append(str(error))
        while not left.done():
            await asyncio.sleep(0)
        return got, str(left.exception())

    got, left = asyncio.run(main())
    print(json.dumps({"got": got, "left": left, "records": records}))
""")


def test_an_asyncio_that_differs_is_said_once_and_updates_still_go_in_order_to_listens_awaited():
    import json
    import os
    run = subprocess.run([sys.executable, "-c", SHIELD_OF_ITS_OWN], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["left"] == "Failed to receive order update: channel lagged by 2"
    assert out["got"] == ["OrderUpdate", "Failed to receive order update: channel closed"]
    warnings = [text for level, text in out["records"] if level == "WARNING"]
    assert len(warnings) == 1 and "asyncio.shield" in warnings[0], out["records"]


# Under such an asyncio, three listens made in a row, each taken one way, with updates arriving
# from a given step on, a given number of steps apart: whatever waits on a listen through whatever
# wrapping is handed an update in its turn, so no task waits while an update is held, and every
# update ends in exactly one place (a task's result, a listen the program kept, or held for the next
# listen once one given up gave it back).
FALLBACK_SWEEP = A_SHIELD_OF_ITS_OWN + HAND_FED + textwrap.dedent("""
    import gc, itertools, json, logging
    logging.getLogger("korvane").addHandler(logging.NullHandler())
    WAYS = ["awaited", "shielded", "gathered alone", "gathered with a new one", "timed out, kept",
            "timed out, dropped", "kept, cancelled", "kept, dropped"]

    async def round_of(ways, first, gap):
        loop = asyncio.get_running_loop()
        listens, fetches = hand_fed(loop)
        count = len(ways) + ways.count("gathered with a new one")
        fed = list(range(1, count + 1))
        feeder = asyncio.ensure_future(feed(listens, fetches, fed, first, gap))
        tasks, kept = [], []
        for way in ways:
            f = listens.listen(loop)
            if way == "awaited":
                tasks.append(asyncio.ensure_future(awaiting(f)))
            elif way == "shielded":
                tasks.append(asyncio.ensure_future(asyncio.shield(f)))
            elif way == "gathered alone":
                tasks.append(asyncio.ensure_future(asyncio.gather(f)))
            elif way == "gathered with a new one":
                tasks.append(asyncio.ensure_future(asyncio.gather(f, listens.listen(loop))))
            elif way.startswith("timed out"):
                # Its bound met the listen done already (an update held as it was made): read.
                bounded = asyncio.ensure_future(asyncio.wait_for(asyncio.shield(f), 0))
                try:
                    await bounded
                except asyncio.TimeoutError:
                    pass
                if way.endswith("kept"):
                    kept.append(f)
                else:
                    tasks.append(bounded)
            elif way == "kept, cancelled":
                await asyncio.sleep(0)
                f.cancel()
                kept.append(f)
            await asyncio.sleep(0)
            del f
        gc.collect()
        await feeder
        await steps(10)
        waiting = [task for task in tasks if not task.done()]
        if waiting and listens._held:
            return f"{len(waiting)} waiting with {len(listens._held)} held"
        for task in tasks:
            task.cancel()
        ended = []
        for task in tasks:
            if task.done() and not task.cancelled() and task.exception() is None:
                got = task.result()
                ended += got if isinstance(got, list) else [got]
        for f in kept:
            try:
                ended.append(f.result())
            except asyncio.CancelledError:
                pass  # given up, or given back and taken by another listen
            except asyncio.InvalidStateError:
                pass  # nothing came to it
        ended += [item.value for item in listens._held]
        if sorted(ended) != fed:
            return f"ended with {sorted(ended)} of {fed}"
        return None

    async def main():
        faults = []
        for ways in itertools.product(WAYS, repeat=3):
            for first, gap in itertools.product(range(4), (0, 1, 3)):
                fault = await round_of(ways, first, gap)
                if fault:
                    faults.append([list(ways), first, gap, fault])
        return faults

    print(json.dumps(asyncio.run(main())))
""")


def test_under_an_asyncio_that_differs_whatever_waits_on_a_listen_is_handed_an_update_and_none_is_lost():
    import json
    run = subprocess.run([sys.executable, "-c", FALLBACK_SWEEP], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    faults = json.loads(run.stdout)
    assert not faults, (len(faults), faults[:12])


# One or two listens left behind by each way a program gives up on one, and dropped by it, then listens
# awaited by tasks of their own, made a given number of steps apart, with updates arriving from a
# given step on, a given number of steps apart: the tasks have the updates in the order their listens
# were made, and none is said to come after later ones, under asyncio as it is and under one that
# differs (where a listen left behind takes an update in its turn, and gives it back as it goes). The
# collector is off, as it may be at any moment of a program's: a listen its garbage still holds (a
# frame the traceback of an error it caught keeps, its cycle through a failed gather) is dropped all
# the same.
LEFT_BEHIND_THEN_AWAITED = HAND_FED + textwrap.dedent("""
    import gc, itertools, json, logging
    records = []
    logging.getLogger("korvane").addHandler(type("H", (logging.Handler,), {"emit": lambda self, r: records.append(
        (r.levelname, r.getMessage()))})())
    WAYS = ["shield timed out", "shield timed out, its error kept", "gathered with a failing one",
            "asyncio.wait timed out", "wait_for timed out", "gather timed out", "gather of a shield timed out",
            "shield cancelled", "shield's task cancelled"]

    async def failing():
        raise ValueError("sibling")

    async def leave(loop, listens, way):
        f = listens.listen(loop)
        if way == "shield timed out":
            try:
                await asyncio.wait_for(asyncio.shield(f), 0)
            except asyncio.TimeoutError:
                pass
        elif way == "shield timed out, its error kept":
            try:
                await asyncio.wait_for(asyncio.shield(f), 0)
            except asyncio.TimeoutError as error:
                kept = error
        elif way == "gathered with a failing one":
            try:
                await asyncio.gather(f, failing())
            except ValueError:
                pass
        elif way == "asyncio.wait timed out":
            await asyncio.wait([f], timeout=0)
        elif way == "wait_for timed out":
            try:
                await asyncio.wait_for(f, 0)
            except asyncio.TimeoutError:
                pass
        elif way == "gather timed out":
            try:
                await asyncio.wait_for(asyncio.gather(f), 0)
            except asyncio.TimeoutError:
                pass
        elif way == "gather of a shield timed out":
            try:
                await asyncio.wait_for(asyncio.gather(asyncio.shield(f)), 0)
            except asyncio.TimeoutError:
                pass
        elif way == "shield cancelled":
            shielded = asyncio.shield(f)
            await asyncio.sleep(0)
            shielded.cancel()
        elif way == "shield's task cancelled":
            task = asyncio.ensure_future(awaiting(asyncio.shield(f)))
            await asyncio.sleep(0)
            task.cancel()
            try:
                await task
            except asyncio.CancelledError:
                pass

    async def round_of(left, count, first, gap, apart):
        loop = asyncio.get_running_loop()
        listens, fetches = hand_fed(loop)
        fed = list(range(1, count + 1))
        for way in left:
            await leave(loop, listens, way)
        feeder = asyncio.ensure_future(feed(listens, fetches, fed, first, gap))
        tasks = []
        for _ in fed:
            tasks.append(asyncio.ensure_future(awaiting(listens.listen(loop))))
            await steps(apart)
        await feeder
        await steps(10)
        got = [task.result() if task.done() and not task.cancelled() and task.exception() is None else None
               for task in tasks]
        for task in tasks:
            task.cancel()
        await steps(2)
        return got

    async def main():
        faults = []
        rows = itertools.chain(([way] for way in WAYS), itertools.product(WAYS, repeat=2))
        for left in rows:
            for count, first, gap, apart in itertools.product((2, 4), range(4), (0, 1, 3), (0, 1, 2)):
                gc.collect()  # what an earlier round left is gone before this one begins
                before = len(records)
                got = await round_of(list(left), count, first, gap, apart)
                later = [text for level, text in records[before:] if "after later ones" in text]
                if got != list(range(1, count + 1)) or later:
                    faults.append([list(left), count, first, gap, apart, got, later])
        return faults

    gc.disable()
    faults = asyncio.run(main())
    differs = [text for level, text in records if "differs" in text]
    print(json.dumps({"faults": faults, "differs": differs}))
""")


# An asyncio whose shield adds its callback to the future it shields only as its own future is
# cancelled (where a task is current): wrapped, the listen has only the callbacks korvane follows,
# left behind one more.
A_SHIELD_THAT_ADDS_AS_IT_IS_CANCELLED = textwrap.dedent("""
    import asyncio
    plain_shield = asyncio.shield

    def shield(arg):
        outer = plain_shield(arg)
        if outer is not arg and asyncio.current_task(asyncio.futures._get_loop(arg)) is not None:
            def _outer_done_callback(outer):
                if not arg.done():
                    def _clear_awaited_by_callback(inner):
                        pass
                    arg.add_done_callback(_clear_awaited_by_callback)
            outer.add_done_callback(_outer_done_callback)
        return outer

    asyncio.shield = asyncio.tasks.shield = shield
""")
ASYNCIO_KINDS = {"as it is": "", "whose shield adds a callback": A_SHIELD_OF_ITS_OWN,
                 "whose shield adds one as it is cancelled": A_SHIELD_THAT_ADDS_AS_IT_IS_CANCELLED}


@pytest.mark.parametrize("asyncio_kind", list(ASYNCIO_KINDS))
def test_listens_left_behind_and_dropped_leave_the_updates_to_listens_awaited_later_in_order(asyncio_kind):
    import json
    script = ASYNCIO_KINDS[asyncio_kind] + LEFT_BEHIND_THEN_AWAITED
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    # Each asyncio that differs is told apart, and said once.
    assert len(out["differs"]) == (asyncio_kind != "as it is"), out["differs"]
    assert not out["faults"], (len(out["faults"]), out["faults"][:12])


# Under an asyncio whose shield adds a callback, a listen a timed-out shield left behind, kept by the
# coroutine that waited while its update came and settled there, then dropped as that coroutine ends
# with its error kept (a cycle of garbage, the collector off). It is dropped as Python drops such
# garbage, when the collector frees it: the update is then the next listen's, and until then the
# listen's, not lost.
KEPT_PAST_ITS_UPDATE_THEN_GARBAGE = A_SHIELD_OF_ITS_OWN + textwrap.dedent("""
    import gc, json, logging
    logging.getLogger("korvane").addHandler(logging.NullHandler())

    async def main():
        loop = asyncio.get_running_loop()
        listens = type(lagging(0))()
        fetches = []
        listens._fetch = lambda: fetches.append(loop.create_future()) or fetches[-1]

        async def waits_then_leaves():
            f = listens.listen(loop)
            try:
                await asyncio.wait_for(asyncio.shield(f), 0)
            except asyncio.TimeoutError as error:
                kept = error
            listens.arrived(lambda: 1, lambda taken: None)
            fetches[-1].set_result(None)
            for _ in range(5):
                await asyncio.sleep(0)
            return f.done()

        taken = await waits_then_leaves()
        following = listens.listen(loop)
        for _ in range(5):
            await asyncio.sleep(0)
        before_collecting = following.done()
        gc.collect()
        got = await asyncio.wait_for(following, 1)
        return taken, before_collecting, got

    gc.disable()
    print(json.dumps(asyncio.run(main())))
""")


def test_a_listen_left_behind_that_becomes_garbage_after_its_update_settled_hands_it_to_the_next_listen_once_collected():
    import json
    run = subprocess.run([sys.executable, "-c", KEPT_PAST_ITS_UPDATE_THEN_GARBAGE], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    taken, before_collecting, got = json.loads(run.stdout)
    assert taken  # the left-behind listen took the update while kept
    assert not before_collecting
    assert got == 1


# The caller gives up at every step k around an update's arrival, by ways the recipes above do not
# take: a callback added to the gather's or shield's own future (at step k, after its task began
# waiting, or at once) that cancels the task, a gather awaited by a task of its own that a bound
# cancels. What reached the program's own futures there is the program's, as an asyncio.Queue's item
# would be, and the round reads it from them: the gather's result, which a reader task cancelled
# before its first step never awaited, or the reader task's, its bound firing as it ended with it.
# So the update is never lost to nobody, nor had by the next listen too. (Those where a gather or
# shield reads the update for a caller then cancelled are in the table above: had there, as an
# asyncio.Queue's item would be.)
async def given_up_round(loop, listens, way, k, sibling, kept):
    f = kept.pop() if kept else listens.listen(loop)
    outers = []
    held, reader_began = [], []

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
                reader_began.append(True)
                return await gathered
            held.extend((gathered, asyncio.ensure_future(reader())))
            return await asyncio.wait_for(held[1], k * STEP)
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
    if got is None and held:
        # The caller has nothing: what the reader task, or the gather it never awaited, ended with.
        gathered, reading = held
        source = reading if reader_began else gathered
        await asyncio.wait({source}, timeout=400 * STEP)
        if not source.done():
            stuck.append(True)
        elif not source.cancelled() and not isinstance(source.exception(), asyncio.CancelledError):
            got = source.exception() or source.result()
    guard.cancel()
    if way.startswith("shield") and not f.done():
        kept.append(f)
    if isinstance(got, list) and got and isinstance(got[0], list):
        got = got[0]  # the inner gather's
    return "stuck" if stuck else part(got)


GIVEN_UP_WAYS = ["gather, its callback cancelling at k", "gather, its callback cancelling at once",
                 "shield, its callback cancelling at k", "shield, its callback cancelling at once",
                 "gather awaited by a task of its own"]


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


@pytest.mark.parametrize("cancelled", ["by the callback that read it", "never"])
def test_an_update_a_done_callback_of_the_program_reads_is_had_there_though_the_awaiting_task_is_cancelled(cancelled):
    """The program's own callback on a listen reads its update, and the task awaiting the listen is
    cancelled before it wakes: the callback had the update, which never comes again."""
    total = 30
    loop = SteppedLoop()

    async def main():
        listens = fed_listens(loop, total, random.Random(3))
        read_by_callbacks = []
        for _ in range(4 * total):
            f = listens.listen(loop)

            async def waits():
                await f
            task = loop.create_task(waits())

            def read(done, task=task):
                if not done.cancelled():
                    try:
                        read_by_callbacks.append(done.result())
                    except Lag as lag:
                        read_by_callbacks.append(lag)
                if cancelled != "never":
                    task.cancel()
            f.add_done_callback(read)
            await asyncio.gather(task, return_exceptions=True)
            if len(read_by_callbacks) == total:
                break
        return read_by_callbacks

    try:
        got = loop.run_until_complete(main())
    finally:
        loop.close()
    assert [str(outcome) for outcome in got] == [str(n) for n in range(total)]


# An error (a lag notice) handed to a listen whose caller then gives it up unread goes back to the
# next listen, which has it: asyncio is not to log it as never retrieved as the listen that gave it
# back goes.
@pytest.mark.parametrize("given_up", ["made while it was held, dropped", "kept, cancelled"])
def test_an_error_given_back_is_not_logged_as_never_retrieved(given_up):
    import gc
    loop = SteppedLoop()
    unretrieved = []
    loop.set_exception_handler(lambda loop, context: unretrieved.append(context["message"]))

    async def main():
        listens = listens_class()()
        fetches = []
        listens._fetch = lambda: fetches.append(loop.create_future()) or fetches[-1]
        first = listens.listen(loop)  # starts the fetch; nobody waits on it, so the error is held

        def lagged():
            raise Lag(0)
        listens.arrived(lagged, lambda taken: None)
        fetches[-1].set_result(None)
        given = listens.listen(loop)
        assert given.done()
        if given_up == "kept, cancelled":
            given.cancel()
        del given
        for _ in range(3):
            await asyncio.sleep(0)
        gc.collect()
        try:
            await asyncio.wait_for(listens.listen(loop), 20 * STEP)
        except Lag as lag:
            got = lag
        del first
        return got

    try:
        got = loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    assert isinstance(got, Lag)
    assert not unretrieved, unretrieved
