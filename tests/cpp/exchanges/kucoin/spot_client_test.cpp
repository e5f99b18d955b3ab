// The KuCoin spot and spot-margin clients against a local KuCoin mock that checks every
// signature and passphrase by KuCoin's public recipe.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/kucoin/spot/client.hpp"
#include "exchanges/kucoin/kucoin_fixture.hpp"
#include "support/edge_failures.hpp"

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
using zv_exchanges::kucoin::ClientInputs;
using zv_exchanges::kucoin::spot::Client;

using kucoin_test::message_of;

const CurrencyPair btc_usdt("BTC", "USDT");
const CurrencyPair eth_usdt("ETH", "USDT");

zv_core::OrderRequest order(CurrencyPair pair, double quantity, double price) {
    return kucoin_test::limit_buy(std::move(pair), quantity, price);
}

std::string spot_order_json(std::string_view id) {
    return fmt::format(
        R"({{"id":"{0}","symbol":"BTC-USDT","opType":"DEAL","type":"limit","side":"buy","price":"30000","size":"0.5",)"
        R"("funds":"0","dealFunds":"0","dealSize":"0","fee":"0","feeCurrency":"USDT","stp":"","stop":"",)"
        R"("stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,)"
        R"("visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"c-{0}","remark":null,"tags":null,)"
        R"("isActive":true,"cancelExist":false,"createdAt":1700000000000,"tradeType":"TRADE"}})",
        id);
}

std::string batch_entry(std::string_view id, std::string_view client_id, std::string_view status,
                        std::string_view fail_msg) {
    return fmt::format(
        R"({{"symbol":"BTC-USDT","type":"limit","side":"buy","price":"30000","size":"0.5","funds":"","stp":"",)"
        R"("stop":"","stopPrice":"","timeInForce":"GTC","cancelAfter":"","postOnly":"","hidden":"","iceberge":"",)"
        R"("iceberg":"","visibleSize":"","channel":"API","id":"{0}","status":"{2}","failMsg":"{3}","clientOid":"{1}"}})",
        id, client_id, status, fail_msg);
}

class KucoinSpotClientTest : public kucoin_test::ClientFixture<Client> {
protected:
    void SetUp() override { kucoin.serve_default_symbols(); }

    const Client& spot() { return built(Exchange::KucoinSpot); }
    const Client& margin() { return built(Exchange::KucoinSpotMargin); }
};

TEST_F(KucoinSpotClientTest, BuildsBothMarketsEachWithItsOwnSymbols) {
    const Client& s = spot();
    const Client& m = margin();
    EXPECT_EQ(s.client_id(), "kucoin-spot");
    EXPECT_EQ(m.client_id(), "kucoin-spot");
    EXPECT_EQ(run(s.base_url()), "api.kucoin.com");
    EXPECT_EQ(sent_to("/api/v2/symbols"), 2u);
    auto spot_symbols = run(s.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(spot_symbols.has_value());
    const zv_core::UnifiedSymbolInfo& btc = spot_symbols->at("BTC-USDT");
    EXPECT_EQ(btc.exchange, Exchange::KucoinSpot);
    EXPECT_EQ(btc.quantity_precision, 8);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_DOUBLE_EQ(btc.min_qty, 0.00001);
    EXPECT_EQ(run(m.get_symbol_info(btc_usdt, std::nullopt))->at("BTC-USDT").exchange, Exchange::KucoinSpotMargin);
    EXPECT_EQ(message_of(run(s.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt)).error()),
              "Unable to find symbol info for DOGEUSDT");
}

TEST_F(KucoinSpotClientTest, AnUnreadableSymbolListFailsTheSpotConstructionWithTheReadersDebugText) {
    kucoin.reply("GET", "/api/v2/symbols", R"({"code":"200000"})");
    auto built = try_build(Exchange::KucoinSpot);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().to_string(),
              "Type: ParsingError Message: Unable to parse symbol info result: "
              R"(Error("missing field `result`", line: 1, column: 17) Code None)");
    EXPECT_FALSE(cache->get("kucoin-spot_api.kucoin.com_symbol_info")->has_value());
}

TEST_F(KucoinSpotClientTest, PlacesSpotAndMarginOrders) {
    kucoin.reply("POST", "/api/v1/orders", kucoin_ok(R"({"orderId":"s1"})"));
    kucoin.reply("POST", "/api/v1/margin/order", kucoin_ok(R"({"orderId":"m1","borrowSize":"10","loanApplyId":"l1"})"));

    auto placed = run(spot().place_order(order(btc_usdt, 0.123456789, 30000)));
    ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
    EXPECT_EQ(placed->exchange_order_id.value, "s1");
    EXPECT_EQ(placed->client_order_id.value, "c-1");
    EXPECT_EQ(base::json::write(placed->orig), R"({"borrow_size":null,"loan_apply_id":null,"order_id":"s1"})");
    auto sent = kucoin.requests_to("/api/v1/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"clientOid":"c-1","price":"30000","side":"buy","size":"0.12345","symbol":"BTC-USDT","timeInForce":"GTC","type":"limit"})");

    // A spot order that asks to borrow goes to the margin placement.
    auto borrow = order(btc_usdt, 0.5, 30000);
    borrow.extra_params = zv_core::ExtraParams{{"auto_borrow", "true"}, {"auto_repay", "false"}, {"tradeType", "TRADE"}};
    borrow.post_only = true;
    auto margin_order = run(spot().place(borrow));
    ASSERT_TRUE(margin_order.has_value()) << margin_order.error().to_string();
    EXPECT_EQ(margin_order->orig.borrow_size, 10.0);
    auto margin_sent = kucoin.requests_to("/api/v1/margin/order");
    ASSERT_EQ(margin_sent.size(), 1u);
    EXPECT_EQ(margin_sent[0].body,
              R"({"autoBorrow":"true","autoRepay":"false","clientOid":"c-1","postOnly":"true","price":"30000","side":"buy",)"
              R"("size":"0.5","symbol":"BTC-USDT","type":"limit"})");

    // Every order of the spot-margin market borrows by default.
    auto market = order(btc_usdt, 0.5, 0);
    market.order_type = OrderType::market();
    market.side = OrderSide::Sell;
    market.client_order_id.reset();
    ASSERT_TRUE(run(margin().place(market)).has_value());
    margin_sent = kucoin.requests_to("/api/v1/margin/order");
    ASSERT_EQ(margin_sent.size(), 2u);
    auto body = base::json::parse(margin_sent[1].body);
    EXPECT_EQ(body->find("autoBorrow")->string(), "true");
    EXPECT_EQ(body->find("type")->string(), "market");
    EXPECT_EQ(body->find("clientOid")->string().size(), 36u);
    EXPECT_EQ(body->find("price"), nullptr);

    // The interface hands the answer on with its keys in order and the borrowed size as text.
    auto unified = run(margin().place_order(order(btc_usdt, 0.5, 30000)));
    ASSERT_TRUE(unified.has_value()) << message_of(unified.error());
    EXPECT_EQ(base::json::write(unified->orig), R"({"borrow_size":"10","loan_apply_id":"l1","order_id":"m1"})");
}

