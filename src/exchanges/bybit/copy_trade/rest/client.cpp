#include "exchanges/shared/amounts.hpp"
#include "exchanges/bybit/copy_trade/rest/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/decimal.hpp"
#include "base/json/json.hpp"
#include "base/async/time.hpp"
#include "base/time.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/bybit/rest/order_body.hpp"
#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/precision.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Awaited calls take named values, never braced temporaries, which g++ 12 destroys twice.

namespace zv_exchanges::bybit::copy_trade::rest {
namespace {

using base::json::Value;
using bybit::QueryParams;
using zv_core::client::rest::ExtraHeaders;

constexpr std::string_view create_path = "/contract/v3/private/copytrading/order/create";
constexpr std::string_view close_path = "/contract/v3/private/copytrading/order/close";
constexpr std::string_view cancel_path = "/contract/v3/private/copytrading/order/cancel";
constexpr std::string_view orders_path = "/contract/v3/private/copytrading/order/list";
constexpr std::string_view positions_path = "/contract/v3/private/copytrading/position/list";
constexpr std::string_view balance_path = "/contract/v3/private/copytrading/wallet/balance";

/// Members that choose the filled orders to close and the remainder to place; an extra parameter
/// may not replace them (any other member it names is replaced).
constexpr std::string_view computed_members[] = {"symbol", "qty", "side"};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

/// The placement's body without "qty", every extra parameter checked; a "Referer" goes to `headers`.
Result<Value> placement_body(const zv_core::OrderRequest& request, std::string symbol, ExtraHeaders& headers) {
    Value body = Value::object();
    body.insert("symbol", std::move(symbol));
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit)
        body.insert("price", KV_TRY(finite_number_text(request.price, "price")));
    body.insert("side", zv_core::to_exchange_string(request.side, zv_core::Exchange::BybitCopyTrade));
    body.insert("orderType", zv_core::to_exchange_string(request.order_type, zv_core::Exchange::BybitCopyTrade));
    if (request.client_order_id) body.insert("orderLinkId", request.client_order_id->value);
    if (!request.extra_params) return body;
    for (const auto& [key, value] : *request.extra_params) {
        if (bybit::rest::read_by_korvane(key)) continue;  // no member of Bybit's
        if (std::find(std::begin(computed_members), std::end(computed_members), key) != std::end(computed_members))
            return base::fail(Error(fmt::format("The extra parameter {} is not accepted: the order sets it itself",
                                                base::text::debug_quoted(key))));
        if (key == "Referer") {
            headers.insert_or_assign(key, value);
        } else if (key == "takeProfit" || key == "stopLoss") {
            auto price = base::text::parse_f64(value);
            if (!price || !std::isfinite(*price)) {
                const std::string_view reason = price ? "value is not a finite number" : price.error().message();
                return base::fail(Error(fmt::format("Unable to parse {} value: {}, error: {}", key, value, reason)));
            }
            body.insert(key, bybit::rest::decimal_text(*price));
        } else {
            body.insert(key, value);
        }
    }
    return body;
}

}  // namespace

