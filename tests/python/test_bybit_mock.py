"""Keeps the Bybit stand-in (build/tests/korvane_bybit_mock) as strict as Bybit where a client's
fault would hide: requests are sent by hand here, signed by Bybit's published recipe."""
import asyncio
import hashlib
import hmac
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import threading
import time

import pytest

from conftest import build_dir

KEY, SECRET = "test-key", "test-secret"


class StandIn:
    """The stand-in, its certificates kept in `tls_dir`: on ports it picks itself, or on the ports
    given (a restart at the address it had)."""

    def __init__(self, tls_dir, port=None, stream_port=None):
        binary = os.environ.get("KORVANE_BYBIT_MOCK", os.path.join(build_dir(), "tests", "korvane_bybit_mock"))
        fixed = ["--port", str(port), "--stream-port", str(stream_port)] if port else []
        self.proc = subprocess.Popen([binary, *fixed, "--tls-dir", tls_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        hello = json.loads(self.proc.stdout.readline())
        self.connect_to, self.ca_file = hello["connect_to"], hello["ssl_cert_file"]
        self.port = int(re.search(r"api\.bybit\.com:443=127\.0\.0\.1:(\d+)", self.connect_to).group(1))
        self.stream_port = int(re.search(r"stream\.bybit\.com:443=127\.0\.0\.1:(\d+)", self.connect_to).group(1))

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdin.close()
        self.proc.stdout.close()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


@pytest.fixture
def stand_in(tmp_path):
    started = []

    def start(port=None, stream_port=None):
        mock = StandIn(str(tmp_path / "tls"), port, stream_port)
        started.append(mock)
        return mock

    yield start
    for mock in started:
        if mock.proc.poll() is None:
            mock.stop()


def tls_context(ca_file):
    context = ssl.create_default_context(cafile=ca_file)
    context.check_hostname = True
    return context


class ToStandIn(http.client.HTTPSConnection):
    """A connection to api.bybit.com that reaches the stand-in, its certificate checked."""

    def __init__(self, mock):
        super().__init__("api.bybit.com", 443, timeout=60)
        self.mock, self.checked = mock, tls_context(mock.ca_file)

    def connect(self):
        plain = socket.create_connection(("127.0.0.1", self.mock.port), self.timeout)
        self.sock = self.checked.wrap_socket(plain, server_hostname="api.bybit.com")


def get(mock, target, headers):
    connection = ToStandIn(mock)
    try:
        connection.request("GET", target, headers=headers)
        return json.loads(connection.getresponse().read())
    finally:
        connection.close()


def signed(query, timestamp=None, window="5000", secret=SECRET):
    timestamp = str(int(time.time() * 1000) if timestamp is None else timestamp)
    sign = hmac.new(secret.encode(), (timestamp + KEY + window + query).encode(), hashlib.sha256).hexdigest()
    return {"X-BAPI-API-KEY": KEY, "X-BAPI-TIMESTAMP": timestamp, "X-BAPI-RECV-WINDOW": window, "X-BAPI-SIGN": sign}


@pytest.mark.parametrize("name, query, headers, code, message", [
    ("signed an hour ago", "category=linear&symbol=BTCUSDT",
     lambda q: signed(q, timestamp=int(time.time() * 1000) - 3_600_000), 10002,
     "invalid request, please check your server timestamp or recv_window param"),
    ("signed beyond the window", "category=linear&symbol=BTCUSDT",
     lambda q: signed(q, timestamp=int(time.time() * 1000) - 6_000), 10002, "invalid request"),
    ("no auth headers", "category=linear&symbol=BTCUSDT", lambda q: {}, 10001,
     "empty value: apiTimestamp[] apiKey[] apiSignature[]"),
    ("a wrong signature", "category=linear&symbol=BTCUSDT", lambda q: signed(q, secret="other"), 10004, "error sign!"),
    ("a linear list naming no symbol or coin", "category=linear", signed, 10001,
     "params error: either symbol, baseCoin or settleCoin is required"),
])
def test_the_stand_in_refuses_what_bybit_refuses(stand_in, name, query, headers, code, message):
    mock = stand_in()
    answer = get(mock, "/v5/order/realtime?" + query, headers(query))
    assert answer["retCode"] == code, answer
    assert answer["retMsg"].startswith(message), answer
    # Signed in time, and naming what Bybit needs, the same list is answered.
    # Bybit lists inverse orders without a symbol or a coin.
    for fine in ["category=linear&symbol=BTCUSDT", "category=linear&settleCoin=USDT", "category=spot",
                 "category=inverse&openOnly=0"]:
        assert get(mock, "/v5/order/realtime?" + fine, signed(fine))["retCode"] == 0
    positions = "category=linear&baseCoin=BTC"
    assert get(mock, "/v5/position/list?" + positions, signed(positions))["retMsg"] == (
        "params error: symbol or settleCoin is required")
    # An unsigned public request is no failure.
    assert get(mock, "/v5/market/instruments-info?category=linear", {})["retCode"] == 0


def post(mock, path, body):
    text = json.dumps(body)
    connection = ToStandIn(mock)
    try:
        connection.request("POST", path, body=text, headers={**signed(text), "Content-Type": "application/json"})
        return json.loads(connection.getresponse().read())
    finally:
        connection.close()


def linear_order(**changes):
    body = {"category": "linear", "symbol": "BTCUSDT", "side": "Buy", "orderType": "Limit", "qty": "0.01",
            "price": "29000.1", "timeInForce": "GTC", "reduceOnly": False, "positionIdx": "0"}
    body.update(changes)
    return {key: value for key, value in body.items() if value is not None}


@pytest.mark.parametrize("name, path, body, code, message", [
    ("an order type Bybit does not have", "/v5/order/create", linear_order(orderType="StopLimit"), 10001,
     "params error: OrderType invalid"),
    ("reduceOnly as text", "/v5/order/create", linear_order(reduceOnly="true"), 10001,
     "params error: json: cannot unmarshal string into Go struct field .reduceOnly of type bool"),
    ("a price off the tick", "/v5/order/create", linear_order(price="29000.15"), 10001,
     "params error: price 29000.15 is not a multiple of the tick size 0.10"),
    ("a trigger off the tick", "/v5/order/create",
     linear_order(orderType="Market", price=None, triggerPrice="31000.05", triggerDirection=1), 10001,
     "params error: triggerPrice 31000.05 is not a multiple of the tick size 0.10"),
    ("a spot price off the tick", "/v5/order/create", linear_order(category="spot", price="29000.123"), 170134,
     "Order price decimal too long."),
    ("an undocumented member", "/v5/order/create", linear_order(stop_price="29000"), 10001,
     "params error: unknown parameter stop_price"),
    ("no qty", "/v5/order/create", linear_order(qty=None), 10001,
     "Param validation for 'qty' failed on the 'required' tag"),
    ("a qty of 0", "/v5/order/create", linear_order(qty="0"), 10001, "params error: qty must be greater than 0"),
    ("a negative qty", "/v5/order/create", linear_order(qty="-0.01"), 10001, "params error: qty must be greater than 0"),
    ("a limit at 0", "/v5/order/create", linear_order(price="0"), 10001, "params error: price must be greater than 0"),
    ("a limit below 0", "/v5/order/create", linear_order(price="-29000"), 10001,
     "params error: price must be greater than 0"),
    ("a spot limit at 0", "/v5/order/create", linear_order(category="spot", price="0"), 10001,
     "params error: price must be greater than 0"),
    ("a trigger at 0", "/v5/order/create",
     linear_order(orderType="Market", price=None, triggerPrice="0", triggerDirection=2), 10001,
     "params error: triggerPrice must be greater than 0"),
    ("a reduce-only order with no position", "/v5/order/create", linear_order(orderType="Market", price=None,
                                                                              reduceOnly=True), 110017,
     "Reduce-only rule not satisfied"),
    ("a rising trigger already passed", "/v5/order/create",
     linear_order(orderType="Market", price=None, triggerPrice="29000", triggerDirection=1), 110092,
     "expect Rising, but trigger_price[29000] <= current[30000]"),
    ("a falling trigger already passed", "/v5/order/create",
     linear_order(orderType="Market", price=None, triggerPrice="31000", triggerDirection=2), 110093,
     "expect Falling, but trigger_price[31000] >= current[30000]"),
    ("a hedge side's positionIdx on a one-way account", "/v5/order/create", linear_order(positionIdx="1"), 10001,
     "position idx not match position mode"),
    ("a long's take profit below its price", "/v5/order/create", linear_order(takeProfit="28000"), 10001,
     "TakeProfit:28000 set for Buy position should be higher than base_price:29000.1"),
    ("a long's stop loss above the last price", "/v5/order/create",
     linear_order(orderType="Market", price=None, stopLoss="31000"), 10001,
     "StopLoss:31000 set for Buy position should be lower than base_price:30000"),
    ("a short's stop loss below its price", "/v5/order/create", linear_order(side="Sell", stopLoss="28000"), 10001,
     "StopLoss:28000 set for Sell position should be higher than base_price:29000.1"),
    # Quantities off the instrument's lot filter (linear BTCUSDT: 0.001 to 100 by 0.001; spot
    # BTCUSDT: 0.000001 to 100 by 0.000001): the futures' are parameter errors, spot's its own codes.
    ("a linear qty off the step", "/v5/order/create", linear_order(qty="0.0015"), 10001, "params error: Qty invalid"),
    ("a linear qty below the minimum", "/v5/order/create", linear_order(qty="0.0001"), 10001,
     "The number of contracts exceeds minimum limit allowed: too small, order_qty:10000 < min_qty:100000"),
    ("a linear qty above the maximum", "/v5/order/create", linear_order(qty="1000"), 10001,
     "The number of contracts exceeds maximum limit allowed: too large, order_qty:100000000000 > max_qty:10000000000"),
    ("a linear market qty off the step", "/v5/order/create", linear_order(orderType="Market", price=None,
                                                                           qty="0.0105"), 10001,
     "params error: Qty invalid"),
    ("a spot qty off the step", "/v5/order/create", linear_order(category="spot", qty="0.0000015"), 170137,
     "Order volume decimal too long"),
    ("a spot qty below the minimum", "/v5/order/create", linear_order(category="spot", qty="0.0000001"), 170136,
     "Order quantity lower than the minimum."),
    ("a spot qty above the maximum", "/v5/order/create", linear_order(category="spot", qty="1000"), 170135,
     "Order quantity too large."),
    ("a linear cancel-all naming nothing", "/v5/order/cancel-all", {"category": "linear"}, 10001,
     "params error: either symbol, baseCoin or settleCoin is required"),
    ("an inverse cancel-all naming nothing", "/v5/order/cancel-all", {"category": "inverse"}, 10001,
     "params error: either symbol, baseCoin or settleCoin is required"),
])
def test_the_stand_in_refuses_the_orders_bybit_refuses(stand_in, name, path, body, code, message):
    mock = stand_in()
    answer = post(mock, path, body)
    assert (answer["retCode"], answer["retMsg"]) == (code, message), answer
    # Nothing was taken: no order rests and no position moved.
    listed = "category=linear&symbol=BTCUSDT"
    assert get(mock, "/v5/order/realtime?" + listed, signed(listed))["result"]["list"] == []
    assert get(mock, "/v5/order/realtime?category=spot", signed("category=spot"))["result"]["list"] == []
    assert get(mock, "/v5/position/list?" + listed, signed(listed))["result"]["list"] == []
    # The same order, as Bybit takes it, is taken.
    if path == "/v5/order/create":
        assert post(mock, path, linear_order())["retCode"] == 0


def test_a_reduce_only_order_is_capped_at_the_position_and_never_opens_or_flips_one(stand_in):
    mock = stand_in()
    listed = "category=linear&symbol=BTCUSDT"

    def held():
        return [(p["side"], p["size"]) for p in get(mock, "/v5/position/list?" + listed, signed(listed))["result"]["list"]]

    assert post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, qty="0.01"))["retCode"] == 0
    assert held() == [("Buy", "0.01")]
    # On the position's own side a reduce-only order cannot reduce it: refused, nothing moves.
    same_side = post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, reduceOnly=True))
    assert (same_side["retCode"], same_side["retMsg"]) == (110017, "Reduce-only rule not satisfied"), same_side
    assert held() == [("Buy", "0.01")]
    # More than held: capped at the position, which ends flat rather than short.
    more = post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, side="Sell", qty="0.05",
                                                       reduceOnly=True))
    assert more["retCode"] == 0, more
    assert held() == []