// "size" is the quantity cut to the places of the base minimum size (5 for BTC-USDT), written
// as the shortest text, on both markets and in a batch; the spot time in force is KuCoin's own.
TEST_F(KucoinSpotClientTest, SizesAreTheShortestCutTextAndPostOnlyIsAFlag) {
    kucoin.reply("POST", "/api/v1/orders", kucoin_ok(R"({"orderId":"s1"})"));
    kucoin.reply("POST", "/api/v1/margin/order", kucoin_ok(R"({"orderId":"m1"})"));
    kucoin.reply("POST", "/api/v1/orders/multi", kucoin_ok("[]"));
    const auto member = [](const std::string& body, std::string_view key) {
        auto parsed = base::json::parse(body);
        const base::json::Value* value = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
        return value == nullptr ? std::string("<absent>") : value->string();
    };
    const struct {
        double quantity;
        std::string size;
    } sizes[] = {{0.1 + 0.2, "0.3"}, {1.0000001, "1"}, {0.9000000000000001, "0.9"}, {0.123456789, "0.12345"},
                 {2, "2"},           {10.5, "10.5"},  {0.00001, "0.00001"}};
    for (const auto& row : sizes) {
        SCOPED_TRACE(row.size);
        ASSERT_TRUE(run(spot().place_order(order(btc_usdt, row.quantity, 30000))).has_value());
        EXPECT_EQ(member(kucoin.requests_to("/api/v1/orders").back().body, "size"), row.size);
        ASSERT_TRUE(run(margin().place_order(order(btc_usdt, row.quantity, 30000))).has_value());
        EXPECT_EQ(member(kucoin.requests_to("/api/v1/margin/order").back().body, "size"), row.size);
        ASSERT_TRUE(run(spot().place_batch_order({order(btc_usdt, row.quantity, 30000)})).has_value());
        const std::string list = member(kucoin.requests_to("/api/v1/orders/multi").back().body, "orderList");
        EXPECT_NE(list.find(R"("size":")" + row.size + R"(")"), std::string::npos) << list;
    }

    // KuCoin spot knows no "PostOnly" time in force: the order carries the postOnly flag instead.
    const struct {
        zv_core::TimeInForce time_in_force;
        bool post_only;
        std::string time_in_force_member;
        std::string post_only_member;
    } flags[] = {{zv_core::TimeInForce::PostOnly, false, "<absent>", "true"},
                 {zv_core::TimeInForce::GTC, true, "<absent>", "true"},
                 {zv_core::TimeInForce::IOC, false, "IOC", "<absent>"},
                 {zv_core::TimeInForce::FOK, false, "FOK", "<absent>"}};
    for (const auto& row : flags) {
        SCOPED_TRACE(row.time_in_force_member + "/" + row.post_only_member);
        auto request = order(btc_usdt, 0.5, 30000);
        request.time_in_force = row.time_in_force;
        request.post_only = row.post_only;
        ASSERT_TRUE(run(spot().place_order(request)).has_value());
        const std::string body = kucoin.requests_to("/api/v1/orders").back().body;
        EXPECT_EQ(member(body, "timeInForce"), row.time_in_force_member) << body;
        EXPECT_EQ(member(body, "postOnly"), row.post_only_member) << body;
    }
    const std::size_t before = kucoin.requests().size();
    auto unknown = order(btc_usdt, 0.5, 30000);
    unknown.time_in_force = zv_core::TimeInForce::UNKNOWN;
    auto refused = run(spot().place_order(unknown));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message_of(refused.error()), "KucoinSpot does not support time in force UNKNOWN");
    EXPECT_EQ(kucoin.requests().size(), before);
}

