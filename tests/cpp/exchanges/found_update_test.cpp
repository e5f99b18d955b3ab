// An order's update made of the order a look-up found and of its record's progress (Gate.io's and
// Zoomex's records): every part filled, of every record's own unit, reads as the same share of the
// order's quantity, and the order's status follows the record's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/shared/found_update.hpp"
#include "exchanges/zoomex/inverse/rest/models.hpp"
#include "exchanges/zoomex/linear/rest/models.hpp"
#include "exchanges/zoomex/rest.hpp"

namespace {

using zv_core::OrderStatus;
using zv_exchanges::placement_fate::Held;

/// A futures order of `quantity` found, its record `record` (Gate.io's), as a look-up holds it.
Held<base::json::Value> found(const std::string& record, double quantity,
                              zv_core::OrderType type = zv_core::OrderType::limit()) {
    zv_core::UnifiedOrder<base::json::Value> order{zv_core::ExchangeOrderId("1041"),
                                                   zv_core::ClientOrderId("c1"),
                                                   "BTC_USDT",
                                                   zv_core::TimeInForce::GTC,
                                                   zv_core::OrderSide::Sell,
                                                   type,
                                                   zv_core::Exchange::GateIoLinear,
                                                   30500.0,
                                                   quantity,
                                                   true,
                                                   *base::json::parse(record)};
    return Held<base::json::Value>{std::move(order), std::nullopt};
}

// A sell of 0.01 BTC is 100 contracts of 0.0001, its record's size -100: each count of contracts
// left, open or finished, reads as the fill in base units, counted from the order's quantity,
// and the status says whether it is open, filled whole or ended part filled: one finished with
// nothing left is filled, however its "finish_as" says it ended.
TEST(FoundUpdate, EveryPartLeftOfAGateIoFuturesOrderReadsAsItsShareInBaseUnits) {
    const double quantity = 0.01;
    for (int left = 0; left <= 100; ++left) {
        for (const auto& [status, finish_as] : {std::pair{"open", "_new"}, std::pair{"finished", "filled"},
                                                std::pair{"finished", "cancelled"}, std::pair{"finished", "ioc"}}) {
            SCOPED_TRACE(fmt::format("{} left, {} as {}", left, status, finish_as));
            // A filled order has nothing left; any other may have any part left.
            if (std::string(finish_as) == "filled" && left != 0) continue;
            const std::string record = fmt::format(
                R"({{"id":1041,"status":"{}","finish_as":"{}","size":-100,"left":{}}})", status, finish_as, -left);
            auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear,
                                                             zv_core::CurrencyPair("BTC", "USDT"),
                                                             found(record, quantity), false);
            ASSERT_TRUE(update) << update.error().to_string();
            const double filled = quantity * (100 - left) / 100;
            EXPECT_NEAR(update->filled_size, filled, 1e-15);
            EXPECT_NEAR(update->filled_size + update->remain_size, quantity, 1e-15);
            EXPECT_EQ(update->size, quantity);
            EXPECT_TRUE(update->is_reduce_only);
            OrderStatus expected = OrderStatus::Created;
            if (std::string(status) == "open") expected = left == 100 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
            else if (left == 0) expected = OrderStatus::Filled;
            else expected = left == 100 ? OrderStatus::Cancelled : OrderStatus::PartiallyFilledCancelled;
            EXPECT_EQ(update->status, expected);
        }
    }
}

