#pragma once
// The order events of the Binance futures user-data streams (USD-M and COIN-M, which push the
// same records) as unified order updates. A plain order reports in ORDER_TRADE_UPDATE; a
// conditional one, held by the algo service (USD-M since 2025-12-09, COIN-M since its move onto
// the USD-M architecture), in ALGO_UPDATE under its algo id, which is the id its placement
// returned. Both read into the same unified update, so a consumer follows either kind of order
// alike. COIN-M counts quantities in contracts, as its REST records do; they are kept as they are.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/json.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/placed_stops.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::binance::ws {

/// The order of an ORDER_TRADE_UPDATE ("o").
struct OrderTradeUpdate {
    std::string symbol;           // "s"
    std::string client_order_id;  // "c"
    zv_core::OrderSide side = zv_core::OrderSide::Buy;          // "S"
    std::string order_type;                                     // "o"
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;  // "f"
    double quantity = 0.0;        // "q"
    double price = 0.0;           // "p"
    double average_price = 0.0;   // "ap"
    std::string stop_price;       // "sp"
    std::string status;           // "X"
    std::uint64_t order_id = 0;   // "i"
    double filled = 0.0;          // "z"
    std::uint64_t trade_time = 0;  // "T"
    bool reduce_only = false;     // "R"
    std::string position_side;    // "ps"
    std::string original_type;    // "ot"
    bool close_position = false;  // "cp"
};

/// The conditional order of an ALGO_UPDATE ("o").
struct AlgoUpdate {
    std::string client_algo_id;   // "caid"
    std::uint64_t algo_id = 0;    // "aid"
    std::string order_type;       // "o"
    std::string symbol;           // "s"
    zv_core::OrderSide side = zv_core::OrderSide::Buy;          // "S"
    std::string position_side;    // "ps"
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;  // "f"
    double quantity = 0.0;        // "q"
    std::string algo_status;      // "X"
    double average_price = 0.0;   // "ap", once triggered
    double filled = 0.0;          // "aq", once triggered
    std::string trigger_price;    // "tp"
    double price = 0.0;           // "p"
    bool reduce_only = false;     // "R"
    bool close_position = false;  // "cp"
    /// The matching-engine order the algo order placed once triggered; empty before.
    std::string actual_order_id;  // "ai"
};

template <class Order>
struct OrderEvent {
    std::string event_type;         // "e"
    std::uint64_t transaction_time = 0;  // "T" of ORDER_TRADE_UPDATE, "E" of ALGO_UPDATE
    Order order;                    // "o"
};

/// The plain order's update: its status NEW as Created, PARTIALLY_FILLED, FILLED, CANCELED,
/// EXPIRED and EXPIRED_IN_MATCH as Cancelled, REJECTED as Rejected, then read with what of it
/// dealt by order_progress::settle (all of it dealt: Filled; ended after a part:
/// PartiallyFilledCancelled).
base::Outcome<zv_core::UnifiedOrderUpdate> to_unified_update(const OrderEvent<OrderTradeUpdate>& event,
                                                             const models::SymbolInfoMap& symbols,
                                                             zv_core::Exchange exchange);
/// The conditional order's update, under its algo id: NEW as Untriggered, TRIGGERING and
/// TRIGGERED as Triggered, FINISHED as Filled, CANCELED as Cancelled, EXPIRED as Deactivated,
/// REJECTED as Rejected, then read with what of it dealt in the matching engine by
/// order_progress::settle (all of it dealt: Filled; ended after a part: PartiallyFilledCancelled).
base::Outcome<zv_core::UnifiedOrderUpdate> to_unified_update(const OrderEvent<AlgoUpdate>& event,
                                                             const models::SymbolInfoMap& symbols,
                                                             zv_core::Exchange exchange);

/// Whether a user-data event names the futures market it belongs to ("st": 1 USD-M, 2 COIN-M)
/// and that market is not `exchange`'s. USD-M and COIN-M share one listen key, so one stream
/// carries both markets' events; an event without "st" belongs to whichever market listens.
bool of_other_futures_market(std::string_view text, zv_core::Exchange exchange);

/// The order updates a futures user-data message carries, as updates of `exchange`
/// (BinanceLinear or BinanceInverse): one for an ORDER_TRADE_UPDATE or an ALGO_UPDATE, none for
/// any other message; an error, naming the event, for an order event that does not read or
/// whose symbol `symbols` does not list.
base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> futures_order_updates(
    std::string_view text, const models::SymbolInfoMap& symbols, zv_core::Exchange exchange);

