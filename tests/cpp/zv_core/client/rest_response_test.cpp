/*
 * Pins the exact texts into which the REST client turns responses, headers, HTTP methods and
 * failures, along with the result of its UTF-8 check. The larger tests walk a table of inputs and
 * expected values, and no test leaves state for another. The pieces meet in the failure messages:
 * a body that is not UTF-8 is reported with the byte-string form and the Utf8Error debug text that
 * other tests here check alone, so one change of wording can fail several tests.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "zv_core/client/rest/failures.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace {

using namespace zv_core::client::rest;
using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
namespace http = zv_core::client::http;

// `times` counts pieces, not bytes: the three-byte euro sign repeated 1000 times gives 3000 bytes.
// Zero gives an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RestResponse, DisplayCutsContentAtFifteenHundredCharacters) {
    struct Case {
        std::string content;
        std::string shown;
    };
    // The limit counts characters, not bytes, and the cut leaves no mark. 1000 euro signs pass
    // whole at 3000 bytes, while 1600 two-byte letters shrink from 3200 bytes to 3000, which is
    // 1500 letters.
    const std::vector<Case> cases = {
        {"", ""},
        {repeat("a", 1500), repeat("a", 1500)},
        {repeat("a", 1501), repeat("a", 1500)},
        {repeat("\xe2\x82\xac", 1000), repeat("\xe2\x82\xac", 1000)},  // 3000 bytes, 1000 characters
        {repeat("\xc3\xa9", 1600), repeat("\xc3\xa9", 1500)},          // cut on a character boundary
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        RestResponse response{404, c.content, {}};
        EXPECT_EQ(response.to_string(), "status: 404, content: " + c.shown + ", header: {}");
    }
}

TEST(RestResponse, HeaderMapGroupsNamesAndEscapesValues) {
    // The second cookie is added after X-Quote and in another case, to show that equal names are
    // joined at the place of the first one.
    HeaderMap header(http::Headers{{"Content-Type", "application/json"},
                                   {"Set-Cookie", "a=1"},
                                   {"X-Quote", "say \"hi\"\tnow"},
                                   {"set-cookie", "b=2"},
                                   {"X-Bytes", "\x07\xc3\xa9\\"}});
    // Names come out in lower case. In values a quote gets a backslash, a control byte or a byte
    // above ASCII becomes hex without a leading zero (7 gives \x7), and the tab and the lone
    // backslash stay as they are.
    EXPECT_EQ(header.debug(),
              "{\"content-type\": \"application/json\", \"set-cookie\": \"a=1\", \"set-cookie\": \"b=2\", "
              "\"x-quote\": \"say \\\"hi\\\"\tnow\", \"x-bytes\": \"\\x7\\xc3\\xa9\\\"}");
    // Lookup ignores case. With several values `get` gives the first one added, and `get_all`
    // gives them in the order of adding.
    EXPECT_EQ(header.get("SET-COOKIE"), "a=1");
    EXPECT_EQ(header.get_all("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(header.get("missing"), std::nullopt);
    RestResponse response{200, "{\"secret\":1}", header};
    EXPECT_EQ(response.to_string_without_content(), "status: 200, content: , header: " + header.debug());
}

TEST(RestResponse, MethodTexts) {
    const std::vector<std::pair<HttpMethod, std::string>> cases = {{HttpMethod::Get, "GET"},
                                                                   {HttpMethod::Post, "POST"},
                                                                   {HttpMethod::Put, "PUT"},
                                                                   {HttpMethod::Delete, "DELETE"},
                                                                   {HttpMethod::Patch, "PATCH"}};
    // The index doubles as the enum's expected number, so the table must stay in that order: Get
    // is 0 and Patch is 4.
    for (std::size_t value = 0; value < cases.size(); ++value) {
        const auto& [method, text] = cases[value];
        EXPECT_EQ(static_cast<std::size_t>(method), value);
        EXPECT_EQ(as_str(method), text);
    }
}

TEST(RestFailures, StrictUtf8Check) {
    struct Case {
        std::string bytes;
        std::optional<Utf8Error> error;
    };
    // The first number counts the valid bytes before the fault, the second the bytes at fault. In
    // the "ab" case f0 90 could begin a character but 41 breaks it, giving 2 and 2. No length
    // means the input ended while the sequence could still be completed.
    const std::vector<Case> cases = {
        {"plain ascii", std::nullopt},
        {"\xef\xbb\xbf{\"k\":\"\xe2\x82\xac\xf0\x9f\x98\x80\"}", std::nullopt},  // BOM, euro, emoji
        {"ok\xff", Utf8Error{2, 1}},
        {"\xff", Utf8Error{0, 1}},
        {"\xe2\x82", Utf8Error{0, std::nullopt}},  // ends inside a sequence
        {"ab\xf0\x90\x41", Utf8Error{2, 2}},
        {"\xc0\xaf", Utf8Error{0, 1}},             // overlong
        {"\xed\xa0\x80", Utf8Error{0, 1}},         // surrogate
        {"\xf4\x90\x80\x80", Utf8Error{0, 1}},     // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(check_utf8(c.bytes), c.error);
    }
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((Utf8Error{2, 1}).debug(), "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
    EXPECT_EQ((Utf8Error{0, std::nullopt}).debug(), "Utf8Error { valid_up_to: 0, error_len: None }");
}

TEST(RestFailures, CatalogueTextsAndKinds) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const http::TransportError refused(http::FailurePoint::NotSent, http::FailureCause::Connect,
                                       "failed to connect to localhost:1: Connection refused");
    // The cause's name is put before the transport error's own message.
    const std::string refused_text = "Connect: failed to connect to localhost:1: Connection refused";
    base::json::Error positioned("key must be a string");
    positioned.set_position(3, 14);
    struct Case {
        ExchangeError error;
        ExchangeErrorType::Kind kind;
        std::string message;
    };
    // The wording is matched exactly, down to the capital in the GET time-out that DELETE and
    // PATCH lack. A JSON error names its line and column only once a position is set.
    const std::vector<Case> cases = {
        {send_failure(HttpMethod::Post, id, refused), ExchangeErrorType::Send,
         "Unable to send POST request, request_id: " + id + ": " + refused_text},
        {body_read_failure(id, refused), ExchangeErrorType::ParsingError,
         "Unable to convert response body to bytes, request_id: " + id + ": " + refused_text},
        {body_utf8_failure("ok\xff", id, Utf8Error{2, 1}), ExchangeErrorType::ParsingError,
         "Unable to convert response content from utf8: b\"ok\\xff\", request_id: " + id +
             ": Utf8Error { valid_up_to: 2, error_len: Some(1) }"},
        {timeout_failure(HttpMethod::Get, std::chrono::seconds(10)), ExchangeErrorType::Timeout, "Request timed out in 10s"},
        {timeout_failure(HttpMethod::Delete, std::chrono::seconds(10)), ExchangeErrorType::Timeout,
         "request timed out in 10s"},
        {timeout_failure(HttpMethod::Patch, std::chrono::milliseconds(250)), ExchangeErrorType::Timeout,
         "request timed out in 250ms"},
        {body_encode_failure(base::json::Error("unsupported value")), ExchangeErrorType::ParsingError, "unsupported value"},
        {body_encode_failure(positioned), ExchangeErrorType::ParsingError, "key must be a string at line 3 column 14"},
        {body_collect_failure(refused), ExchangeErrorType::ParsingError, refused_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.error_type.kind(), c.kind);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(c.error.code, std::nullopt);
    }
}

TEST(RestFailures, ByteStringEscapesEveryByteAndCutsNothing) {
    // The length is needed because the text holds a zero byte; without it the string would end
    // after six of its 11 bytes.
    EXPECT_EQ(byte_string(std::string("a\n\r\t\\\"\0~\x7f\x80\xff", 11)), "b\"a\\n\\r\\t\\\\\\\"\\0~\\x7f\\x80\\xff\"");
    const std::string big(3 << 20, 'x');
    // The three extra characters are the leading b and the two quotes, so none of the 3145728
    // bytes is dropped, unlike in a response's display.
    EXPECT_EQ(byte_string(big).size(), big.size() + 3);
}

}  // namespace
