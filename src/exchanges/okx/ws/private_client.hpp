#pragma once
// The OKX private position streams of the linear, inverse and option markets: one client type
// over the OKX message builder and the shared position stream, a market being a table entry.
//
// Building a client builds the market's REST client once for its instruments' symbol
// information, then connects and logs in (again after every reconnection). Linear and inverse both
// subscribe {"channel":"positions","instType":"SWAP"} and so see each other's positions: each
// converts only its own market's instruments and leaves the other's out. A position on an
// instrument listed since the client was built is left out of its push, said once, and looked up
// over REST in the background, as open orders are; it is delivered once known.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/okx/message_builder.hpp"
#include "exchanges/okx/rest/client.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"

namespace zv_exchanges::okx::ws {

/// What tells the three private markets apart.
struct PrivateMarket {
    const okx::rest::Market* rest;  // exchange value, API type, REST client
    std::string_view inst_type;     // of the position subscription
    ws_models::ConversionRule rule;
    position_stream::StreamTexts texts;
};

extern const PrivateMarket linear_market;
extern const PrivateMarket inverse_market;
extern const PrivateMarket option_market;

class PrivateClient final : public client::UnifiedPositionListener {
public:
    struct State {
        const PrivateMarket* market;
        std::string client_id;
        std::string endpoint;
        std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client;
        std::shared_ptr<position_stream::SubscriptionUsers> users;
        /// The market's instruments by id, and the other swap market's, grown by look-ups.
        std::shared_ptr<StreamInstruments> instruments;
    };

    explicit PrivateClient(State state) : state_(std::make_shared<const State>(std::move(state))) {}

    base::async::Task<std::string> base_url() const override;
    std::string client_id() const override { return state_->client_id; }
    zv_core::Exchange exchange() const override { return state_->market->rest->exchange; }
    std::string debug() const override { return client::websocket_client_debug(state_->endpoint); }

    /// One list of unified positions per push; dropping the receiver ends the stream.
    base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override;
    /// The pushes themselves, each with at least one position.
    base::async::Task<base::Result<base::async::mpsc::Receiver<ws_models::PrivateWsResponse>, zv_core::PrivateWsError>>
    listen_positions() const;

    /// {"channel":"positions","instType":<the market's>}.
    zv_core::client::ws::SubscriptionMessage position_subscription() const;
    const State& state() const { return *state_; }

private:
    position_stream::PositionStream stream() const;

    std::shared_ptr<const State> state_;
};

/// The unified positions of one push for `state`'s market: the other swap market's
/// instruments are left out, and so are unknown ones (looked up, kept in `left_out`); none when
/// nothing but unknown ones was there; any other failure drops the push.
base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>> convert_push(
    const PrivateClient::State& state, LeftOutPositions& left_out, const ws_models::PrivateWsResponse& push);

/// Start-up options beyond the registry's inputs (tests).
struct StartOptions {
    zv_core::client::rest::RestClientOptions rest;
    /// When instruments the exchange said it does not list are asked for again.
    SteadyClock clock;
};

/// Loads the market's symbol information, then connects and logs in. Testnet is refused before
/// anything is sent.
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options = {});

}  // namespace zv_exchanges::okx::ws