// A record whose progress cannot be read, or whose order cannot be given whole, gives no update,
// saying what it lacks: never an update that guesses.
TEST(FoundUpdate, ARecordThatCannotBeReadGivesNoUpdateSayingWhy) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    struct Row {
        std::string name, record;
        double quantity;
        std::string said;
    };
    const Row rows[] = {
        {"status unknown", R"({"status":"pending","size":-100,"left":-100})", 0.01, R"(status "pending")"},
        {"no amount left", R"({"status":"open","size":-100})", 0.01, "amount left"},
        {"more left than its size", R"({"status":"open","size":-100,"left":-101})", 0.01, "amount filled"},
        {"no size", R"({"status":"open","left":-100})", 0.01, "amount filled"},
        {"no quantity", R"({"status":"open","size":-100,"left":-100})", 0, "gives no quantity"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto update =
            zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear, pair, found(row.record, row.quantity), false);
        ASSERT_FALSE(update) << update->debug();
        EXPECT_NE(update.error().to_string().find(row.said), std::string::npos) << update.error().to_string();
    }
    // A market buy sized in the quote coin gives no base quantity before it ends.
    Held<base::json::Value> buy = found(R"({"status":"open","amount":"300","left":"300"})", 0, zv_core::OrderType::market());
    buy.order.side = zv_core::OrderSide::Buy;
    auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, buy, true);
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().to_string().find("sized in the quote coin"), std::string::npos) << update.error().to_string();
    // Whatever a market's reader makes of its record, an order said to have filled more than its
    // size (beyond rounding), or less than nothing, is refused, never cut to its size.
    for (const double filled : {0.0100001, 0.02, -0.001}) {
        SCOPED_TRACE(filled);
        auto given = zv_exchanges::placement_fate::update_of_found(
            zv_core::Exchange::GateIoLinear, pair, found(R"({"status":"open"})", 0.01),
            zv_exchanges::placement_fate::Progress{OrderStatus::PartiallyFilled, filled});
        ASSERT_FALSE(given) << given->debug();
        EXPECT_NE(given.error().to_string().find("fill"), std::string::npos) << given.error().to_string();
    }
}

// A Gate.io spot sell of 0.5, each part of it left under each status a spot order takes: it has
// filled its amount less what is left, open, or ended as filled (nothing left), cancelled (all
// left) or cancelled once partly filled, however it ended ("closed" as filled or IOC, or
// "cancelled"); more left than its amount gives no update.
TEST(FoundUpdate, EveryPartLeftOfAGateIoSpotOrderReadsAsWhatItFilled) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    const double amount = 0.5;
    for (int left = 0; left <= 51; ++left) {
        for (const auto& [status, finish_as] : {std::pair{"open", "open"}, std::pair{"closed", "filled"},
                                                std::pair{"closed", "ioc"}, std::pair{"cancelled", "cancelled"}}) {
            SCOPED_TRACE(fmt::format("{} hundredths left, {} as {}", left, status, finish_as));
            const std::string record = fmt::format(
                R"({{"id":"77","text":"c1","status":"{}","finish_as":"{}","type":"limit","side":"sell","amount":"0.5",)"
                R"("left":"{}"}})",
                status, finish_as, left / 100.0);
            auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, found(record, amount), true);
            if (left > 50) {
                ASSERT_FALSE(update) << update->debug();
                continue;
            }
            ASSERT_TRUE(update) << update.error().to_string();
            const double filled = amount - left / 100.0;
            EXPECT_NEAR(update->filled_size, filled, 1e-12);
            EXPECT_NEAR(update->remain_size, left / 100.0, 1e-12);
            EXPECT_EQ(update->size, amount);
            OrderStatus expected = OrderStatus::PartiallyFilledCancelled;
            if (std::string(status) == "open") expected = left == 50 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
            else if (left == 0) expected = OrderStatus::Filled;
            else if (left == 50) expected = OrderStatus::Cancelled;
            EXPECT_EQ(update->status, expected);
        }
    }
}

// A Gate.io spot market buy spends its "amount" in the quote coin: open, its update is refused
// naming what it spends; ended, its size is what it bought ("filled_amount", else "filled_total"
// at "avg_deal_price"), all of it filled, or, nothing spent, cancelled with a size of nothing.
TEST(FoundUpdate, AGateIoSpotMarketBuyGivesWhatItBoughtOnceItEndedAndNoSizeBefore) {
    const zv_core::CurrencyPair pair("LTC", "USDT");
    for (const std::string status : {"open", "closed", "cancelled"}) {
        for (const double spent : {0.0, 1.0, 2.5, 4.998985, 5.0}) {
            for (const bool says_amount : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, {} spent, filled_amount {}", status, spent, says_amount));
                const double bought = spent / 68.02;
                std::string record = fmt::format(
                    R"({{"id":"9","text":"c1","status":"{}","type":"market","side":"buy","amount":"5.0","price":"0",)"
                    R"("left":"{}","filled_total":"{}","avg_deal_price":"{}")",
                    status, 5.0 - spent, spent, spent > 0 ? "68.02" : "0");
                if (says_amount) record += fmt::format(R"(,"filled_amount":"{}")", bought);
                record += "}";
                Held<base::json::Value> buy = found(record, 0, zv_core::OrderType::market());
                buy.order.side = zv_core::OrderSide::Buy;
                buy.order.quantity.reset();
                auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, buy, true);
                if (status == "open") {
                    ASSERT_FALSE(update) << update->debug();
                    EXPECT_NE(update.error().to_string().find("spends 5 in the quote coin"), std::string::npos)
                        << update.error().to_string();
                    continue;
                }
                ASSERT_TRUE(update) << update.error().to_string();
                EXPECT_NEAR(update->size, bought, 1e-12);
                EXPECT_NEAR(update->filled_size, bought, 1e-12);
                EXPECT_EQ(update->remain_size, 0);
                EXPECT_EQ(update->status, spent > 0 ? OrderStatus::Filled : OrderStatus::Cancelled);
            }
        }
    }
}

