"""Ctrl-C over a backtest's whole run and at its very end, alone and followed by its caller's
cancel: each interrupt is said once, by the run or by Python's handler, and one the run ended by
keeps its shutdown WARNING. In a process of their own: they count the run's INFO records."""
import asyncio
import os
import signal
import threading
import time

from test_runtime_backtest import (DATA_TOPIC, SHUTDOWN, TradesEveryCandle, config, data_service,  # noqa: F401
                                   services)
from korvane.runtime import Runtime


RECEIVED_SIGINT = ("korvane.runtime", "INFO", "Received SIGINT, shutting down...")
CONNECTING = ("korvane.runtime", "INFO", "Connecting to runtime with mode Backtest...")


def said_once(records, interrupts, native, bound=10):
    """(times the run said a Ctrl-C, times Python's handler had one), once every record the run
    wrote is in and one of the two has the interrupt, or after `bound` seconds."""
    for _ in range(int(bound / 0.005)):
        native.korvane_testing_log(3, b"korvane::testing", b"the run's records are in")
        if ("korvane.testing", "INFO", "the run's records are in") in records:
            if records.count(RECEIVED_SIGINT) + len(interrupts) >= 1:
                break
        time.sleep(0.005)
    # The run's INFO records reach Python at all: no count of them here is read from none.
    assert CONNECTING in records, records
    return records.count(RECEIVED_SIGINT), len(interrupts)


class InterruptedAsItEnds(TradesEveryCandle):
    """Raises SIGINT `offset` seconds after its on_backtest_complete, from another thread: at the
    run's own end, swept over it."""

    def __init__(self, offset):
        super().__init__(0)
        self.offset = offset

    async def on_backtest_complete(self, trader):
        threading.Timer(self.offset, os.kill, (os.getpid(), signal.SIGINT)).start()


def test_a_ctrl_c_as_a_backtest_ends_is_the_runs_or_pythons(records, native):
    # A Ctrl-C over the last milliseconds of a run, as it ends by itself and gives SIGINT back:
    # the run says it, or Python's handler has it; it is never lost between the two.
    async def main(offset):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), InterruptedAsItEnds(offset))
        return (await asyncio.gather(asyncio.wait_for(runtime.start(), 20), return_exceptions=True))[0]

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("Python's"))
    lost = []
    try:
        for offset in [0.00005 * i for i in range(40)] * 2:
            if len(lost) >= 3:
                break
            records.clear()
            interrupts.clear()
            ended = asyncio.run(main(offset))
            assert not isinstance(ended, BaseException), (offset, repr(ended))
            # Both are due at once: Python's at its next step, the run's before its outcome.
            korvanes, pythons = said_once(records, interrupts, native, bound=2)
            assert korvanes + pythons <= 1, (offset, korvanes, pythons)
            noted = [r for r in records if r[1] in ("ERROR", "WARNING", "CRITICAL")]
            assert noted == [SHUTDOWN] * (ended.trades == {}), (offset, noted)
            if korvanes + pythons == 0:
                lost.append(offset)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert lost == [], f"Ctrl-Cs seen by nobody, at {lost} s after on_backtest_complete"


def test_a_backtest_interrupted_then_cancelled_keeps_the_interrupts_warning(records, native):
    # A Ctrl-C in the first half of a run (it cannot have ended by itself yet), then, once the run
    # has said it ("Received SIGINT" is in Python's logging), a cancel by its caller: the run was
    # stopped by the interrupt, and says its shutdown WARNING once, whoever reads its end first.
    async def main(delay):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), TradesEveryCandle(0))
        began = time.monotonic()
        run = asyncio.ensure_future(runtime.start())
        if delay is not None:
            await asyncio.wait([run], timeout=delay)
            os.kill(os.getpid(), signal.SIGINT)
            for _ in range(4000):
                if RECEIVED_SIGINT in records or interrupts or run.done():
                    break
                await asyncio.sleep(0.002)
            run.cancel()
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        return ended, time.monotonic() - began

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("Python's"))
    try:
        data_service("reset", {})
        length = min(asyncio.run(main(None))[1] for _ in range(3))
        demoted, kept = [], 0
        for i in range(40):
            delay = length / 2 * i / 40
            records.clear()
            interrupts.clear()
            ended, _ = asyncio.run(main(delay))
            korvanes, pythons = said_once(records, interrupts, native, bound=2)
            assert korvanes + pythons <= 1, (delay, korvanes, pythons)
            if not korvanes or not isinstance(ended, BaseException) and ended.trades:
                continue  # Python's, or one the run met as it had ended by itself
            noted = [r for r in records if r[1] in ("ERROR", "WARNING", "CRITICAL")]
            assert noted in ([], [SHUTDOWN]), (delay, noted)
            if noted:
                kept += 1
            else:
                demoted.append(round(delay, 4))
        assert demoted == [], f"{len(demoted)} interrupts said by the run lost their WARNING to a later cancel " \
                              f"(kept in {kept}), at {demoted[:5]} s"
    finally:
        signal.signal(signal.SIGINT, previous)
        data_service("reset", {})


