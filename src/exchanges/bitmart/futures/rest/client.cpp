#include "exchanges/bitmart/futures/rest/client.hpp"
#include "exchanges/shared/found_update.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/time.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/venue/models.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bitmart::futures::rest {

namespace models {
KV_DEBUG_FIELDS(SymbolInfoResult, symbol, product_type, open_timestamp, expire_timestamp, settle_timestamp, base_asset,
                quote_asset, last_price, volume_24h, turnover_24h, index_price, index_name, contract_size, min_leverage,
                max_leverage, price_precision, vol_precision, max_volume, min_volume, funding_rate,
                expected_funding_rate, open_interest, open_interest_value)
}  // namespace models

namespace {

constexpr std::string_view contract_details_path = "/contract/public/details";
/// The most orders /contract/private/get-open-orders answers at once ("limit", at most 100).
constexpr int open_orders_limit = 100;

template <class Market>
constexpr CoreSpec core_spec{Market::api_type, Market::exchange, Market::log_target};

base::Outcome<std::uint8_t> places_of(double value, std::string_view what, std::string_view symbol) {
    auto places = zv_core::utils::decimal_places(value);
    if (!places)
        return base::fail(base::Error(fmt::format("Invalid {} of {}: {}", what, symbol, places.error().to_string())));
    return static_cast<std::uint8_t>(*places);
}

}  // namespace

base::Outcome<models::SymbolInfoMap> models::to_unified_symbol_info(const Response& response,
                                                                    zv_core::Exchange exchange,
                                                                    QuantityBounds bounds) {
    constexpr double largest = std::numeric_limits<double>::max();
    SymbolInfoMap out;
    for (const SymbolInfoResult& data : response.data.symbols) {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(data.base_asset, data.quote_asset);
        info.quantity_precision = KV_TRY(places_of(data.contract_size, "contract size", data.symbol));
        info.price_precision = KV_TRY(places_of(data.price_precision, "price precision", data.symbol));
        info.exchange = exchange;
        info.tick_size = data.price_precision;
        if (bounds == QuantityBounds::Volume) {
            info.max_qty = data.max_volume;
            info.min_qty = data.min_volume;
        } else {
            info.max_qty = largest;
            info.min_qty = data.contract_size;
        }
        info.max_amount = data.max_volume;
        info.min_amount = data.min_volume;
        info.quanto_multiplier = data.contract_size;
        out.insert_or_assign(data.symbol, std::move(info));
    }
    return out;
}

namespace {

using Kind = zv_core::OrderType::Kind;

OperationError refused(const zv_core::OrderRequest& request, zv_core::Exchange exchange, std::string_view why) {
    return OperationError(fmt::format("{} does not take {} {}: {}; nothing was sent", zv_core::enum_name(exchange),
                                      zv_core::as_str(request.order_type), request.currency_pair.to_string(), why));
}

/// Bitmart's "mode" of a limit order: 1 GTC, 2 FOK, 3 IOC, 4 maker only.
int mode_of(const zv_core::OrderRequest& request) {
    if (request.post_only) return 4;
    switch (request.time_in_force) {
        case zv_core::TimeInForce::FOK: return 2;
        case zv_core::TimeInForce::IOC: return 3;
        case zv_core::TimeInForce::PostOnly: return 4;
        default: return 1;
    }
}

}  // namespace

