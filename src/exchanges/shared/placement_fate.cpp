#include "exchanges/shared/placement_fate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

#include "base/per_process.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"
#include "zv_core/domain/exchanges/venue.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::placement_fate {

bool not_sent(const ConnectorError& error) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    return exchange != nullptr && exchange->delivery == zv_core::Delivery::NotSent;
}

ConnectorError said_not_sent(const ConnectorError& failed, std::string_view what) {
    const zv_core::ExchangeError* exchange = failed.exchange_error();
    if (exchange == nullptr) return failed;
    zv_core::ExchangeError said = *exchange;
    said.message = fmt::format("not sent: nothing of {} was written, so it cannot have been placed ({})", what,
                               exchange->message);
    return ConnectorError(std::move(said));
}

bool outcome_unknown(const ConnectorError& error) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    if (exchange == nullptr) return false;
    // Nothing of the request was written: the exchange cannot have acted on it.
    if (exchange->delivery == zv_core::Delivery::NotSent) return false;
    using Type = zv_core::ExchangeErrorType;
    const Type::Kind kind = exchange->error_type.kind();
    if (kind == Type::FateUnknown) return true;
    // A failed status: only a 5xx leaves it open (a 404 "no route", whose body does not read,
    // was not taken).
    if (exchange->reply) return exchange->reply->starts_with('5');
    return kind == Type::Timeout || kind == Type::Send || kind == Type::ServiceUnavailable || kind == Type::ParsingError;
}

bool outcome_unknown(const ConnectorError& error, zv_core::Exchange market) {
    if (outcome_unknown(error)) return true;
    if (not_sent(error)) return false;
    const zv_core::ExchangeError* exchange = error.exchange_error();
    return exchange != nullptr && unknown_fate::of(market).holds(*exchange);
}

bool look_up_again(const ConnectorError& error, zv_core::Exchange market) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    if (exchange == nullptr) return false;
    if (exchange->delivery != zv_core::Delivery::Answered) return true;
    using Type = zv_core::ExchangeErrorType;
    const Type::Kind kind = exchange->error_type.kind();
    // "Too many requests", in whichever words and under whichever status the venue says it (a
    // 429, Binance's 418, a venue's own code under 200): the order's fate is as open as after a
    // 5xx, and the venue answers again once the limit's window has passed.
    if (kind == Type::RateLimit) return true;
    if (exchange->reply) return exchange->reply->starts_with('5');
    return kind == Type::Send || kind == Type::Timeout || kind == Type::ServiceUnavailable ||
           unknown_fate::of(market).holds(*exchange);
}

// The turns given, per venue, in the order given (each no sooner than the one before): a new turn
// comes once the one look_up_calls_per_window before it is a window old. A first call's turn may
// come between them, where that leaves no window with more (room_at).
struct LookUpTurns {
    std::mutex lock;
    std::map<zv_core::Venue, std::deque<base::async::Instant>> given;
};

// Never destroyed. A forked child starts turns of its own, none of its parent's counted: the calls
// they count were made, or wait to be made, by the parent's look-ups, which go on in the parent and
// never in the child; nor could the child count the parent's calls to come: each process paces
// its own (two processes looking up on one account may together call past a window's turns). Its
// lock is not held across the fork: turns are counted with allocations under the lock, which a
// sanitizer's fork (holding its allocator's lock) would wait on.
base::PerProcess<LookUpTurns> look_up_turns_of_this_process;

LookUpTurns& look_up_turns() { return look_up_turns_of_this_process.get(); }

namespace {

// Per venue, until when it asked to be called no more (a rate limit's Retry-After); the clock's
// start while it never did. Kept apart from the turns, in place, so that a forked child keeps every
// hold its parent had at the fork: the venue said it of the account and the address, which the
// child shares, not of the process. Each is one lock-free word, raised and read without a lock (so
// none a thread of the parent held as it forked), on the steady clock, which parent and child share.
constinit std::array<std::atomic<base::async::Instant>, zv_core::venue_count> look_ups_held{};
static_assert(std::atomic<base::async::Instant>::is_always_lock_free);

std::atomic<base::async::Instant>& held_until(zv_core::Venue venue) {
    return look_ups_held.at(static_cast<std::size_t>(venue));
}

// Whether a turn at `at`, put among the turns `given` (in order) just before given[next], leaves
// every window of the venue's length with at most look_up_calls_per_window turns: whether each run
// of that many turns given in a row spans a whole window with `at`. Only the runs next to `at` need
// looking at: a run farther off, with the turns between it and `at`, is already more than that
// many turns given, which span a window.
bool room_at(const std::deque<base::async::Instant>& given, std::size_t next, base::async::Instant at) {
    const std::size_t run = look_up_calls_per_window;
    for (std::size_t from = next < run ? 0 : next - run; from <= next && from + run <= given.size(); ++from)
        if (std::max(given[from + run - 1], at) - std::min(given[from], at) < look_up_calls_window) return false;
    return true;
}

}  // namespace

