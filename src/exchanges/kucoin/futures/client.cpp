#include "exchanges/kucoin/futures/client.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/uuid.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::kucoin::futures {

using base::json::Value;
using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RestResponse;

namespace {

bool is_linear_market(Exchange market) { return market == Exchange::KucoinLinear; }

std::string plain(double value) { return plain_number(value); }

/// The value as the decimal its shortest text spells, so 0.043 / 0.001 is exactly 43.
base::Outcome<base::Decimal> decimal_of(double value) {
    if (!std::isfinite(value)) return base::fail(base::Error("not a finite number"));
    return base::Decimal::from_string(plain(value));
}

/// A JSON number written as the value's shortest decimal text.
Value number(double value) { return Value::number_from_text(plain(value)); }

}  // namespace

// ---- conversions ----------------------------------------------------------------------------------

base::Outcome<zv_core::UnifiedSymbolInfo> into_unified(const models::SymbolInfoResult& contract, Exchange market) {
    const bool linear = is_linear_market(market);
    auto price_precision = zv_core::utils::decimal_places(contract.tick_size);
    if (!price_precision) return base::fail(std::move(price_precision).error());
    auto quantity_precision = zv_core::utils::decimal_places(contract.multiplier);
    if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
    zv_core::UnifiedSymbolInfo info;
    const std::string base = linear && contract.base_currency == "XBT" ? "BTC" : contract.base_currency;
    info.symbol = zv_core::CurrencyPair(base, contract.quote_currency);
    info.exchange = market;
    info.price_precision = static_cast<std::uint8_t>(*price_precision);
    info.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    info.tick_size = contract.tick_size;
    info.max_qty = contract.max_order_qty;
    info.max_amount = contract.max_order_qty;
    info.min_amount = contract.lot_size;
    if (linear) {
        auto lot = decimal_of(contract.lot_size);
        auto multiplier = decimal_of(contract.multiplier);
        info.min_qty = lot && multiplier ? (*lot * *multiplier).to_f64() : contract.lot_size * contract.multiplier;
        info.quanto_multiplier = contract.multiplier;
    } else {
        info.min_qty = contract.lot_size;
        info.quanto_multiplier = std::fabs(contract.multiplier);
    }
    return info;
}

Result<std::uint64_t> contract_count(const models::SymbolInfoResult& contract, Exchange market, double quantity) {
    if (!is_linear_market(market)) {
        const bool in_bounds = contract.lot_size <= quantity && quantity <= contract.max_order_qty;
        if (!in_bounds)
            return base::fail(ClientError(fmt::format("The CONT amount is invalid: {}, CONT amount must be greater: {}",
                                                      plain(quantity), plain(contract.lot_size))));
        if (quantity != std::trunc(quantity) || quantity > 9.0e15)
            return base::fail(ClientError(fmt::format(
                "The CONT amount is invalid: {}, CONT amount must be a whole number of contracts", plain(quantity))));
        return static_cast<std::uint64_t>(quantity);
    }
    const auto quantity_refused = [&] {
        return ClientError(fmt::format("The quantity is invalid: {}, quantity must be greater: {}", plain(quantity),
                                        plain(contract.multiplier)));
    };
    if (!(quantity >= contract.multiplier) || !(contract.multiplier > 0)) return base::fail(quantity_refused());
    auto amount = decimal_of(quantity);
    auto multiplier = decimal_of(contract.multiplier);
    if (!amount || !multiplier) return base::fail(quantity_refused());
    auto ratio = amount->checked_div(*multiplier);
    if (!ratio) return base::fail(quantity_refused());
    const double count = ratio->trunc().to_f64();
    if (!(contract.lot_size <= count && count <= contract.max_order_qty) || count > 9.0e15)
        return base::fail(ClientError(fmt::format("The quote amount is invalid: {}, quote amount must be greater: {}",
                                                  plain(count), plain(contract.lot_size))));
    return static_cast<std::uint64_t>(count);
}

