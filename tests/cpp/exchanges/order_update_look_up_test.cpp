// The latest update of an order looked up by its client id (UnifiedRestClient::get_order_update)
// on each market whose order stream korvane follows beside Bybit: the request the venue
// documents, and the record read into the very update the market's order stream gives for the
// same state (its status, filled quantity in the order's unit, side and reduce-only flag).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/okx/ws/order_updates.hpp"
#include "support/okx_order_pushes.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderStatus;
using zv_core::UnifiedOrderUpdate;

/// Gate.io's record of trigger order `id` under "t-c1" (a sell of 100 contracts when the price
/// falls to 29000), created at `created` and ended at `ended` (seconds) as `status` and
/// `finish_as` say, naming the order it placed by "trade_id" (0 for none).
std::string gate_stop(int id, std::string status, std::string finish_as, int trade_id, double created, double ended) {
    return fmt::format(
        R"({{"id":{},"user":1,"trigger":{{"strategy_type":0,"price_type":0,"price":"29000","rule":2,)"
        R"("expiration":0}},"initial":{{"contract":"BTC_USDT","size":-100,"price":"0","tif":"ioc","text":"t-c1",)"
        R"("is_reduce_only":false,"is_close":false}},"status":"{}","finish_as":"{}","reason":"",)"
        R"("create_time":{},"finish_time":{},"trade_id":{},"me_order_id":0,"order_type":""}})",
        id, status, finish_as, created, ended, trade_id);
}

/// Gate.io's record of plain order `id` under "t-c1", a sell of 100 contracts created at `created`
/// (seconds), open with all of it left or finished filled.
std::string gate_plain(int id, double created, bool filled) {
    return fmt::format(
        R"({{"id":{},"user":1,"contract":"BTC_USDT","size":-100,"left":{},"price":"0","tif":"ioc","text":"t-c1",)"
        R"("status":"{}","finish_as":"{}","fill_price":"29000","is_liq":false,"is_close":false,"iceberg":0,)"
        R"("is_reduce_only":false,"create_time":{:.3f},"biz_info":"-","amend_text":"-","stp_act":"-","stp_id":0}})",
        id, filled ? 0 : -100, filled ? "finished" : "open", filled ? "filled" : "_new", created);
}

/// The records Gate.io holds under one client id, "t-c1", reused by stops and plain orders.
struct ReusedText {
    std::string name;
    std::vector<std::string> open_stops, finished_stops;
    /// The plain order Gate.io gives under the text (GET .../orders/t-c1); none when empty.
    std::string under_text;
    /// The plain orders Gate.io gives by their ids.
    std::map<std::string, std::string> by_id;
    /// The plain order the look-up must give as its own; empty when it must be a stop's.
    std::string own;
};

class OrderUpdateLookUp : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    zv_exchanges::client::RestResult<UnifiedOrderUpdate> look_up(Exchange exchange, const CurrencyPair& pair,
                                                                 const std::string& client_id) {
        const auto& unified = client(exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(korvane_test::wrapped(unified.get_order_update(pair, client_id)));
    }
    /// Looks up "t-c1" on Gate.io's USDT-settled futures as each row's records stand: the update is
    /// the row's own plain order under its own id, or, where the order found was placed by a stop,
    /// a stop under its ids (1041 with the fill of the order it placed, or the stop 1042).
    void check_reused(const std::vector<ReusedText>& rows) {
        const auto stop_type = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
        for (const ReusedText& row : rows) {
            SCOPED_TRACE(row.name);
            const auto listed = [](const std::vector<std::string>& records) {
                std::string out = "[";
                for (const std::string& record : records) out += (out.size() > 1 ? "," : "") + record;
                return out + "]";
            };
            const auto one = [](const std::string& record) {
                return [record](const RecordedRequest&) {
                    return record.empty()
                               ? MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})")
                               : MockReply::text(200, record);
                };
            };
            gate.route("GET", "/api/v4/futures/usdt/orders/t-c1", one(row.under_text));
            for (const std::string id : {"2000", "2001", "3001", "3002"}) {
                const auto it = row.by_id.find(id);
                gate.route("GET", "/api/v4/futures/usdt/orders/" + id, one(it == row.by_id.end() ? "" : it->second));
            }
            gate.route("GET", "/api/v4/futures/usdt/price_orders",
                       [open = listed(row.open_stops), finished = listed(row.finished_stops)](const RecordedRequest& request) {
                           const bool asks_open = request.target.find("status=open") != std::string::npos;
                           return MockReply::text(200, asks_open ? open : finished);
                       });
            auto update = look_up(Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "t-c1");
            ASSERT_TRUE(update) << update.error().to_string();
            EXPECT_EQ(update->client_order_id, "t-c1");
            EXPECT_EQ(update->size, 0.01);
            if (!row.own.empty()) {
                EXPECT_EQ(update->exchange_order_id, row.own) << update->debug();
                EXPECT_NE(update->order_type, stop_type) << update->debug();
                EXPECT_EQ(update->status, OrderStatus::Created) << update->debug();
                EXPECT_EQ(update->filled_size, 0) << update->debug();
                continue;
            }
            EXPECT_EQ(update->order_type, stop_type) << update->debug();
            EXPECT_TRUE(update->exchange_order_id == "1041" || update->exchange_order_id == "1042") << update->debug();
            if (update->exchange_order_id == "1041") {
                EXPECT_EQ(update->status, OrderStatus::Filled) << update->debug();
                EXPECT_NEAR(update->filled_size, 0.01, 1e-12);
            }
        }
    }
    /// Looks up "t-c1" on each of Gate.io's futures markets (USDT- and BTC-settled) where stop 1041
    /// under it fired naming no order it placed and plain order 3001 rests under it, each row's
    /// records (written for BTC_USDT, moved to the market's contract) telling nothing of whether
    /// 1041 placed 3001: the look-up fails, naming both, never giving 3001 as a plain order of its
    /// own nor as the stop's fill.
    void check_placer_unknown(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& rows) {
        struct Market {
            Exchange exchange;
            CurrencyPair pair;
            std::string settle, contract;
        };
        for (const Market& market : {Market{Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "usdt", "BTC_USDT"},
                                     Market{Exchange::GateIoInverse, CurrencyPair("BTC", "USD"), "btc", "BTC_USD"}})
            for (const auto& [name, records] : rows) {
                SCOPED_TRACE(market.settle + ": " + name);
                const auto on_market = [&market](std::string record) {
                    record.replace(record.find("BTC_USDT"), 8, market.contract);
                    return record;
                };
                const std::string stop = on_market(records.first), plain = on_market(records.second);
                const std::string prefix = "/api/v4/futures/" + market.settle;
                const auto one = [plain](const RecordedRequest&) { return MockReply::text(200, plain); };
                gate.route("GET", prefix + "/orders/t-c1", one);
                gate.route("GET", prefix + "/orders/3001", one);
                gate.route("GET", prefix + "/price_orders", [stop](const RecordedRequest& request) {
                    const bool asks_open = request.target.find("status=open") != std::string::npos;
                    return MockReply::text(200, asks_open ? "[]" : "[" + stop + "]");
                });
                auto update = look_up(market.exchange, market.pair, "t-c1");
                if (update) {
                    ADD_FAILURE() << "given as " << update->debug();
                    continue;
                }
                const std::string why = update.error().to_string();
                EXPECT_NE(why.find("3001"), std::string::npos) << why;
                EXPECT_NE(why.find("1041"), std::string::npos) << why;
            }
    }
    /// The GET requests of `path` sent on the mock `requests` since `before` of them.
    static std::vector<std::string> gets_of(const std::vector<RecordedRequest>& requests, std::size_t before,
                                            std::string_view path) {
        std::vector<std::string> out;
        for (std::size_t i = before; i < requests.size(); ++i)
            if (requests[i].method == "GET" && korvane_test::target_path(requests[i].target) == path)
                out.push_back(requests[i].target);
        return out;
    }
};

