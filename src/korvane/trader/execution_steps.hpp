#pragma once
// The steps of the execution pass that decide and carry out one fill, shared by the indexed
// pass and anything that walks the books another way.
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/order_pool.hpp"

namespace korvane::trader::detail {

/// A candle price ("low", "high") as a finite number; a missing or unreadable one is an error.
base::Outcome<double> candle_price(const CandleUpdate& candle, const char* key);

/// The low and high of the snapshot's candle, read only when needed and then kept: for the
/// pass, or with `kept` for as long as the snapshot holds that candle.
class CandleRange {
public:
    explicit CandleRange(const CandleUpdate& candle, MarketData::PriceRange* kept = nullptr)
        : candle_(candle), kept_(kept ? *kept : own_) {}
    CandleRange(const CandleRange&) = delete;
    CandleRange& operator=(const CandleRange&) = delete;
    base::Outcome<double> low() { return read(kept_.low, "low"); }
    base::Outcome<double> high() { return read(kept_.high, "high"); }

private:
    base::Outcome<double> read(std::optional<double>& cached, const char* key);
    const CandleUpdate& candle_;
    MarketData::PriceRange own_;
    MarketData::PriceRange& kept_;
};

/// The price a resting limit order fills at against the snapshot, or nothing when it does not
/// fill. Without a candle it fills only at the last price. With one, placed before the candle:
/// at its price when the candle reaches it (either side, opening or reducing); a reduce-only
/// order the whole candle has already passed fills at the candle's price nearest its limit.
/// `Params` is an order request or a pool entry's order.
template <class Params>
base::Outcome<std::optional<double>> limit_fill_price(const Params& params, base::time::UtcDateTime created_at,
                                                      const MarketData& snapshot, CandleRange* range,
                                                      base::time::UtcDateTime pass_time);

/// The price a pool order fills at in this pass, or nothing.
template <class Params>
base::Outcome<std::optional<double>> fill_price(const Params& params, base::time::UtcDateTime created_at,
                                                const MarketData& snapshot, CandleRange* range,
                                                base::time::UtcDateTime pass_time);

/// Whether a reduce-only entry has had a position to reduce since it was registered.
bool was_reducing(const OrderPoolState& entry, const OrderPool& pool);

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

/// Fires the stop orders of `key` as they were when the stop phase began (`stop_orders`),
/// then completes the key. Reduce-only stop orders with no position to reduce stay.
base::Outcome<base::Unit> fire_stop_key(PassBooks& books, const StopOrderKey& key, std::vector<StopOrder> stop_orders);

/// The pending order of a pool element, or nothing for a filled entry.
std::optional<PendingOrder> pending_order_from_entry(const OrderPool::value_type& element);

}  // namespace korvane::trader::detail
