// The Binance USD-M futures client against a local Binance mock that checks every signature.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "exchanges/binance/linear/rest/client.hpp"
#include "exchanges/binance/fixture.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/edge_failures.hpp"
#include "support/refused_entry.hpp"

namespace {

using binance_test::ClientTest;
using korvane_test::binance_algo_order_json;
using korvane_test::binance_error;
using korvane_test::binance_linear_order_json;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Direction;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::binance::linear::rest::Client;
using zv_exchanges::binance::linear::rest::UnifiedClient;

// Having static storage, this pair can be used inside lambdas that capture nothing, such as the
// cancel helpers further down. It is listed in the mock's exchange info; a pair that is not listed
// is refused before anything is sent, as the DOGE row among the refused orders shows.
const CurrencyPair btc_usdt("BTC", "USDT");

// Fields left out here keep the defaults of OrderRequest, so a test that needs reduce-only, hedge
// mode, a client id or extras sets them on the returned copy. quantity and price are neighbouring
// doubles: swapping them compiles without complaint. For market and stop-market orders the price
// never appears in the expected query.
zv_core::OrderRequest order(OrderType type, OrderSide side, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

// Each test gets a fresh fixture whose mock already serves the exchange info. client() builds the
// client and leaves it in built.client, from where some tests move it into a UnifiedClient;
// try_build() returns a separate result, used to check failing builds and cache sharing.
class BinanceLinearTest : public ClientTest<Client> {
protected:
    // The route has to stand before client() or try_build() runs, because building a client reads
    // the symbol list from it. Installing it sends nothing, which is why a test can still expect
    // zero requests after a refused build.
    void SetUp() override { binance.serve_linear_exchange_info(); }

    /// The query (timestamp and signature masked) of the last request to `path`.
    std::string last_query(std::string_view path) {
        // Requests are matched by path whatever their method, so after a POST and a GET to the
        // same path this yields the later of the two. Tests that care about the method look at the
        // recorded request itself.
        auto requests = binance.requests_to(path);
        // Calling back() on an empty vector is undefined behaviour. The marker text turns "nothing
        // was sent" into a readable mismatch in the failing comparison.
        if (requests.empty()) return "<none>";
        // The timestamp and the signature differ on each run, so they are replaced by <ms> and
        // <hex>. What remains is stable and can be compared as one string, including the order of
        // the parameters.
        return query_without_stamp(requests.back());
    }
};

// ---- construction -------------------------------------------------------------------------------

TEST_F(BinanceLinearTest, BuildsFromOneUnsignedRequestAndSharesItThroughTheCache) {
    // The reference points into the fixture's built client, which stays in place for the whole
    // test; the second client below is held in a variable of its own, so both can be compared.
    const Client& first = client();
    EXPECT_EQ(first.core().client_id(), "binance-linear_contract");
    EXPECT_EQ(first.core().base_url(), "fapi.binance.com");
    auto requests = binance.requests_to("/fapi/v1/exchangeInfo");
    ASSERT_EQ(requests.size(), 1u);
    // The target equals the bare path: no query, hence no timestamp and no signature. The API key
    // header is sent all the same.
    EXPECT_EQ(requests[0].target, "/fapi/v1/exchangeInfo");
    EXPECT_EQ(requests[0].header("X-MBX-APIKEY"), "test-key");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");

    // These values are derived from the symbol's filters and not copied one to one: the tick size
    // 0.1 goes with a price precision of 1, and the minimum quantity 0.001 with a quantity
    // precision of 3.
    const zv_core::UnifiedSymbolInfo& btc = first.unified_symbol_info().at("BTCUSDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.min_qty, 0.001);
    EXPECT_EQ(btc.max_qty, 120) << "MARKET_LOT_SIZE bounds win";
    EXPECT_EQ(btc.min_amount, 5);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::BinanceLinear);

    // Both builds go through the fixture's one cache. The first stored the symbol list there, so
    // the count of exchange info requests must stay at 1 after this build.
    auto second = try_build();
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(sent_to("/fapi/v1/exchangeInfo"), 1u) << "the second client reads the cache";
    EXPECT_EQ(second.client->symbol_info().size(), 2u);
    EXPECT_EQ(second.client->unified_symbol_info(), first.unified_symbol_info());
    // The key is put together from the client id, "-rest_", the host and "_symbol_info". The arrow
    // unwraps the cache's own result first, and has_value() then asks whether an entry is stored.
    // The corrupt-cache test plants its text under this same key, so a change of the key format
    // affects both.
    EXPECT_TRUE(cache->get("binance-linear_contract-rest_fapi.binance.com_symbol_info")->has_value());

    // The debug text is meant for logs: it has to identify the client and its symbols while
    // leaving out both the key and the secret.
    const std::string debug = first.debug();
    EXPECT_EQ(debug.find("test-secret"), std::string::npos);
    EXPECT_EQ(debug.find("test-key"), std::string::npos);
    EXPECT_NE(debug.find("binance-linear_contract"), std::string::npos);
    EXPECT_NE(debug.find(R"(, symbol_info: {"BTCUSDT": SymbolData { symbol: "BTCUSDT", pair: )"), std::string::npos) << debug;
}

TEST_F(BinanceLinearTest, DemoAndACorruptCacheAreRefusedWithoutARequest) {
    // The environment is checked before the cache or the network is touched, as the zero request
    // count at the end of this test confirms.
    EXPECT_EQ(try_build(Environment::Demo).error, "not implemented: Demo environment is not supported on Binance");
    // The planted text is valid JSON but lacks required fields. The error names `server_time`,
    // while the exchange itself writes serverTime: the cached form uses its own field names, so an
    // answer of the exchange cannot be pasted into the cache as it is.
    ASSERT_TRUE(cache->insert("binance-linear_contract-rest_fapi.binance.com_symbol_info", R"({"timezone":"UTC"})"));
    EXPECT_NE(try_build().error.find("missing field `server_time`"), std::string::npos);
    // A cache entry that does not read is reported as an error and is not replaced by a fresh
    // download. Falling back to the network would show up here as a request.
    EXPECT_EQ(binance.requests().size(), 0u);
}

TEST_F(BinanceLinearTest, ASymbolWithoutLotSizeFailsConstruction) {
    // A symbol whose LOT_SIZE filter is renamed loses its quantity precision.
    binance.route("GET", "/fapi/v1/exchangeInfo", [](const RecordedRequest&) {
        // This route takes the place of the one installed by SetUp, so the client sees a single
        // symbol that starts out complete and then loses one filter.
        std::string symbol = korvane_test::binance_linear_symbol_json("BTCUSDT", "BTC", "USDT", "0.001", "1", "1", "5");
        // The search text includes the opening quote, so it cannot match inside "MARKET_LOT_SIZE",
        // where an underscore stands before LOT. The 10 counts the eight letters plus both quotes;
        // another length would break the JSON and the test would fail for a different reason.
        symbol.replace(symbol.find("\"LOT_SIZE\""), 10, "\"LOT_SIZES\"");
        return MockReply::text(200, R"({"timezone":"UTC","serverTime":1,"futuresType":"U_MARGINED","rateLimits":[],)"
                                    R"("exchangeFilters":[],"assets":[],"symbols":[)" +
                                        symbol + "]}");
    });
    // The missing filter surfaces while the client is being built, not at the first order, so no
    // client can exist without knowing how to cut quantities for its symbols.
    EXPECT_EQ(try_build().error, "Unable to find 'minQty' in SymbolFilters");
}

// ---- placing orders ------------------------------------------------------------------------------

TEST_F(BinanceLinearTest, ALimitOrderGoesOutAsTheSignedQueryAndComesBackAsAnOrderResponse) {
    // The return value is not needed here; the call is made for its effect of filling
    // built.client, which is moved from below.
    client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(123, "LIMIT", "BUY", "c1"));
    UnifiedClient unified(std::move(*built.client));
    // After the move built.client still holds an emptied client. Resetting it keeps the fixture
    // from using that leftover by mistake.
    built.client.reset();
    auto response = run(unified.place_order(order(OrderType::limit(), OrderSide::Buy, 0.001, 30000)));
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    auto requests = binance.requests_to("/fapi/v1/order");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // All parameters travel in the query string, also for a POST, so the body stays empty.
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(query_without_stamp(requests[0]),
              "positionSide=BOTH&price=30000&quantity=0.001&side=BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&"
              "type=LIMIT&signature=<hex>");
    EXPECT_EQ(response->exchange, zv_core::Exchange::BinanceLinear);
    EXPECT_EQ(response->exchange_order_id.value, "123");
    EXPECT_EQ(response->client_order_id.value, "c1");
    // orig carries the exchange's answer under the client's own field names, such as orig_qty for
    // origQty. Quantities stay text as the exchange sent them, while the order id is a number;
    // callers that read orig rely on both.
    const std::string orig = base::json::write(response->orig);
    EXPECT_NE(orig.find(R"("orig_qty":"0.001")"), std::string::npos) << orig;
    EXPECT_NE(orig.find(R"("order_type":"Limit")"), std::string::npos) << orig;
    EXPECT_NE(orig.find(R"("order_id":123)"), std::string::npos) << orig;
}

TEST_F(BinanceLinearTest, OrderParametersPerTypeModeAndExtras) {
    const Client& c = client();
    // Both services answer with the same fixed order whatever they are sent. The rows below
    // therefore say nothing about reading responses; they check the outgoing query and which
    // service receives it.
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    binance.reply("POST", "/fapi/v1/algoOrder", binance_algo_order_json(2, "STOP_MARKET", "SELL", "s1", "29000"));
    // The request is taken by value, so the change applies to a copy and the finished request can
    // be used straight in the table's initialiser.
    auto with = [](zv_core::OrderRequest request, auto change) {
        change(request);
        return request;
    };
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
        // Rows for plain orders leave the path out and get this default. Rows for conditional
        // orders must name the algo path, because the loop also derives from it which service's
        // count should grow.
        std::string_view path = "/fapi/v1/order";
    };
    // Quantity handling depends on the order type. With a quantity precision of 3, 0.0129 is cut
    // to 0.012 for market and stop-market orders; it is cut down and not rounded to 0.013. Limit
    // and stop-limit orders send 0.0129 unchanged.
    const Row rows[] = {
        {"market quantity cut to the LOT_SIZE places", order(OrderType::market(), OrderSide::Buy, 0.0129, 30000),
         "positionSide=BOTH&quantity=0.012&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"limit quantity not cut, post-only as GTX",
         with(order(OrderType::limit(), OrderSide::Sell, 0.0129, 30000.5), [](auto& r) {
             // Post-only takes precedence over the time in force set beside it: IOC is dropped and
             // GTX goes out.
             r.post_only = true;
             r.time_in_force = zv_core::TimeInForce::IOC;
         }),
         "positionSide=BOTH&price=30000.5&quantity=0.0129&side=SELL&symbol=BTCUSDT&timeInForce=GTX&timestamp=<ms>&"
         "type=LIMIT&signature=<hex>"},
        {"one-way reduce-only", with(order(OrderType::market(), OrderSide::Sell, 0.01, 30000), [](auto& r) {
             // In one-way mode the position side is BOTH, which does not say whether the order
             // opens or closes, so the reduceOnly flag has to be sent.
             r.reduce_only = true;
         }),
         "positionSide=BOTH&quantity=0.01&reduceOnly=true&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&"
         "signature=<hex>"},
        {"hedge reduce-only buy closes a short", with(order(OrderType::market(), OrderSide::Buy, 0.01, 30000), [](auto& r) {
             // In hedge mode the position side carries the meaning of the flag. A reduce-only buy
             // can only close a short, so it goes out as SHORT and reduceOnly is left out of the
             // query.
             r.hedge_mode = true;
             r.reduce_only = true;
         }),
         "positionSide=SHORT&quantity=0.01&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"hedge plain buy opens a long", with(order(OrderType::market(), OrderSide::Buy, 0.01, 30000), [](auto& r) {
             // Without reduce-only the same buy is an opening order and names LONG. Comparing it
             // with the row above shows that side and flag together choose the position side; the
             // side alone is not enough.
             r.hedge_mode = true;
         }),
         "positionSide=LONG&quantity=0.01&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"hedge plain sell opens a short", with(order(OrderType::market(), OrderSide::Sell, 0.01, 30000), [](auto& r) {
             // The sell mirrors the buy: not reduce-only, it opens a short and so names SHORT.
             r.hedge_mode = true;
         }),
         "positionSide=SHORT&quantity=0.01&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        // Conditional orders go to the algo service: the trigger as triggerPrice, the client id
        // as clientAlgoId.
        {"stop market sends its quantity, not closePosition",
         order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.0129, 30000),
         "algoType=CONDITIONAL&positionSide=BOTH&quantity=0.012&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>",
         "/fapi/v1/algoOrder"},
        {"closePosition from the extras replaces the quantity, stopPrice the trigger",
         with(order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000), [](auto& r) {
             // Extras can override what the request says. stopPrice 28000 replaces the order
             // type's trigger 29000 and leaves as triggerPrice; closePosition drops the quantity
             // altogether, including the "9" given here; workingType passes through as it is.
             r.extra_params = zv_core::ExtraParams{{"closePosition", "true"}, {"stopPrice", "28000"},
                                                   {"quantity", "9"}, {"workingType", "MARK_PRICE"}};
         }),
         "algoType=CONDITIONAL&closePosition=true&positionSide=BOTH&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=28000&type=STOP_MARKET&workingType=MARK_PRICE&signature=<hex>",
         "/fapi/v1/algoOrder"},
        {"stop limit", order(OrderType::stop_limit(Direction::Up, 31000), OrderSide::Buy, 0.0129, 31500),
         "algoType=CONDITIONAL&positionSide=BOTH&price=31500&quantity=0.0129&side=BUY&symbol=BTCUSDT&"
         "timestamp=<ms>&triggerPrice=31000&type=STOP&signature=<hex>",
         "/fapi/v1/algoOrder"},
        {"a stop's client id as clientAlgoId, reduce-only kept",
         with(order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000), [](auto& r) {
             // The algo service has its own parameter name for the caller's id. A newClientOrderId
             // among these parameters would fail the exact comparison below.
             r.client_order_id = zv_core::ClientOrderId("sl-1");
             r.reduce_only = true;
         }),
         "algoType=CONDITIONAL&clientAlgoId=sl-1&positionSide=BOTH&quantity=0.01&reduceOnly=true&side=SELL&"
         "symbol=BTCUSDT&timestamp=<ms>&triggerPrice=29000&type=STOP_MARKET&signature=<hex>",
         "/fapi/v1/algoOrder"},
        {"a client order id goes out encoded",
         with(order(OrderType::market(), OrderSide::Buy, 0.01, 30000), [](auto& r) {
             // The id holds a space, an ampersand and an equals sign on purpose. Sent raw,
             // "&price=1" would become a parameter of its own; encoded, it stays part of the id as
             // a%20b%26price%3D1.
             r.client_order_id = zv_core::ClientOrderId("a b&price=1");
         }),
         "newClientOrderId=a%20b%26price%3D1&positionSide=BOTH&quantity=0.01&side=BUY&symbol=BTCUSDT&"
         "timestamp=<ms>&type=MARKET&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Requests pile up over the rows, so each row measures growth from its own starting counts
        // and not absolute numbers.
        const std::size_t plain_before = sent_to("/fapi/v1/order");
        const std::size_t algo_before = sent_to("/fapi/v1/algoOrder");
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query(row.path), row.query);
        const bool conditional = row.path == "/fapi/v1/algoOrder";
        // One service must gain exactly one request and the other none. Checking both counts
        // catches an order that is sent twice or sent to the two services at once.
        EXPECT_EQ(sent_to("/fapi/v1/order"), plain_before + (conditional ? 0 : 1));
        EXPECT_EQ(sent_to("/fapi/v1/algoOrder"), algo_before + (conditional ? 1 : 0));
    }
}

