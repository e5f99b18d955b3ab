#pragma once
// Gate.io's account answers as the clients read them: the cross-margin account (one record
// shape, named by the market reading it, with the balance of every currency), the same account
// in its detailed form (only text numbers), and the inverse futures account. Every field is
// required; a missing, repeated or ill-typed field fails the whole account.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/u128.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio {

/// One currency of the cross-margin account.
struct BalanceInfoResult {
    double available = 0.0;
    double freeze = 0.0;
    double borrowed = 0.0;
    double equity = 0.0;
};

/// The cross-margin account; `Name` names it in reading errors.
template <class Name>
struct CrossMarginBalances {
    bool account_is_locked = false;
    std::map<std::string, BalanceInfoResult> balances;
    double total_value = 0.0;
    double borrowed_value = 0.0;
    double interest_value = 0.0;
    double risk_rate = 0.0;
    double total_initial_margin = 0.0;
    double total_margin_balance = 0.0;
    double total_maintenance_margin = 0.0;
    double total_initial_margin_rate = 0.0;
    double total_maintenance_margin_rate = 0.0;
    double total_available_margin = 0.0;
};

struct FuturesAccountName {
    static constexpr std::string_view name = "MarginAccountBalanceResultResponse";
};
struct SpotAccountName {
    static constexpr std::string_view name = "BalanceResultResponse";
};
/// As the futures and option clients read it.
using MarginAccountBalanceResultResponse = CrossMarginBalances<FuturesAccountName>;
/// As the spot and spot-margin clients read it.
using BalanceResultResponse = CrossMarginBalances<SpotAccountName>;

/// One balance per currency: wallet = available + freeze, with the account's three margins.
template <class Name>
std::vector<zv_core::UnifiedBalance> cross_margin_balances(const CrossMarginBalances<Name>& account,
                                                           zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(account.balances.size());
    for (const auto& [coin, balance] : account.balances)
        out.push_back({exchange, coin, balance.available + balance.freeze, balance.available,
                       account.total_initial_margin, account.total_available_margin, account.total_maintenance_margin});
    return out;
}

/// One currency of the cross-margin account in its detailed form.
struct MarginBalancesInfo {
    double available = 0.0;
    double freeze = 0.0;
    double borrowed = 0.0;
    double interest = 0.0;
    double negative_liab = 0.0;
    double futures_pos_liab = 0.0;
    double equity = 0.0;
    double total_freeze = 0.0;
    double total_liab = 0.0;
};

/// The cross-margin account in its detailed form: the currencies in ascending order.
struct CrossMarginAccountInfo {
    std::uint64_t user_id = 0;
    bool locked = false;
    std::map<std::string, MarginBalancesInfo> balances;
    double total = 0.0;
    double borrowed = 0.0;
    double interest = 0.0;
    double risk = 0.0;
    double total_initial_margin = 0.0;
    double total_margin_balance = 0.0;
    double total_maintenance_margin = 0.0;
    double total_initial_margin_rate = 0.0;
    double total_maintenance_margin_rate = 0.0;
    double total_available_margin = 0.0;
    double portfolio_margin_total = 0.0;
    double portfolio_margin_total_liab = 0.0;
    double portfolio_margin_total_equity = 0.0;
};

}  // namespace zv_exchanges::gateio

namespace zv_exchanges::gateio::inverse::rest::models {

/// The inverse futures account's cumulative figures.
struct BalanceHistory {
    double dnw = 0.0;
    double pnl = 0.0;
    double fee = 0.0;
    double refr = 0.0;
    double fund = 0.0;
    double point_dnw = 0.0;
    double point_fee = 0.0;
    double point_refr = 0.0;
    double bonus_dnw = 0.0;
    double bonus_offset = 0.0;
};

/// The inverse (BTC-settled) futures account.
struct BalanceResultResponse {
    unsigned __int128 user = 0;
    std::string currency;
    double total = 0.0;
    double unrealised_pnl = 0.0;
    double position_margin = 0.0;
    double order_margin = 0.0;
    double available = 0.0;
    double point = 0.0;
    double bonus = 0.0;
    bool in_dual_mode = false;
    BalanceHistory history;
};

/// The account's one balance in its settle currency: the wallet is the total, the initial
/// margin what positions and orders hold, the margin balance the total with the unrealised
/// profit and loss. Gate.io reports no maintenance margin here.
inline std::vector<zv_core::UnifiedBalance> to_unified_balances(const BalanceResultResponse& account) {
    return {zv_core::UnifiedBalance{zv_core::Exchange::GateIoInverse, account.currency, account.total,
                                    account.available, account.position_margin + account.order_margin,
                                    account.total + account.unrealised_pnl, std::nullopt}};
}

}  // namespace zv_exchanges::gateio::inverse::rest::models

namespace zv_exchanges::gateio::records_detail {
inline constexpr auto lenient = &zv_core::utils::deserializer::deserialize_string_or_float;
inline constexpr auto text_number = &zv_core::utils::deserializer::deserialize_f64_from_string;
}  // namespace zv_exchanges::gateio::records_detail

