#pragma once
// UnifiedBinding: any Bybit REST client behind the unified REST interface. Each operation hands
// its arguments to the client's operation of the same name unchanged; an error comes back as the
// interface's exchange error with the client's text, an order as the interface's order answer
// (the raw record as JSON), an open order as the interface's open-order record. Operations a
// market does not offer are the client's own refusals, so they pass through the same way.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"

namespace zv_exchanges::bybit::rest {

template <class Client>
class UnifiedBinding final : public client::UnifiedRestClient {
public:
    explicit UnifiedBinding(Client client) : client_(std::move(client)) {}
    const Client& inner() const { return client_; }

    Task<std::string> base_url() const override { co_return client_.base_url(); }
    std::string client_id() const override { return client_.client_id(); }
    zv_core::Exchange exchange() const override { return client_.exchange(); }
    std::string debug() const override { return client_.debug(); }

    Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override {
        co_return order_response(co_await client_.place_order(std::move(request)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> replace_order(
        zv_core::ReplaceOrderRequest request) const override {
        co_return order_response(co_await client_.replace_order(std::move(request)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override {
        co_return order_response(co_await client_.cancel_order(std::move(request)));
    }
    Task<client::RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override {
        co_return to_rest_result(
            co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
        if (!orders) co_return base::fail(rest_error(orders.error()));
        co_return zv_core::to_get_orders(std::move(*orders));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        co_return to_rest_result(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const override {
        co_return to_rest_result(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
    }
    Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        co_return to_rest_result(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override {
        co_return to_rest_result(co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
    }
    Task<client::RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(
        zv_core::CurrencyPair symbol) const override {
        co_return to_rest_result(co_await client_.get_funding_rate(std::move(symbol)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override {
        co_return order_responses(co_await client_.place_batch_order(std::move(requests)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const override {
        co_return order_responses(co_await client_.replace_batch_order(std::move(requests)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const override {
        co_return order_responses(co_await client_.cancel_batch_order(std::move(requests)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const override {
        co_return to_rest_result(co_await client_.get_spot_margin_info(std::move(coins)));
    }

private:
    template <class Orig>
    static client::RestResult<zv_core::UnifiedOrderResponse> order_response(Result<zv_core::UnifiedOrder<Orig>> order) {
        if (!order) return base::fail(rest_error(order.error()));
        return zv_core::to_order_response(std::move(*order));
    }
    template <class Orig>
    static client::RestResult<std::vector<zv_core::UnifiedOrderResponse>> order_responses(
        Result<std::vector<zv_core::UnifiedOrder<Orig>>> orders) {
        if (!orders) return base::fail(rest_error(orders.error()));
        return zv_core::to_order_responses(std::move(*orders));
    }

    Client client_;
};

/// The connector registry's constructor of a client's REST row: the client built with the
/// credentials, the environment and the cache, no client id and no receive window.
template <class Client>
Task<client::RestClientOutcome> build_unified(client::RestClientInputs inputs) {
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedBinding<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::bybit::rest
