// Orders in the form OKX takes them, on every OKX market: the trade mode of each market, the
// attached take profit and stop loss, reduce-only as a boolean, and stops through the algo
// service (placed, listed, cancelled and cleared), against the OKX mock's algo book.
#include <set>

#include <boost/uuid/random_generator.hpp>

#include "exchanges/okx/okx_fixture.hpp"
#include "exchanges/okx/rest/algo.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace okx_test {
namespace {

namespace linear = zv_exchanges::okx::linear::rest;
namespace inverse = zv_exchanges::okx::inverse::rest;
namespace options = zv_exchanges::okx::option::rest;
namespace spot = zv_exchanges::okx::spot::rest;
namespace spotmargin = zv_exchanges::okx::spotmargin::rest;
using zv_core::Direction;

const std::string prefix = "An error occurred while calling the exchange's rest API: ";
const CurrencyPair btc_usd("BTC", "USD");
const CurrencyPair btc_usdt("BTC", "USDT");
constexpr std::string_view order_path = "/api/v5/trade/order";
constexpr std::string_view algo_path = "/api/v5/trade/order-algo";
constexpr std::string_view pending_path = "/api/v5/trade/orders-algo-pending";
constexpr std::string_view cancels_path = "/api/v5/trade/cancel-algos";

/// The algo listings a market's full listing sends, each of its query `filters` and an "ordType"
/// as OKX takes them: one type a request, "conditional" and "oco" together, "chase" on swaps.
std::vector<std::string> algo_listings(const std::string& filters, bool swaps) {
    std::vector<std::string> types{"conditional,oco", "trigger", "move_order_stop", "iceberg", "twap", "smart_iceberg"};
    if (swaps) types.push_back("chase");
    std::vector<std::string> out;
    for (const std::string& type : types)
        out.push_back(std::string(pending_path) + "?" + filters + "&ordType=" + type);
    return out;
}

/// OKX's answer to a cancel of an order its order book does not hold.
const std::string not_in_book =
    R"({"code":"1","msg":"All operations failed","data":[{"ordId":"","clOrdId":"","sCode":"51400",)"
    R"("sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"}]})";

zv_core::OrderRequest with(zv_core::OrderRequest request, auto&& change) {
    change(request);
    return request;
}

/// The verdict code of a refused batch entry.
std::string batch_entries_code(const base::json::Value& orig) {
    for (const char* key : {"sCode", "code"})
        if (const base::json::Value* code = orig.find(key)) return code->is_string() ? code->string() : code->number_text();
    return {};
}

zv_core::CancelOrderRequest cancel_of(CurrencyPair pair, zv_core::OrderId id) {
    zv_core::CancelOrderRequest out;
    out.currency_pair = std::move(pair);
    out.order_id = std::move(id);
    return out;
}

zv_core::OrderRequest named(zv_core::OrderRequest request, std::string client_id) {
    request.client_order_id = zv_core::ClientOrderId(std::move(client_id));
    return request;
}

class OkxOrderFormsTest : public OkxClientTest {
protected:
    void SetUp() override {
        OkxClientTest::SetUp();
        okx.reply(std::string(order_path), okx_ok(R"([{"ordId":"1","clOrdId":"","tag":"","sCode":"0","sMsg":""}])"));
    }
    const Market& market_of(zv_core::Exchange e) {
        switch (e) {
            case zv_core::Exchange::OkxLinear: return linear::market;
            case zv_core::Exchange::OkxInverse: return inverse::market;
            case zv_core::Exchange::OkxSpot: return spot::market;
            case zv_core::Exchange::OkxSpotMargin: return spotmargin::market;
            default: return options::market;
        }
    }
};

// ---- plain orders -------------------------------------------------------------------------------

TEST_F(OkxOrderFormsTest, EachMarketSendsItsTradeModeAndReduceOnlyAsABoolean) {
    struct Case {
        std::string what;
        zv_core::Exchange market;
        zv_core::OrderRequest request;
        std::string body;
    };
    const auto spot_buy = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.5, 30000);
    const auto swap_sell = with(order(btc_usdt, OrderSide::Sell, OrderType::limit(), 0.05, 30000),
                                [](auto& r) { r.reduce_only = true; });
    const std::vector<Case> cases = {
        {"a spot order trades the account's own coins", zv_core::Exchange::OkxSpot, spot_buy,
         R"({"instId":"BTC-USDT","ordType":"limit","px":"30000","side":"buy","sz":"0.5","tdMode":"cash"})"},
        {"spot margin trades on margin", zv_core::Exchange::OkxSpotMargin, spot_buy,
         R"({"ccy":"USDT","instId":"BTC-USDT","ordType":"limit","px":"30000","quickMgnType":"auto_borrow","side":"buy",)"
         R"("sz":"0.5","tdMode":"cross"})"},
        {"a linear swap is cross-margined", zv_core::Exchange::OkxLinear, swap_sell,
         R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"30000","reduceOnly":true,"side":"sell","sz":"5","tdMode":"cross"})"},
        {"an inverse swap's reduce-only is the boolean true", zv_core::Exchange::OkxInverse,
         with(order(btc_usd, OrderSide::Sell, OrderType::limit(), 300, 30000), [](auto& r) { r.reduce_only = true; }),
         R"({"instId":"BTC-USD-SWAP","ordType":"limit","px":"30000","reduceOnly":true,"side":"sell","sz":"3","tdMode":"cross"})"},
    };
    for (const Case& c : cases) {
        auto placed = run(client(market_of(c.market)).place_order(c.request));
        ASSERT_TRUE(placed) << c.what << ": " << placed.error().to_string();
        EXPECT_EQ(last_body(order_path), json(c.body)) << c.what;
    }
    // A batch is made of the same bodies.
    okx.reply("/api/v5/trade/batch-orders", okx_ok(R"([{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""}])"));
    ASSERT_TRUE(run(client(spot::market).place_batch_order({spot_buy})));
    EXPECT_EQ(last_body("/api/v5/trade/batch-orders"), json("[" + std::string(cases[0].body) + "]"));
}

