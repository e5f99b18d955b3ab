/*
 * Pins how a Binance error body is read and then classified. read_error turns the text into a code
 * and msg, or into a failure with a worded reason; map_error_body picks an error kind from the
 * code and gives an empty optional when the text is not of that shape. The first two tests cover
 * the reading, the next two feed the mapping well-formed bodies from one helper, and the last
 * feeds it raw text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/error.hpp"

namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using zv_exchanges::binance::map_error_body;
using zv_exchanges::binance::read_error;

// Pastes msg in unescaped, so a quote or backslash in it would break the JSON; body(-1014) gives
// {"code":-1014,"msg":"text"}.
std::string body(std::int64_t code, const std::string& msg = "text") {
    return R"({"code":)" + std::to_string(code) + R"(,"msg":")" + msg + R"("})";
}

TEST(BinanceErrorBody, ReadsObjectAndArrayForms) {
    // Object keys may come in either order and an unknown field is skipped, even a nested one. The
    // array form is positional: msg first, then code.
    for (const char* text : {R"({"code":-1121,"msg":"Invalid symbol."})", R"({"msg":"Invalid symbol.","code":-1121})",
                             R"({"code":-1121,"data":[1,{"a":2}],"msg":"Invalid symbol."})",
                             R"( ["Invalid symbol.", -1121] )"}) {
        auto error = read_error(text);
        ASSERT_TRUE(error) << text << ": " << error.error().to_string();
        EXPECT_EQ(error->msg, "Invalid symbol.");
        EXPECT_EQ(error->code, -1121);
    }
}

TEST(BinanceErrorBody, RefusedShapesNameTheReason) {
    // 9223372036854775808 is one past the largest i64. An empty object lacks both fields but
    // reports msg, and the swapped array fails at its first element, where the string belongs.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"code":"51000","msg":"x"})", "invalid type: string \"51000\", expected i64"},
        {R"({"code":1.5,"msg":"x"})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"code":9223372036854775808,"msg":"x"})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"code":1,"msg":null})", "invalid type: null, expected a string"},
        {R"({"msg":"x"})", "missing field `code`"},
        {R"({"code":1})", "missing field `msg`"},
        {R"({})", "missing field `msg`"},
        {R"({"code":1,"code":2,"msg":"x"})", "duplicate field `code`"},
        {R"([])", "invalid length 0, expected struct Error with 2 elements"},
        {R"(["x"])", "invalid length 1, expected struct Error with 2 elements"},
        {R"([-1121,"Invalid symbol."])", "invalid type: integer `-1121`, expected a string"},
        {R"(["x",1,2])", "trailing characters"},
        {"null", "invalid type: null, expected struct Error"},
        {"5", "invalid type: integer `5`, expected struct Error"},
    };
    for (const auto& [text, message] : cases) {
        auto error = read_error(text);
        ASSERT_FALSE(error) << text;
        EXPECT_EQ(error.error().message(), message) << text;
    }
    EXPECT_FALSE(read_error(""));
}

TEST(BinanceErrorMapping, CodesMapToKindsAtTheirBoundaries) {
    using K = ExchangeErrorType::Kind;
    // Ranges are tested at both ends and just outside: -1101 and -1106 map, -1100 and -1107 do
    // not. -2016 stays Unknown between two authentication codes, so those cannot be treated as one
    // range.
    const std::vector<std::pair<std::int64_t, K>> cases{
        {-1014, K::OrderNotFound},      {-1000, K::Unknown},           {-1004, K::ServiceUnavailable},
        {-1008, K::ServiceUnavailable}, {-1009, K::Unknown},           {-1002, K::Unknown},
        {-1101, K::UnviableParameter},  {-1106, K::UnviableParameter}, {-1100, K::Unknown},
        {-1107, K::Unknown},            {-1108, K::InvalidOrder},      {-1136, K::InvalidOrder},
        {-1137, K::Unknown},            {-2014, K::Authentication},    {-2015, K::Authentication},
        {-2017, K::Authentication},     {-4056, K::Authentication},    {-4057, K::Authentication},
        {-2016, K::Unknown},            {-4058, K::Unknown},           {0, K::Unknown},
        {200, K::Unknown},
    };
    for (const auto& [code, kind] : cases) {
        auto error = map_error_body(body(code, "from the exchange"));
        ASSERT_TRUE(error) << code;
        EXPECT_EQ(error->error_type.kind(), kind) << code;
        EXPECT_EQ(*error, ExchangeError(kind, "from the exchange", code)) << code;
    }
}

TEST(BinanceErrorMapping, BothRateLimitsReportTheRequestWeightCode) {
    // The body's own text and the code -1015 are both replaced, so callers see one identical error
    // for either limit.
    for (std::int64_t code : {-1003, -1015})
        EXPECT_EQ(map_error_body(body(code, "Too many new orders")),
                  ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "TOO_MANY_REQUETS", -1003))
            << code;
}

TEST(BinanceErrorMapping, BodiesNotOfTheErrorShapeAreNoError) {
    // An unreadable body must stay distinct from Unknown, which is an error with an unlisted code.
    for (const char* text : {R"([{"orderId":1,"status":"NEW"}])", R"({"code":"-1014","msg":"x"})", R"({"msg":"x"})",
                             R"({"code":-1014})", "<html>502</html>", "", R"({"symbol":"BTCUSDT"})"})
        EXPECT_EQ(map_error_body(text), std::nullopt) << text;
}

}  // namespace
