#include "korvane/trader/live/exchange_trader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/uuid/random_generator.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/json/io.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "exchanges/shared/client_id_rules.hpp"
#include "exchanges/shared/ended_orders.hpp"
#include "korvane/utils.hpp"
#include "zv_core/client/rest/request_pace.hpp"
#include "zv_core/client/ws/growing_wait.hpp"
#include "zv_core/domain/exchanges/holdings.hpp"
#include "zv_core/domain/exchanges/price_grid.hpp"
#include "zv_core/utils/precision.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Note for coroutines here: g++ 12 destroys braced temporaries of an awaited expression twice,
// so every awaited call gets its arguments from named values.

namespace korvane::trader {

namespace {

constexpr const char* kTarget = "korvane::trader::exchange_trader";
namespace broadcast = base::async::broadcast;
namespace mpsc = base::async::mpsc;
using base::Outcome;
using base::async::Task;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using TypeKind = zv_core::OrderType::Kind;

constexpr const char* kNoCredentials =
    "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json";
constexpr const char* kNoCredentialsForStop = "Attempted to create order on an exchange that had no api credentials passed in";
constexpr const char* kNoState = "MULTISYMBOL TODO";
constexpr const char* kNoExchangeClient = "MULTIEXCHANGE TODO";
constexpr const char* kNoSymbolInfo = "Initalized on startup";

bool is_bybit(Exchange exchange) {
    switch (exchange) {
        case Exchange::BybitSpot:
        case Exchange::BybitLinear:
        case Exchange::BybitOption:
        case Exchange::BybitCopyTrade:
        case Exchange::BybitInverse:
        case Exchange::BybitSpotMargin:
            return true;
        default:
            return false;
    }
}

/// The markets of the trader's clients, for texts that name what it trades: "bybit_linear".
std::string traded_markets(const std::map<Exchange, SharedRestClient>& rest) {
    std::vector<std::string> names;
    for (const auto& [exchange, client] : rest) names.push_back(fmt::format("{}", exchange));
    return names.empty() ? std::string("no market") : fmt::format("{}", fmt::join(names, ", "));
}

/// A failed look-up of the asked market's client: the look-up's text, then what the trader
/// trades and what was asked.
base::Error no_client_for(const char* text, const std::map<Exchange, SharedRestClient>& rest, Exchange asked) {
    return base::Error(fmt::format("{}: this Trader trades {} only, asked for {}", text, traded_markets(rest), asked));
}

/// An order on a market the run's keys do not cover: the text, then the market and the keys' markets.
base::Error no_keys_for(const char* text, const std::map<Exchange, SharedRestClient>& rest, Exchange asked) {
    if (rest.empty()) return base::Error(fmt::format("{}: no keys for {} (the run was given no keys)", text, asked));
    return base::Error(fmt::format("{}: no keys for {} (the keys given are for {})", text, asked, traded_markets(rest)));
}

/// A failure the trader reports, written once at ERROR under the shared utilities' target.
base::Error logged(std::string text) {
    KV_ERROR(utils::kLogTarget, "{}", text);
    return base::Error(std::move(text));
}
base::Error logged(const zv_core::RestApiError& error) { return logged(error.to_string()); }

/// The client's failure as the trader reports it: `text`, with the exchange's error behind it.
OrderError order_error(const zv_core::RestApiError& failed, std::string text) {
    std::optional<zv_core::ExchangeError> exchange;
    if (const zv_core::ExchangeError* behind = failed.exchange_error()) exchange = *behind;
    return OrderError(base::Error(std::move(text)), std::move(exchange));
}

template <class T>
Outcome<T> logged_result(client::RestResult<T> result) {
    if (!result) return base::fail(logged(result.error()));
    return std::move(*result);
}

Outcome<double> truncated(double value, std::uint32_t places, const char* what) {
    if (!std::isfinite(value))
        return base::fail(base::Error(fmt::format("Order {} must be a finite number, got {}", what, value)));
    return zv_core::utils::truncate_to_precision(value, places);
}

/// Whether the order carries a price of its own (a limit price) besides any trigger.
bool sends_price(const zv_core::OrderType& type) {
    return type.kind() == TypeKind::Limit || type.kind() == TypeKind::StopLimit;
}

/// The instrument's tick, or nothing when its rules give none (then the price precision rules).
std::optional<double> tick_of(const zv_core::UnifiedSymbolInfo& info) { return zv_core::PriceGrid::of(info).tick; }

const char* priced_kind(const zv_core::OrderType& type) {
    return type.kind() == TypeKind::Limit ? "limit" : "stop-limit";
}

/// The price as sent: a limit price goes onto the grid the passive way of its side (a buy down, a
/// sell up), so that rounding never makes an order more aggressive than asked, and must be above
/// zero as it goes out. A price the order does not send (a market order's) is only cut to the
/// places.
Outcome<double> placed_price(const zv_core::OrderRequest& request, const zv_core::UnifiedSymbolInfo& info) {
    if (!std::isfinite(request.price))
        return base::fail(base::Error(fmt::format("Order price must be a finite number, got {}", request.price)));
    if (!sends_price(request.order_type))
        return zv_core::utils::truncate_to_precision(request.price, info.price_precision);
    return zv_core::price_on_grid(request.price, zv_core::PriceGrid::of(info), zv_core::passive_rounding(request.side),
                                  "price", fmt::format("a {} order needs a price above zero", priced_kind(request.order_type)));
}

/// A trigger goes onto the grid away from the market (one that fires on a rise up, on a fall
/// down), so that it never fires before its level. It must be above zero as it goes out.
Outcome<double> trigger_on_tick(const zv_core::OrderType& type, const zv_core::UnifiedSymbolInfo& info) {
    const double trigger = type.trigger_price();
    if (!std::isfinite(trigger))
        return base::fail(base::Error(fmt::format("Order trigger price must be a finite number, got {}", trigger)));
    return zv_core::price_on_grid(trigger, zv_core::PriceGrid::of(info),
                                  zv_core::trigger_rounding(type.trigger_direction()), "trigger price",
                                  "a stop order needs a trigger price above zero");
}

/// The order with its trigger on the grid.
Outcome<zv_core::OrderType> type_on_tick(const zv_core::OrderType& type, const zv_core::UnifiedSymbolInfo& info) {
    const double trigger = KV_TRY(trigger_on_tick(type, info));
    return type.kind() == TypeKind::StopMarket ? zv_core::OrderType::stop_market(type.trigger_direction(), trigger)
                                               : zv_core::OrderType::stop_limit(type.trigger_direction(), trigger);
}

/// The extra parameters that carry a price of the order's attached protection, as the markets
/// spell them: a take profit or a stop loss that the exchange places once the order fills, and the
/// limit prices of those exits.
enum class ProtectionPrice : std::uint8_t { TakeProfit, StopLoss, ExitLimit, Trigger };
struct ProtectionKey {
    std::string_view key;
    std::string_view name;
    ProtectionPrice price;
};
constexpr std::array<ProtectionKey, 11> kProtectionPrices{{
    {"takeProfit", "take profit", ProtectionPrice::TakeProfit},
    {"stopLoss", "stop loss", ProtectionPrice::StopLoss},
    {"takeProfitPrice", "take profit", ProtectionPrice::TakeProfit},
    {"stopLossPrice", "stop loss", ProtectionPrice::StopLoss},
    {"take_profit", "take profit", ProtectionPrice::TakeProfit},
    {"stop_loss", "stop loss", ProtectionPrice::StopLoss},
    {"tpLimitPrice", "take profit limit", ProtectionPrice::ExitLimit},
    {"slLimitPrice", "stop loss limit", ProtectionPrice::ExitLimit},
    {"tpOrdPx", "take profit limit", ProtectionPrice::ExitLimit},
    {"slOrdPx", "stop loss limit", ProtectionPrice::ExitLimit},
    {"triggerPrice", "trigger", ProtectionPrice::Trigger},
}};

/// A bracket's take profit and stop loss go onto the grid away from the market as triggers do: a
/// long's take profit up and stop loss down, a short's the other way. The exits' own limit prices
/// go the passive way of the exit's side; a trigger given as an extra parameter by its direction.
/// All must be above zero as they go out, except OKX's exit price -1, which asks for a market exit. A value that is not a number is left for the
/// market's client to refuse with its own text.
base::Status<base::Error> protection_on_tick(zv_core::OrderRequest& request, const zv_core::UnifiedSymbolInfo& info) {
    if (!request.extra_params) return base::Unit{};
    for (const auto& [key, name, kind] : kProtectionPrices) {
        auto found = request.extra_params->find(std::string(key));
        if (found == request.extra_params->end()) continue;
        if (kind == ProtectionPrice::ExitLimit && found->second == "-1") continue;
        auto asked = base::text::parse_f64(found->second);
        if (!asked || !std::isfinite(*asked)) continue;
        const zv_core::TickRounding rounding = kind == ProtectionPrice::TakeProfit
                                                   ? zv_core::take_profit_rounding(request.side)
                                               : kind == ProtectionPrice::StopLoss
                                                   ? zv_core::stop_loss_rounding(request.side)
                                               : kind == ProtectionPrice::Trigger
                                                   ? zv_core::extra_trigger_rounding(*request.extra_params)
                                                   : zv_core::exit_limit_rounding(request.side);
        const double sent = KV_TRY(zv_core::price_on_grid(*asked, zv_core::PriceGrid::of(info), rounding,
                                                          fmt::format("{} price", name), "it needs a price above zero"));
        if (sent != *asked) found->second = base::text::format_f64(sent);
    }
    return base::Unit{};
}

/// The price a market order is valued and sized at, where the market sizes a buy in the quote
/// coin: the caller's "market_price", else the symbol's last price as the candles gave it; 0 when
/// neither is known yet (a market that needs one then refuses the order unsent).
double market_order_price(const zv_core::OrderRequest& request, const TraderState& state) {
    if (request.extra_params) {
        if (auto given = request.extra_params->find("market_price"); given != request.extra_params->end()) {
            auto price = base::text::parse_f64(given->second);
            if (price && *price > 0 && std::isfinite(*price)) return *price;
        }
    }
    auto market = find_symbol(state.market, request.currency_pair);
    if (market != state.market.end() && market->second.last_price > 0 && std::isfinite(market->second.last_price))
        return market->second.last_price;
    return 0.0;
}

/// The market's refusal of a quantity names the quantity it was given; where that is the
/// caller's quantity cut to the instrument's places, the text names the caller's one and the cut.
std::string naming_asked_quantity(std::string text, double asked, double sent, const zv_core::UnifiedSymbolInfo& info) {
    if (asked == sent) return text;
    const std::string refused = "The quantity is invalid: " + base::text::format_f64_debug(sent);
    const auto at = text.find(refused);
    if (at == std::string::npos) return text;
    const std::string named = fmt::format("The quantity is invalid: {} (cut to {} at the instrument's {} decimal places)",
                                          base::text::format_f64_debug(asked), base::text::format_f64_debug(sent),
                                          info.quantity_precision);
    return text.replace(at, refused.size(), named);
}

/// The order-stream topic of a market; none for a market without one.
std::optional<std::string> order_topic(Exchange exchange) {
    switch (exchange) {
        case Exchange::BybitSpot:
            return "order.spot";
        case Exchange::BybitLinear:
            return "order.linear";
        case Exchange::BybitInverse:
            return "order.inverse";
        case Exchange::BybitOption:
            return "order.option";
        case Exchange::BinanceLinear:
        case Exchange::BinanceInverse:
            return "user_data";  // the listen key's stream: it pushes every order event unasked
        case Exchange::OkxLinear:
        case Exchange::OkxInverse:
        case Exchange::OkxOption:
        case Exchange::OkxSpot:
        case Exchange::OkxSpotMargin:
            return "orders";  // with "orders-algo" for the stops, on OKX's business websocket
        default:
            return std::nullopt;
    }
}

/// The trader's longest publishing period; longer intervals are cut to it (a period must fit
/// the clock's range).
constexpr std::uint64_t kMaxPeriodSeconds = std::uint64_t{100} * 365 * 24 * 3600;

Task<void> publish_active_orders(std::chrono::seconds period, SharedActiveOrders orders,
                                 broadcast::Sender<std::vector<ActiveOrder>> tx, base::async::StopReceiver alive) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ticker = base::async::interval(period);
    for (;;) {
        auto next = co_await (ticker.tick() || alive.wait());
        if (next.index() == 1) co_return;
        if (!tx.send(orders->snapshot())) KV_DEBUG(kTarget, "Failed to forward active order");
    }
}

struct ForwardTexts {
    const char* send_failed;      // followed by the send error
    const char* recv_failed;      // followed by the receive error
    const char* recv_suffix = "";  // after the receive error
};

// Copies the trader's values to one subscriber until its stop, until the subscriber has let go
// of its receiver, or a failure. Once the trader is gone its channel closes (the trader and every
// task sending on it end with it), which ends the forwarder with the closed channel's record.
// `lease` keeps what feeds the trader's channel open while the forwarder runs.
template <class T>
Task<void> forward_values(broadcast::Receiver<T> source, base::async::StopReceiver stop, broadcast::Sender<T> sink,
                          ForwardTexts texts, std::shared_ptr<void> lease) {
    for (;;) {
        // The sink is ready once its receivers have left.
        auto next = co_await base::async::select(stop, sink, source);
        if (next.index() != 2) co_return;
        auto value = std::get<2>(std::move(next));
        if (!value) {
            // A closed source is the trader's normal end; a lagging one lost values.
            if (value.error().is_closed())
                KV_DEBUG(kTarget, "{}{}{}", texts.recv_failed, value.error().to_string(), texts.recv_suffix);
            else
                KV_ERROR(kTarget, "{}{}{}", texts.recv_failed, value.error().to_string(), texts.recv_suffix);
            co_return;
        }
        // A send fails only once every receiver has gone: the subscriber let go as the value came
        // (a run cancelled as its updates arrive), its end as the select above reads it.
        if (auto sent = sink.send(std::move(*value)); !sent) {
            KV_DEBUG(kTarget, "{}{}", texts.send_failed, sent.error().to_string());
            co_return;
        }
    }
}

template <class T>
Stream<T> subscribe_through(const broadcast::Receiver<T>& source, base::async::StopReceiver stop, ForwardTexts texts,
                            std::shared_ptr<void> lease = {}) {
    auto [tx, rx] = broadcast::channel<T>(ExchangeTrader::kChannelCapacity);
    base::async::spawn(
        forward_values<T>(source.resubscribe(), std::move(stop), std::move(tx), texts, std::move(lease)));
    return std::move(rx);
}

/// Closes the order streams when the last subscription lets go of them.
struct StreamLease {
    explicit StreamLease(std::pair<base::async::StopSender, base::async::StopReceiver> signal)
        : close(std::move(signal.first)), closed(std::move(signal.second)) {}
    StreamLease(const StreamLease&) = delete;
    StreamLease& operator=(const StreamLease&) = delete;
    base::async::StopSender close;
    base::async::StopReceiver closed;
    ~StreamLease() { close.send(); }
};

constexpr ForwardTexts kOrderUpdateTexts{"Failed to forward order update to client's order update channel: ",
                                         "Failed to receive order update from ExchangeTrader: "};
constexpr ForwardTexts kTradeTexts{"Failed to forward opened trade to client's opened trade channel: ",
                                   "Failed to received opened trade from ExchangeTrader: ", ","};
constexpr ForwardTexts kActiveOrderTexts{"Failed to forward market updates to client's closed treade channel: ",
                                         "Failed to receive active order intervals from ExchangeTrader: "};

/// Whether a placement that failed with `error` may all the same have been placed: its answer
/// did not settle it, and some of it may have been written.
bool maybe_placed(const zv_core::RestApiError& error) {
    const zv_core::ExchangeError* exchange_error = error.exchange_error();
    if (exchange_error == nullptr || exchange_error->delivery == zv_core::Delivery::NotSent) return false;
    using Kind = zv_core::ExchangeErrorType::Kind;
    const Kind kind = exchange_error->error_type.kind();
    return kind == Kind::FateUnknown || kind == Kind::Timeout || kind == Kind::ServiceUnavailable;
}

/// Waits `wait`, then awaits `attempt`: nothing should the trader end or the last subscription
/// let go first.
template <class T>
Task<std::optional<T>> attempt_after(std::chrono::milliseconds wait, Task<T> attempt, base::async::StopReceiver alive,
                                     base::async::StopReceiver unused) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto waited = co_await (base::async::sleep(wait) || alive.wait() || unused.wait());
    if (waited.index() != 0) co_return std::nullopt;
    auto done = co_await (std::move(attempt) || alive.wait() || unused.wait());
    if (done.index() != 0) co_return std::nullopt;
    co_return std::get<0>(std::move(done));
}

}  // namespace

