#pragma once
// The Bitmart futures REST clients, on Bitmart's futures API on api-cloud-v2.bitmart.com
// (developer-pro.bitmart.com/en/futuresv2), signed as core.hpp says:
//   place            POST /contract/private/submit-order      -> {"order_id":..}
//   cancel           POST /contract/private/cancel-order      by "order_id" or "client_order_id"
//   cancel all       POST /contract/private/cancel-orders     by "symbol"
//   open orders      GET  /contract/private/get-open-orders   ("symbol", "limit" 100)
//   look up          the open orders, then GET /contract/private/order-history, each by symbol,
//                    for the order under the request's "client_order_id"
//   balances         GET  /contract/private/assets-detail
//   positions        GET  /contract/private/position
//   order book       GET  /contract/public/depth              (public)
// with Bitmart's own contract details. Orders are sized in contracts; every record returned is in
// the base coin (contracts times the contract's size).
//
// Bitmart documents USDT-settled contracts only: BitmartInverse reads the contract list and
// offers nothing else, every other call refused before anything is sent.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/bitmart/core.hpp"
#include "exchanges/bitmart/futures/rest/models.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges::bitmart::futures::rest {

/// What tells the two futures markets apart.
struct LinearMarket {
    static constexpr ApiType api_type = ApiType::LinearContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BitmartLinear;
    static constexpr std::string_view log_target = "zv_exchanges::bitmart::linear::rest::client";
    static constexpr models::QuantityBounds bounds = models::QuantityBounds::ContractSize;
    static constexpr bool documented = true;
};
struct InverseMarket {
    static constexpr ApiType api_type = ApiType::InverseContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BitmartInverse;
    static constexpr std::string_view log_target = "zv_exchanges::bitmart::inverse::rest::client";
    static constexpr models::QuantityBounds bounds = models::QuantityBounds::Volume;
    static constexpr bool documented = false;
};

using SymbolDataMap = std::unordered_map<std::string, models::SymbolInfoResult>;

/// The body of POST /contract/private/submit-order, or why the order cannot go out (nothing sent):
///   "symbol" BTCUSDT, "client_order_id" the request's client id when it has one;
///   "side" 1 (a buy that opens a long), 2 (a reduce-only buy, closing a short), 3 (a reduce-only
///   sell, closing a long) or 4 (a sell that opens a short);
///   "type" "limit" with "price" and "mode" 1 GTC, 2 FOK, 3 IOC or 4 maker only (post-only), or
///   "market";
///   "size" the quantity in whole contracts of the contract's size;
///   "leverage" and "open_type" (cross, isolated) from the extra parameters of those names.
/// A stop, a LimitMaker and block trades are refused, and so is a quantity that is not a whole
/// number of contracts, or a pair the contract details do not list.
Result<base::json::Value> order_body(const SymbolDataMap& symbols, const zv_core::OrderRequest& request,
                                     zv_core::Exchange exchange);

/// An order record as the unified order: side and reduce-only from "side", type and time in
/// force from "type" and "mode", the price of a limit, the quantity in the base coin.
zv_core::UnifiedOrder<models::Order> to_unified_order(models::Order record, double contract_size,
                                                      zv_core::Exchange exchange);

template <class Market>
class Client {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    /// BitmartInverse offers its contract list alone.
    static constexpr Refusal refusal(std::string_view operation) {
        if (Market::documented || operation == "get_symbol_info") return Refusal::Offered;
        return Refusal::NotSupported;
    }

    static Task<BuildResult<Client>> create(client::RestClientInputs inputs);
    Client(Client&&) noexcept = default;

    const Core& core() const { return core_; }
    const SymbolDataMap& symbol_info() const { return symbol_info_; }
    /// Keyed by Bitmart's contract symbol, BTCUSDT.
    const models::SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }

    Task<Result<zv_core::UnifiedOrder<models::PlacedOrder>>> place_order(zv_core::OrderRequest request) const;
    /// The order Bitmart holds under the request's client id: among the pair's open orders, else
    /// its order history; none when neither holds it. Its "create_time" says when Bitmart created it.
    Task<Result<std::optional<placement_fate::Held<models::Order>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, its "state" as Bitmart documents it (1 approving
    /// and 2 checking open, 4 finished: filled when its "deal_size" is its "size", else
    /// cancelled) and its "deal_size" of its "size", in contracts.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<models::Order>& found) const;
    /// Done when Bitmart answers code 1000; the cancelled order is the request's id on its pair.
    Task<Result<zv_core::UnifiedOrder<base::json::Value>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// Done only when Bitmart answers code 1000.
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::Order>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Each position in the base coin; long or short by "position_type", hedge sides where Bitmart
    /// lists both sides of a contract.
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Each currency: wallet balance its equity, available balance its available balance.
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Levels in the base coin.
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

    /// "Client { <core fields>, symbol_info: {..}, unified_symbol_info: {..} }": no secret.
    std::string debug() const;

private:
    Client(Core core, SymbolDataMap symbol_info, models::SymbolInfoMap unified)
        : core_(std::move(core)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {}

    /// The contract size of Bitmart's `symbol`, or why the pair is not one of the market's.
    Result<double> contract_size(const std::string& symbol) const;
    /// The orders of `symbol` at `path` (the open orders or the history).
    Task<Result<std::vector<models::Order>>> orders_at(std::string_view path, std::string symbol,
                                                       std::string_view operation) const;

    Core core_;
    SymbolDataMap symbol_info_;
    models::SymbolInfoMap unified_symbol_info_;
};

extern template class Client<LinearMarket>;
extern template class Client<InverseMarket>;

}  // namespace zv_exchanges::bitmart::futures::rest

namespace zv_exchanges::bitmart::linear::rest {
using Client = futures::rest::Client<futures::rest::LinearMarket>;
using UnifiedClient = UnifiedAdapter<Client>;
/// The connector registry's constructor of the BitmartLinear row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);
}  // namespace zv_exchanges::bitmart::linear::rest

namespace zv_exchanges::bitmart::inverse::rest {
using Client = futures::rest::Client<futures::rest::InverseMarket>;
using UnifiedClient = UnifiedAdapter<Client>;
/// The connector registry's constructor of the BitmartInverse row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);
}  // namespace zv_exchanges::bitmart::inverse::rest
