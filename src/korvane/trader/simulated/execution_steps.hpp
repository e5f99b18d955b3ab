#pragma once
// The steps of the execution pass that decide and carry out one fill, shared by the indexed
// pass and anything that walks the books another way.
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/simulated/order_pool.hpp"

namespace korvane::trader::detail {

/// A candle price ("low", "high") as a finite number; a missing or unreadable one is an error.
base::Outcome<double> candle_price(const CandleUpdate& candle, const char* key);

/// The open, low and high of the snapshot's candle, read only when needed and then kept: for the
/// pass, or with `kept` for as long as the snapshot holds that candle.
class CandleRange {
public:
    explicit CandleRange(const CandleUpdate& candle, MarketData::PriceRange* kept = nullptr)
        : candle_(candle), kept_(kept ? *kept : own_) {}
    CandleRange(const CandleRange&) = delete;
    CandleRange& operator=(const CandleRange&) = delete;
    base::Outcome<double> open() { return read(kept_.open, "open"); }
    base::Outcome<double> low() { return read(kept_.low, "low"); }
    base::Outcome<double> high() { return read(kept_.high, "high"); }

private:
    base::Outcome<double> read(std::optional<double>& cached, const char* key);
    const CandleUpdate& candle_;
    MarketData::PriceRange own_;
    MarketData::PriceRange& kept_;
};

/// The price a pool limit order fills at in this pass, or nothing when it does not fill. An
/// order placed in the snapshot's candle (its `active_after` not before the pass's time), or any
/// order when there is no candle, fills only when marketable: a buy at or above the last price,
/// a sell at or below it, at the last price; a bracket's exit (`bracket_exit`) never does so in
/// the candle it became active in. One resting from an earlier candle fills by the candle: a buy
/// at P when the low reaches P, at the open if that is at or below P, else at P; a sell at P when
/// the high reaches P, at the open if that is at or above P, else at P.
/// `Params` is an order request or a pool entry's order.
template <class Params>
base::Outcome<std::optional<double>> limit_fill_price(const Params& params, base::time::UtcDateTime active_after,
                                                      bool bracket_exit, const MarketData& snapshot,
                                                      CandleRange* range, base::time::UtcDateTime pass_time);

/// The price a pool order fills at in this pass, or nothing: a market order at its own price in
/// the candle it was placed in and at the last price later; a limit order as above; stop orders
/// wait until they are triggered.
template <class Params>
base::Outcome<std::optional<double>> fill_price(const Params& params, base::time::UtcDateTime active_after,
                                                bool bracket_exit, const MarketData& snapshot, CandleRange* range,
                                                base::time::UtcDateTime pass_time);

/// The price a stop order triggered at `trigger` fills at against the snapshot, or nothing when
/// it is not triggered: one that `rises` (StopOrder::rises) when the high reaches the trigger, at
/// the open if that is at or above it, else at the trigger; one that falls when the low reaches
/// it, at the open if that is at or below it, else at the trigger. Without a candle the last
/// price stands for open, high and low.
base::Outcome<std::optional<double>> stop_fill_price(bool rises, double trigger, const MarketData& snapshot,
                                                     CandleRange* range);

/// What one pass over a symbol works on: its records and books, each looked up once, and its
/// pending list.
struct PassBooks {
    LocalTraderState& view;
    const PassContext& context;
    const OrderUpdateSender& order_update_tx;
    SymbolRecords& records;
    OrderPool& pool;
    StopOrderBook& stops;
    std::vector<PendingOrder>& pending;
};

/// Fills a matched pending order at `price`, settling the balance at that price. A reduce-only
/// order fills only against an opposite position and at most its size; otherwise it waits.
base::Outcome<base::Unit> execute_pending_order(PassBooks& books, PendingOrder& pending, double price);

/// How a stop is triggered and at what price: stop_fill_price's form.
using StopRule = base::Outcome<std::optional<double>> (*)(bool rises, double trigger, const MarketData& snapshot,
                                                          CandleRange* range);

/// Triggers, in placement order, the stop orders of `keys` (keys of the book, in key order) that
/// the snapshot reaches by `rule` and that rest from an earlier candle: each becomes the market
/// or limit order it stands for and, when it fills in this pass, joins the pending list.
/// Reduce-only stop orders with no position to reduce, bracket exits whose entry has not filled,
/// and those placed in this candle stay in the book.
base::Outcome<base::Unit> trigger_stop_orders(PassBooks& books, const std::vector<StopOrderKey>& keys, CandleRange* range,
                                              StopRule rule = stop_fill_price);

/// Orders `pending` for filling: first the stop orders triggered in this pass (those from
/// `first_triggered` on, in placement order already), then the resting orders in placement order.
void order_pending(std::vector<PendingOrder>& pending, std::size_t first_triggered);

/// The pending order of a pool element, or nothing for a filled entry.
std::optional<PendingOrder> pending_order_from_entry(const OrderPool::value_type& element);

}  // namespace korvane::trader::detail
