"""A call's future (the bridge's CallFuture) read by every way a program waits for it, its caller
giving up at every turn around the answer's arrival: the native side is told exactly once, and
told the answer was had exactly when the program's own code was handed it."""
# ctest runs this file in 4 parts.

import asyncio
import ctypes
import gc
import itertools
import selectors
import sys
import weakref

import pytest

import korvane

STEP = 0.001


class SteppedLoop(asyncio.SelectorEventLoop):
    """An event loop whose clock moves one step a loop iteration (and to the next timer when
    nothing is ready), never waiting: a moment of n steps comes in the n-th iteration."""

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


class RuleFuture(asyncio.Future):
    """asyncio's rule for a call, told as plainly as a future of the test's own can: had once the
    await on it returns (or raises its failure), or its result() is read other than by the wake-up
    of a task awaiting it, or exception() gives its failure; given up once cancelled while pending; left unread when the task
    awaiting it is thrown CancelledError with the answer in, or cancel() is asked of it done with
    no task awaiting it (a gather's): given up then only if it is dropped unread. The sweeps run
    each program with it, then with the bridge's call future, and want the same told."""

    def __init__(self, loop, told):
        super().__init__(loop=loop)
        self.told = told
        self.awaiting = 0
        self.left = None

    def tell(self, had):
        told, self.told = self.told, None
        if told is not None:
            if self.left is not None:
                self.left.detach()
            told(had)

    def __await__(self):
        if not self.done():
            self._asyncio_future_blocking = True
            self.awaiting += 1
            try:
                yield self
            except asyncio.CancelledError:
                if self.done() and not self.cancelled():
                    self.leave()
                raise
            except BaseException as thrown:
                if self.done() and not self.cancelled() and thrown is super().exception():
                    self.tell(True)
                raise
            finally:
                self.awaiting -= 1
        return self.result()

    __iter__ = __await__

    def result(self):
        waking = self.awaiting and sys._getframe(1).f_code.co_name in ("_run", "__wakeup")
        if self.done() and not self.cancelled() and not waking:
            self.tell(True)
        return super().result()

    def exception(self):
        error = super().exception()
        if error is not None:
            self.tell(True)
        return error

    def leave(self):
        if self.told is not None and self.left is None:
            if self.done() and not self.cancelled() and super().exception() is not None:
                super().exception().__traceback__ = None  # its result() frame would hold it
            self.left = weakref.finalize(self, self.told, False)

    def cancel(self, msg=None):
        if super().cancel(msg):
            self.tell(False)
            return True
        if not self.awaiting:
            self.leave()
        return False


class Calls:
    """The bridge's call futures, or RuleFuture where `model` is set, told through two callables."""

    def __init__(self):
        helpers = ctypes.PyDLL(korvane.__file__).korvane_testing_bridge_helpers
        helpers.restype = ctypes.py_object
        self.helpers = helpers()
        self.model = False

    def CallFuture(self, loop, given_up, had):
        def told(was_had):
            had() if was_had else given_up()
        return RuleFuture(loop, told) if self.model else self.helpers.call_future(loop, told)


@pytest.fixture(scope="module")
def bridge():
    return Calls()


def judged(runner, bridge, *args, **kwargs):
    """`runner`'s program run with the rule's own future, then with the bridge's: what the bridge's
    was told, in the runner's shape, its last item (what the program got: ["had"] or ["given up"])
    turned into what it should be told: what the rule's future was, and never "given up" for a
    call the program got."""
    bridge.model = True
    try:
        model = runner(bridge, *args, **kwargs)
    finally:
        bridge.model = False
    real = runner(bridge, *args, **kwargs)
    want = model[-2] if len(model) == 2 else model[-2]
    if isinstance(want[0] if want else None, list):  # one list per call
        want = [["the program got it: never given up"] if got == ["had"] and each == ["given up"] else each
                for each, got in zip(want, model[-1])]
    elif model[-1] == ["had"] and want == ["given up"]:
        want = ["the program got it: never given up"]
    return real[:-1] + (want,)


class Answer:
    pass


class Refusal(Exception):
    pass


def holds(value, answer, depth=4):
    return value is answer or (depth > 0 and isinstance(value, (list, tuple))
                               and any(holds(part, answer, depth - 1) for part in value))


