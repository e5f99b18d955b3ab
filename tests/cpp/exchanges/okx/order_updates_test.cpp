// The pushes of OKX's "orders" and "orders-algo" channels as unified order updates: a stop from
// its placement through its trigger to the fill of the order it placed reads as one order,
// filled once.
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/okx/ws/order_updates.hpp"
#include "support/okx_order_pushes.hpp"

namespace {

using zv_core::Direction;
using zv_core::OrderStatus;
using zv_core::OrderType;
using korvane_test::okx_algo_push;
using korvane_test::okx_order_push;
using zv_exchanges::okx::ws::OrderUpdateReader;

OrderUpdateReader linear_reader() {
    return OrderUpdateReader(zv_core::Exchange::OkxLinear,
                             {{"BTC-USDT-SWAP", {zv_core::CurrencyPair("BTC", "USDT"), 0.01}}});
}

struct Expected {
    std::string exchange_id;
    std::string client_id;
    OrderStatus status;
    OrderType order_type;
    double filled;
    double price;
};

std::vector<zv_core::UnifiedOrderUpdate> read_all(OrderUpdateReader& reader, const std::string& text) {
    auto read = reader.read(text);
    EXPECT_TRUE(read) << read.error().to_string();
    if (!read || !*read) return {};
    return **read;
}

TEST(OkxOrderUpdates, AStopFromPlacementToFillIsOneOrderFilledOnce) {
    OrderUpdateReader reader = linear_reader();
    const OrderType stop = OrderType::stop_market(Direction::Down, 29000);
    struct Step {
        std::string what;
        std::string push;
        std::vector<Expected> updates;
    };
    const std::vector<Step> steps = {
        {"placed", okx_algo_push("A1", "s1", "live"), {{"A1", "s1", OrderStatus::Untriggered, stop, 0, 0}}},
        {"triggered", okx_algo_push("A1", "s1", "effective"), {{"A1", "s1", OrderStatus::Triggered, stop, 0, 0}}},
        {"the order it placed, under the stop's ids and type", okx_order_push("O1", "s1", "live", "0", "", "A1", "s1"),
         {{"A1", "s1", OrderStatus::Created, stop, 0, 0}}},
        {"partly filled", okx_order_push("O1", "s1", "partially_filled", "2", "28995", "A1", "s1"),
         {{"A1", "s1", OrderStatus::PartiallyFilled, stop, 0.02, 28995}}},
        {"filled", okx_order_push("O1", "s1", "filled", "5", "28990", "A1", "s1"),
         {{"A1", "s1", OrderStatus::Filled, stop, 0.05, 28990}}},
        {"the fill pushed again is not counted again", okx_order_push("O1", "s1", "filled", "5", "28990", "A1", "s1"), {}},
        {"a plain order keeps its own ids", okx_order_push("O2", "p1", "filled", "5", "30000"),
         {{"O2", "p1", OrderStatus::Filled, OrderType::market(), 0.05, 30000}}},
        {"an order of the other swap market is left out",
         okx_order_push("O3", "", "live", "0", "", "", "", "BTC-USD-SWAP"), {}},
        // A second stop whose fill comes over the private connection before its trigger comes
        // over the business one: the late trigger is not reported after the fill.
        {"a stop-limit placed", okx_algo_push("A2", "s2", "live", "28900"),
         {{"A2", "s2", OrderStatus::Untriggered, OrderType::stop_limit(Direction::Down, 29000), 0, 28900}}},
        {"its order filled", okx_order_push("O4", "s2", "filled", "5", "28900", "A2", "s2"),
         {{"A2", "s2", OrderStatus::Filled, OrderType::stop_limit(Direction::Down, 29000), 0.05, 28900}}},
        {"its trigger, late", okx_algo_push("A2", "s2", "effective", "28900"), {}},
        {"a stop cancelled", okx_algo_push("A3", "s3", "canceled"), {{"A3", "s3", OrderStatus::Cancelled, stop, 0, 0}}},
        {"a take-profit sell: a stop-limit rising to its trigger",
         okx_algo_push("A4", "s4", "live", "30950", "BTC-USDT-SWAP", true),
         {{"A4", "s4", OrderStatus::Untriggered, OrderType::stop_limit(Direction::Up, 31000), 0, 30950}}},
        {"an answer is no update", R"({"event":"subscribe","arg":{"channel":"orders","instType":"SWAP"},"connId":"1"})", {}},
    };
    for (const Step& step : steps) {
        const auto updates = read_all(reader, step.push);
        ASSERT_EQ(updates.size(), step.updates.size()) << step.what;
        for (std::size_t i = 0; i < updates.size(); ++i) {
            const auto& got = updates[i];
            const Expected& want = step.updates[i];
            EXPECT_EQ(got.exchange_order_id, want.exchange_id) << step.what;
            EXPECT_EQ(got.client_order_id, want.client_id) << step.what;
            EXPECT_EQ(got.status, want.status) << step.what;
            EXPECT_EQ(got.order_type, want.order_type) << step.what;
            EXPECT_DOUBLE_EQ(got.size, 0.05) << step.what << ": 5 contracts of 0.01 BTC";
            EXPECT_DOUBLE_EQ(got.filled_size, want.filled) << step.what;
            EXPECT_DOUBLE_EQ(got.price, want.price) << step.what;
            EXPECT_EQ(got.symbol, zv_core::CurrencyPair("BTC", "USDT")) << step.what;
            EXPECT_EQ(got.side, zv_core::OrderSide::Sell) << step.what;
            EXPECT_TRUE(got.is_reduce_only) << step.what;
            EXPECT_EQ(got.exchange, zv_core::Exchange::OkxLinear) << step.what;
        }
    }
}

TEST(OkxOrderUpdates, APushThatDoesNotReadIsAnErrorNamingTheOrder) {
    OrderUpdateReader reader = linear_reader();
    auto unknown_state = reader.read(okx_order_push("O9", "", "frozen", "0", ""));
    ASSERT_FALSE(unknown_state);
    EXPECT_EQ(unknown_state.error().message(), "OKX order O9 (BTC-USDT-SWAP): state \"frozen\" is unknown");
    auto unreadable = reader.read(R"({"arg":{"channel":"orders-algo","instType":"SWAP"},"data":[{"instId":"BTC-USDT-SWAP"}]})");
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message().find("Unable to read an order of the orders-algo channel"), std::string::npos)
        << unreadable.error().message();
}

