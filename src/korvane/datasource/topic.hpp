#pragma once
// Topic texts of the data service, read once into values, and the provider query parameters
// written into them.
//
// A data topic is "provider|interval|endpoint?query" (for example
// "coinglass|1h|futures/openInterest/ohlc-history?exchange=Binance&interval=h1"); a candle topic
// is "candles-interval-BASE/QUOTE-exchange". A topic text is read once where it enters (the set
// below, a fetch); windows, paging and request texts then use the fields of the value.
// DataTopicSet rewrites the parameters that fix a request's time window in the form each provider
// expects and renders the request texts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"

namespace zv_core {
enum class Interval : std::uint8_t;
}  // namespace zv_core

namespace korvane::datasource {

using UtcTime = base::time::UtcDateTime;

/// Length in milliseconds of an interval text as topics and provider queries write it
/// ("1h", "h1", "hour", ...); texts it does not know count as one minute.
std::int64_t interval_text_to_millis(std::string_view interval);

/// Length in milliseconds of a candle interval (a month counts 30 days).
std::int64_t interval_to_millis(zv_core::Interval interval);

/// How a candle writes its end: at the moment it closes, or at its last millisecond (1 ms
/// before it closes, as Binance's klines and many stored data sets do).
enum class CandleEnd : std::uint8_t { AtClose, LastMillisecond };

/// How a candle of `interval` that opens at `start_ms` and ends at `end_ms` (epoch milliseconds)
/// writes its end; nothing when the two cannot bound one candle of it. A candle spans one
/// interval, or one interval less 1 ms; a month (1M) is a calendar month in UTC, opening on
/// the 1st at 00:00 and ending on the next month's 1st (or 1 ms before). A tick has no span:
/// it only must not end before it opens.
std::optional<CandleEnd> candle_end(zv_core::Interval interval, std::int64_t start_ms, std::int64_t end_ms);

/// A data topic read: the pieces of "provider|interval|endpoint?query" the requests use. Pieces
/// after the third are ignored, except where the texts below run on into them.
struct DataTopic {
    std::string text;      // as given
    std::string provider;  // the first "|" piece
    std::string path;      // the third piece before its first "?"
    /// The "&" pairs of the third piece after its first "?" (up to a second "?"); absent when
    /// the third piece has no "?".
    std::optional<std::vector<std::string>> query;
    /// The provider parameters the windows rewrite: the query's pairs when the third piece holds
    /// exactly one "?", none otherwise.
    std::vector<std::string> parameters;
    /// The text before its first "?": the head of every request text made from the topic.
    std::string head;
    /// The "&" pairs of the text after its first "?" up to a second one; this runs past the third
    /// piece ("...&endTime=2|Normalized"). Empty when the text has no "?".
    std::vector<std::string> tail;

    /// Fails with "Invalid datasource topic, expected provider|interval|endpoint: " and the text
    /// when it has fewer than three "|" pieces.
    static base::Outcome<DataTopic> read(std::string text);

    /// The request text: the head, "?", the parameters joined by "&", then "|Normalized".
    std::string normalized() const;

    /// Replaces every parameter containing "to=" by "to=" followed by `time`.
    void replace_to(std::string_view time);
};

/// A candle topic read: "candles-interval-BASE/QUOTE-exchange" (a "|Normalized" suffix lands in
/// the exchange piece). Reading never fails: a piece the text does not give is refused when it is
/// asked for, so a fetch reports a bad interval when it reaches that topic.
class CandleTopic {
public:
    static CandleTopic read(std::string_view text);

    /// The second "-" piece as a candle interval, e.g. "15m". Fails with
    /// "Invalid interval from topic.".
    base::Outcome<zv_core::Interval> interval() const;
    /// The pair's text (candle_topic_pair_text) written base "/" quote (a further "/" piece is
    /// ignored). Fails with "Invalid currency pair from topic: " and the text.
    base::Outcome<zv_core::CurrencyPair> pair() const;
    /// All after the pair's text and its "-" up to a "|": the exchange the candles come from, as
    /// written ("bybit"). Empty when the text has no such piece.
    const std::string& venue() const { return venue_; }

private:
    std::string text_;
    std::optional<zv_core::Interval> interval_;
    std::optional<zv_core::CurrencyPair> pair_;
    std::string venue_;
};

/// Whether a candle topic's venue (CandleTopic::venue) names the exchange of `market`, a market's
/// text such as "bybit_linear": its exchange ("bybit") or the market itself ("bybit-linear"),
/// in any case, with "_" or "-" between its words or none. An empty venue names none.
bool venue_names_market(std::string_view venue, std::string_view market);

/// The text of a candle topic's pair: its third "-" piece, "BASE/QUOTE", and, when the three
/// pieces after it are an option's terms as OKX names an option (expiry YYMMDD, strike, C or P),
/// those too: "BTC/USD-240628-60000-C" of "candles-1m-BTC/USD-240628-60000-C-bybit", the pair
/// okx_option reports its positions under. Empty when the topic has no third piece.
std::string_view candle_topic_pair_text(std::string_view candle_topic);

/// The candle interval a candle topic names (CandleTopic::interval).
base::Outcome<zv_core::Interval> parse_interval_from_topic(std::string_view candle_topic);

/// The currency pair a candle topic names (CandleTopic::pair).
base::Outcome<zv_core::CurrencyPair> parse_currency_pair_from_topic(std::string_view candle_topic);

/// Epoch milliseconds written as the UTC date-time "%Y%m%dT%H%M%S" (e.g. "20240201T123000");
/// fails when the instant lies outside the date-time range.
base::Outcome<std::string> compact_utc_text(std::int64_t epoch_ms);

class DataTopicSet {
public:
    DataTopicSet() = default;

    /// A set holding every topic of the list, added in order.
    static base::Outcome<DataTopicSet> from_topics(const std::vector<std::string>& topics);

    /// Adds one topic (a topic added twice is listed twice and read again). Fails as
    /// DataTopic::read does.
    base::Outcome<base::Unit> add_topic(std::string topic);

    /// Replaces the topic's "to" parameter by `epoch_ms` written as "%Y%m%dT%H%M%S".
    /// The topic must have been added.
    base::Outcome<base::Unit> set_to(std::string_view topic, std::int64_t epoch_ms);

    /// Window of `count` intervals ending at `reference`, for the warm-up before a run.
    base::Outcome<base::Unit> set_live_window(std::uint16_t count, UtcTime reference);

    /// Window from `start` to `end`, for a backtest.
    base::Outcome<base::Unit> set_backtest_window(UtcTime start, UtcTime end);

    /// The request texts, one per added topic in order: the topic before its first "?", "?",
    /// the parameters joined by "&", then "|Normalized".
    std::vector<std::string> normalized_topics() const;

    void clear();

    const std::vector<std::string>& topics() const { return topics_; }
    const std::string& provider(std::string_view topic) const;
    const std::vector<std::string>& parameters(std::string_view topic) const;

private:
    DataTopic& entry(std::string_view topic, const char* expectation);
    const DataTopic& entry(std::string_view topic, const char* expectation) const;

    std::vector<std::string> topics_;
    // One value a distinct text: a text added again is read again and replaces it.
    std::map<std::string, DataTopic, std::less<>> entries_;
};

}  // namespace korvane::datasource