Result<base::json::Value> order_body(const SymbolDataMap& symbols, const zv_core::OrderRequest& request,
                                     zv_core::Exchange exchange) {
    const std::string symbol = request.currency_pair.join(std::nullopt);
    const auto found = symbols.find(symbol);
    if (found == symbols.end())
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const Kind kind = request.order_type.kind();
    if (kind != Kind::Limit && kind != Kind::Market)
        return base::fail(refused(request, exchange, "it sends limit and market orders only, no stop"));
    const double contract = found->second.contract_size;
    const double quantity = KV_TRY(finite_amount(request.quantity, "quantity"));
    const double contracts = std::round(quantity / contract);
    if (!(contract > 0) || !(contracts >= 1) || std::abs(contracts * contract - quantity) > 1e-9 * std::max(1.0, quantity))
        return base::fail(OperationError(fmt::format(
            "The quantity {} of {} on {} is not a whole number of its contracts of {}: nothing was sent",
            base::text::format_f64(quantity), request.currency_pair.to_string(), exchange,
            base::text::format_f64(contract))));
    const bool buy = request.side == zv_core::OrderSide::Buy;
    base::json::Value body;
    body.insert("symbol", symbol);
    if (request.client_order_id) body.insert("client_order_id", request.client_order_id->value);
    body.insert("side", buy ? (request.reduce_only ? 2 : 1) : (request.reduce_only ? 3 : 4));
    body.insert("size", static_cast<std::int64_t>(contracts));
    if (kind == Kind::Limit) {
        body.insert("type", "limit");
        body.insert("price", KV_TRY(positive_price_text(request.price, "price")));
        body.insert("mode", mode_of(request));
    } else {
        body.insert("type", "market");
    }
    // "leverage" and "open_type" are required for an order that opens (side 1 or 4); a closing one
    // (side 2 or 3, a reduce-only order) goes without them. Bitmart's submit-order reference (POST
    // /contract/private/submit-order, bitmartexchange/bitmart-skills,
    // skills/bitmart-exchange-futures/references/api-reference.md, "17. Place Order": "leverage ...
    // Required for opening positions (side=1 or 4)", "open_type ... Required for opening positions
    // (side=1 or 4); ignored for closing (side=2 or 3)", each to be the open position's own; its
    // close-position guide: "Do NOT include `leverage` or `open_type`"), and its earlier contract
    // API refused them on a close outright (developer-pro.bitmart.com/zh/contract/order/submit_order.html:
    // a closing order must not carry open_type, "否则返回无效参数"). Neither has a value korvane
    // could choose for the caller, so an opening order without one is refused before it is sent.
    if (!request.reduce_only)
        for (const char* key : {"leverage", "open_type"}) {
            const auto extra = request.extra_params ? request.extra_params->find(key) : zv_core::ExtraParams::const_iterator{};
            if (!request.extra_params || extra == request.extra_params->end() || extra->second.empty())
                return base::fail(refused(
                    request, exchange,
                    fmt::format("an order that opens a position (side {}) needs \"{}\" in extra_params, which "
                                "Bitmart requires there and korvane cannot choose for it (the open position's own, "
                                "if one is open)",
                                buy ? 1 : 4, key)));
            body.insert(key, extra->second);
        }
    return body;
}

zv_core::UnifiedOrder<models::Order> to_unified_order(models::Order record, double contract_size,
                                                      zv_core::Exchange exchange) {
    zv_core::UnifiedOrder<models::Order> out{zv_core::ExchangeOrderId(record.order_id),
                                             zv_core::ClientOrderId(record.client_order_id),
                                             record.symbol,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             exchange,
                                             std::nullopt,
                                             record.size * contract_size,
                                             std::nullopt,
                                             {}};
    if (record.side >= 1 && record.side <= 4) {
        out.side = record.side <= 2 ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
        out.is_reduce_only = record.side == 2 || record.side == 3;
    }
    if (record.type == "market") {
        out.order_type = zv_core::OrderType::market();
    } else if (record.type == "limit") {
        out.order_type = zv_core::OrderType::limit();
        out.price = record.price;
        switch (record.mode) {
            case 2: out.time_in_force = zv_core::TimeInForce::FOK; break;
            case 3: out.time_in_force = zv_core::TimeInForce::IOC; break;
            case 4: out.time_in_force = zv_core::TimeInForce::PostOnly; break;
            default: out.time_in_force = zv_core::TimeInForce::GTC; break;
        }
    }
    out.orig = std::move(record);
    return out;
}

