#pragma once
// MarketCore: what every Bybit REST client is made of and how it is built, written once over a
// market's traits (markets.hpp). A client is built with the market's instrument list, from the
// shared cache under the market's key or from the exchange (then stored there), and is never
// changed afterwards: its operations only read it, so one client serves any number of
// concurrent calls. The core also sends the client's signed requests and reads their answers.
#include <boost/url/url.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/bybit/headers_builder.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/bybit/rest/error.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::bybit::rest {

using zv_core::client::rest::Task;
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

template <class Market>
class MarketCore {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderBybit, typename Market::ErrorMapper>;
    using Instruments = typename Market::Instruments;
    using InstrumentMap = std::unordered_map<std::string, typename Market::Instrument>;

    /// Builds the core: the signer of the market's family, the error handler, the host and the
    /// instrument list (cache first). Demo is refused.
    static Task<BuildResult<MarketCore>> create(std::string api_key, std::string api_secret,
                                                  zv_core::Environment environment,
                                                  std::optional<std::string> client_id,
                                                  std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                                  zv_core::client::rest::RestClientOptions options = {});

    /// The instrument list. v5: GET /v5/market/instruments-info with the market's category,
    /// every page when the market pages it; parameters "baseCoin", "cursor" and "limit" (1 to
    /// 50), others dropped. Copy trading: its symbol list, no parameters.
    static Task<BuildResult<Instruments>> request_symbol_info(const std::string& base_url,
                                                                const RestClient& rest_client,
                                                                std::optional<zv_core::CurrencyPair> pair,
                                                                std::optional<zv_core::ExtraParams> parameters);

    /// One instrument by its symbol, listed after the client was built: GET instruments-info
    /// with the market's category and "symbol". An empty list: the market does not list it.
    Task<base::Outcome<LookedUp>> look_up_instrument(std::string symbol) const
        requires Market::v5;

    MarketCore(MarketCore&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    static constexpr zv_core::Exchange exchange() { return Market::exchange; }
    const RestClient& rest_client() const { return rest_client_; }
    const InstrumentMap& symbol_info() const { return symbol_info_; }
    const SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }
    base::Outcome<boost::urls::url> build_uri(std::string_view path,
                                              const std::optional<QueryParams>& parameters) const;
    /// Client { rest_client: .., base_url: "..", client_id: "..", symbol_info: {..},
    /// unified_symbol_info: {..} }; shows no key material.
    std::string debug() const;

    /// Every entry without a pair; else the entry of the pair's symbol (the market's own naming,
    /// which may read the extra parameters), or "Unable to find symbol info for <symbol>".
    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;

    // ---- requests (for the market's operations) ----
    Task<Result<zv_core::client::rest::RestResponse>> send_get(std::string_view path, QueryParams query,
                                                               std::string_view operation,
                                                               std::string description) const;
    Task<Result<zv_core::client::rest::RestResponse>> send_post(
        std::string_view path, base::json::Value body, std::optional<zv_core::client::rest::ExtraHeaders> headers,
        std::string_view operation, std::string description) const;

    static void log_response(std::string_view operation, const zv_core::client::rest::RestResponse& response) {
        KV_DEBUG(Market::log_target, "Raw response from [{}]: {}", operation, response.to_string());
    }

    /// The answer read as `Envelope`, or a parsing error led by `what`.
    template <class Envelope>
    static Result<Envelope> read(const zv_core::client::rest::RestResponse& response, std::string_view what) {
        auto envelope = base::json::from_str<Envelope>(response.content);
        if (!envelope)
            return base::fail(Error(zv_core::ExchangeError::parsing(std::string(what) + envelope.error().to_string())));
        return std::move(*envelope);
    }
    /// Logs the raw answer of `operation`, then reads it.
    template <class Envelope>
    static Result<Envelope> read_logged(std::string_view operation, const zv_core::client::rest::RestResponse& response,
                                        std::string_view what) {
        log_response(operation, response);
        return read<Envelope>(response, what);
    }
    /// GET `path`, then its answer logged and read as `Envelope`.
    template <class Envelope>
    Task<Result<Envelope>> get_read(std::string_view path, QueryParams query, std::string_view operation,
                                    std::string description, std::string_view what) const {
        auto response = co_await send_get(path, std::move(query), operation, std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        co_return read_logged<Envelope>(operation, *response, what);
    }
    /// POST `path`, then its answer logged and read as `Envelope`.
    template <class Envelope>
    Task<Result<Envelope>> post_read(std::string_view path, base::json::Value body,
                                     std::optional<zv_core::client::rest::ExtraHeaders> headers,
                                     std::string_view operation, std::string description, std::string_view what) const {
        auto response =
            co_await send_post(path, std::move(body), std::move(headers), operation, std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        co_return read_logged<Envelope>(operation, *response, what);
    }

protected:
    MarketCore(RestClient rest_client, std::string base_url, std::string client_id, InstrumentMap symbol_info,
               SymbolInfoMap unified_symbol_info)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

private:
    /// The instruments-info answers to `query`, every page when the market pages them.
    static Task<BuildResult<Instruments>> fetch_instruments(const std::string& base_url, const RestClient& rest_client,
                                                            QueryParams query);

    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    InstrumentMap symbol_info_;
    SymbolInfoMap unified_symbol_info_;
};

/// The "limit" check of the list requests: a whole number from 1 to 50.
Result<base::Unit> check_limit(const std::string& value, bool quoted);
/// A whole number from 0 to 255, with the integer reader's failure text.
base::Result<std::uint8_t, std::string> parse_u8(std::string_view text);

/// The refusals of an operation a market does not offer, in the registry's words:
/// "BybitInverse does not support replace_order", "BybitOption has yet to implement get_funding_rate".
inline Error not_supported(zv_core::Exchange exchange, std::string_view operation) {
    return Error(std::get<zv_core::RestApiError::Exchange>(client::not_supported(exchange, operation).variant()).error);
}
inline Error yet_to_implement(zv_core::Exchange exchange, std::string_view operation) {
    return Error(
        std::get<zv_core::RestApiError::Exchange>(client::yet_to_implement(exchange, operation).variant()).error);
}
/// "Rest API does not support get open positions!".
inline Error open_positions_not_supported() {
    return Error(std::get<zv_core::RestApiError::Exchange>(client::open_positions_not_supported().variant()).error);
}

}  // namespace zv_exchanges::bybit::rest