// An order of 5 contracts (0.05 BTC) in every state OKX gives, with nothing, 2 or all 5 of its
// contracts dealt ("accFillSz"), as a push or a look-up reads it: all of it dealt, it is filled,
// whatever its state still says (live, part filled, cancelled as its last part dealt), with
// nothing remaining; a part dealt, open part filled, or ended with its part; nothing dealt, open
// or cancelled.
TEST(OkxOrderUpdates, AnOrderAllOfWhichDealtIsFilledWhateverItsStateSays) {
    struct Row {
        std::string state;
        bool ended;
    };
    const Row rows[] = {{"live", false}, {"partially_filled", false}, {"filled", true},
                        {"canceled", true}, {"mmp_canceled", true}};
    for (const Row& row : rows)
        for (const int dealt : {0, 2, 5}) {
            if (row.state == "filled" && dealt != 5) continue;
            if (row.state == "partially_filled" && dealt == 0) continue;
            if (row.state == "live" && dealt == 2) continue;
            SCOPED_TRACE(fmt::format("{}, {} of 5 contracts dealt", row.state, dealt));
            OrderUpdateReader reader = linear_reader();
            const auto updates =
                read_all(reader, okx_order_push("o1", "c1", row.state, std::to_string(dealt), dealt > 0 ? "30000" : ""));
            ASSERT_EQ(updates.size(), 1u);
            const zv_core::UnifiedOrderUpdate& update = updates.front();
            OrderStatus expected = row.ended ? OrderStatus::Cancelled : OrderStatus::Created;
            if (dealt == 2) expected = row.ended ? OrderStatus::PartiallyFilledCancelled : OrderStatus::PartiallyFilled;
            if (dealt == 5) expected = OrderStatus::Filled;
            EXPECT_EQ(update.status, expected) << update.debug();
            EXPECT_NEAR(update.size, 0.05, 1e-15);
            EXPECT_NEAR(update.filled_size, 0.01 * dealt, 1e-15);
            EXPECT_NEAR(update.remain_size, 0.01 * (5 - dealt), 1e-15);
        }
}

// A large spot order in a coin traded by whole units (10 units up to 100 billion), one unit of it
// still to deal: open, it is part filled with that unit remaining; cancelled, it ended part filled
// with that unit undealt. OKX's counts are decimals read exactly: no part short of all of it is
// all of it, however many units the order holds.
TEST(OkxOrderUpdates, AnOrderOneLotShortOfItsSizeIsNotFilledAtAnySize) {
    const std::vector<std::pair<std::string, OrderStatus>> states = {
        {"partially_filled", OrderStatus::PartiallyFilled}, {"canceled", OrderStatus::PartiallyFilledCancelled}};
    for (const auto& [state, expected] : states) {
        std::uint64_t units = 10;
        for (int digits = 1; digits <= 11; ++digits, units *= 10) {
            SCOPED_TRACE(fmt::format("{}, {} of {} dealt", state, units - 1, units));
            OrderUpdateReader reader(zv_core::Exchange::OkxSpot,
                                     {{"PEPE-USDT", {zv_core::CurrencyPair("PEPE", "USDT"), std::nullopt}}});
            std::string push = okx_order_push("o1", "c1", state, std::to_string(units - 1), "0.00001", "", "",
                                              "PEPE-USDT", "SPOT");
            const std::string five = R"("sz":"5")";
            ASSERT_NE(push.find(five), std::string::npos);
            push.replace(push.find(five), five.size(), fmt::format(R"("sz":"{}")", units));
            const auto updates = read_all(reader, push);
            ASSERT_EQ(updates.size(), 1u);
            const zv_core::UnifiedOrderUpdate& update = updates.front();
            EXPECT_EQ(update.status, expected) << update.debug();
            EXPECT_EQ(update.size, static_cast<double>(units));
            EXPECT_EQ(update.filled_size, static_cast<double>(units - 1));
            EXPECT_EQ(update.remain_size, 1.0);
        }
    }
}

}  // namespace
