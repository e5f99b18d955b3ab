"""Enums and records of the korvane trading vocabulary.

Enum values compare equal to their index (int) and to values of the same class only;
only Interval values are hashable. The text form (repr and str) of every enum value and
record is its compact JSON text. Classes without a constructor reach Python only from
the module. Getters return copies; setters copy what they are given.
"""
import datetime
from typing import ClassVar, Mapping, Sequence, final

__all__ = [
    "Exchange",
    "Environment",
    "OrderSide",
    "OrderType",
    "OrderStatus",
    "TimeInForce",
    "PositionSide",
    "PositionMargin",
    "Interval",
    "Direction",
    "RuntimeMode",
    "OrderSizeUnit",
    "ExchangeConfig",
    "OrderBookSubscriptionParams",
    "Symbol",
    "Candle",
    "Trade",
    "OrderResponse",
    "OrderUpdate",
    "Position",
    "PositionData",
    "ExchangePosition",
    "Balance",
    "Order",
    "Level",
    "LocalOrderBookUpdate",
    "OrderSize",
    "RuntimeConfig",
    "StopParams",
    "OrderParams",
    "OpenedTrade",
    "FloatWithTime",
    "Performance",
]


class _BindingType(type):
    """The binding layer's metaclass: every class of the module is made by it."""

@final
class Exchange(metaclass=_BindingType):
    """An exchange and market, such as `BinanceSpot` or `BybitLinear`."""
    BinanceSpot: ClassVar[Exchange]
    BinanceLinear: ClassVar[Exchange]
    BinanceInverse: ClassVar[Exchange]
    BybitSpot: ClassVar[Exchange]
    BybitLinear: ClassVar[Exchange]
    BybitInverse: ClassVar[Exchange]
    OkxSpot: ClassVar[Exchange]
    OkxLinear: ClassVar[Exchange]
    OkxInverse: ClassVar[Exchange]
    KucoinSpot: ClassVar[Exchange]
    KucoinLinear: ClassVar[Exchange]
    KucoinInverse: ClassVar[Exchange]
    GateIoSpot: ClassVar[Exchange]
    GateIoLinear: ClassVar[Exchange]
    GateIoInverse: ClassVar[Exchange]
    ZoomexLinear: ClassVar[Exchange]
    ZoomexInverse: ClassVar[Exchange]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Environment(metaclass=_BindingType):
    """An exchange's environment: its test network, its demo or its main network."""
    Testnet: ClassVar[Environment]
    Demo: ClassVar[Environment]
    Mainnet: ClassVar[Environment]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class OrderSide(metaclass=_BindingType):
    """The side of an order: `Buy` or `Sell`."""
    Buy: ClassVar[OrderSide]
    Sell: ClassVar[OrderSide]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class OrderType(metaclass=_BindingType):
    """The type of an order: `Market` or `Limit`."""
    Market: ClassVar[OrderType]
    Limit: ClassVar[OrderType]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class OrderStatus(metaclass=_BindingType):
    """Where an order stands, from `Created` to `Filled` or `Cancelled`."""
    Created: ClassVar[OrderStatus]
    PartiallyFilled: ClassVar[OrderStatus]
    PartiallyFilledCancelled: ClassVar[OrderStatus]
    Filled: ClassVar[OrderStatus]
    Cancelled: ClassVar[OrderStatus]
    Rejected: ClassVar[OrderStatus]
    CancelRejected: ClassVar[OrderStatus]
    Untriggered: ClassVar[OrderStatus]
    Triggered: ClassVar[OrderStatus]
    Deactivated: ClassVar[OrderStatus]
    Active: ClassVar[OrderStatus]
    Updated: ClassVar[OrderStatus]
    ReplaceRejected: ClassVar[OrderStatus]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TimeInForce(metaclass=_BindingType):
    """How long an order stays open: `GTC`, `IOC`, `FOK` or `PostOnly`."""
    GTC: ClassVar[TimeInForce]
    IOC: ClassVar[TimeInForce]
    FOK: ClassVar[TimeInForce]
    PostOnly: ClassVar[TimeInForce]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class PositionSide(metaclass=_BindingType):
    """The side of an exchange position: closed, one-way long or short, hedge long or short."""
    Closed: ClassVar[PositionSide]
    OneWayLong: ClassVar[PositionSide]
    OneWayShort: ClassVar[PositionSide]
    HedgeLong: ClassVar[PositionSide]
    HedgeShort: ClassVar[PositionSide]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class PositionMargin(metaclass=_BindingType):
    """A position's margin mode: `Cross` or `Isolated`."""
    Cross: ClassVar[PositionMargin]
    Isolated: ClassVar[PositionMargin]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Interval(metaclass=_BindingType):
    """The length of a candle, from `OneMinute` to `OneMonth`; the one hashable enum."""
    OneMinute: ClassVar[Interval]
    ThreeMinute: ClassVar[Interval]
    FiveMinute: ClassVar[Interval]
    FifteenMinute: ClassVar[Interval]
    ThirtyMinute: ClassVar[Interval]
    OneHour: ClassVar[Interval]
    TwoHour: ClassVar[Interval]
    FourHour: ClassVar[Interval]
    SixHour: ClassVar[Interval]
    TwelveHour: ClassVar[Interval]
    OneDay: ClassVar[Interval]
    ThreeDay: ClassVar[Interval]
    OneWeek: ClassVar[Interval]
    OneMonth: ClassVar[Interval]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Direction(metaclass=_BindingType):
    """The way a stop's trigger price is crossed: `Up` or `Down`."""
    Up: ClassVar[Direction]
    Down: ClassVar[Direction]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class RuntimeMode(metaclass=_BindingType):
    """How a Runtime runs: `Backtest`, `Paper` (refused), `Live` or `LiveTestnet`."""
    Backtest: ClassVar[RuntimeMode]
    Paper: ClassVar[RuntimeMode]
    Live: ClassVar[RuntimeMode]
    LiveTestnet: ClassVar[RuntimeMode]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class OrderSizeUnit(metaclass=_BindingType):
    """The unit of an `OrderSize`: `Base`, `Quote` or `Percentage`."""
    Base: ClassVar[OrderSizeUnit]
    Quote: ClassVar[OrderSizeUnit]
    Percentage: ClassVar[OrderSizeUnit]
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class ExchangeConfig(metaclass=_BindingType):
    """An exchange and the environment to use it in."""
    def __init__(self, exchange: Exchange, environment: Environment) -> None: ...
    exchange: Exchange
    environment: Environment

