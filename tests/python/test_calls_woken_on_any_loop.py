"""A call's future awaited by a task that is cancelled at every turn around the answer's arrival,
on the default loop and on a loop of the program's own that runs each callback through a function
of its own (as loops that time or trace their callbacks do, and loops whose handles are not
asyncio's), with every kind of task: told "had" exactly when the program got the answer (the
await returned it, or a callback of its own read it), else "given up", once, the await cancelled."""
import asyncio
import ctypes
import gc
import sys
import threading

import pytest

import korvane


@pytest.fixture(scope="module")
def helpers():
    make = ctypes.PyDLL(korvane.__file__).korvane_testing_bridge_helpers
    make.restype = ctypes.py_object
    return make()


class LoopRunningCallbacksThroughItsOwnFunction(asyncio.SelectorEventLoop):
    def call_soon(self, callback, *args, context=None):
        return super().call_soon(self._run_callback, callback, *args, context=context)

    def _run_callback(self, callback, *args):
        return callback(*args)


LOOPS = {"default loop": asyncio.SelectorEventLoop,
         "loop running callbacks through its own function": LoopRunningCallbacksThroughItsOwnFunction}
TASKS = {"C task": None,
         "Python task": lambda loop, coro, **kw: asyncio.tasks._PyTask(coro, loop=loop, **kw)}
if sys.version_info >= (3, 12):
    TASKS["eager task"] = asyncio.eager_task_factory


def read_by_a_done_callback(loop, fut, got):
    fut.add_done_callback(lambda done: done.cancelled() or got.append(done.result()))


def read_from_another_thread(loop, fut, got):
    def asks():
        loop.call_soon_threadsafe(lambda: fut.cancelled() or got.append(fut.result()))
    fut.add_done_callback(lambda done: threading.Thread(target=asks).start())


READERS = {"nobody else": None, "a done callback": read_by_a_done_callback,
           "another thread through call_soon_threadsafe": read_from_another_thread}


def run(helpers, loop_class, factory, reader, cancel_at):
    """The answer comes at turn 3; the waiting task is cancelled at turn `cancel_at` (None: never)."""
    loop = loop_class()
    if factory is not None:
        loop.set_task_factory(factory)
    told, got, started = [], [], []

    async def main():
        fut = helpers.call_future(loop, lambda had: told.append("had" if had else "given up"))
        if reader is not None:
            reader(loop, fut, got)

        async def waits():
            started.append(True)
            got.append(await fut)
        task = loop.create_task(waits())
        for turn in range(8):
            if turn == 3 and not fut.done():
                fut.set_result("answer")
            if turn == cancel_at:
                task.cancel()
            await asyncio.sleep(0)
        while threading.active_count() > 1:
            await asyncio.sleep(0.001)
        await asyncio.gather(task, return_exceptions=True)
    loop.run_until_complete(main())
    loop.close()
    gc.collect()
    return told, got, bool(started)


@pytest.mark.parametrize("loop_name", LOOPS)
@pytest.mark.parametrize("task_kind", TASKS)
def test_a_task_cancelled_at_any_turn_around_the_answer_gives_the_call_up_unless_it_got_it(
        helpers, loop_name, task_kind):
    wrong = []
    for reader_name, reader in READERS.items():
        for cancel_at in (None, *range(8)):
            told, got, awaited = run(helpers, LOOPS[loop_name], TASKS[task_kind], reader, cancel_at)
            # A task cancelled before it first ran never awaited the call: the call, neither read
            # nor given up, is the program's.
            want = ["had"] if got else ["given up"] if awaited else []
            if told != want:
                wrong.append((reader_name, cancel_at, got, told))
    assert not wrong, wrong
