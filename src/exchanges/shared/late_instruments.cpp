#include "exchanges/shared/late_instruments.hpp"

#include <algorithm>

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
        // Looked up since the snapshot was taken: delivered from the next push on.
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

base::async::Task<void> StreamInstruments::look_up(std::weak_ptr<StreamInstruments> self, InstrumentLookup lookup,
                                                   std::string id) {
    auto answer = co_await lookup(id);
    if (auto instruments = self.lock()) instruments->answered(id, std::move(answer));
}

void StreamInstruments::answered(const std::string& id, base::Outcome<LookedUp> answer) {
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
        return;
    }
    pending.failure_wait = std::chrono::seconds(0);
    switch (answer->kind) {
    case LookedUp::Kind::Listed: {
        if (!answer->info) break;
        auto grown = std::make_shared<Map>(*known_);
        grown->insert_or_assign(id, std::move(*answer->info));
        known_ = std::move(grown);
        unknown_.erase(id);
        KV_INFO(settings_.log_target, "[{}]: Looked up instrument {}: its positions are delivered from now on",
                settings_.client_id, id);
        return;
    }
    case LookedUp::Kind::OtherMarket:
        other_market_.insert(id);
        unknown_.erase(id);
        KV_INFO(settings_.log_target, "[{}]: Looked up instrument {}: of another market, its positions are left out",
                settings_.client_id, id);
        return;
    case LookedUp::Kind::Unlisted:
        break;
    }
    pending.not_before = now() + UnlistedInstruments::relook_after;
    KV_INFO(settings_.log_target, "[{}]: Looked up instrument {}: the exchange does not list it; asked again in {} minutes",
            settings_.client_id, id, UnlistedInstruments::relook_after.count());
}

}  // namespace zv_exchanges
