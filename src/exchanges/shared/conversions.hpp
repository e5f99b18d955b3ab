#pragma once
// Small conversions of exchange response rows into the unified records, shared by the REST
// clients of several markets. Each is a pure function of its inputs. The row types are the
// markets' own wire records; the conversions read them by these member names:
//   Binance margin asset        asset_name, user_min_borrow, is_borrowable
//   Binance user margin asset   asset, borrowed, net_asset
//   Binance hourly rate         asset, next_hourly_interest_rate
//   Binance coin balance        coin, free, locked
//   Binance / Bitmart futures   asset, wallet_balance, available_balance
//   asset
//   Bybit collateral info       currency, hourly_borrow_rate, max_borrowing_amount, borrow_amount,
//                               available_to_borrow, borrowable
//   Paradigm level              action, amount_decimal, price
//   OKX / KuCoin / Gate.io      price, size
//   book entry
//   OKX order acknowledgement   order_id, order_link_id
//   OKX book                    bids, asks
//   OKX loan quota              currency, quota, rate
//   Gate.io currency pair       base, quote, amount_precision, precision, min_base_amount,
//                               min_quote_amount (optional)
//   Gate.io book                id, bids, asks
//   Gate.io margin currency     name, rate, min_borrow_amount, user_max_borrow_amount, status
//   Bybit copy-trade response   order_id, order_link_id
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text/number.hpp"
#include "base/time.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::conversions {

/// Markets that state no borrowing or quantity limit.
inline constexpr double no_limit = std::numeric_limits<double>::max();

// ---- spot-margin information ------------------------------------------------------------------

/// One Binance margin asset, joined by exact name with the first matching user asset and hourly
/// rate; what finds no match reads as 0.
template <class MarginAsset, class UserAsset, class HourlyRate>
zv_core::UnifiedSpotMarginInfo binance_spot_margin_info(const MarginAsset& asset, std::span<const UserAsset> user_assets,
                                                        std::span<const HourlyRate> rates, zv_core::Exchange exchange) {
    zv_core::UnifiedSpotMarginInfo out;
    out.max_borrow_amount = no_limit;
    out.min_borrow_amount = asset.user_min_borrow;
    for (const UserAsset& user : user_assets) {
        if (user.asset == asset.asset_name) {
            out.borrowed_amount = user.borrowed;
            out.available_to_borrow = user.net_asset;
            break;
        }
    }
    for (const HourlyRate& rate : rates) {
        if (rate.asset == asset.asset_name) {
            out.hourly_interest_rate = rate.next_hourly_interest_rate;
            break;
        }
    }
    out.coin = asset.asset_name;
    out.exchange = exchange;
    out.borrowable = asset.is_borrowable;
    return out;
}

/// One record per Bybit collateral entry, in list order.
template <class CollateralInfo>
std::vector<zv_core::UnifiedSpotMarginInfo> bybit_spot_margin_info(std::span<const CollateralInfo> entries,
                                                                   zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedSpotMarginInfo> out;
    out.reserve(entries.size());
    for (const CollateralInfo& entry : entries) {
        out.push_back({entry.max_borrowing_amount, 0.0, entry.borrow_amount, entry.available_to_borrow,
                       entry.hourly_borrow_rate, entry.currency, exchange, entry.borrowable});
    }
    return out;
}

/// OKX spot-margin loan quota: the daily rate spread over 24 hours; borrowable unless the quota
/// is 0 (a quota that is not a number counts as borrowable).
template <class LoanQuota>
zv_core::UnifiedSpotMarginInfo okx_spot_margin_info(const LoanQuota& entry, zv_core::Exchange exchange) {
    return {entry.quota, 0.0, 0.0, 0.0, entry.rate / 24.0, entry.currency, exchange, entry.quota != 0.0};
}

/// Gate.io cross-margin currency, joined with the caller's record under the same name (its first
/// number is the amount available to borrow, its third the borrowed amount; 0 when absent).
template <class MarginCurrency, class Map>
zv_core::UnifiedSpotMarginInfo gateio_spot_margin_info(const MarginCurrency& currency, const Map& by_name,
                                                       zv_core::Exchange exchange) {
    zv_core::UnifiedSpotMarginInfo out;
    out.max_borrow_amount = currency.user_max_borrow_amount;
    out.min_borrow_amount = currency.min_borrow_amount;
    if (auto found = by_name.find(currency.name); found != by_name.end()) {
        out.available_to_borrow = std::get<0>(found->second);
        out.borrowed_amount = std::get<2>(found->second);
    }
    out.hourly_interest_rate = currency.rate;
    out.coin = currency.name;
    out.exchange = exchange;
    out.borrowable = currency.status == 1;
    return out;
}

