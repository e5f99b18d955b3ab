#pragma once
// GMEX spot wire records: the market list (read from the exchange, written to and read back
// from the shared cache), the order and cancel bodies, the three replies and the open-order
// page, and their conversions into the unified records. GMEX calls an order an "entrust".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/shared/json_fields.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::gmex::spot::rest::models {

/// One market of the list.
struct SymbolInfoResult {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    std::string amount;
    std::string vol;
    std::optional<std::string> bid;
    std::optional<std::string> bid_size;
    std::optional<std::string> ask;
    std::optional<std::string> ask_size;
    double last_price = 0.0;
    double last_size = 0.0;
    double increase = 0.0;
    std::string increase_str;
    std::vector<std::string> prices;
    double price = 0.0;
    std::uint64_t qty_decimals = 0;
    std::uint64_t price_decimals = 0;
    double min_qty = 0.0;
    double min_total = 0.0;
    std::string coin_name;
    std::string coin_icon;
    std::uint64_t pair_id = 0;
    std::string pair_name;
    std::string symbol;
    std::uint64_t base_vol = 0;
    double tick_size = 0.0;
    bool operator==(const SymbolInfoResult&) const = default;
    /// SymbolInfoResult { open: .., .. } over all 27 members in order.
    std::string debug(bool pretty = false) const;
};

/// One coin with its markets.
struct SymbolInfoData {
    std::string coin_name;
    std::string full_name;
    std::optional<std::string> coin_icon;
    std::optional<std::string> coin_content;
    std::vector<SymbolInfoResult> market_info_list;
    std::uint64_t qty_decimals = 0;
    std::uint64_t price_decimals = 0;
};

struct SymbolInfoResponse {
    std::uint64_t code = 0;
    std::string message;
    std::vector<SymbolInfoData> data;
};

/// The unified record of a market whose pair_name holds "/"; nothing otherwise.
std::optional<zv_core::UnifiedSymbolInfo> market_info_to_unified_symbol_info(const SymbolInfoResult& market);

struct CreateOrderReq {
    std::string trigger_price;
    std::string entrust_price;
    std::string amount;
    std::string direction;
    std::string total;
    std::string symbol;
    std::uint8_t type = 1;
    std::string client_order_id;
};

struct CancelOrderReq {
    std::string entrust_id;
    std::uint8_t entrust_type = 1;
    std::string symbol;
};

struct CancelOrderReqClientOrderId {
    std::string client_order_id;
};

/// The place and cancel replies: a non-zero code is a refusal (see `refusal`); data is kept as received.
struct CreateOrderResult {
    std::uint64_t code = 0;
    std::string message;
    base::json::Value data;
    bool operator==(const CreateOrderResult&) const = default;
};

struct CancelOrderResult {
    std::uint64_t code = 0;
    std::string message;
    base::json::Value data;
    bool operator==(const CancelOrderResult&) const = default;
};

struct OpenOrderDataResult {
    std::uint64_t id = 0;
    std::string order_no;
    std::uint64_t user_id = 0;
    std::uint8_t entrust_type = 0;
    std::string symbol;
    std::uint8_t type = 0;
    double entrust_price = 0.0;
    std::optional<double> trigger_price;
    std::uint8_t quote_coin_id = 0;
    std::uint64_t base_coin_id = 0;
    double amount = 0.0;
    double traded_amount = 0.0;
    double money = 0.0;
    double traded_money = 0.0;
    std::uint8_t status = 0;
    std::optional<std::uint64_t> hang_status;
    std::optional<std::uint64_t> cancel_time;
    std::string created_at;
    std::string updated_at;
    std::string order_type;
    std::string handle_status;
    std::string client_order_id;
    std::uint8_t is_traded = 0;
    double surplus_amount = 0.0;
    std::string status_text;
    std::string entrust_type_text;
    bool operator==(const OpenOrderDataResult&) const = default;
};

struct OpenOrderData {
    std::uint64_t current_page = 0;
    std::vector<OpenOrderDataResult> data;
};

struct OpenOrderResult {
    std::uint64_t code = 0;
    std::string message;
    /// None in a refusal, which GMEX may answer with "data": null.
    std::optional<OpenOrderData> data;
};

/// GMEX refuses under a successful status with a non-zero "code": that refusal, its message
/// and code kept; nothing for code 0.
std::optional<zv_core::ExchangeError> refusal(std::uint64_t code, const std::string& message);

