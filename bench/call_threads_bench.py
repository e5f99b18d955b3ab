"""Where a Trader call's wake-ups and CPU go, thread by thread: the Trader recipe of
live_call_bench.py (place, list, cancel) against the local Bybit stand-in, with the voluntary
context switches and the CPU time of each of the process's threads (the caller's Python thread,
the scheduler's workers, the delivery threads) per call, and each call's median wall time.

    PYTHONPATH=build/python/primary /usr/bin/python3 bench/call_threads_bench.py [--cycles 2000] \\
        [--calls place,list,cancel]

`--calls place,cancel` leaves the list out, so that a run is placements and their cancels alone.
Needs the stand-ins of the build on PYTHONPATH and its management-service modules (or
KORVANE_MANAGEMENT_PYTHON_DIR naming them), as live_call_bench.py does. With --hold SECONDS the
process prints its pid and waits that long after its warm-up, for a profiler to attach
(`perf record -g -p PID`, `perf record -e sched:sched_switch -e sched:sched_wakeup -p PID`).
"""
import argparse
import asyncio
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
sys.path.insert(0, HERE)

import live_call_bench as live  # noqa: E402


def thread_figures():
    """Each thread's voluntary context switches and CPU time (us) so far, by "name/tid"."""
    figures = {}
    for thread in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{thread}/comm") as f:
                name = f"{f.read().strip()}/{thread}"
            with open(f"/proc/self/task/{thread}/status") as f:
                switches = sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
            with open(f"/proc/self/task/{thread}/schedstat") as f:
                cpu_us = int(f.read().split()[0]) / 1000
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        figures[name] = (switches, cpu_us)
    return figures


async def run(args):
    client = live.Korvane()
    await live.warm(client)
    if args.hold:
        print(f"pid {os.getpid()}", flush=True)
        await asyncio.sleep(args.hold)
    calls = args.calls.split(",")
    walls = {name: [] for name in calls}

    async def timed(name, call, *args):
        # The clock starts before the call is made: korvane's calls send their request as they
        # are made, before their future is awaited.
        began = time.perf_counter()
        result = await call(*args)
        walls[name].append((time.perf_counter() - began) * 1e6)
        return result

    before = thread_figures()
    began = time.perf_counter()
    for _ in range(args.cycles):
        order_id = await timed("place", client.place)
        if "list" in walls:
            await timed("list", client.call)
        await timed("cancel", client.cancel, order_id)
    elapsed = time.perf_counter() - began
    after = thread_figures()
    made = args.cycles * len(calls)
    print(f"{made} calls in {elapsed:.2f} s, load average {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
    for name in calls:
        print(f"  {name:6s} median wall {statistics.median(walls[name]):.0f} us")
    print("per call, by thread: voluntary switches, CPU (us)")
    for name, (switches, cpu_us) in sorted(after.items(), key=lambda item: -item[1][1]):
        was = before.get(name, (0, 0.0))
        if switches - was[0] or cpu_us - was[1] >= 0.05 * made:
            print(f"  {name:28s} {(switches - was[0]) / made:5.2f}  {(cpu_us - was[1]) / made:7.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cycles", type=int, default=2000)
    parser.add_argument("--calls", default="place,list,cancel", choices=("place,list,cancel", "place,cancel"))
    parser.add_argument("--hold", type=float, default=0.0, help="seconds to wait after the warm-up, pid printed")
    args = parser.parse_args()
    import korvane  # noqa: F401  the stand-ins are found beside it
    from conftest import BybitMock, ManagementMock

    bybit = BybitMock(live.KEY, live.SECRET)
    management = ManagementMock(f"/tmp/korvane-call-threads-bench-management-{os.getpid()}", script=live.SECRETS)
    try:
        os.environ.update(MANAGEMENT_API_URL=management.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                          SSL_CERT_FILE=bybit.ca_file)
        asyncio.run(run(args))
    finally:
        management.stop()
        bybit.stop()


if __name__ == "__main__":
    main()
