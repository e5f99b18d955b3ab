/*
 * Prints a trader's record as debug text and gives access to its newest balance in place.
 */
#include "korvane/trader/state.hpp"

#include <boost/uuid/uuid_io.hpp>

#include "base/defect.hpp"
#include "base/text/debug.hpp"

namespace korvane::trader {

std::string BalanceRecord::debug() const {
    return base::text::DebugTuple("").field(value).field_text(base::time::format_rfc3339_auto(time)).finish();
}

double& TraderState::current_balance(const char* empty_message) {
    if (available_balances.empty()) base::stop(empty_message);
    // The reference points into the vector: assigning through it changes the last record's value
    // but not its time, and adding a record may reallocate and leave it dangling.
    return available_balances.back().value;
}

std::string TraderState::debug() const {
    // active_orders must not be null here, since its snapshot is taken through the pointer.
    // net_position_cache and balance_decimal are not printed.
    return base::text::DebugStruct("TraderState")
        .field_text("bot_id", boost::uuids::to_string(bot_id))
        .field("initial_capital", initial_capital)
        .field("symbol_info", symbol_info)
        .field("symbols", symbols)
        .field("available_balances", available_balances)
        .field("trades", trades)
        .field("market", market)
        .field("active_orders", active_orders->snapshot())
        .field("_tp_sl_orders", tp_sl_orders)
        .finish();
}

}  // namespace korvane::trader