// ---- balances ---------------------------------------------------------------------------------

/// Binance spot and spot-margin coin balance: wallet = free + locked, available = free.
template <class CoinBalance>
zv_core::UnifiedBalance binance_coin_balance(CoinBalance row, zv_core::Exchange exchange) {
    return {exchange, std::move(row.coin), row.free + row.locked, row.free, std::nullopt, std::nullopt, std::nullopt};
}

/// Binance and Bitmart futures asset balance.
template <class AssetData>
zv_core::UnifiedBalance futures_asset_balance(AssetData row, zv_core::Exchange exchange) {
    return {exchange,     std::move(row.asset), row.wallet_balance, row.available_balance,
            std::nullopt, std::nullopt,         std::nullopt};
}

// ---- order books ------------------------------------------------------------------------------

/// A Paradigm level keeps its own action.
template <class Level>
zv_core::UnifiedOrderBookLevel paradigm_level(const Level& level) {
    return {level.price, level.amount_decimal, level.action};
}

/// Book entries (price and size) in their order, each marked with `action`: KuCoin marks every
/// level an update, the OKX and Gate.io books leave the action unset.
template <class Entries>
std::vector<zv_core::UnifiedOrderBookLevel> levels_from_entries(const Entries& entries,
                                                                std::optional<zv_core::LevelAction> action) {
    std::vector<zv_core::UnifiedOrderBookLevel> out;
    out.reserve(std::size(entries));
    for (const auto& entry : entries) out.push_back({entry.price, entry.size, action});
    return out;
}

/// OKX snapshot at `time` (the answer's own time, read by the caller); no update id.
template <class Book>
zv_core::UnifiedOrderBook okx_order_book(const Book& book, zv_core::CurrencyPair symbol, base::time::UtcDateTime time,
                                         zv_core::Exchange exchange) {
    return {std::move(symbol), levels_from_entries(book.bids, std::nullopt), levels_from_entries(book.asks, std::nullopt),
            std::nullopt,      time,                                        false,
            exchange};
}

/// Gate.io spot and spot-margin snapshot; the answer carries no time, so it is stamped `now`.
template <class Book>
zv_core::UnifiedOrderBook gateio_order_book(const Book& book, zv_core::CurrencyPair symbol, zv_core::Exchange exchange,
                                            base::time::UtcDateTime now) {
    return {std::move(symbol), levels_from_entries(book.bids, std::nullopt), levels_from_entries(book.asks, std::nullopt),
            static_cast<std::uint64_t>(book.id), now, false, exchange};
}

// ---- symbol information ------------------------------------------------------------------------

/// Gate.io spot or spot-margin currency pair: tick size 10^-precision; minimum quantity 0 and
/// minimum amount 1 when not given; no maximum.
template <class PairInfo>
zv_core::UnifiedSymbolInfo gateio_symbol_info(const PairInfo& row, zv_core::Exchange exchange) {
    zv_core::UnifiedSymbolInfo out;
    out.symbol = zv_core::CurrencyPair(row.base, row.quote);
    out.quantity_precision = static_cast<std::uint8_t>(row.amount_precision);
    out.price_precision = static_cast<std::uint8_t>(row.precision);
    out.exchange = exchange;
    out.tick_size = 1.0 / std::pow(10.0, static_cast<double>(row.precision));
    out.max_qty = no_limit;
    out.min_qty = row.min_base_amount.value_or(0.0);
    out.max_amount = no_limit;
    out.min_amount = row.min_quote_amount.value_or(1.0);
    return out;
}

// ---- orders -----------------------------------------------------------------------------------

/// An OKX order acknowledgement as a unified order of which only the ids are known.
template <class Result>
zv_core::UnifiedOrder<Result> okx_order_ids(Result result, zv_core::Exchange exchange) {
    zv_core::ExchangeOrderId id(result.order_id);
    zv_core::ClientOrderId client_id(result.order_link_id);
    return {std::move(id), std::move(client_id), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            exchange,      std::nullopt,         std::nullopt, std::nullopt, std::move(result)};
}

/// The symbol of a refused OKX batch entry: the pair as "BASE/QUOTE".
inline std::string okx_batch_symbol(const zv_core::CurrencyPair& pair) { return pair.join('/'); }

/// Whether `code` is one by which OKX says an order's fate is not known (unknown_fate::okx:
/// 50004 "API endpoint request timeout. (does not mean that the request was successful or
/// failed, ...)", 51054 "Request timed out.", 51149 "Order timed out.", ..).
inline bool okx_fate_unknown_code(std::optional<std::int64_t> code) {
    const auto codes = unknown_fate::okx().codes;
    return code && std::find(codes.begin(), codes.end(), *code) != codes.end();
}

