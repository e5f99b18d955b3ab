#include "exchanges/binance/option/ws/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::binance::option::ws::private_::models {

std::string AccountInfoUpdate::debug() const {
    return base::text::DebugStruct("AccountInfoUpdate")
        .field("asset_balance", asset_balance)
        .field("position_value", position_value)
        .field("unrealized_pnl", unrealized_pnl)
        .field("unrealized_pnl_long", unrealized_pnl_long)
        .field("maintenance_margin", maintenance_margin)
        .field("init_margin", init_margin)
        .field("margin_asset", margin_asset)
        .finish();
}

std::string OptionDataUpdate::debug() const {
    return base::text::DebugStruct("OptionDataUpdate")
        .field("underlying", underlying)
        .field("delta", delta)
        .field("theta", theta)
        .field("gamma", gamma)
        .field("vega", vega)
        .finish();
}

std::string PositionInfoUpdate::debug() const {
    return base::text::DebugStruct("PositionInfoUpdate")
        .field("symbol", symbol)
        .field("position_size", position_size)
        .field("remain_position_size", remain_position_size)
        .field("position_value", position_value)
        .field("avg_price", avg_price)
        .finish();
}

std::string AccountUpdate::debug() const {
    return base::text::DebugStruct("AccountUpdate")
        .field("event_type", event_type)
        .field("event_time", event_time)
        .field("account_info", account_info)
        .field("option_data", option_data)
        .field("positions_info", positions_info)
        .field("id", id)
        .finish();
}

}  // namespace zv_exchanges::binance::option::ws::private_::models
