#pragma once
// What the REST clients of an exchange built on venue::Module share: the Binance client core over
// the exchange's headers builder and error mapping, the one construction path of the shared
// Binance-style venue code, and the unsigned order book every market reads alike.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "exchanges/shared/amounts.hpp"
#include "exchanges/binance/venue_client.hpp"
#include "exchanges/venue/models.hpp"
#include "exchanges/venue/module.hpp"

namespace zv_exchanges::venue::rest {

using binance::ClientInputs;
using binance::HttpMethod;
using binance::LogLevel;
using binance::OperationError;
using binance::Result;
using binance::Signing;
using binance::Task;
using binance::UriRecord;
using MarketSpec = binance::VenueMarketSpec<ApiType>;
template <class Module>
using ClientCore = binance::BasicClientCore<typename Module::RestClient>;

/// The order book of every market: GET <path>, unsigned, "symbol" the pair's exchange symbol,
/// "limit" from the extras (sent unchecked) or the market's deepest level.
template <class Core>
Task<Result<zv_core::UnifiedOrderBook>> order_book(const Core& core, std::string_view path,
                                                   zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const auto depths = zv_core::order_book_depths(core.exchange());
    QueryParams params;
    params["symbol"] = pair.to_exchange_symbol(core.exchange());
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core.template fetch<models::OrderBookSnapshot>(
        HttpMethod::Get, path, std::move(params), Signing::Unsigned, "get_order_book_snapshot",
        std::move(description), "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return models::into_unified(std::move(*snapshot), core.exchange(), std::move(pair));
}

}  // namespace zv_exchanges::venue::rest
