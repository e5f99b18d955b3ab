// The OKX inverse, option, spot and spot-margin clients against the OKX mock, and the registry
// rows of the five OKX markets.
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "exchanges/okx/okx_fixture.hpp"

#include "base/log.hpp"
#include "exchanges/okx/mod.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "zv_core/utils/time.hpp"

namespace okx_test {
namespace {

namespace linear = zv_exchanges::okx::linear::rest;
namespace inverse = zv_exchanges::okx::inverse::rest;
namespace options = zv_exchanges::okx::option::rest;
namespace spot = zv_exchanges::okx::spot::rest;
namespace spotmargin = zv_exchanges::okx::spotmargin::rest;

const std::string prefix = "An error occurred while calling the exchange's rest API: ";
const CurrencyPair btc_usd("BTC", "USD");
const CurrencyPair btc_usdt("BTC", "USDT");

/// One pending order as OKX lists it; `reduce_only` is the JSON of its "reduceOnly".
std::string pending(std::string_view inst_type, std::string_view inst_id, std::string_view sz,
                    std::string_view reduce_only = R"("true")") {
    return fmt::format(
        R"({{"instType":"{}","instId":"{}","tgtCcy":"","ccy":"","ordId":"1","clOrdId":"a","tag":"","px":"10","sz":"{}",)"
        R"("pnl":"0","ordType":"ioc","side":"buy","posSide":"net","tdMode":"cross","accFillSz":"0","fillPx":"","tradeId":"",)"
        R"("fillSz":"0","fillTime":"","avgPx":"","state":"live","lever":"3","tpTriggerPx":"","tpTriggerPxType":"",)"
        R"("tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"","slOrdPx":"","feeCcy":"","fee":"0","rebateCcy":"",)"
        R"("source":"","rebate":"0","category":"normal","reduceOnly":{},"cancelSource":"","cancelSourceReason":"",)"
        R"("quickMgnType":"","uTime":"1","cTime":"1"}})",
        inst_type, inst_id, sz, reduce_only);
}

// ---- inverse ------------------------------------------------------------------------------------

TEST_F(OkxClientTest, InverseSizesInUsdAndRefusesWhatTheMarketLacks) {
    const UnifiedClient& c = client(inverse::market);
    EXPECT_EQ(c.client_id(), "okx-inverse_contract");
    auto symbols = run(c.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols);
    ASSERT_EQ(symbols->size(), 1u);
    const zv_core::UnifiedSymbolInfo& btc = symbols->at("BTC-USD-SWAP");
    EXPECT_EQ(btc.symbol, btc_usd);
    EXPECT_EQ(btc.quantity_precision, 0);
    EXPECT_EQ(btc.min_qty, 100.0);
    EXPECT_EQ(btc.max_qty, 600000.0);
    EXPECT_EQ(btc.max_amount, 6000.0);
    EXPECT_EQ(btc.quanto_multiplier, 100.0);

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":"c1","tag":""}])"));
    auto request = order(btc_usd, OrderSide::Buy, OrderType::limit(), 250, 30000);
    request.reduce_only = true;
    request.hedge_mode = true;
    request.client_order_id = zv_core::ClientOrderId("c1");
    request.extra_params = zv_core::ExtraParams{{"ccy", "BTC"}, {"takeProfitPrice", "31000"}};
    auto own = run(c.inner().place_order(request));
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"BTC","clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","posSide":"short","px":"30000",)"
                   R"("side":"buy","sz":"2","tdMode":"cross","attachAlgoOrds":[{"attachAlgoClOrdId":"H1","tpOrdPx":"-1","tpTriggerPx":"31000"}]})"));
    EXPECT_EQ(own->quantity, 200.0) << "2 whole contracts of 100 USD went out";
    EXPECT_EQ(own->is_reduce_only, std::nullopt);

    const std::size_t before = sent();
    auto bad_id = order(btc_usd, OrderSide::Buy, OrderType::limit(), 250, 30000);
    bad_id.client_order_id = zv_core::ClientOrderId("abc-1");
    EXPECT_EQ(run(c.place_order(bad_id)).error().to_string(),
              prefix + "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or "
                       "all letters of up to 32 characters.");
    EXPECT_EQ(run(c.place_order(order(btc_usd, OrderSide::Buy, OrderType::limit(), 99, 30000))).error().to_string(),
              prefix + "The quantity is invalid: 0, so quantity must be greater than: 1");
    EXPECT_EQ(run(c.place_order(order(btc_usd, OrderSide::Buy, OrderType::market(), 700000, -1))).error().to_string(),
              prefix + "The market order quantity(Cont) is invalid: 7000, market order quantity must smaller than 6000");
    // A stop is checked as the market order it becomes once triggered.
    EXPECT_EQ(run(c.place_order(order(btc_usd, OrderSide::Buy, OrderType::stop_market(zv_core::Direction::Up, 31000),
                                      700000, 30000)))
                  .error()
                  .to_string(),
              prefix + "The market order quantity(Cont) is invalid: 7000, market order quantity must smaller than 6000");
    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usd;
    EXPECT_EQ(run(c.replace_order(amend)).error().to_string(), prefix + "OkxInverse does not support replace_order");
    EXPECT_EQ(run(c.get_order_book_snapshot(btc_usd, std::nullopt)).error().to_string(),
              prefix + "OkxInverse does not support get_order_book_snapshot");
    EXPECT_EQ(sent(), before);

    auto too_small = amend;
    too_small.order_id = zv_core::ExchangeOrderId("1");
    too_small.quantity = 50;
    EXPECT_EQ(run(c.replace_batch_order({too_small})).error().to_string(),
              prefix + "The quantity is invalid: 50, one contract value is: 100, so quantity must be greater than: 100");
    EXPECT_EQ(sent(), before);

    okx.reply("/api/v5/trade/amend-batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));
    amend.order_id = zv_core::ExchangeOrderId("1");
    amend.quantity = 300;
    amend.price = 29000;
    ASSERT_TRUE(run(c.replace_batch_order({amend})));
    EXPECT_EQ(last_body("/api/v5/trade/amend-batch-orders"),
              json(R"([{"instId":"BTC-USD-SWAP","newPx":"29000","newSz":"3","ordId":"1"}])"));

    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + pending("SWAP", "BTC-USD-SWAP", "2") + "," +
                                                     pending("SWAP", "BTC-USDT-SWAP", "5") + "]"));
    auto orders = run(c.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 1u) << "the linear market's order is left out";
    EXPECT_EQ((*orders)[0].quantity, 200.0);
    EXPECT_EQ((*orders)[0].time_in_force, zv_core::TimeInForce::IOC);

    okx.reply("/api/v5/public/funding-rate",
              okx_ok(R"([{"instType":"SWAP","instId":"BTC-USD-SWAP","fundingRate":"0.0001","fundingTime":"1000","nextFundingRate":"0.0002","nextFundingTime":"2000"}])"));
    okx.reply("/api/v5/public/mark-price", okx_ok(R"([{"instType":"SWAP","instId":"BTC-USD-SWAP","markPx":"65000.5","ts":"1"}])"));
    auto rate = run(c.get_funding_rate(btc_usd));
    ASSERT_TRUE(rate) << rate.error().to_string();
    EXPECT_EQ(rate->symbol, btc_usd);
    EXPECT_EQ(rate->mark_price, 65000.5);
    EXPECT_EQ(rate->exchange, zv_core::Exchange::OkxInverse);
}

// ---- options ------------------------------------------------------------------------------------

