// close() in a live run on the futures and option markets whose positions korvane reads over
// REST from KuCoin, Gate.io, OKX and Bitmart, against their local mocks: the position is the one
// the exchange holds at the call, and the close is one reduce-only order for that quantity, in the
// exchange's own units and its own form of reduce-only, in one-way and in hedge mode: a market
// order, or on OKX's options, which take no market orders, an IOC limit at the edge of OKX's price
// band.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "exchanges/okx/okx_fixture.hpp"
#include "support/connector_test.hpp"
#include "support/bitmart_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/gateio_mock.hpp"
#include "support/kucoin_mock.hpp"
#include "support/okx_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::OrderSide;

template <class T>
T run(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(30s, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    return std::move(*done);
}

std::string canonical(const std::string& json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + json;
}

/// Gate.io's answer to a futures order placed with `body`: the order, filled, its contract and
/// size as sent.
korvane_test::MockReply gate_placed(const std::string& body) {
    auto order = base::json::parse(body);
    const base::json::Value* contract = order ? order->find("contract") : nullptr;
    const base::json::Value* size = order ? order->find("size") : nullptr;
    if (contract == nullptr || !contract->is_string() || size == nullptr)
        return korvane_test::MockReply::text(400, R"({"label":"INVALID_PARAM_VALUE","message":"contract and size"})");
    return korvane_test::MockReply::text(
        201, R"({"id":5,"user":1,"create_time":1700000000.1,"status":"finished","contract":")" + contract->string() +
                 R"(","size":)" + base::json::write(*size) +
                 R"(,"iceberg":0,"price":"0","is_close":false,"is_reduce_only":true,"reduce_only":true,)"
                 R"("is_liq":false,"tif":"ioc","left":0,"fill_price":"30000","text":"t-abc","tkfr":"0","mkfr":"0",)"
                 R"("refu":0})");
}

constexpr std::string_view kCall = "BTC-USD-240628-60000-C";

std::string gate_inverse_contract(std::string_view name, std::string_view multiplier) {
    std::string contract = korvane_test::gateio_contract(name, multiplier, "0.5", 1, 1000000);
    return contract.replace(contract.find(R"("type":"direct")"), 15, R"("type":"inverse")");
}

