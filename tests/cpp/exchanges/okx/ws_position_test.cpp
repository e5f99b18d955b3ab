// The OKX private position streams: the message builder, the push records and their
// conversion, and the streams against local OKX REST and websocket mocks.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/okx/message_builder.hpp"
#include "exchanges/okx/ws/private_client.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "support/bybit_mock.hpp"
#include "support/late_instruments_test.hpp"
#include "support/okx_mock.hpp"
#include "support/okx_ws_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::OkxInstrument;
using korvane_test::OkxWsMock;
using zv_core::Exchange;
using zv_core::PositionSide;
using zv_core::client::ws::AuthAnswer;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;
using zv_exchanges::okx::MessageBuilder;
using zv_exchanges::okx::ws_models::ConversionRule;
using zv_exchanges::okx::ws_models::Position;
using zv_exchanges::okx::ws_models::PrivateWsResponse;
using PositionList = std::vector<zv_core::UnifiedPosition>;

MessageBuilder builder(std::string key = "k", std::string secret = "s", std::string passphrase = "p") {
    return MessageBuilder(zv_core::Environment::Mainnet, std::move(key), secret, std::move(passphrase),
                          zv_exchanges::okx::ApiType::LinearContract, zv_exchanges::okx::Channel::WebsocketPrivate);
}

const SubscriptionMessage swap_positions{"positions", {"", ""}, {{"instType", "SWAP"}}};

/// One position as OKX pushes it, with `overrides` ("key":value pairs) replacing members.
std::string okx_position(std::string_view inst_id, std::string_view pos, std::string_view extra = "") {
    return fmt::format(
        R"({{"adl":"1","availPos":"{1}","avgPx":"30000","cTime":"1700000000000","ccy":"USDT","deltaBS":"","deltaPA":"",)"
        R"("gammaBS":"","gammaPA":"","imr":"15","instId":"{0}","instType":"SWAP","interest":"","last":"30010","lever":"10",)"
        R"("liab":"","liabCcy":"","liqPx":"27000","markPx":"30005","margin":"","mgnMode":"cross","mgnRatio":"10.5",)"
        R"("mmr":"0.6","notionalUsd":"1500.2","optVal":"","pTime":"1700000000500","pendingCloseOrdLiabVal":"",)"
        R"("pos":"{1}","posCcy":"","posId":"1","posSide":"net","quoteBal":"","baseBal":"","thetaBS":"","thetaPA":"",)"
        R"("tradeId":"42","uTime":"1704164645123","upl":"2.5","uplRatio":"0.01","uplRatioLastPx":"0.01","usdPx":"",)"
        R"("vegaBS":"","vegaPA":"","idxPx":"30001","closeOrderAlgo":[]{2}}})",
        inst_id, pos, extra);
}

std::string positions_push(std::string_view inst_type, const std::vector<std::string>& positions) {
    std::string data;
    for (const auto& p : positions) data += (data.empty() ? "" : ",") + p;
    return fmt::format(R"({{"arg":{{"channel":"positions","uid":"77982378738415879","instType":"{}"}},"data":[{}]}})",
                       inst_type, data);
}

/// `json` with its first `from` replaced by `to`.
std::string replaced(std::string json, std::string_view from, std::string_view to) {
    const auto at = json.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from));
    return json.replace(at, from.size(), to);
}

Position read_position(const std::string& json) {
    auto read = base::json::from_str<Position>(json);
    if (!read) throw std::runtime_error(read.error().to_string());
    return std::move(*read);
}

// ---- message builder ----------------------------------------------------------------------------

TEST(OkxMessageBuilder, LogsInWithTheSignatureOfTimestampGetAndTheVerifyPath) {
    const std::string sign = korvane_test::okx_signature("s", "1704164645GET/users/self/verify");
    EXPECT_EQ(sign.size(), 44u);
    EXPECT_EQ(builder().login_at(1704164645).payload,
              R"({"args":[{"apiKey":"k","passphrase":"p","sign":")" + sign + R"(","timestamp":"1704164645"}],"op":"login"})");
    // Texts are escaped as JSON requires.
    EXPECT_NE(builder("k\"1", "s", "p\\2").login_at(1).payload.find(R"("apiKey":"k\"1","passphrase":"p\\2")"),
              std::string::npos);
    const auto now = base::time::to_unix_secs(base::time::now());
    auto login = base::json::parse(builder().build_auth().payload);
    const std::string stamp = login->find("args")->elements()[0].find("timestamp")->string();
    EXPECT_LE(std::abs(std::stoll(stamp) - now), 2);
}

TEST(OkxMessageBuilder, SubscriptionsCarryOneArgumentObjectWithSortedKeys) {
    const MessageBuilder b = builder();
    EXPECT_EQ(b.build_subscribe(swap_positions).payload, R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"})");
    EXPECT_EQ(b.build_unsubscribe({"positions", {"BTC", "USDT"}, {}}).payload,
              R"({"args":[{"channel":"positions"}],"op":"unsubscribe"})");
    EXPECT_EQ(b.build_subscribe({"positions", {}, {{"channel", "orders"}, {"ccy", "BTC"}}}).payload,
              R"({"args":[{"ccy":"BTC","channel":"orders"}],"op":"subscribe"})");
    EXPECT_EQ(b.heartbeat(), Message::text("ping"));
    EXPECT_EQ(base::async::Scheduler(1).block_on(b.endpoint()), "wss://ws.okx.com:8443/ws/v5/private");
    MessageBuilder demo(zv_core::Environment::Demo, "k", "s", "p", zv_exchanges::okx::ApiType::Option,
                        zv_exchanges::okx::Channel::WebsocketPrivate);
    EXPECT_EQ(base::async::Scheduler(1).block_on(demo.endpoint()), "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999");
}

