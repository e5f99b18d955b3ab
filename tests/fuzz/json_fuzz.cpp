// The JSON layer: any bytes either fail with an error or read to a value whose written text reads
// back to the same value and writes the same text again.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/json/io.hpp"
#include "fuzz_support.hpp"

namespace {

void visit_numbers(const base::json::Value& value) {
    switch (value.kind()) {
        case base::json::Kind::Number: {
            // Every number converts without failing to a double; integers within range convert
            // exactly and agree with their text.
            korvane_fuzz::check(value.as_f64().has_value(), "a number has no double", value.number_text());
            if (auto u = value.as_u64())
                korvane_fuzz::check(std::to_string(*u) == value.number_text() || value.number_text()[0] == '-',
                                    "u64 text differs", value.number_text());
            if (auto i = value.as_i64())
                korvane_fuzz::check(std::to_string(*i) == value.number_text() ||
                                        (value.number_text() == "-0" && *i == 0),
                                    "i64 text differs", value.number_text());
            break;
        }
        case base::json::Kind::Array:
            for (const auto& element : value.elements()) visit_numbers(element);
            break;
        case base::json::Kind::Object:
            for (const auto& member : value.members()) visit_numbers(member.value);
            break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = korvane_fuzz::text_of(data, size);
    auto parsed = base::json::parse(text);
    if (!parsed) {
        (void)parsed.error().to_string();
        return 0;
    }
    korvane_fuzz::check(base::json::is_utf8(text), "non-UTF-8 input was read");
    visit_numbers(*parsed);
    const std::string written = base::json::write(*parsed);
    auto again = base::json::parse(written);
    if (!again) korvane_fuzz::fail("written JSON does not read", written + "\n" + again.error().to_string());
    korvane_fuzz::check(*again == *parsed, "written JSON reads as another value", written);
    korvane_fuzz::check(base::json::write(*again) == written, "written JSON writes another text", written);
    return 0;
}