TEST_F(KucoinSpotClientTest, RefusedOrdersSendNothing) {
    struct Case {
        std::string name;
        zv_core::OrderRequest request;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown pair", order(CurrencyPair("DOGE", "USDT"), 1, 1),
                     R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"});
    cases.push_back({"below the minimum", order(eth_usdt, 0.00005, 1),
                     "The quantity is invalid: 5e-5, quantity must be greater: 0.0001"});
    {
        auto r = order(btc_usdt, 0.5, 1);
        r.order_type = OrderType::stop_market(zv_core::Direction::Down, 100);
        cases.push_back({"stop order", r, "KucoinSpot does not support order type StopMarket"});
    }
    cases.push_back({"negative price", order(btc_usdt, 0.5, -1), "The price is invalid: -1"});
    const std::pair<std::string, std::string> bad_extras[] = {
        {"stp", "cn"}, {"tradeType", "MARGIN"}, {"iceberg", "True"}, {"hidden", "1"}, {"auto_borrow", "yes"}};
    const std::string texts[] = {R"(Invalid stp value: "cn", expected CN, CO, CB or DC)",
                                 "Either TRADE OR MARGIN_TRADE, Default is TRADE.",
                                 R"(Unable to parse iceberg value: "True", error: ParseBoolError)",
                                 R"(Unable to parse hidden value: "1", error: ParseBoolError)",
                                 R"(Unable to parse auto_borrow value: "yes", error: ParseBoolError)"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto r = order(btc_usdt, 0.5, 1);
        r.extra_params = zv_core::ExtraParams{bad_extras[i]};
        cases.push_back({"extra " + bad_extras[i].first, r, texts[i]});
    }
    for (const Case& c : cases) {
        auto placed = run(spot().place_order(c.request));
        ASSERT_FALSE(placed.has_value()) << c.name;
        EXPECT_EQ(message_of(placed.error()), c.message) << c.name;
    }
    // The spot-margin market names a refused flag as given, with the reader's message.
    const std::pair<std::string, std::string> margin_flags[] = {
        {"iceberg", "Unable to parse iceberg value: True, error: provided string was not `true` or `false`"},
        {"hidden", "Unable to parse hidden value: True, error: provided string was not `true` or `false`"},
    };
    for (const auto& [key, message] : margin_flags) {
        auto r = order(btc_usdt, 0.5, 1);
        r.extra_params = zv_core::ExtraParams{{key, "True"}};
        auto placed = run(margin().place_order(r));
        ASSERT_FALSE(placed.has_value()) << key;
        EXPECT_EQ(message_of(placed.error()), message);
    }
    EXPECT_EQ(sent_to("/api/v1/orders"), 0u);
    EXPECT_EQ(sent_to("/api/v1/margin/order"), 0u);
}

TEST_F(KucoinSpotClientTest, PlacesABatchAndReturnsEveryEntryWithItsOutcome) {
    kucoin.reply("POST", "/api/v1/orders/multi",
                 kucoin_ok("[" + batch_entry("b1", "c-1", "success", "") + "," + batch_entry("b2", "c-2", "success", "") + "]"));
    auto second = order(btc_usdt, 0.1, 29000);
    second.client_order_id = zv_core::ClientOrderId("c-2");
    second.side = OrderSide::Sell;
    second.time_in_force = zv_core::TimeInForce::IOC;
    auto placed = run(spot().place_batch_order({order(btc_usdt, 0.12345, 30000), second}));
    ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_EQ((*placed)[1].exchange_order_id.value, "b2");
    EXPECT_EQ((*placed)[1].client_order_id.value, "c-2");
    EXPECT_EQ(base::json::write((*placed)[1].orig),
              R"({"cancel_after":"","channel":"API","client_order_id":"c-2","fail_msg":"","funds":"","hidden":"",)"
              R"("iceberg":"","iceberge":"","id":"b2","order_type":"Limit","post_only":"","price":"30000","side":"Buy",)"
              R"("size":"0.5","status":"success","stop":"","stop_price":"","stp":"","symbol":"BTC-USDT",)"
              R"("time_in_force":"GTC","visible_size":""})");
    auto sent = kucoin.requests_to("/api/v1/orders/multi");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"orderList":"[{\"clientOid\":\"c-1\",\"price\":\"30000\",\"side\":\"buy\",\"size\":\"0.12345\",)"
              R"(\"timeInForce\":\"GTC\",\"type\":\"limit\"},{\"clientOid\":\"c-2\",\"price\":\"29000\",\"side\":\"sell\",)"
              R"(\"size\":\"0.1\",\"timeInForce\":\"IOC\",\"type\":\"limit\"}]","symbol":"BTC-USDT"})");

    kucoin.reply("POST", "/api/v1/orders/multi",
                 kucoin_ok("[" + batch_entry("b3", "c-1", "success", "") + "," +
                           batch_entry("", "c-2", "fail", "Balance insufficient!") + "]"));
    // A partial success returns every entry: the placed one with its id, the refused one with
    // KuCoin's verdict in orig, never an error that would lead a caller to place b3 again.
    auto partial = run(spot().place_batch_order({order(btc_usdt, 0.5, 30000), second}));
    ASSERT_TRUE(partial.has_value()) << partial.error().to_string();
    ASSERT_EQ(partial->size(), 2u);
    EXPECT_EQ((*partial)[0].exchange_order_id.value, "b3");
    EXPECT_EQ((*partial)[0].client_order_id.value, "c-1");
    EXPECT_EQ((*partial)[0].orig.find("status")->as_string(), "success");
    EXPECT_EQ((*partial)[1].exchange_order_id.value, "");
    EXPECT_EQ((*partial)[1].client_order_id.value, "c-2");
    EXPECT_EQ((*partial)[1].orig.find("status")->as_string(), "fail");
    EXPECT_EQ((*partial)[1].orig.find("fail_msg")->as_string(), "Balance insufficient!");

    const std::size_t before = sent_to("/api/v1/orders/multi");
    placed = run(spot().place_batch_order({order(btc_usdt, 0.5, 30000), order(eth_usdt, 1, 2000)}));
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(message_of(placed.error()).find("Every order of a batch must be of one currency pair"), std::string::npos);
    EXPECT_EQ(sent_to("/api/v1/orders/multi"), before);
    auto iceberg = order(btc_usdt, 0.5, 30000);
    iceberg.extra_params = zv_core::ExtraParams{{"iceberg", "True"}};
    placed = run(spot().place_batch_order({order(btc_usdt, 0.5, 30000), iceberg}));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(message_of(placed.error()),
              "Unable to parse iceberg value: True, error: provided string was not `true` or `false`");
    EXPECT_EQ(sent_to("/api/v1/orders/multi"), before);
    EXPECT_EQ(message_of(run(margin().place_batch_order({})).error()),
              "KucoinSpotMargin has yet to implement place_batch_order");
}

