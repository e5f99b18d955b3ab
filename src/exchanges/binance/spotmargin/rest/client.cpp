#include "exchanges/binance/spotmargin/rest/client.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "exchanges/shared/conversions.hpp"

namespace zv_exchanges::binance::spotmargin::rest {

const MarketSpec market{ApiType::Spot, zv_core::Exchange::BinanceSpotMargin, log_target, "/api/v3/exchangeInfo"};

namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BinanceSpotMargin;
constexpr std::array<std::string_view, 7> passed_extra_params{
    "quoteOrderQty", "selfTradePreventionMode", "sideEffectType", "stopPrice", "autoRepayAtCancel", "icebergQty",
    "newOrderRespType"};
constexpr std::string_view collateral_prefix = "Unable to parse collaterral info: ";

}  // namespace

namespace models {
zv_core::UnifiedOrder<CancelOrderResult> to_unified_order(CancelOrderResult record) {
    return binance::models::into_unified_order(std::move(record), exchange_value);
}
}  // namespace models

Task<BuildResult<Client>> Client::create(ClientInputs inputs) {
    return build<Client>(market, std::move(inputs), &spot::rest::models::SymbolInfoResult::symbols,
                         &spot::rest::spot_symbols<market>);
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    // Margin buys borrow what the account lacks; "sideEffectType" from the extras replaces it.
    zv_core::OrderRequest with_default = request;
    if (!with_default.extra_params) with_default.extra_params.emplace();
    with_default.extra_params->try_emplace("sideEffectType", "MARGIN_BUY");
    co_return co_await place_unified<models::CreateOrderResult>(
        core_, "/sapi/v1/margin/order", std::move(description),
        spot::rest::order_params(symbol_info(), with_default, passed_extra_params));
}

Task<Result<algo::Found>> Client::find_placed(
    zv_core::OrderRequest request) const {
    algo::PlainLookUp plain = algo::joined_symbol_look_up("/sapi/v1/margin/order", request);
    // The book the order was placed in: korvane places in the cross-margin account alone, and
    // an order is asked for in the book its "isIsolated" names (Binance's "Query Margin
    // Account's Order": "for isolated margin or not, TRUE, FALSE, default FALSE").
    plain.symbol["isIsolated"] = "FALSE";
    co_return co_await algo::find_placed<models::GetOrderResult>(core_, std::move(plain), nullptr, std::move(request));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error(std::string(symbol_required)));
    auto order = co_await cancel_one<models::CancelOrderResult>(
        "/sapi/v1/margin/order", request.currency_pair->join(std::nullopt), std::move(request.order_id));
    if (!order) co_return base::fail(std::move(order).error());
    co_return models::to_unified_order(std::move(*order));
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams>) const {
    return cancel_all_of_spot_book("/sapi/v1/margin/openOrders", pair.join(std::nullopt));
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    std::optional<std::string> symbol;
    if (pair) symbol = pair->join(std::nullopt);
    co_return co_await open_orders<models::GetOrderResult>(core_, "/sapi/v1/margin/openOrders",
                                                           symbol_query(std::move(symbol)));
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(Error("Rest API does not support get open positions!"));
}

Task<Result<std::vector<models::UserAsset>>> Client::get_margin_account_detail() const {
    auto account = co_await core_.fetch<models::MarginAccountInfo>(
        HttpMethod::Get, "/sapi/v1/margin/account", {}, Signing::Signed, "get_margin_account_detail",
        "Get margin account info", collateral_prefix);
    if (!account) co_return base::fail(std::move(account).error());
    co_return std::move(account->user_assets);
}

Task<Result<std::vector<models::HourlyInterestRate>>> Client::get_hourly_interest_rate(
    std::vector<std::string> assets) const {
    QueryParams params;
    params["isIsolated"] = "FALSE";
    params["assets"] = fmt::format("{}", fmt::join(assets, ","));
    co_return co_await core_.fetch<std::vector<models::HourlyInterestRate>>(
        HttpMethod::Get, "/sapi/v1/margin/next-hourly-interest-rate", std::move(params), Signing::Signed,
        "get_hourly_interest_rate", "Get future hourly interest rate", collateral_prefix);
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    auto response = co_await core_.send(HttpMethod::Get, "/sapi/v1/margin/account", {}, Signing::Signed,
                                        "get_account_balance", "Get wallet balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto assets = base::json::from_str<models::MarginAccountInfo>(response->content);
    if (!assets)
        co_return base::fail(
            Error(zv_core::ExchangeError::parsing("Unable to parse balance: " + assets.error().debug())));
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(assets->user_assets.size());
    for (const models::UserAsset& asset : assets->user_assets)
        out.push_back(conversions::binance_coin_balance(models::CoinBalance{asset.asset, asset.free, asset.locked},
                                                        exchange_value));
    co_return out;
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(
    zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
    return spot::rest::spot_order_book(core_, unified_symbol_info(), std::move(pair), std::move(extra_params));
}

Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> coins) const {
    auto assets = co_await core_.fetch<std::vector<models::MarginAssetInfo>>(
        HttpMethod::Get, "/sapi/v1/margin/allAssets", {}, Signing::Unsigned, "get_spot_margin_info",
        "Get margin asset info", collateral_prefix);
    if (!assets) co_return base::fail(std::move(assets).error());
    auto user_assets = co_await get_margin_account_detail();
    if (!user_assets) co_return base::fail(std::move(user_assets).error());
    auto rates = co_await get_hourly_interest_rate(coins);
    if (!rates) co_return base::fail(std::move(rates).error());
    std::vector<zv_core::UnifiedSpotMarginInfo> out;
    out.reserve(coins.size());
    for (const std::string& coin : coins) {
        auto asset = std::find_if(assets->begin(), assets->end(),
                                  [&](const models::MarginAssetInfo& info) { return info.asset_name == coin; });
        if (asset == assets->end()) {
            KV_ERROR(log_target, "Cant find this asset: {} in spot margin info", coin);
            continue;
        }
        out.push_back(conversions::binance_spot_margin_info(*asset, std::span<const models::UserAsset>(*user_assets),
                                                            std::span<const models::HourlyInterestRate>(*rates),
                                                            exchange_value));
    }
    co_return out;
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified<Client>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::spotmargin::rest
