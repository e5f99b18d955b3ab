// The OKX linear (USDT swap) client against the OKX mock, which checks every signature.
#include "exchanges/okx/okx_fixture.hpp"

#include "base/log.hpp"
#include "exchanges/okx/mod.hpp"
#include "zv_core/utils/time.hpp"
#include "support/refused_entry.hpp"

namespace okx_test {
namespace {

namespace linear = zv_exchanges::okx::linear::rest;
using zv_core::ExchangeErrorType;

const CurrencyPair btc_usdt("BTC", "USDT");

/// A body in written form, which a failed comparison shows.
std::string written(const base::json::Value& value) { return base::json::write(value); }

// Two views of one client are tested. Errors that come through linear_client() carry the prefix
// "An error occurred while calling the exchange's rest API: ", while those from inner() are the
// bare text, so the expected strings differ with the view a test calls.
class OkxLinearTest : public OkxClientTest {
protected:
    const UnifiedClient& linear_client() { return client(linear::market); }
    const Client& inner() { return linear_client().inner(); }
    /// The swap list the client is built from, set before it is built.
    void serve_swaps(const std::vector<OkxInstrument>& swaps) {
        // The handler owns its copy of the list, because it runs when the client is built, after
        // this call and its argument are gone.
        okx.route("/api/v5/public/instruments",
                  [list = list_of(swaps)](const RecordedRequest&) { return MockReply::text(200, okx_ok(list)); });
    }
};

// Answers OKX sent, byte for byte: a placement, and a resting hedge-mode post-only buy of 50
// ADA-USDT-SWAP contracts ("posSide" long).
const std::string captured_placement =
    R"({"code":"0","data":[{"clOrdId":"6b9ad766b55dBCDE63969a1144bfb943","ordId":"2896576259728695296","sCode":"0",)"
    R"("sMsg":"Order placed","tag":"6b9ad766b55dBCDE","ts":"1758827099512"}],"inTime":"1758827099511856","msg":"",)"
    R"("outTime":"1758827099513562"})";
// Reading this order back needs ADA-USDT-SWAP in the served swap list, since its size of 50 is in
// contracts and is turned into ADA with that instrument's contract value.
const std::string captured_open_order =
    R"({"code":"0","data":[{"accFillSz":"0","algoClOrdId":"","algoId":"","attachAlgoClOrdId":"","attachAlgoOrds":[],)"
    R"("avgPx":"","cTime":"1700135060018","cancelSource":"","cancelSourceReason":"","category":"normal","ccy":"",)"
    R"("clOrdId":"e847386590ce4dBC28d905b5946bad5a","fee":"0","feeCcy":"USDT","fillPx":"","fillSz":"0","fillTime":"",)"
    R"("instId":"ADA-USDT-SWAP","instType":"SWAP","lever":"3","ordId":"645348448086081536","ordType":"post_only",)"
    R"("pnl":"0","posSide":"long","px":"0.2","pxType":"","pxUsd":"","pxVol":"","quickMgnType":"","rebate":"0",)"
    R"("rebateCcy":"USDT","reduceOnly":"false","side":"buy","slOrdPx":"","slTriggerPx":"","slTriggerPxType":"",)"
    R"("source":"","state":"live","stpId":"","stpMode":"","sz":"50","tag":"e847386590ce4dBC","tdMode":"cross",)"
    R"("tgtCcy":"","tpOrdPx":"","tpTriggerPx":"","tpTriggerPxType":"","tradeId":"","uTime":"1700135060018"}],"msg":""})";

// The instrument list is fetched while the client is being built, so the request is already
// recorded before a method of the client has been called. Symbol queries afterwards are answered
// from that list.
TEST_F(OkxLinearTest, BuildsFromOneSignedInstrumentsRequestAndSharesItThroughTheCache) {
    const UnifiedClient& first = linear_client();
    EXPECT_EQ(first.client_id(), "okx-linear_contract");
    EXPECT_EQ(first.exchange(), zv_core::Exchange::OkxLinear);
    EXPECT_EQ(run(first.base_url()), "aws.okx.com");
    auto requests = okx.requests_to("/api/v5/public/instruments");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v5/public/instruments?instType=SWAP");
    EXPECT_EQ(requests[0].header("Host"), "aws.okx.com");

    // With neither a pair nor extra parameters, the whole list comes back, keyed by OKX's
    // instrument id and not by the currency pair.
    auto symbols = run(first.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols);
    EXPECT_EQ(symbols->size(), 2u) << "the coin-margined swaps belong to the inverse market";
    const zv_core::UnifiedSymbolInfo& btc = symbols->at("BTC-USDT-SWAP");
    EXPECT_EQ(btc.symbol, btc_usdt);
    // Quantities are given in BTC, not in contracts: one contract is 0.01 BTC, so the least order
    // is 0.01 and two decimals are enough to write it.
    EXPECT_EQ(btc.quantity_precision, 2);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.min_qty, 0.01);
    EXPECT_EQ(btc.max_qty, 30.0);
    EXPECT_EQ(btc.max_amount, 3000.0);
    EXPECT_EQ(btc.min_amount, 1.0);
    EXPECT_EQ(btc.quanto_multiplier, 0.01);
    EXPECT_EQ(btc.option_info, std::nullopt);
    // ctVal 0.01 x ctMult 10: a contract is 0.1 ETH.
    const zv_core::UnifiedSymbolInfo& eth = symbols->at("ETH-USDT-SWAP");
    // The multiplier is the product of both contract fields. Using ctVal alone would give 0.01 and
    // make each ETH order ten times too large in contracts.
    EXPECT_EQ(eth.quanto_multiplier, 0.1);
    EXPECT_EQ(eth.quantity_precision, 1);
    EXPECT_EQ(eth.min_qty, 0.1);
    EXPECT_EQ(eth.max_qty, 300.0);

    // A separate client built on the same cache. The request count stays at 1, and the list read
    // back from the cache must hold the same 2 symbols as the fetched one.
    Built second = try_build(linear::market);
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(sent_to("/api/v5/public/instruments"), 1u) << "a second linear client reads the cache";
    EXPECT_EQ(run(second.client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);

    // A pair narrows the result to one entry. A pair that is not listed gives an error naming the
    // instrument id built from it, not an empty map.
    auto one = run(first.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    EXPECT_EQ(run(first.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt)).error().to_string(),
              "An error occurred while calling the exchange's rest API: Unable to find symbol info for DOGE-USDT-SWAP");
}

TEST_F(OkxLinearTest, EachMarketFetchesItsOwnListOnOneCache) {
    // The order of these three builds fixes the order of the recorded targets compared below:
    // swaps, spot, then options.
    linear_client();
    client(zv_exchanges::okx::spot::rest::market);
    client(zv_exchanges::okx::option::rest::market);
    auto requests = okx.requests_to("/api/v5/public/instruments");
    std::vector<std::string> targets;
    for (const auto& request : requests) targets.push_back(request.target);
    // The option market asks twice, once for the BTC-USD family and once for ETH-USD, so three
    // clients make four requests.
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v5/public/instruments?instType=SWAP",
                                                 "/api/v5/public/instruments?instType=SPOT",
                                                 "/api/v5/public/instruments?instFamily=BTC-USD&instType=OPTION",
                                                 "/api/v5/public/instruments?instFamily=ETH-USD&instType=OPTION"}));
    // The spot client sees its single symbol and not the 2 swaps, so the markets keep separate
    // entries although they share one cache.
    EXPECT_EQ(run(client(zv_exchanges::okx::spot::rest::market).get_symbol_info(std::nullopt, std::nullopt))->size(), 1u);
}

