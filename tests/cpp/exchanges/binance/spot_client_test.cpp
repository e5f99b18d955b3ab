// The Binance spot and cross-margin clients against the local Binance mock.
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "exchanges/binance/fixture.hpp"
#include "exchanges/binance/spot/rest/client.hpp"
#include "exchanges/binance/spotmargin/rest/client.hpp"

namespace {

using binance_test::ClientTest;
using korvane_test::binance_error;
using korvane_test::binance_spot_order_json;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace spot = zv_exchanges::binance::spot::rest;
namespace margin = zv_exchanges::binance::spotmargin::rest;

// The pair of each order built by order(); it goes out as symbol=BTCUSDT in the expected queries,
// so changing it breaks those strings.
const CurrencyPair btc_usdt("BTC", "USDT");

// Fills only these five fields; a test that needs a client id, a time in force, post-only or extra
// parameters sets them on the returned request. The price matters for market orders too: it is not
// sent, but the client multiplies it by the quantity to check the order's value, so 0.009 at 500
// counts as 4.5.
zv_core::OrderRequest order(OrderType type, OrderSide side, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

// One fixture for both clients: the check_ methods hold the expectations the two markets share,
// and each test passes in its own market's path. The base class depends on Client, so its members
// are reached through `this->` here, while the TEST_F bodies, whose fixture is a concrete type,
// name them directly.
template <class Client>
class SpotTest : public ClientTest<Client> {
protected:
    // Serves the default symbols before each test body. A test that needs other symbols serves
    // them again before its first call to client().
    void SetUp() override { this->binance.serve_spot_exchange_info(); }
    std::string last_query(std::string_view path) {
        auto requests = this->binance.requests_to(path);
        return requests.empty() ? "<none>" : this->query_without_stamp(requests.back());
    }

    /// Post-only orders as LIMIT_MAKER, stops typed by their trigger's side of the market.
    void check_order_types(std::string_view order_path);

    /// A cancel-all of the book at `path` (DELETE, the symbol alone, signed): done when Binance
    /// lists what it cancelled, and when it refuses with -2011 "Unknown order sent." because
    /// nothing was open; any other refusal fails it, with Binance's code, and so does an answer
    /// that lists nothing (an empty body, an object).
    void check_cancel_all_answers(std::string_view path) {
        const Client& c = this->client();
        // One canned answer and its expected outcome: an empty refused_code means the cancel-all
        // must succeed, a set one is the code the error must carry.
        struct Row {
            std::string answer;
            unsigned status;
            std::optional<std::int64_t> refused_code;
        };
        const Row rows[] = {
            {"[" + binance_spot_order_json(4, "LIMIT") + "]", 200, std::nullopt},
            {"[]", 200, std::nullopt},
            {binance_error(-2011, "Unknown order sent."), 400, std::nullopt},
            // -2011 is every refusal of a cancel by the matching engine: only "Unknown order
            // sent." says nothing was open.
            {binance_error(-2011, "This action is disabled on this account."), 400, -2011},
            {binance_error(-1021, "Timestamp for this request is outside of the recvWindow."), 400, -1021},
            {binance_error(-1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed."), 400,
             -1102},
        };
        // Each pass replaces the mock's DELETE answer for the same path, so the rows are
        // independent of each other.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.answer);
            this->binance.reply("DELETE", std::string(path), row.answer, row.status);
            // Requests pile up in the mock across rows, so the count is taken just before the
            // call. Exactly one more afterwards shows that the cancel-all went out once and was
            // not repeated, not even after the -1021 refusal.
            const std::size_t sent = this->binance.requests_to(path).size();
            auto all = this->run(c.cancel_all_orders(btc_usdt, std::nullopt));
            ASSERT_EQ(this->binance.requests_to(path).size(), sent + 1);
            EXPECT_EQ(this->binance.requests_to(path).back().method, "DELETE");
            EXPECT_EQ(last_query(path), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
            if (!row.refused_code) {
                // The streamed text is evaluated only when the expectation fails, so error() is
                // not called on a result that holds a value.
                EXPECT_TRUE(all.has_value()) << all.error().to_string();
                continue;
            }
            // An ASSERT returns from this helper only, not from the test that called it, and skips
            // the remaining rows. It also requires the helper to return void.
            ASSERT_FALSE(all.has_value());
            // exchange_error() gives a pointer that may be null, so it is checked before the code
            // is read through it.
            ASSERT_NE(all.error().exchange_error(), nullptr) << all.error().to_string();
            EXPECT_EQ(all.error().exchange_error()->code, row.refused_code);
        }
    }

    // Only NOTIONAL sets a spot symbol's minimum order value; the legacy MIN_NOTIONAL is read and kept
    // but changes nothing, wherever it stands in the list.
    void check_notional_limits(std::string_view order_path) {
        // Relies on notional_symbols having been served before the client is built, as the limits
        // are read from the client's own symbol table.
        const Client& c = this->client();
        constexpr double largest = std::numeric_limits<double>::max();
        // ETH lists only MIN_NOTIONAL, with 10. Its minimum is nevertheless 1.0 and its maximum
        // the largest double, which shows that the 10 was not taken over.
        const auto& eth = c.unified_symbol_info().at("ETHUSDT");
        EXPECT_EQ(eth.min_amount, 1.0);
        EXPECT_EQ(eth.max_amount, largest);
        // BNB lists NOTIONAL before MIN_NOTIONAL and SOL lists it after. The same 5 and 1000 for
        // both show that the order of the filters has no effect.
        for (const char* base : {"BNB", "SOL"}) {
            SCOPED_TRACE(base);
            const auto& info = c.unified_symbol_info().at(std::string(base) + "USDT");
            EXPECT_EQ(info.min_amount, 5.0);
            EXPECT_EQ(info.max_amount, 1000.0);
        }

        // The type comes last with a default, so a row names it only when the order is not a plain
        // limit.
        struct Row {
            std::string base;
            double quantity;
            double price;
            std::string refusal;  // empty: sent
            OrderType type = OrderType::limit();
        };
        // The text quotes the quantity range even when the order's value is what fails: 0.009 lies
        // between 0.001 and 9000.0, but 0.009 x 500 = 4.5 is under the minimum of 5.
        const std::string below_minimum = "The quantity is invalid: 0.009, quantity must be within: 0.001, and: 9000.0";
        // ETH is refused at a value of 3000, so the cause is the absent NOTIONAL filter and not
        // the amount. The last XRP row shows that the exemption covers plain market orders only: a
        // stop-market order worth 4.5 is still refused.
        const Row rows[] = {
            {"ETH", 1, 3000, "no min_notional"},
            {"BNB", 0.016, 500, ""},  // 8 is below MIN_NOTIONAL's 10 but above NOTIONAL's 5
            {"SOL", 0.016, 500, ""},
            {"BNB", 0.009, 500, below_minimum},
            {"BNB", 0.009, 500, below_minimum, OrderType::market()},  // applyMinToMarket true
            // applyMinToMarket false: a market order is held to no minimum, a limit still is.
            {"XRP", 0.009, 500, "", OrderType::market()},
            {"XRP", 0.009, 500, below_minimum},
            {"XRP", 0.009, 500, below_minimum, OrderType::stop_market(zv_core::Direction::Up, 500)},
        };
        // One answer serves all the rows. It describes neither the symbol nor the type of each
        // order, so the loop checks only that the order was accepted and sent.
        this->binance.reply("POST", std::string(order_path), binance_spot_order_json(9, "LIMIT"));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.base + " " + std::to_string(row.quantity) + " " + zv_core::as_str(row.type));
            zv_core::OrderRequest request = order(row.type, OrderSide::Sell, row.quantity, row.price);
            // order() always fills in BTC/USDT, so the row's own pair has to replace it before the
            // request is used.
            request.currency_pair = CurrencyPair(row.base, "USDT");
            // Taken before each order: a sent order must raise it by one and a refused one must
            // leave it alone, which shows that the refusal comes from the client's own check and
            // not from an answer of the mock.
            const std::size_t sent = this->binance.requests_to(order_path).size();
            auto placed = this->run(c.place_order(request));
            if (row.refusal.empty()) {
                EXPECT_TRUE(placed.has_value()) << placed.error().to_string();
                EXPECT_EQ(this->binance.requests_to(order_path).size(), sent + 1);
            } else {
                ASSERT_FALSE(placed.has_value());
                EXPECT_EQ(placed.error().to_string(), row.refusal);
                EXPECT_EQ(this->binance.requests_to(order_path).size(), sent);
            }
        }
    }
};

// Places each kind of order through the client and reads back the parameters that reached the
// mock, then sends a few malformed ones past the client to show that the mock refuses them, and
// last tries a type the market lacks.
template <class Client>
void SpotTest<Client>::check_order_types(std::string_view order_path) {
    const Client& c = this->client();
    // The reference point for the triggers below: 31000 is above the market and 29000 below it.
    // The stop refused with -2010 further down depends on it as well.
    this->binance.set_market_price("BTCUSDT", 30000);
    this->binance.reply("POST", std::string(order_path), binance_spot_order_json(31, "LIMIT"));
    // An empty optional is itself an expectation: the parameter must be absent from the request,
    // not merely blank.
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string type;
        std::optional<std::string> price, stop_price, time_in_force;  // none: not sent
    };
    using zv_core::Direction;
    // Post-only can be asked for in three ways: this flag, the PostOnly time in force of the next
    // request, and the limit_maker type in the rows. All three must end as LIMIT_MAKER without a
    // timeInForce.
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Buy, 0.5, 29000);
    post_only.post_only = true;
    zv_core::OrderRequest post_only_tif = order(OrderType::limit(), OrderSide::Sell, 0.5, 31000);
    post_only_tif.time_in_force = zv_core::TimeInForce::PostOnly;
    // Gives the stop-limit an explicit time in force, to show that IOC is passed on and GTC is
    // only the default.
    zv_core::OrderRequest ioc_stop = order(OrderType::stop_limit(Direction::Down, 29000), OrderSide::Sell, 0.5, 28900);
    ioc_stop.time_in_force = zv_core::TimeInForce::IOC;
    // The stop type follows from side and direction together. Buying on the way up or selling on
    // the way down is STOP_LOSS; selling on the way up or buying on the way down is TAKE_PROFIT. A
    // limit price adds _LIMIT and brings price and timeInForce with it; the stop-market rows send
    // neither, although their requests hold a price of 30000.
    const Row rows[] = {
        {"post-only buy", post_only, "LIMIT_MAKER", "29000", std::nullopt, std::nullopt},
        {"PostOnly sell", post_only_tif, "LIMIT_MAKER", "31000", std::nullopt, std::nullopt},
        {"LimitMaker", order(OrderType::limit_maker(), OrderSide::Buy, 0.5, 29000), "LIMIT_MAKER", "29000",
         std::nullopt, std::nullopt},
        {"GTC limit", order(OrderType::limit(), OrderSide::Buy, 0.5, 29000), "LIMIT", "29000", std::nullopt, "GTC"},
        {"stop-limit buy above the market",
         order(OrderType::stop_limit(Direction::Up, 31000), OrderSide::Buy, 0.5, 31100), "STOP_LOSS_LIMIT", "31100",
         "31000", "GTC"},
        {"stop-limit sell below, IOC", ioc_stop, "STOP_LOSS_LIMIT", "28900", "29000", "IOC"},
        {"take-profit limit sell above",
         order(OrderType::stop_limit(Direction::Up, 31000), OrderSide::Sell, 0.5, 30900), "TAKE_PROFIT_LIMIT",
         "30900", "31000", "GTC"},
        {"stop-market sell below", order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Sell, 0.5, 30000),
         "STOP_LOSS", std::nullopt, "29000", std::nullopt},
        {"take-profit market buy below",
         order(OrderType::stop_market(Direction::Down, 29000), OrderSide::Buy, 0.5, 30000), "TAKE_PROFIT",
         std::nullopt, "29000", std::nullopt},
    };
    // Turns a missing key into an empty optional, so that absence compares equal to an empty
    // expectation in the row. Calling at() would throw for the parameters that are rightly left
    // out.
    auto member = [](const std::map<std::string, std::string>& params, const char* key) -> std::optional<std::string> {
        auto found = params.find(key);
        if (found == params.end()) return std::nullopt;
        return found->second;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = this->run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        // The order's parameters travel in the query string of the POST, so they are parsed from
        // the request target.
        const auto sent = korvane_test::query_params(this->binance.requests_to(order_path).back().target);
        EXPECT_EQ(sent.at("type"), row.type);
        EXPECT_EQ(member(sent, "price"), row.price);
        EXPECT_EQ(member(sent, "stopPrice"), row.stop_price);
        EXPECT_EQ(member(sent, "timeInForce"), row.time_in_force);
    }

    // Binance spot refuses the forms these went out in before, and a stop already met.
    struct Refusal {
        std::string name;
        zv_exchanges::QueryParams params;
        long code;
    };
    // In the last row the market stands at 30000, so a buy stop at 29000, which fires when the
    // price rises to it, has already been met.
    const Refusal refusals[] = {
        {"STOPLIMIT", {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "STOPLIMIT"}, {"quantity", "0.5"}}, -1116},
        {"LIMIT_MAKER with GTC",
         {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT_MAKER"}, {"price", "1"}, {"timeInForce", "GTC"}},
         -1106},
        {"a stop-limit buy below the market",
         {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "STOP_LOSS_LIMIT"}, {"price", "29100"},
          {"stopPrice", "29000"}, {"timeInForce", "GTC"}},
         -2010},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Goes through the core's send and not place_order, which would rewrite these parameters
        // into an acceptable form. The accepting reply set above is still in place, so each code
        // has to come from the mock's own checks.
        auto answer = this->run(c.core().send(zv_exchanges::binance::HttpMethod::Post, order_path, refusal.params,
                                              zv_exchanges::binance::Signing::Signed, "probe", "probe"));
        ASSERT_FALSE(answer.has_value());
        ASSERT_NE(answer.error().exchange_error(), nullptr) << answer.error().to_string();
        EXPECT_EQ(answer.error().exchange_error()->code, refusal.code);
    }

    // Binance spot has no block-trade type: refused before anything is sent.
    const std::size_t sent = this->binance.requests().size();
    EXPECT_EQ(this->run(c.place_order(order(OrderType::block_trade(), OrderSide::Buy, 0.5, 30000))).error().to_string(),
              "Binance spot has no order type for BlockTrade");
    EXPECT_EQ(this->binance.requests().size(), sent);
}

