#pragma once
// The Paradigm future-spread dashboard REST client. On Paradigm an order trades a strategy (a
// spread of legs): the client loads the whole strategy list once, from the shared cache or page
// by page from the exchange, and finds strategy ids in it by name. Every request is signed
// (headers_builder.hpp); an answer whose status is not 2xx is an error, Paradigm's own refusal
// read with its message and code (mod.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/paradigm/headers_builder.hpp"
#include "exchanges/paradigm/models.hpp"
#include "exchanges/paradigm/mod.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::rest {

using zv_core::client::rest::Task;

inline constexpr std::uint64_t default_recv_window = 15000;
inline constexpr std::string_view log_target = "zv_exchanges::paradigm::future_spread_dashboard::rest::client";

class Client {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeaderBuilderParadigm, paradigm::ErrorMapper>;
    using SymbolInfoMap = models::SymbolInfoMap;

    /// Builds the client: the strategy list comes from `cache` under the market's key, or from
    /// the exchange (every page, then stored there). Demo, a secret that is not Base64 and a
    /// key that a header cannot carry are refused.
    static Task<BuildResult<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    /// Every page of GET /v1/fs/strategies, following "next"; a page that sends back a cursor
    /// already followed is an error.
    static Task<OperationResult<models::Strategies>> get_strategies(const RestClient& rest_client,
                                                                    const std::string& base_url);

    Client(Client&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::ParadigmFutureSpreadDashboard; }
    const models::Strategies& strategies() const { return strategies_; }
    /// Client { rest_client: .., base_url: "..", client_id: "..", strategies: Strategies { .. } }
    std::string debug() const;

    /// Paradigm's order list takes no client id to look an order up by, and an order goes out
    /// without one: a placement whose answer leaves its fate unknown is said so, naming the
    /// caller's client id (placement_fate::settled).
    static constexpr std::string_view no_look_up_by_client_id =
        "Paradigm documents no look-up of an order by a client id (its orders go without one)";

    /// The strategy is named by the extra parameter "strategy_name" (its id is sent) and the
    /// account by "account_name"; an unknown name fails before anything is sent.
    Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(
        zv_core::OrderRequest request) const;
    /// New price, amount and type of an order named by its exchange id.
    Task<OperationResult<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    /// Cancels every open order of the account, whatever pair and parameters are given: the
    /// exchange's request names no strategy.
    Task<OperationResult<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                                        std::optional<zv_core::ExtraParams> extra_params) const;
    /// Every page of the account's open orders.
    Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::OrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// Every strategy by name, whatever the arguments; nothing is sent.
    Task<OperationResult<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                         std::optional<zv_core::ExtraParams> extra_params) const;
    /// The book of the strategy named by the extra parameter "strategy_id".
    Task<OperationResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    Client(RestClient rest_client, std::string base_url, std::string client_id, models::Strategies strategies)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          strategies_(std::move(strategies)) {}

    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    models::Strategies strategies_;
};

/// The connector registry's constructor of the ParadigmFutureSpreadDashboard row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::rest
