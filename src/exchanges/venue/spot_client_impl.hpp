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
    if (!params) co_return base::fail(std::move(params).error());
    auto record = co_await this->core_.template fetch<CreateOrderResult>(
        HttpMethod::Post, "/api/v3/order", std::move(*params), Signing::Signed, "place_order", std::move(description),
        "Unable to parse order: ");
    if (!record) co_return base::fail(std::move(record).error());
    co_return Answers::placed(std::move(*record), request, this->core_.exchange());
}

template <class Market>
Task<Result<binance::algo::Found>> SpotClient<Market>::find_placed(
    zv_core::OrderRequest request) const {
    auto plain = binance::algo::joined_symbol_look_up("/api/v3/order", request);
    co_return co_await binance::algo::find_by_client_id<GetOrderResult>(
        this->core_, std::move(plain), std::move(request),
        [](GetOrderResult record, zv_core::Exchange exchange) { return Answers::listed(std::move(record), exchange); });
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<typename SpotClient<Market>::CancelOrderResult>>> SpotClient<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(binance::symbol_required)));
    auto record = co_await binance::cancel_one<CancelOrderResult>(
        this->core_, "/api/v3/order", request.currency_pair->join(std::nullopt), request.order_id);
    if (!record) co_return base::fail(std::move(record).error());
    co_return Answers::cancelled(std::move(*record), request, this->core_.exchange());
}

template <class Market>
Task<Result<base::Unit>> SpotClient<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                               std::optional<zv_core::ExtraParams>) const {
    return binance::cancel_all(this->core_, "/api/v3/openOrders", pair.join(std::nullopt), Market::cancel_all_done);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<typename SpotClient<Market>::GetOrderResult>>>>
SpotClient<Market>::get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                    std::optional<zv_core::ExtraParams> extra_params) const {
    auto params = binance::open_orders_query(pair ? std::optional(pair->join(std::nullopt)) : std::nullopt,
                                             extra_params, binance::spot::rest::passed_open_order_params,
                                             Market::limit_text);
    if (!params) co_return base::fail(std::move(params).error());
    auto records = co_await this->core_.template fetch<std::vector<GetOrderResult>>(
        HttpMethod::Get, "/api/v3/openOrders", std::move(*params), Signing::Signed, "get_open_orders",
        "Get open orders", "Unable to parse order: ");
    if (!records) co_return base::fail(std::move(records).error());
    std::vector<zv_core::UnifiedOrder<GetOrderResult>> out;
    out.reserve(records->size());
    for (GetOrderResult& record : *records) out.push_back(Answers::listed(std::move(record), this->core_.exchange()));
    co_return out;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> SpotClient<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("Rest API does not support get open positions!"));
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> SpotClient<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    return Answers::balances(this->core_);
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> SpotClient<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return order_book(this->core_, "/api/v3/depth", std::move(pair), std::move(extra_params));
}

}  // namespace zv_exchanges::venue::rest
