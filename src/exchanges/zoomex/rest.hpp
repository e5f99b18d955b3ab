#pragma once
// The request road both Zoomex REST clients share: a signed (or public) URI, one request
// through the generic REST client, the raw answer logged, then read inside the envelope.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/number.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/found_update.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/rest_call.hpp"
#include "exchanges/zoomex/error.hpp"
#include "exchanges/zoomex/headers_builder.hpp"
#include "exchanges/zoomex/models.hpp"
#include "exchanges/zoomex/mod.hpp"
#include "zv_core/client/rest/account_pace.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::zoomex {

using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderZoomex, ErrorMapper>;
using zv_core::client::rest::Task;

/// What one request is: method, path, parameters, body, and its names in the log records.
struct Request {
    zv_core::client::rest::HttpMethod method = zv_core::client::rest::HttpMethod::Get;
    std::string_view path;
    QueryParams params;
    bool sign = true;
    std::optional<base::json::Value> body;
    std::string_view name;
    std::string description;
};

/// Where one client's requests go: its REST client, signer and host, the log target of its
/// records and the market its unified records name. Holds references: lives no longer than
/// the client it is taken from.
struct Connection {
    const RestClient& rest_client;
    const QuerySigner& signer;
    std::string_view host;
    std::string_view log_target;
    zv_core::Exchange market;
    /// The pace of the account's requests to the endpoints Zoomex limits, shared by every Zoomex
    /// client of its key: Zoomex counts v1's limit per account. None before the client is built,
    /// for its public requests.
    zv_core::client::rest::RequestPace* pace = nullptr;
};

/// Sends `request` and hands back the answer, or the request's error; nothing is sent when the
/// URI cannot be built.
Task<OperationResult<zv_core::client::rest::RestResponse>> send(const RestClient& rest_client,
                                                                const QuerySigner& signer, std::string_view host,
                                                                Request request);

/// "BTCUSDT": base and quote run together, the key of the symbol maps and every "symbol" value.
std::string symbol_text(const zv_core::CurrencyPair& pair);

/// Every entry without a pair, else the pair's entry alone ("Unable to find symbol info for
/// BTCUSDT" when there is none).
OperationResult<std::map<std::string, zv_core::UnifiedSymbolInfo>> select_symbol_info(
    const std::map<std::string, zv_core::UnifiedSymbolInfo>& symbols, const std::optional<zv_core::CurrencyPair>& pair);

/// The cancel parameters: "symbol" ("Symbol is required!" without a pair) and "order_id" or
/// "order_link_id" by the kind of id; extra parameters are not read.
OperationResult<QueryParams> cancel_params(const zv_core::CancelOrderRequest& request);

/// The take-profit and stop-loss extra parameters ("take_profit", "stop_loss") are sent as the
/// caller wrote them; one that reads as NaN or an infinity is refused.
OperationResult<base::Unit> protection_amounts(const zv_core::ExtraParams& extra_params);

/// The "time_in_force" a placement sends, in the spelling of Zoomex's order records: "PostOnly"
/// for a post-only limit; "ImmediateOrCancel" for a market order; otherwise the order's own
/// time in force ("GoodTillCancel", "ImmediateOrCancel", "FillOrKill", "PostOnly"); none for
/// UNKNOWN.
std::optional<std::string_view> time_in_force_text(const zv_core::OrderRequest& request);

/// The open-order parameters: "symbol" for a pair, and the extra parameters "order", "page",
/// "limit", "order_status", "orderLinkId" and "orderId" unchanged.
QueryParams open_order_params(const std::optional<zv_core::CurrencyPair>& pair,
                              const std::optional<zv_core::ExtraParams>& extra_params);

/// Whether an open-order query names no status and no order: it then asks for the open statuses
/// alone (v1 lists orders of every status where none is named, "Queries orders of all statuses
/// if order_status not provided"), and only the orders still open are kept. A query naming a
/// status or an order (a look-up by client id) gets every order listed.
bool asks_open_orders(const QueryParams& query);
/// Whether an order status is one an order never leaves: "Filled", "Cancelled",
/// "PartiallyFilledCanceled", "Rejected" or "Deactivated". Any other status, one unknown included, is kept as open.
bool is_finished(std::string_view order_status);

/// "<Exchange> does not support <operation>".
OperationError does_not_support(zv_core::Exchange exchange, std::string_view operation);
/// "zoomex_linear API does not support get open positions yet!".
OperationError no_open_positions(zv_core::Exchange exchange);

/// Logs the raw answer of `name` under `log_target`, then reads it as the envelope around T;
/// an answer that does not read fails with ParsingError "Unable to parse order: <why>".
template <class T>
OperationResult<Response<T>> read_response(std::string_view log_target, std::string_view name,
                                           const zv_core::client::rest::RestResponse& response) {
    return read_logged<Response<T>>(log_target, name, response, "Unable to parse order: ");
}

