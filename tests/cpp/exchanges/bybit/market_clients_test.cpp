// The Bybit option, inverse, spot, spot-margin and copy-trade clients against the local Bybit
// mock, which checks every signature by Bybit's own recipe.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/connector_test.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/copy_trade/rest/client.hpp"
#include "exchanges/bybit/inverse/rest/client.hpp"
#include "exchanges/bybit/linear/rest/client.hpp"
#include "exchanges/bybit/option/rest/client.hpp"
#include "exchanges/bybit/spot/rest/client.hpp"
#include "exchanges/bybit/spotmargin/rest/client.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

namespace bybit = zv_exchanges::bybit;
using korvane_test::bybit_copy_trade_symbol;
using korvane_test::bybit_error;
using korvane_test::bybit_inverse_instrument;
using korvane_test::bybit_ok;
using korvane_test::bybit_option_instrument;
using korvane_test::bybit_spot_instrument;
using korvane_test::BybitMock;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeErrorType;
using zv_core::ExtraParams;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::client::SharedCache;

using OptionClient = bybit::option::rest::Client;
using InverseClient = bybit::inverse::rest::Client;
using LinearClient = bybit::linear::rest::Client;
using SpotClient = bybit::spot::rest::Client;
using SpotMarginClient = bybit::spotmargin::rest::Client;
using CopyTradeClient = bybit::copy_trade::rest::Client;

constexpr std::string_view jan_5_2025 = "1736064000000";  // 2025-01-05 08:00 UTC
// Option requests keep BTC/USDT as their pair and name the option itself through these three
// extras. Together they give BTC-5JAN25-100000-C, the one option that SetUp lists, so a change to
// any of them needs the same change in the served instrument and in the expected bodies below.
const ExtraParams btc_call{
    {"option_delivery_date", std::string(jan_5_2025)}, {"option_price", "100000"}, {"option_type", "call"}};

// Awaits the task and hands its result on inside an optional, which run() unwraps straight away.
// The optional holds a value whenever the task returns normally, so the dereference there needs no
// check of its own. The task is taken by value and moved, since an awaitable can be awaited only
// once.
template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// The outcome of try_build(). Either client is set and error is empty, or client is null and error
// holds the text of the refusal, so a test checks error before it touches client.
template <class C>
struct Built {
    std::shared_ptr<C> client;
    std::string error;
};

// Builds a request from the parts that nearly every test varies. Reduce-only, hedge mode and the
// client order id keep their defaults, and a test that needs them sets them on the returned value.
// Market orders mostly pass a price of 0; where one passes another price, the expected body shows
// that it is not sent.
zv_core::OrderRequest order(CurrencyPair pair, OrderSide side, OrderType type, double quantity, double price,
                            std::optional<ExtraParams> extras = std::nullopt) {
    zv_core::OrderRequest request;
    request.currency_pair = std::move(pair);
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    request.extra_params = std::move(extras);
    return request;
}

// One record of the copy-trading order list. The id is used twice: "s1" gives orderId "s1" and
// orderLinkId "ls1". Several amounts are empty strings, so the reader has to accept those.
// copy_order_now() finds and replaces the link id and the created time by their exact text, so a
// change to either member here must be made there too.
std::string copy_order(std::string_view id, std::string_view symbol, std::string_view side, std::string_view qty,
                       std::string_view status) {
    return fmt::format(
        R"({{"orderId":"{0}","orderLinkId":"l{0}","symbol":"{1}","price":"100","qty":"{3}","side":"{2}","isIsolated":false,)"
        R"("leverage":"10","leavesQty":"","leavesValue":"","cumExecValue":"","cumExecFee":"","timeInForce":"GoodTillCancel",)"
        R"("copyTradeOrderStatus":"{4}","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"",)"
        R"("createdTime":"1700000000000","updatedTime":"1700000000001"}})",
        id, symbol, side, qty, status);
}

// The number keeps the ids of one page apart: 3 gives order id "o3" and client id "c3". They must
// differ, because a listing that follows a cursor drops an order it has already read, and equal
// ids would shrink the expected count.
std::string open_order(std::string_view symbol, int n) {
    return korvane_test::bybit_open_order(symbol, fmt::format("o{}", n), fmt::format("c{}", n));
}

// A collateral record in which only the coin varies. The free borrowing amount is an empty string,
// which the reader must take without failing the whole list.
std::string collateral(std::string_view coin) {
    return fmt::format(
        R"({{"currency":"{}","hourlyBorrowRate":"0.0000015","maxBorrowingAmount":"1000","freeBorrowingAmount":"",)"
        R"("freeBorrowingLimit":"0","freeBorrowAmount":"0","borrowAmount":"1","availableToBorrow":"999",)"
        R"("borrowable":true,"borrowUsageRate":"0","marginCollateral":true,"collateralSwitch":true,"collateralRatio":"0.95"}})",
        coin);
}

// A part that is not given leaves its place empty while the dashes stay, so a type alone gives
// "BTC---C" and no extras at all give "BTC---". The type is read in either case, as a letter or a
// word. An empty type is refused, unlike an absent one, and the day carries no leading zero:
// 5JAN25.
TEST(BybitOptionSymbol, NamesTheOptionOrRefusesWhatCannotNameOne) {
    struct Row {
        std::optional<ExtraParams> params;
        std::string expected;  // the symbol, or the refusal
    };
    const std::string jan_15 = "1736928000000";  // 2025-01-15 08:00 UTC
    const Row rows[] = {
        {btc_call, "BTC-5JAN25-100000-C"},
        {ExtraParams{{"option_delivery_date", jan_15}, {"option_price", "90000"}, {"option_type", "PUT"}},
         "BTC-15JAN25-90000-P"},
        {ExtraParams{{"option_type", "Call"}}, "BTC---C"},
        {ExtraParams{{"option_type", "p"}}, "BTC---P"},
        {std::nullopt, "BTC---"},
        {ExtraParams{{"option_type", ""}}, R"(Invalid option_type value: "", must be one of c, call, p, put)"},
        {ExtraParams{{"option_delivery_date", "abc"}}, R"(Invalid delivery date "abc": expected whole milliseconds)"},
    };
    for (const Row& row : rows) {
        auto symbol = bybit::models::option_symbol("BTC", row.params);
        // One column serves both outcomes: the symbol's text when there is one, otherwise the
        // refusal's message. A row that expects a symbol therefore fails showing the refusal, and
        // the other way round.
        EXPECT_EQ(symbol ? symbol->text : symbol.error().message(), row.expected);
    }
    // The unified order names the option the same way.
    EXPECT_EQ(bybit::models::order_symbol(CurrencyPair("BTC", "USDT"), btc_call, Exchange::BybitOption),
              "BTC-5JAN25-100000-C");
}

// Builds real clients against a mock that belongs to one test. GoogleTest makes a new fixture for
// each test, so the mock's record of requests and the instrument cache both start empty, and the
// request counts below begin at zero. Within a test the clients share the one cache, so only the
// first client of a market fetches its instruments.
class BybitMarketClientsTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first client opens a connection to the mock.
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    // These figures come back in the expected bodies and error texts. The spot instrument allows
    // limit quantities from 0.0001 to 100 and has a price tick of 0.01; inverse has a tick of 0.5;
    // copy trading allows 0.001 to 50 BTC. No linear instrument is served here, so a test that
    // builds the linear client serves one first.
    void SetUp() override {
        bybit.serve_instruments(
            "option", {bybit_option_instrument("BTC-5JAN25-100000-C", "BTC", "Call", jan_5_2025, "0.01", "100")});
        bybit.serve_instruments("inverse", {bybit_inverse_instrument("BTCUSD", "BTC", "USD", "1", "1000000", "0.5")});
        bybit.serve_instruments(
            "spot", {bybit_spot_instrument("BTCUSDT", "BTC", "USDT", "0.0001", "100", "1", "100000", "0.01", "0.01")});
        bybit.serve_copy_trade_symbols({bybit_copy_trade_symbol("BTCUSDT", "BTC", "USDT", "0.001", "50", "0.10"),
                                        bybit_copy_trade_symbol("ETHUSDT", "ETH", "USDT", "0.01", "500", "0.01")});
    }

    // Copies the settings at the moment of the call and points the copy at the mock. A later
    // change to settings therefore reaches only the clients built after it.
    zv_core::client::rest::RestClientOptions options() const {
        zv_core::client::rest::RestClientOptions out = settings;
        out.http.connect_to = bybit.connect_to();
        return out;
    }

    // Creates a client and reports a refusal as text instead of failing the test, for tests that
    // expect the refusal or want to own the client. Every client gets the same key and secret as
    // the mock, which is what lets the mock check the signatures.
    template <class C>
    Built<C> try_build(Environment environment = Environment::Mainnet) {
        // The lambda captures nothing and takes its inputs by value, so they live in the
        // coroutine's own frame. Captures would live in the lambda object instead, and a coroutine
        // that outlasted it would read freed memory.
        auto task = [](Environment env, SharedCache cache,
                       zv_core::client::rest::RestClientOptions options) -> boost::asio::awaitable<Built<C>> {
            auto made = co_await C::create("test-key", "test-secret", env, std::nullopt, std::nullopt, std::move(cache),
                                           std::move(options));
            if (!made) co_return Built<C>{nullptr, made.error().to_string()};
            co_return Built<C>{std::make_shared<C>(std::move(*made)), ""};
        };
        return runner.run(task(environment, cache, options()));
    }

    // Builds a new client on each call, for tests that expect the build to succeed. The reference
    // stays good until the test ends because keep holds a share of the client; without that the
    // client would die with the local Built and the caller would be left with a dangling
    // reference.
    template <class C>
    const C& make() {
        Built<C> built = try_build<C>();
        EXPECT_EQ(built.error, "");
        keep.push_back(built.client);
        return *built.client;
    }

    // Blocks until the operation has ended, so tests read as plain sequential code. Temporaries in
    // the call, such as an order built in the argument list, live to the end of the full
    // expression and so outlast the operation, even where a client method takes them by reference.
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    // Counts by path without regard to the query, so all categories and all cursor pages of an
    // endpoint add up.
    std::size_t sent_to(std::string_view path) const { return bybit.requests_to(path).size(); }
    /// Requests other than the instrument fetches.
    std::size_t operations_sent() const {
        // Compares the path with its query cut off, so a fetch is left out whatever its category
        // or cursor. Tests of refusals need this: building their clients does send fetches, and
        // only what comes on top of those would be an operation that slipped through.
        std::size_t n = 0;
        for (const auto& request : bybit.requests()) {
            const std::string path = korvane_test::target_path(request.target);
            if (path != "/v5/market/instruments-info" && path != "/contract/v3/public/copytrading/symbol/list") ++n;
        }
        return n;
    }

    /// The REST settings of the clients built (set before building one).
    zv_core::client::rest::RestClientOptions settings = connector_test::patient_rest_options();
    korvane_test::AsyncRunner runner;
    BybitMock bybit{"test-key", "test-secret"};
    // Given to each client that try_build() makes. A test can also put an entry in it by hand
    // before building, and the client then reads that entry instead of asking the mock.
    SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    // Owns the clients that make() hands out by reference. A shared_ptr<void> keeps the deleter of
    // the type it was made from, so clients of different classes can share one vector. It is
    // declared last and so destroyed first: the clients go before the cache, the mock and the
    // runner that they were built with.
    std::vector<std::shared_ptr<void>> keep;
};

// ---- construction -------------------------------------------------------------------------------

