// The life of each kind of order on every market, from its placement to its fill: the answer to
// its placement, its record in the open-order list, the record its look-up by client id finds
// (a placement left unanswered, the order held), and, where korvane follows the market's private
// order stream, the updates pushed for it, each read from the form its exchange documents. All
// are one order: the exchange's id and the client id, the side, the kind (a stop with its
// trigger), the price and the quantity in the unit orders are placed in (the base coin, but on
// the inverse markets, whose orders count contracts), which is what the exchange was asked to
// hold, its own unit (contracts, lots) converted by the market's instrument data; its fill
// counted once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/time.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/okx/ws/order_updates.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/shared/ended_orders.hpp"
#include "exchanges/shared/order_progress.hpp"
#include "support/bybit_order_frames.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Direction;
using zv_core::Exchange;
using zv_core::OrderSide;
using zv_core::OrderType;
using Updates = std::vector<zv_core::UnifiedOrderUpdate>;
using korvane_test::wrapped;

using SymbolInfoMap = zv_exchanges::client::SymbolInfoMap;

/// A market's reader of its order stream's frames, one frame at a time.
struct Reader {
    std::function<base::Outcome<Updates>(const std::string&)> read;
    /// What the stream still holds when it ends, where it holds any.
    std::function<Updates()> end = nullptr;
};

/// An order stream's frames and the market's reader of them.
struct Stream {
    std::vector<std::string> frames;
    /// A reader of its own each time, as each opening of the stream reads with (a reader keeps
    /// what it read: a stop's link to the order it placed).
    std::function<Reader()> reader;
    /// The frame among `frames` that ends the order: its record reads all of it dealt, filled.
    std::size_t end_at = 0;
    /// The push the venue may send of the order's last trade before its end: the record of
    /// `frames[end_at]` with all of the order dealt, in the state of one partly filled.
    std::string last_trade = "";
};

/// One order's life on one market, as its exchange words it.
struct Life {
    std::string name;
    Exchange exchange;
    zv_core::OrderRequest order;
    /// The id the exchange gives the order.
    std::string exchange_id;
    /// Makes the market's mock answer as its exchange does while it holds the order: the
    /// placement answered (or, `answered` false, its connection lost once the order is taken),
    /// the list and the look-up naming it.
    std::function<void(korvane_test::EveryMarket&, bool answered)> serve = nullptr;
    /// Where korvane follows the market's order stream: the frames the exchange pushes for the
    /// order, in order, as the mock that took it holds it, and the market's reader of them, made
    /// as a live run makes it from the market's symbols.
    std::function<Stream(korvane_test::EveryMarket&, const SymbolInfoMap&)> stream = nullptr;
    /// What the pushes say was filled at the end, in the order's unit.
    double filled = 0;
    /// The pair the pushes and the look-up of its update name, where it is not the order's: an
    /// option's own (its base over its date, strike and type).
    std::optional<CurrencyPair> pushed_pair = std::nullopt;
    /// The ids of the exits the exchange places for the order once it fills (its take-profit and
    /// stop-loss legs), whose pushes follow the order's: each leg an order of its own, a
    /// reduce-only plain market order of the other side for the order's quantity, waiting for its
    /// trigger, its updates none of the order's.
    std::vector<std::string> legs = {};
    /// The client id each leg's records carry, by which it is told from the order's: none where the
    /// exchange names none for it (Bybit); OKX's, the one korvane sent for it, derived from the
    /// order's own ("attachAlgoClOrdId").
    std::string legs_client_id = "";
    /// What the records say of a leg's reduce-only flag where a leg is not reduce-only in both: a
    /// spot leg sells the coin bought, spot holding no position to reduce, and a list that reads
    /// no flag (OKX's inverse and spot lists) says none. A pushed flag the exchange documents no
    /// value for (an OKX margin leg's) is not checked.
    struct LegFlags {
        std::optional<bool> listed = true;
        std::optional<bool> pushed = true;
    } legs_reduce_only = {};
    /// Makes the list answer as the exchange does once the order has filled: the order gone, its
    /// legs resting (none: the legs are not listed here).
    std::function<void(korvane_test::EveryMarket&)> serve_filled = nullptr;
    /// A market buy the exchange sizes in the quote coin: how much of the base coin it buys
    /// follows its fill price, so its records give no quantity before it ends (a stop's, the
    /// amount at its trigger), its pushes before then are skipped, naming why, and its end is what
    /// it bought.
    bool quote_sized = false;
    /// A kind the market does not offer: refused before anything is sent, the refusal holding this.
    std::string refused_unsent = "";
    /// A market whose exchange documents no look-up by client id: a placement whose answer was
    /// lost is of unknown fate, saying this, with nothing more sent.
    std::string no_look_up = "";
    /// A market whose look-up finds the order but whose record cannot give its update whole: the
    /// look-up of the order's update fails, saying this.
    std::string no_update = "";
};

/// The table's order (every_market.hpp) on `exchange`, made of `type`, `side` and `price`.
zv_core::OrderRequest order_of(Exchange exchange, const CurrencyPair& pair, OrderType type, double quantity,
                               double price, OrderSide side = OrderSide::Buy) {
    zv_core::OrderRequest order = korvane_test::table_order(exchange, pair, quantity, std::nullopt);
    order.order_type = type;
    order.side = side;
    order.price = price;
    return order;
}

const OrderType stop_up = OrderType::stop_market(Direction::Up, 31000);

/// An order kind, named, of a row's market.
struct Kind {
    std::string name;
    zv_core::OrderRequest order;
};

const OrderType stop_down = OrderType::stop_market(Direction::Down, 29000);

/// Whether orders of `exchange` open and close positions: its contracts and options, and OKX's
/// spot margin, whose orders OKX takes as reduce-only ("Only applicable to MARGIN orders, and
/// FUTURES/SWAP orders in net mode").
bool holds_positions(Exchange exchange) {
    const std::string_view name = zv_core::enum_name(exchange);
    return name.ends_with("Linear") || name.ends_with("Inverse") || name.ends_with("Option") ||
           exchange == Exchange::OkxSpotMargin;
}

/// Whether the reduce-only orders of `exchange` are told from the others in its records. Gate.io
/// option orders are read as never reduce-only, whatever was sent.
bool tells_reduce_only(Exchange exchange) { return holds_positions(exchange) && exchange != Exchange::GateIoOption; }

/// `kinds` and, for a market that holds positions, the orders that only reduce one, each
/// reduce-only: a limit sell, a stop-market sell and a stop-limit sell that close a long (its
/// exit and stop losses), a limit buy, a stop-market buy and a stop-limit buy that close a short.
std::vector<Kind> with_reduce_only(std::vector<Kind> kinds) {
    static const std::set<std::string_view> closes{"limit sell", "stop-market sell", "stop-limit sell",
                                                   "limit buy",  "stop-market buy",  "stop-limit buy"};
    std::vector<Kind> closing;
    for (const Kind& kind : kinds) {
        if (!closes.contains(kind.name)) continue;
        closing.push_back({"reduce-only " + kind.name, kind.order});
        closing.back().order.reduce_only = true;
    }
    kinds.insert(kinds.end(), closing.begin(), closing.end());
    return kinds;
}

/// The kinds of the table, on both sides: a limit buy at 30000 and a limit sell at 30500, a market
/// buy and sell, a stop-market buy fired on a rise to 31000 and a stop-market sell fired on a fall
/// to 29000 (the usual stop loss; the market kinds priced at the last price, 30000, as the live
/// trader prices them), a post-only limit buy at 30000, a stop-limit buy at 31100 fired on a rise
/// to 31000 and a stop-limit sell at 28900 fired on a fall to 29000; on a market that holds
/// positions and tells them apart, the reduce-only ones too (with_reduce_only).
std::vector<Kind> common_kinds(Exchange exchange, const CurrencyPair& pair, double quantity) {
    const auto of = [&](OrderType type, double price, OrderSide side = OrderSide::Buy) {
        return order_of(exchange, pair, type, quantity, price, side);
    };
    zv_core::OrderRequest post_only = of(OrderType::limit(), 30000);
    post_only.post_only = true;
    std::vector<Kind> kinds{{"limit buy", of(OrderType::limit(), 30000)},
            {"limit sell", of(OrderType::limit(), 30500, OrderSide::Sell)},
            {"market buy", of(OrderType::market(), 30000)},
            {"market sell", of(OrderType::market(), 30000, OrderSide::Sell)},
            {"stop-market buy", of(stop_up, 30000)},
            {"stop-market sell", of(stop_down, 30000, OrderSide::Sell)},
            {"post-only buy", post_only},
            {"stop-limit buy", of(OrderType::stop_limit(Direction::Up, 31000), 31100)},
            {"stop-limit sell", of(OrderType::stop_limit(Direction::Down, 29000), 28900, OrderSide::Sell)}};
    return tells_reduce_only(exchange) ? with_reduce_only(std::move(kinds)) : kinds;
}


/// `kinds` and, for a market that offers them, its limit buy as an IOC and as a FOK order.
std::vector<Kind> with_time_in_force(std::vector<Kind> kinds) {
    const zv_core::OrderRequest limit = kinds.front().order;
    for (const auto& [name, time_in_force] : {std::pair{"IOC limit buy", zv_core::TimeInForce::IOC},
                                              std::pair{"FOK limit buy", zv_core::TimeInForce::FOK}}) {
        kinds.push_back({name, limit});
        kinds.back().order.time_in_force = time_in_force;
    }
    return kinds;
}

/// Whether `price` is the order's own: a priced order's price (a market order's record gives
/// none, or its fill's).
bool priced(const zv_core::OrderRequest& order) {
    return order.order_type.kind() == OrderType::Kind::Limit || order.order_type.kind() == OrderType::Kind::StopLimit ||
           order.order_type.kind() == OrderType::Kind::LimitMaker;
}

/// The reply of placing `life`'s order on a fresh set of mocks.
zv_exchanges::client::RestResult<zv_core::UnifiedOrderResponse> place(korvane_test::EveryMarket& mocks, const Life& life) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    return *mocks.runner.run(wrapped(mocks.client(life.exchange).place_order(life.order)));
}

/// The open orders of `life`'s pair, their records as the list gives them.
zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>>> listed(
    korvane_test::EveryMarket& mocks, const Life& life) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    auto orders = *mocks.runner.run(
        wrapped(mocks.client(life.exchange).get_open_orders(life.order.currency_pair, life.order.extra_params)));
    if (!orders) return base::fail(std::move(orders).error());
    std::vector<zv_core::UnifiedOrder<zv_core::NoExchangeRecord>> out;
    for (const auto& order : *orders)
        out.push_back({order.exchange_order_id, order.client_order_id, order.symbol, order.time_in_force, order.side,
                       order.order_type, order.exchange, order.price, order.quantity, order.is_reduce_only, {}});
    return out;
}

/// Whether a record's kind and time in force are `order`'s kind: a post-only limit is a limit
/// that only makes, or the limit-maker kind.
bool same_kind(const std::optional<OrderType>& type, std::optional<zv_core::TimeInForce> time_in_force,
               const zv_core::OrderRequest& order) {
    if (!order.post_only) return type == order.order_type;
    return type == OrderType::limit_maker() ||
           (type == OrderType::limit() && time_in_force == zv_core::TimeInForce::PostOnly);
}

// ---- What the exchange holds, in base units --------------------------------------------------

/// How a market's placement names the amount of an order: its member (in the JSON body, the form
/// body or the query), in the market's own unit, and how many of the order's units one of them
/// is, as the market's instrument data in the mocks states it (every_market.hpp): contracts of
/// a contract size on the markets that count in contracts or lots, the amount itself where the
/// market takes the order's unit (the base coin; an inverse market's contracts, which korvane's
/// orders count).
struct PlacedUnit {
    std::string_view member;
    double per_unit = 1.0;
};

PlacedUnit placed_unit(Exchange exchange) {
    switch (exchange) {
        // "ctVal" 0.01 BTC (BTC-USDT-SWAP), 100 USD (BTC-USD-SWAP), 0.1 BTC (the option).
        case Exchange::OkxLinear: return {"sz", 0.01};
        case Exchange::OkxInverse: return {"sz", 100};
        case Exchange::OkxOption: return {"sz", 0.1};
        case Exchange::OkxSpot:
        case Exchange::OkxSpotMargin: return {"sz"};
        // "quanto_multiplier" 0.0001 (BTC_USDT); "multiplier" 0.01 (the option); BTC_USD has none.
        case Exchange::GateIoLinear: return {"size", 0.0001};
        case Exchange::GateIoOption: return {"size", 0.01};
        case Exchange::GateIoInverse: return {"size"};
        case Exchange::GateIoSpot:
        case Exchange::GateIoSpotMargin: return {"amount"};
        // "multiplier" 0.001 (XBTUSDTM); XBTUSDM's contracts are counted as they are.
        case Exchange::KucoinLinear: return {"size", 0.001};
        case Exchange::KucoinInverse:
        case Exchange::KucoinSpot:
        case Exchange::KucoinSpotMargin: return {"size"};
        // "contractSize" 0.0001 (BTC_USDT); BTC_USD's contracts are counted as they are.
        case Exchange::MexcLinear: return {"vol", 0.0001};
        case Exchange::MexcInverse: return {"vol"};
        // "contract_size" 0.001 (BTCUSDT).
        case Exchange::BitmartLinear: return {"size", 0.001};
        case Exchange::BitmartSpot: return {"size"};
        case Exchange::GmexSpot: return {"amount"};
        case Exchange::ParadigmFutureSpreadDashboard: return {"amount_decimal"};
        case Exchange::ZoomexLinear:
        case Exchange::ZoomexInverse: return {"qty"};
        default: break;
    }
    // Bybit's "qty" and Binance's and MEXC spot's "quantity" are in the order's unit.
    return {zv_core::enum_name(exchange).starts_with("Bybit") ? "qty" : "quantity"};
}

/// The amount `request` sent as `member`, wherever the placement writes it: a member of its JSON
/// body (or of the order it nests, "initial"), of its form body or of its query; none when it sends
/// none.
std::optional<double> sent_amount(const RecordedRequest& request, std::string_view member) {
    const auto number = [](const base::json::Value& value) -> std::optional<double> {
        if (value.is_number()) return value.as_f64();
        if (value.is_string() && !value.string().empty()) return std::stod(value.string());
        return std::nullopt;
    };
    if (auto body = base::json::parse(request.body); body && body->is_object()) {
        if (const base::json::Value* found = body->find(member)) return number(*found);
        if (const base::json::Value* initial = body->find("initial"); initial && initial->is_object())
            if (const base::json::Value* found = initial->find(member)) return number(*found);
    }
    std::map<std::string, std::string> params = korvane_test::query_params(request.target);
    for (auto& [key, value] : korvane_test::query_params("/?" + request.body)) params[key] = value;
    if (auto found = params.find(std::string(member)); found != params.end() && !found->second.empty())
        return std::stod(found->second);
    return std::nullopt;
}

/// What the exchange was asked to hold of the order the mocks took last, in base units (the
/// order's unit): the amount its last request naming one sent, times its unit; none when no
/// request named one.
std::optional<double> placed_in_order_units(const korvane_test::EveryMarket& mocks, Exchange exchange) {
    const PlacedUnit unit = placed_unit(exchange);
    std::optional<double> out;
    for (const auto& requests : mocks.requests_by_mock())
        for (const RecordedRequest& request : requests) {
            if (request.method != "POST") continue;
            if (auto amount = sent_amount(request, unit.member)) out = std::fabs(*amount) * unit.per_unit;
        }
    return out;
}

// ---- Bybit: one record form for the realtime list and the order stream -------------------------

namespace frames = korvane_test::bybit_frames;

/// Bybit's record of `order` as `id` in `category` (its stream entry; the list's record leaves
/// out the category), in `status` with `filled` of it filled at 30000.
frames::Fields bybit_record(std::string_view category, std::string_view symbol, const zv_core::OrderRequest& order,
                            std::string_view id, std::string_view status, double filled) {
    const bool market = order.order_type.kind() == OrderType::Kind::Market ||
                        order.order_type.kind() == OrderType::Kind::StopMarket;
    const auto text = [](auto value) { return fmt::format(R"("{}")", value); };
    frames::Fields fields = frames::order_fields();
    fields = frames::with(fields, "category", text(category));
    fields = frames::with(fields, "symbol", text(symbol));
    fields = frames::with(fields, "orderId", text(id));
    fields = frames::with(fields, "orderLinkId", text("c1"));
    fields = frames::with(fields, "qty", text(order.quantity));
    fields = frames::with(fields, "side", text(order.side == OrderSide::Buy ? "Buy" : "Sell"));
    fields = frames::with(fields, "orderType", text(market ? "Market" : "Limit"));
    fields = frames::with(fields, "price", text(market ? std::string(category == "spot" ? "0" : "") : fmt::format("{}", order.price)));
    fields = frames::with(fields, "orderStatus", text(status));
    fields = frames::with(fields, "cumExecQty", text(filled));
    fields = frames::with(fields, "leavesQty", text(order.quantity - filled));
    // A fill at the order's own price (a market order's at 30000).
    fields = frames::with(fields, "avgPrice", filled > 0 ? text(market ? 30000 : order.price) : text(""));
    if (order.reduce_only) fields = frames::with(fields, "reduceOnly", "true");
    if (market) fields = frames::with(fields, "timeInForce", text("IOC"));
    if (order.post_only) fields = frames::with(fields, "timeInForce", text("PostOnly"));
    // korvane sizes its spot market orders, stops among them, in the base coin.
    if (category == "spot" && market) fields = frames::with(fields, "marketUnit", text("baseCoin"));
    if (order.order_type.is_stop()) {
        fields = frames::with(fields, "stopOrderType", text("Stop"));
        fields = frames::with(fields, "triggerPrice", text(order.order_type.trigger_price()));
        fields = frames::with(fields, "triggerDirection", order.order_type.trigger_direction() == Direction::Up ? "1" : "2");
    }
    return fields;
}

