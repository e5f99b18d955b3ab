#pragma once
// Topic texts of the data service and the provider query parameters written into them.
//
// A data topic is "provider|interval|endpoint?query" (for example
// "coinglass|1h|futures/openInterest/ohlc-history?exchange=Binance&interval=h1"); a candle topic
// is "candles-interval-BASE/QUOTE-exchange". DataTopicSet rewrites the parameters that fix a
// request's time window in the form each provider expects and renders the request texts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace zv_core {
enum class Interval : std::uint8_t;
struct CurrencyPair;
}  // namespace zv_core

namespace korvane::datasource {

using UtcTime = base::time::UtcDateTime;

/// Length in milliseconds of an interval text as topics and provider queries write it
/// ("1h", "h1", "hour", ...); texts it does not know count as one minute.
std::int64_t interval_text_to_millis(std::string_view interval);

/// Length in milliseconds of a candle interval (a month counts 30 days).
std::int64_t interval_to_millis(zv_core::Interval interval);

/// The candle interval a candle topic names: its second "-" piece, e.g. "15m" in
/// "candles-15m-BTC/USDT-bybit". Fails with "Invalid interval from topic.".
base::Outcome<zv_core::Interval> parse_interval_from_topic(std::string_view candle_topic);

/// The currency pair a candle topic names: its third "-" piece written base "/" quote.
base::Outcome<zv_core::CurrencyPair> parse_currency_pair_from_topic(std::string_view candle_topic);

/// Epoch milliseconds written as the UTC date-time "%Y%m%dT%H%M%S" (e.g. "20240201T123000");
/// fails when the instant lies outside the date-time range.
base::Outcome<std::string> compact_utc_text(std::int64_t epoch_ms);

class DataTopicSet {
public:
    DataTopicSet() = default;

    /// A set holding every topic of the list, added in order.
    static base::Outcome<DataTopicSet> from_topics(const std::vector<std::string>& topics);

    /// Adds one topic (a topic added twice is listed twice and re-parsed). Fails on a text
    /// without the three "|" pieces provider, interval and endpoint.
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
    struct Entry {
        std::string provider;
        std::vector<std::string> parameters;
    };
    Entry& entry(std::string_view topic, const char* expectation);
    const Entry& entry(std::string_view topic, const char* expectation) const;

    std::vector<std::string> topics_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace korvane::datasource
