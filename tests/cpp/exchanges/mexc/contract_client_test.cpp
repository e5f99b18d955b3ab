// The MEXC linear and inverse clients against the local MEXC/Bitmart mock, which checks every
// signature with its own HMAC.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "exchanges/mexc/contract/rest/client.hpp"
#include "exchanges/venue/fixture.hpp"

namespace {

using korvane_test::binance_error;
using korvane_test::binance_linear_order_json;
using venue_test::api_error;
using venue_test::btc_usd;
using venue_test::btc_usdt;
using venue_test::order;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace linear = zv_exchanges::mexc::linear::rest;
namespace inverse = zv_exchanges::mexc::inverse::rest;

std::string position_json(std::string_view symbol, std::string_view amount, std::string_view side,
                          std::string_view margin_type) {
    return fmt::format(
        R"({{"entryPrice":"100","marginType":"{3}","isAutoAddMargin":"false","isolatedMargin":"0","leverage":"10",)"
        R"("liquidationPrice":"50","markPrice":"101","maxNotionalValue":"250000","positionAmt":"{1}",)"
        R"("symbol":"{0}","unRealizedProfit":"1.5","positionSide":"{2}","notional":"50","isolatedWallet":"0",)"
        R"("updateTime":1700000000000}})",
        symbol, amount, side, margin_type);
}

std::string asset_json(std::string_view asset, std::string_view wallet, std::string_view available) {
    return fmt::format(
        R"({{"asset":"{0}","walletBalance":"{1}","unrealizedProfit":"0","marginBalance":"{1}","maintMargin":"0",)"
        R"("initialMargin":"0","positionInitialMargin":"0","openOrderInitialMargin":"0","crossWalletBalance":"{1}",)"
        R"("crossUnPnl":"0","availableBalance":"{2}","maxWithdrawAmount":"{2}","marginAvailable":true,)"
        R"("updateTime":1}})",
        asset, wallet, available);
}

std::string account_json(const std::string& assets) {
    return R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,)"
           R"("multiAssetsMargin":false,"totalInitialMargin":"0","totalMaintMargin":"0","totalWalletBalance":"0",)"
           R"("totalUnrealizedProfit":"0","totalMarginBalance":"0","totalPositionInitialMargin":"0",)"
           R"("totalOpenOrderInitialMargin":"0","totalCrossWalletBalance":"0","totalCrossUnPnl":"0",)"
           R"("availableBalance":"0","maxWithdrawAmount":"0","assets":[)" +
           assets + R"(],"positions":[]})";
}

template <class Client>
class MexcContractTest : public venue_test::VenueClientTest<Client> {
protected:
    void SetUp() override { this->binance.serve_mexc_contract_detail(); }

