#pragma once
// The fate of one placement: placed, refused by the exchange, or unknown. An order whose fate is
// unknown may have been placed: it is never reported refused (nor, in a batch, with the empty
// id of a refused entry), so a caller who retries does not place it twice. Every venue's batch
// of stops reads its failures here, and every single placement with a client id whose answer
// does not settle it is looked up by that id here (looked_up), on every venue that offers it, as
// is each entry of a batch whose answer as a whole does not settle it (settled_batch).
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::placement_fate {

/// Whether nothing of the request that failed with `error` was written (zv_core::Delivery::NotSent):
/// its name did not resolve, its connection was refused or reset, or its TLS handshake failed,
/// before the request, or its time ran out first. The exchange cannot have acted on it.
bool not_sent(const ConnectorError& error);

/// The failure `failed` of a placement that was not sent (not_sent), in words that say so:
/// "not sent: nothing of `what` was written, so it cannot have been placed (...)", its kind, code
/// and delivery kept.
ConnectorError said_not_sent(const ConnectorError& failed, std::string_view what);

/// Whether a placement that failed with `error` may all the same have been placed: no answer (a
/// time-out, a failed send) unless nothing of it was written (not_sent), a 5xx or unavailable
/// service, or a success answer that did not read. A venue adds the codes by which it says so
/// itself.
bool outcome_unknown(const ConnectorError& error);

/// outcome_unknown, or an answer by which the venue of `market` documents that it cannot say
/// (unknown_fate::of: a time-out, an internal error, "check the order"), under any status.
bool outcome_unknown(const ConnectorError& error, zv_core::Exchange market);

/// The exchange's refusal as a batch entry's verdict: {"code":..,"msg":..}, or {"msg":..} for an
/// error that carries no code.
base::json::Value refusal_verdict(const ConnectorError& error);

/// The unified order of an entry whose fate is unknown after its look-up: an exchange id of
/// batch_entries::unknown_exchange_id (never the empty id of a refused entry), the request's
/// client id, symbol, side and order type, and what went wrong as orig ({"msg":..}).
zv_core::UnifiedOrder<base::json::Value> unknown_entry(const ConnectorError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol);

/// The error of a placement whose fate stays unknown: kind FateUnknown, its text "fate unknown"
/// with the client id, what the placement got (`failed`) and what its look-up said
/// (`looked_up`); `failed`'s code is kept.
ConnectorError fate_unknown(const ConnectorError& failed, std::string_view client_id, std::string_view looked_up);

/// Whether the placement of `Client` on `market` that failed with `error` may have been placed:
/// the shared rule with the venue's documented answers, or the client's own rule
/// (Client::outcome_unknown, where it has one).
template <class Client>
bool unknown_for(const ConnectorError& error, zv_core::Exchange market) {
    if constexpr (requires { { Client::outcome_unknown(error) } -> std::same_as<bool>; })
        return Client::outcome_unknown(error) || outcome_unknown(error, market);
    else
        return outcome_unknown(error, market);
}

/// An order found under a placement's client id, as its look-up read it: the unified order,
/// its side, type, quantity and price in the request's terms where the record gives them (a
/// quantity in the request's unit, or the request's own where the record holds the very count
/// that was sent), and, where the record has one, when the exchange created it.
template <class Orig>
struct Held {
    zv_core::UnifiedOrder<Orig> order;
    std::optional<base::time::UtcDateTime> created;
};

/// Of the orders a look-up finds under one client id, read one after another (a list's entries,
/// its pages, lists asked in turn), the one it gives: the first of the kind the request places (a
/// stop for a stop, a plain order for a plain one), else the first found. A caller who reuses a
/// stop's client id for a plain order, or a plain order's for a stop, leaves both under it: the
/// look-up of either finds its own wherever the venue lists it, never the other while its own is
/// there. A record that names no kind is taken as either.
template <class Found>
class OwnKindFirst {
public:
    explicit OwnKindFirst(const zv_core::OrderRequest& asked) : stop_(asked.order_type.is_stop()) {}
    /// Offers `found`, of kind `type`: true once one of the kind asked is held, when the look-up
    /// need read no further.
    bool offer(Found found, const std::optional<zv_core::OrderType>& type) {
        if (own_) return true;
        own_ = !type || type->is_stop() == stop_;
        if (own_ || !held_) held_ = std::move(found);
        return own_;
    }
    /// The order given: the first of the kind asked, else the first offered; none when none was.
    std::optional<Found> take() { return std::move(held_); }

private:
    bool stop_;
    bool own_ = false;
    std::optional<Found> held_;
};

/// How long a record's creation, by the clock of `exchange`'s venue, may seem to come before its
/// placement was sent, by this machine's clock, and the order still be that placement. A venue
/// refuses a request stamped more than its window ahead of its own clock, so a placement it took
/// cannot have been created sooner than that window before it was sent here; a stamp or a record
/// in whole seconds may read up to a second early, and adds one:
///   Binance and MEXC spot, on Binance's rules: 1 s (a `timestamp` more than 1000 ms ahead, -1021);
///   Bybit and Bybit copy trading: 1 s (server_time - recv_window <= timestamp < server_time + 1000);
///   Zoomex: 2 s, Bybit's 1 s, the rule Zoomex states in the same words
///   (https://zoomexglobal.github.io/docs/v3/intro: "server_time - recv_window <= timestamp <
///   server_time + 1000"), and one more for a record in whole seconds: Zoomex documents no form
///   for its v1 records' creation, and the text form of the API its v1 follows wrote whole seconds
///   ("2021-11-10T08:11:20Z");
///   KuCoin: 5 s (a KC-API-TIMESTAMP more than 5 s off the server's time is refused);
///   MEXC's contract markets: 10 s (a Request-Time outside MEXC's 10 s window; no Recv-Window is sent);
///   OKX: 30 s, the only window OKX states (https://www.okx.com/docs-v5/en/, WebSocket "Login":
///   "The request will expire 30 seconds after the timestamp."; its REST headers give
///   OK-ACCESS-TIMESTAMP no window, and its error table 50102 "Timestamp request expired." no
///   figure). OKX says nothing of a stamp ahead of its clock, the case this window bounds: kept
///   at OKX's 30 s, a wider drift leaves a placement of unknown fate, never another order claimed;
///   Bitmart: 60 s (an X-BM-TIMESTAMP more than a minute off, 30007);
///   Gate.io: 62 s (a Timestamp more than 60 s off, in whole seconds, and trigger and option
///   records in whole seconds).
/// Paradigm and GMEX give no creation time a look-up reads: the widest window stands for them.
std::chrono::milliseconds clock_skew(zv_core::Exchange exchange);

/// When a record created the order it gives `millis` for, in milliseconds since the epoch; none
/// for 0 (no time given) or a count out of range.
std::optional<base::time::UtcDateTime> created_at_millis(std::int64_t millis);

/// When a record created the order it gives `text` for, where the venue documents no one form:
/// an RFC 3339 (ISO 8601) time with its offset ("2021-11-10T08:11:20Z",
/// "2021-11-10T08:11:20.123+00:00"), or a decimal count since the epoch, in milliseconds, or in
/// seconds when it is below 10^11 (as milliseconds, a time before March 1973). None for a text in
/// no such form, an empty one, or a count of 0: the creation is then not compared, and never
/// refuses the order.
std::optional<base::time::UtcDateTime> created_at_text(std::string_view text);

/// Why an order whose record names its market `held` (the exchange's own text, or the pair's) is
/// not on the market of `asked` on `exchange`: an order on another symbol, where the market names
/// an order's by the pair (see unlike). None when it is on that market, or its record does not say.
std::optional<std::string> on_another_market(const std::optional<std::string>& held, const zv_core::OrderRequest& asked,
                                             zv_core::Exchange exchange);

/// Why the order `held` under `asked`'s client id is not the placement of `asked` on `exchange`,
/// sent at `sent`: another market (its symbol, where the market names an order's by the pair:
/// every market but the option markets and Paradigm's strategies), another side, another kind (a
/// market order for a priced one, a stop for a plain one, or the other way round), another
/// quantity or price (a priced order's), a reduce-only order for one that may open a position (or
/// the other way round), a priced plain order resting otherwise (post-only, or another time in
/// force), each compared where the record gives it, quantities and prices within the double's
/// precision; or a creation more than clock_skew(exchange) before `sent`. None when nothing tells
/// them apart.
std::optional<std::string> unlike(const zv_core::UnifiedOrder<zv_core::NoExchangeRecord>& held,
                                  std::optional<base::time::UtcDateTime> created, const zv_core::OrderRequest& asked,
                                  zv_core::Exchange exchange, base::time::UtcDateTime sent);

/// The REST client `client` sends its calls through, reached as every venue's client holds it:
/// its own `rest_client()`, or that of its `core()` or `connection()`.
template <class Client>
const auto& rest_client_of(const Client& client) {
    if constexpr (requires { client.rest_client().options(); })
        return client.rest_client();
    else if constexpr (requires { client.core().rest_client().options(); })
        return client.core().rest_client();
    else
        return client.connection().rest_client();
}

/// The settings of the REST client `client` sends its calls through.
template <class Client>
const zv_core::client::rest::RestClientOptions& rest_options(const Client& client) {
    return rest_client_of(client).options();
}

/// How long the memory of `client` keeps an order reported placed on `exchange`, counted from its
/// report: a later placement under its client id passes the creation guard (unlike) only when
/// sent within clock_skew(exchange) of the order's creation, which comes before the report; it
/// fails within request_timeout, and its look-up ends within look_up_timeout. The three together;
/// and while a placement under that client id is under way (sending), however long, the order is
/// kept until it ends.
template <class Client>
std::chrono::steady_clock::duration reported_kept_for(const Client& client, zv_core::Exchange exchange) {
    const zv_core::client::rest::RestClientOptions& options = rest_client_of(client).options();
    // Held at the longest span where the time-outs are so long that their sum lies beyond it.
    return base::time::saturating_add(base::time::saturating_add(clock_skew(exchange), options.request_timeout),
                                      options.look_up_timeout);
}

/// Notes that `client` reported `placed` placed for the placement of `asked` on `exchange`:
/// kept, under the request's client id, for reported_kept_for, so that no later look-up under
/// that id claims it for another placement (placement_found). Nothing for a request without a
/// client id, nor for an entry that names no order placed.
template <class Client, class Orig>
void note_reported(const Client& client, zv_core::Exchange exchange, const zv_core::OrderRequest& asked,
                   const zv_core::UnifiedOrder<Orig>& placed) {
    if (!asked.client_order_id) return;
    const std::string& id = placed.exchange_order_id.value;
    if (id.empty() || id == batch_entries::unknown_exchange_id) return;
    zv_core::client::rest::ReportedPlacements& reported = rest_client_of(client).reported_placements();
    reported.note(asked.client_order_id->value, id, asked.order_type.is_stop(), reported.now(),
                  reported_kept_for(client, exchange));
}

/// That a placement of `asked` by `client` is sent now, until the value given ends (its fate
/// settled): meanwhile every order `client` keeps under its client id stays kept, so that its
/// look-up never claims an order reported before it was sent, however late its answer fails.
/// Nothing for a request without a client id.
template <class Client>
zv_core::client::rest::ReportedPlacements::Sending sending(const Client& client, const zv_core::OrderRequest& asked) {
    if (!asked.client_order_id) return {};
    return rest_client_of(client).reported_placements().sending(asked.client_order_id->value);
}

/// sending for each request of a batch.
template <class Client>
std::vector<zv_core::client::rest::ReportedPlacements::Sending> sending(
    const Client& client, const std::vector<zv_core::OrderRequest>& asked) {
    std::vector<zv_core::client::rest::ReportedPlacements::Sending> out;
    out.reserve(asked.size());
    for (const zv_core::OrderRequest& request : asked) out.push_back(sending(client, request));
    return out;
}

/// Whether `client` reported the order `found` placed under the client id of `asked` and still
/// keeps it (note_reported): an earlier placement's order.
template <class Client>
bool reported_before(const Client& client, const zv_core::OrderRequest& asked, const std::string& found) {
    if (!asked.client_order_id) return false;
    const zv_core::client::rest::ReportedPlacements& reported = rest_client_of(client).reported_placements();
    return reported.holds(asked.client_order_id->value, found, asked.order_type.is_stop(), reported.now());
}

/// Whether a placement under the client id of `asked` other than the one looking up (which is
/// under way itself, sending) is under way on `client`: an order found under the id may be that
/// one's, its answer still to come.
template <class Client>
bool another_under_way(const Client& client, const zv_core::OrderRequest& asked) {
    return asked.client_order_id &&
           rest_client_of(client).reported_placements().under_way(asked.client_order_id->value) > 1;
}

/// The bound of one whole look-up of `client`, every call and page of it: its REST settings'
/// look_up_timeout (15 s unless the caller set another), so that a caller's setting holds on
/// every market, and with the placement's own time-out (10 s) it ends within the 30 s a strategy
/// waits for its answer.
template <class Client>
base::async::Duration look_up_bound(const Client& client) {
    return std::chrono::duration_cast<base::async::Duration>(rest_options(client).look_up_timeout);
}

/// A client that looks a placement up by its client id: `find_placed(request)` yields the order
/// the exchange holds under the request's client id (placed, filled, cancelled: any state), as a
/// unified order or a Held one, or none when it holds none.
template <class Client>
concept FindsPlaced = requires(const Client& client, zv_core::OrderRequest request) { client.find_placed(std::move(request)); };

namespace detail {
template <class Orig>
Held<Orig> as_held(zv_core::UnifiedOrder<Orig> order) {
    return Held<Orig>{std::move(order), std::nullopt};
}
template <class Orig>
Held<Orig> as_held(Held<Orig> held) {
    return held;
}
/// The symbol the record of `found` (an order a look-up found, held alone or with what it placed)
/// names; none when it names none.
template <class Found>
const std::optional<std::string>* record_symbol(const Found& found) {
    if constexpr (requires { found.order.order.symbol; })
        return &found.order.order.symbol;
    else if constexpr (requires { found.order.symbol; })
        return &found.order.symbol;
    else if constexpr (requires { found.symbol; })
        return &found.symbol;
    else
        return nullptr;
}
template <class Orig>
zv_core::UnifiedOrder<zv_core::NoExchangeRecord> facts_of(const zv_core::UnifiedOrder<Orig>& order) {
    return zv_core::UnifiedOrder<zv_core::NoExchangeRecord>{
        order.exchange_order_id, order.client_order_id, order.symbol,   order.time_in_force, order.side,
        order.order_type,        order.exchange,        order.price,    order.quantity,      order.is_reduce_only,
        {}};
}
}  // namespace detail

/// The pause before a look-up by client id asks again after a call whose answer left it open
/// (look_up_again), doubled after each such call, up to look_up_pause_cap: at most three calls in
/// a look-up's first 2 s and one each 2 s from then (ten in the 15 s bound). The look-ups of many
/// placements at once during an exchange's outage also take turns (look_up_turn).
inline constexpr std::chrono::milliseconds look_up_first_pause{500};
inline constexpr std::chrono::milliseconds look_up_pause_cap{2000};
/// How long before its bound a look-up's last call begins at the latest, so that it can end
/// inside the bound (a quarter of a bound shorter than four times this).
inline constexpr std::chrono::milliseconds look_up_last_call_room{1000};

/// Whether a look-up call on `market` that failed with `error` is asked again: its answer leaves
/// the order's fate open, and the exchange may answer within the look-up's bound. So are a call
/// that got no whole answer (a refused or reset connection, a time-out, a stall), a 5xx, an
/// unavailable service, a rate limit (a 429, Binance's 418, a venue's own "too many requests"
/// code such as Binance's -1003, Bybit's 10006, OKX's 50011, under any status), and an answer by
/// which the venue documents that it cannot say (unknown_fate::of). Any other answer of any
/// status is taken as it came.
bool look_up_again(const ConnectorError& error, zv_core::Exchange market);

/// Look-up calls begun on one venue by all the look-ups of this process, in any
/// look_up_calls_window, past which no look-up asks again: below the tightest documented
/// order-read limit of the venues that look up (Bybit's default 10 a second per account; OKX
/// takes 60 each 2 s per instrument), with room for a call sent a little after its turn, so that
/// twenty or more placements looked up at once during an outage never turn a venue's answer into
/// "too many requests". A look-up's first call goes at once while the venue has room for it in
/// the window (one per placement whose answer was lost, and the placements kept the venue's order
/// limit), and in line after the turns given when it has none: behind a hold that has just ended,
/// the turns queued for its end fill the window.
inline constexpr std::size_t look_up_calls_per_window = 8;
inline constexpr std::chrono::milliseconds look_up_calls_window{1000};

/// Waits for this look-up call's turn on the venue of `market`, turns given in the order asked:
/// true at its turn; false at once when that turn would come after `latest` (no turn is taken).
/// A look-up's `first` call has its turn at once where that leaves no look_up_calls_window with
/// more than look_up_calls_per_window turns on the venue, and the venue is not held
/// (hold_look_ups); else in line. A hold that comes while a turn is waited for holds it too: its
/// turn comes in line after the hold.
base::async::Task<bool> look_up_turn(zv_core::Exchange market, base::async::Instant latest, bool first);

/// The venue of `market` said to call it no sooner than `until` (a rate limit's Retry-After,
/// which Binance, for one, counts per address, not per call): no look-up of this process takes a
/// turn on it before then, nor of a child it forks meanwhile (same account, same address). A later
/// hold that ends sooner shortens none.
void hold_look_ups(zv_core::Exchange market, base::async::Instant until);

/// Until when the venue of `market` is held, if it is now.
std::optional<base::async::Instant> look_ups_held_until(zv_core::Exchange market);

namespace detail {
/// The tries of one look-up: how many calls failed unanswered, and the last one's failure.
struct LookUpTries {
    int failed = 0;
    std::optional<ConnectorError> last;
};

/// The look-up `find(asked)` on `market`, asked again after each failure look_up_again takes,
/// with pauses growing from look_up_first_pause up to look_up_pause_cap, until `deadline`: the
/// first answer that settles it (found, none, or a failure not taken again), or the last failure
/// once no time is left for another call. The last call begins look_up_last_call_room (a quarter
/// of the bound, when that is less) before the deadline at the latest, its pause cut short to
/// begin it then, so that it can end inside the bound. A rate limit that names how long to stay
/// away (a Retry-After, a venue's reset time) is kept: the next call no sooner than that, and none
/// when that comes after the last call's latest start (the failure is the answer); every other
/// look-up on that venue waits as long (hold_look_ups). Each failure
/// taken again is counted in `tries`.
template <class Find>
auto find_until(Find find, zv_core::OrderRequest asked, zv_core::Exchange market, base::async::Instant deadline,
                LookUpTries& tries) -> decltype(find(asked)) {
    const base::async::Duration bound = std::max(deadline - base::async::now(), base::async::Duration::zero());
    const base::async::Instant latest_call =
        deadline - std::min<base::async::Duration>(look_up_last_call_room, bound / 4);
    base::async::Duration pause = look_up_first_pause;
    for (;;) {
        if (!co_await look_up_turn(market, latest_call, !tries.last)) {
            if (tries.last) co_return base::fail(*tries.last);
            // Held past this look-up's last call; a hold that ends sooner left it no turn after it.
            if (const auto held = look_ups_held_until(market); held && *held > latest_call)
                co_return base::fail(ConnectorError(
                    std::string("no look-up call could begin within its bound: the venue asked, answering another "
                                "look-up with a rate limit, to be called no sooner than after it")));
            co_return base::fail(ConnectorError(
                std::string("no look-up call could begin within its bound: the look-ups under way on this venue "
                            "already use all its order reads")));
        }
        auto found = co_await find(asked);
        if (found || !look_up_again(found.error(), market)) co_return found;
        ++tries.failed;
        tries.last = found.error();
        const base::async::Instant now = base::async::now();
        if (now >= latest_call) co_return found;
        base::async::Instant next = now + pause < latest_call ? now + pause : latest_call;
        if (const auto& wait = found.error().exchange_error()->error_type.wait()) {
            // Asked again sooner, the venue would count it against the limit again (Binance bans
            // an address that does not back off after a 429).
            // The limit is the venue's, not this look-up's: every look-up on it waits as long.
            hold_look_ups(market, now + std::chrono::duration_cast<base::async::Duration>(*wait));
            if (*wait > latest_call - now) co_return found;
            next = std::max(next, now + std::chrono::duration_cast<base::async::Duration>(*wait));
        }
        co_await base::async::sleep_until(next);
        pause = std::min<base::async::Duration>(pause * 2, look_up_pause_cap);
    }
}

/// What a look-up that could not reach the exchange said, with how often it asked.
inline std::string tried_text(const LookUpTries& tries, std::string_view last) {
    return fmt::format("its look-up by that client id failed: {} (asked {} times)", last, tries.failed);
}
}  // namespace detail

/// `asked` as the venue of `Client` holds the order it places, to be told apart from what a look-up
/// finds (unlike): `Client::request_as_held(asked)` where the venue takes some of a request otherwise than
/// it reads (a Binance close-all stop: reduce-only, with no quantity, whatever it was given), else
/// `asked` itself.
template <class Client>
zv_core::OrderRequest asked_as_held(const zv_core::OrderRequest& asked) {
    if constexpr (requires {
                      { Client::request_as_held(asked) } -> std::same_as<zv_core::OrderRequest>;
                  })
        return Client::request_as_held(asked);
    else
        return asked;
}

/// A placement on `exchange`, sent at `sent`, that failed with `failed`, whose fate is unknown,
/// looked up by the client id of `asked`, the look-up bounded as a whole by `bound`: the order
/// found, its record written as JSON, when it is that placement (unlike finds nothing to tell
/// them apart, and `client` did not report it placed for an earlier placement under that id:
/// reported_before), noted as reported (note_reported); else the fate_unknown error, which names
/// the id and any other order found under it.
template <FindsPlaced Client>
base::async::Task<ConnectorResult<zv_core::UnifiedOrder<base::json::Value>>> placement_found(
    const Client& client, zv_core::Exchange exchange, zv_core::OrderRequest asked, ConnectorError failed,
    base::time::UtcDateTime sent, base::async::Duration bound) {
    const std::string client_id = asked.client_order_id ? asked.client_order_id->value : std::string();
    // Against an exchange out of reach the look-up asks again, with growing pauses, until its
    // bound, so that the fate is known whenever the exchange is back within it.
    detail::LookUpTries tries;
    auto looking = detail::find_until([&client](const zv_core::OrderRequest& request) { return client.find_placed(request); },
                                      asked, exchange, base::time::saturating_add(base::async::now(), bound), tries);
    auto ended = co_await base::async::timeout(bound, std::move(looking));
    if (!ended) {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
        co_return base::fail(fate_unknown(
            failed, client_id,
            tries.last ? detail::tried_text(tries, fmt::format("{}; its last call did not end within the look-up's {} ms",
                                                               tries.last->to_string(), millis))
                       : fmt::format("its look-up by that client id did not end within {} ms", millis)));
    }
    auto found = std::move(*ended);
    if (found && *found) {
        auto held = detail::as_held(std::move(**found));
        std::optional<std::string> other =
            unlike(detail::facts_of(held.order), held.created, asked_as_held<Client>(asked), exchange, sent);
        if (!other && reported_before(client, asked, held.order.exchange_order_id.value))
            other = "it was reported placed for an earlier placement under that client id";
        if (!other && another_under_way(client, asked))
            other = "another placement under that client id is under way, and the order may be its";
        if (other) {
            co_return base::fail(fate_unknown(
                failed, client_id,
                fmt::format("the order found under that client id, order {}, is another: {}",
                            held.order.exchange_order_id.value, *other)));
        }
        note_reported(client, exchange, asked, held.order);
        KV_WARN("zv_exchanges::placement_fate",
                "{}: the placement of client id \"{}\" failed ({}), but the exchange holds it: reported placed",
                zv_core::enum_name(exchange), client_id, failed.to_string());
        co_return batch_entries::with_written_orig(std::move(held.order));
    }
    const std::string said = found            ? std::string("no order was found under that client id")
                             : tries.failed > 1 ? detail::tried_text(tries, found.error().to_string())
                                                : "its look-up by that client id failed: " + found.error().to_string();
    co_return base::fail(fate_unknown(failed, client_id, said));
}

/// placement_found, bounded by look_up_bound, as the unified interface answers a placement.
template <FindsPlaced Client>
base::async::Task<ConnectorResult<zv_core::UnifiedOrderResponse>> looked_up(const Client& client,
                                                                           zv_core::Exchange exchange,
                                                                           zv_core::OrderRequest asked,
                                                                           ConnectorError failed,
                                                                           base::time::UtcDateTime sent) {
    auto found = co_await placement_found(client, exchange, std::move(asked), std::move(failed), sent,
                                          look_up_bound(client));
    if (!found) co_return base::fail(std::move(found).error());
    co_return zv_core::to_order_response(std::move(*found));
}

/// The entries of a batch of `requests` on `exchange`, sent at `sent`, that failed as a whole
/// with `failed`, whose fate is unknown: each looked up by its client id as a single placement is
/// (placement_found), all of them within one look_up_bound, in request order: the order found
/// when it is that entry's placement, else the fate_unknown error, naming its client id (and
/// saying so when it has none to look up by).
template <FindsPlaced Client>
base::async::Task<std::vector<ConnectorResult<zv_core::UnifiedOrder<base::json::Value>>>> looked_up_entries(
    const Client& client, zv_core::Exchange exchange, std::vector<zv_core::OrderRequest> requests,
    ConnectorError failed, base::time::UtcDateTime sent) {
    const auto deadline = base::time::saturating_add(std::chrono::steady_clock::now(), look_up_bound(client));
    std::vector<ConnectorResult<zv_core::UnifiedOrder<base::json::Value>>> out;
    out.reserve(requests.size());
    for (zv_core::OrderRequest& request : requests) {
        if (!request.client_order_id || request.client_order_id->value.empty()) {
            out.push_back(base::fail(fate_unknown(failed, "", "it has no client id to look it up by")));
            continue;
        }
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
        auto looking = placement_found(client, exchange, request, failed, sent,
                                       std::chrono::duration_cast<base::async::Duration>(left));
        out.push_back(co_await std::move(looking));
    }
    co_return out;
}

/// The entries, in request order, of a batch of `requests` on `exchange` whose plain entries
/// (those `held_back[i]` is false for) went out first, together, at `sent`, and failed with
/// `failed`, of unknown fate, so that nothing more was sent: each plain entry looked up by its
/// client id (looked_up_entries), placed when found, else of unknown fate naming its client id;
/// each held-back entry, never sent, refused as not sent, for no look-up can claim it.
/// `symbol_of(pair)` writes an entry's symbol.
template <FindsPlaced Client, class SymbolOf>
base::async::Task<std::vector<zv_core::UnifiedOrder<base::json::Value>>> held_back_after_unknown_fate(
    const Client& client, zv_core::Exchange exchange, const std::vector<zv_core::OrderRequest>& requests,
    const std::vector<bool>& held_back, ConnectorError failed, base::time::UtcDateTime sent, SymbolOf symbol_of) {
    std::vector<zv_core::OrderRequest> sent_requests;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (!held_back[i]) sent_requests.push_back(requests[i]);
    auto looking = looked_up_entries(client, exchange, std::move(sent_requests), failed, sent);
    auto looked_up = co_await std::move(looking);
    const base::json::Value unsent = base::json::Value::object(
        {{"msg", base::json::Value("Not sent: the batch's plain orders, sent first, are of unknown fate: " +
                                   failed.to_string())}});
    std::vector<zv_core::UnifiedOrder<base::json::Value>> out;
    out.reserve(requests.size());
    std::size_t next_sent = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (held_back[i]) {
            out.push_back(batch_entries::refused_entry(unsent, &requests[i], exchange, symbol_of));
            continue;
        }
        auto& entry = looked_up[next_sent++];
        if (entry)
            out.push_back(std::move(*entry));
        else
            out.push_back(unknown_entry(entry.error(), requests[i], exchange, symbol_of(requests[i].currency_pair)));
    }
    co_return out;
}