using BinanceSpotTest = SpotTest<spot::Client>;
using BinanceSpotMarginTest = SpotTest<margin::Client>;

// The symbol data fetched for one client is reused by the other, while each stamps its own
// exchange on the unified records.
TEST_F(BinanceSpotTest, SpotAndMarginShareOneExchangeInformationEntry) {
    const spot::Client& c = client();
    // The client id and the host are both part of the cache key checked further down. The margin
    // client uses the same id, which is why the two find the same entry.
    EXPECT_EQ(c.core().client_id(), "binance-spot");
    EXPECT_EQ(c.core().base_url(), "api.binance.com");
    const auto& btc = c.unified_symbol_info().at("BTCUSDT");
    EXPECT_EQ(btc.quantity_precision, 5);
    EXPECT_EQ(btc.price_precision, 2);
    EXPECT_EQ(btc.tick_size, 0.01);
    EXPECT_EQ(btc.max_qty, 100);
    EXPECT_EQ(btc.min_qty, 0);
    EXPECT_EQ(btc.max_amount, 9000000);
    EXPECT_EQ(btc.min_amount, 5);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::BinanceSpot);

    // Built from the same inputs() as the spot client, so it reaches the same cache. The single
    // exchangeInfo request checked below shows that the second build was served from there.
    auto margin_client = runner.run(binance_test::build<margin::Client>(inputs()));
    ASSERT_EQ(margin_client.error, "");
    EXPECT_EQ(sent_to("/api/v3/exchangeInfo"), 1u);
    EXPECT_EQ(margin_client.client->unified_symbol_info().at("BTCUSDT").exchange,
              zv_core::Exchange::BinanceSpotMargin);
    // Neither market has a Demo host: refused before any request.
    const std::size_t before = binance.requests().size();
    // Passing Demo explicitly builds a separate client; the ones made above stay in use for the
    // debug text below.
    auto demo_margin = runner.run(binance_test::build<margin::Client>(inputs(Environment::Demo)));
    EXPECT_EQ(demo_margin.error, "not implemented: Demo environment is not supported on Binance");
    EXPECT_EQ(try_build(Environment::Demo).error, "not implemented: Demo environment is not supported on Binance");
    EXPECT_EQ(binance.requests().size(), before);
    // Both clients show each kept symbol record in their debug text, in symbol order.
    for (const std::string& shown : {c.debug(), margin_client.client->debug()}) {
        // The position found here is the starting point of the next two searches, so they also
        // check that the filters and the unified table come after the records, not just somewhere
        // in the text.
        const std::size_t records = shown.find(R"(, symbol_info: {"BTCUSDT": SymbolData { symbol: "BTCUSDT", status: )");
        EXPECT_NE(records, std::string::npos) << shown;
        EXPECT_NE(shown.find(R"(symbol_filters: [PriceFilter { min_price: )", records), std::string::npos) << shown;
        EXPECT_NE(shown.find("}, unified_symbol_info: {", records), std::string::npos) << shown;
    }
    // The key is made of the client id, "rest", the host and the kind of data. Changing the id or
    // the host of either client would split the shared entry.
    EXPECT_TRUE(cache->get("binance-spot-rest_api.binance.com_symbol_info")->has_value());

    // Testnet does build, in contrast to Demo, and differs in its host.
    auto testnet = try_build(Environment::Testnet);
    ASSERT_EQ(testnet.error, "");
    EXPECT_EQ(testnet.client->core().base_url(), "testnet.binance.vision");
}

