#pragma once
// The operations the REST clients of an exchange built on venue::Module send alike on every
// market (Binance's requests on the market's paths), and the state every such client keeps: the
// core, the symbol records under their symbol and the unified symbol information.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/venue/rest_client.hpp"

namespace zv_exchanges::venue::rest {

/// The state of a client built from a symbol list, and what reads it.
template <class Core, class SymbolData>
class ListedClient {
public:
    using SymbolDataMap = std::unordered_map<std::string, SymbolData>;
    using SymbolInfoMap = binance::models::SymbolInfoMap;
    static constexpr std::array<std::string_view, 1> not_supported{"replace_order"};

    const Core& core() const { return core_; }
    const SymbolDataMap& symbol_info() const { return symbol_info_; }
    const SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }

    /// "Client { <core fields>, symbol_info: {symbol: record, ..}, unified_symbol_info: {...} }":
    /// no secret.
    std::string debug() const {
        return fmt::format("Client {{ {}, symbol_info: {}, unified_symbol_info: {} }}", core_.debug_fields(),
                           base::text::debug(symbol_info_), base::text::debug(unified_symbol_info_));
    }

protected:
    ListedClient(Core core, SymbolDataMap symbol_info, SymbolInfoMap unified)
        : core_(std::move(core)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {}

    /// The symbol records under their own symbol, moved out of the answer.
    template <class Records>
    static SymbolDataMap index_by_symbol(Records& records) {
        SymbolDataMap out;
        for (auto& record : records) {
            std::string key = record.symbol;
            out.insert_or_assign(std::move(key), std::move(record));
        }
        return out;
    }

    Core core_;
    SymbolDataMap symbol_info_;
    SymbolInfoMap unified_symbol_info_;
};

/// GET /fapi/v1/openOrders, signed, for one pair or all.
template <class Order, class Core>
Task<Result<std::vector<zv_core::UnifiedOrder<Order>>>> futures_open_orders(const Core& core,
                                                                           std::optional<zv_core::CurrencyPair> pair) {
    std::optional<std::string> symbol;
    if (pair) symbol = pair->join(std::nullopt);
    co_return co_await binance::open_orders<Order>(core, "/fapi/v1/openOrders",
                                                   binance::symbol_query(std::move(symbol)));
}

/// GET /fapi/v2/positionRisk, signed, for one symbol or all.
template <class Core>
Task<Result<std::vector<binance::models::PositionRisk>>> position_risk(const Core& core,
                                                                      std::optional<std::string> symbol) {
    co_return co_await binance::position_records<binance::models::PositionRisk>(core, "/fapi/v2/positionRisk",
                                                                                std::move(symbol));
}

/// The positions of a pair (base + quote) or all, converted by Binance's rules with `symbols`.
template <class Core>
Task<Result<std::vector<zv_core::UnifiedPosition>>> futures_positions(const Core& core,
                                                                     std::optional<zv_core::CurrencyPair> pair,
                                                                     const binance::models::SymbolInfoMap& symbols) {
    std::optional<std::string> symbol;
    if (pair) symbol = pair->join(std::nullopt);
    auto positions = co_await position_risk(core, std::move(symbol));
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(positions->size());
    for (const binance::models::PositionRisk& position : *positions) {
        auto unified = binance::models::to_unified_position(position, core.exchange(), symbols);
        if (!unified) co_return base::fail(OperationError(std::move(unified).error()));
        out.push_back(std::move(*unified));
    }
    co_return out;
}

/// GET /fapi/v2/account, signed, read as Binance's USD-M account.
template <class Core>
Task<Result<std::vector<zv_core::UnifiedBalance>>> futures_balance(const Core& core) {
    QueryParams none;
    auto account = co_await core.template fetch<binance::linear::rest::models::GetBalanceResult>(
        HttpMethod::Get, "/fapi/v2/account", std::move(none), Signing::Signed, "get_account_balance",
        "Get wallet balance", "Unable to parse order: ", LogLevel::Info);
    if (!account) co_return base::fail(std::move(account).error());
    co_return binance::linear::rest::models::to_unified_balances(std::move(*account), core.exchange());
}

}  // namespace zv_exchanges::venue::rest
