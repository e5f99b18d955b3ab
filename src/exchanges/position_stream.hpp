#pragma once
// The private position stream of an exchange market, on the generic websocket client, written
// once: the position listener subscribes, reads every message of the connection, keeps the
// position pushes and forwards each whole; the unified listener converts each push into one
// list of unified positions for the trader. An exchange supplies the subscription, the reader
// of its pushes and their conversion.
//
//     PositionStream stream{client_id, ws_client, users, subscription, targets};
//     auto rx = co_await listen_unified_positions<Push>(stream, read_push, convert_push);
//
// Both tasks are detached, own what they need and hand over through unbounded channels (a slow
// consumer costs memory, never a push). Each waits on its work and on its consumer leaving, in
// a random order at every wake-up. When the trader drops its receiver the unified listener
// ends, then the position listener, which gives up its use of the subscription: the last user
// of a subscription on one connection unsubscribes it. When the connection's stream ends for
// good both end, and the trader sees its channel end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/async/mutex.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/result.hpp"
#include "base/text/debug.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::position_stream {

using PositionList = std::vector<zv_core::UnifiedPosition>;
using zv_core::client::ws::ExchangeClient;
using zv_core::client::ws::ExchangeClientError;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;

/// Counts the listeners of each subscription on one connection: the first subscribes, the last
/// unsubscribes, so one consumer leaving never cuts off another.
class SubscriptionUsers {
public:
    /// Subscribes unless the subscription is in use already (a subscription the connection holds
    /// from elsewhere counts as made). On failure the listener is not counted.
    base::async::Task<base::Status<ExchangeClientError>> acquire(const ExchangeClient& client,
                                                                 const SubscriptionMessage& subscription);
    /// Gives up one use; the last unsubscribes. Returns whether it unsubscribed, or its error.
    base::async::Task<base::Result<bool, ExchangeClientError>> release(const ExchangeClient& client,
                                                                       const SubscriptionMessage& subscription);

private:
    base::async::Mutex<std::unordered_map<SubscriptionMessage, std::size_t>> counts_;
};

/// Log targets and texts of one market's stream.
struct StreamTexts {
    std::string_view listener_log_target;
    std::string_view unified_log_target;
    /// Logged after the client id when the position listener has ended under the unified one.
    std::string_view upstream_ended = "]: Failed to receive unified position response from websocket stream";
};

/// One market's stream on one connection.
struct PositionStream {
    std::string client_id;
    std::shared_ptr<ExchangeClient> ws_client;
    std::shared_ptr<SubscriptionUsers> users;
    SubscriptionMessage subscription;
    StreamTexts texts;
};

/// Reads one received message: a push with at least one position, none for a message that is
/// no such push (answers, heartbeats, other channels, empty pushes), or an error for a message
/// meant as a position push that does not read (logged, never dropped unseen).
template <class Push>
using PushReader = std::function<base::Outcome<std::optional<Push>>(const Message&)>;
/// The unified positions of one push, in push order; an error drops the whole push.
template <class Push>
using PushConverter = std::function<base::Outcome<PositionList>(Push)>;