def test_an_open_orders_client_id_is_refused_to_the_next_order(stand_in):
    mock = stand_in()
    resting = linear_order(timeInForce="PostOnly", orderLinkId="dup1")
    assert post(mock, "/v5/order/create", resting)["retCode"] == 0
    again = post(mock, "/v5/order/create", linear_order(orderLinkId="dup1"))
    assert (again["retCode"], again["retMsg"]) == (110072, "OrderLinkedID is duplicate"), again
    listed = "category=linear&symbol=BTCUSDT"
    assert [o["orderLinkId"] for o in get(mock, "/v5/order/realtime?" + listed, signed(listed))["result"]["list"]] == [
        "dup1"]
    # Once it no longer rests, its id is free.
    cancelled = post(mock, "/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT", "orderLinkId": "dup1"})
    assert cancelled["retCode"] == 0, cancelled
    assert post(mock, "/v5/order/create", linear_order(orderLinkId="dup1"))["retCode"] == 0



def test_a_held_cancel_is_done_at_once_and_answered_late(stand_in):
    mock = stand_in()
    assert mock.ask("hold-cancels 1500") == {"ok": True}
    assert post(mock, "/v5/order/create", linear_order(timeInForce="PostOnly", orderLinkId="late-1"))["retCode"] == 0
    answered = {}
    def cancel():
        answered["answer"] = post(mock, "/v5/order/cancel",
                                  {"category": "linear", "symbol": "BTCUSDT", "orderLinkId": "late-1"})
        answered["at"] = time.monotonic()
    sent = time.monotonic()
    cancelling = threading.Thread(target=cancel)
    cancelling.start()
    # The order leaves the open list while its cancel's answer is held.
    listed = "category=linear&symbol=BTCUSDT"
    while get(mock, "/v5/order/realtime?" + listed, signed(listed))["result"]["list"]:
        time.sleep(0.02)
    gone = time.monotonic()
    cancelling.join(30)
    assert answered["answer"]["retCode"] == 0 and answered["answer"]["result"]["orderLinkId"] == "late-1", answered
    assert answered["at"] - sent >= 1.5 and gone < answered["at"], (answered, gone - sent)
    assert mock.ask("hold-cancels x") == {"error": "hold-cancels <ms>"}