// A close-all stop (closePosition=true) closes what the position holds and opens nothing: it goes
// out without its quantity and without reduceOnly (Binance: each "cannot be sent with
// closePosition=true"), held to no minimum notional, flagged reduce-only or not. A stop-market is
// valued at its trigger, whatever market_price the caller gives beside it.
TEST_F(BinanceLinearTest, CloseAllStopsGoOutAsBinanceTakesThemAndStopsAreValuedAtTheirTrigger) {
    const Client& c = client();
    binance.reply("POST", "/fapi/v1/algoOrder", binance_algo_order_json(2, "STOP_MARKET", "SELL", "s1", "1000"));
    // A row with an empty query expects a refusal and fills in error; other rows leave error at
    // its default. The two optionals distinguish an extra that is absent from one that is present
    // with a value such as "false".
    struct Row {
        std::string name;
        OrderType type;
        OrderSide side;
        double quantity;
        bool reduce_only;
        bool hedge_mode;
        std::optional<std::string> close_position;  // "closePosition" among the extras
        std::optional<std::string> market_price;
        std::string query;  // empty: refused unsent
        std::string error = {};
    };
    // At trigger 1000 a quantity of 0.001 is worth 0.001 * 1000 = 1, below the minimum of 5. The
    // minimum would therefore stop these orders unless closePosition or reduce-only lifts it, and
    // that is what the rows tell apart.
    const OrderType falls_to_1000 = OrderType::stop_market(Direction::Down, 1000);
    const OrderType rises_to_1000 = OrderType::stop_market(Direction::Up, 1000);
    // The Binance type follows from side and direction together: a sell on a falling trigger is
    // STOP_MARKET, a buy on the same trigger is TAKE_PROFIT_MARKET. Only the text "true" makes a
    // stop close-all; with "false" the ordinary value check applies and refuses it.
    const Row rows[] = {
        {"close-all sell at trigger 1000, a 0.001 position (worth 1 there)", falls_to_1000, OrderSide::Sell, 0.001,
         false, false, "true", std::nullopt,
         "algoType=CONDITIONAL&closePosition=true&positionSide=BOTH&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=1000&type=STOP_MARKET&signature=<hex>"},
        {"the same flagged reduce-only", falls_to_1000, OrderSide::Sell, 0.001, true, false, "true", std::nullopt,
         "algoType=CONDITIONAL&closePosition=true&positionSide=BOTH&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=1000&type=STOP_MARKET&signature=<hex>"},
        {"a close-all take-profit buy, reduce-only", falls_to_1000, OrderSide::Buy, 0.001, true, false, "true",
         std::nullopt,
         "algoType=CONDITIONAL&closePosition=true&positionSide=BOTH&side=BUY&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=1000&type=TAKE_PROFIT_MARKET&signature=<hex>"},
        {"a hedge-mode close-all sell closes the long, flagged or not", falls_to_1000, OrderSide::Sell, 0.001, false,
         true, "true", std::nullopt,
         "algoType=CONDITIONAL&closePosition=true&positionSide=LONG&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=1000&type=STOP_MARKET&signature=<hex>"},
        {"a hedge-mode close-all buy closes the short", rises_to_1000, OrderSide::Buy, 0.001, true, true, "true",
         std::nullopt,
         "algoType=CONDITIONAL&closePosition=true&positionSide=SHORT&side=BUY&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=1000&type=STOP_MARKET&signature=<hex>"},
        {"closePosition false is a plain stop, held to the minimum", falls_to_1000, OrderSide::Sell, 0.001, false,
         false, "false", std::nullopt, "", "The order value is invalid: 1.0, order value must be greater than: 5.0"},
        {"a reduce-only stop below the minimum keeps its flag and quantity", falls_to_1000, OrderSide::Sell, 0.001,
         true, false, std::nullopt, std::nullopt,
         "algoType=CONDITIONAL&positionSide=BOTH&quantity=0.001&reduceOnly=true&side=SELL&symbol=BTCUSDT&"
         "timestamp=<ms>&triggerPrice=1000&type=STOP_MARKET&signature=<hex>"},
        {"a stop valued at its trigger 29000, not at market_price 1000", OrderType::stop_market(Direction::Down, 29000),
         OrderSide::Sell, 0.001, false, false, std::nullopt, "1000",
         "algoType=CONDITIONAL&positionSide=BOTH&quantity=0.001&side=SELL&symbol=BTCUSDT&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
        {"a stop valued at its trigger 1000, not at market_price 30000", falls_to_1000, OrderSide::Sell, 0.001, false,
         false, std::nullopt, "30000", "", "The order value is invalid: 1.0, order value must be greater than: 5.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The price is passed as 0 so that it cannot be the source of the order's value. The 29000
        // row passes the minimum because 0.001 * 29000 = 29, although market_price 1000 would give
        // just 1.
        zv_core::OrderRequest request = order(row.type, row.side, row.quantity, 0);
        request.reduce_only = row.reduce_only;
        // With closePosition the order is a closing one even when reduce_only is false, so a
        // hedge-mode sell names LONG. The same sell without closePosition would open a short and
        // name SHORT.
        request.hedge_mode = row.hedge_mode;
        zv_core::ExtraParams extras;
        if (row.close_position) extras.emplace("closePosition", *row.close_position);
        if (row.market_price) extras.emplace("market_price", *row.market_price);
        // Without extras the field stays unset, so these rows cover the request as a caller
        // without extras would send it, not one with an empty map.
        if (!extras.empty()) request.extra_params = extras;
        const std::size_t before = sent_to("/fapi/v1/algoOrder");
        auto placed = run(c.place_order(request));
        if (row.query.empty()) {
            ASSERT_FALSE(placed.has_value());
            EXPECT_EQ(placed.error().to_string(), row.error);
            // An error alone would not prove that the check came first. The unchanged count shows
            // that the refusal was made locally, before any request left.
            EXPECT_EQ(sent_to("/fapi/v1/algoOrder"), before) << "refused unsent";
            continue;
        }
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/algoOrder"), row.query);
        // The same in a batch: the stop goes to the algo service in the form above.
        auto batch = run(c.place_batch_order({request}));
        // The batch is sent after the single order's query was checked, so the last query on the
        // path now belongs to the batch's stop and the second comparison cannot pass on the
        // earlier request.
        ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/algoOrder"), row.query);
    }
    // Neither the single placements nor the batches may have touched the plain order endpoint at
    // any point of the loop.
    EXPECT_EQ(sent_to("/fapi/v1/order"), 0u);
}

TEST_F(BinanceLinearTest, RefusedOrdersSendNothing) {
    const Client& c = client();
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string error;
    };
    // The quantity and price of this order do not matter, because the pair is looked up first and
    // the error names the pair.
    zv_core::OrderRequest unknown = order(OrderType::limit(), OrderSide::Buy, 1, 1);
    unknown.currency_pair = CurrencyPair("DOGE", "USDT");
    // The checks cover different limits. 0.0001 lies under the smallest quantity 0.001, while
    // 0.001 at price 1000 has an allowed quantity but is worth 1.0, under the minimum value of
    // 5.0.
    const Row rows[] = {
        {"unknown pair", unknown, "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
        {"below LOT_SIZE", order(OrderType::limit(), OrderSide::Buy, 0.0001, 30000),
         "The quantity is invalid: 0.0001, quantity must be within: 0.001 and: 1000.0"},
        {"above MARKET_LOT_SIZE even for a limit order", order(OrderType::limit(), OrderSide::Buy, 500, 30000),
         "The quantity is invalid: 500.0, quantity must be within: 0.001 and: 1000.0"},
        {"limit below MIN_NOTIONAL", order(OrderType::limit(), OrderSide::Buy, 0.001, 1000),
         "The order value is invalid: 1.0, order value must be greater than: 5.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_FALSE(placed.has_value());
        EXPECT_EQ(placed.error().to_string(), row.error);
        // The first entry is valid and the second is the row's bad one. The batch is refused as a
        // whole with the same message as the single order, so a caller never ends up with the
        // valid half placed and an error in hand.
        auto batch = run(c.place_batch_order({order(OrderType::limit(), OrderSide::Buy, 0.01, 30000), row.request}));
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error().to_string(), row.error);
    }
    // The counts are taken after all rows, covering single and batch placements together; the
    // valid first entries of the batches must not have been sent either.
    EXPECT_EQ(sent_to("/fapi/v1/order"), 0u);
    EXPECT_EQ(sent_to("/fapi/v1/batchOrders"), 0u);
}

TEST_F(BinanceLinearTest, ExchangeErrorsKeepTheirKindAndCodeAndCancelAllAcceptsCode200) {
    const Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_error(-1121, "Invalid symbol."), 400);
    auto placed = run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 0.01, 30000)));
    ASSERT_FALSE(placed.has_value());
    const zv_core::ExchangeError* error = placed.error().exchange_error();
    // exchange_error() yields a null pointer when the error is of another kind. The ASSERT stops
    // the test there, so the members below are not read through null.
    ASSERT_NE(error, nullptr);
    // The code is translated into a general kind that callers can branch on, here -1121 into
    // InvalidOrder, while the exchange's own code and message stay available beside it.
    EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::InvalidOrder);
    EXPECT_EQ(error->code, -1121);
    EXPECT_EQ(error->message, "Invalid symbol.");

    // This success answer has the same members as an error object, a code and a msg. The client
    // has to tell them apart by the value 200, or a completed cancel would be reported as a
    // failure.
    binance.reply("DELETE", "/fapi/v1/allOpenOrders",
                  R"({"code":200,"msg":"The operation of cancel all open order is done."})");
    // The extra x=y must not reach the exchange: the expected query below holds the symbol,
    // timestamp and signature and nothing else.
    auto cancelled = run(c.cancel_all_orders(btc_usdt, zv_core::ExtraParams{{"x", "y"}}));
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result. The same pattern is used throughout these tests.
    EXPECT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/allOpenOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    // Setting a reply for the same method and path again replaces the earlier one, which lets one
    // test go from the success answer to the refusal.
    binance.reply("DELETE", "/fapi/v1/allOpenOrders", binance_error(-2011, "Unknown order sent."), 400);
    EXPECT_FALSE(run(c.cancel_all_orders(btc_usdt, std::nullopt)).has_value());
}

