#pragma once
// What the Gate.io REST clients share: their error value, the signed REST client over a label
// table, the symbol-information start-up (list download, shared cache, conversion), request
// sending with the raw-answer log, and the futures order pieces (contract counts, order bodies,
// order records) that the linear, inverse and option clients have in common.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/error.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/found_update.hpp"
#include "base/text/number.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/gateio/account_records.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gateio/headers_builder.hpp"
#include "exchanges/gateio/mod.hpp"
#include "exchanges/gateio/order_records.hpp"
#include "exchanges/connector/models.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio {

using zv_core::client::rest::Task;
using zv_core::client::rest::HttpMethod;

/// The error of a client operation: a plain message (an argument refused before anything was
/// sent, a conversion) or the ExchangeError of the request or of reading its answer.
using Error = ClientError;

template <class T>
using Result = base::Result<T, Error>;

using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// The generic REST client of a Gate.io market with its label table.
template <class Mapper>
using GateIoRestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderGateIo, Mapper>;

/// A request's answer read as T, or a ParsingError "<what><reader's message>".
template <class T>
Result<T> read_answer(std::string_view content, std::string_view what) {
    auto read = base::json::from_str<T>(content);
    if (!read) return base::fail(Error(zv_core::ExchangeError::parsing(std::string(what) + read.error().to_string())));
    return std::move(*read);
}

/// One order id as one path segment: letters, digits, "-" and "_" unchanged, every other byte
/// as %XX.
std::string encode_path_segment(std::string_view id);

/// `get_symbol_info` over a client's map: the whole map, or the pair's entry under base_quote.
Result<SymbolInfoMap> select_symbol_info(const SymbolInfoMap& loaded, const std::optional<zv_core::CurrencyPair>& pair);

/// The unified map of a market's symbols: from the shared cache under `key`, else converted
/// by `convert` and stored there. A cached text that does not read fails (the entry stays).
template <class Convert>
Result<SymbolInfoMap> cached_symbol_info(const client::SharedCache& cache, const std::string& key, Convert convert) {
    auto cached = cache->get(key);
    if (!cached) return base::fail(Error(std::move(cached).error()));
    if (*cached) {
        auto stored = base::json::from_str<SymbolInfoMap>(**cached);
        if (!stored) return base::fail(Error(stored.error().to_string()));
        return std::move(*stored);
    }
    Result<SymbolInfoMap> converted = convert();
    if (!converted) return converted;
    auto inserted = cache->insert(key, base::json::to_string(*converted));
    if (!inserted) return base::fail(Error(std::move(inserted).error()));
    return converted;
}

/// Sends one signed request and logs its raw answer ("Raw response from [<operation>]: ").
/// GET and DELETE carry their parameters in the query and no body; `headers` go beside the
/// signed ones.
template <class Mapper>
Task<Result<zv_core::client::rest::RestResponse>> send_request(const GateIoRestClient<Mapper>& rest_client,
                                                               std::string_view log_target, HttpMethod method,
                                                               std::string_view host, std::string_view path,
                                                               std::optional<QueryParams> query,
                                                               std::optional<base::json::Value> body,
                                                               std::string_view operation, std::string description,
                                                               std::optional<zv_core::client::rest::ExtraHeaders> headers =
                                                                   std::nullopt) {
    auto uri = build_request_uri(host, path, query, true);
    if (!uri) co_return base::fail(Error(std::move(uri).error()));
    zv_core::client::rest::RestResult response = zv_core::client::rest::RestResponse{};
    switch (method) {
        case HttpMethod::Get:
            response = co_await rest_client.template get<base::json::Value>(std::move(*uri), std::nullopt, std::move(headers),
                                                                            operation, std::move(description));
            break;
        case HttpMethod::Delete:
            response = co_await rest_client.template delete_<base::json::Value>(
                std::move(*uri), std::nullopt, std::move(headers), operation, std::move(description));
            break;
        case HttpMethod::Post:
            response = co_await rest_client.template post<base::json::Value>(std::move(*uri), std::move(body),
                                                                             std::move(headers), operation,
                                                                             std::move(description));
            break;
        case HttpMethod::Put:
            response = co_await rest_client.template put<base::json::Value>(std::move(*uri), std::move(body),
                                                                            std::move(headers), operation,
                                                                            std::move(description));
            break;
        case HttpMethod::Patch:
            response = co_await rest_client.template patch<base::json::Value>(std::move(*uri), std::move(body),
                                                                              std::move(headers), operation,
                                                                              std::move(description));
            break;
    }
    if (!response) co_return base::fail(Error(std::move(response).error()));
    KV_DEBUG(log_target, "Raw response from [{}]: {}", operation, response->to_string());
    co_return std::move(*response);
}

// ---- futures orders (linear, inverse, options) ---------------------------------------------------

