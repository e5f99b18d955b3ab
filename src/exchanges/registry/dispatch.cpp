#include "exchanges/registry/dispatch.hpp"

#include "exchanges/binance/inverse/rest/client.hpp"
#include "exchanges/binance/linear/rest/client.hpp"
#include "exchanges/binance/option/rest/client.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "exchanges/binance/spotmargin/rest/client.hpp"
#include "exchanges/binance/ws/private_stream.hpp"
#include "exchanges/mexc/contract/rest/client.hpp"
#include "exchanges/bitmart/futures/rest/client.hpp"
#include "exchanges/bitmart/spot/rest/client.hpp"
#include "exchanges/mexc/spot/rest/client.hpp"
#include "exchanges/bybit/copy_trade/rest/client.hpp"
#include "exchanges/bybit/inverse/rest/client.hpp"
#include "exchanges/bybit/linear/rest/client.hpp"
#include "exchanges/bybit/option/rest/client.hpp"
#include "exchanges/bybit/spot/rest/client.hpp"
#include "exchanges/bybit/spotmargin/rest/client.hpp"
#include "exchanges/bybit/ws/private_client.hpp"
#include "exchanges/gateio/inverse/rest/client.hpp"
#include "exchanges/gateio/linear/rest/client.hpp"
#include "exchanges/gateio/option/rest/client.hpp"
#include "exchanges/gateio/spot/rest/client.hpp"
#include "exchanges/gateio/spotmargin/rest/client.hpp"
#include "exchanges/gateio/ws/private_client.hpp"
#include "exchanges/gmex/spot/rest/client.hpp"
#include "exchanges/kucoin/futures/client.hpp"
#include "exchanges/kucoin/futures/ws.hpp"
#include "exchanges/kucoin/spot/client.hpp"
#include "exchanges/okx/inverse/rest/client.hpp"
#include "exchanges/okx/linear/rest/client.hpp"
#include "exchanges/shared/private_connection.hpp"
#include "exchanges/okx/option/rest/client.hpp"
#include "exchanges/okx/spot/rest/client.hpp"
#include "exchanges/okx/spotmargin/rest/client.hpp"
#include "exchanges/okx/ws/private_client.hpp"
#include "exchanges/paradigm/future_spread_dashboard/rest/client.hpp"
#include "exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"
#include "exchanges/zoomex/inverse/rest/client.hpp"
#include "exchanges/zoomex/linear/rest/client.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::client {

using zv_core::Exchange;
using zv_core::PrivateWsError;

// ---- dispatch tables ------------------------------------------------------------------------------

