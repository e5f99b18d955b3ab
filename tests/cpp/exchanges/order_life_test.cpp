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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/okx/ws/order_updates.hpp"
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

using SymbolInfoMap = zv_exchanges::client::SymbolInfoMap;

/// An order stream's frames and the reader of one frame.
struct Stream {
    std::vector<std::string> frames;
    std::function<base::Outcome<Updates>(const std::string&)> read;
};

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
    /// Where korvane follows the market's order stream: the frames the exchange pushes for the
    /// order, in order, as the mock that took it holds it, and the market's reader of them, made
    /// as a live run makes it from the market's symbols.
    std::function<Stream(korvane_test::EveryMarket&, const SymbolInfoMap&)> stream = nullptr;
    /// What the pushes say was filled at the end, in the order's unit.
    double filled = 0;
    /// A market buy the exchange sizes in the quote coin: how much of the base coin it buys
    /// follows its fill price, so its records give no quantity before it ends (a stop's, the
    /// amount at its trigger), its pushes before then are skipped, naming why, and its end is what
    /// it bought.
    bool quote_sized = false;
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

/// An order kind, named, of a row's market.
struct Kind {
    std::string name;
    zv_core::OrderRequest order;
};

/// The kinds every market with stops offers: a limit buy at 30000, a market buy and sell, and a
/// stop-market buy fired on a rise to 31000.
std::vector<Kind> common_kinds(const CurrencyPair& pair, double quantity) {
    return {{"limit buy", order_of(pair, OrderType::limit(), quantity, 30000)},
            {"market buy", order_of(pair, OrderType::market(), quantity)},
            {"market sell", order_of(pair, OrderType::market(), quantity, 0, OrderSide::Sell)},
            {"stop-market buy", order_of(pair, stop_up, quantity)}};
}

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
    std::vector<std::string> pushes;
    if (order.order_type.is_stop()) pushes = {push("Untriggered", 0), push("Triggered", 0)};
    else pushes = {push("New", 0)};
    pushes.insert(pushes.end(), {push("PartiallyFilled", half), push("Filled", order.quantity)});
    life.stream = [pushes, exchange](korvane_test::EveryMarket&, const SymbolInfoMap& loaded) {
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [name, info] : loaded) symbols.emplace(info.symbol, info);
        const auto read = [exchange, symbols](const std::string& frame) -> base::Outcome<Updates> {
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
        return Stream{pushes, read};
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
    for (const Market& market : markets)
        for (const Kind& kind : common_kinds(market.pair, market.quantity))
            out.push_back(bybit_life(fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name),
                                     market.exchange, market.category, market.symbol, kind.order));
    return out;
}

// ---- OKX: its mock keeps its books as OKX does ----------------------------------------------------

/// `record` (an OKX order record) with the stop that placed it named, as its pushes name it.
std::string placed_by(std::string record, const korvane_test::OkxBookOrder& order) {
    if (order.algo_id.empty()) return record;
    return record.insert(1, fmt::format(R"("algoId":"{}","algoClOrdId":"{}",)", order.algo_id, order.algo_cl_ord_id));
}

std::string okx_push(std::string_view channel, std::string_view inst_type, const std::string& record) {
    return fmt::format(R"({{"arg":{{"channel":"{}","instType":"{}","uid":"77"}},"data":[{}]}})", channel, inst_type, record);
}

/// The life of `order` on an OKX market: a plain order placed as OKX's first order id, a stop as
/// its first algo id; pushed, where korvane follows the market's order channels, as OKX pushes
/// them: a plain order live, partly filled and filled; a stop live, triggered ("effective"), then
/// the order it placed live, partly filled and filled, under the stop's ids.
Life okx_life(std::string name, Exchange exchange, zv_core::OrderRequest order) {
    const bool stop = order.order_type.is_stop();
    Life life{std::move(name), exchange, order, stop ? "3000000000000000001" : "7000000000000000001"};
    life.serve = [](korvane_test::EveryMarket& mocks, bool answered) {
        if (answered) return;
        for (const char* path : {"/api/v5/trade/order", "/api/v5/trade/order-algo"}) {
            mocks.okx.route(path, [&okx = mocks.okx](const RecordedRequest& request) {
                MockReply reply = okx.own_answer(request);
                return request.method == "POST" ? MockReply::dropped() : reply;
            });
        }
    };
    if (exchange == Exchange::OkxOption) return life;  // followed by no order stream
    life.stream = [order, exchange, stop](korvane_test::EveryMarket& mocks, const SymbolInfoMap& loaded) {
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [name, info] : loaded) symbols.emplace(info.symbol, info);
        auto reader = std::make_shared<zv_exchanges::okx::ws::OrderUpdateReader>(
            exchange, zv_exchanges::okx::ws::stream_instruments(exchange, symbols));
        Stream stream;
        stream.read = [reader](const std::string& frame) -> base::Outcome<Updates> {
            auto read = reader->read(frame);
            if (!read) return base::fail(std::move(read).error());
            return read->value_or(Updates{});
        };
        if (stop) {
            korvane_test::OkxAlgoOrder algo = mocks.okx.algo_history().front();
            stream.frames.push_back(okx_push("orders-algo", algo.inst_type, algo.json()));
            mocks.okx.trigger(algo.algo_id);
            algo = mocks.okx.algo_history().front();
            stream.frames.push_back(okx_push("orders-algo", algo.inst_type, algo.json()));
        }
        korvane_test::OkxBookOrder placed = mocks.okx.order_book().front();
        // A fill is counted in contracts on the swaps, in the base coin on spot and margin (a
        // market buy sized in the quote coin too).
        const bool contracts = exchange == Exchange::OkxLinear || exchange == Exchange::OkxInverse;
        const double per_unit = contracts ? std::stod(placed.sz) / order.quantity : 1.0;
        for (const double part : {0.0, 0.5, 1.0}) {
            placed.state = part == 0 ? "live" : part < 1 ? "partially_filled" : "filled";
            placed.acc_fill_sz = fmt::format("{}", order.quantity * part * per_unit);
            placed.avg_px = part == 0 ? "" : "30000";
            stream.frames.push_back(okx_push("orders", placed.inst_type, placed_by(placed.json(), placed)));
        }
        return stream;
    };
    life.filled = order.quantity;
    return life;
}

