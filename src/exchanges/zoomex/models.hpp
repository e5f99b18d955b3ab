#pragma once
// The records both Zoomex markets answer with, the one envelope around every accepted answer,
// and the conversions of Zoomex order and balance records into the unified records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/json_fields.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::zoomex {

/// Every accepted answer: {"ret_code":0,"ret_msg":"OK","result":<T>,...}. Only `result` is used;
/// the other fields are read (a malformed one fails the read) and dropped.
template <class T>
struct Response {
    std::int64_t ret_code = 0;
    std::optional<std::string> ret_msg;
    T result{};
    std::optional<std::string> ext_code;
    std::optional<std::string> ext_info;
    std::optional<std::string> time_now;
    std::optional<std::uint16_t> rate_limit_status;
    std::optional<std::uint16_t> rate_limit;
    std::optional<std::uint64_t> rate_limit_reset_ms;
};

/// The cancelled order's id.
struct CancelOrderResult {
    std::string order_id;
    bool operator==(const CancelOrderResult&) const = default;
};

/// The open-order list: {"data": [orders]}; the inverse list adds "cursor", the token of the
/// next page ("Page turning mark").
template <class Order>
struct GetOrderResult {
    std::vector<Order> data;
    std::optional<std::string> cursor;
};

/// What every order record (created or listed, of either market) starts with.
struct OrderHead {
    std::uint64_t user_id = 0;
    std::string order_id;
    std::string symbol;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    double price = 0.0;
    double qty = 0.0;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string order_status;
    bool operator==(const OrderHead&) const = default;
};

struct LeverageFilter {
    std::uint16_t min_leverage = 0;
    std::uint16_t max_leverage = 0;
    std::string leverage_step;
    bool operator==(const LeverageFilter&) const = default;
    std::string debug() const {
        return base::text::DebugStruct("LeverageFilter")
            .field("min_leverage", min_leverage)
            .field("max_leverage", max_leverage)
            .field("leverage_step", leverage_step)
            .finish();
    }
};

// The symbol list's records. `Number` is how the market's list carries prices and the post-only
// quantity: the inverse list keeps them as texts (std::string), the linear list reads numbers
// or numeric texts (double).

template <class Number>
struct PriceFilterRecord {
    Number min_price{};
    Number max_price{};
    Number tick_size{};
    bool operator==(const PriceFilterRecord&) const = default;
    std::string debug() const {
        return base::text::DebugStruct("PriceFilter")
            .field("min_price", min_price)
            .field("max_price", max_price)
            .field("tick_size", tick_size)
            .finish();
    }
};

template <class Number>
struct LotSizeFilterRecord {
    double max_trading_quantity = 0.0;
    double min_trading_quantity = 0.0;
    double quantity_step = 0.0;
    Number post_only_max_trading_qty{};
    bool operator==(const LotSizeFilterRecord&) const = default;
    std::string debug() const {
        return base::text::DebugStruct("LotSizeFilter")
            .field("max_trading_quantity", max_trading_quantity)
            .field("min_trading_quantity", min_trading_quantity)
            .field("quantity_step", quantity_step)
            .field("post_only_max_trading_qty", post_only_max_trading_qty)
            .finish();
    }
};

template <class Number>
struct SymbolRecord {
    std::string name;
    std::string status;
    std::string base_currency;
    std::string quote_currency;
    std::uint8_t price_scale = 0;
    std::string taker_fee;
    std::string maker_fee;
    std::uint16_t funding_interval = 0;
    LeverageFilter leverage_filter;
    PriceFilterRecord<Number> price_filter;
    LotSizeFilterRecord<Number> lot_size_filter;
    bool operator==(const SymbolRecord&) const = default;
    std::string debug() const {
        return base::text::DebugStruct("SymbolInfoResult")
            .field("name", name)
            .field("status", status)
            .field("base_currency", base_currency)
            .field("quote_currency", quote_currency)
            .field("price_scale", price_scale)
            .field("taker_fee", taker_fee)
            .field("maker_fee", maker_fee)
            .field("funding_interval", funding_interval)
            .field_text("leverage_filter", leverage_filter.debug())
            .field("price_filter", price_filter)
            .field("lot_size_filter", lot_size_filter)
            .finish();
    }
};

/// The wallet of one coin; every figure a JSON number.
struct GetBalanceResult {
    double equity = 0.0;
    double available_balance = 0.0;
    double used_margin = 0.0;
    double order_margin = 0.0;
    double position_margin = 0.0;
    double occ_closing_fee = 0.0;
    double occ_funding_fee = 0.0;
    double wallet_balance = 0.0;
    double realised_pnl = 0.0;
    double unrealised_pnl = 0.0;
    double cum_realised_pnl = 0.0;
    double given_cash = 0.0;
    double service_cash = 0.0;
};

