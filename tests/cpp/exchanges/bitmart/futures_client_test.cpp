// The Bitmart futures clients (one client over a market record) against the local Bitmart mock,
// which checks every signature by Bitmart's recipe and refuses one that fails it as Bitmart does.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/bitmart/fixture.hpp"
#include "exchanges/bitmart/futures/rest/client.hpp"

namespace {

using bitmart_test::btc_usdt;
using bitmart_test::order;
using korvane_test::bitmart_futures_order;
using korvane_test::bitmart_ok;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace linear = zv_exchanges::bitmart::linear::rest;
namespace inverse = zv_exchanges::bitmart::inverse::rest;
namespace futures = zv_exchanges::bitmart::futures::rest;

const CurrencyPair btc_usd("BTC", "USD");
const std::string api_error = "An error occurred while calling the exchange's rest API: ";

using BitmartLinear = bitmart_test::BitmartTest<linear::Client>;
using BitmartInverse = bitmart_test::BitmartTest<inverse::Client>;

TEST_F(BitmartLinear, BuildsFromTheContractDetailsOnTheFuturesHost) {
    const linear::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "bitmart-linear_contract");
    EXPECT_EQ(c.core().base_url(), "api-cloud-v2.bitmart.com");
    const auto& info = c.unified_symbol_info().at("BTCUSDT");
    EXPECT_EQ(info.symbol, btc_usdt);
    EXPECT_EQ(info.exchange, Exchange::BitmartLinear);
    EXPECT_EQ(info.quantity_precision, 3);
    EXPECT_EQ(info.tick_size, 0.1);
    EXPECT_EQ(info.min_qty, 0.001);
    EXPECT_EQ(info.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(info.quanto_multiplier, 0.001);
    EXPECT_EQ(last(), "GET /contract/public/details");
    EXPECT_TRUE(cache->get("bitmart-linear_contract-rest_api-cloud-v2.bitmart.com_symbol_info")->has_value());

    // The other futures market keeps its own entry on the same cache; built again, nothing more
    // is fetched.
    auto second = run(inverse::Client::create(inputs()));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->unified_symbol_info().at("BTCUSD").exchange, Exchange::BitmartInverse);
    ASSERT_TRUE(run(linear::Client::create(inputs())));
    EXPECT_EQ(mock->requests().size(), 2u);

    const std::string btc =
        R"(SymbolInfoResult { symbol: "BTCUSD", product_type: 1, open_timestamp: 1594080000123, )"
        R"(expire_timestamp: 0, settle_timestamp: 0, base_asset: "BTC", quote_asset: "USD", last_price: 23920.0, )"
        R"(volume_24h: 18969368.0, turnover_24h: 458933659.7858, index_price: 23945.25191635, )"
        R"(index_name: "BTCUSD", contract_size: 1.0, min_leverage: 1.0, max_leverage: 100.0, )"
        R"(price_precision: 0.5, vol_precision: 1.0, max_volume: 500000.0, min_volume: 1.0, )"
        R"(funding_rate: 0.0001, expected_funding_rate: 0.00011, open_interest: 4134180870.0, )"
        R"(open_interest_value: 94100888927.04332 })";
    EXPECT_EQ(second->symbol_info().at("BTCUSD").debug(), btc);
}

