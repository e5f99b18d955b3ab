// The KuCoin linear and inverse clients against a local KuCoin mock that checks every
// signature and passphrase by KuCoin's public recipe.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/kucoin/futures/client.hpp"
#include "exchanges/kucoin/kucoin_fixture.hpp"
#include "support/bybit_mock.hpp"
#include "support/position_rows.hpp"

namespace {

using korvane_test::kucoin_error;
using korvane_test::kucoin_ok;
using korvane_test::KucoinMock;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::kucoin::futures::Client;

using kucoin_test::message_of;

const CurrencyPair btc_usdt("BTC", "USDT");
const CurrencyPair btc_usd("BTC", "USD");

zv_core::OrderRequest order(CurrencyPair pair, double quantity, double price) {
    zv_core::OrderRequest request = kucoin_test::limit_buy(std::move(pair), quantity, price);
    request.extra_params = zv_core::ExtraParams{{"leverage", "5"}};
    return request;
}

std::string open_order_json(std::string_view id, std::string_view symbol, int size, int deal_size) {
    return korvane_test::kucoin_futures_order(id, symbol, size, deal_size);
}

class KucoinFuturesClientTest : public kucoin_test::ClientFixture<Client> {
protected:
    void SetUp() override { kucoin.serve_default_contracts(); }

    /// KuCoin's answer of an empty book of untriggered stops.
    void serve_no_stops() {
        kucoin.reply("GET", "/api/v1/stopOrders",
                     kucoin_ok(R"({"currentPage":1,"pageSize":50,"totalNum":0,"totalPage":0,"items":[]})"));
    }

    const Client& linear() { return built(Exchange::KucoinLinear); }
    const Client& inverse() { return built(Exchange::KucoinInverse); }
};

// ---- construction -----------------------------------------------------------------------------

TEST_F(KucoinFuturesClientTest, BuildsFromTheContractListAndKeepsEachMarketsOwnSymbols) {
    const Client& l = linear();
    const Client& i = inverse();
    EXPECT_EQ(l.client_id(), "kucoin-linear_contract");
    EXPECT_EQ(i.client_id(), "kucoin-inverse_contract");
    EXPECT_EQ(run(l.base_url()), "api-futures.kucoin.com");
    ASSERT_EQ(sent_to("/api/v1/contracts/active"), 2u);
    EXPECT_EQ(kucoin.requests_to("/api/v1/contracts/active")[0].target, "/api/v1/contracts/active");

    auto linear_symbols = run(l.find_symbol_info(btc_usdt));
    ASSERT_TRUE(linear_symbols.has_value());
    const zv_core::UnifiedSymbolInfo& btc = linear_symbols->at("XBTUSDTM");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.exchange, Exchange::KucoinLinear);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_DOUBLE_EQ(btc.min_qty, 0.001);
    EXPECT_DOUBLE_EQ(btc.max_qty, 1000000);
    EXPECT_EQ(btc.quanto_multiplier, 0.001);

    auto inverse_symbols = run(i.find_symbol_info(btc_usd));
    ASSERT_TRUE(inverse_symbols.has_value());
    const zv_core::UnifiedSymbolInfo& xbt = inverse_symbols->at("XBTUSDM");
    EXPECT_EQ(xbt.symbol, CurrencyPair("XBT", "USD"));
    EXPECT_EQ(xbt.exchange, Exchange::KucoinInverse);
    EXPECT_DOUBLE_EQ(xbt.min_qty, 1);
    EXPECT_EQ(xbt.quanto_multiplier, 1.0);

    auto missing = run(l.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(message_of(missing.error()), "Unable to find symbol info for DOGEUSDT");
}

TEST_F(KucoinFuturesClientTest, TheDebugTextShowsEveryContractFieldInOrder) {
    const std::string xbt =
        R"(SymbolInfoResult { symbol: "XBTUSDM", root_symbol: "USD", contact_type: "FFWCSX", )"
        R"(first_open_date: 1585555200000, expire_date: None, settle_date: None, base_currency: "XBT", )"
        R"(quote_currency: "USD", settle_currency: "USD", max_order_qty: 10000000.0, max_price: 1000000.0, )"
        R"(lot_size: 1.0, tick_size: 0.5, index_price_tick_size: 0.01, multiplier: -1.0, initial_margin: 0.008, )"
        R"(maintain_margin: 0.004, max_risk_limit: 100000.0, min_risk_limit: 100000.0, risk_step: 50000.0, )"
        R"(maker_fee_rate: 0.0002, taker_fee_rate: 0.0006, taker_fix_fee: 0.0, maker_fix_fee: 0.0, )"
        R"(settlement_fee: None, is_deleverage: true, is_quanto: true, is_inverse: false, mark_method: "FairPrice", )"
        R"(fair_method: Some("FundingRate"), funding_base_symbol: Some(".XBTINT8H"), )"
        R"(funding_quote_symbol: Some(".USDTINT8H"), funding_rate_symbol: Some(".XBTUSDMFPI8H"), )"
        R"(index_symbol: ".KXBTUSDM", settlement_symbol: Some(""), status: "Open", funding_fee_rate: Some(0.0001), )"
        R"(predicted_funding_fee_rate: Some(0.0002), open_interest: "8725443", turnover_of24h: 1000000000.0, )"
        R"(volume_of24h: 30000.5, mark_price: 30010.5, index_price: 30008.25, last_trade_price: 30011.0, )"
        R"(next_funding_rate_time: Some(3600000), next_funding_rate_date_time: Some(1700003600000), max_leverage: 125, )"
        R"(source_exchanges: ["okex", "binance"], )"
        R"(premiums_symbol1m: ".XBTUSDTMPI", premiums_symbol8h: ".XBTUSDTMPI8H", )"
        R"(funding_base_symbol1m: Some(".XBTINT"), funding_quote_symbol1m: Some(".USDTINT"), low_price: 29000.0, )"
        R"(high_price: 31000.0, price_chg_pct: 0.01, price_chg: 300.0 })";
    EXPECT_EQ(inverse().contracts().at("XBTUSDM").debug(), xbt);
}

TEST_F(KucoinFuturesClientTest, ASecondClientReadsTheCachedSymbolsButFetchesTheContracts) {
    linear();
    auto stored = cache->get("kucoin-linear_contract_api-futures.kucoin.com_symbol_info");
    ASSERT_TRUE(stored && stored->has_value());
    auto again = try_build(Exchange::KucoinLinear);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(sent_to("/api/v1/contracts/active"), 2u);
    EXPECT_EQ(run((*again)->find_symbol_info(std::nullopt))->size(), 3u);
}

TEST_F(KucoinFuturesClientTest, ConstructionFailsOnAnUnreadableCacheEntryAndLeavesIt) {
    ASSERT_TRUE(cache->insert("kucoin-inverse_contract_api-futures.kucoin.com_symbol_info", "not a map"));
    auto built = try_build(Exchange::KucoinInverse);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(sent_to("/api/v1/contracts/active"), 1u);
    EXPECT_EQ(**cache->get("kucoin-inverse_contract_api-futures.kucoin.com_symbol_info"), "not a map");
    // The linear market keeps its own entry and is not affected.
    EXPECT_TRUE(try_build(Exchange::KucoinLinear).has_value());
}

TEST_F(KucoinFuturesClientTest, ConstructionFailsOnAnUnreadableContractList) {
    kucoin.reply("GET", "/api/v1/contracts/active", kucoin_ok(R"([{"symbol":"XBTUSDTM"}])"));
    auto built = try_build(Exchange::KucoinLinear);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().to_string().find("Unable to parse symbol info result: "), std::string::npos);
    EXPECT_FALSE(cache->get("kucoin-linear_contract_api-futures.kucoin.com_symbol_info")->has_value());
}

// ---- placement -----------------------------------------------------------------------------------

