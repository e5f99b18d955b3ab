"""What a program sees of its korvane calls when it leaves them in the ways Python programs do:
a task cancelled before its first step, a loop closed or dropped with a call on its way, a log
handler that blocks, a Ctrl-C in a live run; against the offline stand-ins, in fresh
interpreters."""
import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import pytest

from test_trader import run_against_the_stand_in

# A Trader's placement on its way (the exchange answers it late) as its loop is closed, ended by
# asyncio.run, or dropped unclosed; the program goes on, and lets the call's future go.
LOOP_LEFT = textwrap.dedent("""
    import asyncio, gc, json, logging, sys, time
    from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
    from korvane.trader import Trader
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.name, record.getMessage()])
    logging.basicConfig(level=logging.WARNING, handlers=[Keep()])
    btc = Symbol(base="BTC", quote="USDT")
    held = {}

    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        held["trader"] = trader
        held["call"] = trader.place_order(Exchange.BybitLinear, btc, OrderSide.Buy, OrderType.Market,
                                          TimeInForce.GTC, 0.01, 0.0, False, False, False, "left-" + CASE.split()[0])
        await asyncio.sleep(0.1)  # its request under way

    if CASE == "closed":
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        loop.close()
    elif CASE == "ended by asyncio.run":
        asyncio.run(main())
    else:
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        del loop
    started = time.monotonic()
    deadline = started + 30
    while len(records) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)  # its answer comes with its loop gone
        if time.monotonic() > started + 1:
            held.clear()
            gc.collect()
    print(json.dumps({"records": records}))
""")


@pytest.mark.parametrize("case", ["closed", "ended by asyncio.run", "dropped"])
def test_a_call_on_its_way_as_its_loop_goes_names_its_order_and_its_end(management_mock, bybit, case):
    bybit.ask("hold 500")
    out = run_against_the_stand_in(LOOP_LEFT.replace("CASE", repr(case)), management_mock, bybit)
    client_id = "left-" + case.split()[0]
    created = [json.loads(r["body"])["orderLinkId"] for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    assert created == [client_id]
    assert out["records"] == [
        ["WARNING", "korvane.runtime",
         f'Trader.place_order() was given up by its caller after its request went out: it may have been carried out: '
         f'the order with client id "{client_id}" was sent; what it did is logged when it ends'],
        ["WARNING", "korvane.runtime",
         f'Trader.place_order(), given up by its caller, ended: it was carried out; the order with client id '
         f'"{client_id}" was sent']]
