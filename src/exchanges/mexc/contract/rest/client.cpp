#include "exchanges/mexc/contract/rest/client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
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

/// The extra parameters a placement passes on; they replace what the order itself set.
constexpr std::array<std::string_view, 7> passed_extra_params{
    "closePosition", "activationPrice", "callbackRate", "stopPrice", "workingType", "priceProtect", "newOrderRespType"};

template <class Market>
std::string message_number(double value) {
    if constexpr (Market::numbers == MessageNumbers::Plain)
        return number_text(value);
    else
        return binance::debug_number(value);
}

template <class Market>
OperationError invalid_quantity(double quantity, double price_unit) {
    return OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {}",
                                      message_number<Market>(quantity), message_number<Market>(price_unit)));
}

std::string position_side(const zv_core::OrderRequest& request) {
    if (!request.hedge_mode) return "BOTH";
    const bool buy = request.side == zv_core::OrderSide::Buy;
    // A reduce-only order closes the opposite side.
    return buy != request.reduce_only ? "LONG" : "SHORT";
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
Client<Market>::Client(ClientCore core, ContractMap symbol_info, models::SymbolInfoMap unified)
    : Base(std::move(core), std::move(symbol_info), std::move(unified), contract_cancel_all_done) {
    position_symbols_ = unified_symbol_info_;
    for (const auto& [symbol, contract] : symbol_info_) {
        std::string joined = contract.base_asset + contract.quote_asset;
        position_symbols_.try_emplace(joined, unified_symbol_info_.at(symbol));
        joined_symbols_.try_emplace(std::move(joined), symbol);
    }
}

template <class Market>
Task<BuildResult<Client<Market>>> Client<Market>::create(ClientInputs inputs) {
    auto built = co_await binance::construct_venue<Module, models::Response>(Market::spec, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = to_unified_symbol_info<Market>(built->exchange_info.data);
    if (!unified) co_return base::fail(std::move(unified).error());
    auto contracts = Base::index_by_symbol(built->exchange_info.data);
    co_return Client(std::move(built->core), std::move(contracts), std::move(*unified));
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
Result<QueryParams> Client<Market>::order_params(const zv_core::OrderRequest& request) const {
    QueryParams params;
    if (request.client_order_id) params["newClientOrderId"] = request.client_order_id->value;
    params["symbol"] = request.currency_pair.join(std::nullopt);
    const models::SymbolInfoResult* contract = find_contract(request.currency_pair);
    if (contract == nullptr)
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const double quantity = request.quantity;
    const double price = request.price;
    // A NaN quantity fails the comparison; an infinite one cannot be cut to the contract's places.
    if (!(quantity >= contract->price_unit) || !std::isfinite(quantity))
        return base::fail(invalid_quantity<Market>(quantity, contract->price_unit));
    auto places = zv_core::utils::decimal_places(contract->price_unit);
    if (!places) return base::fail(OperationError(std::move(places).error()));
    auto truncated = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!truncated) return base::fail(OperationError(std::move(truncated).error()));
    if (!(*truncated * price >= contract->min_vol) || !std::isfinite(price))
        return base::fail(OperationError(fmt::format("The order value is invalid: {}, order value must be greater than: {}",
                                                     message_number<Market>(quantity * price),
                                                     message_number<Market>(contract->min_vol))));

    const OrderType& type = request.order_type;
    if (type.is_stop() && !std::isfinite(type.trigger_price()))
        return base::fail(OperationError("The trigger price is invalid: " + message_number<Market>(type.trigger_price())));
    switch (type.kind()) {
        case OrderType::Kind::Market: params["quantity"] = KV_TRY(finite_number_text(*truncated, "quantity")); break;
        case OrderType::Kind::Limit:
            params["price"] = KV_TRY(positive_price_text(price, "price"));
            params["quantity"] = KV_TRY(finite_number_text(quantity, "quantity"));
            params["timeInForce"] = request.post_only ? std::string("PostOnly") : zv_core::as_str(request.time_in_force);
            break;
        case OrderType::Kind::StopMarket:
            // Sized like a market order; closing the whole position is asked for explicitly.
            params["quantity"] = KV_TRY(finite_number_text(*truncated, "quantity"));
            params["stopPrice"] = KV_TRY(finite_number_text(type.trigger_price(), "trigger price"));
            break;
        case OrderType::Kind::StopLimit:
            params["stopPrice"] = KV_TRY(finite_number_text(type.trigger_price(), "trigger price"));
            params["quantity"] = KV_TRY(finite_number_text(quantity, "quantity"));
            params["price"] = KV_TRY(positive_price_text(price, "price"));
            break;
        default: break;
    }
    if (request.reduce_only && !request.hedge_mode) params["reduceOnly"] = "true";
    params["positionSide"] = position_side(request);
    params["side"] = zv_core::as_str(request.side);
    params["type"] = zv_core::as_str(type);
    if (request.extra_params)
        for (std::string_view key : passed_extra_params)
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params.insert_or_assign(std::string(key), extra->second);
    // closePosition closes the whole position: it carries no quantity of its own.
    if (type.kind() == OrderType::Kind::StopMarket && params.contains("closePosition")) params.erase("quantity");
    return params;
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client<Market>::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    return send_order(std::move(description), order_params(request));
}

template <class Market>
Task<Result<std::vector<models::PositionRisk>>> Client<Market>::position_information(
    std::optional<std::string> symbol) const {
    return venue::rest::position_risk(core_, std::move(symbol));
}

/// Position records may name the contract as "BTCUSDT"; the list keys it "BTC_USDT".
template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    return venue::rest::futures_positions(core_, std::move(pair), position_symbols_);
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
