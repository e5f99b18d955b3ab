#include "exchanges/shared/late_instruments.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include <fmt/format.h>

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
      other_market_(std::move(settings_.other_market)),
      handed_over_(std::make_shared<HandedOverEvents>(settings_.client_id, settings_.log_target)) {}

std::shared_ptr<const StreamInstruments::Map> StreamInstruments::known() const {
    std::lock_guard lock(mutex_);
    return known_;
}

std::chrono::milliseconds spread_wait(std::chrono::milliseconds wait) {
    if (wait.count() < 2) return wait;
    thread_local std::minstd_rand engine{std::random_device{}()};
    std::uniform_int_distribution<std::chrono::milliseconds::rep> part(0, wait.count() / 2);
    return wait + std::chrono::milliseconds(part(engine));
}

std::chrono::milliseconds StreamInstruments::Waits::after_failure(std::chrono::milliseconds failed) const {
    if (failed.count() == 0) return std::min(first_retry, relook_after);
    return std::min(failed * 2, relook_after);
}

StreamInstruments::Known StreamInstruments::check(const Map& snapshot, const std::string& id, std::string_view what) {
    if (snapshot.contains(id)) return Known::Yes;
    bool start = false;
    std::optional<Repeats> repeat;
    std::chrono::milliseconds repeat_after{0};
    {
        std::lock_guard lock(mutex_);
        if (other_market_.contains(id)) return Known::OtherMarket;
        // Looked up since the snapshot was taken: the caller converts with a newer one.
        if (known_->contains(id)) return Known::No;
        auto [entry, first] = unknown_.try_emplace(id);
        if (first)
            KV_WARN(settings_.log_target,
                    "[{}]: Left out the {} on {}: the stream does not know this instrument{}", settings_.client_id, what,
                    id, has_lookup() ? "; looking it up" : "");
        Pending& pending = entry->second;
        if (has_lookup() && !pending.asking) {
            const SteadyTime at = now();
            if (at >= pending.not_before) {
                pending.asking = true;
                start = true;
            } else if (!pending.repeating) {
                // Answered while nothing waited on it: nothing asks again unless armed here.
                pending.repeating = true;
                repeat = Repeats{{id, pending.answers}};
                repeat_after = std::chrono::ceil<std::chrono::milliseconds>(pending.not_before - at);
            }
        }
    }
    if (start) start_asking({id});
    if (repeat) base::async::spawn(ask_again_later(weak_from_this(), std::move(*repeat), repeat_after));
    return Known::No;
}

void StreamInstruments::start_asking(std::vector<std::string> ids) {
    if (ids.empty()) return;
    if (!settings_.listed) {
        for (std::string& id : ids) base::async::spawn(look_up(weak_from_this(), settings_.lookup, std::move(id)));
        return;
    }
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        wave_.insert(ids.begin(), ids.end());
        start = !std::exchange(wave_asked_, true);
    }
    if (start) base::async::spawn(look_up_listed(weak_from_this(), settings_.listed));
}

void StreamInstruments::add_listener(std::weak_ptr<InstrumentWaiter> listener) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const std::weak_ptr<InstrumentWaiter>& listener) { return listener.expired(); });
    listeners_.push_back(std::move(listener));
}

std::shared_ptr<LeftOutPositions> StreamInstruments::listener(Pushes pushes) {
    auto made = std::make_shared<LeftOutPositions>(shared_from_this(), pushes);
    add_listener(made);
    return made;
}

std::shared_ptr<LeftOutEvents> StreamInstruments::events_listener(std::shared_ptr<HandedOverEvents> handed_over) {
    if (!handed_over) handed_over = handed_over_;
    std::deque<KeptEvent> handed = handed_over->take();
    auto made = std::make_shared<LeftOutEvents>(shared_from_this(), std::move(handed_over));
    std::set<std::string> ids;
    {
        std::lock_guard lock(made->mutex_);
        for (KeptEvent& kept : handed) {
            ids.insert(kept.id);
            made->push_locked(std::move(kept));
        }
    }
    add_listener(made);
    if (ids.empty()) return made;
    KV_INFO(settings_.log_target, "[{}]: The order listener takes over {} order events kept for instruments not known yet",
            settings_.client_id, handed.size());
    // Looked up meanwhile, or looked up now: the listener's task takes them out.
    bool known_now = false;
    for (const std::string& id : ids)
        known_now = check(*known(), id, "order update") != Known::No || known()->contains(id) || known_now;
    if (known_now) made->tell_looked_up();
    return made;
}

