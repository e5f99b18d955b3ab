"""Live calls from Python against a bare HTTP client: korvane's Trader and a keep-alive aiohttp
session send the same signed Bybit requests to the local Bybit stand-in.

Per contender, in alternating rounds (the order rotating from round to round):
- the Trader recipe, cycle after cycle: a post-only limit buy of BTCUSDT (linear) placed, the open
  orders listed, the order cancelled by its order id; the median wall time and the CPU time of the
  contender's process per call, of each call and of all together, and the voluntary context
  switches of the process's threads per call (the wake-ups a call costs, which a loaded machine
  does not blur);
- sequential lists of the open orders (median wall time and CPU per call), 8 lists at once (calls
  per second), and the connections the sequential lists opened (none expected once one is kept).

    PYTHONPATH=build/python/primary /usr/bin/python3 bench/live_call_bench.py [--calls 200] [--rounds 5]

runs both contenders in this one interpreter, with the korvane on PYTHONPATH. With --build, each
build named runs in a process of its own, beside one process of the aiohttp client, all against
one stand-in, round after round in turn: two builds side by side (before and after a change; one
build named twice measures the noise between two processes of the same build):

    /usr/bin/python3 bench/live_call_bench.py --build before=../old/build --build after=build \\
        [--cycles 200] [--rounds 8]

With --records, korvane logs at INFO (a record for each request and each response) to a handler
that counts the records, as a program that keeps korvane's INFO records does: what the records
path adds to a call; each round then says how many records it took.

Needs the stand-ins (korvane_bybit_mock and the management-service mock, of the first build
named, or of the build on PYTHONPATH; KORVANE_BYBIT_MOCK names another) and aiohttp. Targets:
every korvane call's median and CPU at most aiohttp's, 8 lists at once ahead of aiohttp, no new
connection for sequential calls. The CPU of a call is its process's over the call: what the
process's threads do after an answer was handed over is counted to the next call.
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import logging
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS_PYTHON = os.path.join(os.path.dirname(HERE), "tests", "python")

KEY, SECRET = "test-key", "test-secret"
HOST = "api-testnet.bybit.com"
RECV_WINDOW = "5000"
LIST_PATH, LIST_QUERY = "/v5/order/realtime", "category=linear&symbol=BTCUSDT"
PRICE, QUANTITY = 25_000.0, 0.01
SECRETS = {"secrets": [{"secret": {"id": "s1"},
                        "values": {"type": "exchange",
                                   "data": {"exchange": "BYBIT_LINEAR", "api_key": KEY, "api_secret": SECRET,
                                            "environment": "Testnet"}}}]}
CALLS = ("place", "list", "cancel")


def stand_in_port(connect_to):
    for entry in connect_to.split(","):
        host, _, target = entry.strip().partition("=")
        if host.rsplit(":", 1)[0] == HOST:
            return int(target.rsplit(":", 1)[1])
    raise SystemExit(f"{HOST} is not redirected: {connect_to}")


def connections_to(port):
    """Established TCP connections of this process's machine to the stand-in's port."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "01" and int(fields[2].rsplit(":", 1)[1], 16) == port:
                        count += 1
        except FileNotFoundError:
            pass
    return count


class Records(logging.Handler):
    """Counts the records of korvane's loggers (and those of the parts it is made of) that reach it."""

    def __init__(self):
        super().__init__(level=0)
        self.taken = 0

    def emit(self, record):
        self.taken += 1

    @classmethod
    def take_korvanes(cls):
        handler = cls()
        for name in ("korvane", "zv_core", "zv_exchanges", "bybit"):
            logger = logging.getLogger(name)
            logger.setLevel(logging.INFO)
            logger.addHandler(handler)
            logger.propagate = False
        return handler


class Korvane:
    name = "korvane Trader"

    async def start(self):
        from korvane.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
        from korvane.trader import Trader
        self.trader = await Trader.connect("s1", "test-token", Exchange.BybitLinear, Environment.Testnet)
        self.exchange = Exchange.BybitLinear
        self.symbol = Symbol(base="BTC", quote="USDT")
        self.order = (OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly)

    def call(self):
        return self.trader.get_open_orders(self.symbol)

    async def place(self):
        side, kind, time_in_force = self.order
        placed = await self.trader.place_order(self.exchange, self.symbol, side, kind, time_in_force, QUANTITY, PRICE,
                                               False, False, False)
        return placed.exchange_order_id

    async def cancel(self, order_id):
        await self.trader.cancel_order(self.exchange, self.symbol, exchange_order_id=order_id)

    async def close(self):
        pass


