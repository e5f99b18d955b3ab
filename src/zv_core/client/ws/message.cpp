#include "zv_core/client/ws/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "base/json/io.hpp"
#include "base/json/value.hpp"
#include "zv_core/client/ws/close_text.hpp"

namespace zv_core::client::ws {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::array<std::uint32_t, 5> min_for_len{0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string Message::text_form() const {
    if (kind == MessageKind::Close) return close_frame ? close_frame->reason : std::string();
    if (kind == MessageKind::Text || is_valid_utf8(payload)) return payload;
    return fmt::format("Binary Data<length={}>", payload.size());
}

namespace {

bool is_secret_key(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view word : {"key", "sign", "secret", "passphrase", "token", "auth", "password"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

void redact(base::json::Value& value) {
    if (value.is_array()) {
        for (auto& item : value.elements()) redact(item);
    } else if (value.is_object()) {
        for (auto& member : value.members()) {
            if (is_secret_key(member.key)) member.value = base::json::Value("[redacted]");
            else redact(member.value);
        }
    }
}

}  // namespace

std::string close_text(const std::optional<CloseFrame>& frame) {
    if (!frame) return "no code";
    return "code " + std::to_string(frame->code) + ", reason '" + frame->reason + "'";
}

std::string redacted_text_form(const Message& message) {
    std::string text = message.text_form();
    if (text.empty() || (text.front() != '{' && text.front() != '[')) return text;
    auto parsed = base::json::parse(text);
    if (!parsed) return text;
    base::json::Value value = std::move(parsed).value();
    redact(value);
    return base::json::write(value);
}

}  // namespace zv_core::client::ws