namespace detail {

enum class Note {
    ReceiveFailed,
    Unreadable,
    Received,
    ForwardFailed,
    Unsubscribing,
    UnsubscribeFailed,
    ConvertFailed,
    UnifiedForwardFailed,
    UpstreamEnded,
    StreamEnded
};
void note(const PositionStream& stream, Note what, std::string_view detail = {});

/// True or false with even odds; decides which of two ready sources is looked at first.
bool coin();

/// The first ready of `a` and `b`, looked at in a random order each time.
template <base::async::Selectable A, base::async::Selectable B>
base::async::Task<std::variant<typename A::select_type, typename B::select_type>> fair_select(A& a, B& b) {
    using Out = std::variant<typename A::select_type, typename B::select_type>;
    if (coin()) co_return co_await base::async::select(a, b);
    auto swapped = co_await base::async::select(b, a);
    if (swapped.index() == 0) co_return Out(std::in_place_index<1>, std::get<0>(std::move(swapped)));
    co_return Out(std::in_place_index<0>, std::get<1>(std::move(swapped)));
}

/// The position listener's end: gives up the subscription (the last user unsubscribes).
base::async::Task<void> leave(std::shared_ptr<const PositionStream> stream);

template <class Push>
base::async::Task<void> listen_task(std::shared_ptr<const PositionStream> stream, PushReader<Push> read,
                                    ExchangeClient::MessageReceiver messages, base::async::mpsc::UnboundedSender<Push> tx) {
    for (;;) {
        auto next = co_await fair_select(tx, messages);
        if (next.index() == 0) break;
        auto received = std::get<1>(std::move(next));
        if (!received) {
            note(*stream, Note::ReceiveFailed, received.error().to_string());
            if (received.error().is_lagged()) continue;
            // The connection's stream has ended for good: nothing more will come.
            note(*stream, Note::StreamEnded);
            break;
        }
        auto push = read(*received);
        if (!push) {
            note(*stream, Note::Unreadable, push.error().to_string());
            continue;
        }
        if (!*push) continue;
        note(*stream, Note::Received, base::text::debug(**push));
        if (!tx.send(std::move(**push))) note(*stream, Note::ForwardFailed, "channel closed");
    }
    { auto ended = std::move(tx); }  // the consumer sees the end before the unsubscription
    co_await leave(std::move(stream));
}

template <class Push>
base::async::Task<void> unified_task(std::shared_ptr<const PositionStream> stream, PushConverter<Push> convert,
                                     base::async::mpsc::Receiver<Push> upstream,
                                     base::async::mpsc::UnboundedSender<PositionList> tx) {
    for (;;) {
        auto next = co_await fair_select(tx, upstream);
        if (next.index() == 0) break;
        auto push = std::get<1>(std::move(next));
        if (!push) {
            note(*stream, Note::UpstreamEnded);
            break;
        }
        auto positions = convert(std::move(*push));
        if (!positions) {
            note(*stream, Note::ConvertFailed, positions.error().to_string());
            continue;
        }
        if (!tx.send(std::move(*positions))) note(*stream, Note::UnifiedForwardFailed, "channel closed");
    }
    // Dropping `upstream` here tells the position listener its consumer has gone.
}

}  // namespace detail

/// Subscribes (or joins the subscription in use), then starts the position listener: every push
/// the reader keeps arrives whole, in order. Fails with the subscription's error; nothing is
/// started then.
template <class Push>
base::async::Task<base::Result<base::async::mpsc::Receiver<Push>, zv_core::PrivateWsError>> listen_positions(
    PositionStream stream, PushReader<Push> read) {
    auto shared = std::make_shared<const PositionStream>(std::move(stream));
    auto subscribed = co_await shared->users->acquire(*shared->ws_client, shared->subscription);
    if (!subscribed) co_return base::fail(zv_core::PrivateWsError(std::move(subscribed).error()));
    auto [tx, rx] = base::async::mpsc::unbounded_channel<Push>();
    auto messages = shared->ws_client->message_receiver();
    base::async::spawn(detail::listen_task<Push>(shared, std::move(read), std::move(messages), std::move(tx)));
    co_return std::move(rx);
}

/// The position listener with the conversion behind it: one list of unified positions per push.
/// Fails with the position listener's error text; nothing is started then.
template <class Push>
base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> listen_unified_positions(
    PositionStream stream, PushReader<Push> read, PushConverter<Push> convert) {
    auto shared = std::make_shared<const PositionStream>(stream);
    auto upstream = co_await listen_positions<Push>(std::move(stream), std::move(read));
    if (!upstream) co_return base::fail(upstream.error().into_error());
    auto [tx, rx] = base::async::mpsc::unbounded_channel<PositionList>();
    base::async::spawn(detail::unified_task<Push>(std::move(shared), std::move(convert), std::move(*upstream), std::move(tx)));
    co_return std::move(rx);
}

}  // namespace zv_exchanges::position_stream
