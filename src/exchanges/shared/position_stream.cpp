/*
 * Carries the non-template half of the position listeners: a use count per subscription, a handle
 * that closes its client on release, and the helpers with which the listener coroutines log, hand
 * over converted lists and give up their subscription. `acquire` and `release` share one map
 * behind an async mutex, and a successful `acquire` needs one matching `release`, which `leave`
 * makes when a listener ends. Failures in `deliver` and `leave` end in the log instead of reaching
 * a caller.
 */
#include "exchanges/shared/position_stream.hpp"

#include <random>

#include "base/log.hpp"

namespace zv_exchanges::position_stream {

std::shared_ptr<ExchangeClient> closed_when_released(std::shared_ptr<ExchangeClient> client) {
    if (!client) return client;
    // Read before the capture below moves from `client` and leaves it null.
    ExchangeClient* const connection = client.get();
    // The returned pointer has a reference count of its own, so copies of the original pointer
    // held elsewhere do not delay the close.
    return std::shared_ptr<ExchangeClient>(connection, [held = std::move(client)](ExchangeClient*) mutable {
        held->close();
        held.reset();
    });
}

base::async::Task<base::Status<ExchangeClientError>> SubscriptionUsers::acquire(const ExchangeClient& client,
                                                                                const SubscriptionMessage& subscription) {
    // Held across the subscribe call: of two listeners starting together, the second waits, then
    // finds a count of 1 and only raises it to 2, or finds none after a failure and subscribes
    // itself.
    auto counts = co_await counts_.lock();
    std::size_t& users = (*counts)[subscription];
    if (users == 0) {
        std::vector<SubscriptionMessage> requests(1, subscription);
        auto subscribed = co_await client.subscribe(std::move(requests));
        if (!subscribed && subscribed.error().get_if<ExchangeClientError::TopicAlreadySubscribed>() == nullptr) {
            // Removes the zero entry that the lookup above inserted.
            counts->erase(subscription);
            co_return base::fail(std::move(subscribed).error());
        }
    }
    ++users;
    co_return base::Unit{};
}

base::async::Task<base::Result<bool, ExchangeClientError>> SubscriptionUsers::release(
    const ExchangeClient& client, const SubscriptionMessage& subscription, bool unsubscribe,
    std::function<void()> before_unsubscribing) {
    auto counts = co_await counts_.lock();
    auto found = counts->find(subscription);
    // An unknown subscription is a no-op; decrementing an unsigned zero would wrap.
    if (found == counts->end() || found->second == 0) co_return false;
    if (--found->second > 0) co_return false;
    // Erased before the request goes out, so even after a failed unsubscribe the next `acquire`
    // asks again, and accepts the answer that the topic is already subscribed.
    counts->erase(found);
    if (!unsubscribe) co_return false;
    if (before_unsubscribing) before_unsubscribing();
    std::vector<SubscriptionMessage> requests(1, subscription);
    auto unsubscribed = co_await client.unsubscribe(std::move(requests));
    if (!unsubscribed) co_return base::fail(std::move(unsubscribed).error());
    co_return true;
}

namespace detail {

void note(const PositionStream& stream, const NoteText& text, std::string_view detail) {
    if (text.format.empty()) return;
    const std::string_view target =
        text.side == LogSide::Unified ? stream.texts.unified_log_target : stream.texts.listener_log_target;
    if (!base::log::enabled(text.level, target)) return;
    std::string message;
    try {
        message = fmt::format(fmt::runtime(text.format), stream.client_id, detail);
    } catch (const fmt::format_error&) {
        // A mistyped text still logs its event, never ends the listener.
        message = std::string(text.format) + ": " + std::string(detail);
    }
    base::log::write(text.level, target, __FILE__, __LINE__, message);
}

void note_upstream_ended(const PositionStream& stream) {
    if (stream.texts.upstream_ended.empty()) return;
    // The opening bracket is closed by the text itself: id "a" with the default text gives "[a]:
    // Failed to receive...".
    KV_ERROR(stream.texts.unified_log_target, "[{}{}", stream.client_id, stream.texts.upstream_ended);
}

void deliver(const PositionStream& stream, base::async::mpsc::UnboundedSender<PositionList>& tx,
             base::Outcome<PositionList> positions) {
    if (!positions) {
        note(stream, stream.texts.notes.convert_failed, positions.error().to_string());
        return;
    }
    if (!tx.send(std::move(*positions))) note(stream, stream.texts.notes.unified_forward_failed, "channel closed");
}

bool coin() {
    // One engine per thread, so drawing needs no lock.
    thread_local std::minstd_rand engine{std::random_device{}()};
    return (engine() & 1u) != 0;
}

base::async::Task<void> leave(std::shared_ptr<const PositionStream> stream, bool stream_ended) {
    if (!stream->subscription) co_return;
    // The by-value `stream` keeps this reference valid while the coroutine is suspended.
    const PositionStream& s = *stream;
    auto released = co_await s.users->release(*s.ws_client, *s.subscription, !stream_ended,
                                              [&s] { note(s, s.texts.notes.unsubscribing, s.subscription->debug()); });
    if (!released) note(s, s.texts.notes.unsubscribe_failed, released.error().to_string());
}

}  // namespace detail

}  // namespace zv_exchanges::position_stream