Task<BuildResult<Client>> Client::create(std::string api_key, std::string api_secret,
                                           zv_core::Environment environment, std::optional<std::string> client_id,
                                           std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options) {
    auto core = co_await Core::create(std::move(api_key), std::move(api_secret), environment, std::move(client_id),
                                      recv_window, std::move(cache), std::move(options));
    if (!core) co_return base::fail(std::move(core).error());
    co_return Client(std::move(*core));
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    Sending sending;
    co_return co_await place_remainder(std::move(request), sending);
}

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_remainder(zv_core::OrderRequest request,
                                                                                    Sending& sending) const {
    std::string description = "Place order for " + request.debug();
    if (request.hedge_mode) co_return base::fail(Error("Currently copy trade not support hedge mode"));

    // Everything is checked before the open orders are read or any position is closed.
    const std::string symbol = request.currency_pair.join(std::nullopt);
    auto instrument = symbol_info().find(symbol);
    if (instrument == symbol_info().end())
        co_return base::fail(Error("This currency pair is invalid: " + request.currency_pair.debug()));
    const auto& lot = instrument->second.lot_size_filter;
    auto checked = bybit::rest::checked_quantity(request.quantity, lot.min_order_qty, lot.max_order_qty, false);
    if (!checked) co_return base::fail(std::move(checked).error());
    auto precision = zv_core::utils::decimal_places(lot.min_order_qty);
    if (!precision) co_return base::fail(Error(std::move(precision).error()));
    ExtraHeaders headers;
    auto body = placement_body(request, symbol, headers);
    if (!body) co_return base::fail(std::move(body).error());

    // The filled orders of this symbol on the other side are closed first; what they cover is
    // taken off the new order. Their sum is checked before anything is closed.
    auto open = co_await get_open_orders(request.currency_pair, std::nullopt);
    if (!open) co_return base::fail(std::move(open).error());
    // Quantities are added as decimals: 0.01 + 0.01 + 0.01 is exactly 0.03.
    const std::string opposite = request.side == zv_core::OrderSide::Buy ? "sell" : "buy";
    auto requested = base::Decimal::from_f64(request.quantity);
    if (!requested) co_return base::fail(Error(std::move(requested).error()));
    std::vector<const models::GetOrderData*> to_close;
    base::Decimal closing;
    if (!open->empty()) {
        for (const models::GetOrderData& order : open->front().orig->list) {
            if (order.copy_trade_order_status != filled_status || order.symbol != symbol ||
                lower(order.side) != opposite)
                continue;
            auto qty = base::Decimal::from_f64(order.qty);
            if (!qty) co_return base::fail(Error("Invalid quantity of filled order " + order.order_id));
            auto sum = closing.checked_add(*qty);
            if (!sum) co_return base::fail(Error(std::move(sum).error()));
            closing = *sum;
            to_close.push_back(&order);
        }
    }
    if (*requested < closing)
        co_return base::fail(Error(fmt::format(
            "Closed position qty is larger than input quantity so invalid qty, input_qty: {}, closed_position_qty:{}",
            base::text::format_f64_debug(request.quantity), base::text::format_f64_debug(closing.to_f64()))));

    for (const models::GetOrderData* order : to_close) {
        zv_core::OrderId parent = zv_core::ExchangeOrderId(order->order_id);
        auto closed = co_await close_order(request.currency_pair, std::move(parent), std::nullopt);
        if (!closed) co_return base::fail(std::move(closed).error());
        KV_INFO(CopyTradeMarket::log_target, "Closed order: {}", closed->debug());
    }

    if (*requested == closing) {
        co_return zv_core::UnifiedOrder<models::CreateOrderResult>{zv_core::ExchangeOrderId("ClosePosition"),
                                                                   zv_core::ClientOrderId("ClosePosition"),
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   exchange(),
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   models::CreateOrderResult{}};
    }
    auto remainder = zv_core::utils::truncate_to_precision((*requested - closing).to_f64(), *precision);
    if (!remainder) co_return base::fail(Error(std::move(remainder).error()));
    body->insert("qty", bybit::rest::decimal_text(*remainder));
    sending.sent = request;
    sending.sent->quantity = *remainder;
    sending.at = base::time::now();

    std::optional<ExtraHeaders> sent_headers;
    if (!headers.empty()) sent_headers = std::move(headers);
    auto response = co_await send_post(create_path, std::move(*body), std::move(sent_headers), "place_order",
                                       std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::Response<models::CreateOrderResult>>("place_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    models::CreateOrderResult& result = envelope->result;
    co_return conversions::bybit_copy_trade_placed_order(request, std::move(result), exchange());
}

Task<Result<zv_core::UnifiedOrderResponse>> Client::place_settled(zv_core::OrderRequest request) const {
    const auto& options = placement_fate::rest_options(*this);
    const auto bound = std::chrono::duration_cast<base::async::Duration>(
        base::time::saturating_add(options.request_timeout, options.look_up_timeout));
    const auto deadline = base::time::saturating_add(base::async::now(), bound);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    const std::string client_id = request.client_order_id ? request.client_order_id->value : std::string();
    Sending sending;
    auto placing = place_remainder(request, sending);
    auto ended = co_await base::async::timeout(bound, std::move(placing));
    std::optional<Error> failed;
    if (ended) {
        auto placed = std::move(*ended);
        if (placed) {
            if (sending.sent) placement_fate::note_reported(*this, exchange(), *sending.sent, *placed);
            co_return zv_core::to_order_response(std::move(*placed));
        }
        // A refusal, or a read or a close that failed before the order was sent, as it came.
        if (!sending.sent || !placement_fate::outcome_unknown(placed.error(), exchange()))
            co_return base::fail(std::move(placed).error());
        failed = std::move(placed).error();
    } else if (!sending.sent) {
        co_return base::fail(Error(zv_core::ExchangeError::timeout(fmt::format(
            "The placement of client id \"{}\" did not end within {} ms while it closed the filled orders it covers: "
            "its order was not sent; the closes it sent may have been made",
            client_id, millis))));
    } else {
        failed = Error(zv_core::ExchangeError::timeout(
            fmt::format("no answer within {} ms of the placement's start, its closes included", millis)));
    }
    if (client_id.empty()) co_return base::fail(std::move(*failed));
    // Looked up as the order sent, for what the closes left, within what is left of the bound
    // (and the look-up's own bound).
    const auto left = std::clamp(deadline - base::async::now(), base::async::Duration::zero(),
                                 placement_fate::look_up_bound(*this));
    auto looking = placement_fate::placement_found(*this, exchange(), *sending.sent, *failed, sending.at, left);
    auto found = co_await std::move(looking);
    if (!found) co_return base::fail(std::move(found).error());
    co_return zv_core::to_order_response(std::move(*found));
}

Task<Result<std::optional<placement_fate::Held<models::GetOrderData>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<models::GetOrderData>>;
    const std::string client_id = request.client_order_id ? request.client_order_id->value : std::string();
    if (client_id.empty()) co_return Found{};
    QueryParams query;
    query["symbol"] = request.currency_pair.join(std::nullopt);
    query["orderLinkId"] = client_id;
    auto response = co_await send_get(orders_path, std::move(query), "find_placed", "Look up order " + client_id);
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::Response<models::GetOrderResult>>("find_placed", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    for (models::GetOrderData& order : envelope->result.list) {
        if (order.order_link_id != client_id) continue;
        const std::string side = lower(order.side);
        if (side != "buy" && side != "sell") co_return base::fail(Error("Unknown order side: " + order.side));
        // The whole quantity, filled or not: the look-up compares it with the one asked.
        zv_core::UnifiedOrder<models::GetOrderData> found{zv_core::ExchangeOrderId(order.order_id),
                                                          zv_core::ClientOrderId(order.order_link_id),
                                                          order.symbol,
                                                          order.time_in_force,
                                                          side == "buy" ? zv_core::OrderSide::Buy
                                                                        : zv_core::OrderSide::Sell,
                                                          std::nullopt,
                                                          exchange(),
                                                          order.price,
                                                          order.qty,
                                                          std::nullopt,
                                                          order};
        const auto created = placement_fate::created_at_millis(static_cast<std::int64_t>(order.created_time));
        co_return Found(placement_fate::Held<models::GetOrderData>{std::move(found), created});
    }
    co_return Found{};
}

Task<Result<zv_core::UnifiedOrder<models::CloseOrderResult>>> Client::close_order(
    zv_core::CurrencyPair pair, zv_core::OrderId order, std::optional<zv_core::ExtraParams>) const {
    std::string description = "Close order for '" + zv_core::debug_string(order) + "'";
    Value body = Value::object();
    body.insert("symbol", pair.join(std::nullopt));
    if (const auto* client = std::get_if<zv_core::ClientOrderId>(&order))
        body.insert("parentOrderLinkId", client->value);
    else
        body.insert("parentOrderId", std::get<zv_core::ExchangeOrderId>(order).value);
    auto response =
        co_await send_post(close_path, std::move(body), std::nullopt, "close_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::Response<models::CloseOrderResult>>("close_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    models::CloseOrderResult& result = envelope->result;
    co_return conversions::bybit_copy_trade_closed_order(std::move(result), pair, exchange());
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    if (!request.currency_pair) co_return base::fail(Error("Symbol is required!"));
    Value body = bybit::rest::cancel_body(request.order_id, request.currency_pair->join(std::nullopt), std::nullopt);
    auto response = co_await send_post(cancel_path, std::move(body), std::nullopt, "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::Response<models::CancelOrderResult>>("cancel_order", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    models::CancelOrderResult& result = envelope->result;
    co_return zv_core::UnifiedOrder<models::CancelOrderResult>{zv_core::ExchangeOrderId(result.order_id),
                                                               zv_core::ClientOrderId(result.order_link_id),
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               exchange(),
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::move(result)};
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::SharedOrderList>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair>, std::optional<zv_core::ExtraParams>) const {
    QueryParams no_query;
    auto response = co_await send_get(orders_path, std::move(no_query), "get_open_orders", "Get All order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_logged<models::Response<models::GetOrderResult>>("get_open_orders", *response, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto orders = models::to_unified_open_orders(std::move(envelope->result));
    if (!orders) co_return base::fail(Error(std::move(orders).error()));
    co_return std::move(*orders);
}

Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    if (pair) query["symbol"] = pair->join(std::nullopt);
    auto response = co_await send_get(positions_path, std::move(query), "get_open_positions", "Get open positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_logged<models::Response<models::GetPositionResult>>("get_open_positions", *response,
                                                                             "Unable to parse positions: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto symbols = co_await get_symbol_info(std::nullopt, std::nullopt);
    if (!symbols) co_return base::fail(std::move(symbols).error());
    std::vector<zv_core::UnifiedPosition> out;
    out.reserve(envelope->result.list.size());
    for (const models::PositionInfo& position : envelope->result.list) {
        auto unified = models::to_unified_position(position, *symbols, exchange());
        if (!unified) co_return base::fail(Error(std::move(unified).error()));
        out.push_back(std::move(*unified));
    }
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
    QueryParams no_query;
    auto response = co_await send_get(balance_path, std::move(no_query), "get_account_balance", "Get wallet balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_logged<models::Response<models::GetBalanceResult>>("get_account_balance", *response,
                                                                            "Unable to parse balance: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return std::vector<zv_core::UnifiedBalance>{models::to_unified_wallet_balance(envelope->result, exchange())};
}

// ---- not offered -------------------------------------------------------------------------------

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest) const {
    co_return base::fail(bybit::rest::not_supported(exchange(), "replace_order"));
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair, std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(bybit::rest::not_supported(exchange(), "cancel_all_orders"));
}

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair,
                                                                        std::optional<zv_core::ExtraParams>) const {
    co_return base::fail(bybit::rest::not_supported(exchange(), "get_order_book_snapshot"));
}

Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair) const {
    co_return base::fail(bybit::rest::yet_to_implement(exchange(), "get_funding_rate"));
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateOrderResult>>>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest>) const {
    co_return base::fail(bybit::rest::yet_to_implement(exchange(), "place_batch_order"));
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::CreateOrderResult>>>> Client::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest>) const {
    co_return base::fail(bybit::rest::yet_to_implement(exchange(), "replace_batch_order"));
}

Task<Result<std::vector<zv_core::UnifiedOrder<models::CancelOrderResult>>>> Client::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest>) const {
    co_return base::fail(bybit::rest::yet_to_implement(exchange(), "cancel_batch_order"));
}

Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(std::vector<std::string>) const {
    co_return base::fail(bybit::rest::yet_to_implement(exchange(), "get_spot_margin_info"));
}

}  // namespace zv_exchanges::bybit::copy_trade::rest
