#include "korvane/datasource/forwarder.hpp"

#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/datasource/error.hpp"
#include "zv_core/client/ws/close_text.hpp"

namespace korvane::datasource {

namespace {

constexpr std::string_view log_target = "korvane::datasource::client";
using Fields = std::unordered_map<std::string, std::string>;

base::Result<TopicMessage, base::json::Error> topic_message_from(const base::json::Value& value, std::string_view text) {
    auto pair = base::json::read<std::pair<std::string, Fields>>(value);
    if (!pair) return base::fail(std::move(pair).error().locate(text));
    return TopicMessage{std::move(pair->first), std::move(pair->second)};
}

}  // namespace

base::Result<TopicMessage, base::json::Error> read_topic_message(std::string_view text) {
    auto value = base::json::parse(text);
    if (!value) return base::fail(std::move(value).error());
    return topic_message_from(*value, text);
}

MessageForwarder::MessageForwarder(WsReadHalf read, base::async::mpsc::Sender<WsMessage> queue,
                                   base::async::oneshot::Sender<base::Unit> stop)
    : state_(State{std::move(queue), std::move(read), std::move(stop)}) {}

void MessageForwarder::finish(bool fire) {
    // A refused stop means the connection task has already ended: nothing is left to tell.
    if (fire) (void)state_->stop.send(base::Unit{});
    state_.reset();
}

base::async::Task<std::optional<TopicItem>> MessageForwarder::next() {
    if (!state_) co_return std::nullopt;
    auto frame = co_await state_->read.next();
    if (!frame) {
        KV_ERROR(log_target, "Connection unexpectedly closed");
        finish(true);
        co_return std::nullopt;
    }
    if (auto* error = std::get_if<WebsocketError>(&*frame)) {
        KV_WARN(log_target, "Connection closed: {}", error->to_string());
        KV_WARN(log_target, "Reconnecting...");
        finish(true);
        co_return std::nullopt;
    }
    WsMessage& message = std::get<WsMessage>(*frame);
    switch (message.kind) {
        case WsKind::Text: {
            // Parsed once: the same value is tried as a data message, then as the service's error record.
            auto value = base::json::parse(message.payload);
            auto data = value ? topic_message_from(*value, message.payload)
                              : base::Result<TopicMessage, base::json::Error>(base::fail(value.error()));
            if (data) co_return TopicItem(std::move(*data));
            KV_ERROR(log_target, "Failed to deserialize msg: {}", data.error().to_string());
            if (value && datasource_error_from_value(*value)) co_return TopicItem(TopicMessage{std::string(invalid_topic), {}});
            co_return TopicItem();
        }
        case WsKind::Binary: {
            KV_DEBUG(log_target, "Received binary: {}", decode_reply_text(message.payload, std::nullopt));
            auto data = read_topic_message(message.payload);
            if (data) co_return TopicItem(std::move(*data));
            KV_DEBUG(log_target, "Failed to deserialize bin: {}", data.error().to_string());
            co_return TopicItem();
        }
        case WsKind::Ping: {
            KV_DEBUG(log_target, "Received ping");
            // The answer is an empty pong, whatever the ping carried.
            auto queued = co_await state_->queue.send(WsMessage::pong());
            if (!queued) {
                KV_ERROR(log_target, "Failed to send message to WebSocket Connection: {}", queued.error().to_string());
                finish(false);
                co_return std::nullopt;
            }
            KV_DEBUG(log_target, "Responded with empty Pong");
            co_return TopicItem();
        }
        case WsKind::Pong:
            KV_DEBUG(log_target, "Received pong frame");
            co_return TopicItem();
        case WsKind::Close:
            // The live stream replaces the connection as after a drop.
            KV_WARN(log_target, "Received close frame ({})", zv_core::client::ws::close_text(message.close_frame));
            finish(true);
            co_return std::nullopt;
    }
    co_return TopicItem();
}

}  // namespace korvane::datasource
