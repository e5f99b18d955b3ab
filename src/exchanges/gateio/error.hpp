#pragma once
// Gate.io's error body {"label": "..", "message": ".."} and its mapping onto the shared error
// kinds. Any body that is not such an object is no error under a 2xx status: the endpoint then
// reads its own record. Under any other status it is an error naming the status (a gateway's
// page, an empty 500), so that an operation that does not read its answer never passes for done. The error's message is the label; it carries no code. The futures
// markets (inverse, linear) and the others (option, spot, spot margin) use different tables.
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "exchanges/shared/unexpected_status.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges::gateio {

struct Err {
    std::string label;
    std::string message;
};

enum class LabelTable { Futures, SpotAndOption };

/// The kind a label stands for in `table`: exact, case-sensitive comparison; Unknown otherwise.
zv_core::ExchangeErrorType::Kind label_kind(LabelTable table, std::string_view label);

/// No error unless `body` is a Gate.io error object; then the label's kind with the label as message.
std::optional<zv_core::ExchangeError> map_error_label(LabelTable table, std::string_view body);

template <LabelTable table>
std::optional<zv_core::ExchangeError> map_response(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                   const zv_core::client::rest::RestResponse& response) {
    if (auto error = map_error_label(table, response.content)) return error;
    return map_unexpected_status(handler, response);
}

using FuturesErrorMapper = ErrorMapperOf<map_response<LabelTable::Futures>>;
using SpotErrorMapper = ErrorMapperOf<map_response<LabelTable::SpotAndOption>>;

}  // namespace zv_exchanges::gateio

template <>
struct base::json::Codec<zv_exchanges::gateio::Err> : base::json::RecordCodec<zv_exchanges::gateio::Err> {
    using T = zv_exchanges::gateio::Err;
    static constexpr std::string_view name = "Err";
    static constexpr auto fields =
        std::make_tuple(base::json::field("label", &T::label), base::json::field("message", &T::message));
};
