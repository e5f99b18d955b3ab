#pragma once
// Shared pieces of the fuzz targets: failing loudly on a broken invariant, choosing a reader
// from the input's first byte, and the read-write-read check of JSON codecs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace korvane_fuzz {

/// Ends the run with a message; the fuzzer keeps the input that got here.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

/// The fuzz input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Splits off the first byte, which picks one of `count` readers; the rest is the reader's input.
struct Pick {
    std::size_t index = 0;
    std::string_view rest;
};
inline Pick pick(const std::uint8_t* data, std::size_t size, std::size_t count) {
    if (size == 0) return {0, {}};
    return {data[0] % count, text_of(data + 1, size - 1)};
}

/// Reads a T; when it reads and T can be written, its written form must read back to a value that
/// writes the same text.
template <class T>
void read_and_round_trip(std::string_view text) {
    auto read = base::json::from_str<T>(text);
    if (!read) {
        (void)read.error().to_string();
        return;
    }
    if constexpr (base::json::Writable<T>) {
        const std::string written = base::json::to_string(*read);
        auto again = base::json::from_str<T>(written);
        if (!again) fail("a written value does not read back", written + "\n" + again.error().to_string());
        const std::string rewritten = base::json::to_string(*again);
        check(rewritten == written, "a value read back writes another text", written + "\n" + rewritten);
    }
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