TEST_F(OkxLinearTest, PlacesALimitOrderWithTheExactBodyAndReadsTheAcknowledgement) {
    okx.reply("/api/v5/trade/order",
              okx_ok(R"([{"ordId":"1","clOrdId":"a","tag":"","sCode":"0","sMsg":""}])"));
    // The quantity is given in BTC and sent in contracts: 0.05 / 0.01 = 5. The price goes out as
    // text, in its shortest form.
    auto placed = run(linear_client().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 27000.5)));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"27000.5","side":"buy","sz":"5","tdMode":"cross"})"));
    EXPECT_EQ(placed->exchange, zv_core::Exchange::OkxLinear);
    EXPECT_EQ(placed->exchange_order_id.value, "1");
    EXPECT_EQ(placed->client_order_id.value, "a");
    // The acknowledgement is kept under the client's own field names, so clOrdId becomes
    // order_link_id and sCode becomes s_code.
    EXPECT_EQ(canonical(placed->orig), json(R"({"order_id":"1","order_link_id":"a","tag":"","s_code":"0","s_msg":""})"));

    // The client's own result keeps what the request said, the quantity in base units.
    auto own = run(inner().place_order(order(btc_usdt, OrderSide::Sell, OrderType::market(), 0.3, -1)));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->symbol, "BTC/USDT");
    EXPECT_EQ(own->quantity, 0.3);
    EXPECT_EQ(own->is_reduce_only, false);
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USDT-SWAP","ordType":"market","side":"sell","sz":"30","tdMode":"cross"})"));
}