TEST_F(KucoinFuturesClientTest, PlacesALinearLimitOrderInContracts) {
    kucoin.reply("POST", "/api/v1/orders", kucoin_ok(R"({"orderId":"5f3113a1"})"));
    auto placed = run(linear().place_order(order(btc_usdt, 0.002, 30000)));
    ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
    EXPECT_EQ(placed->exchange_order_id.value, "5f3113a1");
    EXPECT_EQ(placed->client_order_id.value, "c-1");
    EXPECT_EQ(placed->exchange, Exchange::KucoinLinear);
    EXPECT_EQ(base::json::write(placed->orig), R"({"order_id":"5f3113a1"})");

    auto sent = kucoin.requests_to("/api/v1/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/v1/orders");
    EXPECT_EQ(sent[0].body,
              R"({"clientOid":"c-1","leverage":"5","price":30000,"side":"buy","size":2,"symbol":"XBTUSDTM",)"
              R"("timeInForce":"GTC","type":"limit"})");
}

TEST_F(KucoinFuturesClientTest, OrderBodiesPerTypeAndMarket) {
    kucoin.reply("POST", "/api/v1/orders", kucoin_ok(R"({"orderId":"1"})"));
    struct Case {
        std::string name;
        Exchange market;
        zv_core::OrderRequest request;
        std::string body;
    };
    std::vector<Case> cases;
    {
        auto r = order(btc_usdt, 0.043, 0);
        r.order_type = OrderType::market();
        r.client_order_id.reset();
        r.extra_params = zv_core::ExtraParams{};
        cases.push_back({"market, decimal contract count, no leverage", Exchange::KucoinLinear, r,
                         R"({"clientOid":"*","side":"buy","size":43,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"});
    }
    {
        auto r = order(btc_usdt, 0.0025, 0);
        r.order_type = OrderType::stop_market(zv_core::Direction::Down, 95.5);
        r.side = OrderSide::Sell;
        r.reduce_only = true;
        r.time_in_force = zv_core::TimeInForce::IOC;
        cases.push_back({"stop market", Exchange::KucoinLinear, r,
                         R"({"clientOid":"c-1","leverage":"5","reduceOnly":"true","side":"sell","size":2,"stop":"down",)"
                         R"("stopPrice":95.5,"stopPriceType":"MP","symbol":"XBTUSDTM","timeInForce":"IOC","type":"market"})"});
    }
    {
        auto r = order(CurrencyPair("XBT", "USDTM"), 0.001, 29000.5);
        r.order_type = OrderType::stop_limit(zv_core::Direction::Up, 30000);
        r.time_in_force = zv_core::TimeInForce::PostOnly;
        r.extra_params = zv_core::ExtraParams{{"stopPriceType", "TP"}, {"closeOrder", "false"}, {"remark", "r"}, {"x", "y"}};
        cases.push_back({"stop limit in KuCoin's pair form, post only, extras", Exchange::KucoinLinear, r,
                         R"({"clientOid":"c-1","closeOrder":"false","postOnly":"true","price":29000.5,"remark":"r",)"
                         R"("side":"buy","size":1,"stop":"up","stopPrice":30000,"stopPriceType":"TP","symbol":"XBTUSDTM","type":"limit"})"});
    }
    {
        auto r = order(btc_usd, 100, 30000);
        r.post_only = true;
        cases.push_back({"inverse contracts", Exchange::KucoinInverse, r,
                         R"({"clientOid":"c-1","leverage":"5","postOnly":"true","price":30000,"side":"buy","size":100,"symbol":"XBTUSDM","type":"limit"})"});
    }
    for (const Case& c : cases) {
        const Client& client = c.market == Exchange::KucoinLinear ? linear() : inverse();
        const std::size_t before = sent_to("/api/v1/orders");
        auto placed = run(client.place(c.request));
        ASSERT_TRUE(placed.has_value()) << c.name << ": " << placed.error().to_string();
        auto sent = kucoin.requests_to("/api/v1/orders");
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        std::string body = sent.back().body;
        if (c.body.find(R"("clientOid":"*")") != std::string::npos) {
            // A generated client id is a v4 UUID, and it is the one reported.
            auto value = base::json::parse(body);
            const std::string generated = value->find("clientOid")->string();
            EXPECT_EQ(generated.size(), 36u);
            EXPECT_EQ(placed->client_order_id.value, generated);
            body.replace(body.find(generated), generated.size(), "*");
        }
        EXPECT_EQ(body, c.body) << c.name;
        EXPECT_EQ(placed->quantity, c.request.quantity) << c.name;
        EXPECT_EQ(placed->symbol, c.request.currency_pair.join('/')) << c.name;
    }
}

TEST_F(KucoinFuturesClientTest, RefusedOrdersSendNothing) {
    struct Case {
        std::string name;
        Exchange market;
        zv_core::OrderRequest request;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown contract", Exchange::KucoinLinear, order(CurrencyPair("DOGE", "USDT"), 1, 1),
                     R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"});
    cases.push_back({"below one contract", Exchange::KucoinLinear, order(btc_usdt, 0.0005, 1),
                     "The quantity is invalid: 0.0005, quantity must be greater: 0.001"});
    cases.push_back({"above the maximum", Exchange::KucoinLinear, order(btc_usdt, 2000, 1),
                     "The quote amount is invalid: 2000000, quote amount must be greater: 1"});
    cases.push_back({"inverse below the lot", Exchange::KucoinInverse, order(btc_usd, 0.5, 1),
                     "The CONT amount is invalid: 0.5, CONT amount must be greater: 1"});
    cases.push_back({"inverse fraction of a contract", Exchange::KucoinInverse, order(btc_usd, 10.5, 1),
                     "The CONT amount is invalid: 10.5, CONT amount must be a whole number of contracts"});
    {
        auto r = order(btc_usdt, 0.002, 1);
        r.extra_params.reset();
        cases.push_back({"no leverage", Exchange::KucoinLinear, r, "Leverage must be specified "});
    }
    {
        auto r = order(btc_usdt, 0.002, 1);
        r.time_in_force = zv_core::TimeInForce::FOK;
        cases.push_back({"FOK", Exchange::KucoinLinear, r, "KucoinLinear does not support time in force FOK"});
        r.currency_pair = btc_usd;
        r.quantity = 1;
        cases.push_back({"inverse FOK", Exchange::KucoinInverse, r, "KucoinInverse does not support time in force FOK"});
    }
    cases.push_back({"no price", Exchange::KucoinLinear, order(btc_usdt, 0.002, std::nan("")), "The price is invalid: NaN"});
    const std::pair<std::string, std::string> bad_extras[] = {
        {"stop", "DOWN"}, {"stopPriceType", "XP"}, {"closeOrder", "True"}, {"forceHold", "1"}};
    const std::string bad_texts[] = {"Either down or up. Requires stopPrice and stopPriceType to be defined ",
                                     "Either TP, IP or MP, Need to be defined if stop is specified.",
                                     R"(Unable to parse closeOrder value: "True", error: ParseBoolError)",
                                     R"(Unable to parse forceHold value: "1", error: ParseBoolError)"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto r = order(btc_usdt, 0.002, 1);
        r.extra_params->insert(bad_extras[i]);
        cases.push_back({"extra " + bad_extras[i].first, Exchange::KucoinLinear, r, bad_texts[i]});
    }
    for (const Case& c : cases) {
        const Client& client = c.market == Exchange::KucoinLinear ? linear() : inverse();
        auto placed = run(client.place_order(c.request));
        ASSERT_FALSE(placed.has_value()) << c.name;
        EXPECT_EQ(message_of(placed.error()), c.message) << c.name;
    }
    EXPECT_EQ(sent_to("/api/v1/orders"), 0u);
}

TEST_F(KucoinFuturesClientTest, ExchangeErrorsReachTheCaller) {
    kucoin.reply("POST", "/api/v1/orders", kucoin_error("400003", "KC-API-KEY not exists"));
    auto placed = run(linear().place(order(btc_usdt, 0.002, 30000)));
    ASSERT_FALSE(placed.has_value());
    ASSERT_NE(placed.error().exchange_error(), nullptr);
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::Authentication);
    EXPECT_EQ(placed.error().exchange_error()->code, 400003);
    EXPECT_EQ(placed.error().exchange_error()->message, "KC-API-KEY not exists");

    kucoin.reply("POST", "/api/v1/orders", kucoin_error("200001", "Order size invalid"));
    placed = run(linear().place(order(btc_usdt, 0.002, 30000)));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InvalidOrder);

    kucoin.route("POST", "/api/v1/orders", [](const RecordedRequest&) { return MockReply::text(403, "forbidden"); });
    placed = run(linear().place(order(btc_usdt, 0.002, 30000)));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::RateLimit);
    EXPECT_EQ(placed.error().exchange_error()->message, "The request is forbidden or Access limit breached in kucoin.");

    kucoin.reply("POST", "/api/v1/orders", R"({"code":"200000","data":{"id":"x"}})");
    placed = run(linear().place(order(btc_usdt, 0.002, 30000)));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(placed.error().exchange_error()->message.rfind("Unable to parse order: ", 0), 0u);
}