def test_an_order_closed_is_listed_with_open_only_or_in_the_history_never_among_the_open_ones(stand_in):
    # Bybit's realtime list holds the open orders by default, and the closed ones alone with
    # openOnly 1 (2 on UTA 1.0 inverse and classic accounts); its order history the closed ones.
    mock = stand_in()
    assert post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, orderLinkId="filled"))[
        "retCode"] == 0
    assert post(mock, "/v5/order/create", linear_order(timeInForce="PostOnly", orderLinkId="gone"))["retCode"] == 0
    assert post(mock, "/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT", "orderLinkId": "gone"})[
        "retCode"] == 0
    resting = post(mock, "/v5/order/create", linear_order(timeInForce="PostOnly", orderLinkId="open"))
    assert resting["retCode"] == 0, resting

    def listed(path, query):
        return [(o["orderLinkId"], o["orderStatus"]) for o in get(mock, path + "?" + query, signed(query))["result"]["list"]]

    pair = "category=linear&symbol=BTCUSDT"
    closed = [("gone", "Cancelled"), ("filled", "Filled")]  # the newest first
    for query, orders in [
        (pair, [("open", "New")]),
        (pair + "&openOnly=0", [("open", "New")]),
        (pair + "&orderLinkId=filled", []),  # filled at once: never open
        (pair + "&openOnly=1", closed),
        (pair + "&openOnly=2", closed),
        (pair + "&openOnly=1&orderLinkId=filled", [("filled", "Filled")]),
        (pair + "&openOnly=1&orderLinkId=open", []),
    ]:
        assert listed("/v5/order/realtime", query) == orders, query
    for query, orders in [
        (pair, closed),
        ("category=linear&orderLinkId=filled", [("filled", "Filled")]),
        ("category=linear&orderId=" + resting["result"]["orderId"], []),  # open: in the realtime list alone
        ("category=linear&symbol=ETHUSDT", []),
        ("category=spot&orderLinkId=filled", []),
    ]:
        assert listed("/v5/order/history", query) == orders, query
    (record,) = get(mock, "/v5/order/history?category=linear&orderLinkId=filled",
                    signed("category=linear&orderLinkId=filled"))["result"]["list"]
    assert (record["qty"], record["cumExecQty"], record["leavesQty"], record["avgPrice"]) == (
        "0.01", "0.01", "0", "30000"), record