base::async::Task<bool> look_up_turn(zv_core::Exchange market, base::async::Instant latest, bool first) {
    LookUpTurns& given = look_up_turns();
    const zv_core::Venue venue = zv_core::venue_of(market);
    const std::atomic<base::async::Instant>& hold = held_until(venue);
    for (;;) {
        base::async::Instant turn;
        {
            std::lock_guard held(given.lock);
            std::deque<base::async::Instant>& turns = given.given[venue];
            const base::async::Instant now = base::async::now();
            while (!turns.empty() && turns.front() + look_up_calls_window <= now) turns.pop_front();
            turn = now;
            if (const base::async::Instant until = hold.load(); until > now) {
                // The venue asked to be called no sooner: a first call too waits, in line.
                if (until > latest) co_return false;
                turn = until;
                first = false;
            }
            if (first) {
                // Counted where it goes, among the turns given (which stay in order). Where the venue
                // has no room for it now (turns queued behind a hold that has just ended, say), it
                // takes its turn in line: at once, it would be a call past the venue's order reads.
                const auto next = std::upper_bound(turns.begin(), turns.end(), now);
                if (room_at(turns, static_cast<std::size_t>(next - turns.begin()), now)) {
                    turns.insert(next, now);
                    co_return true;
                }
            }
            if (!turns.empty()) turn = std::max(turn, turns.back());
            if (turns.size() >= look_up_calls_per_window)
                turn = std::max(turn, turns[turns.size() - look_up_calls_per_window] + look_up_calls_window);
            if (turn > latest) co_return false;
            turns.push_back(turn);
        }
        if (turn <= base::async::now()) co_return true;
        co_await base::async::sleep_until(turn);
        // A hold that came while this turn was waited for (another look-up told to wait) holds
        // it too: it takes a turn in line after the hold. The turn it leaves stays counted.
        if (hold.load() <= base::async::now()) co_return true;
        first = false;
    }
}

void hold_look_ups(zv_core::Exchange market, base::async::Instant until) {
    std::atomic<base::async::Instant>& kept = held_until(zv_core::venue_of(market));
    base::async::Instant was = kept.load();
    while (was < until && !kept.compare_exchange_weak(was, until)) {
    }
}

std::optional<base::async::Instant> look_ups_held_until(zv_core::Exchange market) {
    const base::async::Instant until = held_until(zv_core::venue_of(market)).load();
    if (until <= base::async::now()) return std::nullopt;
    return until;
}

base::json::Value refusal_verdict(const ConnectorError& error) {
    if (const zv_core::ExchangeError* exchange = error.exchange_error(); exchange != nullptr && exchange->code)
        return base::json::Value::object(
            {{"code", base::json::Value(*exchange->code)}, {"msg", base::json::Value(exchange->message)}});
    return base::json::Value::object({{"msg", base::json::Value(error.to_string())}});
}

zv_core::UnifiedOrder<base::json::Value> unknown_entry(const ConnectorError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol) {
    auto entry = batch_entries::refused_entry(base::json::Value::object({{"msg", base::json::Value(error.to_string())}}),
                                              &request, exchange,
                                              [&symbol](const zv_core::CurrencyPair&) { return symbol; });
    entry.exchange_order_id = zv_core::ExchangeOrderId(std::string(batch_entries::unknown_exchange_id));
    return entry;
}

std::optional<ConnectorError> verdict_error(const base::json::Value& verdict) {
    const auto first_text = [&](std::initializer_list<std::string_view> keys) {
        for (std::string_view key : keys)
            if (std::string text = batch_entries::member_text(verdict, key); !text.empty()) return text;
        return std::string();
    };
    const std::string code_text = first_text({"code", "sCode", "s_code"});
    const std::string message = first_text({"msg", "sMsg", "s_msg", "message"});
    if (!code_text.empty()) {
        auto code = base::text::parse_i64(code_text);
        if (!code) return std::nullopt;
        return ConnectorError(zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, message, *code));
    }
    const std::string label = first_text({"label"});
    if (label.empty()) return std::nullopt;
    return ConnectorError(zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, label, std::nullopt));
}

