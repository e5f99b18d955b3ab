// The exchange trader: orders on the wire to the Bybit REST mock (the market the caller names,
// truncated, with the broker code), refusals that send nothing, balances and positions, the
// order streams of Bybit and Binance USD-M and COIN-M on their mocks, and the subscriptions with
// what ends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/async/time.hpp"
#include "base/json/io.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/number.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/live/order_streams.hpp"
#include "korvane/trader/live/patient_connectors.hpp"
#include "zv_core/domain/exchanges/holdings.hpp"
#include "zv_core/domain/exchanges/order_checks.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/bybit_order_frames.hpp"
#include "support/bybit_ws_mock.hpp"
#include "support/connector_test.hpp"
#include "support/okx_mock.hpp"
#include "support/stand_in_rest.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;
using base::log::Level;
using connector_test::ScopedEnv;
using korvane_test::bybit_ok;
using korvane_test::BybitMock;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeCredentials;
using zv_core::OrderSide;
using zv_core::OrderType;

const CurrencyPair kBtc{"BTC", "USDT"};
const std::string kCandles = "candles-1m-BTC/USDT-bybit";

template <class T>
T run(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(30s, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    return std::move(*done);
}

template <class T>
base::Result<T, base::async::RecvError> next(Stream<T>& stream) {
    auto got = base::async::block_on(base::async::timeout(10s, stream.recv()));
    if (!got) throw std::runtime_error("nothing arrived in time");
    return std::move(*got);
}

runtime::LiveStrategyParams params(std::vector<std::string> candle_topics = {kCandles}, std::uint64_t interval = 0) {
    runtime::LiveStrategyParams p;
    p.candle_topics = std::move(candle_topics);
    p.active_order_interval = interval;
    p.api_key = "none";
    p.api_secret = "none";
    return p;
}

ExchangeCredentials keys(Exchange exchange, Environment environment = Environment::Testnet) {
    return ExchangeCredentials::create(exchange, environment, "key", "secret");
}

zv_core::OrderRequest limit_buy(double quantity, double price, std::optional<std::string> id = "c1") {
    zv_core::OrderRequest request;
    request.currency_pair = kBtc;
    request.side = OrderSide::Buy;
    request.order_type = OrderType::limit();
    request.quantity = quantity;
    request.price = price;
    if (id) request.client_order_id = zv_core::ClientOrderId(*id);
    return request;
}

// ---- against the Bybit REST mock ----------------------------------------------------------------

class ExchangeTraderWire : public ::testing::Test {
protected:
    ExchangeTraderWire()
        : ca_(korvane_test::trust_test_ca()),
          redirect_("KORVANE_CONNECT_TO", bybit.server().connect_to("api.bybit.com") + "," +
                                              bybit.server().connect_to("api-testnet.bybit.com") + "," +
                                              stream.connect_to_text()),
          broker_("BYBIT_BROKER_CODE", "xyz") {
        bybit.serve_instruments("linear", {korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001",
                                                                                 "100", "0.10") +
                                           "," +
                                           korvane_test::bybit_linear_instrument("ETHUSDT", "ETH", "USDT", "0.01",
                                                                                 "1000", "0.01")});
        bybit.serve_instruments("spot", {korvane_test::bybit_spot_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100",
                                                                             "1", "100000", "0.01", "0.1")});
        bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"ex-1","orderLinkId":"c1"})"));
    }

    std::unique_ptr<ExchangeTrader> trader(std::vector<ExchangeCredentials> credentials) {
        auto created = run(ExchangeTrader::create(std::nullopt, std::move(credentials), params()));
        if (!created) throw std::runtime_error(created.error().message());
        return std::move(*created);
    }

    BybitMock bybit{"key", "secret"};
    korvane_test::BybitWsMock stream{"key", "secret"};

private:
    std::string ca_;
    ScopedEnv redirect_;
    ScopedEnv broker_;
};

TEST_F(ExchangeTraderWire, PlacesATruncatedOrderOnTheNamedMarket) {
    struct Case {
        const char* name;
        std::vector<ExchangeCredentials> credentials;
        Exchange market;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"linear",
         {keys(Exchange::BybitLinear)},
         Exchange::BybitLinear,
         R"({"category":"linear","orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"27000.5","qty":"0.123","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot beside linear", {keys(Exchange::BybitLinear), keys(Exchange::BybitSpot)}, Exchange::BybitSpot, ""},
    };
    for (const auto& c : cases) {
        auto exchange_trader = trader(c.credentials);
        const auto before = bybit.requests_to("/v5/order/create").size();
        auto placed = run(exchange_trader->place_order(c.market, limit_buy(0.123456, 27000.56)));
        ASSERT_TRUE(placed) << c.name << ": " << placed.error().message();
        EXPECT_EQ(placed->exchange_order_id.value, "ex-1") << c.name;
        EXPECT_EQ(placed->client_order_id.value, "c1") << c.name;

        auto sent = bybit.requests_to("/v5/order/create");
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        const auto& request = sent.back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.server_name, "api-testnet.bybit.com") << c.name;
        EXPECT_EQ(request.header("Referer").value_or("<none>"), "xyz") << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(request.body, c.body) << c.name;
        } else {
            EXPECT_NE(request.body.find(R"("category":"spot")"), std::string::npos) << request.body;
            EXPECT_NE(request.body.find(R"("qty":"0.123")"), std::string::npos) << request.body;
            EXPECT_NE(request.body.find(R"("price":"27000.5")"), std::string::npos) << request.body;
        }
    }
    EXPECT_TRUE(bybit.signature_failures().empty()) << bybit.signature_failures().front();
}

TEST_F(ExchangeTraderWire, RefusedOrdersSendNothing) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    auto stop = limit_buy(1, 27000);
    stop.order_type = OrderType::stop_market(zv_core::Direction::Up, 28000);
    auto eth = limit_buy(1, 2000);
    eth.currency_pair = CurrencyPair("ETH", "USDT");
    auto stop_limit_at_zero = limit_buy(1, 0);
    stop_limit_at_zero.order_type = OrderType::stop_limit(zv_core::Direction::Up, 28000);
    struct Case {
        const char* name;
        Exchange market;
        zv_core::OrderRequest request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"market without credentials", Exchange::BybitSpot, limit_buy(1, 27000),
         "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json: no keys "
         "for bybit_spot (the keys given are for bybit_linear)"},
        {"stop order on a market without credentials", Exchange::BybitInverse, stop,
         "Attempted to create order on an exchange that had no api credentials passed in: no keys for bybit_inverse "
         "(the keys given are for bybit_linear)"},
        {"pair outside the candle topics", Exchange::BybitLinear, eth,
         "Initalized on startup: no trading rules for ETH/USDT on bybit_linear; only the symbols of the run's candle "
         "topics are loaded at connect()"},
        {"infinite quantity", Exchange::BybitLinear, limit_buy(INFINITY, 27000),
         "Order quantity must be a finite number, got inf"},
        {"price not a number", Exchange::BybitLinear, limit_buy(1, NAN), "Order price must be a finite number, got nan"},
        {"limit at price zero", Exchange::BybitLinear, limit_buy(1, 0),
         "The price is invalid: 0.0, a limit order needs a price above zero"},
        {"limit at a negative price", Exchange::BybitLinear, limit_buy(1, -5),
         "The price is invalid: -5.0, a limit order needs a price above zero"},
        {"stop-limit at price zero", Exchange::BybitLinear, stop_limit_at_zero,
         "The price is invalid: 0.0, a stop-limit order needs a price above zero"},
        {"quantity below the minimum, cut to zero", Exchange::BybitLinear, limit_buy(0.0001, 27000),
         "An error occurred while calling the exchange's rest API: The quantity is invalid: 0.0001 (cut to 0.0 at "
         "the instrument's 3 decimal places), quantity must be within: 0.001, and: 100.0"},
        {"quantity below the minimum, as given", Exchange::BybitLinear, limit_buy(0.0005, 27000),
         "An error occurred while calling the exchange's rest API: The quantity is invalid: 0.0005 (cut to 0.0 at "
         "the instrument's 3 decimal places), quantity must be within: 0.001, and: 100.0"},
        {"quantity above the maximum", Exchange::BybitLinear, limit_buy(150, 27000),
         "An error occurred while calling the exchange's rest API: The quantity is invalid: 150.0, quantity must be "
         "within: 0.001, and: 100.0"},
    };
    for (const auto& c : cases) {
        auto refused = run(exchange_trader->place_order(c.market, c.request));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message(), c.error) << c.name;
    }
    auto cancelled = run(exchange_trader->cancel_order(Exchange::BybitSpot, zv_core::CancelOrderRequest{}));
    EXPECT_EQ(cancelled.error().message(),
              "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json: no "
              "keys for bybit_spot (the keys given are for bybit_linear)");
    EXPECT_TRUE(bybit.requests_to("/v5/order/create").empty());
    EXPECT_TRUE(bybit.requests_to("/v5/order/cancel").empty());
}

// A limit price goes the passive way of its side (a buy down, a sell up); a trigger goes away
// from the market (up for one that fires on a rise, down on a fall). A price within binary noise
// of a tick is that tick.
TEST_F(ExchangeTraderWire, LimitsGoOntoTheTickPassivelyAndTriggersAwayFromTheMarket) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    struct Case {
        const char* name;
        OrderSide side;
        OrderType type;
        double price;
        std::string price_sent;    // empty: no price is sent
        std::string trigger_sent;  // empty: no trigger is sent
    };
    using zv_core::Direction;
    const std::vector<Case> cases = {
        {"buy limit between ticks goes down", OrderSide::Buy, OrderType::limit(), 30000.123, "30000.1", ""},
        {"sell limit between ticks goes up", OrderSide::Sell, OrderType::limit(), 30000.123, "30000.2", ""},
        {"sell limit a millionth of a tick above one goes up", OrderSide::Sell, OrderType::limit(), 30000.10000001,
         "30000.2", ""},
        {"limit on the tick stays", OrderSide::Sell, OrderType::limit(), 30000.3, "30000.3", ""},
        {"sell at 0.1 + 0.2 is on the tick", OrderSide::Sell, OrderType::limit(), 0.1 + 0.2, "0.3", ""},
        {"buy at 0.7 * 3 is on the tick", OrderSide::Buy, OrderType::limit(), 0.7 * 3, "2.1", ""},
        {"buy limit below one tick", OrderSide::Buy, OrderType::limit(), 0.29, "0.2", ""},
        {"buy stop-limit: price down, rising trigger up", OrderSide::Buy,
         OrderType::stop_limit(Direction::Up, 30000.19), 30000.19, "30000.1", "30000.2"},
        {"buy stop rising through 30000.05 fires at 30000.1", OrderSide::Buy,
         OrderType::stop_market(Direction::Up, 30000.05), 0, "", "30000.1"},
        {"sell stop falling through 29999.95 fires at 29999.9", OrderSide::Sell,
         OrderType::stop_market(Direction::Down, 29999.95), 0, "", "29999.9"},
        {"sell stop rising: up", OrderSide::Sell, OrderType::stop_market(Direction::Up, 28000.101), 0, "", "28000.2"},
        {"buy stop falling: down", OrderSide::Buy, OrderType::stop_market(Direction::Down, 28000.171), 0, "",
         "28000.1"},
        {"trigger on the tick stays", OrderSide::Sell, OrderType::stop_market(Direction::Down, 28000.3), 0, "",
         "28000.3"},
    };
    for (const auto& c : cases) {
        auto request = limit_buy(0.01, c.price);
        request.side = c.side;
        request.order_type = c.type;
        const auto before = bybit.requests_to("/v5/order/create").size();
        auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, request));
        ASSERT_TRUE(placed) << c.name << ": " << placed.error().message();
        auto sent = bybit.requests_to("/v5/order/create");
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        const std::string& body = sent.back().body;
        const auto field = [&](const std::string& name) -> std::string {
            const std::string key = "\"" + name + "\":\"";
            const auto at = body.find(key);
            if (at == std::string::npos) return "";
            return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
        };
        EXPECT_EQ(field("price"), c.price_sent) << c.name << ": " << body;
        EXPECT_EQ(field("triggerPrice"), c.trigger_sent) << c.name << ": " << body;
    }
}

// Prices, triggers and quantities made by arithmetic go out as the grid points they stand for, at
// today's prices: binary noise is a fraction of the value, not of the tick. The strategy's orders
// and the standalone Trader's alike; each row on an instrument of its own tick and lot step.
TEST_F(ExchangeTraderWire, ArithmeticPricesAndQuantitiesGoOutOnTheirGrid) {
    struct Case {
        const char* name;
        std::string tick, min_qty;
        OrderSide side;
        double quantity, price;
        zv_core::ExtraParams extra;
        std::string key, sent;
    };
    const std::vector<Case> cases = {
        {"sell at 114688 * 1.10 on a cent", "0.01", "0.001", OrderSide::Sell, 0.01, 114688 * 1.10, {}, "price",
         "126156.8"},
        {"buy a unit below 110000.01", "0.01", "0.001", OrderSide::Buy, 0.01, 110000.00999999998, {}, "price",
         "110000.01"},
        {"sell at 0.1 + 0.2 on 1e-8", "0.00000001", "0.001", OrderSide::Sell, 1, 0.1 + 0.2, {}, "price", "0.3"},
        {"quantity 0.3 - 0.1 on 0.001", "0.1", "0.001", OrderSide::Buy, 0.3 - 0.1, 30000, {}, "qty", "0.2"},
        {"quantity 0.7 * 3 on 0.001", "0.1", "0.001", OrderSide::Buy, 0.7 * 3, 30000, {}, "qty", "2.1"},
        {"quantity 0.57 * 100 on 1", "0.1", "1", OrderSide::Buy, 0.57 * 100, 30000, {}, "qty", "57"},
        {"a trigger in the extra parameters, rising", "0.1", "0.001", OrderSide::Buy, 0.01, 30000,
         {{"triggerPrice", "31000.05"}, {"triggerDirection", "1"}}, "triggerPrice", "31000.1"},
        {"a trigger in the extra parameters, falling", "0.1", "0.001", OrderSide::Sell, 0.01, 30000,
         {{"triggerPrice", "29000.05"}, {"triggerDirection", "2"}}, "triggerPrice", "29000"},
        {"a trigger in the extra parameters made by arithmetic", "0.01", "0.001", OrderSide::Sell, 0.01, 30000,
         {{"triggerPrice", "126156.80000000002"}, {"triggerDirection", "1"}}, "triggerPrice", "126156.8"},
    };
    for (const auto& c : cases) {
        bybit.serve_instruments("linear", {korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", c.min_qty,
                                                                                 "100000", c.tick)});
        auto exchange_trader = trader({keys(Exchange::BybitLinear)});
        for (const bool as_given : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (as_given ? " (Trader)" : ""));
            auto request = limit_buy(c.quantity, c.price);
            request.side = c.side;
            if (!c.extra.empty()) request.extra_params = c.extra;
            const auto before = bybit.requests_to("/v5/order/create").size();
            if (as_given) {
                auto placed = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::BybitLinear),
                                                                        request));
                ASSERT_TRUE(placed) << placed.error().to_string();
            } else {
                auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, request));
                ASSERT_TRUE(placed) << placed.error().message();
            }
            auto sent = bybit.requests_to("/v5/order/create");
            ASSERT_EQ(sent.size(), before + 1);
            auto body = base::json::parse(sent.back().body);
            ASSERT_TRUE(body);
            const base::json::Value* value = body->find(c.key);
            ASSERT_NE(value, nullptr) << sent.back().body;
            EXPECT_EQ(value->as_string().value_or("<not a text>"), c.sent) << sent.back().body;
        }
    }
}

// A live market buy on Bybit spot buys the base quantity asked, whatever price it carries (a
// strategy's carries the symbol's last price, the standalone Trader's 0).
TEST_F(ExchangeTraderWire, ASpotMarketBuyBuysTheBaseQuantityAsked) {
    auto exchange_trader = trader({keys(Exchange::BybitSpot)});
    auto request = limit_buy(0.001, 0);
    request.order_type = OrderType::market();
    auto placed = run(exchange_trader->place_order(Exchange::BybitSpot, request));
    ASSERT_TRUE(placed) << placed.error().message();
    auto as_given = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::BybitSpot), request));
    ASSERT_TRUE(as_given) << as_given.error().to_string();
    for (const auto& sent : bybit.requests_to("/v5/order/create")) {
        EXPECT_NE(sent.body.find(R"("marketUnit":"baseCoin")"), std::string::npos) << sent.body;
        EXPECT_NE(sent.body.find(R"("qty":"0.001")"), std::string::npos) << sent.body;
    }
    EXPECT_EQ(bybit.requests_to("/v5/order/create").size(), 2u);
}

// A client id outside the venue's documented rule is refused before anything is sent, naming the
// market and the rule: Bybit's orderLinkId takes at most 36 letters, digits, "-" and "_".
TEST_F(ExchangeTraderWire, AClientIdBeyondTheVenuesRuleIsRefusedUnsent) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    const std::string rule = "it takes at most 36 characters, letters, digits, \"-\" and \"_\"";
    struct Case {
        std::string id, error;
    };
    const std::vector<Case> cases = {
        {std::string(37, 'a'), "The client order id \"" + std::string(37, 'a') +
                                   "\" (37 characters) is not accepted on bybit_linear: " + rule},
        {std::string(100, 'b'), "The client order id \"" + std::string(40, 'b') +
                                    "…\" (100 characters) is not accepted on bybit_linear: " + rule},
        {"my order", "The client order id \"my order\" (8 characters) is not accepted on bybit_linear: " + rule},
    };  // an empty one is none: the trader makes one
    for (const auto& c : cases) {
        auto refused = run(exchange_trader->place_order(Exchange::BybitLinear, limit_buy(0.01, 30000, c.id)));
        ASSERT_FALSE(refused) << c.id;
        EXPECT_EQ(refused.error().message(), c.error);
        auto as_given = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::BybitLinear),
                                                                  limit_buy(0.01, 30000, c.id)));
        ASSERT_FALSE(as_given) << c.id;
        EXPECT_EQ(as_given.error().to_string(), "An error occurred while calling the exchange's rest API: " + c.error);
    }
    EXPECT_TRUE(bybit.requests_to("/v5/order/create").empty());
    // Within the rule: sent.
    auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, limit_buy(0.01, 30000, std::string(36, 'c'))));
    ASSERT_TRUE(placed) << placed.error().message();
}

