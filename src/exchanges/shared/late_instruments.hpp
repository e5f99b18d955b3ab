#pragma once
// Instruments an exchange lists after a client was built. A client keeps the instrument list it
// was built with; an order or a position on another instrument is looked up by its id.
//
// What the exchange answered as not listed is not asked for again before `relook_after`: one
// empty answer must not pin an instrument for the client's life, nor may every call ask again.
//
// A position stream converts with the list it was built with and the instruments looked up
// since (StreamInstruments): a position on an unknown instrument is left out of its push, said
// once per instrument, and looked up in the background. Nothing waits on the look-up. Each
// listener keeps the latest left-out record of every such instrument (LeftOutPositions) and
// delivers it once the look-up answers that the instrument is listed, without waiting for
// another push: an event stream as a list of its own, a snapshot stream by taking the snapshot
// again. A later push carrying the instrument supersedes what was kept of it, and a later
// snapshot everything; a snapshot that could not be read supersedes nothing, and is taken again
// after the same waits as a failed look-up.
//
// While a record waits on an instrument, its look-up is asked again in the background: after a
// failure once the failure wait has passed (1 s doubling up to `relook_after`), after a "not
// listed" answer once `relook_after` has passed. Each wait is lengthened by a random part of up
// to half of it, so that many instruments failing together are not asked again in one instant.
// An exchange whose look-up reads its whole list answers every instrument waiting at the same
// time with one request. A record kept during such a wait, when no repetition is pending (the
// answer came while no listener kept anything of the instrument), arms one for the wait's end,
// so no record waits for ever on a push that may never come.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges {

using SteadyTime = std::chrono::steady_clock::time_point;
/// The time the memories below go by; the steady clock when empty (tests pass their own).
using SteadyClock = std::function<SteadyTime()>;

/// The instruments an exchange answered as not listed, each with the time of that answer.
/// Shared by the copies of a client; safe to use from several tasks.
class UnlistedInstruments {
public:
    static constexpr std::chrono::minutes relook_after{10};

    explicit UnlistedInstruments(SteadyClock clock = {}) : clock_(std::move(clock)) {}

    /// Whether `id` was answered as not listed less than `relook_after` ago.
    bool recently_unlisted(const std::string& id) const;
    void remember(const std::string& id);

private:
    SteadyTime now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

    SteadyClock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, SteadyTime> answered_;
};

/// What the exchange answered for one instrument id.
struct LookedUp {
    enum class Kind : std::uint8_t {
        Listed,       // `info` holds its symbol information
        Unlisted,     // the exchange does not list it (asked again after relook_after)
        OtherMarket,  // listed, for another market sharing the same pushes: left out silently
    };
    Kind kind = Kind::Unlisted;
    std::optional<zv_core::UnifiedSymbolInfo> info{};
};

/// Asks the exchange about one instrument id; an error for a request that failed.
using InstrumentLookup = std::function<base::async::Task<base::Outcome<LookedUp>>(std::string id)>;
/// Asks the exchange for every instrument it lists now, with one request; an error for a request
/// that failed. An instrument missing from the answer is not listed.
using ListedLookup =
    std::function<base::async::Task<base::Outcome<std::map<std::string, zv_core::UnifiedSymbolInfo>>>()>;

/// `wait` lengthened by a random part of up to half of it: retries of many look-ups that failed
/// together spread over that part instead of falling in one instant.
std::chrono::milliseconds spread_wait(std::chrono::milliseconds wait);

class LeftOutPositions;
class LeftOutEvents;

/// An event kept on an instrument not known yet: its instrument, the event as it came, and the
/// order it is of (empty when it does not tell), by which it is named when given up.
struct KeptEvent {
    std::string id;
    std::string event;
    std::string order;
};

/// Order events kept for instruments not known yet that ended events listeners hand to the
/// next one, in arrival order. One client's listeners share its own; the listeners of clients
/// opened one after another (an order stream opened again) may share one made for them all, so
/// that a fresh client takes over what the last one kept. What no listener takes over is named
/// in one ERROR when the last holder goes.
class HandedOverEvents {
public:
    HandedOverEvents(std::string client_id, std::string log_target);
    ~HandedOverEvents();
    HandedOverEvents(const HandedOverEvents&) = delete;
    HandedOverEvents& operator=(const HandedOverEvents&) = delete;

