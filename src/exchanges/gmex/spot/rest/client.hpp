#pragma once
// The GMEX spot REST client. Built once, with the market list from the shared cache or from
// the exchange, and never changed after. Requests carry the API key in a header; nothing is
// signed. Operations check their arguments before anything is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gmex/mod.hpp"
#include "exchanges/gmex/spot/rest/models.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/symbol_lookup.hpp"
#include "exchanges/shared/unexpected_status.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::gmex::spot::rest {

using zv_core::client::rest::Task;

inline constexpr std::string_view log_target = "zv_exchanges::gmex::spot::rest::client";

/// The GMEX error-body mapper: GMEX's success code is not known, so only the status decides.
inline std::optional<zv_core::ExchangeError> map_error_body(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                            const zv_core::client::rest::RestResponse& response) {
    return map_unexpected_status(handler, response);
}

class Client {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderGmex, UnexpectedStatusMapper>;
    using SymbolInfoMap = SymbolInfoByName;

    /// Builds the client: the market list comes from `cache` under the market's key, or from the
    /// exchange (then stored there). The secret and the receive window are not used. Demo and a
    /// key that a header cannot carry are refused.
    static Task<BuildResult<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    /// The markets of the market list's first coin group (GET /api/open/exchange/getMarketList).
    static Task<OperationResult<std::vector<models::SymbolInfoResult>>> fetch_market_list(
        const std::string& base_url, const RestClient& rest_client);

    Client(Client&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::GmexSpot; }
    /// Every market of the list under its pair name.
    const std::unordered_map<std::string, models::SymbolInfoResult>& symbol_info() const { return symbol_info_; }
    /// Client { rest_client: .., base_url: "..", client_id: "..", symbol_info: {..}, unified_symbol_info: {..} }
    std::string debug() const;

    /// GMEX documents no look-up of an order by its client id: a placement whose answer leaves
    /// its fate unknown is said so, naming the client id (placement_fate::settled).
    static constexpr std::string_view no_look_up_by_client_id =
        "GMEX documents no look-up of an order by its client id";

    /// Market and limit orders only; the quantity is checked against the market's minimum and
    /// cut to its decimals (a market buy sends quantity * price instead, unchecked).
    Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(
        zv_core::OrderRequest request) const;
    /// By exchange id (with the pair; extra parameter "side" picks the side code) or by client id.
    Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    /// The page the exchange answers with, optionally for one pair.
    Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::OpenOrderDataResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// From the market list loaded at construction, keyed "BTC/USDT"; nothing is sent.
    Task<OperationResult<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                         std::optional<zv_core::ExtraParams> extra_params) const;

private:
    Client(RestClient rest_client, std::string base_url, std::string client_id,
           std::unordered_map<std::string, models::SymbolInfoResult> symbol_info, SymbolInfoMap unified_symbol_info)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    std::unordered_map<std::string, models::SymbolInfoResult> symbol_info_;
    SymbolInfoMap unified_symbol_info_;
};

/// The connector registry's constructor of the GmexSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gmex::spot::rest