// The strategy's orders (place_order) and the standalone Trader's (place_order_as_given) alike:
// a price is checked as it goes out, after the tick, and one that reaches zero there is refused
// before anything is sent, naming the price asked, the tick and what it became.
TEST_F(ExchangeTraderWire, APriceThatReachesZeroOnTheTickIsRefusedBeforeSending) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    const auto typed = [](OrderSide side, OrderType type, double price) {
        auto request = limit_buy(1, price);
        request.side = side;
        request.order_type = type;
        return request;
    };
    auto bracket_buy = typed(OrderSide::Buy, OrderType::limit(), 27000);
    bracket_buy.extra_params = zv_core::ExtraParams{{"takeProfit", "28000"}, {"stopLoss", "0.04"}};
    auto exit_limit = typed(OrderSide::Sell, OrderType::limit(), 27000);
    exit_limit.extra_params = zv_core::ExtraParams{{"takeProfit", "26000"}, {"tpLimitPrice", "0.04"}};
    struct Case {
        const char* name;
        zv_core::OrderRequest request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"buy limit at 0.04 on a 0.10 tick", limit_buy(1, 0.04),
         "The price is invalid: 0.04 (0.0 on the instrument's tick 0.1), a limit order needs a price above zero"},
        {"buy stop-limit whose price reaches zero", typed(OrderSide::Buy, OrderType::stop_limit(zv_core::Direction::Up, 28000), 0.09),
         "The price is invalid: 0.09 (0.0 on the instrument's tick 0.1), a stop-limit order needs a price above zero"},
        {"falling stop whose trigger reaches zero", typed(OrderSide::Sell, OrderType::stop_market(zv_core::Direction::Down, 0.04), 0),
         "The trigger price is invalid: 0.04 (0.0 on the instrument's tick 0.1), a stop order needs a trigger price "
         "above zero"},
        {"stop at a negative trigger", typed(OrderSide::Sell, OrderType::stop_market(zv_core::Direction::Down, -5), 0),
         "The trigger price is invalid: -5.0, a stop order needs a trigger price above zero"},
        {"a long's stop loss that reaches zero going down", bracket_buy,
         "The stop loss price is invalid: 0.04 (0.0 on the instrument's tick 0.1), it needs a price above zero"},
        {"a short's take-profit limit that reaches zero going down", exit_limit,
         "The take profit limit price is invalid: 0.04 (0.0 on the instrument's tick 0.1), it needs a price above "
         "zero"},
    };
    const std::string rest = "An error occurred while calling the exchange's rest API: ";
    for (const auto& c : cases) {
        auto refused = run(exchange_trader->place_order(Exchange::BybitLinear, c.request));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message(), c.error) << c.name;
        auto as_given = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::BybitLinear),
                                                                  c.request));
        ASSERT_FALSE(as_given) << c.name;
        EXPECT_EQ(as_given.error().to_string(), rest + c.error) << c.name;
    }
    EXPECT_TRUE(bybit.requests_to("/v5/order/create").empty());
}

// A bracket's take profit and stop loss go onto the tick as a trigger of the exit's side does:
// the exit of a buy is a sell (up), that of a sell a buy (down). The strategy's orders and the
// standalone Trader's alike, whichever spelling of the protection the market reads.
TEST_F(ExchangeTraderWire, ABracketsTriggersGoAwayFromTheMarketAndItsLimitsPassively) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    struct Case {
        const char* name;
        OrderSide side;
        std::string take_profit, stop_loss, take_profit_limit, stop_loss_limit;
        std::string take_profit_sent, stop_loss_sent, take_profit_limit_sent, stop_loss_limit_sent;
    };
    // A long's take profit goes up and its stop loss down, a short's the other way; the exits' limit
    // prices go the passive way of the exit (a long's exit sells: up).
    const std::vector<Case> cases = {
        {"long", OrderSide::Buy, "15200.123", "14800.123", "15200.15", "14800.05", "15200.2", "14800.1", "15200.2",
         "14800.1"},
        {"long, far", OrderSide::Buy, "30500.123", "18950.611977", "30500.3", "18950.5", "30500.2", "18950.6",
         "30500.3", "18950.5"},
        {"short", OrderSide::Sell, "17227.82907", "30500.177", "17227.88", "30500.25", "17227.8", "30500.2",
         "17227.8", "30500.2"},
        {"on the tick they stay", OrderSide::Buy, "30500.3", "29000", "30500.3", "29000", "30500.3", "29000",
         "30500.3", "29000"},
    };
    for (const bool as_given : {false, true}) {
        for (const auto& c : cases) {
            auto request = limit_buy(0.01, 30000.123);
            request.side = c.side;
            request.extra_params =
                zv_core::ExtraParams{{"takeProfit", c.take_profit},          {"stopLoss", c.stop_loss},
                                     {"tpLimitPrice", c.take_profit_limit},  {"slLimitPrice", c.stop_loss_limit},
                                     {"tpOrderType", "Limit"},               {"slOrderType", "Limit"},
                                     {"tpslMode", "Partial"}};
            const auto before = bybit.requests_to("/v5/order/create").size();
            if (as_given) {
                auto placed = run(exchange_trader->place_order_as_given(
                    exchange_trader->rest_client(Exchange::BybitLinear), request));
                ASSERT_TRUE(placed) << c.name << ": " << placed.error().to_string();
            } else {
                auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, request));
                ASSERT_TRUE(placed) << c.name << ": " << placed.error().message();
            }
            auto sent = bybit.requests_to("/v5/order/create");
            ASSERT_EQ(sent.size(), before + 1) << c.name;
            const std::string& body = sent.back().body;
            const auto field = [&](const std::string& name) -> std::string {
                const std::string key = "\"" + name + "\":\"";
                const auto at = body.find(key);
                if (at == std::string::npos) return "";
                return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
            };
            EXPECT_EQ(field("price"), c.side == OrderSide::Buy ? "30000.1" : "30000.2") << c.name << ": " << body;
            EXPECT_EQ(field("takeProfit"), c.take_profit_sent) << c.name << (as_given ? " (Trader)" : "") << ": " << body;
            EXPECT_EQ(field("stopLoss"), c.stop_loss_sent) << c.name << (as_given ? " (Trader)" : "") << ": " << body;
            EXPECT_EQ(field("tpLimitPrice"), c.take_profit_limit_sent) << c.name << ": " << body;
            EXPECT_EQ(field("slLimitPrice"), c.stop_loss_limit_sent) << c.name << ": " << body;
        }
    }
    EXPECT_TRUE(bybit.signature_failures().empty()) << bybit.signature_failures().front();
}

TEST_F(ExchangeTraderWire, AFailedStatusIsNamedInTheErrorAndLoggedOnce) {
    // The mock has no cancel route here: it answers 404 with a body that is no exchange reply.
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    base::log::ScopedCapture capture(Level::Warn);
    zv_core::CancelOrderRequest request;
    request.currency_pair = kBtc;
    request.order_id = zv_core::ExchangeOrderId("ex-1");
    auto cancelled = run(exchange_trader->cancel_order(Exchange::BybitLinear, request));
    ASSERT_FALSE(cancelled);
    const std::string text = cancelled.error().message();
    EXPECT_TRUE(text.starts_with("An error occurred while calling the exchange's rest API: Type: ParsingError "
                                 "Message: Unable to parse response.content: "))
        << text;
    EXPECT_TRUE(text.ends_with("no route Code None (the exchange answered 404 Not Found to POST /v5/order/cancel)"))
        << text;
    const auto records = capture->entries();
    ASSERT_EQ(records.size(), 1u) << records.back().message;
    EXPECT_EQ(records.front().level, Level::Warn);
    EXPECT_NE(records.front().message.find("status: 404"), std::string::npos) << records.front().message;
}

// A failed placement keeps the exchange's error behind the text it is told with: its kind (a
// refusal, an unknown fate, a rate limit, a bad key) and code, as the REST error gives them, so
// the caller tells them apart; the text names the kind as the REST error displays it.
TEST_F(ExchangeTraderWire, AFailedPlacementKeepsTheExchangesKindOfFailure) {
    using Kind = zv_core::ExchangeErrorType::Kind;
    const auto refusal = [](int code, const char* message) {
        return korvane_test::MockReply::text(
            200, fmt::format(R"({{"retCode":{},"retMsg":"{}","result":{{}},"retExtInfo":{{}},"time":1700000000000}})",
                             code, message));
    };
    auto limited = refusal(10006, "Too many visits!");
    limited.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", "1");
    struct Row {
        const char* what;
        korvane_test::MockReply answer;
        Kind kind;
        std::optional<std::int64_t> code;
        std::string names;  // in the text
    };
    const Row rows[] = {
        {"a refusal", refusal(110003, "Order price exceeds the allowable range"), Kind::InvalidOrder, 110003,
         "Type: InvalidOrder Message: Order price exceeds the allowable range Code Some(110003)"},
        {"a rate limit", limited, Kind::RateLimit, 10006, "Type: RateLimit(Some(0ns)) Message: Too many visits!"},
        {"a bad key", refusal(10003, "API key is invalid."), Kind::Authentication, 10003,
         "Type: Authentication Message: API key is invalid. Code Some(10003)"},
        {"a 502, nothing found under the client id", korvane_test::MockReply::text(502, "bad gateway"),
         Kind::FateUnknown, std::nullopt, "Type: FateUnknown Message: fate unknown: the order with client id \"c1\" may have been placed"},
    };
    bybit.reply("/v5/order/realtime", bybit_ok(R"({"list":[],"category":"linear","nextPageCursor":""})"));
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bybit.route("/v5/order/create", [&](const auto&) { return row.answer; });
        auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, limit_buy(0.01, 30000)));
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr) << placed.error().to_string();
        EXPECT_EQ(placed.error().kind(), row.kind);
        EXPECT_EQ(placed.error().exchange_error()->code, row.code);
        EXPECT_TRUE(placed.error().to_string().starts_with("An error occurred while calling the exchange's rest API: "))
            << placed.error().to_string();
        EXPECT_NE(placed.error().to_string().find(row.names), std::string::npos) << placed.error().to_string();
    }

    // A refusal of the trader's own, before anything is sent, has no exchange behind it.
    auto unpriced = run(exchange_trader->place_order(Exchange::BybitLinear, limit_buy(0.01, -1)));
    ASSERT_FALSE(unpriced);
    EXPECT_EQ(unpriced.error().exchange_error(), nullptr) << unpriced.error().to_string();

    // A cancel keeps its kind too.
    bybit.reply("/v5/order/cancel", refusal(110001, "order not exists or too late to cancel").body);
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = kBtc;
    cancel.order_id = zv_core::ExchangeOrderId("ex-1");
    auto cancelled = run(exchange_trader->cancel_order(Exchange::BybitLinear, cancel));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), Kind::InvalidOrder) << cancelled.error().to_string();
}

TEST_F(ExchangeTraderWire, APairTheMarketDoesNotListFailsTheConstruction) {
    base::log::ScopedCapture capture;
    auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear)},
                                              params({"candles-1m-DOGE/USDT-bybit"})));
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().message().starts_with("Failed to retrieve symbol info for DOGE/USDT: "))
        << created.error().message();
}

TEST_F(ExchangeTraderWire, GeneratedClientIdsAndTheBrokerCodeOnlyForBybit) {
    ScopedEnv unset_broker("BYBIT_BROKER_CODE", "");
    ::unsetenv("BYBIT_BROKER_CODE");
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    auto placed = run(exchange_trader->place_order(Exchange::BybitLinear, limit_buy(1, 27000, std::nullopt)));
    ASSERT_TRUE(placed) << placed.error().message();
    const auto sent = bybit.requests_to("/v5/order/create").back();
    EXPECT_EQ(sent.header("Referer").value_or("<none>"), "") << "unset: an empty broker code";
    EXPECT_NE(sent.body.find(R"("orderLinkId":")"), std::string::npos) << "a generated client order id is sent";
    EXPECT_EQ(sent.body.find(R"("orderLinkId":"c1")"), std::string::npos);

    auto stop = limit_buy(0.5, 0);
    stop.order_type = OrderType::stop_market(zv_core::Direction::Up, 28000.129);
    ASSERT_TRUE(run(exchange_trader->place_order(Exchange::BybitLinear, stop)));
    const auto stop_sent = bybit.requests_to("/v5/order/create").back();
    EXPECT_NE(stop_sent.body.find(R"("triggerPrice":"28000.2")"), std::string::npos) << stop_sent.body;
}

TEST_F(ExchangeTraderWire, PositionsTakeEachEntryForItsOwnSide) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    const auto position = [](std::string_view side, int index, std::string_view size, std::string_view price) {
        return fmt::format(R"({{"positionIdx":{},"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"BTCUSDT",)"
                           R"("side":"{}","size":"{}","markPrice":"30100","avgPrice":"{}","leverage":"10",)"
                           R"("positionValue":"60000","positionIM":"6000","positionMM":"300","takeProfit":"",)"
                           R"("stopLoss":"","trailingStop":"0","unrealisedPnl":"200","cumRealisedPnl":"-5",)"
                           R"("createdTime":"1700000000000","updatedTime":"1700000000500","tpslMode":"Full",)"
                           R"("liqPrice":"27000","bustPrice":"26900"}})",
                           index, side, size, price);
    };
    bybit.reply("/v5/position/list",
                bybit_ok(fmt::format(R"({{"category":"linear","list":[{},{}],"nextPageCursor":""}})",
                                     position("None", 0, "0", "0"), position("Buy", 1, "1", "30000"))));
    auto one = run(exchange_trader->position(Exchange::BybitLinear, kBtc));
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(one->symbol, kBtc);
    EXPECT_EQ(one->long_, (PositionData{1, 30000}));
    EXPECT_EQ(one->short_, (PositionData{0, 0}));

    bybit.reply("/v5/position/list",
                bybit_ok(fmt::format(R"({{"category":"linear","list":[{},{}],"nextPageCursor":""}})",
                                     position("Sell", 2, "0.5", "31000"), position("Buy", 1, "2", "29000"))));
    auto all = run(exchange_trader->all_position(Exchange::BybitLinear));
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].long_, (PositionData{2, 29000}));
    EXPECT_EQ((*all)[0].short_, (PositionData{0.5, 31000}));

    const auto asked = bybit.requests_to("/v5/position/list");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(korvane_test::target_query(asked[0].target), "category=linear&symbol=BTCUSDT");
    EXPECT_EQ(korvane_test::target_query(asked[1].target), "category=linear&settleCoin=USDT");
}

TEST_F(ExchangeTraderWire, AllPositionsReadEveryPageBybitLists) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    const auto page = [](std::string_view symbol, std::string_view side, int count, std::string_view cursor) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += fmt::format(
                R"({}{{"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"{}","side":"{}",)"
                R"("size":"1","markPrice":"30100","avgPrice":"2000","leverage":"10","positionValue":"60000",)"
                R"("positionIM":"6000","positionMM":"300","takeProfit":"","stopLoss":"","trailingStop":"0",)"
                R"("unrealisedPnl":"200","cumRealisedPnl":"-5","createdTime":"1700000000000",)"
                R"("updatedTime":"1700000000500","tpslMode":"Full","liqPrice":"27000","bustPrice":"26900"}})",
                i ? "," : "", symbol, side);
        return korvane_test::MockReply::text(
            200, bybit_ok(fmt::format(R"({{"category":"linear","list":[{}],"nextPageCursor":"{}"}})", list, cursor)));
    };
    bybit.route("/v5/position/list", [&](const korvane_test::RecordedRequest& request) {
        if (request.target.find("cursor=next") != std::string::npos) return page("ETHUSDT", "Sell", 1, "");
        return page("BTCUSDT", "Buy", 20, "next");
    });
    auto all = run(exchange_trader->all_position(Exchange::BybitLinear));
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), 2u) << "the second page's symbol is reported too";
    const CurrencyPair eth("ETH", "USDT");
    const auto& eth_position = (*all)[0].symbol == eth ? (*all)[0] : (*all)[1];
    EXPECT_EQ(eth_position.symbol, eth);
    EXPECT_EQ(eth_position.short_, (PositionData{1, 2000}));
    const auto asked = bybit.requests_to("/v5/position/list");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(korvane_test::target_query(asked[1].target), "category=linear&cursor=next&settleCoin=USDT");
}

TEST_F(ExchangeTraderWire, AvailableBalanceOfTheSettlementCoin) {
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    const auto coin = [](std::string_view name, std::string_view available) {
        return fmt::format(R"({{"coin":"{}","equity":"1","usdValue":"1","walletBalance":"1000","borrowAmount":"",)"
                           R"("availableToBorrow":"","availableToWithdraw":"{}","accruedInterest":"","totalOrderIM":"",)"
                           R"("totalPositionIM":"","totalPositionMM":"","unrealisedPnl":"","cumRealisedPnl":""}})",
                           name, available);
    };
    bybit.reply("/v5/account/wallet-balance",
                bybit_ok(fmt::format(
                    R"({{"list":[{{"accountType":"UNIFIED","accountIMRate":"","accountMMRate":"","totalEquity":"1",)"
                    R"("totalWalletBalance":"1","totalMarginBalance":"900","totalAvailableBalance":"1","totalPerpUPL":"0",)"
                    R"("totalInitialMargin":"100","totalMaintenanceMargin":"10","coin":[{},{}]}}]}})",
                    coin("BTC", "0.5"), coin("USDT", "750.25"))));
    auto balance = run(exchange_trader->get_current_available_balance(Exchange::BybitLinear, kBtc));
    ASSERT_TRUE(balance) << balance.error().message();
    EXPECT_EQ(*balance, 750.25);
    const auto asked = bybit.requests_to("/v5/account/wallet-balance");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(korvane_test::target_query(asked[0].target), "accountType=UNIFIED&coin=USDT");

    // A unified account's coin has no withdrawable amount: a strategy is told what nothing holds.
    bybit.reply("/v5/account/wallet-balance",
                bybit_ok(fmt::format(
                    R"({{"list":[{{"accountType":"UNIFIED","accountIMRate":"","accountMMRate":"","totalEquity":"1",)"
                    R"("totalWalletBalance":"1","totalMarginBalance":"900","totalAvailableBalance":"1","totalPerpUPL":"0",)"
                    R"("totalInitialMargin":"100","totalMaintenanceMargin":"10","coin":[{}]}}]}})",
                    coin("USDT", ""))));
    auto unified = run(exchange_trader->get_current_available_balance(Exchange::BybitLinear, kBtc));
    ASSERT_TRUE(unified) << unified.error().message();
    EXPECT_EQ(*unified, 1000);

    auto option = run(exchange_trader->get_current_available_balance(Exchange::BybitOption, kBtc));
    EXPECT_EQ(option.error().message(),
              "Invalid exchange bybit_option (cannot be inverse and spot/linear at the same time)");
    bybit.reply("/v5/account/wallet-balance", bybit_ok(R"({"list":[]})"));
    auto missing = run(exchange_trader->get_current_available_balance(Exchange::BybitLinear, kBtc));
    EXPECT_EQ(missing.error().message(), "Failed to fetch USDT balance");
}