class RestCloseWire : public ::testing::Test {
protected:
    RestCloseWire()
        : ca_(korvane_test::trust_test_ca()),
          redirect_("KORVANE_CONNECT_TO", kucoin.connect_to_text() + "," + gate.connect_to_text() + "," +
                                              okx.server().connect_to("www.okx.com") + "," +
                                              okx.server().connect_to("aws.okx.com") + "," +
                                              bitmart->connect_to_text()) {
        kucoin.serve_default_contracts();
        kucoin.reply("POST", "/api/v1/orders", korvane_test::kucoin_ok(R"({"orderId":"k-1"})"));
        gate.reply("GET", "/api/v4/futures/btc/contracts/",
                   "[" + gate_inverse_contract("BTC_USD", "0") + "," + gate_inverse_contract("ETH_USD", "1") + "]");
        gate.route("POST", "/api/v4/futures/btc/orders", [](const RecordedRequest& request) { return gate_placed(request.body); });
        // OKX lists its options by underlying family.
        okx.route("/api/v5/public/instruments", [](const RecordedRequest& request) {
            const std::string query = korvane_test::target_query(request.target);
            std::string list = "[]";
            if (query.find("instType=SWAP") != std::string::npos)
                list = "[" + okx_test::linear_btc().json() + "]";
            else if (query.find("instFamily=BTC-USD") != std::string::npos)
                list = "[" + okx_test::option("BTC-USD", kCall, "C", "60000").json() + "]";
            else if (query.find("instFamily=ETH-USD") != std::string::npos)
                list = "[" + okx_test::option("ETH-USD", "ETH-USD-240628-3000-P", "P", "3000").json() + "]";
            return korvane_test::MockReply::text(200, korvane_test::okx_ok(list));
        });
        okx.reply("/api/v5/public/price-limit",
                  korvane_test::okx_ok(R"([{"instType":"OPTION","instId":")" + std::string(kCall) +
                                       R"(","buyLmt":"0.0815","sellLmt":"0.0005","ts":"1597026383085","enabled":true}])"));
        korvane_test::serve_bitmart_contracts(*bitmart);
        bitmart->reply("/contract/private/submit-order", korvane_test::bitmart_ok(R"({"order_id":9,"price":"market price"})"));
    }
    ~RestCloseWire() override {
        EXPECT_TRUE(kucoin.signature_failures().empty());
        EXPECT_TRUE(gate.signature_failures().empty());
        EXPECT_TRUE(okx.failures().empty()) << fmt::format("{}", fmt::join(okx.failures(), "\n"));
    }

    /// A live trader of `market`, its rules read for `pair`.
    std::unique_ptr<ExchangeTrader> trader(Exchange market, const CurrencyPair& pair) {
        auto created = run(ExchangeTrader::create(
            std::nullopt, {zv_core::ExchangeCredentials::create(market, Environment::Mainnet, "key", "secret", "pass")},
            params(pair)));
        if (!created) throw std::runtime_error(created.error().message());
        return std::move(*created);
    }
    static runtime::LiveStrategyParams params(const CurrencyPair& pair) {
        runtime::LiveStrategyParams out;
        out.candle_topics = {"candles-1m-" + pair.to_string() + "-bybit"};
        out.api_key = "none";
        out.api_secret = "none";
        return out;
    }
    /// The mock of `market` holds `records` (its exchange's position records) from now on.
    void hold(Exchange market, std::vector<std::string> records) {
        if (market == Exchange::BitmartLinear)
            bitmart->reply("/contract/private/position",
                           korvane_test::bitmart_ok(fmt::format("[{}]", fmt::join(records, ","))));
        else if (market == Exchange::OkxOption || market == Exchange::OkxLinear)
            okx.reply("/api/v5/account/positions", korvane_test::okx_ok(fmt::format("[{}]", fmt::join(records, ","))));
        else if (market == Exchange::GateIoInverse)
            gate.serve_list("/api/v4/futures/btc/positions", std::move(records), korvane_test::GateIoMock::Paging::Offset);
        else
            kucoin.serve_positions(std::move(records));
    }

    korvane_test::KucoinMock kucoin{"key", "secret", "pass"};
    korvane_test::GateIoMock gate{"key", "secret"};
    korvane_test::OkxMock okx{"key", "secret", "pass"};
    std::unique_ptr<korvane_test::RestMock> bitmart = korvane_test::make_bitmart_mock("key", "secret", "pass");

private:
    std::string ca_;
    connector_test::ScopedEnv redirect_;
};

