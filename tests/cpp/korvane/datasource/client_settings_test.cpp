#include <gtest/gtest.h>

#include <fmt/format.h>

#include "korvane/datasource/client.hpp"
#include "korvane/datasource/scoped_env.hpp"

namespace {

using namespace korvane::datasource;

using korvane_test::ScopedEnv;

TEST(ServiceEndpoints, EnvironmentOverridesBuiltInHosts) {
    struct Case {
        const char* value;
        std::string rest;
        std::string ws;
    };
    const Case cases[] = {
        {nullptr, "https://datasource.korvane.invalid/historical_data_normalized", "wss://datasource.korvane.invalid/ws"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/historical_data_normalized", "http://127.0.0.1:8080"},
        {"http://h/", "http://h//historical_data_normalized", "http://h/"},
        {"", "/historical_data_normalized", ""},
        {"http://h\xff", "https://datasource.korvane.invalid/historical_data_normalized",
         "wss://datasource.korvane.invalid/ws"},  // not valid UTF-8
        {"http://h\xed\xa0\x80", "https://datasource.korvane.invalid/historical_data_normalized",
         "wss://datasource.korvane.invalid/ws"},  // encoded surrogate
        {"http://caf\xc3\xa9", "http://caf\xc3\xa9/historical_data_normalized", "http://caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        ScopedEnv rest("DATASOURCE_RESTFUL_HOST", c.value);
        ScopedEnv ws("DATASOURCE_WS_URL", c.value);
        EXPECT_EQ(rest_url(historical_data_path), c.rest);
        EXPECT_EQ(ws_url(), c.ws);
    }
}

TEST(ServiceEndpoints, AHostThatIsNoUrlIsRefusedWithWhatIsWrong) {
    const std::string hint = "; the host is written as https://HOST or https://HOST:PORT";
    struct Case {
        const char* host;
        std::string fault;  // empty: accepted
    };
    const Case cases[] = {
        {nullptr, ""},
        {"http://127.0.0.1:8080", ""},
        {"https://data.example/api", ""},
        {"data.example", "it has no scheme"},
        {"127.0.0.1:8080", "it has no scheme"},
        {"", "it has no scheme"},
        {"localhost:8080", "its scheme \"localhost\" is neither https nor http"},
        {"wss://data.example", "its scheme \"wss\" is neither https nor http"},
        {"https://", "it names no host"},
    };
    for (const Case& c : cases) {
        ScopedEnv rest("DATASOURCE_RESTFUL_HOST", c.host);
        auto url = service_url(historical_candles_path);
        if (c.fault.empty()) {
            ASSERT_TRUE(url.has_value()) << c.host << ": " << url.error().message();
            EXPECT_EQ(url->buffer(), rest_url(historical_candles_path));
            continue;
        }
        ASSERT_FALSE(url.has_value()) << c.host;
        EXPECT_EQ(url.error().message(),
                  fmt::format("Invalid data service URL \"{}/historical_candles_normalized\" (DATASOURCE_RESTFUL_HOST "
                              "followed by /historical_candles_normalized): {}{}",
                              c.host, c.fault, hint));
    }
}

TEST(CheckCredentials, RefusesHeaderBreakingCharactersWithoutEchoingThem) {
    using namespace std::string_literals;
    struct Case {
        std::string key;
        std::string secret;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"key", "secret", ""},
        {"", "", ""},
        {"k\tey", "s ecret", ""},
        {"key\r\nX-Injected: 1", "secret", "Invalid API key: it holds a CR, LF or NUL character"},
        {"key", "sec\nret", "Invalid API secret: it holds a CR, LF or NUL character"},
        {"key", "sec\0ret"s, "Invalid API secret: it holds a CR, LF or NUL character"},
        {"key", "secret\r", "Invalid API secret: it holds a CR, LF or NUL character"},
    };
    for (const Case& c : cases) {
        auto checked = check_credentials(c.key, c.secret);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << c.key;
        } else {
            ASSERT_FALSE(checked.has_value()) << c.key;
            EXPECT_EQ(checked.error().message(), c.message);
        }
    }
}

}  // namespace
