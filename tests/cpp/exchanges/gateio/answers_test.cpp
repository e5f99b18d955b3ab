// The Gate.io USDT futures client against answers Gate.io sent, served verbatim by the local
// mock to the client's own calls: a contract list with a decimal-size contract, a trigger order
// placed, listed, cancelled and cancelled with the rest, positions with their PnL, and order
// records without the members that only describe.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/connector_test.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/gateio/linear/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::GateIoMock;
using korvane_test::gateio_query;
using zv_core::CurrencyPair;
using zv_core::Direction;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::client::SharedCache;
using zv_exchanges::gateio::linear::rest::Client;
using Query = std::map<std::string, std::string>;

// GET futures/usdt/contracts of 2026-03-17: a contract traded in tenths of a contract.
constexpr std::string_view decimal_contracts =
    R"([{"name":"RAVE_USDT","type":"direct","quanto_multiplier":"10","order_price_deviate":"0.1","mark_price":"18",)"
    R"("order_price_round":"0.0001","order_size_min":"0.1","order_size_max":"33000","leverage_min":"1",)"
    R"("leverage_max":"50","enable_decimal":true,"create_time":"1773742980"}])";

// POST futures/usdt/price_orders: a stop-limit sell of 1 LTC_USDT contract at 51, triggered at
// or below 50, with its client id.
constexpr std::string_view placed_trigger =
    R"({"user":10406147,"trigger":{"strategy_type":"0","price_type":"0","price":"50","rule":"2","expiration":"0"},)"
    R"("initial":{"contract":"LTC_USDT","size":"-1","price":"51","tif":"gtc","text":"myCustomId","iceberg":"0",)"
    R"("is_close":false,"is_reduce_only":false,"auto_size":"","amount":"-1","iceberg_amount":"0"},)"
    R"("id":2033851588807757824,"id_string":"2033851588807757824","trigger_time":0,"trade_id":0,)"
    R"("trade_id_string":"","status":"open","reason":"","create_time":1773742980,"finish_time":1773742980,)"
    R"("is_stop_order":false,"stop_trigger":{"rule":"0","trigger_price":"","order_price":""},"me_order_id":0,)"
    R"("me_order_id_string":"","order_type":"","in_dual_mode":false,"parent_id":0,"parent_id_string":"",)"
    R"("stop_profit_price":"","stop_loss_price":"","batch_id":"","mmr_trigger":{"mmr":"","rate":"",)"
    R"("trigger_mark_price":""},"direction":"short","filled_size":"0","broker":"","pos_margin_mode":"",)"
    R"("position_mode":""})";

// GET futures/usdt/positions: one LTC_USDT long of 1 contract, isolated at leverage 5.
constexpr std::string_view positions =
    R"([{"value":"7.443","leverage":"5","mode":"single","realised_point":"0","contract":"LTC_USDT",)"
    R"("entry_price":"74.35","mark_price":"74.43","history_point":"0","realised_pnl":"-0.0037175",)"
    R"("close_order":null,"size":1,"cross_leverage_limit":"1","pending_orders":0,"adl_ranking":5,)"
    R"("maintenance_rate":"0.01","unrealised_pnl":"0.008","user":10406147,"leverage_max":"50",)"
    R"("history_pnl":"-5.50521537","risk_limit":"500000","margin":"1.49257625","last_close_pnl":"-5.547508534",)"
    R"("liq_price":"60.07","update_time":1705052585,"update_id":10,"initial_margin":"0","maintenance_margin":"0",)"
    R"("open_time":1705052585,"trade_max_size":"0"}])";

// A futures order list record (a filled market sell of 1 LTC_USDT contract) without `user`,
// `tkfr`, `mkfr` and `refu`.
constexpr std::string_view order_without_fee_members =
    R"({"status":"finished","size":-1,"left":0,"id":402052804778,"is_liq":false,"is_close":false,)"
    R"("contract":"LTC_USDT","text":"api","fill_price":"68.42","finish_as":"filled","iceberg":0,"tif":"ioc",)"
    R"("is_reduce_only":false,"create_time":1705950365.663,"finish_time":1705950365.664,"price":"0",)"
    R"("biz_info":"-","amend_text":"-","stp_act":"-","stp_id":0})";

constexpr std::string_view trigger_id = "2033851588807757824";

/// `json` with the first `from` replaced by `to`.
std::string edited(std::string_view json, std::string_view from, std::string_view to) {
    std::string out(json);
    out.replace(out.find(from), from.size(), to);
    return out;
}