Result<Value> order_body(const models::SymbolInfoResult& contract, Exchange market,
                         const zv_core::OrderRequest& request, const std::string& client_oid) {
    Value body = Value::object();
    body.insert("symbol", contract.symbol);
    body.insert("clientOid", client_oid);
    auto size = contract_count(contract, market, request.quantity);
    if (!size) return base::fail(std::move(size).error());
    body.insert("size", Value(*size));

    const auto kind = request.order_type.kind();
    using Kind = zv_core::OrderType::Kind;
    // A price that is no positive number has no JSON text KuCoin could read.
    if (kind == Kind::Limit || kind == Kind::StopLimit) {
        if (!(std::isfinite(request.price) && request.price > 0))
            return base::fail(ClientError("The price is invalid: " + plain(request.price)));
        body.insert("price", number(request.price));
    }
    if (request.order_type.is_stop()) {
        const double trigger = request.order_type.trigger_price();
        if (!(std::isfinite(trigger) && trigger > 0))
            return base::fail(ClientError("The stop price is invalid: " + plain(trigger)));
        body.insert("stop", zv_core::as_lower_str(request.order_type.trigger_direction()));
        body.insert("stopPrice", number(request.order_type.trigger_price()));
        body.insert("stopPriceType", kind == Kind::StopMarket ? "MP" : "IP");
    }
    body.insert("side", zv_core::to_exchange_string(request.side, market));
    body.insert("type", zv_core::to_exchange_string(request.order_type, market));
    if (request.reduce_only) body.insert("reduceOnly", "true");

    // KuCoin futures take GTC and IOC; post-only is its own flag.
    if (request.post_only || request.time_in_force == zv_core::TimeInForce::PostOnly) {
        body.insert("postOnly", "true");
    } else if (request.time_in_force == zv_core::TimeInForce::GTC ||
               request.time_in_force == zv_core::TimeInForce::IOC) {
        body.insert("timeInForce", zv_core::as_str(request.time_in_force));
    } else {
        return base::fail(ClientError(fmt::format("{} does not support time in force {}", zv_core::enum_name(market),
                                                  zv_core::as_str(request.time_in_force))));
    }

    if (!request.extra_params) return base::fail(ClientError("Leverage must be specified "));
    const zv_core::ExtraParams& extra = *request.extra_params;
    for (const auto& [key, value] : extra) {
        if (key == "leverage" || key == "remark" || key == "stopPrice") {
            body.insert(key, value);
        } else if (key == "stop") {
            if (value != "down" && value != "up")
                return base::fail(ClientError("Either down or up. Requires stopPrice and stopPriceType to be defined "));
            body.insert(key, value);
        } else if (key == "stopPriceType") {
            if (value != "TP" && value != "IP" && value != "MP")
                return base::fail(ClientError("Either TP, IP or MP, Need to be defined if stop is specified."));
            body.insert(key, value);
        } else if (key == "closeOrder" || key == "forceHold") {
            auto flag = exact_flag(key, value);
            if (!flag) return base::fail(std::move(flag).error());
            body.insert(key, *flag);
        }
    }
    return body;
}

// ---- construction ---------------------------------------------------------------------------------