/// What sizing an order in contracts needs of a contract. `size_decimals` is how many decimal
/// places of a contract an order may carry: 0 for a contract traded in whole contracts.
struct ContractLimits {
    double quanto_multiplier = 1.0;
    double order_size_min = 0.0;
    double order_size_max = 0.0;
    std::uint32_t size_decimals = 0;
};

/// What every futures request carries: `X-Gate-Size-Decimal: 1`. Without it Gate.io reads and
/// writes contract sizes as integers and cuts their fractions off, so a position of 0.6
/// contracts would read as none, and a size of 0.5 would be placed as 0.
zv_core::client::rest::ExtraHeaders size_decimal_headers();

/// A signed order size in contracts (negative for a sell). Whole contracts travel as a JSON
/// integer; a size with decimal places travels as its decimal text, which the exchange reads
/// only under the size-decimal header (see size_decimal_headers).
struct ContractSize {
    base::Decimal contracts;
    bool fractional = false;

    base::json::Value json() const;
};

/// The signed contract count of `quantity`: quantity / multiplier in exact decimals on the
/// numbers' shortest texts, truncated toward zero to the contract's size decimals (0.3 / 0.1 is
/// 3), checked against the multiplier and the size limits; negative for a sell.
Result<ContractSize> contract_count(double quantity, const ContractLimits& limits, zv_core::OrderSide side);
/// The same for an inverse contract: quantity / multiplier, or the quantity itself when the
/// multiplier is 0 (one contract is then one USD, and korvane's quantities count contracts, as
/// the contract's unified symbol information, its positions and its orders do); only the size
/// limits are checked.
Result<ContractSize> inverse_contract_count(double quantity, const ContractLimits& limits, zv_core::OrderSide side);

/// A plain futures order body: contract, size (see ContractSize), price (decimal text: the
/// request's for Limit, else "0"), settle, tif ("ioc" for Market, "poc" with post-only, else the
/// lower-case name), reduce_only, close (only when reduce-only) and text (only with a client
/// order id).
Result<base::json::Value> plain_order_body(const zv_core::OrderRequest& request, std::string_view contract,
                                           const ContractSize& size, std::optional<std::string_view> settle);

/// The unified order of a futures or option order record; its orig is the record's written
/// form. `reduce_only_from_request_key`: the flag comes from "reduce_only" (the USDT market's
/// cancel answer), else from "is_reduce_only"; an option order is never reduce-only.
template <class Record>
Result<zv_core::UnifiedOrder<base::json::Value>> futures_order_to_unified(const Record& order,
                                                                          const SymbolInfoMap& symbols,
                                                                          zv_core::Exchange exchange,
                                                                          bool reduce_only_from_request_key = false) {
    auto info = symbols.find(order.contract);
    if (info == symbols.end())
        return base::fail(Error(fmt::format("Cannot find symbol info for {} in exchange {}", order.contract,
                                            zv_core::to_string(exchange))));
    if (order.size == 0.0) return base::fail(Error("Order " + std::to_string(order.id) + " has no side: its size is 0"));
    // One contract stands for the contract's multiplier; a contract listed without one counts
    // in steps of its quantity precision.
    const double per_contract = info->second.quanto_multiplier.value_or(
        1.0 / std::pow(10.0, static_cast<double>(info->second.quantity_precision)));
    const bool limit = order.tif == zv_core::TimeInForce::GTC || order.tif == zv_core::TimeInForce::PostOnly;
    std::optional<bool> reduce_only = false;
    if constexpr (requires { order.is_reduce_only; })
        reduce_only = reduce_only_from_request_key ? order.reduce_only : std::optional<bool>(order.is_reduce_only);
    return zv_core::UnifiedOrder<base::json::Value>{
        zv_core::ExchangeOrderId(std::to_string(order.id)),
        zv_core::ClientOrderId(order.text),
        // An option's symbol is its contract name; a future's is its pair.
        exchange == zv_core::Exchange::GateIoOption ? order.contract : info->second.symbol.join('_'),
        order.tif,
        order.size > 0 ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell,
        limit ? zv_core::OrderType::limit() : zv_core::OrderType::market(),
        exchange,
        order.price,
        std::fabs(order.size) * per_contract,
        reduce_only,
        base::json::to_value(order)};
}

/// The unified order of a trigger order: a stop-limit when its order has a price, else a
/// stop-market; rule 1 triggers Up, rule 2 Down. A size of 0 (the whole position) has no
/// quantity and the side that closes the position it names. Its orig is the record's written
/// form.
Result<zv_core::UnifiedOrder<base::json::Value>> trigger_order_to_unified(const TriggerOrderResult& order,
                                                                          const SymbolInfoMap& symbols,
                                                                          zv_core::Exchange exchange);

/// Gate.io takes an order text from a user only as "t-" followed by at most 28 bytes of 0-9,
/// A-Z, a-z, "_", "-" and "."; every other text ("api", "web", "app", ...) is one Gate.io writes
/// itself on orders sent without one, so only a user's text names one request of a batch.
bool is_user_text(std::string_view text);
/// Why Gate.io would refuse `client_id` as an order text; none when it takes it (the empty id
/// names no text).
std::optional<std::string> user_text_refusal(std::string_view client_id);

