#pragma once
// The operations of FuturesClient, included by the market that instantiates them.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/gateio/futures_client.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/shared/request_parts.hpp"

namespace zv_exchanges::gateio {

namespace futures_detail {

inline std::string path_of(std::string_view prefix, std::string_view rest) { return std::string(prefix) + std::string(rest); }

}  // namespace futures_detail

// ---- construction ------------------------------------------------------------------------------

template <class Market>
Task<BuildResult<FuturesClient<Market>>> FuturesClient<Market>::create(
    std::string api_key, std::string api_secret, zv_core::Environment environment, std::optional<std::string> client_id,
    std::optional<std::uint64_t> recv_window, client::SharedCache cache, zv_core::client::rest::RestClientOptions options) {
    constexpr ApiType api = Market::api;
    std::string id = client_id ? std::move(*client_id) : name(api);
    auto base_url = get_host(api, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto cross_margin = get_host(ApiType::Spot, environment, Channel::Rest);
    if (!cross_margin) co_return base::fail(std::move(cross_margin).error());
    auto key = cache_key(name(api), api, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto pace = Base::account_pace_of(api_key, options);
    auto rest_client = Base::make_rest_client(api, Market::exchange, id, std::move(api_key), api_secret, recv_window,
                                              std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto response = co_await send_request(*rest_client, Market::log_target, HttpMethod::Get, *base_url,
                                          Market::contracts_path, std::nullopt, std::nullopt, "get_symbol_info",
                                          "Get Exchange Info", size_decimal_headers());
    if (!response) co_return base::fail(BuildError::of(response.error()));
    auto listed = read_answer<std::vector<base::json::Value>>(response->content, "Unable to parse order: ");
    if (!listed) co_return base::fail(BuildError::of(listed.error()));
    // A contract that does not read or convert is left out, named in a warning: one odd
    // contract must not take down every other contract of the market.
    std::vector<Contract> contracts;
    contracts.reserve(listed->size());
    for (const base::json::Value& element : *listed) {
        auto contract = base::json::read<Contract>(element);
        const base::json::Value* named = element.is_object() ? element.find("name") : nullptr;
        const std::string name = named != nullptr && named->is_string() ? named->string() : base::json::write(element);
        if (!contract) {
            KV_WARN(Market::log_target, "Contract {} is left out: it does not read: {}", name,
                    contract.error().to_string());
            continue;
        }
        auto info = contract_to_unified(*contract, Market::exchange, Market::inverse);
        if (!info) {
            KV_WARN(Market::log_target, "Contract {} is left out: {}", name, info.error().to_string());
            continue;
        }
        contracts.push_back(std::move(*contract));
    }

    std::map<std::string, Contract> symbol_info;
    for (const Contract& contract : contracts) symbol_info.insert_or_assign(contract.name, contract);
    auto unified = cached_symbol_info(cache, *key, [&]() -> Result<SymbolInfoMap> {
        SymbolInfoMap out;
        for (const Contract& contract : contracts) {
            auto info = contract_to_unified(contract, Market::exchange, Market::inverse);
            if (!info) return base::fail(Error("Failed to convert into UnifiedSymbolInfo"));
            out.insert_or_assign(info->symbol.join('_'), std::move(*info));
        }
        return out;
    });
    if (!unified) co_return base::fail(BuildError::of(unified.error()));
    co_return FuturesClient(std::move(*rest_client), std::move(pace), std::move(*base_url), std::move(*cross_margin), std::move(id),
                            std::move(symbol_info), std::move(*unified));
}

template <class Market>
std::string FuturesClient<Market>::debug() const {
    return this->describe(&cross_margin_base_url_, Market::inverse ? nullptr : &user_id_);
}

template <class Market>
Result<ContractLimits> FuturesClient<Market>::limits_of(const zv_core::CurrencyPair& pair) const {
    auto found = symbol_info_.find(pair.join('_'));
    if (found == symbol_info_.end()) return base::fail(Error("This currency pair is invalid: " + pair.debug()));
    return ContractLimits{found->second.quanto_multiplier, found->second.order_size_min, found->second.order_size_max,
                          size_decimals_of(found->second)};
}

template <class Market>
Result<ContractSize> FuturesClient<Market>::size_of(const zv_core::CurrencyPair& pair, double quantity,
                                                    zv_core::OrderSide side) const {
    auto limits = limits_of(pair);
    if (!limits) return base::fail(std::move(limits).error());
    if constexpr (Market::inverse) return inverse_contract_count(quantity, *limits, side);
    else return contract_count(quantity, *limits, side);
}

// ---- operations -----------------------------------------------------------------------------

template <class Market>
Task<Result<SymbolInfoMap>> FuturesClient<Market>::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                                   std::optional<zv_core::ExtraParams>) const {
    co_return select_symbol_info(unified_symbol_info_, pair);
}

template <class Market>
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::place_order(
    zv_core::OrderRequest request) const {
    using base::json::Value;
    std::string description = "Place order for " + request.debug();
    const std::string contract = request.currency_pair.join('_');
    auto size = size_of(request.currency_pair, request.quantity, request.side);
    if (!size) co_return base::fail(std::move(size).error());

    if (!request.order_type.is_stop()) {
        auto plain = plain_order_body(request, contract, *size, Market::settle);
        if (!plain) co_return base::fail(std::move(plain).error());
        auto response = co_await send(HttpMethod::Post, futures_detail::path_of(Market::prefix, "/orders"), std::nullopt,
                                      std::move(*plain), "place_order", std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        auto orders = orders_of_answer<OrderResult<OrderAnswer::Create>, false>(response->content, "Unable to parse order: ",
                                                                  this->order_converter(exchange()));
        if (!orders) co_return base::fail(std::move(orders).error());
        co_return std::move(orders->front());
    }

    // A trigger order: the initial order fires when the price crosses the trigger in the
    // order's direction (rule 1: at or above, rule 2: at or below). A stop-limit's order rests
    // by its own time in force; a stop-market's is a market order (price 0, "ioc").
    const bool stop_limit = request.order_type.kind() == zv_core::OrderType::Kind::StopLimit;
    auto trigger_price = finite_number_text(request.order_type.trigger_price(), "trigger price");
    if (!trigger_price) co_return base::fail(std::move(trigger_price).error());
    auto initial_price = stop_limit ? positive_price_text(request.price, "price") : base::Outcome<std::string>("0");
    if (!initial_price) co_return base::fail(std::move(initial_price).error());
    Value initial = Value::object();
    initial.insert("contract", contract);
    initial.insert("price", std::move(*initial_price));
    if (request.reduce_only) initial.insert("reduce_only", true);
    initial.insert("size", size->json());
    initial.insert("tif", stop_limit ? order_tif_text(request) : std::string("ioc"));
    if (request.client_order_id) initial.insert("text", request.client_order_id->value);
    Value trigger = Value::object();
    trigger.insert("price", std::move(*trigger_price));
    trigger.insert("price_type", 2);
    trigger.insert("rule", request.order_type.trigger_direction() == zv_core::Direction::Up ? 1 : 2);
    trigger.insert("strategy_type", 0);
    Value body = Value::object();
    body.insert("initial", std::move(initial));
    body.insert("trigger", std::move(trigger));
    KV_DEBUG(Market::log_target, "BODY : {}", base::json::write(body));
    auto response = co_await send(HttpMethod::Post, futures_detail::path_of(Market::prefix, "/price_orders"),
                                  std::nullopt, std::move(body), "place_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    KV_DEBUG(Market::log_target, "Full response {}", response->to_string());
    // The answer is the trigger order; its id is what names it from now on.
    auto answer = base::json::parse(response->content);
    const Value* id = answer && answer->is_object() ? answer->find("id") : nullptr;
    if (id == nullptr || !id->is_number())
        co_return base::fail(Error(zv_core::ExchangeError::parsing("Unable to parse order: missing field `id`")));
    co_return Order{zv_core::ExchangeOrderId(id->number_text()),
                    zv_core::ClientOrderId(request.client_order_id ? request.client_order_id->value : std::string()),
                    contract,
                    request.time_in_force,
                    request.side,
                    request.order_type,
                    exchange(),
                    request.price,
                    request.quantity,
                    request.reduce_only,
                    std::move(*answer)};
}

template <class Market>
Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> FuturesClient<Market>::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<base::json::Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string text = request.client_order_id->value;
    const std::string contract = request.currency_pair.join('_');
    // A stop is a trigger order, which Gate.io asks by its own id alone.
    if (request.order_type.is_stop()) {
        auto listed = co_await find_listed_by_text(
            contract, text, [this](QueryParams query) { return trigger_orders(std::move(query)); });
        if (!listed) co_return base::fail(std::move(listed).error());
        co_return held_with_creation(std::move(*listed));
    }
    auto found = co_await plain_found(std::move(request), true);
    if (!found) co_return base::fail(std::move(found).error());
    if (!*found) co_return Found();
    // An order a trigger placed is given as that trigger order, a stop, which the placement of a
    // plain order never claims.
    co_return std::move((*found)->order);
}

template <class Market>
Task<Result<std::optional<FoundForUpdate>>> FuturesClient<Market>::plain_found(zv_core::OrderRequest request,
                                                                               bool listed_too) const {
    using Found = std::optional<FoundForUpdate>;
    const std::string text = request.client_order_id->value;
    auto order = co_await plain_order(text);
    if (!order) co_return base::fail(std::move(order).error());
    if (!*order || (*order)->order.client_order_id.value != text) co_return Found();
    // Gate.io asks an order by its text alone: one of another contract is not the placement, as
    // its look-up finds (placement_fate::unlike).
    const std::string contract = request.currency_pair.join('_');
    if ((*order)->order.symbol && *(*order)->order.symbol != contract)
        co_return Found(FoundForUpdate{std::move(**order), std::nullopt});
    // The order a stop placed once it fired carries the stop's text, and Gate.io's record of it
    // does not say so: the trigger orders under the text are read for the one that placed it,
    // every finished one, for one created long ago may have fired a moment ago; a list not read
    // to its end leaves the order's fate unknown.
    auto triggers = co_await all_listed_by_text(
        contract, text, [this](QueryParams query) { return trigger_orders(std::move(query)); }, FinishedRead::Whole);
    if (!triggers) co_return base::fail(std::move(triggers).error());
    // What was offered, with, for an order a trigger under the text may have placed, why nothing
    // tells which placed it.
    struct Offered {
        FoundForUpdate found;
        std::optional<Error> undecided;
    };
    placement_fate::OwnKindFirst<Offered> own(request);
    const auto offer = [&](placement_fate::Held<base::json::Value> held) {
        for (const Order& trigger : *triggers)
            if (placed_by_trigger(trigger, held) == PlacedByTrigger::Yes)
                return own.offer(Offered{FoundForUpdate{*held_with_creation(trigger), std::move(held)}, std::nullopt},
                                 trigger.order_type);
        // An order a trigger under the text may have placed is told from neither: it is neither
        // the trigger order's nor the plain order's, and is given as neither.
        for (const Order& trigger : *triggers)
            if (placed_by_trigger(trigger, held) == PlacedByTrigger::Maybe) {
                Error why = placer_unknown(held.order.exchange_order_id.value, text, trigger.exchange_order_id.value);
                return own.offer(Offered{FoundForUpdate{*held_with_creation(trigger), std::nullopt}, std::move(why)},
                                 trigger.order_type);
            }
        const std::optional<zv_core::OrderType> kind = held.order.order_type;
        return own.offer(Offered{FoundForUpdate{std::move(held), std::nullopt}, std::nullopt}, kind);
    };
    // The order given; an order no record tells the placer of fails the look-up, naming both.
    const auto given_found = [&]() -> Result<Found> {
        std::optional<Offered> taken = own.take();
        if (!taken) return Found();
        if (taken->undecided) return base::fail(std::move(*taken->undecided));
        return Found(std::move(taken->found));
    };
    const std::string given = (*order)->order.exchange_order_id.value;
    if (offer(std::move(**order)) || !listed_too) co_return given_found();
    // Gate.io gives one order under a text: when a trigger placed it, the plain order of the same
    // text, if any, is looked for in the contract's lists.
    auto walked = co_await walk_listed_by_text(
        contract, text, [this](QueryParams query) { return book_orders(std::move(query)); },
        [&](Order listed) {
            if (listed.exchange_order_id.value == given) return false;
            return offer(*held_with_creation(std::move(listed)));
        });
    if (!walked) co_return base::fail(std::move(walked).error());
    co_return given_found();
}

template <class Market>
Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> FuturesClient<Market>::plain_order(
    const std::string& id) const {
    using Found = std::optional<placement_fate::Held<base::json::Value>>;
    auto response = co_await send(HttpMethod::Get,
                                  futures_detail::path_of(Market::prefix, "/orders/") + encode_path_segment(id),
                                  std::nullopt, std::nullopt, "place_order", "Query order " + id);
    if (!response) {
        if (holds_no_such_order(response.error())) co_return Found();
        co_return base::fail(std::move(response).error());
    }
    auto orders = orders_of_answer<OrderResult<OrderAnswer::Get>, false>(response->content, "Unable to parse order: ",
                                                                         this->order_converter(exchange()));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return held_with_creation(std::move(orders->front()));
}

template <class Market>
Task<Result<std::optional<FoundForUpdate>>> FuturesClient<Market>::find_record(zv_core::OrderRequest request) const {
    using Found = std::optional<FoundForUpdate>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    // The order a stop placed once it fired carries the stop's text: found under that text it is
    // the stop's, whose update is the stop's own, whichever of the stops sharing the text placed it.
    if (!request.order_type.is_stop()) co_return co_await plain_found(std::move(request), false);
    auto found = co_await find_placed(request);
    if (!found) co_return base::fail(std::move(found).error());
    if (!*found) co_return Found();
    FoundForUpdate held{std::move(**found), std::nullopt};
    // Once it fired, what it did is the order it placed: looked up by the id its record names
    // (placed_by_trigger says whether that order is taken).
    if (const std::optional<NamedPlacedOrder> named = order_placed_by_trigger(held.order.order.orig)) {
        auto placed = co_await plain_order(named->id);
        if (!placed) co_return base::fail(std::move(placed).error());
        if (*placed && placed_by_trigger(held.order.order, **placed) == PlacedByTrigger::Yes) held.placed = std::move(**placed);
    }
    co_return Found(std::move(held));
}

template <class Market>
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto size = size_of(request.currency_pair, request.quantity, request.side);
    if (!size) co_return base::fail(std::move(size).error());
    // The new price as decimal text, as an order's.
    auto price = finite_number_text(request.price, "price");
    if (!price) co_return base::fail(std::move(price).error());
    base::json::Value body = base::json::Value::object();
    body.insert("size", size->json());
    body.insert("price", std::move(*price));
    const std::string path = futures_detail::path_of(Market::prefix, "/orders/") +
                             encode_path_segment(zv_core::order_id_string(request.order_id));
    auto response = co_await send(HttpMethod::Put, path, std::nullopt, std::move(body), "replace_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<OrderResult<OrderAnswer::Replace>, false>(
        response->content, "Unable to parse order: ", this->order_converter(exchange()));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

namespace futures_detail {

/// Whether a request failed because the exchange has no such order (or no such object at all).
inline bool not_found(const Error& error) {
    const zv_core::ExchangeError* refusal = error.exchange_error();
    return refusal != nullptr && (refusal->message == "ORDER_NOT_FOUND" || refusal->message == "NOT_FOUND");
}

/// Whether `id` can name a trigger order: those are named by their exchange id alone.
inline bool names_trigger_order(const zv_core::OrderId& id) {
    const auto* exchange_id = std::get_if<zv_core::ExchangeOrderId>(&id);
    if (exchange_id == nullptr || exchange_id->value.empty()) return false;
    for (char c : exchange_id->value)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace futures_detail

template <class Market>
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    const std::string id = zv_core::order_id_string(request.order_id);
    const std::string path = futures_detail::path_of(Market::prefix, "/orders/") + encode_path_segment(id);
    std::optional<QueryParams> query;
    if constexpr (!Market::inverse) query.emplace().emplace("settle", Market::settle);
    auto response =
        co_await send(HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_order", "Cancel order");
    if (!response) {
        // The stops are trigger orders, which live under their own path: an id the order book
        // does not know is asked there. One id names one order in either list, so nothing else
        // can be cancelled by the second request.
        const zv_core::ExchangeError* refusal = response.error().exchange_error();
        if (refusal != nullptr && refusal->message == "ORDER_NOT_FOUND" &&
            futures_detail::names_trigger_order(request.order_id)) {
            auto trigger = co_await cancel_trigger_order(id);
            // Found in neither list: the order book's answer says so.
            if (!trigger && futures_detail::not_found(trigger.error())) co_return base::fail(std::move(response).error());
            co_return trigger;
        }
        co_return base::fail(std::move(response).error());
    }
    // The USDT market reports a cancelled order's reduce-only flag as requested ("reduce_only").
    auto orders = orders_of_answer<OrderResult<OrderAnswer::Cancel>, false>(
        response->content, "Unable to parse order: ", this->order_converter(exchange(), !Market::inverse));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

template <class Market>
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::cancel_trigger_order(
    const std::string& id) const {
    auto response = co_await send(HttpMethod::Delete,
                                  futures_detail::path_of(Market::prefix, "/price_orders/") + encode_path_segment(id),
                                  std::nullopt, std::nullopt, "cancel_order", "Cancel trigger order " + id);
    if (!response) co_return base::fail(std::move(response).error());
    auto order = read_answer<TriggerOrderResult>(response->content, "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return trigger_order_to_unified(*order, unified_symbol_info_, exchange());
}

template <class Market>
Task<Result<base::Unit>> FuturesClient<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                                  std::optional<zv_core::ExtraParams> extra_params) const {
    const std::string contract = pair.join('_');
    QueryParams query;
    query.emplace("contract", contract);
    query.emplace("settle", Market::settle);
    std::optional<std::string> side;
    if (extra_params)
        if (auto found = extra_params->find("side"); found != extra_params->end()) side = found->second;
    if (side) query["side"] = *side;
    auto response = co_await send(HttpMethod::Delete, futures_detail::path_of(Market::prefix, "/orders"),
                                  std::move(query), std::nullopt, "cancel_all_orders", "Cancel all order");
    // Gate.io lists the orders it reached, each with its verdict.
    Result<base::Unit> orders = base::Unit{};
    if (!response) orders = base::fail(std::move(response).error());
    else orders = cancel_all_verdict(response->content, "Unable to parse cancel all orders: ");
    if constexpr (!Market::inverse) {
        // The stops are trigger orders of their own list: cancelled too, whatever became of the
        // order book's, so that none stays armed; either failure fails the call, naming it.
        auto triggers = co_await cancel_trigger_orders(contract, side);
        std::vector<cancel_all_outcome::Failure> failures;
        if (!orders) failures.push_back({"the open orders of " + contract, std::move(orders).error()});
        if (!triggers) failures.push_back({"the trigger orders of " + contract, std::move(triggers).error()});
        if (failures.size() == 1)
            KV_WARN(Market::log_target, "Cancel all orders of {}: {} failed, the other book was cancelled", contract,
                    failures.front().what);
        co_return cancel_all_outcome::combined("Cancel all orders", std::move(failures), true);
    }
    co_return orders;
}

template <class Market>
Task<Result<base::Unit>> FuturesClient<Market>::cancel_trigger_orders(const std::string& contract,
                                                                      std::optional<std::string> side) const {
    if (!side) {
        QueryParams query;
        query.emplace("contract", contract);
        auto response = co_await send(HttpMethod::Delete, futures_detail::path_of(Market::prefix, "/price_orders"),
                                      std::move(query), std::nullopt, "cancel_all_orders", "Cancel all trigger orders");
        if (!response) co_return base::fail(std::move(response).error());
        co_return cancel_all_verdict(response->content, "Unable to parse cancel all trigger orders: ");
    }
    // The exchange cancels trigger orders of every side at once: those of one side go one by one.
    const bool asks = *side == "ask";
    if (!asks && *side != "bid") co_return base::Unit{};
    auto open = co_await open_trigger_orders(contract, std::nullopt);
    if (!open) co_return base::fail(std::move(open).error());
    for (const Order& order : *open) {
        if ((order.side == zv_core::OrderSide::Sell) != asks) continue;
        auto cancelled = co_await cancel_trigger_order(order.exchange_order_id.value);
        if (!cancelled) co_return base::fail(std::move(cancelled).error());
    }
    co_return base::Unit{};
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return base::fail(Error("Symbol is required!"));
    QueryParams query;
    query.emplace("contract", pair->join('_'));
    query.emplace("status", "open");
    if (extra_params)
        for (const char* key : {"limit", "page", "offset", "last_id"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    auto orders = co_await book_orders(std::move(query));
    if (!orders) co_return base::fail(std::move(orders).error());
    // The stops: open trigger orders, listed after the order book's.
    auto triggers = co_await open_trigger_orders(pair->join('_'), extra_params);
    if (!triggers) co_return base::fail(std::move(triggers).error());
    for (Order& order : *triggers) orders->push_back(std::move(order));
    co_return orders;
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::book_orders(
    QueryParams query) const {
    if constexpr (Market::inverse) query.emplace("settle", Market::settle);
    std::string list = query["status"] + " order";
    const std::string path = futures_detail::path_of(Market::prefix, "/orders");
    co_return co_await every_order_page(
        exchange(), std::move(list), list_budget, Paging::Offset,
        std::move(query), [this, &path](QueryParams page_query) -> Task<Result<std::vector<Order>>> {
            std::string description = "Get all " + page_query["status"] + " order";
            auto response = co_await send(HttpMethod::Get, path, std::move(page_query), std::nullopt, "get_open_orders",
                                          std::move(description));
            if (!response) co_return base::fail(std::move(response).error());
            co_return orders_of_answer<OrderResult<OrderAnswer::Get>, true>(
                response->content, "Unable to parse order: ", this->order_converter(exchange()));
        });
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::open_trigger_orders(
    const std::string& contract, const std::optional<zv_core::ExtraParams>& extra_params) const {
    QueryParams query;
    query.emplace("contract", contract);
    query.emplace("status", "open");
    if (extra_params)
        for (const char* key : {"limit", "offset"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    co_return co_await trigger_orders(std::move(query));
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::trigger_orders(
    QueryParams query) const {
    std::string list = query["status"] + " trigger order";
    const std::string path = futures_detail::path_of(Market::prefix, "/price_orders");
    co_return co_await every_order_page(
        exchange(), std::move(list), list_budget, Paging::Offset,
        std::move(query), [this, &path](QueryParams page_query) -> Task<Result<std::vector<Order>>> {
            std::string description = "Get all " + page_query["status"] + " trigger orders";
            auto response = co_await send(HttpMethod::Get, path, std::move(page_query), std::nullopt, "get_open_orders",
                                          std::move(description));
            if (!response) co_return base::fail(std::move(response).error());
            auto records = read_answer<std::vector<TriggerOrderResult>>(response->content, "Unable to parse order: ");
            if (!records) co_return base::fail(std::move(records).error());
            std::vector<Order> out;
            out.reserve(records->size());
            for (const TriggerOrderResult& record : *records) {
                auto order = trigger_order_to_unified(record, unified_symbol_info_, exchange());
                if (!order) co_return base::fail(std::move(order).error());
                out.push_back(std::move(*order));
            }
            co_return out;
        });
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    std::string description = "Place batch order for " + debug_list(requests);
    base::json::Value::Array bodies;
    bodies.reserve(requests.size());
    for (const auto& request : requests) {
        auto size = size_of(request.currency_pair, request.quantity, request.side);
        if (!size) co_return base::fail(std::move(size).error());
        auto body = plain_order_body(request, request.currency_pair.join('_'), *size, Market::settle);
        if (!body) co_return base::fail(std::move(body).error());
        bodies.push_back(std::move(*body));
    }
    auto response = co_await send(HttpMethod::Post, futures_detail::path_of(Market::prefix, "/batch_orders"),
                                  std::nullopt, base::json::Value(std::move(bodies)), "place_batch_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    KV_DEBUG(Market::log_target, "Full response {}", response->to_string());
    co_return batch_answer_orders<OrderResult<OrderAnswer::Create>>(
        response->content, "Unable to parse palce batch order: ", requests, exchange(), this->order_converter(exchange()));
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> FuturesClient<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const {
    const std::string contract = pair.join('_');
    auto info = unified_symbol_info_.find(contract);
    if (info == unified_symbol_info_.end())
        co_return base::fail(Error("cannot find symbol info for symbol: " + pair.to_string()));
    QueryParams query;
    query.emplace("contract", contract);
    query.emplace("limit", "100");
    query.emplace("with_id", "true");
    auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/order_book"),
                                  std::move(query), std::nullopt, "get_order_book_snapshot", "Get order book snapshot");
    if (!response) co_return base::fail(std::move(response).error());
    auto book = read_answer<FuturesOrderBook>(response->content, "Unable to parse order book: ");
    if (!book) co_return base::fail(std::move(book).error());
    co_return futures_book_to_unified(*book, std::move(pair), info->second.quanto_multiplier.value_or(1.0), exchange());
}

template <class Market>
Task<Result<zv_core::UnifiedFundingRate>> FuturesClient<Market>::get_funding_rate(zv_core::CurrencyPair pair) const {
    auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/contracts/") + pair.join('_'),
                                  std::nullopt, std::nullopt, "get_fundingrate_info", "Get Exchange Info");
    if (!response) co_return base::fail(std::move(response).error());
    auto contract = read_answer<Contract>(response->content, "Unable to parse order: ");
    if (!contract) co_return base::fail(std::move(contract).error());
    co_return funding_rate_of(*contract, std::move(pair), exchange());
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> FuturesClient<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    // With a pair, its contract's position is asked alone (see contract_positions): no other
    // contract's position can move what is read.
    const std::optional<std::string> asked = pair ? std::optional<std::string>(pair->join('_')) : std::nullopt;
    std::vector<zv_core::UnifiedPosition> out;
    if (asked) {
        auto rows = co_await contract_positions(*asked);
        if (!rows) co_return base::fail(std::move(rows).error());
        if (*rows) {
            for (const FuturesPosition& position : **rows) {
                // Asked alone, a contract without a position reads as an empty one: no open position.
                if (position.contract != *asked || position.size == 0.0) continue;
                auto unified = co_await position_of(position);
                if (!unified) co_return base::fail(std::move(unified).error());
                if (*unified) out.push_back(std::move(**unified));
            }
            co_return out;
        }
    }
    // GET /futures/{settle}/positions ("List all positions of a user",
    // https://www.gate.io/docs/developers/apiv4/en/#list-all-positions-of-a-user), sizes in
    // contracts. Gate.io pages the positions by offset, 100 a page by default, and does not say in
    // what order: a position that changes may move between pages. So each reading runs to the
    // last page, the pages proven to fit together, and the positions are read again until two
    // readings in a row hold the same positions (contract and mode), each once; with a pair, only
    // its contract's.
    const auto key_of = [](const FuturesPosition& position) { return position.contract + "/" + position.mode; };
    const std::string path = futures_detail::path_of(Market::prefix, "/positions");
    const auto read_all = [&]() -> Task<Result<std::vector<FuturesPosition>>> {
        co_return co_await pages::every_offset<FuturesPosition>(
            exchange(), "open position", reading_budget,
            [&](std::uint64_t offset) -> Task<Result<pages::Page<FuturesPosition>>> {
                std::optional<QueryParams> query;
                if (offset > 0) query = QueryParams{{"offset", std::to_string(offset)}};
                auto response = co_await send(HttpMethod::Get, path, std::move(query), std::nullopt, "get_open_positions",
                                              "Get open positions");
                if (!response) co_return base::fail(std::move(response).error());
                auto page = read_answer<std::vector<FuturesPosition>>(response->content, "Unable to parse order: ");
                if (!page) co_return base::fail(std::move(page).error());
                // Asked with no "limit", a page holds at most Gate.io's default of 100, and a
                // page of fewer is the last (see every_order_page).
                const bool last = page->size() < most_a_page;
                co_return pages::Page<FuturesPosition>{std::move(*page), last};
            },
            key_of);
    };
    auto positions = co_await pages::every_still<FuturesPosition>(exchange(), "open position", list_budget, read_all,
                                                                  key_of);
    if (!positions) co_return base::fail(std::move(positions).error());
    out.reserve(positions->size());
    for (const FuturesPosition& position : *positions) {
        if (asked && position.contract != *asked) continue;
        auto unified = co_await position_of(position);
        if (!unified) co_return base::fail(std::move(unified).error());
        if (*unified) out.push_back(std::move(**unified));
    }
    co_return out;
}

template <class Market>
Task<Result<std::optional<std::vector<FuturesPosition>>>> FuturesClient<Market>::contract_positions(
    const std::string& contract) const {
    using Rows = std::optional<std::vector<FuturesPosition>>;
    // The account's position mode ("position_mode": single, dual or dual_plus; the older
    // "in_dual_mode" where it is absent), from GET /futures/{settle}/accounts. Gate.io asks one
    // contract's position of a one-way account at GET /futures/{settle}/positions/{contract} ("Get
    // single position information"), and of a hedged one at GET
    // /futures/{settle}/dual_comp/positions/{contract}, both sides in a list ("If you hold two
    // positions in one contract market, please use this API"). A split account (dual_plus) is read
    // by the list of every position.
    // Each request takes its turn at its endpoint as it is sent (paced_endpoint): a bot reading
    // its position as often as it likes keeps within Gate.io's 200r/10s per endpoint and UID.
    const auto mode_of_account = [&]() -> Task<Result<std::string>> {
        auto account_answer = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/accounts"),
                                            std::nullopt, std::nullopt, "get_open_positions", "Get futures account");
        if (!account_answer) co_return base::fail(std::move(account_answer).error());
        auto account = base::json::parse(account_answer->content);
        const base::json::Value* named = account && account->is_object() ? account->find("position_mode") : nullptr;
        const base::json::Value* dual = account && account->is_object() ? account->find("in_dual_mode") : nullptr;
        if (named != nullptr && named->is_string()) co_return named->string();
        if (dual != nullptr && dual->is_bool()) co_return std::string(dual->boolean() ? "dual" : "single");
        co_return base::fail(Error(zv_core::ExchangeError::parsing(
            "Unable to parse account: neither `position_mode` nor `in_dual_mode` says the position mode")));
    };
    // The mode may change between the account's answer and the position's (a switch Gate.io takes
    // while no position is held): the position's rows then say the other mode ("mode": single,
    // dual_long or dual_short), or the request of the mode asked for is refused. Either way the
    // mode is asked again and the position read in the mode now said, after a pause; a mode that
    // changes on every reading fails, saying so, never giving the rows of the mode left.
    constexpr std::size_t readings = 4;
    auto mode = co_await mode_of_account();
    if (!mode) co_return base::fail(std::move(mode).error());
    for (std::size_t reading = 1;; ++reading) {
        if (*mode != "single" && *mode != "dual") co_return Rows();
        const bool dual = *mode == "dual";
        const std::string path =
            futures_detail::path_of(Market::prefix, (dual ? "/dual_comp/positions/" : "/positions/") + contract);
        auto response = co_await send(HttpMethod::Get, path, std::nullopt, std::nullopt, "get_open_positions",
                                      "Get open positions");
        Result<std::vector<FuturesPosition>> rows = base::fail(Error(""));
        if (response) {
            if (dual) {
                rows = read_answer<std::vector<FuturesPosition>>(response->content, "Unable to parse order: ");
            } else if (auto row = read_answer<FuturesPosition>(response->content, "Unable to parse order: ")) {
                rows = std::vector<FuturesPosition>{std::move(*row)};
            } else {
                rows = base::fail(std::move(row).error());
            }
            if (!rows) co_return base::fail(std::move(rows).error());
            // A row of the other mode, or of no mode said, is no row of the mode asked.
            const bool of_mode = std::ranges::all_of(*rows, [&](const FuturesPosition& row) {
                return row.mode.empty() || row.mode.starts_with("dual_") == dual;
            });
            if (of_mode) co_return Rows(std::move(*rows));
        }
        if (reading == readings)
            co_return base::fail(Error(fmt::format(
                "Unable to read the position of {} on {}: the account's position mode changed while it was read "
                "({} readings); try again once it holds",
                contract, zv_core::enum_name(exchange()), readings)));
        co_await base::async::sleep(pages::pause_after(list_budget, reading));
        const std::string asked_mode = *mode;
        mode = co_await mode_of_account();
        if (!mode) co_return base::fail(std::move(mode).error());
        // Refused in a mode that still holds: the refusal is the answer.
        if (!response && *mode == asked_mode) co_return base::fail(std::move(response).error());
    }
}

template <class Market>
Task<Result<std::optional<zv_core::UnifiedPosition>>> FuturesClient<Market>::position_of(
    const FuturesPosition& position) const {
    using Found = std::optional<zv_core::UnifiedPosition>;
    std::optional<double> multiplier;
    if (auto contract = symbol_info_.find(position.contract); contract != symbol_info_.end())
        multiplier = contract_size_of(contract->second, Market::inverse);
    if (!multiplier) {
        // A contract listed since the client was built: a closed row says nothing, an open one
        // is converted with the contract the exchange lists now.
        if (position.size == 0.0) co_return Found();
        auto listed = co_await get_contract(position.contract);
        if (!listed)
            co_return base::fail(Error("Unable to look up contract " + position.contract +
                                       " of an open position: " + listed.error().to_string()));
        if (!*listed) {
            KV_WARN(Market::log_target, "The open position of {} is left out: the exchange does not list its contract",
                    position.contract);
            co_return Found();
        }
        multiplier = contract_size_of(**listed, Market::inverse);
    }
    auto unified = futures_position_to_unified(position, multiplier, exchange());
    if (!unified) co_return base::fail(std::move(unified).error());
    co_return Found(std::move(*unified));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> FuturesClient<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    if constexpr (Market::inverse) {
        // The inverse market's funds are its own futures account, in its settle currency (the
        // cross-margin account never reads as one).
        auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/accounts"),
                                      std::nullopt, std::nullopt, "get_account_balance", "Get wallet balance");
        if (!response) co_return base::fail(std::move(response).error());
        auto account = read_answer<inverse::rest::models::BalanceResultResponse>(response->content,
                                                                                 "Unable to parse order: ");
        if (!account) co_return base::fail(std::move(account).error());
        co_return inverse::rest::models::to_unified_balances(*account);
    } else {
        auto response = co_await send_request(rest_client_, Market::log_target, HttpMethod::Get, cross_margin_base_url_,
                                              "/api/v4/margin/cross/accounts", std::nullopt, std::nullopt,
                                              "get_account_balance", "Get wallet balance");
        if (!response) co_return base::fail(std::move(response).error());
        auto account = read_answer<MarginAccountBalanceResultResponse>(response->content, "Unable to parse order: ");
        if (!account) co_return base::fail(std::move(account).error());
        // One cross-margin account serves every market: its balances are the spot market's.
        co_return cross_margin_balances(*account, zv_core::Exchange::GateIoSpot);
    }
}

template <class Market>
Task<Result<std::uint64_t>> FuturesClient<Market>::get_user_id() const {
    auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/accounts"), std::nullopt,
                                  std::nullopt, "get_user_id", "Get futures account");
    if (!response) co_return base::fail(std::move(response).error());
    auto account = base::json::parse(response->content);
    const base::json::Value* user = account && account->is_object() ? account->find("user") : nullptr;
    const auto id = user != nullptr ? user->as_u64() : std::nullopt;
    if (!id) co_return base::fail(Error(zv_core::ExchangeError::parsing("Unable to parse account: missing field `user`")));
    co_return *id;
}

/// The connector registry's constructor of a futures market's row.
template <class Market>
Task<client::RestClientOutcome> build_unified_futures_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await FuturesClient<Market>::create(std::move(inputs.api_key), std::move(inputs.api_secret),
                                                        inputs.environment, std::nullopt, std::nullopt,
                                                        std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedFuturesClient<Market>>(std::move(*built)));
}

}  // namespace zv_exchanges::gateio
