#pragma once
// The private position stream of an exchange market, on the generic websocket client, written
// once: the position listener subscribes, reads every message of the connection, keeps the
// position pushes and forwards each whole; the unified listener converts each push into one
// list of unified positions for the trader. An exchange supplies the subscription, the reader
// of its pushes and their conversion, and words the log records it wants otherwise. A connection
// that pushes unasked has no subscription; a conversion that waits (a REST snapshot per push)
// goes through listen_unified_positions_async.
//
//     PositionStream stream{client_id, ws_client, users, subscription, targets};
//     auto rx = co_await listen_unified_positions<Push>(stream, read_push, convert_push);
//
// Both tasks are detached, own what they need and hand over through unbounded channels (a slow
// consumer costs memory, never a push). Each waits on its work and on its consumer leaving, in
// a random order at every wake-up. When the trader drops its receiver the unified listener
// ends, then the position listener, which gives up its use of the subscription: the last user
// of a subscription on one connection unsubscribes it. A lost connection is replaced under
// them for as long as they listen, and they go on over the new one. Only a close of the client
// under them ends both, and the trader sees its channel end; the subscription is given up
// without unsubscribing then. The connection itself closes once the client and its last
// listener are gone (closed_when_released).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/mpsc.hpp"
#include "base/async/mutex.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::position_stream {

using PositionList = std::vector<zv_core::UnifiedPosition>;
using zv_core::client::ws::ExchangeClient;
using zv_core::client::ws::ExchangeClientError;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;

/// The handle a private client keeps of the connection it opened, shared with the listeners it
/// starts: once the last of them lets go (a start that failed after connecting, a dropped client
/// whose listeners have ended), the connection is closed.
std::shared_ptr<ExchangeClient> closed_when_released(std::shared_ptr<ExchangeClient> client);

/// Counts the listeners of each subscription on one connection: the first subscribes, the last
/// unsubscribes, so one consumer leaving never cuts off another.
class SubscriptionUsers {
public:
    /// Subscribes unless the subscription is in use already (a subscription the connection holds
    /// from elsewhere counts as made). On failure the listener is not counted.
    base::async::Task<base::Status<ExchangeClientError>> acquire(const ExchangeClient& client,
                                                                 const SubscriptionMessage& subscription);
    /// Gives up one use; the last unsubscribes (calling `before_unsubscribing` first) unless
    /// `unsubscribe` is false. Returns whether it unsubscribed, or its error.
    base::async::Task<base::Result<bool, ExchangeClientError>> release(const ExchangeClient& client,
                                                                       const SubscriptionMessage& subscription,
                                                                       bool unsubscribe = true,
                                                                       std::function<void()> before_unsubscribing = {});

private:
    base::async::Mutex<std::unordered_map<SubscriptionMessage, std::size_t>> counts_;
};

/// Which of a stream's two log targets a record goes to.
enum class LogSide : std::uint8_t { Listener, Unified };

/// How one event of a stream is logged: `format` takes the client id as {0} and the event's
/// detail as {1}; an empty format logs nothing.
struct NoteText {
    base::log::Level level;
    std::string_view format;
    LogSide side = LogSide::Listener;
};

/// The events of a stream and how each is logged; an exchange changes the few it words
/// otherwise.
struct NoteTexts {
    NoteText receive_failed{base::log::Level::Error,
                            "[{0}]: Failed to receive position response from websocket stream with error {1}"};
    /// A receiver that fell behind and lost messages; the listener goes on.
    NoteText lagged = receive_failed;
    /// After receive_failed, when the client was closed under the listener.
    NoteText stream_ended{base::log::Level::Error, "[{0}]: The websocket stream has ended; the position listener ends"};
    NoteText unreadable{base::log::Level::Warn, "[{0}]: Failed to read position response: {1}"};
    NoteText received{base::log::Level::Info, "[{0}]: Received position response: {1}"};
    NoteText forward_failed{base::log::Level::Warn,
                            "[{0}]: Failed to forward position response to downstream receivers: {1}"};
    /// The detail is the subscription's debug form.
    NoteText unsubscribing{base::log::Level::Info, "[{0}]: Unsubscribing from position topic: [{1}]"};
    NoteText unsubscribe_failed{base::log::Level::Warn, "[{0}]: Failed to unsubscribe from position topic: {1}"};
    NoteText convert_failed{base::log::Level::Error, "[{0}]: Failed to convert to unified position: {1}", LogSide::Unified};
    NoteText unified_forward_failed{base::log::Level::Warn,
                                    "[{0}]: Failed to forward position response to downstream receivers: {1}",
                                    LogSide::Unified};
};

