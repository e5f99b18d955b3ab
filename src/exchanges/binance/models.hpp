#pragma once
// The records every Binance market shares: futures positions and account-update pushes, the
// order-book snapshot, the readers of Binance's order-type and time-in-force texts, and the
// conversions of positions, books and order records into the unified records.
//
// Records read by key; a member is also read under its own snake-case name, which is what the
// writers emit, so a record written to the symbol-information cache reads back the same.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json/json.hpp"
#include "base/json/u128.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "exchanges/connector/models.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::binance::models {

/// Unified symbol information by Binance's symbol text ("BTCUSDT").
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

// ---- order vocabulary ----------------------------------------------------------------------------

/// How a market names its conditional orders: futures "TAKE_PROFIT" is a stop-limit order, spot
/// "TAKE_PROFIT" a stop-market one.
enum class OrderTexts : std::uint8_t { Futures, Spot };

/// Binance's order-type text: MARKET, LIMIT, LIMIT_MAKER; the *_MARKET types, TRAILING_STOP_MARKET
/// and spot STOP_LOSS / TAKE_PROFIT as StopMarket; STOP, futures TAKE_PROFIT and spot *_LIMIT as
/// StopLimit. A stop type read here has no trigger yet (settle_trigger gives it one). Any other
/// value is read by the unified order-type reader (the form the writers emit).
base::Result<zv_core::OrderType, base::json::Error> read_order_type(const base::json::Value& value, OrderTexts texts);
inline base::Result<zv_core::OrderType, base::json::Error> read_futures_order_type(const base::json::Value& value) {
    return read_order_type(value, OrderTexts::Futures);
}
inline base::Result<zv_core::OrderType, base::json::Error> read_spot_order_type(const base::json::Value& value) {
    return read_order_type(value, OrderTexts::Spot);
}

/// Gives a stop type read from Binance's text its trigger: the stop price (0 when empty or not a
/// number) and the direction, Up for a buy stop or a sell take-profit, else Down.
void settle_trigger(zv_core::OrderType& type, zv_core::OrderSide side, std::string_view stop_price);

/// Whether a stop of `side` whose trigger lies the way `direction` says from the market is, in
/// Binance's terms, a take-profit: a sell with Up or a buy with Down. Binance arms a STOP or
/// STOP_LOSS buy when the price rises to the trigger and a sell when it falls to it, and a
/// TAKE_PROFIT the other way round; sent as the other kind, the order would trigger at once.
bool is_take_profit(zv_core::OrderSide side, zv_core::Direction direction);

/// The futures (USD-M, COIN-M) text of an order type: MARKET, LIMIT; a stop by its trigger's
/// direction, STOP_MARKET / TAKE_PROFIT_MARKET for StopMarket and STOP / TAKE_PROFIT for
/// StopLimit; any other type by the shared table.
std::string futures_order_type_text(const zv_core::OrderType& type, zv_core::OrderSide side);

/// Whether a futures (USD-M, COIN-M) order closes the whole position once triggered
/// ("closePosition" "true" among its extra parameters, a close-all stop): it only closes, as a
/// reduce-only order does, and names no quantity.
bool closes_whole_position(const zv_core::OrderRequest& request);

/// The futures (USD-M, COIN-M) "positionSide" of an order asked in hedge mode: LONG for a buy
/// that opens or a sell that closes (reduce-only, or a close-all), SHORT otherwise; nothing in
/// one-way mode, whose default is BOTH. In hedge mode Binance requires it and takes no
/// "reduceOnly" ("Cannot be sent in Hedge Mode", POST /fapi/v1/order and /dapi/v1/order): the side
/// against the position side is what closes.
std::optional<std::string> hedge_position_side(const zv_core::OrderRequest& request);

/// Whether a futures (USD-M, COIN-M) order only reduces its position, as every reader of its
/// records and pushes tells it: flagged reduce-only ("reduceOnly", "R"), a close-all stop
/// ("closePosition", "cp", which closes and takes no flag), or a hedge-mode close, its side
/// against its "positionSide" ("ps": a SELL of LONG, a BUY of SHORT), which takes no flag either.
bool only_reduces(bool reduce_only, bool close_position, zv_core::OrderSide side, std::string_view position_side);

/// An id member as text: a text as it is, an integer in its digits, null as empty.
base::Result<std::string, base::json::Error> read_id_text(const base::json::Value& value);

