#pragma once
// The operations of FuturesClient, included by the market that instantiates them.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/gateio/futures_client.hpp"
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

    auto rest_client = Base::make_rest_client(api, Market::exchange, id, std::move(api_key), api_secret, recv_window,
                                              std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto response = co_await send_request(*rest_client, Market::log_target, HttpMethod::Get, *base_url,
                                          Market::contracts_path, std::nullopt, std::nullopt, "get_symbol_info",
                                          "Get Exchange Info");
    if (!response) co_return base::fail(BuildError::of(response.error()));
    auto contracts = read_answer<std::vector<Contract>>(response->content, "Unable to parse order: ");
    if (!contracts) co_return base::fail(BuildError::of(contracts.error()));

    std::map<std::string, Contract> symbol_info;
    for (const Contract& contract : *contracts) symbol_info.insert_or_assign(contract.name, contract);
    auto unified = cached_symbol_info(cache, *key, [&]() -> Result<SymbolInfoMap> {
        SymbolInfoMap out;
        for (const Contract& contract : *contracts) {
            auto info = contract_to_unified(contract, Market::exchange, Market::inverse);
            if (!info) return base::fail(Error("Failed to convert into UnifiedSymbolInfo"));
            out.insert_or_assign(info->symbol.join('_'), std::move(*info));
        }
        return out;
    });
    if (!unified) co_return base::fail(BuildError::of(unified.error()));
    co_return FuturesClient(std::move(*rest_client), std::move(*base_url), std::move(*cross_margin), std::move(id),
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
    return ContractLimits{found->second.quanto_multiplier, found->second.order_size_min, found->second.order_size_max};
}

template <class Market>
Result<std::int64_t> FuturesClient<Market>::size_of(const zv_core::CurrencyPair& pair, double quantity, double price,
                                                    zv_core::OrderSide side) const {
    auto limits = limits_of(pair);
    if (!limits) return base::fail(std::move(limits).error());
    if constexpr (Market::inverse) return inverse_contract_count(quantity, price, *limits, side);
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
    auto size = size_of(request.currency_pair, request.quantity, request.price, request.side);
    if (!size) co_return base::fail(std::move(size).error());

    if (Market::inverse || !request.order_type.is_stop()) {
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
    // order's direction (rule 1: at or above, rule 2: at or below).
    const bool stop_limit = request.order_type.kind() == zv_core::OrderType::Kind::StopLimit;
    auto trigger_price = finite_number_text(request.order_type.trigger_price(), "trigger price");
    if (!trigger_price) co_return base::fail(std::move(trigger_price).error());
    auto initial_price = stop_limit ? finite_number_text(request.price, "price") : base::Outcome<std::string>("0");
    if (!initial_price) co_return base::fail(std::move(initial_price).error());
    Value initial = Value::object();
    initial.insert("contract", contract);
    initial.insert("price", std::move(*initial_price));
    if (request.reduce_only) initial.insert("reduce_only", true);
    initial.insert("size", *size);
    initial.insert("tif", "ioc");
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
    // The exchange answers a trigger order with its id alone.
    auto answer = base::json::parse(response->content);
    const Value* id = answer && answer->is_object() ? answer->find("id") : nullptr;
    if (id == nullptr || !id->is_number())
        co_return base::fail(Error(zv_core::ExchangeError::parsing("Unable to parse order: missing field `id`")));
    // A trigger order carries no client id to the exchange, so none is reported.
    co_return Order{zv_core::ExchangeOrderId(id->number_text()),
                    zv_core::ClientOrderId(std::string()),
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
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto size = size_of(request.currency_pair, request.quantity, request.price, request.side);
    if (!size) co_return base::fail(std::move(size).error());
    auto price = finite_amount(request.price, "price");
    if (!price) co_return base::fail(std::move(price).error());
    base::json::Value body = base::json::Value::object();
    body.insert("size", *size);
    body.insert("price", *price);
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

template <class Market>
Task<Result<typename FuturesClient<Market>::Order>> FuturesClient<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    const std::string path = futures_detail::path_of(Market::prefix, "/orders/") +
                             encode_path_segment(zv_core::order_id_string(request.order_id));
    std::optional<QueryParams> query;
    if constexpr (!Market::inverse) query.emplace().emplace("settle", Market::settle);
    auto response =
        co_await send(HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    // The USDT market reports a cancelled order's reduce-only flag as requested ("reduce_only").
    auto orders = orders_of_answer<OrderResult<OrderAnswer::Cancel>, false>(
        response->content, "Unable to parse order: ", this->order_converter(exchange(), !Market::inverse));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

template <class Market>
Task<Result<base::Unit>> FuturesClient<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                                  std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query;
    query.emplace("contract", pair.join('_'));
    query.emplace("settle", Market::settle);
    if (extra_params)
        if (auto side = extra_params->find("side"); side != extra_params->end()) query["side"] = side->second;
    auto response = co_await send(HttpMethod::Delete, futures_detail::path_of(Market::prefix, "/orders"),
                                  std::move(query), std::nullopt, "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return base::fail(Error("Symbol is required!"));
    QueryParams query;
    query.emplace("contract", pair->join('_'));
    query.emplace("status", "open");
    if constexpr (Market::inverse) query.emplace("settle", Market::settle);
    if (extra_params)
        for (const char* key : {"limit", "page", "offset", "last_id"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/orders"), std::move(query),
                                  std::nullopt, "get_open_orders", "Get all open order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return orders_of_answer<OrderResult<OrderAnswer::Get>, true>(response->content,
                                                                           "Unable to parse order: ", this->order_converter(exchange()));
}

template <class Market>
Task<Result<std::vector<typename FuturesClient<Market>::Order>>> FuturesClient<Market>::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    std::string description = "Place batch order for " + debug_list(requests);
    base::json::Value::Array bodies;
    bodies.reserve(requests.size());
    for (const auto& request : requests) {
        auto size = size_of(request.currency_pair, request.quantity, request.price, request.side);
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
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    auto response = co_await send(HttpMethod::Get, futures_detail::path_of(Market::prefix, "/positions"), std::nullopt,
                                  std::nullopt, "get_open_positions", "Get open positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto positions = read_answer<std::vector<FuturesPosition>>(response->content, "Unable to parse order: ");
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(positions->size());
    for (const FuturesPosition& position : *positions) {
        auto contract = symbol_info_.find(position.contract);
        auto unified = futures_position_to_unified(
            position, contract == symbol_info_.end() ? std::nullopt : std::optional(contract->second.quanto_multiplier),
            exchange());
        if (!unified) co_return base::fail(std::move(unified).error());
        out.push_back(std::move(*unified));
    }
    co_return out;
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
    auto built = co_await FuturesClient<Market>::create(std::move(inputs.api_key), std::move(inputs.api_secret),
                                                        inputs.environment, std::nullopt, std::nullopt,
                                                        std::move(inputs.cache));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedFuturesClient<Market>>(std::move(*built)));
}

}  // namespace zv_exchanges::gateio
