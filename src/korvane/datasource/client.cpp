#include "korvane/datasource/client.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <iconv.h>

#include <fmt/format.h>

#include "base/text/number.hpp"
#include "base/text/utf8.hpp"

#include <boost/url/parse.hpp>

#include "base/json/field_row.hpp"
#include "base/per_process.hpp"
#include "base/json/json.hpp"
#include "base/json/reader.hpp"
#include "zv_core/client/connect_to.hpp"
#include "zv_core/client/http/http_client.hpp"
#include "korvane/datasource/error.hpp"
#include "korvane/datasource/paging.hpp"

namespace korvane::datasource {

using base::Outcome;

namespace {

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::json::is_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string rest_url(std::string_view path) {
    return unicode_env("DATASOURCE_RESTFUL_HOST").value_or(std::string(default_rest_host)).append(path);
}

Outcome<boost::urls::url> service_url(std::string_view path) {
    const std::string url = rest_url(path);
    const auto invalid = [&](std::string_view fault) {
        return base::fail(base::Error(fmt::format(
            "Invalid data service URL \"{}\" (DATASOURCE_RESTFUL_HOST followed by {}): {}; the host is written "
            "as https://HOST or https://HOST:PORT",
            url, path, fault)));
    };
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        if (url.find("://") == std::string::npos) return invalid("it has no scheme");
        return invalid(parsed.error().message());
    }
    if (parsed->scheme_id() != boost::urls::scheme::https && parsed->scheme_id() != boost::urls::scheme::http)
        return invalid(fmt::format("its scheme \"{}\" is neither https nor http", parsed->scheme()));
    if (parsed->encoded_host().empty()) return invalid("it names no host");
    return boost::urls::url(*parsed);
}

std::string ws_url() { return unicode_env("DATASOURCE_WS_URL").value_or(std::string(default_ws_url)); }

Outcome<base::Unit> check_credentials(std::string_view api_key, std::string_view api_secret) {
    const std::pair<std::string_view, std::string_view> fields[] = {{"API key", api_key}, {"API secret", api_secret}};
    for (auto [name, value] : fields)
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return base::fail(base::Error(fmt::format("Invalid {}: it holds a CR, LF or NUL character", name)));
    return base::Unit{};
}

namespace {

// `text` in the named charset as UTF-8, each undecodable byte replaced by U+FFFD; nothing when
// the charset is unknown (the caller then reads the text as UTF-8).
std::optional<std::string> decode_charset(std::string_view text, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    for (;;) {
        char* put = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, &in, &in_left, &put, &room);
        out.append(buffer, put);
        if (done != static_cast<std::size_t>(-1)) break;  // all of it converted
        if (errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a sequence cut by the end: one byte gives way to a replacement.
        out.append("\xef\xbf\xbd");
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ++in;
        --in_left;
    }
    // What a stateful charset still holds back.
    for (;;) {
        char* put = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, nullptr, nullptr, &put, &room);
        out.append(buffer, put);
        if (done != static_cast<std::size_t>(-1) || errno != E2BIG) break;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string decode_reply_text(std::string body, std::optional<std::string_view> content_type) {
    if (content_type) {
        const std::string type = lower_ascii(*content_type);
        auto at = type.find("charset=");
        if (at != std::string::npos) {
            std::string charset = type.substr(at + 8, type.find(';', at) - at - 8);
            std::erase(charset, '"');
            std::erase(charset, ' ');
            if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii")
                return latin1_to_utf8(body);
            // iconv passes some malformed forms through (glibc's UTF-8 under another name keeps
            // five-byte sequences), so what it gives is checked like any other text.
            if (charset != "utf-8" && charset != "utf8")
                if (auto decoded = decode_charset(body, charset)) return base::text::utf8_lossy(std::move(*decoded));
        }
    }
    return base::text::utf8_lossy(std::move(body));
}

namespace {

// Reads the usual form of a data reply straight from its text into rows, without building a JSON
// value tree first: one object of lists of flat row objects whose values are strings. A refusal
// or any other value type gives nothing, and the reply goes through the general JSON reader,
// which gives the same lists for any readable reply and the exact error otherwise. Malformed
// text fails here already, with the general reader's error.
std::optional<Outcome<ReplyLists>> read_row_lists(std::string_view body) {
    using base::json::Kind;
    base::json::Reader in(body);
    const auto syntax_error = [&] { return Outcome<ReplyLists>(base::fail(base::Error(in.error().to_string()))); };
    const auto other_form = [&]() -> std::optional<Outcome<ReplyLists>> {
        if (!in.ok()) return syntax_error();
        return std::nullopt;
    };
    if (in.peek() != Kind::Object || !in.enter_object()) return other_form();
    ReplyLists lists;
    std::string value_scratch;
    std::string_view key, field, value;
    while (in.next_key(key)) {
        if (key == "_error" || in.peek() != Kind::Array || !in.enter_array()) return other_form();
        std::string list_key(key);  // the row keys read next may reuse the text behind `key`
        std::vector<DataRow> rows;
        base::text::FieldRowBuilder row;  // a field given twice keeps its last value, as the general reader does
        while (in.next_element()) {
            if (in.peek() != Kind::Object || !in.enter_object()) return other_form();
            while (in.next_key(field)) {
                if (in.peek() != Kind::String || !in.read_string(value, value_scratch)) return other_form();
                row.add(field, value);
            }
            if (!in.ok()) return syntax_error();
            rows.push_back(row.finish());
        }
        if (!in.ok()) return syntax_error();
        // A key given twice keeps its last list, as a map would.
        auto same = std::find_if(lists.begin(), lists.end(), [&](const auto& e) { return e.first == list_key; });
        if (same != lists.end()) same->second = std::move(rows);
        else lists.emplace_back(std::move(list_key), std::move(rows));
    }
    if (!in.ok() || !in.finish()) return syntax_error();
    return Outcome<ReplyLists>(std::move(lists));
}

}  // namespace

Outcome<ReplyLists> read_reply(std::string_view body) {
    if (auto lists = read_row_lists(body)) return std::move(*lists);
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

awaitable<Outcome<base::Unit>> fetch_time_windows(DataServiceRest& rest, const DataTopic& topic, DataMap& result) {
    auto pager = TimeWindowPager::plan(topic);
    if (!pager) co_return base::fail(std::move(pager).error());
    while (auto page = pager->next_page()) {
        auto reply = co_await rest.get(historical_data_path, page->topic, {});
        if (!reply) co_return base::fail(std::move(reply).error());
        const bool had_empty = any_empty(*reply);
        for (auto& [key, rows] : *reply) merge_rows(result, topic.text, std::move(rows));
        auto moved = pager->page_done(had_empty);
        if (!moved) co_return base::fail(std::move(moved).error());
    }
    co_return base::Unit{};
}

Outcome<std::int64_t> last_end_time(const std::vector<DataRow>& rows) {
    const std::string* found = rows.back().find("end_time");
    if (!found) return base::fail(base::Error("End time is guaranteed in a full page"));
    auto value = base::text::parse_i64(*found);
    if (!value.has_value()) return base::fail(base::Error(fmt::format("End time retrieve is not i64 parseable: {}", *found)));
    return *value;
}

// The page topic that continues before `end_time`: the requested topic with its "to" moved.
Outcome<std::string> cryptoquant_next_page(const DataTopic& topic, std::int64_t end_time) {
    const std::string time = KV_TRY(compact_utc_text(end_time));
    DataTopic page = topic;
    page.replace_to(time);
    return page.normalized();
}

awaitable<Outcome<base::Unit>> fetch_cryptoquant(DataServiceRest& rest, const DataTopic& topic, DataMap& result) {
    std::string page_topic = topic.text;
    for (;;) {
        auto reply = co_await rest.get(historical_data_path, page_topic, {});
        if (!reply) co_return base::fail(std::move(reply).error());
        // A reply without any list has nothing to chain from: the topic is done.
        if (reply->empty()) co_return base::Unit{};
        for (auto& [key, rows] : *reply) {
            const bool full = rows.size() >= cryptoquant_full_page;
            auto end_time = full ? last_end_time(rows) : Outcome<std::int64_t>(0);
            merge_rows(result, topic.text, std::move(rows));
            if (!full) co_return base::Unit{};
            if (!end_time) co_return base::fail(std::move(end_time).error());
            auto next = cryptoquant_next_page(topic, *end_time);
            if (!next) co_return base::fail(std::move(next).error());
            // The same request again would bring the same full page, for ever.
            if (*next == page_topic)
                co_return base::fail(base::Error(fmt::format("Data service paging made no progress: {}", page_topic)));
            page_topic = std::move(next).value();
        }
    }
}

awaitable<Outcome<base::Unit>> fetch_single(DataServiceRest& rest, const DataTopic& topic, DataMap& result) {
    auto reply = co_await rest.get(historical_data_path, topic.text, {});
    if (!reply) co_return base::fail(std::move(reply).error());
    for (auto& [key, rows] : *reply) merge_rows(result, topic.text, std::move(rows));
    co_return base::Unit{};
}

}  // namespace

awaitable<Outcome<DataMap>> fetch_historical_data(DataServiceRest& rest, const std::vector<std::string>& topics) {
    DataMap result;
    for (const std::string& text : topics) {
        result.try_emplace(text);
        // Each topic is read when its turn comes: a malformed one ends the fetch after the
        // topics before it were fetched.
        auto topic = DataTopic::read(text);
        if (!topic) co_return base::fail(std::move(topic).error());
        Outcome<base::Unit> done;
        switch (data_fetch_kind(*topic)) {
            case DataFetchKind::TimeWindows: done = co_await fetch_time_windows(rest, *topic, result); break;
            case DataFetchKind::Cryptoquant: done = co_await fetch_cryptoquant(rest, *topic, result); break;
            case DataFetchKind::Single: done = co_await fetch_single(rest, *topic, result); break;
        }
        if (!done) co_return base::fail(std::move(done).error());
    }
    co_return result;
}

namespace {

// The pages of every candle topic, each reply's non-empty lists handed to `keep(key, rows)`.
template <class Keep>
awaitable<Outcome<base::Unit>> fetch_candle_pages(DataServiceRest& rest, const std::vector<std::string>& topics,
                                                  std::uint64_t count, std::optional<UtcTime> start, UtcTime now,
                                                  Keep keep) {
    using std::chrono::floor;
    using std::chrono::seconds;
    const std::int64_t reference_ms = floor<seconds>(start.value_or(now)).time_since_epoch().count() * 1000;
    for (const std::string& topic : topics) {
        auto interval = CandleTopic::read(topic).interval();
        if (!interval) co_return base::fail(std::move(interval).error());
        auto pager = CandlePager::plan(count, reference_ms, interval_to_millis(*interval));
        if (!pager) co_return base::fail(base::Error(fmt::format("{}: {}", pager.error().message(), topic)));
        while (auto page = pager->next_page()) {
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
                keep(key, std::move(rows));
            }
            auto moved = pager->page_done(had_empty);
            if (!moved) co_return base::fail(base::Error(fmt::format("{}: {}", moved.error().message(), topic)));
        }
    }
    co_return base::Unit{};
}

}  // namespace

awaitable<Outcome<DataMap>> fetch_historical_candles(DataServiceRest& rest, const std::vector<std::string>& topics,
                                                     std::uint64_t count, std::optional<UtcTime> start, UtcTime now) {
    DataMap result;
    auto keep = [&result](const std::string& key, std::vector<DataRow> rows) { merge_rows(result, key, std::move(rows)); };
    auto fetched = co_await fetch_candle_pages(rest, topics, count, start, now, keep);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    co_return result;
}

awaitable<Outcome<RowLists>> fetch_historical_candle_rows(DataServiceRest& rest, const std::vector<std::string>& topics,
                                                          std::uint64_t count, std::optional<UtcTime> start,
                                                          UtcTime now) {
    RowLists result;
    auto keep = [&result](const std::string& key, std::vector<DataRow> rows) { result[key].append(std::move(rows)); };
    auto fetched = co_await fetch_candle_pages(rest, topics, count, start, now, keep);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    co_return result;
}

namespace {

namespace http = zv_core::client::http;

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a space becomes '+',
// every other byte %XX.
void form_encode(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
}

// One HTTP client for a whole fetch, the credentials in two headers on every request.
class HttpDataServiceRest final : public DataServiceRest {
public:
    HttpDataServiceRest(http::HttpClient client, std::string api_key, std::string api_secret)
        : client_(std::move(client)), api_key_(std::move(api_key)), api_secret_(std::move(api_secret)) {}

