#include "exchanges/bitmart/spot/rest/client.hpp"
#include "exchanges/shared/found_update.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/shared/quote_amount.hpp"
#include "exchanges/venue/models.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bitmart::spot::rest {

namespace models {
KV_DEBUG_FIELDS(SymbolInfoResult, symbol, status, base_asset, quote_asset, quote_increment, base_min_size,
                price_min_precision, price_max_precision, min_buy_amount, min_sell_amount, expiration)
}  // namespace models

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BitmartSpot;
constexpr CoreSpec core_spec{ApiType::Spot, exchange_value, log_target};
constexpr std::string_view symbols_path = "/spot/v1/symbols/details";
/// Bitmart's code for an order it does not hold (developer-pro.bitmart.com/en/error/, spot
/// errors: 50005 "Order not found").
constexpr std::int64_t order_not_found = 50005;
/// The most orders /spot/v4/query/open-orders answers at once ("limit", 1 to 200).
constexpr int open_orders_limit = 200;
/// The deepest level /spot/quotation/v3/books answers ("limit", at most 50).
constexpr std::uint64_t deepest_book = 50;

/// The increment's integer part as a precision byte: cut, clamped to 0..255, not-a-number 0.
std::uint8_t increment_byte(double increment) {
    if (!(increment > 0.0)) return 0;
    if (increment >= 255.0) return 255;
    return static_cast<std::uint8_t>(increment);
}

}  // namespace

base::Outcome<models::SymbolInfoMap> models::to_unified_symbol_info(const Response& response) {
    constexpr double largest = std::numeric_limits<double>::max();
    SymbolInfoMap out;
    for (const SymbolInfoResult& data : response.data.symbols) {
        auto places = zv_core::utils::decimal_places(data.base_min_size);
        if (!places)
            return base::fail(base::Error(
                fmt::format("Invalid base minimum size of {}: {}", data.symbol, places.error().to_string())));
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(data.base_asset, data.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*places);
        info.price_precision = increment_byte(data.quote_increment);
        info.exchange = exchange_value;
        info.tick_size = data.quote_increment;
        info.max_qty = largest;
        info.min_qty = data.base_min_size;
        info.max_amount = largest;
        info.min_amount = data.min_buy_amount;
        out.insert_or_assign(data.symbol, std::move(info));
    }
    return out;
}

namespace {

using Kind = zv_core::OrderType::Kind;

std::string side_text(zv_core::OrderSide side) { return side == zv_core::OrderSide::Buy ? "buy" : "sell"; }

OperationError refused(const zv_core::OrderRequest& request, std::string_view why) {
    return OperationError(fmt::format("BitmartSpot does not take {} {}: {}; nothing was sent",
                                      zv_core::as_str(request.order_type), request.currency_pair.to_string(), why));
}

/// Bitmart's order type of a priced order: "ioc", "limit_maker" or "limit".
Result<std::string> priced_type(const zv_core::OrderRequest& request) {
    if (request.order_type.kind() == Kind::LimitMaker || request.post_only) return std::string("limit_maker");
    switch (request.time_in_force) {
        case zv_core::TimeInForce::GTC: return std::string("limit");
        case zv_core::TimeInForce::IOC: return std::string("ioc");
        case zv_core::TimeInForce::PostOnly: return std::string("limit_maker");
        default: return base::fail(refused(request, "its spot orders are GTC, IOC or post-only limits"));
    }
}

std::optional<zv_core::OrderSide> side_of(std::string_view text) {
    if (text == "buy") return zv_core::OrderSide::Buy;
    if (text == "sell") return zv_core::OrderSide::Sell;
    return std::nullopt;
}

}  // namespace