/// What one futures user-data stream has learnt of its conditional orders, so that each reads as
/// one order from trigger to fill, ends once, and its fill counts once. A triggered algo order
/// names the matching-engine order it placed ("ai"); from then on that order's ORDER_TRADE_UPDATE
/// events read under the algo's id, client id and order type, and the order's end is reported
/// once: by whichever comes first of the matching-engine order's end (filled, cancelled, expired)
/// and the algo's FINISHED, the later one giving no update. Nothing of an algo order is delivered
/// after its end. It keeps the latest `links` links (TriggeredOrderLimits). One instance serves
/// every listener of a stream opened again, so links and waiting algo orders outlive a listener.
///
/// Binance does not order the two events' streams: the matching-engine order's first events can
/// come before the TRIGGERED that names it, by seconds when the algo service lags. So the first
/// event of an order the stream does not know yet is held, with the order's later events behind
/// it, unless its client id is one korvane made (is_generated_client_order_id: korvane's own
/// plain orders are never held) and no waiting stop, nor one placed from this process
/// (follow_placements), was placed under it. It is held `hold_for` at first, even when no waiting algo order is
/// known (the stop's NEW may not have come); then, where the algo service can be asked, looked up
/// (take_due_look_ups, settle), the waiting algo orders that may have placed it being asked about:
/// those of the same symbol, side and position side, the algo's quantity (any, for a
/// close-position algo, which names none), and nothing in the event's original type ("ot"),
/// close-position ("cp") and reduce-only ("R") flags or stop price ("sp") that rules it out. A
/// look-up that names it links it, as TRIGGERED would; one that lists every algo order asked about
/// and none names it sends it on as it is; one that fails, does not list an algo order the stream
/// saw waiting, or finds one TRIGGERING with no order named yet (the service lags), settles
/// nothing (keep_held). An order one of the waiting algo orders may own is held until TRIGGERED
/// names it, a look-up settles it, or `claim_for` (from its first event) passes; only then does it
/// go on under its own id. When TRIGGERED links
/// it, its held events follow the TRIGGERED update under the algo's id (they come before a FINISHED
/// that names it first); held for a waiting algo order and no waiting one can own it any more, it
/// goes on as it is at once. A hold never splits an order: at most `held_orders` orders are held
/// (besides those held for stops placed from this process, follow_placements), the oldest going on
/// as it is to make room, and an order with more than `held_events` events held goes on as it is,
/// all of them.
///
/// A stop that names no size (a close-position one) closes what the position holds when it
/// triggers: its FINISHED says only that the order it placed ended, filled or cancelled, with what
/// it dealt, so that order's end tells how the stop ended. A FINISHED of it that comes before the
/// end of the order it names is held until that end comes, and the stop ends once, as that order
/// did; it goes on as it is (filled with what it dealt) once `claim_for` passes without that end,
/// when the listener ends (release_all), or when more than `held_orders` such ends are held (the
/// oldest first).
///
/// An algo update that names an order already delivered as an order of its own links it all the
/// same: when none of its fill went out under its own id, its later events read under the algo's
/// id, and the algo's end is its own, with the fill it reports; once a fill of it went out under
/// its own id, the order goes on under that id to its end, and the algo order still ends, once
/// (at the first of its FINISHED, the order's end, or its TRIGGERED when the order ended already),
/// with the status that end tells, no filled size, and `fill_order_id` naming the order that
/// carried its fill: the fill counts once, and a consumer of the algo's id learns it ended and
/// where its fill is. One WARN names the algo order and the order.
///
/// The algo orders open when a listener starts, and again once its connection was replaced, are
/// learnt from the algo service (note_open, open_list), so a stop whose NEW the stream never saw
/// still claims its order; the listener reads its stream meanwhile (expect_open_list).
/// Safe to use from concurrent readers.
struct TriggeredOrderLimits {
    std::size_t links = 4096;
    std::chrono::milliseconds hold_for{1000};
    /// How long, from its first event, an order a waiting algo order may own is held at most:
    /// the first hold and the algo service's look-up bound (15 s) together.
    std::chrono::milliseconds claim_for{16000};
    std::size_t held_orders = 64;
    std::size_t held_events = 32;
};

class TriggeredOrders {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = TriggeredOrderLimits;

