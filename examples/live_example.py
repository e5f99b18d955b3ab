"""A live run, offline: a small LiveTestnet strategy against local stand-ins.

The market-data service (tests/mocks/data_service.py) pushes BTC/USDT one-minute candles on its
own clock; Bybit's testnet REST host and private stream are the local Bybit mock
(build/tests/korvane_bybit_mock), which checks every signature and pushes the order updates of
what it fills. When the first candle closes the strategy buys 0.01 BTC; it prints the order
updates, then its position and balance, and the run ends.

    ./scripts/run-live-example.sh        # installs, builds, then runs this file

Nothing here reaches the network: the run refuses to start unless every host it uses is sent
to 127.0.0.1.
"""
import asyncio
import json
import logging
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_services import API_KEY, API_SECRET, DataService, ROOT  # noqa: E402

from korvane.models import Exchange, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode, Symbol  # noqa: E402
from korvane.runtime import Runtime  # noqa: E402

TOPIC = "candles-1m-BTC/USDT-bybit"
BTC = Symbol(base="BTC", quote="USDT")
BYBIT = Exchange.BybitLinear
MINUTE = 60_000
T = 1_700_000_040_000  # a minute boundary: the data service's clock starts 30 s into that minute
BYBIT_HOSTS = ("api-testnet.bybit.com", "stream-testnet.bybit.com")
KEYS_MARKET = "bybit_linear"  # the market of the exchange-keys entry
# The Bybit mock has no market of its own: its last price is set under the data service's BTC
# candles (about 19140 around T), so the strategy's limit buy at the close crosses it and fills at
# once, as a buy at or above the market does; a limit below it would rest.
MARKET_PRICE = "19000"


class BuyOnFirstClose:
    def __init__(self):
        self.done = None  # set by the run, on its event loop
        self.bought = False

    async def on_init(self, trader):
        print("on_init: connected, warming up")

    async def initialize_ringbuffer(self, topics, count, data):
        print(f"warm-up: {len(data.get(TOPIC, []))} candles of history")

    async def update_ringbuffer(self, topic, row):
        pass

    async def on_candle_closed(self, trader, topic, symbol):
        price = await trader.get_current_price(BYBIT, BTC)
        print(f"candle closed: {symbol.base}/{symbol.quote} at {price}")
        if not self.bought:
            self.bought = True
            await trader.open(BYBIT, BTC, OrderSide.Buy, 0.01, False, limit=price)

    async def on_order_update(self, trader, update):
        print(f"order update: {update.side} {update.size} {update.symbol.base}/{update.symbol.quote} "
              f"{update.status}, filled {update.filled_size} at {update.price}")
        if update.status == OrderStatus.Filled:
            position = await trader.position(BYBIT, BTC)
            balance = await trader.get_current_available_balance(BYBIT, BTC)
            print(f"position: {position}")
            print(f"available balance: {balance} USDT")
            self.done.set()

    async def on_datasource_interval(self, trader, topic):
        pass

    async def on_trade(self, trader, trade):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_market_update(self, trader, first, second):
        pass

    async def on_backtest_complete(self, trader):
        pass

    async def set_param(self, identifier, value):
        pass


class BybitMock:
    """build/tests/korvane_bybit_mock: Bybit's REST host and private stream on 127.0.0.1."""

    def __init__(self):
        binary = os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "tests", "korvane_bybit_mock")
        self._process = subprocess.Popen([binary, "--key", API_KEY, "--secret", API_SECRET],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        hello = json.loads(self._process.stdout.readline())
        self.connect_to, self.ca_file = hello["connect_to"], hello["ssl_cert_file"]
        self.ask(f"price BTCUSDT {MARKET_PRICE}")

    def ask(self, command):
        self._process.stdin.write(command + "\n")
        self._process.stdin.flush()
        return json.loads(self._process.stdout.readline())

    def stop(self):
        self._process.stdin.close()
        self._process.wait(timeout=10)


def refuse_unless_local(environment):
    """Every host of the run must be redirected to 127.0.0.1."""
    redirected = {}
    for entry in environment.get("KORVANE_CONNECT_TO", "").split(","):
        host, _, target = entry.strip().partition("=")
        redirected[host.rsplit(":", 1)[0]] = target
    for host in BYBIT_HOSTS:
        if not redirected.get(host, "").startswith("127.0.0.1:"):
            sys.exit(f"refusing to start: {host} is not redirected to 127.0.0.1")
    for name in ("DATASOURCE_RESTFUL_HOST", "DATASOURCE_WS_URL"):
        if "//127.0.0.1:" not in environment.get(name, ""):
            sys.exit(f"refusing to start: {name} does not point at 127.0.0.1")


async def live_run(strategy, keys_file, data_port):
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[TOPIC],
                           active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET,
                           data_count=5, exchange_keys=keys_file)
    strategy.done = asyncio.Event()
    runtime = Runtime()
    await runtime.connect(config, strategy)
    run = asyncio.ensure_future(runtime.start())
    await asyncio.sleep(1)  # a few open-candle pushes, then the candle closes
    clock = urllib.request.Request(f"http://127.0.0.1:{data_port}/_mock/clock", method="POST",
                                   data=json.dumps({"now": T + MINUTE}).encode())
    await asyncio.get_running_loop().run_in_executor(None, urllib.request.urlopen, clock)
    try:
        await asyncio.wait_for(strategy.done.wait(), timeout=30)
    finally:
        run.cancel()
        await asyncio.gather(run, return_exceptions=True)


def run(strategy, api_secret=API_SECRET):
    """Runs `strategy` live against the stand-ins until it sets its `done` event; returns what the
    Bybit mock saw of its private stream. `api_secret` is the secret the exchange-keys file gives
    Bybit: another than the stand-in's shows what a wrong key gives."""
    bybit = BybitMock()
    data = DataService(now_ms=T + 30_000, extra_args=["--ws-push-interval", "0.2"])
    try:
        environment = {**data.environment(), "KORVANE_CONNECT_TO": bybit.connect_to, "SSL_CERT_FILE": bybit.ca_file}
        refuse_unless_local(environment)
        os.environ.update(environment)
        with tempfile.TemporaryDirectory(prefix="korvane-live-") as folder:
            keys_file = os.path.join(folder, "exchange-keys.json")
            with open(keys_file, "w") as f:
                json.dump([{"exchange": KEYS_MARKET, "api_key": API_KEY, "api_secret": api_secret,
                            "environment": "testnet"}], f)
            try:
                asyncio.run(live_run(strategy, keys_file, data.port))
            except Exception as error:  # a refused key, say: the exchange's reason, with the market
                sys.exit(f"the live run on {KEYS_MARKET} failed: {error}")
        failures = bybit.ask("failures")
        if failures["rest"] or failures["auth"]:
            sys.exit(f"the Bybit mock refused signatures: {failures}")
        deadline = time.monotonic() + 10  # the run's connections close as it winds down
        while (stream := bybit.ask("stream"))["open"] and time.monotonic() < deadline:
            time.sleep(0.05)
        return stream
    finally:
        data.stop()
        bybit.stop()


def main():
    logging.basicConfig(level=logging.ERROR, format="%(levelname)s %(name)s: %(message)s")
    run(BuyOnFirstClose())


if __name__ == "__main__":
    main()