zv_core::ExtraParams june_call() {
    return {{"option_delivery_date", std::string(june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
}

TEST_F(OkxClientTest, OptionsNameInstrumentsFromTheirTermsAndSizeInBaseCoin) {
    const UnifiedClient& c = client(options::market);
    EXPECT_EQ(c.client_id(), "okx-option");
    auto all = run(c.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u) << "both underlying families";
    auto call = run(c.get_symbol_info(btc_usd, june_call()));
    ASSERT_TRUE(call) << call.error().to_string();
    const zv_core::UnifiedSymbolInfo& info = call->at("BTC-USD-240628-60000-C");
    EXPECT_EQ(info.symbol, btc_usd);
    EXPECT_EQ(info.quantity_precision, 1);
    EXPECT_EQ(info.min_qty, 0.1);
    EXPECT_EQ(info.max_qty, 500.0);
    EXPECT_EQ(info.quanto_multiplier, 0.1);
    ASSERT_TRUE(info.option_info);
    EXPECT_EQ(info.option_info->price, 60000.0);
    EXPECT_EQ(info.option_info->option_type, zv_core::OptionType::Call);
    EXPECT_EQ(info.option_info->settle_coin, "BTC");
    EXPECT_EQ(info.option_info->delivery_time, *zv_core::utils::datetime_from_millis(1719561600000));
    EXPECT_EQ(run(c.get_symbol_info(btc_usd, std::nullopt)).error().to_string(),
              prefix + "Unable to find symbol info for BTC-USD---");

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"5","clOrdId":""}])"));
    auto request = order(btc_usd, OrderSide::Sell, OrderType::limit(), 0.35, 0.05);
    request.extra_params = june_call();
    request.extra_params->emplace("tradeMode", "isolated");
    request.extra_params->emplace("stopLossPrice", "0.06");
    request.reduce_only = true;
    auto own = run(c.inner().place_order(request));
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USD-240628-60000-C","ordType":"limit","px":"0.05","reduceOnly":true,"side":"sell",)"
                   R"("attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"0.06"}],"sz":"3","tdMode":"isolated"})"));
    EXPECT_EQ(own->symbol, "BTC-USD-240628-60000-C");
    EXPECT_EQ(own->is_reduce_only, true);
    // OKX takes no order without a trade mode: one the caller does not name is "cross".
    auto plain = order(btc_usd, OrderSide::Buy, OrderType::limit(), 0.35, 0.05);
    plain.extra_params = june_call();
    ASSERT_TRUE(run(c.inner().place_order(plain)));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USD-240628-60000-C","ordType":"limit","px":"0.05","side":"buy","sz":"3",)"
                   R"("tdMode":"cross"})"));

    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usd;
    amend.order_id = zv_core::ClientOrderId("c");
    amend.quantity = 0.35;
    amend.price = 0.04;
    amend.extra_params = june_call();
    okx.reply("/api/v5/trade/amend-order", okx_ok(R"([{"ordId":"5","clOrdId":"c","reqId":"","sCode":"0","sMsg":""}])"));
    ASSERT_TRUE(run(c.replace_order(amend)));
    EXPECT_EQ(last_body("/api/v5/trade/amend-order"),
              json(R"({"clOrdId":"c","instId":"BTC-USD-240628-60000-C","newPx":"0.04","newSz":"3"})"))
        << "placement and amendment size one quantity alike";

    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = CurrencyPair("ETH", "USD");
    cancel.order_id = zv_core::ExchangeOrderId("5");
    okx.reply("/api/v5/trade/cancel-order", okx_ok(R"([{"ordId":"5","clOrdId":"","sCode":"0","sMsg":""}])"));
    ASSERT_TRUE(run(c.cancel_order(cancel)));
    EXPECT_EQ(last_body("/api/v5/trade/cancel-order"), json(R"({"instId":"ETH-USD---","ordId":"5"})"));

    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + pending("OPTION", "BTC-USD-240628-60000-C", "3") + "]"));
    auto orders = run(c.get_open_orders(btc_usd, june_call()));
    ASSERT_TRUE(orders);
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instId=BTC-USD-240628-60000-C&instType=OPTION");
    EXPECT_NEAR((*orders)[0].quantity, 0.3, 1e-12);

    // OKX trades options by limit orders alone: a market order is refused before it is sent.
    const std::size_t before = sent();
    auto market_buy = order(btc_usd, OrderSide::Buy, OrderType::market(), 0.5, 3.7);
    market_buy.extra_params = june_call();
    EXPECT_EQ(run(c.place_order(market_buy)).error().to_string(),
              prefix + "OkxOption takes no market orders: OKX trades options by limit orders alone");
    auto no_terms = order(btc_usd, OrderSide::Buy, OrderType::limit(), 1, 0.05);
    EXPECT_EQ(run(c.place_order(no_terms)).error().to_string(),
              prefix + R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USD" })");
    auto bad_date = no_terms;
    bad_date.extra_params = zv_core::ExtraParams{{"option_delivery_date", "soon"}};
    EXPECT_NE(run(c.place_order(bad_date)).error().to_string().find("Invalid option_delivery_date soon"), std::string::npos);
    auto tp = order(btc_usd, OrderSide::Buy, OrderType::limit(), 1, 0.05);
    tp.extra_params = june_call();
    tp.extra_params->emplace("takeProfitPrice", "abc");
    EXPECT_EQ(run(c.place_order(tp)).error().to_string(), prefix + "The tp price is invalid: abc");
    EXPECT_EQ(run(c.get_order_book_snapshot(btc_usd, std::nullopt)).error().to_string(),
              prefix + "OkxOption does not support get_order_book_snapshot");
    EXPECT_EQ(run(c.get_funding_rate(btc_usd)).error().to_string(), prefix + "OkxOption has yet to implement get_funding_rate");
    EXPECT_EQ(sent(), before);
}

// The mock refuses what korvane keeps unsent, as OKX does: a market order on an option ("ordType
// ... market: Market order, only applicable to SPOT/MARGIN/FUTURES/SWAP"), alone (code "1") or as
// a batch's entry (code "2"), each with the entry's 51066, and holds none of them; an option's
// limit order and a swap's market order it takes.
TEST_F(OkxClientTest, TheMockRefusesAMarketOrderOnAnOptionAsOkxDoes) {
    const std::string option_market =
        R"({"instId":"BTC-USD-240628-60000-C","tdMode":"cross","side":"buy","ordType":"market","sz":"1","clOrdId":"m1"})";
    const std::string option_limit =
        R"({"instId":"BTC-USD-240628-60000-C","tdMode":"cross","side":"buy","ordType":"limit","px":"0.05","sz":"1","clOrdId":"l1"})";
    const std::string swap_market =
        R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"1","clOrdId":"s1"})";
    struct Row {
        const char* what;
        std::string path;
        std::string body;
        std::string code;                  // the answer's
        std::vector<std::string> s_codes;  // each entry's verdict, in order
    };
    const std::vector<Row> rows = {
        {"an option's market order", "/api/v5/trade/order", option_market, "1", {"51066"}},
        {"an option's limit order", "/api/v5/trade/order", option_limit, "0", {"0"}},
        {"a swap's market order", "/api/v5/trade/order", swap_market, "0", {"0"}},
        {"a batch of an option's market and limit orders", "/api/v5/trade/batch-orders",
         "[" + option_market + "," + option_limit + "]", "2", {"51066", "0"}},
    };
    for (const Row& row : rows) {
        const std::size_t held_before = okx.order_book().size();
        const MockReply answer = okx.own_answer(RecordedRequest{"POST", row.path, {}, row.body});
        EXPECT_EQ(answer.status, 200u) << row.what;
        auto parsed = base::json::parse(answer.body);
        ASSERT_TRUE(parsed) << row.what << ": " << answer.body;
        EXPECT_EQ(parsed->find("code")->string(), row.code) << row.what << ": " << answer.body;
        const base::json::Value* data = parsed->find("data");
        ASSERT_TRUE(data != nullptr && data->is_array()) << row.what << ": " << answer.body;
        ASSERT_EQ(data->size(), row.s_codes.size()) << row.what << ": " << answer.body;
        std::size_t taken = 0;
        for (std::size_t i = 0; i < row.s_codes.size(); ++i) {
            const base::json::Value& entry = data->elements()[i];
            EXPECT_EQ(entry.find("sCode")->string(), row.s_codes[i]) << row.what << ": " << answer.body;
            if (row.s_codes[i] == "0") {
                ++taken;
                continue;
            }
            EXPECT_EQ(entry.find("ordId")->string(), "") << row.what;
            EXPECT_EQ(entry.find("clOrdId")->string(), "m1") << row.what;
            EXPECT_EQ(entry.find("sMsg")->string(),
                      "Market orders unavailable for options trading. Place a limit order to close position.")
                << row.what;
        }
        EXPECT_EQ(okx.order_book().size(), held_before + taken) << row.what << ": only what it took is held";
    }
}