TEST_F(OkxOrderFormsTest, AttachedProtectionGoesInAttachAlgoOrdsAndExitsAtMarketUnlessPriced) {
    struct Case {
        std::string what;
        zv_core::Exchange market;
        zv_core::ExtraParams extras;
        std::string attached;
        std::optional<std::string> client_id = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"a stop loss exits at market", zv_core::Exchange::OkxLinear, {{"stopLossPrice", "90"}},
         R"([{"slOrdPx":"-1","slTriggerPx":"90"}])"},
        {"an order with a client id names its exit by the id derived from it", zv_core::Exchange::OkxLinear,
         {{"takeProfitPrice", "110"}, {"stopLossPrice", "90"}},
         R"([{"attachAlgoClOrdId":"J1","slOrdPx":"-1","slTriggerPx":"90","tpOrdPx":"-1","tpTriggerPx":"110"}])", "e1"},
        {"a spot order's exit too", zv_core::Exchange::OkxSpot, {{"stopLossPrice", "90"}},
         R"([{"attachAlgoClOrdId":"yfa2c1d91700000000000abcdefg","slOrdPx":"-1","slTriggerPx":"90"}])",
         "3fa2c1d91700000000000abcdefg"},
        {"both exits in one entry, with their trigger kinds", zv_core::Exchange::OkxLinear,
         {{"takeProfitPrice", "110"}, {"stopLossPrice", "90"}, {"takeProfitTriggerType", "last"},
          {"stopLossTriggerType", "mark"}},
         R"([{"slOrdPx":"-1","slTriggerPx":"90","slTriggerPxType":"mark","tpOrdPx":"-1","tpTriggerPx":"110","tpTriggerPxType":"last"}])"},
        {"an exit price makes a limit exit", zv_core::Exchange::OkxLinear,
         {{"stopLossPrice", "90"}, {"slOrdPx", "89.5"}, {"takeProfitPrice", "110"}},
         R"([{"slOrdPx":"89.5","slTriggerPx":"90","tpOrdPx":"-1","tpTriggerPx":"110"}])"},
        {"a spot stop loss", zv_core::Exchange::OkxSpot, {{"stopLossPrice", "90"}},
         R"([{"slOrdPx":"-1","slTriggerPx":"90"}])"},
        {"an exit price or trigger kind without its trigger attaches nothing", zv_core::Exchange::OkxLinear,
         {{"tpOrdPx", "120"}, {"stopLossTriggerType", "mark"}}, ""},
    };
    for (const Case& c : cases) {
        const CurrencyPair pair = btc_usdt;
        auto request = order(pair, OrderSide::Buy, OrderType::limit(), 0.05, 100);
        request.extra_params = c.extras;
        if (c.client_id) request = named(request, *c.client_id);
        auto placed = run(client(market_of(c.market)).place_order(request));
        ASSERT_TRUE(placed) << c.what << ": " << placed.error().to_string();
        const base::json::Value body = last_body(order_path);
        for (const char* top : {"tpTriggerPx", "tpOrdPx", "slTriggerPx", "slOrdPx", "tpTriggerPxType", "slTriggerPxType"})
            EXPECT_EQ(body.find(top), nullptr) << c.what << ": no top-level " << top;
        const base::json::Value* attached = body.find("attachAlgoOrds");
        if (c.attached.empty()) {
            EXPECT_EQ(attached, nullptr) << c.what;
        } else {
            ASSERT_NE(attached, nullptr) << c.what;
            EXPECT_EQ(*attached, json(c.attached)) << c.what;
        }
    }
    const std::size_t before = sent();
    auto unreadable = order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100);
    unreadable.extra_params = zv_core::ExtraParams{{"stopLossPrice", "90"}, {"slOrdPx", "inf"}};
    EXPECT_EQ(run(client(linear::market).place_order(unreadable)).error().to_string(),
              prefix + "The sl order price is invalid: inf");
    EXPECT_EQ(sent(), before);
}

// The client id of an attached exit is the entry's with its first character moved 31 places along
// 0-9, a-z, A-Z: of OKX's form (letters and digits, at most 32), never the entry's own, one for
// each entry, and moved again it is the entry's. An id OKX would not take gives its exit none.
TEST(OkxAttachedExitClientId, IsTheEntrysMovedByHalfItsCharacters) {
    using zv_exchanges::okx::rest::algo::attached_exit_client_id;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"c1", "H1"},
        {"0", "v"},
        {"f", "K"},
        {"u", "Z"},
        {"Z", "u"},
        {"9abc", "Eabc"},
        {std::string(32, '7'), "C" + std::string(31, '7')},
        {std::string(33, '7'), std::nullopt},
        {"", std::nullopt},
        {"a-b", std::nullopt},
        {"a_b", std::nullopt},
        {"t-c1", std::nullopt},
    };
    for (const auto& [entry, exit] : cases) EXPECT_EQ(attached_exit_client_id(entry), exit) << entry;
    // Every first character: a one-to-one move with no character left in place, undone by itself.
    const std::string characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::set<std::string> exits;
    for (const char c : characters) {
        const std::string entry = std::string(1, c) + "Q7";
        const std::optional<std::string> exit = attached_exit_client_id(entry);
        ASSERT_TRUE(exit) << entry;
        EXPECT_NE(*exit, entry);
        EXPECT_EQ(exit->substr(1), "Q7");
        EXPECT_EQ(attached_exit_client_id(*exit), entry);
        exits.insert(*exit);
    }
    EXPECT_EQ(exits.size(), characters.size());
    // korvane's own ids begin with a lower-case hex digit: their exits' ids never do.
    for (int i = 0; i < 50; ++i) {
        const std::string entry =
            zv_core::generate_client_order_id(boost::uuids::random_generator()(), zv_core::Exchange::OkxLinear).value;
        const std::optional<std::string> exit = attached_exit_client_id(entry);
        ASSERT_TRUE(exit) << entry;
        EXPECT_EQ(std::string_view("0123456789abcdef").find(exit->front()), std::string_view::npos) << *exit;
    }
}

// Once the order fills, the exit OKX places for its take profit and stop loss carries the client
// id korvane sent for it: listed under it, and cancelled by it, through the algo service, which
// looks it up by "algoClOrdId".
TEST_F(OkxOrderFormsTest, AnAttachedExitIsListedAndCancelledByTheClientIdSentForIt) {
    const UnifiedClient& c = client(linear::market);
    okx.route(std::string(order_path), [this](const RecordedRequest& request) { return okx.own_answer(request); });
    auto entry = named(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 30000), "e1");
    entry.extra_params = zv_core::ExtraParams{{"takeProfitPrice", "33000"}, {"stopLossPrice", "28000"}};
    auto placed = run(c.place_order(entry));
    ASSERT_TRUE(placed) << placed.error().to_string();
    const std::vector<std::string> exits = okx.fill(placed->exchange_order_id.value);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(okx.algo_book().front().algo_client_id, "J1");

    auto listed = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().exchange_order_id.value, exits.front());
    EXPECT_EQ(listed->front().client_order_id.value, "J1");

    auto cancelled = run(c.cancel_order(cancel_of(btc_usdt, zv_core::ClientOrderId("J1"))));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, exits.front());
    EXPECT_EQ(cancelled->client_order_id.value, "J1");
    EXPECT_TRUE(okx.algo_book().empty()) << "the exit still rests";
    bool looked_up = false;
    for (const RecordedRequest& request : okx.requests_to(algo_path))
        looked_up = looked_up || (request.method == "GET" && request.target.find("algoClOrdId=J1") != std::string::npos);
    EXPECT_TRUE(looked_up) << "the exit was not looked up by its client id";
}

// ---- stops ----------------------------------------------------------------------------------------