LookUpPace order_look_up_pace(Exchange exchange) {
    using namespace std::chrono_literals;
    switch (exchange) {
        // One request of weight 1 a look-up: at most 600 a minute, a quarter of the IP's 2400.
        case Exchange::BinanceLinear:
        case Exchange::BinanceInverse:
            return {20, 100ms};
        // One request a look-up (a stop's two): at most 20 each 2 s, a third of the 60 allowed.
        case Exchange::OkxLinear:
        case Exchange::OkxInverse:
        case Exchange::OkxOption:
        case Exchange::OkxSpot:
        case Exchange::OkxSpotMargin:
            return {10, 200ms};
        // Up to two requests a look-up to the realtime list, one to the history: at most 8 to
        // each a second, under the 10 a second allowed by default.
        case Exchange::BybitSpot:
        case Exchange::BybitLinear:
        case Exchange::BybitInverse:
        case Exchange::BybitOption:
            return {2, 500ms};
        default:
            return {5, 200ms};
    }
}

namespace {

/// Whether `status` is an order's end: nothing follows it.
bool is_end(zv_core::OrderStatus status) {
    using Status = zv_core::OrderStatus;
    return status == Status::Filled || status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
           status == Status::Deactivated || status == Status::Rejected;
}

/// The stages of one order's life, the same on every market: a stop waits for its trigger, is
/// triggered, and from then on lives as the order it placed (open, partly filled) until its end.
/// A plain order starts at Open.
enum class Stage : std::uint8_t { Untriggered, Triggered, Open, PartlyFilled, Ended };

/// How far `update` says its order has come. A fill shows the order partly filled at least,
/// whatever status it is read with (a stop's record that carries its order's fill).
Stage stage_of(const zv_core::UnifiedOrderUpdate& update) {
    using Status = zv_core::OrderStatus;
    if (is_end(update.status)) return Stage::Ended;
    if (update.filled_size > 0.0 || update.status == Status::PartiallyFilled) return Stage::PartlyFilled;
    if (update.status == Status::Untriggered) return Stage::Untriggered;
    if (update.status == Status::Triggered) return Stage::Triggered;
    return Stage::Open;
}

/// Whether the venue stamped both `update` and `last` with the time of their change, and
/// `update`'s is the older: a state the venue had already changed when `last` was read.
bool changed_before(const zv_core::UnifiedOrderUpdate& update, const zv_core::UnifiedOrderUpdate& last) {
    const base::time::UtcDateTime unstamped{};
    return update.updated_time != unstamped && last.updated_time != unstamped && update.updated_time < last.updated_time;
}

/// Whether `update` tells something `last` (the order's update delivered before) did not: it is
/// further on in the order's life (Stage), or at the same stage more filled, or at the same stage
/// and fill another size, price or trigger (an amendment, a trigger moved) changed no earlier
/// than `last` by the venue's time of change. Nothing that is less filled, or at an earlier
/// stage, is news: it is a delayed or repeated update (a stream's push of a trigger arriving
/// after a look-up read the order it placed, a look-up reading a stop as triggered while the
/// stream told of its order already); nor is an amendment the venue made before the one
/// delivered (its push arriving after a look-up read the later one), nor another status at the
/// same stage and fill, nor being read as a stop rather than the order a stop placed (a stream
/// that missed the stop's trigger reads that order by its own type, a look-up by the stop's).
/// Where either carries no time of change, another size, price or trigger is news.
bool tells_more(const zv_core::UnifiedOrderUpdate& update, const zv_core::UnifiedOrderUpdate& last) {
    if (update.filled_size < last.filled_size) return false;
    const Stage now = stage_of(update);
    const Stage before = stage_of(last);
    if (now != before) return now > before;
    if (update.filled_size != last.filled_size) return true;
    if (changed_before(update, last)) return false;
    const bool retyped = update.order_type != last.order_type && update.order_type.is_stop() == last.order_type.is_stop();
    return update.size != last.size || update.price != last.price || retyped;
}

/// Whether `update` is further on in its order's life than `last`, or at the same stage more
/// filled: what no state read earlier can be.
bool advances(const zv_core::UnifiedOrderUpdate& update, const zv_core::UnifiedOrderUpdate& last) {
    if (update.filled_size < last.filled_size) return false;
    const Stage now = stage_of(update);
    const Stage before = stage_of(last);
    return now != before ? now > before : update.filled_size > last.filled_size;
}

/// The turns of one market's look-ups, by the pace it keeps (LookUpPace): the requests' pace of
/// the REST clients, one lane, `burst` at once and then one each `pause`. A look-up taken late
/// (a slow answer before it) pushes the later turns back, so the pace holds however the answers come.
class LookUpTurns {
public:
    explicit LookUpTurns(LookUpPace pace) : pace_(pace) {}
    const LookUpPace& pace() const { return pace_; }
    /// Waits for the next look-up's turn.
    Task<void> take() {
        if (pace_.pause <= std::chrono::milliseconds::zero()) co_return;
        const std::size_t burst = std::max<std::size_t>(pace_.burst, 1);
        co_await requests_.turn("order look-ups", zv_core::client::rest::RequestRate{burst, pace_.pause, burst});
    }

private:
    LookUpPace pace_;
    zv_core::client::rest::RequestPace requests_;
};

}  // namespace

