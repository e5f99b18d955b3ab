#include "korvane/datasource/client.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text/number.hpp"

#include "base/json/json.hpp"
#include "korvane/datasource/error.hpp"
#include "korvane/datasource/paging.hpp"

namespace korvane::datasource {

using base::Outcome;

namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 4;
        if (extra == 4 || i + extra >= text.size()) return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min_for_length[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string rest_url(std::string_view path) {
    return unicode_env("DATASOURCE_RESTFUL_HOST").value_or(std::string(default_rest_host)).append(path);
}

std::string ws_url() { return unicode_env("DATASOURCE_WS_URL").value_or(std::string(default_ws_url)); }

Outcome<base::Unit> check_credentials(std::string_view api_key, std::string_view api_secret) {
    const std::pair<std::string_view, std::string_view> fields[] = {{"API key", api_key}, {"API secret", api_secret}};
    for (auto [name, value] : fields)
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return base::fail(base::Error(fmt::format("Invalid {}: it holds a CR, LF or NUL character", name)));
    return base::Unit{};
}

Outcome<ReplyLists> read_reply(std::string_view body) {
    auto parsed = base::json::parse(body);
    if (!parsed) return base::fail(base::Error(parsed.error().to_string()));
    if (auto refusal = datasource_error_from_value(*parsed)) return base::fail(base::Error(refusal->debug()));

    auto json_error = [&](base::json::Error error) { return base::Error(error.locate(body).to_string()); };
    if (!parsed->is_object()) return base::fail(json_error(base::json::invalid_type(*parsed, "a map")));
    ReplyLists lists;
    lists.reserve(parsed->size());
    for (const base::json::Member& member : parsed->members()) {
        auto rows = base::json::read<std::vector<DataRow>>(member.value);
        if (!rows) return base::fail(json_error(std::move(rows).error()));
        // A key given twice keeps its last list, as a map would.
        auto same = std::find_if(lists.begin(), lists.end(), [&](const auto& e) { return e.first == member.key; });
        if (same != lists.end()) same->second = std::move(*rows);
        else lists.emplace_back(member.key, std::move(*rows));
    }
    return lists;
}

std::string topics_query_value(std::string_view topic) {
    return base::json::write(base::json::Value::array({base::json::Value(topic)}));
}

void merge_rows(DataMap& into, const std::string& key, std::vector<DataRow> rows) {
    auto [it, inserted] = into.try_emplace(key, std::move(rows));
    if (!inserted) std::move(rows.begin(), rows.end(), std::back_inserter(it->second));
}

namespace {

using boost::asio::awaitable;

bool any_empty(const ReplyLists& reply) {
    return std::any_of(reply.begin(), reply.end(), [](const auto& entry) { return entry.second.empty(); });
}

awaitable<Outcome<base::Unit>> fetch_time_windows(DataServiceRest& rest, const std::string& topic, DataMap& result) {
    auto pager = TimeWindowPager::plan(topic);
    if (!pager) co_return base::fail(std::move(pager).error());
    while (auto page = pager->next_page()) {
        auto reply = co_await rest.get(historical_data_path, page->topic, {});
        if (!reply) co_return base::fail(std::move(reply).error());
        const bool had_empty = any_empty(*reply);
        for (auto& [key, rows] : *reply) merge_rows(result, topic, std::move(rows));
        pager->page_done(had_empty);
    }
    co_return base::Unit{};
}

Outcome<std::int64_t> last_end_time(const std::vector<DataRow>& rows) {
    auto found = rows.back().find("end_time");
    if (found == rows.back().end()) return base::fail(base::Error("End time is guaranteed in a full page"));
    auto value = base::text::parse_i64(found->second);
    if (!value.has_value()) return base::fail(base::Error(fmt::format("End time retrieve is not i64 parseable: {}", found->second)));
    return *value;
}

// The page topic that continues before `end_time`: the requested topic with its "to" moved.
Outcome<std::string> cryptoquant_next_page(const std::string& topic, std::int64_t end_time) {
    DataTopicSet set;
    KV_TRY(set.add_topic(topic));
    KV_TRY(set.set_to(topic, end_time));
    auto rendered = set.normalized_topics();
    if (rendered.empty()) return base::fail(base::Error("Atleast one topic is guaranteed"));
    return std::move(rendered.back());
}

awaitable<Outcome<base::Unit>> fetch_cryptoquant(DataServiceRest& rest, const std::string& topic, DataMap& result) {
    std::string page_topic = topic;
    for (;;) {
        auto reply = co_await rest.get(historical_data_path, page_topic, {});
        if (!reply) co_return base::fail(std::move(reply).error());
        // A reply without any list has nothing to chain from: the topic is done.
        if (reply->empty()) co_return base::Unit{};
        for (auto& [key, rows] : *reply) {
            const bool full = rows.size() >= cryptoquant_full_page;
            auto end_time = full ? last_end_time(rows) : Outcome<std::int64_t>(0);
            merge_rows(result, topic, std::move(rows));
            if (!full) co_return base::Unit{};
            if (!end_time) co_return base::fail(std::move(end_time).error());
            auto next = cryptoquant_next_page(topic, *end_time);
            if (!next) co_return base::fail(std::move(next).error());
            page_topic = std::move(next).value();
        }
    }
}

awaitable<Outcome<base::Unit>> fetch_single(DataServiceRest& rest, const std::string& topic, DataMap& result) {
    auto reply = co_await rest.get(historical_data_path, topic, {});
    if (!reply) co_return base::fail(std::move(reply).error());
    for (auto& [key, rows] : *reply) merge_rows(result, topic, std::move(rows));
    co_return base::Unit{};
}

}  // namespace

awaitable<Outcome<DataMap>> fetch_historical_data(DataServiceRest& rest, const std::vector<std::string>& topics) {
    DataMap result;
    for (const std::string& topic : topics) {
        result.try_emplace(topic);
        auto kind = data_fetch_kind(topic);
        if (!kind) co_return base::fail(std::move(kind).error());
        Outcome<base::Unit> done;
        switch (*kind) {
            case DataFetchKind::TimeWindows: done = co_await fetch_time_windows(rest, topic, result); break;
            case DataFetchKind::Cryptoquant: done = co_await fetch_cryptoquant(rest, topic, result); break;
            case DataFetchKind::Single: done = co_await fetch_single(rest, topic, result); break;
        }
        if (!done) co_return base::fail(std::move(done).error());
    }
    co_return result;
}

awaitable<Outcome<DataMap>> fetch_historical_candles(DataServiceRest& rest, const std::vector<std::string>& topics,
                                                     std::uint64_t count, std::optional<UtcTime> start, UtcTime now) {
    using std::chrono::floor;
    using std::chrono::seconds;
    const std::int64_t reference_ms = floor<seconds>(start.value_or(now)).time_since_epoch().count() * 1000;
    DataMap result;
    for (const std::string& topic : topics) {
        auto interval = parse_interval_from_topic(topic);
        if (!interval) co_return base::fail(std::move(interval).error());
        CandlePager pager(count, reference_ms, interval_to_millis(*interval));
        while (auto page = pager.next_page()) {
            // (built outside the co_await: g++ 12 miscompiles braced temporaries in coroutines)
            std::vector<QueryPair> query;
            query.push_back({"count", std::to_string(page->count)});
            query.push_back({"start", std::to_string(page->start)});
            auto reply = co_await rest.get(historical_candles_path, topic, std::move(query));
            if (!reply) co_return base::fail(std::move(reply).error());
            bool had_empty = false;
            for (auto& [key, rows] : *reply) {
                if (rows.empty()) {
                    had_empty = true;
                    if (page->last) break;  // the remainder page keeps nothing after an empty list
                    continue;
                }
                merge_rows(result, key, std::move(rows));
            }
            pager.page_done(had_empty);
        }
    }
    co_return result;
}

}  // namespace korvane::datasource