namespace detail {
template <class T>
struct task_value;
template <class T>
struct task_value<base::async::Task<T>> {
    using type = T;
};
}  // namespace detail

/// How `Client` looks an order up for its latest update: by `find_record(request)` where the
/// client has one (a venue whose placement look-up keeps less of the record than its update
/// needs), else by find_placed.
template <class Client>
auto find_for_update(const Client& client, zv_core::OrderRequest request) {
    if constexpr (requires { client.find_record(request); })
        return client.find_record(std::move(request));
    else
        return client.find_placed(std::move(request));
}

/// What find_for_update of `Client` yields for an order it finds.
template <FindsPlaced Client>
using FoundBy = std::remove_cvref_t<decltype(**std::declval<typename detail::task_value<
                                                 decltype(find_for_update(std::declval<const Client&>(),
                                                                          std::declval<zv_core::OrderRequest>()))>::type&>())>;

/// A client that gives the latest update of an order its look-up found:
/// `order_update_of(pair, found)`, the order as the market's order stream would push it now.
/// One whose stops are listed apart from its plain orders says so (`stops_looked_up_apart`), and
/// a stop is then looked up too when no plain order is found.
template <class Client>
concept GivesOrderUpdates =
    FindsPlaced<Client> && requires(const Client& client, const zv_core::CurrencyPair& pair, const FoundBy<Client>& found) {
        client.order_update_of(pair, found);
    };

