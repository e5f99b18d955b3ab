#pragma once
// Historical fetches from the data service: rows of data topics and candles, page by page.
//
// The paging and merging rules live here; one request/reply round trip is behind
// DataServiceRest so the rules are independent of the HTTP transport.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "base/text/field_row.hpp"
#include "korvane/datasource/live_stream.hpp"
#include "korvane/datasource/row_list.hpp"
#include "korvane/datasource/topic.hpp"

namespace korvane::datasource {

/// One row: field names and their texts, in the order the service sent them. The client itself
/// reads only "end_time".
using DataRow = base::text::FieldRow;
/// Key text to its rows in order of arrival: the shape of a fetch's result.
using DataMap = std::unordered_map<std::string, std::vector<DataRow>>;
/// Rows by key, kept compactly.
using RowLists = std::unordered_map<std::string, RowList>;
/// One reply of the service: its lists, key by key, in the order the reply gives them.
using ReplyLists = std::vector<std::pair<std::string, std::vector<DataRow>>>;

inline constexpr std::string_view historical_data_path = "/historical_data_normalized";
inline constexpr std::string_view historical_candles_path = "/historical_candles_normalized";

/// Built-in service endpoints, used when DATASOURCE_RESTFUL_HOST / DATASOURCE_WS_URL are unset.
/// The ".invalid" names never resolve: credentials go nowhere until a host is configured.
inline constexpr std::string_view default_rest_host = "https://datasource.korvane.invalid";
inline constexpr std::string_view default_ws_url = "wss://datasource.korvane.invalid/ws";

/// DATASOURCE_RESTFUL_HOST (read now) immediately followed by `path`; the built-in host when the
/// variable is unset or not valid UTF-8.
std::string rest_url(std::string_view path);
/// rest_url(path) checked: an absolute http or https URL that names a host. The error says what
/// is wrong with it.
base::Outcome<boost::urls::url> service_url(std::string_view path);
/// DATASOURCE_WS_URL (read now, used unchanged even when empty); the built-in URL when unset or
/// not valid UTF-8.
std::string ws_url();

/// Refuses an API key or secret that cannot travel in a header (CR, LF or NUL). The error names
/// the field, never its value.
base::Outcome<base::Unit> check_credentials(std::string_view api_key, std::string_view api_secret);

/// Reads one reply body: the service's refusal becomes an error whose message is its debug form
/// (`DatasourceError { _error: "..." }`); otherwise the body must be an object of lists of rows
/// whose values are all strings (the JSON reader's error when it is not).
base::Outcome<ReplyLists> read_reply(std::string_view body);

/// The "topics" query value of one request: a JSON array holding the topic text.
std::string topics_query_value(std::string_view topic);

/// Appends `rows` to the key's list, inserting the key when it is new.
void merge_rows(DataMap& into, const std::string& key, std::vector<DataRow> rows);

struct QueryPair {
    std::string key;
    std::string value;
    bool operator==(const QueryPair&) const = default;
};

/// One request/reply round trip with the service.
class DataServiceRest {
public:
    virtual ~DataServiceRest() = default;
    /// GET `path` with the query "topics" (a JSON array holding `topic`) followed by `extra`.
    /// Yields the reply's lists, or the fetch error (transport failure, the service's refusal
    /// in its debug form, or an unreadable reply).
    virtual boost::asio::awaitable<base::Outcome<ReplyLists>> get(std::string_view path, const std::string& topic,
                                                                  std::vector<QueryPair> extra) = 0;
};

/// A reply body as text: decoded by the charset its content type names (UTF-8 when none), with
/// malformed sequences replaced by U+FFFD.
std::string decode_reply_text(std::string body, std::optional<std::string_view> content_type);

/// Every row of each data topic, keyed by the requested topic texts (each present, maybe empty).
/// Time-window endpoints are paged by 1000 intervals, cryptoquant topics chained by the last
/// row's end time while pages are full, others fetched in one request.
boost::asio::awaitable<base::Outcome<DataMap>> fetch_historical_data(DataServiceRest& rest,
                                                                     const std::vector<std::string>& topics);

/// `count` candles of each candle topic, stepping back from `start` (or `now`) in pages of 1000,
/// keyed as the service names them.
boost::asio::awaitable<base::Outcome<DataMap>> fetch_historical_candles(DataServiceRest& rest,
                                                                        const std::vector<std::string>& topics,
                                                                        std::uint64_t count,
                                                                        std::optional<UtcTime> start, UtcTime now);

/// The same, each topic's rows kept compactly as they arrive (a backtest's replay).
boost::asio::awaitable<base::Outcome<RowLists>> fetch_historical_candle_rows(DataServiceRest& rest,
                                                                            const std::vector<std::string>& topics,
                                                                            std::uint64_t count,
                                                                            std::optional<UtcTime> start, UtcTime now);

/// The data-service client. It keeps no state but one HTTP connection pool that every REST fetch
/// shares, from any task: each operation reads the service's location from the environment when
/// it runs (DATASOURCE_RESTFUL_HOST, DATASOURCE_WS_URL).
class DataSourceClient {
public:
    /// fetch_historical_data over HTTPS, with the key and secret in the x-korvane-api-key and
    /// x-korvane-api-secret headers.
    static boost::asio::awaitable<base::Outcome<DataMap>> fetch_historical_data(std::vector<std::string> topics,
                                                                                std::string api_key,
                                                                                std::string api_secret);

    /// fetch_historical_candles over HTTPS; `start` absent: from the time of the call.
    static boost::asio::awaitable<base::Outcome<DataMap>> fetch_historical_candles(std::vector<std::string> topics,
                                                                                   std::uint64_t count,
                                                                                   std::optional<UtcTime> start,
                                                                                   std::string api_key,
                                                                                   std::string api_secret);

    /// fetch_historical_candle_rows over HTTPS, as fetch_historical_candles.
    static boost::asio::awaitable<base::Outcome<RowLists>> fetch_historical_candle_rows(std::vector<std::string> topics,
                                                                                       std::uint64_t count,
                                                                                       std::optional<UtcTime> start,
                                                                                       std::string api_key,
                                                                                       std::string api_secret);

    /// One websocket connection: see open_connection in connection.hpp.
    static base::async::Task<base::Result<OpenConnection, DataSourceClientError>> open_connection(
        std::string url, WsMessage subscription, WsConnectOptions options = {}) {
        return datasource::open_connection(std::move(url), std::move(subscription), std::move(options));
    }

    /// The self-reconnecting live stream: see open_live_stream in live_stream.hpp.
    static base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> open_live_stream(
        std::string api_key, std::string api_secret, std::vector<std::string> topics, LiveStreamOptions options = {}) {
        return datasource::open_live_stream(std::move(api_key), std::move(api_secret), std::move(topics),
                                            std::move(options));
    }
};

}  // namespace korvane::datasource