TEST_F(BybitMarketClientsTest, EachMarketBuildsWithItsFamilyCategoryAndWindow) {
    struct Row {
        std::string name;
        std::function<std::string()> build;
        std::string target;
        std::string window;
    };
    // Each client is built inside its lambda, only when the loop calls it. This keeps the newest
    // request in the mock the one that belongs to the row under test.
    const Row rows[] = {
        {"option", [&] { return make<OptionClient>().client_id(); }, "/v5/market/instruments-info?category=option",
         "15000"},
        {"inverse", [&] { return make<InverseClient>().client_id(); }, "/v5/market/instruments-info?category=inverse",
         "15000"},
        {"spot", [&] { return make<SpotClient>().client_id(); }, "/v5/market/instruments-info?category=spot", "5000"},
        {"copy trade", [&] { return make<CopyTradeClient>().client_id(); },
         "/contract/v3/public/copytrading/symbol/list", "15000"},
    };
    // Paired with rows by index, so the two lists must keep the same order and length. Copy
    // trading has an id of its own, as it uses the older contract endpoints and not the v5 ones.
    const std::string ids[] = {"bybit-option_v5", "bybit-inverse_v5", "bybit-spot_v5", "bybit-v3"};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].build(), ids[i]);
        // The instrument fetch is the last request a build sends, so the newest entry shows the
        // method, target and receive window of this client. Spot is the market with the shorter
        // window, 5000 against 15000.
        const RecordedRequest last = bybit.requests().back();
        EXPECT_EQ(last.method, "GET");
        EXPECT_EQ(last.target, rows[i].target);
        EXPECT_EQ(last.header("X-BAPI-RECV-WINDOW"), rows[i].window);
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// Counts fetches to show who shares an entry. Spot and spot margin together cost one; option and
// inverse add one each, making three on the v5 path; copy trading adds one on its own path. The
// total of four must not grow when the clients are built again.
TEST_F(BybitMarketClientsTest, SpotAndSpotMarginShareOneCacheEntryTheOthersKeepTheirOwn) {
    const SpotClient& spot = make<SpotClient>();
    const SpotMarginClient& margin = make<SpotMarginClient>();
    EXPECT_EQ(sent_to("/v5/market/instruments-info"), 1u);
    // Equal contents matter as well as the single fetch: the margin client has to read the shared
    // entry as the same symbols, while it still reports itself as spot margin.
    EXPECT_EQ(*run(spot.get_symbol_info(std::nullopt, std::nullopt)),
              *run(margin.get_symbol_info(std::nullopt, std::nullopt)));
    EXPECT_EQ(margin.exchange(), Exchange::BybitSpotMargin);

    make<OptionClient>();
    make<InverseClient>();
    make<CopyTradeClient>();
    EXPECT_EQ(sent_to("/v5/market/instruments-info"), 3u);
    EXPECT_EQ(sent_to("/contract/v3/public/copytrading/symbol/list"), 1u);

    // A second round reads every entry from the cache.
    make<OptionClient>();
    make<InverseClient>();
    make<CopyTradeClient>();
    EXPECT_EQ(bybit.requests().size(), 4u);
}

// Both halves must leave the mock unasked, which the last line checks once for all: Demo is
// refused before any request goes out, and a client that finds its entry in the cache has no need
// to fetch.
TEST_F(BybitMarketClientsTest, ConstructionRefusesDemoAndReadsACachedEntryWithoutAsking) {
    EXPECT_EQ(try_build<OptionClient>(Environment::Demo).error,
              "not implemented: Demo environment is not supported on Bybit");
    EXPECT_EQ(try_build<CopyTradeClient>(Environment::Demo).error,
              "not implemented: Demo environment is not supported on Bybit");
    // The test builds the key with the same function as the clients, then pins its text, since a
    // change of the text would orphan entries that are already stored.
    auto key = bybit::cache_key(bybit::ApiType::V3, Environment::Mainnet, bybit::Channel::Rest, "symbol_info");
    EXPECT_EQ(*key, "bybit-v3-rest_api.bybit.com_symbol_info");
    // XRPUSDT is not among the symbols the mock serves, so finding it later proves that it came
    // from this entry. The stored form is the result object with its list. A tick of 0.0001 is
    // read as a price precision of 4.
    ASSERT_TRUE(cache->insert(*key, fmt::format(R"({{"list":[{}]}})", bybit_copy_trade_symbol("XRPUSDT", "XRP", "USDT",
                                                                                              "1", "10", "0.0001"))));
    const CopyTradeClient& copy = make<CopyTradeClient>();
    auto symbols = run(copy.get_symbol_info(CurrencyPair("XRP", "USDT"), std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(symbols->at("XRPUSDT").exchange, Exchange::BybitLinear);
    EXPECT_EQ(symbols->at("XRPUSDT").price_precision, 4);
    EXPECT_EQ(bybit.requests().size(), 0u);
}

// Serving a category again replaces what SetUp served, and this must come before the clients are
// built, since they fetch while being created. Two instruments take two pages here. Inverse is
// built first, so pages 0 and 1 are its own and pages 2 and 3 belong to option; the second page of
// each carries the cursor from the first.
TEST_F(BybitMarketClientsTest, OptionAndInverseInstrumentsFollowTheCursor) {
    bybit.serve_instruments("inverse", {bybit_inverse_instrument("BTCUSD", "BTC", "USD", "1", "1000000", "0.5"),
                                        bybit_inverse_instrument("ETHUSD", "ETH", "USD", "1", "1000000", "0.05")});
    bybit.serve_instruments("option",
                            {bybit_option_instrument("BTC-5JAN25-100000-C", "BTC", "Call", jan_5_2025, "0.01", "100"),
                             bybit_option_instrument("BTC-5JAN25-90000-P", "BTC", "Put", jan_5_2025, "0.01", "100")});
    EXPECT_EQ(run(make<InverseClient>().get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
    EXPECT_EQ(run(make<OptionClient>().get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
    auto pages = bybit.requests_to("/v5/market/instruments-info");
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[1].target, "/v5/market/instruments-info?category=inverse&cursor=p1");
    EXPECT_EQ(pages[3].target, "/v5/market/instruments-info?category=option&cursor=p1");
}

// ---- placements -----------------------------------------------------------------------------------

TEST_F(BybitMarketClientsTest, PlacementsSendTheMarketsExactBody) {
    bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"1","orderLinkId":"a"})"));
    struct Row {
        std::string name;
        std::function<bool()> place;
        std::string body;
    };
    // The client order id leaves as orderLinkId. The price 30000.5 already lies on the 0.5 tick
    // and so passes through unchanged.
    auto inverse_order = [] {
        auto r = order(CurrencyPair("BTC", "USD"), OrderSide::Buy, OrderType::limit(), 100, 30000.5);
        r.reduce_only = true;
        r.client_order_id = zv_core::ClientOrderId("abc");
        return r;
    };
    const CurrencyPair btc_usdt("BTC", "USDT");
    const Row rows[] = {
        {"option limit",
         [&] {
             return run(make<OptionClient>().place_order(
                            order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 1500, btc_call)))
                 .has_value();
         },
         R"({"category":"option","orderType":"Limit","positionIdx":"0","price":"1500","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTC-5JAN25-100000-C","timeInForce":"GTC"})"},
        {"inverse limit reduce-only",
         [&] { return run(make<InverseClient>().place_order(inverse_order())).has_value(); },
         R"({"category":"inverse","orderLinkId":"abc","orderType":"Limit","positionIdx":"0","price":"30000.5","qty":"100","reduceOnly":true,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC"})"},
        {"inverse market with protection",
         [&] {
             // The extras arrive as text and leave typed: "31000" becomes the number 31000.0 and
             // "true" a JSON boolean. A market order drops its price, yet on inverse it still
             // carries a time in force of GTC.
             auto r = order(CurrencyPair("BTC", "USD"), OrderSide::Sell, OrderType::market(), 1.5, 0,
                            ExtraParams{{"takeProfit", "31000"}, {"closeOnTrigger", "true"}});
             return run(make<InverseClient>().place_order(r)).has_value();
         },
         R"({"category":"inverse","closeOnTrigger":true,"orderType":"Market","positionIdx":"0","qty":"1.5","reduceOnly":false,"side":"Sell","symbol":"BTCUSD","takeProfit":31000.0,"timeInForce":"GTC"})"},
        {"inverse reduce-only stop-market exit falling to its trigger: down onto the tick",
         [&] {
             // The trigger 29000.3 lies between the ticks 29000 and 29000.5. A sell stop waits for
             // a fall, so it moves down, away from the market, to 29000. The direction Down is
             // sent as 2. The keys stop_price and market_price are for the simulated trader and
             // must not appear in the body.
             auto r = order(CurrencyPair("BTC", "USD"), OrderSide::Sell,
                            OrderType::stop_market(zv_core::Direction::Down, 29000.3), 100, 29000,
                            ExtraParams{{"stop_price", "29000.3"}, {"market_price", "30000"}});
             r.reduce_only = true;
             return run(make<InverseClient>().place_order(r)).has_value();
         },
         R"({"category":"inverse","orderType":"Market","positionIdx":"0","qty":"100","reduceOnly":true,"side":"Sell","symbol":"BTCUSD","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"29000"})"},
        {"spot market buy in the base coin",
         [&] {
             // The unit baseCoin makes the quantity 0.5 mean half a BTC. It has to be sent with a
             // spot market buy, which Bybit otherwise sizes in the quote coin. The price of 100 is
             // not sent, and neither is a time in force.
             return run(make<SpotClient>().place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.5, 100)))
                 .has_value();
         },
         R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","positionIdx":"0","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT"})"},
        {"spot stop-limit buy above the market: a conditional limit order",
         [&] {
             // As a strategy's stop arrives: the simulated trader's keys ride along and stay home.
             auto r = order(btc_usdt, OrderSide::Buy, OrderType::stop_limit(zv_core::Direction::Up, 30000.123), 0.5,
                            30100.456, ExtraParams{{"stop_price", "30000.123"}, {"market_price", "29000"}});
             // The two prices move in opposite directions on the 0.01 tick. The trigger 30000.123
             // goes up to 30000.13, away from a market that is below it, and the buy limit
             // 30100.456 goes down to 30100.45, so the order never pays more than was asked. The
             // direction Up is sent as 1.
             return run(make<SpotClient>().place_order(r)).has_value();
         },
         R"({"category":"spot","orderFilter":"StopOrder","orderType":"Limit","positionIdx":"0","price":"30100.45","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":1,"triggerPrice":"30000.13"})"},
        {"spot stop-market buy: a conditional market buy in the base coin",
         [&] {
             // Combines the two spot rules: a market buy names baseCoin as its unit, and a stop
             // carries the StopOrder filter. The trigger 120 already lies on the tick.
             return run(make<SpotClient>().place_order(order(
                            btc_usdt, OrderSide::Buy, OrderType::stop_market(zv_core::Direction::Up, 120), 0.5, 100)))
                 .has_value();
         },
         R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderType":"Market","positionIdx":"0","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","triggerDirection":1,"triggerPrice":"120"})"},
        {"spot stop sell with Bybit's TP/SL filter",
         [&] {
             // A filter the caller names takes the place of StopOrder. The roundings mirror those
             // of the buy stop: the falling trigger 24000.001 goes down to 24000, and the sell
             // limit 23900.009 goes up to 23900.01, so the order never sells for less than was
             // asked.
             return run(make<SpotClient>().place_order(order(btc_usdt, OrderSide::Sell,
                                                             OrderType::stop_limit(zv_core::Direction::Down, 24000.001),
                                                             0.5, 23900.009, ExtraParams{{"orderFilter", "tpslOrder"}})))
                 .has_value();
         },
         R"({"category":"spot","orderFilter":"tpslOrder","orderType":"Limit","positionIdx":"0","price":"23900.01","qty":"0.5","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"24000"})"},
        {"spot limit price onto the 0.01 tick",
         [&] {
             // A buy limit is cut down to the tick: 60.423423423 becomes 60.42.
             return run(make<SpotClient>().place_order(
                            order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 60.423423423)))
                 .has_value();
         },
         R"({"category":"spot","orderType":"Limit","positionIdx":"0","price":"60.42","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot buy a hair below a tick: that tick",
         [&] {
             // This price is 60.42 less a floating-point error. Plain rounding down would give
             // 60.41, a whole tick lower than meant, so a value this close to a tick has to count
             // as lying on it.
             return run(make<SpotClient>().place_order(
                            order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 60.419999999999995)))
                 .has_value();
         },
         R"({"category":"spot","orderType":"Limit","positionIdx":"0","price":"60.42","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot sell stop falling, with a long's exits: triggers away from the market, limits passive",
         [&] {
             // The entry is a buy, so its exits are sells. The take-profit trigger 15200.123 goes
             // up to 15200.13 and the stop-loss trigger 14800.123 down to 14800.12, both away from
             // the market. Both exit limits go up, as sell limits do: 15200.111 to 15200.12 and
             // 14800.111 to 14800.12. The entry's own 15000.004 goes down to 15000.
             return run(make<SpotClient>().place_order(order(
                            btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 15000.004,
                            ExtraParams{{"takeProfit", "15200.123"}, {"stopLoss", "14800.123"},
                                        {"tpLimitPrice", "15200.111"}, {"slLimitPrice", "14800.111"}})))
                 .has_value();
         },
         R"({"category":"spot","orderType":"Limit","positionIdx":"0","price":"15000","qty":"0.5","reduceOnly":false,"side":"Buy","slLimitPrice":"14800.12","stopLoss":"14800.12","symbol":"BTCUSDT","takeProfit":"15200.13","timeInForce":"GTC","tpLimitPrice":"15200.12"})"},
        {"spot limit with margin mode",
         [&] {
             // The extra auto_borrow is not sent under its own name but turns into isLeverage 1.
             // The quantity 0.12345 is cut down to the step of 0.0001, which gives 0.1234 and
             // never more than was asked.
             return run(make<SpotClient>().place_order(order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.12345,
                                                             25000.5, ExtraParams{{"auto_borrow", "true"}})))
                 .has_value();
         },
         R"({"category":"spot","isLeverage":1,"orderType":"Limit","positionIdx":"0","price":"25000.5","qty":"0.1234","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot margin limit",
         [&] {
             // The margin client sets isLeverage by itself, without an extra. The body is
             // otherwise the same as in the row above, and the category stays spot.
             return run(make<SpotMarginClient>().place_order(
                            order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.12345, 25000.5)))
                 .has_value();
         },
         R"({"category":"spot","isLeverage":1,"orderType":"Limit","positionIdx":"0","price":"25000.5","qty":"0.1234","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Must be an ASSERT: if the placement failed before sending, the newest request would
        // belong to the row before it and the comparison below would blame the wrong order.
        ASSERT_TRUE(row.place());
        const RecordedRequest sent = bybit.requests_to("/v5/order/create").back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.body, row.body);
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