/// The latest update of the order `client` holds on `exchange` under `client_id` on `symbol`:
/// looked up as a placement of unknown fate is (find_placed, asked again while the exchange
/// cannot be reached, the whole look-up bounded by look_up_bound), first as a plain order, then
/// as a stop where the client lists stops apart; the order found made an update by the client
/// (order_update_of); one whose record names another market (on_another_market) is not the order
/// asked. Fails naming the exchange and the client id when none is given, the look-up fails or
/// does not end, or no order is found.
template <GivesOrderUpdates Client>
base::async::Task<ConnectorResult<zv_core::UnifiedOrderUpdate>> latest_update(const Client& client,
                                                                            zv_core::Exchange exchange,
                                                                            zv_core::CurrencyPair symbol,
                                                                            std::string client_id) {
    const std::string_view market = zv_core::enum_name(exchange);
    if (client_id.empty())
        co_return base::fail(ConnectorError(
            fmt::format("{}: an order's update is looked up by its client id, and none was given", market)));
    zv_core::OrderRequest asked;
    asked.currency_pair = symbol;
    asked.client_order_id = zv_core::ClientOrderId(client_id);
    std::vector<zv_core::OrderType> kinds{zv_core::OrderType::market()};
    if constexpr (requires { Client::stops_looked_up_apart; })
        if (Client::stops_looked_up_apart)
            kinds.push_back(zv_core::OrderType::stop_market(zv_core::Direction::Up, 0.0));
    const auto bound = look_up_bound(client);
    const base::async::Instant deadline = base::time::saturating_add(base::async::now(), bound);
    for (const zv_core::OrderType& kind : kinds) {
        asked.order_type = kind;
        const auto left = std::max(deadline - base::async::now(), base::async::Duration::zero());
        // Against an exchange out of reach it is asked again, with growing pauses, until the bound.
        detail::LookUpTries tries;
        auto looking = detail::find_until(
            [&client](const zv_core::OrderRequest& request) { return find_for_update(client, request); }, asked,
            exchange, deadline, tries);
        auto ended = co_await base::async::timeout(left, std::move(looking));
        if (!ended) {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
            co_return base::fail(ConnectorError(fmt::format(
                "{}: the look-up of the order with client id \"{}\" did not end within {} ms{}", market, client_id,
                millis,
                tries.last ? fmt::format(" (asked {} times, the last failure: {})", tries.failed, tries.last->to_string())
                           : std::string())));
        }
        auto found = std::move(*ended);
        if (!found)
            co_return base::fail(ConnectorError(fmt::format(
                "{}: the look-up of the order with client id \"{}\" failed: {}{}", market, client_id,
                found.error().to_string(), tries.failed > 1 ? fmt::format(" (asked {} times)", tries.failed) : "")));
        if (!*found) continue;
        // A venue that asks an order by its client id alone answers with the order of any market
        // under that id: one of another market is not the order asked, as if none were found.
        if (const std::optional<std::string>* held = detail::record_symbol(**found);
            held != nullptr && on_another_market(*held, asked, exchange))
            continue;
        auto update = client.order_update_of(symbol, **found);
        if (!update)
            co_return base::fail(ConnectorError(fmt::format("{}: the order with client id \"{}\" gives no update: {}",
                                                            market, client_id, update.error().to_string())));
        co_return std::move(*update);
    }
    co_return base::fail(
        ConnectorError(fmt::format("{}: no order was found under client id \"{}\" on {}", market, client_id,
                                   symbol.join(std::nullopt))));
}

