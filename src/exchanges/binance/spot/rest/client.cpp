/*
 * Builds and sends Binance spot orders and cancels, and reads open orders, balances and order
 * books, mostly by binding shared helpers to spot paths and types. The densest path is placement:
 * order_params checks a request against the symbol's filters and turns it into query parameters,
 * with order_type_text choosing the type, and place_order hands the outcome to place_unified.
 * Methods are const and return tasks that work on the client's core_, so the client has to outlive
 * them. Failures come back as Result values.
 */
#include "exchanges/binance/spot/rest/client.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/binance/algo.hpp"
#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance::spot::rest {

const MarketSpec market{ApiType::Spot, zv_core::Exchange::BinanceSpot, log_target, "/api/v3/exchangeInfo"};

namespace {

// Keys a caller may add through extra_params; order_params drops any other key. The count has to
// match the list, since a larger one would silently add empty keys.
constexpr std::array<std::string_view, 7> passed_extra_params{
    "quoteOrderQty", "strategyId", "strategyType", "stopPrice", "trailingDelta", "icebergQty", "newOrderRespType"};

std::string upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

/// Binance spot's "timeInForce" of a limit kind: GTC, IOC or FOK (a post-only order goes out as
/// LIMIT_MAKER, which takes none).
std::string time_in_force_text(zv_core::TimeInForce time_in_force) {
    using zv_core::TimeInForce;
    // Every value other than IOC and FOK falls through to GTC, so a new time in force would also
    // go out as GTC until it is given a branch here.
    if (time_in_force == TimeInForce::IOC || time_in_force == TimeInForce::FOK) return zv_core::as_str(time_in_force);
    return "GTC";
}

}  // namespace

// Maps the order kind, with side and trigger direction for stops, to Binance's "type" text.
// order_params reads the returned text back to decide on "timeInForce", so the two have to agree
// on the spelling of LIMIT_MAKER.
Result<std::string> order_type_text(const zv_core::OrderRequest& request) {
    using Kind = zv_core::OrderType::Kind;
    const zv_core::OrderType& type = request.order_type;
    switch (type.kind()) {
        case Kind::Market: return std::string("MARKET");
        case Kind::Limit:
            // Post-only can be asked for by the flag or by the time in force; either one alone
            // turns a limit order into LIMIT_MAKER.
            if (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly)
                return std::string("LIMIT_MAKER");
            return std::string("LIMIT");
        case Kind::LimitMaker: return std::string("LIMIT_MAKER");
        case Kind::StopMarket:
            // The side matters as much as the direction: a sell triggered by a rising price takes
            // profit, while a sell triggered by a falling one stops a loss. For a buy it is the
            // other way round.
            return std::string(binance::models::is_take_profit(request.side, type.trigger_direction()) ? "TAKE_PROFIT"
                                                                                                      : "STOP_LOSS");
        case Kind::StopLimit:
            return std::string(binance::models::is_take_profit(request.side, type.trigger_direction())
                                   ? "TAKE_PROFIT_LIMIT"
                                   : "STOP_LOSS_LIMIT");
        // A kind without a case ends in the error below instead of a fallback type, so a new kind
        // is refused until it is mapped.
        default: break;
    }
    return base::fail(Error("Binance spot has no order type for " + zv_core::as_str(type)));
}

