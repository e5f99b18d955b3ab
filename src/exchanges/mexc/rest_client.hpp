#pragma once
// What the MEXC REST clients share: the Binance client core over MEXC's headers builder and
// error mapping, and the one construction path (core, then the market's contract or symbol
// list from the shared cache, or fetched and stored there).
#include <string_view>

#include "exchanges/binance/rest_client.hpp"
#include "exchanges/mexc/mod.hpp"

namespace zv_exchanges::mexc {

using binance::ClientInputs;
using binance::HttpMethod;
using binance::LogLevel;
using binance::OperationError;
using binance::Result;
using binance::Signing;
using binance::Task;
using ClientCore = binance::BasicClientCore<RestClient>;

/// The fixed facts of one MEXC market's REST client.
struct MarketSpec {
    ApiType api_type;
    zv_core::Exchange exchange;
    std::string_view log_target;
    std::string_view exchange_info_path;
};

/// The client core, and no request made; an environment without a MEXC host is refused here.
base::Outcome<ClientCore> make_core(const MarketSpec& spec, ClientInputs& inputs);

template <class ExchangeInfo>
Task<base::Outcome<binance::Constructed<ExchangeInfo, ClientCore>>> construct(const MarketSpec& spec, ClientInputs inputs) {
    auto core = make_core(spec, inputs);
    if (!core) co_return base::fail(std::move(core).error());
    auto key = cache_key(spec.api_type, inputs.environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());
    auto info = co_await binance::cached_exchange_info<ExchangeInfo>(*core, inputs.cache, std::move(*key),
                                                                     spec.exchange_info_path);
    if (!info) co_return base::fail(std::move(info).error());
    co_return binance::Constructed<ExchangeInfo, ClientCore>{std::move(*core), std::move(*info)};
}

}  // namespace zv_exchanges::mexc
