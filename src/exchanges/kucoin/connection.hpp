#pragma once
// What every KuCoin REST client holds and does alike: the signed REST client of its market,
// its host and id, the sending of one request with its raw-answer record, the reading of an
// answer's envelope, and the loading of the market list with the shared cache of its unified
// form.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/kucoin/error.hpp"
#include "exchanges/kucoin/headers_builder.hpp"
#include "exchanges/kucoin/mod.hpp"
#include "exchanges/kucoin/models.hpp"
#include "zv_core/client/rest/account_pace.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::kucoin {

using zv_core::client::rest::Task;
template <class T>
using Result = ClientResult<T>;

/// The log target of a market's REST client: "zv_exchanges::kucoin::linear::rest::client".
std::string_view log_target(zv_core::Exchange market);

/// The credentials and settings a KuCoin REST client is built from.
/// How a reading error follows an operation's "Unable to parse ...: " prefix: its display text
/// ("msg at line L column C") or its debug text (Error("msg", line: L, column: C)).
enum class ParseText { Display, Debug };

/// The reading error's text in `form`.
inline std::string parse_error_text(const base::json::Error& error, ParseText form) {
    return form == ParseText::Debug ? error.debug() : error.to_string();
}

/// The credentials and settings a KuCoin REST client is built from.
struct ClientInputs {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    zv_core::Environment environment = zv_core::Environment::Mainnet;
    std::optional<std::string> client_id;
    client::SharedCache cache;
    zv_core::client::rest::RestClientOptions options{};
};

class Connection {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderKucoin, ErrorMapper>;

    /// The signed REST client of `market` on its host; the id defaults to the product line's.
    static base::Outcome<Connection> create(zv_core::Exchange market, ClientInputs& inputs);

    zv_core::Exchange market() const { return market_; }
    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    const RestClient& rest_client() const { return rest_client_; }

    base::Outcome<boost::urls::url> build_request_uri(std::string_view path, const std::optional<QueryParams>& parameters,
                                                      bool with_query) const {
        return build_url(base_url_, path, parameters, with_query);
    }

    /// Sends one signed request (the query when given, the body for POST) and records the raw
    /// answer at DEBUG as "Raw response from [<operation>]: ...".
    Task<Result<zv_core::client::rest::RestResponse>> send(zv_core::client::rest::HttpMethod method,
                                                           std::string_view path, std::optional<QueryParams> query,
                                                           std::optional<base::json::Value> body,
                                                           std::string_view operation, std::string description) const;

    /// The answer read as the envelope around R, or a ParsingError led by `what`.
    template <class R, template <class> class Wrap = Response>
    static Result<Wrap<R>> read(const zv_core::client::rest::RestResponse& response, std::string_view what,
                                ParseText form = ParseText::Display) {
        auto envelope = base::json::from_str<Wrap<R>>(response.content);
        if (!envelope)
            return base::fail(ClientError(
                zv_core::ExchangeError::parsing(std::string(what) + parse_error_text(envelope.error(), form))));
        return std::move(*envelope);
    }

