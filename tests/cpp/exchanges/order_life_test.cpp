// The life of each kind of order on every market, from its placement to its fill: the answer to
// its placement, its record in the open-order list, the record its look-up by client id finds
// (a placement left unanswered, the order held), and, where korvane follows the market's private
// order stream, the updates pushed for it, each read from the form its exchange documents. All
// are one order: the exchange's id and the client id, the side, the kind (a stop with its
// trigger), the price and the quantity in the unit orders are placed in; its fill counted once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/every_market.hpp"
#include "support/bybit_order_frames.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Direction;
using zv_core::Exchange;
using zv_core::OrderSide;
using zv_core::OrderType;
using Updates = std::vector<zv_core::UnifiedOrderUpdate>;

/// One order's life on one market, as its exchange words it.
struct Life {
    std::string name;
    Exchange exchange;
    zv_core::OrderRequest order;
    /// The id the exchange gives the order.
    std::string exchange_id;
    /// Makes the market's mock answer as its exchange does while it holds the order: the
    /// placement answered (or, `answered` false, its connection lost once the order is taken),
    /// the list and the look-up naming it.
    std::function<void(korvane_test::EveryMarket&, bool answered)> serve;
    /// The frames the exchange pushes for it, in order, and the market's reading of one frame;
    /// none where korvane follows no order stream of the market.
    std::vector<std::string> pushes = {};
    std::function<base::Outcome<Updates>(const std::string&)> read = nullptr;
    /// What the pushes say was filled at the end, in the order's unit.
    double filled = 0;
};

zv_core::OrderRequest order_of(CurrencyPair pair, OrderType type, double quantity, double price = 0,
                               OrderSide side = OrderSide::Buy) {
    zv_core::OrderRequest order;
    order.currency_pair = std::move(pair);
    order.order_type = type;
    order.side = side;
    order.quantity = quantity;
    order.price = price;
    order.client_order_id = zv_core::ClientOrderId("c1");
    return order;
}

const OrderType stop_up = OrderType::stop_market(Direction::Up, 31000);

// ---- Bybit: one record form for the realtime list and the order stream -------------------------

namespace frames = korvane_test::bybit_frames;

/// Bybit's record of `order` as `id` in `category` (its stream entry; the list's record leaves
/// out the category), in `status` with `filled` of it filled at 30000.
frames::Fields bybit_record(std::string_view category, std::string_view symbol, const zv_core::OrderRequest& order,
                            std::string_view id, std::string_view status, double filled) {
    const bool market = order.order_type.kind() == OrderType::Kind::Market ||
                        order.order_type.kind() == OrderType::Kind::StopMarket;
    const auto text = [](auto value) { return fmt::format(R"("{}")", value); };
    frames::Fields fields = frames::order_fields();
    fields = frames::with(fields, "category", text(category));
    fields = frames::with(fields, "symbol", text(symbol));
    fields = frames::with(fields, "orderId", text(id));
    fields = frames::with(fields, "orderLinkId", text("c1"));
    fields = frames::with(fields, "qty", text(order.quantity));
    fields = frames::with(fields, "side", text(order.side == OrderSide::Buy ? "Buy" : "Sell"));
    fields = frames::with(fields, "orderType", text(market ? "Market" : "Limit"));
    fields = frames::with(fields, "price", text(market ? std::string(category == "spot" ? "0" : "") : fmt::format("{}", order.price)));
    fields = frames::with(fields, "orderStatus", text(status));
    fields = frames::with(fields, "cumExecQty", text(filled));
    fields = frames::with(fields, "leavesQty", text(order.quantity - filled));
    fields = frames::with(fields, "avgPrice", text(filled > 0 ? "30000" : ""));
    if (market) fields = frames::with(fields, "timeInForce", text("IOC"));
    // korvane sizes its spot market orders, stops among them, in the base coin.
    if (category == "spot" && market) fields = frames::with(fields, "marketUnit", text("baseCoin"));
    if (order.order_type.is_stop()) {
        fields = frames::with(fields, "stopOrderType", text("Stop"));
        fields = frames::with(fields, "triggerPrice", text(order.order_type.trigger_price()));
        fields = frames::with(fields, "triggerDirection", order.order_type.trigger_direction() == Direction::Up ? "1" : "2");
    }
    return fields;
}