// ---- cancellation ---------------------------------------------------------------------------------

TEST_F(KucoinFuturesClientTest, CancelsByExchangeIdClientIdAndContract) {
    kucoin.reply("DELETE", "/api/v1/orders/5f3113a1", kucoin_ok(R"({"cancelledOrderIds":["5f3113a1","other"]})"));
    kucoin.reply("DELETE", "/api/v1/orders/client-order/c-1", kucoin_ok(R"({"clientOid":"c-1"})"));
    kucoin.reply("DELETE", "/api/v1/orders", kucoin_ok(R"({"cancelledOrderIds":["a"]})"));
    kucoin.reply("DELETE", "/api/v1/stopOrders", kucoin_ok(R"({"cancelledOrderIds":[]})"));
    kucoin.reply("DELETE", "/api/v1/orders/empty1", kucoin_ok(R"({"cancelledOrderIds":[]})"));

    zv_core::CancelOrderRequest by_id;
    by_id.order_id = zv_core::ExchangeOrderId("5f3113a1");
    auto cancelled = run(linear().cancel_order(by_id));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->exchange_order_id.value, "5f3113a1");
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"cancelled_order_ids":["5f3113a1","other"]})");

    zv_core::CancelOrderRequest by_client;
    by_client.order_id = zv_core::ClientOrderId("c-1");
    by_client.currency_pair = btc_usdt;
    cancelled = run(linear().cancel_order(by_client));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->client_order_id.value, "c-1");
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders/client-order/c-1")[0].target,
              "/api/v1/orders/client-order/c-1?symbol=XBTUSDTM");

    auto all = run(inverse().cancel_all_orders({btc_usd, zv_core::ExtraParams{{"ignored", "1"}}}));
    ASSERT_TRUE(all.has_value());
    auto sent = kucoin.requests_to("/api/v1/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].target, "/api/v1/orders?symbol=XBTUSDM");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(kucoin.requests_to("/api/v1/stopOrders").at(0).target, "/api/v1/stopOrders?symbol=XBTUSDM");

    zv_core::CancelOrderRequest empty;
    empty.order_id = zv_core::ExchangeOrderId("empty1");
    cancelled = run(linear().cancel_order(empty));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_NE(message_of(cancelled.error()).find("ParsingError"), std::string::npos);

    // An id stays one path segment: what could end it is sent %XX.
    zv_core::CancelOrderRequest slashed;
    slashed.order_id = zv_core::ExchangeOrderId("../accounts");
    EXPECT_FALSE(run(linear().cancel_order(slashed)).has_value()) << "the mock knows no such order";
    EXPECT_EQ(kucoin.requests().back().target, "/api/v1/orders/..%2Faccounts");

    // Ids that would name another path, and client ids without a contract, are refused unsent.
    const std::size_t before = kucoin.requests().size();
    zv_core::CancelOrderRequest unsafe;
    unsafe.order_id = zv_core::ExchangeOrderId("..");
    auto refused = run(linear().cancel_order(unsafe));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message_of(refused.error()), R"(Invalid order id: "..")");
    by_client.currency_pair.reset();
    EXPECT_FALSE(run(linear().cancel_order(by_client)).has_value());
    EXPECT_EQ(kucoin.requests().size(), before);
}

// ---- stops: KuCoin's book of untriggered stops ------------------------------------------------

class KucoinFuturesStopBookTest : public KucoinFuturesClientTest {
protected:
    void SetUp() override {
        KucoinFuturesClientTest::SetUp();
        kucoin.serve_futures_orders();
    }

    /// Places a limit buy on XBTUSDTM, a stop-limit sell on XBTUSDTM (client id "stop-x") and a
    /// stop-market sell on ETHUSDTM (client id "stop-e"), in that order (ids "1", "2" and "3" on
    /// fresh books), checking that KuCoin keeps the stops apart from the active order.
    /// The stop-limit sell "stop-x" of 0.002 BTC at 28900, triggered at 29000.
    static zv_core::OrderRequest stop_x() {
        auto stop = order(btc_usdt, 0.002, 28900);
        stop.side = OrderSide::Sell;
        stop.order_type = OrderType::stop_limit(zv_core::Direction::Down, 29000);
        stop.client_order_id = zv_core::ClientOrderId("stop-x");
        return stop;
    }

    void place_an_order_and_two_stops() {
        ASSERT_TRUE(run(linear().place_order(order(btc_usdt, 0.002, 30000))).has_value());
        auto placed = run(linear().place_order(stop_x()));
        ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
        auto eth_stop = order(CurrencyPair("ETH", "USDT"), 0.05, 0);
        eth_stop.side = OrderSide::Sell;
        eth_stop.order_type = OrderType::stop_market(zv_core::Direction::Down, 1800);
        eth_stop.client_order_id = zv_core::ClientOrderId("stop-e");
        ASSERT_TRUE(run(linear().place_order(eth_stop)).has_value());
        ASSERT_EQ(kucoin.futures_active_ids().size(), 1u);
        ASSERT_EQ(kucoin.futures_stop_ids().size(), 2u);
    }
};

TEST_F(KucoinFuturesStopBookTest, CancelAllClearsTheStopBookOfTheContractToo) {
    place_an_order_and_two_stops();
    const std::size_t before = kucoin.requests().size();
    auto all = run(linear().cancel_all_orders({btc_usdt, std::nullopt}));
    ASSERT_TRUE(all.has_value()) << message_of(all.error());
    const auto sent = kucoin.requests();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before].method + " " + sent[before].target, "DELETE /api/v1/orders?symbol=XBTUSDTM");
    EXPECT_EQ(sent[before + 1].method + " " + sent[before + 1].target, "DELETE /api/v1/stopOrders?symbol=XBTUSDTM");
    EXPECT_TRUE(kucoin.futures_active_ids().empty());
    // Only the other contract's stop is left armed.
    EXPECT_EQ(kucoin.futures_stop_ids(), std::vector<std::string>{"3"});
}

