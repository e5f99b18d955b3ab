#include "exchanges/kucoin/futures/client.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/uuid.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::kucoin::futures {

using base::json::Value;
using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RestResponse;

namespace {

/// The open orders and untriggered stops asked a page: KuCoin's largest ("The maximum cannot
/// exceed 1000", "Get Order List", https://www.kucoin.com/docs-new/api-3470244, and "Get Stop
/// Order List", https://www.kucoin.com/docs-new/api-3470247).
constexpr std::uint64_t open_orders_page = 1000;
/// The pace of each list, of the futures pool's 2000 a 30 seconds: a request of the open orders
/// weighs 2, of the untriggered stops 6, as each list's page gives its weight.
constexpr zv_core::client::rest::RequestRate order_list_rate = kucoin::Connection::list_rate(2000, 2);
constexpr zv_core::client::rest::RequestRate stop_list_rate = kucoin::Connection::list_rate(2000, 6);

bool is_linear_market(Exchange market) { return market == Exchange::KucoinLinear; }

/// Linear answers of the balance, book and funding reads name their reading error in its debug
/// form; the other reads, and every inverse one, in its display form.
ParseText linear_debug(Exchange market) { return is_linear_market(market) ? ParseText::Debug : ParseText::Display; }

std::string plain(double value) { return plain_number(value); }

/// The value as the decimal its shortest text spells, so 0.043 / 0.001 is exactly 43.
base::Outcome<base::Decimal> decimal_of(double value) {
    if (!std::isfinite(value)) return base::fail(base::Error("not a finite number"));
    return base::Decimal::from_string(plain(value));
}

}  // namespace

double base_units(double lots, double multiplier) {
    auto size = decimal_of(lots);
    auto each = decimal_of(multiplier);
    return size && each ? (*size * *each).to_f64() : lots * multiplier;
}

namespace {

/// `millis` as a date-time, when it is one.
std::optional<base::time::UtcDateTime> date_of_millis(std::uint64_t millis) {
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    auto at = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis));
    if (!at) return std::nullopt;
    return *at;
}

/// The next funding settlement a contract record tells. "nextFundingRateTime" is the time left
/// until it, not a date; the record has no time of its own, so the countdown runs from
/// `answered`, when the answer arrived. KuCoin's own date of the settlement, which newer answers
/// add, is exact and taken first. A record that tells neither gives `answered`.
base::time::UtcDateTime next_funding_time(const models::SymbolInfoResult& contract,
                                          base::time::UtcDateTime answered) {
    if (contract.next_funding_rate_date_time)
        if (auto at = date_of_millis(*contract.next_funding_rate_date_time)) return *at;
    if (contract.next_funding_rate_time) {
        const std::int64_t from = base::time::to_unix_millis(answered);
        const std::uint64_t left = *contract.next_funding_rate_time;
        // A countdown that would leave the date-time range reads as none.
        if (from >= 0 && left <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - from) &&
            date_of_millis(static_cast<std::uint64_t>(from) + left))
            return answered + std::chrono::milliseconds(static_cast<std::int64_t>(left));
    }
    return answered;
}