async def consume(way, fut, bound, reached, outers):
    """Waits for `fut` as a program would; what it was handed goes into `reached`."""
    loop = asyncio.get_running_loop()

    def outer(awaitable):
        outers.append(awaitable)
        return awaitable

    if way == "await":
        return await fut
    if way == "wait_for":
        return await asyncio.wait_for(fut, bound)
    if way == "shield":
        return await asyncio.wait_for(outer(asyncio.shield(fut)), bound)
    if way == "gather":
        return await asyncio.wait_for(outer(asyncio.gather(fut)), bound)
    if way == "gather beside a sleep":
        return await asyncio.wait_for(outer(asyncio.gather(fut, asyncio.sleep(2 * STEP))), bound)
    if way == "gather in a gather":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.gather(fut)), asyncio.sleep(STEP))), bound)
    if way == "gather of it answered already":
        while not fut.done():
            await asyncio.sleep(0)
        return await asyncio.wait_for(outer(asyncio.gather(fut)), bound)
    if way == "gather, return_exceptions":
        return await asyncio.wait_for(outer(asyncio.gather(fut, return_exceptions=True)), bound)
    if way == "timeout":
        async with asyncio.timeout(bound):
            return await fut
    if way == "timeout around a gather":
        async with asyncio.timeout(bound):
            return await outer(asyncio.gather(fut))
    if way == "timeout around a shield":
        async with asyncio.timeout(bound):
            return await outer(asyncio.shield(fut))
    if way == "gather awaited by another task":
        gathered = outer(asyncio.gather(fut))

        async def reader():  # the program's code too: what it resumes with, it was handed
            try:
                got = await gathered
            except Refusal as refusal:
                got = refusal
            reached.append(got)
            return got
        return await asyncio.wait_for(asyncio.ensure_future(reader()), bound)
    if way == "a callback of its own":
        def read(done):
            try:
                reached.append(done.result())
            except Refusal as refusal:
                reached.append(refusal)
        fut.add_done_callback(read)
        return await asyncio.sleep(50 * STEP)
    if way == "a callback handing it to the task":
        mine = loop.create_future()

        def hand_on(done):
            try:
                value = done.result()
            except Refusal as refusal:
                value = refusal
            reached.append(value)
            if not mine.done():
                mine.set_result(value)
        fut.add_done_callback(hand_on)
        return await asyncio.wait_for(mine, bound)
    if way == "wait_for of a wait_for":  # a helper's bound inside its caller's
        return await asyncio.wait_for(asyncio.wait_for(fut, bound), 10)
    if way == "wait, first completed, beside a sleep":
        sleeper = asyncio.ensure_future(asyncio.sleep(10))
        try:
            done, _ = await asyncio.wait({fut, sleeper}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        finally:
            sleeper.cancel()
        return fut.result() if fut in done else None
    if way == "wait of a gather, first completed":
        gathered = outer(asyncio.gather(fut))
        done, _ = await asyncio.wait({gathered}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        return gathered.result() if done else None
    if way == "wait of a shield":
        shielded = outer(asyncio.shield(fut))
        done, _ = await asyncio.wait({shielded}, timeout=bound)
        return shielded.result() if done else None
    if way == "as_completed":
        for first in asyncio.as_completed([fut], timeout=bound):
            return await first
    if way == "as_completed of a gather":
        for first in asyncio.as_completed([outer(asyncio.gather(fut))], timeout=bound):
            return await first
    if way == "as_completed of a shield":
        for first in asyncio.as_completed([outer(asyncio.shield(fut))], timeout=bound):
            return await first
    if way == "as_completed of a gather in a gather":
        for first in asyncio.as_completed([outer(asyncio.gather(outer(asyncio.gather(fut))))], timeout=bound):
            return await first
    if way == "wait of a gather in a gather":
        gathered = outer(asyncio.gather(outer(asyncio.gather(fut))))
        done, _ = await asyncio.wait({gathered}, timeout=bound)
        return gathered.result() if done else None
    if way == "wait of a shield in a shield":
        shielded = outer(asyncio.shield(outer(asyncio.shield(fut))))
        done, _ = await asyncio.wait({shielded}, timeout=bound)
        return shielded.result() if done else None
    if way == "wait of a shield, beside a sleep":
        shielded = outer(asyncio.shield(fut))
        sleeper = asyncio.ensure_future(asyncio.sleep(10))
        try:
            done, _ = await asyncio.wait({shielded, sleeper}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        finally:
            sleeper.cancel()
        return shielded.result() if shielded in done else None
    if way == "timeout around a gather of a shield":
        async with asyncio.timeout(bound):
            return await outer(asyncio.gather(outer(asyncio.shield(fut))))
    if way == "task group awaiting a gather":
        async def member():
            try:
                got = await outer(asyncio.gather(fut))
            except Refusal as refusal:
                got = refusal
            reached.append(got)
            return got
        async with asyncio.timeout(bound):
            async with asyncio.TaskGroup() as group:
                reading = group.create_task(member())
        return reading.result()
    if way == "wait_for of a task awaiting it":
        async def inner():
            return await fut
        return await asyncio.wait_for(inner(), bound)
    if way == "shield in a shield":
        return await asyncio.wait_for(outer(asyncio.shield(outer(asyncio.shield(fut)))), bound)
    if way == "gather of a shield":
        return await asyncio.wait_for(outer(asyncio.gather(outer(asyncio.shield(fut)))), bound)
    if way == "shield of a gather":
        return await asyncio.wait_for(outer(asyncio.shield(outer(asyncio.gather(fut)))), bound)
    if way == "task group":
        async def member():  # the program's code: what it resumes with, it was handed
            try:
                got = await fut
            except Refusal as refusal:
                got = refusal
            reached.append(got)
            return got
        async with asyncio.timeout(bound):
            async with asyncio.TaskGroup() as group:
                reading = group.create_task(member())
        return reading.result()
    if way == "wait, first exception":
        done, _ = await asyncio.wait({fut}, timeout=bound, return_when=asyncio.FIRST_EXCEPTION)
        return fut.result() if done else None
    if way == "wait of a gather in a gather, beside a sleep":
        gathered = outer(asyncio.gather(outer(asyncio.gather(fut))))
        sleeper = asyncio.ensure_future(asyncio.sleep(10))
        try:
            done, _ = await asyncio.wait({gathered, sleeper}, timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        finally:
            sleeper.cancel()
        return gathered.result() if gathered in done else None
    if way == "wait of a gather in a gather in a gather":
        gathered = outer(asyncio.gather(outer(asyncio.gather(outer(asyncio.gather(fut))))))
        done, _ = await asyncio.wait({gathered}, timeout=bound)
        return gathered.result() if done else None
    if way == "wait of a gather of a shield":
        gathered = outer(asyncio.gather(outer(asyncio.shield(fut))))
        done, _ = await asyncio.wait({gathered}, timeout=bound)
        return gathered.result() if done else None
    if way == "wait of a shield of a gather":
        shielded = outer(asyncio.shield(outer(asyncio.gather(fut))))
        done, _ = await asyncio.wait({shielded}, timeout=bound)
        return shielded.result() if done else None
    if way == "wait of a gather in a gather, return_exceptions":
        gathered = outer(asyncio.gather(outer(asyncio.gather(fut, return_exceptions=True)), return_exceptions=True))
        done, _ = await asyncio.wait({gathered}, timeout=bound)
        return gathered.result() if done else None
    if way == "wait of a gather in a gather, one step at a time":  # a time-out at every turn until it is done
        gathered = outer(asyncio.gather(outer(asyncio.gather(fut))))
        deadline = loop.time() + bound
        while loop.time() < deadline:
            done, _ = await asyncio.wait({gathered}, timeout=STEP)
            if done:
                return gathered.result()
        return None
    if way == "wait of a gather in a gather, then awaited":  # read some turns after wait() timed out
        gathered = outer(asyncio.gather(outer(asyncio.gather(fut))))
        await asyncio.wait({gathered}, timeout=STEP)
        return await asyncio.wait_for(gathered, bound)
    if way == "wait of two gathers in gathers of it":
        gathered = [outer(asyncio.gather(outer(asyncio.gather(fut)))) for _ in range(2)]
        done, _ = await asyncio.wait(set(gathered), timeout=bound, return_when=asyncio.FIRST_COMPLETED)
        return [one.result() for one in gathered if one in done] or None
    raise AssertionError(way)


WAYS = ["await", "wait_for", "shield", "gather", "gather beside a sleep", "gather in a gather",
        "gather, return_exceptions", "gather of it answered already", "timeout", "timeout around a gather", "timeout around a shield",
        "gather awaited by another task", "a callback of its own", "a callback handing it to the task",
        "wait, first exception", "wait_for of a wait_for", "wait, first completed, beside a sleep",
        "wait of a gather, first completed", "wait of a shield", "as_completed", "as_completed of a gather", "shield in a shield",
        "gather of a shield", "shield of a gather", "task group", "as_completed of a shield",
        "as_completed of a gather in a gather", "wait of a gather in a gather", "wait of a shield in a shield",
        "wait of a shield, beside a sleep", "timeout around a gather of a shield", "task group awaiting a gather",
        "wait_for of a task awaiting it"]
# How the caller gives up at step k: its task cancelled by a timer, the bound of its wait_for or
# timeout, or a callback added to the gather's or shield's own future (after the task began
# waiting, at step k, or before it, in the task's first step) that cancels the task.
GIVE_UPS = ["task cancelled", "bound", "outer's callback added at k", "outer's callback added first"]


def one_call(bridge, way, give_up, answer_at, k, failing, task_factory=None):
    loop = SteppedLoop()
    loop.set_task_factory(task_factory)
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()

    async def main():
        fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))

        def arrive():
            if not fut.done():
                fut.set_exception(answer) if failing else fut.set_result(answer)
        loop.call_later(answer_at * STEP, arrive)
        outers = []

        async def program():
            try:
                got = await consume(way, fut, k * STEP if give_up == "bound" else 10, reached, outers)
            except Refusal as refusal:
                got = refusal
            except asyncio.TimeoutError:
                return
            if holds(got, answer):
                reached.append(got)

        task = asyncio.ensure_future(program())
        if give_up == "task cancelled":
            loop.call_later(k * STEP, task.cancel)
        elif give_up.startswith("outer's callback"):
            def add():
                for outer in outers:
                    outer.add_done_callback(lambda _: task.cancel())
            loop.call_later(k * STEP, add) if give_up.endswith("at k") else loop.call_soon(add)
        try:
            await task
        except asyncio.CancelledError:
            pass
        await asyncio.sleep(60 * STEP)

    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return told, ["had"] if any(holds(r, answer) for r in reached) else ["given up"]


@pytest.mark.parametrize("way", WAYS)
def test_a_call_given_up_at_any_turn_is_told_once_and_had_only_where_the_program_was_handed_it(bridge, way):
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(GIVE_UPS, range(4), range(7), (False, True)):
        if give_up.startswith("outer's") and way in ("await", "wait_for", "timeout", "a callback of its own",
                                                     "a callback handing it to the task", "wait, first exception",
                                                     "wait_for of a wait_for", "wait, first completed, beside a sleep",
                                                     "as_completed", "task group"):
            continue  # no gather or shield of its own
        told, want = judged(one_call, bridge, way, give_up, answer_at, k, failing)
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


def test_a_call_run_until_complete_returns_is_told_had(bridge):
    loop = SteppedLoop()
    told = []
    fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
    answer = Answer()
    loop.call_later(STEP, fut.set_result, answer)
    try:
        assert loop.run_until_complete(fut) is answer
    finally:
        loop.close()
    del fut
    gc.collect()
    assert told == ["had"]


def answers(fut, answer):
    if not fut.done():  # not cancelled by the wait that gave it up
        fut.set_exception(answer) if isinstance(answer, Exception) else fut.set_result(answer)


def told_and_wanted(bridge, answer_at, failing, program):
    """Runs `await program(loop, fut, answer, reached)` on a stepped loop, with a call answered (or
    failed) at step `answer_at`: what the call was told, and what it should have been: "had" where
    what the program reached holds the answer."""
    loop = SteppedLoop()
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()

    async def main():
        fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
        loop.call_later(answer_at * STEP, answers, fut, answer)
        await program(loop, fut, answer, reached)
        await asyncio.sleep(60 * STEP)
    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return told, ["had"] if any(holds(got, answer) for got in reached) else ["given up"]


def read_into(reached, future):
    """What the program reads from a done `future`: its result, or its failure as a value."""
    try:
        reached.append(future.result())
    except Refusal as refusal:
        reached.append(refusal)
    except asyncio.CancelledError:
        pass  # a gather that ended on a child cancelled before its answer


def python_task(loop, coro, **kwargs):
    """asyncio's own Task written in Python (what runs where its C accelerator is absent)."""
    return asyncio.tasks._PyTask(coro, loop=loop, **kwargs)


@pytest.mark.parametrize("way", ["gather", "shield", "gather in a gather", "timeout around a gather"])
def test_a_call_waited_for_by_tasks_of_asyncio_s_python_task_is_judged_as_by_its_c_task(bridge, way):
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(GIVE_UPS, range(4), range(7), (False, True)):
        told, want = judged(one_call, bridge, way, give_up, answer_at, k, failing, task_factory=python_task)
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


async def wait_alone(way, fut):
    if way == "await":
        return await fut
    if way == "gather":
        return await asyncio.gather(fut)
    if way == "shield":
        return await asyncio.shield(fut)
    if way == "gather in a gather":
        return await asyncio.gather(asyncio.gather(fut))
    if way == "wait_for":
        return await asyncio.wait_for(fut, 10)
    raise AssertionError(way)


def shared_call(bridge, cancelled_way, other_way, answer_at, k, failing):
    """Two tasks wait for one call, the first cancelled at step k: what the native side is told,
    and what it should be (the other task always resumes with the answer unless it was cancelled)."""
    loop = SteppedLoop()
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()

    async def main():
        fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
        loop.call_later(answer_at * STEP, answers, fut, answer)

        async def program(way):
            try:
                got = await wait_alone(way, fut)
            except Refusal as refusal:
                got = refusal
            if holds(got, answer):
                reached.append(got)
        first = asyncio.ensure_future(program(cancelled_way))
        other = asyncio.ensure_future(program(other_way))
        loop.call_later(k * STEP, first.cancel)
        await asyncio.gather(first, other, return_exceptions=True)
        await asyncio.sleep(60 * STEP)

    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return told, ["had"] if reached else ["given up"]


@pytest.mark.parametrize("cancelled_way, other_way", [
    ("await", "gather"), ("await", "shield"), ("await", "wait_for"), ("gather", "gather"),
    ("shield", "shield"), ("gather in a gather", "shield"), ("shield", "await")])
def test_a_call_two_tasks_wait_for_is_had_when_the_one_left_resumes_with_it(bridge, cancelled_way, other_way):
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(7), (False, True)):
        told, want = judged(shared_call, bridge, cancelled_way, other_way, answer_at, k, failing)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


def call_two_tasks_give_up(bridge, way, reader, answer_at, k, failing):
    """Two tasks wait for one call, both cancelled at step k; `reader` of them, thrown CancelledError,
    reads the answer from the call some turns later, the other ends at once: what the native side
    is told, and what it should be."""
    loop = SteppedLoop()
    told, reached = [], []
    answer = Refusal("refused") if failing else Answer()

    async def main():
        fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
        loop.call_later(answer_at * STEP, answers, fut, answer)

        async def program(reads_later):
            try:
                got = await wait_alone(way, fut)
            except Refusal as refusal:
                got = refusal
            except asyncio.CancelledError:
                if not reads_later:
                    raise
                await asyncio.sleep(5 * STEP)  # tidying up first
                if not fut.done() or fut.cancelled():
                    raise
                try:
                    got = fut.result()
                except Refusal as refusal:
                    got = refusal
            if holds(got, answer):
                reached.append(got)
        tasks = [asyncio.ensure_future(program(reader == which)) for which in ("the first", "the second")]
        for task in tasks:
            loop.call_later(k * STEP, task.cancel)
        await asyncio.gather(*tasks, return_exceptions=True)
        await asyncio.sleep(60 * STEP)

    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return told, ["had"] if reached else ["given up"]


@pytest.mark.parametrize("way", ["await", "shield"])
@pytest.mark.parametrize("reader", ["the first", "the second"])
def test_a_call_two_tasks_gave_up_is_had_where_either_reads_it_before_it_ends(bridge, way, reader):
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(7), (False, True)):
        told, want = judged(call_two_tasks_give_up, bridge, way, reader, answer_at, k, failing)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


