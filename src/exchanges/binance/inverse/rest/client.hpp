#pragma once
// The Binance COIN-M futures REST client (paths under /dapi/): perpetual and dated contracts
// quoted in coin. Built once with the market's exchange information, from the shared cache or
// from the exchange, and never changed after. Every order and account request is signed in its
// query. The market has no order-book operation here.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/futures_order_update.hpp"
#include "exchanges/binance/inverse/rest/models.hpp"
#include "exchanges/binance/rest_client.hpp"

namespace zv_exchanges::binance::inverse::rest {

using binance::Result;
using Error = binance::OperationError;

inline constexpr std::string_view log_target = "zv_exchanges::binance::inverse::rest::client";
/// The refusal of a position query given a pair and extra parameters without a "margin_asset".
inline constexpr std::string_view margin_asset_required =
    "A position query for a pair needs a non-empty \"margin_asset\" extra parameter";
extern const MarketSpec market;

using SymbolDataMap = MarketClient<models::SymbolData>::SymbolDataMap;

/// The parameters of one placement, checked against the contract's quantity filters.
Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request);

class Client : public MarketClient<models::SymbolData> {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"get_order_book_snapshot"};

    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    /// The pair's contract ("BTCUSD_PERP" for BTC/USD) under the pair's joined text ("BTCUSD").
    Result<client::SymbolInfoMap> get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair) const;

    /// A conditional order (stop-market, stop-limit) goes to the algo service, every other to
    /// "/dapi/v1/order"; both come back as a CreateOrderResult.
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order Binance holds under the request's client id, in any state: a conditional one in
    /// the algo service (by "clientAlgoId"), any other by "origClientOrderId" on "/dapi/v1/order"
    /// under its contract ("BTCUSD_PERP"); none when it holds none.
    Task<Result<algo::Found>> find_placed(
        zv_core::OrderRequest request) const;
    /// Stops live in the algo service: an order's update is looked up there too when the plain
    /// service holds none under its client id, so that a stop is named as such, never "not found".
    static constexpr bool stops_looked_up_apart = true;
    /// `request` as Binance holds the order it places (binance::request_as_held): a close-all stop's as
    /// reduce-only, with no quantity.
    static zv_core::OrderRequest request_as_held(zv_core::OrderRequest request) {
        return binance::request_as_held(std::move(request));
    }
    /// The order Binance holds under the request's client id, for its latest update
    /// (algo::find_held): a stop with the order it placed once triggered, or a plain order.
    Task<Result<std::optional<algo::HeldForUpdate<models::GetOrderResult>>>> find_record(
        zv_core::OrderRequest request) const;
    /// The latest update of the order find_record found on `pair`, as the user-data stream
    /// pushes it (futures_order_update): a triggered stop's as the order it placed, under its ids.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(
        const zv_core::CurrencyPair& pair, const algo::HeldForUpdate<models::GetOrderResult>& found) const {
        return futures_order_update<models::GetOrderResult>(pair, found, core().exchange());
    }
    /// Whether a placement that failed with `error` may have been placed (algo::outcome_unknown).
    static bool outcome_unknown(const OperationError& error) { return algo::outcome_unknown(error); }
    /// Cancels the order the id names in whichever service holds it (algo::cancel_either).
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    /// Cancels the contract's plain and conditional orders, both asked in turn; fails when either fails.
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    /// Binance's position records, of one pair and margin asset or of the whole account.
    Task<Result<std::vector<binance::models::PositionRisk>>> position_information(
        std::optional<std::pair<std::string, std::string>> pair_and_margin_asset) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The plain open orders, then the open conditional ones; fails when either list fails.
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;
    /// The plain entries in one batch, the conditional ones to the algo service one by one.
    Task<Result<BatchOrders>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<BatchOrders>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const;
    Task<Result<BatchOrders>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const;

private:
    friend MarketClient;
    using MarketClient::MarketClient;

    /// A placed COIN-M order as a unified order (models::to_unified_order).
    Result<zv_core::UnifiedOrder<models::CreateOrderResult>> unified(models::CreateOrderResult record) const;

    /// The service each client id went to, shared by the client's moves.
    std::shared_ptr<algo::PlacedClientIds> placed_ = std::make_shared<algo::PlacedClientIds>();
};

using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of the BinanceInverse row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::binance::inverse::rest
