#pragma once
// The wire pieces of the standalone Bybit private stream client: the endpoint, the auth and
// subscribe frames, the topics and the client's error. The auth frame is signed by the same
// function as the private position streams' (zv_exchanges::bybit::ws::auth_text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "zv_core/client/ws/error.hpp"

namespace bybit::ws {

struct PrivateStreamConfig {
    std::string api_key;
    std::string api_secret;  // the signing key only; never sent
    std::optional<std::string> max_alive_time;
    /// What the stream serves, as its owner names it (zv_core::client::ws::ReconnectConfig::
    /// serves): every record of its connections, outages and retries names it.
    std::string serves;
};

enum class Topic : std::uint8_t {
    Order,
    OrderSpot,
    OrderLinear,
    OrderInverse,
    OrderOption,
    Execution,
    ExecutionSpot,
    ExecutionLinear,
    ExecutionInverse,
    ExecutionOption,
};

/// "order", "order.spot", .., "execution.option".
std::string_view to_string(Topic topic);

/// "wss://<stream host>/v5/private", then "?max_active_time=<value>" when a value is given
/// (Bybit's documented key; the value unchanged).
std::string private_stream_url(const std::optional<std::string>& max_alive_time, bool testnet);
/// {"args":[key,expires,sig],"op":"auth"} with expires = now + 10 s as a JSON integer. A clock
/// before the Unix epoch fails with "Time went backwards".
base::Outcome<std::string> auth_message(const PrivateStreamConfig& config);
/// The same at the clock reading `now_millis`.
std::string auth_message_at(const PrivateStreamConfig& config, std::uint64_t now_millis);
/// {"args":[topics..],"op":"subscribe"}.
std::string subscribe_message(const std::vector<std::string>& topics);

class WsClientError {
public:
    struct SendWSMessage {
        std::string queue_error;  // "send failed because receiver is gone" / "... channel is full"
    };
    struct ConnectFailed {
        zv_core::client::ws::WebsocketError error;
    };
    struct ConnectRejected {
        std::uint16_t status;
        std::string reason;
    };
    struct ConnectionClosed {
        std::string reason;
    };
    struct Deserialization {
        base::json::Error error;
    };
    using Variant = std::variant<SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization>;

    template <class V>
    WsClientError(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: each variant is the error

    const Variant& variant() const { return variant_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&variant_);
    }

    /// "Connection rejected: Forbidden" (never the status), "Failed to connect: ..", ..
    std::string to_string() const;
    /// ConnectRejected { status: 403, reason: "Forbidden" }, SendWSMessage(..), ..
    std::string debug() const;

private:
    Variant variant_;
};

}  // namespace bybit::ws