namespace {

/// The credentials' fields as a constructor takes them; absent ones are empty texts.
struct KeyFields {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    zv_core::Environment environment;
};

KeyFields key_fields(const zv_core::ExchangeCredentials& credentials) {
    return std::visit(
        [](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            KeyFields out{payload.api_key, {}, {}, payload.environment};
            if constexpr (!std::is_same_v<P, zv_core::ApiCredentialsWithKeyOnly>) out.api_secret = payload.api_secret;
            if constexpr (std::is_same_v<P, zv_core::ApiCredentialsWithPassphrase>)
                out.api_passphrase = payload.api_passphrase;
            return out;
        },
        credentials.payload());
}

template <class Row>
const Row* find_row(std::span<const Row> table, Exchange exchange) {
    for (const Row& row : table)
        if (row.exchange == exchange) return &row;
    return nullptr;
}

Task<RestClientOutcome> refuse_rest(RestClientInputs) {
    co_return base::fail(base::Error(std::string(no_support_text)));
}

/// The row of a market whose REST client is not part of this build yet.
template <Exchange E>
Task<RestClientOutcome> rest_client_pending(RestClientInputs) {
    co_return base::fail(base::Error(fmt::format("{} has no REST client yet", zv_core::enum_name(E))));
}

PrivateWsError unknown(std::string message) { return PrivateWsError(PrivateWsError::Unknown{base::Error(std::move(message))}); }

Task<base::Result<OwnedPositionListener, PrivateWsError>> refuse_spot(PositionStreamInputs) {
    co_return base::fail(unknown(std::string(spot_no_position_listener_text)));
}

Task<base::Result<OwnedPositionListener, PrivateWsError>> refuse_unsupported(PositionStreamInputs) {
    co_return base::fail(unknown(std::string(no_support_text)));
}

/// The row of a market whose private websocket client is not part of this build yet.
template <Exchange E>
Task<base::Result<OwnedPositionListener, PrivateWsError>> position_listener_pending(PositionStreamInputs) {
    co_return base::fail(unknown(fmt::format("{} has no private websocket client yet", zv_core::enum_name(E))));
}

// A market's row names its client's constructor once that client is built.
constexpr std::array<RestDispatchRow, zv_core::exchange_count> rest_rows{{
    {Exchange::BinanceSpot, &binance::spot::rest::build_unified_rest_client},
    {Exchange::BinanceLinear, &binance::linear::rest::build_unified_rest_client},
    {Exchange::BinanceInverse, &binance::inverse::rest::build_unified_rest_client},
    {Exchange::BinanceOption, &binance::option::rest::build_unified_rest_client},
    {Exchange::BybitSpot, &bybit::rest::build_unified<bybit::spot::rest::Client>},
    {Exchange::BybitLinear, &bybit::rest::build_unified<bybit::linear::rest::Client>},
    {Exchange::BybitOption, &bybit::rest::build_unified<bybit::option::rest::Client>},
    {Exchange::BybitCopyTrade, &bybit::rest::build_unified<bybit::copy_trade::rest::Client>},
    {Exchange::BybitInverse, &bybit::rest::build_unified<bybit::inverse::rest::Client>},
    {Exchange::ZoomexLinear, &zoomex::linear::rest::build_unified_rest_client},
    {Exchange::ZoomexInverse, &zoomex::inverse::rest::build_unified_rest_client},
    {Exchange::OkxSpot, &okx::spot::rest::build_unified_rest_client},
    {Exchange::OkxLinear, &okx::linear::rest::build_unified_rest_client},
    {Exchange::OkxInverse, &okx::inverse::rest::build_unified_rest_client},
    {Exchange::OkxOption, &okx::option::rest::build_unified_rest_client},
    {Exchange::KucoinSpot, &kucoin::spot::build_spot_rest_client},
    {Exchange::KucoinLinear, &kucoin::futures::build_linear_rest_client},
    {Exchange::KucoinInverse, &kucoin::futures::build_inverse_rest_client},
    {Exchange::GateIoSpot, &gateio::spot::rest::build_unified_rest_client},
    {Exchange::GateIoLinear, &gateio::linear::rest::build_unified_rest_client},
    {Exchange::GateIoInverse, &gateio::inverse::rest::build_unified_rest_client},
    {Exchange::GateIoOption, &gateio::option::rest::build_unified_rest_client},
    {Exchange::ParadigmFutureSpreadDashboard, &paradigm::future_spread_dashboard::rest::build_unified_rest_client},
    {Exchange::BinanceSpotMargin, &binance::spotmargin::rest::build_unified_rest_client},
    {Exchange::BybitSpotMargin, &bybit::rest::build_unified<bybit::spotmargin::rest::Client>},
    {Exchange::OkxSpotMargin, &okx::spotmargin::rest::build_unified_rest_client},
    {Exchange::GateIoSpotMargin, &gateio::spotmargin::rest::build_unified_rest_client},
    {Exchange::KucoinSpotMargin, &kucoin::spot::build_spot_margin_rest_client},
    {Exchange::BitmartSpot, &bitmart::spot::rest::build_unified_rest_client},
    {Exchange::BitmartSpotMargin, &refuse_rest},
    {Exchange::BitmartLinear, &bitmart::linear::rest::build_unified_rest_client},
    {Exchange::BitmartInverse, &bitmart::inverse::rest::build_unified_rest_client},
    {Exchange::MexcSpot, &mexc::spot::rest::build_unified_rest_client},
    {Exchange::MexcLinear, &mexc::contract::rest::build_linear_rest_client},
    {Exchange::MexcInverse, &mexc::contract::rest::build_inverse_rest_client},
    {Exchange::GmexSpot, &gmex::spot::rest::build_unified_rest_client},
}};

// A served market's row names its private websocket client's constructor once that client is built.
constexpr std::array<PositionDispatchRow, zv_core::exchange_count> position_rows{{
    {Exchange::BinanceSpot, &refuse_spot},
    {Exchange::BinanceLinear, &binance::ws::build_linear_position_listener},
    {Exchange::BinanceInverse, &binance::ws::build_inverse_position_listener},
    {Exchange::BinanceOption, &binance::ws::build_option_position_listener},
    {Exchange::BybitSpot, &refuse_spot},
    {Exchange::BybitLinear, &position_stream::position_listener<bybit::ws::linear_market, &bybit::ws::start_private_client>},
    {Exchange::BybitOption, &position_stream::position_listener<bybit::ws::option_market, &bybit::ws::start_private_client>},
    {Exchange::BybitCopyTrade, &refuse_unsupported},
    {Exchange::BybitInverse, &position_stream::position_listener<bybit::ws::inverse_market, &bybit::ws::start_private_client>},
    {Exchange::ZoomexLinear, &refuse_unsupported},
    {Exchange::ZoomexInverse, &refuse_unsupported},
    {Exchange::OkxSpot, &refuse_spot},
    {Exchange::OkxLinear, &position_stream::position_listener<okx::ws::linear_market, &okx::ws::start_private_client>},
    {Exchange::OkxInverse, &position_stream::position_listener<okx::ws::inverse_market, &okx::ws::start_private_client>},
    {Exchange::OkxOption, &position_stream::position_listener<okx::ws::option_market, &okx::ws::start_private_client>},
    {Exchange::KucoinSpot, &refuse_spot},
    {Exchange::KucoinLinear, &kucoin::futures::ws::start_linear_position_stream},
    {Exchange::KucoinInverse, &kucoin::futures::ws::start_inverse_position_stream},
    {Exchange::GateIoSpot, &refuse_spot},
    {Exchange::GateIoLinear, &position_stream::position_listener<gateio::ws::linear_market, &gateio::ws::start_private_client>},
    {Exchange::GateIoInverse, &position_stream::position_listener<gateio::ws::inverse_market, &gateio::ws::start_private_client>},
    {Exchange::GateIoOption, &position_stream::position_listener<gateio::ws::option_market, &gateio::ws::start_private_client>},
    {Exchange::ParadigmFutureSpreadDashboard, &paradigm::future_spread_dashboard::ws::private_::build_position_listener},
    {Exchange::BinanceSpotMargin, &refuse_spot},
    {Exchange::BybitSpotMargin, &refuse_spot},
    {Exchange::OkxSpotMargin, &refuse_spot},
    {Exchange::GateIoSpotMargin, &refuse_spot},
    {Exchange::KucoinSpotMargin, &refuse_spot},
    {Exchange::BitmartSpot, &refuse_spot},
    {Exchange::BitmartSpotMargin, &refuse_spot},
    {Exchange::BitmartLinear, &refuse_unsupported},
    {Exchange::BitmartInverse, &refuse_unsupported},
    {Exchange::MexcSpot, &refuse_spot},
    {Exchange::MexcLinear, &refuse_unsupported},
    {Exchange::MexcInverse, &refuse_unsupported},
    {Exchange::GmexSpot, &refuse_spot},
}};

template <class Row, std::size_t N>
constexpr bool rows_in_declaration_order(const std::array<Row, N>& rows) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].exchange) != i) return false;
    return true;
}
static_assert(rows_in_declaration_order(rest_rows), "one REST row per exchange, in declaration order");
static_assert(rows_in_declaration_order(position_rows), "one position row per exchange, in declaration order");

}  // namespace