/// The JSON text with object members sorted.
std::string canonical(std::string_view json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + std::string(json);
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

zv_core::OrderRequest order(std::string_view base, OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair(base, "USDT");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

zv_core::CancelOrderRequest cancel_of(std::string_view id) {
    zv_core::CancelOrderRequest request;
    request.order_id = zv_core::ExchangeOrderId(std::string(id));
    return request;
}

class GateIoAnswersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        gate.reply("GET", "/api/v4/futures/usdt/contracts",
                   "[" + korvane_test::gateio_contract("LTC_USDT", "0.1", "0.01", 1, 1000000) + "]");
    }

    /// The decimal contract beside a whole-contract one and a row that does not read.
    void list_the_decimal_contract() {
        const std::string list(decimal_contracts);
        gate.reply("GET", "/api/v4/futures/usdt/contracts",
                   list.substr(0, list.size() - 1) + "," + korvane_test::gateio_contract("LTC_USDT", "0.1", "0.01", 1, 1000000) +
                       R"(,{"name":"ODD_USDT","quanto_multiplier":"ten","order_price_round":"0.1","order_size_min":1,)"
                       R"("order_size_max":10}])");
    }

    void TearDown() override { EXPECT_TRUE(gate.signature_failures().empty()); }

    zv_exchanges::BuildResult<Client> try_build() {
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = gate.connect_to();
        return *runner.run(wrap(Client::create("test-key", "test-secret", Environment::Mainnet, std::nullopt,
                                               std::nullopt, cache, options)));
    }

    const Client& client() {
        if (!built) {
            auto made = try_build();
            EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().to_string());
            built = std::make_unique<Client>(std::move(*made));
        }
        return *built;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    /// The requests after the contract list (from the `from`-th on), as "METHOD target".
    std::vector<std::string> sent_after_build(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& request : gate.requests())
            if (request.target != "/api/v4/futures/usdt/contracts") out.push_back(request.method + " " + request.target);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())));
        return out;
    }

    korvane_test::AsyncRunner runner;
    GateIoMock gate{"test-key", "test-secret"};
    SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    std::unique_ptr<Client> built;
};

TEST_F(GateIoAnswersTest, TheDecimalContractListBuildsTheClientAndAnUnreadableRowIsLeftOutWithAWarning) {
    list_the_decimal_contract();
    base::log::ScopedCapture logs{base::log::Level::Warn};
    const Client& c = client();
    EXPECT_TRUE(logs->contains("Contract ODD_USDT is left out", base::log::Level::Warn));
    auto symbols = run(c.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols.has_value()) << symbols.error().to_string();
    EXPECT_EQ(symbols->size(), 2u);
    EXPECT_EQ(symbols->count("ODD_USDT"), 0u);
    const zv_core::UnifiedSymbolInfo& rave = symbols->at("RAVE_USDT");
    EXPECT_DOUBLE_EQ(rave.min_amount, 0.1);
    EXPECT_DOUBLE_EQ(rave.min_qty, 1);
    EXPECT_DOUBLE_EQ(rave.max_qty, 330000);
    EXPECT_EQ(rave.price_precision, 4);

    // The captured list alone builds too.
    gate.reply("GET", "/api/v4/futures/usdt/contracts", std::string(decimal_contracts));
    cache = zv_exchanges::client::make_in_memory_cache(16);
    auto alone = try_build();
    ASSERT_TRUE(alone.has_value()) << alone.error().to_string();
    EXPECT_EQ(run(alone->get_symbol_info(std::nullopt, std::nullopt))->size(), 1u);
}