def test_a_limit_that_does_not_cross_rests_until_the_price_reaches_it(stand_in):
    # With the last price at 30000 a GTC or post-only buy below it and sell above it rest, open,
    # their client ids taken; an IOC or FOK limit that does not cross, and a post-only one that
    # would cross (it would take liquidity), are cancelled unfilled; a GTC one that crosses fills.
    mock = stand_in()
    pair = "category=linear&symbol=BTCUSDT"

    def listed(query):
        return [(o["orderLinkId"], o["orderStatus"], o["rejectReason"])
                for o in get(mock, "/v5/order/realtime?" + query, signed(query))["result"]["list"]]

    def held():
        return [(p["side"], p["size"]) for p in get(mock, "/v5/position/list?" + pair, signed(pair))["result"]["list"]]

    post_only = {"timeInForce": "PostOnly"}
    for link, changes in [("buy-below", {}), ("sell-above", {"side": "Sell", "price": "31000"}),
                          ("ioc-below", {"timeInForce": "IOC"}), ("fok-below", {"timeInForce": "FOK"}),
                          ("maker-buy-below", post_only), ("maker-sell-above", {**post_only, "side": "Sell",
                                                                                "price": "31000"}),
                          ("maker-buy-at", {**post_only, "price": "30000"}),
                          ("maker-sell-below", {**post_only, "side": "Sell"}),
                          ("buy-at", {"price": "30000"})]:
        assert post(mock, "/v5/order/create", linear_order(orderLinkId=link, **changes))["retCode"] == 0, link
    assert listed(pair) == [("buy-below", "New", "EC_NoError"), ("sell-above", "New", "EC_NoError"),
                            ("maker-buy-below", "New", "EC_NoError"), ("maker-sell-above", "New", "EC_NoError")]
    assert listed(pair + "&openOnly=1") == [("buy-at", "Filled", "EC_NoError"),
                                            ("maker-sell-below", "Cancelled", "EC_PostOnlyWillTakeLiquidity"),
                                            ("maker-buy-at", "Cancelled", "EC_PostOnlyWillTakeLiquidity"),
                                            ("fok-below", "Cancelled", "EC_CancelForNoFullFill"),
                                            ("ioc-below", "Cancelled", "EC_NoImmediateQtyToFill")]
    assert held() == [("Buy", "0.01")]  # the crossing GTC buy alone
    again = post(mock, "/v5/order/create", linear_order(orderLinkId="buy-below"))
    assert (again["retCode"], again["retMsg"]) == (110072, "OrderLinkedID is duplicate"), again
    # A cancelled post-only order's client id is free again: a post-only buy below rests under it.
    assert post(mock, "/v5/order/create", linear_order(orderLinkId="maker-buy-at", **post_only))["retCode"] == 0
    # The price falling to the buys' fills them at their price; the sells above still rest.
    assert mock.ask("price BTCUSDT 29000") == {"ok": True, "triggered": []}
    assert listed(pair) == [("sell-above", "New", "EC_NoError"), ("maker-sell-above", "New", "EC_NoError")]
    named = pair + "&openOnly=1&orderLinkId=buy-below"
    record = get(mock, "/v5/order/realtime?" + named, signed(named))["result"]["list"]
    assert [(o["orderStatus"], o["cumExecQty"], o["avgPrice"]) for o in record] == [("Filled", "0.01", "29000.1")]
    assert held() == [("Buy", "0.04")]


