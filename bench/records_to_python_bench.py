"""What a korvane record costs on its way to Python's logging: a task on a worker logs a burst of
INFO records (as a run logs its requests and responses), and a handler that only counts them takes
each through logging as any handler does. Per round, the wall time from the first record written
to the last one handled and the CPU time of the process over it, each per record.

    PYTHONPATH=build/python/primary /usr/bin/python3 bench/records_to_python_bench.py [--records 5000]

Two builds side by side, alternating:

    /usr/bin/python3 bench/compare_builds.py --build before=../main/build --build after=build --rounds 5 \\
        -- /usr/bin/python3 bench/records_to_python_bench.py

A burst stays below the 10,000 records that wait for a slow handler, so none is dropped. The last
line is a JSON object of the figures (lists: one a round).
"""
import argparse
import ctypes
import json
import logging
import statistics
import threading
import time

import korvane


class Counts(logging.Handler):
    def __init__(self, expected):
        super().__init__(level=0)
        self.seen = 0
        self.expected = expected
        self.all_seen = threading.Event()

    def emit(self, record):
        self.seen += 1
        if self.seen == self.expected:
            self.all_seen.set()


def one_round(lib, count):
    handler = Counts(count)
    logger = logging.getLogger("korvane.testing")
    logger.addHandler(handler)
    try:
        cpu, wall = time.process_time(), time.perf_counter()
        lib.korvane_testing_log_burst(count)
        if not handler.all_seen.wait(120):
            raise SystemExit(f"only {handler.seen} of {count} records reached the handler")
        return (time.perf_counter() - wall) / count * 1e9, (time.process_time() - cpu) / count * 1e9
    finally:
        logger.removeHandler(handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=5000, help="records a burst (below 10,000)")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    logging.getLogger("korvane").setLevel(logging.INFO)
    logging.getLogger("korvane").propagate = False
    lib = ctypes.CDLL(korvane.__file__)
    one_round(lib, args.records)  # warms the workers, the delivery thread and the logger cache
    walls, cpus = zip(*(one_round(lib, args.records) for _ in range(args.rounds)))
    print(f"{args.records} records a round, {args.rounds} rounds: median {statistics.median(walls):.0f} ns wall, "
          f"{statistics.median(cpus):.0f} ns CPU a record")
    print(json.dumps({"wall_ns_per_record": list(walls), "cpu_ns_per_record": list(cpus)}))


if __name__ == "__main__":
    main()
