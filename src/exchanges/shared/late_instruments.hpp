#pragma once
// Instruments an exchange lists after a client was built. A client keeps the instrument list it
// was built with; an order or a position on another instrument is looked up by its id.
//
// What the exchange answered as not listed is not asked for again before `relook_after`: one
// empty answer must not pin an instrument for the client's life, nor may every call ask again.
//
// A position stream converts with the list it was built with and the instruments looked up
// since (StreamInstruments): a position on an unknown instrument is left out of its push, said
// once per instrument, and looked up in the background; from the next push on, once the
// instrument is known, its positions are delivered too. Nothing waits on the look-up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

/// The instruments a position stream converts with: the list it was built with and what was
/// looked up since. Shared by the listeners of one client; safe to use from several tasks.
class StreamInstruments : public std::enable_shared_from_this<StreamInstruments> {
public:
    using Map = std::map<std::string, zv_core::UnifiedSymbolInfo>;
    enum class Known : std::uint8_t { Yes, No, OtherMarket };

    /// A failed look-up is repeated no sooner than this, doubling up to `relook_after`.
    static constexpr std::chrono::seconds first_retry_wait{1};

    struct Settings {
        Map built_with;
        /// Instruments of another market whose positions share the pushes.
        std::set<std::string> other_market;
        /// Empty: nothing is looked up; an unknown instrument is only said and left out.
        InstrumentLookup lookup;
        std::string client_id;
        /// Where the stream's records go.
        std::string log_target;
        SteadyClock clock;
    };

    static std::shared_ptr<StreamInstruments> create(Settings settings);

    /// What to convert a push with: every instrument known now.
    std::shared_ptr<const Map> known() const;

    /// Whether `id` is in `snapshot` (one taken by known()), of the other market, or neither. For
    /// neither: the first time says so at WARN level, naming the instrument, and a look-up runs
    /// in the background unless one is running or its last answer is too recent.
    Known check(const Map& snapshot, const std::string& id);

private:
    explicit StreamInstruments(Settings settings);

    struct Pending {
        bool asking = false;
        SteadyTime not_before{};
        std::chrono::seconds failure_wait{0};
    };

    SteadyTime now() const { return settings_.clock ? settings_.clock() : std::chrono::steady_clock::now(); }
    static base::async::Task<void> look_up(std::weak_ptr<StreamInstruments> self, InstrumentLookup lookup,
                                           std::string id);
    void answered(const std::string& id, base::Outcome<LookedUp> answer);

    Settings settings_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Map> known_;
    std::set<std::string> other_market_;
    std::map<std::string, Pending> unknown_;
};

/// The rule every position stream converts a push or a snapshot by. A record on an instrument
/// known now is converted with `convert(record, known)`, giving the position or none (a record
/// passed over, e.g. a closed one); a record on an instrument not known yet is left out (said
/// once, looked up); one of the other market is left out, `on_other_market(record)` called. Any
/// other failure fails the whole. When records were left out as not known and none was
/// converted, the result is none: nothing is delivered rather than a list that reads as
/// "no position".
template <class Record, class IdOf, class Convert, class OnOtherMarket>
base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>> convert_known_positions(
    const std::vector<Record>& records, StreamInstruments& instruments, IdOf id_of, Convert convert,
    OnOtherMarket on_other_market) {
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(records.size());
    bool left_out = false;
    const auto known = instruments.known();
    for (const Record& record : records) {
        switch (instruments.check(*known, id_of(record))) {
            case StreamInstruments::Known::Yes: break;
            case StreamInstruments::Known::No: left_out = true; continue;
            case StreamInstruments::Known::OtherMarket: on_other_market(record); continue;
        }
        base::Outcome<std::optional<zv_core::UnifiedPosition>> unified = convert(record, *known);
        if (!unified) return base::fail(std::move(unified).error());
        if (*unified) out.push_back(std::move(**unified));
    }
    if (left_out && out.empty()) return std::optional<std::vector<zv_core::UnifiedPosition>>();
    return std::optional<std::vector<zv_core::UnifiedPosition>>(std::move(out));
}

}  // namespace zv_exchanges
