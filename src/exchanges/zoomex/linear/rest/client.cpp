#include "exchanges/zoomex/linear/rest/client.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::zoomex::linear::rest {
namespace {

using base::json::Value;
using zv_core::OrderType;
using zv_core::client::rest::HttpMethod;

constexpr zv_core::Exchange market = zv_core::Exchange::ZoomexLinear;

}  // namespace

// ---- construction ------------------------------------------------------------------------------

Task<BuildResult<Client>> Client::create(std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           std::string api_key, std::string api_secret,
                                           std::optional<std::string> client_id, zv_core::Environment environment,
                                           zv_core::client::rest::RestClientOptions options) {
    if (!header_value_allowed(api_key)) co_return base::fail(base::Error(std::string(unsendable_key)));
    std::string id = client_id ? std::move(*client_id) : zoomex::client_id(ApiType::LinearContract);
    const std::uint64_t window = recv_window.value_or(default_recv_window);
    signing::HmacKey key(signing::HmacKey::Digest::Sha256, api_secret);
    ExchangeErrorHandler handler(false, id, market);
    HeadersBuilderZoomex headers(ApiType::LinearContract, api_key, key, window);
    QuerySigner signer(std::move(api_key), std::move(key), window);

    auto base_url = host(ApiType::LinearContract, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto cache_entry = cache_key(ApiType::LinearContract, environment, Channel::Rest, "symbol_info");
    if (!cache_entry) co_return base::fail(std::move(cache_entry).error());
    auto rest_client = RestClient::create(std::move(handler), std::move(headers), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto cached = cache->get(*cache_entry);
    if (!cached) co_return base::fail(std::move(cached).error());
    models::SymbolList symbols;
    if (*cached) {
        auto stored = base::json::from_str<models::SymbolList>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        symbols = std::move(*stored);
    } else {
        auto fetched = co_await fetch_symbol_list(*base_url, *rest_client, signer);
        if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
        symbols = std::move(*fetched);
        auto stored = cache->insert(*cache_entry, base::json::to_string(symbols));
        if (!stored) co_return base::fail(std::move(stored).error());
    }

    SymbolInfoMap unified = models::to_unified_symbol_info(symbols);
    std::unordered_map<std::string, models::SymbolInfoResult> symbol_info;
    for (auto& symbol : symbols) {
        std::string name = symbol.name;
        symbol_info.insert_or_assign(std::move(name), std::move(symbol));
    }
    co_return Client(std::move(*rest_client), std::move(*base_url), std::move(id), std::move(signer),
                     std::move(symbol_info), std::move(unified));
}

Task<OperationResult<models::SymbolList>> Client::fetch_symbol_list(const std::string& base_url,
                                                                    const RestClient& rest_client,
                                                                    const QuerySigner& signer) {
    return zoomex::fetch_symbol_list<models::SymbolList>({rest_client, signer, base_url, log_target, market});
}

std::string Client::debug() const {
    return debug_fields()
        .field("symbol_info", std::map<std::string, models::SymbolInfoResult>(symbol_info_.begin(), symbol_info_.end()))
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

// ---- orders ------------------------------------------------------------------------------------

OperationResult<Value> Client::order_body(const zv_core::OrderRequest& request) const {
    const std::string symbol = symbol_text(request.currency_pair);
    auto found = symbol_info_.find(symbol);
    if (found == symbol_info_.end())
        return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const double min = found->second.lot_size_filter.min_trading_quantity;
    const double max = found->second.lot_size_filter.max_trading_quantity;
    if (!(min <= request.quantity && request.quantity <= max))
        return base::fail(
            OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                       base::text::format_f64_debug(request.quantity),
                                       base::text::format_f64_debug(min), base::text::format_f64_debug(max))));
    auto places = zv_core::utils::decimal_places(min);
    if (!places) return base::fail(OperationError(places.error()));
    auto quantity = zv_core::utils::truncate_to_precision(request.quantity, *places);
    if (!quantity) return base::fail(OperationError(quantity.error()));

    const OrderType::Kind kind = request.order_type.kind();
    Value body = Value::object();
    body.insert("symbol", symbol);
    body.insert("qty", KV_TRY(finite_number_text(*quantity, "quantity")));
    body.insert("reduce_only", request.reduce_only);
    std::string position_idx = "0";
    if (request.hedge_mode)
        position_idx = ((request.side == zv_core::OrderSide::Buy) != request.reduce_only) ? "1" : "2";
    body.insert("position_idx", position_idx);
    if (auto time_in_force = time_in_force_text(request)) body.insert("time_in_force", std::string(*time_in_force));
    if (kind == OrderType::Kind::Limit) body.insert("price", KV_TRY(positive_price_text(request.price, "price")));
    body.insert("side", zv_core::as_str(request.side));
    body.insert("order_type", zv_core::as_str(request.order_type));
    if (request.client_order_id) body.insert("order_link_id", request.client_order_id->value);
    if (request.extra_params) {
        for (const char* key : {"take_profit", "stop_loss", "tp_trigger_by", "sl_trigger_by"})
            if (auto extra = request.extra_params->find(key); extra != request.extra_params->end())
                body.insert(key, extra->second);
        KV_TRY(protection_amounts(*request.extra_params));
    }
    body.insert("close_on_trigger", false);
    return body;
}

Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto body = order_body(request);
    if (!body) co_return base::fail(std::move(body).error());
    Request call{HttpMethod::Post, "/private/v1/order/create/usdt", {}, true, std::move(*body),
                 "place_order",    std::move(description)};
    co_return co_await send_order<models::CreateOrderResult>(connection(), std::move(call));
}

Task<OperationResult<std::optional<placement_fate::Held<models::GetOrderResultData>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    co_return co_await find_by_link_id<models::GetOrderResultData>(connection(), "/private/v1/order/list/usdt",
                                                                   Paging::Number, std::move(request), &models::GetOrderResultData::created_time);
}

Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    co_return co_await send_cancel(connection(), "/private/v1/order/cancel/usdt", std::move(request));
}

Task<OperationResult<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair,
                                                            std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(OperationError("not implemented"));
}

// ---- queries -------------------------------------------------------------------------------------

Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::GetOrderResultData>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    co_return co_await fetch_open_orders<models::GetOrderResultData>(connection(), "/private/v1/order/list/usdt",
                                                                     Paging::Number, std::move(pair), std::move(extra_params));
}

Task<OperationResult<Client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                                     std::optional<zv_core::ExtraParams>) const {
    co_return select_symbol_info(unified_symbol_info_, pair);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(std::nullopt, std::move(inputs.cache), std::move(inputs.api_key),
                                         std::move(inputs.api_secret), std::nullopt, inputs.environment,
                                         std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::zoomex::linear::rest
