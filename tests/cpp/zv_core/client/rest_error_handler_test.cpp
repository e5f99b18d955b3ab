#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using namespace zv_core::client::rest;
using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using Kind = ExchangeErrorType::Kind;
using base::log::Level;

constexpr const char* target = "zv_core::domain::exchanges::common";
const std::string id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// The body mapper of these tests: answers with whatever the test set, and counts its calls.
struct ScriptedMapper {
    static inline std::optional<ExchangeError> answer;
    static inline int calls = 0;
    static std::optional<ExchangeError> map_error_body(const ErrorHandlerBase&, const RestResponse&) {
        ++calls;
        return answer;
    }
};
using Handler = ExchangeErrorHandler<ScriptedMapper>;

struct Classified {
    std::optional<ExchangeError> error;
    std::vector<base::log::CaptureSink::Entry> records;
    int mapper_calls = 0;
};

Classified classify(Exchange exchange, std::uint16_t status, std::string body, bool allow_empty_body = false,
                    std::optional<ExchangeError> mapper_answer = std::nullopt) {
    ScriptedMapper::answer = std::move(mapper_answer);
    ScriptedMapper::calls = 0;
    base::log::ScopedCapture capture;
    Handler handler(allow_empty_body, "acc-7", exchange);
    auto error = map_error_response(handler, RestResponse{status, std::move(body), {}}, "Get Symbol Info", id);
    return {std::move(error), capture->entries(), ScriptedMapper::calls};
}

TEST(RestErrorClassification, StatusRulesPerExchange) {
    const auto body_error = ExchangeError(Kind::InvalidOrder, "from body", 10001);
    const auto rate_limit = [](std::optional<std::chrono::nanoseconds> wait, std::string message) {
        return ExchangeError(ExchangeErrorType::rate_limit(wait), std::move(message), std::nullopt);
    };
    struct Case {
        Exchange exchange;
        std::uint16_t status;
        std::optional<ExchangeError> expected;  // with the mapper answering `body_error`
        bool mapper_asked;
    };
    const std::vector<Case> cases = {
        {Exchange::BybitLinear, 401, ExchangeError::authentication("the body"), false},
        {Exchange::KucoinSpot, 403, rate_limit(std::nullopt, "The request is forbidden or Access limit breached in kucoin."), false},
        {Exchange::KucoinLinear, 403, rate_limit(std::nullopt, "The request is forbidden or Access limit breached in kucoin."), false},
        {Exchange::KucoinInverse, 403, rate_limit(std::nullopt, "The request is forbidden or Access limit breached in kucoin."), false},
        {Exchange::ZoomexLinear, 403, rate_limit(std::chrono::seconds(1800), "Your IP has been either temporarily banned by Zoomex."), false},
        {Exchange::ZoomexInverse, 403, rate_limit(std::chrono::seconds(1800), "Your IP has been either temporarily banned by Zoomex."), false},
        {Exchange::KucoinSpotMargin, 403, body_error, true},
        {Exchange::BinanceSpot, 403, body_error, true},
        {Exchange::BinanceSpot, 418, rate_limit(std::nullopt, "IP banned by Binance"), false},
        {Exchange::BinanceLinear, 418, rate_limit(std::nullopt, "IP banned by Binance"), false},
        {Exchange::BinanceInverse, 418, rate_limit(std::nullopt, "IP banned by Binance"), false},
        {Exchange::BinanceOption, 418, body_error, true},
        {Exchange::BinanceSpotMargin, 418, body_error, true},
        // A rate limit with the exchange's own words and code (see ATooManyRequestsKeepsTheExchangesCode).
        {Exchange::GateIoSpot, 429, ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "from body", 10001), true},
        {Exchange::OkxLinear, 503, ExchangeError(Kind::ServiceUnavailable, "the body", std::nullopt), false},
        {Exchange::OkxLinear, 504, ExchangeError(Kind::ServiceUnavailable, "the body", std::nullopt), false},
        {Exchange::OkxLinear, 500, body_error, true},
        {Exchange::OkxLinear, 502, body_error, true},
        {Exchange::OkxLinear, 200, body_error, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", zv_core::to_string(c.exchange), c.status));
        auto result = classify(c.exchange, c.status, "the body", false, body_error);
        EXPECT_EQ(result.error, c.expected);
        EXPECT_EQ(result.mapper_calls, c.mapper_asked ? 1 : 0);
        ASSERT_FALSE(result.records.empty());
        // The kind decides the level of the one report; a Binance ban writes its own record first.
        const bool ban = c.status == 418 && !c.mapper_asked;
        ASSERT_EQ(result.records.size(), ban ? 2u : 1u);
        if (ban) {
            EXPECT_EQ(result.records[0].level, Level::Error);
            EXPECT_EQ(result.records[0].message, "Binance ip banned response status: 418, content: the body, header: {}");
        }
        const auto& report = result.records.back();
        EXPECT_EQ(report.target, target);
        EXPECT_EQ(report.level, logged_as_error(c.expected->error_type.kind()) ? Level::Error : Level::Warn);
    }
}