def test_spot_fills_are_no_linear_position_and_positions_add_up_exactly(stand_in):
    mock = stand_in()
    pair = "category=linear&symbol=BTCUSDT"

    def held():
        return [(p["side"], p["size"]) for p in get(mock, "/v5/position/list?" + pair, signed(pair))["result"]["list"]]

    spot_buy = linear_order(category="spot", orderType="Market", price=None, qty="0.001", marketUnit="baseCoin",
                            timeInForce=None)
    assert post(mock, "/v5/order/create", spot_buy)["retCode"] == 0
    assert held() == []
    assert post(mock, "/v5/order/create", {**spot_buy, "side": "Sell", "qty": "0.003"})["retCode"] == 0
    assert held() == []
    # 0.011 - 0.001 is 0.009999999999999998 in binary floating point; Bybit's sizes are decimals.
    for side, qty in [("Buy", "0.011"), ("Sell", "0.001")]:
        assert post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, side=side, qty=qty))[
            "retCode"] == 0
    assert held() == [("Buy", "0.01")]
    assert post(mock, "/v5/order/create", {**spot_buy, "qty": "0.002"})["retCode"] == 0
    assert held() == [("Buy", "0.01")]


def test_spot_and_linear_are_markets_of_their_own_and_a_crossing_limit_takes_at_the_book(stand_in):
    mock = stand_in()
    pair = "category=linear&symbol=BTCUSDT"

    def held():
        return [(p["side"], p["size"], p["avgPrice"])
                for p in get(mock, "/v5/position/list?" + pair, signed(pair))["result"]["list"]]

    def record(category, link):
        query = f"category={category}&symbol=BTCUSDT&orderLinkId={link}"
        return [(o["orderStatus"], o["avgPrice"]) for o in get(mock, "/v5/order/realtime?" + query, signed(query))[
            "result"]["list"]] + [(o["orderStatus"], o["avgPrice"]) for o in get(
                mock, "/v5/order/realtime?" + query + "&openOnly=1", signed(query + "&openOnly=1"))["result"]["list"]]

    assert mock.ask("price spot BTCUSDT 20000") == {"ok": True, "triggered": []}
    spot_buy = linear_order(category="spot", orderType="Market", price=None, qty="0.001", marketUnit="baseCoin",
                            timeInForce=None, orderLinkId="spot-buy")
    assert post(mock, "/v5/order/create", spot_buy)["retCode"] == 0
    assert record("spot", "spot-buy") == [("Filled", "20000")]
    # Linear BTCUSDT is still at 30000: a buy at 25000 does not cross it and rests.
    assert post(mock, "/v5/order/create", linear_order(price="25000", orderLinkId="below"))["retCode"] == 0
    assert record("linear", "below") == [("New", "")]
    assert held() == []
    # A buy above the book takes at the book's price, not its own.
    assert post(mock, "/v5/order/create", linear_order(price="40000", orderLinkId="above"))["retCode"] == 0
    assert record("linear", "above") == [("Filled", "30000")]
    assert held() == [("Buy", "0.01", "30000")]
    # Spot takes at its own book likewise: a spot sell at 10000 fills at 20000.
    spot_sell = linear_order(category="spot", side="Sell", price="10000", qty="0.001", orderLinkId="spot-sell")
    assert post(mock, "/v5/order/create", spot_sell)["retCode"] == 0
    assert record("spot", "spot-sell") == [("Filled", "20000")]
    # Moving linear alone leaves spot where it was; moving the symbol moves both.
    assert mock.ask("price linear BTCUSDT 24000") == {"ok": True, "triggered": []}
    assert record("linear", "below") == [("Filled", "25000")]
    assert held() == [("Buy", "0.02", "27500")]
    resting_spot = linear_order(category="spot", price="21000", qty="0.001", orderLinkId="spot-above")
    assert post(mock, "/v5/order/create", resting_spot)["retCode"] == 0
    assert record("spot", "spot-above") == [("Filled", "20000")]
    assert mock.ask("price BTCUSDT 19000") == {"ok": True, "triggered": []}
    spot_below = linear_order(category="spot", price="19500", qty="0.001", orderLinkId="spot-below")
    assert post(mock, "/v5/order/create", spot_below)["retCode"] == 0
    assert record("spot", "spot-below") == [("Filled", "19000")]


