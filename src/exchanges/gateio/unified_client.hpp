#pragma once
// UnifiedMarketClient<Inner>: one Gate.io market client (futures, spot or option) behind the
// unified REST interface. An operation the market refuses (Inner::refusal) fails at once with
// that refusal, nothing sent; an offered one goes to the inner client's operation of the same
// name, and one the inner client lacks answers with the interface's default refusal.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/rest.hpp"

namespace zv_exchanges::gateio {

/// How a market answers an operation through the unified interface.
enum class Refusal {
    Offered,
    NotSupported,                  // "<Exchange> does not support <operation>"
    YetToImplement,                // "<Exchange> has yet to implement <operation>"
    OpenPositionsNotSupportedYet,  // "<exchange> API does not support get open positions yet!"
    OpenPositionsNotSupported,     // "Rest API does not support get open positions!"
};

inline zv_core::RestApiError refusal_error(Refusal refusal, zv_core::Exchange exchange, std::string_view operation) {
    switch (refusal) {
        case Refusal::NotSupported: return client::not_supported(exchange, operation);
        case Refusal::OpenPositionsNotSupportedYet: return client::open_positions_not_supported_yet(exchange);
        case Refusal::OpenPositionsNotSupported: return client::open_positions_not_supported();
        default: return client::yet_to_implement(exchange, operation);
    }
}

template <class Inner>
class UnifiedMarketClient final : public client::UnifiedRestClient {
public:
    using Client = Inner;
    explicit UnifiedMarketClient(Inner client) : client_(std::move(client)) {}
    const Inner& inner() const { return client_; }

    Task<std::string> base_url() const override { co_return client_.base_url(); }
    std::string client_id() const override { return client_.client_id(); }
    zv_core::Exchange exchange() const override { return client_.exchange(); }
    std::string debug() const override { return client_.debug(); }

    Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override {
        if constexpr (refuses("place_order")) co_return refused("place_order");
        else co_return order_response(co_await client_.place_order(std::move(request)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> replace_order(
        zv_core::ReplaceOrderRequest request) const override {
        if constexpr (refuses("replace_order")) co_return refused("replace_order");
        else co_return order_response(co_await client_.replace_order(std::move(request)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override {
        if constexpr (refuses("cancel_order")) co_return refused("cancel_order");
        else co_return order_response(co_await client_.cancel_order(std::move(request)));
    }
    Task<client::RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override {
        if constexpr (refuses("cancel_all_orders")) co_return refused("cancel_all_orders");
        else
            co_return to_rest_result(
                co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_open_orders")) {
            co_return refused("get_open_orders");
        } else {
            auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
            if (!orders) co_return base::fail(rest_error(orders.error()));
            co_return zv_core::to_get_orders(std::move(*orders));
        }
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_open_positions"))
            co_return refused("get_open_positions");
        else if constexpr (requires { client_.get_open_positions(symbol, extra_params); })
            co_return to_rest_result(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
        else
            co_return co_await client::UnifiedRestClient::get_open_positions(std::move(symbol),
                                                                             std::move(extra_params));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_account_balance")) co_return refused("get_account_balance");
        else co_return to_rest_result(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
    }
    Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_symbol_info")) co_return refused("get_symbol_info");
        else co_return to_rest_result(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
    }
    Task<client::RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_order_book_snapshot"))
            co_return refused("get_order_book_snapshot");
        else
            co_return to_rest_result(
                co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
    }
    Task<client::RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(
        zv_core::CurrencyPair symbol) const override {
        if constexpr (refuses("get_funding_rate"))
            co_return refused("get_funding_rate");
        else if constexpr (requires { client_.get_funding_rate(symbol); })
            co_return to_rest_result(co_await client_.get_funding_rate(std::move(symbol)));
        else
            co_return co_await client::UnifiedRestClient::get_funding_rate(std::move(symbol));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override {
        if constexpr (refuses("place_batch_order"))
            co_return refused("place_batch_order");
        else if constexpr (requires { client_.place_batch_order(requests); })
            co_return order_responses(co_await client_.place_batch_order(std::move(requests)));
        else
            co_return co_await client::UnifiedRestClient::place_batch_order(std::move(requests));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const override {
        if constexpr (refuses("cancel_batch_order"))
            co_return refused("cancel_batch_order");
        else if constexpr (requires { client_.cancel_batch_order(requests); })
            co_return order_responses(co_await client_.cancel_batch_order(std::move(requests)));
        else
            co_return co_await client::UnifiedRestClient::cancel_batch_order(std::move(requests));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const override {
        if constexpr (refuses("get_spot_margin_info"))
            co_return refused("get_spot_margin_info");
        else if constexpr (requires { client_.get_spot_margin_info(coins); })
            co_return to_rest_result(co_await client_.get_spot_margin_info(std::move(coins)));
        else
            co_return co_await client::UnifiedRestClient::get_spot_margin_info(std::move(coins));
    }

private:
    static constexpr bool refuses(std::string_view operation) { return Inner::refusal(operation) != Refusal::Offered; }

    auto refused(std::string_view operation) const {
        return base::fail(refusal_error(Inner::refusal(operation), client_.exchange(), operation));
    }

    template <class Order>
    static client::RestResult<zv_core::UnifiedOrderResponse> order_response(Result<Order> order) {
        if (!order) return base::fail(rest_error(order.error()));
        return zv_core::to_order_response(std::move(*order));
    }
    template <class Order>
    static client::RestResult<std::vector<zv_core::UnifiedOrderResponse>> order_responses(
        Result<std::vector<Order>> orders) {
        if (!orders) return base::fail(rest_error(orders.error()));
        return zv_core::to_order_responses(std::move(*orders));
    }

    Inner client_;
};

}  // namespace zv_exchanges::gateio
