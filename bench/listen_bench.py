"""Order updates delivered through the standalone Trader's listens, against the local Bybit
stand-in, which pushes an order's creation on its private stream once it has answered the
placement.

Per round:
- sequential: place a resting order, then await the listen that delivers its creation. Gives the
  median wall time from the placement to the update, and the process CPU per order.
- spun: 100 orders placed at once while a loop of listens, each bounded by `asyncio.wait_for`
  at --bound seconds, takes their updates. Gives the time until the last one arrived, and the
  listens made per update.

A warm-up round, not counted, first places as many orders at once, so the counted rounds reuse the
connections it opened: a first batch of placements at once opens a connection for each (a TLS
handshake each), several times a warm round's time, and the cold figure is printed on its own.

    PYTHONPATH=build/python/primary:build/python/pytest-shim /usr/bin/python3 bench/listen_bench.py [--orders 100] [--rounds 5]

Needs the build's stand-ins (build/tests/korvane_bybit_mock, the management-service mock).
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


def resting_order(trader, n):
    from korvane.models import Exchange, OrderSide, OrderType, Symbol, TimeInForce
    return trader.place_order(Exchange.BybitLinear, Symbol(base="BTC", quote="USDT"), OrderSide.Buy, OrderType.Limit,
                              TimeInForce.PostOnly, 0.01, 20000.0 + n % 1000, False, False, False, f"lb-{n}")


async def sequential(trader, orders, first):
    walls, cpu = [], time.process_time()
    for n in range(first, first + orders):
        began = time.perf_counter()
        listening = trader.listen_order_update()
        await resting_order(trader, n)
        await asyncio.wait_for(listening, 10)
        walls.append(time.perf_counter() - began)
    return statistics.median(walls), (time.process_time() - cpu) / orders


async def spun(trader, orders, first, bound):
    got, listens = 0, 0

    async def follow():
        nonlocal got, listens
        while got < orders:
            listens += 1
            try:
                await asyncio.wait_for(trader.listen_order_update(), bound)
                got += 1
            except asyncio.TimeoutError:
                pass

    following = asyncio.ensure_future(follow())
    began = time.perf_counter()
    await asyncio.gather(*(resting_order(trader, n) for n in range(first, first + orders)))
    await asyncio.wait_for(following, 120)
    return time.perf_counter() - began, listens / orders


async def main(args):
    from korvane.models import Environment, Exchange, Symbol
    from korvane.trader import Trader
    bybit = BybitMock(KEY, SECRET)
    management = ManagementMock("/tmp/korvane-listen-bench-management", script=SECRETS)
    try:
        os.environ.update(MANAGEMENT_API_URL=management.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                          SSL_CERT_FILE=bybit.ca_file)
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        async def clear():
            await trader.cancel_all_orders(Symbol(base="BTC", quote="USDT"))
            # Drain the cancellations' updates before the next round.
            while True:
                try:
                    await asyncio.wait_for(trader.listen_order_update(), 0.3)
                except asyncio.TimeoutError:
                    break

        await sequential(trader, 20, 0)  # warm
        first = 100
        cold, _ = await spun(trader, args.orders, first, args.bound)  # opens the connections the rounds reuse
        first += args.orders
        await clear()
        results = {"median_ms": [], "cpu_us": [], "spun_s": [], "listens_per_update": [], "cold_spun_s": cold}
        for _ in range(args.rounds):
            median, cpu = await sequential(trader, args.orders, first)
            first += args.orders
            took, per_update = await spun(trader, args.orders, first, args.bound)
            first += args.orders
            await clear()
            results["median_ms"].append(median * 1e3)
            results["cpu_us"].append(cpu * 1e6)
            results["spun_s"].append(took)
            results["listens_per_update"].append(per_update)
        print(f"{sys.version.split()[0]}, {args.rounds} rounds of {args.orders} orders (median over rounds)")
        print(f"  sequential: placement to update {statistics.median(results['median_ms']):.3f} ms, "
              f"cpu {statistics.median(results['cpu_us']):.0f} us an order")
        print(f"  spun at {args.bound * 1e3:g} ms: all updates in {statistics.median(results['spun_s']):.3f} s, "
              f"{statistics.median(results['listens_per_update']):.1f} listens an update "
              f"(the warm-up's, opening its connections: {cold:.3f} s)")
        if args.json:
            print(json.dumps(results))
        del trader  # its stream closes before the stand-in stops
        await asyncio.sleep(0.2)
    finally:
        management.stop()
        bybit.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orders", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bound", type=float, default=0.0001)
    parser.add_argument("--json", action="store_true")
    asyncio.run(main(parser.parse_args()))
