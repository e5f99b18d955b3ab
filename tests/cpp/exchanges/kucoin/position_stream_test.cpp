// The KuCoin futures private position streams: the bullet token from the signature-checking
// KuCoin mock, the websocket mock acknowledging subscriptions, and positions reaching the
// consumer as unified records.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/connector_test.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/kucoin/futures/ws.hpp"
#include "exchanges/kucoin/message_builder.hpp"
#include "support/kucoin_mock.hpp"
#include "support/late_instruments_test.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::kucoin_ok;
using korvane_test::KucoinMock;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::WsMockServer;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::UnifiedPosition;
using zv_core::client::ws::Message;
using zv_exchanges::kucoin::futures::ws::PrivateClient;

// Builds a position push with fixed figures, so tests can compare entry price, margin and times
// exactly; the symbol, the size in lots and the margin mode vary. The symbol fills both the topic
// and the data. isOpen stays true whatever the size, so a push with qty 0 tests that a zero size
// alone reads as closed. Doubled braces are fmt escapes for single ones.
std::string position_json(std::string_view symbol, double qty, bool cross) {
    return fmt::format(
        R"({{"type":"message","userId":"u1","channelType":"private","topic":"/contract/position:{0}",)"
        R"("subject":"position.change","data":{{"realisedGrossPnl":0,"symbol":"{0}","crossMode":{2},)"
        R"("liquidationPrice":1000000.0,"posLoss":0,"avgEntryPrice":30000.5,"unrealisedPnl":-0.5,"markPrice":29999.5,)"
        R"("posMargin":6.0,"autoDeposit":false,"riskLimit":100000,"unrealisedCost":60.0,"posComm":0.04,)"
        R"("posMaint":0.3,"posCost":60.0,"maintMarginReq":0.005,"bankruptPrice":1000000.0,"realisedCost":0.03,)"
        R"("markValue":59.99,"posInit":6.0,"realisedPnl":-0.03,"maintMargin":5.5,"realLeverage":10.0,)"
        R"("changeReason":"positionChange","currentCost":60.0,"openingTimestamp":1700000000000,"currentQty":{1},)"
        R"("delevPercentage":0.1,"currentComm":0.03,"realisedGrossCost":0,"isOpen":true,"posCross":0,)"
        R"("currentTimestamp":1700000001000,"unrealisedRoePcnt":-0.08,"unrealisedPnlPcnt":-0.008,"settleCurrency":"USDT"}}}})",
        symbol, qty, cross ? "true" : "false");
}

// A push on a position topic that carries no currentQty, only a new mark price. It must never
// reach the consumer: a test sends it ahead of real changes and expects the first record received
// to be a real one. This is a plain literal, not a fmt pattern, so its braces are single.
std::string mark_price_json() {
    return R"({"type":"message","userId":"u1","channelType":"private","topic":"/contract/position:XBTUSDTM",)"
           R"("subject":"position.adjustRiskLimit","data":{"symbol":"XBTUSDTM","markPrice":1.0,"markValue":1.0,)"
           R"("maintMargin":1.0,"settleCurrency":"USDT","changeReason":"markPriceChange","unrealisedPnl":0.0,)"
           R"("unrealisedPnlPcnt":0.0,"unrealisedRoePcnt":0.0,"delevPercentage":0.1,"realLeverage":1.0,)"
           R"("currentTimestamp":1700000001000}})";
}

/// Acknowledges subscriptions and answers pings as KuCoin does.
std::vector<Message> kucoin_ws(std::size_t, const Message& received) {
    // Anything that is not a JSON object with both a type and an id gets no reply instead of
    // failing the mock.
    auto value = base::json::parse(received.payload);
    if (!value || !value->is_object()) return {};
    const auto* type = value->find("type");
    const auto* id = value->find("id");
    if (!type || !id) return {};
    // The client sends the id as a quoted string in pings and as a bare number in subscriptions,
    // so both forms are read. The reply quotes it either way.
    const std::string id_text = id->is_string() ? id->string() : id->number_text();
    if (type->string() == "ping") return {Message::text(R"({"id":")" + id_text + R"(","type":"pong"})")};
    // Every type other than ping lands here, so unsubscriptions are acknowledged just as
    // subscriptions are.
    return {Message::text(R"({"id":")" + id_text + R"(","type":"ack"})")};
}

