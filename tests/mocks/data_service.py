#!/usr/bin/env python3
"""A local stand-in for the market-data service, for tests and offline runs.

Serves the two REST paths of the service and its websocket, with generated (or recorded)
candles and data rows, records every request, and can be scripted over /_mock/... to answer
with errors, push live frames, ping, close or refuse connections. See README.md beside it.

    /usr/bin/python3 tests/mocks/data_service.py --port 0 --print-port
"""
import argparse
import asyncio
import binascii
import bisect
import calendar
import hashlib
import http
import json
import math
import os
import signal
import socket
import ssl
import sys
import time

from aiohttp import WSMsgType, web

MINUTE = 60_000
INTERVALS = {  # interval texts of candle topics, data topics and provider queries
    "1m": MINUTE, "m1": MINUTE, "block": MINUTE, "3m": 3 * MINUTE, "m3": 3 * MINUTE,
    "5m": 5 * MINUTE, "m5": 5 * MINUTE, "10m": 10 * MINUTE, "15m": 15 * MINUTE,
    "m15": 15 * MINUTE, "30m": 30 * MINUTE, "m30": 30 * MINUTE, "1h": 60 * MINUTE,
    "h1": 60 * MINUTE, "hour": 60 * MINUTE, "2h": 120 * MINUTE, "h2": 120 * MINUTE,
    "4h": 240 * MINUTE, "h4": 240 * MINUTE, "6h": 360 * MINUTE, "h6": 360 * MINUTE,
    "8h": 480 * MINUTE, "h8": 480 * MINUTE, "12h": 720 * MINUTE, "h12": 720 * MINUTE,
    "1d": 1440 * MINUTE, "d1": 1440 * MINUTE, "day": 1440 * MINUTE, "3d": 3 * 1440 * MINUTE,
    "1w": 7 * 1440 * MINUTE, "w1": 7 * 1440 * MINUTE, "1M": 30 * 1440 * MINUTE,
    "M1": 30 * 1440 * MINUTE,
}
CANDLE_INTERVALS = {"1m", "3m", "5m", "10m", "15m", "30m", "1h", "2h", "4h", "6h", "12h",
                    "1d", "3d", "1w", "1M"}


class BadRequest(Exception):
    pass


