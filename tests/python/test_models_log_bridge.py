import json
import logging
import re
import subprocess
import textwrap

import pytest

from conftest import records_left, run_python

ERROR, WARN, INFO, DEBUG, TRACE = 1, 2, 3, 4, 5


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=0)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def records():
    handler = Collect()
    root = logging.getLogger()
    root.addHandler(handler)
    yield handler.records
    root.removeHandler(handler)


def send(native, level, target, message):
    native.korvane_testing_log(level, target.encode(), message.encode())


ROUTES = [
    # (level, target, Python logger or None when dropped, Python level)
    (INFO, "korvane::runtime", "korvane.runtime", 20),
    (INFO, "korvane", "korvane", 20),
    (ERROR, "zv_exchanges::bybit::linear::rest::client", "zv_exchanges.bybit.linear.rest.client", 40),
    (WARN, "zv_core::utils::precision", "zv_core.utils.precision", 30),
    (WARN, "bybit::ws::client", "bybit.ws.client", 30),
    (DEBUG, "korvane::runtime", None, None),
    (TRACE, "zv_core", None, None),
    (WARN, "korvane_extra", None, None),
    (ERROR, "korvanex::runtime", None, None),
    (ERROR, "hyper::client", None, None),
    (ERROR, "tokio", None, None),
]


@pytest.mark.parametrize("level,target,logger,python_level", ROUTES)
def test_records_reach_logging(native, records, level, target, logger, python_level):
    for name in {"korvane", "zv_core", "zv_exchanges", "bybit", target.replace("::", ".")}:
        logging.getLogger(name).setLevel(logging.DEBUG)
    send(native, level, target, "100% done: [Runtime] x")
    if logger is None:
        assert records == []
    else:
        [record] = records
        assert (record.name, record.levelno, record.getMessage()) == (logger, python_level, "100% done: [Runtime] x")
        assert (record.pathname, record.lineno) == ("korvane_testing", 1)


def test_python_levels_are_read_once_per_logger(native, records):
    quiet = logging.getLogger("korvane.quiet")
    quiet.setLevel(logging.WARNING)  # before first use: respected
    send(native, INFO, "korvane::quiet", "dropped")
    quiet.setLevel(logging.DEBUG)  # after first use: not seen
    send(native, INFO, "korvane::quiet", "still dropped")
    send(native, WARN, "korvane::quiet", "kept")

    loud = logging.getLogger("korvane.loud")
    loud.setLevel(logging.INFO)
    send(native, INFO, "korvane::loud", "first")
    loud.setLevel(logging.ERROR)
    send(native, INFO, "korvane::loud", "second")
    assert [r.getMessage() for r in records] == ["kept", "first", "second"]


def test_records_from_other_threads(native, records):
    logging.getLogger("korvane.threads").setLevel(logging.INFO)
    native.korvane_testing_log_from_thread(ERROR, b"korvane::threads", b"from a worker")
    [record] = records
    assert (record.name, record.levelno, record.getMessage()) == ("korvane.threads", 40, "from a worker")


def test_records_written_together_reach_python_with_nothing_between_them(native, records):
    # A handler that logs again as it sees the first of two records written together: its record
    # comes after the second, though the writer would have waited for the first's turn.
    logging.getLogger("korvane.together").setLevel(logging.INFO)

    class LogsOnTheFirst(logging.Handler):
        def emit(self, record):
            if record.getMessage() == "first":
                native.korvane_testing_log(INFO, b"korvane::together", b"seen the first")

    handler = LogsOnTheFirst()
    logging.getLogger("korvane.together").addHandler(handler)
    try:
        native.korvane_testing_log_together(b"korvane::together", b"first", b"second")
        native.korvane_testing_log(INFO, b"korvane::together", b"after")
    finally:
        logging.getLogger("korvane.together").removeHandler(handler)
    assert [(r.getMessage(), r.levelno) for r in records if r.name == "korvane.together"] == \
        [("first", 20), ("second", 30), ("seen the first", 20), ("after", 20)]


def test_logging_while_the_interpreter_exits():
    result = run_python(
        "import ctypes, logging, sys, korvane\n"
        "logging.basicConfig(level=logging.INFO, stream=sys.stdout, format='%(name)s %(message)s')\n"
        "lib = ctypes.CDLL(korvane.__file__)\n"
        "lib.korvane_testing_log_in_background(300)\n"
        "lib.korvane_testing_log(3, b'korvane::testing', b'started')\n")
    assert result.returncode == 0, result.stderr
    assert "korvane.testing started\n" in result.stdout, result.stdout
    assert result.stderr == ""