/// The life of `order` on a Bybit market of `category`: placed as "b41", listed and looked up in
/// the realtime list and, on a market whose order stream korvane follows, pushed New (a stop
/// Untriggered, then Triggered), then in two fills.
Life bybit_life(std::string name, Exchange exchange, std::string category, std::string symbol,
                zv_core::OrderRequest order, std::vector<frames::Fields> legs = {}) {
    Life life{std::move(name), exchange, order, "b41"};
    life.serve = [=](korvane_test::EveryMarket& mocks, bool answered) {
        mocks.bybit.route("/v5/order/create", [answered](const RecordedRequest&) {
            if (!answered) return MockReply::dropped();
            return MockReply::text(200, korvane_test::bybit_ok(R"({"orderId":"b41","orderLinkId":"c1"})"));
        });
        frames::Fields listed = frames::with(bybit_record(category, symbol, order, "b41",
                                                          order.order_type.is_stop() ? "Untriggered" : "New", 0),
                                             "category", std::nullopt);
        // Listed once placed: created before it is asked for, after it was sent.
        mocks.bybit.route("/v5/order/realtime", [listed, category](const RecordedRequest&) {
            const frames::Fields created = frames::with(
                listed, "createdTime", fmt::format(R"("{}")", base::time::to_unix_millis(base::time::now())));
            return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                            R"({{"category":"{}","list":[{}],"nextPageCursor":""}})", category,
                                            frames::object(created))));
        });
        // Bybit's order history holds closed orders: the open one is not among them. A look-up
        // that finds an order of another kind than it asks (a stop for a plain order) reads it
        // too before it settles on that order.
        mocks.bybit.route("/v5/order/history", [category](const RecordedRequest&) {
            return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                            R"({{"category":"{}","list":[],"nextPageCursor":""}})", category)));
        });
    };
    if (!legs.empty())
        life.serve_filled = [=](korvane_test::EveryMarket& mocks) {
            std::string listed;
            for (const frames::Fields& leg : legs)
                listed += (listed.empty() ? "" : ",") + frames::object(frames::with(leg, "category", std::nullopt));
            const std::string page = korvane_test::bybit_ok(
                fmt::format(R"({{"category":"{}","list":[{}],"nextPageCursor":""}})", category, listed));
            mocks.bybit.route("/v5/order/realtime", [page](const RecordedRequest&) { return MockReply::text(200, page); });
        };
    // Spot margin orders are followed by no order stream.
    if (exchange == Exchange::BybitSpotMargin) return life;
    const auto push = [&](std::string_view status, double filled) {
        return frames::push("order." + category,
                            {frames::object(bybit_record(category, symbol, order, "b41", status, filled))});
    };
    const double half = order.quantity / 2;
    std::vector<std::string> pushes;
    if (order.order_type.is_stop()) pushes = {push("Untriggered", 0), push("Triggered", 0)};
    else pushes = {push("New", 0)};
    pushes.insert(pushes.end(), {push("PartiallyFilled", half), push("Filled", order.quantity)});
    const std::size_t end_at = pushes.size() - 1;
    const std::string last_trade = push("PartiallyFilled", order.quantity);
    for (const frames::Fields& leg : legs) pushes.push_back(frames::push("order." + category, {frames::object(leg)}));
    life.stream = [pushes, exchange, end_at, last_trade](korvane_test::EveryMarket&, const SymbolInfoMap& loaded) {
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [name, info] : loaded) symbols.emplace(info.symbol, info);
        const auto read = [exchange, symbols](const std::string& frame) -> base::Outcome<Updates> {
            auto message = bybit::ws::read_message(frame);
            if (!message) return base::fail(base::Error(message.error().to_string()));
            const auto* response = std::get_if<bybit::ws::Response>(&message->value);
            const auto* orders = response ? std::get_if<bybit::ws::Response::Order>(&response->value) : nullptr;
            if (!orders) return base::fail(base::Error("not an order push: " + frame));
            Updates out;
            for (const bybit::ws::Order& entry : orders->data) {
                auto update = bybit::ws::bybit_order_update_on(entry, exchange, symbols);
                if (!update) return base::fail(std::move(update).error());
                out.push_back(std::move(*update));
            }
            return out;
        };
        return Stream{pushes, [read] { return Reader{read}; }, end_at, last_trade};
    };
    life.filled = order.quantity;
    return life;
}

/// Bybit's record of the exit leg `id` it places for `entry` once the entry fills (`type`
/// "PartialTakeProfit" or "PartialStopLoss"): a reduce-only market order of the other side for the
/// entry's quantity, without a client id, waiting for the price to reach `trigger` (a rise to it
/// when `rises`).
frames::Fields bybit_leg(std::string_view category, std::string_view symbol, const zv_core::OrderRequest& entry,
                         std::string_view id, std::string_view type, double trigger, bool rises) {
    zv_core::OrderRequest exit = entry;
    exit.order_type = OrderType::market();
    exit.side = entry.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    exit.post_only = false;
    frames::Fields fields = bybit_record(category, symbol, exit, id, "Untriggered", 0);
    fields = frames::with(fields, "orderLinkId", R"("")");
    fields = frames::with(fields, "stopOrderType", fmt::format(R"("{}")", type));
    fields = frames::with(fields, "triggerPrice", fmt::format(R"("{}")", trigger));
    fields = frames::with(fields, "triggerDirection", rises ? "1" : "2");
    fields = frames::with(fields, "reduceOnly", "true");
    fields = frames::with(fields, "closeOnTrigger", "true");
    return fields;
}

std::vector<Life> bybit_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    std::vector<Life> out;
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitSpot, "spot", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitSpotMargin, "spot", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitLinear, "linear", "BTCUSDT", btc_usdt, 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", btc_usd, 100},
    };
    for (const Market& market : markets)
        for (const Kind& kind : common_kinds(market.exchange, market.pair, market.quantity))
            out.push_back(bybit_life(fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name),
                                     market.exchange, market.category, market.symbol, kind.order));
    // A limit buy with its exits attached: once it fills, Bybit places a take profit at 33000 and a
    // stop loss at 28000 for its quantity.
    for (const Market& market : {markets[2], markets[3]}) {
        Kind entry = common_kinds(market.exchange, market.pair, market.quantity).front();
        entry.order.extra_params =
            zv_core::ExtraParams{{"takeProfit", "33000"}, {"stopLoss", "28000"}, {"tpslMode", "Partial"}};
        Life life = bybit_life(fmt::format("{} limit buy with a take profit and a stop loss", zv_core::enum_name(market.exchange)),
                               market.exchange, market.category, market.symbol, entry.order,
                               {bybit_leg(market.category, market.symbol, entry.order, "b42", "PartialTakeProfit", 33000, true),
                                bybit_leg(market.category, market.symbol, entry.order, "b43", "PartialStopLoss", 28000, false)});
        life.legs = {"b42", "b43"};
        out.push_back(std::move(life));
    }
    const zv_core::ExtraParams option{{"option_delivery_date", std::string(korvane_test::bybit_expiry)},
                                      {"option_price", "100000"}, {"option_type", "Call"}};
    for (Kind kind : common_kinds(Exchange::BybitOption, btc_usdt, 0.1)) {
        kind.order.extra_params = option;
        Life life = bybit_life("BybitOption " + kind.name, Exchange::BybitOption, "option", "BTC-5JAN25-100000-C",
                               kind.order);
        if (kind.order.order_type.is_stop()) life.refused_unsent = "BybitOption has no conditional (stop) orders";
        life.pushed_pair = CurrencyPair("BTC", "5JAN25-100000-C");
        out.push_back(std::move(life));
    }
    return out;
}

// ---- OKX: its mock keeps its books as OKX does ----------------------------------------------------

std::string okx_push(std::string_view channel, std::string_view inst_type, const std::string& record) {
    return fmt::format(R"({{"arg":{{"channel":"{}","instType":"{}","uid":"77"}},"data":[{}]}})", channel, inst_type, record);
}

/// The life of `order` on an OKX market: a plain order placed as OKX's first order id, a stop as
/// its first algo id; pushed, where korvane follows the market's order channels, as OKX pushes
/// them: a plain order live, partly filled and filled; a stop live, triggered ("effective"), then
/// the order it placed live, partly filled and filled, under the stop's ids. An order placed with
/// its take profit and stop loss attached is filled in the mock once its pushes are made: the
/// exit OKX then places for it, its leg, is listed and pushed in "orders-algo" after them.
Life okx_life(std::string name, Exchange exchange, zv_core::OrderRequest order) {
    const bool stop = order.order_type.is_stop();
    Life life{std::move(name), exchange, order, stop ? "3000000000000000001" : "7000000000000000001"};
    life.serve = [](korvane_test::EveryMarket& mocks, bool answered) {
        if (answered) return;
        for (const char* path : {"/api/v5/trade/order", "/api/v5/trade/order-algo"}) {
            mocks.okx.route(path, [&okx = mocks.okx](const RecordedRequest& request) {
                MockReply reply = okx.own_answer(request);
                return request.method == "POST" ? MockReply::dropped() : reply;
            });
        }
    };
    life.stream = [order, exchange, stop](korvane_test::EveryMarket& mocks, const SymbolInfoMap& loaded) {
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [name, info] : loaded) symbols.emplace(info.symbol, info);
        Stream stream;
        stream.reader = [exchange, instruments = zv_exchanges::okx::ws::stream_instruments(exchange, symbols)] {
            auto reader = std::make_shared<zv_exchanges::okx::ws::OrderUpdateReader>(exchange, instruments);
            return Reader{[reader](const std::string& frame) -> base::Outcome<Updates> {
                auto read = reader->read(frame);
                if (!read) return base::fail(std::move(read).error());
                return read->value_or(Updates{});
            }};
        };
        if (stop) {
            korvane_test::OkxAlgoOrder algo = mocks.okx.algo_history().front();
            stream.frames.push_back(okx_push("orders-algo", algo.inst_type, algo.json()));
            mocks.okx.trigger(algo.algo_id);
            algo = mocks.okx.algo_history().front();
            stream.frames.push_back(okx_push("orders-algo", algo.inst_type, algo.json()));
        }
        korvane_test::OkxBookOrder placed = mocks.okx.order_book().front();
        // A fill is counted in contracts on the swaps and options (of the size the instrument
        // data gives), in the base coin on spot and margin (a market buy sized in the quote coin
        // too).
        const double per_unit = 1.0 / placed_unit(exchange).per_unit;
        for (const double part : {0.0, 0.5, 1.0}) {
            placed.state = part == 0 ? "live" : part < 1 ? "partially_filled" : "filled";
            placed.acc_fill_sz = fmt::format("{}", order.quantity * part * per_unit);
            // A fill at the order's own price (a market order's at 30000).
            placed.avg_px = part == 0 ? "" : fmt::format("{}", priced(order) ? order.price : 30000.0);
            stream.frames.push_back(okx_push("orders", placed.inst_type, placed.json()));
        }
        stream.end_at = stream.frames.size() - 1;
        placed.state = "partially_filled";
        stream.last_trade = okx_push("orders", placed.inst_type, placed.json());
        placed.state = "filled";
        // Filled, it has its attached exits placed: pushed as algo orders of their own.
        if (!placed.attached.empty()) {
            mocks.okx.fill(placed.ord_id);
            for (const korvane_test::OkxAlgoOrder& exit : mocks.okx.algo_history())
                stream.frames.push_back(okx_push("orders-algo", exit.inst_type, exit.json()));
        }
        return stream;
    };
    life.filled = order.quantity;
    return life;
}

std::vector<Life> okx_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        double quantity;
        std::optional<zv_core::ExtraParams> extra;
    };
    const zv_core::ExtraParams option{{"option_delivery_date", std::string(okx_test::june_expiry)},
                                      {"option_price", "60000"}, {"option_type", "call"}, {"tradeMode", "cross"}};
    const Market markets[] = {
        {Exchange::OkxSpot, btc_usdt, 0.01, std::nullopt},
        // OKX sizes a margin market buy in the quote coin: korvane values it at the order's price.
        {Exchange::OkxSpotMargin, btc_usdt, 0.01, std::nullopt},
        // One contract is 0.01 BTC on the linear swap and 100 USD on the inverse one.
        {Exchange::OkxLinear, btc_usdt, 1, std::nullopt},
        {Exchange::OkxInverse, btc_usd, 100, std::nullopt},
    };
    std::vector<Life> out;
    for (const Market& market : markets)
        for (Kind kind : common_kinds(market.exchange, market.pair, market.quantity)) {
            kind.order.extra_params = market.extra;
            Life life = okx_life(fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name),
                                 market.exchange, kind.order);
            const OrderType::Kind type = kind.order.order_type.kind();
            life.quote_sized = market.exchange == Exchange::OkxSpotMargin && kind.order.side == OrderSide::Buy &&
                               (type == OrderType::Kind::Market || type == OrderType::Kind::StopMarket);
            out.push_back(std::move(life));
        }
    // In hedge mode a swap's order closes by its position side, the reduce-only flag not sent: a
    // sell of the long and a buy of the short, each read back as only reducing.
    for (Kind kind : common_kinds(Exchange::OkxLinear, btc_usdt, 1)) {
        if (!kind.order.reduce_only || kind.order.order_type.is_stop()) continue;
        kind.order.hedge_mode = true;
        out.push_back(okx_life(fmt::format("OkxLinear hedge-mode {}", kind.name), Exchange::OkxLinear, kind.order));
    }
    // A limit buy with its exits attached (OKX's "attachAlgoOrds": a take profit at 33000 and a
    // stop loss at 28000, each a market order once triggered). Once it fills OKX places them as
    // one algo order, "oco", selling what it bought, its leg: an order of its own, under the client
    // id korvane sent for it ("attachAlgoClOrdId", which OKX posts to the leg's "algoClOrdId"):
    // the order's "c1" with its first character moved, "H1". It is listed with the stops and
    // pushed in "orders-algo". OKX documents attached exits on spot as on the swaps (a spot market
    // buy sized in the base coin takes none), and on margin: its place-order page names spot and
    // margin among the markets of an attached take profit and stop loss ("Setting multiple TP and
    // cost-price SL orders isn't supported for spot and margin trading", 51077; "You can't place
    // TP limit orders in spot, margin, or options trading", 51094). A spot leg is no reduce-only
    // order; OKX documents no reduce-only flag of a margin leg, which is left unchecked.
    for (const Market& market : {markets[0], markets[1], markets[2], markets[3]}) {
        Kind entry = common_kinds(market.exchange, market.pair, market.quantity).front();
        entry.order.extra_params = zv_core::ExtraParams{{"takeProfitPrice", "33000"}, {"stopLossPrice", "28000"}};
        Life life = okx_life(fmt::format("{} limit buy with a take profit and a stop loss", zv_core::enum_name(market.exchange)),
                             market.exchange, entry.order);
        life.legs = {"3000000000000000001"};
        life.legs_client_id = "H1";
        life.serve_filled = [](korvane_test::EveryMarket& mocks) {
            mocks.okx.fill(mocks.okx.order_book().front().ord_id);
        };
        // OKX's inverse, spot and margin lists read no reduce-only flag.
        if (market.exchange != Exchange::OkxLinear) life.legs_reduce_only.listed = std::nullopt;
        if (market.exchange == Exchange::OkxSpot) life.legs_reduce_only.pushed = false;
        if (market.exchange == Exchange::OkxSpotMargin) life.legs_reduce_only.pushed = std::nullopt;
        out.push_back(std::move(life));
    }
    // OKX's options take limit orders alone, post-only, IOC and FOK among them: no market order,
    // no stop and no reduce-only order.
    for (Kind kind : with_time_in_force(common_kinds(Exchange::OkxOption, btc_usd, 1))) {
        kind.order.extra_params = option;
        Life life = okx_life("OkxOption " + kind.name, Exchange::OkxOption, kind.order);
        life.pushed_pair = CurrencyPair("BTC", "USD-240628-60000-C");
        if (kind.order.order_type.kind() == OrderType::Kind::Market) life.refused_unsent = "takes no market orders";
        if (kind.order.order_type.is_stop()) life.refused_unsent = "OkxOption does not support stop orders";
        // OKX documents no reduce-only form for an option order.
        if (kind.order.reduce_only) life.refused_unsent = "documents no reduce-only order in one-way mode";
        out.push_back(std::move(life));
    }
    return out;
}

// ---- Binance's form: the record of what was sent ---------------------------------------------

/// The parameters of a Binance-form request, from its query and its form body alike.
std::map<std::string, std::string> sent_params(const RecordedRequest& request) {
    std::map<std::string, std::string> out = korvane_test::query_params(request.target);
    for (auto& [key, value] : korvane_test::query_params("/?" + request.body)) out[key] = value;
    return out;
}

std::string param(const std::map<std::string, std::string>& params, const std::string& key, std::string fallback = "") {
    auto found = params.find(key);
    return found == params.end() || found->second.empty() ? fallback : found->second;
}

/// One order of a Binance-form exchange in the forms it documents, made of the placement it took.
struct BinanceForm {
    /// The placement, the list and the look-up of a plain order (or, for an algo stop, of the
    /// algo service).
    std::string place_path, list_path, look_up_path;
    /// The record of the order placed with `params` as `id`, in `status` with `filled` of it filled.
    std::function<std::string(const std::map<std::string, std::string>& params, std::string_view status,
                              std::string_view filled)>
        record;
    /// For the algo service, its market's list of plain orders.
    std::string plain_list_path = "";
};

std::string binance_spot_record(const std::map<std::string, std::string>& params, std::string_view status,
                                std::string_view filled) {
    return fmt::format(
        R"({{"symbol":"{0}","orderId":41,"orderListId":-1,"clientOrderId":"{1}","transactTime":4102444800000,)"
        R"("price":"{2}","origQty":"{3}","executedQty":"{4}","cummulativeQuoteQty":"0","status":"{5}",)"
        R"("timeInForce":"{6}","type":"{7}","side":"{8}","workingTime":4102444800000,"selfTradePreventionMode":"NONE",)"
        R"("stopPrice":"{9}","icebergQty":"0","time":4102444800000,"updateTime":4102444800000,"isWorking":true,)"
        R"("origQuoteOrderQty":"0","isIsolated":false}})",
        param(params, "symbol"), param(params, "newClientOrderId"), param(params, "price", "0.00000000"),
        param(params, "quantity"), filled, status, param(params, "timeInForce", "GTC"), param(params, "type"),
        param(params, "side"), param(params, "stopPrice", "0.00000000"));
}

/// `record` with its reduce-only member `key` ("reduceOnly", "R", "reduce_only") true where the
/// placement sent the order reduce-only (`sent`, the text it sent, "true"): the exchange records
/// what was sent.
std::string reduce_only_as_sent(std::string record, std::string_view key, std::string_view sent) {
    const std::string plain = fmt::format(R"("{}":false)", key);
    const std::size_t at = record.find(plain);
    if (sent != "true" || at == std::string::npos) return record;
    return record.replace(at, plain.size(), fmt::format(R"("{}":true)", key));
}

/// `record` with its position side member `key` ("positionSide", "ps") the one the placement named
/// (`sent`, LONG or SHORT in hedge mode), BOTH where it named none: the exchange records the
/// side of the position the order was placed on.
std::string position_side_as_sent(std::string record, std::string_view key, std::string_view sent) {
    const std::string both = fmt::format(R"("{}":"BOTH")", key);
    const std::size_t at = record.find(both);
    if (sent.empty() || at == std::string::npos) return record;
    return record.replace(at, both.size(), fmt::format(R"("{}":"{}")", key, sent));
}

/// A USD-M or COIN-M order record (their answers and lists share it; COIN-M's "cumBase" beside).
std::string binance_futures_record(const std::map<std::string, std::string>& params, std::string_view status,
                                   std::string_view filled) {
    return position_side_as_sent(reduce_only_as_sent(fmt::format(
        R"({{"clientOrderId":"{0}","cumQty":"{1}","cumQuote":"0","cumBase":"0","executedQty":"{1}","orderId":41,)"
        R"("avgPrice":"{2}","origQty":"{3}","price":"{4}","reduceOnly":false,"side":"{5}","positionSide":"BOTH",)"
        R"("status":"{6}","stopPrice":"0","closePosition":false,"symbol":"{7}","timeInForce":"{8}","type":"{9}",)"
        R"("origType":"{9}","updateTime":4102444800000,"workingType":"CONTRACT_PRICE","priceProtect":false,)"
        R"("time":4102444800000,"priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0}})",
        param(params, "newClientOrderId"), filled, filled == "0" ? "0" : "30000", param(params, "quantity"),
        param(params, "price", "0"), param(params, "side"), status, param(params, "symbol"),
        param(params, "timeInForce", "GTC"), param(params, "type")),
                               "reduceOnly", param(params, "reduceOnly")),
                                "positionSide", param(params, "positionSide"));
}

