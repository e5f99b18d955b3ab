#pragma once
// The MEXC records more than one MEXC market reads: the depth snapshot, in Binance's form.
#include "exchanges/venue/models.hpp"

namespace zv_exchanges::mexc::models {

using venue::models::into_unified;
using venue::models::Level;
using venue::models::OrderBookSnapshot;

}  // namespace zv_exchanges::mexc::models