// Compares whole query strings, so a parameter that is added, lost or renamed fails the test. The
// expected strings are in alphabetical order with the signature last.
TEST_F(BinanceSpotTest, OrdersAreCheckedAndMarketBuysGoOutInBaseUnits) {
    const spot::Client& c = client();
    binance.reply("POST", "/api/v3/order", binance_spot_order_json(28, "LIMIT"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    zv_core::OrderRequest with_extras = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000);
    with_extras.client_order_id = zv_core::ClientOrderId("my id");
    // The two extras behave differently: icebergQty is added to the query, while side is already
    // set by the request and stays SELL.
    with_extras.extra_params = zv_core::ExtraParams{{"icebergQty", "0.1"}, {"side", "BUY"}};
    // Quantities are cut and not rounded: with five places 0.123456789 becomes 0.12345, where
    // rounding would give 0.12346. In the last row the space in "my id" is sent as %20.
    const Row rows[] = {
        {"market buy of 0.5 BTC at 30000 sends 0.5", order(OrderType::market(), OrderSide::Buy, 0.5, 30000),
         "quantity=0.5&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"quantity cut to the LOT_SIZE places", order(OrderType::market(), OrderSide::Sell, 0.123456789, 30000),
         "quantity=0.12345&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"limit with extras and an id", with_extras,
         "icebergQty=0.1&newClientOrderId=my%20id&price=30000&quantity=0.5&side=SELL&symbol=BTCUSDT&"
         "timeInForce=GTC&timestamp=<ms>&type=LIMIT&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/api/v3/order"), row.query);
        // The id comes from the one canned reply and is the same for each row. The reduce-only
        // flag stays unset, neither true nor false, for a spot order.
        EXPECT_EQ(placed->exchange_order_id.value, "28");
        EXPECT_FALSE(placed->is_reduce_only.has_value());
    }
    // Taken after the accepted orders; the three refusals that follow must leave it unchanged.
    const std::size_t sent = binance.requests().size();
    // 200 x 30000 is 6,000,000, under the value limit of 9,000,000 for BTCUSDT, but 200 is over
    // its max_qty of 100. The next order fails on value instead: 0.0001 x 1 is far under the
    // minimum of 5. Both give the same range in their text.
    EXPECT_EQ(run(c.place_order(order(OrderType::market(), OrderSide::Buy, 200, 30000))).error().to_string(),
              "The quantity is invalid: 200.0, quantity must be within: 1e-5, and: 9000.0");
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 0.0001, 1))).error().to_string(),
              "The quantity is invalid: 0.0001, quantity must be within: 1e-5, and: 9000.0");
    // A quote amount beside the base quantity would buy another amount than the one asked.
    zv_core::OrderRequest quote_sized = order(OrderType::market(), OrderSide::Buy, 0.5, 30000);
    quote_sized.extra_params = zv_core::ExtraParams{{"quoteOrderQty", "100"}};
    EXPECT_EQ(run(c.place_order(quote_sized)).error().to_string(),
              "The extra parameter \"quoteOrderQty\" \"100\" is not accepted: a spot market buy goes out in the base "
              "coin, its quantity being 0.5");
    EXPECT_EQ(binance.requests().size(), sent);
}

