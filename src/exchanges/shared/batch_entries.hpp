#pragma once
// The answer to a batch of orders, entry by entry, on every venue.
//
// A batch that the exchange partly takes must never come back as one error: the orders it did
// place, amend or cancel would be hidden, and a caller who retries would place them twice. So
// each request gets one unified order, in request order, from the entry paired with it, and only
// where the answer proves the pairing:
//   - an entry whose client id names one request alone (and no other entry carries it) is that
//     request's, wherever it lies;
//   - the other entries pair by place (entry i with request i) only when the answer has the
//     requests' length and every id-paired entry lies at its own request's place, so the answer
//     shows it keeps request order; even then an entry never pairs by place with a request
//     whose client id its own contradicts;
//   - in any other answer (shorter, longer, or out of request order) only the client ids pair:
//     which request an entry without one belongs to cannot be told;
//   - a taken entry converts as the venue converts its record;
//   - a taken entry that does not read as its record (or does not convert) is still returned as
//     taken, with what reads of it: its exchange id, its own client id where it carries one,
//     the request's other facts, and the element itself (whatever its JSON kind) as orig (a
//     WARN names what did not read);
//   - a taken entry never has an empty exchange id: one that does not read and whose id does
//     not read has unread_exchange_id in its place;
//   - an entry that reads as its record with an empty exchange id and no verdict is returned as
//     refused, the element as orig (a WARN names it): an empty id is what a refused entry
//     carries, and no order can be followed without one;
//   - a refused entry has an empty exchange id, the client id, symbol, side and order type of
//     the request it pairs with (what the request tells), and the exchange's own verdict (its
//     code and message) as orig;
//   - a request that no entry is proven to be is of unknown fate: it may be any entry that pairs
//     with no request, or none, so it is never reported refused (a caller would place it again)
//     nor as one of those entries (two requests would share one order). It is returned with
//     unknown_exchange_id, the request's facts, and as orig no_entry_text with those entries as
//     they came, so the orders they name can be looked up.
// When every request has its entry, the entries left over (a longer answer) follow, converted
// the same way: each may be an order the exchange made, so none is dropped. The call fails whole
// only when the answer as a whole is an error or cannot be read; no element, whatever its shape,
// fails it.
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

/// The orig text of a request that no entry of the answer is proven to be.
inline constexpr std::string_view no_entry_text =
    "The exchange's answer does not show which of its entries is this request's: its fate is unknown; it may "
    "be one of the entries that pair with no request";

/// no_answer_text as a verdict in the exchange's own form ({"msg":..}).
inline base::json::Value no_answer_verdict() { return base::json::Value::object({{"msg", no_answer_text}}); }

/// The text of member `key` of a JSON element: a string as it is, a number as written; empty
/// for anything else (a member of another kind, or an element that is not an object).
inline std::string member_text(const base::json::Value& element, std::string_view key) {
    const base::json::Value* member = element.find(key);
    if (member == nullptr) return {};
    if (member->is_string()) return member->string();
    if (member->is_number()) return member->number_text();
    return {};
}

/// The exchange id of a taken entry whose own id does not read (absent, empty, or not a string
/// or number). An empty id marks a refused entry, so a taken one never carries it: a caller
/// who read it as refused would place the order again. The entry keeps its client id, by which
/// the order can be looked up.
inline constexpr std::string_view unread_exchange_id = "(unread)";

/// The exchange id of an entry whose fate is unknown (no answer, or one that says the outcome is
/// unknown, and a look-up that did not settle it): it may have been placed, so it is never
/// reported with the empty id of a refused entry. The entry keeps its client id.
inline constexpr std::string_view unknown_exchange_id = "(unknown)";

/// The client id of each request as it went to the exchange; empty for a request that names
/// none (a cancel by exchange id, a placement without one).
template <class Request>
std::vector<std::string> request_client_ids(const std::vector<Request>& requests) {
    std::vector<std::string> ids;
    ids.reserve(requests.size());
    for (const Request& request : requests) {
        zv_core::ClientOrderId client_id("");
        std::optional<zv_core::OrderSide> side;
        std::optional<zv_core::OrderType> order_type;
        detail::fill_from(request, client_id, side, order_type);
        ids.push_back(std::move(client_id.value));
    }
    return ids;
}

