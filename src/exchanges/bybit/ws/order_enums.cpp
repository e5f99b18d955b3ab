#include "exchanges/bybit/ws/order_enums.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

namespace bybit::ws {
namespace {

namespace json = base::json;

template <class E>
base::Result<E, json::Error> from_text(std::string_view text) {
    if (auto value = json::Codec<E>::from_text(text)) return *value;
    return base::fail(json::unknown_variant(text, json::Codec<E>::expected_names()));
}

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    std::size_t i = 0;
    auto continuation = [&](std::size_t at) { return at < bytes.size() && (bytes[at] & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t len = 0;
        if (b < 0x80) len = 1;
        else if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) len = 3;
        else if (b >= 0xF0 && b <= 0xF4) len = 4;
        // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
        std::size_t valid = len == 0 ? 0 : 1;
        if (len >= 2 && i + 1 < bytes.size()) {
            const std::uint8_t c = bytes[i + 1];
            const bool second_ok = (b == 0xE0)   ? (c >= 0xA0 && c <= 0xBF)
                                   : (b == 0xED) ? (c >= 0x80 && c <= 0x9F)
                                   : (b == 0xF0) ? (c >= 0x90 && c <= 0xBF)
                                   : (b == 0xF4) ? (c >= 0x80 && c <= 0x8F)
                                                 : continuation(i + 1);
            if (second_ok) {
                valid = 2;
                while (valid < len && continuation(i + valid)) ++valid;
            }
        }
        if (len != 0 && valid == len) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += valid == 0 ? 1 : valid;  // a truncated sequence counts as one error
        }
    }
    return out;
}

}  // namespace

template <WsOrderEnum E>
base::Result<E, json::Error> from_index(std::uint64_t index) {
    const auto count = json::Codec<E>::variants.size();
    if (index < count) return static_cast<E>(index);
    const std::string found = fmt::format("integer `{}`", index);
    return base::fail(json::invalid_value(json::Found{found}, fmt::format("variant index 0 <= i < {}", count)));
}

template <WsOrderEnum E>
base::Result<E, json::Error> from_bytes(std::span<const std::uint8_t> bytes) {
    return from_text<E>(lossy_utf8(bytes));
}

#define KV_BYBIT_WS_ENUM(E)                                                                        \
    template base::Result<E, json::Error> from_index<E>(std::uint64_t);                            \
    template base::Result<E, json::Error> from_bytes<E>(std::span<const std::uint8_t>);
KV_BYBIT_WS_ENUM(OrderSide)
KV_BYBIT_WS_ENUM(OrderType)
KV_BYBIT_WS_ENUM(OrderStatus)
KV_BYBIT_WS_ENUM(TimeInForce)
#undef KV_BYBIT_WS_ENUM

}  // namespace bybit::ws
