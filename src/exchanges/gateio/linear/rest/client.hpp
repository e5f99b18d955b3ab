#pragma once
// The Gate.io linear (USDT-settled perpetual futures) REST client. Built once, with the market's
// contract list downloaded and its unified symbol information from the shared cache (or
// converted and stored there), and never changed after: every operation only reads it. Order
// sizes travel in contracts of the contract's multiplier; every check is made before anything
// is sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/client.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gateio/rest.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio::linear::rest {

inline constexpr std::string_view log_target = "zv_exchanges::gateio::linear::rest::client";

/// One USDT-settled contract, as far as the client reads it.
struct Contract {
    std::string name;
    double quanto_multiplier = 0.0;
    double order_price_round = 0.0;
    std::uint64_t order_size_min = 0;
    std::uint64_t order_size_max = 0;
    double mark_price = 0.0;
    double index_price = 0.0;
    double funding_rate = 0.0;
    std::uint64_t funding_next_apply = 0;
};

/// The unified form of a futures contract; fails for a name without "_".
Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const Contract& contract, zv_core::Exchange exchange);

class Client {
public:
    using RestClient = GateIoRestClient<FuturesErrorMapper>;

    static Task<base::Outcome<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    Client(Client&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& cross_margin_base_url() const { return cross_margin_base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::GateIoLinear; }
    const RestClient& rest_client() const { return rest_client_; }
    std::string debug() const;

    using Order = zv_core::UnifiedOrder<base::json::Value>;

    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<Order>> place_order(zv_core::OrderRequest request) const;
    Task<Result<Order>> replace_order(zv_core::ReplaceOrderRequest request) const;
    Task<Result<Order>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                     std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> place_batch_order(std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                    std::optional<zv_core::ExtraParams> extra) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;

private:
    Client(RestClient rest_client, std::string base_url, std::string cross_margin_base_url, std::string client_id,
           std::map<std::string, Contract> symbol_info, SymbolInfoMap unified_symbol_info)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          cross_margin_base_url_(std::move(cross_margin_base_url)),
          client_id_(std::move(client_id)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

    Task<Result<zv_core::client::rest::RestResponse>> send(HttpMethod method, std::string_view path,
                                                           std::optional<QueryParams> query,
                                                           std::optional<base::json::Value> body,
                                                           std::string_view operation, std::string description) const;
    Result<ContractLimits> limits_of(const zv_core::CurrencyPair& pair) const;

    RestClient rest_client_;
    std::string base_url_;
    std::string cross_margin_base_url_;
    std::string client_id_;
    std::map<std::string, Contract> symbol_info_;
    SymbolInfoMap unified_symbol_info_;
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
    Task<client::RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair symbol) const override;
    Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const override;

private:
    Client client_;
};

Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::linear::rest

template <>
struct base::json::Codec<zv_exchanges::gateio::linear::rest::Contract>
    : base::json::RecordCodec<zv_exchanges::gateio::linear::rest::Contract> {
    using T = zv_exchanges::gateio::linear::rest::Contract;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("name", &T::name),
        base::json::field("quanto_multiplier", &T::quanto_multiplier)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        base::json::field("order_price_round", &T::order_price_round)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        base::json::field("order_size_min", &T::order_size_min)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_u64),
        base::json::field("order_size_max", &T::order_size_max)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_u64),
        base::json::field("mark_price", &T::mark_price)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float)
            .defaulted(),
        base::json::field("index_price", &T::index_price)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float)
            .defaulted(),
        base::json::field("funding_rate", &T::funding_rate)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float)
            .defaulted(),
        base::json::field("funding_next_apply", &T::funding_next_apply)
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_u64)
            .defaulted());
};
