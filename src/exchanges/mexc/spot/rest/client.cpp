#include "exchanges/mexc/spot/rest/client.hpp"

#include "exchanges/venue/spot_client_impl.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "exchanges/shared/amounts.hpp"
#include "base/text/debug.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::mexc::spot::rest {

namespace models {
KV_DEBUG_FIELDS(SymbolData, symbol, status, base_asset, base_asset_precision, quote_asset, quote_precision,
                quote_asset_precision, base_commission_precision, quote_commission_precision, order_types,
                is_spot_trading_allowed, is_margin_trading_allowed, symbol_filters, permissions,
                quote_amount_precision, base_size_precision, max_quote_amount, maker_commission, taker_commission,
                quote_amount_precision_market, max_quote_amount_market, full_name)
}  // namespace models

namespace {

using binance::debug_number;
constexpr zv_core::Exchange exchange_value = Market::spec.exchange;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "quoteOrderQty", "strategyId", "strategyType", "stopPrice", "trailingDelta", "icebergQty", "newOrderRespType"};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

base::Outcome<models::SymbolInfoMap> models::to_unified_symbol_info(const SymbolInfoResult& result) {
    SymbolInfoMap out;
    for (const SymbolData& data : result.symbols) {
        auto places = zv_core::utils::decimal_places(data.base_size_precision);
        if (!places)
            return base::fail(base::Error(fmt::format("Invalid base size precision of {}: {}", data.symbol,
                                                      places.error().to_string())));
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(data.base_asset, data.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*places);
        info.price_precision = static_cast<std::uint8_t>(data.quote_asset_precision & 0xFF);
        info.exchange = exchange_value;
        info.tick_size = 1.0 / std::pow(10.0, static_cast<double>(data.quote_asset_precision));
        info.max_qty = std::numeric_limits<double>::max();
        info.min_qty = data.base_size_precision;
        info.max_amount = data.max_quote_amount_market;
        info.min_amount = data.quote_amount_precision_market;
        out.insert_or_assign(data.symbol, std::move(info));
    }
    return out;
}

Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
    // MEXC spot's order types are LIMIT, MARKET, LIMIT_MAKER, IMMEDIATE_OR_CANCEL and
    // FILL_OR_KILL: a stop has no type to go out as, nor a trigger to carry.
    if (request.order_type.is_stop())
        return base::fail(OperationError(fmt::format("MEXC spot has no stop orders: a {} order cannot be placed",
                                                     zv_core::as_str(request.order_type.kind()))));
    // A post-only order must never take: MEXC has no maker-only market order, and a plain MARKET
    // order would take.
    if (request.order_type.kind() == zv_core::OrderType::Kind::Market &&
        (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly))
        return base::fail(OperationError("A post-only order must be a limit order: MEXC spot has no post-only market "
                                         "order"));
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    const std::string symbol = request.currency_pair.join(std::nullopt);
    params["symbol"] = symbol;
    auto found = symbols.find(symbol);
    if (found == symbols.end())
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const models::SymbolData& data = found->second;
    const double quantity = request.quantity;
    const auto kind = request.order_type.kind();
    // MEXC takes a market order's size as the base "quantity" or the quote "quoteOrderQty": a
    // market buy goes out in the base coin, so it buys the quantity asked at whatever price it
    // carries (a live market order carries 0). A quote amount given beside it would buy another.
    if (auto unsized = check_no_quote_sizing(request, "quoteOrderQty"); !unsized)
        return base::fail(OperationError(std::move(unsized).error()));
    const double price = request.price;
    // A market order given no price is left to MEXC's own quote bounds.
    const std::optional<double> valued_at = notional_price(request);
    if (!(quantity >= data.base_size_precision) ||
        (valued_at && !(stays_within_maximum_value(quantity, *valued_at, data.max_quote_amount_market) &&
                        reaches_minimum_value(quantity, *valued_at, data.quote_amount_precision_market))))
        return base::fail(OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {}",
                                                     debug_number(quantity), debug_number(data.base_size_precision))));
    // Precision operations refuse values that are not finite, so an "INF" amount fails here.
    auto places = zv_core::utils::decimal_places(data.base_size_precision);
    if (!places) return base::fail(OperationError(std::move(places).error()));
    auto truncated = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!truncated) return base::fail(OperationError(std::move(truncated).error()));
    params["quantity"] = KV_TRY(finite_number_text(*truncated, "quantity"));
    params["side"] = upper(zv_core::as_str(request.side));
    params["type"] = upper(zv_core::as_str(request.order_type));
    if (kind == zv_core::OrderType::Kind::LimitMaker) {
        params["price"] = KV_TRY(positive_price_text(price, "price"));
        params["type"] = "LIMIT_MAKER";
    } else if (kind == zv_core::OrderType::Kind::Limit) {
        params["price"] = KV_TRY(positive_price_text(price, "price"));
        // The post-only flag wins over any time in force: such an order must never take.
        if (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly)
            params["type"] = "LIMIT_MAKER";
        else if (request.time_in_force == zv_core::TimeInForce::IOC)
            params["type"] = "IMMEDIATE_OR_CANCEL";
        else if (request.time_in_force == zv_core::TimeInForce::FOK)
            params["type"] = "FILL_OR_KILL";
        else
            params["timeInForce"] = zv_core::as_str(request.time_in_force);
    }
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params.try_emplace(std::string(key), extra->second);
    return params;
}

}  // namespace zv_exchanges::mexc::spot::rest

template class zv_exchanges::venue::rest::SpotClient<zv_exchanges::mexc::spot::rest::Market>;

namespace zv_exchanges::mexc::spot::rest {

Task<Result<std::vector<zv_core::UnifiedBalance>>> Answers::balances(const SpotClientCore& core) {
    auto account = co_await core.fetch<models::AccountResult>(HttpMethod::Get, "/api/v3/account", {}, Signing::Signed,
                                                              "get_account_balance", "Get wallet balance",
                                                              "Unable to parse order: ");
    if (!account) co_return base::fail(std::move(account).error());
    co_return models::to_unified_balances(*account, core.exchange());
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::mexc::spot::rest
