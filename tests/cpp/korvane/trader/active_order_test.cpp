/*
 * Checks how orders held in a TraderState follow the order updates an exchange sends. One test
 * takes ActiveOrder by itself and shrinks its quantity. The next runs a table through
 * update_active_orders, each case on a fresh state, and reads the outcome from a snapshot. The
 * last asks the two predicates that sort an update as an active order's or a TP/SL order's. Both
 * later tests build their input with update(), so changing its defaults moves their expectations.
 */
#include <gtest/gtest.h>

#include "korvane/trader/active_order.hpp"
#include "korvane/trader/state.hpp"

namespace korvane::trader {
namespace {

using zv_core::OrderSide;
using zv_core::OrderStatus;
using zv_core::OrderType;

// The comparisons are exact, so the decrease has to be a decimal difference: plain double
// subtraction gives 0.3 - 0.1 = 0.19999999999999998, which fails against 0.2.
TEST(ActiveOrder, UpdateQuantityReturnsTheExactDecrease) {
    const struct {
        double held, next, decrease, left;
    } cases[] = {
        {0.3, 0.1, 0.2, 0.1},
        {2.5, 0.0, 2.5, 0.0},
        {2.5, -0.0, 2.5, 0.0},
        {1.0, 0.4, 0.6, 0.4},
    };
    for (const auto& c : cases) {
        ActiveOrder order(c.held, std::nullopt, std::nullopt, OrderSide::Buy, "a");
        EXPECT_EQ(order.update_quantity(c.next), c.decrease) << c.held << " -> " << c.next;
        EXPECT_EQ(order.params.quantity, c.left);
    }
    ActiveOrder order(1.0, 2.0, std::nullopt, OrderSide::Sell, "a");
    // A refusal shows as a decrease of 0.0 with the held 1.0 untouched; a stored NaN would spoil
    // all later arithmetic on the quantity.
    EXPECT_EQ(order.update_quantity(std::nan("")), 0.0) << "a quantity that is not a number is refused";
    EXPECT_EQ(order.params.quantity, 1.0);
    EXPECT_EQ(order.debug(),
              R"(ActiveOrder { params: ActiveOrderParams { quantity: 1.0, take_profit: Some(2.0), stop_loss: None, side: Sell }, client_order_id: "a" })");
}

// The default remainder of 0.4 differs from the 1.0 each "a" entry holds, so a partial fill that
// was applied can be told from one that was ignored.
zv_core::UnifiedOrderUpdate update(OrderStatus status, OrderType type = OrderType::limit(), bool reduce_only = false,
                                   std::string id = "a", double remain = 0.4) {
    zv_core::UnifiedOrderUpdate u;
    u.status = status;
    u.order_type = type;
    u.is_reduce_only = reduce_only;
    u.client_order_id = std::move(id);
    u.remain_size = remain;
    return u;
}

TEST(ActiveOrders, FollowOrderUpdates) {
    const struct {
        const char* name;
        zv_core::UnifiedOrderUpdate update;
        std::vector<double> left;  // quantities of the entries with id "a"
    } cases[] = {
        {"partial fill sets the remaining quantity", update(OrderStatus::PartiallyFilled), {0.4, 1.0}},
        {"fill removes every entry of the id", update(OrderStatus::Filled), {}},
        {"cancel removes", update(OrderStatus::Cancelled), {}},
        {"unknown id changes nothing", update(OrderStatus::PartiallyFilled, OrderType::limit(), false, "zz"), {1.0, 1.0}},
        {"market updates are ignored", update(OrderStatus::Filled, OrderType::market()), {1.0, 1.0}},
        {"created is ignored", update(OrderStatus::Created), {1.0, 1.0}},
        {"rejected is ignored", update(OrderStatus::Rejected), {1.0, 1.0}},
        {"reduce-only cancel is a TP/SL order", update(OrderStatus::Cancelled, OrderType::limit(), true), {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        TraderState state;
        // Two entries share the id "a" because the cases treat them differently: a partial fill
        // changes the first alone, giving {0.4, 1.0}, while a fill or cancel removes both.
        state.active_orders->push(ActiveOrder(1.0, std::nullopt, std::nullopt, OrderSide::Buy, "a"));
        state.active_orders->push(ActiveOrder(1.0, std::nullopt, std::nullopt, OrderSide::Buy, "a"));
        state.active_orders->push(ActiveOrder(3.0, std::nullopt, std::nullopt, OrderSide::Buy, "b"));
        update_active_orders(state, c.update);
        std::vector<double> left;
        for (const auto& order : state.active_orders->snapshot())
            if (order.client_order_id == "a") left.push_back(order.params.quantity);
        EXPECT_EQ(left, c.left) << c.name;
        // "b" was pushed last and matches no case's id, so it must still be at the back; it also
        // keeps the snapshot from being empty, which back() requires.
        EXPECT_EQ(state.active_orders->snapshot().back().client_order_id, "b") << c.name;
    }
}

TEST(ActiveOrders, Classification) {
    TraderState state;
    state.active_orders->push(ActiveOrder(1.0, std::nullopt, std::nullopt, OrderSide::Buy, "a"));
    EXPECT_TRUE(is_active_order(update(OrderStatus::Created), state));
    EXPECT_FALSE(is_active_order(update(OrderStatus::Filled), state));
    // For a filled limit order the answer depends on the state: false while its id is held, true
    // when it is not. Asking before or after update_active_orders removes the entry can therefore
    // give different answers.
    EXPECT_TRUE(is_active_order(update(OrderStatus::Filled, OrderType::limit(), false, "gone"), state));
    EXPECT_FALSE(is_active_order(update(OrderStatus::Created, OrderType::market()), state));
    EXPECT_TRUE(is_tp_sl_order(update(OrderStatus::Created, OrderType::market(), true)));
    // Being reduce-only is not enough: the same market order counts when Created and no longer
    // when Filled.
    EXPECT_FALSE(is_tp_sl_order(update(OrderStatus::Filled, OrderType::market(), true)));
    EXPECT_FALSE(is_tp_sl_order(update(OrderStatus::Created, OrderType::limit(), false)));
}

}  // namespace
}  // namespace korvane::trader
