"""The order updates the Bybit stand-in pushes reach a Trader's order listen whole and in order:
a spot market buy's, those of a Trader that follows its positions too, a stop's that fires at
once, and a reduce-only stop's that fires with nothing to reduce."""
import json
import textwrap

from test_trader import SECRET, STREAM_PRELUDE, run_with_bybit

SPOT_SECRET = {"secret": {"id": "s1"},
               "values": {"type": "exchange",
                          "data": {**SECRET["values"]["data"], "exchange": "BYBIT_SPOT"}}}

# One order placed on a Trader of `MARKET` that subscribed to `STREAMS`, then `THEN` (a command
# to the stand-in, or none), and the status, size, filled and remaining quantity of its first
# `COUNT` updates, each read by a listen of its own.
FOLLOW = STREAM_PRELUDE + textwrap.dedent("""
    from korvane.models import OrderSide, OrderType, TimeInForce

    MARKET, STREAMS, ORDER, THEN, COUNT = json.loads(sys.argv[1])

    async def main():
        market = getattr(Exchange, MARKET)
        trader = await Trader.connect("s1", "test-token", market, Environment.Testnet)
        for stream in STREAMS:
            getattr(trader, f"subscribe_{stream}_update")()
        await subscribed_connections(len(STREAMS))
        side, quantity, extra, reduce_only = ORDER
        await trader.place_order(market, BTC, getattr(OrderSide, side), OrderType.Market, TimeInForce.GTC, quantity,
                                 0.0, reduce_only, False, False, "followed", extra)
        out = {"then": ask(THEN) if THEN else None, "updates": []}
        for _ in range(COUNT):
            update = await asyncio.wait_for(trader.listen_order_update(), 10)
            out["updates"].append([str(update.status), update.size, update.filled_size, update.remain_size])
        print(json.dumps(out))

    asyncio.run(main())
""")


def follow(management_mock, bybit, secret, market, streams, order, then=None, count=2, reduce_only=False):
    mock = management_mock(script={"secrets": [secret]})
    return run_with_bybit(FOLLOW, bybit, args=(json.dumps([market, streams, [*order, reduce_only], then, count]),),
                          MANAGEMENT_API_URL=mock.url())


def test_a_spot_market_buy_delivers_its_updates_in_the_base_coin(management_mock, bybit):
    out, log = follow(management_mock, bybit, SPOT_SECRET, "BybitSpot", ["order"], ["Buy", 0.001, None])
    assert out["updates"] == [['"created"', 0.001, 0.0, 0.001], ['"filled"', 0.001, 0.001, 0.0]], log
    assert "Skipping a pushed order" not in log, log
    (created,) = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    assert created["marketUnit"] == "baseCoin", created


def test_order_updates_reach_a_trader_that_follows_its_positions_too(management_mock, bybit):
    out, log = follow(management_mock, bybit, SECRET, "BybitLinear", ["order", "position"], ["Buy", 0.01, None])
    assert out["updates"] == [['"created"', 0.01, 0.0, 0.01], ['"filled"', 0.01, 0.01, 0.0]], log


def test_a_stop_fired_at_once_reports_its_statuses_in_the_order_bybit_sends_them(management_mock, bybit):
    # A stop buy at 31000, fired by a rise to 31500 as soon as it is placed.
    out, log = follow(management_mock, bybit, SECRET, "BybitLinear", ["order"],
                      ["Buy", 0.01, {"triggerPrice": "31000", "triggerDirection": "1"}], "price BTCUSDT 31500", 4)
    assert len(out["then"]["triggered"]) == 1, out
    assert [u[0] for u in out["updates"]] == ['"untriggered"', '"triggered"', '"created"', '"filled"'], log


def test_a_reduce_only_stop_fired_with_nothing_to_reduce_ends_cancelled_unfilled(management_mock, bybit):
    # A reduce-only stop sell at 29500, fired by a fall to 29400 with no position held.
    out, log = follow(management_mock, bybit, SECRET, "BybitLinear", ["order"],
                      ["Sell", 0.01, {"triggerPrice": "29500", "triggerDirection": "2"}], "price BTCUSDT 29400", 4,
                      reduce_only=True)
    assert len(out["then"]["triggered"]) == 1, out
    assert out["updates"][-1][:3] == ['"cancelled"', 0.01, 0.0], log
    assert all(filled == 0.0 for _, _, filled, _ in out["updates"]), log