/// An algo order record of the futures' algo service (its placement's answer, list and look-up).
std::string binance_algo_record(const std::map<std::string, std::string>& params, std::string_view status,
                                std::string_view) {
    return position_side_as_sent(reduce_only_as_sent(fmt::format(
        R"({{"algoId":3000000000000041,"clientAlgoId":"{0}","algoType":"CONDITIONAL","orderType":"{1}","symbol":"{2}",)"
        R"("side":"{3}","positionSide":"BOTH","timeInForce":"GTC","quantity":"{4}","algoStatus":"{5}",)"
        R"("triggerPrice":"{6}","price":"{7}","icebergQuantity":null,"selfTradePreventionMode":"EXPIRE_MAKER",)"
        R"("workingType":"CONTRACT_PRICE","priceMatch":"NONE","closePosition":false,"priceProtect":false,)"
        R"("reduceOnly":false,"createTime":4102444800000,"updateTime":4102444800000,"triggerTime":0,"goodTillDate":0,)"
        R"("actualOrderId":""}})",
        param(params, "clientAlgoId"), param(params, "type"), param(params, "symbol"), param(params, "side"),
        param(params, "quantity"), status, param(params, "triggerPrice"), param(params, "price", "0")),
                               "reduceOnly", param(params, "reduceOnly")),
                                "positionSide", param(params, "positionSide"));
}

/// An ORDER_TRADE_UPDATE of the futures user-data streams, as Binance documents it, of the order
/// `params` placed (or `type` the engine order of a triggered stop) as `id`.
std::string binance_order_event(const std::map<std::string, std::string>& params, std::string_view id,
                                std::string_view client_id, std::string_view type, std::string_view status,
                                double filled) {
    return position_side_as_sent(reduce_only_as_sent(fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":4102444800001,"T":4102444800001,"o":{{"s":"{0}","c":"{1}","S":"{2}",)"
        R"("o":"{3}","f":"{10}","q":"{4}","p":"{5}","ap":"{6}","sp":"0","x":"TRADE","X":"{7}","i":{8},"l":"0",)"
        R"("z":"{9}","L":"0","N":"USDT","n":"0","T":4102444800001,"t":0,"b":"0","a":"0","m":false,"R":false,)"
        R"("wt":"CONTRACT_PRICE","ot":"{3}","ps":"BOTH","cp":false,"rp":"0","pP":false,"si":0,"ss":0,)"
        R"("V":"EXPIRE_MAKER","pm":"NONE","gtd":0}}}})",
        param(params, "symbol"), client_id, param(params, "side"), type, param(params, "quantity"),
        param(params, "price", "0"), filled > 0 ? param(params, "price", "30000") : "0", status, id, filled,
        param(params, "timeInForce", "GTC")),
                               "R", param(params, "reduceOnly")),
                                "ps", param(params, "positionSide"));
}

/// An ALGO_UPDATE of the futures user-data streams, as Binance documents it, of the algo order
/// `params` placed, `actual_order_id` the engine order it placed once triggered.
std::string binance_algo_event(const std::map<std::string, std::string>& params, std::string_view status,
                               std::string_view actual_order_id, double filled) {
    return position_side_as_sent(reduce_only_as_sent(fmt::format(
        R"({{"e":"ALGO_UPDATE","T":4102444800001,"E":4102444800001,"o":{{"caid":"{0}","aid":3000000000000041,)"
        R"("at":"CONDITIONAL","o":"{1}","s":"{2}","S":"{3}","ps":"BOTH","f":"GTC","q":"{4}","X":"{5}","ai":"{6}",)"
        R"("ap":"{7}","aq":"{8}","act":"0","tp":"{9}","p":"{10}","V":"EXPIRE_MAKER","wt":"CONTRACT_PRICE",)"
        R"("pm":"NONE","cp":false,"pP":false,"R":false,"tt":0,"gtd":0,"rm":""}}}})",
        param(params, "clientAlgoId"), param(params, "type"), param(params, "symbol"), param(params, "side"),
        param(params, "quantity"), status, actual_order_id, filled > 0 ? "30000" : "0", filled,
        param(params, "triggerPrice"), param(params, "price", "0")),
                               "R", param(params, "reduceOnly")),
                                "ps", param(params, "positionSide"));
}

/// The pushes of a futures order: a plain one NEW, PARTIALLY_FILLED and FILLED; a stop NEW, then
/// TRIGGERED naming the engine order 5000001, whose own events follow, then FINISHED. With
/// `order_first` the engine order's NEW comes before the TRIGGERED that names it, as Binance may
/// send them.
Stream binance_futures_stream(Exchange exchange, const std::map<std::string, std::string>& params, bool stop,
                              double quantity, const SymbolInfoMap& symbols, bool order_first = false) {
    Stream stream;
    stream.reader = [exchange, symbols] {
        auto triggered = std::make_shared<zv_exchanges::binance::ws::TriggeredOrders>(exchange);
        // An order the stream does not know is held at first (the stop that placed it may not
        // have been seen): it comes at the latest as the listener ends.
        return Reader{[triggered, symbols](const std::string& frame) -> base::Outcome<Updates> {
                          auto read = triggered->read(frame, symbols);
                          if (!read) return base::fail(std::move(read).error());
                          return read->value_or(Updates{});
                      },
                      [triggered] { return triggered->release_all().value_or(Updates{}); }};
    };
    const auto own = [&](std::string_view id, std::string_view client_id, std::string_view type) {
        for (const auto& [status, part] : {std::pair{"NEW", 0.0}, {"PARTIALLY_FILLED", 0.5}, {"FILLED", 1.0}})
            stream.frames.push_back(binance_order_event(params, id, client_id, type, status, quantity * part));
        stream.end_at = stream.frames.size() - 1;
        stream.last_trade = binance_order_event(params, id, client_id, type, "PARTIALLY_FILLED", quantity);
    };
    if (!stop) {
        own("41", param(params, "newClientOrderId"), param(params, "type"));
        return stream;
    }
    stream.frames.push_back(binance_algo_event(params, "NEW", "", 0));
    stream.frames.push_back(binance_algo_event(params, "TRIGGERED", "5000001", 0));
    own("5000001", param(params, "clientAlgoId"), params.contains("price") ? "LIMIT" : "MARKET");
    if (order_first) std::swap(stream.frames[1], stream.frames[2]);
    stream.frames.push_back(binance_algo_event(params, "FINISHED", "5000001", quantity));
    return stream;
}

/// An options order record (its placement's answer, list and look-up share it).
std::string binance_option_record(const std::map<std::string, std::string>& params, std::string_view status,
                                  std::string_view filled) {
    return reduce_only_as_sent(fmt::format(
        R"({{"orderId":41,"symbol":"{0}","price":"{1}","quantity":"{2}","executedQty":"{3}","fee":"0","side":"{4}",)"
        R"("type":"{5}","timeInForce":"{6}","reduceOnly":false,"postOnly":{7},"createTime":4102444800000,)"
        R"("updateTime":4102444800000,"status":"{8}","avgPrice":"0","clientOrderId":"{9}","source":"API","priceScale":2,)"
        R"("quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","mmp":false}})",
        param(params, "symbol"), param(params, "price", "0"), param(params, "quantity"), filled, param(params, "side"),
        param(params, "type"), param(params, "timeInForce", "GTC"), param(params, "postOnly", "false"),
        status == "NEW" ? "ACCEPTED" : status, param(params, "clientOrderId")),
                               "reduceOnly", param(params, "reduceOnly"));
}

/// The life of `order` on a Binance-form market: the exchange answers its placement, lists and
/// looks it up with the record of what was sent.
Life binance_form_life(std::string name, Exchange exchange, zv_core::OrderRequest order, std::string exchange_id,
                       BinanceForm form, korvane_test::BinanceMock& (*mock)(korvane_test::EveryMarket&)) {
    Life life{std::move(name), exchange, std::move(order), std::move(exchange_id)};
    auto placed = std::make_shared<std::map<std::string, std::string>>();
    life.serve = [form, mock, placed](korvane_test::EveryMarket& mocks, bool answered) {
        korvane_test::BinanceMock& venue = mock(mocks);
        venue.route("POST", form.place_path, [form, placed, answered](const RecordedRequest& request) {
            const std::map<std::string, std::string> sent = sent_params(request);
            // In hedge mode ("positionSide" LONG or SHORT) Binance takes no "reduceOnly".
            const std::string position_side = param(sent, "positionSide");
            if (sent.contains("reduceOnly") && (position_side == "LONG" || position_side == "SHORT"))
                return MockReply::text(400, R"({"code":-1106,"msg":"Parameter 'reduceonly' sent when not required."})");
            *placed = sent;
            if (!answered) return MockReply::dropped();
            return MockReply::text(200, form.record(*placed, "NEW", "0"));
        });
        venue.route("GET", form.look_up_path, [form, placed](const RecordedRequest&) {
            return MockReply::text(200, form.record(*placed, "NEW", "0"));
        });
        venue.route("GET", form.list_path, [form, placed](const RecordedRequest&) {
            return MockReply::text(200, "[" + form.record(*placed, "NEW", "0") + "]");
        });
        // A market that keeps its stops apart lists its plain orders too: none here.
        if (!form.plain_list_path.empty()) venue.reply("GET", form.plain_list_path, "[]");
    };
    // The futures user-data streams; the spot ones are not followed.
    if (exchange == Exchange::BinanceLinear || exchange == Exchange::BinanceInverse) {
        const bool stop = life.order.order_type.is_stop();
        const double quantity = life.order.quantity;
        const bool order_first = life.name.ends_with("its order seen first");
        life.stream = [exchange, placed, stop, quantity, order_first](korvane_test::EveryMarket&,
                                                                      const SymbolInfoMap& symbols) {
            return binance_futures_stream(exchange, *placed, stop, quantity, symbols, order_first);
        };
        life.filled = quantity;
    }
    return life;
}

korvane_test::BinanceMock& binance_of(korvane_test::EveryMarket& mocks) { return mocks.binance; }
korvane_test::BinanceMock& mexc_of(korvane_test::EveryMarket& mocks) { return mocks.mexc; }

std::vector<Life> binance_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        double quantity;
        BinanceForm plain;
        std::optional<BinanceForm> stops;  // none: a stop is a plain order of its own type
    };
    const Market markets[] = {
        {Exchange::BinanceSpot, btc_usdt, 0.01,
         {"/api/v3/order", "/api/v3/openOrders", "/api/v3/order", binance_spot_record}, std::nullopt},
        {Exchange::BinanceSpotMargin, btc_usdt, 0.01,
         {"/sapi/v1/margin/order", "/sapi/v1/margin/openOrders", "/sapi/v1/margin/order", binance_spot_record},
         std::nullopt},
        {Exchange::BinanceLinear, btc_usdt, 0.01,
         {"/fapi/v1/order", "/fapi/v1/openOrders", "/fapi/v1/order", binance_futures_record},
         BinanceForm{"/fapi/v1/algoOrder", "/fapi/v1/openAlgoOrders", "/fapi/v1/algoOrder", binance_algo_record,
                     "/fapi/v1/openOrders"}},
        // COIN-M counts its orders in contracts (of 100 USD), as they are placed.
        {Exchange::BinanceInverse, btc_usd, 3,
         {"/dapi/v1/order", "/dapi/v1/openOrders", "/dapi/v1/order", binance_futures_record},
         BinanceForm{"/dapi/v1/algoOrder", "/dapi/v1/openAlgoOrders", "/dapi/v1/algoOrder", binance_algo_record,
                     "/dapi/v1/openOrders"}},
    };
    std::vector<Life> out;
    // Binance's options take limit orders.
    const zv_core::ExtraParams option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    for (Kind kind : common_kinds(Exchange::BinanceOption, btc_usdt, 0.1)) {
        kind.order.extra_params = option;
        Life life = binance_form_life(fmt::format("BinanceOption {}", kind.name), Exchange::BinanceOption, kind.order,
                                      "41", {"/eapi/v1/order", "/eapi/v1/openOrders", "/eapi/v1/order", binance_option_record},
                                      binance_of);
        if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
        out.push_back(std::move(life));
    }
    // MEXC spot answers on Binance's spot paths in Binance's spot records; it has no stops.
    for (const Kind& kind : common_kinds(Exchange::MexcSpot, btc_usdt, 0.01)) {
        Life life = binance_form_life(fmt::format("MexcSpot {}", kind.name), Exchange::MexcSpot, kind.order, "41",
                                      {"/api/v3/order", "/api/v3/openOrders", "/api/v3/order", binance_spot_record},
                                      mexc_of);
        if (kind.order.order_type.is_stop()) life.refused_unsent = "MEXC spot has no stop orders";
        out.push_back(std::move(life));
    }
    for (const Market& market : markets)
        for (const Kind& kind : common_kinds(market.exchange, market.pair, market.quantity)) {
            const bool algo = kind.order.order_type.is_stop() && market.stops;
            const std::string name = fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name);
            const auto life = [&](const std::string& named) {
                return binance_form_life(named, market.exchange, kind.order, algo ? "3000000000000041" : "41",
                                         algo ? *market.stops : market.plain, binance_of);
            };
            out.push_back(life(name));
            // The engine order's first event before the trigger that names it: held, then its own.
            if (algo) out.push_back(life(name + ", its order seen first"));
        }
    // In hedge mode a futures order names the side of the position it is placed on
    // ("positionSide" LONG or SHORT) and takes no reduce-only flag: a sell of the long and a buy
    // of the short close, each read back as only reducing wherever it is read; a buy of the long
    // and a sell of the short open.
    for (const Market& market : {markets[2], markets[3]})
        for (Kind kind : common_kinds(market.exchange, market.pair, market.quantity)) {
            if (kind.order.post_only) continue;
            kind.order.hedge_mode = true;
            const bool algo = kind.order.order_type.is_stop();
            const std::string name = fmt::format("{} hedge-mode {}", zv_core::enum_name(market.exchange), kind.name);
            out.push_back(binance_form_life(name, market.exchange, kind.order, algo ? "3000000000000041" : "41",
                                            algo ? *market.stops : market.plain, binance_of));
        }
    return out;
}

// ---- Gate.io: the record of what was sent --------------------------------------------------------

using base::json::Value;

/// `sent` (a placement's body) as Gate.io's record of the order it made of it, `id` 1041: its
/// members kept, with the record's own added (`own`, each as Gate.io writes it).
std::string gate_record(const Value& sent, std::initializer_list<std::pair<std::string, Value>> own) {
    Value record = sent;
    for (const auto& [key, value] : own) record.insert(key, value);
    return base::json::write(record);
}

/// Gate.io's record of the spot order placed with `sent` (a market order's price "0", its time in
/// force "ioc", where the placement names none).
std::string gate_spot_record(const Value& sent) {
    const Value* amount = sent.find("amount");
    const Value* account = sent.find("account");
    const Value* price = sent.find("price");
    const Value* time_in_force = sent.find("time_in_force");
    return gate_record(sent, {{"id", Value(std::string("1041"))},
                              {"price", price ? *price : Value(std::string("0"))},
                              {"time_in_force", time_in_force ? *time_in_force : Value(std::string("ioc"))},
                              {"account", account ? *account : Value(std::string("spot"))},
                              {"status", Value(std::string("open"))},
                              {"left", amount ? *amount : Value(std::string("0"))},
                              {"filled_total", Value(std::string("0"))},
                              {"create_time", Value(std::string("4102444800"))},
                              {"update_time", Value(std::string("4102444800"))},
                              {"create_time_ms", Value::number_from_text("4102444800000")},
                              {"update_time_ms", Value::number_from_text("4102444800000")},
                              {"fee", Value(std::string("0"))},
                              {"fee_currency", Value(std::string("BTC"))},
                              {"iceberg", Value(std::string("0"))},
                              {"point_fee", Value(std::string("0"))},
                              {"gt_fee", Value(std::string("0"))},
                              {"gt_discount", Value(false)},
                              {"rebated_fee", Value(std::string("0"))},
                              {"rebated_fee_currency", Value(std::string("USDT"))}});
}

/// Gate.io's record of the futures order placed with `sent`.
std::string gate_futures_record(const Value& sent) {
    const Value* size = sent.find("size");
    const Value* reduce_only = sent.find("reduce_only");
    return gate_record(sent, {{"id", Value::number_from_text("1041")},
                              {"user", Value::number_from_text("1")},
                              {"status", Value(std::string("open"))},
                              {"finish_as", Value(std::string("_new"))},
                              {"left", size ? *size : Value::number_from_text("0")},
                              {"fill_price", Value(std::string("0"))},
                              {"is_liq", Value(false)},
                              {"is_close", Value(false)},
                              {"iceberg", Value::number_from_text("0")},
                              {"is_reduce_only", reduce_only ? *reduce_only : Value(false)},
                              {"create_time", Value::number_from_text("4102444800.001")},
                              {"biz_info", Value(std::string("-"))},
                              {"amend_text", Value(std::string("-"))},
                              {"stp_act", Value(std::string("-"))},
                              {"stp_id", Value::number_from_text("0")}});
}

/// Gate.io's record of the trigger order placed with `sent` ({"initial":..,"trigger":..}).
std::string gate_trigger_record(const Value& sent) {
    // Its initial order echoes the one sent, and says whether it only reduces ("is_reduce_only").
    Value echoed = sent;
    if (Value* initial = echoed.find("initial"); initial != nullptr && initial->is_object()) {
        const Value* reduce_only = initial->find("reduce_only");
        initial->insert("is_reduce_only", reduce_only ? *reduce_only : Value(false));
    }
    return gate_record(echoed, {{"id", Value::number_from_text("1041")},
                              {"id_string", Value(std::string("1041"))},
                              {"user", Value::number_from_text("1")},
                              {"status", Value(std::string("open"))},
                              {"reason", Value(std::string(""))},
                              {"create_time", Value::number_from_text("4102444800")},
                              {"finish_time", Value::number_from_text("4102444800")},
                              {"trade_id", Value::number_from_text("0")},
                              {"me_order_id", Value::number_from_text("0")},
                              {"is_stop_order", Value(false)},
                              {"in_dual_mode", Value(false)}});
}

/// Gate.io's record of the option order placed with `sent`.
std::string gate_option_record(const Value& sent) {
    const Value* size = sent.find("size");
    const Value* reduce_only = sent.find("reduce_only");
    return gate_record(sent, {{"id", Value::number_from_text("1041")},
                              {"user", Value::number_from_text("1")},
                              {"create_time", Value::number_from_text("4102444800")},
                              {"status", Value(std::string("open"))},
                              {"left", size ? *size : Value::number_from_text("0")},
                              {"fill_price", Value(std::string("0"))},
                              {"iceberg", Value::number_from_text("0")},
                              {"is_close", Value(false)},
                              {"is_reduce_only", reduce_only ? *reduce_only : Value(false)},
                              {"is_liq", Value(false)},
                              {"tkfr", Value(std::string("0"))},
                              {"mkfr", Value(std::string("0"))},
                              {"refu", Value::number_from_text("0")}});
}

