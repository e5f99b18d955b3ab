#pragma once
// The v5 order bodies every Bybit market sends: a placement, an amendment and a cancellation.
// The markets place orders with one builder; what sets them apart is a small table of rules
// (OrderBodyRules), one per market. Bodies are objects, written with their keys in ascending
// order; every check runs before the body is handed out, so a refused order sends nothing.
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "exchanges/bybit/rest/error.hpp"
#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_exchanges::bybit::rest {

/// Shortest decimal text without exponent: 27000, 0.5, 0.0001.
std::string decimal_text(double value);

/// The lot-size figures of one instrument and its price tick; the amount figures are the spot
/// market's. A tick of 0 leaves prices as given.
struct LotSize {
    double min_qty = 0.0;
    double max_qty = 0.0;
    double quote_precision = 0.0;
    double min_amount = 0.0;
    double max_amount = 0.0;
    double tick = 0.0;
};

/// How one market writes a placement.
struct OrderBodyRules {
    zv_core::Exchange exchange;
    /// How the market takes the stop types. Triggered: only Market, Limit and the stop types are
    /// placed; a stop leaves as "Market"/"Limit" with its trigger price and direction, and a
    /// StopLimit carries its price (linear, inverse). TriggeredSpot: the same, marked as a
    /// conditional order with "orderFilter" "StopOrder" (spot). Refused: the market has no
    /// conditional orders; a stop is refused before anything is sent (option). Every other
    /// type leaves under its own name and only Limit carries a price.
    enum class Stops : std::uint8_t { Triggered, TriggeredSpot, Refused } stops = Stops::Triggered;
    enum class Quantity : std::uint8_t {
        Truncated,   // cut to the minimum quantity's decimal places
        Unchanged,   // checked, sent as given
        SpotAmount,  // truncated; a market buy, plain or a stop-market one, in the base coin ("marketUnit")
    } quantity = Quantity::Truncated;
    /// "reduceOnly", a JSON boolean: the request's flag, or always false (spot, where Bybit has
    /// no reduce-only orders).
    enum class ReduceOnly : std::uint8_t { Flag, AlwaysFalse } reduce_only = ReduceOnly::Flag;
    /// "positionIdx" from the hedge mode; otherwise always "0".
    bool hedge_position_index = true;
    enum class TimeInForce : std::uint8_t {
        MarketIoc,     // post-only limit -> PostOnly, market -> IOC, else the request's
        Always,        // post-only -> PostOnly, else the request's; market orders too
        NotForMarket,  // as Always, but a market order sends none
    } time_in_force = TimeInForce::MarketIoc;
    enum class Protection : std::uint8_t { Text, Number, Copied } take_profit_stop_loss = Protection::Text;
    /// "closeOnTrigger" as a JSON boolean; otherwise as the text "true"/"false".
    bool close_on_trigger_flag = false;
    /// "auto_repay"/"auto_borrow" set "isLeverage" to 1 or 0 (spot); otherwise they are read
    /// by no one and not sent.
    bool leverage_from_margin_mode = false;
    /// "isLeverage" sent with every order (spot margin: 1).
    std::optional<int> is_leverage{};
    /// Caller values in the extra-parameter messages are quoted ("x" rather than x).
    bool quote_values = true;
    /// A "triggerDirection" other than 1 or 2 ends its message with the reason quoted.
    bool quote_direction_reason = true;
};

/// Whether an order's extra parameter `key` is one that korvane's own layers read (the simulated
/// trader's "stop_price" and "market_price", a replacement's, the option symbol's parts): no
/// Bybit body carries it.
bool read_by_korvane(std::string_view key);

/// The quantity checked against the bounds (both inclusive) as decimal text, cut to the
/// minimum's decimal places when `truncate`.
Result<std::string> checked_quantity(double quantity, double min, double max, bool truncate);

/// Refuses an order type the market does not place; checked before the symbol is looked up.
Result<base::Unit> check_order_type(const OrderBodyRules& rules, const zv_core::OrderType& type);

/// A placement of `symbol` whose instrument has the lot size `lot`. With a `category` the body
/// carries it. The price and the trigger go onto the instrument's tick toward the passive side
/// (a buy down, a sell up). The extra parameters are applied last and replace keys already set;
/// an extra "Referer" (the broker code) goes to `headers` (dropped when none is given), the
/// keys korvane's own layers read (the simulated trader's "stop_price" and "market_price", the
/// replacement's "new_client_order_id" and "order_type", the option symbol's parts) are not
/// sent, and any key that Bybit's create-order request does not document is refused.
Result<base::json::Value> order_body(const OrderBodyRules& rules, const zv_core::OrderRequest& request,
                                     std::string symbol, const LotSize& lot, std::optional<std::string_view> category,
                                     zv_core::client::rest::ExtraHeaders* headers);

/// An amendment: the id, the checked quantity (cut to the minimum's places), the price (on the
/// nearest tick, above zero) and the symbol.
Result<base::json::Value> amend_body(const zv_core::ReplaceOrderRequest& request, std::string symbol,
                                     const LotSize& lot, std::optional<std::string_view> category);

/// A cancellation: the symbol and the order's id.
base::json::Value cancel_body(const zv_core::OrderId& order_id, std::string symbol,
                              std::optional<std::string_view> category);

}  // namespace zv_exchanges::bybit::rest
