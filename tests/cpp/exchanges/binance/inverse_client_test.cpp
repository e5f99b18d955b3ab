// The Binance COIN-M futures client against the local Binance mock.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "exchanges/binance/fixture.hpp"
#include "exchanges/binance/inverse/rest/client.hpp"
#include "exchanges/binance/linear/rest/client.hpp"
#include "exchanges/binance/placed_stops.hpp"

namespace {

using binance_test::ClientTest;
using korvane_test::binance_inverse_order_json;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::binance::inverse::rest::Client;
using zv_exchanges::binance::inverse::rest::UnifiedClient;

// Exercises the COIN-M REST client through building, placing, cancelling, querying and batching
// against a mock exchange. A test sets the mock's canned answers, runs a client call, then
// compares both the decoded result and the request the mock recorded. Canned answers stay in force
// until the same method and path is given another, so the order of replies inside a test matters.
// Timestamps and signatures are masked before queries are compared, which lets whole query strings
// be matched and catches a stray parameter as well as a missing one.
const CurrencyPair btc_usd("BTC", "USD");

// Makes a BTC/USD buy with the quantity counted in contracts. Market and stop-market callers
// usually pass a price of 0, and tests that need a sell, hedge mode or reduce-only change the
// returned request before placing it.
zv_core::OrderRequest order(OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usd;
    request.side = OrderSide::Buy;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

class BinanceInverseTest : public ClientTest<Client> {
protected:
    // Building a client fetches exchange information, so the mock must be able to serve it before
    // a test first asks for a client.
    void SetUp() override { binance.serve_inverse_exchange_info(); }
    std::string last_query(std::string_view path) {
        auto requests = binance.requests_to(path);
        return requests.empty() ? "<none>" : query_without_stamp(requests.back());
    }
};

// Both markets use one testnet host, so cached exchange information told apart by host alone would
// hand one market the other's symbols. The request counts show that each market fetched its own
// list once and that a repeated build fetched nothing.
TEST_F(BinanceInverseTest, BuildsFromTheCacheAndKeepsApartFromUsdMOnTheSharedTestnetHost) {
    binance.serve_linear_exchange_info();
    // USD-M first on testnet, then COIN-M: both fetch their own exchange information.
    auto linear = runner.run(binance_test::build<zv_exchanges::binance::linear::rest::Client>(inputs(Environment::Testnet)));
    // Fatal checks are used for build errors because the following lines dereference the built
    // client.
    ASSERT_EQ(linear.error, "");
    auto inverse = try_build(Environment::Testnet);
    ASSERT_EQ(inverse.error, "");
    EXPECT_EQ(inverse.client->core().base_url(), "testnet.binancefuture.com");
    EXPECT_EQ(inverse.client->core().client_id(), "binance-inverse_contract");
    EXPECT_EQ(sent_to("/dapi/v1/exchangeInfo"), 1u);
    EXPECT_EQ(sent_to("/fapi/v1/exchangeInfo"), 1u);
    // A second build of the same client on the same environment has to come from the cache: the
    // count below is still 1, not 2.
    auto again = try_build(Environment::Testnet);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(sent_to("/dapi/v1/exchangeInfo"), 1u);

    // This map is keyed by the exchange's market symbol, while the entry inside it carries the
    // unified currency pair. Order answers are turned back into pairs by such symbols.
    const auto& btc = inverse.client->unified_symbol_info().at("BTCUSD_PERP");
    EXPECT_EQ(btc.symbol, btc_usd);
    EXPECT_EQ(btc.quantity_precision, 0);
    EXPECT_EQ(btc.price_precision, 0);
    // The tick size of 0.1 stands beside a price precision of 0, so neither can be derived from
    // the other here; both must be kept as separate values.
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.max_qty, 1000);
    EXPECT_EQ(btc.max_amount, 1000);
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.quanto_multiplier, 100);
    // A lookup by pair returns a map keyed by the plain pair name, BTCUSD, without the _PERP
    // suffix that keys the client's own symbol map.
    auto one = inverse.client->get_symbol_info(btc_usd);
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(one->contains("BTCUSD"));
    EXPECT_EQ(inverse.client->get_symbol_info(CurrencyPair("DOGE", "USD")).error().to_string(),
              "Unable to find symbol info for DOGEUSD");
}

