// An order's update made of the order a look-up found and of its record's progress (Gate.io's and
// Zoomex's records): every part filled, of every record's own unit, reads as the same share of the
// order's quantity, and the order's status follows the record's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/shared/triggered_links.hpp"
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

// An order of 0.01 BTC is 100 contracts of 0.0001, its record's size 100 (a buy) or -100 (a sell):
// each count of contracts left, open or finished, on each side, reduce-only or not, reads as the
// fill in base units, counted from the order's quantity, and the status says whether it is open,
// filled whole or ended part filled: one with nothing left is filled, open or however its
// "finish_as" says it ended.
TEST(FoundUpdate, EveryPartLeftOfAGateIoFuturesOrderReadsAsItsShareInBaseUnits) {
    const double quantity = 0.01;
    for (int left = 0; left <= 100; ++left) {
        for (const auto& [status, finish_as] : {std::pair{"open", "_new"}, std::pair{"finished", "filled"},
                                                std::pair{"finished", "cancelled"}, std::pair{"finished", "ioc"}}) {
            SCOPED_TRACE(fmt::format("{} left, {} as {}", left, status, finish_as));
            // A filled order has nothing left; any other may have any part left.
            if (std::string(finish_as) == "filled" && left != 0) continue;
            for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell})
                for (const bool reduce_only : {false, true}) {
                    SCOPED_TRACE(fmt::format("{}, reduce-only {}", zv_core::enum_name(side), reduce_only));
                    const int sign = side == zv_core::OrderSide::Buy ? 1 : -1;
                    const std::string record =
                        fmt::format(R"({{"id":1041,"status":"{}","finish_as":"{}","size":{},"left":{}}})", status,
                                    finish_as, sign * 100, sign * left);
                    Held<base::json::Value> held = found(record, quantity);
                    held.order.side = side;
                    held.order.is_reduce_only = reduce_only;
                    auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear,
                                                                     zv_core::CurrencyPair("BTC", "USDT"), held, false);
                    ASSERT_TRUE(update) << update.error().to_string();
                    const double filled = quantity * (100 - left) / 100;
                    EXPECT_NEAR(update->filled_size, filled, 1e-15);
                    EXPECT_NEAR(update->filled_size + update->remain_size, quantity, 1e-15);
                    EXPECT_EQ(update->size, quantity);
                    EXPECT_EQ(update->side, side);
                    EXPECT_EQ(update->is_reduce_only, reduce_only);
                    OrderStatus expected = OrderStatus::Created;
                    if (std::string(status) == "open")
                        expected = left == 100 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                    else
                        expected = left == 100 ? OrderStatus::Cancelled : OrderStatus::PartiallyFilledCancelled;
                    // Nothing left, open or finished however, it is filled.
                    if (left == 0) expected = OrderStatus::Filled;
                    EXPECT_EQ(update->status, expected);
                }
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
            else if (left == 50) expected = OrderStatus::Cancelled;
            // Nothing left, open or ended however, it is filled.
            if (left == 0) expected = OrderStatus::Filled;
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
// count executed of it under each status Zoomex documents, on each side, reduce-only or not,
// reads as that share of the order's quantity, open, filled or ended part filled as its status
// says: all of it executed is filled whatever its status (open, a cancel pending, cancelled); one
// refused after part of it executed ended with that part, refused only with nothing executed; an
// unknown status gives none.
template <class Record>
void sweep_zoomex(zv_core::Exchange exchange, double Record::*executed, double quantity) {
    for (int done = 0; done <= 100; ++done)
        for (const std::string status : {"Created", "New", "PartiallyFilled", "Filled", "Cancelled", "PendingCancel",
                                         "Rejected", "Deactivated"})
            for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell})
                for (const bool reduce_only : {false, true}) {
                    if (status == "Filled" && done != 100) continue;
                    SCOPED_TRACE(fmt::format("{} {} executed, {}, {}, reduce-only {}", zv_core::enum_name(exchange), done,
                                             status, zv_core::enum_name(side), reduce_only));
                    Record record;
                    record.order_id = "z41";
                    record.qty = 100;
                    record.order_status = status;
                    record.*executed = done;
                    zv_core::UnifiedOrder<Record> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                        "BTCUSD", zv_core::TimeInForce::GTC, side,
                                                        zv_core::OrderType::limit(), exchange, 30000.0, quantity,
                                                        reduce_only, record};
                    auto update = zv_exchanges::zoomex::found_update(exchange, zv_core::CurrencyPair("BTC", "USD"),
                                                                     Held<Record>{order, std::nullopt}, executed);
                    if (status == "Deactivated") {
                        ASSERT_FALSE(update) << update->debug();
                        EXPECT_NE(update.error().to_string().find("is unknown"), std::string::npos)
                            << update.error().to_string();
                        continue;
                    }
                    ASSERT_TRUE(update) << update.error().to_string();
                    EXPECT_EQ(update->side, side);
                    EXPECT_EQ(update->is_reduce_only, reduce_only);
                    EXPECT_NEAR(update->filled_size, quantity * done / 100, quantity * 1e-12);
                    EXPECT_NEAR(update->filled_size + update->remain_size, quantity, quantity * 1e-12);
                    OrderStatus expected = done > 0 ? OrderStatus::PartiallyFilled : OrderStatus::Created;
                    if (status == "Cancelled" || status == "Rejected")
                        expected = done > 0 ? OrderStatus::PartiallyFilledCancelled
                                   : status == "Rejected" ? OrderStatus::Rejected
                                                          : OrderStatus::Cancelled;
                    if (done == 100) expected = OrderStatus::Filled;
                    EXPECT_EQ(update->status, expected) << update->debug();
                    if (done == 100) {
                        EXPECT_EQ(update->remain_size, 0);
                        EXPECT_EQ(update->filled_size, quantity);
                    }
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
// order's "finish_time" once it ended, a linear Zoomex order's "updated_time", an inverse one's
// "updated_at", written as Zoomex documents it: "2022-06-20T06:56:22.075Z"); a record that says no such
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
    // An inverse record as Zoomex's order list documents one, read as the client reads it.
    const auto zoomex_inverse = [&](std::string updated_at) {
        return [=]() -> std::optional<zv_core::UnifiedOrderUpdate> {
            using ZoomexRecord = zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData;
            const std::string body = fmt::format(
                R"({{"user_id":533285,"position_idx":0,"order_status":"PartiallyFilled","symbol":"BTCUSD","side":"Sell",)"
                R"("order_type":"Limit","price":"40000","qty":"200","time_in_force":"GoodTillCancel","order_link_id":"c1",)"
                R"("order_id":"z42","created_at":"2024-01-27T19:00:00.000Z",{}"leaves_qty":"120","leaves_value":"0.003",)"
                R"("cum_exec_qty":"80","cum_exec_value":"0.002","cum_exec_fee":"0","reject_reason":"EC_NoError",)"
                R"("take_profit":"0","stop_loss":"0","tp_trigger_by":"MarkPrice","sl_trigger_by":"MarkPrice"}})",
                updated_at.empty() ? std::string() : fmt::format(R"("updated_at":"{}",)", updated_at));
            auto record = base::json::from_str<ZoomexRecord>(body);
            if (!record) {
                ADD_FAILURE() << record.error().to_string();
                return std::nullopt;
            }
            zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z42"), zv_core::ClientOrderId("c1"),
                                                      "BTCUSD", zv_core::TimeInForce::GTC, zv_core::OrderSide::Sell,
                                                      zv_core::OrderType::limit(), zv_core::Exchange::ZoomexInverse,
                                                      40000.0, 200, false, *record};
            return made(zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexInverse, zv_core::CurrencyPair("BTC", "USD"),
                                                           Held<ZoomexRecord>{order, created_at_millis(created)},
                                                           &ZoomexRecord::cumulative_executed_quantity));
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
        {"Zoomex inverse, as RFC 3339", zoomex_inverse("2024-01-27T19:24:27.890Z"), 1706383467890},
        {"Zoomex inverse, saying none", zoomex_inverse(""), created},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto update = row.look_up();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->order_time, *created_at_millis(created));
        EXPECT_EQ(update->updated_time, *created_at_millis(row.updated));
    }
}