    void add(std::deque<KeptEvent> events);
    std::deque<KeptEvent> take();

private:
    std::string client_id_;
    std::string log_target_;
    std::mutex mutex_;
    std::deque<KeptEvent> events_;
};

/// "SOLUSDT (orders 1, 2), XRPUSDT (order 3)": the instruments of `events` in arrival order, each
/// with its orders.
std::string describe_kept(const std::deque<KeptEvent>& events);

/// What a listener keeps of instruments not known yet, as StreamInstruments sees it: whether a
/// record waits on an instrument (its look-up is then asked again in the background), and the
/// notice that an instrument was looked up as listed.
class InstrumentWaiter {
public:
    virtual ~InstrumentWaiter() = default;
    virtual bool keeps(const std::string& id) const = 0;
    virtual void tell_looked_up() const = 0;
};

/// The instruments a position stream converts with: the list it was built with and what was
/// looked up since. Shared by the listeners of one client; safe to use from several tasks.
class StreamInstruments : public std::enable_shared_from_this<StreamInstruments> {
public:
    using Map = std::map<std::string, zv_core::UnifiedSymbolInfo>;
    enum class Known : std::uint8_t { Yes, No, OtherMarket };
    /// What a stream's pushes are: events, each carrying the positions that changed, or
    /// snapshots, each the whole list of open positions.
    enum class Pushes : std::uint8_t { Events, Snapshots };

    /// A failed look-up is repeated no sooner than this, doubling up to `relook_after`.
    static constexpr std::chrono::seconds first_retry_wait{1};

    /// The waits before a look-up is asked again (tests shorten them).
    struct Waits {
        std::chrono::milliseconds first_retry = first_retry_wait;
        /// After a "not listed" answer, and the longest wait after failures.
        std::chrono::milliseconds relook_after = UnlistedInstruments::relook_after;
        /// After `failed` (none: no failure yet), the wait before the next attempt.
        std::chrono::milliseconds after_failure(std::chrono::milliseconds failed) const;
    };

    struct Settings {
        Map built_with;
        /// Instruments of another market whose positions share the pushes.
        std::set<std::string> other_market;
        /// Empty, and `listed` too: nothing is looked up; an unknown instrument is only said and
        /// left out.
        InstrumentLookup lookup;
        /// Used instead of `lookup` when set: one request answers every instrument waiting.
        ListedLookup listed;
        std::string client_id;
        /// Where the stream's records go.
        std::string log_target;
        SteadyClock clock;
        Waits waits{};
    };

    static std::shared_ptr<StreamInstruments> create(Settings settings);

    /// What to convert a push with: every instrument known now.
    std::shared_ptr<const Map> known() const;

    /// Whether `id` is in `snapshot` (one taken by known()), of the other market, or neither. For
    /// neither: the first time says so at WARN level, naming the instrument and `what` was left
    /// out, and a look-up runs in the background unless one is running or its last answer is
    /// too recent; in that case, one is armed for the end of its wait unless one is pending.
    Known check(const Map& snapshot, const std::string& id, std::string_view what = "position");

    /// What one listener left out, told of every instrument looked up as listed from now on.
    std::shared_ptr<LeftOutPositions> listener(Pushes pushes);
    /// The same for a stream of events each of which is delivered (order events). It takes over
    /// what the events listeners that ended before it kept, ahead of its own events, and hands
    /// what it keeps at its end to the next: through `handed_over` when given (listeners of
    /// clients opened one after another), through this client's own otherwise.
    std::shared_ptr<LeftOutEvents> events_listener(std::shared_ptr<HandedOverEvents> handed_over = nullptr);
    /// What this client's ended events listeners hand to the next; shared, it may outlive the
    /// client.
    const std::shared_ptr<HandedOverEvents>& handed_over() const { return handed_over_; }

private:
    friend class LeftOutPositions;
    friend class LeftOutEvents;
    explicit StreamInstruments(Settings settings);
    void add_listener(std::weak_ptr<InstrumentWaiter> listener);