/// The life of `order` on a Gate.io market: placed at `place` (answered with its record, a trigger
/// order with its id), listed at `list` (a futures market lists its plain and its trigger orders,
/// the other kind at `other_list`, empty here), looked up at `look_up` (a trigger order, by its
/// text in the contract's list).
Life gate_life(std::string name, Exchange exchange, zv_core::OrderRequest order, std::string place, std::string list,
               std::string look_up, std::string other_list, std::function<std::string(const Value&)> record) {
    Life life{std::move(name), exchange, std::move(order), "1041"};
    const bool stop = life.order.order_type.is_stop();
    life.serve = [=](korvane_test::EveryMarket& mocks, bool answered) {
        auto placed = std::make_shared<std::string>();
        mocks.gate.route("POST", place, [=](const RecordedRequest& request) {
            auto body = base::json::parse(request.body);
            if (!body) return MockReply::text(400, R"({"label":"INVALID_PARAM_VALUE","message":"body"})");
            *placed = record(*body);
            if (!answered) return MockReply::dropped();
            return MockReply::text(201, stop ? R"({"id":1041})" : *placed);
        });
        mocks.gate.route("GET", list, [placed](const RecordedRequest&) { return MockReply::text(200, "[" + *placed + "]"); });
        if (!other_list.empty()) mocks.gate.reply("GET", other_list, "[]");
        if (!look_up.empty())
            mocks.gate.route("GET", look_up, [placed](const RecordedRequest&) { return MockReply::text(200, *placed); });
    };
    return life;
}

std::vector<Life> gate_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT");
    std::vector<Life> out;
    for (const Exchange exchange : {Exchange::GateIoSpot, Exchange::GateIoSpotMargin})
        for (Kind kind : common_kinds(exchange, btc_usdt, 0.01)) {
            Life life = gate_life(fmt::format("{} {}", zv_core::enum_name(exchange), kind.name), exchange, kind.order,
                                  "/api/v4/spot/orders", "/api/v4/spot/orders", "/api/v4/spot/orders/t-c1", "",
                                  gate_spot_record);
            // Gate.io's spot trigger orders are not placed by korvane.
            if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
            // Gate.io sizes a spot market buy in the quote coin.
            life.quote_sized = kind.order.order_type.kind() == OrderType::Kind::Market && kind.order.side == OrderSide::Buy;
            out.push_back(std::move(life));
        }
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string settle;
        double quantity;
    };
    // A contract is 0.0001 BTC on the USDT-settled market; on the BTC-settled one a contract
    // without a multiplier is 1 USD, placed and listed in contracts.
    for (const Market& market : {Market{Exchange::GateIoLinear, btc_usdt, "usdt", 0.01},
                                 Market{Exchange::GateIoInverse, CurrencyPair("BTC", "USD"), "btc", 100}})
        for (Kind kind : common_kinds(market.exchange, market.pair, market.quantity)) {
            const std::string prefix = "/api/v4/futures/" + market.settle;
            const bool stop = kind.order.order_type.is_stop();
            out.push_back(gate_life(fmt::format("{} {}", zv_core::enum_name(market.exchange), kind.name),
                                    market.exchange, kind.order, prefix + (stop ? "/price_orders" : "/orders"),
                                    prefix + (stop ? "/price_orders" : "/orders"),
                                    stop ? "" : prefix + "/orders/t-c1", prefix + (stop ? "/orders" : "/price_orders"),
                                    stop ? gate_trigger_record : gate_futures_record));
        }
    // An option order is looked up in the contract's list, by its text.
    const zv_core::ExtraParams option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    for (Kind kind : common_kinds(Exchange::GateIoOption, btc_usdt, 1)) {
        kind.order.extra_params = option;
        Life life = gate_life("GateIoOption " + kind.name, Exchange::GateIoOption, kind.order, "/api/v4/options/orders",
                              "/api/v4/options/orders", "", "", gate_option_record);
        // Its update is asked by the option named whole, as Gate.io names the contract.
        life.pushed_pair = CurrencyPair("BTC", "USDT-20240329-50000-C");
        if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
        out.push_back(std::move(life));
    }
    return out;
}

// ---- KuCoin: its mock keeps its books as KuCoin does ---------------------------------------------

/// The life of `order` on a KuCoin market, placed as `exchange_id` in the mock's book.
Life kucoin_life(std::string name, Exchange exchange, zv_core::OrderRequest order, std::string exchange_id) {
    Life life{std::move(name), exchange, std::move(order), std::move(exchange_id)};
    const bool spot = exchange == Exchange::KucoinSpot || exchange == Exchange::KucoinSpotMargin;
    life.serve = [spot](korvane_test::EveryMarket& mocks, bool answered) {
        if (spot) mocks.kucoin.serve_spot_orders();
        else mocks.kucoin.serve_futures_orders();
        if (!answered) mocks.kucoin.lose_placement_answers();
    };
    return life;
}

std::vector<Life> kucoin_lives() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams leverage{{"leverage", "5"}};
    std::vector<Life> out;
    for (const Exchange exchange : {Exchange::KucoinSpot, Exchange::KucoinSpotMargin})
        for (const Kind& kind : common_kinds(exchange, btc_usdt, 0.01)) {
            Life life = kucoin_life(fmt::format("{} {}", zv_core::enum_name(exchange), kind.name), exchange,
                                    kind.order, "s1");
            // KuCoin's spot stops are orders of its own endpoint, which korvane does not place.
            if (kind.order.order_type.is_stop()) life.refused_unsent = "does not support order type Stop";
            out.push_back(std::move(life));
        }
    // A linear contract is 0.001 BTC; an inverse one 1 USD.
    for (const auto& [exchange, pair, quantity] :
         {std::tuple{Exchange::KucoinLinear, btc_usdt, 0.01}, std::tuple{Exchange::KucoinInverse, btc_usd, 100.0}})
        for (Kind kind : common_kinds(exchange, pair, quantity)) {
            kind.order.extra_params = leverage;
            out.push_back(kucoin_life(fmt::format("{} {}", zv_core::enum_name(exchange), kind.name), exchange,
                                      kind.order, "1"));
        }
    return out;
}

// ---- Zoomex: the record of what was sent ---------------------------------------------------------

/// Zoomex's record of the order placed with `sent` (its members, from the body or the query).
std::string zoomex_record(const std::map<std::string, std::string>& sent) {
    return reduce_only_as_sent(fmt::format(
        R"({{"user_id":1,"order_id":"z41","symbol":"{0}","side":"{1}","order_type":"{2}","price":"{3}","qty":"{4}",)"
        R"("time_in_force":"{5}","order_status":"New","last_exec_time":"0","last_exec_price":0,"leaves_qty":"{4}",)"
        R"("leaves_value":"0","cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,"reject_reason":"",)"
        R"("reduce_only":false,"close_on_trigger":false,"order_link_id":"{6}","created_time":"t","updated_time":"t",)"
        R"("created_at":"{7}","updated_at":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN",)"
        R"("sl_trigger_by":"UNKNOWN","position_idx":0}})",
        param(sent, "symbol"), param(sent, "side"), param(sent, "order_type"), param(sent, "price", "0"),
        param(sent, "qty"), param(sent, "time_in_force", "GoodTillCancel"), param(sent, "order_link_id"),
        base::time::format_rfc3339(base::time::now(), 3)),
                               "reduce_only", param(sent, "reduce_only"));
}

/// The members of a Zoomex placement: its JSON body (linear) or its query (inverse), as texts.
std::map<std::string, std::string> zoomex_sent(const RecordedRequest& request) {
    std::map<std::string, std::string> out = korvane_test::query_params(request.target);
    if (auto body = base::json::parse(request.body); body && body->is_object())
        for (const auto& member : body->members())
            out[member.key] = member.value.is_string() ? member.value.string() : base::json::write(member.value);
    return out;
}

Life zoomex_life(std::string name, Exchange exchange, zv_core::OrderRequest order, std::string settle) {
    Life life{std::move(name), exchange, std::move(order), "z41"};
    life.serve = [settle](korvane_test::EveryMarket& mocks, bool answered) {
        auto placed = std::make_shared<std::string>();
        mocks.zoomex->route("/private/v1/order/create/" + settle, [placed, answered](const RecordedRequest& request) {
            const auto sent = zoomex_sent(request);
            // Zoomex takes its own spellings of a time in force, no other.
            if (!std::set<std::string>{"GoodTillCancel", "ImmediateOrCancel", "FillOrKill", "PostOnly"}.contains(
                    param(sent, "time_in_force")))
                return MockReply::text(200, R"({"ret_code":10001,"ret_msg":"params error: time_in_force",)"
                                            R"("result":null,"ext_code":"","ext_info":""})");
            *placed = zoomex_record(sent);
            if (!answered) return MockReply::dropped();
            return MockReply::text(200, korvane_test::zoomex_ok(*placed));
        });
        mocks.zoomex->route("/private/v1/order/list/" + settle, [placed, settle](const RecordedRequest& request) {
            using korvane_test::ZoomexMarket;
            return MockReply::text(200, korvane_test::zoomex_order_page(
                                            {*placed}, korvane_test::query_params(request.target),
                                            settle == "usdt" ? ZoomexMarket::Linear : ZoomexMarket::Inverse));
        });
    };
    return life;
}

std::vector<Life> zoomex_lives() {
    std::vector<Life> out;
    for (const auto& [exchange, pair, quantity, settle] :
         {std::tuple{Exchange::ZoomexLinear, CurrencyPair("BTC", "USDT"), 0.01, "usdt"},
          std::tuple{Exchange::ZoomexInverse, CurrencyPair("BTC", "USD"), 100.0, "inverse"}})
        for (const Kind& kind : with_time_in_force(common_kinds(exchange, pair, quantity))) {
            Life life = zoomex_life(fmt::format("{} {}", zv_core::enum_name(exchange), kind.name), exchange,
                                    kind.order, settle);
            // Zoomex's conditional orders are on an endpoint korvane does not place on.
            if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
            out.push_back(std::move(life));
        }
    return out;
}

// ---- GMEX: the record of what was sent; no look-up ---------------------------------------------

/// GMEX's record of the order placed with `sent` (storeEntrust's body), as 7001.
std::string gmex_record(const Value& sent) {
    const auto text = [&](std::string_view key) {
        const Value* member = sent.find(key);
        return member && member->is_string() ? member->string() : std::string();
    };
    const Value* type = sent.find("type");
    return fmt::format(
        R"({{"id":7001,"order_no":"n7001","user_id":1,"entrust_type":{0},"symbol":"{1}","type":{2},)"
        R"("entrust_price":{3},"trigger_price":"","quote_coin_id":1,"base_coin_id":256,"amount":{4},"traded_amount":0,)"
        R"("money":{5},"traded_money":0,"status":1,"hang_status":null,"cancel_time":null,"created_at":"t",)"
        R"("updated_at":"t","order_type":"","handle_status":"","client_order_id":"{6}","is_traded":0,)"
        R"("surplus_amount":"{4}","status_text":"","entrust_type_text":""}})",
        text("direction") == "sell" ? 2 : 1, text("symbol"), type ? base::json::write(*type) : "1",
        text("entrust_price"), text("amount"), text("total"), text("client_order_id"));
}

Life gmex_life(std::string name, zv_core::OrderRequest order) {
    Life life{std::move(name), Exchange::GmexSpot, std::move(order), "7001"};
    life.serve = [](korvane_test::EveryMarket& mocks, bool answered) {
        auto placed = std::make_shared<std::string>();
        mocks.gmex->route("/api/open/exchange/storeEntrust", [placed, answered](const RecordedRequest& request) {
            auto body = base::json::parse(request.body);
            if (body) *placed = gmex_record(*body);
            if (!answered) return MockReply::dropped();
            return MockReply::text(200, R"({"code":0,"message":"ok","data":"7001"})");
        });
        mocks.gmex->route("/api/open/exchange/getCurrentEntrust", [placed](const RecordedRequest&) {
            return MockReply::text(
                200, R"({"code":0,"message":"ok","data":{"current_page":1,"data":[)" + *placed + "]}}");
        });
    };
    life.no_look_up = "GMEX documents no look-up";
    return life;
}

std::vector<Life> gmex_lives() {
    std::vector<Life> out;
    for (const Kind& kind : common_kinds(Exchange::GmexSpot, CurrencyPair("BTC", "USDT"), 0.01)) {
        Life life = gmex_life("GmexSpot " + kind.name, kind.order);
        // GMEX sizes a market buy in the quote coin; it has no stops here.
        life.quote_sized = kind.order.order_type.kind() == OrderType::Kind::Market && kind.order.side == OrderSide::Buy;
        if (kind.order.order_type.is_stop()) life.refused_unsent = "unimplemented order type in gmex spot";
        out.push_back(std::move(life));
    }
    return out;
}

// ---- Paradigm: the record of what was sent, the client id as its label; no look-up ----------------

/// Paradigm's record of the order placed with `sent` (the body of POST /v1/fs/orders), as 7001:
/// the placement's answer, and the list's record with `events`.
std::string paradigm_record(const Value& sent, bool listed) {
    const auto member = [&](std::string_view key) {
        const Value* found = sent.find(key);
        return found ? base::json::write(*found) : std::string("null");
    };
    return fmt::format(
        R"({{"id":"7001","strategy_id":{},"side":{},"price":{},"amount_decimal":{},"time_in_force":{},)"
        R"("created_at":1700000000000,"type":{},"label":{},"account_name":"acc","state":"OPEN","post_only":{}{}}})",
        member("strategy_id"), member("side"), member("price"), member("amount_decimal"), member("time_in_force"),
        member("type"), member("label"), member("post_only"),
        listed ? R"(,"venue":"DBT","pending_fill_amount_decimal":"0","filled_amount_decimal":"0",)"
                 R"("canceled_amount_decimal":"0","events":[])"
               : "");
}

Life paradigm_life(std::string name, zv_core::OrderRequest order) {
    Life life{std::move(name), Exchange::ParadigmFutureSpreadDashboard, std::move(order), "7001"};
    life.order.extra_params = zv_core::ExtraParams{{"strategy_name", "N"}};
    life.serve = [](korvane_test::EveryMarket& mocks, bool answered) {
        auto placed = std::make_shared<Value>();
        mocks.paradigm->route("/v1/fs/orders", [placed, answered](const RecordedRequest& request) {
            if (request.method == "GET")
                return MockReply::text(200, R"({"prev":null,"next":null,"results":[)" + paradigm_record(*placed, true) + "]}");
            auto body = base::json::parse(request.body);
            if (body) *placed = *body;
            if (!answered) return MockReply::dropped();
            return MockReply::text(201, paradigm_record(*placed, false));
        });
    };
    life.no_look_up = "Paradigm documents no look-up";
    return life;
}

std::vector<Life> paradigm_lives() {
    std::vector<Life> out;
    for (const Kind& kind : common_kinds(Exchange::ParadigmFutureSpreadDashboard, CurrencyPair("BTC", "USDT"), 1)) {
        Life life = paradigm_life("ParadigmFutureSpreadDashboard " + kind.name, kind.order);
        // Paradigm's spread books have no trigger orders.
        if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
        out.push_back(std::move(life));
    }
    return out;
}

// ---- MEXC contracts: the record of what was sent, counted in contracts ------------------------

/// MEXC's record (its contract order record) of the order placed with `sent`, the body of
/// POST /api/v1/private/order/submit, as order 41, created after it was sent.
std::string mexc_contract_record(const Value& sent) {
    const auto member = [&](std::string_view key, std::string_view none) {
        const Value* found = sent.find(key);
        return found ? base::json::write(*found) : std::string(none);
    };
    return fmt::format(
        R"({{"orderId":"41","symbol":{},"positionId":0,"price":{},"vol":{},"leverage":20,"side":{},"category":1,)"
        R"("orderType":{},"dealAvgPrice":0,"dealVol":0,"orderMargin":1.5,"takerFee":0,"makerFee":0,"profit":0,)"
        R"("feeCurrency":"USDT","openType":{},"state":2,"externalOid":{},"errorCode":0,"usedMargin":0,)"
        R"("createTime":4102444800000,"updateTime":4102444800000}})",
        member("symbol", "\"\""), member("price", "0"), member("vol", "0"), member("side", "0"),
        member("type", "0"), member("openType", "2"), member("externalOid", "\"\""));
}

/// The life of `order` on a MEXC contract market: placed as "41", listed and looked up by its
/// client id with the record of what was sent, its quantity in contracts.
Life mexc_contract_life(std::string name, Exchange exchange, std::string symbol, zv_core::OrderRequest order) {
    Life life{std::move(name), exchange, std::move(order), "41"};
    life.serve = [symbol](korvane_test::EveryMarket& mocks, bool answered) {
        auto placed = std::make_shared<std::string>();
        mocks.mexc.route("POST", "/api/v1/private/order/submit",
                                 [&mocks, placed, symbol, answered](const RecordedRequest& request) {
                                     auto body = base::json::parse(request.body);
                                     if (body) *placed = mexc_contract_record(*body);
                                     mocks.mexc.hold("/api/v1/private/order/external/" + symbol + "/c1", "c1",
                                                             MockReply::text(200, korvane_test::mexc_ok(*placed)));
                                     if (!answered) return MockReply::dropped();
                                     return MockReply::text(200, korvane_test::mexc_ok(R"({"orderId":"41","ts":1})"));
                                 });
        // A reduce-only order closes one of these: its open type is the position's.
        mocks.mexc.reply("GET", "/api/v1/private/position/open_positions",
                         korvane_test::mexc_ok(fmt::format(
                             R"([{{"positionId":1,"symbol":"{0}","holdVol":100000,"positionType":1,"openType":2,)"
                             R"("positionMode":1}},{{"positionId":2,"symbol":"{0}","holdVol":100000,)"
                             R"("positionType":2,"openType":2,"positionMode":1}}])",
                             symbol)));
        mocks.mexc.route("GET", "/api/v1/private/order/list/open_orders/" + symbol,
                                 [placed](const RecordedRequest& request) {
                                     korvane_test::MovingList listed(placed->empty() ? std::vector<std::string>{}
                                                                                     : std::vector{*placed});
                                     return MockReply::text(200, korvane_test::mexc_contract_order_page(
                                                                     listed, korvane_test::query_params(request.target)));
                                 });
    };
    return life;
}

std::vector<Life> mexc_contract_lives() {
    std::vector<Life> out;
    // A linear order of 0.01 BTC is 100 contracts of 0.0001; an inverse one counts contracts.
    for (const auto& [exchange, pair, quantity, symbol] :
         {std::tuple{Exchange::MexcLinear, CurrencyPair("BTC", "USDT"), 0.01, "BTC_USDT"},
          std::tuple{Exchange::MexcInverse, CurrencyPair("BTC", "USD"), 3.0, "BTC_USD"}})
        for (const Kind& kind : with_time_in_force(common_kinds(exchange, pair, quantity))) {
            Life life = mexc_contract_life(fmt::format("{} {}", zv_core::enum_name(exchange), kind.name), exchange,
                                           symbol, kind.order);
            if (kind.order.order_type.is_stop()) life.refused_unsent = "places no stop orders";
            out.push_back(std::move(life));
        }
    return out;
}

// ---- Bitmart spot: the v4 record of what was sent -------------------------------------------------

