#include "exchanges/bitmart/spot/rest/client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bitmart::spot::rest {

const MarketSpec market{ApiType::Spot, zv_core::Exchange::BitmartSpot, log_target, "/spot/v1/symbols/details"};

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BitmartSpot;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "quoteOrderQty", "strategyId", "strategyType", "stopPrice", "trailingDelta", "icebergQty", "newOrderRespType"};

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

Result<QueryParams> order_params(const zv_core::OrderRequest& request) {
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    params["symbol"] = request.currency_pair.join(std::nullopt);
    params["side"] = std::string(zv_core::as_str(request.side));
    params["type"] = std::string(zv_core::as_str(request.order_type));
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit) {
        params["price"] = KV_TRY(finite_number_text(request.price, "price"));
        params["timeInForce"] = std::string(zv_core::as_str(request.time_in_force));
    }
    params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    return params;
}

Task<base::Outcome<Client>> Client::create(ClientInputs inputs) {
    auto built = co_await binance::construct_venue<Venue, models::Response>(market, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = models::to_unified_symbol_info(built->exchange_info);
    if (!unified) co_return base::fail(std::move(unified).error());
    SymbolDataMap symbols;
    for (auto& data : built->exchange_info.data.symbols) {
        std::string key = data.symbol;
        symbols.insert_or_assign(std::move(key), std::move(data));
    }
    co_return Client(std::move(built->core), std::move(symbols), std::move(*unified));
}

std::string Client::debug() const {
    std::vector<std::string> names;
    for (const auto& [name, data] : symbol_info_) names.push_back(base::text::debug(name));
    std::sort(names.begin(), names.end());
    return fmt::format("Client {{ {}, symbol_info: [{}], unified_symbol_info: {} }}", core_.debug_fields(),
                       fmt::join(names, ", "), base::text::debug(unified_symbol_info_));
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto params = order_params(request);
    if (!params) co_return base::fail(std::move(params).error());
    auto order = co_await core_.fetch<models::CreateOrderResult>(HttpMethod::Post, "/api/v3/order", std::move(*params),
                                                                 Signing::Signed, "place_order",
                                                                 std::move(description), "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(binance::symbol_required)));
    QueryParams params;
    params["symbol"] = request.currency_pair->join(std::nullopt);
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id))
        params["orderId"] = id->value;
    else
        params["origClientOrderId"] = std::get<zv_core::ClientOrderId>(request.order_id).value;
    auto order = co_await core_.fetch<models::CancelOrderResult>(HttpMethod::Delete, "/api/v3/order",
                                                                 std::move(params), Signing::Signed, "cancel_order",
                                                                 "Cancel order", "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    // The unified order names the cancelled order's client id, not the cancel request's.
    auto unified = binance::models::into_unified_order(std::move(*order), exchange_value);
    unified.client_order_id = zv_core::ClientOrderId(unified.orig.orig_client_order_id);
    co_return unified;
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    QueryParams params;
    params["symbol"] = pair.join(std::nullopt);
    auto response = co_await core_.send(HttpMethod::Delete, "/api/v3/openOrders", std::move(params), Signing::Signed,
                                        "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return binance::spot::rest::spot_open_orders(core_, std::move(pair), std::move(extra_params));
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("Rest API does not support get open positions!"));
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    return binance::spot::rest::spot_wallet_balance(core_);
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return order_book(core_, "/api/v3/depth", std::move(pair), std::move(extra_params));
}

Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::bitmart::spot::rest