/// korvane's own orders on each market whose order stream the trader follows, from their
/// placement until their end has been delivered, each with the last update delivered of it.
/// An order stream that was down pushed nothing of them meanwhile: once it is open again, every
/// one not ended is looked up. Its updates, pushed or looked up, reach the strategy once each,
/// in order: one that tells nothing more than the last delivered (repeated, or delayed behind a
/// newer one) is dropped. An order the market refused is no order, and is forgotten.
/// Every order of a market, korvane's or not, ends once: nothing of it is delivered after its
/// end (EndedOrders), the ends remembered however often the market's stream opens again.
struct OrderLedger {
    struct Placed {
        CurrencyPair symbol;
        std::string client_order_id;
    };
    /// Where hearing from an order stands: the ledger's count of updates of kept orders received
    /// (on every market), and where the connection it came from stood (OrderUpdateStream::
    /// read_connection); for a mark, the stream's count of connections known lost as it was taken
    /// (OrderUpdateStream::losses).
    struct HeardMark {
        std::uint64_t received = 0;
        std::uint64_t connection = 0;
    };
    /// A look-up's answer: `asked` is the ledger's count of updates received as it was asked
    /// (received()), `losses` the stream's count of lost connections as its round began. A push
    /// of the order received since, from a connection up after that, may be newer than the
    /// answer: then the answer is news only if it is further on (advances), and what else
    /// changed since that push the stream pushes in turn.
    struct LookedUp {
        std::uint64_t asked = 0;
        std::uint64_t losses = 0;
    };

    /// At most this many orders of one market are kept open; past that the oldest is let go,
    /// with a WARNING. As many of its ends are remembered (EndedOrders::kRemembered).
    static constexpr std::size_t kKept = 10'000;

    /// Starts following `exchange`'s orders afresh (its order stream is about to open); what its
    /// follower is told to forget by is the generation returned.
    std::uint64_t follow(Exchange exchange) {
        std::lock_guard lock(mutex_);
        Market& market = markets_[exchange];
        market = Market{};
        market.generation = ++generations_;
        return market.generation;
    }
    /// Stops following `exchange` (its order stream has closed): nothing of it is kept, unless a
    /// later follower has begun meanwhile.
    void forget(Exchange exchange, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (auto market = markets_.find(exchange); market != markets_.end() && market->second.generation == generation)
            markets_.erase(market);
    }
    void placing(Exchange exchange, const CurrencyPair& symbol, const std::string& client_order_id) {
        std::lock_guard lock(mutex_);
        // A rejection pushed under the client id alone ended no order: this placement's own end
        // is news.
        if (auto ended = ended_.find(exchange); ended != ended_.end()) ended->second.placing_again(client_order_id);
        auto market = markets_.find(exchange);
        if (market == markets_.end() || client_order_id.empty()) return;
        Market& kept = market->second;
        if (kept.open.contains(client_order_id)) return;
        if (kept.order.size() >= kKept) {
            KV_WARN(kTarget,
                    "[{}]: more than {} of korvane's orders are open; the oldest, {}, is no longer looked up should "
                    "its order stream be down, and its updates are delivered as they come, a repeat among them",
                    exchange, kKept, kept.order.front());
            kept.open.erase(kept.order.front());
            kept.order.pop_front();
        }
        kept.order.push_back(client_order_id);
        kept.open.emplace(client_order_id, Open{symbol, {}, {}, {}, std::prev(kept.order.end())});
    }
    void refused(Exchange exchange, const std::string& client_order_id) {
        std::lock_guard lock(mutex_);
        auto market = markets_.find(exchange);
        if (market == markets_.end()) return;
        Market& kept = market->second;
        auto open = kept.open.find(client_order_id);
        if (open == kept.open.end() || !open->second.last.empty()) return;  // updates came: it is an order
        kept.order.erase(open->second.placed);
        kept.open.erase(open);
    }
    /// Whether `update` of `exchange` is to be delivered: none of an order (of an exchange order
    /// under a client id: a client id may name two, a stop and the order it placed) after its
    /// end; any other of an order korvane does not keep; of one it keeps, its end, once, and
    /// before it one that tells more than the last delivered of that exchange order. The first
    /// end under a client id ends what korvane keeps of it. Every update of a kept order counts
    /// as hearing from it (heard_mark), delivered or not.
    /// `connection` is where the connection it came from stood as it was read
    /// (OrderUpdateStream::read_connection; for a look-up, as a connection up as the round asking
    /// it began).
    /// `looked_up`: the update is a look-up's answer, asked as it says, never ordered before a
    /// newer push already delivered.
    bool admit(Exchange exchange, const zv_core::UnifiedOrderUpdate& update, std::uint64_t connection,
               std::optional<LookedUp> looked_up = std::nullopt) {
        std::lock_guard lock(mutex_);
        zv_exchanges::EndedOrders& ended = ended_[exchange];
        if (ended.ended(update)) return false;
        auto market = markets_.find(exchange);
        if (market == markets_.end() || update.client_order_id.empty()) return ended.admit(update);
        Market& kept = market->second;
        auto open = kept.open.find(update.client_order_id);
        if (open == kept.open.end()) return ended.admit(update);
        // A repeat shows the order is held and its updates come as much as news does.
        open->second.heard = HeardMark{++received_, connection};
        const HeardMark pushed = open->second.pushed;
        if (!looked_up) open->second.pushed = open->second.heard;
        const bool pushed_since = looked_up && pushed.received > looked_up->asked && pushed.connection > looked_up->losses;
        auto& last = open->second.last;
        if (!is_end(update.status)) {
            if (auto before = last.find(update.exchange_order_id);
                before != last.end() &&
                !(pushed_since ? advances(update, before->second) : tells_more(update, before->second)))
                return false;
            last.insert_or_assign(update.exchange_order_id, update);
            return true;
        }
        // The end is delivered whatever fill it reads, though less than an update delivered
        // before: nothing follows it, and it is the venue's last word. It may read less for no
        // loss: a part summed a hair over what the venue's end rounds it to, or a stop whose
        // look-up read it with its order's fill and whose end, on Binance, carries 0 once that
        // fill was reported under the order's own id (the end then names that order in
        // `fill_order_id`, the fill counted there and never again here).
        kept.order.erase(open->second.placed);
        kept.open.erase(open);
        ended.end(update);
        return true;
    }
    /// Where the updates received stand now, `losses` of the stream's connections known lost:
    /// what unheard() counts from, only an update of a connection not among them to be heard.
    HeardMark heard_mark(std::uint64_t losses) {
        std::lock_guard lock(mutex_);
        return HeardMark{received_, losses};
    }
    /// The count of updates of kept orders received so far (LookedUp::asked).
    std::uint64_t received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    /// Those of `ids` korvane still keeps open on `exchange` (not ended, not refused, not let go)
    /// with no update of theirs received since `mark` (heard_mark) from a connection still up as
    /// the mark was taken or made since, delivered or not: an update received before it (before
    /// an outage, say), pushed by a connection lost before it though read after, or vouched for by
    /// no connection, tells nothing of what the order did after.
    std::vector<std::string> unheard(Exchange exchange, const std::vector<std::string>& ids, HeardMark mark) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        auto market = markets_.find(exchange);
        if (market == markets_.end()) return out;
        for (const std::string& id : ids)
            if (auto open = market->second.open.find(id); open != market->second.open.end() &&
                (open->second.heard.received <= mark.received || open->second.heard.connection <= mark.connection))
                out.push_back(id);
        return out;
    }
    /// The orders of `exchange` not ended, in the order they were placed.
    std::vector<Placed> open_orders(Exchange exchange) {
        std::lock_guard lock(mutex_);
        std::vector<Placed> out;
        auto market = markets_.find(exchange);
        if (market == markets_.end()) return out;
        for (const std::string& id : market->second.order)
            out.push_back(Placed{market->second.open.at(id).symbol, id});
        return out;
    }

private:
    struct Open {
        CurrencyPair symbol;
        std::map<std::string, zv_core::UnifiedOrderUpdate> last;  // by exchange order id
        HeardMark heard;  // at its latest update; a count of 0: none
        HeardMark pushed;  // at its latest update the stream pushed
        std::list<std::string>::iterator placed;  // its place in Market::order
    };
    struct Market {
        std::unordered_map<std::string, Open> open;
        std::list<std::string> order;  // the open ones' client ids, as placed
        std::uint64_t generation = 0;
    };

    std::mutex mutex_;
    std::map<Exchange, Market> markets_;
    std::map<Exchange, zv_exchanges::EndedOrders> ended_;  // kept as a market is followed again
    std::uint64_t generations_ = 0;
    std::uint64_t received_ = 0;  // updates of kept orders received so far, on every market
};

namespace {

/// One market's order updates on their way to the strategy: whatever the stream or a look-up
/// gives goes through its ledger.
struct MarketUpdates {
    Exchange exchange;
    std::string id;  // "BybitLinear(Mainnet)"
    SharedRestClient rest;
    std::shared_ptr<OrderLedger> ledger;
    std::uint64_t generation;  // of the ledger's following
    broadcast::Sender<zv_core::UnifiedOrderUpdate> tx;
    std::shared_ptr<LookUpTurns> turns;  // every look-up of the market, round after round
    /// Held from an update's admission to its send: the stream's reader and the look-ups deliver
    /// from tasks of their own, and what the ledger admitted later goes out later.
    std::shared_ptr<std::mutex> delivering = std::make_shared<std::mutex>();

