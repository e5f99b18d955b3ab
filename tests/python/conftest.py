import ctypes
import datetime as dt
import logging
import os
import subprocess
import sys

import pytest

import korvane

UTC = dt.timezone.utc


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
    lib.korvane_testing_answer_in_place.argtypes = [ctypes.c_int]
    return lib


def run_python(code, timeout=120, **env_overrides):
    """Runs `code` in a fresh interpreter that imports the same build of korvane."""
    env = dict(os.environ, **env_overrides)
    env["PYTHONPATH"] = os.path.dirname(korvane.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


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

    def emit(self, record):
        self.records.append((record.name, record.levelname, record.getMessage()))


@pytest.fixture
def records():
    """(logger, level, message) of every record logged while the test runs, korvane's from INFO."""
    handler = Records()
    logging.getLogger().addHandler(handler)
    previous = logging.getLogger("korvane").level
    logging.getLogger("korvane").setLevel(logging.INFO)
    yield handler.records
    logging.getLogger("korvane").setLevel(previous)
    logging.getLogger().removeHandler(handler)
