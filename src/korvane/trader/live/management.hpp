#pragma once
// The standalone Trader's credentials, fetched from the management service: the secret with
// the given id among the secrets of the user whom the access token names.
#include <optional>
#include <string>

#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace korvane::trader::management {

inline constexpr const char* kLogTarget = "korvane::trader::management";

/// Connects to `api_url` (else to MANAGEMENT_API_URL, which must be set in any case), asks for
/// the token's secrets and returns the credentials for `exchange` and `environment` held by the
/// secret `secret_id`. Never blocks a scheduler thread. Error texts:
///   "`MANAGEMENT_API_URL` must be defined in the environment for using Trader"
///   "Failed connecting to management api: <transport error>"
///   "Failed to fetch secrets from management api: status: <code>, message: \"...\", ..."
///   "Failed to read the exchange secret <id>: <reader text, values masked>"
///   "Secret for <Exchange>(<Environment>) was not registered"
base::async::Task<base::Outcome<zv_core::ExchangeCredentials>> fetch_exchange_secret(
    std::string secret_id, std::string access_token, zv_core::Exchange exchange, zv_core::Environment environment,
    std::optional<std::string> api_url);

}  // namespace korvane::trader::management
