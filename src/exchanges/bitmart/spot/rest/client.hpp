#pragma once
// The Bitmart spot REST client, on Bitmart's own spot API (developer-pro.bitmart.com/en/spot),
// signed as core.hpp says:
//   place            POST /spot/v2/submit_order        -> {"order_id":..}
//   look up          POST /spot/v4/query/client-order  by "clientOrderId"
//   cancel           POST /spot/v3/cancel_order        by "order_id" or "client_order_id"
//   cancel all       POST /spot/v4/cancel_all          by "symbol"
//   open orders      POST /spot/v4/query/open-orders   ("symbol", "orderMode" spot, "limit" 200)
//   balances         GET  /spot/v1/wallet
//   order book       GET  /spot/quotation/v3/books     (public)
// with Bitmart's own symbol details. Every record it returns is in the base coin.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/bitmart/core.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/bitmart/spot/rest/models.hpp"

namespace zv_exchanges::bitmart::spot::rest {

inline constexpr std::string_view log_target = "zv_exchanges::bitmart::spot::rest::client";

using SymbolDataMap = std::unordered_map<std::string, models::SymbolInfoResult>;

/// The body of POST /spot/v2/submit_order, or why the order cannot go out (nothing sent):
///   "symbol" BTC_USDT, "side" "buy"/"sell", "client_order_id" the request's client id when it has
///   one;
///   "type" "limit" (a GTC limit), "ioc" (an IOC limit), "limit_maker" (a post-only limit or a
///   LimitMaker), each with "size" and "price"; "market" with "size" for a sell, and for a buy
///   "notional", the quote amount quantity x price (the order's price, else the extra
///   "market_price") on the pair's price places, at least its minimum buy amount, since Bitmart
///   sizes a market buy only so.
/// A FOK limit, stops and block trades are refused: Bitmart's spot order takes none of them. A
/// pair the symbol details do not list is refused too.
Result<base::json::Value> order_body(const SymbolDataMap& symbols, const zv_core::OrderRequest& request);

/// An order record as the unified order: ids, symbol, side, type and time in force from its
/// "type" ("ioc" an IOC limit, "limit_maker" a post-only LimitMaker), its price, and its base
/// quantity: "size", or for a market buy sized by its notional the base it has bought
/// ("filledSize"), none while it has bought nothing.
zv_core::UnifiedOrder<models::Order> to_unified_order(models::Order record, zv_core::Exchange exchange);

class Client {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    static Task<BuildResult<Client>> create(client::RestClientInputs inputs);
    Client(Client&&) noexcept = default;

    const Core& core() const { return core_; }
    const SymbolDataMap& symbol_info() const { return symbol_info_; }
    /// Keyed by Bitmart's spot symbol text, BTC_USDT.
    const models::SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }

    /// The placed order: the request's own terms under the id Bitmart answers.
    Task<Result<zv_core::UnifiedOrder<models::PlacedOrder>>> place_order(zv_core::OrderRequest request) const;
    /// The order Bitmart holds under the request's client id, in any state; none when it holds
    /// none (code 50005, or an answer without an order). Its "createTime" says when Bitmart
    /// created it.
    Task<Result<std::optional<placement_fate::Held<models::Order>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its v4 record says: the
    /// order whole, its "state" as Bitmart documents it ("new", "partially_filled", "filled",
    /// "canceled", "partially_canceled", "failed") and its "filledSize", in the base coin.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<models::Order>& found) const;
    /// Done when Bitmart answers "result" true; its answer names no order record, so the cancelled
    /// order is the request's id on the request's pair.
    Task<Result<zv_core::UnifiedOrder<models::CancelResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// Done only when Bitmart answers code 1000.
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::Order>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Spot holds no positions: "Rest API does not support get open positions!".
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Every coin of the wallet: wallet balance available + frozen, available balance available.
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

    /// "Client { <core fields>, symbol_info: {..}, unified_symbol_info: {..} }": no secret.
    std::string debug() const;

private:
    Client(Core core, SymbolDataMap symbol_info, models::SymbolInfoMap unified)
        : core_(std::move(core)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {}

    Core core_;
    SymbolDataMap symbol_info_;
    models::SymbolInfoMap unified_symbol_info_;
};

using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of the BitmartSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::bitmart::spot::rest
