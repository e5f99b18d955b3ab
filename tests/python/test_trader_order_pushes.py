"""The order updates the Bybit stand-in pushes reach a Trader's order listen whole and in order:
a spot market buy's, those of a Trader that follows its positions too, and a stop's that fires
at once."""
import json
import textwrap

from test_trader import SECRET, STREAM_PRELUDE, run_with_bybit

SPOT_SECRET = {"secret": {"id": "s1"},
               "values": {"type": "exchange",
                          "data": {**SECRET["values"]["data"], "exchange": "BYBIT_SPOT"}}}

# The updates of one order, each read by a listen of its own: client id, status, size, filled,
# remaining.
FOLLOW = STREAM_PRELUDE + textwrap.dedent("""
    from korvane.models import OrderSide, OrderType, TimeInForce

    async def follow(trader, count):
        got = []
        for _ in range(count):
            update = await asyncio.wait_for(trader.listen_order_update(), 10)
            got.append([update.client_order_id, str(update.status), update.size, update.filled_size,
                        update.remain_size])
        return got
""")

SPOT_MARKET_BUY = FOLLOW + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitSpot, Environment.Testnet)
        trader.subscribe_order_update()
        await subscribed_connections(1)
        await trader.place_order(Exchange.BybitSpot, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.001,
                                 0.0, False, False, False, "spot-buy")
        print(json.dumps({"updates": await follow(trader, 2)}))

    asyncio.run(main())
""")


def test_a_spot_market_buy_delivers_its_updates_in_the_base_coin(management_mock, bybit):
    mock = management_mock(script={"secrets": [SPOT_SECRET]})
    out, log = run_with_bybit(SPOT_MARKET_BUY, bybit, MANAGEMENT_API_URL=mock.url())
    assert out["updates"] == [["spot-buy", '"created"', 0.001, 0.0, 0.001],
                              ["spot-buy", '"filled"', 0.001, 0.001, 0.0]], log
    assert "Skipping a pushed order" not in log, log
    (created,) = [json.loads(r["body"]) for r in bybit.ask("requests") if r["target"] == "/v5/order/create"]
    assert created["marketUnit"] == "baseCoin", created


WITH_POSITIONS = FOLLOW + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        trader.subscribe_position_update()
        await subscribed_connections(2)
        await trader.place_order(Exchange.BybitLinear, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01,
                                 0.0, False, False, False, "with-positions")
        print(json.dumps({"updates": await follow(trader, 2)}))

    asyncio.run(main())
""")


def test_order_updates_reach_a_trader_that_follows_its_positions_too(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(WITH_POSITIONS, bybit, MANAGEMENT_API_URL=mock.url())
    assert out["updates"] == [["with-positions", '"created"', 0.01, 0.0, 0.01],
                              ["with-positions", '"filled"', 0.01, 0.01, 0.0]], log


FIRED_AT_ONCE = FOLLOW + textwrap.dedent("""
    async def main():
        trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        trader.subscribe_order_update()
        await subscribed_connections(1)
        # A stop buy at 31000, fired by a rise to 31500 as soon as it is placed.
        await trader.place_order(Exchange.BybitLinear, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01,
                                 0.0, False, False, False, "fired", {"triggerPrice": "31000", "triggerDirection": "1"})
        fired = ask("price BTCUSDT 31500")["triggered"]
        print(json.dumps({"fired": len(fired), "updates": [u[1] for u in await follow(trader, 4)]}))

    asyncio.run(main())
""")


def test_a_stop_fired_at_once_reports_its_statuses_in_the_order_bybit_sends_them(management_mock, bybit):
    mock = management_mock(script={"secrets": [SECRET]})
    out, log = run_with_bybit(FIRED_AT_ONCE, bybit, MANAGEMENT_API_URL=mock.url())
    assert out == {"fired": 1, "updates": ['"untriggered"', '"triggered"', '"created"', '"filled"']}, log
