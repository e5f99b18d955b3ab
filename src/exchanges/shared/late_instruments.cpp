#include "exchanges/shared/late_instruments.hpp"

#include <algorithm>

#include "base/async/time.hpp"
#include "base/log.hpp"

namespace zv_exchanges {

bool UnlistedInstruments::recently_unlisted(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = answered_.find(id);
    return found != answered_.end() && now() - found->second < relook_after;
}

void UnlistedInstruments::remember(const std::string& id) {
    std::lock_guard lock(mutex_);
    answered_.insert_or_assign(id, now());
}

std::shared_ptr<StreamInstruments> StreamInstruments::create(Settings settings) {
    return std::shared_ptr<StreamInstruments>(new StreamInstruments(std::move(settings)));
}

StreamInstruments::StreamInstruments(Settings settings)
    : settings_(std::move(settings)),
      known_(std::make_shared<const Map>(std::move(settings_.built_with))),
      other_market_(std::move(settings_.other_market)) {}

std::shared_ptr<const StreamInstruments::Map> StreamInstruments::known() const {
    std::lock_guard lock(mutex_);
    return known_;
}

StreamInstruments::Known StreamInstruments::check(const Map& snapshot, const std::string& id) {
    if (snapshot.contains(id)) return Known::Yes;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (other_market_.contains(id)) return Known::OtherMarket;
        // Looked up since the snapshot was taken: the caller converts with a newer one.
        if (known_->contains(id)) return Known::No;
        auto [entry, first] = unknown_.try_emplace(id);
        if (first)
            KV_WARN(settings_.log_target,
                    "[{}]: Left out the position on {}: the stream does not know this instrument{}", settings_.client_id,
                    id, settings_.lookup ? "; looking it up" : "");
        Pending& pending = entry->second;
        if (settings_.lookup && !pending.asking && now() >= pending.not_before) {
            pending.asking = true;
            start = true;
        }
    }
    if (start) base::async::spawn(look_up(weak_from_this(), settings_.lookup, id));
    return Known::No;
}

std::shared_ptr<LeftOutPositions> StreamInstruments::listener(Pushes pushes) {
    auto made = std::make_shared<LeftOutPositions>(shared_from_this(), pushes);
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const std::weak_ptr<LeftOutPositions>& listener) { return listener.expired(); });
    listeners_.push_back(made);
    return made;
}

bool StreamInstruments::kept_by_a_listener(const std::string& id) const {
    for (const auto& weak : listeners_)
        if (auto listener = weak.lock(); listener && listener->keeps(id)) return true;
    return false;
}

bool StreamInstruments::is_other_market(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return other_market_.contains(id);
}

base::async::Task<void> StreamInstruments::look_up(std::weak_ptr<StreamInstruments> self, InstrumentLookup lookup,
                                                   std::string id) {
    for (;;) {
        auto answer = co_await lookup(id);
        std::optional<std::chrono::seconds> wait;
        if (auto instruments = self.lock()) wait = instruments->answered(id, std::move(answer));
        // A kept record waits on this instrument: asked again without waiting for a push.
        if (!wait) co_return;
        co_await base::async::sleep(*wait);
        auto instruments = self.lock();
        if (!instruments || !instruments->ask_again(id)) co_return;
    }
}

bool StreamInstruments::ask_again(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto pending = unknown_.find(id);
    if (pending == unknown_.end()) return false;
    if (kept_by_a_listener(id)) return true;
    pending->second.asking = false;  // the next push asks
    return false;
}

