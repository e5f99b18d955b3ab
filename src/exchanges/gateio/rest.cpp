#include "exchanges/gateio/rest.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/number.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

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

namespace {

/// quantity / divisor on the numbers' shortest decimal texts, truncated toward zero; NaN when
/// either is not a finite number or the divisor is 0.
double truncated_quotient(double quantity, double divisor) {
    auto numerator = base::Decimal::from_f64(quantity);
    auto denominator = base::Decimal::from_f64(divisor);
    if (numerator && denominator && !denominator->is_zero())
        if (auto quotient = numerator->checked_div(*denominator)) return quotient->trunc().to_f64();
    return std::trunc(quantity / divisor);
}

Result<std::int64_t> within_limits(double count, const ContractLimits& limits, zv_core::OrderSide side,
                                   std::string_view amount) {
    if (!(count >= static_cast<double>(limits.order_size_min) && count <= static_cast<double>(limits.order_size_max)))
        return base::fail(Error(fmt::format("The {0} amount is invalid: {1}, {0} amount must be greater: {2}", amount,
                                            base::text::format_f64_debug(count), limits.order_size_min)));
    const auto contracts = static_cast<std::int64_t>(count);
    return side == zv_core::OrderSide::Sell ? -contracts : contracts;
}

}  // namespace

Result<std::int64_t> contract_count(double quantity, const ContractLimits& limits, zv_core::OrderSide side) {
    if (!(quantity >= limits.quanto_multiplier) || !(limits.quanto_multiplier > 0.0))
        return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be greater: {}",
                                            base::text::format_f64_debug(quantity),
                                            base::text::format_f64_debug(limits.quanto_multiplier))));
    return within_limits(truncated_quotient(quantity, limits.quanto_multiplier), limits, side, "quote");
}

Result<std::int64_t> inverse_contract_count(double quantity, double price, const ContractLimits& limits,
                                            zv_core::OrderSide side) {
    const double divisor = limits.quanto_multiplier != 0.0 ? limits.quanto_multiplier : price;
    return within_limits(truncated_quotient(quantity, divisor), limits, side, "CONT");
}

namespace {

std::string tif_text(const zv_core::OrderRequest& request) {
    if (request.order_type.kind() == zv_core::OrderType::Kind::Market) return "ioc";
    if (request.post_only) return "poc";
    std::string name = zv_core::as_str(request.time_in_force);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

Result<Value> plain_order_body(const zv_core::OrderRequest& request, std::string_view contract, std::int64_t size,
                               std::optional<std::string_view> settle) {
    const bool limit = request.order_type.kind() == zv_core::OrderType::Kind::Limit;
    Value body = Value::object();
    body.insert("contract", std::string(contract));
    body.insert("size", size);
    body.insert("price", limit ? Value(KV_TRY(finite_amount(request.price, "price"))) : Value(0.0));
    if (settle) body.insert("settle", std::string(*settle));
    body.insert("tif", tif_text(request));
    body.insert("reduce_only", request.reduce_only);
    if (request.reduce_only) body.insert("close", false);
    if (request.client_order_id) body.insert("text", request.client_order_id->value);
    return body;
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
    out.unrealized_pnl = 0.0;
    out.liquidation_price = position.liq_price;
    out.position_side = side;
    out.initial_margin = position.margin;
    out.leverage = position.leverage;
    out.exchange = exchange;
    return out;
}

}  // namespace zv_exchanges::gateio
