#pragma once
// The latest update of an order a look-up by client id found, made of the order as the look-up
// read it (its ids, side, kind, price, quantity, reduce-only flag) and of its progress as the
// market's record says it (its status and how much of it filled), for a market whose records
// are read by its look-up alone: one form for every such market, so that an order looked up
// reads as the same order its placement, list and pushes give.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.hpp"
#include "base/json/json.hpp"
#include "base/time.hpp"
#include "zv_core/utils/deserializer.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/triggered_links.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::placement_fate {

/// What a market's record says of an order's progress: its status and how much of it filled, in
/// the unit of the order's quantity, and when it last changed, where the record says.
struct Progress {
    zv_core::OrderStatus status = zv_core::OrderStatus::Created;
    double filled = 0.0;
    std::optional<base::time::UtcDateTime> updated = std::nullopt;
};

/// The member `key` of the JSON record `record` as a number, written as one or as its text; none
/// when the record has no such member or it is neither.
inline std::optional<double> record_number(const base::json::Value& record, std::string_view key) {
    const base::json::Value* member = record.is_object() ? record.find(key) : nullptr;
    if (member == nullptr) return std::nullopt;
    auto read = zv_core::utils::deserializer::deserialize_optional_string_or_float(*member);
    if (!read) return std::nullopt;
    return *read;
}

/// The member `key` of the JSON record `record` as text (a number written as its text); empty
/// when the record has no such member.
inline std::string record_text(const base::json::Value& record, std::string_view key) {
    const base::json::Value* member = record.is_object() ? record.find(key) : nullptr;
    if (member == nullptr || member->is_null()) return {};
    return member->is_string() ? member->string() : base::json::write(*member);
}

/// A record's counts are decimals read into doubles: a part within this share of the whole (0.1 +
/// 0.2 of 0.3) is the whole.
inline constexpr double rounding = 1e-9;

/// Whether `filled` is all of `quantity`, to within a double's rounding.
inline bool fills_all(double filled, double quantity) { return filled >= quantity * (1 - rounding); }

/// The status of an order that is no longer open, however its record says it ended (cancelled,
/// expired, cancelled as its last part dealt): filled when all of `quantity` dealt, else cancelled,
/// or cancelled once partly filled, as the filled part says. An order all of which dealt is never
/// reported cancelled with nothing of it remaining.
inline zv_core::OrderStatus ended_status(double filled, double quantity) {
    if (quantity > 0 && fills_all(filled, quantity)) return zv_core::OrderStatus::Filled;
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilledCancelled : zv_core::OrderStatus::Cancelled;
}

/// The status of an order still open with `filled` of it filled.
inline zv_core::OrderStatus open_status(double filled) {
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilled : zv_core::OrderStatus::Created;
}

/// The part of `quantity` filled when a record counts `done` of `whole` in its own unit
/// (contracts, lots): the same share of the order's quantity, so that the fill is in the unit of
/// the quantity whatever the record counts in; a part within rounding of the whole is all of it.
/// None when the record's whole is not a positive number or its part is not within it (below
/// nothing, or more than the whole).
inline std::optional<double> share_of(double quantity, double done, double whole) {
    if (!std::isfinite(done) || !std::isfinite(whole) || !(whole > 0) || done < 0) return std::nullopt;
    if (done > whole * (1 + rounding)) return std::nullopt;
    if (fills_all(done, whole)) return quantity;
    return quantity * done / whole;
}

/// Whether `order` is a market buy (a stop's too), which some markets size by what it spends.
template <class Orig>
bool is_market_buy(const zv_core::UnifiedOrder<Orig>& order) {
    return order.side == zv_core::OrderSide::Buy && order.order_type &&
           (order.order_type->kind() == zv_core::OrderType::Kind::Market ||
            order.order_type->kind() == zv_core::OrderType::Kind::StopMarket);
}

namespace detail {

/// The error of an order of `exchange` whose record does not say `what`.
inline ConnectorError lacking(zv_core::Exchange exchange, const std::string& order_id, std::string_view what) {
    return ConnectorError(fmt::format("{} order {}: its record gives no {}", zv_core::enum_name(exchange), order_id, what));
}

/// The update of `found` of `size` (none refused here: its callers check it) at `progress`.
template <class Orig>
zv_core::UnifiedOrderUpdate update_of_size(zv_core::Exchange exchange, const zv_core::CurrencyPair& pair,
                                           const Held<Orig>& found, double size, Progress progress) {
    const zv_core::UnifiedOrder<Orig>& order = found.order;
    zv_core::UnifiedOrderUpdate update;
    update.symbol = pair;
    update.order_type = *order.order_type;
    update.side = *order.side;
    update.time_in_force = order.time_in_force.value_or(zv_core::TimeInForce::GTC);
    update.exchange_order_id = order.exchange_order_id.value;
    update.client_order_id = order.client_order_id.value;
    if (found.created) update.order_time = update.updated_time = *found.created;
    if (progress.updated) update.updated_time = *progress.updated;
    update.size = size;
    update.filled_size = std::min(progress.filled, size);
    // A record that says an order ended filled states its fill as well: with a part of it below
    // rounding left it ended as ended_status reads that fill, and all of it filled leaves
    // nothing remaining, not the residue its decimals read into doubles leave.
    if (progress.status == zv_core::OrderStatus::Filled) progress.status = ended_status(update.filled_size, size);
    // An order all of which filled has nothing left to deal, whatever open state its record still
    // gives (new, part filled, a cancel pending): it is filled, never open with nothing remaining.
    if (!TriggeredLinks::ends(progress.status) && size > 0 && fills_all(update.filled_size, size))
        progress.status = zv_core::OrderStatus::Filled;
    // A record that says an order was refused after part or all of it dealt: what dealt was done,
    // so it ended with what it dealt (ended_status), never refused with nothing done.
    if (progress.status == zv_core::OrderStatus::Rejected && update.filled_size > 0)
        progress.status = ended_status(update.filled_size, size);
    if (progress.status == zv_core::OrderStatus::Filled) update.filled_size = size;
    update.remain_size = size - update.filled_size;
    update.price = order.price.value_or(0.0);
    update.status = progress.status;
    update.exchange = exchange;
    update.is_reduce_only = order.is_reduce_only.value_or(false);
    return update;
}

}  // namespace detail