TEST_F(ExchangeTraderWire, PushedOrdersBecomeOrderUpdatesUntilTheTraderIsGone) {
    namespace frames = korvane_test::bybit_frames;
    base::log::ScopedCapture capture;
    auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear)}, params(),
                                              korvane_test::patient_connectors()));
    ASSERT_TRUE(created) << created.error().message();
    auto exchange_trader = std::move(*created);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(stream.server().wait_until([&] { return !stream.frames_with_op("subscribe").empty(); }));
    EXPECT_NE(stream.frames_with_op("subscribe")[0].find(R"("order.linear")"), std::string::npos);
    EXPECT_TRUE(stream.auth_failures().empty());
    EXPECT_EQ(stream.server().targets(), std::vector<std::string>{"/v5/private"});

    auto order = frames::order_fields();
    for (const auto& [key, raw] : std::vector<std::pair<std::string, std::string>>{{"qty", R"("3")"},
                                                                                  {"cumExecQty", R"("1.25")"},
                                                                                  {"avgPrice", R"("27000")"},
                                                                                  {"orderStatus", R"("PartiallyFilled")"}})
        order = frames::with(order, key, raw);
    auto inverse = frames::with(frames::with(order, "category", R"("inverse")"), "symbol", R"("BTCUSD")");
    auto listed = frames::with(order, "category", R"("option")");  // its symbol is one of the run's pairs
    stream.push(frames::push("order.linear", {frames::object(inverse), frames::object(order), frames::object(listed)}));

    for (const Exchange market : {Exchange::BybitLinear, Exchange::BybitLinear}) {
        auto update = next(*updates);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->symbol, kBtc);
        EXPECT_EQ(update->exchange, market);
        EXPECT_EQ(update->order_time, base::time::from_unix_millis(1'700'000'000'000).value()) << "2023-11-14 22:13:20";
        EXPECT_EQ(update->remain_size, 1.75);
        EXPECT_EQ(update->price, 27000);
        EXPECT_EQ(update->status, zv_core::OrderStatus::PartiallyFilled);
        EXPECT_EQ(update->client_order_id, "c1");
    }
    EXPECT_TRUE(capture->contains("Skipping a pushed order that has no unified update", Level::Warn));

    exchange_trader.reset();
    EXPECT_TRUE(stream.server().wait_until([&] { return !stream.server().is_open(1); })) << "closed with its trader";
    EXPECT_EQ(stream.server().connections(), 1u) << "and not reopened";
    EXPECT_TRUE(next(*updates).error().is_closed());
}

TEST_F(ExchangeTraderWire, PositionStreamsCloseTheirConnectionsWhenTheyEnd) {
    auto& server = stream.server();
    {
        SCOPED_TRACE("a subscription that fails closes the connections it opened");
        auto mixed = trader({keys(Exchange::BybitLinear), keys(Exchange::BybitSpot)});
        auto refused = run(mixed->subscribe_position_updates());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "Failed creating a position listener: Unknown: Spot market does not support position listener");
        EXPECT_EQ(server.connections(), 1u) << "the linear entry had connected";
        ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(1); }));
    }
    auto exchange_trader = trader({keys(Exchange::BybitLinear)});
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto stopped = run(exchange_trader->subscribe_position_updates(stop_rx));
    auto kept = run(exchange_trader->subscribe_position_updates());
    ASSERT_TRUE(stopped && kept);
    EXPECT_EQ(server.open_connections(), 2u) << "a connection per subscription";

    stop_tx.send();
    auto ended = base::async::block_on(base::async::timeout(10s, (*stopped)[0].recv()));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended) << "the stopped stream ends";
    ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(2); })) << "and its connection closes";
    EXPECT_EQ(stream.frames_with_op("unsubscribe", 2).size(), 1u) << "after unsubscribing";
    EXPECT_TRUE(server.is_open(3));

    exchange_trader.reset();
    ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(3); })) << "the others close with the trader";
    std::this_thread::sleep_for(500ms);  // several reconnection waits
    EXPECT_EQ(server.open_connections(), 0u);
    EXPECT_EQ(server.connections(), 3u) << "none reopened";
}

// ---- spot market buys on the Bybit and OKX stand-ins -------------------------------------------

// Bybit spot and OKX spot read a market buy's quantity in the quote coin unless told otherwise.
// A live market buy carries price 0 (the strategy's before any candle, the standalone Trader's
// always): it goes out in the base coin, as each exchange documents it, and buys the quantity
// asked at the stand-in's last price.
class SpotMarketBuyWire : public ::testing::Test {
protected:
    SpotMarketBuyWire()
        : ca_(korvane_test::trust_test_ca()),
          redirect_("KORVANE_CONNECT_TO", bybit.server().connect_to("api-testnet.bybit.com") + "," +
                                              stream.connect_to_text() + "," + okx.server().connect_to("aws.okx.com") +
                                              "," + okx.server().connect_to("www.okx.com")) {
        bybit.serve_instruments("spot", {korvane_test::bybit_spot_instrument("BTCUSDT", "BTC", "USDT", "0.0001", "100",
                                                                             "1", "100000", "0.01", "0.01")});
        bybit.serve_order_book();
        bybit.set_last_price("BTCUSDT", 30000);
        korvane_test::OkxInstrument spot;
        spot.inst_type = "SPOT";
        spot.inst_id = "BTC-USDT";
        spot.base_ccy = "BTC";
        spot.quote_ccy = "USDT";
        spot.ct_val = "";
        spot.min_sz = spot.lot_sz = "0.00001";
        okx.reply("/api/v5/public/instruments", korvane_test::okx_ok("[" + spot.json() + "]"));
        okx.set_last_price("BTC-USDT", 30000);
    }
    ~SpotMarketBuyWire() override {
        EXPECT_TRUE(bybit.signature_failures().empty());
        EXPECT_TRUE(okx.failures().empty()) << fmt::format("{}", fmt::join(okx.failures(), "\n"));
    }

    BybitMock bybit{"key", "secret"};
    korvane_test::BybitWsMock stream{"key", "secret"};
    korvane_test::OkxMock okx{"key", "secret", "pass"};

private:
    std::string ca_;
    ScopedEnv redirect_;
};

TEST_F(SpotMarketBuyWire, AMarketBuyAtPriceZeroBuysTheBaseQuantityAskedAtTheLastPrice) {
    struct Fill {
        std::string quantity, price;
    };
    struct Case {
        const char* name;
        ExchangeCredentials credentials;
        std::string topic;
        std::string path;
        std::string body;  // with the client id "<id>"
        std::function<Fill()> filled;
    };
    const auto bybit_fill = [this] {
        auto fills = bybit.spot_fills();
        if (fills.empty()) return Fill{};
        return Fill{base::text::format_f64(fills.back().quantity), base::text::format_f64(fills.back().price)};
    };
    const auto okx_fill = [this] {
        auto book = okx.order_book();
        if (book.empty() || book.back().state != "filled") return Fill{};
        return Fill{book.back().acc_fill_sz, book.back().avg_px};
    };
    const std::vector<Case> cases = {
        {"bybit_spot", keys(Exchange::BybitSpot), kCandles, "/v5/order/create",
         R"({"category":"spot","marketUnit":"baseCoin","orderLinkId":"<id>","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT"})",
         bybit_fill},
        {"okx_spot", ExchangeCredentials::create(Exchange::OkxSpot, Environment::Mainnet, "key", "secret", "pass"),
         "candles-1m-BTC/USDT-okx", "/api/v5/trade/order",
         R"({"clOrdId":"<id>","instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.001","tdMode":"cash","tgtCcy":"base_ccy"})",
         okx_fill},
    };
    for (const auto& c : cases) {
        auto created = run(ExchangeTrader::create(std::nullopt, {c.credentials}, params({c.topic})));
        ASSERT_TRUE(created) << c.name << ": " << created.error().message();
        ExchangeTrader& exchange_trader = **created;
        const Exchange market = c.credentials.exchange();
        for (const bool as_given : {false, true}) {
            const std::string id = as_given ? "given1" : "strategy1";
            SCOPED_TRACE(std::string(c.name) + (as_given ? " (Trader)" : " (strategy)"));
            auto request = limit_buy(0.001, 0, id);
            request.order_type = OrderType::market();
            const auto before = bybit.requests_to("/v5/order/create").size() + okx.requests_to("/api/v5/trade/order").size();
            if (as_given) {
                auto placed = run(exchange_trader.place_order_as_given(exchange_trader.rest_client(market), request));
                ASSERT_TRUE(placed) << placed.error().to_string();
            } else {
                auto placed = run(exchange_trader.place_order(market, request));
                ASSERT_TRUE(placed) << placed.error().message();
            }
            const auto sent = c.path == "/v5/order/create" ? bybit.requests_to(c.path) : okx.requests_to(c.path);
            ASSERT_EQ(bybit.requests_to("/v5/order/create").size() + okx.requests_to("/api/v5/trade/order").size(),
                      before + 1);
            std::string body = c.body;
            body.replace(body.find("<id>"), 4, id);
            auto got = base::json::parse(sent.back().body);
            auto expected = base::json::parse(body);
            ASSERT_TRUE(got && expected);
            EXPECT_TRUE(*got == *expected) << "sent " << sent.back().body << "\nnot " << body;
            const Fill fill = c.filled();
            EXPECT_EQ(fill.quantity, "0.001");
            EXPECT_EQ(fill.price, "30000");
        }
        // An id outside the venue's rule is refused before anything is sent, on either path.
        const auto sent = [&] {
            return bybit.requests_to("/v5/order/create").size() + okx.requests_to("/api/v5/trade/order").size();
        };
        const auto before = sent();
        auto spaced = limit_buy(0.001, 0, "my order");
        spaced.order_type = OrderType::market();
        const std::string refusal = fmt::format("The client order id \"my order\" (8 characters) is not accepted on {}", market);
        auto refused = run(exchange_trader.place_order(market, spaced));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with(refusal)) << refused.error().message();
        auto refused_as_given = run(exchange_trader.place_order_as_given(exchange_trader.rest_client(market), spaced));
        ASSERT_FALSE(refused_as_given);
        EXPECT_NE(refused_as_given.error().to_string().find(refusal), std::string::npos)
            << refused_as_given.error().to_string();
        EXPECT_EQ(sent(), before);
    }
}

// OKX sizes a spot-margin market buy in the quote coin only: the live trader values a market buy
// at the caller's market_price, else at the symbol's last price from the candles, never at 0, so
// that it buys the base quantity asked; with neither (the standalone Trader's buy before any
// price) it is refused unsent, naming the market.
TEST_F(SpotMarketBuyWire, AQuoteSizedMarketBuyIsSizedAtTheMarketPriceOrTheLastPriceNeverAtZero) {
    auto created = run(ExchangeTrader::create(
        std::nullopt, {ExchangeCredentials::create(Exchange::OkxSpotMargin, Environment::Mainnet, "key", "secret", "pass")},
        params({"candles-1m-BTC/USDT-okx"})));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& exchange_trader = **created;
    struct Case {
        const char* name;
        double last_price;                        // from the candles; 0: none yet
        std::optional<std::string> market_price;  // the caller's
        std::string sz;                           // "" : refused unsent
    };
    const std::vector<Case> cases = {
        {"at the last price", 30000, std::nullopt, "30"},
        {"at the caller's market price, before the last price", 30000, "25000", "25"},
        {"at the caller's market price, before any candle", 0, "25000", "25"},
        {"before any candle, no market price", 0, std::nullopt, ""},
    };
    int placed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exchange_trader.state_mut(Exchange::OkxSpotMargin).market[kBtc].last_price = c.last_price;
        auto request = limit_buy(0.001, 0, fmt::format("m{}", placed));
        request.order_type = OrderType::market();
        if (c.market_price) request.extra_params = zv_core::ExtraParams{{"market_price", *c.market_price}};
        const auto before = okx.requests_to("/api/v5/trade/order").size();
        auto result = run(exchange_trader.place_order(Exchange::OkxSpotMargin, request));
        const auto sent = okx.requests_to("/api/v5/trade/order");
        if (c.sz.empty()) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message().find("The market buy of BTC/USDT on okx_spot_margin is sized in the "
                                                    "quote coin and needs a price: the order's is 0.0 and it gives "
                                                    "no market_price"),
                      std::string::npos)
                << result.error().message();
            EXPECT_EQ(sent.size(), before);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(sent.size(), before + 1);
        ++placed;
        auto got = base::json::parse(sent.back().body);
        auto expected = base::json::parse(fmt::format(
            R"({{"ccy":"USDT","clOrdId":"{}","instId":"BTC-USDT","ordType":"market","quickMgnType":"auto_borrow",)"
            R"("side":"buy","sz":"{}","tdMode":"cross"}})",
            request.client_order_id->value, c.sz));
        ASSERT_TRUE(got && expected);
        EXPECT_TRUE(*got == *expected) << "sent " << sent.back().body;
    }
}

// ---- against the Binance mocks ----------------------------------------------------------------

/// The Binance REST mock issuing listen keys, and the websocket mock accepting only streams of
/// keys it issued, both behind Binance's USD-M and COIN-M hosts.
class BinanceOrderStreamWire : public ::testing::Test {
protected:
    BinanceOrderStreamWire()
        : ca_(korvane_test::trust_test_ca()),
          redirect_("KORVANE_CONNECT_TO",
                    binance.connect_to_text() +
                        fmt::format(",fstream.binance.com:443=127.0.0.1:{0},dstream.binance.com:443=127.0.0.1:{0}",
                                    ws.port())) {
        binance.serve_linear_exchange_info();
        binance.serve_inverse_exchange_info();
        binance.serve_listen_keys();
        ws.set_target_filter([this](std::string_view target) { return binance.is_issued_stream_target(target); });
    }

    korvane_test::BinanceMock binance{"key", "secret"};
    korvane_test::WsMockServer ws;

    /// A trader of one entry whose order stream opens again by `options`; null (the test failed)
    /// when it cannot be made.
    std::unique_ptr<ExchangeTrader> reopening_trader(const BinanceOrderStreamOptions& options,
                                                     Exchange exchange = Exchange::BinanceLinear,
                                                     runtime::LiveStrategyParams strategy = params()) {
        auto connectors = korvane_test::patient_connectors();
        connectors.order_stream = order_stream_opener(options);
        auto created = run(ExchangeTrader::create(std::nullopt, {keys(exchange, Environment::Mainnet)},
                                                  std::move(strategy), std::move(connectors)));
        if (!created) {
            ADD_FAILURE() << created.error().message();
            return nullptr;
        }
        return std::move(*created);
    }

    // `trader`'s order updates until `stop`, once the mock holds their stream; none on a failure.
    std::optional<Stream<zv_core::UnifiedOrderUpdate>> listen_to_orders(ExchangeTrader& trader,
                                                                        base::async::StopReceiver stop) {
        auto updates = run(trader.subscribe_order_update(std::move(stop)));
        if (!updates) {
            ADD_FAILURE() << updates.error().message();
            return std::nullopt;
        }
        if (!ws.wait_until([&] { return ws.connections() == 1; })) {
            ADD_FAILURE() << "the order stream is not opened";
            return std::nullopt;
        }
        return std::move(*updates);
    }

private:
    std::string ca_;
    ScopedEnv redirect_;
};

TEST_F(BinanceOrderStreamWire, OrderEventsOfBothServicesBecomeOrderUpdatesUntilTheTraderIsGone) {
    using zv_core::client::ws::Message;
    using korvane_test::binance_algo_update_event;
    using korvane_test::binance_order_trade_update_event;
    base::log::ScopedCapture capture(Level::Info);
    auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BinanceLinear, Environment::Mainnet)},
                                              params(), korvane_test::patient_connectors()));
    ASSERT_TRUE(created) << created.error().message();
    auto exchange_trader = std::move(*created);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    EXPECT_TRUE(capture->contains("Subscribed to binance_linear(mainnet)'s private order updates", Level::Info));
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 1; }));
    const auto latest_key_stream = [&] { return "/private/ws/" + binance.issued_listen_keys().back(); };
    EXPECT_EQ(ws.targets(), std::vector<std::string>{latest_key_stream()}) << "the stream of the key just issued";

    zv_core::UnifiedOrderUpdate conditional;  // the algo service's order, under its algo id
    conditional.symbol = kBtc;
    conditional.order_type = OrderType::stop_limit(zv_core::Direction::Up, 75000);
    conditional.side = OrderSide::Sell;
    conditional.time_in_force = zv_core::TimeInForce::GTC;
    conditional.exchange_order_id = "2148719";
    conditional.order_time = base::time::from_unix_millis(1'750'515'742'303).value();
    conditional.updated_time = conditional.order_time;
    conditional.size = 0.01;
    conditional.remain_size = 0.01;
    conditional.price = 75000;
    conditional.client_order_id = "Q5xaq5EGKgXXa0fD7fs0Ip";
    conditional.status = zv_core::OrderStatus::Untriggered;
    conditional.exchange = Exchange::BinanceLinear;
    conditional.is_reduce_only = true;

    zv_core::UnifiedOrderUpdate plain;
    plain.symbol = kBtc;
    plain.order_type = OrderType::limit();
    plain.side = OrderSide::Buy;
    plain.exchange_order_id = "8886774";
    plain.order_time = base::time::from_unix_millis(1'568'879'465'650).value();
    plain.updated_time = plain.order_time;
    plain.size = 0.002;
    plain.filled_size = 0.001;
    plain.remain_size = 0.001;
    plain.price = 30000;
    plain.client_order_id = "TEST";
    plain.status = zv_core::OrderStatus::PartiallyFilled;
    plain.exchange = Exchange::BinanceLinear;
    plain.is_hedge_mode = true;

    ws.send(Message::text(binance_algo_update_event("NEW")));
    ws.send(Message::text(binance_order_trade_update_event("PARTIALLY_FILLED", "0.001")));
    for (const auto* expected : {&conditional, &plain}) {
        auto update = next(*updates);
        ASSERT_TRUE(update);
        EXPECT_EQ(*update, *expected) << update->debug();
    }

    // A lost connection is replaced under the stream, on a fresh key, and the updates go on.
    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; }));
    const auto targets = ws.targets();
    EXPECT_EQ(targets.back(), latest_key_stream());
    EXPECT_NE(targets.back(), targets.front());
    ws.send(Message::text(binance_algo_update_event("CANCELED")));
    auto cancelled = next(*updates);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->exchange_order_id, "2148719");
    EXPECT_EQ(cancelled->status, zv_core::OrderStatus::Cancelled);

    const auto keys_issued = binance.issued_listen_keys().size();
    exchange_trader.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); })) << "closed with its trader";
    std::this_thread::sleep_for(500ms);  // several reconnection waits
    EXPECT_EQ(ws.connections(), 2u) << "and not reopened";
    EXPECT_EQ(binance.issued_listen_keys().size(), keys_issued) << "no key is asked for any more";
    EXPECT_TRUE(next(*updates).error().is_closed());
    EXPECT_TRUE(binance.signature_failures().empty()) << binance.signature_failures().front();
}