// close() in a live run with a position held at the mock: one reduce-only order for the held
// quantity (never the larger one asked), on the other side, after one current read of the
// exchange's positions; the held quantity is the exchange's contracts in the unit orders are
// placed in, so the order sends exactly those contracts back. The okx_option run names its
// option in its candle topic (BTC/USD-240628-60000-C), connects with that option's rules, and
// closes by an IOC limit at the edge of OKX's price band on the order's side (buyLmt 0.0815,
// sellLmt 0.0005), read once, just before the order.
TEST_F(RestCloseWire, ALiveCloseSendsOneReduceOnlyOrderForThePositionHeldAtTheExchange) {
    using korvane_test::gateio_futures_position;
    using korvane_test::kucoin_position;
    using korvane_test::OkxPosition;
    struct Row {
        const char* name;
        Exchange market;
        CurrencyPair pair;
        std::string held;  // the exchange's position record
        OrderSide closed;  // the side close() is asked to close
        double asked;
        std::string order;  // the order body sent, keys sorted, without the client id
        bool hedge = false;     // asked in hedge mode
        std::string other = "";  // the exchange's record of the other side, when hedged
    };
    // Bitmart's position of `contracts` of 0.001 BTC on `type` 1 (long) or 2 (short).
    const auto bitmart_position = [](std::string_view contracts, std::string_view type) {
        return fmt::format(R"({{"symbol":"BTCUSDT","leverage":"2","timestamp":"1723028824417","current_amount":"{}",)"
                           R"("position_type":"{}","entry_price":"30000","position_value":"45",)"
                           R"("unrealized_value":"0","realized_value":"0","open_type":"cross"}})",
                           contracts, type);
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD"), eth_usd("ETH", "USD");
    const CurrencyPair call("BTC", "USD-240628-60000-C");
    const std::vector<Row> rows{
        {"kucoin_linear long: 7 lots of 0.001 BTC", Exchange::KucoinLinear, btc_usdt, kucoin_position("XBTUSDTM", "7"),
         OrderSide::Buy, 0.05,
         R"({"reduceOnly":"true","side":"sell","size":7,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
        {"kucoin_linear short: -4 lots", Exchange::KucoinLinear, btc_usdt, kucoin_position("XBTUSDTM", "-4"),
         OrderSide::Sell, 1,
         R"({"reduceOnly":"true","side":"buy","size":4,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
        {"kucoin_inverse long: 150 contracts", Exchange::KucoinInverse, btc_usd,
         kucoin_position("XBTUSDM", "150", "30000", "XBT"), OrderSide::Buy, 1000,
         R"({"reduceOnly":"true","side":"sell","size":150,"symbol":"XBTUSDM","timeInForce":"GTC","type":"market"})"},
        {"gate_io_inverse long: 120 contracts of 1 USD", Exchange::GateIoInverse, btc_usd,
         gateio_futures_position("BTC_USD", "single", "120"), OrderSide::Buy, 500,
         R"({"close":false,"contract":"BTC_USD","price":"0","reduce_only":true,"settle":"btc","size":-120,"tif":"ioc"})"},
        {"gate_io_inverse short: -3 contracts of a multiplier of 1", Exchange::GateIoInverse, eth_usd,
         gateio_futures_position("ETH_USD", "single", "-3"), OrderSide::Sell, 10,
         R"({"close":false,"contract":"ETH_USD","price":"0","reduce_only":true,"settle":"btc","size":3,"tif":"ioc"})"},
        {"okx_option long: 3 contracts of 0.1 BTC, sold at the lowest sell limit", Exchange::OkxOption, call,
         OkxPosition::held("OPTION", kCall, "net", "3", "3").json(), OrderSide::Buy, 1,
         R"({"instId":"BTC-USD-240628-60000-C","ordType":"ioc","px":"0.0005","reduceOnly":true,"side":"sell","sz":"3",)"
         R"("tdMode":"cross"})"},
        {"okx_option short: -2 contracts, bought back at the highest buy limit", Exchange::OkxOption, call,
         OkxPosition::held("OPTION", kCall, "net", "-2", "2").json(), OrderSide::Sell, 0.25,
         R"({"instId":"BTC-USD-240628-60000-C","ordType":"ioc","px":"0.0815","reduceOnly":true,"side":"buy","sz":"2",)"
         R"("tdMode":"cross"})"},
        // OKX's long/short mode: the close sells the long side ("posSide" long), no flag.
        {"okx_linear hedged: the long of 2 contracts of 0.01 BTC beside a short", Exchange::OkxLinear, btc_usdt,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "long", "2", "2").json(), OrderSide::Buy, 1,
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"2","tdMode":"cross"})",
         true, OkxPosition::held("SWAP", "BTC-USDT-SWAP", "short", "-5", "5").json()},
        {"okx_linear one-way: a net short of 3 contracts", Exchange::OkxLinear, btc_usdt,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "-3").json(), OrderSide::Sell, 1,
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"3","tdMode":"cross"})"},
        // Bitmart's closing sides (3 sells a long, 2 buys back a short), without the opening
        // order's leverage and margin type.
        {"bitmart_linear long: 1500 contracts of 0.001 BTC", Exchange::BitmartLinear, btc_usdt,
         bitmart_position("1500", "1"), OrderSide::Buy, 5,
         R"({"side":3,"size":1500,"symbol":"BTCUSDT","type":"market"})"},
        {"bitmart_linear hedged: 0.2 BTC of the short of 500 contracts", Exchange::BitmartLinear, btc_usdt,
         bitmart_position("500", "2"), OrderSide::Sell, 0.2, R"({"side":2,"size":200,"symbol":"BTCUSDT","type":"market"})",
         true, bitmart_position("1500", "1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool okx_market = row.market == Exchange::OkxOption || row.market == Exchange::OkxLinear;
        const bool gate_market = row.market == Exchange::GateIoInverse;
        const bool bitmart_market = row.market == Exchange::BitmartLinear;
        const std::string orders_path = okx_market       ? "/api/v5/trade/order"
                                        : gate_market    ? "/api/v4/futures/btc/orders"
                                        : bitmart_market ? "/contract/private/submit-order"
                                                         : "/api/v1/orders";
        const std::string positions_path = okx_market       ? "/api/v5/account/positions"
                                           : gate_market    ? "/api/v4/futures/btc/positions"
                                           : bitmart_market ? "/contract/private/position"
                                                            : "/api/v1/positions";
        const auto sent_to = [&](const std::string& method, const std::string& path) {
            if (okx_market) return okx.requests_to(path);
            if (bitmart_market) return bitmart->requests_to(path);
            return gate_market ? gate.requests_to(method, path) : kucoin.requests_to(path);
        };
        std::vector<std::string> held{row.held};
        if (!row.other.empty()) held.push_back(row.other);
        hold(row.market, std::move(held));
        const std::size_t reads = sent_to("GET", positions_path).size(), placed = sent_to("POST", orders_path).size();
        const std::size_t bands = okx.requests_to("/api/v5/public/price-limit").size();

        auto strategy = run(strategy::LiveStrategy::create(params(row.pair), trader(row.market, row.pair)));
        ASSERT_TRUE(strategy) << strategy.error().message();
        auto closed = run((*strategy)->close(row.closed, row.market, row.pair, row.asked, row.hedge));
        ASSERT_TRUE(closed) << closed.error().message();

        // One current read of the positions: on Gate.io that is two readings that agree, its
        // positions' pages holding no order of their own.
        const std::size_t readings = gate_market ? 2 : 1;
        EXPECT_EQ(sent_to("GET", positions_path).size(), reads + readings) << "one current read of the positions";
        std::vector<RecordedRequest> orders = sent_to("POST", orders_path);
        ASSERT_EQ(orders.size(), placed + 1) << "one order";
        auto body = base::json::parse(orders.back().body);
        ASSERT_TRUE(body && body->is_object()) << orders.back().body;
        // The client id is korvane's own, new for each order.
        const std::string client_id = okx_market       ? "clOrdId"
                                      : gate_market    ? "text"
                                      : bitmart_market ? "client_order_id"
                                                       : "clientOid";
        std::erase_if(body->members(), [&](const base::json::Member& member) { return member.key == client_id; });
        EXPECT_EQ(canonical(base::json::write(*body)), row.order);
        if (row.market == Exchange::OkxOption) {
            const auto band_reads = okx.requests_to("/api/v5/public/price-limit");
            ASSERT_EQ(band_reads.size(), bands + 1) << "one read of the price band";
            EXPECT_EQ(band_reads.back().target, "/api/v5/public/price-limit?instId=BTC-USD-240628-60000-C");
            EXPECT_EQ(sent_to("GET", positions_path).back().target,
                      "/api/v5/account/positions?instId=BTC-USD-240628-60000-C&instType=OPTION");
        }
        strategy->reset();
    }
}

