#include "exchanges/bitmart/rest_client.hpp"

#include <algorithm>

namespace zv_exchanges::bitmart {

Task<Result<zv_core::UnifiedOrderBook>> order_book(const ClientCore& core, std::string_view path,
                                                   zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const auto depths = zv_core::order_book_depths(core.exchange());
    QueryParams params;
    params["symbol"] = pair.to_exchange_symbol(core.exchange());
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core.fetch<models::OrderBookSnapshot>(HttpMethod::Get, path, std::move(params),
                                                                   Signing::Unsigned, "get_order_book_snapshot",
                                                                   std::move(description),
                                                                   "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return bitmart::models::into_unified(std::move(*snapshot), core.exchange(), std::move(pair));
}

}  // namespace zv_exchanges::bitmart