@final
class OrderBookSubscriptionParams(metaclass=_BindingType):
    """The depth, update speed and extra parameters of an order-book subscription."""
    def __init__(self, depth: int, speed: int | None = None, extra_params: Mapping[str, str] | None = None) -> None: ...
    depth: int
    speed: int | None
    @property
    def extra_params(self) -> dict[str, str] | None: ...
    @extra_params.setter
    def extra_params(self, value: Mapping[str, str] | None) -> None: ...

@final
class Symbol(metaclass=_BindingType):
    """A currency pair: `base` and `quote`, such as BTC and USDT.

    Two symbols with the same `base` and `quote` are equal and hash alike, so a symbol finds its
    entry in a dict keyed by an equal one. Change a symbol's texts only while no dict or set holds it."""
    def __init__(self, base: str, quote: str) -> None: ...
    base: str
    quote: str
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Candle(metaclass=_BindingType):
    """One candle of a symbol on an exchange: its times, prices, volume and interval."""
    start_time: datetime.datetime
    end_time: datetime.datetime
    open: float
    high: float
    low: float
    close: float
    volume: float
    trade_count: int | None
    is_closed: bool
    symbol: Symbol
    exchange: Exchange
    interval: Interval

@final
class Trade(metaclass=_BindingType):
    """One trade of a symbol: its price, quantity, side, order type and time."""
    id: str
    price: float
    quantity: float
    side: OrderSide
    order_type: OrderType
    symbol: Symbol
    exchange: Exchange
    timestamp: datetime.datetime

@final
class OrderResponse(metaclass=_BindingType):
    """An accepted order: its exchange and its exchange and client order ids."""
    exchange: Exchange
    exchange_order_id: str
    client_order_id: str

@final
class OrderUpdate(metaclass=_BindingType):
    """A change of an order's state, as `on_order_update` receives it."""
    symbol: Symbol
    order_type: OrderType
    side: OrderSide
    time_in_force: TimeInForce
    exchange_order_id: str
    order_time: datetime.datetime
    updated_time: datetime.datetime
    size: float
    filled_size: float
    remain_size: float
    price: float
    client_order_id: str
    status: OrderStatus
    exchange: Exchange
    is_reduce_only: bool
    is_hedge_mode: bool
    # The order whose updates carried this order's fill (its Filled and PartiallyFilled updates
    # count it; this one adds none), "" when the fill is this order's own.
    fill_order_id: str

@final
class Position(metaclass=_BindingType):
    """A symbol's position: its `long` and its `short` side."""
    symbol: Symbol
    long: PositionData
    short: PositionData

@final
class PositionData(metaclass=_BindingType):
    """One side of a `Position`: its quantity and average entry price."""
    quantity: float
    avg_price: float

@final
class ExchangePosition(metaclass=_BindingType):
    """A position as the exchange reports it."""
    symbol: Symbol
    quantity: float
    value: float
    entry_price: float
    cumulative_realized_pnl: float | None
    unrealized_pnl: float
    liquidation_price: float
    position_side: PositionSide
    margin: PositionMargin | None
    initial_margin: float
    leverage: float
    exchange: Exchange

@final
class Balance(metaclass=_BindingType):
    """A coin's balance on an exchange account."""
    exchange: Exchange
    coin: str
    wallet_balance: float
    available_balance: float
    initial_margin: float | None
    margin_balance: float | None
    maintenance_margin: float | None

