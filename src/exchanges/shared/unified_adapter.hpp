#pragma once
// UnifiedAdapter<C>: a connector's own client behind the unified REST interface, the one adapter
// of every market that has no adapter of its own.
//
// For each interface operation, in this order:
//   - an order no market may be sent (zv_core::refusal_before_sending: a post-only market order)
//     fails at once, nothing sent, whichever market it names;
//   - a market that refuses the operation (C::refusal(operation), when C has it, is other than
//     Refusal::Offered) fails at once with that refusal, nothing sent;
//   - C's operation of the same name, when C has one, is called and its result converted;
//     place_order of a C that settles its own placements (place_settled) goes through it;
//     place_order of a C that looks placements up (find_placed), or whose exchange has no
//     look-up (no_look_up_by_client_id), goes through placement_fate::settled: looked up, or
//     said of unknown fate, when its answer leaves the fate of a request with a client id
//     unknown; and place_batch_order of a C that looks placements up, when the batch fails as a
//     whole with such an answer, has each entry looked up so (placement_fate::settled_batch);
//   get_order_update of a C that gives the update of an order it looks up (find_placed and
//     order_update_of) goes through placement_fate::latest_update;
//   - otherwise the operation fails at once, nothing sent: "<Exchange> does not support
//     <operation>" when C lists it in C::not_supported, else the interface's default refusal
//     "<Exchange> has yet to implement <operation>". get_symbol_info without C's own answers
//     from C::unified_symbol_info() when C keeps it.
// C's operations return ConnectorResult values:
//   place_order, replace_order, cancel_order, *_batch_order -> UnifiedOrder<Orig> (or a list):
//                                                  becomes an OrderResponse (or a list)
//   get_open_orders                               -> vector<UnifiedOrder<Orig>> (becomes UnifiedGetOrder)
//   the others                                    -> the interface's own value, passed on unchanged
// get_symbol_info may answer at once (a plain result) instead of as a task; one that takes the
// pair alone answers at once. An error becomes the
// interface's error with ConnectorError::to_rest_api_error. C's identity (base URL, client id,
// exchange) is its own or that of its core(), when it has one.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/connector/models.hpp"
#include "zv_core/domain/exchanges/order_checks.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges {

/// How a market answers an operation through the unified interface.
enum class Refusal : std::uint8_t {
    Offered,
    NotSupported,                  // "<Exchange> does not support <operation>"
    YetToImplement,                // "<Exchange> has yet to implement <operation>"
    OpenPositionsNotSupportedYet,  // "<exchange> API does not support get open positions yet!"
    OpenPositionsNotSupported,     // "Rest API does not support get open positions!"
};

/// The refusal of an order no market may be sent (zv_core::refusal_before_sending), as the
/// interface's error; nothing when it may be sent.
template <class Requests>
std::optional<zv_core::RestApiError> unsendable(const Requests& requests, zv_core::Exchange exchange) {
    auto refused = zv_core::refusal_before_sending(requests, exchange);
    if (!refused) return std::nullopt;
    return zv_core::RestApiError(base::Error(std::move(*refused)));
}

inline zv_core::RestApiError refusal_error(Refusal refusal, zv_core::Exchange exchange, std::string_view operation) {
    switch (refusal) {
        case Refusal::NotSupported: return client::not_supported(exchange, operation);
        case Refusal::OpenPositionsNotSupportedYet: return client::open_positions_not_supported_yet(exchange);
        case Refusal::OpenPositionsNotSupported: return client::open_positions_not_supported();
        default: return client::yet_to_implement(exchange, operation);
    }
}

template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<client::Task<T>> = true;

template <class C>
class UnifiedAdapter final : public client::UnifiedRestClient {
public:
    using Client = C;
    template <class T>
    using RestResult = client::RestResult<T>;

    explicit UnifiedAdapter(C client) : client_(std::move(client)) {}
    const C& inner() const { return client_; }

    client::Task<std::string> base_url() const override { co_return std::string(identity().base_url()); }
    std::string client_id() const override { return std::string(identity().client_id()); }
    zv_core::Exchange exchange() const override { return identity().exchange(); }
    std::string debug() const override { return client_.debug(); }