// A 429 is a rate limit whatever its body holds: the exchange's code and words where the body
// reads as its error with a code, else the body whole as its message.
TEST(RestErrorClassification, ATooManyRequestsKeepsTheExchangesCode) {
    const auto limited = [](std::string message, std::optional<std::int64_t> code) {
        return ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), std::move(message), code);
    };
    struct Case {
        const char* what;
        std::optional<ExchangeError> mapper_answer;
        ExchangeError expected;
    };
    const std::vector<Case> cases = {
        {"the exchange's rate limit", limited("Too Many Requests", 50011), limited("Too Many Requests", 50011)},
        {"another of its codes: still a rate limit", ExchangeError(Kind::InvalidOrder, "Systems are busy", 50013),
         limited("Systems are busy", 50013)},
        {"a body that reads as no error", std::nullopt, limited("the body", std::nullopt)},
        {"a body that does not read", ExchangeError::parsing("Unable to parse response.content: EOF"),
         limited("the body", std::nullopt)},
        {"an error without a code", ExchangeError(Kind::Unknown, "TOO_MANY_REQUESTS", std::nullopt),
         limited("the body", std::nullopt)},
    };
    for (const Case& c : cases) {
        auto result = classify(Exchange::OkxLinear, 429, "the body", false, c.mapper_answer);
        EXPECT_EQ(result.error, c.expected) << c.what;
        EXPECT_EQ(result.mapper_calls, 1) << c.what;
        ASSERT_EQ(result.records.size(), 1u) << c.what;
        EXPECT_EQ(result.records[0].level, Level::Error) << c.what;
    }
}