    // The entries a MEXC futures market lacks fail at once, in its own name, and send nothing.
    template <class Unified>
    void expect_missing_entries(Unified& rest, const std::string& market, const CurrencyPair& pair) {
        const std::size_t sent = this->binance.requests().size();
        EXPECT_EQ(this->run(rest.replace_order({})).error().to_string(),
                  api_error + market + " does not support replace_order");
        EXPECT_EQ(this->run(rest.get_funding_rate(pair)).error().to_string(),
                  api_error + market + " has yet to implement get_funding_rate");
        EXPECT_EQ(this->run(rest.place_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement place_batch_order");
        EXPECT_EQ(this->run(rest.replace_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement replace_batch_order");
        EXPECT_EQ(this->run(rest.cancel_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement cancel_batch_order");
        EXPECT_EQ(this->run(rest.get_spot_margin_info({})).error().to_string(),
                  api_error + market + " has yet to implement get_spot_margin_info");
        EXPECT_EQ(this->binance.requests().size(), sent);
    }
};

using MexcLinearTest = MexcContractTest<linear::Client>;
using MexcInverseTest = MexcContractTest<inverse::Client>;

TEST_F(MexcLinearTest, BuildsFromOneCachedContractListAndRefusesTestEnvironments) {
    const linear::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "mexc-linear_contract");
    EXPECT_EQ(c.core().base_url(), "contract.mexc.com");
    const auto& btc = c.unified_symbol_info().at("BTC_USDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.max_amount, 1000000);
    EXPECT_EQ(btc.quanto_multiplier, std::nullopt);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::MexcLinear);
    EXPECT_EQ(c.unified_symbol_info().at("BTC_USD").quantity_precision, 0);
    EXPECT_EQ(c.symbol_info().at("ETH_USDT").threshold, 1250.5);
    ASSERT_EQ(binance.requests().size(), 1u);
    EXPECT_EQ(binance.requests()[0].target, "/api/v1/contract/detail");
    EXPECT_TRUE(cache->get("contract.mexc.com_symbol_info")->has_value());

    // A second client reads the cached text back to the same contracts.
    expect_cached_and_test_environments_refused(c, "BTC_USDT", "MEXC");

    // The inverse market shares the contract host's entry: it is built without a request.
    auto inverse_client = runner.run(binance_test::build<inverse::Client>(inputs()));
    ASSERT_EQ(inverse_client.error, "");
    EXPECT_EQ(inverse_client.client->unified_symbol_info().at("BTC_USD").exchange, zv_core::Exchange::MexcInverse);
    EXPECT_EQ(binance.requests().size(), 1u);
}

TEST_F(MexcLinearTest, TheDebugTextShowsEveryContractInFull) {
    const linear::Client& c = client();
    const std::string eth =
        R"(SymbolInfoResult { symbol: "ETH_USDT", display_name: "ETHUSDT", display_name_en: "ETHUSDT PERPETUAL", )"
        R"(position_open_type: 3, base_asset: "ETH", quote_asset: "USDT", base_coin_name: "ETH", )"
        R"(quote_coin_name: "USDT", future_type: 1, settle_coin: "USDT", contract_size: 0.01, min_leverage: 1, )"
        R"(max_leverage: 125, price_scale: 1, vol_scale: 0, amount_scale: 4, price_unit: 0.01, vol_unit: 1, )"
        R"(min_vol: 1.0, max_vol: 500000.0, bidlimit_price_rate: 0.1, asklimit_price_rate: 0.1, )"
        R"(taker_fee_rate: 0.0002, maker_fee_rate: 0.0, maintenance_margin_rate: 0.004, initial_margin_rate: 0.008, )"
        R"(riskbasevol: 150000.0, riskincrvol: 150000.0, riskincrmmr: 0.004, riskincrimr: 0.004, )"
        R"(risklevellimit: 5.0, pricecoefficientvariation: 0.1, index_origin: ["BINANCE"], state: 0, isnew: false, )"
        R"(ishot: true, ishidden: false, conceptplate: ["mc-trade-zone-pow"], risklimittype: "BY_VOLUME", )"
        R"(maxnumorders: [200.0, 50.0], marketordermaxlevel: 20.0, marketorderpricelimitrate1: 0.2, )"
        R"(marketorderpricelimitrate2: 0.005, triggerprotect: 0.1, appraisal: 0.0, showappraisalcountdown: 0.0, )"
        R"(api_allowed: true, automatic_delivery: 0.0, depth_step_list: ["0.1", "1", "10"], )"
        R"(limit_max_vol: 1000000.0, threshold: Some(1250.5), base_coin_icon_url: "https://example.invalid/ETH.png" })";
    EXPECT_EQ(c.symbol_info().at("ETH_USDT").debug(), eth);
    EXPECT_NE(c.debug().find(R"("ETH_USDT": )" + eth), std::string::npos) << c.debug();
    zv_exchanges::mexc::contract::rest::models::SymbolInfoResult no_threshold = c.symbol_info().at("ETH_USDT");
    no_threshold.threshold.reset();
    EXPECT_NE(no_threshold.debug().find(", threshold: None, "), std::string::npos);
}

TEST_F(MexcLinearTest, AContractListThatDoesNotReadFailsTheConstruction) {
    const std::string parse_error = "Type: ParsingError Message: Unable to parse symbol info: ";
    const std::string fine = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    struct Row {
        std::string name;
        std::string body;
        std::string error_start;
    };
    const Row rows[] = {
        {"no data", R"({"success":true,"code":0})", parse_error + "missing field `data`"},
        {"numeric text where a number is due",
         R"({"success":true,"code":0,"data":[)" + fine.substr(0, fine.find("\"contractSize\":0.0001")) +
             R"("contractSize":"0.0001")" + fine.substr(fine.find(",\"minLeverage\"")) + "]}",
         parse_error + R"(invalid type: string "0.0001", expected f64)"},
        {"two spellings of one field",
         R"({"success":true,"code":0,"data":[)" + fine.substr(0, fine.size() - 1) + R"(,"contract_size":1}]})",
         parse_error + "duplicate field `contract_size`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("GET", "/api/v1/contract/detail", row.body);
        auto built = try_build();
        EXPECT_EQ(built.client, nullptr);
        EXPECT_EQ(built.error.rfind(row.error_start, 0), 0u) << built.error;
    }
    // An envelope that reports failure is MEXC's refusal, naming its code and message, whatever
    // it lists: no contract of a refused answer is used.
    for (const std::string& body : {R"({"success":false,"code":7,"message":"Contract list unavailable","data":[)" +
                                        fine + "]}",
                                    std::string(R"({"success":false,"code":7,"message":"Contract list unavailable"})")}) {
        SCOPED_TRACE(body);
        binance.reply("GET", "/api/v1/contract/detail", body);
        auto built = try_build();
        EXPECT_EQ(built.client, nullptr);
        EXPECT_NE(built.error.find("Contract list unavailable"), std::string::npos) << built.error;
        EXPECT_NE(built.error.find("Code Some(7)"), std::string::npos) << built.error;
    }
}

TEST(MexcContractRecord, ReadsEitherSpellingAndWritesTheSnakeCaseOne) {
    namespace models = zv_exchanges::mexc::contract::rest::models;
    const std::string contract = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    auto with_threshold = [&](std::string_view value) {
        const auto start = contract.find(R"("threshold":)");
        const auto end = contract.find(R"(,"baseCoinIconUrl")", start);
        return contract.substr(0, start) + R"("threshold":)" + std::string(value) + contract.substr(end);
    };
    struct Row {
        std::string threshold;
        std::optional<double> read;
    };
    const Row rows[] = {
        {R"("1,250.5")", 1250.5}, {"3", 3.0},           {"null", std::nullopt},
        {R"("")", std::nullopt},  {R"("UNKNOWN")", std::nullopt},
        {R"("INF")", std::numeric_limits<double>::infinity()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threshold);
        auto read = base::json::from_str<models::SymbolInfoResult>(with_threshold(row.threshold));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->threshold, row.read);
    }
    EXPECT_FALSE(base::json::from_str<models::SymbolInfoResult>(with_threshold("true")).has_value());
    EXPECT_FALSE(base::json::from_str<models::SymbolInfoResult>(with_threshold(R"("abc")")).has_value());

    // The cache holds the snake-case form, which reads back equal.
    auto read = base::json::from_str<models::Response>(R"({"success":true,"code":0,"data":[)" + contract + "]}");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    const std::string written = base::json::to_string(*read);
    EXPECT_NE(written.find(R"("base_asset":"BTC")"), std::string::npos) << written;
    EXPECT_EQ(written.find("baseCoin"), std::string::npos) << written;
    EXPECT_EQ(base::json::from_str<models::Response>(written), read);
    // The threshold is written as text and survives the cache whatever its value, infinity too.
    const std::pair<std::string, std::string> written_thresholds[] = {
        {R"("1,250.5")", R"("threshold":"1250.5")"}, {"0.5", R"("threshold":"0.5")"},
        {"0.0000001", R"("threshold":"0.0000001")"}, {"5", R"("threshold":"5")"},
        {R"("INF")", R"("threshold":"inf")"},        {"null", R"("threshold":null)"},
    };
    for (const auto& [sent, expected] : written_thresholds) {
        SCOPED_TRACE(sent);
        auto record = base::json::from_str<models::SymbolInfoResult>(with_threshold(sent));
        ASSERT_TRUE(record.has_value()) << record.error().to_string();
        const std::string text = base::json::to_string(*record);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        auto back = base::json::from_str<models::SymbolInfoResult>(text);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, *record);
    }
    EXPECT_EQ(base::json::from_str<models::SymbolInfoResult>("[]").error().to_string().rfind(
                  "invalid length 0, expected struct SymbolInfoResult with 52 elements", 0),
              0u);
}

TEST(MexcContractRecord, IntegersFlagsAndListsAreReadStrictlyAndWrittenInTableOrder) {
    namespace models = zv_exchanges::mexc::contract::rest::models;
    const std::string contract = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    auto replaced = [&](std::string_view member, std::string_view with) {
        const auto start = contract.find(member);
        EXPECT_NE(start, std::string::npos) << member;
        return contract.substr(0, start) + std::string(with) + contract.substr(start + member.size());
    };
    struct Row {
        std::string name;
        std::string text;
        std::string error_start;  // empty: reads
    };
    const Row rows[] = {
        {"u8 at its top", replaced(R"("positionOpenType":3)", R"("positionOpenType":255)"), ""},
        {"u8 above", replaced(R"("positionOpenType":3)", R"("positionOpenType":256)"), "invalid value: integer `256`"},
        {"u8 negative", replaced(R"("state":0)", R"("state":-1)"), "invalid value: integer `-1`"},
        {"u16 above", replaced(R"("minLeverage":1)", R"("minLeverage":65536)"), "invalid value: integer `65536`"},
        {"u16 written as a float", replaced(R"("minLeverage":1)", R"("minLeverage":1.0)"), "invalid type: floating point"},
        {"u64 at its top", replaced(R"("futureType":1)", R"("futureType":18446744073709551615)"), ""},
        {"flag as text", replaced(R"("isNew":false)", R"("isNew":"false")"), "invalid type: string"},
        {"flag as a number", replaced(R"("apiAllowed":true)", R"("apiAllowed":1)"), "invalid type: integer `1`"},
        {"both spellings of a flag", replaced(R"("isNew":false)", R"("isNew":false,"isnew":true)"),
         "duplicate field `isnew`"},
        {"null list", replaced(R"("indexOrigin":["BINANCE"])", R"("indexOrigin":null)"), "invalid type: null"},
        {"empty lists", replaced(R"("maxNumOrders":[200,50])", R"("maxNumOrders":[])"), ""},
        {"a key in another case is skipped", replaced(R"("symbol":"BTC_USDT")", R"("Symbol":"BTC_USDT")"),
         "missing field `symbol`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = base::json::from_str<models::SymbolInfoResult>(row.text);
        if (row.error_start.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error().to_string();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().to_string().rfind(row.error_start, 0), 0u) << read.error().to_string();
        }
    }

    auto read = base::json::from_str<models::SymbolInfoResult>(contract);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(base::json::to_string(*read),
              R"({"symbol":"BTC_USDT","display_name":"BTCUSDT","display_name_en":"BTCUSDT PERPETUAL",)"
              R"("position_open_type":3,"base_asset":"BTC","quote_asset":"USDT","base_coin_name":"BTC",)"
              R"("quote_coin_name":"USDT","future_type":1,"settle_coin":"USDT","contract_size":0.0001,"min_leverage":1,)"
              R"("max_leverage":125,"price_scale":1,"vol_scale":0,"amount_scale":4,"price_unit":0.1,"vol_unit":1,)"
              R"("min_vol":1.0,"max_vol":9.0,"bidlimit_price_rate":0.1,"asklimit_price_rate":0.1,)"
              R"("taker_fee_rate":0.0002,"maker_fee_rate":0.0,"maintenance_margin_rate":0.004,)"
              R"("initial_margin_rate":0.008,"riskbasevol":150000.0,"riskincrvol":150000.0,"riskincrmmr":0.004,)"
              R"("riskincrimr":0.004,"risklevellimit":5.0,"pricecoefficientvariation":0.1,"index_origin":["BINANCE"],)"
              R"("state":0,"isnew":false,"ishot":true,"ishidden":false,"conceptplate":["mc-trade-zone-pow"],)"
              R"("risklimittype":"BY_VOLUME","maxnumorders":[200.0,50.0],"marketordermaxlevel":20.0,)"
              R"("marketorderpricelimitrate1":0.2,"marketorderpricelimitrate2":0.005,"triggerprotect":0.1,)"
              R"("appraisal":0.0,"showappraisalcountdown":0.0,"api_allowed":true,"automatic_delivery":0.0,)"
              R"("depth_step_list":["0.1","1","10"],"limit_max_vol":1000000.0,"threshold":"1250.5",)"
              R"("base_coin_icon_url":"https://example.invalid/BTC.png"})");
}

TEST_F(MexcLinearTest, PlacementsAreCheckedAndSignedInNameOrder) {
    const linear::Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(28, "LIMIT", "BUY"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    zv_core::OrderRequest limit = order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5);
    limit.client_order_id = zv_core::ClientOrderId("c1");
    zv_core::OrderRequest close_all = order(OrderType::stop_market(zv_core::Direction::Down, 26000), OrderSide::Sell,
                                            0.5, 27000);
    close_all.extra_params = zv_core::ExtraParams{{"closePosition", "true"}};
    zv_core::OrderRequest stop_limit = order(OrderType::stop_limit(zv_core::Direction::Up, 28000), OrderSide::Buy,
                                             1.239, 28100);
    stop_limit.extra_params = zv_core::ExtraParams{
        {"stopPrice", "28001"}, {"stop_price", "1"}, {"timeInForce", "IOC"}, {"workingType", "MARK_PRICE"}};
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Sell, 1.239, 30000);
    post_only.post_only = true;
    post_only.time_in_force = zv_core::TimeInForce::IOC;
    zv_core::OrderRequest hedge_close = order(OrderType::market(), OrderSide::Sell, 1, 30000);
    hedge_close.hedge_mode = true;
    hedge_close.reduce_only = true;
    zv_core::OrderRequest reduce = order(OrderType::market(), OrderSide::Buy, 1, 30000);
    reduce.reduce_only = true;
    zv_core::OrderRequest hedge_open = order(OrderType::market(), OrderSide::Sell, 1, 30000, CurrencyPair("ETH", "USDT"));
    hedge_open.hedge_mode = true;
    const Row rows[] = {
        {"limit buy", limit,
         "newClientOrderId=c1&positionSide=BOTH&price=27000.5&quantity=0.5&side=Buy&symbol=BTCUSDT&timeInForce=GTC&"
         "timestamp=<ms>&type=Limit&signature=<hex>"},
        {"stop market sends its quantity and trigger",
         order(OrderType::stop_market(zv_core::Direction::Down, 26000), OrderSide::Sell, 0.5, 27000),
         "positionSide=BOTH&quantity=0.5&side=Sell&stopPrice=26000&symbol=BTCUSDT&timestamp=<ms>&type=StopMarket&"
         "signature=<hex>"},
        {"stop market closing the position sends no quantity", close_all,
         "closePosition=true&positionSide=BOTH&side=Sell&stopPrice=26000&symbol=BTCUSDT&timestamp=<ms>&"
         "type=StopMarket&signature=<hex>"},
        {"market quantity cut to the price unit's places", order(OrderType::market(), OrderSide::Buy, 1.239, 30000),
         "positionSide=BOTH&quantity=1.2&side=Buy&symbol=BTCUSDT&timestamp=<ms>&type=Market&signature=<hex>"},
        {"stop limit: only the passed extras, which win", stop_limit,
         "positionSide=BOTH&price=28100&quantity=1.239&side=Buy&stopPrice=28001&symbol=BTCUSDT&timestamp=<ms>&"
         "type=StopLimit&workingType=MARK_PRICE&signature=<hex>"},
        {"post-only limit keeps the quantity as given", post_only,
         "positionSide=BOTH&price=30000&quantity=1.239&side=Sell&symbol=BTCUSDT&timeInForce=PostOnly&timestamp=<ms>&"
         "type=Limit&signature=<hex>"},
        {"hedge-mode reduce-only sell closes the long side", hedge_close,
         "positionSide=LONG&quantity=1&side=Sell&symbol=BTCUSDT&timestamp=<ms>&type=Market&signature=<hex>"},
        {"one-way reduce-only", reduce,
         "positionSide=BOTH&quantity=1&reduceOnly=true&side=Buy&symbol=BTCUSDT&timestamp=<ms>&type=Market&"
         "signature=<hex>"},
        {"hedge-mode sell opens the short side", hedge_open,
         "positionSide=SHORT&quantity=1&side=Sell&symbol=ETHUSDT&timestamp=<ms>&type=Market&signature=<hex>"},
        {"the least quantity and the least value pass", order(OrderType::limit(), OrderSide::Buy, 0.1, 10),
         "positionSide=BOTH&price=10&quantity=0.1&side=Buy&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&type=Limit&"
         "signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/order"), row.query);
        EXPECT_EQ(placed->exchange_order_id.value, "28");
        EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcLinear);
    }
    EXPECT_EQ(binance.requests_to("/fapi/v1/order").front().body, "");

    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<venue_test::Refusal> refusals = {
        {"unknown pair", order(OrderType::limit(), OrderSide::Buy, 1, 1, CurrencyPair("XRP", "USDT")),
         "This currency pair is invalid: " + CurrencyPair("XRP", "USDT").debug()},
        {"below the price unit", order(OrderType::limit(), OrderSide::Buy, 0.05, 30000),
         "The quantity is invalid: 0.05, quantity must be within: 0.1"},
        {"not a number", order(OrderType::limit(), OrderSide::Buy, std::nan(""), 30000),
         "The quantity is invalid: NaN, quantity must be within: 0.1"},
        {"infinite quantity", order(OrderType::market(), OrderSide::Buy, inf, 30000),
         "The quantity is invalid: inf, quantity must be within: 0.1"},
        {"value below the least volume, shown untruncated", order(OrderType::market(), OrderSide::Buy, 0.15, 5),
         "The order value is invalid: 0.75, order value must be greater than: 1"},
        {"market order without a price", order(OrderType::market(), OrderSide::Buy, 1, 0),
         "The order value is invalid: 0, order value must be greater than: 1"},
        {"infinite price", order(OrderType::limit(), OrderSide::Buy, 1, inf),
         "The order value is invalid: inf, order value must be greater than: 1"},
        {"infinite trigger", order(OrderType::stop_market(zv_core::Direction::Up, inf), OrderSide::Buy, 1, 30000),
         "The trigger price is invalid: inf"},
    };
    expect_refused(c, refusals);
}

TEST_F(MexcLinearTest, CancelOpenOrdersPositionsBalanceBookAndRefusals) {
    linear::UnifiedClient rest = unified();
    binance.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(4, "LIMIT", "SELL"));
    auto cancelled = run(rest.cancel_order({btc_usdt, zv_core::ClientOrderId("c1"), zv_core::ExtraParams{{"a", "b"}}}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/order"), "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(cancelled->exchange, zv_core::Exchange::MexcLinear);
    EXPECT_EQ(cancelled->exchange_order_id.value, "4");
    ASSERT_NE(cancelled->orig.find("orig_qty"), nullptr);
    EXPECT_EQ(base::json::write(*cancelled->orig.find("orig_qty")), R"("0.001")");
    ASSERT_TRUE(run(rest.cancel_order({btc_usdt, zv_core::ExchangeOrderId("4"), std::nullopt})));
    EXPECT_EQ(last_query("/fapi/v1/order"), "orderId=4&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("DELETE", "/fapi/v1/allOpenOrders", R"({"success":true,"code":0})");
    EXPECT_TRUE(run(rest.cancel_all_orders({btc_usdt, zv_core::ExtraParams{{"a", "b"}}})).has_value());
    EXPECT_EQ(last_query("/fapi/v1/allOpenOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/fapi/v1/openOrders", "[" + binance_linear_order_json(1, "LIMIT", "BUY") + "]");
    auto orders = run(rest.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].price, 30000);
    EXPECT_EQ((*orders)[0].quantity, 0.001);
    EXPECT_EQ((*orders)[0].exchange, zv_core::Exchange::MexcLinear);
    ASSERT_TRUE(run(rest.get_open_orders(std::nullopt, std::nullopt)));
    EXPECT_EQ(last_query("/fapi/v1/openOrders"), "timestamp=<ms>&signature=<hex>");

    // Position records may name the contract "BTCUSDT" or "BTC_USDT".
    binance.reply("GET", "/fapi/v2/positionRisk",
                  "[" + position_json("BTCUSDT", "-0.5", "BOTH", "isolated") + "," +
                      position_json("ETH_USDT", "0", "LONG", "cross") + "]");
    auto positions = run(rest.get_open_positions(btc_usdt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[0].symbol, btc_usdt);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ((*positions)[0].quantity, 0.5);
    EXPECT_EQ((*positions)[0].value, 50);
    EXPECT_EQ((*positions)[0].initial_margin, 5);
    EXPECT_EQ((*positions)[0].margin, zv_core::PositionMargin::Isolated);
    EXPECT_EQ((*positions)[0].exchange, zv_core::Exchange::MexcLinear);
    EXPECT_EQ((*positions)[1].symbol, CurrencyPair("ETH", "USDT"));
    EXPECT_EQ((*positions)[1].position_side, zv_core::PositionSide::Closed);

    struct PositionFailure {
        std::string body;
        std::string error;
    };
    const PositionFailure failures[] = {
        {"[" + position_json("XRPUSDT", "1", "BOTH", "cross") + "]", "Symbol XRPUSDT not found"},
        {"[" + position_json("BTCUSDT", "1", "BOTH", "Isolated") + "]", "Unknown margin type: Isolated"},
        {"{}", "Type: ParsingError Message: Unable to parse positions: "},
    };
    for (const PositionFailure& row : failures) {
        SCOPED_TRACE(row.body);
        binance.reply("GET", "/fapi/v2/positionRisk", row.body);
        auto failed = run(rest.get_open_positions(std::nullopt, std::nullopt));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().to_string().rfind(api_error + row.error, 0), 0u) << failed.error().to_string();
    }
    EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/fapi/v2/account",
                  account_json(asset_json("USDT", "100.5", "80") + "," + asset_json("BTC", "1,234.5", "0")));
    auto balances = run(rest.get_account_balance(std::vector<std::string>{"BTC"}, zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/account"), "timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{zv_core::Exchange::MexcLinear, "USDT", 100.5, 80, std::nullopt,
                                                       std::nullopt, std::nullopt}));
    EXPECT_EQ((*balances)[1].wallet_balance, 1234.5);
    binance.reply("GET", "/fapi/v2/account", R"({"feeTier":0})");
    EXPECT_EQ(run(rest.get_account_balance(std::nullopt, std::nullopt)).error().to_string().rfind(
                  api_error + "Type: ParsingError Message: Unable to parse order: ", 0),
              0u);

    binance.reply("GET", "/fapi/v1/depth",
                  R"({"lastUpdateId":7,"bids":[["30000.1","1.5"],["30000","2"]],"asks":[["30000.2","0.5"]]})");
    auto book = run(rest.get_order_book_snapshot(CurrencyPair("ETH", "USDT"), zv_core::ExtraParams{{"Limit", "5"}}));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/depth"), "limit=20&symbol=ETH_USDT");
    EXPECT_EQ(book->symbol, CurrencyPair("ETH", "USDT"));
    EXPECT_EQ(book->update_id, 7u);
    ASSERT_EQ(book->bids.size(), 2u);
    EXPECT_EQ(book->bids[1].price, 30000);
    EXPECT_EQ(book->asks.front().quantity, 0.5);
    EXPECT_EQ(book->exchange, zv_core::Exchange::MexcLinear);
    ASSERT_TRUE(run(rest.get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"limit", "7"}, {"x", "y"}})));
    EXPECT_EQ(last_query("/fapi/v1/depth"), "limit=7&symbol=BTC_USDT");