/// The entry of a push: its "data" element.
std::string data_of(const std::string& push) {
    const auto begin = push.find("[{") + 1;
    return push.substr(begin, push.rfind("}]") + 1 - begin);
}

/// OKX's record of an order (GET /api/v5/trade/order) in the state `push` pushes: the push's
/// entry and the members only the record has.
std::string record_of(const std::string& push) {
    std::string entry = data_of(push);
    entry.insert(entry.size() - 1,
                 R"(,"pnl":"0","fee":"0","feeCcy":"USDT","rebate":"0","rebateCcy":"USDT","source":"",)"
                 R"("category":"normal","cancelSource":"","cancelSourceReason":"","quickMgnType":"",)"
                 R"("tpTriggerPx":"","tpTriggerPxType":"","tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"",)"
                 R"("slOrdPx":"")");
    return entry;
}

// OKX: GET /api/v5/trade/order by "instId" and "clOrdId" (https://www.okx.com/docs-v5/en/#order-book-trading-trade-get-order-details),
// whose record carries the members of an "orders" push: the update is the one the order stream's
// reader makes of the same record pushed, in every state, on each market (the swaps in contracts).
TEST_F(OrderUpdateLookUp, AnOkxOrderIsLookedUpAndReadAsItsOrderStreamReadsIt) {
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string inst_id, inst_type;
    };
    const std::vector<Market> markets{
        {Exchange::OkxLinear, CurrencyPair("BTC", "USDT"), "BTC-USDT-SWAP", "SWAP"},
        {Exchange::OkxInverse, CurrencyPair("BTC", "USD"), "BTC-USD-SWAP", "SWAP"},
        {Exchange::OkxSpot, CurrencyPair("BTC", "USDT"), "BTC-USDT", "SPOT"},
        {Exchange::OkxSpotMargin, CurrencyPair("BTC", "USDT"), "BTC-USDT", "MARGIN"},
    };
    struct State {
        const char* state;
        const char* filled;
        OrderStatus expected;
    };
    const std::vector<State> states{{"live", "0", OrderStatus::Created},
                                    {"partially_filled", "2", OrderStatus::PartiallyFilled},
                                    {"filled", "5", OrderStatus::Filled},
                                    {"canceled", "2", OrderStatus::PartiallyFilledCancelled},
                                    {"canceled", "0", OrderStatus::Cancelled},
                                    {"mmp_canceled", "0", OrderStatus::Cancelled}};
    int n = 0;
    for (const Market& market : markets) {
        auto infos = *runner.run(korvane_test::wrapped(client(market.exchange).get_symbol_info(market.pair, std::nullopt)));
        ASSERT_TRUE(infos) << infos.error().to_string();
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [id, info] : *infos) symbols.insert_or_assign(info.symbol, info);
        zv_exchanges::okx::ws::OrderUpdateReader reader(market.exchange,
                                                        zv_exchanges::okx::ws::stream_instruments(market.exchange, symbols));
        for (const State& s : states) {
            SCOPED_TRACE(fmt::format("{} {} {}", zv_core::enum_name(market.exchange), s.state, s.filled));
            const std::string id = fmt::format("k{}", ++n);
            const std::string push = korvane_test::okx_order_push(fmt::format("9{}", n), id, s.state, s.filled,
                                                                  std::string(s.filled) == "0" ? "" : "30010.5", "", "",
                                                                  market.inst_id, market.inst_type);
            okx.route("/api/v5/trade/order", [&](const RecordedRequest&) {
                return MockReply::text(200, korvane_test::okx_ok("[" + record_of(push) + "]"));
            });
            const std::size_t before = okx.requests().size();
            auto update = look_up(market.exchange, market.pair, id);
            ASSERT_TRUE(update) << update.error().to_string();
            EXPECT_EQ(gets_of(okx.requests(), before, "/api/v5/trade/order"),
                      (std::vector<std::string>{
                          fmt::format("/api/v5/trade/order?clOrdId={}&instId={}", id, market.inst_id)}));
            auto pushed = reader.read(push);
            ASSERT_TRUE(pushed) << pushed.error().message();
            ASSERT_TRUE(*pushed);
            ASSERT_EQ((*pushed)->size(), 1u);
            EXPECT_EQ(*update, (*pushed)->front()) << "as the order stream reads the same state";
            EXPECT_EQ(update->status, s.expected);
            EXPECT_EQ(update->client_order_id, id);
            EXPECT_EQ(update->side, zv_core::OrderSide::Sell);
            EXPECT_TRUE(update->is_reduce_only);
        }
    }
    // A stop: no plain order holds its client id (51603), the algo service does
    // (GET /api/v5/trade/order-algo by "algoClOrdId").
    okx.route("/api/v5/trade/order", [](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::okx_error(51603, "Order does not exist"));
    });
    const std::string stop = korvane_test::okx_algo_push("555", "s1", "live");
    okx.route("/api/v5/trade/order-algo", [&](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::okx_ok("[" + data_of(stop) + "]"));
    });
    auto update = look_up(Exchange::OkxLinear, CurrencyPair("BTC", "USDT"), "s1");
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->status, OrderStatus::Untriggered);
    EXPECT_EQ(update->exchange_order_id, "555");
    EXPECT_EQ(update->client_order_id, "s1");
    EXPECT_EQ(update->order_type.kind(), zv_core::OrderType::Kind::StopMarket);
    // Held nowhere: said so, naming the client id.
    okx.route("/api/v5/trade/order-algo", [](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::okx_error(51603, "Order does not exist"));
    });
    auto none = look_up(Exchange::OkxLinear, CurrencyPair("BTC", "USDT"), "gone");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().to_string().find("no order was found under client id \"gone\""), std::string::npos)
        << none.error().to_string();
}