// Joins the two mocks: the REST mock hands out tokens whose endpoint is the websocket mock's
// address, so a client started by a test is led from one to the other as it would be by the
// exchange. Each test gets its own mocks, cache, log capture and token count.
class KucoinPositionStreamTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, as the test CA has to be trusted before a
    // client makes its first TLS connection.
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        kucoin.serve_default_contracts();
        ws.set_responder(kucoin_ws);
        // The endpoint by value: the websocket server goes before the mock at the test's end.
        kucoin.route("POST", "/api/v1/bullet-private", [this, endpoint = ws.url("/endpoint")](const RecordedRequest&) {
            // Tokens are numbered from T1 in the order they are asked for, so a test can tell from
            // a connection's URL which request its token came from.
            const int n = ++tokens;
            return MockReply::text(
                200, kucoin_ok(fmt::format(R"({{"token":"T{}","instanceServers":[{{"endpoint":"{}","encrypt":true,)"
                                           R"("protocol":"websocket","pingInterval":18000,"pingTimeout":10000}}]}})",
                                           n, endpoint)));
        });
    }
    // Checks after each test that the mock recorded no request with a bad signature, including
    // requests the test itself never looks at.
    void TearDown() override { EXPECT_TRUE(kucoin.signature_failures().empty()); }

    // Blocks the test thread until the task ends, and throws if it takes longer than the limit, so
    // a push that never comes fails the test instead of hanging it. Two layers of failure stay
    // apart: the timeout throws, while an error the task itself returns is inside T and is left to
    // the caller.
    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 15s) {
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    // The three credentials must equal those given to the KuCoin mock below, or its signature
    // check fails. The cache is the fixture's, so clients started one after another in a test
    // share what was fetched; a test that needs a first fetch replaces it.
    zv_exchanges::client::PositionStreamInputs inputs() {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = "test-key";
        in.api_secret = "test-secret";
        in.api_passphrase = "test-pass";
        in.environment = Environment::Mainnet;
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, 5s};
        in.cache = cache;
        return in;
    }

    // Starts a client whose REST requests go to the mock through connect_to, although the
    // environment is Mainnet. A failed start throws, so callers get a client they can use without
    // checking; tests about failing starts call PrivateClient::start themselves.
    std::unique_ptr<PrivateClient> start(Exchange market) {
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = kucoin.connect_to();
        auto client = run(PrivateClient::start(market, inputs(), options));
        if (!client) throw std::runtime_error(client.error().to_string());
        return std::move(*client);
    }

    // Returns a copy of the text messages the server has received so far; other kinds of frame are
    // left out. Messages arriving later need a new call.
    std::vector<std::string> received_texts(std::size_t connection = 0) {
        std::vector<std::string> out;
        for (const auto& m : ws.received(connection))
            if (m.kind == zv_core::client::ws::MessageKind::Text) out.push_back(m.payload);
        return out;
    }

    // Waits for a message instead of looking once, since the client writes from its own tasks. The
    // list is read again at each check, and regex_match needs the pattern to cover the whole text,
    // so a stray extra field fails the match unless the pattern allows for it.
    bool received_matching(const std::regex& pattern, std::size_t connection = 0) {
        return ws.wait_until([&] {
            for (const auto& text : received_texts(connection))
                if (std::regex_match(text, pattern)) return true;
            return false;
        });
    }

    // The order of these members matters, as they are destroyed from last to first: the scheduler
    // goes before the cache and servers its tasks use, the token count outlives the mock whose
    // handler increments it, and the log capture goes last.
    base::log::ScopedCapture logs{base::log::Level::Trace};
    // Atomic because the test reads it while the client's reconnections may still be asking for
    // tokens.
    std::atomic<int> tokens = 0;
    KucoinMock kucoin{"test-key", "test-secret", "test-pass"};
    WsMockServer ws;
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    base::async::Scheduler scheduler{2};
};

