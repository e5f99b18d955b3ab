#include "korvane/datasource/error.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"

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

std::string status_text(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (auto [code, phrase] : phrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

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