Task<base::Outcome<std::unique_ptr<Client>>> Client::create(Exchange market, Inputs inputs) {
    auto connection = Connection::create(market, inputs);
    if (!connection) co_return base::fail(std::move(connection).error());
    auto contracts = co_await connection->fetch_symbol_list<models::SymbolInfoResult>("/api/v1/contracts/active");
    if (!contracts) co_return base::fail(std::move(contracts).error());
    ContractMap symbol_info;
    for (const auto& contract : *contracts) symbol_info.insert_or_assign(contract.symbol, contract);
    auto unified = connection->unified_symbols<models::SymbolInfoResult>(
        inputs.cache, inputs.environment, *contracts,
        [market](const models::SymbolInfoResult& contract) { return into_unified(contract, market); });
    if (!unified) co_return base::fail(std::move(unified).error());
    co_return std::unique_ptr<Client>(new Client(std::move(*connection), std::move(symbol_info), std::move(*unified)));
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", connection_.debug())
        .field("base_url", connection_.base_url())
        .field("client_id", connection_.client_id())
        .field("symbol_info", symbol_info_)
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

// ---- operations -----------------------------------------------------------------------------------

Task<Result<client::SymbolInfoMap>> Client::find_symbol_info(std::optional<zv_core::CurrencyPair> pair) const {
    co_return connection_.find_symbol_info(unified_symbol_info_, pair);
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto contract = symbol_info_.find(request.currency_pair.to_exchange_symbol(market_));
    if (contract == symbol_info_.end())
        co_return base::fail(ClientError("This currency pair is invalid: " + request.currency_pair.debug()));
    const std::string client_oid =
        request.client_order_id ? request.client_order_id->value : base::uuid::new_v4();
    auto body = order_body(contract->second, market_, request, client_oid);
    if (!body) co_return base::fail(std::move(body).error());

    auto response = co_await connection_.send(HttpMethod::Post, "/api/v1/orders", std::nullopt, std::move(*body), "place_order",
                                  std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = Connection::read<models::CreateOrderResult>(*response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return zv_core::UnifiedOrder<models::CreateOrderResult>{
        zv_core::ExchangeOrderId(envelope->result.order_id),
        zv_core::ClientOrderId(client_oid),
        request.currency_pair.join('/'),
        request.time_in_force,
        request.side,
        request.order_type,
        market_,
        request.price,
        request.quantity,
        std::nullopt,
        std::move(envelope->result)};
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel(zv_core::CancelOrderRequest request) const {
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(request.order_id);
    const std::string id = zv_core::order_id_string(request.order_id);
    if (!is_path_safe_id(id))
        co_return base::fail(ClientError("Invalid order id: " + base::text::debug_quoted(id)));
    std::string path;
    std::optional<QueryParams> query;
    if (by_client_id) {
        // KuCoin finds an order by its client id only under this path, with the contract.
        if (!request.currency_pair)
            co_return base::fail(ClientError("Symbol is required to cancel an order by its client order id"));
        path = "/api/v1/orders/client-order/" + id;
        query = QueryParams{{"symbol", request.currency_pair->to_exchange_symbol(market_)}};
    } else {
        path = "/api/v1/orders/" + id;
    }
    auto response = co_await connection_.send(HttpMethod::Delete, path, std::move(query), std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = Connection::read<models::CancelOrderResult>(*response, "Unable to parse cancel order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    models::CancelOrderResult& result = envelope->result;
    std::string exchange_id;
    std::string client_id;
    if (by_client_id) {
        if (!result.client_oid)
            co_return base::fail(ClientError(ExchangeError::parsing("Unable to parse cancel order: no clientOid in the answer")));
        client_id = *result.client_oid;
    } else {
        if (result.cancelled_order_ids.empty())
            co_return base::fail(
                ClientError(ExchangeError::parsing("Unable to parse cancel order: no cancelled order id in the answer")));
        exchange_id = result.cancelled_order_ids.front();
    }
    co_return zv_core::UnifiedOrder<models::CancelOrderResult>{zv_core::ExchangeOrderId(std::move(exchange_id)),
                                                               zv_core::ClientOrderId(std::move(client_id)),
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               market_,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::move(result)};
}

Task<Result<base::Unit>> Client::cancel_all(zv_core::CurrencyPair pair) const {
    QueryParams query{{"symbol", pair.to_exchange_symbol(market_)}};
    auto response = co_await connection_.send(HttpMethod::Delete, "/api/v1/orders", std::move(query), std::nullopt,
                                  "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    co_return base::Unit{};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query{{"status", "active"}};
    if (pair) query["symbol"] = pair->to_exchange_symbol(market_);
    if (extra_params)
        for (const char* key : {"side", "type", "startAt", "endAt"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    auto response =
        co_await connection_.send(HttpMethod::Get, "/api/v1/orders", std::move(query), std::nullopt, "get_open_orders", "Get all open order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = Connection::read<models::GetOrderResultData>(*response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());

    const bool linear = is_linear_market(market_);
    std::vector<zv_core::UnifiedOrder<models::GetOrderResult>> out;
    out.reserve(envelope->result.items.size());
    for (auto& item : envelope->result.items) {
        // Linear sizes are contracts: report base units, as orders are placed.
        double quantity = item.size;
        if (linear) {
            auto contract = symbol_info_.find(item.symbol);
            if (contract != symbol_info_.end()) {
                auto size = decimal_of(item.size);
                auto multiplier = decimal_of(contract->second.multiplier);
                quantity = size && multiplier ? (*size * *multiplier).to_f64() : item.size * contract->second.multiplier;
            }
        }
        zv_core::UnifiedOrder<models::GetOrderResult> order{zv_core::ExchangeOrderId(item.id),
                                                            zv_core::ClientOrderId(item.client_order_id.value_or("")),
                                                            item.symbol,
                                                            item.time_in_force,
                                                            item.side,
                                                            item.order_type,
                                                            market_,
                                                            item.price,
                                                            quantity,
                                                            linear ? std::optional<bool>(item.reduce_only) : std::nullopt,
                                                            std::move(item)};
        out.push_back(std::move(order));
    }
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::balances(std::optional<std::vector<std::string>> coins) const {
    std::vector<std::optional<std::string>> currencies;
    if (coins)
        for (auto& coin : *coins) currencies.emplace_back(std::move(coin));
    else
        currencies.emplace_back(std::nullopt);
    std::vector<zv_core::UnifiedBalance> out;
    for (auto& currency : currencies) {
        QueryParams query{{"type", "trade"}};
        if (currency) query["currency"] = *currency;
        auto response = co_await connection_.send(HttpMethod::Get, "/api/v1/account-overview", std::move(query), std::nullopt,
                                      "get_account_balance", "Get Balance");
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope = Connection::read<models::GetBalanceResult>(*response, "Unable to parse balance: ");
        if (!envelope) co_return base::fail(std::move(envelope).error());
        const models::GetBalanceResult& overview = envelope->result;
        out.push_back(zv_core::UnifiedBalance{market_, overview.currency, overview.margin_balance,
                                              overview.available_balance, std::nullopt, overview.margin_balance,
                                              std::nullopt});
    }
    co_return out;
}

Task<Result<zv_core::UnifiedOrderBook>> Client::order_book(zv_core::CurrencyPair pair) const {
    QueryParams query{{"symbol", pair.to_exchange_symbol(market_)}};
    auto response = co_await connection_.send(HttpMethod::Get, "/api/v1/level2/snapshot", std::move(query), std::nullopt,
                                  "get_order_book_snapshot", "Order book for '" + pair.to_string() + "'");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = Connection::read<models::OrderBookSnapshot>(*response, "Unable to parse order book: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    const auto levels = [](const std::vector<models::Level>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const models::Level& level : side)
            out.push_back({level.price, level.size, zv_core::LevelAction::Update});
        return out;
    };
    co_return zv_core::UnifiedOrderBook{std::move(pair),        levels(envelope->result.bids),
                                        levels(envelope->result.asks), envelope->result.sequence,
                                        base::time::now(),      false,
                                        market_};
}

Task<Result<zv_core::UnifiedFundingRate>> Client::funding_rate(zv_core::CurrencyPair pair) const {
    const std::string symbol = pair.to_exchange_symbol(market_);
    if (!is_path_safe_id(symbol)) co_return base::fail(ClientError("This currency pair is invalid: " + pair.debug()));
    auto response = co_await connection_.send(HttpMethod::Get, "/api/v1/contracts/" + symbol, std::nullopt, std::nullopt,
                                  "get_funding_rate", "Funding rate for '" + pair.debug() + "'");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = Connection::read<models::SymbolInfoResult>(*response, "Unable to parse funding rate: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    const models::SymbolInfoResult& contract = envelope->result;
    base::time::UtcDateTime next = base::time::now();
    if (contract.next_funding_rate_time &&
        *contract.next_funding_rate_time <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        auto at = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(*contract.next_funding_rate_time));
        if (at) next = *at;
    }
    co_return zv_core::UnifiedFundingRate{std::move(pair), contract.mark_price, contract.index_price,
                                          contract.funding_fee_rate.value_or(0.0), next, market_};
}

// ---- the unified interface ----------------------------------------------------------------------

Task<std::string> Client::base_url() const { co_return connection_.base_url(); }

Task<client::RestResult<zv_core::UnifiedOrderResponse>> Client::place_order(zv_core::OrderRequest request) const {
    auto order = co_await place(std::move(request));
    if (!order) co_return base::fail(order.error().to_rest_api_error());
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> Client::replace_order(zv_core::ReplaceOrderRequest) const {
    co_return base::fail(client::not_supported(market_, "replace_order"));
}

Task<client::RestResult<zv_core::UnifiedOrderResponse>> Client::cancel_order(zv_core::CancelOrderRequest request) const {
    auto order = co_await cancel(std::move(request));
    if (!order) co_return base::fail(order.error().to_rest_api_error());
    co_return zv_core::to_order_response(std::move(*order));
}

Task<client::RestResult<base::Unit>> Client::cancel_all_orders(client::CancelAllOrders request) const {
    co_return to_rest(co_await cancel_all(std::move(request.currency_pair)));
}

Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const {
    auto orders = co_await open_orders(std::move(symbol), std::move(extra_params));
    if (!orders) co_return base::fail(orders.error().to_rest_api_error());
    co_return zv_core::to_get_orders(std::move(*orders));
}

Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair>, client::OptionalExtraParams) const {
    co_return base::fail(client::open_positions_not_supported_yet(market_));
}

Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, client::OptionalExtraParams) const {
    co_return to_rest(co_await balances(std::move(coins)));
}

Task<client::RestResult<client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> symbol,
                                                                        client::OptionalExtraParams) const {
    co_return to_rest(co_await find_symbol_info(std::move(symbol)));
}

Task<client::RestResult<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair symbol,
                                                                                    client::OptionalExtraParams) const {
    if (!is_linear_market(market_)) co_return base::fail(client::not_supported(market_, "get_order_book_snapshot"));
    co_return to_rest(co_await order_book(std::move(symbol)));
}

Task<client::RestResult<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair symbol) const {
    co_return to_rest(co_await funding_rate(std::move(symbol)));
}

namespace {
Task<base::Outcome<client::OwnedRestClient>> build(Exchange market, client::RestClientInputs inputs) {
    Client::Inputs fields{std::move(inputs.api_key), std::move(inputs.api_secret), std::move(inputs.api_passphrase),
                          inputs.environment,        std::nullopt,                std::move(inputs.cache)};
    auto built = co_await Client::create(market, std::move(fields));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::move(*built));
}
}  // namespace

Task<base::Outcome<client::OwnedRestClient>> build_linear_rest_client(client::RestClientInputs inputs) {
    return build(Exchange::KucoinLinear, std::move(inputs));
}

Task<base::Outcome<client::OwnedRestClient>> build_inverse_rest_client(client::RestClientInputs inputs) {
    return build(Exchange::KucoinInverse, std::move(inputs));
}

}  // namespace zv_exchanges::kucoin::futures