// Should the order listener end while the trader holds the stream (here lost connections are
// not replaced, so the mock's drop ends it), the stream is opened again, after growing waits
// while that fails, each end and failure logged: the next updates reach the trader, those on a
// symbol listed since the start too.
TEST_F(BinanceOrderStreamWire, AnOrderStreamWhoseListenerEndedComesBackAndTheNextUpdatesArrive) {
    using zv_core::client::ws::Message;
    using korvane_test::binance_algo_update_event;
    using korvane_test::binance_order_trade_update_event;
    base::log::ScopedCapture capture(Level::Info);
    BinanceOrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    options.longest_reopen_wait = 400ms;
    auto exchange_trader = reopening_trader(options);
    ASSERT_TRUE(exchange_trader);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);
    ws.send(Message::text(binance_algo_update_event("NEW")));
    auto first = next(*updates);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, zv_core::OrderStatus::Untriggered);

    // Listen keys are refused until the first attempt to open the stream again has failed.
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    binance.rule([refusing](const korvane_test::RecordedRequest& request) -> std::optional<korvane_test::MockReply> {
        if (!*refusing || request.method != "POST" || !request.target.starts_with("/fapi/v1/listenKey")) return std::nullopt;
        return korvane_test::MockReply::text(503, korvane_test::binance_error(-1001, "Internal error"));
    });
    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return capture->contains("Failed to open the order stream again: ", Level::Error); }));
    *refusing = false;
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; })) << "opened again";
    EXPECT_TRUE(capture->contains("[binance_linear(mainnet)]: The order stream has ended; opening it again",
                                  Level::Error));
    EXPECT_TRUE(ws.wait_until([&] { return capture->contains("The order stream is open again", Level::Info); }));
    // Every record of the outage and its retries, the connection's and the trader's, names the market.
    std::size_t connections = 0;
    for (const auto& entry : capture->entries()) {
        const bool connection = entry.target == "zv_core::client::ws::exchange_client";
        if (connection) {
            ++connections;
            // "[name] text" or "[name]: text", as the connection's records are written.
            constexpr std::string_view named = "[binance-linear_contract-websocket-private, binance_linear(mainnet) "
                                               "order stream]";
            EXPECT_TRUE(entry.message.starts_with(std::string(named) + " ") ||
                        entry.message.starts_with(std::string(named) + ": "))
                << entry.message;
        } else if (entry.level <= Level::Warn && entry.target == "korvane::trader::exchange_trader") {
            EXPECT_NE(entry.message.find("binance_linear(mainnet)"), std::string::npos) << entry.message;
        }
    }
    EXPECT_GE(connections, 1u);

    binance.serve_linear_exchange_info(true);  // SOLUSDT is listed now
    ws.send(Message::text(binance_order_trade_update_event("NEW", "0")), 2);
    ws.send(Message::text(binance_algo_update_event("NEW", "SOLUSDT")), 2);
    // Two orders: the plain one may be held while the open stops are listed, so either comes first.
    std::map<std::string, zv_core::UnifiedOrderUpdate> arrived;
    for (int update = 0; update < 2; ++update) {
        auto got = next(*updates);
        ASSERT_TRUE(got);
        arrived.emplace(got->exchange_order_id, *got);
    }
    ASSERT_EQ(arrived.count("8886774"), 1u);
    EXPECT_EQ(arrived.at("8886774").status, zv_core::OrderStatus::Created);
    ASSERT_EQ(arrived.count("2148719"), 1u);
    EXPECT_EQ(arrived.at("2148719").symbol, CurrencyPair("SOL", "USDT"));
    EXPECT_EQ(arrived.at("2148719").status, zv_core::OrderStatus::Untriggered);

    exchange_trader.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); })) << "closed with its trader";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ws.connections(), 2u) << "and not opened again";
}

// What the order listener kept for an instrument not known yet goes to the next opening's
// listener when the stream is opened again: once the instrument is listed it arrives, ahead of
// the later events of its order, and no ERROR gives it up.
TEST_F(BinanceOrderStreamWire, OrderEventsKeptWhenTheStreamEndsReachTheNextOpening) {
    using zv_core::client::ws::Message;
    using korvane_test::binance_algo_update_event;
    base::log::ScopedCapture capture(Level::Info);
    BinanceOrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    auto exchange_trader = reopening_trader(options);
    ASSERT_TRUE(exchange_trader);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);

    ws.send(Message::text(binance_algo_update_event("NEW", "SOLUSDT")));  // not listed yet: kept
    ASSERT_TRUE(ws.wait_until([&] { return capture->contains("Looked up instrument SOLUSDT: the exchange does not list it"); }));
    binance.serve_linear_exchange_info(true);  // SOLUSDT is listed now
    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return capture->contains("The order stream is open again", Level::Info); }));
    ws.send(Message::text(binance_algo_update_event("CANCELED", "SOLUSDT")), 2);
    for (const auto status : {zv_core::OrderStatus::Untriggered, zv_core::OrderStatus::Cancelled}) {
        auto got = next(*updates);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->symbol, CurrencyPair("SOL", "USDT"));
        EXPECT_EQ(got->exchange_order_id, "2148719");
        EXPECT_EQ(got->status, status);
    }
    exchange_trader.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); }));
    EXPECT_FALSE(capture->contains("no listener takes them over"));
}

// An opening that stayed up for the proving time starts the reopening waits afresh, with no
// update in between (a quiet account); one that ends sooner goes on with the growing waits, also
// when it delivered an update just before it ended. How long each opening stays up is told by
// the stream's clock, which only the test moves, so a slow machine changes nothing here.
TEST_F(BinanceOrderStreamWire, AReopenedOrderStreamThatStayedUpWaitsTheFirstWaitAgain) {
    base::log::ScopedCapture capture(Level::Info);
    auto now = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>();
    BinanceOrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.reconnect.proving_time = 100ms;
    options.first_reopen_wait = 250ms;
    options.longest_reopen_wait = 10s;
    options.clock = [now] { return std::chrono::steady_clock::time_point(now->load()); };
    auto exchange_trader = reopening_trader(options);
    ASSERT_TRUE(exchange_trader);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);

    const auto said = [&](std::string_view text) {
        std::vector<std::string> messages;
        for (const auto& entry : capture->entries())
            if (entry.message.find(text) != std::string::npos) messages.push_back(entry.message);
        return messages;
    };
    // Ends the opening once it stayed up for `up`; gives the wait it is opened again after.
    const auto wait_after = [&](std::chrono::milliseconds up) -> std::string {
        const std::size_t ended = said("The order stream has ended").size();
        const std::size_t opened = said("The order stream is open again").size();
        const std::size_t connection = opened + 1;
        if (!ws.wait_until([&] { return ws.connections() == connection; })) return "not connected";
        now->store(now->load() + up);
        ws.drop(connection);
        if (!ws.wait_until([&] { return said("The order stream is open again").size() == opened + 1; })) return "not opened again";
        const auto ends = said("The order stream has ended");
        if (ends.size() != ended + 1) return "ended " + std::to_string(ends.size() - ended) + " times";
        // What follows the wait says what becomes of the orders meanwhile.
        const std::string wait = ends.back().substr(ends.back().find("opening it again"));
        return wait.substr(0, wait.find(" (once it is open"));
    };
    for (int drop = 1; drop <= 3; ++drop) {
        SCOPED_TRACE(drop);
        EXPECT_EQ(wait_after(300ms), "opening it again in 250 ms") << "the first wait again, not a doubled one";
    }
    EXPECT_EQ(wait_after(0ms), "opening it again in 500 ms") << "ended before the proving time: the doubled wait";

    ws.send(zv_core::client::ws::Message::text(korvane_test::binance_order_trade_update_event("NEW", "0")), 5);
    ASSERT_TRUE(next(*updates));
    EXPECT_EQ(wait_after(99ms), "opening it again in 1000 ms") << "an update just before the end proves nothing: doubled again";
    EXPECT_EQ(ws.connections(), 6u);
}

// A trader dropped while its order stream is being opened again ends that opening: the listen key
// it waits for is never connected to, and nothing more is asked of the exchange.
TEST_F(BinanceOrderStreamWire, ATraderDroppedWhileItsOrderStreamReopensOpensNothingMore) {
    BinanceOrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    auto exchange_trader = reopening_trader(options);
    ASSERT_TRUE(exchange_trader);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);

    // From now on a listen key is answered late, so the reopening is still waiting for it when the trader goes.
    binance.rule([](const korvane_test::RecordedRequest& request) -> std::optional<korvane_test::MockReply> {
        if (request.method != "POST" || !request.target.starts_with("/fapi/v1/listenKey")) return std::nullopt;
        auto late = korvane_test::MockReply::text(200, R"({"listenKey":"late-key"})");
        late.delay = 300ms;
        return late;
    });
    const auto keys_asked = binance.requests_to("/fapi/v1/listenKey").size();
    const auto upgrades = ws.upgrade_requests();
    ws.drop();
    ASSERT_TRUE(binance.server().wait_until(
        [&](const korvane_test::MockHttpsServer&) { return binance.requests_to("/fapi/v1/listenKey").size() == keys_asked + 1; }));
    exchange_trader.reset();
    const auto asked = binance.requests().size();
    std::this_thread::sleep_for(800ms);  // past the key's answer and several reopening waits
    EXPECT_EQ(ws.upgrade_requests(), upgrades) << "the late key is not connected to";
    EXPECT_EQ(binance.requests().size(), asked) << "nothing more is asked";
    EXPECT_TRUE(next(*updates).error().is_closed());
}

// A binance_inverse entry opens COIN-M's user-data stream (on the USD-M listen key and private
// base, which serve both markets) as a binance_linear one opens USD-M's: a triggered stop's events, NEW, TRIGGERED
// with the matching engine's order, that order's FILLED and FINISHED, reach the trader as one
// order filled once, in contracts; the stream is opened again after its listener ended.
TEST_F(BinanceOrderStreamWire, ACoinMEntryOpensItsUserDataStreamAndATriggeredStopIsFilledOnce) {
    using zv_core::client::ws::Message;
    using korvane_test::binance_inverse_algo_update_event;
    using korvane_test::binance_inverse_order_trade_update_event;
    base::log::ScopedCapture capture(Level::Info);
    BinanceOrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    auto exchange_trader = reopening_trader(options, Exchange::BinanceInverse, params({"candles-1m-BTC/USD-binance"}));
    ASSERT_TRUE(exchange_trader);
    // COIN-M answers one pair's rules under "BTCUSD", its perpetual being BTCUSD_PERP.
    EXPECT_EQ(exchange_trader->state(Exchange::BinanceInverse).symbol_info.count(CurrencyPair("BTC", "USD")), 1u);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);
    EXPECT_TRUE(capture->contains("Subscribed to binance_inverse(mainnet)'s private order updates", Level::Info));
    const std::size_t key_posts = binance.requests_to("/fapi/v1/listenKey").size();
    ASSERT_GT(key_posts, 0u);
    EXPECT_TRUE(binance.requests_to("/dapi/v1/listenKey").empty());
    EXPECT_EQ(ws.targets(), std::vector<std::string>{"/private/ws/" + binance.issued_listen_keys().back()});

    ws.send(Message::text(binance_inverse_algo_update_event("NEW")));
    ws.send(Message::text(binance_inverse_algo_update_event("TRIGGERED", "0", "7000001")));
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "FILLED", "3")));
    ws.send(Message::text(binance_inverse_algo_update_event("FINISHED", "3", "7000001")));
    const std::vector<zv_core::OrderStatus> statuses{zv_core::OrderStatus::Untriggered, zv_core::OrderStatus::Triggered,
                                                     zv_core::OrderStatus::Filled};
    for (const auto status : statuses) {
        auto update = next(*updates);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->status, status);
        EXPECT_EQ(update->exchange_order_id, "3000001");
        EXPECT_EQ(update->client_order_id, "coinm-stop-1");
        EXPECT_EQ(update->exchange, Exchange::BinanceInverse);
        EXPECT_EQ(update->symbol, CurrencyPair("BTC", "USD"));
        EXPECT_EQ(update->order_type, OrderType::stop_market(zv_core::Direction::Down, 29000));
        EXPECT_EQ(update->size, 3.0);
        EXPECT_EQ(update->filled_size, status == zv_core::OrderStatus::Filled ? 3.0 : 0.0);
    }

    // A second stop waits, and an order it may have placed is held for its TRIGGERED when the
    // listener ends: the held order is delivered, not lost.
    const auto second = [](std::string event) { return event.replace(event.find("3000001"), 7, "3000002"); };
    ws.send(Message::text(second(binance_inverse_algo_update_event("NEW"))));
    auto waiting = next(*updates);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->exchange_order_id, "3000002");
    const std::size_t written = ws.written();
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000003, "engine-cm-2", "NEW", "0")));
    // Written in full before the connection goes: the client reads it ahead of the end.
    ASSERT_TRUE(ws.wait_until([&] { return ws.written() == written + 1; }));

    // Its listener ended (lost connections are not replaced here): the stream is opened again.
    ws.drop();
    auto released = next(*updates);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->exchange_order_id, "7000003");
    EXPECT_EQ(released->status, zv_core::OrderStatus::Created);
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; })) << "opened again";
    EXPECT_TRUE(ws.wait_until([&] { return capture->contains("The order stream is open again", Level::Info); }));
    EXPECT_GT(binance.requests_to("/fapi/v1/listenKey").size(), key_posts) << "on a fresh key";
    EXPECT_EQ(ws.targets().back(), "/private/ws/" + binance.issued_listen_keys().back());
    // The reopened listener still knows the stop ended: nothing of it comes after its end. An
    // order like the one the second stop would place is looked up, the algo service listing that
    // stop still waiting: it goes on as it is.
    binance.reply("GET", "/dapi/v1/allAlgoOrders", "[" + korvane_test::binance_inverse_algo_order_json(3000002) + "]");
    ws.send(Message::text(binance_inverse_algo_update_event("CANCELED")), 2);
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000009, "web-sell", "CANCELED", "0")), 2);
    auto cancelled = next(*updates);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->exchange_order_id, "7000009");
    EXPECT_EQ(cancelled->status, zv_core::OrderStatus::Cancelled);
    EXPECT_FALSE(updates->try_recv().has_value()) << "the FINISHED counted nothing again";

    // The reopened listener still knows the second stop: its TRIGGERED names the order already
    // delivered as its own (created, unfilled), which keeps its id to its end: the stop ends
    // under its own id naming it, with no fill of its own, and the order ends filled once.
    ws.send(Message::text(second(binance_inverse_algo_update_event("TRIGGERED", "0", "7000003"))), 2);
    ws.send(Message::text(second(binance_inverse_algo_update_event("FINISHED", "3", "7000003"))), 2);
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000003, "engine-cm-2", "FILLED", "3")), 2);
    const std::vector<std::pair<std::string, zv_core::OrderStatus>> ends{
        {"3000002", zv_core::OrderStatus::Triggered},
        {"3000002", zv_core::OrderStatus::Filled},
        {"7000003", zv_core::OrderStatus::Filled}};
    for (const auto& [id, status] : ends) {
        auto update = next(*updates);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->exchange_order_id, id);
        EXPECT_EQ(update->status, status);
        EXPECT_EQ(update->filled_size, id == "7000003" ? 3.0 : 0.0) << "the fill, once, under the order's id";
        EXPECT_EQ(update->fill_order_id, id == "3000002" && status == zv_core::OrderStatus::Filled ? "7000003" : "");
    }

    exchange_trader.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); })) << "closed with its trader";
    EXPECT_TRUE(binance.signature_failures().empty()) << binance.signature_failures().front();
}

// A stop placed while the order stream's connection was lost, its NEW pushed on no connection, is
// learnt from the open stops the exchange lists: the order the stop places fills before the stop's
// TRIGGERED names it, and the fill reaches the trader once, under the stop's own id, whether
// TRIGGERED comes within the hold or the hold's look-up names it first; the stop's FINISHED adds
// nothing. Both ways a connection comes back: the stream opened again, whose listener lists the
// open stops as it starts, and the connection replaced under the same listener (the stream not
// opened again), which lists them again once the new connection is up, its first events pushed
// as soon as it is.
struct LostConnection {
    const char* name;
    bool stream_reopened;
};

class BinanceStopPlacedWhileDown : public BinanceOrderStreamWire, public ::testing::WithParamInterface<LostConnection> {};