TEST_F(GateIoAnswersTest, SizesTravelAsDecimalTextOnDecimalContractsAndAsIntegersElsewhere) {
    list_the_decimal_contract();
    gate.reply("POST", "/api/v4/futures/usdt/orders",
               R"({"id":5,"contract":"RAVE_USDT","size":"-0.5","left":"-0.5","iceberg":"0","price":"18.5","tif":"gtc",)"
               R"("text":"t-r","status":"open","create_time":1773742980.1,"fill_price":"0","is_close":false,)"
               R"("is_reduce_only":false,"is_liq":false})");
    struct Case {
        zv_core::OrderRequest request;
        std::string body;
    };
    const Case cases[] = {
        {order("RAVE", OrderSide::Sell, OrderType::limit(), 5.5, 18.5),
         R"({"contract":"RAVE_USDT","price":"18.5","reduce_only":false,"settle":"usdt","size":"-0.5","tif":"gtc"})"},
        {order("RAVE", OrderSide::Buy, OrderType::limit(), 20, 18.5),
         R"({"contract":"RAVE_USDT","price":"18.5","reduce_only":false,"settle":"usdt","size":2,"tif":"gtc"})"},
        {order("LTC", OrderSide::Buy, OrderType::limit(), 0.35, 70),
         R"({"contract":"LTC_USDT","price":"70","reduce_only":false,"settle":"usdt","size":3,"tif":"gtc"})"},
    };
    for (const Case& c : cases) {
        auto placed = run(client().place_order(c.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        const auto sent = gate.requests_to("POST", "/api/v4/futures/usdt/orders").back();
        EXPECT_EQ(canonical(sent.body), c.body);
        // Every futures request asks for decimal sizes, whole ones too.
        EXPECT_EQ(sent.header("X-Gate-Size-Decimal"), "1") << c.body;
    }
    // The answer's text sizes read, fractions included.
    auto placed = run(client().place_order(cases[0].request));
    ASSERT_TRUE(placed.has_value());
    EXPECT_DOUBLE_EQ(*placed->quantity, 5);
    EXPECT_EQ(placed->side, OrderSide::Sell);

    // Below the decimal contract's least order nothing is sent.
    const std::size_t before = gate.requests().size();
    auto refused = run(client().place_order(order("RAVE", OrderSide::Buy, OrderType::limit(), 0.5, 18.5)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "The quantity is invalid: 0.5, quantity must be greater: 1.0");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoAnswersTest, AStopIsPlacedWithItsTimeInForceAndClientIdThenListedAndCancelledOnItsOwnPath) {
    gate.reply("POST", "/api/v4/futures/usdt/price_orders", std::string(placed_trigger), 201);
    auto stop = order("LTC", OrderSide::Sell, OrderType::stop_limit(Direction::Down, 50), 0.1, 51);
    stop.client_order_id = zv_core::ClientOrderId("myCustomId");
    auto placed = run(client().place_order(stop));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, trigger_id);
    EXPECT_EQ(placed->client_order_id.value, "myCustomId");
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/futures/usdt/price_orders").at(0).body),
              R"({"initial":{"contract":"LTC_USDT","price":"51","size":-1,"text":"myCustomId","tif":"gtc"},)"
              R"("trigger":{"price":"50","price_type":2,"rule":2,"strategy_type":0}})");

    // Listed after the order book's orders, as the stop it is.
    gate.reply("GET", "/api/v4/futures/usdt/orders", "[" + std::string(order_without_fee_members) + "]");
    gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[" + std::string(placed_trigger) + "]");
    auto open = run(client().get_open_orders(CurrencyPair("LTC", "USDT"), zv_core::ExtraParams{{"limit", "10"}}));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ((*open)[0].exchange_order_id.value, "402052804778");
    EXPECT_EQ((*open)[0].order_type, OrderType::market());
    const auto& listed = (*open)[1];
    EXPECT_EQ(listed.exchange_order_id.value, trigger_id);
    EXPECT_EQ(listed.client_order_id.value, "myCustomId");
    EXPECT_EQ(listed.symbol, "LTC_USDT");
    EXPECT_EQ(listed.side, OrderSide::Sell);
    EXPECT_EQ(listed.order_type, OrderType::stop_limit(Direction::Down, 50));
    EXPECT_EQ(listed.time_in_force, zv_core::TimeInForce::GTC);
    EXPECT_EQ(listed.price, 51);
    EXPECT_DOUBLE_EQ(*listed.quantity, 0.1);
    EXPECT_EQ(listed.is_reduce_only, false);

    // Its cancel: the order book does not know the id, the trigger orders do.
    gate.reply("DELETE", std::string("/api/v4/futures/usdt/orders/") + std::string(trigger_id),
               R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})", 404);
    gate.reply("DELETE", std::string("/api/v4/futures/usdt/price_orders/") + std::string(trigger_id),
               edited(placed_trigger, R"("status":"open","reason":"")",
                      R"("status":"finished","finish_as":"cancelled","reason":"")"));
    auto cancelled = run(client().cancel_order(cancel_of(trigger_id)));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, trigger_id);
    EXPECT_EQ(cancelled->order_type, OrderType::stop_limit(Direction::Down, 50));
    EXPECT_EQ(cancelled->orig.find("finish_as")->string(), "cancelled");

    EXPECT_EQ(sent_after_build(),
              (std::vector<std::string>{
                  "POST /api/v4/futures/usdt/price_orders",
                  "GET /api/v4/futures/usdt/orders?contract=LTC_USDT&limit=10&status=open",
                  "GET /api/v4/futures/usdt/price_orders?contract=LTC_USDT&limit=10&status=open",
                  "DELETE /api/v4/futures/usdt/orders/2033851588807757824?settle=usdt",
                  "DELETE /api/v4/futures/usdt/price_orders/2033851588807757824",
              }));
}