    /// Sends one request (see send) and reads the answer's envelope: its result, or a
    /// ParsingError led by `what`.
    template <class R, template <class> class Wrap = Response>
    Task<Result<R>> fetch(zv_core::client::rest::HttpMethod method, std::string_view path,
                          std::optional<QueryParams> query, std::optional<base::json::Value> body,
                          std::string_view operation, std::string description, std::string_view what,
                          ParseText form = ParseText::Display) const {
        auto response =
            co_await send(method, path, std::move(query), std::move(body), operation, std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope = read<R, Wrap>(*response, what, form);
        if (!envelope) co_return base::fail(std::move(envelope).error());
        co_return std::move(envelope->result);
    }

    /// What one listing may spend on a book that will not hold still: KuCoin's order lists weigh 2
    /// (the futures stops 6) of a quota of 4000 a 30 seconds on spot and 2000 on futures ("Rate
    /// Limit", https://www.kucoin.com/docs-new/rate-limit, and each list's page), so a listing
    /// takes at most 40 requests, in four readings, with pauses of a quarter of a second doubling
    /// to two.
    static constexpr pages::Budget list_budget{4, 40, std::chrono::milliseconds(250), std::chrono::seconds(2)};

    /// The pace of a list whose requests each weigh `weight` of a resource pool of `quota` a 30
    /// seconds (VIP0's quotas: "Spot (include Margin)" 4000/30s, "Futures" 2000/30s; "Rate Limit",
    /// https://www.kucoin.com/docs-new/rate-limit). The pool is the account's, shared by every endpoint of
    /// its markets (spot and margin together), orders and cancels among them, so a list takes at
    /// most a quarter of it, by the pace of the pool's clients together, over 33 s, a
    /// tenth more than the pool's 30 s for requests that arrive closer together than they left; up
    /// to 40 go at once, a listing's moving readings with no wait.
    static constexpr zv_core::client::rest::RequestRate list_rate(std::size_t quota, std::size_t weight) {
        const std::size_t requests = quota / 4 / weight;
        return {requests, std::chrono::seconds(33), std::min<std::size_t>(requests, 40)};
    }

    /// Every page of the list `query` asks `path` for, `page_size` a page ("pageSize"), from
    /// KuCoin's first page (its default) to its "totalPage", each sent and read as fetch does; the
    /// items in the order listed, each once. KuCoin pages by page number: the list is read again
    /// until two readings agree, each reading's "totalNum" the same on every page and the count of
    /// its items (see pages::every_numbered), within list_budget, every request in its turn of the
    /// account's pace of `path` at `rate` (list_rate). The page of the last reading's total.
    template <class Item>
    Task<Result<Page<Item>>> every_page(std::string_view path, QueryParams query, std::uint64_t page_size,
                                        std::string_view operation, std::string description,
                                        std::string_view what, std::string list,
                                        zv_core::client::rest::RequestRate rate,
                                        ParseText form = ParseText::Display) const {
        Page<Item> all;
        query["pageSize"] = std::to_string(page_size);
        auto items = co_await pages::every_numbered<Item>(
            market_, std::move(list), list_budget.paced(*pace_, path, rate),
            [&](std::uint64_t number) -> Task<Result<pages::Page<Item>>> {
                QueryParams page_query = query;
                if (number > 1) page_query["currentPage"] = std::to_string(number);
                auto page = co_await fetch<Page<Item>>(zv_core::client::rest::HttpMethod::Get, path,
                                                       std::move(page_query), std::nullopt, operation, description,
                                                       what, form);
                if (!page) co_return base::fail(std::move(page).error());
                all.total_num = page->total_num;
                all.total_page = page->total_page;
                const bool last = page->items.empty() || number >= page->total_page;
                // KuCoin says how many a page holds ("pageSize"): the pages are numbered by it.
                const std::uint64_t served_size = page->page_size > 0 ? page->page_size : page_size;
                co_return pages::Page<Item>{std::move(page->items), last, page->total_num, served_size};
            },
            [](const Item& item) { return item.id; });
        if (!items) co_return base::fail(std::move(items).error());
        all.items = std::move(*items);
        co_return all;
    }

    /// DELETE <path>?symbol=<pair>[&tradeType=]: every order of the pair in the book `path` names
    /// (the active orders under /api/v1/orders), of `trade_type` when one is given (KuCoin's
    /// default is TRADE).
    Task<Result<base::Unit>> cancel_all(zv_core::CurrencyPair pair, std::string_view path = "/api/v1/orders",
                                        std::string description = "Cancel all order",
                                        std::string_view trade_type = {}) const;

    /// The open-order query: "status" "active", "symbol" for a pair, and those of the extra
    /// parameters named in `passed`, unchanged.
    QueryParams open_order_query(const std::optional<zv_core::CurrencyPair>& pair,
                                 const std::optional<zv_core::ExtraParams>& extra_params,
                                 std::initializer_list<const char*> passed) const;

    /// One GET of `path` per coin (type "trade", the coin as "currency"; one request without
    /// a coin when none is named), each answer's `R` handed to `append`.
    template <class R, template <class> class Wrap = Response, class Append>
    Task<Result<std::vector<zv_core::UnifiedBalance>>> balances(std::string_view path,
                                                                std::optional<std::vector<std::string>> coins,
                                                                ParseText form, Append append) const {
        std::vector<std::optional<std::string>> currencies;
        if (coins)
            for (auto& coin : *coins) currencies.emplace_back(std::move(coin));
        else
            currencies.emplace_back(std::nullopt);
        std::vector<zv_core::UnifiedBalance> out;
        for (auto& currency : currencies) {
            QueryParams query{{"type", "trade"}};
            if (currency) query["currency"] = *currency;
            auto answer = co_await fetch<R, Wrap>(zv_core::client::rest::HttpMethod::Get, path, std::move(query),
                                                  std::nullopt, "get_account_balance", "Get Balance",
                                                  "Unable to parse balance: ", form);
            if (!answer) co_return base::fail(std::move(answer).error());
            append(*answer, out);
        }
        co_return out;
    }

    /// GET `path`, read as a list of the market's records; fetched on every construction.
    template <class Record>
    Task<BuildResult<std::vector<Record>>> fetch_symbol_list(std::string_view path, ParseText form) const {
        auto response = co_await send(zv_core::client::rest::HttpMethod::Get, path, QueryParams{}, std::nullopt,
                                      "get_symbol_info", "Get Symbol Info");
        if (!response) co_return base::fail(BuildError::of(response.error()));
        auto envelope = read<std::vector<Record>>(*response, "Unable to parse symbol info result: ", form);
        if (!envelope) co_return base::fail(BuildError::of(envelope.error()));
        co_return std::move(envelope->result);
    }

    /// The unified symbol information: the cached map under the market's key, else every
    /// record converted (keyed by the pair's exchange symbol) and stored there.
    template <class Record>
    base::Outcome<client::SymbolInfoMap> unified_symbols(
        const client::SharedCache& cache, zv_core::Environment environment, const std::vector<Record>& records,
        const std::function<base::Outcome<zv_core::UnifiedSymbolInfo>(const Record&)>& convert) const {
        const std::string key = cache_key(market_, environment, "symbol_info");
        auto cached = cache->get(key);
        if (!cached) return base::fail(std::move(cached).error());
        if (*cached) {
            auto stored = base::json::from_str<client::SymbolInfoMap>(**cached);
            if (!stored) return base::fail(base::Error(stored.error().to_string()));
            return std::move(*stored);
        }
        client::SymbolInfoMap unified;
        for (const Record& record : records) {
            auto info = convert(record);
            if (!info) return base::fail(base::Error("Failed to convert into UnifiedSymbolInfo"));
            std::string symbol = info->symbol.to_exchange_symbol(market_);
            unified.insert_or_assign(std::move(symbol), std::move(*info));
        }
        auto stored = cache->insert(key, base::json::to_string(unified));
        if (!stored) return base::fail(std::move(stored).error());
        return unified;
    }

    /// The entry of `pair`, or every entry without one; "Unable to find symbol info for BTCUSDT".
    Result<client::SymbolInfoMap> find_symbol_info(const client::SymbolInfoMap& unified,
                                                   const std::optional<zv_core::CurrencyPair>& pair) const;

    std::string debug() const { return rest_client_.debug(); }

private:
    Connection(zv_core::Exchange market, RestClient rest_client,
               std::shared_ptr<zv_core::client::rest::RequestPace> pace, std::string base_url, std::string client_id)
        : market_(market),
          rest_client_(std::move(rest_client)),
          pace_(std::move(pace)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)) {}