// Checks how a pair becomes the symbol parameter on either futures market, by comparing the full
// request target including its query.
TEST_F(BinanceInverseTest, ExchangeInfoOfOnePairNamesItsMarketSymbol) {
    namespace linear = zv_exchanges::binance::linear::rest;
    namespace inverse = zv_exchanges::binance::inverse::rest;
    using zv_exchanges::binance::fetch_exchange_info;
    const Client& coin_m = client();
    struct Case {
        std::optional<CurrencyPair> pair;
        std::string target;
    };
    // Of these inputs, the USD-quoted pair gains the _PERP suffix and the USDT-quoted one does
    // not. Without a pair the target has no query at all, not an empty symbol parameter.
    const std::vector<Case> cases = {
        {CurrencyPair("BTC", "USD"), "/dapi/v1/exchangeInfo?symbol=BTCUSD_PERP"},
        {CurrencyPair("BTC", "USDT"), "/dapi/v1/exchangeInfo?symbol=BTCUSDT"},
        {std::nullopt, "/dapi/v1/exchangeInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto info = run(fetch_exchange_info<inverse::models::SymbolInfoResult>(
            coin_m.core(), inverse::market.exchange_info_path, c.pair));
        ASSERT_TRUE(info.has_value()) << info.error().to_string();
        EXPECT_FALSE(info->symbols.empty());
        // Requests are selected by path without the query, and the newest is this iteration's own;
        // earlier ones include the fetch made while building the client.
        EXPECT_EQ(binance.requests_to("/dapi/v1/exchangeInfo").back().target, c.target);
    }

    // The fixture's set-up serves COIN-M information alone, so the USD-M list has to be added
    // before a USD-M client can be built.
    binance.serve_linear_exchange_info();
    auto usd_m = runner.run(binance_test::build<linear::Client>(inputs(Environment::Mainnet)));
    ASSERT_EQ(usd_m.error, "");
    auto info = run(fetch_exchange_info<linear::models::SymbolInfoResult>(
        usd_m.client->core(), linear::market.exchange_info_path, CurrencyPair("ETH", "USDT")));
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    // The same shared fetch function yields a plain ETHUSDT here, because the path and the market
    // it is asked for belong to USD-M.
    EXPECT_EQ(binance.requests_to("/fapi/v1/exchangeInfo").back().target, "/fapi/v1/exchangeInfo?symbol=ETHUSDT");
}

// Follows a plain order and a stop to their separate endpoints, then checks which mistakes are
// stopped before sending and which can be noticed only in the answer.
TEST_F(BinanceInverseTest, OrdersGoToThePerpetualSymbolAndAreCheckedInContracts) {
    const Client& c = client();
    binance.reply("POST", "/dapi/v1/order", binance_inverse_order_json(5, "BTCUSD_PERP"));
    zv_core::OrderRequest limit = order(OrderType::limit(), 10, 30000);
    // Both flags are set together on purpose: the expected query has positionSide=SHORT and no
    // reduceOnly, since Binance does not accept reduceOnly in hedge mode.
    limit.reduce_only = true;
    limit.hedge_mode = true;
    auto placed = run(c.place_order(limit));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "5");
    // The quantity goes out as the 10 contracts that were requested, with no conversion into coins
    // or dollars.
    EXPECT_EQ(last_query("/dapi/v1/order"),
              "positionSide=SHORT&price=30000&quantity=10&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&timestamp=<ms>&"
              "type=LIMIT&signature=<hex>")
        << "a hedged buy that reduces closes the short side, by its position side alone";
    binance.reply("POST", "/dapi/v1/algoOrder",
                  korvane_test::binance_algo_order_json(9, "STOP_MARKET", "BUY", "", "31000", "0", "NEW", "",
                                                        "BTCUSD_PERP"));
    // The stop is a market order once triggered, so its price of 0 must not appear in the query;
    // 31000 travels as triggerPrice instead.
    ASSERT_TRUE(run(c.place_order(order(OrderType::stop_market(zv_core::Direction::Up, 31000), 3, 0))));
    EXPECT_EQ(last_query("/dapi/v1/algoOrder"),
              "algoType=CONDITIONAL&quantity=3&side=BUY&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=31000&"
              "type=STOP_MARKET&signature=<hex>");
    EXPECT_EQ(sent_to("/dapi/v1/order"), 1u) << "only the limit order";

    // The count of all requests is taken here and compared after the two refusals, which proves
    // that both came from the client's own checks and not from the exchange.
    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(c.place_order(order(OrderType::market(), 2000, 0))).error().to_string(),
              "The order cont value is invalid: 2000, order cont value must be within: 1, and: 1000000");
    // BTC/USDT can be written as a market symbol, as the exchange information test shows, but it
    // is not among the loaded COIN-M symbols, so an order for it is refused.
    zv_core::OrderRequest unknown = order(OrderType::market(), 1, 0);
    unknown.currency_pair = CurrencyPair("BTC", "USDT");
    EXPECT_EQ(run(c.place_order(unknown)).error().to_string(),
              "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }");
    EXPECT_EQ(binance.requests().size(), sent);

    // This order does reach the mock. The symbol in its answer is looked up in the loaded
    // information and not assumed to be the requested one, so an answer naming XRPUSD_PERP turns
    // into an error. It has to follow the count comparison above, since it sends a request.
    binance.reply("POST", "/dapi/v1/order", binance_inverse_order_json(6, "XRPUSD_PERP"));
    EXPECT_EQ(run(c.place_order(order(OrderType::market(), 1, 0))).error().to_string(),
              "Cannot find symbol info for XRPUSD_PERP in exchange BinanceInverse");
}

