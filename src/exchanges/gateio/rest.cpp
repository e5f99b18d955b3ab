#include "exchanges/gateio/rest.hpp"

#include "exchanges/shared/cancel_all_outcome.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/number.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::gateio {

using base::json::Value;

std::string encode_path_segment(std::string_view id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '_') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0f]);
        }
    }
    return out;
}

Result<SymbolInfoMap> select_symbol_info(const SymbolInfoMap& loaded, const std::optional<zv_core::CurrencyPair>& pair) {
    if (!pair) return loaded;
    const std::string symbol = pair->join('_');
    auto found = loaded.find(symbol);
    if (found == loaded.end()) return base::fail(Error("Unable to find symbol info for " + symbol));
    return SymbolInfoMap{*found};
}

Value ContractSize::json() const {
    if (fractional) return Value(contracts.normalize().to_string());
    return Value(static_cast<std::int64_t>(contracts.to_f64()));
}

zv_core::client::rest::ExtraHeaders size_decimal_headers() { return {{"X-Gate-Size-Decimal", "1"}}; }

namespace {

/// quantity / divisor on the numbers' shortest decimal texts, truncated toward zero to
/// `decimals` places by the grid rule (0.3 - 0.1 BTC in contracts of 0.0001 is 2000, not 1999);
/// none when either is not a finite number or the divisor is 0.
std::optional<base::Decimal> truncated_quotient(double quantity, double divisor, std::uint32_t decimals) {
    auto numerator = base::Decimal::from_f64(quantity);
    auto denominator = base::Decimal::from_f64(divisor);
    if (!numerator || !denominator || denominator->is_zero()) return std::nullopt;
    auto step = base::Decimal::from_parts(1, decimals, false);
    if (!step) return std::nullopt;
    // The quantity's own grid: one step of the count is `step` contracts of `divisor` each.
    auto grid = denominator->abs().checked_mul(*step);
    if (!grid) return std::nullopt;
    auto steps = zv_core::utils::steps_on_grid(quantity, *grid, zv_core::utils::TickRounding::TowardZero);
    if (!steps) return std::nullopt;
    if (denominator->is_negative()) *steps = -*steps;
    auto cut = steps->checked_mul(*step);
    if (!cut) return std::nullopt;
    return *cut;
}

Result<ContractSize> within_limits(std::optional<base::Decimal> count, const ContractLimits& limits,
                                   zv_core::OrderSide side, std::string_view amount, double quantity, double divisor) {
    // What does not divide exactly (0 or a number beyond the decimals) is shown as the
    // floating-point quotient.
    const double value = count ? count->to_f64() : std::trunc(quantity / divisor);
    if (!count || !(value >= limits.order_size_min && value <= limits.order_size_max))
        return base::fail(Error(fmt::format("The {0} amount is invalid: {1}, {0} amount must be greater: {2}", amount,
                                            base::text::format_f64_debug(value), limits.order_size_min)));
    ContractSize size{side == zv_core::OrderSide::Sell ? -*count : *count, limits.size_decimals > 0};
    // A size that came out whole needs no decimal form.
    if (size.fractional && size.contracts.trunc() == size.contracts) size.fractional = false;
    return size;
}

}  // namespace

Result<ContractSize> contract_count(double quantity, const ContractLimits& limits, zv_core::OrderSide side) {
    // At least one contract, or the smallest order of a contract traded in fractions.
    const double least = limits.size_decimals > 0 ? limits.quanto_multiplier * limits.order_size_min
                                                  : limits.quanto_multiplier;
    if (!(quantity >= least) || !(limits.quanto_multiplier > 0.0))
        return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be greater: {}",
                                            base::text::format_f64_debug(quantity),
                                            base::text::format_f64_debug(least))));
    return within_limits(truncated_quotient(quantity, limits.quanto_multiplier, limits.size_decimals), limits, side,
                         "quote", quantity, limits.quanto_multiplier);
}

Result<ContractSize> inverse_contract_count(double quantity, const ContractLimits& limits, zv_core::OrderSide side) {
    // A contract without a multiplier (Gate.io's "0") is one USD: the quantity counts contracts.
    const double divisor = limits.quanto_multiplier > 0.0 ? limits.quanto_multiplier : 1.0;
    return within_limits(truncated_quotient(quantity, divisor, limits.size_decimals), limits, side, "CONT", quantity,
                         divisor);
}

bool is_user_text(std::string_view text) {
    constexpr std::string_view prefix = "t-";
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 28) return false;
    return std::all_of(text.begin() + prefix.size(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' ||
               c == '.';
    });
}

std::optional<std::string> user_text_refusal(std::string_view client_id) {
    if (client_id.empty() || is_user_text(client_id)) return std::nullopt;
    return fmt::format(
        "Gate.io takes a client order id only as \"t-\" and at most 28 of 0-9, A-Z, a-z, _, - and .: \"{}\"",
        client_id);
}

