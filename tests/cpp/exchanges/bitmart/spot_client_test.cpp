// The Bitmart spot client against the local Bitmart mock, which checks every signature by
// Bitmart's own recipe and refuses one that fails it as Bitmart does.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchanges/bitmart/fixture.hpp"
#include "exchanges/bitmart/spot/rest/client.hpp"

namespace {

using korvane_test::bitmart_error;
using korvane_test::bitmart_ok;
using korvane_test::bitmart_spot_order;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace spot = zv_exchanges::bitmart::spot::rest;

using bitmart_test::btc_usdt;
using bitmart_test::order;
using BitmartSpot = bitmart_test::BitmartTest<spot::Client>;

TEST_F(BitmartSpot, BuildsFromTheSymbolDetailsAndNeedsTheMemo) {
    // Building the client is what triggers the symbol details request, so the client must exist
    // before the mock's requests are counted below.
    const spot::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "bitmart-spot");
    EXPECT_EQ(c.core().base_url(), "api-cloud.bitmart.com");
    const auto& btc = c.unified_symbol_info().at("BTC_USDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.tick_size, 0.01);
    EXPECT_EQ(btc.min_amount, 5);
    // One request is the whole cost of building the client. This count is the baseline: the second
    // build and the refused build further down must both leave it at 1.
    ASSERT_EQ(mock->requests().size(), 1u);
    EXPECT_EQ(last(), "GET /spot/v1/symbols/details");
    // The symbol details are public, so the request goes out without the key header. This is also
    // why a client can be built before its credentials have been put to any use.
    EXPECT_FALSE(mock->requests()[0].header("X-BM-KEY"));
    // Built again on the same cache: nothing more is fetched.
    ASSERT_TRUE(run(spot::Client::create(inputs())));
    EXPECT_EQ(mock->requests().size(), 1u);

    // Without its memo no private request can be signed: refused before anything is sent.
    built.reset();
    // The second argument is the memo. The failure has to come from create itself, so that no
    // client exists which would find out at its first order that it cannot sign.
    auto refused = run(spot::Client::create(inputs("secret", "")));
    ASSERT_FALSE(refused);
    // A substring is matched, which leaves the rest of the error text free to change.
    EXPECT_NE(refused.error().to_string().find("BitmartSpot credentials carry no memo"), std::string::npos)
        << refused.error().to_string();
    EXPECT_EQ(mock->requests().size(), 1u);
    // Comparing with an empty vector instead of checking empty() makes a failure print the mock's
    // own messages.
    EXPECT_EQ(mock->check_failures(), std::vector<std::string>{});
}

TEST_F(BitmartSpot, EachCallSendsBitmartsRequestAndReadsItsAnswer) {
    // One row is one call: the mock's answer for a path, the call itself, the request expected on
    // the wire and the text the answer must read as. Errors are rendered as text too, so rows that
    // succeed and rows that fail go through the same comparison.
    struct Row {
        std::string name;
        std::string path;
        MockReply reply;
        std::function<std::string(const spot::Client&)> call;  // what the answer was read as
        // Method and path, then the JSON body with its keys in alphabetical order, or the query
        // string for a GET. A field added to a request changes this text, so the row also proves
        // that nothing extra is sent.
        std::string sent;
        std::string read;
    };
    // Returns a callable for the table, which runs long after this lambda has returned. The
    // request is therefore captured by value; a reference to the parameter would dangle.
    const auto placed = [this](zv_core::OrderRequest request) {
        return [this, request](const spot::Client& c) {
            auto out = run(c.place_order(request));
            if (!out) return "error: " + out.error().to_string();
            // An absent quantity or price prints as -1, which no order can have. An order without
            // a client id leaves two spaces in a row, as in "209626977087068257  0.25 -1
            // BTC_USDT".
            return fmt::format("{} {} {} {} {}", out->exchange_order_id.value, out->client_order_id.value,
                               out->quantity.value_or(-1), out->price.value_or(-1), *out->symbol);
        };
    };
    // Side and order type are dereferenced unchecked, so a record passed here must have both.
    // Quantity and price may be absent and then print as -1.
    const auto listed = [](const zv_core::UnifiedOrder<spot::models::Order>& o) {
        return fmt::format("{} {} {} {} {} {}", o.exchange_order_id.value, o.client_order_id.value,
                           zv_core::as_str(*o.side), zv_core::as_str(*o.order_type), o.quantity.value_or(-1),
                           o.price.value_or(-1));
    };
    // Bitmart has no separate time-in-force field in this request: IOC has to show up as type
    // "ioc" in place of "limit".
    zv_core::OrderRequest ioc = order(OrderType::limit(), OrderSide::Sell, 0.5, 31000, "c2");
    ioc.time_in_force = zv_core::TimeInForce::IOC;
    // Post-only travels the same way, as type "limit_maker", while the price and size stay those
    // of a plain limit order.
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Buy, 0.5, 29000, "c3");
    post_only.post_only = true;
    // The placement answer is Bitmart's own, as captured.
    const MockReply placement = MockReply::text(
        200, R"({"message":"OK","code":"1000","trace":"c7","data":{"order_id":"209626977087068257"}})");
    // Sizes go out digit for digit, 0.123456 included. The market buy is the odd one: 0.001 at
    // 30000.123 is sent as a notional of 30.000123, yet the returned order keeps quantity 0.001
    // and has no price, hence the -1. The placement answer holds just an order id, so the client
    // id, quantity, price and symbol read back must come from the request.
    const std::vector<Row> rows = {
        {"GTC limit", "/spot/v2/submit_order", placement,
         placed(order(OrderType::limit(), OrderSide::Buy, 0.123456, 30000.5, "c1")),
         R"(POST /spot/v2/submit_order {"client_order_id":"c1","price":"30000.5","side":"buy","size":"0.123456",)"
         R"("symbol":"BTC_USDT","type":"limit"})",
         "209626977087068257 c1 0.123456 30000.5 BTC_USDT"},
        {"IOC limit", "/spot/v2/submit_order", placement, placed(ioc),
         R"(POST /spot/v2/submit_order {"client_order_id":"c2","price":"31000","side":"sell","size":"0.5",)"
         R"("symbol":"BTC_USDT","type":"ioc"})",
         "209626977087068257 c2 0.5 31000 BTC_USDT"},
        {"post-only limit", "/spot/v2/submit_order", placement, placed(post_only),
         R"(POST /spot/v2/submit_order {"client_order_id":"c3","price":"29000","side":"buy","size":"0.5",)"
         R"("symbol":"BTC_USDT","type":"limit_maker"})",
         "209626977087068257 c3 0.5 29000 BTC_USDT"},
        {"market sell in the base coin", "/spot/v2/submit_order", placement,
         placed(order(OrderType::market(), OrderSide::Sell, 0.25, 0)),
         R"(POST /spot/v2/submit_order {"side":"sell","size":"0.25","symbol":"BTC_USDT","type":"market"})",
         "209626977087068257  0.25 -1 BTC_USDT"},
        // Bitmart sizes a market buy by what it spends; the record stays in the base coin.
        {"market buy by its notional", "/spot/v2/submit_order", placement,
         placed(order(OrderType::market(), OrderSide::Buy, 0.001, 30000.123)),
         R"(POST /spot/v2/submit_order {"notional":"30.000123","side":"buy","symbol":"BTC_USDT","type":"market"})",
         "209626977087068257  0.001 -1 BTC_USDT"},
        {"look-up by client id", "/spot/v4/query/client-order",
         MockReply::text(200, bitmart_ok(bitmart_spot_order("11", "c1", "buy", "limit", "30000", "0.5", "filled",
                                                            "0.5"))),
         [&](const spot::Client& c) {
             // The result has two layers: the outer one fails when the look-up itself failed, the
             // inner one is empty when the exchange holds no such order. Both must be checked
             // before the order is read.
             auto out = run(c.find_placed(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000, "c1")));
             if (!out) return "error: " + out.error().to_string();
             return *out ? listed((*out)->order) : std::string("none");
         },
         R"(POST /spot/v4/query/client-order {"clientOrderId":"c1"})", "11 c1 Buy Limit 0.5 30000"},
        {"look-up of an order Bitmart does not hold", "/spot/v4/query/client-order",
         MockReply::text(200, bitmart_error(50005, "Order not found")),
         [&](const spot::Client& c) {
             // Code 50005 has to become a successful, empty answer and not an error. A caller can
             // then tell "the order is not there" from "the look-up failed", where the order may
             // still exist.
             auto out = run(c.find_placed(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000, "c9")));
             if (!out) return "error: " + out.error().to_string();
             return *out ? listed((*out)->order) : std::string("none");
         },
         R"(POST /spot/v4/query/client-order {"clientOrderId":"c9"})", "none"},
        {"open orders: a market buy's record is its base filled", "/spot/v4/query/open-orders",
         MockReply::text(200, bitmart_ok("[" + bitmart_spot_order("12", "c4", "sell", "ioc") + "," +
                                         bitmart_spot_order("13", "", "buy", "market", "0", "0",
                                                            "partially_filled", "0.0004", "30") +
                                         "]")),
         [&](const spot::Client& c) {
             // The second order in the answer has size 0 and 0.0004 filled, so its quantity is
             // read as 0.0004 and its price of 0 as no price at all. The first one, of type "ioc",
             // reads back as a Limit order.
             auto out = run(c.get_open_orders(btc_usdt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             std::string text;
             // The separator is added only once there is text before it, and the orders keep the
             // sequence of the answer.
             for (const auto& o : *out) text += (text.empty() ? "" : "; ") + listed(o);
             return text;
         },
         R"(POST /spot/v4/query/open-orders {"limit":200,"orderMode":"spot","symbol":"BTC_USDT"})",
         "12 c4 Sell Limit 0.5 30000; 13  Buy Market 0.0004 -1"},
        {"cancel by exchange id", "/spot/v3/cancel_order",
         MockReply::text(200, R"({"message":"OK","code":"1000","trace":"fd","data":{"result":true}})"),
         [&](const spot::Client& c) {
             // The type of the id picks the field sent: an ExchangeOrderId goes out as "order_id",
             // a ClientOrderId as "client_order_id". The answer carries no id, so the 42 read back
             // is the one asked for.
             auto out = run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("42"), std::nullopt}));
             return out ? out->exchange_order_id.value : "error: " + out.error().to_string();
         },
         R"(POST /spot/v3/cancel_order {"order_id":"42","symbol":"BTC_USDT"})", "42"},
        {"cancel by client id, not taken", "/spot/v3/cancel_order",
         MockReply::text(200, bitmart_ok(R"({"result":false})")),
         [&](const spot::Client& c) {
             // HTTP 200 and a good envelope are not enough: "result" is false inside it, and the
             // call must then fail naming the order, or the caller would take a live order for a
             // cancelled one.
             auto out = run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("c1"), std::nullopt}));
             return out ? out->client_order_id.value : "error: " + out.error().to_string();
         },
         R"(POST /spot/v3/cancel_order {"client_order_id":"c1","symbol":"BTC_USDT"})",
         "error: Type: Unknown Message: BitmartSpot order not cancelled: c1 Code None"},
        {"cancel all", "/spot/v4/cancel_all", MockReply::text(200, bitmart_ok("{}")),
         [&](const spot::Client& c) {
             // An envelope with empty data counts as success here, since this answer carries no
             // "result" to read.
             auto out = run(c.cancel_all_orders(btc_usdt, std::nullopt));
             return out ? std::string("done") : "error: " + out.error().to_string();
         },
         R"(POST /spot/v4/cancel_all {"symbol":"BTC_USDT"})", "done"},
        {"cancel all answered with no envelope", "/spot/v4/cancel_all", MockReply::text(200, "{}"),
         [&](const spot::Client& c) {
             // The same call as the row above, but the bare {} has no code that says it worked. It
             // has to be an error that quotes the answer, because silence is no proof that the
             // orders are gone.
             auto out = run(c.cancel_all_orders(btc_usdt, std::nullopt));
             return out ? std::string("done") : "error: " + out.error().to_string();
         },
         R"(POST /spot/v4/cancel_all {"symbol":"BTC_USDT"})",
         "error: Type: Unknown Message: cancel_all_orders: no proof the orders were cancelled: the exchange "
         "answered {} Code None"},
        // The wallet answer is Bitmart's own, as captured (numbers as texts, "total" besides).
        {"wallet", "/spot/v1/wallet",
         MockReply::text(200, R"({"message":"OK","code":"1000","trace":"d5","data":{"wallet":[{"id":"USDT",)"
                              R"("name":"Tether USD","available":"19.62994956","frozen":"0.5","total":"20.12994956"},)"
                              R"({"id":"BTC","name":"Bitcoin","available":"0.00039000","frozen":"0.00000000",)"
                              R"("total":"0.00039000"}]}})"),
         [&](const spot::Client& c) {
             // The wallet balance must include what is frozen: 19.62994956 available plus 0.5
             // frozen gives 20.12994956, which agrees with the answer's own "total". The available
             // balance leaves the frozen part out.
             auto out = run(c.get_account_balance(std::nullopt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             std::string text;
             // Balances are printed as numbers, so the trailing zeros of the answer's texts
             // vanish: "0.00039000" reads as 0.00039.
             for (const auto& b : *out)
                 text += (text.empty() ? "" : "; ") + fmt::format("{} {} {}", b.coin, b.wallet_balance,
                                                                  b.available_balance);
             return text;
         },
         "GET /spot/v1/wallet", "USDT 20.12994956 19.62994956; BTC 0.00039 0.00039"},
        {"order book, unsigned", "/spot/quotation/v3/books",
         MockReply::text(200, bitmart_ok(R"({"ts":"1691672864874","symbol":"BTC_USDT",)"
                                         R"("asks":[["31012.44","0.5"]],"bids":[["31012.43","1.5"]]})")),
         [&](const spot::Client& c) {
             // With its second argument left out, the call asks for limit=50. It is the one row
             // whose request must carry no key.
             auto out = run(c.get_order_book_snapshot(btc_usdt, std::nullopt));
             if (!out) return "error: " + out.error().to_string();
             // The update id is the answer's "ts", turned from text into a number. The symbol
             // prints as BTC/USDT because it is a currency pair here, not the exchange's BTC_USDT
             // text as in a placed order.
             return fmt::format("{} {} {} {}", out->update_id.value_or(0), out->bids.front().price, out->asks.front().quantity,
                                out->symbol.to_string());
         },
         "GET /spot/quotation/v3/books?limit=50&symbol=BTC_USDT", "1691672864874 31012.43 0.5 BTC/USDT"},
    };
    // Built before the loop, so that the symbol details request is already behind and last()
    // inside the loop sees the row's own request.
    const spot::Client& c = client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set anew for each row, as several rows share a path but need different answers. The
        // reply is copied into the handler, which then does not depend on the row staying alive.
        mock->route(row.path, [reply = row.reply](const RecordedRequest&) { return reply; });
        // The call has to run before last() is read, since it is what sends the request.
        EXPECT_EQ(row.call(c), row.read);
        EXPECT_EQ(last(), row.sent);
        const RecordedRequest request = mock->requests().back();
        // Every path but the order book's must carry the key header. A key on the public call
        // fails the row just as a missing key on a private one does.
        EXPECT_EQ(request.header("X-BM-KEY").has_value(), row.path != "/spot/quotation/v3/books");
    }
    // Checked once after the loop, so it covers the signatures of all the rows together.
    EXPECT_EQ(mock->check_failures(), std::vector<std::string>{});
}

