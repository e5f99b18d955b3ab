#pragma once
// API access of one exchange account: which market, which environment, and the key material
// in the form that exchange needs. Secrets and passphrases never appear in debug output.
#include <optional>
#include <string>
#include <variant>

#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

struct ApiCredentials {
    std::string api_key;
    std::string api_secret;
    Environment environment = Environment::Mainnet;
    bool operator==(const ApiCredentials&) const = default;
};

/// OKX and KuCoin.
struct ApiCredentialsWithPassphrase {
    std::string api_key;
    std::string api_secret;
    std::string api_passphrase;
    Environment environment = Environment::Mainnet;
    bool operator==(const ApiCredentialsWithPassphrase&) const = default;
};

/// GMEX.
struct ApiCredentialsWithKeyOnly {
    std::string api_key;
    Environment environment = Environment::Mainnet;
    bool operator==(const ApiCredentialsWithKeyOnly&) const = default;
};

using CredentialsPayload = std::variant<ApiCredentials, ApiCredentialsWithPassphrase, ApiCredentialsWithKeyOnly>;

/// The payload kind an exchange's credentials carry (index into CredentialsPayload).
std::size_t payload_index(Exchange exchange);

/// "{ api_key: K, environment: mainnet }": the key and environment only.
std::string debug(const ApiCredentials& credentials);
std::string debug(const ApiCredentialsWithPassphrase& credentials);
std::string debug(const ApiCredentialsWithKeyOnly& credentials);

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

}  // namespace zv_core