// The mock refuses an attached exit's client id outside OKX's form ("A combination of
// case-sensitive alphanumerics, all numbers, or all letters of up to 32 characters") as OKX
// refuses a parameter, 51000 "Parameter attachAlgoClOrdId error", alone and as a batch's entry,
// and holds no such order; one of 32 letters and digits it takes.
TEST_F(OkxClientTest, TheMockRefusesAnAttachedExitsClientIdOutsideOkxsForm) {
    const auto order_with_exit = [](std::string_view exit_id) {
        return fmt::format(
            R"({{"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"limit","px":"30000","sz":"1",)"
            R"("clOrdId":"c1","attachAlgoOrds":[{{"attachAlgoClOrdId":"{}","tpTriggerPx":"33000","tpOrdPx":"-1"}}]}})",
            exit_id);
    };
    struct Row {
        const char* what;
        std::string exit_id;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"32 letters and digits", std::string(31, 'a') + "1", true},
        {"33 characters", std::string(33, 'a'), false},
        {"a character other than a letter or digit", "H-1", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        for (const bool batch : {false, true}) {
            const std::size_t held_before = okx.order_book().size();
            const std::string body = batch ? "[" + order_with_exit(row.exit_id) + "]" : order_with_exit(row.exit_id);
            const MockReply answer = okx.own_answer(
                RecordedRequest{"POST", batch ? "/api/v5/trade/batch-orders" : "/api/v5/trade/order", {}, body});
            auto parsed = base::json::parse(answer.body);
            ASSERT_TRUE(parsed) << row.what << ": " << answer.body;
            const std::string code = parsed->find("code")->string();
            if (row.taken) {
                EXPECT_EQ(code, "0") << row.what << ": " << answer.body;
            } else if (batch) {
                EXPECT_EQ(code, "1") << row.what << ": " << answer.body;
                EXPECT_EQ(parsed->find("data")->elements()[0].find("sCode")->string(), "51000") << row.what;
                EXPECT_EQ(parsed->find("data")->elements()[0].find("sMsg")->string(), "Parameter attachAlgoClOrdId error")
                    << row.what;
            } else {
                EXPECT_EQ(code, "51000") << row.what << ": " << answer.body;
                EXPECT_EQ(parsed->find("msg")->string(), "Parameter attachAlgoClOrdId error") << row.what;
            }
            EXPECT_EQ(okx.order_book().size(), held_before + (row.taken ? 1 : 0)) << row.what << (batch ? " (batch)" : "");
        }
    }
}

// An option named whole, its terms in the pair's quote, as okx_option reports its positions and
// a run's candle topics name it: the same instrument as by its terms, for its rules, its orders
// and its positions alike. Named both ways at once, it is refused unsent.
TEST_F(OkxClientTest, AnOptionNamedByItsPairIsTheInstrumentItsTermsName) {
    using korvane_test::OkxPosition;
    const UnifiedClient& c = client(options::market);
    const CurrencyPair call("BTC", "USD-240628-60000-C");
    auto info = run(c.get_symbol_info(call, std::nullopt));
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_EQ(info->size(), 1u);
    EXPECT_EQ(info->begin()->first, "BTC-USD-240628-60000-C");
    EXPECT_EQ(info->begin()->second, run(c.get_symbol_info(btc_usd, june_call()))->at("BTC-USD-240628-60000-C"));

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"5","clOrdId":""}])"));
    auto sell = order(call, OrderSide::Sell, OrderType::limit(), 0.35, 0.05);
    sell.time_in_force = zv_core::TimeInForce::IOC;
    ASSERT_TRUE(run(c.inner().place_order(sell)));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USD-240628-60000-C","ordType":"ioc","px":"0.05","side":"sell",)"
                   R"("sz":"3","tdMode":"cross"})"));

    okx.set_positions({OkxPosition::held("OPTION", "BTC-USD-240628-60000-C", "net", "4", "4")});
    auto held = run(c.get_open_positions(call, std::nullopt));
    ASSERT_TRUE(held) << held.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/account/positions").back().target,
              "/api/v5/account/positions?instId=BTC-USD-240628-60000-C&instType=OPTION");
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ((*held)[0].symbol, call) << "the pair it is asked by";
    EXPECT_NEAR((*held)[0].quantity, 0.4, 1e-12);

    const std::size_t before = sent();
    auto twice = sell;
    twice.extra_params = june_call();
    EXPECT_EQ(run(c.place_order(twice)).error().to_string(),
              prefix + "The option is named twice: the pair BTC/USD-240628-60000-C carries its terms, so "
                       "option_delivery_date, option_price and option_type must not be given too");
    EXPECT_EQ(sent(), before);
}

// OKX's price band of an instrument (GET /api/v5/public/price-limit), on the option market as on
// the others: both edges of a band in force; a band not in force, an answer for another
// instrument or edges that are no prices fail, naming the instrument.
TEST_F(OkxClientTest, ThePriceBandIsReadByInstrumentAndABandNotInForceIsNoBand) {
    struct Row {
        const char* name;
        const Market* market;
        CurrencyPair pair;
        std::string answer;  // the record of OKX's answer
        std::string target;
        std::optional<std::pair<double, double>> band;  // highest buy, lowest sell
        std::string error;
    };
    const CurrencyPair call("BTC", "USD-240628-60000-C");
    const std::vector<Row> rows{
        {"an option's band", &options::market, call,
         R"({"instType":"OPTION","instId":"BTC-USD-240628-60000-C","buyLmt":"0.0815","sellLmt":"0.0005","ts":"1","enabled":true})",
         "/api/v5/public/price-limit?instId=BTC-USD-240628-60000-C", std::pair{0.0815, 0.0005}, ""},
        {"a swap's band", &linear::market, btc_usdt,
         R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","buyLmt":"17057.9","sellLmt":"16388.9","ts":"1","enabled":true})",
         "/api/v5/public/price-limit?instId=BTC-USDT-SWAP", std::pair{17057.9, 16388.9}, ""},
        {"a band not in force", &options::market, call,
         R"({"instType":"OPTION","instId":"BTC-USD-240628-60000-C","buyLmt":"","sellLmt":"","ts":"1","enabled":false})",
         "/api/v5/public/price-limit?instId=BTC-USD-240628-60000-C", std::nullopt,
         prefix + "OKX holds no price limit on BTC-USD-240628-60000-C at the moment"},
        {"another instrument's band", &options::market, call,
         R"({"instType":"OPTION","instId":"ETH-USD-240628-3000-P","buyLmt":"0.1","sellLmt":"0.0005","ts":"1","enabled":true})",
         "/api/v5/public/price-limit?instId=BTC-USD-240628-60000-C", std::nullopt,
         "asked for BTC-USD-240628-60000-C, answered for ETH-USD-240628-3000-P"},
        {"edges that are no prices", &options::market, call,
         R"({"instType":"OPTION","instId":"BTC-USD-240628-60000-C","buyLmt":"","sellLmt":"0","ts":"1","enabled":true})",
         "/api/v5/public/price-limit?instId=BTC-USD-240628-60000-C", std::nullopt,
         R"(buyLmt "" and sellLmt "0" of BTC-USD-240628-60000-C are no prices)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        okx.reply("/api/v5/public/price-limit", okx_ok("[" + row.answer + "]"));
        const std::size_t before = sent_to("/api/v5/public/price-limit");
        auto band = run(client(*row.market).get_price_limit(row.pair, std::nullopt));
        ASSERT_EQ(sent_to("/api/v5/public/price-limit"), before + 1);
        EXPECT_EQ(okx.requests_to("/api/v5/public/price-limit").back().target, row.target);
        if (row.band) {
            ASSERT_TRUE(band) << band.error().to_string();
            EXPECT_EQ(band->symbol, row.pair);
            EXPECT_EQ(band->highest_buy, row.band->first);
            EXPECT_EQ(band->lowest_sell, row.band->second);
            EXPECT_EQ(band->exchange, row.market->exchange);
        } else {
            ASSERT_FALSE(band);
            EXPECT_NE(band.error().to_string().find(row.error), std::string::npos) << band.error().to_string();
        }
    }
}

// ---- spot ---------------------------------------------------------------------------------------

TEST_F(OkxClientTest, SpotTruncatesToTheMinimumSizeAndBuysAtMarketInBaseCoin) {
    const UnifiedClient& c = client(spot::market);
    EXPECT_EQ(c.client_id(), "okx-spot");
    EXPECT_EQ(sent_to("/api/v5/public/instruments"), 1u) << "one instruments request builds both maps";
    const zv_core::UnifiedSymbolInfo info = run(c.get_symbol_info(btc_usdt, std::nullopt))->at("BTC-USDT");
    EXPECT_EQ(info.quantity_precision, 8);
    EXPECT_EQ(info.max_qty, 10000.0);
    EXPECT_EQ(info.min_qty, 0.00001);
    EXPECT_EQ(info.quanto_multiplier, std::nullopt);

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":"abc1"}])"));
    auto limit = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.123456789, 30000.5);
    limit.client_order_id = zv_core::ClientOrderId("abc1");
    limit.reduce_only = limit.hedge_mode = true;
    limit.extra_params = zv_core::ExtraParams{{"auto_borrow", "auto_borrow"}, {"takeProfitPrice", "1"}};
    auto placed = run(c.inner().place_order(limit));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"clOrdId":"abc1","instId":"BTC-USDT","ordType":"limit","px":"30000.5","quickMgnType":"auto_borrow",)"
                   R"("side":"buy","sz":"0.12345","tdMode":"cash","attachAlgoOrds":[{"attachAlgoClOrdId":"Fbc1","tpOrdPx":"-1","tpTriggerPx":"1"}]})"));
    EXPECT_EQ(placed->quantity, 0.123456789);
    EXPECT_EQ(placed->is_reduce_only, std::nullopt);

    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.0001, 30000))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.0001","tdMode":"cash","tgtCcy":"base_ccy"})"));
    // OKX's instrument gives no minimum value: a buy worth 0.9 USDT goes out.
    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.0001, 9000))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.0001","tdMode":"cash","tgtCcy":"base_ccy"})"));

    const std::size_t before = sent();
    auto bad_id = limit;
    bad_id.client_order_id = zv_core::ClientOrderId("abc-1");
    bad_id.reduce_only = false;  // a spot market has no reduce-only: that alone is refused first
    EXPECT_NE(run(c.place_order(bad_id)).error().to_string().find("ClientOrderId can only exists"), std::string::npos);
    EXPECT_EQ(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.000001, 1))).error().to_string(),
              prefix + "The quantity is invalid: 1e-6, quantity must be within: 1e-5, and: 10000.0");
    // A quote-coin unit would buy another quantity than the one asked.
    auto in_quote = order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.0001, 30000);
    in_quote.extra_params = zv_core::ExtraParams{{"tgtCcy", "quote_ccy"}};
    EXPECT_EQ(run(c.place_order(in_quote)).error().to_string(),
              prefix + "The extra parameter \"tgtCcy\" \"quote_ccy\" is not accepted: a spot market buy goes out in the "
                       "base coin, its quantity being 0.0001");
    zv_core::ReplaceOrderRequest amend;
    EXPECT_EQ(run(c.replace_order(amend)).error().to_string(), prefix + "OkxSpot does not support replace_order");
    EXPECT_EQ(run(c.replace_batch_order({})).error().to_string(), prefix + "OkxSpot has yet to implement replace_batch_order");
    EXPECT_EQ(run(c.get_open_positions(btc_usdt, std::nullopt)).error().to_string(),
              prefix + "Rest API does not support get open positions!");
    EXPECT_EQ(run(c.get_funding_rate(btc_usdt)).error().to_string(), prefix + "OkxSpot has yet to implement get_funding_rate");
    EXPECT_EQ(sent(), before);

    okx.reply("/api/v5/market/books", okx_ok(R"([{"asks":[],"bids":[["30000","1.5","0","1"]],"ts":"1700000000000"}])"));
    auto book = run(c.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book) << book.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/market/books").back().target, "/api/v5/market/books?instId=BTC-USDT&sz=25");
    EXPECT_EQ(book->exchange, zv_core::Exchange::OkxSpot);
    EXPECT_EQ(book->bids[0].quantity, 1.5);

    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + pending("SPOT", "BTC-USDT", "0.5") + "]"));
    auto orders = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders);
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instId=BTC-USDT&instType=SPOT");
    EXPECT_EQ((*orders)[0].quantity, 0.5);
}

