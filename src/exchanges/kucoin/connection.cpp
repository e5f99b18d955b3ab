#include "exchanges/kucoin/connection.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"

namespace zv_exchanges::kucoin {

using zv_core::Exchange;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RestResponse;

std::string_view log_target(Exchange market) {
    switch (market) {
        case Exchange::KucoinLinear: return "zv_exchanges::kucoin::linear::rest::client";
        case Exchange::KucoinInverse: return "zv_exchanges::kucoin::inverse::rest::client";
        case Exchange::KucoinSpotMargin: return "zv_exchanges::kucoin::spotmargin::rest::client";
        default: return "zv_exchanges::kucoin::spot::rest::client";
    }
}

base::Outcome<Connection> Connection::create(Exchange market, ClientInputs& inputs) {
    const ApiType api_type = api_type_of(market);
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : kucoin::client_id(api_type);
    ExchangeErrorHandler handler(false, id, market);
    // KuCoin counts one resource pool per account for spot and margin ("Spot (include Margin)")
    // and one for futures ("Rate Limit", https://www.kucoin.com/docs-new/rate-limit): the clients of
    // one pool and key share one pace, so that spot's and margin's lists take list_rate's share of
    // their pool together.
    const std::string_view pool = api_type == ApiType::Spot ? "KuCoin spot" : "KuCoin futures";
    auto pace = zv_core::client::rest::account_pace(pool, inputs.api_key, inputs.options.pace_clock);
    HeadersBuilderKucoin signer(api_type, std::move(inputs.api_key), inputs.api_secret, inputs.api_passphrase);
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(inputs.options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return Connection(market, std::move(*rest_client), std::move(pace), host(api_type, inputs.environment, Channel::Rest),
                      std::move(id));
}

Task<Result<RestResponse>> Connection::send(HttpMethod method, std::string_view path, std::optional<QueryParams> query,
                                            std::optional<base::json::Value> body, std::string_view operation,
                                            std::string description) const {
    const bool with_query = query.has_value();
    auto uri = build_request_uri(path, query, with_query);
    if (!uri) co_return base::fail(ClientError(std::move(uri).error()));
    zv_core::client::rest::RestResult response = RestResponse{};
    switch (method) {
        case HttpMethod::Get:
            response = co_await rest_client_.get<base::json::Value>(std::move(*uri), std::nullopt, std::nullopt, operation,
                                                                    std::move(description));
            break;
        case HttpMethod::Delete:
            response = co_await rest_client_.delete_<base::json::Value>(std::move(*uri), std::nullopt, std::nullopt,
                                                                        operation, std::move(description));
            break;
        default:
            response = co_await rest_client_.post<base::json::Value>(std::move(*uri), std::move(body), std::nullopt,
                                                                     operation, std::move(description));
            break;
    }
    if (!response) co_return base::fail(ClientError(std::move(response).error()));
    KV_DEBUG(log_target(market_), "Raw response from [{}]: {}", operation, response->to_string());
    co_return std::move(*response);
}

Result<client::SymbolInfoMap> Connection::find_symbol_info(const client::SymbolInfoMap& unified,
                                                           const std::optional<zv_core::CurrencyPair>& pair) const {
    if (!pair) return unified;
    auto found = unified.find(pair->to_exchange_symbol(market_));
    if (found == unified.end()) return base::fail(ClientError("Unable to find symbol info for " + pair->join(std::nullopt)));
    return client::SymbolInfoMap{*found};
}

Task<Result<base::Unit>> Connection::cancel_all(zv_core::CurrencyPair pair, std::string_view path,
                                                std::string description, std::string_view trade_type) const {
    QueryParams query{{"symbol", pair.to_exchange_symbol(market_)}};
    if (!trade_type.empty()) query["tradeType"] = std::string(trade_type);
    auto response = co_await send(HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_all_orders",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

QueryParams Connection::open_order_query(const std::optional<zv_core::CurrencyPair>& pair,
                                         const std::optional<zv_core::ExtraParams>& extra_params,
                                         std::initializer_list<const char*> passed) const {
    QueryParams query{{"status", "active"}};
    if (pair) query["symbol"] = pair->to_exchange_symbol(market_);
    if (extra_params)
        for (const char* key : passed)
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    return query;
}

std::string plain_number(double value) { return base::text::format_f64(value); }

Result<std::string> exact_flag(const std::string& key, const std::string& value, FlagText text) {
    if (value == "true" || value == "false") return value;
    if (text == FlagText::Plain)
        return base::fail(ClientError(
            fmt::format("Unable to parse {} value: {}, error: provided string was not `true` or `false`", key, value)));
    return base::fail(ClientError(fmt::format("Unable to parse {} value: {}, error: ParseBoolError", key,
                                              base::text::debug_quoted(value))));
}

}  // namespace zv_exchanges::kucoin
