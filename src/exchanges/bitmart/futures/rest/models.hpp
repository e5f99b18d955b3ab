#pragma once
// Bitmart futures wire records, each the "data" of Bitmart's envelope
// (developer-pro.bitmart.com/en/futuresv2): the contract details, the placement's answer, the
// order record of the open-order list, the order history and the order detail, the assets, the
// positions and the depth. Sizes are in contracts; numbers come as texts.
#include <cstdint>
#include <string>
#include <vector>

#include "exchanges/binance/models.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/shared/json_fields.hpp"

namespace zv_exchanges::bitmart::futures::rest::models {

using bitmart::models::SymbolInfoMap;

/// The answer of POST /contract/private/submit-order.
struct PlacedOrder {
    std::string order_id;
    bool operator==(const PlacedOrder&) const = default;
};

/// One order of GET /contract/private/get-open-orders and /contract/private/order-history:
/// "side" 1 buy to open a long, 2 buy to close a short, 3 sell to close a long, 4 sell to open a
/// short; "size" and "deal_size" in contracts; "state" 1 (approval), 2 (check), 4 (finished).
struct Order {
    std::string order_id;
    std::string client_order_id;
    std::string symbol;
    std::int64_t side = 0;
    std::string type;
    std::int64_t mode = 0;
    std::int64_t state = 0;
    double price = 0.0;
    double size = 0.0;
    double deal_size = 0.0;
    double deal_avg_price = 0.0;
    std::string open_type;
    std::uint64_t create_time = 0;
    std::uint64_t update_time = 0;
    bool operator==(const Order&) const = default;
};

/// One currency of GET /contract/private/assets-detail.
struct Asset {
    std::string currency;
    double available_balance = 0.0;
    double frozen_balance = 0.0;
    double equity = 0.0;
    double unrealized = 0.0;
    bool operator==(const Asset&) const = default;
};

/// One position of GET /contract/private/position: "position_type" 1 long, 2 short;
/// "current_amount" in contracts.
struct Position {
    std::string symbol;
    double leverage = 0.0;
    double current_amount = 0.0;
    std::int64_t position_type = 0;
    double entry_price = 0.0;
    double position_value = 0.0;
    double unrealized_value = 0.0;
    double realized_value = 0.0;
    double liquidation_price = 0.0;
    std::string open_type;
    std::uint64_t timestamp = 0;
    bool operator==(const Position&) const = default;
};

/// One level of GET /contract/public/depth: [price, contracts, cumulative contracts].
struct DepthLevel {
    double price = 0.0;
    double contracts = 0.0;
    double total = 0.0;
};

struct Depth {
    std::vector<DepthLevel> asks;
    std::vector<DepthLevel> bids;
    std::uint64_t timestamp = 0;
    std::string symbol;
};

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
namespace bitmart_futures_fields = zv_exchanges::json_fields;

template <>
struct Codec<bitmart_futures::PlacedOrder> : RecordCodec<bitmart_futures::PlacedOrder> {
    using T = bitmart_futures::PlacedOrder;
    static constexpr std::string_view name = "PlacedOrder";
    static constexpr auto fields =
        std::make_tuple(field("order_id", &T::order_id).read_with(zv_exchanges::binance::models::read_id_text));
};

template <>
struct Codec<bitmart_futures::Order> : RecordCodec<bitmart_futures::Order> {
    using T = bitmart_futures::Order;
    static constexpr std::string_view name = "Order";
    static constexpr auto fields = std::make_tuple(
        field("order_id", &T::order_id).read_with(zv_exchanges::binance::models::read_id_text),
        field("client_order_id", &T::client_order_id).read_with(zv_exchanges::binance::models::read_id_text).defaulted(),
        field("symbol", &T::symbol),
        field("side", &T::side).read_with(&zv_core::utils::deserializer::deserialize_string_or_i64)
            .write_with(&zv_core::utils::deserializer::serialize_i64_as_string),
        field("type", &T::type),
        field("mode", &T::mode).read_with(&zv_core::utils::deserializer::deserialize_string_or_i64)
            .write_with(&zv_core::utils::deserializer::serialize_i64_as_string).defaulted(),
        field("state", &T::state).read_with(&zv_core::utils::deserializer::deserialize_string_or_i64)
            .write_with(&zv_core::utils::deserializer::serialize_i64_as_string),
        bitmart_futures_fields::lenient_f64("price", &T::price).defaulted(),
        bitmart_futures_fields::lenient_f64("size", &T::size),
        bitmart_futures_fields::lenient_f64("deal_size", &T::deal_size).defaulted(),
        bitmart_futures_fields::lenient_f64("deal_avg_price", &T::deal_avg_price).defaulted(),
        field("open_type", &T::open_type).defaulted(),
        bitmart_futures_fields::lenient_u64("create_time", &T::create_time).defaulted(),
        bitmart_futures_fields::lenient_u64("update_time", &T::update_time).defaulted());
};

template <>
struct Codec<bitmart_futures::Asset> : RecordCodec<bitmart_futures::Asset> {
    using T = bitmart_futures::Asset;
    static constexpr std::string_view name = "Asset";
    static constexpr auto fields =
        std::make_tuple(field("currency", &T::currency),
                        bitmart_futures_fields::lenient_f64("available_balance", &T::available_balance),
                        bitmart_futures_fields::lenient_f64("frozen_balance", &T::frozen_balance).defaulted(),
                        bitmart_futures_fields::lenient_f64("equity", &T::equity),
                        bitmart_futures_fields::lenient_f64("unrealized", &T::unrealized).defaulted());
};

template <>
struct Codec<bitmart_futures::Position> : RecordCodec<bitmart_futures::Position> {
    using T = bitmart_futures::Position;
    static constexpr std::string_view name = "Position";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), bitmart_futures_fields::lenient_f64("leverage", &T::leverage).defaulted(),
        bitmart_futures_fields::lenient_f64("current_amount", &T::current_amount),
        field("position_type", &T::position_type).read_with(&zv_core::utils::deserializer::deserialize_string_or_i64)
            .write_with(&zv_core::utils::deserializer::serialize_i64_as_string),
        bitmart_futures_fields::lenient_f64("entry_price", &T::entry_price).defaulted(),
        bitmart_futures_fields::lenient_f64("position_value", &T::position_value).defaulted(),
        bitmart_futures_fields::lenient_f64("unrealized_value", &T::unrealized_value).defaulted(),
        bitmart_futures_fields::lenient_f64("realized_value", &T::realized_value).defaulted(),
        bitmart_futures_fields::lenient_f64("liquidation_price", &T::liquidation_price).defaulted(),
        field("open_type", &T::open_type).defaulted(),
        bitmart_futures_fields::lenient_u64("timestamp", &T::timestamp).defaulted());
};

template <>
struct Codec<bitmart_futures::DepthLevel> : RecordCodec<bitmart_futures::DepthLevel> {
    using T = bitmart_futures::DepthLevel;
    static constexpr std::string_view name = "DepthLevel";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(bitmart_futures_fields::lenient_f64("0", &T::price),
                                                   bitmart_futures_fields::lenient_f64("1", &T::contracts),
                                                   bitmart_futures_fields::lenient_f64("2", &T::total).defaulted());
};

template <>
struct Codec<bitmart_futures::Depth> : RecordCodec<bitmart_futures::Depth> {
    using T = bitmart_futures::Depth;
    static constexpr std::string_view name = "Depth";
    static constexpr auto fields =
        std::make_tuple(field("asks", &T::asks), field("bids", &T::bids),
                        bitmart_futures_fields::lenient_u64("timestamp", &T::timestamp).defaulted(),
                        field("symbol", &T::symbol).defaulted());
};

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