TEST_F(BitmartLinear, EachCallSendsBitmartsRequestAndReadsItsAnswer) {
    struct Row {
        std::string name;
        std::string path;
        MockReply reply;
        std::function<std::string(const linear::Client&)> call;
        std::string sent;
        std::string read;
    };
    const auto placed = [this](zv_core::OrderRequest request) {
        return [this, request](const linear::Client& c) {
            auto out = run(c.place_order(request));
            if (!out) return "error: " + out.error().to_string();
            return fmt::format("{} {} {} {}", out->exchange_order_id.value, out->client_order_id.value,
                               out->quantity.value_or(-1), out->price.value_or(-1));
        };
    };
    const auto listed = [](const zv_core::UnifiedOrder<futures::models::Order>& o) {
        return fmt::format("{} {} {} {} {} {} {} {}", o.exchange_order_id.value, o.client_order_id.value,
                           zv_core::as_str(*o.side), zv_core::as_str(*o.order_type),
                           o.time_in_force ? zv_core::as_str(*o.time_in_force) : "-", o.quantity.value_or(-1),
                           o.price.value_or(-1), o.is_reduce_only.value_or(false) ? "reduce" : "open");
    };
    const zv_core::ExtraParams opening{{"leverage", "2"}, {"open_type", "cross"}};
    zv_core::OrderRequest gtc = order(OrderType::limit(), OrderSide::Buy, 1, 30000.5, "c1");
    gtc.extra_params = opening;
    zv_core::OrderRequest ioc = order(OrderType::limit(), OrderSide::Sell, 0.5, 31000, "c2");
    ioc.time_in_force = zv_core::TimeInForce::IOC;
    ioc.extra_params = opening;
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Buy, 0.002, 29000, "c3");
    post_only.post_only = true;
    post_only.extra_params = zv_core::ExtraParams{{"leverage", "5"}, {"open_type", "isolated"}};
    zv_core::OrderRequest close_long = order(OrderType::market(), OrderSide::Sell, 0.25, 0);
    close_long.reduce_only = true;
    zv_core::OrderRequest close_short = order(OrderType::market(), OrderSide::Buy, 0.25, 0);
    close_short.reduce_only = true;
    const MockReply placement = MockReply::text(200, bitmart_ok(R"({"order_id":23487,"price":"30000"})"));
    const auto find = [this, listed](std::string client_id) {
        return [this, listed, client_id](const linear::Client& c) {
            auto out = run(c.find_placed(order(OrderType::limit(), OrderSide::Buy, 1, 30000, client_id)));
            if (!out) return "error: " + out.error().to_string();
            return *out ? listed((*out)->order) : std::string("none");
        };
    };
    const std::vector<Row> rows = {
        // 1 BTC is 1000 contracts of 0.001.
        {"GTC limit buy opens a long", "/contract/private/submit-order", placement, placed(gtc),
         R"(POST /contract/private/submit-order {"client_order_id":"c1","leverage":"2","mode":1,"open_type":"cross",)"
         R"("price":"30000.5","side":1,"size":1000,"symbol":"BTCUSDT","type":"limit"})",
         "23487 c1 1 30000.5"},
        {"IOC limit sell opens a short", "/contract/private/submit-order", placement, placed(ioc),
         R"(POST /contract/private/submit-order {"client_order_id":"c2","leverage":"2","mode":3,"open_type":"cross",)"
         R"("price":"31000","side":4,"size":500,"symbol":"BTCUSDT","type":"limit"})",
         "23487 c2 0.5 31000"},
        {"post-only with its leverage and margin", "/contract/private/submit-order", placement, placed(post_only),
         R"(POST /contract/private/submit-order {"client_order_id":"c3","leverage":"5","mode":4,)"
         R"("open_type":"isolated","price":"29000","side":1,"size":2,"symbol":"BTCUSDT","type":"limit"})",
         "23487 c3 0.002 29000"},
        {"reduce-only market sell closes a long", "/contract/private/submit-order", placement, placed(close_long),
         R"(POST /contract/private/submit-order {"side":3,"size":250,"symbol":"BTCUSDT","type":"market"})",
         "23487  0.25 -1"},
        {"reduce-only market buy closes a short", "/contract/private/submit-order", placement, placed(close_short),
         R"(POST /contract/private/submit-order {"side":2,"size":250,"symbol":"BTCUSDT","type":"market"})",
         "23487  0.25 -1"},
        {"open orders, in the base coin", "/contract/private/get-open-orders",
         MockReply::text(200, bitmart_ok("[" + bitmart_futures_order("41", "c1") + "," +
                                         bitmart_futures_order("42", "", 3, "market", "0", "250", 1) + "]")),
         [&](const linear::Client& c) {
             auto out = run(c.get_open_orders(btc_usdt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             std::string text;
             for (const auto& o : *out) text += (text.empty() ? "" : "; ") + listed(o);
             return text;
         },
         "GET /contract/private/get-open-orders?limit=100&symbol=BTCUSDT",
         "41 c1 Buy Limit GTC 1 30000 open; 42  Sell Market - 0.25 -1 reduce"},
        {"look-up found among the open orders", "/contract/private/get-open-orders",
         MockReply::text(200, bitmart_ok("[" + bitmart_futures_order("41", "c1", 1, "limit", "30000", "1000", 3) +
                                         "]")),
         find("c1"), "GET /contract/private/get-open-orders?limit=100&symbol=BTCUSDT",
         "41 c1 Buy Limit IOC 1 30000 open"},
        // Open nowhere: the order history is asked next (the captured answer lists no client id).
        {"look-up of an order held nowhere", "/contract/private/order-history",
         MockReply::text(200, R"({"code":"1000","message":"Ok","data":[{"order_id":"231116363679831",)"
                              R"("client_order_id":"","price":"100","size":"1","symbol":"BTCUSDT","state":"4",)"
                              R"("side":"4","type":"limit","leverage":"1","open_type":"cross","deal_avg_price":"0",)"
                              R"("deal_size":"0","create_time":"1699638121672","update_time":"1699638158472"}],)"
                              R"("trace":"4c"})"),
         find("c9"), "GET /contract/private/order-history?symbol=BTCUSDT", "none"},
        {"cancel by exchange id", "/contract/private/cancel-order", MockReply::text(200, bitmart_ok("{}")),
         [&](const linear::Client& c) {
             auto out = run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("42"), std::nullopt}));
             return out ? out->exchange_order_id.value : "error: " + out.error().to_string();
         },
         R"(POST /contract/private/cancel-order {"order_id":"42","symbol":"BTCUSDT"})", "42"},
        {"cancel by client id", "/contract/private/cancel-order", MockReply::text(200, bitmart_ok("{}")),
         [&](const linear::Client& c) {
             auto out = run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("c1"), std::nullopt}));
             return out ? out->client_order_id.value : "error: " + out.error().to_string();
         },
         R"(POST /contract/private/cancel-order {"client_order_id":"c1","symbol":"BTCUSDT"})", "c1"},
        {"cancel all", "/contract/private/cancel-orders", MockReply::text(200, bitmart_ok("{}")),
         [&](const linear::Client& c) {
             auto out = run(c.cancel_all_orders(btc_usdt, std::nullopt));
             return out ? std::string("done") : "error: " + out.error().to_string();
         },
         R"(POST /contract/private/cancel-orders {"symbol":"BTCUSDT"})", "done"},
        // The assets answer is Bitmart's own, as captured.
        {"assets", "/contract/private/assets-detail",
         MockReply::text(200, R"({"code":"1000","message":"Ok","data":[{"currency":"USDT","available_balance":"5",)"
                              R"("frozen_balance":"1","unrealized":"0","equity":"6","position_deposit":"0"}],)"
                              R"("trace":"d5"})"),
         [&](const linear::Client& c) {
             auto out = run(c.get_account_balance(std::nullopt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             std::string text;
             for (const auto& b : *out) text += fmt::format("{} {} {}", b.coin, b.wallet_balance, b.available_balance);
             return text;
         },
         "GET /contract/private/assets-detail", "USDT 6 5"},
        // Bitmart's captured answer lists a long and a short of one contract: hedge sides.
        {"positions, in the base coin", "/contract/private/position",
         MockReply::text(200, bitmart_ok(R"([{"symbol":"BTCUSDT","leverage":"2","timestamp":"1723028824417",)"
                                         R"("current_amount":"1500","position_type":"1","entry_price":"30000",)"
                                         R"("position_value":"45","unrealized_value":"0.5","realized_value":"-0.1",)"
                                         R"("open_type":"cross"},{"symbol":"BTCUSDT","leverage":"2",)"
                                         R"("current_amount":"500","position_type":"2","entry_price":"31000",)"
                                         R"("open_type":"isolated"}])")),
         [&](const linear::Client& c) {
             auto out = run(c.get_open_positions(btc_usdt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             std::string text;
             for (const auto& p : *out)
                 text += (text.empty() ? "" : "; ") +
                         fmt::format("{} {} {} {}", p.quantity, p.entry_price,
                                     p.position_side == zv_core::PositionSide::HedgeLong ? "long" : "short",
                                     p.initial_margin);
             return text;
         },
         "GET /contract/private/position?symbol=BTCUSDT", "1.5 30000 long 22500; 0.5 31000 short 7750"},
        {"depth, unsigned, in the base coin", "/contract/public/depth",
         MockReply::text(200, bitmart_ok(R"({"asks":[["30000.5","200","200"]],"bids":[["30000.1","1500","1500"]],)"
                                         R"("timestamp":1691672864874,"symbol":"BTCUSDT"})")),
         [&](const linear::Client& c) {
             auto out = run(c.get_order_book_snapshot(btc_usdt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             return fmt::format("{} {} {} {}", out->update_id.value_or(0), out->bids.front().quantity,
                                out->asks.front().quantity, out->asks.front().price);
         },
         "GET /contract/public/depth?symbol=BTCUSDT", "1691672864874 1.5 0.2 30000.5"},
    };
    const linear::Client& c = client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mock->route(row.path, [reply = row.reply](const RecordedRequest&) { return reply; });
        // A look-up of an order open nowhere finds none among the open orders first.
        if (row.path == "/contract/private/order-history")
            mock->reply("/contract/private/get-open-orders", bitmart_ok("[]"));
        EXPECT_EQ(row.call(c), row.read);
        EXPECT_EQ(last(), row.sent);
        EXPECT_EQ(mock->requests().back().header("X-BM-KEY").has_value(), row.path != "/contract/public/depth");
    }
    EXPECT_EQ(mock->check_failures(), std::vector<std::string>{});
}

// Bitmart requires an opening order's leverage and margin type, which korvane cannot choose for
// the caller: an opening order without either is refused unsent, naming what it lacks.
TEST_F(BitmartLinear, OrdersBitmartCannotTakeAreRefusedUnsent) {
    const auto opening = [](OrderSide side, zv_core::ExtraParams extra) {
        zv_core::OrderRequest request = order(OrderType::market(), side, 1, 0);
        request.extra_params = std::move(extra);
        return request;
    };
    const std::pair<zv_core::OrderRequest, std::string> rows[] = {
        {order(OrderType::limit(), OrderSide::Buy, 1, 30000),
         "BitmartLinear does not take Limit BTC/USDT: an order that opens a position (side 1) needs \"leverage\" in "
         "extra_params, which Bitmart requires there and korvane cannot choose for it (the open position's own, if "
         "one is open); nothing was sent"},
        {opening(OrderSide::Sell, {{"leverage", "3"}}),
         "BitmartLinear does not take Market BTC/USDT: an order that opens a position (side 4) needs \"open_type\""},
        {opening(OrderSide::Buy, {{"leverage", "3"}, {"open_type", ""}}), "needs \"open_type\" in extra_params"},
        {opening(OrderSide::Buy, {{"open_type", "cross"}}), "needs \"leverage\" in extra_params"},
        {order(OrderType::stop_market(zv_core::Direction::Up, 31000), OrderSide::Buy, 1, 0),
         "BitmartLinear does not take StopMarket BTC/USDT: it sends limit and market orders only, no stop; nothing "
         "was sent"},
        {order(OrderType::limit_maker(), OrderSide::Buy, 1, 30000),
         "BitmartLinear does not take LimitMaker BTC/USDT: it sends limit and market orders only"},
        {order(OrderType::limit(), OrderSide::Buy, 0.0015, 30000),
         "The quantity 0.0015 of BTC/USDT on bitmart_linear is not a whole number of its contracts of 0.001"},
        {order(OrderType::limit(), OrderSide::Buy, 0.0004, 30000), "not a whole number of its contracts"},
    };
    auto made = run(linear::Client::create(inputs()));
    ASSERT_TRUE(made) << made.error().to_string();
    zv_exchanges::UnifiedAdapter<linear::Client> rest(std::move(*made));
    const std::size_t sent = mock->requests().size();
    for (const auto& [request, refusal] : rows) {
        auto placed = run(rest.place_order(request));
        ASSERT_FALSE(placed) << request.debug();
        EXPECT_NE(placed.error().to_string().find(refusal), std::string::npos) << placed.error().to_string();
    }
    EXPECT_EQ(mock->requests().size(), sent);
}

// Bitmart documents USDT-settled contracts only: the inverse market reads its contract list and
// refuses every other call before anything is sent.
TEST_F(BitmartInverse, OffersItsContractListAloneAndSendsNothingElse) {
    auto made = run(inverse::Client::create(inputs()));
    ASSERT_TRUE(made) << made.error().to_string();
    zv_exchanges::UnifiedAdapter<inverse::Client> rest(std::move(*made));
    const std::size_t sent = mock->requests().size();
    auto info = run(rest.get_symbol_info(btc_usd, std::nullopt));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->count("BTCUSD"), 1u);
    zv_core::OrderRequest placement = order(OrderType::limit(), OrderSide::Buy, 1, 30000, "c1");
    placement.currency_pair = btc_usd;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"place_order", run(rest.place_order(placement)).error().to_string()},
        {"cancel_order",
         run(rest.cancel_order({btc_usd, zv_core::ExchangeOrderId("1"), std::nullopt})).error().to_string()},
        {"cancel_all_orders", run(rest.cancel_all_orders({btc_usd, std::nullopt})).error().to_string()},
        {"get_open_orders", run(rest.get_open_orders(btc_usd, std::nullopt)).error().to_string()},
        {"get_open_positions", run(rest.get_open_positions(btc_usd, std::nullopt)).error().to_string()},
        {"get_account_balance", run(rest.get_account_balance(std::nullopt, std::nullopt)).error().to_string()},
        {"get_order_book_snapshot", run(rest.get_order_book_snapshot(btc_usd, std::nullopt)).error().to_string()},
    };
    for (const auto& [operation, error] : refused)
        EXPECT_EQ(error, api_error + "BitmartInverse does not support " + operation);
    EXPECT_EQ(mock->requests().size(), sent);
}

