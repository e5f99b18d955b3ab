/*
 * Builds the text a standalone private stream needs to log in and subscribe, and renders its
 * errors. A caller takes the URL, then sends the auth frame followed by the subscribe frame, whose
 * topics are the strings that to_string(Topic) gives. No function here touches a socket or keeps
 * state between calls; the only outside input read directly is the clock, in auth_message.
 */
#include "exchanges/bybit/ws/private_stream.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/bybit/ws/private_client.hpp"
#include "exchanges/shared/signing.hpp"

namespace bybit::ws {

namespace {
// Indexed by the numeric value of Topic, so the order must match the enum: Topic::OrderLinear is 2
// and gives "order.linear". A new enumerator needs its text at the same position.
constexpr std::array<std::string_view, 10> topic_texts{
    "order",     "order.spot",     "order.linear",     "order.inverse",     "order.option",
    "execution", "execution.spot", "execution.linear", "execution.inverse", "execution.option",
};
}  // namespace

// at() throws std::out_of_range for a value cast from outside the enum's ten, rather than reading
// past the table.
std::string_view to_string(Topic topic) { return topic_texts.at(static_cast<std::size_t>(topic)); }

std::string private_stream_url(const std::optional<std::string>& max_alive_time, bool testnet) {
    const zv_exchanges::bybit::Hosts hosts = zv_exchanges::bybit::hosts();
    std::string url = "wss://" + (testnet ? hosts.testnet_stream : hosts.mainnet_stream) + "/v5/private";
    // A present but empty value still adds the key, and nothing is percent-encoded here.
    if (max_alive_time) url += "?max_active_time=" + *max_alive_time;
    return url;
}

std::string auth_message_at(const PrivateStreamConfig& config, std::uint64_t now_millis) {
    const zv_exchanges::signing::HmacKey key(zv_exchanges::signing::HmacKey::Digest::Sha256, config.api_secret);
    // Takes the clock reading, not the expiry: auth_text adds the 10 s itself, so 1700000000000 is
    // signed as 1700000010000.
    return zv_exchanges::bybit::ws::auth_text(config.api_key, key, now_millis);
}

base::Outcome<std::string> auth_message(const PrivateStreamConfig& config) {
    const std::int64_t now = base::time::to_unix_millis(base::time::now());
    // Must precede the unsigned cast: -1 would become 2^64 - 1, and adding 10000 would wrap the
    // expiry round to 9999.
    if (now < 0) return base::fail(base::Error("Time went backwards"));
    return auth_message_at(config, static_cast<std::uint64_t>(now));
}

// Topics keep their order and duplicates; an empty list gives "args":[].
std::string subscribe_message(const std::vector<std::string>& topics) {
    base::json::Value args = base::json::Value::array();
    for (const std::string& topic : topics) args.push_back(topic);
    base::json::Value message = base::json::Value::object();
    message.insert("args", std::move(args));
    message.insert("op", "subscribe");
    return base::json::write(message);
}

std::string WsClientError::to_string() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The branches must be if constexpr, since the alternatives have different members.
            // The final else takes Deserialization, and would also take any alternative added
            // without its own branch.
            if constexpr (std::is_same_v<T, SendWSMessage>) return "Failed sending websocket message: " + e.queue_error;
            else if constexpr (std::is_same_v<T, ConnectFailed>) return "Failed to connect: " + e.error.to_string();
            else if constexpr (std::is_same_v<T, ConnectRejected>) return "Connection rejected: " + e.reason;
            else if constexpr (std::is_same_v<T, ConnectionClosed>) return "Connection closed: " + e.reason;
            else return "Failed to deserialize message: " + e.error.to_string();
        },
        variant_);
}

std::string WsClientError::debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The queue text is quoted and escaped here, unlike in to_string.
            if constexpr (std::is_same_v<T, SendWSMessage>)
                return "SendWSMessage(" + base::text::debug_quoted(e.queue_error) + ")";
            else if constexpr (std::is_same_v<T, ConnectFailed>) return "ConnectFailed(" + e.error.debug() + ")";
            else if constexpr (std::is_same_v<T, ConnectRejected>)
                return base::text::DebugStruct("ConnectRejected").field("status", e.status).field("reason", e.reason).finish();
            else if constexpr (std::is_same_v<T, ConnectionClosed>)
                return base::text::DebugStruct("ConnectionClosed").field("reason", e.reason).finish();
            else return "Deserialization(" + e.error.debug() + ")";
        },
        variant_);
}

}  // namespace bybit::ws
