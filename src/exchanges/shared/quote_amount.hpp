#pragma once
// The quote amount of a market buy that its exchange takes only in the quote coin (OKX spot
// margin, Gate.io spot and spot margin, GMEX): what it spends, on the quote coin's own places.
#include <cstdint>

#include "base/error.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_exchanges {

/// The quote amount a market buy sized in the quote coin spends: `quantity` x `price` on the quote
/// coin's own step of 10^-`places` (the nearest point, so that the amount buys the quantity at
/// that price to within one step: 10 DOGE at 0.15 on 6 places is 1.5, 0.0013 BTC at 65432.17 on 2
/// places is 85.06). What is bought follows the fill price, not this one. `minimum` is the pair's
/// own minimum quote amount, in its quote coin, as its exchange's instrument record gives it (0:
/// none). An amount that comes to 0 on those places, or is below the minimum, is refused before
/// anything is sent, naming the amount and the minimum: "The market buy of 0.01 DOGE/USDT on
/// gmex_spot spends 0 in the quote coin at 0.15 (to its step of 0.01), which buys nothing (the
/// pair has no minimum quote amount): nothing was sent", "The market buy of 6 DOGE/USDT on
/// gmex_spot spends 0.9 in the quote coin at 0.15, below the pair's minimum quote amount of 1:
/// nothing was sent".
base::Outcome<double> quote_amount(const zv_core::OrderRequest& request, double quantity, double price,
                                   std::uint32_t places, double minimum, zv_core::Exchange exchange);

}  // namespace zv_exchanges