/// A stop as the stop it is: KuCoin lists it under the type of the order it places ("limit" or
/// "market"), its trigger in "stop" and "stopPrice". A record without a readable trigger keeps
/// its listed type.
zv_core::OrderType untriggered_stop_type(const models::GetOrderResult& stop) {
    using Kind = zv_core::OrderType::Kind;
    if (!stop.stop_price || (stop.stop != "up" && stop.stop != "down")) return stop.order_type;
    const zv_core::Direction direction = stop.stop == "up" ? zv_core::Direction::Up : zv_core::Direction::Down;
    if (stop.order_type.kind() == Kind::Market) return zv_core::OrderType::stop_market(direction, *stop.stop_price);
    if (stop.order_type.kind() == Kind::Limit) return zv_core::OrderType::stop_limit(direction, *stop.stop_price);
    return stop.order_type;
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------------------

base::Outcome<zv_core::UnifiedSymbolInfo> into_unified(const models::SymbolInfoResult& contract, Exchange market) {
    const bool linear = is_linear_market(market);
    auto price_precision = zv_core::utils::decimal_places(contract.tick_size);
    if (!price_precision) return base::fail(std::move(price_precision).error());
    auto quantity_precision = zv_core::utils::decimal_places(contract.multiplier);
    if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
    zv_core::UnifiedSymbolInfo info;
    const std::string base = linear && contract.base_currency == "XBT" ? "BTC" : contract.base_currency;
    info.symbol = zv_core::CurrencyPair(base, contract.quote_currency);
    info.exchange = market;
    info.price_precision = static_cast<std::uint8_t>(*price_precision);
    info.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    info.tick_size = contract.tick_size;
    info.max_qty = contract.max_order_qty;
    info.max_amount = contract.max_order_qty;
    info.min_amount = contract.lot_size;
    if (linear) {
        auto lot = decimal_of(contract.lot_size);
        auto multiplier = decimal_of(contract.multiplier);
        info.min_qty = lot && multiplier ? (*lot * *multiplier).to_f64() : contract.lot_size * contract.multiplier;
        info.quanto_multiplier = contract.multiplier;
    } else {
        info.min_qty = contract.lot_size;
        info.quanto_multiplier = std::fabs(contract.multiplier);
    }
    return info;
}

Result<std::uint64_t> contract_count(const models::SymbolInfoResult& contract, Exchange market, double quantity) {
    if (!is_linear_market(market)) {
        const bool in_bounds = contract.lot_size <= quantity && quantity <= contract.max_order_qty;
        if (!in_bounds)
            return base::fail(ClientError(fmt::format("The CONT amount is invalid: {}, CONT amount must be greater: {}",
                                                      plain(quantity), plain(contract.lot_size))));
        // A whole number of contracts by the grid rule: 0.57 * 100 is 57 contracts.
        const double whole = std::nearbyint(quantity);
        if (!zv_core::utils::within_grid_tolerance(quantity, whole, 1.0) || quantity > 9.0e15)
            return base::fail(ClientError(fmt::format(
                "The CONT amount is invalid: {}, CONT amount must be a whole number of contracts", plain(quantity))));
        return static_cast<std::uint64_t>(whole);
    }
    const auto quantity_refused = [&] {
        return ClientError(fmt::format("The quantity is invalid: {}, quantity must be greater: {}", plain(quantity),
                                        plain(contract.multiplier)));
    };
    if (!(quantity >= contract.multiplier) || !(contract.multiplier > 0)) return base::fail(quantity_refused());
    auto amount = decimal_of(quantity);
    auto multiplier = decimal_of(contract.multiplier);
    if (!amount || !multiplier) return base::fail(quantity_refused());
    // Whole contracts of the quantity's grid by the grid rule: 0.3 - 0.1 BTC in contracts of
    // 0.001 is 200, not 199.
    auto ratio = zv_core::utils::steps_on_grid(quantity, multiplier->abs(), zv_core::utils::TickRounding::TowardZero);
    if (!ratio) return base::fail(quantity_refused());
    const double count = ratio->to_f64();
    if (!(contract.lot_size <= count && count <= contract.max_order_qty) || count > 9.0e15)
        return base::fail(ClientError(fmt::format("The quote amount is invalid: {}, quote amount must be greater: {}",
                                                  plain(count), plain(contract.lot_size))));
    return static_cast<std::uint64_t>(count);
}

base::Outcome<zv_core::UnifiedPosition> position_to_unified(const models::PositionResult& position, Exchange market,
                                                            const models::SymbolInfoResult& contract) {
    auto info = into_unified(contract, market);
    if (!info) return base::fail(std::move(info).error());
    using Side = zv_core::PositionSide;
    const bool open = position.current_qty != 0;
    Side side = position.current_qty > 0 ? Side::OneWayLong : position.current_qty < 0 ? Side::OneWayShort : Side::Closed;
    if (position.position_side == "LONG") side = open ? Side::HedgeLong : Side::Closed;
    else if (position.position_side == "SHORT") side = open ? Side::HedgeShort : Side::Closed;
    else if (position.position_side && *position.position_side != "BOTH")
        return base::fail(base::Error("Unknown position side: " + *position.position_side));
    zv_core::UnifiedPosition out;
    out.symbol = info->symbol;
    // In the unit orders are placed in: base units on the linear market, contracts on the inverse.
    const double lots = std::fabs(position.current_qty);
    out.quantity = is_linear_market(market) ? base_units(lots, contract.multiplier) : lots;
    out.value = std::fabs(position.current_cost);
    out.entry_price = position.avg_entry_price;
    out.cumulative_realized_pnl = position.realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl;
    out.liquidation_price = position.liquidation_price;
    out.initial_margin = position.pos_margin;
    out.leverage = position.leverage.value_or(position.real_leverage.value_or(0.0));
    const bool cross = position.margin_mode ? *position.margin_mode == "CROSS" : position.cross_mode;
    out.margin = cross ? zv_core::PositionMargin::Cross : zv_core::PositionMargin::Isolated;
    out.position_side = side;
    if (position.opening_timestamp) out.updated_time = date_of_millis(*position.opening_timestamp);
    out.exchange = market;
    return out;
}

Result<Value> order_body(const models::SymbolInfoResult& contract, Exchange market,
                         const zv_core::OrderRequest& request, const std::string& client_oid) {
    Value body = Value::object();
    body.insert("symbol", contract.symbol);
    body.insert("clientOid", client_oid);
    auto size = contract_count(contract, market, request.quantity);
    if (!size) return base::fail(std::move(size).error());
    body.insert("size", Value(*size));

    const auto kind = request.order_type.kind();
    using Kind = zv_core::OrderType::Kind;
    // A price that is no positive number has no JSON text KuCoin could read.
    if (kind == Kind::Limit || kind == Kind::StopLimit) {
        const std::string price = KV_TRY(finite_number_text(request.price, "price"));
        if (!(request.price > 0)) return base::fail(ClientError("The price is invalid: " + price));
        body.insert("price", Value::number_from_text(price));
    }
    if (request.order_type.is_stop()) {
        const double trigger = request.order_type.trigger_price();
        const std::string trigger_text = KV_TRY(finite_number_text(trigger, "stop price"));
        if (!(trigger > 0)) return base::fail(ClientError("The stop price is invalid: " + trigger_text));
        body.insert("stop", zv_core::as_lower_str(request.order_type.trigger_direction()));
        body.insert("stopPrice", Value::number_from_text(trigger_text));
        body.insert("stopPriceType", kind == Kind::StopMarket ? "MP" : "IP");
    }
    body.insert("side", zv_core::to_exchange_string(request.side, market));
    body.insert("type", zv_core::to_exchange_string(request.order_type, market));
    if (request.reduce_only) body.insert("reduceOnly", "true");

    // KuCoin futures take GTC and IOC; post-only is its own flag.
    if (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly) {
        body.insert("postOnly", "true");
    } else if (request.time_in_force == zv_core::TimeInForce::GTC ||
               request.time_in_force == zv_core::TimeInForce::IOC) {
        body.insert("timeInForce", zv_core::as_str(request.time_in_force));
    } else {
        return base::fail(ClientError(fmt::format("{} does not support time in force {}", zv_core::enum_name(market),
                                                  zv_core::as_str(request.time_in_force))));
    }

    if (!request.extra_params) return base::fail(ClientError("Leverage must be specified "));
    const zv_core::ExtraParams& extra = *request.extra_params;
    for (const auto& [key, value] : extra) {
        if (key == "leverage" || key == "remark" || key == "stopPrice") {
            body.insert(key, value);
        } else if (key == "stop") {
            if (value != "down" && value != "up")
                return base::fail(ClientError("Either down or up. Requires stopPrice and stopPriceType to be defined "));
            body.insert(key, value);
        } else if (key == "stopPriceType") {
            if (value != "TP" && value != "IP" && value != "MP")
                return base::fail(ClientError("Either TP, IP or MP, Need to be defined if stop is specified."));
            body.insert(key, value);
        } else if (key == "closeOrder" || key == "forceHold") {
            auto flag = exact_flag(key, value);
            if (!flag) return base::fail(std::move(flag).error());
            body.insert(key, *flag);
        }
    }
    return body;
}

// ---- construction ---------------------------------------------------------------------------------

Task<BuildResult<std::unique_ptr<Client>>> Client::create(Exchange market, Inputs inputs) {
    co_return co_await build(market, std::move(inputs), "/api/v1/contracts/active",
                             [](const models::SymbolInfoResult& record, Exchange market) {
                                 return into_unified(record, market);
                             });
}

// ---- operations -----------------------------------------------------------------------------------

Task<Result<client::SymbolInfoMap>> Client::find_symbol_info(std::optional<zv_core::CurrencyPair> pair) const {
    co_return connection_.find_symbol_info(unified_symbol_info_, pair);
}

Task<base::Outcome<LookedUp>> Client::look_up_contract(std::string symbol) const {
    if (!is_path_safe_id(symbol)) co_return base::fail(base::Error("Not a contract symbol: " + symbol));
    auto contract = co_await connection_.fetch<std::optional<models::SymbolInfoResult>>(
        HttpMethod::Get, "/api/v1/contracts/" + symbol, std::nullopt, std::nullopt, "get_symbol_info", "Get Symbol Info",
        "Unable to parse symbol info result: ", ParseText::Debug);
    if (!contract) co_return base::fail(base::Error(contract.error().to_string()));
    if (!*contract) co_return LookedUp{LookedUp::Kind::Unlisted};
    auto unified = into_unified(**contract, market_);
    if (!unified) co_return base::fail(std::move(unified).error());
    co_return LookedUp{LookedUp::Kind::Listed, std::move(*unified)};
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto contract = symbol_info_.find(request.currency_pair.to_exchange_symbol(market_));
    if (contract == symbol_info_.end())
        co_return base::fail(ClientError("This currency pair is invalid: " + request.currency_pair.debug()));
    const std::string client_oid =
        request.client_order_id ? request.client_order_id->value : base::uuid::new_v4();
    auto body = order_body(contract->second, market_, request, client_oid);
    if (!body) co_return base::fail(std::move(body).error());

    auto created = co_await connection_.fetch<models::CreateOrderResult>(
        HttpMethod::Post, "/api/v1/orders", std::nullopt, std::move(*body), "place_order", std::move(description),
        "Unable to parse order: ");
    if (!created) co_return base::fail(std::move(created).error());
    std::string order_id = created->order_id;
    co_return placed_order(request, std::move(order_id), client_oid, market_, std::move(*created));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel(zv_core::CancelOrderRequest request) const {
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(request.order_id);
    const std::string id = zv_core::order_id_string(request.order_id);
    auto segment = order_id_segment(id);
    if (!segment) co_return base::fail(ClientError(std::move(segment).error()));
    std::string path;
    std::optional<QueryParams> query;
    if (by_client_id) {
        // KuCoin finds an order by its client id only under this path, with the contract.
        if (!request.currency_pair)
            co_return base::fail(ClientError("Symbol is required to cancel an order by its client order id"));
        path = "/api/v1/orders/client-order/" + *segment;
        query = QueryParams{{"symbol", request.currency_pair->to_exchange_symbol(market_)}};
    } else {
        path = "/api/v1/orders/" + *segment;
    }
    auto cancelled = co_await connection_.fetch<models::CancelOrderResult>(
        HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_order", "Cancel order",
        "Unable to parse cancel order: ");
    if (!cancelled) co_return base::fail(std::move(cancelled).error());
    models::CancelOrderResult& result = *cancelled;
    std::string exchange_id;
    std::string client_id;
    if (by_client_id) {
        if (!result.client_oid)
            co_return base::fail(ClientError(ExchangeError::parsing("Unable to parse cancel order: no clientOid in the answer")));
        client_id = *result.client_oid;
    } else {
        if (result.cancelled_order_ids.empty())
            co_return base::fail(
                ClientError(ExchangeError::parsing("Unable to parse cancel order: no cancelled order id in the answer")));
        exchange_id = result.cancelled_order_ids.front();
    }
    co_return cancelled_order(std::move(exchange_id), std::move(client_id), market_, std::move(result));
}

Task<Result<base::Unit>> Client::cancel_all(zv_core::CurrencyPair pair) const {
    const std::string symbol = pair.to_exchange_symbol(market_);
    auto active = co_await connection_.cancel_all(pair);
    // KuCoin keeps untriggered stops in a book of their own, which the first request leaves
    // armed: they are cancelled too, whatever became of the active orders, so that none stays
    // behind; either failure fails the call.
    auto stops = co_await connection_.cancel_all(std::move(pair), "/api/v1/stopOrders", "Cancel all stop order");
    if (!active) {
        if (stops)
            KV_WARN(log_target(market_), "The stop orders of {} were cancelled, its active orders were not: {}", symbol,
                    active.error().to_string());
        co_return base::fail(std::move(active).error());
    }
    if (!stops) {
        KV_WARN(log_target(market_), "The active orders of {} were cancelled, its stop orders were not: {}", symbol,
                stops.error().to_string());
        co_return base::fail(std::move(stops).error());
    }
    co_return base::Unit{};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query = connection_.open_order_query(pair, extra_params, {"side", "type", "startAt", "endAt"});
    // The untriggered stops are listed apart, with the same filters but no status. They are read
    // first: a stop that triggers between the two reads is then found in the active book, where
    // its order now is, and listed once, as that order.
    QueryParams stop_query = query;
    stop_query.erase("status");
    auto stops = co_await connection_.every_page<models::GetOrderResult>(
        "/api/v1/stopOrders", std::move(stop_query), open_orders_page, "get_open_orders", "Get all untriggered stop order",
        "Unable to parse order: ", "stop order", stop_list_rate);
    if (!stops) co_return base::fail(std::move(stops).error());
    auto page = co_await connection_.every_page<models::GetOrderResult>(
        "/api/v1/orders", std::move(query), open_orders_page, "get_open_orders", "Get all open order", "Unable to parse order: ",
        "open order", order_list_rate);
    if (!page) co_return base::fail(std::move(page).error());
    // The active orders first, then the stops; each order once.
    std::set<std::string> listed;
    std::vector<models::GetOrderResult> items;
    for (auto& item : page->items)
        if (listed.insert(item.id).second) items.push_back(std::move(item));
    const std::size_t first_stop = items.size();
    for (auto& item : stops->items)
        if (listed.insert(item.id).second) items.push_back(std::move(item));
    page->items = std::move(items);

    const bool linear = is_linear_market(market_);
    // Contracts listed after the client was built, asked for once per call by symbol, so that
    // no order of the list stays in contracts while the others are in base units.
    ListedSince listed_since;
    std::vector<zv_core::UnifiedOrder<models::GetOrderResult>> out;
    out.reserve(page->items.size());
    for (std::size_t at = 0; at < page->items.size(); ++at) {
        models::GetOrderResult& item = page->items[at];
        // Linear sizes are contracts: report base units, as orders are placed.
        double quantity = item.size;
        if (linear) {
            auto contract = co_await contract_of(item.symbol, listed_since, "Unable to parse order: ");
            if (!contract) co_return base::fail(std::move(contract).error());
            quantity = base_units(item.size, (*contract)->multiplier);
        }
        zv_core::UnifiedOrder<models::GetOrderResult> order{zv_core::ExchangeOrderId(item.id),
                                                            zv_core::ClientOrderId(item.client_order_id.value_or("")),
                                                            item.symbol,
                                                            listed_time_in_force(item),
                                                            item.side,
                                                            item.order_type,
                                                            market_,
                                                            item.price,
                                                            quantity,
                                                            // Every futures record, linear or inverse, says it.
                                                            std::optional<bool>(item.reduce_only),
                                                            std::move(item)};
        if (at >= first_stop) order.order_type = untriggered_stop_type(order.orig);
        out.push_back(std::move(order));
    }
    co_return out;
}

Task<Result<std::optional<placement_fate::Held<Value>>>> Client::find_placed(zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    QueryParams query;
    query["clientOid"] = client_id;
    auto record = co_await connection_.fetch<std::optional<models::GetOrderResult>>(
        HttpMethod::Get, "/api/v1/orders/byClientOid", std::move(query), std::nullopt, "place_order",
        "Get order by client order id", "Unable to parse order: ");
    if (!record) co_return base::fail(std::move(record).error());
    if (!*record || (*record)->client_order_id.value_or("") != client_id) co_return Found();
    models::GetOrderResult& item = **record;
    double quantity = item.size;
    if (is_linear_market(market_)) {
        // Linear sizes are contracts: reported in base units, as orders are placed.
        auto contract = symbol_info_.find(item.symbol);
        if (contract == symbol_info_.end())
            contract = symbol_info_.find(request.currency_pair.to_exchange_symbol(market_));
        if (contract == symbol_info_.end()) {
            quantity = request.quantity;
        } else {
            quantity = base_units(item.size, contract->second.multiplier);
        }
    }
    // A stop is the stop it was placed as, triggered or not: once triggered it is the same order
    // (its id, its "stop" and "stopPrice"), resting or filled, and a plain placement never claims it.
    const bool stop = item.stop && !item.stop->empty();
    zv_core::OrderType order_type = stop ? untriggered_stop_type(item) : item.order_type;
    zv_core::UnifiedOrder<Value> order{zv_core::ExchangeOrderId(item.id),
                                       zv_core::ClientOrderId(client_id),
                                       item.symbol,
                                       listed_time_in_force(item),
                                       item.side,
                                       std::move(order_type),
                                       market_,
                                       item.price,
                                       quantity,
                                       std::optional<bool>(item.reduce_only),
                                       base::json::to_value(item)};
    const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(item.created_at.value_or(0)));
    co_return Found(placement_fate::Held<Value>{std::move(order), created});
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::balances(std::optional<std::vector<std::string>> coins) const {
    return connection_.balances<models::GetBalanceResult>(
        "/api/v1/account-overview", std::move(coins), linear_debug(market_),
        [market = market_](const models::GetBalanceResult& overview, std::vector<zv_core::UnifiedBalance>& out) {
            out.push_back(zv_core::UnifiedBalance{market, overview.currency, overview.margin_balance,
                                                  overview.available_balance, std::nullopt, overview.margin_balance,
                                                  std::nullopt});
        });
}

Task<Result<zv_core::UnifiedOrderBook>> Client::order_book(zv_core::CurrencyPair pair) const {
    QueryParams query{{"symbol", pair.to_exchange_symbol(market_)}};
    auto snapshot = co_await connection_.fetch<models::OrderBookSnapshot>(
        HttpMethod::Get, "/api/v1/level2/snapshot", std::move(query), std::nullopt, "get_order_book_snapshot",
        "Order book for '" + pair.to_string() + "'", "Unable to parse order book: ", linear_debug(market_));
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return to_unified_book(std::move(pair), *snapshot, market_);
}

Task<Result<zv_core::UnifiedFundingRate>> Client::funding_rate(zv_core::CurrencyPair pair) const {
    const std::string symbol = pair.to_exchange_symbol(market_);
    if (!is_path_safe_id(symbol)) co_return base::fail(ClientError("This currency pair is invalid: " + pair.debug()));
    auto answer = co_await connection_.fetch<models::SymbolInfoResult>(
        HttpMethod::Get, "/api/v1/contracts/" + symbol, std::nullopt, std::nullopt, "get_funding_rate",
        "Funding rate for '" + pair.debug() + "'", "Unable to parse funding rate: ", linear_debug(market_));
    if (!answer) co_return base::fail(std::move(answer).error());
    const base::time::UtcDateTime answered = base::time::now();
    const models::SymbolInfoResult& contract = *answer;
    co_return zv_core::UnifiedFundingRate{std::move(pair),
                                          contract.mark_price,
                                          contract.index_price,
                                          contract.funding_fee_rate.value_or(0.0),
                                          next_funding_time(contract, answered),
                                          market_};
}

Task<Result<const models::SymbolInfoResult*>> Client::contract_of(const std::string& symbol, ListedSince& listed_since,
                                                                   std::string_view what) const {
    if (auto known = symbol_info_.find(symbol); known != symbol_info_.end()) co_return &known->second;
    if (auto seen = listed_since.find(symbol); seen != listed_since.end()) co_return &seen->second;
    if (!is_path_safe_id(symbol))
        co_return base::fail(ClientError(ExchangeError::parsing(std::string(what) + "unknown contract " + symbol)));
    auto fetched = co_await connection_.fetch<models::SymbolInfoResult>(
        HttpMethod::Get, "/api/v1/contracts/" + symbol, std::nullopt, std::nullopt, "get_symbol_info",
        "Get Symbol Info", "Unable to parse symbol info result: ", ParseText::Debug);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    co_return &listed_since.emplace(symbol, std::move(*fetched)).first->second;
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::positions(std::optional<zv_core::CurrencyPair> pair) const {
    // KuCoin lists the open positions of every contract of the account in one answer ("Get
    // Position List", GET /api/v1/positions); a pair's are picked from it by its contract.
    auto listed = co_await connection_.fetch<std::vector<models::PositionResult>>(
        HttpMethod::Get, "/api/v1/positions", std::nullopt, std::nullopt, "get_open_positions", "Get open positions",
        "Unable to parse positions: ");
    if (!listed) co_return base::fail(std::move(listed).error());
    const std::optional<std::string> asked =
        pair ? std::optional<std::string>(pair->to_exchange_symbol(market_)) : std::nullopt;
    ListedSince listed_since;
    std::vector<zv_core::UnifiedPosition> out;
    for (const models::PositionResult& position : *listed) {
        if (asked && position.symbol != *asked) continue;
        auto contract = co_await contract_of(position.symbol, listed_since, "Unable to parse positions: ");
        if (!contract) co_return base::fail(std::move(contract).error());
        auto unified = position_to_unified(position, market_, **contract);
        if (!unified) co_return base::fail(ClientError(ExchangeError::parsing("Unable to parse positions: " +
                                                                              unified.error().message())));
        out.push_back(std::move(*unified));
    }
    co_return out;
}

// ---- the unified interface ----------------------------------------------------------------------

Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams) const {
    co_return to_rest(co_await positions(std::move(symbol)));
}

Task<client::RestResult<client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                        client::OptionalExtraParams) const {
    co_return to_rest(co_await find_symbol_info(std::move(symbol)));
}

Task<client::RestResult<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair symbol,
                                                                                    client::OptionalExtraParams) const {
    if (!is_linear_market(market_)) co_return base::fail(client::not_supported(market_, "get_order_book_snapshot"));
    co_return to_rest(co_await order_book(std::move(symbol)));
}

Task<client::RestResult<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair symbol) const {
    co_return to_rest(co_await funding_rate(std::move(symbol)));
}

Task<client::RestClientOutcome> build_linear_rest_client(client::RestClientInputs inputs) {
    return Client::build_unified(Exchange::KucoinLinear, std::move(inputs));
}

Task<client::RestClientOutcome> build_inverse_rest_client(client::RestClientInputs inputs) {
    return Client::build_unified(Exchange::KucoinInverse, std::move(inputs));
}

}  // namespace zv_exchanges::kucoin::futures