TEST_F(GateIoAnswersTest, CancelOfAnIdNeitherListKnowsFailsAsTheOrderBookAnswered) {
    client();
    gate.reply("DELETE", "/api/v4/futures/usdt/orders/77", R"({"label":"ORDER_NOT_FOUND","message":"x"})", 404);
    gate.reply("DELETE", "/api/v4/futures/usdt/price_orders/77", R"({"label":"ORDER_NOT_FOUND","message":"x"})", 404);
    auto missing = run(client().cancel_order(cancel_of("77")));
    ASSERT_FALSE(missing.has_value());
    ASSERT_NE(missing.error().exchange_error(), nullptr);
    EXPECT_EQ(missing.error().exchange_error()->message, "ORDER_NOT_FOUND");

    // A client id never names a trigger order; another refusal is not a missing order.
    zv_core::CancelOrderRequest by_text;
    by_text.order_id = zv_core::ClientOrderId("t-77");
    gate.reply("DELETE", "/api/v4/futures/usdt/orders/t-77", R"({"label":"ORDER_NOT_FOUND","message":"x"})", 404);
    EXPECT_FALSE(run(client().cancel_order(by_text)).has_value());
    gate.reply("DELETE", "/api/v4/futures/usdt/orders/78", R"({"label":"TOO_MANY_REQUESTS","message":"x"})", 429);
    EXPECT_FALSE(run(client().cancel_order(cancel_of("78"))).has_value());
    EXPECT_EQ(sent_after_build(), (std::vector<std::string>{
                                      "DELETE /api/v4/futures/usdt/orders/77?settle=usdt",
                                      "DELETE /api/v4/futures/usdt/price_orders/77",
                                      "DELETE /api/v4/futures/usdt/orders/t-77?settle=usdt",
                                      "DELETE /api/v4/futures/usdt/orders/78?settle=usdt",
                                  }));
}

TEST_F(GateIoAnswersTest, CancelAllClearsTheTriggerOrdersTooAndFailsWhenEitherFails) {
    client();
    const std::string triggers = "[" + std::string(placed_trigger) + "]";
    const std::string buy_trigger = edited(edited(placed_trigger, R"("size":"-1")", R"("size":"2")"),
                                           R"("id":2033851588807757824)", R"("id":42)");
    struct Case {
        std::string name;
        zv_core::ExtraParams params;
        unsigned orders_status;
        unsigned triggers_status;
        bool succeeds;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"both lists cleared", {}, 200, 200, true,
         {"DELETE /api/v4/futures/usdt/orders?contract=LTC_USDT&settle=usdt",
          "DELETE /api/v4/futures/usdt/price_orders?contract=LTC_USDT"}},
        {"the trigger orders refused", {}, 200, 500, false,
         {"DELETE /api/v4/futures/usdt/orders?contract=LTC_USDT&settle=usdt",
          "DELETE /api/v4/futures/usdt/price_orders?contract=LTC_USDT"}},
        {"the order book refused, the trigger orders still cleared", {}, 500, 200, false,
         {"DELETE /api/v4/futures/usdt/orders?contract=LTC_USDT&settle=usdt",
          "DELETE /api/v4/futures/usdt/price_orders?contract=LTC_USDT"}},
        {"one side: its trigger orders one by one", {{"side", "ask"}}, 200, 200, true,
         {"DELETE /api/v4/futures/usdt/orders?contract=LTC_USDT&settle=usdt&side=ask",
          "GET /api/v4/futures/usdt/price_orders?contract=LTC_USDT&status=open",
          "DELETE /api/v4/futures/usdt/price_orders/2033851588807757824"}},
    };
    for (const Case& c : cases) {
        const std::size_t before = sent_after_build().size();
        const std::string refused = R"({"label":"SERVER_ERROR","message":"x"})";
        gate.reply("DELETE", "/api/v4/futures/usdt/orders", c.orders_status == 200 ? "[]" : refused, c.orders_status);
        gate.reply("DELETE", "/api/v4/futures/usdt/price_orders", c.triggers_status == 200 ? triggers : refused,
                   c.triggers_status);
        gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[" + std::string(placed_trigger) + "," + buy_trigger + "]");
        gate.reply("DELETE", std::string("/api/v4/futures/usdt/price_orders/") + std::string(trigger_id),
                   std::string(placed_trigger));
        auto done = run(client().cancel_all_orders(CurrencyPair("LTC", "USDT"), c.params));
        EXPECT_EQ(done.has_value(), c.succeeds) << c.name;
        EXPECT_EQ(sent_after_build(before), c.sent) << c.name;
    }
}