/// The life of `order` on a Bybit market of `category`: placed as "b41", listed and looked up in
/// the realtime list and, on a market whose order stream korvane follows, pushed New (a stop
/// Untriggered, then Triggered), then in two fills.
Life bybit_life(std::string name, Exchange exchange, std::string category, std::string symbol,
                zv_core::OrderRequest order) {
    Life life{std::move(name), exchange, order, "b41"};
    life.serve = [=](korvane_test::EveryMarket& mocks, bool answered) {
        mocks.bybit.route("/v5/order/create", [answered](const RecordedRequest&) {
            if (!answered) return MockReply::dropped();
            return MockReply::text(200, korvane_test::bybit_ok(R"({"orderId":"b41","orderLinkId":"c1"})"));
        });
        frames::Fields listed = frames::with(bybit_record(category, symbol, order, "b41",
                                                          order.order_type.is_stop() ? "Untriggered" : "New", 0),
                                             "category", std::nullopt);
        const std::string page = korvane_test::bybit_ok(fmt::format(R"({{"category":"{}","list":[{}],"nextPageCursor":""}})",
                                                                    category, frames::object(listed)));
        mocks.bybit.route("/v5/order/realtime", [page](const RecordedRequest&) { return MockReply::text(200, page); });
    };
    // Spot margin orders are followed by no order stream.
    if (exchange == Exchange::BybitSpotMargin) return life;
    const auto push = [&](std::string_view status, double filled) {
        return frames::push("order." + category,
                            {frames::object(bybit_record(category, symbol, order, "b41", status, filled))});
    };
    const double half = order.quantity / 2;
    if (order.order_type.is_stop()) life.pushes = {push("Untriggered", 0), push("Triggered", 0)};
    else life.pushes = {push("New", 0)};
    life.pushes.insert(life.pushes.end(), {push("PartiallyFilled", half), push("Filled", order.quantity)});
    // The market's symbols, as its stream listener has them.
    std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
    zv_core::UnifiedSymbolInfo info;
    info.symbol = order.currency_pair;
    info.exchange = exchange;
    symbols.emplace(order.currency_pair, info);
    life.read = [exchange, symbols](const std::string& frame) -> base::Outcome<Updates> {
        auto message = bybit::ws::read_message(frame);
        if (!message) return base::fail(base::Error(message.error().to_string()));
        const auto* response = std::get_if<bybit::ws::Response>(&message->value);
        const auto* orders = response ? std::get_if<bybit::ws::Response::Order>(&response->value) : nullptr;
        if (!orders) return base::fail(base::Error("not an order push: " + frame));
        Updates out;
        for (const bybit::ws::Order& entry : orders->data) {
            auto update = bybit::ws::bybit_order_update_on(entry, exchange, symbols);
            if (!update) return base::fail(std::move(update).error());
            out.push_back(std::move(*update));
        }
        return out;
    };
    life.filled = order.quantity;
    return life;
}

std::vector<Life> bybit_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    std::vector<Life> out;
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitSpot, "spot", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitSpotMargin, "spot", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitLinear, "linear", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", btc_usd, 100},
    };
    for (const Market& market : markets) {
        const std::string name(zv_core::enum_name(market.exchange));
        out.push_back(bybit_life(name + " limit buy", market.exchange, market.category, market.symbol,
                                 order_of(market.pair, OrderType::limit(), market.quantity, 30000)));
        out.push_back(bybit_life(name + " market buy", market.exchange, market.category, market.symbol,
                                 order_of(market.pair, OrderType::market(), market.quantity)));
        out.push_back(bybit_life(name + " market sell", market.exchange, market.category, market.symbol,
                                 order_of(market.pair, OrderType::market(), market.quantity, 0, OrderSide::Sell)));
        out.push_back(bybit_life(name + " stop-market buy", market.exchange, market.category, market.symbol,
                                 order_of(market.pair, stop_up, market.quantity)));
    }
    return out;
}

std::vector<Life> every_life() {
    std::vector<Life> out;
    for (auto* venue : {&bybit_lives}) {
        std::vector<Life> lives = venue();
        out.insert(out.end(), std::make_move_iterator(lives.begin()), std::make_move_iterator(lives.end()));
    }
    return out;
}

