/*
 * Checks how an OKX reply body becomes an error, in two layers. read_error takes the code and
 * message out of the JSON or says why it cannot, and map_error_body turns them into an
 * ExchangeError, gives nullopt for code 0 and wraps an unreadable body in a parsing error.
 * Expected texts are compared exactly, so a change of wording in either function fails here. The
 * codes of an unknown fate come from a shared list, so a code added there is tested without an
 * edit here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/okx/error.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"

namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using zv_exchanges::okx::map_error_body;
using zv_exchanges::okx::read_error;

// The text "INF" saturates to the largest int64 instead of failing. A JSON array is read by
// position, message first and code second, so ["Invalid symbol.","-7"] gives code -7.
TEST(OkxErrorBody, CodeReadsFromNumberOrText) {
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {R"({"code":-1121,"msg":"Invalid symbol."})", -1121},
        {R"({"msg":"Invalid symbol.","code":"51000"})", 51000},
        {R"({"code":"INF","msg":"Invalid symbol."})", std::numeric_limits<std::int64_t>::max()},
        {R"(["Invalid symbol.","-7"])", -7},
    };
    for (const auto& [text, code] : cases) {
        auto error = read_error(text);
        ASSERT_TRUE(error) << text << ": " << error.error().to_string();
        EXPECT_EQ(error->code, code);
        EXPECT_EQ(error->msg, "Invalid symbol.");
    }
    // Reading does not judge: code 0 with an empty message is still a readable error here, and it
    // is map_error_body that turns it into no error.
    auto empty = read_error(R"({"code":"0","msg":""})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->code, 0);
    EXPECT_EQ(empty->msg, "");
}

// These bodies are well-formed JSON and fail on their shape alone. 1.5 is refused, not truncated
// to 1, and a repeated key is refused even though both values agree.
TEST(OkxErrorBody, RefusedShapesNameTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"code":"12a","msg":"x"})", "invalid digit found in string"},
        {R"({"code":true,"msg":"x"})", "data did not match any variant of untagged enum StringOrI64"},
        {R"({"code":1.5,"msg":"x"})", "data did not match any variant of untagged enum StringOrI64"},
        {R"({"code":1,"msg":null})", "invalid type: null, expected a string"},
        {R"({"code":1,"code":1,"msg":"x"})", "duplicate field `code`"},
        {R"({"code":1})", "missing field `msg`"},
        {R"({"msg":"x"})", "missing field `code`"},
    };
    for (const auto& [text, message] : cases) {
        auto error = read_error(text);
        ASSERT_FALSE(error) << text;
        EXPECT_EQ(error.error().message(), message) << text;
    }
}

TEST(OkxErrorMapping, CodesMapToKindsAtTheirBoundaries) {
    using K = ExchangeErrorType::Kind;
    // A range is tested at both ends and just outside: 50100 and 50120 are Authentication while
    // 50099 and 50121 are Unknown, and 51000 to 51326 is treated the same way.
    const std::vector<std::pair<std::int64_t, K>> cases{
        {52916, K::InsufficientFunds}, {52915, K::Unknown},      {52917, K::Unknown},
        {50100, K::Authentication},    {50120, K::Authentication}, {50099, K::Unknown},
        {50121, K::Unknown},           {51000, K::InvalidOrder}, {51326, K::InvalidOrder},
        {50999, K::Unknown},           {51327, K::Unknown},      {1, K::Unknown},
        {-1, K::Unknown},
        // The time-outs among the order codes refuse nothing: of kind Unknown, as OKX's other
        // codes of an unknown fate are.
        {51053, K::InvalidOrder},      {51054, K::Unknown},      {51055, K::InvalidOrder},
        {51149, K::Unknown},           {50001, K::Unknown},      {50004, K::Unknown},
        {50026, K::Unknown},
    };
    for (const auto& [code, kind] : cases) {
        const std::string body = R"({"code":")" + std::to_string(code) + R"(","msg":"from okx","data":[]})";
        EXPECT_EQ(map_error_body(body), ExchangeError(kind, "from okx", code)) << code;
    }
}

// No code by which OKX says it cannot tell what became of a request reads as a refusal, as an
// answer or as one refused entry's verdict.
TEST(OkxErrorMapping, CodesOfAnUnknownFateAreNoRefusal) {
    for (const std::int64_t code : zv_exchanges::unknown_fate::okx().codes) {
        const std::string answer = R"({"code":")" + std::to_string(code) + R"(","msg":"timed out","data":[]})";
        EXPECT_EQ(map_error_body(answer), ExchangeError(ExchangeErrorType::Unknown, "timed out", code)) << code;
        // The outer code 1 and its empty message say nothing useful, so the expected error takes
        // its code and text from sCode and sMsg of the entry in data.
        const std::string entry = R"({"code":"1","msg":"","data":[{"ordId":"","clOrdId":"a","sCode":")" +
                                  std::to_string(code) + R"(","sMsg":"timed out"}]})";
        EXPECT_EQ(map_error_body(entry), ExchangeError(ExchangeErrorType::Unknown, "timed out", code)) << code;
    }
}

TEST(OkxErrorMapping, SuccessAndRateLimit) {
    for (const char* text : {R"({"code":0,"msg":"anything"})", R"({"code":"0","msg":"","data":[{"ordId":"1"}]})"})
        EXPECT_EQ(map_error_body(text), std::nullopt) << text;
    // A rate limit keeps OKX's reason and code.
    EXPECT_EQ(map_error_body(R"({"code":50011,"msg":"Too Many Requests"})"),
              ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "Too Many Requests", 50011));
    EXPECT_EQ(map_error_body(R"({"code":"50011","msg":"x"})"),
              ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "x", 50011));
}

TEST(OkxErrorMapping, UnreadableBodiesAreParsingErrorsCarryingTheBody) {
    for (const std::string text : {"<html>Bad gateway</html>", "", R"({"data":[]})", R"([1])"}) {
        auto error = map_error_body(text);
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->error_type, ExchangeErrorType::ParsingError);
        EXPECT_EQ(error->code, std::nullopt);
        EXPECT_TRUE(error->message.starts_with("Unable to parse response.content: ")) << error->message;
        EXPECT_TRUE(error->message.ends_with("\n" + text)) << error->message;
    }
    // The position counts characters of the body: {"msg":"x"} is 11 long, and the missing field is
    // noticed at its closing brace.
    EXPECT_EQ(map_error_body(R"({"msg":"x"})")->message,
              "Unable to parse response.content: missing field `code` at line 1 column 11\n{\"msg\":\"x\"}");
}

}  // namespace
