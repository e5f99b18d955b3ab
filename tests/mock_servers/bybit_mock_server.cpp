// korvane_bybit_mock: Bybit's REST host and private stream on 127.0.0.1 as one process, for
// Python tests and offline runs (examples/live_example.py, the README's Trader recipe). It runs
// the same mocks as the C++ tests (BybitMock, BybitWsMock: every REST signature and auth frame
// checked by Bybit's published recipe with their own code), behind the test CA.
//
// Its options, its commands on standard input, what it answers on its own and its limits are
// described in tests/mocks/README.md ("The Bybit stand-in"); --help prints the short form.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/json/json.hpp"
#include "support/bybit_mock.hpp"
#include "support/bybit_ws_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace json = base::json;
using namespace korvane_test;

namespace {

std::string text_of(const json::Value& body, std::string_view key, std::string fallback = "") {
    const json::Value* v = body.find(key);
    if (v == nullptr) return fallback;
    if (auto s = v->as_string()) return std::string(*s);
    if (v->is_number()) return v->number_text();
    return fallback;
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Whether `symbol` of `category` settles in `coin` ("": any coin): a linear contract in its
/// quote coin (BTCUSDT in USDT), an inverse one in its base coin (BTCUSD in BTC).
bool settles_in(const std::string& category, const std::string& symbol, const std::string& coin) {
    if (coin.empty()) return true;
    if (category == "inverse") return symbol.starts_with(coin);
    return symbol.ends_with(coin);
}

struct Position {
    base::Decimal size;  // signed: positive long, negative short; exact, as Bybit's decimals are
    double entry = 0;
};

/// An instrument the stand-in lists, and by which it checks orders: its lot (Bybit's
/// `minOrderQty`, also its `qtyStep` or, on spot, `basePrecision`), its largest quantity
/// (`maxOrderQty`) and its tick.
struct Listed {
    std::string_view category, symbol, base, quote, lot, max_qty, tick;
};
constexpr Listed kListed[] = {
    {"linear", "BTCUSDT", "BTC", "USDT", "0.001", "100", "0.10"},
    {"linear", "ETHUSDT", "ETH", "USDT", "0.01", "1000", "0.01"},
    {"spot", "BTCUSDT", "BTC", "USDT", "0.000001", "100", "0.01"},
};

const Listed* listed(std::string_view category, std::string_view symbol) {
    for (const Listed& instrument : kListed)
        if (instrument.category == category && instrument.symbol == symbol) return &instrument;
    return nullptr;
}

base::Decimal decimal_of(const std::string& text) {
    auto number = base::Decimal::from_string(text);
    return number ? *number : base::Decimal();
}

/// A quantity as Bybit's limit texts write it: in units of 10^-8.
std::string in_e8(const base::Decimal& quantity) {
    return (quantity * base::Decimal::from_u64(100'000'000)).trunc().to_string();
}

/// The members of Bybit's create-order request (POST /v5/order/create).
constexpr std::string_view create_members[] = {
    "category",     "symbol",       "isLeverage",   "side",          "orderType",   "qty",
    "marketUnit",   "slippageToleranceType",        "slippageTolerance",            "price",
    "triggerDirection",             "orderFilter",  "triggerPrice",  "triggerBy",   "orderIv",
    "timeInForce",  "positionIdx",  "orderLinkId",  "takeProfit",    "stopLoss",    "tpTriggerBy",
    "slTriggerBy",  "reduceOnly",   "closeOnTrigger", "smpType",     "mmp",         "tpslMode",
    "tpLimitPrice", "slLimitPrice", "tpOrderType",  "slOrderType",   "bboSideType", "bboLevel",
};

MockReply refused(long code, std::string_view message) { return MockReply::text(200, bybit_error(code, message)); }

/// Whether the decimal text is a number above zero.
bool above_zero(const std::string& text) {
    auto number = base::Decimal::from_string(text);
    return number && *number > base::Decimal::from_u64(0);
}

/// Whether the decimal text `price` (or a quantity) is a whole number of `tick`s.
bool on_tick(const std::string& price, std::string_view tick) {
    auto p = base::Decimal::from_string(price);
    auto t = base::Decimal::from_string(tick);
    if (!p || !t || t->is_zero()) return false;
    auto steps = p->checked_div(*t);
    return steps && steps->trunc() == *steps;
}

class LiveBybit {
public:
    LiveBybit(std::string key, std::string secret, std::string balance, MockHttpsServer::Options rest_options,
              WsMockServer::Options stream_options)
        : rest_(key, secret, std::move(rest_options)),
          stream_(key, secret, std::move(stream_options)),
          balance_(std::move(balance)) {
        serve_instruments();
        rest_.route("/v5/order/create", [this](const RecordedRequest& r) { return create_order(r); });
        rest_.route("/v5/position/list", [this](const RecordedRequest& r) { return positions(r); });
        rest_.reply("/v5/account/wallet-balance", bybit_ok(wallet()));
        rest_.route("/v5/order/realtime", [this](const RecordedRequest& r) { return open_orders(r); });
        rest_.route("/v5/order/history", [this](const RecordedRequest& r) { return order_history(r); });
        rest_.route("/v5/order/cancel", [this](const RecordedRequest& r) { return cancel_order(r); });
        rest_.route("/v5/order/cancel-all", [this](const RecordedRequest& r) { return cancel_all_orders(r); });
        outbox_thread_ = std::thread([this] { send_queued(); });
    }
    ~LiveBybit() { stop(); }

    std::string connect_to() {
        auto& server = rest_.server();
        return server.connect_to("api.bybit.com") + "," + server.connect_to("api-testnet.bybit.com") + "," +
               stream_.connect_to_text();
    }

    std::string requests_json() const {
        json::Value list = json::Value::array();
        for (const auto& r : rest_.requests()) {
            json::Value entry = json::Value::object();
            entry.push("method", r.method);
            entry.push("target", r.target);
            entry.push("body", r.body);
            entry.push("referer", std::string(r.header("Referer").value_or("")));
            list.push_back(std::move(entry));
        }
        return json::write(list);
    }

    std::string failures_json() const {
        json::Value out = json::Value::object();
        json::Value rest = json::Value::array(), auth = json::Value::array();
        for (auto& f : rest_.signature_failures()) rest.push_back(f);
        for (auto& f : stream_.auth_failures()) auth.push_back(f);
        out.push("rest", std::move(rest));
        out.push("auth", std::move(auth));
        return json::write(out);
    }

    std::string stream_json() {
        json::Value out = json::Value::object();
        auto& server = stream_.server();
        const std::size_t connections = server.connections();
        out.push("connections", static_cast<std::uint64_t>(connections));
        out.push("open", connections > 0 && server.is_open());
        out.push("open_connections", static_cast<std::uint64_t>(server.open_connections()));
        json::Value frames = json::Value::array();
        for (std::size_t c = 1; c <= connections; ++c)
            for (const auto& m : server.received(c))
                if (m.kind == zv_core::client::ws::MessageKind::Text) frames.push_back(m.payload);
        out.push("frames", std::move(frames));
        return json::write(out);
    }

    /// Sends a frame on the latest stream connection; it waits for a first connection (10 s at
    /// most), but never past the stand-in's end.
    void push(std::string text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stream_.server().connections() == 0) {
            if (stopping_ || std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stream_.push(std::move(text));
    }

    /// Ends the frames still to be sent, before the servers go.
    void stop() {
        stopping_ = true;
        while (in_flight_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard lock(outbox_mutex_);
            closing_ = true;
        }
        outbox_ready_.notify_one();
        if (outbox_thread_.joinable()) outbox_thread_.join();
    }
    void reply(std::string path, std::string body, unsigned status = 200) {
        rest_.reply(std::move(path), std::move(body), status);
    }
    /// Leaves every later request for `path` unanswered, its connection open until the client
    /// closes it.
    void stall(std::string path) {
        rest_.route(std::move(path), [](const RecordedRequest&) { return MockReply::stalled(); });
    }
    std::string rest_json() {
        json::Value out = json::Value::object();
        out.push("accepted", static_cast<std::uint64_t>(rest_.server().connections_accepted()));
        out.push("closed", static_cast<std::uint64_t>(rest_.server().connections_closed()));
        return json::write(out);
    }
    void refuse_streams(bool refuse) { stream_.refuse_connections(refuse); }
    void drop_stream() { stream_.drop(); }

private:
    void serve_instruments() {
        std::map<std::string, std::string> pages;
        for (const Listed& i : kListed) {
            std::string& page = pages[std::string(i.category)];
            page += (page.empty() ? "" : ",") +
                    (i.category == "spot"
                         ? bybit_spot_instrument(i.symbol, i.base, i.quote, i.lot, i.max_qty, "1", "1000000",
                                                 "0.00000001", i.tick)
                         : bybit_linear_instrument(i.symbol, i.base, i.quote, i.lot, i.max_qty, i.tick));
        }
        for (auto& [category, page] : pages) rest_.serve_instruments(category, {std::move(page)});
    }

    std::string wallet() const {
        return fmt::format(
            R"({{"list":[{{"accountType":"UNIFIED","accountIMRate":"0","accountMMRate":"0","totalEquity":"{0}",)"
            R"("totalWalletBalance":"{0}","totalMarginBalance":"{0}","totalAvailableBalance":"{0}","totalPerpUPL":"0",)"
            R"("totalInitialMargin":"0","totalMaintenanceMargin":"0","coin":[{{"coin":"USDT","equity":"{0}",)"
            R"("usdValue":"{0}","walletBalance":"{0}","borrowAmount":"","availableToBorrow":"",)"
            R"("availableToWithdraw":"{0}","accruedInterest":"","totalOrderIM":"0","totalPositionIM":"0",)"
            R"("totalPositionMM":"0","unrealisedPnl":"0","cumRealisedPnl":"0"}}]}}]}})",
            balance_);
    }

    struct Order {
        std::string category, id, link, symbol, side, qty, price, type, tif;
        bool reduce_only = false;
        std::string position_idx;
        long long created = 0;
        /// A conditional order's trigger and its direction (1: on a rise to it, 2: on a fall);
        /// empty for an ordinary order.
        std::string trigger;
        int direction = 0;
        /// Bybit's kind of order: "Order", or "StopOrder" for a conditional one.
        std::string filter = "Order";
        /// The last price when a conditional order was placed. A conditional market order has no
        /// price of its own: Bybit lists it with the empty text, as here.
        std::string last_on_created;
        /// "Filled" once it has filled; empty while it rests.
        std::string status;
        /// The price it filled at: a resting limit's own, a taker's the book's (the last price
        /// of its market); empty until it fills.
        std::string avg_price;
        /// A spot market order's "marketUnit": "baseCoin", "quoteCoin" or "" (Bybit's default: a
        /// buy's "qty" in the quote coin, a sell's in the base coin).
        std::string market_unit;
        /// Why Bybit closed it unfilled on its own (docs/v5/enum "rejectReason"): an IOC limit
        /// with nothing to take is "EC_NoImmediateQtyToFill", a FOK one "EC_CancelForNoFullFill".
        std::string reject_reason = "EC_NoError";
        bool conditional() const { return !trigger.empty(); }
    };

    // The resting orders of `category` and `symbol` ("": every symbol) named by `id` or `link`
    // (both "": all of them), taken out of the book when `take`.
    /// Queues the stand-in's own push of `o` in `status`, to go `after` from now but never before
    /// a frame queued earlier, so an order's statuses go out in the order Bybit sends them (a
    /// stop's Untriggered before its Triggered, however soon it fires).
    void queue_push(const Order& o, std::string_view status, std::chrono::milliseconds after) {
        {
            std::lock_guard lock(outbox_mutex_);
            outbox_.push_back({std::chrono::steady_clock::now() + after, order_frame(o, status), o.category});
            ++in_flight_;
        }
        outbox_ready_.notify_one();
    }

    /// The outbox's thread: each frame at its time, in the order queued, to every connection
    /// subscribed to "order" or "order.<category>" (as on Bybit, each connection that follows
    /// the orders gets them); before any connection has subscribed, a frame waits for one (10 s
    /// at most, never past the stand-in's end).
    void send_queued() {
        std::unique_lock lock(outbox_mutex_);
        while (true) {
            outbox_ready_.wait(lock, [this] { return !outbox_.empty() || closing_; });
            if (outbox_.empty()) return;
            const Queued next = outbox_.front();  // the later ones wait behind it
            lock.unlock();
            std::this_thread::sleep_until(next.due);
            const std::vector<std::string> topics{"order", "order." + next.category};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (stream_.push_to_subscribers(next.frame, topics) == 0 && !stopping_ &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
            outbox_.pop_front();
            --in_flight_;
        }
    }

    /// What Bybit refuses in a placement, checked before anything is taken.
    std::optional<MockReply> refusal_of(const json::Value& body, const std::string& category) {
        if (!body.is_object()) return refused(10001, "params error: body is not a JSON object");
        for (const auto& member : body.members())
            if (std::find(std::begin(create_members), std::end(create_members), member.key) == std::end(create_members))
                return refused(10001, fmt::format("params error: unknown parameter {}", member.key));
        if (text_of(body, "qty").empty()) return refused(10001, "Param validation for 'qty' failed on the 'required' tag");
        if (!above_zero(text_of(body, "qty"))) return refused(10001, "params error: qty must be greater than 0");
        const std::string type = text_of(body, "orderType");
        if (type != "Market" && type != "Limit") return refused(10001, "params error: OrderType invalid");
        if (auto refusal = quantity_refusal(body, category, type)) return refusal;
        for (const char* key : {"price", "triggerPrice"}) {
            const std::string price = text_of(body, key);
            if (!price.empty() && !above_zero(price))
                return refused(10001, fmt::format("params error: {} must be greater than 0", key));
        }
        for (const char* flag : {"reduceOnly", "closeOnTrigger", "mmp"})
            if (const json::Value* v = body.find(flag); v != nullptr && !v->is_bool())
                return refused(10001, fmt::format("params error: json: cannot unmarshal {} into Go struct field "
                                                  ".{} of type bool",
                                                  v->is_string() ? "string" : "number", flag));
        const std::string tick = tick_of(category, text_of(body, "symbol"));
        for (const char* key : {"price", "triggerPrice"}) {
            const std::string price = text_of(body, key);
            if (price.empty() || tick.empty() || on_tick(price, tick)) continue;
            if (category == "spot") return refused(170134, "Order price decimal too long.");
            return refused(10001, fmt::format("params error: {} {} is not a multiple of the tick size {}", key, price,
                                              tick));
        }
        // Bybit's v5 error codes (docs/v5/error): an orderLinkId of an open order is refused 110072
        // "OrderLinkedID is duplicate"; a positionIdx of either hedge side on a one-way account
        // (this stand-in's, as Bybit's default) and a take profit or stop loss on the wrong side
        // of the price are parameter errors, 10001.
        const std::string link = text_of(body, "orderLinkId");
        if (!link.empty()) {
            std::lock_guard lock(mutex_);
            for (const Order& open : resting_)
                if (open.link == link) return refused(110072, "OrderLinkedID is duplicate");
        }
        const std::string position_idx = text_of(body, "positionIdx");
        if (category != "spot" && (position_idx == "1" || position_idx == "2"))
            return refused(10001, "position idx not match position mode");
        if (category != "spot") {
            const std::string symbol = text_of(body, "symbol");
            const bool buy = text_of(body, "side") == "Buy";
            const std::string priced = text_of(body, "price");
            const std::string base = !priced.empty() && type == "Limit" ? priced : last_price(category, symbol);
            const double at = std::strtod(base.c_str(), nullptr);
            for (const char* key : {"takeProfit", "stopLoss"}) {
                const std::string level = text_of(body, key);
                if (level.empty()) continue;
                const bool above = std::strtod(level.c_str(), nullptr) > at;
                const bool take_profit = std::string_view(key) == "takeProfit";
                // A long's take profit lies above its price and its stop loss below; a short's the other way.
                if (above == (buy == take_profit)) continue;
                return refused(10001, fmt::format("{}:{} set for {} position should be {} than base_price:{}",
                                                  take_profit ? "TakeProfit" : "StopLoss", level,
                                                  buy ? "Buy" : "Sell", above ? "lower" : "higher", base));
            }
        }
        const std::string trigger = text_of(body, "triggerPrice");
        if (!trigger.empty() && category != "spot") {
            const std::string direction = text_of(body, "triggerDirection");
            const double at = std::strtod(trigger.c_str(), nullptr);
            const std::string current = last_price(category, text_of(body, "symbol"));
            const double last = std::strtod(current.c_str(), nullptr);
            if (direction != "1" && direction != "2")
                return refused(10001, "params error: triggerDirection is required for a conditional order");
            if (direction == "1" && at <= last)
                return refused(110092, fmt::format("expect Rising, but trigger_price[{}] <= current[{}]", trigger,
                                                   current));
            if (direction == "2" && at >= last)
                return refused(110093, fmt::format("expect Falling, but trigger_price[{}] >= current[{}]", trigger,
                                                   current));
        }
        return std::nullopt;
    }

    /// A quantity off the instrument's lot filter, refused as Bybit refuses it (docs/v5/error):
    /// on spot by its own codes, on the futures as a parameter error, 10001, the text naming the
    /// limit passed in units of 10^-8. The smallest first, then the largest, then the step. A spot
    /// market order's amount of the quote coin is no base quantity: it is not checked here.
    static std::optional<MockReply> quantity_refusal(const json::Value& body, const std::string& category,
                                                     const std::string& type) {
        const Listed* instrument = listed(category, text_of(body, "symbol"));
        if (instrument == nullptr) return std::nullopt;
        const std::string unit = text_of(body, "marketUnit");
        const bool in_quote = unit == "quoteCoin" || (unit.empty() && text_of(body, "side") == "Buy");
        if (category == "spot" && type == "Market" && in_quote) return std::nullopt;
        const std::string qty = text_of(body, "qty");
        const base::Decimal quantity = decimal_of(qty), lot = decimal_of(std::string(instrument->lot)),
                            most = decimal_of(std::string(instrument->max_qty));
        const bool spot = category == "spot";
        if (quantity < lot)
            return spot ? refused(170136, "Order quantity lower than the minimum.")
                        : refused(10001, fmt::format("The number of contracts exceeds minimum limit allowed: too small, "
                                                     "order_qty:{} < min_qty:{}",
                                                     in_e8(quantity), in_e8(lot)));
        if (quantity > most)
            return spot ? refused(170135, "Order quantity too large.")
                        : refused(10001, fmt::format("The number of contracts exceeds maximum limit allowed: too large, "
                                                     "order_qty:{} > max_qty:{}",
                                                     in_e8(quantity), in_e8(most)));
        if (!on_tick(qty, instrument->lot))
            return spot ? refused(170137, "Order volume decimal too long") : refused(10001, "params error: Qty invalid");
        return std::nullopt;
    }

    MockReply create_order(const RecordedRequest& request) {
        auto parsed = json::parse(request.body);
        if (!parsed) return MockReply::text(200, bybit_error(10001, "params error: body is not JSON"));
        const json::Value& body = *parsed;
        const std::string category = text_of(body, "category", "linear");
        if (auto refusal = refusal_of(body, category)) return *refusal;
        const std::string id = fmt::format("{}", ++order_count_ + 1000);
        const std::string link = text_of(body, "orderLinkId");
        const std::string symbol = text_of(body, "symbol");
        const std::string price = text_of(body, "price");
        const auto reply = MockReply::text(200, bybit_ok(fmt::format(R"({{"orderId":"{}","orderLinkId":"{}"}})", id, link)));

        Order order;
        order.category = category;
        order.id = id;
        order.link = link;
        order.symbol = symbol;
        order.side = text_of(body, "side");
        order.qty = text_of(body, "qty");
        order.price = price;
        order.type = text_of(body, "orderType", "Market");
        order.tif = text_of(body, "timeInForce", "GTC");
        order.reduce_only = body.find("reduceOnly") && body.find("reduceOnly")->as_bool().value_or(false);
        order.position_idx = text_of(body, "positionIdx", "0");
        order.created = now_ms();
        order.trigger = text_of(body, "triggerPrice");
        order.market_unit = text_of(body, "marketUnit");
        if (order.conditional()) {
            // Spot may name no direction: the trigger's side of the last price gives it.
            const std::string direction = text_of(body, "triggerDirection");
            if (direction == "1" || direction == "2")
                order.direction = direction == "1" ? 1 : 2;
            else
                order.direction = std::strtod(order.trigger.c_str(), nullptr) >=
                                          std::strtod(last_price(category, symbol).c_str(), nullptr)
                                      ? 1
                                      : 2;
            order.filter = category == "spot" ? text_of(body, "orderFilter", "StopOrder") : "StopOrder";
            order.last_on_created = last_price(category, symbol);
            // A conditional order waits for the last price to cross its trigger.
            {
                std::lock_guard lock(mutex_);
                resting_.push_back(order);
            }
            queue_push(order, "Untriggered", std::chrono::milliseconds(50));
            return reply;
        }
        if (order.reduce_only) {
            // Bybit caps a reduce-only order at the position, and refuses one that cannot reduce it.
            auto capped = reducible(order.symbol, order.side, order.qty);
            if (!capped) return refused(110017, "Reduce-only rule not satisfied");
            order.qty = *capped;
        }
        place_now(order, 50);
        // Held answers come late, the order placed all the same (an exchange under load).
        MockReply held = reply;
        held.delay = std::chrono::milliseconds(hold_ms_.load());
        return held;
    }

    /// The part of a reduce-only order of `qty` on `side` that reduces the position of `symbol`:
    /// at most its size; none when the position is flat or on the same side.
    std::optional<std::string> reducible(const std::string& symbol, const std::string& side, const std::string& qty) {
        std::lock_guard lock(mutex_);
        auto it = positions_.find(symbol);
        const base::Decimal held = it == positions_.end() ? base::Decimal() : it->second.size;
        if (held.is_zero() || !held.is_negative() == (side == "Buy")) return std::nullopt;
        if (decimal_of(qty) <= held.abs()) return qty;
        return held.abs().normalize().to_string();
    }

    /// Whether a limit order would take at once: a buy at or above the last price of its market, a
    /// sell at or below it.
    bool crosses(const Order& order) {
        const double price = std::strtod(order.price.c_str(), nullptr);
        const double last = std::strtod(last_price(order.category, order.symbol).c_str(), nullptr);
        return order.side == "Buy" ? price >= last : price <= last;
    }

    /// An order as it meets the book (the last price of its market, the stand-in having no book
    /// of its own): a post-only or GTC limit that does not cross rests; a post-only limit that
    /// would cross is cancelled unfilled, as it would take liquidity (Bybit's create-order page,
    /// PostOnly), and so is an IOC or FOK limit that does not cross; every other takes at once, at
    /// the book's price (a crossing limit too: a buy at 40000 with the market at 30000 buys at
    /// 30000).
    void place_now(Order order, int first_push_ms) {
        const std::string book = last_price(order.category, order.symbol);
        if (order.price.empty() || order.price == "0") order.price = book;
        // A spot market order whose "qty" is in the quote coin buys or sells what that amount
        // comes to at the price it fills at.
        const bool in_quote = order.market_unit == "quoteCoin" || (order.market_unit.empty() && order.side == "Buy");
        if (order.category == "spot" && order.type == "Market" && in_quote)
            order.qty = fmt::format("{}", std::strtod(order.qty.c_str(), nullptr) /
                                              std::strtod(order.price.c_str(), nullptr));
        const bool limit = order.type == "Limit";
        const bool crossing = limit && crosses(order);
        const bool maker = order.tif == "PostOnly";
        const bool rests = limit && !crossing && (maker || order.tif == "GTC");
        // Bybit's rejectReason of each (docs/v5/enum).
        const char* cancelled_for = nullptr;
        if (limit && maker && crossing)
            cancelled_for = "EC_PostOnlyWillTakeLiquidity";
        else if (limit && !crossing && !rests)
            cancelled_for = order.tif == "FOK" ? "EC_CancelForNoFullFill" : "EC_NoImmediateQtyToFill";
        if (rests) {
            std::lock_guard lock(mutex_);
            resting_.push_back(order);
        } else if (cancelled_for != nullptr) {
            order.status = "Cancelled";
            order.reject_reason = cancelled_for;
            std::lock_guard lock(mutex_);
            closed_.push_back(order);
        } else {
            order = fill_now(std::move(order), book);
        }
        // The stream frames follow the REST answer, as on the exchange, and carry what was done.
        queue_push(order, "New", std::chrono::milliseconds(first_push_ms));
        if (!rests) queue_push(order, order.status, std::chrono::milliseconds(first_push_ms + 50));
    }

    /// Fills `order` at `at`, booking it and listing it closed; `at` becomes its market's last
    /// price. A reduce-only order (a triggered stop's: a plain one is capped when placed) fills no
    /// more than the position it reduces; with nothing to reduce it is cancelled unfilled.
    Order fill_now(Order order, const std::string& at) {
        order.status = "Filled";
        order.avg_price = at;
        if (order.reduce_only) {
            auto capped = reducible(order.symbol, order.side, order.qty);
            if (capped) fill(order, *capped);
            if (capped) order.qty = *capped;
            if (!capped) order.status = "Cancelled";
        } else {
            fill(order, order.qty);
        }
        std::lock_guard lock(mutex_);
        if (order.status == "Filled") last_prices_[market_of(order.category, order.symbol)] = at;
        if (order.status != "Filled") order.avg_price.clear();
        closed_.push_back(order);
        return order;
    }

public:
    void hold_creates(int ms) { hold_ms_ = ms; }
    void hold_cancels(int ms) { hold_cancels_ms_ = ms; }

    /// Moves the last price of `symbol` in each of `categories` (each its own market, as on
    /// Bybit: spot BTCUSDT is not linear BTCUSDT): each conditional order it crosses in its
    /// direction is triggered and placed, and each resting limit it reaches (a buy's price or
    /// above, a sell's or below) fills, at its own price. The ids of the triggered orders.
    std::vector<std::string> move_price(const std::vector<std::string>& categories, const std::string& symbol,
                                        const std::string& price) {
        const double at = std::strtod(price.c_str(), nullptr);
        std::vector<Order> triggered, reached;
        {
            std::lock_guard lock(mutex_);
            for (const std::string& category : categories) last_prices_[market_of(category, symbol)] = price;
            for (auto it = resting_.begin(); it != resting_.end();) {
                const double trigger = std::strtod(it->trigger.c_str(), nullptr);
                const double limit = std::strtod(it->price.c_str(), nullptr);
                const bool moved = std::find(categories.begin(), categories.end(), it->category) != categories.end();
                const bool crossed = it->symbol == symbol && moved && (it->conditional()
                                                                  ? (it->direction == 1 ? at >= trigger : at <= trigger)
                                                                  : (it->side == "Buy" ? at <= limit : at >= limit));
                if (!crossed) {
                    ++it;
                    continue;
                }
                (it->conditional() ? triggered : reached).push_back(*it);
                it = resting_.erase(it);
            }
        }
        // A resting limit the price reaches fills at its price.
        for (Order& order : reached) {
            const std::string limit = order.price;
            queue_push(fill_now(std::move(order), limit), "Filled", std::chrono::milliseconds(0));
        }
        // The market stands where it was moved to, the limits it passed through filled on its way.
        if (!reached.empty()) {
            std::lock_guard lock(mutex_);
            for (const std::string& category : categories) last_prices_[market_of(category, symbol)] = price;
        }
        std::vector<std::string> ids;
        for (Order& order : triggered) {
            ids.push_back(order.id);
            // A stop fires Untriggered -> Triggered -> New -> Filled (Bybit's order statuses,
            // docs/v5/enum "orderStatus": Triggered is the passing state from Untriggered to New).
            queue_push(order, "Triggered", std::chrono::milliseconds(0));
            order.trigger.clear();
            order.filter = "Order";
            place_now(order, 20);
        }
        return ids;
    }

private:
    /// The tick of the instrument `symbol` of `category`; empty when the stand-in lists none.
    static std::string tick_of(const std::string& category, const std::string& symbol) {
        const Listed* instrument = listed(category, symbol);
        return instrument == nullptr ? "" : std::string(instrument->tick);
    }

    // `filter` "" takes every kind of order, else only those of that kind.
    std::vector<Order> resting(const std::string& category, const std::string& symbol, const std::string& id,
                               const std::string& link, bool take, const std::string& settle_coin = "",
                               const std::string& filter = "") {
        std::vector<Order> found;
        std::lock_guard lock(mutex_);
        for (auto it = resting_.begin(); it != resting_.end();) {
            const bool named = (id.empty() || it->id == id) && (link.empty() || it->link == link);
            if (it->category == category && (symbol.empty() || it->symbol == symbol) && named &&
                settles_in(category, it->symbol, settle_coin) && (filter.empty() || it->filter == filter)) {
                found.push_back(*it);
                if (take) {
                    it = resting_.erase(it);
                    continue;
                }
            }
            ++it;
        }
        return found;
    }

    /// Bybit's realtime list (docs/v5/order/open-order): the open orders by default (openOnly
    /// 0); with openOnly 1 (a unified account's value; 2 is UTA 1.0 inverse's and a classic
    /// account's, taken here alike) the most recent 500 closed ones alone, newest first.
    MockReply open_orders(const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        const std::string category = query_value(query, "category");
        const std::string open_only = query_value(query, "openOnly");
        json::Value list = json::Value::array();
        if (open_only != "1" && open_only != "2") {
            for (const Order& o : resting(category, query_value(query, "symbol"), query_value(query, "orderId"),
                                          query_value(query, "orderLinkId"), false, query_value(query, "settleCoin"),
                                          query_value(query, "orderFilter")))
                list.push_back(open_order_record(o));
        } else {
            std::vector<Order> closed = closed_orders(query);
            if (closed.size() > 500) closed.resize(500);
            for (const Order& o : closed) list.push_back(open_order_record(o));
        }
        return order_page(category, std::move(list));
    }

    /// Bybit's order history (docs/v5/order/order-list), of a unified account: its closed orders
    /// (filled, cancelled), newest first; its open ones are in the realtime list alone.
    MockReply order_history(const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        json::Value list = json::Value::array();
        for (const Order& o : closed_orders(query)) list.push_back(open_order_record(o));
        return order_page(query_value(query, "category"), std::move(list));
    }

    /// The closed orders the query names (its category, and its symbol, orderId, orderLinkId,
    /// settleCoin and orderFilter where it gives them), the newest first.
    std::vector<Order> closed_orders(const std::string& query) {
        const std::string category = query_value(query, "category"), symbol = query_value(query, "symbol");
        const std::string id = query_value(query, "orderId"), link = query_value(query, "orderLinkId");
        const std::string settle_coin = query_value(query, "settleCoin"), filter = query_value(query, "orderFilter");
        std::vector<Order> found;
        std::lock_guard lock(mutex_);
        for (auto it = closed_.rbegin(); it != closed_.rend(); ++it)
            if (it->category == category && (symbol.empty() || it->symbol == symbol) && (id.empty() || it->id == id) &&
                (link.empty() || it->link == link) && settles_in(category, it->symbol, settle_coin) &&
                (filter.empty() || it->filter == filter))
                found.push_back(*it);
        std::stable_sort(found.begin(), found.end(),
                         [](const Order& a, const Order& b) { return a.created > b.created; });
        return found;
    }

    static MockReply order_page(const std::string& category, json::Value list) {
        json::Value result = json::Value::object();
        result.push("category", category);
        result.push("list", std::move(list));
        result.push("nextPageCursor", "");
        return MockReply::text(200, bybit_ok(json::write(result)));
    }

    MockReply cancel_order(const RecordedRequest& request) {
        // Held answers come late, the cancel carried out (or refused) all the same.
        MockReply reply = cancel_order_now(request);
        reply.delay = std::chrono::milliseconds(hold_cancels_ms_.load());
        return reply;
    }

    MockReply cancel_order_now(const RecordedRequest& request) {
        auto parsed = json::parse(request.body);
        if (!parsed) return MockReply::text(200, bybit_error(10001, "params error: body is not JSON"));
        const std::string id = text_of(*parsed, "orderId"), link = text_of(*parsed, "orderLinkId");
        if (id.empty() && link.empty())
            return MockReply::text(200, bybit_error(10001, "params error: orderId or orderLinkId is required"));
        const std::string category = text_of(*parsed, "category", "linear");
        // On spot a cancel reaches the kind of order it names, the ordinary ones by default.
        const std::string filter = category == "spot" ? text_of(*parsed, "orderFilter", "Order") : "";
        auto cancelled = resting(category, text_of(*parsed, "symbol"), id, link, true, "", filter);
        if (cancelled.empty() && category == "spot") return refused(170213, "Order does not exist.");
        if (cancelled.empty()) return MockReply::text(200, bybit_error(110001, "order not exists or too late to cancel"));
        push_cancelled(cancelled);
        return MockReply::text(200, bybit_ok(id_pair(cancelled.front())));
    }

    MockReply cancel_all_orders(const RecordedRequest& request) {
        auto parsed = json::parse(request.body);
        if (!parsed) return MockReply::text(200, bybit_error(10001, "params error: body is not JSON"));
        const std::string category = text_of(*parsed, "category", "linear");
        const std::string symbol = text_of(*parsed, "symbol"), settle_coin = text_of(*parsed, "settleCoin");
        if ((category == "linear" || category == "inverse") && symbol.empty() && settle_coin.empty() &&
            text_of(*parsed, "baseCoin").empty())
            return refused(10001, "params error: either symbol, baseCoin or settleCoin is required");
        // Spot cancels the ordinary orders unless told another kind; the futures every kind.
        const std::string filter = text_of(*parsed, "orderFilter", category == "spot" ? "Order" : "");
        auto cancelled = resting(category, symbol, "", "", true, settle_coin, filter);
        std::string list;
        for (const Order& o : cancelled) list += (list.empty() ? "" : ",") + id_pair(o);
        push_cancelled(cancelled);
        return MockReply::text(200, bybit_ok(fmt::format(R"({{"list":[{}],"success":"1"}})", list)));
    }

    static std::string id_pair(const Order& o) {
        json::Value pair = json::Value::object();
        pair.push("orderId", o.id);
        pair.push("orderLinkId", o.link);
        return json::write(pair);
    }

    /// Closes the orders cancelled: listed among the closed ones, their Cancelled frames queued.
    void push_cancelled(std::vector<Order> orders) {
        for (Order& o : orders) {
            queue_push(o, "Cancelled", std::chrono::milliseconds(50));
            o.status = "Cancelled";
            std::lock_guard lock(mutex_);
            closed_.push_back(std::move(o));
        }
    }

    // An order as /v5/order/realtime and /v5/order/history list it: a closed one with nothing
    // left, a filled one at its price.
    static json::Value open_order_record(const Order& o) {
        const bool filled = o.status == "Filled";
        json::Value order = json::Value::object();
        auto put = [&](std::string key, json::Value v) { order.push(std::move(key), std::move(v)); };
        put("symbol", o.symbol);
        put("orderType", o.type);
        put("orderLinkId", o.link);
        put("slLimitPrice", "0");
        put("orderId", o.id);
        put("cancelType", "UNKNOWN");
        put("avgPrice", filled ? o.avg_price : "");
        put("stopOrderType", o.conditional() ? "Stop" : "");
        put("lastPriceOnCreated", o.conditional() ? o.last_on_created : o.price);
        put("orderStatus", !o.status.empty() ? o.status : o.conditional() ? "Untriggered" : "New");
        put("createType", "CreateByUser");
        put("takeProfit", "");
        put("cumExecValue", "0");
        put("tpslMode", "");
        put("smpType", "None");
        put("triggerDirection", o.direction);
        put("blockTradeId", "");
        put("cumFeeDetail", json::Value::object());
        put("isLeverage", "");
        put("rejectReason", o.reject_reason);
        put("price", o.price);
        put("orderIv", "");
        put("createdTime", std::to_string(o.created));
        put("tpTriggerBy", "");
        put("positionIdx", json::Value::number_from_text(o.position_idx.empty() ? "0" : o.position_idx));
        put("timeInForce", o.tif);
        put("leavesValue", !o.status.empty() ? "0"
                                             : fmt::format("{}", std::strtod(o.qty.c_str(), nullptr) *
                                                                     std::strtod(o.price.c_str(), nullptr)));
        put("updatedTime", std::to_string(o.created));
        put("side", o.side);
        put("smpGroup", 0);
        put("triggerPrice", o.trigger);
        put("tpLimitPrice", "0");
        put("cumExecFee", "0");
        put("leavesQty", o.status.empty() ? o.qty : "0");
        put("slTriggerBy", "");
        put("closeOnTrigger", false);
        put("placeType", "");
        put("cumExecQty", filled ? o.qty : "0");
        put("reduceOnly", o.reduce_only);
        put("qty", o.qty);
        put("stopLoss", "");
        put("marketUnit", "");
        put("smpOrderId", "");
        put("triggerBy", o.conditional() ? "LastPrice" : "");
        return order;
    }

    std::string order_frame(const Order& o, std::string_view status) {
        const bool filled = status == "Filled";
        const bool cancelled = status == "Cancelled";
        json::Value order = json::Value::object();
        auto put = [&](std::string key, json::Value v) { order.push(std::move(key), std::move(v)); };
        put("category", o.category);
        put("orderId", o.id);
        put("orderLinkId", o.link);
        put("isLeverage", "");
        put("blockTradeId", "");
        put("symbol", o.symbol);
        put("price", o.price);
        put("qty", o.qty);
        put("side", o.side);
        put("positionIdx", json::Value::number_from_text(o.position_idx.empty() ? "0" : o.position_idx));
        put("orderStatus", std::string(status));
        // Bybit's cancel types: a reduce-only order with nothing left to reduce is cancelled by it.
        put("cancelType", !cancelled || o.reject_reason != "EC_NoError" ? "UNKNOWN"
                          : o.status == "Cancelled"                      ? "CancelByReduceOnly"
                                                                         : "CancelByUser");
        put("rejectReason", o.reject_reason);
        put("avgPrice", filled ? o.avg_price : "");
        put("leavesQty", filled || cancelled ? "0" : o.qty);
        put("leavesValue", "0");
        put("cumExecQty", filled ? o.qty : "0");
        put("cumExecValue", "0");
        put("cumExecFee", "0");
        put("timeInForce", o.tif);
        put("orderType", o.type);
        put("stopOrderType", o.conditional() ? "Stop" : "");
        put("orderIv", "");
        // The unit of a spot market order's "qty" as it was placed: named, or Bybit's default
        // (the quote coin for a buy, the base coin for a sell); "" on the other orders.
        const bool spot_market = o.category == "spot" && o.type == "Market";
        put("marketUnit", !spot_market ? "" : !o.market_unit.empty() ? o.market_unit
                                           : o.side == "Buy"          ? "quoteCoin"
                                                                      : "baseCoin");
        put("triggerPrice", o.trigger);
        put("takeProfit", "");
        put("stopLoss", "");
        put("tpTriggerBy", "");
        put("slTriggerBy", "");
        put("triggerDirection", o.direction);
        put("triggerBy", o.conditional() ? "LastPrice" : "");
        put("lastPriceOnCreated", o.conditional() ? o.last_on_created : o.price);
        put("reduceOnly", o.reduce_only);
        put("closeOnTrigger", false);
        put("smpType", "None");
        put("smpGroup", 0);
        put("smpOrderId", "");
        put("createdTime", std::to_string(o.created));
        put("updatedTime", std::to_string(filled || cancelled ? o.created + 100 : o.created));
        json::Value frame = json::Value::object();
        frame.push("id", fmt::format("{}-{}", o.id, status));
        frame.push("topic", "order");
        frame.push("creationTime", static_cast<std::uint64_t>(o.created));
        json::Value data = json::Value::array();
        data.push_back(std::move(order));
        frame.push("data", std::move(data));
        return json::write(frame);
    }

    /// The key of a market: a category's symbol.
    static std::string market_of(const std::string& category, const std::string& symbol) {
        return category + " " + symbol;
    }

    /// The last price of `symbol` in `category`: that of its latest fill or the one a test set,
    /// whichever came last; 30000 before either.
    std::string last_price(const std::string& category, const std::string& symbol) {
        std::lock_guard lock(mutex_);
        auto last = last_prices_.find(market_of(category, symbol));
        return last != last_prices_.end() ? last->second : "30000";
    }

    /// Books a fill of `qty` of `order` at the price it filled at into the position of its symbol: a
    /// contract's. A spot fill moves coins, which are no position (and the wallet the stand-in
    /// answers never changes).
    void fill(const Order& order, const std::string& qty) {
        if (order.category == "spot") return;
        const base::Decimal q = order.side == "Sell" ? -decimal_of(qty) : decimal_of(qty);
        const double p = std::strtod(order.avg_price.c_str(), nullptr);
        std::lock_guard lock(mutex_);
        Position& pos = positions_[order.symbol];
        const base::Decimal size = (pos.size + q).normalize();
        const auto weight = [](const base::Decimal& d) { return d.abs().to_f64(); };
        if (size.is_zero()) pos = {};
        else if (pos.size.is_zero() || pos.size.is_negative() != size.is_negative()) pos = {size, p};
        else if (size.abs() > pos.size.abs())
            pos = {size, (pos.entry * weight(pos.size) + p * weight(q)) / weight(size)};
        else pos.size = size;
    }

    MockReply positions(const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        const std::string only_symbol = query_value(query, "symbol"), settle_coin = query_value(query, "settleCoin");
        json::Value list = json::Value::array();
        std::lock_guard lock(mutex_);
        for (const auto& [symbol, pos] : positions_) {
            if (pos.size.is_zero()) continue;
            if ((!only_symbol.empty() && symbol != only_symbol) || !settles_in("linear", symbol, settle_coin)) continue;
            const std::string size = pos.size.abs().to_string(), price = fmt::format("{}", pos.entry);
            const std::string value = fmt::format("{}", pos.size.abs().to_f64() * pos.entry);
            json::Value p = json::Value::object();
            p.push("positionIdx", 0);
            p.push("tradeMode", 0);
            p.push("riskId", 1);
            p.push("riskLimitValue", "2000000");
            p.push("symbol", symbol);
            p.push("side", pos.size.is_negative() ? "Sell" : "Buy");
            p.push("size", size);
            p.push("markPrice", price);
            p.push("avgPrice", price);
            p.push("leverage", "10");
            p.push("positionValue", value);
            p.push("positionIM", "0");
            p.push("positionMM", "0");
            p.push("takeProfit", "");
            p.push("stopLoss", "");
            p.push("trailingStop", "0");
            p.push("unrealisedPnl", "0");
            p.push("cumRealisedPnl", "0");
            p.push("createdTime", "1700000000000");
            p.push("updatedTime", "1700000000000");
            p.push("tpslMode", "Full");
            p.push("liqPrice", "");
            p.push("bustPrice", "");
            list.push_back(std::move(p));
        }
        json::Value result = json::Value::object();
        result.push("category", "linear");
        result.push("list", std::move(list));
        result.push("nextPageCursor", "");
        return MockReply::text(200, bybit_ok(json::write(result)));
    }

    BybitMock rest_;
    BybitWsMock stream_;
    std::string balance_;
    std::atomic<int> order_count_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> in_flight_{0};
    std::mutex mutex_;
    std::map<std::string, Position> positions_;
    std::map<std::string, std::string> last_prices_;  // by market (market_of): a fill's or a test's
    std::vector<Order> resting_;  // open orders, conditional ones included, oldest first
    std::vector<Order> closed_;   // filled and cancelled orders, in the order they closed
    std::atomic<int> hold_ms_{0};          // how late the answers to /v5/order/create come
    std::atomic<int> hold_cancels_ms_{0};  // how late the answers to /v5/order/cancel come
    struct Queued {
        std::chrono::steady_clock::time_point due;
        std::string frame;
        std::string category;
    };
    std::mutex outbox_mutex_;
    std::condition_variable outbox_ready_;
    std::deque<Queued> outbox_;  // the stand-in's own order frames, in the order they go out
    bool closing_ = false;
    std::thread outbox_thread_;  // last: it starts once every other member is made
};

constexpr const char* kUsage = R"(korvane_bybit_mock [--key K] [--secret S] [--balance USDT]
                   [--port P] [--stream-port Q] [--tls-dir DIR]
Bybit's REST host and private stream on 127.0.0.1 (defaults: test-key, test-secret, 10000 USDT,
ephemeral ports, a new test CA). --port and --stream-port fix the REST and stream ports;
--tls-dir keeps the CA and the server certificate in DIR (written on the first start, read on
later ones), so a stand-in started again there is trusted by the same ssl_cert_file.
Prints {"connect_to": ..., "ssl_cert_file": ...}, then answers one JSON line per command read on
standard input: requests, failures, stream, push <json>, reply <path> <body>,
reply-status <status> <path> <body>, hold <ms>, hold-cancels <ms>, stall <path>, rest, price <symbol> <price>, refuse,
accept, drop.
Exits when standard input closes. What each does, and what the mock answers on its own: see
tests/mocks/README.md ("The Bybit stand-in").
)";

}  // namespace

/// A port number given on the command line.
std::optional<std::uint16_t> port_of(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

/// The certificate the stand-in serves and the CA file that trusts it. With a directory: the
/// files kept there (ca.pem, server.pem, server-key.pem), written from a new test CA when absent.
std::optional<std::pair<CertifiedKey, std::string>> tls_files(const std::string& dir) {
    if (dir.empty()) return std::pair{test_server_identity(), trust_test_ca()};
    const std::filesystem::path root(dir);
    const auto ca = root / "ca.pem", cert = root / "server.pem", key = root / "server-key.pem";
    auto ca_pem = read_file(ca), cert_pem = read_file(cert), key_pem = read_file(key);
    if (!ca_pem || !cert_pem || !key_pem) {
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        const CertifiedKey& identity = test_server_identity();
        // The key first and the CA last: a start that finds the CA finds the others.
        if (!write_file(key, identity.private_key_pem) || !write_file(cert, identity.certificate_pem) ||
            !write_file(ca, test_ca().certificate_pem()))
            return std::nullopt;
        return std::pair{identity, ca.string()};
    }
    return std::pair{CertifiedKey{*cert_pem, *key_pem}, ca.string()};
}

int main(int argc, char** argv) {
    std::string key = "test-key", secret = "test-secret", balance = "10000", tls_dir;
    MockHttpsServer::Options rest_options;
    WsMockServer::Options stream_options;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "option %s needs a value\n", flag.c_str());
            return 2;
        }
        if (flag == "--key") key = argv[i + 1];
        else if (flag == "--secret") secret = argv[i + 1];
        else if (flag == "--balance") balance = argv[i + 1];
        else if (flag == "--tls-dir") tls_dir = argv[i + 1];
        else if (flag == "--port" || flag == "--stream-port") {
            const auto port = port_of(argv[i + 1]);
            if (!port) {
                std::fprintf(stderr, "option %s needs a port number, got %s\n", flag.c_str(), argv[i + 1]);
                return 2;
            }
            (flag == "--port" ? rest_options.port : stream_options.port) = *port;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    const auto tls = tls_files(tls_dir);
    if (!tls) {
        std::fprintf(stderr, "cannot write the certificates into %s\n", tls_dir.c_str());
        return 2;
    }
    const std::string ca_file = tls->second;
    rest_options.identity = tls->first;
    stream_options.identity = tls->first;
    std::optional<LiveBybit> started;
    try {
        started.emplace(key, secret, balance, rest_options, stream_options);
    } catch (const std::exception& e) {
        // A port already taken, for one.
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return 1;
    }
    LiveBybit& bybit = *started;
    {
        json::Value hello = json::Value::object();
        hello.push("connect_to", bybit.connect_to());
        hello.push("ssl_cert_file", ca_file);
        std::cout << json::write(hello) << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "requests") std::cout << bybit.requests_json() << std::endl;
        else if (line == "failures") std::cout << bybit.failures_json() << std::endl;
        else if (line == "stream") std::cout << bybit.stream_json() << std::endl;
        else if (line == "rest") std::cout << bybit.rest_json() << std::endl;
        else if (line.rfind("stall ", 0) == 0) {
            bybit.stall(line.substr(6));
            std::cout << R"({"ok":true})" << std::endl;
        }
        else if (line.rfind("push ", 0) == 0) {
            bybit.push(line.substr(5));
            std::cout << R"({"ok":true})" << std::endl;
        } else if (line.rfind("reply ", 0) == 0 && line.find(' ', 6) != std::string::npos) {
            const auto space = line.find(' ', 6);
            bybit.reply(line.substr(6, space - 6), line.substr(space + 1));
            std::cout << R"({"ok":true})" << std::endl;
        } else if (line.rfind("reply-status ", 0) == 0) {
            // reply-status <status> <path> <body>: an answer of any status, a failing one included.
            std::istringstream words(line.substr(13));
            unsigned status = 0;
            std::string path;
            if (words >> status >> path && status >= 100 && status <= 599) {
                std::string body;
                std::getline(words >> std::ws, body);
                bybit.reply(path, body, status);
                std::cout << R"({"ok":true})" << std::endl;
            } else std::cout << R"({"error":"reply-status <status> <path> <body>"})" << std::endl;
        } else if (line.rfind("hold ", 0) == 0) {
            // hold <ms>: the answers to /v5/order/create come <ms> late; the orders are placed at once.
            const std::string ms = line.substr(5);
            if (!ms.empty() && ms.size() < 7 && ms.find_first_not_of("0123456789") == std::string::npos) {
                bybit.hold_creates(std::stoi(ms));
                std::cout << R"({"ok":true})" << std::endl;
            } else std::cout << R"({"error":"hold <ms>"})" << std::endl;
        } else if (line.rfind("hold-cancels ", 0) == 0) {
            // hold-cancels <ms>: the answers to /v5/order/cancel come <ms> late; the cancels are done at once.
            const std::string ms = line.substr(13);
            if (!ms.empty() && ms.size() < 7 && ms.find_first_not_of("0123456789") == std::string::npos) {
                bybit.hold_cancels(std::stoi(ms));
                std::cout << R"({"ok":true})" << std::endl;
            } else std::cout << R"({"error":"hold-cancels <ms>"})" << std::endl;
        } else if (line.rfind("price ", 0) == 0) {
            // price [<category>] <symbol> <last price>: moves the market of that category, or
            // the symbol's in every category; the conditional orders it crosses fire.
            std::istringstream words(line.substr(6));
            std::vector<std::string> given;
            for (std::string word; words >> word;) given.push_back(word);
            std::vector<std::string> categories{"spot", "linear", "inverse", "option"};
            const bool named = given.size() == 3 && std::find(categories.begin(), categories.end(), given[0]) !=
                                                        categories.end();
            if (named) categories = {given[0]};
            if ((given.size() == 2 || named) && base::Decimal::from_string(given.back())) {
                const std::string& symbol = given[given.size() - 2];
                json::Value ids = json::Value::array();
                for (std::string& id : bybit.move_price(categories, symbol, given.back())) ids.push_back(std::move(id));
                json::Value answer = json::Value::object();
                answer.push("ok", true);
                answer.push("triggered", std::move(ids));
                std::cout << json::write(answer) << std::endl;
            } else std::cout << R"({"error":"price [<category>] <symbol> <price>"})" << std::endl;
        } else if (line == "refuse" || line == "accept") {
            bybit.refuse_streams(line == "refuse");
            std::cout << R"({"ok":true})" << std::endl;
        } else if (line == "drop") {
            bybit.drop_stream();
            std::cout << R"({"ok":true})" << std::endl;
        } else std::cout << R"({"error":"unknown command"})" << std::endl;
    }
    bybit.stop();
    return 0;
}
