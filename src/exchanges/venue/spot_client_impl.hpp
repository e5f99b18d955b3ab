#pragma once
// The definitions of venue::rest::SpotClient, included by the file that instantiates a market.
#include "exchanges/binance/spot/rest/client.hpp"
#include "exchanges/venue/spot_client.hpp"

namespace zv_exchanges::venue::rest {

template <class Market>
Task<BuildResult<SpotClient<Market>>> SpotClient<Market>::create(ClientInputs inputs) {
    auto built = co_await binance::construct_venue<typename Market::Module, typename Market::Response>(
        Market::spec, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = Market::to_unified_symbol_info(built->exchange_info);
    if (!unified) co_return base::fail(std::move(unified).error());
    auto symbols = Base::index_by_symbol(Market::symbols(built->exchange_info));
    co_return SpotClient(std::move(built->core), std::move(symbols), std::move(*unified));
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<typename SpotClient<Market>::CreateOrderResult>>> SpotClient<Market>::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto params = Market::order_params(this->symbol_info_, request);
    return binance::place_unified<CreateOrderResult>(this->core_, "/api/v3/order", std::move(description),
                                                     std::move(params));
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<typename SpotClient<Market>::CancelOrderResult>>> SpotClient<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto order = co_await binance::cancel_of_pair<CancelOrderResult>(this->core_, "/api/v3/order", std::move(request));
    if (!order) co_return base::fail(std::move(order).error());
    if constexpr (Market::cancel_names_cancelled_client_id)
        order->client_order_id = zv_core::ClientOrderId(order->orig.orig_client_order_id);
    co_return std::move(*order);
}

template <class Market>
Task<Result<base::Unit>> SpotClient<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                               std::optional<zv_core::ExtraParams>) const {
    return binance::cancel_all(this->core_, "/api/v3/openOrders", pair.join(std::nullopt));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<typename SpotClient<Market>::GetOrderResult>>>>
SpotClient<Market>::get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                    std::optional<zv_core::ExtraParams> extra_params) const {
    return binance::spot::rest::spot_open_orders(this->core_, std::move(pair), std::move(extra_params),
                                                 Market::limit_text);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> SpotClient<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("Rest API does not support get open positions!"));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> SpotClient<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    return binance::spot::rest::spot_wallet_balance(this->core_);
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> SpotClient<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return order_book(this->core_, "/api/v3/depth", std::move(pair), std::move(extra_params));
}

}  // namespace zv_exchanges::venue::rest
