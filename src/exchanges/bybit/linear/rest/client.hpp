#pragma once
// The Bybit linear (USDT perpetual) REST client. Built once, with the market's instrument list
// from the shared cache or from the exchange, and never changed after: every operation only
// reads it, so one client serves any number of concurrent calls. Each operation checks its
// arguments before anything is sent, sends one signed request (open orders one per page) and
// converts the answer into the unified records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/bybit/headers_builder.hpp"
#include "exchanges/bybit/linear/rest/error.hpp"
#include "exchanges/bybit/linear/rest/models.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/client.hpp"
#include "exchanges/models.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::bybit::linear::rest {

using zv_core::client::rest::Task;

inline constexpr std::uint64_t default_recv_window = 15000;
inline constexpr std::string_view log_target = "zv_exchanges::bybit::linear::rest::client";

class Client {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderBybit, bybit::ErrorMapper>;
    using SymbolInfoMap = models::SymbolInfoMap;

    /// Builds the client: the instrument list comes from `cache` under the market's key, or
    /// from the exchange (following its pages), and is then stored there. Demo is refused.
    static Task<base::Outcome<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    /// The instruments-info request, every page of it. Parameters: "baseCoin", "cursor" and
    /// "limit" (1 to 50); others are dropped.
    static Task<base::Outcome<models::GetFuturesSymbolResult>> request_symbol_info(
        const std::string& base_url, const RestClient& rest_client, std::optional<zv_core::CurrencyPair> pair,
        std::optional<zv_core::ExtraParams> parameters);

    Client(Client&&) noexcept = default;

    // ---- accessors ----
    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::BybitLinear; }
    const RestClient& rest_client() const { return rest_client_; }
    base::Outcome<boost::urls::url> build_uri(std::string_view path,
                                              const std::optional<QueryParams>& parameters) const;
    /// Client { rest_client: .., base_url: "..", client_id: "..", symbol_info: {..},
    /// unified_symbol_info: {..} }; shows no key material.
    std::string debug() const;

    // ---- operations ----
    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderPage>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateBatchOrderResult>>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::CancelBatchOrderResult>>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<models::ReplaceBatchOrderResult>>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const;

private:
    Client(RestClient rest_client, std::string base_url, std::string client_id, InstrumentMap symbol_info,
           SymbolInfoMap unified_symbol_info)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    InstrumentMap symbol_info_;
    SymbolInfoMap unified_symbol_info_;
};

/// The client behind the unified REST interface.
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
    Task<client::RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair symbol) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const override;

private:
    Client client_;
};

/// The connector registry's constructor of the BybitLinear row.
Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::bybit::linear::rest
