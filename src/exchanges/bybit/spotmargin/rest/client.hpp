#pragma once
// The Bybit spot-margin REST client: the v5 client over the market's traits.
#include "exchanges/bybit/rest/v5_client.hpp"

namespace zv_exchanges::bybit::spotmargin::rest {

using Client = bybit::rest::V5Client<bybit::rest::SpotMarginMarket>;
using UnifiedClient = bybit::rest::UnifiedV5Client<bybit::rest::SpotMarginMarket>;

}  // namespace zv_exchanges::bybit::spotmargin::rest