TEST_F(KucoinPositionStreamTest, ConnectsWithAFreshTokenSubscribesAndForwardsPositions) {
    auto client = start(Exchange::KucoinLinear);
    EXPECT_EQ(client->client_id(), "kucoin-linear_contract-websocket-private");
    EXPECT_EQ(client->exchange(), Exchange::KucoinLinear);
    // The printed form shows the bare endpoint, without the token that the connection's URL
    // carries.
    EXPECT_EQ(client->debug(), fmt::format(R"(Client {{ endpoint: "{}" }})", ws.url("/endpoint")));

    // One token for the client's own address, one for the connection; both signed over an
    // empty body.
    auto bullets = kucoin.requests_to("/api/v1/bullet-private");
    ASSERT_EQ(bullets.size(), 2u);
    EXPECT_EQ(bullets[0].method, "POST");
    EXPECT_EQ(bullets[0].body, "");
    EXPECT_EQ(bullets[0].target, "/api/v1/bullet-private");
    ASSERT_EQ(ws.targets().size(), 1u);
    // T2 is the connection's token, as T1 was used up by the client's address. The connectId must
    // have the form of a version 4 UUID, which is what the fixed 4 opening its third group stands
    // for.
    const std::regex connect_target(R"(/endpoint\?token=T2&connectId=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})");
    EXPECT_TRUE(std::regex_match(ws.targets()[0], connect_target)) << ws.targets()[0];
    // The ping goes out before any listener exists, and its id is in quotes, unlike the
    // subscription's id below.
    EXPECT_TRUE(received_matching(std::regex(R"(\{"id":"[0-9]+","type":"ping"\})")));

    auto positions = run(client->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    // The subscription is to positionAll, while pushes carry a topic of their own for each symbol,
    // so the client cannot match pushes by comparing the two topics. Waiting here also makes sure
    // the subscription is in place before the first push is sent.
    EXPECT_TRUE(received_matching(std::regex(
        R"(\{"id":[0-9]+,"privateChannel":true,"response":true,"topic":"/contract/positionAll","type":"subscribe"\})")));

    // Four messages go out, but only the last two are position changes. As the first record
    // received must be the BTC one, this shows that neither the mark price push nor the malformed
    // text is delivered or ends the stream.
    ws.send(Message::text(mark_price_json()));
    ws.send(Message::text("not json"));
    ws.send(Message::text(position_json("XBTUSDTM", 3.5, true)));
    ws.send(Message::text(position_json("ETHUSDTM", -2, false)));
    auto first = run(positions->recv());
    ASSERT_TRUE(first.has_value());
    // An assertion that stops the test, because front() on an empty vector is undefined.
    ASSERT_EQ(first->size(), 1u);
    const UnifiedPosition& btc = first->front();
    // The linear market's XBT becomes BTC in the unified pair; the inverse market's test expects
    // XBT to stay.
    EXPECT_EQ(btc.symbol, zv_core::CurrencyPair("BTC", "USDT"));
    // Compared without a tolerance, so the conversion from lots must land on the same double as
    // the literal.
    EXPECT_EQ(btc.quantity, 0.0035) << "3.5 lots of 0.001 BTC";
    EXPECT_EQ(btc.position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_EQ(btc.margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(btc.leverage, 10.0);
    EXPECT_EQ(btc.entry_price, 30000.5);
    EXPECT_EQ(btc.initial_margin, 6.0);
    EXPECT_EQ(btc.exchange, Exchange::KucoinLinear);
    ASSERT_TRUE(btc.updated_time.has_value());
    // The expected value is the payload's openingTimestamp; its currentTimestamp is one second
    // later, at 1700000001000.
    EXPECT_EQ(base::time::to_unix_millis(*btc.updated_time), 1700000000000);
    auto second = run(positions->recv());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->front().symbol, zv_core::CurrencyPair("ETH", "USDT"));
    EXPECT_EQ(second->front().position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(second->front().quantity, -0.02) << "a short keeps its minus, as on the inverse stream";
    EXPECT_EQ(second->front().margin, zv_core::PositionMargin::Isolated);
    // Each change is logged with every member of its record.
    const std::string logged_change =
        "[kucoin-linear_contract-websocket-private]: Received position response: PositionData { "
        R"(symbol: "XBTUSDTM", auto_deposit: false, maint_margin_req: 0.005, risk_limit: 100000.0, )"
        R"(real_leverage: 10.0, cross_mode: true, delev_percentage: 0.1, opening_timestamp: 1700000000000, )"
        R"(current_timestamp: 1700000001000, current_qty: 3.5, current_cost: 60.0, current_comm: 0.03, )"
        R"(unrealised_cost: 60.0, realised_gross_cost: 0.0, realised_cost: 0.03, is_open: true, mark_price: 29999.5, )"
        R"(mark_value: 59.99, pos_cost: 60.0, pos_cross: 0.0, pos_init: 6.0, pos_comm: 0.04, pos_loss: 0.0, )"
        R"(pos_margin: 6.0, pos_maint: 0.3, maint_margin: 5.5, realised_gross_pnl: 0.0, realised_pnl: -0.03, )"
        R"(unrealised_pnl: -0.5, unrealised_pnl_pcnt: -0.008, unrealised_roe_pcnt: -0.08, avg_entry_price: 30000.5, )"
        R"(liquidation_price: 1000000.0, bankrupt_price: 1000000.0, settle_currency: "USDT", )"
        R"(change_reason: "positionChange", maintain_margin: None })";
    // The full text is compared along with level and target, so the ETH change, whose symbol and
    // size differ, is not counted. The record has maintain_margin as None because the payload has
    // no such member.
    std::size_t changes_logged = 0;
    for (const auto& e : logs->entries())
        if (e.message == logged_change && e.level == base::log::Level::Info &&
            e.target == "zv_exchanges::kucoin::linear::ws::private::position_listener")
            ++changes_logged;
    EXPECT_EQ(changes_logged, 1u);

    // A lost connection is replaced with a new token, and the topic subscribed again.
    ws.drop();
    // connections() counts every connection ever made, so 2 means the replacement has arrived, not
    // that two are open.
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; }));
    // An exact count: T1 for the address, T2 for the first connection, T3 for the second. A
    // reconnection that reused T2 or asked twice would fail here.
    EXPECT_EQ(kucoin.requests_to("/api/v1/bullet-private").size(), 3u);
    EXPECT_NE(ws.targets()[1].find("token=T3&connectId="), std::string::npos);
    // Connections are numbered from 1, so 2 is the replacement. The push below must wait for this
    // subscription.
    EXPECT_TRUE(received_matching(std::regex(R"(\{"id":[0-9]+,"privateChannel":true,.*"type":"subscribe"\})"), 2));
    ws.send(Message::text(position_json("XBTUSDTM", 0, true)));
    // The same receiver is used as before the drop: the consumer does not have to listen again
    // after a reconnection.
    auto closed = run(positions->recv());
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->front().position_side, zv_core::PositionSide::Closed);

    // The consumer leaving ends the stream's subscription.
    positions = base::fail(base::Error("dropped"));
    EXPECT_TRUE(received_matching(std::regex(R"(\{"id":[0-9]+,"privateChannel":true,.*"type":"unsubscribe"\})"), 2));
}