    auto info = run(rest.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->size(), 1u);
    EXPECT_EQ(info->begin()->first, "BTC_USDT");
    EXPECT_EQ(run(rest.get_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
    EXPECT_EQ(run(rest.get_symbol_info(CurrencyPair("XRP", "USDT"), std::nullopt)).error().to_string(),
              api_error + "Unable to find symbol info for XRP_USDT");

    EXPECT_EQ(rest.exchange(), zv_core::Exchange::MexcLinear);
    EXPECT_EQ(rest.client_id(), "mexc-linear_contract");
    expect_missing_entries(rest, "MexcLinear", btc_usdt);
}

TEST_F(MexcLinearTest, ErrorBodiesMapByCodeAndAFailedStatusIsNeverASuccess) {
    linear::UnifiedClient rest = unified();
    expect_errors(rest, "/fapi/v1/order", "/fapi/v1/allOpenOrders", order(OrderType::limit(), OrderSide::Buy, 0.5, 30000),
                  {
                      {"error body with status 200", 200, binance_error(-1121, "Invalid symbol."),
                       "Type: InvalidOrder Message: Invalid symbol. Code Some(-1121)", true},
                      {"order rate limit reported as request weight", 400, binance_error(-1015, "Too many new orders."),
                       "Type: RateLimit(None) Message: TOO_MANY_REQUETS Code Some(-1003)", true},
                      {"no error body, failed status", 500, "oops",
                       "Type: Unknown Message: Unexpected status 500: oops Code None", true},
                      {"an answer that is not an order", 200, R"({"orderId":1})",
                       "Type: ParsingError Message: Unable to parse order: missing field `client_order_id`", true},
                  });
}

TEST_F(MexcLinearTest, APlacementShowsItsSignedUriAtDebugLevel) {
    expect_placement_shows_signed_uri(client(), venue_test::order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5),
                                      korvane_test::binance_linear_order_json(11, "LIMIT", "BUY"));
}

TEST_F(MexcInverseTest, APlacementShowsItsSignedUriAtDebugLevel) {
    expect_placement_shows_signed_uri(client(), venue_test::order(OrderType::limit(), OrderSide::Buy, 2, 30000.5, btc_usd),
                                      korvane_test::binance_linear_order_json(11, "LIMIT", "BUY"));
}

TEST_F(MexcInverseTest, PlacementsAreSentAsTheirExactSignedQueriesOrRefusedUnsent) {
    const inverse::Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(31, "LIMIT", "BUY"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    zv_core::OrderRequest limit = order(OrderType::limit(), OrderSide::Buy, 2.37, 30000.5, btc_usd);
    limit.client_order_id = zv_core::ClientOrderId("c1");
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Sell, 3, 31000, btc_usd);
    post_only.post_only = true;
    post_only.time_in_force = zv_core::TimeInForce::FOK;
    zv_core::OrderRequest ioc = order(OrderType::limit(), OrderSide::Buy, 3, 29000, btc_usd);
    ioc.time_in_force = zv_core::TimeInForce::IOC;
    ioc.post_only = false;
    zv_core::OrderRequest stop_limit =
        order(OrderType::stop_limit(zv_core::Direction::Up, 32000), OrderSide::Buy, 1.5, 32100, btc_usd);
    zv_core::OrderRequest passed_extras = order(OrderType::market(), OrderSide::Buy, 2, 30000, btc_usd);
    passed_extras.extra_params = zv_core::ExtraParams{{"activationPrice", "31000"}, {"callbackRate", "1"},
                                                      {"newOrderRespType", "RESULT"}, {"priceProtect", "TRUE"},
                                                      {"workingType", "MARK_PRICE"}, {"leverage", "20"},
                                                      {"WorkingType", "x"}};
    zv_core::OrderRequest one_way_reduce = order(OrderType::market(), OrderSide::Sell, 2, 30000, btc_usd);
    one_way_reduce.reduce_only = true;
    auto hedged = [](OrderSide side, bool reduce_only) {
        zv_core::OrderRequest request = order(OrderType::market(), side, 2, 30000, btc_usd);
        request.hedge_mode = true;
        request.reduce_only = reduce_only;
        return request;
    };
    const Row rows[] = {
        {"limit: quantity as requested, price and time in force", limit,
         "newClientOrderId=c1&positionSide=BOTH&price=30000.5&quantity=2.37&side=Buy&symbol=BTCUSD&timeInForce=GTC&"
         "timestamp=<ms>&type=Limit&signature=<hex>"},
        {"post-only wins over the time in force", post_only,
         "positionSide=BOTH&price=31000&quantity=3&side=Sell&symbol=BTCUSD&timeInForce=PostOnly&timestamp=<ms>&"
         "type=Limit&signature=<hex>"},
        {"immediate-or-cancel limit", ioc,
         "positionSide=BOTH&price=29000&quantity=3&side=Buy&symbol=BTCUSD&timeInForce=IOC&timestamp=<ms>&type=Limit&"
         "signature=<hex>"},
        {"market quantity cut to the price unit's places",
         order(OrderType::market(), OrderSide::Buy, 2.37, 30000, btc_usd),
         "positionSide=BOTH&quantity=2.3&side=Buy&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"stop limit: trigger, price and quantity", stop_limit,
         "positionSide=BOTH&price=32100&quantity=1.5&side=Buy&stopPrice=32000&symbol=BTCUSD&timestamp=<ms>&"
         "type=StopLimit&signature=<hex>"},
        {"only the named extras pass, unchanged", passed_extras,
         "activationPrice=31000&callbackRate=1&newOrderRespType=RESULT&positionSide=BOTH&priceProtect=TRUE&"
         "quantity=2&side=Buy&symbol=BTCUSD&timestamp=<ms>&type=Market&workingType=MARK_PRICE&signature=<hex>"},
        {"one-way reduce-only", one_way_reduce,
         "positionSide=BOTH&quantity=2&reduceOnly=true&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&"
         "signature=<hex>"},
        {"hedge buy opens long", hedged(OrderSide::Buy, false),
         "positionSide=LONG&quantity=2&side=Buy&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"hedge sell closing reduces long", hedged(OrderSide::Sell, true),
         "positionSide=LONG&quantity=2&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"hedge sell opens short", hedged(OrderSide::Sell, false),
         "positionSide=SHORT&quantity=2&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"hedge buy closing reduces short", hedged(OrderSide::Buy, true),
         "positionSide=SHORT&quantity=2&side=Buy&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"the price unit as quantity and the least volume as value pass",
         order(OrderType::limit(), OrderSide::Buy, 0.5, 2, btc_usd),
         "positionSide=BOTH&price=2&quantity=0.5&side=Buy&symbol=BTCUSD&timeInForce=GTC&timestamp=<ms>&type=Limit&"
         "signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/order"), row.query);
        EXPECT_EQ(placed->exchange_order_id.value, "31");
        EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcInverse);
    }
    EXPECT_EQ(binance.requests_to("/fapi/v1/order").back().body, "");
    EXPECT_EQ(binance.requests_to("/fapi/v1/order").back().method, "POST");

    const std::vector<venue_test::Refusal> refusals = {
        {"unknown pair", order(OrderType::limit(), OrderSide::Buy, 2, 30000, CurrencyPair("XRP", "USD")),
         "This currency pair is invalid: " + CurrencyPair("XRP", "USD").debug()},
        {"below the price unit", order(OrderType::limit(), OrderSide::Buy, 0.25, 30000, btc_usd),
         "The quantity is invalid: 0.25, quantity must be within: 0.5"},
        {"not a number", order(OrderType::limit(), OrderSide::Buy, std::nan(""), 30000, btc_usd),
         "The quantity is invalid: NaN, quantity must be within: 0.5"},
        {"value of the cut quantity below the least volume, shown uncut",
         order(OrderType::market(), OrderSide::Buy, 0.59, 1.8, btc_usd),
         "The order value is invalid: 1.062, order value must be greater than: 1.0"},
    };
    expect_refused(c, refusals);
}

