/*
 * Builds the display, debug and cause texts of the two error classes. WebsocketError looks its
 * kind up in one table of names and prefixes, while ExchangeClientError visits its variant with
 * one lambda per alternative and calls the inner error's own methods for the alternatives that
 * wrap one. The texts are put together on each call from the stored fields, and nothing is cached
 * or changed.
 */
#include "zv_core/client/ws/error.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core::client::ws {
namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda by the
// alternative's type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One table row. Where has_detail is set, the prefix ends in ": " because the detail is appended
// directly.
struct KindText {
    const char* name;
    const char* prefix;  // display text, followed by the detail when `has_detail`
    bool has_detail;
};

using WK = WebsocketError::Kind;
// Rows stand in the order of WebsocketError::Kind, whose value is the index: a row out of place
// gives another kind's text without any compile error. A new kind needs its row at the same
// position and a larger array size; a row left out would leave null pointers at the end.
constexpr std::array<KindText, 11> websocket_kinds{{
    {"ConnectionClosed", "Connection closed normally", false},
    {"AlreadyClosed", "Trying to work with closed connection", false},
    {"Io", "IO error: ", true},
    {"Tls", "TLS error: ", true},
    {"Capacity", "Space limit exceeded: ", true},
    {"Protocol", "WebSocket protocol error: ", true},
    {"WriteBufferFull", "Send queue is full", false},
    {"Utf8", "UTF-8 encoding error", false},
    {"Url", "URL error: ", true},
    {"Http", "HTTP error: ", true},
    {"HttpFormat", "HTTP format error: ", true},
}};

// at() throws std::out_of_range for a kind beyond the table instead of reading past it.
const KindText& kind_text(WK kind) { return websocket_kinds.at(static_cast<std::size_t>(kind)); }

// Texts of the queue errors the client wraps.
constexpr const char* channel_closed = "channel closed";
// Shared by to_string() and causes(), so the message and its cause keep the same wording.
constexpr const char* sending_on_closed = "sending on a closed channel";
constexpr const char* receiving_on_closed = "receiving on a closed channel";

}  // namespace

// Io with "Exhausted from retries" gives "IO error: Exhausted from retries". A detail stored with
// a kind that has none in the table is not shown, and neither is the response body.
std::string WebsocketError::to_string() const {
    const auto& k = kind_text(kind_);
    return k.has_detail ? k.prefix + detail_ : k.prefix;
}

// Kinds without a detail are the bare name; the others wrap it, as in Io("Exhausted from
// retries"). The body is left out here too.
std::string WebsocketError::debug() const {
    const auto& k = kind_text(kind_);
    if (!k.has_detail) return k.name;
    return base::text::DebugTuple(k.name).field(detail_).finish();
}

std::vector<std::string> WebsocketError::causes() const {
    // An HTTP error response carries a status, not an underlying error.
    if (!kind_text(kind_).has_detail || kind_ == WK::Http) return {};
    // The detail alone, without the prefix, since the prefix belongs to this error and not to the
    // one beneath it.
    return {detail_};
}

// There is no catch-all lambda here or in debug(), so a new alternative does not compile until it
// is given a text in both.
std::string ExchangeClientError::to_string() const {
    return std::visit(
        Overloaded{
            [](const InitialConnection& e) { return fmt::format("Failed to establish websocket connection to '{}'", e.url); },
            [](const Websocket& e) { return "Websocket error: " + e.error.to_string(); },
            [](const SerDe& e) { return "Serialization error: " + e.error.to_string(); },
            [](const Send&) { return std::string("Send error: ") + channel_closed; },
            [](const FlumeSend&) { return std::string("Send error: ") + sending_on_closed; },
            [](const Close&) { return std::string("Close error: ") + channel_closed; },
            [](const Receive&) { return std::string("Receive error: ") + receiving_on_closed; },
            [](const SubscriptionTimeout& e) {
                // The timeout is stored as text already, so it goes in as it is: "Timeout after
                // 10s when subscribing to 'order'".
                return fmt::format("Timeout after {} when subscribing to '{}'", e.timeout, e.topic);
            },
            [](const TopicAlreadySubscribed& e) { return fmt::format("Topic '{}' is already subscribed", e.topic); },
            [](const TopicNotFound& e) { return fmt::format("Topic '{}' has not been subscribed before", e.topic); },
            [](const EndOfStream&) { return std::string("Websocket stream had ended"); },
            [](const AuthenticationRefused& e) { return "Authentication refused: " + e.detail; },
        },
        variant_);
}

std::string ExchangeClientError::debug() const {
    using base::text::DebugTuple;
    // Nested errors pass their finished debug text through field_text, while plain strings go
    // through field. The unsent message or command is held as std::any and is never printed; a
    // fixed placeholder stands for it.
    return std::visit(
        Overloaded{
            [](const InitialConnection& e) { return DebugTuple("InitialConnection").field(e.url).finish(); },
            [](const Websocket& e) { return DebugTuple("Websocket").field_text(e.error.debug()).finish(); },
            [](const SerDe& e) { return DebugTuple("SerDe").field_text(e.error.debug()).finish(); },
            [](const Send&) { return std::string("Send(SendError { .. })"); },
            [](const FlumeSend&) { return DebugTuple("FlumeSend").field(std::string_view("SendError(..)")).finish(); },
            [](const Close&) { return std::string("Close(SendError { .. })"); },
            [](const Receive&) { return std::string("Receive(Disconnected)"); },
            [](const SubscriptionTimeout& e) {
                return DebugTuple("SubscriptionTimeout").field(e.timeout).field(e.topic).finish();
            },
            [](const TopicAlreadySubscribed& e) { return DebugTuple("TopicAlreadySubscribed").field(e.topic).finish(); },
            [](const TopicNotFound& e) { return DebugTuple("TopicNotFound").field(e.topic).finish(); },
            [](const EndOfStream&) { return std::string("EndOfStream"); },
            [](const AuthenticationRefused& e) { return DebugTuple("AuthenticationRefused").field(e.detail).finish(); },
        },
        variant_);
}

std::vector<std::string> ExchangeClientError::causes() const {
    // The generic lambda at the end takes the alternatives not listed before it, as overload
    // resolution prefers an exact non-template match. A new alternative that wraps an error
    // therefore compiles without a lambda of its own, but reports no causes.
    return std::visit(
        Overloaded{
            [](const Websocket& e) {
                // The wrapped error comes first, then its own causes: an Io error gives "IO error:
                // Exhausted from retries", then "Exhausted from retries".
                std::vector<std::string> chain{e.error.to_string()};
                // causes() returns a fresh vector that lives as long as the loop, so its strings
                // can be moved out without touching the error.
                for (auto& c : e.error.causes()) chain.push_back(std::move(c));
                return chain;
            },
            [](const SerDe& e) { return std::vector<std::string>{e.error.to_string()}; },
            [](const Send&) { return std::vector<std::string>{channel_closed}; },
            [](const FlumeSend&) { return std::vector<std::string>{sending_on_closed}; },
            [](const Close&) { return std::vector<std::string>{channel_closed}; },
            [](const Receive&) { return std::vector<std::string>{receiving_on_closed}; },
            [](const auto&) { return std::vector<std::string>{}; },
        },
        variant_);
}

}  // namespace zv_core::client::ws