TEST_F(KucoinFuturesStopBookTest, CancelAllFailsWhenEitherBookIsNotCancelledAndAlwaysAsksBoth) {
    struct Case {
        std::string name;
        std::string refused_path;  // the book whose cancel-all KuCoin refuses
        std::size_t active_left, stops_left;
    };
    const Case cases[] = {
        {"stop book refused", "/api/v1/stopOrders", 0, 2},
        {"active book refused", "/api/v1/orders", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place_an_order_and_two_stops();
        kucoin.route("DELETE", c.refused_path, [](const RecordedRequest&) {
            return MockReply::text(200, kucoin_error("200002", "Too many requests"));
        });
        const std::size_t before = kucoin.requests().size();
        auto all = run(linear().cancel_all_orders({btc_usdt, std::nullopt}));
        ASSERT_FALSE(all.has_value());
        EXPECT_NE(message_of(all.error()).find("Too many requests"), std::string::npos) << message_of(all.error());
        EXPECT_EQ(kucoin.requests().size(), before + 2) << "both books are asked";
        EXPECT_EQ(kucoin.futures_active_ids().size(), c.active_left);
        EXPECT_EQ(kucoin.futures_stop_ids().size(), c.stops_left);
        // Both books emptied for the next case.
        kucoin.unroute("DELETE", c.refused_path);
        for (const CurrencyPair& pair : {btc_usdt, CurrencyPair("ETH", "USDT")})
            ASSERT_TRUE(run(linear().cancel_all_orders({pair, std::nullopt})).has_value());
    }
}

TEST_F(KucoinFuturesStopBookTest, OpenOrdersListTheStopsAfterTheActiveOrders) {
    place_an_order_and_two_stops();
    struct Case {
        std::string name;
        std::optional<CurrencyPair> pair;
        std::string active_target, stop_target;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"one contract", btc_usdt, "/api/v1/orders?pageSize=1000&side=sell&status=active&symbol=XBTUSDTM",
         "/api/v1/stopOrders?pageSize=1000&side=sell&symbol=XBTUSDTM", {"1", "2"}},
        {"every contract", std::nullopt, "/api/v1/orders?pageSize=1000&side=sell&status=active",
         "/api/v1/stopOrders?pageSize=1000&side=sell",
         {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto orders = run(linear().get_open_orders(c.pair, zv_core::ExtraParams{{"side", "sell"}}));
        ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
        std::vector<std::string> ids;
        for (const auto& listed : *orders) ids.push_back(listed.exchange_order_id.value);
        // The mock's books filter by contract only: the buy is listed too.
        EXPECT_EQ(ids, c.ids);
        const auto stop_lists = kucoin.requests_to("/api/v1/stopOrders");
        ASSERT_FALSE(stop_lists.empty()) << "the stops are asked for";
        EXPECT_EQ(stop_lists.back().target, c.stop_target);
        EXPECT_EQ(kucoin.requests_to("/api/v1/orders").back().target, c.active_target);
    }
    // A listed stop reads as the stop it is, in base units, with its client id.
    auto orders = run(linear().get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].order_type, OrderType::limit());
    const zv_core::UnifiedGetOrder& stop = (*orders)[1];
    EXPECT_EQ(stop.exchange_order_id.value, "2");
    EXPECT_EQ(stop.client_order_id.value, "stop-x");
    EXPECT_EQ(stop.order_type, OrderType::stop_limit(zv_core::Direction::Down, 29000));
    EXPECT_EQ(stop.side, OrderSide::Sell);
    EXPECT_DOUBLE_EQ(stop.price, 28900);
    EXPECT_DOUBLE_EQ(stop.quantity, 0.002);
}

TEST_F(KucoinFuturesStopBookTest, AStopIsCancelledByItsIdOrClientId) {
    place_an_order_and_two_stops();
    zv_core::CancelOrderRequest by_id;
    by_id.order_id = zv_core::ExchangeOrderId("2");
    auto cancelled = run(linear().cancel_order(by_id));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->exchange_order_id.value, "2");
    EXPECT_EQ(kucoin.requests().back().target, "/api/v1/orders/2");
    EXPECT_EQ(kucoin.futures_stop_ids(), std::vector<std::string>{"3"});

    zv_core::CancelOrderRequest by_client;
    by_client.order_id = zv_core::ClientOrderId("stop-e");
    by_client.currency_pair = CurrencyPair("ETH", "USDT");
    cancelled = run(linear().cancel_order(by_client));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->client_order_id.value, "stop-e");
    EXPECT_TRUE(kucoin.futures_stop_ids().empty());
    EXPECT_EQ(kucoin.futures_active_ids(), std::vector<std::string>{"1"});

    // An id neither book holds is KuCoin's refusal.
    EXPECT_FALSE(run(linear().cancel_order(by_id)).has_value());
}

// A placement whose answer is lost after KuCoin took it is looked up by its client id, in both
// books at once (GET /api/v1/orders/byClientOid): the order or stop KuCoin holds under it is
// reported placed with KuCoin's id; a client id it holds nothing under (the placement answered by
// an edge failure, never taken) leaves the fate unknown, the id named, and nothing is placed again.
TEST_F(KucoinFuturesStopBookTest, APlacementOfUnknownFateIsLookedUpByItsClientIdInEitherBook) {
    kucoin.lose_placement_answers();
    struct Row {
        std::string client_id;
        bool taken;  // whether KuCoin takes the placement
    };
    for (const Row& row : {Row{"c-1", true}, Row{"stop-x", true}, Row{"c-9", false}}) {
        SCOPED_TRACE(row.client_id);
        const bool stop = row.client_id == "stop-x";
        auto request = stop ? stop_x() : order(btc_usdt, 0.002, 30000);
        request.client_order_id = zv_core::ClientOrderId(row.client_id);
        if (!row.taken) {
            kucoin.route("POST", "/api/v1/orders",
                         [](const RecordedRequest&) { return MockReply::text(502, "<html>Bad Gateway</html>"); });
        }
        const std::size_t placements = kucoin.requests_to("/api/v1/orders").size();
        auto placed = run(linear().place_order(request));
        const auto sent = kucoin.requests();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2].method + " " + sent[sent.size() - 2].target, "POST /api/v1/orders");
        EXPECT_EQ(sent.back().method + " " + sent.back().target,
                  "GET /api/v1/orders/byClientOid?clientOid=" + row.client_id);
        EXPECT_EQ(kucoin.requests_to("/api/v1/orders").size(), placements + 1) << "placed once";
        if (row.taken) {
            ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
            const auto book = stop ? kucoin.futures_stop_ids() : kucoin.futures_active_ids();
            ASSERT_FALSE(book.empty());
            EXPECT_EQ(placed->exchange_order_id.value, book.back());
            EXPECT_EQ(placed->client_order_id.value, row.client_id);
            continue;
        }
        ASSERT_FALSE(placed.has_value());
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << message_of(placed.error());
        EXPECT_EQ(failed->error_type.kind(), ExchangeErrorType::FateUnknown) << failed->to_string();
        EXPECT_NE(failed->to_string().find(R"(fate unknown: the order with client id "c-9")"), std::string::npos)
            << failed->to_string();
        EXPECT_NE(failed->to_string().find("no order was found under that client id"), std::string::npos)
            << failed->to_string();
    }
    EXPECT_EQ(kucoin.futures_active_ids().size(), 1u);
    EXPECT_EQ(kucoin.futures_stop_ids().size(), 1u);
}

// ---- listings -----------------------------------------------------------------------------------

TEST_F(KucoinFuturesClientTest, ListsOpenOrdersInBaseUnitsForLinear) {
    serve_no_stops();
    kucoin.reply("GET", "/api/v1/orders",
                 kucoin_ok(fmt::format(R"({{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{}]}})",
                                       open_order_json("o1", "XBTUSDTM", 3, 0))));
    auto orders = run(linear().get_open_orders(btc_usdt, zv_core::ExtraParams{{"side", "buy"}, {"pageSize", "100"}}));
    ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
    ASSERT_EQ(orders->size(), 1u);
    const zv_core::UnifiedGetOrder& o = orders->front();
    EXPECT_EQ(o.exchange_order_id.value, "o1");
    EXPECT_EQ(o.client_order_id.value, "c-o1");
    EXPECT_EQ(o.symbol, "XBTUSDTM");
    EXPECT_DOUBLE_EQ(o.quantity, 0.003);
    EXPECT_DOUBLE_EQ(o.price, 30000);
    EXPECT_EQ(o.is_reduce_only, true);
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders")[0].target, "/api/v1/orders?pageSize=1000&side=buy&status=active&symbol=XBTUSDTM");

    auto inverse_orders = run(inverse().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(inverse_orders.has_value());
    EXPECT_DOUBLE_EQ(inverse_orders->front().quantity, 3);
    // An inverse record says whether the order only reduces, as a linear one does.
    EXPECT_EQ(inverse_orders->front().is_reduce_only, true);
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders")[1].target, "/api/v1/orders?pageSize=1000&status=active");
}

// The stop book is read before the active one, so a stop that triggers between the two reads is
// found as the order it placed, and listed once; both books are read to their last page, twice
// (KuCoin pages by number: a list longer than a page is whole when two readings agree).
TEST_F(KucoinFuturesClientTest, OpenOrdersReadTheStopsFirstEveryPageAndEachOrderOnce) {
    const auto pages = [](std::vector<std::vector<std::string>> ids) {
        return [ids](const korvane_test::RecordedRequest& request) {
            const bool second = request.target.find("currentPage=2") != std::string::npos;
            std::vector<std::string> items;
            for (const std::string& id : ids[second ? 1 : 0]) items.push_back(open_order_json(id, "XBTUSDTM", 3, 0));
            return korvane_test::MockReply::text(
                200, kucoin_ok(fmt::format(R"({{"currentPage":{},"pageSize":2,"totalNum":3,"totalPage":2,"items":[{}]}})",
                                           second ? 2 : 1, fmt::join(items, ","))));
        };
    };
    // "o2" was a stop when the stop book was read and has triggered since.
    kucoin.route("GET", "/api/v1/stopOrders", pages({{"s1", "o2"}, {"s3"}}));
    kucoin.route("GET", "/api/v1/orders", pages({{"o1", "o2"}, {"o4"}}));
    auto orders = run(linear().get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
    std::vector<std::string> ids;
    for (const auto& listed : *orders) ids.push_back(listed.exchange_order_id.value);
    EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2", "o4", "s1", "s3"}));
    std::vector<std::string> asked;
    for (const auto& request : kucoin.requests())
        if (request.method == "GET" && request.target.find("/api/v1/contracts") == std::string::npos)
            asked.push_back(request.target);
    EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/stopOrders?pageSize=1000&symbol=XBTUSDTM",
                                               "/api/v1/stopOrders?currentPage=2&pageSize=1000&symbol=XBTUSDTM",
                                               "/api/v1/stopOrders?pageSize=1000&symbol=XBTUSDTM",
                                               "/api/v1/stopOrders?currentPage=2&pageSize=1000&symbol=XBTUSDTM",
                                               "/api/v1/orders?pageSize=1000&status=active&symbol=XBTUSDTM",
                                               "/api/v1/orders?currentPage=2&pageSize=1000&status=active&symbol=XBTUSDTM",
                                               "/api/v1/orders?pageSize=1000&status=active&symbol=XBTUSDTM",
                                               "/api/v1/orders?currentPage=2&pageSize=1000&status=active&symbol=XBTUSDTM"}));
}