TEST_P(BinanceStopPlacedWhileDown, IsFilledOnceUnderItsOwnId) {
    using zv_core::client::ws::Message;
    using korvane_test::binance_inverse_algo_update_event;
    using korvane_test::binance_inverse_order_trade_update_event;
    const bool reopened = GetParam().stream_reopened;
    base::log::ScopedCapture capture(Level::Info);
    BinanceOrderStreamOptions options;
    if (reopened) {
        options.reconnect.replaces_lost_connections = false;
        options.first_reopen_wait = 50ms;
    }
    auto exchange_trader = reopening_trader(options, Exchange::BinanceInverse, params({"candles-1m-BTC/USD-binance"}));
    ASSERT_TRUE(exchange_trader);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = listen_to_orders(*exchange_trader, stop_rx);
    ASSERT_TRUE(updates);
    const std::string open_stops = "/dapi/v1/openAlgoOrders";
    ASSERT_TRUE(ws.wait_until([&] { return binance.requests_to(open_stops).size() == 1; })) << "listed as it starts";

    // While the connection is down the stop is placed: the exchange lists it open, and its look-up
    // names the order it will place.
    const std::string stop = korvane_test::binance_inverse_algo_order_json(3000001, "{status}", "{actual}");
    const auto stop_as = [&stop](std::string_view status, std::string_view actual) {
        std::string record = stop;
        record.replace(record.find("{status}"), 8, status);
        record.replace(record.find("{actual}"), 8, actual);
        return record;
    };
    binance.reply("GET", open_stops, "[" + stop_as("NEW", "") + "]");
    binance.reply("GET", "/dapi/v1/allAlgoOrders", "[" + stop_as("TRIGGERED", "7000001") + "]");
    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; })) << "connected again";
    if (reopened) {
        ASSERT_TRUE(ws.wait_until([&] { return binance.requests_to(open_stops).size() == 2; })) << "listed again";
    }

    ws.send(Message::text(binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "FILLED", "3")), 2);
    ws.send(Message::text(binance_inverse_algo_update_event("TRIGGERED", "0", "7000001")), 2);
    ws.send(Message::text(binance_inverse_algo_update_event("FINISHED", "3", "7000001")), 2);
    // Another order's end, pushed last: whatever the stop's events give comes before it.
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000009, "web-sell", "CANCELED", "0")), 2);
    std::vector<zv_core::UnifiedOrderUpdate> of_stop;
    for (;;) {
        auto update = next(*updates);
        ASSERT_TRUE(update);
        if (update->exchange_order_id == "7000009") break;
        EXPECT_EQ(update->exchange_order_id, "3000001") << "under the stop's id: " << update->debug();
        EXPECT_EQ(update->client_order_id, "coinm-stop-1");
        EXPECT_EQ(update->order_type, OrderType::stop_market(zv_core::Direction::Down, 29000));
        of_stop.push_back(*update);
    }
    ASSERT_FALSE(of_stop.empty());
    EXPECT_EQ(of_stop.back().status, zv_core::OrderStatus::Filled);
    EXPECT_EQ(of_stop.back().filled_size, 3.0);
    EXPECT_EQ(std::count_if(of_stop.begin(), of_stop.end(),
                            [](const auto& update) { return update.status == zv_core::OrderStatus::Filled; }),
              1)
        << "its fill counted once";
    EXPECT_TRUE(ws.wait_until([&] { return binance.requests_to(open_stops).size() == 2; }))
        << "listed again for the new connection";
    if (!reopened) {
        EXPECT_FALSE(capture->contains("The order stream has ended")) << "the listener stayed";
    }

    exchange_trader.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); })) << "closed with its trader";
    EXPECT_TRUE(binance.signature_failures().empty()) << binance.signature_failures().front();
}

INSTANTIATE_TEST_SUITE_P(Connections, BinanceStopPlacedWhileDown,
                         ::testing::Values(LostConnection{"StreamReopened", true},
                                           LostConnection{"ConnectionReplaced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An order that fills while its market's user-data stream is down arrives Filled once the stream
// is back: korvane looks up its orders that have not ended (GET /fapi/v1/order by
// "origClientOrderId"), whether the lost connection was replaced under the stream or the stream
// itself was opened again.
TEST_F(BinanceOrderStreamWire, AnOrderThatFilledWhileItsStreamWasDownArrivesFilledOnceItIsBack) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "the connection replaced under the stream" : "the stream opened again");
        BinanceOrderStreamOptions options;
        options.reconnect.replaces_lost_connections = replaced;
        options.first_reopen_wait = 20ms;
        auto exchange_trader = reopening_trader(options);
        ASSERT_TRUE(exchange_trader);
        const std::size_t connections = ws.connections();
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
        ASSERT_TRUE(updates) << updates.error().message();
        ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == connections + 1; }));
        const std::string id = replaced ? "r1" : "r2";
        binance.reply("POST", "/fapi/v1/order", korvane_test::binance_linear_order_json(71, "LIMIT", "BUY", id));
        binance.reply("GET", "/fapi/v1/order", korvane_test::binance_error(-2013, "Order does not exist."), 400);
        auto placed = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::BinanceLinear),
                                                                limit_buy(0.001, 30000, id)));
        ASSERT_TRUE(placed) << placed.error().to_string();
        // It fills while the connection is down.
        std::string filled = korvane_test::binance_linear_order_json(71, "LIMIT", "BUY", id);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("executedQty":"0")", R"("executedQty":"0.001")"},
                                       {R"("status":"NEW")", R"("status":"FILLED")"}})
            filled.replace(filled.find(from), from.size(), to);
        binance.reply("GET", "/fapi/v1/order", filled);
        const std::size_t looked_up = binance.requests_to("/fapi/v1/order").size();
        ws.drop();
        ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == connections + 2; }));
        auto got = next(*updates);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->client_order_id, id);
        EXPECT_EQ(got->exchange_order_id, "71");
        EXPECT_EQ(got->status, zv_core::OrderStatus::Filled);
        EXPECT_DOUBLE_EQ(got->filled_size, 0.001);
        EXPECT_EQ(got->symbol, kBtc);
        std::vector<std::string> gets;
        const auto requests = binance.requests_to("/fapi/v1/order");
        for (std::size_t i = looked_up; i < requests.size(); ++i)
            if (requests[i].method == "GET") gets.push_back(requests[i].target.substr(0, requests[i].target.find("&timestamp")));
        EXPECT_EQ(gets, (std::vector<std::string>{"/fapi/v1/order?origClientOrderId=" + id + "&symbol=BTCUSDT"}));
    }
    EXPECT_TRUE(binance.signature_failures().empty()) << binance.signature_failures().front();
}

// ---- with stand-in connectors ------------------------------------------------------------------

namespace client = zv_exchanges::client;

using korvane_test::StandInRest;

template <Exchange E>
base::async::Task<client::RestClientOutcome> build_stand_in(client::RestClientInputs) {
    co_return client::OwnedRestClient(std::make_unique<StandInRest>(E));
}

const client::RestDispatchRow kRestRows[] = {
    {Exchange::BybitLinear, &build_stand_in<Exchange::BybitLinear>},
    {Exchange::BybitSpot, &build_stand_in<Exchange::BybitSpot>},
    {Exchange::BybitCopyTrade, &build_stand_in<Exchange::BybitCopyTrade>},
    {Exchange::OkxLinear, &build_stand_in<Exchange::OkxLinear>},
    {Exchange::KucoinLinear, &build_stand_in<Exchange::KucoinLinear>},
    {Exchange::BinanceLinear, &build_stand_in<Exchange::BinanceLinear>},
    {Exchange::BinanceInverse, &build_stand_in<Exchange::BinanceInverse>},
    {Exchange::BinanceSpot, &build_stand_in<Exchange::BinanceSpot>},
};

/// Order streams whose pushes the test sends; counts the streams alive (streams end on the
/// scheduler's threads, two at once at times: the count is atomic).
struct FakeStreams {
    struct Stream final : OrderUpdateStream {
        Stream(base::async::mpsc::Receiver<std::vector<zv_core::UnifiedOrderUpdate>> pushes,
               std::shared_ptr<std::atomic<int>> alive)
            : pushes(std::move(pushes)), alive(std::move(alive)) {
            ++*this->alive;
        }
        ~Stream() override { --*alive; }
        base::async::Task<std::vector<zv_core::UnifiedOrderUpdate>> next() override {
            auto push = co_await pushes.recv();
            if (!push) co_await base::async::sleep(std::chrono::hours(1));
            co_return push ? std::move(*push) : std::vector<zv_core::UnifiedOrderUpdate>{};
        }
        base::async::mpsc::Receiver<std::vector<zv_core::UnifiedOrderUpdate>> pushes;
        std::shared_ptr<std::atomic<int>> alive;
    };

    OrderStreamOpener opener() {
        return [this](ExchangeCredentials credentials, std::string topic,
                      std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>, client::SharedCache)
                   -> base::async::Task<base::Outcome<std::unique_ptr<OrderUpdateStream>>> {
            std::lock_guard lock(mutex);
            ++attempts[credentials.exchange()];
            if (refusing.contains(credentials.exchange()))
                co_return base::fail(base::Error(fmt::format("Failed to connect: the login was refused: {} invalid key",
                                                             credentials.exchange())));
            opened.push_back(fmt::format("{} {} {}", credentials.exchange(), credentials.environment(), topic));
            auto [tx, rx] = base::async::mpsc::unbounded_channel<std::vector<zv_core::UnifiedOrderUpdate>>();
            senders.push_back(std::move(tx));
            by_market.insert_or_assign(credentials.exchange(), senders.back());
            co_return std::unique_ptr<OrderUpdateStream>(new Stream(std::move(rx), alive));
        };
    }

    // For the tests whose streams open on the scheduler's threads too.
    void refuse(Exchange exchange, bool refused) {
        std::lock_guard lock(mutex);
        if (refused)
            refusing.insert(exchange);
        else
            refusing.erase(exchange);
    }
    int attempts_of(Exchange exchange) {
        std::lock_guard lock(mutex);
        return attempts[exchange];
    }
    /// Pushes `updates` on the market's stream; false while it has none.
    bool push(Exchange exchange, std::vector<zv_core::UnifiedOrderUpdate> updates) {
        std::lock_guard lock(mutex);
        auto found = by_market.find(exchange);
        return found != by_market.end() && found->second.send(std::move(updates));
    }

    std::vector<std::string> opened;
    std::vector<base::async::mpsc::UnboundedSender<std::vector<zv_core::UnifiedOrderUpdate>>> senders;
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
    std::mutex mutex;
    std::set<Exchange> refusing;  // whose openings fail, as a refused login does
    std::map<Exchange, int> attempts;
    std::map<Exchange, base::async::mpsc::UnboundedSender<std::vector<zv_core::UnifiedOrderUpdate>>> by_market;
};

std::unique_ptr<ExchangeTrader> stand_in_trader(std::vector<ExchangeCredentials> credentials, FakeStreams& streams,
                                                std::uint64_t interval = 0) {
    ExchangeTraderConnectors connectors;
    connectors.rest = kRestRows;
    connectors.order_stream = streams.opener();
    auto created = run(ExchangeTrader::create(std::nullopt, std::move(credentials), params({kCandles}, interval),
                                              std::move(connectors)));
    if (!created) throw std::runtime_error(created.error().message());
    return std::move(*created);
}

/// The ERROR records of the trader, sorted.
std::vector<std::string> errors(const base::log::CaptureSink& sink) {
    std::vector<std::string> out;
    for (const auto& entry : sink.entries())
        if (entry.level == Level::Error && entry.target == "korvane::trader::exchange_trader") out.push_back(entry.message);
    std::sort(out.begin(), out.end());
    return out;
}

/// Whether `condition` holds within about 10 s; asked until it first holds, never after (a
/// condition that pushes an update pushes it once).
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

TEST(ExchangeTrader, SymbolInformationUnderEachMarketsSpelling) {
    FakeStreams streams;
    auto trader = stand_in_trader({keys(Exchange::BybitLinear), keys(Exchange::OkxLinear)}, streams);
    EXPECT_EQ(trader->state(Exchange::BybitLinear).symbol_info.at(kBtc).exchange, Exchange::BybitLinear);
    EXPECT_EQ(trader->state(Exchange::OkxLinear).symbol_info.at(kBtc).exchange, Exchange::OkxLinear);
    EXPECT_EQ(trader->state(Exchange::BybitLinear).symbols, std::vector<CurrencyPair>{kBtc});
    EXPECT_TRUE(trader->state(Exchange::BybitSpot).symbol_info.empty()) << "no credentials: an empty state";
    EXPECT_EQ(trader->debug().find("secret"), std::string::npos);

    ExchangeTraderConnectors connectors;
    connectors.rest = kRestRows;
    // The market refused is named, with its place among the entries.
    auto missing = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear), keys(Exchange::GateIoLinear)},
                                              params(), connectors));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Failed creating an exchange rest client for gate_io_linear (exchange keys entry 2 of 2): GateIoLinear "
              "has no REST client yet");
}

TEST(ExchangeTrader, OrderStreamsOpenOnceAndCloseWithTheirLastSubscription) {
    FakeStreams streams;
    base::log::ScopedCapture capture(Level::Info);
    auto trader = stand_in_trader({keys(Exchange::BybitLinear), keys(Exchange::BybitSpot, Environment::Mainnet)}, streams);
    auto [stop_first, first_rx] = base::async::stop_signal();
    auto [stop_second, second_rx] = base::async::stop_signal();
    auto first = run(trader->subscribe_order_update(first_rx));
    ASSERT_TRUE(first) << first.error().message();
    auto second = run(trader->subscribe_order_update(second_rx));
    ASSERT_TRUE(second);
    EXPECT_EQ(streams.opened, (std::vector<std::string>{"bybit_linear testnet order.linear", "bybit_spot mainnet order.spot"}));
    EXPECT_TRUE(capture->contains("Subscribed to bybit_linear(testnet)'s private order updates", Level::Info));

    zv_core::UnifiedOrderUpdate update;
    update.symbol = kBtc;
    update.client_order_id = "c1";
    update.status = zv_core::OrderStatus::PartiallyFilled;
    ASSERT_TRUE(streams.senders[1].send({update}));
    for (auto* stream : {&*first, &*second}) {
        auto got = next(*stream);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, update) << "each subscription gets every update once";
    }

    stop_first.send();
    EXPECT_TRUE(next(*first).error().is_closed());
    EXPECT_EQ(streams.alive->load(), 2) << "the streams stay open while a subscription uses them";
    stop_second.send();
    EXPECT_TRUE(next(*second).error().is_closed());
    EXPECT_TRUE(eventually([&] { return *streams.alive == 0; })) << "the last subscription's stop closes them";

    auto [stop_third, third_rx] = base::async::stop_signal();
    auto third = run(trader->subscribe_order_update(third_rx));
    ASSERT_TRUE(third);
    EXPECT_EQ(streams.opened.size(), 4u) << "a later subscription opens them anew";
    trader.reset();
    EXPECT_TRUE(eventually([&] { return *streams.alive == 0; })) << "the streams close with their trader";
    EXPECT_TRUE(next(*third).error().is_closed());
}

TEST(ExchangeTrader, ActiveOrdersArePublishedOnlyWithAnInterval) {
    FakeStreams streams;
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto quiet = stand_in_trader({keys(Exchange::BybitLinear)}, streams, 0);
    auto none = run(quiet->subscribe_active_order_interval(stop_rx)).value();
    EXPECT_TRUE(none.try_recv().error().is_empty()) << "interval 0: nothing is published, the channel stays open";

    // Every second the market's active orders as they are then, the same lists to every
    // subscription.
    auto busy = stand_in_trader({keys(Exchange::BybitLinear)}, streams, 1);
    auto first = run(busy->subscribe_active_order_interval(stop_rx)).value();
    auto second = run(busy->subscribe_active_order_interval(stop_rx)).value();
    const std::vector<ActiveOrder> active{ActiveOrder(1, 27000, std::nullopt, OrderSide::Buy, "c1")};
    busy->state_mut(Exchange::BybitLinear).active_orders->push(active[0]);
    std::vector<std::vector<ActiveOrder>> got;
    // The list of the creation's tick may go out after these subscriptions, taken before the push.
    while (got.size() < 3 && (got.empty() || got.back() != active)) got.push_back(next(first).value());
    ASSERT_EQ(got.back(), active);
    EXPECT_TRUE(got.size() == 1 || (got.size() == 2 && got.front().empty())) << got.size() << " lists";
    got.push_back(next(first).value());
    EXPECT_EQ(got.back(), active) << "the next period publishes the list again";
    // The creation's tick may also have gone out between the two subscriptions.
    auto second_first = next(second).value();
    const std::size_t from = got.front().empty() && !second_first.empty() ? 1 : 0;
    EXPECT_EQ(second_first, got[from]);
    for (std::size_t i = from + 1; i < got.size(); ++i) EXPECT_EQ(next(second).value(), got[i]);

    // Without a stop the forwarders end once the trader is gone, with the closed channel's
    // DEBUG record (the trader's normal end is no error); a stopped one ends without a word.
    base::log::ScopedCapture capture(Level::Debug);
    stop_tx.send();
    EXPECT_TRUE(next(none).error().is_closed());
    EXPECT_TRUE(errors(capture.sink()).empty());
    auto [keep_tx, keep_rx] = base::async::stop_signal();
    auto unstopped = run(busy->subscribe_active_order_interval(keep_rx)).value();
    auto trades = run(busy->subscribe_trade(keep_rx)).value();
    busy.reset();
    auto last = next(unstopped);
    while (last) last = next(unstopped);
    EXPECT_TRUE(last.error().is_closed());
    EXPECT_TRUE(next(trades).error().is_closed()) << "no opened trade ever arrives";
    EXPECT_TRUE(errors(capture.sink()).empty());
    for (const char* record : {"Failed to receive active order intervals from ExchangeTrader: channel closed",
                               "Failed to received opened trade from ExchangeTrader: channel closed,"})
        EXPECT_TRUE(capture->contains(record, Level::Debug)) << record;
}

/// Position streams whose pushes the test sends through `position_senders`; streams opened again
/// by the trader's own tasks are added under `listeners_mutex`. `listener_refusals` openings are
/// refused before the next is built.
std::vector<base::async::mpsc::UnboundedSender<std::vector<zv_core::UnifiedPosition>>> position_senders;
std::vector<client::PositionStreamInputs> position_inputs;
std::mutex listeners_mutex;
std::atomic<int> listener_refusals = 0;

class StandInListener : public client::UnifiedPositionListener {
public:
    base::async::Task<std::string> base_url() const override { co_return "wss://127.0.0.1"; }
    std::string client_id() const override { return "stand-in"; }
    Exchange exchange() const override { return Exchange::BybitLinear; }
    std::string debug() const override { return "StandInListener"; }
    base::async::Task<base::Outcome<PositionUpdates>> listen_unified_positions() const override {
        auto [tx, rx] = base::async::mpsc::unbounded_channel<std::vector<zv_core::UnifiedPosition>>();
        std::lock_guard lock(listeners_mutex);
        position_senders.push_back(std::move(tx));
        co_return std::move(rx);
    }
};

base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_listener(
    client::PositionStreamInputs inputs) {
    if (listener_refusals > 0) {
        --listener_refusals;
        co_return base::fail(zv_core::PrivateWsError(base::Error("the subscription was refused")));
    }
    std::lock_guard lock(listeners_mutex);
    position_inputs.push_back(std::move(inputs));
    co_return client::OwnedPositionListener(std::make_unique<StandInListener>());
}

base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> refuse_listener(
    client::PositionStreamInputs) {
    co_return base::fail(zv_core::PrivateWsError(base::Error("Spot market does not support position listener")));
}

const client::PositionDispatchRow kPositionRows[] = {
    {Exchange::BybitLinear, &build_listener},
    {Exchange::OkxLinear, &build_listener},
    {Exchange::BybitSpot, &refuse_listener},
};