    awaitable<Outcome<ReplyLists>> get(std::string_view path, const std::string& topic,
                                       std::vector<QueryPair> extra) override {
        auto request = build_request(path, topic, extra);
        if (!request) co_return base::fail(std::move(request).error());
        const std::string sent_path(request->url.encoded_path());
        auto response = co_await client_.send(std::move(request).value());
        if (!response) co_return base::fail(base::Error(response.error().to_string()));
        // The body says whether it is data or a refusal; an answer that is neither, or a
        // refusal, also names the status when it is not a success.
        auto reply = read_reply(decode_reply_text(std::move(response->body), response->header("content-type")));
        if (!reply && !is_success(response->status))
            co_return base::fail(base::Error(
                fmt::format("{} (the data service answered {} to GET {})", reply.error().message(),
                            status_text(response->status), sent_path)));
        co_return reply;
    }

private:
    Outcome<http::Request> build_request(std::string_view path, const std::string& topic,
                                         const std::vector<QueryPair>& extra) const {
        auto base_url = service_url(path);
        if (!base_url) return base::fail(std::move(base_url).error());
        std::string url(base_url->buffer());
        url += '?';
        form_encode(url, "topics");
        url += '=';
        form_encode(url, topics_query_value(topic));
        for (const QueryPair& pair : extra) {
            url += '&';
            form_encode(url, pair.key);
            url += '=';
            form_encode(url, pair.value);
        }
        auto parsed = boost::urls::parse_absolute_uri(url);
        if (!parsed) return base::fail(base::Error(fmt::format("Invalid data service URL: {}", parsed.error().message())));
        http::Request request;
        request.method = http::Method::Get;
        request.url = *parsed;
        request.headers.emplace_back("x-korvane-api-key", api_key_);
        request.headers.emplace_back("x-korvane-api-secret", api_secret_);
        return request;
    }

