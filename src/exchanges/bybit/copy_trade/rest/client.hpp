#pragma once
// The Bybit copy-trading REST client (contract API v3). It is built like every Bybit client
// (shared core, symbol list from the cache or the exchange). A placement first closes the
// filled copy-trading orders of its symbol on the opposite side and sends a new order only for
// the part of the quantity those closes leave; every check runs before anything is read or closed.
#include <optional>
#include <string>
#include <vector>

#include "exchanges/bybit/copy_trade/rest/market.hpp"
#include "exchanges/bybit/copy_trade/rest/models.hpp"
#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/client.hpp"
#include "exchanges/models.hpp"

namespace zv_exchanges::bybit::copy_trade::rest {

using bybit::rest::Error;
using bybit::rest::Result;
using zv_core::client::rest::Task;

/// The copy-trading order status of a filled order, whose position a placement closes.
inline constexpr std::string_view filled_status = "OpenOrderFilled";

class Client : public bybit::rest::MarketCore<CopyTradeMarket> {
public:
    using Core = bybit::rest::MarketCore<CopyTradeMarket>;

    static Task<base::Outcome<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    Client(Client&&) noexcept = default;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// Closes the position of the order `order` (the parent) of `pair`; `params` is not read.
    Task<Result<zv_core::UnifiedOrder<models::CloseOrderResult>>> close_order(
        zv_core::CurrencyPair pair, zv_core::OrderId order, std::optional<zv_core::ExtraParams> params) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// Every open copy-trading order of the account, whatever the pair.
    Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderList>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    explicit Client(Core core) : Core(std::move(core)) {}
};

class UnifiedClient final : public client::UnifiedRestClient {
public:
    explicit UnifiedClient(Client client) : client_(std::move(client)) {}
    const Client& inner() const { return client_; }

    Task<std::string> base_url() const override;
    std::string client_id() const override { return client_.client_id(); }
    zv_core::Exchange exchange() const override { return client_.exchange(); }
    std::string debug() const override { return client_.debug(); }

    Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override;
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> replace_order(
        zv_core::ReplaceOrderRequest request) const override;
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override;
    Task<client::RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                    client::OptionalExtraParams extra_params) const override;
    Task<client::RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const override;

private:
    Client client_;
};

/// The connector registry's constructor of the BybitCopyTrade row.
Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::bybit::copy_trade::rest
