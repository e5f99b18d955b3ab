#pragma once
// The exchange-keys file of live runs: a JSON array of credential records, each of which must
// belong to the environment the mode trades on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "korvane/config/config.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace korvane::runtime {

/// The credentials of the file at `path` (none without a path), in file order. `mode` is Live
/// (every credential Mainnet) or LiveTestnet (every credential Testnet). Failures are logged
/// as the mode names them; no error text shows a value read from the file.
base::Outcome<std::vector<zv_core::ExchangeCredentials>> load_exchange_credentials(
    RuntimeModeConfig::Mode mode, const std::optional<std::string>& path);

/// A JSON reader's message with every value it quotes from the input left out ("invalid type:
/// string \"abc\", expected ..." becomes "invalid type: string, expected ..."), so that a
/// misplaced secret never reaches a log or an error.
std::string without_quoted_values(std::string_view message);

}  // namespace korvane::runtime
