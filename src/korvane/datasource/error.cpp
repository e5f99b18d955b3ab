#include "korvane/datasource/error.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "zv_core/client/http/http_types.hpp"

template <>
struct base::json::Codec<korvane::datasource::DatasourceError> : base::json::RecordCodec<korvane::datasource::DatasourceError> {
    static constexpr std::string_view name = "DatasourceError";
    static constexpr auto fields = std::make_tuple(base::json::field("_error", &korvane::datasource::DatasourceError::_error));
};

namespace korvane::datasource {

std::string DatasourceError::debug() const {
    return base::text::DebugStruct("DatasourceError").field("_error", _error).finish();
}

base::Result<DatasourceError, base::json::Error> read_datasource_error(std::string_view text) {
    return base::json::from_str<DatasourceError>(text);
}

base::Result<DatasourceError, base::json::Error> datasource_error_from_value(const base::json::Value& value) {
    return base::json::read<DatasourceError>(value);
}

std::string status_text(std::uint16_t status) { return zv_core::client::http::status_text(status); }

DataSourceClientError DataSourceClientError::send_ws_message(CarriedError queue_error) {
    return {Kind::SendWSMessage, std::move(queue_error), 0, {}};
}
DataSourceClientError DataSourceClientError::connect_failed(CarriedError ws_error) {
    return {Kind::ConnectFailed, std::move(ws_error), 0, {}};
}
DataSourceClientError DataSourceClientError::connect_rejected(std::uint16_t status, std::string reason) {
    return {Kind::ConnectRejected, std::nullopt, status, std::move(reason)};
}
DataSourceClientError DataSourceClientError::connection_closed(std::string reason) {
    return {Kind::ConnectionClosed, std::nullopt, 0, std::move(reason)};
}
DataSourceClientError DataSourceClientError::deserialization(CarriedError json_error) {
    return {Kind::Deserialization, std::move(json_error), 0, {}};
}

std::string DataSourceClientError::text() const {
    switch (kind_) {
        case Kind::SendWSMessage: return "Failed to send websocket message: " + cause_->text;
        case Kind::ConnectFailed: return "Failed to connect: " + cause_->text;
        case Kind::ConnectRejected: return fmt::format("Connection rejected: [Code: {}] {}", status_text(status_), reason_);
        case Kind::ConnectionClosed: return "Connection closed: " + reason_;
        case Kind::Deserialization: return "Failed to deserialize message from server: " + cause_->text;
    }
    return {};
}

std::string DataSourceClientError::debug() const {
    switch (kind_) {
        case Kind::SendWSMessage: return fmt::format("SendWSMessage({})", cause_->debug);
        case Kind::ConnectFailed: return fmt::format("ConnectFailed({})", cause_->debug);
        case Kind::ConnectRejected:
            return fmt::format("ConnectRejected {{ status: {}, reason: {} }}", status_, base::text::debug_quoted(reason_));
        case Kind::ConnectionClosed: return fmt::format("ConnectionClosed {{ reason: {} }}", base::text::debug_quoted(reason_));
        case Kind::Deserialization: return fmt::format("Deserialization({})", cause_->debug);
    }
    return {};
}

base::Error DataSourceClientError::into_error() const {
    if (!cause_) return base::Error(text());
    return base::Error(cause_->text).context(text());
}

}  // namespace korvane::datasource
