// The indexed execution pass against the whole-pool walk it replaced: the same random sequences
// of orders, cancellations, partial fills and candles over several symbols must give the same
// results, order updates, trades, balances, positions, pools and stop books, step by step.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "korvane/trader/simulated/order_pool.hpp"
#include "korvane/trader/trade.hpp"
#include "scan_reference.hpp"

namespace korvane::trader {
namespace {

using zv_core::CurrencyPair;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace broadcast = base::async::broadcast;

const std::vector<CurrencyPair> kSymbols{{"BTC", "USDT"}, {"ETH", "USDT"}, {"SOL", "USDT"}};
constexpr std::int64_t kStartMillis = 1'700'000'000'000;

// What one step ended with: success, an error's message or a defect's message.
std::string outcome_text(const base::Outcome<base::Unit>& outcome) {
    return outcome ? "ok" : "error: " + outcome.error().message();
}

// One simulated account: the parts of a local trader the order-pool steps work on.
struct Account {
    // Gives each symbol a record in every map, because the steps look them up with at(), which
    // throws for a missing key. The last price of 0 marks a symbol that has had no candle yet, and
    // Comparison::run reads it as that.
    explicit Account(bool indexed) : indexed(indexed) {
        const auto start = base::time::from_unix_millis(kStartMillis).value();
        state.available_balances.push_back({50'000.0, start});
        for (const auto& symbol : kSymbols) {
            state.trades[symbol];
            state.market[symbol] = MarketData{std::nullopt, 0.0, 0.0, start};
            pools[symbol];
            books[symbol];
            performance.trades[symbol];
        }
    }
    LocalTraderState view() { return LocalTraderState{pools, books, state, performance, pairs}; }

    // Turns both ways a step can stop, a returned error and a thrown Defect, into text. The two
    // accounts can then be checked for stopping with the same message, and the sequence goes on
    // after a defect. Other exceptions are let through.
    template <class Step>
    std::string guarded(Step step) {
        try {
            return outcome_text(step());
        } catch (const base::Defect& defect) {
            return std::string("defect: ") + defect.what();
        }
    }
    std::string pass(const CurrencyPair& symbol) {
        return guarded([&] {
            return indexed ? handle_order_execution(view(), updates.first, trades.first, symbol, zv_core::Exchange::BybitLinear)
                           : scan_reference::handle_order_execution(view(), updates.first, trades.first, symbol,
                                                                    zv_core::Exchange::BybitLinear);
        });
    }
    std::string process(const zv_core::UnifiedOrderUpdate& update) {
        return guarded([&] {
            return indexed ? process_order_pool(view(), updates.first, trades.first, update)
                           : scan_reference::process_order_pool(view(), updates.first, trades.first, update);
        });
    }
    std::vector<zv_core::UnifiedOrderUpdate> sent_updates() {
        // Empties the receiver, so the next call returns just what was sent after this one.
        // Comparison::compare calls it after a step, and the 4,096 places of the channel have to
        // hold one step's messages rather than a whole run's.
        std::vector<zv_core::UnifiedOrderUpdate> sent;
        while (auto next = updates.second.try_recv()) sent.push_back(std::move(*next));
        return sent;
    }
    std::vector<Trade> sent_trades() {
        std::vector<Trade> sent;
        while (auto next = trades.second.try_recv()) sent.push_back(*next);
        return sent;
    }

    bool indexed;
    TraderState state;
    std::map<CurrencyPair, OrderPool> pools;
    std::map<CurrencyPair, StopOrderBook> books;
    Performance performance;
    AssociatedOrders pairs;
    // The receiver is kept beside its sender from the start: with no receiver left a send fails
    // with "channel closed", and the steps would end in errors instead of fills.
    std::pair<broadcast::Sender<zv_core::UnifiedOrderUpdate>, broadcast::Receiver<zv_core::UnifiedOrderUpdate>> updates =
        broadcast::channel<zv_core::UnifiedOrderUpdate>(4'096);
    std::pair<broadcast::Sender<Trade>, broadcast::Receiver<Trade>> trades = broadcast::channel<Trade>(4'096);
};

// Drives an indexed and a reference account through the same random steps and compares them
// after each one.
class Comparison {
public:
    // Records at `level` and above are compared too.
    explicit Comparison(std::uint32_t seed, base::log::Level level = base::log::Level::Info) : rng_(seed), level_(level) {
        for (std::size_t i = 0; i < kSymbols.size(); ++i) {
            close_.push_back(100.0 / static_cast<double>(i + 1));
            minute_.push_back(0);
        }
    }

    void run(int steps) {
        // Stops at the first failed check. Once the accounts differ, later steps would go on
        // reporting that difference and hide the step that caused it.
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            const auto symbol_index = pick(kSymbols.size());
            const int kind = static_cast<int>(pick(100));
            // Of 100 draws about 40 are candles, 40 placements, 8 exit pairs, 7 cancellations, 1 a
            // close and 4 partial fills; a draw of 85, for example, passes 80 and is under 88, so
            // it is an exit pair. A symbol whose last price is still 0 gets a candle whatever was
            // drawn, since order prices are scaled from the last price.
            if (kind < 40 || indexed_.state.market.at(kSymbols[symbol_index]).last_price == 0.0) {
                candle(symbol_index);
            } else if (kind < 80) {
                place(symbol_index);
            } else if (kind < 88) {
                take_profit_and_stop_loss(symbol_index);
            } else if (kind < 95) {
                cancel(symbol_index);
            } else if (kind < 96) {
                close_position(symbol_index);
            } else {
                partial_fill(symbol_index);
            }
            compare(step);
        }
    }

    // How much happened, to check that the steps reached the interesting paths.
    std::size_t trades = 0, fired_keys = 0, withdrawn = 0, withdrawn_pairs = 0, most_resting = 0, records = 0;

private:
    // n must be at least 1: for 0 the upper bound n - 1 wraps round to the largest size_t, so
    // callers with a list that can be empty return before they pick.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }
    static double cents(double value) { return std::round(value * 100.0) / 100.0; }

    // Runs one step on each account under a log capture of its own and compares results and
    // records. Random draws belong before the call: a step that drew from rng_ itself would draw
    // twice and give the accounts different input.
    template <class Step>
    void both(Step step) {
        auto run = [&](Account& account) {
            base::log::ScopedCapture capture(level_);
            auto result = step(account);
            return std::pair{std::move(result), capture->messages()};
        };
        const auto [indexed, indexed_records] = run(indexed_);
        const auto [reference, reference_records] = run(reference_);
        EXPECT_EQ(indexed, reference) << what_;
        EXPECT_EQ(indexed_records, reference_records) << what_;
        records += indexed_records.size();
    }

    void candle(std::size_t i) {
        const auto& symbol = kSymbols[i];
        // Mostly a later minute; sometimes the same one again, where orders placed during the
        // current candle must not fill.
        if (pick(10) != 0) minute_[i] += 1 + static_cast<std::int64_t>(pick(2));
        // The open is the previous close, so the price walks on without gaps. From an open of 100
        // with a draw of +0.015 the close is 101.5; low is then taken down from 100 and high up
        // from 101.5, by at most 1% each.
        const double open = close_[i];
        // The floor of 0.05 keeps the last price from reaching 0, which run would take for a
        // symbol without a candle.
        close_[i] = std::max(0.05, cents(open * (1.0 + uniform(-0.02, 0.02))));
        const double low = cents(std::min(open, close_[i]) * (1.0 - uniform(0.0, 0.01)));
        const double high = cents(std::max(open, close_[i]) * (1.0 + uniform(0.0, 0.01)));
        CandleUpdate row{{"start_time", std::to_string(kStartMillis + minute_[i] * 60'000)},
                         {"open", base::text::format_f64(open)},
                         {"high", base::text::format_f64(high)},
                         {"low", base::text::format_f64(low)},
                         {"close", base::text::format_f64(close_[i])},
                         {"volume", "3"}};
        // About one row in 150 lacks its open and high, and half of those have a low that is not a
        // number, so that the two passes are also compared on a snapshot made from an incomplete
        // row.
        if (pick(150) == 0) row = CandleUpdate{{"start_time", std::to_string(kStartMillis + minute_[i] * 60'000)},
                                               {"low", pick(2) ? "n/a" : base::text::format_f64(low)},
                                               {"close", base::text::format_f64(close_[i])},
                                               {"volume", "3"}};
        what_ = "candle " + symbol.to_string() + " " + row.debug();
        const auto keys_before = indexed_.books.at(symbol).size();
        both([&](Account& account) {
            account.state.market.at(symbol) = MarketData::from_candle_update(row).value();
            return account.pass(symbol);
        });
        // Counts candles after which the symbol's book holds fewer keys, so a candle that fires
        // three keys adds 1.
        if (indexed_.books.at(symbol).size() < keys_before) ++fired_keys;
    }

    // Draws a quantity from 0.001 to 2.000 and an id, so it is called once for an order and the
    // result given to both accounts. The random part of the id can repeat; the counter after the
    // dash keeps ids unique, as in 517-12 followed by 42-13, which sorts before it.
    zv_core::OrderRequest request(std::size_t i, OrderSide side, OrderType type, double price, bool reduce_only) {
        zv_core::OrderRequest r;
        r.currency_pair = kSymbols[i];
        r.side = side;
        r.order_type = type;
        r.quantity = static_cast<double>(1 + pick(2'000)) / 1'000.0;
        r.price = price;
        r.reduce_only = reduce_only;
        // Ids whose key order differs from their placement order.
        r.client_order_id = zv_core::ClientOrderId(std::to_string(pick(1'000)) + "-" + std::to_string(next_id_++));
        return r;
    }

    // What the local trader's order placement does with a request: a stop order goes into the
    // book under (order price, stop price), and the order is registered with a pass.
    void submit(std::size_t i, zv_core::OrderRequest r, std::optional<double> stop_price,
                std::optional<zv_core::Direction> direction = std::nullopt) {
        const auto& symbol = kSymbols[i];
        const auto& market = indexed_.state.market.at(symbol);
        const bool limit = r.order_type.kind() == OrderType::Kind::Limit || r.order_type.kind() == OrderType::Kind::StopLimit;
        // Orders with a limit keep their own price, the others take the last price at this moment.
        // With a last price of 100, a stop market triggering at 110 is filed under (100, 110).
        const double order_price = limit ? r.price : market.last_price;
        zv_core::UnifiedOrderUpdate update;
        update.symbol = symbol;
        update.order_type = r.order_type;
        update.side = r.side;
        update.time_in_force = r.time_in_force;
        update.exchange_order_id = "x" + r.client_order_id->value;
        update.order_time = market.current_time;
        update.updated_time = market.current_time;
        update.size = r.quantity;
        update.remain_size = r.quantity;
        update.price = order_price;
        update.client_order_id = r.client_order_id->value;
        update.status = zv_core::OrderStatus::Created;
        update.exchange = zv_core::Exchange::BybitLinear;
        update.is_reduce_only = r.reduce_only;
        what_ = "place " + r.debug() + (stop_price ? " stop " + base::text::format_f64(*stop_price) : "");
        both([&](Account& account) {
            // The stop enters the book before the order is processed, so that a pass made while
            // registering it already finds its key.
            if (stop_price)
                account.books.at(symbol).add(StopOrderKey{order_price, *stop_price},
                                             StopOrder{r.client_order_id->value, r, direction});
            return account.process(update);
        });
        most_resting = std::max(most_resting, indexed_.pools.at(symbol).size());
    }

    void place(std::size_t i) {
        const double last = indexed_.state.market.at(kSymbols[i]).last_price;
        const auto side = pick(2) ? OrderSide::Buy : OrderSide::Sell;
        const bool reduce_only = pick(5) == 0;
        // Mostly far from the price, to pile up resting orders; the rest near it.
        const double reach = pick(3) == 0 ? 0.04 : 0.3;
        // With a last price of 50 and a reach of 0.3 the price falls between 35 and 65, with 0.04
        // between 48 and 52. The floor keeps a rounded price above 0.
        const double price = std::max(0.01, cents(last * (1.0 + uniform(-reach, reach))));
        switch (pick(6)) {
            case 0:
                return submit(i, request(i, side, OrderType::market(), 0.0, reduce_only), std::nullopt);
            case 1: {
                // One trigger in eight is exactly the last price, the edge at which a stop counts
                // as reached; random prices would seldom land on it.
                const double trigger = pick(8) == 0 ? last : std::max(0.01, cents(last * (1.0 + uniform(-reach, reach))));
                const auto type = pick(2) ? OrderType::stop_market(zv_core::Direction::Up, 0)
                                          : OrderType::stop_limit(zv_core::Direction::Up, 0);
                // Some with the direction they were asked for, some by their side.
                std::optional<zv_core::Direction> direction;
                if (pick(2)) direction = pick(2) ? zv_core::Direction::Up : zv_core::Direction::Down;
                return submit(i, request(i, side, type, price, reduce_only), trigger, direction);
            }
            default:
                return submit(i, request(i, side, OrderType::limit(), price, reduce_only), std::nullopt);
        }
    }

    // A reduce-only take-profit limit and a reduce-only stop-loss stop market against the open
    // position, paired so that the fill of one withdraws the other.
    void take_profit_and_stop_loss(std::size_t i) {
        const auto& symbol = kSymbols[i];
        const auto net = indexed_.state.net_position(symbol, indexed_.state.trades.at(symbol));
        const double last = indexed_.state.market.at(symbol).last_price;
        // A missing position and one of quantity 0 both count as flat. One flat case in ten still
        // goes on as if long, to try reduce-only exits with nothing to reduce.
        const bool flat = !net || net->quantity == 0.0;
        if (flat && pick(10) != 0) return place(i);  // mostly against an open position
        const bool long_position = flat || net->side == OrderSide::Buy;
        const auto side = long_position ? OrderSide::Sell : OrderSide::Buy;
        // At a last price of 100 a long might get a take profit at 102 and a stop at 99; a short
        // swaps them.
        const double up = cents(last * (1.0 + uniform(0.002, 0.03))), down = std::max(0.01, cents(last * (1.0 - uniform(0.002, 0.03))));
        auto take_profit = request(i, side, OrderType::limit(), long_position ? up : down, true);
        auto stop_loss = request(i, side, OrderType::stop_market(zv_core::Direction::Up, 0), 0.0, true);
        const std::string tp_id = take_profit.client_order_id->value, sl_id = stop_loss.client_order_id->value;
        // Both accounts learn of the pair before either order is placed, in case the take profit
        // fills in the pass that registers it.
        for (Account* account : {&indexed_, &reference_}) account->pairs.push_back(AssociatedOrderPair{tp_id, sl_id});
        paired_.insert(tp_id);
        paired_.insert(sl_id);
        submit(i, std::move(take_profit), std::nullopt);
        // Checks and drains the channels between the two orders, so a difference is pinned on the
        // right one. Step -1 marks this check in the failure text.
        compare(-1);
        submit(i, std::move(stop_loss), long_position ? down : up);
    }

    // A reduce-only market order for the whole open position, which leaves it flat: the orders
    // that were reducing it go.
    void close_position(std::size_t i) {
        const auto& symbol = kSymbols[i];
        const auto net = indexed_.state.net_position(symbol, indexed_.state.trades.at(symbol));
        if (!net || net->quantity == 0.0) return place(i);
        auto r = request(i, net->side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy, OrderType::market(), 0.0, true);
        r.quantity = net->quantity;
        submit(i, std::move(r), std::nullopt);
    }

    // A cancellation withdraws an unfilled order, giving back what it holds reserved, and says so.
    void cancel(std::size_t i) {
        const auto& pool = indexed_.pools.at(kSymbols[i]);
        if (pool.empty()) return;
        auto chosen = pool.begin();
        std::advance(chosen, static_cast<std::ptrdiff_t>(pick(pool.size())));
        // The id is copied as text because cancelling takes the entry, and with it the key, out of
        // the pool. Each account then finds its own entry by that text.
        const std::string id(chosen->first.view());
        what_ = "cancel " + id;
        both([&](Account& account) {
            auto& pool = account.pools.at(kSymbols[i]);
            cancel_entry(account.state, pool, &account.books.at(kSymbols[i]), pool.find(id), account.updates.first,
                         zv_core::Exchange::BybitLinear);
            // A fixed result: the effects of a cancellation are compared through the records here
            // and through the state in compare.
            return std::string("cancelled");
        });
    }

    // An order update from outside (a strategy's handler) that fills part of a resting order.
    void partial_fill(std::size_t i) {
        const auto& pool = indexed_.pools.at(kSymbols[i]);
        std::vector<std::string> candidates;
        for (const auto& [id, entry] : pool)
            if (entry.kind == OrderPoolState::Kind::OpenCreated || entry.kind == OrderPoolState::Kind::CloseCreated)
                candidates.push_back(id);
        if (candidates.empty()) return;
        const auto& entry = pool.at(candidates[pick(candidates.size())]);
        const auto params = entry.request();
        // Half the quantity rounded down to thousandths: 1.235 gives 0.617 filled and 0.618 left.
        // A quantity of 0.001 gives 0, and the step is dropped.
        const double filled = std::floor(params.quantity * 500.0) / 1'000.0;
        if (filled == 0.0) return;
        zv_core::UnifiedOrderUpdate update;
        update.symbol = kSymbols[i];
        update.order_type = params.order_type;
        update.side = params.side;
        update.order_time = entry.created_at;
        update.updated_time = entry.created_at;
        update.size = params.quantity;
        update.filled_size = filled;
        update.remain_size = std::round((params.quantity - filled) * 1'000.0) / 1'000.0;
        update.price = params.price;
        update.client_order_id = params.client_order_id->value;
        update.status = zv_core::OrderStatus::PartiallyFilled;
        update.exchange = zv_core::Exchange::BybitLinear;
        update.is_reduce_only = params.reduce_only;
        what_ = "partial fill " + update.client_order_id;
        both([&](Account& account) { return account.process(update); });
    }

    // The first ASSERT that fails leaves this function but not run, which sees the failure and
    // ends its loop. Both accounts' channels are drained on the way, so a call compares just what
    // was sent since the last one.
    void compare(int step) {
        const std::string where = what_ + " (step " + std::to_string(step) + ")";
        const auto updates = indexed_.sent_updates();
        ASSERT_EQ(updates, reference_.sent_updates()) << where;
        for (const auto& update : updates) {
            if (update.status != zv_core::OrderStatus::Cancelled) continue;
            ++withdrawn;
            withdrawn_pairs += paired_.contains(update.client_order_id);
        }
        const auto sent = indexed_.sent_trades();
        ASSERT_EQ(sent, reference_.sent_trades()) << where;
        trades += sent.size();
        ASSERT_EQ(indexed_.state.available_balances, reference_.state.available_balances) << where;
        ASSERT_EQ(indexed_.state.trades, reference_.state.trades) << where;
        ASSERT_EQ(indexed_.pools, reference_.pools) << where;
        ASSERT_EQ(indexed_.books, reference_.books) << where;
        ASSERT_EQ(indexed_.pairs, reference_.pairs) << where;
        ASSERT_EQ(positions_from_trades(indexed_.state), positions_from_trades(reference_.state)) << where;
    }

    // The one source of randomness. A seed repeats its sequence with the same standard library,
    // but the distributions' algorithms are left to the library, so another one may give other
    // steps.
    std::mt19937 rng_;
    base::log::Level level_;
    std::vector<double> close_;
    std::vector<std::int64_t> minute_;
    std::uint64_t next_id_ = 0;
    std::string what_;
    std::set<std::string> paired_;  // the ids of take profits and stop losses
    Account indexed_{true};
    Account reference_{false};
};

TEST(IndexedMatching, FillsLikeTheWholePoolWalk) {
    // Adds up the counts of the ten seeds and is not run itself, so its seed has no effect.
    Comparison totals(0);
    for (std::uint32_t seed = 1; seed <= 10 && !HasFailure(); ++seed) {
        Comparison comparison(seed);
        comparison.run(3'000);
        totals.trades += comparison.trades;
        totals.fired_keys += comparison.fired_keys;
        totals.withdrawn += comparison.withdrawn;
        totals.withdrawn_pairs += comparison.withdrawn_pairs;
        totals.most_resting = std::max(totals.most_resting, comparison.most_resting);
    }
    // The random steps reached what they are meant to compare.
    EXPECT_GT(totals.trades, 5'000u);
    // These floors assume ten full runs. A mismatch ends the loops early, and then they can fail
    // as well, so look at the first failure.
    EXPECT_GT(totals.fired_keys, 500u);
    EXPECT_GT(totals.withdrawn, 1'000u);
    EXPECT_GT(totals.withdrawn_pairs, 100u);
    EXPECT_GT(totals.most_resting, 40u);
}

TEST(IndexedMatching, LogsLikeTheWholePoolWalk) {
    // With debug records on, the pass lists every resting order; the records must match too.
    Comparison comparison(99, base::log::Level::Debug);
    comparison.run(400);
    EXPECT_GT(comparison.records, 1'000u);
}

}  // namespace
}  // namespace korvane::trader