// An OKX order of 5 (contracts on the swaps) on each market, in every state OKX gives, with
// nothing, 2 or all 5 dealt ("accFillSz"), a buy or a sell, reduce-only or not (spot has no
// reduce-only), pushed and looked up: one order of its size in the base coin (contracts times
// their size), what dealt and what remains adding up to it, at one end: all of it dealt, filled
// whatever its state still says; a part dealt, open part filled or cancelled once partly filled;
// nothing dealt, open or cancelled. Its push and its look-up read the same.
TEST_F(OrderUpdateLookUp, AnOkxOrderReachesTheEndWhatDealtSaysPushedOrLookedUp) {
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string inst_id, inst_type;
        bool contracts;
    };
    const std::vector<Market> markets{
        {Exchange::OkxLinear, CurrencyPair("BTC", "USDT"), "BTC-USDT-SWAP", "SWAP", true},
        {Exchange::OkxInverse, CurrencyPair("BTC", "USD"), "BTC-USD-SWAP", "SWAP", true},
        {Exchange::OkxSpot, CurrencyPair("BTC", "USDT"), "BTC-USDT", "SPOT", false},
        {Exchange::OkxSpotMargin, CurrencyPair("BTC", "USDT"), "BTC-USDT", "MARGIN", false},
    };
    struct State {
        std::string text;
        bool ended;
    };
    const State states[] = {{"live", false}, {"partially_filled", false}, {"filled", true},
                            {"canceled", true}, {"mmp_canceled", true}};
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    int n = 0;
    for (const Market& market : markets) {
        auto infos = *runner.run(korvane_test::wrapped(client(market.exchange).get_symbol_info(market.pair, std::nullopt)));
        ASSERT_TRUE(infos) << infos.error().to_string();
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [id, info] : *infos) symbols.insert_or_assign(info.symbol, info);
        ASSERT_TRUE(symbols.contains(market.pair));
        const double unit = market.contracts ? symbols.at(market.pair).quanto_multiplier.value_or(0) : 1.0;
        ASSERT_GT(unit, 0);
        zv_exchanges::okx::ws::OrderUpdateReader reader(market.exchange,
                                                        zv_exchanges::okx::ws::stream_instruments(market.exchange, symbols));
        for (const State& state : states)
            for (const int dealt : {0, 2, 5})
                for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell})
                    for (const bool reduce_only : {false, true}) {
                        // States OKX never gives: filled short of all, part filled with nothing, live with a part.
                        if (state.text == "filled" && dealt != 5) continue;
                        if (state.text == "partially_filled" && dealt == 0) continue;
                        if (state.text == "live" && dealt == 2) continue;
                        if (market.exchange == Exchange::OkxSpot && reduce_only) continue;
                        SCOPED_TRACE(fmt::format("{} {} {}, {} of 5 dealt{}", zv_core::enum_name(market.exchange),
                                                 zv_core::enum_name(side), state.text, dealt,
                                                 reduce_only ? ", reduce-only" : ""));
                        const std::string id = fmt::format("e{}", ++n);
                        std::string push = korvane_test::okx_order_push(fmt::format("8{}", n), id, state.text,
                                                                        std::to_string(dealt), dealt == 0 ? "" : "30000",
                                                                        "", "", market.inst_id, market.inst_type);
                        // A limit order at 30000: what it deals is in its own unit on either side.
                        push = replaced(push, R"("px":"")", R"("px":"30000")");
                        push = replaced(push, R"("ordType":"market")", R"("ordType":"limit")");
                        if (side == zv_core::OrderSide::Buy) push = replaced(push, R"("side":"sell")", R"("side":"buy")");
                        if (!reduce_only) push = replaced(push, R"("reduceOnly":"true")", R"("reduceOnly":"false")");
                        okx.route("/api/v5/trade/order", [record = record_of(push)](const RecordedRequest&) {
                            return MockReply::text(200, korvane_test::okx_ok("[" + record + "]"));
                        });
                        auto looked_up = look_up(market.exchange, market.pair, id);
                        ASSERT_TRUE(looked_up) << looked_up.error().to_string();
                        auto read = reader.read(push);
                        ASSERT_TRUE(read) << read.error().message();
                        ASSERT_TRUE(*read);
                        ASSERT_EQ((*read)->size(), 1u);
                        const UnifiedOrderUpdate& pushed = (*read)->front();
                        OrderStatus expected = state.ended ? OrderStatus::Cancelled : OrderStatus::Created;
                        if (dealt > 0) expected = state.ended ? OrderStatus::PartiallyFilledCancelled : OrderStatus::PartiallyFilled;
                        if (dealt == 5) expected = OrderStatus::Filled;
                        for (const UnifiedOrderUpdate* update : {&pushed, static_cast<const UnifiedOrderUpdate*>(&*looked_up)}) {
                            SCOPED_TRACE(update == &pushed ? "pushed" : "looked up");
                            EXPECT_EQ(update->status, expected) << update->debug();
                            EXPECT_EQ(update->client_order_id, id);
                            EXPECT_EQ(update->side, side);
                            EXPECT_EQ(update->is_reduce_only, reduce_only);
                            EXPECT_NEAR(update->size, 5 * unit, 1e-12);
                            EXPECT_NEAR(update->filled_size, dealt * unit, 1e-12);
                            EXPECT_NEAR(update->filled_size + update->remain_size, 5 * unit, 1e-12);
                            if (expected == OrderStatus::Filled) { EXPECT_EQ(update->remain_size, 0.0); }
                        }
                        EXPECT_EQ(*looked_up, pushed) << "as the order stream reads the same state";
                    }
    }
}

