"""Keeps the local data-service mock (tests/mocks/data_service.py) working."""
import asyncio
import calendar
import json
import pathlib
import subprocess
import sys

import pytest

# The mock runs on Debian's python3; other interpreters may lack aiohttp.
aiohttp = pytest.importorskip("aiohttp")

MOCK = pathlib.Path(__file__).resolve().parents[1] / "mocks" / "data_service.py"
AUTH = {"x-korvane-api-key": "test-key", "x-korvane-api-secret": "test-secret"}
CANDLES = "candles-1m-BTC/USDT-bybit|Normalized"
T = 1_700_000_040_000  # a minute boundary


def start_mock(*args):
    proc = subprocess.Popen([sys.executable, str(MOCK), "--port", "0", "--print-port",
                             "--exit-on-stdin-eof", *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return proc, f"http://127.0.0.1:{int(proc.stdout.readline())}"


def stop_mock(proc):
    proc.stdin.close()
    proc.wait(timeout=10)


@pytest.fixture
def mock():
    proc, url = start_mock("--history-start", str(T - 1500 * 60_000))
    yield url
    stop_mock(proc)


def test_recorded_candles_are_served_by_close_time(tmp_path):
    rows = [{"start_time": str(t), "end_time": str(t + 60_000), "close": str(t // 60_000)}
            for t in range(0, 300_000, 60_000)]
    recorded = tmp_path / "candles.json"
    recorded.write_text(json.dumps({"candles-1m-BTC/USDT-bybit": rows}))
    proc, url = start_mock("--candles-file", str(recorded))
    try:
        async def body():
            async with aiohttp.ClientSession() as s:
                params = {"topics": json.dumps([CANDLES]), "count": "2", "start": "200000"}
                return await get(s, url, "/historical_candles_normalized", params)
        status, page = run(body())
    finally:
        stop_mock(proc)
    assert status == 200 and page == {CANDLES: rows[1:3]}


def month_ms(months):
    """The first of the month `months` months after January 2010, UTC, in ms."""
    return calendar.timegm((2010 + months // 12, months % 12 + 1, 1, 0, 0, 0)) * 1000


@pytest.mark.parametrize("last_ms", [False, True], ids=["closing at the next month", "closing 1 ms before it"])
def test_recorded_monthly_candles_reach_back_whole_months(tmp_path, last_ms):
    # Months 2010-01 .. 2025-11; a warm-up of 120 months before 2025-01 takes 2015-01 .. 2024-12.
    rows = [{"start_time": str(month_ms(m)), "end_time": str(month_ms(m + 1) - (1 if last_ms else 0)), "close": str(m)}
            for m in range(191)]
    recorded = tmp_path / "candles.json"
    recorded.write_text(json.dumps({"candles-1M-BTC/USDT-bybit": rows}))
    proc, url = start_mock("--candles-file", str(recorded))
    topic = "candles-1M-BTC/USDT-bybit|Normalized"
    try:
        async def body():
            async with aiohttp.ClientSession() as s:
                params = {"topics": json.dumps([topic]), "count": "120", "start": str(month_ms(180))}
                return await get(s, url, "/historical_candles_normalized", params)
        status, page = run(body())
    finally:
        stop_mock(proc)
    assert status == 200 and page == {topic: rows[60:180]}


def run(coro):
    return asyncio.run(coro)


async def get(session, url, path, params, headers=AUTH):
    async with session.get(url + path, params=params, headers=headers) as r:
        return r.status, json.loads(await r.text())


def test_candle_pages_step_back_until_history_ends(mock):
    async def body():
        async with aiohttp.ClientSession() as s:
            pages = []
            for start in (T, T - 60_000_000):
                params = {"topics": json.dumps([CANDLES]), "count": "1000", "start": str(start)}
                pages.append(await get(s, mock, "/historical_candles_normalized", params))
            return pages
    (status1, page1), (status2, page2) = run(body())
    assert status1 == status2 == 200
    rows1, rows2 = page1[CANDLES], page2[CANDLES]
    assert len(rows1) == 1000 and len(rows2) == 500  # history starts 1500 candles back
    assert rows1[-1]["end_time"] == str(T) and rows2[-1]["end_time"] == rows1[0]["start_time"]
    assert set(rows1[0]) == {"start_time", "end_time", "open", "high", "low", "close", "volume"}
    assert all(isinstance(v, str) for v in rows1[0].values())


def test_data_rows_follow_the_window_and_provider(mock):
    coinglass = "coinglass|1h|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=h1" \
                "&startTime=1699999200&endTime=1700006400|Normalized"
    cryptoquant = "cryptoquant|1h|btc/market-data/open-interest?window=hour&to=20231115T000000&limit=3|Normalized"

    async def body():
        async with aiohttp.ClientSession() as s:
            return [await get(s, mock, "/historical_data_normalized", {"topics": json.dumps([t])})
                    for t in (coinglass, cryptoquant)]
    (_, cg), (_, cq) = run(body())
    assert [r["end_time"] for r in cg[coinglass]] == ["1700002800000", "1700006400000"]
    assert "close" in cg[coinglass][0]
    # cryptoquant: newest first, ending before "to"
    assert [r["end_time"] for r in cq[cryptoquant]] == ["1700002800000", "1699999200000", "1699995600000"]


def test_refusals_scripts_and_request_log(mock):
    async def body():
        async with aiohttp.ClientSession() as s:
            params = {"topics": json.dumps([CANDLES]), "count": "5", "start": str(T)}
            bad_auth = await get(s, mock, "/historical_candles_normalized", params, headers={})
            await s.post(mock + "/_mock/script", json={"rules": [
                {"topic": CANDLES, "status": 500, "body": {"_error": "boom", "code": 7}},
                {"topic": CANDLES, "key": "renamed"}]})
            scripted = [await get(s, mock, "/historical_candles_normalized", params) for _ in range(3)]
            async with s.get(mock + "/_mock/requests") as r:
                log = await r.json()
            return bad_auth, scripted, log
    bad_auth, scripted, log = run(body())
    assert bad_auth == (401, {"_error": "Unauthorized: invalid api key or secret"})
    assert scripted[0] == (500, {"_error": "boom", "code": 7})
    assert list(scripted[1][1]) == ["renamed"] and len(scripted[1][1]["renamed"]) == 5
    assert list(scripted[2][1]) == [CANDLES]  # rules are used up
    assert len(log) == 4 and log[1]["headers"]["x-korvane-api-key"] == "test-key"
    assert log[1]["topic"] == CANDLES and ["count", "5"] in log[1]["query"]


async def subscribed(session, url):
    async with session.get(url + "/_mock/ws/connections") as r:
        return any(c["subscription"] for c in await r.json())


def test_websocket_subscription_push_ping_and_close(mock):
    async def body():
        async with aiohttp.ClientSession() as s:
            await s.post(mock + "/_mock/ws/reject", json={"status": 403, "body": "nope"})
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await s.ws_connect(mock + "/ws")
            ws = await s.ws_connect(mock + "/ws", autoping=False)
            sub = {"api_key": "test-key", "api_secret": "test-secret", "topics": [CANDLES]}
            await ws.send_str(json.dumps(sub, separators=(",", ":")))
            while not await subscribed(s, mock):
                await asyncio.sleep(0.01)
            frames = [{"json": [CANDLES, {"close": "1"}]}, {"ping": "hi"}]
            await s.post(mock + "/_mock/ws/push", json={"frames": frames})
            got = [await ws.receive() for _ in range(2)]
            # Answered before the close is pushed: a pong written after it would meet a closing socket.
            await ws.pong(b"")
            close = {"close": {"code": 4001, "reason": "maintenance"}}
            await s.post(mock + "/_mock/ws/push", json={"frames": [close]})
            closing = await ws.receive()
            async with s.get(mock + "/_mock/ws/connections") as r:
                conns = await r.json()
            return refused.value.status, got, closing, conns, sub
    status, got, closing, conns, sub = run(body())
    assert status == 403
    assert json.loads(got[0].data) == [CANDLES, {"close": "1"}]
    assert got[1].type == aiohttp.WSMsgType.PING and got[1].data == b"hi"
    assert closing.type == aiohttp.WSMsgType.CLOSE
    assert (closing.data, closing.extra) == (4001, "maintenance")
    assert conns[0]["subscription"] == json.dumps(sub, separators=(",", ":"))


def test_generated_live_candles_are_open_until_they_close_once():
    proc, mock = start_mock("--now", str(T + 30_000), "--ws-push-interval", "0.02")

    async def next_row(ws):
        topic, row = json.loads((await ws.receive()).data)
        assert topic == CANDLES
        return row["start_time"], row["confirm"]

    async def body():
        async with aiohttp.ClientSession() as s:
            ws = await s.ws_connect(mock + "/ws")
            await ws.send_str(json.dumps({"api_key": "test-key", "api_secret": "test-secret",
                                          "topics": [CANDLES]}))
            before = [await next_row(ws) for _ in range(2)]
            await s.post(mock + "/_mock/clock", json={"now": T + 61_000})
            after = []
            while len(after) < 3:
                row = await next_row(ws)
                if row != before[0]:  # a tick may have been on its way before the clock moved
                    after.append(row)
            return before, after
    try:
        before, after = run(body())
    finally:
        stop_mock(proc)
    assert before == [(str(T), "false")] * 2
    assert after == [(str(T), "true"), (str(T + 60_000), "false"), (str(T + 60_000), "false")]


def test_websocket_drop_ends_the_connection_without_close_frame(mock):
    async def body():
        async with aiohttp.ClientSession() as s:
            ws = await s.ws_connect(mock + "/ws")
            await ws.send_str(json.dumps({"api_key": "test-key", "api_secret": "test-secret", "topics": []}))
            while not await subscribed(s, mock):
                await asyncio.sleep(0.01)
            await s.post(mock + "/_mock/ws/push", json={"frames": [{"drop": True}]})
            msg = await ws.receive()
            return msg, ws.close_code
    msg, code = run(body())
    assert msg.type in (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR)
    assert code != 1000
