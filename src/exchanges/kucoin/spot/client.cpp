#include "exchanges/kucoin/spot/client.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/uuid.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::kucoin::spot {

using base::json::Value;
using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::client::rest::HttpMethod;

namespace {

constexpr double hours_per_year = 8760.0;

/// The open orders asked a page: KuCoin's largest ("Number of results per request. Minimum is 10,
/// maximum is 500", "Get Orders List - Old", https://www.kucoin.com/docs-new/api-3470346).
constexpr std::uint64_t open_orders_page = 500;
/// The pace of the order list, of the spot pool's 4000 a 30 seconds (margin included): a request
/// weighs 2, as KuCoin's other spot order lists do.
constexpr zv_core::client::rest::RequestRate order_list_rate = kucoin::Connection::list_rate(4000, 2);

/// The book of KuCoin's cross-margin orders, where every spot-margin order goes, and every spot
/// order that borrows or repays.
constexpr std::string_view margin_trade_type = "MARGIN_TRADE";
/// The book of KuCoin's spot orders.
constexpr std::string_view spot_trade_type = "TRADE";

/// Spot answers name their reading error in its debug form, spot-margin ones in its display form.
ParseText read_form(Exchange market) { return market == Exchange::KucoinSpot ? ParseText::Debug : ParseText::Display; }

bool has_key(const std::optional<zv_core::ExtraParams>& params, const char* key) {
    return params && params->contains(key);
}

/// Whether the order asks to borrow or repay: it goes to the margin placement.
bool is_margin_order(Exchange market, const zv_core::OrderRequest& request) {
    return market == Exchange::KucoinSpotMargin || has_key(request.extra_params, "auto_borrow") ||
           has_key(request.extra_params, "auto_repay");
}

/// `quantity` cut (never rounded) to `places` decimal places by the grid rule, as the shortest
/// plain decimal text: 1.0000001 to 5 places is "1", 0.30000000000000004 is "0.3", 0.3 - 0.1 to 3
/// places "0.2".
std::string truncated(double quantity, std::uint32_t places) {
    if (auto step = base::Decimal::from_parts(1, places, false)) {
        auto steps = zv_core::utils::steps_on_grid(quantity, *step, zv_core::utils::TickRounding::TowardZero);
        auto cut = steps ? steps->checked_mul(*step) : base::Outcome<base::Decimal>(base::fail(steps.error()));
        if (cut) return plain_number(cut->to_f64());
    }
    std::string text = plain_number(quantity);
    const auto point = text.find('.');
    if (point == std::string::npos) return text;
    text.resize(std::min(text.size(), point + 1 + places));
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

base::Outcome<zv_core::UnifiedSymbolInfo> into_unified(const models::SymbolInfoResult& symbol, Exchange market) {
    auto quantity_precision = zv_core::utils::decimal_places(symbol.base_increment);
    if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
    auto price_precision = zv_core::utils::decimal_places(symbol.price_increment);
    if (!price_precision) return base::fail(std::move(price_precision).error());
    zv_core::UnifiedSymbolInfo info;
    info.symbol = zv_core::CurrencyPair(symbol.base_currency, symbol.quote_currency);
    info.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    info.price_precision = static_cast<std::uint8_t>(*price_precision);
    info.exchange = market;
    info.tick_size = symbol.price_increment;
    info.max_qty = symbol.base_max_size;
    info.min_qty = symbol.base_min_size;
    info.max_amount = symbol.quote_max_size;
    info.min_amount = symbol.quote_min_size;
    return info;
}

Result<Value> order_object(const models::SymbolInfoResult& symbol, Exchange market, const zv_core::OrderRequest& request,
                           const std::string& client_oid, bool margin, FlagText flags) {
    Value order = Value::object();
    order.insert("clientOid", client_oid);
    if (!(symbol.base_min_size <= request.quantity && request.quantity <= symbol.base_max_size))
        return base::fail(ClientError(fmt::format("The quantity is invalid: {}, quantity must be greater: {}",
                                                  base::text::format_f64_debug(request.quantity),
                                                  base::text::format_f64_debug(symbol.base_min_size))));
    auto places = zv_core::utils::decimal_places(symbol.base_min_size);
    if (!places) return base::fail(ClientError(std::move(places).error()));
    order.insert("size", truncated(KV_TRY(finite_amount(request.quantity, "quantity")), *places));

    // Stop orders are KuCoin's own endpoint: sent here they would trade at once.
    if (request.order_type.is_stop())
        return base::fail(ClientError(fmt::format("{} does not support order type {}", zv_core::enum_name(market),
                                                  zv_core::as_str(request.order_type))));
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit) {
        std::string price = KV_TRY(finite_number_text(request.price, "price"));
        if (!(request.price > 0)) return base::fail(ClientError("The price is invalid: " + price));
        order.insert("price", std::move(price));
    }
    if (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly) {
        order.insert("postOnly", "true");
    } else if (request.time_in_force == zv_core::TimeInForce::UNKNOWN) {
        return base::fail(ClientError(fmt::format("{} does not support time in force UNKNOWN", zv_core::enum_name(market))));
    } else {
        order.insert("timeInForce", zv_core::as_str(request.time_in_force));
    }
    order.insert("side", zv_core::to_exchange_string(request.side, market));
    order.insert("type", zv_core::to_exchange_string(request.order_type, market));
    if (margin && market == Exchange::KucoinSpotMargin)
        order.insert("autoBorrow", zv_core::margin_mode_to_exchange_string(zv_core::MarginMode::AutoBorrow, market));

    if (!request.extra_params) return order;
    for (const auto& [key, value] : *request.extra_params) {
        if (key == "remark" || key == "cancelAfter" || key == "visibleSize") {
            order.insert(key, value);
        } else if (key == "stp") {
            if (value != "CN" && value != "CO" && value != "CB" && value != "DC")
                return base::fail(ClientError(fmt::format("Invalid stp value: {}, expected CN, CO, CB or DC",
                                                          base::text::debug_quoted(value))));
            order.insert(key, value);
        } else if (key == "tradeType" && !margin) {
            if (value != "TRADE" && value != "MARGIN_TRADE")
                return base::fail(ClientError("Either TRADE OR MARGIN_TRADE, Default is TRADE."));
            order.insert(key, value);
        } else if (key == "iceberg" || key == "hidden") {
            auto flag = exact_flag(key, value, flags);
            if (!flag) return base::fail(std::move(flag).error());
            order.insert(key, *flag);
        } else if (margin && (key == "auto_borrow" || key == "auto_repay")) {
            auto flag = exact_flag(key, value);
            if (!flag) return base::fail(std::move(flag).error());
            order.insert(key == "auto_borrow" ? "autoBorrow" : "autoRepay", *flag);
        }
    }
    return order;
}

// ---- construction ---------------------------------------------------------------------------------

Task<BuildResult<std::unique_ptr<Client>>> Client::create(Exchange market, ClientInputs inputs) {
    co_return co_await build(market, std::move(inputs), "/api/v2/symbols",
                             [](const models::SymbolInfoResult& record, Exchange market) {
                                 return into_unified(record, market);
                             });
}

// ---- orders -------------------------------------------------------------------------------------

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place(zv_core::OrderRequest request) const {
    const bool margin = is_margin_order(market_, request);
    const bool routed = margin && market_ == Exchange::KucoinSpot;
    const bool spot_margin = market_ == Exchange::KucoinSpotMargin;
    std::string description = (routed || spot_margin ? "Place margin order for " : "Place order for ") + request.debug();
    const std::string symbol = request.currency_pair.to_exchange_symbol(market_);
    auto found = symbol_info_.find(symbol);
    if (found == symbol_info_.end())
        co_return base::fail(ClientError("This currency pair is invalid: " + request.currency_pair.debug()));
    const std::string client_oid = request.client_order_id ? request.client_order_id->value : base::uuid::new_v4();
    auto body = order_object(found->second, market_, request, client_oid, margin,
                             spot_margin ? FlagText::Plain : FlagText::Quoted);
    if (!body) co_return base::fail(std::move(body).error());
    body->insert("symbol", symbol);

    const std::string_view operation = routed ? "place_margin_order" : "place_order";
    auto created = co_await connection_.fetch<models::CreateOrderResult>(
        HttpMethod::Post, margin ? "/api/v1/margin/order" : "/api/v1/orders", std::nullopt, std::move(*body), operation,
        std::move(description), spot_margin ? "Unable to parse margin order: " : "Unable to parse order: ",
        read_form(market_));
    if (!created) co_return base::fail(std::move(created).error());
    std::string order_id = created->order_id;
    co_return placed_order(request, std::move(order_id), client_oid, market_, std::move(*created));
}

Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> Client::place_batch(
    std::vector<zv_core::OrderRequest> requests) const {
    if (requests.empty()) co_return std::vector<zv_core::UnifiedOrder<base::json::Value>>{};
    std::string description = "Place order for [";
    for (std::size_t i = 0; i < requests.size(); ++i) description += (i ? ", " : "") + requests[i].debug();
    description += "]";

    const zv_core::CurrencyPair& pair = requests.front().currency_pair;
    Value::Array orders;
    std::vector<std::string> sent_client_ids;  // with the ones made up for orders sent without
    for (const auto& request : requests) {
        // KuCoin places a batch under one symbol: an order of another pair would trade there.
        if (request.currency_pair != pair)
            co_return base::fail(ClientError("Every order of a batch must be of one currency pair: " +
                                             request.currency_pair.debug() + " differs from " + pair.debug()));
        if (is_margin_order(market_, request))
            co_return base::fail(ClientError("A margin order cannot be placed in a batch"));
        auto found = symbol_info_.find(request.currency_pair.to_exchange_symbol(market_));
        if (found == symbol_info_.end())
            co_return base::fail(ClientError("This currency pair is invalid: " + request.currency_pair.debug()));
        const std::string client_oid = request.client_order_id ? request.client_order_id->value : base::uuid::new_v4();
        sent_client_ids.push_back(client_oid);
        auto order = order_object(found->second, market_, request, client_oid, false, FlagText::Plain);
        if (!order) co_return base::fail(std::move(order).error());
        orders.push_back(std::move(*order));
    }
    Value body = Value::object();
    body.insert("symbol", pair.to_exchange_symbol(market_));
    body.insert("orderList", base::json::write(Value(std::move(orders))));

    auto entries = co_await connection_.fetch<std::vector<base::json::Value>>(
        HttpMethod::Post, "/api/v1/orders/multi", std::nullopt, std::move(body), "place_batch_order",
        std::move(description), "Unable to parse order: ");
    if (!entries) co_return base::fail(std::move(entries).error());

    // Every entry is returned, paired with its request by "clientOid" (batch_entries): a refused one ("status"
    // "fail", its "failMsg" in orig) keeps the request's facts, as does a request the answer
    // left out, and a taken one that does not read as its record keeps its "id"; a failure for
    // the whole batch would hide the orders KuCoin did place.
    const auto symbol_of = [this](const zv_core::CurrencyPair& pair) { return pair.to_exchange_symbol(market_); };
    const auto refusal = [](const base::json::Value& element) -> std::optional<base::json::Value> {
        if (batch_entries::member_text(element, "status") != "fail") return std::nullopt;
        auto entry = base::json::read<models::CreateBatchOrderResult>(element);
        if (!entry) return element;
        return base::json::to_value(*entry);
    };
    const auto taken = [this](const base::json::Value& element) -> Result<zv_core::UnifiedOrder<base::json::Value>> {
        auto entry = base::json::read<models::CreateBatchOrderResult>(element);
        if (!entry) return base::fail(ClientError(ExchangeError::parsing("Unable to parse order: " + entry.error().to_string())));
        return zv_core::UnifiedOrder<base::json::Value>{
            zv_core::ExchangeOrderId(entry->id), zv_core::ClientOrderId(entry->client_order_id), entry->symbol,
            entry->time_in_force, entry->side, entry->order_type, market_, entry->price, entry->size, std::nullopt,
            base::json::to_value(*entry)};
    };
    // Entries pair by the client ids the orders went with, made-up ones included.
    auto out = batch_entries::entry_by_entry(*entries, requests, market_, symbol_of, refusal, taken,
                                             batch_entries::EntryKeys{"id", "clientOid"}, sent_client_ids);
    // An order sent without a client id went with the one made up for it.
    for (std::size_t i = 0; i < sent_client_ids.size(); ++i)
        if (out[i].client_order_id.value.empty()) out[i].client_order_id = zv_core::ClientOrderId(sent_client_ids[i]);
    co_return out;
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel(zv_core::CancelOrderRequest request) const {
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(request.order_id);
    const std::string id = zv_core::order_id_string(request.order_id);
    auto segment = order_id_segment(id);
    if (!segment) co_return base::fail(ClientError(std::move(segment).error()));
    const std::string path = (by_client_id ? "/api/v1/order/client-order/" : "/api/v1/orders/") + *segment;
    auto cancelled = co_await send_cancel(path, by_client_id);
    if (!cancelled) co_return base::fail(std::move(cancelled).error());
    models::CancelOrderResult& result = *cancelled;
    std::string exchange_id;
    std::string client_id;
    if (by_client_id) {
        if (!result.cancelled_order_id || !result.client_oid)
            co_return base::fail(ClientError(
                ExchangeError::parsing("Unable to parse cancel order: no cancelledOrderId and clientOid in the answer")));
        exchange_id = *result.cancelled_order_id;
        client_id = *result.client_oid;
    } else {
        if (result.order_id.empty())
            co_return base::fail(
                ClientError(ExchangeError::parsing("Unable to parse cancel order: no cancelled order id in the answer")));
        exchange_id = result.order_id.front();
    }
    co_return cancelled_order(std::move(exchange_id), std::move(client_id), market_, std::move(result));
}

Task<Result<models::CancelOrderResult>> Client::send_cancel(std::string path, bool by_client_id) const {
    if (market_ != Exchange::KucoinSpotMargin)
        co_return co_await connection_.fetch<models::CancelOrderResult>(
            HttpMethod::Delete, path, std::nullopt, std::nullopt, "cancel_order", "Cancel order",
            "Unable to parse cancel order: ", read_form(market_));
    models::CancelOrderResult out;
    if (by_client_id) {
        auto answer = co_await connection_.fetch<models::ClientOrderIdCancelOrderResult>(
            HttpMethod::Delete, path, std::nullopt, std::nullopt, "cancel_order", "Cancel order",
            "Unable to parse cancel order: ", read_form(market_));
        if (!answer) co_return base::fail(std::move(answer).error());
        out.cancelled_order_id = std::move(answer->order_id);
        out.client_oid = std::move(answer->client_order_id);
        co_return out;
    }
    auto answer = co_await connection_.fetch<models::OrderIdCancelOrderResult>(
        HttpMethod::Delete, path, std::nullopt, std::nullopt, "cancel_order", "Cancel order",
        "Unable to parse cancel order: ", read_form(market_));
    if (!answer) co_return base::fail(std::move(answer).error());
    out.order_id = std::move(answer->order_id);
    co_return out;
}

zv_core::UnifiedOrderResponse Client::cancel_response(zv_core::UnifiedOrder<models::CancelOrderResult> order) const {
    if (market_ != Exchange::KucoinSpotMargin) return zv_core::to_order_response(std::move(order));
    models::MarginCancelOrderResult written{order.exchange_order_id.value, order.client_order_id.value};
    return zv_core::UnifiedOrderResponse{order.exchange, std::move(order.exchange_order_id),
                                         std::move(order.client_order_id), base::json::to_value(written)};
}

std::vector<std::string_view> Client::books() const {
    // The spot-margin market places in the MARGIN_TRADE book only; the spot market in TRADE, and
    // in MARGIN_TRADE for the orders that borrow or repay (the margin placement's cross margin).
    if (market_ == Exchange::KucoinSpotMargin) return {margin_trade_type};
    return {spot_trade_type, margin_trade_type};
}

Task<Result<base::Unit>> Client::cancel_all(zv_core::CurrencyPair pair) const {
    // KuCoin cancels the TRADE book where no "tradeType" is named, leaving the margin books
    // alone: each book the market places in is named, and each is sent whatever became of the
    // others, so that none is left resting; any failure fails the call, naming its book.
    std::vector<cancel_all_outcome::Failure> failures;
    const std::vector<std::string_view> named = books();
    for (std::string_view book : named) {
        auto cancelled = co_await connection_.cancel_all(pair, "/api/v1/orders", "Cancel all order", book);
        if (!cancelled) failures.push_back({"the " + std::string(book) + " book", std::move(cancelled).error()});
    }
    co_return cancel_all_outcome::combined("Cancel all orders", std::move(failures), named.size() == 1);
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    const QueryParams query =
        connection_.open_order_query(pair, extra_params, {"side", "type", "startAt", "endAt", "tradeType"});
    // KuCoin lists the TRADE book where no "tradeType" is named: the market lists every book it
    // places in, one after the other, unless the caller names one.
    std::vector<models::GetOrderResult> items;
    for (std::string_view book : books()) {
        QueryParams book_query = query;
        if (!book_query.contains("tradeType")) book_query["tradeType"] = std::string(book);
        auto page = co_await connection_.every_page<models::GetOrderResult>(
            "/api/v1/orders", std::move(book_query), open_orders_page, "get_open_orders", "Get all open order", "Unable to parse order: ",
            "open order", order_list_rate, read_form(market_));
        if (!page) co_return base::fail(std::move(page).error());
        for (auto& item : page->items) items.push_back(std::move(item));
        if (query.contains("tradeType")) break;
    }
    std::vector<zv_core::UnifiedOrder<models::GetOrderResult>> out;
    out.reserve(items.size());
    pages::ListedOnce listed;
    for (auto& item : items) {
        if (!listed.first(item.id)) continue;  // met again on a later page
        zv_core::UnifiedOrder<models::GetOrderResult> order{zv_core::ExchangeOrderId(item.id),
                                                            zv_core::ClientOrderId(item.client_order_id.value_or("")),
                                                            item.symbol,
                                                            listed_time_in_force(item),
                                                            item.side,
                                                            item.order_type,
                                                            market_,
                                                            item.price,
                                                            item.size,
                                                            std::nullopt,
                                                            std::move(item)};
        out.push_back(std::move(order));
    }
    co_return out;
}

Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    auto segment = order_id_segment(client_id);
    if (!segment) co_return base::fail(ClientError(std::move(segment).error()));
    auto record = co_await connection_.fetch<std::optional<models::GetOrderResult>>(
        HttpMethod::Get, "/api/v1/order/client-order/" + *segment, std::nullopt, std::nullopt, "place_order",
        "Get order by client order id", "Unable to parse order: ", read_form(market_));
    if (!record) co_return base::fail(std::move(record).error());
    if (!*record || (*record)->client_order_id.value_or("") != client_id) co_return Found();
    models::GetOrderResult& item = **record;
    zv_core::UnifiedOrder<Value> order{zv_core::ExchangeOrderId(item.id),
                                       zv_core::ClientOrderId(client_id),
                                       item.symbol,
                                       listed_time_in_force(item),
                                       item.side,
                                       item.order_type,
                                       market_,
                                       item.price,
                                       item.size,
                                       std::nullopt,
                                       base::json::to_value(item)};
    const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(item.created_at));
    co_return Found(placement_fate::Held<Value>{std::move(order), created});
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::balances(std::optional<std::vector<std::string>> coins) const {
    return connection_.balances<std::vector<models::GetBalanceResult>, Resp>(
        "/api/v1/accounts", std::move(coins), ParseText::Display,
        [market = market_](const std::vector<models::GetBalanceResult>& accounts,
                           std::vector<zv_core::UnifiedBalance>& out) {
            for (const auto& account : accounts)
                out.push_back(zv_core::UnifiedBalance{market, account.currency, account.balance, account.available,
                                                      std::nullopt, std::nullopt, std::nullopt});
        });
}

Task<Result<zv_core::UnifiedOrderBook>> Client::order_book(zv_core::CurrencyPair pair) const {
    QueryParams query{{"symbol", pair.to_exchange_symbol(market_)}};
    auto snapshot = co_await connection_.fetch<models::OrderBookSnapshot, Resp>(
        HttpMethod::Get, "/api/v3/market/orderbook/level2", std::move(query), std::nullopt, "get_order_book_snapshot",
        "Order book for '" + pair.to_string() + "'", "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return to_unified_book(std::move(pair), *snapshot, market_);
}

Task<Result<std::vector<models::InterestRateData>>> Client::currency_information() const {
    return connection_.fetch<std::vector<models::InterestRateData>>(
        HttpMethod::Get, "/api/v3/project/list", std::nullopt, std::nullopt, "get_currency_infomation",
        "Check get_currency_infomation", "Unable to parse collaterral info: ");
}

Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> Client::spot_margin_info(std::vector<std::string> coins) const {
    auto account = co_await connection_.fetch<models::MarginAccountInfo>(
        HttpMethod::Get, "/api/v1/margin/account", std::nullopt, std::nullopt, "get_spot_margin_info",
        "Check spot margin borrowable", "Unable to parse collaterral info: ");
    if (!account) co_return base::fail(std::move(account).error());
    auto rates = co_await currency_information();
    if (!rates) co_return base::fail(std::move(rates).error());

    std::vector<zv_core::UnifiedSpotMarginInfo> out;
    for (const std::string& coin : coins) {
        const models::MarginInfo* info = nullptr;
        for (const auto& entry : account->accounts)
            if (entry.currency == coin) {
                info = &entry;
                break;
            }
        if (info == nullptr) {
            KV_ERROR(log_target(market_), "Cant find this asset: {} in spot margin info", coin);
            continue;
        }
        double hourly = 0.0;
        for (const auto& rate : *rates)
            if (rate.currency == info->currency) {
                hourly = rate.market_interest_rate / hours_per_year;
                break;
            }
        out.push_back(zv_core::UnifiedSpotMarginInfo{info->max_borrow_size, 0.0, 0.0, info->max_borrow_size, hourly,
                                                     info->currency, market_, info->max_borrow_size != 0.0});
    }
    co_return out;
}

// ---- the unified interface ----------------------------------------------------------------------

Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, client::OptionalExtraParams) const {
    co_return base::fail(client::open_positions_not_supported());
}

Task<client::RestResult<client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                        client::OptionalExtraParams) const {
    co_return to_rest(connection_.find_symbol_info(unified_symbol_info_, symbol));
}

