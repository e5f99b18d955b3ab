#include "exchanges/gateio/option/rest/client.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "zv_core/utils/delivery_date.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::gateio::option::rest {

using base::json::Value;

namespace {

constexpr std::string_view orders_path = "/api/v4/options/orders";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const OptionContract& contract) {
    auto symbol = zv_core::CurrencyPair::from_symbol(contract.underlying, {'_'});
    if (!symbol) return base::fail(Error(std::move(symbol).error()));
    auto price_precision = zv_core::utils::decimal_places(contract.order_price_round);
    auto quantity_precision = zv_core::utils::decimal_places(contract.multiplier);
    if (!price_precision || !quantity_precision)
        return base::fail(Error("Contract " + contract.name + " has a multiplier or price step that is not finite"));
    if (contract.expiration_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000))
        return base::fail(Error("Contract " + contract.name + " expires beyond the calendar"));
    auto delivery = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(contract.expiration_time) * 1000);
    if (!delivery) return base::fail(Error(std::move(delivery).error()));
    zv_core::UnifiedSymbolInfo out;
    out.symbol = std::move(*symbol);
    out.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    out.price_precision = static_cast<std::uint8_t>(*price_precision);
    out.option_info = zv_core::UnifiedOptionInfo{contract.strike_price, "USDT",
                                                 contract.is_call ? zv_core::OptionType::Call : zv_core::OptionType::Put,
                                                 *delivery};
    out.exchange = zv_core::Exchange::GateIoOption;
    out.tick_size = contract.order_price_round;
    out.max_qty = static_cast<double>(contract.order_size_max) * contract.multiplier;
    out.min_qty = static_cast<double>(contract.order_size_min) * contract.multiplier;
    out.max_amount = static_cast<double>(contract.order_size_max);
    out.min_amount = static_cast<double>(contract.order_size_min);
    out.quanto_multiplier = contract.multiplier;
    return out;
}

Result<std::string> option_contract_symbol(const zv_core::CurrencyPair& pair,
                                           const std::optional<zv_core::ExtraParams>& extra_params) {
    auto find = [&](const char* key) -> const std::string* {
        if (!extra_params) return nullptr;
        auto found = extra_params->find(key);
        return found == extra_params->end() ? nullptr : &found->second;
    };
    const std::string* date = find("option_delivery_date");
    const std::string* price = find("option_price");
    const std::string* type = find("option_type");
    for (auto [value, key] : {std::pair{date, "option_delivery_date"}, std::pair{price, "option_price"},
                              std::pair{type, "option_type"}})
        if (value == nullptr) return base::fail(Error(std::string("Missing option parameter: ") + key));
    const std::string kind = lower(*type);
    std::string letter;
    if (kind == "c" || kind == "call") letter = "C";
    else if (kind == "p" || kind == "put") letter = "P";
    else return base::fail(Error("Invalid option type: " + *type));
    auto day = zv_core::utils::format_delivery_date(*date, zv_core::Exchange::GateIoOption);
    if (!day) return base::fail(Error("Invalid option delivery date: " + *date));
    return pair.base + "_" + pair.quote + "-" + *day + "-" + *price + "-" + letter;
}

// ---- construction ------------------------------------------------------------------------------