    http::HttpClient client_;
    std::string api_key_;
    std::string api_secret_;
};

// What an HTTP client reads from the environment when it is built: the trusted roots' locations
// and the connect-address overrides.
std::string http_client_environment() {
    std::string out;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", zv_core::client::ConnectToMap::environment_variable}) {
        const char* value = std::getenv(name);
        out += value ? fmt::format("{}={}\n", name, value) : fmt::format("{} unset\n", name);
    }
    return out;
}

// The HTTP client of every fetch, so that requests from any task reuse one pool's idle
// connections (and the roots are read once). It is built anew when the environment it was
// built from has changed since.
struct SharedHttpClient {
    std::mutex mutex;
    std::string environment;
    std::optional<http::HttpClient> client;
};

// This process's: never destroyed (its connections may run on workers that outlive static
// destruction). A forked child must not use its parent's connections (the parent talks on the same
// sockets), nor their workers, which it does not have: it makes a client of its own on first use.
// The parent's is left untouched: closing its connections would end them for the parent too.
base::PerProcess<SharedHttpClient> shared_client;

SharedHttpClient& this_process_client() { return shared_client.get(); }

Outcome<http::HttpClient> shared_http_client() {
    SharedHttpClient* shared = &this_process_client();
    std::string environment = http_client_environment();
    std::lock_guard lock(shared->mutex);
    if (!shared->client || shared->environment != environment) {
        auto client = http::HttpClient::create();
        if (!client) return base::fail(std::move(client).error());
        shared->client.emplace(std::move(client).value());
        shared->environment = std::move(environment);
    }
    return *shared->client;
}

Outcome<HttpDataServiceRest> http_rest(std::string api_key, std::string api_secret) {
    KV_TRY(check_credentials(api_key, api_secret));
    auto client = shared_http_client();
    if (!client) return base::fail(std::move(client).error());
    return HttpDataServiceRest(std::move(client).value(), std::move(api_key), std::move(api_secret));
}

}  // namespace

awaitable<Outcome<DataMap>> DataSourceClient::fetch_historical_data(std::vector<std::string> topics,
                                                                    std::string api_key, std::string api_secret) {
    auto rest = http_rest(std::move(api_key), std::move(api_secret));
    if (!rest) co_return base::fail(std::move(rest).error());
    co_return co_await korvane::datasource::fetch_historical_data(*rest, topics);
}

awaitable<Outcome<DataMap>> DataSourceClient::fetch_historical_candles(std::vector<std::string> topics,
                                                                       std::uint64_t count,
                                                                       std::optional<UtcTime> start,
                                                                       std::string api_key, std::string api_secret) {
    const UtcTime now = base::time::now();
    auto rest = http_rest(std::move(api_key), std::move(api_secret));
    if (!rest) co_return base::fail(std::move(rest).error());
    co_return co_await korvane::datasource::fetch_historical_candles(*rest, topics, count, start, now);
}

awaitable<Outcome<RowLists>> DataSourceClient::fetch_historical_candle_rows(std::vector<std::string> topics,
                                                                           std::uint64_t count,
                                                                           std::optional<UtcTime> start,
                                                                           std::string api_key, std::string api_secret) {
    const UtcTime now = base::time::now();
    auto rest = http_rest(std::move(api_key), std::move(api_secret));
    if (!rest) co_return base::fail(std::move(rest).error());
    co_return co_await korvane::datasource::fetch_historical_candle_rows(*rest, topics, count, start, now);
}

}  // namespace korvane::datasource