std::optional<std::chrono::seconds> StreamInstruments::answered(const std::string& id, base::Outcome<LookedUp> answer) {
    std::vector<std::shared_ptr<LeftOutPositions>> to_tell;
    {
        std::lock_guard lock(mutex_);
        Pending& pending = unknown_[id];
        pending.asking = false;
        if (!answer) {
            pending.failure_wait = pending.failure_wait.count() == 0
                                       ? first_retry_wait
                                       : std::min<std::chrono::seconds>(pending.failure_wait * 2,
                                                                        UnlistedInstruments::relook_after);
            pending.not_before = now() + pending.failure_wait;
            KV_ERROR(settings_.log_target, "[{}]: Failed to look up instrument {}: {}", settings_.client_id, id,
                     answer.error().to_string());
            if (!kept_by_a_listener(id)) return std::nullopt;
            pending.asking = true;
            return pending.failure_wait;
        }
        pending.failure_wait = std::chrono::seconds(0);
        bool settled = false;
        switch (answer->kind) {
            case LookedUp::Kind::Listed: {
                if (!answer->info) break;
                auto grown = std::make_shared<Map>(*known_);
                grown->insert_or_assign(id, std::move(*answer->info));
                known_ = std::move(grown);
                unknown_.erase(id);
                settled = true;
                KV_INFO(settings_.log_target, "[{}]: Looked up instrument {}: its positions are delivered from now on",
                        settings_.client_id, id);
                break;
            }
            case LookedUp::Kind::OtherMarket:
                other_market_.insert(id);
                unknown_.erase(id);
                settled = true;
                KV_INFO(settings_.log_target,
                        "[{}]: Looked up instrument {}: of another market, its positions are left out",
                        settings_.client_id, id);
                break;
            case LookedUp::Kind::Unlisted: break;
        }
        if (!settled) {
            pending.not_before = now() + UnlistedInstruments::relook_after;
            KV_INFO(settings_.log_target,
                    "[{}]: Looked up instrument {}: the exchange does not list it; asked again in {} minutes",
                    settings_.client_id, id, UnlistedInstruments::relook_after.count());
            return std::nullopt;
        }
        for (const auto& weak : listeners_)
            if (auto listener = weak.lock()) to_tell.push_back(std::move(listener));
    }
    // Told outside the lock; each listener's task then takes what it kept of the instrument.
    for (const auto& listener : to_tell) listener->tell_looked_up();
    return std::nullopt;
}

// ---- LeftOutPositions -----------------------------------------------------------------------------

namespace {
auto looked_up_channel() { return base::async::mpsc::unbounded_channel<base::Unit>(); }
}  // namespace

LeftOutPositions::LeftOutPositions(std::shared_ptr<StreamInstruments> instruments, StreamInstruments::Pushes pushes)
    : LeftOutPositions(std::move(instruments), pushes, looked_up_channel()) {}

LeftOutPositions::LeftOutPositions(
    std::shared_ptr<StreamInstruments> instruments, StreamInstruments::Pushes pushes,
    std::pair<base::async::mpsc::UnboundedSender<base::Unit>, base::async::mpsc::Receiver<base::Unit>> channel)
    : instruments_(std::move(instruments)),
      pushes_(pushes),
      looked_up_tx_(std::move(channel.first)),
      looked_up_rx_(std::move(channel.second)) {}

void LeftOutPositions::keep(const std::string& id, Conversion conversion) {
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(id, std::move(conversion));
}

void LeftOutPositions::supersede(const std::string& id) {
    std::lock_guard lock(mutex_);
    kept_.erase(id);
}

void LeftOutPositions::supersede_all() {
    std::lock_guard lock(mutex_);
    kept_.clear();
}

bool LeftOutPositions::keeps(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return kept_.contains(id);
}

void LeftOutPositions::tell_looked_up() const { (void)looked_up_tx_.send(base::Unit{}); }

std::vector<LeftOutPositions::Conversion> LeftOutPositions::take_known() {
    const auto known = instruments_->known();
    std::vector<Conversion> out;
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(mutex_);
        for (auto kept = kept_.begin(); kept != kept_.end();) {
            if (known->contains(kept->first)) {
                out.push_back(std::move(kept->second));
                kept = kept_.erase(kept);
            } else {
                unknown.push_back(kept->first);
                ++kept;
            }
        }
    }
    // Never under both locks: the instruments' lock is taken before this one elsewhere.
    std::erase_if(unknown, [this](const std::string& id) { return !instruments_->is_other_market(id); });
    std::lock_guard lock(mutex_);
    for (const std::string& id : unknown) kept_.erase(id);
    return out;
}

base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>> LeftOutPositions::take_known_positions() {
    std::vector<Conversion> conversions = take_known();
    if (conversions.empty()) return std::optional<std::vector<zv_core::UnifiedPosition>>();
    const auto known = instruments_->known();
    std::vector<zv_core::UnifiedPosition> out;
    for (const Conversion& conversion : conversions) {
        auto unified = conversion(*known);
        if (!unified) return base::fail(std::move(unified).error());
        if (*unified) out.push_back(std::move(**unified));
    }
    return std::optional<std::vector<zv_core::UnifiedPosition>>(std::move(out));
}

}  // namespace zv_exchanges
