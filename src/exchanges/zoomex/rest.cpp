#include "exchanges/zoomex/rest.hpp"

#include "exchanges/shared/symbol_lookup.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::zoomex {

std::string symbol_text(const zv_core::CurrencyPair& pair) { return pair.join(std::nullopt); }

OperationResult<std::map<std::string, zv_core::UnifiedSymbolInfo>> select_symbol_info(
    const std::map<std::string, zv_core::UnifiedSymbolInfo>& symbols,
    const std::optional<zv_core::CurrencyPair>& pair) {
    return select_symbol(symbols, pair ? std::optional<std::string>(symbol_text(*pair)) : std::nullopt);
}

OperationResult<base::Unit> protection_amounts(const zv_core::ExtraParams& extra_params) {
    for (const char* key : {"take_profit", "stop_loss"})
        if (auto found = extra_params.find(key); found != extra_params.end())
            KV_TRY(check_finite_text(found->second, key));
    return base::Unit{};
}

std::optional<std::string_view> time_in_force_text(const zv_core::OrderRequest& request) {
    // Zoomex's contract API takes the policies GTC, IOC, FOK and PostOnly
    // (https://zoomexglobal.github.io/docs/v3/order/create-order); its v1 order endpoints, the
    // ones korvane calls, name them as their order records do.
    using Kind = zv_core::OrderType::Kind;
    const Kind kind = request.order_type.kind();
    if (request.post_only && kind == Kind::Limit) return "PostOnly";
    if (kind == Kind::Market) return "ImmediateOrCancel";
    switch (request.time_in_force) {
        case zv_core::TimeInForce::GTC: return "GoodTillCancel";
        case zv_core::TimeInForce::IOC: return "ImmediateOrCancel";
        case zv_core::TimeInForce::FOK: return "FillOrKill";
        case zv_core::TimeInForce::PostOnly: return "PostOnly";
        case zv_core::TimeInForce::UNKNOWN: return std::nullopt;
    }
    return std::nullopt;
}

OperationResult<QueryParams> cancel_params(const zv_core::CancelOrderRequest& request) {
    if (!request.currency_pair) return base::fail(OperationError("Symbol is required!"));
    QueryParams params{{"symbol", symbol_text(*request.currency_pair)}};
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id))
        params["order_id"] = id->value;
    else
        params["order_link_id"] = std::get<zv_core::ClientOrderId>(request.order_id).value;
    return params;
}

QueryParams open_order_params(const std::optional<zv_core::CurrencyPair>& pair,
                              const std::optional<zv_core::ExtraParams>& extra_params) {
    QueryParams params;
    if (pair) params["symbol"] = symbol_text(*pair);
    if (extra_params) {
        for (const char* key : {"order", "page", "limit", "order_status", "orderLinkId", "orderId"})
            if (auto found = extra_params->find(key); found != extra_params->end()) params[key] = found->second;
    }
    return params;
}

bool asks_open_orders(const QueryParams& query) {
    return !query.contains("order_status") && !query.contains("orderLinkId") && !query.contains("orderId") &&
           !query.contains("order_link_id") && !query.contains("order_id");
}

bool is_finished(std::string_view order_status) {
    return order_status == "Filled" || order_status == "Cancelled" || order_status == "PartiallyFilledCanceled" ||
           order_status == "Rejected" || order_status == "Deactivated";
}

OperationError does_not_support(zv_core::Exchange exchange, std::string_view operation) {
    return OperationError(fmt::format("{} does not support {}", zv_core::enum_name(exchange), operation));
}

OperationError no_open_positions(zv_core::Exchange exchange) {
    return OperationError(fmt::format("{} API does not support get open positions yet!", zv_core::to_string(exchange)));
}

using zv_core::client::rest::HttpMethod;

Task<OperationResult<zv_core::client::rest::RestResponse>> send(const RestClient& rest_client,
                                                                const QuerySigner& signer, std::string_view host,
                                                                Request request) {
    auto uri = signer.uri(host, request.path, std::move(request.params), request.sign);
    if (!uri) co_return base::fail(std::move(uri).error());
    co_return co_await send_request(rest_client, request.method, std::move(*uri), std::move(request.body), request.name,
                                    std::move(request.description));
}

Task<OperationResult<zv_core::UnifiedOrder<CancelOrderResult>>> send_cancel(Connection connection,
                                                                             std::string_view path,
                                                                             zv_core::CancelOrderRequest request) {
    auto params = cancel_params(request);
    if (!params) co_return base::fail(std::move(params).error());
    Request call{HttpMethod::Post, path, std::move(*params), true, std::nullopt, "cancel_order", "Cancel order"};
    auto cancelled = co_await fetch<CancelOrderResult>(connection, std::move(call));
    if (!cancelled) co_return base::fail(std::move(cancelled).error());
    co_return cancel_to_unified(std::move(*cancelled), connection.market);
}

Task<OperationResult<std::vector<zv_core::UnifiedBalance>>> fetch_balances(Connection connection) {
    Request call{HttpMethod::Get,     "/private/v1/asset/wallet/balance", {}, true, std::nullopt, "get_account_balance",
                 "Get wallet balance"};
    auto wallet = co_await fetch<BalanceMap>(connection, std::move(call));
    if (!wallet) co_return base::fail(std::move(wallet).error());
    co_return to_unified_balances(*wallet, connection.market);
}

Task<OperationResult<zv_core::UnifiedOrder<base::json::Value>>> MarketClient::replace_order(
    zv_core::ReplaceOrderRequest) const {
    co_return base::fail(does_not_support(market_, "replace_order"));
}

Task<OperationResult<std::vector<zv_core::UnifiedPosition>>> MarketClient::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(no_open_positions(market_));
}

Task<OperationResult<std::vector<zv_core::UnifiedBalance>>> MarketClient::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    co_return co_await fetch_balances(connection());
}

Task<OperationResult<zv_core::UnifiedOrderBook>> MarketClient::get_order_book_snapshot(
    zv_core::CurrencyPair, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(does_not_support(market_, "get_order_book_snapshot"));
}

base::text::DebugStruct MarketClient::debug_fields() const {
    base::text::DebugStruct out("Client");
    out.field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field_text("api_key", "\"<redacted>\"")
        .field("recv_window", signer_.recv_window())
        .field_text("rkey", signer_.key().debug());
    return out;
}

}  // namespace zv_exchanges::zoomex