TEST_F(OkxOrderFormsTest, StopsGoToTheAlgoServiceInTheFormOfTheOrderTheyBecome) {
    struct Case {
        std::string what;
        zv_core::Exchange market;
        zv_core::OrderRequest request;
        std::string body;
    };
    const auto linear_stop = with(order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), 0.05, 30000),
                                  [](auto& r) {
                                      r.reduce_only = true;
                                      r.client_order_id = zv_core::ClientOrderId("stop1");
                                  });
    const std::vector<Case> cases = {
        {"a market stop: its leg's order price -1", zv_core::Exchange::OkxLinear, linear_stop,
         R"({"algoClOrdId":"stop1","instId":"BTC-USDT-SWAP","ordType":"conditional","reduceOnly":true,)"
         R"("side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"5","tdMode":"cross"})"},
        {"a stop-limit: its leg's order price its price, with its attached exit", zv_core::Exchange::OkxLinear,
         with(order(btc_usdt, OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), 0.05, 31050),
              [](auto& r) { r.extra_params = zv_core::ExtraParams{{"stopLossPrice", "30000"}}; }),
         R"({"attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"30000"}],"instId":"BTC-USDT-SWAP","ordType":"conditional",)"
         R"("side":"buy","slOrdPx":"31050","slTriggerPx":"31000","sz":"5","tdMode":"cross"})"},
        {"an inverse stop in hedge mode", zv_core::Exchange::OkxInverse,
         with(order(btc_usd, OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), 300, 30000),
              [](auto& r) { r.hedge_mode = r.reduce_only = true; }),
         R"({"instId":"BTC-USD-SWAP","ordType":"conditional","posSide":"long","side":"sell",)"
         R"("slOrdPx":"-1","slTriggerPx":"29000","sz":"3","tdMode":"cross"})"},
        {"a spot market stop buy: cash, sized in base coin", zv_core::Exchange::OkxSpot,
         order(btc_usdt, OrderSide::Buy, OrderType::stop_market(Direction::Up, 31000), 0.001, 30000),
         R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"31000","sz":"0.001",)"
         R"("tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"a spot market stop buy at the Trader's price 0: still in base coin", zv_core::Exchange::OkxSpot,
         order(btc_usdt, OrderSide::Buy, OrderType::stop_market(Direction::Up, 31000), 0.001, 0),
         R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"31000","sz":"0.001",)"
         R"("tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"a spot-margin market stop buy: in the quote coin, OKX's only unit for it, at its trigger",
         zv_core::Exchange::OkxSpotMargin,
         order(btc_usdt, OrderSide::Buy, OrderType::stop_market(Direction::Up, 31000), 0.001, 30000),
         R"({"ccy":"USDT","instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"31000",)"
         R"("sz":"31","tdMode":"cross"})"},
        {"a spot-margin stop keeps its margin currency", zv_core::Exchange::OkxSpotMargin,
         order(btc_usdt, OrderSide::Sell, OrderType::stop_limit(Direction::Down, 29000), 0.001, 28900),
         R"({"ccy":"BTC","instId":"BTC-USDT","ordType":"conditional","side":"sell","slOrdPx":"28900","slTriggerPx":"29000",)"
         R"("sz":"0.001","tdMode":"cross"})"},
    };
    for (const Case& c : cases) {
        const std::size_t plain_orders = sent_to(order_path);
        auto placed = run(client(market_of(c.market)).inner().place_order(c.request));
        ASSERT_TRUE(placed) << c.what << ": " << placed.error().to_string();
        EXPECT_EQ(last_body(algo_path), json(c.body)) << c.what;
        EXPECT_EQ(sent_to(order_path), plain_orders) << c.what << ": nothing goes to the order book";
        EXPECT_EQ(placed->exchange_order_id.value, okx.algo_book().back().algo_id) << c.what;
        EXPECT_EQ(placed->order_type, c.request.order_type) << c.what;
    }
}

