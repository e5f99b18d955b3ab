#include "exchanges/mexc/contract/rest/client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/debug.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::mexc::contract::rest {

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
    : core_(std::move(core)), symbol_info_(std::move(symbol_info)), unified_symbol_info_(std::move(unified)) {
    position_symbols_ = unified_symbol_info_;
    for (const auto& [symbol, contract] : symbol_info_) {
        std::string joined = contract.base_asset + contract.quote_asset;
        position_symbols_.try_emplace(joined, unified_symbol_info_.at(symbol));
        joined_symbols_.try_emplace(std::move(joined), symbol);
    }
}

template <class Market>
Task<base::Outcome<Client<Market>>> Client<Market>::create(ClientInputs inputs) {
    auto built = co_await construct<models::Response>(Market::spec, std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    auto unified = to_unified_symbol_info<Market>(built->exchange_info.data);
    if (!unified) co_return base::fail(std::move(unified).error());
    ContractMap contracts;
    for (auto& contract : built->exchange_info.data) {
        std::string key = contract.symbol;
        contracts.insert_or_assign(std::move(key), std::move(contract));
    }
    co_return Client(std::move(built->core), std::move(contracts), std::move(*unified));
}

template <class Market>
std::string Client<Market>::debug() const {
    std::vector<std::string> names;
    for (const auto& [name, contract] : symbol_info_) names.push_back(base::text::debug(name));
    std::sort(names.begin(), names.end());
    return fmt::format("Client {{ {}, symbol_info: [{}], unified_symbol_info: {} }}", core_.debug_fields(),
                       fmt::join(names, ", "), base::text::debug(unified_symbol_info_));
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
        case OrderType::Kind::Market: params["quantity"] = number_text(*truncated); break;
        case OrderType::Kind::Limit:
            params["price"] = number_text(price);
            params["quantity"] = number_text(quantity);
            params["timeInForce"] = request.post_only ? std::string("PostOnly") : zv_core::as_str(request.time_in_force);
            break;
        case OrderType::Kind::StopMarket:
            // Sized like a market order; closing the whole position is asked for explicitly.
            params["quantity"] = number_text(*truncated);
            params["stopPrice"] = number_text(type.trigger_price());
            break;
        case OrderType::Kind::StopLimit:
            params["stopPrice"] = number_text(type.trigger_price());
            params["quantity"] = number_text(quantity);
            params["price"] = number_text(price);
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
    auto params = order_params(request);
    if (!params) co_return base::fail(std::move(params).error());
    auto order = co_await core_.template fetch<models::CreateOrderResult>(
        HttpMethod::Post, "/fapi/v1/order", std::move(*params), Signing::Signed, "place_order", std::move(description),
        "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

template <class Market>
Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client<Market>::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(binance::symbol_required)));
    QueryParams params;
    params["symbol"] = request.currency_pair->join(std::nullopt);
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id))
        params["orderId"] = id->value;
    else
        params["origClientOrderId"] = std::get<zv_core::ClientOrderId>(request.order_id).value;
    auto order = co_await core_.template fetch<models::CancelOrderResult>(
        HttpMethod::Delete, "/fapi/v1/order", std::move(params), Signing::Signed, "cancel_order", "Cancel order",
        "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

template <class Market>
Task<Result<base::Unit>> Client<Market>::cancel_all_orders(zv_core::CurrencyPair pair,
                                                           std::optional<zv_core::ExtraParams>) const {
    QueryParams params;
    params["symbol"] = pair.join(std::nullopt);
    auto response = co_await core_.send(HttpMethod::Delete, "/fapi/v1/allOpenOrders", std::move(params),
                                        Signing::Signed, "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client<Market>::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams params;
    if (pair) params["symbol"] = pair->join(std::nullopt);
    auto orders = co_await core_.template fetch<std::vector<models::GetOrderResult>>(
        HttpMethod::Get, "/fapi/v1/openOrders", std::move(params), Signing::Signed, "get_open_orders",
        "Get open orders", "Unable to parse order: ");
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return binance::models::into_unified_orders(std::move(*orders), exchange_value);
}

template <class Market>
Task<Result<std::vector<models::PositionRisk>>> Client<Market>::position_information(
    std::optional<std::string> symbol) const {
    std::string description =
        "Position information for '" + (symbol ? "Some(" + base::text::debug(*symbol) + ")" : std::string("None")) + "'";
    QueryParams params;
    if (symbol) params["symbol"] = std::move(*symbol);
    auto positions = co_await core_.template fetch<std::vector<models::PositionRisk>>(
        HttpMethod::Get, "/fapi/v2/positionRisk", std::move(params), Signing::Signed, "position_information",
        std::move(description), "Unable to parse positions: ");
    co_return positions;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client<Market>::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    std::optional<std::string> symbol;
    if (pair) symbol = pair->join(std::nullopt);
    auto positions = co_await position_information(std::move(symbol));
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(positions->size());
    for (const models::PositionRisk& position : *positions) {
        // Position records may name the contract as "BTCUSDT"; the list keys it "BTC_USDT".
        auto unified = binance::models::to_unified_position(position, exchange_value, position_symbols_);
        if (!unified) co_return base::fail(OperationError(std::move(unified).error()));
        out.push_back(std::move(*unified));
    }
    co_return out;
}

template <class Market>
Task<Result<std::vector<zv_core::UnifiedBalance>>> Client<Market>::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto account = co_await core_.template fetch<models::GetBalanceResult>(
        HttpMethod::Get, "/fapi/v2/account", QueryParams{}, Signing::Signed, "get_account_balance",
        "Get wallet balance", "Unable to parse order: ", LogLevel::Info);
    if (!account) co_return base::fail(std::move(account).error());
    co_return binance::linear::rest::models::to_unified_balances(std::move(*account), exchange_value);
}

template <class Market>
Task<Result<zv_core::UnifiedOrderBook>> Client<Market>::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::string description = "Order book for '" + pair.to_string() + "'";
    const auto depths = zv_core::order_book_depths(exchange_value);
    QueryParams params;
    params["symbol"] = pair.to_exchange_symbol(exchange_value);
    params["limit"] = std::to_string(*std::max_element(depths.begin(), depths.end()));
    if (extra_params)
        if (auto limit = extra_params->find("limit"); limit != extra_params->end()) params["limit"] = limit->second;
    auto snapshot = co_await core_.template fetch<mexc::models::OrderBookSnapshot>(
        HttpMethod::Get, "/fapi/v1/depth", std::move(params), Signing::Unsigned, "get_order_book_snapshot",
        std::move(description), "Unable to parse order book: ");
    if (!snapshot) co_return base::fail(std::move(snapshot).error());
    co_return mexc::models::into_unified(std::move(*snapshot), exchange_value, std::move(pair));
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

Task<base::Outcome<client::OwnedRestClient>> build_linear_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client<LinearMarket>>(std::move(inputs));
}

Task<base::Outcome<client::OwnedRestClient>> build_inverse_rest_client(client::RestClientInputs inputs) {
    return binance::build_unified<Client<InverseMarket>>(std::move(inputs));
}

}  // namespace zv_exchanges::mexc::contract::rest
