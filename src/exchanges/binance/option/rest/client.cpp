#include "exchanges/binance/option/rest/client.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "zv_core/utils/delivery_date.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance::option::rest {

const MarketSpec market{ApiType::Option, zv_core::Exchange::BinanceOption, log_target, "/eapi/v1/exchangeInfo"};

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BinanceOption;
constexpr std::array<std::string_view, 3> passed_open_order_params{"orderId", "startTime", "endTime"};

}  // namespace

Result<std::string> option_symbol(const zv_core::CurrencyPair& pair,
                                  const std::optional<zv_core::ExtraParams>& extra_params) {
    std::string price;
    std::string date;
    std::string type;
    if (extra_params) {
        if (auto found = extra_params->find("option_price"); found != extra_params->end()) price = found->second;
        if (auto found = extra_params->find("option_delivery_date"); found != extra_params->end()) {
            auto formatted = zv_core::utils::format_delivery_date(found->second, exchange_value);
            if (!formatted) return base::fail(Error(std::move(formatted).error()));
            date = std::move(*formatted);
        }
        if (auto found = extra_params->find("option_type"); found != extra_params->end()) {
            std::string lower = found->second;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            type = lower == "c" || lower == "call" ? "C" : "P";
        }
    }
    return zv_core::CurrencyPair(pair.base, date + "-" + price + "-" + type).to_exchange_symbol(exchange_value);
}

Task<BuildResult<Client>> Client::create(ClientInputs inputs) {
    return build<Client>(market, std::move(inputs), &models::SymbolInfoResult::option_symbols,
                         &models::to_unified_symbol_info);
}

Result<client::SymbolInfoMap> Client::get_symbol_info(const std::optional<zv_core::CurrencyPair>& pair,
                                                      const std::optional<zv_core::ExtraParams>& extra_params) const {
    if (!pair) return unified_symbol_info();
    auto symbol = option_symbol(*pair, extra_params);
    if (!symbol) return base::fail(std::move(symbol).error());
    auto found = unified_symbol_info().find(*symbol);
    if (found == unified_symbol_info().end()) return base::fail(Error("Unable to find symbol info for " + *symbol));
    client::SymbolInfoMap out;
    out.emplace(*symbol, found->second);
    return out;
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    QueryParams params;
    if (request.client_order_id) params["clientOrderId"] = request.client_order_id->value;
    auto symbol = option_symbol(request.currency_pair, request.extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    params["symbol"] = *symbol;
    auto checked = placement_filters(symbol_info(), *symbol, request.currency_pair,
                                     {{&FilterValues::min_price, "no min_price"},
                                      {&FilterValues::max_price, "no max_price"},
                                      {&FilterValues::min_qty, "no min_qty"},
                                      {&FilterValues::max_qty, "no max_qty"}});
    if (!checked) co_return base::fail(std::move(checked).error());
    const FilterValues& filters = *checked;
    if (!(request.quantity >= *filters.min_qty && request.quantity <= *filters.max_qty))
        co_return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be within: {} and: {}",
                                               number_text(request.quantity), number_text(*filters.min_qty),
                                               number_text(*filters.max_qty))));
    auto places = zv_core::utils::decimal_places(*filters.min_qty);
    if (!places) co_return base::fail(Error(std::move(places).error()));
    auto quantity = zv_core::utils::truncate_to_precision(request.quantity, *places);
    if (!quantity) co_return base::fail(Error(std::move(quantity).error()));
    auto quantity_text = finite_number_text(*quantity, "quantity");
    if (!quantity_text) co_return base::fail(Error(std::move(quantity_text).error()));
    params["quantity"] = std::move(*quantity_text);
    if (request.order_type.kind() != zv_core::OrderType::Kind::Market) {
        auto price_text = positive_price_text(request.price, "price");
        if (!price_text) co_return base::fail(Error(std::move(price_text).error()));
        params["price"] = std::move(*price_text);
        params["timeInForce"] = zv_core::to_exchange_string(
            request.post_only ? zv_core::TimeInForce::PostOnly : request.time_in_force, exchange_value);
    }
    if (request.reduce_only) params["reduceOnly"] = "true";  // hedge mode is refused before
    params["side"] = zv_core::to_exchange_string(request.side, exchange_value);
    params["type"] = zv_core::to_exchange_string(request.order_type, exchange_value);
    if (request.extra_params)
        for (std::string_view key : {"isMmp", "newOrderRespType"})
            if (auto extra = request.extra_params->find(std::string(key)); extra != request.extra_params->end())
                params[std::string(key)] = extra->second;
    auto order = co_await core_.fetch<models::CreateOrderResult>(HttpMethod::Post, "/eapi/v1/order",
                                                                 std::move(params), Signing::Signed, "place_order",
                                                                 std::move(description), "Unable to parse order: ");
    if (!order) co_return base::fail(std::move(order).error());
    co_return binance::models::into_unified_order(std::move(*order), exchange_value);
}

Task<Result<algo::Found>> Client::find_placed(
    zv_core::OrderRequest request) const {
    auto symbol = option_symbol(request.currency_pair, request.extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    QueryParams named;
    named["symbol"] = std::move(*symbol);
    algo::PlainLookUp plain{"/eapi/v1/order", std::move(named), "clientOrderId"};
    co_return co_await algo::find_placed<models::GetOrderResult>(core_, std::move(plain), nullptr, std::move(request));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error(std::string(symbol_required)));
    auto symbol = option_symbol(*request.currency_pair, request.extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    co_return co_await cancel_unified<models::CancelOrderResult>("/eapi/v1/order", std::move(*symbol),
                                                                 std::move(request.order_id));
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) const {
    auto symbol = option_symbol(pair, extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    co_return co_await cancel_all("/eapi/v1/allOpenOrders", std::move(*symbol), option_cancel_all_done);
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::optional<std::string> symbol;
    if (pair) {
        auto named = option_symbol(*pair, extra_params);
        if (!named) co_return base::fail(std::move(named).error());
        symbol = std::move(*named);
    }
    auto params = open_orders_query(std::move(symbol), extra_params, passed_open_order_params);
    if (!params) co_return base::fail(std::move(params).error());
    co_return co_await open_orders<models::GetOrderResult>(core_, "/eapi/v1/openOrders", std::move(*params));
}

Task<Result<std::vector<models::PositionRisk>>> Client::position_information(std::optional<std::string> symbol) const {
    return position_records<models::PositionRisk>("/eapi/v1/position", std::move(symbol));
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    std::optional<std::string> symbol;
    if (pair) {
        auto built_symbol = option_symbol(*pair, extra_params);
        if (!built_symbol) co_return base::fail(std::move(built_symbol).error());
        symbol = std::move(*built_symbol);
    }
    auto positions = co_await position_information(std::move(symbol));
    if (!positions) co_return base::fail(std::move(positions).error());
    co_return convert_all<zv_core::UnifiedPosition>(*positions, [this](const models::PositionRisk& position) {
        return models::to_unified_position(position, exchange_value, unified_symbol_info());
    });
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto account = co_await core_.fetch<models::GetBalanceResult>(HttpMethod::Get, "/eapi/v2/account", {},
                                                                  Signing::Signed, "get_account_balance",
                                                                  "Get wallet balance", "Unable to parse order: ",
                                                                  LogLevel::Info);
    if (!account) co_return base::fail(std::move(account).error());
    co_return linear::rest::models::to_unified_balances(std::move(*account), exchange_value);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::option::rest
