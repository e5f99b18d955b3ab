#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "exchanges/bybit/error.hpp"

namespace {

using namespace std::chrono_literals;
using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using zv_exchanges::bybit::map_error_body;
using zv_exchanges::bybit::rate_limit_error;

const base::time::UtcDateTime now = base::time::from_unix_millis(1'700'000'000'000).value();

std::string body(std::int64_t code, const std::string& msg = "from bybit") {
    return R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":")" + msg + R"(","result":{},"time":1})";
}

TEST(BybitErrorMapping, ReturnCodesMapToKinds) {
    using K = ExchangeErrorType::Kind;
    const std::vector<std::pair<std::int64_t, K>> cases{
        {10003, K::Authentication}, {10005, K::Authentication}, {10007, K::Authentication},
        {100028, K::Authentication}, {10028, K::Unknown},       {10004, K::Unknown},
        {110007, K::InsufficientFunds}, {110001, K::InvalidOrder}, {110003, K::InvalidOrder},
        {110008, K::InvalidOrder},  {110019, K::InvalidOrder},  {110032, K::InvalidOrder},
        {111010, K::InvalidOrder},  {110002, K::Unknown},       {111009, K::Unknown},
        {-1, K::Unknown},
    };
    for (const auto& [code, kind] : cases)
        EXPECT_EQ(map_error_body(body(code), std::nullopt, now), ExchangeError(kind, "from bybit", code)) << code;
}

TEST(BybitErrorMapping, SuccessUnderAnyKeySpelling) {
    for (const char* text : {R"({"retCode":0,"retMsg":"OK"})", R"({"code":0,"msg":"not ok"})",
                             R"({"ret_code":0,"ret_msg":""})"})
        EXPECT_EQ(map_error_body(text, std::nullopt, now), std::nullopt) << text;
    EXPECT_EQ(map_error_body(R"({"ret_code":110007,"msg":"low"})", std::nullopt, now),
              ExchangeError(ExchangeErrorType::InsufficientFunds, "low", 110007));
}

TEST(BybitErrorMapping, RateLimitWaitsUntilTheResetHeader) {
    const std::string in_half_a_second = std::to_string(base::time::to_unix_millis(now) + 500);
    const std::string right_now = std::to_string(base::time::to_unix_millis(now));
    // Bybit's message and code are kept whatever the header says.
    for (std::int64_t code : {10006, 10018}) {
        EXPECT_EQ(map_error_body(body(code), in_half_a_second, now),
                  ExchangeError(ExchangeErrorType::rate_limit(500ms), "from bybit", code));
        EXPECT_EQ(map_error_body(body(code), right_now, now),
                  ExchangeError(ExchangeErrorType::rate_limit(0ns), "from bybit", code));
        EXPECT_EQ(map_error_body(body(code), "soon", now),
                  ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "from bybit", code));
        // Without the header the wait is unknown, and so is the kind.
        EXPECT_EQ(map_error_body(body(code), std::nullopt, now),
                  ExchangeError(ExchangeErrorType::Unknown, "from bybit", code));
    }
}

TEST(BybitErrorMapping, UnusableResetHeadersGiveARateLimitWithoutWait) {
    struct Case {
        std::string header;
        std::optional<std::string> warning;
        ExchangeErrorType type;
    };
    const std::string past = std::to_string(base::time::to_unix_millis(now) - 60'000);
    const std::vector<Case> cases{
        {"17000\xc3\xa9", "failed to get bybit reset timestamp", ExchangeErrorType::rate_limit(std::nullopt)},
        {"1700000000\n", "failed to get bybit reset timestamp", ExchangeErrorType::rate_limit(std::nullopt)},
        {"soon", "failed to parse the reset timestamp to u64", ExchangeErrorType::rate_limit(std::nullopt)},
        {"-5", "failed to parse the reset timestamp to u64", ExchangeErrorType::rate_limit(std::nullopt)},
        {"", "failed to parse the reset timestamp to u64", ExchangeErrorType::rate_limit(std::nullopt)},
        {"99999999999999999999", "failed to parse the reset timestamp to u64", ExchangeErrorType::rate_limit(std::nullopt)},
        {"18446744073709551615", "beyond the representable calendar", ExchangeErrorType::rate_limit(std::nullopt)},
        {"9223372036854775807", "beyond the representable calendar", ExchangeErrorType::rate_limit(std::nullopt)},
        {past, std::nullopt, ExchangeErrorType::rate_limit(0ns)},
    };
    for (const Case& c : cases) {
        base::log::ScopedCapture capture;
        EXPECT_EQ(rate_limit_error(c.header, now), ExchangeError::from_type(c.type)) << c.header;
        if (c.warning) {
            EXPECT_TRUE(capture->contains(*c.warning, base::log::Level::Warn)) << c.header;
        } else {
            EXPECT_TRUE(capture->entries().empty()) << c.header;
        }
    }
}

TEST(BybitErrorMapping, UnreadableBodiesAreParsingErrorsCarryingTheBody) {
    for (const std::string text : {"<html>403 Forbidden</html>", "", R"({"retCode":10001})", R"({"result":{}})"}) {
        auto error = map_error_body(text, std::nullopt, now);
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->error_type, ExchangeErrorType::ParsingError);
        EXPECT_EQ(error->code, std::nullopt);
        EXPECT_TRUE(error->message.starts_with("Unable to parse response.content: ")) << error->message;
        EXPECT_TRUE(error->message.ends_with("\n" + text)) << error->message;
    }
}

}  // namespace

namespace {

TEST(BybitErrorBody, ReadsEverySpellingAndNamesTheShortKeys) {
    using zv_exchanges::bybit::Error;
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::int64_t>> read;
        std::string error_start;
    };
    const std::vector<Case> cases{
        {R"({"retMsg":"m","retCode":7,"result":{}})", std::pair<std::string, std::int64_t>{"m", 7}, ""},
        {R"({"ret_msg":"m","ret_code":7})", std::pair<std::string, std::int64_t>{"m", 7}, ""},
        {R"(["m",7])", std::pair<std::string, std::int64_t>{"m", 7}, ""},
        {R"({"retCode":7,"code":8,"msg":"m"})", std::nullopt, "duplicate field `code`"},
        {R"({"retCode":7})", std::nullopt, "missing field `msg`"},
        {R"([7,"m"])", std::nullopt, "invalid type"},
    };
    for (const auto& c : cases) {
        auto got = base::json::from_str<Error>(c.text);
        if (c.read) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
            EXPECT_EQ(got->msg, c.read->first);
            EXPECT_EQ(got->code, c.read->second);
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().to_string().rfind(c.error_start, 0), 0u) << got.error().to_string();
        }
    }
}

}  // namespace