std::string order_tif_text(const zv_core::OrderRequest& request) {
    if (request.order_type.kind() == zv_core::OrderType::Kind::Market) return "ioc";
    if (request.post_only) return "poc";
    std::string name = zv_core::as_str(request.time_in_force);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

Result<Value> plain_order_body(const zv_core::OrderRequest& request, std::string_view contract,
                               const ContractSize& size, std::optional<std::string_view> settle) {
    const bool limit = request.order_type.kind() == zv_core::OrderType::Kind::Limit;
    Value body = Value::object();
    body.insert("contract", std::string(contract));
    body.insert("size", size.json());
    // Gate.io takes a futures price as decimal text ("50", not 5E1).
    body.insert("price", limit ? KV_TRY(positive_price_text(request.price, "price")) : std::string("0"));
    if (settle) body.insert("settle", std::string(*settle));
    body.insert("tif", order_tif_text(request));
    // A reduce-only order is reduce_only beside the size signed as it trades, in single and dual
    // mode alike: Gate.io's own close guide reduces a side so, whole or in part ("negative size to
    // close long, positive to close short"). "auto_size" (close_long / close_short with size 0)
    // closes a dual-mode side whole and is never needed for it.
    body.insert("reduce_only", request.reduce_only);
    if (request.reduce_only) body.insert("close", false);
    if (request.client_order_id) {
        if (auto refused = user_text_refusal(request.client_order_id->value)) return base::fail(Error(*refused));
        body.insert("text", request.client_order_id->value);
    }
    return body;
}

Result<zv_core::UnifiedOrder<Value>> trigger_order_to_unified(const TriggerOrderResult& order,
                                                              const SymbolInfoMap& symbols, zv_core::Exchange exchange) {
    const TriggerOrderInitial& initial = order.initial;
    auto info = symbols.find(initial.contract);
    if (info == symbols.end())
        return base::fail(Error(fmt::format("Cannot find symbol info for {} in exchange {}", initial.contract,
                                            zv_core::to_string(exchange))));
    zv_core::Direction direction;
    if (order.trigger.rule == 1) direction = zv_core::Direction::Up;
    else if (order.trigger.rule == 2) direction = zv_core::Direction::Down;
    else return base::fail(Error(fmt::format("Trigger order {} has an unknown rule: {}", order.id, order.trigger.rule)));
    zv_core::OrderSide side = initial.size > 0 ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
    if (initial.size == 0.0) {
        // A trigger that closes the whole position names it by its auto size or its type.
        const std::string closes = initial.auto_size.value_or(order.order_type.value_or(""));
        if (closes.find("long") != std::string::npos) side = zv_core::OrderSide::Sell;
        else if (closes.find("short") != std::string::npos) side = zv_core::OrderSide::Buy;
        else return base::fail(Error(fmt::format("Trigger order {} has no side: its size is 0", order.id)));
    }
    const double per_contract = info->second.quanto_multiplier.value_or(
        1.0 / std::pow(10.0, static_cast<double>(info->second.quantity_precision)));
    const double trigger_price = order.trigger.price;
    return zv_core::UnifiedOrder<Value>{
        zv_core::ExchangeOrderId(std::to_string(order.id)),
        zv_core::ClientOrderId(initial.text),
        info->second.symbol.join('_'),
        initial.tif,
        side,
        initial.price != 0.0 ? zv_core::OrderType::stop_limit(direction, trigger_price)
                             : zv_core::OrderType::stop_market(direction, trigger_price),
        exchange,
        initial.price,
        initial.size == 0.0 ? std::nullopt : std::optional<double>(std::fabs(initial.size) * per_contract),
        initial.is_reduce_only,
        base::json::to_value(order)};
}

std::optional<zv_core::PositionMargin> position_margin_of(std::optional<std::string_view> pos_margin_mode,
                                                          double leverage) {
    if (pos_margin_mode == "cross") return zv_core::PositionMargin::Cross;
    if (pos_margin_mode == "isolated") return zv_core::PositionMargin::Isolated;
    return leverage == 0.0 ? zv_core::PositionMargin::Cross : zv_core::PositionMargin::Isolated;
}

Result<zv_core::UnifiedPosition> futures_position_to_unified(const FuturesPosition& position,
                                                             std::optional<double> quanto_multiplier,
                                                             zv_core::Exchange exchange) {
    if (!quanto_multiplier)
        return base::fail(Error(fmt::format("Cannot find symbol info for {} in exchange {}", position.contract,
                                            zv_core::to_string(exchange))));
    const double quantity = position.size * *quanto_multiplier;
    auto symbol = zv_core::CurrencyPair::from_symbol(position.contract, {'_'});
    if (!symbol) return base::fail(Error(std::move(symbol).error()));
    zv_core::PositionSide side;
    if (position.mode == "single")
        side = position.size < 0 ? zv_core::PositionSide::OneWayShort : zv_core::PositionSide::OneWayLong;
    else if (position.mode == "dual_long")
        side = zv_core::PositionSide::HedgeLong;
    else if (position.mode == "dual_short")
        side = zv_core::PositionSide::HedgeShort;
    else
        return base::fail(Error("Unknown position mode: " + position.mode));
    zv_core::UnifiedPosition out;
    out.symbol = std::move(*symbol);
    out.quantity = std::fabs(quantity);
    out.value = out.quantity * position.entry_price;
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl.value_or(0.0);
    out.liquidation_price = position.liq_price;
    out.position_side = side;
    out.margin = position_margin_of(position.pos_margin_mode, position.leverage);
    out.initial_margin = position.margin;
    out.leverage = position.leverage;
    out.exchange = exchange;
    return out;
}

Result<base::Unit> cancel_all_verdict(std::string_view content, std::string_view what) {
    auto elements = batch_elements(content, what);
    if (!elements) return base::fail(std::move(elements).error());
    std::vector<std::string> refused;
    for (const Value& element : *elements) {
        if (!refused_element(element)) continue;
        const Value* id = element.find("id");
        std::string named = id == nullptr ? "(no id)" : id->is_string() ? id->string() : base::json::write(*id);
        if (const Value* message = element.find("message"); message != nullptr && message->is_string())
            named += " (" + message->string() + ")";
        refused.push_back(std::move(named));
    }
    if (refused.empty()) return base::Unit{};
    return base::fail(cancel_all_outcome::not_cancelled("Gate.io answered succeeded false; orders", refused));
}

}  // namespace zv_exchanges::gateio
