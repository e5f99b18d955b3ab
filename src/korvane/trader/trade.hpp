#pragma once
// Fills of the simulated trader and the positions derived from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/error.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"

namespace korvane::trader {

struct TraderState;

enum class TradeType : std::uint8_t { Open, Close };
std::string debug_string(TradeType type);  // "Open" / "Close"

/// One fill.
struct Trade {
    double quantity = 0.0;  // base currency
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    double entry_price = 0.0;  // quote currency
    std::int64_t entry_time = 0;  // milliseconds since the epoch
    TradeType trade_type = TradeType::Open;

    /// Trade { quantity: 1.0, side: Buy, entry_price: 100.0, entry_time: 0, trade_type: Open }
    std::string debug() const;
    bool operator==(const Trade&) const = default;
};

struct PositionData {
    double quantity = 0.0;
    double avg_price = 0.0;

    std::string debug() const;
    bool operator==(const PositionData&) const = default;
};

/// The open position of one symbol, split by direction.
struct Position {
    zv_core::CurrencyPair symbol;
    PositionData long_;  // `long` is a keyword
    PositionData short_;

    std::string debug() const;
    bool operator==(const Position&) const = default;
};

/// The net open position of a trade history (one record), or with `hedge_mode` its long and
/// short aggregates (two records); nothing for an empty history. Folds in time order (stable),
/// with averages in exact decimal arithmetic. A lone record comes back unchanged.
std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades, bool hedge_mode);

/// The net open position of one growing trade history, equal to the first record of
/// condense_trades(history, false). It keeps the history in time order (the history itself
/// while it came in that order) with the position after each trade, so an appended trade refolds only the trades after its place in time; a history
/// that changed otherwise is folded anew.
class NetPositionCache {
public:
    std::optional<Trade> net(const std::vector<Trade>& history);
    /// What the net position of `history` cost, exactly: the price x quantity of its opening
    /// fills, less the share (cost_share) that each close took out. Money moves by this, never
    /// by the rounded average entry price. Nothing for an empty history.
    std::optional<base::Decimal> cost_basis(const std::vector<Trade>& history);

private:
    std::size_t seen_ = 0;     // leading trades of the history taken in
    Trade last_seen_;          // history[seen_ - 1], to notice a history changed under the cache
    bool in_order_ = true;       // the trades taken in came in time order: sorted_ is unused
    std::vector<Trade> sorted_;  // otherwise the trades taken in, stably ordered by time
    std::vector<Trade> folded_;  // folded_[i]: the net position after sorted_[0..i]
    std::vector<base::Decimal> costs_;  // costs_[i]: the cost basis of folded_[i]
    detail::ShortestDecimal held_;      // of the quantity last folded, which the next fold reads
};

/// The position of `symbol` condensed from its history; an error for a symbol the trader does
/// not keep a history of.
base::Outcome<Position> position_from_trades(const TraderState& state, zv_core::CurrencyPair symbol);
/// One position per symbol with a history.
std::vector<Position> positions_from_trades(const TraderState& state);

}  // namespace korvane::trader
