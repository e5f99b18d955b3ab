#include "exchanges/zoomex/inverse/rest/client.hpp"

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/unified_adapter.hpp"

namespace zv_exchanges::zoomex::inverse::rest {
namespace {

using base::json::Value;
using zv_core::client::rest::HttpMethod;

constexpr zv_core::Exchange market = zv_core::Exchange::ZoomexInverse;

/// Where the sends of one order_link_id on one symbol are kept: an order on a symbol is made by a
/// send on it alone. A symbol holds no space, so no two pairs of them read as one.
std::string sent_key(const std::string& symbol, const std::string& link_id) { return symbol + ' ' + link_id; }

}  // namespace

base::Outcome<Client> Client::create(zv_core::Environment environment, std::optional<std::string> api_key,
                                     std::optional<std::string> api_secret, std::optional<std::uint64_t> recv_window,
                                     std::optional<std::string> client_id,
                                     zv_core::client::rest::RestClientOptions options) {
    std::string id = client_id ? std::move(*client_id) : zoomex::client_id(ApiType::InverseContract);
    const bool key_given = api_key.has_value();
    std::string key_text = api_key ? std::move(*api_key) : std::string(missing_key);
    const std::uint64_t window = recv_window.value_or(default_recv_window);
    signing::HmacKey key(signing::HmacKey::Digest::Sha256, api_secret ? std::string_view(*api_secret) : missing_secret);
    auto base_url = host(ApiType::InverseContract, environment, Channel::Rest);
    if (!base_url) return base::fail(std::move(base_url).error());
    ExchangeErrorHandler handler(false, id, market);
    HeadersBuilderZoomex headers(ApiType::InverseContract, key_text, key, window);
    auto rest_client = RestClient::create(std::move(handler), std::move(headers), std::move(options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return Client(std::move(*rest_client), std::move(*base_url), std::move(id),
                  QuerySigner(std::move(key_text), std::move(key), window, key_given));
}

std::string Client::debug() const { return debug_fields().finish(); }

Task<OperationResult<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(
    zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto quantity = finite_number_text(request.quantity, "quantity");
    if (!quantity) co_return base::fail(OperationError(std::move(quantity).error()));
    auto price = finite_number_text(request.price, "price");
    if (!price) co_return base::fail(OperationError(std::move(price).error()));
    QueryParams params{
        {"symbol", symbol_text(request.currency_pair)},      {"qty", std::move(*quantity)},
        {"price", std::move(*price)},                        {"side", zv_core::as_str(request.side)},
        {"order_type", zv_core::as_str(request.order_type)}};
    if (auto time_in_force = time_in_force_text(request)) params["time_in_force"] = std::string(*time_in_force);
    if (request.extra_params) {
        // Zoomex reads its flag as a boolean: any other spelling could read as either.
        if (auto flag = request.extra_params->find("reduce_only");
            flag != request.extra_params->end() && flag->second != "true" && flag->second != "false")
            co_return base::fail(OperationError(fmt::format(
                "Place order for ZoomexInverse: extra parameter reduce_only is \"{}\", not \"true\" or \"false\"",
                flag->second)));
        for (const char* key :
             {"reduce_only", "take_profit", "stop_loss", "tp_trigger_by", "sl_trigger_by", "position_idx"})
            if (auto found = request.extra_params->find(key); found != request.extra_params->end())
                params[key] = found->second;
        if (auto refused = protection_amounts(*request.extra_params); !refused)
            co_return base::fail(OperationError(std::move(refused).error()));
    }
    if (request.reduce_only) params["reduce_only"] = "true";
    if (request.client_order_id) params["order_link_id"] = request.client_order_id->value;
    params["close_on_trigger"] = "false";
    // Noted as it goes: an order placed under the id, answered or not, is what was sent.
    if (request.client_order_id) {
        const auto reduce_only = params.find("reduce_only");
        const Send send{reduce_only != params.end() && reduce_only->second == "true", base::time::now()};
        sent_->amend(sent_key(symbol_text(request.currency_pair), request.client_order_id->value), [&send](const Sent* held) {
            Sent sent = held != nullptr ? *held : Sent{};
            sent.sends.push_back(send);
            if (sent.sends.size() > Sent::kept) {
                sent.latest_forgotten = sent.sends.front().at;
                sent.sends.erase(sent.sends.begin());
            }
            return sent;
        });
    }
    Request call{HttpMethod::Post, "/private/v1/order/create/inverse", std::move(params), true, std::nullopt,
                 "place_order", std::move(description)};
    co_return co_await send_order<models::CreateOrderResult>(connection(), std::move(call));
}

Task<OperationResult<std::optional<placement_fate::Held<models::GetOrderResultData>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    co_return co_await find_by_link_id<models::GetOrderResultData>(connection(), "/private/v1/order/list/inverse",
                                                                   Paging::Cursor, std::move(request), &models::GetOrderResultData::created_at);
}

OperationResult<zv_core::UnifiedOrderUpdate> Client::order_update_of(
    const zv_core::CurrencyPair& pair, const placement_fate::Held<models::GetOrderResultData>& found) const {
    const std::string& link_id = found.order.client_order_id.value;
    const std::string& id = found.order.exchange_order_id.value;
    const std::optional<Sent> sent = sent_->find(sent_key(symbol_text(pair), link_id));
    // Read after the id's own sends: an id let go of in between is seen as let go of.
    const std::optional<Sent> latest_let_go = sent_->latest_let_go();
    if (!sent)
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and this client "
            "sent no order under order_link_id \"{}\" that it still keeps (it keeps the latest {}), so its update is "
            "not given",
            id, link_id, sent_->capacity())));
    // Which send made it is told by when it was created: a record whose creation cannot be read
    // could be an earlier order's under the id.
    if (!found.created)
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and its creation "
            "time \"{}\" cannot be read, so which order sent under order_link_id \"{}\" it is cannot be told: its "
            "update is not given",
            id, found.order.orig.created_at, link_id)));
    const base::time::UtcDateTime created = *found.created;
    const std::chrono::nanoseconds skew = placement_fate::clock_skew(market);
    // A send's order is created once it reaches Zoomex, at any moment up to its request time-out
    // (its answer, or the lack of one, comes no later), each moment read within the clocks' window.
    // A time-out so long that the window runs past the clock's last moment holds it there.
    const std::chrono::nanoseconds window = base::time::saturating_add(rest_client().options().request_timeout, skew);
    const auto sent_no_later = base::time::saturating_add(created, skew);
    const auto within_window = [&](base::time::UtcDateTime at) { return created <= base::time::saturating_add(at, window); };
    const auto could_have_made = [&](base::time::UtcDateTime at) { return at <= sent_no_later && within_window(at); };
    // The sends that could have made it: the latest sent before it was created (within the
    // clocks' window) however long before, and any other whose time on the way spans its creation.
    std::optional<bool> reduce_only;
    bool ambiguous = false;
    bool latest_before_kept = false;
    const auto& sends = sent->sends;
    for (std::size_t i = sends.size(); i-- > 0;) {
        if (sent_no_later < sends[i].at) continue;
        const bool latest_before = !latest_before_kept;
        latest_before_kept = true;
        if (!latest_before && !could_have_made(sends[i].at)) continue;
        if (reduce_only && *reduce_only != sends[i].reduce_only) ambiguous = true;
        reduce_only = sends[i].reduce_only;
    }
    // A send let go of, all of them sent before the sends kept, could have made it while it was
    // under way, or as the latest sent before its creation when none kept was.
    if (sent->latest_forgotten && (!latest_before_kept || within_window(*sent->latest_forgotten)))
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and this client "
            "sent more orders under order_link_id \"{}\" than it keeps (the latest {}), one it no longer keeps "
            "could have made it, so its update is not given",
            id, link_id, Sent::kept)));
    // So could one under an id let go of whole and sent again: of the ids let go of, the last one
    // let go of was sent latest, and an order created within its window may be a send's under
    // this id that is no longer kept.
    if (latest_let_go && !latest_let_go->sends.empty() && within_window(latest_let_go->sends.back().at))
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and this client "
            "sent orders under more order_link_ids than it keeps (the latest {}), the last it let go of within the "
            "request time-out of its creation: one it no longer keeps, under order_link_id \"{}\" as well, could have "
            "made it, so its update is not given",
            id, sent_->capacity(), link_id)));
    // An order under the id created before the send could have reached Zoomex is an earlier one.
    if (!reduce_only)
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and it was "
            "created before this client last sent an order under order_link_id \"{}\", so its update is not given",
            id, link_id)));
    if (ambiguous)
        return base::fail(OperationError(fmt::format(
            "ZoomexInverse order {}: its record says nothing of whether it only reduces a position, and this client "
            "sent orders under order_link_id \"{}\" both as reduce-only and not around its creation, so its update "
            "is not given",
            id, link_id)));
    placement_fate::Held<models::GetOrderResultData> known = found;
    known.order.is_reduce_only = *reduce_only;
    return found_update(market, pair, known, &models::GetOrderResultData::cumulative_executed_quantity);
}

Task<OperationResult<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    co_return co_await send_cancel(connection(), "/private/v1/order/cancel/inverse", std::move(request));
}

Task<OperationResult<std::vector<zv_core::UnifiedOrder<models::GetOrderResultData>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    co_return co_await fetch_open_orders<models::GetOrderResultData>(connection(), "/private/v1/order/list/inverse",
                                                                     Paging::Cursor, std::move(pair), std::move(extra_params));
}

Task<OperationResult<Client::SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                                     std::optional<zv_core::ExtraParams>) const {
    auto symbols = co_await fetch_symbol_list<models::SymbolList>(connection());
    if (!symbols) co_return base::fail(std::move(symbols).error());
    co_return select_symbol_info(models::to_unified_symbol_info(*symbols), pair);
}

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    auto built = Client::create(inputs.environment, std::move(inputs.api_key), std::move(inputs.api_secret),
                                std::nullopt, std::nullopt, std::move(inputs.options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::zoomex::inverse::rest
