#include "korvane/trader/simulated/order_key.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text/debug.hpp"

namespace {

using korvane::trader::OrderKey;

// Ids either side of the 31 characters a key holds in place, and ones that share prefixes.
const std::vector<std::string> kIds = {
    "",
    "a",
    "ab",
    "b",
    std::string(28, 'x'),                     // a generated id's length
    std::string(31, 'x'),                     // the longest held in place
    std::string(32, 'x'),                     // the shortest on the heap
    std::string(31, 'x') + "a",
    std::string(100, 'z'),
    "t-1a2b3c4d1700000000000AbCdEfG",         // a generated id with its prefix
    "1a2b3c4d1700000000000AbCdEfG",           // a generated id
    "1a2b3c4d1700000000000AbCdEfH",           // the same to the last character
    "1a2b3c4d",                               // its first 8 characters alone
    "1a2b3c4",
    "1a2b3c4e",
    "\xff" "a2b3c4d1700",                      // bytes above 127 sort after the others
    "\x80" "a2b3c4d",
};

TEST(OrderKey, KeepsTheTextAndOrdersAsTheTextDoes) {
    for (const auto& id : kIds) {
        const OrderKey key(id);
        EXPECT_EQ(key.view(), id);
        EXPECT_EQ(std::string(key), id);
        EXPECT_EQ(fmt::format("{}", key), id);
        EXPECT_EQ(base::text::debug(key), base::text::debug(id)) << "renders as the text does";
        for (const auto& other : kIds) {
            const OrderKey other_key(other);
            EXPECT_EQ(key == other_key, id == other) << id << " / " << other;
            EXPECT_EQ(key < other_key, id < other) << id << " / " << other;
            EXPECT_EQ(key < std::string_view(other), id < other) << id << " / " << other;
            EXPECT_EQ(key == std::string_view(other), id == other) << id << " / " << other;
        }
    }
}

TEST(OrderKey, CopiesAndAssignmentsOwnTheirText) {
    for (const auto& from : kIds) {
        for (const auto& to : kIds) {
            OrderKey source(from);
            OrderKey target(to);
            target = source;
            const OrderKey copy(source);
            source = OrderKey("changed");  // neither copy shares the source's text
            EXPECT_EQ(target.view(), from);
            EXPECT_EQ(copy.view(), from);
            target = target;  // NOLINT: assigning a key to itself keeps it
            EXPECT_EQ(target.view(), from);

            OrderKey retexted(to);
            std::string text = from;
            retexted = std::string_view(text);
            text.assign(text.size(), '?');  // the key keeps its own copy
            EXPECT_EQ(retexted.view(), from) << "from " << to;
            retexted = retexted.view();  // its own text
            EXPECT_EQ(retexted.view(), from);
        }
    }
}

TEST(OrderKey, FindsMapEntriesByText) {
    std::map<OrderKey, int, std::less<>> keyed;
    std::map<std::string, int> texts;
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        keyed.emplace(kIds[i], static_cast<int>(i));
        texts.emplace(kIds[i], static_cast<int>(i));
    }
    std::vector<std::string> keyed_order, text_order;
    for (const auto& [key, value] : keyed) keyed_order.push_back(key);
    for (const auto& [text, value] : texts) text_order.push_back(text);
    EXPECT_EQ(keyed_order, text_order);
    for (const auto& id : kIds) {
        auto found = keyed.find(id);
        ASSERT_NE(found, keyed.end()) << id;
        EXPECT_EQ(found->second, texts.at(id));
    }
    EXPECT_EQ(keyed.find(std::string(33, 'x')), keyed.end());
}

}  // namespace