// A pushed position is in the unit orders are placed in, as the REST read gives it: KuCoin pushes
// lots, which on the linear market are the contract's multiplier of base units each (0.001 BTC on
// XBTUSDTM, 0.01 ETH on ETHUSDTM), and contracts on the inverse one; a short keeps its minus.
TEST_F(KucoinPositionStreamTest, APushedPositionIsInTheUnitOrdersArePlacedIn) {
    struct Row {
        Exchange market;
        std::string symbol;
        double lots;
        double quantity;
    };
    // Linear sizes are multiplied, so -43 lots of 0.001 BTC give -0.043, while inverse sizes pass
    // through as they are, so -100 stays -100. No row has size 0, since the side check below knows
    // only long and short.
    const Row rows[] = {
        {Exchange::KucoinLinear, "XBTUSDTM", 3, 0.003},
        {Exchange::KucoinLinear, "XBTUSDTM", -43, -0.043},
        {Exchange::KucoinLinear, "ETHUSDTM", -2, -0.02},
        {Exchange::KucoinInverse, "XBTUSDM", -100, -100},
        {Exchange::KucoinInverse, "XBTUSDM", 7, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} {} lots of {}", zv_core::enum_name(row.market), row.lots, row.symbol));
        // The client and its receiver live for one turn of the loop, so each row starts with a
        // connection of its own.
        auto client = start(row.market);
        auto positions = run(client->listen_unified_positions());
        ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
        ws.send(Message::text(position_json(row.symbol, row.lots, true)));
        auto received = run(positions->recv());
        ASSERT_TRUE(received.has_value());
        ASSERT_EQ(received->size(), 1u);
        EXPECT_EQ(received->front().quantity, row.quantity);
        EXPECT_EQ(received->front().position_side,
                  row.lots > 0 ? zv_core::PositionSide::OneWayLong : zv_core::PositionSide::OneWayShort);
    }
}