class Aiohttp:
    """The requests korvane sends, signed as Bybit asks, with their bodies as korvane writes them."""
    name = "aiohttp floor"

    def __init__(self, port, ca_file):
        self.port, self.ca_file = port, ca_file
        self.placed = 0

    async def start(self):
        import ssl
        import aiohttp
        from aiohttp.abc import AbstractResolver

        port = self.port

        class ToStandIn(AbstractResolver):
            async def resolve(self, host, _port=0, family=socket.AF_INET):
                return [{"hostname": host, "host": "127.0.0.1", "port": port, "family": socket.AF_INET,
                         "proto": 0, "flags": 0}]

            async def close(self):
                pass

        context = ssl.create_default_context(cafile=self.ca_file)
        connector = aiohttp.TCPConnector(ssl=context, resolver=ToStandIn(), limit=0)
        self.session = aiohttp.ClientSession(connector=connector)
        self.base = f"https://{HOST}"
        self.prefix = f"{os.getpid():08x}"

    def headers(self, signed):
        timestamp = str(int(time.time() * 1000))
        sign = hmac.new(SECRET.encode(), (timestamp + KEY + RECV_WINDOW + signed).encode(), hashlib.sha256).hexdigest()
        return {"X-BAPI-SIGN": sign, "X-BAPI-API-KEY": KEY, "X-BAPI-TIMESTAMP": timestamp,
                "X-BAPI-RECV-WINDOW": RECV_WINDOW, "Content-Type": "application/json"}

    async def answer_of(self, request):
        async with request as response:
            # Read as UTF-8, as Bybit writes it: response.json() would guess the encoding of a
            # body whose type names none, at a cost that grows with the body.
            answer = json.loads(await response.read())
        if answer.get("retCode") != 0:
            raise RuntimeError(f"refused: {answer}")
        return answer

    async def call(self):
        return await self.answer_of(self.session.get(f"{self.base}{LIST_PATH}?{LIST_QUERY}",
                                                     headers=self.headers(LIST_QUERY)))

    async def post(self, path, body):
        text = json.dumps(body, separators=(",", ":"))
        return await self.answer_of(self.session.post(f"{self.base}{path}", data=text, headers=self.headers(text)))

    async def place(self):
        # A client id as long as korvane's own, made anew for each order.
        self.placed += 1
        link_id = f"{self.prefix}{self.placed:020d}"
        answer = await self.post("/v5/order/create", {
            "category": "linear", "orderLinkId": link_id, "orderType": "Limit", "positionIdx": "0",
            "price": f"{PRICE:g}", "qty": f"{QUANTITY:g}", "reduceOnly": False, "side": "Buy", "symbol": "BTCUSDT",
            "timeInForce": "PostOnly"})
        return answer["result"]["orderId"]

    async def cancel(self, order_id):
        await self.post("/v5/order/cancel", {"category": "linear", "orderId": order_id, "symbol": "BTCUSDT"})

    async def close(self):
        await self.session.close()


def cpu_now():
    return time.process_time()


def thread_switches():
    """The times this process's threads have given their core up so far, to wait: a call that
    wakes more threads than another takes more of them, however loaded the machine is (a thread
    the machine took its core from, an involuntary switch, is not counted)."""
    total = 0
    for thread in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{thread}/status") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


async def recipe(client, cycles):
    """`cycles` times: place, list, cancel. Each call's wall times (us) and CPU per call (us)."""
    walls = {name: [] for name in CALLS}
    cpus = {name: 0.0 for name in CALLS}

    async def timed(name, call, *args):
        # The clock starts before the call is made: korvane's calls send their request as they
        # are made, before their future is awaited.
        wall, cpu = time.perf_counter(), cpu_now()
        result = await call(*args)
        cpus[name] += cpu_now() - cpu
        walls[name].append((time.perf_counter() - wall) * 1e6)
        return result

    switches = thread_switches()
    for _ in range(cycles):
        order_id = await timed("place", client.place)
        await timed("list", client.call)
        await timed("cancel", client.cancel, order_id)
    figures = {"call_switches": (thread_switches() - switches) / (cycles * len(CALLS))}
    for name in CALLS:
        figures[f"{name}_median_us"] = statistics.median(walls[name])
        figures[f"{name}_cpu_us"] = cpus[name] * 1e6 / cycles
    figures["call_median_us"] = statistics.median([w for name in CALLS for w in walls[name]])
    figures["call_cpu_us"] = sum(cpus.values()) * 1e6 / (cycles * len(CALLS))
    return figures