// ---- spot margin --------------------------------------------------------------------------------

TEST_F(OkxClientTest, SpotMarginBorrowsAutomaticallyAndReportsLoanQuotas) {
    const UnifiedClient& c = client(spotmargin::market);
    EXPECT_EQ(c.exchange(), zv_core::Exchange::OkxSpotMargin);
    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":""}])"));
    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.123456789, 30000.5))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"USDT","instId":"BTC-USDT","ordType":"limit","px":"30000.5","quickMgnType":"auto_borrow",)"
                   R"("side":"buy","sz":"0.12345","tdMode":"cross"})"));
    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Sell, OrderType::market(), 0.0001, 30000))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"BTC","instId":"BTC-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"sell","sz":"0.0001","tdMode":"cross"})"));
    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.0001, 30000))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"USDT","instId":"BTC-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"buy","sz":"3","tdMode":"cross"})"));

    okx.reply("/api/v5/public/interest-rate-loan-quota",
              okx_ok(R"([{"basic":[{"ccy":"ETH","quota":"2.5","rate":"0.00024"},{"ccy":"BTC","quota":"0","rate":"0.00048"},{"ccy":"USDT","quota":"1","rate":"0"}],"vip":[],"regular":[]}])"));
    auto info = run(c.get_spot_margin_info({"BTC", "ETH", "btc"}));
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_EQ(info->size(), 2u);
    EXPECT_EQ((*info)[0].coin, "ETH");
    EXPECT_EQ((*info)[0].max_borrow_amount, 2.5);
    EXPECT_DOUBLE_EQ((*info)[0].hourly_interest_rate, 0.00001);
    EXPECT_TRUE((*info)[0].borrowable);
    EXPECT_EQ((*info)[1].coin, "BTC");
    EXPECT_FALSE((*info)[1].borrowable);
    EXPECT_EQ(okx.requests_to("/api/v5/public/interest-rate-loan-quota").back().target,
              "/api/v5/public/interest-rate-loan-quota");

    okx.reply("/api/v5/public/interest-rate-loan-quota", okx_ok(R"([{"basic":[{"ccy":"ETH","quota":"","rate":"1"}],"vip":[],"regular":[]}])"));
    EXPECT_NE(run(c.get_spot_margin_info({"ETH"})).error().to_string().find("Unable to parse collaterral info: "),
              std::string::npos);

    // OKX's instrument gives no minimum quote amount: 0.9 USDT goes out, nothing is refused.
    ASSERT_TRUE(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.00003, 30000))));
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"USDT","instId":"BTC-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"buy","sz":"0.9","tdMode":"cross"})"));

    const std::size_t before = sent();
    EXPECT_EQ(run(c.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.00001, 1))).error().to_string(),
              prefix + "The market buy of 0.00001 BTC/USDT on okx_spot_margin spends 0 in the quote coin at 1 (to its "
                       "step of 0.1), which buys nothing (the pair has no minimum quote amount): nothing was sent");
    auto bad_id = order(btc_usdt, OrderSide::Sell, OrderType::limit(), 1, 30000);
    bad_id.client_order_id = zv_core::ClientOrderId("abc-1");
    EXPECT_NE(run(c.place_batch_order({bad_id})).error().to_string().find("ClientOrderId can only exists"), std::string::npos);
    EXPECT_EQ(run(c.get_funding_rate(btc_usdt)).error().to_string(), prefix + "OkxSpotMargin has yet to implement get_funding_rate");
    EXPECT_EQ(run(c.replace_batch_order({})).error().to_string(), prefix + "OkxSpotMargin has yet to implement replace_batch_order");
    EXPECT_EQ(run(c.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "Rest API does not support get open positions!");
    EXPECT_EQ(run(c.get_order_book_snapshot(btc_usdt, std::nullopt)).error().to_string(),
              prefix + "OkxSpotMargin does not support get_order_book_snapshot");
    EXPECT_EQ(run(c.replace_order({})).error().to_string(), prefix + "OkxSpotMargin does not support replace_order");
    EXPECT_EQ(sent(), before);
}

TEST_F(OkxClientTest, SpotMarginReadsTheSpotListFromTheCacheAndSignsDemoInfoRequestsAsDemo) {
    okx.expect_simulated("1");
    Built spot_client = try_build(spot::market, Environment::Demo);
    ASSERT_EQ(spot_client.error, "");
    Built margin = try_build(spotmargin::market, Environment::Demo);
    ASSERT_EQ(margin.error, "");
    // Spot margin reads the spot list from the cache and fetches it once more for its order checks.
    EXPECT_EQ(sent_to("/api/v5/public/instruments"), 2u);
    okx.reply("/api/v5/public/interest-rate-loan-quota", okx_ok(R"([{"basic":[],"vip":[],"regular":[]}])"));
    ASSERT_TRUE(run(margin.client->get_spot_margin_info({"BTC"})));
    EXPECT_EQ(okx.requests().back().header("x-simulated-trading"), "1");
}

TEST_F(OkxClientTest, SpotMarginTradesAPairListedAfterTheCacheWasFilled) {
    client(spot::market);
    ASSERT_EQ(sent_to("/api/v5/public/instruments"), 1u);
    OkxInstrument eth = spot_btc();
    eth.inst_id = "ETH-USDT";
    eth.base_ccy = "ETH";
    okx.route("/api/v5/public/instruments", [eth](const RecordedRequest&) {
        return MockReply::text(200, okx_ok(list_of({spot_btc(), eth})));
    });
    const UnifiedClient& margin = client(spotmargin::market);
    EXPECT_EQ(sent_to("/api/v5/public/instruments"), 2u) << "a cache hit still fetches the list the checks read";
    EXPECT_EQ(okx.requests_to("/api/v5/public/instruments").back().target, "/api/v5/public/instruments?instType=SPOT");

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"7","clOrdId":""}])"));
    auto placed = run(margin.place_order(order(CurrencyPair("ETH", "USDT"), OrderSide::Buy, OrderType::limit(), 0.5, 3000)));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/order"),
              json(R"({"ccy":"USDT","instId":"ETH-USDT","ordType":"limit","px":"3000","quickMgnType":"auto_borrow",)"
                   R"("side":"buy","sz":"0.5","tdMode":"cross"})"));
}