// A failure at the exchange's edge answers without Binance's error object: the status alone
// says the cancel-all was not done, and the error names it with the start of what came.
TEST_F(BinanceLinearTest, ACancelAllAnsweredByAnEdgeFailureFailsNamingTheStatus) {
    const Client& c = client();
    // Beside the edge's own answers, a 500 whose body reads as Binance's "done".
    const std::string done = R"({"code":200,"msg":"The operation of cancel all open order is done."})";
    auto answers = korvane_test::edge_failures();
    // The status has to be judged before the body. If the body were read first, its code 200 would
    // make this failed request look like a completed cancel.
    answers.push_back({500, done, "Unexpected status 500: " + done});
    for (const auto& answer : answers) {
        // The start of the body labels the trace. substr clips at the end of the text, so a body
        // shorter than 20 characters is fine, while a start position past the end would throw.
        SCOPED_TRACE(answer.body.substr(0, 20));
        binance.reply("DELETE", "/fapi/v1/allOpenOrders", answer.body, answer.status);
        auto all = run(c.cancel_all_orders(btc_usdt, std::nullopt));
        ASSERT_FALSE(all.has_value());
        korvane_test::expect_edge_failure(all.error().exchange_error(), answer);
    }
}

// ---- cancel, amend, queries ------------------------------------------------------------------------

TEST_F(BinanceLinearTest, CancelAndReplaceName) {
    const Client& c = client();
    // The two answers share a path and differ by method, so the cancels and the replacements below
    // each get their own.
    binance.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(123, "LIMIT", "BUY"));
    binance.reply("PUT", "/fapi/v1/order", binance_linear_order_json(123, "LIMIT", "BUY"));

    // The kind of id decides the parameter: a client order id is sent as origClientOrderId, an
    // exchange order id as orderId.
    zv_core::CancelOrderRequest by_client{btc_usdt, zv_core::ClientOrderId("abc"), std::nullopt};
    auto cancelled = run(c.cancel_order(by_client));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, "123");
    EXPECT_EQ(last_query("/fapi/v1/order"), "origClientOrderId=abc&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    zv_core::CancelOrderRequest by_id{btc_usdt, zv_core::ExchangeOrderId("77"), std::nullopt};
    ASSERT_TRUE(run(c.cancel_order(by_id)).has_value());
    EXPECT_EQ(last_query("/fapi/v1/order"), "orderId=77&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    const std::size_t sent = binance.requests().size();
    zv_core::CancelOrderRequest no_pair{std::nullopt, zv_core::ExchangeOrderId("77"), std::nullopt};
    // The pair is optional in the request type but needed for this call, so its absence is
    // reported by the client. The unchanged request count after it shows that nothing was sent.
    EXPECT_EQ(run(c.cancel_order(no_pair)).error().to_string(), "Symbol is required!");
    EXPECT_EQ(binance.requests().size(), sent);

    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = btc_usdt;
    replace.side = OrderSide::Buy;
    // The quantity has more places than the symbol's three. A replacement sends it as given,
    // 0.0129, as a limit placement does; it is not cut like a market order's.
    replace.quantity = 0.0129;
    replace.price = 100.0;
    replace.order_id = zv_core::ClientOrderId("abc");
    ASSERT_TRUE(run(c.replace_order(replace)).has_value());
    EXPECT_EQ(last_query("/fapi/v1/order"),
              "orderId=abc&price=100&quantity=0.0129&side=BUY&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    // Once client_order_id is set, it alone names the order: origClientOrderId=x1 goes out and
    // orderId disappears, although order_id is still filled in.
    replace.client_order_id = zv_core::ClientOrderId("x1");
    ASSERT_TRUE(run(c.replace_order(replace)).has_value());
    EXPECT_EQ(last_query("/fapi/v1/order"),
              "origClientOrderId=x1&price=100&quantity=0.0129&side=BUY&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    // The status is 200 but the order lacks most of its fields. A replacement may well have
    // happened, yet the answer cannot be turned into an order, so the caller gets a parsing error
    // and not a half-filled result.
    binance.reply("PUT", "/fapi/v1/order", R"({"orderId":1})");
    auto unreadable = run(c.replace_order(replace));
    ASSERT_FALSE(unreadable.has_value());
    // Comparing find() with 0 asks for the text at the very start. The rest of the message comes
    // from the JSON reader and is left open.
    EXPECT_EQ(unreadable.error().to_string().find("Type: ParsingError Message: Unable to parse order: "), 0u)
        << unreadable.error().to_string();
}

TEST_F(BinanceLinearTest, OpenOrdersReadBinanceStopTypesAndUnknownTimeInForce) {
    const Client& c = client();
    std::string gtd = binance_linear_order_json(3, "LIMIT", "SELL");
    // The 5 counts the three letters and both quotes, so the value is swapped as a whole and the
    // JSON stays valid.
    gtd.replace(gtd.find("\"GTC\""), 5, "\"GTD\"");
    binance.reply("GET", "/fapi/v1/openOrders",
                  "[" + binance_linear_order_json(1, "STOP_MARKET", "BUY", "a", "31000") + "," +
                      binance_linear_order_json(2, "TAKE_PROFIT", "SELL", "b", "32000.5") + "," +
                      binance_linear_order_json(4, "TAKE_PROFIT_MARKET", "BUY", "d", "28000") + "," + gtd + "]");
    auto orders = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(orders->size(), 4u);
    // Binance's type does not state a direction; it is worked out from type and side. A STOP buy
    // waits for a rise, a TAKE_PROFIT sell also waits for a rise, and a TAKE_PROFIT buy waits for
    // a fall. The MARKET ending separates stop-market from stop-limit.
    EXPECT_EQ((*orders)[0].order_type, OrderType::stop_market(Direction::Up, 31000));
    EXPECT_EQ((*orders)[1].order_type, OrderType::stop_limit(Direction::Up, 32000.5));
    EXPECT_EQ((*orders)[2].order_type, OrderType::stop_market(Direction::Down, 28000));
    // A time in force the client does not know becomes UNKNOWN. If it were an error, one such
    // order would make the whole list of open orders unreadable.
    EXPECT_EQ((*orders)[3].time_in_force, zv_core::TimeInForce::UNKNOWN);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "1");
    EXPECT_EQ((*orders)[0].is_reduce_only, false);
    EXPECT_EQ((*orders)[0].quantity, 0.001);

    UnifiedClient unified(Client(std::move(*built.client)));
    built.client.reset();
    binance.reply("GET", "/fapi/v1/openOrders", "[]");
    // Without a pair the symbol parameter is left out, which asks for the orders of all symbols.
    // An empty list is a success with no orders and not an error.
    auto none = run(unified.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "timestamp=<ms>&signature=<hex>");
}

// ---- conditional orders: the algo service ---------------------------------------------------------

// The exchange's own refusal of conditional types on the plain endpoints, which is why the
// client sends them elsewhere: a plain type still reaches its route.
TEST_F(BinanceLinearTest, ThePlainEndpointsRefuseConditionalTypesWith4120) {
    const Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    binance.reply("POST", "/fapi/v1/batchOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY") + "]");
    // The parameters are handed to the core as they are, past the code that chooses the service.
    // This tests the mock's refusal, on which the routing tests of this file depend.
    struct Row {
        std::string path;
        zv_exchanges::QueryParams params;
        bool refused;
    };
    // In a batch, a single conditional entry is enough to refuse the request: LIMIT beside STOP
    // fails, LIMIT alone passes. The last two rows differ in just that.
    const Row rows[] = {
        {"/fapi/v1/order", {{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "STOP_MARKET"}, {"stopPrice", "1"}}, true},
        {"/fapi/v1/order", {{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "TAKE_PROFIT"}}, true},
        {"/fapi/v1/order", {{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "TRAILING_STOP_MARKET"}}, true},
        {"/fapi/v1/order", {{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "LIMIT"}}, false},
        {"/fapi/v1/batchOrders", {{"batchOrders", R"([{"type":"LIMIT"},{"type":"STOP"}])"}}, true},
        {"/fapi/v1/batchOrders", {{"batchOrders", R"([{"type":"LIMIT"}])"}}, false},
    };
    for (const Row& row : rows) {
        // Order rows carry a "type" and batch rows carry "batchOrders" instead. The count check
        // picks the one that is present, because at() throws for a missing key.
        SCOPED_TRACE(row.path + " " + (row.params.count("type") ? row.params.at("type") : row.params.at("batchOrders")));
        auto answer = run(c.core().send(zv_exchanges::binance::HttpMethod::Post, row.path, row.params,
                                        zv_exchanges::binance::Signing::Signed, "probe", "probe"));
        if (!row.refused) {
            EXPECT_TRUE(answer.has_value()) << answer.error().to_string();
            continue;
        }
        ASSERT_FALSE(answer.has_value());
        const zv_core::ExchangeError* error = answer.error().exchange_error();
        ASSERT_NE(error, nullptr) << answer.error().to_string();
        EXPECT_EQ(error->code, -4120);
        EXPECT_EQ(error->message, korvane_test::conditional_refusal);
    }
}

TEST_F(BinanceLinearTest, AStopOrderIsPlacedThroughTheAlgoServiceAndReadsAsAPlacedOrder) {
    client();
    // The id is far above what 32 bits can hold, so the checks below would fail if it were
    // narrowed anywhere between the answer and the response.
    binance.reply("POST", "/fapi/v1/algoOrder", binance_algo_order_json(3000000000003505, "STOP_MARKET", "SELL", "sl-1", "29000"));
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    zv_core::OrderRequest stop = order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000);
    stop.client_order_id = zv_core::ClientOrderId("sl-1");
    auto response = run(unified.place_order(stop));
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    EXPECT_EQ(sent_to("/fapi/v1/order"), 0u);
    // The count is an ASSERT because the next line indexes the first request, which must exist.
    ASSERT_EQ(sent_to("/fapi/v1/algoOrder"), 1u);
    EXPECT_EQ(binance.requests_to("/fapi/v1/algoOrder")[0].method, "POST");
    EXPECT_EQ(last_query("/fapi/v1/algoOrder"),
              "algoType=CONDITIONAL&clientAlgoId=sl-1&positionSide=BOTH&quantity=0.01&side=SELL&symbol=BTCUSDT&"
              "timestamp=<ms>&triggerPrice=29000&type=STOP_MARKET&signature=<hex>");
    EXPECT_EQ(response->exchange_order_id.value, "3000000000003505");
    EXPECT_EQ(response->client_order_id.value, "sl-1");
    // The algo service answers with different member names. They are mapped to those of a plain
    // order, the algo id as order_id and the client algo id as client_order_id, so callers read a
    // placed stop in the same way as any other order.
    const std::string orig = base::json::write(response->orig);
    // Each member is searched on its own, so the test does not depend on their order in the text,
    // and a failure names the member that is missing.
    for (const char* member : {R"("order_id":3000000000003505)", R"("client_order_id":"sl-1")", R"("status":"NEW")",
                               R"("stop_price":"29000")", R"("orig_type":"STOP_MARKET")", R"("orig_qty":"0.01")",
                               R"("order_type":{"StopMarket":{"trigger_direction":"Down","trigger_price":29000.0}})"})
        EXPECT_NE(orig.find(member), std::string::npos) << member << " in " << orig;

    // The algo service's refusal is the placement's error.
    binance.reply("POST", "/fapi/v1/algoOrder", binance_error(-2021, "Order would immediately trigger."), 400);
    auto refused = run(unified.place_order(stop));
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().exchange_error(), nullptr) << refused.error().to_string();
    // -2021 is a clear refusal: the order does not exist. The error is passed on as it came,
    // unlike the answers in the next test, which leave open whether the order was made.
    EXPECT_EQ(refused.error().exchange_error()->code, -2021);
}

