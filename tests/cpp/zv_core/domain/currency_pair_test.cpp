#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"

namespace {

using zv_core::CurrencyPair;
using zv_core::Exchange;

TEST(CurrencyPair, FromSymbol) {
    struct Case {
        std::string symbol;
        std::vector<char> separators;
        std::string base, quote;
    };
    const std::vector<Case> cases{
        {"BTC/USDT", {'/'}, "BTC", "USDT"},
        {"ETH_USDT_PERP", {'_'}, "ETH", "USDT"},
        {"BTC-USDT-SWAP", {'-'}, "BTC", "USDT"},
        {"BTC-USDT/ETH", {'/', '-', '_'}, "BTC-USDT", "ETH"},  // list order decides, not position
        {"/", {'/'}, "", ""},
        {"BTC-", {'-'}, "BTC", ""},
        {"-USDT", {'-'}, "", "USDT"},
        {"btc/usdt", {'/'}, "btc", "usdt"},
    };
    for (const auto& c : cases) {
        auto pair = CurrencyPair::from_symbol(c.symbol, c.separators);
        ASSERT_TRUE(pair) << c.symbol;
        EXPECT_EQ(*pair, CurrencyPair(c.base, c.quote)) << c.symbol;
    }
    auto refused = CurrencyPair::from_symbol("BTCUSDT", {'/'});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid symbol: BTCUSDT");
    EXPECT_FALSE(CurrencyPair::from_symbol("BTC/USDT", {}));
}

TEST(CurrencyPair, JoinAndDisplay) {
    EXPECT_EQ(CurrencyPair("BTC", "USDT").join(std::nullopt), "BTCUSDT");
    EXPECT_EQ(CurrencyPair("BTC", "USDT").join('-'), "BTC-USDT");
    EXPECT_EQ(CurrencyPair("BTC", "").join('-'), "BTC");
    EXPECT_EQ(CurrencyPair("BTC", "USDT").to_string(), "BTC/USDT");
    EXPECT_EQ(fmt::format("{}", CurrencyPair("ETH", "USDC")), "ETH/USDC");
}

TEST(CurrencyPair, ExchangeSymbols) {
    using enum Exchange;
    struct Row {
        std::vector<Exchange> exchanges;
        std::string btc_usdt, btc_usd;
    };
    const std::vector<Row> rows{
        {{BinanceSpot, BinanceLinear, BybitSpot, BybitLinear, BybitCopyTrade, BybitInverse, ZoomexLinear, ZoomexInverse,
          ParadigmFutureSpreadDashboard, BinanceSpotMargin, BybitSpotMargin, BitmartLinear, BitmartInverse, MexcSpot},
         "BTCUSDT",
         "BTCUSD"},
        {{BinanceInverse}, "BTCUSDT", "BTCUSD_PERP"},
        {{BinanceOption, BybitOption, OkxSpot, OkxOption, KucoinSpot, OkxSpotMargin, KucoinSpotMargin}, "BTC-USDT", "BTC-USD"},
        {{OkxLinear, OkxInverse}, "BTC-USDT-SWAP", "BTC-USD-SWAP"},
        {{KucoinLinear, KucoinInverse}, "XBTUSDTM", "XBTUSDM"},
        {{GateIoSpot, GateIoLinear, GateIoInverse, GateIoOption, GateIoSpotMargin, BitmartSpot, BitmartSpotMargin,
          MexcLinear, MexcInverse},
         "BTC_USDT",
         "BTC_USD"},
        {{GmexSpot}, "BTC/USDT", "BTC/USD"},
    };
    std::size_t covered = 0;
    for (const auto& row : rows) {
        for (Exchange e : row.exchanges) {
            ++covered;
            EXPECT_EQ(CurrencyPair("BTC", "USDT").to_exchange_symbol(e), row.btc_usdt) << enum_name(e);
            EXPECT_EQ(CurrencyPair("BTC", "USD").to_exchange_symbol(e), row.btc_usd) << enum_name(e);
        }
    }
    EXPECT_EQ(covered, zv_core::all_exchanges().size());

    const std::vector<std::tuple<CurrencyPair, Exchange, std::string>> more{
        {{"ETH", "USDT"}, KucoinLinear, "ETHUSDTM"}, {{"ETH", "USDC"}, KucoinLinear, "ETHUSDC"},
        {{"BTC", ""}, OkxLinear, "BTC-SWAP"},        {{"BTC", ""}, KucoinLinear, "XBT"},
        {{"BTC", ""}, BinanceInverse, "BTC"},        {{"btc", "usd"}, KucoinInverse, "btcusd"},
        {{"ETH", "USD"}, BinanceInverse, "ETHUSD_PERP"},
    };
    for (const auto& [pair, e, symbol] : more) EXPECT_EQ(pair.to_exchange_symbol(e), symbol) << pair.to_string();
}

TEST(CurrencyPair, KeysOnBothTexts) {
    std::unordered_set<CurrencyPair> set{{"BTC", "USDT"}, {"BTCU", "SDT"}, {"BTC", "USDT"}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(CurrencyPair("BTC", "USDT"), CurrencyPair("BTC", "USD"));
}

TEST(CurrencyPair, JsonAndDebugForms) {
    using base::json::from_str;
    for (const char* text : {R"("BTC/USDT")", R"("BTC-USDT")", R"("BTC_USDT")", R"("BTC-USDT-SWAP")"})
        EXPECT_EQ(from_str<CurrencyPair>(text).value(), CurrencyPair("BTC", "USDT")) << text;
    EXPECT_EQ(from_str<CurrencyPair>(R"("BTC")").error().message(),
              R"(invalid value: string "BTC", expected string for CurrencyPair)");
    EXPECT_EQ(from_str<CurrencyPair>("5").error().message(), "invalid type: integer `5`, expected string for CurrencyPair");
    EXPECT_EQ(base::json::to_string(CurrencyPair("BTC", "USDT")), R"("BTC/USDT")");
    EXPECT_EQ(CurrencyPair("BTC", "US\"DT").debug(), R"(CurrencyPair { base: "BTC", quote: "US\"DT" })");
}

}  // namespace