/// Bitmart's v4 record of the spot order placed with `sent` (the placement's body) as order 41,
/// open and unfilled, created as it arrived: a market buy, sized by its notional, has no size.
std::string bitmart_spot_record(const Value& sent) {
    const auto text = [&](std::string_view key, std::string_view absent) {
        const Value* value = sent.find(key);
        return value && value->is_string() ? value->string() : std::string(absent);
    };
    std::string record =
        korvane_test::bitmart_spot_order("41", text("client_order_id", ""), text("side", ""), text("type", ""),
                                         text("price", "0"), text("size", "0"), "new", "0", text("notional", "0"));
    const std::string_view created = R"("createTime":"1700000000000")";
    return record.replace(record.find(created), created.size(),
                          fmt::format(R"("createTime":"{}")", base::time::to_unix_millis(base::time::now())));
}

std::vector<Life> bitmart_lives() {
    std::vector<Life> out;
    for (const Kind& kind : with_time_in_force(common_kinds(Exchange::BitmartSpot, CurrencyPair("BTC", "USDT"), 0.01))) {
        Life life{"BitmartSpot " + kind.name, Exchange::BitmartSpot, kind.order, "41"};
        auto placed = std::make_shared<Value>();
        life.serve = [placed](korvane_test::EveryMarket& mocks, bool answered) {
            mocks.bitmart->route("/spot/v2/submit_order", [placed, answered](const RecordedRequest& request) {
                *placed = *base::json::parse(request.body);
                if (!answered) return MockReply::dropped();
                return MockReply::text(200, korvane_test::bitmart_ok(R"({"order_id":"41"})"));
            });
            mocks.bitmart->route("/spot/v4/query/open-orders", [placed](const RecordedRequest&) {
                return MockReply::text(200, korvane_test::bitmart_ok("[" + bitmart_spot_record(*placed) + "]"));
            });
            mocks.bitmart->route("/spot/v4/query/client-order", [placed](const RecordedRequest&) {
                return MockReply::text(200, korvane_test::bitmart_ok(bitmart_spot_record(*placed)));
            });
        };
        // Bitmart sizes a spot market buy by its notional; its spot orders have no stop and no FOK.
        life.quote_sized = kind.order.order_type.kind() == OrderType::Kind::Market && kind.order.side == OrderSide::Buy;
        if (kind.order.order_type.is_stop()) life.refused_unsent = "has no trigger orders here";
        if (kind.order.time_in_force == zv_core::TimeInForce::FOK)
            life.refused_unsent = "its spot orders are GTC, IOC or post-only limits";
        out.push_back(std::move(life));
    }
    return out;
}

// ---- Bitmart futures: the record of what was sent --------------------------------------------------

/// Bitmart's record of the futures order placed with `sent` (the placement's body) as order 41,
/// as its open-order list and order history give it: the body's side, type, mode, price and size
/// in contracts, still open, created as it arrived.
std::string bitmart_futures_record(const Value& sent) {
    const auto member = [&](const char* key) { return sent.find(key); };
    const Value* price = member("price");
    const Value* mode = member("mode");
    const Value* client_id = member("client_order_id");
    return fmt::format(
        R"({{"order_id":"41","client_order_id":"{}","price":"{}","size":"{}","symbol":"{}","state":2,"side":{},)"
        R"("type":"{}","mode":{},"leverage":"1","open_type":"cross","deal_avg_price":"0","deal_size":"0",)"
        R"("create_time":{},"update_time":{}}})",
        client_id && client_id->is_string() ? client_id->string() : "",
        price && price->is_string() ? price->string() : "0", base::json::write(*member("size")),
        member("symbol")->string(), base::json::write(*member("side")), member("type")->string(),
        mode ? base::json::write(*mode) : "1", base::time::to_unix_millis(base::time::now()),
        base::time::to_unix_millis(base::time::now()));
}

std::vector<Life> bitmart_futures_lives() {
    std::vector<Life> out;
    // 0.01 BTC is 10 contracts of 0.001.
    for (const Kind& kind : with_time_in_force(common_kinds(Exchange::BitmartLinear, CurrencyPair("BTC", "USDT"), 0.01))) {
        Life life{"BitmartLinear " + kind.name, Exchange::BitmartLinear, kind.order, "41"};
        life.order.extra_params = zv_core::ExtraParams{{"leverage", "1"}, {"open_type", "cross"}};
        auto placed = std::make_shared<std::string>();
        life.serve = [placed](korvane_test::EveryMarket& mocks, bool answered) {
            mocks.bitmart->route("/contract/private/submit-order", [placed, answered](const RecordedRequest& request) {
                *placed = bitmart_futures_record(*base::json::parse(request.body));
                if (!answered) return MockReply::dropped();
                return MockReply::text(200, korvane_test::bitmart_ok(R"({"order_id":"41","price":"30000"})"));
            });
            mocks.bitmart->route("/contract/private/get-open-orders", [placed](const RecordedRequest&) {
                return MockReply::text(200, korvane_test::bitmart_ok("[" + *placed + "]"));
            });
        };
        if (kind.order.order_type.is_stop()) life.refused_unsent = "limit and market orders only, no stop";
        out.push_back(std::move(life));
    }
    return out;
}

std::vector<Life> every_life() {
    std::vector<Life> out;
    for (auto* venue : {&bybit_lives, &okx_lives, &binance_lives, &gate_lives, &kucoin_lives, &zoomex_lives, &gmex_lives,
                        &paradigm_lives, &mexc_contract_lives, &bitmart_lives, &bitmart_futures_lives}) {
        std::vector<Life> lives = venue();
        out.insert(out.end(), std::make_move_iterator(lives.begin()), std::make_move_iterator(lives.end()));
    }
    return out;
}

class OrderLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    /// The latest update of `life`'s order looked up by its client id, as the market's order
    /// stream would push it: the order placed, whole (its ids, side, kind, price, quantity,
    /// reduce-only flag and hedge mode), open and unfilled. A market that gives no such update
    /// says so, and its look-up's answer names the order by its ids alone; so does one whose
    /// record of this kind cannot give it (a market buy sized in the quote coin before it ends, a
    /// record that says nothing of reduce-only: no_update).
    /// The order is named as the market reports it.
    static void check_looked_up(korvane_test::EveryMarket& mocks, const Life& life) {
        const zv_core::OrderRequest& order = life.order;
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
        auto update = *mocks.runner.run(wrapped(mocks.client(life.exchange).get_order_update(
            life.pushed_pair.value_or(order.currency_pair), order.client_order_id->value)));
        if (!update) {
            const std::string text = update.error().to_string();
            // The markets that give no order's update by its look-up, named: any other gives one.
            static const std::set<Exchange> no_updates{Exchange::BinanceSpot, Exchange::BinanceSpotMargin,
                                                       Exchange::BinanceOption, Exchange::MexcSpot};
            const bool none_given = no_updates.contains(life.exchange) &&
                                    (text.find("has yet to implement get_order_update") != std::string::npos ||
                                     text.find("does not support get_order_update") != std::string::npos);
            const bool quote_sized = order.order_type.kind() == zv_core::OrderType::Kind::Market &&
                                     order.side == zv_core::OrderSide::Buy &&
                                     text.find("a market buy sized in the quote coin gives no base quantity before it ends") !=
                                         std::string::npos;
            const bool not_whole = !life.no_update.empty() && text.find("gives no update") != std::string::npos &&
                                   text.find(life.no_update) != std::string::npos;
            EXPECT_TRUE(none_given || quote_sized || not_whole) << text;
            return;
        }
        SCOPED_TRACE(update->debug());
        EXPECT_EQ(update->exchange_order_id, life.exchange_id);
        EXPECT_EQ(update->client_order_id, order.client_order_id->value);
        EXPECT_EQ(update->exchange, life.exchange);
        EXPECT_EQ(update->symbol, life.pushed_pair.value_or(order.currency_pair));
        EXPECT_EQ(update->side, order.side);
        EXPECT_TRUE(same_kind(update->order_type, update->time_in_force, order));
        EXPECT_EQ(update->size, order.quantity);
        if (priced(order)) { EXPECT_EQ(update->price, order.price); }
        EXPECT_EQ(update->is_reduce_only, order.reduce_only);
        EXPECT_EQ(update->is_hedge_mode, order.hedge_mode);
        EXPECT_EQ(update->status, order.order_type.is_stop() ? zv_core::OrderStatus::Untriggered
                                                             : zv_core::OrderStatus::Created);
        EXPECT_EQ(update->filled_size, 0);
    }

    /// The updates a fresh reader of `stream` reads of `frames`, in order, each with the index of
    /// the frame it was read of (the frames.size() of those the reader held to its end). A push
    /// of a quote-sized buy before its end is skipped, naming why.
    static std::vector<std::pair<zv_core::UnifiedOrderUpdate, std::size_t>> read_each(
        const Life& life, const Stream& stream, const std::vector<std::string>& frames) {
        std::vector<std::pair<zv_core::UnifiedOrderUpdate, std::size_t>> out;
        const Reader reader = stream.reader();
        for (std::size_t at = 0; at < frames.size(); ++at) {
            auto read = reader.read(frames[at]);
            if (!read && life.quote_sized) {
                EXPECT_NE(read.error().to_string().find("sized in the quote coin"), std::string::npos)
                    << read.error().to_string();
                continue;  // the stream skips it, saying so
            }
            if (!read) {
                ADD_FAILURE() << read.error().to_string() << "\n" << frames[at];
                return out;
            }
            for (auto& update : *read) out.emplace_back(std::move(update), at);
        }
        if (reader.end)
            for (auto& update : reader.end()) out.emplace_back(std::move(update), frames.size());
        return out;
    }

    static Updates read_through(const Life& life, const Stream& stream, const std::vector<std::string>& frames) {
        Updates out;
        for (auto& [update, at] : read_each(life, stream, frames)) out.push_back(std::move(update));
        return out;
    }

    /// The pushes of `life`'s order as a venue may order them about its end, each read by the
    /// market's reader and delivered as the live trader delivers them (EndedOrders): the order
    /// ends once, filled with all of it, at the first push whose record reads all of it dealt,
    /// and nothing of it follows; its exits' pushes are all delivered.
    static void check_one_end(const Life& life, const Stream& stream) {
        const std::vector<std::string>& frames = stream.frames;
        ASSERT_LT(stream.end_at, frames.size());
        ASSERT_GT(stream.end_at, 0u);
        ASSERT_FALSE(stream.last_trade.empty());
        const auto before_end = frames.begin() + static_cast<std::ptrdiff_t>(stream.end_at);
        const std::string& end = frames[stream.end_at];
        const std::string& half = frames[stream.end_at - 1];  // its fill halfway
        struct Order {
            std::string name;
            std::vector<std::string> about_end;  // in place of the end
        };
        const Order orders[] = {
            {"its last trade's push reads all of it dealt, then its end", {stream.last_trade, end}},
            {"its last trade's push reads all of it dealt, then its end twice", {stream.last_trade, end, end}},
            {"its last trade's push twice, then its end", {stream.last_trade, stream.last_trade, end}},
            {"its end twice", {end, end}},
            {"its end, then its last trade's push late", {end, stream.last_trade}},
            {"its end, then a partial fill's push late", {end, half}},
        };
        for (const Order& order : orders) {
            SCOPED_TRACE(order.name);
            std::vector<std::string> pushed(frames.begin(), before_end);
            pushed.insert(pushed.end(), order.about_end.begin(), order.about_end.end());
            pushed.insert(pushed.end(), before_end + 1, frames.end());
            const auto read = read_each(life, stream, pushed);
            // The first update read of the order with all of it dealt: its end, delivered at once.
            std::size_t all_dealt = read.size();
            for (std::size_t at = 0; at < read.size() && all_dealt == read.size(); ++at)
                if (read[at].first.exchange_order_id == life.exchange_id && read[at].first.filled_size >= life.filled)
                    all_dealt = at;
            zv_exchanges::EndedOrders ended;
            int ends = 0;
            double filled = 0;
            std::set<std::string> legs_seen;
            for (std::size_t at = 0; at < read.size(); ++at) {
                const zv_core::UnifiedOrderUpdate& update = read[at].first;
                if (!ended.admit(update)) continue;
                SCOPED_TRACE(update.debug());
                if (std::find(life.legs.begin(), life.legs.end(), update.exchange_order_id) != life.legs.end()) {
                    legs_seen.insert(update.exchange_order_id);
                    continue;
                }
                EXPECT_EQ(update.exchange_order_id, life.exchange_id);
                EXPECT_EQ(ends, 0) << "an update after the order's end";
                EXPECT_GE(update.filled_size, filled) << "a fill counted backwards";
                filled = update.filled_size;
                if (update.status != zv_core::OrderStatus::Filled) {
                    EXPECT_FALSE(zv_exchanges::order_progress::ends(update.status));
                    continue;
                }
                ++ends;
                EXPECT_EQ(update.filled_size, life.filled) << "the fill at the end";
                EXPECT_EQ(update.remain_size, 0);
                EXPECT_EQ(at, all_dealt) << "the end delivered later than the first record of it all dealt";
            }
            EXPECT_EQ(ends, 1);
            EXPECT_EQ(filled, life.filled) << "the fill at the end";
            EXPECT_EQ(legs_seen.size(), life.legs.size()) << "a leg's pushes not delivered";
        }
    }

    /// Checks every record of `life`'s order against what was placed, each way of placing it
    /// on mocks of its own.
    void check(const Life& life) {
        const zv_core::OrderRequest& order = life.order;
        Stream stream;
        if (!life.refused_unsent.empty()) {
            korvane_test::EveryMarket mocks;
            mocks.client(life.exchange);
            const auto sent = [&] {
                std::size_t count = 0;
                for (const auto& requests : mocks.requests_by_mock()) count += requests.size();
                return count;
            };
            const std::size_t before = sent();
            auto placed = place(mocks, life);
            ASSERT_FALSE(placed) << "placed as " << placed->exchange_order_id.value;
            EXPECT_NE(placed.error().to_string().find(life.refused_unsent), std::string::npos) << placed.error().to_string();
            EXPECT_EQ(sent(), before) << "a request sent";
            return;
        }
        {
            // The placement's answer.
            korvane_test::EveryMarket mocks;
            life.serve(mocks, true);
            auto placed = place(mocks, life);
            ASSERT_TRUE(placed) << placed.error().to_string();
            // What the exchange holds is the order, in base units: its amount in the market's
            // own unit times that unit's size in the market's instrument data (a quote-sized buy
            // sends what it spends).
            if (!life.quote_sized) {
                const std::optional<double> held = placed_in_order_units(mocks, life.exchange);
                ASSERT_TRUE(held) << "no amount placed as " << placed_unit(life.exchange).member;
                EXPECT_NEAR(*held, order.quantity, order.quantity * 1e-9) << "the exchange holds another quantity";
            }
            EXPECT_EQ(placed->exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(placed->client_order_id.value, order.client_order_id->value);
            // The list's record.
            auto orders = listed(mocks, life);
            ASSERT_TRUE(orders) << orders.error().to_string();
            ASSERT_EQ(orders->size(), 1u);
            const auto& record = orders->front();
            EXPECT_EQ(record.exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(record.client_order_id.value, order.client_order_id->value);
            EXPECT_EQ(record.side, order.side);
            EXPECT_TRUE(same_kind(record.order_type, record.time_in_force, order))
                << (record.order_type ? record.order_type->debug() : "none") << " "
                << (record.time_in_force ? zv_core::as_str(*record.time_in_force) : "none");
            // A quote-sized market buy lists none (0, as the interface reads an absent quantity).
            const bool unsized = life.quote_sized && !order.order_type.is_stop();
            EXPECT_EQ(record.quantity, unsized ? 0.0 : order.quantity);
            if (priced(order)) { EXPECT_EQ(record.price, order.price); }
            // Reduce-only where it was sent so, where the list says.
            if (record.is_reduce_only) { EXPECT_EQ(*record.is_reduce_only, order.reduce_only); }
            // An order that lives only as long as it fills at once is listed as such.
            if (!order.post_only && order.time_in_force != zv_core::TimeInForce::GTC) {
                EXPECT_EQ(record.time_in_force, order.time_in_force);
            }
            // Once it has filled, its legs are listed as orders of their own, as their pushes give them.
            if (life.serve_filled) {
                life.serve_filled(mocks);
                auto resting = listed(mocks, life);
                ASSERT_TRUE(resting) << resting.error().to_string();
                ASSERT_EQ(resting->size(), life.legs.size());
                for (const auto& leg : *resting) {
                    SCOPED_TRACE("leg " + leg.exchange_order_id.value);
                    EXPECT_NE(std::find(life.legs.begin(), life.legs.end(), leg.exchange_order_id.value), life.legs.end());
                    EXPECT_EQ(leg.client_order_id.value, life.legs_client_id);
                    EXPECT_NE(leg.side, order.side);
                    EXPECT_EQ(leg.is_reduce_only, life.legs_reduce_only.listed);
                    EXPECT_EQ(leg.order_type, OrderType::market()) << "a leg keeps its plain type, as pushed";
                    EXPECT_EQ(leg.quantity, order.quantity);
                }
            }
            if (life.stream) {
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                auto symbols = *mocks.runner.run(wrapped(mocks.client(life.exchange).get_symbol_info(std::nullopt, std::nullopt)));
                ASSERT_TRUE(symbols) << symbols.error().to_string();
                stream = life.stream(mocks, *symbols);
            }
        }
        {
            // The look-up's record: the placement's answer lost, the order held is found and is
            // the placement (its side, kind, quantity and price agree with what was sent). Its
            // client is a new one: the placement above was reported placed by the kept client,
            // whose look-up would rightly never claim that order for a later placement.
            korvane_test::EveryMarket mocks;
            mocks.own_clients = true;
            life.serve(mocks, false);
            if (!life.no_look_up.empty()) {
                mocks.client(life.exchange);
                const std::size_t before = mocks.gmex->requests().size() + mocks.paradigm->requests().size();
                auto unknown = place(mocks, life);
                ASSERT_FALSE(unknown) << "placed as " << unknown->exchange_order_id.value;
                const std::string text = unknown.error().to_string();
                EXPECT_NE(text.find("fate unknown"), std::string::npos) << text;
                EXPECT_NE(text.find(life.no_look_up), std::string::npos) << text;
                EXPECT_EQ(mocks.gmex->requests().size() + mocks.paradigm->requests().size(), before + 1)
                    << "more than the placement sent";
                return;
            }
            auto found = place(mocks, life);
            ASSERT_TRUE(found) << found.error().to_string();
            EXPECT_EQ(found->exchange_order_id.value, life.exchange_id);
            EXPECT_EQ(found->client_order_id.value, order.client_order_id->value);
            // The placement's answer names the order alone; where the market gives an order's
            // latest update by its client id, that update is the order found, whole.
            check_looked_up(mocks, life);
        }
        // The pushed updates.
        if (!life.stream) return;
        const Updates updates = read_through(life, stream, stream.frames);
        ASSERT_FALSE(updates.empty());
        double filled = 0;
        int ends = 0;
        std::set<std::string> legs_seen;
        for (const zv_core::UnifiedOrderUpdate& update : updates) {
            SCOPED_TRACE(update.debug());
            if (std::find(life.legs.begin(), life.legs.end(), update.exchange_order_id) != life.legs.end()) {
                legs_seen.insert(update.exchange_order_id);
                EXPECT_EQ(update.client_order_id, life.legs_client_id);
                EXPECT_EQ(update.symbol, order.currency_pair);
                EXPECT_NE(update.side, order.side);
                if (life.legs_reduce_only.pushed) {
                    EXPECT_EQ(update.is_reduce_only, *life.legs_reduce_only.pushed);
                }
                EXPECT_EQ(update.order_type, OrderType::market()) << "a leg keeps its plain type";
                EXPECT_EQ(update.size, order.quantity);
                EXPECT_EQ(update.filled_size, 0);
                EXPECT_EQ(update.status, zv_core::OrderStatus::Untriggered);
                continue;
            }
            EXPECT_EQ(update.exchange_order_id, life.exchange_id);
            EXPECT_EQ(update.client_order_id, order.client_order_id->value);
            EXPECT_EQ(update.exchange, life.exchange);
            EXPECT_EQ(update.symbol, life.pushed_pair.value_or(order.currency_pair));
            EXPECT_EQ(update.side, order.side);
            EXPECT_TRUE(same_kind(update.order_type, update.time_in_force, order));
            EXPECT_EQ(update.size, order.quantity);
            if (priced(order)) { EXPECT_EQ(update.price, order.price); }
            EXPECT_EQ(update.is_reduce_only, order.reduce_only);
            EXPECT_EQ(update.is_hedge_mode, order.hedge_mode);
            EXPECT_GE(update.filled_size, filled) << "a fill counted backwards";
            EXPECT_EQ(ends, 0) << "an update after the order's end";
            filled = update.filled_size;
            ends += update.status == zv_core::OrderStatus::Filled;
        }
        EXPECT_EQ(filled, life.filled) << "the fill at the end";
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(legs_seen.size(), life.legs.size()) << "a leg's pushes not delivered";
        check_one_end(life, stream);
    }
};

// Each order kind each market offers gives one order all its life: the placement's answer, the
// list's record, the look-up's record and the pushed updates name the same order, of the same
// side, kind, price and quantity, and its fill counts once.
TEST_F(OrderLifeTest, EveryRecordOfAnOrderIsThatOrder) {
    for (const Life& life : every_life()) {
        SCOPED_TRACE(life.name);
        check(life);
    }
}

// A client id reused across kinds on Bybit's contracts, whose lists hold stops and plain orders
// together: a stop under "c1" and a plain order under it (the caller's own after the other), each
// placed and its answer lost. The look-up of each finds its own, wherever Bybit lists it (in the
// same page after the other, or the other open and its own among the closed orders), on each
// side, reduce-only or not: it is reported placed as its own order, never refused as the other
// kind, nor the other claimed.
TEST_F(OrderLifeTest, ABybitPlacementUnderAClientIdOfAnotherKindsOrderIsFoundAsItsOwn) {
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitLinear, "linear", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", CurrencyPair("BTC", "USD"), 100},
    };
    for (const Market& market : markets)
        for (const bool stop_asked : {false, true})
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
                for (const bool reduce_only : {false, true})
                    for (const bool own_closed : {false, true}) {
                        SCOPED_TRACE(fmt::format("{} {} {}, reduce-only {}, its own {}", zv_core::enum_name(market.exchange),
                                                 stop_asked ? "stop" : "plain order", zv_core::enum_name(side),
                                                 reduce_only, own_closed ? "closed" : "listed after the other"));
                        const OrderType stop = side == OrderSide::Buy ? stop_up : stop_down;
                        zv_core::OrderRequest asked =
                            order_of(market.exchange, market.pair, stop_asked ? stop : OrderType::limit(),
                                     market.quantity, 30000, side);
                        asked.reduce_only = reduce_only;
                        zv_core::OrderRequest other = asked;
                        other.order_type = stop_asked ? OrderType::limit() : stop;
                        korvane_test::EveryMarket mocks;
                        // Clients of its own: what a kept client reported placed under "c1" is not this row's.
                        mocks.own_clients = true;
                        mocks.bybit.route("/v5/order/create", [](const RecordedRequest&) { return MockReply::dropped(); });
                        const auto record_of_order = [&](const zv_core::OrderRequest& order, std::string_view id,
                                                std::string_view status, double filled) {
                            return frames::with(bybit_record(market.category, market.symbol, order, id, status, filled),
                                                "category", std::nullopt);
                        };
                        const frames::Fields own = record_of_order(asked, "b-own", own_closed ? "Filled" : stop_asked ? "Untriggered" : "New",
                                                          own_closed ? market.quantity : 0);
                        const frames::Fields another = record_of_order(other, "b-other", stop_asked ? "New" : "Untriggered", 0);
                        mocks.bybit.route("/v5/order/realtime", [=](const RecordedRequest& request) {
                            const bool closed = request.target.find("openOnly=1") != std::string::npos;
                            const auto now = [](frames::Fields fields) {
                                return frames::object(frames::with(
                                    fields, "createdTime", fmt::format(R"("{}")", base::time::to_unix_millis(base::time::now()))));
                            };
                            std::string list;
                            if (!closed) list = now(another) + (own_closed ? "" : "," + now(own));
                            else if (own_closed) list = now(own);
                            return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                                            R"({{"category":"{}","list":[{}],"nextPageCursor":""}})",
                                                            market.category, list)));
                        });
                        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                        auto placed = *mocks.runner.run(wrapped(mocks.client(market.exchange).place_order(asked)));
                        ASSERT_TRUE(placed) << placed.error().to_string();
                        EXPECT_EQ(placed->exchange_order_id.value, "b-own");
                        EXPECT_EQ(placed->client_order_id.value, "c1");
                    }
}