using BalanceMap = std::map<std::string, GetBalanceResult>;

/// An order record (created or listed) as a unified order keeping the record: ids, symbol,
/// side, type, time in force, price and quantity from the record; the reduce-only flag where
/// the record has one (linear), absent otherwise (inverse).
template <class Record>
zv_core::UnifiedOrder<Record> order_to_unified(Record record, zv_core::Exchange exchange) {
    std::optional<bool> reduce_only;
    if constexpr (requires { record.reduce_only; }) reduce_only = record.reduce_only;
    zv_core::ExchangeOrderId id(record.order_id);
    zv_core::ClientOrderId client_id(record.order_link_id);
    std::optional<std::string> symbol = record.symbol;
    const auto time_in_force = record.time_in_force;
    const auto side = record.side;
    auto order_type = record.order_type;
    const double price = record.price;
    const double quantity = record.qty;
    return {std::move(id), std::move(client_id),  std::move(symbol), time_in_force,
            side,          std::move(order_type), exchange,          price,
            quantity,      reduce_only,           std::move(record)};
}

/// A cancelled order: only its exchange id is known; the client id is the empty text.
zv_core::UnifiedOrder<CancelOrderResult> cancel_to_unified(CancelOrderResult record, zv_core::Exchange exchange);

/// The unified record of one symbol: precisions from the tick size and the minimum quantity,
/// no quantity or amount bound beyond a minimum amount of 1. Nothing (and a warning naming the
/// symbol) when the figures give no precision, as a non-finite tick size does.
std::optional<zv_core::UnifiedSymbolInfo> unified_symbol_info(std::string_view name, const std::string& base,
                                                              const std::string& quote, double tick_size,
                                                              double min_quantity, zv_core::Exchange exchange);

/// Name to unified record (a later name replaces an earlier one), see unified_symbol_info; a
/// text tick size that is no number gives no precision.
std::map<std::string, zv_core::UnifiedSymbolInfo> to_unified_symbol_info(
    const std::vector<SymbolRecord<std::string>>& symbols, zv_core::Exchange exchange);
std::map<std::string, zv_core::UnifiedSymbolInfo> to_unified_symbol_info(
    const std::vector<SymbolRecord<double>>& symbols, zv_core::Exchange exchange);

/// One balance per coin of the wallet answer.
std::vector<zv_core::UnifiedBalance> to_unified_balances(const BalanceMap& wallet, zv_core::Exchange exchange);

/// The codec fields the order records share, for any record `T` with these members.
namespace order_fields {

/// "order_id" to "order_status"; the price and quantity read leniently.
template <class T>
constexpr auto head() {
    return std::make_tuple(
        base::json::field("order_id", &T::order_id), base::json::field("symbol", &T::symbol),
        base::json::field("side", &T::side), base::json::field("order_type", &T::order_type),
        json_fields::lenient_f64("price", &T::price), json_fields::lenient_f64("qty", &T::qty),
        base::json::field("time_in_force", &T::time_in_force), base::json::field("order_status", &T::order_status));
}

/// The executed totals under their long names, the short ones accepted on reading.
template <class T>
constexpr auto executed_totals() {
    return std::make_tuple(
        json_fields::lenient_f64("cumulative_executed_quantity", &T::cumulative_executed_quantity)
            .alias("cum_exec_qty"),
        json_fields::lenient_f64("cumulative_executed_value", &T::cumulative_executed_value).alias("cum_exec_value"),
        json_fields::lenient_f64("cumulative_executed_fee", &T::cumulative_executed_fee).alias("cum_exec_fee"));
}

/// Take profit and stop loss with their trigger prices.
template <class T>
constexpr auto protection() {
    return std::make_tuple(json_fields::lenient_f64("take_profit", &T::take_profit),
                           json_fields::lenient_f64("stop_loss", &T::stop_loss),
                           base::json::field("tp_trigger_by", &T::tp_trigger_by),
                           base::json::field("sl_trigger_by", &T::sl_trigger_by));
}

}  // namespace order_fields

namespace detail {

/// A price as the market's list carries it: a text kept as it is, or a lenient number.
template <class Owner>
constexpr auto list_number(std::string_view key, std::string Owner::*member) {
    return base::json::field(key, member);
}
template <class Owner>
constexpr auto list_number(std::string_view key, double Owner::*member) {
    return json_fields::lenient_f64(key, member);
}

}  // namespace detail

}  // namespace zv_exchanges::zoomex

template <class Number>
struct base::json::Codec<zv_exchanges::zoomex::PriceFilterRecord<Number>>
    : base::json::RecordCodec<zv_exchanges::zoomex::PriceFilterRecord<Number>> {
    using T = zv_exchanges::zoomex::PriceFilterRecord<Number>;
    static constexpr std::string_view name = "PriceFilter";
    static constexpr auto fields =
        std::make_tuple(zv_exchanges::zoomex::detail::list_number("min_price", &T::min_price),
                        zv_exchanges::zoomex::detail::list_number("max_price", &T::max_price),
                        zv_exchanges::zoomex::detail::list_number("tick_size", &T::tick_size));
};

