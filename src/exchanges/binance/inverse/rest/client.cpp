#include "exchanges/binance/inverse/rest/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "exchanges/shared/conversions.hpp"

namespace zv_exchanges::binance::inverse::rest {

const MarketSpec market{ApiType::InverseContract, zv_core::Exchange::BinanceInverse, log_target,
                        "/dapi/v1/exchangeInfo"};

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BinanceInverse;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "closePosition", "activationPrice", "callbackRate", "stopPrice", "workingType", "priceProtect", "newOrderRespType"};
constexpr std::array<std::string_view, 4> passed_open_order_params{"orderId", "startTime", "endTime", "orderLinkId"};

std::string symbol_of(const zv_core::CurrencyPair& pair) { return pair.to_exchange_symbol(exchange_value); }

/// Converts every record, or fails with the first conversion's error after `prefix`.
template <class Record>
Result<std::vector<zv_core::UnifiedOrder<Record>>> converted(std::vector<Record> records,
                                                             const models::SymbolInfoMap& symbols,
                                                             std::string_view prefix) {
    std::vector<zv_core::UnifiedOrder<Record>> out;
    out.reserve(records.size());
    for (Record& record : records) {
        auto order = models::to_unified_order(std::move(record), symbols);
        if (!order) return base::fail(Error(std::string(prefix) + order.error().to_string()));
        out.push_back(std::move(*order));
    }
    return out;
}

}  // namespace

Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
    QueryParams params;
    const std::string symbol = symbol_of(request.currency_pair);
    params["symbol"] = symbol;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    auto checked = placement_filters(symbols, symbol, request.currency_pair,
                                     {{&FilterValues::min_price, "no min_price"},
                                      {&FilterValues::max_price, "no max_price"},
                                      {&FilterValues::min_qty, "no min_qty"},
                                      {&FilterValues::max_qty, "no max_qty"},
                                      {&FilterValues::market_min_qty, "no market_min_qty"},
                                      {&FilterValues::market_max_qty, "no market_max_qty"}});
    if (!checked) return base::fail(std::move(checked).error());
    const FilterValues& filters = *checked;
    // A close-all stop sends no quantity: none is checked, whatever the caller gives beside it.
    if (auto refused = close_all_refusal(request)) return base::fail(std::move(*refused));
    const double quantity = request.quantity;
    if (!binance::models::closes_whole_position(request)) {
        if (!(quantity >= *filters.min_qty && quantity <= *filters.max_qty && quantity >= *filters.market_min_qty &&
              quantity <= *filters.market_max_qty))
            return base::fail(Error(fmt::format(
                "The order cont value is invalid: {}, order cont value must be within: {}, and: {}",
                number_text(quantity), number_text(*filters.min_qty), number_text(*filters.max_qty))));
        params["quantity"] = KV_TRY(finite_number_text(quantity, "quantity"));
    }
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit) {
        params["price"] = KV_TRY(positive_price_text(request.price, "price"));
        params["timeInForce"] =
            request.post_only ? "GTX" : zv_core::to_exchange_string(request.time_in_force, exchange_value);
    } else if (request.order_type.is_stop()) {
        // A stop order cannot go out without its trigger.
        params["stopPrice"] = KV_TRY(finite_number_text(request.order_type.trigger_price(), "trigger price"));
        if (request.order_type.kind() == zv_core::OrderType::Kind::StopLimit)
            params["price"] = KV_TRY(positive_price_text(request.price, "price"));
    }
    params["side"] = zv_core::to_exchange_string(request.side, exchange_value);
    params["type"] = binance::models::futures_order_type_text(request.order_type, request.side);
    // In hedge mode the position side is the mark, and "reduceOnly" cannot be sent
    // (developers.binance.com, COIN-M futures, New Order: "positionSide ... It must be sent in
    // Hedge Mode", "reduceOnly ... Cannot be sent in Hedge Mode").
    if (request.reduce_only && !request.hedge_mode) params["reduceOnly"] = "true";
    if (auto position_side = binance::models::hedge_position_side(request)) params["positionSide"] = *position_side;
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    as_close_all(params);
    return params;
}

Task<BuildResult<Client>> Client::create(ClientInputs inputs) {
    return build<Client>(market, std::move(inputs), &models::SymbolInfoResult::symbols,
                         &models::to_unified_symbol_info);
}

