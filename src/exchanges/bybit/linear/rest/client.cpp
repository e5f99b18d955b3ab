/*
 * Implements the Bybit linear futures REST client and the adapter that offers it through the
 * unified interface. Client::create loads the instrument list, from the cache or by paging through
 * the exchange, and keeps it in raw and unified form; later order building and answer conversion
 * look symbols up there. A typical call builds a query or body, sends it through send_get or
 * send_post, reads the v5 envelope and converts its result to a unified type. Failures travel back
 * as values at each step, and UnifiedClient turns them into RestApiError.
 */
#include "exchanges/bybit/linear/rest/client.hpp"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::bybit::linear::rest {
namespace {

using base::json::Value;
using zv_core::ExchangeError;
using zv_core::client::rest::RestResponse;
using zv_core::client::rest::RestResult;

// Used when the value was read but lies outside the range; a value that cannot be read gets a
// different message from check_limit.
constexpr std::string_view limit_range_text = "Invalid limit request params input, must within 1 to 50!";

/// The answer read as the v5 envelope around R, or a parsing error led by `what`.
template <class R>
Result<models::Response<R>> read_envelope(const RestResponse& response, std::string_view what) {
    // The parsing error is the given lead-in followed by the JSON reader's own text, so the
    // message names the operation as well as the field that failed.
    auto envelope = base::json::from_str<models::Response<R>>(response.content);
    if (!envelope) return base::fail(Error(ExchangeError::parsing(std::string(what) + envelope.error().to_string())));
    return std::move(*envelope);
}

void log_response(std::string_view operation, const RestResponse& response) {
    KV_DEBUG(log_target, "Raw response from [{}]: {}", operation, response.to_string());
}

/// Logs the raw answer of `operation`, then reads it as read_envelope does.
template <class R>
Result<models::Response<R>> read_logged(std::string_view operation, const RestResponse& response,
                                        std::string_view what) {
    // Logging comes before reading, so an answer that cannot be parsed still leaves its raw text
    // in the debug log.
    log_response(operation, response);
    return read_envelope<R>(response, what);
}

/// A whole number from 0 to 255, with the integer reader's failure text.
base::Result<std::uint8_t, std::string> parse_u8(std::string_view text) {
    // Reads into 64 bits first and narrows afterwards, so 300 is reported as too large instead of
    // wrapping round to 44. Failures of the wider reader keep its message.
    auto number = base::text::parse_u64(text);
    if (!number) return base::fail(std::string(number.error().message()));
    if (*number > 255) return base::fail(std::string("number too large to fit in target type"));
    return static_cast<std::uint8_t>(*number);
}

/// The "limit" check of the list requests: 1 to 50.
Result<base::Unit> check_limit(const std::string& value, bool quoted) {
    // The quoted flag changes the error text alone, not what is accepted. The values 0 and 51 are
    // read and then refused by the range test, while 300 already fails in parse_u8 and so gets the
    // message about an unparsable limit.
    auto limit = parse_u8(value);
    if (!limit)
        return base::fail(Error(fmt::format("Unable to parse limit value: {}, error: {}",
                                            quoted ? base::text::debug_quoted(value) : value, limit.error())));
    if (*limit < 1 || *limit > 50) return base::fail(Error(std::string(limit_range_text)));
    return base::Unit{};
}

// Joins the requests' debug texts for a request description: two requests give [a, b] and an empty
// list gives [].
template <class Request>
std::string debug_list(const std::vector<Request>& requests) {
    std::string out = "[";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) out += ", ";
        out += requests[i].debug();
    }
    return out + "]";
}

/// A client error as the unified interface reports it.
zv_core::RestApiError rest_error(const Error& error) { return zv_core::RestApiError(base::Error(error.to_string())); }