TEST_F(MexcInverseTest, QueriesAndCancelsAreSentAsTheirExactRequestsAndReadTheirReplies) {
    inverse::UnifiedClient rest = unified();
    struct Row {
        std::string name;
        std::function<bool()> call;  // runs the operation; whether it succeeded
        std::string method;
        std::string path;
        std::string query;
    };
    binance.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(4, "LIMIT", "SELL", "c1"));
    binance.reply("DELETE", "/fapi/v1/allOpenOrders", R"({"success":true,"code":0})");
    binance.reply("GET", "/fapi/v1/openOrders", "[" + binance_linear_order_json(5, "LIMIT", "BUY") + "]");
    binance.reply("GET", "/fapi/v2/positionRisk", "[]");
    binance.reply("GET", "/fapi/v2/account", account_json(""));
    binance.reply("GET", "/fapi/v1/depth", R"({"lastUpdateId":3,"bids":[["30000.5","2"]],"asks":[]})");
    const CurrencyPair btc_alone("BTC", "");
    auto ok = [](const auto& result) { return result.has_value(); };
    const Row rows[] = {
        {"cancel by client id, extras unread",
         [&] { return ok(run(rest.cancel_order({btc_usd, zv_core::ClientOrderId("c1"), zv_core::ExtraParams{{"a", "b"}}}))); },
         "DELETE", "/fapi/v1/order", "origClientOrderId=c1&symbol=BTCUSD&timestamp=<ms>&signature=<hex>"},
        {"cancel by exchange id", [&] { return ok(run(rest.cancel_order({btc_usd, zv_core::ExchangeOrderId("4"), std::nullopt}))); },
         "DELETE", "/fapi/v1/order", "orderId=4&symbol=BTCUSD&timestamp=<ms>&signature=<hex>"},
        {"cancel all: the symbol alone", [&] { return ok(run(rest.cancel_all_orders({btc_usd, zv_core::ExtraParams{{"a", "b"}}}))); },
         "DELETE", "/fapi/v1/allOpenOrders", "symbol=BTCUSD&timestamp=<ms>&signature=<hex>"},
        {"open orders of a pair", [&] { return ok(run(rest.get_open_orders(btc_usd, std::nullopt))); },
         "GET", "/fapi/v1/openOrders", "symbol=BTCUSD&timestamp=<ms>&signature=<hex>"},
        {"open orders of every pair", [&] { return ok(run(rest.get_open_orders(std::nullopt, std::nullopt))); },
         "GET", "/fapi/v1/openOrders", "timestamp=<ms>&signature=<hex>"},
        {"a pair without quote names its base", [&] { return ok(run(rest.get_open_orders(btc_alone, std::nullopt))); },
         "GET", "/fapi/v1/openOrders", "symbol=BTC&timestamp=<ms>&signature=<hex>"},
        {"positions of a pair", [&] { return ok(run(rest.get_open_positions(btc_usd, std::nullopt))); },
         "GET", "/fapi/v2/positionRisk", "symbol=BTCUSD&timestamp=<ms>&signature=<hex>"},
        {"positions of every pair", [&] { return ok(run(rest.get_open_positions(std::nullopt, std::nullopt))); },
         "GET", "/fapi/v2/positionRisk", "timestamp=<ms>&signature=<hex>"},
        {"balance: coins and extras unread",
         [&] { return ok(run(rest.get_account_balance(std::vector<std::string>{"BTC"}, zv_core::ExtraParams{{"a", "b"}}))); },
         "GET", "/fapi/v2/account", "timestamp=<ms>&signature=<hex>"},
        {"book: the deepest depth by default, unsigned",
         [&] { return ok(run(rest.get_order_book_snapshot(btc_usd, std::nullopt))); },
         "GET", "/fapi/v1/depth", "limit=20&symbol=BTC_USD"},
        {"book: a listed depth", [&] { return ok(run(rest.get_order_book_snapshot(btc_usd, zv_core::ExtraParams{{"limit", "5"}}))); },
         "GET", "/fapi/v1/depth", "limit=5&symbol=BTC_USD"},
        {"book: an unlisted depth as given, other extras unread",
         [&] { return ok(run(rest.get_order_book_snapshot(btc_usd, zv_core::ExtraParams{{"limit", "7"}, {"x", "y"}}))); },
         "GET", "/fapi/v1/depth", "limit=7&symbol=BTC_USD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.call());
        const auto sent = binance.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().method, row.method);
        EXPECT_EQ(sent.back().target.substr(0, sent.back().target.find('?')), row.path);
        EXPECT_EQ(last_query(row.path), row.query);
        EXPECT_EQ(sent.back().body, "");
    }

    // What the replies read as.
    auto cancelled = run(rest.cancel_order({btc_usd, zv_core::ExchangeOrderId("4"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->exchange, zv_core::Exchange::MexcInverse);
    EXPECT_EQ(cancelled->exchange_order_id.value, "4");
    EXPECT_EQ(cancelled->client_order_id.value, "c1");
    EXPECT_EQ(base::json::write(*cancelled->orig.find("orig_qty")), R"("0.001")");
    auto orders = run(rest.get_open_orders(btc_usd, std::nullopt));
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "5");
    EXPECT_EQ((*orders)[0].price, 30000);
    EXPECT_EQ((*orders)[0].quantity, 0.001);
    EXPECT_EQ((*orders)[0].exchange, zv_core::Exchange::MexcInverse);
    EXPECT_TRUE(run(rest.get_open_positions(std::nullopt, std::nullopt))->empty());
    EXPECT_TRUE(run(rest.get_account_balance(std::nullopt, std::nullopt))->empty());
    auto book = run(rest.get_order_book_snapshot(btc_usd, std::nullopt));
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(book->symbol, btc_usd);
    EXPECT_EQ(book->exchange, zv_core::Exchange::MexcInverse);
    EXPECT_EQ(book->update_id, 3u);
    ASSERT_EQ(book->bids.size(), 1u);
    EXPECT_EQ(book->bids[0].price, 30000.5);
    EXPECT_TRUE(book->asks.empty());
}

TEST_F(MexcInverseTest, RefusedAndUnreadableRepliesKeepTheirKindCodeAndText) {
    inverse::UnifiedClient rest = unified();
    expect_errors(rest, "/fapi/v1/order", "/fapi/v1/allOpenOrders", order(OrderType::limit(), OrderSide::Buy, 2, 30000, btc_usd),
                  {
                      {"error body with status 200", 200, binance_error(-2015, "Invalid API-key."),
                       "Type: Authentication Message: Invalid API-key. Code Some(-2015)"},
                      {"no error body, failed status", 502, "bad gateway",
                       "Type: Unknown Message: Unexpected status 502: bad gateway Code None"},
                      {"an answer that is not an order", 200, R"({"orderId":1})",
                       "Type: ParsingError Message: Unable to parse order: ", true},
                  });
    binance.reply("DELETE", "/fapi/v1/order", binance_error(-2011, "Unknown order sent."), 400);
    auto refused = run(rest.cancel_order({btc_usd, zv_core::ExchangeOrderId("4"), std::nullopt}));
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->code, -2011);

    struct Unreadable {
        std::string name;
        std::string method;
        std::string path;
        std::function<std::string()> error_of;
        std::string text;
    };
    const Unreadable unreadable[] = {
        {"cancel", "DELETE", "/fapi/v1/order",
         [&] { return run(rest.cancel_order({btc_usd, zv_core::ExchangeOrderId("4"), std::nullopt})).error().to_string(); },
         "Unable to parse order: "},
        {"open orders", "GET", "/fapi/v1/openOrders",
         [&] { return run(rest.get_open_orders(std::nullopt, std::nullopt)).error().to_string(); }, "Unable to parse order: "},
        {"positions", "GET", "/fapi/v2/positionRisk",
         [&] { return run(rest.get_open_positions(std::nullopt, std::nullopt)).error().to_string(); },
         "Unable to parse positions: "},
        {"balance, in the open orders' words", "GET", "/fapi/v2/account",
         [&] { return run(rest.get_account_balance(std::nullopt, std::nullopt)).error().to_string(); },
         "Unable to parse order: "},
        {"order book", "GET", "/fapi/v1/depth",
         [&] { return run(rest.get_order_book_snapshot(btc_usd, std::nullopt)).error().to_string(); },
         "Unable to parse order book: "},
    };
    for (const Unreadable& row : unreadable) {
        SCOPED_TRACE(row.name);
        binance.reply(row.method, row.path, R"({"unexpected":true})");
        const std::string error = row.error_of();
        EXPECT_EQ(error.rfind(api_error + "Type: ParsingError Message: " + row.text, 0), 0u) << error;
    }

    expect_missing_entries(rest, "MexcInverse", btc_usd);
}

