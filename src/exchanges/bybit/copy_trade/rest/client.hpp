#pragma once
// The Bybit copy-trading REST client (contract API v3). It is built like every Bybit client
// (shared core, symbol list from the cache or the exchange). A placement first closes the
// filled copy-trading orders of its symbol on the opposite side and sends a new order only for
// the part of the quantity those closes leave; every check runs before anything is read or closed.
#include <optional>
#include <string>
#include <vector>

#include "exchanges/bybit/copy_trade/rest/market.hpp"
#include "exchanges/bybit/copy_trade/rest/models.hpp"
#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/bybit/rest/unified_binding.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges::bybit::copy_trade::rest {

using bybit::rest::Error;
using bybit::rest::Result;
using zv_core::client::rest::Task;

/// The copy-trading order status of a filled order, whose position a placement closes.
inline constexpr std::string_view filled_status = "OpenOrderFilled";

class Client : public bybit::rest::MarketCore<CopyTradeMarket> {
public:
    using Core = bybit::rest::MarketCore<CopyTradeMarket>;

    static Task<BuildResult<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    Client(Client&&) noexcept = default;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The placement as the unified interface answers it, bounded as a whole, its list read and
    /// closes included, by the client's request time-out and look-up bound together (25 s unless
    /// set otherwise), so that it ends within the 30 s a strategy waits for its answer: the order
    /// placed; or, when its answer leaves its fate unknown, the order found under its client id
    /// when it is the order sent (its quantity what the closes left), looked up within what is
    /// left of the bound; else of unknown fate, naming the client id. A placement whose time ran
    /// out before its order was sent fails as a time-out saying so.
    Task<Result<zv_core::UnifiedOrderResponse>> place_settled(zv_core::OrderRequest request) const;
    /// The order Bybit's copy-trading order list holds under the request's client id
    /// (`orderLinkId`) on its pair, its whole quantity; none when it holds none. The list holds
    /// the orders still open and the filled ones whose positions are open. Its "createdTime"
    /// says when Bybit created it.
    Task<Result<std::optional<placement_fate::Held<models::GetOrderData>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// Closes the position of the order `order` (the parent) of `pair`; `params` is not read.
    Task<Result<zv_core::UnifiedOrder<models::CloseOrderResult>>> close_order(
        zv_core::CurrencyPair pair, zv_core::OrderId order, std::optional<zv_core::ExtraParams> params) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    /// Every open copy-trading order of the account, whatever the pair.
    Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderList>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;

    // Not offered by copy trading: each fails at once, sends nothing and names the exchange.
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> replace_order(zv_core::ReplaceOrderRequest) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair, std::optional<zv_core::ExtraParams>) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(zv_core::CurrencyPair,
                                                                    std::optional<zv_core::ExtraParams>) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateOrderResult>>>> place_batch_order(
        std::vector<zv_core::OrderRequest>) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateOrderResult>>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest>) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::CancelOrderResult>>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest>) const;
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string>) const;

private:
    /// What a placement sent: the order as sent, once it is sent, and when.
    struct Sending {
        std::optional<zv_core::OrderRequest> sent;
        base::time::UtcDateTime at{};
    };
    /// place_order, `sending` naming the order sent for what the closes left (none when the closes
    /// covered it all).
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_remainder(zv_core::OrderRequest request,
                                                                                Sending& sending) const;

    explicit Client(Core core) : Core(std::move(core)) {}
};

/// The client behind the unified REST interface.
using UnifiedClient = bybit::rest::UnifiedBinding<Client>;

}  // namespace zv_exchanges::bybit::copy_trade::rest