// A plain order or a stop whose answer does not settle it (a 502, Binance's -1007 "execution
// status unknown") is looked up by its client id, in the service it went to: found, it is placed;
// not found (-2013), its fate is unknown, the client id named.
TEST_F(BinanceLinearTest, APlacementOfUnknownFateIsLookedUpByItsClientIdInItsService) {
    client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    const std::string unknown_status = binance_error(-1007, "Timeout waiting for response from backend server. "
                                                            "Send status unknown; execution status unknown.");
    const std::string not_found = binance_error(-2013, "Order does not exist.");
    // answer and status describe the reply to the placement, look_up the reply to the question
    // asked afterwards. An empty placed_id marks the rows in which the order's fate stays unknown.
    struct Row {
        const char* what;
        bool stop;
        std::string answer;
        unsigned status;
        std::string look_up;  // the look-up's answer (400 when it is not_found)
        std::string placed_id;
    };
    // The mock's plain order carries a quantity of 0.001 by default, while the loop places 0.01.
    // The replacement brings the found order into line with the one sent, so that it can be
    // recognised as this placement's.
    const std::vector<Row> rows = {
        {"plain, a 502, found", false, "bad gateway", 502,
         korvane_test::made_as_sent(binance_linear_order_json(41, "LIMIT", "BUY", "cid-1"),
                                    {{R"("origQty":"0.001")", R"("origQty":"0.01")"}}),
         "41"},
        {"plain, -1007, not found", false, unknown_status, 400, not_found, ""},
        {"stop, -1007, found", true, unknown_status, 400,
         korvane_test::made_as_sent(binance_algo_order_json(3000000000003506, "STOP_MARKET", "BUY", "cid-3", "31000")),
         "3000000000003506"},
        {"stop, a 503, not found", true, "unavailable", 503, not_found, ""},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The id is built from the row's position, and the look-up answers above have it written
        // in: the first row answers for cid-1, the third for cid-3. Moving or inserting rows means
        // adjusting those ids as well.
        const std::string client_id = "cid-" + std::to_string(i + 1);
        const std::string path = row.stop ? "/fapi/v1/algoOrder" : "/fapi/v1/order";
        binance.reply("POST", path, row.answer, row.status);
        // The placement and the look-up share a path and are told apart by method. The -2013
        // answer comes with status 400, as a refusal does; a found order comes with 200.
        binance.reply("GET", path, row.look_up, row.look_up == not_found ? 400 : 200);
        zv_core::OrderRequest request =
            order(row.stop ? OrderType::stop_market(Direction::Up, 31000) : OrderType::limit(), OrderSide::Buy, 0.01,
                  30000);
        request.client_order_id = zv_core::ClientOrderId(client_id);
        auto placed = run(unified.place_order(request));
        // Rows with the same kind of order share a path, so look-ups of earlier rows are in this
        // list too. The last one is the current row's, and the client id in it confirms that.
        std::vector<std::string> look_ups;
        for (const RecordedRequest& sent : binance.requests_to(path))
            if (sent.method == "GET") look_ups.push_back(query_without_stamp(sent));
        ASSERT_FALSE(look_ups.empty()) << row.what;
        // The two services ask for different things: a plain order is looked up by client id and
        // symbol, a stop by its client algo id alone.
        EXPECT_EQ(look_ups.back(), row.stop ? "clientAlgoId=" + client_id + "&timestamp=<ms>&signature=<hex>"
                                            : "origClientOrderId=" + client_id +
                                                  "&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>")
            << row.what;
        if (!row.placed_id.empty()) {
            ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, row.placed_id) << row.what;
            EXPECT_EQ(placed->client_order_id.value, client_id) << row.what;
            continue;
        }
        ASSERT_FALSE(placed) << row.what;
        ASSERT_NE(placed.error().exchange_error(), nullptr) << row.what;
        // This kind tells the caller that the order may exist. Treating it as a refusal and
        // placing again could open the position twice, which is why the message names the client
        // id to look for.
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown) << row.what;
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"" + client_id + "\""),
                  std::string::npos)
            << row.what << ": " << placed.error().to_string();
    }
}

TEST_F(BinanceLinearTest, OpenOrdersListPlainThenConditionalOrders) {
    // Each service has its own list endpoint, and the client joins the two answers. Different ids
    // in the replies let the checks below see where each entry came from.
    const Client& c = client();
    binance.reply("GET", "/fapi/v1/openOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY", "a") + "]");
    binance.reply("GET", "/fapi/v1/openAlgoOrders",
                  "[" + binance_algo_order_json(2148627, "TAKE_PROFIT", "SELL", "tp-1", "750.000", "750.000") + "," +
                      binance_algo_order_json(2148628, "STOP_MARKET", "SELL", "sl-1", "28000") + "]");
    auto orders = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(last_query("/fapi/v1/openAlgoOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    // One plain order and two conditional ones give three entries, plain first, with the order
    // inside each answer kept.
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "1");
    EXPECT_EQ((*orders)[1].exchange_order_id.value, "2148627");
    EXPECT_EQ((*orders)[1].client_order_id.value, "tp-1");
    // The text "750.000" is read as the number 750, and a TAKE_PROFIT sell becomes a stop-limit
    // that waits for a rise. Trigger and limit price happen to be equal here, and both are filled.
    EXPECT_EQ((*orders)[1].order_type, OrderType::stop_limit(Direction::Up, 750));
    EXPECT_EQ((*orders)[1].price, 750.0);
    EXPECT_EQ((*orders)[1].quantity, 0.01);
    EXPECT_EQ((*orders)[1].side, OrderSide::Sell);
    EXPECT_EQ((*orders)[2].order_type, OrderType::stop_market(Direction::Down, 28000));
    // The plain order shape has a single time. For an algo record it is taken from its createTime,
    // in milliseconds.
    EXPECT_EQ((*orders)[2].orig.time, 1750514941540u);

    // Every symbol: neither query names one. A failing half fails the list.
    binance.reply("GET", "/fapi/v1/openAlgoOrders", binance_error(-1003, "Too many requests."), 429);
    auto failed = run(c.get_open_orders(std::nullopt, std::nullopt));
    // The plain list could be read, but returning it alone would make the stops look absent. A
    // caller could then believe a position had no stop, so the whole call fails.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(last_query("/fapi/v1/openAlgoOrders"), "timestamp=<ms>&signature=<hex>");
}

TEST_F(BinanceLinearTest, CancelAllClearsBothServicesAndFailsWhenEitherFails) {
    const Client& c = client();
    const std::string done = R"({"code":200,"msg":"The operation of cancel all open order is done."})";
    // Each service has its own body and status, so one can fail while the other succeeds.
    struct Row {
        std::string name;
        std::string plain;
        unsigned plain_status;
        std::string algo;
        unsigned algo_status;
        bool succeeds;
    };
    // Success needs both services. The third row matters most: after the plain cancel has failed,
    // the algo cancel is still sent, so a fault on one side leaves as few orders open as possible.
    const Row rows[] = {
        {"both cleared", done, 200, std::string(korvane_test::binance_cancel_all_algo_answer), 200, true},
        {"the algo service refuses", done, 200, binance_error(-1000, "An unknown error occurred."), 500, false},
        {"the plain service refuses, the algo one is still cleared", binance_error(-1000, "Unknown."), 500,
         std::string(korvane_test::binance_cancel_all_algo_answer), 200, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("DELETE", "/fapi/v1/allOpenOrders", row.plain, row.plain_status);
        binance.reply("DELETE", "/fapi/v1/algoOpenOrders", row.algo, row.algo_status);
        const std::size_t plain_before = sent_to("/fapi/v1/allOpenOrders");
        const std::size_t algo_before = sent_to("/fapi/v1/algoOpenOrders");
        auto cancelled = run(c.cancel_all_orders(btc_usdt, std::nullopt));
        EXPECT_EQ(cancelled.has_value(), row.succeeds);
        // The check asks for growth and not for exactly one request, so it also holds if a failed
        // call is sent more than once.
        EXPECT_GT(sent_to("/fapi/v1/allOpenOrders"), plain_before);
        EXPECT_GT(sent_to("/fapi/v1/algoOpenOrders"), algo_before);
        EXPECT_EQ(last_query("/fapi/v1/algoOpenOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    }
}

TEST_F(BinanceLinearTest, CancelOfAConditionalOrderReachesTheAlgoService) {
    const Client& c = client();
    // The plain service does not know algo ids and answers -2011. That code is what makes the
    // client turn to the algo service.
    binance.reply("DELETE", "/fapi/v1/order", binance_error(-2011, "Unknown order sent."), 400);
    binance.reply("GET", "/fapi/v1/algoOrder",
                  binance_algo_order_json(2146760, "STOP_MARKET", "SELL", "6B2I9XVcJpCjqPAJ4YoFX7", "29000"));
    binance.reply("DELETE", "/fapi/v1/algoOrder",
                  R"({"algoId":2146760,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX7","code":"200","msg":"success"})");
    struct Row {
        std::string name;
        zv_core::OrderId id;
        std::string plain_query;
        std::string look_up;
    };
    // Whichever way the caller names the order, the plain service is asked first with its own
    // parameter, and the look-up then uses the matching algo parameter. The look-up names no
    // symbol.
    const Row rows[] = {
        {"by algo id", zv_core::ExchangeOrderId("2146760"), "orderId=2146760&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>",
         "algoId=2146760&timestamp=<ms>&signature=<hex>"},
        {"by client algo id", zv_core::ClientOrderId("6B2I9XVcJpCjqPAJ4YoFX7"),
         "origClientOrderId=6B2I9XVcJpCjqPAJ4YoFX7&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>",
         "clientAlgoId=6B2I9XVcJpCjqPAJ4YoFX7&timestamp=<ms>&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = sent_to("/fapi/v1/algoOrder");
        auto cancelled = run(c.cancel_order({btc_usdt, row.id, std::nullopt}));
        ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/order"), row.plain_query);
        const auto algo_requests = binance.requests_to("/fapi/v1/algoOrder");
        // Two new requests are expected, the look-up and then the cancel. The old size is also the
        // index of the first new request, which is how the look-up is picked out below.
        ASSERT_EQ(algo_requests.size(), before + 2);
        EXPECT_EQ(algo_requests[before].method, "GET");
        EXPECT_EQ(query_without_stamp(algo_requests[before]), row.look_up);
        EXPECT_EQ(binance.requests_to("/fapi/v1/algoOrder").back().method, "DELETE");
        // The cancel names the algo id even when the caller gave a client id: the id is taken from
        // the record that the look-up returned.
        EXPECT_EQ(last_query("/fapi/v1/algoOrder"), "algoId=2146760&timestamp=<ms>&signature=<hex>");
        EXPECT_EQ(cancelled->exchange_order_id.value, "2146760");
        EXPECT_EQ(cancelled->client_order_id.value, "6B2I9XVcJpCjqPAJ4YoFX7");
        // The algo cancel's answer holds little more than the two ids. Type, quantity and side
        // come from the record looked up before, with the status set to CANCELED, which is why the
        // look-up has to come first.
        EXPECT_EQ(cancelled->order_type, OrderType::stop_market(Direction::Down, 29000));
        EXPECT_EQ(cancelled->quantity, 0.01);
        EXPECT_EQ(cancelled->orig.status, "CANCELED");
    }

    // Unknown to both services: the plain refusal, and nothing is cancelled on the algo side.
    binance.reply("GET", "/fapi/v1/algoOrder", binance_error(-2013, "Order does not exist."), 400);
    const std::size_t before = sent_to("/fapi/v1/algoOrder");
    auto unknown = run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("9"), std::nullopt}));
    ASSERT_FALSE(unknown.has_value());
    ASSERT_NE(unknown.error().exchange_error(), nullptr);
    // The caller gets the plain service's -2011 and not the look-up's -2013, so an unknown order
    // reads the same whether or not the algo service was asked.
    EXPECT_EQ(unknown.error().exchange_error()->code, -2011);
    // One request more means that the look-up was made and no cancel followed it; the method check
    // after it confirms this.
    EXPECT_EQ(sent_to("/fapi/v1/algoOrder"), before + 1);
    EXPECT_EQ(binance.requests_to("/fapi/v1/algoOrder").back().method, "GET");

    // Any other refusal of the plain cancel is the answer: the algo service is not asked.
    const std::size_t asked = sent_to("/fapi/v1/algoOrder");
    binance.reply("DELETE", "/fapi/v1/order", binance_error(-1121, "Invalid symbol."), 400);
    EXPECT_FALSE(run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("2146760"), std::nullopt})).has_value());
    // -1121 complains about the symbol and does not say that the order is unknown, so there is no
    // reason to look elsewhere. The count has to stay where it was.
    EXPECT_EQ(sent_to("/fapi/v1/algoOrder"), asked);
}