TEST(OkxMessageBuilder, OnlyAMatchingEventConfirmsAndErrorsAreLogged) {
    const MessageBuilder b = builder();
    base::log::ScopedCapture logs{base::log::Level::Trace};
    struct Case {
        std::string reply;
        bool subscribed;
        bool unsubscribed;
    };
    const std::vector<Case> cases{
        {R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"a"})", true, false},
        {R"({"event":"unsubscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"a"})", false, true},
        {R"({"event":"subscribe","arg":{"channel":"positions","instType":"OPTION"}})", false, false},
        {R"({"event":"subscribe","arg":{"channel":"orders","instType":"SWAP"}})", false, false},
        {R"({"event":"error","code":"60018","msg":"Wrong URL or channel"})", false, false},
        {R"({"event":"login","code":"0"})", false, false},
        {positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "1")}), false, false},
        {"pong", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.is_subscription_confirmed(swap_positions, Message::text(c.reply)), c.subscribed) << c.reply;
        EXPECT_EQ(b.is_unsubscription_confirmed(swap_positions, Message::text(c.reply)), c.unsubscribed) << c.reply;
    }
    EXPECT_TRUE(logs->contains("code 60018: Wrong URL or channel", base::log::Level::Error));

    using Kind = AuthAnswer::Kind;
    EXPECT_EQ(b.auth_answer(Message::text(R"({"event":"login","code":"0","msg":""})")).kind, Kind::Accepted);
    const AuthAnswer refused = b.auth_answer(Message::text(R"({"event":"error","code":"60009","msg":"Login failed."})"));
    EXPECT_EQ(refused.kind, Kind::Refused);
    EXPECT_EQ(refused.detail, "code 60009: Login failed.");
    EXPECT_EQ(b.auth_answer(Message::text(R"({"event":"login","code":"60024","msg":"Wrong passphrase"})")).kind, Kind::Refused);
    EXPECT_EQ(b.auth_answer(Message::text("pong")).kind, Kind::NotAnAnswer);
    EXPECT_EQ(b.auth_answer(Message::text(R"({"event":"subscribe","arg":{"channel":"positions"}})")).kind, Kind::NotAnAnswer);
}

// ---- push records -------------------------------------------------------------------------------

TEST(OkxPushRecords, ReadEveryKeyAndAliasWithEmptyNumbersAbsent) {
    const Position full = read_position(okx_position("BTC-USDT-SWAP", "5"));
    EXPECT_EQ(full.pos_qty, 5.0);
    EXPECT_EQ(full.avg_price, 30000.0);
    EXPECT_EQ(full.liq_price, 27000.0);
    EXPECT_EQ(full.mark_price, 30005.0);
    EXPECT_EQ(full.index_price, 30001.0);
    EXPECT_EQ(full.trade_id, 42u);
    EXPECT_EQ(full.u_time, 1704164645123u);
    EXPECT_EQ(full.usd_price, std::nullopt);
    EXPECT_EQ(full.margin, std::nullopt);
    EXPECT_EQ(full.delta_bs, std::optional<std::string>(""));
    ASSERT_TRUE(full.close_order_algo.has_value());
    EXPECT_TRUE(full.close_order_algo->empty());
    EXPECT_EQ(read_position(okx_position("BTC-USDT-SWAP", "5", R"(,"posQty_unused":1)")), full) << "unknown keys skip";

    // A closed position: OKX leaves its prices empty.
    std::string closed = okx_position("BTC-USDT-SWAP", "0");
    for (std::string_view key : {R"("avgPx":"30000")", R"("liqPx":"27000")", R"("imr":"15")", R"("lever":"10")"}) {
        const std::string k(key.substr(0, key.find(':')));
        closed.replace(closed.find(key), key.size(), k + R"(:"")");
    }
    const Position flat = read_position(closed);
    EXPECT_EQ(flat.avg_price, std::nullopt);
    EXPECT_EQ(flat.liq_price, std::nullopt);
    EXPECT_EQ(flat.lever, std::nullopt);

    // Keys the conversion reads must be there; the others may be missing.
    const std::string minimal =
        R"({"posSide":"net","mgnMode":"isolated","pos":"1","availPos":"","avgPx":"","upl":"","instId":"X","lever":"",)"
        R"("liqPx":"","imr":"","notionalUsd":"","uTime":"1"})";
    EXPECT_EQ(read_position(minimal).mgn_mode, "isolated");
    struct Refusal {
        std::string json;
        std::string error;
    };
    const std::vector<Refusal> refusals{
        {R"({"posSide":"net"})", "missing field `mgnMode`"},
        {minimal.substr(0, minimal.size() - 1) + R"(,"posQty":"2"})", "duplicate field `posQty`"},
        {minimal.substr(0, minimal.find(R"("instId")")) + minimal.substr(minimal.find(R"("lever")")), "missing field `instId`"},
        {minimal.substr(0, minimal.size() - 1) + R"(,"tradeId":"-1"})", "invalid digit found in string"},
        {minimal.substr(0, minimal.size() - 1) + R"(,"markPx":"x"})", "invalid float literal"},
        {minimal.substr(0, minimal.size() - 1) + R"(,"closeOrderAlgo":[{"close_fraction":1}]})", "invalid type"},
    };
    for (const Refusal& r : refusals) {
        auto read = base::json::from_str<Position>(r.json);
        ASSERT_FALSE(read.has_value()) << r.json;
        EXPECT_NE(read.error().to_string().find(r.error), std::string::npos) << read.error().to_string();
    }
}