// Binance USD-M and COIN-M: GET /fapi/v1/order and /dapi/v1/order by "symbol" and
// "origClientOrderId" (https://developers.binance.com/docs/derivatives/coin-margined-futures/trade/Query-Order,
// and the USD-M page of the same name): the update is the one the user-data stream's reader makes
// of the ORDER_TRADE_UPDATE of the same state (COIN-M in contracts, as its stream counts).
TEST_F(OrderUpdateLookUp, ABinanceFuturesOrderIsLookedUpAndReadAsItsUserDataStreamReadsIt) {
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string symbol, path;
    };
    const std::vector<Market> markets{
        {Exchange::BinanceLinear, CurrencyPair("BTC", "USDT"), "BTCUSDT", "/fapi/v1/order"},
        {Exchange::BinanceInverse, CurrencyPair("BTC", "USD"), "BTCUSD_PERP", "/dapi/v1/order"},
    };
    struct State {
        const char* status;
        const char* filled;
        const char* position_side;
        bool reduce_only;
        OrderStatus expected;
    };
    const std::vector<State> states{
        {"NEW", "0", "BOTH", false, OrderStatus::Created},
        {"PARTIALLY_FILLED", "3", "BOTH", false, OrderStatus::PartiallyFilled},
        {"FILLED", "10", "BOTH", true, OrderStatus::Filled},
        {"CANCELED", "3", "BOTH", false, OrderStatus::PartiallyFilledCancelled},
        {"EXPIRED", "0", "BOTH", false, OrderStatus::Cancelled},
        {"FILLED", "10", "SHORT", false, OrderStatus::Filled},
    };
    int n = 0;
    for (const Market& market : markets) {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = market.pair;
        const zv_exchanges::binance::models::SymbolInfoMap symbols{{market.symbol, info}};
        for (const State& s : states) {
            SCOPED_TRACE(fmt::format("{} {} {} {}", zv_core::enum_name(market.exchange), s.status, s.filled,
                                     s.position_side));
            const std::string id = fmt::format("b{}", ++n);
            const std::string avg = std::string(s.filled) == "0" ? "0" : "30010.5";
            const std::string record = fmt::format(
                R"({{"avgPrice":"{4}","clientOrderId":"{0}","cumQuote":"0","cumBase":"0","executedQty":"{2}",)"
                R"("orderId":{1},"origQty":"10","origType":"LIMIT","price":"30000","reduceOnly":{5},"side":"SELL",)"
                R"("positionSide":"{6}","status":"{3}","stopPrice":"0","closePosition":false,"symbol":"{7}",)"
                R"("pair":"BTCUSD","time":1700000000000,"timeInForce":"GTC","type":"LIMIT",)"
                R"("updateTime":1700000001000,"workingType":"CONTRACT_PRICE","priceProtect":false}})",
                id, 700 + n, s.filled, s.status, avg, s.reduce_only ? "true" : "false", s.position_side, market.symbol);
            binance.reply("GET", market.path, record);
            const std::size_t before = binance.requests().size();
            auto update = look_up(market.exchange, market.pair, id);
            ASSERT_TRUE(update) << update.error().to_string();
            const auto gets = gets_of(binance.requests(), before, market.path);
            ASSERT_EQ(gets.size(), 1u);
            EXPECT_NE(gets[0].find(fmt::format("origClientOrderId={}&symbol={}&timestamp=", id, market.symbol)),
                      std::string::npos)
                << gets[0];
            const std::string event = fmt::format(
                R"({{"e":"ORDER_TRADE_UPDATE","E":1700000001001,"T":1700000001000,"o":{{"s":"{7}","c":"{0}",)"
                R"("S":"SELL","o":"LIMIT","f":"GTC","q":"10","p":"30000","ap":"{4}","sp":"0","x":"TRADE",)"
                R"("X":"{3}","i":{1},"l":"0","z":"{2}","L":"0","T":1700000001000,"t":0,"b":"0","a":"0",)"
                R"("m":false,"R":{5},"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"{6}","cp":false,"rp":"0"}}}})",
                id, 700 + n, s.filled, s.status, avg, s.reduce_only ? "true" : "false", s.position_side, market.symbol);
            auto pushed = zv_exchanges::binance::ws::futures_order_updates(event, symbols, market.exchange);
            ASSERT_TRUE(pushed) << pushed.error().message();
            ASSERT_TRUE(*pushed);
            ASSERT_EQ((*pushed)->size(), 1u);
            EXPECT_EQ(*update, (*pushed)->front()) << "as the user-data stream reads the same state";
            EXPECT_EQ(update->status, s.expected);
            EXPECT_EQ(update->is_reduce_only, s.reduce_only);
            EXPECT_EQ(update->is_hedge_mode, std::string(s.position_side) != "BOTH");
        }
        // The order a triggered stop placed reports under the stop's ids: not read as a plain one.
        const std::string triggered = fmt::format(
            R"({{"avgPrice":"30010.5","clientOrderId":"t1","cumQuote":"0","cumBase":"0","executedQty":"10",)"
            R"("orderId":800,"origQty":"10","origType":"STOP_MARKET","price":"0","reduceOnly":false,"side":"SELL",)"
            R"("positionSide":"BOTH","status":"FILLED","stopPrice":"29000","closePosition":false,"symbol":"{}",)"
            R"("pair":"BTCUSD","time":1700000000000,"timeInForce":"GTC","type":"MARKET",)"
            R"("updateTime":1700000001000,"workingType":"CONTRACT_PRICE","priceProtect":false}})",
            market.symbol);
        binance.reply("GET", market.path, triggered);
        auto update = look_up(market.exchange, market.pair, "t1");
        ASSERT_FALSE(update);
        EXPECT_NE(update.error().to_string().find("placed by a triggered STOP_MARKET stop"), std::string::npos)
            << update.error().to_string();
        // Held nowhere (-2013): said so, naming the client id.
        binance.reply("GET", market.path, korvane_test::binance_error(-2013, "Order does not exist."), 400);
        auto none = look_up(market.exchange, market.pair, "gone");
        ASSERT_FALSE(none);
        EXPECT_NE(none.error().to_string().find("no order was found under client id \"gone\""), std::string::npos)
            << none.error().to_string();
    }
}

