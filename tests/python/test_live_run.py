"""A live run end to end, offline: examples/live_example.py's strategy and stand-ins (the data
service pushing candles, the Bybit mock process checking every signature and pushing the order
updates of what it fills), in a fresh interpreter."""
import json
import os
import textwrap

import pytest

from conftest import run_python


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

RUN = textwrap.dedent("""
    import json, logging, sys
    sys.path.insert(0, %r)
    import live_example
    logging.basicConfig(level=logging.WARNING, format="%%(levelname)s %%(name)s: %%(message)s")

    class Recording(live_example.BuyOnFirstClose):
        def __init__(self):
            super().__init__()
            self.calls = []
        async def on_init(self, trader):
            self.calls.append("on_init")
        async def initialize_ringbuffer(self, topics, count, data):
            self.calls.append(f"warm-up {len(data.get(live_example.TOPIC, []))}")
        async def on_candle_closed(self, trader, topic, symbol):
            self.calls.append("on_candle_closed")
            await super().on_candle_closed(trader, topic, symbol)
        async def on_order_update(self, trader, update):
            self.calls.append(f"on_order_update {update.status}")
            await super().on_order_update(trader, update)
        async def on_active_order_interval(self, trader, orders):
            if "on_active_order_interval" not in self.calls:
                self.calls.append("on_active_order_interval")

    strategy = Recording()
    stream = live_example.run(strategy)
    print(json.dumps({"calls": strategy.calls, "stream": stream}))
""" % EXAMPLES)


def test_a_live_run_trades_and_ends_with_its_stream_closed():
    result = run_python(RUN, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    out = json.loads(lines[-1])
    calls = out["calls"]
    assert calls[:2] == ["on_init", "warm-up 5"]
    # A normal end is no warning: the shutdown lines are DEBUG.
    assert [line for line in result.stderr.splitlines() if line.startswith(("WARNING", "ERROR"))] == []
    assert "on_active_order_interval" in calls
    hooks = [c for c in calls if c.startswith("on_candle_closed") or c.startswith("on_order_update")]
    assert hooks == ["on_candle_closed", 'on_order_update "created"', 'on_order_update "filled"']
    assert "available balance: 10000.0 USDT" in lines
    stream = out["stream"]
    assert stream["connections"] == 1 and not stream["open"]  # closed with the run, never reopened
    assert json.loads(stream["frames"][0])["op"] == "auth"
    assert json.loads(stream["frames"][1]) == {"op": "subscribe", "args": ["order.linear"]}

