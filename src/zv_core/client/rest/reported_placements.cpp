#include "zv_core/client/rest/reported_placements.hpp"

#include <algorithm>

#include "base/time.hpp"

namespace zv_core::client::rest {

std::string ReportedPlacements::key(std::string_view client_id, std::string_view order_id, bool conditional) {
    std::string out;
    out.reserve(client_id.size() + order_id.size() + 2);
    out.append(client_id).push_back('\0');
    out.push_back(conditional ? 's' : 'o');
    out.append(order_id);
    return out;
}

namespace {
/// The client id a key is noted under (key: the id, a NUL, then the book and the order id).
std::string_view client_id_of(std::string_view key) { return key.substr(0, key.find('\0')); }
}  // namespace

void ReportedPlacements::forget_until(Clock::time_point now) const {
    // Noted with one window per client, the keys are kept until times in the order noted (a
    // shorter window noted later waits behind a longer one, forgotten with it); a key noted again
    // is kept until its latest time, and forgotten only once that has passed.
    while (!noted_.empty() && noted_.front().first <= now) {
        auto kept = until_.find(noted_.front().second);
        if (kept != until_.end() && kept->second <= now) {
            const std::string client_id(client_id_of(kept->first));
            if (under_way_.contains(client_id))
                waiting_[client_id].push_back(kept->first);
            else
                until_.erase(kept);
        }
        noted_.pop_front();
    }
}

ReportedPlacements::Sending ReportedPlacements::sending(std::string_view client_id) const {
    if (client_id.empty()) return Sending();
    std::lock_guard lock(mutex_);
    ++under_way_[std::string(client_id)];
    return Sending(this, std::string(client_id));
}

std::size_t ReportedPlacements::under_way(std::string_view client_id) const {
    std::lock_guard lock(mutex_);
    auto placing = under_way_.find(std::string(client_id));
    return placing == under_way_.end() ? 0 : placing->second;
}

void ReportedPlacements::sent(const std::string& client_id) const {
    std::lock_guard lock(mutex_);
    auto placing = under_way_.find(client_id);
    if (placing == under_way_.end() || --placing->second > 0) return;
    under_way_.erase(placing);
    auto waiting = waiting_.find(client_id);
    if (waiting == waiting_.end()) return;
    const Clock::time_point now = this->now();
    // A key noted again meanwhile is kept until its later time, and waits in noted_ for it.
    for (const std::string& key : waiting->second)
        if (auto kept = until_.find(key); kept != until_.end() && kept->second <= now) until_.erase(kept);
    waiting_.erase(waiting);
}

ReportedPlacements::Sending::Sending(Sending&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), client_id_(std::move(other.client_id_)) {}

ReportedPlacements::Sending& ReportedPlacements::Sending::operator=(Sending&& other) noexcept {
    if (this != &other) {
        if (memory_ != nullptr) memory_->sent(client_id_);
        memory_ = std::exchange(other.memory_, nullptr);
        client_id_ = std::move(other.client_id_);
    }
    return *this;
}

ReportedPlacements::Sending::~Sending() {
    if (memory_ != nullptr) memory_->sent(client_id_);
}

void ReportedPlacements::note(std::string_view client_id, std::string_view order_id, bool conditional,
                              Clock::time_point now, Clock::duration keep_for) {
    if (client_id.empty() || order_id.empty()) return;
    // A time so long that it runs past the clock's last moment keeps the order until then.
    const Clock::time_point until = base::time::saturating_add(now, keep_for);
    std::lock_guard lock(mutex_);
    forget_until(now);
    std::string noted = key(client_id, order_id, conditional);
    auto [at, added] = until_.try_emplace(noted, until);
    if (!added) at->second = std::max(at->second, until);
    noted_.emplace_back(until, std::move(noted));
}

bool ReportedPlacements::holds(std::string_view client_id, std::string_view order_id, bool conditional,
                               Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    forget_until(now);
    auto kept = until_.find(key(client_id, order_id, conditional));
    return kept != until_.end() && (now < kept->second || under_way_.contains(std::string(client_id)));
}

std::size_t ReportedPlacements::size(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    forget_until(now);
    return static_cast<std::size_t>(std::count_if(until_.begin(), until_.end(), [&](const auto& kept) {
        return now < kept.second || under_way_.contains(std::string(client_id_of(kept.first)));
    }));
}

}  // namespace zv_core::client::rest