def test_a_triggered_reduce_only_stop_with_nothing_to_reduce_is_cancelled_unfilled(stand_in):
    mock = stand_in()
    listed = "category=linear&symbol=BTCUSDT"
    stop = post(mock, "/v5/order/create", linear_order(orderType="Market", price=None, side="Sell", reduceOnly=True,
                                                       triggerPrice="29500", triggerDirection=2))
    assert stop["retCode"] == 0, stop
    assert mock.ask("price BTCUSDT 29400") == {"ok": True, "triggered": [stop["result"]["orderId"]]}
    named = listed + "&openOnly=1&orderId=" + stop["result"]["orderId"]
    record = get(mock, "/v5/order/realtime?" + named, signed(named))["result"]["list"]
    assert [(o["orderStatus"], o["cumExecQty"]) for o in record] == [("Cancelled", "0")], record
    assert get(mock, "/v5/position/list?" + listed, signed(listed))["result"]["list"] == []


def test_a_conditional_order_rests_until_the_price_crosses_its_trigger_in_its_direction(stand_in):
    mock = stand_in()
    listed = "category=linear&symbol=BTCUSDT"

    def held():
        return [(p["side"], p["size"]) for p in get(mock, "/v5/position/list?" + listed, signed(listed))["result"]["list"]]

    def resting():
        return [(o["orderId"], o["orderStatus"], o["triggerPrice"])
                for o in get(mock, "/v5/order/realtime?" + listed, signed(listed))["result"]["list"]]

    rise = post(mock, "/v5/order/create",
                linear_order(orderType="Market", price=None, triggerPrice="31000", triggerDirection=1))
    fall = post(mock, "/v5/order/create",
                linear_order(orderType="Market", price=None, triggerPrice="29500", triggerDirection=2, side="Sell"))
    assert rise["retCode"] == 0 and fall["retCode"] == 0, (rise, fall)
    up, down = rise["result"]["orderId"], fall["result"]["orderId"]
    assert held() == [] and resting() == [(up, "Untriggered", "31000"), (down, "Untriggered", "29500")]
    # Below its trigger the buy waits; a fall to 29500 fires the sell only.
    assert mock.ask("price BTCUSDT 30999.9") == {"ok": True, "triggered": []}
    assert mock.ask("price BTCUSDT 29500") == {"ok": True, "triggered": [down]}
    assert held() == [("Sell", "0.01")] and resting() == [(up, "Untriggered", "31000")]
    # A rise through 31000 fires the buy, which fills at the last price: the short is closed.
    assert mock.ask("price BTCUSDT 31000.5") == {"ok": True, "triggered": [up]}
    assert held() == [] and resting() == []


