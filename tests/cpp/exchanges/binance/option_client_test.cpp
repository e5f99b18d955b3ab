// The Binance options client against the local Binance mock.
#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"

#include "exchanges/binance/fixture.hpp"
#include "exchanges/binance/option/rest/client.hpp"

namespace {

using binance_test::ClientTest;
using korvane_test::binance_option_order_json;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::binance::option::rest::Client;
using zv_exchanges::binance::option::rest::UnifiedClient;

const CurrencyPair btc_usdt("BTC", "USDT");
// 28 June 2024 00:00 UTC.
const zv_core::ExtraParams call_60000{
    {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};

class BinanceOptionTest : public ClientTest<Client> {
protected:
    void SetUp() override { binance.serve_option_exchange_info(); }
    std::string last_query(std::string_view path) {
        auto requests = binance.requests_to(path);
        return requests.empty() ? "<none>" : query_without_stamp(requests.back());
    }
    zv_core::OrderRequest order(OrderType type, double quantity) {
        zv_core::OrderRequest request;
        request.currency_pair = btc_usdt;
        request.side = OrderSide::Buy;
        request.order_type = type;
        request.quantity = quantity;
        request.price = 100;
        request.extra_params = call_60000;
        return request;
    }
};

TEST_F(BinanceOptionTest, BuildsOnMainnetOnlyWithOptionInformation) {
    EXPECT_EQ(try_build(Environment::Testnet).error,
              "not implemented: Testnet environment is not supported on Binance options");
    EXPECT_EQ(try_build(Environment::Demo).error, "not implemented: Demo environment is not supported on Binance");
    EXPECT_EQ(binance.requests().size(), 0u);

    const Client& c = client();
    EXPECT_EQ(c.core().client_id(), "binance-option");
    EXPECT_EQ(c.core().base_url(), "eapi.binance.com");
    const auto& call = c.unified_symbol_info().at("BTC-240628-60000-C");
    EXPECT_EQ(call.symbol, btc_usdt);
    EXPECT_EQ(call.quantity_precision, 2);
    EXPECT_EQ(call.tick_size, 5);
    ASSERT_TRUE(call.option_info.has_value());
    EXPECT_EQ(call.option_info->price, 60000);
    EXPECT_EQ(call.option_info->option_type, zv_core::OptionType::Call);
    EXPECT_EQ(c.unified_symbol_info().at("BTC-240628-50000-P").option_info->option_type, zv_core::OptionType::Put);
    auto one = c.get_symbol_info(btc_usdt, call_60000);
    ASSERT_TRUE(one.has_value()) << one.error().to_string();
    EXPECT_TRUE(one->contains("BTC-240628-60000-C"));
    EXPECT_EQ(c.get_symbol_info(btc_usdt, std::nullopt).error().to_string(), "Unable to find symbol info for BTC---");
    ASSERT_EQ(try_build().error, "");
    EXPECT_EQ(sent_to("/eapi/v1/exchangeInfo"), 1u);
}

TEST_F(BinanceOptionTest, PlaceCancelAndOpenOrdersNameTheContract) {
    client();
    UnifiedClient unified(Client(std::move(*built.client)));
    built.client.reset();
    const Client& c = unified.inner();

    binance.reply("POST", "/eapi/v1/order", binance_option_order_json(4611875134427365377ULL, "BTC-240628-60000-C", true));
    zv_core::OrderRequest limit = order(OrderType::limit(), 1.239);
    limit.post_only = true;
    limit.reduce_only = true;
    limit.extra_params->emplace("isMmp", "true");
    auto placed = run(unified.place_order(limit));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "4611875134427365377");
    EXPECT_EQ(last_query("/eapi/v1/order"),
              "isMmp=true&price=100&quantity=1.23&reduceOnly=true&side=BUY&symbol=BTC-240628-60000-C&"
              "timeInForce=PostOnly&timestamp=<ms>&type=LIMIT&signature=<hex>");
    ASSERT_TRUE(run(c.place_order(order(OrderType::market(), 2))));
    EXPECT_EQ(last_query("/eapi/v1/order"),
              "quantity=2&side=BUY&symbol=BTC-240628-60000-C&timestamp=<ms>&type=MARKET&signature=<hex>");

    const std::size_t sent = binance.requests().size();
    zv_core::OrderRequest missing = order(OrderType::limit(), 1);
    missing.extra_params.reset();
    EXPECT_EQ(run(c.place_order(missing)).error().to_string(),
              "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }");
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), 500))).error().to_string(),
              "The quantity is invalid: 500, quantity must be within: 0.01 and: 100");
    EXPECT_EQ(run(unified.replace_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceOption does not support replace_order");
    EXPECT_EQ(run(unified.get_funding_rate(btc_usdt)).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceOption has yet to implement "
              "get_funding_rate");
    EXPECT_EQ(run(unified.place_batch_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceOption has yet to implement "
              "place_batch_order");
    EXPECT_EQ(binance.requests().size(), sent);

    binance.reply("DELETE", "/eapi/v1/order", binance_option_order_json(9, "BTC-240628-60000-C", false));
    zv_core::CancelOrderRequest cancel{btc_usdt, zv_core::ClientOrderId("o1"), call_60000};
    auto cancelled = run(unified.cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/eapi/v1/order"),
              "origClientOrderId=o1&symbol=BTC-240628-60000-C&timestamp=<ms>&signature=<hex>");
    EXPECT_NE(base::json::write(cancelled->orig).find(R"("source":"API")"), std::string::npos);

    binance.reply("DELETE", "/eapi/v1/allOpenOrders", R"({"code":0,"msg":"success"})");
    EXPECT_TRUE(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    EXPECT_EQ(last_query("/eapi/v1/allOpenOrders"), "symbol=BTC---&timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/eapi/v1/openOrders", "[" + binance_option_order_json(9, "BTC-240628-60000-C", false) + "]");
    zv_core::ExtraParams open = call_60000;
    open.emplace("limit", "10");
    auto orders = run(c.get_open_orders(btc_usdt, open));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/eapi/v1/openOrders"),
              "limit=10&symbol=BTC-240628-60000-C&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(orders->front().quantity, 1.23);
    EXPECT_EQ(orders->front().is_reduce_only, false);
    ASSERT_TRUE(run(c.get_open_orders(std::nullopt, call_60000)));
    EXPECT_EQ(last_query("/eapi/v1/openOrders"), "timestamp=<ms>&signature=<hex>");
}

TEST_F(BinanceOptionTest, PositionsCountContractsAndBalancesReadTheAccount) {
    const Client& c = client();
    binance.reply("GET", "/eapi/v1/position",
                  R"([{"entryPrice":"1000","symbol":"BTC-240628-60000-C","side":"SHORT","quantity":"-0.1",)"
                  R"("reducibleQty":"0","markValue":"105","ror":"-0.05","unrealizedPNL":"-5","markPrice":"1050",)"
                  R"("strikePrice":"60000","positionCost":"100","expiryDate":1719561600000,"priceScale":2,)"
                  R"("quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","time":1592449455993}])");
    auto positions = run(c.get_open_positions(btc_usdt, call_60000));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(last_query("/eapi/v1/position"), "symbol=BTC-240628-60000-C&timestamp=<ms>&signature=<hex>");
    const zv_core::UnifiedPosition& position = positions->front();
    EXPECT_EQ(position.quantity, 0.1) << "contracts, not the position's cost";
    EXPECT_EQ(position.value, 100);
    EXPECT_EQ(position.position_side, zv_core::PositionSide::HedgeShort);
    EXPECT_EQ(position.leverage, 1.0);
    EXPECT_EQ(position.margin, zv_core::PositionMargin::Cross);

    binance.reply("GET", "/eapi/v2/account",
                  R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,)"
                  R"("multiAssetsMargin":false,"totalInitialMargin":"0","totalMaintMargin":"0","totalWalletBalance":"0",)"
                  R"("totalUnrealizedProfit":"0","totalMarginBalance":"0","totalPositionInitialMargin":"0",)"
                  R"("totalOpenOrderInitialMargin":"0","totalCrossWalletBalance":"0","totalCrossUnPnl":"0",)"
                  R"("availableBalance":"0","maxWithdrawAmount":"0","assets":[{"asset":"USDT","walletBalance":"10.5",)"
                  R"("unrealizedProfit":"0","marginBalance":"0","maintMargin":"0","initialMargin":"0",)"
                  R"("positionInitialMargin":"0","openOrderInitialMargin":"0","crossWalletBalance":"0",)"
                  R"("crossUnPnl":"0","availableBalance":"7.25","maxWithdrawAmount":"0","marginAvailable":true,)"
                  R"("updateTime":0}],"positions":null})");
    base::log::ScopedCapture capture(base::log::Level::Info);
    auto balances = run(c.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BinanceOption, "USDT", 10.5, 7.25,
                                                          std::nullopt, std::nullopt, std::nullopt}));
    // The balance's raw answer is written at info level, where the default log bridge passes it on.
    auto records = capture->messages("zv_exchanges::binance::option::rest::client");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("Raw response from [get_account_balance]: status: 200", 0), 0u) << records[0];
}

}  // namespace