async def sequential(client, calls, port):
    before = connections_to(port)
    walls, cpus = [], []
    for _ in range(calls):
        wall, cpu = time.perf_counter(), cpu_now()
        await client.call()
        cpus.append(cpu_now() - cpu)
        walls.append(time.perf_counter() - wall)
    return statistics.median(walls), sum(cpus) / calls, connections_to(port) - before


async def at_once(client, calls, width=8):
    began = time.perf_counter()
    for _ in range(calls // width):
        await asyncio.gather(*[client.call() for _ in range(width)])
    return (calls // width * width) / (time.perf_counter() - began)


async def warm(client):
    await client.start()
    for _ in range(20):  # a kept connection, warm caches
        await client.call()
        await client.cancel(await client.place())


async def one_round(client, args, port):
    """One round of a contender: its figures, by name."""
    figures = await recipe(client, args.cycles)
    median, cpu, opened = await sequential(client, args.calls, port)
    figures.update(median_ms=median * 1e3, cpu_us=cpu * 1e6, new_connections=opened,
                   at_once_per_s=await at_once(client, args.calls))
    return figures


class InProcess:
    """A contender in this interpreter."""

    def __init__(self, client, args, port):
        self.client, self.args, self.port = client, args, port
        self.name = client.name

    async def start(self):
        await warm(self.client)

    async def round(self):
        return await one_round(self.client, self.args, self.port)

    async def close(self):
        await self.client.close()


class InWorker:
    """A contender in a process of its own (`--serve`), on the korvane of `build`; told what to
    do one line at a time, it answers each with a line of JSON."""

    def __init__(self, name, kind, build, args, env):
        self.name = name
        command = [sys.executable, os.path.abspath(__file__), "--serve", kind, "--calls", str(args.calls),
                   "--cycles", str(args.cycles)] + (["--records"] if args.records else [])
        env = dict(env, PYTHONPATH=os.path.join(build, "python", "primary"))
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, what):
        self.process.stdin.write(what + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit(f"{self.name} ended: {self.process.wait()}")
        return json.loads(line)

    async def start(self):
        self.ask("start")

    async def round(self):
        return self.ask("round")

    async def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def serve(args):
    """A worker's side of InWorker."""
    os.environ.pop("PYTHONSTARTUP", None)
    port = stand_in_port(os.environ["KORVANE_CONNECT_TO"])
    client = Korvane() if args.serve == "korvane" else Aiohttp(port, os.environ["SSL_CERT_FILE"])
    records = Records.take_korvanes() if args.records and args.serve == "korvane" else None

    async def run():
        for line in sys.stdin:
            what = line.strip()
            if what == "start":
                await warm(client)
                answer = {"ready": True}
            elif what == "round":
                taken = records.taken if records else 0
                answer = await one_round(client, args, port)
                if records:
                    answer["records"] = records.taken - taken
            else:
                raise SystemExit(f"unknown request {what!r}")
            print(json.dumps(answer), flush=True)
        await client.close()

    asyncio.run(run())


def request_shapes(requests):
    """The method, path and body members of each kind of request the stand-in was sent, by kind."""
    shapes = {}
    for request in requests:
        path = request["target"].split("?", 1)[0]
        members = sorted(json.loads(request["body"])) if request["body"] else request["target"].partition("?")[2]
        shapes.setdefault(path, set()).add(f"{request['method']} {members}")
    return shapes


def cell(values, unit=""):
    return f"{statistics.median(values):.0f}{unit} [{min(values):.0f}, {max(values):.0f}]"


def print_recipe(results, floor, rounds, cycles):
    print(f"Trader recipe, {rounds} rounds of {cycles} cycles (place, list, cancel): per call, median over rounds "
          f"of each round's median wall time and mean process CPU (us) [least, most round]; ratios to {floor}")
    names = list(results)
    print("| call | figure | " + " | ".join(names) + " | " + " | ".join(f"{n}/floor" for n in names if n != floor)
          + " |")
    print("|" + "---|" * (2 + 2 * len(names) - 1))
    for call in CALLS + ("call",):
        for figure, label in (("median_us", "median"), ("cpu_us", "cpu")):
            key = f"{call}_{figure}"
            cells = [cell(results[name][key]) for name in names]
            base = statistics.median(results[floor][key])
            ratios = [f"{statistics.median(results[name][key]) / base:.2f}" for name in names if name != floor]
            print(f"| {'all' if call == 'call' else call} | {label} | " + " | ".join(cells) + " | "
                  + " | ".join(ratios) + " |")
    print("| all | thread switches | " + " | ".join(f"{statistics.median(results[name]['call_switches']):.1f}"
                                                  for name in names) + " |" + " |" * (len(names) - 1))


async def main(args):
    if args.build:
        builds = [entry.split("=", 1) for entry in args.build]
        # The stand-ins' helpers come from the first build's tests.
        sys.path.insert(0, os.path.join(os.path.abspath(builds[0][1]), "python", "primary"))
    sys.path.insert(0, TESTS_PYTHON)
    import korvane  # noqa: F401  the stand-ins are found beside it
    from conftest import BybitMock, ManagementMock

    bybit = BybitMock(KEY, SECRET)
    management = ManagementMock(f"/tmp/korvane-live-call-bench-management-{os.getpid()}", script=SECRETS)
    contenders = []
    try:
        os.environ.update(MANAGEMENT_API_URL=management.url(), KORVANE_CONNECT_TO=bybit.connect_to,
                          SSL_CERT_FILE=bybit.ca_file)
        port = stand_in_port(bybit.connect_to)
        if args.build:
            for name, build in builds:
                contenders.append(InWorker(name, "korvane", os.path.abspath(build), args, os.environ))
            contenders.append(InWorker(Aiohttp.name, "aiohttp", os.path.abspath(builds[0][1]), args, os.environ))
        else:
            if args.records:
                Records.take_korvanes()
            contenders = [InProcess(Korvane(), args, port), InProcess(Aiohttp(port, bybit.ca_file), args, port)]
        for contender in contenders:
            await contender.start()
        shapes = request_shapes(bybit.ask("requests"))
        differing = {path: kinds for path, kinds in shapes.items() if len(kinds) > 1}
        if differing:
            print(f"the contenders' requests differ: {differing}", file=sys.stderr)
        load = os.getloadavg()
        results = {contender.name: {} for contender in contenders}
        for round_ in range(args.rounds):
            order = contenders[round_ % len(contenders):] + contenders[:round_ % len(contenders)]
            for contender in order:
                for key, value in (await contender.round()).items():
                    results[contender.name].setdefault(key, []).append(value)
        for contender in contenders:
            await contender.close()
        contenders = []
        load_after = os.getloadavg()
        print(f"{sys.version.split()[0]}, load average {load[0]:.1f} before, {load_after[0]:.1f} after "
              f"({os.cpu_count()} cores)")
        print_recipe(results, Aiohttp.name, args.rounds, args.cycles)
        print(f"Lists alone, {args.rounds} rounds of {args.calls} calls "
              f"(median over rounds; sequential median wall and process CPU per call; 8 at once)")
        for name, kept in results.items():
            print(f"  {name:15s} median {statistics.median(kept['median_ms']):.3f} ms  "
                  f"cpu {statistics.median(kept['cpu_us']):.0f} us  "
                  f"8 at once {statistics.median(kept['at_once_per_s']):.0f} calls/s  "
                  f"new connections {max(kept['new_connections'])}"
                  + (f"  records {statistics.median(kept['records']):.0f} a round" if "records" in kept else ""))
        if args.json:
            print(json.dumps(results))
    finally:
        for contender in contenders:  # left by a failure: its worker ends with it
            if isinstance(contender, InWorker):
                contender.process.kill()
        management.stop()
        bybit.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200, help="sequential lists, and lists 8 at once, a round")
    parser.add_argument("--cycles", type=int, default=200, help="cycles of the Trader recipe a round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build", action="append", default=[],
                        help="name=build directory: that build in a process of its own (repeat for more)")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--records", action="store_true", help="korvane logs at INFO to a handler that counts")
    parser.add_argument("--serve", choices=("korvane", "aiohttp"), help=argparse.SUPPRESS)
    parsed = parser.parse_args()
    if parsed.serve:
        serve(parsed)
    else:
        asyncio.run(main(parsed))