/// The "tif" an order of `request` is sent with: "ioc" for Market, "poc" with post-only, else
/// the lower-case name of its time in force.
std::string order_tif_text(const zv_core::OrderRequest& request);

/// Reads an answer that is one order record (`List` false) or an array of them, and converts
/// each; the first failure fails the whole answer.
template <class Record, bool List, class Convert>
Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>> orders_of_answer(std::string_view content,
                                                                              std::string_view what,
                                                                              Convert convert) {
    std::vector<Record> records;
    if constexpr (List) {
        auto read = read_answer<std::vector<Record>>(content, what);
        if (!read) return base::fail(std::move(read).error());
        records = std::move(*read);
    } else {
        auto read = read_answer<Record>(content, what);
        if (!read) return base::fail(std::move(read).error());
        records.push_back(std::move(*read));
    }
    std::vector<zv_core::UnifiedOrder<base::json::Value>> out;
    out.reserve(records.size());
    for (const Record& record : records) {
        auto order = convert(record);
        if (!order) return base::fail(std::move(order).error());
        out.push_back(std::move(*order));
    }
    return out;
}

/// How a Gate.io list pages: by page number from 1 ("page", the spot lists) or by the count of
/// orders already listed ("offset", the futures lists); "limit" orders make a page, 100 by default.
enum class Paging { Page, Offset };

/// The most orders a Gate.io list page is asked for: the spot order list takes at most 100 when
/// it lists open orders ("If status is open, maximum of limit is 100",
/// https://www.gate.io/docs/developers/apiv4/en/#list-orders), and 100 is the futures and options
/// lists' default.
inline constexpr std::uint64_t most_a_page = 100;

/// The rate Gate.io allows each private endpoint: 200 requests per 10 seconds per endpoint and UID
/// ("Latest Announcement on API Rate Limit Adjustments", https://www.gate.io/announcements/article/33995:
/// "Private endpoints ... 200r/10s (per endpoint)"). An account's requests to one endpoint share
/// one pace, whichever market asks (spot and spot margin at /spot/orders; the USDT- and
/// BTC-settled futures at /futures/{settle}/..., one endpoint of a settle parameter), over 11 s, a tenth more than the window for requests that arrive closer together than
/// they left; up to 40 go at once, a listing's moving readings with no wait.
inline constexpr zv_core::client::rest::RequestRate list_rate{200, std::chrono::seconds(11), 40};
/// The endpoint an account's pace counts a request of `method` to `path` under, within list_rate,
/// when it is one the clients ask often (their lists and reads of orders, positions and the futures
/// account), whatever asks it: the path as Gate.io names the endpoint, a futures settle coin
/// ("POST /futures/{settle}/orders", https://www.gate.io/announcements/article/38255: one endpoint
/// for the USDT- and BTC-settled markets of one UID) and a contract a parameter. None for any
/// other request.
inline std::optional<std::string> paced_endpoint(HttpMethod method, std::string_view path) {
    if (method != HttpMethod::Get) return std::nullopt;
    if (path == "/api/v4/spot/orders" || path == "/api/v4/options/orders") return std::string(path);
    std::string_view rest = path;
    constexpr std::string_view futures = "/api/v4/futures/";
    if (!rest.starts_with(futures)) return std::nullopt;
    rest.remove_prefix(futures.size());
    const std::size_t settle_end = rest.find('/');
    if (settle_end == std::string_view::npos || settle_end == 0) return std::nullopt;
    rest.remove_prefix(settle_end);
    std::string endpoint = "/api/v4/futures/{settle}";
    for (const std::string_view whole : {"/orders", "/price_orders", "/positions", "/accounts"})
        if (rest == whole) return endpoint.append(whole);
    for (const std::string_view of_contract : {"/positions/", "/dual_comp/positions/"})
        if (rest.starts_with(of_contract) && rest.size() > of_contract.size() &&
            rest.find('/', of_contract.size()) == std::string_view::npos)
            return endpoint.append(of_contract).append("{contract}");
    return std::nullopt;
}

/// What one Gate.io listing may spend on a book that will not hold still: a fifth of list_rate
/// on readings that do not agree, in four readings, with pauses of a quarter of a second doubling
/// to two. Two readings that agree end the list however long it is, up to 99 pages a reading: the
/// two readings of a still book never pass the 200. Every request takes its turn by the account's
/// pace of the list's endpoint as it is sent (paced_endpoint), so listings one after another, of
/// any of the account's markets, keep within Gate.io's limit together, however often they are asked.
inline constexpr pages::Budget list_budget{4, 40, std::chrono::milliseconds(250), std::chrono::seconds(2), 99,
                                           list_rate};