    struct Pending {
        /// A look-up is under way.
        bool asking = false;
        SteadyTime not_before{};
        std::chrono::milliseconds failure_wait{0};
        /// Counts the answers: a background repetition is for the answer it followed, and is
        /// passed over when a push has asked again meanwhile.
        std::uint64_t answers = 0;
        /// A background repetition is armed for the last answer.
        bool repeating = false;
    };
    using Answers = std::vector<std::pair<std::string, base::Outcome<LookedUp>>>;
    /// Ids to ask again, each with the answer count it follows.
    using Repeats = std::vector<std::pair<std::string, std::uint64_t>>;

    bool has_lookup() const { return settings_.lookup || settings_.listed; }
    SteadyTime now() const { return settings_.clock ? settings_.clock() : std::chrono::steady_clock::now(); }
    /// Asks about `ids`, each marked as asking: one request each, or with `listed` one for all
    /// (joining the request under way, if any).
    void start_asking(std::vector<std::string> ids);
    static base::async::Task<void> look_up(std::weak_ptr<StreamInstruments> self, InstrumentLookup lookup,
                                           std::string id);
    /// Asks once for the whole list, answering the ids of the wave; an id that joined after the
    /// request went out and that the answer lacks may be newer than the list: it starts the
    /// next wave at once rather than read as not listed.
    static base::async::Task<void> look_up_listed(std::weak_ptr<StreamInstruments> self, ListedLookup listed);
    static base::async::Task<void> ask_again_later(std::weak_ptr<StreamInstruments> self, Repeats ids,
                                                   std::chrono::milliseconds wait);
    /// Takes in answers; what a listener still keeps a record of is asked again in the
    /// background after its wait.
    void take_answers(Answers answers);
    /// Under mutex_: takes in one answer; gives the wait after which it is asked again without a
    /// push (a listener keeps a record of the instrument), none otherwise. Sets `settled` when
    /// the instrument is known from now on.
    std::optional<std::chrono::milliseconds> take_answer(const std::string& id, base::Outcome<LookedUp> answer,
                                                         bool& settled);
    /// After that wait: the ids to ask again now (a record is still kept, nothing known yet, no
    /// answer since), each marked as asking.
    std::vector<std::string> still_waiting(const Repeats& ids);
    /// Whether a listener keeps a record of `id`; under mutex_.
    bool kept_by_a_listener(const std::string& id) const;
    bool is_other_market(const std::string& id) const;

    Settings settings_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Map> known_;
    std::set<std::string> other_market_;
    std::map<std::string, Pending> unknown_;
    /// With `listed`: the ids the request under way answers, and whether one is under way.
    std::set<std::string> wave_;
    bool wave_asked_ = false;
    std::vector<std::weak_ptr<InstrumentWaiter>> listeners_;
    /// Order events the ended events listeners kept, for the next one. A lock of their own: a
    /// listener may end (and hand them over) while mutex_ is held.
    std::shared_ptr<HandedOverEvents> handed_over_;
};

/// What one listener of a position stream left out as not known yet: the latest record of each
/// instrument, as the conversion that turns it into a position once the instrument is known.
/// Made by StreamInstruments::listener(); used by that listener's task alone, but told of
/// look-ups from other tasks.
class LeftOutPositions final : public InstrumentWaiter, public std::enable_shared_from_this<LeftOutPositions> {
public:
    using Conversion =
        std::function<base::Outcome<std::optional<zv_core::UnifiedPosition>>(const StreamInstruments::Map& known)>;

    LeftOutPositions(std::shared_ptr<StreamInstruments> instruments, StreamInstruments::Pushes pushes);

    StreamInstruments& instruments() const { return *instruments_; }
    StreamInstruments::Pushes pushes() const { return pushes_; }

    /// `id` was left out of a push: `conversion` replaces what was kept of it.
    void keep(const std::string& id, Conversion conversion);
    /// A push carried `id` as known: what was kept of it is superseded.
    void supersede(const std::string& id);
    /// A new snapshot has been read: everything kept before is superseded.
    void supersede_all();
    /// A snapshot stream's snapshot could not be read. While a kept record waits for one (its
    /// instrument known now), the listener is told again after a wait, as after a look-up: the
    /// waits grow while the snapshots keep failing, and start again once one is read.
    void snapshot_failed();