@pytest.mark.parametrize("side, unit, qty", [
    ("Buy", None, "30"),           # Bybit's default for a market buy: the quote coin
    ("Buy", "baseCoin", "0.001"),
    ("Sell", None, "0.001"),       # and for a market sell: the base coin
    ("Sell", "quoteCoin", "30"),
])
def test_a_spot_market_order_reads_its_qty_in_the_unit_bybit_reads_it_in(stand_in, side, unit, qty):
    mock = stand_in()
    placed = post(mock, "/v5/order/create", linear_order(category="spot", orderType="Market", price=None, side=side,
                                                         qty=qty, marketUnit=unit, timeInForce=None))
    assert placed["retCode"] == 0, placed
    named = f"category=spot&symbol=BTCUSDT&openOnly=1&orderId={placed['result']['orderId']}"
    record = get(mock, "/v5/order/realtime?" + named, signed(named))["result"]["list"]
    # Filled at the last price, 30000: 30 USDT is 0.001 BTC.
    assert [(o["orderStatus"], o["qty"], o["price"]) for o in record] == [("Filled", "0.001", "30000")], record


def test_a_spot_cancel_reaches_the_kind_of_order_it_names(stand_in):
    mock = stand_in()
    stop = post(mock, "/v5/order/create", linear_order(category="spot", orderType="Limit", price="29000.01",
                                                       triggerPrice="31000", triggerDirection=1,
                                                       orderFilter="StopOrder", reduceOnly=None, positionIdx=None))
    assert stop["retCode"] == 0, stop
    named = {"category": "spot", "symbol": "BTCUSDT", "orderId": stop["result"]["orderId"]}
    assert post(mock, "/v5/order/cancel", named)["retCode"] == 170213  # ordinary orders by default
    assert post(mock, "/v5/order/cancel-all", {"category": "spot"})["result"]["list"] == []
    assert post(mock, "/v5/order/cancel", {**named, "orderFilter": "StopOrder"})["retCode"] == 0