    explicit TriggeredOrders(zv_core::Exchange exchange = zv_core::Exchange::BinanceLinear, Limits limits = {})
        : exchange_(exchange), limits_(limits) {}

    /// The market whose events it reads.
    zv_core::Exchange exchange() const { return exchange_; }

    /// The stops placed from this process on the stream's `account` (account_of), noted as they
    /// are placed (PlacedStops): each waits for its trigger from its placement on, whether or not
    /// the stream brings its NEW. The first event of an order under such a stop's client id, with
    /// nothing in it that rules the stop out, is held, whatever that event is, until the stop's
    /// TRIGGERED names it, a look-up names it, or the stop is seen to end, however long that
    /// takes (the algo service's TRIGGERED can come minutes after the order's fill): past
    /// `claim_for` it is looked up again each `claim_for`, and a look-up that finds the stop
    /// naming no order yet keeps it held. Such an order takes no room of `held_orders`: each
    /// stop places one, and at most two are held so under a client id (the stop's own, and a
    /// caller's plain order under that id come before it, which goes on as it is once the
    /// TRIGGERED names the other), PlacedStops bounding the stops. Beyond `held_events` events
    /// (two at least) the oldest after its first go, each event telling the order's whole
    /// progress. When the listener ends, an order under a client id korvane made
    /// (is_generated_client_order_id) that a waiting stop under that very id can have placed
    /// goes on under that stop's ids: korvane makes no id twice, so only that stop's order
    /// carries it. Any other goes on as it is. A stop seen to end (cancelled, expired, refused,
    /// finished) is let go of there (PlacedStops::ended), so that the stops that ended never crowd
    /// out of the bound one still waiting, and an order held for it goes on as it is.
    void follow_placements(std::shared_ptr<PlacedStops> stops, std::string account);

    /// The order updates of one message, read at `now`, as futures_order_updates gives them, the
    /// links applied, with the held events it releases; none for an end already reported or an
    /// event held.
    base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> read(
        std::string_view text, const models::SymbolInfoMap& symbols, Clock::time_point now = Clock::now());
    /// The held events whose wait has passed by `now`, as they are (or under their stop's ids
    /// where follow_placements says so), in arrival order, then the held stops' ends whose bound
    /// passed; none when there are none. An order past its first hold that a waiting algo order may own is held on,
    /// until `claim_for` passes (without a look-up, as with one that settled nothing); one held for
    /// a stop placed from this process, until that stop's TRIGGERED or end (follow_placements).
    std::optional<std::vector<zv_core::UnifiedOrderUpdate>> release_due(Clock::time_point now);
    /// When the next held order's wait ends (its first hold, or its `claim_for`), or a held stop's
    /// end's; none while nothing is held.
    std::optional<Clock::time_point> next_release() const;
    /// Every held event, in arrival order, as it is (or under its stop's ids where
    /// follow_placements says so), then every held stop's end (the listener ends); none when none
    /// is held.
    std::optional<std::vector<zv_core::UnifiedOrderUpdate>> release_all();

    /// A held order whose wait is over, to be looked up: the waiting algo orders that may have
    /// placed it, oldest first.
    struct DueLookUp {
        std::uint64_t order_id = 0;
        /// The order's symbol, which its algo orders share.
        std::string symbol;
        std::vector<std::uint64_t> algo_ids;
    };
    /// The algo order a look-up found to have placed a held order.
    struct PlacedBy {
        std::uint64_t algo_id = 0;
        std::string client_algo_id;
        zv_core::OrderType order_type = zv_core::OrderType::market();
    };
    /// The held orders whose wait has passed by `now`, each from now on waiting for its look-up
    /// (settle) rather than for time: its events, and those of it that come meanwhile, stay held;
    /// none when there are none. While a list of the open algo orders is awaited
    /// (expect_open_list), an order no waiting algo order known may own is not looked up: a stop
    /// of that list may own it, so it is held for the list, until `claim_for` at most, and is due
    /// for its look-up once the list came.
    std::vector<DueLookUp> take_due_look_ups(Clock::time_point now);
    /// The held events of `order_id` once looked up, in arrival order: under `placed_by`'s ids and
    /// order type when given (linked, as a TRIGGERED naming the order links it), as they are
    /// otherwise (none of the algo orders asked about placed it); none when nothing of it is held
    /// any more (a TRIGGERED linked it meanwhile, or it was released).
    std::optional<std::vector<zv_core::UnifiedOrderUpdate>> settle(std::uint64_t order_id,
                                                                   const std::optional<PlacedBy>& placed_by);
    /// The look-up of `order_id` told nothing (it failed, or did not list an algo order the stream
    /// saw waiting): its events stay held until TRIGGERED names it or `claim_for` passes.
    void keep_held(std::uint64_t order_id);
    /// An algo order the exchange lists as open, whose events the stream may not have brought:
    /// one waiting for its trigger (NEW, TRIGGERING) is held for as if its NEW had come; one that
    /// names its matching-engine order is linked to it. Nothing is delivered.
    void note_open(const AlgoUpdate& order, zv_core::OrderType order_type);