TEST_F(OkxOrderFormsTest, StopsTheAlgoServiceCannotTakeAreRefusedBeforeAnythingIsSent) {
    client(linear::market);
    client(options::market);
    const std::size_t before = sent();
    const auto stop = order(btc_usdt, OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), 0.05, 31050);
    const std::vector<std::pair<zv_core::OrderRequest, std::string>> cases = {
        {with(stop, [](auto& r) { r.post_only = true; }), "OKX conditional orders cannot be post-only"},
        {with(stop, [](auto& r) { r.time_in_force = zv_core::TimeInForce::IOC; }),
         "OKX conditional orders cannot be IOC or FOK"},
        {with(stop, [](auto& r) { r.time_in_force = zv_core::TimeInForce::FOK; }),
         "OKX conditional orders cannot be IOC or FOK"},
        {with(stop, [](auto& r) { r.order_type = OrderType::stop_market(Direction::Up, NAN); }),
         "The trigger price is invalid: NaN"},
        {with(stop, [](auto& r) { r.order_type = OrderType::stop_market(Direction::Up, 0); }),
         "The trigger price is invalid: 0"},
    };
    for (const auto& [request, text] : cases)
        EXPECT_EQ(run(client(linear::market).place_order(request)).error().to_string(), prefix + text);
    // A batch holding a stop the algo service cannot take is refused whole.
    EXPECT_EQ(run(client(linear::market)
                      .place_batch_order({order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100),
                                          with(stop, [](auto& r) { r.post_only = true; })}))
                  .error()
                  .to_string(),
              prefix + "OKX conditional orders cannot be post-only");
    auto option_stop = order(btc_usd, OrderSide::Buy, OrderType::stop_market(Direction::Up, 0.06), 1, 0.05);
    option_stop.extra_params = zv_core::ExtraParams{
        {"option_delivery_date", std::string(june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    EXPECT_EQ(run(client(options::market).place_order(option_stop)).error().to_string(),
              prefix + "OkxOption does not support stop orders");
    EXPECT_EQ(sent(), before);
}

// A stop goes out as the leg OKX fires in its direction: a buy rises to its stop loss and falls
// to its take profit, a sell the other way round. Listed, it reads back as placed, and the
// price fires it only on its own side.
TEST_F(OkxOrderFormsTest, AStopGoesOutAsTheLegOfItsDirectionAndFiresOnlyInIt) {
    const UnifiedClient& c = client(linear::market);
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[]"));
    struct Case {
        std::string what;
        OrderSide side;
        OrderType type;
        double price;
        std::string leg;
    };
    const std::vector<Case> cases = {
        {"a buy rising: a stop loss", OrderSide::Buy, OrderType::stop_market(Direction::Up, 31000), 30000,
         R"("slOrdPx":"-1","slTriggerPx":"31000")"},
        {"a buy falling: a take profit", OrderSide::Buy, OrderType::stop_limit(Direction::Down, 29000), 28950,
         R"("tpOrdPx":"28950","tpTriggerPx":"29000")"},
        {"a sell rising: a take profit", OrderSide::Sell, OrderType::stop_limit(Direction::Up, 31000), 30950,
         R"("tpOrdPx":"30950","tpTriggerPx":"31000")"},
        {"a sell falling: a stop loss", OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), 30000,
         R"("slOrdPx":"-1","slTriggerPx":"29000")"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(okx.set_last_price("BTC-USDT-SWAP", 30000).empty()) << k.what;
        const std::string side = k.side == OrderSide::Buy ? "buy" : "sell";
        auto placed = run(c.place_order(named(order(btc_usdt, k.side, k.type, 0.05, k.price), "d1")));
        ASSERT_TRUE(placed) << k.what << ": " << placed.error().to_string();
        EXPECT_EQ(last_body(algo_path),
                  json(R"({"algoClOrdId":"d1","instId":"BTC-USDT-SWAP","ordType":"conditional","side":")" + side +
                       R"(",)" + k.leg + R"(,"sz":"5","tdMode":"cross"})"))
            << k.what;

        auto listed = run(c.get_open_orders(btc_usdt, std::nullopt));
        ASSERT_TRUE(listed) << k.what << ": " << listed.error().to_string();
        ASSERT_EQ(listed->size(), 1u) << k.what;
        EXPECT_EQ((*listed)[0].exchange_order_id.value, placed->exchange_order_id.value) << k.what;
        EXPECT_EQ((*listed)[0].order_type, k.type) << k.what;
        EXPECT_EQ((*listed)[0].side, k.side) << k.what;
        if (k.type.kind() == OrderType::Kind::StopLimit) EXPECT_EQ((*listed)[0].price, k.price) << k.what;

        // The price moving away from the trigger leaves the stop waiting; reaching it fires it.
        const bool rises = k.type.trigger_direction() == Direction::Up;
        EXPECT_TRUE(okx.set_last_price("BTC-USDT-SWAP", rises ? 29500 : 30500).empty()) << k.what;
        EXPECT_EQ(okx.set_last_price("BTC-USDT-SWAP", k.type.trigger_price()).size(), 1u) << k.what;
        EXPECT_TRUE(okx.algo_book().empty()) << k.what;
    }
}

// A trigger the last price already meets is refused by OKX, and reported refused, whether the
// stop goes alone or in a batch: its code, the empty id, and no look-up of its fate.
TEST_F(OkxOrderFormsTest, AStopWhoseTriggerIsAlreadyMetIsRefusedWithOkxsCode) {
    const UnifiedClient& c = client(linear::market);
    okx.set_last_price("BTC-USDT-SWAP", 30000);
    struct Case {
        OrderSide side;
        OrderType type;
        long code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {OrderSide::Buy, OrderType::stop_market(Direction::Up, 29000), 51278,
         "SL trigger price cannot be lower than the last price"},
        {OrderSide::Buy, OrderType::stop_market(Direction::Down, 31000), 51277,
         "TP trigger price cannot be higher than the last price"},
        {OrderSide::Sell, OrderType::stop_market(Direction::Up, 29000), 51279,
         "TP trigger price cannot be lower than the last price"},
        {OrderSide::Sell, OrderType::stop_market(Direction::Down, 31000), 51280,
         "SL trigger price cannot be higher than the last price"},
    };
    const auto look_ups = [&] {
        std::size_t out = 0;
        for (const RecordedRequest& request : okx.requests_to(algo_path)) out += request.method == "GET";
        return out;
    };
    for (const Case& k : cases) {
        const std::string what = fmt::format("{} {}", k.code, k.message);
        auto alone = run(c.inner().place_order(named(order(btc_usdt, k.side, k.type, 0.05, 30000), "m1")));
        ASSERT_FALSE(alone) << what;
        ASSERT_NE(alone.error().exchange_error(), nullptr) << what << ": " << alone.error().to_string();
        EXPECT_EQ(alone.error().exchange_error()->code, k.code) << what;

        auto batch = run(c.place_batch_order({named(order(btc_usdt, k.side, k.type, 0.05, 30000), "m2")}));
        ASSERT_TRUE(batch) << what << ": " << batch.error().to_string();
        ASSERT_EQ(batch->size(), 1u) << what;
        EXPECT_EQ((*batch)[0].exchange_order_id.value, "") << what << ": refused, never of unknown fate";
        EXPECT_EQ(canonical((*batch)[0].orig), json(fmt::format(R"({{"code":{},"msg":"{}"}})", k.code, k.message)))
            << what;
    }
    EXPECT_EQ(look_ups(), 0u);
    EXPECT_TRUE(okx.algo_history().empty());
}

TEST_F(OkxOrderFormsTest, AStopIsListedCancelledByEitherIdAndClearedByCancelAll) {
    const UnifiedClient& c = client(linear::market);
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[]"));
    okx.reply("/api/v5/trade/cancel-order", not_in_book);
    const auto stop = [](std::string id, double trigger) {
        auto request = order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, trigger), 0.05, 30000);
        request.client_order_id = zv_core::ClientOrderId(std::move(id));
        return request;
    };
    auto first = run(c.place_order(stop("s1", 29000)));
    ASSERT_TRUE(first) << first.error().to_string();

    // Listed with the plain orders, in the unit orders are placed in, every algo type asked for.
    const std::size_t listings = sent_to(pending_path);
    auto listed = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(targets_since(pending_path, listings), algo_listings("instId=BTC-USDT-SWAP&instType=SWAP", true));
    const auto& open = (*listed)[0];
    EXPECT_EQ(open.exchange_order_id.value, first->exchange_order_id.value);
    EXPECT_EQ(open.client_order_id.value, "s1");
    EXPECT_EQ(open.order_type, OrderType::stop_market(Direction::Down, 29000));
    EXPECT_EQ(open.side, OrderSide::Sell);
    EXPECT_EQ(open.quantity, 0.05);

    // Cancelled by the id place_order returned: the order book does not hold it, the algo service does.
    auto cancelled = run(c.cancel_order(cancel_of(btc_usdt, zv_core::ExchangeOrderId(first->exchange_order_id.value))));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, first->exchange_order_id.value);
    EXPECT_EQ(cancelled->client_order_id.value, "s1");
    EXPECT_EQ(last_body(cancels_path), json(R"([{"algoId":")" + first->exchange_order_id.value + R"(","instId":"BTC-USDT-SWAP"}])"));
    EXPECT_TRUE(okx.algo_book().empty());

    // And by its client id: last placed as a stop, it is asked of the algo service first.
    ASSERT_TRUE(run(c.place_order(stop("s2", 28000))));
    const std::size_t book_cancels = sent_to("/api/v5/trade/cancel-order");
    auto by_client = run(c.cancel_order(cancel_of(btc_usdt, zv_core::ClientOrderId("s2"))));
    ASSERT_TRUE(by_client) << by_client.error().to_string();
    EXPECT_EQ(by_client->client_order_id.value, "s2");
    EXPECT_EQ(okx.requests_to(algo_path).back().target, "/api/v5/trade/order-algo?algoClOrdId=s2");
    EXPECT_EQ(sent_to("/api/v5/trade/cancel-order"), book_cancels);
    EXPECT_TRUE(okx.algo_book().empty());

    // An id neither service holds keeps the order book's refusal, and cancels nothing.
    ASSERT_TRUE(run(c.place_order(stop("s3", 27000))));
    const std::size_t cancels = sent_to(cancels_path);
    auto unknown = run(c.inner().cancel_order(cancel_of(btc_usdt, zv_core::ClientOrderId("nobody"))));
    ASSERT_FALSE(unknown);
    ASSERT_NE(unknown.error().exchange_error(), nullptr);
    EXPECT_EQ(unknown.error().exchange_error()->code, 51400);
    EXPECT_EQ(sent_to(cancels_path), cancels);
    EXPECT_EQ(okx.algo_book().size(), 1u);

    // Cancel-all clears the plain orders and every stop of the instrument, ten stops a request.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(run(c.place_order(stop("m" + std::to_string(i), 26000 + i))));
    okx.reply("/api/v5/trade/orders-pending",
              okx_ok(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","tgtCcy":"","ccy":"","ordId":"77","clOrdId":"p1",)"
                     R"("tag":"","px":"10","sz":"1","pnl":"0","ordType":"limit","side":"buy","posSide":"net","tdMode":"cross",)"
                     R"("accFillSz":"0","fillPx":"","tradeId":"","fillSz":"0","fillTime":"","avgPx":"","state":"live",)"
                     R"("lever":"3","tpTriggerPx":"","tpTriggerPxType":"","tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"",)"
                     R"("slOrdPx":"","feeCcy":"","fee":"0","rebateCcy":"","source":"","rebate":"0","category":"normal",)"
                     R"("reduceOnly":"false","cancelSource":"","cancelSourceReason":"","quickMgnType":"","uTime":"1","cTime":"1"}])"));
    okx.reply("/api/v5/trade/cancel-batch-orders", okx_ok(R"([{"ordId":"77","clOrdId":"p1","sCode":"0","sMsg":""}])"));
    auto cleared = run(c.cancel_all_orders({btc_usdt, std::nullopt}));
    ASSERT_TRUE(cleared) << cleared.error().to_string();
    EXPECT_TRUE(okx.algo_book().empty());
    EXPECT_EQ(okx.requests_to("/api/v5/trade/orders-pending").back().target,
              "/api/v5/trade/orders-pending?instId=BTC-USDT-SWAP&instType=SWAP");
    EXPECT_EQ(last_body("/api/v5/trade/cancel-batch-orders"), json(R"([{"instId":"BTC-USDT-SWAP","ordId":"77"}])"));
    auto algo_cancels = okx.requests_to(cancels_path);
    ASSERT_GE(algo_cancels.size(), 2u);
    EXPECT_EQ(json(algo_cancels[algo_cancels.size() - 2].body).size(), 10u);
    EXPECT_EQ(json(algo_cancels.back().body).size(), 2u);
    auto left = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(left) << left.error().to_string();
    EXPECT_EQ(left->size(), 1u) << "only the plain order the test's order book still lists";
}

