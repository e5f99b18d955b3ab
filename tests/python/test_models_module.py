import ctypes
import sys

import pytest

import korvane
from conftest import run_python

MODEL_CLASSES = [
    "Exchange", "Environment", "OrderSide", "OrderType", "OrderStatus", "TimeInForce", "PositionSide",
    "PositionMargin", "Interval", "Direction", "RuntimeMode", "OrderSizeUnit", "ExchangeConfig",
    "OrderBookSubscriptionParams", "Symbol", "Candle", "Trade", "OrderResponse", "OrderUpdate", "Position",
    "PositionData", "ExchangePosition", "Balance", "Order", "Level", "LocalOrderBookUpdate", "OrderSize",
    "RuntimeConfig", "StopParams", "OrderParams", "OpenedTrade", "FloatWithTime", "Performance",
]
CONSTRUCTIBLE = {"ExchangeConfig", "OrderBookSubscriptionParams", "Symbol", "OrderSize", "RuntimeConfig",
                 "StopParams", "OrderParams", "OpenedTrade"}


def test_package_layout():
    assert korvane.__all__ == ["models", "trader", "runtime"]
    for name in korvane.__all__:
        sub = getattr(korvane, name)
        assert sub.__name__ == name
        assert sys.modules["korvane." + name] is sub
    assert korvane.models.__doc__ == ""


def test_models_registers_its_classes_in_order(m):
    assert m.__all__ == MODEL_CLASSES
    assert not hasattr(m, "ActiveOrder") and not hasattr(m, "ActiveOrderParams")


@pytest.mark.parametrize("name", MODEL_CLASSES)
def test_class_objects(m, name):
    cls = getattr(m, name)
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if name not in CONSTRUCTIBLE:
        for args in [(), (1,), (1, 2, 3)]:
            with pytest.raises(TypeError, match="^No constructor defined$"):
                cls(*args)


def test_fresh_interpreter_imports():
    result = run_python(
        "from korvane.models import Exchange\n"
        "import korvane.runtime, korvane.trader\n"
        "print(repr(Exchange.BybitLinear))\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == '"bybit_linear"\n'


def test_second_initialisation_in_one_process_fails():
    result = run_python(
        "import sys, korvane\n"
        "del sys.modules['korvane']\n"
        "try:\n"
        "    import korvane\n"
        "except ImportError as e:\n"
        "    print('ImportError', e)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ImportError"), result.stdout
    assert "only once per interpreter process" in result.stdout


@pytest.mark.parametrize("entry", ["PyInit_models", "PyInit_trader", "PyInit_runtime", "PyInit_korvane"])
def test_entry_points_after_import_fail(entry):
    init = getattr(ctypes.PyDLL(korvane.__file__), entry)
    init.restype = ctypes.py_object
    with pytest.raises(ImportError, match="only once per interpreter process"):
        init()


def test_import_fails_when_another_log_sink_is_installed():
    result = run_python(
        "import ctypes, importlib.util\n"
        "lib = ctypes.CDLL(importlib.util.find_spec('korvane').origin)\n"
        "assert lib.korvane_testing_install_capture_sink() == 1\n"
        "try:\n"
        "    import korvane\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__, isinstance(e, Exception), e)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("PanicException False "), result.stdout
    assert "log bridge could not be installed" in result.stdout


def test_failed_import_stays_failed():
    # The submodule definition is used up before the package is imported.
    result = run_python(
        "import ctypes, importlib.util\n"
        "init = ctypes.PyDLL(importlib.util.find_spec('korvane').origin).PyInit_models\n"
        "init.restype = ctypes.py_object\n"
        "print(init().__name__)\n"
        "for attempt in range(2):\n"
        "    try:\n"
        "        import korvane\n"
        "    except BaseException as e:\n"
        "        print(type(e).__name__, e)\n")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "models"
    assert lines[1].startswith("PanicException failed to wrap pymodule: ImportError"), lines
    assert lines[2].startswith("ImportError") and "only once per interpreter process" in lines[2], lines


def test_import_fails_without_logging():
    result = run_python(
        "import sys\n"
        "sys.modules['logging'] = None\n"
        "try:\n"
        "    import korvane\n"
        "except ImportError as e:\n"
        "    print(e)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "import of logging halted; None in sys.modules\n", result.stdout
