#include "zv_core/domain/exchanges/records.hpp"

namespace zv_core {

std::string UnifiedOrderUpdate::debug() const {
    base::text::DebugStruct text("UnifiedOrderUpdate");
    text
        .field("symbol", symbol)
        .field("order_type", order_type)
        .field("side", side)
        .field("time_in_force", time_in_force)
        .field("exchange_order_id", exchange_order_id)
        .field_text("order_time", base::time::format_rfc3339_auto(order_time))
        .field_text("updated_time", base::time::format_rfc3339_auto(updated_time))
        .field("size", size)
        .field("filled_size", filled_size)
        .field("remain_size", remain_size)
        .field("price", price)
        .field("client_order_id", client_order_id)
        .field("status", status)
        .field("exchange", exchange)
        .field("is_reduce_only", is_reduce_only)
        .field("is_hedge_mode", is_hedge_mode);
    // Named only where the fill went under another order's id.
    if (!fill_order_id.empty()) text.field("fill_order_id", fill_order_id);
    return text.finish();
}

}  // namespace zv_core