TEST_F(OkxLinearTest, OrderBodies) {
    // This acknowledgement leaves out tag, sCode and sMsg. An entry without sCode must still read
    // as accepted, or the whole table below would fail.
    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":""}])"));
    // Takes the request by value, so a change made for one row does not leak into base_order or
    // into the rows after it.
    const auto with = [](zv_core::OrderRequest request, auto&& change) {
        change(request);
        return request;
    };
    const auto base_order = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100);
    struct Case {
        std::string what;
        zv_core::OrderRequest request;
        std::string body;
    };
    // In hedge mode a reduce-only buy is expressed through posSide short and no reduceOnly key,
    // while one-way mode sends the key and no posSide. The time in force has no key of its own
    // either: it replaces the ordType, and post_only takes precedence over ioc. The ETH row cuts
    // 0.35 / 0.1 = 3.5 down to 3 contracts.
    const std::vector<Case> cases = {
        {"hedge-mode reduce-only buy closes a short", with(base_order, [](auto& r) { r.hedge_mode = r.reduce_only = true; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"short","px":"100","side":"buy","sz":"5","tdMode":"cross"})"},
        {"one-way reduce-only", with(base_order, [](auto& r) { r.reduce_only = true; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"100","reduceOnly":true,"side":"buy","sz":"5","tdMode":"cross"})"},
        {"limit IOC goes out as OKX's ioc", with(base_order, [](auto& r) { r.time_in_force = zv_core::TimeInForce::IOC; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"ioc","px":"100","side":"buy","sz":"5","tdMode":"cross"})"},
        {"limit FOK goes out as OKX's fok", with(base_order, [](auto& r) { r.time_in_force = zv_core::TimeInForce::FOK; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"fok","px":"100","side":"buy","sz":"5","tdMode":"cross"})"},
        {"post-only wins over IOC", with(base_order, [](auto& r) { r.time_in_force = zv_core::TimeInForce::IOC; r.post_only = true; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"post_only","px":"100","side":"buy","sz":"5","tdMode":"cross"})"},
        {"protection and pass-through keys",
         with(base_order, [](auto& r) {
             // The client id reaches clOrdId unchanged, including its hyphen and underscore.
             r.client_order_id = zv_core::ClientOrderId("any-text_1");
             // The four protection keys are folded into one attachAlgoOrds entry, whose order
             // prices are "-1". They pass the check because this is a buy at 100 with the profit
             // at 110 above it and the stop at 90 below. tgtCcy, banAmend and quickMgnType are
             // copied as they are, while foo and ccy are dropped.
             r.extra_params = zv_core::ExtraParams{{"takeProfitPrice", "110"}, {"stopLossPrice", "90"},
                                                   {"takeProfitTriggerType", "last"}, {"stopLossTriggerType", "mark"},
                                                   {"tgtCcy", "base_ccy"}, {"banAmend", "true"}, {"quickMgnType", "manual"},
                                                   {"foo", "x"}, {"ccy", "USDT"}};
         }),
         R"({"banAmend":"true","clOrdId":"any-text_1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"100","quickMgnType":"manual",)"
         R"("side":"buy","sz":"5","tdMode":"cross","tgtCcy":"base_ccy","attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"90",)"
         R"("slTriggerPxType":"mark","tpOrdPx":"-1","tpTriggerPx":"110","tpTriggerPxType":"last"}]})"},
        {"a price of exactly 1 still checks and sends the protection",
         with(base_order, [](auto& r) { r.price = 1; r.extra_params = zv_core::ExtraParams{{"takeProfitPrice", "2"}}; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"1","side":"buy","sz":"5","tdMode":"cross","attachAlgoOrds":[{"tpOrdPx":"-1","tpTriggerPx":"2"}]})"},
        {"a market order's protection goes unchecked",
         with(base_order, [](auto& r) { r.order_type = OrderType::market(); r.price = -1; r.extra_params = zv_core::ExtraParams{{"stopLossPrice", "5"}}; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","side":"buy","attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"5"}],"sz":"5","tdMode":"cross"})"},
        {"ctVal 0.01 x ctMult 10: 0.35 ETH is 3 whole contracts of 0.1", with(base_order, [](auto& r) { r.currency_pair = CurrencyPair("ETH", "USDT"); r.quantity = 0.35; }),
         R"({"instId":"ETH-USDT-SWAP","ordType":"limit","px":"100","side":"buy","sz":"3","tdMode":"cross"})"},
    };
    for (const Case& c : cases) {
        auto placed = run(linear_client().place_order(c.request));
        // Asserted before the body is compared, because a refused order sends nothing and
        // last_body would then show the previous row's request.
        ASSERT_TRUE(placed) << c.what << ": " << placed.error().to_string();
        EXPECT_EQ(last_body("/api/v5/trade/order"), json(c.body)) << c.what;
    }
}

TEST_F(OkxLinearTest, RefusalsSendNothingAndCarryExactTexts) {
    // Built before the count is taken, since building sends the instruments request and would
    // otherwise look like a refused order that got out.
    linear_client();
    const std::size_t before = sent();
    // A buy at 100. The protection rows depend on this side and price: a take profit has to lie
    // above 100 and a stop loss below it.
    const auto base_order = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100);
    auto with_extra = [&](std::string key, std::string value) {
        auto request = base_order;
        request.extra_params = zv_core::ExtraParams{{std::move(key), std::move(value)}};
        return request;
    };
    auto with_pair = base_order;
    with_pair.currency_pair = CurrencyPair("DOGE", "USDT");
    // 0.009 BTC is 0.9 of a contract. Contracts are whole in this list, so nothing is left after
    // cutting down, and the order is refused instead of being sent with size 0.
    auto tiny = base_order;
    tiny.quantity = 0.009;
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    // 99 is on the wrong side for a take profit, and a stop loss at exactly 100 is refused too, so
    // equality does not pass. "inf" is refused with the same wording as text that is no number at
    // all.
    const std::vector<std::pair<zv_core::OrderRequest, std::string>> cases = {
        {with_pair, R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
        {tiny, "The quantity is invalid: 0.009, one contract value is: 0.01, so quantity must be greater than: 0.01"},
        {with_extra("takeProfitPrice", "abc"), "The tp price is invalid: abc"},
        {with_extra("takeProfitPrice", "99"), "The tp price is invalid: 99"},
        {with_extra("stopLossPrice", "100"), "The sl price is invalid: 100"},
        {with_extra("stopLossPrice", "inf"), "The sl price is invalid: inf"},
    };
    for (const auto& [request, text] : cases) {
        auto refused = run(linear_client().place_order(request));
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().to_string(), prefix + text);
        // The bad order stands second, behind a valid one. The whole batch must be refused before
        // sending, since otherwise the first order would be placed while the caller is told of a
        // failure.
        auto batch = run(linear_client().place_batch_order({base_order, request}));
        ASSERT_FALSE(batch) << text;
        EXPECT_EQ(batch.error().to_string(), prefix + text);
    }
    // The instrument id is built from the pair, so an order id alone is not enough to cancel. In
    // the batch below the entry without a pair follows a complete one, and still nothing goes out.
    zv_core::CancelOrderRequest no_pair;
    no_pair.order_id = zv_core::ClientOrderId("abc");
    EXPECT_EQ(run(linear_client().cancel_order(no_pair)).error().to_string(), prefix + "Currency pair is required");
    zv_core::CancelOrderRequest with_pair_cancel = no_pair;
    with_pair_cancel.currency_pair = btc_usdt;
    EXPECT_EQ(run(linear_client().cancel_batch_order({with_pair_cancel, no_pair})).error().to_string(),
              prefix + "Currency pair is required");
    // A post-only market order would take at once: refused alone and in a batch (it went out as
    // ordType post_only without a price before).
    auto post_only_market = base_order;
    post_only_market.order_type = OrderType::market();
    post_only_market.post_only = true;
    // The text names the market and says outright that nothing was sent, so a caller can tell this
    // refusal from an order whose fate is unknown.
    const std::string takes =
        "A post-only order must never take, and a market order always does: nothing was sent to okx_linear";
    // Alone the refusal has just the usual prefix. In a batch it also names the position, counted
    // from 1, so the second of two entries reads "Batch entry 2 of 2".
    EXPECT_EQ(run(linear_client().place_order(post_only_market)).error().to_string(), prefix + takes);
    EXPECT_EQ(run(linear_client().place_batch_order({base_order, post_only_market})).error().to_string(),
              prefix + "Batch entry 2 of 2: " + takes);

    // A caller's text cannot add query parameters of its own.
    EXPECT_FALSE(run(linear_client().get_open_orders(std::nullopt, zv_core::ExtraParams{{"state", "live&instType=SPOT"}})));
    // A value a query cannot carry is refused naming the parameter and the value.
    const std::pair<std::string, std::string> unsendable[] = {
        {"100%", R"(holds a "%" that two hex digits do not follow)"},
        {"a b", "holds the byte 0x20, which a URI cannot carry"},
    };
    for (const auto& [value, why] : unsendable)
        EXPECT_EQ(run(linear_client().get_open_orders(std::nullopt, zv_core::ExtraParams{{"after", value}})).error().to_string(),
                  prefix + "Unable create PathAndQuery from UriQueryBuilder: the parameter after with the value \"" + value +
                      "\" " + why);
    // Both values are numbers the client can hold, so they get past parsing and fail the range
    // check, which accepts 1 to 100.
    for (const char* limit : {"101", "0"})
        EXPECT_EQ(run(linear_client().get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", limit}})).error().to_string(),
                  prefix + "Invalid limit request params input, must within 1 to 100!")
            << limit;
    // 256 is one more than an unsigned 8-bit integer holds. It fails while being parsed, before
    // the range check, and so gets a different text from 101.
    EXPECT_EQ(run(linear_client().get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "256"}})).error().to_string(),
              prefix + "Unable to parse limit value: 256, error: number too large to fit in target type");

    // An operation this market does not offer answers with an error that names the market and the
    // method, and sends nothing.
    EXPECT_EQ(run(linear_client().get_spot_margin_info({"BTC"})).error().to_string(),
              prefix + "OkxLinear has yet to implement get_spot_margin_info");
    EXPECT_EQ(sent(), before) << "no refused request reaches the exchange";
}