// A stop under client id "k<n>" triggered, its order placed under the stop's client id ("algoId"
// names the stop), then a plain order of the same side, size and price under that id, whose answer
// is OKX's 50004 time-out and which OKX did not take: its look-up finds the stop's order, which it
// never claims. Its fate is unknown, naming the stop. On each contract market, each side, a
// stop-market's market order and a stop-limit's limit order, reduce-only or not.
TEST_F(OkxOrderFormsTest, APlainPlacementNeverClaimsTheOrderATriggeredStopPlacedUnderItsClientId) {
    struct Row {
        Market market;
        CurrencyPair pair;
        double quantity;
    };
    const Row markets[] = {{linear::market, btc_usdt, 0.05}, {inverse::market, btc_usd, 300}};
    const std::string timed_out =
        R"x({"code":"50004","msg":"Endpoint request timeout (does not mean that the request was successful or failed, please check the request result)","data":[]})x";
    int n = 0;
    for (const Row& market : markets)
        for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
            for (const bool limit : {false, true})
                for (const bool reduce_only : {false, true}) {
                    SCOPED_TRACE(fmt::format("{} {} stop-{}, reduce-only {}", market.pair.to_string(),
                                             zv_core::enum_name(side), limit ? "limit" : "market", reduce_only));
                    const UnifiedClient& c = client(market.market);
                    const std::string client_id = "k" + std::to_string(++n);
                    const Direction direction = side == OrderSide::Buy ? Direction::Up : Direction::Down;
                    const OrderType stop_type = limit ? OrderType::stop_limit(direction, 30000)
                                                      : OrderType::stop_market(direction, 30000);
                    zv_core::OrderRequest stop = named(order(market.pair, side, stop_type, market.quantity, 30000), client_id);
                    stop.reduce_only = reduce_only;
                    okx.route(std::string(algo_path), [&](const RecordedRequest& request) { return okx.own_answer(request); });
                    okx.route(std::string(order_path), [&](const RecordedRequest& request) { return okx.own_answer(request); });
                    auto placed_stop = run(c.place_order(stop));
                    ASSERT_TRUE(placed_stop) << placed_stop.error().to_string();
                    const std::string triggered = okx.trigger(placed_stop->exchange_order_id.value);
                    ASSERT_FALSE(triggered.empty());
                    okx.route(std::string(order_path), [&](const RecordedRequest& request) {
                        if (request.method == "GET") return okx.own_answer(request);
                        return MockReply::text(400, timed_out);
                    });
                    zv_core::OrderRequest plain = stop;
                    plain.order_type = limit ? OrderType::limit() : OrderType::market();
                    auto placed = run(c.place_order(plain));
                    ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
                    const zv_core::ExchangeError* error = placed.error().exchange_error();
                    ASSERT_NE(error, nullptr) << placed.error().to_string();
                    EXPECT_EQ(error->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown) << error->message;
                    EXPECT_NE(error->message.find(fmt::format("order {} under client id \"{}\" was placed by stop {}",
                                                              triggered, client_id, placed_stop->exchange_order_id.value)),
                              std::string::npos)
                        << error->message;
                }
}

TEST_F(OkxOrderFormsTest, ListingsKeepEachSwapMarketsStopsAndAskForWhatTheTypeFilterNames) {
    ASSERT_TRUE(run(client(inverse::market).place_order(
        order(btc_usd, OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), 300, 31050))));
    ASSERT_TRUE(run(client(linear::market).place_order(
        order(btc_usdt, OrderSide::Buy, OrderType::stop_limit(Direction::Up, 31000), 0.05, 31050))));
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[]"));
    const std::size_t listings = sent_to(pending_path);
    auto linear_orders = run(client(linear::market).get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(linear_orders) << linear_orders.error().to_string();
    EXPECT_EQ(targets_since(pending_path, listings), algo_listings("instType=SWAP", true));
    ASSERT_EQ(linear_orders->size(), 1u) << "the inverse market's stop is left out";
    EXPECT_EQ((*linear_orders)[0].order_type, OrderType::stop_limit(Direction::Up, 31000));
    EXPECT_EQ((*linear_orders)[0].price, 31050.0);
    auto inverse_orders = run(client(inverse::market).get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(inverse_orders);
    ASSERT_EQ(inverse_orders->size(), 1u);
    EXPECT_EQ((*inverse_orders)[0].quantity, 300.0);

    const std::size_t plain = sent_to("/api/v5/trade/orders-pending");
    const std::size_t algo = sent_to(pending_path);
    auto stops_only = run(client(linear::market).get_open_orders(btc_usdt, zv_core::ExtraParams{{"ordType", "conditional"}}));
    ASSERT_TRUE(stops_only);
    EXPECT_EQ(stops_only->size(), 1u);
    EXPECT_EQ(sent_to("/api/v5/trade/orders-pending"), plain);
    auto limits_only = run(client(linear::market).get_open_orders(btc_usdt, zv_core::ExtraParams{{"ordType", "limit"}}));
    ASSERT_TRUE(limits_only);
    EXPECT_TRUE(limits_only->empty());
    EXPECT_EQ(sent_to(pending_path), algo + 1);

    // Spot margin's stops are filed under MARGIN; options have none to ask for.
    okx.reply("/api/v5/trade/orders-pending", okx_ok("[]"));
    const std::size_t margin_listings = sent_to(pending_path);
    ASSERT_TRUE(run(client(spotmargin::market).get_open_orders(std::nullopt, std::nullopt)));
    EXPECT_EQ(targets_since(pending_path, margin_listings), algo_listings("instType=MARGIN", false));
    const std::size_t asked = sent_to(pending_path);
    ASSERT_TRUE(run(client(options::market).get_open_orders(std::nullopt, std::nullopt)));
    EXPECT_EQ(sent_to(pending_path), asked);
}

// ---- stops in batches, and stops once triggered -------------------------------------------------

TEST_F(OkxOrderFormsTest, ABatchHoldingStopsPlacesEachStopThroughTheAlgoServiceWithItsOwnFate) {
    const UnifiedClient& c = client(linear::market);
    // OKX's answers to the stops, by client id: s1 taken; s2 refused; s3 placed, but its answer
    // lost in a 502, found again by its client id; s4 a 503 it never placed.
    okx.route(std::string(algo_path), [this](const RecordedRequest& request) {
        if (request.method == "GET") return okx.own_answer(request);
        const std::string id = base::json::parse(request.body)->find("algoClOrdId")->string();
        if (id == "s2")
            return MockReply::text(200, R"({"code":"1","msg":"","data":[{"algoId":"","algoClOrdId":"s2","sCode":"51280",)"
                                        R"("sMsg":"SL trigger price cannot be higher than the last price"}]})");
        if (id == "s3") {
            okx.own_answer(request);
            return MockReply::text(502, "<html>Bad Gateway</html>");
        }
        if (id == "s4") return MockReply::text(503, R"({"code":"50001","msg":"Service temporarily unavailable"})");
        return okx.own_answer(request);
    });
    const auto limit = [](double price, std::string id) {
        return named(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, price), std::move(id));
    };
    const auto stop = [](double trigger, std::string id) {
        return named(order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, trigger), 0.05, 30000),
                     std::move(id));
    };
    const std::vector<zv_core::OrderRequest> batch = {limit(100, "p1"), stop(29000, "s1"), limit(101, "p2"),
                                                      stop(28000, "s2"), stop(27000, "s3"), stop(26000, "s4")};
    auto placed = run(c.place_batch_order(batch));
    ASSERT_TRUE(placed) << placed.error().to_string();

    // The plain entries in one batch, the stops one by one, each in the form it takes alone.
    ASSERT_EQ(sent_to("/api/v5/trade/batch-orders"), 1u);
    EXPECT_EQ(last_body("/api/v5/trade/batch-orders"),
              json(R"([{"clOrdId":"p1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"100","side":"buy","sz":"5","tdMode":"cross"},)"
                   R"({"clOrdId":"p2","instId":"BTC-USDT-SWAP","ordType":"limit","px":"101","side":"buy","sz":"5","tdMode":"cross"}])"));
    std::vector<std::string> stop_bodies;
    for (const RecordedRequest& request : okx.requests_to(algo_path))
        if (request.method == "POST") stop_bodies.push_back(base::json::write(json(request.body)));
    const auto stop_body = [](std::string id, std::string trigger) {
        return base::json::write(json(R"({"algoClOrdId":")" + id + R"(","instId":"BTC-USDT-SWAP","ordType":"conditional",)"
                                      R"("side":"sell","slOrdPx":"-1","slTriggerPx":")" + trigger + R"(","sz":"5","tdMode":"cross"})"));
    };
    EXPECT_EQ(stop_bodies, (std::vector<std::string>{stop_body("s1", "29000"), stop_body("s2", "28000"),
                                                     stop_body("s3", "27000"), stop_body("s4", "26000")}));
    // Only the entries whose fate the answer left unknown are looked up, by their client ids.
    std::vector<std::string> look_ups;
    for (const RecordedRequest& request : okx.requests_to(algo_path))
        if (request.method == "GET") look_ups.push_back(request.target);
    EXPECT_EQ(look_ups, (std::vector<std::string>{"/api/v5/trade/order-algo?algoClOrdId=s3",
                                                  "/api/v5/trade/order-algo?algoClOrdId=s4"}));

    // One entry per request, in the caller's order, each its own success or refusal.
    const auto book = okx.order_book();
    const auto algos = okx.algo_history();
    ASSERT_EQ(book.size(), 2u);
    ASSERT_EQ(algos.size(), 2u) << "s1 and s3 were placed";
    struct Row {
        std::string what;
        std::string exchange_id;
        std::string client_id;
    };
    const std::vector<Row> rows = {
        {"a plain entry", book[0].ord_id, "p1"},
        {"a stop taken", algos[0].algo_id, "s1"},
        {"the second plain entry", book[1].ord_id, "p2"},
        {"a stop refused: the empty id of a refused entry", "", "s2"},
        {"a stop whose answer was lost, found by its client id", algos[1].algo_id, "s3"},
        {"a stop of unknown fate: never reported as refused", "(unknown)", "s4"},
    };
    ASSERT_EQ(placed->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ((*placed)[i].exchange_order_id.value, rows[i].exchange_id) << rows[i].what;
        EXPECT_EQ((*placed)[i].client_order_id.value, rows[i].client_id) << rows[i].what;
    }
    EXPECT_EQ(canonical((*placed)[3].orig),
              json(R"({"code":51280,"msg":"SL trigger price cannot be higher than the last price"})"));
}