TEST_F(KucoinFuturesClientTest, OpenOrderPagesReadWholeInTheFormsKucoinSends) {
    serve_no_stops();
    // Answers KuCoin sent, unchanged: an open limit order and a filled reduce-only market order
    // (an order record, served as a page). Both carry "visibleSize" and the sizes as JSON numbers.
    const std::string open_limit =
        R"({"code":"200000","data":{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{"id":"114606863965757440","symbol":"LTCUSDTM","type":"limit","side":"buy","price":"50","size":1,"value":"5","dealValue":"0","dealSize":0,"stp":"","stop":"","stopPriceType":"","stopTriggered":false,"stopPrice":null,"timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"1","forceHold":false,"closeOrder":false,"visibleSize":0,"clientOid":"a4ebb53e-028e-4977-91de-10f30c491ca2","remark":null,"tags":"ccxtfutures","isActive":true,"cancelExist":false,"createdAt":1700137607713,"updatedAt":1700137607713,"endAt":null,"orderTime":1700137607661694200,"settleCurrency":"USDT","status":"open","filledValue":"0","filledSize":0,"reduceOnly":false}]}})";
    const std::string filled_market =
        R"({"code":"200000","data":{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{"id":"129888283827113984","symbol":"LTCUSDTM","type":"market","side":"sell","price":"0","size":1,"value":"7.469","dealValue":"7.47","dealSize":1,"stp":"","stop":"","stopPriceType":"","stopTriggered":false,"stopPrice":null,"timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"1","forceHold":false,"closeOrder":false,"visibleSize":0,"clientOid":"7bfd51c9-fef2-4f19-bfab-7191c24e1855","remark":null,"tags":"ccxtfutures","isActive":false,"cancelExist":false,"createdAt":1703780982072,"updatedAt":1703780982103,"endAt":1703780982103,"orderTime":1703780982072783400,"settleCurrency":"USDT","filledSize":1,"filledValue":"7.47","status":"done","reduceOnly":true}]}})";
    const auto page_of = [](const std::string& item) {
        return kucoin_ok(fmt::format(R"({{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{}]}})", item));
    };
    // Only what the unified order is made of; the describing members left out or sent as texts.
    const std::string bare =
        R"({"id":"b1","symbol":"LTCUSDTM","type":"limit","side":"sell","price":"61.5","size":"3",)"
        R"("timeInForce":"IOC","clientOid":null,"remark":null,"tags":null,"visibleSize":"0","dealSize":"1",)"
        R"("leverage":5,"orderTime":null,"reduceOnly":false})";
    struct Case {
        std::string name;
        std::string page;
        // The order as both markets report it: linear in LTC (contracts of 0.1 LTC), inverse in contracts.
        std::string id, client_id;
        OrderSide side;
        OrderType type;
        zv_core::TimeInForce time_in_force;
        double price, contracts;
        bool reduce_only;
    };
    const Case cases[] = {
        {"open limit order", open_limit, "114606863965757440", "a4ebb53e-028e-4977-91de-10f30c491ca2", OrderSide::Buy,
         OrderType::limit(), zv_core::TimeInForce::GTC, 50, 1, false},
        {"filled reduce-only market order", filled_market, "129888283827113984",
         "7bfd51c9-fef2-4f19-bfab-7191c24e1855", OrderSide::Sell, OrderType::market(), zv_core::TimeInForce::GTC, 0, 1,
         true},
        {"visibleSize null", page_of(open_order_json("o1", "LTCUSDTM", 3, 0)), "o1", "c-o1", OrderSide::Buy,
         OrderType::limit(), zv_core::TimeInForce::GTC, 30000, 3, true},
        {"describing members absent or texts", page_of(bare), "b1", "", OrderSide::Sell, OrderType::limit(),
         zv_core::TimeInForce::IOC, 61.5, 3, false},
    };
    kucoin.reply("GET", "/api/v1/contracts/active",
                 kucoin_ok("[" + korvane_test::kucoin_contract("LTCUSDTM", "LTC", "USDT", "0.1", "1", "1000000", "0.01") +
                           "," + korvane_test::kucoin_contract("XBTUSDM", "XBT", "USD", "-1", "1", "10000000", "0.5") +
                           "]"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Exchange market : {Exchange::KucoinLinear, Exchange::KucoinInverse}) {
            SCOPED_TRACE(zv_core::enum_name(market));
            const bool is_linear = market == Exchange::KucoinLinear;
            std::string page = c.page;
            // On the inverse market the same record names an inverse contract.
            if (!is_linear)
                for (std::size_t at; (at = page.find("LTCUSDTM")) != std::string::npos;) page.replace(at, 8, "XBTUSDM");
            kucoin.reply("GET", "/api/v1/orders", page);
            auto orders = run(built(market).get_open_orders(std::nullopt, std::nullopt));
            ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
            ASSERT_EQ(orders->size(), 1u);
            zv_core::UnifiedGetOrder expected{zv_core::ExchangeOrderId(c.id),
                                              zv_core::ClientOrderId(c.client_id),
                                              is_linear ? "LTCUSDTM" : "XBTUSDM",
                                              c.time_in_force,
                                              c.side,
                                              c.type,
                                              market,
                                              c.price,
                                              is_linear ? c.contracts / 10 : c.contracts,
                                              std::optional<bool>(c.reduce_only)};
            EXPECT_TRUE(orders->front() == expected);
            EXPECT_EQ(orders->front().symbol, expected.symbol);
            EXPECT_DOUBLE_EQ(orders->front().quantity, expected.quantity);
            EXPECT_EQ(orders->front().client_order_id.value, c.client_id);
        }
    }
    // A record without a member the order is made of still fails the page, naming it.
    std::string sideless = bare;
    sideless.erase(sideless.find(R"("side":"sell",)"), std::string(R"("side":"sell",)").size());
    kucoin.reply("GET", "/api/v1/orders", page_of(sideless));
    auto refused = run(linear().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(message_of(refused.error()).find("Unable to parse order: missing field `side`"), std::string::npos)
        << message_of(refused.error());
    EXPECT_EQ(sent_to("/api/v1/contracts/LTCUSDTM"), 0u) << "LTCUSDTM is listed";
}