/// How the entries of a batch answer pair with its requests.
struct Pairing {
    /// For each request, the place in the answer of its entry; none when no entry is proven to
    /// be its own.
    std::vector<std::optional<std::size_t>> entry_of_request;
    /// When every request has its entry, the places of the entries left over, in answer order.
    std::vector<std::size_t> extra_entries;
    /// When some request has none, the places of the entries that pair with no request, in
    /// answer order: any of them may be the entry of any request left without one.
    std::vector<std::size_t> unnamed_entries;
    /// Whether entries without a proving client id paired by place: the answer has the requests'
    /// length and its id-paired entries lie at their own requests' places.
    bool by_place = false;
};

/// Whether an entry whose own client id is `entry_id` cannot be the request sent with
/// `request_id`: both are known and they differ.
inline bool contradicts(std::string_view entry_id, std::string_view request_id) {
    return !entry_id.empty() && !request_id.empty() && entry_id != request_id;
}

/// Pairs the entries of a batch answer with the requests. An entry whose client id (member
/// `client_key`; none when the key is empty) is the client id of exactly one request and of no
/// other entry pairs with that request, wherever it lies. Every other entry i pairs with request
/// i only when the answer proves its order (by_place), and never with a request whose client id
/// its own contradicts. What pairs with no request is extra when every request has its entry,
/// else unnamed.
inline Pairing pair_entries(const std::vector<base::json::Value>& entries, const std::vector<std::string>& client_ids,
                            std::string_view client_key) {
    Pairing pairing;
    pairing.entry_of_request.resize(client_ids.size());
    std::vector<std::string> entry_ids(entries.size());
    if (!client_key.empty())
        for (std::size_t entry = 0; entry < entries.size(); ++entry)
            entry_ids[entry] = member_text(entries[entry], client_key);
    std::vector<bool> paired(entries.size(), false);
    bool in_request_order = entries.size() == client_ids.size();
    for (std::size_t entry = 0; entry < entries.size(); ++entry) {
        const std::string& id = entry_ids[entry];
        if (id.empty() || std::count(client_ids.begin(), client_ids.end(), id) != 1 ||
            std::count(entry_ids.begin(), entry_ids.end(), id) != 1)
            continue;
        const auto request =
            static_cast<std::size_t>(std::find(client_ids.begin(), client_ids.end(), id) - client_ids.begin());
        pairing.entry_of_request[request] = entry;
        paired[entry] = true;
        if (request != entry) in_request_order = false;
    }
    pairing.by_place = in_request_order;
    std::vector<std::size_t> left;
    for (std::size_t entry = 0; entry < entries.size(); ++entry) {
        if (paired[entry]) continue;
        // In a proven answer request `entry` has no entry yet: only entry `entry` could be its own.
        if (pairing.by_place && !contradicts(entry_ids[entry], client_ids[entry]))
            pairing.entry_of_request[entry] = entry;
        else
            left.push_back(entry);
    }
    const bool every_request_paired = std::all_of(pairing.entry_of_request.begin(), pairing.entry_of_request.end(),
                                                  [](const auto& place) { return place.has_value(); });
    (every_request_paired ? pairing.extra_entries : pairing.unnamed_entries) = std::move(left);
    return pairing;
}

/// The unified order of a request that no entry is proven to be: unknown_exchange_id,
/// the request's facts, and as orig {"msg": no_entry_text, "entries": the unnamed entries as
/// they came}.
template <class Request, class SymbolOf>
zv_core::UnifiedOrder<base::json::Value> unnamed_request(const std::vector<base::json::Value>& entries,
                                                         const Pairing& pairing, const Request& request,
                                                         zv_core::Exchange exchange, SymbolOf symbol_of) {
    std::vector<base::json::Value> unnamed;
    for (std::size_t place : pairing.unnamed_entries) unnamed.push_back(entries[place]);
    auto order = refused_entry(base::json::Value::object({{"msg", base::json::Value(no_entry_text)},
                                                          {"entries", base::json::Value(std::move(unnamed))}}),
                               &request, exchange, symbol_of);
    order.exchange_order_id = zv_core::ExchangeOrderId(std::string(unknown_exchange_id));
    return order;
}

/// One unified order per request, in request order, then one per extra entry: `entry(place,
/// request)` converts the entry at `place` in the answer (request null for an extra one); a
/// request without an entry is an unnamed_request().
template <class Request, class SymbolOf, class Entry>
std::vector<zv_core::UnifiedOrder<base::json::Value>> in_request_order(const std::vector<base::json::Value>& entries,
                                                                       const std::vector<Request>& requests,
                                                                       const std::vector<std::string>& client_ids,
                                                                       std::string_view client_key,
                                                                       zv_core::Exchange exchange, SymbolOf symbol_of,
                                                                       Entry entry) {
    const Pairing pairing = pair_entries(entries, client_ids, client_key);
    std::vector<zv_core::UnifiedOrder<base::json::Value>> out;
    out.reserve(requests.size() + pairing.extra_entries.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (const auto& place = pairing.entry_of_request[i])
            out.push_back(entry(*place, &requests[i]));
        else
            out.push_back(unnamed_request(entries, pairing, requests[i], exchange, symbol_of));
    }
    for (std::size_t place : pairing.extra_entries) out.push_back(entry(place, static_cast<const Request*>(nullptr)));
    return out;
}