    zv_core::Exchange market_;
    RestClient rest_client_;
    /// The pace of the account's resource pool (see Connection::create), shared by every KuCoin
    /// client of the pool and key.
    std::shared_ptr<zv_core::client::rest::RequestPace> pace_;
    std::string base_url_;
    std::string client_id_;
};

/// A connector result as the unified interface reports it.
template <class T>
client::RestResult<T> to_rest(Result<T> result) {
    if (!result) return base::fail(result.error().to_rest_api_error());
    return std::move(*result);
}

/// A placed order: its ids, and the rest as the request asked.
template <class R>
zv_core::UnifiedOrder<R> placed_order(const zv_core::OrderRequest& request, std::string exchange_id,
                                      std::string client_oid, zv_core::Exchange market, R record) {
    return {zv_core::ExchangeOrderId(std::move(exchange_id)),
            zv_core::ClientOrderId(std::move(client_oid)),
            request.currency_pair.join('/'),
            request.time_in_force,
            request.side,
            request.order_type,
            market,
            request.price,
            request.quantity,
            std::nullopt,
            std::move(record)};
}

/// A cancelled order: only its ids are known.
template <class R>
zv_core::UnifiedOrder<R> cancelled_order(std::string exchange_id, std::string client_id, zv_core::Exchange market,
                                         R record) {
    return {zv_core::ExchangeOrderId(std::move(exchange_id)),
            zv_core::ClientOrderId(std::move(client_id)),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            market,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::move(record)};
}

/// An order-book snapshot (sequence, bids, asks of price and size levels) as the unified book
/// of `pair`, every level an update, stamped now.
template <class Snapshot>
zv_core::UnifiedOrderBook to_unified_book(zv_core::CurrencyPair pair, const Snapshot& snapshot,
                                          zv_core::Exchange market) {
    return zv_core::UnifiedOrderBook{std::move(pair),
                                     conversions::levels_from_entries(snapshot.bids, zv_core::LevelAction::Update),
                                     conversions::levels_from_entries(snapshot.asks, zv_core::LevelAction::Update),
                                     snapshot.sequence,
                                     base::time::now(),
                                     false,
                                     market};
}

/// Shortest decimal text without exponent: 30000, 0.5.
std::string plain_number(double value);

/// How a refused flag is told: Quoted quotes the value and names the reader's error (Unable to
/// parse <key> value: "<value>", error: ParseBoolError), as a spot order does; Plain gives the
/// value as it is and the reader's message, as a batch or a spot-margin order does.
enum class FlagText { Quoted, Plain };

/// `value` when it is exactly "true" or "false", else the refusal of `key` worded as `text` says.
Result<std::string> exact_flag(const std::string& key, const std::string& value, FlagText text = FlagText::Quoted);

}  // namespace zv_exchanges::kucoin