Result<base::json::Value> order_body(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
    const std::string symbol = request.currency_pair.to_exchange_symbol(exchange_value);
    const auto found = symbols.find(symbol);
    if (found == symbols.end())
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    base::json::Value body;
    body.insert("symbol", symbol);
    body.insert("side", side_text(request.side));
    if (request.client_order_id) body.insert("client_order_id", request.client_order_id->value);
    const Kind kind = request.order_type.kind();
    if (kind == Kind::Market) {
        body.insert("type", "market");
        if (request.side == zv_core::OrderSide::Sell) {
            body.insert("size", KV_TRY(finite_number_text(request.quantity, "quantity")));
            return body;
        }
        // Bitmart sizes a market buy by the quote amount it spends ("notional").
        const double price = KV_TRY(market_buy_price(request, exchange_value));
        const auto places = static_cast<std::uint32_t>(std::clamp(found->second.price_max_precision, 0.0, 9.0));
        const double notional = KV_TRY(
            quote_amount(request, request.quantity, price, places, found->second.min_buy_amount, exchange_value));
        body.insert("notional", KV_TRY(finite_number_text(notional, "notional")));
        return body;
    }
    if (kind != Kind::Limit && kind != Kind::LimitMaker)
        return base::fail(refused(request, "its spot orders are limit, market, IOC and post-only orders, no stop"));
    body.insert("type", KV_TRY(priced_type(request)));
    body.insert("size", KV_TRY(finite_number_text(request.quantity, "quantity")));
    body.insert("price", KV_TRY(positive_price_text(request.price, "price")));
    return body;
}

zv_core::UnifiedOrder<models::Order> to_unified_order(models::Order record, zv_core::Exchange exchange) {
    zv_core::UnifiedOrder<models::Order> out{zv_core::ExchangeOrderId(record.order_id),
                                             zv_core::ClientOrderId(record.client_order_id),
                                             record.symbol,
                                             std::nullopt,
                                             side_of(record.side),
                                             std::nullopt,
                                             exchange,
                                             std::nullopt,
                                             std::nullopt,
                                             false,
                                             {}};
    if (record.type == "market") {
        out.order_type = zv_core::OrderType::market();
    } else if (record.type == "limit" || record.type == "ioc" || record.type == "limit_maker") {
        out.order_type = record.type == "limit_maker" ? zv_core::OrderType::limit_maker() : zv_core::OrderType::limit();
        out.time_in_force = record.type == "ioc"           ? zv_core::TimeInForce::IOC
                            : record.type == "limit_maker" ? zv_core::TimeInForce::PostOnly
                                                           : zv_core::TimeInForce::GTC;
        out.price = record.price;
    }
    if (record.size > 0)
        out.quantity = record.size;
    else if (record.filled_size > 0)
        out.quantity = record.filled_size;
    out.orig = std::move(record);
    return out;
}

Task<BuildResult<Client>> Client::create(client::RestClientInputs inputs) {
    auto built = co_await construct<models::Response>(core_spec, std::move(inputs), symbols_path);
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = models::to_unified_symbol_info(built->exchange_info);
    if (!unified) co_return base::fail(std::move(unified).error());
    SymbolDataMap symbols;
    for (auto& record : built->exchange_info.data.symbols) {
        std::string key = record.symbol;
        symbols.insert_or_assign(std::move(key), std::move(record));
    }
    co_return Client(std::move(built->core), std::move(symbols), std::move(*unified));
}

Task<Result<zv_core::UnifiedOrder<models::PlacedOrder>>> Client::place_order(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto body = order_body(symbol_info_, request);
    if (!body) co_return base::fail(std::move(body).error());
    auto placed = co_await core_.fetch<models::PlacedOrder>(HttpMethod::Post, "/spot/v2/submit_order", {},
                                                            std::move(*body), Access::Signed, "place_order",
                                                            std::move(description), "Unable to parse order: ");
    if (!placed) co_return base::fail(std::move(placed).error());
    if (placed->order_id.empty())
        co_return base::fail(zv_core::ExchangeError::parsing("Unable to parse order: the answer names no order_id"));
    const bool priced = request.order_type.kind() != Kind::Market;
    zv_core::UnifiedOrder<models::PlacedOrder> out{
        zv_core::ExchangeOrderId(placed->order_id),
        zv_core::ClientOrderId(request.client_order_id ? request.client_order_id->value : std::string()),
        request.currency_pair.to_exchange_symbol(exchange_value),
        priced ? std::optional(request.post_only ? zv_core::TimeInForce::PostOnly : request.time_in_force)
               : std::nullopt,
        request.side,
        request.order_type,
        exchange_value,
        priced ? std::optional(request.price) : std::nullopt,
        request.quantity,
        false,
        std::move(*placed)};
    co_return out;
}