TEST_F(BinanceLinearTest, ABatchSendsItsConditionalEntriesToTheAlgoServiceOneByOne) {
    const Client& c = client();
    // The batch endpoint is given two entries, because of the four requests below just two are
    // plain.
    binance.reply("POST", "/fapi/v1/batchOrders",
                  "[" + binance_linear_order_json(11, "LIMIT", "BUY", "p1") + "," +
                      binance_linear_order_json(12, "LIMIT", "BUY", "p2") + "]");
    // The counter numbers the stops that were accepted. It is raised before use, so the first
    // accepted one gets 901; the refused s2 does not use up a number.
    int placed_algo = 0;
    // A fixed reply could not tell the entries apart. This handler reads each request's own
    // parameters, refuses s2 and builds the other answers from what was sent.
    binance.route("POST", "/fapi/v1/algoOrder", [&placed_algo](const RecordedRequest& request) {
        auto params = korvane_test::query_params(request.target);
        if (params["clientAlgoId"] == "s2")
            return MockReply::text(400, binance_error(-2021, "Order would immediately trigger."));
        ++placed_algo;
        return MockReply::text(200, binance_algo_order_json(900 + placed_algo, params["type"], params["side"],
                                                            params["clientAlgoId"], params["triggerPrice"]));
    });
    auto named = [](zv_core::OrderRequest request, const char* id) {
        request.client_order_id = zv_core::ClientOrderId(id);
        return request;
    };
    // Conditional and plain entries alternate on purpose. The client splits them over two
    // services, so a result in request order shows that the answers were merged back and not
    // simply joined.
    const std::vector<zv_core::OrderRequest> requests{
        named(order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000), "s1"),
        named(order(OrderType::limit(), OrderSide::Buy, 0.001, 30000), "p1"),
        named(order(OrderType::stop_limit(Direction::Up, 31000), OrderSide::Buy, 0.01, 31500), "s2"),
        named(order(OrderType::limit(), OrderSide::Buy, 0.001, 30000), "p2"),
    };
    auto placed = run(c.place_batch_order(requests));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    ASSERT_EQ(sent_to("/fapi/v1/batchOrders"), 1u);
    // The decoded parameters are compared, so the expected list can be written as plain JSON; the
    // percent-encoded form is tested with the batch tests further down.
    auto batch = korvane_test::query_params(binance.requests_to("/fapi/v1/batchOrders").back().target);
    EXPECT_EQ(batch.at("batchOrders"),
              R"([{"newClientOrderId":"p1","positionSide":"BOTH","price":"30000","quantity":"0.001","side":"BUY",)"
              R"("symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"},{"newClientOrderId":"p2","positionSide":"BOTH",)"
              R"("price":"30000","quantity":"0.001","side":"BUY","symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"}])");
    auto algo = binance.requests_to("/fapi/v1/algoOrder");
    // Each conditional entry goes out as a request of its own, in the order of the batch. The
    // refusal of one is reported in its own entry and does not fail the call.
    ASSERT_EQ(algo.size(), 2u);
    EXPECT_EQ(query_without_stamp(algo[0]),
              "algoType=CONDITIONAL&clientAlgoId=s1&positionSide=BOTH&quantity=0.01&side=SELL&symbol=BTCUSDT&"
              "timestamp=<ms>&triggerPrice=29000&type=STOP_MARKET&signature=<hex>");
    EXPECT_EQ(query_without_stamp(algo[1]),
              "algoType=CONDITIONAL&clientAlgoId=s2&positionSide=BOTH&price=31500&quantity=0.01&side=BUY&"
              "symbol=BTCUSDT&timestamp=<ms>&triggerPrice=31000&type=STOP&signature=<hex>");
    // In request order; the refused conditional entry keeps its request's facts and the verdict.
    ASSERT_EQ(placed->size(), 4u);
    // Traced by position: stop s1 got 901, p1 got 11 from the batch answer, s2 was refused, and p2
    // got 12. Callers match results to requests by index, so the gap of the refused entry has to
    // be kept.
    EXPECT_EQ((*placed)[0].exchange_order_id.value, "901");
    EXPECT_EQ((*placed)[0].client_order_id.value, "s1");
    EXPECT_EQ((*placed)[1].exchange_order_id.value, "11");
    korvane_test::expect_refused_entry((*placed)[2], "s2", "BTCUSDT", OrderSide::Buy,
                                       OrderType::stop_limit(Direction::Up, 31000));
    EXPECT_EQ(base::json::write((*placed)[2].orig), R"({"code":-2021,"msg":"Order would immediately trigger."})");
    EXPECT_EQ((*placed)[3].exchange_order_id.value, "12");

    // A refused entry of either kind refuses the batch before anything is sent.
    const std::size_t sent = binance.requests().size();
    auto refused = run(c.place_batch_order(
        {order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000),
         order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.0001, 30000)}));
    ASSERT_FALSE(refused.has_value());
    // The first stop is valid and the second is too small. All entries are checked before the
    // first is sent; checking each just before sending would have placed the first stop already.
    EXPECT_EQ(refused.error().to_string(), "The quantity is invalid: 0.0001, quantity must be within: 0.001 and: 1000.0");
    EXPECT_EQ(binance.requests().size(), sent);

    // Only conditional entries: no batch request at all.
    auto conditional_only =
        run(c.place_batch_order({order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000)}));
    ASSERT_TRUE(conditional_only.has_value()) << conditional_only.error().to_string();
    // The one request counted here is that of the mixed batch above. An empty list must not be
    // sent to the batch endpoint.
    EXPECT_EQ(sent_to("/fapi/v1/batchOrders"), 1u);
    EXPECT_EQ(conditional_only->size(), 1u);
}

TEST_F(BinanceLinearTest, PositionsBalanceBookAndFundingRate) {
    const Client& c = client();
    // The position is short, -0.5, and its entry and mark prices differ, so the checks below can
    // tell which of the two a value was computed from.
    binance.reply("GET", "/fapi/v2/positionRisk",
                  R"([{"entryPrice":"30000","marginType":"cross","isAutoAddMargin":"false","isolatedMargin":"0",)"
                  R"("leverage":"10","liquidationPrice":"0","markPrice":"30100","maxNotionalValue":"250000",)"
                  R"("positionAmt":"-0.5","symbol":"BTCUSDT","unRealizedProfit":"-50","positionSide":"BOTH",)"
                  R"("notional":"-15050","isolatedWallet":"0","updateTime":1700000000000}])");
    auto positions = run(c.get_open_positions(btc_usdt, zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(positions->size(), 1u);
    const zv_core::UnifiedPosition& position = positions->front();
    EXPECT_EQ(position.symbol, btc_usdt);
    // The sign of positionAmt moves into position_side, and the quantity is given without it: -0.5
    // becomes 0.5 and OneWayShort.
    EXPECT_EQ(position.quantity, 0.5);
    // The value uses the entry price, 0.5 * 30000 = 15000, and not the answer's notional of 15050
    // at the mark price. The initial margin follows from it with the leverage: 15000 / 10 = 1500.
    EXPECT_EQ(position.value, 15000);
    EXPECT_EQ(position.position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(position.margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(position.initial_margin, 1500);
    EXPECT_EQ(position.unrealized_pnl, -50);

    binance.reply("GET", "/fapi/v2/account",
                  R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,)"
                  R"("multiAssetsMargin":false,"totalInitialMargin":"0","totalMaintMargin":"0","totalWalletBalance":"10.5",)"
                  R"("totalUnrealizedProfit":"0","totalMarginBalance":"0","totalPositionInitialMargin":"0",)"
                  R"("totalOpenOrderInitialMargin":"0","totalCrossWalletBalance":"0","totalCrossUnPnl":"0",)"
                  R"("availableBalance":"7.25","maxWithdrawAmount":"7.25","assets":[{"asset":"USDT","walletBalance":"10.5",)"
                  R"("unrealizedProfit":"0","marginBalance":"10.5","maintMargin":"0","initialMargin":"0",)"
                  R"("positionInitialMargin":"0","openOrderInitialMargin":"0","crossWalletBalance":"10.5",)"
                  R"("crossUnPnl":"0","availableBalance":"7.25","maxWithdrawAmount":"7.25","marginAvailable":true,)"
                  R"("updateTime":0}]})");
    // The call asks for BTC while the answer holds USDT, and USDT is returned: the coin list does
    // not filter the result here. The extra a=b is not sent either.
    auto balances = run(c.get_account_balance(std::vector<std::string>{"BTC"}, zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/account"), "timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(balances->size(), 1u);
    // The total is the asset's walletBalance of 10.5 and the free part its availableBalance of
    // 7.25. The fields this endpoint does not feed stay empty.
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BinanceLinear, "USDT", 10.5, 7.25,
                                                          std::nullopt, std::nullopt, std::nullopt}));

    binance.reply("GET", "/fapi/v1/depth",
                  R"({"lastUpdateId":1027024,"E":1589436922972,"T":1589436922959,"symbol":"ETHUSDT",)"
                  R"("bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})");
    auto book = run(c.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    // The book is public data, so there is no timestamp and no signature. Without extras the depth
    // defaults to 20.
    EXPECT_EQ(last_query("/fapi/v1/depth"), "limit=20&symbol=BTCUSDT");
    EXPECT_EQ(book->symbol, btc_usdt) << "the asked symbol wins over the answer's";
    EXPECT_EQ(book->update_id, 1027024u);
    ASSERT_EQ(book->bids.size(), 1u);
    EXPECT_EQ(book->bids[0].price, 4.0);
    EXPECT_EQ(book->asks[0].quantity, 12.0);
    // The answer holds two times, E and T. The snapshot takes T, which ends in 959, and not E,
    // which ends in 972; the values differ, so a mix-up would be noticed.
    EXPECT_EQ(base::time::to_unix_millis(book->timestamp), 1589436922959);
    ASSERT_TRUE(run(c.get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"limit", "7"}, {"x", "1"}})));
    // limit is the one extra this call takes over, replacing the default; x is dropped.
    EXPECT_EQ(last_query("/fapi/v1/depth"), "limit=7&symbol=BTCUSDT");

    binance.reply("GET", "/fapi/v1/premiumIndex",
                  R"({"symbol":"BTCUSDT","markPrice":"11793.63104562","indexPrice":"11781.80495970",)"
                  R"("estimatedSettlePrice":"11781.16138815","lastFundingRate":"0.00010000","interestRate":"0.00010000",)"
                  R"("nextFundingTime":1597392000000,"time":1597370495002})");
    auto rate = run(c.get_funding_rate(btc_usdt));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/premiumIndex"), "symbol=BTCUSDT");
    EXPECT_EQ(rate->funding_rate, 0.0001);
    EXPECT_EQ(rate->mark_price, 11793.63104562);
    EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), 1597392000000);
    binance.reply("GET", "/fapi/v1/premiumIndex",
                  R"({"symbol":"XYZUSDT","markPrice":"1","indexPrice":"1","estimatedSettlePrice":"1",)"
                  R"("lastFundingRate":"0","interestRate":"0","nextFundingTime":0,"time":0})");
    // Unlike the order book, the funding rate takes its symbol from the answer and looks it up in
    // the symbol list. A symbol that is not listed is an error, even though the caller asked for a
    // known pair.
    EXPECT_EQ(run(c.get_funding_rate(btc_usdt)).error().to_string(), "cannot find symbol info for symbol: XYZUSDT");
}

// ---- batches ------------------------------------------------------------------------------------------

TEST_F(BinanceLinearTest, BatchPlaceEncodesTheListAndSignsTheEncodedText) {
    const Client& c = client();
    binance.reply("POST", "/fapi/v1/batchOrders", "[" + binance_linear_order_json(123, "LIMIT", "BUY") + "]");
    auto placed = run(c.place_batch_order({order(OrderType::limit(), OrderSide::Buy, 0.001, 30000)}));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    ASSERT_EQ(placed->size(), 1u);
    EXPECT_EQ(placed->front().exchange_order_id.value, "123");
    // The list is JSON inside a query parameter, so brackets, quotes, colons and commas are
    // percent-encoded: %5B is [, %22 is a quote and %3A a colon. The signature has to cover this
    // encoded text, or the mock, which checks signatures, would refuse the request.
    EXPECT_EQ(last_query("/fapi/v1/batchOrders"),
              "batchOrders=%5B%7B%22positionSide%22%3A%22BOTH%22%2C%22price%22%3A%2230000%22%2C%22quantity%22%3A%220."
              "001%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%22BTCUSDT%22%2C%22timeInForce%22%3A%22GTC%22%2C%22type%"
              "22%3A%22LIMIT%22%7D%5D&timestamp=<ms>&signature=<hex>");
    // Decoding gives the readable JSON back. Prices and quantities are strings in it, and the
    // members are sorted by name.
    auto sent = korvane_test::query_params(binance.requests_to("/fapi/v1/batchOrders").back().target);
    EXPECT_EQ(sent.at("batchOrders"),
              R"([{"positionSide":"BOTH","price":"30000","quantity":"0.001","side":"BUY","symbol":"BTCUSDT",)"
              R"("timeInForce":"GTC","type":"LIMIT"}])");

    // A partly refused batch returns every entry in request order, the refused one first here:
    // no exchange id, its request's client id, symbol, side and type, and Binance's verdict in orig.
    binance.reply("POST", "/fapi/v1/batchOrders",
                  R"([{"code":-2019,"msg":"Margin is insufficient."},)" + binance_linear_order_json(124, "LIMIT", "BUY") +
                      "]");
    zv_core::OrderRequest first = order(OrderType::limit(), OrderSide::Sell, 0.001, 30000);
    // The refusal in the answer names no order. The client id in the result can therefore only
    // come from the request at the same position, which is why this entry is given one.
    first.client_order_id = zv_core::ClientOrderId("b1");
    auto partly = run(c.place_batch_order({first, order(OrderType::limit(), OrderSide::Buy, 0.001, 30000)}));
    // The call succeeds although an entry was refused. An error for the whole batch would hide
    // that order 124 is live.
    ASSERT_TRUE(partly.has_value()) << "order 124 was placed: " << partly.error().to_string();
    ASSERT_EQ(partly->size(), 2u);
    korvane_test::expect_refused_entry((*partly)[0], "b1", "BTCUSDT", OrderSide::Sell, OrderType::limit());
    EXPECT_EQ(base::json::write((*partly)[0].orig), R"({"code":-2019,"msg":"Margin is insufficient."})");
    EXPECT_EQ((*partly)[1].exchange_order_id.value, "124");
    EXPECT_EQ((*partly)[1].symbol, "BTCUSDT");
}

