/*
 * Turns topic texts into values once, so that later steps work on fields instead of searching the
 * text again. Data topics pass through DataTopic::read into DataTopicSet, whose window setters
 * replace the time parameters of the entries; normalized_topics() then renders the request texts
 * from what the setters left. The set keeps a list for order and repeats beside a map of read
 * values, and every listed text must have its entry. Candle topics take a separate path:
 * CandleTopic::read keeps what it could parse, and interval() and pair() report what is missing.
 */
#include "korvane/datasource/topic.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/defect.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "korvane/datasource/query_text.hpp"

namespace korvane::datasource {

using base::Outcome;
using base::Unit;
namespace qt = query_text;

// Spelling is compared exactly, since case carries meaning: "1m" is one minute and "1M" is 30
// days. Folding case would merge the two.
std::int64_t interval_text_to_millis(std::string_view interval) {
    struct Row {
        std::string_view text;
        std::int64_t millis;
    };
    static constexpr Row table[] = {
        {"1m", 60'000},          {"m1", 60'000},          {"block", 60'000},
        {"3m", 180'000},         {"m3", 180'000},         {"5m", 300'000},
        {"m5", 300'000},         {"15m", 900'000},        {"m15", 900'000},
        {"30m", 1'800'000},      {"m30", 1'800'000},      {"1h", 3'600'000},
        {"h1", 3'600'000},       {"hour", 3'600'000},     {"2h", 7'200'000},
        {"h2", 7'200'000},       {"4h", 14'400'000},      {"h4", 14'400'000},
        {"6h", 21'600'000},      {"h6", 21'600'000},      {"8h", 28'800'000},
        {"h8", 28'800'000},      {"12h", 43'200'000},     {"h12", 43'200'000},
        {"1d", 86'400'000},      {"d1", 86'400'000},      {"day", 86'400'000},
        {"1w", 604'800'000},     {"w1", 604'800'000},     {"1M", 2'592'000'000},
        {"M1", 2'592'000'000},
    };
    for (const Row& row : table)
        if (row.text == interval) return row.millis;
    return 60'000;
}

// The switch has no default, so compilers can warn about an enumerator left out; a value no case
// takes reaches the stop.
std::int64_t interval_to_millis(zv_core::Interval interval) {
    using I = zv_core::Interval;
    switch (interval) {
        case I::Tick:
        case I::OneMinute: return 60'000;
        case I::ThreeMinute: return 180'000;
        case I::FiveMinute: return 300'000;
        case I::FifteenMinute: return 900'000;
        case I::ThirtyMinute: return 1'800'000;
        case I::OneHour: return 3'600'000;
        case I::TwoHour: return 7'200'000;
        case I::FourHour: return 14'400'000;
        case I::SixHour: return 21'600'000;
        case I::TwelveHour: return 43'200'000;
        case I::OneDay: return 86'400'000;
        case I::ThreeDay: return 259'200'000;
        case I::OneWeek: return 604'800'000;
        case I::OneMonth: return 2'592'000'000;
    }
    base::stop("interval_to_millis: unknown interval value");
}

// For a one-hour candle opening at 0, an end of 3'600'000 gives AtClose, 3'599'999 gives
// LastMillisecond, and any other end gives nothing.
std::optional<CandleEnd> candle_end(zv_core::Interval interval, std::int64_t start_ms, std::int64_t end_ms) {
    if (end_ms < start_ms) return std::nullopt;
    // Returns before a length is compared: interval_to_millis counts a tick as one minute, which
    // would refuse ticks of other spans.
    if (interval == zv_core::Interval::Tick) return CandleEnd::AtClose;
    // end_ms >= start_ms: their difference as an unsigned number is exact and cannot overflow.
    const std::uint64_t span = std::uint64_t(end_ms) - std::uint64_t(start_ms);
    std::uint64_t length = std::uint64_t(interval_to_millis(interval));
    if (interval == zv_core::Interval::OneMonth) {
        using namespace std::chrono;
        constexpr std::int64_t kDay = 86'400'000;
        // Days far beyond any calendar year the civil types hold are no month's start.
        constexpr std::int64_t kDayRange = std::int64_t(1) << 23;
        // The remainder test makes the divisions below exact, also before 1970. The range test
        // must come before the civil conversion: 2^23 days is about 22'967 years, which keeps the
        // year within what std::chrono::year holds.
        if (start_ms % kDay != 0 || start_ms / kDay > kDayRange || start_ms / kDay < -kDayRange) return std::nullopt;
        const year_month_day opening{sys_days{days{start_ms / kDay}}};
        if (opening.day() != day{1}) return std::nullopt;
        // Adding a month to the 1st gives a valid date, and December rolls into January. For
        // February 2024 the two days are 19754 and 19783, so the length becomes 29 days,
        // 2'505'600'000 ms, in place of the nominal 30 days.
        const sys_days closing{opening + months{1}};
        length = std::uint64_t(closing.time_since_epoch().count() - (start_ms / kDay)) * std::uint64_t(kDay);
    }
    if (span == length) return CandleEnd::AtClose;
    // If the addition wraps at the largest span it gives 0, which equals no interval's length.
    if (span + 1 == length) return CandleEnd::LastMillisecond;
    return std::nullopt;
}

namespace {

// Copies the pieces into strings of their own, because the views point into the text being read
// and the topic must not depend on it.
std::vector<std::string> owned(const std::vector<std::string_view>& pieces) {
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

}  // namespace

// For "coinglass|1h|a/b?x=1&y=2|Normalized" the path is "a/b", query and parameters hold "x=1" and
// "y=2", the head is "coinglass|1h|a/b", and the tail holds "x=1" and "y=2|Normalized".
Outcome<DataTopic> DataTopic::read(std::string text) {
    auto pieces = qt::split(text, '|');
    if (pieces.size() < 3)
        return base::fail(base::Error(fmt::format(
            "Invalid datasource topic, expected provider|interval|endpoint: {}", text)));
    DataTopic topic;
    topic.provider = std::string(pieces[0]);
    auto endpoint = qt::split(pieces[2], '?');
    topic.path = std::string(endpoint[0]);
    if (endpoint.size() >= 2) topic.query = owned(qt::split(endpoint[1], '&'));
    // With a second "?" the query still holds the pairs before it, but the windows get no
    // parameters to start from.
    if (endpoint.size() == 2) topic.parameters = *topic.query;
    const std::size_t query_at = text.find('?');
    topic.head = text.substr(0, query_at);
    if (query_at != std::string::npos)
        topic.tail = owned(qt::split(qt::before_first(std::string_view(text).substr(query_at + 1), '?'), '&'));
    // Moved last: pieces and endpoint are views into this text, and moving a short string can
    // leave them pointing at other characters.
    topic.text = std::move(text);
    return topic;
}

// The query is rendered from the parameters and not from the given text, so window changes show up
// here. Without parameters the "?" still stands, directly before "|Normalized".
std::string DataTopic::normalized() const {
    return fmt::format("{}?{}|Normalized", head, fmt::join(parameters, "&"));
}

void DataTopic::replace_to(std::string_view time) {
    // Erasing first leaves one such pair however often the end is moved. The new one goes last, so
    // the order of the pairs can change.
    std::erase_if(parameters, [](const std::string& p) { return p.find("to=") != std::string::npos; });
    parameters.push_back(fmt::format("to={}", time));
}

namespace {

// Refusing the empty text means a strike needs digits on both sides of its point: "0.55" passes,
// ".55" and "55." do not.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// An option's terms as OKX writes them in an instrument id: expiry (YYMMDD), strike (digits,
/// maybe a decimal part) and type.
bool option_terms(std::string_view expiry, std::string_view strike, std::string_view type) {
    // Splitting at the first point is enough, since a second one stays in the later part and fails
    // the digit test.
    const std::size_t point = strike.find('.');
    const bool strike_number = point == std::string_view::npos
                                   ? all_digits(strike)
                                   : all_digits(strike.substr(0, point)) && all_digits(strike.substr(point + 1));
    return expiry.size() == 6 && all_digits(expiry) && strike_number && (type == "C" || type == "P");
}

}  // namespace

// The result is a view into the argument and lives no longer than its text. In
// "candles-1m-BTC/USD-240628-60000-C-bybit" the third piece starts at 11 and ends at 18; the
// option terms move the end to 33, giving the 22 characters "BTC/USD-240628-60000-C".
std::string_view candle_topic_pair_text(std::string_view candle_topic) {
    // Cutting at the "|" first keeps a suffix out of the pair and out of the option's type, as in
    // "60000-C|Normalized".
    const std::string_view key = candle_topic.substr(0, candle_topic.find('|'));
    auto pieces = qt::split(key, '-');
    if (pieces.size() < 3) return {};
    const std::size_t start = static_cast<std::size_t>(pieces[2].data() - key.data());
    std::size_t end = start + pieces[2].size();
    if (pieces.size() >= 6 && option_terms(pieces[3], pieces[4], pieces[5]))
        end = static_cast<std::size_t>(pieces[5].data() - key.data()) + pieces[5].size();
    return key.substr(start, end - start);
}

namespace {

// Lower case, without the "_" and "-" between words.
std::string squeezed(std::string_view text) {
    std::string out;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (const char c : text)
        if (c != '_' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Market "bybit_linear" is compared as "bybitlinear" and, without its last word, as "bybit"; venue
// "Bybit-Linear" matches the first form.
bool venue_names_market(std::string_view venue, std::string_view market) {
    if (venue.empty()) return false;
    const std::string named = squeezed(venue);
    const std::size_t last_word = market.rfind('_');
    return named == squeezed(market) ||
           (last_word != std::string_view::npos && named == squeezed(market.substr(0, last_word)));
}

CandleTopic CandleTopic::read(std::string_view text) {
    CandleTopic topic;
    topic.text_ = std::string(text);
    auto pieces = qt::split(text, '-');
    if (pieces.size() >= 2)
        if (auto interval = zv_core::parse_interval(pieces[1])) topic.interval_ = *interval;
    const std::string_view pair = candle_topic_pair_text(text);
    auto currencies = qt::split(pair, '/');
    // An option's terms stay with the quote: "BTC/USD-240628-60000-C" gives "BTC" and
    // "USD-240628-60000-C".
    if (currencies.size() >= 2) topic.pair_ = zv_core::CurrencyPair(currencies[0], currencies[1]);
    // The offset below is a pointer distance, which works because the pair is a view into this
    // text; a missing pair has no place in it, hence the check.
    if (!pair.empty()) {
        const std::size_t after = static_cast<std::size_t>(pair.data() - text.data()) + pair.size();
        // In "candles-1m-BTC/USDT-bybit-linear|Normalized" the pair ends at 19 and the venue is
        // "bybit-linear". Without a "|" the find gives npos, and the count stays so large that
        // substr stops at the end of the text.
        if (after < text.size() && text[after] == '-')
            topic.venue_ = std::string(text.substr(after + 1, text.find('|', after + 1) - (after + 1)));
    }
    return topic;
}

Outcome<zv_core::Interval> CandleTopic::interval() const {
    if (interval_) return *interval_;
    return base::fail(base::Error("Invalid interval from topic."));
}

Outcome<zv_core::CurrencyPair> CandleTopic::pair() const {
    if (pair_) return *pair_;
    return base::fail(base::Error(fmt::format("Invalid currency pair from topic: {}", text_)));
}

Outcome<zv_core::Interval> parse_interval_from_topic(std::string_view candle_topic) {
    return CandleTopic::read(candle_topic).interval();
}

Outcome<zv_core::CurrencyPair> parse_currency_pair_from_topic(std::string_view candle_topic) {
    return CandleTopic::read(candle_topic).pair();
}

Outcome<std::string> compact_utc_text(std::int64_t epoch_ms) {
    auto time = base::time::from_unix_millis(epoch_ms);
    if (!time) return base::fail(base::Error(fmt::format("Time is outside the supported dates: {}", epoch_ms)));
    return base::time::format(*time, "%Y%m%dT%H%M%S");
}

namespace {

template <class Pred>
void remove_parameters(std::vector<std::string>& parameters, Pred matches) {
    std::erase_if(parameters, [&](const std::string& p) { return matches(std::string_view(p)); });
}

// Searches the whole text, so a pair can match through its name or its value.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

base::Error unrecognized_provider(std::string_view topic) {
    return base::Error(fmt::format("Found unrecognized provider in topic: {}", topic));
}

}  // namespace

// The first topic that fails ends the call, and the partly filled set is discarded.
Outcome<DataTopicSet> DataTopicSet::from_topics(const std::vector<std::string>& topics) {
    DataTopicSet set;
    for (const std::string& topic : topics) KV_TRY(set.add_topic(topic));
    return set;
}

Outcome<Unit> DataTopicSet::add_topic(std::string topic) {
    // Read before either container changes, so a refused text leaves the set as it was.
    DataTopic read = KV_TRY(DataTopic::read(topic));
    // The map copies the key before the list takes the string; in the other order the key would be
    // a moved-from text. A repeated topic gets a fresh value, which drops any window already
    // written to it.
    entries_.insert_or_assign(topic, std::move(read));
    topics_.push_back(std::move(topic));
    return Unit{};
}

// An unknown topic goes to base::stop instead of an error, as callers must add it first. The map's
// transparent comparison looks up the view without building a string.
DataTopic& DataTopicSet::entry(std::string_view topic, const char* expectation) {
    auto it = entries_.find(topic);
    if (it == entries_.end()) base::stop(expectation);
    return it->second;
}

const DataTopic& DataTopicSet::entry(std::string_view topic, const char* expectation) const {
    auto it = entries_.find(topic);
    if (it == entries_.end()) base::stop(expectation);
    return it->second;
}

// The reference points into the map's entry: clear() ends it, and adding the same text again
// replaces what it shows.
const std::string& DataTopicSet::provider(std::string_view topic) const {
    return entry(topic, "Provider assigned on initialization").provider;
}

const std::vector<std::string>& DataTopicSet::parameters(std::string_view topic) const {
    return entry(topic, "Parameters assigned on initialization").parameters;
}

// The time is formatted before the entry is touched, so an instant out of range leaves the old
// parameters in place.
Outcome<Unit> DataTopicSet::set_to(std::string_view topic, std::int64_t epoch_ms) {
    std::string time = KV_TRY(compact_utc_text(epoch_ms));
    entry(topic, "Parameters is assigned on startup").replace_to(time);
    return Unit{};
}

// An error ends the loop, and topics handled before it keep their new window. A topic listed twice
// comes out the same, because its old time pairs are removed before new ones are added.
Outcome<Unit> DataTopicSet::set_live_window(std::uint16_t count, UtcTime reference) {
    const std::int64_t now_ms = base::time::to_unix_millis(reference);
    // Formatted up front, so a reference outside the supported dates fails before a topic changes,
    // whichever provider it has.
    const std::string now_text = KV_TRY(compact_utc_text(now_ms));
    for (const std::string& topic : topics_) {
        DataTopic& e = entry(topic, "Parameters assigned on initialization");
        if (e.provider == "coinglass") {
            remove_parameters(e.parameters,
                              [](std::string_view p) { return contains_any(p, {"startTime", "endTime"}); });
            std::string_view interval = "h1";
            auto found = std::find_if(e.parameters.begin(), e.parameters.end(), [](const std::string& p) {
                return p.find("interval") != std::string::npos;
            });
            if (found != e.parameters.end()) {
                auto value = qt::pair_value(*found);
                if (!value)
                    return base::fail(base::Error(fmt::format("Invalid interval parameter in topic: {}", topic)));
                // This may be a view into one of the parameters, so the span has to be worked out
                // before push_back can move them.
                interval = *value;
            }
            // A 16-bit count of intervals of at most 30 days cannot leave the range of a date.
            const std::int64_t span = interval_text_to_millis(interval) * count;
            // Milliseconds become epoch seconds: 100 intervals of "h1" ending at 1'706'788'800'000
            // give startTime=1706428800 and endTime=1706788800.
            e.parameters.push_back(fmt::format("startTime={}", (now_ms - span) / 1000));
            e.parameters.push_back(fmt::format("endTime={}", now_ms / 1000));
        } else if (e.provider == "cryptoquant") {
            // The window is an end and a limit here, so an old "from" has to go as well.
            remove_parameters(e.parameters,
                              [](std::string_view p) { return contains_any(p, {"to", "from", "limit", "format"}); });
            e.parameters.push_back("to=" + now_text);
            e.parameters.push_back(fmt::format("limit={}", count));
        } else {
            return base::fail(unrecognized_provider(topic));
        }
    }
    return Unit{};
}

// Both instants are formatted before the loop, so one outside the supported dates fails with the
// topics unchanged.
Outcome<Unit> DataTopicSet::set_backtest_window(UtcTime start, UtcTime end) {
    const std::int64_t start_ms = base::time::to_unix_millis(start);
    const std::int64_t end_ms = base::time::to_unix_millis(end);
    const std::string start_text = KV_TRY(compact_utc_text(start_ms));
    const std::string end_text = KV_TRY(compact_utc_text(end_ms));
    for (const std::string& topic : topics_) {
        DataTopic& e = entry(topic, "Parameters assigned on initialization");
        if (e.provider == "coinglass") {
            // Two ends fix this window, so a limit in the topic is dropped too; the live window
            // leaves one in place.
            remove_parameters(e.parameters,
                              [](std::string_view p) { return contains_any(p, {"startTime", "endTime", "limit"}); });
            e.parameters.push_back(fmt::format("startTime={}", start_ms / 1000));
            e.parameters.push_back(fmt::format("endTime={}", end_ms / 1000));
        } else if (e.provider == "cryptoquant") {
            remove_parameters(e.parameters,
                              [](std::string_view p) { return contains_any(p, {"to", "from", "limit", "format"}); });
            e.parameters.push_back("from=" + start_text);
            e.parameters.push_back("to=" + end_text);
            // The limit is fixed and does not depend on the window's length; "from" and "to" set
            // the range.
            e.parameters.push_back("limit=100000");
        } else {
            return base::fail(unrecognized_provider(topic));
        }
    }
    return Unit{};
}

// A topic listed twice yields its text twice, from the one entry both share.
std::vector<std::string> DataTopicSet::normalized_topics() const {
    std::vector<std::string> rendered;
    rendered.reserve(topics_.size());
    for (const std::string& topic : topics_) rendered.push_back(entry(topic, "Assigned on initialization").normalized());
    return rendered;
}

// Both are emptied together: a listed text without an entry would make the window setters and
// normalized_topics() stop.
void DataTopicSet::clear() {
    topics_.clear();
    entries_.clear();
}

}  // namespace korvane::datasource
