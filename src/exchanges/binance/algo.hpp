#pragma once
// Binance futures conditional orders (stop-market and stop-limit, stops and take-profits), on
// USD-M and COIN-M alike. The exchange takes them only through its algo service (USD-M since
// 2025-12-09, COIN-M since its move onto the USD-M architecture): the plain order and batch
// paths refuse the conditional types with -4120. They are placed with POST <prefix>/algoOrder,
// looked up with GET <prefix>/algoOrder, listed with GET <prefix>/openAlgoOrders and cancelled
// with DELETE <prefix>/algoOrder and DELETE <prefix>/algoOpenOrders, every one signed in its
// query like the plain order requests. An algo record is handed back as the plain order record
// of the operation (the algo id as the order id), so a caller sees one kind of order whichever
// service holds it.
//
// Once triggered, an algo order places an order in the matching engine ("actualOrderId"); from
// then on that order is what can be cancelled, and a cancel by the algo's id reaches it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/async/time.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/placed_stops.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/placed_client_ids.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges::binance::algo {

/// The algo service's paths of one market.
struct Paths {
    std::string_view order;
    std::string_view open_orders;
    std::string_view cancel_all;
    /// Every algo order of a symbol, in any state (Binance's "Query All Algo Orders").
    std::string_view all_orders;
};
inline constexpr Paths usd_m{"/fapi/v1/algoOrder", "/fapi/v1/openAlgoOrders", "/fapi/v1/algoOpenOrders",
                             "/fapi/v1/allAlgoOrders"};
inline constexpr Paths coin_m{"/dapi/v1/algoOrder", "/dapi/v1/openAlgoOrders", "/dapi/v1/algoOpenOrders",
                              "/dapi/v1/allAlgoOrders"};

/// Whether an order of `type` is conditional, and so placed through the algo service.
bool is_conditional(const zv_core::OrderType& type);

/// The algo placement of a conditional order from its checked plain parameters: "algoType"
/// CONDITIONAL, the client id under "clientAlgoId" and the trigger under "triggerPrice" in place
/// of "newClientOrderId" and "stopPrice"; every other parameter as it is.
QueryParams placement_params(QueryParams plain);

/// Binance's record of one algo order: the answer to a placement and a look-up, and each element
/// of the open algo orders. The order id, symbol, side and order type are required; the rest
/// default when absent.
struct AlgoOrder {
    std::uint64_t algo_id = 0;
    std::string client_algo_id;
    std::string algo_type;
    /// The wire text ("STOP_MARKET", "TAKE_PROFIT", ..), kept as the plain record's origType.
    std::string order_type_text;
    /// Read from the text, its trigger from `trigger_price` and the side.
    zv_core::OrderType order_type = zv_core::OrderType::market();
    std::string symbol;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string position_side;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    double quantity = 0.0;
    std::string algo_status;
    std::string trigger_price;
    double price = 0.0;
    std::string working_type;
    bool close_position = false;
    bool price_protect = false;
    bool reduce_only = false;
    std::uint64_t create_time = 0;
    std::uint64_t update_time = 0;
    /// When its trigger fired ("triggerTime", in milliseconds); 0 while it has not.
    std::uint64_t trigger_time = 0;
    /// The matching-engine order a triggered algo order placed (text or number); empty before.
    /// Only a positive whole order id names one (models::named_order_id).
    std::string actual_order_id;
    bool operator==(const AlgoOrder&) const = default;
};

/// The answer to cancelling one algo order: the order it names.
struct CancelAnswer {
    std::uint64_t algo_id = 0;
    std::string client_algo_id;
};

/// The algo record as a plain futures record (USD-M or COIN-M) of placement, listing and
/// cancellation: order id the algo id, client id the client algo id, status the algo status,
/// stop price the trigger price, origType the wire order type. Members the algo service does not
/// report (fills, averages) stay empty.
void fill_plain(linear::rest::models::FuturesOrderFields& out, const AlgoOrder& order);