// The batch cancel reaches plain orders only, answering a stop's entry -2011: that stop is
// cancelled in the algo service and its entry reports it; an id neither service holds keeps the
// batch's verdict.
TEST_F(BinanceLinearTest, ABatchCancelSendsItsStopsToTheAlgoService) {
    const Client& c = client();
    const std::string unknown = binance_error(-2011, "Unknown order sent.");
    // The three entries answer the three cancels below by position: 123 is cancelled, the other
    // two are unknown to the plain service. The same -2011 therefore stands for a stop in one case
    // and for no order at all in the other.
    binance.reply("DELETE", "/fapi/v1/batchOrders",
                  "[" + binance_linear_order_json(123, "LIMIT", "BUY") + "," + unknown + "," + unknown + "]");
    binance.reply("DELETE", "/fapi/v1/order", unknown, 400);
    // Only the id 2146760 is known to the algo service; 999 gets -2013. This lets the two entries
    // with the same batch verdict end differently.
    binance.route("GET", "/fapi/v1/algoOrder", [](const korvane_test::RecordedRequest& request) {
        if (request.target.find("algoId=2146760") == std::string::npos)
            return korvane_test::MockReply::text(400, binance_error(-2013, "Order does not exist."));
        return korvane_test::MockReply::text(
            200, binance_algo_order_json(2146760, "STOP_MARKET", "SELL", "6B2I9XVcJpCjqPAJ4YoFX7", "29000"));
    });
    binance.reply("DELETE", "/fapi/v1/algoOrder",
                  R"({"algoId":2146760,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX7","code":"200","msg":"success"})");
    // The lambda captures nothing: btc_usdt lives at namespace scope and the id comes in as an
    // argument.
    const auto cancel = [](const char* id) {
        return zv_core::CancelOrderRequest{btc_usdt, zv_core::ExchangeOrderId(id), std::nullopt};
    };
    auto entries = run(c.cancel_batch_order({cancel("123"), cancel("2146760"), cancel("999")}));
    ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].exchange_order_id.value, "123");
    EXPECT_EQ((*entries)[1].exchange_order_id.value, "2146760");
    EXPECT_EQ((*entries)[1].client_order_id.value, "6B2I9XVcJpCjqPAJ4YoFX7");
    EXPECT_EQ((*entries)[1].order_type, OrderType::stop_market(Direction::Down, 29000));
    // The empty exchange id marks an entry that was not cancelled, and orig keeps the batch's own
    // -2011 and not the look-up's -2013.
    EXPECT_EQ((*entries)[2].exchange_order_id.value, "") << "neither service holds it";
    EXPECT_EQ(base::json::write((*entries)[2].orig), R"({"code":-2011,"msg":"Unknown order sent."})");
    const auto algo_cancels = binance.requests_to("/fapi/v1/algoOrder");
    ASSERT_FALSE(algo_cancels.empty());
    // The last algo request is the look-up for 999. It found nothing, so no cancel came after it.
    EXPECT_EQ(algo_cancels.back().method, "GET");
    std::size_t deletes = 0;
    // The comparison counts as 1 or 0, so the sum is the number of DELETE requests. Exactly one
    // stop existed, so one is expected.
    for (const auto& request : algo_cancels) deletes += request.method == "DELETE";
    EXPECT_EQ(deletes, 1u);
}

TEST_F(BinanceLinearTest, BatchCancelByIdsOrClientIdsAndBatchReplace) {
    const Client& c = client();
    binance.reply("DELETE", "/fapi/v1/batchOrders",
                  "[" + binance_linear_order_json(123, "LIMIT", "BUY") + "," +
                      binance_linear_order_json(456, "LIMIT", "BUY") + "]");
    // The pair is optional in this helper so that the missing-pair case further down can be built
    // with it too.
    auto cancel = [](std::optional<CurrencyPair> pair, zv_core::OrderId id) {
        return zv_core::CancelOrderRequest{std::move(pair), std::move(id), std::nullopt};
    };
    // The capture has to be in place before the call, because it collects what is logged while it
    // lives. The lines checked here are written at debug level.
    base::log::ScopedCapture capture(base::log::Level::Debug);
    auto by_ids = run(c.cancel_batch_order({cancel(btc_usdt, zv_core::ExchangeOrderId("123")),
                                            cancel(CurrencyPair("ETH", "USDT"), zv_core::ExchangeOrderId("456"))}));
    ASSERT_TRUE(by_ids.has_value()) << by_ids.error().to_string();
    EXPECT_EQ(by_ids->size(), 2u);
    // Exchange ids go out as a list of bare numbers, [123,456] once decoded. Client ids, further
    // down, go out under another parameter as quoted strings.
    EXPECT_EQ(last_query("/fapi/v1/batchOrders"),
              "orderIdList=%5B123%2C456%5D&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    auto records = capture->messages("zv_exchanges::binance::linear::rest::client");
    EXPECT_NE(std::find(records.begin(), records.end(),
                        "order_req_arr_clientorderid: [], order_req_arr_orderid: [123, 456]"),
              records.end());
    ASSERT_TRUE(run(c.cancel_batch_order({cancel(btc_usdt, zv_core::ClientOrderId("a1")),
                                          cancel(btc_usdt, zv_core::ClientOrderId("b2"))})));
    EXPECT_EQ(last_query("/fapi/v1/batchOrders"),
              "origClientOrderIdList=%5B%22a1%22%2C%22b2%22%5D&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    records = capture->messages("zv_exchanges::binance::linear::rest::client");
    EXPECT_NE(std::find(records.begin(), records.end(),
                        R"(order_req_arr_clientorderid: ["a1", "b2"], order_req_arr_orderid: [])"),
              records.end());

    // The refusals that follow are made by the client alone. One count taken here and compared
    // after the last of them covers them all.
    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(c.cancel_batch_order({cancel(std::nullopt, zv_core::ExchangeOrderId("1"))})).error().to_string(),
              "Symbol is required!");
    // Exchange ids are held as text but sent as numbers in the list, so each must parse as an
    // unsigned integer. "12a" fails that before anything is sent.
    EXPECT_EQ(run(c.cancel_batch_order({cancel(btc_usdt, zv_core::ExchangeOrderId("12a"))})).error().to_string(),
              "Type: ParsingError Message: Unable to parse batch cancel exchange order id to u64: invalid digit found "
              "in string Code None");
    // An empty list is refused as well: there is no entry from which a symbol or an id could be
    // taken.
    EXPECT_FALSE(run(c.cancel_batch_order({})).has_value());
    // One request names its orders one way: a mixed list is refused whole, not sent without its
    // client ids (whose orders would stay open).
    EXPECT_EQ(run(c.cancel_batch_order({cancel(btc_usdt, zv_core::ExchangeOrderId("123")),
                                        cancel(btc_usdt, zv_core::ClientOrderId("a1"))}))
                  .error()
                  .to_string(),
              "A batch cancel takes either exchange order ids or client order ids, not both");
    EXPECT_EQ(binance.requests().size(), sent);

    binance.reply("PUT", "/fapi/v1/batchOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY") + "]");
    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = btc_usdt;
    replace.side = OrderSide::Buy;
    replace.quantity = 0.001;
    replace.price = 30000;
    replace.order_id = zv_core::ExchangeOrderId("9");
    replace.client_order_id = zv_core::ClientOrderId("x1");
    replace.post_only = true;
    ASSERT_TRUE(run(c.replace_batch_order({replace})));
    // Both ids are set on this replacement, and the client id is the one sent. post_only leaves no
    // trace in the request either.
    auto sent_replace = korvane_test::query_params(binance.requests_to("/fapi/v1/batchOrders").back().target);
    EXPECT_EQ(sent_replace.at("batchOrders"),
              R"([{"origClientOrderId":"x1","price":"30000","quantity":"0.001","side":"BUY","symbol":"BTCUSDT"}])");
}

// ---- the unified interface and the registry ------------------------------------------------------------

TEST_F(BinanceLinearTest, UnifiedAdapterRefusesSpotMarginInfoAndTheRegistryBuildsTheClient) {
    client();
    // A temporary client is moved into the adapter, which then owns it. The calls below go through
    // the general interface, where some answers, such as the base URL, have to be awaited.
    UnifiedClient unified(Client(std::move(*built.client)));
    built.client.reset();
    EXPECT_EQ(unified.exchange(), zv_core::Exchange::BinanceLinear);
    EXPECT_EQ(unified.client_id(), "binance-linear_contract");
    EXPECT_EQ(run(unified.base_url()), "fapi.binance.com");
    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(unified.get_spot_margin_info({"BTC"})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceLinear has yet to implement "
              "get_spot_margin_info");
    // An operation this exchange client does not offer is answered with an error that names it,
    // and without a request.
    EXPECT_EQ(binance.requests().size(), sent);
    auto symbols = run(unified.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    // The symbol list holds two entries, and the given pair narrows the result to one.
    EXPECT_EQ(symbols->size(), 1u);

    // The registry builds its client itself, so the mock cannot be passed in as it is elsewhere.
    // This variable sends connections for the Binance host to the mock and has to be set before
    // the registry runs.
    setenv("KORVANE_CONNECT_TO", binance.RoutedMock::connect_to({"fapi.binance.com"}).c_str(), 1);
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::BinanceLinear, Environment::Mainnet,
                                                            "test-key", "test-secret", "");
    // With a cache of its own the registry's client cannot reuse the stored symbol list, so it has
    // to ask the exchange again. That gives the second exchange info request counted at the end.
    auto other_cache = zv_exchanges::client::make_in_memory_cache(4);
    auto registry = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, other_cache));
    // The variable is removed before the ASSERT. A failing ASSERT leaves the test at once, and the
    // setting would otherwise stay in the process for the tests that run after it.
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(registry.has_value()) << registry.error().to_string();
    EXPECT_EQ((*registry)->exchange(), zv_core::Exchange::BinanceLinear);
    EXPECT_EQ(sent_to("/fapi/v1/exchangeInfo"), 2u);
}

}  // namespace

namespace {

TEST_F(BinanceLinearTest, RawResponsesAreLoggedUnderTheClientsTargetTheBalanceAtInfo) {
    const Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    // An empty array arrives where an object is expected. The status is 200, so the request itself
    // counts as answered, and it is the reading that fails.
    binance.reply("GET", "/fapi/v2/account", "[]");
    // At this level debug records are left out. The order's raw response is logged at debug and
    // the balance's at info, so a single message is expected from the two calls.
    base::log::ScopedCapture capture(base::log::Level::Info);
    ASSERT_TRUE(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 0.01, 30000))));
    auto balance = run(c.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(balance.has_value());
    EXPECT_EQ(balance.error().to_string().find("Type: ParsingError Message: Unable to parse order: "), 0u);
    auto messages = capture->messages("zv_exchanges::binance::linear::rest::client");
    ASSERT_EQ(messages.size(), 1u) << "place_order logs at debug level";
    // Calling rfind with position 0 looks for the text at the start only, so equality with 0 means
    // "begins with". The raw response is logged even though it could not be read, which is when it
    // is needed most.
    EXPECT_EQ(messages[0].rfind("Raw response from [get_account_balance]: status: 200", 0), 0u) << messages[0];
    const std::string all = fmt::format("{}", fmt::join(messages, "\n"));
    EXPECT_EQ(all.find("test-secret"), std::string::npos);
}

}  // namespace

