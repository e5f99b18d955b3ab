#pragma once
// KuCoin's error answer and the one error-body mapper of the linear, inverse, spot and
// spot-margin clients: {"code": "<decimal text>", "msg": ".."}. Code 200000 is success,
// 200001-200003 an invalid order, 400001-400007 an authentication failure, anything else
// Unknown. A body that does not read as that answer (a success answer has "data" and no "msg";
// a numeric "code" is not KuCoin's error form) is no error under a 2xx status: the operation's
// own reading decides. Under any other status it is an error naming the status (a gateway's
// page, an empty 500): an operation that does not read its answer must not pass for done.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::kucoin {

struct Err {
    std::int64_t code = 0;
    std::string msg;
};

std::optional<zv_core::ExchangeError> map_error_body(std::string_view body);

/// The response's content decides; a non-2xx status without KuCoin's error object is Unknown
/// "Unexpected status <status>: <body start>".
std::optional<zv_core::ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

using ErrorMapper = ErrorMapperOf<map_error_code>;
using ExchangeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ErrorMapper>;

}  // namespace zv_exchanges::kucoin

template <>
struct base::json::Codec<zv_exchanges::kucoin::Err> : base::json::RecordCodec<zv_exchanges::kucoin::Err> {
    using T = zv_exchanges::kucoin::Err;
    static constexpr std::string_view name = "Err";
    static constexpr auto fields = std::make_tuple(
        base::json::field("code", &T::code)
            .read_with(&zv_core::utils::deserializer::deserialize_i64_from_string)
            .write_with(&zv_core::utils::deserializer::serialize_i64_as_string),
        base::json::field("msg", &T::msg));
};
