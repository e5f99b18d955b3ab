#include "exchanges/bybit/convert.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/debug.hpp"
#include "exchanges/bybit/order_kind.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/delivery_date.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::bybit::models {
namespace {

using zv_core::Exchange;
using zv_core::PositionMargin;
using zv_core::PositionSide;
using zv_core::UnifiedOrder;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extra(const std::optional<zv_core::ExtraParams>& params, const std::string& key) {
    if (!params) return {};
    auto found = params->find(key);
    return found == params->end() ? std::string() : found->second;
}

/// Ids of a single-order or batch result; the other fields stay absent.
template <class Orig>
UnifiedOrder<Orig> ids_only(const Orig& record, Exchange exchange) {
    return UnifiedOrder<Orig>{zv_core::ExchangeOrderId(record.order_id), zv_core::ClientOrderId(record.order_link_id),
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, exchange, std::nullopt,
                              std::nullopt, std::nullopt, record};
}

/// The verdict of batch entry `index` in "retExtInfo" ({"list":[{"code":..,"msg":..}]}) when it
/// refuses the entry (a code other than 0); nothing for a taken entry.
const base::json::Value* refusal_of(const std::unordered_map<std::string, base::json::Value>& ext_info,
                                    std::size_t index) {
    auto list = ext_info.find("list");
    if (list == ext_info.end() || !list->second.is_array() || index >= list->second.elements().size()) return nullptr;
    const base::json::Value& verdict = list->second.elements()[index];
    const base::json::Value* code = verdict.find("code");
    if (code == nullptr || (code->is_number() && code->number_text() == "0") || code->as_string() == "0") return nullptr;
    return &verdict;
}

/// The orig of a refused batch element: the element (in written form when it reads as Item)
/// with the verdict's "code" and "msg" beside its members; an element that is not an object
/// is kept whole under "entry", the verdict beside it.
template <class Item>
base::json::Value refused_orig(const base::json::Value& element, const base::json::Value& verdict) {
    base::json::Value orig = base::json::Value::object();
    if (auto item = base::json::read<Item>(element))
        orig = base::json::to_value(*item);
    else if (element.is_object())
        orig = element;
    else
        orig.insert("entry", element);
    for (const char* key : {"code", "msg"})
        if (const base::json::Value* member = verdict.find(key)) orig.insert(key, *member);
    return orig;
}

/// One unified order per request, each paired with its element of `response`'s list by
/// "orderLinkId" (batch_entries) and read as Item on its own, then one per element beyond the
/// requests. Element i's verdict is entry i of "retExtInfo" only when both lists have the
/// requests' length and the list proves its request order, for only then do their places
/// match. In a batch of placements (`placed_by_id`) an element that carries an "orderId" names
/// the order it placed, so it is never refused whatever its verdict says; in a batch of cancels
/// or amendments the "orderId" is only the order asked, and the verdict alone says whether it
/// was carried out.
template <class Item, class Request>
BatchOrders batch_orders(const Response<BatchElements>& response, const std::vector<Request>& requests,
                         Exchange exchange, bool placed_by_id) {
    const auto symbol_of = [exchange](const zv_core::CurrencyPair& pair) { return pair.to_exchange_symbol(exchange); };
    auto taken = [exchange](const base::json::Value& element) -> base::Outcome<UnifiedOrder<base::json::Value>> {
        auto item = base::json::read<Item>(element);
        if (!item) return base::fail(base::Error(item.error().to_string()));
        return UnifiedOrder<base::json::Value>{
            zv_core::ExchangeOrderId(item->order_id), zv_core::ClientOrderId(item->order_link_id), item->symbol,
            std::nullopt, std::nullopt, std::nullopt, exchange, std::nullopt, std::nullopt, std::nullopt,
            base::json::to_value(*item)};
    };
    const batch_entries::EntryKeys keys{"orderId", "orderLinkId"};
    const auto& list = response.result.list;
    const std::vector<std::string> client_ids = batch_entries::request_client_ids(requests);
    const auto verdicts = response.ret_ext_info.find("list");
    // The verdicts keep request order: the entry at a place is that place's request's only in a
    // list that proves its order.
    const bool verdicts_by_place = verdicts != response.ret_ext_info.end() && verdicts->second.is_array() &&
                                   verdicts->second.elements().size() == requests.size() &&
                                   list.size() == requests.size() &&
                                   batch_entries::pair_entries(list, client_ids, keys.client_id).by_place;
    return batch_entries::in_request_order(
        list, requests, client_ids, keys.client_id, exchange, symbol_of,
        [&](std::size_t place, const Request* request) {
            const base::json::Value& element = list[place];
            const base::json::Value* verdict = verdicts_by_place ? refusal_of(response.ret_ext_info, place) : nullptr;
            if (placed_by_id && verdict != nullptr && !batch_entries::member_text(element, "orderId").empty()) {
                KV_WARN("zv_exchanges::bybit", "{}: batch entry {} carries order id \"{}\" beside a refusal ({}); "
                        "returned as placed", zv_core::enum_name(exchange), place,
                        batch_entries::member_text(element, "orderId"), base::json::write(*verdict));
                verdict = nullptr;
            }
            if (verdict == nullptr)
                return batch_entries::taken_entry(element, place, request, exchange, symbol_of, taken, keys);
            auto order = batch_entries::refused_entry(refused_orig<Item>(element, *verdict), request, exchange, symbol_of);
            if (const std::string symbol = batch_entries::member_text(element, "symbol"); !symbol.empty())
                order.symbol = symbol;
            return order;
        });
}

base::Outcome<PositionSide> position_side(std::uint8_t index, const std::string& side) {
    if (side == "None" || side.empty()) return PositionSide::Closed;
    if (index == 0 && side == "Buy") return PositionSide::OneWayLong;
    if (index == 0 && side == "Sell") return PositionSide::OneWayShort;
    if ((index == 1 || index == 2) && side == "Buy") return PositionSide::HedgeLong;
    if ((index == 1 || index == 2) && side == "Sell") return PositionSide::HedgeShort;
    return base::fail(base::Error(fmt::format("invalid position index: {}", index)));
}

base::Outcome<PositionMargin> position_margin(std::uint8_t trade_mode) {
    if (trade_mode == 0) return PositionMargin::Cross;
    if (trade_mode == 1) return PositionMargin::Isolated;
    return base::fail(base::Error(fmt::format("invalid trade mode: {}", trade_mode)));
}

/// A millisecond count as a date-time; absent when it lies beyond the calendar.
std::optional<base::time::UtcDateTime> datetime_of(std::uint64_t millis) {
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    auto time = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis));
    if (!time) return std::nullopt;
    return *time;
}