/// Log targets and texts of one market's stream.
struct StreamTexts {
    std::string_view listener_log_target;
    std::string_view unified_log_target;
    /// Logged after the client id when the position listener has ended under the unified one
    /// (empty: not logged).
    std::string_view upstream_ended = "]: Failed to receive unified position response from websocket stream";
    NoteTexts notes{};
};

/// One market's stream on one connection.
struct PositionStream {
    std::string client_id;
    std::shared_ptr<ExchangeClient> ws_client;
    /// Shared by the streams of one connection; unused without a subscription.
    std::shared_ptr<SubscriptionUsers> users;
    /// None for a connection that pushes without being asked (nothing is subscribed or
    /// unsubscribed then).
    std::optional<SubscriptionMessage> subscription;
    StreamTexts texts;
    /// Held by both tasks while they run (e.g. what keeps the connection's address valid).
    std::shared_ptr<const void> in_use{};
};

/// A push with the text its arrival is logged with.
template <class Push>
struct Described {
    Push push;
    std::string text;
};

/// Reads one received message: a push with at least one position, none for a message that is
/// no such push (answers, heartbeats, other channels, empty pushes), or an error for a message
/// meant as a position push that does not read (logged, never dropped unseen).
template <class Push>
using PushReader = std::function<base::Outcome<std::optional<Push>>(const Message&)>;
/// The same, the push coming with its own log text (its debug form otherwise).
template <class Push>
using DescribedPushReader = std::function<base::Outcome<std::optional<Described<Push>>>(const Message&)>;
/// The unified positions of one push, in push order; an error drops the whole push, and so does
/// none (the converter having logged why: e.g. every position was on an instrument not known yet).
template <class Push>
using PushConverter = std::function<base::Outcome<std::optional<PositionList>>(Push)>;
/// The same for a conversion that waits (e.g. on a REST snapshot); abandoned when the consumer
/// leaves meanwhile. None drops the push, the converter having logged why.
template <class Push>
using AsyncPushConverter = std::function<base::async::Task<base::Outcome<std::optional<PositionList>>>(Push)>;

