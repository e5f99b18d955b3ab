#pragma once
// The Binance spot REST client (paths under /api/v3/, wallet under /sapi/). Built once with the
// spot exchange information, which it shares through the cache with the spot-margin client.
#include <array>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/binance/rest_client.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/binance/spot/rest/models.hpp"

namespace zv_exchanges::binance::spot::rest {

using binance::Result;
using Error = binance::OperationError;

inline constexpr std::string_view log_target = "zv_exchanges::binance::spot::rest::client";
extern const MarketSpec market;

using SymbolDataMap = MarketClient<models::SymbolData>::SymbolDataMap;

/// Binance spot's "type" of a placement: MARKET; LIMIT, or LIMIT_MAKER for a post-only limit and
/// for LimitMaker; a stop by its trigger's direction, STOP_LOSS / TAKE_PROFIT for StopMarket and
/// STOP_LOSS_LIMIT / TAKE_PROFIT_LIMIT for StopLimit. Binance spot has no other type: the block
/// trade kinds are refused.
Result<std::string> order_type_text(const zv_core::OrderRequest& request);

/// The spot placement parameters shared by the spot and spot-margin clients: checked against the
/// symbol's filters (LOT_SIZE, MARKET_LOT_SIZE and the notional), the quantity cut to the LOT_SIZE
/// places and sent in base units whatever the side; "price" for the limit kinds, "stopPrice" (the
/// trigger) for the stops, "timeInForce" for LIMIT and the stop-limits (never for LIMIT_MAKER);
/// then the extra parameters named in `passed_extras`.
Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request,
                                 std::span<const std::string_view> passed_extras);

inline constexpr std::array<std::string_view, 4> passed_open_order_params{"orderId", "startTime", "endTime",
                                                                        "orderLinkId"};

/// The open orders of a Binance-style spot market (Binance, MEXC): GET /api/v3/openOrders,
/// signed, with "symbol" of the pair, the passed extras and a checked "limit" (1 to 1000).
template <class Core>
Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> spot_open_orders(
    const Core& core, std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params,
    LimitText limit_text = LimitText::Plain) {
    auto params = open_orders_query(pair ? std::optional(pair->join(std::nullopt)) : std::nullopt, extra_params,
                                    passed_open_order_params, limit_text);
    if (!params) co_return base::fail(std::move(params).error());
    co_return co_await open_orders<models::GetOrderResult>(core, "/api/v3/openOrders", std::move(*params));
}

/// The wallet of a Binance-style spot market: GET /sapi/v1/capital/config/getall, signed; each
/// coin's wallet is free + locked, available is free.
template <class Core>
Task<Result<std::vector<zv_core::UnifiedBalance>>> spot_wallet_balance(const Core& core) {
    auto coins = co_await core.template fetch<std::vector<models::GetBalanceResult>>(
        HttpMethod::Get, "/sapi/v1/capital/config/getall", {}, Signing::Signed, "get_account_balance",
        "Get wallet balance", "Unable to parse order: ");
    if (!coins) co_return base::fail(std::move(coins).error());
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(coins->size());
    for (auto& coin : *coins) out.push_back(conversions::binance_coin_balance(std::move(coin), core.exchange()));
    co_return out;
}

/// The unified symbol information of a spot client's market (spot and spot margin share the
/// exchange information; the unified records carry the client's exchange).
template <const MarketSpec& spec>
base::Outcome<models::SymbolInfoMap> spot_symbols(const models::SymbolInfoResult& info) {
    return models::to_unified_symbol_info(info, spec.exchange);
}

class Client : public MarketClient<models::SymbolData> {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;


    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order Binance holds under the request's client id, in any state (GET "/api/v3/order"
    /// by "origClientOrderId"); none when it holds none.
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// Whether a placement that failed with `error` may have been placed: the shared rules and
    /// Binance's -1007 "execution status unknown".
    static bool outcome_unknown(const OperationError& error);
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Spot holds no positions: "Rest API does not support get open positions!".
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    friend MarketClient;
    using MarketClient::MarketClient;
};

/// The order book of both spot clients: GET /api/v3/depth, "limit" from the extras or the
/// market's deepest level.
Task<Result<zv_core::UnifiedOrderBook>> spot_order_book(const ClientCore& core,
                                                        const models::SymbolInfoMap& unified_symbol_info,
                                                        zv_core::CurrencyPair pair,
                                                        std::optional<zv_core::ExtraParams> extra_params);

using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of the BinanceSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::binance::spot::rest
