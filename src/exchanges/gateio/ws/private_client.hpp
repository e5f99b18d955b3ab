#pragma once
// The Gate.io private position streams of the linear, inverse and option markets, on the
// generic websocket client: the signed message builder, the position records and their
// unified form, the listener and the start-up. Every subscription carries its own "auth":
// SIGN = hex HMAC-SHA512(secret, "channel=<c>&event=subscribe&time=<t>"), built anew for every
// (re)connection. The inverse stream names the account's user id, read once at start-up.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/mod.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/client/ws/models.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio::ws {

enum class PositionRule : std::uint8_t { Linear, Inverse, Option };

/// What tells the three private markets apart.
struct PrivateMarket {
    ApiType api;
    zv_core::Exchange exchange;
    std::string_view prefix;  // "futures." or "options."
    PositionRule rule;
    std::string_view builder_log_target;
    std::string_view listener_log_target;
    std::string_view unified_log_target;
};

inline constexpr PrivateMarket linear_market{ApiType::LinearContract, zv_core::Exchange::GateIoLinear, "futures.",
                                             PositionRule::Linear,
                                             "zv_exchanges::gateio::linear::ws::private::message_builder",
                                             "zv_exchanges::gateio::linear::ws::private::position_listener",
                                             "zv_exchanges::gateio::linear::ws::private::unified_position_listener"};
inline constexpr PrivateMarket inverse_market{ApiType::InverseContract, zv_core::Exchange::GateIoInverse, "futures.",
                                              PositionRule::Inverse,
                                              "zv_exchanges::gateio::inverse::ws::private::message_builder",
                                              "zv_exchanges::gateio::inverse::ws::private::position_listener",
                                              "zv_exchanges::gateio::inverse::ws::private::unified_position_listener"};
inline constexpr PrivateMarket option_market{ApiType::Option, zv_core::Exchange::GateIoOption, "options.",
                                             PositionRule::Option,
                                             "zv_exchanges::gateio::option::ws::private::message_builder",
                                             "zv_exchanges::gateio::option::ws::private::position_listener",
                                             "zv_exchanges::gateio::option::ws::private::unified_position_listener"};

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    MessageBuilder(const PrivateMarket& market, std::string api_key, std::string_view api_secret, std::string url);

    base::async::Task<std::string> endpoint() const override;
    /// The heartbeat: the client's login message, since every subscription signs itself.
    zv_core::client::ws::Message build_auth() const override { return heartbeat(); }
    zv_core::client::ws::Message build_subscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    zv_core::client::ws::Message build_unsubscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    /// Any reply confirms; one that reports an error or names another channel or event is
    /// logged as a warning.
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                   zv_core::client::ws::Message received) const override;
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                     zv_core::client::ws::Message received) const override;
    /// {"channel":"futures.ping","time":<Unix milliseconds>}.
    zv_core::client::ws::Message heartbeat() const override;
    /// The futures markets ask for decimal contract sizes ("X-Gate-Size-Decimal: 1"), as their
    /// REST requests do: without it Gate pushes sizes cut toward zero to whole contracts.
    std::vector<std::pair<std::string, std::string>> handshake_headers() const override;

    /// The subscribe message at `time` (Unix seconds).
    zv_core::client::ws::Message subscription_at(const zv_core::client::ws::SubscriptionMessage& request,
                                                 std::uint64_t time) const;
    /// {"KEY": key, "SIGN": hex HMAC-SHA512 of "channel=..&event=..&time=..", "method": "api_key"}.
    base::json::Value generate_sign(std::string_view channel, std::string_view event, std::uint64_t time) const;
    std::string subscription_channel(std::string_view topic) const;

private:
    void warn_unless_confirms(const zv_core::client::ws::SubscriptionMessage& request,
                              const zv_core::client::ws::Message& received, std::string_view event) const;

    const PrivateMarket* market_;
    std::string api_key_;
    signing::HmacKey key_;
    std::string url_;
};

/// What the conversion reads of a pushed position, whichever market sent it.
struct StreamPosition {
    std::string contract;
    double entry_price = 0.0;
    double leverage = 0.0;
    double liq_price = 0.0;
    double margin = 0.0;
    std::string mode;
    double realised_pnl = 0.0;
    double size = 0.0;
    std::uint64_t time_ms = 0;
    std::optional<double> unrealised_pnl{};
};

