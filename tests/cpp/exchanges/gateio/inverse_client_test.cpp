// The Gate.io inverse (BTC-settled) client against the local Gate.io mock.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/connector_test.hpp"
#include "base/json/json.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/inverse/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/position_rows.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::GateIoMock;
using korvane_test::gateio_query;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::gateio::inverse::rest::Client;
using zv_exchanges::gateio::inverse::rest::UnifiedClient;

std::string canonical(std::string_view json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + std::string(json);
}

std::string contract_json(std::string_view name, std::string_view quanto) {
    std::string contract = korvane_test::gateio_contract(name, quanto, "0.5", 1, 1000000);
    return contract.replace(contract.find(R"("type":"direct")"), 15, R"("type":"inverse")");
}

std::string order_json(std::uint64_t id, long size, std::string_view tif) {
    return fmt::format(
        R"({{"id":{},"user":1,"create_time":1700000000.1,"status":"open","contract":"BTC_USD","size":{},"iceberg":0,)"
        R"("price":"20000.5","is_close":false,"is_reduce_only":false,"reduce_only":false,"is_liq":false,"tif":"{}",)"
        R"("left":0,"fill_price":"0","text":"t-abc","tkfr":"0","mkfr":"0","refu":0}})",
        id, size, tif);
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

class GateIoInverseClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        gate.reply("GET", "/api/v4/futures/btc/contracts/",
                   "[" + contract_json("BTC_USD", "0") + "," + contract_json("ETH_USD", "1") + "]");
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = gate.connect_to();
        auto made = *runner.run(wrap(Client::create("test-key", "test-secret", Environment::Mainnet, std::nullopt,
                                                    std::nullopt, cache, options)));
        ASSERT_TRUE(made.has_value()) << made.error().to_string();
        unified = std::make_unique<UnifiedClient>(std::move(*made));
    }

    void TearDown() override { EXPECT_TRUE(gate.signature_failures().empty()); }

    const Client& client() const { return unified->inner(); }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    korvane_test::AsyncRunner runner;
    GateIoMock gate{"test-key", "test-secret"};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    std::unique_ptr<UnifiedClient> unified;
};

