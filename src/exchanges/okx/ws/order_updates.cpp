#include "exchanges/okx/ws/order_updates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/number.hpp"
#include "exchanges/okx/models.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/order_progress.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::okx::ws {

StreamInstrumentMap stream_instruments(zv_core::Exchange market,
                                       const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo>& symbols) {
    // Swaps and options are sized in contracts; their records name the contract's size.
    const bool contracts = market == zv_core::Exchange::OkxLinear || market == zv_core::Exchange::OkxInverse ||
                           market == zv_core::Exchange::OkxOption;
    StreamInstrumentMap out;
    for (const auto& [pair, info] : symbols)
        out.insert_or_assign(pair.to_exchange_symbol(market),
                             StreamInstrument{pair, contracts ? info.quanto_multiplier : std::optional<double>()});
    return out;
}

namespace {

using Updates = std::vector<zv_core::UnifiedOrderUpdate>;
using zv_core::OrderStatus;

/// The channel of a push and its orders, unread.
struct Push {
    std::string channel;
    std::vector<base::json::Value> data;
};

std::optional<Push> push_of(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object() || parsed->find("event") != nullptr) return std::nullopt;
    const base::json::Value* arg = parsed->find("arg");
    const base::json::Value* data = parsed->find("data");
    if (arg == nullptr || data == nullptr || !data->is_array()) return std::nullopt;
    const base::json::Value* channel = arg->find("channel");
    if (channel == nullptr || !channel->is_string()) return std::nullopt;
    return Push{channel->string(), data->elements()};
}

/// A quantity of contracts as the quantity it stands for.
double quantity_of(double count, const StreamInstrument& instrument) {
    if (!instrument.contract_size) return count;
    auto a = base::Decimal::from_f64(count);
    auto b = base::Decimal::from_f64(*instrument.contract_size);
    if (a && b)
        if (auto product = a->checked_mul(*b)) return product->to_f64();
    return count * *instrument.contract_size;
}

double price_of(const std::string& text) {
    auto price = base::text::parse_f64(text);
    return price && *price > 0 ? *price : 0.0;
}

base::Outcome<base::time::UtcDateTime> time_of(const std::string& text, std::string_view what) {
    auto millis = base::text::parse_u64(text);
    if (!millis) return base::fail(base::Error(fmt::format("{} \"{}\" is not a time", what, text)));
    return conversions::time_of_millis(*millis);
}

bool flag_of(const base::json::Value& value) {
    auto flag = zv_core::utils::deserializer::deserialize_string_or_bool(value);
    return flag && *flag;
}

/// What both channels tell alike: pair, side, sizes, times, flags.
base::Outcome<zv_core::UnifiedOrderUpdate> common(const StreamInstrument& instrument, zv_core::Exchange exchange,
                                                  zv_core::OrderSide side, double count, double filled_count,
                                                  const std::string& created, const std::string& updated,
                                                  const base::json::Value& reduce_only, const std::string& position_side,
                                                  std::string_view what) {
    zv_core::UnifiedOrderUpdate update;
    update.symbol = instrument.pair;
    update.side = side;
    update.exchange = exchange;
    update.size = quantity_of(count, instrument);
    update.filled_size = quantity_of(filled_count, instrument);
    update.remain_size = std::max(0.0, update.size - update.filled_size);
    auto order_time = time_of(created, "cTime");
    if (!order_time) return base::fail(base::Error(fmt::format("{}: {}", what, order_time.error().message())));
    // An update without its own time is stamped with the order's.
    auto updated_time = updated.empty() ? order_time : time_of(updated, "uTime");
    if (!updated_time) return base::fail(base::Error(fmt::format("{}: {}", what, updated_time.error().message())));
    update.order_time = *order_time;
    update.updated_time = *updated_time;
    // In hedge mode a closing order carries no flag: its side against its position side (a sell
    // of long, a buy of short) says it only reduces, as the REST records are read.
    update.is_reduce_only = models::only_reduces(flag_of(reduce_only), side, position_side);
    update.is_hedge_mode = position_side == "long" || position_side == "short";
    return update;
}

}  // namespace

std::optional<StreamInstrument> OrderUpdateReader::instrument_of(const std::string& instrument_id) const {
    if (auto known = instruments_.find(instrument_id); known != instruments_.end()) return known->second;
    if (exchange_ != zv_core::Exchange::OkxOption) return std::nullopt;
    // "BTC-USD-240628-60000-C": its underlying is the id up to the second '-'.
    const std::size_t base_end = instrument_id.find('-');
    const std::size_t underlying_end =
        base_end == std::string::npos ? std::string::npos : instrument_id.find('-', base_end + 1);
    if (underlying_end == std::string::npos) return std::nullopt;
    auto underlying = instruments_.find(instrument_id.substr(0, underlying_end));
    if (underlying == instruments_.end()) return std::nullopt;
    return StreamInstrument{zv_core::CurrencyPair(instrument_id.substr(0, base_end), instrument_id.substr(base_end + 1)),
                            underlying->second.contract_size};
}