template <class Market>
Task<BuildResult<Client<Market>>> Client<Market>::create(client::RestClientInputs inputs) {
    auto built = co_await construct<models::Response>(core_spec<Market>, std::move(inputs), contract_details_path);
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = models::to_unified_symbol_info(built->exchange_info, Market::exchange, Market::bounds);
    if (!unified) co_return base::fail(std::move(unified).error());
    SymbolDataMap symbols;
    for (auto& record : built->exchange_info.data.symbols) {
        std::string key = record.symbol;
        symbols.insert_or_assign(std::move(key), std::move(record));
    }
    co_return Client(std::move(built->core), std::move(symbols), std::move(*unified));
}

template <class Market>
Result<double> Client<Market>::contract_size(const std::string& symbol) const {
    const auto found = symbol_info_.find(symbol);
    if (found == symbol_info_.end()) return base::fail(OperationError("This currency pair is invalid: " + symbol));
    return found->second.contract_size;
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::PlacedOrder>>> Client<Market>::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto body = order_body(symbol_info_, request, Market::exchange);
    if (!body) co_return base::fail(std::move(body).error());
    auto placed = co_await core_.fetch<models::PlacedOrder>(HttpMethod::Post, "/contract/private/submit-order", {},
                                                            std::move(*body), Access::Signed, "place_order",
                                                            std::move(description), "Unable to parse order: ");
    if (!placed) co_return base::fail(std::move(placed).error());
    if (placed->order_id.empty())
        co_return base::fail(zv_core::ExchangeError::parsing("Unable to parse order: the answer names no order_id"));
    const bool limit = request.order_type.kind() == Kind::Limit;
    zv_core::UnifiedOrder<models::PlacedOrder> out{
        zv_core::ExchangeOrderId(placed->order_id),
        zv_core::ClientOrderId(request.client_order_id ? request.client_order_id->value : std::string()),
        request.currency_pair.join(std::nullopt),
        limit ? std::optional(request.post_only ? zv_core::TimeInForce::PostOnly : request.time_in_force)
              : std::nullopt,
        request.side,
        request.order_type,
        Market::exchange,
        limit ? std::optional(request.price) : std::nullopt,
        request.quantity,
        request.reduce_only,
        std::move(*placed)};
    co_return out;
}

template <class Market>
Task<Result<std::vector<models::Order>>> Client<Market>::orders_at(std::string_view path, std::string symbol,
                                                                   std::string_view operation) const {
    QueryParams query;
    query["symbol"] = std::move(symbol);
    if (path == "/contract/private/get-open-orders") query["limit"] = std::to_string(open_orders_limit);
    co_return co_await core_.fetch<std::vector<models::Order>>(HttpMethod::Get, path, std::move(query), std::nullopt,
                                                               Access::Signed, operation, "Get orders",
                                                               "Unable to parse order: ");
}

template <class Market>
Task<Result<std::optional<placement_fate::Held<models::Order>>>> Client<Market>::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<models::Order>>;
    const std::string symbol = request.currency_pair.join(std::nullopt);
    auto size = contract_size(symbol);
    if (!size) co_return base::fail(std::move(size).error());
    const std::string client_id = request.client_order_id ? request.client_order_id->value : std::string();
    for (std::string_view path : {"/contract/private/get-open-orders", "/contract/private/order-history"}) {
        auto orders = co_await orders_at(path, symbol, "find_placed");
        if (!orders) co_return base::fail(std::move(orders).error());
        for (models::Order& order : *orders)
            if (!client_id.empty() && order.client_order_id == client_id) {
                const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(order.create_time));
                co_return Found(placement_fate::Held<models::Order>{
                    to_unified_order(std::move(order), *size, Market::exchange), created});
            }
    }
    co_return Found{};
}