    /// `connection`, `looked_up`: as OrderLedger::admit reads them.
    void deliver(zv_core::UnifiedOrderUpdate update, std::uint64_t connection,
                 std::optional<OrderLedger::LookedUp> looked_up = std::nullopt) const {
        std::lock_guard lock(*delivering);
        if (!ledger->admit(exchange, update, connection, looked_up)) return;
        // A send fails only when no subscription is left to read it: the last one has just let go
        // (a run's end), and its lease closes this stream a moment later. No one lost the update.
        if (auto sent = tx.send(std::move(update)); !sent)
            KV_DEBUG(kTarget, "Failed to forward order to order_update channel: {}", sent.error().to_string());
    }
};

/// An order whose look-up failed to the end: its client id, and what was asked and why it failed.
struct NotLookedUp {
    std::string client_order_id;
    std::string why;
};

// Waits `wait` for updates of the orders `lost` names, then names in an ERROR those of which
// none came since `mark` (the ledger's heard_mark as the stream was known open again):
// what they did while the stream was down will not arrive. One whose update came
// was only not yet held by the exchange when it was looked up (its placement on its way), or its
// look-up met a passing fault: its updates arrive, and it is no loss. Nothing should the trader
// end or the last subscription let go first.
Task<void> name_unheard(MarketUpdates market, std::vector<NotLookedUp> lost, OrderLedger::HeardMark mark,
                        std::chrono::milliseconds wait, base::async::StopReceiver alive,
                        base::async::StopReceiver unused) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto waited = co_await (base::async::sleep(wait) || alive.wait() || unused.wait());
    if (waited.index() != 0) co_return;
    std::vector<std::string> ids;
    for (const NotLookedUp& order : lost) ids.push_back(order.client_order_id);
    const std::vector<std::string> unheard = market.ledger->unheard(market.exchange, ids, mark);
    std::vector<std::string> named;
    for (NotLookedUp& order : lost)
        if (std::find(unheard.begin(), unheard.end(), order.client_order_id) != unheard.end())
            named.push_back(std::move(order.why));
    if (named.size() < lost.size())
        KV_INFO(kTarget, "[{}]: {} of the order(s) that could not be looked up had updates since", market.id,
                lost.size() - named.size());
    if (!named.empty())
        KV_ERROR(kTarget,
                 "[{}]: The order stream is open again, but {} order(s) placed on it cannot be looked up, and what "
                 "they did while it was down will not arrive: {}",
                 market.id, named.size(), fmt::join(named, "; "));
}

/// The look-up rounds of one market, asked for by its order stream's reader each time the
/// stream is known open again after being down, and run by a task of their own beside that
/// reader (look_up_rounds), so that what the stream pushes meanwhile is delivered as it comes.
/// A round asked while one runs supersedes it: the orders the running one has looked up so far
/// may have changed again in the later outage, so the later round looks up every order anew,
/// but first those the superseded one had not reached (leave): however often the stream comes
/// back, every order is looked up within as many look-ups as there are orders.
class LookUpRounds {
public:
    struct Round {
        OrderLedger::HeardMark mark;
        std::uint64_t number = 0;
    };
    LookUpRounds() : LookUpRounds(mpsc::unbounded_channel<base::Unit>()) {}
    /// Asks for a round from `mark` (the ledger's heard_mark as the stream was known open again).
    void ask(OrderLedger::HeardMark mark) {
        {
            std::lock_guard lock(mutex_);
            wanted_ = mark;
            ++asked_;
        }
        (void)wake_.send(base::Unit{});
    }
    /// The latest round asked and not yet taken.
    std::optional<Round> take() {
        std::lock_guard lock(mutex_);
        if (!wanted_) return std::nullopt;
        Round round{*wanted_, asked_};
        wanted_.reset();
        return round;
    }
    /// Whether a round was asked after `round`.
    bool superseded(const Round& round) const {
        std::lock_guard lock(mutex_);
        return asked_ != round.number;
    }
    /// Ready once a round has been asked.
    mpsc::Receiver<base::Unit>& asked() { return asked_rx_; }
    /// A superseded round's orders not yet looked up (`left`), in the order it would have asked
    /// them: the next round asks them first.
    void leave(std::vector<std::string> left) {
        std::lock_guard lock(mutex_);
        left_ = std::move(left);
    }
    /// `orders` (the market's open ones, as placed) in the order a round takes them: those the
    /// round superseded last left, in its order, then the others as placed.
    std::vector<OrderLedger::Placed> in_turn(std::vector<OrderLedger::Placed> orders) {
        std::vector<std::string> left;
        {
            std::lock_guard lock(mutex_);
            left = std::exchange(left_, {});
        }
        if (left.empty()) return orders;
        std::map<std::string, std::size_t> rank;
        for (std::size_t i = 0; i < left.size(); ++i) rank.emplace(left[i], i);
        const auto others = std::stable_partition(orders.begin(), orders.end(), [&](const OrderLedger::Placed& order) {
            return rank.contains(order.client_order_id);
        });
        std::sort(orders.begin(), others, [&](const OrderLedger::Placed& a, const OrderLedger::Placed& b) {
            return rank.at(a.client_order_id) < rank.at(b.client_order_id);
        });
        return orders;
    }

private:
    explicit LookUpRounds(std::pair<mpsc::UnboundedSender<base::Unit>, mpsc::Receiver<base::Unit>> channel)
        : wake_(std::move(channel.first)), asked_rx_(std::move(channel.second)) {}

    mutable std::mutex mutex_;
    std::optional<OrderLedger::HeardMark> wanted_;
    std::uint64_t asked_ = 0;
    std::vector<std::string> left_;  // by the round superseded last, in its order
    mpsc::UnboundedSender<base::Unit> wake_;
    mpsc::Receiver<base::Unit> asked_rx_;
};

/// How a round of look-ups ended.
enum class RoundEnd { Done, Superseded, Stopped };

// Looks up, one by one in the order they were placed, korvane's orders on the market that have
// not ended, and delivers each one's latest update; one that cannot be looked up is named in a
// WARNING, and in an ERROR unless an update of it arrives meanwhile (name_unheard). The round's
// mark is the ledger's heard_mark taken the moment the stream was known open again, before
// anything from its new connection went through the ledger: only what comes after it shows an
// order that cannot be looked up was no loss. Each answer goes through the ledger beside the
// stream's pushes, which are delivered meanwhile (OrderLedger::LookedUp orders them). Stopped
// should the trader end or the last subscription let go first; superseded as soon as a later
// round is asked, with nothing said of the orders this one could not look up.
Task<RoundEnd> deliver_looked_up(const MarketUpdates& market, LookUpRounds& rounds, LookUpRounds::Round round,
                                 base::async::StopReceiver alive, base::async::StopReceiver unused) {
    using namespace boost::asio::experimental::awaitable_operators;
    const OrderLedger::HeardMark mark = round.mark;
    std::vector<NotLookedUp> lost;
    auto orders = rounds.in_turn(market.ledger->open_orders(market.exchange));
    const std::size_t round_size = orders.size();
    if (!orders.empty())
        KV_INFO(kTarget,
                "[{}]: Looking up {} order(s) whose updates the order stream may have missed, beside what it pushes",
                market.id, orders.size());
    const LookUpPace& pace = market.turns->pace();
    std::vector<OrderLedger::Placed> failed;
    // Gives way to the later round, leaving it the orders of this pass from `next` on and those
    // that failed in it, to ask first.
    const auto superseded = [&](std::size_t next) {
        KV_DEBUG(kTarget, "[{}]: The look-ups asked at the order stream's return {} give way to a later return's",
                 market.id, round.number);
        std::vector<std::string> left;
        for (std::size_t i = next; i < orders.size(); ++i) left.push_back(orders[i].client_order_id);
        for (const OrderLedger::Placed& order : failed) left.push_back(order.client_order_id);
        rounds.leave(std::move(left));
        return RoundEnd::Superseded;
    };
    for (std::size_t asked = 1;; ++asked) {
        failed.clear();
        std::vector<std::string> why;  // of each failed, in its order
        for (std::size_t next = 0; next < orders.size(); ++next) {
            const OrderLedger::Placed& order = orders[next];
            if (!market.rest) {
                lost.push_back({order.client_order_id, fmt::format("{} (no REST client)", order.client_order_id)});
                continue;
            }
            if (rounds.superseded(round)) co_return superseded(next);
            auto waited = co_await (market.turns->take() || alive.wait() || unused.wait());
            if (waited.index() != 0) co_return RoundEnd::Stopped;
            if (rounds.superseded(round)) co_return superseded(next);  // its turn is the next round's loss
            const OrderLedger::LookedUp looked_up{market.ledger->received(), mark.connection};
            auto looking_up = market.rest->get_order_update(order.symbol, order.client_order_id);
            auto answer = co_await (std::move(looking_up) || alive.wait() || unused.wait());
            if (answer.index() != 0) co_return RoundEnd::Stopped;
            auto& update = std::get<0>(answer);
            if (!update) {
                why.push_back(fmt::format("{} ({})", order.client_order_id, update.error().to_string()));
                failed.push_back(order);
                continue;
            }
            // What a look-up answers is of a moment after the loss, as a push of a connection up
            // then: it shows the order heard from in this round, not in one after a later loss.
            market.deliver(std::move(*update), mark.connection + 1, looked_up);
        }
        if (failed.empty()) break;
        // A look-up that failed may have met a passing fault (a rate limit, a 5xx, no answer in
        // time): it is asked again after growing waits, before its order is said lost.
        if (asked > pace.retries) {
            for (std::size_t i = 0; i < failed.size(); ++i)
                lost.push_back({failed[i].client_order_id, fmt::format("{}, asked {} times", std::move(why[i]), asked)});
            break;
        }
        const auto wait = pace.retry_after * (std::int64_t{1} << std::min<std::size_t>(asked - 1, 10));
        KV_WARN(kTarget, "[{}]: {} order(s) could not be looked up ({}); asking again in {} ms", market.id,
                failed.size(), fmt::join(why, "; "), wait.count());
        auto waited = co_await (base::async::sleep(wait) || alive.wait() || unused.wait());
        if (waited.index() != 0) co_return RoundEnd::Stopped;
        if (rounds.superseded(round)) co_return superseded(orders.size());
        orders = std::move(failed);
    }
    const std::size_t looked_up = round_size - lost.size();
    if (round_size > 0)
        KV_INFO(kTarget, "[{}]: Looked up {} order(s): what they did while the order stream was down is delivered",
                market.id, looked_up);
    if (!lost.empty()) {
        std::vector<std::string> texts;
        for (const NotLookedUp& order : lost) texts.push_back(order.why);
        KV_WARN(kTarget,
                "[{}]: {} order(s) placed on it cannot be looked up ({}); each is named in an ERROR unless an "
                "update of it arrives within {} ms",
                market.id, lost.size(), fmt::join(texts, "; "), pace.heard_within.count());
        // Waited for beside the stream's updates, which are what can show it was no loss; with no
        // wait, said at once.
        if (pace.heard_within > std::chrono::milliseconds::zero())
            base::async::spawn(name_unheard(market, std::move(lost), mark, pace.heard_within, alive, unused));
        else
            co_await name_unheard(market, std::move(lost), mark, pace.heard_within, alive, unused);
    }
    KV_DEBUG(kTarget, "[{}]: The look-ups asked at the order stream's return {} have ended: {} of {} order(s) looked up",
             market.id, round.number, looked_up, round_size);
    co_return RoundEnd::Done;
}