// OKX says an order's fate is not known by its own codes: 50004 (under HTTP 400, "does not mean
// that the request was successful or failed") and 51149 "Order timed out". Such a stop is looked
// up by its client id, else reported "(unknown)"; a plain batch answered so beside stops has its
// entries looked up by their client ids, as it has alone, and the stops are not sent after it.
TEST_F(OkxOrderFormsTest, OkxsOwnUnknownFateAnswersAreNeverRefusals) {
    const UnifiedClient& c = client(linear::market);
    const std::string timed_out =
        R"x({"code":"50004","msg":"Endpoint request timeout (does not mean that the request was successful or failed, please check the request result)","data":[]})x";
    okx.route(std::string(algo_path), [&](const RecordedRequest& request) {
        if (request.method == "GET") return okx.own_answer(request);
        const std::string id = base::json::parse(request.body)->find("algoClOrdId")->string();
        if (id == "s5") {
            okx.own_answer(request);
            return MockReply::text(400, timed_out);
        }
        return MockReply::text(200, R"({"code":"1","msg":"","data":[{"algoId":"","algoClOrdId":"s6","sCode":"51149",)"
                                    R"("sMsg":"Order timed out"}]})");
    });
    const auto stop = [](double trigger, std::string id) {
        return named(order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, trigger), 0.05, 30000),
                     std::move(id));
    };
    auto placed = run(c.place_batch_order({stop(29000, "s5"), stop(28000, "s6")}));
    ASSERT_TRUE(placed) << placed.error().to_string();
    ASSERT_EQ(placed->size(), 2u);
    const auto algos = okx.algo_history();
    ASSERT_EQ(algos.size(), 1u) << "s5 was placed";
    EXPECT_EQ((*placed)[0].exchange_order_id.value, algos[0].algo_id) << "found by its client id";
    EXPECT_EQ((*placed)[1].exchange_order_id.value, "(unknown)") << "never the empty id of a refused entry";
    EXPECT_EQ((*placed)[1].client_order_id.value, "s6");
    std::vector<std::string> look_ups;
    for (const RecordedRequest& request : okx.requests_to(algo_path))
        if (request.method == "GET") look_ups.push_back(request.target);
    EXPECT_EQ(look_ups, (std::vector<std::string>{"/api/v5/trade/order-algo?algoClOrdId=s5",
                                                  "/api/v5/trade/order-algo?algoClOrdId=s6"}));

    okx.route("/api/v5/trade/batch-orders", [&](const RecordedRequest& request) {
        okx.own_answer(request);
        return MockReply::text(400, timed_out);
    });
    // The order book answers its look-ups as OKX does.
    okx.route(std::string(order_path), [&](const RecordedRequest& request) { return okx.own_answer(request); });
    const std::size_t stops_sent = okx.requests_to(algo_path).size();
    auto beside = run(c.place_batch_order(
        {named(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100), "p9"), stop(27000, "s7")}));
    ASSERT_TRUE(beside.has_value()) << beside.error().to_string();
    ASSERT_EQ(beside->size(), 2u);
    EXPECT_EQ((*beside)[0].client_order_id.value, "p9");
    EXPECT_FALSE((*beside)[0].exchange_order_id.value.empty() || (*beside)[0].exchange_order_id.value == "(unknown)")
        << "the plain entry the exchange took, found by its client id: " << base::json::write((*beside)[0].orig);
    EXPECT_EQ((*beside)[1].client_order_id.value, "s7");
    EXPECT_EQ((*beside)[1].exchange_order_id.value, "") << "the stop refused unsent";
    EXPECT_NE(base::json::write((*beside)[1].orig).find("Not sent"), std::string::npos)
        << base::json::write((*beside)[1].orig);
    EXPECT_EQ(okx.requests_to(algo_path).size(), stops_sent) << "nothing more is sent";
}

