"""Runtime.connect() beside a log handler that never returns, installed before the call: its
records go the way a run's records go, so it answers while the handler still blocks, and Ctrl-C
ends it while it waits, leaving no connection open. In fresh interpreters, against a local
stand-in of Bybit's instruments info (examples/local_services.py), or a server that never answers."""
import os
import textwrap

import pytest

from conftest import run_python

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")

PRELUDE = textwrap.dedent("""
    import asyncio, datetime as dt, logging, os, signal, socket, sys, threading
    sys.path.insert(0, %r)
    from local_services import API_KEY, API_SECRET, BYBIT_HOST, InstrumentsServer
    from korvane.models import RuntimeConfig, RuntimeMode
    from korvane.runtime import Runtime

    entered, release = threading.Event(), threading.Event()
    class Blocks(logging.Handler):
        def emit(self, record):
            entered.set()
            release.wait()  # until the script's end
    logging.getLogger().addHandler(Blocks())
    logging.getLogger().setLevel(logging.INFO)

    UTC = dt.timezone.utc
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["candles-1m-BTC/USDT-bybit"],
                           active_order_interval=1, api_key=API_KEY, api_secret=API_SECRET, initial_capital=1000.0,
                           data_count=2, start_time=dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC),
                           end_time=dt.datetime(2024, 1, 1, 0, 10, tzinfo=UTC))
    class Quiet:
        pass

    async def connect():
        await asyncio.wait_for(Runtime().connect(config, Quiet()), 60)
""" % EXAMPLES)

ANSWERS = PRELUDE + textwrap.dedent("""
    instruments = InstrumentsServer()
    os.environ.update(instruments.environment())
    try:
        asyncio.run(connect())
        print("connected", "blocked" if entered.wait(30) and not release.is_set() else "not blocked", flush=True)
    finally:
        release.set()
        instruments.stop()
""")

# The server takes the connection and never answers; once it has, and the handler blocks, SIGINT.
INTERRUPTED = PRELUDE + textwrap.dedent("""
    server = socket.create_server(("127.0.0.1", 0))
    os.environ["KORVANE_CONNECT_TO"] = f"{BYBIT_HOST}:443=127.0.0.1:{server.getsockname()[1]}"
    closed = threading.Event()
    def take_and_interrupt():
        connection, _ = server.accept()
        entered.wait(30)
        os.kill(os.getpid(), signal.SIGINT)
        connection.settimeout(30)
        try:
            while connection.recv(65536):
                pass
            closed.set()
        except OSError:
            pass
    threading.Thread(target=take_and_interrupt, daemon=True).start()
    try:
        asyncio.run(connect())
        print("connected", flush=True)
    except KeyboardInterrupt:
        print("interrupted", "blocked" if entered.is_set() and not release.is_set() else "not blocked", flush=True)
    print("closed" if closed.wait(30) else "left open", flush=True)
    release.set()
""")


@pytest.mark.parametrize("script, out", [
    (ANSWERS, "connected blocked\n"),
    (INTERRUPTED, "interrupted blocked\nclosed\n"),
], ids=["connect answers", "Ctrl-C ends it"])
def test_a_log_handler_that_never_returns_holds_up_no_connect(script, out):
    result = run_python(script, timeout=120)
    assert (result.returncode, result.stdout) == (0, out), result.stderr
