// The Gate.io options client against the local Gate.io mock.
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/connector_test.hpp"
#include "exchanges/gateio/cancel_all_answers.hpp"

#include "base/json/json.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/option/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::GateIoMock;
using korvane_test::gateio_query;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::gateio::option::rest::Client;
using zv_exchanges::gateio::option::rest::UnifiedClient;
using Query = std::map<std::string, std::string>;

// 2024-03-29T00:00:00Z
constexpr std::string_view delivery_millis = "1711670400000";
const std::string btc_call = "BTC_USDT-20240329-50000-C";

std::string canonical(std::string_view json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + std::string(json);
}

std::string contract_json(std::string_view name, std::string_view underlying, bool call) {
    return korvane_test::gateio_option_contract(name, underlying, call);
}

std::string order_json(std::uint64_t id, long size, std::string_view tif) {
    return fmt::format(
        R"({{"id":{},"user":1,"create_time":1700000000,"contract":"{}","size":{},"iceberg":0,"price":"12.5","is_close":false,)"
        R"("is_reduce_only":false,"is_liq":false,"tif":"{}","left":0,"fill_price":"0","text":"t-abc","tkfr":"0",)"
        R"("mkfr":"0","refu":0,"status":"open"}})",
        id, btc_call, size, tif);
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

zv_core::ExtraParams option_extras(std::string_view type = "call") {
    return {{"option_delivery_date", std::string(delivery_millis)}, {"option_price", "50000"}, {"option_type", std::string(type)}};
}

zv_core::OrderRequest order(OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USDT");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    request.extra_params = option_extras();
    return request;
}

class GateIoOptionClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        gate.route("GET", "/api/v4/options/contracts", [](const korvane_test::RecordedRequest& request) {
            const std::string underlying = gateio_query(request.target)["underlying"];
            if (underlying == "BTC_USDT")
                return korvane_test::MockReply::text(200, "[" + contract_json(btc_call, "BTC_USDT", true) + "]");
            return korvane_test::MockReply::text(200, "[" + contract_json("ETH_USDT-20240329-3000-P", "ETH_USDT", false) + "]");
        });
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

TEST_F(GateIoOptionClientTest, BuildsFromBothUnderlyingsKeyedByContract) {
    EXPECT_EQ(client().client_id(), "gateio-option");
    const std::string debug = client().debug();
    EXPECT_EQ(debug.rfind(R"(Client { rest_client: ExchangeClient { )", 0), 0u) << debug;
    EXPECT_NE(debug.find(R"(, get_cross_margin_base_url: "api.gateio.ws", client_id: "gateio-option", symbol_info: {)"),
              std::string::npos)
        << debug;
    EXPECT_TRUE(debug.ends_with("}}, user_id: 0 }")) << debug;
    auto sent = gate.requests_to("GET", "/api/v4/options/contracts");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v4/options/contracts?underlying=BTC_USDT");
    EXPECT_EQ(sent[1].target, "/api/v4/options/contracts?underlying=ETH_USDT");
    auto all = run(client().get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_EQ(all->size(), 2u);
    auto one = run(client().get_symbol_info(CurrencyPair("BTC", "USDT"), option_extras("C")));
    ASSERT_TRUE(one.has_value()) << one.error().to_string();
    const auto& info = one->at(btc_call);
    EXPECT_EQ(info.symbol, CurrencyPair("BTC", "USDT"));
    ASSERT_TRUE(info.option_info.has_value());
    EXPECT_EQ(info.option_info->option_type, zv_core::OptionType::Call);
    EXPECT_EQ(info.option_info->price, 50000);
    EXPECT_EQ(base::time::to_unix_millis(info.option_info->delivery_time), 1711670400000);
    EXPECT_EQ(info.quantity_precision, 2);
    EXPECT_EQ(info.exchange, zv_core::Exchange::GateIoOption);
    EXPECT_TRUE(cache->get("gateio-option_fx-api.gateio.ws_symbol_info")->has_value());
}

TEST_F(GateIoOptionClientTest, PlacesOrdersOnTheNamedContract) {
    gate.reply("POST", "/api/v4/options/orders", order_json(7, -5, "gtc"), 201);
    auto sell = order(OrderSide::Sell, OrderType::limit(), 0.057, 12.5);
    auto placed = run(client().place_order(sell));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->symbol, btc_call);
    EXPECT_EQ(placed->side, OrderSide::Sell);
    EXPECT_DOUBLE_EQ(*placed->quantity, 0.05);
    EXPECT_EQ(placed->orig.members().size(), 15u);
    EXPECT_EQ(placed->orig.find("tif")->string(), "GTC");
    EXPECT_EQ(placed->orig.find("order_status")->string(), "open");
    EXPECT_EQ(placed->orig.find("fill_price")->string(), "0");
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/options/orders")[0].body),
              R"({"contract":"BTC_USDT-20240329-50000-C","price":"12.5","reduce_only":false,"size":-5,"tif":"gtc"})");

    std::string closing = order_json(8, -5, "gtc");
    closing.replace(closing.find(R"("is_close":false,"is_reduce_only":false)"), 39, R"("is_close":true,"is_reduce_only":true)");
    gate.reply("POST", "/api/v4/options/orders", closing, 201);
    placed = run(client().place_order(sell));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->is_reduce_only, std::optional<bool>(false)) << "an option order is never reported reduce-only";
}

