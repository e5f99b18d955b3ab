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
