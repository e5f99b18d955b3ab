/*
 * Keeps an in-memory record of stops in two maps that must hold the same entries: stops_ finds a
 * stop by market, account and client id, and order_ lists the same keys by a rising sequence, so
 * that the oldest can be dropped. A stop is noted by placing, then either gets its algo id from
 * placed or is rolled back by refused; ended removes it. The public methods take mutex_ for their
 * whole work on the maps.
 */
#include "exchanges/binance/placed_stops.hpp"

#include "base/text/number.hpp"

namespace zv_exchanges::binance {

namespace {

std::string text_of(const QueryParams& params, const char* key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

}  // namespace

PlacedStop placed_stop_of(const QueryParams& params) {
    PlacedStop stop;
    stop.client_id = text_of(params, "clientAlgoId");
    stop.symbol = text_of(params, "symbol");
    stop.side = text_of(params, "side") == "SELL" ? zv_core::OrderSide::Sell : zv_core::OrderSide::Buy;
    stop.position_side = text_of(params, "positionSide");
    if (stop.position_side.empty()) stop.position_side = "BOTH";
    // A close-all stop carries no quantity, so a missing or unreadable text gives 0.0 rather than
    // an error.
    const auto quantity = base::text::parse_f64(text_of(params, "quantity"));
    stop.quantity = quantity ? *quantity : 0.0;
    stop.order_type = text_of(params, "type");
    stop.close_position = text_of(params, "closePosition") == "true";
    stop.reduce_only = text_of(params, "reduceOnly") == "true";
    stop.trigger_price = text_of(params, "triggerPrice");
    return stop;
}

// The digest depends on the key and this fixed text alone, so clients built apart from the same
// secret get the same account text.
std::string account_of(const signing::HmacKey& key) { return key.sign_hex("korvane: the stops of this account"); }

void PlacedStops::erase(std::map<Key, Noted>::iterator at) {
    // The sequence is read through `at`, which the second erase invalidates, so order_ goes first.
    // Callers hold mutex_.
    order_.erase(at->second.sequence);
    stops_.erase(at);
}

void PlacedStops::placing(zv_core::Exchange exchange, const std::string& account, PlacedStop stop) {
    if (stop.client_id.empty()) return;
    std::lock_guard lock(mutex_);
    Key key{exchange, account, stop.client_id};
    std::optional<PlacedStop> replaced;
    if (auto earlier = stops_.find(key); earlier != stops_.end()) {
        PlacedStop& before = earlier->second.stop;
        replaced = before;
        stop.earlier_algo_ids = before.earlier_algo_ids;
        if (before.algo_id != 0) stop.earlier_algo_ids.push_back(before.algo_id);
        constexpr std::size_t kEarlierKept = 16;
        if (stop.earlier_algo_ids.size() > kEarlierKept)
            stop.earlier_algo_ids.erase(stop.earlier_algo_ids.begin(),
                                        stop.earlier_algo_ids.end() - static_cast<std::ptrdiff_t>(kEarlierKept));
        // Taken out rather than updated in place, so the new stop gets a fresh sequence and counts
        // as the newest.
        erase(earlier);
    }
    const std::uint64_t sequence = next_sequence_++;
    order_.emplace(sequence, key);
    stops_.emplace(std::move(key), Noted{std::move(stop), sequence, std::move(replaced)});
    while (order_.size() > capacity_) erase(stops_.find(order_.begin()->second));
}

void PlacedStops::placed(zv_core::Exchange exchange, const std::string& account, const std::string& client_id,
                         std::uint64_t algo_id) {
    std::lock_guard lock(mutex_);
    if (auto found = stops_.find(Key{exchange, account, client_id}); found != stops_.end())
        found->second.stop.algo_id = algo_id;
}

void PlacedStops::refused(zv_core::Exchange exchange, const std::string& account, const std::string& client_id) {
    std::lock_guard lock(mutex_);
    const auto found = stops_.find(Key{exchange, account, client_id});
    if (found == stops_.end()) return;
    if (!found->second.replaced) {
        erase(found);
        return;
    }
    // The earlier stop comes back under the sequence of the refused one, so order_ needs no
    // change.
    found->second.stop = std::move(*found->second.replaced);
    found->second.replaced.reset();
}

void PlacedStops::ended(zv_core::Exchange exchange, const std::string& account, const std::string& client_id,
                        std::uint64_t algo_id) {
    std::lock_guard lock(mutex_);
    const auto found = stops_.find(Key{exchange, account, client_id});
    // A stop whose answer has not come holds 0, so an `algo_id` of 0 would match it and drop a
    // stop that may still wait.
    if (found != stops_.end() && found->second.stop.algo_id == algo_id && algo_id != 0) erase(found);
}

std::optional<PlacedStop> PlacedStops::find(zv_core::Exchange exchange, const std::string& account,
                                            const std::string& client_id) const {
    std::lock_guard lock(mutex_);
    const auto found = stops_.find(Key{exchange, account, client_id});
    if (found == stops_.end()) return std::nullopt;
    return found->second.stop;
}

std::shared_ptr<PlacedStops> process_placed_stops() {
    static const std::shared_ptr<PlacedStops> stops = std::make_shared<PlacedStops>();
    return stops;
}

}  // namespace zv_exchanges::binance