TEST_F(KucoinFuturesClientTest, OpenOrdersOfAContractListedLaterAreInBaseUnitsToo) {
    serve_no_stops();
    // SOLUSDTM was listed after the client was built: its two orders ask for it once.
    kucoin.reply("GET", "/api/v1/orders",
                 kucoin_ok(fmt::format(R"({{"currentPage":1,"pageSize":50,"totalNum":3,"totalPage":1,"items":[{},{},{}]}})",
                                       open_order_json("o1", "XBTUSDTM", 3, 0), open_order_json("o2", "SOLUSDTM", 7, 0),
                                       open_order_json("o3", "SOLUSDTM", 2, 0))));
    kucoin.reply("GET", "/api/v1/contracts/SOLUSDTM",
                 kucoin_ok(korvane_test::kucoin_contract("SOLUSDTM", "SOL", "USDT", "0.1", "1", "1000000", "0.001")));
    const Client& client = linear();
    auto orders = run(client.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_DOUBLE_EQ((*orders)[0].quantity, 0.003);
    EXPECT_DOUBLE_EQ((*orders)[1].quantity, 0.7);
    EXPECT_DOUBLE_EQ((*orders)[2].quantity, 0.2);
    EXPECT_EQ(kucoin.requests_to("/api/v1/contracts/SOLUSDTM").size(), 1u);

    // A contract the exchange cannot show fails the list rather than mixing units.
    kucoin.reply("GET", "/api/v1/orders",
                 kucoin_ok(fmt::format(R"({{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{}]}})",
                                       open_order_json("o4", "NEWUSDTM", 5, 0))));
    kucoin.reply("GET", "/api/v1/contracts/NEWUSDTM", kucoin_error("404", "contract not found"));
    auto refused = run(client.get_open_orders(std::nullopt, std::nullopt));
    EXPECT_FALSE(refused.has_value());
}

// KuCoin lists the account's open positions in lots, a short below zero; korvane reports each
// in the unit its orders are placed in (base units on the linear market, contracts on the
// inverse one), the size alone, its side from the sign or, in hedge mode, from "positionSide".
// With a pair only that contract's positions are reported. One signed GET of the list each time.
TEST_F(KucoinFuturesClientTest, PositionsAreReadInTheUnitOrdersArePlacedIn) {
    using Side = zv_core::PositionSide;
    using korvane_test::kucoin_position;
    struct Row {
        const char* name;
        Exchange market;
        std::optional<CurrencyPair> asked;
        std::vector<std::string> listed;
        std::vector<korvane_test::HeldPosition> expected;
    };
    const CurrencyPair eth_usdt("ETH", "USDT"), xbt_usd("XBT", "USD");
    const std::vector<Row> rows{
        {"linear long: 3 lots of 0.001", Exchange::KucoinLinear, btc_usdt, {kucoin_position("XBTUSDTM", "3")},
         {{btc_usdt, Side::OneWayLong, 0.003, 30000}}},
        {"linear short: -20 lots of 0.01, the size alone", Exchange::KucoinLinear, std::nullopt,
         {kucoin_position("ETHUSDTM", "-20", "2000.5")}, {{eth_usdt, Side::OneWayShort, 0.2, 2000.5}}},
        {"linear empty", Exchange::KucoinLinear, btc_usdt, {}, {}},
        {"linear, the pair's contract only", Exchange::KucoinLinear, btc_usdt,
         {kucoin_position("ETHUSDTM", "-20"), kucoin_position("XBTUSDTM", "7")},
         {{btc_usdt, Side::OneWayLong, 0.007, 30000}}},
        {"linear hedge mode: each side on its own", Exchange::KucoinLinear, std::nullopt,
         {kucoin_position("XBTUSDTM", "5", "30000", "USDT", "LONG"),
          kucoin_position("XBTUSDTM", "-2", "31000", "USDT", "SHORT")},
         {{btc_usdt, Side::HedgeLong, 0.005, 30000}, {btc_usdt, Side::HedgeShort, 0.002, 31000}}},
        {"inverse long: contracts of 1 USD", Exchange::KucoinInverse, btc_usd,
         {kucoin_position("XBTUSDM", "150", "30000", "XBT")}, {{xbt_usd, Side::OneWayLong, 150, 30000}}},
        {"inverse short", Exchange::KucoinInverse, std::nullopt, {kucoin_position("XBTUSDM", "-40", "30000", "XBT")},
         {{xbt_usd, Side::OneWayShort, 40, 30000}}},
        {"inverse empty", Exchange::KucoinInverse, std::nullopt, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Client& client = built(row.market);
        kucoin.serve_positions(row.listed);
        const std::size_t before = sent_to("/api/v1/positions");
        auto positions = run(client.get_open_positions(row.asked, std::nullopt));
        ASSERT_TRUE(positions.has_value()) << message_of(positions.error());
        const auto sent = kucoin.requests_to("/api/v1/positions");
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().method, "GET");
        EXPECT_EQ(sent.back().target, "/api/v1/positions");
        korvane_test::expect_positions(*positions, row.expected, row.market);
    }
}

// A position of a contract listed since the client was built is converted with the contract
// KuCoin lists now, asked for once; an unknown side or an unreadable list fails the read.
TEST_F(KucoinFuturesClientTest, PositionsOfALaterContractOrAnUnreadableListAreNeverGuessed) {
    using korvane_test::kucoin_position;
    const Client& client = linear();
    kucoin.reply("GET", "/api/v1/contracts/SOLUSDTM",
                 kucoin_ok(korvane_test::kucoin_contract("SOLUSDTM", "SOL", "USDT", "0.1", "1", "1000000", "0.001")));
    kucoin.serve_positions({kucoin_position("SOLUSDTM", "7"), kucoin_position("SOLUSDTM", "-2", "30000", "USDT", "SHORT")});
    auto positions = run(client.get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << message_of(positions.error());
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[0].symbol, CurrencyPair("SOL", "USDT"));
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 0.7);
    EXPECT_EQ((*positions)[1].position_side, zv_core::PositionSide::HedgeShort);
    EXPECT_EQ(sent_to("/api/v1/contracts/SOLUSDTM"), 1u);

    kucoin.serve_positions({kucoin_position("XBTUSDTM", "1", "30000", "USDT", "NET")});
    auto unknown_side = run(client.get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(unknown_side.has_value());
    EXPECT_EQ(message_of(unknown_side.error()),
              "Type: ParsingError Message: Unable to parse positions: Unknown position side: NET Code None");

    kucoin.reply("GET", "/api/v1/positions", kucoin_ok(R"([{"symbol":"XBTUSDTM"}])"));
    auto unreadable = run(client.get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(message_of(unreadable.error()), "Type: ParsingError Message: Unable to parse positions: missing field "
                                              "`current_qty` at line 1 column 46 Code None");
}

TEST_F(KucoinFuturesClientTest, ReadsBalancesOnePerCurrency) {
    kucoin.route("GET", "/api/v1/account-overview", [](const RecordedRequest& request) {
        const bool xbt = request.target.find("currency=XBT") != std::string::npos;
        return MockReply::text(
            200, kucoin_ok(fmt::format(R"({{"accountEquity":1,"unrealisedPNL":0,"marginBalance":{},"positionMargin":0,)"
                                       R"("orderMargin":0,"frozenFunds":0,"availableBalance":80.25,"currency":"{}"}})",
                                       xbt ? "2" : "100.5", xbt ? "XBT" : "USDT")));
    });
    auto balances = run(linear().get_account_balance(std::vector<std::string>{"USDT", "XBT"}, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << message_of(balances.error());
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{Exchange::KucoinLinear, "USDT", 100.5, 80.25, std::nullopt, 100.5,
                                                       std::nullopt}));
    EXPECT_EQ((*balances)[1].coin, "XBT");
    auto sent = kucoin.requests_to("/api/v1/account-overview");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v1/account-overview?currency=USDT&type=trade");

    auto none = run(linear().get_account_balance(std::vector<std::string>{}, std::nullopt));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(sent_to("/api/v1/account-overview"), 2u);
}

TEST_F(KucoinFuturesClientTest, OrderBookAndFundingRate) {
    kucoin.reply("GET", "/api/v1/level2/snapshot",
                 kucoin_ok(R"({"sequence":"42","symbol":"XBTUSDTM","bids":[[30000,3],[29999.5,1]],"asks":[]})"));
    auto book = run(linear().get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << message_of(book.error());
    EXPECT_EQ(book->symbol, btc_usdt);
    EXPECT_EQ(book->update_id, 42u);
    EXPECT_EQ(book->bids, (std::vector<zv_core::UnifiedOrderBookLevel>{{30000, 3, zv_core::LevelAction::Update},
                                                                       {29999.5, 1, zv_core::LevelAction::Update}}));
    EXPECT_TRUE(book->asks.empty());
    EXPECT_EQ(kucoin.requests_to("/api/v1/level2/snapshot")[0].target, "/api/v1/level2/snapshot?symbol=XBTUSDTM");

    auto refused = run(inverse().get_order_book_snapshot(btc_usd, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message_of(refused.error()), "KucoinInverse does not support get_order_book_snapshot");

    kucoin.reply("GET", "/api/v1/contracts/XBTUSDTM",
                 kucoin_ok(korvane_test::kucoin_contract("XBTUSDTM", "XBT", "USDT", "0.001", "1", "1000000", "0.1")));
    auto rate = run(linear().get_funding_rate(btc_usdt));
    ASSERT_TRUE(rate.has_value()) << message_of(rate.error());
    EXPECT_EQ(rate->symbol, btc_usdt);
    EXPECT_DOUBLE_EQ(rate->funding_rate, 0.0001);
    EXPECT_EQ(rate->mark_price, 30010.5);
    EXPECT_EQ(rate->index_price, 30008.25);
    EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), 1700003600000);
    EXPECT_EQ(kucoin.requests_to("/api/v1/contracts/XBTUSDTM")[0].target, "/api/v1/contracts/XBTUSDTM");
}

TEST_F(KucoinFuturesClientTest, TheNextFundingTimeIsTheTimeLeftAfterTheAnswer) {
    // "nextFundingRateTime" is the time left until the settlement. KuCoin's own date of it,
    // "nextFundingRateDateTime", is exact when the answer has it; without it the time left runs
    // from the answer's arrival, since the contract record carries no time of its own.
    struct Case {
        std::string name;
        std::string next_funding;     // the record's members, in place of the fixture's
        std::int64_t exact_ms;        // the expected time, or 0 for the answer's time plus
        std::int64_t left_ms;         // this many milliseconds
    };
    const Case cases[] = {
        {"the time left and the date", R"("nextFundingRateTime":3196728,"nextFundingRateDateTime":1790985600000)",
         1790985600000, 0},
        {"the time left only", R"("nextFundingRateTime":17752926)", 0, 17752926},
        {"the time left as a text", R"("nextFundingRateTime":"17752926","nextFundingRateDateTime":null)", 0, 17752926},
    };
    const std::string fixture = R"("nextFundingRateTime":3600000,"nextFundingRateDateTime":1700003600000)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Exchange market : {Exchange::KucoinLinear, Exchange::KucoinInverse}) {
            SCOPED_TRACE(zv_core::enum_name(market));
            const bool is_linear = market == Exchange::KucoinLinear;
            const std::string symbol = is_linear ? "XBTUSDTM" : "XBTUSDM";
            std::string contract = is_linear
                                       ? korvane_test::kucoin_contract(symbol, "XBT", "USDT", "0.001", "1", "1000000", "0.1")
                                       : korvane_test::kucoin_contract(symbol, "XBT", "USD", "-1", "1", "10000000", "0.5");
            contract.replace(contract.find(fixture), fixture.size(), c.next_funding);
            kucoin.reply("GET", "/api/v1/contracts/" + symbol, kucoin_ok(contract));
            const Client& client = built(market);
            const auto before = base::time::now();
            auto rate = run(client.get_funding_rate(is_linear ? btc_usdt : CurrencyPair("XBT", "USD")));
            const auto after = base::time::now();
            ASSERT_TRUE(rate.has_value()) << message_of(rate.error());
            if (c.exact_ms != 0) {
                EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), c.exact_ms);
            } else {
                EXPECT_GE(rate->next_funding_time, before + std::chrono::milliseconds(c.left_ms));
                EXPECT_LE(rate->next_funding_time, after + std::chrono::milliseconds(c.left_ms));
            }
        }
    }
}