std::string describe_kept(const std::deque<KeptEvent>& events) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_id;
    for (const KeptEvent& kept : events) {
        auto found = std::find_if(by_id.begin(), by_id.end(), [&](const auto& entry) { return entry.first == kept.id; });
        if (found == by_id.end()) found = by_id.insert(by_id.end(), {kept.id, {}});
        auto& orders = found->second;
        if (!kept.order.empty() && std::find(orders.begin(), orders.end(), kept.order) == orders.end())
            orders.push_back(kept.order);
    }
    std::string out;
    for (const auto& [id, orders] : by_id) {
        out += (out.empty() ? "" : ", ") + id;
        if (orders.empty()) continue;
        out += orders.size() == 1 ? " (order " : " (orders ";
        for (std::size_t i = 0; i < orders.size(); ++i) out += (i == 0 ? "" : ", ") + orders[i];
        out += ")";
    }
    return out;
}

HandedOverEvents::HandedOverEvents(std::string client_id, std::string log_target)
    : client_id_(std::move(client_id)), log_target_(std::move(log_target)) {}

HandedOverEvents::~HandedOverEvents() {
    if (events_.empty()) return;
    KV_ERROR(log_target_,
             "[{}]: The order listener ended with {} order events kept for instruments not known yet, and no "
             "listener takes them over: {}",
             client_id_, events_.size(), describe_kept(events_));
}

void HandedOverEvents::add(std::deque<KeptEvent> events) {
    std::lock_guard lock(mutex_);
    for (KeptEvent& event : events) events_.push_back(std::move(event));
}

std::deque<KeptEvent> HandedOverEvents::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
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
    auto answer = co_await lookup(id);
    if (auto instruments = self.lock()) {
        Answers answers;
        answers.emplace_back(std::move(id), std::move(answer));
        instruments->take_answers(std::move(answers));
    }
}

base::async::Task<void> StreamInstruments::look_up_listed(std::weak_ptr<StreamInstruments> self, ListedLookup listed) {
    // The ids waiting as the request goes out: the list it reads was made after they were seen.
    std::set<std::string> sent;
    if (auto instruments = self.lock()) {
        std::lock_guard lock(instruments->mutex_);
        sent = instruments->wave_;
    }
    auto answer = co_await listed();
    auto instruments = self.lock();
    if (!instruments) co_return;
    // Every id waiting by now is answered by the whole list, those that joined while the request
    // was under way too; but one that joined late and is missing may be listed since the list was
    // read: it is asked again at once, in the next wave, rather than taken as not listed.
    std::set<std::string> ids;
    bool again = false;
    {
        std::lock_guard lock(instruments->mutex_);
        ids = std::exchange(instruments->wave_, {});
        if (answer)
            for (auto id = ids.begin(); id != ids.end();) {
                if (!sent.contains(*id) && !answer->contains(*id)) {
                    instruments->wave_.insert(*id);
                    id = ids.erase(id);
                } else {
                    ++id;
                }
            }
        again = !instruments->wave_.empty();
        instruments->wave_asked_ = again;
    }
    if (again) base::async::spawn(look_up_listed(self, std::move(listed)));
    Answers answers;
    for (const std::string& id : ids) {
        if (!answer) {
            answers.emplace_back(id, base::fail(answer.error()));
            continue;
        }
        auto found = answer->find(id);
        if (found == answer->end()) answers.emplace_back(id, LookedUp{LookedUp::Kind::Unlisted});
        else answers.emplace_back(id, LookedUp{LookedUp::Kind::Listed, found->second});
    }
    instruments->take_answers(std::move(answers));
}

base::async::Task<void> StreamInstruments::ask_again_later(std::weak_ptr<StreamInstruments> self, Repeats ids,
                                                           std::chrono::milliseconds wait) {
    co_await base::async::sleep(wait);
    if (auto instruments = self.lock()) instruments->start_asking(instruments->still_waiting(ids));
}

std::vector<std::string> StreamInstruments::still_waiting(const Repeats& ids) {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, answers] : ids) {
        auto pending = unknown_.find(id);
        if (pending != unknown_.end() && pending->second.answers == answers) pending->second.repeating = false;
        // Known meanwhile, asked by a push meanwhile, or nothing waits on it: the next push asks.
        if (pending == unknown_.end() || pending->second.asking || pending->second.answers != answers ||
            !kept_by_a_listener(id))
            continue;
        pending->second.asking = true;
        out.push_back(id);
    }
    return out;
}

void StreamInstruments::take_answers(Answers answers) {
    std::vector<std::shared_ptr<InstrumentWaiter>> to_tell;
    // Ids asked again after the same wait share one task, and with `listed` one request.
    std::map<std::chrono::milliseconds, Repeats> again;
    {
        std::lock_guard lock(mutex_);
        bool settled_any = false;
        for (auto& [id, answer] : answers) {
            bool settled = false;
            if (auto wait = take_answer(id, std::move(answer), settled)) {
                Pending& pending = unknown_[id];
                pending.repeating = true;
                again[*wait].emplace_back(id, pending.answers);
            }
            settled_any = settled_any || settled;
        }
        if (settled_any)
            for (const auto& weak : listeners_)
                if (auto listener = weak.lock()) to_tell.push_back(std::move(listener));
    }
    // Told outside the lock; each listener's task then takes what it kept of the instruments.
    for (const auto& listener : to_tell) listener->tell_looked_up();
    for (auto& [wait, ids] : again)
        base::async::spawn(ask_again_later(weak_from_this(), std::move(ids), spread_wait(wait)));
}