TEST_F(BybitMarketClientsTest, TheBrokerCodeLeavesAsAHeaderOnEveryMarket) {
    bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"1","orderLinkId":"a"})"));
    // A copy, because btc_call is a constant shared with the other tests.
    ExtraParams with_referer = btc_call;
    with_referer["Referer"] = "broker-9";
    const CurrencyPair btc_usdt("BTC", "USDT");
    ASSERT_TRUE(
        run(make<OptionClient>().place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 1, 5, with_referer))));
    ASSERT_TRUE(run(make<InverseClient>().place_order(order(
        CurrencyPair("BTC", "USD"), OrderSide::Buy, OrderType::market(), 5, 0, ExtraParams{{"Referer", "broker-9"}}))));
    ASSERT_TRUE(run(make<SpotMarginClient>().place_order(
        order(btc_usdt, OrderSide::Sell, OrderType::market(), 1, 0, ExtraParams{{"Referer", "broker-9"}}))));
    auto sent = bybit.requests_to("/v5/order/create");
    ASSERT_EQ(sent.size(), 3u);
    for (const RecordedRequest& request : sent) {
        EXPECT_EQ(request.header("Referer"), "broker-9");
        // Bybit takes the broker code from a header. Left in the body as well, it would be an
        // undocumented member of the order, so the extras have to lose it on the way.
        EXPECT_EQ(request.body.find("Referer"), std::string::npos) << request.body;
    }
}