std::span<const RestDispatchRow, zv_core::exchange_count> rest_dispatch_table() { return rest_rows; }
std::span<const PositionDispatchRow, zv_core::exchange_count> position_dispatch_table() { return position_rows; }

// ---- dispatches -------------------------------------------------------------------------------

Task<RestClientOutcome> dispatch_rest_client(std::span<const RestDispatchRow> table,
                                                          zv_core::ExchangeCredentials credentials,
                                                          SharedCache cache, zv_core::client::rest::RestClientOptions options) {
    const Exchange exchange = credentials.exchange();
    const RestDispatchRow* row = find_row(table, exchange);
    if (row == nullptr)
        co_return base::fail(base::Error(fmt::format("{} has no REST client yet", zv_core::enum_name(exchange))));
    KeyFields fields = key_fields(credentials);
    RestClientInputs inputs{std::move(fields.api_key), std::move(fields.api_secret), std::move(fields.api_passphrase),
                            fields.environment, std::move(cache), std::move(options)};
    co_return co_await row->build(std::move(inputs));
}

Task<RestClientOutcome> dispatch_rest_client(std::span<const RestDispatchRow> table,
                                                          zv_core::ExchangeCredentials credentials,
                                                          SharedCache cache) {
    zv_core::client::rest::RestClientOptions options;  // named: see RestClientOptions
    return dispatch_rest_client(table, std::move(credentials), std::move(cache), std::move(options));
}