// A Gate.io stop is trigger order 1041; korvane names the order it places "t-c1" too. Once it
// has fired, the order it placed (2000) is held under that text, and the stop's own record says
// it succeeded, naming that order ("me_order_id"). The update looked up under "t-c1" is of the
// order placed as the stop (1041, what its placement reported), or names the order its fill went
// to: never another order's update given as if it were the stop's.
TEST_F(OrderUpdateLookUp, AGateIoStopThatFiredIsLookedUpAsTheStopItsPlacementReported) {
    const std::string placed_order =
        R"({"id":2000,"user":1,"contract":"BTC_USDT","size":-100,"left":0,"price":"0","tif":"ioc","text":"t-c1",)"
        R"("status":"finished","finish_as":"filled","fill_price":"29000","is_liq":false,"is_close":false,)"
        R"("iceberg":0,"is_reduce_only":false,"create_time":1702444801.001,"finish_time":1702444801.002,)"
        R"("biz_info":"-","amend_text":"-","stp_act":"-","stp_id":0})";
    const std::string stop =
        R"({"id":1041,"id_string":"1041","user":1,"trigger":{"strategy_type":0,"price_type":2,"price":"29000",)"
        R"("rule":2,"expiration":0},"initial":{"contract":"BTC_USDT","size":-100,"price":"0","tif":"ioc",)"
        R"("text":"t-c1","is_reduce_only":false,"is_close":false},"status":"finished","finish_as":"succeeded",)"
        R"("reason":"","create_time":1702444800,"finish_time":1702444801,"trade_id":0,"me_order_id":2000,)"
        R"("is_stop_order":false,"in_dual_mode":false})";
    gate.route("GET", "/api/v4/futures/usdt/orders/t-c1",
               [placed_order](const RecordedRequest&) { return MockReply::text(200, placed_order); });
    gate.route("GET", "/api/v4/futures/usdt/price_orders",
               [stop](const RecordedRequest&) { return MockReply::text(200, "[" + stop + "]"); });
    auto update = look_up(Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "t-c1");
    ASSERT_TRUE(update) << update.error().to_string();
    const bool the_stop = update->exchange_order_id == "1041";
    const bool names_its_fill = update->fill_order_id == "2000";
    EXPECT_TRUE(the_stop || names_its_fill) << update->debug();
}

}  // namespace

// A Gate.io stop (trigger order 1041 under "t-c1", a sell of 100 contracts when the price falls to
// 29000) looked up in each state its record and the order it placed can be in: waiting or ended
// unfired it is the stop as its record says; once fired, the order its record names as the one it
// placed ("trade_id", https://github.com/gate/gateapi-python docs/FuturesPriceTriggeredOrder.md),
// found under the stop's text or asked by that id (whatever its own text), gives its fill under
// the stop's ids and type;
// that order not found, the stop is triggered. A plain order under the same text that the stop
// did not place is that order, its own id: a look-up claims only its own order.
TEST_F(OrderUpdateLookUp, AGateIoStopIsLookedUpAsItsRecordAndTheOrderItPlacedSay) {
    const auto stop_record = [](std::string status, std::string finish_as, int trade_id) {
        return fmt::format(
            R"({{"id":1041,"user":1,"trigger":{{"strategy_type":0,"price_type":0,"price":"29000","rule":2,)"
            R"("expiration":0}},"initial":{{"contract":"BTC_USDT","size":-100,"price":"0","tif":"ioc","text":"t-c1",)"
            R"("is_reduce_only":false,"is_close":false}},"status":"{}","finish_as":"{}","reason":"",)"
            R"("create_time":1702444800,"finish_time":1702444801,"trade_id":{},"me_order_id":0,"order_type":""}})",
            status, finish_as, trade_id);
    };
    const auto plain_record = [](int id, double create_time, std::string status, std::string finish_as, int left) {
        return fmt::format(
            R"({{"id":{},"user":1,"contract":"BTC_USDT","size":-100,"left":{},"price":"0","tif":"ioc","text":"t-c1",)"
            R"("status":"{}","finish_as":"{}","fill_price":"29000","is_liq":false,"is_close":false,"iceberg":0,)"
            R"("is_reduce_only":false,"create_time":{},"biz_info":"-","amend_text":"-","stp_act":"-","stp_id":0}})",
            id, left, status, finish_as, create_time);
    };
    const std::string placed = plain_record(2000, 1702444801.001, "finished", "filled", 0);
    const std::string earlier = plain_record(3000, 1702444700.5, "open", "_new", -100);
    std::string placed_elsewhere = placed;
    placed_elsewhere.replace(placed_elsewhere.find("t-c1"), 4, "t-xx");
    const auto stop_type = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
    struct Row {
        std::string name, stop, under_text, by_id;
        std::string id;
        OrderStatus status;
        double filled;
        bool as_stop;
    };
    const std::vector<Row> rows{
        {"waiting", stop_record("open", "", 0), "", "", "1041", OrderStatus::Untriggered, 0, true},
        {"cancelled unfired", stop_record("finished", "cancelled", 0), "", "", "1041", OrderStatus::Cancelled, 0, true},
        {"fired, its order found under its text", stop_record("finished", "succeeded", 2000), placed, "", "1041",
         OrderStatus::Filled, 0.01, true},
        {"fired, its order asked by its id", stop_record("finished", "succeeded", 2000), "", placed, "1041",
         OrderStatus::Filled, 0.01, true},
        {"fired, its order asked by its id, whatever its text", stop_record("finished", "succeeded", 2000), "",
         placed_elsewhere, "1041", OrderStatus::Filled, 0.01, true},
        {"fired, its order not found", stop_record("finished", "succeeded", 2000), "", "", "1041",
         OrderStatus::Triggered, 0, true},
        {"fired, another order under its text", stop_record("finished", "succeeded", 2000), earlier, placed, "3000",
         OrderStatus::Created, 0, false},
        {"fired naming no order, an earlier order under its text", stop_record("finished", "succeeded", 0), earlier, "",
         "3000", OrderStatus::Created, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto one = [](const std::string& record) {
            return [record](const RecordedRequest&) {
                return record.empty() ? MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})")
                                      : MockReply::text(200, record);
            };
        };
        gate.route("GET", "/api/v4/futures/usdt/orders/t-c1", one(row.under_text));
        gate.route("GET", "/api/v4/futures/usdt/orders/2000", one(row.by_id));
        const bool open = row.stop.find(R"("status":"open")") != std::string::npos;
        gate.route("GET", "/api/v4/futures/usdt/price_orders", [stop = row.stop, open](const RecordedRequest& request) {
            const bool asks_open = request.target.find("status=open") != std::string::npos;
            return MockReply::text(200, asks_open == open ? "[" + stop + "]" : "[]");
        });
        auto update = look_up(Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "t-c1");
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->exchange_order_id, row.id) << update->debug();
        EXPECT_EQ(update->client_order_id, "t-c1");
        EXPECT_EQ(update->status, row.status) << update->debug();
        EXPECT_NEAR(update->filled_size, row.filled, 1e-12);
        EXPECT_EQ(update->size, 0.01);
        EXPECT_EQ(update->side, zv_core::OrderSide::Sell);
        if (row.as_stop) EXPECT_EQ(update->order_type, stop_type) << update->debug();
        else EXPECT_NE(update->order_type, stop_type) << update->debug();
    }
}

