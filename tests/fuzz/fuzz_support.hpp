#pragma once
// Shared pieces of the fuzz targets: failing loudly on a broken invariant, choosing a reader
// from the input's first byte, and the read-write-read check of JSON codecs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace korvane_fuzz {

/// Ends the run with a message; the fuzzer keeps the input that got here.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    // Written as bytes: the detail may hold NULs, and an empty view a null pointer.
    const std::string text = "fuzz invariant broken: " + std::string(what) + "\n" + std::string(detail) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

/// The fuzz input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Splits off the first byte, which picks one of `count` readers (modulo the count); the rest is
/// the reader's input. Readers are only ever added at the end of a table, so a kept input whose
/// first byte is its reader's index names the same reader as the table grows.
struct Pick {
    std::size_t index = 0;
    std::string_view rest;
};
inline Pick pick(const std::uint8_t* data, std::size_t size, std::size_t count) {
    if (size == 0) return {0, {}};
    return {data[0] % count, text_of(data + 1, size - 1)};
}

/// Reads a T; when it reads and T can be written, its written form must read back to a value that
/// writes the same text. Gives the value read, if any.
template <class T>
std::optional<T> read_checked(std::string_view text) {
    auto read = base::json::from_str<T>(text);
    if (!read) {
        (void)read.error().to_string();
        return std::nullopt;
    }
    if constexpr (base::json::Writable<T>) {
        const std::string written = base::json::to_string(*read);
        auto again = base::json::from_str<T>(written);
        if (!again) fail("a written value does not read back", written + "\n" + again.error().to_string());
        const std::string rewritten = base::json::to_string(*again);
        check(rewritten == written, "a value read back writes another text", written + "\n" + rewritten);
    }
    return std::move(*read);
}

/// A value read by some other entry point: if T can be written, its written form must read
/// back and write the same text.
template <class T>
void written_reads_back(const T& value) {
    if constexpr (base::json::Writable<T>) (void)read_checked<T>(base::json::to_string(value));
}

template <class T>
void read_and_round_trip(std::string_view text) {
    (void)read_checked<T>(text);
}

/// Symbol rules for the one symbol a record names, so that its conversion runs past the look-up.
inline std::map<std::string, zv_core::UnifiedSymbolInfo> rules_for(const std::string& symbol,
                                                                   zv_core::Exchange exchange) {
    zv_core::UnifiedSymbolInfo info;
    info.exchange = exchange;
    info.quantity_precision = 3;
    info.price_precision = 2;
    info.tick_size = 0.01;
    info.min_qty = 0.001;
    info.max_qty = 1000.0;
    info.quanto_multiplier = 0.01;
    return {{symbol, info}};
}

/// One reader of a family: a name for the logs and the function that reads the input.
struct Reader {
    const char* name;
    void (*read)(std::string_view);
};

template <class T>
constexpr Reader reader(const char* name) {
    return {name, &read_and_round_trip<T>};
}

}  // namespace korvane_fuzz