base::Outcome<std::uint8_t> places(double value) {
    std::uint32_t n = KV_TRY(zv_core::utils::decimal_places(value));
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 255));
}

base::Outcome<Exchange> futures_exchange(const std::string& category) {
    if (category == "linear") return Exchange::BybitLinear;
    if (category == "inverse") return Exchange::BybitInverse;
    return base::fail(base::Error("Unknown category: " + category));
}

/// Truncates toward zero; beyond the range gives the nearest end, NaN gives 0.
std::int64_t saturating_millis(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

/// What every kind of instrument gives alike: the pair, the precisions (the quantity's from
/// `quantity_step`), the tick size and the order quantity limits. The order amount is
/// unbounded unless the kind says otherwise.
template <class Instrument>
base::Outcome<zv_core::UnifiedSymbolInfo> symbol_info_of(const Instrument& item, double quantity_step,
                                                         Exchange exchange) {
    zv_core::UnifiedSymbolInfo info;
    info.symbol = zv_core::CurrencyPair(item.base_coin, item.quote_coin);
    info.quantity_precision = KV_TRY(places(quantity_step));
    info.price_precision = KV_TRY(places(item.price_filter.tick_size));
    info.exchange = exchange;
    info.tick_size = item.price_filter.tick_size;
    info.max_qty = item.lot_size_filter.max_order_qty;
    info.min_qty = item.lot_size_filter.min_order_qty;
    info.max_amount = std::numeric_limits<double>::max();
    info.min_amount = 1.0;
    return info;
}

}  // namespace