    /// A listener reads its stream before the algo orders open now are known: until their list
    /// comes (open_list), the first event of an order the stream does not know is held as if a
    /// waiting algo order could have placed it. Called again before an earlier list came (the
    /// listener's connection was replaced, or the stream opened again), each list is awaited, and
    /// held events wait for the last to come, whatever the order in which they come; a list
    /// asked for before a stop's trigger and answered after it cannot make that stop wait again.
    void expect_open_list();
    /// An algo order the exchange lists as open, with its order type.
    struct OpenAlgoOrder {
        AlgoUpdate order;
        zv_core::OrderType order_type = zv_core::OrderType::market();
    };
    /// The list expect_open_list waited for (empty when it could not be had), come at `now`, each
    /// order learnt as note_open learns it; then the held events of an order a listed one names
    /// go on under its ids, and those no waiting algo order can own go on as they are, in arrival
    /// order; none when nothing goes on. An order whose first hold ended while the lists were
    /// awaited, and which a waiting algo order may own, is due for its look-up at `now`
    /// (take_due_look_ups) once the last list came.
    std::optional<std::vector<zv_core::UnifiedOrderUpdate>> open_list(const std::vector<OpenAlgoOrder>& orders,
                                                                      Clock::time_point now = Clock::now());

private:
    struct Link {
        std::uint64_t algo_id = 0;
        std::string client_algo_id;
        zv_core::OrderType order_type = zv_core::OrderType::market();
        bool end_reported = false;
    };
    /// What an algo order waiting for its trigger and the matching-engine order it will place
    /// have alike.
    struct Facts {
        std::string symbol;
        zv_core::OrderSide side = zv_core::OrderSide::Buy;
        std::string position_side;
        double quantity = 0.0;  // none (0) for a close-position algo
        std::string order_type;  // the algo's type; the order's original type ("ot"), if given
        bool close_position = false;
        bool reduce_only = false;
        double stop_price = 0.0;  // none (0) when not given
        std::string client_id;  // the algo's client id ("caid"); the order's ("c")
    };
    /// The events of one matching-engine order held for its TRIGGERED.
    struct Held {
        enum class Wait : std::uint8_t {
            First,      // its first hold, until `until`
            LookingUp,  // for its look-up (settle, keep_held), until `bound`
            Claimed,    // a waiting algo order may own it: until `bound`
        };
        std::uint64_t order_id = 0;
        Facts facts;  // of its first event
        Clock::time_point until;
        Clock::time_point bound;
        std::vector<zv_core::UnifiedOrderUpdate> updates;
        Wait wait = Wait::First;
        /// Held for a waiting algo order that might own it (not only as any unknown order is).
        bool for_a_waiting_algo = false;
        /// Its first hold ended while a list of the open algo orders was awaited: held for
        /// that list rather than looked up (take_due_look_ups), then looked up once it came.
        bool awaiting_list = false;
        /// Its client id is that of a stop placed from this process (follow_placements): held
        /// until that stop's TRIGGERED or its end, whatever a look-up finds meanwhile.
        bool under_placed_stop = false;
        Clock::time_point due() const { return wait == Wait::First ? until : bound; }
    };
    /// The FINISHED of a stop that names no size, held for the end of the order it placed.
    struct HeldEnd {
        std::uint64_t order_id = 0;
        std::uint64_t algo_id = 0;
        zv_core::UnifiedOrderUpdate update;
        /// The order's fill went out under its own id: the stop ends naming it (report_named_end).
        bool named = false;
        Clock::time_point bound;
    };
    using Updates = std::vector<zv_core::UnifiedOrderUpdate>;
    using LinkIt = std::unordered_map<std::uint64_t, Link>::iterator;