std::optional<std::chrono::milliseconds> StreamInstruments::take_answer(const std::string& id,
                                                                        base::Outcome<LookedUp> answer, bool& settled) {
    const Waits& waits = settings_.waits;
    Pending& pending = unknown_[id];
    pending.asking = false;
    pending.repeating = false;  // one armed before is for an older answer, and passed over
    ++pending.answers;
    if (!answer) {
        pending.failure_wait = waits.after_failure(pending.failure_wait);
        pending.not_before = now() + pending.failure_wait;
        KV_ERROR(settings_.log_target, "[{}]: Failed to look up instrument {}: {}", settings_.client_id, id,
                 answer.error().to_string());
        if (!kept_by_a_listener(id)) return std::nullopt;
        return pending.failure_wait;
    }
    pending.failure_wait = std::chrono::milliseconds(0);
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
            return std::nullopt;
        }
        case LookedUp::Kind::OtherMarket:
            other_market_.insert(id);
            unknown_.erase(id);
            settled = true;
            KV_INFO(settings_.log_target,
                    "[{}]: Looked up instrument {}: of another market, its positions are left out",
                    settings_.client_id, id);
            return std::nullopt;
        case LookedUp::Kind::Unlisted: break;
    }
    pending.not_before = now() + waits.relook_after;
    KV_INFO(settings_.log_target,
            "[{}]: Looked up instrument {}: the exchange does not list it; asked again in {} minutes",
            settings_.client_id, id, std::chrono::duration_cast<std::chrono::minutes>(waits.relook_after).count());
    // A kept record waits on it: asked again in the background, not only on a later push.
    if (!kept_by_a_listener(id)) return std::nullopt;
    return waits.relook_after;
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
    // The waits start again, and a retry still pending is forgotten: the next failure is taken
    // again after the first wait, not whenever the grown one ends.
    snapshot_wait_ = std::chrono::milliseconds(0);
    snapshot_retry_due_ = false;
    ++snapshots_read_;
}

void LeftOutPositions::snapshot_failed() {
    if (!waits_for_snapshot()) return;
    std::chrono::milliseconds wait{0};
    std::uint64_t armed_after = 0;
    {
        std::lock_guard lock(mutex_);
        if (snapshot_retry_due_) return;
        snapshot_retry_due_ = true;
        snapshot_wait_ = instruments_->settings_.waits.after_failure(snapshot_wait_);
        wait = snapshot_wait_;
        armed_after = snapshots_read_;
    }
    base::async::spawn(tell_again_later(weak_from_this(), spread_wait(wait), armed_after));
}

base::async::Task<void> LeftOutPositions::tell_again_later(std::weak_ptr<LeftOutPositions> self,
                                                           std::chrono::milliseconds wait, std::uint64_t armed_after) {
    co_await base::async::sleep(wait);
    auto left_out = self.lock();
    if (!left_out) co_return;
    {
        std::lock_guard lock(left_out->mutex_);
        // A snapshot was read since: this retry is forgotten (a newer one may be pending).
        if (left_out->snapshots_read_ != armed_after) co_return;
        left_out->snapshot_retry_due_ = false;
    }
    left_out->tell_looked_up();
}

bool LeftOutPositions::keeps(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return kept_.contains(id);
}

void LeftOutPositions::tell_looked_up() const { (void)looked_up_tx_.send(base::Unit{}); }

bool LeftOutPositions::drop_other_market_and_find_known() {
    const auto known = instruments_->known();
    bool any_known = false;
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, conversion] : kept_) {
            if (known->contains(id)) any_known = true;
            else unknown.push_back(id);
        }
    }
    // Never under both locks: the instruments' lock is taken before this one elsewhere.
    std::erase_if(unknown, [this](const std::string& id) { return !instruments_->is_other_market(id); });
    std::lock_guard lock(mutex_);
    for (const std::string& id : unknown) kept_.erase(id);
    return any_known;
}

bool LeftOutPositions::waits_for_snapshot() { return drop_other_market_and_find_known(); }

std::vector<LeftOutPositions::Conversion> LeftOutPositions::take_known() {
    drop_other_market_and_find_known();
    const auto known = instruments_->known();
    std::vector<Conversion> out;
    std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        if (known->contains(kept->first)) {
            out.push_back(std::move(kept->second));
            kept = kept_.erase(kept);
        } else {
            ++kept;
        }
    }
    return out;
}