@pytest.mark.parametrize("kept", ["the call's future", "a gather of it"])
def test_a_call_kept_by_the_program_and_read_after_the_task_that_gave_it_up_ended_is_had(bridge, kept):
    # The program keeps what it hands a task (in a global, say); the task is cancelled around the
    # answer's arrival and ends; the program reads what it kept some turns later.
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(7), (False, True)):
        async def program(loop, fut, answer, reached):
            held = fut if kept == "the call's future" else asyncio.gather(fut)

            async def awaits():
                try:
                    reached.append(await held)
                except Refusal as refusal:
                    reached.append(refusal)
            task = asyncio.ensure_future(awaits())
            loop.call_later(k * STEP, task.cancel)
            await asyncio.wait({task})
            await asyncio.sleep(20 * STEP)  # the task long ended
            if held.done() and not held.cancelled():  # not a gather cancelled before the answer
                try:
                    read_into(reached, held)
                except asyncio.CancelledError:  # a gather whose call was cancelled holds no answer
                    pass

        told, want = judged(told_and_wanted, bridge, answer_at, failing, program)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


async def read_after_giving_up(way, fut, bound):
    """A bounded wait whose caller, once the bound passed, still takes the answer if it is in."""
    if way == "timeout, then the answer read if in":
        try:
            async with asyncio.timeout(bound):
                return await fut
        except TimeoutError:
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "timeout, then the answer read some turns later":
        try:
            async with asyncio.timeout(bound):
                return await fut
        except TimeoutError:
            await asyncio.sleep(5 * STEP)  # tidying up first
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "timeout around a shield, then the answer read some turns later":
        try:
            async with asyncio.timeout(bound):
                return await asyncio.shield(fut)
        except TimeoutError:
            await asyncio.sleep(5 * STEP)  # tidying up first
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "wait_for of a shield, then the answer read some turns later":
        try:
            return await asyncio.wait_for(asyncio.shield(fut), bound)
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "wait_for, then the answer read some turns later":
        try:
            return await asyncio.wait_for(fut, bound)
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "timeout around a gather, then the call read some turns later":
        try:
            async with asyncio.timeout(bound):
                return await asyncio.gather(fut)
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if fut.done() and not fut.cancelled():
                return fut.result()
            raise
    if way == "timeout around a gather in a gather, then the outer gather read some turns later":
        gathered = asyncio.gather(asyncio.gather(fut))
        try:
            async with asyncio.timeout(bound):
                return await gathered
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if gathered.done() and not gathered.cancelled():
                return gathered.result()
            raise
    if way == "wait_for of a shielded gather in a gather, then it awaited again":
        gathered = asyncio.gather(asyncio.gather(fut))
        try:
            return await asyncio.wait_for(asyncio.shield(gathered), bound)
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            return await gathered
    if way == "timeout, then a gather of it awaited some turns later":
        try:
            async with asyncio.timeout(bound):
                return await fut
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if fut.done() and not fut.cancelled():
                return (await asyncio.gather(fut))[0]
            raise
    if way == "timeout, then a task made to await it some turns later":
        try:
            async with asyncio.timeout(bound):
                return await fut
        except TimeoutError:
            await asyncio.sleep(5 * STEP)
            if fut.done() and not fut.cancelled():
                async def awaits():
                    return await fut
                return await asyncio.ensure_future(awaits())
            raise
    if way == "wait_for of a shield, then awaited again":
        try:
            return await asyncio.wait_for(asyncio.shield(fut), bound)
        except TimeoutError:
            return await fut
    if way == "timeout around a shield, then awaited again":
        try:
            async with asyncio.timeout(bound):
                return await asyncio.shield(fut)
        except TimeoutError:
            return await fut
    if way == "timeout around a gather, then the gather read if done":
        gathered = asyncio.gather(fut)
        try:
            async with asyncio.timeout(bound):
                return await gathered
        except TimeoutError:
            if gathered.done() and not gathered.cancelled():
                return gathered.result()
            raise
    if way == "wait_for of a shielded gather, then the gather awaited again":
        gathered = asyncio.gather(fut)
        try:
            return await asyncio.wait_for(asyncio.shield(gathered), bound)
        except TimeoutError:
            return await gathered
    if way == "wait_for of a shielded gather, then the gather read a while later":
        gathered = asyncio.gather(fut)
        try:
            return await asyncio.wait_for(asyncio.shield(gathered), bound)
        except TimeoutError:
            await asyncio.sleep(20 * STEP)  # past the answer's moment
            return gathered.result()
    raise AssertionError(way)