TEST_F(OkxClientTest, OnlyPlainSpotKeepsAContractMultiplierItsListGives) {
    OkxInstrument btc = spot_btc();
    btc.ct_val = "1";
    btc.ct_mult = "5";
    btc.max_mkt_sz = "100";
    okx.route("/api/v5/public/instruments",
              [btc](const RecordedRequest&) { return MockReply::text(200, okx_ok(list_of({btc}))); });
    auto multiplier = [&](const Market& market) {
        return run(client(market).get_symbol_info(btc_usdt, std::nullopt))->at("BTC-USDT").quanto_multiplier;
    };
    EXPECT_EQ(multiplier(spot::market), 5.0);
    EXPECT_EQ(multiplier(spotmargin::market), std::nullopt);
}

TEST_F(OkxClientTest, SpotMarginOpenOrdersCheckTheLimitAndCarryNoReduceOnlyFlag) {
    const UnifiedClient& c = client(spotmargin::market);
    const std::size_t before = sent();
    for (const char* limit : {"0", "101"})
        EXPECT_EQ(run(c.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", limit}})).error().to_string(),
                  prefix + "Invalid limit request params input, must within 1 to 50!")
            << limit;
    EXPECT_EQ(sent(), before);

    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + pending("MARGIN", "BTC-USDT", "0.5") + "]"));
    auto orders = run(c.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", "100"}}));
    ASSERT_TRUE(orders) << orders.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instId=BTC-USDT&instType=MARGIN&limit=100");
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].exchange, zv_core::Exchange::OkxSpotMargin);
    EXPECT_EQ((*orders)[0].time_in_force, zv_core::TimeInForce::IOC);
    EXPECT_EQ((*orders)[0].quantity, 0.5);
    EXPECT_FALSE((*orders)[0].is_reduce_only.has_value()) << "the answer's reduceOnly is not read on spot margin";
}

TEST_F(OkxClientTest, SpotMarginCancelsSinglyAndInBatchesAndReadsItsBalance) {
    const UnifiedClient& c = client(spotmargin::market);
    okx.reply("/api/v5/trade/cancel-order", okx_ok(R"([{"ordId":"9","clOrdId":"","sCode":"0","sMsg":""}])"));
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = btc_usdt;
    cancel.order_id = zv_core::ExchangeOrderId("9");
    cancel.extra_params = zv_core::ExtraParams{{"anything", "x"}};
    auto cancelled = run(c.cancel_order(cancel));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/cancel-order"), json(R"({"instId":"BTC-USDT","ordId":"9"})"));
    EXPECT_EQ(cancelled->exchange_order_id.value, "9");
    EXPECT_EQ(cancelled->exchange, zv_core::Exchange::OkxSpotMargin);
    EXPECT_EQ(canonical(cancelled->orig), json(R"({"order_id":"9","order_link_id":"","code":"0","msg":""})"));

    okx.reply("/api/v5/trade/cancel-batch-orders",
              okx_ok(R"([{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""},{"ordId":"","clOrdId":"abc-1","code":"51400","msg":"gone"}])"));
    zv_core::CancelOrderRequest by_client = cancel;
    by_client.order_id = zv_core::ClientOrderId("abc-1");  // sent as it is, unlike a placement's id
    cancel.order_id = zv_core::ExchangeOrderId("1");
    auto batch = run(c.cancel_batch_order({cancel, by_client}));
    ASSERT_TRUE(batch) << batch.error().to_string();
    EXPECT_EQ(last_body("/api/v5/trade/cancel-batch-orders"),
              json(R"([{"instId":"BTC-USDT","ordId":"1"},{"clOrdId":"abc-1","instId":"BTC-USDT"}])"));
    ASSERT_EQ(batch->size(), 2u);
    EXPECT_EQ((*batch)[1].client_order_id.value, "abc-1");
    EXPECT_EQ(canonical((*batch)[1].orig), json(R"({"order_id":"","order_link_id":"abc-1","code":"51400","msg":"gone"})"));

    const std::size_t before = sent();
    zv_core::CancelOrderRequest no_pair = cancel;
    no_pair.currency_pair.reset();
    EXPECT_EQ(run(c.cancel_order(no_pair)).error().to_string(), prefix + "Currency pair is required");
    EXPECT_EQ(run(c.cancel_batch_order({cancel, no_pair})).error().to_string(), prefix + "Currency pair is required");
    EXPECT_EQ(sent(), before);

    okx.reply("/api/v5/account/balance",
              okx_ok(R"([{"uTime":"1","totalEq":"1","isoEq":"0","adjEq":"1","ordFroz":"0","imr":"0","mmr":"0","mgnRatio":"","notionalUsd":"0","details":[)"
                     R"({"ccy":"USDT","eq":"1","cashBal":"1,234.5","uTime":"1","isoEq":"0","availEq":"1","disEq":"1","availBal":"1000","frozenBal":"0","ordFrozen":"0","liab":"0","upl":"0","uplLiab":"0","crossLiab":"0","isoLiab":"0","mgnRatio":"","interest":"0","twap":"0","maxLoan":"0","eqUsd":"1","notionalLever":"0","stgyEq":"0","isoUpl":"0","spotInUseAmt":""},)"
                     R"({"ccy":"BTC","eq":"1","cashBal":"0.5","uTime":"1","isoEq":"0","availEq":"1","disEq":"1","availBal":"0.25","frozenBal":"0","ordFrozen":"0","liab":"0","upl":"0","uplLiab":"0","crossLiab":"0","isoLiab":"0","mgnRatio":"","interest":"0","twap":"0","maxLoan":"0","eqUsd":"1","notionalLever":"0","stgyEq":"0","isoUpl":"0","spotInUseAmt":""}]}])"));
    auto balances = run(c.get_account_balance(std::vector<std::string>{"usdt", "BTC"}, std::nullopt));
    ASSERT_TRUE(balances) << balances.error().to_string();
    EXPECT_EQ(okx.requests_to("/api/v5/account/balance").back().target, "/api/v5/account/balance?ccy=usdt,BTC");
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{zv_core::Exchange::OkxSpotMargin, "USDT", 1234.5, 1000,
                                                       std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ((*balances)[1], (zv_core::UnifiedBalance{zv_core::Exchange::OkxSpotMargin, "BTC", 0.5, 0.25, std::nullopt,
                                                       std::nullopt, std::nullopt}));
    ASSERT_TRUE(run(c.get_account_balance(std::nullopt, std::nullopt)));
    EXPECT_EQ(okx.requests_to("/api/v5/account/balance").back().target, "/api/v5/account/balance");
}

// OKX files a spot order traded on margin under MARGIN and a cash one under SPOT: each market
// lists and cancels its own, the mock's book holding both.
TEST_F(OkxClientTest, SpotMarginListsAndCancelsItsOrdersUnderMargin) {
    const UnifiedClient& margin = client(spotmargin::market);
    const UnifiedClient& cash = client(spot::market);
    const auto place = [&](const UnifiedClient& market, const char* client_id) {
        zv_core::OrderRequest request;
        request.currency_pair = btc_usdt;
        request.side = zv_core::OrderSide::Buy;
        request.order_type = zv_core::OrderType::limit();
        request.quantity = 0.5;
        request.price = 20000;
        request.client_order_id = zv_core::ClientOrderId(client_id);
        auto placed = run(market.place_order(request));
        ASSERT_TRUE(placed) << placed.error().to_string();
    };
    place(margin, "onmargin1");
    place(cash, "incash1");
    const auto client_ids = [&](const UnifiedClient& market) {
        std::vector<std::string> ids;
        auto orders = run(market.get_open_orders(btc_usdt, std::nullopt));
        EXPECT_TRUE(orders) << orders.error().to_string();
        if (orders)
            for (const auto& order : *orders) ids.push_back(order.client_order_id.value);
        return ids;
    };
    EXPECT_EQ(client_ids(margin), std::vector<std::string>{"onmargin1"});
    EXPECT_EQ(client_ids(cash), std::vector<std::string>{"incash1"});

    ASSERT_TRUE(run(margin.cancel_all_orders({btc_usdt, std::nullopt})));
    std::map<std::string, std::string> states;
    for (const auto& order : okx.order_book()) states[order.cl_ord_id] = order.state;
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"incash1", "live"}, {"onmargin1", "canceled"}}));
    EXPECT_TRUE(client_ids(margin).empty());
    EXPECT_TRUE(okx.failures().empty());
}

