#pragma once
// Exchange credentials stored as management-service secrets: a secret whose "type" value is the
// text "exchange" and that has "data", a struct in the JSON form of ExchangeCredentials
// ({"exchange": "BYBIT_LINEAR", "api_key": ..., "api_secret": ..., "environment": ...}).
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "zv/management/models.pb.h"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace korvane::management {

bool is_exchange_secret(const zv::management::models::SecretWithValue& secret);

/// The credentials of an exchange secret. The error text never holds a key, secret or
/// passphrase: it is the reader's text for the same data with those values masked.
base::Result<zv_core::ExchangeCredentials, std::string> read_exchange_credentials(
    const zv::management::models::SecretWithValue& secret);

/// The credentials of the exchange secrets among `secrets`, in their order; the first exchange
/// secret that does not read fails the whole list with its (masked) reader text.
base::Result<std::vector<zv_core::ExchangeCredentials>, std::string> exchange_credentials_from_secrets(
    std::span<const zv::management::models::SecretWithValue> secrets);

}  // namespace korvane::management