def test_a_backtest_interrupted_at_any_moment_of_its_run_ends_and_says_the_interrupt_once(records, native):
    # A Ctrl-C swept from the call of start() to past the run's end: each is the run's (said once,
    # the run ends with an empty result and one shutdown WARNING, or with its trades where the
    # run had ended by itself) or, before the run's watcher is in place or after it has gone,
    # Python's; never both, never neither, and the run always ends.
    async def main(turns, delay):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), TradesEveryCandle(0))
        began = time.monotonic()
        run = asyncio.ensure_future(runtime.start())
        for _ in range(turns):
            await asyncio.sleep(0)
        if delay is not None:
            await asyncio.wait([run], timeout=delay)
        os.kill(os.getpid(), signal.SIGINT)
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        return ended, time.monotonic() - began

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("Python's"))

    try:
        data_service("reset", {})
        wholes = [asyncio.run(main(0, 60)) for _ in range(3)]
        assert all(not isinstance(whole, BaseException) and whole.trades for whole, _ in wholes), wholes
        length = min(took for _, took in wholes)
        said_once(records, interrupts, native, bound=2)
        step = length * 1.25 / 30
        moments = [(turns, None) for turns in range(6)] + [(0, step * i) for i in range(60)]
        kinds = []
        for turns, delay in moments:
            records.clear()
            interrupts.clear()
            ended, _ = asyncio.run(main(turns, delay))
            assert not isinstance(ended, BaseException), (turns, delay, repr(ended))
            korvanes, pythons = said_once(records, interrupts, native, bound=2)
            assert korvanes + pythons == 1, (turns, delay, korvanes, pythons, repr(ended),
                                             " | ".join(r[2][:40] for r in records if r[0] == "korvane.runtime"))
            noted = [r for r in records if r[1] in ("ERROR", "WARNING", "CRITICAL")]
            stopped = ended.trades == {}
            assert noted == [SHUTDOWN] * stopped, (turns, delay, noted, repr(ended))
            assert korvanes == 1 or not stopped, (turns, delay, repr(ended))
            kinds.append("stopped" if stopped else "korvane's" if korvanes else "Python's")
            if delay is not None and delay >= length * 1.25 and kinds[-1] == "Python's":
                break
        assert "stopped" in kinds and kinds[-1] == "Python's", kinds
    finally:
        signal.signal(signal.SIGINT, previous)
        data_service("reset", {})


def test_a_second_ctrl_c_as_an_interrupted_run_winds_down_is_pythons(records, native):
    # Ctrl-C pressed twice while the strategy starts, the second a few loop steps after the
    # first: the first is the run's (said once, with its shutdown WARNING); the second, which no
    # run takes, is Python's handler's. Neither is lost.
    from test_runtime_backtest import NeverStarts

    async def main(strategy, steps):
        runtime = Runtime()
        await runtime.connect(config(datasource_topics=[DATA_TOPIC]), strategy)
        run = asyncio.ensure_future(runtime.start())
        await asyncio.wait([run, asyncio.ensure_future(strategy.entered.wait())], timeout=20,
                           return_when=asyncio.FIRST_COMPLETED)
        assert not run.done()
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(steps):
            await asyncio.sleep(0)
        os.kill(os.getpid(), signal.SIGINT)
        ended = (await asyncio.gather(asyncio.wait_for(run, 20), return_exceptions=True))[0]
        for _ in range(1000):  # Python's handler runs at the main thread's next step
            if interrupts:
                break
            await asyncio.sleep(0.005)
        return ended

    interrupts = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupts.append("Python's"))
    lost = []
    try:
        data_service("reset", {})
        for steps in [1, 2, 3, 5, 8, 13, 21]:
            if lost:
                break
            records.clear()
            interrupts.clear()
            ended = asyncio.run(main(NeverStarts("on_init"), steps))
            assert not isinstance(ended, BaseException) and ended.trades == {}, (steps, repr(ended))
            korvanes, pythons = said_once(records, interrupts, native, bound=2)
            assert korvanes == 1 and records.count(SHUTDOWN) == 1, (steps, korvanes, records.count(SHUTDOWN))
            if pythons != 1:
                lost.append(steps)
    finally:
        signal.signal(signal.SIGINT, previous)
        data_service("reset", {})
    assert lost == [], f"a second Ctrl-C, {lost[0]} loop steps after the first, was seen by nobody"