/// The matching-engine order an id text names: a positive whole number of at most 20 digits, with
/// any leading zeros. Empty, "0" and any other text name none (a stop's "actualOrderId" before, or
/// without, the order it placed).
std::optional<std::uint64_t> named_order_id(std::string_view text);
/// Whether two id texts name one order: the same text, or the same whole number however spelled
/// ("041" and "41").
bool names_same_order(std::string_view a, std::string_view b);

/// The unified time-in-force reader, except that a text it does not know (GTE_GTC, GTD) reads as
/// UNKNOWN.
base::Result<zv_core::TimeInForce, base::json::Error> read_time_in_force(const base::json::Value& value);

// ---- positions and account-update pushes ---------------------------------------------------------

enum class EventPositionSide : std::uint8_t { Both, Long, Short };

struct PositionRisk {
    double entry_price = 0.0;
    std::string margin_type;
    bool is_auto_add_margin = false;
    double isolated_margin = 0.0;
    std::string leverage;
    double liquidation_price = 0.0;
    double mark_price = 0.0;
    std::optional<double> max_notional_value;
    double position_amount = 0.0;
    std::string symbol;
    double unrealized_profit = 0.0;
    EventPositionSide position_side = EventPositionSide::Both;
    std::optional<double> notional;
    std::optional<double> isolated_wallet;
    std::int64_t update_time = 0;
};

struct EventBalance {
    std::string asset;
    double wallet_balance = 0.0;
    double cross_wallet_balance = 0.0;
    double balance_change = 0.0;
};

struct EventPosition {
    std::string symbol;
    double position_amount = 0.0;
    double entry_price = 0.0;
    double accumulated_realized = 0.0;
    double unrealized_pnl = 0.0;
    std::string margin_type;
    double isolated_wallet = 0.0;
    EventPositionSide position_side = EventPositionSide::Both;

    /// EventPosition { symbol: "BTCUSDT", position_amount: 1.0, .., position_side: Both }
    std::string debug() const;
};

struct AccountUpdateDataEvent {
    std::string reason;
    std::vector<EventBalance> balances;
    std::vector<EventPosition> positions;
};

struct AccountUpdateEvent {
    std::string event_type;
    std::uint64_t event_time = 0;
    AccountUpdateDataEvent data;
};

/// A futures position as a unified position, its value in the quote currency (quantity times
/// entry price; on COIN-M contracts times contract size) and its initial margin that value over
/// the leverage; fails with "Symbol <s> not found", the leverage
/// parser's text, "Unable to determine position side" or "Unknown margin type: <text>".
base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionRisk& position, zv_core::Exchange exchange,
                                                            const SymbolInfoMap& symbols);

// ---- order book ------------------------------------------------------------------------------------

struct Level {
    double price = 0.0;
    double quantity = 0.0;
};

struct OrderBookSnapshot {
    std::uint64_t last_update_id = 0;
    std::uint64_t message_output_time = 0;
    std::uint64_t transaction_time = 0;
    std::optional<std::string> symbol;
    std::optional<std::string> pair;
    std::vector<Level> bids;
    std::vector<Level> asks;
};

/// The snapshot of `snapshot.symbol` (the caller sets it); "Symbol not found" when the map lacks it.
base::Outcome<zv_core::UnifiedOrderBook> to_unified_order_book(const OrderBookSnapshot& snapshot,
                                                               const SymbolInfoMap& symbols,
                                                               zv_core::Exchange exchange);

// ---- order records into unified orders ------------------------------------------------------------

