// The runtime's default live feed is the data service's live stream.
#include <gtest/gtest.h>

#include "korvane/datasource/scoped_env.hpp"
#include "korvane/datasource/ws_mock_control.hpp"
#include "korvane/runtime/runtime.hpp"

namespace {

using korvane_test::DataServiceMock;
using korvane_test::ScopedEnv;
using korvane_test::within_limit;
using korvane_test::WsMockControl;

TEST(RuntimeLiveFeed, DefaultFeedReadsTheDataServiceStream) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", korvane_test::ws_url_of(mock));
    const std::string topic = "coinglass|1h|futures/fundingRate?symbol=BTC|Normalized";

    auto services = korvane::runtime::RuntimeServices::defaults();
    auto opened = within_limit(services.live_feed("test-key", "test-secret", {topic}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    control.push(R"([{"json": [")" + topic + R"(", {"value": "0.01"}]}])");
    std::optional<korvane::runtime::TopicMessage> item;
    while (!item) item = within_limit((*opened)->next());
    EXPECT_EQ(item->topic, topic);
    EXPECT_EQ(item->fields.at("value"), "0.01");
}

TEST(RuntimeLiveFeed, RefusedCredentialsNeverOpenAConnection) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", korvane_test::ws_url_of(mock));
    auto services = korvane::runtime::RuntimeServices::defaults();
    auto opened = within_limit(services.live_feed("key", "sec\nret", {"candles-1m-BTC/USDT-bybit|Normalized"}));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string().find("sec\nret"), std::string::npos);
    EXPECT_EQ(control.upgrades(), 0u);
}

}  // namespace