TEST_F(KucoinPositionStreamTest, OnlyTheLastListenerOfAConnectionUnsubscribes) {
    auto client = start(Exchange::KucoinLinear);
    auto first = run(client->listen_unified_positions());
    auto second = run(client->listen_unified_positions());
    ASSERT_TRUE(first.has_value() && second.has_value());
    auto count = [&](std::string_view type) {
        // The quote before the type's name keeps a count of "subscribe" from also taking in
        // "unsubscribe". In the pattern, a backslash and a doubled brace come out of fmt as an
        // escaped brace for the regex.
        const std::regex pattern(fmt::format(R"(\{{"id":[0-9]+,"privateChannel":true,.*"type":"{}"\}})", type));
        // Held in a variable because each call returns a new vector, and begin and end must come
        // from the same one.
        const auto texts = received_texts();
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return std::regex_match(t, pattern); });
    };
    first = base::fail(base::Error("dropped"));
    // Pushed after the first receiver is gone, so its arrival at the second shows that the shared
    // subscription still works. It also gives a mistaken unsubscription time to reach the server
    // before the count is checked.
    ws.send(Message::text(position_json("XBTUSDTM", 1, true)));
    auto received = run(second->recv());
    ASSERT_TRUE(received.has_value()) << "the second still receives";
    EXPECT_EQ(received->front().quantity, 0.001);
    EXPECT_EQ(count("unsubscribe"), 0) << "one consumer leaving never cuts off another";
    second = base::fail(base::Error("dropped"));
    // The unsubscription is written after the receiver is destroyed, so this has to be waited for,
    // not checked at once.
    EXPECT_TRUE(ws.wait_until([&] { return count("unsubscribe") == 1; }));
    // Everything written before the unsubscription has arrived: one subscription, which the
    // second listener joined.
    EXPECT_EQ(count("subscribe"), 1);
}

