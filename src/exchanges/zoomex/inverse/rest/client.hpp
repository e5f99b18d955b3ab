#pragma once
// The Zoomex inverse (coin-margined perpetual) REST client. Built without a request and never
// changed after; every private request is signed in its query (zoomex/mod.hpp). The symbol
// list is fetched anew by each symbol-information call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/placed_client_ids.hpp"
#include "exchanges/zoomex/inverse/rest/models.hpp"
#include "exchanges/zoomex/rest.hpp"

namespace zv_exchanges::zoomex::inverse::rest {

using zoomex::Task;

inline constexpr std::uint64_t default_recv_window = 1500;
inline constexpr std::string_view log_target = "zv_exchanges::zoomex::inverse::rest::client";
/// What a client built without credentials holds: a signed request of such a client is refused
/// before anything is sent.
inline constexpr std::string_view missing_key = "API KEY MISSING";
inline constexpr std::string_view missing_secret = "API SECRET MISSING";

class Client : public MarketClient {
public:
    using SymbolInfoMap = models::SymbolInfoMap;

    /// Builds the client; only Demo is refused.
    static base::Outcome<Client> create(zv_core::Environment environment, std::optional<std::string> api_key,
                                        std::optional<std::string> api_secret, std::optional<std::uint64_t> recv_window,
                                        std::optional<std::string> client_id,
                                        zv_core::client::rest::RestClientOptions options = {});

    Client(Client&&) noexcept = default;

    /// Client { rest_client: .., base_url: "..", client_id: "..", api_key: "<redacted>",
    /// recv_window: .., rkey: Key { algorithm: HMAC_SHA256 } }
    std::string debug() const;

    /// The request's own reduce-only flag is sent as reduce_only=true (an extra parameter cannot
    /// clear it) and its client order id as order_link_id; the extra parameters reduce_only,
    /// take_profit, stop_loss, tp_trigger_by, sl_trigger_by and position_idx are passed on.
    Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(
        zv_core::OrderRequest request) const;
    /// The order Zoomex holds under the request's client id (GET "/private/v1/order/list/inverse" of
    /// the pair by "orderLinkId"), with its creation where its "created_at" reads as a time; none
    /// when it lists none.
    Task<OperationResult<std::optional<placement_fate::Held<models::GetOrderResultData>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says
    /// (found_update), but for whether it only reduces a position, which Zoomex's inverse order
    /// list does not document (GET /private/v1/order/list/inverse): that is what this client sent
    /// under its order_link_id on the order's symbol, when the order is the one it sent (created no
    /// sooner than the clock window before the send). A send may have made an order created from
    /// the clock window before it to the clock window after its request time-out (held at the
    /// clock's last moment, however long the time-out), or any later while no other send came
    /// after it. Fails, saying why, for an order this client did not send, or sent under an id it
    /// no longer keeps (only the latest ones are), one created before it, one that sends under the
    /// id with unlike flags could each have made, or one that a send it no longer keeps could
    /// have made: one of the latest few under an id it let go of, or one under an id it let go of
    /// whole (and was sent under again), the last of those let go of sent within its window.
    OperationResult<zv_core::UnifiedOrderUpdate> order_update_of(
        const zv_core::CurrencyPair& pair, const placement_fate::Held<models::GetOrderResultData>& found) const;
    Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
        zv_core::CancelOrderRequest request) const;
    Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::GetOrderResultData>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The public symbol list (GET /public/v1/symbols, unsigned), narrowed to the pair's symbol.
    Task<OperationResult<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                         std::optional<zv_core::ExtraParams> extra_params) const;

private:
    /// What a placement sent that the order's record does not say, and when it went.
    struct Send {
        bool reduce_only = false;
        base::time::UtcDateTime at;
    };
    /// The latest sends under one order_link_id, oldest first, and when the latest of those it
    /// let go of went: an order such a send could have made cannot be told from theirs.
    struct Sent {
        static constexpr std::size_t kept = 8;
        std::vector<Send> sends;
        std::optional<base::time::UtcDateTime> latest_forgotten;
    };

    Client(RestClient rest_client, std::string base_url, std::string client_id, QuerySigner signer)
        : MarketClient(zv_core::Exchange::ZoomexInverse, log_target, std::move(rest_client), std::move(base_url),
                       std::move(client_id), std::move(signer)) {}

    /// The placements sent, by their symbol and order_link_id.
    std::shared_ptr<SentByClientId<Sent>> sent_ = std::make_shared<SentByClientId<Sent>>();
};

/// The connector registry's constructor of the ZoomexInverse row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::zoomex::inverse::rest