TEST(ExchangeTrader, PositionStreamsPerEntryEndWithTheTrader) {
    position_senders.clear();
    position_inputs.clear();
    ExchangeTraderConnectors connectors;
    connectors.rest = kRestRows;
    connectors.positions = kPositionRows;
    auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear), keys(Exchange::OkxLinear)},
                                              params(), connectors));
    ASSERT_TRUE(created);
    auto trader = std::move(*created);
    base::log::ScopedCapture capture(Level::Info);
    auto streams = run(trader->subscribe_position_updates());
    ASSERT_TRUE(streams) << streams.error().message();
    ASSERT_EQ(streams->size(), 2u);
    EXPECT_TRUE(capture->contains("Subscribed to okx_linear(testnet)'s private position updates", Level::Info));
    ASSERT_EQ(position_inputs.size(), 2u);
    EXPECT_EQ(position_inputs[0].settings.retry.max_retries, std::optional<std::uint64_t>(5));
    EXPECT_EQ(position_inputs[0].settings.timeout, std::chrono::seconds(10));
    EXPECT_EQ(position_inputs[0].heartbeat->period, std::chrono::seconds(20));
    EXPECT_TRUE(position_inputs[0].cache == trader->cache()) << "the trader's cache goes with every stream";

    zv_core::UnifiedPosition position;
    position.symbol = kBtc;
    ASSERT_TRUE(position_senders[1].send({position}));
    auto got = base::async::block_on(base::async::timeout(10s, (*streams)[1].recv()));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got)[0].symbol, kBtc);

    trader.reset();
    for (auto& stream : *streams) {
        auto closed = base::async::block_on(base::async::timeout(10s, stream.recv()));
        ASSERT_TRUE(closed);
        EXPECT_FALSE(*closed) << "the streams end with their trader";
    }
    EXPECT_TRUE(eventually([] { return position_senders[0].is_closed() && position_senders[1].is_closed(); }))
        << "and let go of the connections' listeners";

    auto spot = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear), keys(Exchange::BybitSpot)},
                                           params(), connectors));
    ASSERT_TRUE(spot);
    auto refused = run((*spot)->subscribe_position_updates());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Failed creating a position listener: Unknown: Spot market does not support position listener");
}

// ---- close() on every market that holds positions ----------------------------------------------

/// What the REST stand-ins of the close table were asked: position reads, price-band reads and
/// placements.
struct PositionsRestCalls {
    std::vector<Exchange> position_reads;
    std::vector<Exchange> band_reads;
    std::vector<zv_core::OrderRequest> placed;
};
PositionsRestCalls positions_rest_calls;

/// The orders the REST stand-ins took, by client id, and the look-ups they were asked, in order:
/// read and written on the scheduler's threads too.
struct TakenOrders {
    std::mutex mutex;
    std::map<std::string, zv_core::OrderRequest> taken;
    std::vector<std::string> looked_up;
};
TakenOrders taken_orders;

/// A market's REST client that holds long 0.01 BTC/USDT, holds its prices in a band of 29900 to
/// 30100 and takes every order.
class PositionsRest : public korvane_test::StandInRest {
public:
    explicit PositionsRest(Exchange exchange) : StandInRest(exchange, korvane_test::btc_like_filters()) {}
    base::async::Task<client::RestResult<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<CurrencyPair> symbol, client::OptionalExtraParams) const override {
        positions_rest_calls.position_reads.push_back(exchange_);
        zv_core::UnifiedPosition held;
        held.symbol = symbol.value_or(kBtc);
        held.quantity = 0.01;
        held.entry_price = 30000;
        held.position_side = zv_core::PositionSide::OneWayLong;
        held.exchange = exchange_;
        co_return std::vector<zv_core::UnifiedPosition>{held};
    }
    base::async::Task<client::RestResult<zv_core::UnifiedPriceLimit>> get_price_limit(
        CurrencyPair symbol, client::OptionalExtraParams) const override {
        positions_rest_calls.band_reads.push_back(exchange_);
        co_return zv_core::UnifiedPriceLimit{std::move(symbol), 30100, 29900, exchange_};
    }
    /// Takes every order but one whose client id begins "refused".
    base::async::Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(
        zv_core::OrderRequest request) const override {
        positions_rest_calls.placed.push_back(request);
        const std::string id = request.client_order_id ? request.client_order_id->value : "";
        if (id.starts_with("refused"))
            co_return base::fail(zv_core::RestApiError(
                zv_core::ExchangeError{zv_core::ExchangeErrorType::InvalidOrder, "Insufficient balance", 1}));
        {
            std::lock_guard lock(taken_orders.mutex);
            taken_orders.taken.insert_or_assign(id, request);
        }
        co_return zv_core::UnifiedOrderResponse{exchange_, zv_core::ExchangeOrderId("9"),
                                                request.client_order_id.value_or(zv_core::ClientOrderId("")), {}};
    }
    /// A taken market order has filled, a limit rests (one whose client id begins "part" has
    /// filled 0.4 of its quantity); an order never taken, or whose client id begins "gone", is
    /// not found.
    base::async::Task<client::RestResult<zv_core::UnifiedOrderUpdate>> get_order_update(
        CurrencyPair symbol, std::string client_order_id) const override {
        std::lock_guard lock(taken_orders.mutex);
        taken_orders.looked_up.push_back(client_order_id);
        auto found = taken_orders.taken.find(client_order_id);
        if (found == taken_orders.taken.end() || client_order_id.starts_with("gone"))
            co_return base::fail(zv_core::RestApiError(base::Error("Order does not exist.")));
        co_return order_state(found->second, exchange_, std::move(symbol));
    }
    static zv_core::UnifiedOrderUpdate order_state(const zv_core::OrderRequest& order, Exchange exchange,
                                                   CurrencyPair symbol) {
        const bool filled = order.order_type.kind() == OrderType::Kind::Market;
        zv_core::UnifiedOrderUpdate update;
        update.symbol = std::move(symbol);
        update.order_type = order.order_type;
        update.side = order.side;
        update.exchange_order_id = "9";
        update.client_order_id = order.client_order_id->value;
        update.size = order.quantity;
        update.filled_size = filled ? order.quantity : 0;
        update.remain_size = filled ? 0 : order.quantity;
        update.status = filled ? zv_core::OrderStatus::Filled : zv_core::OrderStatus::Created;
        update.exchange = exchange;
        if (!filled && update.client_order_id.starts_with("part")) {
            update.status = zv_core::OrderStatus::PartiallyFilled;
            update.filled_size = order.quantity * 0.4;
            update.remain_size = order.quantity - update.filled_size;
        }
        return update;
    }

};

template <Exchange E>
base::async::Task<client::RestClientOutcome> build_positions_rest(client::RestClientInputs) {
    co_return client::OwnedRestClient(std::make_unique<PositionsRest>(E));
}

template <std::size_t... I>
constexpr std::array<client::RestDispatchRow, sizeof...(I)> positions_rest_rows(std::index_sequence<I...>) {
    return {{client::RestDispatchRow{static_cast<Exchange>(I), &build_positions_rest<static_cast<Exchange>(I)>}...}};
}
template <std::size_t... I>
constexpr std::array<client::PositionDispatchRow, sizeof...(I)> listener_rows(std::index_sequence<I...>) {
    return {{client::PositionDispatchRow{static_cast<Exchange>(I), &build_listener}...}};
}
constexpr auto kPositionsRestRows = positions_rest_rows(std::make_index_sequence<zv_core::exchange_count>());
constexpr auto kEveryListener = listener_rows(std::make_index_sequence<zv_core::exchange_count>());

/// A trader of `exchange` on the stand-ins: PositionsRest for its REST client, the fake position
/// listeners, and `streams` for its order streams.
auto stand_in_trader(Exchange exchange, FakeStreams& streams) {
    ExchangeTraderConnectors connectors;
    connectors.rest = kPositionsRestRows;
    connectors.positions = kEveryListener;
    connectors.order_stream = streams.opener();
    return run(ExchangeTrader::create(std::nullopt, {keys(exchange, Environment::Mainnet)}, params(),
                                      std::move(connectors)));
}

// The standalone Trader's quantity goes onto its grid by the rule the strategy's orders follow, on
// every market, whether or not the market's client cuts it: 0.3 - 0.1 goes out as 0.2, never as
// 0.19999999999999998; a quantity off the grid is cut to it as the strategy's is.
TEST(ExchangeTrader, TheTradersQuantityGoesOntoItsGridOnEveryMarket) {
    std::size_t markets = 0;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        SCOPED_TRACE(std::string(zv_core::enum_name(exchange)));
        positions_rest_calls = {};
        FakeStreams streams;
        auto created = stand_in_trader(exchange, streams);
        ASSERT_TRUE(created) << created.error().message();
        ExchangeTrader& exchange_trader = **created;
        for (const auto& [asked, sent] : {std::pair{0.3 - 0.1, 0.2}, std::pair{0.7 * 3, 2.1}, std::pair{0.12345, 0.123}}) {
            auto placed = run(exchange_trader.place_order_as_given(exchange_trader.rest_client(exchange),
                                                                   limit_buy(asked, 30000, std::nullopt)));
            ASSERT_TRUE(placed) << placed.error().to_string();
            ASSERT_FALSE(positions_rest_calls.placed.empty());
            EXPECT_EQ(positions_rest_calls.placed.back().quantity, sent) << asked;
        }
        ++markets;
    }
    EXPECT_EQ(markets, zv_core::exchange_count);
}

// A live close() on every market that holds positions reads the position where korvane reads it,
// the market's REST answer, and sends a reduce-only order for no more than is held, a market
// order. Where korvane cannot read it, or the market takes no reduce-only order or documents none
// (OKX's options, refused before the read), or (Paradigm, whose position comes from its private position stream, which
// opens with the run's order streams whether or not the market has an order stream of its own),
// it refuses before anything is sent, naming the market and why. A spot market holds coins:
// close() there is refused before the position is asked for. Every market's run starts: one
// without an order stream is named in a WARNING.
TEST(ExchangeTrader, ALiveCloseReadsThePositionWhereItsMarketReportsItOrRefusesUnsent) {
    // NoReduceOnly: read over REST, but the market's order has no reduce-only member (Bybit copy trading).
    // Undocumented: read over REST, but the market documents no reduce-only form (OKX's options).
    enum class Read { Rest, Stream, Refused, Coins, NoReduceOnly, Undocumented };
    const std::map<Exchange, Read> stream_markets{
        {Exchange::ParadigmFutureSpreadDashboard, Read::Stream}, {Exchange::BybitCopyTrade, Read::NoReduceOnly},
        {Exchange::ZoomexLinear, Read::Refused},      {Exchange::ZoomexInverse, Read::Refused},
        {Exchange::OkxOption, Read::Undocumented},
    };
    const auto expected_read = [&](Exchange exchange) {
        if (zv_core::holds_coins(exchange)) return Read::Coins;
        auto found = stream_markets.find(exchange);
        return found == stream_markets.end() ? Read::Rest : found->second;
    };
    const auto source_of = [](Read read) {
        switch (read) {
            case Read::Rest:
            case Read::NoReduceOnly:
            case Read::Undocumented: return PositionSource::Rest;
            case Read::Stream: return PositionSource::Stream;
            case Read::Refused:
            case Read::Coins: return PositionSource::None;
        }
        return PositionSource::None;
    };
    std::map<Read, int> rows;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        SCOPED_TRACE(std::string(zv_core::enum_name(exchange)));
        const Read read = expected_read(exchange);
        ++rows[read];
        EXPECT_EQ(position_source(exchange), source_of(read));
        positions_rest_calls = {};
        position_senders.clear();
        position_inputs.clear();
        FakeStreams streams;
        auto created = stand_in_trader(exchange, streams);
        ASSERT_TRUE(created) << created.error().message();
        std::unique_ptr<ExchangeTrader> exchange_trader = std::move(*created);
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        // A run opens the order streams first.
        auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
        ASSERT_TRUE(updates) << updates.error().message();
        if (read == Read::Stream) {
            ASSERT_EQ(position_senders.size(), 1u) << "the position stream opens with the order stream";
            zv_core::UnifiedPosition pushed;
            pushed.symbol = kBtc;
            pushed.quantity = 0.02;
            pushed.entry_price = 30000;
            pushed.position_side = zv_core::PositionSide::OneWayLong;
            pushed.exchange = exchange;
            ASSERT_TRUE(position_senders[0].send({pushed}));
            ExchangeTrader& held = *exchange_trader;
            ASSERT_TRUE(eventually([&] {
                auto position = run(held.position(exchange, kBtc));
                return position && position->long_.quantity == 0.02;
            }));
        }
        const std::string name = fmt::format("{}", exchange);
        if (read == Read::Coins) {
            // What position() answers there, which close() does not ask.
            auto position = run(exchange_trader->position(exchange, kBtc));
            ASSERT_FALSE(position);
            EXPECT_EQ(position.error().message(), "The position of BTC/USDT on " + name + " cannot be read: " + name +
                                                      " is a spot market, which holds coins, not positions");
        }
        auto strategy = run(strategy::LiveStrategy::create(params(), std::move(exchange_trader)));
        ASSERT_TRUE(strategy) << strategy.error().message();
        auto closed = run((*strategy)->close(OrderSide::Buy, exchange, kBtc, 0.05, false));
        switch (read) {
            case Read::Rest: {
                ASSERT_TRUE(closed) << closed.error().message();
                EXPECT_EQ(positions_rest_calls.position_reads, std::vector<Exchange>{exchange});
                ASSERT_EQ(positions_rest_calls.placed.size(), 1u);
                const zv_core::OrderRequest& order = positions_rest_calls.placed[0];
                EXPECT_EQ(order.side, OrderSide::Sell);
                if (zv_core::takes_market_orders(exchange)) {
                    EXPECT_EQ(order.order_type, OrderType::market());
                    EXPECT_TRUE(positions_rest_calls.band_reads.empty()) << "a market order needs no band";
                } else {
                    EXPECT_EQ(order.order_type, OrderType::limit());
                    EXPECT_EQ(order.time_in_force, zv_core::TimeInForce::IOC);
                    EXPECT_EQ(order.price, 29900) << "a sell at the band's lowest sell";
                    EXPECT_EQ(positions_rest_calls.band_reads, std::vector<Exchange>{exchange});
                }
                EXPECT_TRUE(order.reduce_only);
                EXPECT_EQ(order.quantity, 0.01) << "what is held, not the 0.05 asked";
                break;
            }
            case Read::Stream:
            case Read::NoReduceOnly:
            case Read::Undocumented:
            case Read::Refused:
            case Read::Coins: {
                ASSERT_FALSE(closed);
                const std::string expected =
                    read == Read::Undocumented
                        ? "close() cannot be sent on " + name + " in one-way mode: it documents no reduce-only order "
                          "in either mode, and an order in another form could open a position when the one read has "
                          "moved meanwhile; nothing was sent"
                    : read == Read::Stream || read == Read::NoReduceOnly
                        ? "close() cannot be sent on " + name + ": it takes no reduce-only orders, and a plain order "
                          "could open the other side; nothing was sent"
                    : read == Read::Refused
                        ? "The position of BTC/USDT on " + name + " cannot be read: " + name +
                              "'s REST client reads no positions and korvane has no private position stream for it; "
                              "nothing was sent"
                        : "close() is for positions: " + name + " is a spot market, which holds coins, not "
                          "positions; sell or buy back BTC/USDT with open() or order()";
                EXPECT_EQ(closed.error().message(), expected);
                EXPECT_TRUE(positions_rest_calls.position_reads.empty());
                EXPECT_TRUE(positions_rest_calls.placed.empty());
                break;
            }
        }
        stop_tx.send();
        strategy->reset();
    }
    EXPECT_EQ(rows, (std::map<Read, int>{
                        {Read::Rest, 17}, {Read::Stream, 1}, {Read::Refused, 2}, {Read::Coins, 14}, {Read::NoReduceOnly, 1},
                        {Read::Undocumented, 1}}));
}

/// A trader of `credentials` on the stand-ins: the REST stand-ins, a fake position listener for
/// every market and `streams` for its order streams; `reconnect` for its position streams.
std::unique_ptr<ExchangeTrader> trader_with_listeners(std::vector<ExchangeCredentials> credentials, FakeStreams& streams,
                                                      client::ReconnectConfig reconnect = {}) {
    ExchangeTraderConnectors connectors;
    connectors.rest = kPositionsRestRows;
    connectors.positions = kEveryListener;
    connectors.order_stream = streams.opener();
    connectors.position_reconnect = std::move(reconnect);
    auto created = run(ExchangeTrader::create(std::nullopt, std::move(credentials), params(), std::move(connectors)));
    if (!created) throw std::runtime_error(created.error().message());
    return std::move(*created);
}