namespace {

// An options order answered 502 is looked up by its client id ("clientOrderId") under its
// contract, signed: held nowhere (the mock's -2013 "Order does not exist"), its fate is unknown,
// the client id named; found, it is placed.
TEST_F(BinanceOptionTest, AnOrderOfUnknownFateIsLookedUpByItsClientId) {
    client();
    UnifiedClient unified(Client(std::move(*built.client)));
    built.client.reset();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "held nowhere");
        binance.reply("POST", "/eapi/v1/order", "bad gateway", 502);
        if (held)
            binance.reply("GET", "/eapi/v1/order",
                          korvane_test::made_as_sent(binance_option_order_json(41, "BTC-240628-60000-C", false),
                                                     {{R"("quantity":"1.23")", R"("quantity":"1")"}}));
        zv_core::OrderRequest request = order(OrderType::limit(), 1);
        request.client_order_id = zv_core::ClientOrderId("o1");
        auto placed = run(unified.place_order(request));
        std::vector<std::string> look_ups;
        for (const korvane_test::RecordedRequest& sent : binance.requests_to("/eapi/v1/order"))
            if (sent.method == "GET") look_ups.push_back(query_without_stamp(sent));
        ASSERT_FALSE(look_ups.empty());
        EXPECT_EQ(look_ups.back(), "clientOrderId=o1&symbol=BTC-240628-60000-C&timestamp=<ms>&signature=<hex>");
        if (held) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "41");
            EXPECT_EQ(placed->client_order_id.value, "o1");
            continue;
        }
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"o1\""), std::string::npos)
            << placed.error().to_string();
    }
}

}  // namespace