/// The keys of a batch element: its exchange id and its client id (empty where the venue's
/// entries carry none), by which entries pair with requests.
struct EntryKeys {
    std::string_view exchange_id;
    std::string_view client_id;
};

/// A taken entry that does not read as its record: its exchange id (unread_exchange_id when it
/// has none that reads), its own client id when it carries one, else the request's, the
/// request's other facts, and the element itself as orig.
template <class Request, class SymbolOf>
zv_core::UnifiedOrder<base::json::Value> unreadable_entry(base::json::Value element, EntryKeys keys,
                                                          const Request* request, zv_core::Exchange exchange,
                                                          SymbolOf symbol_of) {
    std::string exchange_id = member_text(element, keys.exchange_id);
    std::string client_id = keys.client_id.empty() ? std::string() : member_text(element, keys.client_id);
    auto order = refused_entry(std::move(element), request, exchange, symbol_of);
    order.exchange_order_id =
        zv_core::ExchangeOrderId(exchange_id.empty() ? std::string(unread_exchange_id) : std::move(exchange_id));
    if (!client_id.empty()) order.client_order_id = zv_core::ClientOrderId(std::move(client_id));
    return order;
}

/// Taken element `place` of a batch answer: `taken(element)` converts it to a result of
/// UnifiedOrder<base::json::Value>; one that fails becomes an unreadable_entry. One that reads
/// with an empty exchange id, having no verdict that refuses it, is returned as refused, the
/// element as orig, with a WARN naming it. So a taken entry never has an empty exchange id.
template <class Request, class SymbolOf, class Taken>
zv_core::UnifiedOrder<base::json::Value> taken_entry(const base::json::Value& element, std::size_t place,
                                                     const Request* request, zv_core::Exchange exchange,
                                                     SymbolOf symbol_of, Taken& taken, EntryKeys keys) {
    auto order = taken(element);
    if (order) {
        if (!order->exchange_order_id.value.empty()) return std::move(*order);
        KV_WARN("zv_exchanges::batch_entries",
                "{}: batch entry {} (client id \"{}\") has no exchange id and no verdict; returned as refused",
                zv_core::enum_name(exchange), place, order->client_order_id.value);
        auto refused = refused_entry(element, request, exchange, symbol_of);
        if (refused.client_order_id.value.empty()) refused.client_order_id = std::move(order->client_order_id);
        return refused;
    }
    KV_WARN("zv_exchanges::batch_entries", "{}: batch entry {} was taken but does not read ({}); returned with its id",
            zv_core::enum_name(exchange), place, order.error().to_string());
    return unreadable_entry(element, keys, request, exchange, symbol_of);
}

/// One unified order per request, each paired with its entry (pair_entries, by the client id
/// `keys.client_id` names), then one per entry beyond the requests. `refusal(element)` gives
/// the orig of a refused entry (std::optional, empty for a taken one); a taken one converts as
/// taken_entry converts it. `client_ids` are the client ids the requests went with (by default
/// their own).
template <class Request, class SymbolOf, class Refusal, class Taken>
std::vector<zv_core::UnifiedOrder<base::json::Value>> entry_by_entry(const std::vector<base::json::Value>& entries,
                                                                     const std::vector<Request>& requests,
                                                                     zv_core::Exchange exchange, SymbolOf symbol_of,
                                                                     Refusal refusal, Taken taken, EntryKeys keys,
                                                                     std::optional<std::vector<std::string>> client_ids =
                                                                         std::nullopt) {
    if (!client_ids) client_ids = request_client_ids(requests);
    return in_request_order(entries, requests, *client_ids, keys.client_id, exchange,
                            symbol_of,
                            [&](std::size_t place, const Request* request) {
                                if (std::optional<base::json::Value> verdict = refusal(entries[place]))
                                    return refused_entry(std::move(*verdict), request, exchange, symbol_of);
                                return taken_entry(entries[place], place, request, exchange, symbol_of, taken, keys);
                            });
}

}  // namespace zv_exchanges::batch_entries