TEST_F(BitmartSpot, OrdersBitmartCannotTakeAreRefusedUnsent) {
    // The pair, price and size are the usual good ones, so the time in force is the one thing left
    // to refuse.
    zv_core::OrderRequest fok = order(OrderType::limit(), OrderSide::Buy, 0.5, 30000, "c1");
    fok.time_in_force = zv_core::TimeInForce::FOK;
    // Each request is paired with a part of the refusal it must meet, which shows that it was
    // stopped for the right reason and not by some other check. The market buy at price 0 is
    // refused because its notional is quantity times price and cannot be worked out without one.
    const std::pair<zv_core::OrderRequest, std::string> rows[] = {
        {fok, "BitmartSpot does not take Limit BTC/USDT: its spot orders are GTC, IOC or post-only limits"},
        {order(OrderType::stop_market(zv_core::Direction::Down, 29000), OrderSide::Sell, 0.5, 0),
         "BitmartSpot does not take StopMarket BTC/USDT: its spot orders are limit, market, IOC and post-only "
         "orders, no stop"},
        // 0.0001 BTC at 30000 spends 3 USDT, below the pair's minimum buy of 5.
        {order(OrderType::market(), OrderSide::Buy, 0.0001, 30000),
         "below the pair's minimum quote amount of 5: nothing was sent"},
        {order(OrderType::market(), OrderSide::Buy, 0.001, 0), "needs a price"},
        {[] {
             // XRP/USDT is not among the symbols the client was built with, so the pair fails its
             // look-up. The helper has no argument for the pair, hence the change after the order
             // is made.
             auto other = order(OrderType::limit(), OrderSide::Buy, 1, 1);
             other.currency_pair = CurrencyPair("XRP", "USDT");
             return other;
         }(),
         "This currency pair is invalid"},
    };
    const spot::Client& c = client();
    // Taken after client(), whose own symbol request would otherwise be counted as one sent by a
    // refused order.
    const std::size_t sent = mock->requests().size();
    for (const auto& [request, refusal] : rows) {
        auto placed = run(c.place_order(request));
        // Stops the test if an order was accepted, because the next line reads the error, which a
        // successful result does not have.
        ASSERT_FALSE(placed) << request.debug();
        EXPECT_NE(placed.error().to_string().find(refusal), std::string::npos) << placed.error().to_string();
    }
    // One comparison covers all the rows: a single request sent by any of them would raise the
    // count.
    EXPECT_EQ(mock->requests().size(), sent);
}