// A rate limit's Retry-After is the wait it carries, under a 429 and Binance's 418 alike, the
// exchange's own code kept beside it: a count of seconds (blanks around it allowed, leading zeros
// to any length, a count too large for any clock a wait longer than any bound), or an HTTP-date
// (RFC 9110's IMF-fixdate, and the obsolete RFC 850 and asctime forms it says to accept), counted
// from the answer's Date where it has one, else from now, and none once that time has passed.
// One that is neither (a sign, a fraction, words, a date out of the calendar), or none, carries no
// wait.
TEST(RestErrorClassification, ARateLimitCarriesTheWaitItsRetryAfterNames) {
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        Exchange exchange;
        std::uint16_t status;
        std::optional<std::string> retry_after;
        std::optional<std::string> date;  // the answer's Date
        std::optional<ExchangeError> mapper_answer;
        std::optional<std::chrono::nanoseconds> wait;
        bool at_least = false;  // the wait is `wait` or longer
    };
    const ExchangeError own(ExchangeErrorType::rate_limit(std::nullopt), "Too many requests", -1003);
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    const Case cases[] = {
        {Exchange::BinanceLinear, 429, "7", std::nullopt, own, seconds(7)},
        {Exchange::BinanceLinear, 429, " 120 ", std::nullopt, std::nullopt, seconds(120)},
        {Exchange::BinanceInverse, 418, "300", std::nullopt, std::nullopt, seconds(300)},
        {Exchange::GateIoSpot, 429, "0", std::nullopt, std::nullopt, seconds(0)},
        {Exchange::BinanceLinear, 429, "000000000000000000012", std::nullopt, own, seconds(12)},
        {Exchange::OkxLinear, 429, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // A date, counted from the answer's own Date.
        {Exchange::OkxLinear, 429, date, "Wed, 21 Oct 2015 07:27:50 GMT", std::nullopt, seconds(10)},
        {Exchange::BinanceInverse, 418, "Thu, 01 Jan 1970 00:02:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", std::nullopt,
         seconds(120)},
        {Exchange::BinanceLinear, 429, "Sunday, 28-Feb-16 23:59:59 GMT", "Sun, 28 Feb 2016 23:59:00 GMT", own,
         seconds(59)},
        {Exchange::BinanceLinear, 429, "Mon Feb 29 00:00:30 2016", "Sun, 28 Feb 2016 23:59:30 GMT", own, seconds(60)},
        {Exchange::BybitLinear, 429, "Sat, 31 Dec 2016 23:59:59 GMT", "Sun, 01 Jan 2017 00:00:09 GMT", std::nullopt,
         seconds(0)},
        // Without a Date, from now: a date long gone is no wait; one far ahead, a long wait.
        {Exchange::OkxLinear, 429, date, std::nullopt, std::nullopt, seconds(0)},
        {Exchange::OkxLinear, 429, "Fri, 01 Jan 20x0 00:00:00 GMT", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Fri, 01 Jan 2100 00:00:00 GMT", std::nullopt, std::nullopt, hours(24 * 365 * 50),
         true},
        {Exchange::BybitLinear, 429, "99999999999999999999999", std::nullopt, std::nullopt, hours(24 * 365 * 30), true},
        {Exchange::BybitLinear, 429, "-3", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::BybitLinear, 429, "+3", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::BybitLinear, 429, "1.5", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::BybitLinear, 429, "soon", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::BybitLinear, 429, "", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Wed, 21 Oct 2015 25:28:00 GMT", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Wed, 21 Oct 2015 07:28:00 PST", std::nullopt, std::nullopt, std::nullopt},
        {Exchange::OkxLinear, 429, "Wed, 29 Feb 2015 07:28:00 GMT", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}, Retry-After {}, Date {}", zv_core::enum_name(c.exchange), c.status,
                                 c.retry_after.value_or("none"), c.date.value_or("none")));
        ScriptedMapper::answer = c.mapper_answer;
        base::log::ScopedCapture capture;
        Handler handler(false, "acc-7", c.exchange);
        RestResponse response{c.status, "the body", {}};
        if (c.retry_after) response.header.append("Retry-After", *c.retry_after);
        if (c.date) response.header.append("Date", *c.date);
        auto error = map_error_response(handler, response, "Get Order", id);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->error_type.kind(), Kind::RateLimit);
        if (c.at_least) {
            ASSERT_TRUE(error->error_type.wait().has_value());
            EXPECT_GE(*error->error_type.wait(), *c.wait);
        } else {
            EXPECT_EQ(error->error_type.wait(), c.wait);
        }
        if (c.mapper_answer && c.status == 429) {
            EXPECT_EQ(error->code, c.mapper_answer->code);
        }
    }
}

TEST(RestErrorClassification, BodyDecidesAndEmptyBodyFlag) {
    // No error from the mapper: no error and no record at all.
    auto fine = classify(Exchange::OkxLinear, 200, "{}");
    EXPECT_EQ(fine.error, std::nullopt);
    EXPECT_TRUE(fine.records.empty());
    EXPECT_EQ(fine.mapper_calls, 1);
    // An empty body passes without asking the mapper only when the flag is set.
    const auto parsing = ExchangeError::parsing("Unable to parse response.content: EOF");
    EXPECT_EQ(classify(Exchange::OkxLinear, 200, "", false, parsing).error, parsing);
    auto allowed = classify(Exchange::OkxLinear, 204, "", true, parsing);
    EXPECT_EQ(allowed.error, std::nullopt);
    EXPECT_EQ(allowed.mapper_calls, 0);
    EXPECT_EQ(classify(Exchange::OkxLinear, 200, " ", true, parsing).error, parsing);
    // The status rules ignore the flag: 401 and 503 carry the empty body as their message.
    EXPECT_EQ(classify(Exchange::OkxLinear, 401, "", true).error, ExchangeError::authentication(""));
    EXPECT_EQ(classify(Exchange::OkxLinear, 503, "", true).error->message, "");
}