// A single order or stop answered by OKX's own unknown-fate codes (50004 under HTTP 400, the
// time-outs 51054 and 51149) is looked up by its client id: found, it is placed; else its fate is
// unknown, never InvalidOrder. A refusal is not looked up, nor is 50013 "Systems are busy.", which
// OKX answers under HTTP 429 (https://www.okx.com/docs-v5/en/#error-code-rest-api).
TEST_F(OkxOrderFormsTest, ASinglePlacementOfUnknownFateIsLookedUpByItsClientId) {
    using zv_core::ExchangeErrorType;
    const UnifiedClient& c = client(linear::market);
    const std::string timed_out =
        R"x({"code":"50004","msg":"Endpoint request timeout (does not mean that the request was successful or failed, please check the request result)","data":[]})x";
    const auto entry_code = [](std::string_view client_id, std::string_view code, std::string_view message) {
        return fmt::format(R"({{"code":"1","msg":"","data":[{{"ordId":"","clOrdId":"{}","sCode":"{}","sMsg":"{}"}}]}})",
                           client_id, code, message);
    };
    struct Row {
        const char* what;
        bool stop;
        bool placed;       // whether the mock takes the order before it answers
        unsigned status;   // the answer's status, and its body
        std::string body;
        bool found;        // placed, found by its look-up; else failed with `kind`
        ExchangeErrorType::Kind kind;
        std::optional<std::int64_t> code;
        bool reduce_only = false;  // sent as only reducing
        bool taken_otherwise = false;  // the mock takes it with the other reduce-only flag
    };
    const std::vector<Row> rows = {
        {"plain, 50004, taken", false, true, 400, timed_out, true, {}, 0},
        {"plain, 50004, not taken", false, false, 400, timed_out, false, ExchangeErrorType::FateUnknown, 50004},
        {"plain, 51149, taken", false, true, 200, entry_code("p3", "51149", "Order timed out"), true, {}, 0},
        {"plain, 51149, not taken", false, false, 200, entry_code("p4", "51149", "Order timed out"), false,
         ExchangeErrorType::FateUnknown, 51149},
        {"stop, 50004, taken", true, true, 400, timed_out, true, {}, 0},
        {"stop, 51149, not taken", true, false, 200, entry_code("p6", "51149", "Order timed out"), false,
         ExchangeErrorType::FateUnknown, 51149},
        {"plain, a refusal: not looked up", false, false, 200,
         entry_code("p7", "51008", "Order failed. Insufficient USDT balance in account."), false,
         ExchangeErrorType::InvalidOrder, 51008},
        {"plain, 51054, taken", false, true, 200, entry_code("p8", "51054", "Request timed out. Please try again."), true,
         {}, 0},
        {"plain, 51054, not taken", false, false, 200,
         entry_code("p9", "51054", "Request timed out. Please try again."), false, ExchangeErrorType::FateUnknown,
         51054},
        {"stop, 51054, not taken", true, false, 200, entry_code("p10", "51054", "Request timed out. Please try again."),
         false, ExchangeErrorType::FateUnknown, 51054},
        // A 429 is a rate limit whatever its body says; it keeps OKX's code.
        {"plain, 50013 under HTTP 429: a refusal, not looked up", false, false, 429,
         R"({"code":"50013","msg":"Systems are busy. Please try again later.","data":[]})", false,
         ExchangeErrorType::RateLimit, 50013},
        // The time-outs as OKX's error table gives them, under HTTP 500.
        {"plain, 51054 under HTTP 500, not taken", false, false, 500,
         R"({"code":"51054","msg":"Request timed out. Please try again.","data":[]})", false,
         ExchangeErrorType::FateUnknown, 51054},
        {"stop, 51149 under HTTP 500, not taken", true, false, 500,
         R"({"code":"51149","msg":"Order timed out. Please try again.","data":[]})", false,
         ExchangeErrorType::FateUnknown, 51149},
        // The order found under the client id only reduces where the one sent may open a
        // position, or the other way round: it is another, whatever was sent.
        {"plain reduce-only, 50004, one that may open taken", false, true, 400, timed_out, false,
         ExchangeErrorType::FateUnknown, 50004, true, true},
        {"stop reduce-only, 50004, one that may open taken", true, true, 400, timed_out, false,
         ExchangeErrorType::FateUnknown, 50004, true, true},
        {"stop reduce-only, 50004, taken", true, true, 400, timed_out, true, {}, 0, true, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string client_id = "p" + std::to_string(i + 1);
        const std::string path(row.stop ? algo_path : order_path);
        okx.route(path, [&](const RecordedRequest& request) {
            if (request.method == "GET") return okx.own_answer(request);
            if (row.placed && row.taken_otherwise) {
                RecordedRequest taken = request;
                const std::string sent = R"("reduceOnly":true)";
                if (auto at = taken.body.find(sent); at != std::string::npos)
                    taken.body.replace(at, sent.size(), R"("reduceOnly":false)");
                okx.own_answer(taken);
            } else if (row.placed) {
                okx.own_answer(request);
            }
            return MockReply::text(row.status, row.body);
        });
        const OrderType type = row.stop ? OrderType::stop_market(Direction::Down, 29000) : OrderType::limit();
        zv_core::OrderRequest asked = named(order(btc_usdt, OrderSide::Sell, type, 0.05, 30000), client_id);
        asked.reduce_only = row.reduce_only;
        auto placed = run(c.place_order(asked));
        std::vector<std::string> look_ups;
        for (const RecordedRequest& request : okx.requests_to(path))
            if (request.method == "GET" && request.target.find("=" + client_id) != std::string::npos)
                look_ups.push_back(request.target);
        EXPECT_EQ(look_ups.size(), row.found || row.kind == ExchangeErrorType::FateUnknown ? 1u : 0u) << row.what;
        if (row.found) {
            ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
            const std::string held = row.stop ? okx.algo_history().back().algo_id : okx.order_book().back().ord_id;
            EXPECT_EQ(placed->exchange_order_id.value, held) << row.what;
            EXPECT_EQ(placed->client_order_id.value, client_id) << row.what;
            continue;
        }
        ASSERT_FALSE(placed) << row.what;
        const zv_core::ExchangeError* error = placed.error().exchange_error();
        ASSERT_NE(error, nullptr) << row.what;
        EXPECT_EQ(error->error_type.kind(), row.kind) << row.what << ": " << placed.error().to_string();
        EXPECT_EQ(error->code, row.code) << row.what;
        if (row.kind == ExchangeErrorType::FateUnknown) {
            EXPECT_NE(error->message.find("fate unknown: the order with client id \"" + client_id + "\""),
                      std::string::npos)
                << row.what << ": " << error->message;
            if (row.taken_otherwise)
                EXPECT_NE(error->message.find("an order that may open a position where a reduce-only one was sent"),
                          std::string::npos)
                    << row.what << ": " << error->message;
            // What the placement got reads as no refusal either.
            EXPECT_EQ(placed.error().to_string().find("InvalidOrder"), std::string::npos)
                << row.what << ": " << placed.error().to_string();
        }
    }
    EXPECT_EQ(okx.requests_to(order_path).at(1).target, "/api/v5/trade/order?clOrdId=p1&instId=BTC-USDT-SWAP")
        << "a plain order is looked up in the order book by its client id and instrument";
}

TEST_F(OkxOrderFormsTest, ABatchCancelReachesEveryStopItNamesPendingOrTriggered) {
    const UnifiedClient& c = client(linear::market);
    const auto stop = [](double trigger, std::string id) {
        return named(order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, trigger), 0.05, 30000),
                     std::move(id));
    };
    auto plain = run(c.place_batch_order({named(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100), "p1")}));
    ASSERT_TRUE(plain) << plain.error().to_string();
    auto s1 = run(c.place_order(stop(29000, "s1")));
    auto s2 = run(c.place_order(stop(28000, "s2")));
    auto s3 = run(c.place_order(stop(27000, "s3")));
    ASSERT_TRUE(s1 && s2 && s3);
    const std::string became = okx.trigger(s3->exchange_order_id.value);
    ASSERT_FALSE(became.empty());

    auto cancelled = run(c.cancel_batch_order({cancel_of(btc_usdt, zv_core::ClientOrderId("p1")),
                                               cancel_of(btc_usdt, zv_core::ExchangeOrderId(s1->exchange_order_id.value)),
                                               cancel_of(btc_usdt, zv_core::ClientOrderId("s2")),
                                               cancel_of(btc_usdt, zv_core::ExchangeOrderId(s3->exchange_order_id.value)),
                                               cancel_of(btc_usdt, zv_core::ExchangeOrderId("123"))}));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    // The client id this client last placed as a stop goes to the algo service first; the rest
    // to the order book, every entry as asked; then the pending stop it does not hold through
    // cancel-algos, and the triggered one as the plain order it placed.
    EXPECT_EQ(last_body("/api/v5/trade/cancel-batch-orders"),
              json(R"([{"clOrdId":"p1","instId":"BTC-USDT-SWAP"},{"instId":"BTC-USDT-SWAP","ordId":")" +
                   s1->exchange_order_id.value + R"("},{"instId":"BTC-USDT-SWAP","ordId":")" +
                   s3->exchange_order_id.value + R"("},{"instId":"BTC-USDT-SWAP","ordId":"123"}])"));
    const auto algo_cancels = okx.requests_to(cancels_path);
    ASSERT_EQ(algo_cancels.size(), 2u);
    EXPECT_EQ(json(algo_cancels[0].body),
              json(R"([{"algoId":")" + s2->exchange_order_id.value + R"(","instId":"BTC-USDT-SWAP"}])"));
    EXPECT_EQ(json(algo_cancels[1].body),
              json(R"([{"algoId":")" + s1->exchange_order_id.value + R"(","instId":"BTC-USDT-SWAP"}])"));
    EXPECT_EQ(last_body("/api/v5/trade/cancel-order"), json(R"({"instId":"BTC-USDT-SWAP","ordId":")" + became + R"("})"));

    struct Row {
        std::string what;
        std::string exchange_id;
        std::string client_id;
    };
    const std::vector<Row> rows = {
        {"a plain order", okx.order_book()[0].ord_id, "p1"},
        {"a pending stop by its algo id", s1->exchange_order_id.value, "s1"},
        {"a pending stop by its client id", s2->exchange_order_id.value, "s2"},
        {"a triggered stop by its algo id: under the stop's ids", s3->exchange_order_id.value, "s3"},
        {"an order neither service holds: refused", "", ""},
    };
    ASSERT_EQ(cancelled->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ((*cancelled)[i].exchange_order_id.value, rows[i].exchange_id) << rows[i].what;
        EXPECT_EQ((*cancelled)[i].client_order_id.value, rows[i].client_id) << rows[i].what;
    }
    EXPECT_EQ(batch_entries_code((*cancelled)[4].orig), "51400");
    EXPECT_TRUE(okx.algo_book().empty());
    for (const auto& order : okx.order_book()) EXPECT_EQ(order.state, "canceled") << order.ord_id;

    // A batch of stops alone, cancelled by a client that did not place them (the order book
    // is asked first, and refuses them whole: OKX's code 1): each still reaches its stop, by
    // its algo id or its client id, ten a cancel-algos list.
    auto s4 = run(c.place_order(stop(26000, "s4")));
    auto s5 = run(c.place_order(stop(25000, "s5")));
    ASSERT_TRUE(s4 && s5);
    Built other = try_build(linear::market);
    ASSERT_TRUE(other.client) << other.error;
    auto stops_only = run(other.client->cancel_batch_order({cancel_of(btc_usdt, zv_core::ExchangeOrderId(s4->exchange_order_id.value)),
                                                cancel_of(btc_usdt, zv_core::ClientOrderId("s5"))}));
    ASSERT_TRUE(stops_only) << stops_only.error().to_string();
    ASSERT_EQ(stops_only->size(), 2u);
    EXPECT_EQ((*stops_only)[0].exchange_order_id.value, s4->exchange_order_id.value);
    EXPECT_EQ((*stops_only)[1].exchange_order_id.value, s5->exchange_order_id.value);
    EXPECT_EQ((*stops_only)[1].client_order_id.value, "s5");
    EXPECT_EQ(last_body(cancels_path),
              json(R"([{"algoId":")" + s4->exchange_order_id.value + R"(","instId":"BTC-USDT-SWAP"},{"algoId":")" +
                   s5->exchange_order_id.value + R"(","instId":"BTC-USDT-SWAP"}])"));
    EXPECT_TRUE(okx.algo_book().empty());
}