namespace detail {

void note(const PositionStream& stream, const NoteText& text, std::string_view detail = {});
/// Logs the end of the position listener under the unified one.
void note_upstream_ended(const PositionStream& stream);
/// Sends the converted positions, or logs why a push is dropped.
void deliver(const PositionStream& stream, base::async::mpsc::UnboundedSender<PositionList>& tx,
             base::Outcome<PositionList> positions);

/// True or false with even odds; decides which of two ready sources is looked at first.
bool coin();

/// `reversed`, a value of the sources taken in reverse order, as the value of the sources in
/// their own order.
template <typename Out, typename Reversed, std::size_t... I>
Out unreversed(Reversed reversed, std::index_sequence<I...>) {
    constexpr std::size_t last = sizeof...(I) - 1;
    using Convert = Out (*)(Reversed&&);
    static constexpr Convert convert[] = {
        [](Reversed&& value) { return Out(std::in_place_index<last - I>, std::get<I>(std::move(value))); }...};
    return convert[reversed.index()](std::move(reversed));
}

/// The sources in reverse order, selected among.
template <typename Sources, std::size_t... I>
auto select_reversed(Sources sources, std::index_sequence<I...>) {
    return base::async::select(std::get<sizeof...(I) - 1 - I>(sources)...);
}

/// The first ready of `sources`, looked at in their order or in the reverse one, at random each
/// time, so that no source that is always ready starves the others.
template <base::async::Selectable... S>
base::async::Task<std::variant<typename S::select_type...>> fair_select(S&... sources) {
    using Out = std::variant<typename S::select_type...>;
    if (coin()) co_return co_await base::async::select(sources...);
    auto reversed = co_await select_reversed(std::tie(sources...), std::index_sequence_for<S...>{});
    co_return unreversed<Out>(std::move(reversed), std::index_sequence_for<S...>{});
}

/// The position listener's end: gives up the subscription; the last user unsubscribes, unless
/// the connection's stream has ended (nothing is left to unsubscribe from).
base::async::Task<void> leave(std::shared_ptr<const PositionStream> stream, bool stream_ended);

template <class Push>
DescribedPushReader<Push> described(PushReader<Push> read) {
    return [read = std::move(read)](const Message& message) -> base::Outcome<std::optional<Described<Push>>> {
        auto push = read(message);
        if (!push) return base::fail(std::move(push).error());
        if (!*push) return std::optional<Described<Push>>();
        std::string text = base::text::debug(**push);
        return std::optional<Described<Push>>(Described<Push>{std::move(**push), std::move(text)});
    };
}

template <class Push>
base::async::Task<void> listen_task(std::shared_ptr<const PositionStream> stream, DescribedPushReader<Push> read,
                                    ExchangeClient::MessageReceiver messages, base::async::mpsc::UnboundedSender<Push> tx) {
    const NoteTexts& notes = stream->texts.notes;
    bool stream_ended = false;
    for (;;) {
        auto next = co_await fair_select(tx, messages);  // the sender is ready once the consumer is gone
        if (next.index() == 0) break;
        auto received = std::get<1>(std::move(next));
        if (!received) {
            if (received.error().is_lagged()) {
                note(*stream, notes.lagged, received.error().to_string());
                continue;
            }
            // The client was closed under the listener: nothing more will come.
            note(*stream, notes.receive_failed, received.error().to_string());
            note(*stream, notes.stream_ended);
            stream_ended = true;
            break;
        }
        auto push = read(*received);
        if (!push) {
            note(*stream, notes.unreadable, push.error().to_string());
            continue;
        }
        if (!*push) continue;
        note(*stream, notes.received, (*push)->text);
        if (!tx.send(std::move((*push)->push))) note(*stream, notes.forward_failed, "channel closed");
    }
    { auto ended = std::move(tx); }  // the consumer sees the end before the unsubscription
    co_await leave(std::move(stream), stream_ended);
}

/// What arrives at the unified listener: the next push, the end of the position listener, an
/// instrument looked up (something left out may be known now), or the consumer gone.
enum class Arrival : std::uint8_t { Push, UpstreamEnded, LookedUp, ConsumerGone };

template <class Push>
base::async::Task<Arrival> next_arrival(base::async::mpsc::UnboundedSender<PositionList>& tx,
                                        base::async::mpsc::Receiver<Push>& upstream, LeftOutPositions* left_out,
                                        std::optional<Push>& push) {
    // One reading of what arrived, with or without the look-up notices as a third source.
    const auto arrived = [&push](auto next) {
        if (next.index() == 0) return Arrival::ConsumerGone;
        if (next.index() == 2) return Arrival::LookedUp;
        auto received = std::get<1>(std::move(next));
        if (!received) return Arrival::UpstreamEnded;
        push.emplace(std::move(*received));
        return Arrival::Push;
    };
    if (left_out == nullptr) co_return arrived(co_await fair_select(tx, upstream));
    co_return arrived(co_await fair_select(tx, upstream, left_out->looked_up()));
}

template <class Push, class Convert>
base::async::Task<void> unified_task(std::shared_ptr<const PositionStream> stream, Convert convert,
                                     base::async::mpsc::Receiver<Push> upstream,
                                     base::async::mpsc::UnboundedSender<PositionList> tx,
                                     std::shared_ptr<LeftOutPositions> left_out) {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        std::optional<Push> push;
        const Arrival arrival = co_await next_arrival(tx, upstream, left_out.get(), push);
        if (arrival == Arrival::ConsumerGone) break;
        if (arrival == Arrival::UpstreamEnded) {
            note_upstream_ended(*stream);
            break;
        }
        base::Outcome<std::optional<PositionList>> converted = std::optional<PositionList>();
        if (arrival == Arrival::LookedUp) {
            // Kept records of an event stream are delivered as a list of their own; a snapshot
            // stream takes its snapshot again, its push being only the signal to. What it kept
            // stays until a snapshot is read: one that fails is taken again later.
            if (left_out->pushes() == StreamInstruments::Pushes::Events || !std::is_default_constructible_v<Push>) {
                auto known = left_out->take_known_positions();
                if (!known) continue;
                // Each record that does not convert is logged; the others are delivered.
                for (base::Error& failure : known->failures) deliver(*stream, tx, base::fail(std::move(failure)));
                if (known->failures.empty() || !known->positions.empty())
                    converted = std::optional<PositionList>(std::move(known->positions));
            } else {
                if (!left_out->waits_for_snapshot()) continue;
                if constexpr (std::is_default_constructible_v<Push>) push.emplace();
            }
        }
        if (push) {
            if constexpr (std::is_same_v<Convert, PushConverter<Push>>) {
                converted = convert(std::move(*push));
            } else {
                auto raced = co_await (convert(std::move(*push)) || base::async::select(tx));
                if (raced.index() == 1) break;
                converted = std::get<0>(std::move(raced));
            }
        }
        if (!converted) deliver(*stream, tx, base::fail(std::move(converted).error()));
        else if (*converted) deliver(*stream, tx, std::move(**converted));
    }
    // Dropping `upstream` here tells the position listener its consumer has gone.
}

}  // namespace detail

