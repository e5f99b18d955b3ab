#include "exchanges/binance/placed_stops.hpp"

#include <algorithm>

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
    const auto quantity = base::text::parse_f64(text_of(params, "quantity"));
    stop.quantity = quantity ? *quantity : 0.0;
    stop.order_type = text_of(params, "type");
    stop.close_position = text_of(params, "closePosition") == "true";
    stop.reduce_only = text_of(params, "reduceOnly") == "true";
    stop.trigger_price = text_of(params, "triggerPrice");
    return stop;
}

std::string account_of(const signing::HmacKey& key) { return key.sign_hex("korvane: the stops of this account"); }

void PlacedStops::placing(zv_core::Exchange exchange, const std::string& account, PlacedStop stop) {
    if (stop.client_id.empty()) return;
    std::lock_guard lock(mutex_);
    Key key{exchange, account, stop.client_id};
    auto [at, added] = stops_.insert_or_assign(key, std::move(stop));
    if (!added) order_.erase(std::find(order_.begin(), order_.end(), key));
    order_.push_back(std::move(key));
    while (order_.size() > capacity_) {
        stops_.erase(order_.front());
        order_.pop_front();
    }
}

void PlacedStops::placed(zv_core::Exchange exchange, const std::string& account, const std::string& client_id,
                         std::uint64_t algo_id) {
    std::lock_guard lock(mutex_);
    if (auto found = stops_.find(Key{exchange, account, client_id}); found != stops_.end())
        found->second.algo_id = algo_id;
}

void PlacedStops::refused(zv_core::Exchange exchange, const std::string& account, const std::string& client_id) {
    std::lock_guard lock(mutex_);
    const Key key{exchange, account, client_id};
    if (stops_.erase(key) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), key));
}

std::optional<PlacedStop> PlacedStops::find(zv_core::Exchange exchange, const std::string& account,
                                            const std::string& client_id) const {
    std::lock_guard lock(mutex_);
    const auto found = stops_.find(Key{exchange, account, client_id});
    if (found == stops_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<PlacedStops> process_placed_stops() {
    static const std::shared_ptr<PlacedStops> stops = std::make_shared<PlacedStops>();
    return stops;
}

}  // namespace zv_exchanges::binance