def candle_open(interval, ms, back=0):
    """The open of the candle of `interval` (a candle topic's text) that holds `ms`, or of the one
    `back` candles before it (after it, for a negative `back`). A month (1M) is a calendar month
    in UTC, as real monthly candles are."""
    if interval != "1M":
        length = INTERVALS.get(interval, MINUTE)
        return (ms // length - back) * length
    day = time.gmtime(ms // 1000)
    months = day.tm_year * 12 + day.tm_mon - 1 - back
    return calendar.timegm((months // 12, months % 12 + 1, 1, 0, 0, 0)) * 1000


def noise(*parts):
    """A deterministic number in [-1, 1) from the given parts."""
    digest = hashlib.blake2b("|".join(map(str, parts)).encode(), digest_size=8).digest()
    return int.from_bytes(digest, "big") / 2**63 - 1.0


def fmt_num(value):
    return f"{value:.4f}".rstrip("0").rstrip(".")


def compact_time_to_ms(text):
    """'20240201T123000' (UTC) to epoch milliseconds."""
    try:
        return calendar.timegm(time.strptime(text, "%Y%m%dT%H%M%S")) * 1000
    except ValueError:
        raise BadRequest(f"Invalid time: {text}")


def int_param(params, key, scale=1):
    if key not in params:
        return None
    try:
        return int(params[key]) * scale
    except ValueError:
        raise BadRequest(f"Invalid {key}: {params[key]}")


class EncodedRows(list):
    """Rows already written as JSON texts, one per row."""


class RecordedCandles:
    """One topic's recorded candles, ordered by close time (the file's order among equal ones),
    each written as JSON once at start-up: a page is a slice of them, joined."""

    def __init__(self, rows):
        self.rows = sorted(rows, key=lambda r: int(r["end_time"]))
        self.ends = [int(r["end_time"]) for r in self.rows]
        self.texts = [json.dumps(r) for r in self.rows]

    def closing_within(self, after_ms, until_ms, floor_ms=None):
        """The rows that close after `after_ms` and at or before `until_ms` (and open at or after
        `floor_ms`, when given), oldest first."""
        first = bisect.bisect_right(self.ends, after_ms)
        last = bisect.bisect_right(self.ends, until_ms)
        if floor_ms is None:
            return EncodedRows(self.texts[first:last])
        # Read only here: a row whose start_time is no number is served as it is otherwise.
        return EncodedRows(self.texts[i] for i in range(first, last) if int(self.rows[i]["start_time"]) >= floor_ms)


def rows_reply(key, rows, status=200):
    """The reply {key: rows}; rows encoded already are joined, not encoded again."""
    if isinstance(rows, EncodedRows):
        text = "{" + json.dumps(key) + ":[" + ",".join(rows) + "]}"
        return web.Response(status=status, text=text, content_type="application/json")
    return web.json_response({key: rows}, status=status)


class DataService:
    def __init__(self, args):
        self.args = args
        self.requests = []      # every REST request and websocket upgrade, in arrival order
        self.rules = []         # scripted REST answers, first match wins
        self.ws_rejects = []    # scripted refusals of websocket upgrades
        self.connections = {}   # websocket connections by id
        self.tcp_connections = {}  # the number of each TCP connection a request came on, from 1
        self.next_connection = 1
        self.recorded = {}
        if args.candles_file:
            with open(args.candles_file) as f:
                self.recorded = {key: RecordedCandles(rows) for key, rows in json.load(f).items()}
        if args.script:
            with open(args.script) as f:
                script = json.load(f)
            self.rules.extend(script.get("rules", []))
            self.ws_rejects.extend(script.get("ws_rejects", []))
        self.request_log = open(args.request_log, "a") if args.request_log else None

    def now_ms(self):
        return self.args.now if self.args.now is not None else int(time.time() * 1000)

    # ---- generated rows ---------------------------------------------------------------------

    def candle(self, key, open_ms, interval):
        base = 100 + (int(hashlib.md5(key.encode()).hexdigest()[:4], 16) % 900) * 50
        t = open_ms / INTERVALS.get(interval, MINUTE)
        mid = base * (1 + 0.05 * math.sin(t / 50) + 0.01 * noise(self.args.seed, key, open_ms))
        op = mid * (1 + 0.002 * noise(self.args.seed, key, open_ms, "o"))
        cl = mid * (1 + 0.002 * noise(self.args.seed, key, open_ms, "c"))
        hi = max(op, cl) * (1 + 0.001 * (1 + noise(self.args.seed, key, open_ms, "h")))
        lo = min(op, cl) * (1 - 0.001 * (1 + noise(self.args.seed, key, open_ms, "l")))
        volume = 10 + 5 * (1 + noise(self.args.seed, key, open_ms, "v"))
        return {"start_time": str(open_ms), "end_time": str(candle_open(interval, open_ms, -1)),
                "open": fmt_num(op), "high": fmt_num(hi), "low": fmt_num(lo),
                "close": fmt_num(cl), "volume": fmt_num(volume)}

    def data_row(self, key, end_ms, interval_ms, ohlc):
        start_ms = end_ms - interval_ms
        value = 1000 * (1 + 0.1 * math.sin(end_ms / interval_ms / 30)
                        + 0.02 * noise(self.args.seed, key, end_ms))
        row = {"start_time": str(start_ms), "end_time": str(end_ms)}
        if ohlc:
            row.update(open=fmt_num(value * 0.999), high=fmt_num(value * 1.002),
                       low=fmt_num(value * 0.997), close=fmt_num(value))
        else:
            row["value"] = fmt_num(value)
        return row

    def candles(self, topic, count, start_ms):
        """The candles of the `count` intervals that end at `start_ms` (closing after
        start_ms - count intervals, at or before start_ms), oldest first: a recorded gap is no
        candle, never an earlier one."""
        key = topic.split("|")[0]
        pieces = key.split("-")
        if len(pieces) < 3 or pieces[0] != "candles" or pieces[1] not in CANDLE_INTERVALS:
            raise BadRequest(f"Invalid topic: {topic}")
        floor_ms = self.args.history_start
        interval_ms = INTERVALS[pieces[1]]
        if key in self.recorded:
            # `count` whole intervals back: for 1M calendar months, which differ in length.
            after_ms = candle_open("1M", start_ms, count) if pieces[1] == "1M" else start_ms - count * interval_ms
            return self.recorded[key].closing_within(after_ms, start_ms, floor_ms)
        opens = [candle_open(pieces[1], start_ms, 1 + i) for i in range(min(count, self.args.max_rows))]
        if floor_ms is not None:
            opens = [o for o in opens if o >= floor_ms]
        return [self.candle(key, o, pieces[1]) for o in reversed(opens)]

    def data_rows(self, topic):
        pieces = topic.split("|")
        if len(pieces) < 3:
            raise BadRequest(f"Invalid topic: {topic}")
        provider, interval_text, rest = pieces[0], pieces[1], pieces[2]
        path, _, query = rest.partition("?")
        params = dict(p.split("=", 1) if "=" in p else (p, "") for p in query.split("&") if p)
        interval_ms = INTERVALS.get(params.get("interval") or params.get("window") or interval_text,
                                    INTERVALS.get(interval_text, MINUTE))
        limit = int_param(params, "limit")
        if provider == "cryptoquant":
            to_ms = compact_time_to_ms(params["to"]) if "to" in params else self.now_ms()
            from_ms = compact_time_to_ms(params["from"]) if "from" in params else None
            last_end = ((to_ms - 1) // interval_ms) * interval_ms  # rows ending before "to"
            newest_first = True
        else:
            start = int_param(params, "startTime", 1000)
            end = int_param(params, "endTime", 1000)
            to_ms = end if end is not None else self.now_ms()
            from_ms = start + 1 if start is not None else None  # rows ending in (start, end]
            last_end = (to_ms // interval_ms) * interval_ms
            newest_first = False
        count = self.args.max_rows if limit is None else min(limit, self.args.max_rows)
        if from_ms is None and limit is None:
            count = min(count, 100)
        floor_ms = self.args.history_start
        ends = []
        e = last_end
        while len(ends) < count and (from_ms is None or e >= from_ms) \
                and (floor_ms is None or e - interval_ms >= floor_ms):
            ends.append(e)
            e -= interval_ms
        if not newest_first:
            ends.reverse()
        key = f"{provider}|{path}|{params.get('symbol', '')}"  # values do not depend on the window
        return [self.data_row(key, e, interval_ms, "ohlc" in path) for e in ends]

    # ---- REST -------------------------------------------------------------------------------

    def record(self, request, extra=None):
        # Numbered by the connection's handler object, which lives as long as the connection.
        connection = self.tcp_connections.setdefault(request.protocol, len(self.tcp_connections) + 1)
        entry = {"method": request.method, "path": request.path,
                 "raw_query": request.rel_url.raw_query_string,
                 "query": [[k, v] for k, v in request.query.items()],
                 "headers": {k.lower(): v for k, v in request.headers.items()},
                 "tcp_connection": connection}
        entry.update(extra or {})
        self.requests.append(entry)
        return entry

    def log_request(self, entry):
        if self.request_log:
            self.request_log.write(json.dumps(entry) + "\n")
            self.request_log.flush()

    def authorized(self, headers):
        return (self.args.api_key == "" or headers.get("x-korvane-api-key") == self.args.api_key) \
            and (self.args.api_secret == "" or headers.get("x-korvane-api-secret") == self.args.api_secret)

    def take_rule(self, path, topic):
        for rule in self.rules:
            if rule.get("path", path) != path:
                continue
            if "topic" in rule and rule["topic"] != topic:
                continue
            if "topic_contains" in rule and (topic is None or rule["topic_contains"] not in topic):
                continue
            if rule.get("times", 1) > 0:
                rule["times"] = rule.get("times", 1) - 1
                if rule["times"] == 0:
                    self.rules.remove(rule)
            return rule
        return None

    async def rest(self, request):
        entry = self.record(request)
        topic = None
        try:
            topics = json.loads(request.query.get("topics", ""))
            if isinstance(topics, list) and len(topics) == 1 and isinstance(topics[0], str):
                topic = topics[0]
        except ValueError:
            pass
        entry["topic"] = topic
        self.log_request(entry)
        rule = self.take_rule(request.path, topic)
        if rule and rule.get("delay"):
            await asyncio.sleep(rule["delay"])
        if rule and rule.get("drop"):
            request.transport.close()  # no answer at all
            return web.Response()
        if rule and ("body" in rule or "raw" in rule):
            text = rule["raw"] if "raw" in rule else json.dumps(rule["body"])
            return web.Response(status=rule.get("status", 200), text=text,
                                content_type=rule.get("content_type", "application/json"))
        if not self.authorized(entry["headers"]):
            return web.json_response({"_error": "Unauthorized: invalid api key or secret"}, status=401)
        if topic is None:
            return web.json_response({"_error": "topics must be a JSON array of one topic"}, status=400)
        try:
            if rule and "rows" in rule:
                rows = rule["rows"]
            elif request.path == "/historical_candles_normalized":
                count = int_param(request.query, "count")
                start = int_param(request.query, "start")
                rows = self.candles(topic, 1000 if count is None else count,
                                    self.now_ms() if start is None else start)
            else:
                rows = self.data_rows(topic)
        except BadRequest as e:
            return web.json_response({"_error": str(e)}, status=400)
        return rows_reply(rule.get("key", topic) if rule else topic, rows, rule.get("status", 200) if rule else 200)

    # ---- websocket --------------------------------------------------------------------------

    async def websocket(self, request):
        self.log_request(self.record(request, {"websocket": True}))
        if self.ws_rejects:
            reject = self.ws_rejects[0]
            reject["times"] = reject.get("times", 1) - 1
            if reject["times"] <= 0:
                self.ws_rejects.pop(0)
            status = reject.get("status", 403)
            if "body_hex" in reject:
                return web.Response(status=status, body=binascii.unhexlify(reject["body_hex"]))
            body = reject.get("body")
            if body is None:
                # no body at all: neither Content-Length nor chunks, the end of the connection ends it
                phrase = http.HTTPStatus(status).phrase if status in http.HTTPStatus._value2member_map_ else ""
                request.transport.write(f"HTTP/1.1 {status} {phrase}\r\nConnection: close\r\n\r\n".encode())
                request.transport.close()
                return web.Response()
            return web.Response(status=status, body=body.encode())
        ws = web.WebSocketResponse(autoping=False, max_msg_size=0)
        transport = request.transport
        await ws.prepare(request)
        cid = self.next_connection
        self.next_connection += 1
        conn = {"id": cid, "subscription": None, "received": [], "pongs": [], "closed": False, "pushed": 0,
                "ws": ws, "transport": transport, "pusher": None}
        self.connections[cid] = conn
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    conn["received"].append(msg.data)
                    if conn["subscription"] is None:
                        await self.subscribe(conn, msg.data)
                elif msg.type == WSMsgType.BINARY:
                    conn["received"].append(msg.data.decode("utf-8", "replace"))
                elif msg.type == WSMsgType.PING:
                    await ws.pong(msg.data)
                elif msg.type == WSMsgType.PONG:
                    conn["pongs"].append(msg.data.decode("utf-8", "replace"))
                elif msg.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                    break
            # A close asked for by a push: the pushing task's close() only breaks this loop, and
            # the handler's end would then close with 1000 and no reason; close here instead.
            close_with = conn.get("close_with")
            if close_with is not None and not ws.closed:
                await ws.close(code=close_with[0], message=close_with[1].encode())
        finally:
            conn["closed"] = True
            if conn["pusher"]:
                conn["pusher"].cancel()
        return ws

    async def subscribe(self, conn, text):
        try:
            sub = json.loads(text)
        except ValueError:
            sub = None
        conn["subscription"] = text
        if not isinstance(sub, dict) or not isinstance(sub.get("topics"), list):
            await conn["ws"].send_str(json.dumps({"_error": "Invalid subscription message"}))
            return
        if not self.authorized({"x-korvane-api-key": sub.get("api_key"),
                                "x-korvane-api-secret": sub.get("api_secret")}):
            await conn["ws"].send_str(json.dumps({"_error": "Unauthorized: invalid api key or secret"}))
            await conn["ws"].close()
            return
        if self.args.ws_push_interval > 0:
            conn["pusher"] = asyncio.ensure_future(self.push_live(conn, sub["topics"]))

    async def push_live(self, conn, topics):
        """Pushes one generated row per subscribed topic every --ws-push-interval seconds.

        A candle topic gets its open candle with "confirm": "false" on each tick, and once per
        candle, on the first tick after it closed, that candle with "confirm": "true" (a candle that
        closed before the first tick is history to this connection)."""
        closed_sent = {}
        while not conn["ws"].closed:
            await asyncio.sleep(self.args.ws_push_interval)
            now = self.now_ms()
            for topic in topics:
                key = topic.split("|")[0] if topic.startswith("candles-") else topic.split("?")[0]
                if key.startswith("candles-") and len(key.split("-")) > 1:
                    interval = key.split("-")[1]
                    open_ms = candle_open(interval, now)
                    last_closed = candle_open(interval, now, 1)
                    if topic in closed_sent and closed_sent[topic] < last_closed:
                        row = dict(self.candle(key, last_closed, interval), confirm="true")
                        closed_sent[topic] = last_closed
                    else:
                        closed_sent.setdefault(topic, last_closed)
                        row = dict(self.candle(key, open_ms, interval), confirm="false")
                else:
                    row = self.data_row(key, (now // MINUTE) * MINUTE, MINUTE, False)
                await conn["ws"].send_str(json.dumps([topic, row]))
            conn["pushed"] += 1  # ticks sent: a candle closing after the first is pushed closed

    async def send_frame(self, conn, frame):
        ws = conn["ws"]
        if "text" in frame:
            await ws.send_str(frame["text"])
        elif "json" in frame:
            await ws.send_str(json.dumps(frame["json"]))
        elif "binary_hex" in frame:
            await ws.send_bytes(binascii.unhexlify(frame["binary_hex"]))
        elif "binary_text" in frame:
            await ws.send_bytes(frame["binary_text"].encode())
        elif "ping" in frame:
            await ws.ping(frame["ping"].encode())
        elif "pong" in frame:
            await ws.pong(frame["pong"].encode())
        elif "close" in frame:
            # closing waits for the peer's answer: do not hold the control request meanwhile.
            # This close() wakes the handler, which sends the frame with the code and reason.
            conn["close_with"] = (frame["close"].get("code", 1000), frame["close"].get("reason", ""))
            asyncio.ensure_future(ws.close(code=conn["close_with"][0], message=conn["close_with"][1].encode()))
        elif "drop" in frame:
            conn["transport"].close()  # ends the TCP connection without a close frame
        else:
            raise BadRequest(f"Unknown frame: {frame}")

    # ---- control ----------------------------------------------------------------------------

    async def control(self, request):
        what = request.match_info["what"]
        body = await request.json() if request.can_read_body else {}
        if request.method == "GET" and what == "requests":
            return web.json_response(self.requests)
        if request.method == "GET" and what == "ws/connections":
            return web.json_response([{k: v for k, v in c.items() if k not in ("ws", "transport", "pusher")}
                                      for c in self.connections.values()])
        if request.method == "POST" and what == "reset":
            self.requests.clear()
            self.rules.clear()
            self.ws_rejects.clear()
            return web.json_response({"ok": True})
        if request.method == "POST" and what == "script":
            self.rules.extend(body["rules"])
            return web.json_response({"ok": True, "rules": len(self.rules)})
        if request.method == "POST" and what == "ws/reject":
            self.ws_rejects.append({k: v for k, v in body.items() if k in ("status", "body", "body_hex", "times")})
            return web.json_response({"ok": True})
        if request.method == "POST" and what == "clock":
            self.args.now = body.get("now")  # null: the real clock again
            return web.json_response({"ok": True})
        if request.method == "POST" and what == "ws/push":
            targets = [c for c in self.connections.values() if not c["closed"]
                       and body.get("connection") in (None, c["id"])]
            try:
                for conn in targets:
                    for frame in body["frames"]:
                        await self.send_frame(conn, frame)
            except BadRequest as e:
                return web.json_response({"error": str(e)}, status=400)
            return web.json_response({"ok": True, "connections": [c["id"] for c in targets]})
        if request.method == "POST" and what == "shutdown":
            asyncio.get_event_loop().call_soon(os.kill, os.getpid(), signal.SIGTERM)
            return web.json_response({"ok": True})
        return web.json_response({"error": f"unknown control {request.method} {what}"}, status=404)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--print-port", action="store_true", help="print the bound port as the first stdout line")
    p.add_argument("--tls-cert", help="PEM certificate chain: serve HTTPS and WSS")
    p.add_argument("--tls-key", help="PEM private key of --tls-cert")
    p.add_argument("--api-key", default="test-key", help="expected x-korvane-api-key ('' accepts any)")
    p.add_argument("--api-secret", default="test-secret", help="expected x-korvane-api-secret ('' accepts any)")
    p.add_argument("--seed", default="korvane", help="seed of the generated rows")
    p.add_argument("--candles-file", help="JSON {candle topic: [rows]} served instead of generated candles")
    p.add_argument("--history-start", type=int, help="epoch ms before which no rows exist")
    p.add_argument("--now", type=int, help="epoch ms used as the current time (default: the clock)")
    p.add_argument("--max-rows", type=int, default=200_000, help="most rows in one reply")
    p.add_argument("--ws-push-interval", type=float, default=0.0,
                   help="seconds between generated live frames per subscribed topic (0: only on command)")
    p.add_argument("--script", help='JSON file {"rules": [...], "ws_rejects": [...]} loaded at start')
    p.add_argument("--request-log", help="append every request as one JSON line to this file")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when stdin closes (parent gone)")
    return p.parse_args(argv)


async def serve(args):
    service = DataService(args)
    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_route("*", "/_mock/{what:.+}", service.control)
    app.router.add_get("/historical_data_normalized", service.rest)
    app.router.add_get("/historical_candles_normalized", service.rest)
    app.router.add_get("/", service.websocket)
    app.router.add_get("/ws", service.websocket)
    runner = web.AppRunner(app, handle_signals=False, access_log=None)
    await runner.setup()

    ssl_context = None
    if args.tls_cert:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(args.tls_cert, args.tls_key)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    await web.SockSite(runner, sock, ssl_context=ssl_context).start()
    if args.print_port:
        print(sock.getsockname()[1], flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_on_stdin_eof:
        def on_stdin():
            if not os.read(sys.stdin.fileno(), 4096):
                stop.set()
        loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stop.wait()
    for conn in service.connections.values():
        if conn["pusher"]:
            conn["pusher"].cancel()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(serve(parse_args(sys.argv[1:])))
