#pragma once
// The Bybit linear (USDT perpetual) REST client: the v5 client over the linear market's traits.
#include <cstdint>
#include <string_view>

#include "exchanges/bybit/linear/rest/error.hpp"
#include "exchanges/bybit/linear/rest/models.hpp"
#include "exchanges/bybit/rest/v5_client.hpp"

namespace zv_exchanges::bybit::linear::rest {

using zv_core::client::rest::Task;

inline constexpr std::uint64_t default_recv_window = bybit::rest::LinearMarket::recv_window;
inline constexpr std::string_view log_target = bybit::rest::LinearMarket::log_target;

using Client = bybit::rest::V5Client<bybit::rest::LinearMarket>;
using UnifiedClient = bybit::rest::UnifiedV5Client<bybit::rest::LinearMarket>;

}  // namespace zv_exchanges::bybit::linear::rest