    /// Holds a value for every instrument looked up as listed (or of the other market) since:
    /// the listener's task waits on it beside its pushes.
    base::async::mpsc::Receiver<base::Unit>& looked_up() { return looked_up_rx_; }
    /// The kept records whose instrument is known now, taken out in instrument order; those of
    /// the other market are dropped.
    std::vector<Conversion> take_known();
    /// Whether a kept record's instrument is known now, so that a new snapshot delivers it;
    /// those of the other market are dropped. What is kept stays until a snapshot is read.
    bool waits_for_snapshot();
    /// What take_known_positions() gives: the positions converted, in instrument order, and why
    /// each record that did not convert failed (one bad record never holds back the others).
    struct KnownPositions {
        std::vector<zv_core::UnifiedPosition> positions;
        std::vector<base::Error> failures;
    };
    /// take_known() converted: none when nothing kept is known now.
    std::optional<KnownPositions> take_known_positions();

    bool keeps(const std::string& id) const override;
    void tell_looked_up() const override;

private:
    friend class StreamInstruments;
    LeftOutPositions(
        std::shared_ptr<StreamInstruments> instruments, StreamInstruments::Pushes pushes,
        std::pair<base::async::mpsc::UnboundedSender<base::Unit>, base::async::mpsc::Receiver<base::Unit>> channel);
    /// Drops the kept records of the other market; gives whether any kept one is known now.
    bool drop_other_market_and_find_known();
    static base::async::Task<void> tell_again_later(std::weak_ptr<LeftOutPositions> self,
                                                    std::chrono::milliseconds wait, std::uint64_t armed_after);

    std::shared_ptr<StreamInstruments> instruments_;
    StreamInstruments::Pushes pushes_;
    mutable std::mutex mutex_;
    std::map<std::string, Conversion> kept_;
    /// The last wait after a snapshot that could not be read (zero once one is read), and
    /// whether the listener is to be told again.
    std::chrono::milliseconds snapshot_wait_{0};
    bool snapshot_retry_due_ = false;
    /// Counts the snapshots read: a retry armed before the last of them does nothing.
    std::uint64_t snapshots_read_ = 0;
    base::async::mpsc::UnboundedSender<base::Unit> looked_up_tx_;
    base::async::mpsc::Receiver<base::Unit> looked_up_rx_;
};

/// What one listener of an event stream (order events) kept of events on instruments not known
/// yet: each event, in arrival order, to be delivered once its instrument is known, at most
/// `most_kept` of them: beyond, the oldest go, said at WARN level when it starts and counted in
/// one WARN when the others are taken or the listener ends. At its end the listener's events go
/// to the next events listener of the same instruments, or are named in one ERROR (instruments,
/// orders, count) once the instruments go with none. Made by StreamInstruments::events_listener();
/// used by that listener's task alone, but told of look-ups from other tasks.
class LeftOutEvents final : public InstrumentWaiter, public std::enable_shared_from_this<LeftOutEvents> {
public:
    using Kept = KeptEvent;
    static constexpr std::size_t most_kept = 1000;

    /// `handed_over`: where what it keeps goes at its end (none: its instruments' own).
    explicit LeftOutEvents(std::shared_ptr<StreamInstruments> instruments,
                           std::shared_ptr<HandedOverEvents> handed_over = nullptr);
    /// end(), if the listener did not.
    ~LeftOutEvents() override;

    StreamInstruments& instruments() const { return *instruments_; }

    /// `event` on `id` (of order `order`) was left out: kept behind what was kept before.
    void keep(const std::string& id, std::string event, std::string order = {});
    /// Keeps `event` behind the events kept on `id`, if any are: so one order's events come in
    /// the order they came, even once `id` is known. Whether it was kept.
    bool keep_behind(const std::string& id, std::string event, std::string order = {});
    /// Whether an event on `id` is kept.
    bool keeps(const std::string& id) const override;
    /// How many events are kept.
    std::size_t size() const;
    /// The listener ends: what it keeps goes to the next events listener, through its hand-over.
    void end();
    void tell_looked_up() const override;
    /// Holds a value for every instrument looked up as listed (or of the other market) since.
    base::async::mpsc::Receiver<base::Unit>& looked_up() { return looked_up_rx_; }
    /// The kept events whose instrument is known now, taken out in arrival order; those of the
    /// other market are taken out too, with `other_market` set for them.
    struct Taken {
        std::vector<Kept> known;
        std::vector<Kept> other_market;
    };
    Taken take_known();

private:
    LeftOutEvents(
        std::shared_ptr<StreamInstruments> instruments, std::shared_ptr<HandedOverEvents> handed_over,
        std::pair<base::async::mpsc::UnboundedSender<base::Unit>, base::async::mpsc::Receiver<base::Unit>> channel);