namespace {

// Stop 1041 under "t-c1" is placed at 1702444800 and fires at 1702444801, placing order 2000.
const std::string fired_naming_none = gate_stop(1041, "finished", "succeeded", 0, 1702444800, 1702444801);
const std::string fired_naming_2000 = gate_stop(1041, "finished", "succeeded", 2000, 1702444800, 1702444801);
const std::string placed_by_1041 = gate_plain(2000, 1702444801.001, true);

// A client id reused on Gate.io: a plain order placed under "t-c1" after a stop under it that is
// waiting, that ended unfired, or that fired naming the order it placed, is that plain order,
// under its own id: never the stop's.
TEST_F(OrderUpdateLookUp, AGateIoOrderUnderTheTextOfAStopThatDidNotPlaceItIsItsOwn) {
    check_reused({
        {"a stop waiting, an order under its text placed after it",
         {gate_stop(1041, "open", "", 0, 1702444800, 1702444800)}, {}, gate_plain(3001, 1702444900.5, false), {}, "3001"},
        {"a stop cancelled unfired, an order under its text placed after it", {},
         {gate_stop(1041, "finished", "cancelled", 0, 1702444800, 1702444850)}, gate_plain(3001, 1702444900.5, false), {},
         "3001"},
        {"a stop that fired naming its order, an order under its text placed an hour later", {}, {fired_naming_2000},
         gate_plain(3001, 1702448401.5, false), {{"2000", placed_by_1041}}, "3001"},
    });
}

// A stop whose record names no order it placed once it fired: the order its trigger placed is
// created as it fires, so an order under its text created an hour after it fired, or before it
// could have fired (its firing said as a whole second, 1702444801, which tells it only to within
// a second either side, and the order placed well before 1702444800), is another order, the
// user's own, given under its own id: never claimed as the stop's fill.
TEST_F(OrderUpdateLookUp, AGateIoOrderUnderTheTextOfAStopNamingNoneIsTheStopsOnlyWhenPlacedAsItFired) {
    check_reused({
        {"an order under its text placed an hour after it fired", {}, {fired_naming_none},
         gate_plain(3001, 1702448401.5, false), {}, "3001"},
        {"an order under its text placed before the second either side of its firing said", {}, {fired_naming_none},
         gate_plain(3002, 1702444799.2, false), {}, "3002"},
    });
}

// A stop under "t-c1" that fired naming no order it placed, its firing unsaid (its "finish_time"
// 0, or left out), and plain order 3001 under the text, resting with nothing filled: 3001 may be
// the order the stop placed or the user's own, and nothing tells which. Its update is never the
// stop's record alone, as if the stop had ended having placed nothing while 3001 rests.
TEST_F(OrderUpdateLookUp, AGateIoOrderUnderTheTextOfAStopWhoseFiringIsUnsaidIsNeverGivenAsTheStopAlone) {
    std::string finish_time_0 = gate_stop(1041, "finished", "succeeded", 0, 4102444800, 0);
    std::string finish_time_left_out = finish_time_0;
    finish_time_left_out.erase(finish_time_left_out.find(R"("finish_time":0,)"), std::string_view(R"("finish_time":0,)").size());
    const auto stop_type = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
    for (const std::string& stop : {finish_time_0, finish_time_left_out}) {
        SCOPED_TRACE(stop);
        const std::string plain = gate_plain(3001, 4102448401.5, false);
        gate.route("GET", "/api/v4/futures/usdt/orders/t-c1", [plain](const RecordedRequest&) { return MockReply::text(200, plain); });
        gate.route("GET", "/api/v4/futures/usdt/price_orders", [stop](const RecordedRequest& request) {
            const bool asks_open = request.target.find("status=open") != std::string::npos;
            return MockReply::text(200, asks_open ? "[]" : "[" + stop + "]");
        });
        auto update = look_up(Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "t-c1");
        if (!update) continue;
        EXPECT_FALSE(update->exchange_order_id == "1041" && update->order_type == stop_type) << update->debug();
    }
}

/// Now, in seconds since the epoch, moved by `by` seconds.
double seconds_from_now(double by) {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + by;
}

// A stop under "t-c1" that fired naming no order it placed, its firing said to come later than now
// beyond the clocks' window (62 s on Gate.io): a count of milliseconds, or a day ahead. That tells
// nothing of when it fired, so plain order 3001 under the text, however its creation is said, may
// be the order it placed or the user's own.
TEST_F(OrderUpdateLookUp, AGateIoOrderUnderTheTextOfAStopFiringAheadOfNowIsNeitherTheStopsNorItsOwn) {
    const double day_ahead = seconds_from_now(86400);
    check_placer_unknown({
        {"fired said in milliseconds, the order created in seconds as it fired",
         {gate_stop(1041, "finished", "succeeded", 0, 1702444800, 1702444801000.0), gate_plain(3001, 1702444801.001, false)}},
        {"fired and the order created both said in milliseconds",
         {gate_stop(1041, "finished", "succeeded", 0, 1702444800000.0, 1702444801000.0),
          gate_plain(3001, 1702444801001.0, false)}},
        {"fired and the order created a day ahead",
         {gate_stop(1041, "finished", "succeeded", 0, 1702444800, day_ahead), gate_plain(3001, day_ahead + 0.001, false)}},
        {"fired a day ahead, the order created an hour ago",
         {gate_stop(1041, "finished", "succeeded", 0, 1702444800, day_ahead), gate_plain(3001, seconds_from_now(-3600), false)}},
    });
}

// A stop under "t-c1" that fired naming no order it placed, its firing said half a minute ahead of
// now, within the clocks' window (62 s on Gate.io), and order 2000 under its text created as it
// fired: a clock a little ahead still tells when it fired, and 2000 is the order it placed, given
// as the stop with 2000's fill.
TEST_F(OrderUpdateLookUp, AGateIoOrderPlacedAsAStopFiredWithinTheClocksWindowAheadOfNowIsTheStops) {
    const double ahead = seconds_from_now(30);
    const std::string placed = gate_plain(2000, ahead + 0.001, true);
    check_reused({
        {"fired half a minute ahead, its order created as it fired", {},
         {gate_stop(1041, "finished", "succeeded", 0, ahead - 1, ahead)}, placed, {{"2000", placed}}, ""},
    });
}

// A stop under "t-c1" that fired at 1702444801 naming no order it placed, and plain order 3001
// under the text whose creation is said to come later than now beyond the clocks' window: a count
// of milliseconds (the very moment the stop fired, so spelled), or a day ahead. That tells
// nothing of when 3001 was created, so it may be the order the stop placed or the user's own, as
// much as where the firing is said so.
TEST_F(OrderUpdateLookUp, AGateIoOrderCreatedAheadOfNowUnderTheTextOfAFiredStopIsNeitherTheStopsNorItsOwn) {
    check_placer_unknown({
        {"the order created said in milliseconds, as the stop fired",
         {fired_naming_none, gate_plain(3001, 1702444801001.0, false)}},
        {"the order created a day ahead", {fired_naming_none, gate_plain(3001, seconds_from_now(86400), false)}},
    });
}

// Two stops under one text: the order the older one placed once it fired (its record naming it)
// is that stop's, given under the stop's ids with its fill, however many stops share its text
// and whichever of them Gate.io lists first; never an order of its own.
TEST_F(OrderUpdateLookUp, AGateIoOrderAStopPlacedIsThatStopsWhateverOtherStopsShareItsText) {
    check_reused({
        {"a stop waiting under the text of one that fired, the order the one that fired placed",
         {gate_stop(1042, "open", "", 0, 1702444900, 1702444900)}, {fired_naming_2000}, placed_by_1041,
         {{"2000", placed_by_1041}}, ""},
        {"two stops that fired under one text, the order the older placed", {},
         {gate_stop(1042, "finished", "succeeded", 2001, 1702444900, 1702444901), fired_naming_2000}, placed_by_1041,
         {{"2000", placed_by_1041}, {"2001", gate_plain(2001, 1702444901.001, true)}}, ""},
    });
}

}  // namespace

