#pragma once
// Page plans of the historical fetches, kept free of I/O: the fetch asks for the next page,
// sends it, and reports back whether the reply held an empty list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::datasource {

struct DataTopic;

/// How the historical-data fetch pages a data topic.
enum class DataFetchKind {
    TimeWindows,  // one of the provider endpoints paged by windows of 1000 intervals
    Cryptoquant,  // chained by the last row's end time while pages are full
    Single,       // one request
};

/// By the endpoint path first, then the provider.
DataFetchKind data_fetch_kind(const DataTopic& topic);

/// Rows per full cryptoquant page; a shorter page ends the topic.
inline constexpr std::size_t cryptoquant_full_page = 100'000;

/// Windows of a topic paged by time: the topic's startTime..endTime (epoch seconds) is fetched
/// newest window first, 1000 intervals per request, until the rows run out.
class TimeWindowPager {
public:
    struct Page {
        std::string topic;  // request text with the window's startTime and endTime
        std::int64_t start;
        std::int64_t end;
    };

    /// Fails when the topic has no query or its window cannot be read; the errors name the
    /// topic text.
    static base::Outcome<TimeWindowPager> plan(const DataTopic& topic);

    /// The next request, or nothing when the topic is done.
    std::optional<Page> next_page() const;
    /// Reports the reply to the page last given by next_page(); fails when the next window
    /// would lie beyond the 64-bit range.
    base::Outcome<base::Unit> page_done(bool reply_had_empty_list);

    std::int64_t count() const { return count_; }

private:
    enum class Phase { Loop, Final, Done };
    TimeWindowPager() = default;
    void leave_loop();

    std::string topic_;
    std::string base_;          // the topic before its first "?"
    std::string kept_pairs_;    // its query pairs other than the window, each followed by "&"
    std::int64_t count_ = 0;    // rows still to fetch
    std::int64_t span_ = 0;     // window width in seconds
    std::int64_t cursor_start_ = 0;
    std::int64_t cursor_end_ = 0;
    Phase phase_ = Phase::Loop;
};

/// Pages of a candle topic: 1000 candles per request, stepping back from a reference time.
class CandlePager {
public:
    struct Page {
        std::uint64_t count;
        std::int64_t start;  // epoch milliseconds
        bool last;           // the remainder page: merging stops at its first empty list
    };

    /// Fails when the reference times would step below the 64-bit range.
    static base::Outcome<CandlePager> plan(std::uint64_t count, std::int64_t reference_ms, std::int64_t interval_ms);

    std::optional<Page> next_page() const;
    base::Outcome<base::Unit> page_done(bool reply_had_empty_list);

private:
    CandlePager(std::uint64_t count, std::int64_t reference_ms, std::int64_t span_ms, std::int64_t next_reference_ms);

    std::uint64_t remaining_;
    std::int64_t span_;
    std::int64_t reference_;
    std::int64_t next_reference_;
    bool done_ = false;
};

}  // namespace korvane::datasource