/// Sends `request` and reads the answer's envelope: its `result`, or the request's error.
template <class T>
Task<OperationResult<T>> fetch(Connection connection, Request request) {
    const std::string_view name = request.name;
    auto response = co_await send(connection.rest_client, connection.signer, connection.host, std::move(request));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_response<T>(connection.log_target, name, *response);
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return std::move(envelope->result);
}

/// Sends an order request; the created order as a unified order.
template <class Record>
Task<OperationResult<zv_core::UnifiedOrder<Record>>> send_order(Connection connection, Request request) {
    auto created = co_await fetch<Record>(connection, std::move(request));
    if (!created) co_return base::fail(std::move(created).error());
    co_return order_to_unified(std::move(*created), connection.market);
}

/// Cancels one order at `path` (see cancel_params); nothing is sent when the parameters fail.
Task<OperationResult<zv_core::UnifiedOrder<CancelOrderResult>>> send_cancel(Connection connection,
                                                                             std::string_view path,
                                                                             zv_core::CancelOrderRequest request);

/// The statuses of an order still open that an open-order list asks for, split by "," as the
/// list takes several ("order_status": "Queries orders of all statuses if order_status not
/// provided"): the open ones of the statuses Zoomex's order records carry.
inline constexpr std::string_view open_statuses = "Created,New,PartiallyFilled,PendingCancel";
/// The most orders an order-list page holds ("limit": at most 50).
inline constexpr std::uint64_t most_a_page = 50;
/// The rate both order lists allow: 600 requests a minute per UID and symbol, one a request
/// ("/private/v1/order/list/usdt" and "/private/v1/order/list/inverse", 600/min, 1 / request: v1's
/// "Rate Limits For All Private Endpoints"; "the rolling time window per minute and UID, and each
/// symbol is independent"). A client's requests to one list share one pace, whatever the symbol,
/// over 61 s, a second more than the minute for requests that arrive closer together than they
/// left; up to 60 go at once, two readings of a symbol's 500 open orders with room to spare.
inline constexpr zv_core::client::rest::RequestRate list_rate{600, std::chrono::seconds(61), 60};
/// What one listing may spend on a book that will not hold still: a listing begins no reading
/// after the second past 30 requests (a reading of a symbol's 500 open orders at most takes 11),
/// four readings at most, a second or more apart, the pauses doubling to four. A reading holds at
/// most 50 pages, as many as the linear list pages ("Maximum of 50 pages"). Every request takes
/// its turn by the account's pace of the list (list_rate), so listings one after another keep
/// within Zoomex's limit together, however often they are asked.
inline constexpr pages::Budget list_budget{4, 30, std::chrono::seconds(1), std::chrono::seconds(4), 50, list_rate};
/// What a look-up of one order by its client id may read: one reading (not finding the order
/// claims nothing, and leaves the placement's fate unknown), of at most the whole list: the linear
/// list's 50 pages, the inverse list's 10,000 orders a symbol ("This interface only supports to
/// query 10k orders per symbol"), 200 pages of 50.
inline constexpr std::size_t look_up_pages_linear = 50;
inline constexpr std::size_t look_up_pages_inverse = 10000 / 50;

/// How a market's order list pages: the linear list by "page" number ("Page. By default, gets
/// first page of data. Maximum of 50 pages"), the inverse list by the "cursor" each answer gives
/// ("Page turning mark. Use return cursor"), which has no "page".
enum class Paging { Number, Cursor };