// Runs requests that share endpoints and checks what each market keeps of the caller's extras. A
// GET row expects a query and an empty body, a POST row the reverse, so both columns are compared
// for every row.
TEST_F(BybitMarketClientsTest, CancellationsAndQueriesSendTheMarketsExactRequest) {
    const SpotClient& spot = make<SpotClient>();
    const InverseClient& inverse = make<InverseClient>();
    const CurrencyPair btc_usdt("BTC", "USDT");
    const CurrencyPair btc_usd("BTC", "USD");
    bybit.reply("/v5/order/cancel", bybit_ok(R"({"orderId":"1","orderLinkId":""})"));
    bybit.reply("/v5/order/cancel-all", bybit_ok(R"({"list":[],"success":"1"})"));
    // The answer names a next cursor but lists nothing. The rows that read open orders still
    // expect a single request, so a cursor on a page that is not full is not followed.
    bybit.reply("/v5/order/realtime", bybit_ok(R"({"nextPageCursor":"n","category":"spot","list":[]})"));
    bybit.reply("/v5/position/list", bybit_ok(R"({"nextPageCursor":"","category":"inverse","list":[]})"));
    // One set of extras goes to three calls that treat it differently: the spot cancel keeps
    // orderFilter, the inverse cancel keeps none and the inverse cancel-all keeps orderFilter and
    // baseCoin. The category "linear" is there to show that a caller cannot redirect a client to
    // another market.
    const ExtraParams filters{{"orderFilter", "x"}, {"baseCoin", "BTC"}, {"category", "linear"}};
    struct Row {
        std::string name;
        std::function<bool()> call;
        std::string path;
        std::string query;
        std::string body;
    };
    const Row rows[] = {
        {"spot cancel keeps only the order filter",
         [&] {
             return run(spot.cancel_order({btc_usdt, zv_core::ExchangeOrderId("1"), filters})).has_value();
         },
         "/v5/order/cancel", "", R"({"category":"spot","orderFilter":"x","orderId":"1","symbol":"BTCUSDT"})"},
        {"inverse cancel reads no extra parameter",
         [&] {
             return run(inverse.cancel_order({btc_usd, zv_core::ClientOrderId("abc"), filters})).has_value();
         },
         "/v5/order/cancel", "", R"({"category":"inverse","orderLinkId":"abc","symbol":"BTCUSD"})"},
        {"inverse cancel-all copies the filters",
         [&] { return run(inverse.cancel_all_orders(btc_usd, filters)).has_value(); }, "/v5/order/cancel-all", "",
         R"({"baseCoin":"BTC","category":"inverse","orderFilter":"x","symbol":"BTCUSD"})"},
        {"spot open orders: one page, listed keys only",
         [&] {
             // The key "foo" is dropped without an error, while limit and cursor pass. The query
             // comes out sorted by key, whatever the order in the extras.
             return run(spot.get_open_orders(btc_usdt, ExtraParams{{"limit", "20"}, {"cursor", "abc"}, {"foo", "1"}}))
                 .has_value();
         },
         "/v5/order/realtime", "category=spot&cursor=abc&limit=20&symbol=BTCUSDT", ""},
        {"inverse open orders without a symbol: asked once, naming no coin",
         [&] { return run(inverse.get_open_orders(std::nullopt, std::nullopt)).has_value(); }, "/v5/order/realtime",
         "category=inverse", ""},
        {"inverse positions pass limit unchecked",
         [&] {
             // A limit of 500 passes here, although the open-orders call refuses 51 in the test of
             // refused arguments. The key orderId is not one that positions take, so it is
             // dropped.
             return run(inverse.get_open_positions(std::nullopt, ExtraParams{{"limit", "500"}, {"orderId", "1"}}))
                 .has_value();
         },
         "/v5/position/list", "category=inverse&limit=500", ""},  // inverse lists need no coin
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share paths, so the count is taken before each call and has to grow by exactly one.
        // This also catches a call that quietly asks twice.
        const std::size_t before = sent_to(row.path);
        ASSERT_TRUE(row.call());
        auto sent = bybit.requests_to(row.path);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(korvane_test::target_query(sent.back().target), row.query);
        EXPECT_EQ(sent.back().body, row.body);
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// On spot Bybit's cancels without a filter reach the ordinary orders only ("Order"): a stop's id
// is found with "StopOrder", and cancel-all takes a call per filter, failing if any fails.
TEST_F(BybitMarketClientsTest, SpotCancelsReachTheStopsToo) {
    const SpotClient& spot = make<SpotClient>();
    const CurrencyPair btc_usdt("BTC", "USDT");
    // Reads the filter a cancel was sent with and reports a missing one as "Order", the kind Bybit
    // then assumes. The value is copied into a string because the parsed body it points into ends
    // with this function.
    const auto filter_of = [](const RecordedRequest& request) {
        auto body = base::json::parse(request.body);
        const base::json::Value* filter = body ? body->find("orderFilter") : nullptr;
        return filter && filter->as_string() ? std::string(*filter->as_string()) : std::string("Order");
    };
    // Plays Bybit's matching by kind: "stop-1" is found only under StopOrder and "plain-1" only
    // under the ordinary filter. Any other pairing gets error 170213, which is the answer that
    // makes the client try the stops.
    bybit.route("/v5/order/cancel", [&](const RecordedRequest& request) {
        const bool stop = request.body.find(R"("orderId":"stop-1")") != std::string::npos;
        const bool plain = request.body.find(R"("orderId":"plain-1")") != std::string::npos;
        const std::string filter = filter_of(request);
        if ((stop && filter == "StopOrder") || (plain && filter == "Order"))
            return MockReply::text(200, bybit_ok(R"({"orderId":"1","orderLinkId":""})"));
        return MockReply::text(200, bybit_error(170213, "Order does not exist."));
    });
    // The route below holds this by reference, so setting it later changes the answers without
    // registering the route again.
    bool stops_refused = false;
    bybit.route("/v5/order/cancel-all", [&](const RecordedRequest& request) {
        if (stops_refused && filter_of(request) == "StopOrder")
            return MockReply::text(200, bybit_error(10001, "params error: refused"));
        return MockReply::text(200, bybit_ok(R"({"list":[],"success":"1"})"));
    });
    // Lists the filters sent to a path from a given request on. The calls below pass a running
    // total: the plain cancel uses one request, the stop two, the unknown id two, so the cancel
    // with a named filter starts at index 5.
    const auto filters_sent = [&](const std::string& path, std::size_t from) {
        std::vector<std::string> filters;
        const auto sent = bybit.requests_to(path);
        for (std::size_t i = from; i < sent.size(); ++i) filters.push_back(filter_of(sent[i]));
        return filters;
    };
    using Filters = std::vector<std::string>;

    auto cancelled = run(spot.cancel_order({btc_usdt, zv_core::ExchangeOrderId("plain-1"), std::nullopt}));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(filters_sent("/v5/order/cancel", 0), (Filters{"Order"}));
    cancelled = run(spot.cancel_order({btc_usdt, zv_core::ExchangeOrderId("stop-1"), std::nullopt}));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(filters_sent("/v5/order/cancel", 1), (Filters{"Order", "StopOrder"}));
    // An id that neither kind holds costs both requests, and the caller then sees Bybit's own
    // "does not exist" text.
    cancelled = run(spot.cancel_order({btc_usdt, zv_core::ExchangeOrderId("gone"), std::nullopt}));
    ASSERT_FALSE(cancelled);
    EXPECT_NE(cancelled.error().to_string().find("Order does not exist."), std::string::npos);
    EXPECT_EQ(filters_sent("/v5/order/cancel", 3), (Filters{"Order", "StopOrder"}));
    // A filter the caller names is the only one asked.
    cancelled = run(spot.cancel_order(
        {btc_usdt, zv_core::ExchangeOrderId("stop-1"), ExtraParams{{"orderFilter", "tpslOrder"}}}));
    // The mock holds "stop-1" under StopOrder only, so the cancel fails under the caller's filter.
    // The client must respect the choice and not fall back to other kinds.
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(filters_sent("/v5/order/cancel", 5), (Filters{"tpslOrder"}));

    // Cancel-all does not stop at the first success as a single cancel does: it sends one call for
    // each of the five kinds, in this order.
    ASSERT_TRUE(run(spot.cancel_all_orders(btc_usdt, std::nullopt)));
    EXPECT_EQ(filters_sent("/v5/order/cancel-all", 0),
              (Filters{"Order", "tpslOrder", "StopOrder", "OcoOrder", "BidirectionalTpslOrder"}));
    stops_refused = true;
    auto all = run(spot.cancel_all_orders(btc_usdt, std::nullopt));
    // Four of the five calls still succeed here. Reporting success would let the caller believe
    // that no order rests while the stops are still live.
    ASSERT_FALSE(all) << "the stops were not cancelled";
    EXPECT_NE(all.error().to_string().find("params error: refused"), std::string::npos) << all.error().to_string();
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// On spot an order's update is looked up among the plain orders first (GET /v5/order/realtime,
// the same with openOnly 1, GET /v5/order/history), then, where none holds its client id, among
// the stops alone ("orderFilter" StopOrder): an untriggered stop's update, on spot.
TEST_F(BybitMarketClientsTest, ASpotOrdersUpdateIsLookedUpAmongTheStopsToo) {
    Built<SpotClient> built = try_build<SpotClient>();
    ASSERT_EQ(built.error, "");
    // The order look-up belongs to the unified client, which takes the plain one over by move. The
    // object left behind in built must not be used after this line.
    bybit::rest::UnifiedV5Client<bybit::rest::SpotMarket> spot(std::move(*built.client));
    // An untriggered sell stop as Bybit lists it. Its client id "c1" is what the look-up asks for.
    // Order type Limit with trigger price 30000 and triggerDirection 1 is what has to be read back
    // as a stop-limit order that waits for a rise to 30000.
    const std::string stop =
        R"({"orderId":"s1","orderLinkId":"c1","blockTradeId":"","symbol":"BTCUSDT","price":"30100","qty":"0.5",)"
        R"("side":"Sell","isLeverage":"0","positionIdx":0,"orderStatus":"Untriggered","cancelType":"UNKNOWN",)"
        R"("rejectReason":"EC_NoError","avgPrice":"","leavesQty":"0.5","leavesValue":"15050","cumExecQty":"0",)"
        R"("cumExecValue":"0","cumExecFee":"0","timeInForce":"GTC","orderType":"Limit","stopOrderType":"Stop",)"
        R"("orderIv":"","triggerPrice":"30000","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"",)"
        R"("triggerDirection":1,"triggerBy":"LastPrice","lastPriceOnCreated":"29000","reduceOnly":false,)"
        R"("closeOnTrigger":false,"createdTime":"1700000000000","updatedTime":"1700000000001"})";
    const auto page = [](const std::string& list) {
        return MockReply::text(200, bybit_ok(R"({"category":"spot","nextPageCursor":"","list":[)" + list + "]}"));
    };
    // Gives the stop only to a query that has the StopOrder filter and no openOnly. The three
    // look-ups before it find empty pages, which forces the client through its whole sequence.
    bybit.route("/v5/order/realtime", [&](const RecordedRequest& request) {
        return page(request.target.find("orderFilter=StopOrder") != std::string::npos &&
                            request.target.find("openOnly") == std::string::npos
                        ? stop
                        : "");
    });
    bybit.route("/v5/order/history", [&](const RecordedRequest&) { return page(""); });
    auto update = run(spot.get_order_update(CurrencyPair("BTC", "USDT"), "c1"));
    ASSERT_TRUE(update) << update.error().to_string();
    // Keeps the GET requests apart from the instrument fetch, so the list below holds the look-ups
    // alone, in the order they were sent. The order matters: the ordinary orders are the common
    // case and are asked first.
    std::vector<std::string> look_ups;
    for (const auto& request : bybit.requests())
        if (request.method == "GET" && korvane_test::target_path(request.target) != "/v5/market/instruments-info")
            look_ups.push_back(request.target);
    EXPECT_EQ(look_ups, (std::vector<std::string>{
                            "/v5/order/realtime?category=spot&orderLinkId=c1&symbol=BTCUSDT",
                            "/v5/order/realtime?category=spot&openOnly=1&orderLinkId=c1&symbol=BTCUSDT",
                            "/v5/order/history?category=spot&orderLinkId=c1&symbol=BTCUSDT",
                            "/v5/order/realtime?category=spot&orderFilter=StopOrder&orderLinkId=c1&symbol=BTCUSDT"}));
    EXPECT_EQ(update->status, zv_core::OrderStatus::Untriggered);
    // The direction comes from triggerDirection and not from the side. This is a sell with
    // direction 1, so a reader that guessed Down from the side would fail here.
    EXPECT_EQ(update->order_type, OrderType::stop_limit(zv_core::Direction::Up, 30000));
    EXPECT_DOUBLE_EQ(update->filled_size, 0);
    EXPECT_DOUBLE_EQ(update->size, 0.5);
    EXPECT_EQ(update->side, OrderSide::Sell);
    EXPECT_EQ(update->client_order_id, "c1");
    EXPECT_EQ(update->exchange_order_id, "s1");
    // The plain client and the wrapper have to agree on the market that the update is reported
    // for.
    EXPECT_EQ(update->exchange, Exchange::BybitSpot);
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// Bybit answers a cancel-all with the orders it names and "success": "1" when it cancelled them,
// "0" when it failed. On every v5 market anything but "1" fails the call, naming those orders.
TEST_F(BybitMarketClientsTest, ACancelAllIsDoneOnlyWhenBybitAnswersSuccess) {
    // SetUp serves no linear instrument, and the linear client fetches its instruments while it is
    // being created, so this line must come before the first call in markets.
    bybit.serve_instruments("linear", {korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1")});
    const CurrencyPair btc_usdt("BTC", "USDT");
    const CurrencyPair btc_usd("BTC", "USD");
    using Call = std::function<std::optional<std::string>()>;  // the error, none when done
    // Turns any market's result into its error text, or none when the call succeeded, so clients
    // of different types fit in one table. It is generic because the result types need not be the
    // same.
    const auto outcome = [&](auto result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error().to_string();
    };
    const std::vector<std::pair<std::string, Call>> markets{
        {"spot", [&] { return outcome(run(make<SpotClient>().cancel_all_orders(btc_usdt, std::nullopt))); }},
        {"spot margin", [&] { return outcome(run(make<SpotMarginClient>().cancel_all_orders(btc_usdt, std::nullopt))); }},
        {"linear", [&] { return outcome(run(make<LinearClient>().cancel_all_orders(btc_usdt, std::nullopt))); }},
        {"inverse", [&] { return outcome(run(make<InverseClient>().cancel_all_orders(btc_usd, std::nullopt))); }},
        {"option", [&] { return outcome(run(make<OptionClient>().cancel_all_orders(btc_usdt, std::nullopt))); }},
    };
    struct Answer {
        std::string result;
        std::optional<std::string> error;  // a part of the error's text; none when done
    };
    // The third answer shows how a failed order is named: by its order id, or by its link id where
    // the order id is empty, which gives "o1, l2". With nothing listed the message ends after "not
    // cancelled". The last two answers have no "success" member, and then the call counts as done.
    const Answer answers[] = {
        {R"({"list":[{"orderId":"o1","orderLinkId":"l1"}],"success":"1"})", std::nullopt},
        {R"({"list":[],"success":"1"})", std::nullopt},
        {R"({"list":[{"orderId":"o1","orderLinkId":"l1"},{"orderId":"","orderLinkId":"l2"}],"success":"0"})",
         R"(Bybit answered success "0"; orders not cancelled: o1, l2)"},
        {R"({"list":[],"success":"0"})", R"(Bybit answered success "0"; orders not cancelled)"},
        // Without "success" the list is what Bybit cancelled.
        {R"({"list":[{"orderId":"o1","orderLinkId":"l1"}]})", std::nullopt},
        {R"({"list":[]})", std::nullopt},
    };
    for (const Answer& answer : answers) {
        // Replaces the answer for all markets at once. Spot sends several calls for one
        // cancel-all, and each of them gets this same answer.
        bybit.reply("/v5/order/cancel-all", bybit_ok(answer.result));
        for (const auto& [market, call] : markets) {
            SCOPED_TRACE(market + " answered " + answer.result);
            const std::optional<std::string> error = call();
            if (!answer.error) {
                EXPECT_FALSE(error) << *error;
                continue;
            }
            ASSERT_TRUE(error) << "reported done";
            // Looks for a part of the text because a market may put words of its own before it.
            // Spot, for one, names the filter that failed.
            EXPECT_NE(error->find(*answer.error), std::string::npos) << *error;
        }
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// Spot cancels one kind of order a call: every kind Bybit documents is asked, each call is sent
// even after one failed, and the whole fails naming the kind that was not cancelled.
TEST_F(BybitMarketClientsTest, SpotCancelAllReachesEveryKindOfOrderAndSendsEveryCall) {
    // From here the mock keeps a book: placements add to it and cancel-alls remove from it. The
    // test can then check which orders are left, and not only which calls were sent.
    bybit.serve_order_book();
    const CurrencyPair btc_usdt("BTC", "USDT");
    const SpotClient& spot = make<SpotClient>();
    ASSERT_TRUE(run(spot.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 100))));
    ASSERT_TRUE(run(spot.place_order(order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.5, 200,
                                           ExtraParams{{"orderFilter", "tpslOrder"}, {"triggerPrice", "190"}}))));
    ASSERT_TRUE(run(spot.place_order(order(btc_usdt, OrderSide::Buy, OrderType::stop_limit(zv_core::Direction::Up, 150),
                                           0.5, 151, ExtraParams{{"stop_price", "150"}, {"market_price", "100"}}))));
    // These two kinds are put straight into the book, as is an ordinary order of another symbol.
    // The ordinary kind therefore starts with two entries, one for BTCUSDT and one for ETHUSDT,
    // and the other kinds with one each.
    bybit.rest_orders("spot", "BTCUSDT", "OcoOrder", 1);
    bybit.rest_orders("spot", "BTCUSDT", "BidirectionalTpslOrder", 1);
    bybit.rest_orders("spot", "ETHUSDT", "Order", 1);
    for (const char* kind : {"Order", "tpslOrder", "StopOrder", "OcoOrder", "BidirectionalTpslOrder"})
        ASSERT_EQ(bybit.book_ids("spot", kind).size(), std::string_view(kind) == "Order" ? 2u : 1u) << kind;

    // Ordinary orders are the first kind asked. Failing that one is the hardest case, as a client
    // that stopped at the first error would leave the other four kinds untouched.
    bybit.fail_cancel_all("Order", bybit_error(10016, "Server error."));
    auto all = run(spot.cancel_all_orders(btc_usdt, std::nullopt));
    ASSERT_FALSE(all) << "the ordinary orders were not cancelled";
    EXPECT_EQ(all.error().to_string(),
              "Type: Unknown Message: Cancel all orders failed for orderFilter Order: Server error. Code Some(10016)");
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel-all").size(), 5u);
    // Still two: the BTCUSDT order because its call failed, and the ETHUSDT order because the
    // cancel never concerned it.
    EXPECT_EQ(bybit.book_ids("spot", "Order").size(), 2u);
    for (const char* kind : {"tpslOrder", "StopOrder", "OcoOrder", "BidirectionalTpslOrder"})
        EXPECT_TRUE(bybit.book_ids("spot", kind).empty()) << kind;
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// Bybit cancels at most 500 futures orders a call, chosen at random: a full answer is followed by
// another call until one answers fewer; a market that stays full past the bound fails.
TEST_F(BybitMarketClientsTest, FuturesCancelAllAsksAgainWhileAnAnswerIsFull) {
    bybit.serve_order_book();
    const CurrencyPair btc_usd("BTC", "USD");
    const InverseClient& inverse = make<InverseClient>();
    // With the three stops, 1103 orders of BTCUSD rest. At 500 a call the answers name 500, 500
    // and 103, and the third, being short, ends the loop after three calls.
    bybit.rest_orders("inverse", "BTCUSD", "Order", 1100);
    bybit.rest_orders("inverse", "BTCUSD", "StopOrder", 3);
    bybit.rest_orders("inverse", "ETHUSD", "Order", 2);
    auto all = run(inverse.cancel_all_orders(btc_usd, std::nullopt));
    ASSERT_TRUE(all) << all.error().to_string();
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel-all").size(), 3u);
    EXPECT_TRUE(bybit.book_ids("inverse", "StopOrder").empty());
    EXPECT_EQ(bybit.book_ids("inverse", "Order").size(), 2u) << "another symbol's orders stay";

    std::string full;
    // Builds an answer with 500 orders, exactly a full one. The mock repeats it for every call, so
    // the client never sees a short answer and has to stop at its own bound.
    for (int i = 0; i < 500; ++i) full += fmt::format(R"({}{{"orderId":"x{}","orderLinkId":""}})", i ? "," : "", i);
    bybit.reply("/v5/order/cancel-all", bybit_ok(R"({"list":[)" + full + R"(],"success":"1"})"));
    all = run(inverse.cancel_all_orders(btc_usd, std::nullopt));
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().to_string().find("Orders may remain open: each of 20 cancel-all calls cancelled 500"),
              std::string::npos)
        << all.error().to_string();
    // The three calls of the first cancel-all and the twenty of the second. Without a bound this
    // market would keep the client asking for ever.
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel-all").size(), 23u);
}

// Checks every refusal by its full text and then, once for all rows, that no operation reached the
// mock. The clients are built up front, so the instrument fetches are over by the time the rows
// run.
TEST_F(BybitMarketClientsTest, RefusedArgumentsSendNothing) {
    const OptionClient& option = make<OptionClient>();
    const InverseClient& inverse = make<InverseClient>();
    const SpotClient& spot = make<SpotClient>();
    const CurrencyPair btc_usdt("BTC", "USDT");
    // Takes the extras by value and returns the changed copy, so btc_call stays as it is for the
    // other rows.
    auto with = [](ExtraParams extras, std::string key, std::string value) {
        extras[std::move(key)] = std::move(value);
        return extras;
    };
    // Complete except for the new client order id, so the first replace row can fail only for
    // that. Rows that need more copy it and fill it in.
    zv_core::ReplaceOrderRequest spot_replace;
    spot_replace.currency_pair = btc_usdt;
    spot_replace.quantity = 0.5;
    spot_replace.price = 100;

    struct Row {
        std::string name;
        std::function<std::string()> error;
        std::string expected;
    };
    const Row rows[] = {
        {"unlisted option",
         [&] {
             // A strike of 99999 gives a well-formed name that is not among the fetched
             // instruments. The message shows the name in the form of a pair: the base coin, then
             // the rest of the option's name as the quote.
             return run(option.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 1, 5,
                                                 with(btc_call, "option_price", "99999"))))
                 .error()
                 .to_string();
         },
         R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "5JAN25-99999-C" })"},
        {"unknown option type",
         [&] {
             return run(option.cancel_order(
                            {btc_usdt, zv_core::ExchangeOrderId("1"), with(btc_call, "option_type", "x")}))
                 .error()
                 .to_string();
         },
         R"(Invalid option_type value: "x", must be one of c, call, p, put)"},
        {"option date that is no millisecond count",
         [&] {
             return run(option.get_open_positions(btc_usdt, with(btc_call, "option_delivery_date", "5.5")))
                 .error()
                 .to_string();
         },
         R"(Invalid delivery date "5.5": expected whole milliseconds)"},
        {"spot replace without a new client order id",
         [&] { return run(spot.replace_order(spot_replace)).error().to_string(); }, "new_client_order_id is required!"},
        {"spot replace whose new order is out of bounds",
         [&] {
             // Spot replaces by cancelling the old order and then placing a new one. The new order
             // must therefore be checked before the cancel goes out; checked later, a quantity of
             // 1000 against a limit of 100 would cost the caller the old order.
             auto r = spot_replace;
             r.quantity = 1000;
             r.extra_params = ExtraParams{{"new_client_order_id", "n1"}};
             return run(spot.replace_order(r)).error().to_string();
         },
         "The quantity is invalid: 1000.0, limit quantity must be within: 0.0001, and: 100.0 or market quantity must "
         "be "
         "within: 1.0, and: 100000.0 "},
        {"option stop: Bybit's option market has no conditional orders",
         [&] {
             return run(option.place_order(order(btc_usdt, OrderSide::Buy,
                                                 OrderType::stop_limit(zv_core::Direction::Up, 10), 1, 5, btc_call)))
                 .error()
                 .to_string();
         },
         "Invalid order type: StopLimit { trigger_direction: Up, trigger_price: 10.0 }, BybitOption has no "
         "conditional (stop) orders"},
        {"spot maker order: no Bybit order type",
         [&] {
             return run(spot.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit_maker(), 0.5, 100)))
                 .error()
                 .to_string();
         },
         "Invalid order type: LimitMaker"},
        {"a member Bybit's create order does not document",
         [&] {
             // Bybit's name for this is takeProfit. Dropping the unknown key instead would place
             // the order without the protection its caller asked for, so it is refused.
             return run(inverse.place_order(order(CurrencyPair("BTC", "USD"), OrderSide::Buy, OrderType::market(), 5, 0,
                                                  ExtraParams{{"take_profit", "31000"}})))
                 .error()
                 .to_string();
         },
         R"(The extra parameter "take_profit" is not accepted: Bybit's create-order request has no such member)"},
        {"a buy price that the tick takes to zero",
         [&] {
             // A buy price is cut down to the tick, and 0.004 on a tick of 0.01 becomes 0. The
             // check has to follow the rounding, since 0.004 itself is above zero.
             return run(spot.place_order(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 0.004)))
                 .error()
                 .to_string();
         },
         "The price is invalid: 0.004 (0.0 on the instrument's tick 0.01), a limit order needs a price above zero"},
        {"inverse take-profit that is no finite number",
         [&] {
             // The text "inf" can be read as a floating-point number, so a parser alone would let
             // it pass. JSON has no way to write infinity, so it is refused for not being finite.
             return run(inverse.place_order(order(CurrencyPair("BTC", "USD"), OrderSide::Buy, OrderType::market(), 5, 0,
                                                  ExtraParams{{"takeProfit", "inf"}})))
                 .error()
                 .to_string();
         },
         R"(Unable to parse takeProfit value: "inf", error: value is not a finite number)"},
        // How the extra-parameter messages show the caller's value and the 1-or-2 reason differs
        // per market: an option order words them as a linear one, an option batch entry quotes
        // the value only, inverse and spot quote both.
        {"option trigger direction out of range",
         [&] {
             // The value 3 is a valid number outside the two directions, while "x" in the next row
             // is no number at all. The two failures give different reasons.
             return run(option.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 1, 0,
                                                 with(btc_call, "triggerDirection", "3"))))
                 .error()
                 .to_string();
         },
         "Unable to parse triggerDirection value: 3, error: value must be 1 or 2"},
        {"option trigger direction that is no number",
         [&] {
             return run(option.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 1, 0,
                                                 with(btc_call, "triggerDirection", "x"))))
                 .error()
                 .to_string();
         },
         "Unable to parse triggerDirection value: x, error: invalid digit found in string"},
        {"option take-profit that is no number",
         [&] {
             return run(option.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 1, 0,
                                                 with(btc_call, "takeProfit", "abc"))))
                 .error()
                 .to_string();
         },
         "Unable to parse takeProfit value: abc, error: invalid float literal"},
        {"option batch trigger direction out of range",
         [&] {
             std::vector<zv_core::OrderRequest> batch{order(btc_usdt, OrderSide::Buy, OrderType::market(), 1, 0,
                                                            with(btc_call, "triggerDirection", "3"))};
             return run(option.place_batch_order(batch)).error().to_string();
         },
         "Unable to parse triggerDirection value: 3, error: value must be 1 or 2"},
        {"option batch mmp that is no flag",
         [&] {
             // Flags are taken in lower case only, so "TRUE" is refused and not read as true.
             std::vector<zv_core::OrderRequest> batch{
                 order(btc_usdt, OrderSide::Buy, OrderType::market(), 1, 0, with(btc_call, "mmp", "TRUE"))};
             return run(option.place_batch_order(batch)).error().to_string();
         },
         R"(Unable to parse mmp value: "TRUE", error: provided string was not `true` or `false`)"},
        {"inverse trigger direction out of range",
         [&] {
             return run(inverse.place_order(order(CurrencyPair("BTC", "USD"), OrderSide::Buy, OrderType::market(), 5, 0,
                                                  ExtraParams{{"triggerDirection", "3"}})))
                 .error()
                 .to_string();
         },
         R"(Unable to parse triggerDirection value: 3, error: "value must be 1 or 2")"},
        {"spot trigger direction that is no number",
         [&] {
             return run(spot.place_order(order(btc_usdt, OrderSide::Sell, OrderType::market(), 1, 100,
                                               ExtraParams{{"triggerDirection", "x"}})))
                 .error()
                 .to_string();
         },
         R"(Unable to parse triggerDirection value: "x", error: invalid digit found in string)"},
        {"spot stop-market buy beyond the quantity bounds: sized in the base coin as any spot order",
         [&] {
             // The order type and the trigger are acceptable, so the quantity is what fails. It is
             // compared as a count of BTC, as for any spot order, and the message shows it as
             // 1e300.
             return run(spot.place_order(order(btc_usdt, OrderSide::Buy,
                                               OrderType::stop_market(zv_core::Direction::Up, 1e10), 1e300, 0)))
                 .error()
                 .to_string();
         },
         "The quantity is invalid: 1e300, limit quantity must be within: 0.0001, and: 100.0 or market quantity must be "
         "within: 1.0, and: 100000.0 "},
        {"spot market buy at a price that is no number",
         [&] {
             // A spot market buy does not send its price, but the amount, quantity times price, is
             // still checked. A price that is not a number makes that product not a number as
             // well.
             return run(spot.place_order(order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.5, NAN)))
                 .error()
                 .to_string();
         },
         "The market buy amount is invalid: quantity 0.5 times price NaN is not a finite number"},
        {"bad limit",
         [&] {
             // One above the highest limit allowed, so the row pins the upper end of the range.
             return run(inverse.get_open_orders(std::nullopt, ExtraParams{{"limit", "51"}})).error().to_string();
         },
         "Invalid limit request params input, must within 1 to 50!"},
        {"bad openOnly",
         [&] {
             return run(spot.get_open_orders(std::nullopt, ExtraParams{{"openOnly", "3"}})).error().to_string();
         },
         "Invalid openOnly request params input, only 0,1,2 are valid!"},
        {"missing account type",
         [&] {
             return run(option.get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt)).error().to_string();
         },
         "Account type is required!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.error(), row.expected);
    }
    // Building the clients did send fetches, which operations_sent() leaves out. What has to stay
    // at zero is everything else.
    EXPECT_EQ(operations_sent(), 0u);
}

