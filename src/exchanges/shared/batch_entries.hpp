#pragma once
// The answer to a batch of orders, entry by entry, on every venue.
//
// A batch that the exchange partly takes must never come back as one error: the orders it did
// place, amend or cancel would be hidden, and a caller who retries would place them twice. So
// each request gets one unified order, entry i for request i:
//   - a taken entry converts as the venue converts its record;
//   - a taken entry that does not read as its record (or does not convert) is still returned as
//     taken, with what reads of it: the exchange id when it has one, the request's facts, and
//     the element itself as orig (a WARN names what did not read);
//   - a refused entry has an empty exchange id, the client id, symbol, side and order type of
//     the request at its place (what the request tells), and the exchange's own verdict (its
//     code and message) as orig;
//   - a request the answer has no entry for (a short answer) is returned like a refused one,
//     with no_answer_text as its verdict.
// Entries beyond the requests (a longer answer) follow, converted the same way: each may be an
// order the exchange made, so none is dropped. The call fails whole only when the answer as a
// whole is an error or cannot be read.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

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

/// The verdict of a request the answer has no entry for.
inline constexpr std::string_view no_answer_text = "The exchange's answer has no entry for this request";

/// no_answer_text as a verdict in the exchange's own form ({"msg":..}).
inline base::json::Value no_answer_verdict() { return base::json::Value::object({{"msg", no_answer_text}}); }

/// Appends, in request order, an entry for each request past the `out.size()` answered:
/// refused, with `verdict` (what says there was no answer) as orig.
template <class Orig, class Request, class SymbolOf>
void add_unanswered(std::vector<zv_core::UnifiedOrder<Orig>>& out, const std::vector<Request>& requests,
                    zv_core::Exchange exchange, SymbolOf symbol_of, const Orig& verdict) {
    for (std::size_t i = out.size(); i < requests.size(); ++i)
        out.push_back(refused_entry(verdict, &requests[i], exchange, symbol_of));
}

/// The text of member `key` of a JSON element: a string as it is, a number as written; empty
/// for anything else.
inline std::string member_text(const base::json::Value& element, std::string_view key) {
    const base::json::Value* member = element.find(key);
    if (member == nullptr) return {};
    if (member->is_string()) return member->string();
    if (member->is_number()) return member->number_text();
    return {};
}

/// A taken entry that does not read as its record: the exchange id `exchange_id` (empty when
/// the element has none), the request's facts, and the element itself as orig.
template <class Request, class SymbolOf>
zv_core::UnifiedOrder<base::json::Value> unreadable_entry(base::json::Value element, std::string exchange_id,
                                                          const Request* request, zv_core::Exchange exchange,
                                                          SymbolOf symbol_of) {
    auto order = refused_entry(std::move(element), request, exchange, symbol_of);
    order.exchange_order_id = zv_core::ExchangeOrderId(std::move(exchange_id));
    return order;
}

/// Taken element `index` of a batch answer: `taken(element)` converts it to a result of
/// UnifiedOrder<base::json::Value>; one that fails becomes an unreadable_entry with the exchange
/// id `id_key` names.
template <class Request, class SymbolOf, class Taken>
zv_core::UnifiedOrder<base::json::Value> taken_entry(const base::json::Value& element, std::size_t index,
                                                     const Request* request, zv_core::Exchange exchange,
                                                     SymbolOf symbol_of, Taken& taken, std::string_view id_key) {
    auto order = taken(element);
    if (order) return std::move(*order);
    KV_WARN("zv_exchanges::batch_entries", "{}: batch entry {} was taken but does not read ({}); returned with its id",
            zv_core::enum_name(exchange), index, order.error().to_string());
    return unreadable_entry(element, member_text(element, id_key), request, exchange, symbol_of);
}

/// One unified order per request, entry i for request i, then one per entry beyond the
/// requests. `refusal(element)` gives the orig of a refused entry (std::optional, empty for a
/// taken one); a taken one converts as taken_entry converts it.
template <class Request, class SymbolOf, class Refusal, class Taken>
std::vector<zv_core::UnifiedOrder<base::json::Value>> entry_by_entry(const std::vector<base::json::Value>& entries,
                                                                     const std::vector<Request>& requests,
                                                                     zv_core::Exchange exchange, SymbolOf symbol_of,
                                                                     Refusal refusal, Taken taken, std::string_view id_key) {
    std::vector<zv_core::UnifiedOrder<base::json::Value>> out;
    out.reserve(std::max(entries.size(), requests.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Request* request = i < requests.size() ? &requests[i] : nullptr;
        if (std::optional<base::json::Value> verdict = refusal(entries[i])) {
            out.push_back(refused_entry(std::move(*verdict), request, exchange, symbol_of));
            continue;
        }
        out.push_back(taken_entry(entries[i], i, request, exchange, symbol_of, taken, id_key));
    }
    add_unanswered(out, requests, exchange, symbol_of, no_answer_verdict());
    return out;
}

}  // namespace zv_exchanges::batch_entries