namespace {

/// Whether `update` holds together as the user reads it: what filled and what remains make its
/// size, nothing more than its size filled, and it is filled exactly when nothing remains of an
/// order that ended.
void expect_whole(const zv_core::UnifiedOrderUpdate& update) {
    EXPECT_NEAR(update.filled_size + update.remain_size, update.size, update.size * 1e-12) << update.debug();
    EXPECT_LE(update.filled_size, update.size) << update.debug();
    EXPECT_GE(update.remain_size, 0) << update.debug();
    if (update.status == OrderStatus::Filled) {
        EXPECT_EQ(update.filled_size, update.size) << update.debug();
        EXPECT_EQ(update.remain_size, 0) << update.debug();
    }
    if (update.remain_size > 0) EXPECT_NE(update.status, OrderStatus::Filled) << update.debug();
    // Nothing left to deal, open or ended, it is filled.
    if (update.size > 0 && update.remain_size == 0) EXPECT_EQ(update.status, OrderStatus::Filled) << update.debug();
}

/// The update a reader makes of an order of `quantity` with `left` of it left (`share_left` of
/// it), open or `ended`; none, its failure reported, when it gives none.
using MagnitudeReader =
    std::function<std::optional<zv_core::UnifiedOrderUpdate>(double quantity, double share_left, double left, bool ended)>;

/// Orders of every magnitude (1e-8 of a coin to a million of it), each with a share of it left
/// from nothing through rounding (below, at and beyond a billionth) to all of it, open or ended,
/// read by `read`: each update holds together (expect_whole) and, where `exact` (a record whose
/// counts are not rounded to whole contracts), what it filled is what the record says within
/// rounding.
void sweep_magnitudes(const MagnitudeReader& read, bool exact) {
    for (const double quantity : {1e-8, 3e-5, 0.01, 1.0, 250.0, 1e6}) {
        for (const double share_left : {0.0, 1e-13, 4e-10, 9e-10, 2e-9, 1e-6, 0.3, 1.0}) {
            const double left = quantity * share_left;
            for (const bool ended : {false, true}) {
                SCOPED_TRACE(fmt::format("{} with {} of it left, {}", quantity, left, ended ? "ended" : "open"));
                auto update = read(quantity, share_left, left, ended);
                if (!update) continue;
                expect_whole(*update);
                if (exact) EXPECT_NEAR(update->filled_size, quantity - left, quantity * 1e-9);
            }
        }
    }
}

}  // namespace

