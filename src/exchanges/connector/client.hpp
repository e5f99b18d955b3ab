#pragma once
// What every connector implements: the two interfaces behind which every exchange market is
// reached (UnifiedRestClient for REST, UnifiedPositionListener for private position streams),
// what their constructors are given, and the shared key-value cache the connectors keep symbol
// information in. The dispatch over every market is in registry/dispatch.hpp.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "base/result.hpp"
#include "exchanges/connector/build_error.hpp"
#include "exchanges/connector/models.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/models.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"
#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::client {

using base::async::Task;
template <class T>
using RestResult = base::Result<T, zv_core::RestApiError>;

// ---- shared cache ------------------------------------------------------------------------------

/// Text values by text key; the connectors keep fetched symbol information in it. Safe for
/// concurrent use.
class Cache {
public:
    virtual ~Cache() = default;
    virtual base::Status<base::Error> insert(std::string key, std::string value) = 0;
    /// Absent when nothing is stored under `key`.
    virtual base::Outcome<std::optional<std::string>> get(std::string_view key) = 0;
};

using SharedCache = std::shared_ptr<Cache>;

/// Holds at most `max_entries` entries; a new key beyond that evicts the least recently used one.
class InMemoryCache final : public Cache {
public:
    explicit InMemoryCache(std::size_t max_entries);
    ~InMemoryCache() override;

    base::Status<base::Error> insert(std::string key, std::string value) override;
    base::Outcome<std::optional<std::string>> get(std::string_view key) override;
    std::size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

SharedCache make_in_memory_cache(std::size_t max_entries);

// ---- the two client interfaces -----------------------------------------------------------------

/// What every connector object answers, REST or websocket.
class BaseClient {
public:
    virtual ~BaseClient() = default;
    /// The REST base URL or the websocket endpoint; resolves at once.
    virtual Task<std::string> base_url() const = 0;
    virtual std::string client_id() const = 0;
    virtual zv_core::Exchange exchange() const = 0;
    /// `Client { .. }`: never shows key material.
    virtual std::string debug() const = 0;
};

using OptionalExtraParams = std::optional<zv_core::ExtraParams>;
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// `cancel_all_orders`' one argument.
struct CancelAllOrders {
    zv_core::CurrencyPair currency_pair;
    OptionalExtraParams extra_params;
};

/// One exchange market's REST API. Operations take the client by shared reference (one client
/// may serve several tasks at once) and own their arguments. Every operation a market does not
/// override fails at once, without a request, naming the exchange and the operation.
class UnifiedRestClient : public BaseClient {
public:
    virtual Task<RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const;
    virtual Task<RestResult<zv_core::UnifiedOrderResponse>> replace_order(zv_core::ReplaceOrderRequest request) const;
    virtual Task<RestResult<zv_core::UnifiedOrderResponse>> cancel_order(zv_core::CancelOrderRequest request) const;
    virtual Task<RestResult<base::Unit>> cancel_all_orders(CancelAllOrders request) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, OptionalExtraParams extra_params) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, OptionalExtraParams extra_params) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, OptionalExtraParams extra_params) const;
    virtual Task<RestResult<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                           OptionalExtraParams extra_params) const;
    virtual Task<RestResult<zv_core::UnifiedOrderBook>> get_order_book_snapshot(zv_core::CurrencyPair symbol,
                                                                              OptionalExtraParams extra_params) const;
    virtual Task<RestResult<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair symbol) const;
    /// The instrument's price band now, where the exchange publishes one.
    virtual Task<RestResult<zv_core::UnifiedPriceLimit>> get_price_limit(zv_core::CurrencyPair symbol,
                                                                        OptionalExtraParams extra_params) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const;
    virtual Task<RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(
        std::vector<std::string> coins) const;
    /// The order placed under `client_order_id` on `symbol`, as its latest update: what the
    /// market's order stream would have pushed last for it, open or closed.
    virtual Task<RestResult<zv_core::UnifiedOrderUpdate>> get_order_update(zv_core::CurrencyPair symbol,
                                                                          std::string client_order_id) const;
};

using OwnedRestClient = std::unique_ptr<UnifiedRestClient>;

/// `get_symbol_info` of a client whose symbol information is keyed by the exchange's symbol
/// text: every entry without a pair, else the pair's entry alone; an unknown pair fails with
/// "Unable to find symbol info for <symbol>".
RestResult<SymbolInfoMap> select_symbol_info(const SymbolInfoMap& loaded, const std::optional<zv_core::CurrencyPair>& pair,
                                             zv_core::Exchange exchange);

/// One private websocket client that streams unified position updates.
class UnifiedPositionListener : public BaseClient {
public:
    /// Starts the market's position listener and a detached task that forwards its updates, one
    /// list per exchange push. The task owns what it needs: the client may be dropped at once.
    virtual Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const = 0;
};

using OwnedPositionListener = std::unique_ptr<UnifiedPositionListener>;

// ---- texts of operations a market does not offer ------------------------------------------------

/// "BinanceOption does not support replace_order".
zv_core::RestApiError not_supported(zv_core::Exchange exchange, std::string_view operation);
/// "GmexSpot has yet to implement get_account_balance".
zv_core::RestApiError yet_to_implement(zv_core::Exchange exchange, std::string_view operation);
/// "kucoin_linear API does not support get open positions yet!".
zv_core::RestApiError open_positions_not_supported_yet(zv_core::Exchange exchange);
/// "Rest API does not support get open positions!".
zv_core::RestApiError open_positions_not_supported();
/// "OKX has no [cancel_all_orders]", also written as a warning under `log_target`.
zv_core::RestApiError okx_has_no_cancel_all_orders(std::string_view log_target);

// ---- what a constructor is given -----------------------------------------------------------------

/// What a REST client constructor is given: the credentials' fields (an empty passphrase for
/// markets without one, an empty secret for GMEX) and its own reference to the cache.
struct RestClientInputs {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    zv_core::Environment environment = zv_core::Environment::Mainnet;
    SharedCache cache;
    /// The REST client's settings: its request time-out and the bound of a whole look-up of a
    /// placement of unknown fate among them, the same on every market.
    zv_core::client::rest::RestClientOptions options{};
};

/// A REST client or why it could not be built; an exchange's refusal keeps its kind and code.
using RestClientOutcome = BuildResult<OwnedRestClient>;

// Settings handed unchanged to the websocket client: its subscription settings (retry limit,
// retry period, confirmation time-out), its optional heartbeat settings and its reconnect policy.
using ExchangeClientSettings = zv_core::client::ws::SubscriptionConfig;
using HeartbeatSettings = zv_core::client::ws::HeartbeatConfig;
using ReconnectConfig = zv_core::client::ws::ReconnectConfig;

struct PositionStreamInputs {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    zv_core::Environment environment = zv_core::Environment::Mainnet;
    std::optional<std::string> client_id;
    ExchangeClientSettings settings;
    ReconnectConfig reconnect;
    std::optional<HeartbeatSettings> heartbeat;
    SharedCache cache;
};

// ---- debug texts ------------------------------------------------------------------------------

/// `Client { endpoint: "wss://.." }`: all a private websocket client shows of itself.
std::string websocket_client_debug(std::string_view endpoint);

}  // namespace zv_exchanges::client
