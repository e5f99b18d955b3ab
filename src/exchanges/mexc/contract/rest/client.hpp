#pragma once
// The MEXC contract REST client, one template for the linear (USDT-margined) and the inverse
// (coin-margined) perpetual markets: Binance-futures paths on MEXC's contract host, signed the
// Binance way in the query. The markets differ only in the facts of their trait records.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/mexc/contract/rest/models.hpp"
#include "exchanges/mexc/models.hpp"
#include "exchanges/mexc/rest_client.hpp"
#include "exchanges/venue/futures_client.hpp"

namespace zv_exchanges::mexc::contract::rest {

inline constexpr std::string_view contract_detail_path = "/api/v1/contract/detail";

/// How a market's unified symbol information bounds the quantity.
enum class QuantityBounds : std::uint8_t {
    /// At least one contract size, no upper bound (linear).
    ContractSizeUp,
    /// From the contract's least to its largest volume, the contract size as quanto multiplier
    /// (inverse).
    VolumeRange,
};

/// How numbers appear in the placement refusals: "2" and "0.5", or "2.0" and "1e-5".
enum class MessageNumbers : std::uint8_t { Plain, Debug };

struct LinearMarket {
    static constexpr MarketSpec spec{ApiType::LinearContract, zv_core::Exchange::MexcLinear,
                                     "zv_exchanges::mexc::linear::rest::client", contract_detail_path};
    static constexpr QuantityBounds bounds = QuantityBounds::ContractSizeUp;
    static constexpr MessageNumbers numbers = MessageNumbers::Plain;
};

struct InverseMarket {
    static constexpr MarketSpec spec{ApiType::InverseContract, zv_core::Exchange::MexcInverse,
                                     "zv_exchanges::mexc::inverse::rest::client", contract_detail_path};
    static constexpr QuantityBounds bounds = QuantityBounds::VolumeRange;
    static constexpr MessageNumbers numbers = MessageNumbers::Debug;
};

/// Unified symbol information of every contract, under the contract's symbol ("BTC_USDT"). A
/// contract size or price unit without a decimal form fails with a plain error.
template <class Market>
base::Outcome<models::SymbolInfoMap> to_unified_symbol_info(const std::vector<models::SymbolInfoResult>& contracts);

template <class Market>
class Client : public venue::rest::FuturesClient<ClientCore, models::SymbolInfoResult> {
    using Base = venue::rest::FuturesClient<ClientCore, models::SymbolInfoResult>;

public:
    static constexpr zv_core::Exchange exchange_value = Market::spec.exchange;
    using ContractMap = Base::SymbolDataMap;

    /// The contract list from the shared cache, else fetched once and stored there. Testnet and
    /// Demo are refused before any request: MEXC has no test host.
    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    /// The contract of a pair, under MEXC's symbol ("BTC_USDT") or its base and quote; null when
    /// the list has none.
    const models::SymbolInfoResult* find_contract(const zv_core::CurrencyPair& pair) const;

    /// The placement query before the signature: the contract looked up, the quantity and the
    /// order value checked, the order type's parameters and the passed extras.
    Result<QueryParams> order_params(const zv_core::OrderRequest& request) const;

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    Task<Result<std::vector<models::PositionRisk>>> position_information(std::optional<std::string> symbol) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The pair's entry under its MEXC symbol ("BTC_USDT"), or every entry; no request.
    Result<models::SymbolInfoMap> get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair,
                                                  const std::optional<zv_core::ExtraParams>& extra_params) const;

private:
    Client(ClientCore core, ContractMap symbol_info, models::SymbolInfoMap unified);

    /// base + quote ("BTCUSDT") to the contract's symbol, for pairs and position records that
    /// name a contract without MEXC's separator.
    std::unordered_map<std::string, std::string> joined_symbols_;
    /// The unified information under the contract symbols and under base + quote.
    models::SymbolInfoMap position_symbols_;
};

extern template class Client<LinearMarket>;
extern template class Client<InverseMarket>;

/// The connector registry's constructors of the MexcLinear and MexcInverse rows.
Task<client::RestClientOutcome> build_linear_rest_client(client::RestClientInputs inputs);
Task<client::RestClientOutcome> build_inverse_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::mexc::contract::rest

namespace zv_exchanges::mexc::linear::rest {
using Client = contract::rest::Client<contract::rest::LinearMarket>;
using UnifiedClient = binance::UnifiedAdapter<Client>;
inline constexpr std::string_view log_target = contract::rest::LinearMarket::spec.log_target;
}  // namespace zv_exchanges::mexc::linear::rest

namespace zv_exchanges::mexc::inverse::rest {
using Client = contract::rest::Client<contract::rest::InverseMarket>;
using UnifiedClient = binance::UnifiedAdapter<Client>;
inline constexpr std::string_view log_target = contract::rest::InverseMarket::spec.log_target;
}  // namespace zv_exchanges::mexc::inverse::rest