// Walks through cancelling, listing, positions, balances and funding rates, together with the
// inputs and answers the client turns down.
TEST_F(BinanceInverseTest, CancelQueriesAndRefusals) {
    client();
    // The built client is moved into the unified wrapper, and the fixture's emptied copy is
    // dropped so that nothing later uses a moved-from object. The reference c points inside the
    // wrapper and is valid as long as the wrapper lives.
    UnifiedClient unified(Client(std::move(*built.client)));
    built.client.reset();
    const Client& c = unified.inner();

    std::string cancel_answer = binance_inverse_order_json(7, "BTCUSD_PERP");
    binance.reply("DELETE", "/dapi/v1/order", cancel_answer);
    zv_core::CancelOrderRequest by_id{btc_usd, zv_core::ExchangeOrderId("7"), std::nullopt};
    auto cancelled = run(unified.cancel_order(by_id));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/dapi/v1/order"), "orderId=7&symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");
    // The order kept in orig is written back to JSON and must still carry its average price, as
    // the string "0" and not as a number.
    EXPECT_NE(base::json::write(cancelled->orig).find(R"("average_price":"0")"), std::string::npos);

    // Cancel-all is answered with a code and a message instead of a list of orders, and that has
    // to be read as success.
    binance.reply("DELETE", "/dapi/v1/allOpenOrders",
                  R"({"code":200,"msg":"The operation of cancel all open order is done."})");
    EXPECT_TRUE(run(unified.cancel_all_orders({btc_usd, std::nullopt})).has_value());

    binance.reply("GET", "/dapi/v1/openOrders",
                  "[" + binance_inverse_order_json(1, "BTCUSD_PERP", "0", "5") + "," +
                      binance_inverse_order_json(2, "BTCUSD_PERP", "4.5", "5") + "]");
    // The sign in "+50" is accepted and the limit is sent as the plain number 50. The orderId
    // passes through, while the unknown key x is left out of the query.
    auto orders = run(c.get_open_orders(btc_usd, zv_core::ExtraParams{{"limit", "+50"}, {"orderId", "1"}, {"x", "y"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/dapi/v1/openOrders"),
              "limit=50&orderId=1&symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");
    // The two numbers given for each order decide its price: "0" and "5" give 5.0, while "4.5" and
    // "5" give 4.5. The first wins unless it is zero, in which case the second is used.
    EXPECT_EQ((*orders)[0].price, 5.0);
    EXPECT_EQ((*orders)[1].price, 4.5);
    // The refusals from here to the matching count check must all happen without a request,
    // including the two calls this exchange does not offer.
    const std::size_t sent = binance.requests().size();
    // Zero parses as a number but lies below the lowest accepted limit of 1, so it gets the range
    // message and not the parse message.
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "0"}})).error().to_string(),
              "Invalid limit request params input, only 1 to 1000 are valid!");
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "x"}})).error().to_string(),
              "Unable to parse limit value: x, error: invalid digit found in string");
    // Limits are read as 128-bit numbers: beyond 64 bits still a number out of the range.
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "18446744073709551617"}}))
                  .error()
                  .to_string(),
              "Invalid limit request params input, only 1 to 1000 are valid!");
    // The value is 2^128, one more than the largest unsigned 128-bit number, so it fails while
    // being parsed and gets a different message from the one above.
    EXPECT_EQ(run(c.get_open_orders(std::nullopt,
                                    zv_core::ExtraParams{{"limit", "340282366920938463463374607431768211456"}}))
                  .error()
                  .to_string(),
              "Unable to parse limit value: 340282366920938463463374607431768211456, error: number too large to fit "
              "in target type");
    // The two refusals are worded differently: this call is reported as unsupported by the
    // exchange, the next one as not yet implemented.
    EXPECT_EQ(run(unified.get_order_book_snapshot(btc_usd, std::nullopt)).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceInverse does not support "
              "get_order_book_snapshot");
    EXPECT_EQ(run(unified.get_spot_margin_info({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceInverse has yet to implement "
              "get_spot_margin_info");
    EXPECT_EQ(binance.requests().size(), sent);

    binance.reply("GET", "/dapi/v1/positionRisk",
                  R"([{"symbol":"BTCUSD_PERP","positionAmt":"3","entryPrice":"30000","markPrice":"30100",)"
                  R"("unRealizedProfit":"0.0001","liquidationPrice":"0","leverage":"20","maxQty":"100",)"
                  R"("marginType":"isolated","isolatedMargin":"0.1","isAutoAddMargin":"false","positionSide":"LONG",)"
                  R"("notionalValue":"0.01","isolatedWallet":"0.1","updateTime":1700000000000}])");
    auto positions = run(c.get_open_positions(btc_usd, zv_core::ExtraParams{{"margin_asset", "BTC"}}));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    // A position query names the pair as BTCUSD, without the _PERP suffix that order queries use,
    // and passes the margin asset along with it.
    EXPECT_EQ(last_query("/dapi/v1/positionRisk"), "margin_asset=BTC&pair=BTCUSD&timestamp=<ms>&signature=<hex>");
    // The side comes from positionSide, so LONG becomes the hedge-mode long and not a one-way
    // position with a positive amount.
    EXPECT_EQ(positions->front().position_side, zv_core::PositionSide::HedgeLong);
    EXPECT_EQ(positions->front().margin, zv_core::PositionMargin::Isolated);
    // With no extras at all, the pair is left out of the query and the request still goes out.
    // That differs from extras that lack a margin asset, which are refused below.
    ASSERT_TRUE(run(c.get_open_positions(btc_usd, std::nullopt)));
    EXPECT_EQ(last_query("/dapi/v1/positionRisk"), "timestamp=<ms>&signature=<hex>");
    // A pair with extras but no margin asset is refused, not sent as "margin_asset=".
    const std::size_t asked = sent_to("/dapi/v1/positionRisk");
    // A missing margin asset and an empty one must be treated alike; the count taken above shows
    // that neither reaches the exchange.
    for (const zv_core::ExtraParams& extras : {zv_core::ExtraParams{{"other", "x"}}, zv_core::ExtraParams{{"margin_asset", ""}}})
        EXPECT_EQ(run(c.get_open_positions(btc_usd, extras)).error().to_string(),
                  R"(A position query for a pair needs a non-empty "margin_asset" extra parameter)");
    EXPECT_EQ(sent_to("/dapi/v1/positionRisk"), asked);

    binance.reply("GET", "/dapi/v1/account",
                  R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,"assets":[)"
                  R"({"asset":"BTC","walletBalance":"0.5","unrealizedProfit":"0","marginBalance":"0.5","maintMargin":"0",)"
                  R"("initialMargin":"0","positionInitialMargin":"0","openOrderInitialMargin":"0",)"
                  R"("crossWalletBalance":"0.5","crossUnPnl":"0","availableBalance":"0.4","maxWithdrawAmount":"0.4"}],)"
                  R"("positions":[]})");
    auto balances = run(c.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    // The balance is held in the coin itself: 0.5 BTC with 0.4 BTC free. The three remaining
    // optional fields stay empty for this account answer.
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BinanceInverse, "BTC", 0.5, 0.4,
                                                          std::nullopt, std::nullopt, std::nullopt}));

    binance.reply("GET", "/dapi/v1/premiumIndex",
                  R"([{"symbol":"BTCUSD_PERP","pair":"BTCUSD","markPrice":"11029.69","indexPrice":"11031.3",)"
                  R"("estimatedSettlePrice":"11026.5","lastFundingRate":"0.001","interestRate":"0.0001",)"
                  R"("nextFundingTime":1596096000000,"time":1596094042000}])");
    auto rate = run(c.get_funding_rate(btc_usd));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    // Funding data is public, so the query carries the symbol with neither a timestamp nor a
    // signature. The answer is a list even for one symbol.
    EXPECT_EQ(last_query("/dapi/v1/premiumIndex"), "symbol=BTCUSD_PERP");
    EXPECT_EQ(rate->symbol, btc_usd);
    EXPECT_EQ(rate->funding_rate, 0.001);
    binance.reply("GET", "/dapi/v1/premiumIndex",
                  R"([{"symbol":"ETHUSD_PERP","pair":"ETHUSD","markPrice":"1","indexPrice":"1",)"
                  R"("estimatedSettlePrice":"1","lastFundingRate":"0","interestRate":"0","nextFundingTime":0,"time":0}])");
    // The answer's own symbol is resolved, as with orders, so a rate for ETHUSD_PERP is not passed
    // off as the one for BTC/USD.
    EXPECT_EQ(run(c.get_funding_rate(btc_usd)).error().to_string(), "cannot find symbol info for symbol: ETHUSD_PERP");
    binance.reply("GET", "/dapi/v1/premiumIndex", "[]");
    // An empty list must become an error, because there is no first entry to read.
    EXPECT_FALSE(run(c.get_funding_rate(btc_usd)).has_value());
}