TEST_F(KucoinFuturesClientTest, InverseFundingRateAndBalances) {
    // A record that tells no next funding time reads as the moment the answer is handled.
    std::string contract = korvane_test::kucoin_contract("XBTUSDM", "XBT", "USD", "-1", "1", "10000000", "0.5");
    const std::string next = R"("nextFundingRateTime":3600000,"nextFundingRateDateTime":1700003600000)";
    contract.replace(contract.find(next), next.size(), R"("nextFundingRateTime":null)");
    kucoin.reply("GET", "/api/v1/contracts/XBTUSDM", kucoin_ok(contract));
    const CurrencyPair xbt_usd("XBT", "USD");
    const Client& client = inverse();
    const auto before = base::time::now();
    auto rate = run(client.get_funding_rate(xbt_usd));
    const auto after = base::time::now();
    ASSERT_TRUE(rate.has_value()) << message_of(rate.error());
    EXPECT_EQ(rate->symbol, xbt_usd);
    EXPECT_EQ(rate->exchange, Exchange::KucoinInverse);
    EXPECT_DOUBLE_EQ(rate->funding_rate, 0.0001);
    EXPECT_EQ(rate->mark_price, 30010.5);
    EXPECT_EQ(rate->index_price, 30008.25);
    EXPECT_GE(rate->next_funding_time, before);
    EXPECT_LE(rate->next_funding_time, after);
    EXPECT_EQ(kucoin.requests_to("/api/v1/contracts/XBTUSDM")[0].target, "/api/v1/contracts/XBTUSDM");

    kucoin.route("GET", "/api/v1/account-overview", [](const RecordedRequest& request) {
        const bool usdt = request.target.find("currency=USDT") != std::string::npos;
        return MockReply::text(
            200, kucoin_ok(fmt::format(R"({{"accountEquity":1,"unrealisedPNL":0,"marginBalance":{},"positionMargin":0,)"
                                       R"("orderMargin":0,"frozenFunds":0,"availableBalance":{},"currency":"{}"}})",
                                       usdt ? "10" : "1.5", usdt ? "4" : "0.75", usdt ? "USDT" : "XBT")));
    });
    auto balances = run(client.get_account_balance(std::vector<std::string>{"XBT", "USDT"}, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << message_of(balances.error());
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0],
              (zv_core::UnifiedBalance{Exchange::KucoinInverse, "XBT", 1.5, 0.75, std::nullopt, 1.5, std::nullopt}));
    EXPECT_EQ((*balances)[1],
              (zv_core::UnifiedBalance{Exchange::KucoinInverse, "USDT", 10, 4, std::nullopt, 10, std::nullopt}));
    auto sent = kucoin.requests_to("/api/v1/account-overview");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v1/account-overview?currency=XBT&type=trade");
    EXPECT_EQ(sent[1].target, "/api/v1/account-overview?currency=USDT&type=trade");
    auto all = run(client.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(all.has_value()) << message_of(all.error());
    EXPECT_EQ(all->size(), 1u);
    EXPECT_EQ(kucoin.requests_to("/api/v1/account-overview").back().target, "/api/v1/account-overview?type=trade");
}

TEST_F(KucoinFuturesClientTest, UnreadableAnswersAreParsingErrorsWithTheReadersText) {
    // Linear balance, book and funding reads give the reading error in its debug form; the others
    // its display form.
    const std::string no_data = R"({"code":"200000"})";
    kucoin.reply("GET", "/api/v1/account-overview", no_data);
    kucoin.reply("GET", "/api/v1/level2/snapshot", no_data);
    kucoin.reply("GET", "/api/v1/contracts/XBTUSDTM", no_data);
    kucoin.reply("GET", "/api/v1/contracts/XBTUSDM", no_data);
    kucoin.reply("POST", "/api/v1/orders", no_data);
    const std::string debug_form = R"(Error("missing field `result`", line: 1, column: 17))";
    const std::string display_form = "missing field `result` at line 1 column 17";
    struct Case {
        std::string name;
        std::optional<zv_exchanges::ClientError> error;
        std::string message;
    };
    const auto error_of = [](auto result) -> std::optional<zv_exchanges::ClientError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"linear balance", error_of(run(linear().balances(std::nullopt))), "Unable to parse balance: " + debug_form},
        {"linear book", error_of(run(linear().order_book(btc_usdt))), "Unable to parse order book: " + debug_form},
        {"linear funding", error_of(run(linear().funding_rate(btc_usdt))), "Unable to parse funding rate: " + debug_form},
        {"linear order", error_of(run(linear().place(order(btc_usdt, 0.002, 30000)))),
         "Unable to parse order: " + display_form},
        {"inverse balance", error_of(run(inverse().balances(std::nullopt))), "Unable to parse balance: " + display_form},
        {"inverse funding", error_of(run(inverse().funding_rate(btc_usd))),
         "Unable to parse funding rate: " + display_form},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error.has_value());
        const zv_core::ExchangeError* error = c.error->exchange_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::ParsingError);
        EXPECT_EQ(error->message, c.message);
    }
}

