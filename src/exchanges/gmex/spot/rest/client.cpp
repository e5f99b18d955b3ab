#include "exchanges/gmex/spot/rest/client.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include <boost/uuid/random_generator.hpp>
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/quote_amount.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/rest_call.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::gmex::spot::rest {
namespace {

using zv_core::client::rest::HttpMethod;
constexpr zv_core::Exchange market = zv_core::Exchange::GmexSpot;

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

Task<BuildResult<Client>> Client::create(std::string api_key, std::string, zv_core::Environment environment,
                                           std::optional<std::string> client_id, std::optional<std::uint64_t>,
                                           client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    if (!header_value_allowed(api_key)) co_return base::fail(base::Error(std::string(unsendable_key)));
    std::string id = client_id ? std::move(*client_id) : gmex::client_id(Market::Spot);
    auto base_url = get_host(environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    const std::string key = cache_key(Market::Spot, Channel::Rest, *base_url, "symbol_info");
    auto rest_client = RestClient::create(RestClient::ErrorHandler(false, id, market),
                                          HeadersBuilderGmex(std::move(api_key)), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto cached = cache->get(key);
    if (!cached) co_return base::fail(std::move(cached).error());
    std::vector<models::SymbolInfoResult> markets;
    if (*cached) {
        auto stored = base::json::from_str<std::vector<models::SymbolInfoResult>>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        markets = std::move(*stored);
    } else {
        auto fetched = co_await fetch_market_list(*base_url, *rest_client);
        if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
        markets = std::move(*fetched);
        auto stored = cache->insert(key, base::json::to_string(markets));
        if (!stored) co_return base::fail(std::move(stored).error());
    }

    SymbolInfoMap unified;
    std::unordered_map<std::string, models::SymbolInfoResult> symbol_info;
    for (auto& entry : markets) {
        auto info = models::market_info_to_unified_symbol_info(entry);
        if (!info) {
            KV_WARN(log_target, "Market {} left out: its pair_name holds no \"/\"", entry.pair_name);
            continue;
        }
        unified.insert_or_assign(entry.pair_name, std::move(*info));
        std::string name = entry.pair_name;
        symbol_info.insert_or_assign(std::move(name), std::move(entry));
    }
    co_return Client(std::move(*rest_client), std::move(*base_url), std::move(id), std::move(symbol_info),
                     std::move(unified));
}

Task<OperationResult<std::vector<models::SymbolInfoResult>>> Client::fetch_market_list(const std::string& base_url,
                                                                                       const RestClient& rest_client) {
    auto uri = build_request_uri(base_url, "/api/open/exchange/getMarketList", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client, HttpMethod::Get, std::move(*uri), std::nullopt,
                                          "get_symbol_info", "Get symbol info");
    if (!response) co_return base::fail(std::move(response).error());
    auto list = read_logged<models::SymbolInfoResponse>(log_target, "get_symbol_info", *response,
                                                        "Unable to parse symbol info: ");
    if (!list) co_return base::fail(std::move(list).error());
    if (list->data.empty())
        co_return base::fail(OperationError(
            zv_core::ExchangeError::parsing("Unable to parse symbol info: the market list holds no coin group")));
    co_return std::move(list->data.front().market_info_list);
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field("symbol_info", symbol_info_)
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    const std::string symbol = request.currency_pair.join('/');
    auto found = symbol_info_.find(symbol);
    if (found == symbol_info_.end())
        co_return base::fail(OperationError("This currency pair is invalid: " + request.currency_pair.debug()));
    const double min_qty = found->second.min_qty;
    auto places = zv_core::utils::decimal_places(min_qty);
    if (!places) co_return base::fail(OperationError(places.error()));
    std::uint32_t cut_places = *places;
    const auto kind = request.order_type.kind();
    double size = request.quantity;
    if (kind == zv_core::OrderType::Kind::Market && request.side == zv_core::OrderSide::Buy) {
        // A market buy spends quantity × price, at the order's price or the caller's market price,
        // on the pair's price places (those of the quote coin), at least its minimum total: a bad
        // price is named before the product.
        if (auto finite = finite_amount(request.price, "price"); !finite)
            co_return base::fail(OperationError(std::move(finite).error()));
        auto sized_at = market_buy_price(request, market);
        if (!sized_at) co_return base::fail(OperationError(std::move(sized_at).error()));
        auto quote = quote_amount(request, request.quantity, *sized_at,
                                  static_cast<std::uint32_t>(found->second.price_decimals), found->second.min_total,
                                  market);
        if (!quote) co_return base::fail(OperationError(std::move(quote).error()));
        size = *quote;
        cut_places = static_cast<std::uint32_t>(found->second.price_decimals);
    } else if (!(request.quantity >= min_qty)) {
        co_return base::fail(OperationError(
            fmt::format("The quantity is invalid: {}, limit quantity must be larger than: {}",
                        base::text::format_f64_debug(request.quantity), base::text::format_f64_debug(min_qty))));
    }
    if (auto finite = finite_amount(size, "quantity"); !finite)
        co_return base::fail(OperationError(std::move(finite).error()));
    auto cut = zv_core::utils::truncate_to_precision(size, cut_places);
    if (!cut) co_return base::fail(OperationError(cut.error()));
    std::uint8_t type = 0;
    if (kind == zv_core::OrderType::Kind::Market)
        type = 2;
    else if (kind == zv_core::OrderType::Kind::Limit)
        type = request.post_only ? 4 : 1;
    else
        co_return base::fail(OperationError("unimplemented order type in gmex spot"));
    std::string client_order_id =
        request.client_order_id ? request.client_order_id->value
                                : zv_core::generate_client_order_id(boost::uuids::random_generator()(), market).value;

    // The price goes out with every kind of order, a market order's included.
    auto price_text = finite_number_text(request.price, "price");
    if (!price_text) co_return base::fail(OperationError(std::move(price_text).error()));
    auto amount_text = finite_number_text(*cut, "quantity");
    if (!amount_text) co_return base::fail(OperationError(std::move(amount_text).error()));
    const std::string price = std::move(*price_text);
    const std::string amount = std::move(*amount_text);
    models::CreateOrderReq body{price,  price,  amount, request.side == zv_core::OrderSide::Buy ? "buy" : "sell",
                                amount, symbol, type,   client_order_id};
    auto uri = build_request_uri(base_url_, "/api/open/exchange/storeEntrust", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Post, std::move(*uri), base::json::to_value(body),
                                          "place_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto reply =
        read_logged<models::CreateOrderResult>(log_target, "place_order", *response, "Unable to parse order: ");
    if (!reply) co_return base::fail(std::move(reply).error());
    if (auto refused = models::refusal(reply->code, reply->message))
        co_return base::fail(OperationError(std::move(*refused)));
    co_return models::create_result_to_unified_order(std::move(*reply), request, std::move(client_order_id), market);
}

Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    std::string description = "Cancel order for " + request.debug();
    base::json::Value body;
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id)) {
        std::uint8_t side = 1;
        if (request.extra_params) {
            if (auto found = request.extra_params->find("side"); found != request.extra_params->end())
                side = lower(found->second) == "buy" ? 1 : 2;
        }
        if (!request.currency_pair) co_return base::fail(OperationError("Symbol is required!"));
        body = base::json::to_value(models::CancelOrderReq{id->value, side, request.currency_pair->join('/')});
    } else {
        body = base::json::to_value(
            models::CancelOrderReqClientOrderId{std::get<zv_core::ClientOrderId>(request.order_id).value});
    }
    auto uri = build_request_uri(base_url_, "/api/open/exchange/cancelEntrust", std::nullopt);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Post, std::move(*uri), std::move(body),
                                          "cancel_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto reply =
        read_logged<models::CancelOrderResult>(log_target, "cancel_order", *response, "Unable to parse order: ");
    if (!reply) co_return base::fail(std::move(reply).error());
    if (auto refused = models::refusal(reply->code, reply->message))
        co_return base::fail(OperationError(std::move(*refused)));
    co_return models::cancel_result_to_unified_order(std::move(*reply), std::move(request.order_id), market);
}

Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::OpenOrderDataResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    std::optional<QueryParams> query;
    if (pair) query = QueryParams{{"symbol", pair->join('/')}};
    auto uri = build_request_uri(base_url_, "/api/open/exchange/getCurrentEntrust", query);
    if (!uri) co_return base::fail(std::move(uri).error());
    auto response = co_await send_request(rest_client_, HttpMethod::Get, std::move(*uri), std::nullopt,
                                          "get_open_orders", "Get open orders");
    if (!response) co_return base::fail(std::move(response).error());
    auto reply =
        read_logged<models::OpenOrderResult>(log_target, "get_open_orders", *response, "Unable to parse order: ");
    if (!reply) co_return base::fail(std::move(reply).error());
    if (auto refused = models::refusal(reply->code, reply->message))
        co_return base::fail(OperationError(std::move(*refused)));
    if (!reply->data)
        co_return base::fail(OperationError(zv_core::ExchangeError::parsing("Unable to parse order: no data in the answer")));
    std::vector<zv_core::UnifiedOrder<models::OpenOrderDataResult>> out;
    out.reserve(reply->data->data.size());
    for (auto& record : reply->data->data) {
        auto order = models::open_order_to_unified_order(std::move(record));
        if (!order) co_return base::fail(std::move(order).error());
        out.push_back(std::move(*order));
    }
    co_return out;
}

Task<OperationResult<Client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                                     std::optional<zv_core::ExtraParams>) const {
    co_return select_symbol(unified_symbol_info_, pair ? std::optional<std::string>(pair->join('/')) : std::nullopt);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(std::move(inputs.api_key), "", inputs.environment, std::nullopt, std::nullopt,
                                         std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::gmex::spot::rest