/// The same, for one of several readings of a list read whole again and again (the positions):
/// four such readings take no more than list_budget does.
inline constexpr pages::Budget reading_budget{4, 10, std::chrono::milliseconds(250), std::chrono::seconds(2), 10,
                                              list_rate};

/// Every page of the order list `query` asks for, `read_page(page_query)` sending one page's
/// query and reading its orders, within `budget` (list_budget; each page sent takes its turn at
/// the list's endpoint, see paced_endpoint); each order once, the pages proven to fit together (see pages::every_offset
/// and pages::every_numbered). A page shorter than the limit is the last, as
/// Gate.io documents it. A
/// caller's "limit" is the page size, from 2 to most_a_page. A query that names a page itself
/// ("page", "offset" or "last_id") is read alone.
template <class ReadPage>
Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> every_order_page(zv_core::Exchange market,
                                                                                     std::string list,
                                                                                     pages::Budget budget,
                                                                                     Paging paging, QueryParams query,
                                                                                     ReadPage read_page) {
    using Order = zv_core::UnifiedOrder<base::json::Value>;
    const char* cursor_key = paging == Paging::Page ? "page" : "offset";
    if (query.contains(cursor_key) || query.contains("last_id")) {
        co_return co_await read_page(std::move(query));
    }
    std::uint64_t page_size = most_a_page;
    if (auto limit = query.find("limit"); limit != query.end())
        if (auto size = base::text::parse_u64(limit->second); size && *size > 0) {
            page_size = std::clamp<std::uint64_t>(*size, 2, most_a_page);
            limit->second = std::to_string(page_size);
        }
    // The first page is asked as the caller's query asks it, naming no page.
    const auto read = [&](std::optional<std::string> cursor) -> Task<Result<pages::Page<Order>>> {
        QueryParams page_query = query;
        if (cursor) page_query[cursor_key] = std::move(*cursor);
        auto orders = co_await read_page(std::move(page_query));
        if (!orders) co_return base::fail(std::move(orders).error());
        // Gate.io's "limit" is the most records a page returns, and a page of fewer is the last:
        // "increment page by 1 until the records' length is shorter than the limit", and the same
        // of "offset" ("Pagination", https://www.gate.io/docs/developers/apiv4/en/#pagination).
        const bool last = orders->size() < page_size;
        co_return pages::Page<Order>{std::move(*orders), last};
    };
    const auto id_of = [](const Order& order) { return order.exchange_order_id.value; };
    if (paging == Paging::Page)
        co_return co_await pages::every_numbered<Order>(
            market, std::move(list), budget,
            [&](std::uint64_t number) {
                return read(number == 1 ? std::nullopt : std::optional(std::to_string(number)));
            },
            id_of);
    co_return co_await pages::every_offset<Order>(
        market, std::move(list), budget,
        [&](std::uint64_t offset) { return read(offset == 0 ? std::nullopt : std::optional(std::to_string(offset))); },
        id_of);
}

/// Whether a request failed because Gate.io holds no such order (ORDER_NOT_FOUND).
inline bool holds_no_such_order(const Error& error) {
    const zv_core::ExchangeError* refusal = error.exchange_error();
    return refusal != nullptr && refusal->message == "ORDER_NOT_FOUND";
}

/// An order found under a placement's client id, with when Gate.io created it as its record
/// (orig, the record read, in written form) says: a spot order's "create_time_ms"
/// (milliseconds), else "create_time" (seconds: with a fraction on futures orders, whole on
/// trigger and option orders); no time when the record gives none.
inline std::optional<placement_fate::Held<base::json::Value>> held_with_creation(
    std::optional<zv_core::UnifiedOrder<base::json::Value>> order) {
    if (!order) return std::nullopt;
    std::optional<base::time::UtcDateTime> created;
    const base::json::Value& record = order->orig;
    const base::json::Value* millis = record.is_object() ? record.find("create_time_ms") : nullptr;
    const base::json::Value* seconds = record.is_object() ? record.find("create_time") : nullptr;
    if (millis != nullptr && millis->is_number()) {
        if (auto count = millis->as_f64()) created = placement_fate::created_at_millis(std::llround(*count));
    } else if (seconds != nullptr && seconds->is_number()) {
        if (auto count = seconds->as_f64()) created = placement_fate::created_at_millis(std::llround(*count * 1000.0));
    }
    return placement_fate::Held<base::json::Value>{std::move(*order), created};
}

