import ctypes
import datetime as dt
import json
import logging
import os
import re
import subprocess
import sys

import pytest

import korvane

UTC = dt.timezone.utc

# The REST clients of the traders these tests build, here and in every interpreter they start,
# wait a minute for the stand-ins: on a loaded machine only a hang reaches that. A test of the
# product's own bound takes the variable out of its environment.
os.environ.setdefault("KORVANE_TEST_REST_PATIENCE", "60")


def pytest_collection_modifyitems(config, items):
    # KORVANE_TEST_PART "k/n": this run takes every n-th test from the k-th on, so that ctest runs
    # a long file in n parts beside each other (a file says how many: see tests/CMakeLists.txt).
    part = os.environ.get("KORVANE_TEST_PART")
    if not part:
        return
    k, n = (int(number) for number in part.split("/"))
    kept = [item for at, item in enumerate(items) if at % n == k - 1]
    config.hook.pytest_deselected(items=[item for at, item in enumerate(items) if at % n != k - 1])
    items[:] = kept


@pytest.fixture(scope="session")
def m():
    """The korvane.models module."""
    return korvane.models


@pytest.fixture(scope="session")
def native():
    """The extension's shared object, for its test seams (ctypes releases the GIL per call)."""
    lib = ctypes.CDLL(korvane.__file__)
    lib.korvane_testing_log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    lib.korvane_testing_log_from_thread.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    lib.korvane_testing_log_in_background.argtypes = [ctypes.c_int]
    lib.korvane_testing_log_together.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.korvane_testing_answer_in_place.argtypes = [ctypes.c_int]
    return lib


# Part of a script (see run_python) whose connect() is left on its way by a Bybit stand-in that
# never answers it (its command `stall`) as the event loop ends: `seen(text)` is an event set
# once korvane writes a record beginning with `text`; `given_up_and_closed(ask, event,
# accepted)` waits (8 s at most each) for that event and until the stand-in, asked through
# `ask`, has seen its `accepted` REST connections closed.
CONNECT_GIVEN_UP = """
import logging, threading, time

def seen(text):
    event = threading.Event()
    class Seen(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith(text):
                event.set()
    logging.getLogger("korvane").addHandler(Seen())
    logging.getLogger("korvane").setLevel(logging.INFO)
    return event

def given_up_and_closed(ask, given_up, accepted):
    out = {"given_up": given_up.wait(8)}
    deadline = time.monotonic() + 8
    while ask("rest")["closed"] < accepted and time.monotonic() < deadline:
        time.sleep(0.05)
    out["after"] = ask("rest")
    return out
"""


def run_python(code, timeout=120, **env_overrides):
    """Runs `code` in a fresh interpreter that imports the same build of korvane; an override of
    None takes that variable out of its environment."""
    env = {key: value for key, value in dict(os.environ, **env_overrides).items() if value is not None}
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


# The line korvane writes to standard error itself, once the interpreter is gone, before the records
# the exit left (its handlers had not taken them within its bound), one a line: "WARNING name: text";
# as logging.lastResort, only those at WARNING or above that their loggers let through.
RECORDS_LEFT = re.compile(r"^korvane: Python's log handlers had not taken (\d+) records? at WARNING or above "
                          r"within the exit's 5 s"
                          r".*follows?:\n", re.MULTILINE)


def records_left(err):
    """`err` (a program's standard error) without the records its exit left, and those records,
    each as [level, logger, message] (none when none was left)."""
    found = RECORDS_LEFT.search(err)
    if found is None:
        return err, []
    lines = err[found.end():].splitlines(keepends=True)
    count = int(found[1])
    assert len(lines) >= count, err
    left = [list(re.fullmatch(r"([A-Z]+|Level \d+) ([\w.]+): (.*)\n", line).groups()) for line in lines[:count]]
    return err[:found.start()] + "".join(lines[count:]), left


@pytest.fixture(scope="session")
def new(native, m):
    """Makes a default record of any record class, as the module hands records to Python."""
    make = ctypes.PyDLL(korvane.__file__).korvane_testing_new_record
    make.argtypes = [ctypes.c_char_p]
    make.restype = ctypes.py_object

    def new(name, **fields):
        record = make(name.encode())
        for key, value in fields.items():
            setattr(record, key, value)
        return record

    return new


