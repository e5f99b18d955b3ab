#pragma once
// The error body of OKX answers and the mapping of a response body to the shared error kinds;
// every OKX market maps its responses with these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::okx {

/// {"code": "51000", "msg": ".."}: the code as a JSON integer or a decimal text ("INF" is the
/// largest code). Also read from [msg, code].
struct Error {
    std::string msg;
    std::int64_t code = 0;
};

base::Result<Error, base::json::Error> read_error(std::string_view body);

/// Code 0 is success, and so is code 2 (a batch partly taken: the batch reads each entry's own
/// verdict); any other code is an exchange error; a body that does not read as the error body
/// is a parsing error.
std::optional<zv_core::ExchangeError> map_error_body(std::string_view body);

/// The response's body decides; its status and headers play no part.
std::optional<zv_core::ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

/// The error-body mapper of every OKX client's error handler.
using ErrorMapper = ErrorMapperOf<map_error_code>;
using ExchangeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ErrorMapper>;

}  // namespace zv_exchanges::okx

template <>
struct base::json::Codec<zv_exchanges::okx::Error> : base::json::RecordCodec<zv_exchanges::okx::Error> {
    using T = zv_exchanges::okx::Error;
    static constexpr std::string_view name = "Error";
    static constexpr auto fields = std::make_tuple(
        base::json::field("msg", &T::msg),
        base::json::field("code", &T::code).read_with(&zv_core::utils::deserializer::deserialize_string_or_i64));
};