// A placement whose answer was lost, its own order among Bybit's closed orders, the list of those
// out of reach at its first call (each connection dropped unanswered) and back later: its
// look-up asks again and finds it placed, whether or not an order of the other kind under the
// same client id sits open, read before it. An order of the other kind found first settles
// nothing while the list that may hold the placement's own has not answered.
TEST_F(OrderLifeTest, ABybitClosedListOutOfReachIsAskedAgainThoughAnotherKindsOrderIsOpen) {
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitLinear, "linear", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", CurrencyPair("BTC", "USD"), 100},
    };
    for (const Market& market : markets)
        for (const bool stop_asked : {false, true})
            for (const bool other_open : {false, true}) {
                SCOPED_TRACE(fmt::format("{} {}, {}", zv_core::enum_name(market.exchange),
                                         stop_asked ? "stop" : "plain order",
                                         other_open ? "an order of the other kind open" : "nothing else"));
                zv_core::OrderRequest asked = order_of(market.exchange, market.pair,
                                                       stop_asked ? stop_up : OrderType::market(), market.quantity,
                                                       30000, OrderSide::Buy);
                zv_core::OrderRequest other = asked;
                other.order_type = stop_asked ? OrderType::limit() : stop_up;
                korvane_test::EveryMarket mocks;
                mocks.own_clients = true;
                mocks.bybit.route("/v5/order/create", [](const RecordedRequest&) { return MockReply::dropped(); });
                const auto record_of_order = [&](const zv_core::OrderRequest& order, std::string_view id,
                                                 std::string_view status, double filled) {
                    return frames::object(frames::with(
                        frames::with(bybit_record(market.category, market.symbol, order, id, status, filled),
                                     "category", std::nullopt),
                        "createdTime", fmt::format(R"("{}")", base::time::to_unix_millis(base::time::now()))));
                };
                const std::string own = record_of_order(asked, "b-own", "Filled", market.quantity);
                const std::string another = record_of_order(other, "b-other", stop_asked ? "New" : "Untriggered", 0);
                auto closed_calls = std::make_shared<std::atomic<int>>(0);
                constexpr int dropped_calls = 10;
                mocks.bybit.route("/v5/order/realtime", [=](const RecordedRequest& request) {
                    const bool closed = request.target.find("openOnly=1") != std::string::npos;
                    // Dropped until the client's own attempts at one call (five, each resent once on a
                    // kept connection) are spent: the call fails unanswered.
                    if (closed && closed_calls->fetch_add(1) < dropped_calls) return MockReply::dropped();
                    const std::string list = closed ? own : other_open ? another : "";
                    return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                                    R"({{"category":"{}","list":[{}],"nextPageCursor":""}})",
                                                    market.category, list)));
                });
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                auto placed = *mocks.runner.run(wrapped(mocks.client(market.exchange).place_order(asked)));
                EXPECT_GT(closed_calls->load(), dropped_calls);
                if (!placed) {
                    ADD_FAILURE() << placed.error().to_string();
                    continue;
                }
                EXPECT_EQ(placed->exchange_order_id.value, "b-own");
            }
}

// The latest update of an order under "c1" that filled while korvane did not hear from it, now
// among Bybit's closed orders, a stop under the same client id waiting or not, the list of closed
// orders out of reach at its first call and back later, or refusing every call (Bybit's "Too many
// visits!"): the look-up asks again and gives the order's fill, or fails; never the waiting stop's
// state in the order's place (which would leave its fill unheard).
TEST_F(OrderLifeTest, ABybitOrderUpdateWhoseClosedListFailsIsNeverTheStopUnderItsId) {
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitLinear, "linear", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", CurrencyPair("BTC", "USD"), 100},
    };
    for (const Market& market : markets)
        for (const bool refused : {false, true})
            for (const bool stop_waits : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, {}, {}", zv_core::enum_name(market.exchange),
                                         refused ? "the closed list refused" : "the closed list out of reach at first",
                                         stop_waits ? "a stop under its id waiting" : "nothing else"));
                const zv_core::OrderRequest plain =
                    order_of(market.exchange, market.pair, OrderType::limit(), market.quantity, 30000, OrderSide::Sell);
                zv_core::OrderRequest stop = plain;
                stop.order_type = stop_down;
                korvane_test::EveryMarket mocks;
                mocks.own_clients = true;
                const auto record_of_order = [&](const zv_core::OrderRequest& order, std::string_view id,
                                                 std::string_view status, double filled) {
                    return frames::object(frames::with(
                        bybit_record(market.category, market.symbol, order, id, status, filled), "category", std::nullopt));
                };
                const std::string filled = record_of_order(plain, "b-own", "Filled", market.quantity);
                const std::string waiting = record_of_order(stop, "b-stop", "Untriggered", 0);
                auto closed_calls = std::make_shared<std::atomic<int>>(0);
                // Dropped until the client's own attempts at one call are spent: the call fails unanswered.
                constexpr int dropped_calls = 10;
                mocks.bybit.route("/v5/order/realtime", [=](const RecordedRequest& request) {
                    const bool closed = request.target.find("openOnly=1") != std::string::npos;
                    if (closed && refused)
                        return MockReply::text(
                            200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1700000000000})");
                    if (closed && closed_calls->fetch_add(1) < dropped_calls) return MockReply::dropped();
                    const std::string list = closed ? filled : stop_waits ? waiting : "";
                    return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                                    R"({{"category":"{}","list":[{}],"nextPageCursor":""}})",
                                                    market.category, list)));
                });
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                auto update =
                    *mocks.runner.run(wrapped(mocks.client(market.exchange).get_order_update(market.pair, "c1")));
                if (refused) {
                    if (update) EXPECT_EQ(update->exchange_order_id, "b-own") << update->debug();
                    continue;
                }
                EXPECT_GT(closed_calls->load(), dropped_calls);
                if (!update) {
                    ADD_FAILURE() << update.error().to_string();
                    continue;
                }
                EXPECT_EQ(update->exchange_order_id, "b-own");
                EXPECT_EQ(update->status, zv_core::OrderStatus::Filled) << update->debug();
                EXPECT_EQ(update->filled_size, market.quantity);
            }
}

// The latest update of an order under "c1" that filled, found in Bybit's order history alone (the
// closed list empty after a release of Bybit's servers), a stop under the same client id waiting
// or not, the history out of reach at its first calls, refusing ("Too many visits!") or failing
// (503): the look-up asks again and gives the order's fill, or fails; never the waiting stop in
// the order's place.
TEST_F(OrderLifeTest, ABybitOrderUpdateWhoseHistoryFailsIsNeverTheStopUnderItsId) {
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitLinear, "linear", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", CurrencyPair("BTC", "USD"), 100},
    };
    enum class Failure { Dropped, Refused, Unavailable };
    for (const Market& market : markets)
        for (const Failure failure : {Failure::Dropped, Failure::Refused, Failure::Unavailable})
            for (const bool stop_waits : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, the history {}, {}", zv_core::enum_name(market.exchange),
                                         failure == Failure::Dropped   ? "out of reach at first"
                                         : failure == Failure::Refused ? "refusing"
                                                                       : "unavailable",
                                         stop_waits ? "a stop under its id waiting" : "nothing else"));
                const zv_core::OrderRequest plain =
                    order_of(market.exchange, market.pair, OrderType::limit(), market.quantity, 30000, OrderSide::Sell);
                zv_core::OrderRequest stop = plain;
                stop.order_type = stop_down;
                korvane_test::EveryMarket mocks;
                mocks.own_clients = true;
                const auto record_of_order = [&](const zv_core::OrderRequest& order, std::string_view id,
                                                 std::string_view status, double filled) {
                    return frames::object(frames::with(
                        bybit_record(market.category, market.symbol, order, id, status, filled), "category", std::nullopt));
                };
                const std::string filled = record_of_order(plain, "b-own", "Filled", market.quantity);
                const std::string waiting = record_of_order(stop, "b-stop", "Untriggered", 0);
                const auto list_of = [category = market.category](const std::string& list) {
                    return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                                    R"({{"category":"{}","list":[{}],"nextPageCursor":""}})", category, list)));
                };
                mocks.bybit.route("/v5/order/realtime", [=](const RecordedRequest& request) {
                    const bool closed = request.target.find("openOnly=1") != std::string::npos;
                    return list_of(closed || !stop_waits ? "" : waiting);
                });
                auto history_calls = std::make_shared<std::atomic<int>>(0);
                // Dropped until the client's own attempts at one call are spent: the call fails unanswered.
                constexpr int dropped_calls = 10;
                mocks.bybit.route("/v5/order/history", [=](const RecordedRequest&) {
                    if (failure == Failure::Refused)
                        return MockReply::text(
                            200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1700000000000})");
                    if (failure == Failure::Unavailable) return MockReply::text(503, "Service Unavailable");
                    if (history_calls->fetch_add(1) < dropped_calls) return MockReply::dropped();
                    return list_of(filled);
                });
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                auto update =
                    *mocks.runner.run(wrapped(mocks.client(market.exchange).get_order_update(market.pair, "c1")));
                // Refused or failing, the list that holds the order never gives it: the look-up fails.
                if (failure != Failure::Dropped) {
                    EXPECT_FALSE(update) << update->debug();
                    continue;
                }
                EXPECT_GT(history_calls->load(), dropped_calls);
                if (!update) {
                    ADD_FAILURE() << update.error().to_string();
                    continue;
                }
                EXPECT_EQ(update->exchange_order_id, "b-own");
                EXPECT_EQ(update->status, zv_core::OrderStatus::Filled) << update->debug();
                EXPECT_EQ(update->filled_size, market.quantity);
            }
}

// The latest update of an order under "c1" that Bybit holds in none of its lists: each kind the
// market lists apart (spot lists stops by "orderFilter") is asked once of the open list, the
// closed list and the order history, one request each, and none asked again, within Bybit's
// limits per endpoint and account (https://bybit-exchange.github.io/docs/v5/rate-limit); the
// look-up says no order was found.
TEST_F(OrderLifeTest, ABybitOrderUpdateFoundNowhereAsksEachListOnceAKind) {
    struct Market {
        Exchange exchange;
        std::string category;
        CurrencyPair pair;
        int kinds;
    };
    const Market markets[] = {
        {Exchange::BybitSpot, "spot", CurrencyPair("BTC", "USDT"), 2},
        {Exchange::BybitLinear, "linear", CurrencyPair("BTC", "USDT"), 1},
        {Exchange::BybitInverse, "inverse", CurrencyPair("BTC", "USD"), 1},
    };
    for (const Market& market : markets) {
        SCOPED_TRACE(zv_core::enum_name(market.exchange));
        korvane_test::EveryMarket mocks;
        mocks.own_clients = true;
        auto open_calls = std::make_shared<std::atomic<int>>(0);
        auto closed_calls = std::make_shared<std::atomic<int>>(0);
        auto history_calls = std::make_shared<std::atomic<int>>(0);
        const auto empty = [category = market.category] {
            return MockReply::text(200, korvane_test::bybit_ok(
                                            fmt::format(R"({{"category":"{}","list":[],"nextPageCursor":""}})", category)));
        };
        // The requests that ask for stops alone.
        auto stop_calls = std::make_shared<std::atomic<int>>(0);
        mocks.bybit.route("/v5/order/realtime", [=](const RecordedRequest& request) {
            ++*(request.target.find("openOnly=1") != std::string::npos ? closed_calls : open_calls);
            if (request.target.find("orderFilter=StopOrder") != std::string::npos) ++*stop_calls;
            return empty();
        });
        mocks.bybit.route("/v5/order/history", [=](const RecordedRequest& request) {
            ++*history_calls;
            if (request.target.find("orderFilter=StopOrder") != std::string::npos) ++*stop_calls;
            return empty();
        });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
        auto update = *mocks.runner.run(wrapped(mocks.client(market.exchange).get_order_update(market.pair, "c1")));
        ASSERT_FALSE(update) << update->debug();
        EXPECT_NE(update.error().to_string().find("no order was found"), std::string::npos) << update.error().to_string();
        EXPECT_EQ(open_calls->load(), market.kinds);
        EXPECT_EQ(closed_calls->load(), market.kinds);
        EXPECT_EQ(history_calls->load(), market.kinds);
        EXPECT_EQ(stop_calls->load(), 3 * (market.kinds - 1));
    }
}