// A market without an order stream stops no other market's: each market that has one gets it, its
// updates arrive, and each that has none is named in a WARNING (its orders' updates do not arrive).
TEST(ExchangeTrader, EachMarketsOrderStreamOpensWhateverTheOtherEntriesAre) {
    struct Case {
        const char* name;
        std::vector<ExchangeCredentials> credentials;
        std::vector<std::string> opened;
        std::vector<std::string> warned;
    };
    const std::string unsent = "; the updates of its orders will not arrive";
    const std::vector<Case> cases = {
        {"a market without an order stream",
         {keys(Exchange::BybitLinear), keys(Exchange::BybitCopyTrade)},
         {"bybit_linear testnet order.linear"},
         {"bybit_copy_trade is not supported at the moment" + unsent}},
        {"another exchange first", {keys(Exchange::KucoinLinear), keys(Exchange::OkxLinear)},
         {"okx_linear testnet orders"},
         {"kucoin_linear is not supported at the moment" + unsent}},
        {"a Binance market without an order stream",
         {keys(Exchange::BinanceLinear), keys(Exchange::BinanceSpot), keys(Exchange::BinanceInverse)},
         {"binance_linear testnet user_data", "binance_inverse testnet user_data"},
         {"binance_spot is not supported at the moment" + unsent}},
        {"demo keys beside testnet ones",
         {keys(Exchange::BybitLinear, Environment::Demo), keys(Exchange::BybitSpot)},
         {"bybit_spot testnet order.spot"},
         {"bybit_linear(demo) is not supported at the moment: demo accounts have no order stream" + unsent}},
        {"no market with one", {keys(Exchange::BybitCopyTrade)}, {},
         {"bybit_copy_trade is not supported at the moment" + unsent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStreams streams;
        auto trader = trader_with_listeners(c.credentials, streams);
        base::log::ScopedCapture capture(Level::Warn);
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto subscribed = run(trader->subscribe_order_update(stop_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        EXPECT_EQ(streams.opened, c.opened);
        std::vector<std::string> warned;
        for (const auto& entry : capture.sink().entries())
            if (entry.level == Level::Warn && entry.target == "korvane::trader::exchange_trader")
                warned.push_back(entry.message);
        EXPECT_EQ(warned, c.warned);
        // Each opened stream's updates arrive.
        for (std::size_t i = 0; i < streams.senders.size(); ++i) {
            zv_core::UnifiedOrderUpdate update;
            update.symbol = kBtc;
            update.client_order_id = fmt::format("c{}", i);
            update.status = zv_core::OrderStatus::Filled;
            ASSERT_TRUE(streams.senders[i].send({update}));
            auto got = next(*subscribed);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, update);
        }
    }
}

// A market whose order stream cannot be opened (its login refused) stops no other: the other's
// updates arrive, and it is named in an ERROR and opened again after growing, capped waits for as
// long as the subscription holds the streams; once it is let in, its updates arrive on the same
// subscription, whichever place its entry has.
TEST(ExchangeTrader, AnOrderStreamThatCannotBeOpenedIsOpenedAgainWithoutStoppingTheOthers) {
    for (const bool refused_first : {true, false}) {
        SCOPED_TRACE(refused_first ? "the refused market first" : "the refused market last");
        FakeStreams streams;
        streams.refuse(Exchange::OkxLinear, true);
        std::vector<ExchangeCredentials> credentials{keys(Exchange::BybitLinear), keys(Exchange::OkxLinear)};
        if (refused_first) std::reverse(credentials.begin(), credentials.end());
        ExchangeTraderConnectors connectors;
        connectors.rest = kPositionsRestRows;
        connectors.positions = kEveryListener;
        connectors.order_stream = streams.opener();
        connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 8ms);
        auto created = run(ExchangeTrader::create(std::nullopt, credentials, params(), std::move(connectors)));
        ASSERT_TRUE(created) << created.error().message();
        auto& trader = *created;
        base::log::ScopedCapture capture(Level::Error);
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto subscribed = run(trader->subscribe_order_update(stop_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();

        auto update = [](const char* id) {
            zv_core::UnifiedOrderUpdate u;
            u.symbol = kBtc;
            u.client_order_id = id;
            u.status = zv_core::OrderStatus::Filled;
            return u;
        };
        ASSERT_TRUE(streams.push(Exchange::BybitLinear, {update("b1")}));
        auto got = next(*subscribed);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, update("b1")) << "the other market's updates arrive while one is refused";

        ASSERT_TRUE(eventually([&] { return streams.attempts_of(Exchange::OkxLinear) >= 6; }));
        streams.refuse(Exchange::OkxLinear, false);
        bool pushed = false;
        ASSERT_TRUE(eventually([&] { return pushed = pushed || streams.push(Exchange::OkxLinear, {update("o1")}); }));
        got = next(*subscribed);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, update("o1")) << "the refused market's updates arrive once it is let in";
        ASSERT_TRUE(streams.push(Exchange::BybitLinear, {update("b2")}));
        got = next(*subscribed);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, update("b2"));

        // Each failed opening is named, with the wait before the next: 1, 2, 4, 8, 8... ms.
        const int attempts = streams.attempts_of(Exchange::OkxLinear);
        std::vector<std::string> logged, expected;
        for (const auto& entry : capture.sink().entries())
            if (entry.level == Level::Error && entry.target == "korvane::trader::exchange_trader")
                logged.push_back(entry.message);
        for (int i = 0; i + 1 < attempts; ++i)
            expected.push_back(fmt::format(
                "[okx_linear(testnet)]: The order stream cannot be opened (Failed to connect: the login was refused: "
                "okx_linear invalid key); opening it again in {} ms (once it is open, what it pushes is delivered "
                "as it comes, and korvane's orders on it that have not ended are looked up beside it, what they did "
                "meanwhile delivered as each answer comes)",
                std::min(1 << i, 8)));
        EXPECT_EQ(logged, expected);
        std::lock_guard lock(streams.mutex);
        EXPECT_EQ(streams.opened.size(), 2u) << "each market's stream is opened once it is let in, and held";
    }
}

// The orders placed on a market while its order stream is down are looked up once it opens: each
// one's latest update arrives once, in the order they were placed, before the stream's own; one
// that cannot be looked up is named in an ERROR. An order the market refused, or one placed on a
// market whose stream was up, is not looked up.
TEST(ExchangeTrader, OrdersPlacedWhileTheirOrderStreamIsDownDeliverTheirUpdatesOnceItOpens) {
    FakeStreams streams;
    streams.refuse(Exchange::OkxLinear, true);
    ExchangeTraderConnectors connectors;
    connectors.rest = kPositionsRestRows;
    connectors.positions = kEveryListener;
    connectors.order_stream = streams.opener();
    connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 8ms);
    // A failed look-up is asked again after 1 ms, then 2 and 4.
    connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 3, 1ms, 0ms}; };
    auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear), keys(Exchange::OkxLinear)},
                                              params(), std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    {
        std::lock_guard lock(taken_orders.mutex);
        taken_orders.taken.clear();
        taken_orders.looked_up.clear();
    }
    base::log::ScopedCapture capture(Level::Error);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    ASSERT_TRUE(eventually([&] { return streams.attempts_of(Exchange::OkxLinear) >= 2; }));

    zv_core::OrderRequest market = limit_buy(0.01, 0, "m1");
    market.order_type = OrderType::market();
    const std::vector<std::pair<Exchange, zv_core::OrderRequest>> placements{
        {Exchange::OkxLinear, market},
        {Exchange::OkxLinear, limit_buy(0.02, 29000, "m2")},
        {Exchange::OkxLinear, limit_buy(0.03, 29000, "refused1")},
        {Exchange::OkxLinear, limit_buy(0.04, 29000, "gone1")},
        {Exchange::BybitLinear, limit_buy(0.05, 29000, "b1")},
    };
    for (const auto& [exchange, order] : placements) {
        auto placed = run(trader.place_order_as_given(trader.rest_client(exchange), order));
        EXPECT_EQ(placed.has_value(), order.client_order_id->value != "refused1") << order.client_order_id->value;
    }
    streams.refuse(Exchange::OkxLinear, false);
    const auto state_of = [](const zv_core::OrderRequest& order) {
        return PositionsRest::order_state(order, Exchange::OkxLinear, kBtc);
    };
    auto got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, state_of(market)) << "the market order's fill, placed while the stream was down";
    EXPECT_EQ(got->status, zv_core::OrderStatus::Filled);
    got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, state_of(limit_buy(0.02, 29000, "m2")));
    // The stream's own push of the fill already delivered is not delivered again; its next is.
    zv_core::UnifiedOrderUpdate later = state_of(limit_buy(0.02, 29000, "m2"));
    later.status = zv_core::OrderStatus::Filled;
    later.filled_size = 0.02;
    ASSERT_TRUE(eventually([&] { return streams.push(Exchange::OkxLinear, {state_of(market), later}); }));
    got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, later);
    // The stream's pushes of states older than the one looked up (it filled while it was looked
    // up, the stream having pushed its partial fill before) are not delivered after it: the order
    // that ended stays ended, each state arriving once and in order. Nor is its end again.
    zv_core::UnifiedOrderUpdate partly = state_of(market);
    partly.status = zv_core::OrderStatus::PartiallyFilled;
    partly.filled_size = 0.004;
    partly.remain_size = 0.006;
    zv_core::UnifiedOrderUpdate placed_after = state_of(limit_buy(0.06, 29000, "after1"));
    ASSERT_TRUE(streams.push(Exchange::OkxLinear, {partly, state_of(market), placed_after}));
    got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, placed_after) << "the market order ended as it was looked up: " << got->client_order_id << " "
                                  << static_cast<int>(got->status) << " " << got->filled_size;
    // The look-ups run beside the stream: their round ends with the order never found named.
    ASSERT_TRUE(eventually([&] { return capture.sink().contains("cannot be looked up", Level::Error); }));
    {
        std::lock_guard lock(taken_orders.mutex);
        EXPECT_EQ(taken_orders.looked_up, (std::vector<std::string>{"m1", "m2", "gone1", "gone1", "gone1", "gone1"}));
    }
    std::vector<std::string> lost;
    for (const auto& entry : capture.sink().entries())
        if (entry.level == Level::Error && entry.message.find("is open again") != std::string::npos)
            lost.push_back(entry.message);
    EXPECT_EQ(lost, (std::vector<std::string>{
                        "[okx_linear(testnet)]: The order stream is open again, but 1 order(s) placed on it cannot "
                        "be looked up, and what they did while it was down will not arrive: gone1 (An error "
                        "occurred while calling the exchange's rest API: Order does not exist.), asked 4 times"}));
}

// Whatever state an order placed while its stream was down is in when it is looked up (resting,
// partly filled, filled), and wherever in its life the stream's own pushes of it begin once the
// stream is open, the caller sees each of its states once, in order, up to its end.
TEST(ExchangeTrader, AnOrderLookedUpOnReopeningIsSeenOnceInEachStateInOrderWhateverTheStreamPushes) {
    const char* const stages[] = {"resting", "partly filled", "filled"};
    for (int looked_up = 0; looked_up < 3; ++looked_up) {
        for (int pushed_from = 0; pushed_from < 3; ++pushed_from) {
            SCOPED_TRACE(fmt::format("looked up {}, the stream pushing from {}", stages[looked_up], stages[pushed_from]));
            FakeStreams streams;
            streams.refuse(Exchange::OkxLinear, true);
            ExchangeTraderConnectors connectors;
            connectors.rest = kPositionsRestRows;
            connectors.positions = kEveryListener;
            connectors.order_stream = streams.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 8ms);
            auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::OkxLinear)}, params(),
                                                      std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            auto [stop_tx, stop_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(stop_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            ASSERT_TRUE(eventually([&] { return streams.attempts_of(Exchange::OkxLinear) >= 2; }));

            // The stand-in's look-up finds a market order filled, a "part" order partly filled.
            zv_core::OrderRequest order = limit_buy(0.01, 29000, looked_up == 1 ? "part1" : "o1");
            if (looked_up == 2) order.order_type = OrderType::market();
            ASSERT_TRUE(run(trader.place_order_as_given(trader.rest_client(Exchange::OkxLinear), order)));
            const auto stage = [&](int at) {
                zv_core::UnifiedOrderUpdate update = PositionsRest::order_state(order, Exchange::OkxLinear, kBtc);
                const zv_core::OrderStatus statuses[] = {zv_core::OrderStatus::Created,
                                                         zv_core::OrderStatus::PartiallyFilled,
                                                         zv_core::OrderStatus::Filled};
                update.status = statuses[at];
                update.filled_size = at == 0 ? 0 : at == 1 ? order.quantity * 0.4 : order.quantity;
                update.remain_size = order.quantity - update.filled_size;
                return update;
            };
            streams.refuse(Exchange::OkxLinear, false);
            auto got = next(*subscribed);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, stage(looked_up)) << "its look-up";

            std::vector<zv_core::UnifiedOrderUpdate> pushes;
            for (int at = pushed_from; at < 3; ++at) pushes.push_back(stage(at));
            const zv_core::UnifiedOrderUpdate after = PositionsRest::order_state(limit_buy(0.02, 29000, "after1"),
                                                                                 Exchange::OkxLinear, kBtc);
            pushes.push_back(after);
            bool pushed = false;
            ASSERT_TRUE(eventually([&] { return pushed = pushed || streams.push(Exchange::OkxLinear, pushes); }));
            std::vector<zv_core::UnifiedOrderUpdate> seen, expected;
            for (;;) {
                got = next(*subscribed);
                ASSERT_TRUE(got);
                if (*got == after) break;
                seen.push_back(*got);
            }
            for (int at = std::max(looked_up + 1, pushed_from); at < 3; ++at) expected.push_back(stage(at));
            EXPECT_EQ(seen, expected) << "each later state once, in order, up to its fill; " << seen.size() << " seen";
        }
    }
}

// Pushes `pushes` on `exchange`'s order stream and a sentinel order (number `sentinel`) after
// them: what `subscription` delivers up to the sentinel.
template <class Streams, class Subscription>
std::vector<zv_core::UnifiedOrderUpdate> delivered_before_a_sentinel(Streams& streams, zv_core::Exchange exchange,
                                                                     Subscription& subscription, int sentinel,
                                                                     std::vector<zv_core::UnifiedOrderUpdate> pushes) {
    const zv_core::UnifiedOrderUpdate after =
        PositionsRest::order_state(limit_buy(0.02, 29000, fmt::format("after{}", sentinel)), exchange, kBtc);
    pushes.push_back(after);
    bool pushed = false;
    EXPECT_TRUE(eventually([&] { return pushed = pushed || streams.push(exchange, pushes); }));
    std::vector<zv_core::UnifiedOrderUpdate> seen;
    for (;;) {
        auto got = next(subscription);
        if (!got) {
            ADD_FAILURE() << "the subscription ended";
            break;
        }
        if (*got == after) break;
        seen.push_back(*got);
    }
    return seen;
}

// On every market whose order stream the trader follows, an order ends once as the user sees it,
// whatever the venue pushes about its end: its last trade's push already read as its end (all of
// it dealt) and then its own end push, the end pushed twice, a partial fill's push or the last
// trade's arriving late. So for an order korvane placed and one placed elsewhere, of each side:
// its end is delivered at once with all of it filled, nothing of it after; and once the stream
// is opened again (a later subscription), a repeat of its end is no news either.
TEST(ExchangeTrader, AnOrderEndsOnceWhateverItsVenuePushesAboutItsEnd) {
    using Status = zv_core::OrderStatus;
    struct About {
        const char* name;
        std::vector<std::pair<Status, double>> pushes;  // status and the part of it filled, as read
    };
    // A last trade whose record reads all of it dealt is read as its end (order_progress::dealt).
    const About abouts[] = {
        {"its last trade read as its end, then its end", {{Status::Filled, 1}, {Status::Filled, 1}}},
        {"its last trade read as its end, then its end twice",
         {{Status::Filled, 1}, {Status::Filled, 1}, {Status::Filled, 1}}},
        {"its end, then a partial fill's push late", {{Status::Filled, 1}, {Status::PartiallyFilled, 0.5}}},
        {"its end, then a cancel's push late", {{Status::Filled, 1}, {Status::PartiallyFilledCancelled, 0.5}}},
    };
    std::size_t markets = 0;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        SCOPED_TRACE(std::string(zv_core::enum_name(exchange)));
        FakeStreams streams;
        auto created = stand_in_trader(exchange, streams);
        ASSERT_TRUE(created) << created.error().message();
        ExchangeTrader& trader = **created;
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto subscribed = run(trader.subscribe_order_update(stop_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        if (streams.opened.empty()) continue;  // the market has no order stream
        ++markets;
        std::vector<zv_core::UnifiedOrderUpdate> ends;  // each case's end, as pushed
        int sentinel = 0;
        const auto delivered = [&](std::vector<zv_core::UnifiedOrderUpdate> pushes) {
            return delivered_before_a_sentinel(streams, exchange, *subscribed, ++sentinel, std::move(pushes));
        };
        int count = 0;
        for (const bool placed_here : {true, false})
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
                for (const About& about : abouts) {
                    SCOPED_TRACE(fmt::format("{} {}, {}", placed_here ? "placed by korvane" : "placed elsewhere",
                                             side == OrderSide::Buy ? "buy" : "sell", about.name));
                    zv_core::OrderRequest order = limit_buy(0.04, 29000, fmt::format("o{}", ++count));
                    order.side = side;
                    if (placed_here)
                        ASSERT_TRUE(run(trader.place_order_as_given(trader.rest_client(exchange), order)));
                    const auto read = [&](Status status, double part) {
                        zv_core::UnifiedOrderUpdate update = PositionsRest::order_state(order, exchange, kBtc);
                        update.exchange_order_id = fmt::format("x{}", count);
                        update.status = status;
                        update.filled_size = order.quantity * part;
                        update.remain_size = order.quantity - update.filled_size;
                        return update;
                    };
                    std::vector<zv_core::UnifiedOrderUpdate> pushes{read(Status::Created, 0),
                                                                    read(Status::PartiallyFilled, 0.5)};
                    for (const auto& [status, part] : about.pushes) pushes.push_back(read(status, part));
                    const std::vector<zv_core::UnifiedOrderUpdate> seen = delivered(pushes);
                    const std::vector<zv_core::UnifiedOrderUpdate> expected{pushes[0], pushes[1], pushes[2]};
                    EXPECT_EQ(seen, expected) << "its updates up to its end, once each, and nothing after; "
                                              << seen.size() << " seen";
                    ends.push_back(pushes[2]);
                }
        // A later subscription opens the stream again: what it repeats of an ended order is no news.
        stop_tx.send();
        EXPECT_TRUE(eventually([&] { return *streams.alive == 0; }));
        auto [again_tx, again_rx] = base::async::stop_signal();
        subscribed = run(trader.subscribe_order_update(again_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        const std::vector<zv_core::UnifiedOrderUpdate> seen = delivered(ends);
        EXPECT_TRUE(seen.empty()) << seen.size() << " ended orders' ends delivered again, the first "
                                  << seen.front().debug();
    }
    // Bybit's four, Binance's USD-M and COIN-M, OKX's five.
    EXPECT_EQ(markets, 11u);
}

// A placement the venue rejects is no order, and its client id may be placed again: where the
// rejection's push names no exchange order (only the client id), the rejection of korvane's next
// placement under that id is that placement's own end and is delivered, once, as the first was;
// a repeat of either is no news.
TEST(ExchangeTrader, ARejectionNamingNoOrderLeavesItsClientIdFreeForKorvanesNextPlacement) {
    using Status = zv_core::OrderStatus;
    const Exchange exchange = Exchange::BybitLinear;
    FakeStreams streams;
    auto created = stand_in_trader(exchange, streams);
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    int sentinel = 0;
    const auto delivered = [&](std::vector<zv_core::UnifiedOrderUpdate> pushes) {
        return delivered_before_a_sentinel(streams, exchange, *subscribed, ++sentinel, std::move(pushes));
    };
    const zv_core::OrderRequest order = limit_buy(0.04, 29000, "placed-again");
    zv_core::UnifiedOrderUpdate rejected = PositionsRest::order_state(order, exchange, kBtc);
    rejected.exchange_order_id.clear();
    rejected.status = Status::Rejected;
    rejected.filled_size = 0;
    rejected.remain_size = 0;
    for (int placement = 1; placement <= 2; ++placement) {
        SCOPED_TRACE(fmt::format("placement {} under the client id", placement));
        ASSERT_TRUE(run(trader.place_order_as_given(trader.rest_client(exchange), order)));
        const std::vector<zv_core::UnifiedOrderUpdate> seen = delivered({rejected, rejected});
        EXPECT_EQ(seen, std::vector<zv_core::UnifiedOrderUpdate>{rejected}) << seen.size() << " seen";
    }
}

// A market still refused stops being opened again once the subscription that held the streams
// stops, or its trader ends, whether it is waiting for its next opening (a wait far longer than
// the test) or is in the middle of one that never answers: nothing is left that holds its opener.
TEST(ExchangeTrader, AStillRefusedOrderStreamIsNoLongerOpenedOnceItsSubscriptionOrItsTraderEnds) {
    struct Case {
        const char* name;
        bool opening_hangs;  // else waiting for the next opening
        bool trader_ends;    // else the subscription stops
    };
    for (const Case& c : {Case{"waiting, the subscription stops", false, false},
                          Case{"waiting, the trader ends", false, true},
                          Case{"opening, the subscription stops", true, false},
                          Case{"opening, the trader ends", true, true}}) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<int>(0);  // in every copy of the opener
        auto attempts = std::make_shared<std::atomic<int>>(0);
        ExchangeTraderConnectors connectors;
        connectors.rest = kRestRows;
        connectors.order_stream = [held, attempts, hangs = c.opening_hangs](
                                      ExchangeCredentials, std::string, std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>,
                                      client::SharedCache) -> base::async::Task<base::Outcome<std::unique_ptr<OrderUpdateStream>>> {
            if (++*attempts > 1 && hangs) co_await base::async::sleep(std::chrono::hours(1));
            co_return base::fail(base::Error("Failed to connect: the login was refused"));
        };
        connectors.order_stream_waits = c.opening_hangs ? zv_core::client::ws::GrowingWait(1ms, 1ms)
                                                        : zv_core::client::ws::GrowingWait(std::chrono::hours(1),
                                                                                           std::chrono::hours(1));
        auto created = run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear)}, params(),
                                                  std::move(connectors)));
        ASSERT_TRUE(created) << created.error().message();
        auto trader = std::move(*created);
        const long by_the_trader = held.use_count();
        base::log::ScopedCapture capture(Level::Error);
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto subscribed = run(trader->subscribe_order_update(stop_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        EXPECT_GT(held.use_count(), by_the_trader) << "its reopening holds an opener";
        ASSERT_TRUE(eventually([&] { return *attempts == (c.opening_hangs ? 2 : 1); }));

        if (c.trader_ends)
            trader.reset();
        else
            stop_tx.send();
        EXPECT_TRUE(eventually([&] { return held.use_count() == (c.trader_ends ? 1 : by_the_trader); }))
            << "its reopening has ended";
        EXPECT_TRUE(next(*subscribed).error().is_closed());
        EXPECT_EQ(*attempts, c.opening_hangs ? 2 : 1);
    }
}