TEST(OkxPushRecords, OnlyPositionsPushesWithPositionsAreKept) {
    using zv_exchanges::okx::ws_models::read_position_push;
    const std::string push = positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "5"), okx_position("ETH-USDT-SWAP", "1")});
    auto read = read_position_push(Message::text(push));
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->arg.topic, "positions");
    EXPECT_EQ((*read)->arg.market, std::optional<std::string>("SWAP"));
    EXPECT_EQ((*read)->arg.symbol, std::nullopt);
    ASSERT_EQ((*read)->data.size(), 2u);
    EXPECT_EQ((*read)->data[1].inst_id, "ETH-USDT-SWAP");
    EXPECT_EQ((*read)->debug().rfind(R"(PrivateWsResponse { arg: PrivateResponseArg { topic: "positions", market: Some("SWAP"), symbol: None, uid: "77982378738415879" }, data: [Position { pos_side: "net",)", 0),
              0u) << (*read)->debug();

    for (const std::string& ignored : {std::string("pong"), std::string(R"({"event":"login","code":"0"})"),
                                      std::string(R"({"event":"subscribe","arg":{"channel":"positions"}})"),
                                      positions_push("SWAP", {}),
                                      std::string(R"({"arg":{"channel":"orders","uid":"1"},"data":[{"x":1}]})")}) {
        auto none = read_position_push(Message::text(ignored));
        ASSERT_TRUE(none.has_value()) << ignored;
        EXPECT_FALSE(none->has_value()) << ignored;
    }
    // A positions push that does not read is an error, never dropped unseen.
    auto broken = read_position_push(Message::text(positions_push("SWAP", {R"({"posSide":"net"})"})));
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().to_string().find("missing field `mgnMode`"), std::string::npos);
}

// ---- conversion ---------------------------------------------------------------------------------

zv_exchanges::okx::ws_models::SymbolInfoMap symbol_infos() {
    zv_exchanges::okx::ws_models::SymbolInfoMap out;
    zv_core::UnifiedSymbolInfo linear;
    linear.symbol = {"BTC", "USDT"};
    linear.quantity_precision = 2;
    linear.quanto_multiplier = 0.01;
    out["BTC-USDT-SWAP"] = linear;
    zv_core::UnifiedSymbolInfo big;  // a contract of 1000 coins
    big.symbol = {"PEPE", "USDT"};
    big.quantity_precision = 0;
    big.quanto_multiplier = 1000;
    out["PEPE-USDT-SWAP"] = big;
    zv_core::UnifiedSymbolInfo option;
    option.symbol = {"BTC", "USD"};
    option.quantity_precision = 1;
    option.quanto_multiplier = 0.1;
    option.option_info = zv_core::UnifiedOptionInfo{1250.5, "BTC", zv_core::OptionType::Put,
                                                    *base::time::from_unix_millis(1711699200000)};  // 2024-03-29
    out["BTC-USD-240329-1250.5-P"] = option;
    return out;
}

TEST(OkxPositionConversion, SidesMarginsAndQuantitiesByTheContractSize) {
    const auto infos = symbol_infos();
    auto convert = [&](const std::string& json, ConversionRule rule = ConversionRule::Swap) {
        return zv_exchanges::okx::ws_models::into_unified(read_position(json), rule, Exchange::OkxLinear, infos);
    };
    auto unified = convert(okx_position("BTC-USDT-SWAP", "5"));
    ASSERT_TRUE(unified.has_value()) << unified.error().to_string();
    EXPECT_EQ(unified->symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(unified->quantity, 0.05);
    EXPECT_EQ(unified->position_side, PositionSide::OneWayLong);
    EXPECT_EQ(unified->margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(unified->exchange, Exchange::OkxLinear);
    EXPECT_EQ(unified->value, 1500.2);
    EXPECT_EQ(unified->entry_price, 30000);
    EXPECT_EQ(unified->unrealized_pnl, 2.5);
    EXPECT_EQ(unified->liquidation_price, 27000);
    EXPECT_EQ(unified->initial_margin, 15);
    EXPECT_EQ(unified->leverage, 10);
    EXPECT_EQ(unified->cumulative_realized_pnl, std::nullopt);
    EXPECT_EQ(base::time::to_unix_millis(*unified->updated_time), 1704164645123);

    EXPECT_EQ(convert(okx_position("PEPE-USDT-SWAP", "3"))->quantity, 3000) << "by the contract size, not the precision";
    struct Side {
        std::string pos_side;
        std::string pos;
        std::optional<PositionSide> side;
        double quantity;
    };
    for (const Side& s : std::vector<Side>{{"net", "-2", PositionSide::OneWayShort, -0.02},
                                           {"net", "0", PositionSide::OneWayLong, 0},
                                           {"long", "0", PositionSide::HedgeLong, 0},
                                           {"short", "-3", PositionSide::HedgeShort, -0.03},
                                           {"", "0", PositionSide::Closed, 0},
                                           {"Net", "0", PositionSide::Closed, 0},
                                           {"", "1", std::nullopt, 0}}) {
        std::string json = okx_position("BTC-USDT-SWAP", s.pos);
        json = replaced(json, R"("posSide":"net")", R"("posSide":")" + s.pos_side + "\"");
        auto got = convert(json);
        if (!s.side) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().to_string(), "invalid position side: ");
            continue;
        }
        ASSERT_TRUE(got.has_value()) << s.pos_side << " " << s.pos;
        EXPECT_EQ(got->position_side, *s.side) << s.pos_side << " " << s.pos;
        EXPECT_EQ(got->quantity, s.quantity) << "signed as the exchange's size";
    }
    std::string isolated = okx_position("BTC-USDT-SWAP", "1");
    isolated = replaced(isolated, R"("mgnMode":"cross")", R"("mgnMode":"isolated")");
    EXPECT_EQ(convert(isolated)->margin, zv_core::PositionMargin::Isolated);
    isolated = replaced(isolated, R"("mgnMode":"isolated")", R"("mgnMode":"Cross")");
    EXPECT_EQ(convert(isolated).error().to_string(), "invalid trade mode: Cross");
    EXPECT_EQ(convert(okx_position("DOGE-USDT-SWAP", "1")).error().to_string(),
              "Cannot find symbol info for DOGE-USDT-SWAP in exchange okx_linear");

    // Empty prices become 0 on swaps.
    std::string closed = okx_position("BTC-USDT-SWAP", "0");
    for (std::string_view key : {R"("avgPx":"30000")", R"("liqPx":"27000")", R"("imr":"15")", R"("lever":"10")"})
        closed.replace(closed.find(key), key.size(), std::string(key.substr(0, key.find(':'))) + R"(:"")");
    auto flat = convert(closed);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->entry_price, 0);
    EXPECT_EQ(flat->liquidation_price, 0);
    EXPECT_EQ(flat->initial_margin, 0);
    EXPECT_EQ(flat->leverage, 0);
}

