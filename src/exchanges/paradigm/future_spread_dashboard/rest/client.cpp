#include "exchanges/paradigm/future_spread_dashboard/rest/client.hpp"

#include <set>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/rest_call.hpp"
#include "exchanges/shared/unified_adapter.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::rest {
namespace {

using base::json::Value;
using zv_core::client::rest::HttpMethod;
constexpr zv_core::Exchange market = zv_core::Exchange::ParadigmFutureSpreadDashboard;

/// The exchange order id of a request, checked to stand as one path segment.
OperationResult<std::string> order_id_segment(const zv_core::OrderId& order_id) {
    if (const auto* client_id = std::get_if<zv_core::ClientOrderId>(&order_id))
        return base::fail(OperationError("Client order id is not allowed! " + client_id->value));
    const std::string& id = std::get<zv_core::ExchangeOrderId>(order_id).value;
    if (!path_segment_allowed(id))
        return base::fail(OperationError("The order id holds characters a request path cannot carry"));
    return id;
}

/// The price and amount texts a placement or replacement sends.
struct OrderAmounts {
    std::string price, quantity;
};

OperationResult<OrderAmounts> order_amounts(double price, double quantity) {
    OrderAmounts out;
    out.price = KV_TRY(finite_number_text(price, "price"));
    out.quantity = KV_TRY(finite_number_text(quantity, "quantity"));
    return out;
}

}  // namespace

