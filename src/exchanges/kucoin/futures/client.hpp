#pragma once
// The KuCoin futures REST client of the linear (USDT-margined, KucoinLinear) and inverse
// (coin-margined, KucoinInverse) markets: one client, the market fixed at construction. It is
// built once, with the active contract list from the exchange and the unified symbol
// information from the shared cache (or converted and stored there), and never changed after:
// any number of calls may run on one client at once. Every operation checks its arguments
// before anything is sent, sends one signed request (balances one per currency; the order
// lists and cancel-all one to each of KuCoin's two books, the active orders and the untriggered
// stops) and converts the answer into the unified records. The client is its own unified REST
// interface.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/kucoin/connection.hpp"
#include "exchanges/kucoin/futures/models.hpp"
#include "exchanges/kucoin/market_client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/late_instruments.hpp"

namespace zv_exchanges::kucoin::futures {

/// A contract in unified form. Linear: base "XBT" reads "BTC", the minimum quantity is the lot
/// size times the multiplier (base units). Inverse: the pair as KuCoin names it, the minimum
/// quantity the lot size (contracts), the multiplier's magnitude.
base::Outcome<zv_core::UnifiedSymbolInfo> into_unified(const models::SymbolInfoResult& contract,
                                                       zv_core::Exchange market);

/// How many contracts `quantity` is: linear `quantity` / multiplier in base units (decimal
/// division, truncated), inverse `quantity` itself, which must be whole. Refused with the
/// market's text when out of the contract's bounds.
Result<std::uint64_t> contract_count(const models::SymbolInfoResult& contract, zv_core::Exchange market,
                                     double quantity);

/// `lots` contracts of `multiplier` each in base units, in exact decimals on the numbers' shortest
/// texts (3 lots of 0.001 is 0.003).
double base_units(double lots, double multiplier);

/// The unified position of one record of KuCoin's position list on `contract`: the size alone,
/// never negative, in the unit orders are placed in (linear: base units, lots times the
/// multiplier; inverse: contracts); the side from "positionSide" in hedge mode ("LONG", "SHORT"),
/// else from the size's sign (Closed at 0). Another "positionSide" fails.
base::Outcome<zv_core::UnifiedPosition> position_to_unified(const models::PositionResult& position,
                                                            zv_core::Exchange market,
                                                            const models::SymbolInfoResult& contract);

/// The order body of POST /api/v1/orders; keys in ascending order.
Result<base::json::Value> order_body(const models::SymbolInfoResult& contract, zv_core::Exchange market,
                                     const zv_core::OrderRequest& request, const std::string& client_oid);

class Client final : public MarketClient<Client, models::SymbolInfoResult> {
public:
    using ContractMap = SymbolMap;
    using Inputs = ClientInputs;

    /// Builds the client of `market` (KucoinLinear or KucoinInverse).
    static Task<BuildResult<std::unique_ptr<Client>>> create(zv_core::Exchange market, Inputs inputs);

    const ContractMap& contracts() const { return symbol_info_; }

    /// GET /api/v1/contracts/<symbol>: a contract listed since the client was built, in unified
    /// form; Unlisted when KuCoin answers no contract ("data": null).
    Task<base::Outcome<LookedUp>> look_up_contract(std::string symbol) const;

    // ---- the market's own operations ----
    Task<Result<client::SymbolInfoMap>> find_symbol_info(std::optional<zv_core::CurrencyPair> pair) const;
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place(zv_core::OrderRequest request) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel(zv_core::CancelOrderRequest request) const;
    /// DELETE /api/v1/orders?symbol= and, always, DELETE /api/v1/stopOrders?symbol=: KuCoin
    /// keeps untriggered stops apart, untouched by the first. Fails when either fails.
    Task<Result<base::Unit>> cancel_all(zv_core::CurrencyPair pair) const;
    /// GET /api/v1/orders?status=active, then GET /api/v1/stopOrders (the untriggered stops)
    /// with the same filters: the active orders first, then the stops. A stop is cancelled by
    /// its id as any order is (DELETE /api/v1/orders/<id>).
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The order KuCoin holds under the request's client id, a stop included, in any state (GET
    /// /api/v1/orders/byClientOid?clientOid=); none when it holds none ("data": null). Its record,
    /// in written form, is orig; a linear size is reported in base units, as orders are placed;
    /// its "createdAt" says when KuCoin created it.
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(
        zv_core::OrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> balances(std::optional<std::vector<std::string>> coins) const;
    Task<Result<zv_core::UnifiedOrderBook>> order_book(zv_core::CurrencyPair pair) const;
    Task<Result<zv_core::UnifiedFundingRate>> funding_rate(zv_core::CurrencyPair pair) const;
    /// GET /api/v1/positions: the account's open positions (with a pair, those of its contract),
    /// converted by position_to_unified; a contract listed since the client was built is asked
    /// for by symbol.
    Task<Result<std::vector<zv_core::UnifiedPosition>>> positions(std::optional<zv_core::CurrencyPair> pair) const;

    // ---- the unified interface (the rest in MarketClient) ----
    Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                    client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair symbol) const override;

private:
    friend MarketClient;
    /// Contracts listed since the client was built, asked for once per call.
    using ListedSince = std::map<std::string, models::SymbolInfoResult>;
    /// The contract of `symbol`: the client's, else one asked for earlier in the call, else asked
    /// of KuCoin by symbol (GET /api/v1/contracts/<symbol>); `what` leads a refused symbol's text.
    Task<Result<const models::SymbolInfoResult*>> contract_of(const std::string& symbol, ListedSince& listed_since,
                                                              std::string_view what) const;

    Client(Connection connection, SymbolMap symbol_info, client::SymbolInfoMap unified_symbol_info)
        : MarketClient(std::move(connection), std::move(symbol_info), std::move(unified_symbol_info)) {}
};

/// The registry's constructors of the KucoinLinear and KucoinInverse rows.
Task<client::RestClientOutcome> build_linear_rest_client(client::RestClientInputs inputs);
Task<client::RestClientOutcome> build_inverse_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::kucoin::futures
