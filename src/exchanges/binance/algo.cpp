/*
 * Places, finds, lists and cancels conditional futures orders through Binance's algo service, and
 * sorts the errors that come back. A placement starts from plain order parameters renamed for that
 * service, and its record can be copied into the plain futures fields, so callers handle one shape
 * of order. Placements are also noted in a process-wide record of stops, before the request goes
 * out and again once its fate is clear. The error tests at the end decide whether a failed
 * placement counts as refused or as possibly placed, and when a cancel moves on to the other
 * service.
 */
#include "exchanges/binance/algo.hpp"

#include "exchanges/binance/placed_stops.hpp"

#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace base::json {

base::Result<zv_exchanges::binance::algo::AlgoOrder, Error> Codec<zv_exchanges::binance::algo::AlgoOrder>::read(
    const Value& value) {
    // The fields are read first because the order type is skipped there: it is built afterwards
    // from the wire text, and its trigger needs the side and trigger price already in the record.
    auto record = RecordCodec<T>::read(value);
    if (!record) return record;
    auto type = zv_exchanges::binance::models::read_futures_order_type(Value(record->order_type_text));
    // A type text that cannot be read fails the whole record, so no order keeps the default market
    // type by accident.
    if (!type) return base::fail(std::move(type).error());
    record->order_type = *type;
    zv_exchanges::binance::models::settle_trigger(record->order_type, record->side, record->trigger_price);
    return record;
}

}  // namespace base::json

