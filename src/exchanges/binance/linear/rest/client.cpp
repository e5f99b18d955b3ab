#include "exchanges/binance/linear/rest/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/binance/algo.hpp"

namespace zv_exchanges::binance::linear::rest {

const MarketSpec market{ApiType::LinearContract, zv_core::Exchange::BinanceLinear, log_target,
                        "/fapi/v1/exchangeInfo"};

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BinanceLinear;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "closePosition", "activationPrice", "callbackRate", "stopPrice", "workingType", "priceProtect", "newOrderRespType"};

std::string symbol_of(const zv_core::CurrencyPair& pair) { return pair.to_exchange_symbol(exchange_value); }

}  // namespace

Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    const std::string symbol = request.currency_pair.join(std::nullopt);
    params["symbol"] = symbol;
    auto filters = placement_filters(symbols, symbol, request.currency_pair,
                                     {{&FilterValues::min_price, "no min_price"},
                                      {&FilterValues::max_price, "no max_price"},
                                      {&FilterValues::market_min_qty, "no market_min_qty"},
                                      {&FilterValues::market_max_qty, "no market_max_qty"},
                                      {&FilterValues::min_qty, "no min_qty"},
                                      {&FilterValues::max_qty, "no max_qty"},
                                      {&FilterValues::min_notional, "no min_notional"}});
    if (!filters) return base::fail(std::move(filters).error());
    // A close-all stop sends no quantity: none is checked, whatever the caller gives beside it.
    const bool close_all = binance::models::closes_whole_position(request);
    if (auto refused = close_all_refusal(request)) return base::fail(std::move(*refused));
    std::optional<CheckedQuantity> checked;
    if (!close_all) {
        auto quantity = check_quantity(*filters, request.quantity, notional_price(request), true, request.reduce_only);
        if (!quantity) return base::fail(std::move(quantity).error());
        checked = *quantity;
    }

    using Kind = zv_core::OrderType::Kind;
    const zv_core::OrderType& type = request.order_type;
    switch (type.kind()) {
        case Kind::Market: params["quantity"] = KV_TRY(finite_number_text(checked->truncated, "quantity")); break;
        case Kind::Limit:
            params["price"] = KV_TRY(positive_price_text(request.price, "price"));
            params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
            params["timeInForce"] = request.post_only
                                        ? "GTX"
                                        : zv_core::to_exchange_string(request.time_in_force, exchange_value);
            break;
        case Kind::StopMarket:
            // A stop closes the quantity asked for; closing the whole position is the caller's
            // explicit choice ("closePosition" in the extra parameters), which sends none.
            if (checked) params["quantity"] = KV_TRY(finite_number_text(checked->truncated, "quantity"));
            params["stopPrice"] = KV_TRY(finite_number_text(type.trigger_price(), "trigger price"));
            break;
        case Kind::StopLimit:
            params["stopPrice"] = KV_TRY(finite_number_text(type.trigger_price(), "trigger price"));
            params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
            params["price"] = KV_TRY(positive_price_text(request.price, "price"));
            break;
        default: break;
    }
    if (request.reduce_only && !request.hedge_mode) params["reduceOnly"] = "true";
    params["positionSide"] = binance::models::hedge_position_side(request).value_or("BOTH");
    params["side"] = zv_core::to_exchange_string(request.side, exchange_value);
    params["type"] = binance::models::futures_order_type_text(type, request.side);
    if (request.extra_params) {
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    }
    as_close_all(params);
    return params;
}

Result<QueryParams> placement_query(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
    auto params = order_params(symbols, request);
    if (!params || !algo::is_conditional(request.order_type)) return params;
    return algo::placement_params(std::move(*params));
}

// ---- construction ------------------------------------------------------------------------------

Task<BuildResult<Client>> Client::create(ClientInputs inputs) {
    return build<Client>(market, std::move(inputs), &models::SymbolInfoResult::symbols,
                         &models::to_unified_symbol_info);
}

// ---- single orders -----------------------------------------------------------------------------

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto params = placement_query(symbol_info(), request);
    if (params) KV_DEBUG(log_target, "{}", base::text::debug(*params));
    const bool conditional = algo::is_conditional(request.order_type);
    if (params && request.client_order_id) placed_->note(request.client_order_id->value, conditional);
    if (!conditional)
        co_return co_await place_unified<models::CreateOrderResult>(core_, "/fapi/v1/order", std::move(description),
                                                                    std::move(params), UriRecord::Plain);
    if (!params) co_return base::fail(std::move(params).error());
    auto placed = co_await algo::place(core_, algo::usd_m, std::move(*params), std::move(description));
    if (!placed) co_return base::fail(std::move(placed).error());
    co_return binance::models::into_unified_order(algo::to_create_result<models::CreateOrderResult>(*placed),
                                                  exchange_value);
}

Task<Result<std::optional<algo::HeldForUpdate<models::GetOrderResult>>>> Client::find_record(
    zv_core::OrderRequest request) const {
    algo::PlainLookUp plain = algo::joined_symbol_look_up("/fapi/v1/order", request);
    co_return co_await algo::find_held<models::GetOrderResult, models::CreateOrderResult>(
        core_, std::move(plain), algo::usd_m, std::move(request));
}