// A Bybit order of each category in every status its record gives, with nothing, part or all of
// its qty dealt ("cumExecQty"), a buy or a sell, reduce-only or not (contracts), pushed and looked
// up by its client id: one order of its size, what dealt and what remains adding up to it, at one
// end however its record words it: all of it dealt, filled; a part dealt, open part filled or
// ended with its part (cancelled, or refused, after it dealt); nothing dealt, open, cancelled or
// refused. Its push and its look-up read the same.
TEST_F(OrderLifeTest, ABybitOrderReachesTheEndWhatDealtSaysPushedOrLookedUp) {
    using S = zv_core::OrderStatus;
    struct Market {
        Exchange exchange;
        std::string category, symbol;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::BybitSpot, "spot", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitLinear, "linear", "BTCUSDT", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::BybitInverse, "inverse", "BTCUSD", CurrencyPair("BTC", "USD"), 100},
    };
    struct Status {
        std::string text;
        bool ended;
    };
    const Status statuses[] = {{"New", false},      {"PartiallyFilled", false},         {"Filled", true},
                               {"Cancelled", true}, {"PartiallyFilledCanceled", true}, {"Rejected", true}};
    for (const Market& market : markets) {
        korvane_test::EveryMarket mocks;
        mocks.own_clients = true;
        auto served = std::make_shared<std::string>();
        mocks.bybit.route("/v5/order/realtime", [served, category = market.category](const RecordedRequest&) {
            return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                            R"({{"category":"{}","list":[{}],"nextPageCursor":""}})", category, *served)));
        });
        const std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols{{market.pair, zv_core::UnifiedSymbolInfo{}}};
        for (const Status& status : statuses)
            for (const double share : {0.0, 0.4, 1.0})
                for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
                    for (const bool reduce_only : {false, true}) {
                        // Records Bybit never gives: filled short of all, part filled with nothing, new with a part.
                        if (status.text == "Filled" && share < 1) continue;
                        if (status.text.starts_with("PartiallyFilled") && share == 0) continue;
                        if (status.text == "New" && share > 0 && share < 1) continue;
                        if (market.category == "spot" && reduce_only) continue;
                        SCOPED_TRACE(fmt::format("{} {} {}, {} of it dealt{}", zv_core::enum_name(market.exchange),
                                                 zv_core::enum_name(side), status.text, share,
                                                 reduce_only ? ", reduce-only" : ""));
                        zv_core::OrderRequest order =
                            order_of(market.exchange, market.pair, OrderType::limit(), market.quantity, 30000, side);
                        order.reduce_only = reduce_only;
                        const double dealt = market.quantity * share;
                        const frames::Fields record =
                            bybit_record(market.category, market.symbol, order, "b41", status.text, dealt);
                        *served = frames::object(frames::with(record, "category", std::nullopt));
                        S expected = status.ended ? (status.text == "Rejected" ? S::Rejected : S::Cancelled) : S::Created;
                        if (share > 0) expected = status.ended ? S::PartiallyFilledCancelled : S::PartiallyFilled;
                        if (share == 1) expected = S::Filled;

                        auto message =
                            bybit::ws::read_message(frames::push("order." + market.category, {frames::object(record)}));
                        ASSERT_TRUE(message) << message.error().to_string();
                        const auto* response = std::get_if<bybit::ws::Response>(&message->value);
                        const auto* orders = response ? std::get_if<bybit::ws::Response::Order>(&response->value) : nullptr;
                        ASSERT_TRUE(orders != nullptr && orders->data.size() == 1);
                        auto pushed = bybit::ws::bybit_order_update_on(orders->data.front(), market.exchange, symbols);
                        ASSERT_TRUE(pushed) << pushed.error().to_string();
                        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                        auto looked_up =
                            *mocks.runner.run(wrapped(mocks.client(market.exchange).get_order_update(market.pair, "c1")));
                        ASSERT_TRUE(looked_up) << looked_up.error().to_string();
                        for (const zv_core::UnifiedOrderUpdate* update : {&*pushed, &*looked_up}) {
                            SCOPED_TRACE(update == &*pushed ? "pushed" : "looked up");
                            EXPECT_EQ(update->status, expected) << update->debug();
                            EXPECT_EQ(update->exchange_order_id, "b41");
                            EXPECT_EQ(update->side, side);
                            EXPECT_EQ(update->is_reduce_only, reduce_only);
                            EXPECT_EQ(update->size, market.quantity);
                            EXPECT_NEAR(update->filled_size, dealt, 1e-12);
                            EXPECT_NEAR(update->filled_size + update->remain_size, market.quantity, 1e-12);
                            if (expected == S::Filled) { EXPECT_EQ(update->remain_size, 0.0); }
                        }
                        EXPECT_EQ(looked_up->status, pushed->status);
                        EXPECT_EQ(looked_up->filled_size, pushed->filled_size);
                        EXPECT_EQ(looked_up->remain_size, pushed->remain_size);
                    }
    }
}

// A text reused across kinds on Gate.io's futures: a trigger order under "t-c1" that fired and
// placed order 2002, which carries its text (Gate.io's record of it says nothing of the trigger;
// the trigger's "trade_id" names it), and a placement under the text whose answer was lost,
// 2002 created at any moment of the clock window before or after its send. Gate.io asked by the
// text gives 2002. A plain placement never claims it: it is found as its own order (3003, listed
// under the text) where there is one, else of unknown fate. A stop finds its own trigger order.
// On each market, side, reduce-only or not.
TEST_F(OrderLifeTest, AGateIoPlacementNeverClaimsAnOrderAFiredTriggerPlacedUnderItsText) {
    struct Market {
        Exchange exchange;
        std::string settle;
        CurrencyPair pair;
        double quantity;
    };
    const Market markets[] = {
        {Exchange::GateIoLinear, "usdt", CurrencyPair("BTC", "USDT"), 0.01},
        {Exchange::GateIoInverse, "btc", CurrencyPair("BTC", "USD"), 100},
    };
    // Seconds from the send to 2002's creation, across Gate.io's 62 s window on both sides.
    const double created_from_send[] = {-58, -1, 0, 1, 58};
    for (const Market& market : markets)
        for (const bool stop_asked : {false, true})
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
                for (const bool reduce_only : {false, true})
                    for (const bool own_listed : {false, true})
                        for (const double created : created_from_send) {
                            SCOPED_TRACE(fmt::format("{} {} {}, reduce-only {}, {} own listed, 2002 created {:+} s",
                                                     zv_core::enum_name(market.exchange),
                                                     stop_asked ? "stop" : "plain order", zv_core::enum_name(side),
                                                     reduce_only, own_listed ? "its" : "none of its", created));
                            const OrderType stop = side == OrderSide::Buy ? stop_up : stop_down;
                            zv_core::OrderRequest asked = order_of(market.exchange, market.pair,
                                                                   stop_asked ? stop : OrderType::limit(),
                                                                   market.quantity, 30000, side);
                            asked.reduce_only = reduce_only;
                            const std::string prefix = "/api/v4/futures/" + market.settle;
                            korvane_test::EveryMarket mocks;
                            mocks.own_clients = true;
                            // What was sent, as Gate.io's records of it: a plain order's body, or a
                            // trigger order's initial order.
                            auto plain_sent = std::make_shared<Value>();
                            auto trigger_sent = std::make_shared<Value>();
                            mocks.gate.route("POST", prefix + (stop_asked ? "/price_orders" : "/orders"),
                                             [=](const RecordedRequest& request) {
                                                 auto body = base::json::parse(request.body);
                                                 if (body && stop_asked) {
                                                     *trigger_sent = *body;
                                                     if (const Value* initial = body->find("initial")) *plain_sent = *initial;
                                                 } else if (body) {
                                                     *plain_sent = *body;
                                                     *trigger_sent = Value::object(
                                                         {{"initial", *body},
                                                          {"trigger", Value::object({{"price", Value(std::string("31000"))},
                                                                                     {"price_type", Value::number_from_text("2")},
                                                                                     {"rule", Value::number_from_text("1")},
                                                                                     {"strategy_type", Value::number_from_text("0")}})}});
                                                 }
                                                 return MockReply::dropped();
                                             });
                            const auto with = [](std::string record, std::initializer_list<std::pair<std::string, Value>> own) {
                                Value value = *base::json::parse(record);
                                for (const auto& [key, member] : own)
                                    if (Value* held = value.find(key)) *held = member;
                                    else value.insert(key, member);
                                return base::json::write(value);
                            };
                            const auto seconds_from_now = [](double offset) {
                                const double now = static_cast<double>(base::time::to_unix_millis(base::time::now())) / 1000.0;
                                return Value::number_from_text(fmt::format("{:.3f}", now + offset));
                            };
                            const auto placed_by_trigger = [=]() {
                                return with(gate_futures_record(*plain_sent),
                                            {{"id", Value::number_from_text("2002")}, {"create_time", seconds_from_now(created)}});
                            };
                            const auto own_plain = [=]() {
                                return with(gate_futures_record(*plain_sent),
                                            {{"id", Value::number_from_text("3003")}, {"create_time", seconds_from_now(0)}});
                            };
                            mocks.gate.route("GET", prefix + "/orders/t-c1", [=](const RecordedRequest&) {
                                return MockReply::text(200, placed_by_trigger());
                            });
                            mocks.gate.route("GET", prefix + "/orders", [=](const RecordedRequest& request) {
                                if (request.target.find("status=open") == std::string::npos) return MockReply::text(200, "[]");
                                return MockReply::text(200, "[" + placed_by_trigger() + (own_listed ? "," + own_plain() : "") + "]");
                            });
                            mocks.gate.route("GET", prefix + "/price_orders", [=](const RecordedRequest& request) {
                                const bool open = request.target.find("status=open") != std::string::npos;
                                // The fired trigger order that placed 2002, finished; a stop's own, open.
                                const std::string fired = with(gate_trigger_record(*trigger_sent),
                                                               {{"id", Value::number_from_text("1999")},
                                                                {"id_string", Value(std::string("1999"))},
                                                                {"status", Value(std::string("finished"))},
                                                                {"finish_as", Value(std::string("succeeded"))},
                                                                {"trade_id", Value::number_from_text("2002")},
                                                                {"create_time", seconds_from_now(created - 1)},
                                                                {"finish_time", seconds_from_now(created)}});
                                const std::string own_trigger = with(gate_trigger_record(*trigger_sent),
                                                                     {{"create_time", seconds_from_now(0)}});
                                if (open) return MockReply::text(200, stop_asked ? "[" + own_trigger + "]" : "[]");
                                return MockReply::text(200, "[" + fired + "]");
                            });
                            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
                            auto placed = *mocks.runner.run(wrapped(mocks.client(market.exchange).place_order(asked)));
                            if (stop_asked || own_listed) {
                                ASSERT_TRUE(placed) << placed.error().to_string();
                                EXPECT_EQ(placed->exchange_order_id.value, stop_asked ? "1041" : "3003");
                                EXPECT_EQ(placed->client_order_id.value, "t-c1");
                                continue;
                            }
                            ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
                            ASSERT_NE(placed.error().exchange_error(), nullptr);
                            EXPECT_EQ(placed.error().exchange_error()->error_type.kind(),
                                      zv_core::ExchangeErrorType::FateUnknown)
                                << placed.error().to_string();
                        }
}

// The fired trigger order that placed 2002 under "t-c1" is no longer on the first page of the
// contract's finished trigger orders (a stop placed long ago fires now; a hundred trigger orders
// under other texts are listed before it), or that list fails (503, Gate.io's rate limit) while a
// plain placement under the text, whose answer was lost, is looked up. Gate.io asked by the text
// gives 2002, created as the placement went out. The placement never claims it: its fate is unknown.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsATriggersOrderItsFinishedListDidNotShow) {
    struct Trouble {
        const char* what;
        std::optional<MockReply> answer;  // none: the fired trigger order on the list's second page
    };
    const Trouble troubles[] = {
        {"answered 503", MockReply::text(503, "Service Unavailable")},
        {"rate limited",
         MockReply::text(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})")},
        {"the fired trigger order on the second page", std::nullopt},
    };
    const CurrencyPair pair("BTC", "USDT");
    const std::string prefix = "/api/v4/futures/usdt";
    for (const Trouble& trouble : troubles) {
        SCOPED_TRACE(trouble.what);
        zv_core::OrderRequest asked =
            order_of(Exchange::GateIoLinear, pair, OrderType::limit(), 0.01, 30000, OrderSide::Buy);
        korvane_test::EveryMarket mocks;
        mocks.own_clients = true;
        auto plain_sent = std::make_shared<Value>();
        mocks.gate.route("POST", prefix + "/orders", [=](const RecordedRequest& request) {
            if (auto body = base::json::parse(request.body)) *plain_sent = *body;
            return MockReply::dropped();
        });
        const auto with = [](Value value, std::initializer_list<std::pair<std::string, Value>> own) {
            for (const auto& [key, member] : own)
                if (Value* held = value.find(key)) *held = member;
                else value.insert(key, member);
            return value;
        };
        const auto seconds_from_now = [](double offset) {
            const double now = static_cast<double>(base::time::to_unix_millis(base::time::now())) / 1000.0;
            return Value::number_from_text(fmt::format("{:.3f}", now + offset));
        };
        const auto placed_by_trigger = [=]() {
            return base::json::write(with(*base::json::parse(gate_futures_record(*plain_sent)),
                                          {{"id", Value::number_from_text("2002")}, {"create_time", seconds_from_now(0)}}));
        };
        mocks.gate.route("GET", prefix + "/orders/t-c1",
                         [=](const RecordedRequest&) { return MockReply::text(200, placed_by_trigger()); });
        mocks.gate.route("GET", prefix + "/orders", [=](const RecordedRequest& request) {
            if (request.target.find("status=open") == std::string::npos) return MockReply::text(200, "[]");
            return MockReply::text(200, "[" + placed_by_trigger() + "]");
        });
        const std::optional<MockReply> answer = trouble.answer;
        mocks.gate.route("GET", prefix + "/price_orders", [=](const RecordedRequest& request) {
            std::map<std::string, std::string> query = korvane_test::query_params(request.target);
            if (query["status"] == "open") return MockReply::text(200, "[]");
            if (answer) return *answer;
            const std::size_t offset = query.count("offset") ? std::stoul(query["offset"]) : 0;
            const std::size_t limit = query.count("limit") ? std::stoul(query["limit"]) : 100;
            // A hundred cancelled trigger orders under other texts, then the one that fired.
            const Value trigger = *base::json::parse(
                gate_trigger_record(Value::object({{"initial", *plain_sent},
                                                   {"trigger", Value::object({{"price", Value(std::string("31000"))},
                                                                              {"price_type", Value::number_from_text("2")},
                                                                              {"rule", Value::number_from_text("1")},
                                                                              {"strategy_type", Value::number_from_text("0")}})}})));
            std::vector<std::string> listed;
            for (std::size_t i = 0; i < 100; ++i) {
                Value other = trigger;
                if (Value* initial = other.find("initial")) *initial = with(*initial, {{"text", Value("t-f" + std::to_string(i))}});
                listed.push_back(base::json::write(with(other, {{"id", Value::number_from_text(std::to_string(5000 + i))},
                                                                {"id_string", Value(std::to_string(5000 + i))},
                                                                {"status", Value(std::string("finished"))},
                                                                {"finish_as", Value(std::string("cancelled"))},
                                                                {"create_time", seconds_from_now(-10)},
                                                                {"finish_time", seconds_from_now(-5)}})));
            }
            listed.push_back(base::json::write(with(trigger, {{"id", Value::number_from_text("1999")},
                                                              {"id_string", Value(std::string("1999"))},
                                                              {"status", Value(std::string("finished"))},
                                                              {"finish_as", Value(std::string("succeeded"))},
                                                              {"trade_id", Value::number_from_text("2002")},
                                                              {"create_time", seconds_from_now(-86400)},
                                                              {"finish_time", seconds_from_now(0)}})));
            std::string page = "[";
            for (std::size_t i = offset; i < listed.size() && i < offset + limit; ++i)
                page += (page.size() > 1 ? "," : "") + listed[i];
            return MockReply::text(200, page + "]");
        });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
        auto placed = *mocks.runner.run(wrapped(mocks.client(Exchange::GateIoLinear).place_order(asked)));
        if (placed) {
            ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
            continue;
        }
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << placed.error().to_string();
        EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    }
}

// A fired trigger order under "t-c1" whose record names no order it placed ("trade_id" and
// "me_order_id" 0), its "finish_time" a millisecond into a second, and 2002 under the text, which
// Gate.io gives asked by it, created about as the trigger fired: a moment before the second its
// record says it fired in (the order placed as it fired, its firing written just after), at that
// moment, or half a second on. Nothing tells 2002 from the order the trigger placed: a plain
// placement under the text whose answer was lost never claims it, its fate unknown.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsAnOrderCreatedAsATriggerNamingNoneFired) {
    const double created_from_fired[] = {-0.002, 0, 0.5};
    const CurrencyPair pair("BTC", "USDT");
    const std::string prefix = "/api/v4/futures/usdt";
    for (const double created : created_from_fired) {
        SCOPED_TRACE(fmt::format("2002 created {:+} s from the firing", created));
        zv_core::OrderRequest asked =
            order_of(Exchange::GateIoLinear, pair, OrderType::limit(), 0.01, 30000, OrderSide::Buy);
        korvane_test::EveryMarket mocks;
        mocks.own_clients = true;
        auto plain_sent = std::make_shared<Value>();
        mocks.gate.route("POST", prefix + "/orders", [=](const RecordedRequest& request) {
            if (auto body = base::json::parse(request.body)) *plain_sent = *body;
            return MockReply::dropped();
        });
        const auto with = [](Value value, std::initializer_list<std::pair<std::string, Value>> own) {
            for (const auto& [key, member] : own)
                if (Value* held = value.find(key)) *held = member;
                else value.insert(key, member);
            return value;
        };
        // The trigger fired a millisecond into the current second.
        const double fired =
            std::floor(static_cast<double>(base::time::to_unix_millis(base::time::now())) / 1000.0) + 0.001;
        const auto at = [](double seconds) { return Value::number_from_text(fmt::format("{:.3f}", seconds)); };
        const auto order_2002 = [=]() {
            return base::json::write(with(*base::json::parse(gate_futures_record(*plain_sent)),
                                          {{"id", Value::number_from_text("2002")}, {"create_time", at(fired + created)}}));
        };
        mocks.gate.route("GET", prefix + "/orders/t-c1",
                         [=](const RecordedRequest&) { return MockReply::text(200, order_2002()); });
        mocks.gate.route("GET", prefix + "/orders", [=](const RecordedRequest& request) {
            if (request.target.find("status=open") == std::string::npos) return MockReply::text(200, "[]");
            return MockReply::text(200, "[" + order_2002() + "]");
        });
        mocks.gate.route("GET", prefix + "/price_orders", [=](const RecordedRequest& request) {
            if (request.target.find("status=open") != std::string::npos) return MockReply::text(200, "[]");
            const Value trigger = *base::json::parse(
                gate_trigger_record(Value::object({{"initial", *plain_sent},
                                                   {"trigger", Value::object({{"price", Value(std::string("31000"))},
                                                                              {"price_type", Value::number_from_text("2")},
                                                                              {"rule", Value::number_from_text("1")},
                                                                              {"strategy_type", Value::number_from_text("0")}})}})));
            return MockReply::text(200, "[" + base::json::write(with(trigger, {{"id", Value::number_from_text("1999")},
                                                                              {"id_string", Value(std::string("1999"))},
                                                                              {"status", Value(std::string("finished"))},
                                                                              {"finish_as", Value(std::string("succeeded"))},
                                                                              {"create_time", at(fired - 60)},
                                                                              {"finish_time", at(fired)}})) +
                                            "]");
        });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
        auto placed = *mocks.runner.run(wrapped(mocks.client(Exchange::GateIoLinear).place_order(asked)));
        if (placed) {
            ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
            continue;
        }
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << placed.error().to_string();
        EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    }
}