TEST_F(OkxLinearTest, ExchangeRefusalsKeepTheirKinds) {
    // The status defaults to 200 because a refusal can arrive under a successful HTTP status, with
    // the code in the body alone telling it from an acceptance. Rows that need 429 or 500 set it
    // last.
    struct Case {
        std::string reply;
        ExchangeErrorType::Kind kind;
        std::string message;
        std::optional<std::int64_t> code;
        unsigned status = 200;
    };
    // The kind follows from the code in the body and not from the HTTP status: 50011 is a rate
    // limit under both 200 and 429. For the row with outer code 1, the code and message come from
    // the refused entry, 51008, not from "All operations failed".
    const std::vector<Case> cases = {
        {R"({"code":"51000","msg":"Parameter sz error","data":[]})", ExchangeErrorType::InvalidOrder, "Parameter sz error", 51000},
        {R"({"code":"50011","msg":"Too Many Requests","data":[]})", ExchangeErrorType::RateLimit, "Too Many Requests", 50011},
        // Under HTTP 429, as OKX documents 50011: a rate limit, OKX's code and words kept.
        {R"({"code":"50011","msg":"Too Many Requests","data":[]})", ExchangeErrorType::RateLimit, "Too Many Requests", 50011,
         429},
        {R"({"code":"50113","msg":"Invalid Sign","data":[]})", ExchangeErrorType::Authentication, "Invalid Sign", 50113},
        {R"({"code":"1","msg":"All operations failed","data":[{"ordId":"","clOrdId":"","tag":"","sCode":"51008","sMsg":"Order failed. Insufficient balance"}]})",
         ExchangeErrorType::InvalidOrder, "Order failed. Insufficient balance", 51008},
        // The time-outs under HTTP 500, as OKX documents them: no refusal, whatever their class.
        {R"({"code":"51054","msg":"Request timed out. Please try again.","data":[]})", ExchangeErrorType::Unknown,
         "Request timed out. Please try again.", 51054, 500},
        {R"({"code":"51149","msg":"Order timed out. Please try again.","data":[]})", ExchangeErrorType::Unknown,
         "Order timed out. Please try again.", 51149, 500},
    };
    for (const Case& c : cases) {
        // The handler refers to a row of cases, which lives to the end of the test, and the next
        // pass replaces the route before it sends. Both placements below therefore get this row's
        // reply.
        okx.route("/api/v5/trade/order", [&c](const RecordedRequest&) { return MockReply::text(c.status, c.reply); });
        auto refused = run(inner().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100)));
        ASSERT_FALSE(refused) << c.reply;
        const zv_core::ExchangeError* error = refused.error().exchange_error();
        // A failure need not hold an exchange error, so the pointer is checked before it is read.
        // An assertion is used because the lines below would dereference null.
        ASSERT_NE(error, nullptr) << c.reply;
        EXPECT_EQ(error->error_type.kind(), c.kind) << c.reply;
        EXPECT_EQ(error->message, c.message) << c.reply;
        EXPECT_EQ(error->code, c.code) << c.reply;
        // Behind the unified interface: the same error, kind and code, with the same text.
        auto through = run(linear_client().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100)));
        ASSERT_FALSE(through) << c.reply;
        ASSERT_NE(through.error().exchange_error(), nullptr) << c.reply;
        // The wrapper may add its prefix to the printed text but must leave the typed error
        // untouched, since callers decide by kind and code whether an order may exist.
        EXPECT_EQ(*through.error().exchange_error(), *error);
        EXPECT_EQ(through.error().to_string(),
                  "An error occurred while calling the exchange's rest API: " + refused.error().to_string());
    }
    // Code 0 with no entry is not taken as a placement: there is no order id to return, so the
    // reply becomes a parsing error instead of an empty success.
    okx.reply("/api/v5/trade/order", okx_ok("[]"));
    auto empty = run(inner().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100)));
    ASSERT_FALSE(empty);
    ASSERT_NE(empty.error().exchange_error(), nullptr);
    EXPECT_EQ(empty.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(empty.error().exchange_error()->message, "Unable to parse order: empty data list");

    // A partly refused batch returns every entry in request order, the refused one first here:
    // no exchange id, its request's client id, pair, side and type, and OKX's verdict in orig.
    okx.reply("/api/v5/trade/batch-orders",
              R"({"code":"2","msg":"Bulk operation partially succeeded","data":[{"ordId":"","clOrdId":"b1","tag":"","sCode":"51008","sMsg":"Order failed. Insufficient balance"},{"ordId":"12","clOrdId":"b2","tag":"","sCode":"0","sMsg":""}]})");
    // The two orders differ in side and client id. A refused entry filled in from the wrong
    // request would then show Buy or b2 where Sell and b1 are expected.
    zv_core::OrderRequest first = order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.05, 100);
    first.client_order_id = zv_core::ClientOrderId("b1");
    zv_core::OrderRequest second = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100);
    second.client_order_id = zv_core::ClientOrderId("b2");
    // The outer code 2 does not make the call fail. Returning an error here would hide that order
    // 12 is live, so the verdicts have to be read entry by entry.
    auto partial = run(inner().place_batch_order({first, second}));
    ASSERT_TRUE(partial) << "order 12 was placed: " << partial.error().to_string();
    ASSERT_EQ(partial->size(), 2u);
    const auto& refused = (*partial)[0];
    // An empty exchange id marks the refused entry. Its pair, side and type can come from the
    // request alone, because OKX's reply holds none of them.
    korvane_test::expect_refused_entry(refused, "b1", "BTC/USDT", OrderSide::Sell, OrderType::limit());
    EXPECT_EQ(canonical(refused.orig),
              json(R"({"order_id":"","order_link_id":"b1","tag":"","s_code":"51008","s_msg":"Order failed. Insufficient balance"})"));
    EXPECT_EQ((*partial)[1].exchange_order_id.value, "12");
    EXPECT_EQ((*partial)[1].client_order_id.value, "b2");
    // The accepted entry is not filled in from its request: the symbol stays unset, and its ids
    // are what the caller gets.
    EXPECT_EQ((*partial)[1].symbol, std::nullopt);
}

