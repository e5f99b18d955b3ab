// The live feed's message formats: the subscription text and the data messages it receives.
#include <gtest/gtest.h>

#include "korvane/datasource/forwarder.hpp"
#include "korvane/datasource/live_stream.hpp"

namespace {

using namespace korvane::datasource;

TEST(SubscriptionMessage, IsCompactJsonInMemberAndTopicOrder) {
    const WsMessage message = build_subscription_message(
        {"candles-1m-BTC/USDT-bybit|Normalized", "coinglass|1h|funding?symbol=BTC|Normalized"}, "key-1", "se\"c\\ret");
    EXPECT_EQ(message.kind, WsKind::Text);
    EXPECT_EQ(message.payload,
              R"({"api_key":"key-1","api_secret":"se\"c\\ret","topics":["candles-1m-BTC/USDT-bybit|Normalized",)"
              R"("coinglass|1h|funding?symbol=BTC|Normalized"]})");
    EXPECT_EQ(build_subscription_message({}, "", "").payload, R"({"api_key":"","api_secret":"","topics":[]})");
}

TEST(TopicMessageFormat, ReadsOnlyATopicAndAnObjectOfStrings) {
    struct Case {
        std::string text;
        std::optional<TopicMessage> message;  // none: the text does not read
    };
    const Case cases[] = {
        {R"(["t|Normalized", {"close": "1.5", "confirm": "false"}])", TopicMessage{"t|Normalized", {{"close", "1.5"}, {"confirm", "false"}}}},
        {" \n[\"t\", {}]\t ", TopicMessage{"t", {}}},
        {R"(["t", {"a": "1", "b": "2", "a": "3"}])", TopicMessage{"t", {{"a", "3"}, {"b", "2"}}}},
        {R"(["t", {"a": 1}])", std::nullopt},
        {R"(["t", {"a": null}])", std::nullopt},
        {R"(["t", {"a": ["1"]}])", std::nullopt},
        {R"(["t", {}, "x"])", std::nullopt},
        {R"(["t"])", std::nullopt},
        {R"(["t", {}] [])", std::nullopt},
        {R"({"_error": "no"})", std::nullopt},
        {R"([1, {}])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = read_topic_message(c.text);
        if (c.message) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(*read, *c.message) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
        }
    }
    EXPECT_EQ(read_topic_message(R"(["t", {"a": 1}])").error().to_string(),
              "invalid type: integer `1`, expected a string at line 1 column 13");
}

}  // namespace