Task<BuildResult<Client>> Client::create(std::string api_key, std::string api_secret,
                                           zv_core::Environment environment, std::optional<std::string> client_id,
                                           std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    if (!header_value_allowed(api_key)) co_return base::fail(base::Error(std::string(unsendable_key)));
    std::string id = client_id ? std::move(*client_id) : paradigm::client_id(ApiType::FutureSpreadDashboard);
    auto headers =
        HeaderBuilderParadigm::create(std::move(api_key), api_secret, recv_window.value_or(default_recv_window));
    std::fill(api_secret.begin(), api_secret.end(), '\0');
    if (!headers) co_return base::fail(std::move(headers).error());
    auto base_url = host(environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto key = cache_key(environment, Channel::Rest, "strategies");
    if (!key) co_return base::fail(std::move(key).error());
    auto rest_client =
        RestClient::create(RestClient::ErrorHandler(false, id, market), std::move(*headers), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto cached = cache->get(*key);
    if (!cached) co_return base::fail(std::move(cached).error());
    models::Strategies strategies;
    if (*cached) {
        auto stored = base::json::from_str<models::Strategies>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        strategies = std::move(*stored);
    } else {
        auto fetched = co_await get_strategies(*rest_client, *base_url);
        if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
        strategies = std::move(*fetched);
        auto stored = cache->insert(*key, base::json::to_string(strategies));
        if (!stored) co_return base::fail(std::move(stored).error());
    }
    KV_INFO(log_target, "{}", strategies.debug());
    co_return Client(std::move(*rest_client), std::move(*base_url), std::move(id), std::move(strategies));
}

Task<OperationResult<models::Strategies>> Client::get_strategies(const RestClient& rest_client,
                                                                 const std::string& base_url) {
    models::Strategies all;
    std::set<std::string> cursors_sent;
    std::optional<QueryParams> query;
    while (true) {
        auto uri = build_request_uri(base_url, "/v1/fs/strategies", query);
        if (!uri) co_return base::fail(std::move(uri).error());
        auto response = co_await send_request(rest_client, HttpMethod::Get, std::move(*uri), std::nullopt,
                                              "get_strategies", "Get Strategies");
        if (!response) co_return base::fail(std::move(response).error());
        auto page =
            read_logged<models::Strategies>(log_target, "get_strategies", *response, "Unable to parse strategies: ");
        if (!page) co_return base::fail(std::move(page).error());
        for (auto& strategy : page->results) all.results.push_back(std::move(strategy));
        all.prev = std::move(page->prev);
        all.next = std::move(page->next);
        if (!all.next) co_return all;
        if (!cursors_sent.insert(*all.next).second)
            co_return base::fail(OperationError(zv_core::ExchangeError::parsing(
                "Unable to parse strategies: the page cursor " + *all.next + " came back")));
        query = QueryParams{{"cursor", *all.next}};
    }
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field_text("strategies", strategies_.debug())
        .finish();
}

Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto amounts = order_amounts(request.price, request.quantity);
    if (!amounts) co_return base::fail(std::move(amounts).error());
    Value body = Value::object();
    body.insert("side", request.side == zv_core::OrderSide::Sell ? "SELL" : "BUY");
    body.insert("price", std::move(amounts->price));
    body.insert("amount_decimal", std::move(amounts->quantity));
    body.insert("type", zv_core::to_exchange_string(request.order_type, market));
    body.insert("post_only", request.post_only);
    body.insert("time_in_force", zv_core::to_exchange_string(request.time_in_force, market));
    // The caller's id goes as the order's "label", which Paradigm gives back in the order's
    // records and in its pushes on orders.{venue}.{kind}.{strategy_id} (Paradigm's FSPD code
    // samples, github.com/tradeparadigm/code-samples, python/api/fspd/auto_maker.py).
    if (request.client_order_id && !request.client_order_id->value.empty())
        body.insert("label", request.client_order_id->value);
    if (request.extra_params) {
        if (auto account = request.extra_params->find("account_name"); account != request.extra_params->end())
            body.insert("account_name", account->second);
        if (auto name = request.extra_params->find("strategy_name"); name != request.extra_params->end()) {
            const models::StrategiesResult* strategy = nullptr;
            for (const auto& candidate : strategies_.results) {
                if (candidate.name == name->second) {
                    strategy = &candidate;
                    break;
                }
            }
            if (strategy == nullptr)
                co_return base::fail(OperationError("Unable to find strategy_id for strategy_name: " + name->second));
            body.insert("strategy_id", strategy->id);
        }
    }
    auto uri = build_request_uri(base_url_, "/v1/fs/orders", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Post, std::move(*uri), std::move(body),
                                          "place_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto reply =
        read_logged<models::CreateOrderResult>(log_target, "place_order", *response, "Unable to parse order: ");
    if (!reply) co_return base::fail(std::move(reply).error());
    co_return models::unified_order_from_create_result(*reply, request, market);
}

Task<OperationResult<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    std::string description = "Replace order for " + request.debug();
    auto id = order_id_segment(request.order_id);
    if (!id) co_return base::fail(std::move(id).error());
    auto amounts = order_amounts(request.price, request.quantity);
    if (!amounts) co_return base::fail(std::move(amounts).error());
    Value body = Value::object();
    body.insert("price", std::move(amounts->price));
    body.insert("amount_decimal", std::move(amounts->quantity));
    if (!request.order_type) co_return base::fail(OperationError("Order type is required!"));
    body.insert("type", zv_core::to_exchange_string(*request.order_type, market));
    if (request.extra_params) {
        if (auto account = request.extra_params->find("account_name"); account != request.extra_params->end())
            body.insert("account_name", account->second);
    }
    auto uri = build_request_uri(base_url_, "/v1/fs/orders/" + *id + "/replace", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Post, std::move(*uri), std::move(body),
                                          "replace_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto reply =
        read_logged<models::ReplaceOrderResult>(log_target, "replace_order", *response, "Unable to parse order: ");
    if (!reply) co_return base::fail(std::move(reply).error());
    co_return models::unified_order_from_replace_result(*reply, request, market);
}

Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto id = order_id_segment(request.order_id);
    if (!id) co_return base::fail(std::move(id).error());
    auto uri = build_request_uri(base_url_, "/v1/fs/orders/" + *id, std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Delete, std::move(*uri), std::nullopt,
                                          "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    KV_DEBUG(log_target, "Raw response from [cancel_order]: {}", response->to_string());
    co_return models::unified_order_from_cancel_result(models::CancelOrderResult{*id, ""}, market);
}

Task<OperationResult<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair,
                                                            std::optional<zv_core::ExtraParams>) const {
    auto uri = build_request_uri(base_url_, "/v1/fs/orders", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Delete, std::move(*uri), std::nullopt,
                                          "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    KV_DEBUG(log_target, "Raw response from [cancel_all_orders]: {}", response->to_string());
    co_return base::Unit{};
}

Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::OrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    models::GetOrderResult all;
    std::set<std::string> cursors_sent;
    std::optional<QueryParams> query;
    while (true) {
        auto uri = build_request_uri(base_url_, "/v1/fs/orders", query);
        if (!uri) co_return base::fail(std::move(uri).error());
        auto response = co_await send_request(rest_client_, HttpMethod::Get, std::move(*uri), std::nullopt,
                                              "get_open_orders", "Get open orders");
        if (!response) co_return base::fail(std::move(response).error());
        auto page =
            read_logged<models::GetOrderResult>(log_target, "get_open_orders", *response, "Unable to parse order: ");
        if (!page) co_return base::fail(std::move(page).error());
        for (auto& order : page->results) all.results.push_back(std::move(order));
        all.prev = std::move(page->prev);
        all.next = std::move(page->next);
        if (!all.next) break;
        if (!cursors_sent.insert(*all.next).second)
            co_return base::fail(OperationError(
                zv_core::ExchangeError::parsing("Unable to parse order: the page cursor " + *all.next + " came back")));
        query = QueryParams{{"cursor", *all.next}};
    }
    co_return models::unified_orders_from_open_orders(std::move(all.results), market);
}

Task<OperationResult<Client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair>,
                                                                     std::optional<zv_core::ExtraParams>) const {
    co_return models::symbol_info_from_strategies(strategies_, market);
}

Task<OperationResult<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::optional<std::string> strategy_id;
    if (extra_params) {
        if (auto found = extra_params->find("strategy_id"); found != extra_params->end()) strategy_id = found->second;
    }
    if (!strategy_id) co_return base::fail(OperationError("strategy_id is required!"));
    if (!path_segment_allowed(*strategy_id))
        co_return base::fail(OperationError("The strategy_id holds characters a request path cannot carry"));
    auto uri = build_request_uri(base_url_, "/v1/fs/strategies/" + *strategy_id + "/order-book", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Get, std::move(*uri), std::nullopt,
                                          "get_order_book_snapshot", "Order book for Paradigm future spread dashboard");
    if (!response) co_return base::fail(std::move(response).error());
    auto book = read_logged<models::OrderBookSnapshot>(log_target, "get_order_book_snapshot", *response,
                                                       "Unable to parse order book: ");
    if (!book) co_return base::fail(std::move(book).error());
    co_return models::unified_order_book_from_snapshot(*book, market);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::rest