base::Outcome<std::optional<zv_core::UnifiedOrderUpdate>> OrderUpdateReader::order_update(const OrderPush& order) const {
    using Found = std::optional<zv_core::UnifiedOrderUpdate>;
    const std::optional<StreamInstrument> instrument = instrument_of(order.instrument_id);
    if (!instrument) return Found();
    const std::string what = fmt::format("OKX order {} ({})", order.order_id, order.instrument_id);
    auto update = common(*instrument, exchange_, order.side, order.size, order.filled, order.create_time,
                         order.update_time, order.reduce_only, order.position_side, what);
    if (!update) return base::fail(std::move(update).error());
    const std::string& type = order.order_type;
    update->order_type = type == "market"      ? zv_core::OrderType::market()
                         : type == "post_only" ? zv_core::OrderType::limit_maker()
                                               : zv_core::OrderType::limit();
    update->time_in_force = type == "post_only" ? zv_core::TimeInForce::PostOnly
                            : type == "ioc"     ? zv_core::TimeInForce::IOC
                            : type == "fok"     ? zv_core::TimeInForce::FOK
                                                : zv_core::TimeInForce::GTC;
    const std::string& state = order.state;
    if (models::sized_in_quote(exchange_, type == "market", order.side, order.target_currency)) {
        if (state != "filled" && state != "canceled" && state != "mmp_canceled")
            return base::fail(base::Error(
                fmt::format("{}: a market buy sized in the quote coin gives no base quantity before it ends", what)));
        // What it bought.
        update->size = update->filled_size;
        update->remain_size = 0;
    }
    if (state == "live") update->status = OrderStatus::Created;
    else if (state == "partially_filled") update->status = OrderStatus::PartiallyFilled;
    else if (state == "filled") update->status = OrderStatus::Filled;
    else if (state == "canceled" || state == "mmp_canceled") update->status = OrderStatus::Cancelled;
    else return base::fail(base::Error(fmt::format("{}: state \"{}\" is unknown", what, state)));
    // What dealt, in the base coin (contracts times their size), decides its end as on every
    // market: all of it dealt, filled, whatever its state still says; cancelled after a part
    // dealt, ended with that part.
    order_progress::settle(*update);
    update->exchange_order_id = order.order_id;
    update->client_order_id = order.client_order_id;
    const double average = price_of(order.average_price);
    update->price = average > 0 ? average : price_of(order.price);
    return Found(std::move(*update));
}

base::Outcome<std::optional<zv_core::UnifiedOrderUpdate>> OrderUpdateReader::stop_update(
    const rest::algo::AlgoOrder& order) const {
    using Found = std::optional<zv_core::UnifiedOrderUpdate>;
    const std::optional<StreamInstrument> instrument = instrument_of(order.instrument_id);
    // The stops, as the open-order list reads them: korvane's own ("conditional"), and those OKX
    // places for an order placed with a take profit and a stop loss attached, once it fills
    // ("oco" with both, "conditional" with one). The algo service's other kinds, which work in
    // the book by rules of their own, are not followed.
    if (!instrument || !rest::algo::is_stop(order)) return Found();
    const std::string what = fmt::format("OKX algo order {} ({})", order.algo_id, order.instrument_id);
    auto update = common(*instrument, exchange_, order.side, order.size, 0.0, order.create_time,
                         order.update_time, order.reduce_only, order.position_side, what);
    if (!update) return base::fail(std::move(update).error());
    update->order_type = rest::algo::stop_type_of(order);
    update->time_in_force = zv_core::TimeInForce::GTC;
    const std::string& state = order.state;
    // A stop that buys at market for an amount of the quote coin buys, at its trigger, that
    // amount over the trigger price (what the order it places buys follows its fill price).
    if (models::sized_in_quote(exchange_, update->order_type.kind() == zv_core::OrderType::Kind::StopMarket, order.side,
                               order.target_currency)) {
        update->size = models::at_trigger(order.size, update->order_type.trigger_price());
        update->remain_size = update->size;
    }
    if (state == "live" || state == "pause") update->status = OrderStatus::Untriggered;
    else if (state == "effective" || state == "partially_effective") update->status = OrderStatus::Triggered;
    else if (state == "canceled") update->status = OrderStatus::Cancelled;
    else if (state == "order_failed" || state == "partially_failed") update->status = OrderStatus::Rejected;
    else return base::fail(base::Error(fmt::format("{}: state \"{}\" is unknown", what, state)));
    update->exchange_order_id = order.algo_id;
    update->client_order_id = order.algo_client_id;
    // What it fills reports in the order it places ("orders"), never here.
    update->filled_size = 0.0;
    update->price = price_of(rest::algo::order_price_of(order));
    return Found(std::move(*update));
}

base::Outcome<std::optional<Updates>> OrderUpdateReader::read(std::string_view text) {
    auto push = push_of(text);
    if (!push || (push->channel != orders_channel && push->channel != algo_orders_channel))
        return std::optional<Updates>();
    Updates out;
    for (const base::json::Value& element : push->data) {
        if (push->channel == orders_channel) {
            auto order = base::json::read<OrderPush>(element);
            if (!order)
                return base::fail(base::Error(fmt::format("Unable to read an order of the {} channel: {}", push->channel,
                                                          order.error().to_string())));
            auto update = order_update(*order);
            if (!update) return base::fail(std::move(update).error());
            if (!*update) continue;
            if (order->algo_id.empty()) {
                out.push_back(std::move(**update));
                continue;
            }
            // The order a triggered stop placed: the stop's ids, filled once.
            TriggeredLinks::Stop first_seen{order->algo_id, order->algo_client_id, (*update)->order_type};
            if (auto linked = links_.placed_order_update(order->algo_id, std::move(first_seen), std::move(**update)))
                out.push_back(std::move(*linked));
            continue;
        }
        auto order = base::json::read<rest::algo::AlgoOrder>(element);
        if (!order)
            return base::fail(base::Error(fmt::format("Unable to read an order of the {} channel: {}", push->channel,
                                                      order.error().to_string())));
        auto update = stop_update(*order);
        if (!update) return base::fail(std::move(update).error());
        if (!*update) continue;
        TriggeredLinks::Stop stop{order->algo_id, order->algo_client_id, (*update)->order_type};
        if (auto linked = links_.stop_update(order->algo_id, std::move(stop), std::move(**update)))
            out.push_back(std::move(*linked));
    }
    return std::optional<Updates>(std::move(out));
}

}  // namespace zv_exchanges::okx::ws