@pytest.mark.parametrize("way", ["timeout, then the answer read if in", "timeout, then the answer read some turns later",
                                 "wait_for of a shield, then awaited again",
                                 "timeout around a shield, then the answer read some turns later",
                                 "wait_for of a shield, then the answer read some turns later",
                                 "wait_for, then the answer read some turns later",
                                 "timeout, then a gather of it awaited some turns later",
                                 "timeout, then a task made to await it some turns later",
                                 "timeout around a gather, then the call read some turns later",
                                 "timeout around a gather in a gather, then the outer gather read some turns later",
                                 "wait_for of a shielded gather in a gather, then it awaited again",
                                 "timeout around a shield, then awaited again",
                                 "timeout around a gather, then the gather read if done",
                                 "wait_for of a shielded gather, then the gather awaited again",
                                 "wait_for of a shielded gather, then the gather read a while later"])
def test_a_call_read_once_its_bound_passed_is_had(bridge, way):
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(7), (False, True)):
        async def program(loop, fut, answer, reached):
            try:
                reached.append(await read_after_giving_up(way, fut, k * STEP))
            except Refusal as refusal:
                reached.append(refusal)
            except (TimeoutError, asyncio.CancelledError):
                pass

        told, want = judged(told_and_wanted, bridge, answer_at, failing, program)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