// Runs the market's look-up rounds as they are asked (LookUpRounds), one at a time, the latest
// asked first, until the trader ends or no subscription is left.
Task<void> look_up_rounds(MarketUpdates market, std::shared_ptr<LookUpRounds> rounds, base::async::StopReceiver alive,
                          base::async::StopReceiver unused) {
    for (;;) {
        auto round = rounds->take();
        if (!round) {
            auto woken = co_await base::async::select(alive, unused, rounds->asked());
            if (woken.index() != 2) co_return;
            continue;
        }
        auto delivering = deliver_looked_up(market, *rounds, *round, alive, unused);
        if (co_await std::move(delivering) == RoundEnd::Stopped) co_return;
    }
}

// Reads one order stream until the trader ends or no subscription is left, delivering every
// update as it comes. Each time the stream says it is open again after losing its connection, a
// round of look-ups of korvane's orders on the market that have not ended is asked of
// look_up_rounds, which runs beside it.
Task<void> read_order_stream(std::unique_ptr<OrderUpdateStream> stream, const MarketUpdates& market, LookUpRounds& rounds,
                             base::async::StopReceiver alive, base::async::StopReceiver unused) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::uint64_t reopenings = stream->reopenings();
    for (;;) {
        auto next = co_await (stream->next() || alive.wait() || unused.wait());
        if (next.index() != 0) break;  // dropping the stream closes its connection
        // Known open again as next() returns. What it returned, as what follows, may still be
        // a lost connection's (read after the new one was made): only what a connection up as
        // the mark is taken gives, one made again or one that stayed up, shows that its orders
        // are heard from again.
        const std::uint64_t now = stream->reopenings();
        const bool reopened = now != reopenings;
        reopenings = now;
        const std::uint64_t losses = stream->losses();
        const OrderLedger::HeardMark mark = market.ledger->heard_mark(losses);
        std::uint64_t connection = stream->read_connection();
        // Read while its connection was up, but before a loss known now (one made between the
        // read and this mark): it shows nothing of what its orders did after that loss.
        if (connection == OrderUpdateStream::kConnectionUp && stream->read_losses() < losses)
            connection = stream->read_losses();
        for (auto& update : std::get<0>(next)) market.deliver(std::move(update), connection);
        if (reopened) {
            KV_INFO(kTarget, "[{}]: The order stream's lost connection is made again", market.id);
            rounds.ask(mark);
        }
    }
}

// Reads one order stream and, beside it, looks up korvane's orders on the market that have not
// ended each time the stream is back (read_order_stream, look_up_rounds), from `first_round` at
// once when given (the stream was down as it opened); forgets the market's orders once both
// end, with the trader or once no subscription is left.
Task<void> listen_order_updates(std::unique_ptr<OrderUpdateStream> stream, MarketUpdates market,
                                base::async::StopReceiver alive, base::async::StopReceiver unused,
                                std::optional<OrderLedger::HeardMark> first_round = std::nullopt) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto rounds = std::make_shared<LookUpRounds>();
    if (first_round) rounds->ask(*first_round);
    auto reading = read_order_stream(std::move(stream), market, *rounds, alive, unused);
    auto looking_up = look_up_rounds(market, rounds, alive, unused);
    co_await (std::move(reading) && std::move(looking_up));
    market.ledger->forget(market.exchange, market.generation);
}

/// What opening one market's order stream takes.
struct OrderStreamOpening {
    OrderStreamOpener open;
    zv_core::ExchangeCredentials entry;
    std::string topic;
    std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
    client::SharedCache cache;

    Task<Outcome<std::unique_ptr<OrderUpdateStream>>> operator()() const { return open(entry, topic, symbols, cache); }
};

// One market's order stream whose opening failed (`why`): opened again after growing waits for
// as long as that fails, each failure an ERROR naming the market. Once open, it is read as
// listen_order_updates reads it, and korvane's orders on the market that have not ended are
// looked up beside it and their latest updates delivered (deliver_looked_up). Ends with the
// trader or once no subscription is left.
Task<void> open_and_listen(OrderStreamOpening opening, std::string why, zv_core::client::ws::GrowingWait waits,
                           MarketUpdates market, base::async::StopReceiver alive, base::async::StopReceiver unused) {
    std::unique_ptr<OrderUpdateStream> stream;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(waits.take());
        KV_ERROR(kTarget,
                 "[{}]: The order stream cannot be opened ({}); opening it again in {} ms (once it is open, what it "
                 "pushes is delivered as it comes, and korvane's orders on it that have not ended are looked up "
                 "beside it, what they did meanwhile delivered as each answer comes)",
                 market.id, why, wait.count());
        auto attempt = opening();
        auto opened = co_await attempt_after(wait, std::move(attempt), alive, unused);
        if (!opened) {
            market.ledger->forget(market.exchange, market.generation);  // no one is left to tell
            co_return;
        }
        if (*opened) {
            stream = std::move(**opened);
            break;
        }
        why = opened->error().message();
    }
    KV_INFO(kTarget, "Subscribed to {}'s private order updates", market.id);
    const OrderLedger::HeardMark mark = market.ledger->heard_mark(stream->losses());
    co_await listen_order_updates(std::move(stream), std::move(market), std::move(alive), std::move(unused), mark);
}

// Hands one position stream to the caller until the trader ends, the caller's stop or either
// side leaves. Ending drops the listener's receiver, which ends the listener and closes its
// connection.
Task<void> forward_positions(PositionUpdates upstream, mpsc::UnboundedSender<std::vector<zv_core::UnifiedPosition>> sink,
                             base::async::StopReceiver alive, base::async::StopReceiver until) {
    for (;;) {
        // The sink is ready once its receiver has left.
        auto next = co_await base::async::select(alive, until, sink, upstream);
        if (next.index() != 3) co_return;
        auto positions = std::get<3>(std::move(next));
        if (!positions) co_return;
        if (!sink.send(std::move(*positions))) co_return;
    }
}

Position position_of(CurrencyPair symbol) { return Position{std::move(symbol), {}, {}}; }

/// Puts `data` on the side `side` names of `position`; a closed side changes nothing.
void take_side(Position& position, PositionData data, zv_core::PositionSide side) {
    using Side = zv_core::PositionSide;
    switch (side) {
        case Side::OneWayLong:
        case Side::HedgeLong:
            position.long_ = data;
            break;
        case Side::OneWayShort:
        case Side::HedgeShort:
            position.short_ = data;
            break;
        case Side::Closed:
            break;
    }
}

/// Puts one exchange position on its own side of `position`; a closed entry changes nothing.
void take_side(Position& position, const zv_core::UnifiedPosition& entry) {
    take_side(position, PositionData{entry.quantity, entry.entry_price}, entry.position_side);
}

}  // namespace

/// The latest positions each market's private stream pushed, by symbol; a market is listed once
/// its stream has pushed (an empty push included) and until the stream ends, and is down (with
/// why) from a failed opening or an end until its stream is open again. Each keeper of a
/// market's stream is a generation of its own: one that ends after its market's next one began
/// neither writes nor forgets what the next one keeps.
struct StreamPositions {
    /// A symbol's position as pushed, or why it is not known (nothing: no push yet).
    struct Known {
        std::optional<Position> position;
        std::optional<std::string> down;
    };

    std::mutex mutex;
    std::map<Exchange, std::map<CurrencyPair, Position>> held;
    std::map<Exchange, std::string> down;
    std::map<Exchange, std::uint64_t> generation;

    std::uint64_t begin(Exchange exchange) {
        std::lock_guard lock(mutex);
        held.erase(exchange);
        down.erase(exchange);
        return ++generation[exchange];
    }
    void take(Exchange exchange, std::uint64_t stream, const std::vector<zv_core::UnifiedPosition>& entries) {
        std::lock_guard lock(mutex);
        if (generation[exchange] != stream) return;
        auto& market = held[exchange];
        for (const auto& entry : entries) {
            auto [found, inserted] = market.try_emplace(entry.symbol, position_of(entry.symbol));
            Position& position = found->second;
            // A one-way entry is the whole position: the other side is gone.
            using Side = zv_core::PositionSide;
            if (entry.position_side == Side::OneWayLong || entry.position_side == Side::OneWayShort ||
                entry.position_side == Side::Closed)
                position.long_ = position.short_ = PositionData{};
            // A side pushed empty is flat, whatever price it still names.
            const double quantity = std::fabs(entry.quantity);
            take_side(position, quantity > 0 ? PositionData{quantity, entry.entry_price} : PositionData{},
                      entry.position_side);
        }
    }
    /// The stream is down: what it pushed is no longer current.
    void lost(Exchange exchange, std::uint64_t stream, std::string why) {
        std::lock_guard lock(mutex);
        if (generation[exchange] != stream) return;
        held.erase(exchange);
        down.insert_or_assign(exchange, std::move(why));
    }
    /// The stream is open again; nothing is known until it pushes.
    void reopened(Exchange exchange, std::uint64_t stream) {
        std::lock_guard lock(mutex);
        if (generation[exchange] == stream) down.erase(exchange);
    }
    /// The keeper has ended: what its stream pushed, or a late word of its connection, counts no more.
    void forget(Exchange exchange, std::uint64_t stream) {
        std::lock_guard lock(mutex);
        if (generation[exchange] != stream) return;
        held.erase(exchange);
        down.erase(exchange);
        ++generation[exchange];
    }
    Known position(Exchange exchange, const CurrencyPair& symbol) {
        std::lock_guard lock(mutex);
        if (auto gone = down.find(exchange); gone != down.end()) return {std::nullopt, gone->second};
        auto market = held.find(exchange);
        if (market == held.end()) return {};
        auto found = market->second.find(symbol);
        return {found == market->second.end() ? position_of(symbol) : found->second, std::nullopt};
    }
};