// For results whose value type is the same in both interfaces: the value is moved through
// untouched and only the error is converted. Methods whose value also needs converting call
// rest_error themselves.
template <class T>
client::RestResult<T> to_rest_result(Result<T> result) {
    if (!result) return base::fail(rest_error(result.error()));
    return std::move(*result);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

Task<base::Outcome<Client>> Client::create(std::string api_key, std::string api_secret,
                                           zv_core::Environment environment, std::optional<std::string> client_id,
                                           std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    // The handler below receives a copy of this name, because the original is moved into the
    // finished client at the end.
    std::string id = client_id ? std::move(*client_id) : name(ApiType::LinearV5);
    bybit::ExchangeErrorHandler handler(false, id, zv_core::Exchange::BybitLinear);
    // The secret goes to the signer alone; the client built below is not given it separately.
    // Without a chosen receive window the default one is used.
    HeadersBuilderBybit signer(ApiType::LinearV5, std::move(api_key), api_secret,
                               recv_window.value_or(default_recv_window));
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto base_url = get_host(ApiType::LinearV5, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    // The key is made from the API type, environment and channel as well as the name, so listings
    // of different environments are kept apart in a shared cache.
    auto key = cache_key(ApiType::LinearV5, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto cached = cache->get(*key);
    if (!cached) co_return base::fail(std::move(cached).error());
    models::GetFuturesSymbolResult instruments;
    // A cached listing saves the network request. If its text cannot be read, creation ends with
    // that error; the fetch below belongs to the case where nothing is cached.
    if (*cached) {
        auto stored = base::json::from_str<models::GetFuturesSymbolResult>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        instruments = std::move(*stored);
    } else {
        // The base URL and REST client are passed by reference and stay valid across the
        // suspension, since they are locals of this coroutine's frame. With no pair and no
        // parameters the whole category is fetched.
        auto fetched = co_await request_symbol_info(*base_url, *rest_client, std::nullopt, std::nullopt);
        if (!fetched) co_return base::fail(std::move(fetched).error());
        instruments = std::move(*fetched);
        // Stored only after every page has been fetched, so a listing cut short by an error does
        // not reach the cache. The text is written from the same type that the cached branch reads
        // back. A failed insert also fails the creation.
        auto stored = cache->insert(*key, base::json::to_string(instruments));
        if (!stored) co_return base::fail(std::move(stored).error());
    }

    // Has to run before the loop below, which moves the instruments out of the list and leaves
    // their entries emptied.
    auto unified = models::to_unified_futures_symbol_info(instruments);
    if (!unified) co_return base::fail(std::move(unified).error());
    InstrumentMap symbol_info;
    for (auto& instrument : instruments.list) {
        // The symbol is copied first because the instrument it belongs to is moved in the next
        // call, and the order in which arguments are evaluated is not fixed. If a symbol occurs
        // twice, the later entry replaces the earlier one.
        std::string symbol = instrument.symbol;
        symbol_info.insert_or_assign(std::move(symbol), std::move(instrument));
    }
    co_return Client(std::move(*rest_client), std::move(*base_url), std::move(id), std::move(symbol_info),
                     std::move(*unified));
}

// Takes the URL and REST client as arguments because create calls it before a Client exists. The
// result gathers the instruments of all pages that were followed, in the order received.
Task<base::Outcome<models::GetFuturesSymbolResult>> Client::request_symbol_info(
    const std::string& base_url, const RestClient& rest_client, std::optional<zv_core::CurrencyPair> pair,
    std::optional<zv_core::ExtraParams> parameters) {
    QueryParams query{{"category", std::string(category)}};
    if (pair) query["symbol"] = symbol_text(*pair);
    if (parameters) {
        // Parameters with other names are dropped without an error. A limit is checked before
        // anything is sent and sets the size of each page, not of the whole result; a cursor sets
        // the page to start from.
        for (const auto& [key, value] : *parameters) {
            if (key == "baseCoin" || key == "cursor") {
                query[key] = value;
            } else if (key == "limit") {
                auto checked = check_limit(value, false);
                if (!checked) co_return base::fail(base::Error(checked.error().to_string()));
                query[key] = value;
            }
        }
    }

    // The exchange pages the list: follow its cursor until it ends (or comes round again).
    models::GetFuturesSymbolResult all;
    // Holds the cursors already taken from answers, which guarantees an end even if the exchange
    // repeats one. If three pages return cursors a, b and a, the third insert finds a present and
    // the loop stops after three requests.
    std::set<std::string> cursors_sent;
    while (true) {
        auto uri = bybit::build_uri(base_url, "/v5/market/instruments-info", query);
        if (!uri) co_return base::fail(std::move(uri).error());
        RestResult response = co_await rest_client.get<Value>(std::move(*uri), std::nullopt, std::nullopt,
                                                              "get_symbol_info", "Get symbol info");
        if (!response) co_return base::fail(base::Error(response.error().to_string()));
        auto envelope =
            read_logged<models::GetFuturesSymbolResult>("get_symbol_info", *response, "Unable to parse symbol info: ");
        if (!envelope) co_return base::fail(base::Error(envelope.error().to_string()));

        // The category is overwritten by each page, so the last one stands, while the instruments
        // accumulate. A failure on a later page returns the error and discards what was gathered.
        all.category = std::move(envelope->result.category);
        for (auto& instrument : envelope->result.list) all.list.push_back(std::move(instrument));

        std::string next;
        // The cursor is taken from the raw JSON, separately from the typed result. If it is
        // missing or not a string, next stays empty and paging ends.
        if (auto parsed = base::json::parse(response->content)) {
            if (const Value* result = parsed->find("result"))
                if (const Value* cursor = result->find("nextPageCursor"); cursor && cursor->is_string())
                    next = cursor->string();
        }
        // The emptiness test comes first, so an empty cursor is not recorded. The insert stores a
        // copy, which leaves next intact for the move into the query.
        if (next.empty() || !cursors_sent.insert(next).second) break;
        query["cursor"] = std::move(next);
    }
    co_return all;
}

base::Outcome<boost::urls::url> Client::build_uri(std::string_view path,
                                                  const std::optional<QueryParams>& parameters) const {
    return bybit::build_uri(base_url_, path, parameters);
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field("symbol_info", symbol_info_)
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

// Answers from the map built at creation and sends no request, so instruments listed later do not
// appear in it. The extra parameters are ignored.
Task<Result<Client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                            std::optional<zv_core::ExtraParams>) const {
    auto selected = client::select_symbol_info(unified_symbol_info_, pair, exchange());
    // Relies on select_symbol_info failing with the Exchange alternative; std::get would throw
    // std::bad_variant_access for another one.
    if (!selected) co_return base::fail(Error(std::get<zv_core::RestApiError::Exchange>(selected.error().variant()).error));
    co_return std::move(*selected);
}

// ---- requests ----------------------------------------------------------------------------------

namespace {

/// Sends a signed request and hands back the response, or the request's error.
Task<Result<RestResponse>> send(const Client& client, zv_core::client::rest::HttpMethod method, std::string_view path,
                                std::optional<QueryParams> query, std::optional<Value> body,
                                std::optional<zv_core::client::rest::ExtraHeaders> headers, std::string_view operation,
                                std::string description) {
    // The URL is built before sending, so a malformed one is reported without network traffic.
    // This is a coroutine that holds the client by reference and the path and operation as views,
    // so all three must outlive the task; the callers here pass string literals and await the task
    // at once.
    auto uri = client.build_uri(path, query);
    if (!uri) co_return base::fail(Error(std::move(uri).error()));
    RestResult response = RestResponse{};
    // Any method other than Get is sent as a POST, so a further method would need its own branch
    // here.
    if (method == zv_core::client::rest::HttpMethod::Get)
        response = co_await client.rest_client().get<Value>(std::move(*uri), std::move(body), std::move(headers),
                                                            operation, std::move(description));
    else
        response = co_await client.rest_client().post<Value>(std::move(*uri), std::move(body), std::move(headers),
                                                             operation, std::move(description));
    if (!response) co_return base::fail(Error(std::move(response).error()));
    co_return std::move(*response);
}

// An ordinary function, not a coroutine: it returns the task of send, whose frame takes over the
// query and description that are moved in. The parameters travel in the query, which is also the
// part the signer covers for a GET.
Task<Result<RestResponse>> send_get(const Client& client, std::string_view path, QueryParams query,
                               std::string_view operation, std::string description) {
    return send(client, zv_core::client::rest::HttpMethod::Get, path, std::move(query), std::nullopt, std::nullopt,
                operation, std::move(description));
}

// The parameters travel in the JSON body and the URL carries no query. The headers go to the
// signer as its extra headers, where the Referer is looked up.
Task<Result<RestResponse>> send_post(const Client& client, std::string_view path, Value body,
                                std::optional<zv_core::client::rest::ExtraHeaders> headers, std::string_view operation,
                                std::string description) {
    return send(client, zv_core::client::rest::HttpMethod::Post, path, std::nullopt, std::move(body),
                std::move(headers), operation, std::move(description));
}

/// The batch body {"category": "linear", "request": [items]}, an item made of each request, or
/// the first request's refusal.
template <class Request, class MakeItem>
Result<Value> batch_body(const std::vector<Request>& requests, MakeItem make_item) {
    // One refused request makes the whole batch fail before anything is sent. Items keep the order
    // of the requests, and an empty list gives an empty array.
    Value::Array items;
    items.reserve(requests.size());
    for (const auto& request : requests) {
        auto item = make_item(request);
        if (!item) return base::fail(std::move(item).error());
        items.push_back(std::move(*item));
    }
    Value body = Value::object();
    // The category is written once for the whole batch, beside the items.
    body.insert("category", std::string(category));
    body.insert("request", Value(std::move(items)));
    return body;
}

}  // namespace

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(zv_core::OrderRequest request) const {
    // The request is described here but not moved from, because the conversion at the end combines
    // it with the exchange's answer.
    std::string description = "Place order for " + request.debug();
    zv_core::client::rest::ExtraHeaders headers;
    // Building the body needs the instrument data loaded at creation. The headers are passed by
    // address and then sent along with the order. The single-order calls pass true here, whereas
    // the batch calls pass false and let batch_body write the category.
    auto body = order_body(symbol_info_, request, true, &headers);
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/v5/order/create", std::move(*body), std::move(headers), "place_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_logged<models::CreateOrderResult>("place_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::to_unified_order(*envelope, request, exchange());
}

// Needs no instrument data, unlike placing or replacing an order, and the unified order is made
// from the answer without the request.
Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto body = cancel_body(request, true);
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/v5/order/cancel", std::move(*body), std::nullopt, "cancel_order",
                                  "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_logged<models::CancelOrderResult>("cancel_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::cancel_to_unified_order(*envelope, exchange());
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) const {
    Value body = Value::object();
    body.insert("category", std::string(category));
    body.insert("symbol", symbol_text(pair));
    if (extra_params) {
        // Only these three filters are copied; other extra parameters are left out of the body
        // without an error. The symbol is set from the pair in every case, so the filters come in
        // addition to it.
        for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
            if (auto found = extra_params->find(key); found != extra_params->end()) body.insert(key, found->second);
    }
    auto response = co_await send_post(*this, "/v5/order/cancel-all", std::move(body), std::nullopt, "cancel_all_orders",
                                  "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    // The answer is logged but not parsed, so success means that the send above reported no error.
    // An exchange refusal must therefore come out of the REST client as an error.
    log_response("cancel_all_orders", *response);
    co_return base::Unit{};
}

Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    std::string description = "Replace order for " + request.debug();
    auto body = replace_body(symbol_info_, request, true);
    if (!body) co_return base::fail(std::move(body).error());
    zv_core::client::rest::ExtraHeaders headers;
    // The Referer is lifted out of the extra parameters into the headers, where the signer looks
    // for it. Without it the header map stays empty and the signer sends an empty Referer.
    if (request.extra_params) {
        if (auto referer = request.extra_params->find("Referer"); referer != request.extra_params->end())
            headers.emplace("Referer", referer->second);
    }
    auto response = co_await send_post(*this, "/v5/order/amend", std::move(*body), std::move(headers), "replace_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_logged<models::ReplaceOrderResult>("replace_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::replace_to_unified_order(*envelope, request, exchange());
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    // The number of orders that counts as a full page when the caller sets no limit. It decides
    // below whether another page is requested, so it has to match the page size the exchange uses
    // by default.
    std::uint64_t page_size = 20;
    if (extra_params) {
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) {
            // This first reading only sets the page size; the range is checked in the parameter
            // loop below. A limit of 51 passes here and is refused there, so by the time a request
            // goes out the page size is between 1 and 50.
            auto size = base::text::parse_u64(limit->second);
            if (!size)
                co_return base::fail(Error(fmt::format("Unable to parse limit value: {}, error: {}",
                                                       base::text::debug_quoted(limit->second),
                                                       size.error().message())));
            page_size = *size;
        }
    }

    QueryParams query{{"category", std::string(category)}};
    if (pair) query["symbol"] = symbol_text(*pair);
    if (extra_params) {
        // Unknown names are dropped. The values of openOnly and limit are validated and then sent
        // as the caller's original text, not as a reformatted number.
        for (const auto& [key, value] : *extra_params) {
            if (key == "baseCoin" || key == "settleCoin" || key == "orderId" || key == "orderLinkId" ||
                key == "orderFilter" || key == "cursor") {
                query[key] = value;
            } else if (key == "openOnly") {
                // A negative or non-numeric value fails in the reader with its own message; 3 is
                // read and then refused by the range test below.
                auto open_only = parse_u8(value);
                if (!open_only)
                    co_return base::fail(Error(fmt::format("Unable to parse openOnly value: {}, error: {}",
                                                           base::text::debug_quoted(value), open_only.error())));
                if (*open_only > 2)
                    co_return base::fail(Error("Invalid openOnly request params input, only 0,1,2 are valid!"));
                query[key] = value;
            } else if (key == "limit") {
                auto checked = check_limit(value, true);
                if (!checked) co_return base::fail(std::move(checked).error());
                query[key] = value;
            }
        }
    }

    // Pages follow the exchange's cursor; a short page, an empty cursor or a cursor already
    // followed ends the listing.
    std::vector<models::GetOrderData> orders;
    // Each cursor that is followed is recorded, so a repeated one ends the listing instead of
    // looping for ever.
    std::set<std::string> cursors_sent;
    while (true) {
        auto response = co_await send_get(*this, "/v5/order/realtime", query, "get_open_orders", "Get open orders");
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope = read_logged<models::GetOrderResult>("get_open_orders", *response, "Unable to parse order: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        models::GetOrderResult& page = envelope->result;
        // The full-page test below compares this with the page size. With a size of 20, pages of
        // 20, 20 and 7 orders take three requests and give 47 orders.
        const std::size_t count = page.list.size();
        for (auto& order : page.list) orders.push_back(std::move(order));
        const std::string& cursor = page.next_page_cursor;
        // The tests run from left to right, so a cursor is recorded only when it is about to be
        // followed. A full page with an empty cursor is the last one, and a short page ends the
        // listing even if it carries a cursor.
        if (count >= page_size && !cursor.empty() && cursors_sent.insert(cursor).second) {
            // Copied into the query, because the cursor refers into this page's envelope, which is
            // destroyed when the loop continues.
            query["cursor"] = cursor;
            continue;
        }
        // The last page carries the orders of all pages into the conversion, which takes a single
        // page; its other fields are those of the final answer.
        page.list = std::move(orders);
        auto unified = models::to_unified_orders(std::move(page));
        if (!unified) co_return base::fail(Error(std::move(unified).error()));
        co_return std::move(*unified);
    }
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query{{"category", std::string(category)}};
    if (pair) query["symbol"] = symbol_text(*pair);
    if (extra_params) {
        // These values are passed on as given. Unlike the order listing, no range is checked here
        // and a single request is made, for the page the caller's limit and cursor select.
        for (const char* key : {"baseCoin", "settleCoin", "limit", "cursor"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    }
    auto response = co_await send_get(*this, "/v5/position/list", std::move(query), "get_open_positions",
                                 "Get open positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::GetPositionResult>("get_open_positions", *response, "Unable to parse positions: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    // The conversion gets the full symbol map, not just the requested pair, since without a pair
    // the answer can hold positions in several symbols. The map comes from memory, so this adds no
    // request.
    auto symbols = co_await get_symbol_info(std::nullopt, std::nullopt);
    if (!symbols) co_return base::fail(std::move(symbols).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(envelope->result.list.size());
    for (const models::PositionInfo& position : envelope->result.list) {
        auto unified = models::to_unified_positions(position, exchange(), *symbols);
        // One position that cannot be converted fails the whole call, so the caller does not get a
        // partial list.
        if (!unified) co_return base::fail(Error(std::move(unified).error()));
        out.push_back(std::move(*unified));
    }
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query;
    // The coins are sent as one comma-separated value: BTC and ETH become BTC,ETH. An empty list
    // is treated like no list, and no coin filter is sent.
    if (coins && !coins->empty()) query["coin"] = fmt::format("{}", fmt::join(*coins, ","));
    // The account type is mandatory and is checked before any request. It is read under
    // account_type but sent as accountType, and the comparison is exact, so unified in lower case
    // is refused.
    if (!extra_params || !extra_params->contains("account_type"))
        co_return base::fail(Error("Account type is required!"));
    const std::string& account_type = extra_params->at("account_type");
    if (account_type != "UNIFIED" && account_type != "CONTRACT")
        co_return base::fail(Error("Invalid account type, only UNIFIED or CONTRACT are valid!"));
    query["accountType"] = account_type;

    auto response = co_await send_get(*this, "/v5/account/wallet-balance", std::move(query), "get_account_balance",
                                 "Get wallet balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::GetBalanceResult>("get_account_balance", *response, "Unable to parse balance: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto balances = models::to_unified_balance(envelope->result, exchange());
    // Built from the answer and the exchange name alone; the instrument map plays no part.
    if (!balances) co_return base::fail(Error(std::move(balances).error()));
    co_return std::move(*balances);
}

// Sends the category and symbol alone; the extra parameters are ignored, so the depth of the book
// is left to the exchange's default.
Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                        std::optional<zv_core::ExtraParams>) const {
    QueryParams query{{"category", std::string(category)}, {"symbol", symbol_text(pair)}};
    auto response = co_await send_get(*this, "/v5/market/orderbook", std::move(query), "get_order_book_snapshot",
                                 "Retrieving order book snapshot");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::OrderBookSnapShotData>(*response, "Unable to parse order book: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    log_response("get_order_book_snapshot", *response);

    const models::OrderBookSnapShotData& book = envelope->result;
    // The lookup uses a value from the answer, not the requested pair. A symbol missing from the
    // map built at creation is an error, because the unified book needs the unified symbol stored
    // there.
    auto info = unified_symbol_info_.find(book.s);
    if (info == unified_symbol_info_.end())
        co_return base::fail(Error("cannot find symbol info for symbol: " + book.s));
    // Applied to both sides of the book. The levels keep the order in which the exchange sent
    // them, and the third field of each is left empty.
    auto levels = [](const std::vector<models::Level>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const models::Level& level : side) out.push_back({level.price, level.quantity, std::nullopt});
        return out;
    };
    // The unsigned time is compared with the signed maximum before the cast, as a larger value
    // would become negative and name a date before 1970. Both an oversized value and a failed
    // conversion end in the same message, which shows the raw number.
    auto timestamp = book.ts <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(book.ts))
                         : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!timestamp) co_return base::fail(Error(fmt::format("Invalid order book time: {}", book.ts)));
    co_return zv_core::UnifiedOrderBook{info->second.symbol, levels(book.b), levels(book.a), book.u, *timestamp, false,
                                        exchange()};
}

// Reads the rate from the ticker endpoint, which also supplies the mark price, index price and
// next funding time, so one request fills the whole result.
Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair pair) const {
    std::string description = "Recent Funding rate for '" + pair.to_string() + "'";
    QueryParams query{{"category", std::string(category)}, {"symbol", pair.to_exchange_symbol(exchange())}};
    auto response = co_await send_get(*this, "/v5/market/tickers", std::move(query), "get_funding_rate",
                                 std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::GetFundingRateResult>("get_funding_rate", *response, "Unable to parse funding rate: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    // An answer can be well formed and still list nothing. The check must stay ahead of front,
    // which is undefined on an empty vector.
    if (envelope->result.list.empty())
        co_return base::fail(Error("No funding rate in the answer for symbol: " + pair.to_exchange_symbol(exchange())));
    const models::RecentFundingRate& ticker = envelope->result.list.front();

    auto symbols = co_await get_symbol_info(std::nullopt, std::nullopt);
    if (!symbols) co_return base::fail(std::move(symbols).error());
    // The ticker's own symbol is used to find the unified one, so the result is labelled by what
    // the exchange returned.
    auto info = symbols->find(ticker.symbol);
    if (info == symbols->end()) co_return base::fail(Error("cannot find symbol info for symbol: " + ticker.symbol));
    // The signed maximum is tested before the cast for the same reason as in the order book: a
    // larger value would wrap to a negative time.
    auto next = ticker.next_funding_time <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(ticker.next_funding_time))
                    : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!next) co_return base::fail(Error(fmt::format("Invalid next funding time: {}", ticker.next_funding_time)));
    co_return zv_core::UnifiedFundingRate{info->second.symbol, ticker.mark_price, ticker.index_price,
                                          ticker.funding_rate, *next, exchange()};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    // The lambda runs inside batch_body before it returns, so capturing this does not outlive the
    // call. The null pointer means no headers are collected, and the batch is sent without extra
    // headers.
    auto body = batch_body(requests,
                           [this](const auto& request) { return order_body(symbol_info_, request, false, nullptr); });
    if (!body) co_return base::fail(std::move(body).error());
    // The requests are still whole at this point, since batch_body took them by const reference,
    // and can be described for the log or an error.
    auto response = co_await send_post(*this, "/v5/order/create-batch", std::move(*body), std::nullopt,
                                  "place_batch_order", "Place batch order for " + debug_list(requests));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::CreateBatchOrderInfo>("place_batch_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    // The whole envelope is handed over, not just its result, and the conversion yields one list
    // for the batch.
    co_return models::create_batch_to_unified_orders(*envelope, exchange());
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    // Cancelling needs no instrument data, so the lambda captures nothing. The first request that
    // cancel_body refuses stops the batch before it is sent.
    auto body = batch_body(requests, [](const auto& request) { return cancel_body(request, false); });
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/v5/order/cancel-batch", std::move(*body), std::nullopt,
                                  "cancel_batch_order", "Cancel batch order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::CancelBatchOrderInfo>("cancel_batch_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::cancel_batch_to_unified_orders(*envelope, exchange());
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    // Needs the instrument data, as a single replacement does, but a Referer in a request's extra
    // parameters is not lifted into the headers here.
    auto body =
        batch_body(requests, [this](const auto& request) { return replace_body(symbol_info_, request, false); });
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/v5/order/amend-batch", std::move(*body), std::nullopt,
                                  "replace_batch_order", "Replace order for " + debug_list(requests));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::ReplaceBatchOrderInfo>("replace_batch_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::replace_batch_to_unified_orders(*envelope, exchange());
}

// ---- the unified interface -----------------------------------------------------------------------

Task<std::string> UnifiedClient::base_url() const { co_return client_.base_url(); }

// The typed order is reduced to the common response form, which drops the Bybit-specific result
// type. The error is passed on as its text, so callers of the unified interface see the message
// rather than the client's error object.
Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::place_order(zv_core::OrderRequest request) const {
    auto order = co_await client_.place_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    auto order = co_await client_.replace_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto order = co_await client_.cancel_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

// Unpacks the request object into the two arguments the client takes; the filters allowed in the
// extra parameters are those the client copies.
Task<client::RestResult<base::Unit>> UnifiedClient::cancel_all_orders(client::CancelAllOrders request) const {
    co_return to_rest_result(
        co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
}

// The client has already followed the pages, so the conversion receives the complete list of open
// orders.
Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> UnifiedClient::get_open_orders(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_get_orders(std::move(*orders));
}

// The client already returns unified positions, so only the error needs converting. The same holds
// for balances, symbol information, order books and funding rates below.
Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> UnifiedClient::get_open_positions(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
}

// The extra parameters are optional in this signature, but the client refuses a call that lacks
// account_type in them.
Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> UnifiedClient::get_account_balance(
    std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
}

Task<client::RestResult<client::SymbolInfoMap>> UnifiedClient::get_symbol_info(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
}

Task<client::RestResult<zv_core::UnifiedOrderBook>> UnifiedClient::get_order_book_snapshot(
    zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
}

Task<client::RestResult<zv_core::UnifiedFundingRate>> UnifiedClient::get_funding_rate(
    zv_core::CurrencyPair symbol) const {
    co_return to_rest_result(co_await client_.get_funding_rate(std::move(symbol)));
}

// Succeeds or fails as a whole at this level: a refused request, a failed send or an unreadable
// answer gives one error for the batch.
Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedClient::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    auto orders = co_await client_.place_batch_order(std::move(requests));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_order_responses(std::move(*orders));
}

Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedClient::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    auto orders = co_await client_.replace_batch_order(std::move(requests));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_order_responses(std::move(*orders));
}

Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedClient::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    auto orders = co_await client_.cancel_batch_order(std::move(requests));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_order_responses(std::move(*orders));
}

// Fails at once without sending a request; the coins are not looked at.
Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> UnifiedClient::get_spot_margin_info(
    std::vector<std::string>) const {
    co_return base::fail(client::yet_to_implement(exchange(), "get_spot_margin_info"));
}

Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs) {
    // Without a client name or receive window, create falls back to the linear API's name and the
    // default window. The shared cache is moved in, so a listing already stored for this
    // environment is reused.
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache));
    if (!built) co_return base::fail(std::move(built).error());
    // The client is moved into a heap-allocated adapter, and the returned pointer owns both.
    co_return client::OwnedRestClient(std::make_unique<UnifiedClient>(std::move(*built)));
}

}  // namespace zv_exchanges::bybit::linear::rest
