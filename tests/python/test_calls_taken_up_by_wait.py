"""A call read through a task that asyncio.wait() or as_completed() is given, beside callbacks and
reads of the program's own, its caller giving up at every turn: the native side is told exactly
once, "had" exactly when the program's own code got the outcome."""
# ctest runs this file in 3 parts.

import asyncio
import gc
import itertools
import traceback

import pytest

import test_answers_at_every_turn as every_turn
from test_answers_at_every_turn import STEP, Refusal
from test_calls_left_unread import TASKS, answers, bridge, read, run_program, task_factory  # noqa: F401


async def awaits(fut):
    return await fut


async def callback_reads_the_task_beside_wait(box, k, d, reached):
    # A wait_for of the call runs as a task of its own; a callback of the program's on that task reads its outcome; another
    # task sits in asyncio.wait() on it, cancelled at k, and never reads it.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    task.add_done_callback(lambda done: read(done, reached))

    async def looks():
        await asyncio.wait({task})
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({task, looking})
    await asyncio.sleep(d * STEP)


async def callback_reads_the_task_given_to_wait_once_done(box, k, d, reached):
    # The task is done before wait() is given it; a callback of the program's added then reads it.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    await asyncio.wait({task})
    task.add_done_callback(lambda done: read(done, reached))

    async def looks():
        await asyncio.wait({task})
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})
    await asyncio.sleep(d * STEP)


async def as_completed_bound_at_k(box, k, d, reached):
    # as_completed() of a task awaiting the call, its bound passing at k.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    try:
        for first in asyncio.as_completed([task], timeout=k * STEP):
            try:
                reached.append(await first)
            except Refusal as refusal:
                reached.append(refusal)
    except TimeoutError:
        pass
    await asyncio.sleep(d * STEP)


async def two_as_completed_over_one_task(box, k, d, reached):
    # Two tasks each iterate as_completed() over the same task; the first is cancelled at k, the
    # second at k + d.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def takes():
        for first in asyncio.as_completed([task]):
            try:
                reached.append(await first)
            except Refusal as refusal:
                reached.append(refusal)
    loop = asyncio.get_running_loop()
    takers = [asyncio.ensure_future(takes()) for _ in range(2)]
    loop.call_later(k * STEP, takers[0].cancel)
    loop.call_later((k + d) * STEP, takers[1].cancel)
    await asyncio.wait(takers)


async def wait_twice_on_a_done_task(box, k, d, reached):
    # A task in wait() on the task, then at once in wait() again (it returns at once), cancelled at
    # k: what it resumes with from either, it reads.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def looks():
        for _ in range(2):
            done, _ = await asyncio.wait({task})
            read(task, reached)
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})
    await asyncio.sleep(d * STEP)


async def wait_on_a_task_long_done(box, k, d, reached):
    # The task is done and its callbacks have run d turns before wait() is given it; the task in
    # wait() is cancelled at k and reads the task if it resumes.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    while not task.done():
        await asyncio.sleep(0)
    await asyncio.sleep(d * STEP)

    async def looks():
        await asyncio.wait({task})
        read(task, reached)
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})


async def as_completed_of_a_task_long_done(box, k, d, reached):
    # The same, the task taking it from as_completed() instead.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    while not task.done():
        await asyncio.sleep(0)
    await asyncio.sleep(d * STEP)

    async def takes():
        for first in asyncio.as_completed([task]):
            try:
                reached.append(await first)
            except Refusal as refusal:
                reached.append(refusal)
    taking = asyncio.ensure_future(takes())
    asyncio.get_running_loop().call_later(k * STEP, taking.cancel)
    await asyncio.wait({taking})


async def call_read_in_a_callback_while_a_cancelled_task_awaits_it(box, k, d, reached):
    # A task awaits the call and is cancelled at k; a callback of the program's on the call that
    # reads it is added at k as well, before the cancel or after it.
    fut = box.pop()
    task = asyncio.ensure_future(awaits(fut))
    loop = asyncio.get_running_loop()
    add_reader = lambda: fut.add_done_callback(lambda done: read(done, reached))  # noqa: E731
    for each in (task.cancel, add_reader) if d % 2 else (add_reader, task.cancel):
        loop.call_later(k * STEP, each)
    await asyncio.wait({task})
    await asyncio.sleep(20 * STEP)


