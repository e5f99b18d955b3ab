#pragma once
// The Zoomex linear (USDT-margined perpetual) REST client. Built once, with the market's symbol
// list from the shared cache or from the exchange, and never changed after, so one client
// serves any number of concurrent calls. Every private request is signed in its query
// (zoomex/mod.hpp) and carries the linear market's signed headers; operations check their
// arguments before anything is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/zoomex/linear/rest/models.hpp"
#include "exchanges/zoomex/rest.hpp"

namespace zv_exchanges::zoomex::linear::rest {

using zoomex::Task;

inline constexpr std::uint64_t default_recv_window = 1500;
inline constexpr std::string_view log_target = "zv_exchanges::zoomex::linear::rest::client";

class Client : public MarketClient {
public:
    using SymbolInfoMap = models::SymbolInfoMap;

    /// Builds the client: the symbol list comes from `cache` under the market's key, or from the
    /// exchange (then stored there). Demo is refused.
    static Task<BuildResult<Client>> create(std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              std::string api_key, std::string api_secret,
                                              std::optional<std::string> client_id, zv_core::Environment environment,
                                              zv_core::client::rest::RestClientOptions options = {});

    /// The public symbol list (GET /public/v1/symbols, unsigned).
    static Task<OperationResult<models::SymbolList>> fetch_symbol_list(const std::string& base_url,
                                                                       const RestClient& rest_client,
                                                                       const QuerySigner& signer);

    Client(Client&&) noexcept = default;

    /// Client { rest_client: .., base_url: "..", client_id: "..", api_key: "<redacted>",
    /// recv_window: .., rkey: Key { algorithm: HMAC_SHA256 }, symbol_info: {..}, unified_symbol_info: {..} }
    std::string debug() const;

    Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(
        zv_core::OrderRequest request) const;
    /// The order Zoomex holds under the request's client id (GET "/private/v1/order/list/usdt" of
    /// the pair by "orderLinkId"), with its creation where its "created_time" reads as a time; none
    /// when it lists none.
    Task<OperationResult<std::optional<placement_fate::Held<models::GetOrderResultData>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says (found_update).
    OperationResult<zv_core::UnifiedOrderUpdate> order_update_of(
        const zv_core::CurrencyPair& pair, const placement_fate::Held<models::GetOrderResultData>& found) const {
        return found_update(exchange(), pair, found, &models::GetOrderResultData::cum_exec_qty);
    }
    Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    /// Zoomex linear has no request for it: "not implemented", nothing sent.
    Task<OperationResult<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                                        std::optional<zv_core::ExtraParams> extra_params) const;
    /// Extra parameters "order", "page", "limit", "order_status", "orderLinkId" and "orderId"
    /// are passed on; one request, one page.
    Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::GetOrderResultData>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// From the symbol list loaded at construction; nothing is sent.
    Task<OperationResult<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                         std::optional<zv_core::ExtraParams> extra_params) const;

private:
    Client(RestClient rest_client, std::string base_url, std::string client_id, QuerySigner signer,
           std::unordered_map<std::string, models::SymbolInfoResult> symbol_info, SymbolInfoMap unified_symbol_info)
        : MarketClient(zv_core::Exchange::ZoomexLinear, log_target, std::move(rest_client), std::move(base_url),
                       std::move(client_id), std::move(signer)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

    OperationResult<base::json::Value> order_body(const zv_core::OrderRequest& request) const;

    std::unordered_map<std::string, models::SymbolInfoResult> symbol_info_;
    SymbolInfoMap unified_symbol_info_;
};

/// The connector registry's constructor of the ZoomexLinear row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::zoomex::linear::rest
