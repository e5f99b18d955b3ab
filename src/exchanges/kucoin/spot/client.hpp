#pragma once
// The KuCoin spot REST client of the spot (KucoinSpot) and spot-margin (KucoinSpotMargin)
// markets: one client, the market fixed at construction, both on KuCoin's spot host. Built once
// with the symbol list from the exchange and the unified symbol information from the shared
// cache (or converted and stored there); never changed after. Margin orders go to KuCoin's
// margin placement (POST /api/v1/margin/order): every order of the spot-margin market, and the
// spot market's orders that ask to borrow or repay. The client is its own unified REST
// interface.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/kucoin/connection.hpp"
#include "exchanges/kucoin/market_client.hpp"
#include "exchanges/kucoin/spot/models.hpp"
#include "exchanges/connector/models.hpp"

namespace zv_exchanges::kucoin::spot {

/// A market in unified form, for KucoinSpot or KucoinSpotMargin.
base::Outcome<zv_core::UnifiedSymbolInfo> into_unified(const models::SymbolInfoResult& symbol, zv_core::Exchange market);

/// The order object of one request (all members texts, keys in ascending order); with `margin`
/// the margin placement's members. Refused before anything is sent when the request cannot be
/// placed as asked (`flags` words a refused flag).
Result<base::json::Value> order_object(const models::SymbolInfoResult& symbol, zv_core::Exchange market,
                                       const zv_core::OrderRequest& request, const std::string& client_oid, bool margin,
                                       FlagText flags = FlagText::Quoted);

class Client final : public MarketClient<Client, models::SymbolInfoResult> {
public:
    static Task<BuildResult<std::unique_ptr<Client>>> create(zv_core::Exchange market, ClientInputs inputs);

    const SymbolMap& symbols() const { return symbol_info_; }

    // ---- the market's own operations ----
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place(zv_core::OrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> place_batch(
        std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all(zv_core::CurrencyPair pair) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The order KuCoin holds under the request's client id, a margin order included (GET
    /// /api/v1/order/client-order/<clientOid>); none when it holds none ("data": null). KuCoin
    /// answers it while the order is active: a placement already done is not found. Its record,
    /// in written form, is orig; its "createdAt" says when KuCoin created it.
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(
        zv_core::OrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> balances(std::optional<std::vector<std::string>> coins) const;
    Task<Result<zv_core::UnifiedOrderBook>> order_book(zv_core::CurrencyPair pair) const;
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> spot_margin_info(std::vector<std::string> coins) const;

    // ---- the unified interface (the rest in MarketClient) ----
    Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                    client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const override;

private:
    friend MarketClient;
    Client(Connection connection, SymbolMap symbol_info, client::SymbolInfoMap unified_symbol_info)
        : MarketClient(std::move(connection), std::move(symbol_info), std::move(unified_symbol_info)) {}

    Task<Result<std::vector<models::InterestRateData>>> currency_information() const;
    /// The books ("tradeType") the market's orders rest in, which its cancel-all and list reach.
    std::vector<std::string_view> books() const;
    /// DELETE `path` and its answer: the spot market reads one record for both kinds of id, the
    /// spot-margin market the strict record of the id's kind, handed on in the spot record.
    Task<Result<models::CancelOrderResult>> send_cancel(std::string path, bool by_client_id) const;

    /// The spot market hands on the cancel record it read; the spot-margin market its own
    /// record of the one order id and client order id.
    zv_core::UnifiedOrderResponse cancel_response(zv_core::UnifiedOrder<models::CancelOrderResult> order) const;
};

/// The registry's constructors of the KucoinSpot and KucoinSpotMargin rows.
Task<client::RestClientOutcome> build_spot_rest_client(client::RestClientInputs inputs);
Task<client::RestClientOutcome> build_spot_margin_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::kucoin::spot