def stream_login(mock, expires, signature_expires=None):
    aiohttp = pytest.importorskip("aiohttp")
    signature = hmac.new(SECRET.encode(), f"GET/realtime{signature_expires or expires}".encode(),
                         hashlib.sha256).hexdigest()

    async def login():
        class ToLocal(aiohttp.abc.AbstractResolver):
            async def resolve(self, host, port=0, family=socket.AF_INET):
                return [{"hostname": host, "host": "127.0.0.1", "port": mock.stream_port, "family": socket.AF_INET,
                         "proto": 0, "flags": 0}]

            async def close(self):
                pass

        connector = aiohttp.TCPConnector(resolver=ToLocal(), ssl=tls_context(mock.ca_file))
        async with aiohttp.ClientSession(connector=connector) as session:
            async with session.ws_connect("wss://stream.bybit.com/v5/private") as ws:
                await ws.send_str(json.dumps({"op": "auth", "args": [KEY, expires, signature]}))
                return json.loads((await ws.receive(timeout=60)).data)

    return asyncio.run(login())


def test_a_stream_login_takes_expires_as_a_number_or_its_text(stand_in):
    mock = stand_in()
    later = int(time.time() * 1000) + 10_000
    assert stream_login(mock, later)["success"] is True
    assert stream_login(mock, str(later))["success"] is True
    refused = stream_login(mock, f"{later}.5", signature_expires=later)
    assert refused["success"] is False
    assert stream_login(mock, str(later - 20_000))["success"] is False  # expired


def test_a_killed_stand_in_starts_again_at_the_same_address_and_certificate(stand_in):
    first = stand_in()
    port, stream_port = first.port, first.stream_port
    query = "category=linear&settleCoin=USDT"
    assert get(first, "/v5/order/realtime?" + query, signed(query))["retCode"] == 0
    with open(first.ca_file) as f:
        ca = f.read()
    first.kill()
    with pytest.raises(OSError):
        get(first, "/v5/order/realtime?" + query, signed(query))

    again = stand_in(port, stream_port)
    assert (again.connect_to, again.ca_file) == (first.connect_to, first.ca_file)
    with open(again.ca_file) as f:
        assert f.read() == ca
    # The CA the client was given at the first start still verifies the server.
    assert get(again, "/v5/order/realtime?" + query, signed(query))["retCode"] == 0
    assert stream_login(again, int(time.time() * 1000) + 10_000)["success"] is True
    assert f"api.bybit.com:443=127.0.0.1:{port}" in again.connect_to
    assert f"stream.bybit.com:443=127.0.0.1:{stream_port}" in again.connect_to


def test_the_stand_in_keeps_its_old_start_up_line():
    binary = os.environ.get("KORVANE_BYBIT_MOCK", os.path.join(build_dir(), "tests", "korvane_bybit_mock"))
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    hello = json.loads(proc.stdout.readline())
    assert sorted(hello) == ["connect_to", "ssl_cert_file"]
    proc.stdin.close()
    assert proc.wait(timeout=10) == 0
    proc.stdout.close()