namespace {

// Gate.io's ids outgrow a double's whole numbers (a trigger order's id is 2033851588807757824 in a
// real answer): a fired stop under "t-c1" of such an id, naming the order it placed by such an id,
// is given under its own id exactly, with the fill of the very order its record names.
TEST_F(OrderUpdateLookUp, AGateIoStopAndTheOrderItPlacedAreFoundByIdsBeyondADoublesWholeNumbers) {
    const std::string stop_id = "2033851588807757824", placed_id = "2033851588807757999";
    std::string stop = gate_stop(1041, "finished", "succeeded", 0, 1702444800, 1702444801);
    stop.replace(stop.find("\"id\":1041"), 9, "\"id\":" + stop_id);
    stop.replace(stop.find("\"trade_id\":0"), 12, "\"trade_id\":" + placed_id);
    std::string placed = gate_plain(2000, 1702444801.001, true);
    placed.replace(placed.find("\"id\":2000"), 9, "\"id\":" + placed_id);
    // Another order, whose id is the nearest a double holds to the one named.
    std::string nearest = gate_plain(2000, 1702444801.001, false);
    nearest.replace(nearest.find("\"id\":2000"), 9, "\"id\":2033851588807758000");
    gate.route("GET", "/api/v4/futures/usdt/orders/t-c1", [](const RecordedRequest&) {
        return MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})");
    });
    gate.route("GET", "/api/v4/futures/usdt/orders/" + placed_id,
               [placed](const RecordedRequest&) { return MockReply::text(200, placed); });
    gate.route("GET", "/api/v4/futures/usdt/orders/2033851588807758000",
               [nearest](const RecordedRequest&) { return MockReply::text(200, nearest); });
    gate.route("GET", "/api/v4/futures/usdt/price_orders", [stop](const RecordedRequest& request) {
        const bool asks_open = request.target.find("status=open") != std::string::npos;
        return MockReply::text(200, asks_open ? "[]" : "[" + stop + "]");
    });
    auto update = look_up(Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "t-c1");
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->exchange_order_id, stop_id) << update->debug();
    EXPECT_EQ(update->status, OrderStatus::Filled) << update->debug();
    EXPECT_NEAR(update->filled_size, 0.01, 1e-12);
    EXPECT_EQ(update->order_type, zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000)) << update->debug();
}

}  // namespace

namespace {

// A Gate.io stop buying 100 contracts when the price rises to 31000, on the USDT-settled market
// (a contract 0.0001 BTC: 0.01 BTC) and on the BTC-settled one (a contract 1 USD: 100), fired and
// naming the order it placed, that order with each count of its contracts left, open or finished:
// the stop's update is its fill in the order's unit, that order's share dealt, under the stop's
// id, a buy, open while that order is, ended filled exactly when all of it dealt.
TEST_F(OrderUpdateLookUp, AGateIoStopBuyGivesItsPlacedOrdersFillInTheOrdersUnitOnEachMarket) {
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string settle, contract;
        double quantity;
    };
    for (const Market& market : {Market{Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "usdt", "BTC_USDT", 0.01},
                                 Market{Exchange::GateIoInverse, CurrencyPair("BTC", "USD"), "btc", "BTC_USD", 100}}) {
        for (const int left : {100, 60, 1, 0}) {
            for (const bool finished : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, {} contracts left, {}", market.settle, left, finished ? "finished" : "open"));
                const std::string stop = fmt::format(
                    R"({{"id":1041,"user":1,"trigger":{{"strategy_type":0,"price_type":0,"price":"31000","rule":1,)"
                    R"("expiration":0}},"initial":{{"contract":"{}","size":100,"price":"0","tif":"ioc","text":"t-c1",)"
                    R"("is_reduce_only":false,"is_close":false}},"status":"finished","finish_as":"succeeded","reason":"",)"
                    R"("create_time":1702444800,"finish_time":1702444801,"trade_id":2000,"me_order_id":0,"order_type":""}})",
                    market.contract);
                const std::string placed = fmt::format(
                    R"({{"id":2000,"user":1,"contract":"{}","size":100,"left":{},"price":"0","tif":"ioc","text":"t-c1",)"
                    R"("status":"{}","finish_as":"{}","fill_price":"31000","is_liq":false,"is_close":false,"iceberg":0,)"
                    R"("is_reduce_only":false,"create_time":1702444801.001,"biz_info":"-","amend_text":"-","stp_act":"-",)"
                    R"("stp_id":0}})",
                    market.contract, left, finished ? "finished" : "open", finished ? (left == 0 ? "filled" : "ioc") : "_new");
                const std::string prefix = "/api/v4/futures/" + market.settle;
                gate.route("GET", prefix + "/orders/t-c1", [](const RecordedRequest&) {
                    return MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})");
                });
                gate.route("GET", prefix + "/orders/2000", [placed](const RecordedRequest&) { return MockReply::text(200, placed); });
                gate.route("GET", prefix + "/price_orders", [stop](const RecordedRequest& request) {
                    const bool asks_open = request.target.find("status=open") != std::string::npos;
                    return MockReply::text(200, asks_open ? "[]" : "[" + stop + "]");
                });
                auto update = look_up(market.exchange, market.pair, "t-c1");
                ASSERT_TRUE(update) << update.error().to_string();
                EXPECT_EQ(update->exchange_order_id, "1041") << update->debug();
                EXPECT_EQ(update->side, zv_core::OrderSide::Buy);
                EXPECT_EQ(update->size, market.quantity) << update->debug();
                EXPECT_NEAR(update->filled_size, market.quantity * (100 - left) / 100, market.quantity * 1e-12)
                    << update->debug();
                EXPECT_EQ(update->order_type, zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000))
                    << update->debug();
                OrderStatus expected = left == 100 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                if (finished) expected = left < 100 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
                // Nothing left, open or finished, the order it placed filled.
                if (left == 0) expected = OrderStatus::Filled;
                EXPECT_EQ(update->status, expected) << update->debug();
            }
        }
    }
}

}  // namespace