/// How far the Gate.io order `record` (a look-up's record of an order of `quantity`, in the
/// order's unit) has come, as Gate.io documents its orders' "status": a spot order "open",
/// "closed" or "cancelled", its "left" in the amount's unit; a futures or option order "open" or
/// "finished" (whatever its "finish_as"), its "size" and "left" in contracts (signed by side); a
/// trigger order "open" (waiting), or "finished" with "finish_as" "succeeded" (triggered),
/// "cancelled", "failed" or "expired", its fill in the order it placed. An order that ended
/// filled what its amount less its "left" says: Gate.io closes a market or IOC spot order that ran
/// out of book with a part left ("closed", "finish_as" "filled"), and that part was never filled;
/// one all of which dealt is filled however it ended (ended_status). Fails naming a status or an
/// amount it cannot read.
inline Result<placement_fate::Progress> progress_of(const base::json::Value& record, double quantity, bool spot) {
    using zv_core::OrderStatus;
    // An option order's record is kept as its reading writes it, its status as "order_status".
    std::string status = placement_fate::record_text(record, "status");
    if (status.empty()) status = placement_fate::record_text(record, "order_status");
    const std::string finish_as = placement_fate::record_text(record, "finish_as");
    const auto unreadable = [&](std::string_view what) {
        return base::fail(Error(fmt::format("Gate.io order {}: its {} cannot be read",
                                            placement_fate::record_text(record, "id"), what)));
    };
    if (record.is_object() && record.find("trigger") != nullptr) {
        if (status == "open") return placement_fate::Progress{OrderStatus::Untriggered, 0};
        if (status == "finished" && finish_as == "succeeded") return placement_fate::Progress{OrderStatus::Triggered, 0};
        if (status == "finished" && finish_as == "failed") return placement_fate::Progress{OrderStatus::Rejected, 0};
        if (status == "finished" || status == "inactive" || status == "invalid")
            return placement_fate::Progress{OrderStatus::Cancelled, 0};
        return unreadable(fmt::format("status \"{}\"", status));
    }
    const std::optional<double> left = placement_fate::record_number(record, "left");
    if (!left) return unreadable("amount left");
    std::optional<double> filled;
    if (spot) {
        filled = quantity - std::fabs(*left);
        if (*filled < 0) filled.reset();
    } else if (const std::optional<double> size = placement_fate::record_number(record, "size")) {
        filled = placement_fate::share_of(quantity, std::fabs(*size) - std::fabs(*left), std::fabs(*size));
    }
    if (!filled) return unreadable("amount filled");
    if (status == "open") return placement_fate::Progress{placement_fate::open_status(*filled), *filled};
    if (status == "closed" || status == "cancelled" || status == "finished")
        return placement_fate::Progress{placement_fate::ended_status(*filled, quantity), *filled};
    return unreadable(fmt::format("status \"{}\"", status));
}

/// When the Gate.io order `record` (in written form) last changed: a spot order's
/// "update_time_ms" (milliseconds), else its "update_time" or, once ended, its "finish_time"
/// (seconds, with a fraction on futures orders); none when the record gives neither.
inline std::optional<base::time::UtcDateTime> updated_of(const base::json::Value& record) {
    if (const std::optional<double> millis = placement_fate::record_number(record, "update_time_ms"); millis && *millis > 0)
        return placement_fate::created_at_millis(std::llround(*millis));
    for (const std::string_view key : {std::string_view("update_time"), std::string_view("finish_time")})
        if (const std::optional<double> seconds = placement_fate::record_number(record, key); seconds && *seconds > 0)
            return placement_fate::created_at_millis(std::llround(*seconds * 1000.0));
    return std::nullopt;
}

/// What the record of a spot market buy, whose "amount" is what it spends in the quote coin, says
/// of it: ended once "closed" or "cancelled"; what it bought its "filled_amount" (in the base
/// coin), else its "filled_total" (spent, in the quote coin) at its "avg_deal_price", nothing when
/// it spent nothing (Gate.io's spot order: https://github.com/gate/gateapi-python, docs/Order.md).
inline placement_fate::QuoteSizedBuy quote_sized_buy(const base::json::Value& record) {
    const std::string status = placement_fate::record_text(record, "status");
    placement_fate::QuoteSizedBuy buy;
    buy.ended = status == "closed" || status == "cancelled";
    buy.spends = placement_fate::record_number(record, "amount");
    buy.spent = placement_fate::record_number(record, "filled_total");
    buy.updated = updated_of(record);
    const std::optional<double> average = placement_fate::record_number(record, "avg_deal_price");
    if (const std::optional<double> amount = placement_fate::record_number(record, "filled_amount"))
        buy.bought = amount;
    else if (buy.spent && *buy.spent == 0)
        buy.bought = 0.0;
    else if (buy.spent && average && *average > 0)
        buy.bought = *buy.spent / *average;
    return buy;
}

