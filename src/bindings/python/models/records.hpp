#pragma once
// The records held by the record classes of korvane.models.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/python/models/enums.hpp"
#include "bindings/python/utc_time.hpp"

namespace korvane::bindings::python::models {

struct ExchangeConfig {
    Exchange exchange;
    Environment environment;
};

struct OrderBookSubscriptionParams {
    std::uint64_t depth = 0;
    std::optional<std::uint64_t> speed;
    std::optional<std::map<std::string, std::string>> extra_params;  // ordered by key
};

struct Symbol {
    std::string base;
    std::string quote;
};

struct Candle {
    UtcTime start_time;
    UtcTime end_time;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
    std::optional<std::uint64_t> trade_count;
    bool is_closed = false;
    Symbol symbol;
    Exchange exchange{};
    Interval interval{};
};

struct Trade {
    std::string id;
    double price = 0;
    double quantity = 0;
    OrderSide side{};
    OrderType order_type{};
    Symbol symbol;
    Exchange exchange{};
    UtcTime timestamp;
};

struct OrderResponse {
    Exchange exchange{};
    std::string exchange_order_id;
    std::string client_order_id;
};

struct OrderUpdate {
    Symbol symbol;
    OrderType order_type{};
    OrderSide side{};
    TimeInForce time_in_force{};
    std::string exchange_order_id;
    UtcTime order_time;
    UtcTime updated_time;
    double size = 0, filled_size = 0, remain_size = 0, price = 0;
    std::string client_order_id;
    OrderStatus status{};
    Exchange exchange{};
    bool is_reduce_only = false;
    bool is_hedge_mode = false;
    std::string fill_order_id;  // empty unless another order's updates carried this order's fill
};

struct PositionData {
    double quantity = 0;
    double avg_price = 0;
};

struct Position {
    Symbol symbol;
    PositionData long_side;
    PositionData short_side;
};

struct ExchangePosition {
    Symbol symbol;
    double quantity = 0, value = 0, entry_price = 0;
    std::optional<double> cumulative_realized_pnl;
    double unrealized_pnl = 0, liquidation_price = 0;
    PositionSide position_side{};
    std::optional<PositionMargin> margin;
    double initial_margin = 0, leverage = 0;
    Exchange exchange{};
};

struct Balance {
    Exchange exchange{};
    std::string coin;
    double wallet_balance = 0, available_balance = 0;
    std::optional<double> initial_margin, margin_balance, maintenance_margin;
};

struct Order {
    std::string exchange_order_id;
    std::string client_order_id;
    std::optional<std::string> symbol;
    std::optional<TimeInForce> time_in_force;
    std::optional<OrderSide> side;
    std::optional<OrderType> order_type;
    Exchange exchange{};
    double price = 0, quantity = 0;
    std::optional<bool> is_reduce_only;
};

struct Level {
    double price = 0;
    double quantity = 0;
};

struct LocalOrderBookUpdate {
    double best_bid = 0;
    std::vector<Level> bids;
    double best_ask = 0;
    std::vector<Level> asks;
    double spread = 0;
    std::uint64_t depth = 0;
    Exchange exchange{};
};

struct OrderSize {
    OrderSizeUnit unit{};
    double value = 0;
};

struct RuntimeConfig {
    RuntimeMode mode{};
    std::vector<std::string> datasource_topics;
    std::optional<double> initial_capital;
    std::vector<std::string> candle_topics;
    std::uint64_t active_order_interval = 0;
    std::string api_key;
    std::string api_secret;
    std::string permutation_id;
    std::optional<std::string> exchange_keys;
    std::optional<UtcTime> start_time;
    std::optional<UtcTime> end_time;
    std::optional<std::uint16_t> data_count;
};

struct StopParams {
    double trigger_price = 0;
    Direction trigger_direction{};
};

struct OrderParams {
    OrderSide side{};
    double quantity = 0;
    std::optional<double> limit;
    std::optional<StopParams> stop;
    bool reduce = false;
    Symbol symbol;
    Exchange exchange{};
    bool is_hedge_mode = false;
    std::optional<double> market_price;
};

struct OpenedTrade {
    double quantity = 0;
    OrderSide side{};
    double entry_price = 0;
    std::int64_t entry_time = 0;  // milliseconds since the epoch
};

struct FloatWithTime {
    double value = 0;
    UtcTime timestamp;
};

struct Performance {
    std::unordered_map<std::string, std::vector<OpenedTrade>> trades;  // symbol key -> trades
};

struct ActiveOrderParams {
    double quantity = 0;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    OrderSide side{};
};

struct ActiveOrder {
    ActiveOrderParams params;
    std::string client_order_id;
};

/// Shown in place of the API secret in every text form.
inline constexpr const char* kSecretMask = "********";

}  // namespace korvane::bindings::python::models