TEST(OkxPositionConversion, OptionsNameTheirTermsAndFallBackOnLeverageOne) {
    const auto infos = symbol_infos();
    std::string json = okx_position("BTC-USD-240329-1250.5-P", "-3");
    json = replaced(json, R"("availPos":"-3")", R"("availPos":"-2")");
    json = replaced(json, R"("imr":"15")", R"("imr":"")");
    json = replaced(json, R"("avgPx":"30000")", R"("avgPx":"10")");
    auto unified =
        zv_exchanges::okx::ws_models::into_unified(read_position(json), ConversionRule::Option, Exchange::OkxOption, infos);
    ASSERT_TRUE(unified.has_value()) << unified.error().to_string();
    EXPECT_EQ(unified->symbol, zv_core::CurrencyPair("BTC", "USD-240329-1250.5-P"));
    EXPECT_EQ(unified->quantity, 0.2) << "the available position, by the contract size";
    EXPECT_EQ(unified->position_side, PositionSide::OneWayShort);
    EXPECT_EQ(unified->initial_margin, 0.2 * 10 / 10);
    json = replaced(json, R"("lever":"10")", R"("lever":"")");
    json = replaced(json, R"("liqPx":"27000")", R"("liqPx":"")");
    unified = zv_exchanges::okx::ws_models::into_unified(read_position(json), ConversionRule::Option, Exchange::OkxOption, infos);
    EXPECT_EQ(unified->leverage, 1);
    EXPECT_EQ(unified->initial_margin, 0.2 * 10);
    EXPECT_EQ(unified->liquidation_price, 0);
    EXPECT_EQ(unified->exchange, Exchange::OkxOption);
}

// ---- the streams against the mocks ----------------------------------------------------------------

constexpr std::string_view key = "test-key";
constexpr std::string_view secret = "test-secret";
constexpr std::string_view passphrase = "test-pass";

OkxInstrument inverse_btc() {
    OkxInstrument btc;
    btc.inst_id = "BTC-USD-SWAP";
    btc.uly = "BTC-USD";
    btc.settle_ccy = "BTC";
    btc.ct_val = "100";
    btc.ct_val_ccy = "USD";
    btc.ct_type = "inverse";
    return btc;
}

OkxInstrument option_btc() {
    OkxInstrument out;
    out.inst_type = "OPTION";
    out.inst_id = "BTC-USD-240329-50000-C";
    out.uly = "BTC-USD";
    out.settle_ccy = "BTC";
    out.ct_val = "1";
    out.ct_mult = "0.1";
    out.ct_val_ccy = "BTC";
    out.ct_type = "";
    out.opt_type = "C";
    out.stk = "50000";
    out.exp_time = "1711699200000";
    return out;
}

class OkxPositionStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        rest.route("/api/v5/public/instruments", [](const korvane_test::RecordedRequest& request) {
            const bool options = request.target.find("instType=OPTION") != std::string::npos;
            const std::string list = options ? "[" + option_btc().json() + "]"
                                             : "[" + OkxInstrument{}.json() + "," + inverse_btc().json() + "]";
            return korvane_test::MockReply::text(200, korvane_test::okx_ok(list));
        });
        const std::string connect_to = ws.connect_to_text() + "," + rest.server().connect_to("aws.okx.com") + "," +
                                       rest.server().connect_to("www.okx.com");
        setenv("KORVANE_CONNECT_TO", connect_to.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        EXPECT_EQ(ws.failures().size(), refused_logins) << fmt::format("{}", fmt::join(ws.failures(), "\n"));
        if (!rest_credentials_wrong) {
            EXPECT_TRUE(rest.failures().empty()) << fmt::format("{}", fmt::join(rest.failures(), "\n"));
        }
    }

    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 20s) {
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    zv_exchanges::client::PositionStreamInputs inputs(zv_core::Environment environment = zv_core::Environment::Mainnet) {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = std::string(key);
        in.api_secret = std::string(secret);
        in.api_passphrase = std::string(passphrase);
        in.environment = environment;
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, 2s};
        in.cache = cache;
        return in;
    }

    zv_exchanges::client::OwnedPositionListener start(const zv_exchanges::okx::ws::PrivateMarket& market,
                                                      zv_exchanges::client::PositionStreamInputs in) {
        auto started = run(zv_exchanges::okx::ws::start_private_client(market, std::move(in)));
        if (!started) throw std::runtime_error(started.error().to_string());
        return std::move(*started);
    }
    zv_exchanges::client::OwnedPositionListener start(const zv_exchanges::okx::ws::PrivateMarket& market) {
        return start(market, inputs());
    }

    base::async::mpsc::Receiver<PositionList> listen(const zv_exchanges::client::UnifiedPositionListener& client) {
        auto rx = run(client.listen_unified_positions());
        if (!rx) throw std::runtime_error(rx.error().to_string());
        return std::move(*rx);
    }

    PositionList next(base::async::mpsc::Receiver<PositionList>& rx) {
        auto got = run(rx.recv());
        if (!got) throw std::runtime_error("the position stream ended");
        return std::move(*got);
    }

    korvane_test::OkxMock rest{std::string(key), std::string(secret), std::string(passphrase)};
    OkxWsMock ws{std::string(key), std::string(secret), std::string(passphrase)};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    base::async::Scheduler scheduler{2};
    std::size_t refused_logins = 0;  // logins the mock is to refuse
    bool rest_credentials_wrong = false;
};

