#include "korvane/trader/common.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "korvane/datasource/topic.hpp"
#include "korvane/trader/stateful_trader.hpp"

namespace korvane::trader {

namespace {
constexpr const char* kTarget = "korvane::trader::common";

base::Outcome<zv_core::CurrencyPair> topic_pair(std::string_view topic) {
    const std::string_view pair = datasource::candle_topic_pair_text(topic);
    if (pair.find('/') == std::string_view::npos)
        return base::fail(base::Error(fmt::format(
            "Invalid candle topic '{}': its third '-'-separated piece must be a BASE/QUOTE pair "
            "(topics are validated when the runtime is configured in Python)",
            topic)));
    return zv_core::CurrencyPair::from_symbol(pair, {'/'});
}

}  // namespace

base::Outcome<std::vector<zv_core::CurrencyPair>> candle_topic_pairs(const std::vector<std::string>& topics) {
    std::vector<zv_core::CurrencyPair> pairs;
    pairs.reserve(topics.size());
    for (const auto& topic : topics) {
        auto pair = topic_pair(topic);
        if (!pair) return base::fail(std::move(pair).error());
        pairs.push_back(std::move(*pair));
    }
    return pairs;
}

base::Outcome<base::Unit> update_market_data(StatefulTrader& trader, zv_core::Exchange exchange,
                                             const CandleUpdate& candle, const zv_core::CurrencyPair& symbol) {
    TraderState& state = trader.state_mut(exchange);
    if (auto current = state.market.find(symbol); current != state.market.end()) {
        auto updated = current->second.update_from(candle);
        if (!updated) return base::fail(base::Error("failed to update: " + updated.error().message()));
    }
    KV_DEBUG(kTarget, "[UPDATE] Updated market data {}", base::text::debug(state.market));
    return base::Unit{};
}

base::Outcome<base::Unit> verify_order_update(const TraderState&, const zv_core::UnifiedOrderUpdate& update) {
    using zv_core::OrderStatus;
    switch (update.status) {
        case OrderStatus::Created:
        case OrderStatus::PartiallyFilled:
        case OrderStatus::PartiallyFilledCancelled:
        case OrderStatus::Filled:
        case OrderStatus::Cancelled:
        // A stop waiting for its trigger (its placement's first update, and an open stop looked
        // up), then triggered: stages of a stop's life, nothing to act on locally.
        case OrderStatus::Untriggered:
        case OrderStatus::Triggered:
            return base::Unit{};
        default:
            break;
    }
    const auto name = zv_core::enum_name(update.status);
    KV_WARN(kTarget, "[VERIFY_EXECUTION_UPDATE] Received order update with status {}, which will not be handled locally",
            name);
    return base::fail(base::Error(
        fmt::format("[VERIFY_ORDER_UPDATE] Received order update with status {}, which can't be handled locally", name)));
}

}  // namespace korvane::trader
