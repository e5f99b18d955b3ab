#pragma once
// The MEXC spot REST client (paths under /api/v3/), signed the Binance way in the query, the key
// in MEXC's own header; it reads MEXC's own order and account records.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/mexc/models.hpp"
#include "exchanges/mexc/rest_client.hpp"
#include "exchanges/mexc/spot/rest/models.hpp"
#include "exchanges/venue/spot_client.hpp"

namespace zv_exchanges::mexc::spot::rest {

inline constexpr std::string_view log_target = "zv_exchanges::mexc::spot::rest::client";

using SymbolDataMap = std::unordered_map<std::string, models::SymbolData>;

/// The placement query: the pair looked up, the quantity checked against the symbol's size and
/// market quote bounds and cut to its size step, and sent as "quantity", a market buy's too (MEXC
/// takes a market order in the base coin as well as in the quote coin's "quoteOrderQty", which a
/// market buy refuses as an extra parameter). An IOC, FOK or post-only limit order (the request's
/// post-only flag or a post-only time in force) is sent as MEXC's own type, IMMEDIATE_OR_CANCEL,
/// FILL_OR_KILL or LIMIT_MAKER, with its price and no "timeInForce": MEXC takes these kinds from
/// the type only, and a plain LIMIT would rest in the book or take liquidity. A limit-maker order
/// is LIMIT_MAKER with its price. A stop is refused before anything is sent: MEXC spot has no
/// stop orders.
Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request);

/// MEXC's own answers: text order ids, acknowledgements and `null` members (models), and the
/// balances of GET /api/v3/account.
struct Answers {
    using CreateOrderResult = models::CreateOrderResult;
    using CancelOrderResult = models::CancelOrderResult;
    using GetOrderResult = models::GetOrderResult;

    static zv_core::UnifiedOrder<CreateOrderResult> placed(CreateOrderResult record,
                                                           const zv_core::OrderRequest& request,
                                                           zv_core::Exchange exchange) {
        return models::into_placed_order(std::move(record), request, exchange);
    }
    static zv_core::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record,
                                                              const zv_core::CancelOrderRequest& request,
                                                              zv_core::Exchange exchange) {
        return models::into_cancelled_order(std::move(record), request, exchange);
    }
    static zv_core::UnifiedOrder<GetOrderResult> listed(GetOrderResult record, zv_core::Exchange exchange) {
        return models::into_unified_order(std::move(record), exchange);
    }
    /// GET /api/v3/account, signed: one balance per asset, wallet free + locked, available free.
    static Task<Result<std::vector<zv_core::UnifiedBalance>>> balances(const SpotClientCore& core);
};

struct Market {
    using Module = mexc::SpotModule;
    using Answers = spot::rest::Answers;
    using Response = models::SymbolInfoResult;
    using SymbolData = models::SymbolData;
    static constexpr MarketSpec spec{ApiType::Spot, zv_core::Exchange::MexcSpot, log_target, "/api/v3/exchangeInfo",
                                     zv_core::Exchange::BinanceSpot};
    static constexpr binance::LimitText limit_text = binance::LimitText::Plain;
    /// MEXC answers a cancel-all with the orders it cancelled, or acknowledges it with
    /// {"code":200,"msg":"success"} (or code 0), as it does without a symbol.
    static constexpr cancel_all_outcome::DoneAnswer cancel_all_done{.list = true, .code = 200, .other_code = 0};
    static std::vector<SymbolData>& symbols(Response& response) { return response.symbols; }
    static base::Outcome<models::SymbolInfoMap> to_unified_symbol_info(const Response& response) {
        return models::to_unified_symbol_info(response);
    }
    static Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
        return mexc::spot::rest::order_params(symbols, request);
    }
};

using Client = venue::rest::SpotClient<Market>;
using UnifiedClient = binance::UnifiedAdapter<Client>;

/// The connector registry's constructor of the MexcSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::mexc::spot::rest

extern template class zv_exchanges::venue::rest::SpotClient<zv_exchanges::mexc::spot::rest::Market>;
