"""The strategy runtime: `Runtime` runs a strategy object; its handlers trade through `StrategyTrader`.

Every handler of the strategy is a coroutine function (`async def`), called with positional
arguments only:

    on_init(trader)
    initialize_ringbuffer(topics: list[str], count: int, data: dict[str, list[dict[str, str]]])
    update_ringbuffer(topic: str, record: dict[str, str])
    on_candle_closed(trader, topic: str, symbol: Symbol)
    on_datasource_interval(trader, topic: str)
    on_order_update(trader, update: OrderUpdate)
    on_trade(trader, trade: OpenedTrade)
    on_active_order_interval(trader, orders: list[ActiveOrder])
    on_market_update(trader, first: FloatWithTime, second: FloatWithTime)
    on_backtest_complete(trader)
    set_param(identifier: str, value: str)
"""
import asyncio
from typing import Any, Optional

from .models import Candle, Exchange, Interval, OrderParams, OrderResponse, OrderSide, Performance, Position
from .models import RuntimeConfig, Symbol

__all__: list[str]


class Runtime:
    def __init__(self) -> None: ...
    def connect(self, _config: RuntimeConfig, py_strategy: Any) -> asyncio.Future[None]:
        """Checks the configuration at once ("Failed to parse config: ..."), then connects."""
    def start(self) -> asyncio.Future[Performance]:
        """Runs the strategy; one run at a time per Runtime."""
    def set_param(self, identifier: str, value: str) -> asyncio.Future[None]:
        """Hands a parameter to the strategy's set_param (refused while a run goes on)."""


class DataSourceResult:
    @staticmethod
    def new() -> DataSourceResult: ...
    def candles(self) -> dict[Interval, list[Candle]]:
        """Raises Exception "No candles found" when it holds none."""


class StrategyTrader:
    @property
    def config(self) -> RuntimeConfig:
        """A copy of the run's configuration."""
    def open(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: float, is_hedge_mode: bool,
             limit: Optional[float] = None, take_profit: Optional[float] = None,
             stop_loss: Optional[float] = None) -> asyncio.Future[OrderResponse]: ...
    def order(self, params: OrderParams) -> asyncio.Future[OrderResponse]: ...
    def cancel(self, exchange: Exchange, symbol: Symbol, id: str) -> asyncio.Future[OrderResponse]: ...
    def close(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: float,
              is_hedge_mode: bool) -> asyncio.Future[None]: ...
    def get_current_available_balance(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[float]: ...
    def get_current_price(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[float]: ...
    def position(self, exchange: Exchange, symbol: Symbol) -> asyncio.Future[Position]: ...
    def all_position(self, exchange: Exchange) -> asyncio.Future[list[Position]]: ...