template <class Record>
Record to_create_result(const AlgoOrder& order) {
    Record out;
    fill_plain(out, order);
    return out;
}
/// A listed order: its time the algo order's creation time.
template <class Record>
Record to_open_order(const AlgoOrder& order) {
    Record out;
    fill_plain(out, order);
    if constexpr (requires { out.time.value(); })
        out.time = static_cast<typename decltype(out.time)::value_type>(order.create_time);
    else
        out.time = order.create_time;
    return out;
}
/// `order` cancelled: its status "CANCELED".
template <class Record>
Record to_cancel_result(const AlgoOrder& order) {
    Record out;
    fill_plain(out, order);
    out.status = "CANCELED";
    return out;
}

/// POST paths.order with `params` (placement_params); the answer read as an AlgoOrder.
Task<Result<AlgoOrder>> place(const ClientCore& core, const Paths& paths, QueryParams params, std::string description);
/// GET paths.open_orders, of `symbol` or of every symbol.
Task<Result<std::vector<AlgoOrder>>> open_orders(const ClientCore& core, const Paths& paths,
                                                 std::optional<std::string> symbol);
/// GET paths.order: the algo order that `order_id` names (by "algoId", or by "clientAlgoId" for a
/// client id), whatever its status; none when the algo service does not know it (-2013, -2011).
/// An exchange id that is not a number names no algo order and is not asked about.
Task<Result<std::optional<AlgoOrder>>> look_up(const ClientCore& core, const Paths& paths,
                                               const zv_core::OrderId& order_id);
/// GET paths.all_orders of `symbol` from the algo id `from` on ("algoId"): every algo order of
/// the symbol made since, whatever its state (Binance lists those of the last 7 days, at most
/// 1000 of them, with "limit" 1000).
Task<Result<std::vector<AlgoOrder>>> orders_of_symbol(const ClientCore& core, const Paths& paths, std::string symbol,
                                                      std::uint64_t from);