/// The error a batch entry's verdict gives, as the exchange wrote it or in written form: its code
/// under "code", "sCode" or "s_code", its words under "msg", "sMsg" or "message"; where the venue
/// words its errors by a label and no code (Gate.io), the label as its message. None for a verdict
/// with neither code nor label (korvane's own words, such as "Not sent").
std::optional<ConnectorError> verdict_error(const base::json::Value& verdict);

/// The entries, in request order, of a batch of `asked` on `exchange`, sent at `sent`, that the
/// exchange answered entry by entry: each entry it did not place whose verdict leaves its fate
/// unknown (unknown_for: a time-out or an internal error the venue documents, said of that entry
/// alone) looked up by its client id, all of them within one look_up_bound, as a single placement
/// is (placement_found): the order found when it is that entry's placement, else of unknown fate
/// naming its client id (unknown_entry). Every other entry as it came.
template <FindsPlaced Client>
base::async::Task<std::vector<zv_core::UnifiedOrder<base::json::Value>>> entries_settled(
    const Client& client, zv_core::Exchange exchange, const std::vector<zv_core::OrderRequest>& asked,
    std::vector<zv_core::UnifiedOrder<base::json::Value>> entries, base::time::UtcDateTime sent) {
    // The entries placed are noted first: an entry of unknown fate under the same client id
    // never claims one of them.
    for (std::size_t i = 0; i < entries.size() && i < asked.size(); ++i) note_reported(client, exchange, asked[i], entries[i]);
    const auto deadline = base::time::saturating_add(std::chrono::steady_clock::now(), look_up_bound(client));
    for (std::size_t i = 0; i < entries.size() && i < asked.size(); ++i) {
        zv_core::UnifiedOrder<base::json::Value>& entry = entries[i];
        const zv_core::OrderRequest& request = asked[i];
        const std::string& id = entry.exchange_order_id.value;
        if (!id.empty() && id != batch_entries::unknown_exchange_id) continue;
        if (!request.client_order_id || request.client_order_id->value.empty() ||
            entry.client_order_id.value != request.client_order_id->value)
            continue;
        const std::optional<ConnectorError> verdict = verdict_error(entry.orig);
        if (!verdict || !unknown_for<Client>(*verdict, exchange)) continue;
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
        auto looking = placement_found(client, exchange, request, *verdict, sent,
                                       std::chrono::duration_cast<base::async::Duration>(left));
        auto found = co_await std::move(looking);
        if (found) {
            entry = std::move(*found);
        } else {
            std::string symbol = entry.symbol.value_or(request.currency_pair.to_exchange_symbol(exchange));
            entry = unknown_entry(found.error(), request, exchange, std::move(symbol));
        }
    }
    co_return entries;
}