// OKX files a spot stop traded on margin under MARGIN and a cash one under SPOT: each market's
// cancel-all reaches every algo type of its own (a stop korvane placed, or a trigger, OCO or
// trailing order placed elsewhere) and leaves the other market's resting.
TEST_F(OkxClientTest, SpotCancelAllsReachEveryAlgoTypeOfTheirOwnMarketOnly) {
    const UnifiedClient& margin = client(spotmargin::market);
    const UnifiedClient& cash = client(spot::market);
    const auto rest = [&](const char* td_mode, const char* type) {
        korvane_test::OkxAlgoOrder order;
        order.inst_id = "BTC-USDT";
        order.td_mode = td_mode;
        order.ord_type = type;
        order.side = "sell";
        order.sz = "0.1";
        order.sl_trigger_px = "19000";
        order.sl_order_px = "-1";
        return okx.rest_algo(order);
    };
    std::vector<std::string> cash_ids, margin_ids;
    for (const char* type : {"conditional", "trigger", "oco", "move_order_stop", "iceberg", "twap", "smart_iceberg"}) {
        cash_ids.push_back(rest("cash", type));
        margin_ids.push_back(rest("cross", type));
    }
    const auto live = [&] {
        std::vector<std::string> ids;
        for (const auto& order : okx.algo_book()) ids.push_back(order.algo_id);
        return ids;
    };
    ASSERT_TRUE(run(cash.cancel_all_orders({btc_usdt, std::nullopt})));
    EXPECT_EQ(live(), margin_ids) << "the margin stops stay";
    ASSERT_TRUE(run(margin.cancel_all_orders({btc_usdt, std::nullopt})));
    EXPECT_TRUE(live().empty());
    EXPECT_TRUE(okx.failures().empty());
}

// A swap market lists and cancels every algo type OKX lists for contracts, "chase" among them,
// each order once: a stop reads as the stop it is (a trigger order at its trigger), any other as
// its record's type.
TEST_F(OkxClientTest, ASwapMarketListsAndCancelsEveryAlgoType) {
    const UnifiedClient& swap = client(linear::market);
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[]"));
    std::map<std::string, std::string> type_of_id;
    for (const char* type :
         {"conditional", "oco", "trigger", "move_order_stop", "iceberg", "twap", "smart_iceberg", "chase"}) {
        korvane_test::OkxAlgoOrder order;
        order.inst_id = "BTC-USDT-SWAP";
        order.td_mode = "cross";
        order.ord_type = type;
        order.side = "buy";
        order.sz = "1";
        if (std::string_view(type) == "trigger") {
            order.trigger_px = "31000";
            order.order_px = "-1";
        } else {
            order.sl_trigger_px = "31000";
            order.sl_order_px = "-1";
        }
        type_of_id[okx.rest_algo(order)] = type;
    }
    auto listed = run(swap.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(listed) << listed.error().to_string();
    std::map<std::string, std::string> listed_types;
    for (const auto& order : *listed) {
        const std::string& type = type_of_id[order.exchange_order_id.value];
        EXPECT_TRUE(listed_types.emplace(order.exchange_order_id.value, type).second)
            << order.exchange_order_id.value << " listed twice";
        const bool stop = type == "conditional" || type == "oco" || type == "trigger";
        EXPECT_EQ(order.order_type, stop ? zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000)
                                         : zv_core::OrderType::limit())
            << type;
    }
    EXPECT_EQ(listed_types, type_of_id);

    ASSERT_TRUE(run(swap.cancel_all_orders({btc_usdt, std::nullopt})));
    EXPECT_TRUE(okx.algo_book().empty());
    EXPECT_TRUE(okx.failures().empty());
}

// An order that filled between the listing and its cancel is not open: the cancel-all is done.
TEST_F(OkxClientTest, ACancelAllIsDoneWhenAListedOrderWentBeforeItsCancel) {
    const UnifiedClient& cash = client(spot::market);
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = zv_core::OrderSide::Buy;
    request.order_type = zv_core::OrderType::limit();
    request.quantity = 0.5;
    request.price = 20000;
    request.client_order_id = zv_core::ClientOrderId("filled1");
    ASSERT_TRUE(run(cash.place_order(request)));
    const std::string gone =
        R"({"code":"1","msg":"All operations failed","data":[{"ordId":"1","clOrdId":"filled1","sCode":"51400",)"
        R"("sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"}]})";
    const std::string partly =
        R"({"code":"2","msg":"Bulk operation partially succeeded","data":[{"ordId":"1","clOrdId":"filled1",)"
        R"("sCode":"51400","sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"},)"
        R"({"ordId":"2","clOrdId":"b","sCode":"0","sMsg":""}]})";
    for (const std::string& answer : {gone, partly}) {
        SCOPED_TRACE(answer);
        okx.route("/api/v5/trade/cancel-batch-orders",
                  [&](const korvane_test::RecordedRequest&) { return korvane_test::MockReply::text(200, answer); });
        auto all = run(cash.cancel_all_orders({btc_usdt, std::nullopt}));
        EXPECT_TRUE(all) << all.error().to_string();
    }
    okx.route("/api/v5/trade/cancel-batch-orders", [&](const korvane_test::RecordedRequest&) {
        return korvane_test::MockReply::text(
            200, R"({"code":"1","msg":"","data":[{"ordId":"1","clOrdId":"filled1","sCode":"51008","sMsg":"Insufficient"}]})");
    });
    EXPECT_FALSE(run(cash.cancel_all_orders({btc_usdt, std::nullopt}))) << "a refusal is no order gone";
}

TEST_F(OkxClientTest, MainnetSpotMarginInfoIsSignedForMainnet) {
    const UnifiedClient& c = client(spotmargin::market);
    okx.reply("/api/v5/public/interest-rate-loan-quota", okx_ok(R"([{"basic":[],"vip":[],"regular":[]}])"));
    ASSERT_TRUE(run(c.get_spot_margin_info({})));
    EXPECT_EQ(okx.requests().back().header("x-simulated-trading"), "0");
}

TEST_F(OkxClientTest, TestnetIsRefusedForEveryMarketBeforeAnythingIsSent) {
    for (const Market* market : {&inverse::market, &options::market, &spot::market, &spotmargin::market}) {
        EXPECT_EQ(try_build(*market, Environment::Testnet).error, "not implemented: Testnet is not supported on OKX");
    }
    EXPECT_EQ(sent(), 0u);
}

// ---- what every market reads from an order list ----------------------------------------------------

