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
#include "zv_core/domain/exchanges/exchange.hpp"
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

/// The open-order list: {"data": [orders]}.
template <class Order>
struct GetOrderResult {
    std::vector<Order> data;
};

struct LeverageFilter {
    std::uint16_t min_leverage = 0;
    std::uint16_t max_leverage = 0;
    std::string leverage_step;
    bool operator==(const LeverageFilter&) const = default;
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

/// One balance per coin of the wallet answer.
std::vector<zv_core::UnifiedBalance> to_unified_balances(const BalanceMap& wallet, zv_core::Exchange exchange);

}  // namespace zv_exchanges::zoomex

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
    static constexpr auto fields = std::make_tuple(base::json::field("data", &T::data));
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
