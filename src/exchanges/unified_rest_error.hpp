#pragma once
// How a connector's error reaches the unified REST interface.
#include "base/error.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

/// Any connector error (its `exchange_error()` and `to_string()`) as the unified REST interface
/// reports it: an exchange's error stays whole, so a caller can tell its kind and code apart;
/// anything else is its text.
template <class E>
zv_core::RestApiError unified_rest_error(const E& error) {
    if (const zv_core::ExchangeError* exchange = error.exchange_error()) return zv_core::RestApiError(*exchange);
    return zv_core::RestApiError(base::Error(error.to_string()));
}

}  // namespace zv_exchanges