/// Any Binance order record as a unified order keeping the record as `orig`. The record's order
/// quantity is `orig_qty` (or `quantity` for options); `is_reduce_only` is present exactly when the
/// record has `reduce_only` (futures and options). Spot records name their quantity `orig_quantity`.
/// The client order id is the record's `orig_client_order_id` where it has one (spot and margin
/// cancellations), else its `client_order_id`.
template <class Record>
zv_core::UnifiedOrder<Record> into_unified_order(Record record, zv_core::Exchange exchange) {
    double quantity = 0.0;
    if constexpr (requires { record.orig_qty; })
        quantity = record.orig_qty;
    else if constexpr (requires { record.orig_quantity; })
        quantity = record.orig_quantity;
    else
        quantity = record.quantity;
    std::optional<bool> reduce_only;
    if constexpr (requires { record.reduce_only; }) reduce_only = record.reduce_only;
    // A futures record tells a close by its position side or close-all flag too.
    if constexpr (requires {
                      record.position_side.value_or("");
                      record.close_position.value_or(false);
                  }) {
        if (reduce_only.has_value() || record.position_side.has_value() || record.close_position.has_value())
            reduce_only = only_reduces(reduce_only.value_or(false), record.close_position.value_or(false), record.side,
                                       record.position_side.value_or(""));
    }
    zv_core::ExchangeOrderId id(std::to_string(record.order_id));
    // A cancellation's own client id is Binance's generated one; the cancelled order's is the one
    // its owner knows it by.
    zv_core::ClientOrderId client_id = [&] {
        if constexpr (requires { record.orig_client_order_id; })
            return zv_core::ClientOrderId(record.orig_client_order_id);
        else
            return zv_core::ClientOrderId(record.client_order_id);
    }();
    std::string symbol = record.symbol;
    auto time_in_force = record.time_in_force;
    auto side = record.side;
    auto order_type = record.order_type;
    const double price = record.price;
    return zv_core::UnifiedOrder<Record>{std::move(id), std::move(client_id), std::move(symbol), time_in_force, side,
                                         order_type, exchange, price, quantity, reduce_only, std::move(record)};
}

template <class Record>
std::vector<zv_core::UnifiedOrder<Record>> into_unified_orders(std::vector<Record> records,
                                                               zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedOrder<Record>> out;
    out.reserve(records.size());
    for (Record& record : records) out.push_back(into_unified_order(std::move(record), exchange));
    return out;
}

}  // namespace zv_exchanges::binance::models

// ---- codecs ----------------------------------------------------------------------------------------

namespace zv_exchanges::binance::models::readers {
namespace d = zv_core::utils::deserializer;
inline constexpr auto str_or_f64 = &d::deserialize_string_or_float;
inline constexpr auto opt_str_or_f64 = &d::deserialize_optional_string_or_float;
inline constexpr auto str_or_u64 = &d::deserialize_string_or_u64;
inline constexpr auto f64_text = &d::deserialize_f64_from_string;
inline constexpr auto bool_text = &d::deserialize_bool_from_string;
inline constexpr auto f64_as_text = &d::serialize_f64_as_string;
inline constexpr auto opt_f64_as_text = &d::serialize_optional_f64_as_string;
inline constexpr auto u64_as_text = &d::serialize_u64_as_string;
inline constexpr auto bool_as_text = &d::serialize_bool_as_string;

/// A member read under its snake-case name and Binance's key and written under the snake-case name.
template <class Owner, class T>
constexpr auto keyed(std::string_view snake, std::string_view binance, T Owner::*member) {
    return base::json::field(snake, member).alias(binance);
}
/// A lenient number (a JSON number or a numeric text) written as a text.
template <class Owner>
constexpr auto lenient(std::string_view snake, std::string_view binance, double Owner::*member) {
    return keyed(snake, binance, member).read_with(str_or_f64).write_with(f64_as_text);
}
template <class Owner>
constexpr auto lenient(std::string_view key, double Owner::*member) {
    return base::json::field(key, member).read_with(str_or_f64).write_with(f64_as_text);
}

/// Order records: after reading, a stop type takes its trigger from the record's stop price;
/// written (as an order response's `orig`) with their keys in byte order.
template <class T>
struct OrderRecordCodec : base::json::RecordCodec<T> {
    static base::json::Value write(const T& record) {
        return base::json::sorted(base::json::RecordCodec<T>::write(record));
    }
    static base::Result<T, base::json::Error> read(const base::json::Value& value) {
        auto record = base::json::RecordCodec<T>::read(value);
        if (record) {
            if constexpr (requires { record->stop_price.value_or(""); }) {
                settle_trigger(record->order_type, record->side, record->stop_price.value_or(""));
            } else if constexpr (requires { record->stop_price; }) {
                settle_trigger(record->order_type, record->side, record->stop_price);
            } else {
                settle_trigger(record->order_type, record->side, "");
            }
        }
        return record;
    }
};
}  // namespace zv_exchanges::binance::models::readers