TEST_F(BitmartSpot, AWrongSignatureIsRefusedAsBitmartRefusesIt) {
    // Creation succeeds even with a wrong secret, as the symbol details request is unsigned. The
    // mistake first shows at a private call.
    auto wrong = run(spot::Client::create(inputs("another secret")));
    ASSERT_TRUE(wrong) << wrong.error().to_string();
    // A good wallet answer is put in place so that the failure below can only come from the
    // signature check, not from a path without a reply.
    mock->reply("/spot/v1/wallet", bitmart_ok(R"({"wallet":[]})"));
    auto balances = run(wrong->get_account_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(balances);
    // Bitmart answers it HTTP 401 with its code 30005: an authentication failure, its words kept.
    const std::string error = balances.error().to_string();
    // The type must be Authentication and not Unknown, so that callers can tell bad credentials
    // from other failures.
    EXPECT_TRUE(error.starts_with("Type: Authentication")) << error;
    EXPECT_NE(error.find(R"("code":30005,"message":"Header X-BM-SIGN is wrong")"), std::string::npos) << error;
    // Exactly one failure is expected here, from the one signed request. The tests above that look
    // at this list want it empty.
    ASSERT_EQ(mock->check_failures().size(), 1u);
}

TEST(BitmartModule, HostsAreSettingsAndEveryMarketKeepsItsOwnCacheEntry) {
    namespace bitmart = zv_exchanges::bitmart;
    using bitmart::ApiType;
    using bitmart::Channel;
    using zv_core::Environment;
    struct Row {
        ApiType api_type;
        Channel channel;
        std::string host;
    };
    // Inverse and linear contracts share one REST host, while spot has its own. A cache key made
    // of the host alone would therefore mix the two contract markets up.
    const Row rows[] = {
        {ApiType::Spot, Channel::Rest, "api-cloud.bitmart.com"},
        {ApiType::InverseContract, Channel::Rest, "api-cloud-v2.bitmart.com"},
        {ApiType::LinearContract, Channel::Rest, "api-cloud-v2.bitmart.com"},
        {ApiType::Spot, Channel::WebsocketPublic, "ws-manager-compress.bitmart.com/api?protocol=1.1"},
        {ApiType::LinearContract, Channel::WebsocketPrivate, "openapi-ws.bitmart.com/user?protocol=1.1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(*bitmart::host(row.api_type, Environment::Mainnet, row.channel), row.host);
        // Each market is asked for Testnet too and must give an error, not quietly fall back to
        // the Mainnet host.
        EXPECT_EQ(bitmart::host(row.api_type, Environment::Testnet, row.channel).error().to_string(),
                  "not implemented: Testnet environment is not supported on Bitmart");
    }
    // The key joins exchange, market, channel, host and entry name. The market part keeps linear
    // and inverse apart on their shared host, and the host part gives a replaced host entries of
    // its own.
    EXPECT_EQ(*bitmart::cache_key(ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "symbol_info"),
              "bitmart-linear_contract-rest_api-cloud-v2.bitmart.com_symbol_info");
    // The hosts are shared by the whole process, so they are saved here and put back at the end.
    // Without that, later tests in the same run would get "bitmart.example".
    const bitmart::Hosts defaults = bitmart::hosts();
    bitmart::Hosts replaced = defaults;
    replaced.rest = "bitmart.example";
    bitmart::set_hosts(replaced);
    // An EXPECT, not an ASSERT: a failure must not leave the test before the defaults are
    // restored.
    EXPECT_EQ(*bitmart::host(ApiType::Spot, Environment::Mainnet, Channel::Rest), "bitmart.example");
    bitmart::set_hosts(defaults);
}

// An order's record that says more of it filled than its size, or a part below nothing, cannot
// be right: its update is refused naming the record, never cut down to the size and given.
TEST_F(BitmartSpot, AnOrderUpdateWhoseRecordFilledMoreThanItsSizeIsRefused) {
    for (const std::string state : {"new", "partially_filled", "partially_canceled", "canceled"}) {
        // The size is 0.5, so 0.6 is more than the whole order and -0.1 is less than nothing. Both
        // are tried in open and in ended states, as the refusal must not depend on the state.
        for (const double filled : {0.6, -0.1}) {
            SCOPED_TRACE(fmt::format("{} {}", state, filled));
            spot::models::Order record;
            record.order_id = "11";
            record.client_order_id = "c1";
            record.symbol = "BTC_USDT";
            record.side = "buy";
            record.type = "limit";
            record.state = state;
            record.price = 30000;
            record.size = 0.5;
            record.filled_size = filled;
            // Built by hand with a quantity of 0.5, the same as the record's size, so the filled
            // amount is the one thing out of line.
            zv_core::UnifiedOrder<spot::models::Order> order{zv_core::ExchangeOrderId("11"),
                                                             zv_core::ClientOrderId("c1"),
                                                             "BTC_USDT",
                                                             zv_core::TimeInForce::GTC,
                                                             OrderSide::Buy,
                                                             OrderType::limit(),
                                                             Exchange::BitmartSpot,
                                                             30000.0,
                                                             0.5,
                                                             false,
                                                             record};
            // The second value is the order's creation time, absent here because the refusal does
            // not need it.
            auto update = client().order_update_of(btc_usdt, {order, std::nullopt});
            // The text after << is evaluated only when the expectation fails, which is when there
            // is an update to dereference.
            EXPECT_FALSE(update) << update->debug();
        }
    }
}

// A market buy is sized by what it spends: its base quantity is known only once it ends. While
// it is open, what it has filled so far is not its size: its update is refused as the shared
// rule says, never given as "partially filled" with nothing remaining, a size that grows with
// each fill.
TEST_F(BitmartSpot, AnOpenMarketBuysUpdateGivesNoSizeItsNotionalDoesNotSay) {
    spot::models::Order record;
    record.order_id = "13";
    record.client_order_id = "c1";
    record.symbol = "BTC_USDT";
    record.side = "buy";
    record.type = "market";
    record.state = "partially_filled";
    // The order spends 30 USDT. So far 0.0004 BTC at 30000 has cost 12, so 18 is still to be spent
    // and the final base quantity is open.
    record.notional = 30;
    record.filled_size = 0.0004;
    record.filled_notional = 12;
    // The quantity of 0.0004 is merely what has filled so far. Taken for the order's size it would
    // leave 0.0004 - 0.0004 = 0 remaining, the reading this test rules out.
    zv_core::UnifiedOrder<spot::models::Order> order{zv_core::ExchangeOrderId("13"),
                                                     zv_core::ClientOrderId("c1"),
                                                     "BTC_USDT",
                                                     std::nullopt,
                                                     OrderSide::Buy,
                                                     OrderType::market(),
                                                     Exchange::BitmartSpot,
                                                     std::nullopt,
                                                     0.0004,
                                                     false,
                                                     record};
    auto update = client().order_update_of(btc_usdt, {order, std::nullopt});
    // A refusal passes as well; the test forbids one particular false statement and does not
    // prescribe the outcome.
    if (update) {
        // Given at all, it must not say the order is part filled with nothing of it remaining.
        EXPECT_FALSE(update->status == zv_core::OrderStatus::PartiallyFilled && update->remain_size == 0)
            << update->debug();
    }
}

// A market buy sized by its notional, in each state Bitmart gives a spot order, with each amount
// bought: open, its update is refused naming what it spends and has spent; ended, its size is
// what it bought ("filledSize"), all of it filled, or, nothing bought, cancelled (refused when
// it failed) with a size of nothing, updated when its record says ("updateTime").
TEST_F(BitmartSpot, AMarketBuySizedByItsNotionalGivesWhatItBoughtOnceItEnded) {
    for (const std::string state : {"new", "partially_filled", "filled", "canceled", "partially_canceled", "failed"}) {
        // Nothing, a part and all of it: at 30000 these cost 0, 12 and 30 of the 30 USDT to spend.
        for (const double bought : {0.0, 0.0004, 0.001}) {
            SCOPED_TRACE(fmt::format("{} {}", state, bought));
            spot::models::Order record;
            record.order_id = "13";
            record.client_order_id = "c1";
            record.symbol = "BTC_USDT";
            record.side = "buy";
            record.type = "market";
            record.state = state;
            record.notional = 30;
            record.filled_size = bought;
            record.filled_notional = bought * 30000;
            record.update_time = 1700215845697;
            // Made by the client's own conversion and not by hand as in the tests before, so the
            // quantity it derives from the record is under test too.
            auto order = spot::to_unified_order(record, Exchange::BitmartSpot);
            auto update = client().order_update_of(btc_usdt, {order, std::nullopt});
            // The state decides, not the amount: even with the full 30 spent, an order still
            // called open gets no update. The loop then moves on, as there is no update for the
            // checks below to read.
            if (state == "new" || state == "partially_filled") {
                ASSERT_FALSE(update) << update->debug();
                EXPECT_NE(update.error().to_string().find("spends 30 in the quote coin"), std::string::npos)
                    << update.error().to_string();
                continue;
            }
            ASSERT_TRUE(update) << update.error().to_string();
            // Exact equality holds because size and filled size are both the record's own number,
            // with no arithmetic in between.
            EXPECT_EQ(update->size, bought);
            EXPECT_EQ(update->filled_size, bought);
            EXPECT_EQ(update->remain_size, 0);
            // Dated when its record says it last changed.
            EXPECT_EQ(update->updated_time, *zv_exchanges::placement_fate::created_at_millis(1700215845697));
            using zv_core::OrderStatus;
            const OrderStatus unfilled = state == "failed" ? OrderStatus::Rejected : OrderStatus::Cancelled;
            // Anything bought makes an ended order Filled, whatever its state is called:
            // "canceled" with 0.0004 bought is a filled order of size 0.0004. With nothing bought,
            // "failed" gives Rejected and the other ended states give Cancelled.
            EXPECT_EQ(update->status, bought > 0 ? OrderStatus::Filled : unfilled);
        }
    }
}

// A record saying the order "filled" with only part of its size filled ("filledSize") says what
// cannot be right: its update is refused, or gives the part its record says filled, never a fill
// of all of it the record does not state.
TEST_F(BitmartSpot, AFilledRecordWithPartFilledIsNeverGivenAsAllOfItFilled) {
    // All below the size of 0.5. The last, 0.4999, makes sure that an almost complete fill is not
    // rounded up to a complete one.
    for (const double filled : {0.0, 0.1, 0.25, 0.4999}) {
        SCOPED_TRACE(filled);
        spot::models::Order record;
        record.order_id = "11";
        record.client_order_id = "c1";
        record.symbol = "BTC_USDT";
        record.side = "sell";
        record.type = "limit";
        record.state = "filled";
        record.price = 30000;
        record.size = 0.5;
        record.filled_size = filled;
        zv_core::UnifiedOrder<spot::models::Order> order{zv_core::ExchangeOrderId("11"), zv_core::ClientOrderId("c1"),
                                                         "BTC_USDT", zv_core::TimeInForce::GTC, OrderSide::Sell,
                                                         OrderType::limit(), Exchange::BitmartSpot, 30000.0, 0.5, false,
                                                         record};
        auto update = client().order_update_of(btc_usdt, {order, std::nullopt});
        // Refusing the record is an accepted outcome, so there is nothing more to check for this
        // amount.
        if (!update) continue;
        EXPECT_NEAR(update->filled_size, filled, 1e-15) << update->debug();
        EXPECT_NE(update->status, zv_core::OrderStatus::Filled) << update->debug();
    }
}

// A limit order of 0.5 BTC in every state Bitmart gives a spot order, with every part of it
// filled (all of it once "filled"), on each side: the update is the order as placed (its side, its
// size), its fill the record's "filledSize", filled exactly when all of it filled (open or ended),
// else open while new or part filled, cancelled or cancelled once partly filled once ended,
// refused as it failed with nothing filled; updated at its "updateTime", at its creation when its
// record says none.
TEST_F(BitmartSpot, ALimitOrderInEveryStateWithEveryPartFilledReadsAsItsRecordSays) {
    using zv_core::OrderStatus;
    for (const std::string state : {"new", "partially_filled", "filled", "canceled", "partially_canceled", "failed"}) {
        for (int tenths = 0; tenths <= 10; ++tenths) {
            // "filled" with less than the whole size contradicts itself and is the subject of the
            // test before this one; here every record must give an update.
            if (state == "filled" && tenths != 10) continue;
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
                for (const std::uint64_t update_time : {std::uint64_t{1700215845697}, std::uint64_t{0}}) {
                    // Steps of a tenth of the 0.5 size: 3 tenths are 0.15. The product can be off
                    // in its last digit, which is why the fills below are compared within 1e-15.
                    const double filled = 0.05 * tenths;
                    SCOPED_TRACE(fmt::format("{}, {} filled, {}, updated {}", state, filled,
                                             side == OrderSide::Buy ? "buy" : "sell", update_time));
                    spot::models::Order record;
                    record.order_id = "11";
                    record.client_order_id = "c1";
                    record.symbol = "BTC_USDT";
                    record.side = side == OrderSide::Buy ? "buy" : "sell";
                    record.type = "limit";
                    record.state = state;
                    record.price = 30000;
                    record.size = 0.5;
                    record.filled_size = filled;
                    record.update_time = update_time;
                    zv_core::UnifiedOrder<spot::models::Order> order{
                        zv_core::ExchangeOrderId("11"), zv_core::ClientOrderId("c1"), "BTC_USDT", zv_core::TimeInForce::GTC,
                        side, OrderType::limit(), Exchange::BitmartSpot, 30000.0, 0.5, false, record};
                    // About 46 seconds before the update time used above, so the two cannot be
                    // mistaken for each other when the updated time is checked.
                    const auto created = zv_exchanges::placement_fate::created_at_millis(1700215800000);
                    auto update = client().order_update_of(btc_usdt, {order, created});
                    ASSERT_TRUE(update) << update.error().to_string();
                    EXPECT_EQ(update->side, side);
                    EXPECT_EQ(update->size, 0.5);
                    EXPECT_NEAR(update->filled_size, filled, 1e-15);
                    // Filled and remaining must add up to the size as placed, so a wrong remainder
                    // shows even when the fill is right.
                    EXPECT_NEAR(update->filled_size + update->remain_size, 0.5, 1e-15);
                    // The expected status is settled by overrides, so their order matters. Open
                    // states are assumed first, ended states replace that, "failed" with no fill
                    // becomes Rejected, and a complete fill wins over everything. So "new" with 10
                    // tenths is Filled, while "failed" with 3 tenths is PartiallyFilledCancelled.
                    OrderStatus expected = tenths == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                    if (state != "new" && state != "partially_filled")
                        expected = tenths > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
                    if (state == "failed" && tenths == 0) expected = OrderStatus::Rejected;
                    if (tenths == 10) expected = OrderStatus::Filled;
                    EXPECT_EQ(update->status, expected) << update->debug();
                    // Exactly zero is wanted for a full fill, with no tolerance, so that a caller
                    // may test the remainder against 0.
                    if (tenths == 10) EXPECT_EQ(update->remain_size, 0);
                    // An update time of 0 means the record gives none. The creation time passed in
                    // then stands in for it, rather than a date at the start of the epoch.
                    EXPECT_EQ(update->updated_time,
                              update_time > 0 ? *zv_exchanges::placement_fate::created_at_millis(1700215845697) : *created);
                }
            }
        }
    }
}

}  // namespace