/// What a plain placement on Gate.io's USDT futures under "t-c1", whose answer was lost, is told
/// when Gate.io gives 2002 asked by the text (`order_2002` members over the record of what was
/// sent) and lists `triggers` under it: each (status, members over the record of a trigger order
/// whose initial order is what was sent). Open and finished trigger orders are listed apart.
auto gate_plain_placement_told(
    std::vector<std::pair<std::string, Value>> order_2002, std::vector<std::pair<bool, std::vector<std::pair<std::string, Value>>>> triggers) {
    const CurrencyPair pair("BTC", "USDT");
    const std::string prefix = "/api/v4/futures/usdt";
    zv_core::OrderRequest asked = order_of(Exchange::GateIoLinear, pair, OrderType::limit(), 0.01, 30000, OrderSide::Buy);
    korvane_test::EveryMarket mocks;
    mocks.own_clients = true;
    auto plain_sent = std::make_shared<Value>();
    mocks.gate.route("POST", prefix + "/orders", [=](const RecordedRequest& request) {
        if (auto body = base::json::parse(request.body)) *plain_sent = *body;
        return MockReply::dropped();
    });
    const auto with = [](Value value, const std::vector<std::pair<std::string, Value>>& own) {
        for (const auto& entry : own) {
            const std::string& key = entry.first;
            const Value& member = entry.second;
            if (member.is_null() && key.front() == '-')
                std::erase_if(value.members(), [&](const base::json::Member& held) { return held.key == key.substr(1); });
            else if (Value* held = value.find(key)) *held = member;
            else value.insert(key, member);
        }
        return value;
    };
    const auto order = [=]() {
        return base::json::write(with(*base::json::parse(gate_futures_record(*plain_sent)), order_2002));
    };
    mocks.gate.route("GET", prefix + "/orders/t-c1", [=](const RecordedRequest&) { return MockReply::text(200, order()); });
    mocks.gate.route("GET", prefix + "/orders", [=](const RecordedRequest& request) {
        if (request.target.find("status=open") == std::string::npos) return MockReply::text(200, "[]");
        return MockReply::text(200, "[" + order() + "]");
    });
    mocks.gate.route("GET", prefix + "/price_orders", [=](const RecordedRequest& request) {
        const bool open = request.target.find("status=open") != std::string::npos;
        const Value trigger = *base::json::parse(
            gate_trigger_record(Value::object({{"initial", *plain_sent},
                                               {"trigger", Value::object({{"price", Value(std::string("31000"))},
                                                                          {"price_type", Value::number_from_text("2")},
                                                                          {"rule", Value::number_from_text("1")},
                                                                          {"strategy_type", Value::number_from_text("0")}})}})));
        std::string listed = "[";
        for (const auto& [listed_open, members] : triggers)
            if (listed_open == open) listed += (listed.size() > 1 ? "," : "") + base::json::write(with(trigger, members));
        return MockReply::text(200, listed + "]");
    });
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    return *mocks.runner.run(wrapped(mocks.client(Exchange::GateIoLinear).place_order(asked)));
}

/// Seconds since the epoch, now, to the millisecond.
double gate_now() { return static_cast<double>(base::time::to_unix_millis(base::time::now())) / 1000.0; }

Value gate_seconds(double seconds) { return Value::number_from_text(fmt::format("{:.3f}", seconds)); }

// A fired trigger order under "t-c1" ("finished" as "succeeded", its "trade_id" 0) whose record
// does not tell which order it placed, and 2002 under the text, created as the placement went
// out: the firing's time unreadable (0, null, an empty text, left out), 2002's creation unreadable,
// its "me_order_id" naming an order that is not 2002 (a member Gate.io documents for its order
// take-profit/stop-loss only). Nothing tells 2002 from the order the trigger placed: the plain
// placement never claims it, its fate unknown. (A trigger listed open is waiting, as Gate.io
// documents "open": it has placed nothing, and an order under its text is the placement's.)
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsAnOrderAFiredTriggerMayHavePlaced) {
    using Members = std::vector<std::pair<std::string, Value>>;
    const auto fired = [](Members more) {
        Members members{{"id", Value::number_from_text("1999")},
                        {"id_string", Value(std::string("1999"))},
                        {"status", Value(std::string("finished"))},
                        {"finish_as", Value(std::string("succeeded"))},
                        {"create_time", gate_seconds(gate_now() - 60)},
                        {"finish_time", gate_seconds(gate_now())}};
        for (auto& member : more) members.push_back(std::move(member));
        return members;
    };
    struct Row {
        const char* what;
        Members order_2002;
        std::vector<std::pair<bool, Members>> triggers;
    };
    const Members created_now{{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(gate_now())}};
    const Row rows[] = {
        {"finish_time 0", created_now, {{false, fired({{"finish_time", Value::number_from_text("0")}})}}},
        {"finish_time null", created_now, {{false, fired({{"finish_time", Value()}})}}},
        {"finish_time \"\"", created_now, {{false, fired({{"finish_time", Value(std::string(""))}})}}},
        {"finish_time left out", created_now, {{false, fired({{"-finish_time", Value()}})}}},
        {"2002's create_time left out",
         {{"id", Value::number_from_text("2002")}, {"-create_time", Value()}},
         {{false, fired({})}}},
        {"me_order_id naming order 1500", created_now, {{false, fired({{"me_order_id", Value::number_from_text("1500")}})}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto placed = gate_plain_placement_told(row.order_2002, row.triggers);
        if (placed) {
            ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
            continue;
        }
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << placed.error().to_string();
        EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    }
}

// A trigger order under "t-c1" listed open is waiting: it has placed nothing, whatever its record
// says of a firing (its "finish_time" 0, now, or left out, its "trade_id" 0), as is a fired one
// naming another order (1500). 2002 under the text, created as the placement went out, is the
// plain placement's own: it is reported placed as 2002.
TEST_F(OrderLifeTest, AGateIoPlainPlacementClaimsItsOwnOrderBesideAWaitingTrigger) {
    using Members = std::vector<std::pair<std::string, Value>>;
    const auto trigger = [](const char* status, const char* finish_as, Members more) {
        Members members{{"id", Value::number_from_text("1999")},
                        {"id_string", Value(std::string("1999"))},
                        {"status", Value(std::string(status))},
                        {"finish_as", Value(std::string(finish_as))},
                        {"create_time", gate_seconds(gate_now() - 60)}};
        for (auto& member : more) members.push_back(std::move(member));
        return members;
    };
    struct Row {
        const char* what;
        std::vector<std::pair<bool, Members>> triggers;
    };
    const Row rows[] = {
        {"no trigger", {}},
        {"waiting, finish_time 0", {{true, trigger("open", "", {{"finish_time", Value::number_from_text("0")}})}}},
        {"waiting, finish_time now", {{true, trigger("open", "", {{"finish_time", gate_seconds(gate_now())}})}}},
        {"waiting, finish_time left out", {{true, trigger("open", "", {{"-finish_time", Value()}})}}},
        {"waiting, its finish_as \"succeeded\"",
         {{true, trigger("open", "succeeded", {{"finish_time", Value::number_from_text("0")}})}}},
        {"fired naming order 1500",
         {{false, trigger("finished", "succeeded",
                          {{"finish_time", gate_seconds(gate_now())}, {"trade_id", Value::number_from_text("1500")}})}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto placed = gate_plain_placement_told(
            {{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(gate_now())}}, row.triggers);
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(placed->exchange_order_id.value, "2002");
        EXPECT_EQ(placed->client_order_id.value, "t-c1");
    }
}

// A fired trigger order under "t-c1" naming no order it placed, its firing and 2002's creation said
// in every form a float of seconds takes: a whole second written to the millisecond, a text, a
// number below zero. 2002, created as the trigger fired, is never claimed: its fate is unknown.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsAnOrderBesideAFiredTriggerWhateverFormItsTimesTake) {
    using Members = std::vector<std::pair<std::string, Value>>;
    const double now = gate_now();
    const auto fired = [now](Value finish_time) {
        return Members{{"id", Value::number_from_text("1999")},
                       {"id_string", Value(std::string("1999"))},
                       {"status", Value(std::string("finished"))},
                       {"finish_as", Value(std::string("succeeded"))},
                       {"create_time", gate_seconds(now - 60)},
                       {"finish_time", std::move(finish_time)}};
    };
    const auto created = [](Value create_time) {
        return Members{{"id", Value::number_from_text("2002")}, {"create_time", std::move(create_time)}};
    };
    struct Row {
        const char* what;
        Members order_2002;
        Members trigger;
    };
    const Value whole = Value::number_from_text(fmt::format("{:.3f}", std::floor(now)));
    const Row rows[] = {
        {"finish_time a whole second to the millisecond", created(gate_seconds(std::floor(now) + 0.4)), fired(whole)},
        {"finish_time a whole second, 2002 created 2.5 s on", created(gate_seconds(std::floor(now) + 2.5)), fired(whole)},
        {"finish_time a whole second, 2002 created 1.4 s before", created(gate_seconds(std::floor(now) - 1.4)), fired(whole)},
        {"finish_time half a second", created(gate_seconds(std::floor(now) + 0.5)),
         fired(Value::number_from_text(fmt::format("{:.1f}", std::floor(now) + 0.5)))},
        {"finish_time a text", created(gate_seconds(now)), fired(Value(fmt::format("{:.3f}", now)))},
        {"create_time a text", created(Value(fmt::format("{:.3f}", now))), fired(gate_seconds(now))},
        {"finish_time below zero", created(gate_seconds(now)), fired(Value::number_from_text("-5"))},
        {"create_time below zero", created(Value::number_from_text("-5")), fired(gate_seconds(now))},
        {"create_time 0", created(Value::number_from_text("0")), fired(gate_seconds(now))},
        {"finish_time \"0\"", created(gate_seconds(now)), fired(Value(std::string("0")))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto placed = gate_plain_placement_told(row.order_2002, {{false, row.trigger}});
        if (placed) {
            ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
            continue;
        }
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << placed.error().to_string();
        EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    }
}

// A fired trigger order under "t-c1" whose record does not tell which order it placed (its
// "trade_id" 0, its firing unsaid), and 2002 under the text, created as the placement went out:
// 2002 may be the placement's. Its fate unknown, the error names 2002, the order the user may
// hold, not only the trigger order.
TEST_F(OrderLifeTest, AGateIoPlainPlacementOfUnknownFateNamesTheOrderATriggerMayHavePlaced) {
    using Members = std::vector<std::pair<std::string, Value>>;
    const Members fired{{"id", Value::number_from_text("1999")},
                        {"id_string", Value(std::string("1999"))},
                        {"status", Value(std::string("finished"))},
                        {"finish_as", Value(std::string("succeeded"))},
                        {"create_time", gate_seconds(gate_now() - 60)},
                        {"finish_time", Value::number_from_text("0")}};
    auto placed = gate_plain_placement_told({{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(gate_now())}},
                                            {{false, fired}});
    ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
    const zv_core::ExchangeError* failed = placed.error().exchange_error();
    ASSERT_NE(failed, nullptr) << placed.error().to_string();
    EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    EXPECT_NE(failed->to_string().find("2002"), std::string::npos) << failed->to_string();
}

// A fired trigger order under "t-c1" naming no order it placed, its "finish_time" a moment no
// firing can have had yet: written in milliseconds, or a day ahead. It says nothing of when the
// trigger fired, and 2002 under the text, created now, may be the order it placed: never claimed
// by the plain placement, its fate unknown.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsAnOrderBesideATriggerSaidToFireLaterThanNow) {
    const double now = gate_now();
    const Value finish_times[] = {Value::number_from_text(fmt::format("{:.0f}", now * 1000)), gate_seconds(now + 86400)};
    for (const Value& finish_time : finish_times) {
        SCOPED_TRACE(base::json::write(finish_time));
        auto placed = gate_plain_placement_told({{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(now)}},
                                                {{false,
                                                  {{"id", Value::number_from_text("1999")},
                                                   {"id_string", Value(std::string("1999"))},
                                                   {"status", Value(std::string("finished"))},
                                                   {"finish_as", Value(std::string("succeeded"))},
                                                   {"create_time", gate_seconds(now - 60)},
                                                   {"finish_time", finish_time}}}});
        if (placed) {
            ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
            continue;
        }
        const zv_core::ExchangeError* failed = placed.error().exchange_error();
        ASSERT_NE(failed, nullptr) << placed.error().to_string();
        EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
    }
}

/// How Gate.io may write the moment a trigger order fired as its "finish_time", a float it
/// documents in seconds, with no word of rounding.
enum class GateFiringSaid { Millisecond, CutDown, Nearest, RoundedUp };

/// Sweeps a trigger order under "t-c1" firing at every part of a second, its record naming no order
/// it placed, its "finish_time" saying the moment as `said`; the order it placed, 2002 under its
/// text, created a moment before the firing is written, at it, or up to most of a second after. A
/// plain placement under the text whose answer was lost never claims 2002: its fate is unknown.
void expect_gate_triggers_order_never_claimed(GateFiringSaid said, const char* said_what) {
    const double parts[] = {0.0, 0.001, 0.25, 0.499, 0.5, 0.501, 0.75, 0.999};
    const double created_from_firing[] = {-0.05, 0, 0.05, 0.9};
    for (const double part : parts)
        for (const double created : created_from_firing) {
            const double moment = std::floor(gate_now()) - 1 + part;
            double finish = moment;
            if (said == GateFiringSaid::CutDown) finish = std::floor(moment);
            if (said == GateFiringSaid::Nearest) finish = std::floor(moment + 0.5);
            if (said == GateFiringSaid::RoundedUp) finish = std::ceil(moment);
            SCOPED_TRACE(fmt::format("fired {:.3f} into a second, said {} ({:+.3f}), 2002 created {:+} s from the firing",
                                     part, said_what, finish - moment, created));
            auto placed = gate_plain_placement_told(
                {{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(moment + created)}},
                {{false,
                  {{"id", Value::number_from_text("1999")},
                   {"id_string", Value(std::string("1999"))},
                   {"status", Value(std::string("finished"))},
                   {"finish_as", Value(std::string("succeeded"))},
                   {"create_time", gate_seconds(moment - 60)},
                   {"finish_time", gate_seconds(finish)}}}});
            if (placed) {
                ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
                continue;
            }
            const zv_core::ExchangeError* failed = placed.error().exchange_error();
            ASSERT_NE(failed, nullptr) << placed.error().to_string();
            EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
        }
}

// A trigger's firing written to the millisecond, or as the second it fired in.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsATriggersOrderWhateverPartOfASecondItFiredIn) {
    expect_gate_triggers_order_never_claimed(GateFiringSaid::Millisecond, "to the millisecond");
    expect_gate_triggers_order_never_claimed(GateFiringSaid::CutDown, "as its second cut down");
}

// A trigger's firing written as a whole second rounded to the nearest, or up: Gate.io's float
// says no more of it than a second cut down does.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsATriggersOrderWhicheverWayItsSecondIsRounded) {
    expect_gate_triggers_order_never_claimed(GateFiringSaid::Nearest, "rounded to the nearest second");
    expect_gate_triggers_order_never_claimed(GateFiringSaid::RoundedUp, "as its second rounded up");
}

// A fired trigger order under "t-c1" names the order it placed by "trade_id" (documented as an
// int64: a number beyond a double's exact integers, or a text), fired half a minute before the
// order appears (so that its firing time cannot tell); Gate.io gives that order asked by the text.
// The plain placement under the text whose answer was lost never claims it, whatever its id's
// size; where the trigger names another order (1), the order under the text is the placement's.
TEST_F(OrderLifeTest, AGateIoPlainPlacementNeverClaimsTheOrderATriggerNamesWhateverItsIdsSize) {
    struct Row {
        const char* id;
        Value trade_id;
    };
    const Row rows[] = {
        {"2002", Value::number_from_text("2002")},
        {"2033851588807757825", Value::number_from_text("2033851588807757825")},
        {"2033851588807757825", Value(std::string("2033851588807757825"))},
        {"9223372036854775807", Value::number_from_text("9223372036854775807")},
    };
    for (const Row& row : rows)
        for (const bool named : {true, false}) {
            const Value trade_id = named ? row.trade_id : Value::number_from_text("1");
            SCOPED_TRACE(fmt::format("order {}, trade_id {}", row.id, base::json::write(trade_id)));
            auto placed = gate_plain_placement_told(
                {{"id", Value::number_from_text(row.id)}, {"create_time", gate_seconds(gate_now())}},
                {{false,
                  {{"id", Value::number_from_text("1999")},
                   {"id_string", Value(std::string("1999"))},
                   {"status", Value(std::string("finished"))},
                   {"finish_as", Value(std::string("succeeded"))},
                   {"trade_id", trade_id},
                   {"create_time", gate_seconds(gate_now() - 90)},
                   {"finish_time", gate_seconds(gate_now() - 30)}}}});
            if (!named) {
                ASSERT_TRUE(placed) << placed.error().to_string();
                EXPECT_EQ(placed->exchange_order_id.value, row.id);
                continue;
            }
            if (placed) {
                ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
                continue;
            }
            const zv_core::ExchangeError* failed = placed.error().exchange_error();
            ASSERT_NE(failed, nullptr) << placed.error().to_string();
            EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
        }
}

// Two fired trigger orders under "t-c1", listed in either order: one naming the order it placed
// by "trade_id", the other naming none, fired as 2002 appeared or half a minute before. 2002 is
// a trigger's when one names it or the other fired as it appeared: never claimed by a plain
// placement under the text whose answer was lost. When neither names it and the other fired long
// before, it is the placement's.
TEST_F(OrderLifeTest, AGateIoPlainPlacementTellsTheOrdersOfTwoTriggersUnderItsText) {
    using Members = std::vector<std::pair<std::string, Value>>;
    const auto fired = [](const char* id, const char* trade_id, double fired_ago) {
        return Members{{"id", Value::number_from_text(id)},
                       {"id_string", Value(std::string(id))},
                       {"status", Value(std::string("finished"))},
                       {"finish_as", Value(std::string("succeeded"))},
                       {"trade_id", Value::number_from_text(trade_id)},
                       {"create_time", gate_seconds(gate_now() - 90)},
                       {"finish_time", gate_seconds(gate_now() - fired_ago)}};
    };
    struct Row {
        const char* named;      // by the first trigger order
        double other_fired_ago;  // the second, naming none
        bool claimed;
    };
    const Row rows[] = {
        {"2002", 30, false},
        {"2005", 0, false},
        {"2002", 0, false},
        {"2005", 30, true},
    };
    for (const Row& row : rows)
        for (const bool named_first : {true, false}) {
            SCOPED_TRACE(fmt::format("one names {}, the other fired {} s before, {} listed first", row.named,
                                     row.other_fired_ago, named_first ? "the naming one" : "the other"));
            std::vector<std::pair<bool, Members>> triggers{{false, fired("1998", row.named, 40)},
                                                           {false, fired("1999", "0", row.other_fired_ago)}};
            if (!named_first) std::swap(triggers[0], triggers[1]);
            auto placed = gate_plain_placement_told(
                {{"id", Value::number_from_text("2002")}, {"create_time", gate_seconds(gate_now())}}, triggers);
            if (row.claimed) {
                ASSERT_TRUE(placed) << placed.error().to_string();
                EXPECT_EQ(placed->exchange_order_id.value, "2002");
                continue;
            }
            if (placed) {
                ADD_FAILURE() << "reported placed as order " << placed->exchange_order_id.value;
                continue;
            }
            const zv_core::ExchangeError* failed = placed.error().exchange_error();
            ASSERT_NE(failed, nullptr) << placed.error().to_string();
            EXPECT_EQ(failed->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << failed->to_string();
        }
}

// Every market of the enum has its order lives in the table, but those named here, each for the
// reason said.
TEST(OrderLifeTable, EveryMarketThatPlacesOrdersHasItsLives) {
    const std::map<Exchange, std::string_view> without{
        {Exchange::BitmartSpotMargin, "no client: nothing can be sent to it"},
        {Exchange::BitmartInverse, "Bitmart documents no coin-margined contracts: it offers its contract list alone"},
        {Exchange::BybitCopyTrade, "its records name no order type and it has no order stream: its placement, list "
                                   "and look-up are rows of the outcome and success tables"},
    };
    std::set<Exchange> covered;
    for (const Life& life : every_life()) covered.insert(life.exchange);
    for (const Exchange exchange : zv_core::all_exchanges()) {
        SCOPED_TRACE(std::string(zv_core::enum_name(exchange)));
        EXPECT_NE(covered.contains(exchange), without.contains(exchange));
    }
}

}  // namespace