TEST_F(GateIoOptionClientTest, RequestsWithoutAWholeOptionAreRefusedBeforeSending) {
    const std::size_t before = gate.requests().size();
    auto bare = order(OrderSide::Buy, OrderType::limit(), 0.05, 12.5);
    bare.extra_params.reset();
    EXPECT_EQ(run(client().place_order(bare)).error().to_string(), "Missing option parameter: option_delivery_date");
    auto odd = order(OrderSide::Buy, OrderType::limit(), 0.05, 12.5);
    (*odd.extra_params)["option_type"] = "x";
    EXPECT_EQ(run(client().place_order(odd)).error().to_string(), "Invalid option type: x");
    auto put = order(OrderSide::Buy, OrderType::limit(), 0.05, 12.5);
    (*put.extra_params)["option_type"] = "PUT";
    EXPECT_EQ(run(client().place_order(put)).error().to_string(),
              R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })");
    EXPECT_EQ(run(client().place_order(order(OrderSide::Buy, OrderType::limit(), 0.005, 12.5))).error().to_string(),
              "The quantity is invalid: 0.005, quantity must be greater: 0.01");
    EXPECT_EQ(run(client().place_order(order(OrderSide::Buy, OrderType::limit(), 12, 12.5))).error().to_string(),
              "The quote amount is invalid: 1200.0, quote amount must be greater: 1");
    // Without extra parameters no option is named: refused, never read from parameters that are not there.
    EXPECT_EQ(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt)).error().to_string(),
              "Missing option parameter: option_delivery_date");
    EXPECT_EQ(run(client().get_open_orders(CurrencyPair("BTC", "USDT"), std::nullopt)).error().to_string(),
              "Missing option parameter: option_delivery_date");
    EXPECT_EQ(run(unified->cancel_all_orders({CurrencyPair("BTC", "USDT"), std::nullopt})).error().to_string(),
              "An error occurred while calling the exchange's rest API: Missing option parameter: option_delivery_date");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoOptionClientTest, ACancelAllFailsNamingEachOrderGateDidNotCancel) {
    gateio_test::expect_every_verdict_read(
        [&](const std::string& body) { gate.reply("DELETE", "/api/v4/options/orders", body); },
        [&] {
            return gateio_test::error_text(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), option_extras())));
        });
}

