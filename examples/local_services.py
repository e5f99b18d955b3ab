"""Local stand-ins for the services a backtest reaches, so that a run needs no network.

- the market-data service: tests/mocks/data_service.py, on 127.0.0.1 (plain HTTP);
- Bybit's public instruments info (the simulated trader's exchange rules): a small HTTPS server on
  127.0.0.1 with a certificate for api.bybit.com signed by a CA made for this run only.

`LocalServices().environment()` gives the variables that point korvane at them; set them before
the first backtest starts (the clients read them when they are first used).

Your own candles: `LocalServices(candles={topic: rows})` serves them in place of generated ones.
A topic is written as in the run's configuration ("candles-1m-BTC/USDT-bybit"); its rows are
dicts with the keys start_time and end_time (the candle's open and close, epoch milliseconds),
open, high, low, close and volume, numbers or numeric texts. They are stored oldest first as the
candle file of tests/mocks/data_service.py (`--candles-file`): {topic: [rows]}, every value a
text. They are served by time, as the data service serves them: a request for `count` candles up
to a time gets those that close within the `count` intervals ending there (a gap stays a gap). A
request for a topic the file lacks is answered with generated candles.
"""
import json
import math
import os
import random
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import weakref
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_SERVICE = os.path.join(ROOT, "tests", "mocks", "data_service.py")
BYBIT_HOST = "api.bybit.com"
API_KEY = "test-key"
API_SECRET = "test-secret"


class _Folder:
    """A temporary folder that only the process which made it removes: a child forked from that
    process runs its parent's finalizers as it exits, and must not take the parent's files away."""

    def __init__(self, prefix):
        self.name = tempfile.mkdtemp(prefix=prefix)
        self._finalizer = weakref.finalize(self, _remove_if_made_here, os.getpid(), self.name)

    def cleanup(self):
        self._finalizer()


def _remove_if_made_here(maker, path):
    if os.getpid() == maker:
        shutil.rmtree(path, ignore_errors=True)


def linear_instrument(base, quote, min_qty="0.001", max_qty="1000", tick="0.10"):
    return {
        "symbol": base + quote, "contractType": "LinearPerpetual", "status": "Trading",
        "baseCoin": base, "quoteCoin": quote, "launchTime": "1585526400000", "deliveryTime": "0",
        "deliveryFeeRate": "", "priceScale": "2",
        "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00", "leverageStep": "0.01"},
        "priceFilter": {"minPrice": "0.10", "maxPrice": "1999999.80", "tickSize": tick},
        "lotSizeFilter": {"maxOrderQty": max_qty, "minOrderQty": min_qty, "qtyStep": min_qty,
                          "postOnlyMaxOrderQty": max_qty},
        "unifiedMarginTrade": True, "fundingInterval": 480, "settleCoin": quote, "copyTrading": "both",
    }


def _make_certificates(folder):
    """A throwaway CA and a server certificate for api.bybit.com signed by it (openssl CLI)."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=korvane local CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + BYBIT_HOST)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write(f"subjectAltName=DNS:{BYBIT_HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


class _InstrumentsHandler(BaseHTTPRequestHandler):
    instruments: list[dict[str, object]] = []

    def do_GET(self):
        if self.path.split("?")[0] != "/v5/market/instruments-info":
            self.send_error(404)
            return
        body = json.dumps({"retCode": 0, "retMsg": "OK", "retExtInfo": {}, "time": 1700000000000,
                           "result": {"category": "linear", "list": self.instruments, "nextPageCursor": ""}})
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class InstrumentsServer:
    """Bybit's public instruments info over HTTPS, for api.bybit.com, with a CA of its own."""

    def __init__(self, instruments=None):
        self._folder = _Folder("korvane-local-")
        ca, cert, key = _make_certificates(self._folder.name)
        self.ca_file = ca
        handler = type("Handler", (_InstrumentsHandler,),
                       {"instruments": instruments or [linear_instrument("BTC", "USDT"),
                                                       linear_instrument("ETH", "USDT", min_qty="0.01", tick="0.01")]})
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def environment(self):
        return {"KORVANE_CONNECT_TO": f"{BYBIT_HOST}:443=127.0.0.1:{self.port}", "SSL_CERT_FILE": self.ca_file}

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._folder.cleanup()