    // All called under the lock; each appends what it delivers to `out`.
    void apply(zv_core::UnifiedOrderUpdate update, const OrderTradeUpdate& order, Clock::time_point now, Updates& out);
    void apply(zv_core::UnifiedOrderUpdate update, const AlgoUpdate& order, Clock::time_point now, Updates& out);
    /// Holds `update`, the FINISHED of `link`'s stop that names no size, for the end of its order,
    /// until `now` + `claim_for`.
    void hold_end(LinkIt link, zv_core::UnifiedOrderUpdate update, bool named, Clock::time_point now, Updates& out);
    /// Delivers the held end at `index` as it is.
    void release_end(std::size_t index, Updates& out);
    /// `update` of a linked order as it is reported: an end only once.
    void report_end_once(LinkIt link, zv_core::UnifiedOrderUpdate update, Updates& out);
    void note_waiting(const AlgoUpdate& order);
    /// `algo_id` waits for its trigger no more, and never will again.
    void stop_waiting(std::uint64_t algo_id);
    void learn_open(const AlgoUpdate& order, zv_core::OrderType order_type);
    /// Delivers `held`'s events under `link`'s ids and order type.
    void deliver_linked(LinkIt link, Held held, Updates& out);
    /// Whether a waiting algo order can have placed an order of `order`.
    bool may_be_triggered(const Facts& order) const;
    /// The stop placed from this process under `order`'s client id, while it can be waiting for
    /// its trigger (not seen past it) and can have placed `order`.
    std::optional<PlacedStop> placed_stop_for(const Facts& order) const;
    /// Notes the stop placed_stop_for gives, once its placement's answer named it, as waiting
    /// (as note_open would).
    void learn_placed(const Facts& order);
    /// The waiting stop under the client id korvane made that `order` carries, which can have
    /// placed it; none for any other client id.
    std::optional<std::pair<std::uint64_t, Facts>> owner_by_client_id(const Facts& order) const;
    /// Delivers the held events of the entry at `index`: under the stop owner_by_client_id gives,
    /// else as they are.
    void release_or_link(std::size_t index, Updates& out);
    /// Whether a waiting algo order whose client id `order` carries can have placed it.
    bool placed_under_a_waiting_id(const Facts& order) const;
    /// The link of `order_id` to its algo order, added when there is none (the oldest links
    /// going beyond the bound); whether it was added.
    std::pair<LinkIt, bool> link_to(std::uint64_t order_id, Link link);
    /// Delivers the held events of the entry at `index` as they are.
    void release(std::size_t index, Updates& out);
    void remember_known(std::uint64_t order_id);
    /// Delivers `update` of the matching-engine order `order_id` under its own id.
    void deliver_own(std::uint64_t order_id, zv_core::UnifiedOrderUpdate update, Updates& out);
    /// The end of `link`'s algo order whose fill went out under the order's own id `order_id`:
    /// `update` (of either order) under the algo's ids, no filled size, naming the order.
    void report_named_end(LinkIt link, std::uint64_t order_id, zv_core::UnifiedOrderUpdate update, Updates& out);
    /// Whether `held` goes on as it is now: held for a waiting algo order,
    /// none can own it any more.
    bool unclaimed(const Held& held) const;
    void remember_ended(std::uint64_t algo_id);

    zv_core::Exchange exchange_;
    Limits limits_;
    mutable std::mutex mutex_;
    /// By the matching-engine order's id.
    std::unordered_map<std::uint64_t, Link> links_;
    std::deque<std::uint64_t> added_;
    /// By algo id.
    std::unordered_map<std::uint64_t, Facts> waiting_;
    std::deque<std::uint64_t> waiting_added_;
    /// Algo orders seen past their wait (triggered or ended): a list of open ones cannot make
    /// them wait again.
    std::unordered_set<std::uint64_t> past_waiting_;
    std::deque<std::uint64_t> past_waiting_added_;
    /// In arrival order, so also in the order their waits end.
    std::vector<Held> held_;
    /// In arrival order, so also in the order their bounds pass.
    std::vector<HeldEnd> held_ends_;
    /// Matching-engine orders already delivered as orders of their own.
    std::unordered_set<std::uint64_t> known_;
    std::deque<std::uint64_t> known_added_;
    /// Those of them whose end was delivered under their own id, with its status.
    std::unordered_map<std::uint64_t, zv_core::OrderStatus> own_ends_;
    std::deque<std::uint64_t> own_ends_added_;
    /// Those of them a part of whose fill was delivered under their own id.
    std::unordered_set<std::uint64_t> own_fills_;
    std::deque<std::uint64_t> own_fills_added_;
    /// Algo orders whose end was delivered.
    std::unordered_set<std::uint64_t> ended_;
    std::deque<std::uint64_t> ended_added_;
    /// Lists of the open algo orders awaited (expect_open_list), not come yet.
    std::size_t open_lists_awaited_ = 0;
    /// The stops placed from this process (follow_placements), under the stream's account.
    std::shared_ptr<PlacedStops> placed_stops_;
    std::string account_;
    /// The algo id last seen past its wait under each client id: a placed stop whose answer has
    /// not named it yet is taken for that one, unless that one was placed before it
    /// (PlacedStop::earlier_algo_ids).
    std::unordered_map<std::string, std::uint64_t> past_waiting_clients_;
    std::deque<std::string> past_waiting_clients_added_;
};

}  // namespace zv_exchanges::binance::ws

