#pragma once
// The MEXC contract REST client, one template for the linear (USDT-margined) and the inverse
// (coin-margined) perpetual markets, speaking MEXC's contract API
// (mexcdevelop.github.io/apidocs/contract_v1_en): private calls under /api/v1/private/, signed in
// headers (HeadersBuilderMexcContract), their answers in MEXC's {success, code, data} envelope,
// whose refusals the module's error mapping reads once at the edge. The markets differ only in
// the facts of their trait records.
//
// Quantities: a linear order's quantity is in the base coin and is sent as `vol`, a count of
// contracts of the contract's `contractSize`; an inverse order's is that count itself. Every
// order record korvane returns, placed, listed or looked up, is in the same unit as the request.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/mexc/contract/rest/headers_builder.hpp"
#include "exchanges/mexc/contract/rest/models.hpp"
#include "exchanges/mexc/models.hpp"
#include "exchanges/venue/rest_client.hpp"
#include "zv_core/client/rest/account_pace.hpp"

namespace zv_exchanges::mexc::contract::rest {

using venue::rest::ClientInputs;
using venue::rest::HttpMethod;
using venue::rest::LogLevel;
using zv_core::client::rest::RestResponse;
using venue::rest::MarketSpec;
using venue::rest::OperationError;
using venue::rest::Result;
using venue::rest::Task;
using ClientCore = binance::BasicClientCore<ContractModule::RestClient>;

inline constexpr std::string_view contract_detail_path = "/api/v1/contract/detail";

/// What a market's order quantity counts.
enum class QuantityBounds : std::uint8_t {
    /// The base coin: at least one contract size, no upper bound (linear).
    ContractSizeUp,
    /// Contracts: from the contract's least to its largest volume, the contract size as quanto
    /// multiplier (inverse).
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
class Client {
public:
    static constexpr zv_core::Exchange exchange_value = Market::spec.exchange;
    using ContractMap = std::unordered_map<std::string, models::SymbolInfoResult>;
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    /// The contract list from the shared cache, else fetched once and stored there. Testnet and
    /// Demo are refused before any request: MEXC has no test host.
    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    const ClientCore& core() const { return core_; }
    const ContractMap& symbol_info() const { return symbol_info_; }
    const models::SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }
    /// "Client { <core fields>, symbol_info: {..}, unified_symbol_info: {..} }": no secret.
    std::string debug() const;

    /// The contract of a pair, under MEXC's symbol ("BTC_USDT") or its base and quote; null when
    /// the list has none.
    const models::SymbolInfoResult* find_contract(const zv_core::CurrencyPair& pair) const;

    /// The body of POST /api/v1/private/order/submit, or why the order cannot be sent: the
    /// contract looked up, the quantity made a whole number of contracts within the contract's
    /// volumes, MEXC's side, type and open type, the price of a priced order, the client id as
    /// "externalOid", and "leverage" (required by an isolated order, "openType" 1; a whole number
    /// within the contract's leverage) from the extras. Stops are refused: MEXC's trigger orders (POST /api/v1/private/planorder/place)
    /// carry no client id by which a placement whose answer is lost could be looked up.
    /// The body of `request`; a close names the position it closes (`closed_position`, MEXC's
    /// positionId) when one was read.
    Result<base::json::Value> order_body(const zv_core::OrderRequest& request,
                                         std::optional<std::uint64_t> closed_position = std::nullopt) const;
    /// `request` as a close of the position it reduces: MEXC's "openType" ("open type,1:isolated,
    /// 2:cross", required) and, isolated, the leverage are that position's, read now, unless the
    /// caller gave them; with its positionId ("It is recommended to fill in this parameter when
    /// closing a position"). A close with no such position held is refused unsent.
    Task<Result<std::pair<zv_core::OrderRequest, std::optional<std::uint64_t>>>> as_close(
        zv_core::OrderRequest request) const;

    Task<Result<zv_core::UnifiedOrder<base::json::Value>>> place_order(zv_core::OrderRequest request) const;
    /// The order MEXC holds under the request's client id, in any state (GET
    /// /api/v1/private/order/external/{symbol}/{externalOid}); none when it holds none. Its
    /// "createTime" says when MEXC created it.
    Task<Result<binance::algo::Found>> find_placed(zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, its "state" as MEXC documents it (1 and 2 open, 3
    /// filled, 4 cancelled, 5 invalid) and its "dealVol" of its "vol", in contracts.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<base::json::Value>& found) const;
    /// By MEXC's order id (POST /api/v1/private/order/cancel) or by the client id (POST
    /// /api/v1/private/order/cancel_with_external); done only when MEXC says so of that order.
    Task<Result<zv_core::UnifiedOrder<base::json::Value>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// POST /api/v1/private/order/cancel_all for the pair's contract: done only on MEXC's
    /// success envelope.
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const;
    /// Every open order of the pair's contract, or of all, page by page.
    Task<Result<std::vector<zv_core::UnifiedOrder<models::OrderRecord>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const;
    /// GET /api/v1/contract/depth/{symbol}, unsigned; "limit" from the extras as MEXC's depth.
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The pair's entry under its MEXC symbol ("BTC_USDT"), or every entry; no request.
    Result<models::SymbolInfoMap> get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair,
                                                  const std::optional<zv_core::ExtraParams>& extra_params) const;

    /// The unified order of a MEXC order record, its quantity in the market's unit.
    zv_core::UnifiedOrder<models::OrderRecord> unified_order(models::OrderRecord record) const;

private:
    Client(ClientCore core, std::shared_ptr<zv_core::client::rest::RequestPace> pace, ContractMap symbol_info,
           models::SymbolInfoMap unified);

    /// The market's quantity of `vol` contracts of `symbol`'s contract.
    double quantity_of(std::string_view symbol, double vol) const;
    /// The answer to a call on MEXC's contract host, its refusals read at the edge, logged at `level`.
    Task<Result<RestResponse>> send(HttpMethod method, std::string path, QueryParams query,
                                    std::optional<base::json::Value> body, std::string_view operation,
                                    std::string description, LogLevel level = LogLevel::Debug) const;
    /// The `data` of MEXC's answer to a call, or its error.
    Task<Result<base::json::Value>> call(HttpMethod method, std::string path, QueryParams query,
                                         std::optional<base::json::Value> body, std::string_view operation,
                                         std::string description, LogLevel level = LogLevel::Debug) const;

    ClientCore core_;
    /// The pace of the account's requests to the endpoints MEXC limits: MEXC counts the open-order
    /// list per account, whichever contract market asks (the USDT-M and coin-M clients list at one
    /// endpoint), so every contract client of one key takes its turns by one pace.
    std::shared_ptr<zv_core::client::rest::RequestPace> pace_;
    ContractMap symbol_info_;
    models::SymbolInfoMap unified_symbol_info_;
    /// base + quote ("BTCUSDT") to the contract's symbol, for pairs that name a contract without
    /// MEXC's separator.
    std::unordered_map<std::string, std::string> joined_symbols_;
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
