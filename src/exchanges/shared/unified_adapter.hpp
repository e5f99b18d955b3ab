#pragma once
// UnifiedAdapter<C>: a connector's own client behind the unified REST interface.
//
// The adapter forwards each interface operation to C's operation of the same name when C has
// one, and otherwise answers with the interface's default refusal ("<Exchange> has yet to
// implement <operation>", nothing sent). C's operations return OperationResult values:
//   place_order, replace_order, cancel_order      -> UnifiedOrder<Orig>   (becomes an OrderResponse)
//   get_open_orders                               -> vector<UnifiedOrder<Orig>> (becomes UnifiedGetOrder)
//   cancel_all_orders, get_open_positions, get_account_balance, get_symbol_info,
//   get_order_book_snapshot, get_funding_rate     -> the interface's own value, passed on unchanged
// Every failure becomes RestApiError::Exchange around the operation's error text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/connector/error.hpp"

namespace zv_exchanges {

template <class C>
class UnifiedAdapter final : public client::UnifiedRestClient {
public:
    template <class T>
    using RestResult = client::RestResult<T>;

    explicit UnifiedAdapter(C client) : client_(std::move(client)) {}
    const C& inner() const { return client_; }

    client::Task<std::string> base_url() const override { co_return std::string(client_.base_url()); }
    std::string client_id() const override { return std::string(client_.client_id()); }
    zv_core::Exchange exchange() const override { return client_.exchange(); }
    std::string debug() const override { return client_.debug(); }

    client::Task<RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override {
        if constexpr (requires { client_.place_order(std::move(request)); })
            co_return order_response(co_await client_.place_order(std::move(request)));
        else
            co_return co_await client::UnifiedRestClient::place_order(std::move(request));
    }
    client::Task<RestResult<zv_core::UnifiedOrderResponse>> replace_order(
        zv_core::ReplaceOrderRequest request) const override {
        if constexpr (requires { client_.replace_order(std::move(request)); })
            co_return order_response(co_await client_.replace_order(std::move(request)));
        else
            co_return co_await client::UnifiedRestClient::replace_order(std::move(request));
    }
    client::Task<RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override {
        if constexpr (requires { client_.cancel_order(std::move(request)); })
            co_return order_response(co_await client_.cancel_order(std::move(request)));
        else
            co_return co_await client::UnifiedRestClient::cancel_order(std::move(request));
    }
    client::Task<RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override {
        if constexpr (requires {
                          client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params));
                      })
            co_return passed_on(
                co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
        else
            co_return co_await client::UnifiedRestClient::cancel_all_orders(std::move(request));
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (requires { client_.get_open_orders(std::move(symbol), std::move(extra_params)); }) {
            auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
            if (!orders) co_return base::fail(orders.error().to_rest_api_error());
            co_return zv_core::to_get_orders(std::move(*orders));
        } else {
            co_return co_await client::UnifiedRestClient::get_open_orders(std::move(symbol), std::move(extra_params));
        }
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (requires { client_.get_open_positions(std::move(symbol), std::move(extra_params)); })
            co_return passed_on(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
        else
            co_return co_await client::UnifiedRestClient::get_open_positions(std::move(symbol),
                                                                             std::move(extra_params));
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const override {
        if constexpr (requires { client_.get_account_balance(std::move(coins), std::move(extra_params)); })
            co_return passed_on(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
        else
            co_return co_await client::UnifiedRestClient::get_account_balance(std::move(coins),
                                                                              std::move(extra_params));
    }
    client::Task<RestResult<client::SymbolInfoMap>> get_symbol_info(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (requires { client_.get_symbol_info(std::move(symbol), std::move(extra_params)); })
            co_return passed_on(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
        else
            co_return co_await client::UnifiedRestClient::get_symbol_info(std::move(symbol), std::move(extra_params));
    }
    client::Task<RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (requires { client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)); })
            co_return passed_on(co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
        else
            co_return co_await client::UnifiedRestClient::get_order_book_snapshot(std::move(symbol),
                                                                                  std::move(extra_params));
    }
    client::Task<RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(
        zv_core::CurrencyPair symbol) const override {
        if constexpr (requires { client_.get_funding_rate(std::move(symbol)); })
            co_return passed_on(co_await client_.get_funding_rate(std::move(symbol)));
        else
            co_return co_await client::UnifiedRestClient::get_funding_rate(std::move(symbol));
    }

private:
    template <class Orig>
    static RestResult<zv_core::UnifiedOrderResponse> order_response(
        OperationResult<zv_core::UnifiedOrder<Orig>> order) {
        if (!order) return base::fail(order.error().to_rest_api_error());
        return zv_core::to_order_response(std::move(*order));
    }
    template <class T>
    static RestResult<T> passed_on(OperationResult<T> result) {
        if (!result) return base::fail(result.error().to_rest_api_error());
        return std::move(*result);
    }

    C client_;
};

}  // namespace zv_exchanges
