#include "korvane/runtime/playback.hpp"

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "korvane/datasource/topic.hpp"
#include "korvane/runtime/handler.hpp"
#include "korvane/runtime/topic_keys.hpp"
#include "korvane/utils.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::runtime {

namespace {

constexpr const char* kTarget = "korvane::runtime";

// A market-data handler may run for `limit`; its outcome is not looked at.
base::async::Task<void> timed_handler_call(base::async::Task<HookResult> call, base::async::Duration limit) {
    auto finished = co_await base::async::timeout(limit, std::move(call));
    if (!finished) KV_WARN(kTarget, "datasource interval callback timed out!");
}

}  // namespace

base::Outcome<std::optional<CurrencyPair>> candle_pair_of(std::string_view key) {
    auto pieces = split(key, '-');
    if (pieces.front() != "candles") return std::optional<CurrencyPair>();
    // The pair may carry an option's terms (BTC/USD-240628-60000-C), so its end is found by
    // the topic grammar, not by counting dashes; an exchange must follow it.
    const std::string_view pair = datasource::candle_topic_pair_text(key);
    const std::size_t after = pair.empty() ? key.size() : static_cast<std::size_t>(pair.data() - key.data()) + pair.size();
    if (pair.find('/') == std::string_view::npos || after >= key.size() || key[after] != '-')
        return base::fail(base::Error(fmt::format(
            "Candle topic {} does not name its pair and exchange as candles-<interval>-<BASE/QUOTE>-<exchange>", key)));
    auto parts = split(pair, '/');
    return std::optional<CurrencyPair>(CurrencyPair(parts[0], parts[1]));
}

std::string ReplayList::debug(bool pretty) const {
    std::vector<std::string> items;
    items.reserve(rows.size());
    datasource::DataRow row;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows.read(i, row);
        items.push_back(base::text::debug(std::pair<const std::string&, const datasource::DataRow&>(keys[rows.key(i)], row), pretty));
    }
    return base::text::detail::join_items("[", items, "]", pretty);
}

base::Outcome<bool> BacktestPlayback::advance() {
    candle_ = false;
    if (cancelled_.load(std::memory_order_relaxed) || position_ >= rows_.rows.size()) return false;
    ++position_;
    rows_.rows.read(position_ - 1, row_, &decimals_);
    // Rows of one topic follow each other often: the key is read once per run of them.
    if (position_ == 1 || key_index() != rows_.rows.key(position_ - 2)) pair_ = KV_TRY(candle_pair_of(key()));
    candle_ = pair_.has_value();
    numbers_.reset();
    if (candle_) numbers_ = number_reader_.read(row_, decimals_);
    return true;
}

std::optional<trader::CandleNumbers> CandleNumberReader::read(
    const datasource::DataRow& row, const std::vector<std::optional<datasource::RowList::Decimal>>& decimals) {
    if (row.names() != names_) {
        names_ = row.names();
        const std::string *start = row.find("start_time"), *close = row.find("close"), *volume = row.find("volume");
        found_ = start && close && volume;
        if (found_) {
            const auto slot = [&](const std::string* value) { return std::size_t(value - &row.value(0)); };
            start_time_ = slot(start);
            close_ = slot(close);
            volume_ = slot(volume);
        }
    }
    if (!found_ || decimals.size() != row.size()) return std::nullopt;
    const auto& start = decimals[start_time_];
    const auto& close = decimals[close_];
    const auto& volume = decimals[volume_];
    if (!start || start->scale != 0 || !close || !volume) return std::nullopt;
    const auto close_number = close->to_double(), volume_number = volume->to_double();
    if (!close_number || !volume_number) return std::nullopt;
    return trader::CandleNumbers{start->digits, *close_number, *volume_number};
}

bool BacktestPlayback::update_market_now() {
    auto held = strategy_->claim_now();
    if (!held) return false;
    std::optional<base::Outcome<base::Unit>> updated;
    try {
        updated = (**held)->update_market_data_now(Exchange::BybitLinear, *pair_, row_, numbers_ ? &*numbers_ : nullptr);
    } catch (const base::Defect& defect) {  // answered like the request task answers it
        KV_ERROR(utils::kLogTarget, "{}", defect.what());
        return true;
    }
    if (!updated) return false;
    (void)utils::log_error(std::move(*updated));
    return true;
}

base::async::Task<base::Outcome<base::Unit>> BacktestPlayback::update_market() {
    StrategyRequest request = request::Update{new_request_id(), row(), Exchange::BybitLinear, *pair_};
    auto pending = request_sender_->send(std::move(request));
    auto outcome = co_await std::move(pending);
    if (!outcome) co_return base::fail(std::move(outcome).error());
    co_return base::Unit{};
}

base::async::Task<void> BacktestPlayback::hooks_delivered() {
    if (!deliveries_) co_return;
    // Awaited apart from the condition: g++ 12 miscompiles a co_await inside an if.
    auto waiting = deliveries_->caught_up(hook_limit_);
    const bool delivered = co_await std::move(waiting);
    if (!delivered)
        KV_WARN(kTarget, "Trade and order update hooks still running after {} ms; the replay goes on",
                std::chrono::duration_cast<std::chrono::milliseconds>(hook_limit_).count());
}

base::async::Task<base::Outcome<base::Unit>> BacktestPlayback::play_natively(RuntimeHandler& hooks) {
    if (events_) events_->release();  // the trader event loops hand the events on; each row waits for them
    for (;;) {
        if (hooks_behind()) co_await hooks_delivered();
        auto more = advance();
        if (!more) co_return base::fail(std::move(more).error());
        if (!*more) co_return base::Unit{};
        auto ringbuffer = hooks.update_ringbuffer(key(), row());
        if (auto fed = co_await std::move(ringbuffer); !fed) co_return base::fail(std::move(fed).error());
        if (is_candle()) {
            if (!update_market_now()) {
                auto update = update_market();
                if (auto updated = co_await std::move(update); !updated) co_return base::fail(std::move(updated).error());
            }
            KV_DEBUG(kTarget, "[Runtime] Received candle changes. Updated market state");
            auto call = hooks.on_candle_closed(request_sender_, key(), pair());
            co_await timed_handler_call(std::move(call), hook_limit_);
        } else {
            auto call = hooks.on_datasource_interval(request_sender_, key());
            co_await timed_handler_call(std::move(call), hook_limit_);
        }
    }
}

}  // namespace korvane::runtime