/// orders_of_symbol bounded as a whole by `bound`, `owner` (which holds `core`) kept alive until
/// it answers; past the bound it fails, saying so.
template <class Owner>
Task<Result<std::vector<AlgoOrder>>> orders_of_symbol([[maybe_unused]] std::shared_ptr<const Owner> owner,
                                                      const ClientCore& core, const Paths& paths, std::string symbol,
                                                      std::uint64_t from, base::async::Duration bound) {
    auto listed = co_await base::async::timeout(bound, orders_of_symbol(core, paths, std::move(symbol), from));
    if (!listed)
        co_return base::fail(OperationError(fmt::format(
            "the algo orders' look-up did not end within {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())));
    co_return std::move(*listed);
}
/// open_orders of every symbol, `owner` (which holds `core`) kept alive until it answers.
template <class Owner>
Task<Result<std::vector<AlgoOrder>>> open_orders_of([[maybe_unused]] std::shared_ptr<const Owner> owner, const ClientCore& core,
                                                    const Paths& paths) {
    co_return co_await open_orders(core, paths, std::nullopt);
}
/// DELETE paths.order for `order` by its algo id; fails unless the answer names that order.
Task<Result<base::Unit>> cancel(const ClientCore& core, const Paths& paths, const AlgoOrder& order);
/// DELETE paths.cancel_all for every open algo order of `symbol`: done when answered with code
/// 200, as the futures services answer a cancel-all they did.
Task<Result<base::Unit>> cancel_all(const ClientCore& core, const Paths& paths, std::string symbol);

/// The refusal of a batch entry placed on its own: the exchange's code and message, as the
/// batch answers give them ({"code":..,"msg":..}), or {"msg":..} for an error of another kind.
base::json::Value refusal_verdict(const OperationError& error);

/// Whether a placement that failed with `error` may all the same have been placed: no answer
/// (a time-out, a failed send), a 5xx or unavailable service, Binance's -1007 "execution status
/// unknown", or a success answer that did not read.
bool outcome_unknown(const OperationError& error);

/// Whether `stop`, whose record names no order ("actualOrderId" not a positive whole id: empty,
/// null, 0, other text), may all the same have placed one in the matching engine. Only a stop
/// still waiting for its trigger (NEW), or ended (CANCELED, EXPIRED) while its trigger never
/// fired ("triggerTime" 0), placed none; one ended after its trigger fired (a cancel can race
/// the trigger), on its way to the matching engine (TRIGGERING), placed there (TRIGGERED), ended
/// there (FINISHED), refused by it (REJECTED), or in a status not known, may have.
bool may_have_placed_unnamed(const AlgoOrder& stop);

/// The type of the stop whose trigger placed the futures order of `record` (the market's order
/// record): its "origType" when that is a conditional type while its "type" is not (how the
/// order a triggered stop placed reads); none for an order placed as it is.
template <class Record>
std::optional<std::string> placing_stop_type(const Record& record) {
    if (!record.orig_type || record.orig_type->empty() || is_conditional(record.order_type)) return std::nullopt;
    if (*record.orig_type == models::futures_order_type_text(record.order_type, record.side)) return std::nullopt;
    auto original = models::read_futures_order_type(base::json::Value(*record.orig_type));
    if (!original || !is_conditional(*original)) return std::nullopt;
    return *record.orig_type;
}

/// The refusal of the plain order service for an order it does not hold (-2011).
bool is_unknown_order(const OperationError& error);

/// Which service each client id was last placed in by this client (shared with every venue
/// whose stops live in a service of their own).
using PlacedClientIds = zv_exchanges::PlacedClientIds;

/// The unified order of a batch entry whose fate is unknown after its look-up: an exchange id of
/// batch_entries::unknown_exchange_id (never the empty id of a refused entry), the request's
/// client id, symbol, side and order type, and what went wrong as orig ({"msg":..}).
zv_core::UnifiedOrder<base::json::Value> unknown_entry(const OperationError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol);

/// Cancels the order `order_id` names in whichever service holds it. The plain service is asked
/// first, unless `order_id` is a client id last placed as a conditional order; on its -2011 the
/// algo service is asked (and the other way round). A conditional order that has not triggered
/// is cancelled in the algo service; one that has triggered (status TRIGGERED, with its
/// "actualOrderId") is cancelled as the matching-engine order it became, the answer carrying the
/// algo's ids so the caller sees the order it named. One on its way to the matching engine
/// (TRIGGERING) is cancelled in the algo service, or, should that be refused, looked up again
/// after growing pauses (100, 200, 400 ms) and cancelled as the order it became once it names one.
/// `plain_cancel(id)` cancels in the plain service; `convert(record)` makes the unified order of
/// a cancelled algo record.
template <class Record, class PlainCancel, class Convert>
Task<Result<zv_core::UnifiedOrder<Record>>> cancel_either(const ClientCore& core, const Paths& paths,
                                                         const PlacedClientIds& placed, zv_core::OrderId order_id,
                                                         PlainCancel plain_cancel, Convert convert) {
    const auto* client_id = std::get_if<zv_core::ClientOrderId>(&order_id);
    const bool algo_first = client_id != nullptr && placed.conditional(client_id->value);
    std::optional<Result<zv_core::UnifiedOrder<Record>>> plain;
    if (!algo_first) {
        plain.emplace(co_await plain_cancel(order_id));
        if (*plain || !is_unknown_order(plain->error())) co_return std::move(*plain);
    }
    std::chrono::milliseconds pause{100};
    for (int look = 0;; ++look) {
        auto found = co_await look_up(core, paths, order_id);
        if (!found) co_return base::fail(std::move(found).error());
        if (!*found) break;
        const AlgoOrder& order = **found;
        const bool triggering = order.algo_status == "TRIGGERING";
        if ((order.algo_status == "TRIGGERED" || triggering) && !order.actual_order_id.empty()) {
            auto became = co_await plain_cancel(zv_core::ExchangeOrderId(order.actual_order_id));
            if (!became) co_return base::fail(std::move(became).error());
            became->exchange_order_id = zv_core::ExchangeOrderId(std::to_string(order.algo_id));
            became->client_order_id = zv_core::ClientOrderId(order.client_algo_id);
            co_return std::move(*became);
        }
        if (order.algo_status == "NEW" || triggering) {
            auto cancelled = co_await cancel(core, paths, order);
            if (cancelled) co_return convert(to_cancel_result<Record>(order));
            if (!triggering || look == 3) co_return base::fail(std::move(cancelled).error());
            co_await base::async::sleep(pause);  // on its way to the matching engine: look again
            pause *= 2;
            continue;
        }
        break;  // finished, cancelled or expired: nothing of it is open, as the plain refusal says
    }
    if (plain) co_return std::move(*plain);
    co_return co_await plain_cancel(order_id);
}

/// A batch cancel's entries, each stop among them cancelled where it rests: the plain service
/// answers a stop's entry -2011 (it holds no such order), so each entry refused so is cancelled
/// on its own by `cancel_one(request)` (plain, then the algo service) and takes that outcome. An
/// entry still not cancelled keeps the batch's verdict.
template <class CancelOne>
Task<std::vector<zv_core::UnifiedOrder<base::json::Value>>> with_stops_cancelled(
    std::vector<zv_core::UnifiedOrder<base::json::Value>> entries,
    const std::vector<zv_core::CancelOrderRequest>& requests, CancelOne cancel_one) {
    for (std::size_t i = 0; i < entries.size() && i < requests.size(); ++i) {
        const base::json::Value* code = entries[i].orig.is_object() ? entries[i].orig.find("code") : nullptr;
        if (!entries[i].exchange_order_id.value.empty() || code == nullptr || code->as_i64() != -2011) continue;
        auto cancelled = co_await cancel_one(requests[i]);
        if (!cancelled) continue;
        zv_core::UnifiedOrder<base::json::Value> entry{
            std::move(cancelled->exchange_order_id), std::move(cancelled->client_order_id), std::move(cancelled->symbol),
            cancelled->time_in_force, cancelled->side, std::move(cancelled->order_type), cancelled->exchange,
            cancelled->price, cancelled->quantity, cancelled->is_reduce_only, base::json::to_value(cancelled->orig)};
        entries[i] = std::move(entry);
    }
    co_return entries;
}

/// Where a market's plain order service is asked for one order by its client id: the path, the
/// parameters that name the order's symbol (`symbol` and any the market adds), and the name
/// under which the client id goes ("origClientOrderId"; the options service names it
/// "clientOrderId").
struct PlainLookUp {
    std::string_view path;
    QueryParams symbol;
    std::string_view client_id_key = "origClientOrderId";
};

/// The plain look-up of `request` on `path`: its symbol is the pair's joined text ("BTCUSDT").
inline PlainLookUp joined_symbol_look_up(std::string_view path, const zv_core::OrderRequest& request) {
    QueryParams symbol;
    symbol["symbol"] = request.currency_pair.join(std::nullopt);
    return PlainLookUp{path, std::move(symbol)};
}

/// An order found under a placement's client id: its unified order, its record in written form
/// as orig, and when Binance created it.
using Found = std::optional<placement_fate::Held<base::json::Value>>;

/// When Binance created the order of `record`: its "time" (an option's "createTime"), in
/// milliseconds; none when the record gives none.
template <class Record>
std::optional<base::time::UtcDateTime> created_of(const Record& record) {
    std::optional<std::int64_t> millis;
    if constexpr (requires { record.create_time; })
        millis = static_cast<std::int64_t>(record.create_time);
    else if constexpr (requires { record.time.value(); })
        millis = record.time;
    else if constexpr (requires { record.time; })
        millis = static_cast<std::int64_t>(record.time);
    if (!millis || *millis <= 0) return std::nullopt;
    auto at = base::time::from_unix_millis(*millis);
    if (!at) return std::nullopt;
    return *at;
}

/// The order held in a plain order service under `request`'s client id, asked as `plain` says
/// (GET, signed), in any state, read as Record and made unified by `unified` (Record, Exchange);
/// none when none is held there (-2013 "Order does not exist."). Its record, in written form, is
/// orig. Binance's own plain orders and the venues on Binance's paths alike.
template <class Record, class Core, class Unified>
Task<Result<Found>> find_by_client_id(const Core& core, PlainLookUp plain, zv_core::OrderRequest request,
                                      Unified unified) {
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    QueryParams params = std::move(plain.symbol);
    params[std::string(plain.client_id_key)] = client_id;
    auto found = co_await core.template fetch<Record>(HttpMethod::Get, plain.path, std::move(params), Signing::Signed,
                                                      "place_order", "Query order", "Unable to parse order: ");
    if (!found) {
        if (const zv_core::ExchangeError* exchange = found.error().exchange_error();
            exchange != nullptr && exchange->code == -2013)
            co_return Found();
        co_return base::fail(std::move(found).error());
    }
    const std::optional<base::time::UtcDateTime> created = created_of(*found);
    auto order = unified(std::move(*found), core.exchange());
    if (order.client_order_id.value != client_id) co_return Found();
    co_return Found(placement_fate::Held<base::json::Value>{batch_entries::with_written_orig(std::move(order)), created});
}

/// The order Binance holds under `request`'s client id, in any state: a conditional one in the
/// algo service at `paths` (when given; AlgoRecord the market's create answer, which an algo
/// record is read as), any other in the plain service as `plain` says, read as Plain (the
/// market's order record); none when it holds none (-2013). Its record, in written form, is orig.
/// With `paths`, a plain order found is asked of the algo service too (GET paths.order by
/// "clientAlgoId"): the order a triggered stop of that client id placed ("actualOrderId") is not
/// the placement's, and the look-up fails naming the stop.
template <class Plain, class AlgoRecord = void, class Core>
Task<Result<Found>> find_placed(const Core& core, PlainLookUp plain, const Paths* paths,
                                zv_core::OrderRequest request) {
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    if constexpr (!std::is_void_v<AlgoRecord>) {
        if (paths != nullptr && is_conditional(request.order_type)) {
            auto found = co_await look_up(core, *paths, *request.client_order_id);
            if (!found) co_return base::fail(std::move(found).error());
            if (!*found || (*found)->client_algo_id != client_id) co_return Found();
            // A stop under a client id korvane made is the one placed under it (korvane makes no
            // id twice): the streams know it by its id from now on, as its answer would have told.
            if (zv_core::is_generated_client_order_id(client_id))
                process_placed_stops()->placed(core.exchange(), account_of(core.rkey()), client_id,
                                               (*found)->algo_id);
            co_return Found(placement_fate::Held<base::json::Value>{
                batch_entries::with_written_orig(
                    models::into_unified_order(to_create_result<AlgoRecord>(**found), core.exchange())),
                created_of(**found)});
        }
    }
    // The stop whose trigger placed the order found, as its record tells (futures records only).
    std::optional<std::string> stop_type;
    auto found = co_await find_by_client_id<Plain>(core, std::move(plain), request,
                                                   [&stop_type](Plain record, zv_core::Exchange exchange) {
                                                       if constexpr (!std::is_void_v<AlgoRecord>)
                                                           stop_type = placing_stop_type(record);
                                                       return models::into_unified_order(std::move(record), exchange);
                                                   });
    if constexpr (!std::is_void_v<AlgoRecord>) {
        // An order whose record says a triggered stop placed it is that stop's, whatever the
        // stops' service holds under the client id now.
        if (paths != nullptr && found && *found && stop_type)
            co_return base::fail(OperationError(fmt::format(
                "order {} under client id \"{}\" was placed by a triggered {} stop, not by a plain order's placement",
                (*found)->order.exchange_order_id.value, client_id, *stop_type)));
        // A triggered stop places its order in the matching engine under the stop's client id,
        // and the order record may not say so: the stop's "actualOrderId" tells that order
        // apart, and a plain placement never claims it.
        if (paths != nullptr && found && *found) {
            const std::string& order_id = (*found)->order.exchange_order_id.value;
            auto stop = co_await look_up(core, *paths, *request.client_order_id);
            if (!stop) co_return base::fail(std::move(stop).error());
            if (*stop && (*stop)->client_algo_id == client_id) {
                const AlgoOrder& held = **stop;
                if (models::names_same_order(held.actual_order_id, order_id))
                    co_return base::fail(OperationError(fmt::format(
                        "order {} under client id \"{}\" was placed by stop {} once it triggered, not by a plain "
                        "order's placement",
                        order_id, client_id, held.algo_id)));
                if (!models::named_order_id(held.actual_order_id) && may_have_placed_unnamed(held))
                    co_return base::fail(OperationError(fmt::format(
                        "order {} under client id \"{}\" may have been placed by stop {} ({}, naming no order "
                        "yet), not by a plain order's placement",
                        order_id, client_id, held.algo_id, held.algo_status)));
            }
        }
    }
    co_return std::move(found);
}

/// A stop the algo service holds, as its latest update is read: its record and, once it names the
/// order it placed ("actualOrderId"), that order's record (Plain, the market's order record),
/// none while the order service does not hold it yet.
template <class Plain>
struct HeldStop {
    AlgoOrder stop;
    std::optional<Plain> placed;
};

/// What Binance holds under a client id, for the order's latest update: a plain order as
/// find_placed finds it, or a stop.
template <class Plain>
using HeldForUpdate = std::variant<placement_fate::Held<base::json::Value>, HeldStop<Plain>>;

/// The order Binance holds under `request`'s client id, for its latest update: for a conditional
/// request the stop in the algo service at `paths` (GET paths.order by "clientAlgoId"), with the
/// order it placed once triggered, asked by its id where `plain` says (GET plain.path by
/// "symbol" and "orderId", the stop's symbol); for any other the plain order, as find_placed
/// finds it. None when Binance holds none under that id.
template <class Plain, class AlgoRecord, class Core>
Task<Result<std::optional<HeldForUpdate<Plain>>>> find_held(const Core& core, PlainLookUp plain, const Paths& paths,
                                                            zv_core::OrderRequest request) {
    using Found = std::optional<HeldForUpdate<Plain>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    if (!is_conditional(request.order_type)) {
        auto placed = co_await find_placed<Plain, AlgoRecord>(core, std::move(plain), nullptr, std::move(request));
        if (!placed) co_return base::fail(std::move(placed).error());
        if (!*placed) co_return Found();
        co_return Found(HeldForUpdate<Plain>(std::move(**placed)));
    }
    const std::string client_id = request.client_order_id->value;
    auto stop = co_await look_up(core, paths, *request.client_order_id);
    if (!stop) co_return base::fail(std::move(stop).error());
    if (!*stop || (*stop)->client_algo_id != client_id) co_return Found();
    HeldStop<Plain> held{std::move(**stop), std::nullopt};
    if (const auto placed_id = models::named_order_id(held.stop.actual_order_id)) {
        QueryParams params;
        params["symbol"] = held.stop.symbol;
        params["orderId"] = std::to_string(*placed_id);
        auto placed = co_await core.template fetch<Plain>(HttpMethod::Get, plain.path, std::move(params), Signing::Signed,
                                                          "get_order_update", "Query order", "Unable to parse order: ");
        if (placed) {
            held.placed = std::move(*placed);
        } else if (const zv_core::ExchangeError* exchange = placed.error().exchange_error();
                   exchange == nullptr || exchange->code != -2013) {
            co_return base::fail(std::move(placed).error());
        }
    }
    co_return Found(HeldForUpdate<Plain>(std::move(held)));
}

/// Places one conditional batch entry on its own and gives its unified entry: the placed order,
/// or the exchange's refusal (batch_entries::refused_entry), or, when the outcome is unknown
/// (outcome_unknown), the order `client` finds under its client id when it is that placement
/// (placement_fate::placement_found, within the look-up's bound), else an unknown_entry.
/// `convert(record)` makes the unified order of a placed algo record.
template <class Record, class Client, class Convert>
Task<zv_core::UnifiedOrder<base::json::Value>> place_entry(const Client& client, const Paths& paths,
                                                           PlacedClientIds& placed, QueryParams params,
                                                           const zv_core::OrderRequest& request, std::string symbol,
                                                           Convert convert) {
    const ClientCore& core = client.core();
    auto taken = [&](const AlgoOrder& order) -> zv_core::UnifiedOrder<base::json::Value> {
        if (!order.client_algo_id.empty()) placed.note(order.client_algo_id, true);
        auto unified = convert(to_create_result<Record>(order));
        if (unified) return batch_entries::with_written_orig(std::move(*unified));
        // Placed all the same: its id and the request's facts, the record that did not convert.
        auto entry = unknown_entry(OperationError(unified.error().to_string()), request, core.exchange(), symbol);
        entry.exchange_order_id = zv_core::ExchangeOrderId(std::to_string(order.algo_id));
        return entry;
    };
    const base::time::UtcDateTime sent_at = base::time::now();
    auto sent = co_await place(core, paths, std::move(params), "Place order for " + request.debug());
    if (sent) co_return taken(*sent);
    if (!outcome_unknown(sent.error())) {
        co_return batch_entries::refused_entry(refusal_verdict(sent.error()), &request, core.exchange(),
                                               [&symbol](const zv_core::CurrencyPair&) { return symbol; });
    }
    if (!request.client_order_id || request.client_order_id->value.empty())
        co_return unknown_entry(sent.error(), request, core.exchange(), std::move(symbol));
    auto looking = placement_fate::placement_found(client, core.exchange(), request, sent.error(), sent_at,
                                                   placement_fate::look_up_bound(client));
    auto found = co_await std::move(looking);
    if (!found) co_return unknown_entry(found.error(), request, core.exchange(), std::move(symbol));
    placed.note(request.client_order_id->value, true);
    co_return std::move(*found);
}

/// A futures batch placement (USD-M, COIN-M) of `client`: without conditional entries one batch
/// to `batch_path`; with them, since the batch path refuses them, the plain entries in one batch
/// and the conditional ones to the algo service one by one (place_entry), the entries in request
/// order. When that batch's fate is unknown nothing more is sent: its entries are looked up, the
/// conditional ones reported not sent (placement_fate::held_back_after_unknown_fate).
/// `params_of(request)` gives an entry's plain parameters (checked, nothing sent when one is
/// refused), `convert(record)` the unified order of a plain record and of an algo record made
/// into one; `symbol_of(pair)` the symbol text of a pair.
template <class Record, class Client, class ParamsOf, class Convert, class SymbolOf>
Task<Result<BatchOrders>> place_batch(const Client& client, const Paths& paths, PlacedClientIds& placed,
                                      std::string_view batch_path, std::vector<zv_core::OrderRequest> requests,
                                      ParamsOf params_of, Convert convert, SymbolOf symbol_of) {
    const ClientCore& core = client.core();
    const auto conditional = [](const zv_core::OrderRequest& request) { return is_conditional(request.order_type); };
    for (const zv_core::OrderRequest& request : requests)
        if (request.client_order_id && !conditional(request)) placed.note(request.client_order_id->value, false);
    if (std::none_of(requests.begin(), requests.end(), conditional))
        co_return co_await binance::place_batch<Record>(core, batch_path, std::move(requests), params_of, convert);
    std::string description = "Place order for " + debug_list(requests);
    auto items = batch_items(requests, [&](const zv_core::OrderRequest& request) -> Result<QueryParams> {
        auto params = params_of(request);
        if (!params || !conditional(request)) return params;
        return placement_params(std::move(*params));
    });
    if (!items) co_return base::fail(std::move(items).error());
    std::vector<zv_core::OrderRequest> plain_requests;
    std::vector<QueryParams> plain_items;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (conditional(requests[i])) continue;
        plain_requests.push_back(requests[i]);
        plain_items.push_back((*items)[i]);
    }
    BatchOrders plain_entries;
    if (!plain_items.empty()) {
        const base::time::UtcDateTime sent_at = base::time::now();
        auto sent = co_await send_batch<Record>(core, HttpMethod::Post, batch_path, batch_params(plain_items),
                                                "place_batch_order", description, plain_requests, convert);
        if (!sent && placement_fate::unknown_for<Client>(sent.error(), core.exchange())) {
            std::vector<bool> held_back;
            for (const zv_core::OrderRequest& request : requests) held_back.push_back(conditional(request));
            co_return co_await placement_fate::held_back_after_unknown_fate(
                client, core.exchange(), requests, held_back, std::move(sent).error(), sent_at, symbol_of);
        }
        if (!sent) co_return base::fail(std::move(sent).error());
        plain_entries = std::move(*sent);
    }
    BatchOrders out;
    out.reserve(requests.size());
    std::size_t next_plain = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!conditional(requests[i])) {
            out.push_back(std::move(plain_entries[next_plain++]));
            continue;
        }
        out.push_back(co_await place_entry<Record>(client, paths, placed, std::move((*items)[i]), requests[i],
                                                   symbol_of(requests[i].currency_pair), convert));
    }
    // Entries the batch answer gave beyond its requests keep their place after the others.
    for (; next_plain < plain_entries.size(); ++next_plain) out.push_back(std::move(plain_entries[next_plain]));
    co_return out;
}

}  // namespace zv_exchanges::binance::algo