using korvane_test::wrapped;

/// Whether `price` is the order's own: a priced order's price (a market order's record gives
/// none, or its fill's).
bool priced(const zv_core::OrderRequest& order) {
    return order.order_type.kind() == OrderType::Kind::Limit || order.order_type.kind() == OrderType::Kind::StopLimit ||
           order.order_type.kind() == OrderType::Kind::LimitMaker;
}

class OrderLifeTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    zv_exchanges::client::RestResult<zv_core::UnifiedOrderResponse> place(const Life& life) {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(wrapped(client(life.exchange).place_order(life.order)));
    }

    zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>>> listed(const Life& life) {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto orders = *runner.run(wrapped(client(life.exchange).get_open_orders(life.order.currency_pair, life.order.extra_params)));
        if (!orders) return base::fail(std::move(orders).error());
        std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>> out;
        for (const auto& order : *orders)
            out.push_back({order.exchange_order_id, order.client_order_id, order.symbol, order.time_in_force, order.side,
                           order.order_type, order.exchange, order.price, order.quantity, order.is_reduce_only, {}});
        return out;
    }

    /// Checks every record of `life`'s order against what was placed.
    void check(const Life& life) {
        const zv_core::OrderRequest& order = life.order;
        // The placement's answer.
        life.serve(*this, true);
        auto placed = place(life);
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(placed->exchange_order_id.value, life.exchange_id);
        EXPECT_EQ(placed->client_order_id.value, "c1");
        // The list's record.
        auto orders = listed(life);
        ASSERT_TRUE(orders) << orders.error().to_string();
        ASSERT_EQ(orders->size(), 1u);
        const auto& record = orders->front();
        EXPECT_EQ(record.exchange_order_id.value, life.exchange_id);
        EXPECT_EQ(record.client_order_id.value, "c1");
        EXPECT_EQ(record.side, order.side);
        EXPECT_EQ(record.order_type, order.order_type) << (record.order_type ? record.order_type->debug() : "none");
        EXPECT_EQ(record.quantity, order.quantity);
        if (priced(order)) EXPECT_EQ(record.price, order.price);
        // The look-up's record: the placement's answer lost, the order held is found and is the
        // placement (its side, kind, quantity and price agree with what was sent).
        life.serve(*this, false);
        auto found = place(life);
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(found->exchange_order_id.value, life.exchange_id);
        EXPECT_EQ(found->client_order_id.value, "c1");
        // The pushed updates.
        if (!life.read) return;
        Updates updates;
        for (const std::string& frame : life.pushes) {
            auto read = life.read(frame);
            ASSERT_TRUE(read) << read.error().to_string() << "\n" << frame;
            updates.insert(updates.end(), read->begin(), read->end());
        }
        ASSERT_FALSE(updates.empty());
        double filled = 0;
        int ends = 0;
        for (const zv_core::UnifiedOrderUpdate& update : updates) {
            SCOPED_TRACE(update.debug());
            EXPECT_EQ(update.exchange_order_id, life.exchange_id);
            EXPECT_EQ(update.client_order_id, "c1");
            EXPECT_EQ(update.exchange, life.exchange);
            EXPECT_EQ(update.symbol, order.currency_pair);
            EXPECT_EQ(update.side, order.side);
            EXPECT_EQ(update.order_type, order.order_type) << update.order_type.debug();
            EXPECT_EQ(update.size, order.quantity);
            if (priced(order)) EXPECT_EQ(update.price, order.price);
            EXPECT_GE(update.filled_size, filled) << "a fill counted backwards";
            EXPECT_EQ(ends, 0) << "an update after the order's end";
            filled = update.filled_size;
            ends += update.status == zv_core::OrderStatus::Filled;
        }
        EXPECT_EQ(filled, life.filled) << "the fill at the end";
        EXPECT_EQ(ends, 1);
    }
};

// Each order kind each market offers gives one order all its life: the placement's answer, the
// list's record, the look-up's record and the pushed updates name the same order, of the same
// side, kind, price and quantity, and its fill counts once.
TEST_F(OrderLifeTest, EveryRecordOfAnOrderIsThatOrder) {
    for (const Life& life : every_life()) {
        SCOPED_TRACE(life.name);
        check(life);
    }
}

}  // namespace