// A trigger order is waiting while open; once finished, triggered, failed or cancelled as Gate.io
// says, its fill left to the order it placed.
TEST(FoundUpdate, AGateIoTriggerOrderReadsAsWaitingTriggeredOrEnded) {
    const auto stop = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
    for (const auto& [status, finish_as, expected] :
         {std::tuple{"open", "", OrderStatus::Untriggered}, std::tuple{"finished", "succeeded", OrderStatus::Triggered},
          std::tuple{"finished", "failed", OrderStatus::Rejected}, std::tuple{"finished", "cancelled", OrderStatus::Cancelled},
          std::tuple{"finished", "expired", OrderStatus::Cancelled}, std::tuple{"inactive", "", OrderStatus::Cancelled}}) {
        SCOPED_TRACE(fmt::format("{} {}", status, finish_as));
        const std::string record = fmt::format(
            R"({{"id":1041,"status":"{}","finish_as":"{}","initial":{{"size":-100}},"trigger":{{"price":"29000"}}}})",
            status, finish_as);
        auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear,
                                                         zv_core::CurrencyPair("BTC", "USDT"), found(record, 0.01, stop),
                                                         false);
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->status, expected);
        EXPECT_EQ(update->filled_size, 0);
        EXPECT_EQ(update->order_type, stop);
    }
}

// A Zoomex order of qty 100 (a linear one's base coin, an inverse one's USD contracts), every
// count executed of it under each status Zoomex documents, reads as that share of the order's
// quantity, open, filled or ended part filled as its status says (cancelled with all of it
// executed is filled); an unknown status gives none.
template <class Record>
void sweep_zoomex(zv_core::Exchange exchange, double Record::*executed, double quantity) {
    for (int done = 0; done <= 100; ++done)
        for (const std::string status : {"Created", "New", "PartiallyFilled", "Filled", "Cancelled", "PendingCancel",
                                         "Rejected", "Deactivated"}) {
            if (status == "Filled" && done != 100) continue;
            SCOPED_TRACE(fmt::format("{} {} executed, {}", zv_core::enum_name(exchange), done, status));
            Record record;
            record.order_id = "z41";
            record.qty = 100;
            record.order_status = status;
            record.*executed = done;
            zv_core::UnifiedOrder<Record> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                "BTCUSD", zv_core::TimeInForce::GTC, zv_core::OrderSide::Buy,
                                                zv_core::OrderType::limit(), exchange, 30000.0, quantity, false,
                                                record};
            auto update = zv_exchanges::zoomex::found_update(exchange, zv_core::CurrencyPair("BTC", "USD"),
                                                             Held<Record>{order, std::nullopt}, executed);
            if (status == "Deactivated") {
                ASSERT_FALSE(update) << update->debug();
                EXPECT_NE(update.error().to_string().find("is unknown"), std::string::npos) << update.error().to_string();
                continue;
            }
            ASSERT_TRUE(update) << update.error().to_string();
            EXPECT_NEAR(update->filled_size, quantity * done / 100, quantity * 1e-12);
            EXPECT_NEAR(update->filled_size + update->remain_size, quantity, quantity * 1e-12);
            OrderStatus expected = done > 0 ? OrderStatus::PartiallyFilled : OrderStatus::Created;
            if (status == "Filled") expected = OrderStatus::Filled;
            if (status == "Cancelled" || status == "PendingCancel")
                expected = done == 100 ? OrderStatus::Filled
                           : done > 0  ? OrderStatus::PartiallyFilledCancelled
                                       : OrderStatus::Cancelled;
            if (status == "Rejected") expected = OrderStatus::Rejected;
            EXPECT_EQ(update->status, expected);
        }
}

TEST(FoundUpdate, EveryPartExecutedOfAZoomexOrderReadsAsItsShare) {
    sweep_zoomex(zv_core::Exchange::ZoomexLinear, &zv_exchanges::zoomex::linear::rest::models::GetOrderResultData::cum_exec_qty,
                 0.01);
    sweep_zoomex(zv_core::Exchange::ZoomexInverse,
                 &zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData::cumulative_executed_quantity, 100);
}