template <class Market>
Result<zv_core::UnifiedOrderUpdate> Client<Market>::order_update_of(
    const zv_core::CurrencyPair& pair, const placement_fate::Held<models::Order>& found) const {
    using zv_core::OrderStatus;
    const double quantity = found.order.quantity.value_or(0.0);
    if (!(quantity > 0)) return placement_fate::update_of_found(Market::exchange, pair, found, {});
    const models::Order& record = found.order.orig;
    const std::optional<double> filled = placement_fate::share_of(quantity, record.deal_size, record.size);
    if (!filled)
        return base::fail(OperationError(fmt::format("{} order {}: its deal_size {} cannot be read against its size {}",
                                                     zv_core::enum_name(Market::exchange), record.order_id,
                                                     record.deal_size, record.size)));
    placement_fate::Progress progress{placement_fate::open_status(*filled), *filled};
    if (record.state == 4) progress.status = placement_fate::ended_status(*filled, quantity);
    else if (record.state != 1 && record.state != 2)
        return base::fail(OperationError(fmt::format("{} order {}: state {} is unknown",
                                                     zv_core::enum_name(Market::exchange), record.order_id,
                                                     record.state)));
    progress.updated = placement_fate::created_at_millis(static_cast<std::int64_t>(record.update_time));
    return placement_fate::update_of_found(Market::exchange, pair, found, progress);
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<base::json::Value>>> Client<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError("Symbol is required!"));
    const std::string symbol = request.currency_pair->join(std::nullopt);
    const std::string id = zv_core::order_id_string(request.order_id);
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(request.order_id);
    base::json::Value body;
    body.insert("symbol", symbol);
    body.insert(by_client_id ? "client_order_id" : "order_id", id);
    auto response = co_await core_.send(HttpMethod::Post, "/contract/private/cancel-order", {}, std::move(body),
                                        Access::Signed, "cancel_order", "Cancel order " + id);
    if (!response) co_return base::fail(std::move(response).error());
    if (auto done = cancel_all_outcome::read_done("cancel_order", response->content, cancel_all_done); !done)
        co_return base::fail(std::move(done).error());
    zv_core::UnifiedOrder<base::json::Value> out{zv_core::ExchangeOrderId(by_client_id ? std::string() : id),
                                                 zv_core::ClientOrderId(by_client_id ? id : std::string()),
                                                 symbol,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 Market::exchange,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 {}};
    co_return out;
}