/// The latest update of `found` (a look-up's order on `exchange`) on `pair`, as its record says; a
/// spot market buy whose record gives no base quantity as what it bought (quote_sized_buy).
inline Result<zv_core::UnifiedOrderUpdate> found_update(zv_core::Exchange exchange, const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<base::json::Value>& found, bool spot) {
    // A spot market buy's "amount" and "left" count the quote coin, whatever base quantity its
    // order was given from a price.
    const bool quote_sized = spot && found.order.side == zv_core::OrderSide::Buy &&
                             placement_fate::record_text(found.order.orig, "type") == "market";
    if (quote_sized)
        return placement_fate::update_of_quote_sized_buy(exchange, pair, found, quote_sized_buy(found.order.orig));
    // Refused as lacking its quantity before its progress is read.
    if (!(found.order.quantity.value_or(0.0) > 0)) return placement_fate::update_of_found(exchange, pair, found, {});
    auto progress = progress_of(found.order.orig, *found.order.quantity, spot);
    if (!progress) return base::fail(std::move(progress).error());
    progress->updated = updated_of(found.order.orig);
    return placement_fate::update_of_found(exchange, pair, found, *progress);
}

/// An order a futures look-up found for its latest update: a plain order, or a trigger order with,
/// once its trigger placed one, the order it placed (`placed`), whose fill is the trigger order's.
struct FoundForUpdate {
    placement_fate::Held<base::json::Value> order;
    std::optional<placement_fate::Held<base::json::Value>> placed;
};

/// The order a trigger order's record names as the one it placed once it fired.
struct NamedPlacedOrder {
    std::string id;
};

/// The order the trigger order `record` (in written form) placed once it fired, as Gate.io
/// documents its price-triggered orders (https://github.com/gate/gateapi-python,
/// docs/FuturesPriceTriggeredOrder.md): "finished" as "succeeded", the order created on its
/// trigger its "trade_id". Its "me_order_id" names another order, the one an order
/// take-profit/stop-loss belongs to, never one it placed. None before it fired, or when its record
/// names no order.
inline std::optional<NamedPlacedOrder> order_placed_by_trigger(const base::json::Value& record) {
    if (placement_fate::record_text(record, "status") != "finished" ||
        placement_fate::record_text(record, "finish_as") != "succeeded")
        return std::nullopt;
    std::string id = placement_fate::record_text(record, "trade_id");
    if (id.empty() || id == "0") return std::nullopt;
    return NamedPlacedOrder{std::move(id)};
}

/// How long after the second a trigger order fired in the order its trigger placed is created:
/// within that second, and one more for the order book taking it.
inline constexpr double trigger_placing_seconds = 2.0;

/// Whether an order is the one a trigger order placed, as far as their records tell.
enum class PlacedByTrigger {
    No,
    Yes,
    /// The trigger fired naming no order, and when it fired, or when the order was created, is
    /// not said: the order may be the one it placed, or another.
    Maybe,
};

/// Whether `order` is the order the trigger order `trigger` placed: the one its record names
/// (order_placed_by_trigger), or, where its record names none once it fired, one under its text
/// created as it fired, from half a second before the moment its "finish_time" says (a time said
/// to the millisecond is written as the firing ends, a moment after the order it placed was
/// created) to trigger_placing_seconds after that moment's second. Gate.io documents
/// "finish_time" as a float of seconds with no word of rounding: a whole second said tells the
/// firing only to within a second either side, and the window opens a second wider each way. A
/// plain order of the same text created before it fired, or later, is another order; one whose
/// creation or whose trigger's firing is not said (or is said to come later than now, beyond the
/// clocks' window) may be either (Maybe).
inline PlacedByTrigger placed_by_trigger(const zv_core::UnifiedOrder<base::json::Value>& trigger,
                                         const placement_fate::Held<base::json::Value>& order) {
    if (const std::optional<NamedPlacedOrder> placed = order_placed_by_trigger(trigger.orig))
        return placed->id == order.order.exchange_order_id.value ? PlacedByTrigger::Yes : PlacedByTrigger::No;
    const bool same_text = order.order.client_order_id.value == trigger.client_order_id.value;
    const bool fired = placement_fate::record_text(trigger.orig, "status") == "finished" &&
                       placement_fate::record_text(trigger.orig, "finish_as") == "succeeded";
    if (!same_text || !fired) return PlacedByTrigger::No;
    const std::optional<double> fired_at = placement_fate::record_number(trigger.orig, "finish_time");
    const std::optional<double> order_created = placement_fate::record_number(order.order.orig, "create_time");
    if (!fired_at || !(*fired_at > 0) || !order_created || !(*order_created > 0)) return PlacedByTrigger::Maybe;
    // A firing or a creation said to come later than now, beyond the clocks' window (a count in
    // milliseconds, a time ahead), says nothing of when it came.
    const double now_seconds = static_cast<double>(base::time::to_unix_millis(base::time::now())) / 1000.0;
    const double clock_window_seconds = static_cast<double>(placement_fate::clock_skew(trigger.exchange).count()) / 1000.0;
    if (*fired_at > now_seconds + clock_window_seconds || *order_created > now_seconds + clock_window_seconds)
        return PlacedByTrigger::Maybe;
    const double fired_second = std::floor(*fired_at);
    const bool whole_second = fired_second == *fired_at;
    const double opens = whole_second ? fired_second - 1.5 : std::min(fired_second, *fired_at - 0.5);
    const double closes = fired_second + (whole_second ? 1.0 : 0.0) + trigger_placing_seconds;
    return *order_created >= opens && *order_created < closes ? PlacedByTrigger::Yes : PlacedByTrigger::No;
}