TEST_F(MexcInverseTest, OnlyTheBalanceReplyIsLoggedAtInfo) {
    const inverse::Client& c = client();
    binance.reply("GET", "/fapi/v2/account", account_json(asset_json("BTC", "2", "1.5")));
    binance.reply("GET", "/fapi/v2/positionRisk", "[]");
    binance.reply("GET", "/fapi/v1/openOrders", "[]");
    binance.reply("GET", "/fapi/v1/depth", R"({"lastUpdateId":1,"bids":[],"asks":[]})");
    base::log::ScopedCapture capture(base::log::Level::Info);
    ASSERT_TRUE(run(c.get_account_balance(std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(c.get_open_positions(std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(c.get_open_orders(std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(c.get_order_book_snapshot(btc_usd, std::nullopt)));
    std::vector<std::string> raw;
    for (const std::string& message : capture->messages(std::string(c.core().log_target())))
        if (message.rfind("Raw response from [", 0) == 0) raw.push_back(message.substr(0, message.find(']') + 1));
    EXPECT_EQ(raw, std::vector<std::string>{"Raw response from [get_account_balance]"});
}

TEST_F(MexcInverseTest, BuildsFromTheContractHostsCacheEntryAndTradesCoinMarginedContracts) {
    const inverse::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "mexc-inverse_contract");
    const auto& btc = c.unified_symbol_info().at("BTC_USD");
    EXPECT_EQ(btc.symbol, btc_usd);
    EXPECT_EQ(btc.quantity_precision, 0);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.5);
    EXPECT_EQ(btc.min_qty, 1);
    EXPECT_EQ(btc.max_qty, 100000);
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.max_amount, 100000);
    EXPECT_EQ(btc.quanto_multiplier, 100);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::MexcInverse);
    EXPECT_TRUE(cache->get("contract.mexc.com_symbol_info")->has_value());
    ASSERT_EQ(try_build().error, "");
    EXPECT_EQ(sent_to("/api/v1/contract/detail"), 1u);
    EXPECT_EQ(try_build(Environment::Testnet).error,
              "not implemented: Testnet environment is not supported on MEXC");

    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(9, "MARKET", "SELL"));
    auto placed = run(c.place_order(order(OrderType::market(), OrderSide::Sell, 2.37, 30000, btc_usd)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(last_query("/fapi/v1/order"),
              "positionSide=BOTH&quantity=2.3&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>");
    EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcInverse);
    // This market's refusals show their numbers in debug form.
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 0.25, 30000, btc_usd))).error().to_string(),
              "The quantity is invalid: 0.25, quantity must be within: 0.5");
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 2, 0.25, btc_usd))).error().to_string(),
              "The order value is invalid: 0.5, order value must be greater than: 1.0");

    binance.reply("GET", "/fapi/v2/positionRisk", "[" + position_json("BTCUSD", "3", "LONG", "cross") + "]");
    auto positions = run(c.get_open_positions(btc_usd, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "symbol=BTCUSD&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, btc_usd);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::HedgeLong);
    EXPECT_EQ((*positions)[0].exchange, zv_core::Exchange::MexcInverse);

    binance.reply("GET", "/fapi/v2/account", account_json(asset_json("BTC", "2", "1.5")));
    auto balances = run(c.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::MexcInverse, "BTC", 2, 1.5, std::nullopt,
                                                          std::nullopt, std::nullopt}));

    binance.reply("GET", "/fapi/v1/depth", R"({"lastUpdateId":1,"bids":[],"asks":[]})");
    ASSERT_TRUE(run(c.get_order_book_snapshot(btc_usd, std::nullopt)));
    EXPECT_EQ(last_query("/fapi/v1/depth"), "limit=20&symbol=BTC_USD");

    inverse::UnifiedClient rest = unified();
    EXPECT_EQ(run(rest.replace_order({})).error().to_string(), api_error + "MexcInverse does not support replace_order");
    EXPECT_EQ(run(rest.get_funding_rate(btc_usd)).error().to_string(),
              api_error + "MexcInverse has yet to implement get_funding_rate");
}

}  // namespace
