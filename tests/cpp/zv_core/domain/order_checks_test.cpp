#include "zv_core/domain/exchanges/order_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zv_core::Direction;
using zv_core::Exchange;
using zv_core::OrderRequest;
using zv_core::OrderType;
using zv_core::ReplaceOrderRequest;
using zv_core::TimeInForce;

const std::string kTakes = "A post-only order must never take, and a market order always does: nothing was sent to "
                           "bybit_linear";

OrderRequest order(OrderType type, bool post_only = false, TimeInForce time_in_force = TimeInForce::GTC) {
    OrderRequest request;
    request.order_type = type;
    request.post_only = post_only;
    request.time_in_force = time_in_force;
    return request;
}

// Only an order that cannot be right is refused: a post-only one that would take, and a stop
// where it would go out as a plain order. Everything else, post-only limits and plain market
// orders included, is sent.
TEST(OrderChecks, OnlyAnOrderThatCannotBeRightIsRefused) {
    struct Case {
        const char* name;
        OrderRequest request;
        Exchange exchange;
        std::optional<std::string> refusal;
    };
    const auto stop_market = OrderType::stop_market(Direction::Down, 29000);
    const auto stop_limit = OrderType::stop_limit(Direction::Up, 31000);
    const std::vector<Case> cases{
        {"a market order", order(OrderType::market()), Exchange::BybitLinear, std::nullopt},
        {"a post-only limit", order(OrderType::limit(), true), Exchange::BybitLinear, std::nullopt},
        {"a limit of time in force PostOnly", order(OrderType::limit(), false, TimeInForce::PostOnly),
         Exchange::BybitLinear, std::nullopt},
        {"a post-only market order", order(OrderType::market(), true), Exchange::BybitLinear, kTakes},
        {"a market order of time in force PostOnly", order(OrderType::market(), false, TimeInForce::PostOnly),
         Exchange::BybitLinear, kTakes},
        {"a post-only stop-market", order(stop_market, true), Exchange::BybitLinear,
         "A post-only order must never take, and a stop-market order always does: nothing was sent to bybit_linear"},
        {"a post-only stop-limit", order(stop_limit, true), Exchange::BybitLinear, std::nullopt},
        {"a stop where it has a trigger form", order(stop_market), Exchange::GateIoInverse, std::nullopt},
        {"a stop where it has none", order(stop_limit), Exchange::GateIoOption,
         "gate_io_option has no trigger orders here: a StopLimit order would go out as a plain order and fire at "
         "once; nothing was sent"},
        {"a limit there", order(OrderType::limit()), Exchange::GateIoOption, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(zv_core::refusal_before_sending(c.request, c.exchange), c.refusal) << c.name;
}

// An amendment is checked by the type it names; one that names none keeps the order's.
TEST(OrderChecks, AnAmendmentIsCheckedByTheTypeItNames) {
    ReplaceOrderRequest replace;
    replace.post_only = true;
    EXPECT_EQ(zv_core::refusal_before_sending(replace, Exchange::BybitLinear), std::nullopt);
    replace.order_type = OrderType::limit();
    EXPECT_EQ(zv_core::refusal_before_sending(replace, Exchange::BybitLinear), std::nullopt);
    replace.order_type = OrderType::market();
    EXPECT_EQ(zv_core::refusal_before_sending(replace, Exchange::BybitLinear), kTakes);
    replace.post_only = std::nullopt;
    replace.time_in_force = TimeInForce::PostOnly;
    EXPECT_EQ(zv_core::refusal_before_sending(replace, Exchange::BybitLinear), kTakes);
}

// A batch goes out whole or not at all: the first entry that cannot names itself; a stop in a
// batch of a market whose batches carry plain orders only is refused, alone it is not.
TEST(OrderChecks, ABatchIsRefusedWholeNamingTheEntry) {
    const std::vector<OrderRequest> fine{order(OrderType::limit()), order(OrderType::market())};
    EXPECT_EQ(zv_core::refusal_before_sending(fine, Exchange::BybitLinear), std::nullopt);
    const std::vector<OrderRequest> taking{order(OrderType::limit()), order(OrderType::market(), true)};
    EXPECT_EQ(zv_core::refusal_before_sending(taking, Exchange::BybitLinear), "Batch entry 2 of 2: " + kTakes);
    const std::vector<OrderRequest> with_stop{order(OrderType::stop_market(Direction::Up, 31000)),
                                              order(OrderType::limit())};
    EXPECT_EQ(zv_core::refusal_before_sending(with_stop, Exchange::GateIoLinear),
              "Batch entry 1 of 2: gate_io_linear takes a stop on its own, never in a batch, whose entries go out as "
              "plain orders; nothing was sent");
    EXPECT_EQ(zv_core::refusal_before_sending(with_stop[0], Exchange::GateIoLinear), std::nullopt);
    EXPECT_EQ(zv_core::refusal_before_sending(with_stop, Exchange::BybitLinear), std::nullopt);
}

}  // namespace
