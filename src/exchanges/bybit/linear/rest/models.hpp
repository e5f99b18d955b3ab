#pragma once
// Request bodies of the Bybit linear market: the order, amendment and cancellation entries of
// the single and batch operations. Each is checked against the instrument list and built
// whole before anything is sent; bodies are objects with their keys in ascending order.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json/value.hpp"
#include "exchanges/bybit/linear/rest/error.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/bybit/rest/order_body.hpp"
#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_exchanges::bybit::linear::rest {

/// The exchange's record of every instrument, by symbol ("BTCUSDT").
using InstrumentMap = std::unordered_map<std::string, models::GetFuturesSymbolData>;

inline constexpr std::string_view category = "linear";

/// "BTCUSDT" for BTC/USDT.
std::string symbol_text(const zv_core::CurrencyPair& pair);

using bybit::rest::decimal_text;

/// The quantity checked against the instrument's lot-size bounds (both inclusive) and cut,
/// never rounded, to the minimum quantity's decimal places, as decimal text. Refuses a pair
/// without an instrument and a quantity out of bounds.
Result<std::string> checked_quantity(const InstrumentMap& instruments, const zv_core::CurrencyPair& pair,
                                     double quantity);

/// A placement. With `with_category` the body starts with "category"; the extra parameters are
/// applied last and replace keys already set. With `headers` an extra parameter "Referer" goes
/// there instead of into the body.
Result<base::json::Value> order_body(const InstrumentMap& instruments, const zv_core::OrderRequest& request,
                                     bool with_category, zv_core::client::rest::ExtraHeaders* headers);

/// An amendment: the id, the checked quantity, the price and the symbol.
Result<base::json::Value> replace_body(const InstrumentMap& instruments, const zv_core::ReplaceOrderRequest& request,
                                       bool with_category);

/// A cancellation: the symbol ("Symbol is required!" without a pair) and the id.
Result<base::json::Value> cancel_body(const zv_core::CancelOrderRequest& request, bool with_category);

}  // namespace zv_exchanges::bybit::linear::rest