namespace {

// Every signed request shows its complete URI at debug level before it is sent; public requests
// show none, and no record holds the key or the secret.
TEST_F(BinanceLinearTest, SignedRequestsShowTheirUriAtDebugLevel) {
    const Client& c = client();
    const std::string target = "zv_exchanges::binance::linear::rest::client";
    // Each signed call in the table gets a readable answer, so that a row fails over its log lines
    // and not over the response.
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    binance.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    binance.reply("PUT", "/fapi/v1/order", binance_linear_order_json(1, "LIMIT", "BUY"));
    binance.reply("POST", "/fapi/v1/batchOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY") + "]");
    binance.reply("PUT", "/fapi/v1/batchOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY") + "]");
    binance.reply("GET", "/fapi/v1/premiumIndex",
                  R"({"symbol":"BTCUSDT","markPrice":"1","indexPrice":"1","estimatedSettlePrice":"1",)"
                  R"("lastFundingRate":"0.0001","interestRate":"0","nextFundingTime":1,"time":1})");
    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = btc_usdt;
    replace.quantity = 0.001;
    replace.price = 30000;
    replace.order_id = zv_core::ExchangeOrderId("9");
    const zv_core::OrderRequest limit = order(OrderType::limit(), OrderSide::Buy, 0.001, 30000);

    // The client writes the URI in two forms, as "after sign: " plus the URI or as the bare URI.
    // Both stands for the two lines in that order, and None for public requests, which carry no
    // signature.
    enum class Shown { AfterSign, Plain, Both, None };
    struct Row {
        std::string name;
        // The calls are stored and run later, inside the loop, so that each falls within its own
        // log capture. They refer to locals of this test, which outlive the table.
        std::function<bool()> call;
        std::string path;
        Shown shown;
    };
    const std::vector<Row> rows = {
        {"place_order", [&] { return run(c.place_order(limit)).has_value(); }, "/fapi/v1/order", Shown::Plain},
        {"cancel_order",
         [&] {
             return run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("1"), std::nullopt})).has_value();
         },
         "/fapi/v1/order", Shown::AfterSign},
        {"replace_order", [&] { return run(c.replace_order(replace)).has_value(); }, "/fapi/v1/order", Shown::Plain},
        {"place_batch_order", [&] { return run(c.place_batch_order({limit})).has_value(); }, "/fapi/v1/batchOrders",
         Shown::AfterSign},
        {"replace_batch_order", [&] { return run(c.replace_batch_order({replace})).has_value(); },
         "/fapi/v1/batchOrders", Shown::Both},
        {"get_funding_rate", [&] { return run(c.get_funding_rate(btc_usdt)).has_value(); }, "/fapi/v1/premiumIndex",
         Shown::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps the records of one call from showing up in the next
        // one's comparison.
        base::log::ScopedCapture capture(base::log::Level::Trace);
        ASSERT_TRUE(row.call());
        auto requests = binance.requests_to(row.path);
        ASSERT_FALSE(requests.empty());
        // The expected URI is built from the request that the mock received, timestamp and
        // signature included. The logged line must match what was sent to the last character.
        const std::string uri = "https://fapi.binance.com" + requests.back().target;
        std::vector<std::string> shown;
        // Raw responses and messages that start with a brace are left out, so the exact comparison
        // below concerns the remaining records, the URI lines.
        for (const std::string& message : capture->messages(target))
            if (message.rfind("Raw response", 0) != 0 && message.rfind("{", 0) != 0) shown.push_back(message);
        switch (row.shown) {
            case Shown::AfterSign: EXPECT_EQ(shown, std::vector<std::string>{"after sign: " + uri}); break;
            case Shown::Plain: EXPECT_EQ(shown, std::vector<std::string>{uri}); break;
            case Shown::Both: EXPECT_EQ(shown, (std::vector<std::string>{"after sign: " + uri, uri})); break;
            case Shown::None: EXPECT_EQ(shown, std::vector<std::string>{}); break;
        }
        // This guards the table itself: a row that expects a URI in the log must belong to a
        // request that was really signed.
        if (row.shown != Shown::None) {
            EXPECT_NE(uri.find("&signature="), std::string::npos);
        }
        // Here the records of all log targets are searched, not just the client's own, so the key
        // or the secret would also be found if another component wrote it.
        for (const auto& entry : capture->entries()) {
            EXPECT_EQ(entry.message.find("test-key"), std::string::npos) << entry.message;
            EXPECT_EQ(entry.message.find("test-secret"), std::string::npos) << entry.message;
        }
    }
}

}  // namespace

namespace {

// ---- conditional orders by trigger direction, and their fate -------------------------------------------

// A stop's Binance type follows its trigger's side of the market: Binance arms a STOP buy when the
// price rises and a STOP sell when it falls, a TAKE_PROFIT the other way. A long's take-profit
// (a sell above the market) sent as STOP_MARKET would trigger at once: Binance refuses it.
TEST_F(BinanceLinearTest, ConditionalTypesFollowTheTriggerDirection) {
    const Client& c = client();
    // With a market price set, the mock can tell whether a trigger would fire at once. At 30000, a
    // sell STOP_MARKET with trigger 31000 already has the price below its trigger and is refused
    // with -2021.
    binance.set_market_price("BTCUSDT", 30000);
    binance.reply("POST", "/fapi/v1/algoOrder", binance_algo_order_json(7, "STOP_MARKET", "SELL", "a", "29000"));
    struct Row {
        std::string name;
        OrderSide side;
        OrderType type;
        std::string sent;
        std::string old_form;  // what went out before, refused; empty where it was right
    };
    // The rows cover both sides, both directions and both the market and the limit form. Sell with
    // Up and buy with Down are take-profits; sell with Down and buy with Up are stops.
    const Row rows[] = {
        {"a long's take-profit: sell above", OrderSide::Sell, OrderType::stop_market(Direction::Up, 31000),
         "TAKE_PROFIT_MARKET", "STOP_MARKET"},
        {"a short's take-profit: buy below", OrderSide::Buy, OrderType::stop_market(Direction::Down, 29000),
         "TAKE_PROFIT_MARKET", "STOP_MARKET"},
        {"a long's stop: sell below", OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), "STOP_MARKET", ""},
        {"a short's stop: buy above", OrderSide::Buy, OrderType::stop_market(Direction::Up, 31000), "STOP_MARKET", ""},
        {"limit take-profit sell above", OrderSide::Sell, OrderType::stop_limit(Direction::Up, 31000), "TAKE_PROFIT",
         "STOP"},
        {"limit take-profit buy below", OrderSide::Buy, OrderType::stop_limit(Direction::Down, 29000), "TAKE_PROFIT",
         "STOP"},
        {"limit stop sell below", OrderSide::Sell, OrderType::stop_limit(Direction::Down, 29000), "STOP", ""},
        {"limit stop buy above", OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), "STOP", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(order(row.type, row.side, 0.01, 30000)));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        auto sent = korvane_test::query_params(binance.requests_to("/fapi/v1/algoOrder").back().target);
        EXPECT_EQ(sent.at("type"), row.sent);
        // Rows whose type is a plain stop have no second form to try, so they end here.
        if (row.old_form.empty()) continue;
        // The very request just accepted is sent again with nothing but its type changed, so the
        // refusal can be put down to the type alone.
        sent["type"] = row.old_form;
        zv_exchanges::QueryParams old(sent.begin(), sent.end());
        // Sending adds a timestamp and a signature of its own. The old signature was made for the
        // earlier parameters, so both are taken out first.
        old.erase("timestamp");
        old.erase("signature");
        auto refused = run(c.core().send(zv_exchanges::binance::HttpMethod::Post, "/fapi/v1/algoOrder", old,
                                         zv_exchanges::binance::Signing::Signed, "probe", "probe"));
        ASSERT_FALSE(refused.has_value());
        ASSERT_NE(refused.error().exchange_error(), nullptr);
        EXPECT_EQ(refused.error().exchange_error()->code, -2021);
    }
    EXPECT_EQ(sent_to("/fapi/v1/order"), 0u);
}

// An entry whose fate is unknown (no answer, a 5xx, -1007) is looked up by its client id: found,
// it is placed; not found, it is reported unknown, never with the empty id that reads "refused".
TEST_F(BinanceLinearTest, ABatchEntryOfUnknownFateIsLookedUpNotReportedRefused) {
    const Client& c = client();
    // The placement always gets -1007 with a 503, so what each row reports depends on the look-up
    // alone.
    binance.reply("POST", "/fapi/v1/algoOrder",
                  binance_error(-1007, "Timeout waiting for response from backend server. Send status unknown; "
                                       "execution status unknown."),
                  503);
    zv_core::OrderRequest stop = order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000);
    // The client id is what the look-up asks for and what the result is identified by when no
    // exchange id is known.
    stop.client_order_id = zv_core::ClientOrderId("sl-9");
    struct Row {
        std::string name;
        std::string look_up;
        unsigned look_up_status;
        std::string id;
    };
    // The stop the look-up finds was made by this placement: created now, not before it was sent.
    std::string made_now = binance_algo_order_json(4004, "STOP_MARKET", "SELL", "sl-9", "29000");
    // This has to match the time that the mock's record carries by default. If it did not, find()
    // would return npos and replace() would throw, so a changed default cannot pass unnoticed.
    const std::string stamp = R"("createTime":1750514941540)";
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    made_now.replace(made_now.find(stamp), stamp.size(), fmt::format(R"("createTime":{})", now_ms));
    // A missing order and a failed look-up lead to the same "(unknown)". Neither proves that the
    // stop was not placed: after a timeout it may still appear.
    const Row rows[] = {
        {"placed after all", made_now, 200, "4004"},
        {"not found", binance_error(-2013, "Order does not exist."), 400, "(unknown)"},
        {"the look-up fails too", binance_error(-1000, "An unknown error occurred."), 500, "(unknown)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("GET", "/fapi/v1/algoOrder", row.look_up, row.look_up_status);
        auto placed = run(c.place_batch_order({stop}));
        // The batch call succeeds even when the entry's fate is unknown; the entry itself carries
        // that information, and other entries of a batch would keep their results.
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        ASSERT_EQ(placed->size(), 1u);
        // The placement and the look-up share this path. That the last request has the look-up's
        // form shows that the question was asked after the failed placement.
        EXPECT_EQ(last_query("/fapi/v1/algoOrder"), "clientAlgoId=sl-9&timestamp=<ms>&signature=<hex>");
        EXPECT_EQ((*placed)[0].exchange_order_id.value, row.id);
        EXPECT_EQ((*placed)[0].client_order_id.value, "sl-9");
    }
}