template <class Market>
Task<Result<base::Unit>> Client<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                           std::optional<zv_core::ExtraParams>) const {
    base::json::Value body;
    body.insert("symbol", pair.join(std::nullopt));
    auto response = co_await core_.send(HttpMethod::Post, "/contract/private/cancel-orders", {}, std::move(body),
                                        Access::Signed, "cancel_all_orders", "Cancel all orders of " + pair.to_string());
    if (!response) co_return base::fail(std::move(response).error());
    co_return cancel_all_outcome::read_done("cancel_all_orders", response->content, cancel_all_done);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<models::Order>>>> Client<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    if (pair) query["symbol"] = pair->join(std::nullopt);
    query["limit"] = std::to_string(open_orders_limit);
    auto records = co_await core_.fetch<std::vector<models::Order>>(
        HttpMethod::Get, "/contract/private/get-open-orders", std::move(query), std::nullopt, Access::Signed,
        "get_open_orders", "Get open orders", "Unable to parse order: ");
    if (!records) co_return base::fail(std::move(records).error());
    // The list has no next page: a full one may leave orders out, and is no proof of the book.
    if (records->size() >= static_cast<std::size_t>(open_orders_limit))
        co_return base::fail(OperationError(fmt::format(
            "{} answered {} open orders, the most one answer holds: more may be open, and none is reported so that "
            "no order is missed",
            zv_core::enum_name(Market::exchange), records->size())));
    std::vector<zv_core::UnifiedOrder<models::Order>> out;
    out.reserve(records->size());
    for (models::Order& record : *records) {
        auto size = contract_size(record.symbol);
        if (!size) co_return base::fail(std::move(size).error());
        out.push_back(to_unified_order(std::move(record), *size, Market::exchange));
    }
    co_return out;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    if (pair) query["symbol"] = pair->join(std::nullopt);
    auto positions = co_await core_.fetch<std::vector<models::Position>>(
        HttpMethod::Get, "/contract/private/position", std::move(query), std::nullopt, Access::Signed,
        "get_open_positions", "Get open positions", "Unable to parse position: ");
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    for (const models::Position& position : *positions) {
        if (position.current_amount == 0) continue;
        const auto info = unified_symbol_info_.find(position.symbol);
        if (info == unified_symbol_info_.end())
            co_return base::fail(OperationError("Unable to find symbol info for " + position.symbol));
        const bool hedged = std::count_if(positions->begin(), positions->end(), [&](const models::Position& other) {
                                return other.symbol == position.symbol && other.current_amount != 0 &&
                                       other.position_type != position.position_type;
                            }) > 0;
        const bool long_side = position.position_type == 1;
        zv_core::UnifiedPosition unified;
        unified.symbol = info->second.symbol;
        unified.quantity = position.current_amount * info->second.quanto_multiplier.value_or(1.0);
        unified.value = position.position_value;
        unified.entry_price = position.entry_price;
        unified.cumulative_realized_pnl = position.realized_value;
        unified.unrealized_pnl = position.unrealized_value;
        unified.liquidation_price = position.liquidation_price;
        unified.position_side = hedged ? (long_side ? zv_core::PositionSide::HedgeLong : zv_core::PositionSide::HedgeShort)
                                       : (long_side ? zv_core::PositionSide::OneWayLong
                                                    : zv_core::PositionSide::OneWayShort);
        if (position.open_type == "cross") unified.margin = zv_core::PositionMargin::Cross;
        if (position.open_type == "isolated") unified.margin = zv_core::PositionMargin::Isolated;
        unified.leverage = position.leverage;
        if (position.leverage > 0) unified.initial_margin = unified.quantity * position.entry_price / position.leverage;
        unified.exchange = Market::exchange;
        if (position.timestamp > 0)
            if (auto at = base::time::from_unix_millis(static_cast<std::int64_t>(position.timestamp)))
                unified.updated_time = *at;
        out.push_back(std::move(unified));
    }
    co_return out;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> Client<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto assets = co_await core_.fetch<std::vector<models::Asset>>(
        HttpMethod::Get, "/contract/private/assets-detail", {}, std::nullopt, Access::Signed, "get_account_balance",
        "Get wallet balance", "Unable to parse balance: ");
    if (!assets) co_return base::fail(std::move(assets).error());
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(assets->size());
    for (const models::Asset& asset : *assets)
        out.push_back(zv_core::UnifiedBalance{Market::exchange, asset.currency, asset.equity, asset.available_balance,
                                              std::nullopt, std::nullopt, std::nullopt});
    co_return out;
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> Client<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const {
    const std::string symbol = pair.join(std::nullopt);
    auto found = contract_size(symbol);
    if (!found) co_return base::fail(std::move(found).error());
    const double size = *found;
    QueryParams query;
    query["symbol"] = symbol;
    auto depth = co_await core_.fetch<models::Depth>(HttpMethod::Get, "/contract/public/depth", std::move(query),
                                                     std::nullopt, Access::Public, "get_order_book_snapshot",
                                                     "Order book for '" + pair.to_string() + "'",
                                                     "Unable to parse order book: ");
    if (!depth) co_return base::fail(std::move(depth).error());
    const auto levels = [size](const std::vector<models::DepthLevel>& side) {
        std::vector<binance::models::Level> out;
        out.reserve(side.size());
        for (const models::DepthLevel& level : side) out.push_back({level.price, level.contracts * size});
        return out;
    };
    venue::models::OrderBookSnapshot snapshot{depth->timestamp, levels(depth->bids), levels(depth->asks)};
    co_return venue::models::into_unified(std::move(snapshot), Market::exchange, std::move(pair));
}

template <class Market>
std::string Client<Market>::debug() const {
    return fmt::format("Client {{ {}, symbol_info: {}, unified_symbol_info: {} }}", core_.debug_fields(),
                       base::text::debug(symbol_info_), base::text::debug(unified_symbol_info_));
}

template class Client<LinearMarket>;
template class Client<InverseMarket>;

}  // namespace zv_exchanges::bitmart::futures::rest

namespace zv_exchanges::bitmart::linear::rest {
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}
}  // namespace zv_exchanges::bitmart::linear::rest

namespace zv_exchanges::bitmart::inverse::rest {
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}
}  // namespace zv_exchanges::bitmart::inverse::rest