// Maps a base coin to the filters its USDT symbol gets. Each value is a bare run of JSON objects
// without enclosing brackets, so the comma between two filters has to be part of the string. BNB
// and SOL hold the same two filters in opposite order; XRP differs from BNB in applyMinToMarket
// and has no MIN_NOTIONAL.
const std::vector<std::pair<std::string, std::string>> notional_symbols{
    {"ETH", R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":true,"avgPriceMins":5})"},
    {"BNB", R"({"filterType":"NOTIONAL","minNotional":"5","applyMinToMarket":true,"maxNotional":"1000",)"
            R"("applyMaxToMarket":false,"avgPriceMins":5},)"
            R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":true,"avgPriceMins":5})"},
    {"SOL", R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":true,"avgPriceMins":5},)"
            R"({"filterType":"NOTIONAL","minNotional":"5","applyMinToMarket":true,"maxNotional":"1000",)"
            R"("applyMaxToMarket":false,"avgPriceMins":5})"},
    {"XRP", R"({"filterType":"NOTIONAL","minNotional":"5","applyMinToMarket":false,"maxNotional":"1000",)"
            R"("applyMaxToMarket":false,"avgPriceMins":5})"},
};

TEST_F(BinanceSpotTest, OnlyTheNotionalFilterSetsTheMinimumOrderValue) {
    // Replaces the symbols served by SetUp. It has to run before the helper calls client(), since
    // the build is what reads the exchange information.
    binance.serve_spot_exchange_info(notional_symbols);
    check_notional_limits("/api/v3/order");
}