def test_what_a_target_lets_through_stays_the_same_call_after_call(native, records):
    """More targets than a thread remembers, names that are prefixes of one another, asked again
    and again in turns: each record is kept or dropped as its logger's level and the filters say."""
    levels = {f"korvane::turns{i}": (logging.DEBUG, logging.INFO, logging.WARNING, logging.ERROR)[i % 4]
              for i in (1, 2, 3, 10, 11, 12, 13, 20, 21, 30, 31, 100)}
    for target, level in levels.items():
        logging.getLogger(target.replace("::", ".")).setLevel(level)
    python_levels = {ERROR: 40, WARN: 30, INFO: 20, DEBUG: 10}
    expected = []
    for turn in range(3):
        for target, threshold in levels.items():
            for level, python_level in python_levels.items():
                message = f"{target} {level} {turn}"
                send(native, level, target, message)
                if level != DEBUG and python_level >= threshold:
                    expected.append(message)
    assert [r.getMessage() for r in records] == expected


def test_a_record_keeps_the_time_it_was_logged_at_behind_a_slow_handler():
    # A task logs a burst; a handler taking 2 ms a record lets the later ones wait in the queue.
    # Each record's times are those of its logging (written in its text), not of its handling.
    result = run_python(
        "import ctypes, json, logging, time, korvane\n"
        "seen = []\n"
        "class Slow(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        seen.append((record.getMessage(), record.created, record.msecs, record.relativeCreated,\n"
        "                     record.threadName))\n"
        "        time.sleep(0.002)\n"
        "logger = logging.getLogger('korvane.testing')\n"
        "logger.setLevel(logging.INFO)\n"
        "logger.addHandler(Slow())\n"
        "ctypes.CDLL(korvane.__file__).korvane_testing_log_burst(100)\n"
        "deadline = time.monotonic() + 20\n"
        "while len(seen) < 100 and time.monotonic() < deadline:\n"
        "    time.sleep(0.01)\n"
        "print(json.dumps({'seen': seen, 'start': logging._startTime}))\n",
        timeout=60)
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout)
    seen = out["seen"]
    assert [message.split(" at ")[0] for message, *_ in seen] == [f"burst {i}" for i in range(100)]
    late = []
    for message, created, msecs, relative, thread in seen:
        logged = int(message.split(" at ")[1]) / 1e9
        late.append(created - logged)
        assert abs(msecs - (created % 1) * 1000) < 1.01
        assert abs(relative - (created - out["start"]) * 1000) < 1
        assert thread == "korvane-delivery"
    assert max(late) < 0.005 and min(late) > -0.005, f"created off by {min(late):.4f} to {max(late):.4f} s"


def test_records_beyond_the_queue_are_dropped_and_one_warning_counts_them():
    # The handler holds the first record until the whole burst is logged: 10,000 records wait at
    # most, the others are dropped; once the handler goes on, one WARNING says how many were.
    result = run_python(
        "import ctypes, json, logging, threading, time, korvane\n"
        "go, seen = threading.Event(), []\n"
        "class Held(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        go.wait(30)\n"
        "        seen.append((record.name, record.levelname, record.getMessage()))\n"
        "logging.getLogger().addHandler(Held())\n"
        "logging.getLogger('korvane').setLevel(logging.INFO)\n"
        "ctypes.CDLL(korvane.__file__).korvane_testing_log_burst(10100)\n"
        "time.sleep(1)\n"
        "go.set()\n"
        "deadline = time.monotonic() + 30\n"
        "while not any(level == 'WARNING' for _, level, _ in seen) and time.monotonic() < deadline:\n"
        "    time.sleep(0.05)\n"
        "time.sleep(0.2)\n"
        "print(json.dumps(seen))\n",
        timeout=90)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    warnings = [message for name, level, message in seen if level == "WARNING"]
    burst = [message for name, level, message in seen if level == "INFO"]
    assert len(warnings) == 1, warnings
    dropped = int(warnings[0].split()[0])
    assert warnings[0] == f"{dropped} log records were dropped: Python's log handlers did not keep up with them"
    assert seen[[level for _, level, _ in seen].index("WARNING")][0] == "korvane.logging"
    assert 10_000 <= len(burst) <= 10_001 and len(burst) + dropped == 10_100
    numbers = [int(message.split()[1]) for message in burst]
    assert numbers == sorted(numbers)  # those kept, in their order


