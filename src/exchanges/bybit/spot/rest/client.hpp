#pragma once
// The Bybit spot REST client: the v5 client over the market's traits.
#include "exchanges/bybit/rest/v5_client.hpp"

namespace zv_exchanges::bybit::spot::rest {

using Client = bybit::rest::V5Client<bybit::rest::SpotMarket>;
using UnifiedClient = bybit::rest::UnifiedV5Client<bybit::rest::SpotMarket>;

}  // namespace zv_exchanges::bybit::spot::rest
