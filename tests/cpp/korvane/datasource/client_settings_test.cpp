#include <gtest/gtest.h>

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
