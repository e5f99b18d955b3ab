#include "korvane/trader/trade.hpp"

#include <algorithm>

#include "base/text/debug.hpp"
#include "base/time.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/state.hpp"

namespace korvane::trader {

using detail::to_decimal;
using zv_core::OrderSide;

std::string debug_string(TradeType type) { return type == TradeType::Open ? "Open" : "Close"; }

std::string Trade::debug() const {
    return base::text::DebugStruct("Trade")
        .field("quantity", quantity)
        .field("side", side)
        .field("entry_price", entry_price)
        .field("entry_time", entry_time)
        .field("trade_type", trade_type)
        .finish();
}

std::string PositionData::debug() const {
    return base::text::DebugStruct("PositionData").field("quantity", quantity).field("avg_price", avg_price).finish();
}

std::string Position::debug() const {
    return base::text::DebugStruct("Position").field("symbol", symbol).field("long", long_).field("short", short_).finish();
}

namespace {

// Adds `trade` to an aggregate of the same side, averaging the entry price.
void add_same_side(Trade& acc, const Trade& trade) {
    const auto acc_quantity = to_decimal(acc.quantity);
    const auto quantity = to_decimal(trade.quantity);
    const auto sum = acc_quantity + quantity;
    acc.entry_price = sum.is_zero()
                          ? 0.0
                          : ((to_decimal(acc.entry_price) * acc_quantity + to_decimal(trade.entry_price) * quantity) / sum)
                                .to_f64();
    acc.quantity = sum.to_f64();
}

// Lowers one hedge-mode aggregate by a closing trade; a close beyond it leaves it empty.
void close_side(Trade& side, const Trade& trade) {
    const auto rest = to_decimal(side.quantity) - to_decimal(trade.quantity);
    if (rest.is_negative()) {
        side.quantity = 0.0;
        side.entry_price = 0.0;
    } else {
        side.quantity = rest.to_f64();
    }
}

// One step of the net fold: `trade` added to or taken from the accumulated position.
void fold_net(Trade& acc, const Trade& trade) {
    if (trade.side == acc.side) {
        add_same_side(acc, trade);
    } else {
        const auto rest = to_decimal(acc.quantity) - to_decimal(trade.quantity);
        if (rest.is_negative()) {  // crossed zero: the rest opens at the trade's price
            acc.quantity = (-rest).to_f64();
            acc.side = trade.side;
            acc.entry_price = trade.entry_price;
        } else {
            acc.quantity = rest.is_zero() ? 0.0 : rest.to_f64();
        }
    }
    acc.entry_time = trade.entry_time;
}

// The cost basis of `acc` after fold_net(acc, trade), from `cost`, its cost before.
base::Decimal fold_cost(const Trade& acc, const base::Decimal& cost, const Trade& trade) {
    const auto quantity = to_decimal(trade.quantity);
    const auto price = to_decimal(trade.entry_price);
    const auto held = to_decimal(acc.quantity);
    if (trade.side == acc.side || held.is_zero()) return (held.is_zero() ? base::Decimal{} : cost) + price * quantity;
    if (quantity > held) return price * (quantity - held);  // the rest opens at the trade's price
    return cost - detail::cost_share(cost, held, quantity);
}

// fold_same_side in 128-bit steps, the average's double taken without building the decimal
// quotient; the held quantity is read through `held_decimal`, which keeps the new one's.
// False (and nothing changed) where a step leaves that range.
bool fold_same_side_fixed(Trade& acc, base::Decimal& cost, const Trade& trade, detail::ShortestDecimal& held_decimal) {
    using Fixed = detail::WideFixed;  // an average price of 17 digits times a size leaves 64 bits
    const detail::Fixed& known_held = held_decimal.of(acc.quantity);
    const Fixed quantity = Fixed::of(trade.quantity), held = known_held.ok() ? Fixed::of(known_held) : Fixed::of(acc.quantity);
    const Fixed value = Fixed::of(trade.entry_price) * quantity;
    const Fixed sum = held + quantity;
    const Fixed new_cost = held.is_zero() ? Fixed{} + value : Fixed::of(cost) + value;
    if (!sum.ok() || !new_cost.ok()) return false;
    const Fixed weighted = Fixed::of(acc.entry_price) * held + value;
    if (!weighted.ok()) return false;
    acc.entry_price = sum.is_zero() ? 0.0 : base::Decimal::quotient_f64(weighted.to_decimal(), sum.to_decimal());
    acc.quantity = sum.to_f64();
    held_decimal.remember(acc.quantity, detail::Fixed::of(sum));
    acc.entry_time = trade.entry_time;
    cost = new_cost.to_decimal();
    return true;
}

// fold_cost and fold_net together for a trade on the position's side, reading each amount once.
void fold_same_side(Trade& acc, base::Decimal& cost, const Trade& trade, detail::ShortestDecimal& held_decimal) {
    if (fold_same_side_fixed(acc, cost, trade, held_decimal)) return;
    const auto quantity = to_decimal(trade.quantity);
    const auto held = to_decimal(acc.quantity);
    const auto value = to_decimal(trade.entry_price) * quantity;
    cost = (held.is_zero() ? base::Decimal{} : cost) + value;
    const auto sum = held + quantity;
    acc.entry_price = sum.is_zero() ? 0.0 : ((to_decimal(acc.entry_price) * held + value) / sum).to_f64();
    acc.quantity = sum.to_f64();
    acc.entry_time = trade.entry_time;
}

// fold_cost and fold_net together in 64-bit steps, where no step divides: adding to a flat
// position, closing one whole or crossing zero. False (and nothing changed) otherwise.
bool fold_fixed(Trade& acc, base::Decimal& cost, const Trade& trade) {
    using detail::Fixed;
    if (trade.side == acc.side && acc.quantity != 0.0) return false;  // an average entry price needs a division
    const Fixed quantity = Fixed::of(trade.quantity), price = Fixed::of(trade.entry_price), held = Fixed::of(acc.quantity);
    if (!quantity.ok() || !price.ok() || !held.ok() || quantity.is_negative() || held.is_negative()) return false;
    Trade next = acc;
    Fixed new_cost;
    if (trade.side == acc.side) {
        if (!held.is_zero()) return false;  // an average entry price needs a division
        new_cost = Fixed{} + price * quantity;
        // The average of nothing and the trade is the trade's price.
        if (!quantity.is_zero() && !Fixed::of(acc.entry_price).ok()) return false;
        next.entry_price = quantity.is_zero() ? 0.0 : price.to_f64();
        next.quantity = quantity.to_f64();
    } else if (held.is_zero()) {
        new_cost = Fixed{} + price * quantity;
        if (!quantity.is_zero()) {  // from flat, the trade opens on its side
            next.quantity = quantity.to_f64();
            next.side = trade.side;
            next.entry_price = trade.entry_price;
        } else {
            next.quantity = 0.0;
        }
    } else if (held < quantity) {  // crossed zero: the rest opens at the trade's price
        new_cost = price * (quantity - held);
        next.quantity = (quantity - held).to_f64();
        next.side = trade.side;
        next.entry_price = trade.entry_price;
    } else if (quantity == held) {  // closed whole: the whole cost goes
        const Fixed whole = Fixed::of(cost);
        new_cost = whole - whole;
        next.quantity = 0.0;
    } else {
        return false;  // a part of the cost, which needs a division
    }
    if (!new_cost.ok()) return false;
    next.entry_time = trade.entry_time;
    acc = next;
    cost = new_cost.to_decimal();
    return true;
}

}  // namespace

std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades, bool hedge_mode) {
    if (trades.empty()) return std::nullopt;
    const Trade base_record{0.0, OrderSide::Buy, 0.0, base::time::to_unix_millis(base::time::now()), TradeType::Open};
    if (trades.size() == 1) {
        if (!hedge_mode) return trades;
        Trade other = base_record;
        if (trades[0].side == OrderSide::Buy) {
            other.side = OrderSide::Sell;
            return std::vector<Trade>{trades[0], other};
        }
        return std::vector<Trade>{other, trades[0]};
    }
    const auto by_time = [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; };
    if (!std::is_sorted(trades.begin(), trades.end(), by_time)) std::stable_sort(trades.begin(), trades.end(), by_time);

    if (!hedge_mode) {
        Trade acc = base_record;
        for (const auto& trade : trades) fold_net(acc, trade);
        return std::vector<Trade>{acc};
    }

    Trade long_side = base_record;
    Trade short_side = base_record;
    short_side.side = OrderSide::Sell;
    for (const auto& trade : trades) {
        const bool buy = trade.side == OrderSide::Buy;
        if (trade.trade_type == TradeType::Open)
            add_same_side(buy ? long_side : short_side, trade);
        else
            close_side(buy ? short_side : long_side, trade);  // the excess is not carried over
    }
    return std::vector<Trade>{long_side, short_side};
}

