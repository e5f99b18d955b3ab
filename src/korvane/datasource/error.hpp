#pragma once
// Errors of the data-service client: the service's own refusal record and the websocket
// connection's error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/json/error.hpp"

namespace korvane::datasource {

/// The service's refusal, sent instead of data. JSON: {"_error": "..."} (other members
/// ignored) or ["..."].
struct DatasourceError {
    std::string _error;

    /// `DatasourceError { _error: "text" }` with the text escaped.
    std::string debug() const;
    bool operator==(const DatasourceError&) const = default;
};

/// Reads a text as the service's refusal record; the JSON reader's error when it is none.
base::Result<DatasourceError, base::json::Error> read_datasource_error(std::string_view text);
base::Result<DatasourceError, base::json::Error> datasource_error_from_value(const base::json::Value& value);

/// An error of another layer carried inside DataSourceClientError: its text and debug forms.
struct CarriedError {
    std::string text;
    std::string debug;
    bool operator==(const CarriedError&) const = default;
};

/// The websocket client's error.
class DataSourceClientError {
public:
    enum class Kind : std::uint8_t { SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization };

    static DataSourceClientError send_ws_message(CarriedError queue_error);
    /// Every websocket transport error becomes ConnectFailed, unchanged.
    static DataSourceClientError connect_failed(CarriedError ws_error);
    static DataSourceClientError connect_rejected(std::uint16_t status, std::string reason);
    static DataSourceClientError connection_closed(std::string reason);
    static DataSourceClientError deserialization(CarriedError json_error);

    Kind kind() const { return kind_; }
    /// The HTTP status of a refused upgrade (0 for other kinds).
    std::uint16_t status() const { return status_; }
    /// The reason of ConnectRejected / ConnectionClosed (empty for other kinds).
    const std::string& reason() const { return reason_; }

    /// e.g. "Connection rejected: [Code: 403 Forbidden] not allowed".
    std::string text() const;
    /// e.g. `ConnectRejected { status: 403, reason: "not allowed" }`, `ConnectFailed(<cause debug>)`.
    std::string debug() const;
    /// The carried error: present for SendWSMessage, ConnectFailed and Deserialization.
    const std::optional<CarriedError>& cause() const { return cause_; }
    /// A general error whose text is text(), with the carried error as its cause.
    base::Error into_error() const;

    bool operator==(const DataSourceClientError&) const = default;

private:
    DataSourceClientError(Kind kind, std::optional<CarriedError> cause, std::uint16_t status, std::string reason)
        : kind_(kind), cause_(std::move(cause)), status_(status), reason_(std::move(reason)) {}

    Kind kind_;
    std::optional<CarriedError> cause_;
    std::uint16_t status_ = 0;
    std::string reason_;
};

/// "403 Forbidden": the code and its standard reason phrase.
std::string status_text(std::uint16_t status);

}  // namespace korvane::datasource
