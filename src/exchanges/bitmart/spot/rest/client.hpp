#pragma once
// The Bitmart spot REST client: Binance's spot paths (/api/v3/, wallet under /sapi/) on the
// Bitmart REST host, signed the Binance way, with Bitmart's own symbol details.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/bitmart/models.hpp"
#include "exchanges/bitmart/rest_client.hpp"
#include "exchanges/bitmart/spot/rest/models.hpp"

namespace zv_exchanges::bitmart::spot::rest {

inline constexpr std::string_view log_target = "zv_exchanges::bitmart::spot::rest::client";
extern const MarketSpec market;

using SymbolDataMap = std::unordered_map<std::string, models::SymbolInfoResult>;

/// The placement query: "symbol" = base + quote (BTCUSDT), "side" "Buy"/"Sell", "type" the order
/// type's name, "quantity"; a limit order adds "price" and "timeInForce"; seven extra parameters
/// pass through. Nothing is checked against the symbol list; an amount that is not finite is
/// refused.
Result<QueryParams> order_params(const zv_core::OrderRequest& request);

class Client {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    static Task<base::Outcome<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    const ClientCore& core() const { return core_; }
    const SymbolDataMap& symbol_info() const { return symbol_info_; }
    /// Keyed by Bitmart's spot symbol text, BTC_USDT.
    const models::SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }
    std::string debug() const;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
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
    Client(ClientCore core, SymbolDataMap symbol_info, models::SymbolInfoMap unified)
        : core_(std::move(core)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {}

    ClientCore core_;
    SymbolDataMap symbol_info_;
    models::SymbolInfoMap unified_symbol_info_;
};

using UnifiedClient = binance::UnifiedAdapter<Client>;

/// The connector registry's constructor of the BitmartSpot row.
Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::bitmart::spot::rest