TEST_F(KucoinSpotClientTest, CancelsByExchangeIdClientIdAndPair) {
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", kucoin_ok(R"({"cancelledOrderIds":["5f0e"]})"));
    kucoin.reply("DELETE", "/api/v1/order/client-order/abc-1",
                 kucoin_ok(R"({"cancelledOrderId":"a","clientOid":"abc-1"})"));
    kucoin.reply("DELETE", "/api/v1/orders", "not json");

    zv_core::CancelOrderRequest by_id;
    by_id.order_id = zv_core::ExchangeOrderId("5f0e");
    auto cancelled = run(spot().cancel_order(by_id));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->exchange_order_id.value, "5f0e");
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"order_id":["5f0e"]})");

    zv_core::CancelOrderRequest by_client;
    by_client.order_id = zv_core::ClientOrderId("abc-1");
    cancelled = run(margin().cancel_order(by_client));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->exchange_order_id.value, "a");
    EXPECT_EQ(cancelled->client_order_id.value, "abc-1");
    EXPECT_EQ(cancelled->exchange, Exchange::KucoinSpotMargin);
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"client_order_id":"abc-1","order_id":"a"})");
    cancelled = run(spot().cancel_order(by_client));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"cancelled_order_id":"a","client_order_id":"abc-1"})");

    // The spot-margin market writes one order id and one client order id.
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", kucoin_ok(R"({"cancelledOrderIds":["5f0e","b"]})"));
    cancelled = run(margin().cancel_order(by_id));
    ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled.error());
    EXPECT_EQ(cancelled->exchange_order_id.value, "5f0e");
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"client_order_id":"","order_id":"5f0e"})");

    ASSERT_TRUE(run(spot().cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders")[0].target, "/api/v1/orders?symbol=BTC-USDT&tradeType=TRADE");
}

// KuCoin keeps spot and cross-margin orders in books of their own (TRADE, MARGIN_TRADE) and reads
// TRADE where no "tradeType" is named. The spot market places in TRADE, and in MARGIN_TRADE an
// order that borrows or repays; the spot-margin market in MARGIN_TRADE only. Each market lists and
// cancels every book it places in, and leaves the other alone.
TEST_F(KucoinSpotClientTest, EachSpotMarketListsAndCancelsEveryBookItPlacesIn) {
    struct Row {
        Exchange market;
        std::vector<std::string> listed_books;
        std::vector<std::string> cancel_targets;
        std::string book_left;
    };
    const Row rows[] = {
        {Exchange::KucoinSpot,
         {"TRADE", "MARGIN_TRADE"},
         {"/api/v1/orders?symbol=BTC-USDT&tradeType=TRADE", "/api/v1/orders?symbol=BTC-USDT&tradeType=MARGIN_TRADE"},
         ""},
        {Exchange::KucoinSpotMargin,
         {"MARGIN_TRADE"},
         {"/api/v1/orders?symbol=BTC-USDT&tradeType=MARGIN_TRADE"},
         "TRADE"},
    };
    kucoin.serve_spot_orders();
    auto borrow = order(btc_usdt, 0.5, 30000);
    borrow.extra_params = zv_core::ExtraParams{{"auto_borrow", "true"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.market));
        // Resting: a spot order, a spot order that borrows, and a spot-margin order.
        ASSERT_TRUE(run(spot().place(order(btc_usdt, 0.5, 30000))).has_value());
        ASSERT_TRUE(run(spot().place(borrow)).has_value());
        ASSERT_TRUE(run(margin().place(order(btc_usdt, 0.25, 29000))).has_value());
        ASSERT_EQ(kucoin.spot_ids("TRADE").size(), 1u);
        ASSERT_EQ(kucoin.spot_ids("MARGIN_TRADE").size(), 2u);
        const Client& client = built(row.market);

        std::vector<std::string> held;
        for (const std::string& book : row.listed_books)
            for (const std::string& id : kucoin.spot_ids(book)) held.push_back(id);
        auto listed = run(client.get_open_orders(btc_usdt, std::nullopt));
        ASSERT_TRUE(listed.has_value()) << message_of(listed.error());
        std::vector<std::string> ids;
        for (const auto& listed_order : *listed) ids.push_back(listed_order.exchange_order_id.value);
        EXPECT_EQ(ids, held);

        const std::vector<std::string> left = row.book_left.empty() ? std::vector<std::string>{}
                                                                    : kucoin.spot_ids(row.book_left);
        const std::size_t before = kucoin.requests_to("/api/v1/orders").size();
        ASSERT_TRUE(run(client.cancel_all_orders({btc_usdt, std::nullopt})).has_value());
        std::vector<std::string> targets;
        for (const auto& sent : kucoin.requests_to("/api/v1/orders"))
            if (sent.method == "DELETE") targets.push_back(sent.target);
        targets.erase(targets.begin(), targets.end() - static_cast<std::ptrdiff_t>(row.cancel_targets.size()));
        EXPECT_EQ(targets, row.cancel_targets);
        EXPECT_EQ(kucoin.requests_to("/api/v1/orders").size(), before + row.cancel_targets.size());
        for (const std::string& book : row.listed_books) EXPECT_TRUE(kucoin.spot_ids(book).empty()) << book;
        if (!row.book_left.empty()) EXPECT_EQ(kucoin.spot_ids(row.book_left), left);
        // Empty the books for the next row.
        ASSERT_TRUE(run(spot().cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    }
    // A caller that names the book gets that one alone.
    ASSERT_TRUE(run(spot().get_open_orders(std::nullopt, zv_core::ExtraParams{{"tradeType", "MARGIN_TRADE"}})).has_value());
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders").back().target, "/api/v1/orders?pageSize=500&status=active&tradeType=MARGIN_TRADE");
    ASSERT_TRUE(run(margin().get_open_orders(std::nullopt, zv_core::ExtraParams{{"tradeType", "TRADE"}})).has_value());
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders").back().target, "/api/v1/orders?pageSize=500&status=active&tradeType=TRADE");
}

// A spot cancel-all sends every book's call, whatever became of the others, and fails naming
// each book that was not cancelled.
TEST_F(KucoinSpotClientTest, ASpotCancelAllSendsEveryBookAndNamesTheOneThatFailed) {
    kucoin.route("DELETE", "/api/v1/orders", [](const RecordedRequest& request) {
        if (request.target.find("tradeType=TRADE") != std::string::npos)
            return MockReply::text(200, kucoin_error("500000", "Internal Server Error"));
        return MockReply::text(200, kucoin_ok(R"({"cancelledOrderIds":["m1"]})"));
    });
    auto all = run(spot().cancel_all_orders({btc_usdt, std::nullopt}));
    ASSERT_FALSE(all.has_value());
    const std::string text = message_of(all.error());
    EXPECT_NE(text.find("the TRADE book"), std::string::npos) << text;
    EXPECT_EQ(text.find("MARGIN_TRADE book"), std::string::npos) << text;
    auto sent = kucoin.requests_to("/api/v1/orders");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/api/v1/orders?symbol=BTC-USDT&tradeType=MARGIN_TRADE");
}

// A placement answered by an edge failure after KuCoin took it is looked up by its client id
// (GET /api/v1/order/client-order/<clientOid>), a margin order's too: the order KuCoin holds
// under it is reported placed with KuCoin's id; a client id it holds nothing under leaves the
// fate unknown, the id named.
TEST_F(KucoinSpotClientTest, APlacementOfUnknownFateIsLookedUpByItsClientId) {
    kucoin.serve_spot_orders();
    ASSERT_TRUE(run(spot().place(order(btc_usdt, 0.5, 30000))).has_value());
    auto margin_order = order(btc_usdt, 0.25, 29000);
    margin_order.client_order_id = zv_core::ClientOrderId("m-1");
    ASSERT_TRUE(run(margin().place(margin_order)).has_value());
    for (const char* path : {"/api/v1/orders", "/api/v1/margin/order"})
        kucoin.route("POST", path, [](const RecordedRequest&) { return MockReply::text(503, "Service Unavailable"); });
    struct Row {
        Exchange market;
        std::string client_id;
        std::string placement_path;
        std::string held_as;  // KuCoin's id of the order it holds under the client id; "" for none
    };
    const Row rows[] = {
        {Exchange::KucoinSpot, "c-1", "/api/v1/orders", kucoin.spot_ids("TRADE").at(0)},
        {Exchange::KucoinSpotMargin, "m-1", "/api/v1/margin/order", kucoin.spot_ids("MARGIN_TRADE").at(0)},
        {Exchange::KucoinSpot, "c-9", "/api/v1/orders", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client_id);
        // The placement sent again as it was.
        auto request = row.client_id == "m-1" ? margin_order : order(btc_usdt, 0.5, 30000);
        request.client_order_id = zv_core::ClientOrderId(row.client_id);
        auto placed = run(built(row.market).place_order(request));
        const auto sent = kucoin.requests();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2].method + " " + sent[sent.size() - 2].target, "POST " + row.placement_path);
        EXPECT_EQ(sent.back().method + " " + sent.back().target, "GET /api/v1/order/client-order/" + row.client_id);
        if (!row.held_as.empty()) {
            ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
            EXPECT_EQ(placed->exchange_order_id.value, row.held_as);
            EXPECT_EQ(placed->client_order_id.value, row.client_id);
            continue;
        }
        ASSERT_FALSE(placed.has_value());
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << message_of(placed.error());
        EXPECT_EQ(failed->error_type.kind(), ExchangeErrorType::FateUnknown) << failed->to_string();
        EXPECT_NE(failed->to_string().find(R"(fate unknown: the order with client id "c-9")"), std::string::npos)
            << failed->to_string();
    }
}

