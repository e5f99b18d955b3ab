#include "exchanges/mexc/spot/rest/client.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::mexc::spot::rest {

const MarketSpec market{ApiType::Spot, zv_core::Exchange::MexcSpot, log_target, "/api/v3/exchangeInfo"};

namespace {

using binance::debug_number;
using binance::number_text;
constexpr zv_core::Exchange exchange_value = zv_core::Exchange::MexcSpot;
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
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    const std::string symbol = request.currency_pair.join(std::nullopt);
    params["symbol"] = symbol;
    auto found = symbols.find(symbol);
    if (found == symbols.end())
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const models::SymbolData& data = found->second;
    const double quantity = request.quantity;
    const double price = request.price;
    const double value = quantity * price;
    if (!(quantity >= data.base_size_precision && data.max_quote_amount_market >= value &&
          value >= data.quote_amount_precision_market))
        return base::fail(OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {}",
                                                     debug_number(quantity), debug_number(data.base_size_precision))));
    // Precision operations refuse values that are not finite, so an "INF" amount fails here.
    auto places = zv_core::utils::decimal_places(data.base_size_precision);
    if (!places) return base::fail(OperationError(std::move(places).error()));
    auto truncated = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!truncated) return base::fail(OperationError(std::move(truncated).error()));
    const auto kind = request.order_type.kind();
    if (kind == zv_core::OrderType::Kind::Market && request.side == zv_core::OrderSide::Buy) {
        // A market buy is sized in the quote currency.
        auto quote = zv_core::utils::truncate_to_precision(*truncated * price, *places);
        if (!quote) return base::fail(OperationError(std::move(quote).error()));
        params["quoteOrderQty"] = number_text(*quote);
    } else {
        params["quantity"] = number_text(*truncated);
    }
    params["side"] = upper(zv_core::as_str(request.side));
    params["type"] = upper(zv_core::as_str(request.order_type));
    if (kind == zv_core::OrderType::Kind::Limit) {
        params["price"] = number_text(price);
        params["timeInForce"] = zv_core::as_str(request.time_in_force);
    }
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params.try_emplace(std::string(key), extra->second);
    return params;
}

Task<base::Outcome<Client>> Client::create(ClientInputs inputs) {
    auto built = co_await construct<models::SymbolInfoResult>(market, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = models::to_unified_symbol_info(built->exchange_info);
    if (!unified) co_return base::fail(std::move(unified).error());
    SymbolDataMap symbols;
    for (auto& data : built->exchange_info.symbols) {
        std::string key = data.symbol;
        symbols.insert_or_assign(std::move(key), std::move(data));
    }
    co_return Client(std::move(built->core), std::move(symbols), std::move(*unified));
}

std::string Client::debug() const {
    std::vector<std::string> names;
    for (const auto& [name, data] : symbol_info_) names.push_back(base::text::debug(name));
    std::sort(names.begin(), names.end());
    return fmt::format("Client {{ {}, symbol_info: [{}], unified_symbol_info: {} }}", core_.debug_fields(),
                       fmt::join(names, ", "), base::text::debug(unified_symbol_info_));
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto params = order_params(symbol_info_, request);
    if (!params) co_return base::fail(std::move(params).error());
    auto order = co_await core_.fetch<models::CreateOrderResult>(HttpMethod::Post, "/api/v3/order", std::move(*params),
                                                                 Signing::Signed, "place_order",
                                                                 std::move(description), "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(binance::symbol_required)));
    QueryParams params;
    params["symbol"] = request.currency_pair->join(std::nullopt);
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id))
        params["orderId"] = id->value;
    else
        params["origClientOrderId"] = std::get<zv_core::ClientOrderId>(request.order_id).value;
    auto order = co_await core_.fetch<models::CancelOrderResult>(HttpMethod::Delete, "/api/v3/order",
                                                                 std::move(params), Signing::Signed, "cancel_order",
                                                                 "Cancel order", "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    QueryParams params;
    params["symbol"] = pair.join(std::nullopt);
    auto response = co_await core_.send(HttpMethod::Delete, "/api/v3/openOrders", std::move(params), Signing::Signed,
                                        "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return binance::spot::rest::spot_open_orders(core_, std::move(pair), std::move(extra_params));
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("Rest API does not support get open positions!"));
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    return binance::spot::rest::spot_wallet_balance(core_);
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const auto depths = zv_core::order_book_depths(exchange_value);
    QueryParams params;
    params["symbol"] = pair.to_exchange_symbol(exchange_value);
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core_.fetch<mexc::models::OrderBookSnapshot>(
        HttpMethod::Get, "/api/v3/depth", std::move(params), Signing::Unsigned, "get_order_book_snapshot",
        std::move(description), "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return mexc::models::into_unified(std::move(*snapshot), exchange_value, std::move(pair));
}

Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::mexc::spot::rest
