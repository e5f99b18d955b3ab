#pragma once
// V5Client: the Bybit v5 REST client of one market (linear, option, inverse, spot, spot margin),
// written once over the market's traits (markets.hpp). Each operation checks its arguments
// before anything is sent, sends its signed request(s) and converts the answer into the unified
// records. An operation the market does not offer fails at once, sends nothing and names the
// exchange ("BybitInverse does not support replace_order").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/bybit/rest/markets.hpp"
#include "exchanges/bybit/rest/unified_binding.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges::bybit::rest {

template <class Market>
class V5Client : public MarketCore<Market> {
public:
    using Core = MarketCore<Market>;
    using SymbolInfoMap = rest::SymbolInfoMap;

    /// Builds the client (MarketCore::create).
    static Task<BuildResult<V5Client>> create(std::string api_key, std::string api_secret,
                                                zv_core::Environment environment, std::optional<std::string> client_id,
                                                std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                                zv_core::client::rest::RestClientOptions options = {});

    V5Client(V5Client&&) noexcept = default;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    /// Amend markets: the amended order. Spot: the new order, placed after the old one is
    /// cancelled; the new order is built and checked before the cancellation goes out.
    Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The order Bybit holds under the request's client id, in any state: the first found by
    /// "orderLinkId" (a spot stop with the StopOrder filter) among its open orders (GET
    /// /v5/order/realtime), its recent closed ones (the same with openOnly 1), then its order
    /// history (GET /v5/order/history); none when none holds one. A failed read fails it.
    /// The order's own record is its orig; its "createdTime" says when Bybit created it.
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// Bybit lists a spot stop apart from the plain orders (its "orderFilter" StopOrder): an
    /// order's update is looked up among the stops too when no plain order holds its client id.
    static constexpr bool stops_looked_up_apart = Market::cancel_copies_order_filter;
    /// The latest update of the order find_placed found on `pair`, as Bybit's order stream pushes
    /// it (bybit::ws::bybit_order_update_on): the record Bybit lists, under the market's
    /// category, its quantities in the base coin.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<base::json::Value>& found) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;
    Task<Result<models::BatchOrders>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<models::BatchOrders>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const;
    Task<Result<models::BatchOrders>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const;
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const;

    /// A placement's body and headers, every check made; nothing is sent. A batch entry has no
    /// category.
    Result<base::json::Value> placement_body(const zv_core::OrderRequest& request, bool batch_entry,
                                             zv_core::client::rest::ExtraHeaders* headers) const;

private:
    explicit V5Client(Core core) : Core(std::move(core)) {}

    /// The orders of Bybit's order list at `path` (its realtime list or its order history, whose
    /// records have one form), every page read as get_open_orders reads them; `list` names it in
    /// a failure, `operation` and `description` in the log.
    Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> list_orders(
        std::string_view path, std::string_view list, std::string_view operation, std::string_view description,
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;

    /// One cancel-all body, asked again while Bybit's answer names as many orders as it cancels
    /// at most in a call; fails unless every answer's "success" is "1".
    Task<Result<base::Unit>> cancel_all_call(base::json::Value body) const;
};

/// A V5Client behind the unified REST interface.
template <class Market>
using UnifiedV5Client = UnifiedBinding<V5Client<Market>>;

}  // namespace zv_exchanges::bybit::rest