/// Whether the verdict of a batch entry (as the exchange wrote it, "sCode" or a cancel's "code",
/// or in written form, "s_code" or "code") says its fate is not known.
inline bool okx_verdict_fate_unknown(const base::json::Value& verdict) {
    for (std::string_view key : {"sCode", "s_code", "code"}) {
        std::string code = batch_entries::member_text(verdict, key);
        if (code.empty()) continue;
        auto number = base::text::parse_i64(code);
        return number && okx_fate_unknown_code(*number);
    }
    return false;
}

/// One unified order per element of an OKX batch answer, paired with its request by "clOrdId"
/// (batch_entries):
/// a refused one (a verdict code, "sCode" or a cancel's "code", other than "0") with the
/// request's facts and the entry, which holds the code and message, as orig; one whose code
/// says its fate is not known (okx_fate_unknown_code) the same, but with
/// batch_entries::unknown_exchange_id, never the empty id of a refused one, so a caller who
/// retries does not place it twice; a taken one with only its ids known, its orig the
/// BatchResult in written form, or, when it does not read as one, with its "ordId" and itself as
/// orig; then one for each request the answer left out.
template <class BatchResult, class Request>
std::vector<zv_core::UnifiedOrder<base::json::Value>> okx_batch_orders(const std::vector<base::json::Value>& elements,
                                                                       const std::vector<Request>& requests,
                                                                       zv_core::Exchange exchange) {
    const auto refusal = [](const base::json::Value& element) -> std::optional<base::json::Value> {
        std::string code = batch_entries::member_text(element, "sCode");
        if (code.empty()) code = batch_entries::member_text(element, "code");
        if (code.empty() || code == "0") return std::nullopt;
        auto result = base::json::read<BatchResult>(element);
        if (!result) return element;
        return base::json::to_value(*result);
    };
    const auto taken = [exchange](const base::json::Value& element) -> base::Outcome<zv_core::UnifiedOrder<base::json::Value>> {
        auto result = base::json::read<BatchResult>(element);
        if (!result) return base::fail(base::Error(result.error().to_string()));
        return batch_entries::with_written_orig(okx_order_ids(std::move(*result), exchange));
    };
    auto orders = batch_entries::entry_by_entry(elements, requests, exchange, okx_batch_symbol, refusal, taken,
                                                batch_entries::EntryKeys{"ordId", "clOrdId"});
    for (zv_core::UnifiedOrder<base::json::Value>& order : orders)
        if (order.exchange_order_id.value.empty() && okx_verdict_fate_unknown(order.orig))
            order.exchange_order_id = zv_core::ExchangeOrderId(std::string(batch_entries::unknown_exchange_id));
    return orders;
}

/// A placed Bybit copy-trade order: ids from the answer, the rest from the request.
template <class Response>
zv_core::UnifiedOrder<Response> bybit_copy_trade_placed_order(const zv_core::OrderRequest& request, Response response,
                                                              zv_core::Exchange exchange) {
    zv_core::ExchangeOrderId id(response.order_id);
    zv_core::ClientOrderId client_id(response.order_link_id);
    return {std::move(id),         std::move(client_id),        request.currency_pair.join('/'),
            request.time_in_force, request.side,                request.order_type,
            exchange,              request.price,               request.quantity,
            request.reduce_only,   std::move(response)};
}

/// A closed Bybit copy-trade order: only the ids and the symbol are known.
template <class Response>
zv_core::UnifiedOrder<Response> bybit_copy_trade_closed_order(Response response, const zv_core::CurrencyPair& pair,
                                                              zv_core::Exchange exchange) {
    zv_core::ExchangeOrderId id(response.order_id);
    zv_core::ClientOrderId client_id(response.order_link_id);
    return {std::move(id), std::move(client_id), pair.join('/'), std::nullopt, std::nullopt, std::nullopt,
            exchange,      std::nullopt,         std::nullopt,   std::nullopt, std::move(response)};
}

// ---- times ------------------------------------------------------------------------------------

/// Milliseconds since the Unix epoch, as a wire record gives them (unsigned), as a time; a count
/// beyond the signed range or the calendar fails. The caller words the failure.
base::Outcome<base::time::UtcDateTime> time_of_millis(std::uint64_t millis);

// ---- error texts ------------------------------------------------------------------------------

/// "cannot find symbol info for symbol: BTCUSDT".
base::Error symbol_info_not_found(std::string_view symbol);
/// "Symbol XBTUSDM not found".
base::Error symbol_not_found(std::string_view symbol);

}  // namespace zv_exchanges::conversions
