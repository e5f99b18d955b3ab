"""Pushes of a private stream delivered to a Python strategy, against the local Bybit stand-in:
the standalone Trader subscribes to position updates, and each push the stand-in is told to send
is timed from the telling to the return of the listen that delivers it.

Per round, two rows of --pushes pushes each, one push at a time:
- idle: nothing else runs;
- busy: meanwhile --width REST calls (the open orders of BTCUSDT) are always under way on the
  same Trader, each one's end starting the next, so the scheduler's workers carry the calls'
  requests and answers while the pushes come.
Gives, per row, the median and 95th percentile of the delivery time over the round's pushes, and
the process CPU per push (busy: the calls' CPU included), and in the busy row the calls made.

    PYTHONPATH=build/python/primary /usr/bin/python3 bench/stream_push_bench.py [--pushes 200] [--rounds 5]

Needs the build's stand-ins (build/tests/korvane_bybit_mock, the management-service mock).
The stand-in is told over a pipe; the pipe's round trip (well under a millisecond) is part of
every figure, with either build alike.
"""
import argparse
import asyncio
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))

import korvane  # noqa: E402,F401
from conftest import BybitMock, ManagementMock  # noqa: E402

KEY, SECRET = "test-key", "test-secret"
SECRETS = {"secrets": [{"secret": {"id": "s1"},
                        "values": {"type": "exchange",
                                   "data": {"exchange": "BYBIT_LINEAR", "api_key": KEY, "api_secret": SECRET,
                                            "environment": "Testnet"}}}]}


def position_push(n):
    position = {"positionIdx": 0, "tradeMode": 1, "riskId": 1, "symbol": "BTCUSDT", "side": "Sell",
                "size": f"{1 + n % 1000}", "entryPrice": "30000", "markPrice": "30000", "leverage": "5",
                "positionValue": "15000.5", "positionIM": "30", "positionMM": "3", "unrealisedPnl": "-1.25",
                "cumRealisedPnl": "2.5", "createdTime": "1", "updatedTime": "1700000000000", "tpslMode": "Full",
                "liqPrice": "24000", "category": "linear", "positionStatus": "Normal"}
    return json.dumps({"id": f"p{n}", "topic": "position", "creationTime": 1700000000000, "data": [position]},
                      separators=(",", ":"))


async def subscribed(bybit):
    for _ in range(400):
        frames = bybit.ask("stream")["frames"]
        if any('"op":"subscribe"' in f.replace(" ", "") for f in frames):
            return
        await asyncio.sleep(0.05)
    raise RuntimeError("the position stream never subscribed")


async def pushes(trader, bybit, count, first):
    times, cpu = [], time.process_time()
    for n in range(first, first + count):
        listening = asyncio.ensure_future(trader.listen_position_update())
        await asyncio.sleep(0)  # the listen is waiting before the push is told
        began = time.perf_counter()
        bybit.ask("push " + position_push(n))
        await asyncio.wait_for(listening, 10)
        times.append(time.perf_counter() - began)
    return times, (time.process_time() - cpu) / count


async def busy_pushes(trader, bybit, count, first, width):
    from korvane.models import Symbol
    symbol = Symbol(base="BTC", quote="USDT")
    stop, calls = False, 0

    async def keep_calling():
        nonlocal calls
        while not stop:
            await trader.get_open_orders(symbol)
            calls += 1

    callers = [asyncio.ensure_future(keep_calling()) for _ in range(width)]
    await asyncio.sleep(0.2)
    try:
        times, cpu = await pushes(trader, bybit, count, first)
    finally:
        stop = True
        await asyncio.gather(*callers)
    return times, cpu, calls


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


async def main(args):
    from korvane.models import Environment, Exchange
    from korvane.trader import Trader
    bybit = BybitMock(KEY, SECRET)
    management = ManagementMock("/tmp/korvane-stream-push-bench-management", script=SECRETS)
    try:
        os.environ.update(MANAGEMENT_API_URL=management.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                          SSL_CERT_FILE=bybit.ca_file)
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_position_update()
        await subscribed(bybit)
        await pushes(trader, bybit, 20, 0)  # warm
        results = {"idle_median_ms": [], "idle_p95_ms": [], "idle_cpu_us": [],
                   "busy_median_ms": [], "busy_p95_ms": [], "busy_cpu_us": [], "busy_calls": []}
        first = 100
        for _ in range(args.rounds):
            times, cpu = await pushes(trader, bybit, args.pushes, first)
            first += args.pushes
            results["idle_median_ms"].append(statistics.median(times) * 1e3)
            results["idle_p95_ms"].append(quantile(times, 0.95) * 1e3)
            results["idle_cpu_us"].append(cpu * 1e6)
            times, cpu, calls = await busy_pushes(trader, bybit, args.pushes, first, args.width)
            first += args.pushes
            results["busy_median_ms"].append(statistics.median(times) * 1e3)
            results["busy_p95_ms"].append(quantile(times, 0.95) * 1e3)
            results["busy_cpu_us"].append(cpu * 1e6)
            results["busy_calls"].append(calls)
        print(f"{sys.version.split()[0]}, {args.rounds} rounds of {args.pushes} pushes (median over rounds)")
        for row in ("idle", "busy"):
            extra = (f", {statistics.median(results['busy_calls']):.0f} calls beside, {args.width} at a time"
                     if row == "busy" else "")
            print(f"  {row}: delivery median {statistics.median(results[row + '_median_ms']):.3f} ms, "
                  f"p95 {statistics.median(results[row + '_p95_ms']):.3f} ms, "
                  f"cpu {statistics.median(results[row + '_cpu_us']):.0f} us a push{extra}")
        if args.json:
            print(json.dumps(results))
        del trader  # its stream closes before the stand-in stops
        await asyncio.sleep(0.2)
    finally:
        management.stop()
        bybit.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pushes", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--width", type=int, default=8)
    parser.add_argument("--json", action="store_true")
    asyncio.run(main(parser.parse_args()))
