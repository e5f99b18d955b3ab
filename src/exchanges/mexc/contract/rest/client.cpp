#include "exchanges/mexc/contract/rest/client.hpp"
#include "exchanges/shared/found_update.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/rest_call.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::mexc::contract::rest {

namespace models {
KV_DEBUG_FIELDS(SymbolInfoResult, symbol, display_name, display_name_en, position_open_type, base_asset, quote_asset,
                base_coin_name, quote_coin_name, future_type, settle_coin, contract_size, min_leverage, max_leverage,
                price_scale, vol_scale, amount_scale, price_unit, vol_unit, min_vol, max_vol, bidlimit_price_rate,
                asklimit_price_rate, taker_fee_rate, maker_fee_rate, maintenance_margin_rate, initial_margin_rate,
                riskbasevol, riskincrvol, riskincrmmr, riskincrimr, risklevellimit, pricecoefficientvariation,
                index_origin, state, isnew, ishot, ishidden, conceptplate, risklimittype, maxnumorders,
                marketordermaxlevel, marketorderpricelimitrate1, marketorderpricelimitrate2, triggerprotect, appraisal,
                showappraisalcountdown, api_allowed, automatic_delivery, depth_step_list, limit_max_vol, threshold,
                base_coin_icon_url)
}  // namespace models

namespace {

using binance::number_text;
using zv_core::OrderType;

// MEXC's order fields (mexcdevelop.github.io/apidocs/contract_v1_en, "Order (Under
// maintenance)"): side 1 open long, 2 close short, 3 open short, 4 close long; type 1 limit,
// 2 post only, 3 IOC, 4 FOK, 5 market; openType 1 isolated, 2 cross.
constexpr int open_long = 1, close_short = 2, open_short = 3, close_long = 4;
constexpr int limit_type = 1, post_only_type = 2, ioc_type = 3, fok_type = 4, market_type = 5,
              market_to_limit_type = 6;
constexpr std::string_view isolated = "1", cross = "2";

/// The open orders asked a page: MEXC's largest ("page_size ... default 20, maximum 100", "Get
/// the user's current pending order",
/// https://mexcdevelop.github.io/apidocs/contract_v1_en/#get-the-user-39-s-current-pending-order).
/// The answer is the page's orders alone, with no total and no word on whether more follow, and
/// MEXC does not say that a page of fewer is the last: a reading ends at an empty page.
constexpr std::uint64_t open_orders_page = 100;
/// The rate MEXC allows the open-order list: 20 requests per 2 seconds ("Rate limit:20 times/2
/// seconds", the same page). An account's requests to the list share one pace, whatever the
/// contract, over 2.5 s, a quarter more than the window for requests that arrive closer together
/// than they left; up to 10 go at once, a reading of the longest list one listing reads.
constexpr zv_core::client::rest::RequestRate open_orders_rate{20, std::chrono::milliseconds(2500), 10};
/// The pace's count of the list, one for every contract and for all of them.
constexpr std::string_view open_orders_lane = "/api/v1/private/order/list/open_orders";
/// What one open-order listing may spend on a book that will not hold still: a listing begins no
/// reading after the second past 16 requests, in four readings, with pauses of half a second
/// doubling to two. Two readings that agree end the list however long it is, up to 10 pages a
/// reading, its empty last page included (900 orders). A longer list is asked a contract at a
/// time. Every request takes its turn by the account's pace of the list (open_orders_rate), so
/// listings one after another keep within MEXC's limit together, however often they are asked.
constexpr pages::Budget open_orders_budget{4, 16, std::chrono::milliseconds(500), std::chrono::seconds(2), 10,
                                           open_orders_rate};

template <class Market>
std::string message_number(double value) {
    if constexpr (Market::numbers == MessageNumbers::Plain)
        return number_text(value);
    else
        return binance::debug_number(value);
}

std::string_view extra(const zv_core::OrderRequest& request, const std::string& key) {
    if (!request.extra_params) return {};
    auto found = request.extra_params->find(key);
    return found == request.extra_params->end() ? std::string_view() : std::string_view(found->second);
}

/// The failure of the read a close's form is taken from, as the close's own failure: nothing was
/// sent, so it is no failure whose placement may have gone out (no time-out, 5xx or unread
/// answer of the placement's), though it keeps the read's code and a kind that settles.
OperationError unread_close(const OperationError& failed) {
    using Kind = zv_core::ExchangeErrorType::Kind;
    const zv_core::ExchangeError* exchange = failed.exchange_error();
    zv_core::ExchangeErrorType type = zv_core::ExchangeErrorType::Unknown;
    if (exchange != nullptr) {
        const Kind kind = exchange->error_type.kind();
        if (kind != Kind::Timeout && kind != Kind::Send && kind != Kind::ServiceUnavailable &&
            kind != Kind::FateUnknown && kind != Kind::ParsingError)
            type = exchange->error_type;
    }
    return OperationError(zv_core::ExchangeError(
        type,
        fmt::format("Unable to read the position this reduce-only order closes (GET "
                    "/api/v1/private/position/open_positions): {}; nothing was sent",
                    exchange != nullptr ? exchange->message : failed.to_string()),
        exchange != nullptr ? exchange->code : std::nullopt));
}

int side_code(const zv_core::OrderRequest& request) {
    const bool buy = request.side == zv_core::OrderSide::Buy;
    if (request.reduce_only) return buy ? close_short : close_long;
    return buy ? open_long : open_short;
}

/// A count of contracts as a JSON number written in its digits ("100", "2.5").
base::json::Value count_value(double count) { return base::json::Value::number_from_text(number_text(count)); }

/// The `data` of an answer read as T; what does not read is a ParsingError "Unable to parse
/// <what>: ..".
template <class T>
Result<T> read_data(const base::json::Value& data, std::string_view what) {
    auto read = base::json::read<T>(data);
    if (!read)
        return base::fail(OperationError(zv_core::ExchangeError::parsing(
            "Unable to parse " + std::string(what) + ": " + read.error().to_string())));
    return std::move(*read);
}

/// An order of `exchange` with no id and nothing known of it yet.
template <class Orig>
zv_core::UnifiedOrder<Orig> blank_order(zv_core::Exchange exchange) {
    return zv_core::UnifiedOrder<Orig>{zv_core::ExchangeOrderId(""), zv_core::ClientOrderId(""), std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, exchange, std::nullopt,
                                       std::nullopt, std::nullopt, Orig{}};
}

/// MEXC's verdict on order `id` in its answer to a cancel by ids ([{orderId, errorCode,
/// errorMsg}], errorCode 0 when cancelled): the verdict when it was cancelled, else MEXC's
/// refusal of it; an answer without a verdict on it proves nothing.
Result<base::json::Value> cancel_verdict(const base::json::Value& data, const std::string& id) {
    if (data.is_array()) {
        for (const base::json::Value& entry : data.elements()) {
            const base::json::Value* order = entry.is_object() ? entry.find("orderId") : nullptr;
            if (order == nullptr) continue;
            auto text = binance::models::read_id_text(*order);
            if (!text || *text != id) continue;
            const base::json::Value* code = entry.find("errorCode");
            if (code == nullptr || code->as_i64().value_or(-1) == 0) return entry;
            std::string message;
            const base::json::Value* said = entry.find("errorMsg");
            if (said != nullptr && said->is_string()) message = said->string();
            return base::fail(OperationError(
                zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, std::move(message), code->as_i64())));
        }
    }
    return base::fail(OperationError(zv_core::ExchangeError::parsing(
        "Unable to parse cancel: the answer holds no verdict on order " + id + ": " + base::json::write(data))));
}

}  // namespace

