#include "exchanges/bybit/rest/v5_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <limits>
#include <map>
#include <set>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "zv_core/utils/time.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Awaited calls take named values, never braced temporaries, which g++ 12 destroys twice.

namespace zv_exchanges::bybit::rest {
namespace {

using base::json::Value;
using zv_core::client::rest::ExtraHeaders;
using zv_core::client::rest::RestResponse;

/// The kinds of spot order Bybit's cancel-all takes one at a time, by "orderFilter".
constexpr const char* spot_order_filters[] = {"Order", "tpslOrder", "StopOrder", "OcoOrder", "BidirectionalTpslOrder"};
/// The most orders Bybit cancels in one cancel-all call (futures, and spot on a classic account).
constexpr std::size_t cancel_all_limit = 500;
/// How many full cancel-all answers are followed by another call before korvane stops asking.
constexpr std::size_t max_cancel_all_calls = 20;

/// The error of a replace whose cancel was taken and whose new order was not placed: it names
/// the cancelled order, with the placement's kind and code (a time-out stays of unknown fate).
Error replacement_lost(const std::string& cancelled_id, Error placement) {
    const std::string lead = "Order " + cancelled_id + " was cancelled and its replacement was not placed: ";
    if (const zv_core::ExchangeError* exchange = placement.exchange_error()) {
        zv_core::ExchangeError error = *exchange;
        error.message = lead + error.message;
        return error;
    }
    return Error(lead + placement.to_string());
}

/// The error of a cancel-all whose every call came back full: Bybit may hold more orders.
Error orders_may_remain() {
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown,
                                  fmt::format("Orders may remain open: each of {} cancel-all calls cancelled {}",
                                              max_cancel_all_calls, cancel_all_limit),
                                  std::nullopt);
}

/// The error of a cancel-all answer whose "success" is not "1", naming the orders it lists.
Error cancel_all_refused(const models::CancelAllResult& result) {
    std::vector<std::string> named;
    for (const models::CancelOrderResult& order : result.list)
        named.push_back(order.order_id.empty() ? order.order_link_id : order.order_id);
    return cancel_all_outcome::not_cancelled("Bybit answered success \"" + result.success.value_or("") + "\"; orders",
                                             named);
}

template <class Market>
Error not_supported(std::string_view operation) {
    return rest::not_supported(Market::exchange, operation);
}

template <class Market>
Error yet_to_implement(std::string_view operation) {
    return rest::yet_to_implement(Market::exchange, operation);
}

template <class Market>
std::optional<std::string_view> category_if(bool with_category) {
    if (with_category) return Market::category;
    return std::nullopt;
}

/// The instrument of a symbol, or "This currency pair is invalid: <pair>".
template <class Market>
Result<LotSize> lot_size_of(const MarketCore<Market>& core, const std::string& symbol,
                            const zv_core::CurrencyPair& shown) {
    auto found = core.symbol_info().find(symbol);
    if (found == core.symbol_info().end()) return base::fail(Error("This currency pair is invalid: " + shown.debug()));
    return Market::lot_size(found->second);
}

/// The symbol a placement or amendment sends and the pair its refusal shows: the option
/// market names the option ({base, date-price-type}), the others the pair.
template <class Market>
Result<std::pair<std::string, zv_core::CurrencyPair>> order_symbol_of(
    const zv_core::CurrencyPair& pair, const std::optional<zv_core::ExtraParams>& extra_params) {
    if constexpr (Market::exchange == zv_core::Exchange::BybitOption) {
        auto option = models::option_symbol(pair.base, extra_params);
        if (!option) return base::fail(Error(std::move(option).error()));
        return std::pair{std::move(option->text), std::move(option->pair)};
    } else {
        return std::pair{pair.join(std::nullopt), pair};
    }
}

/// The batch body {"category": .., "request": [items]}, an item made of each request, or the
/// first request's refusal.
template <class Market, class Request, class MakeItem>
Result<Value> batch_body(const std::vector<Request>& requests, MakeItem make_item) {
    Value::Array items;
    items.reserve(requests.size());
    for (const auto& request : requests) {
        auto item = make_item(request);
        if (!item) return base::fail(std::move(item).error());
        items.push_back(std::move(*item));
    }
    Value body = Value::object();
    body.insert("category", std::string(Market::category));
    body.insert("request", Value(std::move(items)));
    return body;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<ExtraHeaders> headers_if_any(ExtraHeaders headers) {
    if (headers.empty()) return std::nullopt;
    return headers;
}

/// The queries of a list request. Bybit's linear lists need one of `naming` ("symbol",
/// "settleCoin", and "baseCoin" for orders); a query naming none of them is asked once per settle
/// coin of the market (in the coins' order), otherwise it is asked as it is.
template <class Market, class InstrumentMap>
std::vector<QueryParams> settle_coin_queries(QueryParams query, const InstrumentMap& instruments,
                                             std::span<const std::string_view> naming) {
    if constexpr (requires { Market::settle_coins(instruments); }) {
        const bool named = std::any_of(naming.begin(), naming.end(),
                                       [&](std::string_view key) { return query.contains(std::string(key)); });
        if (!named) {
            std::vector<QueryParams> queries;
            for (std::string& coin : Market::settle_coins(instruments)) {
                QueryParams coin_query = query;
                coin_query["settleCoin"] = std::move(coin);
                queries.push_back(std::move(coin_query));
            }
            return queries;
        }
    }
    return {std::move(query)};
}

/// Bybit's answer that it holds no open order under the id: 110001 "order not exists or too late
/// to cancel", and spot's 170213 "Order does not exist.".
bool names_no_order(const Error& error) {
    const auto* exchange = error.exchange_error();
    return exchange != nullptr && exchange->code && (*exchange->code == 110001 || *exchange->code == 170213);
}

/// Bybit's realtime order list (its open orders, and with openOnly its recent closed ones) and
/// its order history, whose records have the realtime list's form.
constexpr std::string_view realtime_orders_path = "/v5/order/realtime";
constexpr std::string_view order_history_path = "/v5/order/history";

/// What names an order list, and a position list, to Bybit.
constexpr std::string_view order_list_names[] = {"symbol", "baseCoin", "settleCoin"};
constexpr std::string_view position_list_names[] = {"symbol", "settleCoin"};

Result<base::time::UtcDateTime> time_of_millis(std::uint64_t millis, std::string_view what) {
    auto time = conversions::time_of_millis(millis);
    if (!time) return base::fail(Error(fmt::format("Invalid {}: {}", what, millis)));
    return *time;
}

}  // namespace

template <class Market>
Task<BuildResult<V5Client<Market>>> V5Client<Market>::create(std::string api_key, std::string api_secret,
                                                               zv_core::Environment environment,
                                                               std::optional<std::string> client_id,
                                                               std::optional<std::uint64_t> recv_window,
                                                               client::SharedCache cache,
                                                               zv_core::client::rest::RestClientOptions options) {
    auto core = co_await Core::create(std::move(api_key), std::move(api_secret), environment, std::move(client_id),
                                      recv_window, std::move(cache), std::move(options));
    if (!core) co_return base::fail(std::move(core).error());
    co_return V5Client(std::move(*core));
}

// ---- orders ------------------------------------------------------------------------------------

template <class Market>
Result<Value> V5Client<Market>::placement_body(const zv_core::OrderRequest& request, bool batch_entry,
                                               ExtraHeaders* headers) const {
    const OrderBodyRules& rules = [&]() -> const OrderBodyRules& {
        if constexpr (requires { Market::batch_order_rules; })
            if (batch_entry) return Market::batch_order_rules;
        return Market::order_rules;
    }();
    KV_TRY(check_order_type(rules, request.order_type));
    auto [symbol, shown] = KV_TRY((order_symbol_of<Market>(request.currency_pair, request.extra_params)));
    const LotSize lot = KV_TRY(lot_size_of<Market>(*this, symbol, shown));
    return order_body(rules, request, std::move(symbol), lot, category_if<Market>(!batch_entry), headers);
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> V5Client<Market>::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    ExtraHeaders headers;
    auto body = placement_body(request, false, &headers);
    if (!body) co_return base::fail(std::move(body).error());
    auto envelope = co_await this->template post_read<models::Response<models::CreateOrderResult>>(
        "/v5/order/create", std::move(*body), std::move(headers), "place_order", std::move(description),
        "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::to_unified_order(*envelope, request, Market::exchange);
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> V5Client<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error("Symbol is required!"));
    auto symbol = Market::symbol_of(*request.currency_pair, request.extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    Value body = rest::cancel_body(request.order_id, std::move(*symbol), Market::category);
    bool filter_named = false;
    if constexpr (Market::cancel_copies_order_filter) {
        if (request.extra_params)
            if (auto filter = request.extra_params->find("orderFilter"); filter != request.extra_params->end()) {
                body.insert("orderFilter", filter->second);
                filter_named = true;
            }
    }
    Value stop_body = body;
    auto envelope = co_await this->template post_read<models::Response<models::CancelOrderResult>>(
        "/v5/order/cancel", std::move(body), std::nullopt, "cancel_order", "Cancel order", "Unable to parse order: ");
    if constexpr (Market::cancel_copies_order_filter) {
        // On spot a cancel without a filter reaches the ordinary orders only; an id that Bybit
        // does not find there may be a stop's, which only the StopOrder filter reaches.
        if (!envelope && !filter_named && names_no_order(envelope.error())) {
            stop_body.insert("orderFilter", "StopOrder");
            envelope = co_await this->template post_read<models::Response<models::CancelOrderResult>>(
                "/v5/order/cancel", std::move(stop_body), std::nullopt, "cancel_order", "Cancel order",
                "Unable to parse order: ");
        }
    }
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return models::cancel_to_unified_order(*envelope, Market::exchange);
}

template <class Market>
Task<Result<base::Unit>> V5Client<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                             std::optional<zv_core::ExtraParams> extra_params) const {
    auto symbol = Market::symbol_of(pair, extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    Value body = Value::object();
    body.insert("category", std::string(Market::category));
    body.insert("symbol", std::move(*symbol));
    bool filter_named = false;
    if (extra_params) {
        for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
            if (auto found = extra_params->find(key); found != extra_params->end()) {
                body.insert(key, found->second);
                filter_named = filter_named || std::string_view(key) == "orderFilter";
            }
    }
    // On spot Bybit cancels one kind of order a call, the ordinary ones ("Order") unless told
    // another filter: every kind it documents takes a call of its own. Every call is sent, even
    // after one failed, and the whole fails naming each that did.
    std::vector<std::pair<std::string, Value>> calls;
    if (Market::cancel_copies_order_filter && !filter_named) {
        for (const std::string_view filter : spot_order_filters) {
            Value each = body;
            if (filter != "Order") each.insert("orderFilter", std::string(filter));  // Bybit's default
            calls.emplace_back(std::string(filter), std::move(each));
        }
    } else {
        calls.emplace_back(std::string(Market::category), std::move(body));
    }
    std::vector<cancel_all_outcome::Failure> failures;
    for (auto& [filter, each] : calls) {
        auto done = co_await cancel_all_call(std::move(each));
        if (!done) failures.push_back({"orderFilter " + filter, std::move(done).error()});
    }
    co_return cancel_all_outcome::combined("Cancel all orders", std::move(failures), calls.size() == 1);
}

template <class Market>
Task<Result<base::Unit>> V5Client<Market>::cancel_all_call(Value body) const {
    for (std::size_t call = 0; call < max_cancel_all_calls; ++call) {
        Value sent = body;
        auto envelope = co_await this->template post_read<models::Response<models::CancelAllResult>>(
            "/v5/order/cancel-all", std::move(sent), std::nullopt, "cancel_all_orders", "Cancel all order",
            "Unable to parse cancel all orders: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        const models::CancelAllResult& result = envelope->result;
        // "success" "1" is done and "0" is not (bybit-exchange.github.io/docs/v5/order/cancel-all);
        // an answer without it lists what Bybit cancelled, as its spread API's does, where the
        // field "can be ignored" (bybit-exchange.github.io/docs/v5/spread/trade/cancel-all).
        if (result.success && *result.success != "1") co_return base::fail(cancel_all_refused(result));
        // Bybit cancels at most so many orders a call, chosen at random: a full answer may leave
        // orders open, and only asking again tells.
        if (result.list.size() < cancel_all_limit) co_return base::Unit{};
    }
    co_return base::fail(orders_may_remain());
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> V5Client<Market>::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    if constexpr (Market::replacement == Replacement::None) {
        co_return base::fail(not_supported<Market>("replace_order"));
    } else if constexpr (Market::replacement == Replacement::CancelThenPlace) {
        // The new order is built and checked whole before the old one is cancelled, so a refused
        // replacement leaves the old order in place.
        const auto& extras = request.extra_params;
        const auto new_id = extras ? extras->find("new_client_order_id") : zv_core::ExtraParams::const_iterator{};
        if (!extras || new_id == extras->end()) co_return base::fail(Error("new_client_order_id is required!"));
        zv_core::OrderRequest order;
        order.currency_pair = request.currency_pair;
        order.side = request.side;
        const auto type = extras->find("order_type");
        const bool market = type != extras->end() && lower_ascii(type->second) == "market";
        order.order_type = market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
        order.time_in_force = request.time_in_force.value_or(zv_core::TimeInForce::GTC);
        order.quantity = request.quantity;
        order.client_order_id = zv_core::ClientOrderId(new_id->second);
        order.price = request.price;
        order.reduce_only = request.reduce_only;
        order.post_only = request.post_only.value_or(false);
        order.hedge_mode = request.hedge_mode;
        order.extra_params = request.extra_params;
        ExtraHeaders headers;
        auto checked = placement_body(order, false, &headers);
        if (!checked) co_return base::fail(std::move(checked).error());

        // The replacement is a plain order: a stop replaced so would lose its trigger and may fill
        // at once. A stop is refused unsent, and the cancel asks the ordinary orders alone, so the
        // id of a resting stop is not found and nothing changes.
        if (request.order_type && request.order_type->is_stop())
            co_return base::fail(Error("A spot stop cannot be replaced: cancel it and place the new stop"));
        const std::string old_id = zv_core::order_id_string(request.order_id);
        auto symbol = Market::symbol_of(request.currency_pair, std::nullopt);
        if (!symbol) co_return base::fail(std::move(symbol).error());
        Value cancel_body = rest::cancel_body(request.order_id, std::move(*symbol), Market::category);
        auto cancelled = co_await this->template post_read<models::Response<models::CancelOrderResult>>(
            "/v5/order/cancel", std::move(cancel_body), std::nullopt, "cancel_order", "Cancel order",
            "Unable to parse order: ");
        if (!cancelled) co_return base::fail(std::move(cancelled).error());
        auto placed = co_await place_order(std::move(order));
        if (!placed) {
            KV_ERROR(Market::log_target, "Order {} is cancelled but its replacement was not placed: {}",
                     old_id, placed.error().to_string());
            co_return base::fail(replacement_lost(old_id, std::move(placed).error()));
        }
        zv_core::UnifiedOrder<models::CreateOrderResult>& p = *placed;
        co_return zv_core::UnifiedOrder<models::ReplaceOrderResult>{
            std::move(p.exchange_order_id),
            std::move(p.client_order_id),
            std::move(p.symbol),
            p.time_in_force,
            p.side,
            std::move(p.order_type),
            p.exchange,
            p.price,
            p.quantity,
            p.is_reduce_only,
            models::ReplaceOrderResult{std::move(p.orig.order_id), std::move(p.orig.order_link_id)}};
    } else {
        std::string description = "Replace order for " + request.debug();
        auto symbol = order_symbol_of<Market>(request.currency_pair, request.extra_params);
        if (!symbol) co_return base::fail(std::move(symbol).error());
        auto lot = lot_size_of<Market>(*this, symbol->first, request.currency_pair);
        if (!lot) co_return base::fail(std::move(lot).error());
        auto body = amend_body(request, std::move(symbol->first), *lot, Market::category);
        if (!body) co_return base::fail(std::move(body).error());
        ExtraHeaders headers;
        if (request.extra_params) {
            if constexpr (Market::referer_on_amend) {
                if (auto referer = request.extra_params->find("Referer"); referer != request.extra_params->end())
                    headers.emplace("Referer", referer->second);
            } else {
                for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
                    if (auto found = request.extra_params->find(key); found != request.extra_params->end())
                        body->insert(key, found->second);
            }
        }
        std::optional<ExtraHeaders> sent_headers;
        if constexpr (Market::referer_on_amend) sent_headers = std::move(headers);
        auto envelope = co_await this->template post_read<models::Response<models::ReplaceOrderResult>>(
            "/v5/order/amend", std::move(*body), std::move(sent_headers), "replace_order", std::move(description),
            "Unable to parse order: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        co_return models::replace_to_unified_order(*envelope, request, Market::exchange);
    }
}

// ---- queries -----------------------------------------------------------------------------------

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> V5Client<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return list_orders(realtime_orders_path, "open order", "get_open_orders", "Get open orders", std::move(pair),
                       std::move(extra_params));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> V5Client<Market>::list_orders(
    std::string_view path, std::string_view list, std::string_view operation, std::string_view description,
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::uint64_t page_size = 20;
    if (extra_params) {
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) {
            auto size = base::text::parse_u64(limit->second);
            if (!size)
                co_return base::fail(Error(fmt::format("Unable to parse limit value: {}, error: {}",
                                                       base::text::debug_quoted(limit->second), size.error().message())));
            page_size = *size;
        }
    }

    QueryParams query{{"category", std::string(Market::category)}};
    if (pair) {
        auto symbol = Market::symbol_of(*pair, extra_params);
        if (!symbol) co_return base::fail(std::move(symbol).error());
        query["symbol"] = std::move(*symbol);
    }
    if (extra_params) {
        for (const auto& [key, value] : *extra_params) {
            if (key == "baseCoin" || key == "settleCoin" || key == "orderId" || key == "orderLinkId" ||
                key == "orderFilter" || key == "cursor") {
                query[key] = value;
            } else if (key == "openOnly") {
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

    // Bybit pages every category's list: every page is read, up to a short page or an empty
    // cursor, unless the caller names a page (its "cursor"), which is read alone. A market that
    // needs a symbol or a coin is asked once per settle coin when the caller names neither, and
    // the lists are merged.
    const bool named_page = query.contains("cursor");
    std::vector<models::GetOrderData> orders;
    pages::ListedOnce listed;
    std::optional<models::GetOrderResult> last_page;
    std::vector<QueryParams> queries =
        settle_coin_queries<Market>(std::move(query), this->symbol_info(), order_list_names);
    for (const QueryParams& coin_query : queries) {
        auto read = co_await pages::every_page(
            Market::exchange, std::string(list), [&](const pages::Next& cursor) -> Task<Result<pages::Next>> {
                QueryParams page_query = coin_query;
                if (cursor) page_query["cursor"] = *cursor;
                auto envelope = co_await this->template get_read<models::Response<models::GetOrderResult>>(
                    path, std::move(page_query), operation, std::string(description), "Unable to parse order: ");
                if (!envelope) co_return base::fail(std::move(envelope).error());
                models::GetOrderResult& page = envelope->result;
                const std::size_t count = page.list.size();
                for (auto& order : page.list)
                    if (listed.first(order.order_id)) orders.push_back(std::move(order));
                pages::Next next;
                if (!named_page && count >= page_size && !page.next_page_cursor.empty()) next = page.next_page_cursor;
                last_page = std::move(page);
                co_return next;
            });
        if (!read) co_return base::fail(std::move(read).error());
    }
    if (!last_page) co_return std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>{};
    last_page->list = std::move(orders);
    auto unified = models::to_unified_orders(std::move(*last_page));
    if (!unified) co_return base::fail(Error(std::move(unified).error()));
    co_return std::move(*unified);
}

template <class Market>
Task<Result<std::optional<placement_fate::Held<Value>>>> V5Client<Market>::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    // The placement's own extras name its symbol where the market needs them; the listing's
    // other filters are not the placement's.
    zv_core::ExtraParams extra;
    if (request.extra_params) extra = *request.extra_params;
    for (const char* key : {"baseCoin", "settleCoin", "orderId", "cursor", "openOnly", "limit"}) extra.erase(key);
    extra["orderLinkId"] = client_id;
    if (Market::cancel_copies_order_filter && request.order_type.is_stop() && !extra.contains("orderFilter"))
        extra["orderFilter"] = "StopOrder";
    // Bybit's realtime list holds the open orders by default, and its most recent closed ones
    // (filled, cancelled, rejected) only with openOnly; after a release or restart of Bybit's
    // servers a unified account's closed orders are in its order history alone. A placement
    // whose answer was lost has often filled at once (a market order): the three are asked in
    // turn, up to the first that holds an order under the id.
    // The closed list is asked with openOnly 1 on every category: Bybit's value for UTA 2.0, where
    // inverse contracts trade in the unified account too, and for UTA 1.0 but its inverse
    // contracts. Its 2 is for those and for classic accounts, whose order history holds every
    // status, open and closed: there the history, asked last, finds the order.
    struct Read {
        std::string_view path;
        std::string_view list;
        std::string_view description;
        std::optional<std::string_view> open_only;
    };
    const Read reads[] = {
        {realtime_orders_path, "open order", "Look up an open order", std::nullopt},
        {realtime_orders_path, "closed order", "Look up a closed order", "1"},
        {order_history_path, "order of the order history", "Look up the order history", std::nullopt},
    };
    // A stop and a plain order may share the id, listed together (a market whose lists are not
    // asked by kind): the lists are read on until one holds an order of the kind placed.
    placement_fate::OwnKindFirst<placement_fate::Held<Value>> own(request);
    for (const Read& read : reads) {
        zv_core::ExtraParams asked = extra;
        if (read.open_only) asked["openOnly"] = std::string(*read.open_only);
        auto listing = list_orders(read.path, read.list, "find_placed", read.description, request.currency_pair,
                                   std::move(asked));
        auto orders = co_await std::move(listing);
        // A list that fails after one gave an order of the other kind: that order, as the look-up
        // read before it asked on (a placement's look-up then tells it apart, as another order).
        if (!orders) {
            if (auto held = own.take()) co_return Found(std::move(*held));
            co_return base::fail(std::move(orders).error());
        }
        for (auto& order : *orders) {
            if (order.client_order_id.value != client_id) continue;
            Value record;
            std::optional<base::time::UtcDateTime> created;
            for (const models::GetOrderData& data : order.orig->list) {
                if (data.order_id != order.exchange_order_id.value) continue;
                record = base::json::to_value(data);
                created = placement_fate::created_at_millis(static_cast<std::int64_t>(data.created_time));
            }
            const std::optional<zv_core::OrderType> kind = order.order_type;
            placement_fate::Held<Value> held{
                zv_core::UnifiedOrder<Value>{std::move(order.exchange_order_id), std::move(order.client_order_id),
                                             std::move(order.symbol), order.time_in_force, order.side,
                                             std::move(order.order_type), order.exchange, order.price, order.quantity,
                                             order.is_reduce_only, std::move(record)},
                created};
            if (own.offer(std::move(held), kind)) co_return own.take();
        }
    }
    co_return own.take();
}

template <class Market>
Result<zv_core::UnifiedOrderUpdate> V5Client<Market>::order_update_of(
    const zv_core::CurrencyPair& pair, const placement_fate::Held<Value>& found) const {
    auto read = base::json::read<models::GetOrderData>(found.order.orig);
    if (!read) return base::fail(Error("Unable to read the order found: " + read.error().to_string()));
    const models::GetOrderData& record = *read;
    auto status = base::json::read<::bybit::ws::OrderStatus>(Value(record.order_status));
    if (!status)
        return base::fail(Error(fmt::format("Bybit order {}: status \"{}\" is unknown", record.order_id,
                                            record.order_status)));
    ::bybit::ws::Order order;
    order.category = std::string(Market::category);
    order.order_id = record.order_id;
    order.order_link_id = record.order_link_id;
    if (!record.is_leverage.empty()) order.is_leverage = record.is_leverage;
    order.block_trade_id = record.block_trade_id;
    order.symbol = record.symbol;
    order.price = record.price;
    order.qty = record.qty;
    order.side = record.side == zv_core::OrderSide::Buy ? ::bybit::ws::OrderSide::Buy : ::bybit::ws::OrderSide::Sell;
    // An index past the three Bybit documents is kept past them, and refused as unknown.
    order.position_idx = static_cast<std::uint8_t>(std::min<std::uint64_t>(record.position_idx, 3));
    order.order_status = *status;
    order.cancel_type = record.cancel_type;
    order.reject_reason = record.reject_reason;
    order.avg_price = record.avg_price;
    order.leaves_qty = record.leaves_qty;
    order.leaves_value = record.leaves_value;
    order.cum_exec_qty = record.cum_exec_qty.value_or(0.0);
    order.cum_exec_value = record.cum_exec_value.value_or(0.0);
    order.cum_exec_fee = record.cum_exec_fee;
    switch (record.time_in_force) {
        case zv_core::TimeInForce::GTC: order.time_in_force = ::bybit::ws::TimeInForce::GTC; break;
        case zv_core::TimeInForce::IOC: order.time_in_force = ::bybit::ws::TimeInForce::IOC; break;
        case zv_core::TimeInForce::FOK: order.time_in_force = ::bybit::ws::TimeInForce::FOK; break;
        case zv_core::TimeInForce::PostOnly: order.time_in_force = ::bybit::ws::TimeInForce::PostOnly; break;
        case zv_core::TimeInForce::UNKNOWN:
            return base::fail(Error(fmt::format("Bybit order {}: its time in force is unknown", record.order_id)));
    }
    switch (record.order_type.kind()) {
        case zv_core::OrderType::Kind::Market: order.order_type = ::bybit::ws::OrderType::Market; break;
        case zv_core::OrderType::Kind::Limit: order.order_type = ::bybit::ws::OrderType::Limit; break;
        default: order.order_type = ::bybit::ws::OrderType::UNKNOWN; break;
    }
    order.stop_order_type = record.stop_order_type;
    if (record.order_iv) order.order_iv = fmt::format("{}", *record.order_iv);
    order.trigger_price = record.trigger_price;
    order.take_profit = record.take_profit;
    order.stop_loss = record.stop_loss;
    order.tp_trigger_by = record.tp_trigger_by;
    order.sl_trigger_by = record.sl_trigger_by;
    order.trigger_direction = static_cast<std::uint8_t>(std::min<std::uint64_t>(record.trigger_direction, 255));
    order.trigger_by = record.trigger_by;
    order.last_price_on_created = record.last_price_on_created;
    order.reduce_only = record.reduce_only;
    order.close_on_trigger = record.close_on_trigger;
    order.created_time = record.created_time;
    if (record.updated_time != 0) order.updated_time = record.updated_time;
    // Whether a spot market buy's "qty" is in the base coin, as korvane sends its own.
    order.market_unit = record.market_unit;
    // The pair asked names the symbol where its text alone does not (a coin-margined contract).
    const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo> asked{{pair, zv_core::UnifiedSymbolInfo{}}};
    auto update = ::bybit::ws::bybit_order_update_on(std::move(order), Market::exchange, asked);
    if (!update) return base::fail(Error(update.error().message()));
    // The market looked up, where its category is another's too (spot margin trades on spot).
    update->exchange = Market::exchange;
    return std::move(*update);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> V5Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if constexpr (!Market::has_positions) {
        co_return base::fail(open_positions_not_supported());
    } else {
        QueryParams query{{"category", std::string(Market::category)}};
        if (pair) {
            auto symbol = Market::symbol_of(*pair, extra_params);
            if (!symbol) co_return base::fail(std::move(symbol).error());
            query["symbol"] = std::move(*symbol);
        }
        if (extra_params) {
            for (const char* key : {"baseCoin", "settleCoin", "limit", "cursor"})
                if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
        }
        // Bybit lists positions in pages (20 by default): every page is read, up to a short
        // page or an empty cursor, unless the caller names a page (its "cursor").
        const bool named_page = query.contains("cursor");
        std::uint64_t page_size = 20;
        if (auto limit = query.find("limit"); limit != query.end())
            if (auto size = base::text::parse_u64(limit->second)) page_size = *size;
        // Without a symbol or a settle coin, Bybit is asked once per settle coin. Each position
        // (its symbol and position index) once, as every list: one that moves between pages is
        // met again.
        std::vector<models::PositionInfo> positions;
        pages::ListedOnce listed;
        std::vector<QueryParams> queries =
            settle_coin_queries<Market>(std::move(query), this->symbol_info(), position_list_names);
        for (const QueryParams& coin_query : queries) {
            auto read = co_await pages::every_page(
                Market::exchange, "open position", [&](const pages::Next& cursor) -> Task<Result<pages::Next>> {
                    QueryParams page_query = coin_query;
                    if (cursor) page_query["cursor"] = *cursor;
                    auto envelope = co_await this->template get_read<models::Response<models::GetPositionResult>>(
                        "/v5/position/list", std::move(page_query), "get_open_positions", "Get open positions",
                        Market::positions_parse_prefix);
                    if (!envelope) co_return base::fail(std::move(envelope).error());
                    models::GetPositionResult& page = envelope->result;
                    const std::size_t count = page.list.size();
                    for (auto& position : page.list)
                        if (listed.first(position.symbol + "/" + std::to_string(position.position_index)))
                            positions.push_back(std::move(position));
                    if (named_page || count < page_size || page.next_page_cursor.empty()) co_return pages::Next{};
                    co_return pages::Next{page.next_page_cursor};
                });
            if (!read) co_return base::fail(std::move(read).error());
        }
        auto symbols = co_await this->get_symbol_info(std::nullopt, std::nullopt);
        if (!symbols) co_return base::fail(std::move(symbols).error());
        std::vector<zv_core::UnifiedPosition> out;
        out.reserve(positions.size());
        for (const models::PositionInfo& position : positions) {
            auto unified = models::to_unified_positions(position, Market::exchange, *symbols);
            if (!unified) co_return base::fail(Error(std::move(unified).error()));
            out.push_back(std::move(*unified));
        }
        co_return out;
    }
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> V5Client<Market>::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query;
    if (coins && !coins->empty()) query["coin"] = fmt::format("{}", fmt::join(*coins, ","));
    if (!extra_params || !extra_params->contains("account_type"))
        co_return base::fail(Error("Account type is required!"));
    const std::string& account_type = extra_params->at("account_type");
    if (account_type != "UNIFIED" && account_type != "CONTRACT")
        co_return base::fail(Error("Invalid account type, only UNIFIED or CONTRACT are valid!"));
    query["accountType"] = account_type;

    auto envelope = co_await this->template get_read<models::Response<models::GetBalanceResult>>(
        "/v5/account/wallet-balance", std::move(query), "get_account_balance", "Get wallet balance",
        "Unable to parse balance: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto balances = models::to_unified_balance(envelope->result, Market::exchange);
    if (!balances) co_return base::fail(Error(std::move(balances).error()));
    co_return std::move(*balances);
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> V5Client<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const {
    if constexpr (!Market::has_order_book) {
        co_return base::fail(not_supported<Market>("get_order_book_snapshot"));
    } else {
        QueryParams query{{"category", std::string(Market::category)}, {"symbol", pair.join(std::nullopt)}};
        auto response = co_await this->send_get("/v5/market/orderbook", std::move(query), "get_order_book_snapshot",
                                                "Retrieving order book snapshot");
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope = Core::template read<models::Response<models::OrderBookSnapShotData>>(
            *response, Market::order_book_parse_prefix);
        if (!envelope) co_return base::fail(std::move(envelope).error());
        Core::log_response("get_order_book_snapshot", *response);

        const models::OrderBookSnapShotData& book = envelope->result;
        auto info = this->unified_symbol_info().find(book.s);
        if (info == this->unified_symbol_info().end())
            co_return base::fail(Error("cannot find symbol info for symbol: " + book.s));
        auto levels = [](const std::vector<models::Level>& side) {
            std::vector<zv_core::UnifiedOrderBookLevel> out;
            out.reserve(side.size());
            for (const models::Level& level : side) out.push_back({level.price, level.quantity, std::nullopt});
            return out;
        };
        auto timestamp = time_of_millis(book.ts, "order book time");
        if (!timestamp) co_return base::fail(std::move(timestamp).error());
        co_return zv_core::UnifiedOrderBook{info->second.symbol, levels(book.b), levels(book.a),  book.u,
                                            *timestamp,          false,          Market::exchange};
    }
}

template <class Market>
Task<Result<zv_core::UnifiedFundingRate>> V5Client<Market>::get_funding_rate(zv_core::CurrencyPair pair) const {
    if constexpr (!Market::has_funding_rate) {
        co_return base::fail(yet_to_implement<Market>("get_funding_rate"));
    } else {
        std::string description = "Recent Funding rate for '" + pair.to_string() + "'";
        QueryParams query{{"category", std::string(Market::category)},
                          {"symbol", pair.to_exchange_symbol(Market::exchange)}};
        auto envelope = co_await this->template get_read<models::Response<models::GetFundingRateResult>>(
            "/v5/market/tickers", std::move(query), "get_funding_rate", std::move(description),
            "Unable to parse funding rate: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        if (envelope->result.list.empty())
            co_return base::fail(Error(
                zv_core::ExchangeError::parsing("Unable to parse funding rate: no ticker in the answer for symbol " +
                                                pair.to_exchange_symbol(Market::exchange))));
        const models::RecentFundingRate& ticker = envelope->result.list.front();

        auto symbols = co_await this->get_symbol_info(std::nullopt, std::nullopt);
        if (!symbols) co_return base::fail(std::move(symbols).error());
        auto info = symbols->find(ticker.symbol);
        if (info == symbols->end()) co_return base::fail(Error("cannot find symbol info for symbol: " + ticker.symbol));
        auto next = time_of_millis(ticker.next_funding_time, "next funding time");
        if (!next) co_return base::fail(std::move(next).error());
        co_return zv_core::UnifiedFundingRate{
            info->second.symbol, ticker.mark_price, ticker.index_price, ticker.funding_rate, *next, Market::exchange};
    }
}

// ---- batches -----------------------------------------------------------------------------------

template <class Market>
Task<Result<models::BatchOrders>> V5Client<Market>::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    if constexpr (!Market::has_batches) {
        co_return base::fail(yet_to_implement<Market>("place_batch_order"));
    } else {
        // The broker code of the entries goes out as the "Referer" header, never in an entry.
        ExtraHeaders headers;
        ExtraHeaders* referer = &headers;
        auto body = batch_body<Market>(
            requests, [this, referer](const auto& request) { return placement_body(request, true, referer); });
        if (!body) co_return base::fail(std::move(body).error());
        auto envelope = co_await this->template post_read<models::Response<models::BatchElements>>(
            "/v5/order/create-batch", std::move(*body), headers_if_any(std::move(headers)), "place_batch_order",
            "Place batch order for " + debug_list(requests), "Unable to parse order: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        co_return models::create_batch_to_unified_orders(*envelope, requests, Market::exchange);
    }
}

template <class Market>
Task<Result<models::BatchOrders>> V5Client<Market>::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    if constexpr (!Market::has_batches) {
        co_return base::fail(yet_to_implement<Market>("cancel_batch_order"));
    } else {
        auto body = batch_body<Market>(requests, [](const zv_core::CancelOrderRequest& request) -> Result<Value> {
            if (!request.currency_pair) return base::fail(Error("Symbol is required!"));
            std::string symbol = KV_TRY(Market::symbol_of(*request.currency_pair, request.extra_params));
            return rest::cancel_body(request.order_id, std::move(symbol), std::nullopt);
        });
        if (!body) co_return base::fail(std::move(body).error());
        const std::string description =
            Market::exchange == zv_core::Exchange::BybitLinear ? "Cancel batch order" : "Cancel order";
        auto envelope = co_await this->template post_read<models::Response<models::BatchElements>>(
            "/v5/order/cancel-batch", std::move(*body), std::nullopt, "cancel_batch_order", description,
            "Unable to parse order: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        co_return models::cancel_batch_to_unified_orders(*envelope, requests, Market::exchange);
    }
}

template <class Market>
Task<Result<models::BatchOrders>> V5Client<Market>::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    if constexpr (!Market::has_batches) {
        co_return base::fail(yet_to_implement<Market>("replace_batch_order"));
    } else {
        auto body = batch_body<Market>(requests, [this](const zv_core::ReplaceOrderRequest& request) -> Result<Value> {
            auto [symbol, shown] = KV_TRY((order_symbol_of<Market>(request.currency_pair, request.extra_params)));
            const LotSize lot = KV_TRY(lot_size_of<Market>(*this, symbol, request.currency_pair));
            Value item = KV_TRY(amend_body(request, std::move(symbol), lot, std::nullopt));
            if (!Market::referer_on_amend && request.extra_params) {
                for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
                    if (auto found = request.extra_params->find(key); found != request.extra_params->end())
                        item.insert(key, found->second);
            }
            return item;
        });
        if (!body) co_return base::fail(std::move(body).error());
        auto envelope = co_await this->template post_read<models::Response<models::BatchElements>>(
            "/v5/order/amend-batch", std::move(*body), std::nullopt, "replace_batch_order",
            "Replace order for " + debug_list(requests), "Unable to parse order: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        co_return models::replace_batch_to_unified_orders(*envelope, requests, Market::exchange);
    }
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> V5Client<Market>::get_spot_margin_info(
    std::vector<std::string> coins) const {
    if constexpr (!Market::has_spot_margin_info) {
        co_return base::fail(yet_to_implement<Market>("get_spot_margin_info"));
    } else {
        QueryParams no_query;
        auto envelope = co_await this->template get_read<models::Response<models::CollateralInfoList>>(
            "/v5/account/collateral-info", std::move(no_query), "get_spot_margin_info", "Collateral info for bybit",
            "Unable to parse collaterral info: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        const auto infos = conversions::bybit_spot_margin_info(
            std::span<const models::GetCollateralInfo>(envelope->result.list), Market::exchange);
        std::vector<zv_core::UnifiedSpotMarginInfo> out;
        for (const std::string& coin : coins) {
            auto found = std::find_if(infos.begin(), infos.end(), [&](const auto& info) { return info.coin == coin; });
            if (found == infos.end()) {
                KV_ERROR(Market::log_target, "Cant find this asset: {} in spot margin info", coin);
                continue;
            }
            out.push_back(*found);
        }
        co_return out;
    }
}

template class V5Client<LinearMarket>;
template class V5Client<InverseMarket>;
template class V5Client<OptionMarket>;
template class V5Client<SpotMarket>;
template class V5Client<SpotMarginMarket>;

}  // namespace zv_exchanges::bybit::rest