namespace {

// Gate.io asks a futures order by its text alone, whatever its contract: the order it holds under
// "t-c1" is on BTC_USDT. Looked up under "t-c1" on ETH_USDT, that order is not the one asked (a
// look-up claims only its own order): none is found there, or the update names the contract the
// order is on; never a BTC order given as the ETH market's.
TEST_F(OrderUpdateLookUp, AGateIoOrderOfAnotherContractUnderTheSameTextIsNotTheOrderAsked) {
    const std::string btc_order = gate_plain(3001, 1702444900.5, false);
    gate.route("GET", "/api/v4/futures/usdt/orders/t-c1", [btc_order](const RecordedRequest&) {
        return MockReply::text(200, btc_order);
    });
    gate.route("GET", "/api/v4/futures/usdt/price_orders", [](const RecordedRequest&) { return MockReply::text(200, "[]"); });
    auto update = look_up(Exchange::GateIoLinear, CurrencyPair("ETH", "USDT"), "t-c1");
    if (!update) {
        EXPECT_NE(update.error().to_string().find("no order was found"), std::string::npos) << update.error().to_string();
        return;
    }
    EXPECT_EQ(update->symbol.join('_'), "BTC_USDT") << update->debug();
}

}  // namespace

namespace {

// KuCoin asks a futures order by its client id alone ("clientOid"), whatever its contract: the
// order placed under "c1" is on XBTUSDTM. Looked up under "c1" on ETH/USDT, it is not the order
// asked: none is found there, or the update names the contract the order is on; never a BTC order
// given as the ETH market's.
TEST_F(OrderUpdateLookUp, AKucoinOrderOfAnotherContractUnderTheSameClientIdIsNotTheOrderAsked) {
    kucoin.serve_futures_orders();
    const auto& unified = client(Exchange::KucoinLinear);
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
    auto order = korvane_test::table_order(Exchange::KucoinLinear, CurrencyPair("BTC", "USDT"), 0.01,
                                           zv_core::ExtraParams{{"leverage", "5"}});
    order.side = zv_core::OrderSide::Buy;
    auto placed = *runner.run(korvane_test::wrapped(unified.place_order(order)));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto own = look_up(Exchange::KucoinLinear, CurrencyPair("BTC", "USDT"), "c1");
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(own->symbol.join('_'), "BTC_USDT") << own->debug();
    auto update = look_up(Exchange::KucoinLinear, CurrencyPair("ETH", "USDT"), "c1");
    if (!update) {
        EXPECT_NE(update.error().to_string().find("no order was found"), std::string::npos) << update.error().to_string();
        return;
    }
    EXPECT_EQ(update->symbol.join('_'), "BTC_USDT") << update->debug();
}

// So does KuCoin a spot order ("GET /api/v1/order/client-order/{clientOid}"): the order placed
// under "c1" on BTC-USDT, looked up on ETH/USDT, is not the order asked.
TEST_F(OrderUpdateLookUp, AKucoinSpotOrderOfAnotherPairUnderTheSameClientIdIsNotTheOrderAsked) {
    kucoin.serve_spot_orders();
    const auto& unified = client(Exchange::KucoinSpot);
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
    auto order = korvane_test::table_order(Exchange::KucoinSpot, CurrencyPair("BTC", "USDT"), 0.01, std::nullopt);
    order.side = zv_core::OrderSide::Buy;
    auto placed = *runner.run(korvane_test::wrapped(unified.place_order(order)));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto own = look_up(Exchange::KucoinSpot, CurrencyPair("BTC", "USDT"), "c1");
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(own->symbol.join('_'), "BTC_USDT") << own->debug();
    auto update = look_up(Exchange::KucoinSpot, CurrencyPair("ETH", "USDT"), "c1");
    if (!update) {
        EXPECT_NE(update.error().to_string().find("no order was found"), std::string::npos) << update.error().to_string();
        return;
    }
    EXPECT_EQ(update->symbol.join('_'), "BTC_USDT") << update->debug();
}

}  // namespace

namespace {

// Bitmart asks a spot order by its client id alone ("clientOrderId"), whatever its pair: the order
// it holds under "c1" is on BTC_USDT. Looked up under "c1" on ETH/USDT, it is not the order asked:
// none is found there, or the update names the pair the order is on; never a BTC order given as
// the ETH market's.
TEST_F(OrderUpdateLookUp, ABitmartSpotOrderOfAnotherPairUnderTheSameClientIdIsNotTheOrderAsked) {
    bitmart->route("/spot/v4/query/client-order", [](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::bitmart_ok(korvane_test::bitmart_spot_order("41", "c1")));
    });
    auto own = look_up(Exchange::BitmartSpot, CurrencyPair("BTC", "USDT"), "c1");
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(own->symbol.join('_'), "BTC_USDT") << own->debug();
    auto update = look_up(Exchange::BitmartSpot, CurrencyPair("ETH", "USDT"), "c1");
    if (!update) {
        EXPECT_NE(update.error().to_string().find("no order was found"), std::string::npos) << update.error().to_string();
        return;
    }
    EXPECT_EQ(update->symbol.join('_'), "BTC_USDT") << update->debug();
}

}  // namespace