/// Why the look-up of order `order_id` under `text` fails when trigger order `trigger_id` under the
/// text may have placed it (PlacedByTrigger::Maybe): it is neither the trigger order's nor a plain
/// order, as far as their records tell.
inline Error placer_unknown(const std::string& order_id, const std::string& text, const std::string& trigger_id) {
    return Error(zv_core::ExchangeError(
        zv_core::ExchangeErrorType::Unknown,
        fmt::format("Unable to tell what placed order {0} under text \"{1}\": it may be a plain order placed under "
                    "the text or the one trigger order {2} placed once it fired, whose record names no order it "
                    "placed, and when it fired or when order {0} was created is not said (or not yet possible)",
                    order_id, text, trigger_id),
        std::nullopt));
}

/// How much of a contract's finished list walk_listed_by_text reads.
enum class FinishedRead {
    /// Its first page: a placement of a moment ago is among its newest orders.
    Newest,
    /// Every page (paced, within the list's budget): a trigger order created long ago that fired
    /// a moment ago lies as deep in the list as its creation.
    Whole,
};

/// Offers `take` each order of a contract's lists whose client id (its text) is `text`, the open
/// ones (every page) then the finished ones (as `finished` says), until `take` says it needs no
/// more (returns true). `list_in(query)` reads the orders of one list, the query naming
/// "contract" and "status" (and "offset" for one page); a list that fails, or runs past its
/// budget, fails the walk.
template <class ListIn, class Take>
Task<Result<base::Unit>> walk_listed_by_text(std::string contract, std::string text, ListIn list_in, Take take,
                                             FinishedRead finished = FinishedRead::Newest) {
    for (const std::string_view status : {std::string_view("open"), std::string_view("finished")}) {
        QueryParams query;
        query.emplace("contract", contract);
        query.emplace("status", std::string(status));
        if (status == "finished" && finished == FinishedRead::Newest) query.emplace("offset", "0");
        auto listed = co_await list_in(std::move(query));
        if (!listed) co_return base::fail(std::move(listed).error());
        for (auto& order : *listed)
            if (order.client_order_id.value == text && take(std::move(order))) co_return base::Unit{};
    }
    co_return base::Unit{};
}

/// The first order walk_listed_by_text finds under `text`, for an order Gate.io asks by its own id
/// alone (a trigger order, an option order); none when neither list holds one.
template <class ListIn>
Task<Result<std::optional<zv_core::UnifiedOrder<base::json::Value>>>> find_listed_by_text(std::string contract,
                                                                                         std::string text,
                                                                                         ListIn list_in) {
    std::optional<zv_core::UnifiedOrder<base::json::Value>> found;
    auto walked = co_await walk_listed_by_text(std::move(contract), std::move(text), std::move(list_in),
                                               [&found](zv_core::UnifiedOrder<base::json::Value> order) {
                                                   found = std::move(order);
                                                   return true;
                                               });
    if (!walked) co_return base::fail(std::move(walked).error());
    co_return found;
}

/// Every order walk_listed_by_text finds under `text`, reading the finished list as `finished`
/// says: a text may be reused, and each order under it is one to consider.
template <class ListIn>
Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> all_listed_by_text(
    std::string contract, std::string text, ListIn list_in, FinishedRead finished) {
    std::vector<zv_core::UnifiedOrder<base::json::Value>> out;
    auto walked = co_await walk_listed_by_text(
        std::move(contract), std::move(text), std::move(list_in),
        [&out](zv_core::UnifiedOrder<base::json::Value> order) {
            out.push_back(std::move(order));
            return false;
        },
        finished);
    if (!walked) co_return base::fail(std::move(walked).error());
    co_return out;
}

/// The pair as Gate.io writes it in its answers ("BTC_USDT").
inline std::string gate_symbol(const zv_core::CurrencyPair& pair) { return pair.join('_'); }

/// A batch element whose "succeeded" is JSON false, as its own orig ("label" and "message" say
/// why); nothing for any other element.
inline std::optional<base::json::Value> refused_element(const base::json::Value& element) {
    const base::json::Value* succeeded = element.find("succeeded");
    if (succeeded != nullptr && succeeded->is_bool() && !succeeded->boolean()) return element;
    return std::nullopt;
}

/// The elements of a batch answer, which must be a JSON array.
inline Result<base::json::Value::Array> batch_elements(std::string_view content, std::string_view what) {
    auto parsed = base::json::parse(content);
    if (!parsed) return base::fail(Error(zv_core::ExchangeError::parsing(std::string(what) + parsed.error().to_string())));
    if (!parsed->is_array())
        return base::fail(Error(zv_core::ExchangeError::parsing(std::string(what) + "invalid type: expected a list")));
    return std::move(parsed->elements());
}