std::vector<Life> okx_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        double quantity;
        std::optional<zv_core::ExtraParams> extra;
    };
    const zv_core::ExtraParams option{{"option_delivery_date", std::string(okx_test::june_expiry)},
                                      {"option_price", "60000"}, {"option_type", "call"}, {"tradeMode", "cross"}};
    // OKX sizes a margin market buy in the quote coin: korvane values it at the caller's price.
    const zv_core::ExtraParams priced_at{{"market_price", "30000"}};
    const Market markets[] = {
        {Exchange::OkxSpot, btc_usdt, 0.01, std::nullopt},
        {Exchange::OkxSpotMargin, btc_usdt, 0.01, priced_at},
        // One contract is 0.01 BTC on the linear swap and 100 USD on the inverse one.
        {Exchange::OkxLinear, btc_usdt, 1, std::nullopt},
        {Exchange::OkxInverse, btc_usd, 100, std::nullopt},
    };
    std::vector<Life> out;
    for (const Market& market : markets)
        for (Kind kind : common_kinds(market.pair, market.quantity)) {
            kind.order.extra_params = market.extra;
            Life life = okx_life(fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name),
                                 market.exchange, kind.order);
            const OrderType::Kind type = kind.order.order_type.kind();
            life.quote_sized = market.exchange == Exchange::OkxSpotMargin && kind.order.side == OrderSide::Buy &&
                               (type == OrderType::Kind::Market || type == OrderType::Kind::StopMarket);
            out.push_back(std::move(life));
        }
    zv_core::OrderRequest option_limit = order_of(btc_usd, OrderType::limit(), 1, 30000);
    option_limit.extra_params = option;
    out.push_back(okx_life("OkxOption limit buy", Exchange::OkxOption, option_limit));
    return out;
}

std::vector<Life> every_life() {
    std::vector<Life> out;
    for (auto* venue : {&bybit_lives, &okx_lives}) {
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

/// The reply of placing `life`'s order on a fresh set of mocks.
zv_exchanges::client::RestResult<zv_core::UnifiedOrderResponse> place(korvane_test::EveryMarket& mocks, const Life& life) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    return *mocks.runner.run(wrapped(mocks.client(life.exchange).place_order(life.order)));
}

/// The open orders of `life`'s pair, their records as the list gives them.
zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>>> listed(
    korvane_test::EveryMarket& mocks, const Life& life) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    auto orders = *mocks.runner.run(
        wrapped(mocks.client(life.exchange).get_open_orders(life.order.currency_pair, life.order.extra_params)));
    if (!orders) return base::fail(std::move(orders).error());
    std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>> out;
    for (const auto& order : *orders)
        out.push_back({order.exchange_order_id, order.client_order_id, order.symbol, order.time_in_force, order.side,
                       order.order_type, order.exchange, order.price, order.quantity, order.is_reduce_only, {}});
    return out;
}

class OrderLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    /// Checks every record of `life`'s order against what was placed, each way of placing it
    /// on mocks of its own.
    void check(const Life& life) {
        const zv_core::OrderRequest& order = life.order;
        Stream stream;
        {
            // The placement's answer.
            korvane_test::EveryMarket mocks;
            life.serve(mocks, true);
            auto placed = place(mocks, life);
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(placed->client_order_id.value, "c1");
            // The list's record.
            auto orders = listed(mocks, life);
            ASSERT_TRUE(orders) << orders.error().to_string();
            ASSERT_EQ(orders->size(), 1u);
            const auto& record = orders->front();
            EXPECT_EQ(record.exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(record.client_order_id.value, "c1");
            EXPECT_EQ(record.side, order.side);
            EXPECT_EQ(record.order_type, order.order_type) << (record.order_type ? record.order_type->debug() : "none");
            // A quote-sized market buy lists none (0, as the interface reads an absent quantity).
            const bool unsized = life.quote_sized && !order.order_type.is_stop();
            EXPECT_EQ(record.quantity, unsized ? 0.0 : order.quantity);
            if (priced(order)) EXPECT_EQ(record.price, order.price);
            if (life.stream) {
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                auto symbols = *mocks.runner.run(wrapped(mocks.client(life.exchange).get_symbol_info(std::nullopt, std::nullopt)));
                ASSERT_TRUE(symbols) << symbols.error().to_string();
                stream = life.stream(mocks, *symbols);
            }
        }
        {
            // The look-up's record: the placement's answer lost, the order held is found and is
            // the placement (its side, kind, quantity and price agree with what was sent).
            korvane_test::EveryMarket mocks;
            life.serve(mocks, false);
            auto found = place(mocks, life);
            ASSERT_TRUE(found) << found.error().to_string();
            EXPECT_EQ(found->exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(found->client_order_id.value, "c1");
        }
        // The pushed updates.
        if (!life.stream) return;
        Updates updates;
        for (const std::string& frame : stream.frames) {
            auto read = stream.read(frame);
            if (!read && life.quote_sized) {
                EXPECT_NE(read.error().to_string().find("sized in the quote coin"), std::string::npos)
                    << read.error().to_string();
                continue;  // the stream skips it, saying so
            }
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