template <>
struct base::json::Codec<zv_exchanges::gateio::BalanceInfoResult>
    : base::json::RecordCodec<zv_exchanges::gateio::BalanceInfoResult> {
    using T = zv_exchanges::gateio::BalanceInfoResult;
    static constexpr std::string_view name = "BalanceInfoResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("available", &T::available).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("freeze", &T::freeze).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("borrowed", &T::borrowed).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("equity", &T::equity).read_with(zv_exchanges::gateio::records_detail::lenient));
};

template <class Name>
struct base::json::Codec<zv_exchanges::gateio::CrossMarginBalances<Name>>
    : base::json::RecordCodec<zv_exchanges::gateio::CrossMarginBalances<Name>> {
    using T = zv_exchanges::gateio::CrossMarginBalances<Name>;
    static constexpr std::string_view name = Name::name;
    static constexpr auto fields = std::make_tuple(
        base::json::field("account_is_locked", &T::account_is_locked).alias("locked"),
        base::json::field("balances", &T::balances),
        base::json::field("total_value", &T::total_value).alias("total").read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("borrowed_value", &T::borrowed_value)
            .alias("borrowed")
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("interest_value", &T::interest_value)
            .alias("interest")
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("risk_rate", &T::risk_rate).alias("risk").read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_initial_margin", &T::total_initial_margin)
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_margin_balance", &T::total_margin_balance)
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_maintenance_margin", &T::total_maintenance_margin)
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_initial_margin_rate", &T::total_initial_margin_rate)
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_maintenance_margin_rate", &T::total_maintenance_margin_rate)
            .read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("total_available_margin", &T::total_available_margin)
            .read_with(zv_exchanges::gateio::records_detail::lenient));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::MarginBalancesInfo>
    : base::json::RecordCodec<zv_exchanges::gateio::MarginBalancesInfo> {
    using T = zv_exchanges::gateio::MarginBalancesInfo;
    static constexpr std::string_view name = "MarginBalancesInfo";
    static constexpr auto fields = std::make_tuple(
        base::json::field("available", &T::available).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("freeze", &T::freeze).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("borrowed", &T::borrowed).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("interest", &T::interest).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("negative_liab", &T::negative_liab).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("futures_pos_liab", &T::futures_pos_liab)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("equity", &T::equity).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_freeze", &T::total_freeze).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_liab", &T::total_liab).read_with(zv_exchanges::gateio::records_detail::text_number));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::CrossMarginAccountInfo>
    : base::json::RecordCodec<zv_exchanges::gateio::CrossMarginAccountInfo> {
    using T = zv_exchanges::gateio::CrossMarginAccountInfo;
    static constexpr std::string_view name = "CrossMarginAccountInfo";
    static constexpr auto fields = std::make_tuple(
        base::json::field("user_id", &T::user_id), base::json::field("locked", &T::locked),
        base::json::field("balances", &T::balances),
        base::json::field("total", &T::total).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("borrowed", &T::borrowed).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("interest", &T::interest).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("risk", &T::risk).read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_initial_margin", &T::total_initial_margin)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_margin_balance", &T::total_margin_balance)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_maintenance_margin", &T::total_maintenance_margin)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_initial_margin_rate", &T::total_initial_margin_rate)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_maintenance_margin_rate", &T::total_maintenance_margin_rate)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("total_available_margin", &T::total_available_margin)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("portfolio_margin_total", &T::portfolio_margin_total)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("portfolio_margin_total_liab", &T::portfolio_margin_total_liab)
            .read_with(zv_exchanges::gateio::records_detail::text_number),
        base::json::field("portfolio_margin_total_equity", &T::portfolio_margin_total_equity)
            .read_with(zv_exchanges::gateio::records_detail::text_number));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::inverse::rest::models::BalanceHistory>
    : base::json::RecordCodec<zv_exchanges::gateio::inverse::rest::models::BalanceHistory> {
    using T = zv_exchanges::gateio::inverse::rest::models::BalanceHistory;
    static constexpr std::string_view name = "BalanceHistory";
    static constexpr auto fields = std::make_tuple(
        base::json::field("dnw", &T::dnw).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("pnl", &T::pnl).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("fee", &T::fee).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("refr", &T::refr).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("fund", &T::fund).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("point_dnw", &T::point_dnw).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("point_fee", &T::point_fee).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("point_refr", &T::point_refr).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("bonus_dnw", &T::bonus_dnw).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("bonus_offset", &T::bonus_offset).read_with(zv_exchanges::gateio::records_detail::lenient));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse>
    : base::json::RecordCodec<zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse> {
    using T = zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse;
    static constexpr std::string_view name = "BalanceResultResponse";
    static constexpr auto fields = std::make_tuple(
        base::json::field("user", &T::user), base::json::field("currency", &T::currency),
        base::json::field("total", &T::total).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("unrealised_pnl", &T::unrealised_pnl).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("position_margin", &T::position_margin).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("order_margin", &T::order_margin).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("available", &T::available).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("point", &T::point).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("bonus", &T::bonus).read_with(zv_exchanges::gateio::records_detail::lenient),
        base::json::field("in_dual_mode", &T::in_dual_mode), base::json::field("history", &T::history));
};
