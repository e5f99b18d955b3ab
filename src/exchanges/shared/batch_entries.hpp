#pragma once
// The answer to a batch of orders, entry by entry, on every venue.
//
// A batch that the exchange partly takes must never come back as one error: the orders it did
// place, amend or cancel would be hidden, and a caller who retries would place them twice. So
// each request gets one unified order, in request order, from the entry paired with it: by
// client id where the venue's entries carry one that names a request, else in request order
// after the request of the id-paired entry before it (entry i for request i when no entry
// carries an id), so a short answer that leaves out a middle entry leaves out the right request;
// in a short answer (fewer entries than requests) only by client id, for which request an entry
// without one belongs to cannot be told;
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
//   - a request that no entry of a short answer names is of unknown fate: it may be any entry
//     that names no request, or none, so it is never reported refused (a caller would place it
//     again) nor as one of those entries (two requests would share one order). It is returned
//     with unknown_exchange_id, the request's facts, and as orig no_entry_text with those
//     entries as they came, so the orders they name can be looked up.
// Entries beyond the requests (a longer answer) follow, converted the same way: each may be an
// order the exchange made, so none is dropped. The call fails whole only when the answer as a
// whole is an error or cannot be read; no element, whatever its shape, fails it.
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

/// The orig text of a request that no entry of a short answer names.
inline constexpr std::string_view no_entry_text =
    "The exchange's answer is short and no entry names this request: its fate is unknown; it may be one of "
    "the entries that name no request";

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
    /// For each request, the place in the answer of its entry; none when the answer has none.
    std::vector<std::optional<std::size_t>> entry_of_request;
    /// The places of the entries no request pairs with (a longer answer), in answer order.
    std::vector<std::size_t> extra_entries;
    /// A short answer: the places of the entries that name no request, in answer order. Any of
    /// them may be the entry of any request left without one.
    std::vector<std::size_t> unnamed_entries;
    bool short_answer = false;
};

/// Pairs the entries of a batch answer with the requests. An entry whose client id (member
/// `client_key`; none when the key is empty) is the client id of exactly one request and of no
/// other entry pairs with that request, so a short answer that leaves out a middle entry leaves
/// out the right request. Every other entry (without a client id, or one that does not name
/// one request alone) takes the next request not yet paired after the request of the entry
/// before it (id-paired or not), for the answer keeps request order: with no client ids at all,
/// entry i goes to request i. When no request after that one is left, it takes the first one
/// not yet paired (an answer in another order). What is left over is extra. In a short answer
/// only the client ids pair: the other entries are unnamed, and the requests they might be stay
/// without one.
inline Pairing pair_entries(const std::vector<base::json::Value>& entries, const std::vector<std::string>& client_ids,
                            std::string_view client_key) {
    Pairing pairing;
    pairing.entry_of_request.resize(client_ids.size());
    pairing.short_answer = entries.size() < client_ids.size();
    std::vector<bool> paired(entries.size(), false);
    // The request each id-paired entry went to.
    std::vector<std::optional<std::size_t>> request_of(entries.size());
    if (!client_key.empty()) {
        std::vector<std::string> entry_ids;
        entry_ids.reserve(entries.size());
        for (const base::json::Value& entry : entries) entry_ids.push_back(member_text(entry, client_key));
        for (std::size_t entry = 0; entry < entries.size(); ++entry) {
            const std::string& id = entry_ids[entry];
            if (id.empty() || std::count(client_ids.begin(), client_ids.end(), id) != 1 ||
                std::count(entry_ids.begin(), entry_ids.end(), id) != 1)
                continue;
            const auto request = static_cast<std::size_t>(std::find(client_ids.begin(), client_ids.end(), id) -
                                                          client_ids.begin());
            pairing.entry_of_request[request] = entry;
            paired[entry] = true;
            request_of[entry] = request;
        }
    }
    const auto unpaired_from = [&](std::size_t from) {
        while (from < client_ids.size() && pairing.entry_of_request[from]) ++from;
        return from;
    };
    // Where the next unpaired entry starts looking: after the request of the entry before it.
    std::size_t after = 0;
    for (std::size_t entry = 0; entry < entries.size(); ++entry) {
        if (paired[entry]) {
            after = *request_of[entry] + 1;
            continue;
        }
        if (pairing.short_answer) {
            pairing.unnamed_entries.push_back(entry);
            continue;
        }
        std::size_t request = unpaired_from(after);
        if (request == client_ids.size()) request = unpaired_from(0);
        if (request == client_ids.size()) {
            pairing.extra_entries.push_back(entry);
            continue;
        }
        pairing.entry_of_request[request] = entry;
        after = request + 1;
    }
    return pairing;
}

/// The unified order of a request that no entry of a short answer names: unknown_exchange_id,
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
/// request without an entry, which only a short answer leaves, is an unnamed_request().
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
/// entries carry none), and whether entries pair with requests by that client id; where it
/// does not, as where a refused entry carries none, request order alone pairs them.
struct EntryKeys {
    std::string_view exchange_id;
    std::string_view client_id;
    bool pairs_by_client_id = true;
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
    return in_request_order(entries, requests, *client_ids, keys.pairs_by_client_id ? keys.client_id : "", exchange,
                            symbol_of,
                            [&](std::size_t place, const Request* request) {
                                if (std::optional<base::json::Value> verdict = refusal(entries[place]))
                                    return refused_entry(std::move(*verdict), request, exchange, symbol_of);
                                return taken_entry(entries[place], place, request, exchange, symbol_of, taken, keys);
                            });
}

}  // namespace zv_exchanges::batch_entries
