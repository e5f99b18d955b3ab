#include "korvane/trader/simulated/bybit_symbol_info.hpp"

namespace korvane::trader {

namespace client = zv_exchanges::client;

base::async::Task<base::Outcome<std::unique_ptr<BybitLinearSymbolInfo>>> BybitLinearSymbolInfo::connect(
    std::span<const client::RestDispatchRow> table) {
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::BybitLinear, zv_core::Environment::Mainnet);
    auto rest = co_await client::dispatch_rest_client(table, std::move(credentials), client::make_in_memory_cache(100));
    if (!rest) co_return base::fail(std::move(rest).error().general());
    co_return std::unique_ptr<BybitLinearSymbolInfo>(new BybitLinearSymbolInfo(std::move(*rest)));
}

base::async::Task<base::Outcome<SymbolInfoSource::SymbolInfoMap>> BybitLinearSymbolInfo::get_symbol_info(
    const zv_core::CurrencyPair& symbol) {
    auto infos = co_await client_->get_symbol_info(symbol, std::nullopt);
    if (!infos) co_return base::fail(base::Error(infos.error().to_string()));
    co_return std::move(*infos);
}

}  // namespace korvane::trader
