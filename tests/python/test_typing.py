"""The type stubs against the module (mypy's stubtest) and against strategies (mypy itself)."""
import importlib.util
import os
import re
import subprocess
import sys
import textwrap

import pytest

import korvane

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian packages mypy for its own python3 only; other interpreters run the rest of the suite.
pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"),
    reason="mypy is installed for Debian's python3 only")


def run_mypy_module(module, *args, cwd):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(korvane.__file__))
    return subprocess.run([sys.executable, "-m", module, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def test_stubtest_finds_the_stubs_and_the_module_alike(tmp_path):
    result = run_mypy_module("mypy.stubtest", "--allowlist", os.path.join(HERE, "stubtest-allowlist.txt"), "korvane",
                             cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


STRATEGY = '''\
from typing import TYPE_CHECKING

from korvane.models import Exchange, FloatWithTime, OpenedTrade, OrderSide, OrderUpdate, RuntimeConfig, Symbol
from korvane.runtime import Runtime, StrategyTrader

if TYPE_CHECKING:
    from korvane.models import ActiveOrder


class MyStrategy:
    async def on_init(self, trader: StrategyTrader) -> None: ...
    async def initialize_ringbuffer(self, topics: list[str], count: int,
                                    data: dict[str, list[dict[str, str]]]) -> None: ...
    async def update_ringbuffer(self, topic: str, row: dict[str, str]) -> None: ...
    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol) -> None:
        await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 0.1, False, limit=None)
    async def on_datasource_interval(self, trader: StrategyTrader, topic: str) -> None: ...
    async def on_order_update(self, trader: StrategyTrader, update: OrderUpdate) -> None: ...
    async def on_trade(self, trader: StrategyTrader, trade: OpenedTrade) -> None: ...
    async def on_active_order_interval(self, trader: StrategyTrader, orders: "list[ActiveOrder]") -> None: ...
    async def on_market_update(self, trader: StrategyTrader, first: FloatWithTime, second: FloatWithTime) -> None: ...
    async def on_backtest_complete(self, trader: StrategyTrader) -> None: ...
    async def set_param(self, identifier: str, value: str) -> None: ...


async def main(config: RuntimeConfig) -> None:
    runtime = Runtime()
    await runtime.connect(config, MyStrategy())
    performance = await runtime.start()
    print(performance.trades)
'''

# Each row: a mistake in the strategy above, and what mypy's report must name.
MISTAKES = {
    "misspelt": ("async def on_candle_close(self, trader: StrategyTrader, topic: str, symbol: Symbol) -> None:",
                 ["on_candle_closed"]),
    "one_argument_short": ("async def on_candle_closed(self, trader: StrategyTrader, topic: str) -> None:",
                           ["on_candle_closed"]),
    "one_argument_too_many": ("async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol, "
                              "extra: int) -> None:", ["on_candle_closed"]),
    "plain_def": ("def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol) -> None:",
                  ["on_candle_closed"]),
    "wrong_argument_type": ("async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: str) -> None:",
                            ["on_candle_closed"]),
}


SOUND_HOOK = ("    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol) -> None:\n"
              "        await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 0.1, False, limit=None)\n")


def with_hook(header):
    assert SOUND_HOOK in STRATEGY
    return STRATEGY.replace(SOUND_HOOK, f"    {header}\n        pass\n")


def test_mypy_accepts_a_sound_strategy_and_names_the_hook_of_each_mistake(tmp_path):
    files = {"sound": STRATEGY}
    files.update({name: with_hook(header) for name, (header, _) in MISTAKES.items()})
    for name, text in files.items():
        (tmp_path / f"{name}.py").write_text(textwrap.dedent(text))
    result = run_mypy_module("mypy", "--strict-optional", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
                             *[f"{name}.py" for name in files], cwd=tmp_path)
    report = {name: [line for line in result.stdout.splitlines() if line.startswith(f"{name}.py:")] for name in files}
    assert report["sound"] == [], result.stdout + result.stderr
    for name, (_, named) in MISTAKES.items():
        errors = [line for line in report[name] if ": error: " in line]
        assert errors and all('"connect" of "Runtime"' in line for line in errors), (name, result.stdout)
        for word in named:
            assert any(word in line for line in report[name]), (name, word, result.stdout)


def test_mypy_checks_the_readmes_annotated_strategy_clean_and_finds_a_hook_one_argument_short(tmp_path):
    readme = os.path.join(HERE, "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        found = re.search(r"<!-- annotated-strategy -->\n```python\n(.*?)```\n", f.read(), re.S)
    assert found, "README.md has no annotated strategy"
    sound = found.group(1)
    header = "    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol) -> None:"
    assert header in sound
    files = {"sound": sound, "short": sound.replace(header, header.replace(", symbol: Symbol", ""))}
    for name, text in files.items():
        (tmp_path / f"{name}.py").write_text(text)
    result = run_mypy_module("mypy", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"), "sound.py",
                             "short.py", cwd=tmp_path)
    report = {name: [line for line in result.stdout.splitlines() if line.startswith(f"{name}.py:")] for name in files}
    assert report["sound"] == [], result.stdout + result.stderr
    assert any("on_candle_closed" in line for line in report["short"]), result.stdout + result.stderr


def test_mypy_checks_the_examples_helpers_clean(tmp_path):
    # The README's first scripts import them from examples/ (MYPYPATH=examples).
    examples = os.path.join(HERE, "..", "..", "examples")
    result = run_mypy_module("mypy", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
                             os.path.join(examples, "local_services.py"), cwd=tmp_path)
    assert result.returncode == 0 and result.stdout == "", result.stdout + result.stderr
