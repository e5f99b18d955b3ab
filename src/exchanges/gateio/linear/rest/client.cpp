#include "exchanges/gateio/linear/rest/client.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::gateio::linear::rest {
namespace {

using base::json::Value;
using zv_core::ExchangeError;
using zv_core::client::rest::RestResponse;

constexpr std::string_view settle = "usdt";
constexpr std::string_view orders_path = "/api/v4/futures/usdt/orders";

/// One order-book level: price and size in contracts.
struct BookLevel {
    double p = 0.0;
    double s = 0.0;
};

struct OrderBook {
    double update = 0.0;
    std::vector<BookLevel> asks;
    std::vector<BookLevel> bids;
};

template <class Request>
std::string debug_list(const std::vector<Request>& requests) {
    std::string out = "[";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) out += ", ";
        out += requests[i].debug();
    }
    return out + "]";
}

}  // namespace
}  // namespace zv_exchanges::gateio::linear::rest

template <>
struct base::json::Codec<zv_exchanges::gateio::linear::rest::BookLevel>
    : base::json::RecordCodec<zv_exchanges::gateio::linear::rest::BookLevel> {
    using T = zv_exchanges::gateio::linear::rest::BookLevel;
    static constexpr std::string_view name = "BookLevel";
    static constexpr auto fields = std::make_tuple(
        base::json::field("p", &T::p).read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        base::json::field("s", &T::s).read_with(&zv_core::utils::deserializer::deserialize_string_or_float));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::linear::rest::OrderBook>
    : base::json::RecordCodec<zv_exchanges::gateio::linear::rest::OrderBook> {
    using T = zv_exchanges::gateio::linear::rest::OrderBook;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields =
        std::make_tuple(base::json::field("update", &T::update), base::json::field("asks", &T::asks),
                        base::json::field("bids", &T::bids));
};

namespace zv_exchanges::gateio::linear::rest {

Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const Contract& contract, zv_core::Exchange exchange) {
    const auto first = contract.name.find('_');
    if (first == std::string::npos) return base::fail(Error("unable to find quote in symbol"));
    const std::string base_currency = contract.name.substr(0, first);
    const auto second = contract.name.find('_', first + 1);
    const std::string quote = contract.name.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                          : second - first - 1);
    auto quantity_precision = zv_core::utils::decimal_places(contract.quanto_multiplier);
    auto price_precision = zv_core::utils::decimal_places(contract.order_price_round);
    if (!quantity_precision || !price_precision)
        return base::fail(Error("Contract " + contract.name + " has a multiplier or price step that is not finite"));
    std::string lower = base_currency;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    zv_core::UnifiedSymbolInfo out;
    out.symbol = zv_core::CurrencyPair(base_currency, quote);
    out.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    out.price_precision = static_cast<std::uint8_t>(*price_precision);
    out.exchange = exchange;
    out.tick_size = lower == "btc" ? 0.5 : contract.order_price_round;
    out.max_qty = static_cast<double>(contract.order_size_max) * contract.quanto_multiplier;
    out.min_qty = static_cast<double>(contract.order_size_min) * contract.quanto_multiplier;
    out.max_amount = static_cast<double>(contract.order_size_max);
    out.min_amount = static_cast<double>(contract.order_size_min);
    out.quanto_multiplier = contract.quanto_multiplier;
    return out;
}

// ---- construction ------------------------------------------------------------------------------