// The Gate.io futures reader (a million contracts, its "left" whole contracts) and the Zoomex one
// (its "cumExecQty" of its "qty"), over every magnitude and every part left (sweep_magnitudes).
TEST(FoundUpdate, AFuturesOrderOfAnyMagnitudeWithAnyPartLeftReadsWhole) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    {
        SCOPED_TRACE("Gate.io futures");
        sweep_magnitudes(
            [&](double quantity, double share_left, double, bool ended) {
                const std::string record = fmt::format(
                    R"({{"id":1041,"status":"{}","finish_as":"cancelled","size":-1000000,"left":{}}})",
                    ended ? "finished" : "open", -std::llround(1e6 * share_left));
                return made(zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoLinear, pair,
                                                               found(record, quantity), false));
            },
            false);
    }
    SCOPED_TRACE("Zoomex");
    sweep_magnitudes(
        [&](double quantity, double, double left, bool ended) {
            ZoomexRecord record;
            record.order_id = "z41";
            record.qty = quantity;
            record.cum_exec_qty = quantity - left;
            record.order_status = ended ? "Cancelled" : "PartiallyFilled";
            zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                      "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Sell,
                                                      zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                      30000.0, quantity, false, record};
            return made(zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                           Held<ZoomexRecord>{order, std::nullopt},
                                                           &ZoomexRecord::cum_exec_qty));
        },
        true);
}

// The Gate.io spot reader (its "left" in the amount's unit, written as Gate.io writes a decimal),
// cancelled or open, over every magnitude and every part left (sweep_magnitudes): an order ended
// with a part left within a billionth of its amount is never given as filled with that part
// remaining.
TEST(FoundUpdate, AGateIoSpotOrderOfAnyMagnitudeWithAnyPartLeftReadsWhole) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    sweep_magnitudes(
        [&](double quantity, double, double left, bool ended) {
            const std::string record = fmt::format(
                R"({{"id":"77","text":"c1","status":"{}","type":"limit","side":"sell","amount":"{}","left":"{}"}})",
                ended ? "cancelled" : "open", quantity, left);
            return made(
                zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, found(record, quantity), true));
        },
        true);
}