Task<client::RestResult<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair symbol,
                                                                                    client::OptionalExtraParams) const {
    co_return to_rest(co_await order_book(std::move(symbol)));
}

Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    if (market_ != Exchange::KucoinSpot)
        co_return base::fail(client::yet_to_implement(market_, "place_batch_order"));
    if (auto refused = unsendable(requests, market_)) co_return base::fail(std::move(*refused));
    // A batch whose answer as a whole leaves its fate unknown has each entry looked up.
    std::vector<zv_core::OrderRequest> asked = requests;
    const auto under_way = placement_fate::sending(*this, asked);
    const base::time::UtcDateTime sent = base::time::now();
    auto orders = co_await place_batch(std::move(requests));
    auto settling = placement_fate::settled_batch(*this, market_, std::move(asked), std::move(orders), sent);
    auto settled = co_await std::move(settling);
    if (!settled) co_return base::fail(settled.error().to_rest_api_error());
    co_return std::move(*settled);
}

Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> coins) const {
    if (market_ != Exchange::KucoinSpotMargin)
        co_return base::fail(client::yet_to_implement(market_, "get_spot_margin_info"));
    co_return to_rest(co_await spot_margin_info(std::move(coins)));
}

Task<client::RestClientOutcome> build_spot_rest_client(client::RestClientInputs inputs) {
    return Client::build_unified(Exchange::KucoinSpot, std::move(inputs));
}

Task<client::RestClientOutcome> build_spot_margin_rest_client(client::RestClientInputs inputs) {
    return Client::build_unified(Exchange::KucoinSpotMargin, std::move(inputs));
}

}  // namespace zv_exchanges::kucoin::spot
