import contextlib
import io
import json
import os
import re
import subprocess
import sys
import time

import pytest

import korvane

from conftest import BybitMock, build_dir

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_text():
    with open(README, encoding="utf-8") as f:
        return f.read()


def readme_example(name, language="python"):
    found = re.search(rf"<!-- {name} -->\n```{language}\n(.*?)```\n<!-- /{name} -->", readme_text(), re.S)
    assert found, f"README.md has no example between the markers {name}"
    return found.group(1)


def test_runtime_config_example_runs_as_written(m):
    namespace = {}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(readme_example("runtime-config-example"), "README.md", "exec"), namespace)
    config = namespace["config"]
    assert isinstance(config, m.RuntimeConfig) and config.mode == m.RuntimeMode.Backtest
    assert json.loads(out.getvalue()) == json.loads(repr(config))
    # Everything a backtest needs is present.
    assert None not in (config.start_time, config.end_time, config.data_count, config.initial_capital)
    assert config.start_time < config.end_time


def test_runtime_config_example_is_a_complete_backtest(domain_text):
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(readme_example("runtime-config-example"), "README.md", "exec"), namespace)
    assert domain_text(namespace["config"]).startswith("ok: Backtest(")


EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def run_as_a_user_does(folder, code):
    """`code` saved as my_strategy.py and run as the README says: korvane and examples/ on the path."""
    script = folder / "my_strategy.py"
    script.write_text(code, encoding="utf-8")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(korvane.__file__), os.path.abspath(EXAMPLES)])
    return subprocess.run([sys.executable, str(script)], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=300)


def test_first_backtest_example_runs_as_written(tmp_path):
    code = readme_example("first-backtest-example")
    runs = [run_as_a_user_does(tmp_path, code) for _ in range(2)]
    for run in runs:
        assert run.returncode == 0, run.stderr
        assert "ERROR" not in run.stderr and "Traceback" not in run.stderr, run.stderr
    found = re.fullmatch(r"1441 candles, (\d+) fills, balance ([\d,]+\.\d\d) USDT\n", runs[0].stdout)
    assert found, runs[0].stdout
    fills = int(found.group(1))
    assert fills > 0 and fills % 2 == 0  # every buy sold again by the end
    assert runs[1].stdout == runs[0].stdout  # the same trades on every run


def test_first_backtest_example_takes_candles_ending_at_their_last_millisecond(tmp_path):
    """The same candles written as Binance writes its klines replay alike: the same count, trades
    and balance."""
    code = readme_example("first-backtest-example")
    assert code.count('"end_time": open_ms + 60_000') == 1
    as_written = run_as_a_user_does(tmp_path, code)
    last_ms = run_as_a_user_does(tmp_path, code.replace('"end_time": open_ms + 60_000', '"end_time": open_ms + 59_999'))
    assert last_ms.returncode == 0, last_ms.stderr
    assert "ERROR" not in last_ms.stderr and "Traceback" not in last_ms.stderr, last_ms.stderr
    assert as_written.stdout.startswith("1441 candles, ") and last_ms.stdout == as_written.stdout


def test_own_candles_are_stored_as_the_stand_in_reads_them(tmp_path):
    sys.path.insert(0, os.path.abspath(EXAMPLES))
    try:
        from local_services import write_candles_file
    finally:
        sys.path.pop(0)
    topic = "candles-1m-BTC/USDT-bybit"
    row = {"start_time": 120_000, "end_time": 180_000, "open": 1.5, "high": 2, "low": "1", "close": 1.25, "volume": 0}
    earlier = dict(row, start_time=60_000.0, end_time="120000")
    path = tmp_path / "candles.json"
    write_candles_file(path, {topic: [row, earlier]})
    assert json.loads(path.read_text()) == {topic: [
        {"start_time": "60000", "end_time": "120000", "open": "1.5", "high": "2", "low": "1", "close": "1.25",
         "volume": "0"},
        {"start_time": "120000", "end_time": "180000", "open": "1.5", "high": "2", "low": "1", "close": "1.25",
         "volume": "0"}]}
    for candles, refusal in [({topic: [{k: v for k, v in row.items() if k not in ("close", "volume")}]},
                              "candle 0 of candles-1m-BTC/USDT-bybit has no close, volume"),
                             ({"BTC/USDT": [row]}, "not a candle topic: 'BTC/USDT'")]:
        with pytest.raises(ValueError) as raised:
            write_candles_file(tmp_path / "refused.json", candles)
        assert str(raised.value).startswith(refusal)


def test_trader_example_places_lists_cancels_and_listens_as_written(tmp_path):
    """The standalone Trader's session, saved and run at the top of the checkout as the README
    says, prints what the README shows."""
    script = tmp_path / "my_trader.py"
    script.write_text(readme_example("trader-example"), encoding="utf-8")
    shown = re.search(r"<!-- /trader-example -->\n\nIt prints:\n\n((?:    .*\n)+)", readme_text())
    assert shown, "README.md shows no output after the trader example"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(korvane.__file__), BUILD_DIR=build_dir())
    for name in ("MANAGEMENT_API_URL", "KORVANE_CONNECT_TO", "SSL_CERT_FILE"):
        env.pop(name, None)
    run = subprocess.run([sys.executable, str(script)], cwd=os.path.dirname(README), env=env, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "".join(line[4:] + "\n" for line in shown.group(1).splitlines()), run.stdout + run.stderr
    assert run.stderr == "", run.stderr  # no warning, no error record, nothing left un-awaited


KEYS_CONNECT = """
import asyncio, sys
from korvane.models import RuntimeConfig, RuntimeMode
from korvane.runtime import Runtime

class Idle:
    pass

async def main():
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=["candles-1m-BTC/USDT-bybit"],
                           active_order_interval=1, api_key="k", api_secret="s", data_count=5, exchange_keys=sys.argv[1])
    runtime = Runtime()
    await runtime.connect(config, Idle())
    print("connected", flush=True)
    # Held connected until the test has seen what it checks: a run that ended at once would close
    # its stream with the stand-in's reading of it still under way.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)

asyncio.run(main())
"""


def test_exchange_keys_example_connects_a_live_testnet_run_as_written(tmp_path):
    written = readme_example("exchange-keys-example", "json")
    (entry,) = json.loads(written)
    keys = tmp_path / "exchange-keys.json"
    keys.write_text(written, encoding="utf-8")
    # The stand-in takes the example's keys, whatever they are.
    bybit = BybitMock(key=entry["api_key"], secret=entry["api_secret"])
    try:
        env = dict(os.environ, PYTHONPATH=os.path.dirname(korvane.__file__), KORVANE_CONNECT_TO=bybit.connect_to,
                   SSL_CERT_FILE=bybit.ca_file)
        run = subprocess.Popen([sys.executable, "-c", KEYS_CONNECT, str(keys)], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            said = run.stdout.readline()
            # The order stream was opened: the stand-in reads its frames on a thread of its own, so
            # a loaded machine may show them a moment later.
            subscribe = {"op": "subscribe", "args": ["order.linear"]}
            deadline = time.monotonic() + 60
            while said == "connected\n":
                frames = [json.loads(frame) for frame in bybit.ask("stream")["frames"]]
                if subscribe in frames or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            out, err = run.communicate("\n", timeout=120)
        finally:
            if run.poll() is None:
                run.kill()
        assert run.returncode == 0 and said + out == "connected\n", said + out + err
        assert bybit.ask("failures") == {"rest": [], "auth": []}
        assert subscribe in frames, (frames, err)
    finally:
        bybit.stop()
