#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/delivery_date.hpp"

namespace {

using namespace zv_core;

TEST(Interval, Spellings) {
    using I = Interval;
    const std::vector<std::pair<I, std::vector<std::string>>> accepted{
        {I::Tick, {"tick"}},
        {I::OneMinute, {"1m", "1"}},
        {I::ThreeMinute, {"3m", "3"}},
        {I::FiveMinute, {"5m", "5"}},
        {I::FifteenMinute, {"15m", "15"}},
        {I::ThirtyMinute, {"30m", "30"}},
        {I::OneHour, {"1h", "60"}},
        {I::TwoHour, {"2h", "120"}},
        {I::FourHour, {"4h", "240"}},
        {I::SixHour, {"6h", "360"}},
        {I::TwelveHour, {"12h", "720"}},
        {I::OneDay, {"1d", "1D", "D", "d"}},
        {I::ThreeDay, {"3d", "3D"}},
        {I::OneWeek, {"1w", "W", "w", "1W"}},
        {I::OneMonth, {"1M", "M", "m"}},
    };
    for (const auto& [value, texts] : accepted)
        for (const auto& text : texts) EXPECT_EQ(parse_interval(text).value(), value) << text;
    for (const char* text : {"1H", " 1m", "2d", "Tick", "", "1440", "1mo"}) {
        auto refused = parse_interval(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().message(), std::string("Invalid interval: ") + text);
    }
}

TEST(OptionType, Spellings) {
    for (const char* text : {"P", "PUT", "Put", "p", "put"}) EXPECT_EQ(parse_enum<OptionType>(text), OptionType::Put);
    for (const char* text : {"C", "CALL", "Call", "c", "call"}) EXPECT_EQ(parse_enum<OptionType>(text), OptionType::Call);
    for (const char* text : {"pUT", "Puts", "calls", ""}) EXPECT_EQ(parse_enum<OptionType>(text), std::nullopt);
}

TEST(DeliveryDate, FormatPerOptionMarket) {
    const std::string march_29_2024_0800 = "1711699200000";
    const std::string april_5_2024 = "1712275200000";
    const std::vector<std::tuple<std::string, Exchange, std::string>> cases{
        {march_29_2024_0800, Exchange::OkxOption, "240329"},
        {march_29_2024_0800, Exchange::BinanceOption, "240329"},
        {march_29_2024_0800, Exchange::BybitOption, "29MAR24"},
        {march_29_2024_0800, Exchange::GateIoOption, "20240329"},
        {april_5_2024, Exchange::BybitOption, " 5APR24"},
    };
    for (const auto& [millis, exchange, text] : cases)
        EXPECT_EQ(utils::format_delivery_date(millis, exchange).value(), text) << enum_name(exchange);

    base::log::ScopedCapture capture;
    EXPECT_EQ(utils::format_delivery_date(march_29_2024_0800, Exchange::BybitLinear).value(), "NOTIMPLEMENTED");
    EXPECT_EQ(capture->messages("zv_core::utils::time"), std::vector<std::string>{"Only option need delivery date"});
}

}  // namespace

namespace {

using namespace zv_core;

constexpr std::string_view full_record =
    R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":2,"option_info":null,"exchange":"bybit_linear",)"
    R"("tick_size":0.01,"max_qty":100.0,"min_qty":0.001,"max_amount":1000000.0,"min_amount":5.0,"quanto_multiplier":null})";

TEST(SymbolInfoJson, WritesAllElevenKeysAndReadsBack) {
    UnifiedSymbolInfo info{CurrencyPair("BTC", "USDT"), 3, 2, std::nullopt, Exchange::BybitLinear, 0.01, 100, 0.001,
                           1e6, 5, std::nullopt};
    EXPECT_EQ(base::json::to_string(info), full_record);
    EXPECT_EQ(base::json::from_str<UnifiedSymbolInfo>(full_record).value(), info);

    auto time = base::time::parse_rfc3339("2024-03-29T08:00:00+08:00").value();
    info.option_info = UnifiedOptionInfo{65000, "USDC", OptionType::Put, time};
    info.quanto_multiplier = 0.5;
    const auto text = base::json::to_string(info);
    EXPECT_NE(text.find(R"("option_info":{"price":65000.0,"settle_coin":"USDC","option_type":"Put","delivery_time":"2024-03-29T00:00:00Z"})"),
              std::string::npos)
        << text;
    EXPECT_EQ(base::json::from_str<UnifiedSymbolInfo>(text).value(), info);
}

TEST(SymbolInfoJson, ReadingRules) {
    const std::string base_keys =
        R"("symbol":"ETH_USDT","price_precision":1,"exchange":"GATEIO_LINEAR","max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1)";
    auto read = [](const std::string& text) { return base::json::from_str<UnifiedSymbolInfo>(text); };