TEST_F(BinanceSpotMarginTest, OnlyTheNotionalFilterSetsTheMinimumOrderValue) {
    // The margin client takes its limits from the same spot exchange information; only the order
    // path differs.
    binance.serve_spot_exchange_info(notional_symbols);
    check_notional_limits("/sapi/v1/margin/order");
}

// Runs the unified spot client through its account and market calls, checking both the query sent
// and the values read from each answer.
TEST_F(BinanceSpotTest, CancelOpenOrdersBalanceAndBook) {
    client();
    // client() leaves the built client in built.client; it is moved into the unified client, which
    // owns it from here on. The emptied holder is then reset so that nothing uses the moved-from
    // object, and `c` must not outlive `unified`.
    spot::UnifiedClient unified(spot::Client(std::move(*built.client)));
    built.client.reset();
    const spot::Client& c = unified.inner();

    binance.reply("DELETE", "/api/v3/order", binance_spot_order_json(4, "LIMIT"));
    // The kind of id decides the parameter: an exchange id goes out as orderId, while a client id,
    // as in the margin test, goes out as origClientOrderId.
    auto cancelled = run(unified.cancel_order({btc_usdt, zv_core::ExchangeOrderId("4"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/api/v3/order"), "orderId=4&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    // The cancelled order's client id, not the one Binance gave the cancellation ("c1").
    EXPECT_EQ(cancelled->exchange_order_id.value, "4");
    EXPECT_EQ(cancelled->client_order_id.value, "orig1");
    binance.reply("DELETE", "/api/v3/openOrders", "[]");
    EXPECT_TRUE(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    // With nothing open Binance answers -2011: nothing was left, the cancel-all is done; any
    // other refusal fails it.
    binance.reply("DELETE", "/api/v3/openOrders", binance_error(-2011, "Unknown order sent."), 400);
    EXPECT_TRUE(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    binance.reply("DELETE", "/api/v3/openOrders", binance_error(-1021, "Timestamp for this request is outside of the recvWindow."), 400);
    EXPECT_FALSE(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).has_value());

    // Replies are kept by method as well as path, so this GET answer does not touch the DELETE
    // answers set above for the same path.
    binance.reply("GET", "/api/v3/openOrders",
                  "[" + binance_spot_order_json(1, "STOP_LOSS_LIMIT", "29000.5") + "," +
                      binance_spot_order_json(2, "TAKE_PROFIT", "31000") + "]");
    auto orders = run(c.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/api/v3/openOrders"), "limit=5&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    // Reading reverses the typing used for sending. The mock's orders are sells, so
    // STOP_LOSS_LIMIT at 29000.5 waits for a fall and TAKE_PROFIT at 31000 for a rise. The second
    // has no _LIMIT and becomes a stop-market.
    EXPECT_EQ((*orders)[0].order_type, OrderType::stop_limit(zv_core::Direction::Down, 29000.5));
    EXPECT_EQ((*orders)[1].order_type, OrderType::stop_market(zv_core::Direction::Up, 31000));

    binance.reply("GET", "/sapi/v1/capital/config/getall",
                  R"([{"coin":"BTC","depositAllEnable":true,"free":"1.5","freeze":"0","ipoable":"0","ipoing":"0",)"
                  R"("isLegalMoney":false,"locked":"0.5","name":"Bitcoin","networkList":[{"addressRegex":"^x$",)"
                  R"("coin":"BTC","depositDesc":"","depositEnable":true,"isDefault":true,"memoRegex":"",)"
                  R"("minConfirm":1,"name":"BTC","network":"BTC","resetAddressStatus":false,"specialTips":null,)"
                  R"("unLockConfirm":2,"withdrawDesc":"","withdrawEnable":true,"withdrawFee":"0.0005",)"
                  R"("withdrawIntegerMultiple":"0.00000001","withdrawMax":"750","withdrawMin":"0.001",)"
                  R"("sameAddress":false,"estimatedArrivalTime":25,"busy":false}],"trading":true}])");
    auto balances = run(unified.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    // The total is free plus locked, 1.5 + 0.5 = 2.0, and the available amount is the free 1.5
    // alone.
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BinanceSpot, "BTC", 2.0, 1.5,
                                                          std::nullopt, std::nullopt, std::nullopt}));

    binance.reply("GET", "/api/v3/depth",
                  R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})");
    auto book = run(unified.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    // Without a given depth the client asks for 20 levels. Market data is public, so the query has
    // neither timestamp nor signature.
    EXPECT_EQ(last_query("/api/v3/depth"), "limit=20&symbol=BTCUSDT");
    EXPECT_EQ(book->exchange, zv_core::Exchange::BinanceSpot);

    // The three operations below fail with a fixed text inside the client; the count confirms that
    // none of them reached the mock.
    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(unified.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
    EXPECT_EQ(run(unified.replace_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceSpot does not support replace_order");
    EXPECT_EQ(run(unified.cancel_batch_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BinanceSpot has yet to implement "
              "cancel_batch_order");
    EXPECT_EQ(binance.requests().size(), sent);
}

TEST_F(BinanceSpotTest, ACancelAllWithNothingOpenIsDoneAndAnyOtherRefusalFails) {
    // On spot, the path for listing open orders also cancels them all when called with DELETE.
    check_cancel_all_answers("/api/v3/openOrders");
}

TEST_F(BinanceSpotMarginTest, ACancelAllWithNothingOpenIsDoneAndAnyOtherRefusalFails) {
    check_cancel_all_answers("/sapi/v1/margin/openOrders");
}

TEST_F(BinanceSpotMarginTest, MarginOrdersBorrowOnBuyAndCancelReportsTheOriginalClientId) {
    const margin::Client& c = client();
    // The same id as the spot client's, on which the shared exchange information entry depends.
    EXPECT_EQ(c.core().client_id(), "binance-spot");
    binance.reply("POST", "/sapi/v1/margin/order", binance_spot_order_json(5, "MARKET"));
    auto placed = run(c.place_order(order(OrderType::market(), OrderSide::Buy, 0.5, 30000)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    // A buy without extras gets sideEffectType=MARGIN_BUY from the client, so it may borrow what
    // the account lacks.
    EXPECT_EQ(last_query("/sapi/v1/margin/order"),
              "quantity=0.5&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&"
              "signature=<hex>");
    zv_core::OrderRequest repay = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000);
    // The caller's sideEffectType is sent as given, but strategyId is missing from the query
    // expected below: the margin client does not forward every extra.
    repay.extra_params = zv_core::ExtraParams{{"sideEffectType", "AUTO_REPAY"}, {"strategyId", "1"}};
    ASSERT_TRUE(run(c.place_order(repay)));
    EXPECT_EQ(last_query("/sapi/v1/margin/order"),
              "price=30000&quantity=0.5&side=SELL&sideEffectType=AUTO_REPAY&symbol=BTCUSDT&timeInForce=GTC&"
              "timestamp=<ms>&type=LIMIT&signature=<hex>");

    binance.reply("DELETE", "/sapi/v1/margin/order", binance_spot_order_json(5, "LIMIT"));
    // Cancelling by client id sends origClientOrderId, and the result must carry that same id so
    // that the caller can match it to the order.
    auto cancelled = run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("orig1"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->client_order_id.value, "orig1");
    EXPECT_EQ(last_query("/sapi/v1/margin/order"), "origClientOrderId=orig1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/sapi/v1/margin/openOrders", "[" + binance_spot_order_json(6, "LIMIT") + "]");
    auto orders = run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    // Without a pair the symbol is left out, and the limit extra is dropped too, whereas the spot
    // client passes it on.
    EXPECT_EQ(last_query("/sapi/v1/margin/openOrders"), "timestamp=<ms>&signature=<hex>");
}

TEST_F(BinanceSpotMarginTest, OperationsTheMarginMarketLacksFailAtOnceWithTheirTexts) {
    client();
    margin::UnifiedClient unified(margin::Client(std::move(*built.client)));
    built.client.reset();
    // Taken after the client is built, because building sends requests of its own.
    const std::size_t sent = binance.requests().size();
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    // The calls run while this array is being filled, before the loop compares anything. Each one
    // must already have failed by then, as its error text is what the row stores.
    const std::pair<std::string, std::string> rows[] = {
        {run(unified.replace_order({})).error().to_string(), "BinanceSpotMargin does not support replace_order"},
        {run(unified.get_open_positions(btc_usdt, std::nullopt)).error().to_string(),
         "Rest API does not support get open positions!"},
        {run(unified.get_funding_rate(btc_usdt)).error().to_string(),
         "BinanceSpotMargin has yet to implement get_funding_rate"},
        {run(unified.place_batch_order({})).error().to_string(),
         "BinanceSpotMargin has yet to implement place_batch_order"},
        {run(unified.replace_batch_order({})).error().to_string(),
         "BinanceSpotMargin has yet to implement replace_batch_order"},
        {run(unified.cancel_batch_order({})).error().to_string(),
         "BinanceSpotMargin has yet to implement cancel_batch_order"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error, prefix + text);
    EXPECT_EQ(binance.requests().size(), sent);
}

TEST_F(BinanceSpotMarginTest, BalanceReadsTheMarginAccountAndSpotMarginInfoJoinsThreeAnswers) {
    client();
    margin::UnifiedClient unified(margin::Client(std::move(*built.client)));
    built.client.reset();
    // Builds the account answer around a variable piece. `transfer` is pasted in just before
    // accountType, so it has to be complete members ending in a comma or the JSON breaks.
    auto account = [](std::string_view transfer) {
        return R"({"created":true,"borrowEnabled":true,"marginLevel":"11.6","collateralMarginLevel":"3.2",)"
               R"("totalAssetOfBtc":"6.8","totalLiabilityOfBtc":"0.5","totalNetAssetOfBtc":"6.3",)"
               R"("tradeEnabled":true,)" +
               std::string(transfer) +
               R"("accountType":"MARGIN_1","userAssets":[)"
               R"({"asset":"BTC","borrowed":"0.2","free":"1.5","interest":"0","locked":"0.5","netAsset":"1.8"},)"
               R"({"asset":"USDT","borrowed":"0","free":"100","interest":"0","locked":"0","netAsset":"100"}]})";
    };
    // The answer as Binance publishes it today (the transfer flag split in two), and as it was.
    for (std::string_view transfer : {R"("transferInEnabled":true,"transferOutEnabled":false,)",
                                      R"("transferEnabled":true,)"}) {
        SCOPED_TRACE(transfer);
        binance.reply("GET", "/sapi/v1/margin/account", account(transfer));
        auto balances = run(unified.get_account_balance(std::nullopt, std::nullopt));
        ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
        // The margin balance must come from the margin account alone; the spot wallet's path, used
        // by the spot client, is never asked.
        EXPECT_EQ(binance.requests_to("/sapi/v1/capital/config/getall").size(), 0u);
        ASSERT_EQ(balances->size(), 2u);
        // Again 1.5 free + 0.5 locked = 2.0. The borrowed 0.2 is not taken off the total.
        EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BinanceSpotMargin, "BTC", 2.0, 1.5,
                                                              std::nullopt, std::nullopt, std::nullopt}));
    }
    binance.reply("GET", "/sapi/v1/margin/account", account(R"("transferInEnabled":true,)"));
    // One half of the split flag is not enough, and the error then names the older single field.
    // The column belongs to this exact text, so an edit to account() or to the piece passed in can
    // move it.
    EXPECT_EQ(run(unified.get_account_balance(std::nullopt, std::nullopt)).error().to_string(),
              "An error occurred while calling the exchange's rest API: Type: ParsingError Message: Unable to parse "
              "balance: Error(\"missing field `transferEnabled`\", line: 1, column: 435) Code None");
    // Puts a readable account back, because the margin info below reads the same path.
    binance.reply("GET", "/sapi/v1/margin/account", account(R"("transferInEnabled":true,"transferOutEnabled":true,)"));

    binance.reply("GET", "/sapi/v1/margin/allAssets",
                  R"([{"assetFullName":"Bitcoin","assetName":"BTC","isBorrowable":true,"isMortgageable":true,)"
                  R"("userMinBorrow":"0.001","userMinRepay":"0"}])");
    binance.reply("GET", "/sapi/v1/margin/next-hourly-interest-rate",
                  R"([{"asset":"BTC","nextHourlyInterestRate":"0.00000571"}])");
    // Has to exist before the call, since the message about the missing coin is logged while it
    // runs.
    base::log::ScopedCapture capture(base::log::Level::Error);
    // DOGE appears in none of the three answers. It is left out of the result and logged as an
    // error, but the call as a whole still succeeds with BTC.
    auto info = run(unified.get_spot_margin_info({"BTC", "DOGE"}));
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(last_query("/sapi/v1/margin/next-hourly-interest-rate"),
              "assets=BTC%2CDOGE&isIsolated=FALSE&timestamp=<ms>&signature=<hex>");
    // The target has no query at all, so the asset list is requested unsigned and for all coins,
    // while the interest request names its coins, the comma encoded as %2C.
    EXPECT_EQ(binance.requests_to("/sapi/v1/margin/allAssets").back().target, "/sapi/v1/margin/allAssets");
    ASSERT_EQ(info->size(), 1u);
    EXPECT_EQ(info->front().coin, "BTC");
    // Each value shows which answer it came from: 0.2 borrowed and 1.8, the netAsset, from the
    // account; the hourly rate from the interest answer; the 0.001 minimum and the borrowable flag
    // from the asset list.
    EXPECT_EQ(info->front().borrowed_amount, 0.2);
    EXPECT_EQ(info->front().available_to_borrow, 1.8);
    EXPECT_EQ(info->front().hourly_interest_rate, 0.00000571);
    EXPECT_EQ(info->front().min_borrow_amount, 0.001);
    EXPECT_TRUE(info->front().borrowable);
    EXPECT_EQ(info->front().exchange, zv_core::Exchange::BinanceSpotMargin);
    // Reads only the messages logged under the margin client's own name, so errors logged
    // elsewhere do not change the count.
    auto errors = capture->messages("zv_exchanges::binance::spotmargin::rest::client");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cant find this asset: DOGE in spot margin info");

    // Each answer that does not read names itself; a failed account request stops the join
    // before the interest request.
    const std::size_t rate_requests = binance.requests_to("/sapi/v1/margin/next-hourly-interest-rate").size();
    // An empty object is valid JSON but lacks the account's fields, so it fails when it is read
    // and not as a refused request.
    binance.reply("GET", "/sapi/v1/margin/account", "{}");
    auto failed = run(unified.get_spot_margin_info({"BTC"}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().to_string().find("Message: Unable to parse collaterral info: "), std::string::npos)
        << failed.error().to_string();
    EXPECT_EQ(binance.requests_to("/sapi/v1/margin/next-hourly-interest-rate").size(), rate_requests);
    // The account is made readable again so that the join gets as far as the interest answer, now
    // a single object where a list is expected.
    binance.reply("GET", "/sapi/v1/margin/account", account(R"("transferInEnabled":true,"transferOutEnabled":true,)"));
    binance.reply("GET", "/sapi/v1/margin/next-hourly-interest-rate", R"({"asset":"BTC"})");
    failed = run(unified.get_spot_margin_info({"BTC"}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().to_string().find("Message: Unable to parse collaterral info: "), std::string::npos)
        << failed.error().to_string();
}

}  // namespace

namespace {

TEST_F(BinanceSpotTest, PostOnlyOrdersAreLimitMakersAndStopsAreTypedByTheirTrigger) {
    // Orders go to the plain spot path, and the stop refused with -2010 is checked there as well.
    check_order_types("/api/v3/order");
}

TEST_F(BinanceSpotMarginTest, PostOnlyOrdersAreLimitMakersAndStopsAreTypedByTheirTrigger) {
    // The same typing rules are expected on the margin path, including the refusal text that
    // speaks of Binance spot.
    check_order_types("/sapi/v1/margin/order");
}

}  // namespace

namespace {

// A margin order answered 502 is looked up by its client id on the margin order service, signed:
// held nowhere (the mock's -2013), its fate is unknown, the client id named; found, it is placed.
TEST_F(BinanceSpotMarginTest, AnOrderOfUnknownFateIsLookedUpInTheMarginOrderService) {
    client();
    margin::UnifiedClient unified(margin::Client(std::move(*built.client)));
    built.client.reset();
    // The order of the two cases matters: the GET answer set for the held case stays in the mock,
    // so the case without one has to run first.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "held nowhere");
        binance.reply("POST", "/sapi/v1/margin/order", "bad gateway", 502);
        // The helper's order is a sell and the one placed is a buy, so the side is rewritten to
        // make the order found agree with the one sent.
        if (held)
            binance.reply("GET", "/sapi/v1/margin/order",
                          korvane_test::made_as_sent(binance_spot_order_json(41, "LIMIT"),
                                                     {{R"("side":"SELL")", R"("side":"BUY")"}}));
        zv_core::OrderRequest request = order(OrderType::limit(), OrderSide::Buy, 0.5, 30000);
        // A fixed id, because the look-up, the order found and the error text are all compared
        // with it.
        request.client_order_id = zv_core::ClientOrderId("c1");
        auto placed = run(unified.place_order(request));
        std::vector<std::string> look_ups;
        // Placing and looking up share one path, so the method tells them apart. The mock keeps
        // the requests of the first pass as well, hence only the last look-up is compared.
        for (const korvane_test::RecordedRequest& sent : binance.requests_to("/sapi/v1/margin/order"))
            if (sent.method == "GET") look_ups.push_back(query_without_stamp(sent));
        ASSERT_FALSE(look_ups.empty());
        EXPECT_EQ(look_ups.back(), "isIsolated=FALSE&origClientOrderId=c1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>")
            << "asked in the cross-margin book it was placed in";
        if (held) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "41");
            EXPECT_EQ(placed->client_order_id.value, "c1");
            continue;
        }
        // The failure must be of the FateUnknown kind and not an ordinary refusal: after a 502 the
        // order may still exist, and the client id in the text lets the caller look for it again.
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"c1\""), std::string::npos)
            << placed.error().to_string();
    }
}

}  // namespace
