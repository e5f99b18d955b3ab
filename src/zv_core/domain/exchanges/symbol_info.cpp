#include "zv_core/domain/exchanges/symbol_info.hpp"

#include <array>

#include <fmt/format.h>

namespace zv_core {
namespace {

constexpr std::array<std::string_view, 2> option_type_names{"Put", "Call"};
constexpr auto option_type_spellings = std::to_array<Spelling<OptionType>>({
    {"P", OptionType::Put},
    {"PUT", OptionType::Put},
    {"Put", OptionType::Put},
    {"p", OptionType::Put},
    {"put", OptionType::Put},
    {"C", OptionType::Call},
    {"CALL", OptionType::Call},
    {"Call", OptionType::Call},
    {"c", OptionType::Call},
    {"call", OptionType::Call},
});

using I = Interval;
// Bare numbers are minutes; a lone "m" is a month like "M", only "1m" is a minute.
constexpr auto interval_spellings = std::to_array<Spelling<Interval>>({
    {"tick", I::Tick},        {"1m", I::OneMinute},      {"1", I::OneMinute},       {"3m", I::ThreeMinute},
    {"3", I::ThreeMinute},    {"5m", I::FiveMinute},     {"5", I::FiveMinute},      {"15m", I::FifteenMinute},
    {"15", I::FifteenMinute}, {"30m", I::ThirtyMinute},  {"30", I::ThirtyMinute},   {"1h", I::OneHour},
    {"60", I::OneHour},       {"2h", I::TwoHour},        {"120", I::TwoHour},       {"4h", I::FourHour},
    {"240", I::FourHour},     {"6h", I::SixHour},        {"360", I::SixHour},       {"12h", I::TwelveHour},
    {"720", I::TwelveHour},   {"1d", I::OneDay},         {"1D", I::OneDay},         {"D", I::OneDay},
    {"d", I::OneDay},         {"3d", I::ThreeDay},       {"3D", I::ThreeDay},       {"1w", I::OneWeek},
    {"W", I::OneWeek},        {"w", I::OneWeek},         {"1W", I::OneWeek},        {"1M", I::OneMonth},
    {"M", I::OneMonth},       {"m", I::OneMonth},
});

}  // namespace

std::span<const std::string_view> EnumText<OptionType>::names() { return option_type_names; }
std::span<const Spelling<OptionType>> EnumText<OptionType>::spellings() { return option_type_spellings; }

base::Outcome<Interval> parse_interval(std::string_view text) {
    if (auto interval = find_spelling<Interval>(interval_spellings, text)) return *interval;
    return base::fail(base::Error(fmt::format("Invalid interval: {}", text)));
}

}  // namespace zv_core
