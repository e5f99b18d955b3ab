#pragma once
// Conversions of the Bybit v5 records into the unified records, shared by every Bybit client:
// orders, positions, balances and symbol information. Pure functions; the failing ones give
// the text the calling operation reports.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "exchanges/bybit/models.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::bybit::models {

/// Unified symbol information by the exchange's symbol text.
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// Every open order of one page keeps the page it came from; the page is shared by all of them
/// rather than copied into each.
using SharedOrderPage = std::shared_ptr<const GetOrderResult>;

/// An option named by a pair's base and the extra parameters "option_delivery_date" (whole
/// milliseconds since the epoch), "option_price" and "option_type" (c, call, p or put in any
/// letter case): BTC-5JAN25-100000-C. A missing key leaves its part empty.
struct OptionSymbol {
    zv_core::CurrencyPair pair;  // {base, "5JAN25-100000-C"}
    std::string text;            // "BTC-5JAN25-100000-C"
};
/// Refuses an unknown "option_type" and a delivery date that is no millisecond count.
base::Outcome<OptionSymbol> option_symbol(std::string_view base,
                                          const std::optional<zv_core::ExtraParams>& extra_params);

/// The option a Bybit symbol names, read as option_symbol makes one: "BTC-5JAN25-100000-C" is
/// {BTC, "5JAN25-100000-C"}, the parts after the third dash kept with the type. Fails naming the
/// symbol when it has fewer than three dashes.
base::Outcome<OptionSymbol> read_option_symbol(std::string_view text);

/// The symbol of a placed or amended order: "BTC/USDT", or for options the option symbol made
/// of the base and the "option_delivery_date", "option_price" and "option_type" extra
/// parameters ("BTC-29MAR24-60000-C").
std::string order_symbol(const zv_core::CurrencyPair& pair, const std::optional<zv_core::ExtraParams>& extra_params,
                         zv_core::Exchange exchange);

zv_core::UnifiedOrder<CreateOrderResult> to_unified_order(const Response<CreateOrderResult>& response,
                                                          const zv_core::OrderRequest& request,
                                                          zv_core::Exchange exchange);
zv_core::UnifiedOrder<ReplaceOrderResult> replace_to_unified_order(const Response<ReplaceOrderResult>& response,
                                                                   const zv_core::ReplaceOrderRequest& request,
                                                                   zv_core::Exchange exchange);
zv_core::UnifiedOrder<CancelOrderResult> cancel_to_unified_order(const Response<CancelOrderResult>& response,
                                                                 zv_core::Exchange exchange);

/// One unified order per entry, the exchange taken from the page's category ("spot", "linear",
/// "inverse", "option"); any other fails with "Unknown category: <category>".
base::Outcome<std::vector<zv_core::UnifiedOrder<SharedOrderPage>>> to_unified_orders(GetOrderResult page);

/// A batch's unified orders, entry by entry; orig is the entry's written form.
using BatchOrders = std::vector<zv_core::UnifiedOrder<base::json::Value>>;

/// One unified order per request, paired with its entry by "orderLinkId" (batch_entries): a
/// taken one with its ids and symbol, or, when the element does not read as its record, with
/// its "orderId" and "orderLinkId" and the element as orig; one whose verdict in "retExtInfo"
/// has a code other than 0 as refused (a placement only when it carries no "orderId": one that
/// does names the order it placed; a cancel or amendment whatever order it names), its orig the
/// entry with the verdict's "code" and "msg" (an element that is not an object under "entry").
/// Verdicts are taken by place only when "list" and "retExtInfo"'s list both have the requests'
/// length.
BatchOrders create_batch_to_unified_orders(const Response<BatchElements>& response,
                                           const std::vector<zv_core::OrderRequest>& requests,
                                           zv_core::Exchange exchange);
BatchOrders cancel_batch_to_unified_orders(const Response<BatchElements>& response,
                                           const std::vector<zv_core::CancelOrderRequest>& requests,
                                           zv_core::Exchange exchange);
BatchOrders replace_batch_to_unified_orders(const Response<BatchElements>& response,
                                            const std::vector<zv_core::ReplaceOrderRequest>& requests,
                                            zv_core::Exchange exchange);

/// A position of the REST list.
base::Outcome<zv_core::UnifiedPosition> to_unified_positions(const PositionInfo& position, zv_core::Exchange exchange,
                                                             const SymbolInfoMap& symbols);
/// A position pushed on the private stream.
base::Outcome<zv_core::UnifiedPosition> ws_position_to_unified(const Position& position, zv_core::Exchange exchange,
                                                               const SymbolInfoMap& symbols);

/// What a coin can be used for: "availableToWithdraw" when it holds a number, otherwise the
/// wallet balance less "locked", "totalPositionIM" and "totalOrderIM" (each 0 when it holds no
/// number), never below 0.
double available_balance_of(const GetBalanceData& coin);

/// One balance per coin of every account, in order; the account totals repeat on its coins,
/// the available balance is available_balance_of the coin.
base::Outcome<std::vector<zv_core::UnifiedBalance>> to_unified_balance(const GetBalanceResult& result,
                                                                       zv_core::Exchange exchange);

/// Linear ("linear") and inverse ("inverse") instruments; another category fails with
/// "Unknown category: <category>".
base::Outcome<SymbolInfoMap> to_unified_futures_symbol_info(const GetFuturesSymbolResult& result);
base::Outcome<SymbolInfoMap> to_unified_spot_symbol_info(const GetSpotSymbolResult& result);
base::Outcome<SymbolInfoMap> to_unified_option_symbol_info(const GetOptionSymbolResult& result);

}  // namespace zv_exchanges::bybit::models