// An order's update read from its record in each state Bitmart gives (1 and 2 open, 4 finished)
// with each part of its 10 contracts dealt, on each of the four sides Bitmart writes (buy to open,
// buy to close, sell to close, sell to open: the closing ones reduce-only): filled once all of it
// dealt, open or finished, else open part filled, or finished cancelled or cancelled once partly
// filled; the order as placed (its side, its reduce-only flag); updated when its record says
// ("update_time").
TEST_F(BitmartLinear, AnOrderLookedUpReadsAsItsStateAndWhatDealtAndIsUpdatedWhenItsRecordSays) {
    const linear::Client& c = client();
    using zv_core::OrderStatus;
    struct Side {
        int written;
        OrderSide side;
        bool reduce_only;
    };
    for (const int state : {1, 2, 4}) {
        for (int dealt = 0; dealt <= 10; ++dealt) {
            for (const Side side : {Side{1, OrderSide::Buy, false}, Side{2, OrderSide::Buy, true},
                                    Side{3, OrderSide::Sell, true}, Side{4, OrderSide::Sell, false}}) {
                SCOPED_TRACE(fmt::format("state {}, {} dealt, side {}", state, dealt, side.written));
                futures::models::Order record;
                record.order_id = "7";
                record.client_order_id = "c1";
                record.symbol = "BTCUSDT";
                record.side = side.written;
                record.type = "limit";
                record.state = state;
                record.price = 30000;
                record.size = 10;
                record.deal_size = dealt;
                record.create_time = 1723028400000;
                record.update_time = 1723028432793;
                zv_core::UnifiedOrder<futures::models::Order> order{
                    zv_core::ExchangeOrderId("7"), zv_core::ClientOrderId("c1"), "BTCUSDT", zv_core::TimeInForce::GTC,
                    side.side, OrderType::limit(), Exchange::BitmartLinear, 30000.0, 0.01, side.reduce_only, record};
                auto update =
                    c.order_update_of(btc_usdt, {order, zv_exchanges::placement_fate::created_at_millis(1723028400000)});
                ASSERT_TRUE(update) << update.error().to_string();
                EXPECT_EQ(update->side, side.side);
                EXPECT_EQ(update->is_reduce_only, side.reduce_only);
                EXPECT_NEAR(update->filled_size, 0.01 * dealt / 10, 1e-15);
                EXPECT_NEAR(update->filled_size + update->remain_size, 0.01, 1e-15);
                OrderStatus expected = dealt == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                if (state == 4) expected = dealt > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
                if (dealt == 10) expected = OrderStatus::Filled;
                EXPECT_EQ(update->status, expected) << update->debug();
                if (dealt == 10) EXPECT_EQ(update->remain_size, 0);
                EXPECT_EQ(update->updated_time, *zv_exchanges::placement_fate::created_at_millis(1723028432793));
            }
        }
    }
}

}  // namespace