TEST_F(OkxClientTest, OpenOrdersReadReduceOnlyAsEachMarketDefinesIt) {
    // Linear and option orders carry a flag; inverse and spot orders keep an uninterpreted text,
    // so one order with an empty text no longer fails the whole list.
    struct Case {
        const Market* market;
        std::string inst_type;
        std::string inst_id;
        std::string reduce_only;
        std::optional<bool> flag;
        std::string error;  // empty: the list reads
    };
    const std::string parse = prefix + "Type: ParsingError Message: Unable to parse order: ";
    const std::vector<Case> cases = {
        {&linear::market, "SWAP", "BTC-USDT-SWAP", R"("true")", true, ""},
        {&linear::market, "SWAP", "BTC-USDT-SWAP", "false", false, ""},
        {&linear::market, "SWAP", "BTC-USDT-SWAP", R"("")", std::nullopt, parse + "provided string was not `true` or `false`"},
        {&options::market, "OPTION", "BTC-USD-240628-60000-C", R"("True")", std::nullopt, parse + "provided string was not `true` or `false`"},
        {&options::market, "OPTION", "BTC-USD-240628-60000-C", "1", std::nullopt,
         parse + "data did not match any variant of untagged enum StringOrFloat"},
        {&options::market, "OPTION", "BTC-USD-240628-60000-C", R"("false")", false, ""},
        {&inverse::market, "SWAP", "BTC-USD-SWAP", R"("")", std::nullopt, ""},
        {&inverse::market, "SWAP", "BTC-USD-SWAP", R"("true")", std::nullopt, ""},
        {&inverse::market, "SWAP", "BTC-USD-SWAP", "true", std::nullopt, parse + "invalid type: boolean `true`, expected a string"},
        {&spot::market, "SPOT", "BTC-USDT", R"("")", std::nullopt, ""},
        {&spot::market, "SPOT", "BTC-USDT", "false", std::nullopt, parse + "invalid type: boolean `false`, expected a string"},
        {&spotmargin::market, "SPOT", "BTC-USDT", R"("")", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.inst_id + " " + c.reduce_only;
        const std::string reply = okx_ok("[" + pending(c.inst_type, c.inst_id, "1", R"("false")") + "," +
                                         pending(c.inst_type, c.inst_id, "2", c.reduce_only) + "]");
        okx.reply("/api/v5/trade/orders-pending", reply);
        auto orders = run(client(*c.market).get_open_orders(std::nullopt, std::nullopt));
        if (!c.error.empty()) {
            // The refusal names where the reader stands: just past the second order's value.
            const std::string_view key = R"("reduceOnly":)";
            const std::size_t end = reply.find(key, reply.find(key) + 1) + key.size() + c.reduce_only.size();
            ASSERT_FALSE(orders) << what;
            EXPECT_EQ(orders.error().to_string(), fmt::format("{} at line 1 column {} Code None", c.error, end)) << what;
            continue;
        }
        ASSERT_TRUE(orders) << what << ": " << orders.error().to_string();
        ASSERT_EQ(orders->size(), 2u) << what;
        EXPECT_EQ((*orders)[1].is_reduce_only, c.flag) << what;
    }
}

TEST_F(OkxClientTest, OrdersOfInstrumentsListedSinceTheClientWasBuiltAreLookedUp) {
    const UnifiedClient& linear_client = client(linear::market);
    const UnifiedClient& inverse_client = client(inverse::market);
    const UnifiedClient& option_client = client(options::market);
    // Listed since: a linear SOL swap of 0.1 SOL a contract, an inverse ETH swap of 10 USD and a
    // BTC option of a new expiry, of 0.1 BTC a contract.
    const OkxInstrument sol = OkxInstrument::linear_swap("SOL", "0.1");
    OkxInstrument eth = OkxInstrument::inverse_swap("ETH", "10");
    eth.max_mkt_sz = "6000";
    OkxInstrument july = option("BTC-USD", "BTC-USD-240705-60000-C", "C", "60000");
    july.exp_time = "1720166400000";
    const std::vector<OkxInstrument> listed_since{sol, eth, july};
    okx.route("/api/v5/public/instruments", [&](const RecordedRequest& request) {
        const std::string query = korvane_test::target_query(request.target);
        std::string list = "[]";
        for (const OkxInstrument& listed : listed_since)
            if (query.find("instId=" + listed.inst_id + "&") != std::string::npos) list = list_of({listed});
        return MockReply::text(200, okx_ok(list));
    });
    const std::string swaps = okx_ok("[" + pending("SWAP", "SOL-USDT-SWAP", "5") + "," + pending("SWAP", "ETH-USD-SWAP", "3") +
                                     "," + pending("SWAP", "SOL-USDT-SWAP", "2") + "," +
                                     pending("SWAP", "XRP-USDT-SWAP", "4") + "]");
    const std::string swap_lookups = "/api/v5/public/instruments?instId=SOL-USDT-SWAP&instType=SWAP "
                                     "/api/v5/public/instruments?instId=ETH-USD-SWAP&instType=SWAP";
    const std::string xrp_lookup = " /api/v5/public/instruments?instId=XRP-USDT-SWAP&instType=SWAP";
    struct Case {
        const UnifiedClient* client;
        std::string log_target;
        std::string pending;
        std::vector<std::pair<std::string, double>> orders;  // symbol, quantity
        std::string first_lookups;                            // the look-ups' targets, by spaces
        std::string second_lookups;
        std::string unlisted;  // the instrument said to be left in contracts
    };
    const std::vector<Case> cases = {
        // Linear: the SOL orders in SOL, the inverse order left out; an instrument the exchange
        // does not list stays in contracts, with a warning.
        {&linear_client, "zv_exchanges::okx::linear::rest::client", swaps,
         {{"SOL-USDT-SWAP", 0.5}, {"SOL-USDT-SWAP", 0.2}, {"XRP-USDT-SWAP", 4}}, swap_lookups + xrp_lookup, swap_lookups,
         "XRP-USDT-SWAP"},
        // Inverse: the ETH order in USD, the linear ones left out.
        {&inverse_client, "zv_exchanges::okx::inverse::rest::client", swaps,
         {{"ETH-USD-SWAP", 30}, {"XRP-USDT-SWAP", 4}}, swap_lookups + xrp_lookup, swap_lookups, "XRP-USDT-SWAP"},
        // Options: the new expiry in BTC beside the one listed at build; options are listed by
        // underlying family.
        {&option_client, "zv_exchanges::okx::option::rest::client",
         okx_ok("[" + pending("OPTION", "BTC-USD-240628-60000-C", "10") + "," +
                pending("OPTION", "BTC-USD-240705-60000-C", "10") + "," + pending("OPTION", "BTC-USD-240712-60000-C", "7") +
                "]"),
         {{"BTC-USD-240628-60000-C", 1}, {"BTC-USD-240705-60000-C", 1}, {"BTC-USD-240712-60000-C", 7}},
         "/api/v5/public/instruments?instFamily=BTC-USD&instId=BTC-USD-240705-60000-C&instType=OPTION "
         "/api/v5/public/instruments?instFamily=BTC-USD&instId=BTC-USD-240712-60000-C&instType=OPTION",
         "/api/v5/public/instruments?instFamily=BTC-USD&instId=BTC-USD-240705-60000-C&instType=OPTION",
         "BTC-USD-240712-60000-C"},
    };
    for (const Case& c : cases) {
        okx.reply("/api/v5/trade/orders-pending", c.pending);
        const std::string unlisted_warning = "Unable to look up instrument " + c.unlisted +
                                             " of an open order, its quantity is left in contracts: the exchange does "
                                             "not list it";
        // The second call asks again for what is listed, never for what the exchange said it
        // does not list.
        for (const bool first_call : {true, false}) {
            SCOPED_TRACE(c.log_target + (first_call ? " first call" : " second call"));
            base::log::ScopedCapture capture(base::log::Level::Warn);
            const std::size_t before = sent_to("/api/v5/public/instruments");
            auto orders = run(c.client->get_open_orders(std::nullopt, std::nullopt));
            ASSERT_TRUE(orders) << orders.error().to_string();
            std::vector<std::pair<std::string, double>> got;
            for (const auto& order : *orders) got.emplace_back(order.symbol.value_or(""), order.quantity);
            EXPECT_EQ(got, c.orders);
            // One look-up per unknown instrument, by its id.
            auto lookups = okx.requests_to("/api/v5/public/instruments");
            std::string targets;
            for (std::size_t i = before; i < lookups.size(); ++i) targets += (targets.empty() ? "" : " ") + lookups[i].target;
            EXPECT_EQ(targets, first_call ? c.first_lookups : c.second_lookups);
            EXPECT_EQ(capture->messages(c.log_target), std::vector<std::string>{unlisted_warning});
        }
    }
}

TEST_F(OkxClientTest, AnInstrumentAnsweredAsUnlistedIsAskedForAgainAfterTenMinutes) {
    auto minutes = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    clock = [minutes, start] { return start + std::chrono::minutes(minutes->load()); };
    const UnifiedClient& linear_client = client(linear::market);
    const OkxInstrument sol = OkxInstrument::linear_swap("SOL", "0.1");
    bool listed = false;  // the exchange lists SOL only later
    okx.route("/api/v5/public/instruments", [&](const RecordedRequest&) {
        return MockReply::text(200, okx_ok(listed ? list_of({sol}) : "[]"));
    });
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[" + pending("SWAP", "SOL-USDT-SWAP", "5") + "]"));
    struct Step {
        int minutes;
        bool listed;
        std::size_t lookups;  // sent by this call
        double quantity;
    };
    const std::vector<Step> steps = {
        {0, false, 1, 5},    // answered as unlisted: left in contracts
        {1, true, 0, 5},     // listed now, but not asked for again so soon
        {9, true, 0, 5},
        {10, true, 1, 0.5},  // asked again: in SOL
        {11, true, 1, 0.5},  // a listed instrument is asked for on every call, as before
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.minutes);
        minutes->store(step.minutes);
        listed = step.listed;
        const std::size_t before = sent_to("/api/v5/public/instruments");
        auto orders = run(linear_client.get_open_orders(std::nullopt, std::nullopt));
        ASSERT_TRUE(orders) << orders.error().to_string();
        ASSERT_EQ(orders->size(), 1u);
        EXPECT_EQ((*orders)[0].quantity, step.quantity);
        EXPECT_EQ(sent_to("/api/v5/public/instruments") - before, step.lookups);
    }
}

TEST_F(OkxClientTest, AFailedInstrumentLookUpKeepsThatOrderInContractsAndTheRestOfTheList) {
    const UnifiedClient& linear_client = client(linear::market);
    okx.route("/api/v5/public/instruments", [](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::okx_error(50011, "Too Many Requests"));
    });
    okx.reply("/api/v5/trade/orders-pending",
              okx_ok("[" + pending("SWAP", "SOL-USDT-SWAP", "5") + "," + pending("SWAP", "BTC-USDT-SWAP", "3") + "," +
                     pending("SWAP", "SOL-USDT-SWAP", "2") + "]"));
    base::log::ScopedCapture capture(base::log::Level::Warn);
    const std::size_t before = sent_to("/api/v5/public/instruments");
    auto orders = run(linear_client.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    std::vector<std::pair<std::string, double>> got;
    for (const auto& order : *orders) got.emplace_back(order.symbol.value_or(""), order.quantity);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                       {"SOL-USDT-SWAP", 5}, {"BTC-USDT-SWAP", 0.03}, {"SOL-USDT-SWAP", 2}}));
    EXPECT_EQ(sent_to("/api/v5/public/instruments") - before, 1u) << "one look-up per instrument and call";
    EXPECT_EQ(capture->messages("zv_exchanges::okx::linear::rest::client"),
              std::vector<std::string>{"Unable to look up instrument SOL-USDT-SWAP of an open order, its quantity is left "
                                       "in contracts: Type: RateLimit(None) Message: Too Many Requests Code Some(50011)"});
}

