#include "exchanges/position_stream.hpp"

#include <random>

#include "base/log.hpp"

namespace zv_exchanges::position_stream {

base::async::Task<base::Status<ExchangeClientError>> SubscriptionUsers::acquire(const ExchangeClient& client,
                                                                                const SubscriptionMessage& subscription) {
    auto counts = co_await counts_.lock();
    std::size_t& users = (*counts)[subscription];
    if (users == 0) {
        std::vector<SubscriptionMessage> requests(1, subscription);
        auto subscribed = co_await client.subscribe(std::move(requests));
        if (!subscribed && subscribed.error().get_if<ExchangeClientError::TopicAlreadySubscribed>() == nullptr) {
            counts->erase(subscription);
            co_return base::fail(std::move(subscribed).error());
        }
    }
    ++users;
    co_return base::Unit{};
}

base::async::Task<base::Result<bool, ExchangeClientError>> SubscriptionUsers::release(const ExchangeClient& client,
                                                                                      const SubscriptionMessage& subscription) {
    auto counts = co_await counts_.lock();
    auto found = counts->find(subscription);
    if (found == counts->end() || found->second == 0) co_return false;
    if (--found->second > 0) co_return false;
    counts->erase(found);
    std::vector<SubscriptionMessage> requests(1, subscription);
    auto unsubscribed = co_await client.unsubscribe(std::move(requests));
    if (!unsubscribed) co_return base::fail(std::move(unsubscribed).error());
    co_return true;
}

namespace detail {

void note(const PositionStream& stream, Note what, std::string_view detail) {
    const std::string_view listener = stream.texts.listener_log_target;
    const std::string_view unified = stream.texts.unified_log_target;
    const std::string& id = stream.client_id;
    switch (what) {
        case Note::ReceiveFailed:
            KV_ERROR(listener, "[{}]: Failed to receive position response from websocket stream with error {}", id, detail);
            break;
        case Note::StreamEnded:
            KV_ERROR(listener, "[{}]: The websocket stream has ended; the position listener ends", id);
            break;
        case Note::Unreadable: KV_WARN(listener, "[{}]: Failed to read position response: {}", id, detail); break;
        case Note::Received: KV_INFO(listener, "[{}]: Received position response: {}", id, detail); break;
        case Note::ForwardFailed:
            KV_WARN(listener, "[{}]: Failed to forward position response to downstream receivers: {}", id, detail);
            break;
        case Note::Unsubscribing: KV_INFO(listener, "[{}]: Unsubscribing from position topic: {}", id, detail); break;
        case Note::UnsubscribeFailed:
            KV_WARN(listener, "[{}]: Failed to unsubscribe from position topic: {}", id, detail);
            break;
        case Note::UnifiedForwardFailed:
            KV_WARN(unified, "[{}]: Failed to forward position response to downstream receivers: {}", id, detail);
            break;
        case Note::ConvertFailed: KV_ERROR(unified, "[{}]: Failed to convert to unified position: {}", id, detail); break;
        case Note::UpstreamEnded: KV_ERROR(unified, "[{}{}", id, stream.texts.upstream_ended); break;
    }
}

bool coin() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return (engine() & 1u) != 0;
}

base::async::Task<void> leave(std::shared_ptr<const PositionStream> stream) {
    note(*stream, Note::Unsubscribing, "[" + stream->subscription.debug() + "]");
    auto released = co_await stream->users->release(*stream->ws_client, stream->subscription);
    if (!released) note(*stream, Note::UnsubscribeFailed, released.error().to_string());
}

}  // namespace detail

}  // namespace zv_exchanges::position_stream