def test_a_call_whose_awaiting_code_never_resumed_with_it_is_the_program_s_and_told_nothing(bridge):
    told = {}

    def future(loop, name):
        told[name] = []
        return bridge.CallFuture(loop, lambda: told[name].append("given up"), lambda: told[name].append("had"))

    # Answered in the last turn of a loop that is then closed with the task still waiting: its
    # coroutine is closed where the answer would have come.
    loop = SteppedLoop()
    answered = future(loop, "answered as its loop closed")

    async def waits():
        await answered
    task = loop.create_task(waits())
    loop.run_until_complete(asyncio.sleep(STEP))
    answered.set_result(Answer())
    loop.close()
    task._log_destroy_pending = False
    del task, answered

    # Awaited from a task of another loop: asyncio throws RuntimeError in where the answer would be.
    home, elsewhere = SteppedLoop(), SteppedLoop()
    stray = future(home, "awaited from another loop")

    async def awaits_from_elsewhere():
        with pytest.raises(RuntimeError):
            await stray
    elsewhere.run_until_complete(awaits_from_elsewhere())
    elsewhere.close()
    stray.set_result(Answer())
    home.run_until_complete(asyncio.sleep(STEP))
    home.close()
    del stray
    gc.collect()
    # Neither read nor cancelled: the program's, as an answer of asyncio's own futures would be.
    assert told == {"answered as its loop closed": [], "awaited from another loop": []}