Task<RestClientOutcome> get_unified_symbol_info(zv_core::ExchangeCredentials credentials,
                                                             SharedCache cache) {
    return dispatch_rest_client(rest_dispatch_table(), std::move(credentials), std::move(cache));
}

Task<RestClientOutcome> get_unified_symbol_info(zv_core::ExchangeCredentials credentials, SharedCache cache,
                                                zv_core::client::rest::RestClientOptions options) {
    return dispatch_rest_client(rest_dispatch_table(), std::move(credentials), std::move(cache), std::move(options));
}

Task<base::Result<OwnedPositionListener, PrivateWsError>> dispatch_position_listener(
    std::span<const PositionDispatchRow> table, zv_core::ExchangeCredentials credentials,
    std::optional<std::string> client_id, ExchangeClientSettings settings, ReconnectConfig reconnect,
    std::optional<HeartbeatSettings> heartbeat, SharedCache cache) {
    const Exchange exchange = credentials.exchange();
    const PositionDispatchRow* row = find_row(table, exchange);
    if (row == nullptr)
        co_return base::fail(
            unknown(fmt::format("{} has no private websocket client yet", zv_core::enum_name(exchange))));
    KeyFields fields = key_fields(credentials);
    PositionStreamInputs inputs{std::move(fields.api_key),
                                std::move(fields.api_secret),
                                std::move(fields.api_passphrase),
                                fields.environment,
                                std::move(client_id),
                                settings,
                                reconnect,
                                heartbeat,
                                std::move(cache)};
    co_return co_await row->build(std::move(inputs));
}

Task<base::Result<OwnedPositionListener, PrivateWsError>> subscribe_unified_positions(
    zv_core::ExchangeCredentials credentials, std::optional<std::string> client_id,
    ExchangeClientSettings settings, ReconnectConfig reconnect, std::optional<HeartbeatSettings> heartbeat,
    SharedCache cache) {
    return dispatch_position_listener(position_dispatch_table(), std::move(credentials), std::move(client_id),
                                      settings, reconnect, heartbeat, std::move(cache));
}

}  // namespace zv_exchanges::client