TEST_F(KucoinPositionStreamTest, TheConnectionClosesWithItsLastOwner) {
    {
        SCOPED_TRACE("the client goes first, then its listener");
        auto client = start(Exchange::KucoinLinear);
        auto rx = run(client->listen_unified_positions());
        ASSERT_TRUE(rx.has_value());
        // Gives up the client while its listener lives on. The push after it proves that the
        // listener alone keeps the connection open; only dropping the listener too closes
        // connection 1.
        client.reset();
        ws.send(Message::text(position_json("XBTUSDTM", 1, true)));
        ASSERT_TRUE(run(rx->recv()).has_value()) << "the listener keeps the connection";
        rx = base::fail(base::Error("dropped"));
        ASSERT_TRUE(ws.wait_until([&] { return ws.closed_by_client(1); }));
    }
    {
        SCOPED_TRACE("a start that fails after connecting");
        // Start connects first and fetches the contracts afterwards, so an error here makes it
        // fail with a connection already open. That connection must be closed as well, although
        // the caller never received a client to destroy.
        kucoin.reply("GET", "/api/v1/contracts/active", korvane_test::kucoin_error("400100", "contracts unavailable"));
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = kucoin.connect_to();
        auto in = inputs();
        in.cache = zv_exchanges::client::make_in_memory_cache(16);  // nothing fetched before
        auto started = run(PrivateClient::start(Exchange::KucoinInverse, std::move(in), options));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(ws.connections(), 2u) << "it had connected";
        ASSERT_TRUE(ws.wait_until([&] { return ws.closed_by_client(2); }));
    }
    // Taken once both connections are known to be closed, so a later token request could only come
    // from a reconnection that outlived its owner.
    const int asked = tokens;
    std::this_thread::sleep_for(500ms);  // several reconnection waits
    EXPECT_EQ(ws.open_connections(), 0u);
    EXPECT_EQ(ws.connections(), 2u) << "none reopened";
    EXPECT_EQ(tokens, asked) << "and no token asked for one";
}