TEST_F(GateIoAnswersTest, PositionsReadTheirPnlAndMarginModeAndRowsOfUnknownContractsNeverSinkTheList) {
    base::log::ScopedCapture logs{base::log::Level::Warn};
    gate.reply("GET", "/api/v4/futures/usdt/positions", std::string(positions));
    auto captured = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(captured.has_value()) << captured.error().to_string();
    ASSERT_EQ(captured->size(), 1u);
    EXPECT_DOUBLE_EQ((*captured)[0].unrealized_pnl, 0.008);
    EXPECT_EQ((*captured)[0].margin, zv_core::PositionMargin::Isolated);

    const std::string listed(positions);
    auto row = [&](std::string_view contract, std::string_view size, std::string_view leverage) {
        return edited(edited(edited(listed.substr(1, listed.size() - 2), R"("contract":"LTC_USDT")",
                                    std::string(R"("contract":")") + std::string(contract) + "\""),
                             R"("size":1,)", std::string(R"("size":)") + std::string(size) + ","),
                      R"("leverage":"5")", std::string(R"("leverage":")") + std::string(leverage) + "\"");
    };
    gate.reply("GET", "/api/v4/futures/usdt/positions",
               "[" + listed.substr(1, listed.size() - 2) + "," + row("CLOSED_USDT", "0", "5") + "," +
                   row("NEW_USDT", "\"-2\"", "0") + "," + row("GONE_USDT", "3", "5") + "]");
    gate.reply("GET", "/api/v4/futures/usdt/contracts/NEW_USDT",
               korvane_test::gateio_contract("NEW_USDT", "0.5", "0.01", 1, 1000));
    gate.reply("GET", "/api/v4/futures/usdt/contracts/GONE_USDT",
               R"({"label":"CONTRACT_NOT_FOUND","message":"contract not found"})", 400);
    auto read = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->size(), 2u);
    const zv_core::UnifiedPosition& ltc = (*read)[0];
    EXPECT_EQ(ltc.symbol, CurrencyPair("LTC", "USDT"));
    EXPECT_DOUBLE_EQ(ltc.quantity, 0.1);
    EXPECT_EQ(ltc.position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_DOUBLE_EQ(ltc.unrealized_pnl, 0.008);
    EXPECT_EQ(ltc.cumulative_realized_pnl, -0.0037175);
    EXPECT_EQ(ltc.entry_price, 74.35);
    EXPECT_EQ(ltc.liquidation_price, 60.07);
    EXPECT_EQ(ltc.leverage, 5);
    EXPECT_EQ(ltc.margin, zv_core::PositionMargin::Isolated);
    const zv_core::UnifiedPosition& late = (*read)[1];
    EXPECT_EQ(late.symbol, CurrencyPair("NEW", "USDT"));
    EXPECT_DOUBLE_EQ(late.quantity, 1);
    EXPECT_EQ(late.position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(late.margin, zv_core::PositionMargin::Cross) << "leverage 0 is cross margin";
    EXPECT_TRUE(logs->contains("The open position of GONE_USDT is left out", base::log::Level::Warn));
    // The positions are read until two readings agree: the first list's second reading, then
    // two of the second list.
    EXPECT_EQ(sent_after_build(1), (std::vector<std::string>{
                                      "GET /api/v4/futures/usdt/positions",
                                      "GET /api/v4/futures/usdt/positions",
                                      "GET /api/v4/futures/usdt/positions",
                                      "GET /api/v4/futures/usdt/contracts/NEW_USDT",
                                      "GET /api/v4/futures/usdt/contracts/GONE_USDT",
                                  }))
        << "a closed row of an unknown contract asks nothing";

    // A look-up that fails fails the list: an open position is never dropped silently.
    gate.reply("GET", "/api/v4/futures/usdt/contracts/NEW_USDT", R"({"label":"SERVER_ERROR","message":"x"})", 500);
    auto failed = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string().rfind("Unable to look up contract NEW_USDT of an open position: ", 0), 0u)
        << failed.error().to_string();
}

}  // namespace