namespace {

/// Bybit names a day without padding: 5JAN25, not " 5JAN25".
std::string without_day_padding(std::string date) {
    date.erase(0, date.find_first_not_of(' '));
    return date;
}

/// The option symbol's parts; `strict` refuses an unknown "option_type" and a delivery date that
/// is no millisecond count, otherwise they give "P" and an empty date.
base::Outcome<OptionSymbol> make_option_symbol(std::string_view base,
                                               const std::optional<zv_core::ExtraParams>& extra_params, bool strict) {
    const std::string price = extra(extra_params, "option_price");
    std::string date;
    if (extra_params && extra_params->contains("option_delivery_date")) {
        auto formatted =
            zv_core::utils::format_delivery_date(extra(extra_params, "option_delivery_date"), Exchange::BybitOption);
        if (formatted) {
            date = without_day_padding(std::move(*formatted));
        } else if (strict) {
            return base::fail(std::move(formatted).error());
        }
    }
    std::string type;
    if (extra_params && extra_params->contains("option_type")) {
        const std::string given = lower(extra(extra_params, "option_type"));
        if (given == "c" || given == "call") type = "C";
        else if (given == "p" || given == "put" || !strict) type = "P";
        else
            return base::fail(base::Error(
                fmt::format("Invalid option_type value: {}, must be one of c, call, p, put",
                            base::text::debug_quoted(extra(extra_params, "option_type")))));
    }
    zv_core::CurrencyPair pair(std::string(base), date + "-" + price + "-" + type);
    std::string text = pair.to_exchange_symbol(Exchange::BybitOption);
    return OptionSymbol{std::move(pair), std::move(text)};
}

}  // namespace

base::Outcome<OptionSymbol> option_symbol(std::string_view base,
                                          const std::optional<zv_core::ExtraParams>& extra_params) {
    return make_option_symbol(base, extra_params, true);
}

namespace {

/// An option symbol's base, date and strike, and the rest (its type and any further parts);
/// none when it has fewer than three dashes.
std::optional<std::array<std::string_view, 4>> option_parts(std::string_view text) {
    std::array<std::string_view, 4> parts;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dash = text.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        parts[i] = text.substr(0, dash);
        text.remove_prefix(dash + 1);
    }
    parts[3] = text;
    return parts;
}

}  // namespace

base::Outcome<OptionSymbol> read_option_symbol(std::string_view text) {
    const auto parts = option_parts(text);
    if (!parts) return base::fail(base::Error(fmt::format("{} names no option (base-date-strike-type)", text)));
    const std::string_view base = (*parts)[0];
    return OptionSymbol{zv_core::CurrencyPair(std::string(base), std::string(text.substr(base.size() + 1))),
                        std::string(text)};
}

std::string order_symbol(const zv_core::CurrencyPair& pair, const std::optional<zv_core::ExtraParams>& extra_params,
                         Exchange exchange) {
    if (exchange != Exchange::BybitOption) return pair.join('/');
    return make_option_symbol(pair.base, extra_params, false)->text;
}

namespace {

/// The ids of the answer and what a placing or amending request says of the order.
template <class Orig, class Request>
UnifiedOrder<Orig> order_of_request(const Orig& result, const Request& request, Exchange exchange) {
    UnifiedOrder<Orig> order = ids_only(result, exchange);
    order.symbol = order_symbol(request.currency_pair, request.extra_params, exchange);
    order.side = request.side;
    order.price = request.price;
    order.quantity = request.quantity;
    order.is_reduce_only = request.reduce_only;
    return order;
}

}  // namespace

UnifiedOrder<CreateOrderResult> to_unified_order(const Response<CreateOrderResult>& response,
                                                 const zv_core::OrderRequest& request, Exchange exchange) {
    UnifiedOrder<CreateOrderResult> order = order_of_request(response.result, request, exchange);
    order.time_in_force = request.time_in_force;
    order.order_type = request.order_type;
    return order;
}

UnifiedOrder<ReplaceOrderResult> replace_to_unified_order(const Response<ReplaceOrderResult>& response,
                                                          const zv_core::ReplaceOrderRequest& request,
                                                          Exchange exchange) {
    // Bybit acknowledges the amendment request; what the order holds comes later, on its order
    // stream: the answer names the order, not its new price and quantity.
    UnifiedOrder<ReplaceOrderResult> order = ids_only(response.result, exchange);
    order.symbol = order_symbol(request.currency_pair, request.extra_params, exchange);
    return order;
}

UnifiedOrder<CancelOrderResult> cancel_to_unified_order(const Response<CancelOrderResult>& response,
                                                        Exchange exchange) {
    return ids_only(response.result, exchange);
}

