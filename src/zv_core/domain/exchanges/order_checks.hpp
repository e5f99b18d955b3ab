#pragma once
// What no market may be sent, whichever exchange it is: checked once, before any client builds a
// request, so that every market refuses it alike and nothing reaches the exchange.
#include <optional>
#include <span>
#include <string>

#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_core {

/// Whether the market takes reduce-only orders, which can shrink a position and never open one
/// (on OKX's spot margin: a margin order that only repays what was borrowed).
bool has_reduce_only(Exchange exchange);
/// The same for an order asked in hedge mode (`hedge_mode`) or not: Binance's options have none
/// in hedge mode, and neither has a market whose hedge-mode form is undocumented
/// (hedge_reduce_only_undocumented) nor one whose form is undocumented in every mode
/// (reduce_only_undocumented).
bool has_reduce_only(Exchange exchange, bool hedge_mode);
/// Whether the market holds a long and a short apart in hedge mode yet documents no reduce-only
/// order there, so that one asked in hedge mode is refused rather than sent in a form that may
/// open the other side: KuCoin's futures.
bool hedge_reduce_only_undocumented(Exchange exchange);

/// Whether the market's positions take orders yet its documents give no reduce-only form in any
/// mode (OKX's options), so that a reduce-only order, or a close, is refused rather than sent in a
/// form that may open a position.
bool reduce_only_undocumented(Exchange exchange);

/// Whether the market takes market orders at all: OKX's options trade by limit orders alone
/// (POST /api/v5/trade/order, "ordType" market: "only applicable to SPOT/MARGIN/FUTURES/SWAP").
bool takes_market_orders(Exchange exchange);

/// Whether the order asks to rest only, by its flag or its time in force.
bool is_post_only(const OrderRequest& request);

/// Why `exchange` must not be sent `request`, or nothing:
///   - a reduce-only order on a market without them, or without them in the mode asked (Binance's
///     options in hedge mode, OKX's options in either): it would go out as a plain one;
///   - a stop on a market whose client has no trigger form for it: it would go out as a plain
///     order and fire at once (a stop is a stop everywhere, or is not sent);
///   - a post-only order that would take: post-only exists never to take, and a market order
///     (or a stop that becomes one) always does; no exchange is trusted to refuse them (some
///     turn them into a plain market order that fills).
std::optional<std::string> refusal_before_sending(const OrderRequest& request, Exchange exchange);
/// The same for an amendment that names its new type.
std::optional<std::string> refusal_before_sending(const ReplaceOrderRequest& request, Exchange exchange);
/// The first refusal of a batch's entries, naming the entry (a batch goes out whole or not at
/// all); also a stop in the batch of a market whose batches carry plain orders only.
std::optional<std::string> refusal_before_sending(std::span<const OrderRequest> requests, Exchange exchange);
std::optional<std::string> refusal_before_sending(std::span<const ReplaceOrderRequest> requests, Exchange exchange);

}  // namespace zv_core
