#pragma once
// The spot REST client of an exchange built on venue::Module: Binance's spot paths (/api/v3/) on
// the exchange's host, signed the Binance way. The markets differ in their symbol list, their
// placement query and, where they are not Binance's, their answers, named by a market record:
//   using Module; using Response; using SymbolData;
//   static constexpr MarketSpec spec;
//   static std::vector<SymbolData>& symbols(Response&);
//   static base::Outcome<SymbolInfoMap> to_unified_symbol_info(const Response&);
//   static Result<QueryParams> order_params(const SymbolDataMap&, const zv_core::OrderRequest&);
//   static constexpr bool cancel_names_cancelled_client_id;  // the cancelled order's id, not the request's
//   static constexpr binance::LimitText limit_text;           // how a "limit" that does not read is named
//   static constexpr cancel_all_outcome::DoneAnswer cancel_all_done;  // how it says a cancel-all was done
// A market whose answers are not Binance's names them, and where its balances come from, in
//   using Answers;                                           // as BinanceSpotAnswers below
// (cancel_names_cancelled_client_id is then its Answers' concern).
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/venue/operations.hpp"

namespace zv_exchanges::venue::rest {

/// How a market answers in Binance's spot forms: Binance's order records, each converted by
/// Binance's rules (a cancellation names the cancelled order's client id when the market says
/// so), and the wallet of GET /sapi/v1/capital/config/getall.
template <class Market>
struct BinanceSpotAnswers {
    using CreateOrderResult = binance::spot::rest::models::CreateOrderResult;
    using CancelOrderResult = binance::spot::rest::models::CancelOrderResult;
    using GetOrderResult = binance::spot::rest::models::GetOrderResult;

    static zv_core::UnifiedOrder<CreateOrderResult> placed(CreateOrderResult record, const zv_core::OrderRequest&,
                                                           zv_core::Exchange exchange) {
        return binance::models::into_unified_order(std::move(record), exchange);
    }
    static zv_core::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record,
                                                              const zv_core::CancelOrderRequest&,
                                                              zv_core::Exchange exchange) {
        auto order = binance::models::into_unified_order(std::move(record), exchange);
        if constexpr (Market::cancel_names_cancelled_client_id)
            order.client_order_id = zv_core::ClientOrderId(order.orig.orig_client_order_id);
        return order;
    }
    static zv_core::UnifiedOrder<GetOrderResult> listed(GetOrderResult record, zv_core::Exchange exchange) {
        return binance::models::into_unified_order(std::move(record), exchange);
    }
    template <class Core>
    static Task<Result<std::vector<zv_core::UnifiedBalance>>> balances(const Core& core) {
        return binance::spot::rest::spot_wallet_balance(core);
    }
};

namespace detail {
template <class Market>
struct AnswersOf {
    using type = BinanceSpotAnswers<Market>;
};
template <class Market>
    requires requires { typename Market::Answers; }
struct AnswersOf<Market> {
    using type = typename Market::Answers;
};
}  // namespace detail

template <class Market>
class SpotClient : public ListedClient<ClientCore<typename Market::Module>, typename Market::SymbolData> {
    using Base = ListedClient<ClientCore<typename Market::Module>, typename Market::SymbolData>;

public:
    using Core = ClientCore<typename Market::Module>;
    using typename Base::SymbolDataMap;
    using typename Base::SymbolInfoMap;
    using Answers = typename detail::AnswersOf<Market>::type;
    using CreateOrderResult = typename Answers::CreateOrderResult;
    using CancelOrderResult = typename Answers::CancelOrderResult;
    using GetOrderResult = typename Answers::GetOrderResult;

    static Task<BuildResult<SpotClient>> create(ClientInputs inputs);
    SpotClient(SpotClient&&) noexcept = default;

    Task<Result<zv_core::UnifiedOrder<CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order the exchange holds under the request's client id, in any state (GET
    /// /api/v3/order by "symbol" and "origClientOrderId", read as the market's order record);
    /// none when it holds none (-2013). Its record, in written form, is orig.
    Task<Result<binance::algo::Found>> find_placed(
        zv_core::OrderRequest request) const;
    Task<Result<zv_core::UnifiedOrder<CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// Done only when the exchange answers as Market::cancel_all_done says it does.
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