def random_walk_candles(topic, start_ms, end_ms, price=62_000.0, volatility=0.0006, seed=7):
    """One-minute candles from `start_ms` up to `end_ms` as a seeded random walk: each close moves
    from the previous one by a normal log-return of `volatility` (0.06% a minute, about 2.3% a
    day), as a quiet market does; the same seed gives the same candles."""
    rng = random.Random(seed)
    rows = []
    for open_ms in range(start_ms, end_ms, 60_000):
        open_ = price
        price = open_ * math.exp(rng.gauss(0.0, volatility))
        high = max(open_, price) * (1 + abs(rng.gauss(0.0, volatility / 2)))
        low = min(open_, price) * (1 - abs(rng.gauss(0.0, volatility / 2)))
        rows.append({"start_time": str(open_ms), "end_time": str(open_ms + 60_000),
                     "open": f"{open_:.1f}", "high": f"{high:.1f}", "low": f"{low:.1f}",
                     "close": f"{price:.1f}", "volume": f"{rng.lognormvariate(2.5, 0.5):.3f}"})
    return {topic: rows}


CANDLE_FIELDS = ("start_time", "end_time", "open", "high", "low", "close", "volume")


def write_candles_file(path, candles):
    """Writes `candles` ({topic: [row, ...]}) as the data-service stand-in's candle file: every
    value as text, each topic's rows ordered by their end_time."""
    stored = {}
    for topic, rows in candles.items():
        if not topic.startswith("candles-"):
            raise ValueError(f"not a candle topic: {topic!r} (candles-<interval>-<BASE>/<QUOTE>-bybit)")
        out = []
        for number, row in enumerate(rows):
            lacking = [field for field in CANDLE_FIELDS if field not in row]
            if lacking:
                raise ValueError(f"candle {number} of {topic} has no {', '.join(lacking)}")
            out.append({field: str(int(row[field]) if field.endswith("_time") else row[field])
                        for field in CANDLE_FIELDS})
        stored[topic] = sorted(out, key=lambda candle: int(candle["end_time"]))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(stored, f)


class DataService:
    """tests/mocks/data_service.py on 127.0.0.1, ended with stop() or when this process goes."""

    def __init__(self, candles_file=None, now_ms=None, extra_args=()):
        command = ["/usr/bin/python3", DATA_SERVICE, "--port", "0", "--print-port", "--exit-on-stdin-eof",
                   "--api-key", API_KEY, "--api-secret", API_SECRET]
        if candles_file:
            command += ["--candles-file", candles_file]
        if now_ms is not None:
            command += ["--now", str(now_ms)]
        command += list(extra_args)
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("the data-service stand-in did not start")
        self.port = int(line)

    def environment(self):
        return {"DATASOURCE_RESTFUL_HOST": f"http://127.0.0.1:{self.port}",
                "DATASOURCE_WS_URL": f"ws://127.0.0.1:{self.port}/ws"}

    def stop(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()


class LocalServices:
    """Both stand-ins; stop() (or leaving a `with` block) ends them.

    `instruments`: the Bybit linear instruments served (default BTCUSDT and ETHUSDT, see
    linear_instrument); `candles`: your own candles, {topic: rows} (see the module's text), or
    `candles_file`: a candle file already written."""

    def __init__(self, instruments=None, candles_file=None, now_ms=None, candles=None):
        if candles is not None and candles_file is not None:
            raise ValueError("give candles or candles_file, not both")
        self._folder = None
        if candles is not None:
            self._folder = _Folder("korvane-candles-")
            candles_file = os.path.join(self._folder.name, "candles.json")
            try:
                write_candles_file(candles_file, candles)
            except BaseException:
                self._folder.cleanup()
                raise
        try:
            self.instruments = InstrumentsServer(instruments)
        except BaseException:
            if self._folder:
                self._folder.cleanup()
            raise
        try:
            self.data = DataService(candles_file, now_ms)
        except BaseException:
            self.instruments.stop()
            if self._folder:
                self._folder.cleanup()
            raise

    def environment(self):
        return {**self.data.environment(), **self.instruments.environment()}

    def apply(self):
        os.environ.update(self.environment())
        return self

    def stop(self):
        self.data.stop()
        self.instruments.stop()
        if self._folder:
            self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