// A client id names the order last placed under it, whichever service holds it; a triggered
// stop-limit is cancelled by the id its placement returned, as the order it became.
TEST_F(BinanceLinearTest, CancelsReachTheOrderTheIdNames) {
    const Client& c = client();
    // The plain order and the stop deliberately share the client id x-1, and both services would
    // accept a cancel for it. Asking the plain service first would therefore cancel the wrong
    // order.
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(77, "LIMIT", "BUY", "x-1"));
    binance.reply("POST", "/fapi/v1/algoOrder", binance_algo_order_json(2146760, "STOP_MARKET", "SELL", "x-1", "29000"));
    binance.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(77, "LIMIT", "BUY", "x-1"));
    binance.reply("GET", "/fapi/v1/algoOrder", binance_algo_order_json(2146760, "STOP_MARKET", "SELL", "x-1", "29000"));
    binance.reply("DELETE", "/fapi/v1/algoOrder", R"({"algoId":2146760,"clientAlgoId":"x-1","code":"200","msg":"success"})");
    zv_core::OrderRequest entry = order(OrderType::limit(), OrderSide::Buy, 0.01, 30000);
    entry.client_order_id = zv_core::ClientOrderId("x-1");
    zv_core::OrderRequest stop = order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.01, 30000);
    stop.client_order_id = zv_core::ClientOrderId("x-1");
    ASSERT_TRUE(run(c.place_order(entry)));
    // The stop is placed after the plain order, and the client remembers where an id was last
    // used. Swapping these two lines would change which order the cancel should reach.
    ASSERT_TRUE(run(c.place_order(stop)));
    auto cancelled = run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("x-1"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, "2146760") << "the stop, placed last under x-1";
    // The one request is the plain placement. A cancel sent there as a trial would already have
    // removed the order that is meant to stay.
    EXPECT_EQ(sent_to("/fapi/v1/order"), 1u) << "only the placement: the plain order stays";
    ASSERT_EQ(binance.requests_to("/fapi/v1/algoOrder").back().method, "DELETE");
    EXPECT_EQ(last_query("/fapi/v1/algoOrder"), "algoId=2146760&timestamp=<ms>&signature=<hex>");
    // Placed again as a plain order, the id names the plain order.
    ASSERT_TRUE(run(c.place_order(entry)));
    // The id has moved back to the plain service with the latest placement, so the same cancel
    // request now ends with order 77.
    cancelled = run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("x-1"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, "77");
    EXPECT_EQ(binance.requests_to("/fapi/v1/order").back().method, "DELETE");

    // A triggered stop-limit: the algo id is unknown to the plain service, the algo record names
    // the order it became, and that order is cancelled.
    binance.route("DELETE", "/fapi/v1/order", [](const RecordedRequest& request) {
        // The handler accepts a cancel for order 8100 alone. The first attempt with the algo id
        // 2146761 gets -2011, which sends the client on to the look-up.
        const auto params = korvane_test::query_params(request.target);
        if (params.count("orderId") != 0 && params.at("orderId") == "8100")
            return MockReply::text(200, binance_linear_order_json(8100, "LIMIT", "BUY", "engine"));
        return MockReply::text(400, binance_error(-2011, "Unknown order sent."));
    });
    binance.reply("GET", "/fapi/v1/algoOrder",
                  binance_algo_order_json(2146761, "STOP", "BUY", "sl-2", "31000", "31100", "TRIGGERED", "8100"));
    // This counts all requests to the path, whatever their method, so the look-up alone raises it
    // by one.
    const std::size_t algo_deletes = sent_to("/fapi/v1/algoOrder");
    auto triggered = run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("2146761"), std::nullopt}));
    ASSERT_TRUE(triggered.has_value()) << triggered.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/order"), "orderId=8100&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    // The result keeps the algo id and the client id sl-2, by which the caller knows the order.
    // The plain order that was really cancelled, 8100, is found in orig.
    EXPECT_EQ(triggered->exchange_order_id.value, "2146761");
    EXPECT_EQ(triggered->client_order_id.value, "sl-2");
    EXPECT_EQ(triggered->orig.order_id, 8100u);
    EXPECT_EQ(sent_to("/fapi/v1/algoOrder"), algo_deletes + 1) << "one look-up, no algo cancel";
    EXPECT_EQ(binance.requests_to("/fapi/v1/algoOrder").back().method, "GET");

    // On its way to the matching engine (TRIGGERING): the algo service no longer cancels it, so
    // it is looked up again and cancelled as the order it became.
    auto looks = std::make_shared<int>(0);
    binance.route("GET", "/fapi/v1/algoOrder", [looks](const RecordedRequest&) {
        // The first look-up reports TRIGGERING with no order id yet, later ones TRIGGERED with
        // 8100. The counter is held by a shared pointer, so the handler and the check after the
        // call see the same number.
        const bool placed = ++*looks > 1;
        return MockReply::text(200, binance_algo_order_json(2146761, "STOP", "BUY", "sl-2", "31000", "31100",
                                                            placed ? "TRIGGERED" : "TRIGGERING", placed ? "8100" : ""));
    });
    // The refusal of the algo cancel stands for the moment between the two states: the stop has
    // left the algo service, and the order it becomes has to be asked for.
    binance.reply("DELETE", "/fapi/v1/algoOrder", binance_error(-2011, "Unknown order sent."), 400);
    auto triggering = run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("2146761"), std::nullopt}));
    ASSERT_TRUE(triggering.has_value()) << triggering.error().to_string();
    // One look-up came before the refused algo cancel and one after it. More would mean that the
    // client kept asking after it had the order id.
    EXPECT_EQ(*looks, 2);
    EXPECT_EQ(last_query("/fapi/v1/order"), "orderId=8100&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(triggering->exchange_order_id.value, "2146761");
    EXPECT_EQ(triggering->orig.order_id, 8100u);
}

}  // namespace

namespace {

// The stop look-up that tells a plain placement's order from a triggered stop's is itself a call
// that can fail, and its record names the stop's order as text or as a number of any size: the
// plain order found is claimed only where the stops' service is known to hold none that placed
// it, never where that service's answer was lost or refused.
TEST_F(BinanceLinearTest, APlainPlacementsOrderIsClaimedOnlyWhereTheStopsServiceSaysNoStopPlacedIt) {
    client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    // A double holds whole numbers exactly up to 2^53. This one, 9007199254740993, would be
    // rounded to 9007199254740992, so an id that passes through a double becomes its neighbour.
    constexpr unsigned long long beyond_double = 9007199254740993ULL;  // 2^53 + 1
    const auto stop_naming = [](const std::string& client_id, std::string_view status, std::string actual,
                                bool as_number) {
        std::string record = binance_algo_order_json(7001, "STOP_MARKET", "BUY", client_id, "31000", "0.00", status, actual);
        // The builder writes the id as text. To make it a number, the member's opening part, the
        // digits and the closing quote are replaced: for "41" that is 17 + 2 + 1 = 20 characters,
        // written back as 18 without the quotes.
        if (as_number)
            record.replace(record.find(R"("actualOrderId":")"), std::string(R"("actualOrderId":")").size() + actual.size() + 1,
                           R"("actualOrderId":)" + actual);
        return record;
    };
    // found is the id of the plain order that the look-up turns up, and claimed says whether it
    // may be reported as this placement's. The algo body is a function because the client id it
    // has to contain is not known until the loop runs.
    struct Row {
        std::string_view what;
        unsigned long long found;
        std::function<std::string(const std::string&)> algo_body;
        unsigned algo_status;
        bool claimed;
        // An answer that leaves the stop's fate open (a 5xx, a rate limit): the look-up asks again
        // until its bound.
        bool asked_again = false;
    };
    // The order is claimed when the stops' service says it has no such stop, or when its stop
    // names a different order. It is not claimed when the stop names the same order, or when the
    // answer was lost, refused or unreadable.
    const std::vector<Row> rows = {
        {"the stops' service answers 502", 41, [](const std::string&) { return std::string("bad gateway"); }, 502, false,
         true},
        {"the stops' service answers 503", 41,
         [](const std::string&) { return std::string(R"({"code":-1001,"msg":"Internal error; unable to process your request. Please try again."})"); },
         503, false, true},
        {"the stops' service refuses for the rate limit (-1003)", 41,
         [](const std::string&) { return std::string(R"({"code":-1003,"msg":"Too many requests; current limit is 2400 requests per minute."})"); },
         429, false, true},
        {"the stops' service answers what does not read", 41, [](const std::string&) { return std::string("{\"algoId\":"); }, 200,
         false},
        {"the stops' service holds none (-2013)", 41,
         [](const std::string&) { return std::string(R"({"code":-2013,"msg":"Order does not exist."})"); }, 400, true},
        {"the stop names the order as a number", 41,
         [&](const std::string& id) { return stop_naming(id, "TRIGGERED", "41", true); }, 200, false},
        {"the stop, finished, names the order", 41,
         [&](const std::string& id) { return stop_naming(id, "FINISHED", "41", false); }, 200, false},
        {"the stop names an order id beyond a double's integers, as text", beyond_double,
         [&](const std::string& id) { return stop_naming(id, "TRIGGERED", std::to_string(beyond_double), false); }, 200, false},
        {"the stop names an order id beyond a double's integers, as a number", beyond_double,
         [&](const std::string& id) { return stop_naming(id, "TRIGGERED", std::to_string(beyond_double), true); }, 200, false},
        {"the stop names the order one below, which a double rounds to the same", beyond_double,
         [&](const std::string& id) { return stop_naming(id, "TRIGGERED", std::to_string(beyond_double - 1), true); }, 200, true},
        {"the stop names another order, as a number", 41,
         [&](const std::string& id) { return stop_naming(id, "TRIGGERED", "977", true); }, 200, true},
    };
    // Each round uses its own client id, so what an earlier round placed or looked up under its id
    // cannot influence the next.
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string client_id = "lost-" + std::to_string(++round);
        // The placement is lost each time, while the plain look-up set next always finds an order
        // under the id. The outcome thus rests on the stops' service alone.
        binance.reply("POST", "/fapi/v1/order", "bad gateway", 502);
        binance.reply("GET", "/fapi/v1/order",
                      korvane_test::made_as_sent(binance_linear_order_json(row.found, "LIMIT", "BUY", client_id),
                                                 {{R"("origQty":"0.001")", R"("origQty":"0.01")"}}));
        binance.reply("GET", "/fapi/v1/algoOrder", row.algo_body(client_id), row.algo_status);
        zv_core::OrderRequest request = order(OrderType::limit(), OrderSide::Buy, 0.01, 30000);
        request.client_order_id = zv_core::ClientOrderId(client_id);
        // Both counts are taken just before the placement, so the differences below belong to this
        // round.
        const std::size_t stop_look_ups = binance.requests_to("/fapi/v1/algoOrder").size();
        const std::size_t order_reads = binance.requests_to("/fapi/v1/order").size();
        auto placed = run(unified.place_order(request));
        // One call to each service for each try of the look-up: one try, unless the stops'
        // service answered what leaves the fate open.
        const std::size_t tries = binance.requests_to("/fapi/v1/algoOrder").size() - stop_look_ups;
        if (row.asked_again)
            EXPECT_GE(tries, 2u) << "not asked again";
        else
            EXPECT_EQ(tries, 1u);
        // On the plain path there is one placement plus one look-up for each try. With a single
        // try that makes two new requests.
        EXPECT_EQ(binance.requests_to("/fapi/v1/order").size(), order_reads + 1 + tries) << "the placement and its look-up";
        if (row.claimed) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            // The ids are compared as text. For the row one below 2^53 + 1 this also shows that
            // the found id came through unrounded, while the stop's neighbouring id was recognised
            // as a different one.
            EXPECT_EQ(placed->exchange_order_id.value, std::to_string(row.found));
            continue;
        }
        // The message reads the id that was claimed, which exists only if this check fails; on the
        // expected path it is not evaluated.
        ASSERT_FALSE(placed) << "claimed " << placed->exchange_order_id.value;
        ASSERT_NE(placed.error().exchange_error(), nullptr) << placed.error().to_string();
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown)
            << placed.error().to_string();
    }
}

}  // namespace

namespace {

// The stops' service unanswering, its call timed out or its connection dropped each time it is
// asked within the look-up's bound: what it holds under the id is not known, and the plain order
// found is not claimed.
TEST_F(BinanceLinearTest, APlainPlacementsOrderIsNotClaimedWhileTheStopsServiceCannotBeReached) {
    // The client is built by hand here, since the timeouts have to be set before building. The
    // result is assigned to built, so the move below works as in the other tests.
    zv_exchanges::binance::ClientInputs settings = inputs();
    settings.options.request_timeout = std::chrono::milliseconds(300);
    // The bound is five times the timeout of a single call, 1500 against 300 milliseconds, so a
    // stalled service can be asked more than once before the look-up gives up. Short values also
    // keep the test quick.
    settings.options.look_up_timeout = std::chrono::milliseconds(1500);
    built = runner.run(binance_test::build<Client>(std::move(settings)));
    ASSERT_EQ(built.error, "");
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    // The two cases reach the client differently: a stalled call ends by its timeout, a dropped
    // one by the lost connection. Both must lead to the same result.
    for (const bool stalled : {true, false}) {
        SCOPED_TRACE(stalled ? "the stops' service never answers" : "the stops' service drops each call");
        const std::string client_id = stalled ? "unanswered" : "dropped";
        binance.reply("POST", "/fapi/v1/order", "bad gateway", 502);
        binance.reply("GET", "/fapi/v1/order",
                      korvane_test::made_as_sent(binance_linear_order_json(41, "LIMIT", "BUY", client_id),
                                                 {{R"("origQty":"0.001")", R"("origQty":"0.01")"}}));
        binance.route("GET", "/fapi/v1/algoOrder", [stalled](const korvane_test::RecordedRequest&) {
            // The status and body are fillers that should not reach the client as an answer. The
            // conditional below picks which of the reply's two flags is set, stall or drop.
            MockReply reply = MockReply::text(200, "{}");
            (stalled ? reply.stall : reply.drop) = true;
            return reply;
        });
        zv_core::OrderRequest request = order(OrderType::limit(), OrderSide::Buy, 0.01, 30000);
        request.client_order_id = zv_core::ClientOrderId(client_id);
        auto placed = run(unified.place_order(request));
        ASSERT_FALSE(placed) << "claimed " << placed->exchange_order_id.value;
        ASSERT_NE(placed.error().exchange_error(), nullptr) << placed.error().to_string();
        // The plain order was found, yet it could be the product of a triggered stop with the same
        // id. As long as that cannot be ruled out, the placement is reported as unknown and not as
        // placed.
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown)
            << placed.error().to_string();
    }
}

}  // namespace