// ---- other operations -----------------------------------------------------------------------------

TEST_F(BybitMarketClientsTest, OptionOperationsNameTheOption) {
    const OptionClient& option = make<OptionClient>();
    const CurrencyPair btc_usdt("BTC", "USDT");
    bybit.reply("/v5/order/amend", bybit_ok(R"({"orderId":"o1","orderLinkId":""})"));
    bybit.reply("/v5/order/cancel-all", bybit_ok(R"({"list":[],"success":"1"})"));
    bybit.reply("/v5/order/create-batch", bybit_ok(R"({"list":[]})"));

    // Used twice: once alone and once as the only entry of a batch. Both bodies must show the same
    // rounding, with the quantity 1.239 cut down to 1.23. The baseCoin extra has to survive beside
    // the three keys that name the option, which turn into the symbol.
    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usdt;
    amend.order_id = zv_core::ExchangeOrderId("o1");
    amend.quantity = 1.239;
    amend.price = 25;
    amend.extra_params = btc_call;
    (*amend.extra_params)["baseCoin"] = "BTC";
    auto amended = run(option.replace_order(amend));
    ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
    EXPECT_EQ(amended->symbol, "BTC-5JAN25-100000-C");
    EXPECT_EQ(
        bybit.requests_to("/v5/order/amend")[0].body,
        R"({"baseCoin":"BTC","category":"option","orderId":"o1","price":"25","qty":"1.23","symbol":"BTC-5JAN25-100000-C"})");

    // Without extras there is no option to name, so the symbol keeps its empty places: "BTC---".
    // The cancel batch further down sends the same form.
    ASSERT_TRUE(run(option.cancel_all_orders(btc_usdt, std::nullopt)).has_value());
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel-all")[0].body, R"({"category":"option","symbol":"BTC---"})");

    // A batch is one request with one set of headers, so the broker code given on an entry moves
    // to the header of the whole batch and leaves the entry itself.
    std::vector<zv_core::OrderRequest> batch{order(btc_usdt, OrderSide::Sell, OrderType::market(), 1, 0, btc_call)};
    (*batch[0].extra_params)["Referer"] = "broker-1";
    ASSERT_TRUE(run(option.place_batch_order(batch)).has_value());
    const RecordedRequest sent = bybit.requests_to("/v5/order/create-batch")[0];
    EXPECT_EQ(
        sent.body,
        R"({"category":"option","request":[{"orderType":"Market","positionIdx":"0","qty":"1","reduceOnly":false,"side":"Sell","symbol":"BTC-5JAN25-100000-C","timeInForce":"IOC"}]})");
    EXPECT_EQ(sent.header("Referer"), "broker-1");

    bybit.reply("/v5/order/cancel-batch", bybit_ok(R"({"list":[]})"));
    bybit.reply("/v5/order/amend-batch", bybit_ok(R"({"list":[]})"));
    // Entries inside a batch carry no category of their own; it stands once, beside the list. The
    // client order id leaves as orderLinkId, as in a single cancel.
    std::vector<zv_core::CancelOrderRequest> cancels{{btc_usdt, zv_core::ClientOrderId("a1"), std::nullopt}};
    ASSERT_TRUE(run(option.cancel_batch_order(cancels)).has_value());
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel-batch")[0].body,
              R"({"category":"option","request":[{"orderLinkId":"a1","symbol":"BTC---"}]})");
    std::vector<zv_core::ReplaceOrderRequest> amends{amend};
    ASSERT_TRUE(run(option.replace_batch_order(amends)).has_value());
    EXPECT_EQ(bybit.requests_to("/v5/order/amend-batch")[0].body,
              R"({"category":"option","request":[{"baseCoin":"BTC","orderId":"o1","price":"25","qty":"1.23","symbol":"BTC-5JAN25-100000-C"}]})");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

