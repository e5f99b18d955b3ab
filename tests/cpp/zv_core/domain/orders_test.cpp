#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <array>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/uuid/string_generator.hpp>

#include "zv_core/domain/exchanges/orders.hpp"

namespace {

using namespace zv_core;

std::int64_t now_millis() {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

TEST(ClientOrderId, Layout) {
    const auto uuid = boost::uuids::string_generator()("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    struct Case {
        Exchange exchange;
        std::string prefix;
    };
    const Case cases[]{{Exchange::BybitLinear, ""},   {Exchange::GateIoSpot, "t-"},        {Exchange::GateIoLinear, "t-"},
                       {Exchange::GateIoInverse, "t-"}, {Exchange::GateIoOption, "t-"}, {Exchange::GateIoSpotMargin, "t-"},
                       {Exchange::GmexSpot, ""}};
    for (const auto& c : cases) {
        const auto before = now_millis();
        const std::string id = generate_client_order_id(uuid, c.exchange).value;
        const auto after = now_millis();
        ASSERT_EQ(id.size(), c.prefix.size() + 28) << id;
        EXPECT_EQ(id.substr(0, c.prefix.size()), c.prefix);
        const std::string body = id.substr(c.prefix.size());
        EXPECT_EQ(body.substr(0, 8), "4fc964ff") << "last 8 hex digits, lower case";
        const auto millis = std::stoll(body.substr(8, 13));
        EXPECT_GE(millis, before);
        EXPECT_LE(millis, after);
        for (char ch : body.substr(21)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << id;
    }
}

TEST(ClientOrderId, MillisecondsFollowTheClockFromIdToId) {
    const auto uuid = boost::uuids::string_generator()("00000000-0000-4000-8000-000000000001");
    std::set<long long> seen;
    for (int i = 0; i < 6; ++i) {
        const auto before = now_millis();
        const std::string id = generate_client_order_id(uuid, Exchange::BybitLinear).value;
        const auto after = now_millis();
        const auto millis = std::stoll(id.substr(8, 13));
        EXPECT_GE(millis, before) << id;
        EXPECT_LE(millis, after) << id;
        seen.insert(millis);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(seen.size(), 6u) << "ids 2 ms apart carry different times";
}

TEST(ClientOrderId, RandomTailDiffers) {
    const auto uuid = boost::uuids::string_generator()("00000000-0000-4000-8000-000000000001");
    std::set<std::string> tails;
    for (int i = 0; i < 50; ++i) tails.insert(generate_client_order_id(uuid, Exchange::BybitLinear).value.substr(21));
    EXPECT_GT(tails.size(), 45u);
}

TEST(ClientOrderId, TailCharactersAreUniformAndIndependent) {
    // Counts per tail position, and how often neighbouring positions agree (1 in 62 when
    // independent). The bounds are many standard deviations wide: only a defect crosses them.
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kIds = 62 * 200;
    const auto uuid = boost::uuids::string_generator()("00000000-0000-4000-8000-000000000001");
    std::vector<std::array<int, 62>> counts(7, std::array<int, 62>{});
    int neighbours_equal = 0;
    for (int i = 0; i < kIds; ++i) {
        const std::string tail = generate_client_order_id(uuid, Exchange::BybitLinear).value.substr(21);
        ASSERT_EQ(tail.size(), 7u);
        for (std::size_t at = 0; at < tail.size(); ++at) {
            const auto digit = kAlphabet.find(tail[at]);
            ASSERT_NE(digit, std::string_view::npos) << tail;
            ++counts[at][digit];
            if (at > 0 && tail[at] == tail[at - 1]) ++neighbours_equal;
        }
    }
    for (std::size_t at = 0; at < counts.size(); ++at) {
        double chi_square = 0;  // 61 degrees of freedom: mean 61, deviation 11
        for (int count : counts[at]) chi_square += (count - 200.0) * (count - 200.0) / 200.0;
        EXPECT_LT(chi_square, 160.0) << "position " << at;
    }
    const double expected = 6.0 * kIds / 62;  // about 1200, deviation about 34
    EXPECT_NEAR(neighbours_equal, expected, 300.0);
}

// An id korvane made is told from one a venue, a web page or another program gave.
TEST(ClientOrderId, OnlyTheIdsKorvaneMakesReadAsItsOwn) {
    const auto uuid = boost::uuids::string_generator()("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    for (const Exchange exchange : {Exchange::BinanceLinear, Exchange::GateIoSpot})
        EXPECT_TRUE(is_generated_client_order_id(generate_client_order_id(uuid, exchange).value));
    const std::string made = generate_client_order_id(uuid, Exchange::BinanceLinear).value;
    const std::string others[] = {
        "",
        "engine-1",
        "web_Kd8s3LqPz0aB1cD2eF3g",
        "Q5xaq5EGKgXXa0fD7fs0Ip",                 // Binance's own for an algo order
        "electron_7f1c0d2b9e4a4c1b8d3e5f6a7b8c9d",  // another program's
        "4FC964FF" + made.substr(8),              // upper-case hex
        made.substr(0, 8) + "17x" + made.substr(11),  // a letter among the milliseconds
        made.substr(0, made.size() - 1) + "-",    // the tail not letters and digits
        made.substr(0, 8) + made.substr(21),      // no milliseconds
        "x-" + made,
    };
    for (const std::string& other : others) EXPECT_FALSE(is_generated_client_order_id(other)) << other;
}

TEST(OrderId, Texts) {
    EXPECT_EQ(order_id_string(ExchangeOrderId("123")), "123");
    EXPECT_EQ(order_id_string(ClientOrderId("123")), "123");
    EXPECT_EQ(order_id_into_string(OrderId(ClientOrderId("abc"))), "abc");
}

}  // namespace
