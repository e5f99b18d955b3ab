// Decimal and number-text readers: what reads must write a text that reads back to the same
// number. The first input byte picks the reader.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/decimal.hpp"
#include "base/json/u128.hpp"
#include "base/text/number.hpp"
#include "fuzz_support.hpp"
#include "zv_core/utils/deserializer.hpp"
#include "zv_core/utils/precision.hpp"

namespace {

using korvane_fuzz::check;

void decimal_text(std::string_view text) {
    auto read = base::Decimal::from_string(text);
    if (!read) return;
    const std::string written = read->to_string();
    auto again = base::Decimal::from_string(written);
    check(again.has_value(), "decimal text does not read back", written);
    check(*again == *read && again->to_string() == written, "decimal text reads back differently", written);
    // Arithmetic on what was read fails cleanly or gives a number; it never stops.
    (void)read->checked_add(*again);
    (void)read->checked_mul(*again);
    (void)read->checked_div(*again);
    (void)read->to_f64();
}

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

void float_text(std::string_view text) {
    auto read = base::text::parse_f64(text);
    if (!read) return;
    for (const std::string& written : {base::text::format_f64(*read), base::text::format_f64_debug(*read)}) {
        auto again = base::text::parse_f64(written);
        check(again.has_value(), "float text does not read back", written);
        check(same_double(*again, *read), "float text reads back as another number", written);
    }
    if (std::isfinite(*read)) {
        auto decimal = base::Decimal::from_f64(*read);
        // Scale 28 holds the shortest digits of every double from 1e-10 up.
        if (decimal && std::fabs(*read) >= 1e-10)
            check(decimal->to_f64() == *read, "decimal of a double reads as another double", decimal->to_string());
        (void)zv_core::utils::decimal_places(*read);
        (void)zv_core::utils::truncate_to_precision(*read, 8);
    }
}

void integer_text(std::string_view text) {
    if (auto u = base::text::parse_u64(text)) {
        auto again = base::text::parse_u64(std::to_string(*u));
        check(again && *again == *u, "u64 text reads back differently", text);
    }
    if (auto i = base::text::parse_i64(text)) {
        auto again = base::text::parse_i64(std::to_string(*i));
        check(again && *again == *i, "i64 text reads back differently", text);
    }
}

void u128_json(std::string_view text) { korvane_fuzz::read_and_round_trip<unsigned __int128>(text); }

void lenient_json(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return;
    using namespace zv_core::utils::deserializer;
    if (auto f = deserialize_string_or_float(*parsed); f && std::isfinite(*f)) {
        auto again = deserialize_string_or_float(serialize_f64_as_string(*f));
        check(again && same_double(*again, *f), "lenient float reads back differently", text);
    }
    if (auto u = deserialize_string_or_u64(*parsed)) {
        auto again = deserialize_string_or_u64(serialize_u64_as_string(*u));
        check(again && *again == *u, "lenient u64 reads back differently", text);
    }
    (void)deserialize_optional_string_or_float(*parsed);
    (void)deserialize_optional_string_or_u64(*parsed);
    (void)deserialize_string_or_i64(*parsed);
    (void)deserialize_string_or_bool(*parsed);
    (void)deserialize_f64_from_string(*parsed);
    (void)deserialize_u64_from_string(*parsed);
    (void)deserialize_i64_from_string(*parsed);
    (void)deserialize_bool_from_string(*parsed);
    (void)deserialize_optional_nonempty_string(*parsed);
}

constexpr korvane_fuzz::Reader readers[] = {
    {"decimal", decimal_text}, {"f64", float_text}, {"integer", integer_text},
    {"u128", u128_json},       {"lenient", lenient_json},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [index, rest] = korvane_fuzz::pick(data, size, std::size(readers));
    readers[index].read(rest);
    return 0;
}