// Checks how batches are packed into a single parameter for placing, cancelling and replacing, all
// on one path told apart by the HTTP method.
TEST_F(BinanceInverseTest, BatchesShareTheFuturesEncoding) {
    const Client& c = client();
    binance.reply("POST", "/dapi/v1/batchOrders", "[" + binance_inverse_order_json(1, "BTCUSD_PERP") + "]");
    auto placed = run(c.place_batch_order({order(OrderType::limit(), 10, 30000)}));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    // The query is decoded first, so the expected text below is readable JSON and not its
    // percent-encoded form. Prices and quantities inside it are strings.
    auto sent = korvane_test::query_params(binance.requests_to("/dapi/v1/batchOrders").back().target);
    EXPECT_EQ(sent.at("batchOrders"),
              R"([{"price":"30000","quantity":"10","side":"BUY","symbol":"BTCUSD_PERP","timeInForce":"GTC","type":"LIMIT"}])");

    binance.reply("DELETE", "/dapi/v1/batchOrders", "[" + binance_inverse_order_json(1, "BTCUSD_PERP") + "]");
    // The capture must be opened before the cancels run, and at debug level, or the records
    // searched for below would not be collected.
    base::log::ScopedCapture capture(base::log::Level::Debug);
    ASSERT_TRUE(run(c.cancel_batch_order({{btc_usd, zv_core::ExchangeOrderId("1"), std::nullopt}})));
    // The encoded value %5B1%5D is [1]: cancelling sends exchange ids as bare numbers, whereas the
    // replace body further down sends the order id as a string.
    EXPECT_EQ(last_query("/dapi/v1/batchOrders"),
              "orderIdList=%5B1%5D&symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");
    // The second cancel names its orders by client id. Its log record must then have the ids in
    // the client list and an empty exchange list, the reverse of the first cancel.
    ASSERT_TRUE(run(c.cancel_batch_order({{btc_usd, zv_core::ClientOrderId("a1"), std::nullopt},
                                          {btc_usd, zv_core::ClientOrderId("b2"), std::nullopt}})));
    const auto records = capture->messages("zv_exchanges::binance::inverse::rest::client");
    for (const char* record : {"order_req_arr_clientorderid: [], order_req_arr_orderid: [1]",
                               R"(order_req_arr_clientorderid: [ClientOrderId("a1"), ClientOrderId("b2")], order_req_arr_orderid: [])"})
        EXPECT_NE(std::find(records.begin(), records.end(), record), records.end()) << record;

    binance.reply("PUT", "/dapi/v1/batchOrders", "[" + binance_inverse_order_json(1, "BTCUSD_PERP") + "]");
    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = btc_usd;
    replace.quantity = 2;
    replace.price = 30100;
    replace.order_id = zv_core::ExchangeOrderId("1");
    ASSERT_TRUE(run(c.replace_batch_order({replace})));
    auto replaced = korvane_test::query_params(binance.requests_to("/dapi/v1/batchOrders").back().target);
    EXPECT_EQ(replaced.at("batchOrders"),
              R"([{"orderId":"1","price":"30100","quantity":"2","side":"BUY","symbol":"BTCUSD_PERP"}])");
}

}  // namespace