    auto minimal = read("{" + base_keys + R"(,"quantity_precision":8,"tick_size":0.5,"unknown":[1]})");
    ASSERT_TRUE(minimal) << minimal.error().message();
    EXPECT_EQ(minimal->option_info, std::nullopt);
    EXPECT_EQ(minimal->quanto_multiplier, std::nullopt);
    EXPECT_EQ(minimal->quantity_precision, 8);
    EXPECT_EQ(minimal->symbol, CurrencyPair("ETH", "USDT"));

    const std::vector<std::pair<std::string, std::string>> refused{
        {"{" + base_keys + R"(,"quantity_precision":8})", "missing field `tick_size`"},
        {"{" + base_keys + R"(,"quantity_precision":256,"tick_size":1})", "invalid value: integer `256`, expected u8"},
        {"{" + base_keys + R"(,"quantity_precision":-1,"tick_size":1})", "invalid value: integer `-1`, expected u8"},
        {"{" + base_keys + R"(,"quantity_precision":1.5,"tick_size":1})", "invalid type: floating point `1.5`, expected u8"},
        {"{" + base_keys + R"(,"quantity_precision":1,"tick_size":"1"})", R"(invalid type: string "1", expected f64)"},
        {"{" + base_keys + R"(,"quantity_precision":1,"tick_size":1,"tick_size":2})", "duplicate field `tick_size`"},
        {R"(["BTC/USDT",1,2])", "invalid length 3, expected struct UnifiedSymbolInfo with 11 elements"},
        {"true", "invalid type: boolean `true`, expected struct UnifiedSymbolInfo"},
        {R"({"price":1,"settle_coin":"USDC","option_type":"Puts","delivery_time":"2024-03-29T00:00:00Z"})", ""},
    };
    for (std::size_t i = 0; i + 1 < refused.size(); ++i) {
        auto r = read(refused[i].first);
        ASSERT_FALSE(r) << refused[i].first;
        EXPECT_EQ(r.error().message(), refused[i].second) << refused[i].first;
    }
    auto bad_option = base::json::from_str<UnifiedOptionInfo>(refused.back().first);
    ASSERT_FALSE(bad_option);
    EXPECT_EQ(bad_option.error().message(), "unknown variant `Puts`, expected `Put` or `Call`");
    EXPECT_EQ(base::json::from_str<UnifiedOptionInfo>(R"([1,"USDC","p"])").error().message(),
              "invalid length 3, expected struct UnifiedOptionInfo with 4 elements");
}

TEST(SymbolInfo, DebugForm) {
    UnifiedSymbolInfo info{CurrencyPair("BTC", "USDT"), 3, 2, std::nullopt, Exchange::BybitLinear, 0.01, 100, 0.001,
                           1e6, 5, 1.0};
    EXPECT_EQ(info.debug(),
              R"(UnifiedSymbolInfo { symbol: CurrencyPair { base: "BTC", quote: "USDT" }, quantity_precision: 3, )"
              R"(price_precision: 2, option_info: None, exchange: BybitLinear, tick_size: 0.01, max_qty: 100.0, )"
              R"(min_qty: 0.001, max_amount: 1000000.0, min_amount: 5.0, quanto_multiplier: Some(1.0) })");
}

}  // namespace