Task<Result<std::optional<placement_fate::Held<models::Order>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<models::Order>>;
    const std::string client_id = request.client_order_id ? request.client_order_id->value : std::string();
    base::json::Value body;
    body.insert("clientOrderId", client_id);
    auto response = co_await core_.send(HttpMethod::Post, "/spot/v4/query/client-order", {}, std::move(body),
                                        Access::Signed, "find_placed", "Look up order " + client_id);
    if (!response) {
        const zv_core::ExchangeError* refusal = response.error().exchange_error();
        if (refusal != nullptr && refusal->code == order_not_found) co_return Found{};
        co_return base::fail(std::move(response).error());
    }
    auto data = envelope_data<base::json::Value>(response->content, "Unable to parse order: ");
    if (!data) co_return base::fail(std::move(data).error());
    if (data->is_null() || (data->is_object() && data->find("orderId") == nullptr)) co_return Found{};
    auto record = base::json::read<models::Order>(*data);
    if (!record) co_return base::fail(zv_core::ExchangeError::parsing("Unable to parse order: " + record.error().to_string()));
    const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(record->create_time));
    co_return Found(placement_fate::Held<models::Order>{to_unified_order(std::move(*record), exchange_value), created});
}

Result<zv_core::UnifiedOrderUpdate> Client::order_update_of(const zv_core::CurrencyPair& pair,
                                                            const placement_fate::Held<models::Order>& found) const {
    using zv_core::OrderStatus;
    const models::Order& record = found.order.orig;
    const bool open = record.state == "new" || record.state == "partially_filled";
    const bool ended = record.state == "filled" || record.state == "canceled" ||
                       record.state == "partially_canceled" || record.state == "failed";
    if (!open && !ended)
        return base::fail(OperationError(
            fmt::format("BitmartSpot order {}: state \"{}\" is unknown", record.order_id, record.state)));
    // A market buy sized by what it spends ("notional") has no base size until it ends: what it
    // bought ("filledSize") is then its size.
    if (record.type == "market" && found.order.side == zv_core::OrderSide::Buy && !(record.size > 0)) {
        placement_fate::QuoteSizedBuy buy;
        buy.ended = ended;
        buy.bought = record.filled_size;
        buy.spends = record.notional;
        buy.spent = record.filled_notional;
        buy.unfilled_end = record.state == "failed" ? OrderStatus::Rejected : OrderStatus::Cancelled;
        buy.updated = placement_fate::created_at_millis(static_cast<std::int64_t>(record.update_time));
        return placement_fate::update_of_quote_sized_buy(exchange_value, pair, found, buy);
    }
    const double quantity = found.order.quantity.value_or(0.0);
    if (!(quantity > 0)) return placement_fate::update_of_found(exchange_value, pair, found, {});
    const std::optional<double> filled = placement_fate::share_of(quantity, record.filled_size, record.size);
    if (!filled)
        return base::fail(OperationError(fmt::format("BitmartSpot order {}: its filledSize {} cannot be read against its size {}",
                                                     record.order_id, record.filled_size, record.size)));
    placement_fate::Progress progress{placement_fate::open_status(*filled), *filled};
    if (record.state == "filled") progress = {OrderStatus::Filled, quantity};
    else if (record.state == "failed") progress.status = OrderStatus::Rejected;
    else if (ended) progress.status = placement_fate::ended_status(*filled, quantity);
    progress.updated = placement_fate::created_at_millis(static_cast<std::int64_t>(record.update_time));
    return placement_fate::update_of_found(exchange_value, pair, found, progress);
}

