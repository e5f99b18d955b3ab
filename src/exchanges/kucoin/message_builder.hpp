#pragma once
// The KuCoin websocket dialect for the generic websocket client. A KuCoin connection needs a
// connection token: before every connection attempt the builder asks KuCoin's REST API for one
// (the signed "bullet" request) and connects to the first instance server it names with that
// token and a fresh connect id. Subscriptions carry a random id; pings are KuCoin's JSON pings.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/kucoin/error.hpp"
#include "exchanges/kucoin/headers_builder.hpp"
#include "exchanges/kucoin/mod.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_exchanges::kucoin::message_builder {

inline constexpr std::string_view log_target = "zv_exchanges::kucoin::message_builder";

struct KucoinInstanceServer {
    std::string endpoint;
    bool encrypt = false;
    std::string protocol;
    std::int64_t ping_interval = 0;
    std::int64_t ping_timeout = 0;
};

struct KucoinBulletData {
    std::string token;
    std::vector<KucoinInstanceServer> instance_servers;
};

struct KucoinBulletResponse {
    std::string code;
    KucoinBulletData data;
};

/// The websocket address of a bullet answer: the first server's endpoint, "?token=", the token,
/// "&connectId=" and `connect_id`; nothing without a server.
std::optional<std::string> connect_url(const KucoinBulletResponse& bullet, const std::string& connect_id);

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderKucoin, ErrorMapper>;

    /// The builder of `api_type`'s stream on `channel`; its bullet requests go to the product
    /// line's REST host. Fails only when the REST client cannot be built.
    static base::Outcome<std::shared_ptr<MessageBuilder>> create(std::string api_key, std::string api_secret,
                                                                 std::string api_passphrase, ApiType api_type,
                                                                 zv_core::Environment environment, Channel channel,
                                                                 zv_core::client::rest::RestClientOptions options = {});

    MessageBuilder(zv_core::Environment environment, ApiType api_type, std::shared_ptr<const RestClient> rest_client,
                   Channel channel)
        : environment_(environment), api_type_(api_type), rest_client_(std::move(rest_client)), channel_(channel) {}

    /// A fresh token and connect id on every call; "" (with an ERROR record) when the bullet
    /// request fails or its answer names no server.
    base::async::Task<std::string> endpoint() const override;
    zv_core::client::ws::Message build_auth() const override { return ping(); }
    zv_core::client::ws::Message build_subscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    zv_core::client::ws::Message build_unsubscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    /// Any message confirms; anything but an "ack" of a request this builder sent is logged.
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                   zv_core::client::ws::Message received) const override;
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                     zv_core::client::ws::Message received) const override;
    zv_core::client::ws::Message heartbeat() const override { return ping(); }

    /// {"id":"<random>","type":"ping"}
    static zv_core::client::ws::Message ping();

private:
    zv_core::client::ws::Message subscription(const zv_core::client::ws::SubscriptionMessage& request,
                                              std::string_view type) const;
    bool confirmed(const zv_core::client::ws::SubscriptionMessage& request,
                   const zv_core::client::ws::Message& received) const;

    zv_core::Environment environment_;
    ApiType api_type_;
    std::shared_ptr<const RestClient> rest_client_;
    Channel channel_;
    // The ids of the latest subscription requests, to tell their acknowledgements.
    mutable std::mutex ids_mutex_;
    mutable std::deque<std::uint32_t> sent_ids_;
};

}  // namespace zv_exchanges::kucoin::message_builder

namespace base::json {
namespace kucoin_bullet = zv_exchanges::kucoin::message_builder;
template <>
struct Codec<kucoin_bullet::KucoinInstanceServer> : RecordCodec<kucoin_bullet::KucoinInstanceServer> {
    using T = kucoin_bullet::KucoinInstanceServer;
    static constexpr std::string_view name = "KucoinInstanceServer";
    static constexpr auto fields =
        std::make_tuple(field("endpoint", &T::endpoint), field("encrypt", &T::encrypt), field("protocol", &T::protocol),
                        field("pingInterval", &T::ping_interval), field("pingTimeout", &T::ping_timeout));
};
template <>
struct Codec<kucoin_bullet::KucoinBulletData> : RecordCodec<kucoin_bullet::KucoinBulletData> {
    using T = kucoin_bullet::KucoinBulletData;
    static constexpr std::string_view name = "KucoinBulletData";
    static constexpr auto fields =
        std::make_tuple(field("token", &T::token), field("instanceServers", &T::instance_servers));
};
template <>
struct Codec<kucoin_bullet::KucoinBulletResponse> : RecordCodec<kucoin_bullet::KucoinBulletResponse> {
    using T = kucoin_bullet::KucoinBulletResponse;
    static constexpr std::string_view name = "KucoinBulletResponse";
    static constexpr auto fields = std::make_tuple(field("code", &T::code), field("data", &T::data));
};
}  // namespace base::json