Task<Result<algo::Found>> Client::find_placed(
    zv_core::OrderRequest request) const {
    algo::PlainLookUp plain = algo::joined_symbol_look_up("/fapi/v1/order", request);
    co_return co_await algo::find_placed<models::GetOrderResult, models::CreateOrderResult>(
        core_, std::move(plain), &algo::usd_m, std::move(request));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(symbol_required)));
    std::string symbol = request.currency_pair->join(std::nullopt);
    // The plain cancel borrows `symbol`, which lives until the awaited call ends: g++ 12 frees a
    // string captured by value in a lambda handed to a coroutine twice.
    co_return co_await algo::cancel_either<models::CancelOrderResult>(
        core_, algo::usd_m, *placed_, std::move(request.order_id),
        [this, &symbol](zv_core::OrderId id) {
            return cancel_unified<models::CancelOrderResult>("/fapi/v1/order", symbol, std::move(id));
        },
        plain_conversion<models::CancelOrderResult>(core_));
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    std::string symbol = pair.join(std::nullopt);
    // Both services are asked even when the first fails: what can be cancelled is.
    auto plain = co_await cancel_all("/fapi/v1/allOpenOrders", symbol, futures_cancel_all_done);
    auto conditional = co_await algo::cancel_all(core_, algo::usd_m, std::move(symbol));
    co_return both_cancelled(std::move(plain), std::move(conditional));
}

Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    return replace_one<models::ReplaceOrderResult>(core_, "/fapi/v1/order", std::move(request));
}

// ---- queries -----------------------------------------------------------------------------------

Task<Result<std::vector<binance::models::PositionRisk>>> Client::position_information(
    std::optional<std::string> symbol) const {
    return position_records<binance::models::PositionRisk>("/fapi/v2/positionRisk", std::move(symbol));
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    std::optional<std::string> symbol;
    if (pair) symbol = pair->join(std::nullopt);
    auto positions = co_await position_information(std::move(symbol));
    if (!positions) co_return base::fail(std::move(positions).error());
    co_return co_await unified_positions(*positions);
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    std::optional<std::string> symbol;
    if (pair) symbol = symbol_of(*pair);
    auto orders =
        co_await open_orders<models::GetOrderResult>(core_, "/fapi/v1/openOrders", symbol_query(symbol));
    if (!orders) co_return base::fail(std::move(orders).error());
    auto conditional = co_await algo::open_orders(core_, algo::usd_m, std::move(symbol));
    if (!conditional) co_return base::fail(std::move(conditional).error());
    for (const algo::AlgoOrder& order : *conditional)
        orders->push_back(binance::models::into_unified_order(algo::to_open_order<models::GetOrderResult>(order),
                                                              exchange_value));
    co_return std::move(*orders);
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto account = co_await core_.fetch<models::GetBalanceResult>(HttpMethod::Get, "/fapi/v2/account", {},
                                                                  Signing::Signed, "get_account_balance",
                                                                  "Get wallet balance", "Unable to parse order: ",
                                                                  LogLevel::Info);
    if (!account) co_return base::fail(std::move(account).error());
    co_return models::to_unified_balances(std::move(*account), exchange_value);
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const auto depths = zv_core::order_book_depths(exchange_value);
    QueryParams params;
    params["symbol"] = symbol_of(pair);
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core_.fetch<binance::models::OrderBookSnapshot>(
        HttpMethod::Get, "/fapi/v1/depth", std::move(params), Signing::Unsigned, "get_order_book_snapshot",
        std::move(description), "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    snapshot->symbol = symbol_of(pair);
    auto book = binance::models::to_unified_order_book(*snapshot, unified_symbol_info(), exchange_value);
    if (!book) co_return base::fail(Error(std::move(book).error()));
    co_return std::move(*book);
}

Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair pair) const {
    std::string description = "Get Funding Rate for '" + pair.to_string() + "'";
    QueryParams params;
    params["symbol"] = symbol_of(pair);
    auto data = co_await core_.fetch<models::FundingRateData>(HttpMethod::Get, "/fapi/v1/premiumIndex",
                                                              std::move(params), Signing::Unsigned,
                                                              "get_funding_rate", std::move(description),
                                                              "Unable to parse funding rate: ");
    if (!data) co_return base::fail(std::move(data).error());
    auto rate = models::to_unified_funding_rate(*data, exchange_value, unified_symbol_info());
    if (!rate) co_return base::fail(Error(std::move(rate).error()));
    co_return std::move(*rate);
}

// ---- batches -----------------------------------------------------------------------------------

Task<Result<BatchOrders>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    return algo::place_batch<models::CreateOrderResult>(
        *this, algo::usd_m, *placed_, "/fapi/v1/batchOrders", std::move(requests),
        [this](const zv_core::OrderRequest& request) { return order_params(symbol_info(), request); },
        plain_conversion<models::CreateOrderResult>(core_), symbol_of);
}

Task<Result<BatchOrders>> Client::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    auto entries = co_await cancel_batch<models::CancelOrderResult>(core_, "/fapi/v1/batchOrders", requests);
    if (!entries) co_return base::fail(std::move(entries).error());
    // The batch reaches plain orders only: a stop in it is cancelled in the algo service.
    co_return co_await algo::with_stops_cancelled(
        std::move(*entries), requests,
        [this](const zv_core::CancelOrderRequest& request) { return cancel_order(request); });
}

Task<Result<BatchOrders>> Client::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    return replace_batch<models::ReplaceOrderResult>(core_, "/fapi/v1/batchOrders", std::move(requests));
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::linear::rest
