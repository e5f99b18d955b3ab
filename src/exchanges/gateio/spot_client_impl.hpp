#pragma once
// The operations of SpotClient, included by the market that instantiates them.
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/time.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/quote_amount.hpp"
#include "exchanges/gateio/spot_client.hpp"
#include "exchanges/shared/request_parts.hpp"

namespace zv_exchanges::gateio {

namespace spot_detail {

inline constexpr std::string_view account = "cross_margin";

inline std::string lower_tif(const zv_core::OrderRequest& request) {
    if (request.order_type.kind() == zv_core::OrderType::Kind::Market) return "ioc";
    if (request.post_only) return "poc";
    std::string name = zv_core::as_str(request.time_in_force);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

/// The unified order of one batch-cancel outcome that Gate.io took: both ids are the order's
/// id; the symbol is the outcome's pair as written, so an outcome for a pair the client does
/// not list still reads.
inline zv_core::UnifiedOrder<base::json::Value> batch_cancel_to_unified(const CancelBatchOrderResult& result,
                                                                       zv_core::Exchange exchange) {
    return zv_core::UnifiedOrder<base::json::Value>{
        zv_core::ExchangeOrderId(result.id), zv_core::ClientOrderId(result.id), result.currency_pair,
        std::nullopt, std::nullopt, std::nullopt, exchange, std::nullopt, std::nullopt, std::nullopt,
        base::json::to_value(result)};
}

/// The answer to a batch cancel, entry by entry: a refused outcome ("succeeded" false) keeps
/// the request it pairs with, whatever else it lacks; every other one converts, or is returned
/// as taken with what reads of it.
inline Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>> batch_cancel_orders(
    std::string_view content, std::string_view what, const std::vector<zv_core::CancelOrderRequest>& requests,
    zv_core::Exchange exchange) {
    return batch_answer_orders<CancelBatchOrderResult>(
        content, what, requests, exchange, [exchange](const CancelBatchOrderResult& result) {
            return Result<zv_core::UnifiedOrder<base::json::Value>>(batch_cancel_to_unified(result, exchange));
        });
}

}  // namespace spot_detail

template <class Market>
Task<BuildResult<SpotClient<Market>>> SpotClient<Market>::create(
    std::string api_key, std::string api_secret, zv_core::Environment environment, std::optional<std::string> client_id,
    std::optional<std::uint64_t> recv_window, client::SharedCache cache, zv_core::client::rest::RestClientOptions options) {
    std::string id = client_id ? std::move(*client_id) : name(ApiType::Spot);
    auto base_url = get_host(ApiType::Spot, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto key = cache_key(Market::cache_market, ApiType::Spot, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto pace = Base::account_pace_of(api_key, options);
    auto rest_client = Base::make_rest_client(ApiType::Spot, Market::exchange, id, std::move(api_key), api_secret,
                                              recv_window, std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto response = co_await send_request(*rest_client, Market::log_target, HttpMethod::Get, *base_url,
                                          "/api/v4/spot/currency_pairs/", std::nullopt, std::nullopt,
                                          "get_symbol_info", "Get Exchange Info");
    if (!response) co_return base::fail(BuildError::of(response.error()));
    auto pairs = read_answer<std::vector<CurrencyPairInfo>>(response->content, "Unable to parse symbol_info: ");
    if (!pairs) co_return base::fail(BuildError::of(pairs.error()));

    std::map<std::string, CurrencyPairInfo> symbol_info;
    for (const CurrencyPairInfo& pair : *pairs) symbol_info.insert_or_assign(pair.id, pair);
    auto unified = cached_symbol_info(cache, *key, [&]() -> Result<SymbolInfoMap> {
        SymbolInfoMap out;
        for (const CurrencyPairInfo& pair : *pairs) {
            auto info = conversions::gateio_symbol_info(pair, Market::exchange);
            out.insert_or_assign(info.symbol.join('_'), std::move(info));
        }
        return out;
    });
    if (!unified) co_return base::fail(BuildError::of(unified.error()));
    co_return SpotClient(std::move(*rest_client), std::move(pace), std::move(*base_url), std::move(id), std::move(symbol_info),
                         std::move(*unified));
}

template <class Market>
std::string SpotClient<Market>::debug() const {
    return this->describe(nullptr);
}

template <class Market>
Result<base::json::Value> SpotClient<Market>::order_body(const zv_core::OrderRequest& request, bool single) const {
    using base::json::Value;
    const std::string pair_text = request.currency_pair.join('_');
    auto pair = symbol_info_.find(pair_text);
    if (pair == symbol_info_.end())
        return base::fail(Error("This currency pair is invalid: " + request.currency_pair.debug()));
    auto amount = spot_amount(request, pair->second);
    if (!amount) return base::fail(std::move(amount).error());
    const bool market = request.order_type.kind() == zv_core::OrderType::Kind::Market;
    Value body = Value::object();
    body.insert("currency_pair", pair_text);
    // A market buy is sized in the quote currency: amount x price on the pair's quote precision,
    // at least its minimum quote amount where it has one (null is no limit).
    std::string amount_text = KV_TRY(finite_number_text(*amount, "quantity"));
    if (market && request.side == zv_core::OrderSide::Buy) {
        auto sized_at = market_buy_price(request, Market::exchange);
        if (!sized_at) return base::fail(Error(std::move(sized_at).error()));
        auto quote = quote_amount(request, *amount, *sized_at, pair->second.precision,
                                  pair->second.min_quote_amount.value_or(0.0), Market::exchange);
        if (!quote) return base::fail(Error(std::move(quote).error()));
        amount_text = KV_TRY(finite_number_text(*quote, "quote amount"));
    }
    body.insert("amount", std::move(amount_text));
    if (single) body.insert("account", std::string(spot_detail::account));
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit)
        body.insert("price", KV_TRY(positive_price_text(request.price, "price")));
    body.insert("side", zv_core::to_exchange_string(request.side, Market::exchange));
    body.insert("type", zv_core::to_exchange_string(request.order_type, Market::exchange));
    body.insert("time_in_force", spot_detail::lower_tif(request));
    if (request.client_order_id) {
        if (auto refused = user_text_refusal(request.client_order_id->value)) return base::fail(Error(*refused));
        body.insert("text", request.client_order_id->value);
    }
    if (Market::margin && single) body.insert("auto_borrow", true);
    if (request.extra_params) {
        if (auto iceberg = request.extra_params->find("iceberg"); iceberg != request.extra_params->end())
            body.insert("iceberg", iceberg->second);
        if (request.extra_params->contains("auto_repay")) body.insert("auto_repay", true);
        if (request.extra_params->contains("auto_borrow") && body.find("auto_borrow") == nullptr)
            body.insert("auto_borrow", true);
    }
    return body;
}

template <class Market>
Task<Result<SymbolInfoMap>> SpotClient<Market>::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                                std::optional<zv_core::ExtraParams>) const {
    co_return select_symbol_info(unified_symbol_info_, pair);
}

template <class Market>
Task<Result<typename SpotClient<Market>::Order>> SpotClient<Market>::place_order(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto body = order_body(request, true);
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send(HttpMethod::Post, "/api/v4/spot/orders", std::nullopt, std::move(*body), "place_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<SpotOrderResult<OrderAnswer::Create>, false>(
        response->content, "Unable to parse order: ", converter());
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

template <class Market>
Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> SpotClient<Market>::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<base::json::Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string text = request.client_order_id->value;
    QueryParams query;
    query.emplace("currency_pair", request.currency_pair.join('_'));
    query.emplace("account", spot_detail::account);
    auto response = co_await send(HttpMethod::Get, "/api/v4/spot/orders/" + encode_path_segment(text), std::move(query),
                                  std::nullopt, "place_order", "Query order " + text);
    if (!response) {
        if (holds_no_such_order(response.error())) co_return Found();
        co_return base::fail(std::move(response).error());
    }
    auto orders = orders_of_answer<SpotOrderResult<OrderAnswer::Get>, false>(response->content,
                                                                             "Unable to parse order: ", converter());
    if (!orders) co_return base::fail(std::move(orders).error());
    if (orders->front().client_order_id.value != text) co_return Found();
    co_return held_with_creation(std::move(orders->front()));
}

template <class Market>
Task<Result<typename SpotClient<Market>::Order>> SpotClient<Market>::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    std::string description = "Replace order for " + request.debug();
    auto price = finite_number_text(request.price, "price");
    if (!price) co_return base::fail(std::move(price).error());
    // Gate.io amends what the body names: the new price and, when a quantity is asked, the new
    // amount, checked and cut as a placement's.
    base::json::Value body = base::json::Value::object();
    if (request.quantity != 0.0) {
        const std::string pair_text = request.currency_pair.join('_');
        auto pair = symbol_info_.find(pair_text);
        if (pair == symbol_info_.end())
            co_return base::fail(Error("This currency pair is invalid: " + request.currency_pair.debug()));
        zv_core::OrderRequest sized;
        sized.currency_pair = request.currency_pair;
        sized.quantity = request.quantity;
        sized.price = request.price;
        auto amount = spot_amount(sized, pair->second);
        if (!amount) co_return base::fail(std::move(amount).error());
        auto amount_text = finite_number_text(*amount, "quantity");
        if (!amount_text) co_return base::fail(std::move(amount_text).error());
        body.insert("amount", std::move(*amount_text));
    }
    body.insert("price", std::move(*price));
    QueryParams query;
    query.emplace("currency_pair", request.currency_pair.join('_'));
    query.emplace("account", spot_detail::account);
    auto response = co_await send(HttpMethod::Patch,
                                  "/api/v4/spot/orders/" + encode_path_segment(zv_core::order_id_string(request.order_id)),
                                  std::move(query), std::move(body), "replace_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<SpotOrderResult<OrderAnswer::Create>, false>(
        response->content, "Unable to parse order: ", converter());
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

template <class Market>
Task<Result<typename SpotClient<Market>::Order>> SpotClient<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error("Symbol is required!"));
    QueryParams query;
    query.emplace("account", spot_detail::account);
    query.emplace("currency_pair", request.currency_pair->join('_'));
    auto response = co_await send(HttpMethod::Delete,
                                  "/api/v4/spot/orders/" + encode_path_segment(zv_core::order_id_string(request.order_id)),
                                  std::move(query), std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<SpotOrderResult<OrderAnswer::Cancel>, false>(
        response->content, "Unable to parse order: ", converter());
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

template <class Market>
Task<Result<base::Unit>> SpotClient<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                               std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query;
    query.emplace("currency_pair", pair.join('_'));
    query.emplace("account", spot_detail::account);
    if (extra_params)
        if (auto side = extra_params->find("side"); side != extra_params->end()) query["side"] = side->second;
    auto response = co_await send(HttpMethod::Delete, "/api/v4/spot/orders", std::move(query), std::nullopt,
                                  "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    // Gate.io lists the orders it reached, each with "succeeded".
    co_return cancel_all_verdict(response->content, "Unable to parse cancel all orders: ");
}

template <class Market>
Task<Result<std::vector<typename SpotClient<Market>::Order>>> SpotClient<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return base::fail(Error("Symbol is required!"));
    QueryParams query;
    // Always base "_" quote here, even for an empty quote (cancels send the base alone then).
    query.emplace("currency_pair", pair->base + "_" + pair->quote);
    query.emplace("status", "open");
    query.emplace("account", spot_detail::account);
    if (extra_params)
        for (const char* key : {"limit", "page", "from", "to", "side"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    static constexpr std::string_view path = "/api/v4/spot/orders";
    co_return co_await every_order_page(
        Market::exchange, "open order", list_budget.paced(this->request_pace(), path), Paging::Page,
        std::move(query), [this](QueryParams page_query) -> Task<Result<std::vector<Order>>> {
            auto response = co_await send(HttpMethod::Get, std::string(path), std::move(page_query), std::nullopt,
                                          "get_open_orders", "Get all open order");
            if (!response) co_return base::fail(std::move(response).error());
            co_return orders_of_answer<SpotOrderResult<OrderAnswer::Get>, true>(
                response->content, "Unable to parse order: ", converter());
        });
}

template <class Market>
Task<Result<std::map<std::string, MarginBalancesInfo>>> SpotClient<Market>::get_margin_account_detail() const {
    auto response = co_await send(HttpMethod::Get, "/api/v4/margin/cross/accounts", std::nullopt, std::nullopt,
                                  "get_margin_account_detail", "Get margin account info");
    if (!response) co_return base::fail(std::move(response).error());
    auto account = read_answer<CrossMarginAccountInfo>(response->content, "Unable to parse collaterral info: ");
    if (!account) co_return base::fail(std::move(account).error());
    co_return std::move(account->balances);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> SpotClient<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto response = co_await send(HttpMethod::Get, "/api/v4/margin/cross/accounts", std::nullopt, std::nullopt,
                                  "get_account_balance", "Get wallet balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto account = read_answer<BalanceResultResponse>(response->content, "Unable to parse order: ");
    if (!account) co_return base::fail(std::move(account).error());
    co_return cross_margin_balances(*account, exchange());
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> SpotClient<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    query.emplace("currency_pair", pair.join('_'));
    query.emplace("limit", "100");
    query.emplace("with_id", "true");
    auto response = co_await send(HttpMethod::Get, "/api/v4/spot/order_book", std::move(query), std::nullopt,
                                  "get_order_book_snapshot", "Order book for '" + pair.to_string() + "'");
    if (!response) co_return base::fail(std::move(response).error());
    auto book = read_answer<SpotBook>(response->content, "Unable to parse order book: ");
    if (!book) co_return base::fail(std::move(book).error());
    co_return conversions::gateio_order_book(*book, std::move(pair), exchange(), base::time::now());
}

template <class Market>
Task<Result<std::vector<typename SpotClient<Market>::Order>>> SpotClient<Market>::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    std::string description = "Place batch order for " + debug_list(requests);
    base::json::Value::Array bodies;
    for (const auto& request : requests) {
        auto body = order_body(request, false);
        if (!body) co_return base::fail(std::move(body).error());
        bodies.push_back(std::move(*body));
    }
    auto response = co_await send(HttpMethod::Post, "/api/v4/spot/batch_orders", std::nullopt,
                                  base::json::Value(std::move(bodies)), "place_batch_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    co_return batch_answer_orders<SpotOrderResult<OrderAnswer::Create>>(
        response->content, "Unable to parse create batch order: ", requests, exchange(), converter());
}

template <class Market>
Task<Result<std::vector<typename SpotClient<Market>::Order>>> SpotClient<Market>::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    base::json::Value::Array bodies;
    for (const auto& request : requests) {
        if (!request.currency_pair) co_return base::fail(Error("Symbol is required!"));
        base::json::Value item = base::json::Value::object();
        item.insert("currency_pair", request.currency_pair->join('_'));
        item.insert("id", zv_core::order_id_string(request.order_id));
        bodies.push_back(std::move(item));
    }
    auto response = co_await send(HttpMethod::Post, "/api/v4/spot/cancel_batch_orders", std::nullopt,
                                  base::json::Value(std::move(bodies)), "cancel_batch_order", "Cancel a batch of order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return spot_detail::batch_cancel_orders(response->content, "Unable to parse cancel batch order: ", requests,
                                               exchange());
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> SpotClient<Market>::get_spot_margin_info(
    std::vector<std::string> coins) const {
    auto response = co_await send(HttpMethod::Get, "/api/v4/margin/cross/currencies", std::nullopt, std::nullopt,
                                  "get_borrowable", "Get cross margin currency details");
    if (!response) co_return base::fail(std::move(response).error());
    auto currencies = read_answer<std::vector<MarginCurrency>>(response->content, "Unable to parse order: ");
    if (!currencies) co_return base::fail(std::move(currencies).error());
    auto balances = co_await get_margin_account_detail();
    if (!balances) co_return base::fail(std::move(balances).error());
    std::map<std::string, std::tuple<double, double, double>> by_name;
    for (const auto& [coin, balance] : *balances)
        by_name.emplace(coin, std::make_tuple(balance.available, balance.freeze, balance.borrowed));
    std::vector<zv_core::UnifiedSpotMarginInfo> out;
    for (const MarginCurrency& currency : *currencies)
        for (const std::string& coin : coins)
            if (coin == currency.name) out.push_back(conversions::gateio_spot_margin_info(currency, by_name, exchange()));
    co_return out;
}

template <class Market>
Task<client::RestClientOutcome> build_unified_spot_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await SpotClient<Market>::create(std::move(inputs.api_key), std::move(inputs.api_secret),
                                                     inputs.environment, std::nullopt, std::nullopt,
                                                     std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedSpotClient<Market>>(std::move(*built)));
}

}  // namespace zv_exchanges::gateio