namespace {

/// Opens one private position stream of the entry's market, on a connection of its own.
Task<Outcome<PositionUpdates>> open_position_stream(std::span<const client::PositionDispatchRow> table,
                                                    zv_core::ExchangeCredentials entry, client::ReconnectConfig reconnect,
                                                    client::SharedCache cache) {
    const PrivateStreamSettings stream = private_stream_settings();
    auto pending = client::dispatch_position_listener(table, entry, std::nullopt, stream.settings, std::move(reconnect),
                                                      stream.heartbeat, std::move(cache));
    auto listener = co_await std::move(pending);
    if (!listener) co_return base::fail(base::Error("Failed creating a position listener: " + listener.error().to_string()));
    KV_INFO(kTarget, "Subscribed to {}({})'s private position updates", entry.exchange(), entry.environment());
    auto subscribing = (*listener)->listen_unified_positions();
    auto upstream = co_await std::move(subscribing);
    if (!upstream)
        co_return base::fail(base::Error("Failed creating a position listener channel: " + upstream.error().message()));
    co_return std::move(*upstream);
}

/// `reconnect`, telling `store` of the stream's connection: while a lost one is being replaced
/// the market is down, and what it pushed before is no longer current (the exchange does not
/// push again what changed meanwhile); once replaced, the next push is the position.
client::ReconnectConfig watched(client::ReconnectConfig reconnect, std::shared_ptr<StreamPositions> store,
                                Exchange exchange, std::uint64_t stream) {
    reconnect.chain_on_connect(client::ReconnectConfig::callback([store, exchange, stream] { store->reopened(exchange, stream); }));
    reconnect.on_disconnect = client::ReconnectConfig::callback([store, exchange, stream, then = reconnect.on_disconnect] {
        store->lost(exchange, stream, "its connection was lost; reconnecting");
        if (then) (*then)();
    });
    return reconnect;
}

/// What one market's position keeper needs to open its stream again.
struct PositionStreamOpening {
    std::span<const client::PositionDispatchRow> table;
    zv_core::ExchangeCredentials entry;
    client::ReconnectConfig reconnect;
    client::SharedCache cache;
};

// Keeps one market's pushed positions until the trader ends or the order streams close; what
// it kept is forgotten then, as nothing keeps it current. `opened` is the first opening's
// outcome. Should an opening fail or the stream end, the market is down (its position not
// known, saying why) and the stream is opened again after growing waits, each logged; the
// waits start afresh once an opening stayed up for the proving time.
Task<void> keep_positions(Outcome<PositionUpdates> opened, PositionStreamOpening opening,
                          std::shared_ptr<StreamPositions> store, std::uint64_t stream, base::async::StopReceiver alive,
                          base::async::StopReceiver unused) {
    using namespace boost::asio::experimental::awaitable_operators;
    const Exchange exchange = opening.entry.exchange();
    const std::string id = fmt::format("{}({})", exchange, opening.entry.environment());
    zv_core::client::ws::GrowingWait waits(opening.reconnect.first_growing_wait, opening.reconnect.longest_growing_wait);
    for (;;) {
        std::string why;
        if (opened) {
            store->reopened(exchange, stream);
            const auto since = std::chrono::steady_clock::now();
            for (;;) {
                auto next = co_await base::async::select(alive, unused, *opened);
                if (next.index() != 2) {
                    store->forget(exchange, stream);
                    co_return;
                }
                auto positions = std::get<2>(std::move(next));
                if (!positions) break;
                store->take(exchange, stream, *positions);
            }
            if (zv_core::client::ws::proved_itself(true, std::chrono::steady_clock::now() - since,
                                                   opening.reconnect.proving_time))
                waits.reset();
            why = "it has ended";
        } else {
            why = opened.error().message();
        }
        store->lost(exchange, stream, why);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(waits.take());
        KV_ERROR(kTarget, "[{}]: The position stream is down ({}); opening it again in {} ms", id, why, wait.count());
        auto attempt = open_position_stream(opening.table, opening.entry, opening.reconnect, opening.cache);
        auto next = co_await attempt_after(wait, std::move(attempt), alive, unused);
        if (!next) break;
        opened = std::move(*next);
        if (opened) KV_INFO(kTarget, "[{}]: The position stream is open again", id);
    }
    store->forget(exchange, stream);
}

}  // namespace

struct ExchangeTrader::Parts {
    std::map<Exchange, SharedRestClient> rest;
    runtime::LiveStrategyParams params;
    std::vector<zv_core::ExchangeCredentials> credentials;
    client::SharedCache cache;
    std::map<Exchange, TraderState> state;
    ExchangeTraderConnectors connectors;
};

ExchangeTrader::ExchangeTrader(Parts parts)
    : rest_(std::move(parts.rest)),
      candle_topics_(std::move(parts.params.candle_topics)),
      datasource_topics_(std::move(parts.params.datasource_topics)),
      credentials_(std::move(parts.credentials)),
      cache_(std::move(parts.cache)),
      order_update_tx_(broadcast::channel<zv_core::UnifiedOrderUpdate>(kChannelCapacity).first),
      order_update_rx_(order_update_tx_.subscribe()),
      trade_tx_(broadcast::channel<Trade>(kChannelCapacity).first),
      trade_rx_(trade_tx_.subscribe()),
      active_order_tx_(broadcast::channel<std::vector<ActiveOrder>>(kChannelCapacity).first),
      active_order_rx_(active_order_tx_.subscribe()),
      state_(std::move(parts.state)),
      open_order_stream_(std::move(parts.connectors.order_stream)),
      position_table_(parts.connectors.positions),
      position_reconnect_(std::move(parts.connectors.position_reconnect)),
      order_stream_waits_(parts.connectors.order_stream_waits),
      look_up_pace_(parts.connectors.look_up_pace ? std::move(parts.connectors.look_up_pace)
                                                  : std::function<LookUpPace(Exchange)>(order_look_up_pace)),
      stream_positions_(std::make_shared<StreamPositions>()),
      order_ledger_(std::make_shared<OrderLedger>()),
      alive_tx_(base::async::stop_signal().first),
      alive_(alive_tx_.subscribe()) {}

ExchangeTrader::~ExchangeTrader() { alive_tx_.send(); }

Task<Outcome<std::unique_ptr<ExchangeTrader>>> ExchangeTrader::create(
    std::optional<client::SharedCache> cache, std::vector<zv_core::ExchangeCredentials> credentials,
    runtime::LiveStrategyParams params, ExchangeTraderConnectors connectors) {
    client::SharedCache shared = cache && *cache ? std::move(*cache) : client::make_in_memory_cache(kDefaultCacheEntries);

    std::map<Exchange, SharedRestClient> rest;
    for (std::size_t index = 0; index < credentials.size(); ++index) {
        const auto& entry = credentials[index];
        auto pending = client::dispatch_rest_client(connectors.rest, entry, shared, connectors.rest_options);
        auto built = co_await std::move(pending);
        // With several markets, the one refused is named: its exchange and its place among the keys.
        if (!built)
            co_return base::fail(logged(fmt::format("Failed creating an exchange rest client for {} (exchange keys "
                                                    "entry {} of {}): {}",
                                                    entry.exchange(), index + 1, credentials.size(),
                                                    built.error().message())));
        rest.insert_or_assign(entry.exchange(), SharedRestClient(std::move(*built)));
    }

    auto topic_pairs = candle_topic_pairs(params.candle_topics);
    if (!topic_pairs) co_return base::fail(std::move(topic_pairs).error());
    const std::vector<CurrencyPair> pairs = std::move(*topic_pairs);

    std::map<Exchange, TraderState> states;
    for (const auto& entry : credentials) {
        const Exchange exchange = entry.exchange();
        TraderState state;
        state.bot_id = boost::uuids::random_generator()();
        const auto created_at = base::time::now();
        const SharedRestClient& rest_client = rest.at(exchange);
        for (const auto& pair : pairs) {
            if (std::find(state.symbols.begin(), state.symbols.end(), pair) == state.symbols.end())
                state.symbols.push_back(pair);
            state.market.try_emplace(pair, MarketData{std::nullopt, 0.0, 0.0, created_at, {}});
            state.trades.try_emplace(pair);
            std::optional<CurrencyPair> asked = pair;
            auto pending = rest_client->get_symbol_info(std::move(asked), std::nullopt);
            auto infos = co_await std::move(pending);
            if (!infos)
                co_return base::fail(base::Error(
                    fmt::format("Failed to retrieve symbol info for {}: {}", pair.to_string(), infos.error().to_string())));
            auto found = infos->find(pair.to_exchange_symbol(exchange));
            // Binance COIN-M answers one pair under the pair's letters run together ("BTCUSD"),
            // not under its contract's symbol ("BTCUSD_PERP").
            if (found == infos->end()) found = infos->find(pair.join(std::nullopt));
            if (found == infos->end())
                co_return base::fail(base::Error("Failed to retrieve symbol info for " + pair.to_string()));
            state.symbol_info.insert_or_assign(pair, found->second);
        }
        states.insert_or_assign(exchange, std::move(state));
    }

    const std::uint64_t interval = params.active_order_interval;
    std::vector<Exchange> publishing;
    for (const auto& entry : credentials) publishing.push_back(entry.exchange());

    std::unique_ptr<ExchangeTrader> trader(new ExchangeTrader(Parts{std::move(rest), std::move(params),
                                                                    std::move(credentials), std::move(shared),
                                                                    std::move(states), std::move(connectors)}));
    // An interval of 0 (the standalone trader) publishes nothing.
    if (interval > 0) {
        const std::chrono::seconds period(std::min(interval, kMaxPeriodSeconds));
        for (const Exchange exchange : publishing)
            base::async::spawn(publish_active_orders(period, trader->state_.at(exchange).active_orders,
                                                     trader->active_order_tx_, trader->alive_));
    }
    co_return std::move(trader);
}

SharedRestClient ExchangeTrader::rest_client(Exchange exchange) const {
    auto found = rest_.find(exchange);
    return found == rest_.end() ? nullptr : found->second;
}

const TraderState& ExchangeTrader::state(const Exchange& exchange) const {
    static const TraderState empty;
    auto found = state_.find(exchange);
    return found == state_.end() ? empty : found->second;
}

TraderState& ExchangeTrader::state_mut(const Exchange& exchange) {
    auto [found, inserted] = state_.try_emplace(exchange);
    if (inserted) {
        KV_DEBUG(kTarget, "{}: no credentials were given for {}, its state starts empty", kNoState, exchange);
        found->second.bot_id = boost::uuids::random_generator()();
    }
    return found->second;
}

LocalTraderState ExchangeTrader::local_state() {
    base::stop("Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.");
}

std::string ExchangeTrader::debug() const {
    std::vector<std::string> clients;
    for (const auto& [exchange, rest_client] : rest_)
        clients.push_back(fmt::format("{}: {}", zv_core::enum_name(exchange), rest_client->debug()));
    return base::text::DebugStruct("ExchangeTrader")
        .field_text("rest", "{" + fmt::format("{}", fmt::join(clients, ", ")) + "}")
        .field("credential", credentials_)
        .field_text("cache", "InMemoryCache { .. }")
        .field_text("state", "TraderState")
        .finish();
}

Task<Outcome<base::Unit>> ExchangeTrader::update(Exchange exchange, CandleUpdate candle, CurrencyPair symbol) {
    co_return update_market_data(*this, exchange, std::move(candle), std::move(symbol));
}

