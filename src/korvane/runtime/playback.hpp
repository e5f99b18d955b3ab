#pragma once
// A backtest's replay, one row at a time. The runtime's own loop drives it natively; a handler
// whose hooks run elsewhere (the Python layer, on its event loop) may drive it there instead,
// so that a row's native work needs no trip between threads.
//
//     for (;;) {
//         if (playback.hooks_behind()) co_await playback.hooks_delivered();
//         auto more = playback.advance();
//         if (!more || !*more) break;
//         ... update_ringbuffer(playback.key(), playback.row()) ...
//         if (playback.is_candle() && !playback.update_market_now()) co_await playback.update_market();
//         ... on_candle_closed or on_datasource_interval ...
//     }
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/datasource/row_list.hpp"
#include "korvane/runtime/hook_deliveries.hpp"
#include "korvane/runtime/strategy_requests.hpp"
#include "korvane/trader/market.hpp"

namespace korvane::runtime {

class RuntimeHandler;

/// The rows of every topic in the order they are replayed, kept compactly. A row names its topic
/// key by its place in `keys`: a million rows of one topic hold the key once.
struct ReplayList {
    struct Row {
        std::uint32_t key;
        datasource::DataRow row;
    };
    class Rows {
    public:
        std::size_t size() const { return texts_.size(); }
        void reserve(std::size_t rows) { texts_.reserve(rows); }
        void push_back(const Row& row) {
            note_key(row.key);
            texts_.push_back(row.row);
        }
        /// Row `i` of `from` under `key`.
        void push_back_from(std::uint32_t key, const datasource::RowList& from, std::size_t i) {
            note_key(key);
            texts_.push_back_from(from, i);
        }
        /// Every row of `rows` under `key`, taken as it is; only into an empty list.
        void adopt(std::uint32_t key, datasource::RowList rows) {
            texts_ = std::move(rows);
            single_key_ = key;
        }
        std::uint32_t key(std::size_t i) const { return keys_.empty() ? single_key_ : keys_[i]; }
        /// Row `i` into `out`, reusing its storage (see RowList::read).
        void read(std::size_t i, datasource::DataRow& out,
                  std::vector<std::optional<datasource::RowList::Decimal>>* decimals = nullptr) const {
            texts_.read(i, out, decimals);
        }

    private:
        // One key for every row until a row of another comes: only then is each row's key kept.
        void note_key(std::uint32_t key) {
            if (texts_.empty()) single_key_ = key;
            if (keys_.empty() && key == single_key_) return;
            if (keys_.empty()) keys_.assign(texts_.size(), single_key_);
            keys_.push_back(key);
        }

        datasource::RowList texts_;
        std::vector<std::uint32_t> keys_;
        std::uint32_t single_key_ = 0;
    };
    std::vector<std::string> keys;
    Rows rows;

    /// [("key", {..row..}), ...]: each row with its key.
    std::string debug(bool pretty = false) const;
};

/// A candle row's start time, close and volume from the numbers its row was kept as (see
/// RowList::read): nothing when one of them was not kept as a number that reads as its text.
class CandleNumberReader {
public:
    std::optional<trader::CandleNumbers> read(const datasource::DataRow& row,
                                              const std::vector<std::optional<datasource::RowList::Decimal>>& decimals);

private:
    // Where the three sit in rows of the last list of names read.
    std::shared_ptr<const datasource::DataRow::Names> names_;
    bool found_ = false;
    std::size_t start_time_ = 0, close_ = 0, volume_ = 0;
};

class BacktestPlayback {
public:
    /// With `deliveries`, each row waits until the hooks of the trader's events so far have run.
    /// With `events`, a driver that claims them hands the trader's events to their hooks itself.
    BacktestPlayback(ReplayList rows, StrategyHandle request_sender, StrategyCell strategy,
                     base::async::Duration hook_limit, std::shared_ptr<HookDeliveries> deliveries = nullptr,
                     std::shared_ptr<ReplayEvents> events = nullptr)
        : rows_(std::move(rows)),
          request_sender_(std::move(request_sender)),
          strategy_(std::move(strategy)),
          hook_limit_(hook_limit),
          deliveries_(std::move(deliveries)),
          events_(std::move(events)) {}

