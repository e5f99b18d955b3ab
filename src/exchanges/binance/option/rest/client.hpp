#pragma once
// The Binance options REST client (paths under /eapi/). A contract is named by the pair's base
// and the extra parameters "option_delivery_date" (milliseconds), "option_price" (strike) and
// "option_type" (call or put): BTC-240628-60000-C. Binance has no options testnet, so only
// Mainnet is served.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/option/rest/models.hpp"
#include "exchanges/binance/rest_client.hpp"

namespace zv_exchanges::binance::option::rest {

using binance::Result;
using Error = binance::OperationError;

inline constexpr std::string_view log_target = "zv_exchanges::binance::option::rest::client";
extern const MarketSpec market;

using SymbolDataMap = MarketClient<models::SymbolData>::SymbolDataMap;

/// "BTC-240628-60000-C" from the pair's base and the option extra parameters; a missing part
/// stays empty ("BTC---").
Result<std::string> option_symbol(const zv_core::CurrencyPair& pair,
                                  const std::optional<zv_core::ExtraParams>& extra_params);

class Client : public MarketClient<models::SymbolData> {
public:
    static constexpr std::array<std::string_view, 2> not_supported{"replace_order", "get_order_book_snapshot"};

    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    /// Every contract, or the one the pair and the option extra parameters name.
    Result<client::SymbolInfoMap> get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair,
                                                  const std::optional<zv_core::ExtraParams>& extra_params) const;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order Binance holds under the request's client id, in any state: GET "/eapi/v1/order"
    /// by "clientOrderId" under the contract's symbol; none when it holds none.
    Task<Result<algo::Found>> find_placed(
        zv_core::OrderRequest request) const;
    /// Whether a placement that failed with `error` may have been placed (algo::outcome_unknown).
    static bool outcome_unknown(const OperationError& error) { return algo::outcome_unknown(error); }
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<models::PositionRisk>>> position_information(std::optional<std::string> symbol) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    friend MarketClient;
    using MarketClient::MarketClient;
};

using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of the BinanceOption row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::binance::option::rest