TEST(RestErrorClassification, LevelOfEachKind) {
    const std::vector<std::pair<ExchangeErrorType, Level>> cases = {
        {Kind::Unknown, Level::Warn},           {Kind::Timeout, Level::Warn},
        {Kind::Send, Level::Warn},              {ExchangeErrorType::rate_limit(std::chrono::seconds(3)), Level::Error},
        {Kind::OrderNotFound, Level::Warn},     {Kind::OrderCompleted, Level::Warn},
        {Kind::InsufficientFunds, Level::Error}, {Kind::InvalidOrder, Level::Error},
        {Kind::Authentication, Level::Error},   {Kind::ParsingError, Level::Warn},
        {Kind::ServiceUnavailable, Level::Warn}, {Kind::UnviableParameter, Level::Warn},
    };
    for (const auto& [type, level] : cases) {
        SCOPED_TRACE(type.debug());
        auto result = classify(Exchange::BybitLinear, 200, "{}", false, ExchangeError(type, "m", 7));
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_EQ(result.records[0].level, level);
        EXPECT_EQ(result.error->code, 7);
    }
}

TEST(RestErrorClassification, ReportWording) {
    auto limited = classify(Exchange::ZoomexLinear, 403, "");
    EXPECT_EQ(limited.records.at(0).message,
              "log_msg=\"Request_id: " + id + ". Message: Response has an error RateLimit(Some(1800s)), on exchange_account_id acc-7, "
              "request_id: " + id + ": ExchangeError { error_type: RateLimit(Some(1800s)), message: \\\"Your IP has been either "
              "temporarily banned by Zoomex.\\\", code: None }, params: Get Symbol Info. Response: status: 403, content: , header: {}\"");

    // A JSON body with a line break: escaped once in the response part and twice inside the
    // error's own debug text.
    auto unavailable = classify(Exchange::OkxLinear, 503, "{\"a\":\n1}");
    const auto& text = unavailable.records.at(0).message;
    EXPECT_NE(text.find("message: \\\"{\\\\\\\"a\\\\\\\":\\\\n1}\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("content: {\\\"a\\\":\\n1}, header: {}\""), std::string::npos) << text;

    // The summary on its own, with an empty params text.
    Handler handler(false, "acc-7", Exchange::GateIoSpot);
    EXPECT_EQ(error_summary(handler, ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "", std::nullopt), "", id),
              "Response has an error RateLimit(None), on exchange_account_id acc-7, request_id: " + id +
                  ": ExchangeError { error_type: RateLimit(None), message: \"\", code: None }, params: ");
}

TEST(RestErrorClassification, FilteredRecordsChangeNothing) {
    base::log::ScopedCapture capture(Level::Error);
    ScriptedMapper::answer = ExchangeError(Kind::Unknown, "x", std::nullopt);
    Handler handler(false, "acc-7", Exchange::BinanceSpot);
    EXPECT_EQ(map_error_response(handler, RestResponse{503, "down", {}}, "", id)->error_type.kind(),
              Kind::ServiceUnavailable);
    EXPECT_TRUE(capture->entries().empty());  // the warning is below the sink's level
    EXPECT_EQ(map_error_response(handler, RestResponse{418, "", {}}, "", id)->message, "IP banned by Binance");
    EXPECT_EQ(capture->entries().size(), 2u);
}

TEST(RestErrorClassification, HandlerDebugShowsNoField) {
    Handler handler(true, "secret-account", Exchange::BybitSpot);
    EXPECT_EQ(base::text::debug(handler), "ExchangeErrorHandler");
    EXPECT_EQ(handler.exchange_account_id, "secret-account");
    EXPECT_EQ(handler.exchange, Exchange::BybitSpot);
    EXPECT_TRUE(handler.allow_empty_body);
}

}  // namespace