/// The error of a batch none of whose entries was found placed after its look-ups: the one
/// entry's, or one of kind FateUnknown whose text joins every entry's ("fate unknown", each
/// client id), `failed`'s code kept.
ConnectorError batch_fate_unknown(const ConnectorError& failed, const std::vector<ConnectorError>& entries);

/// The batch of `asked` on `exchange`, sent at `sent`, that ended with `placed`, as the unified
/// interface answers it: its entries; or, when it failed as a whole with an answer that leaves its
/// fate unknown (unknown_for), each entry looked up (looked_up_entries): the entries, those found
/// placed and those of unknown fate (unknown_entry, its text naming its client id), when any was
/// found; else the batch_fate_unknown error. Any other failure as it came.
template <FindsPlaced Client, class Orig>
base::async::Task<ConnectorResult<std::vector<zv_core::UnifiedOrderResponse>>> settled_batch(
    const Client& client, zv_core::Exchange exchange, std::vector<zv_core::OrderRequest> asked,
    ConnectorResult<std::vector<zv_core::UnifiedOrder<Orig>>> placed, base::time::UtcDateTime sent) {
    if (placed) {
        if constexpr (std::same_as<Orig, base::json::Value>) {
            auto settling = entries_settled(client, exchange, asked, std::move(*placed), sent);
            co_return zv_core::to_order_responses(co_await std::move(settling));
        } else {
            for (std::size_t i = 0; i < placed->size() && i < asked.size(); ++i)
                note_reported(client, exchange, asked[i], (*placed)[i]);
            co_return zv_core::to_order_responses(std::move(*placed));
        }
    }
    if (not_sent(placed.error())) co_return base::fail(said_not_sent(placed.error(), "the batch's placement"));
    if (!unknown_for<Client>(placed.error(), exchange)) co_return base::fail(std::move(placed).error());
    const ConnectorError failed = std::move(placed).error();
    auto looking = looked_up_entries(client, exchange, asked, failed, sent);
    auto entries = co_await std::move(looking);
    std::vector<zv_core::UnifiedOrderResponse> out;
    std::vector<ConnectorError> unknown;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]) {
            out.push_back(zv_core::to_order_response(std::move(*entries[i])));
            continue;
        }
        unknown.push_back(entries[i].error());
        out.push_back(zv_core::to_order_response(
            unknown_entry(entries[i].error(), asked[i], exchange, asked[i].currency_pair.to_exchange_symbol(exchange))));
    }
    if (unknown.size() == entries.size()) co_return base::fail(batch_fate_unknown(failed, unknown));
    co_return out;
}

