#pragma once
// The records every market of an exchange that answers in Binance's forms reads alike: the
// depth snapshot, whose levels are Binance's ([price, quantity] as texts).
#include <cstdint>
#include <vector>

#include "exchanges/binance/models.hpp"
#include "exchanges/connector/models.hpp"

namespace zv_exchanges::venue::models {

using binance::models::Level;

struct OrderBookSnapshot {
    std::uint64_t last_update_id = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;
};

/// The snapshot of the requested pair, levels in the order received, stamped with the time of
/// conversion (the answer carries none).
zv_core::UnifiedOrderBook into_unified(OrderBookSnapshot snapshot, zv_core::Exchange exchange,
                                       zv_core::CurrencyPair pair);

}  // namespace zv_exchanges::venue::models

template <>
struct base::json::Codec<zv_exchanges::venue::models::OrderBookSnapshot>
    : base::json::RecordCodec<zv_exchanges::venue::models::OrderBookSnapshot> {
    using T = zv_exchanges::venue::models::OrderBookSnapshot;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields = std::make_tuple(base::json::field("lastUpdateId", &T::last_update_id),
                                                   base::json::field("bids", &T::bids),
                                                   base::json::field("asks", &T::asks));
};
