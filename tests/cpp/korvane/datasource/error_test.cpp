#include <gtest/gtest.h>

#include "korvane/datasource/error.hpp"

namespace {

using korvane::datasource::CarriedError;
using korvane::datasource::DatasourceError;
using korvane::datasource::DataSourceClientError;

TEST(DatasourceError, DebugFormEscapesText) {
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid api key", R"(DatasourceError { _error: "Invalid api key" })"},
        {"say \"no\"", R"(DatasourceError { _error: "say \"no\"" })"},
        {"a\\b\nc\td\r\x01", R"(DatasourceError { _error: "a\\b\nc\td\r\u{1}" })"},
        {"caf\xc3\xa9 'x'", "DatasourceError { _error: \"caf\xc3\xa9 'x'\" }"},
        {"", R"(DatasourceError { _error: "" })"},
    };
    for (auto [text, debug] : cases) EXPECT_EQ(DatasourceError{text}.debug(), debug);
}

TEST(DatasourceError, ReadsObjectOrOneStringArray) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads as "boom"
    };
    const Case cases[] = {
        {R"({"_error": "boom", "code": 5})", nullptr},
        {R"({"code": [1, {"x": null}], "_error": "boom"})", nullptr},
        {R"(["boom"])", nullptr},
        {R"({"_error": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({})", "missing field `_error` at line 1 column 2"},
        {R"({"_error": "a", "_error": "b"})", "duplicate field `_error` at line 1 column 24"},
        {R"([])", "invalid length 0, expected struct DatasourceError with 1 element at line 1 column 2"},
        {R"(["a", "b"])", "trailing"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
        {R"("boom")", "invalid type: string \"boom\", expected struct DatasourceError"},
        {"boom", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto read = korvane::datasource::read_datasource_error(c.text);
        if (!c.error) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(read->_error, "boom");
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << c.text << ": " << read.error().to_string();
        }
    }
}

TEST(DataSourceClientError, TextDebugAndCause) {
    const CarriedError ws{"IO error: connection refused", "Io(Os { code: 111 })"};
    const CarriedError json{"expected value at line 1 column 1", "Error(\"expected value\", line: 1, column: 1)"};
    const CarriedError queue{"channel closed", "SendError { .. }"};
    struct Case {
        DataSourceClientError error;
        DataSourceClientError::Kind kind;
        std::string text;
        std::string debug;
        bool has_cause;
    };
    using K = DataSourceClientError::Kind;
    const Case cases[] = {
        {DataSourceClientError::send_ws_message(queue), K::SendWSMessage,
         "Failed to send websocket message: channel closed", "SendWSMessage(SendError { .. })", true},
        {DataSourceClientError::connect_failed(ws), K::ConnectFailed, "Failed to connect: IO error: connection refused",
         "ConnectFailed(Io(Os { code: 111 }))", true},
        {DataSourceClientError::connect_rejected(403, "not \"allowed\""), K::ConnectRejected,
         "Connection rejected: [Code: 403 Forbidden] not \"allowed\"",
         R"(ConnectRejected { status: 403, reason: "not \"allowed\"" })", false},
        {DataSourceClientError::connect_rejected(401, "Unknown reason"), K::ConnectRejected,
         "Connection rejected: [Code: 401 Unauthorized] Unknown reason",
         R"(ConnectRejected { status: 401, reason: "Unknown reason" })", false},
        {DataSourceClientError::connect_rejected(599, ""), K::ConnectRejected,
         "Connection rejected: [Code: 599 <unknown status code>] ", R"(ConnectRejected { status: 599, reason: "" })",
         false},
        {DataSourceClientError::connection_closed("bye"), K::ConnectionClosed, "Connection closed: bye",
         R"(ConnectionClosed { reason: "bye" })", false},
        {DataSourceClientError::deserialization(json), K::Deserialization,
         "Failed to deserialize message from server: expected value at line 1 column 1",
         R"(Deserialization(Error("expected value", line: 1, column: 1)))", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.cause().has_value(), c.has_cause) << c.text;
        base::Error general = c.error.into_error();
        EXPECT_EQ(general.to_string(), c.text);
        EXPECT_EQ(general.causes().size(), c.has_cause ? 1u : 0u);
    }
    EXPECT_EQ(DataSourceClientError::connect_failed(ws).cause(), ws);
}

}  // namespace
