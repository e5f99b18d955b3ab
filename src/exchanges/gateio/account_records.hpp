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

/// The margin totals that both forms of the cross-margin account end with.
struct MarginTotals {
    double total_initial_margin = 0.0;
    double total_margin_balance = 0.0;
    double total_maintenance_margin = 0.0;
    double total_initial_margin_rate = 0.0;
    double total_maintenance_margin_rate = 0.0;
    double total_available_margin = 0.0;
};

/// The cross-margin account; `Name` names it in reading errors.
template <class Name>
struct CrossMarginBalances : MarginTotals {
    bool account_is_locked = false;
    std::map<std::string, BalanceInfoResult> balances;
    double total_value = 0.0;
    double borrowed_value = 0.0;
    double interest_value = 0.0;
    double risk_rate = 0.0;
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
struct CrossMarginAccountInfo : MarginTotals {
    std::uint64_t user_id = 0;
    bool locked = false;
    std::map<std::string, MarginBalancesInfo> balances;
    double total = 0.0;
    double borrowed = 0.0;
    double interest = 0.0;
    double risk = 0.0;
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

using Reader = base::Result<double, base::json::Error> (*)(const base::json::Value&);
/// How a number field is read, and whether it is written back as text (the only form a
/// text-only reader takes) or as a JSON number.
struct NumberForm {
    Reader read;
    bool written_as_text;
};
/// A number or numeric text.
inline constexpr NumberForm lenient{&zv_core::utils::deserializer::deserialize_string_or_float, false};
/// Numeric text only.
inline constexpr NumberForm text_number{&zv_core::utils::deserializer::deserialize_f64_from_string, true};

/// The field `key` of a record, in the number form `form`.
template <class Owner>
constexpr auto number(std::string_view key, double Owner::*member, NumberForm form) {
    auto read = base::json::field(key, member).read_with(form.read);
    return form.written_as_text ? read.write_with(&zv_core::utils::deserializer::serialize_f64_as_string) : read;
}

/// The six margin totals, in the order both account forms list them.
template <class T>
constexpr auto margin_totals(NumberForm by) {
    return std::make_tuple(number("total_initial_margin", &T::total_initial_margin, by),
                           number("total_margin_balance", &T::total_margin_balance, by),
                           number("total_maintenance_margin", &T::total_maintenance_margin, by),
                           number("total_initial_margin_rate", &T::total_initial_margin_rate, by),
                           number("total_maintenance_margin_rate", &T::total_maintenance_margin_rate, by),
                           number("total_available_margin", &T::total_available_margin, by));
}

}  // namespace zv_exchanges::gateio::records_detail

template <>
struct base::json::Codec<zv_exchanges::gateio::BalanceInfoResult>
    : base::json::RecordCodec<zv_exchanges::gateio::BalanceInfoResult> {
    using T = zv_exchanges::gateio::BalanceInfoResult;
    static constexpr std::string_view name = "BalanceInfoResult";
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::make_tuple(number("available", &T::available, by), number("freeze", &T::freeze, by),
                               number("borrowed", &T::borrowed, by), number("equity", &T::equity, by));
    }();
};

template <class Name>
struct base::json::Codec<zv_exchanges::gateio::CrossMarginBalances<Name>>
    : base::json::RecordCodec<zv_exchanges::gateio::CrossMarginBalances<Name>> {
    using T = zv_exchanges::gateio::CrossMarginBalances<Name>;
    static constexpr std::string_view name = Name::name;
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::tuple_cat(
            std::make_tuple(base::json::field("account_is_locked", &T::account_is_locked).alias("locked"),
                            base::json::field("balances", &T::balances),
                            number("total_value", &T::total_value, by).alias("total"),
                            number("borrowed_value", &T::borrowed_value, by).alias("borrowed"),
                            number("interest_value", &T::interest_value, by).alias("interest"),
                            number("risk_rate", &T::risk_rate, by).alias("risk")),
            zv_exchanges::gateio::records_detail::margin_totals<T>(by));
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::MarginBalancesInfo>
    : base::json::RecordCodec<zv_exchanges::gateio::MarginBalancesInfo> {
    using T = zv_exchanges::gateio::MarginBalancesInfo;
    static constexpr std::string_view name = "MarginBalancesInfo";
    static constexpr auto by = zv_exchanges::gateio::records_detail::text_number;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::make_tuple(number("available", &T::available, by), number("freeze", &T::freeze, by),
                               number("borrowed", &T::borrowed, by), number("interest", &T::interest, by),
                               number("negative_liab", &T::negative_liab, by),
                               number("futures_pos_liab", &T::futures_pos_liab, by),
                               number("equity", &T::equity, by), number("total_freeze", &T::total_freeze, by),
                               number("total_liab", &T::total_liab, by));
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::CrossMarginAccountInfo>
    : base::json::RecordCodec<zv_exchanges::gateio::CrossMarginAccountInfo> {
    using T = zv_exchanges::gateio::CrossMarginAccountInfo;
    static constexpr std::string_view name = "CrossMarginAccountInfo";
    static constexpr auto by = zv_exchanges::gateio::records_detail::text_number;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::tuple_cat(
            std::make_tuple(base::json::field("user_id", &T::user_id), base::json::field("locked", &T::locked),
                            base::json::field("balances", &T::balances), number("total", &T::total, by),
                            number("borrowed", &T::borrowed, by), number("interest", &T::interest, by),
                            number("risk", &T::risk, by)),
            zv_exchanges::gateio::records_detail::margin_totals<T>(by),
            std::make_tuple(number("portfolio_margin_total", &T::portfolio_margin_total, by),
                            number("portfolio_margin_total_liab", &T::portfolio_margin_total_liab, by),
                            number("portfolio_margin_total_equity", &T::portfolio_margin_total_equity, by)));
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::inverse::rest::models::BalanceHistory>
    : base::json::RecordCodec<zv_exchanges::gateio::inverse::rest::models::BalanceHistory> {
    using T = zv_exchanges::gateio::inverse::rest::models::BalanceHistory;
    static constexpr std::string_view name = "BalanceHistory";
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::make_tuple(number("dnw", &T::dnw, by), number("pnl", &T::pnl, by), number("fee", &T::fee, by),
                               number("refr", &T::refr, by), number("fund", &T::fund, by),
                               number("point_dnw", &T::point_dnw, by), number("point_fee", &T::point_fee, by),
                               number("point_refr", &T::point_refr, by), number("bonus_dnw", &T::bonus_dnw, by),
                               number("bonus_offset", &T::bonus_offset, by));
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse>
    : base::json::RecordCodec<zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse> {
    using T = zv_exchanges::gateio::inverse::rest::models::BalanceResultResponse;
    static constexpr std::string_view name = "BalanceResultResponse";
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::make_tuple(base::json::field("user", &T::user), base::json::field("currency", &T::currency),
                               number("total", &T::total, by), number("unrealised_pnl", &T::unrealised_pnl, by),
                               number("position_margin", &T::position_margin, by),
                               number("order_margin", &T::order_margin, by), number("available", &T::available, by),
                               number("point", &T::point, by), number("bonus", &T::bonus, by),
                               base::json::field("in_dual_mode", &T::in_dual_mode), base::json::field("history", &T::history));
    }();
};
