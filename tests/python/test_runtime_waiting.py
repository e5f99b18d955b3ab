"""How a backtest replay waits for a strategy handler that does not finish at once: never by
cancelling it, at most for the hook limit, with one timer for every deadline."""
import asyncio
import ctypes

import pytest

import korvane


@pytest.fixture(scope="module")
def bridge():
    helpers = ctypes.PyDLL(korvane.__file__).korvane_testing_bridge_helpers
    helpers.restype = ctypes.py_object
    return helpers()


def test_waits_end_with_the_outcome_or_late_and_never_cancel(bridge):
    async def main():
        loop = asyncio.get_running_loop()
        watch = bridge._Watch(loop)
        release = asyncio.Event()

        async def quick(): await asyncio.sleep(0)
        async def fails(): await asyncio.sleep(0); raise ValueError("x")
        async def cancels(): await asyncio.sleep(0); raise asyncio.CancelledError()
        async def slow(): await release.wait()

        assert await watch.settle(watch.start(quick()), 1.0) is bridge._OK
        failed = await watch.settle(watch.start(fails()), None)
        assert type(failed) is ValueError and str(failed) == "x"
        assert type(await watch.settle(watch.start(cancels()), 1.0)) is asyncio.CancelledError
        assert type(await watch.settle(watch.start(None), 1.0)) is asyncio.CancelledError  # not awaitable

        late = watch.start(slow())
        began = loop.time()
        assert await watch.settle(late, 0.05) is bridge._LATE
        assert loop.time() - began >= 0.05
        assert not late.done(), "a late handler goes on running"

        # A timer armed for one deadline serves a later one by re-arming itself; an earlier
        # deadline gets a timer of its own.
        await watch.settle(watch.start(quick()), 0.2)
        armed = watch.timer
        assert armed is not None
        later = watch.start(slow())
        began = loop.time()
        waiting = asyncio.ensure_future(watch.settle(later, 0.1))
        await asyncio.sleep(0)
        assert armed.cancelled() and watch.timer.when() == watch.deadline
        assert await waiting is bridge._LATE
        assert loop.time() - began >= 0.1
        await watch.settle(watch.start(quick()), 0.05)
        armed = watch.timer
        waiting = asyncio.ensure_future(watch.settle(watch.start(slow()), 0.1))
        await asyncio.sleep(0)
        assert watch.timer is armed and armed.when() < watch.deadline
        assert await waiting is bridge._LATE

        # A wait without a limit outlasts every timer; the handler's end wakes it.
        loop.call_later(0.15, release.set)
        assert await watch.settle(watch.start(slow()), None) is bridge._OK
        assert late.done() and later.done() and not late.cancelled()
        watch.close()
        assert watch.timer is None

    asyncio.run(main())


def test_a_cancelled_wait_leaves_the_handler_running(bridge):
    async def main():
        watch = bridge._Watch(asyncio.get_running_loop())
        release = asyncio.Event()

        async def slow(): await release.wait()

        handler = watch.start(slow())
        waiting = asyncio.ensure_future(watch.settle(handler, 10.0))
        await asyncio.sleep(0.01)
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        assert not handler.done()
        release.set()
        await handler  # its end finds nobody waiting, and says nothing
        watch.close()

    asyncio.run(main())


def test_a_handler_starts_as_ensure_future_starts_it(bridge):
    """A coroutine becomes a task of the loop's task factory; a future stays itself; an object that
    is not awaitable gives no task and goes to the loop's exception handler."""
    async def main():
        loop = asyncio.get_running_loop()
        made, problems = [], []
        loop.set_task_factory(lambda loop, coro, **kwargs: made.append(asyncio.Task(coro, loop=loop, **kwargs)) or made[-1])
        loop.set_exception_handler(lambda _loop, context: problems.append(type(context["exception"])))
        watch = bridge._Watch(loop)

        async def handler():
            return asyncio.current_task()

        task = watch.start(handler())
        assert made == [task] and await task is task
        future = loop.create_future()
        assert watch.start(future) is future and made == [task]
        assert watch.start(None) is None and problems == [TypeError]
        loop.set_task_factory(None)
        watch.close()

    asyncio.run(main())


def test_a_wait_for_a_task_just_made_gives_its_first_step_one_turn(bridge):
    """A handler's task made on the loop (not started eagerly) first takes its step; a wait behind
    it ends with that step where the handler ends there, else waits for its end as any wait does,
    and cancelling the wait in that turn leaves the handler running."""
    async def main():
        loop = asyncio.get_running_loop()
        watch = bridge._Watch(loop)
        release = asyncio.Event()
        steps = []

        async def at_once():
            steps.append(("at once", asyncio.current_task()))

        async def fails_at_once():
            raise ValueError("at once")

        async def later():
            await asyncio.sleep(0)
            await asyncio.sleep(0)
            steps.append(("later", asyncio.current_task()))

        async def slow():
            await release.wait()

        first = asyncio.ensure_future(at_once())
        assert await watch.settle(first, 1.0, True) is bridge._OK
        failed = await watch.settle(asyncio.ensure_future(fails_at_once()), None, True)
        assert type(failed) is ValueError and str(failed) == "at once"
        second = asyncio.ensure_future(later())
        assert await watch.settle(second, 1.0, True) is bridge._OK
        assert steps == [("at once", first), ("later", second)]
        assert type(await watch.settle(watch.start(None), 1.0, True)) is asyncio.CancelledError

        handler = asyncio.ensure_future(slow())
        waiting = asyncio.ensure_future(watch.settle(handler, 10.0, True))
        await asyncio.sleep(0)  # the wait begins and lets the handler take its first step
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        assert not handler.done()
        release.set()
        await handler
        watch.close()

    asyncio.run(main())