template <class Market>
base::Outcome<models::SymbolInfoMap> to_unified_symbol_info(const std::vector<models::SymbolInfoResult>& contracts) {
    models::SymbolInfoMap out;
    for (const models::SymbolInfoResult& contract : contracts) {
        auto quantity_places = zv_core::utils::decimal_places(contract.contract_size);
        if (!quantity_places)
            return base::fail(base::Error(fmt::format("Invalid contract size of {}: {}", contract.symbol,
                                                      quantity_places.error().to_string())));
        auto price_places = zv_core::utils::decimal_places(contract.price_unit);
        if (!price_places)
            return base::fail(base::Error(
                fmt::format("Invalid price unit of {}: {}", contract.symbol, price_places.error().to_string())));
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(contract.base_asset, contract.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*quantity_places);
        info.price_precision = static_cast<std::uint8_t>(*price_places);
        info.exchange = Market::spec.exchange;
        info.tick_size = contract.price_unit;
        info.max_amount = contract.max_vol;
        info.min_amount = contract.min_vol;
        if constexpr (Market::bounds == QuantityBounds::ContractSizeUp) {
            info.max_qty = std::numeric_limits<double>::max();
            info.min_qty = contract.contract_size;
        } else {
            info.max_qty = contract.max_vol;
            info.min_qty = contract.min_vol;
            info.quanto_multiplier = contract.contract_size;
        }
        out.insert_or_assign(contract.symbol, std::move(info));
    }
    return out;
}

