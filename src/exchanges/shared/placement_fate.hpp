#pragma once
// The fate of one order a batch placed on its own (a venue's stops, which its batch path does
// not take): placed, refused by the exchange, or unknown. An order whose fate is unknown may
// have been placed: it is never reported with the empty id of a refused entry, so a caller who
// retries does not place it twice. Every venue's batch of stops reads its failures here.
#include <string>

#include "base/json/json.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::placement_fate {

/// Whether a placement that failed with `error` may all the same have been placed: no answer (a
/// time-out, a failed send), a 5xx or unavailable service, or a success answer that did not
/// read. A venue adds the codes by which it says so itself.
bool outcome_unknown(const ConnectorError& error);

/// The exchange's refusal as a batch entry's verdict: {"code":..,"msg":..}, or {"msg":..} for an
/// error that carries no code.
base::json::Value refusal_verdict(const ConnectorError& error);

/// The unified order of an entry whose fate is unknown after its look-up: an exchange id of
/// batch_entries::unknown_exchange_id (never the empty id of a refused entry), the request's
/// client id, symbol, side and order type, and what went wrong as orig ({"msg":..}).
zv_core::UnifiedOrder<base::json::Value> unknown_entry(const ConnectorError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol);

}  // namespace zv_exchanges::placement_fate
