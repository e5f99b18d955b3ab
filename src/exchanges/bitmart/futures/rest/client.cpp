#include "exchanges/bitmart/futures/rest/client.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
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
constexpr std::array<std::string_view, 7> passed_extra_params{
    "closePosition", "activationPrice", "callbackRate", "stopPrice", "workingType", "priceProtect", "newOrderRespType"};

template <class Market>
constexpr MarketSpec market_spec{Market::api_type, Market::exchange, Market::log_target, contract_details_path};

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

Result<QueryParams> order_params(const zv_core::OrderRequest& request, zv_core::Exchange exchange) {
    using Kind = zv_core::OrderType::Kind;
    const Kind kind = request.order_type.kind();
    if (kind == Kind::LimitMaker || kind == Kind::BlockTrade || kind == Kind::BlockTradeLimit)
        return base::fail(OperationError(fmt::format("{} does not support order type {}", zv_core::enum_name(exchange),
                                                     zv_core::as_str(request.order_type))));
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    params["symbol"] = request.currency_pair.join(std::nullopt);
    const bool buy = request.side == zv_core::OrderSide::Buy;
    if (request.hedge_mode) {
        // A reduce-only order works on the position it closes: a reduce-only sell on the long one.
        params["positionSide"] = buy != request.reduce_only ? "LONG" : "SHORT";
    } else {
        params["positionSide"] = "BOTH";
        if (request.reduce_only) params["reduceOnly"] = "true";
    }
    params["side"] = zv_core::as_str(request.side);
    params["type"] = zv_core::as_str(request.order_type);
    params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
    if (kind == Kind::Limit || kind == Kind::StopLimit)
        params["price"] = KV_TRY(positive_price_text(request.price, "price"));
    if (kind == Kind::Limit)
        params["timeInForce"] = request.post_only ? std::string("PostOnly") : zv_core::as_str(request.time_in_force);
    if (request.order_type.is_stop())
        params["stopPrice"] = KV_TRY(finite_number_text(request.order_type.trigger_price(), "trigger price"));
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    return params;
}

template <class Market>
Task<BuildResult<Client<Market>>> Client<Market>::create(ClientInputs inputs) {
    auto built = co_await binance::construct_venue<Module, models::Response>(market_spec<Market>, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = models::to_unified_symbol_info(built->exchange_info, Market::exchange, Market::bounds);
    if (!unified) co_return base::fail(std::move(unified).error());
    auto symbols = Base::index_by_symbol(built->exchange_info.data.symbols);
    co_return Client(std::move(built->core), std::move(symbols), std::move(*unified));
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client<Market>::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    return send_order(std::move(description), order_params(request, Market::exchange));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    return venue::rest::futures_positions(core_, std::move(pair), unified_symbol_info_);
}

template class Client<LinearMarket>;
template class Client<InverseMarket>;

}  // namespace zv_exchanges::bitmart::futures::rest

namespace zv_exchanges::bitmart::linear::rest {
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}
}  // namespace zv_exchanges::bitmart::linear::rest

namespace zv_exchanges::bitmart::inverse::rest {
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}
}  // namespace zv_exchanges::bitmart::inverse::rest
