#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace {

using zv_core::Environment;
using zv_core::Exchange;
using zv_core::LevelAction;
using zv_core::parse_enum;

TEST(Exchange, AcceptedSpellings) {
    const std::vector<std::pair<std::string, Exchange>> accepted{
        {"BinanceSpot", Exchange::BinanceSpot},
        {"binance_spot", Exchange::BinanceSpot},
        {"BINANCE_SPOT", Exchange::BinanceSpot},
        {"KUCOIN_LINEAR", Exchange::KucoinLinear},
        {"ZOOMEX_LINEAR", Exchange::ZoomexLinear},
        {"KUCOIN_INVERSE", Exchange::KucoinInverse},
        {"ZOOMEX_INVERSE", Exchange::ZoomexInverse},
        {"BYBIT_COPYTRADE", Exchange::BybitCopyTrade},
        {"BYBIT_COPY_TRADE", Exchange::BybitCopyTrade},
        {"bybit_copytrade", Exchange::BybitCopyTrade},
        {"bybit_copy_trade", Exchange::BybitCopyTrade},
        {"BybitCopyTrade", Exchange::BybitCopyTrade},
        {"gateio_spot", Exchange::GateIoSpot},
        {"GATEIO_SPOT", Exchange::GateIoSpot},
        {"GATE_IO_SPOT", Exchange::GateIoSpot},
        {"gate_io_spot_margin", Exchange::GateIoSpotMargin},
        {"paradigmFutureSpreadDashboard", Exchange::ParadigmFutureSpreadDashboard},
        {"PARADIGM_FUTURE_SPREAD_DASHBOARD", Exchange::ParadigmFutureSpreadDashboard},
        {"OKX_SPOT_MARGIN", Exchange::OkxSpotMargin},
        {"okx_spot_margin", Exchange::OkxSpotMargin},
        {"GmexSpot", Exchange::GmexSpot},
        {"GMEX_SPOT", Exchange::GmexSpot},
    };
    for (const auto& [text, expected] : accepted) EXPECT_EQ(parse_enum<Exchange>(text), expected) << text;

    for (const char* refused : {"GateIO_Spot", "Binance_Spot", "binancespot", "Okx_Spot", "okxspot", "OKX-SPOT",
                                "bybit_spot ", "", "BYBITSPOT", "paradigm_futurespread_dashboard"})
        EXPECT_EQ(parse_enum<Exchange>(refused), std::nullopt) << refused;
}

TEST(Exchange, TextsNamesAndRoundTrip) {
    ASSERT_EQ(zv_core::all_exchanges().size(), 36u);
    EXPECT_EQ(zv_core::all_exchanges().front(), Exchange::BinanceSpot);
    EXPECT_EQ(zv_core::all_exchanges().back(), Exchange::GmexSpot);
    EXPECT_EQ(zv_core::to_string(Exchange::GateIoSpot), "gate_io_spot");
    EXPECT_EQ(zv_core::enum_name(Exchange::GateIoSpot), "GateIoSpot");
    EXPECT_EQ(zv_core::to_string(Exchange::BybitCopyTrade), "bybit_copy_trade");
    EXPECT_EQ(fmt::format("{}", Exchange::ParadigmFutureSpreadDashboard), "paradigm_future_spread_dashboard");
    for (std::size_t i = 0; i < zv_core::all_exchanges().size(); ++i) {
        const Exchange e = zv_core::all_exchanges()[i];
        EXPECT_EQ(static_cast<std::size_t>(e), i);
        EXPECT_EQ(parse_enum<Exchange>(zv_core::to_string(e)), e);
        EXPECT_EQ(parse_enum<Exchange>(zv_core::enum_name(e)), e);
    }
    for (Environment env : {Environment::Mainnet, Environment::Testnet, Environment::Demo})
        EXPECT_EQ(parse_enum<Environment>(zv_core::to_string(env)), env);
}

TEST(Exchange, MarketKinds) {
    using enum Exchange;
    const std::vector<Exchange> spot{BinanceSpot, BybitSpot, OkxSpot, KucoinSpot, GateIoSpot, BitmartSpot, MexcSpot, GmexSpot};
    const std::vector<Exchange> linear{BinanceLinear, BybitLinear, ZoomexLinear, OkxLinear,
                                       KucoinLinear,  GateIoLinear, BitmartLinear, MexcLinear};
    const std::vector<Exchange> inverse{BinanceInverse, BybitInverse,  ZoomexInverse,  OkxInverse,
                                        KucoinInverse,  GateIoInverse, BitmartInverse, MexcInverse};
    auto in = [](const std::vector<Exchange>& v, Exchange e) { return std::find(v.begin(), v.end(), e) != v.end(); };
    for (Exchange e : zv_core::all_exchanges()) {
        EXPECT_EQ(zv_core::is_spot(e), in(spot, e)) << zv_core::enum_name(e);
        EXPECT_EQ(zv_core::is_linear(e), in(linear, e)) << zv_core::enum_name(e);
        EXPECT_EQ(zv_core::is_inverse(e), in(inverse, e)) << zv_core::enum_name(e);
    }
    EXPECT_FALSE(zv_core::is_spot(BinanceSpotMargin));
}

