import contextlib
import io
import json
import os
import re

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_example(name):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    found = re.search(rf"<!-- {name} -->\n```python\n(.*?)```\n<!-- /{name} -->", text, re.S)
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