// A record saying more of an order filled than its size, at every magnitude: within a billionth
// of it (a double's rounding) it is all of it, beyond that it is refused, never cut to its size.
TEST(FoundUpdate, AFillBeyondItsSizeIsRefusedAtEveryMagnitude) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    for (const double quantity : {1e-8, 3e-5, 0.01, 1.0, 250.0, 1e6}) {
        for (const double share_beyond : {1e-13, 4e-10, 2e-9, 1e-6, 0.5}) {
            for (const std::string status : {"PartiallyFilled", "Cancelled", "Filled"}) {
                SCOPED_TRACE(fmt::format("{} with {} of it more filled, {}", quantity, share_beyond, status));
                ZoomexRecord record;
                record.order_id = "z41";
                record.qty = quantity;
                record.cum_exec_qty = quantity * (1 + share_beyond);
                record.order_status = status;
                zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                          "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Buy,
                                                          zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                          30000.0, quantity, true, record};
                auto update = zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                                 Held<ZoomexRecord>{order, std::nullopt},
                                                                 &ZoomexRecord::cum_exec_qty);
                if (share_beyond > 1e-9) {
                    ASSERT_FALSE(update) << update->debug();
                    continue;
                }
                ASSERT_TRUE(update) << update.error().to_string();
                expect_whole(*update);
                EXPECT_EQ(update->filled_size, quantity);
                EXPECT_TRUE(update->is_reduce_only);
                EXPECT_EQ(update->side, zv_core::OrderSide::Buy);
                if (status != "PartiallyFilled") EXPECT_EQ(update->status, OrderStatus::Filled);
            }
        }
    }
}

// A Gate.io spot market buy that ended having spent something, its record saying what it spent
// ("filled_total") but neither what it bought ("filled_amount") nor a price it bought at
// ("avg_deal_price" missing, empty or 0): its update is refused naming what the record lacks,
// never a size of nothing nor one made up from the base quantity its order was read with.
// Where "filled_amount" says, that is its size whatever base quantity its order was read with.
TEST(FoundUpdate, AGateIoSpotMarketBuyThatBoughtSomethingNeverGivesASizeItsRecordDoesNotSay) {
    const zv_core::CurrencyPair pair("LTC", "USDT");
    for (const std::string status : {"closed", "cancelled"}) {
        for (const std::string average : {"", R"(,"avg_deal_price":"")", R"(,"avg_deal_price":"0")",
                                          R"(,"avg_deal_price":0)"}) {
            for (const std::string bought : {"", R"(,"filled_amount":"0.07")"}) {
                SCOPED_TRACE(fmt::format("{}{}{}", status, average, bought));
                const std::string record = fmt::format(
                    R"({{"id":"9","text":"c1","status":"{}","type":"market","side":"buy","amount":"5","price":"0",)"
                    R"("left":"0.001015","filled_total":"4.998985"{}{}}})",
                    status, average, bought);
                // The base quantity its order was read with, made from a price.
                Held<base::json::Value> buy = found(record, 5 / 68.02, zv_core::OrderType::market());
                buy.order.side = zv_core::OrderSide::Buy;
                auto update = zv_exchanges::gateio::found_update(zv_core::Exchange::GateIoSpot, pair, buy, true);
                if (bought.empty()) {
                    ASSERT_FALSE(update) << update->debug();
                    EXPECT_NE(update.error().to_string().find("amount bought"), std::string::npos)
                        << update.error().to_string();
                    continue;
                }
                ASSERT_TRUE(update) << update.error().to_string();
                EXPECT_EQ(update->size, 0.07);
                EXPECT_EQ(update->filled_size, 0.07);
                EXPECT_EQ(update->status, OrderStatus::Filled);
                EXPECT_EQ(update->side, zv_core::OrderSide::Buy);
            }
        }
    }
}

// A Zoomex record saying the order "Filled" with only part of its qty executed says what cannot
// be right: its update is refused, or gives the part its record says executed, never a fill of
// all of it the record does not state.
TEST(FoundUpdate, AZoomexRecordFilledWithPartExecutedIsNeverGivenAsAllOfItFilled) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    for (int done = 0; done < 100; done += 10) {
        SCOPED_TRACE(fmt::format("{} of 100 executed", done));
        ZoomexRecord record;
        record.order_id = "z41";
        record.qty = 100;
        record.cum_exec_qty = done;
        record.order_status = "Filled";
        zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                  "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Sell,
                                                  zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                  30000.0, 100, false, record};
        auto update = zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                         Held<ZoomexRecord>{order, std::nullopt},
                                                         &ZoomexRecord::cum_exec_qty);
        if (!update) continue;
        EXPECT_EQ(update->filled_size, done) << update->debug();
        EXPECT_NE(update->status, OrderStatus::Filled) << update->debug();
    }
}

