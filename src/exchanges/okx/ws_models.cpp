/*
 * Recognises "positions" pushes among the received websocket messages and converts a position into
 * the unified record. read_position_push separates messages that are not meant for it, which give
 * none, from pushes it cannot read, which give an error. into_unified then joins a position with
 * its instrument's symbol information, using the helpers for contract size, quantity and option
 * symbol. Nothing here keeps state between calls.
 */
#include "exchanges/okx/ws_models.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/time.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::okx::ws_models {

// These lists define what debug() prints, in the order written, so a field added to a struct must
// be added here at the same place.
KV_DEBUG_FIELDS_ONE_LINE(CloseOrderAlgo, algo_id, sl_trigger_px, sl_trigger_px_type, tp_trigger_px, tp_trigger_px_type,
                         close_fraction)

KV_DEBUG_FIELDS_ONE_LINE(Position, pos_side, inst_type, mgn_mode, pos_qty, base_bal, quote_bal, base_borrowed,
                         base_interest, quote_borrowed, quote_interest, pos_ccy, avail_pos, avg_price, upl, upl_ratio,
                         upl_ratio_last_px, inst_id, lever, pending_close_ord_liab_val, liq_price, mark_price,
                         index_price, imr, margin, mgn_ratio, mmr, liab, liab_ccy, interest, trade_id, notional_usd,
                         opt_val, adl, biz_ref_id, biz_ref_type, ccy, last, usd_price, delta_bs, delta_pa, gamma_bs,
                         gamma_pa, theta_bs, theta_pa, vega_bs, vega_pa, spot_in_use_amt, spot_in_use_ccy,
                         close_order_algo, c_time, u_time, p_time)

KV_DEBUG_FIELDS_ONE_LINE(PrivateResponseArg, topic, market, symbol, uid)

KV_DEBUG_FIELDS_ONE_LINE(PrivateWsResponse, arg, data)

namespace {

/// `count` contracts of `size` each, in decimal so 5 x 0.01 is 0.05; keeps the sign of `count`.
double contract_quantity(double count, double size) {
    // Binary doubles would make 3 x 0.1 come out as 0.30000000000000004; the decimal product gives
    // 0.3.
    auto c = base::Decimal::from_f64(count);
    auto s = base::Decimal::from_f64(size);
    if (c && s)
        if (auto product = c->checked_mul(*s)) return product->to_f64();
    // Reached when a factor has no decimal form or the decimal product fails; a slightly inexact
    // quantity is preferred to none.
    return count * size;
}

/// The size of one contract: the instrument's contract size, else a unit of its quantity precision.
double contract_size(const zv_core::UnifiedSymbolInfo& info) {
    // A missing, infinite, NaN, zero or negative multiplier falls through to the precision.
    if (info.quanto_multiplier && std::isfinite(*info.quanto_multiplier) && *info.quanto_multiplier > 0)
        return *info.quanto_multiplier;
    // A precision of 2 gives 0.01, a precision of 0 gives 1.
    return 1.0 / std::pow(10.0, info.quantity_precision);
}

/// BTC-USD with the option's terms: BTC / USD-240329-50000-C.
zv_core::CurrencyPair option_symbol(const zv_core::UnifiedSymbolInfo& info) {
    // Without option terms the plain symbol is kept rather than failing the position.
    if (!info.option_info) return info.symbol;
    const zv_core::UnifiedOptionInfo& option = *info.option_info;
    std::string quote = fmt::format("{}-{}-{}-{}", info.symbol.quote, base::time::format(option.delivery_time, "%y%m%d"),
                                    base::text::format_f64(option.price),
                                    option.option_type == zv_core::OptionType::Call ? "C" : "P");
    return zv_core::CurrencyPair(info.symbol.base, quote);
}

}  // namespace