Result<client::SymbolInfoMap> Client::get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair) const {
    if (!pair) return unified_symbol_info();
    const std::string joined = pair->join(std::nullopt);
    auto found = unified_symbol_info().find(symbol_of(*pair));
    if (found == unified_symbol_info().end()) return base::fail(Error("Unable to find symbol info for " + joined));
    client::SymbolInfoMap out;
    out.emplace(joined, found->second);
    return out;
}

Result<zv_core::UnifiedOrder<models::CreateOrderResult>> Client::unified(models::CreateOrderResult record) const {
    auto order = models::to_unified_order(std::move(record), unified_symbol_info());
    if (!order) return base::fail(Error(std::move(order).error()));
    return std::move(*order);
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto params = order_params(symbol_info(), request);
    if (!params) co_return base::fail(std::move(params).error());
    KV_INFO(log_target, "Create order for {}", base::text::debug(*params));
    const bool conditional = algo::is_conditional(request.order_type);
    if (request.client_order_id) placed_->note(request.client_order_id->value, conditional);
    if (conditional) {
        auto placed =
            co_await algo::place(core_, algo::coin_m, algo::placement_params(std::move(*params)), std::move(description));
        if (!placed) co_return base::fail(std::move(placed).error());
        co_return unified(algo::to_create_result<models::CreateOrderResult>(*placed));
    }
    auto record = co_await core_.fetch<models::CreateOrderResult>(HttpMethod::Post, "/dapi/v1/order",
                                                                  std::move(*params), Signing::Signed, "place_order",
                                                                  std::move(description), "Unable to parse order: ");
    if (!record) co_return base::fail(std::move(record).error());
    co_return unified(std::move(*record));
}

Task<Result<std::optional<algo::HeldForUpdate<models::GetOrderResult>>>> Client::find_record(
    zv_core::OrderRequest request) const {
    QueryParams symbol;
    symbol["symbol"] = symbol_of(request.currency_pair);
    algo::PlainLookUp plain{"/dapi/v1/order", std::move(symbol)};
    co_return co_await algo::find_held<models::GetOrderResult, models::CreateOrderResult>(
        core_, std::move(plain), algo::coin_m, std::move(request));
}

Task<Result<algo::Found>> Client::find_placed(
    zv_core::OrderRequest request) const {
    QueryParams symbol;
    symbol["symbol"] = symbol_of(request.currency_pair);
    algo::PlainLookUp plain{"/dapi/v1/order", std::move(symbol)};
    co_return co_await algo::find_placed<models::GetOrderResult, models::CreateOrderResult>(
        core_, std::move(plain), &algo::coin_m, std::move(request));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error(std::string(symbol_required)));
    std::string symbol = symbol_of(*request.currency_pair);
    // The plain cancel borrows `symbol`, which lives until the awaited call ends: g++ 12 frees a
    // string captured by value in a lambda handed to a coroutine twice.
    co_return co_await algo::cancel_either<models::CancelOrderResult>(
        core_, algo::coin_m, *placed_, std::move(request.order_id),
        [this, &symbol](zv_core::OrderId id) {
            return cancel_unified<models::CancelOrderResult>("/dapi/v1/order", symbol, std::move(id));
        },
        plain_conversion<models::CancelOrderResult>(core_));
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    std::string symbol = symbol_of(pair);
    // Both services are asked even when the first fails: what can be cancelled is.
    auto plain = co_await cancel_all("/dapi/v1/allOpenOrders", symbol, futures_cancel_all_done);
    auto conditional = co_await algo::cancel_all(core_, algo::coin_m, std::move(symbol));
    co_return both_cancelled(std::move(plain), std::move(conditional));
}

Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    return replace_one<models::ReplaceOrderResult>(core_, "/dapi/v1/order", std::move(request));
}

