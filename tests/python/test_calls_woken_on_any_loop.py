"""A call's future awaited by a task that is cancelled at every turn around the answer's arrival,
on the default loop and on a loop of the program's own that runs each callback through a function
of its own (as loops that time or trace their callbacks do, and loops whose handles are not
asyncio's), with every kind of task: told "had" exactly when the program got the answer (the
await returned it, or a callback of its own read it), else "given up", once, the await cancelled."""
import asyncio
import ctypes
import gc
import itertools
import json
import re
import sys
import textwrap
import threading

import pytest

import korvane
from test_trader import run_against_the_stand_in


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


CANCELLED_AS_THE_ANSWER_COMES = textwrap.dedent("""
    import asyncio, gc, json, logging, sys
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])
    logging.basicConfig(level=logging.WARNING, handlers=[Keep()])
    btc = Symbol(base="BTC", quote="USDT")

    class LoopRunningCallbacksThroughItsOwnFunction(asyncio.SelectorEventLoop):
        def call_soon(self, callback, *args, context=None):
            return super().call_soon(self._run_callback, callback, *args, context=context)

        def _run_callback(self, callback, *args):
            return callback(*args)

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        read = []
        async def waits(call):
            read.append((await call).client_order_id)
        # Each call's task is cancelled by a callback of the call's own, added before the task
        # awaits it, from 0 to 3 hops after the answer: the first runs before the task's
        # wake-up (it never resumes with the answer), the later ones after it.
        tasks = []
        for n, hops in enumerate([0, 1, 2, 3] * 2):
            call = trader.place_order(Exchange.BybitLinear, btc, OrderSide.Buy, OrderType.Market,
                                      TimeInForce.GTC, 0.01, 0.0, False, False, False, f"hops-{hops}-{n}")
            task = asyncio.ensure_future(waits(call))
            def cancel_later(_, hops=hops, task=task):
                if hops == 0:
                    task.cancel()
                else:
                    asyncio.get_running_loop().call_soon(cancel_later, None, hops - 1, task)
            call.add_done_callback(cancel_later)
            tasks.append(task)
            del call, task
        for task in tasks:
            try:
                await task
            except asyncio.CancelledError:
                pass
        del tasks, task
        gc.collect()
        given_up = sum("was given up by its caller" in r[2] for r in records)
        while sum(", given up by its caller, ended: " in r[2] for r in records) < given_up:
            await asyncio.sleep(0.01)
        return read

    loop = LOOP()
    read = loop.run_until_complete(main())
    loop.close()
    print(json.dumps({"read": read, "records": records}))
""")


@pytest.mark.parametrize("loop_name", LOOPS)
def test_a_placement_whose_task_is_cancelled_as_its_answer_comes_is_read_or_named_with_its_end(
        management_mock, bybit, loop_name):
    loop = {"default loop": "asyncio.SelectorEventLoop",
            "loop running callbacks through its own function": "LoopRunningCallbacksThroughItsOwnFunction"}[loop_name]
    out = run_against_the_stand_in(CANCELLED_AS_THE_ANSWER_COMES.replace("LOOP()", loop + "()"), management_mock, bybit)
    created = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    assert sorted(created) == sorted(f"hops-{hops}-{n}" for n, hops in enumerate([0, 1, 2, 3] * 2))
    quoted = re.compile(r'client id "([^"]+)"')
    given_up = [i for r in out["records"] if "was given up by its caller" in r[2] for i in quoted.findall(r[2])]
    ended = [i for r in out["records"] if ", given up by its caller, ended: " in r[2] for i in quoted.findall(r[2])]
    # The task cancelled before its wake-up never got its order; the others resumed with theirs.
    assert sorted(given_up) == sorted(ended) == sorted(i for i in created if i.startswith("hops-0-")), out
    assert sorted(out["read"]) == sorted(i for i in created if not i.startswith("hops-0-")), out
    assert len(out["records"]) == 2 * len(given_up), out


class LegFailed(Exception):
    pass


def run_task_group(helpers, factory, answers_at, fails_at):
    """Legs of a TaskGroup each awaiting a call answered at its turn of `answers_at`, beside a leg
    that fails at turn `fails_at`, which cancels the others."""
    loop = asyncio.SelectorEventLoop()
    if factory is not None:
        loop.set_task_factory(factory)
    told = [[] for _ in answers_at]
    got = [[] for _ in answers_at]

    async def main():
        calls = [helpers.call_future(loop, lambda had, n=n: told[n].append("had" if had else "given up"))
                 for n in range(len(answers_at))]

        async def leg(n):
            got[n].append(await calls[n])

        async def fails():
            for _ in range(fails_at + 1):
                await asyncio.sleep(0)
            raise LegFailed

        async def answers():
            for turn in range(8):
                for n, at in enumerate(answers_at):
                    if at == turn and not calls[n].done():
                        calls[n].set_result(n)
                await asyncio.sleep(0)
        answering = asyncio.ensure_future(answers())
        try:
            async with asyncio.TaskGroup() as group:
                for n in range(len(answers_at)):
                    group.create_task(leg(n))
                group.create_task(fails())
        except* LegFailed:
            pass
        await answering
    loop.run_until_complete(main())
    loop.close()
    gc.collect()
    return told, got


@pytest.mark.skipif(not hasattr(asyncio, "TaskGroup"), reason="asyncio.TaskGroup is Python 3.11's")
@pytest.mark.parametrize("task_kind", TASKS)
def test_legs_of_a_task_group_cancelled_by_a_failing_leg_at_every_turn_around_their_answers(helpers, task_kind):
    wrong = []
    for answers_at in itertools.product(range(5), repeat=2):
        for fails_at in range(6):
            told, got = run_task_group(helpers, TASKS[task_kind], answers_at, fails_at)
            for n, (leg_told, leg_got) in enumerate(zip(told, got)):
                if leg_told != (["had"] if leg_got else ["given up"]):
                    wrong.append((answers_at, fails_at, n, leg_got, leg_told))
    assert not wrong, wrong