namespace base::json {

namespace binance_models = zv_exchanges::binance::models;
namespace binance_read = zv_exchanges::binance::models::readers;

template <>
struct Codec<binance_models::EventPositionSide> : EnumCodec<binance_models::EventPositionSide> {
    using V = EnumVariant<binance_models::EventPositionSide>;
    using E = binance_models::EventPositionSide;
    static constexpr std::string_view name = "EventPositionSide";
    static constexpr std::array variants = {
        V{E::Both, "Both", "BOTH"},
        V{E::Long, "Long", "LONG"},
        V{E::Short, "Short", "SHORT"},
    };
    static constexpr std::array<std::string_view, 3> expected = {"BOTH", "LONG", "SHORT"};
};

template <>
struct Codec<binance_models::PositionRisk> : RecordCodec<binance_models::PositionRisk> {
    using T = binance_models::PositionRisk;
    static constexpr std::string_view name = "PositionRisk";
    static constexpr auto fields = std::make_tuple(
        field("entryPrice", &T::entry_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text), field("marginType", &T::margin_type),
        field("isAutoAddMargin", &T::is_auto_add_margin).read_with(binance_read::bool_text).write_with(binance_read::bool_as_text),
        field("isolatedMargin", &T::isolated_margin).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text), field("leverage", &T::leverage),
        field("liquidationPrice", &T::liquidation_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("markPrice", &T::mark_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("maxNotionalValue", &T::max_notional_value).read_with(binance_read::opt_str_or_f64).defaulted(),
        field("positionAmount", &T::position_amount).alias("positionAmt").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("symbol", &T::symbol),
        field("unrealizedProfit", &T::unrealized_profit).alias("unRealizedProfit").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("positionSide", &T::position_side),
        field("notional", &T::notional).read_with(binance_read::opt_str_or_f64).defaulted(),
        field("isolatedWallet", &T::isolated_wallet).read_with(binance_read::opt_str_or_f64).defaulted(),
        field("updateTime", &T::update_time));
};

template <>
struct Codec<binance_models::EventBalance> : RecordCodec<binance_models::EventBalance> {
    using T = binance_models::EventBalance;
    static constexpr std::string_view name = "EventBalance";
    static constexpr auto fields = std::make_tuple(
        field("asset", &T::asset).alias("a"),
        field("walletBalance", &T::wallet_balance).alias("wb").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("crossWalletBalance", &T::cross_wallet_balance).alias("cw").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("balanceChange", &T::balance_change).alias("bc").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text));
};

template <>
struct Codec<binance_models::EventPosition> : RecordCodec<binance_models::EventPosition> {
    using T = binance_models::EventPosition;
    static constexpr std::string_view name = "EventPosition";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol).alias("s"),
        field("positionAmount", &T::position_amount).alias("pa").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("entryPrice", &T::entry_price).alias("ep").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("accumulatedRealized", &T::accumulated_realized).alias("cr").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("unrealizedPnl", &T::unrealized_pnl).alias("up").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("marginType", &T::margin_type).alias("mt"),
        field("isolatedWallet", &T::isolated_wallet).alias("iw").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("positionSide", &T::position_side).alias("ps"));
};

template <>
struct Codec<binance_models::AccountUpdateDataEvent> : RecordCodec<binance_models::AccountUpdateDataEvent> {
    using T = binance_models::AccountUpdateDataEvent;
    static constexpr std::string_view name = "AccountUpdateDataEvent";
    static constexpr auto fields =
        std::make_tuple(field("reason", &T::reason).alias("m"), field("balances", &T::balances).alias("B"),
                        field("positions", &T::positions).alias("P"));
};

template <>
struct Codec<binance_models::AccountUpdateEvent> : RecordCodec<binance_models::AccountUpdateEvent> {
    using T = binance_models::AccountUpdateEvent;
    static constexpr std::string_view name = "AccountUpdateEvent";
    static constexpr auto fields =
        std::make_tuple(field("eventType", &T::event_type).alias("e"), field("eventTime", &T::event_time).alias("E"),
                        field("data", &T::data).alias("a"));
};

template <>
struct Codec<binance_models::Level> : RecordCodec<binance_models::Level> {
    using T = binance_models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(field("0", &T::price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
                                                   field("1", &T::quantity).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text));
};

template <>
struct Codec<binance_models::OrderBookSnapshot> : RecordCodec<binance_models::OrderBookSnapshot> {
    using T = binance_models::OrderBookSnapshot;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields = std::make_tuple(
        field("lastUpdateId", &T::last_update_id),
        field("messageOutputTime", &T::message_output_time).alias("E").defaulted(),
        field("transactionTime", &T::transaction_time).alias("T").defaulted(), field("symbol", &T::symbol),
        field("pair", &T::pair), field("bids", &T::bids), field("asks", &T::asks));
};

}  // namespace base::json