template <class Market>
Client<Market>::Client(ClientCore core, std::shared_ptr<zv_core::client::rest::RequestPace> pace,
                       ContractMap symbol_info, models::SymbolInfoMap unified)
    : core_(std::move(core)), pace_(std::move(pace)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {
    for (const auto& [symbol, contract] : symbol_info_)
        joined_symbols_.try_emplace(contract.base_asset + contract.quote_asset, symbol);
}

template <class Market>
Task<BuildResult<Client<Market>>> Client<Market>::create(ClientInputs inputs) {
    auto pace = zv_core::client::rest::account_pace("MEXC contract", inputs.api_key, inputs.options.pace_clock);
    auto built = co_await binance::construct_venue<ContractModule, models::Response>(Market::spec, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = to_unified_symbol_info<Market>(built->exchange_info.data);
    if (!unified) co_return base::fail(std::move(unified).error());
    ContractMap contracts;
    for (models::SymbolInfoResult& contract : built->exchange_info.data) {
        std::string key = contract.symbol;
        contracts.insert_or_assign(std::move(key), std::move(contract));
    }
    co_return Client(std::move(built->core), std::move(pace), std::move(contracts), std::move(*unified));
}

template <class Market>
std::string Client<Market>::debug() const {
    return fmt::format("Client {{ {}, symbol_info: {}, unified_symbol_info: {} }}", core_.debug_fields(),
                       base::text::debug(symbol_info_), base::text::debug(unified_symbol_info_));
}

template <class Market>
const models::SymbolInfoResult* Client<Market>::find_contract(const zv_core::CurrencyPair& pair) const {
    if (auto found = symbol_info_.find(pair.to_exchange_symbol(exchange_value)); found != symbol_info_.end())
        return &found->second;
    if (auto joined = joined_symbols_.find(pair.join(std::nullopt)); joined != joined_symbols_.end())
        return &symbol_info_.at(joined->second);
    return nullptr;
}

template <class Market>
double Client<Market>::quantity_of(std::string_view symbol, double vol) const {
    if constexpr (Market::bounds == QuantityBounds::ContractSizeUp) {
        auto found = symbol_info_.find(std::string(symbol));
        if (found == symbol_info_.end()) return vol;
        // On the base coin's grid (300 contracts of 0.0001 are 0.03, not 0.030000000000000002).
        const auto places = zv_core::utils::decimal_places(found->second.contract_size);
        const double scale = std::pow(10.0, (places ? *places : 0) + found->second.vol_scale);
        return std::round(vol * found->second.contract_size * scale) / scale;
    }
    return vol;
}

template <class Market>
Result<base::json::Value> Client<Market>::order_body(const zv_core::OrderRequest& request,
                                                     std::optional<std::uint64_t> closed_position) const {
    const models::SymbolInfoResult* contract = find_contract(request.currency_pair);
    if (contract == nullptr)
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const OrderType& type = request.order_type;
    if (type.is_stop())
        return base::fail(OperationError(std::string(zv_core::enum_name(exchange_value)) +
                                         " places no stop orders: MEXC's trigger orders carry no client id by which "
                                         "a placement whose answer is lost could be looked up"));
    if (type.kind() != OrderType::Kind::Market && type.kind() != OrderType::Kind::Limit)
        return base::fail(OperationError("MEXC contract orders are market or limit orders, not " +
                                         std::string(zv_core::as_str(type))));

    // The quantity as a count of contracts, on the contract's volume grid.
    const double quantity = request.quantity;
    const double per_contract =
        Market::bounds == QuantityBounds::ContractSizeUp ? contract->contract_size : 1.0;
    const double vol = quantity / per_contract;
    const double scale = std::pow(10.0, contract->vol_scale);
    const double steps = std::round(vol * scale);
    if (!std::isfinite(vol) || !(vol > 0) ||
        std::abs(vol * scale - steps) > 1e-9 * std::max(1.0, std::abs(steps)))
        return base::fail(OperationError(fmt::format(
            "The quantity is invalid: {}, it must be a whole number of contracts of {}", message_number<Market>(quantity),
            message_number<Market>(per_contract))));
    const double contracts = steps / scale;
    if (contracts < contract->min_vol || contracts > contract->max_vol)
        return base::fail(OperationError(
            fmt::format("The quantity is invalid: {} contracts, the contract takes {} to {}",
                        message_number<Market>(contracts), message_number<Market>(contract->min_vol),
                        message_number<Market>(contract->max_vol))));

    const std::string open_type(extra(request, "openType").empty() ? cross : extra(request, "openType"));
    if (open_type != isolated && open_type != cross)
        return base::fail(OperationError("The open type is invalid: " + open_type + ", it must be 1 (isolated) or 2 (cross)"));
    const std::string leverage(extra(request, "leverage"));
    if (open_type == isolated && leverage.empty())
        return base::fail(OperationError("An isolated MEXC contract order needs its leverage (extra parameter \"leverage\")"));
    // A whole leverage within the contract's own bounds.
    std::optional<std::uint64_t> leverage_value;
    if (!leverage.empty()) {
        auto parsed = base::text::parse_u64(leverage);
        if (!parsed || *parsed < contract->min_leverage || *parsed > contract->max_leverage)
            return base::fail(OperationError(fmt::format("The leverage is invalid: {}, the contract takes {} to {}",
                                                         leverage, contract->min_leverage, contract->max_leverage)));
        leverage_value = *parsed;
    }

    base::json::Value body = base::json::Value::object();
    body.push("symbol", contract->symbol);
    if (type.kind() == OrderType::Kind::Limit) {
        auto price = positive_price_text(request.price, "price");
        if (!price) return base::fail(OperationError(std::move(price).error()));
        body.push("price", base::json::Value::number_from_text(*price));
    }
    body.push("vol", count_value(contracts));
    if (leverage_value) body.push("leverage", base::json::Value(*leverage_value));
    body.push("side", side_code(request));
    int code = market_type;
    if (type.kind() == OrderType::Kind::Limit) {
        if (request.post_only)
            code = post_only_type;
        else if (request.time_in_force == zv_core::TimeInForce::IOC)
            code = ioc_type;
        else if (request.time_in_force == zv_core::TimeInForce::FOK)
            code = fok_type;
        else
            code = limit_type;
    }
    body.push("type", code);
    body.push("openType", open_type == isolated ? 1 : 2);
    if (closed_position) body.push("positionId", base::json::Value(*closed_position));
    // MEXC's "reduceOnly": "For one-way positions, if you need to only reduce positions, pass in
    // true, and two-way positions will not accept this parameter".
    if (request.reduce_only && !request.hedge_mode) body.push("reduceOnly", base::json::Value(true));
    if (request.client_order_id) body.push("externalOid", request.client_order_id->value);
    return body;
}

template <class Market>
Task<Result<RestResponse>> Client<Market>::send(HttpMethod method, std::string path, QueryParams query,
                                                std::optional<base::json::Value> body, std::string_view operation,
                                                std::string description, LogLevel level) const {
    std::optional<QueryParams> params;
    if (!query.empty()) params = std::move(query);
    auto uri = build_request_uri(core_.base_url(), path, params);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response =
        co_await send_request(core_.rest_client(), method, std::move(*uri), std::move(body), operation, std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    if (level == LogLevel::Info)
        KV_INFO(core_.log_target(), "Raw response from [{}]: {}", operation, response->to_string());
    else
        KV_DEBUG(core_.log_target(), "Raw response from [{}]: {}", operation, response->to_string());
    co_return std::move(*response);
}

template <class Market>
Task<Result<base::json::Value>> Client<Market>::call(HttpMethod method, std::string path, QueryParams query,
                                                     std::optional<base::json::Value> body,
                                                     std::string_view operation, std::string description,
                                                     LogLevel level) const {
    auto response = co_await send(method, std::move(path), std::move(query), std::move(body), operation,
                                  std::move(description), level);
    if (!response) co_return base::fail(std::move(response).error());
    // A refusal in MEXC's envelope has already failed the call at the edge (map_contract_error_code):
    // what comes here is its success envelope, or no answer of MEXC's at all.
    auto answer = base::json::parse(response->content);
    if (!answer || !answer->is_object() || answer->find("success") == nullptr)
        co_return base::fail(OperationError(zv_core::ExchangeError::parsing(
            "Unable to parse answer: not MEXC's {success, code, data} envelope: " + response->content)));
    const base::json::Value* data = answer->find("data");
    co_return data == nullptr ? base::json::Value() : *data;
}

template <class Market>
zv_core::UnifiedOrder<models::OrderRecord> Client<Market>::unified_order(models::OrderRecord record) const {
    auto out = blank_order<models::OrderRecord>(exchange_value);
    out.exchange_order_id = zv_core::ExchangeOrderId(record.order_id);
    out.client_order_id = zv_core::ClientOrderId(record.external_oid);
    out.symbol = record.symbol;
    out.exchange = exchange_value;
    out.side = record.side == open_long || record.side == close_short ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
    out.is_reduce_only = record.side == close_short || record.side == close_long;
    const bool market = record.order_type == market_type || record.order_type == market_to_limit_type;
    out.order_type = market ? OrderType::market() : OrderType::limit();
    switch (record.order_type) {
        case limit_type: out.time_in_force = zv_core::TimeInForce::GTC; break;
        case post_only_type: out.time_in_force = zv_core::TimeInForce::PostOnly; break;
        case ioc_type: out.time_in_force = zv_core::TimeInForce::IOC; break;
        case fok_type: out.time_in_force = zv_core::TimeInForce::FOK; break;
        default: break;
    }
    if (!market) out.price = record.price;
    out.quantity = quantity_of(record.symbol, record.vol);
    out.orig = std::move(record);
    return out;
}

template <class Market>
Task<Result<std::pair<zv_core::OrderRequest, std::optional<std::uint64_t>>>> Client<Market>::as_close(
    zv_core::OrderRequest request) const {
    using Close = std::pair<zv_core::OrderRequest, std::optional<std::uint64_t>>;
    if (!request.reduce_only || !extra(request, "openType").empty()) co_return Close{std::move(request), std::nullopt};
    const models::SymbolInfoResult* contract = find_contract(request.currency_pair);
    if (contract == nullptr)
        co_return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    QueryParams query;
    query["symbol"] = contract->symbol;
    auto data = co_await call(HttpMethod::Get, "/api/v1/private/position/open_positions", std::move(query),
                              std::nullopt, "place_order", "Get the position a close reduces");
    if (!data) co_return base::fail(unread_close(data.error()));
    auto records = read_data<std::vector<models::PositionRecord>>(*data, "positions");
    if (!records) co_return base::fail(unread_close(records.error()));
    // A buy closes the short (positionType 2), a sell the long (1).
    const std::uint64_t closed_type = request.side == zv_core::OrderSide::Buy ? 2 : 1;
    const auto held = std::find_if(records->begin(), records->end(), [&](const models::PositionRecord& record) {
        return record.symbol == contract->symbol && record.position_type == closed_type && record.hold_vol > 0;
    });
    if (held == records->end())
        co_return base::fail(OperationError(fmt::format(
            "{} holds no {} position of {} for this reduce-only order to close: MEXC takes a close's open type "
            "(isolated or cross) from the position it closes; nothing was sent",
            zv_core::to_string(exchange_value), closed_type == 1 ? "long" : "short", contract->symbol)));
    if (held->open_type != 1 && held->open_type != 2)
        co_return base::fail(unread_close(OperationError(zv_core::ExchangeError::parsing(fmt::format(
            "Unable to parse positions: the {} position of {} has open type {}, neither 1 (isolated) nor 2 (cross)",
            closed_type == 1 ? "long" : "short", contract->symbol, held->open_type)))));
    zv_core::ExtraParams extra_params = request.extra_params.value_or(zv_core::ExtraParams{});
    extra_params["openType"] = held->open_type == 1 ? std::string(isolated) : std::string(cross);
    // An isolated order names its leverage: the position's own, unless the caller gave one.
    if (held->open_type == 1 && extra(request, "leverage").empty()) {
        if (!(held->leverage >= 1) || held->leverage != std::floor(held->leverage))
            co_return base::fail(unread_close(OperationError(zv_core::ExchangeError::parsing(
                fmt::format("Unable to parse positions: the isolated position of {} has leverage {}, not a whole "
                            "number of at least 1",
                            contract->symbol, message_number<Market>(held->leverage))))));
        extra_params["leverage"] = number_text(held->leverage);
    }
    request.extra_params = std::move(extra_params);
    // The account's mode is the one its position was read in (positionMode 1 hedge, 2 one-way),
    // whatever the caller took it to be: it decides whether the close says reduceOnly.
    request.hedge_mode = held->position_mode != 2;
    std::optional<std::uint64_t> position_id;
    if (held->position_id != 0) position_id = held->position_id;
    co_return Close{std::move(request), position_id};
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<base::json::Value>>> Client<Market>::place_order(zv_core::OrderRequest asked) const {
    // What cannot be sent is refused before the close's position is read.
    if (auto body = order_body(asked); !body) co_return base::fail(std::move(body).error());
    auto closing = co_await as_close(std::move(asked));
    if (!closing) co_return base::fail(std::move(closing).error());
    zv_core::OrderRequest request = std::move(closing->first);
    auto body = order_body(request, closing->second);
    if (!body) co_return base::fail(std::move(body).error());
    auto data = co_await call(HttpMethod::Post, "/api/v1/private/order/submit", {}, std::move(*body), "place_order",
                              "Place order for " + request.debug());
    if (!data) co_return base::fail(std::move(data).error());
    // MEXC answers the order's id: as "data" itself, or as its "orderId".
    const base::json::Value* id = data->is_object() ? data->find("orderId") : &*data;
    std::string text;
    if (id != nullptr)
        if (auto read = binance::models::read_id_text(*id)) text = std::move(*read);
    if (text.empty())
        co_return base::fail(OperationError(zv_core::ExchangeError::parsing(
            "Unable to parse order: the placement answer names no order id: " + base::json::write(*data))));
    auto out = blank_order<base::json::Value>(exchange_value);
    out.exchange_order_id = zv_core::ExchangeOrderId(std::move(text));
    if (request.client_order_id) out.client_order_id = *request.client_order_id;
    const models::SymbolInfoResult* contract = find_contract(request.currency_pair);
    out.symbol = contract->symbol;
    out.side = request.side;
    out.order_type = request.order_type;
    out.time_in_force = request.post_only ? zv_core::TimeInForce::PostOnly : request.time_in_force;
    out.exchange = exchange_value;
    if (request.order_type.kind() == OrderType::Kind::Limit) out.price = request.price;
    out.quantity = request.quantity;
    out.is_reduce_only = request.reduce_only;
    out.orig = std::move(*data);
    co_return out;
}

template <class Market>
Task<Result<binance::algo::Found>> Client<Market>::find_placed(zv_core::OrderRequest request) const {
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return binance::algo::Found();
    const std::string client_id = request.client_order_id->value;
    const models::SymbolInfoResult* contract = find_contract(request.currency_pair);
    if (contract == nullptr) co_return binance::algo::Found();
    // The client id travels in the path: escaped, it can never name another path.
    auto data = co_await call(HttpMethod::Get,
                              "/api/v1/private/order/external/" + signing::percent_encode(contract->symbol) + "/" +
                                  signing::percent_encode(client_id),
                              {}, std::nullopt, "place_order", "Query order");
    if (!data) co_return base::fail(std::move(data).error());
    if (data->is_null()) co_return binance::algo::Found();
    auto record = read_data<models::OrderRecord>(*data, "order");
    if (!record) co_return base::fail(std::move(record).error());
    if (record->external_oid != client_id) co_return binance::algo::Found();
    const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(record->create_time));
    co_return binance::algo::Found(placement_fate::Held<base::json::Value>{
        batch_entries::with_written_orig(unified_order(std::move(*record))), created});
}

template <class Market>
Result<zv_core::UnifiedOrderUpdate> Client<Market>::order_update_of(
    const zv_core::CurrencyPair& pair, const placement_fate::Held<base::json::Value>& found) const {
    using zv_core::OrderStatus;
    const double quantity = found.order.quantity.value_or(0.0);
    if (!(quantity > 0)) return placement_fate::update_of_found(exchange_value, pair, found, {});
    const base::json::Value& record = found.order.orig;
    const std::optional<double> state = placement_fate::record_number(record, "state");
    const std::optional<double> vol = placement_fate::record_number(record, "vol");
    const std::optional<double> deal = placement_fate::record_number(record, "dealVol");
    const std::optional<double> filled =
        vol && deal ? placement_fate::share_of(quantity, *deal, *vol) : std::optional<double>();
    if (!state || !filled)
        return base::fail(OperationError(fmt::format("{} order {}: its state or its fill cannot be read",
                                                     zv_core::enum_name(exchange_value),
                                                     found.order.exchange_order_id.value)));
    placement_fate::Progress progress{placement_fate::open_status(*filled), *filled};
    if (*state == 3) progress = {OrderStatus::Filled, quantity};
    else if (*state == 4) progress.status = placement_fate::ended_status(*filled, quantity);
    else if (*state == 5) progress.status = OrderStatus::Rejected;
    else if (*state != 1 && *state != 2)
        return base::fail(OperationError(fmt::format("{} order {}: state {} is unknown", zv_core::enum_name(exchange_value),
                                                     found.order.exchange_order_id.value, *state)));
    if (const std::optional<double> updated = placement_fate::record_number(record, "updateTime"))
        progress.updated = placement_fate::created_at_millis(std::llround(*updated));
    return placement_fate::update_of_found(exchange_value, pair, found, progress);
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<base::json::Value>>> Client<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto out = blank_order<base::json::Value>(exchange_value);
    out.exchange = exchange_value;
    const std::string description = "Cancel order";
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id)) {
        // POST /api/v1/private/order/cancel: a list of order ids, answered by one verdict each.
        base::json::Value ids = base::json::Value::array();
        ids.push_back(base::json::Value(id->value));
        auto data = co_await call(HttpMethod::Post, "/api/v1/private/order/cancel", {}, std::move(ids), "cancel_order",
                                  description);
        if (!data) co_return base::fail(std::move(data).error());
        auto verdict = cancel_verdict(*data, id->value);
        if (!verdict) co_return base::fail(std::move(verdict).error());
        out.exchange_order_id = *id;
        out.orig = std::move(*verdict);
    } else {
        const auto& client_id = std::get<zv_core::ClientOrderId>(request.order_id);
        if (!request.currency_pair)
            co_return base::fail(OperationError("A cancel by client id names its currency pair"));
        const models::SymbolInfoResult* contract = find_contract(*request.currency_pair);
        if (contract == nullptr)
            co_return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair->debug()));
        base::json::Value body = base::json::Value::object();
        body.push("symbol", contract->symbol);
        body.push("externalOid", client_id.value);
        auto data = co_await call(HttpMethod::Post, "/api/v1/private/order/cancel_with_external", {}, std::move(body),
                                  "cancel_order", description);
        if (!data) co_return base::fail(std::move(data).error());
        out.exchange_order_id = zv_core::ExchangeOrderId("");
        out.client_order_id = client_id;
        out.symbol = contract->symbol;
        out.orig = std::move(*data);
    }
    if (request.currency_pair)
        if (const models::SymbolInfoResult* contract = find_contract(*request.currency_pair)) out.symbol = contract->symbol;
    co_return out;
}