/// The first market whose positions come from its private stream only.
std::optional<Exchange> a_stream_position_market() {
    for (const Exchange exchange : zv_core::all_exchanges())
        if (positions_from_stream(exchange)) return exchange;
    return std::nullopt;
}

std::size_t listeners_opened() {
    std::lock_guard lock(listeners_mutex);
    return position_senders.size();
}

/// Pushes `positions` on the newest position stream.
bool push_positions(std::vector<zv_core::UnifiedPosition> positions) {
    std::lock_guard lock(listeners_mutex);
    return !position_senders.empty() && position_senders.back().send(std::move(positions));
}

/// Ends the newest position stream, as a listener whose connection is gone for good does.
void end_newest_position_stream() {
    std::lock_guard lock(listeners_mutex);
    auto ended = std::move(position_senders.back());
    position_senders.pop_back();
}

zv_core::UnifiedPosition long_position(Exchange exchange, double quantity) {
    zv_core::UnifiedPosition position;
    position.symbol = kBtc;
    position.quantity = quantity;
    position.entry_price = 30000;
    position.position_side = zv_core::PositionSide::OneWayLong;
    position.exchange = exchange;
    return position;
}

/// The trader's records at `level`, in order.
std::vector<std::string> records(const base::log::CaptureSink& sink, Level level) {
    std::vector<std::string> out;
    for (const auto& entry : sink.entries())
        if (entry.level == level && entry.target == "korvane::trader::exchange_trader") out.push_back(entry.message);
    return out;
}

/// An order update pushed on the order stream `streams` opened first arrives on `updates`.
void an_order_update_arrives(FakeStreams& streams, Stream<zv_core::UnifiedOrderUpdate>& updates, std::string id) {
    zv_core::UnifiedOrderUpdate update;
    update.symbol = kBtc;
    update.client_order_id = std::move(id);
    update.status = zv_core::OrderStatus::Filled;
    ASSERT_TRUE(streams.senders.at(0).send({update}));
    auto got = next(updates);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, update);
}

/// Position streams opened again after 10 ms, then twice as long, at most 40 ms.
client::ReconnectConfig short_position_waits() {
    client::ReconnectConfig reconnect;
    reconnect.first_growing_wait = 10ms;
    reconnect.longest_growing_wait = 40ms;
    return reconnect;
}

/// A run of bybit_linear (for its order stream) and `market`, whose positions come from its
/// stream, on the stand-ins, its order updates subscribed; position streams are opened again after
/// 10 ms, then twice as long, at most 40 ms, and the first `refusals` openings are refused.
struct PositionStreamRun {
    PositionStreamRun(Exchange market, int refusals) : market(market), name(fmt::format("{}", market)) {
        position_senders.clear();
        position_inputs.clear();
        positions_rest_calls = {};
        listener_refusals = refusals;
        trader = trader_with_listeners({keys(Exchange::BybitLinear), keys(market)}, streams, short_position_waits());
        auto subscribed = run(trader->subscribe_order_update(stop.second));
        if (!subscribed) throw std::runtime_error(subscribed.error().message());
        updates.emplace(std::move(*subscribed));
    }
    /// Whether `held` comes to answer a long `quantity` on the market.
    bool comes_to_hold(StatefulTrader& held, double quantity) const {
        return eventually([&] {
            auto position = run(held.position(market, kBtc));
            return position && position->long_.quantity == quantity;
        });
    }
    /// The record of the position stream going down, for `why`, before a wait of `ms`.
    std::string down(const std::string& why, int ms) const {
        return fmt::format("[{}(testnet)]: The position stream is down ({}); opening it again in {} ms", name, why, ms);
    }

    Exchange market;
    std::string name;
    base::log::ScopedCapture capture{Level::Info};
    FakeStreams streams;
    std::unique_ptr<ExchangeTrader> trader;
    std::pair<base::async::StopSender, base::async::StopReceiver> stop = base::async::stop_signal();
    std::optional<Stream<zv_core::UnifiedOrderUpdate>> updates;
};

const std::string kRefused = "Failed creating a position listener: Unknown: the subscription was refused";

// A position subscription refused when the order streams open stops none of them: it is opened
// again after growing waits, each logged, while the order updates keep arriving, and once it is
// open its pushes are the market's positions.
TEST(ExchangeTrader, APositionSubscriptionRefusedAtFirstIsOpenedAgainWhileTheOrderUpdatesArrive) {
    const auto market = a_stream_position_market();
    if (!market) GTEST_SKIP() << "no market reads its positions from a stream";
    PositionStreamRun r(*market, 3);
    an_order_update_arrives(r.streams, *r.updates, "while refused");

    ASSERT_TRUE(eventually([&] { return listeners_opened() == 1; })) << "opened at the fourth attempt";
    ASSERT_TRUE(eventually([&] { return r.capture->contains("The position stream is open again", Level::Info); }));
    EXPECT_EQ(records(r.capture.sink(), Level::Error),
              (std::vector<std::string>{r.down(kRefused, 10), r.down(kRefused, 20), r.down(kRefused, 40)}));
    ASSERT_TRUE(push_positions({long_position(*market, 0.02)}));
    EXPECT_TRUE(r.comes_to_hold(*r.trader, 0.02));
    an_order_update_arrives(r.streams, *r.updates, "once open");
}

// A position stream that ends is opened again after growing waits, at most the longest, each
// logged; meanwhile its market's position is not known, saying why, and close() there sends
// nothing; the order updates keep arriving.
TEST(ExchangeTrader, APositionStreamThatEndsIsOpenedAgainAndItsPositionIsNotKnownMeanwhile) {
    const auto market = a_stream_position_market();
    if (!market) GTEST_SKIP() << "no market reads its positions from a stream";
    PositionStreamRun r(*market, 0);
    ASSERT_EQ(listeners_opened(), 1u);
    ASSERT_TRUE(push_positions({long_position(*market, 0.02)}));
    ASSERT_TRUE(r.comes_to_hold(*r.trader, 0.02));

    // The exchange refuses the next openings until the test lets it take one.
    listener_refusals = 1'000'000;
    end_newest_position_stream();
    const std::vector<std::string> expected{r.down("it has ended", 10), r.down(kRefused, 20), r.down(kRefused, 40),
                                            r.down(kRefused, 40)};
    ASSERT_TRUE(eventually([&] { return records(r.capture.sink(), Level::Error).size() >= expected.size(); }));
    auto logged = records(r.capture.sink(), Level::Error);
    logged.resize(expected.size());
    EXPECT_EQ(logged, expected);

    auto unknown = run(r.trader->position(*market, kBtc));
    ASSERT_FALSE(unknown) << "not the 0.02 pushed before the stream ended";
    EXPECT_EQ(unknown.error().message(), "The position of BTC/USDT on " + r.name + " is not known: " + r.name +
                                             " reports positions on its private position stream only, which is down (" +
                                             kRefused + ") and being opened again");
    an_order_update_arrives(r.streams, *r.updates, "while down");
    auto strategy = run(strategy::LiveStrategy::create(params(), std::move(r.trader)));
    ASSERT_TRUE(strategy) << strategy.error().message();
    // Refused for the unknown position, or before it is read where the market takes no
    // reduce-only order (Paradigm): nothing is sent either way.
    auto closed = run((*strategy)->close(OrderSide::Buy, *market, kBtc, 0.05, false));
    ASSERT_FALSE(closed);
    if (zv_core::has_reduce_only(*market)) {
        EXPECT_EQ(closed.error().message(), unknown.error().message());
    }
    EXPECT_TRUE(positions_rest_calls.placed.empty()) << "nothing was sent";

    listener_refusals = 0;
    ASSERT_TRUE(eventually([&] { return listeners_opened() == 1; })) << "opened again";
    ASSERT_TRUE(push_positions({long_position(*market, 0.03)}));
    EXPECT_TRUE(r.comes_to_hold((*strategy)->trader_mut(), 0.03));
    an_order_update_arrives(r.streams, *r.updates, "once open again");
    r.stop.first.send();
    strategy->reset();
}

// While a position stream's lost connection is being replaced its market's position is not
// known, and once replaced it is the next push: what changed meanwhile is not pushed again.
TEST(ExchangeTrader, APositionIsNotKnownFromAPositionStreamsLostConnectionToItsNextPush) {
    const auto market = a_stream_position_market();
    if (!market) GTEST_SKIP() << "no market reads its positions from a stream";
    PositionStreamRun r(*market, 0);
    ASSERT_TRUE(push_positions({long_position(*market, 0.02)}));
    ASSERT_TRUE(r.comes_to_hold(*r.trader, 0.02));
    const client::ReconnectConfig connection = [] {
        std::lock_guard lock(listeners_mutex);
        return position_inputs.back().reconnect;
    }();
    const std::string unknown = "The position of BTC/USDT on " + r.name + " is not known: " + r.name +
                                " reports positions on its private position stream only, which ";

    (*connection.on_disconnect)();
    auto lost = run(r.trader->position(*market, kBtc));
    ASSERT_FALSE(lost) << "not the 0.02 pushed before the connection was lost";
    EXPECT_EQ(lost.error().message(), unknown + "is down (its connection was lost; reconnecting) and being opened again");
    (*connection.on_connect)();
    auto replaced = run(r.trader->position(*market, kBtc));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), unknown + "has pushed none yet (it opens with the order streams)");
    ASSERT_TRUE(push_positions({long_position(*market, 0.03)}));
    EXPECT_TRUE(r.comes_to_hold(*r.trader, 0.03));
    an_order_update_arrives(r.streams, *r.updates, "throughout");
}

TEST(ExchangeTrader, TheTradersOwnQueriesUseTheNamedMarket) {
    FakeStreams streams;
    auto trader = stand_in_trader({keys(Exchange::OkxLinear)}, streams);
    const std::optional<CurrencyPair> none;
    auto orders = run(trader->get_open_orders(Exchange::BybitLinear, none, std::nullopt));
    EXPECT_EQ(orders.error().message(), "MULTIEXCHANGE TODO: this Trader trades okx_linear only, asked for bybit_linear");
    auto cancelled = run(trader->cancel_all_orders(Exchange::BybitLinear, client::CancelAllOrders{kBtc, std::nullopt}));
    EXPECT_EQ(cancelled.error().message(),
              "MULTIEXCHANGE TODO: this Trader trades okx_linear only, asked for bybit_linear");
    auto positions = run(trader->get_open_positions(none, std::nullopt, Exchange::BybitLinear));
    EXPECT_EQ(positions.error().message(), "MULTISYMBOL TODO: this Trader trades okx_linear only, asked for bybit_linear");
    // The stand-in offers no open orders: the named market's client answers.
    auto okx = run(trader->get_open_orders(Exchange::OkxLinear, none, std::nullopt));
    EXPECT_EQ(okx.error().message(),
              "An error occurred while calling the exchange's rest API: OkxLinear has yet to implement get_open_orders");
    EXPECT_TRUE(trader->rest_client(Exchange::OkxLinear));
    EXPECT_FALSE(trader->rest_client(Exchange::BybitLinear));
}

TEST(ExchangeTrader, ProcessingAnUpdateKeepsTheActiveOrdersInStep) {
    FakeStreams streams;
    auto trader = stand_in_trader({keys(Exchange::BybitLinear)}, streams);
    auto& state = trader->state_mut(Exchange::BybitLinear);
    state.active_orders->push(ActiveOrder(1, std::nullopt, std::nullopt, OrderSide::Buy, "c1"));
    zv_core::UnifiedOrderUpdate update;
    update.symbol = kBtc;
    update.order_type = OrderType::limit();
    update.client_order_id = "c1";
    update.size = 1;
    update.filled_size = 1;
    update.status = zv_core::OrderStatus::Filled;

    auto rejected = update;
    rejected.status = zv_core::OrderStatus::Rejected;
    EXPECT_FALSE(run(trader->process_order_update(state, rejected)));
    EXPECT_EQ(state.active_orders->snapshot().size(), 1u) << "a refused update changes nothing";
    ASSERT_TRUE(run(trader->process_order_update(state, update)));
    EXPECT_TRUE(state.active_orders->snapshot().empty()) << "a filled order is no longer active";
}

// A real Bybit client does the look-up: a market order placed on bybit_linear while its order
// stream is down delivers, once the stream is back, the Filled update of the record Bybit lists
// among its closed orders under the order's client id.
TEST_F(ExchangeTraderWire, AnOrderPlacedWhileItsStreamIsDownIsLookedUpOnBybitOnceTheStreamOpens) {
    FakeStreams streams;
    streams.refuse(Exchange::BybitLinear, true);
    ExchangeTraderConnectors connectors;
    connectors.positions = kEveryListener;
    connectors.order_stream = streams.opener();
    connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 8ms);
    auto created =
        run(ExchangeTrader::create(std::nullopt, {keys(Exchange::BybitLinear)}, params(), std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    const std::string filled =
        R"({"orderId":"ex-1","orderLinkId":"c1","blockTradeId":"","symbol":"BTCUSDT","price":"0","qty":"0.123",)"
        R"("side":"Buy","isLeverage":"","positionIdx":0,"orderStatus":"Filled","cancelType":"UNKNOWN",)"
        R"("rejectReason":"EC_NoError","avgPrice":"30000","leavesQty":"0","leavesValue":"0","cumExecQty":"0.123",)"
        R"("cumExecValue":"3690","cumExecFee":"2.2","timeInForce":"IOC","orderType":"Market","stopOrderType":"",)"
        R"("orderIv":"","triggerPrice":"","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"",)"
        R"("triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"","reduceOnly":false,"closeOnTrigger":false,)"
        R"("createdTime":"1700000000000","updatedTime":"1700000000001"})";
    bybit.route("/v5/order/realtime", [&](const korvane_test::RecordedRequest& request) {
        const bool closed = request.target.find("openOnly=1") != std::string::npos;
        return korvane_test::MockReply::text(
            200, bybit_ok(fmt::format(R"({{"category":"linear","nextPageCursor":"","list":[{}]}})", closed ? filled : "")));
    });
    base::log::ScopedCapture capture(Level::Error);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    ASSERT_TRUE(eventually([&] { return streams.attempts_of(Exchange::BybitLinear) >= 2; }));

    zv_core::OrderRequest market = limit_buy(0.123, 0, "c1");
    market.order_type = OrderType::market();
    auto placed = run(trader.place_order_as_given(trader.rest_client(Exchange::BybitLinear), market));
    ASSERT_TRUE(placed) << placed.error().to_string();
    streams.refuse(Exchange::BybitLinear, false);
    auto got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, zv_core::OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(got->filled_size, 0.123);
    EXPECT_DOUBLE_EQ(got->remain_size, 0);
    EXPECT_DOUBLE_EQ(got->price, 30000);
    EXPECT_EQ(got->client_order_id, "c1");
    EXPECT_EQ(got->exchange_order_id, "ex-1");
    EXPECT_EQ(got->symbol, kBtc);
    EXPECT_EQ(got->exchange, Exchange::BybitLinear);
    EXPECT_EQ(got->order_type, OrderType::market());
    std::vector<std::string> look_ups;
    for (const auto& request : bybit.requests_to("/v5/order/realtime")) look_ups.push_back(request.target);
    EXPECT_EQ(look_ups, (std::vector<std::string>{
                            "/v5/order/realtime?category=linear&orderLinkId=c1&symbol=BTCUSDT",
                            "/v5/order/realtime?category=linear&openOnly=1&orderLinkId=c1&symbol=BTCUSDT"}));
    for (const std::string& error : errors(capture.sink()))
        EXPECT_EQ(error.find("cannot be looked up"), std::string::npos) << error;
    EXPECT_TRUE(bybit.signature_failures().empty()) << bybit.signature_failures().front();
}

}  // namespace
}  // namespace korvane::trader::testing