TEST_F(OkxLinearTest, AmendsAndCancelsSinglyAndInBatches) {
    okx.reply("/api/v5/trade/amend-order", okx_ok(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/amend-batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""},{"ordId":"2","clOrdId":"c","reqId":"","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/cancel-order", okx_ok(R"([{"ordId":"1","clOrdId":"abc","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/cancel-batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""},{"ordId":"2","clOrdId":"","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":""},{"ordId":"2","clOrdId":""}])"));

    // order_id says which order to amend, while client_order_id is not part of the amendment and
    // must not appear in the body. The price of 0 is sent as newPx "0" and not treated as absent.
    // The new quantity is converted as for a placement, 0.3 BTC to 30 contracts.
    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usdt;
    amend.order_id = zv_core::ClientOrderId("c1");
    amend.client_order_id = zv_core::ClientOrderId("never-sent");
    amend.quantity = 0.3;
    amend.price = 0;
    auto amended = run(linear_client().replace_order(amend));
    ASSERT_TRUE(amended) << amended.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/amend-order"),
              json(R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","newPx":"0","newSz":"30"})"));
    // The type of the id picks the key: an ExchangeOrderId goes out as ordId and a ClientOrderId
    // as clOrdId. The batch mixes both and must keep them in request order.
    auto by_exchange = amend;
    by_exchange.order_id = zv_core::ExchangeOrderId("9");
    auto amended_batch = run(linear_client().replace_batch_order({by_exchange, amend}));
    ASSERT_TRUE(amended_batch);
    EXPECT_EQ(amended_batch->size(), 2u);
    EXPECT_EQ(last_body("/api/v5/trade/amend-batch-orders"),
              json(R"([{"instId":"BTC-USDT-SWAP","newPx":"0","newSz":"30","ordId":"9"},{"clOrdId":"c1","instId":"BTC-USDT-SWAP","newPx":"0","newSz":"30"}])"));

    // The instrument id is put together from the pair as written, so lower case stays lower case
    // and only the suffix SWAP is added. The extra parameter is dropped from the body.
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = CurrencyPair("eth", "usdt");
    cancel.order_id = zv_core::ClientOrderId("abc");
    cancel.extra_params = zv_core::ExtraParams{{"anything", "x"}};
    auto cancelled = run(linear_client().cancel_order(cancel));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(last_body("/api/v5/trade/cancel-order"), json(R"({"clOrdId":"abc","instId":"eth-usdt-SWAP"})"));
    EXPECT_EQ(cancelled->client_order_id.value, "abc");
    // A cancellation keeps the verdict under code and msg, unlike a placement, whose orig has
    // s_code and s_msg.
    EXPECT_EQ(canonical(cancelled->orig), json(R"({"order_id":"1","order_link_id":"abc","code":"0","msg":""})"));

    // The same cancellation twice is not merged into one: two entries are passed in and the
    // reply's two results come back.
    auto cancelled_batch = run(linear_client().cancel_batch_order({cancel, cancel}));
    ASSERT_TRUE(cancelled_batch);
    EXPECT_EQ(cancelled_batch->size(), 2u);

    // An empty batch is not refused or skipped. It goes out as an empty JSON array and counts as a
    // success when the reply does.
    auto empty = run(linear_client().place_batch_order({}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(okx.requests_to("/api/v5/trade/batch-orders").back().body, "[]");
}

TEST_F(OkxLinearTest, QuantitiesGoOutInLotsOfTheInstrumentAndOrdersReportWhatWasSent) {
    OkxInstrument btc = linear_btc();  // 0.01 BTC a contract
    // A lot is now smaller than a contract: 0.01 contract x 0.01 BTC = 0.0001 BTC. That product is
    // the least quantity and the step, which is why the precision below is 4 and not 2.
    btc.lot_sz = btc.min_sz = "0.01";  // traded in hundredths of a contract, as OKX lists it
    // Served before linear_client() is first called, because the client reads its lots and
    // contract sizes once, while being built. ETH keeps whole contracts, so both kinds of rounding
    // run on one client.
    serve_swaps({btc, linear_eth()});  // ETH-USDT-SWAP: whole contracts of 0.1 ETH
    okx.reply("/api/v5/trade/order", captured_placement);
    okx.reply("/api/v5/trade/batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","tag":"","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/amend-order", okx_ok(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));
    okx.reply("/api/v5/trade/amend-batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));

    auto symbols = run(linear_client().get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols);
    EXPECT_EQ(symbols->at("BTC-USDT-SWAP").min_qty, 0.0001);
    EXPECT_EQ(symbols->at("BTC-USDT-SWAP").quantity_precision, 4) << "one lot is 0.0001 BTC";
    EXPECT_EQ(symbols->at("ETH-USDT-SWAP").min_qty, 0.1);
    EXPECT_EQ(symbols->at("ETH-USDT-SWAP").quantity_precision, 1);

    const CurrencyPair eth_usdt("ETH", "USDT");
    // A row gives the quantity asked for, the contracts expected in the body, and in sent the
    // quantity the result must report, in base units. A filled refusal means the other two are not
    // looked at.
    struct Row {
        std::string what;
        CurrencyPair pair;
        double quantity;
        std::string contracts;  // "" when refused
        double sent;
        std::string refusal;
    };
    // The quantity is divided by the contract value and cut down to a lot: 0.01539 / 0.01 = 1.539,
    // cut to 1.53, which is 0.0153 BTC. 0.00001 BTC is 0.001 contract, less than a lot of 0.01,
    // and is refused. The limit named in a refusal is one lot in base units, 0.0001 BTC, not one
    // contract.
    const std::vector<Row> rows = {
        {"0.015 BTC is 1.5 contracts", btc_usdt, 0.015, "1.5", 0.015, ""},
        {"0.0153 BTC is 1.53 contracts", btc_usdt, 0.0153, "1.53", 0.0153, ""},
        {"cut to the lot, never rounded up", btc_usdt, 0.01539, "1.53", 0.0153, ""},
        {"one lot, the least", btc_usdt, 0.0001, "0.01", 0.0001, ""},
        {"less than one lot", btc_usdt, 0.00001, "", 0,
         "The quantity is invalid: 1e-5, one contract value is: 0.01, so quantity must be greater than: 0.0001"},
        {"whole contracts: 0.35 ETH is 3 of 0.1", eth_usdt, 0.35, "3", 0.3, ""},
        {"less than one whole contract", eth_usdt, 0.05, "", 0,
         "The quantity is invalid: 0.05, one contract value is: 0.1, so quantity must be greater than: 0.1"},
    };
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    for (const Row& row : rows) {
        const std::string instrument = fmt::format("{}-{}-SWAP", row.pair.base, row.pair.quote);
        // Placed at 100 and amended to 101 below, so a body that carried the wrong price would
        // show.
        const zv_core::OrderRequest request = order(row.pair, OrderSide::Buy, OrderType::limit(), row.quantity, 100);
        zv_core::ReplaceOrderRequest amend;
        amend.currency_pair = row.pair;
        amend.order_id = zv_core::ExchangeOrderId("9");
        amend.quantity = row.quantity;
        amend.price = 101;
        // Taken before the four calls, so that one comparison covers them all: a refused quantity
        // must leave the count as it was.
        const std::size_t before = sent();
        // The client's own operations report the quantity; the batches go through the unified ones.
        auto placed = run(inner().place_order(request));
        auto batch = run(linear_client().place_batch_order({request}));
        auto amended = run(inner().replace_order(amend));
        auto amended_batch = run(linear_client().replace_batch_order({amend}));
        // The four ways in share one conversion and so one text. The two that go through the
        // unified client have the prefix in front of it, and the two on the inner client do not.
        if (!row.refusal.empty()) {
            ASSERT_FALSE(placed) << row.what;
            EXPECT_EQ(placed.error().to_string(), row.refusal) << row.what;
            ASSERT_FALSE(batch) << row.what;
            EXPECT_EQ(batch.error().to_string(), prefix + row.refusal) << row.what;
            ASSERT_FALSE(amended) << row.what;
            EXPECT_EQ(amended.error().to_string(), row.refusal) << row.what;
            ASSERT_FALSE(amended_batch) << row.what;
            EXPECT_EQ(amended_batch.error().to_string(), prefix + row.refusal) << row.what;
            EXPECT_EQ(sent(), before) << row.what << ": nothing is sent";
            continue;
        }
        ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
        // Doubled braces are how fmt writes a literal brace, and the two single pairs take the
        // instrument and the contracts.
        const std::string body = fmt::format(
            R"({{"instId":"{}","ordType":"limit","px":"100","side":"buy","sz":"{}","tdMode":"cross"}})", instrument,
            row.contracts);
        EXPECT_EQ(written(last_body("/api/v5/trade/order")), written(json(body))) << row.what;
        EXPECT_EQ(placed->exchange_order_id.value, "2896576259728695296");
        // The result reports what was really ordered, not what was asked for: a request of 0.01539
        // reports 0.0153. A caller that tracked the requested amount would overstate its position.
        EXPECT_EQ(placed->quantity, row.sent) << row.what;
        ASSERT_TRUE(batch) << row.what;
        // A batch of one must hold the very object a single placement sends, so the same expected
        // body is reused inside brackets.
        EXPECT_EQ(written(last_body("/api/v5/trade/batch-orders")), written(json("[" + body + "]"))) << row.what;
        const std::string amend_body =
            fmt::format(R"({{"instId":"{}","newPx":"101","newSz":"{}","ordId":"9"}})", instrument, row.contracts);
        ASSERT_TRUE(amended) << row.what;
        EXPECT_EQ(written(last_body("/api/v5/trade/amend-order")), written(json(amend_body))) << row.what;
        // The amendment is acknowledged: its answer names the order, not what OKX will hold.
        EXPECT_EQ(amended->quantity, std::nullopt) << row.what;
        EXPECT_EQ(amended->price, std::nullopt) << row.what;
        ASSERT_TRUE(amended_batch) << row.what;
        EXPECT_EQ(written(last_body("/api/v5/trade/amend-batch-orders")), written(json("[" + amend_body + "]"))) << row.what;
    }
}

// The arguments are not used in the order they are taken: price comes before size in the text, and
// the type comes last. Contract size is given in contracts. The hedge-mode test replaces the side,
// posSide and reduceOnly parts by their exact spelling, so a change to those must be made in both
// places.
std::string pending(std::string_view inst_id, std::string_view ord_type, std::string_view sz, std::string_view px) {
    return fmt::format(
        R"({{"instType":"SWAP","instId":"{}","tgtCcy":"","ccy":"","ordId":"1","clOrdId":"a","tag":"","px":"{}","sz":"{}",)"
        R"("pnl":"0","ordType":"{}","side":"sell","posSide":"net","tdMode":"cross","accFillSz":"0","fillPx":"","tradeId":"",)"
        R"("fillSz":"0","fillTime":"","avgPx":"","state":"live","lever":"3","tpTriggerPx":"","tpTriggerPxType":"",)"
        R"("tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"","slOrdPx":"","feeCcy":"USDT","fee":"0","rebateCcy":"USDT",)"
        R"("source":"","rebate":"0","category":"normal","reduceOnly":"false","cancelSource":"","cancelSourceReason":"",)"
        R"("quickMgnType":"","uTime":"1","cTime":"1"}})",
        inst_id, px, sz, ord_type);
}

TEST_F(OkxLinearTest, OpenOrdersAreReportedInBaseUnitsAndLeaveTheOtherMarketsOut) {
    // The coin-margined BTC-USD-SWAP is of type SWAP as well, so the query cannot keep it out, and
    // the client has to drop it after reading. It stands in the middle to show that the orders
    // around it survive.
    okx.reply("/api/v5/trade/orders-pending",
              okx_ok("[" + pending("BTC-USDT-SWAP", "post_only", "3", "27000") + "," +
                     pending("BTC-USD-SWAP", "limit", "2", "27000") + "," + pending("ETH-USDT-SWAP", "market", "4", "") +
                     "]"));
    auto orders = run(linear_client().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target, "/api/v5/trade/orders-pending?instType=SWAP");
    ASSERT_EQ(orders->size(), 2u);
    // An open order's symbol is OKX's instrument id, while a placement reports the pair as
    // BTC/USDT.
    EXPECT_EQ((*orders)[0].symbol, "BTC-USDT-SWAP");
    // Contracts are turned back into base units: 3 x 0.01 BTC = 0.03, and for the ETH order below
    // 4 x 0.1 = 0.4.
    EXPECT_EQ((*orders)[0].quantity, 0.03);
    EXPECT_EQ((*orders)[0].price, 27000.0);
    // OKX's single type post_only is split into two fields here, a limit_maker order and a
    // PostOnly time in force.
    EXPECT_EQ((*orders)[0].order_type, OrderType::limit_maker());
    EXPECT_EQ((*orders)[0].time_in_force, zv_core::TimeInForce::PostOnly);
    EXPECT_EQ((*orders)[0].side, OrderSide::Sell);
    EXPECT_EQ((*orders)[1].quantity, 0.4);
    EXPECT_EQ((*orders)[1].price, 0.0) << "a market order has no price";
    EXPECT_EQ((*orders)[1].order_type, OrderType::market());

    // state and limit are passed on, while foo and the upper-case STATE are dropped, so key names
    // must match exactly. "+5" counts as a valid limit and is sent as written, not rewritten to 5.
    zv_core::ExtraParams extra{{"state", "live"}, {"limit", "+5"}, {"foo", "x"}, {"STATE", "y"}};
    ASSERT_TRUE(run(linear_client().get_open_orders(CurrencyPair("ETH", "USDT"), extra)));
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instId=ETH-USDT-SWAP&instType=SWAP&limit=+5&state=live");
    // 100 is the highest limit accepted, next to the 101 refused in the test of refusals.
    ASSERT_TRUE(run(linear_client().get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "100"}})));
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instType=SWAP&limit=100");
}