    client::Task<RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override {
        if (auto refused = unsendable(request, exchange())) co_return base::fail(std::move(*refused));
        if constexpr (refuses("place_order"))
            co_return refused("place_order");
        else if constexpr (requires { client_.place_order(std::move(request)); }) {
            // A placement whose answer does not settle it is looked up by its client id, or
            // said of unknown fate where its exchange has no look-up.
            if constexpr (placement_fate::SettlesItsOwnPlacements<C>) {
                const auto under_way = placement_fate::sending(client_, request);
                co_return passed_on(co_await client_.place_settled(std::move(request)));
            } else if constexpr (placement_fate::settles_placements<C>) {
                zv_core::OrderRequest asked = request;
                std::optional<zv_core::client::rest::ReportedPlacements::Sending> under_way;
                if constexpr (placement_fate::FindsPlaced<C>) under_way.emplace(placement_fate::sending(client_, asked));
                const base::time::UtcDateTime sent = base::time::now();
                auto placing = client_.place_order(std::move(request));
                auto placed = co_await std::move(placing);
                auto settling =
                    placement_fate::settled(client_, exchange(), std::move(asked), std::move(placed), sent);
                co_return passed_on(co_await std::move(settling));
            }
            co_return order_response(co_await client_.place_order(std::move(request)));
        } else
            co_return missing("place_order");
    }
    client::Task<RestResult<zv_core::UnifiedOrderResponse>> replace_order(
        zv_core::ReplaceOrderRequest request) const override {
        if (auto refused = unsendable(request, exchange())) co_return base::fail(std::move(*refused));
        if constexpr (refuses("replace_order"))
            co_return refused("replace_order");
        else if constexpr (requires { client_.replace_order(std::move(request)); })
            co_return order_response(co_await client_.replace_order(std::move(request)));
        else
            co_return missing("replace_order");
    }
    client::Task<RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override {
        if constexpr (refuses("cancel_order"))
            co_return refused("cancel_order");
        else if constexpr (requires { client_.cancel_order(std::move(request)); })
            co_return order_response(co_await client_.cancel_order(std::move(request)));
        else
            co_return missing("cancel_order");
    }
    client::Task<RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override {
        if constexpr (refuses("cancel_all_orders"))
            co_return refused("cancel_all_orders");
        else if constexpr (requires { client_.cancel_all_orders(request.currency_pair, request.extra_params); })
            co_return passed_on(
                co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
        else
            co_return missing("cancel_all_orders");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_open_orders")) {
            co_return refused("get_open_orders");
        } else if constexpr (requires { client_.get_open_orders(symbol, extra_params); }) {
            auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
            if (!orders) co_return base::fail(orders.error().to_rest_api_error());
            co_return zv_core::to_get_orders(std::move(*orders));
        } else {
            co_return missing("get_open_orders");
        }
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_open_positions"))
            co_return refused("get_open_positions");
        else if constexpr (requires { client_.get_open_positions(symbol, extra_params); })
            co_return passed_on(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
        else
            co_return missing("get_open_positions");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_account_balance"))
            co_return refused("get_account_balance");
        else if constexpr (requires { client_.get_account_balance(coins, extra_params); })
            co_return passed_on(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
        else
            co_return missing("get_account_balance");
    }
    client::Task<RestResult<client::SymbolInfoMap>> get_symbol_info(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_symbol_info"))
            co_return refused("get_symbol_info");
        else if constexpr (requires { client_.get_symbol_info(symbol, extra_params); }) {
            if constexpr (is_task<decltype(client_.get_symbol_info(symbol, extra_params))>)
                co_return passed_on(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
            else
                co_return passed_on(client_.get_symbol_info(symbol, extra_params));
        } else if constexpr (requires { client_.get_symbol_info(symbol); })
            co_return passed_on(client_.get_symbol_info(symbol));
        else if constexpr (requires { client_.unified_symbol_info(); })
            co_return client::select_symbol_info(client_.unified_symbol_info(), symbol, exchange());
        else
            co_return missing("get_symbol_info");
    }
    client::Task<RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_order_book_snapshot"))
            co_return refused("get_order_book_snapshot");
        else if constexpr (requires { client_.get_order_book_snapshot(symbol, extra_params); })
            co_return passed_on(co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
        else
            co_return missing("get_order_book_snapshot");
    }
    client::Task<RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(
        zv_core::CurrencyPair symbol) const override {
        if constexpr (refuses("get_funding_rate"))
            co_return refused("get_funding_rate");
        else if constexpr (requires { client_.get_funding_rate(symbol); })
            co_return passed_on(co_await client_.get_funding_rate(std::move(symbol)));
        else
            co_return missing("get_funding_rate");
    }
    client::Task<RestResult<zv_core::UnifiedPriceLimit>> get_price_limit(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override {
        if constexpr (refuses("get_price_limit"))
            co_return refused("get_price_limit");
        else if constexpr (requires { client_.get_price_limit(symbol, extra_params); })
            co_return passed_on(co_await client_.get_price_limit(std::move(symbol), std::move(extra_params)));
        else
            co_return missing("get_price_limit");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override {
        if (auto refused = unsendable(requests, exchange())) co_return base::fail(std::move(*refused));
        if constexpr (refuses("place_batch_order"))
            co_return refused("place_batch_order");
        else if constexpr (requires { client_.place_batch_order(std::move(requests)); }) {
            // A batch whose answer as a whole leaves its fate unknown: each entry is looked up by
            // its client id, as a single placement is.
            if constexpr (placement_fate::FindsPlaced<C>) {
                std::vector<zv_core::OrderRequest> asked = requests;
                const auto under_way = placement_fate::sending(client_, asked);
                const base::time::UtcDateTime sent = base::time::now();
                auto placing = client_.place_batch_order(std::move(requests));
                auto placed = co_await std::move(placing);
                auto settling =
                    placement_fate::settled_batch(client_, exchange(), std::move(asked), std::move(placed), sent);
                co_return passed_on(co_await std::move(settling));
            }
            co_return order_responses(co_await client_.place_batch_order(std::move(requests)));
        } else
            co_return missing("place_batch_order");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const override {
        if (auto refused = unsendable(requests, exchange())) co_return base::fail(std::move(*refused));
        if constexpr (refuses("replace_batch_order"))
            co_return refused("replace_batch_order");
        else if constexpr (requires { client_.replace_batch_order(std::move(requests)); })
            co_return order_responses(co_await client_.replace_batch_order(std::move(requests)));
        else
            co_return missing("replace_batch_order");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const override {
        if constexpr (refuses("cancel_batch_order"))
            co_return refused("cancel_batch_order");
        else if constexpr (requires { client_.cancel_batch_order(std::move(requests)); })
            co_return order_responses(co_await client_.cancel_batch_order(std::move(requests)));
        else
            co_return missing("cancel_batch_order");
    }
    client::Task<RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const override {
        if constexpr (refuses("get_spot_margin_info"))
            co_return refused("get_spot_margin_info");
        else if constexpr (requires { client_.get_spot_margin_info(std::move(coins)); })
            co_return passed_on(co_await client_.get_spot_margin_info(std::move(coins)));
        else
            co_return missing("get_spot_margin_info");
    }

    client::Task<RestResult<zv_core::UnifiedOrderUpdate>> get_order_update(zv_core::CurrencyPair symbol,
                                                                          std::string client_order_id) const override {
        if constexpr (refuses("get_order_update")) {
            co_return refused("get_order_update");
        } else if constexpr (placement_fate::GivesOrderUpdates<C>) {
            auto looking = placement_fate::latest_update(client_, exchange(), std::move(symbol), std::move(client_order_id));
            co_return passed_on(co_await std::move(looking));
        } else {
            co_return missing("get_order_update");
        }
    }

private:
    /// Where C's base URL, client id and exchange are read: its core, when it has one.
    const auto& identity() const {
        if constexpr (requires { client_.core(); })
            return client_.core();
        else
            return client_;
    }

    static constexpr bool refuses(std::string_view operation) {
        if constexpr (requires { { C::refusal(operation) } -> std::same_as<Refusal>; })
            return C::refusal(operation) != Refusal::Offered;
        else
            return false;
    }
    auto refused(std::string_view operation) const {
        return base::fail(refusal_error(C::refusal(operation), exchange(), operation));
    }
    auto missing(std::string_view operation) const {
        if constexpr (requires { C::not_supported; })
            for (std::string_view listed : C::not_supported)
                if (listed == operation) return base::fail(client::not_supported(exchange(), operation));
        return base::fail(client::yet_to_implement(exchange(), operation));
    }

    template <class Orig>
    static RestResult<zv_core::UnifiedOrderResponse> order_response(
        ConnectorResult<zv_core::UnifiedOrder<Orig>> order) {
        if (!order) return base::fail(order.error().to_rest_api_error());
        return zv_core::to_order_response(std::move(*order));
    }
    template <class Orig>
    static RestResult<std::vector<zv_core::UnifiedOrderResponse>> order_responses(
        ConnectorResult<std::vector<zv_core::UnifiedOrder<Orig>>> orders) {
        if (!orders) return base::fail(orders.error().to_rest_api_error());
        return zv_core::to_order_responses(std::move(*orders));
    }
    template <class T>
    static RestResult<T> passed_on(ConnectorResult<T> result) {
        if (!result) return base::fail(result.error().to_rest_api_error());
        return std::move(*result);
    }

    C client_;
};

}  // namespace zv_exchanges
