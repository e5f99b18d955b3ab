#pragma once
// The rows of the record round-trip table (record_round_trip_test.cpp): every record that can
// be both read and written, each checked as constructed, with every number field set to a
// non-zero value, and as read from the sample texts of its row. The rows are declared in a few
// files, one per group of exchanges: the records' codecs are heavy to compile.
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.hpp"

namespace korvane_test::round_trip {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class V>
constexpr bool is_number = std::is_arithmetic_v<V> && !std::is_same_v<V, bool>;

// A number that no member holds by construction, and that every number type can hold.
template <class V>
void set_number(V& member) {
    if constexpr (is_number<V>) {
        member = std::is_floating_point_v<V> ? static_cast<V>(1.5) : static_cast<V>(7);
    } else if constexpr (IsOptional<V>::value) {
        if constexpr (is_number<typename V::value_type>) {
            typename V::value_type number{};
            set_number(number);
            member = number;
        }
    }
}

/// The record as constructed, with every number field that is both read and written set.
template <class T>
T with_numbers_set() {
    T record{};
    if constexpr (requires { base::json::Codec<T>::fields; }) {
        std::apply(
            [&](const auto&... field) {
                ((field.read_skipped || field.write_skipped ? void() : set_number(record.*(field.member))), ...);
            },
            base::json::Codec<T>::fields);
    }
    return record;
}

/// Why `value`'s written form fails to read back to the same text, if it does.
template <class T>
std::optional<std::string> round_trip_fault(const T& value) {
    const std::string written = base::json::to_string(value);
    auto read = base::json::from_str<T>(written);
    if (!read) return written + " does not read back: " + read.error().to_string();
    const std::string rewritten = base::json::to_string(*read);
    if (rewritten != written) return written + " reads back as " + rewritten;
    return std::nullopt;
}

/// Which values of a record are checked: the constructed ones too, or only those read from the
/// samples (for a record whose reader refuses its constructed value, such as one that needs one
/// of two keys).
enum class Values { ConstructedAndSamples, SamplesOnly };

template <class T, Values values>
std::vector<std::string> faults_of(const std::vector<std::string>& samples) {
    std::vector<std::string> faults;
    auto check = [&](const std::string& how, const T& value) {
        if (auto fault = round_trip_fault(value)) faults.push_back(how + ": " + *fault);
    };
    if constexpr (values == Values::ConstructedAndSamples && std::is_default_constructible_v<T>) {
        check("as constructed", T{});
        check("with numbers set", with_numbers_set<T>());
    }
    for (const auto& sample : samples) {
        auto read = base::json::from_str<T>(sample);
        if (!read)
            faults.push_back("the sample " + sample + " does not read: " + read.error().to_string());
        else
            check("read from " + sample, *read);
    }
    return faults;
}

struct Row {
    std::string name;
    std::vector<std::string> (*faults)(const std::vector<std::string>& samples);
    std::vector<std::string> samples;
};

template <class T, Values values = Values::ConstructedAndSamples>
Row row(std::string name, std::vector<std::string> samples = {}) {
    static_assert(base::json::Readable<T> && base::json::Writable<T>, "a row's record is read and written");
    return {std::move(name), &faults_of<T, values>, std::move(samples)};
}

/// Every row, from every file that declares some.
inline std::vector<Row>& rows() {
    static std::vector<Row> table;
    return table;
}

/// Declares a group of rows at start-up.
struct Rows {
    explicit Rows(std::vector<Row> group) {
        for (auto& entry : group) rows().push_back(std::move(entry));
    }
};

}  // namespace korvane_test::round_trip

#define RECORD(...) ::korvane_test::round_trip::row<__VA_ARGS__>(#__VA_ARGS__)
#define RECORD_WITH(samples, ...) ::korvane_test::round_trip::row<__VA_ARGS__>(#__VA_ARGS__, samples)
#define RECORD_FROM_SAMPLES(samples, ...)                                                                   \
    ::korvane_test::round_trip::row<__VA_ARGS__, ::korvane_test::round_trip::Values::SamplesOnly>(#__VA_ARGS__, \
                                                                                                   samples)