Task<base::Outcome<Client>> Client::create(std::string api_key, std::string api_secret,
                                           zv_core::Environment environment, std::optional<std::string> client_id,
                                           std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    constexpr ApiType api = ApiType::LinearContract;
    std::string id = client_id ? std::move(*client_id) : name(api);
    auto base_url = get_host(api, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto cross_margin = get_host(ApiType::Spot, environment, Channel::Rest);
    if (!cross_margin) co_return base::fail(std::move(cross_margin).error());
    auto key = cache_key(name(api), api, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    zv_core::client::rest::ExchangeErrorHandler<FuturesErrorMapper> handler(false, id, zv_core::Exchange::GateIoLinear);
    HeadersBuilderGateIo signer(api, std::move(api_key), api_secret, recv_window.value_or(default_recv_window));
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto response = co_await send_request(*rest_client, log_target, HttpMethod::Get, *base_url,
                                          "/api/v4/futures/usdt/contracts", std::nullopt, std::nullopt,
                                          "get_symbol_info", "Get Exchange Info");
    if (!response) co_return base::fail(base::Error(response.error().to_string()));
    auto contracts = read_answer<std::vector<Contract>>(response->content, "Unable to parse order: ");
    if (!contracts) co_return base::fail(base::Error(contracts.error().to_string()));

    std::map<std::string, Contract> symbol_info;
    for (const Contract& contract : *contracts) symbol_info.insert_or_assign(contract.name, contract);
    auto unified = cached_symbol_info(cache, *key, [&]() -> Result<SymbolInfoMap> {
        SymbolInfoMap out;
        for (const Contract& contract : *contracts) {
            auto info = contract_to_unified(contract, zv_core::Exchange::GateIoLinear);
            if (!info) return base::fail(Error("Failed to convert into UnifiedSymbolInfo"));
            out.insert_or_assign(info->symbol.join('_'), std::move(*info));
        }
        return out;
    });
    if (!unified) co_return base::fail(base::Error(unified.error().to_string()));
    co_return Client(std::move(*rest_client), std::move(*base_url), std::move(*cross_margin), std::move(id),
                     std::move(symbol_info), std::move(*unified));
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("get_cross_margin_base_url", cross_margin_base_url_)
        .field("client_id", client_id_)
        .field_text("symbol_info", fmt::format("{{{} contracts}}", symbol_info_.size()))
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

Task<Result<RestResponse>> Client::send(HttpMethod method, std::string_view path, std::optional<QueryParams> query,
                                        std::optional<Value> body, std::string_view operation,
                                        std::string description) const {
    return send_request(rest_client_, log_target, method, base_url_, path, std::move(query), std::move(body), operation,
                        std::move(description));
}

Result<ContractLimits> Client::limits_of(const zv_core::CurrencyPair& pair) const {
    auto found = symbol_info_.find(pair.join('_'));
    if (found == symbol_info_.end()) return base::fail(Error("This currency pair is invalid: " + pair.debug()));
    return ContractLimits{found->second.quanto_multiplier, found->second.order_size_min, found->second.order_size_max};
}

// ---- operations -----------------------------------------------------------------------------

Task<Result<SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                    std::optional<zv_core::ExtraParams>) const {
    co_return select_symbol_info(unified_symbol_info_, pair);
}

Task<Result<Client::Order>> Client::place_order(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    const std::string contract = request.currency_pair.join('_');
    auto limits = limits_of(request.currency_pair);
    if (!limits) co_return base::fail(std::move(limits).error());
    auto size = contract_count(request.quantity, *limits, request.side);
    if (!size) co_return base::fail(std::move(size).error());

    if (!request.order_type.is_stop()) {
        auto response = co_await send(HttpMethod::Post, orders_path, std::nullopt,
                                      plain_order_body(request, contract, *size, settle), "place_order",
                                      std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        auto orders = futures_orders_to_unified(response->content, unified_symbol_info_, exchange(), false, false,
                                                "Unable to parse order: ");
        if (!orders) co_return base::fail(std::move(orders).error());
        co_return std::move(orders->front());
    }

    // A trigger order: the initial order fires when the price crosses the trigger in the
    // order's direction (rule 1: at or above, rule 2: at or below).
    const bool stop_limit = request.order_type.kind() == zv_core::OrderType::Kind::StopLimit;
    Value initial = Value::object();
    initial.insert("contract", contract);
    initial.insert("price", stop_limit ? base::text::format_f64(request.price) : std::string("0"));
    if (request.reduce_only) initial.insert("reduce_only", true);
    initial.insert("size", *size);
    initial.insert("tif", stop_limit ? std::string("gtc") : std::string("ioc"));
    Value trigger = Value::object();
    trigger.insert("price", base::text::format_f64(request.order_type.trigger_price()));
    trigger.insert("price_type", 2);
    trigger.insert("rule", request.order_type.trigger_direction() == zv_core::Direction::Up ? 1 : 2);
    trigger.insert("strategy_type", 0);
    Value body = Value::object();
    body.insert("initial", std::move(initial));
    body.insert("trigger", std::move(trigger));
    KV_DEBUG(log_target, "BODY : {}", base::json::write(body));
    auto response = co_await send(HttpMethod::Post, "/api/v4/futures/usdt/price_orders", std::nullopt, std::move(body),
                                  "place_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    // The exchange answers a trigger order with its id alone.
    auto answer = base::json::parse(response->content);
    const Value* id = answer ? answer->find("id") : nullptr;
    if (id == nullptr || !id->is_number())
        co_return base::fail(Error(ExchangeError::parsing("Unable to parse order: missing field `id`")));
    co_return Order{zv_core::ExchangeOrderId(id->number_text()),
                    zv_core::ClientOrderId(request.client_order_id ? request.client_order_id->value : std::string()),
                    contract,
                    request.time_in_force,
                    request.side,
                    request.order_type,
                    exchange(),
                    request.price,
                    request.quantity,
                    request.reduce_only,
                    std::move(*answer)};
}

Task<Result<Client::Order>> Client::replace_order(zv_core::ReplaceOrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto limits = limits_of(request.currency_pair);
    if (!limits) co_return base::fail(std::move(limits).error());
    auto size = contract_count(request.quantity, *limits, request.side);
    if (!size) co_return base::fail(std::move(size).error());
    Value body = Value::object();
    body.insert("size", *size);
    body.insert("price", request.price);
    const std::string path = std::string(orders_path) + "/" + encode_path_segment(zv_core::order_id_string(request.order_id));
    auto response = co_await send(HttpMethod::Put, path, std::nullopt, std::move(body), "replace_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = futures_orders_to_unified(response->content, unified_symbol_info_, exchange(), false, false,
                                            "Unable to parse order: ");
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

Task<Result<Client::Order>> Client::cancel_order(zv_core::CancelOrderRequest request) const {
    const std::string path = std::string(orders_path) + "/" + encode_path_segment(zv_core::order_id_string(request.order_id));
    QueryParams query;
    query.emplace("settle", settle);
    auto response =
        co_await send(HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = futures_orders_to_unified(response->content, unified_symbol_info_, exchange(), false, true,
                                            "Unable to parse order: ");
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query{{"contract", pair.join('_')}, {"settle", std::string(settle)}};
    if (extra_params)
        if (auto side = extra_params->find("side"); side != extra_params->end()) query["side"] = side->second;
    auto response = co_await send(HttpMethod::Delete, orders_path, std::move(query), std::nullopt, "cancel_all_orders",
                                  "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

Task<Result<std::vector<Client::Order>>> Client::get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                                 std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return base::fail(Error("Symbol is required!"));
    QueryParams query{{"contract", pair->to_exchange_symbol(exchange())}, {"status", "open"}};
    if (extra_params)
        for (const char* key : {"limit", "page", "offset", "last_id"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    auto response =
        co_await send(HttpMethod::Get, orders_path, std::move(query), std::nullopt, "get_open_orders", "Get all open order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return futures_orders_to_unified(response->content, unified_symbol_info_, exchange(), true, false,
                                        "Unable to parse order: ");
}

Task<Result<std::vector<Client::Order>>> Client::place_batch_order(std::vector<zv_core::OrderRequest> requests) const {
    std::string description = "Place batch order for " + debug_list(requests);
    Value::Array bodies;
    bodies.reserve(requests.size());
    for (const auto& request : requests) {
        auto limits = limits_of(request.currency_pair);
        if (!limits) co_return base::fail(std::move(limits).error());
        auto size = contract_count(request.quantity, *limits, request.side);
        if (!size) co_return base::fail(std::move(size).error());
        bodies.push_back(plain_order_body(request, request.currency_pair.join('_'), *size, settle));
    }
    auto response = co_await send(HttpMethod::Post, "/api/v4/futures/usdt/batch_orders", std::nullopt,
                                  Value(std::move(bodies)), "place_batch_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto elements = checked_batch_elements(response->content, "Unable to parse palce batch order: ");
    if (!elements) co_return base::fail(std::move(elements).error());
    std::vector<Order> out;
    for (const Value& element : *elements) {
        auto order = futures_order_to_unified(element, unified_symbol_info_, exchange(), false);
        if (!order) co_return base::fail(std::move(order).error());
        out.push_back(std::move(*order));
    }
    co_return out;
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                        std::optional<zv_core::ExtraParams>) const {
    const std::string contract = pair.join('_');
    auto info = unified_symbol_info_.find(contract);
    if (info == unified_symbol_info_.end()) co_return base::fail(Error("Unable to find symbol info for " + contract));
    QueryParams query{{"contract", contract}, {"limit", "100"}, {"with_id", "true"}};
    auto response = co_await send(HttpMethod::Get, "/api/v4/futures/usdt/order_book", std::move(query), std::nullopt,
                                  "get_order_book_snapshot", "Get order book snapshot");
    if (!response) co_return base::fail(std::move(response).error());
    auto book = read_answer<OrderBook>(response->content, "Unable to parse order book: ");
    if (!book) co_return base::fail(std::move(book).error());
    const double multiplier = info->second.quanto_multiplier.value_or(1.0);
    auto levels = [&](const std::vector<BookLevel>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const BookLevel& level : side) out.push_back({level.p, level.s * multiplier, std::nullopt});
        return out;
    };
    // "update" counts seconds, with a fraction.
    const double millis = std::round(book->update * 1000.0);
    auto time = std::isfinite(millis) && std::fabs(millis) < 9.0e15
                    ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis))
                    : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!time) co_return base::fail(Error(fmt::format("Invalid order book time: {}", book->update)));
    co_return zv_core::UnifiedOrderBook{std::move(pair), levels(book->bids), levels(book->asks), std::nullopt, *time,
                                        false, exchange()};
}

Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair pair) const {
    auto response = co_await send(HttpMethod::Get, "/api/v4/futures/usdt/contracts/" + pair.join('_'), std::nullopt,
                                  std::nullopt, "get_fundingrate_info", "Get Exchange Info");
    if (!response) co_return base::fail(std::move(response).error());
    auto contract = read_answer<Contract>(response->content, "Unable to parse order: ");
    if (!contract) co_return base::fail(std::move(contract).error());
    const std::uint64_t seconds = contract->funding_next_apply;
    auto next = seconds <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)
                    ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(seconds) * 1000)
                    : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!next) co_return base::fail(Error(fmt::format("Invalid next funding time: {}", seconds)));
    co_return zv_core::UnifiedFundingRate{std::move(pair), contract->mark_price, contract->index_price,
                                          contract->funding_rate, *next, exchange()};
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    auto response = co_await send(HttpMethod::Get, "/api/v4/futures/usdt/positions", std::nullopt, std::nullopt,
                                  "get_open_positions", "Get open positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto positions = read_answer<std::vector<FuturesPosition>>(response->content, "Unable to parse positions: ");
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(positions->size());
    for (const FuturesPosition& position : *positions) {
        auto contract = symbol_info_.find(position.contract);
        auto unified = futures_position_to_unified(
            position, contract == symbol_info_.end() ? std::nullopt : std::optional(contract->second.quanto_multiplier),
            exchange());
        if (!unified) co_return base::fail(std::move(unified).error());
        out.push_back(std::move(*unified));
    }
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(std::optional<std::vector<std::string>>,
                                                                               std::optional<zv_core::ExtraParams>) const {
    auto response = co_await send_request(rest_client_, log_target, HttpMethod::Get, cross_margin_base_url_,
                                          "/api/v4/margin/cross/accounts", std::nullopt, std::nullopt,
                                          "get_account_balance", "Get wallet balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto account = read_answer<CrossMarginAccount>(response->content, "Unable to parse balance: ");
    if (!account) co_return base::fail(std::move(account).error());
    co_return cross_margin_balances(*account, exchange());
}

// ---- the unified interface -----------------------------------------------------------------------

Task<std::string> UnifiedClient::base_url() const { co_return client_.base_url(); }

Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::place_order(zv_core::OrderRequest request) const {
    auto order = co_await client_.place_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    auto order = co_await client_.replace_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> UnifiedClient::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto order = co_await client_.cancel_order(std::move(request));
    if (!order) co_return base::fail(rest_error(order.error()));
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<base::Unit>> UnifiedClient::cancel_all_orders(client::CancelAllOrders request) const {
    co_return to_rest_result(
        co_await client_.cancel_all_orders(std::move(request.currency_pair), std::move(request.extra_params)));
}

Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> UnifiedClient::get_open_orders(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    auto orders = co_await client_.get_open_orders(std::move(symbol), std::move(extra_params));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_get_orders(std::move(*orders));
}

Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> UnifiedClient::get_open_positions(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_open_positions(std::move(symbol), std::move(extra_params)));
}

Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> UnifiedClient::get_account_balance(
    std::optional<std::vector<std::string>> coins, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_account_balance(std::move(coins), std::move(extra_params)));
}

Task<client::RestResult<client::SymbolInfoMap>> UnifiedClient::get_symbol_info(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_symbol_info(std::move(symbol), std::move(extra_params)));
}

Task<client::RestResult<zv_core::UnifiedOrderBook>> UnifiedClient::get_order_book_snapshot(
    zv_core::CurrencyPair symbol, client::OptionalExtraParams extra_params) const {
    co_return to_rest_result(co_await client_.get_order_book_snapshot(std::move(symbol), std::move(extra_params)));
}

Task<client::RestResult<zv_core::UnifiedFundingRate>> UnifiedClient::get_funding_rate(
    zv_core::CurrencyPair symbol) const {
    co_return to_rest_result(co_await client_.get_funding_rate(std::move(symbol)));
}

Task<client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedClient::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    auto orders = co_await client_.place_batch_order(std::move(requests));
    if (!orders) co_return base::fail(rest_error(orders.error()));
    co_return zv_core::to_order_responses(std::move(*orders));
}

Task<base::Outcome<client::OwnedRestClient>> build_unified_rest_client(client::RestClientInputs inputs) {
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedClient>(std::move(*built)));
}

}  // namespace zv_exchanges::gateio::linear::rest