// An order id is one path segment: "." and "~" travel as they are, any byte that could end or
// change the segment as %XX; ids that would name another path are refused unsent.
TEST_F(KucoinSpotClientTest, OrderIdsAreSentAsOnePathSegment) {
    const struct {
        std::string id;
        std::string segment;
    } sent_ids[] = {{"abc.1", "abc.1"}, {"abc~1", "abc~1"}, {"5f0e-c_1", "5f0e-c_1"}, {"a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
                    {"...", "..."}};
    for (const Client* market : {&spot(), &margin()}) {
        for (const auto& row : sent_ids) {
            SCOPED_TRACE(row.id);
            kucoin.reply("DELETE", "/api/v1/orders/" + row.segment, kucoin_ok(R"({"cancelledOrderIds":["x"]})"));
            kucoin.reply("DELETE", "/api/v1/order/client-order/" + row.segment,
                         kucoin_ok(R"({"cancelledOrderId":"x","clientOid":"y"})"));
            zv_core::CancelOrderRequest by_id;
            by_id.order_id = zv_core::ExchangeOrderId(row.id);
            ASSERT_TRUE(run(market->cancel_order(by_id)).has_value());
            EXPECT_EQ(kucoin.requests().back().target, "/api/v1/orders/" + row.segment);
            zv_core::CancelOrderRequest by_client;
            by_client.order_id = zv_core::ClientOrderId(row.id);
            ASSERT_TRUE(run(market->cancel_order(by_client)).has_value());
            EXPECT_EQ(kucoin.requests().back().target, "/api/v1/order/client-order/" + row.segment);
        }
    }
    const std::size_t before = kucoin.requests().size();
    for (const std::string id : {"", ".", ".."}) {
        zv_core::CancelOrderRequest request;
        request.order_id = zv_core::ClientOrderId(id);
        auto refused = run(margin().cancel_order(request));
        ASSERT_FALSE(refused.has_value()) << id;
        EXPECT_EQ(message_of(refused.error()), "Invalid order id: \"" + id + "\"");
    }
    EXPECT_EQ(kucoin.requests().size(), before);
}

TEST_F(KucoinSpotClientTest, SpotMarginCancelAnswersNeedEveryFieldOfTheirRecord) {
    kucoin.reply("DELETE", "/api/v1/order/client-order/abc-1", kucoin_ok(R"({"cancelledOrderId":"a"})"));
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", kucoin_ok("{}"));
    zv_core::CancelOrderRequest by_client;
    by_client.order_id = zv_core::ClientOrderId("abc-1");
    zv_core::CancelOrderRequest by_id;
    by_id.order_id = zv_core::ExchangeOrderId("5f0e");
    const auto message = [](const auto& result) {
        if (result) return std::string("cancelled");
        const zv_core::ExchangeError* error = result.error().exchange_error();
        return error == nullptr ? result.error().to_string() : error->message;
    };
    EXPECT_EQ(message(run(margin().cancel(by_client))),
              "Unable to parse cancel order: missing field `client_order_id` at line 1 column 48");
    EXPECT_EQ(message(run(margin().cancel(by_id))), "Unable to parse cancel order: missing field `order_id` at line 1 column 26");
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", kucoin_ok(R"(["x"])"));
    EXPECT_EQ(message(run(margin().cancel(by_id))),
              "Unable to parse cancel order: invalid type: string \"x\", expected a sequence at line 1 column 28");
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", kucoin_ok("[]"));
    EXPECT_NE(message(run(margin().cancel(by_id))).find("expected struct OrderIdCancelOrderResult with 1 element"),
              std::string::npos);
}

TEST_F(KucoinSpotClientTest, BalancesAndBooksReadTheirEnvelopeAsResp) {
    kucoin.reply("GET", "/api/v1/accounts", R"(["200000"])");
    kucoin.reply("GET", "/api/v3/market/orderbook/level2", R"(["200000"])");
    kucoin.reply("GET", "/api/v1/orders", R"(["200000"])");
    const auto message = [](const auto& result) {
        if (result) return std::string("read");
        const zv_core::ExchangeError* error = result.error().exchange_error();
        return error == nullptr ? result.error().to_string() : error->message;
    };
    for (const Client* market : {&spot(), &margin()}) {
        SCOPED_TRACE(zv_core::to_string(market->exchange()));
        EXPECT_NE(message(run(market->balances(std::nullopt))).find("expected struct Resp with 2 elements"),
                  std::string::npos);
        EXPECT_NE(message(run(market->order_book(btc_usdt))).find("expected struct Resp with 2 elements"),
                  std::string::npos);
        EXPECT_NE(message(run(market->open_orders(std::nullopt, std::nullopt))).find("expected struct Response with 2 elements"),
                  std::string::npos);
    }
}

TEST_F(KucoinSpotClientTest, OpenOrdersBalancesAndOrderBook) {
    kucoin.reply("GET", "/api/v1/orders",
                 kucoin_ok(fmt::format(R"({{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{}]}})",
                                       spot_order_json("o1"))));
    auto orders = run(margin().get_open_orders(std::nullopt,
                                               zv_core::ExtraParams{{"tradeType", "MARGIN_TRADE"}, {"status", "done"}}));
    ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ(orders->front().symbol, "BTC-USDT");
    EXPECT_DOUBLE_EQ(orders->front().quantity, 0.5);
    EXPECT_EQ(orders->front().client_order_id.value, "c-o1");
    EXPECT_EQ(kucoin.requests_to("/api/v1/orders")[0].target, "/api/v1/orders?pageSize=500&status=active&tradeType=MARGIN_TRADE");

    kucoin.reply("GET", "/api/v1/accounts",
                 kucoin_ok(R"([{"id":"a1","currency":"USDT","type":"trade","balance":"10.5","available":3,"holds":"7.5"}])"));
    auto balances = run(spot().get_account_balance(std::vector<std::string>{"USDT", "BTC"}, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << message_of(balances.error());
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{Exchange::KucoinSpot, "USDT", 10.5, 3, std::nullopt, std::nullopt,
                                                       std::nullopt}));
    EXPECT_EQ(kucoin.requests_to("/api/v1/accounts")[1].target, "/api/v1/accounts?currency=BTC&type=trade");

    kucoin.reply("GET", "/api/v3/market/orderbook/level2",
                 kucoin_ok(R"({"sequence":"7","time":1700000000000,"bids":[["30000","1.5"]],"asks":[["30001","2"]]})"));
    auto book = run(spot().get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << message_of(book.error());
    EXPECT_EQ(book->update_id, 7u);
    EXPECT_EQ(book->bids, (std::vector<zv_core::UnifiedOrderBookLevel>{{30000, 1.5, zv_core::LevelAction::Update}}));
    EXPECT_EQ(book->asks, (std::vector<zv_core::UnifiedOrderBookLevel>{{30001, 2, zv_core::LevelAction::Update}}));
    EXPECT_EQ(kucoin.requests_to("/api/v3/market/orderbook/level2")[0].target,
              "/api/v3/market/orderbook/level2?symbol=BTC-USDT");
}

TEST_F(KucoinSpotClientTest, FilledMarketOrdersAndALongBookSequenceReadAsKucoinSendsThem) {
    // Answers KuCoin sent, unchanged: two filled market buys (order records, served as a page),
    // which carry no price ("0"), and a book whose sequence is beyond 32 bits, as a text.
    kucoin.reply("GET", "/api/v1/orders",
                 R"({"code":"200000","data":{"currentPage":1,"pageSize":10,"totalNum":2,"totalPage":1,"items":[{"id":"65ba3fc497c9e300079f2003","symbol":"LTC-USDT","opType":"DEAL","type":"market","side":"buy","price":"0","size":"0.1","funds":"0","dealFunds":"6.81","dealSize":"0.1","fee":"0.00681","feeCurrency":"USDT","stp":"","stop":"","stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"ce802c82-3b80-4adb-8da5-c39103f102af","remark":null,"tags":"partner:ccxt","isActive":false,"cancelExist":false,"createdAt":1706704836933,"tradeType":"TRADE"},{"id":"65e371dd0ddaa40007cb437b","symbol":"LTC-USDT","opType":"DEAL","type":"market","side":"buy","price":"0","size":"0.01","funds":"0","dealFunds":"0.91937","dealSize":"0.01","fee":"0.00091937","feeCurrency":"USDT","stp":"","stop":"","stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"6d92a4dc-7c44-40e9-afd8-a25cfb86384a","remark":null,"tags":"partner:ccxt","isActive":false,"cancelExist":false,"createdAt":1709404637667,"tradeType":"TRADE"}]}})");
    kucoin.reply("GET", "/api/v3/market/orderbook/level2",
                 R"({"code":"200000","data":{"time":1709898508055,"sequence":"11149534850","bids":[["67539.7","1.1829567"],["67538.5","0.25229199"]],"asks":[["67539.8","1.08883964"],["67539.9","0.0001"]]}})");
    for (Exchange market : {Exchange::KucoinSpot, Exchange::KucoinSpotMargin}) {
        SCOPED_TRACE(zv_core::enum_name(market));
        const Client& client = built(market);
        auto orders = run(client.get_open_orders(std::nullopt, std::nullopt));
        ASSERT_TRUE(orders.has_value()) << message_of(orders.error());
        const auto filled = [market](std::string id, std::string client_id, double quantity) {
            return zv_core::UnifiedGetOrder{zv_core::ExchangeOrderId(std::move(id)),
                                            zv_core::ClientOrderId(std::move(client_id)),
                                            "LTC-USDT",
                                            zv_core::TimeInForce::GTC,
                                            OrderSide::Buy,
                                            OrderType::market(),
                                            market,
                                            0,
                                            quantity,
                                            std::nullopt};
        };
        ASSERT_EQ(orders->size(), 2u);
        EXPECT_TRUE((*orders)[0] == filled("65ba3fc497c9e300079f2003", "ce802c82-3b80-4adb-8da5-c39103f102af", 0.1));
        EXPECT_TRUE((*orders)[1] == filled("65e371dd0ddaa40007cb437b", "6d92a4dc-7c44-40e9-afd8-a25cfb86384a", 0.01));

        auto book = run(client.get_order_book_snapshot(btc_usdt, std::nullopt));
        ASSERT_TRUE(book.has_value()) << message_of(book.error());
        EXPECT_EQ(book->update_id, 11149534850u);
        using Level = zv_core::UnifiedOrderBookLevel;
        EXPECT_EQ(book->bids, (std::vector<Level>{{67539.7, 1.1829567, zv_core::LevelAction::Update},
                                                  {67538.5, 0.25229199, zv_core::LevelAction::Update}}));
        EXPECT_EQ(book->asks, (std::vector<Level>{{67539.8, 1.08883964, zv_core::LevelAction::Update},
                                                  {67539.9, 0.0001, zv_core::LevelAction::Update}}));
    }
}

TEST_F(KucoinSpotClientTest, SpotMarginInformation) {
    kucoin.reply("GET", "/api/v1/margin/account",
                 kucoin_ok(R"({"debtRatio":"0","accounts":[{"currency":"USDT","totalBalance":"1","availableBalance":"1",)"
                           R"("holdBalance":"0","liability":"0","maxBorrowSize":"12.5"},{"currency":"ETH","totalBalance":"0",)"
                           R"("availableBalance":"0","holdBalance":"0","liability":"0","maxBorrowSize":"0"}]})"));
    kucoin.reply("GET", "/api/v3/project/list",
                 kucoin_ok(R"([{"currency":"USDT","purchaseEnable":true,"redeemEnable":true,"autoPurchaseEnable":false,)"
                           R"("increment":"1","minPurchaseSize":"10","minInterestRate":"0.004","maxInterestRate":"0.32",)"
                           R"("interestIncrement":"0.0001","maxPurchaseSize":"20000","marketInterestRate":"0.876"}])"));
    auto info = run(margin().get_spot_margin_info({"BTC", "USDT", "ETH"}));
    ASSERT_TRUE(info.has_value()) << message_of(info.error());
    ASSERT_EQ(info->size(), 2u);
    EXPECT_EQ((*info)[0].coin, "USDT");
    EXPECT_DOUBLE_EQ((*info)[0].max_borrow_amount, 12.5);
    EXPECT_DOUBLE_EQ((*info)[0].available_to_borrow, 12.5);
    EXPECT_DOUBLE_EQ((*info)[0].hourly_interest_rate, 0.0001);
    EXPECT_TRUE((*info)[0].borrowable);
    EXPECT_FALSE((*info)[1].borrowable);
    EXPECT_DOUBLE_EQ((*info)[1].hourly_interest_rate, 0.0);
    EXPECT_EQ(message_of(run(spot().get_spot_margin_info({"USDT"})).error()),
              "KucoinSpot has yet to implement get_spot_margin_info");
}

TEST_F(KucoinSpotClientTest, ErrorsAndUnsupportedOperations) {
    kucoin.route("GET", "/api/v1/accounts", [](const RecordedRequest&) { return MockReply::text(403, ""); });
    auto balances = run(spot().get_account_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(balances.has_value());
    EXPECT_NE(message_of(balances.error()).find("The request is forbidden or Access limit breached in kucoin."),
              std::string::npos);
    kucoin.reply("POST", "/api/v1/orders", kucoin_error("200001", "Order size increment invalid."));
    auto placed = run(spot().place(order(btc_usdt, 0.5, 1)));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InvalidOrder);
    // Behind the unified interface the refusal keeps its kind and code, and its text.
    auto refused = run(spot().place_order(order(btc_usdt, 0.5, 1)));
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(*refused.error().exchange_error(),
              (zv_core::ExchangeError{ExchangeErrorType::InvalidOrder, "Order size increment invalid.", 200001}));
    EXPECT_EQ(message_of(refused.error()), placed.error().to_string());
    // An argument refused before sending is no exchange error.
    auto unknown = run(spot().place_order(order(CurrencyPair("DOGE", "USDT"), 1, 1)));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().exchange_error(), nullptr);

    margin();
    const std::size_t before = kucoin.requests().size();
    for (const Client* client : {&spot(), &margin()}) {
        const std::string name(zv_core::enum_name(client->exchange()));
        EXPECT_EQ(message_of(run(client->replace_order({})).error()), name + " does not support replace_order");
        EXPECT_EQ(message_of(run(client->get_funding_rate(btc_usdt)).error()), name + " has yet to implement get_funding_rate");
        EXPECT_EQ(message_of(run(client->cancel_batch_order({})).error()), name + " has yet to implement cancel_batch_order");
        EXPECT_EQ(message_of(run(client->get_open_positions(std::nullopt, std::nullopt)).error()),
                  "Rest API does not support get open positions!");
    }
    EXPECT_EQ(kucoin.requests().size(), before);
}

// A failure at the exchange's edge answers without KuCoin's error object: the status alone says
// the cancel-all was not done, and the error names it with the start of what came.
TEST_F(KucoinSpotClientTest, ACancelAllAnsweredByAnEdgeFailureFailsNamingTheStatus) {
    margin();
    for (const auto& answer : korvane_test::edge_failures()) {
        kucoin.route("DELETE", "/api/v1/orders", [answer](const RecordedRequest&) { return MockReply::text(answer.status, answer.body); });
        for (const Client* client : {&spot(), &margin()}) {
            SCOPED_TRACE(std::string(zv_core::enum_name(client->exchange())) + " " + std::to_string(answer.status));
            auto all = run(client->cancel_all_orders({btc_usdt, std::nullopt}));
            ASSERT_FALSE(all.has_value());
            if (client->exchange() == Exchange::KucoinSpotMargin) {
                korvane_test::expect_edge_failure(all.error().exchange_error(), answer);
                continue;
            }
            // The spot market's two books each failed, each named with the edge's answer.
            const zv_core::ExchangeError* exchange = all.error().exchange_error();
            ASSERT_NE(exchange, nullptr);
            EXPECT_EQ(exchange->error_type.kind(), ExchangeErrorType::Unknown);
            for (const char* book : {"the TRADE book: ", "the MARGIN_TRADE book: "})
                EXPECT_NE(exchange->message.find(book + answer.message), std::string::npos) << exchange->message;
        }
    }
    // A 2xx answer keeps its own reading.
    kucoin.route("DELETE", "/api/v1/orders", [](const RecordedRequest&) { return MockReply::text(200, kucoin_ok("{}")); });
    EXPECT_TRUE(run(spot().cancel_all_orders({btc_usdt, std::nullopt})).has_value());
}

TEST_F(KucoinSpotClientTest, UnreadableAnswersAreParsingErrorsWithTheReadersText) {
    // Spot reads give the reading error in its debug form, spot-margin reads in its display form.
    const std::string no_data = R"({"code":"200000"})";
    kucoin.reply("POST", "/api/v1/orders", no_data);
    kucoin.reply("POST", "/api/v1/margin/order", no_data);
    kucoin.reply("DELETE", "/api/v1/orders/5f0e", no_data);
    kucoin.reply("GET", "/api/v1/orders", no_data);
    kucoin.reply("GET", "/api/v1/accounts", no_data);
    const std::string debug_form = R"(Error("missing field `result`", line: 1, column: 17))";
    const std::string display_form = "missing field `result` at line 1 column 17";
    zv_core::CancelOrderRequest by_id;
    by_id.order_id = zv_core::ExchangeOrderId("5f0e");
    struct Case {
        std::string name;
        std::optional<zv_exchanges::ClientError> error;
        std::string message;
    };
    const auto error_of = [](auto result) -> std::optional<zv_exchanges::ClientError> {
        if (result) return std::nullopt;
        return result.error();
    };
    base::log::ScopedCapture logs{base::log::Level::Trace};
    const Case cases[] = {
        {"spot order", error_of(run(spot().place(order(btc_usdt, 0.5, 30000)))), "Unable to parse order: " + debug_form},
        {"spot-margin order", error_of(run(margin().place(order(btc_usdt, 0.5, 30000)))),
         "Unable to parse margin order: " + display_form},
        {"spot cancel", error_of(run(spot().cancel(by_id))), "Unable to parse cancel order: " + debug_form},
        {"spot-margin cancel", error_of(run(margin().cancel(by_id))), "Unable to parse cancel order: " + display_form},
        {"spot open orders", error_of(run(spot().open_orders(std::nullopt, std::nullopt))),
         "Unable to parse order: " + debug_form},
        {"spot-margin open orders", error_of(run(margin().open_orders(std::nullopt, std::nullopt))),
         "Unable to parse order: " + display_form},
        {"spot balance", error_of(run(spot().balances(std::nullopt))), "Unable to parse balance: " + display_form},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error.has_value());
        const zv_core::ExchangeError* error = c.error->exchange_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::ParsingError);
        EXPECT_EQ(error->message, c.message);
    }
    // A spot-margin order is described as a margin order in the request's records.
    EXPECT_TRUE(logs->contains("params Place margin order for OrderRequest"));
}

TEST_F(KucoinSpotClientTest, TheRegistryBuildsBothSpotMarkets) {
    const char* previous = std::getenv("KORVANE_CONNECT_TO");
    const std::string saved = previous ? previous : "";
    ::setenv("KORVANE_CONNECT_TO", kucoin.connect_to_text().c_str(), 1);
    for (Exchange market : {Exchange::KucoinSpot, Exchange::KucoinSpotMargin}) {
        auto credentials = zv_core::ExchangeCredentials::create(market, Environment::Testnet, "test-key", "test-secret",
                                                                 "test-pass");
        auto client = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        EXPECT_EQ((*client)->exchange(), market);
        EXPECT_EQ(run((*client)->base_url()), "openapi-sandbox.kucoin.com");
    }
    if (previous) ::setenv("KORVANE_CONNECT_TO", saved.c_str(), 1);
    else ::unsetenv("KORVANE_CONNECT_TO");
}

}  // namespace
