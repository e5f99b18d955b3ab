#pragma once
// The request road both Zoomex REST clients share: a signed (or public) URI, one request
// through the generic REST client, the raw answer logged, then read inside the envelope.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/operation_error.hpp"
#include "exchanges/rest_call.hpp"
#include "exchanges/zoomex/error.hpp"
#include "exchanges/zoomex/headers_builder.hpp"
#include "exchanges/zoomex/models.hpp"
#include "exchanges/zoomex/mod.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::zoomex {

using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderZoomex, ErrorMapper>;
using zv_core::client::rest::Task;

/// What one request is: method, path, parameters, body, and its names in the log records.
struct Request {
    zv_core::client::rest::HttpMethod method = zv_core::client::rest::HttpMethod::Get;
    std::string_view path;
    QueryParams params;
    bool sign = true;
    std::optional<base::json::Value> body;
    std::string_view name;
    std::string description;
};

/// Sends `request` and hands back the answer, or the request's error; nothing is sent when the
/// URI cannot be built.
Task<OperationResult<zv_core::client::rest::RestResponse>> send(const RestClient& rest_client,
                                                                const QuerySigner& signer, std::string_view host,
                                                                Request request);

/// "BTCUSDT": base and quote run together, the key of the symbol maps and every "symbol" value.
std::string symbol_text(const zv_core::CurrencyPair& pair);

/// Every entry without a pair, else the pair's entry alone ("Unable to find symbol info for
/// BTCUSDT" when there is none).
OperationResult<std::map<std::string, zv_core::UnifiedSymbolInfo>> select_symbol_info(
    const std::map<std::string, zv_core::UnifiedSymbolInfo>& symbols, const std::optional<zv_core::CurrencyPair>& pair);

/// The cancel parameters: "symbol" ("Symbol is required!" without a pair) and "order_id" or
/// "order_link_id" by the kind of id; extra parameters are not read.
OperationResult<QueryParams> cancel_params(const zv_core::CancelOrderRequest& request);

/// The open-order parameters: "symbol" for a pair, and the extra parameters "order", "page",
/// "limit", "order_status", "orderLinkId" and "orderId" unchanged.
QueryParams open_order_params(const std::optional<zv_core::CurrencyPair>& pair,
                              const std::optional<zv_core::ExtraParams>& extra_params);

/// "<Exchange> does not support <operation>".
OperationError does_not_support(zv_core::Exchange exchange, std::string_view operation);
/// "zoomex_linear API does not support get open positions yet!".
OperationError no_open_positions(zv_core::Exchange exchange);

/// Logs the raw answer of `name` under `log_target`, then reads it as the envelope around T;
/// an answer that does not read fails with ParsingError "Unable to parse order: <why>".
template <class T>
OperationResult<Response<T>> read_response(std::string_view log_target, std::string_view name,
                                           const zv_core::client::rest::RestResponse& response) {
    return read_logged<Response<T>>(log_target, name, response, "Unable to parse order: ");
}

}  // namespace zv_exchanges::zoomex
