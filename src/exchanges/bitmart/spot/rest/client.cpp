#include "exchanges/bitmart/spot/rest/client.hpp"

#include "exchanges/venue/spot_client_impl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bitmart::spot::rest {

namespace models {
KV_DEBUG_FIELDS(SymbolInfoResult, symbol, status, base_asset, quote_asset, quote_increment, base_min_size,
                price_min_precision, price_max_precision, min_buy_amount, min_sell_amount, expiration)
}  // namespace models

namespace {

constexpr zv_core::Exchange exchange_value = Market::spec.exchange;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "quoteOrderQty", "strategyId", "strategyType", "stopPrice", "trailingDelta", "icebergQty", "newOrderRespType"};

/// The increment's integer part as a precision byte: cut, clamped to 0..255, not-a-number 0.
std::uint8_t increment_byte(double increment) {
    if (!(increment > 0.0)) return 0;
    if (increment >= 255.0) return 255;
    return static_cast<std::uint8_t>(increment);
}

}  // namespace

base::Outcome<models::SymbolInfoMap> models::to_unified_symbol_info(const Response& response) {
    constexpr double largest = std::numeric_limits<double>::max();
    SymbolInfoMap out;
    for (const SymbolInfoResult& data : response.data.symbols) {
        auto places = zv_core::utils::decimal_places(data.base_min_size);
        if (!places)
            return base::fail(base::Error(
                fmt::format("Invalid base minimum size of {}: {}", data.symbol, places.error().to_string())));
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(data.base_asset, data.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*places);
        info.price_precision = increment_byte(data.quote_increment);
        info.exchange = exchange_value;
        info.tick_size = data.quote_increment;
        info.max_qty = largest;
        info.min_qty = data.base_min_size;
        info.max_amount = largest;
        info.min_amount = data.min_buy_amount;
        out.insert_or_assign(data.symbol, std::move(info));
    }
    return out;
}

Result<QueryParams> order_params(const zv_core::OrderRequest& request) {
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    params["symbol"] = request.currency_pair.join(std::nullopt);
    params["side"] = std::string(zv_core::as_str(request.side));
    params["type"] = std::string(zv_core::as_str(request.order_type));
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit) {
        params["price"] = KV_TRY(positive_price_text(request.price, "price"));
        params["timeInForce"] = std::string(zv_core::as_str(request.time_in_force));
    }
    params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    return params;
}

}  // namespace zv_exchanges::bitmart::spot::rest

template class zv_exchanges::venue::rest::SpotClient<zv_exchanges::bitmart::spot::rest::Market>;

namespace zv_exchanges::bitmart::spot::rest {

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::bitmart::spot::rest
