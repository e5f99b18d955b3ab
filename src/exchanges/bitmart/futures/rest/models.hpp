#pragma once
// Bitmart futures (linear and inverse) wire records. The contract details are Bitmart's own; the
// order, account and position records have exactly the members, keys and readers of Binance's
// USD-M records, which are reused.
#include <cstdint>
#include <string>
#include <vector>

#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/bitmart/models.hpp"

namespace zv_exchanges::bitmart::futures::rest::models {

using binance::linear::rest::models::AssetData;
using binance::linear::rest::models::CancelOrderResult;
using binance::linear::rest::models::CreateOrderResult;
using binance::linear::rest::models::GetBalanceResult;
using binance::linear::rest::models::GetOrderResult;
using binance::linear::rest::models::PositionData;
using binance::linear::rest::models::to_unified_balances;
using bitmart::models::SymbolInfoMap;

/// One contract of the contract details.
struct SymbolInfoResult {
    std::string symbol;
    std::uint8_t product_type = 0;
    std::uint64_t open_timestamp = 0;
    std::uint64_t expire_timestamp = 0;
    std::uint64_t settle_timestamp = 0;
    std::string base_asset;
    std::string quote_asset;
    double last_price = 0.0;
    double volume_24h = 0.0;
    double turnover_24h = 0.0;
    double index_price = 0.0;
    std::string index_name;
    double contract_size = 0.0;
    double min_leverage = 0.0;
    double max_leverage = 0.0;
    double price_precision = 0.0;
    double vol_precision = 0.0;
    double max_volume = 0.0;
    double min_volume = 0.0;
    double funding_rate = 0.0;
    double expected_funding_rate = 0.0;
    double open_interest = 0.0;
    double open_interest_value = 0.0;
    bool operator==(const SymbolInfoResult&) const = default;
    /// SymbolInfoResult { symbol: .., .. } over all 23 members in order.
    std::string debug(bool pretty = false) const;
};

struct SymbolInfoResultData {
    std::vector<SymbolInfoResult> symbols;
    bool operator==(const SymbolInfoResultData&) const = default;
};

/// The whole answer of GET /contract/public/details; `code` is kept, never looked at.
struct Response {
    std::int32_t code = 0;
    std::string message;
    std::string trace;
    SymbolInfoResultData data;
    bool operator==(const Response&) const = default;
};

/// How a market bounds its order quantities in the unified symbol information.
enum class QuantityBounds : std::uint8_t {
    /// min_qty = contract size, no maximum (linear).
    ContractSize,
    /// min_qty and max_qty = the contract's volume bounds (inverse).
    Volume,
};

/// Every contract under its symbol text (BTCUSDT; a later duplicate wins): precisions from the
/// decimal places of `contract_size` and `price_precision` (the price step, also the tick),
/// amounts from the volume bounds, quanto multiplier the contract size. A contract size or price
/// step that is not finite fails the construction.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const Response& response, zv_core::Exchange exchange,
                                                    QuantityBounds bounds);

}  // namespace zv_exchanges::bitmart::futures::rest::models

namespace base::json {

namespace bitmart_futures = zv_exchanges::bitmart::futures::rest::models;

template <>
struct Codec<bitmart_futures::SymbolInfoResult> : RecordCodec<bitmart_futures::SymbolInfoResult> {
    using T = bitmart_futures::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("product_type", &T::product_type),
        field("open_timestamp", &T::open_timestamp), field("expire_timestamp", &T::expire_timestamp),
        field("settle_timestamp", &T::settle_timestamp),
        binance_read::keyed("base_asset", "base_currency", &T::base_asset),
        binance_read::keyed("quote_asset", "quote_currency", &T::quote_asset),
        binance_read::lenient("last_price", &T::last_price), binance_read::lenient("volume_24h", &T::volume_24h),
        binance_read::lenient("turnover_24h", &T::turnover_24h), binance_read::lenient("index_price", &T::index_price),
        field("index_name", &T::index_name), binance_read::lenient("contract_size", &T::contract_size),
        binance_read::lenient("min_leverage", &T::min_leverage),
        binance_read::lenient("max_leverage", &T::max_leverage),
        binance_read::lenient("price_precision", &T::price_precision),
        binance_read::lenient("vol_precision", &T::vol_precision), binance_read::lenient("max_volume", &T::max_volume),
        binance_read::lenient("min_volume", &T::min_volume), binance_read::lenient("funding_rate", &T::funding_rate),
        binance_read::lenient("expected_funding_rate", &T::expected_funding_rate),
        binance_read::lenient("open_interest", &T::open_interest),
        binance_read::lenient("open_interest_value", &T::open_interest_value));
};

template <>
struct Codec<bitmart_futures::SymbolInfoResultData> : RecordCodec<bitmart_futures::SymbolInfoResultData> {
    using T = bitmart_futures::SymbolInfoResultData;
    static constexpr std::string_view name = "SymbolInfoResultData";
    static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols));
};

template <>
struct Codec<bitmart_futures::Response> : RecordCodec<bitmart_futures::Response> {
    using T = bitmart_futures::Response;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(field("code", &T::code), field("message", &T::message),
                                                   field("trace", &T::trace), field("data", &T::data));
};

}  // namespace base::json