TEST(Exchange, OrderBookDepths) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(zv_core::order_book_depths(Exchange::ParadigmFutureSpreadDashboard), V{});
    EXPECT_EQ(zv_core::order_book_depths(Exchange::BinanceOption), (V{10, 20, 50, 100}));
    EXPECT_EQ(zv_core::order_book_depths(Exchange::GateIoOption), (V{1, 5, 10, 20, 50}));
    EXPECT_EQ(zv_core::order_book_depths(Exchange::BybitLinear), (V{1, 50, 200, 500}));
    EXPECT_EQ(zv_core::order_book_depths(Exchange::BitmartSpotMargin), (V{5, 20, 50}));
    EXPECT_EQ(zv_core::order_book_depths(Exchange::MexcInverse), (V{5, 10, 20}));
    for (Exchange e : zv_core::all_exchanges()) {
        if (e == Exchange::BybitCopyTrade || e == Exchange::GmexSpot) continue;
        auto depths = zv_core::order_book_depths(e);
        EXPECT_TRUE(std::is_sorted(depths.begin(), depths.end())) << zv_core::enum_name(e);
    }
    const std::pair<Exchange, const char*> stops[]{
        {Exchange::BybitCopyTrade, "not implemented: Bybit copy trade does not have order book"},
        {Exchange::GmexSpot, "not implemented: GmexSpot doest not have order book"},
    };
    for (const auto& [e, message] : stops) {
        try {
            (void)zv_core::order_book_depths(e);
            ADD_FAILURE() << "no stop for " << message;
        } catch (const base::Defect& d) {
            EXPECT_STREQ(d.what(), message);
        }
    }
}

TEST(Environment, SpellingsAndForms) {
    for (const char* text : {"MAINNET", "Mainnet", "mainnet"}) EXPECT_EQ(parse_enum<Environment>(text), Environment::Mainnet);
    for (const char* text : {"TESTNET", "Testnet", "testnet"}) EXPECT_EQ(parse_enum<Environment>(text), Environment::Testnet);
    for (const char* text : {"DEMO", "Demo", "demo"}) EXPECT_EQ(parse_enum<Environment>(text), Environment::Demo);
    for (const char* text : {"MainNet", "main", "TestNet", "dEMO", ""}) EXPECT_EQ(parse_enum<Environment>(text), std::nullopt);
    EXPECT_EQ(zv_core::to_string(Environment::Mainnet), "mainnet");
    EXPECT_EQ(zv_core::enum_name(Environment::Mainnet), "Mainnet");
}

TEST(LevelAction, Spellings) {
    const std::pair<const char*, std::optional<LevelAction>> cases[]{
        {"Add", LevelAction::Add},       {"ADD", LevelAction::Add},       {"add", std::nullopt},
        {"Remove", LevelAction::Remove}, {"REMOVE", LevelAction::Remove}, {"remove", std::nullopt},
        {"Update", LevelAction::Update}, {"UPDATE", LevelAction::Update}, {"update", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_enum<LevelAction>(text), expected) << text;
}

TEST(Exchange, JsonForms) {
    using base::json::from_str;
    // Qualified: zv_core::to_string is the display form, found first by argument lookup.
    EXPECT_EQ(base::json::to_string(Exchange::BybitCopyTrade), R"("bybit_copy_trade")");
    EXPECT_EQ(base::json::to_string(Environment::Testnet), R"("testnet")");
    for (Exchange e : zv_core::all_exchanges()) EXPECT_EQ(from_str<Exchange>(base::json::to_string(e)).value(), e);
    EXPECT_EQ(from_str<Exchange>(R"("BYBIT_COPYTRADE")").value(), Exchange::BybitCopyTrade);
    EXPECT_EQ(from_str<Exchange>(R"("binancespot")").error().message().substr(0, 65),
              "unknown variant `binancespot`, expected one of `BinanceSpot`, `Bi");
    EXPECT_EQ(from_str<Exchange>("7").error().message(), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(from_str<Exchange>(R"({"BinanceSpot":null})").error().message(), "invalid type: map, expected a string");
    EXPECT_EQ(from_str<Environment>(R"("main")").error().message(),
              "unknown variant `main`, expected one of `Mainnet`, `Testnet`, `Demo`");
    EXPECT_EQ(from_str<LevelAction>(R"("add")").error().message(),
              "unknown variant `add`, expected one of `Add`, `Remove`, `Update`");
    EXPECT_EQ(base::text::debug(std::optional<Exchange>(Exchange::GateIoSpot)), "Some(GateIoSpot)");
}

}  // namespace