template <class Number>
struct base::json::Codec<zv_exchanges::zoomex::LotSizeFilterRecord<Number>>
    : base::json::RecordCodec<zv_exchanges::zoomex::LotSizeFilterRecord<Number>> {
    using T = zv_exchanges::zoomex::LotSizeFilterRecord<Number>;
    static constexpr std::string_view name = "LotSizeFilter";
    static constexpr auto fields = std::make_tuple(
        base::json::field("max_trading_quantity", &T::max_trading_quantity).alias("max_trading_qty"),
        base::json::field("min_trading_quantity", &T::min_trading_quantity).alias("min_trading_qty"),
        base::json::field("quantity_step", &T::quantity_step).alias("qty_step"),
        zv_exchanges::zoomex::detail::list_number("post_only_max_trading_qty", &T::post_only_max_trading_qty));
};

template <class Number>
struct base::json::Codec<zv_exchanges::zoomex::SymbolRecord<Number>>
    : base::json::RecordCodec<zv_exchanges::zoomex::SymbolRecord<Number>> {
    using T = zv_exchanges::zoomex::SymbolRecord<Number>;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("name", &T::name), base::json::field("status", &T::status),
        base::json::field("base_currency", &T::base_currency), base::json::field("quote_currency", &T::quote_currency),
        base::json::field("price_scale", &T::price_scale), base::json::field("taker_fee", &T::taker_fee),
        base::json::field("maker_fee", &T::maker_fee), base::json::field("funding_interval", &T::funding_interval),
        base::json::field("leverage_filter", &T::leverage_filter), base::json::field("price_filter", &T::price_filter),
        base::json::field("lot_size_filter", &T::lot_size_filter));
};

template <class T>
struct base::json::Codec<zv_exchanges::zoomex::Response<T>>
    : base::json::RecordCodec<zv_exchanges::zoomex::Response<T>> {
    using R = zv_exchanges::zoomex::Response<T>;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(
        base::json::field("ret_code", &R::ret_code), base::json::field("ret_msg", &R::ret_msg),
        base::json::field("result", &R::result), base::json::field("ext_code", &R::ext_code),
        base::json::field("ext_info", &R::ext_info), base::json::field("time_now", &R::time_now),
        base::json::field("rate_limit_status", &R::rate_limit_status), base::json::field("rate_limit", &R::rate_limit),
        base::json::field("rate_limit_reset_ms", &R::rate_limit_reset_ms));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::CancelOrderResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::CancelOrderResult> {
    using T = zv_exchanges::zoomex::CancelOrderResult;
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields = std::make_tuple(base::json::field("order_id", &T::order_id));
};

template <class Order>
struct base::json::Codec<zv_exchanges::zoomex::GetOrderResult<Order>>
    : base::json::RecordCodec<zv_exchanges::zoomex::GetOrderResult<Order>> {
    using T = zv_exchanges::zoomex::GetOrderResult<Order>;
    static constexpr std::string_view name = "GetOrderResult";
    static constexpr auto fields =
        std::make_tuple(base::json::field("data", &T::data), base::json::field("cursor", &T::cursor));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::LeverageFilter>
    : base::json::RecordCodec<zv_exchanges::zoomex::LeverageFilter> {
    using T = zv_exchanges::zoomex::LeverageFilter;
    static constexpr std::string_view name = "LeverageFilter";
    static constexpr auto fields = std::make_tuple(base::json::field("min_leverage", &T::min_leverage),
                                                   base::json::field("max_leverage", &T::max_leverage),
                                                   base::json::field("leverage_step", &T::leverage_step));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::GetBalanceResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::GetBalanceResult> {
    using T = zv_exchanges::zoomex::GetBalanceResult;
    static constexpr std::string_view name = "GetBalanceResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("equity", &T::equity), base::json::field("available_balance", &T::available_balance),
        base::json::field("used_margin", &T::used_margin), base::json::field("order_margin", &T::order_margin),
        base::json::field("position_margin", &T::position_margin),
        base::json::field("occ_closing_fee", &T::occ_closing_fee),
        base::json::field("occ_funding_fee", &T::occ_funding_fee),
        base::json::field("wallet_balance", &T::wallet_balance), base::json::field("realised_pnl", &T::realised_pnl),
        base::json::field("unrealised_pnl", &T::unrealised_pnl),
        base::json::field("cum_realised_pnl", &T::cum_realised_pnl), base::json::field("given_cash", &T::given_cash),
        base::json::field("service_cash", &T::service_cash));
};