/// A position pushed by a futures stream (USDT or BTC settled); every field required but the
/// unrealised PnL, read when the push carries it. The size reads as a number or numeric text.
struct FuturesStreamPosition {
    std::string contract;
    double cross_leverage_limit = 0.0;
    double entry_price = 0.0;
    double history_pnl = 0.0;
    double history_point = 0.0;
    double last_close_pnl = 0.0;
    double leverage = 0.0;
    std::uint8_t leverage_max = 0;
    double liq_price = 0.0;
    double maintenance_rate = 0.0;
    double margin = 0.0;
    std::string mode;
    double realised_pnl = 0.0;
    double realised_point = 0.0;
    std::uint64_t risk_limit = 0;
    double size = 0.0;
    std::uint64_t time = 0;
    std::uint64_t time_ms = 0;
    std::string user;
    std::optional<double> unrealised_pnl;

    StreamPosition common() const {
        return {contract, entry_price, leverage, liq_price, margin, mode, realised_pnl, size, time_ms, unrealised_pnl};
    }
    std::string debug() const;
};

/// A position pushed by the options stream; every field required.
struct OptionStreamPosition {
    std::string contract;
    double entry_price = 0.0;
    double realised_pnl = 0.0;
    double size = 0.0;
    std::uint64_t time = 0;
    std::uint64_t time_ms = 0;
    std::string user;

    StreamPosition common() const { return {contract, entry_price, 0.0, 0.0, 0.0, "", realised_pnl, size, time_ms, std::nullopt}; }
    std::string debug() const;
};

/// The envelope of every message of a private stream. The futures streams stamp it with
/// milliseconds too; the options stream may carry an error text instead.
template <class Position>
struct StreamResponse {
    static constexpr bool option = std::is_same_v<Position, OptionStreamPosition>;

    std::uint64_t time = 0;
    std::uint64_t time_ms = 0;
    std::string channel;
    std::string event;
    std::optional<std::string> error;
    std::optional<std::vector<Position>> data;

    std::string debug() const {
        base::text::DebugStruct out("Response");
        out.field("time", time);
        if constexpr (!option) out.field("time_ms", time_ms);
        out.field("channel", channel).field("event", event);
        if constexpr (option) out.field("error", error);
        return out.field("data", data).finish();
    }
};

using FuturesStreamResponse = StreamResponse<FuturesStreamPosition>;
using OptionStreamResponse = StreamResponse<OptionStreamPosition>;

/// The unified position of a pushed one. `multiplier` is the contract's (linear, option;
/// absent: the contract is unknown). Linear: mode single/dual_long/dual_short; inverse:
/// single/hedge, in contracts; option: the side by the sign alone.
base::Outcome<zv_core::UnifiedPosition> stream_position_to_unified(const StreamPosition& position,
                                                                   const PrivateMarket& market,
                                                                   std::optional<double> multiplier);

/// The positions of one pushed text read as the market's envelope, or none when it carries no
/// position list.
base::Outcome<std::optional<std::vector<StreamPosition>>> read_position_push(std::string_view text,
                                                                            const PrivateMarket& market);

/// A started private client of one market.
class PrivateClient final : public client::UnifiedPositionListener {
public:
    struct State {
        const PrivateMarket* market;
        std::string client_id;
        std::string endpoint;
        std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client;
        /// Linear, option: the contracts, each with its multiplier as its quanto multiplier; a
        /// position on another contract is left out, said once and looked up over REST, then
        /// delivered once listed. None on the inverse market.
        std::shared_ptr<StreamInstruments> instruments;
        std::optional<std::uint64_t> user_id;       // inverse
        // Position listeners of the connection: the last one to leave unsubscribes.
        std::shared_ptr<position_stream::SubscriptionUsers> users = std::make_shared<position_stream::SubscriptionUsers>();
    };

    explicit PrivateClient(State state) : state_(std::make_shared<const State>(std::move(state))) {}

