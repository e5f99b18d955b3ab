#pragma once
// A websocket message as the exchange clients send and receive it: its kind and payload.
#include <cstdint>
#include <optional>
#include <string>

namespace zv_core::client::ws {

enum class MessageKind : std::uint8_t { Text, Binary, Ping, Pong, Close };

struct CloseFrame {
    std::uint16_t code = 1000;
    std::string reason;

    bool operator==(const CloseFrame&) const = default;
};

struct Message {
    MessageKind kind = MessageKind::Text;
    std::string payload;                     // the text, the bytes, or a ping/pong payload
    std::optional<CloseFrame> close_frame;   // Close only

    static Message text(std::string text) { return {MessageKind::Text, std::move(text), std::nullopt}; }
    static Message binary(std::string bytes) { return {MessageKind::Binary, std::move(bytes), std::nullopt}; }
    static Message ping(std::string payload = {}) { return {MessageKind::Ping, std::move(payload), std::nullopt}; }
    static Message pong(std::string payload = {}) { return {MessageKind::Pong, std::move(payload), std::nullopt}; }
    static Message close(std::optional<CloseFrame> frame = std::nullopt) {
        return {MessageKind::Close, {}, std::move(frame)};
    }

    /// What log lines show: the payload when it is valid UTF-8, else "Binary Data<length=N>";
    /// for a Close message its reason (empty without one).
    std::string text_form() const;

    bool operator==(const Message&) const = default;
};

bool is_valid_utf8(std::string_view bytes);

/// The text form with the values of credential-like JSON members (keys, signatures, tokens,
/// passphrases, "auth" blocks) replaced, so a message that carries them can be logged.
std::string redacted_text_form(const Message& message);

}  // namespace zv_core::client::ws