Task<OrderResult> ExchangeTrader::place_order(Exchange exchange, zv_core::OrderRequest request) {
    const bool stop_order = request.order_type.is_stop();
    // The market's client first: without credentials nothing else matters.
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_keys_for(stop_order ? kNoCredentialsForStop : kNoCredentials, rest_, exchange));
    auto state = state_.find(exchange);
    if (state == state_.end())
        co_return base::fail(base::Error(fmt::format("{}: this trader holds no state for {}", kNoState, exchange)));
    auto info = state->second.symbol_info.find(request.currency_pair);
    if (info == state->second.symbol_info.end())
        co_return base::fail(base::Error(fmt::format(
            "{}: no trading rules for {} on {}; only the symbols of the run's candle topics are loaded at connect()",
            kNoSymbolInfo, request.currency_pair, exchange)));

    if (request.order_type.kind() == TypeKind::Market && !(request.price > 0))
        request.price = market_order_price(request, state->second);
    const double asked_quantity = request.quantity;
    auto quantity = truncated(request.quantity, info->second.quantity_precision, "quantity");
    if (!quantity) co_return base::fail(std::move(quantity).error());
    auto price = placed_price(request, info->second);
    if (!price) co_return base::fail(std::move(price).error());
    if (stop_order) {
        auto type = type_on_tick(request.order_type, info->second);
        if (!type) co_return base::fail(std::move(type).error());
        request.order_type = *type;
    }
    if (auto protection = protection_on_tick(request, info->second); !protection)
        co_return base::fail(std::move(protection).error());
    // Always sent under a client id: a placement whose answer does not settle it is looked up by it.
    if (!request.client_order_id || request.client_order_id->value.empty())
        request.client_order_id = zv_core::generate_client_order_id(state->second.bot_id, exchange);
    if (auto refused = zv_exchanges::client_id_refusal(exchange, request.client_order_id->value))
        co_return base::fail(base::Error(std::move(*refused)));
    request.quantity = *quantity;
    request.price = *price;
    if (!request.extra_params) request.extra_params.emplace();
    if (is_bybit(exchange)) {
        const char* broker = std::getenv("BYBIT_BROKER_CODE");
        request.extra_params->insert_or_assign("Referer", broker ? std::string(broker) : std::string());
    }

    if (!may_send(request.client_order_id->value)) co_return base::fail(base::Error(kGivenUpUnsent));
    const std::string client_order_id = request.client_order_id->value;
    order_ledger_->placing(exchange, request.currency_pair, client_order_id);
    auto pending = rest_client->place_order(std::move(request));
    auto placed = co_await std::move(pending);
    if (!placed && !maybe_placed(placed.error())) order_ledger_->refused(exchange, client_order_id);
    // Logged once, by the runtime that hands the failure to the strategy.
    if (!placed)
        co_return base::fail(order_error(
            placed.error(), naming_asked_quantity(placed.error().to_string(), asked_quantity, *quantity, info->second)));
    if (!stop_order)
        KV_DEBUG(kTarget, "[PLACE_ORDER] place order response: {}",
                 base::text::DebugStruct("OrderResponse")
                     .field("exchange", placed->exchange)
                     .field("exchange_order_id", placed->exchange_order_id)
                     .field("client_order_id", placed->client_order_id)
                     .field_text("orig", base::json::write(placed->orig))
                     .finish());
    co_return TraderOrderResponse{placed->exchange, std::move(placed->exchange_order_id),
                                  std::move(placed->client_order_id), {}};
}

Task<OrderResult> ExchangeTrader::cancel_order(Exchange exchange, zv_core::CancelOrderRequest request) {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_keys_for(kNoCredentials, rest_, exchange));
    if (!may_send({})) co_return base::fail(base::Error(kGivenUpUnsent));
    auto pending = rest_client->cancel_order(std::move(request));
    auto cancelled = co_await std::move(pending);
    // Logged once, by the runtime that hands the failure to the strategy.
    if (!cancelled) co_return base::fail(order_error(cancelled.error(), cancelled.error().to_string()));
    co_return TraderOrderResponse{exchange, std::move(cancelled->exchange_order_id),
                                  std::move(cancelled->client_order_id), {}};
}

Task<Outcome<Stream<Trade>>> ExchangeTrader::subscribe_trade(base::async::StopReceiver stop) {
    co_return subscribe_through(trade_rx_, std::move(stop), kTradeTexts);
}

Task<Outcome<Stream<std::vector<ActiveOrder>>>> ExchangeTrader::subscribe_active_order_interval(
    base::async::StopReceiver stop) {
    co_return subscribe_through(active_order_rx_, std::move(stop), kActiveOrderTexts);
}

Task<Outcome<Stream<zv_core::UnifiedOrderUpdate>>> ExchangeTrader::subscribe_order_update(
    base::async::StopReceiver stop) {
    auto lease = co_await lease_order_streams();
    if (!lease) co_return base::fail(std::move(lease).error());
    co_return subscribe_through(order_update_rx_, std::move(stop), kOrderUpdateTexts, std::move(*lease));
}

Task<Outcome<std::shared_ptr<void>>> ExchangeTrader::lease_order_streams() {
    auto held = co_await order_streams_.lock();
    if (auto lease = held->lock()) co_return lease;
    // An entry without an order stream stops no other: it is named, and its orders' updates do
    // not arrive.
    std::vector<std::pair<const zv_core::ExchangeCredentials*, std::string>> with_stream;
    for (const auto& entry : credentials_) {
        auto topic = order_topic(entry.exchange());
        std::string missing;
        if (!topic)
            missing = fmt::format("{} is not supported at the moment", entry.exchange());
        else if (entry.environment() == zv_core::Environment::Demo)
            missing = fmt::format("{}({}) is not supported at the moment: demo accounts have no order stream",
                                  entry.exchange(), entry.environment());
        else if (!open_order_stream_)
            missing = fmt::format("{} is not supported at the moment: this build has no order stream for it",
                                  entry.exchange());
        if (missing.empty())
            with_stream.emplace_back(&entry, std::move(*topic));
        else
            KV_WARN(kTarget, "{}; the updates of its orders will not arrive", missing);
    }
    // One whose opening fails stops no other either: it is opened again while the streams are held.
    std::vector<std::pair<const zv_core::ExchangeCredentials*, std::unique_ptr<OrderUpdateStream>>> streams;
    std::vector<std::pair<OrderStreamOpening, std::string>> failed;
    // korvane's orders on each market are followed from before its stream opens: one placed
    // while it opens is either pushed or looked up.
    std::map<Exchange, std::uint64_t> generations;
    for (const auto& [entry, topic] : with_stream)
        generations.insert_or_assign(entry->exchange(), order_ledger_->follow(entry->exchange()));
    for (const auto& [entry, topic] : with_stream) {
        OrderStreamOpening opening{open_order_stream_, *entry, topic, state(entry->exchange()).symbol_info, cache_};
        auto pending = opening();
        auto stream = co_await std::move(pending);
        if (!stream) {
            failed.emplace_back(std::move(opening), stream.error().message());
            continue;
        }
        KV_INFO(kTarget, "Subscribed to {}({})'s private order updates", entry->exchange(), entry->environment());
        streams.emplace_back(entry, std::move(*stream));
    }
    // The positions of the markets whose REST reads none: their streams open and close with the
    // order streams, whether or not the market has an order stream. One that fails to open stops
    // nothing: its keeper opens it again.
    struct Kept {
        PositionStreamOpening opening;
        std::uint64_t stream;
        Outcome<PositionUpdates> opened;
    };
    std::vector<Kept> position_streams;
    for (const auto& entry : credentials_) {
        if (!positions_from_stream(entry.exchange())) continue;
        const std::uint64_t stream = stream_positions_->begin(entry.exchange());
        // Every record of its connections names the market.
        client::ReconnectConfig reconnect = position_reconnect_;
        reconnect.serves = fmt::format("{}({}) position stream", entry.exchange(), entry.environment());
        PositionStreamOpening opening{position_table_, entry,
                                      watched(std::move(reconnect), stream_positions_, entry.exchange(), stream), cache_};
        auto pending = open_position_stream(opening.table, opening.entry, opening.reconnect, opening.cache);
        auto upstream = co_await std::move(pending);
        position_streams.push_back(Kept{std::move(opening), stream, std::move(upstream)});
    }
    auto lease = std::make_shared<StreamLease>(base::async::stop_signal());
    for (auto& [entry, stream] : streams) {
        const Exchange exchange = entry->exchange();
        MarketUpdates market{exchange, fmt::format("{}({})", exchange, entry->environment()), rest_client(exchange),
                             order_ledger_, generations.at(exchange), order_update_tx_,
                             std::make_shared<LookUpTurns>(look_up_pace_(exchange))};
        base::async::spawn(listen_order_updates(std::move(stream), std::move(market), alive_, lease->closed));
    }
    for (auto& [opening, why] : failed) {
        const Exchange exchange = opening.entry.exchange();
        MarketUpdates market{exchange, fmt::format("{}({})", exchange, opening.entry.environment()),
                             rest_client(exchange), order_ledger_, generations.at(exchange), order_update_tx_,
                             std::make_shared<LookUpTurns>(look_up_pace_(exchange))};
        base::async::spawn(open_and_listen(std::move(opening), std::move(why), order_stream_waits_, std::move(market),
                                           alive_, lease->closed));
    }
    for (auto& kept : position_streams)
        base::async::spawn(keep_positions(std::move(kept.opened), std::move(kept.opening), stream_positions_,
                                          kept.stream, alive_, lease->closed));
    *held = lease;
    co_return std::shared_ptr<void>(std::move(lease));
}

Task<Outcome<double>> ExchangeTrader::get_current_available_balance(Exchange exchange, CurrencyPair symbol) {
    const bool spot_or_linear = zv_core::is_spot(exchange) || zv_core::is_linear(exchange);
    const bool inverse = zv_core::is_inverse(exchange);
    if (spot_or_linear == inverse)
        co_return base::fail(base::Error(fmt::format(
            "Invalid exchange {} (cannot be inverse and spot/linear at the same time)", exchange)));
    std::string coin = inverse ? symbol.base : symbol.quote;

    client::OptionalExtraParams extra;
    switch (exchange) {
        case Exchange::BybitSpot:
        case Exchange::BybitLinear:
        case Exchange::BybitOption:
        case Exchange::BybitInverse:
        case Exchange::BybitSpotMargin: {
            std::string account_type;
            if (is_unified_account_)
                account_type = inverse ? "CONTRACT" : "UNIFIED";
            else
                account_type = zv_core::is_spot(exchange) ? "SPOT" : "CONTRACT";
            extra = zv_core::ExtraParams{{"account_type", std::move(account_type)}};
            break;
        }
        default:
            break;
    }

    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_client_for(kNoState, rest_, exchange));
    std::optional<std::vector<std::string>> coins = std::vector<std::string>{coin};
    auto pending = rest_client->get_account_balance(std::move(coins), std::move(extra));
    auto balances = co_await std::move(pending);
    if (!balances) co_return base::fail(base::Error(balances.error().to_string()));
    for (const auto& balance : *balances)
        if (balance.coin == coin) co_return balance.available_balance;
    co_return base::fail(base::Error(fmt::format("Failed to fetch {} balance", coin)));
}