    friend class StreamInstruments;
    /// Under mutex_: keeps `kept` behind the others, dropping the oldest beyond most_kept.
    void push_locked(Kept kept);
    /// The events dropped since they were last said, counted and named at WARN level.
    void say_dropped();

    std::shared_ptr<StreamInstruments> instruments_;
    std::shared_ptr<HandedOverEvents> handed_over_;
    mutable std::mutex mutex_;
    std::deque<Kept> kept_;
    std::size_t dropped_ = 0;  // since they were last said
    /// The instrument and order of the first `most_kept` of them (the event text left out).
    std::deque<Kept> dropped_named_;
    bool ended_ = false;
    base::async::mpsc::UnboundedSender<base::Unit> looked_up_tx_;
    base::async::mpsc::Receiver<base::Unit> looked_up_rx_;
};

/// The rule every position stream converts a push or a snapshot by, for the listener that
/// keeps `left_out`. A record on an instrument known now is converted with
/// `convert(record, known)`, giving the position or none (a record passed over, e.g. a closed
/// one), and supersedes what was kept of its instrument; a record on an instrument not known yet
/// is left out (said once, looked up) and kept; one of the other market is left out,
/// `on_other_market(record)` called. Any other failure fails the whole. A snapshot delivers its
/// known positions, the empty list included: it is the whole list, so an empty one tells that
/// the known positions have closed. An event push whose records were all left out as not known
/// delivers nothing (none) rather than a list that reads as "no change". `convert` and the
/// records are copied into what is kept, so `convert` must hold what it uses by value.
template <class Record, class IdOf, class Convert, class OnOtherMarket>
base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>> convert_known_positions(
    const std::vector<Record>& records, LeftOutPositions& left_out, IdOf id_of, Convert convert,
    OnOtherMarket on_other_market) {
    StreamInstruments& instruments = left_out.instruments();
    const bool snapshot = left_out.pushes() == StreamInstruments::Pushes::Snapshots;
    if (snapshot) left_out.supersede_all();
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(records.size());
    bool left_out_any = false;
    auto known = instruments.known();
    for (const Record& record : records) {
        const std::string& id = id_of(record);
        StreamInstruments::Known state = StreamInstruments::Known::Yes;
        if (!known->contains(id)) {
            // Kept before the look-up can start: one that fails at once then finds a record
            // waiting on it, and asks again without waiting for a push.
            left_out.keep(id, [record, convert](const StreamInstruments::Map& now_known) {
                return convert(record, now_known);
            });
            state = instruments.check(*known, id);
            if (state == StreamInstruments::Known::No) {
                // Looked up while this push was converted: delivered with it.
                auto now = instruments.known();
                if (now != known && now->contains(id)) {
                    known = std::move(now);
                    state = StreamInstruments::Known::Yes;
                }
            }
            if (state != StreamInstruments::Known::No) left_out.supersede(id);
        }
        switch (state) {
            case StreamInstruments::Known::Yes: break;
            case StreamInstruments::Known::No: left_out_any = true; continue;
            case StreamInstruments::Known::OtherMarket: on_other_market(record); continue;
        }
        if (!snapshot) left_out.supersede(id);
        base::Outcome<std::optional<zv_core::UnifiedPosition>> unified = convert(record, *known);
        if (!unified) return base::fail(std::move(unified).error());
        if (*unified) out.push_back(std::move(**unified));
    }
    if (!snapshot && left_out_any && out.empty()) return std::optional<std::vector<zv_core::UnifiedPosition>>();
    return std::optional<std::vector<zv_core::UnifiedPosition>>(std::move(out));
}

}  // namespace zv_exchanges