namespace zv_exchanges::binance::algo {

// Batch placement and look-ups choose the service by this test. A kind not named here goes to the
// plain paths.
bool is_conditional(const zv_core::OrderType& type) {
    using Kind = zv_core::OrderType::Kind;
    return type.kind() == Kind::StopMarket || type.kind() == Kind::StopLimit;
}

QueryParams placement_params(QueryParams plain) {
    auto rename = [&plain](const char* from, const char* to) {
        auto found = plain.find(from);
        // A parameter that is absent is skipped, so an order without a client id gets no empty
        // "clientAlgoId".
        if (found == plain.end()) return;
        plain[to] = std::move(found->second);
        plain.erase(from);
    };
    rename("newClientOrderId", "clientAlgoId");
    rename("stopPrice", "triggerPrice");
    plain["algoType"] = "CONDITIONAL";
    return plain;
}

void fill_plain(linear::rest::models::FuturesOrderFields& out, const AlgoOrder& order) {
    out.client_order_id = order.client_algo_id;
    out.order_id = order.algo_id;
    out.orig_qty = order.quantity;
    out.price = order.price;
    out.reduce_only = order.reduce_only;
    out.side = order.side;
    out.position_side = order.position_side;
    // The algo service's own status word is passed on untranslated, so a reader of the plain
    // record can meet values such as "TRIGGERING".
    out.status = order.algo_status;
    out.stop_price = order.trigger_price;
    out.close_position = order.close_position;
    out.symbol = order.symbol;
    out.time_in_force = order.time_in_force;
    out.order_type = order.order_type;
    // The wire text is kept beside the parsed type.
    out.orig_type = order.order_type_text;
    out.update_time = order.update_time;
    out.working_type = order.working_type;
    out.price_protect = order.price_protect;
}

Task<Result<AlgoOrder>> place(const ClientCore& core, const Paths& paths, QueryParams params, std::string description) {
    // Noted before it is sent: the order it places may be pushed before its answer comes.
    const std::shared_ptr<PlacedStops> stops = process_placed_stops();
    const std::string account = account_of(core.rkey());
    // Read from the parameters before they are moved into the request below; the client id is
    // likewise copied before the stop is moved into the record.
    PlacedStop stop = placed_stop_of(params);
    const std::string client_id = stop.client_id;
    stops->placing(core.exchange(), account, std::move(stop));
    auto placed = co_await core.fetch<AlgoOrder>(HttpMethod::Post, paths.order, std::move(params), Signing::Signed,
                                                 "place_order", std::move(description), "Unable to parse order: ",
                                                 LogLevel::Debug, UriRecord::Plain);
    // When the outcome is unknown neither call is made, because the stop may exist at the exchange
    // and its early note must not be withdrawn.
    if (placed) stops->placed(core.exchange(), account, client_id, placed->algo_id);
    else if (!outcome_unknown(placed.error())) stops->refused(core.exchange(), account, client_id);
    co_return placed;
}

Task<Result<std::vector<AlgoOrder>>> open_orders(const ClientCore& core, const Paths& paths,
                                                 std::optional<std::string> symbol) {
    co_return co_await core.fetch<std::vector<AlgoOrder>>(HttpMethod::Get, paths.open_orders,
                                                          symbol_query(std::move(symbol)), Signing::Signed,
                                                          "get_open_orders", "Get open algo orders",
                                                          "Unable to parse order: ");
}

Task<Result<std::vector<AlgoOrder>>> orders_of_symbol(const ClientCore& core, const Paths& paths, std::string symbol,
                                                      std::uint64_t from) {
    QueryParams params;
    params["symbol"] = std::move(symbol);
    params["algoId"] = std::to_string(from);
    params["limit"] = "1000";
    co_return co_await core.fetch<std::vector<AlgoOrder>>(HttpMethod::Get, paths.all_orders, std::move(params),
                                                          Signing::Signed, "get_algo_orders", "Get all algo orders",
                                                          "Unable to parse order: ");
}

namespace {

/// Binance's answers for an algo order it does not have.
bool is_unknown_algo_order(const OperationError& error) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    // An error that carries no exchange answer, such as a time-out, does not count as "not there".
    return exchange != nullptr && (exchange->code == -2013 || exchange->code == -2011);
}

bool all_digits(const std::string& text) {
    // Twenty digits is the length of the largest unsigned 64-bit number, the type algo ids are
    // held in. Only length and digits are checked, not the value.
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Three results are kept apart: an order, an empty optional when there is none, and a failure when
// the question was not settled. Callers act on an empty result as absence, so other errors must
// stay failures.
Task<Result<std::optional<AlgoOrder>>> look_up(const ClientCore& core, const Paths& paths,
                                               const zv_core::OrderId& order_id) {
    QueryParams params;
    if (const auto* client_id = std::get_if<zv_core::ClientOrderId>(&order_id)) {
        params["clientAlgoId"] = client_id->value;
    } else {
        const std::string& id = std::get<zv_core::ExchangeOrderId>(order_id).value;
        // Answered without a request, since such an id can only belong to another service.
        if (!all_digits(id)) co_return std::optional<AlgoOrder>();
        params["algoId"] = id;
    }
    auto found = co_await core.fetch<AlgoOrder>(HttpMethod::Get, paths.order, std::move(params), Signing::Signed,
                                                "query_algo_order", "Query algo order", "Unable to parse order: ");
    if (found) co_return std::optional<AlgoOrder>(std::move(*found));
    if (is_unknown_algo_order(found.error())) co_return std::optional<AlgoOrder>();
    co_return base::fail(std::move(found).error());
}

Task<Result<base::Unit>> cancel(const ClientCore& core, const Paths& paths, const AlgoOrder& order) {
    QueryParams params;
    params["algoId"] = std::to_string(order.algo_id);
    auto answer = co_await core.fetch<CancelAnswer>(HttpMethod::Delete, paths.order, std::move(params),
                                                    Signing::Signed, "cancel_order", "Cancel algo order",
                                                    "Unable to parse order: ");
    if (!answer) co_return base::fail(std::move(answer).error());
    // An answer naming another order is a failure, so the caller does not report this one as
    // cancelled.
    if (answer->algo_id != order.algo_id)
        co_return base::fail(OperationError(zv_core::ExchangeError::parsing(
            "Unable to parse order: the cancel answer names algo order " + std::to_string(answer->algo_id) +
            ", not " + std::to_string(order.algo_id))));
    co_return base::Unit{};
}

Task<Result<base::Unit>> cancel_all(const ClientCore& core, const Paths& paths, std::string symbol) {
    // The qualifier selects the enclosing namespace's shared helper, which this function has the
    // same name as.
    return binance::cancel_all(core, paths.cancel_all, std::move(symbol), futures_cancel_all_done,
                               "Cancel all algo orders");
}

base::json::Value refusal_verdict(const OperationError& error) { return placement_fate::refusal_verdict(error); }

// A true result makes a plain look-up fail rather than claim an order that the stop may have
// placed.
bool may_have_placed_unnamed(const AlgoOrder& stop) {
    if (stop.algo_status == "NEW") return false;
    // The trigger time settles ended stops: CANCELED with 0 gives false, CANCELED with any other
    // time gives true. An absent time reads as 0.
    if (stop.algo_status == "CANCELED" || stop.algo_status == "EXPIRED") return stop.trigger_time != 0;
    // Statuses not listed above land here too, so an unfamiliar one counts as possibly placed.
    return true;
}

bool outcome_unknown(const OperationError& error) {
    // Binance's documented answers of unknown outcome (unknown_fate::binance: -1007 "Timeout
    // waiting for response from backend server. Send status unknown", ..).
    const zv_core::ExchangeError* exchange = error.exchange_error();
    // The shared test comes first; Binance's own list is consulted only if the error holds an
    // exchange answer.
    return placement_fate::outcome_unknown(error) ||
           (exchange != nullptr && unknown_fate::binance().holds(*exchange));
}

bool is_unknown_order(const OperationError& error) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    // Narrower than the algo look-up's test, which also accepts -2013. A cancel asked of the plain
    // service first goes on to the algo service only on this code.
    return exchange != nullptr && exchange->code == -2011;
}

// The entry's exchange id is a placeholder; place_entry replaces it with the algo id when the stop
// was placed but its record did not convert.
zv_core::UnifiedOrder<base::json::Value> unknown_entry(const OperationError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol) {
    return placement_fate::unknown_entry(error, request, exchange, std::move(symbol));
}

}  // namespace zv_exchanges::binance::algo