// Only an unknown instrument, side or margin mode fails; missing figures get defaults. For a swap
// with side "net", pos -5 and contract size 0.01, the result is OneWayShort with quantity -0.05.
// An option with availPos -5 and the same size gets 0.05.
base::Outcome<zv_core::UnifiedPosition> into_unified(const Position& position, ConversionRule rule,
                                                     zv_core::Exchange exchange, const SymbolInfoMap& symbol_info) {
    auto found = symbol_info.find(position.inst_id);
    if (found == symbol_info.end())
        return base::fail(base::Error(fmt::format("Cannot find symbol info for {} in exchange {}", position.inst_id,
                                                  zv_core::to_string(exchange))));
    const zv_core::UnifiedSymbolInfo& info = found->second;
    const bool option = rule == ConversionRule::Option;
    // An absent size counts as 0, which decides the side below: "net" becomes OneWayLong, and an
    // unrecognised side becomes Closed.
    const double pos_qty = position.pos_qty.value_or(0.0);

    zv_core::UnifiedPosition out;
    if (position.pos_side == "net") {
        out.position_side = pos_qty < 0 ? zv_core::PositionSide::OneWayShort : zv_core::PositionSide::OneWayLong;
    } else if (position.pos_side == "long") {
        // For "long" and "short" the text alone sets the side; the sign of the size is neither
        // checked nor changed.
        out.position_side = zv_core::PositionSide::HedgeLong;
    } else if (position.pos_side == "short") {
        out.position_side = zv_core::PositionSide::HedgeShort;
    } else if (pos_qty == 0.0) {
        // An unrecognised side is accepted for a zero size only, as there is no exposure whose
        // direction could be mistaken.
        out.position_side = zv_core::PositionSide::Closed;
    } else {
        return base::fail(base::Error("invalid position side: " + position.pos_side));
    }
    // Checked for closed positions too, so a zero size does not excuse an unknown margin mode.
    if (position.mgn_mode == "cross") out.margin = zv_core::PositionMargin::Cross;
    else if (position.mgn_mode == "isolated") out.margin = zv_core::PositionMargin::Isolated;
    else return base::fail(base::Error("invalid trade mode: " + position.mgn_mode));

    out.symbol = option ? option_symbol(info) : info.symbol;
    // A swap position keeps the sign of its size (a net short is negative); an option's is unsigned.
    out.quantity = contract_quantity(option ? std::fabs(position.avail_pos.value_or(0.0)) : pos_qty, contract_size(info));
    // Absent and zero look alike from here on: an empty liqPx ends as a liquidation price of 0.
    out.value = position.notional_usd.value_or(0.0);
    out.entry_price = position.avg_price.value_or(0.0);
    out.unrealized_pnl = position.upl.value_or(0.0);
    out.liquidation_price = position.liq_price.value_or(0.0);
    out.leverage = position.lever.value_or(option ? 1.0 : 0.0);
    // The exchange's own figure wins. Otherwise an option with quantity 0.3, entry price 0.05 and
    // no leverage gets 0.3 x 0.05 / 1 = 0.015. A leverage sent as 0 skips the division, and a swap
    // without imr keeps the record's default.
    if (position.imr) out.initial_margin = *position.imr;
    else if (option && out.leverage != 0.0) out.initial_margin = out.quantity * out.entry_price / out.leverage;
    out.exchange = exchange;
    // The time is unsigned, and a value above the int64 maximum would turn negative in the cast.
    // Such a time, or one that does not convert, leaves updated_time at its default without
    // failing the position.
    if (position.u_time && *position.u_time <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        if (auto time = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(*position.u_time))) out.updated_time = *time;
    return out;
}

base::Outcome<std::optional<PrivateWsResponse>> read_position_push(const zv_core::client::ws::Message& message) {
    using Kind = zv_core::client::ws::MessageKind;
    if (message.kind != Kind::Text && message.kind != Kind::Binary) return std::optional<PrivateWsResponse>();
    auto parsed = base::json::parse(message.payload);
    // Text that is not a JSON object cannot be told to be a position push, so it is passed over
    // and not reported.
    if (!parsed || !parsed->is_object()) return std::optional<PrivateWsResponse>();
    const base::json::Value* arg = parsed->find("arg");
    // Subscription replies carry an arg but no data, and stop here.
    if (arg == nullptr || parsed->find("data") == nullptr || !arg->is_object()) return std::optional<PrivateWsResponse>();
    const base::json::Value* channel = arg->find("channel");
    if (channel == nullptr || !channel->is_string() || channel->string() != "positions")
        return std::optional<PrivateWsResponse>();
    // The channel is now known to be "positions", so a record that does not read is a real error
    // and no longer somebody else's message.
    auto push = base::json::read<PrivateWsResponse>(*parsed);
    if (!push) return base::fail(base::Error(push.error().to_string()));
    // Keeps the promise of listen_positions that a delivered push holds at least one position.
    if (push->data.empty()) return std::optional<PrivateWsResponse>();
    return std::optional<PrivateWsResponse>(std::move(*push));
}

}  // namespace zv_exchanges::okx::ws_models