    base::async::Task<std::string> base_url() const override;
    std::string client_id() const override { return state_->client_id; }
    zv_core::Exchange exchange() const override { return state_->market->exchange; }
    std::string debug() const override { return client::websocket_client_debug(state_->endpoint); }

    /// Subscribes to the account's positions (every contract) and forwards each push as one
    /// list; dropping the receiver unsubscribes when it was the connection's last.
    base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override;

    /// The position subscription of this market.
    zv_core::client::ws::SubscriptionMessage position_subscription() const;

private:
    position_stream::PositionStream stream() const;

    std::shared_ptr<const State> state_;
};

/// Start-up options beyond the registry's inputs (tests).
struct StartOptions {
    zv_core::client::rest::RestClientOptions rest;
    /// When contracts the exchange said it does not list are asked for again.
    SteadyClock clock;
};

/// Connects the market's private websocket and builds its REST client for the contracts (kept
/// for looking up contracts listed since) or, inverse, the user id. Demo is refused before any
/// connection.
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options = {});

}  // namespace zv_exchanges::gateio::ws

template <>
struct base::json::Codec<zv_exchanges::gateio::ws::FuturesStreamPosition>
    : base::json::RecordCodec<zv_exchanges::gateio::ws::FuturesStreamPosition> {
    using T = zv_exchanges::gateio::ws::FuturesStreamPosition;
    static constexpr std::string_view name = "Position";
    static constexpr auto fields = std::make_tuple(
        base::json::field("contract", &T::contract), base::json::field("cross_leverage_limit", &T::cross_leverage_limit),
        base::json::field("entry_price", &T::entry_price), base::json::field("history_pnl", &T::history_pnl),
        base::json::field("history_point", &T::history_point), base::json::field("last_close_pnl", &T::last_close_pnl),
        base::json::field("leverage", &T::leverage), base::json::field("leverage_max", &T::leverage_max),
        base::json::field("liq_price", &T::liq_price), base::json::field("maintenance_rate", &T::maintenance_rate),
        base::json::field("margin", &T::margin), base::json::field("mode", &T::mode),
        base::json::field("realised_pnl", &T::realised_pnl), base::json::field("realised_point", &T::realised_point),
        base::json::field("risk_limit", &T::risk_limit),
        base::json::field("size", &T::size).read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        base::json::field("time", &T::time), base::json::field("time_ms", &T::time_ms),
        base::json::field("user", &T::user),
        base::json::field("unrealised_pnl", &T::unrealised_pnl)
            .read_with(&zv_core::utils::deserializer::deserialize_optional_string_or_float)
            .defaulted());
};

template <>
struct base::json::Codec<zv_exchanges::gateio::ws::OptionStreamPosition>
    : base::json::RecordCodec<zv_exchanges::gateio::ws::OptionStreamPosition> {
    using T = zv_exchanges::gateio::ws::OptionStreamPosition;
    static constexpr std::string_view name = "Position";
    static constexpr auto fields = std::make_tuple(
        base::json::field("contract", &T::contract), base::json::field("entry_price", &T::entry_price),
        base::json::field("realised_pnl", &T::realised_pnl), base::json::field("size", &T::size),
        base::json::field("time", &T::time), base::json::field("time_ms", &T::time_ms),
        base::json::field("user", &T::user));
};

template <class Position>
struct base::json::Codec<zv_exchanges::gateio::ws::StreamResponse<Position>>
    : base::json::RecordCodec<zv_exchanges::gateio::ws::StreamResponse<Position>> {
    using T = zv_exchanges::gateio::ws::StreamResponse<Position>;
    static constexpr std::string_view name = "Response";
    static constexpr auto make_fields() {
        const auto time = base::json::field("time", &T::time);
        const auto channel = base::json::field("channel", &T::channel);
        const auto event = base::json::field("event", &T::event);
        const auto data = base::json::field("data", &T::data).alias("result");
        if constexpr (T::option)
            return std::make_tuple(time, channel, event, base::json::field("error", &T::error), data);
        else
            return std::make_tuple(time, base::json::field("timeMs", &T::time_ms).alias("time_ms"), channel, event, data);
    }
    static constexpr auto fields = make_fields();
};