Task<Result<std::vector<binance::models::PositionRisk>>> Client::position_information(
    std::optional<std::pair<std::string, std::string>> pair_and_margin_asset) const {
    std::string description =
        "Get position information for " +
        (pair_and_margin_asset ? fmt::format("Some(({}, {}))", base::text::debug(pair_and_margin_asset->first),
                                             base::text::debug(pair_and_margin_asset->second))
                               : std::string("None"));
    QueryParams params;
    if (pair_and_margin_asset) {
        params["pair"] = pair_and_margin_asset->first;
        params["margin_asset"] = pair_and_margin_asset->second;
    }
    co_return co_await core_.fetch<std::vector<binance::models::PositionRisk>>(
        HttpMethod::Get, "/dapi/v1/positionRisk", std::move(params), Signing::Signed, "position_information",
        std::move(description), "Unable to parse positions: ");
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::optional<std::pair<std::string, std::string>> argument;
    if (pair && extra_params) {
        auto margin_asset = extra_params->find("margin_asset");
        // An empty margin asset would go out as "margin_asset=" and ask for something else.
        if (margin_asset == extra_params->end() || margin_asset->second.empty())
            co_return base::fail(Error(std::string(margin_asset_required)));
        argument.emplace(pair->join(std::nullopt), margin_asset->second);
    }
    auto positions = co_await position_information(std::move(argument));
    if (!positions) co_return base::fail(std::move(positions).error());
    co_return co_await unified_positions(*positions);
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    auto params = open_orders_query(pair ? std::optional(symbol_of(*pair)) : std::nullopt, extra_params,
                                    passed_open_order_params);
    if (!params) co_return base::fail(std::move(params).error());
    auto records = co_await core_.fetch<std::vector<models::GetOrderResult>>(
        HttpMethod::Get, "/dapi/v1/openOrders", std::move(*params), Signing::Signed, "get_open_orders",
        "Get open orders", "Unable to parse order: ");
    if (!records) co_return base::fail(std::move(records).error());
    std::optional<std::string> symbol;
    if (pair) symbol = symbol_of(*pair);
    auto conditional = co_await algo::open_orders(core_, algo::coin_m, std::move(symbol));
    if (!conditional) co_return base::fail(std::move(conditional).error());
    for (const algo::AlgoOrder& order : *conditional)
        records->push_back(algo::to_open_order<models::GetOrderResult>(order));
    co_return converted(std::move(*records), unified_symbol_info(), "Unable to parse order result: ");
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto account = co_await core_.fetch<models::GetBalanceResult>(HttpMethod::Get, "/dapi/v1/account", {},
                                                                  Signing::Signed, "get_account_balance",
                                                                  "Get wallet balance", "Unable to parse order: ");
    if (!account) co_return base::fail(std::move(account).error());
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(account->assets.size());
    for (auto& asset : account->assets)
        out.push_back(conversions::futures_asset_balance(std::move(asset), exchange_value));
    co_return out;
}

Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair pair) const {
    std::string description = "Get Funding Rate for '" + pair.to_string() + "'";
    QueryParams params;
    params["symbol"] = symbol_of(pair);
    auto list = co_await core_.fetch<std::vector<models::FundingRateData>>(
        HttpMethod::Get, "/dapi/v1/premiumIndex", std::move(params), Signing::Unsigned, "get_funding_rate",
        std::move(description), "Unable to parse funding rate: ");
    if (!list) co_return base::fail(std::move(list).error());
    if (list->empty()) co_return base::fail(Error("No funding rate in the answer for symbol: " + symbol_of(pair)));
    // The COIN-M premium index is the USD-M record with its "pair".
    const linear::rest::models::FundingRateData& data = list->front();
    auto rate = linear::rest::models::to_unified_funding_rate(data, exchange_value, unified_symbol_info());
    if (!rate) co_return base::fail(Error(std::move(rate).error()));
    co_return std::move(*rate);
}

Task<Result<BatchOrders>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    return algo::place_batch<models::CreateOrderResult>(
        *this, algo::coin_m, *placed_, "/dapi/v1/batchOrders", std::move(requests),
        [this](const zv_core::OrderRequest& request) { return order_params(symbol_info(), request); },
        [this](models::CreateOrderResult record) { return unified(std::move(record)); }, symbol_of);
}

Task<Result<BatchOrders>> Client::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    auto entries = co_await cancel_batch<models::CancelOrderResult>(core_, "/dapi/v1/batchOrders", requests);
    if (!entries) co_return base::fail(std::move(entries).error());
    // The batch reaches plain orders only: a stop in it is cancelled in the algo service.
    co_return co_await algo::with_stops_cancelled(
        std::move(*entries), requests,
        [this](const zv_core::CancelOrderRequest& request) { return cancel_order(request); });
}

Task<Result<BatchOrders>> Client::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    return replace_batch<models::ReplaceOrderResult>(core_, "/dapi/v1/batchOrders", std::move(requests));
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::inverse::rest