TEST_F(GateIoOptionClientTest, CancelsAndListsWithParametersInTheQuery) {
    gate.reply("DELETE", "/api/v4/options/orders/7", order_json(7, 5, "ioc"));
    zv_core::CancelOrderRequest cancel;
    cancel.order_id = zv_core::ExchangeOrderId("7");
    auto cancelled = run(client().cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->order_type, OrderType::market());
    auto sent = gate.requests_to("DELETE", "/api/v4/options/orders/7");
    EXPECT_EQ(sent[0].target, "/api/v4/options/orders/7");
    EXPECT_EQ(sent[0].body, "");

    gate.reply("DELETE", "/api/v4/options/orders", "[]");
    auto extras = option_extras();
    extras["side"] = "bid";
    extras["underlying"] = "BTC_USDT";
    extras["other"] = "x";
    ASSERT_TRUE(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), extras)).has_value());
    auto all = gate.requests_to("DELETE", "/api/v4/options/orders");
    EXPECT_EQ(gateio_query(all[0].target), (Query{{"contract", btc_call}, {"side", "bid"}, {"underlying", "BTC_USDT"}}));
    EXPECT_EQ(all[0].body, "");

    gate.reply("GET", "/api/v4/options/orders", "[" + order_json(1, 3, "poc") + "]");
    extras = option_extras();
    extras["limit"] = "50";
    auto orders = run(client().get_open_orders(CurrencyPair("BTC", "USDT"), extras));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ((*orders)[0].order_type, OrderType::limit());
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/options/orders")[0].target),
              (Query{{"contract", btc_call}, {"limit", "50"}, {"status", "open"}}));
}

TEST_F(GateIoOptionClientTest, ReadsPositionsBalancesAndMapsErrorsByTheSpotTable) {
    gate.reply("GET", "/api/v4/options/positions",
               "[" +
                   korvane_test::gateio_option_position("BTC_USDT-20240329-50000-C", "-4",
                                                        R"({"id":1,"price":"3.5","is_liq":false})") +
                   "]");
    auto positions = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 0.04);
    EXPECT_EQ((*positions)[0].liquidation_price, 3.5);
    EXPECT_EQ((*positions)[0].symbol.quote, "USDT-20240329-50000-C");

    gate.reply("GET", "/api/v4/margin/cross/accounts",
               korvane_test::gateio_cross_margin_account(R"({"USDT":)" + korvane_test::gateio_margin_balance("10", "2") + "}"));
    auto balances = run(client().get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ((*balances)[0].exchange, zv_core::Exchange::GateIoSpot) << "the cross-margin account is the spot market's";

    gate.reply("POST", "/api/v4/options/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto failed = run(client().place_order(order(OrderSide::Buy, OrderType::limit(), 0.05, 12.5)));
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InsufficientFunds);

    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified->replace_order({})).error().to_string(), prefix + "GateIoOption does not support replace_order");
    EXPECT_EQ(run(unified->get_funding_rate(CurrencyPair("BTC", "USDT"))).error().to_string(),
              prefix + "GateIoOption has yet to implement get_funding_rate");
}

}  // namespace

namespace {

// A placement Gate.io answers with a 5xx is looked for, signed, among the contract's orders (Gate.io
// asks an option order by its own id alone): the open ones, then the newest finished ones. Found
// under its text, it is placed under Gate.io's id; listed nowhere, its fate is unknown, the text
// named.
TEST_F(GateIoOptionClientTest, APlacementOfUnknownFateIsLookedForAmongTheContractsOrders) {
    const std::string listed = "GET /api/v4/options/orders?contract=" + btc_call;
    struct Row {
        bool held;
        std::vector<std::string> look_ups;
    };
    const Row rows[] = {
        {false, {listed + "&status=open", listed + "&offset=0&status=finished"}},
        {true, {listed + "&status=open"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held ? "held" : "listed nowhere");
        gate.reply("POST", "/api/v4/options/orders", R"({"label":"SERVER_ERROR","message":"Internal server error"})", 500);
        std::vector<std::string> orders;
        if (row.held) orders.push_back(korvane_test::gateio_created_now(korvane_test::gateio_option_order("1041", btc_call, 5)));
        gate.serve_list("/api/v4/options/orders", orders, GateIoMock::Paging::Offset);
        const std::size_t before = gate.requests().size();
        auto request = order(OrderSide::Buy, OrderType::limit(), 0.05, 12.5);
        request.client_order_id = zv_core::ClientOrderId("t-abc");
        auto placed = run(unified->place_order(request));
        std::vector<std::string> look_ups;
        const auto sent = gate.requests();
        for (std::size_t i = before; i < sent.size(); ++i)
            if (sent[i].method == "GET") look_ups.push_back("GET " + sent[i].target);
        EXPECT_EQ(look_ups, row.look_ups);
        if (row.held) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "1041");
            EXPECT_EQ(placed->client_order_id.value, "t-abc");
            continue;
        }
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"t-abc\""), std::string::npos)
            << placed.error().to_string();
    }
}

}  // namespace