base::Outcome<std::vector<UnifiedOrder<SharedOrderPage>>> to_unified_orders(GetOrderResult page) {
    Exchange exchange;
    if (page.category == "spot") exchange = Exchange::BybitSpot;
    else if (page.category == "linear") exchange = Exchange::BybitLinear;
    else if (page.category == "inverse") exchange = Exchange::BybitInverse;
    else if (page.category == "option") exchange = Exchange::BybitOption;
    else return base::fail(base::Error("Unknown category: " + page.category));

    auto shared = std::make_shared<const GetOrderResult>(std::move(page));
    std::vector<UnifiedOrder<SharedOrderPage>> out;
    out.reserve(shared->list.size());
    for (const GetOrderData& entry : shared->list) {
        out.push_back(UnifiedOrder<SharedOrderPage>{zv_core::ExchangeOrderId(entry.order_id),
                                                    zv_core::ClientOrderId(entry.order_link_id), entry.symbol,
                                                    entry.time_in_force, entry.side,
                                                    ::bybit::order_kind(entry.order_type, entry.stop_order_type,
                                                                        entry.trigger_price, entry.trigger_direction),
                                                    exchange,
                                                    entry.price, entry.qty, entry.reduce_only, shared});
    }
    return out;
}

BatchOrders create_batch_to_unified_orders(const Response<BatchElements>& response,
                                        const std::vector<zv_core::OrderRequest>& requests, Exchange exchange) {
    return batch_orders<CreateBatchOrderResult>(response, requests, exchange, true);
}
BatchOrders cancel_batch_to_unified_orders(const Response<BatchElements>& response,
                                        const std::vector<zv_core::CancelOrderRequest>& requests, Exchange exchange) {
    return batch_orders<CancelBatchOrderResult>(response, requests, exchange, false);
}
BatchOrders replace_batch_to_unified_orders(const Response<BatchElements>& response,
                                        const std::vector<zv_core::ReplaceOrderRequest>& requests, Exchange exchange) {
    return batch_orders<ReplaceBatchOrderResult>(response, requests, exchange, false);
}

base::Outcome<zv_core::UnifiedPosition> to_unified_positions(const PositionInfo& position, Exchange exchange,
                                                             const SymbolInfoMap& symbols) {
    const PositionSide side = KV_TRY(position_side(position.position_index, position.side));
    const PositionMargin margin = KV_TRY(position_margin(position.trade_mode));
    auto info = symbols.find(position.symbol);
    if (info == symbols.end()) return base::fail(base::Error("cannot find symbol info for symbol: " + position.symbol));

    zv_core::UnifiedPosition out;
    out.symbol = info->second.symbol;
    out.quantity = position.size;
    out.value = position.position_value.value_or(0.0);
    out.entry_price = position.average_entry_price.value_or(0.0);
    out.cumulative_realized_pnl = position.cum_realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl.value_or(0.0);
    out.liquidation_price = position.liquidation_price.value_or(0.0);
    out.leverage = position.leverage.value_or(1.0);
    out.initial_margin = zv_core::utils::position_margin(out.quantity, out.entry_price, out.leverage);
    if (position.updated_time) out.updated_time = datetime_of(*position.updated_time);
    out.position_side = side;
    out.margin = margin;
    out.exchange = exchange;
    return out;
}

base::Outcome<zv_core::UnifiedPosition> ws_position_to_unified(const Position& position, Exchange exchange,
                                                               const SymbolInfoMap& symbols) {
    auto info = symbols.find(position.symbol);
    if (info == symbols.end())
        return base::fail(base::Error(fmt::format("Cannot find symbol info for {} in exchange {}", position.symbol,
                                                  zv_core::to_string(exchange))));
    const PositionSide side = KV_TRY(position_side(position.position_index, position.side));
    const PositionMargin margin = KV_TRY(position_margin(position.trade_mode));

    zv_core::UnifiedPosition out;
    out.symbol = info->second.symbol;
    if (exchange == Exchange::BybitOption) {
        const auto& option = info->second.option_info;
        if (!option) return base::fail(base::Error("invalid option info: " + base::text::debug(symbols)));
        // The contract's name as its orders give it.
        std::string upper = without_day_padding(base::time::format(option->delivery_time, "%e%b%y"));
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        out.symbol = zv_core::CurrencyPair(info->second.symbol.base,
                                           upper + "-" + base::text::format_f64(option->price) + "-" +
                                               (option->option_type == zv_core::OptionType::Call ? "C" : "P"));
    }
    out.quantity = position.size;
    out.value = position.position_value;
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.cum_realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl;
    out.liquidation_price = position.liquidation_price.value_or(0.0);
    out.leverage = position.leverage.value_or(1.0);
    out.initial_margin = zv_core::utils::position_margin(out.quantity, out.entry_price, out.leverage);
    out.updated_time = datetime_of(position.updated_time);
    out.position_side = side;
    out.margin = margin;
    out.exchange = exchange;
    return out;
}