@pytest.mark.parametrize("answered_before_gathered", [False, True])
def test_a_gather_kept_and_awaited_later_has_the_call_it_hands_the_program(bridge, answered_before_gathered):
    loop = SteppedLoop()
    told = []
    answer = Answer()

    async def main():
        fut = bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
        if answered_before_gathered:
            fut.set_result(answer)
        else:
            loop.call_soon(fut.set_result, answer)
        gathered = asyncio.gather(fut)
        await asyncio.sleep(3 * STEP)
        return await gathered
    try:
        assert loop.run_until_complete(main()) == [answer]
    finally:
        loop.close()
    gc.collect()
    assert told == ["had"]


@pytest.mark.parametrize("gathers", [1, 2, 3])
def test_a_call_in_gathers_that_wait_returned_without_is_given_up_as_they_go_unread(bridge, gathers):
    # asyncio.wait(first completed) returns on another future at step k; the program reads the call
    # only if it is among those done, and otherwise lets the gathers holding it go.
    wrong = []
    for answer_at, k, failing in itertools.product(range(4), range(7), (False, True)):
        async def program(loop, fut, answer, reached):
            held = fut
            for _ in range(gathers):
                held = asyncio.gather(held, return_exceptions=True)
            other = loop.create_future()
            loop.call_later(k * STEP, lambda: other.done() or other.set_result(None))
            done, _ = await asyncio.wait({held, other}, return_when=asyncio.FIRST_COMPLETED)
            if held in done:
                reached.append(held.result())
            del held

        told, want = judged(told_and_wanted, bridge, answer_at, failing, program)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