// Gate.io closes a spot order that ran out of book with a part of it still left: a market order
// (real answer: a market buy "closed", "finish_as" "filled", "left" "0.001015" of its "5.0") or an
// IOC one. What it filled is its amount less what is left, whatever its status says: the part
// left is never reported as filled.
TEST(FoundUpdate, AGateIoSpotOrderClosedWithAPartLeftReadsAsWhatItFilled) {
    const zv_core::CurrencyPair pair("LTC", "USDT");
    for (const char* finish_as : {"filled", "ioc"}) {
        SCOPED_TRACE(finish_as);
        const std::string record = fmt::format(
            R"({{"id":"497245022561","text":"c1","status":"closed","currency_pair":"LTC_USDT","type":"market",)"
            R"("account":"spot","side":"sell","amount":"0.5","price":"0.0","time_in_force":"ioc","left":"0.1",)"
            R"("filled_total":"27.208","avg_deal_price":"68.02","finish_as":"{}"}})",
            finish_as);
        Held<base::json::Value> sell = found(record, 0.5, zv_core::OrderType::market());
        sell.order.time_in_force = zv_core::TimeInForce::IOC;
        auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, sell, true);
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_NEAR(update->filled_size, 0.4, 1e-12) << update->debug();
        EXPECT_NEAR(update->remain_size, 0.1, 1e-12) << update->debug();
    }
}

// An order whose record shows all of it dealt is filled, however the record says it ended: a
// Zoomex order whose cancel was asked as its last part filled is never "cancelled once partly
// filled" with nothing remaining.
TEST(FoundUpdate, AnOrderAllOfWhichDealtReadsFilledHoweverItsRecordSaysItEnded) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    for (const std::string status : {"PendingCancel", "Cancelled"}) {
        SCOPED_TRACE(status);
        ZoomexRecord record;
        record.order_id = "z41";
        record.qty = 0.01;
        record.cum_exec_qty = 0.01;
        record.order_status = status;
        zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                  "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Buy,
                                                  zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                  30000.0, 0.01, false, record};
        auto update = zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                         Held<ZoomexRecord>{order, std::nullopt},
                                                         &ZoomexRecord::cum_exec_qty);
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->remain_size, 0);
        EXPECT_EQ(update->status, OrderStatus::Filled) << update->debug();
    }
}

// A fill that is the order's size to within a double's rounding (0.1 + 0.2 of 0.3, in contracts
// or in the base coin) is all of it, never "more dealt than its size".
TEST(FoundUpdate, AFillOfItsSizeToWithinRoundingIsAllOfIt) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    for (const std::string status : {"PartiallyFilled", "Filled", "Cancelled"}) {
        SCOPED_TRACE(status);
        ZoomexRecord record;
        record.order_id = "z41";
        record.qty = 0.3;
        record.cum_exec_qty = 0.1 + 0.2;
        record.order_status = status;
        zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                  "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Sell,
                                                  zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                  30000.0, 0.3, true, record};
        auto update = zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                         Held<ZoomexRecord>{order, std::nullopt},
                                                         &ZoomexRecord::cum_exec_qty);
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->filled_size, 0.3);
        EXPECT_EQ(update->remain_size, 0);
    }
    const std::string record = R"({"id":1041,"status":"finished","finish_as":"filled","size":-0.3,"left":0})";
    auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear, pair, found(record, 0.1 + 0.2), false);
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->filled_size, 0.1 + 0.2);
}

// A market buy sized in the quote coin has a base quantity once it ends: what it bought (its
// record's "filled_total" at its "avg_deal_price"). Gate.io's record of one closed (a real
// answer) gives its update, filled, in base units, never a refusal saying it has not ended.
TEST(FoundUpdate, AGateIoSpotMarketBuyThatEndedGivesWhatItBought) {
    const std::string record =
        R"({"id":"497245022561","text":"c1","create_time":"1706382263","update_time":"1706382263",)"
        R"("create_time_ms":1706382263841,"update_time_ms":1706382263841,"status":"closed",)"
        R"("currency_pair":"LTC_USDT","type":"market","account":"spot","side":"buy","amount":"5.0",)"
        R"("price":"0.0","time_in_force":"ioc","iceberg":"0.0","left":"0.001015","fill_price":"4.998985",)"
        R"("filled_total":"4.998985","avg_deal_price":"68.02","fee":"0.000147","fee_currency":"LTC",)"
        R"("finish_as":"filled"})";
    Held<base::json::Value> buy = found(record, 0, zv_core::OrderType::market());
    buy.order.side = zv_core::OrderSide::Buy;
    buy.order.quantity.reset();
    buy.order.price = 0.0;
    buy.order.time_in_force = zv_core::TimeInForce::IOC;
    auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, zv_core::CurrencyPair("LTC", "USDT"),
                                                     buy, true);
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->status, OrderStatus::Filled);
    EXPECT_NEAR(update->filled_size, 4.998985 / 68.02, 1e-9);
}

}  // namespace