/// The open orders listed at `path` (see open_order_params), page after page: a query that names
/// no status and no order asks for the open statuses (open_statuses), and the finished orders
/// Zoomex lists all the same are dropped. The list pages as `paging` says, from the first page
/// (asked without a page or cursor), most_a_page a page unless the caller asks fewer, to the first
/// page that is empty, gives no cursor (paged by cursor) or answers the first page again when that
/// was short (a list that does not page); the list is read again until it proves itself (see
/// pages::every_reading), each order once, every request in its turn of the account's pace of
/// `path` (list_rate). A caller that names a "page" gets that page alone on the linear list; the
/// inverse list has no page numbers, and such a call is refused, nothing sent.
/// `every_status`: the orders of every status are listed, whatever the query names (a look-up),
/// in one reading of at most the whole list (look_up_pages_linear, look_up_pages_inverse), and a
/// page listing the client id `wanted` (when not empty) ends the listing there.
template <class Order>
Task<OperationResult<std::vector<zv_core::UnifiedOrder<Order>>>> fetch_open_orders(
    Connection connection, std::string_view path, Paging paging, QueryParams query, bool every_status = false,
    std::string_view wanted = {}) {
    using Listed = zv_core::UnifiedOrder<Order>;
    const bool named_page = query.contains("page");
    if (named_page && paging == Paging::Cursor)
        co_return base::fail(OperationError(fmt::format(
            "{}'s order list pages by the cursor each page gives and takes no page number: `page` is not sent",
            zv_core::enum_name(connection.market))));
    const bool open_only = !every_status && asks_open_orders(query);
    if (open_only) query["order_status"] = std::string(open_statuses);
    std::uint64_t page_size = most_a_page;
    if (auto limit = query.find("limit"); limit != query.end()) {
        if (auto size = base::text::parse_u64(limit->second); size && *size > 0)
            page_size = std::min(*size, most_a_page);
        else page_size = 0;  // not a size: passed on as written, the pages' length unknown
        if (page_size > 0) limit->second = std::to_string(page_size);
    } else if (open_only) {
        query["limit"] = std::to_string(page_size);
    } else {
        page_size = 0;  // a look-up or a status asked: sent as the caller wrote it
    }
    pages::Budget budget = connection.pace != nullptr ? list_budget.paced(*connection.pace, path) : list_budget;
    if (every_status) {
        budget.look_up = true;
        budget.pages = paging == Paging::Cursor ? look_up_pages_inverse : look_up_pages_linear;
    }
    auto read = co_await pages::every_reading<Listed>(
        connection.market, "open order", budget,
        [&](std::uint64_t number,
            const std::optional<std::string>& cursor) -> Task<OperationResult<pages::Page<Listed>>> {
            QueryParams page_query = query;
            if (paging == Paging::Number && number > 1) page_query["page"] = std::to_string(number);
            if (paging == Paging::Cursor && cursor) page_query["cursor"] = *cursor;
            Request call{zv_core::client::rest::HttpMethod::Get,
                         path,
                         std::move(page_query),
                         true,
                         std::nullopt,
                         "get_open_orders",
                         "Get order"};
            auto page = co_await fetch<GetOrderResult<Order>>(connection, std::move(call));
            if (!page) co_return base::fail(std::move(page).error());
            pages::Page<Listed> out;
            for (auto& order : page->data) {
                out.entries.push_back(order_to_unified(std::move(order), connection.market));
                out.found = out.found || (!wanted.empty() && out.entries.back().client_order_id.value == wanted);
            }
            if (paging == Paging::Cursor && page->cursor && !page->cursor->empty()) out.next = std::move(page->cursor);
            out.last = named_page || (paging == Paging::Cursor && !out.next);
            out.asked = page_size;
            co_return out;
        },
        [](const Listed& order) { return order.exchange_order_id.value; });
    if (!read) co_return base::fail(std::move(read).error());
    if (open_only) std::erase_if(*read, [](const Listed& order) { return is_finished(order.orig.order_status); });
    co_return std::move(*read);
}

/// The same, for the caller's pair and extra parameters (see open_order_params).
template <class Order>
Task<OperationResult<std::vector<zv_core::UnifiedOrder<Order>>>> fetch_open_orders(
    Connection connection, std::string_view path, Paging paging, std::optional<zv_core::CurrencyPair> pair,
    std::optional<zv_core::ExtraParams> extra_params) {
    co_return co_await fetch_open_orders<Order>(connection, path, paging, open_order_params(pair, extra_params));
}

/// The order Zoomex holds under `request`'s client id: the pair's order list at `path`, of every
/// status, asked by "order_link_id" where the list takes it (the linear list: "order_link_id ...
/// Unique user-set order ID"; the inverse list documents no such key, nor a look-up of one order,
/// and is read once, to the page that lists the id, or to its end within the 10,000 orders it
/// serves a symbol); none when it lists none under that id. Its creation is the record's `created` text where it reads
/// as a time (placement_fate::created_at_text): Zoomex documents no form for it, so a text of
/// another form is not compared.
template <class Order>
Task<OperationResult<std::optional<placement_fate::Held<Order>>>> find_by_link_id(Connection connection,
                                                                                 std::string_view path,
                                                                                 Paging paging,
                                                                                 zv_core::OrderRequest request,
                                                                                 std::string Order::*created) {
    using Found = std::optional<placement_fate::Held<Order>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string link_id = request.client_order_id->value;
    QueryParams query = open_order_params(request.currency_pair, std::nullopt);
    if (paging == Paging::Number) query["order_link_id"] = link_id;
    else query["limit"] = std::to_string(most_a_page);
    auto listed = co_await fetch_open_orders<Order>(connection, path, paging, std::move(query), true, link_id);
    if (!listed) co_return base::fail(std::move(listed).error());
    for (auto& order : *listed) {
        if (order.client_order_id.value != link_id) continue;
        const auto made = placement_fate::created_at_text(order.orig.*created);
        co_return Found(placement_fate::Held<Order>{std::move(order), made});
    }
    co_return Found();
}