// OKX's options hold one net position and take no reduce-only order in hedge mode: a close asked
// in hedge mode there is refused before the position or the price band is read.
TEST_F(RestCloseWire, AnOptionCloseAskedInHedgeModeIsRefusedBeforeAnythingIsRead) {
    const CurrencyPair call("BTC", "USD-240628-60000-C");
    hold(Exchange::OkxOption, {korvane_test::OkxPosition::held("OPTION", kCall, "net", "3", "3").json()});
    auto strategy = run(strategy::LiveStrategy::create(params(call), trader(Exchange::OkxOption, call)));
    ASSERT_TRUE(strategy) << strategy.error().message();
    const std::size_t reads = okx.requests_to("/api/v5/account/positions").size();
    const std::size_t bands = okx.requests_to("/api/v5/public/price-limit").size();
    const std::size_t orders = okx.requests_to("/api/v5/trade/order").size();
    auto closed = run((*strategy)->close(OrderSide::Buy, Exchange::OkxOption, call, 1, true));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(),
              "close() cannot be sent on okx_option in hedge mode: its positions are one net position and it takes no "
              "reduce-only orders in hedge mode; close it with is_hedge_mode=False; nothing was sent");
    EXPECT_EQ(okx.requests_to("/api/v5/account/positions").size(), reads);
    EXPECT_EQ(okx.requests_to("/api/v5/public/price-limit").size(), bands);
    EXPECT_EQ(okx.requests_to("/api/v5/trade/order").size(), orders);
}