TEST_F(OkxPositionStreamTest, LogsInFirstSubscribesAfterTheAnswerAndForwardsOneListPerPush) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::okx::ws::linear_market);
    EXPECT_EQ(client->client_id(), "okx-linear_contract-websocket-private");
    EXPECT_EQ(client->exchange(), Exchange::OkxLinear);
    EXPECT_EQ(run(client->base_url()), "wss://ws.okx.com:8443/ws/v5/private");
    EXPECT_EQ(client->debug(), R"(Client { endpoint: "wss://ws.okx.com:8443/ws/v5/private" })");
    ASSERT_TRUE(ws.wait_for_op("login"));
    EXPECT_TRUE(ws.with_op("subscribe").empty()) << "nothing is subscribed by building the client";

    auto rx = listen(*client);
    // The login, then the subscription (sent again when a message other than its answer comes
    // first, as the held-back login answer can).
    auto sent = ws.texts();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(ws.with_op("login").size(), 1u);
    EXPECT_EQ(sent[0].rfind(R"({"args":[{"apiKey":"test-key","passphrase":"test-pass","sign":")", 0), 0u) << sent[0];
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"})");

    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "5")}));
    PositionList positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].quantity, 0.05);
    EXPECT_EQ(positions[0].position_side, PositionSide::OneWayLong);
    EXPECT_EQ(positions[0].margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(positions[0].exchange, Exchange::OkxLinear);
    EXPECT_TRUE(logs->contains("[okx-linear_contract-websocket-private]: Received position response: PrivateWsResponse {",
                               base::log::Level::Info));

    // An unknown instrument is left out of its push, which still delivers the rest; a broken
    // push is logged; the inverse market's positions are left out; a closed position with empty
    // prices still arrives.
    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "1"), okx_position("DOGE-USDT-SWAP", "1")}));
    positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].quantity, 0.01);
    EXPECT_TRUE(logs->contains("[okx-linear_contract-websocket-private]: Left out the position on DOGE-USDT-SWAP: the "
                               "stream does not know this instrument; looking it up",
                               base::log::Level::Warn));
    ws.push(positions_push("SWAP", {R"({"posSide":"net","instId":"BTC-USDT-SWAP"})"}));
    std::string closed = okx_position("BTC-USDT-SWAP", "0");
    closed = replaced(closed, R"("avgPx":"30000")", R"("avgPx":"")");
    closed = replaced(closed, R"("liqPx":"27000")", R"("liqPx":"")");
    ws.push(positions_push("SWAP", {okx_position("BTC-USD-SWAP", "7"), closed}));
    positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].quantity, 0);
    EXPECT_EQ(positions[0].entry_price, 0);
    EXPECT_TRUE(logs->contains("missing field `mgnMode`", base::log::Level::Warn));
    EXPECT_TRUE(logs->contains("Left out BTC-USD-SWAP", base::log::Level::Debug));

    // After a dropped connection: the login again, the subscription after its answer.
    ws.server().drop();
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 2));
    sent = ws.texts(2);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(base::json::parse(sent[0])->find("op")->string(), "login");
    EXPECT_EQ(sent[1], R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"})");
    EXPECT_TRUE(ws.failures().empty()) << "the new connection's login is signed anew";
    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "-2")}));
    positions = next(rx);
    EXPECT_EQ(positions[0].position_side, PositionSide::OneWayShort);

    // The consumer leaving unsubscribes and ends both tasks.
    { auto dropped = std::move(rx); }
    ASSERT_TRUE(ws.wait_for_op("unsubscribe", 1, 2));
    EXPECT_EQ(ws.with_op("unsubscribe", 2)[0], R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"unsubscribe"})");
    EXPECT_TRUE(ws.server().wait_until([&] {
        return logs->contains("[okx-linear_contract-websocket-private]: Unsubscribing from position topic");
    }));
}

TEST_F(OkxPositionStreamTest, SubscriptionsWaitForTheLoginAnswer) {
    ws.hold_login_answers();
    auto client = start(zv_exchanges::okx::ws::linear_market);
    auto listening = scheduler.spawn(client->listen_unified_positions());
    ASSERT_TRUE(ws.wait_for_op("login"));
    EXPECT_FALSE(ws.server().wait_until([&] { return !ws.with_op("subscribe").empty(); }, 300ms))
        << "nothing is subscribed before the login is accepted";
    ws.answer_held_logins();
    ASSERT_TRUE(ws.wait_for_op("subscribe"));
    auto rx = run(listening.join());
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();

    // The same after a reconnection: the recorded subscription waits for the new login's answer.
    ws.hold_login_answers();
    ws.server().drop();
    ASSERT_TRUE(ws.wait_for_op("login", 1, 2));
    EXPECT_FALSE(ws.server().wait_until([&] { return !ws.with_op("subscribe", 2).empty(); }, 300ms));
    ws.answer_held_logins();
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 2));
    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "1")}));
    EXPECT_EQ(next(*rx)[0].quantity, 0.01);
}

TEST_F(OkxPositionStreamTest, AHeartbeatAnswerBeforeTheSubscriptionAnswerSendsNoSecondSubscription) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    ws.hold_login_answers();
    auto client = start(zv_exchanges::okx::ws::linear_market);
    auto listening = scheduler.spawn(client->listen_unified_positions());
    ASSERT_TRUE(ws.wait_for_op("login"));
    ws.push("pong");  // a heartbeat's answer, waiting for the subscription to read it first
    ws.answer_held_logins();
    {
        auto rx = run(listening.join());
        ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    }  // the one listener leaves: the unsubscription follows whatever was sent before it
    ASSERT_TRUE(ws.wait_for_op("unsubscribe"));
    EXPECT_EQ(ws.with_op("subscribe").size(), 1u);
    EXPECT_FALSE(logs->contains("Trying to subscribe"));
}