ConnectorError fate_unknown(const ConnectorError& failed, std::string_view client_id, std::string_view looked_up) {
    const zv_core::ExchangeError* exchange = failed.exchange_error();
    std::string message =
        fmt::format("fate unknown: the order with client id \"{}\" may have been placed; its placement failed ({}) "
                    "and {}",
                    client_id, failed.to_string(), looked_up);
    return ConnectorError(zv_core::ExchangeError(zv_core::ExchangeErrorType::FateUnknown, std::move(message),
                                                 exchange != nullptr ? exchange->code : std::nullopt));
}

ConnectorError batch_fate_unknown(const ConnectorError& failed, const std::vector<ConnectorError>& entries) {
    if (entries.size() == 1) return entries.front();
    std::string message;
    for (const ConnectorError& entry : entries) {
        const zv_core::ExchangeError* said = entry.exchange_error();
        message += (message.empty() ? "" : "; ") + (said != nullptr ? said->message : entry.to_string());
    }
    const zv_core::ExchangeError* exchange = failed.exchange_error();
    return ConnectorError(zv_core::ExchangeError(zv_core::ExchangeErrorType::FateUnknown, std::move(message),
                                                 exchange != nullptr ? exchange->code : std::nullopt));
}

namespace {

/// Whether two amounts are one, within the double's precision.
bool same_amount(double a, double b) {
    return std::fabs(a - b) <= zv_core::utils::grid_tolerance(std::max(std::fabs(a), std::fabs(b)), 0.0);
}

/// Whether an order of `kind` names the price it trades at.
bool priced(zv_core::OrderType::Kind kind) {
    using Kind = zv_core::OrderType::Kind;
    return kind == Kind::Limit || kind == Kind::StopLimit || kind == Kind::LimitMaker || kind == Kind::BlockTradeLimit;
}

std::string kind_text(const zv_core::OrderType& type) {
    if (type.is_stop()) return priced(type.kind()) ? "a stop-limit order" : "a stop-market order";
    return priced(type.kind()) ? "a priced order" : "a market order";
}

/// `symbol` without its separators, in capitals: "BTC-USDT", "BTC_USDT", "BTC/USDT" and
/// "btcusdt" are one.
std::string bare(std::string_view symbol) {
    std::string out;
    for (const char c : symbol)
        if (c != '/' && c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

/// Whether `held`, a symbol as a venue's look-up reads it (the exchange's own text, or the pair's),
/// is that of `asked` on `exchange`, whose own text is `symbol`.
bool same_symbol(std::string_view held, const zv_core::OrderRequest& asked, std::string_view symbol) {
    const std::string found = bare(held);
    return found == bare(symbol) || found == bare(asked.currency_pair.join(std::nullopt));
}

/// The symbol an order of `asked` carries on `exchange`, where the pair names it: none on the
/// option markets (an instrument's own name) and Paradigm's (a strategy's).
std::optional<std::string> symbol_of(const zv_core::OrderRequest& asked, zv_core::Exchange exchange) {
    using zv_core::Exchange;
    switch (exchange) {
        case Exchange::BinanceOption:
        case Exchange::BybitOption:
        case Exchange::OkxOption:
        case Exchange::GateIoOption:
        case Exchange::ParadigmFutureSpreadDashboard: return std::nullopt;
        default: return asked.currency_pair.to_exchange_symbol(exchange);
    }
}

/// How long a priced order of `asked` rests, as a record words it: "post-only", or its time in
/// force.
std::string_view rests_text(bool post_only, zv_core::TimeInForce time_in_force) {
    if (post_only) return "a post-only order";
    switch (time_in_force) {
        case zv_core::TimeInForce::IOC: return "an immediate-or-cancel order";
        case zv_core::TimeInForce::FOK: return "a fill-or-kill order";
        default: return "an order resting until cancelled";
    }
}

/// Why a priced plain order `held` rests otherwise than `asked` does, where its record says how
/// it rests (its time in force, or the limit-maker kind of a post-only one); none when the record
/// says nothing or agrees. A market order's and a stop's are not compared: venues word a market
/// order's as immediate and keep a stop's for the order it fires.
std::optional<std::string> other_time_in_force(const zv_core::UnifiedOrder<zv_core::NoExchangeRecord>& held,
                                               const zv_core::OrderRequest& asked) {
    using zv_core::TimeInForce;
    if (asked.order_type.is_stop() || !priced(asked.order_type.kind())) return std::nullopt;
    const bool maker = held.order_type && held.order_type->kind() == zv_core::OrderType::Kind::LimitMaker;
    if (!maker && (!held.time_in_force || *held.time_in_force == TimeInForce::UNKNOWN)) return std::nullopt;
    const bool held_post_only = maker || *held.time_in_force == TimeInForce::PostOnly;
    const bool asked_post_only = asked.post_only || asked.order_type.kind() == zv_core::OrderType::Kind::LimitMaker;
    if (held_post_only || asked_post_only) {
        if (held_post_only == asked_post_only) return std::nullopt;
    } else if (*held.time_in_force == asked.time_in_force) {
        return std::nullopt;
    }
    return fmt::format("{} where {} was sent",
                       rests_text(held_post_only, held.time_in_force.value_or(TimeInForce::GTC)),
                       rests_text(asked_post_only, asked.time_in_force));
}

}  // namespace

std::chrono::milliseconds clock_skew(zv_core::Exchange exchange) {
    using std::chrono::milliseconds;
    using zv_core::Venue;
    switch (zv_core::venue_of(exchange)) {
        case Venue::Binance:
        case Venue::Bybit: return milliseconds(1000);
        case Venue::Zoomex: return milliseconds(2000);
        case Venue::Mexc: return milliseconds(exchange == zv_core::Exchange::MexcSpot ? 1000 : 10000);
        case Venue::Kucoin: return milliseconds(5000);
        case Venue::Okx: return milliseconds(30000);
        case Venue::Bitmart: return milliseconds(60000);
        case Venue::GateIo:
        case Venue::Paradigm:
        case Venue::Gmex: return milliseconds(62000);
    }
    return milliseconds(62000);
}

std::optional<base::time::UtcDateTime> created_at_millis(std::int64_t millis) {
    if (millis <= 0) return std::nullopt;
    auto at = base::time::from_unix_millis(millis);
    if (!at) return std::nullopt;
    return *at;
}

std::optional<base::time::UtcDateTime> created_at_text(std::string_view text) {
    const bool count = !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
                       std::all_of(text.begin(), text.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
    if (count) {
        auto value = base::text::parse_f64(text);
        if (!value) return std::nullopt;
        const double millis = *value < 1e11 ? *value * 1000.0 : *value;
        // Beyond any time the clock holds (years 1677 to 2262), and beyond what llround takes.
        if (!(millis < 1e16)) return std::nullopt;
        return created_at_millis(std::llround(millis));
    }
    auto at = base::time::parse_rfc3339(text);
    if (!at) return std::nullopt;
    return *at;
}

std::optional<std::string> on_another_market(const std::optional<std::string>& held, const zv_core::OrderRequest& asked,
                                             zv_core::Exchange exchange) {
    if (const auto symbol = symbol_of(asked, exchange);
        symbol && held && !held->empty() && !same_symbol(*held, asked, *symbol))
        return fmt::format("an order on {} where one on {} was sent", *held, *symbol);
    return std::nullopt;
}

std::optional<std::string> unlike(const zv_core::UnifiedOrder<zv_core::NoExchangeRecord>& held,
                                  std::optional<base::time::UtcDateTime> created, const zv_core::OrderRequest& asked,
                                  zv_core::Exchange exchange, base::time::UtcDateTime sent) {
    if (auto other = on_another_market(held.symbol, asked, exchange)) return other;
    if (held.side && *held.side != asked.side)
        return fmt::format("a {} where a {} was sent", zv_core::enum_name(*held.side), zv_core::enum_name(asked.side));
    if (held.order_type) {
        const zv_core::OrderType& type = *held.order_type;
        if (type.is_stop() != asked.order_type.is_stop() || priced(type.kind()) != priced(asked.order_type.kind()))
            return fmt::format("{} where {} was sent", kind_text(type), kind_text(asked.order_type));
        if (type.is_stop() && type.trigger_price() > 0 &&
            !same_amount(type.trigger_price(), asked.order_type.trigger_price()))
            return fmt::format("a trigger of {} where {} was sent", type.trigger_price(),
                               asked.order_type.trigger_price());
    }
    if (held.quantity && *held.quantity > 0 && !same_amount(*held.quantity, asked.quantity))
        return fmt::format("a quantity of {} where {} was sent", *held.quantity, asked.quantity);
    if (priced(asked.order_type.kind()) && held.price && *held.price > 0 && asked.price > 0 &&
        !same_amount(*held.price, asked.price))
        return fmt::format("a price of {} where {} was sent", *held.price, asked.price);
    if (held.is_reduce_only && *held.is_reduce_only != asked.reduce_only)
        return asked.reduce_only ? "an order that may open a position where a reduce-only one was sent"
                                 : "a reduce-only order where one that may open a position was sent";
    if (auto other = other_time_in_force(held, asked)) return other;
    if (created && *created + clock_skew(exchange) < sent)
        return fmt::format("created at {}, before the placement was sent at {}", base::time::format_rfc3339(*created, 3),
                           base::time::format_rfc3339(sent, 3));
    return std::nullopt;
}

}  // namespace zv_exchanges::placement_fate
