#include "korvane/runtime/symbol_info.hpp"

#include "exchanges/client.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::runtime {

namespace {

namespace client = zv_exchanges::client;

class RegistrySymbolInfo final : public trader::SymbolInfoSource {
public:
    base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const zv_core::CurrencyPair& symbol) override {
        const client::RestDispatchRow* row = nullptr;
        for (const auto& candidate : client::rest_dispatch_table())
            if (candidate.exchange == zv_core::Exchange::BybitLinear) row = &candidate;
        if (row == nullptr) co_return base::fail(base::Error("No Bybit linear connector is registered"));
        client::RestClientInputs inputs{"", "", "", zv_core::Environment::Mainnet, cache_};
        auto built = co_await row->build(std::move(inputs));
        if (!built) co_return base::fail(std::move(built).error());
        std::optional<zv_core::CurrencyPair> wanted = symbol;
        auto info = co_await (*built)->get_symbol_info(std::move(wanted), std::nullopt);
        if (!info) co_return base::fail(base::Error(info.error().to_string()));
        co_return SymbolInfoMap(info->begin(), info->end());
    }

private:
    client::SharedCache cache_ = client::make_in_memory_cache(64);
};

}  // namespace

std::shared_ptr<trader::SymbolInfoSource> registry_symbol_info() { return std::make_shared<RegistrySymbolInfo>(); }

}  // namespace korvane::runtime
