#pragma once
// The client order ids each venue documents: how long one may be and of which characters. An id
// outside its venue's rule is refused before anything is sent, naming the market and the rule.
#include <optional>
#include <string>
#include <string_view>

#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges {

/// Why `id` is no client order id of `market`'s documents, or nothing when it is one (or the
/// market documents no rule): "The client order id "x…" (100 characters) is not accepted on
/// bybit_linear: it takes at most 36 characters, letters, digits, "-" and "_"".
std::optional<std::string> client_id_refusal(zv_core::Exchange market, std::string_view id);

}  // namespace zv_exchanges