async def call_read_by_own_code_while_a_cancelled_task_awaits_it(box, k, d, reached):
    # The program's own code reads the call as soon as it is in, while the task awaiting it,
    # cancelled at k, has yet to wake.
    fut = box.pop()
    task = asyncio.ensure_future(awaits(fut))
    asyncio.get_running_loop().call_later(k * STEP, task.cancel)
    while not fut.done():
        await asyncio.sleep(0)
    read(fut, reached)
    await asyncio.wait({task})


async def reads_the_task_once_thrown_out_of_wait(box, k, d, reached):
    # A task in wait() on a wait_for task of the call is cancelled at k; thrown CancelledError, it
    # reads the task all the same (d turns later) before it ends.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def looks():
        try:
            await asyncio.wait({task})
        except asyncio.CancelledError:
            await asyncio.sleep(d * STEP)
            read(task, reached)
            raise
        read(task, reached)
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})


async def reads_the_task_once_thrown_out_of_as_completed(box, k, d, reached):
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def takes():
        try:
            for first in asyncio.as_completed([task]):
                await first
        except asyncio.CancelledError:
            await asyncio.sleep(d * STEP)
        except Refusal:
            pass
        read(task, reached)
    taking = asyncio.ensure_future(takes())
    asyncio.get_running_loop().call_later(k * STEP, taking.cancel)
    await asyncio.wait({taking})


async def wait_begun_by_a_callback_as_the_task_ends(box, k, d, reached):
    # A callback of the program's on the task, reading nothing, starts a task in wait() on it,
    # cancelled at k, that reads it as it resumes.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    lookers = []

    async def looks():
        await asyncio.wait({task})
        read(task, reached)

    def begin(_):
        lookers.append(asyncio.ensure_future(looks()))
        asyncio.get_running_loop().call_later(k * STEP, lookers[0].cancel)
    task.add_done_callback(begin)
    while not lookers:
        await asyncio.sleep(0)
    await asyncio.wait(lookers)
    await asyncio.sleep(d * STEP)


async def callback_added_as_the_task_ends_reads_it_beside_wait(box, k, d, reached):
    # A task sits in asyncio.wait() on a wait_for task of the call, cancelled at k; as that task
    # ends, a callback of the program's on it adds another that reads it.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    task.add_done_callback(lambda done: done.add_done_callback(lambda again: read(again, reached)))

    async def looks():
        await asyncio.wait({task})
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})
    await asyncio.sleep(d * STEP)


async def callback_added_as_the_task_ends_reads_it_alone(box, k, d, reached):
    # The same with nobody in wait(): the callback added as it ended reads it at once or, for
    # odd d, only d turns later (by then a task cancelled at k let go of it).
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))
    loop = asyncio.get_running_loop()
    later = lambda done: loop.call_later(d * STEP, read, done, reached) if d % 2 else read(done, reached)  # noqa: E731
    task.add_done_callback(lambda done: done.add_done_callback(later))
    await asyncio.sleep(20 * STEP)


async def call_s_failure_asked_in_a_callback_while_a_cancelled_task_awaits_it(box, k, d, reached):
    # As above, the callback asking the call only for its failure.
    fut = box.pop()
    task = asyncio.ensure_future(awaits(fut))
    loop = asyncio.get_running_loop()

    def asks(done):
        if not done.cancelled() and done.exception() is not None:
            reached.append(done.exception())
    add_asker = lambda: fut.add_done_callback(asks)  # noqa: E731
    for each in (task.cancel, add_asker) if d % 2 else (add_asker, task.cancel):
        loop.call_later(k * STEP, each)
    await asyncio.wait({task})
    await asyncio.sleep(20 * STEP)


async def waits_again_once_thrown_out_of_wait(box, k, d, reached):
    # Thrown out of wait() at k, the task waits on the wait_for task again and reads it.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def looks():
        try:
            await asyncio.wait({task})
        except asyncio.CancelledError:
            await asyncio.sleep(d * STEP)
            await asyncio.wait({task})
        read(task, reached)
    looking = asyncio.ensure_future(looks())
    asyncio.get_running_loop().call_later(k * STEP, looking.cancel)
    await asyncio.wait({looking})


async def two_tasks_in_wait_one_cancelled(box, k, d, reached):
    # Two tasks in wait() on the wait_for task; one is cancelled at k, the other at k + d + 1;
    # each reads it as it resumes.
    task = asyncio.ensure_future(asyncio.wait_for(box.pop(), 10))

    async def looks():
        await asyncio.wait({task})
        read(task, reached)
    loop = asyncio.get_running_loop()
    lookers = [asyncio.ensure_future(looks()) for _ in range(2)]
    loop.call_later(k * STEP, lookers[0].cancel)
    loop.call_later((k + d + 1) * STEP, lookers[1].cancel)
    await asyncio.wait(lookers)