std::optional<LeftOutPositions::KnownPositions> LeftOutPositions::take_known_positions() {
    std::vector<Conversion> conversions = take_known();
    if (conversions.empty()) return std::nullopt;
    const auto known = instruments_->known();
    KnownPositions out;
    for (const Conversion& conversion : conversions) {
        auto unified = conversion(*known);
        if (!unified) out.failures.push_back(std::move(unified).error());
        else if (*unified) out.positions.push_back(std::move(**unified));
    }
    return out;
}

// ---- LeftOutEvents ---------------------------------------------------------------------------------

LeftOutEvents::LeftOutEvents(std::shared_ptr<StreamInstruments> instruments,
                             std::shared_ptr<HandedOverEvents> handed_over)
    : LeftOutEvents(std::move(instruments), std::move(handed_over), looked_up_channel()) {}

LeftOutEvents::LeftOutEvents(
    std::shared_ptr<StreamInstruments> instruments, std::shared_ptr<HandedOverEvents> handed_over,
    std::pair<base::async::mpsc::UnboundedSender<base::Unit>, base::async::mpsc::Receiver<base::Unit>> channel)
    : instruments_(std::move(instruments)),
      handed_over_(handed_over ? std::move(handed_over) : instruments_->handed_over()),
      looked_up_tx_(std::move(channel.first)),
      looked_up_rx_(std::move(channel.second)) {}

LeftOutEvents::~LeftOutEvents() { end(); }

void LeftOutEvents::push_locked(Kept kept) {
    kept_.push_back(std::move(kept));
    if (kept_.size() <= most_kept) return;
    Kept dropped = std::move(kept_.front());
    kept_.pop_front();
    if (dropped_++ == 0)
        KV_WARN(instruments_->settings_.log_target,
                "[{}]: More than {} order events are kept for instruments not known yet: the oldest are dropped, "
                "and named when the others are taken out or the listener ends",
                instruments_->settings_.client_id, most_kept);
    if (dropped_named_.size() < most_kept) dropped_named_.push_back({std::move(dropped.id), {}, std::move(dropped.order)});
}

void LeftOutEvents::say_dropped() {
    std::size_t dropped = 0;
    std::deque<Kept> named;
    {
        std::lock_guard lock(mutex_);
        dropped = std::exchange(dropped_, 0);
        named = std::exchange(dropped_named_, {});
    }
    if (dropped == 0) return;
    const std::string more = dropped > named.size() ? fmt::format(", and {} more", dropped - named.size()) : "";
    KV_WARN(instruments_->settings_.log_target,
            "[{}]: Dropped {} order events kept for instruments not known yet, the oldest beyond the {} kept: {}{}",
            instruments_->settings_.client_id, dropped, most_kept, describe_kept(named), more);
}

void LeftOutEvents::keep(const std::string& id, std::string event, std::string order) {
    std::lock_guard lock(mutex_);
    push_locked({id, std::move(event), std::move(order)});
}

bool LeftOutEvents::keep_behind(const std::string& id, std::string event, std::string order) {
    std::lock_guard lock(mutex_);
    if (std::none_of(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.id == id; })) return false;
    push_locked({id, std::move(event), std::move(order)});
    return true;
}

bool LeftOutEvents::keeps(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.id == id; });
}

std::size_t LeftOutEvents::size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void LeftOutEvents::end() {
    std::deque<Kept> kept;
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(ended_, true)) return;
        kept = std::exchange(kept_, {});
    }
    say_dropped();
    if (kept.empty()) return;
    KV_INFO(instruments_->settings_.log_target,
            "[{}]: The order listener ends with {} order events kept for instruments not known yet: they wait for "
            "the next order listener, and are named in an ERROR if none takes them over",
            instruments_->settings_.client_id, kept.size());
    handed_over_->add(std::move(kept));
}

void LeftOutEvents::tell_looked_up() const { (void)looked_up_tx_.send(base::Unit{}); }

LeftOutEvents::Taken LeftOutEvents::take_known() {
    const auto known = instruments_->known();
    std::set<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        for (const Kept& kept : kept_) ids.insert(kept.id);
    }
    // Never under both locks: the instruments' lock is taken before this one elsewhere.
    std::set<std::string> other_market;
    for (const std::string& id : ids)
        if (!known->contains(id) && instruments_->is_other_market(id)) other_market.insert(id);
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        std::deque<Kept> waiting;
        for (Kept& kept : kept_) {
            if (known->contains(kept.id)) taken.known.push_back(std::move(kept));
            else if (other_market.contains(kept.id)) taken.other_market.push_back(std::move(kept));
            else waiting.push_back(std::move(kept));
        }
        kept_ = std::move(waiting);
    }
    if (!taken.known.empty() || !taken.other_market.empty()) say_dropped();
    return taken;
}

}  // namespace zv_exchanges
