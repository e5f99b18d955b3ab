#pragma once
// API access of one exchange account: which market, which environment, and the key material
// in the form that exchange needs. Secrets and passphrases never appear in debug output.
#include <optional>
#include <string>
#include <map>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

struct ApiCredentials {
    std::string api_key;
    std::string api_secret;
    Environment environment = Environment::Mainnet;
    /// "{ api_key: K, environment: mainnet }": never the secret or passphrase.
    std::string debug() const;
    bool operator==(const ApiCredentials&) const = default;
};

/// OKX and KuCoin (their passphrase), and Bitmart (its memo).
struct ApiCredentialsWithPassphrase {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    Environment environment = Environment::Mainnet;
    /// "{ api_key: K, environment: mainnet }": never the secret or passphrase.
    std::string debug() const;
    bool operator==(const ApiCredentialsWithPassphrase&) const = default;
};

/// GMEX.
struct ApiCredentialsWithKeyOnly {
    std::string api_key;
    Environment environment = Environment::Mainnet;
    /// "{ api_key: K, environment: mainnet }": never the secret or passphrase.
    std::string debug() const;
    bool operator==(const ApiCredentialsWithKeyOnly&) const = default;
};

using CredentialsPayload = std::variant<ApiCredentials, ApiCredentialsWithPassphrase, ApiCredentialsWithKeyOnly>;

/// The payload kind an exchange's credentials carry (index into CredentialsPayload).
std::size_t payload_index(Exchange exchange);


class ExchangeCredentials {
public:
    /// The credentials of `exchange` with the payload kind it needs. Absent texts become
    /// empty; texts the payload has no field for are dropped. Never fails.
    static ExchangeCredentials create(Exchange exchange, Environment environment,
                                      std::optional<std::string> api_key = std::nullopt,
                                      std::optional<std::string> api_secret = std::nullopt,
                                      std::optional<std::string> api_passphrase = std::nullopt);
    /// Pairs an exchange with a payload; stops when the payload kind is not the exchange's.
    ExchangeCredentials(Exchange exchange, CredentialsPayload payload);

    Exchange exchange() const { return exchange_; }
    Environment environment() const;
    std::string api_key() const;
    /// Empty for GmexSpot, which has no secret.
    std::string api_secret() const;
    const CredentialsPayload& payload() const { return payload_; }

    /// "OkxSpot({ api_key: K, environment: mainnet })".
    std::string debug() const;

    bool operator==(const ExchangeCredentials&) const = default;

private:
    Exchange exchange_;
    CredentialsPayload payload_;
};

/// One secret as the credential service stores it: named JSON values ("type", "data", ...).
struct StoredSecret {
    std::map<std::string, base::json::Value> values;
};

/// The credentials of the stored secrets whose "type" is "exchange" and that have "data", in
/// their order; a "data" value that does not read as credentials fails the whole conversion.
base::Result<std::vector<ExchangeCredentials>, base::json::Error> exchange_credentials_from_secrets(
    const std::vector<StoredSecret>& secrets);

}  // namespace zv_core

// Credentials are read, never written: the payload codecs refuse to write (no secret leaves
// through JSON by accident).

template <>
struct base::json::Codec<zv_core::ApiCredentials> : base::json::RecordCodec<zv_core::ApiCredentials> {
    using T = zv_core::ApiCredentials;
    static constexpr std::string_view name = "ApiCredentials";
    static constexpr auto fields = std::make_tuple(base::json::field("api_key", &T::api_key),
                                                   base::json::field("api_secret", &T::api_secret),
                                                   base::json::field("environment", &T::environment));
    static Value write(const T&) = delete;
};

template <>
struct base::json::Codec<zv_core::ApiCredentialsWithPassphrase>
    : base::json::RecordCodec<zv_core::ApiCredentialsWithPassphrase> {
    using T = zv_core::ApiCredentialsWithPassphrase;
    static constexpr std::string_view name = "ApiCredentialsWithPassphrase";
    static constexpr auto fields = std::make_tuple(base::json::field("api_key", &T::api_key),
                                                   base::json::field("api_secret", &T::api_secret),
                                                   base::json::field("api_passphrase", &T::api_passphrase),
                                                   base::json::field("environment", &T::environment));
    static Value write(const T&) = delete;
};

template <>
struct base::json::Codec<zv_core::ApiCredentialsWithKeyOnly> : base::json::RecordCodec<zv_core::ApiCredentialsWithKeyOnly> {
    using T = zv_core::ApiCredentialsWithKeyOnly;
    static constexpr std::string_view name = "ApiCredentialsWithKeyOnly";
    static constexpr auto fields = std::make_tuple(base::json::field("api_key", &T::api_key),
                                                   base::json::field("environment", &T::environment));
    static Value write(const T&) = delete;
};

/// An object with "exchange" (any spelling of the exchange) beside the payload's keys, or an
/// array [exchange, payload fields in order...].
template <>
struct base::json::Codec<zv_core::ExchangeCredentials> {
    static base::Result<zv_core::ExchangeCredentials, base::json::Error> read(const base::json::Value& value);
};
