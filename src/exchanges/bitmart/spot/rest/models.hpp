#pragma once
// Bitmart spot wire records. The symbol details are Bitmart's own; the order and wallet records
// have exactly the members, keys and readers of Binance's spot records, which are reused.
#include <cstdint>
#include <string>
#include <vector>

#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/bitmart/models.hpp"

namespace zv_exchanges::bitmart::spot::rest::models {

using binance::spot::rest::models::CancelOrderResult;
using binance::spot::rest::models::CreateOrderResult;
using binance::spot::rest::models::GetBalanceResult;
using binance::spot::rest::models::GetOrderResult;
using bitmart::models::SymbolInfoMap;

/// One market of the symbol details.
struct SymbolInfoResult {
    std::string symbol;
    std::string status;
    std::string base_asset;
    std::string quote_asset;
    double quote_increment = 0.0;
    double base_min_size = 0.0;
    double price_min_precision = 0.0;
    double price_max_precision = 0.0;
    double min_buy_amount = 0.0;
    double min_sell_amount = 0.0;
    std::string expiration;
    bool operator==(const SymbolInfoResult&) const = default;
    /// SymbolInfoResult { symbol: .., .. } over its members in order.
    std::string debug(bool pretty = false) const;
};

struct SymbolInfoResultData {
    std::vector<SymbolInfoResult> symbols;
    bool operator==(const SymbolInfoResultData&) const = default;
};

/// The whole answer of GET /spot/v1/symbols/details; `code` is kept, never looked at.
struct Response {
    std::int32_t code = 0;
    std::string message;
    std::string trace;
    SymbolInfoResultData data;
    bool operator==(const Response&) const = default;
};

/// Every market under its symbol text (BTC_USDT; a later duplicate wins): quantity precision
/// and minimum from `base_min_size`, tick from `quote_increment` (and the price precision its
/// integer part, clamped to 0..255), minimum amount `min_buy_amount`, no maximum. A
/// `base_min_size` that is not finite fails the construction.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const Response& response);

}  // namespace zv_exchanges::bitmart::spot::rest::models

namespace base::json {

namespace bitmart_spot = zv_exchanges::bitmart::spot::rest::models;

template <>
struct Codec<bitmart_spot::SymbolInfoResult> : RecordCodec<bitmart_spot::SymbolInfoResult> {
    using T = bitmart_spot::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), binance_read::keyed("status", "trade_status", &T::status),
        binance_read::keyed("base_asset", "base_currency", &T::base_asset),
        binance_read::keyed("quote_asset", "quote_currency", &T::quote_asset),
        binance_read::lenient("quote_increment", &T::quote_increment),
        binance_read::lenient("base_min_size", &T::base_min_size),
        binance_read::lenient("price_min_precision", &T::price_min_precision),
        binance_read::lenient("price_max_precision", &T::price_max_precision),
        binance_read::lenient("min_buy_amount", &T::min_buy_amount),
        binance_read::lenient("min_sell_amount", &T::min_sell_amount), field("expiration", &T::expiration));
};

template <>
struct Codec<bitmart_spot::SymbolInfoResultData> : RecordCodec<bitmart_spot::SymbolInfoResultData> {
    using T = bitmart_spot::SymbolInfoResultData;
    static constexpr std::string_view name = "SymbolInfoResultData";
    static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols));
};

template <>
struct Codec<bitmart_spot::Response> : RecordCodec<bitmart_spot::Response> {
    using T = bitmart_spot::Response;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(field("code", &T::code), field("message", &T::message),
                                                   field("trace", &T::trace), field("data", &T::data));
};

}  // namespace base::json