TEST_F(KucoinPositionStreamTest, InverseStreamAndUnknownContracts) {
    auto client = start(Exchange::KucoinInverse);
    EXPECT_EQ(client->client_id(), "kucoin-inverse_contract-websocket-private");
    auto positions = run(client->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    // The unknown contract is pushed first and nothing is received for it: the first record is the
    // known XBTUSDM, so an unknown contract does not hold up the changes behind it.
    ws.send(Message::text(position_json("DOGEUSDM", 1, true)));
    ws.send(Message::text(position_json("XBTUSDM", -100, true)));
    auto received = run(positions->recv());
    ASSERT_TRUE(received.has_value());
    // The pair keeps XBT on the inverse market, and the size stays -100 contracts, with no
    // multiplier applied.
    EXPECT_EQ(received->front().symbol, zv_core::CurrencyPair("XBT", "USD"));
    EXPECT_EQ(received->front().quantity, -100);
    EXPECT_EQ(received->front().exchange, Exchange::KucoinInverse);
    // The unknown contract is said once and looked up, never an error of the push.
    EXPECT_TRUE(logs->contains("[kucoin-inverse_contract-websocket-private]: Left out the position on DOGEUSDM: the "
                               "stream does not know this instrument; looking it up",
                               base::log::Level::Warn));
    EXPECT_FALSE(logs->contains("Symbol DOGEUSDM not found"));
}

TEST_F(KucoinPositionStreamTest, AChangeOnAContractListedSinceTheStartIsLookedUpAndDeliveredOnceKnown) {
    // Listed since the start: DOGEUSDTM; XRPUSDTM is not listed (KuCoin answers no contract).
    kucoin.reply("GET", "/api/v1/contracts/DOGEUSDTM",
                 kucoin_ok(korvane_test::kucoin_contract("DOGEUSDTM", "DOGE", "USDT", "100", "1", "1000000", "0.00001")));
    // A successful reply whose data is null, so the lookup itself works but finds no contract.
    // This is a different case from an error reply.
    kucoin.reply("GET", "/api/v1/contracts/XRPUSDTM", kucoin_ok("null"));
    // Passed to each start so that the test controls the time the client sees and need not wait
    // ten real minutes. It is declared outside the loop and so outlives the clients that use it.
    korvane_test::MinuteClock clock;
    zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
    options.http.connect_to = kucoin.connect_to();
    // What is expected for one contract missing from the startup list. An empty late means the
    // lookup finds nothing and the first change is never delivered. For DOGEUSDTM, 7 lots of 100
    // give 700, first late and then again as part of the second round; for XRPUSDTM only the known
    // contract's 0.002 arrives.
    struct Case {
        std::string listed;
        std::optional<std::vector<double>> late;  // delivered once looked up, without a push
        std::vector<double> second;               // of the changes after that
    };
    // In base units: 2 lots of 0.001 BTC, 7 of 100 DOGE.
    const std::vector<Case> cases = {
        {"DOGEUSDTM", {{700}}, {0.002, 700}},
        {"XRPUSDTM", std::nullopt, {0.002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        // A capture for each case, so that one case's log lines are not counted in the other.
        base::log::ScopedCapture case_logs{base::log::Level::Info};
        auto client = run(PrivateClient::start(Exchange::KucoinLinear, inputs(), options, clock.clock()));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        auto positions = run((*client)->listen_unified_positions());
        ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
        // A change of a known contract, then one of the contract not known yet (a push of its own).
        const auto send = [&] {
            // The known contract goes first, so each round has a change that can be delivered at
            // once, whatever becomes of the lookup.
            ws.send(Message::text(position_json("XBTUSDTM", 2, true)));
            ws.send(Message::text(position_json(c.listed, 7, true)));
        };
        // Counts requests for this one contract; the list fetched at the start has a different
        // path and is not included.
        const auto lookups = [&] { return kucoin.requests_to("/api/v1/contracts/" + c.listed).size(); };
        korvane_test::expect_looked_up_once(case_logs,
                                            {(*client)->client_id(), c.listed,
                                             "zv_exchanges::kucoin::linear::ws::private::unified_position_listener", {0.002},
                                             c.late, c.second, 0},
                                            *positions, send, lookups);
        // Only a contract that was not found has to be asked for again. One that was found is
        // known from then on.
        if (!c.late) korvane_test::expect_asked_again_after_ten_minutes(clock, 1, *positions, send, lookups, c.second);
        // A contract that is not known, even one KuCoin does not list, may be logged at lower
        // levels but never as an error.
        for (const auto& entry : case_logs->entries()) EXPECT_NE(entry.level, base::log::Level::Error) << entry.message;
    }
}

TEST_F(KucoinPositionStreamTest, NeitherMarketsListenerEndsWhileItsServerIsGone) {
    struct Row {
        Exchange market;
        std::string record_start;
    };
    // The two markets word this record differently, "position response" and "positions response",
    // so each row has its own prefix. With the wrong one the count below would be 0 whatever
    // happened.
    const Row rows[] = {
        {Exchange::KucoinLinear,
         "[kucoin-linear_contract-websocket-private]: Failed to receive position response from websocket stream "
         "with error "},
        {Exchange::KucoinInverse,
         "[kucoin-inverse_contract-websocket-private]: Failed to receive positions response from websocket stream "
         "with error "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.market));
        // A server for this row alone, because the test stops it for good. The token route is set
        // again to point at it, in place of the fixture's.
        WsMockServer server;
        server.set_responder(kucoin_ws);
        // By value: the client's reconnections may still ask for a token once this server is gone.
        kucoin.route("POST", "/api/v1/bullet-private", [endpoint = server.url("/endpoint")](const RecordedRequest&) {
            return MockReply::text(
                200, kucoin_ok(fmt::format(R"({{"token":"T","instanceServers":[{{"endpoint":"{}","encrypt":true,)"
                                           R"("protocol":"websocket","pingInterval":18000,"pingTimeout":10000}}]}})",
                                           endpoint)));
        });
        auto client = start(row.market);
        auto positions = run(client->listen_unified_positions());
        ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
        // No new connection is accepted: the stream waits longer and longer, and the consumer
        // is not ended (nor is the end recorded in the market's words).
        server.stop_listening();
        server.drop();
        // Polls for up to 10 seconds, 1000 times 10 ms, and goes on as soon as the line appears.
        // The check after it reports a wait that ran out.
        for (int i = 0; i < 1000 && !logs->contains("Try again in 1s"); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(logs->contains("Try again in 1s", base::log::Level::Warn));
        // Empty, as opposed to closed: nothing has arrived, but the receiver is still attached to
        // the stream.
        EXPECT_TRUE(positions->try_recv().error().is_empty());
        std::size_t ended = 0;
        // rfind with position 0 tests only the start of the message, so it works as a prefix
        // check.
        for (const auto& e : logs->entries())
            if (e.message.rfind(row.record_start, 0) == 0) ++ended;
        EXPECT_EQ(ended, 0u);
        // Without this the next row would find this row's "Try again in 1s" and skip its own wait.
        logs->clear();
    }
}

TEST_F(KucoinPositionStreamTest, BulletFailuresYieldAnEmptyAddress) {
    using zv_exchanges::kucoin::message_builder::MessageBuilder;
    zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
    options.http.connect_to = kucoin.connect_to();
    auto builder = MessageBuilder::create("test-key", "test-secret", "test-pass",
                                          zv_exchanges::kucoin::ApiType::LinearContract, Environment::Mainnet,
                                          zv_exchanges::kucoin::Channel::WebsocketPrivate, options);
    ASSERT_TRUE(builder.has_value());
    // Three ways to have no address: a token without servers, neither token nor servers, and an
    // error reply from KuCoin. Each gives an empty string instead of an error value, and each is
    // logged once, hence the 3 errors counted below.
    const std::string bodies[] = {kucoin_ok(R"({"token":"T","instanceServers":[]})"), kucoin_ok(R"({"instanceServers":[]})"),
                                  korvane_test::kucoin_error("400003", "KC-API-KEY not exists")};
    for (const std::string& body : bodies) {
        kucoin.reply("POST", "/api/v1/bullet-private", body);
        EXPECT_EQ(run((*builder)->endpoint()), "") << body;
    }
    std::size_t errors = 0;
    for (const auto& e : logs->entries())
        if (e.level == base::log::Level::Error && e.target == "zv_exchanges::kucoin::message_builder") ++errors;
    EXPECT_EQ(errors, 3u);

    // Subscription and ping messages.
    zv_core::client::ws::SubscriptionMessage request{"/contract/positionAll", {}, {}};
    auto subscribe = base::json::parse((*builder)->build_subscribe(request).payload);
    // With no parameters the subscription says privateChannel false; the listeners' own
    // subscriptions, matched in the tests above, say true.
    EXPECT_EQ(subscribe->find("privateChannel")->boolean(), false);
    EXPECT_TRUE(subscribe->find("id")->is_integer());
    request.params["privateChannel"] = "false";
    EXPECT_EQ(base::json::parse((*builder)->build_unsubscribe(request).payload)->find("privateChannel")->boolean(), true);
    // A ping's id is a string and a subscription's an integer, the two forms the mock's responder
    // has to read.
    EXPECT_TRUE(base::json::parse((*builder)->heartbeat().payload)->find("id")->is_string());
}

TEST_F(KucoinPositionStreamTest, TheRegistryStartsBothFuturesStreams) {
    const char* previous = std::getenv("KORVANE_CONNECT_TO");
    // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the
    // pointer is used only to tell whether the variable was set at all.
    const std::string saved = previous ? previous : "";
    ::setenv("KORVANE_CONNECT_TO", kucoin.connect_to_text().c_str(), 1);
    // The registry call is given no REST options, so the environment variable is what leads its
    // requests to the mock. Each market must come back with a listener of its own exchange.
    for (Exchange market : {Exchange::KucoinLinear, Exchange::KucoinInverse}) {
        auto credentials =
            zv_core::ExchangeCredentials::create(market, Environment::Mainnet, "test-key", "test-secret", "test-pass");
        auto in = inputs();
        auto listener = run(zv_exchanges::client::subscribe_unified_positions(
            credentials, std::nullopt, in.settings, in.reconnect, std::nullopt, cache));
        ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
        EXPECT_EQ((*listener)->exchange(), market);
    }
    // Puts the variable back for later tests in the process. One that was set but empty is
    // restored as empty, and only one that was not set is removed.
    if (previous) ::setenv("KORVANE_CONNECT_TO", saved.c_str(), 1);
    else ::unsetenv("KORVANE_CONNECT_TO");
}

}  // namespace