@pytest.mark.skipif(not hasattr(asyncio, "eager_task_factory"), reason="eager tasks came with Python 3.12")
@pytest.mark.parametrize("way", ["await", "gather", "shield", "gather in a gather", "shield of a gather",
                                 "timeout around a shield", "wait of a shield", "as_completed of a gather",
                                 "gather awaited by another task", "task group"])
def test_a_call_waited_for_by_eager_tasks_is_judged_as_by_tasks_that_wait_for_their_first_turn(bridge, way):
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(GIVE_UPS, range(4), range(7), (False, True)):
        if give_up.startswith("outer's") and way in ("await", "task group"):
            continue  # no gather or shield of its own
        told, want = judged(one_call, bridge, way, give_up, answer_at, k, failing, task_factory=asyncio.eager_task_factory)
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


# asyncio.wait() with a time-out, once or at every turn, around gathers and shields further in:
# the answer reaches the outermost some turns after the innermost.
WAITS_AROUND_NESTED = ["wait of a gather in a gather, beside a sleep", "wait of a gather in a gather in a gather",
                       "wait of a gather of a shield", "wait of a shield of a gather",
                       "wait of a gather in a gather, return_exceptions",
                       "wait of a gather in a gather, one step at a time", "wait of a gather in a gather, then awaited",
                       "wait of two gathers in gathers of it"]