namespace {

using korvane_test::binance_algo_order_json;
using korvane_test::binance_error;
using zv_core::Direction;

// COIN-M takes its conditional orders in the algo service, as USD-M does, and names them by
// their trigger's side of the market: a take-profit sent as a stop would trigger at once.
TEST_F(BinanceInverseTest, ConditionalOrdersGoToTheAlgoServiceTypedByTheirTrigger) {
    const Client& c = client();
    // The mock needs a market price to tell on which side a trigger lies: 31000 is above 30000 and
    // 29000 below it.
    binance.set_market_price("BTCUSD_PERP", 30000);
    // One canned answer serves all four rows although its type and side do not fit each of them,
    // so the loop judges the request sent and not the decoded order.
    binance.reply("POST", "/dapi/v1/algoOrder",
                  binance_algo_order_json(7, "STOP_MARKET", "SELL", "c-1", "29000", "0", "NEW", "", "BTCUSD_PERP"));
    // The field old_form holds the type that would be wrong for the row's trigger. It is empty for
    // real stops, which have no such counterpart to probe.
    struct Row {
        std::string name;
        OrderSide side;
        OrderType type;
        std::string sent;
        std::string old_form;
    };
    // Side and direction together select the type. A sell triggered upwards to 31000 is a
    // take-profit, and a sell triggered downwards to 29000 is a stop; the limit kinds drop the
    // _MARKET ending.
    const Row rows[] = {
        {"a long's take-profit: sell above", OrderSide::Sell, OrderType::stop_market(Direction::Up, 31000),
         "TAKE_PROFIT_MARKET", "STOP_MARKET"},
        {"a short's take-profit: buy below", OrderSide::Buy, OrderType::stop_limit(Direction::Down, 29000),
         "TAKE_PROFIT", "STOP"},
        {"a long's stop: sell below", OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), "STOP_MARKET", ""},
        {"a short's stop: buy above", OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), "STOP", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zv_core::OrderRequest request = order(row.type, 3, 30000);
        request.side = row.side;
        auto placed = run(c.place_order(request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        auto sent = korvane_test::query_params(binance.requests_to("/dapi/v1/algoOrder").back().target);
        EXPECT_EQ(sent.at("type"), row.sent);
        EXPECT_EQ(sent.at("algoType"), "CONDITIONAL");
        if (row.old_form.empty()) continue;
        // The parameters just accepted are sent again with nothing but the type changed, so a
        // refusal can be put down to the type. The old timestamp and signature are removed because
        // the signed send adds its own.
        sent["type"] = row.old_form;
        sent.erase("timestamp");
        sent.erase("signature");
        // The probe goes through the core directly, since place_order would pick the right type
        // again. The mock's trigger check comes before the canned answer, so error -2021 is
        // returned even though a success was set for this path.
        auto refused = run(c.core().send(zv_exchanges::binance::HttpMethod::Post, "/dapi/v1/algoOrder",
                                         zv_exchanges::QueryParams(sent.begin(), sent.end()),
                                         zv_exchanges::binance::Signing::Signed, "probe", "probe"));
        ASSERT_FALSE(refused.has_value());
        ASSERT_NE(refused.error().exchange_error(), nullptr);
        EXPECT_EQ(refused.error().exchange_error()->code, -2021);
    }
    // No conditional order may have touched the plain order endpoint, not even as a first attempt.
    EXPECT_EQ(sent_to("/dapi/v1/order"), 0u);

    // Listed after the plain orders, cancelled by id in the algo service, cleared with cancel-all.
    binance.reply("GET", "/dapi/v1/openOrders", "[" + binance_inverse_order_json(5, "BTCUSD_PERP") + "]");
    binance.reply("GET", "/dapi/v1/openAlgoOrders",
                  "[" + binance_algo_order_json(8, "TAKE_PROFIT_MARKET", "SELL", "tp-1", "31000", "0", "NEW", "",
                                                "BTCUSD_PERP") + "]");
    auto open = run(c.get_open_orders(btc_usd, std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    // The size is checked fatally because index 1 is read next. That entry comes from the algo
    // service, after the plain order with id 5.
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ((*open)[1].exchange_order_id.value, "8");
    // Decoding reverses the typing above: a sell TAKE_PROFIT_MARKET at 31000 becomes a stop-market
    // order triggered upwards, so a listed order compares equal to the one that was requested.
    EXPECT_EQ((*open)[1].order_type, OrderType::stop_market(Direction::Up, 31000));
    EXPECT_EQ(last_query("/dapi/v1/openAlgoOrders"), "symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");

    // The id alone does not tell which service holds the order. The plain endpoint answers that it
    // does not know it, and the cancel then has to go on to the algo service instead of returning
    // this error.
    binance.reply("DELETE", "/dapi/v1/order", binance_error(-2011, "Unknown order sent."), 400);
    binance.reply("GET", "/dapi/v1/algoOrder",
                  binance_algo_order_json(8, "TAKE_PROFIT_MARKET", "SELL", "tp-1", "31000", "0", "NEW", "",
                                          "BTCUSD_PERP"));
    binance.reply("DELETE", "/dapi/v1/algoOrder", R"({"algoId":8,"clientAlgoId":"tp-1","code":"200","msg":"success"})");
    auto cancelled = run(c.cancel_order({btc_usd, zv_core::ExchangeOrderId("8"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, "8");
    // The DELETE must be the last request on this path, so a look-up of the order's details has to
    // come before it is cancelled.
    EXPECT_EQ(binance.requests_to("/dapi/v1/algoOrder").back().method, "DELETE");
    EXPECT_EQ(last_query("/dapi/v1/algoOrder"), "algoId=8&timestamp=<ms>&signature=<hex>");

    binance.reply("DELETE", "/dapi/v1/allOpenOrders", R"({"code":200,"msg":"The operation of cancel all open order is done."})");
    ASSERT_TRUE(run(c.cancel_all_orders(btc_usd, std::nullopt)));
    // A plain cancel-all does not cover conditional orders, so a second request has to clear the
    // algo service for the same symbol.
    EXPECT_EQ(last_query("/dapi/v1/algoOpenOrders"), "symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");
}

// A COIN-M close-all stop goes out as USD-M's does: closePosition=true with neither its quantity
// nor reduceOnly, flagged reduce-only or not; a stop that names its size keeps both.
TEST_F(BinanceInverseTest, CloseAllStopsGoOutWithoutQuantityOrReduceOnly) {
    const Client& c = client();
    binance.reply("POST", "/dapi/v1/algoOrder",
                  korvane_test::binance_algo_order_json(7, "STOP_MARKET", "SELL", "c-1", "29000", "0", "NEW", "",
                                                        "BTCUSD_PERP"));
    struct Row {
        std::string name;
        bool reduce_only;
        bool close_all;
        std::string query;
    };
    // All three rows are built with a quantity of 3. Its absence from the close-all queries
    // therefore shows that it was dropped, and the last row shows that an ordinary stop still
    // sends it along with reduceOnly.
    const Row rows[] = {
        {"close-all", false, true,
         "algoType=CONDITIONAL&closePosition=true&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=29000&"
         "type=STOP_MARKET&signature=<hex>"},
        {"close-all flagged reduce-only", true, true,
         "algoType=CONDITIONAL&closePosition=true&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=29000&"
         "type=STOP_MARKET&signature=<hex>"},
        {"a reduce-only stop of 3 contracts", true, false,
         "algoType=CONDITIONAL&quantity=3&reduceOnly=true&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zv_core::OrderRequest request = order(OrderType::stop_market(zv_core::Direction::Down, 29000), 3, 0);
        request.side = OrderSide::Sell;
        request.reduce_only = row.reduce_only;
        // Closing the whole position is requested through an extra parameter, and its presence
        // changes which of the request's regular fields are sent.
        if (row.close_all) request.extra_params = zv_core::ExtraParams{{"closePosition", "true"}};
        auto placed = run(c.place_order(request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/dapi/v1/algoOrder"), row.query);
    }
}

// Every stop placed is noted as it is sent, for the account's user-data stream: named by its id
// once its answer comes, or once a look-up finds it under a client id korvane made; dropped when
// refused; kept, unnamed, while its fate is unknown.
TEST_F(BinanceInverseTest, EveryStopPlacedIsNotedForTheStreamUntilRefused) {
    client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    // The register of placed stops belongs to the process and outlives this client, so entries
    // from earlier rows stay in it. That is why each row needs a client id of its own.
    const auto stops = zv_exchanges::binance::process_placed_stops();
    const std::string account = zv_exchanges::binance::account_of(unified.inner().core().rkey());
    const std::string unknown_status = korvane_test::binance_error(
        -1007, "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
    // The noted field separates three outcomes: a real id, 0 for a stop kept without a known id,
    // and no value for a stop that was dropped.
    struct Row {
        const char* what;
        std::string answer;
        unsigned status;
        std::string held;  // the look-up's answer; none: the mock's own, a stop it does not hold
        std::optional<std::uint64_t> noted;  // the id noted; none: nothing kept
    };
    // This id is a placeholder inside the canned answers. Each row swaps in the client id it
    // really sends, because the rows are written before those ids exist.
    const std::string id =
        zv_core::generate_client_order_id(boost::uuids::uuid{}, zv_core::Exchange::BinanceInverse).value;
    // The quantity is changed from 0.01 to 3 so that the record matches the order the loop places,
    // and a look-up finds a stop equal to the one sent.
    const auto record = [&](unsigned long long algo_id) {
        return korvane_test::made_as_sent(korvane_test::binance_algo_order_json(algo_id, "STOP_MARKET", "BUY", id,
                                                                                "31000", "0", "NEW", "", "BTCUSD_PERP"),
                                          {{R"("quantity":"0.01")", R"("quantity":"3")"}});
    };
    // A 503 with nothing found leaves the note at 0, while error -1007 followed by a successful
    // look-up names it 41. The clear refusal -2021 removes the note, since that stop cannot exist.
    const std::vector<Row> rows = {
        {"answered", record(7), 200, "", 7},
        {"refused", korvane_test::binance_error(-2021, "Order would immediately trigger."), 400, "", std::nullopt},
        {"its fate unknown, held nowhere", "unavailable", 503, "", 0},
        {"its fate unknown, found", unknown_status, 400, record(41), 41},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A client id of korvane's own making, another for each row.
        const std::string client_id =
            zv_core::generate_client_order_id(boost::uuids::uuid{}, zv_core::Exchange::BinanceInverse).value;
        // If two generated ids were equal, rows would share one note and could pass on each
        // other's result.
        ASSERT_NE(client_id, id);
        auto answer = row.answer;
        auto held = row.held;
        for (std::string* text : {&answer, &held})
            if (auto at = text->find(id); at != std::string::npos) text->replace(at, id.size(), client_id);
        binance.reply("POST", "/dapi/v1/algoOrder", answer, row.status);
        // The look-up's answer is set in each row, because a reply from an earlier row would
        // otherwise still be in force.
        if (!held.empty()) binance.reply("GET", "/dapi/v1/algoOrder", held);
        else binance.reply("GET", "/dapi/v1/algoOrder", korvane_test::binance_error(-2013, "Order does not exist."), 400);
        zv_core::OrderRequest request = order(OrderType::stop_market(zv_core::Direction::Up, 31000), 3, 0);
        request.client_order_id = zv_core::ClientOrderId(client_id);
        (void)run(unified.place_order(request));
        const auto noted = stops->find(zv_core::Exchange::BinanceInverse, account, client_id);
        // Presence is compared fatally before the note is read, and a row that expects no note
        // ends at the next line.
        ASSERT_EQ(noted.has_value(), row.noted.has_value());
        if (!noted) continue;
        EXPECT_EQ(noted->algo_id, *row.noted);
        EXPECT_EQ(noted->symbol, "BTCUSD_PERP");
        EXPECT_EQ(noted->order_type, "STOP_MARKET");
        EXPECT_EQ(noted->trigger_price, "31000");
        EXPECT_EQ(noted->quantity, 3.0);
    }
}

}  // namespace

namespace {

// A plain order or a stop whose placement is answered 502 or -1007 ("execution status unknown")
// is looked up by its client id in the service it went to, signed: found, it is placed; held
// nowhere (the mock's -2013), its fate is unknown, the client id named.
TEST_F(BinanceInverseTest, APlacementOfUnknownFateIsLookedUpByItsClientIdInItsService) {
    client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    // This error arrives with status 400, like an ordinary refusal, so the client has to recognise
    // the unknown fate by the error code and not by the HTTP status.
    const std::string unknown_status = korvane_test::binance_error(
        -1007, "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
    struct Row {
        const char* what;
        bool stop;
        std::string answer;
        unsigned status;
        std::string held;  // the look-up's answer; none: the mock's own, an order it does not hold
    };
    // The rows held nowhere first: the mock answers their look-ups itself.
    const std::vector<Row> rows = {
        {"plain, -1007, held nowhere", false, unknown_status, 400, ""},
        {"stop, a 503, held nowhere", true, "unavailable", 503, ""},
        {"plain, a 502, found", false, "bad gateway", 502,
         korvane_test::made_as_sent(binance_inverse_order_json(41, "BTCUSD_PERP"), {{R"("origQty":"10")", R"("origQty":"3")"}})},
        {"stop, -1007, found", true, unknown_status, 400,
         korvane_test::made_as_sent(korvane_test::binance_algo_order_json(3000000000000041, "STOP_MARKET", "BUY", "c1",
                                                                          "31000", "0", "NEW", "", "BTCUSD_PERP"),
                                    {{R"("quantity":"0.01")", R"("quantity":"3")"}})},
    };
    // Every row uses client id c1, and the path depends on whether the order is a stop, so the
    // look-up must go to the service that took the placement.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.stop ? "/dapi/v1/algoOrder" : "/dapi/v1/order";
        binance.reply("POST", path, row.answer, row.status);
        if (!row.held.empty()) binance.reply("GET", path, row.held);
        zv_core::OrderRequest request =
            order(row.stop ? OrderType::stop_market(zv_core::Direction::Up, 31000) : OrderType::limit(), 3, 30000);
        request.client_order_id = zv_core::ClientOrderId("c1");
        auto placed = run(unified.place_order(request));
        // Placement and look-up share a path, so the GET requests are picked out by method.
        // Requests from earlier rows are in the list too, and the last GET belongs to the current
        // row.
        std::vector<std::string> look_ups;
        for (const korvane_test::RecordedRequest& sent : binance.requests_to(path))
            if (sent.method == "GET") look_ups.push_back(query_without_stamp(sent));
        ASSERT_FALSE(look_ups.empty());
        // The algo service is asked by clientAlgoId alone, while the plain service also needs the
        // symbol beside origClientOrderId. Both look-ups are signed.
        EXPECT_EQ(look_ups.back(), row.stop ? "clientAlgoId=c1&timestamp=<ms>&signature=<hex>"
                                            : "origClientOrderId=c1&symbol=BTCUSD_PERP&timestamp=<ms>&signature=<hex>");
        if (!row.held.empty()) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            // The algo id 3000000000000041 does not fit in 32 bits, so this also shows that a
            // large id comes through the look-up unchanged.
            EXPECT_EQ(placed->exchange_order_id.value, row.stop ? "3000000000000041" : "41");
            EXPECT_EQ(placed->client_order_id.value, "c1");
            continue;
        }
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        // The distinct error kind lets a caller tell an order that may exist from one that was
        // refused. The client id in the message gives it something to search for.
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"c1\""), std::string::npos)
            << placed.error().to_string();
    }
}

// A COIN-M close-all stop (closePosition=true) goes out as Binance takes it: no quantity and no
// reduceOnly beside closePosition, in one-way and hedge mode, flagged reduce-only or not; in hedge
// mode its position side is the side it closes (a sell closes the long, a buy the short).
TEST_F(BinanceInverseTest, CloseAllStopsGoOutWithoutQuantityOrReduceOnlyInEitherMode) {
    const Client& c = client();
    binance.reply("POST", "/dapi/v1/algoOrder",
                  korvane_test::binance_algo_order_json(9, "STOP_MARKET", "SELL", "", "29000", "0", "NEW", "",
                                                        "BTCUSD_PERP"));
    struct Row {
        std::string name;
        OrderSide side;
        zv_core::Direction direction;
        bool reduce_only;
        bool hedge_mode;
        std::string query;
    };
    // Each row pairs a sell with a downward trigger or a buy with an upward one, so the type is
    // STOP_MARKET throughout. One-way rows carry no positionSide; in hedge mode the sell names
    // LONG and the buy names SHORT.
    const Row rows[] = {
        {"one-way sell", OrderSide::Sell, zv_core::Direction::Down, false, false,
         "algoType=CONDITIONAL&closePosition=true&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=29000&"
         "type=STOP_MARKET&signature=<hex>"},
        {"one-way sell flagged reduce-only", OrderSide::Sell, zv_core::Direction::Down, true, false,
         "algoType=CONDITIONAL&closePosition=true&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=29000&"
         "type=STOP_MARKET&signature=<hex>"},
        {"one-way buy flagged reduce-only", OrderSide::Buy, zv_core::Direction::Up, true, false,
         "algoType=CONDITIONAL&closePosition=true&side=BUY&symbol=BTCUSD_PERP&timestamp=<ms>&triggerPrice=29000&"
         "type=STOP_MARKET&signature=<hex>"},
        {"hedge sell closes the long", OrderSide::Sell, zv_core::Direction::Down, false, true,
         "algoType=CONDITIONAL&closePosition=true&positionSide=LONG&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
        {"hedge sell flagged reduce-only closes the long", OrderSide::Sell, zv_core::Direction::Down, true, true,
         "algoType=CONDITIONAL&closePosition=true&positionSide=LONG&side=SELL&symbol=BTCUSD_PERP&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
        {"hedge buy closes the short", OrderSide::Buy, zv_core::Direction::Up, false, true,
         "algoType=CONDITIONAL&closePosition=true&positionSide=SHORT&side=BUY&symbol=BTCUSD_PERP&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
        {"hedge buy flagged reduce-only closes the short", OrderSide::Buy, zv_core::Direction::Up, true, true,
         "algoType=CONDITIONAL&closePosition=true&positionSide=SHORT&side=BUY&symbol=BTCUSD_PERP&timestamp=<ms>&"
         "triggerPrice=29000&type=STOP_MARKET&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A quantity of 1 is set in every row and must not show up in the query, because
        // closePosition covers whatever the position holds.
        zv_core::OrderRequest request = order(OrderType::stop_market(row.direction, 29000), 1, 0);
        request.side = row.side;
        request.reduce_only = row.reduce_only;
        request.hedge_mode = row.hedge_mode;
        request.extra_params = zv_core::ExtraParams{{"closePosition", "true"}};
        auto placed = run(c.place_order(request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/dapi/v1/algoOrder"), row.query);
    }
}

}  // namespace

