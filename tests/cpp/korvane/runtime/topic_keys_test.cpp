// The keys under which the strategy finds its market data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/runtime/topic_keys.hpp"

namespace korvane::runtime {
namespace {

// The two keys cut independently: topic_key at the first '?', candle_key at the first '|'. So
// "a?b?c|d" gives "a" and "a?b?c", and a topic without the separator comes back whole.
TEST(TopicKeys, KeysDropParametersAndSuffixes) {
    struct Case {
        std::string topic, topic_key, candle_key;
    };
    const std::vector<Case> cases = {
        {"bybit-linear|candle?symbol=BTCUSDT&interval=1m", "bybit-linear|candle", "bybit-linear"},
        {"coinglass|1h|funding?symbol=BTC", "coinglass|1h|funding", "coinglass"},
        {"coinglass|1h|funding", "coinglass|1h|funding", "coinglass"},
        {"candles-1m-BTC/USDT-bybit|Normalized", "candles-1m-BTC/USDT-bybit|Normalized", "candles-1m-BTC/USDT-bybit"},
        {"binance-spot|candle|Normalized", "binance-spot|candle|Normalized", "binance-spot"},
        {"plain", "plain", "plain"},
        {"a?b?c|d", "a", "a?b?c"},
        {"?x", "", "?x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(topic_key(c.topic), c.topic_key);
        EXPECT_EQ(candle_key(c.topic), c.candle_key);
    }
    EXPECT_EQ(normalized_topic("binance-spot|candle"), "binance-spot|candle|Normalized");
    // The suffix brings the only '|' here, so candle_key restores the input; "binance-spot|candle"
    // would come back as "binance-spot" instead.
    EXPECT_EQ(candle_key(normalized_topic("okx-linear")), "okx-linear");
}

TEST(TopicKeys, RekeyingReplacesTheRowsUnderTheTopicKey) {
    datasource::DataMap data;
    data["other"] = {base::text::FieldRow{{"v", "0"}}};
    rekey_by_topic_key(data, "trades?symbol=BTC", {base::text::FieldRow{{"v", "1"}}});
    // Both topics differ only after the '?', so they share the key "trades": one row becomes two,
    // not three, and "other" is untouched.
    rekey_by_topic_key(data, "trades?symbol=ETH", {base::text::FieldRow{{"v", "2"}}, base::text::FieldRow{{"v", "3"}}});
    ASSERT_EQ(data.size(), 2u);
    ASSERT_EQ(data.at("trades").size(), 2u) << "the later topic's rows replace the earlier ones";
    EXPECT_EQ(data.at("trades")[0], (base::text::FieldRow{{"v", "2"}}));
    EXPECT_EQ(data.at("other").size(), 1u);
}

TEST(TopicKeys, SplitKeepsEmptyPieces) {
    // The piece count is the separators plus one: three commas give four pieces, the last one
    // empty. By the same rule an empty text gives one empty piece, not an empty list.
    EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b", ""}));
    EXPECT_EQ(split("", ','), (std::vector<std::string_view>{""}));
    EXPECT_EQ(split("abc", ','), (std::vector<std::string_view>{"abc"}));
}

}  // namespace
}  // namespace korvane::runtime