TEST_F(KucoinFuturesClientTest, UnsupportedOperationsFailWithTheirTexts) {
    const Client& l = linear();
    inverse();
    const std::size_t before = kucoin.requests().size();
    EXPECT_EQ(message_of(run(l.replace_order({})).error()), "KucoinLinear does not support replace_order");
    EXPECT_EQ(message_of(run(l.place_batch_order({})).error()), "KucoinLinear has yet to implement place_batch_order");
    EXPECT_EQ(message_of(run(l.replace_batch_order({})).error()), "KucoinLinear has yet to implement replace_batch_order");
    EXPECT_EQ(message_of(run(l.cancel_batch_order({})).error()), "KucoinLinear has yet to implement cancel_batch_order");
    EXPECT_EQ(message_of(run(l.get_spot_margin_info({})).error()), "KucoinLinear has yet to implement get_spot_margin_info");
    EXPECT_EQ(kucoin.requests().size(), before);
    const std::string shown = l.debug();
    EXPECT_EQ(shown.find("test-key"), std::string::npos);
    EXPECT_EQ(shown.find("test-pass"), std::string::npos);
}

// ---- the registry -----------------------------------------------------------------------------

TEST_F(KucoinFuturesClientTest, TheRegistryBuildsBothFuturesMarketsFromPassphraseCredentials) {
    const char* previous = std::getenv("KORVANE_CONNECT_TO");
    const std::string saved = previous ? previous : "";
    ::setenv("KORVANE_CONNECT_TO", kucoin.connect_to_text().c_str(), 1);
    for (Exchange market : {Exchange::KucoinLinear, Exchange::KucoinInverse}) {
        auto credentials = zv_core::ExchangeCredentials::create(market, Environment::Testnet, "test-key", "test-secret",
                                                                 "test-pass");
        auto client = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        EXPECT_EQ((*client)->exchange(), market);
        EXPECT_EQ(run((*client)->base_url()), "api-sandbox-futures.kucoin.com");
    }
    if (previous) ::setenv("KORVANE_CONNECT_TO", saved.c_str(), 1);
    else ::unsetenv("KORVANE_CONNECT_TO");
}

// An order's update read from its record in each state KuCoin gives ("isActive") with each part
// of its 10 lots dealt: filled once all of it dealt, active or done, else active part filled, or
// done cancelled or cancelled once partly filled; updated when its record says it last changed ("updatedAt").
TEST_F(KucoinFuturesClientTest, AnOrderLookedUpReadsAsWhatDealtAndIsUpdatedWhenItsRecordSays) {
    const Client& client = linear();
    using zv_core::OrderStatus;
    for (const bool active : {true, false}) {
        for (const int dealt : {0, 4, 10}) {
            SCOPED_TRACE(fmt::format("active {}, {} dealt", active, dealt));
            const std::string record = fmt::format(
                R"({{"id":"7","symbol":"XBTUSDTM","clientOid":"c1","size":10,"dealSize":{},"isActive":{},)"
                R"("createdAt":1703780900000,"updatedAt":1703780982103}})",
                dealt, active);
            zv_core::UnifiedOrder<base::json::Value> order{zv_core::ExchangeOrderId("7"), zv_core::ClientOrderId("c1"),
                                                           "XBTUSDTM", zv_core::TimeInForce::GTC, OrderSide::Buy,
                                                           OrderType::limit(), Exchange::KucoinLinear, 30000.0, 0.01,
                                                           false, *base::json::parse(record)};
            auto update = client.order_update_of(CurrencyPair("BTC", "USDT"),
                                                 {order, zv_exchanges::placement_fate::created_at_millis(1703780900000)});
            ASSERT_TRUE(update) << update.error().to_string();
            EXPECT_NEAR(update->filled_size, 0.01 * dealt / 10, 1e-15);
            OrderStatus expected = dealt == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
            if (!active) expected = dealt > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
            if (dealt == 10) expected = OrderStatus::Filled;
            EXPECT_EQ(update->status, expected) << update->debug();
            EXPECT_EQ(update->updated_time, *zv_exchanges::placement_fate::created_at_millis(1703780982103));
        }
    }
}

// A KuCoin futures order of 10 lots (0.01 BTC) looked up active or done with every part dealt, on
// each side, reduce-only or not, a plain order or a stop still waiting: the order as placed (its
// side, reduce-only flag and size in BTC), its fill the record's share of its lots, open while
// active (a waiting stop untriggered), filled once all of it dealt, active or done, else once
// done cancelled or cancelled once partly filled; updated at its "updatedAt", else at its creation.
TEST_F(KucoinFuturesClientTest, AnOrderActiveOrDoneWithEveryPartDealtReadsAsThePlacedOrderAndItsRecord) {
    const Client& client = linear();
    using zv_core::OrderStatus;
    const OrderType stop = OrderType::stop_market(zv_core::Direction::Down, 29000);
    for (const bool active : {true, false}) {
        for (int dealt = 0; dealt <= 10; ++dealt) {
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
                for (const bool reduce_only : {false, true}) {
                    for (const bool waiting_stop : {false, true}) {
                        if (waiting_stop && (!active || dealt > 0)) continue;
                        for (const bool says_updated : {true, false}) {
                            SCOPED_TRACE(fmt::format("active {}, {} dealt, {}, reduce-only {}, stop {}, updatedAt {}",
                                                     active, dealt, side == OrderSide::Buy ? "buy" : "sell",
                                                     reduce_only, waiting_stop, says_updated));
                            std::string record = fmt::format(
                                R"({{"id":"7","symbol":"XBTUSDTM","clientOid":"c1","size":10,"dealSize":{},"isActive":{},)"
                                R"("cancelExist":{},"createdAt":1703780900000)",
                                dealt, active, !active && dealt < 10);
                            if (says_updated) record += R"(,"updatedAt":1703780982103)";
                            record += "}";
                            zv_core::UnifiedOrder<base::json::Value> order{
                                zv_core::ExchangeOrderId("7"), zv_core::ClientOrderId("c1"), "XBTUSDTM",
                                zv_core::TimeInForce::GTC, side, waiting_stop ? stop : OrderType::limit(),
                                Exchange::KucoinLinear, 30000.0, 0.01, reduce_only, *base::json::parse(record)};
                            const auto created = zv_exchanges::placement_fate::created_at_millis(1703780900000);
                            auto update = client.order_update_of(CurrencyPair("BTC", "USDT"), {order, created});
                            ASSERT_TRUE(update) << update.error().to_string();
                            EXPECT_EQ(update->side, side);
                            EXPECT_EQ(update->is_reduce_only, reduce_only);
                            EXPECT_EQ(update->size, 0.01);
                            EXPECT_NEAR(update->filled_size, 0.01 * dealt / 10, 1e-15);
                            EXPECT_NEAR(update->filled_size + update->remain_size, 0.01, 1e-15);
                            OrderStatus expected = dealt == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                            if (waiting_stop) expected = OrderStatus::Untriggered;
                            if (!active)
                                expected = dealt > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
                            if (dealt == 10) expected = OrderStatus::Filled;
                            EXPECT_EQ(update->status, expected) << update->debug();
                            if (dealt == 10) EXPECT_EQ(update->remain_size, 0);
                            EXPECT_EQ(update->updated_time,
                                      says_updated ? *zv_exchanges::placement_fate::created_at_millis(1703780982103)
                                                   : *created);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