@pytest.mark.parametrize("way", WAITS_AROUND_NESTED)
def test_a_call_waited_for_with_time_outs_around_nested_gathers_is_told_once_as_the_program_had_it(bridge, way):
    wrong = []
    for give_up, answer_at, k, failing in itertools.product(GIVE_UPS, range(4), range(7), (False, True)):
        told, want = judged(one_call, bridge, way, give_up, answer_at, k, failing)
        if told != want:
            wrong.append((give_up, answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]


@pytest.mark.parametrize("reader", ["a gather", "wait", "wait beside a sleep", "wait of a gather in a gather"])
def test_a_call_one_task_gave_up_as_it_came_is_had_where_another_task_reads_it_after_waiting(bridge, reader):
    # One task awaits the call and is cancelled at step k; another waits for it as `reader` says and
    # then reads it from the call's own future.
    wrong = []
    for answer_at, k, failing in itertools.product(range(3), range(5), (False, True)):
        async def program(loop, fut, answer, reached):
            async def leaves():
                try:
                    await fut
                except Refusal:
                    pass

            async def reads():
                if reader == "wait":
                    await asyncio.wait({fut})
                elif reader == "wait beside a sleep":
                    sleeper = asyncio.ensure_future(asyncio.sleep(100 * STEP))
                    await asyncio.wait({fut, sleeper}, return_when=asyncio.FIRST_COMPLETED)
                    sleeper.cancel()
                elif reader == "a gather":
                    await asyncio.gather(fut, return_exceptions=True)
                else:
                    await asyncio.wait({asyncio.gather(asyncio.gather(fut, return_exceptions=True))})
                read_into(reached, fut)

            leaving, reading = asyncio.ensure_future(leaves()), asyncio.ensure_future(reads())
            loop.call_later(k * STEP, leaving.cancel)
            await asyncio.wait({leaving, reading})

        told, want = judged(told_and_wanted, bridge, answer_at, failing, program)
        if told != want:
            wrong.append((answer_at, k, "fails" if failing else "answers", told))
    assert not wrong, wrong[:12]