TEST_F(OkxPositionStreamTest, TheLastListenerToLeaveUnsubscribes) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto subscriptions_made = [&] {
        auto messages = logs->messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.find("Successfully subscribed") != std::string::npos; });
    };
    auto client = start(zv_exchanges::okx::ws::inverse_market);
    EXPECT_EQ(client->client_id(), "okx-inverse_contract-websocket-private");
    auto first = listen(*client);
    auto second = listen(*client);
    EXPECT_EQ(subscriptions_made(), 1) << "the second listener joins the first's subscription";

    ws.push(positions_push("SWAP", {okx_position("BTC-USD-SWAP", "3"), okx_position("BTC-USDT-SWAP", "1")}));
    for (auto* rx : {&first, &second}) {
        PositionList positions = next(*rx);
        ASSERT_EQ(positions.size(), 1u) << "the linear position is left out";
        EXPECT_EQ(positions[0].symbol, zv_core::CurrencyPair("BTC", "USD"));
        EXPECT_EQ(positions[0].quantity, 300) << "in USD: 3 contracts of 100";
        EXPECT_EQ(positions[0].exchange, Exchange::OkxInverse);
    }
    { auto dropped = std::move(first); }
    ws.push(positions_push("SWAP", {okx_position("BTC-USD-SWAP", "4")}));
    EXPECT_EQ(next(second)[0].quantity, 400);
    EXPECT_TRUE(ws.with_op("unsubscribe").empty());
    { auto dropped = std::move(second); }
    ASSERT_TRUE(ws.wait_for_op("unsubscribe"));
    EXPECT_TRUE(ws.server().is_open(1)) << "the client keeps the connection";
    client.reset();
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1); })) << "and closes it as it goes";
}

TEST_F(OkxPositionStreamTest, OptionsSubscribeTheirOwnInstrumentTypeAndPingAtTheHeartbeat) {
    auto in = inputs();
    in.heartbeat = zv_core::client::ws::HeartbeatConfig{zv_core::client::ws::RetryConfig{3, 10ms}, 1s, 200ms};
    auto client = start(zv_exchanges::okx::ws::option_market, std::move(in));
    EXPECT_EQ(client->client_id(), "okx-option-websocket-private");
    EXPECT_EQ(client->exchange(), Exchange::OkxOption);
    auto rx = listen(*client);
    EXPECT_EQ(ws.with_op("subscribe")[0], R"({"args":[{"channel":"positions","instType":"OPTION"}],"op":"subscribe"})");
    ws.push(positions_push("OPTION", {okx_position("BTC-USD-240329-50000-C", "2")}));
    PositionList positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].symbol, zv_core::CurrencyPair("BTC", "USD-240329-50000-C"));
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.2);
    EXPECT_TRUE(ws.server().wait_until([&] {
        auto texts = ws.texts();
        return std::count(texts.begin(), texts.end(), "ping") >= 2;
    }));
}

TEST_F(OkxPositionStreamTest, ARefusedSubscriptionFailsTheListenAndLogsItsCode) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::okx::ws::linear_market);
    ws.refuse_subscriptions("60018", "Wrong URL or channel:positions");
    auto rx = run(client->listen_unified_positions());
    ASSERT_FALSE(rx.has_value());
    EXPECT_EQ(rx.error().to_string(), "Websocket client: Timeout after 2s when subscribing to 'positions'");
    EXPECT_TRUE(logs->contains("code 60018: Wrong URL or channel:positions", base::log::Level::Error));
    client.reset();
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1); }));
    EXPECT_EQ(ws.server().connections(), 1u);
}

TEST_F(OkxPositionStreamTest, ARefusedLoginEndsTheListenWithTheRefusalAndLogsNoCredentials) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto in = inputs();
    in.api_secret = "another-secret";
    // A subscription time-out far beyond the run's limit: the listen must end on the refusal.
    in.settings.timeout = 300s;
    auto client = start(zv_exchanges::okx::ws::linear_market, std::move(in));
    auto rx = run(client->listen_unified_positions());
    ASSERT_FALSE(rx.has_value());
    EXPECT_EQ(rx.error().to_string(), "Websocket client: Authentication refused: code 60009: Login failed.");
    // The record is written on the reader's worker just after the refusal is settled.
    for (int i = 0; i < 100 && !logs->contains("Authentication refused: code 60009: Login failed."); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logs->contains("Authentication refused: code 60009: Login failed.", base::log::Level::Error));
    // Each refused connection is replaced on the retry schedule (five waits), then after ever
    // longer waits; the owner ends it during the first of those.
    for (int i = 0; i < 1000 && !logs->contains("Try again in 1s"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(logs->contains("Try again in 1s", base::log::Level::Warn));
    client.reset();
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().open_connections() == 0; }));
    EXPECT_EQ(ws.server().connections(), 6u);
    for (std::size_t connection = 1; connection <= 6; ++connection) EXPECT_TRUE(ws.with_op("subscribe", connection).empty());
    const std::string sign = base::json::parse(ws.with_op("login")[0])->find("args")->elements()[0].find("sign")->string();
    for (const auto& entry : logs->entries())
        for (std::string_view credential : {std::string_view(passphrase), std::string_view("another-secret"), std::string_view(sign)})
            EXPECT_EQ(entry.message.find(credential), std::string::npos) << entry.message;
    refused_logins = 6;
    rest_credentials_wrong = true;
}