PROGRAMS = {program.__name__: program for program in [
    callback_reads_the_task_beside_wait, callback_reads_the_task_given_to_wait_once_done,
    as_completed_bound_at_k, two_as_completed_over_one_task, wait_twice_on_a_done_task,
    wait_on_a_task_long_done, as_completed_of_a_task_long_done,
    call_read_in_a_callback_while_a_cancelled_task_awaits_it,
    call_read_by_own_code_while_a_cancelled_task_awaits_it,
    reads_the_task_once_thrown_out_of_wait, reads_the_task_once_thrown_out_of_as_completed,
    wait_begun_by_a_callback_as_the_task_ends, callback_added_as_the_task_ends_reads_it_beside_wait,
    callback_added_as_the_task_ends_reads_it_alone, call_s_failure_asked_in_a_callback_while_a_cancelled_task_awaits_it,
    waits_again_once_thrown_out_of_wait, two_tasks_in_wait_one_cancelled]}


# Cases korvane tells otherwise than this test wants, on some interpreters or kinds of task: never
# silence where the program's code did not get the call's future or task done.


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("program", PROGRAMS)
def test_a_call_a_wait_takes_up_is_told_once_and_had_only_where_the_program_got_it(bridge, program, tasks):
    wrong = []
    for answer_at, k, d, failing in itertools.product(range(4), range(6), range(3), (False, True)):
        seen, told, want = every_turn.judged(run_program, bridge, PROGRAMS[program], answer_at, k, d, failing, task_factory(tasks))
        if seen != want or told != want:
            wrong.append((answer_at, k, d, "fails" if failing else "answers", seen, told))
    assert not wrong, (len(wrong), wrong[:12])


async def takes_the_failure(holder, kept):
    try:
        return await holder
    except Refusal as refusal:
        kept.append(refusal)


async def raises_it_again(kept):
    raise kept[0]


def failure_shown(bridge, awaited, answer_at, later, tasks, of_asyncio):
    """The program waits for a call that fails (or, `of_asyncio`, a future of asyncio's own in its
    place) through a wait_for of it run as a task of its own, keeps the failure, and raises it
    again `later` turns on: what the call was told, and the traceback that shows."""
    loop = every_turn.SteppedLoop()
    loop.set_task_factory(task_factory(tasks))
    told, kept, shown = [], [], []

    async def main():
        fut = loop.create_future() if of_asyncio else \
            bridge.CallFuture(loop, lambda: told.append("given up"), lambda: told.append("had"))
        loop.call_later(answer_at * STEP, answers, fut, Refusal("refused"))
        holder = asyncio.ensure_future(asyncio.wait_for(fut, 10))
        if awaited == "the call itself, beside it":
            await asyncio.ensure_future(takes_the_failure(fut, kept))
            await asyncio.wait({holder})
            holder.exception()
        else:
            if awaited == "once it ended":
                await asyncio.wait({holder})
            await asyncio.ensure_future(takes_the_failure(holder, kept))
        del fut, holder
        await asyncio.sleep(later * STEP)
        try:
            await raises_it_again(kept)
        except Refusal as refusal:
            shown.append("".join(traceback.format_exception(refusal)))
        kept.clear()
        await asyncio.sleep(20 * STEP)
    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    gc.collect()
    return told, [name for name in ("takes_the_failure", "raises_it_again") if name in shown[0]]


@pytest.mark.parametrize("tasks", TASKS)
@pytest.mark.parametrize("awaited", ["before it ends", "once it ended", "the call itself, beside it"])
def test_a_failure_raised_again_later_shows_the_program_s_frames_as_one_of_asyncio_s_own_would(bridge, awaited, tasks):
    # What the program's frames it went through show is what asyncio's own future shows there.
    wrong = []
    for answer_at, later in itertools.product(range(4), range(3)):
        told, shown = failure_shown(bridge, awaited, answer_at, later, tasks, of_asyncio=False)
        _, wanted = failure_shown(bridge, awaited, answer_at, later, tasks, of_asyncio=True)
        if shown != wanted or told != ["had"]:
            wrong.append((answer_at, later, told, shown, wanted))
    assert not wrong, wrong[:12]