TEST_F(OkxClientTest, OptionAnswersThatDoNotReadNameTheReaderErrorInFull) {
    // Options give the reader's error as Error("…", line: L, column: C); the other markets as
    // "… at line L column C".
    const UnifiedClient& option_client = client(options::market);
    const UnifiedClient& spot_client = client(spot::market);
    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1"}])"));
    okx.reply("/api/v5/trade/cancel-order", okx_ok(R"([{"ordId":"1","clOrdId":""}])"));
    okx.reply("/api/v5/account/balance", okx_ok(R"([{"uTime":"1"}])"));
    auto call = order(btc_usd, OrderSide::Sell, OrderType::limit(), 0.5, 0.05);
    call.extra_params = june_call();
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = btc_usd;
    cancel.order_id = zv_core::ExchangeOrderId("1");
    cancel.extra_params = june_call();

    EXPECT_EQ(run(option_client.place_order(call)).error().to_string(),
              prefix + R"(Type: ParsingError Message: Unable to parse order: Error("missing field `order_link_id`", line: 1, column: 42) Code None)");
    EXPECT_EQ(run(option_client.cancel_order(cancel)).error().to_string(),
              prefix + R"(Type: ParsingError Message: Unable to parse cancel order: Error("missing field `code`", line: 1, column: 55) Code None)");
    EXPECT_EQ(run(option_client.get_account_balance(std::nullopt, std::nullopt)).error().to_string(),
              prefix + R"(Type: ParsingError Message: Unable to parse balance: Error("missing field `total_equity`", line: 1, column: 42) Code None)");
    EXPECT_EQ(run(spot_client.place_order(order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.5, 30000)))
                  .error()
                  .to_string(),
              prefix + "Type: ParsingError Message: Unable to parse order: missing field `order_link_id` at line 1 column 42 Code None");
}

TEST_F(OkxClientTest, AnOptionWithoutReadableTermsFailsTheConstruction) {
    struct Case {
        const char* strike;
        const char* expiry;
    };
    for (const Case& c : {Case{"60000", ""}, Case{"", "1709884800000"}, Case{"n/a", "1709884800000"}}) {
        SCOPED_TRACE(std::string(c.strike) + " " + c.expiry);
        korvane_test::OkxInstrument listed = option("BTC-USD", "BTC-USD-240308-60000-C", "C", c.strike);
        listed.exp_time = c.expiry;
        okx.route("/api/v5/public/instruments", [&](const RecordedRequest& request) {
            const bool btc = korvane_test::target_query(request.target).find("instFamily=BTC-USD") != std::string::npos;
            return MockReply::text(200, okx_ok(btc ? "[" + listed.json() + "]" : "[]"));
        });
        cache = zv_exchanges::client::make_in_memory_cache(16);  // the list is cached before it is read
        auto failed = try_build(options::market);
        EXPECT_EQ(failed.client, nullptr);
        EXPECT_NE(failed.error.find("Invalid option terms of instrument BTC-USD-240308-60000-C"), std::string::npos)
            << failed.error;
    }
}

TEST_F(OkxClientTest, AContractWithoutItsMultiplierFailsTheConstruction) {
    // Taking a missing "ctMult" for 1 would size every order of the contract wrongly.
    const std::string with_multiplier = linear_btc().json();
    std::string without_key = with_multiplier;
    without_key.erase(without_key.find(R"("ctMult":"1",)"), std::string_view(R"("ctMult":"1",)").size());
    korvane_test::OkxInstrument empty = linear_btc();
    empty.ct_mult = "";
    for (const std::string& listed : {without_key, empty.json()}) {
        SCOPED_TRACE(listed);
        okx.route("/api/v5/public/instruments", [&](const RecordedRequest&) {
            return MockReply::text(200, okx_ok("[" + listed + "]"));
        });
        cache = zv_exchanges::client::make_in_memory_cache(16);
        auto failed = try_build(linear::market);
        EXPECT_EQ(failed.client, nullptr);
        EXPECT_NE(failed.error.find("Instrument BTC-USDT-SWAP lacks its contract value, multiplier or market-order limit"),
                  std::string::npos)
            << failed.error;
    }
    okx.route("/api/v5/public/instruments",
              [&](const RecordedRequest&) { return MockReply::text(200, okx_ok("[" + with_multiplier + "]")); });
    cache = zv_exchanges::client::make_in_memory_cache(16);
    EXPECT_EQ(try_build(linear::market).error, "");
}

TEST_F(OkxClientTest, AnOptionListedWithANumericStrikeBuildsAndKeepsOneNameForItsContract) {
    // 2024-03-08T08:00:00Z: a one-digit day, written padded in every name.
    korvane_test::OkxInstrument listed = option("BTC-USD", "BTC-USD-240308-60000-C", "C", "60000");
    listed.exp_time = "1709884800000";
    const std::string number_strike = [&] {
        std::string json = listed.json();
        const std::string text = R"("stk":"60000")";
        return json.replace(json.find(text), text.size(), R"("stk":60000)");
    }();
    okx.route("/api/v5/public/instruments", [&](const RecordedRequest& request) {
        const bool btc = korvane_test::target_query(request.target).find("instFamily=BTC-USD") != std::string::npos;
        return MockReply::text(200, okx_ok(btc ? "[" + number_strike + "]" : "[]"));
    });
    base::log::ScopedCapture capture(base::log::Level::Info);
    const UnifiedClient& c = client(options::market);
    EXPECT_EQ(capture->messages("zv_exchanges::okx::option::rest::client"),
              (std::vector<std::string>{
                  "Base url: https://aws.okx.com/api/v5/public/instruments?instFamily=BTC-USD&instType=OPTION",
                  "Base url: https://aws.okx.com/api/v5/public/instruments?instFamily=ETH-USD&instType=OPTION"}));

    const std::string id = "BTC-USD-240308-60000-C";
    const zv_core::ExtraParams terms{{"option_delivery_date", "1709884800000"}, {"option_price", "60000"}, {"option_type", "C"}};
    auto symbols = run(c.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols) << symbols.error().to_string();
    ASSERT_EQ(symbols->count(id), 1u);
    EXPECT_EQ(symbols->at(id).option_info->price, 60000.0);

    okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"5","clOrdId":""}])"));
    auto request = order(btc_usd, OrderSide::Buy, OrderType::limit(), 0.1, 0.05);
    request.extra_params = terms;
    auto placed = run(c.inner().place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->symbol, id);

    zv_exchanges::okx::ws_models::Position position;
    position.inst_id = id;
    position.pos_side = "net";
    position.mgn_mode = "cross";
    position.pos_qty = 1;
    position.avail_pos = 1;
    auto unified = zv_exchanges::okx::ws_models::into_unified(
        position, zv_exchanges::okx::ws_models::ConversionRule::Option, zv_core::Exchange::OkxOption, *symbols);
    ASSERT_TRUE(unified.has_value()) << unified.error().to_string();
    EXPECT_EQ(unified->symbol.join('-'), id) << "the position names the contract its orders name";
}

// ---- registry ----------------------------------------------------------------------------------

class ScopedConnectTo {
public:
    explicit ScopedConnectTo(const std::string& value) { ::setenv("KORVANE_CONNECT_TO", value.c_str(), 1); }
    ~ScopedConnectTo() { ::unsetenv("KORVANE_CONNECT_TO"); }
};

TEST_F(OkxClientTest, RegistryRowsBuildEachOkxMarket) {
    ScopedConnectTo redirect(okx.server().connect_to("aws.okx.com"));
    for (zv_core::Exchange exchange : {zv_core::Exchange::OkxLinear, zv_core::Exchange::OkxInverse,
                                       zv_core::Exchange::OkxOption, zv_core::Exchange::OkxSpot,
                                       zv_core::Exchange::OkxSpotMargin}) {
        auto credentials = zv_core::ExchangeCredentials::create(exchange, Environment::Mainnet, "test-key",
                                                                "test-secret", "test-pass");
        auto built_client = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
        ASSERT_TRUE(built_client) << built_client.error().to_string();
        EXPECT_EQ((*built_client)->exchange(), exchange);
    }
    EXPECT_EQ(sent_to("/api/v5/public/instruments"), 6u)
        << "swap twice, options per family, spot once, spot margin once more on the cached list";
}

}  // namespace
}  // namespace okx_test