TEST_F(OkxLinearTest, AHedgeModeOrderThatClosesItsPositionReadsBackAsReduceOnly) {
    // BTC is needed for the made-up records and ADA, at 100 a contract, for the captured order at
    // the end. The list replaces the default one, so both have to be named.
    serve_swaps({linear_btc(), OkxInstrument::linear_swap("ADA", "100")});
    // reduce_only is pasted in as raw JSON: the caller passes the quotes along for text or leaves
    // them out for a boolean. That is how one helper makes both spellings of the flag.
    const auto record = [](std::string_view position_side, std::string_view side, std::string_view reduce_only) {
        std::string text = pending("BTC-USDT-SWAP", "limit", "3", "27000");
        const auto replace = [&text](std::string_view from, const std::string& to) {
            // If the text is not found, find returns npos and replace throws std::out_of_range. A
            // changed spelling in pending() therefore stops the test instead of leaving the record
            // unaltered.
            text.replace(text.find(from), from.size(), to);
        };
        replace(R"("side":"sell","posSide":"net")", fmt::format(R"("side":"{}","posSide":"{}")", side, position_side));
        replace(R"("reduceOnly":"false")", fmt::format(R"("reduceOnly":{})", reduce_only));
        return text;
    };
    struct Row {
        std::string what;
        std::string record;
        bool reduce_only;
    };
    // In hedge mode OKX's flag is "false" in these records, and the answer has to come from the
    // two sides: selling a long or buying a short closes, the other two combinations open. With
    // posSide net the flag alone decides, as text or as a boolean.
    const std::vector<Row> rows = {
        {"one-way, not reduce-only", record("net", "sell", R"("false")"), false},
        {"one-way reduce-only", record("net", "buy", R"("true")"), true},
        {"one-way, the flag as a JSON boolean", record("net", "sell", "true"), true},
        {"hedge: a sell of the long position closes it", record("long", "sell", R"("false")"), true},
        {"hedge: a buy of the short position closes it", record("short", "buy", R"("false")"), true},
        {"hedge: a buy of the long position opens it", record("long", "buy", R"("false")"), false},
        {"hedge: a sell of the short position opens it", record("short", "sell", R"("false")"), false},
    };
    // The records are joined into one reply, so the loop below can match an order to its row by
    // index. That relies on the client keeping OKX's order and dropping none.
    std::string list;
    for (const Row& row : rows) list += (list.empty() ? "" : ",") + row.record;
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + list + "]"));
    auto orders = run(linear_client().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    // An assertion and not an expectation, because the loop would read past the end of a shorter
    // list.
    ASSERT_EQ(orders->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ((*orders)[i].is_reduce_only, rows[i].reduce_only) << rows[i].what;

    // A real resting order that opens a hedge-mode long reads as before.
    okx.reply("/api/v5/trade/orders-pending", captured_open_order);
    auto captured = run(linear_client().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(captured) << captured.error().to_string();
    ASSERT_EQ(captured->size(), 1u);
    // A buy with posSide long opens the position, so this order is the real counterpart of the row
    // expected to read false.
    const auto& resting = (*captured)[0];
    EXPECT_EQ(resting.exchange_order_id.value, "645348448086081536");
    EXPECT_EQ(resting.client_order_id.value, "e847386590ce4dBC28d905b5946bad5a");
    EXPECT_EQ(resting.symbol, "ADA-USDT-SWAP");
    EXPECT_EQ(resting.side, OrderSide::Buy);
    EXPECT_EQ(resting.order_type, OrderType::limit_maker());
    EXPECT_EQ(resting.time_in_force, zv_core::TimeInForce::PostOnly);
    EXPECT_EQ(resting.price, 0.2);
    EXPECT_EQ(resting.quantity, 5000.0) << "50 contracts of 100 ADA";
    EXPECT_EQ(resting.is_reduce_only, false);
}

// A missing forecast must not cost the caller the rate in force. The result holds the current rate
// and its time, and nextFundingRate is no part of it.
TEST_F(OkxLinearTest, AFundingRateWithoutTheNextPeriodsRateReads) {
    okx.reply("/api/v5/public/mark-price",
              okx_ok(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","markPx":"43000.1","ts":"1703070685309"}])"));
    // OKX's answer when the rate is set for the current period ("method" current_period): the
    // next period's rate, no longer given, is "".
    const std::string current_period =
        R"({"code":"0","data":[{"fundingRate":"0.0000792386885340","fundingTime":"1703088000000","impactValue":"",)"
        R"("instId":"BTC-USDT-SWAP","instType":"SWAP","interestRate":"","maxFundingRate":"0.00375","method":"current_period",)"
        R"("minFundingRate":"-0.00375","nextFundingRate":"","nextFundingTime":"1703116800000","premium":"0.0001233824646391",)"
        R"("settFundingRate":"0.0001418433662153","settState":"settled","ts":"1703070685309"}],"msg":""})";
    std::string left_out = current_period;
    // The trailing comma belongs to the erased text, since leaving it behind would make the body
    // invalid JSON and the test would fail for another reason.
    const std::string next_rate = R"("nextFundingRate":"",)";
    left_out.erase(left_out.find(next_rate), next_rate.size());
    // An empty text and a missing key have to give the same result, so both bodies are held
    // against one expected value.
    for (const std::string& answer : {current_period, left_out}) {
        okx.reply("/api/v5/public/funding-rate", answer);
        auto rate = run(linear_client().get_funding_rate(btc_usdt));
        ASSERT_TRUE(rate) << answer << ": " << rate.error().to_string();
        // Two replies are joined here: the price is the mark price from its own endpoint, the rest
        // comes from the funding reply. The time is fundingTime, 1703088000000, and not the later
        // nextFundingTime.
        EXPECT_EQ(*rate, (zv_core::UnifiedFundingRate{btc_usdt, 43000.1, std::nullopt, 0.0000792386885340,
                                                      *zv_core::utils::datetime_from_millis(1703088000000),
                                                      zv_core::Exchange::OkxLinear}))
            << answer;
    }
}

TEST_F(OkxLinearTest, BalanceBookAndFundingRate) {
    okx.reply("/api/v5/account/balance",
              okx_ok(R"([{"uTime":"1","totalEq":"1","isoEq":"0","adjEq":"1","ordFroz":"0","imr":"0","mmr":"0","mgnRatio":"","notionalUsd":"0","details":[)"
                     R"({"ccy":"USDT","eq":"1","cashBal":"1,234.5","uTime":"1","isoEq":"0","availEq":"1","disEq":"1","availBal":"1000","frozenBal":"0","ordFrozen":"0","liab":"0","upl":"0","uplLiab":"0","crossLiab":"0","isoLiab":"0","mgnRatio":"","interest":"0","twap":"0","maxLoan":"0","eqUsd":"1","notionalLever":"0","stgyEq":"0","isoUpl":"0","spotInUseAmt":""},)"
                     R"({"ccy":"BTC","eq":"1","cashBal":"0.5","uTime":"1","isoEq":"0","availEq":"1","disEq":"1","availBal":"0.25","frozenBal":"0","ordFrozen":"0","liab":"0","upl":"0","uplLiab":"0","crossLiab":"0","isoLiab":"0","mgnRatio":"","interest":"0","twap":"0","maxLoan":"0","eqUsd":"1","notionalLever":"0","stgyEq":"0","isoUpl":"0","spotInUseAmt":""}]}])"));
    // The coins are joined by a comma into one ccy parameter, in the caller's order and with the
    // comma unescaped.
    auto balances = run(linear_client().get_account_balance(std::vector<std::string>{"USDT", "BTC"}, std::nullopt));
    ASSERT_TRUE(balances) << balances.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/account/balance").back().target, "/api/v5/account/balance?ccy=USDT,BTC");
    ASSERT_EQ(balances->size(), 2u);
    // The total comes from cashBal, where "1,234.5" reads as 1234.5 with its thousands separator
    // ignored, and the available amount comes from availBal. The field eq, which is 1 here, is
    // used for neither.
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{zv_core::Exchange::OkxLinear, "USDT", 1234.5, 1000, std::nullopt,
                                                       std::nullopt, std::nullopt}));
    EXPECT_EQ((*balances)[1].coin, "BTC");
    // Without a coin list the ccy parameter is left out altogether, and no empty one is sent.
    ASSERT_TRUE(run(linear_client().get_account_balance(std::nullopt, std::nullopt)));
    EXPECT_EQ(okx.requests_to("/api/v5/account/balance").back().target, "/api/v5/account/balance");

    okx.reply("/api/v5/market/books", okx_ok(R"([{"asks":[["27001","3","0","1"]],"bids":[["27000","2","0","1"],["26999","1","0","2"]],"ts":"1000"}])"));
    // The depth of 400 asked for goes out as sz=25, so a caller cannot count on getting the number
    // of levels it named.
    auto book = run(linear_client().get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"sz", "400"}}));
    ASSERT_TRUE(book) << book.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/market/books").back().target, "/api/v5/market/books?instId=BTC-USDT-SWAP&sz=25");
    EXPECT_EQ(book->symbol, btc_usdt);
    ASSERT_EQ(book->bids.size(), 2u);
    // Levels stay in the order OKX sent them, best bid first, so index 1 is the lower bid.
    EXPECT_EQ(book->bids[1].price, 26999.0);
    // Sizes in the book are passed on as received: 3 stays 3.0, while an open order of 3 contracts
    // is reported as 0.03 BTC.
    EXPECT_EQ(book->asks[0].quantity, 3.0);
    EXPECT_EQ(book->timestamp, *zv_core::utils::datetime_from_millis(1000));

    okx.reply("/api/v5/public/funding-rate",
              okx_ok(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","fundingRate":"0.0001","fundingTime":"1000","nextFundingRate":"0.0002","nextFundingTime":"2000"}])"));
    okx.reply("/api/v5/public/mark-price", okx_ok(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","markPx":"65000.5","ts":"1"}])"));
    // One call needs both endpoints, and so both replies have to be set up before it. The mark
    // price query also names the instrument type, which the funding query does not.
    auto rate = run(linear_client().get_funding_rate(btc_usdt));
    ASSERT_TRUE(rate) << rate.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/public/funding-rate").back().target, "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");
    EXPECT_EQ(okx.requests_to("/api/v5/public/mark-price").back().target,
              "/api/v5/public/mark-price?instId=BTC-USDT-SWAP&instType=SWAP");
    // The rate is the current one, 0.0001 at time 1000, although the reply also gives 0.0002 for
    // the next period.
    EXPECT_EQ(*rate, (zv_core::UnifiedFundingRate{btc_usdt, 65000.5, std::nullopt, 0.0001,
                                                  *zv_core::utils::datetime_from_millis(1000), zv_core::Exchange::OkxLinear}));
}