/// The order placed: the exchange id is the reply's data when that is a text or an unsigned
/// integer, the client id is the one sent; the rest comes from the request. An answer that
/// names no id is a ParsingError (the order's fate is not known), never an order placed.
OperationResult<zv_core::UnifiedOrder<CreateOrderResult>> create_result_to_unified_order(
    CreateOrderResult reply, const zv_core::OrderRequest& request, std::string client_order_id,
    zv_core::Exchange exchange);
/// The order cancelled: only the id the request named is known, as the kind of id it is (an
/// exchange id, or a client id).
zv_core::UnifiedOrder<CancelOrderResult> cancel_result_to_unified_order(CancelOrderResult reply, zv_core::OrderId order_id,
                                                                        zv_core::Exchange exchange);
/// One open order; a side code other than 1 and 2, or a kind code other than 1 to 4, fails. A market
/// buy, placed for an amount of the quote coin, gives no quantity.
OperationResult<zv_core::UnifiedOrder<OpenOrderDataResult>> open_order_to_unified_order(OpenOrderDataResult record);

}  // namespace zv_exchanges::gmex::spot::rest::models

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::SymbolInfoResult>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::SymbolInfoResult> {
    using T = zv_exchanges::gmex::spot::rest::models::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        zv_exchanges::json_fields::lenient_f64("open", &T::open),
        zv_exchanges::json_fields::lenient_f64("high", &T::high),
        zv_exchanges::json_fields::lenient_f64("low", &T::low),
        zv_exchanges::json_fields::lenient_f64("close", &T::close), base::json::field("amount", &T::amount),
        base::json::field("vol", &T::vol), base::json::field("bid", &T::bid),
        base::json::field("bidSize", &T::bid_size), base::json::field("ask", &T::ask),
        base::json::field("askSize", &T::ask_size), zv_exchanges::json_fields::lenient_f64("lastPrice", &T::last_price),
        zv_exchanges::json_fields::lenient_f64("lastSize", &T::last_size), base::json::field("increase", &T::increase),
        base::json::field("increaseStr", &T::increase_str), base::json::field("prices", &T::prices),
        zv_exchanges::json_fields::lenient_f64("price", &T::price),
        zv_exchanges::json_fields::lenient_u64("qty_decimals", &T::qty_decimals),
        zv_exchanges::json_fields::lenient_u64("price_decimals", &T::price_decimals),
        zv_exchanges::json_fields::lenient_f64("min_qty", &T::min_qty),
        zv_exchanges::json_fields::lenient_f64("min_total", &T::min_total),
        base::json::field("coin_name", &T::coin_name), base::json::field("coin_icon", &T::coin_icon),
        zv_exchanges::json_fields::lenient_u64("pair_id", &T::pair_id), base::json::field("pair_name", &T::pair_name),
        base::json::field("symbol", &T::symbol), zv_exchanges::json_fields::lenient_u64("base_vol", &T::base_vol),
        zv_exchanges::json_fields::lenient_f64("tickSize", &T::tick_size));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::SymbolInfoData>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::SymbolInfoData> {
    using T = zv_exchanges::gmex::spot::rest::models::SymbolInfoData;
    static constexpr std::string_view name = "SymbolInfoData";
    static constexpr auto fields = std::make_tuple(
        base::json::field("coin_name", &T::coin_name), base::json::field("full_name", &T::full_name),
        base::json::field("coin_icon", &T::coin_icon), base::json::field("coin_content", &T::coin_content),
        base::json::field("marketInfoList", &T::market_info_list),
        zv_exchanges::json_fields::lenient_u64("qty_decimals", &T::qty_decimals),
        zv_exchanges::json_fields::lenient_u64("price_decimals", &T::price_decimals));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::SymbolInfoResponse>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::SymbolInfoResponse> {
    using T = zv_exchanges::gmex::spot::rest::models::SymbolInfoResponse;
    static constexpr std::string_view name = "SymbolInfoResponse";
    static constexpr auto fields =
        std::make_tuple(base::json::field("code", &T::code), base::json::field("message", &T::message),
                        base::json::field("data", &T::data));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::CreateOrderReq>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::CreateOrderReq> {
    using T = zv_exchanges::gmex::spot::rest::models::CreateOrderReq;
    static constexpr std::string_view name = "CreateOrderReq";
    static constexpr auto fields = std::make_tuple(
        base::json::field("trigger_price", &T::trigger_price), base::json::field("entrust_price", &T::entrust_price),
        base::json::field("amount", &T::amount), base::json::field("direction", &T::direction),
        base::json::field("total", &T::total), base::json::field("symbol", &T::symbol),
        base::json::field("type", &T::type), base::json::field("client_order_id", &T::client_order_id));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::CancelOrderReq>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::CancelOrderReq> {
    using T = zv_exchanges::gmex::spot::rest::models::CancelOrderReq;
    static constexpr std::string_view name = "CancelOrderReq";
    static constexpr auto fields =
        std::make_tuple(base::json::field("entrust_id", &T::entrust_id),
                        base::json::field("entrust_type", &T::entrust_type), base::json::field("symbol", &T::symbol));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::CancelOrderReqClientOrderId>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::CancelOrderReqClientOrderId> {
    using T = zv_exchanges::gmex::spot::rest::models::CancelOrderReqClientOrderId;
    static constexpr std::string_view name = "CancelOrderReqClientOrderId";
    static constexpr auto fields = std::make_tuple(base::json::field("client_order_id", &T::client_order_id));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::CreateOrderResult>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::CreateOrderResult> {
    using T = zv_exchanges::gmex::spot::rest::models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields =
        std::make_tuple(base::json::field("code", &T::code), base::json::field("message", &T::message),
                        base::json::field("data", &T::data));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::CancelOrderResult>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::CancelOrderResult> {
    using T = zv_exchanges::gmex::spot::rest::models::CancelOrderResult;
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields =
        std::make_tuple(base::json::field("code", &T::code), base::json::field("message", &T::message),
                        base::json::field("data", &T::data));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::OpenOrderDataResult>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::OpenOrderDataResult> {
    using T = zv_exchanges::gmex::spot::rest::models::OpenOrderDataResult;
    static constexpr std::string_view name = "OpenOrderDataResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("id", &T::id), base::json::field("order_no", &T::order_no),
        base::json::field("user_id", &T::user_id), base::json::field("entrust_type", &T::entrust_type),
        base::json::field("symbol", &T::symbol), base::json::field("type", &T::type),
        base::json::field("entrust_price", &T::entrust_price),
        zv_exchanges::json_fields::lenient_optional_f64("trigger_price", &T::trigger_price),
        base::json::field("quote_coin_id", &T::quote_coin_id), base::json::field("base_coin_id", &T::base_coin_id),
        base::json::field("amount", &T::amount), base::json::field("traded_amount", &T::traded_amount),
        base::json::field("money", &T::money), base::json::field("traded_money", &T::traded_money),
        base::json::field("status", &T::status),
        zv_exchanges::json_fields::lenient_optional_u64("hang_status", &T::hang_status),
        zv_exchanges::json_fields::lenient_optional_u64("cancel_time", &T::cancel_time),
        base::json::field("created_at", &T::created_at), base::json::field("updated_at", &T::updated_at),
        base::json::field("order_type", &T::order_type), base::json::field("handle_status", &T::handle_status),
        base::json::field("client_order_id", &T::client_order_id), base::json::field("is_traded", &T::is_traded),
        zv_exchanges::json_fields::lenient_f64("surplus_amount", &T::surplus_amount),
        base::json::field("status_text", &T::status_text),
        base::json::field("entrust_type_text", &T::entrust_type_text));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::OpenOrderData>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::OpenOrderData> {
    using T = zv_exchanges::gmex::spot::rest::models::OpenOrderData;
    static constexpr std::string_view name = "OpenOrderData";
    static constexpr auto fields =
        std::make_tuple(base::json::field("current_page", &T::current_page), base::json::field("data", &T::data));
};

template <>
struct base::json::Codec<zv_exchanges::gmex::spot::rest::models::OpenOrderResult>
    : base::json::RecordCodec<zv_exchanges::gmex::spot::rest::models::OpenOrderResult> {
    using T = zv_exchanges::gmex::spot::rest::models::OpenOrderResult;
    static constexpr std::string_view name = "OpenOrderResult";
    static constexpr auto fields =
        std::make_tuple(base::json::field("code", &T::code), base::json::field("message", &T::message),
                        base::json::field("data", &T::data));
};