namespace base::json {

template <>
struct Codec<zv_exchanges::binance::ws::OrderTradeUpdate> : RecordCodec<zv_exchanges::binance::ws::OrderTradeUpdate> {
    using T = zv_exchanges::binance::ws::OrderTradeUpdate;
    static constexpr std::string_view name = "OrderTradeUpdate";
    static constexpr auto fields = std::make_tuple(
        field("s", &T::symbol), field("c", &T::client_order_id).defaulted(), field("S", &T::side),
        field("o", &T::order_type),
        field("f", &T::time_in_force).read_with(&zv_exchanges::binance::models::read_time_in_force).defaulted(),
        binance_read::lenient("q", &T::quantity), binance_read::lenient("p", &T::price).defaulted(),
        binance_read::lenient("ap", &T::average_price).defaulted(), field("sp", &T::stop_price).defaulted(),
        field("X", &T::status), field("i", &T::order_id), binance_read::lenient("z", &T::filled).defaulted(),
        field("T", &T::trade_time).defaulted(), field("R", &T::reduce_only).defaulted(),
        field("ps", &T::position_side).defaulted(), field("ot", &T::original_type).defaulted(),
        field("cp", &T::close_position).defaulted());
};

template <>
struct Codec<zv_exchanges::binance::ws::AlgoUpdate> : RecordCodec<zv_exchanges::binance::ws::AlgoUpdate> {
    using T = zv_exchanges::binance::ws::AlgoUpdate;
    static constexpr std::string_view name = "AlgoUpdate";
    static constexpr auto fields = std::make_tuple(
        field("caid", &T::client_algo_id).defaulted(), field("aid", &T::algo_id), field("o", &T::order_type),
        field("s", &T::symbol), field("S", &T::side), field("ps", &T::position_side).defaulted(),
        field("f", &T::time_in_force).read_with(&zv_exchanges::binance::models::read_time_in_force).defaulted(),
        binance_read::lenient("q", &T::quantity).defaulted(), field("X", &T::algo_status),
        binance_read::lenient("ap", &T::average_price).defaulted(),
        binance_read::lenient("aq", &T::filled).defaulted(), field("tp", &T::trigger_price).defaulted(),
        binance_read::lenient("p", &T::price).defaulted(), field("R", &T::reduce_only).defaulted(),
        field("cp", &T::close_position).defaulted(),
        field("ai", &T::actual_order_id).read_with(&zv_exchanges::binance::models::read_id_text).defaulted());
};

template <>
struct Codec<zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::OrderTradeUpdate>>
    : RecordCodec<zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::OrderTradeUpdate>> {
    using T = zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::OrderTradeUpdate>;
    static constexpr std::string_view name = "OrderTradeUpdateEvent";
    static constexpr auto fields = std::make_tuple(field("e", &T::event_type),
                                                   field("T", &T::transaction_time).defaulted(), field("o", &T::order));
};

template <>
struct Codec<zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::AlgoUpdate>>
    : RecordCodec<zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::AlgoUpdate>> {
    using T = zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::AlgoUpdate>;
    static constexpr std::string_view name = "AlgoUpdateEvent";
    static constexpr auto fields = std::make_tuple(field("e", &T::event_type),
                                                   field("E", &T::transaction_time).defaulted(), field("o", &T::order));
};

}  // namespace base::json
