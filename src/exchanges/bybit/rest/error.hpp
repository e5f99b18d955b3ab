#pragma once
// The error of every Bybit REST client's operations: the connectors' one error, a plain message
// (an argument refused before anything was sent) or the ExchangeError of the request or of
// reading its answer.
#include "base/result.hpp"
#include "exchanges/connector/error.hpp"

namespace zv_exchanges::bybit::rest {

using Error = ConnectorError;

template <class T>
using Result = base::Result<T, Error>;

}  // namespace zv_exchanges::bybit::rest