/// The latest update of `found` (a look-up's order on `exchange`) on `pair`, as its record says:
/// its "order_status" as Zoomex documents it ("Created", "New", "PartiallyFilled" and
/// "PendingCancel" open, "Filled" and "Cancelled" ended, "Rejected"), its fill `filled` of its
/// "qty", in the unit of its quantity; one that ended reads filled exactly when all of it dealt
/// (ended_status), one refused after part of it executed ended with that part; updated when its
/// record says it last changed ("updated_time", "updated_at"). Fails naming a status it does not
/// know.
template <class Order>
OperationResult<zv_core::UnifiedOrderUpdate> found_update(zv_core::Exchange exchange, const zv_core::CurrencyPair& pair,
                                                          const placement_fate::Held<Order>& found,
                                                          double Order::*filled) {
    using zv_core::OrderStatus;
    const Order& record = found.order.orig;
    if (!(found.order.quantity.value_or(0.0) > 0)) return placement_fate::update_of_found(exchange, pair, found, {});
    const std::optional<double> done = placement_fate::share_of(*found.order.quantity, record.*filled, record.qty);
    if (!done)
        return base::fail(OperationError(fmt::format("{} order {}: its fill of {} cannot be read against its qty {}",
                                                     zv_core::enum_name(exchange), record.order_id, record.*filled,
                                                     record.qty)));
    const std::string& status = record.order_status;
    placement_fate::Progress progress{OrderStatus::Created, *done};
    // A cancel pending has not ended the order: its last part may yet execute before the cancel
    // takes. Open, all of it executed, it is filled (update_of_found).
    if (status == "Created" || status == "New" || status == "PartiallyFilled" || status == "PendingCancel")
        progress.status = placement_fate::open_status(*done);
    // Filled or cancelled, it ended with what its record says executed.
    else if (status == "Filled" || status == "Cancelled")
        progress.status = placement_fate::ended_status(*done, *found.order.quantity);
    // Refused, it ended with what executed before (update_of_found): refused only with nothing.
    else if (status == "Rejected") progress.status = OrderStatus::Rejected;
    else
        return base::fail(OperationError(fmt::format("{} order {}: status \"{}\" is unknown", zv_core::enum_name(exchange),
                                                     record.order_id, status)));
    // When it last changed: a linear order's "updated_time", an inverse one's "updated_at".
    if constexpr (requires { record.updated_time; }) progress.updated = placement_fate::created_at_text(record.updated_time);
    else progress.updated = placement_fate::created_at_text(record.updated_at);
    return placement_fate::update_of_found(exchange, pair, found, progress);
}

/// The wallet balances (GET /private/v1/asset/wallet/balance, signed).
Task<OperationResult<std::vector<zv_core::UnifiedBalance>>> fetch_balances(Connection connection);

/// The public symbol list (GET /public/v1/symbols, unsigned).
template <class SymbolList>
Task<OperationResult<SymbolList>> fetch_symbol_list(Connection connection) {
    Request call{zv_core::client::rest::HttpMethod::Get, "/public/v1/symbols", {}, false, std::nullopt,
                 "get_symbol_info", "Get order"};
    return fetch<SymbolList>(connection, std::move(call));
}

/// What both Zoomex clients hold and answer alike: the REST client, host, id and query signer
/// of one market, and the operations both markets answer the same way.
class MarketClient {
public:
    MarketClient(MarketClient&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return market_; }
    const RestClient& rest_client() const { return rest_client_; }

    /// "<Exchange> does not support replace_order"; nothing sent.
    Task<OperationResult<zv_core::UnifiedOrder<base::json::Value>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    /// "zoomex_<market> API does not support get open positions yet!"; nothing sent.
    Task<OperationResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The wallet (see fetch_balances); the arguments are not read.
    Task<OperationResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    /// "<Exchange> does not support get_order_book_snapshot"; nothing sent.
    Task<OperationResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

protected:
    MarketClient(zv_core::Exchange market, std::string_view log_target, RestClient rest_client, std::string base_url,
                 std::string client_id, QuerySigner signer)
        : market_(market),
          log_target_(log_target),
          rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          signer_(std::move(signer)),
          pace_(zv_core::client::rest::account_pace("Zoomex", signer_.key_given() ? signer_.api_key() : "",
                                                    rest_client_.options().pace_clock)) {}

    Connection connection() const { return {rest_client_, signer_, base_url_, log_target_, market_, pace_.get()}; }

    /// Client { rest_client: .., base_url: "..", client_id: "..", api_key: "<redacted>",
    /// recv_window: .., rkey: .. — the fields both clients show first; the caller adds its own
    /// and finishes.
    base::text::DebugStruct debug_fields() const;

private:
    zv_core::Exchange market_;
    std::string_view log_target_;
    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    QuerySigner signer_;
    std::shared_ptr<zv_core::client::rest::RequestPace> pace_;
};

}  // namespace zv_exchanges::zoomex