namespace base::json {

template <>
struct Codec<zv_exchanges::binance::algo::AlgoOrder> : RecordCodec<zv_exchanges::binance::algo::AlgoOrder> {
    using T = zv_exchanges::binance::algo::AlgoOrder;
    static constexpr std::string_view name = "AlgoOrder";
    static constexpr auto fields = std::make_tuple(
        binance_read::keyed("algo_id", "algoId", &T::algo_id),
        binance_read::keyed("client_algo_id", "clientAlgoId", &T::client_algo_id).defaulted(),
        binance_read::keyed("algo_type", "algoType", &T::algo_type).defaulted(),
        binance_read::keyed("order_type_text", "orderType", &T::order_type_text),
        field("order_type", &T::order_type).skip_read(), field("symbol", &T::symbol), field("side", &T::side),
        binance_read::keyed("position_side", "positionSide", &T::position_side).defaulted(),
        binance_read::keyed("time_in_force", "timeInForce", &T::time_in_force)
            .read_with(&zv_exchanges::binance::models::read_time_in_force)
            .defaulted(),
        binance_read::lenient("quantity", &T::quantity).defaulted(),
        binance_read::keyed("algo_status", "algoStatus", &T::algo_status).defaulted(),
        binance_read::keyed("trigger_price", "triggerPrice", &T::trigger_price).defaulted(),
        binance_read::lenient("price", &T::price).defaulted(),
        binance_read::keyed("working_type", "workingType", &T::working_type).defaulted(),
        binance_read::keyed("close_position", "closePosition", &T::close_position).defaulted(),
        binance_read::keyed("price_protect", "priceProtect", &T::price_protect).defaulted(),
        binance_read::keyed("reduce_only", "reduceOnly", &T::reduce_only).defaulted(),
        binance_read::keyed("create_time", "createTime", &T::create_time).defaulted(),
        binance_read::keyed("update_time", "updateTime", &T::update_time).defaulted(),
        binance_read::keyed("trigger_time", "triggerTime", &T::trigger_time).defaulted(),
        binance_read::keyed("actual_order_id", "actualOrderId", &T::actual_order_id)
            .read_with(&zv_exchanges::binance::models::read_id_text)
            .defaulted());

    /// The order type is read from its wire text, with the trigger price and side.
    static base::Result<T, Error> read(const Value& value);
};

template <>
struct Codec<zv_exchanges::binance::algo::CancelAnswer> : RecordCodec<zv_exchanges::binance::algo::CancelAnswer> {
    using T = zv_exchanges::binance::algo::CancelAnswer;
    static constexpr std::string_view name = "CancelAnswer";
    static constexpr auto fields =
        std::make_tuple(binance_read::keyed("algo_id", "algoId", &T::algo_id),
                        binance_read::keyed("client_algo_id", "clientAlgoId", &T::client_algo_id).defaulted());
};

}  // namespace base::json
