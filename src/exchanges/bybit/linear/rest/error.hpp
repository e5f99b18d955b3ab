#pragma once
// The linear client reports the error every Bybit REST client shares.
#include "exchanges/bybit/rest/error.hpp"

namespace zv_exchanges::bybit::linear::rest {

using bybit::rest::Error;
using bybit::rest::Result;

}  // namespace zv_exchanges::bybit::linear::rest