@pytest.fixture(scope="session")
def domain_text():
    """The domain form of a Python record as the runtime receives it: "ok: <debug text>",
    "error: <message>" or "stop: <message>"."""
    seam = ctypes.PyDLL(korvane.__file__).korvane_testing_domain_text
    seam.argtypes = [ctypes.c_char_p, ctypes.py_object]
    seam.restype = ctypes.py_object
    return lambda record: seam(type(record).__name__.encode(), record)


class Records(logging.Handler):
    def __init__(self):
        super().__init__(level=0)
        self.records = []
        self.raw = []

    def emit(self, record):
        self.records.append((record.name, record.levelname, record.getMessage()))
        self.raw.append(record)


@pytest.fixture(scope="session", autouse=True)
def korvane_loggers_at_info():
    """korvane reads a logger's level once, at its first record; every test file sees its loggers at
    INFO, however many files one process runs and whichever logs first."""
    logging.getLogger("korvane").setLevel(logging.INFO)


@pytest.fixture
def captured():
    """The handler that keeps every record logged while the test runs, korvane's from INFO."""
    handler = Records()
    logging.getLogger().addHandler(handler)
    previous = logging.getLogger("korvane").level
    logging.getLogger("korvane").setLevel(logging.INFO)
    yield handler
    logging.getLogger("korvane").setLevel(previous)
    logging.getLogger().removeHandler(handler)


@pytest.fixture
def records(captured):
    """(logger, level, message) of every record logged while the test runs, korvane's from INFO."""
    return captured.records


@pytest.fixture
def log_records(captured):
    """The logging.LogRecord objects of every record logged while the test runs."""
    return captured.raw


MANAGEMENT_MOCK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mocks",
                               "management_service.py")


def management_protos_dir():
    """The Python modules generated at build time from the management service's .proto files."""
    if os.environ.get("KORVANE_MANAGEMENT_PYTHON_DIR"):
        return os.environ["KORVANE_MANAGEMENT_PYTHON_DIR"]
    build_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(korvane.__file__))))
    return os.path.join(build_dir, "generated", "python")


class ManagementMock:
    """tests/mocks/management_service.py on 127.0.0.1, as the C++ tests start it."""

    def __init__(self, directory, script=None, token="test-token", tls=None):
        import json
        os.makedirs(directory, exist_ok=True)
        script_file = os.path.join(directory, "script.json")
        with open(script_file, "w", encoding="utf-8") as f:
            json.dump(script if script is not None else {"secrets": []}, f)
        self.call_log = os.path.join(directory, "calls.jsonl")
        args = ["/usr/bin/python3", MANAGEMENT_MOCK, "--port", "0", "--print-port", "--exit-on-stdin-eof",
                "--protos", management_protos_dir(), "--token", token, "--call-log", self.call_log,
                "--script", script_file]
        if tls:
            args += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.tls = bool(tls)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def url(self, host="127.0.0.1"):
        return f"{'https' if self.tls else 'http'}://{host}:{self.port}"

    def calls(self):
        import json
        if not os.path.exists(self.call_log):
            return []
        with open(self.call_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


@pytest.fixture
def management_mock(tmp_path):
    """Starts management-service mocks (script=, token=, tls=(cert, key)); stopped after the test."""
    started = []

    def start(**options):
        mock = ManagementMock(str(tmp_path / f"management-{len(started)}"), **options)
        started.append(mock)
        return mock

    yield start
    for mock in started:
        mock.stop()


def build_dir():
    """The build directory of the korvane under test (it holds the stand-in binaries)."""
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(korvane.__file__))))


class BybitMock:
    """build/tests/korvane_bybit_mock: Bybit's REST host and private stream on 127.0.0.1."""

    def __init__(self, key="test-key", secret="test-secret"):
        binary = os.environ.get("KORVANE_BYBIT_MOCK", os.path.join(build_dir(), "tests", "korvane_bybit_mock"))
        self.proc = subprocess.Popen([binary, "--key", key, "--secret", secret], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        hello = json.loads(self.proc.stdout.readline())
        self.connect_to, self.ca_file = hello["connect_to"], hello["ssl_cert_file"]

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


@pytest.fixture
def bybit():
    """The Bybit stand-in with the keys test-key / test-secret; stopped after the test."""
    mock = BybitMock()
    yield mock
    mock.stop()



@pytest.fixture(scope="session")
def hook_run():
    """Makes, on the running loop, a live hook's call to `strategy` for a run only the test ends
    (see korvane_testing_hook_run)."""
    make = ctypes.PyDLL(korvane.__file__).korvane_testing_hook_run
    make.argtypes = [ctypes.py_object]
    make.restype = ctypes.py_object
    return make