TEST_F(BybitMarketClientsTest, OptionOpenOrdersStopOnAnEmptyCursor) {
    const OptionClient& option = make<OptionClient>();
    std::string list;
    // Twenty orders make a full page, which on its own would be a reason to ask for the next one.
    // The empty cursor must end the listing all the same.
    for (int i = 0; i < 20; ++i) list += fmt::format("{}{}", i ? "," : "", open_order("BTC-5JAN25-100000-C", i));
    bybit.reply("/v5/order/realtime",
                bybit_ok(fmt::format(R"({{"nextPageCursor":"","category":"option","list":[{}]}})", list)));
    auto orders = run(option.get_open_orders(CurrencyPair("BTC", "USDT"), btc_call));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(orders->size(), 20u);
    auto sent = bybit.requests_to("/v5/order/realtime");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v5/order/realtime?category=option&symbol=BTC-5JAN25-100000-C");
}

TEST_F(BybitMarketClientsTest, InverseOpenOrdersFollowTheCursorAndSpotReadsItsOrderBook) {
    const InverseClient& inverse = make<InverseClient>();
    std::string list;
    for (int i = 0; i < 20; ++i) list += fmt::format("{}{}", i ? "," : "", open_order("BTCUSD", i));
    // The mock gives this same page to every request, so the cursor never runs out. The client has
    // to notice that the second page brings nothing new, or it would go on asking without end.
    bybit.reply("/v5/order/realtime",
                bybit_ok(fmt::format(R"({{"nextPageCursor":"more","category":"inverse","list":[{}]}})", list)));
    auto orders = run(inverse.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    // Forty records were received and twenty are reported, since both pages hold the same ids.
    EXPECT_EQ(orders->size(), 20u);
    EXPECT_EQ((*orders)[0].exchange, Exchange::BybitInverse);
    // The full page's cursor is followed; its answer, the same page again, ends the listing and
    // lists no order twice.
    auto pages = bybit.requests_to("/v5/order/realtime");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].target, "/v5/order/realtime?category=inverse&cursor=more");

    const SpotClient& spot = make<SpotClient>();
    bybit.reply(
        "/v5/market/orderbook",
        bybit_ok(
            R"({"s":"BTCUSDT","b":[["100.5","2"]],"a":[["101","1.5"],["102","3"]],"u":7,"ts":1700000000000,"seq":1})"));
    // The caller's limit does not reach the request: the target checked below holds only the
    // category and the symbol.
    auto book = run(spot.get_order_book_snapshot(CurrencyPair("BTC", "USDT"), ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(book->symbol, CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(book->asks.size(), 2u);
    EXPECT_EQ(book->exchange, Exchange::BybitSpot);
    EXPECT_EQ(bybit.requests_to("/v5/market/orderbook")[0].target, "/v5/market/orderbook?category=spot&symbol=BTCUSDT");
}

TEST_F(BybitMarketClientsTest, SpotReplaceCancelsThenPlacesAndReportsALostOrder) {
    const SpotClient& spot = make<SpotClient>();
    bybit.reply("/v5/order/cancel", bybit_ok(R"({"orderId":"old","orderLinkId":""})"));
    bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"new","orderLinkId":"n1"})"));
    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = CurrencyPair("BTC", "USDT");
    replace.order_id = zv_core::ExchangeOrderId("old");
    replace.quantity = 0.5;
    replace.price = 100;
    // The extras steer the new order and not the cancel. The new client order id becomes its
    // orderLinkId, order_type makes it a market order and orderFilter goes along with it, while
    // the cancel body below carries no filter.
    replace.extra_params = ExtraParams{{"new_client_order_id", "n1"}, {"order_type", "MARKET"}, {"orderFilter", "x"}};
    auto replaced = run(spot.replace_order(replace));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
    EXPECT_EQ(replaced->exchange_order_id.value, "new");
    auto sent = bybit.requests();
    // The instrument fetch, the cancel and the placement, in that order. Placing first would let
    // both orders rest at once and tie up balance twice.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].body, R"({"category":"spot","orderId":"old","symbol":"BTCUSDT"})");
    EXPECT_EQ(
        sent[2].body,
        R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"x","orderLinkId":"n1","orderType":"Market","positionIdx":"0","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT"})");

    // Has to exist before the failing call, as it collects only what is logged while it lives.
    base::log::ScopedCapture capture(base::log::Level::Error);
    // The cancel still succeeds, so the old order is gone when the new one is refused. The error
    // keeps Bybit's code 170131 and adds that the order was lost, and the log names it too,
    // because the caller now holds no order at all.
    bybit.reply("/v5/order/create", bybit_error(170131, "Insufficient balance."));
    auto lost = run(spot.replace_order(replace));
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().exchange_error()->code, 170131);
    EXPECT_EQ(lost.error().to_string(), "Type: Unknown Message: Order old was cancelled and its replacement was not "
                                        "placed: Insufficient balance. Code Some(170131)");
    auto messages = capture->messages("zv_exchanges::bybit::spot::rest::client");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("old"), std::string::npos);

    // A stop is refused unsent; an id the ordinary orders do not hold (a resting stop's) is not
    // looked for among the stops, and nothing is cancelled or placed.
    const std::size_t before = bybit.requests().size();
    auto stop = replace;
    // A stop type is refused before the cancel, so the resting order is still there afterwards.
    // The request count around the call proves it.
    stop.order_type = OrderType::stop_limit(zv_core::Direction::Up, 120);
    EXPECT_EQ(run(spot.replace_order(stop)).error().to_string(),
              "A spot stop cannot be replaced: cancel it and place the new stop");
    EXPECT_EQ(bybit.requests().size(), before);
    // When the old order cannot be cancelled, the new one must not be placed, or a caller could
    // end up with both.
    bybit.reply("/v5/order/cancel", bybit_error(170213, "Order does not exist."));
    auto resting_stop = run(spot.replace_order(replace));
    ASSERT_FALSE(resting_stop.has_value());
    EXPECT_EQ(resting_stop.error().exchange_error()->code, 170213);
    // One cancel each from the first replace, the lost one and this one; the refused stop sent
    // none. Only the first two went on to place an order, which makes two creates.
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel").size(), 3u) << "one cancel, no stop filter";
    EXPECT_EQ(bybit.requests_to("/v5/order/cancel").back().body,
              R"({"category":"spot","orderId":"old","symbol":"BTCUSDT"})");
    EXPECT_EQ(bybit.requests_to("/v5/order/create").size(), 2u);
}

