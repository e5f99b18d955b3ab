#include "zv_core/domain/exchanges/credentials.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"

namespace zv_core {
namespace {

template <class P>
std::string payload_debug(const P& p) {
    return fmt::format("{{ api_key: {}, environment: {} }}", p.api_key, to_string(p.environment));
}

template <class P, std::size_t I = 0>
constexpr std::size_t index_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, CredentialsPayload>, P>)
        return I;
    else
        return index_of<P, I + 1>();
}

constexpr std::size_t plain = index_of<ApiCredentials>();
constexpr std::size_t with_passphrase = index_of<ApiCredentialsWithPassphrase>();
constexpr std::size_t key_only = index_of<ApiCredentialsWithKeyOnly>();

}  // namespace

std::size_t payload_index(Exchange exchange) {
    using enum Exchange;
    switch (exchange) {
        case OkxSpot:
        case OkxLinear:
        case OkxInverse:
        case OkxOption:
        case KucoinSpot:
        case KucoinLinear:
        case KucoinInverse:
        case OkxSpotMargin:
        case KucoinSpotMargin:
        // Bitmart's third credential is the memo its signatures cover.
        case BitmartSpot:
        case BitmartSpotMargin:
        case BitmartLinear:
        case BitmartInverse:
            return with_passphrase;
        case GmexSpot:
            return key_only;
        default:
            return plain;
    }
}

std::string ApiCredentials::debug() const { return payload_debug(*this); }
std::string ApiCredentialsWithPassphrase::debug() const { return payload_debug(*this); }
std::string ApiCredentialsWithKeyOnly::debug() const { return payload_debug(*this); }

ExchangeCredentials ExchangeCredentials::create(Exchange exchange, Environment environment,
                                                std::optional<std::string> api_key,
                                                std::optional<std::string> api_secret,
                                                std::optional<std::string> api_passphrase) {
    std::string key = std::move(api_key).value_or("");
    std::string secret = std::move(api_secret).value_or("");
    std::string passphrase = std::move(api_passphrase).value_or("");
    switch (payload_index(exchange)) {
        case with_passphrase:
            return {exchange,
                    ApiCredentialsWithPassphrase{std::move(key), std::move(secret), std::move(passphrase), environment}};
        case key_only:
            return {exchange, ApiCredentialsWithKeyOnly{std::move(key), environment}};
        default:
            return {exchange, ApiCredentials{std::move(key), std::move(secret), environment}};
    }
}

ExchangeCredentials::ExchangeCredentials(Exchange exchange, CredentialsPayload payload)
    : exchange_(exchange), payload_(std::move(payload)) {
    if (payload_.index() != payload_index(exchange))
        base::stop(fmt::format("credentials of {} cannot hold this payload kind", enum_name(exchange)));
}

Environment ExchangeCredentials::environment() const {
    return std::visit([](const auto& p) { return p.environment; }, payload_);
}

std::string ExchangeCredentials::api_key() const {
    return std::visit([](const auto& p) { return p.api_key; }, payload_);
}

std::string ExchangeCredentials::api_secret() const {
    return std::visit(
        [](const auto& p) -> std::string {
            if constexpr (requires { p.api_secret; })
                return p.api_secret;
            else
                return {};
        },
        payload_);
}

std::string ExchangeCredentials::debug() const {
    return fmt::format("{}({})", enum_name(exchange_), std::visit([](const auto& p) { return p.debug(); }, payload_));
}

}  // namespace zv_core

namespace zv_core {
namespace {

namespace json = base::json;

template <class Payload>
base::Result<ExchangeCredentials, json::Error> read_payload(Exchange exchange, const json::Value& value) {
    auto payload = value.is_array() ? json::Codec<Payload>::read_array(value) : json::Codec<Payload>::read_object(value);
    if (!payload) return base::fail(std::move(payload).error());
    return ExchangeCredentials(exchange, std::move(*payload));
}

}  // namespace

base::Result<std::vector<ExchangeCredentials>, json::Error> exchange_credentials_from_secrets(
    const std::vector<StoredSecret>& secrets) {
    std::vector<ExchangeCredentials> out;
    for (const auto& secret : secrets) {
        const auto type = secret.values.find("type");
        const auto data = secret.values.find("data");
        if (data == secret.values.end() || type == secret.values.end()) continue;
        if (type->second.as_string() != std::optional<std::string_view>("exchange")) continue;
        auto credentials = json::read<ExchangeCredentials>(data->second);
        if (!credentials) return base::fail(std::move(credentials).error());
        out.push_back(std::move(*credentials));
    }
    return out;
}

}  // namespace zv_core

base::Result<zv_core::ExchangeCredentials, base::json::Error> base::json::Codec<zv_core::ExchangeCredentials>::read(
    const Value& value) {
    using zv_core::Exchange;
    constexpr std::string_view tag = "exchange";
    const Value* exchange_value = nullptr;
    const Value* payload = &value;  // an object: the payload reader skips "exchange" as unknown
    Value rest;                     // an array: the elements after the exchange
    if (value.is_object()) {
        for (const Member& member : value.members()) {
            if (member.key != tag) continue;
            if (exchange_value) {
                Error error = duplicate_field(tag);
                if (member.key_end() != Value::no_offset) error.at_offset(member.key_end());
                return base::fail(std::move(error));
            }
            exchange_value = &member.value;
        }
    } else if (value.is_array()) {
        if (!value.elements().empty()) exchange_value = &value.elements().front();
        rest = Value(Value::Array(value.elements().begin() + (exchange_value ? 1 : 0), value.elements().end()));
        rest.set_offsets(value.begin_offset(), value.end_offset());
        payload = &rest;
    } else {
        return base::fail(invalid_type(value, "internally tagged enum ExchangeCredentials"));
    }
    if (!exchange_value) return base::fail(missing_field(tag).at_end_of(value));
    if (!exchange_value->is_string()) return base::fail(invalid_type(*exchange_value, "variant identifier"));
    auto exchange = base::json::read<Exchange>(*exchange_value);
    if (!exchange) return base::fail(std::move(exchange).error());

    switch (zv_core::payload_index(*exchange)) {
        case zv_core::with_passphrase:
            return zv_core::read_payload<zv_core::ApiCredentialsWithPassphrase>(*exchange, *payload);
        case zv_core::key_only:
            return zv_core::read_payload<zv_core::ApiCredentialsWithKeyOnly>(*exchange, *payload);
        default:
            return zv_core::read_payload<zv_core::ApiCredentials>(*exchange, *payload);
    }
}
