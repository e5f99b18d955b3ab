#pragma once
// The answers by which each venue documents that it cannot say what became of a request: a
// time-out inside the exchange, an internal error, or "check the order", under any HTTP status.
// A placement so answered may have been placed: the generic fate rule
// (placement_fate::outcome_unknown) looks it up by its client id, as it does after a 5xx.
#include <cstdint>
#include <span>
#include <string_view>

#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::unknown_fate {

/// One venue's documented answers: its error codes, and its labels where it words its errors
/// with a label and no code (Gate.io).
struct Answers {
    std::span<const std::int64_t> codes;
    std::span<const std::string_view> labels;

    /// Whether `error` is one of them.
    bool holds(const zv_core::ExchangeError& error) const;
};

/// The answers of the venue of `market`; none for a venue that documents none (GMEX, Paradigm).
Answers of(zv_core::Exchange market);

/// Bybit's, OKX's and Binance's answers, also read where those venues' clients settle batches
/// and stops themselves.
Answers bybit();
Answers okx();
Answers binance();

}  // namespace zv_exchanges::unknown_fate
