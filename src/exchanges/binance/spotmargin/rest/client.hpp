#pragma once
// The Binance cross-margin REST client: margin orders under /sapi/v1/margin/, the spot exchange
// information (one cache entry with the spot client), the spot order book, and what each coin
// offers for borrowing.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "exchanges/binance/spotmargin/rest/models.hpp"

namespace zv_exchanges::binance::spotmargin::rest {

using binance::Result;
using Error = binance::OperationError;

inline constexpr std::string_view log_target = "zv_exchanges::binance::spotmargin::rest::client";
extern const MarketSpec market;

class Client : public MarketClient<spot::rest::models::SymbolData> {
public:
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;


    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order Binance holds under the request's client id, in any state: GET
    /// "/sapi/v1/margin/order" by "origClientOrderId" (of the cross-margin account, where it was
    /// placed); none when it holds none.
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
    /// "Rest API does not support get open positions!".
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The margin account's coins: wallet = free + locked, available = free.
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

    Task<Result<std::vector<models::UserAsset>>> get_margin_account_detail() const;
    Task<Result<std::vector<models::HourlyInterestRate>>> get_hourly_interest_rate(
        std::vector<std::string> assets) const;
    /// One entry per requested coin the margin asset list names, in the requested order; a coin it
    /// does not name is logged and left out.
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const;

private:
    friend MarketClient;
    using MarketClient::MarketClient;
};

using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of the BinanceSpotMargin row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::binance::spotmargin::rest