// The error kind depends on the code alone and not on the market, so callers can handle errors in
// one way everywhere. A code without a kind of its own reads as Unknown and still keeps its number
// and message.
TEST_F(BybitMarketClientsTest, EveryCategoryReadsOneCodeAsOneKind) {
    const zv_core::CancelOrderRequest spot_cancel{CurrencyPair("BTC", "USDT"), zv_core::ExchangeOrderId("1"),
                                                  std::nullopt};
    const zv_core::CancelOrderRequest inverse_cancel{CurrencyPair("BTC", "USD"), zv_core::ExchangeOrderId("1"),
                                                     std::nullopt};
    const std::vector<std::pair<std::int64_t, ExchangeErrorType::Kind>> codes = {
        {10003, ExchangeErrorType::Authentication},
        {110007, ExchangeErrorType::InsufficientFunds},
        {170213, ExchangeErrorType::Unknown},
    };
    for (const auto& [code, kind] : codes) {
        bybit.reply("/v5/order/cancel",
                    R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":"m","result":{},"retExtInfo":{},"time":1})");
        // The bindings are copied in by name because not every compiler lets a lambda capture
        // structured bindings through a default capture. An ASSERT in here leaves only the lambda,
        // so the remaining markets are still checked.
        const auto check = [&, code = code, kind = kind](const char* market, const auto& answer) {
            ASSERT_FALSE(answer.has_value()) << market;
            ASSERT_NE(answer.error().exchange_error(), nullptr) << market << " " << code;
            EXPECT_EQ(answer.error().exchange_error()->error_type.kind(), kind) << market << " " << code;
            EXPECT_EQ(answer.error().exchange_error()->code, code) << market;
            EXPECT_EQ(answer.error().exchange_error()->message, "m") << market;
        };
        check("spot", run(make<SpotClient>().cancel_order(spot_cancel)));
        check("spot margin", run(make<SpotMarginClient>().cancel_order(spot_cancel)));
        check("inverse", run(make<InverseClient>().cancel_order(inverse_cancel)));
    }

    // A gateway's HTML page in place of JSON. It has to end as a parsing error that begins with
    // the fixed prefix; rfind with position 0 tests just that, whatever text follows.
    bybit.reply("/v5/order/cancel", "<html>busy</html>");
    auto unreadable = run(make<SpotMarginClient>().cancel_order(spot_cancel));
    ASSERT_NE(unreadable.error().exchange_error(), nullptr);
    EXPECT_EQ(unreadable.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(unreadable.error().exchange_error()->message.rfind("Unable to parse response.content: ", 0), 0u);
}

TEST_F(BybitMarketClientsTest, UnreadableAnswersNameWhatFailedAsEachMarketDoes) {
    // Inverse positions and the spot order book give the reader's text alone.
    bybit.reply("/v5/position/list", bybit_ok(R"({"category":"inverse","list":"x"})"));
    // The update id is sent as a string where the reader wants a number. The two bad answers fail
    // in different places, which the positions in the messages make visible.
    bybit.reply("/v5/market/orderbook", bybit_ok(R"({"s":"BTCUSDT","b":[],"a":[],"u":"123","ts":1})"));
    auto positions = run(make<InverseClient>().get_open_positions(std::nullopt, std::nullopt));
    auto book = run(make<SpotClient>().get_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt));
    auto option_positions = run(make<OptionClient>().get_open_positions(std::nullopt, std::nullopt));
    struct Row {
        const char* name;
        const bybit::rest::Error* error;
        std::string message;
    };
    // The columns count from the start of the whole answer and not of the result. The envelope
    // puts 36 characters before the result, and the bad value ends 32 characters into it for
    // positions, giving 68, and 38 into it for the order book, giving 74. Any change to the
    // envelope or to these results moves them.
    const Row rows[] = {
        {"inverse positions", &positions.error(),
         R"(invalid type: string "x", expected a sequence at line 1 column 68)"},
        {"spot order book", &book.error(), R"(invalid type: string "123", expected u64 at line 1 column 74)"},
        {"option positions", &option_positions.error(),
         R"(Unable to parse positions: invalid type: string "x", expected a sequence at line 1 column 68)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.error->exchange_error(), nullptr) << row.error->to_string();
        EXPECT_EQ(row.error->exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
        EXPECT_EQ(row.error->exchange_error()->message, row.message);
    }
}

TEST_F(BybitMarketClientsTest, InverseFundingRateAndSpotMarginCollateral) {
    const InverseClient& inverse = make<InverseClient>();
    bybit.reply("/v5/market/tickers", bybit_ok(R"({"category":"inverse","list":[]})"));
    // An empty list leaves no rate to report. The client answers with a parsing error and not with
    // a rate of zero, which would look like a real value.
    auto empty = run(inverse.get_funding_rate(CurrencyPair("BTC", "USD")));
    ASSERT_NE(empty.error().exchange_error(), nullptr);
    EXPECT_EQ(empty.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    bybit.reply(
        "/v5/market/tickers",
        bybit_ok(R"({"category":"inverse","list":[{"symbol":"BTCUSD","lastPrice":"30000","indexPrice":"29990",)"
                 R"("markPrice":"30001","prevPrice24h":"1","price24hPcnt":"0","highPrice24h":"1","lowPrice24h":"1",)"
                 R"("prevPrice1h":"1","openInterest":"1","openInterestValue":"1","turnover24h":"1","volume24h":"1",)"
                 R"("fundingRate":"0.0001","nextFundingTime":"1700006400000","predictedDeliveryPrice":"",)"
                 R"("basisRate":"","deliveryFeeRate":"","deliveryTime":"0","basis":"","ask1Size":"1",)"
                 R"("bid1Price":"1","ask1Price":"1","bid1Size":"1"}]})"));
    auto rate = run(inverse.get_funding_rate(CurrencyPair("BTC", "USD")));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    EXPECT_EQ(rate->symbol, CurrencyPair("BTC", "USD"));
    EXPECT_EQ(rate->exchange, Exchange::BybitInverse);
    EXPECT_EQ(bybit.requests_to("/v5/market/tickers")[1].target, "/v5/market/tickers?category=inverse&symbol=BTCUSD");

    const SpotMarginClient& margin = make<SpotMarginClient>();
    bybit.reply("/v5/account/collateral-info",
                bybit_ok(R"({"list":[)" + collateral("USDT") + "," + collateral("BTC") + "]}"));
    // The answer lists USDT before BTC and has no XYZ. The result follows the order of the
    // request, BTC and then USDT, and an unknown coin is left out without an error, so a caller
    // cannot match results to its list by index.
    auto infos = run(margin.get_spot_margin_info({"BTC", "XYZ", "USDT"}));
    ASSERT_TRUE(infos.has_value()) << infos.error().to_string();
    ASSERT_EQ(infos->size(), 2u);
    EXPECT_EQ((*infos)[0].coin, "BTC");
    EXPECT_EQ((*infos)[1].coin, "USDT");
    EXPECT_EQ((*infos)[0].exchange, Exchange::BybitSpotMargin);
    // The request names no coin, so Bybit sends every coin and the client does the choosing.
    EXPECT_EQ(bybit.requests_to("/v5/account/collateral-info")[0].target, "/v5/account/collateral-info");
}

TEST_F(BybitMarketClientsTest, BalanceQueriesMatchAcrossMarkets) {
    bybit.reply("/v5/account/wallet-balance", bybit_ok(R"({"list":[]})"));
    const ExtraParams unified{{"account_type", "UNIFIED"}};
    // The coins are joined by a plain comma, which stays unescaped in the target. This matters for
    // the signature as well, since the text that is signed has to match the text that is sent.
    ASSERT_TRUE(run(make<OptionClient>().get_account_balance(std::vector<std::string>{"BTC", "USDT"}, unified)));
    ASSERT_TRUE(run(make<SpotClient>().get_account_balance(std::vector<std::string>{"BTC", "USDT"}, unified)));
    auto sent = bybit.requests_to("/v5/account/wallet-balance");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/v5/account/wallet-balance?accountType=UNIFIED&coin=BTC,USDT");
    EXPECT_EQ(sent[1].target, sent[0].target);
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// ---- copy trading ---------------------------------------------------------------------------------

TEST_F(BybitMarketClientsTest, CopyTradePlacementClosesTheOppositeFilledOrdersOfItsSymbolFirst) {
    const CopyTradeClient& copy = make<CopyTradeClient>();
    // Only s1 has to be closed. b1 is on the same side as the new buy, e1 belongs to another
    // symbol and n1 has not been filled, so each of them fails exactly one of the conditions.
    bybit.reply("/contract/v3/private/copytrading/order/list",
                bybit_ok(fmt::format(R"({{"list":[{},{},{},{}]}})",
                                     copy_order("s1", "BTCUSDT", "Sell", "0.01", "OpenOrderFilled"),
                                     copy_order("b1", "BTCUSDT", "Buy", "0.01", "OpenOrderFilled"),
                                     copy_order("e1", "ETHUSDT", "Sell", "0.02", "OpenOrderFilled"),
                                     copy_order("n1", "BTCUSDT", "Sell", "0.01", "New"))));
    bybit.reply("/contract/v3/private/copytrading/order/close", bybit_ok(R"({"orderId":"c1","orderLinkId":""})"));
    bybit.reply("/contract/v3/private/copytrading/order/create", bybit_ok(R"({"orderId":"p1","orderLinkId":"x"})"));

    // A strategy's order carries the simulated trader's keys; they stay home.
    auto placed = run(copy.place_order(order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.05, 0,
                                             ExtraParams{{"market_price", "30000"}})));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "p1");
    EXPECT_EQ(placed->exchange, Exchange::BybitCopyTrade);
    // The report gives the 0.05 that was asked for, while the order sent below is for 0.04: the
    // close of s1 covered the other 0.01.
    EXPECT_EQ(placed->quantity, 0.05);
    auto sent = bybit.requests();
    // The instrument fetch, the list, the close and the placement. The closes come first because
    // their sum decides how much is left to place.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].target, "/contract/v3/private/copytrading/order/list");
    EXPECT_EQ(sent[2].target, "/contract/v3/private/copytrading/order/close");
    EXPECT_EQ(sent[2].body, R"({"parentOrderId":"s1","symbol":"BTCUSDT"})");
    EXPECT_EQ(sent[3].target, "/contract/v3/private/copytrading/order/create");
    EXPECT_EQ(sent[3].body, R"({"orderType":"Market","qty":"0.04","side":"Buy","symbol":"BTCUSDT"})");
    EXPECT_TRUE(bybit.signature_failures().empty());

    // Closes that cover the quantity exactly leave nothing to place.
    auto covered =
        run(copy.place_order(order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.01, 0)));
    ASSERT_TRUE(covered.has_value()) << covered.error().to_string();
    // No order exists in this case, so the id is this fixed word and not one from Bybit. The
    // create count stays at one, from the placement above.
    EXPECT_EQ(covered->exchange_order_id.value, "ClosePosition");
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/create"), 1u);
}

// The mock's list does not change when a close is answered, so the second placement sees the same
// two sells again.
TEST_F(BybitMarketClientsTest, CopyTradeClosedQuantitiesAddUpAsDecimals) {
    const CopyTradeClient& copy = make<CopyTradeClient>();
    bybit.reply(
        "/contract/v3/private/copytrading/order/list",
        bybit_ok(fmt::format(R"({{"list":[{},{}]}})", copy_order("s1", "BTCUSDT", "Sell", "0.1", "OpenOrderFilled"),
                             copy_order("s2", "BTCUSDT", "Sell", "0.2", "OpenOrderFilled"))));
    bybit.reply("/contract/v3/private/copytrading/order/close", bybit_ok(R"({"orderId":"c","orderLinkId":""})"));
    bybit.reply("/contract/v3/private/copytrading/order/create", bybit_ok(R"({"orderId":"p","orderLinkId":""})"));
    // 0.1 + 0.2 is not 0.3 in binary floating point; the closes still cover the order exactly.
    auto covered =
        run(copy.place_order(order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.3, 0)));
    ASSERT_TRUE(covered.has_value()) << covered.error().to_string();
    // Added as doubles, the closes come to 0.30000000000000004. That is more than 0.3, so the
    // order would be refused for closing too much instead of being reported as covered.
    EXPECT_EQ(covered->exchange_order_id.value, "ClosePosition");
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/close"), 2u);
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/create"), 0u);

    ASSERT_TRUE(
        run(copy.place_order(order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::limit(), 0.4, 99.5))));
    // The rest of 0.4 less 0.3 has to be exactly 0.1. In doubles it would be 0.09999999999999998,
    // which a cut to the step of 0.001 turns into 0.099.
    EXPECT_EQ(bybit.requests_to("/contract/v3/private/copytrading/order/create")[0].body,
              R"({"orderType":"Limit","price":"99.5","qty":"0.1","side":"Buy","symbol":"BTCUSDT"})");
}

TEST_F(BybitMarketClientsTest, CopyTradeExtrasReplaceTheComputedTypePriceAndLinkId) {
    const CopyTradeClient& copy = make<CopyTradeClient>();
    bybit.reply("/contract/v3/private/copytrading/order/list", bybit_ok(R"({"list":[]})"));
    bybit.reply("/contract/v3/private/copytrading/order/create", bybit_ok(R"({"orderId":"p1","orderLinkId":"mine"})"));
    // The request says market, price 0 and client id "abc", and the extras override all three. The
    // price is sent as it was written, "100.50", while takeProfit is reformatted to "101.5".
    auto request = order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.01, 0,
                         ExtraParams{{"orderType", "Limit"}, {"price", "100.50"}, {"orderLinkId", "mine"},
                                     {"takeProfit", "101.50"}});
    request.client_order_id = zv_core::ClientOrderId("abc");
    auto placed = run(copy.place_order(request));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    // The report has to carry the id that was sent, or a later look-up by "abc" would find
    // nothing.
    EXPECT_EQ(placed->client_order_id.value, "mine");
    EXPECT_EQ(bybit.requests_to("/contract/v3/private/copytrading/order/create").at(0).body,
              R"({"orderLinkId":"mine","orderType":"Limit","price":"100.50","qty":"0.01","side":"Buy",)"
              R"("symbol":"BTCUSDT","takeProfit":"101.5"})");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

/// A copy-trading order record of `id` under the client id `link_id`, created now.
std::string copy_order_now(std::string_view id, std::string_view link_id, std::string_view side, std::string_view qty) {
    std::string record = copy_order(id, "BTCUSDT", side, qty, "New");
    // Rebuilds the link id exactly as copy_order() writes it, so that the search finds it. If the
    // text were not found, replace() would throw for a position past the end, and a mismatch
    // between the two helpers cannot pass unseen.
    const std::string link = fmt::format(R"("orderLinkId":"l{}")", id);
    record.replace(record.find(link), link.size(), fmt::format(R"("orderLinkId":"{}")", link_id));
    const std::string_view created = R"("createdTime":"1700000000000")";
    record.replace(record.find(created), created.size(),
                   fmt::format(R"("createdTime":"{}")", base::time::to_unix_millis(base::time::now())));
    return record;
}