/// The update of `found`, an order of `exchange` on `pair` a look-up by client id found, at
/// `progress`, dated by its creation where the record gave it, updated when its progress says it
/// last changed (else at its creation). Fails naming what the record does
/// not say (its side, kind or quantity) or what cannot be right (more of it filled than its size,
/// beyond rounding): an order looked up is given whole and as its record says, or not at all. A
/// market buy sized in the quote coin gives no base quantity before it ends
/// (update_of_quote_sized_buy reads one).
template <class Orig>
ConnectorResult<zv_core::UnifiedOrderUpdate> update_of_found(zv_core::Exchange exchange,
                                                                        const zv_core::CurrencyPair& pair,
                                                                        const Held<Orig>& found, Progress progress) {
    const zv_core::UnifiedOrder<Orig>& order = found.order;
    const std::string& id = order.exchange_order_id.value;
    if (!order.side) return base::fail(detail::lacking(exchange, id, "side"));
    if (!order.order_type) return base::fail(detail::lacking(exchange, id, "kind"));
    if (!order.quantity || !(*order.quantity > 0)) {
        if (is_market_buy(order))
            return base::fail(ConnectorError(fmt::format(
                "{} order {}: a market buy sized in the quote coin gives no base quantity before it ends",
                zv_core::enum_name(exchange), id)));
        return base::fail(detail::lacking(exchange, id, "quantity"));
    }
    if (!std::isfinite(progress.filled) || progress.filled < 0)
        return base::fail(detail::lacking(exchange, id, "filled quantity"));
    if (progress.filled > *order.quantity * (1 + rounding))
        return base::fail(ConnectorError(fmt::format("{} order {}: its record says {} of it filled, more than its size {}",
                                                     zv_core::enum_name(exchange), id, progress.filled,
                                                     *order.quantity)));
    return detail::update_of_size(exchange, pair, found, *order.quantity, progress);
}

/// What the record of a market buy sized by what it spends (in the quote coin) says of it.
struct QuoteSizedBuy {
    /// Whether it has ended (filled, cancelled, refused): only then is what it bought its size.
    bool ended = false;
    /// What it bought, in the base coin, as the record says it; none when the record does not.
    std::optional<double> bought;
    /// What it spends and has spent so far, in the quote coin, where the record says.
    std::optional<double> spends, spent;
    /// Its status if it ended with nothing bought (cancelled, or refused).
    zv_core::OrderStatus unfilled_end = zv_core::OrderStatus::Cancelled;
    /// When it last changed, where the record says.
    std::optional<base::time::UtcDateTime> updated;
};

/// The update of `found`, a market buy of `exchange` sized in the quote coin (its order has no
/// base quantity), as its record says it (`buy`): once it ended, its size is what it bought, all of
/// it filled (or, nothing bought, ended unfilled with a size of nothing). While it is open its base
/// size is not known (it grows with every fill): refused, saying what the record gives, never a
/// size invented from what it has filled so far.
template <class Orig>
ConnectorResult<zv_core::UnifiedOrderUpdate> update_of_quote_sized_buy(zv_core::Exchange exchange,
                                                                       const zv_core::CurrencyPair& pair,
                                                                       const Held<Orig>& found,
                                                                       const QuoteSizedBuy& buy) {
    const std::string& id = found.order.exchange_order_id.value;
    if (!found.order.side) return base::fail(detail::lacking(exchange, id, "side"));
    if (!found.order.order_type) return base::fail(detail::lacking(exchange, id, "kind"));
    if (!buy.ended) {
        const auto amount = [](const std::optional<double>& value) {
            return value ? fmt::format("{} in the quote coin", *value) : std::string("what its record does not say");
        };
        return base::fail(ConnectorError(fmt::format(
            "{} order {}: a market buy sized in the quote coin gives no base quantity before it ends (it spends {}, "
            "has spent {})",
            zv_core::enum_name(exchange), id, amount(buy.spends), amount(buy.spent))));
    }
    if (!buy.bought || !std::isfinite(*buy.bought) || *buy.bought < 0)
        return base::fail(detail::lacking(exchange, id, "amount bought"));
    const Progress progress{*buy.bought > 0 ? zv_core::OrderStatus::Filled : buy.unfilled_end, *buy.bought, buy.updated};
    return detail::update_of_size(exchange, pair, found, *buy.bought, progress);
}

}  // namespace zv_exchanges::placement_fate
