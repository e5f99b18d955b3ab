#include "zv_core/domain/exchanges/orders.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core {
namespace {

constexpr std::string_view alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

// Writes `value` in decimal without padding at `out`, two digits at a time; returns the end.
char* write_decimal(char* out, std::uint64_t value) {
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    char digits[20];
    char* start = digits + sizeof digits;
    while (value >= 100) {
        start -= 2;
        std::memcpy(start, &kPairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10) {
        start -= 2;
        std::memcpy(start, &kPairs[2 * value], 2);
    } else {
        *--start = static_cast<char>('0' + value);
    }
    const auto length = static_cast<std::size_t>(digits + sizeof digits - start);
    std::memcpy(out, start, length);
    return out + length;
}

}  // namespace

std::string ExchangeOrderId::debug() const { return base::text::DebugTuple("ExchangeOrderId").field(value).finish(); }
std::string ClientOrderId::debug() const { return base::text::DebugTuple("ClientOrderId").field(value).finish(); }

std::string debug_string(const OrderId& id) {
    if (const auto* exchange = std::get_if<ExchangeOrderId>(&id))
        return base::text::DebugTuple("Exchange").field(*exchange).finish();
    return base::text::DebugTuple("Client").field(std::get<ClientOrderId>(id)).finish();
}

std::string OrderRequest::debug() const {
    return base::text::DebugStruct("OrderRequest")
        .field("currency_pair", currency_pair)
        .field("side", side)
        .field("order_type", order_type)
        .field("time_in_force", time_in_force)
        .field("quantity", quantity)
        .field("client_order_id", client_order_id)
        .field("price", price)
        .field("reduce_only", reduce_only)
        .field("post_only", post_only)
        .field("hedge_mode", hedge_mode)
        .field("extra_params", extra_params)
        .finish();
}

std::string ReplaceOrderRequest::debug() const {
    return base::text::DebugStruct("ReplaceOrderRequest")
        .field("currency_pair", currency_pair)
        .field("side", side)
        .field("quantity", quantity)
        .field("order_id", order_id)
        .field("client_order_id", client_order_id)
        .field("price", price)
        .field("reduce_only", reduce_only)
        .field("order_type", order_type)
        .field("post_only", post_only)
        .field("time_in_force", time_in_force)
        .field("hedge_mode", hedge_mode)
        .field("extra_params", extra_params)
        .finish();
}

std::string CancelOrderRequest::debug() const {
    return base::text::DebugStruct("CancelOrderRequest")
        .field("currency_pair", currency_pair)
        .field("order_id", order_id)
        .field("extra_params", extra_params)
        .finish();
}

std::string order_id_string(const OrderId& id) {
    return std::visit([](const auto& v) { return v.value; }, id);
}

std::string order_id_into_string(OrderId&& id) {
    return std::visit([](auto&& v) { return std::move(v.value); }, std::move(id));
}

ClientOrderId generate_client_order_id(const boost::uuids::uuid& id, Exchange exchange) {
    // Prefix, 8 hex digits, the milliseconds and 7 characters, written in place: one allocation.
    char text[48];
    char* out = text;
    // Gate.io takes a client's order text only as "t-" and 28 more, on every market.
    if (exchange == Exchange::GateIoSpot || exchange == Exchange::GateIoLinear || exchange == Exchange::GateIoInverse ||
        exchange == Exchange::GateIoOption || exchange == Exchange::GateIoSpotMargin) {
        *out++ = 't';
        *out++ = '-';
    }
    // The last 8 digits of the hyphenated text are the last 4 bytes in lower-case hex.
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = id.size() - 4; i < id.size(); ++i) {
        *out++ = kHex[id.data[i] >> 4];
        *out++ = kHex[id.data[i] & 0xf];
    }

    // Ids made within one millisecond share its digits: they are written once per millisecond.
    struct Millis {
        std::int64_t value = -1;
        std::size_t length = 0;
        char digits[20];
    };
    thread_local Millis last;
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    if (const auto millis = now.time_since_epoch().count(); millis != last.value) {
        last.length = static_cast<std::size_t>(write_decimal(last.digits, static_cast<std::uint64_t>(millis)) - last.digits);
        last.value = millis;
    }
    std::memcpy(out, last.digits, last.length);
    out += last.length;

    // The 7 characters are the base-62 digits of one draw below the largest multiple of 62^7
    // that 64 bits hold: each is then uniform and independent of the others.
    static_assert(alphanumeric.size() == 62);
    constexpr std::uint64_t kTails = 62ull * 62 * 62 * 62 * 62 * 62 * 62;
    constexpr std::uint64_t kDraws = std::numeric_limits<std::uint64_t>::max() / kTails * kTails;
    auto& rng = thread_rng();
    std::uint64_t draw = rng();
    while (draw >= kDraws) draw = rng();
    // The 7 digits are those of draw % 62^7, taken as two 32-bit halves of 4 and 3 digits,
    // which divide by 62 more cheaply than the 64-bit draw.
    constexpr std::uint64_t kLowDigits = 62ull * 62 * 62 * 62;
    const std::uint64_t tail = draw % kTails;
    auto low = static_cast<std::uint32_t>(tail % kLowDigits), high = static_cast<std::uint32_t>(tail / kLowDigits);
    for (int i = 0; i < 4; ++i, low /= 62) *out++ = alphanumeric[low % 62];
    for (int i = 0; i < 3; ++i, high /= 62) *out++ = alphanumeric[high % 62];
    return ClientOrderId(std::string(text, out));
}

bool is_generated_client_order_id(std::string_view text) {
    if (text.starts_with("t-")) text.remove_prefix(2);
    constexpr std::size_t kHexDigits = 8, kTail = 7;
    // The milliseconds have 13 digits until the year 2286; a clock set far off writes fewer or more.
    if (text.size() < kHexDigits + 10 + kTail || text.size() > kHexDigits + 20 + kTail) return false;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter_or_digit = [](char c) { return alphanumeric.find(c) != std::string_view::npos; };
    const std::string_view millis = text.substr(kHexDigits, text.size() - kHexDigits - kTail);
    return std::all_of(text.begin(), text.begin() + kHexDigits, hex) &&
           std::all_of(millis.begin(), millis.end(), digit) &&
           std::all_of(text.end() - kTail, text.end(), letter_or_digit);
}

}  // namespace zv_core
