/*
 * Builds the bodies for placing, amending and cancelling linear orders by passing the pair's
 * symbol, its lot-size bounds and an optional category to the shared Bybit builders. Placement,
 * amendment and the quantity check look the pair up in the caller's instrument map first, so an
 * unknown pair fails before a body is built. Cancellation needs no bounds and never consults the
 * map.
 */
#include "exchanges/bybit/linear/rest/models.hpp"

#include "exchanges/bybit/rest/markets.hpp"

namespace zv_exchanges::bybit::linear::rest {
namespace {

// Turns the flag into an optional, so the shared builders get either "linear" or no category.
std::optional<std::string_view> category_if(bool with_category) {
    if (with_category) return category;
    return std::nullopt;
}

// The lookup key is the text from symbol_text, so the map must be keyed by that same spelling. A
// miss becomes an error naming the pair, not a pair of zero bounds.
Result<bybit::rest::LotSize> lot_size(const InstrumentMap& instruments, const zv_core::CurrencyPair& pair) {
    auto found = instruments.find(symbol_text(pair));
    if (found == instruments.end()) return base::fail(Error("This currency pair is invalid: " + pair.debug()));
    return bybit::rest::LotSize{found->second.lot_size_filter.min_order_qty,
                                found->second.lot_size_filter.max_order_qty};
}

}  // namespace

std::string symbol_text(const zv_core::CurrencyPair& pair) { return pair.join(std::nullopt); }

Result<std::string> checked_quantity(const InstrumentMap& instruments, const zv_core::CurrencyPair& pair,
                                     double quantity) {
    const bybit::rest::LotSize lot = KV_TRY(lot_size(instruments, pair));
    return bybit::rest::checked_quantity(quantity, lot.min_qty, lot.max_qty, true);
}

Result<base::json::Value> order_body(const InstrumentMap& instruments, const zv_core::OrderRequest& request,
                                     bool with_category, zv_core::client::rest::ExtraHeaders* headers) {
    const bybit::rest::LotSize lot = KV_TRY(lot_size(instruments, request.currency_pair));
    return bybit::rest::order_body(bybit::rest::LinearMarket::order_rules, request, symbol_text(request.currency_pair),
                                   lot, category_if(with_category), headers);
}

Result<base::json::Value> replace_body(const InstrumentMap& instruments, const zv_core::ReplaceOrderRequest& request,
                                       bool with_category) {
    const bybit::rest::LotSize lot = KV_TRY(lot_size(instruments, request.currency_pair));
    return bybit::rest::amend_body(request, symbol_text(request.currency_pair), lot, category_if(with_category));
}

Result<base::json::Value> cancel_body(const zv_core::CancelOrderRequest& request, bool with_category) {
    // The pair is optional in a cancellation, so this test must come before the dereference below.
    if (!request.currency_pair) return base::fail(Error("Symbol is required!"));
    return bybit::rest::cancel_body(request.order_id, symbol_text(*request.currency_pair), category_if(with_category));
}

}  // namespace zv_exchanges::bybit::linear::rest