zv_core::OrderRequest order(std::string_view base, OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair(base, "USD");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

TEST_F(GateIoInverseClientTest, BuildsFromTheBtcContractList) {
    EXPECT_EQ(client().client_id(), "gateio-inverse_contract");
    EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/btc/contracts/").size(), 1u);
    auto symbols = run(client().get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    const auto& btc = symbols->at("BTC_USD");
    EXPECT_EQ(btc.quanto_multiplier, 1.0);
    EXPECT_EQ(btc.quantity_precision, 0);
    EXPECT_EQ(btc.tick_size, 0.5);
    EXPECT_EQ(btc.max_qty, 1000000.0);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::GateIoInverse);
    EXPECT_TRUE(cache->get("gateio-inverse_contract_fx-api.gateio.ws_symbol_info")->has_value());
    EXPECT_EQ(client().debug().find("user_id"), std::string::npos) << "the inverse client carries no user id";
}

TEST_F(GateIoInverseClientTest, PlacesWithTheBtcSettleAndCountsContractsOfOneUsdWithoutMultiplier) {
    gate.reply("POST", "/api/v4/futures/btc/orders", order_json(12345, -100, "gtc"));
    // BTC_USD has no multiplier: one contract is one USD, and the quantity counts contracts,
    // whatever the price, as the order's answer reports them.
    auto placed = run(client().place_order(order("BTC", OrderSide::Sell, OrderType::limit(), 100, 20000.5)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "12345");
    EXPECT_EQ(placed->side, OrderSide::Sell);
    EXPECT_EQ(placed->quantity, 100.0);
    EXPECT_EQ(placed->exchange, zv_core::Exchange::GateIoInverse);
    auto eth = order("ETH", OrderSide::Buy, OrderType::market(), 2.9, 0);
    eth.reduce_only = true;
    ASSERT_TRUE(run(client().place_order(eth)).has_value());
    auto sent = gate.requests_to("POST", "/api/v4/futures/btc/orders");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(canonical(sent[0].body),
              R"({"contract":"BTC_USD","price":"20000.5","reduce_only":false,"settle":"btc","size":-100,"tif":"gtc"})");
    EXPECT_EQ(canonical(sent[1].body),
              R"({"close":false,"contract":"ETH_USD","price":"0","reduce_only":true,"settle":"btc","size":2,"tif":"ioc"})");

    const std::size_t before = gate.requests().size();
    EXPECT_EQ(run(client().place_order(order("BTC", OrderSide::Sell, OrderType::limit(), 0.5, 20000.5))).error().to_string(),
              "The CONT amount is invalid: 0.0, CONT amount must be greater: 1");
    EXPECT_EQ(run(client().place_order(order("BTC", OrderSide::Sell, OrderType::market(), 2000050, 0))).error().to_string(),
              "The CONT amount is invalid: 2000050.0, CONT amount must be greater: 1");
    EXPECT_EQ(run(client().place_order(order("XRP", OrderSide::Sell, OrderType::market(), 10, 0))).error().to_string(),
              R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USD" })");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoInverseClientTest, CancelsAndListsOpenOrders) {
    // The BTC market reports a cancelled order's reduce-only state ("is_reduce_only").
    std::string closing = order_json(12345, 100, "ioc");
    closing.replace(closing.find(R"("is_reduce_only":false)"), 22, R"("is_reduce_only":true)");
    gate.reply("DELETE", "/api/v4/futures/btc/orders/t-abc", closing);
    zv_core::CancelOrderRequest cancel;
    cancel.order_id = zv_core::ClientOrderId("t-abc");
    auto cancelled = run(client().cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->order_type, OrderType::market());
    EXPECT_EQ(cancelled->is_reduce_only, std::optional<bool>(true));
    auto sent = gate.requests_to("DELETE", "/api/v4/futures/btc/orders/t-abc");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v4/futures/btc/orders/t-abc");
    EXPECT_EQ(sent[0].body, "");

    // The stops are trigger orders of the BTC-settled market: listed after the order book's.
    gate.reply("GET", "/api/v4/futures/btc/orders", "[" + order_json(1, 5, "poc") + "]");
    gate.reply("GET", "/api/v4/futures/btc/price_orders",
               R"([{"id":77,"status":"open","trigger":{"strategy_type":0,"price_type":2,"price":"29000","rule":2},)"
               R"("initial":{"contract":"BTC_USD","size":-3,"price":"0","tif":"ioc","text":"t-stop",)"
               R"("is_reduce_only":true}}])");
    auto orders = run(client().get_open_orders(CurrencyPair("BTC", "USD"), zv_core::ExtraParams{{"limit", "50"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].order_type, OrderType::limit());
    EXPECT_EQ((*orders)[1].exchange_order_id.value, "77");
    EXPECT_EQ((*orders)[1].order_type, OrderType::stop_market(zv_core::Direction::Down, 29000));
    EXPECT_EQ((*orders)[1].side, OrderSide::Sell);

    // A stop's id is not the order book's: its cancel is asked of the trigger orders.
    const std::string stop = R"({"id":77,"status":"finished","trigger":{"strategy_type":0,"price_type":2,"price":"29000",)"
                             R"("rule":2},"initial":{"contract":"BTC_USD","size":-3,"price":"0","tif":"ioc",)"
                             R"("text":"t-stop","is_reduce_only":true}})";
    gate.reply("DELETE", "/api/v4/futures/btc/orders/77", R"({"label":"ORDER_NOT_FOUND","message":"x"})", 404);
    gate.reply("DELETE", "/api/v4/futures/btc/price_orders/77", stop);
    zv_core::CancelOrderRequest cancel_stop;
    cancel_stop.order_id = zv_core::ExchangeOrderId("77");
    auto stopped = run(client().cancel_order(cancel_stop));
    ASSERT_TRUE(stopped.has_value()) << stopped.error().to_string();
    EXPECT_EQ(stopped->exchange_order_id.value, "77");
    EXPECT_EQ(gate.requests_to("DELETE", "/api/v4/futures/btc/price_orders/77").size(), 1u);
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/futures/btc/orders")[0].target),
              (std::map<std::string, std::string>{
                  {"contract", "BTC_USD"}, {"limit", "50"}, {"settle", "btc"}, {"status", "open"}}));
}

TEST_F(GateIoInverseClientTest, OperationsTheMarketLacksFailWithoutARequest) {
    const std::size_t before = gate.requests().size();
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified->cancel_all_orders({CurrencyPair("BTC", "USD"), std::nullopt})).error().to_string(),
              prefix + "GateIoInverse has yet to implement cancel_all_orders");
    EXPECT_EQ(run(unified->replace_order({})).error().to_string(), prefix + "GateIoInverse does not support replace_order");
    EXPECT_EQ(run(unified->get_order_book_snapshot(CurrencyPair("BTC", "USD"), std::nullopt)).error().to_string(),
              prefix + "GateIoInverse does not support get_order_book_snapshot");
    EXPECT_EQ(run(unified->place_batch_order({})).error().to_string(),
              prefix + "GateIoInverse has yet to implement place_batch_order");
    EXPECT_EQ(gate.requests().size(), before);
}

// The BTC-settled positions are read from Gate.io's list under the btc settle, sizes in
// contracts: a contract without a multiplier (Gate.io's "0") counts one contract of 1 USD, one
// with a multiplier that many. Each is reported by its size alone, its side from the mode and
// the sign; with a pair, only that contract's, asked alone.
TEST_F(GateIoInverseClientTest, ReadsPositionsInContractsUnderTheBtcSettle) {
    using Side = zv_core::PositionSide;
    using korvane_test::gateio_futures_position;
    struct Row {
        const char* name;
        std::optional<CurrencyPair> asked;
        std::vector<std::string> listed;
        std::vector<korvane_test::HeldPosition> expected;
    };
    const CurrencyPair btc_usd("BTC", "USD"), eth_usd("ETH", "USD");
    const std::vector<Row> rows{
        {"long, no multiplier: 120 contracts", btc_usd, {gateio_futures_position("BTC_USD", "single", "120")},
         {{btc_usd, Side::OneWayLong, 120, 61000.5}}},
        {"short, the size alone", std::nullopt, {gateio_futures_position("BTC_USD", "single", "-30")},
         {{btc_usd, Side::OneWayShort, 30, 61000.5}}},
        {"empty", btc_usd, {}, {}},
        {"the pair's contract only", btc_usd,
         {gateio_futures_position("ETH_USD", "single", "-3"), gateio_futures_position("BTC_USD", "single", "7")},
         {{btc_usd, Side::OneWayLong, 7, 61000.5}}},
        {"hedge mode, a multiplier of 1", std::nullopt,
         {gateio_futures_position("ETH_USD", "dual_long", "4"), gateio_futures_position("ETH_USD", "dual_short", "-3")},
         {{eth_usd, Side::HedgeLong, 4, 61000.5}, {eth_usd, Side::HedgeShort, 3, 61000.5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gate.serve_list("/api/v4/futures/btc/positions", row.listed, GateIoMock::Paging::Offset);
        const std::size_t before = gate.requests_to("GET", "/api/v4/futures/btc/positions").size();
        const std::size_t alone = gate.requests_to("GET", "/api/v4/futures/btc/positions/BTC_USD").size();
        auto positions = run(unified->get_open_positions(row.asked, std::nullopt));
        ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
        const auto sent = gate.requests_to("GET", "/api/v4/futures/btc/positions");
        if (row.asked) {
            // One contract's position is asked alone, in one request.
            EXPECT_EQ(sent.size(), before) << "no listing of every position";
            EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/btc/positions/BTC_USD").size(), alone + 1);
        } else {
            ASSERT_EQ(sent.size(), before + 2) << "two readings that agree";
            EXPECT_EQ(sent.back().target, "/api/v4/futures/btc/positions");
        }
        korvane_test::expect_positions(*positions, row.expected, zv_core::Exchange::GateIoInverse);
    }
}

TEST_F(GateIoInverseClientTest, ReadsTheBalanceOfItsFuturesAccount) {
    const std::string history =
        R"({"dnw":"1","pnl":"0","fee":"0","refr":"0","fund":"0","point_dnw":"0","point_fee":"0","point_refr":"0",)"
        R"("bonus_dnw":"0","bonus_offset":"0"})";
    auto account = [&](std::string_view user, std::string_view total, std::string_view dual, std::string_view tail) {
        return fmt::format(R"({{"user":{},"currency":"BTC","total":{},"unrealised_pnl":"0.25","position_margin":"0.5",)"
                           R"("order_margin":0.1,"available":"1.5","point":"0","bonus":"0","in_dual_mode":{}{},"extra":[1]}})",
                           user, total, dual, tail);
    };
    gate.reply("GET", "/api/v4/futures/btc/accounts",
               account("340282366920938463463374607431768211455", R"("2,000.5")", "false", R"(,"history":)" + history));
    auto balances = run(unified->get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(*balances, (std::vector<zv_core::UnifiedBalance>{
                             {zv_core::Exchange::GateIoInverse, "BTC", 2000.5, 1.5, 0.6, 2000.75, std::nullopt}}));
    auto sent = gate.requests_to("GET", "/api/v4/futures/btc/accounts");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v4/futures/btc/accounts");

    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> refused{
        {account("1", R"("1")", "false", ""), "missing field `history`"},
        {account(R"("1")", R"("1")", "false", R"(,"history":)" + history), "invalid type"},
        {account("-1", R"("1")", "false", R"(,"history":)" + history), "out of range"},
        {account("1.5", R"("1")", "false", R"(,"history":)" + history), "invalid type"},
        {account("1", "null", "false", R"(,"history":)" + history), "StringOrFloat"},
        {account("1", R"("1")", R"("true")", R"(,"history":)" + history), "invalid type"},
        {account("1", R"("1")", "false", R"(,"history":{"dnw":"1"})"), "missing field `pnl`"},
        {korvane_test::gateio_cross_margin_account("{}"), "missing field `user`"},
    };
    for (const Case& c : refused) {
        gate.reply("GET", "/api/v4/futures/btc/accounts", c.body);
        auto read = run(client().get_account_balance(std::nullopt, std::nullopt));
        ASSERT_FALSE(read.has_value()) << c.body;
        ASSERT_NE(read.error().exchange_error(), nullptr);
        EXPECT_EQ(read.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
        EXPECT_EQ(read.error().exchange_error()->message.rfind("Unable to parse order: ", 0), 0u);
        EXPECT_NE(read.error().exchange_error()->message.find(c.error), std::string::npos)
            << read.error().exchange_error()->message;
    }
}

// Gate.io counts every request to GET /api/v4/futures/btc/accounts against its 200 per 10 s per
// endpoint and UID, whichever read asks it: the user id (asked at the private stream's login), the
// balance and one contract's position (which asks for the account's mode), each alone or all in
// turn, asked twice as often as the limit allows, never ask it more than 200 times in any 10 s,
// counted on the clock the client's pace keeps.
TEST_F(GateIoInverseClientTest, EveryReadOfTheFuturesAccountTakesItsTurnAtItsEndpoint) {
    constexpr std::size_t limit = 200;
    constexpr std::chrono::milliseconds per = std::chrono::seconds(10);
    enum class Read { UserId, Balance, Position };
    struct Row {
        std::string name;
        std::vector<Read> reads;
    };
    const std::vector<Row> rows{{"the user id", {Read::UserId}},
                                {"the balance", {Read::Balance}},
                                {"the position", {Read::Position}},
                                {"all three in turn", {Read::UserId, Read::Balance, Read::Position}}};
    const std::string account =
        R"({"user":10001,"currency":"BTC","total":"2","unrealised_pnl":"0","position_margin":"0",)"
        R"("order_margin":"0","available":"1.5","point":"0","bonus":"0","in_dual_mode":false,"position_mode":"single",)"
        R"("history":{"dnw":"1","pnl":"0","fee":"0","refr":"0","fund":"0","point_dnw":"0","point_fee":"0",)"
        R"("point_refr":"0","bonus_dnw":"0","bonus_offset":"0"}})";
    const std::string position = korvane_test::gateio_futures_position("BTC_USD", "single", "-2");
    gate.route("GET", "/api/v4/futures/btc/positions/BTC_USD",
               [position](const korvane_test::RecordedRequest&) { return korvane_test::MockReply::text(200, position); });
    const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex served;
        std::vector<std::chrono::steady_clock::time_point> sent;
        gate.route("GET", "/api/v4/futures/btc/accounts", [&](const korvane_test::RecordedRequest&) {
            std::lock_guard lock(served);
            sent.push_back(clock.now());
            return korvane_test::MockReply::text(200, account);
        });
        const auto asked = [&] {
            std::lock_guard lock(served);
            return sent.size();
        };
        const auto start = clock.now();
        for (std::size_t at = 0; asked() <= 2 * limit; ++at) {
            clock.leap_to(start + per / (2 * limit) * at);
            const Read read = row.reads[at % row.reads.size()];
            if (read == Read::UserId) {
                auto user = run(client().get_user_id());
                ASSERT_TRUE(user) << user.error().to_string();
                ASSERT_EQ(*user, 10001u);
            } else if (read == Read::Balance) {
                auto balances = run(unified->get_account_balance(std::nullopt, std::nullopt));
                ASSERT_TRUE(balances) << balances.error().to_string();
                ASSERT_EQ(balances->size(), 1u);
            } else {
                auto positions = run(unified->get_open_positions(CurrencyPair("BTC", "USD"), std::nullopt));
                ASSERT_TRUE(positions) << positions.error().to_string();
                ASSERT_EQ(positions->size(), 1u);
            }
        }
        std::lock_guard lock(served);
        std::ranges::sort(sent);
        std::size_t busiest = 0;
        for (std::size_t first = 0, last = 0; first < sent.size(); ++first) {
            while (last < sent.size() && sent[last] - sent[first] < per) ++last;
            busiest = std::max(busiest, last - first);
        }
        EXPECT_LE(busiest, limit) << "requests to GET /api/v4/futures/btc/accounts in 10 s, of " << sent.size();
    }
}

TEST_F(GateIoInverseClientTest, ErrorBodiesMapByTheFuturesTable) {
    gate.reply("POST", "/api/v4/futures/btc/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto failed = run(client().place_order(order("ETH", OrderSide::Buy, OrderType::market(), 3, 0)));
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::Unknown);
    EXPECT_EQ(failed.error().exchange_error()->message, "BALANCE_NOT_ENOUGH");

    gate.reply("GET", "/api/v4/futures/btc/contracts/BTC_USD", contract_json("BTC_USD", "0"));
    auto rate = run(client().get_funding_rate(CurrencyPair("BTC", "USD")));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), 600000);
}

}  // namespace