namespace {

/// The update `given` made, or none, its failure reported.
template <class Given>
std::optional<zv_core::UnifiedOrderUpdate> made(Given given) {
    if (!given) {
        ADD_FAILURE() << given.error().to_string();
        return std::nullopt;
    }
    return *given;
}

}  // namespace

// An order looked up is dated by its creation and updated when its record says it last changed,
// each market by its own member (a Gate.io spot order's "update_time_ms", a futures or trigger
// order's "finish_time" once it ended, a Zoomex order's "updated_time"); a record that says no such
// time leaves it updated at its creation.
TEST(FoundUpdate, AnOrderLookedUpIsUpdatedWhenItsRecordSaysItLastChanged) {
    using zv_exchanges::placement_fate::created_at_millis;
    const zv_core::CurrencyPair pair("BTC", "USDT");
    const std::int64_t created = 1706382000000;
    const auto held = [&](const std::string& record, double quantity, zv_core::OrderType type = zv_core::OrderType::limit()) {
        Held<base::json::Value> out = found(record, quantity, type);
        out.created = created_at_millis(created);
        return out;
    };
    const auto gate = [&](std::string record, bool spot, zv_core::OrderType type = zv_core::OrderType::limit()) {
        return [=] {
            return made(zv_exchanges::gateio::found_update(spot ? zv_core::Exchange::GateIoSpot : zv_core::Exchange::GateIoLinear,
                                                           pair, held(record, spot ? 0.5 : 0.01, type), spot));
        };
    };
    const auto zoomex = [&](std::string updated_time) {
        return [=] {
            using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
            ZoomexRecord record;
            record.order_id = "z41";
            record.qty = 0.01;
            record.cum_exec_qty = 0.004;
            record.order_status = "PartiallyFilled";
            record.updated_time = updated_time;
            zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                      "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Buy,
                                                      zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                      30000.0, 0.01, false, record};
            return made(zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                           Held<ZoomexRecord>{order, created_at_millis(created)},
                                                           &ZoomexRecord::cum_exec_qty));
        };
    };
    const auto stop = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
    struct Row {
        std::string name;
        std::function<std::optional<zv_core::UnifiedOrderUpdate>()> look_up;
        std::int64_t updated;
    };
    const std::vector<Row> rows{
        {"Gate.io spot, part filled",
         gate(R"({"status":"open","amount":"0.5","left":"0.2","update_time":"1706382263","update_time_ms":1706382263841})", true),
         1706382263841},
        {"Gate.io spot market buy, ended",
         gate(R"({"status":"closed","type":"market","side":"buy","amount":"5","left":"0","filled_total":"5",)"
              R"("avg_deal_price":"50","update_time_ms":1706382264001})",
              true, zv_core::OrderType::market()),
         1706382264001},
        {"Gate.io futures, finished", gate(R"({"status":"finished","finish_as":"filled","size":-100,"left":0,)"
                                           R"("create_time":1706382000.0,"finish_time":1706382265.125})",
                                           false),
         1706382265125},
        {"Gate.io futures, open", gate(R"({"status":"open","size":-100,"left":-40,"create_time":1706382000.0})", false),
         created},
        {"Gate.io trigger order, fired", gate(R"({"status":"finished","finish_as":"succeeded","initial":{"size":-100},)"
                                              R"("trigger":{"price":"29000"},"create_time":1706382000,"finish_time":1706382266})",
                                              false, stop),
         1706382266000},
        {"Zoomex, in milliseconds", zoomex("1706382267890"), 1706382267890},
        {"Zoomex, saying none", zoomex(""), created},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto update = row.look_up();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->order_time, *created_at_millis(created));
        EXPECT_EQ(update->updated_time, *created_at_millis(row.updated));
    }
}