/// Subscribes (or joins the subscription in use), then starts the position listener: every push
/// the reader keeps arrives whole, in order, logged with its own text. Fails with the
/// subscription's error; nothing is started then.
template <class Push>
base::async::Task<base::Result<base::async::mpsc::Receiver<Push>, zv_core::PrivateWsError>> listen_described_positions(
    PositionStream stream, DescribedPushReader<Push> read) {
    auto shared = std::make_shared<const PositionStream>(std::move(stream));
    if (shared->subscription) {
        auto subscribed = co_await shared->users->acquire(*shared->ws_client, *shared->subscription);
        if (!subscribed) co_return base::fail(zv_core::PrivateWsError(std::move(subscribed).error()));
    }
    auto [tx, rx] = base::async::mpsc::unbounded_channel<Push>();
    auto messages = shared->ws_client->message_receiver();
    base::async::spawn(detail::listen_task<Push>(shared, std::move(read), std::move(messages), std::move(tx)));
    co_return std::move(rx);
}

/// The same, each push logged in its debug form.
template <class Push>
base::async::Task<base::Result<base::async::mpsc::Receiver<Push>, zv_core::PrivateWsError>> listen_positions(
    PositionStream stream, PushReader<Push> read) {
    return listen_described_positions<Push>(std::move(stream), detail::described<Push>(std::move(read)));
}

namespace detail {

/// The position listener with the unified listener behind it.
template <class Push, class Convert>
base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> listen_converted(
    PositionStream stream, DescribedPushReader<Push> read, Convert convert, std::shared_ptr<LeftOutPositions> left_out) {
    auto shared = std::make_shared<const PositionStream>(stream);
    auto upstream = co_await listen_described_positions<Push>(std::move(stream), std::move(read));
    if (!upstream) co_return base::fail(upstream.error().into_error());
    auto [tx, rx] = base::async::mpsc::unbounded_channel<PositionList>();
    base::async::spawn(unified_task<Push, Convert>(std::move(shared), std::move(convert), std::move(*upstream), std::move(tx),
                                                   std::move(left_out)));
    co_return std::move(rx);
}

}  // namespace detail

/// The position listener with the conversion behind it: one list of unified positions per push.
/// With `left_out` (what the conversion keeps of positions on instruments not known yet), what
/// was kept of an instrument is delivered as a list of its own once it is known. Fails with the
/// position listener's error text; nothing is started then.
template <class Push>
base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> listen_unified_positions(
    PositionStream stream, PushReader<Push> read, PushConverter<Push> convert,
    std::shared_ptr<LeftOutPositions> left_out = nullptr) {
    return detail::listen_converted<Push, PushConverter<Push>>(std::move(stream), detail::described<Push>(std::move(read)),
                                                               std::move(convert), std::move(left_out));
}

/// The same with pushes logged by their own text and a conversion that waits: each push is only
/// the signal to fetch (e.g. a REST snapshot), abandoned when the consumer leaves meanwhile. With
/// `left_out` of snapshots, the snapshot is taken again (converting an empty push) once an
/// instrument left out of the last one is known.
template <class Push>
base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> listen_unified_positions_async(
    PositionStream stream, DescribedPushReader<Push> read, AsyncPushConverter<Push> convert,
    std::shared_ptr<LeftOutPositions> left_out = nullptr) {
    return detail::listen_converted<Push, AsyncPushConverter<Push>>(std::move(stream), std::move(read), std::move(convert),
                                                                    std::move(left_out));
}

}  // namespace zv_exchanges::position_stream
