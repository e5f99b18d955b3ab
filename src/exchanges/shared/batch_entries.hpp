#pragma once
// The answer to a batch of orders, entry by entry, on every venue.
//
// A batch that the exchange partly takes must never come back as one error: the orders it did
// place, amend or cancel would be hidden, and a caller who retries would place them twice. So
// each entry of the answer becomes one unified order, in request order:
//   - a taken entry converts as the venue converts its record;
//   - a refused entry has an empty exchange id, the client id, symbol, side and order type of
//     the request at its place (what the request tells), and the exchange's own verdict (its
//     code and message) as orig.
// The call fails whole only when the answer as a whole is an error or cannot be read, or when
// a taken entry does not convert.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::batch_entries {

namespace detail {

inline void fill_from(const zv_core::OrderRequest& request, zv_core::ClientOrderId& client_id,
                      std::optional<zv_core::OrderSide>& side, std::optional<zv_core::OrderType>& order_type) {
    if (request.client_order_id) client_id = *request.client_order_id;
    side = request.side;
    order_type = request.order_type;
}

inline void fill_from(const zv_core::ReplaceOrderRequest& request, zv_core::ClientOrderId& client_id,
                      std::optional<zv_core::OrderSide>& side, std::optional<zv_core::OrderType>& order_type) {
    if (request.client_order_id)
        client_id = *request.client_order_id;
    else if (const auto* by_client = std::get_if<zv_core::ClientOrderId>(&request.order_id))
        client_id = *by_client;
    side = request.side;
    order_type = request.order_type;
}

inline void fill_from(const zv_core::CancelOrderRequest& request, zv_core::ClientOrderId& client_id,
                      std::optional<zv_core::OrderSide>&, std::optional<zv_core::OrderType>&) {
    if (const auto* by_client = std::get_if<zv_core::ClientOrderId>(&request.order_id)) client_id = *by_client;
}

inline std::optional<zv_core::CurrencyPair> pair_of(const zv_core::OrderRequest& request) {
    return request.currency_pair;
}
inline std::optional<zv_core::CurrencyPair> pair_of(const zv_core::ReplaceOrderRequest& request) {
    return request.currency_pair;
}
inline const std::optional<zv_core::CurrencyPair>& pair_of(const zv_core::CancelOrderRequest& request) {
    return request.currency_pair;
}

}  // namespace detail

/// The unified order of a refused entry: no exchange id; the client id, symbol (the pair as
/// `symbol_of` writes it), side and order type of `request` when there is one; `verdict`, the
/// exchange's code and message, as orig.
template <class Orig, class Request, class SymbolOf>
zv_core::UnifiedOrder<Orig> refused_entry(Orig verdict, const Request* request, zv_core::Exchange exchange,
                                          SymbolOf symbol_of) {
    zv_core::UnifiedOrder<Orig> order{zv_core::ExchangeOrderId(""), zv_core::ClientOrderId(""), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, exchange, std::nullopt,
                                      std::nullopt, std::nullopt, std::move(verdict)};
    if (request == nullptr) return order;
    detail::fill_from(*request, order.client_order_id, order.side, order.order_type);
    if (const auto& pair = detail::pair_of(*request)) order.symbol = symbol_of(*pair);
    return order;
}

/// A taken entry's unified order with its record as orig in written form, beside refused
/// entries whose orig is the exchange's own verdict.
template <class Record>
zv_core::UnifiedOrder<base::json::Value> with_written_orig(zv_core::UnifiedOrder<Record> order) {
    return {std::move(order.exchange_order_id), std::move(order.client_order_id), std::move(order.symbol),
            order.time_in_force,                order.side,                       std::move(order.order_type),
            order.exchange,                     order.price,                      order.quantity,
            order.is_reduce_only,               base::json::to_value(order.orig)};
}

/// One unified order per answer entry, entry i for request i. `refusal(entry)` gives the orig
/// of a refused entry (std::optional<Orig>, empty for a taken one); `taken(entry)` converts a
/// taken one to a result of UnifiedOrder<Orig>, whose first failure fails the whole answer.
template <class Orig, class Entry, class Request, class SymbolOf, class Refusal, class Taken>
auto entry_by_entry(std::vector<Entry>& entries, const std::vector<Request>& requests, zv_core::Exchange exchange,
                    SymbolOf symbol_of, Refusal refusal, Taken taken)
    -> base::Result<std::vector<zv_core::UnifiedOrder<Orig>>,
                    typename std::remove_cvref_t<decltype(taken(entries.front()))>::error_type> {
    std::vector<zv_core::UnifiedOrder<Orig>> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Request* request = i < requests.size() ? &requests[i] : nullptr;
        if (std::optional<Orig> verdict = refusal(entries[i])) {
            out.push_back(refused_entry(std::move(*verdict), request, exchange, symbol_of));
            continue;
        }
        auto order = taken(entries[i]);
        if (!order) return base::fail(std::move(order).error());
        out.push_back(std::move(*order));
    }
    return out;
}

}  // namespace zv_exchanges::batch_entries
