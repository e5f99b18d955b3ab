#pragma once
// The spot REST client of an exchange built on venue::Module: Binance's spot paths (/api/v3/,
// wallet under /sapi/) on the exchange's host, signed the Binance way. The markets differ only in
// their symbol list and placement query, named by a market record:
//   using Module; using Response; using SymbolData;
//   static constexpr MarketSpec spec;
//   static std::vector<SymbolData>& symbols(Response&);
//   static base::Outcome<SymbolInfoMap> to_unified_symbol_info(const Response&);
//   static Result<QueryParams> order_params(const SymbolDataMap&, const zv_core::OrderRequest&);
//   static constexpr bool cancel_names_cancelled_client_id;  // the cancelled order's id, not the request's
//   static constexpr binance::LimitText limit_text;           // how a "limit" that does not read is named
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/venue/operations.hpp"

namespace zv_exchanges::venue::rest {

template <class Market>
class SpotClient : public ListedClient<ClientCore<typename Market::Module>, typename Market::SymbolData> {
    using Base = ListedClient<ClientCore<typename Market::Module>, typename Market::SymbolData>;

public:
    using Core = ClientCore<typename Market::Module>;
    using typename Base::SymbolDataMap;
    using typename Base::SymbolInfoMap;
    using CreateOrderResult = binance::spot::rest::models::CreateOrderResult;
    using CancelOrderResult = binance::spot::rest::models::CancelOrderResult;
    using GetOrderResult = binance::spot::rest::models::GetOrderResult;

    static Task<BuildResult<SpotClient>> create(ClientInputs inputs);
    SpotClient(SpotClient&&) noexcept = default;

    Task<Result<zv_core::UnifiedOrder<CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    Task<Result<zv_core::UnifiedOrder<CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Spot holds no positions: "Rest API does not support get open positions!".
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    SpotClient(Core core, SymbolDataMap symbol_info, SymbolInfoMap unified)
        : Base(std::move(core), std::move(symbol_info), std::move(unified)) {}
};

}  // namespace zv_exchanges::venue::rest