std::optional<Trade> NetPositionCache::net(const std::vector<Trade>& history) {
    // Asked again with nothing new: the position is the one last folded.
    if (seen_ > 0 && seen_ == history.size() && folded_.size() == seen_ && history.back() == last_seen_)
        return seen_ == 1 ? history.front() : folded_.back();
    if (!(seen_ > 0 && seen_ <= history.size() && history[seen_ - 1] == last_seen_)) {
        seen_ = 0;
        in_order_ = true;
        sorted_.clear();
        folded_.clear();
        costs_.clear();
    }
    if (history.empty()) return std::nullopt;
    // Place each new trade after every trade not later than it (a stable sort by time), and
    // forget the positions from the first place that moved.
    std::size_t refold_from = folded_.size();
    for (; seen_ < history.size(); ++seen_) {
        const Trade& trade = history[seen_];
        if (in_order_) {
            // Still in time order: its place is the end, and the history is the ordered list.
            if (seen_ == 0 || history[seen_ - 1].entry_time <= trade.entry_time) continue;
            sorted_.assign(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(seen_));
            in_order_ = false;
        }
        // Mostly in time order still: then its place is the end.
        auto place = sorted_.back().entry_time <= trade.entry_time
                         ? sorted_.end()
                         : std::upper_bound(sorted_.begin(), sorted_.end(), trade,
                                            [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
        refold_from = std::min(refold_from, static_cast<std::size_t>(place - sorted_.begin()));
        sorted_.insert(place, trade);
    }
    last_seen_ = history.back();
    folded_.resize(refold_from);
    costs_.resize(refold_from);
    Trade acc = folded_.empty() ? Trade{0.0, OrderSide::Buy, 0.0, 0, TradeType::Open} : folded_.back();
    base::Decimal cost = costs_.empty() ? base::Decimal{} : costs_.back();
    const std::vector<Trade>& ordered = in_order_ ? history : sorted_;
    for (std::size_t i = folded_.size(); i < ordered.size(); ++i) {
        const Trade& trade = ordered[i];
        if (!fold_fixed(acc, cost, trade)) {
            if (trade.side == acc.side) {
                fold_same_side(acc, cost, trade, held_);
            } else {
                cost = fold_cost(acc, cost, trade);
                fold_net(acc, trade);
            }
        }
        folded_.push_back(acc);
        costs_.push_back(cost);
    }
    if (history.size() == 1) return history.front();  // a lone record is its own position
    return folded_.back();
}

std::optional<base::Decimal> NetPositionCache::cost_basis(const std::vector<Trade>& history) {
    if (!net(history)) return std::nullopt;
    return costs_.back();
}

namespace {

Position position_of(const TraderState& state, zv_core::CurrencyPair symbol, const std::vector<Trade>& history) {
    Position position;
    position.symbol = std::move(symbol);
    if (auto net_position = state.net_position(position.symbol, history)) {
        const Trade& net = *net_position;
        (net.side == OrderSide::Sell ? position.short_ : position.long_) = PositionData{net.quantity, net.entry_price};
    }
    return position;
}

}  // namespace

base::Outcome<Position> position_from_trades(const TraderState& state, zv_core::CurrencyPair symbol) {
    auto history = state.trades.find(symbol);
    if (history == state.trades.end())
        return base::fail(base::Error("[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol."));
    return position_of(state, std::move(symbol), history->second);
}

std::vector<Position> positions_from_trades(const TraderState& state) {
    std::vector<Position> positions;
    positions.reserve(state.trades.size());
    for (const auto& [symbol, history] : state.trades) positions.push_back(position_of(state, symbol, history));
    return positions;
}

}  // namespace korvane::trader