// A Zoomex order of qty 100 looked up again and again as its records follow one another: part of
// it executed, a cancel asked and pending ("PendingCancel"), and its last part executing before
// the cancel took ("Filled"), or the cancel taking ("Cancelled"). Once a look-up says it ended,
// no later one says more of it filled or that it ended otherwise: a cancel pending has not ended
// it.
TEST(FoundUpdate, AZoomexOrderOnceGivenAsEndedNeverFillsFurther) {
    const zv_core::CurrencyPair pair("BTC", "USDT");
    using ZoomexRecord = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    using Step = std::pair<std::string, double>;
    const std::vector<std::vector<Step>> lives{
        {{"New", 0}, {"PartiallyFilled", 40}, {"PendingCancel", 40}, {"Filled", 100}},
        {{"New", 0}, {"PartiallyFilled", 40}, {"PendingCancel", 40}, {"PendingCancel", 70}, {"Cancelled", 70}},
        {{"New", 0}, {"PendingCancel", 0}, {"PartiallyFilled", 30}, {"Cancelled", 30}},
    };
    for (const std::vector<Step>& life : lives) {
        std::optional<zv_core::UnifiedOrderUpdate> ended;
        for (const auto& [status, done] : life) {
            SCOPED_TRACE(fmt::format("{} with {} executed", status, done));
            ZoomexRecord record;
            record.order_id = "z41";
            record.qty = 100;
            record.cum_exec_qty = done;
            record.order_status = status;
            zv_core::UnifiedOrder<ZoomexRecord> order{zv_core::ExchangeOrderId("z41"), zv_core::ClientOrderId("c1"),
                                                      "BTCUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Buy,
                                                      zv_core::OrderType::limit(), zv_core::Exchange::ZoomexLinear,
                                                      30000.0, 100, false, record};
            auto update = zv_exchanges::zoomex::found_update(zv_core::Exchange::ZoomexLinear, pair,
                                                             Held<ZoomexRecord>{order, std::nullopt},
                                                             &ZoomexRecord::cum_exec_qty);
            ASSERT_TRUE(update) << update.error().to_string();
            if (ended) {
                EXPECT_EQ(update->status, ended->status) << "ended as " << ended->debug() << ", then " << update->debug();
                EXPECT_EQ(update->filled_size, ended->filled_size) << update->debug();
            } else if (zv_exchanges::TriggeredLinks::ends(update->status)) {
                ended = *update;
            }
        }
    }
}

// Gate.io writes when an order last changed in seconds ("update_time", "finish_time", with a
// fraction on futures orders) or in milliseconds ("update_time_ms", spot): each is read in its own
// unit, whichever of them a record gives, never seconds as milliseconds; one of 0 or none says
// nothing, leaving the order updated at its creation.
TEST(FoundUpdate, AGateIoOrdersUpdateTimeIsReadInTheUnitItsMemberIsWrittenIn) {
    using zv_exchanges::placement_fate::created_at_millis;
    const zv_core::CurrencyPair pair("BTC", "USDT");
    const std::int64_t created = 1706382000000;
    struct Row {
        std::string members;
        bool spot;
        std::int64_t updated;
    };
    const std::vector<Row> rows{
        {R"("update_time":"1706382263")", true, 1706382263000},
        {R"("update_time":1706382263)", true, 1706382263000},
        {R"("update_time":"1706382263","update_time_ms":"1706382263841")", true, 1706382263841},
        {R"("update_time":"1706382263","update_time_ms":0)", true, 1706382263000},
        {R"("update_time_ms":0)", true, created},
        {R"("update_time":"0")", true, created},
        {R"("update_time":1706382265.125)", false, 1706382265125},
        {R"("update_time":1706382265.125,"finish_time":1706382266.5)", false, 1706382265125},
        {R"("finish_time":1706382266.5)", false, 1706382266500},
        {R"("finish_time":0)", false, created},
        {R"("finish_time":null)", false, created},
        {"", false, created},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.spot ? "spot" : "futures", row.members));
        const std::string progress = row.spot ? R"("status":"open","type":"limit","side":"sell","amount":"0.5","left":"0.2")"
                                              : R"("status":"finished","finish_as":"filled","size":-100,"left":0)";
        const std::string record =
            "{" + progress + R"(,"id":"77","text":"c1")" + (row.members.empty() ? "" : "," + row.members) + "}";
        Held<base::json::Value> held = found(record, row.spot ? 0.5 : 0.01);
        held.created = created_at_millis(created);
        auto update = zv_exchanges::gateio::found_update(row.spot ? zv_core::Exchange::GateIoSpot
                                                                  : zv_core::Exchange::GateIoLinear,
                                                         pair, held, row.spot);
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->order_time, *created_at_millis(created));
        EXPECT_EQ(update->updated_time, *created_at_millis(row.updated)) << update->debug();
    }
}
