#pragma once
// The Bybit inverse (coin-margined futures) REST client: the v5 client over the market's traits.
#include "exchanges/bybit/rest/v5_client.hpp"

namespace zv_exchanges::bybit::inverse::rest {

using Client = bybit::rest::V5Client<bybit::rest::InverseMarket>;
using UnifiedClient = bybit::rest::UnifiedV5Client<bybit::rest::InverseMarket>;

}  // namespace zv_exchanges::bybit::inverse::rest
