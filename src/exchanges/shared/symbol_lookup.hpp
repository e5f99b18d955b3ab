#pragma once
// The symbol-information answer of a client that keeps its markets by the exchange's symbol text.
#include <map>
#include <optional>
#include <string>

#include "exchanges/connector/error.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges {

using SymbolInfoByName = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// Every entry without a symbol, else that symbol's entry alone; "Unable to find symbol info for
/// <symbol>" when there is none.
inline OperationResult<SymbolInfoByName> select_symbol(const SymbolInfoByName& symbols,
                                                       const std::optional<std::string>& symbol) {
    if (!symbol) return symbols;
    auto found = symbols.find(*symbol);
    if (found == symbols.end()) return base::fail(OperationError("Unable to find symbol info for " + *symbol));
    return SymbolInfoByName{*found};
}

}  // namespace zv_exchanges