Task<BuildResult<Client>> Client::create(std::string api_key, std::string api_secret,
                                           zv_core::Environment environment, std::optional<std::string> client_id,
                                           std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    std::string id = client_id ? std::move(*client_id) : name(ApiType::Option);
    auto base_url = get_host(ApiType::Option, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto cross_margin = get_host(ApiType::Spot, environment, Channel::Rest);
    if (!cross_margin) co_return base::fail(std::move(cross_margin).error());
    auto key = cache_key(name(ApiType::Option), ApiType::Option, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto pace = account_pace_of(api_key, options);
    auto rest_client = make_rest_client(ApiType::Option, exchange(), id, std::move(api_key), api_secret, recv_window,
                                        std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    std::vector<OptionContract> contracts;
    for (const char* underlying : {"BTC_USDT", "ETH_USDT"}) {
        QueryParams query;
        query.emplace("underlying", underlying);
        auto response = co_await send_request(*rest_client, log_target, HttpMethod::Get, *base_url,
                                              "/api/v4/options/contracts", std::move(query), std::nullopt,
                                              "get_symbol_info", "Get Exchange Info");
        if (!response) co_return base::fail(BuildError::of(response.error()));
        auto listed = read_answer<std::vector<OptionContract>>(response->content, "Unable to parse order: ");
        if (!listed) co_return base::fail(BuildError::of(listed.error()));
        for (auto& contract : *listed) contracts.push_back(std::move(contract));
    }
    std::map<std::string, OptionContract> symbol_info;
    for (const OptionContract& contract : contracts) symbol_info.insert_or_assign(contract.name, contract);
    auto unified = cached_symbol_info(cache, *key, [&]() -> Result<SymbolInfoMap> {
        SymbolInfoMap out;
        for (const OptionContract& contract : contracts) {
            auto info = contract_to_unified(contract);
            if (!info) return base::fail(Error("Failed to convert into UnifiedSymbolInfo"));
            out.insert_or_assign(contract.name, std::move(*info));
        }
        return out;
    });
    if (!unified) co_return base::fail(BuildError::of(unified.error()));
    co_return Client(std::move(*rest_client), std::move(pace), std::move(*base_url), std::move(*cross_margin), std::move(id),
                     std::move(symbol_info), std::move(*unified));
}

std::string Client::debug() const { return describe(&cross_margin_base_url_, &user_id_); }

// ---- operations -----------------------------------------------------------------------------

Task<Result<SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                    std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return unified_symbol_info_;
    auto contract = option_contract_symbol(*pair, extra_params);
    if (!contract) co_return base::fail(std::move(contract).error());
    auto found = unified_symbol_info_.find(*contract);
    if (found == unified_symbol_info_.end()) co_return base::fail(Error("Unable to find symbol info for " + *contract));
    co_return SymbolInfoMap{*found};
}

Task<Result<Client::Order>> Client::place_order(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto contract = option_contract_symbol(request.currency_pair, request.extra_params);
    if (!contract) co_return base::fail(std::move(contract).error());
    auto found = symbol_info_.find(*contract);
    if (found == symbol_info_.end())
        co_return base::fail(Error("This currency pair is invalid: " + request.currency_pair.debug()));
    auto size = contract_count(request.quantity,
                               ContractLimits{found->second.multiplier, static_cast<double>(found->second.order_size_min),
                                              static_cast<double>(found->second.order_size_max)},
                               request.side);
    if (!size) co_return base::fail(std::move(size).error());
    auto body = plain_order_body(request, *contract, *size, std::nullopt);
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send(HttpMethod::Post, std::string(orders_path), std::nullopt, std::move(*body),
                                  "place_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<OptionOrderResult<OrderAnswer::Create>, false>(
        response->content, "Unable to parse order: ", order_converter(exchange()));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

Task<Result<Client::Order>> Client::cancel_order(zv_core::CancelOrderRequest request) const {
    auto response = co_await send(HttpMethod::Delete,
                                  std::string(orders_path) + "/" + encode_path_segment(zv_core::order_id_string(request.order_id)),
                                  std::nullopt, std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto orders = orders_of_answer<OptionOrderResult<OrderAnswer::Cancel>, false>(
        response->content, "Unable to parse order: ", order_converter(exchange()));
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return std::move(orders->front());
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) const {
    auto contract = option_contract_symbol(pair, extra_params);
    if (!contract) co_return base::fail(std::move(contract).error());
    QueryParams query;
    query.emplace("contract", *contract);
    if (extra_params)
        for (const char* key : {"side", "underlying"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    auto response = co_await send(HttpMethod::Delete, std::string(orders_path), std::move(query), std::nullopt,
                                  "cancel_all_orders", "Cancel all order");
    if (!response) co_return base::fail(std::move(response).error());
    // Gate.io lists the orders it reached, each with its verdict.
    co_return cancel_all_verdict(response->content, "Unable to parse cancel all orders: ");
}

Task<Result<std::vector<Client::Order>>> Client::get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                                 std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return base::fail(Error("Symbol is required!"));
    auto contract = option_contract_symbol(*pair, extra_params);
    if (!contract) co_return base::fail(std::move(contract).error());
    QueryParams query;
    query.emplace("contract", *contract);
    query.emplace("status", "open");
    if (extra_params)
        for (const char* key : {"limit", "from", "offset", "to", "underlying"})
            if (auto found = extra_params->find(key); found != extra_params->end()) query[key] = found->second;
    co_return co_await orders_in(std::move(query));
}

Task<Result<std::vector<Client::Order>>> Client::orders_in(QueryParams query) const {
    std::string list = query["status"] + " order";
    co_return co_await every_order_page(
        exchange(), std::move(list), list_budget.paced(request_pace(), orders_path), Paging::Offset,
        std::move(query),
        [this](QueryParams page_query) -> Task<Result<std::vector<Order>>> {
            std::string description = "Get all " + page_query["status"] + " order";
            auto response = co_await send(HttpMethod::Get, std::string(orders_path), std::move(page_query),
                                          std::nullopt, "get_open_orders", std::move(description));
            if (!response) co_return base::fail(std::move(response).error());
            co_return orders_of_answer<OptionOrderResult<OrderAnswer::Get>, true>(
                response->content, "Unable to parse order: ", order_converter(exchange()));
        });
}

Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<base::json::Value>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    // A pair whose quote goes on to name the option (BTC and USDT-20240329-50000-C, as an
    // order's update names it) is that contract; any other is named by the option parameters.
    const bool named_whole = !request.extra_params && request.currency_pair.quote.find('-') != std::string::npos;
    auto contract = named_whole ? Result<std::string>(request.currency_pair.base + "_" + request.currency_pair.quote)
                                : option_contract_symbol(request.currency_pair, request.extra_params);
    if (!contract) co_return base::fail(std::move(contract).error());
    auto listed = co_await find_listed_by_text(std::move(*contract), request.client_order_id->value,
                                               [this](QueryParams query) { return orders_in(std::move(query)); });
    if (!listed) co_return base::fail(std::move(listed).error());
    auto held = held_with_creation(std::move(*listed));
    // An option order is read as never reduce-only, whatever was sent: that reading tells the
    // order found nothing of the placement.
    if (held) held->order.is_reduce_only = std::nullopt;
    co_return held;
}

Result<zv_core::UnifiedPosition> Client::position_to_unified(const OptionPosition& position) const {
    auto contract = symbol_info_.find(position.contract);
    if (contract == symbol_info_.end())
        return base::fail(Error(fmt::format("Cannot find symbol info for {} in exchange {}", position.contract,
                                            zv_core::to_string(exchange()))));
    auto symbol = zv_core::CurrencyPair::from_symbol(position.contract, {'_'});
    if (!symbol) return base::fail(Error(std::move(symbol).error()));
    zv_core::UnifiedPosition out;
    out.symbol = std::move(*symbol);
    out.quantity = std::fabs(position.size * contract->second.multiplier);
    out.value = out.quantity * position.entry_price;
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl;
    out.liquidation_price = position.close_order ? position.close_order->price : 0.0;
    out.position_side = position.size >= 0 ? zv_core::PositionSide::OneWayLong : zv_core::PositionSide::OneWayShort;
    out.initial_margin = 0.0;
    out.leverage = 1.0;
    out.exchange = exchange();
    return out;
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(std::optional<zv_core::CurrencyPair>,
                                                                               std::optional<zv_core::ExtraParams>) const {
    // Gate.io lists the option positions whole, in one answer: the list takes an underlying as
    // its only filter, and no limit, page or offset.
    auto response = co_await send(HttpMethod::Get, "/api/v4/options/positions", std::nullopt, std::nullopt,
                                  "get_open_positions", "Get open positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto positions = read_answer<std::vector<OptionPosition>>(response->content, "Unable to parse order: ");
    if (!positions) co_return base::fail(std::move(positions).error());
    std::vector<zv_core::UnifiedPosition> out;
    for (const OptionPosition& position : *positions) {
        auto unified = position_to_unified(position);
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
    auto account = read_answer<MarginAccountBalanceResultResponse>(response->content, "Unable to parse order: ");
    if (!account) co_return base::fail(std::move(account).error());
    // The cross-margin account is the spot market's, whichever client reads it.
    co_return cross_margin_balances(*account, zv_core::Exchange::GateIoSpot);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedClient>(std::move(*built)));
}

}  // namespace zv_exchanges::gateio::option::rest