// A copy-trading placement whose answer leaves its fate unknown is looked up by its client id as
// the order it sent: once the closes have covered part of what was asked, the order sent, for the
// rest, is found and reported placed; an order under the id for the quantity asked is another.
TEST_F(BybitMarketClientsTest, CopyTradeLookUpFindsTheOrderSentForWhatTheClosesLeft) {
    Built<CopyTradeClient> built = try_build<CopyTradeClient>();
    ASSERT_EQ(built.error, "");
    // Looking an order up after an unclear answer is the unified client's work, so the plain
    // client is moved into it.
    const bybit::copy_trade::rest::UnifiedClient unified(std::move(*built.client));
    struct Row {
        std::string client_id;
        std::string found_qty;
        bool placed;
    };
    // The closes cover 0.01 of the 0.05 asked, so 0.04 is sent. An order found for 0.04 is the one
    // sent. One found for 0.05 equals what was asked but not what was sent, so it must be taken
    // for another order.
    for (const Row& row : {Row{"c7", "0.04", true}, Row{"c8", "0.05", false}}) {
        SCOPED_TRACE(row.client_id + ", found for " + row.found_qty);
        const std::string found = copy_order_now("p" + row.client_id, row.client_id, "Buy", row.found_qty);
        // Holds its own copy of the record, since the mock keeps the route after this round of the
        // loop is over. The two kinds of request to this path differ only in whether they name a
        // client id.
        bybit.route("/contract/v3/private/copytrading/order/list", [found](const korvane_test::RecordedRequest& request) {
            // The look-up asks by the client id; the read before the placement lists the filled order it closes.
            if (request.target.find("orderLinkId=") != std::string::npos)
                return korvane_test::MockReply::text(200, bybit_ok(R"({"list":[)" + found + "]}"));
            return korvane_test::MockReply::text(
                200, bybit_ok(fmt::format(R"({{"list":[{}]}})", copy_order("s1", "BTCUSDT", "Sell", "0.01", "OpenOrderFilled"))));
        });
        bybit.reply("/contract/v3/private/copytrading/order/close", bybit_ok(R"({"orderId":"x1","orderLinkId":""})"));
        // A 503 leaves open whether Bybit took the order. The client can neither report a plain
        // failure nor send it again, because either could lead to a second order.
        bybit.reply("/contract/v3/private/copytrading/order/create", "Service Unavailable", 503);
        auto request = order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.05, 0);
        request.client_order_id = zv_core::ClientOrderId(row.client_id);
        auto placed = run(unified.place_order(request));
        // Checked in both rows: the order sent is the same, so the different outcomes come from
        // the record found and from nothing else.
        EXPECT_EQ(bybit.requests_to("/contract/v3/private/copytrading/order/create").back().body,
                  fmt::format(R"({{"orderLinkId":"{}","orderType":"Market","qty":"0.04","side":"Buy","symbol":"BTCUSDT"}})",
                              row.client_id));
        if (row.placed) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "p" + row.client_id);
            EXPECT_EQ(placed->client_order_id.value, row.client_id);
            continue;
        }
        // Reporting this as placed would give the caller an order of a different size than the one
        // it sent.
        ASSERT_FALSE(placed) << "reported placed as " << placed->exchange_order_id.value;
        const std::string text = placed.error().to_string();
        EXPECT_NE(text.find("fate unknown: the order with client id \"" + row.client_id + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("is another: a quantity of 0.05 where 0.04 was sent"), std::string::npos) << text;
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// A copy-trading placement ends, its closes included, within its request time-out and look-up
// bound together: closes slow enough to outlast that bound end it before its order is sent, as a
// time-out naming its client id and saying the order was not sent.
TEST_F(BybitMarketClientsTest, CopyTradePlacementEndsWithinItsBoundClosesIncluded) {
    // Set before the build, because a client takes its settings when it is created. The two add up
    // to the bound of 2100 ms that the error text names.
    settings.request_timeout = std::chrono::seconds(2);
    settings.look_up_timeout = std::chrono::milliseconds(100);
    Built<CopyTradeClient> built = try_build<CopyTradeClient>();
    ASSERT_EQ(built.error, "");
    const bybit::copy_trade::rest::UnifiedClient unified(std::move(*built.client));
    bybit.reply("/contract/v3/private/copytrading/order/list",
                bybit_ok(fmt::format(R"({{"list":[{},{}]}})", copy_order("s1", "BTCUSDT", "Sell", "0.01", "OpenOrderFilled"),
                                     copy_order("s2", "BTCUSDT", "Sell", "0.01", "OpenOrderFilled"))));
    // Each close is answered within the request time-out; the two outlast the bound of 2.1 s.
    bybit.route("/contract/v3/private/copytrading/order/close", [](const korvane_test::RecordedRequest&) {
        auto closed = korvane_test::MockReply::text(200, bybit_ok(R"({"orderId":"x1","orderLinkId":""})"));
        // One close takes 1.5 s and so stays below the request time-out of 2 s. Two in a row take
        // 3 s and pass the bound of 2.1 s, so it is the overall bound that ends the placement and
        // not the time-out of a single request.
        closed.delay = std::chrono::milliseconds(1500);
        return closed;
    });
    bybit.reply("/contract/v3/private/copytrading/order/create", bybit_ok(R"({"orderId":"p1","orderLinkId":"c9"})"));
    auto request = order(CurrencyPair("BTC", "USDT"), OrderSide::Buy, OrderType::market(), 0.05, 0);
    request.client_order_id = zv_core::ClientOrderId("c9");
    auto placed = run(unified.place_order(request));
    ASSERT_FALSE(placed) << "reported placed as " << placed->exchange_order_id.value;
    const std::string text = placed.error().to_string();
    ASSERT_NE(placed.error().exchange_error(), nullptr) << text;
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::Timeout) << text;
    EXPECT_NE(text.find("client id \"c9\" did not end within 2100 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("its order was not sent"), std::string::npos) << text;
    // The closes would have left 0.03 to place. An order sent after the caller was told of the
    // time-out would be one it does not know about, so none may go out.
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/create"), 0u);
}

// A close cannot be taken back, so every check that can fail has to come before the first one. The
// two counts at the end prove that no row closed or placed anything.
TEST_F(BybitMarketClientsTest, CopyTradePlacementRefusesBeforeClosingAnything) {
    const CopyTradeClient& copy = make<CopyTradeClient>();
    bybit.reply(
        "/contract/v3/private/copytrading/order/list",
        bybit_ok(fmt::format(R"({{"list":[{}]}})", copy_order("s1", "BTCUSDT", "Sell", "0.02", "OpenOrderFilled"))));
    const CurrencyPair btc_usdt("BTC", "USDT");
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string expected;
        // Whether the refusal needs the list of open orders. Only the last row does: the client
        // cannot know that the closes come to 0.02, more than the 0.01 asked, before it has read
        // them. All the others are refused without a request.
        bool lists_orders;
    };
    auto hedged = order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.01, 0);
    hedged.hedge_mode = true;
    const Row rows[] = {
        {"hedge mode", hedged, "Currently copy trade not support hedge mode", false},
        {"quantity out of limits", order(btc_usdt, OrderSide::Buy, OrderType::market(), 100, 0),
         "The quantity is invalid: 100.0, quantity must be within: 0.001, and: 50.0", false},
        {"unknown pair", order(CurrencyPair("DOGE", "USDT"), OrderSide::Buy, OrderType::market(), 1, 0),
         R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })", false},
        {"extra that replaces a computed member",
         order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.01, 0, ExtraParams{{"side", "Sell"}}),
         R"(The extra parameter "side" is not accepted: the order sets it itself)", false},
        {"stop loss that is no number",
         order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.01, 0, ExtraParams{{"stopLoss", "x"}}),
         "Unable to parse stopLoss value: x, error: invalid float literal", false},
        {"closes larger than the quantity", order(btc_usdt, OrderSide::Buy, OrderType::market(), 0.01, 0),
         "Closed position qty is larger than input quantity so invalid qty, input_qty: 0.01, closed_position_qty:0.02",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t listed = sent_to("/contract/v3/private/copytrading/order/list");
        EXPECT_EQ(run(copy.place_order(row.request)).error().to_string(), row.expected);
        // Compared with the count taken before the call, since the mock's record keeps growing
        // over the rows.
        EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/list"), listed + (row.lists_orders ? 1 : 0));
    }
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/close"), 0u);
    EXPECT_EQ(sent_to("/contract/v3/private/copytrading/order/create"), 0u);
}

TEST_F(BybitMarketClientsTest, CopyTradeReadsItsOwnRecords) {
    const CopyTradeClient& copy = make<CopyTradeClient>();
    bybit.reply(
        "/contract/v3/private/copytrading/position/list",
        bybit_ok(R"({"list":[{"positionIdx":0,"positionValue":"200","symbol":"BTCUSDT","side":"Buy","size":"2",)"
                 R"("markPrice":"101","entryPrice":"100","leverage":"10","isIsolated":true,"positionMargin":"",)"
                 R"("occClosingFee":"","occFundingFee":"0","freeQty":"2","cumRealisedPnl":"1.5",)"
                 R"("createdTime":"1700000000000","updatedTime":"1700000000000","liqPrice":"","bustPrice":""}]})"));
    auto positions = run(copy.get_open_positions(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayLong);
    // The position's own margin is empty in the answer, so 20 has to be worked out: a value of 200
    // at a leverage of 10.
    EXPECT_EQ((*positions)[0].initial_margin, 20.0);
    EXPECT_EQ((*positions)[0].exchange, Exchange::BybitCopyTrade);
    EXPECT_EQ(bybit.requests_to("/contract/v3/private/copytrading/position/list")[0].target,
              "/contract/v3/private/copytrading/position/list?symbol=BTCUSDT");

    // Mixes the ways an amount can be absent: null, an empty string and the word UNKNOWN. None of
    // them may fail the whole answer, and the empty wallet balance reads as 0.
    bybit.reply(
        "/contract/v3/private/copytrading/wallet/balance",
        bybit_ok(R"({"availableBalance":"100","usedMargin":null,"orderMargin":"","positionMargin":"UNKNOWN",)"
                 R"("walletBalance":"","realisedPnl":"0","unrealisedPnl":"0","cumRealisedPnl":"0","equity":"100",)"
                 R"("coin":"USDT"})"));
    auto balances = run(copy.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    ASSERT_EQ(balances->size(), 1u);
    EXPECT_EQ((*balances)[0].wallet_balance, 0.0);
    EXPECT_EQ((*balances)[0].available_balance, 100.0);

    bybit.reply("/contract/v3/private/copytrading/order/list",
                bybit_ok(fmt::format(R"({{"list":[{}]}})", copy_order("s1", "BTCUSDT", "Short", "1", "New"))));
    // A side other than the known ones fails the call. Guessing would be worse here, as the
    // placement picks the orders to close by their side.
    EXPECT_EQ(run(copy.get_open_orders(std::nullopt, std::nullopt)).error().to_string(), "Unknown order side: Short");

    bybit.reply("/contract/v3/private/copytrading/order/cancel", bybit_ok(R"({"orderId":"X","orderLinkId":"Y"})"));
    // The extra "a" has no meaning for this request and is dropped, so the body holds only the
    // client id and the symbol.
    zv_core::CancelOrderRequest cancel{CurrencyPair("BTC", "USDT"), zv_core::ClientOrderId("abc"),
                                       ExtraParams{{"a", "b"}}};
    auto cancelled = run(copy.cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(bybit.requests_to("/contract/v3/private/copytrading/order/cancel")[0].body,
              R"({"orderLinkId":"abc","symbol":"BTCUSDT"})");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// ---- the unified interface ------------------------------------------------------------------------

TEST_F(BybitMarketClientsTest, TheRegistryBuildsEachMarketAndItsRefusalsSendNothing) {
    // The registry is given no REST options to carry the mock's address, so the redirect goes
    // through the environment. It must stay set until all five clients are built and is removed
    // before the ASSERT that could end the test.
    setenv("KORVANE_CONNECT_TO", bybit.server().connect_to("api.bybit.com").c_str(), 1);
    auto build = [&](Exchange exchange) {
        auto credentials =
            zv_core::ExchangeCredentials::create(exchange, Environment::Mainnet, "test-key", "test-secret", "");
        auto built = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
        EXPECT_TRUE(built.has_value()) << built.error().to_string();
        // Gives null after a failed build, so the remaining markets are still tried. The ASSERT
        // below stops the test before any of the pointers is used.
        return built ? std::move(*built) : nullptr;
    };
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    // A success reads as "ok", so a call that unexpectedly works shows up as a plain mismatch in
    // the table.
    auto text = [](const auto& result) { return result.has_value() ? std::string("ok") : result.error().to_string(); };
    auto inverse = build(Exchange::BybitInverse);
    auto option = build(Exchange::BybitOption);
    auto spot = build(Exchange::BybitSpot);
    auto margin = build(Exchange::BybitSpotMargin);
    auto copy = build(Exchange::BybitCopyTrade);
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(inverse && option && spot && margin && copy);
    EXPECT_EQ(copy->exchange(), Exchange::BybitCopyTrade);
    // Spot margin goes by the spot client's id, in line with the cache entry the two share, while
    // exchange() is what tells markets apart.
    EXPECT_EQ(margin->client_id(), "bybit-spot_v5");

    const CurrencyPair btc_usd("BTC", "USD");
    struct Row {
        std::string name;
        std::string got;
        std::string expected;
    };
    // The calls run here, while the table is filled, and the loop only compares. Two wordings are
    // kept apart on purpose of the expected texts: "does not support" and "has yet to implement",
    // so a row must name the right one for its market.
    const Row rows[] = {
        {"inverse replace", text(run(inverse->replace_order({}))), "BybitInverse does not support replace_order"},
        {"inverse order book", text(run(inverse->get_order_book_snapshot(btc_usd, std::nullopt))),
         "BybitInverse does not support get_order_book_snapshot"},
        {"inverse batch", text(run(inverse->place_batch_order({}))),
         "BybitInverse has yet to implement place_batch_order"},
        {"option funding rate", text(run(option->get_funding_rate(btc_usd))),
         "BybitOption has yet to implement get_funding_rate"},
        {"option order book", text(run(option->get_order_book_snapshot(btc_usd, std::nullopt))),
         "BybitOption does not support get_order_book_snapshot"},
        {"option spot margin", text(run(option->get_spot_margin_info({}))),
         "BybitOption has yet to implement get_spot_margin_info"},
        {"spot positions", text(run(spot->get_open_positions(std::nullopt, std::nullopt))),
         "Rest API does not support get open positions!"},
        {"spot margin order book", text(run(margin->get_order_book_snapshot(btc_usd, std::nullopt))),
         "BybitSpotMargin does not support get_order_book_snapshot"},
        {"spot spot margin", text(run(spot->get_spot_margin_info({}))),
         "BybitSpot has yet to implement get_spot_margin_info"},
        {"copy replace", text(run(copy->replace_order({}))), "BybitCopyTrade does not support replace_order"},
        {"copy cancel all", text(run(copy->cancel_all_orders({btc_usd, std::nullopt}))),
         "BybitCopyTrade does not support cancel_all_orders"},
        {"copy funding rate", text(run(copy->get_funding_rate(btc_usd))),
         "BybitCopyTrade has yet to implement get_funding_rate"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, prefix + row.expected) << row.name;
    EXPECT_EQ(operations_sent(), 0u);
}

}  // namespace
