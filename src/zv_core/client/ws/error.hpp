#pragma once
// Errors of the generic exchange websocket client: the websocket layer's own error kinds and
// the client's error, ExchangeClientError. Each has a display text, a debug text and the
// display texts of its causes (the chain of underlying errors, nearest first).
#include <any>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/error.hpp"

namespace zv_core::detail {

template <class T, class Variant>
struct IsAlternativeOf : std::false_type {};
template <class T, class... Alts>
struct IsAlternativeOf<T, std::variant<Alts...>> : std::bool_constant<(std::is_same_v<T, Alts> || ...)> {};
/// T is exactly one of the alternatives of the std::variant type Variant.
template <class T, class Variant>
concept AlternativeOf = IsAlternativeOf<T, Variant>::value;

}  // namespace zv_core::detail

namespace zv_core::client::ws {

/// An error of a websocket connection.
class WebsocketError {
public:
    enum class Kind : std::uint8_t {
        ConnectionClosed,  // "Connection closed normally"
        AlreadyClosed,     // "Trying to work with closed connection"
        Io,                // "IO error: {detail}"
        Tls,               // "TLS error: {detail}"
        Capacity,          // "Space limit exceeded: {detail}"
        Protocol,          // "WebSocket protocol error: {detail}"
        WriteBufferFull,   // "Send queue is full"
        Utf8,              // "UTF-8 encoding error"
        Url,               // "URL error: {detail}"
        Http,              // "HTTP error: {status}"
        HttpFormat,        // "HTTP format error: {detail}"
    };

    explicit WebsocketError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    /// The error a reconnecting stream gives once its retries are used up.
    static WebsocketError exhausted() { return WebsocketError(Kind::Io, "Exhausted from retries"); }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    /// The response body of a refused upgrade (Http); empty when it had none.
    const std::string& body() const { return body_; }
    WebsocketError with_body(std::string body) && {
        body_ = std::move(body);
        return std::move(*this);
    }

    std::string to_string() const;
    /// Io("Exhausted from retries"), ConnectionClosed
    std::string debug() const;
    /// The wrapped lower-level error's text, for the kinds that wrap one.
    std::vector<std::string> causes() const;

    bool operator==(const WebsocketError&) const = default;

private:
    Kind kind_;
    std::string detail_;
    std::string body_;
};

class ExchangeClientError {
public:
    struct InitialConnection {
        std::string url;
    };
    struct Websocket {
        WebsocketError error;
    };
    struct SerDe {
        base::json::Error error;
    };
    /// A websocket message could not be queued: the receiver is gone. Keeps the message.
    struct Send {
        std::any unsent_message;
    };
    /// A command could not be queued: the writer's end of the command queue is gone. Keeps it.
    struct FlumeSend {
        std::any unsent_command;
    };
    struct Close {};
    struct Receive {};
    struct SubscriptionTimeout {
        std::string timeout;  // in duration notation, "10s"
        std::string topic;
    };
    struct TopicAlreadySubscribed {
        std::string topic;
    };
    struct TopicNotFound {
        std::string topic;
    };
    struct EndOfStream {};
    /// The exchange refused the connection's login; `detail` is its answer as the builder reads it.
    struct AuthenticationRefused {
        std::string detail;
    };

    using Variant = std::variant<InitialConnection, Websocket, SerDe, Send, FlumeSend, Close, Receive,
                                 SubscriptionTimeout, TopicAlreadySubscribed, TopicNotFound, EndOfStream,
                                 AuthenticationRefused>;

    template <class V>
        requires detail::AlternativeOf<std::remove_cvref_t<V>, Variant>
    ExchangeClientError(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: each variant is the error
    ExchangeClientError(WebsocketError error) : variant_(Websocket{std::move(error)}) {}  // NOLINT: propagation

    const Variant& variant() const { return variant_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&variant_);
    }

    /// "Topic 'order' has not been subscribed before"
    std::string to_string() const;
    /// TopicNotFound("order"), EndOfStream, Send(SendError { .. })
    std::string debug() const;
    std::vector<std::string> causes() const;

private:
    Variant variant_;
};

}  // namespace zv_core::client::ws
