#include <gtest/gtest.h>

#include <chrono>

#include "zv_core/domain/exchanges/errors.hpp"

namespace {

using namespace std::chrono_literals;
using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

TEST(ExchangeError, DisplayTexts) {
    const std::vector<std::pair<ExchangeError, std::string>> cases{
        {ExchangeError::from_type(ExchangeErrorType::InvalidOrder), "Type: InvalidOrder Message:  Code None"},
        {ExchangeError::parsing("missing field result"), "Type: ParsingError Message: missing field result Code None"},
        {ExchangeError(ExchangeErrorType::rate_limit(1800s), "banned", 403),
         "Type: RateLimit(Some(1800s)) Message: banned Code Some(403)"},
        {ExchangeError(ExchangeErrorType::RateLimit, "slow down", -1021),
         "Type: RateLimit(None) Message: slow down Code Some(-1021)"},
        {ExchangeError::authentication("bad key"), "Type: Authentication Message: bad key Code None"},
        {ExchangeError::timeout("GET /x"), "Type: Timeout Message: GET /x Code None"},
        {ExchangeError(ExchangeErrorType::UnviableParameter, "qty", std::nullopt),
         "Type: UnviableParameter Message: qty Code None"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(ExchangeError, SendKeepsTheCauseChain) {
    EXPECT_EQ(ExchangeError::send(base::Error("connection reset")).message, "connection reset");
    auto with_causes = ExchangeError::send(base::Error("reset by peer").context("request failed"));
    EXPECT_EQ(with_causes.error_type, ExchangeErrorType::Send);
    EXPECT_EQ(with_causes.message, "request failed\n\nCaused by:\n    0: reset by peer");
    EXPECT_EQ(with_causes.code, std::nullopt);
}

TEST(ExchangeError, DurationNotation) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases{
        {1800s, "1800s"}, {1500ms, "1.5s"},  {100ms, "100ms"},       {250us, "250µs"},       {0ns, "0ns"},
        {10s, "10s"},     {1ns, "1ns"},      {1000001ns, "1.000001ms"}, {1s + 1ns, "1.000000001s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(zv_core::format_duration(d), text);
}

}  // namespace

namespace {

using zv_core::RestApiError;

TEST(ExchangeError, DebugForm) {
    EXPECT_EQ(ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "slow \"down\"", 429).debug(),
              R"(ExchangeError { error_type: RateLimit(None), message: "slow \"down\"", code: Some(429) })");
}

TEST(RestApiError, TextsAndCauses) {
    const RestApiError call(base::Error("status 502").context("GET /v5/order failed"));
    EXPECT_EQ(call.to_string(), "An error occurred while calling the exchange's rest API: GET /v5/order failed");
    EXPECT_EQ(call.debug(), "Exchange(GET /v5/order failed\n\nCaused by:\n    0: status 502)");
    EXPECT_EQ(call.causes(), (std::vector<std::string>{"GET /v5/order failed", "status 502"}));

    const RestApiError parse(base::json::Error("missing field `result`"));
    EXPECT_EQ(parse.to_string(),
              "An error occurred while parsing the response from the exchange's rest API: missing field `result`");
    EXPECT_EQ(parse.debug().rfind("SerDe(", 0), 0u);
    EXPECT_EQ(parse.causes(), (std::vector<std::string>{"missing field `result`"}));
}

}  // namespace