Task<Outcome<Position>> ExchangeTrader::position(Exchange exchange, CurrencyPair symbol) {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client)
        co_return base::fail(base::Error(fmt::format("No api credentials were passed in for {}", exchange)));
    // Where korvane reads no position, none is asked for.
    if (position_source(exchange) == PositionSource::None) {
        if (zv_core::holds_coins(exchange))
            co_return base::fail(base::Error(fmt::format(
                "The position of {} on {} cannot be read: {} is a spot market, which holds coins, not positions",
                symbol.to_string(), exchange, exchange)));
        co_return base::fail(base::Error(fmt::format(
            "The position of {} on {} cannot be read: {}'s REST client reads no positions and korvane has no "
            "private position stream for it; nothing was sent",
            symbol.to_string(), exchange, exchange)));
    }
    if (positions_from_stream(exchange)) {
        auto known = stream_positions_->position(exchange, symbol);
        if (known.position) co_return std::move(*known.position);
        if (known.down)
            co_return base::fail(base::Error(fmt::format(
                "The position of {} on {} is not known: {} reports positions on its private position stream only, "
                "which is down ({}) and being opened again",
                symbol.to_string(), exchange, exchange, *known.down)));
        co_return base::fail(base::Error(fmt::format(
            "The position of {} on {} is not known: {} reports positions on its private position stream only, "
            "which has pushed none yet (it opens with the order streams)",
            symbol.to_string(), exchange, exchange)));
    }
    std::optional<CurrencyPair> asked = symbol;
    auto pending = rest_client->get_open_positions(std::move(asked), std::nullopt);
    auto entries = co_await std::move(pending);
    if (!entries) co_return base::fail(base::Error(entries.error().to_string()));
    Position position = position_of(std::move(symbol));
    for (const auto& entry : *entries) take_side(position, entry);
    co_return position;
}

Task<Outcome<double>> ExchangeTrader::crossing_price(Exchange exchange, CurrencyPair symbol, zv_core::OrderSide side) {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client)
        co_return base::fail(base::Error(fmt::format("No api credentials were passed in for {}", exchange)));
    auto pending = rest_client->get_price_limit(symbol, std::nullopt);
    auto band = co_await std::move(pending);
    if (!band)
        co_return base::fail(base::Error(fmt::format("The price band of {} on {} is not known: {}", symbol.to_string(),
                                                     exchange, band.error().to_string())));
    co_return side == zv_core::OrderSide::Buy ? band->highest_buy : band->lowest_sell;
}

Task<Outcome<std::vector<Position>>> ExchangeTrader::all_position(Exchange exchange) {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client)
        co_return base::fail(base::Error(fmt::format("No api credentials were passed in for {}", exchange)));
    // Linear USDT-margined positions are listed per settlement coin.
    client::OptionalExtraParams extra;
    if (exchange == Exchange::BybitLinear) extra = zv_core::ExtraParams{{"settleCoin", "USDT"}};
    auto pending = rest_client->get_open_positions(std::nullopt, std::move(extra));
    auto entries = co_await std::move(pending);
    if (!entries) co_return base::fail(base::Error(entries.error().to_string()));
    std::map<CurrencyPair, Position> by_symbol;
    for (const auto& entry : *entries) {
        auto [found, inserted] = by_symbol.try_emplace(entry.symbol, position_of(entry.symbol));
        take_side(found->second, entry);
    }
    std::vector<Position> out;
    out.reserve(by_symbol.size());
    for (auto& [symbol, position] : by_symbol) out.push_back(std::move(position));
    co_return out;
}

Task<Outcome<base::Unit>> ExchangeTrader::process_order_update(TraderState& state, zv_core::UnifiedOrderUpdate update) {
    if (auto verified = verify_order_update(state, update); !verified) co_return verified;
    update_active_orders(state, std::move(update));
    co_return base::Unit{};
}

// ---- operations of the Python Trader ----

Task<client::RestResult<zv_core::UnifiedOrderResponse>> ExchangeTrader::place_order_as_given(
    SharedRestClient rest_client, zv_core::OrderRequest request, PlacementWatcher may_send) const {
    const auto refused = [](base::Error error) { return zv_core::RestApiError(std::move(error)); };
    if (request.client_order_id)
        if (auto wrong = zv_exchanges::client_id_refusal(rest_client->exchange(), request.client_order_id->value))
            co_return base::fail(refused(base::Error(std::move(*wrong))));
    // A price at or below zero as asked is refused before the rules are read; one that reaches
    // zero on the tick once they are. Not a number: the client refuses it with its own text.
    if (sends_price(request.order_type) && std::isfinite(request.price) && !(request.price > 0))
        co_return base::fail(refused(base::Error(
            fmt::format("The price is invalid: {}, a {} order needs a price above zero",
                        base::text::format_f64_debug(request.price), priced_kind(request.order_type)))));
    std::optional<CurrencyPair> asked = request.currency_pair;
    auto looking_up = rest_client->get_symbol_info(std::move(asked), std::nullopt);
    auto infos = co_await std::move(looking_up);
    const zv_core::UnifiedSymbolInfo* info = nullptr;
    if (infos) {
        auto found = infos->find(request.currency_pair.to_exchange_symbol(rest_client->exchange()));
        if (found != infos->end()) info = &found->second;
    }
    // The quantity goes onto its grid by the rule the strategy's orders follow: 0.3 - 0.1 goes out
    // as 0.2, never as 0.19999999999999998. Not a number: the client refuses it with its own text.
    if (info && std::isfinite(request.quantity)) {
        auto quantity = truncated(request.quantity, info->quantity_precision, "quantity");
        if (!quantity) co_return base::fail(refused(std::move(quantity).error()));
        request.quantity = *quantity;
    }
    if (info && tick_of(*info)) {
        if (sends_price(request.order_type) && std::isfinite(request.price)) {
            auto price = placed_price(request, *info);
            if (!price) co_return base::fail(refused(std::move(price).error()));
            request.price = *price;
        }
        if (request.order_type.is_stop() && std::isfinite(request.order_type.trigger_price())) {
            auto type = type_on_tick(request.order_type, *info);
            if (!type) co_return base::fail(refused(std::move(type).error()));
            request.order_type = *type;
        }
        if (auto protection = protection_on_tick(request, *info); !protection)
            co_return base::fail(refused(std::move(protection).error()));
    }
    // Always sent under a client id: a placement whose answer does not settle it is looked up by it.
    if (!request.client_order_id || request.client_order_id->value.empty()) {
        const Exchange exchange = rest_client->exchange();
        auto state = state_.find(exchange);
        request.client_order_id = zv_core::generate_client_order_id(
            state != state_.end() ? state->second.bot_id : boost::uuids::random_generator()(), exchange);
    }
    if (may_send && !may_send(request.client_order_id->value)) co_return base::fail(refused(base::Error(kGivenUpUnsent)));
    const Exchange exchange = rest_client->exchange();
    const std::string client_order_id = request.client_order_id->value;
    order_ledger_->placing(exchange, request.currency_pair, client_order_id);
    auto placing = rest_client->place_order(std::move(request));
    auto placed = co_await std::move(placing);
    if (!placed && !maybe_placed(placed.error())) order_ledger_->refused(exchange, client_order_id);
    co_return placed;
}

Task<Outcome<std::vector<zv_core::UnifiedGetOrder>>> ExchangeTrader::get_open_orders(
    Exchange exchange, std::optional<CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_client_for(kNoExchangeClient, rest_, exchange));
    auto pending = rest_client->get_open_orders(std::move(symbol), std::move(extra_params));
    auto orders = co_await std::move(pending);
    co_return logged_result(std::move(orders));
}

Task<Outcome<base::Unit>> ExchangeTrader::cancel_all_orders(Exchange exchange, client::CancelAllOrders request) const {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_client_for(kNoExchangeClient, rest_, exchange));
    auto pending = rest_client->cancel_all_orders(std::move(request));
    auto cancelled = co_await std::move(pending);
    co_return logged_result(std::move(cancelled));
}

Task<Outcome<std::vector<zv_core::UnifiedPosition>>> ExchangeTrader::get_open_positions(
    std::optional<CurrencyPair> symbol, client::OptionalExtraParams extra_params, Exchange exchange) const {
    SharedRestClient rest_client = this->rest_client(exchange);
    if (!rest_client) co_return base::fail(no_client_for(kNoState, rest_, exchange));
    auto pending = rest_client->get_open_positions(std::move(symbol), std::move(extra_params));
    auto positions = co_await std::move(pending);
    co_return logged_result(std::move(positions));
}

PositionSource position_source(Exchange exchange) {
    switch (exchange) {
        // Paradigm's future-spread API documents no position read (its REST lists strategies,
        // orders and trades: https://docs.paradigm.co/delta-1-spreads/high-level-workflows).
        case Exchange::ParadigmFutureSpreadDashboard:
            return PositionSource::Stream;
        // Zoomex's REST client reads no positions, and korvane has no Zoomex private stream.
        case Exchange::ZoomexLinear:
        case Exchange::ZoomexInverse:
            return PositionSource::None;
        default:
            // A spot market, on margin or not, holds coins.
            return zv_core::holds_coins(exchange) ? PositionSource::None : PositionSource::Rest;
    }
}

bool positions_from_stream(Exchange exchange) { return position_source(exchange) == PositionSource::Stream; }

PrivateStreamSettings private_stream_settings() {
    const zv_core::client::ws::RetryConfig retry{std::uint64_t{5}, std::chrono::seconds(1)};
    return {client::ExchangeClientSettings{retry, std::chrono::seconds(10)},
            client::HeartbeatSettings{retry, std::chrono::seconds(10), std::chrono::seconds(20)}};
}

Task<Outcome<std::vector<PositionUpdates>>> ExchangeTrader::subscribe_position_updates(
    std::optional<base::async::StopReceiver> until) const {
    std::vector<PositionUpdates> receivers;
    for (const auto& entry : credentials_) {
        auto pending = open_position_stream(position_table_, entry, client::ReconnectConfig(), cache_);
        auto upstream = co_await std::move(pending);
        if (!upstream) co_return base::fail(logged(upstream.error().message()));
        auto [tx, rx] = mpsc::unbounded_channel<std::vector<zv_core::UnifiedPosition>>();
        base::async::spawn(forward_positions(std::move(*upstream), std::move(tx), alive_, until.value_or(alive_)));
        receivers.push_back(std::move(rx));
    }
    co_return receivers;
}

}  // namespace korvane::trader