Task<Result<zv_core::UnifiedOrder<models::CancelResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError("Symbol is required!"));
    const std::string symbol = request.currency_pair->to_exchange_symbol(exchange_value);
    const std::string id = zv_core::order_id_string(request.order_id);
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(request.order_id);
    base::json::Value body;
    body.insert("symbol", symbol);
    body.insert(by_client_id ? "client_order_id" : "order_id", id);
    auto answer = co_await core_.fetch<models::CancelResult>(HttpMethod::Post, "/spot/v3/cancel_order", {},
                                                             std::move(body), Access::Signed, "cancel_order",
                                                             "Cancel order " + id, "Unable to parse order: ");
    if (!answer) co_return base::fail(std::move(answer).error());
    if (!answer->result) co_return base::fail(cancel_all_outcome::not_cancelled("BitmartSpot order", {id}));
    zv_core::UnifiedOrder<models::CancelResult> out{zv_core::ExchangeOrderId(by_client_id ? std::string() : id),
                                                    zv_core::ClientOrderId(by_client_id ? id : std::string()),
                                                    symbol,
                                                    std::nullopt,
                                                    std::nullopt,
                                                    std::nullopt,
                                                    exchange_value,
                                                    std::nullopt,
                                                    std::nullopt,
                                                    std::nullopt,
                                                    *answer};
    co_return out;
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    base::json::Value body;
    body.insert("symbol", pair.to_exchange_symbol(exchange_value));
    auto response = co_await core_.send(HttpMethod::Post, "/spot/v4/cancel_all", {}, std::move(body), Access::Signed,
                                        "cancel_all_orders", "Cancel all orders of " + pair.to_string());
    if (!response) co_return base::fail(std::move(response).error());
    co_return cancel_all_outcome::read_done("cancel_all_orders", response->content, cancel_all_done);
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::Order>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    base::json::Value body;
    if (pair) body.insert("symbol", pair->to_exchange_symbol(exchange_value));
    body.insert("orderMode", "spot");
    body.insert("limit", open_orders_limit);
    auto records = co_await core_.fetch<std::vector<models::Order>>(
        HttpMethod::Post, "/spot/v4/query/open-orders", {}, std::move(body), Access::Signed, "get_open_orders",
        "Get open orders", "Unable to parse order: ");
    if (!records) co_return base::fail(std::move(records).error());
    // The list has no next page: a full one may leave orders out, and is no proof of the book.
    if (records->size() >= static_cast<std::size_t>(open_orders_limit))
        co_return base::fail(OperationError(fmt::format(
            "BitmartSpot answered {} open orders, the most one answer holds: more may be open, and none is "
            "reported so that no order is missed",
            records->size())));
    std::vector<zv_core::UnifiedOrder<models::Order>> out;
    out.reserve(records->size());
    for (models::Order& record : *records) out.push_back(to_unified_order(std::move(record), exchange_value));
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("Rest API does not support get open positions!"));
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto wallet = co_await core_.fetch<models::Wallet>(HttpMethod::Get, "/spot/v1/wallet", {}, std::nullopt,
                                                       Access::Signed, "get_account_balance", "Get wallet balance",
                                                       "Unable to parse balance: ");
    if (!wallet) co_return base::fail(std::move(wallet).error());
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(wallet->wallet.size());
    for (const models::WalletCoin& coin : wallet->wallet)
        out.push_back(zv_core::UnifiedBalance{exchange_value, coin.id, coin.available + coin.frozen, coin.available,
                                              std::nullopt, std::nullopt, std::nullopt});
    co_return out;
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query;
    query["symbol"] = pair.to_exchange_symbol(exchange_value);
    const auto depths = zv_core::order_book_depths(exchange_value);
    query["limit"] = std::to_string(std::min(*std::max_element(depths.begin(), depths.end()), deepest_book));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) query["limit"] = limit->second;
    auto book = co_await core_.fetch<models::Book>(HttpMethod::Get, "/spot/quotation/v3/books", std::move(query),
                                                   std::nullopt, Access::Public, "get_order_book_snapshot",
                                                   "Order book for '" + pair.to_string() + "'",
                                                   "Unable to parse order book: ");
    if (!book) co_return base::fail(std::move(book).error());
    venue::models::OrderBookSnapshot snapshot{book->ts, std::move(book->bids), std::move(book->asks)};
    co_return venue::models::into_unified(std::move(snapshot), exchange_value, std::move(pair));
}

std::string Client::debug() const {
    return fmt::format("Client {{ {}, symbol_info: {}, unified_symbol_info: {} }}", core_.debug_fields(),
                       base::text::debug(symbol_info_), base::text::debug(unified_symbol_info_));
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::bitmart::spot::rest
