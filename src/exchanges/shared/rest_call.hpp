#pragma once
// One request through a connector's generic REST client, and the reading of its answer: the
// request road every connector built on OperationResult shares.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges {

/// Sends `body` (none for a GET or when absent) to `uri` with `method` and hands back the answer,
/// or the request's ExchangeError. `name` and `description` go into the request's log records.
template <class RestClient>
zv_core::client::rest::Task<OperationResult<zv_core::client::rest::RestResponse>> send_request(
    const RestClient& rest_client, zv_core::client::rest::HttpMethod method, boost::urls::url uri,
    std::optional<base::json::Value> body, std::string_view name, std::string description) {
    zv_core::client::rest::RestResult response =
        base::fail(zv_core::ExchangeError::from_type(zv_core::ExchangeErrorType::Kind::Unknown));
    if (method == zv_core::client::rest::HttpMethod::Get) {
        response = co_await rest_client.template get<base::json::Value>(std::move(uri), std::move(body), std::nullopt,
                                                                        name, std::move(description));
    } else if (method == zv_core::client::rest::HttpMethod::Delete) {
        response = co_await rest_client.template delete_<base::json::Value>(std::move(uri), std::move(body),
                                                                            std::nullopt, name, std::move(description));
    } else {
        response = co_await rest_client.template post<base::json::Value>(std::move(uri), std::move(body), std::nullopt,
                                                                         name, std::move(description));
    }
    if (!response) co_return base::fail(OperationError(std::move(response).error()));
    co_return std::move(*response);
}

/// Logs the raw answer of `name` at debug level under `log_target` ("Raw response from [name]:
/// ..."), then reads its content as T; content that does not read fails with a ParsingError
/// led by `what` ("Unable to parse order: ").
template <class T>
OperationResult<T> read_logged(std::string_view log_target, std::string_view name,
                               const zv_core::client::rest::RestResponse& response, std::string_view what) {
    KV_DEBUG(log_target, "Raw response from [{}]: {}", name, response.to_string());
    auto read = base::json::from_str<T>(response.content);
    if (!read)
        return base::fail(
            OperationError(zv_core::ExchangeError::parsing(std::string(what) + read.error().to_string())));
    return std::move(*read);
}

}  // namespace zv_exchanges