def test_a_wait_cancelled_as_the_handler_ends_is_woken_once(bridge):
    async def main():
        loop = asyncio.get_running_loop()
        problems = []
        loop.set_exception_handler(lambda _loop, context: problems.append(context))
        watch = bridge._Watch(loop)
        gate = loop.create_future()

        async def handler(): await gate

        task = watch.start(handler())
        waiting = asyncio.ensure_future(watch.settle(task, 10.0))
        await asyncio.sleep(0.01)
        gate.set_result(None)         # the handler ends in the next iteration...
        loop.call_soon(waiting.cancel)  # ...just before the wait is cancelled
        with pytest.raises(asyncio.CancelledError):
            await waiting
        assert task.done() and not task.cancelled()
        await asyncio.sleep(0.01)
        assert problems == []
        watch.close()

    asyncio.run(main())


def test_event_hooks_past_their_time_let_the_replay_go_on_and_are_waited_for_again(bridge):
    """The trader's events of a replay: a hook still running when the limit is up warns once per
    wait and leaves its channel to its pump, which the next waits look at again (not starting a
    second one); its later failure ends the run with its text."""
    async def main():
        loop = asyncio.get_running_loop()
        release = asyncio.Event()
        logged, warnings, drains = [], [], []

        async def slow():
            await release.wait()
            raise ValueError("late failure")

        async def quick(): await asyncio.sleep(0)

        # Per channel, what its drain gives on each call: where a pump must take over, then empty.
        given = {"updates": [(bridge._DRAIN_PENDING, loop.create_task(slow())), None],
                 "trades": [(bridge._DRAIN_OTHER, quick()), None, None]}

        def drain(name):
            def next_part():
                drains.append(name)
                return given[name].pop(0)
            return next_part

        events = bridge._Events(((drain("updates"), "U: "), (drain("trades"), "T: ")), bridge._Watch(loop), 0.05,
                                lambda text, exception: logged.append((text, exception)),
                                lambda: warnings.append("late"))
        assert await events.deliver() is None
        assert events.late and warnings == ["late"]
        assert drains == ["updates", "trades", "trades"], "the quick channel was emptied, the slow one waits"
        assert await events.deliver() is None
        assert warnings == ["late", "late"] and drains == ["updates", "trades", "trades", "trades"]
        release.set()
        assert await events.deliver() == "U: ValueError: late failure"
        [(text, exception)] = logged
        assert text == "U: ValueError: late failure" and str(exception) == "late failure" and not events.late

    asyncio.run(main())


def test_what_reading_a_channel_raises_past_the_driver_is_raised_once_the_other_channel_is_done(bridge):
    class Stop(BaseException):
        pass

    async def main():
        loop = asyncio.get_running_loop()
        ran = []

        async def hook(): await asyncio.sleep(0); ran.append("trade hook")

        given = {"updates": [(bridge._DRAIN_RAISED, Stop("no Python form"))],
                 "trades": [(bridge._DRAIN_OTHER, hook()), None]}
        events = bridge._Events(tuple((lambda name=name: given[name].pop(0), name) for name in given),
                                bridge._Watch(loop), 1.0, None, None)
        with pytest.raises(Stop, match="no Python form"):
            await events.deliver()
        # The trade hook handed on before runs to its end; no later trade is read.
        assert ran == ["trade hook"] and given == {"updates": [], "trades": [None]}

    asyncio.run(main())


def test_an_exception_thrown_inside_python_gives_the_lock_back():
    # A native thread whose Python work throws must release the interpreter lock: otherwise the
    # caller never gets it back, and the exit waits for that thread for ever.
    from conftest import run_python
    done = run_python(
        "import ctypes, korvane\n"
        "lib = ctypes.CDLL(korvane.__file__)\n"
        "assert lib.korvane_testing_throw_inside_python() == 1\n"
        "print('returned')\n",
        timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "returned\n"


def test_a_native_task_throwing_a_plain_exception_fails_its_awaitable():
    throwing = ctypes.PyDLL(korvane.__file__).korvane_testing_throwing_future
    throwing.argtypes = [ctypes.c_char_p]
    throwing.restype = ctypes.py_object

    async def main():
        with pytest.raises(Exception) as raised:
            await asyncio.wait_for(throwing(b"not a defect"), 30)
        return raised.value

    stopped = asyncio.run(main())
    assert type(stopped).__name__ == "TaskStopped"
    assert str(stopped) == "not a defect"