namespace {

/// `wallet` less `held`, in decimal so that the exchange's decimal figures subtract exactly;
/// in binary floating point when a figure has no decimal form (an infinity).
double wallet_less(double wallet, std::initializer_list<double> held) {
    double plain = wallet;
    for (double amount : held) plain -= amount;
    auto rest = base::Decimal::from_f64(wallet);
    if (!rest) return plain;
    for (double amount : held) {
        auto decimal = base::Decimal::from_f64(amount);
        if (!decimal) return plain;
        auto difference = rest->checked_sub(*decimal);
        if (!difference) return plain;
        *rest = *difference;
    }
    return rest->to_f64();
}

}  // namespace

double available_balance_of(const GetBalanceData& coin) {
    if (coin.available_to_withdraw) return *coin.available_to_withdraw;
    // Unified accounts no longer fill "availableToWithdraw" (an empty text since January 2025):
    // what is free is the wallet less what spot orders, positions and open orders hold.
    const double free = wallet_less(coin.wallet_balance.value_or(0.0),
                                    {coin.locked.value_or(0.0), coin.total_position_im.value_or(0.0),
                                     coin.total_order_im.value_or(0.0)});
    return free > 0.0 ? free : 0.0;
}

base::Outcome<std::vector<zv_core::UnifiedBalance>> to_unified_balance(const GetBalanceResult& result,
                                                                       Exchange exchange) {
    std::vector<zv_core::UnifiedBalance> out;
    for (const GetBalanceFullData& account : result.list) {
        for (const GetBalanceData& coin : account.coin) {
            zv_core::UnifiedBalance balance;
            balance.exchange = exchange;
            balance.coin = coin.coin;
            balance.wallet_balance = coin.wallet_balance.value_or(0.0);
            balance.available_balance = available_balance_of(coin);
            balance.initial_margin = account.total_initial_margin;
            balance.margin_balance = account.total_margin_balance;
            balance.maintenance_margin = account.total_maintenance_margin;
            out.push_back(std::move(balance));
        }
    }
    return out;
}

base::Outcome<SymbolInfoMap> to_unified_futures_symbol_info(const GetFuturesSymbolResult& result) {
    const Exchange exchange = KV_TRY(futures_exchange(result.category));
    SymbolInfoMap out;
    for (const GetFuturesSymbolData& item : result.list) {
        out.insert_or_assign(item.symbol, KV_TRY(symbol_info_of(item, item.lot_size_filter.min_order_qty, exchange)));
    }
    return out;
}

base::Outcome<SymbolInfoMap> to_unified_spot_symbol_info(const GetSpotSymbolResult& result) {
    SymbolInfoMap out;
    for (const GetSpotSymbolData& item : result.list) {
        zv_core::UnifiedSymbolInfo info =
            KV_TRY(symbol_info_of(item, item.lot_size_filter.base_precision, Exchange::BybitSpot));
        info.max_amount = item.lot_size_filter.max_order_amt;
        info.min_amount = item.lot_size_filter.min_order_amt;
        out.insert_or_assign(item.symbol, std::move(info));
    }
    return out;
}

base::Outcome<SymbolInfoMap> to_unified_option_symbol_info(const GetOptionSymbolResult& result) {
    SymbolInfoMap out;
    for (const GetOptionSymbolData& item : result.list) {
        // BASE-DATE-STRIKE-TYPE; the fourth segment keeps any further dashes.
        const auto segments = option_parts(item.symbol);
        if (!segments) return base::fail(base::Error("Failed to extract option info from symbol " + item.symbol));
        auto strike = base::text::parse_f64((*segments)[2]);
        if (!strike) return base::fail(base::Error(std::string(strike.error().message())));
        auto delivery = zv_core::utils::datetime_from_millis(saturating_millis(item.delivery_time));
        if (!delivery) return base::fail(std::move(delivery).error());

        zv_core::UnifiedSymbolInfo info =
            KV_TRY(symbol_info_of(item, item.lot_size_filter.qty_step, Exchange::BybitOption));
        info.option_info = zv_core::UnifiedOptionInfo{
            *strike, item.settle_coin,
            lower(item.options_type) == "call" ? zv_core::OptionType::Call : zv_core::OptionType::Put, *delivery};
        out.insert_or_assign(item.symbol, std::move(info));
    }
    return out;
}

}  // namespace zv_exchanges::bybit::models