TEST_F(OkxPositionStreamTest, AnUnansweredLoginIsReplacedOnGrowingWaitsUntilAnswered) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto in = inputs();
    in.reconnect.retries_generator = std::make_shared<const std::function<std::vector<zv_core::client::ws::Duration>()>>(
        [] { return std::vector<zv_core::client::ws::Duration>(2, 5ms); });
    in.reconnect.first_growing_wait = 20ms;
    in.reconnect.longest_growing_wait = 40ms;
    in.reconnect.attempt_timeout = 200ms;
    auto client = start(zv_exchanges::okx::ws::linear_market, std::move(in));
    auto rx = listen(*client);  // the positions subscription is recorded

    // OKX stops answering logins: each connection whose login has no answer within the attempt
    // time-out is closed and replaced, after ever longer waits, and nothing is subscribed on it.
    ws.hold_login_answers();
    ws.server().drop(1);
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() >= 6; }));
    for (std::size_t connection = 2; connection <= 5; ++connection) {
        SCOPED_TRACE(connection);
        EXPECT_EQ(ws.with_op("login", connection).size(), 1u);
        EXPECT_TRUE(ws.with_op("subscribe", connection).empty());
        EXPECT_TRUE(ws.server().wait_until([&] { return !ws.server().is_open(connection); })) << "stays open";
    }
    std::size_t unanswered = 0;
    for (const auto& entry : logs->entries())
        unanswered += entry.level == base::log::Level::Error &&
                      entry.message ==
                          "[okx-linear_contract-websocket-private]: No answer to the authentication within 200ms, reconnecting";
    EXPECT_GE(unanswered, 4u);
    EXPECT_TRUE(logs->contains("Try again in 40ms", base::log::Level::Warn));
    EXPECT_TRUE(rx.try_recv().error().is_empty()) << "the listener goes on";

    // Answered again: the recorded subscription goes out and positions flow.
    ws.answer_held_logins();
    ASSERT_TRUE(ws.wait_for_op("subscribe"));
    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "1")}));
    EXPECT_EQ(next(rx)[0].quantity, 0.01);
}

// OKX answers a request on a connection without a login with an error event, as it answers a
// refused login: only the current connection's first answer is its login's.
TEST_F(OkxPositionStreamTest, ALoginRefusedAfterAReconnectionResendsNothingAndIsRetriedOnTheSchedule) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::okx::ws::linear_market);
    auto rx = listen(*client);  // the positions subscription is recorded
    ASSERT_EQ(ws.with_op("subscribe").size(), 1u);

    ws.refuse_logins();
    ws.server().drop(1);
    // The first connection was lost within the proving time, so the schedule goes on: each
    // refused replacement takes its next wait, then the waits grow. The listener is not ended.
    for (int i = 0; i < 1000 && !logs->contains("Try again in 1s"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(logs->contains("Try again in 1s", base::log::Level::Warn));
    EXPECT_TRUE(rx.try_recv().error().is_empty()) << "the listener goes on";
    EXPECT_EQ(ws.server().connections(), 6u);
    for (std::size_t connection = 2; connection <= 6; ++connection) {
        SCOPED_TRACE(connection);
        EXPECT_EQ(ws.with_op("login", connection).size(), 1u);
        EXPECT_TRUE(ws.with_op("subscribe", connection).empty());
    }
    std::size_t refusals = 0, errors = 0;
    for (const auto& entry : logs->entries()) {
        refusals += entry.message == "[okx-linear_contract-websocket-private]: Authentication refused: code 60009: Login failed.";
        errors += entry.level == base::log::Level::Error;
    }
    EXPECT_EQ(refusals, 5u);
    EXPECT_LE(errors, 10u) << "a handful of error records";
}

TEST_F(OkxPositionStreamTest, TheRegistryStartsEveryMarketAndRefusesTestnetBeforeConnecting) {
    for (Exchange exchange : {Exchange::OkxLinear, Exchange::OkxInverse, Exchange::OkxOption}) {
        auto credentials = zv_core::ExchangeCredentials::create(exchange, zv_core::Environment::Mainnet, std::string(key),
                                                                std::string(secret), std::string(passphrase));
        auto started = run(zv_exchanges::client::subscribe_unified_positions(
            credentials, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 2s}, {}, std::nullopt, cache));
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        EXPECT_EQ((*started)->exchange(), exchange);
    }

    const std::size_t connections = ws.server().upgrade_requests();
    const std::size_t requests = rest.requests().size();
    auto testnet = zv_core::ExchangeCredentials::create(Exchange::OkxLinear, zv_core::Environment::Testnet, std::string(key),
                                                        std::string(secret), std::string(passphrase));
    auto refused = run(zv_exchanges::client::subscribe_unified_positions(
        testnet, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 2s}, {}, std::nullopt, cache));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "Failed to construct base url: not implemented: Testnet is not supported on OKX");
    EXPECT_EQ(ws.server().upgrade_requests(), connections);
    EXPECT_EQ(rest.requests().size(), requests);
}

TEST_F(OkxPositionStreamTest, DemoConnectsToTheDemoHostWithTheBrokerQuery) {
    rest.expect_simulated("1");
    auto client = start(zv_exchanges::okx::ws::option_market, inputs(zv_core::Environment::Demo));
    EXPECT_EQ(run(client->base_url()), "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999");
    ASSERT_TRUE(ws.wait_for_op("login"));
    EXPECT_EQ(ws.server().targets(), std::vector<std::string>{"/ws/v5/private?brokerId=9999"});
}