/// A cancel-all's answer, the list of the orders it reached: done when no entry says
/// "succeeded" false, else a failure naming each such order by its id and Gate.io's message. An
/// answer that is no list is a ParsingError led by `what`: which orders went is not known.
Result<base::Unit> cancel_all_verdict(std::string_view content, std::string_view what);

/// The answer to a batch, entry by entry (batch_entries), each entry paired with its request
/// by "text" where it carries one, else by place: a refused element keeps the request it pairs
/// with, whatever else it lacks; every other element reads as Record and converts, or is
/// returned with its "id" and "text" and itself as orig when it does not.
template <class Record, class Request, class Convert>
Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>> batch_answer_orders(
    std::string_view content, std::string_view what, const std::vector<Request>& requests, zv_core::Exchange exchange,
    Convert convert) {
    auto elements = batch_elements(content, what);
    if (!elements) return base::fail(std::move(elements).error());
    return batch_entries::entry_by_entry(
        *elements, requests, exchange, gate_symbol, refused_element,
        [&](const base::json::Value& element) -> Result<zv_core::UnifiedOrder<base::json::Value>> {
            auto record = base::json::read<Record>(element);
            if (!record)
                return base::fail(Error(zv_core::ExchangeError::parsing(std::string(what) + record.error().to_string())));
            return convert(*record);
        },
        batch_entries::EntryKeys{"id", "text"});
}

// ---- positions and the cross-margin account ----------------------------------------------------

/// A futures position as Gate.io's REST answer reports it (the stream's positions convert
/// through it too). What the unified position is made of is required, every number a number or
/// numeric text (sizes with fractions on decimal contracts); members that only describe, the
/// unrealised PnL and the margin-mode members may be absent.
struct FuturesPosition {
    std::string contract;
    double entry_price = 0.0;
    double history_pnl = 0.0;
    double history_point = 0.0;
    double last_close_pnl = 0.0;
    double leverage = 0.0;
    double leverage_max = 0.0;
    double liq_price = 0.0;
    double maintenance_rate = 0.0;
    double margin = 0.0;
    std::string mode;
    double realised_pnl = 0.0;
    double realised_point = 0.0;
    double risk_limit = 0.0;
    double size = 0.0;
    std::optional<std::uint64_t> user;
    std::optional<double> unrealised_pnl;
    std::optional<double> cross_leverage_limit;
    std::optional<std::string> pos_margin_mode;
};

/// The margin mode a position tells: "pos_margin_mode" ("cross" or "isolated") when it carries
/// one, else by its leverage (0 is cross margin, any other isolated margin).
std::optional<zv_core::PositionMargin> position_margin_of(std::optional<std::string_view> pos_margin_mode,
                                                          double leverage);

/// The unified position; `quanto_multiplier` is the contract's (absent: the contract is unknown).
/// Mode "single" gives OneWayLong/OneWayShort by the sign of the size, "dual_long" HedgeLong,
/// "dual_short" HedgeShort; any other mode fails. The unrealised PnL is 0 when absent.
Result<zv_core::UnifiedPosition> futures_position_to_unified(const FuturesPosition& position,
                                                             std::optional<double> quanto_multiplier,
                                                             zv_core::Exchange exchange);


}  // namespace zv_exchanges::gateio

template <>
struct base::json::Codec<zv_exchanges::gateio::FuturesPosition>
    : base::json::RecordCodec<zv_exchanges::gateio::FuturesPosition> {
    using T = zv_exchanges::gateio::FuturesPosition;
    static constexpr std::string_view name = "Position";
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        namespace de = zv_core::utils::deserializer;
        return std::make_tuple(
            base::json::field("contract", &T::contract), number("entry_price", &T::entry_price, by),
            number("history_pnl", &T::history_pnl, by).defaulted(),
            number("history_point", &T::history_point, by).defaulted(),
            number("last_close_pnl", &T::last_close_pnl, by).defaulted(), number("leverage", &T::leverage, by),
            number("leverage_max", &T::leverage_max, by).defaulted(), number("liq_price", &T::liq_price, by),
            number("maintenance_rate", &T::maintenance_rate, by).defaulted(), number("margin", &T::margin, by),
            base::json::field("mode", &T::mode), number("realised_pnl", &T::realised_pnl, by),
            number("realised_point", &T::realised_point, by).defaulted(),
            number("risk_limit", &T::risk_limit, by).defaulted(), number("size", &T::size, by),
            base::json::field("user", &T::user),
            base::json::field("unrealised_pnl", &T::unrealised_pnl)
                .read_with(&de::deserialize_optional_string_or_float)
                .defaulted(),
            base::json::field("cross_leverage_limit", &T::cross_leverage_limit)
                .read_with(&de::deserialize_optional_string_or_float)
                .defaulted(),
            base::json::field("pos_margin_mode", &T::pos_margin_mode));
    }();
};