# Records written as the program ends, and whether each one's logger takes it as the exit
# begins: korvane.testing at INFO, its .quiet at ERROR (and .quiet.child through it), its .off
# disabled. (level, target, taken)
AT_THE_END = [
    (WARN, "korvane::testing", True),
    (INFO, "korvane::testing", True),
    (ERROR, "korvane::testing", True),
    (WARN, "korvane::testing::quiet", False),
    (ERROR, "korvane::testing::quiet", True),
    (WARN, "korvane::testing::quiet::child", False),
    (ERROR, "korvane::testing::off", False),
]
PYTHON_LEVELS = {ERROR: "ERROR", WARN: "WARNING", INFO: "INFO"}

# The records of AT_THE_END are written by the main thread while the program's handler is inside
# a record of a worker's ("burst 0 at ..."), so they wait in the queue behind it; then the program
# ends. "takes each": the handler writes each record to standard output as it comes.
# "blocks": it never returns from the worker's record. "interrupted": and the user presses Ctrl-C
# as the exit waits for it (the signal is sent once the exit hooks registered after korvane's,
# which run before its own, are done, and lands as korvane's hook waits without the lock).
ENDS_WITH_RECORDS = textwrap.dedent("""
    import ctypes, logging, sys, threading, korvane
    held = ctypes.PyDLL(korvane.__file__)
    held.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    inside = threading.Event()
    class Handler(logging.Handler):
        def emit(self, record):
            inside.set()
            if BLOCKS:
                threading.Event().wait()
            print("HANDLED", record.levelname, record.name, record.getMessage(), flush=True)
    logging.getLogger().addHandler(Handler())
    logging.getLogger("korvane").setLevel(logging.INFO)
    logging.getLogger("korvane.testing.quiet").setLevel(logging.ERROR)
    logging.getLogger("korvane.testing.off").disabled = True
    held.korvane_testing_log_burst(1)
    inside.wait()
    for level, target in TARGETS:
        held.korvane_testing_log(level, target.encode(), f"{target} at {level}".encode())
    if INTERRUPTED:
        import atexit, os, signal
        exiting = threading.Event()
        def press_ctrl_c():
            exiting.wait()
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=press_ctrl_c, daemon=True).start()
        atexit.register(exiting.set)
""")

# How the handler meets the end: (blocks, interrupted).
ENDS = {
    "takes each": (False, False),
    "blocks": (True, False),
    "blocks, interrupted": (True, True),
}


# At a normal end every record reaches the handler and korvane writes nothing itself. Those the
# exit leaves to a handler that never returns korvane writes to standard error once the
# interpreter is gone, in their order, by the rule of logging.lastResort: those at WARNING or above
# that their loggers take; the INFO records (the handler's own among them) are dropped. A Ctrl-C
# as the exit waits is told as one raised in an exit hook is, and the exit still ends.
@pytest.mark.parametrize("end", list(ENDS))
def test_records_the_exit_leaves_reach_standard_error_as_logging_last_resort_writes_them(end):
    blocks, interrupted = ENDS[end]
    targets = [(level, target) for level, target, _ in AT_THE_END]
    program = (ENDS_WITH_RECORDS.replace("BLOCKS", repr(blocks)).replace("INTERRUPTED", repr(interrupted))
               .replace("TARGETS", repr(targets)))
    try:
        result = run_python(program, timeout=60)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"the program had not ended 60 s after it began: {hung.stderr}")
    assert result.returncode == 0, result.stderr
    taken = [[PYTHON_LEVELS[level], target.replace("::", "."), f"{target} at {level}"]
             for level, target, takes in AT_THE_END if takes]
    handled = [line.split(" ", 3)[1:] for line in result.stdout.splitlines() if line.startswith("HANDLED ")]
    rest, left = records_left(result.stderr)
    if interrupted:
        assert re.fullmatch(r"Exception ignored in.*\nKeyboardInterrupt: \n", rest, re.DOTALL), result.stderr
    else:
        assert rest == "", result.stderr
    if blocks:
        assert (handled, left) == ([], [record for record in taken if record[0] != "INFO"]), result.stderr
    else:
        assert (handled[1:], left, result.stderr) == (taken, [], ""), result
        assert handled[0][:2] == ["INFO", "korvane.testing"] and handled[0][2].startswith("burst 0 at ")
