#include "exchanges/venue/models.hpp"

#include "base/time.hpp"

namespace zv_exchanges::venue::models {

zv_core::UnifiedOrderBook into_unified(OrderBookSnapshot snapshot, zv_core::Exchange exchange,
                                       zv_core::CurrencyPair pair) {
    auto levels = [](const std::vector<Level>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const Level& level : side) out.push_back({level.price, level.quantity, std::nullopt});
        return out;
    };
    return zv_core::UnifiedOrderBook{std::move(pair),          levels(snapshot.bids), levels(snapshot.asks),
                                     snapshot.last_update_id, base::time::now(),     false,
                                     exchange};
}

}  // namespace zv_exchanges::venue::models
