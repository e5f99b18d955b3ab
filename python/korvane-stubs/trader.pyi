"""Direct use of one exchange account, without a Runtime or a strategy.

`Trader.connect` fetches the account's keys from the management service (the address in
MANAGEMENT_API_URL, which must be set; `api_url` replaces it) and returns a Trader. Failures
raise `Exception`.
"""
import asyncio
from typing import Optional, final

from .models import Environment, Exchange, ExchangePosition, Order, OrderResponse, OrderSide, OrderType
from .models import OrderUpdate, Symbol, TimeInForce
from .models import _BindingType

__all__ = ["Trader"]


@final
class Trader(metaclass=_BindingType):
    """One exchange account, used directly; made by `Trader.connect`."""
    def __init__(self) -> None:
        """Always raises: a Trader comes only from `Trader.connect`."""
    @staticmethod
    def connect(secret_id: str, access_token: str, exchange: Exchange, environment: Environment,
                api_url: Optional[str] = None,
                look_up_timeout: Optional[float] = None) -> asyncio.Future[Trader]:
        """Fetches the account's keys from the management service and makes its Trader.
        `look_up_timeout` (seconds, 15 unless given) bounds the whole look-up of a placement
        whose answer left its fate unknown."""
    def place_order(self, exchange: Exchange, symbol: Symbol, side: OrderSide, order_type: OrderType,
                    time_in_force: TimeInForce, quantity: float, price: float, reduce_only: bool,
                    post_only: bool, hedge_mode: bool, client_order_id: Optional[str] = None,
                    extra_params: Optional[dict[str, str]] = None) -> asyncio.Future[OrderResponse]:
        """Places an order on the exchange; its client reads `extra_params` (Bybit refuses a key it lacks).
        On a market that takes a market buy only in the quote coin (OKX spot margin, Gate.io spot
        and spot margin, GMEX) korvane spends `quantity` times `price`, else times
        `extra_params["market_price"]` (refused unsent with neither), on the quote coin's places:
        the quantity bought follows the fill price."""
    def cancel_order(self, exchange: Exchange, symbol: Optional[Symbol] = None,
                     exchange_order_id: Optional[str] = None, client_order_id: Optional[str] = None,
                     extra_params: Optional[dict[str, str]] = None) -> asyncio.Future[OrderResponse]:
        """Needs `exchange_order_id` or `client_order_id` (the first wins)."""
    def cancel_all_orders(self, symbol: Symbol,
                          extra_params: Optional[dict[str, str]] = None) -> asyncio.Future[None]:
        """Cancels every open order of `symbol` on the Trader's market."""
    def get_open_orders(self, symbol: Optional[Symbol] = None,
                        extra_params: Optional[dict[str, str]] = None) -> asyncio.Future[list[Order]]:
        """The open orders on the Trader's market, of `symbol` only where it is given."""
    def get_open_positions(self, exchange: Exchange, symbol: Optional[Symbol] = None,
                           extra_params: Optional[dict[str, str]] = None) -> asyncio.Future[list[ExchangePosition]]:
        """The account's open positions on `exchange`, of `symbol` only where it is given."""
    def subscribe_order_update(self) -> None:
        """Opens the account's order stream; blocks until it is open. From then on the Trader
        keeps the updates (up to 65,535) until a listen takes them."""
    def listen_order_update(self) -> asyncio.Future[OrderUpdate]:
        """The next order update since the subscription that no listen has taken yet: a loop of
        listens misses none; listens pending together take successive updates."""
    def subscribe_position_update(self) -> None:
        """Opens the account's position stream; blocks until it is open.

        Each call opens a connection of its own and closes the previous one: a listener still
        waiting on the previous stream fails with "Failed to receive position update"."""
    def listen_position_update(self) -> asyncio.Future[list[ExchangePosition]]:
        """The next position message, in arrival order."""
    def listen_wallet_update(self) -> asyncio.Future[None]:
        """Raises: no wallet stream is offered."""