/// A client whose exchange documents no look-up of an order by its client id: its
/// `no_look_up_by_client_id` says so, as the end of a fate_unknown error ("GMEX documents no
/// look-up of an order by its client id").
template <class Client>
concept LooksUpNothing = requires { { Client::no_look_up_by_client_id } -> std::convertible_to<std::string_view>; };

/// A client whose placement settles its own fate, its look-up included (one that sends other
/// requests first, and an order other than the one asked): its `place_settled(request)` answers
/// as settled does, and the unified interface calls it in place of its place_order.
template <class Client>
concept SettlesItsOwnPlacements =
    requires(const Client& client, zv_core::OrderRequest request) { client.place_settled(std::move(request)); };

/// Whether the placements of `Client` have their fate settled by `settled`.
template <class Client>
inline constexpr bool settles_placements = FindsPlaced<Client> || LooksUpNothing<Client>;

/// The placement of `asked` on `exchange`, sent at `sent`, that ended with `placed`, as the unified interface
/// answers it: the placed order; or, when its answer leaves the fate of a request with a client
/// id unknown (unknown_for), the order a client that finds placements finds under that id
/// (looked_up), else the fate_unknown error, which names the id; any other failure as it came.
template <class Client, class Orig>
    requires settles_placements<Client>
base::async::Task<ConnectorResult<zv_core::UnifiedOrderResponse>> settled(
    const Client& client, zv_core::Exchange exchange, zv_core::OrderRequest asked,
    ConnectorResult<zv_core::UnifiedOrder<Orig>> placed, base::time::UtcDateTime sent) {
    if (placed) {
        if constexpr (FindsPlaced<Client>) note_reported(client, exchange, asked, *placed);
        co_return zv_core::to_order_response(std::move(*placed));
    }
    const bool has_client_id = asked.client_order_id && !asked.client_order_id->value.empty();
    if (not_sent(placed.error()))
        co_return base::fail(said_not_sent(
            placed.error(), has_client_id ? fmt::format("the placement of the order with client id \"{}\"",
                                                        asked.client_order_id->value)
                                          : std::string("the placement")));
    if (!has_client_id || !unknown_for<Client>(placed.error(), exchange)) co_return base::fail(std::move(placed).error());
    if constexpr (FindsPlaced<Client>) {
        auto looking = looked_up(client, exchange, std::move(asked), std::move(placed).error(), sent);
        co_return co_await std::move(looking);
    } else {
        const std::string_view why = Client::no_look_up_by_client_id;
        co_return base::fail(fate_unknown(placed.error(), asked.client_order_id->value, why));
    }
}

}  // namespace zv_exchanges::placement_fate