template <class Market>
Task<Result<base::Unit>> Client<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                          std::optional<zv_core::ExtraParams>) const {
    const models::SymbolInfoResult* contract = find_contract(pair);
    if (contract == nullptr) co_return base::fail(OperationError("This currency pair is invalid: " + pair.debug()));
    base::json::Value body = base::json::Value::object();
    body.push("symbol", contract->symbol);
    auto response = co_await send(HttpMethod::Post, "/api/v1/private/order/cancel_all", {}, std::move(body),
                                  "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    // Done only on MEXC's success envelope: any other answer is no proof the orders were cancelled.
    co_return cancel_all_outcome::read_done("cancel_all_orders", response->content, contract_cancel_all_done);
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<models::OrderRecord>>>> Client<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    using Order = zv_core::UnifiedOrder<models::OrderRecord>;
    std::string path(open_orders_lane);
    if (pair) {
        const models::SymbolInfoResult* contract = find_contract(*pair);
        if (contract == nullptr) co_return base::fail(OperationError("This currency pair is invalid: " + pair->debug()));
        path += "/" + signing::percent_encode(contract->symbol);
    }
    const auto read = [&](std::uint64_t number) -> Task<Result<pages::Page<Order>>> {
        QueryParams query{{"page_num", std::to_string(number)}, {"page_size", std::to_string(open_orders_page)}};
        auto data = co_await call(HttpMethod::Get, path, std::move(query), std::nullopt, "get_open_orders",
                                  "Get open orders");
        if (!data) co_return base::fail(std::move(data).error());
        auto records = read_data<std::vector<models::OrderRecord>>(*data, "order");
        if (!records) co_return base::fail(std::move(records).error());
        pages::Page<Order> page;
        page.asked = open_orders_page;
        for (models::OrderRecord& record : *records) page.entries.push_back(unified_order(std::move(record)));
        co_return page;
    };
    co_return co_await pages::every_numbered<Order>(exchange_value, "open order",
                                                    open_orders_budget.paced(*pace_,
                                                                             open_orders_lane),
                                                    read,
                                                    [](const Order& order) { return order.exchange_order_id.value; });
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    if (pair) {
        const models::SymbolInfoResult* contract = find_contract(*pair);
        if (contract == nullptr) co_return base::fail(OperationError("This currency pair is invalid: " + pair->debug()));
        query["symbol"] = contract->symbol;
    }
    auto data = co_await call(HttpMethod::Get, "/api/v1/private/position/open_positions", std::move(query),
                              std::nullopt, "get_open_positions", "Get open positions");
    if (!data) co_return base::fail(std::move(data).error());
    auto records = read_data<std::vector<models::PositionRecord>>(*data, "positions");
    if (!records) co_return base::fail(std::move(records).error());
    std::vector<zv_core::UnifiedPosition> out;
    for (const models::PositionRecord& record : *records) {
        auto contract = symbol_info_.find(record.symbol);
        if (contract == symbol_info_.end())
            co_return base::fail(OperationError("A position names a contract the list does not hold: " + record.symbol));
        zv_core::UnifiedPosition position;
        position.symbol = zv_core::CurrencyPair(contract->second.base_asset, contract->second.quote_asset);
        position.quantity = quantity_of(record.symbol, record.hold_vol);
        position.entry_price = record.open_avg_price;
        position.value = position.quantity * record.hold_avg_price;
        position.cumulative_realized_pnl = record.realised;
        position.liquidation_price = record.liquidate_price;
        const bool long_side = record.position_type == 1;
        const bool hedge = record.position_mode != 2;
        position.position_side = hedge ? (long_side ? zv_core::PositionSide::HedgeLong : zv_core::PositionSide::HedgeShort)
                                       : (long_side ? zv_core::PositionSide::OneWayLong : zv_core::PositionSide::OneWayShort);
        if (record.open_type == 1) position.margin = zv_core::PositionMargin::Isolated;
        if (record.open_type == 2) position.margin = zv_core::PositionMargin::Cross;
        position.initial_margin = record.im;
        position.leverage = record.leverage;
        position.exchange = exchange_value;
        if (record.update_time > 0)
            if (auto at = base::time::from_unix_millis(static_cast<std::int64_t>(record.update_time)))
                position.updated_time = *at;
        out.push_back(std::move(position));
    }
    co_return out;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> Client<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto data = co_await call(HttpMethod::Get, "/api/v1/private/account/assets", {}, std::nullopt,
                              "get_account_balance", "Get wallet balance", LogLevel::Info);
    if (!data) co_return base::fail(std::move(data).error());
    auto records = read_data<std::vector<models::AssetRecord>>(*data, "balance");
    if (!records) co_return base::fail(std::move(records).error());
    std::vector<zv_core::UnifiedBalance> out;
    for (const models::AssetRecord& record : *records) {
        zv_core::UnifiedBalance balance;
        balance.exchange = exchange_value;
        balance.coin = record.currency;
        balance.wallet_balance = record.cash_balance;
        balance.available_balance = record.available_balance;
        balance.margin_balance = record.equity;
        balance.initial_margin = record.position_margin;
        out.push_back(std::move(balance));
    }
    co_return out;
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> Client<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    const models::SymbolInfoResult* contract = find_contract(pair);
    if (contract == nullptr) co_return base::fail(OperationError("This currency pair is invalid: " + pair.debug()));
    QueryParams query;
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) query["limit"] = limit->second;
    auto data = co_await call(HttpMethod::Get, "/api/v1/contract/depth/" + signing::percent_encode(contract->symbol),
                              std::move(query), std::nullopt, "get_order_book_snapshot",
                              "Order book for '" + pair.to_string() + "'");
    if (!data) co_return base::fail(std::move(data).error());
    auto depth = read_data<models::DepthRecord>(*data, "order book");
    if (!depth) co_return base::fail(std::move(depth).error());
    const auto levels = [&](const std::vector<std::vector<double>>& side) -> Result<std::vector<zv_core::UnifiedOrderBookLevel>> {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        for (const std::vector<double>& level : side) {
            if (level.size() < 2)
                return base::fail(OperationError(zv_core::ExchangeError::parsing(
                    "Unable to parse order book: a level without its price and volume")));
            out.push_back({level[0], quantity_of(contract->symbol, level[1]), std::nullopt});
        }
        return out;
    };
    auto bids = levels(depth->bids);
    if (!bids) co_return base::fail(std::move(bids).error());
    auto asks = levels(depth->asks);
    if (!asks) co_return base::fail(std::move(asks).error());
    zv_core::UnifiedOrderBook book;
    book.symbol = std::move(pair);
    book.bids = std::move(*bids);
    book.asks = std::move(*asks);
    if (depth->version > 0) book.update_id = depth->version;
    book.timestamp = base::time::now();
    if (depth->timestamp > 0)
        if (auto at = base::time::from_unix_millis(static_cast<std::int64_t>(depth->timestamp))) book.timestamp = *at;
    book.exchange = exchange_value;
    co_return book;
}

template <class Market>
Result<models::SymbolInfoMap> Client<Market>::get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair,
                                                              const std::optional<zv_core::ExtraParams>&) const {
    if (!pair) return unified_symbol_info_;
    const std::string key = pair->to_exchange_symbol(exchange_value);
    auto found = unified_symbol_info_.find(key);
    if (found == unified_symbol_info_.end())
        return base::fail(OperationError("Unable to find symbol info for " + key));
    return models::SymbolInfoMap{*found};
}

template class Client<LinearMarket>;
template class Client<InverseMarket>;
template base::Outcome<models::SymbolInfoMap> to_unified_symbol_info<LinearMarket>(
    const std::vector<models::SymbolInfoResult>&);
template base::Outcome<models::SymbolInfoMap> to_unified_symbol_info<InverseMarket>(
    const std::vector<models::SymbolInfoResult>&);

Task<client::RestClientOutcome> build_linear_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client<LinearMarket>>(std::move(inputs));
}

Task<client::RestClientOutcome> build_inverse_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client<InverseMarket>>(std::move(inputs));
}

}  // namespace zv_exchanges::mexc::contract::rest
