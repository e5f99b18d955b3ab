#pragma once
// Steps both traders share: reading the pairs of the candle topics, applying a candle to the
// market snapshot and refusing order updates whose status the traders do not process.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/state.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

class StatefulTrader;

/// The pair of each candle topic, in order: its third '-'-separated piece, "BASE/QUOTE", with an
/// OKX option's terms after it when the topic names an option (BTC/USD-240628-60000-C:
/// datasource::candle_topic_pair_text). The first topic without such a piece fails with
/// "Invalid candle topic '<topic>': ...".
base::Outcome<std::vector<zv_core::CurrencyPair>> candle_topic_pairs(const std::vector<std::string>& topics);

/// Replaces the symbol's snapshot with the one built from `candle`; a symbol the trader does
/// not keep is left alone. A candle that does not convert fails with "failed to update: ...".
base::Outcome<base::Unit> update_market_data(StatefulTrader& trader, zv_core::Exchange exchange,
                                             const CandleUpdate& candle, const zv_core::CurrencyPair& symbol);

/// Succeeds for the statuses the traders process (Created, PartiallyFilled,
/// PartiallyFilledCancelled, Filled, Cancelled, Triggered); fails for the others.
base::Outcome<base::Unit> verify_order_update(const TraderState& state, const zv_core::UnifiedOrderUpdate& update);

}  // namespace korvane::trader
