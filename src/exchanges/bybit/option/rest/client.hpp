#pragma once
// The Bybit option REST client: the v5 client over the market's traits.
#include "exchanges/bybit/rest/v5_client.hpp"

namespace zv_exchanges::bybit::option::rest {

using Client = bybit::rest::V5Client<bybit::rest::OptionMarket>;
using UnifiedClient = bybit::rest::UnifiedV5Client<bybit::rest::OptionMarket>;

}  // namespace zv_exchanges::bybit::option::rest