@final
class Order(metaclass=_BindingType):
    """An open order as the exchange lists it."""
    exchange_order_id: str
    client_order_id: str
    symbol: str | None
    time_in_force: TimeInForce | None
    side: OrderSide | None
    order_type: OrderType | None
    exchange: Exchange
    price: float
    quantity: float
    is_reduce_only: bool | None

@final
class Level(metaclass=_BindingType):
    """One price level of an order book: its price and quantity."""
    price: float
    quantity: float

@final
class LocalOrderBookUpdate(metaclass=_BindingType):
    """An order book's state: best prices, levels, spread and depth."""
    best_bid: float
    @property
    def bids(self) -> list[Level]: ...
    @bids.setter
    def bids(self, value: Sequence[Level]) -> None: ...
    best_ask: float
    @property
    def asks(self) -> list[Level]: ...
    @asks.setter
    def asks(self, value: Sequence[Level]) -> None: ...
    spread: float
    depth: int
    exchange: Exchange

@final
class OrderSize(metaclass=_BindingType):
    """An order's size: a value in a unit."""
    def __init__(self, unit: OrderSizeUnit, value: float) -> None: ...
    unit: OrderSizeUnit
    value: float

@final
class RuntimeConfig(metaclass=_BindingType):
    """The settings of a run; the constructor takes `initial_capital` as a float only (10000.0, not 10000)."""
    def __init__(self, mode: RuntimeMode, datasource_topics: Sequence[str], candle_topics: Sequence[str], active_order_interval: int, permutation_id: str | None = None, api_key: str | None = None, api_secret: str | None = None, exchange_keys: str | None = None, initial_capital: float | None = None, start_time: datetime.datetime | None = None, end_time: datetime.datetime | None = None, data_count: int | None = None) -> None: ...
    mode: RuntimeMode
    @property
    def datasource_topics(self) -> list[str]: ...
    @datasource_topics.setter
    def datasource_topics(self, value: Sequence[str]) -> None: ...
    initial_capital: float | None
    @property
    def candle_topics(self) -> list[str]: ...
    @candle_topics.setter
    def candle_topics(self, value: Sequence[str]) -> None: ...
    active_order_interval: int
    api_key: str
    api_secret: str
    permutation_id: str
    exchange_keys: str | None
    start_time: datetime.datetime | None
    end_time: datetime.datetime | None
    data_count: int | None

@final
class StopParams(metaclass=_BindingType):
    """The trigger of a stop order: its price and the way it is crossed."""
    def __init__(self, trigger_price: float, trigger_direction: Direction) -> None: ...
    trigger_price: float
    trigger_direction: Direction

@final
class OrderParams(metaclass=_BindingType):
    """An order for `StrategyTrader.order`; `stop` makes it a stop order, `limit` a limit order.
    `market_price` sizes a market buy where the market takes it only in the quote coin (OKX spot
    margin, Gate.io spot and spot margin, GMEX; else the run's newest price): the quantity bought
    there follows the fill price."""
    def __init__(self, side: OrderSide, quantity: float, symbol: Symbol, exchange: Exchange, is_hedge_mode: bool, limit: float | None = None, stop: StopParams | None = None, reduce: bool | None = None, market_price: float | None = None) -> None: ...
    side: OrderSide
    quantity: float
    limit: float | None
    stop: StopParams | None
    reduce: bool
    symbol: Symbol
    exchange: Exchange
    is_hedge_mode: bool
    market_price: float | None

@final
class OpenedTrade(metaclass=_BindingType):
    """A fill of a run: quantity, side, entry price and entry time (milliseconds since 1970)."""
    def __init__(self, quantity: float, side: OrderSide, entry_price: float, entry_time: datetime.datetime) -> None: ...
    quantity: float
    side: OrderSide
    entry_price: float
    entry_time: int

@final
class FloatWithTime(metaclass=_BindingType):
    """A number and the time it belongs to."""
    value: float
    timestamp: datetime.datetime

@final
class Performance(metaclass=_BindingType):
    """What a backtest traded: its `OpenedTrade`s per symbol text (base then quote, BTCUSDT)."""
    @property
    def trades(self) -> dict[str, list[OpenedTrade]]: ...
    @trades.setter
    def trades(self, value: Mapping[str, Sequence[OpenedTrade]]) -> None: ...

# ActiveOrderParams and ActiveOrder reach Python only inside the list handed to
# on_active_order_interval; they are not attributes of the module at run time, so name
# them in annotations under `typing.TYPE_CHECKING` only.
@final
class ActiveOrderParams(metaclass=_BindingType):
    """An open order's quantity, side and its take-profit and stop-loss prices."""
    quantity: float
    take_profit: float | None
    stop_loss: float | None
    side: OrderSide

@final
class ActiveOrder(metaclass=_BindingType):
    """An order still open in a run, as `on_active_order_interval` receives it."""
    params: ActiveOrderParams
    client_order_id: str