    /// Moves to the next row: false past the last one or once cancelled. A candle key that
    /// names no pair fails.
    base::Outcome<bool> advance();

    const std::string& key() const { return rows_.keys[key_index()]; }
    /// The current key's place among the replay's keys (see `keys()`).
    std::uint32_t key_index() const { return rows_.rows.key(position_ - 1); }
    const std::vector<std::string>& keys() const { return rows_.keys; }
    /// The current row; once update_market_now() has fed it to the trader, which may take its
    /// texts, no longer.
    const datasource::DataRow& row() const { return row_; }
    bool is_candle() const { return candle_; }
    /// The current candle's pair.
    const CurrencyPair& pair() const { return *pair_; }
    std::size_t size() const { return rows_.rows.size(); }

    /// Feeds the current candle to the trader at once (row() is not read after it), when that
    /// overtakes no request (the strategy handler is free and no request waits for it) and the
    /// handler can do it without waiting; false when it cannot, and update_market() must be
    /// awaited.
    bool update_market_now();
    /// Feeds the current candle through the request task, behind the requests before it.
    base::async::Task<base::Outcome<base::Unit>> update_market();

    const StrategyHandle& request_sender() const { return request_sender_; }
    /// How long on_candle_closed and on_datasource_interval may run.
    base::async::Duration hook_limit() const { return hook_limit_; }

    /// True while order updates or trades the trader reported have not all reached their hooks:
    /// hooks_delivered() must be awaited before the next advance(). With the events claimed:
    /// while one waits in the claimed channels, which the claiming driver then hands on.
    bool hooks_behind() const {
        if (events_ && events_->claimed()) return events_->pending();
        return deliveries_ && deliveries_->behind();
    }
    /// The trader's events of the replay, when it has them (see ReplayEvents).
    const std::shared_ptr<ReplayEvents>& events() const { return events_; }
    /// Waits until they have (at most the hook time limit, then warns and lets the replay go on).
    base::async::Task<void> hooks_delivered();

    /// The driver has called on_backtest_complete after the last row (and handed on the events
    /// it caused), so the runtime does not.
    void mark_completed() { completed_ = true; }
    bool completed() const { return completed_; }

    /// Ends the replay at the next advance(); safe from any thread.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

    /// The runtime's own loop: every row through `hooks`.
    base::async::Task<base::Outcome<base::Unit>> play_natively(RuntimeHandler& hooks);

private:
    ReplayList rows_;
    std::size_t position_ = 0;
    datasource::DataRow row_;  // the current row, read from the list
    // The current candle's numbers, where its row kept them as numbers: the trader need not
    // read its texts again.
    std::vector<std::optional<datasource::RowList::Decimal>> decimals_;
    std::optional<trader::CandleNumbers> numbers_;
    CandleNumberReader number_reader_;
    std::optional<CurrencyPair> pair_;  // of the key of the current run of rows
    bool candle_ = false;               // the current row is a candle of pair_
    StrategyHandle request_sender_;
    StrategyCell strategy_;
    base::async::Duration hook_limit_;
    std::shared_ptr<HookDeliveries> deliveries_;
    std::shared_ptr<ReplayEvents> events_;
    std::atomic<bool> cancelled_{false};
    bool completed_ = false;
};

/// The pair of a candle key "candles-<interval>-<BASE/QUOTE>-<exchange>" (the quote with an OKX
/// option's terms when the key names one: datasource::candle_topic_pair_text); nothing for another key.
base::Outcome<std::optional<CurrencyPair>> candle_pair_of(std::string_view key);

}  // namespace korvane::runtime
