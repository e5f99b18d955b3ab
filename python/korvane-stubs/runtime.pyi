"""The strategy runtime: `Runtime` runs a strategy object; its handlers trade through `StrategyTrader`.

A strategy is an object with the eleven handlers of `Strategy`, each a coroutine function
(`async def`) called with positional arguments only; `Runtime.connect` is typed with it, so a
type checker reports a missing, misspelt or mis-shaped handler.
"""
import asyncio
from typing import Protocol, final

from .models import ActiveOrder, Candle, Exchange, FloatWithTime, Interval, OpenedTrade, OrderParams
from .models import OrderResponse, OrderSide, OrderUpdate, Performance, Position, RuntimeConfig, Symbol
from .models import _BindingType

__all__ = ["Runtime", "DataSourceResult", "StrategyTrader"]


class Strategy(Protocol):
    """What `Runtime.connect` runs: the eleven handlers, each a coroutine function (`async def`).

    The runtime calls them with positional arguments only, so the names are yours; what a
    handler returns is dropped. A plain `def` is caught only where its return type is annotated.
    This class exists for type checkers only: import it under `typing.TYPE_CHECKING`.
    """
    async def on_init(self, trader: StrategyTrader, /) -> object: ...
    async def initialize_ringbuffer(self, topics: list[str], count: int,
                                    data: dict[str, list[dict[str, str]]], /) -> object: ...
    async def update_ringbuffer(self, topic: str, record: dict[str, str], /) -> object: ...
    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol, /) -> object: ...
    async def on_datasource_interval(self, trader: StrategyTrader, topic: str, /) -> object: ...
    async def on_order_update(self, trader: StrategyTrader, update: OrderUpdate, /) -> object: ...
    async def on_trade(self, trader: StrategyTrader, trade: OpenedTrade, /) -> object: ...
    async def on_active_order_interval(self, trader: StrategyTrader, orders: list[ActiveOrder], /) -> object: ...
    async def on_market_update(self, trader: StrategyTrader, first: FloatWithTime,
                               second: FloatWithTime, /) -> object: ...
    async def on_backtest_complete(self, trader: StrategyTrader, /) -> object: ...
    async def set_param(self, identifier: str, value: str, /) -> object: ...


@final
class Runtime(metaclass=_BindingType):
    """Runs one strategy: `connect` it with a configuration, then `start` a run."""
    def __init__(self) -> None: ...
    def connect(self, _config: RuntimeConfig, py_strategy: Strategy) -> asyncio.Future[None]:
        """Checks the configuration at once ("Failed to parse config: ..."), then connects."""
    def start(self) -> asyncio.Future[Performance]:
        """Runs the strategy, once: a Runtime that has run raises RuntimeError."""
    def set_param(self, identifier: str, value: str) -> asyncio.Future[None]:
        """Hands a parameter to the strategy's set_param: after connect, before start (or after
        the run); refused while a run goes on."""


@final
class DataSourceResult(metaclass=_BindingType):
    """Candles grouped by interval; only `DataSourceResult.new` makes one, and it holds none."""
    @staticmethod
    def new() -> DataSourceResult:
        """An empty result."""
    def candles(self) -> dict[Interval, list[Candle]]:
        """Raises Exception "No candles found" when it holds none."""


@final
class StrategyTrader(metaclass=_BindingType):
    """What a handler trades through; each method's awaitable raises `Exception` when it fails."""
    @property
    def config(self) -> RuntimeConfig:
        """A copy of the run's configuration."""
    def open(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: float, is_hedge_mode: bool,
             limit: float | None = None, take_profit: float | None = None,
             stop_loss: float | None = None) -> asyncio.Future[OrderResponse]:
        """Opens a position: a market order, or a limit order at `limit`; `take_profit` and
        `stop_loss` add the exits that close it. On a market that takes a market buy only in the
        quote coin (OKX spot margin, Gate.io spot and spot margin, GMEX) korvane spends `quantity`
        times the newest price the run holds (its candles' last close), on the quote coin's places:
        the quantity bought follows the fill price."""
    def order(self, params: OrderParams) -> asyncio.Future[OrderResponse]:
        """Places the order `params` describes. On a market that takes a market buy only in the
        quote coin (OKX spot margin, Gate.io spot and spot margin, GMEX) korvane spends its
        quantity times its `market_price`, else the newest price the run holds (its candles' last
        close), on the quote coin's places: the quantity bought follows the fill price."""
    def cancel(self, exchange: Exchange, symbol: Symbol, id: str) -> asyncio.Future[OrderResponse]:
        """Cancels the order whose client order id is `id`."""
    def close(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: float,
              is_hedge_mode: bool) -> asyncio.Future[None]:
        """Closes `quantity` of the position on `side`."""
    def get_current_available_balance(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[float]:
        """The balance available for new orders."""
    def get_current_price(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[float]:
        """The symbol's last price."""
    def position(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[Position]:
        """The symbol's position, long and short."""
    def all_position(self, exchange: Exchange) -> asyncio.Future[list[Position]]:
        """The positions of every symbol on `exchange`."""
