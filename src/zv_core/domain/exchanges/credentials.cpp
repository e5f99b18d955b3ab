#include "zv_core/domain/exchanges/credentials.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"

namespace zv_core {
namespace {

template <class P>
std::string payload_debug(const P& p) {
    return fmt::format("{{ api_key: {}, environment: {} }}", p.api_key, to_string(p.environment));
}

constexpr std::size_t plain = 0, with_passphrase = 1, key_only = 2;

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
            return with_passphrase;
        case GmexSpot:
            return key_only;
        default:
            return plain;
    }
}

std::string debug(const ApiCredentials& credentials) { return payload_debug(credentials); }
std::string debug(const ApiCredentialsWithPassphrase& credentials) { return payload_debug(credentials); }
std::string debug(const ApiCredentialsWithKeyOnly& credentials) { return payload_debug(credentials); }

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
    return fmt::format("{}({})", enum_name(exchange_), std::visit([](const auto& p) { return payload_debug(p); }, payload_));
}

}  // namespace zv_core