// Validates first and fills in the rest after, returning at the first failure, so a caller gets
// either a complete parameter set or an error. The caller's extras are copied last.
Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request,
                                 std::span<const std::string_view> passed_extras) {
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    const std::string symbol = request.currency_pair.join(std::nullopt);
    params["symbol"] = symbol;
    // The filters listed here are dereferenced below without another check, so a filter has to be
    // in this list before the code can use it.
    auto checked = placement_filters(symbols, symbol, request.currency_pair,
                                     {{&FilterValues::market_min_qty, "no market_min_qty"},
                                      {&FilterValues::market_max_qty, "no market_max_qty"},
                                      {&FilterValues::min_price, "no min_price"},
                                      {&FilterValues::max_price, "no max_price"},
                                      {&FilterValues::min_qty, "no min_qty"},
                                      {&FilterValues::max_qty, "no max_qty"},
                                      {&FilterValues::min_notional, "no min_notional"}});
    if (!checked) return base::fail(std::move(checked).error());
    const FilterValues& filters = *checked;
    const double quantity = request.quantity;
    // A market order given no price is left to Binance's own notional filter (it is sent in base
    // units either way), and so is one on a symbol whose NOTIONAL filter holds market orders to no
    // minimum ("applyMinToMarket" false).
    const bool market_exempt = request.order_type.kind() == zv_core::OrderType::Kind::Market &&
                               filters.min_notional_applies_to_market == false;
    // No value here means the minimum notional is not checked at all. Otherwise a quantity of 0.5
    // valued at 10 is worth 5 and fails a minimum of 10.
    const std::optional<double> valued_at = market_exempt ? std::nullopt : notional_price(request);
    // The range is written as a negated "all hold" so that a NaN quantity, for which every
    // comparison is false, is refused too. Flipping it into "less than or greater than" tests
    // would let NaN through.
    if (!(quantity >= *filters.min_qty && quantity <= *filters.max_qty && quantity >= *filters.market_min_qty &&
          quantity <= *filters.market_max_qty && (!valued_at || reaches_minimum_value(quantity, *valued_at, *filters.min_notional))))
        return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                            debug_number(quantity), debug_number(*filters.min_qty),
                                            debug_number(*filters.max_qty))));
    // The decimals of the minimum quantity set the precision sent: with a minimum of 0.001 there
    // are three places, so 0.12345 goes out as 0.123. A quantity that passed the range check
    // cannot be cut below the minimum, which itself fits in those places.
    auto places = zv_core::utils::decimal_places(*filters.min_qty);
    if (!places) return base::fail(Error(std::move(places).error()));
    auto cut = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!cut) return base::fail(Error(std::move(cut).error()));
    // Binance reads "quantity" in base units for a market buy too: the cut quantity goes out as is,
    // and a "quoteOrderQty" beside it would size the buy in the quote coin instead.
    if (auto unsized = check_no_quote_sizing(request, "quoteOrderQty"); !unsized)
        return base::fail(Error(std::move(unsized).error()));
    params["quantity"] = KV_TRY(finite_number_text(*cut, "quantity"));
    // Binance expects BUY or SELL in capitals.
    params["side"] = upper(zv_core::as_str(request.side));
    params["type"] = KV_TRY(order_type_text(request));
    using Kind = zv_core::OrderType::Kind;
    const zv_core::OrderType& type = request.order_type;
    // Reading the chosen type back covers a LimitMaker kind and a post-only limit alike, without
    // repeating the conditions of order_type_text.
    const bool maker = params["type"] == "LIMIT_MAKER";
    if (type.kind() == Kind::Limit || type.kind() == Kind::LimitMaker || type.kind() == Kind::StopLimit)
        params["price"] = KV_TRY(positive_price_text(request.price, "price"));
    // Both stop kinds send the trigger price; a StopLimit sends it beside its limit "price".
    if (type.is_stop()) params["stopPrice"] = KV_TRY(finite_number_text(type.trigger_price(), "trigger price"));
    // A maker-only order takes no time in force; the limit kinds take theirs.
    if (!maker && (type.kind() == Kind::Limit || type.kind() == Kind::StopLimit))
        params["timeInForce"] = time_in_force_text(request.time_in_force);
    // Extras overwrite what was set above under the same key: a "stopPrice" given by the caller
    // replaces the trigger price.
    if (request.extra_params)
        for (std::string_view key : passed_extras)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    return params;
}

// The core and symbol map are held by reference across the co_await, so both must stay alive until
// the task finishes.
Task<Result<zv_core::UnifiedOrderBook>> spot_order_book(const ClientCore& core,
                                                        const models::SymbolInfoMap& unified_symbol_info,
                                                        zv_core::CurrencyPair pair,
                                                        std::optional<zv_core::ExtraParams> extra_params) {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const std::string symbol = pair.to_exchange_symbol(core.exchange());
    const auto depths = zv_core::order_book_depths(core.exchange());
    QueryParams params;
    params["symbol"] = symbol;
    // Asks for the deepest supported book by default. The list of depths must not be empty,
    // because the result of max_element is dereferenced directly.
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    // Only "limit" is read from the extras; other keys are ignored.
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core.fetch<binance::models::OrderBookSnapshot>(
        HttpMethod::Get, "/api/v3/depth", std::move(params), Signing::Unsigned, "get_order_book_snapshot",
        std::move(description), "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    // Binance's depth reply does not name its symbol, so it is filled in before the conversion,
    // which is handed the symbol map.
    snapshot->symbol = symbol;
    auto book = binance::models::to_unified_order_book(*snapshot, unified_symbol_info, core.exchange());
    if (!book) co_return base::fail(Error(std::move(book).error()));
    co_return std::move(*book);
}

Task<BuildResult<Client>> Client::create(ClientInputs inputs) {
    return build<Client>(market, std::move(inputs), &models::SymbolInfoResult::symbols, &spot_symbols<market>);
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    // The parameters are passed on as an unopened Result, so an order refused by order_params
    // reaches place_unified as an error.
    co_return co_await place_unified<models::CreateOrderResult>(
        core_, "/api/v3/order", std::move(description), order_params(symbol_info(), request, passed_extra_params));
}

Task<Result<algo::Found>> Client::find_placed(
    zv_core::OrderRequest request) const {
    // The look-up is built from the request before the request is moved into the search below; the
    // order must stay.
    algo::PlainLookUp plain = algo::joined_symbol_look_up("/api/v3/order", request);
    co_return co_await algo::find_placed<models::GetOrderResult>(core_, std::move(plain), nullptr, std::move(request));
}

bool Client::outcome_unknown(const OperationError& error) { return algo::outcome_unknown(error); }

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    return cancel_of_pair<models::CancelOrderResult>(core_, "/api/v3/order", std::move(request));
}

// The extra parameters are ignored. Awaiting here keeps the temporary symbol string alive until
// the cancel has finished.
Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    co_return co_await cancel_all_of_spot_book("/api/v3/openOrders", pair.join(std::nullopt));
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return spot_open_orders(core_, std::move(pair), std::move(extra_params));
}

// Fails at once for any pair, without sending a request.
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(Error("Rest API does not support get open positions!"));
}

// Neither argument is used, so a list of currencies does not narrow the result.
Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    return spot_wallet_balance(core_);
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return spot_order_book(core_, unified_symbol_info(), std::move(pair), std::move(extra_params));
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::spot::rest