TEST_F(OkxPositionStreamTest, ARestOrConnectionFailureFailsTheStartAndLeavesNoConnection) {
    rest.route("/api/v5/public/instruments", [](const korvane_test::RecordedRequest&) {
        return korvane_test::MockReply::text(200, korvane_test::okx_error(50113, "Invalid Sign"));
    });
    auto failed = run(zv_exchanges::okx::ws::start_private_client(zv_exchanges::okx::ws::linear_market, inputs()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string().rfind("Unknown: ", 0), 0u) << failed.error().to_string();
    EXPECT_NE(failed.error().to_string().find("Invalid Sign"), std::string::npos) << failed.error().to_string();
    EXPECT_EQ(ws.server().upgrade_requests(), 0u) << "no websocket is opened for a client that cannot start";

    SetUp();  // the instrument list again
    ws.server().set_upgrade(korvane_test::WsMockServer::Upgrade::Refuse);
    failed = run(zv_exchanges::okx::ws::start_private_client(zv_exchanges::okx::ws::linear_market, inputs()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string().rfind("Websocket client: ", 0), 0u) << failed.error().to_string();
}

TEST_F(OkxPositionStreamTest, TheConsumerOutlivesAServerThatIsGone) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::okx::ws::linear_market);
    auto rx = listen(*client);
    // A close frame is replaced like a drop; with no new connection accepted, the waits grow.
    ws.server().set_upgrade(korvane_test::WsMockServer::Upgrade::Refuse);
    ws.server().send(Message::close());
    for (int i = 0; i < 1000 && !logs->contains("Try again in 1s"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logs->contains("Try again in 1s", base::log::Level::Warn));
    EXPECT_TRUE(rx.try_recv().error().is_empty()) << "the listener goes on";
    // The server back: the stream logs in and subscribes again, and its pushes arrive.
    ws.server().set_upgrade(korvane_test::WsMockServer::Upgrade::Accept);
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 2));
    ws.push(positions_push("SWAP", {okx_position("BTC-USDT-SWAP", "3")}));
    EXPECT_EQ(next(rx)[0].quantity, 0.03);
}

}  // namespace

TEST_F(OkxPositionStreamTest, APositionOnAnInstrumentListedSinceTheStartIsLookedUpAndNeverHidesTheOthers) {
    // Listed since the start: a linear DOGE swap of 10 DOGE a contract, an inverse ETH swap and
    // an option of a new expiry; XRP is not listed.
    const OkxInstrument doge = OkxInstrument::linear_swap("DOGE", "10");
    const OkxInstrument eth = OkxInstrument::inverse_swap("ETH", "100");
    OkxInstrument april = option_btc();
    april.inst_id = "BTC-USD-240405-50000-C";
    april.exp_time = "1712304000000";
    const std::vector<OkxInstrument> listed_since{doge, eth, april};
    // The list is the route's own: a look-up still in flight when a case's client is dropped may
    // be answered after this body has returned.
    rest.route("/api/v5/public/instruments", [listed_since](const korvane_test::RecordedRequest& request) {
        const std::string query = korvane_test::target_query(request.target);
        std::string list;
        if (query.find("instId=") != std::string::npos) {
            list = "[]";
            for (const OkxInstrument& listed : listed_since)
                if (query.find("instId=" + listed.inst_id + "&") != std::string::npos) list = "[" + listed.json() + "]";
        } else if (query.find("instType=OPTION") != std::string::npos) {
            list = "[" + option_btc().json() + "]";
        } else {
            list = "[" + OkxInstrument{}.json() + "," + inverse_btc().json() + "]";
        }
        return korvane_test::MockReply::text(200, korvane_test::okx_ok(list));
    });
    korvane_test::MinuteClock clock;
    zv_exchanges::okx::ws::StartOptions options;
    options.clock = clock.clock();

    struct Case {
        const zv_exchanges::okx::ws::PrivateMarket* market;
        std::string inst_type;
        std::string known;      // an instrument the stream was built with
        std::string listed;     // one it was not
        std::string look_up;    // the look-up's query
        std::vector<double> first;   // quantities of the first push
        std::optional<std::vector<double>> late;  // delivered once looked up, without a push
        std::vector<double> second;  // and of a push after the look-up's answer
    };
    const std::vector<Case> cases = {
        {&zv_exchanges::okx::ws::linear_market, "SWAP", "BTC-USDT-SWAP", "DOGE-USDT-SWAP",
         "instId=DOGE-USDT-SWAP&instType=SWAP", {0.05}, {{30}}, {0.05, 30}},
        // The other swap market's: left out silently once looked up.
        {&zv_exchanges::okx::ws::linear_market, "SWAP", "BTC-USDT-SWAP", "ETH-USD-SWAP",
         "instId=ETH-USD-SWAP&instType=SWAP", {0.05}, std::nullopt, {0.05}},
        {&zv_exchanges::okx::ws::option_market, "OPTION", "BTC-USD-240329-50000-C", "BTC-USD-240405-50000-C",
         "instFamily=BTC-USD&instId=BTC-USD-240405-50000-C&instType=OPTION", {0.5}, {{0.3}}, {0.5, 0.3}},
        {&zv_exchanges::okx::ws::linear_market, "SWAP", "BTC-USDT-SWAP", "XRP-USDT-SWAP",
         "instId=XRP-USDT-SWAP&instType=SWAP", {0.05}, std::nullopt, {0.05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        base::log::ScopedCapture logs{base::log::Level::Info};
        const std::string target(c.market->texts.unified_log_target);
        auto lookups = [&] {
            std::size_t n = 0;
            for (const auto& request : rest.requests_to("/api/v5/public/instruments"))
                n += korvane_test::target_query(request.target) == c.look_up;
            return n;
        };
        const std::size_t asked_before = lookups();
        auto client = run(zv_exchanges::okx::ws::start_private_client(*c.market, inputs(), options));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        auto rx = listen(**client);
        const std::string push = positions_push(c.inst_type, {okx_position(c.known, "5"), okx_position(c.listed, "3")});
        const auto send = [&] { ws.push(push); };
        korvane_test::expect_looked_up_once(
            logs, {(*client)->client_id(), c.listed, target, c.first, c.late, c.second, asked_before}, rx, send, lookups);
        // An instrument answered as unlisted is asked for again after ten minutes, not before.
        if (c.listed == "XRP-USDT-SWAP")
            korvane_test::expect_asked_again_after_ten_minutes(clock, asked_before + 1, rx, send, lookups, c.second);
    }
}
