#include "korvane/datasource/paging.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/number.hpp"

#include "korvane/datasource/arith.hpp"
#include "korvane/datasource/query_text.hpp"
#include "korvane/datasource/topic.hpp"

namespace korvane::datasource {

using base::Outcome;
using base::Unit;
namespace qt = query_text;

namespace {

constexpr std::int64_t page_size = 1000;

constexpr std::array<std::string_view, 12> time_window_endpoints = {
    "futures/openInterest/ohlc-history",
    "futures/openInterest/ohlc-aggregated-history",
    "futures/fundingRate/ohlc-history",
    "futures/fundingRate/oi-weight-ohlc-history",
    "futures/fundingRate/vol-weight-ohlc-history",
    "futures/liquidation/history",
    "futures/liquidation/aggregated-history",
    "futures/globalLongShortAccountRatio/history",
    "futures/topLongShortAccountRatio/history",
    "futures/topLongShortPositionRatio/history",
    "futures/aggregatedTakerBuySellVolumeRatio/history",
    "futures/takerBuySellVolume/history",
};

constexpr std::string_view beyond_range = "Paging window moves beyond the 64-bit time range";

base::Error topic_error(std::string_view what, std::string_view topic) {
    return base::Error(fmt::format("{}: {}", what, topic));
}

// ceil(diff / step) computed in double precision, converted with saturation (NaN gives 0).
std::int64_t page_row_count(std::int64_t diff, std::int64_t step) {
    double q = std::ceil(static_cast<double>(diff) / static_cast<double>(step));
    if (std::isnan(q)) return 0;
    if (q >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (q < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(q);
}

}  // namespace

DataFetchKind data_fetch_kind(const DataTopic& topic) {
    for (std::string_view paged : time_window_endpoints)
        if (topic.path == paged) return DataFetchKind::TimeWindows;
    return topic.provider == "cryptoquant" ? DataFetchKind::Cryptoquant : DataFetchKind::Single;
}

Outcome<TimeWindowPager> TimeWindowPager::plan(const DataTopic& topic) {
    if (!topic.query) return base::fail(topic_error("Paged datasource topic has no query", topic.text));

    // The window is read by exact key: a substring test would take symbol=TRENDUSDT for the end.
    std::int64_t start = 0, end = 0, interval_ms = 0;
    for (std::string_view pair : *topic.query) {
        std::string_view key = qt::pair_key(pair);
        if (key != "startTime" && key != "endTime" && key != "interval") continue;
        auto value = qt::pair_value(pair);
        if (!value) return base::fail(topic_error(fmt::format("Missing value of {} in topic", key), topic.text));
        if (key == "interval") {
            interval_ms = interval_text_to_millis(*value);
            continue;
        }
        auto seconds = base::text::parse_i64(*value);
        if (!seconds.has_value())
            return base::fail(topic_error(
                fmt::format("Invalid {} in topic, the backtest set window must be whole epoch seconds", key),
                topic.text));
        (key == "startTime" ? start : end) = *seconds;
    }

    TimeWindowPager pager;
    pager.base_ = topic.head;
    for (std::string_view pair : topic.tail) {
        if (pair.find("startTime") != std::string_view::npos || pair.find("endTime") != std::string_view::npos)
            continue;
        pager.kept_pairs_.append(pair).push_back('&');
    }
    const std::int64_t step = interval_ms / 1000;
    auto span = arith::checked_mul(page_size, step);
    auto diff = arith::checked_sub(end, start);
    auto cursor_start = span ? arith::checked_sub(end, *span) : std::nullopt;
    if (!diff || !cursor_start) return base::fail(topic_error(beyond_range, topic.text));
    pager.topic_ = topic.text;
    pager.span_ = *span;
    pager.count_ = page_row_count(*diff, step);
    pager.cursor_end_ = end;
    pager.cursor_start_ = *cursor_start;
    if (pager.count_ <= page_size) pager.leave_loop();
    return pager;
}

std::optional<TimeWindowPager::Page> TimeWindowPager::next_page() const {
    if (phase_ == Phase::Done) return std::nullopt;
    return Page{fmt::format("{}?{}startTime={}&endTime={}|Normalized", base_, kept_pairs_, cursor_start_, cursor_end_),
                cursor_start_, cursor_end_};
}

void TimeWindowPager::leave_loop() { phase_ = count_ != 0 ? Phase::Final : Phase::Done; }

Outcome<Unit> TimeWindowPager::page_done(bool reply_had_empty_list) {
    if (phase_ == Phase::Final) {
        phase_ = Phase::Done;
        return Unit{};
    }
    if (phase_ != Phase::Loop) return Unit{};
    if (reply_had_empty_list) {
        count_ = 0;
        leave_loop();
        return Unit{};
    }
    auto next_start = arith::checked_sub(cursor_start_, span_);
    if (!next_start) {
        phase_ = Phase::Done;
        return base::fail(topic_error(beyond_range, topic_));
    }
    count_ -= page_size;  // above page_size here
    cursor_end_ = cursor_start_;
    cursor_start_ = *next_start;
    if (cursor_start_ == cursor_end_ || count_ <= page_size) leave_loop();
    return Unit{};
}

Outcome<CandlePager> CandlePager::plan(std::uint64_t count, std::int64_t reference_ms, std::int64_t interval_ms) {
    auto span = arith::checked_mul(page_size, interval_ms);
    auto next_reference = span ? arith::checked_sub(reference_ms, *span) : std::nullopt;
    if (!next_reference) return base::fail(base::Error(std::string(beyond_range)));
    return CandlePager(count, reference_ms, *span, *next_reference);
}

CandlePager::CandlePager(std::uint64_t count, std::int64_t reference_ms, std::int64_t span_ms,
                         std::int64_t next_reference_ms)
    : remaining_(count),
      span_(span_ms),
      reference_(reference_ms),
      next_reference_(next_reference_ms),
      done_(count == 0) {}

std::optional<CandlePager::Page> CandlePager::next_page() const {
    if (done_) return std::nullopt;
    if (remaining_ >= page_size) return Page{page_size, reference_, false};
    return Page{remaining_, reference_, true};
}

Outcome<Unit> CandlePager::page_done(bool reply_had_empty_list) {
    if (done_) return Unit{};
    if (remaining_ < page_size || reply_had_empty_list) {
        done_ = true;
        return Unit{};
    }
    remaining_ -= page_size;
    done_ = remaining_ == 0;
    if (done_) return Unit{};
    auto next_reference = arith::checked_sub(next_reference_, span_);
    if (!next_reference) {
        done_ = true;
        return base::fail(base::Error(std::string(beyond_range)));
    }
    reference_ = next_reference_;
    next_reference_ = *next_reference;
    return Unit{};
}

}  // namespace korvane::datasource