// position() and all_position() are the exchange's answer at the call, never a copy kept from
// an earlier one: each asks the exchange again, and a position that changed there reads changed.
// Each side of a hedged position stands on its own side; a position gone reads flat.
TEST_F(RestCloseWire, ThePositionsAreTheExchangesAnswerAtEachCall) {
    using korvane_test::gateio_futures_position;
    using korvane_test::kucoin_position;
    struct Row {
        const char* name;
        Exchange market;
        CurrencyPair pair;
        std::vector<std::string> first;
        Position first_read;
        std::vector<std::string> then;
        Position then_read;
        std::size_t listed;  // how many symbols all_position() reports of `then`
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const std::vector<Row> rows{
        {"kucoin_linear: hedged, then gone", Exchange::KucoinLinear, btc_usdt,
         {kucoin_position("XBTUSDTM", "5", "30000", "USDT", "LONG"),
          kucoin_position("XBTUSDTM", "-2", "31000", "USDT", "SHORT")},
         Position{btc_usdt, PositionData{0.005, 30000}, PositionData{0.002, 31000}}, {}, Position{btc_usdt, {}, {}}, 0},
        {"kucoin_inverse: long, then short", Exchange::KucoinInverse, btc_usd,
         {kucoin_position("XBTUSDM", "150", "30000", "XBT")}, Position{btc_usd, PositionData{150, 30000}, {}},
         {kucoin_position("XBTUSDM", "-40", "29000", "XBT")}, Position{btc_usd, {}, PositionData{40, 29000}}, 1},
        {"gate_io_inverse: long beside another contract, then short", Exchange::GateIoInverse, btc_usd,
         {gateio_futures_position("BTC_USD", "single", "120"), gateio_futures_position("ETH_USD", "single", "-3")},
         Position{btc_usd, PositionData{120, 61000.5}, {}},
         {gateio_futures_position("BTC_USD", "single", "-30", "60000"), gateio_futures_position("ETH_USD", "single", "4")},
         Position{btc_usd, {}, PositionData{30, 60000}}, 2},
        {"okx_option: the option the run's topic names, long, then short", Exchange::OkxOption,
         CurrencyPair("BTC", "USD-240628-60000-C"), {korvane_test::OkxPosition::held("OPTION", kCall, "net", "3", "3").json()},
         Position{CurrencyPair("BTC", "USD-240628-60000-C"), PositionData{0.3, 30000}, {}},
         {korvane_test::OkxPosition::held("OPTION", kCall, "net", "-2", "2").json()},
         Position{CurrencyPair("BTC", "USD-240628-60000-C"), {}, PositionData{0.2, 30000}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto exchange_trader = trader(row.market, row.pair);
        hold(row.market, row.first);
        auto first = run(exchange_trader->position(row.market, row.pair));
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(*first, row.first_read) << first->debug();
        hold(row.market, row.then);
        auto then = run(exchange_trader->position(row.market, row.pair));
        ASSERT_TRUE(then) << then.error().message();
        EXPECT_EQ(*then, row.then_read) << then->debug();
        auto all = run(exchange_trader->all_position(row.market));
        ASSERT_TRUE(all) << all.error().message();
        EXPECT_EQ(all->size(), row.listed);
    }
}

}  // namespace
}  // namespace korvane::trader::testing