TEST_F(OkxOrderFormsTest, ACancelByAClientIdBothServicesHoldReachesTheOrderPlacedUnderItLast) {
    const UnifiedClient& c = client(linear::market);
    struct Case {
        std::string what;
        std::string id;
        bool stop_last;
        bool batch;
    };
    const std::vector<Case> cases = {
        {"the stop placed last: the stop is cancelled, the plain order stays", "x1", true, false},
        {"the plain order placed last: it is cancelled, the stop stays armed", "x2", false, false},
        {"in a batch cancel, the stop placed last", "x3", true, true},
    };
    for (const Case& row : cases) {
        const auto plain = named(order(btc_usdt, OrderSide::Buy, OrderType::limit(), 0.05, 100), row.id);
        const auto stop =
            named(order(btc_usdt, OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), 0.05, 30000), row.id);
        // The plain order through a batch, which the mock's order book holds.
        for (const auto& request : row.stop_last ? std::vector{plain, stop} : std::vector{stop, plain}) {
            auto placed = run(c.place_batch_order({request}));
            ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
        }
        const auto cancel = cancel_of(btc_usdt, zv_core::ClientOrderId(row.id));
        if (row.batch) {
            auto cancelled = run(c.cancel_batch_order({cancel}));
            ASSERT_TRUE(cancelled) << row.what << ": " << cancelled.error().to_string();
            ASSERT_EQ(cancelled->size(), 1u) << row.what;
            EXPECT_EQ((*cancelled)[0].client_order_id.value, row.id) << row.what;
            EXPECT_FALSE((*cancelled)[0].exchange_order_id.value.empty()) << row.what;
        } else {
            auto cancelled = run(c.cancel_order(cancel));
            ASSERT_TRUE(cancelled) << row.what << ": " << cancelled.error().to_string();
        }
        std::string book_state;
        for (const auto& order : okx.order_book())
            if (order.cl_ord_id == row.id) book_state = order.state;
        std::string stop_state;
        for (const auto& order : okx.algo_history())
            if (order.algo_client_id == row.id) stop_state = order.state;
        EXPECT_EQ(book_state, row.stop_last ? "live" : "canceled") << row.what;
        EXPECT_EQ(stop_state, row.stop_last ? "canceled" : "live") << row.what;
    }
}

TEST_F(OkxOrderFormsTest, ATriggeredStopIsCancelledByTheIdsItWasPlacedUnder) {
    const UnifiedClient& c = client(linear::market);
    const auto stop = named(order(btc_usdt, OrderSide::Sell, OrderType::stop_limit(Direction::Down, 29000), 0.05, 28900), "t1");
    // A cancel by the stop's algo id, or by its client id (last placed as a stop), finds the
    // order through the stop.
    struct Case {
        std::string what;
        bool by_client_id;
    };
    for (const Case& row : {Case{"by the id place_order returned", false}, Case{"by its client id", true}}) {
        auto placed = run(c.place_order(stop));
        ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
        const std::string algo_id = placed->exchange_order_id.value;
        const std::string became = okx.trigger(algo_id);
        ASSERT_FALSE(became.empty()) << row.what;
        zv_core::OrderId id = zv_core::ExchangeOrderId(algo_id);
        if (row.by_client_id) id = zv_core::ClientOrderId("t1");
        auto cancelled = run(c.cancel_order(cancel_of(btc_usdt, id)));
        ASSERT_TRUE(cancelled) << row.what << ": " << cancelled.error().to_string();
        EXPECT_EQ(last_body("/api/v5/trade/cancel-order"), json(R"({"instId":"BTC-USDT-SWAP","ordId":")" + became + R"("})"))
            << row.what << ": the plain order the stop placed";
        EXPECT_EQ(cancelled->exchange_order_id.value, algo_id) << row.what;
        EXPECT_EQ(cancelled->client_order_id.value, "t1") << row.what;
        EXPECT_EQ(okx.order_book().back().state, "canceled") << row.what;
    }
    // A stop already cancelled keeps the order book's refusal.
    auto placed = run(c.place_order(stop));
    ASSERT_TRUE(placed);
    ASSERT_TRUE(run(c.cancel_order(cancel_of(btc_usdt, zv_core::ExchangeOrderId(placed->exchange_order_id.value)))));
    auto again = run(c.inner().cancel_order(cancel_of(btc_usdt, zv_core::ExchangeOrderId(placed->exchange_order_id.value))));
    ASSERT_FALSE(again);
    ASSERT_NE(again.error().exchange_error(), nullptr);
    EXPECT_EQ(again.error().exchange_error()->code, 51400);
}

}  // namespace
}  // namespace okx_test