TEST_F(OkxLinearTest, DemoRequestsCarryTheDemoFlagAndTestnetSendsNothing) {
    // Set before the build, because the instruments request the build sends is already a demo
    // request.
    okx.expect_simulated("1");
    Built demo = try_build(linear::market, Environment::Demo);
    ASSERT_EQ(demo.error, "");
    EXPECT_EQ(run(demo.client->base_url()), "www.okx.com");
    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":""}])"));
    ASSERT_TRUE(run(demo.client->place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100))));
    // One instruments request from the build and one order. The same total is checked again after
    // the testnet attempt, which must add nothing.
    EXPECT_EQ(sent(), 2u);
    EXPECT_EQ(okx.requests().back().header("Host"), "www.okx.com");

    // Testnet: refused when built, even with a list cached under the demo host.
    Built testnet = try_build(linear::market, Environment::Testnet);
    // The refusal has to come before the cache is looked at, since a cached list would otherwise
    // let the build succeed.
    EXPECT_EQ(testnet.error, "not implemented: Testnet is not supported on OKX");
    EXPECT_EQ(sent(), 2u);
}

TEST_F(OkxLinearTest, TheDebugTextShowsNoKeyMaterial) {
    const std::string text = linear_client().debug();
    // A search with rfind from position 0 can match at the very start alone, so this is a test of
    // the prefix.
    EXPECT_EQ(text.rfind("Client { rest_client: ExchangeClient", 0), 0u) << text;
    // The symbol list is part of the text, which shows that the client's contents really are
    // printed and that the search for credentials below is not made on an empty shell.
    EXPECT_NE(text.find("BTC-USDT-SWAP"), std::string::npos);
    for (const char* secret : {"test-key", "test-secret", "test-pass"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST_F(OkxLinearTest, ACorruptCacheEntryFailsConstructionWithoutAsking) {
    // The key has to be the one the client itself looks up, from market, environment, channel and
    // name. With a different key the entry would go unnoticed, and the client would ask the
    // exchange instead.
    auto key = zv_exchanges::okx::cache_key(zv_exchanges::okx::ApiType::LinearContract, Environment::Mainnet,
                                            zv_exchanges::okx::Channel::Rest, "symbol_info");
    // The entry is valid JSON but no usable symbol list. The build must fail on it: it neither
    // falls back to a fresh request nor starts with no symbols.
    ASSERT_TRUE(cache->insert(*key, "[]"));
    EXPECT_NE(try_build(linear::market).error, "");
    EXPECT_EQ(sent(), 0u);
}

TEST_F(OkxLinearTest, RawResponsesAreLoggedUnderTheMarketsTarget) {
    // Built before the capture starts, so whatever is logged during the build cannot be counted
    // among the messages below.
    linear_client();
    base::log::ScopedCapture capture(base::log::Level::Debug);
    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":""}])"));
    ASSERT_TRUE(run(linear_client().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100))));
    // Messages are picked by log target, so the name checked here is what someone would filter on
    // to see the linear market alone. One placement must give exactly one line.
    auto messages = capture->messages("zv_exchanges::okx::linear::rest::client");
    ASSERT_EQ(messages.size(), 1u);
    // Just the beginning is compared, up to the code: the method, the HTTP status and the start of
    // the raw body.
    EXPECT_EQ(messages[0].rfind("Raw response from [place_order]: status: 200, content: {\"code\":\"0\"", 0), 0u)
        << messages[0];
}

}  // namespace
}  // namespace okx_test
