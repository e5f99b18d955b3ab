// A single placement whose answer does not settle its fate is looked up by its client id, through
// the one path every market's adapter takes: found, it is reported placed; else the call fails as
// of unknown fate, naming the client id; where the exchange has no look-up, it is of unknown fate
// at once. A refusal is never looked up, and keeps its kind.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "support/forked_child.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/rest/reported_placements.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using zv_exchanges::ConnectorError;
using zv_exchanges::ConnectorResult;
using Order = zv_core::UnifiedOrder<base::json::Value>;
using LookUp = ConnectorResult<std::optional<Order>>;

struct Script {
    ConnectorError placement{"unset"};
    std::optional<LookUp> look_up;
    std::vector<std::string> looked_up_ids;
    /// The look-up never answers.
    bool hangs = false;
    /// The first so many look-ups find the exchange out of reach (a refused connection).
    int unreachable = 0;
    /// When each look-up was asked.
    std::vector<std::chrono::steady_clock::time_point> asked_at;
    /// The bound of a whole look-up.
    std::chrono::milliseconds bound{300};
    /// Every look-up begun less than `back_after` after the first fails so, each after `stall`.
    std::optional<ConnectorError> failing;
    std::chrono::steady_clock::duration back_after{};
    std::chrono::milliseconds stall{0};
    /// Where set, a placement's answer, in place of `placement`.
    std::function<base::async::Task<ConnectorResult<Order>>(const zv_core::OrderRequest&)> place;
    /// The market it trades: a venue's look-ups take turns, and wait out its rate limits, together.
    zv_core::Exchange market = zv_core::Exchange::BybitLinear;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

Order order_of(std::string exchange_id, std::string client_id) {
    return Order{zv_core::ExchangeOrderId(std::move(exchange_id)), zv_core::ClientOrderId(std::move(client_id)),
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, zv_core::Exchange::BybitLinear,
                 std::nullopt, std::nullopt, std::nullopt, base::json::Value::object()};
}

// A market whose placement fails as the script says and whose look-up answers as it says. Its
// exchange says "check the result" with code 51149, beside the shared rules.
class ScriptedClient {
public:
    explicit ScriptedClient(std::shared_ptr<Script> script) : script_(std::move(script)) {
        rest_.settings.look_up_timeout = script_->bound;
    }
    std::string_view base_url() const { return "https://api.example"; }
    std::string_view client_id() const { return "scripted"; }
    zv_core::Exchange exchange() const { return script_->market; }
    std::string debug() const { return "ScriptedClient"; }

    static bool outcome_unknown(const ConnectorError& error) {
        const ExchangeError* exchange = error.exchange_error();
        return zv_exchanges::placement_fate::outcome_unknown(error) || (exchange && exchange->code == 51149);
    }
    base::async::Task<ConnectorResult<Order>> place_order(zv_core::OrderRequest request) const {
        if (script_->place) co_return co_await script_->place(request);
        co_return base::fail(script_->placement);
    }
    base::async::Task<LookUp> find_placed(zv_core::OrderRequest request) const {
        script_->looked_up_ids.push_back(request.client_order_id ? request.client_order_id->value : "");
        script_->asked_at.push_back(std::chrono::steady_clock::now());
        if (script_->hangs) co_await base::async::sleep(std::chrono::hours(1));
        if (script_->failing && script_->asked_at.back() - script_->asked_at.front() < script_->back_after) {
            if (script_->stall > std::chrono::milliseconds::zero()) co_await base::async::sleep(script_->stall);
            co_return base::fail(*script_->failing);
        }
        if (script_->unreachable > 0) {
            --script_->unreachable;
            co_return base::fail(ConnectorError(
                ExchangeError::send(base::Error("connect to api.example:443 failed: Connection refused"))));
        }
        co_return *script_->look_up;
    }
    /// The REST settings a look-up reads its bound from, and the orders reported placed, as every
    /// venue's client holds them.
    struct Rest {
        zv_core::client::rest::RestClientOptions settings{.look_up_timeout = std::chrono::milliseconds(300)};
        std::shared_ptr<zv_core::client::rest::ReportedPlacements> reported =
            std::make_shared<zv_core::client::rest::ReportedPlacements>();
        const zv_core::client::rest::RestClientOptions& options() const { return settings; }
        zv_core::client::rest::ReportedPlacements& reported_placements() const { return *reported; }
    };
    const Rest& rest_client() const { return rest_; }
    /// The order found as an order stream would push it: resting, under its ids.
    base::Outcome<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                               const Order& found) const {
        zv_core::UnifiedOrderUpdate update;
        update.symbol = pair;
        update.client_order_id = found.client_order_id.value;
        update.exchange_order_id = found.exchange_order_id.value;
        update.status = zv_core::OrderStatus::Created;
        update.exchange = exchange();
        return update;
    }

private:
    std::shared_ptr<Script> script_;
    Rest rest_;
};

ExchangeError with_reply(ExchangeError error, std::string reply) {
    error.reply = std::move(reply);
    return error;
}

TEST(PlacementFate, AnUnsettledPlacementIsLookedUpByItsClientIdAndARefusalIsNot) {
    const LookUp found = std::optional<Order>(order_of("77", "cid-1"));
    const LookUp none = std::optional<Order>();
    Order sell = order_of("66", "cid-1");
    sell.side = zv_core::OrderSide::Sell;
    const LookUp another = std::optional<Order>(sell);
    Order on_btc = order_of("77", "cid-1");
    on_btc.symbol = "BTCUSDT";
    const LookUp same_market = std::optional<Order>(on_btc);
    Order on_eth = order_of("66", "cid-1");
    on_eth.symbol = "ETHUSDT";
    const LookUp other_market = std::optional<Order>(on_eth);
    // A look-up refused settles it (one whose answer leaves it open is asked again until its bound).
    const LookUp look_up_failed =
        base::fail(ConnectorError(ExchangeError(ExchangeErrorType::Authentication, "API key is invalid", 10003)));
    const ExchangeError timed_out = ExchangeError::timeout("request timed out in 10s");
    struct Row {
        const char* what;
        ConnectorError placement;
        LookUp look_up;
        bool with_client_id;
        // Placed under this exchange id, or failed with this kind, these texts and this code.
        std::string placed_id;
        ExchangeErrorType::Kind kind;
        std::vector<std::string> said;
        std::optional<std::int64_t> code;
        bool looked_up;
    };
    const std::vector<Row> rows = {
        {"a time-out, the order held", timed_out, found, true, "77", {}, {}, {}, true},
        {"a time-out, nothing held", timed_out, none, true, "", ExchangeErrorType::FateUnknown,
         {"fate unknown", "\"cid-1\"", "request timed out in 10s", "no order was found under that client id"}, {},
         true},
        {"a send that failed after writing", ExchangeError::send(base::Error("connection reset")), none, true, "",
         ExchangeErrorType::FateUnknown, {"fate unknown", "\"cid-1\"", "connection reset"}, {}, true},
        {"a 502",
         with_reply(ExchangeError(ExchangeErrorType::Unknown, "bad gateway", std::nullopt),
                    "502 Bad Gateway to POST /v5/order/create"),
         found, true, "77", {}, {}, {}, true},
        {"an answer that does not read", ExchangeError::parsing("Unable to parse order: EOF"), found, true, "77", {},
         {}, {}, true},
        {"the exchange's own check-the-result code",
         ExchangeError(ExchangeErrorType::InvalidOrder, "Order timed out", 51149), none, true, "",
         ExchangeErrorType::FateUnknown, {"fate unknown", "\"cid-1\"", "Order timed out"}, 51149, true},
        {"a time-out, the order held on the market sent to", timed_out, same_market, true, "77", {}, {}, {}, true},
        {"a time-out, an order of another market held under the id", timed_out, other_market, true, "",
         ExchangeErrorType::FateUnknown,
         {"fate unknown", "\"cid-1\"",
          "the order found under that client id, order 66, is another: an order on ETHUSDT where one on BTCUSDT was sent"},
         {}, true},
        {"a time-out, another order held under the id", timed_out, another, true, "", ExchangeErrorType::FateUnknown,
         {"fate unknown", "\"cid-1\"", "the order found under that client id, order 66, is another: a Sell where a Buy was sent"},
         {}, true},
        {"a look-up that fails too", timed_out, look_up_failed, true, "", ExchangeErrorType::FateUnknown,
         {"fate unknown", "\"cid-1\"", "its look-up by that client id failed"}, {}, true},
        {"a refusal", ExchangeError(ExchangeErrorType::InvalidOrder, "Qty invalid", 10001), found, true, "",
         ExchangeErrorType::InvalidOrder, {"Type: InvalidOrder Message: Qty invalid Code Some(10001)"}, 10001, false},
        {"a 404 whose body does not read: not taken",
         with_reply(ExchangeError::parsing("Unable to parse response.content: no route"),
                    "404 Not Found to POST /v5/order/create"),
         found, true, "", ExchangeErrorType::ParsingError, {"404 Not Found"}, {}, false},
        {"a rate limit", ExchangeError::from_type(ExchangeErrorType::RateLimit), found, true, "",
         ExchangeErrorType::RateLimit, {"Type: RateLimit(None)"}, {}, false},
        {"no client id to look up by", timed_out, found, false, "", ExchangeErrorType::Timeout,
         {"request timed out in 10s"}, {}, false},
    };
    for (const Row& row : rows) {
        auto script = std::make_shared<Script>();
        script->placement = row.placement;
        script->look_up = row.look_up;
        const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
        zv_core::OrderRequest request;
        request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        if (row.with_client_id) request.client_order_id = zv_core::ClientOrderId("cid-1");
        auto placed = base::async::block_on(client.place_order(request));
        EXPECT_EQ(script->looked_up_ids, row.looked_up ? std::vector<std::string>{"cid-1"} : std::vector<std::string>{})
            << row.what;
        if (!row.placed_id.empty()) {
            ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, row.placed_id) << row.what;
            EXPECT_EQ(placed->client_order_id.value, "cid-1") << row.what;
            continue;
        }
        ASSERT_FALSE(placed) << row.what;
        const ExchangeError* error = placed.error().exchange_error();
        ASSERT_NE(error, nullptr) << row.what;
        EXPECT_EQ(error->error_type.kind(), row.kind) << row.what;
        EXPECT_EQ(error->code, row.code) << row.what;
        const std::string text = placed.error().to_string();
        for (const std::string& part : row.said)
            EXPECT_NE(text.find(part), std::string::npos) << row.what << ": " << text;
    }
}

// A look-up is bounded as a whole: one that has not ended by its client's bound leaves the fate
// unknown, naming the client id and the bound, so a caller waiting for the placement hears of it.
TEST(PlacementFate, ALookUpThatDoesNotEndWithinItsBoundLeavesTheFateUnknown) {
    auto script = std::make_shared<Script>();
    script->placement = ExchangeError::timeout("request timed out in 10s");
    script->look_up = std::optional<Order>(order_of("77", "cid-1"));
    script->hangs = true;
    const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
    zv_core::OrderRequest request;
    request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    request.client_order_id = zv_core::ClientOrderId("cid-1");
    auto placed = base::async::block_on(client.place_order(request));
    ASSERT_FALSE(placed) << "reported placed";
    ASSERT_NE(placed.error().exchange_error(), nullptr);
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown);
    const std::string text = placed.error().to_string();
    EXPECT_NE(text.find("fate unknown: the order with client id \"cid-1\""), std::string::npos) << text;
    EXPECT_NE(text.find("its look-up by that client id did not end within 300 ms"), std::string::npos) << text;
}

// A look-up that cannot reach the exchange (its connection refused) asks again, each pause at
// least as long as the growing, capped schedule says, until its bound: the fate is known once the
// exchange is back within it; else it is unknown, naming the failure and how often it asked. A
// look-up answered, even with a failure, is not asked again.
TEST(PlacementFate, ALookUpThatCannotReachTheExchangeAsksAgainUntilItsBound) {
    struct Row {
        const char* what;
        int unreachable;
        std::chrono::milliseconds bound;
        bool placed;
    };
    const Row rows[] = {
        {"back after three refusals", 3, std::chrono::minutes(1), true},
        {"never back within a second", 1000, std::chrono::seconds(1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto script = std::make_shared<Script>();
        script->placement = ExchangeError::send(base::Error("connection reset by peer"));
        script->look_up = std::optional<Order>(order_of("77", "cid-1"));
        script->unreachable = row.unreachable;
        script->bound = row.bound;
        const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
        zv_core::OrderRequest request;
        request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        request.client_order_id = zv_core::ClientOrderId("cid-1");
        auto placed = base::async::block_on(client.place_order(request));
        ASSERT_GE(script->asked_at.size(), 2u) << "asked again";
        if (row.placed) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "77");
            EXPECT_EQ(script->asked_at.size(), 4u) << "asked until it was answered, and no more";
        } else {
            ASSERT_FALSE(placed) << "reported placed";
            const std::string text = placed.error().to_string();
            EXPECT_NE(text.find("fate unknown"), std::string::npos) << text;
            EXPECT_NE(text.find("its look-up by that client id failed"), std::string::npos) << text;
            EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
            EXPECT_NE(text.find("asked"), std::string::npos) << text;
        }
        // Every pause but the last (cut by the bound) is at least the schedule's.
        auto pause = zv_exchanges::placement_fate::look_up_first_pause;
        for (std::size_t i = 1; i + 1 < script->asked_at.size(); ++i) {
            EXPECT_GE(script->asked_at[i] - script->asked_at[i - 1], pause) << "pause " << i;
            pause = std::min(pause * 2, zv_exchanges::placement_fate::look_up_pause_cap);
        }
    }
}

// An order's latest update, looked up while the exchange cannot be reached (its connection
// refused), is asked again with growing pauses until the look-up's bound, as a placement's
// look-up is: it arrives whenever the exchange is back within the bound; else the failure names
// the client id, what the exchange said and how often it was asked.
TEST(PlacementFate, AnOrdersLatestUpdateIsAskedAgainUntilItsBoundWhileTheExchangeIsOutOfReach) {
    struct Row {
        const char* what;
        int unreachable;
        std::chrono::milliseconds bound;
        bool found;
    };
    const Row rows[] = {
        {"back after three refusals", 3, std::chrono::minutes(1), true},
        {"never back within a second", 1000, std::chrono::seconds(1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto script = std::make_shared<Script>();
        script->look_up = std::optional<Order>(order_of("77", "cid-1"));
        script->unreachable = row.unreachable;
        script->bound = row.bound;
        const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
        auto update = base::async::block_on(client.get_order_update(zv_core::CurrencyPair("BTC", "USDT"), "cid-1"));
        ASSERT_GE(script->asked_at.size(), 2u) << "asked again";
        if (row.found) {
            ASSERT_TRUE(update) << update.error().to_string();
            EXPECT_EQ(update->exchange_order_id, "77");
            EXPECT_EQ(update->client_order_id, "cid-1");
            EXPECT_EQ(script->asked_at.size(), 4u) << "asked until it was answered, and no more";
        } else {
            ASSERT_FALSE(update) << "an update of an order never found";
            const std::string text = update.error().to_string();
            EXPECT_NE(text.find("\"cid-1\""), std::string::npos) << text;
            EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
            EXPECT_NE(text.find("asked"), std::string::npos) << text;
        }
        auto pause = zv_exchanges::placement_fate::look_up_first_pause;
        for (std::size_t i = 1; i + 1 < script->asked_at.size(); ++i) {
            EXPECT_GE(script->asked_at[i] - script->asked_at[i - 1], pause) << "pause " << i;
            pause = std::min(pause * 2, zv_exchanges::placement_fate::look_up_pause_cap);
        }
    }
}

// A market whose exchange documents no look-up by client id: its placement fails as the
// script says.
class NoLookUpClient {
public:
    static constexpr std::string_view no_look_up_by_client_id = "the exchange documents no look-up";
    explicit NoLookUpClient(ConnectorError placement) : placement_(std::move(placement)) {}
    std::string_view base_url() const { return "https://api.example"; }
    std::string_view client_id() const { return "no-look-up"; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::GmexSpot; }
    std::string debug() const { return "NoLookUpClient"; }
    base::async::Task<ConnectorResult<Order>> place_order(zv_core::OrderRequest) const {
        co_return base::fail(placement_);
    }

private:
    ConnectorError placement_;
};

// Where the exchange has no look-up, a placement of unknown fate with a client id says so at once,
// naming the id and why; a refusal, and a placement without a client id, fail as they came.
TEST(PlacementFate, WithoutALookUpAnUnsettledPlacementIsOfUnknownFateAtOnce) {
    struct Row {
        const char* what;
        ConnectorError placement;
        bool with_client_id;
        ExchangeErrorType::Kind kind;
        std::vector<std::string> said;
    };
    const std::vector<Row> rows = {
        {"a time-out", ExchangeError::timeout("request timed out in 10s"), true, ExchangeErrorType::FateUnknown,
         {"fate unknown: the order with client id \"cid-1\"", "request timed out in 10s",
          "and the exchange documents no look-up"}},
        {"a refusal", ExchangeError(ExchangeErrorType::InvalidOrder, "Qty invalid", 10001), true,
         ExchangeErrorType::InvalidOrder, {"Type: InvalidOrder Message: Qty invalid Code Some(10001)"}},
        {"no client id to name", ExchangeError::timeout("request timed out in 10s"), false, ExchangeErrorType::Timeout,
         {"request timed out in 10s"}},
    };
    for (const Row& row : rows) {
        const zv_exchanges::UnifiedAdapter<NoLookUpClient> client{NoLookUpClient(row.placement)};
        zv_core::OrderRequest request;
        request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        if (row.with_client_id) request.client_order_id = zv_core::ClientOrderId("cid-1");
        auto placed = base::async::block_on(client.place_order(request));
        ASSERT_FALSE(placed) << row.what;
        const ExchangeError* error = placed.error().exchange_error();
        ASSERT_NE(error, nullptr) << row.what;
        EXPECT_EQ(error->error_type.kind(), row.kind) << row.what;
        const std::string text = placed.error().to_string();
        for (const std::string& part : row.said)
            EXPECT_NE(text.find(part), std::string::npos) << row.what << ": " << text;
    }
}

ExchangeError with_delivery(ExchangeError error, zv_core::Delivery delivery) {
    error.delivery = delivery;
    return error;
}

// A look-up asks again after every answer that leaves the order's fate open (a refused or a reset
// connection, a 502, a 503, an unavailable service, the venue's own "server error", a call that
// stalls to its time-out), with growing, capped pauses, its last call begun early enough to end
// inside its bound; swept over the moment the exchange is back across the bound, and past it. The
// invariant: reported placed only with its own order; else of unknown fate, naming the last
// failure and how often it asked; found whenever the exchange is back well inside the bound; at
// most one call for each step of the pause schedule.
TEST(PlacementFate, ALookUpAsksAgainAfterEveryAnswerThatLeavesTheFateOpenUntilItsBound) {
    using zv_core::Delivery;
    using namespace std::chrono_literals;
    struct Form {
        const char* what;
        ConnectorError failure;
        std::chrono::milliseconds stall;
        const char* said;
    };
    const std::vector<Form> forms = {
        {"refused at connect", with_delivery(ExchangeError::send(base::Error("Connection refused")), Delivery::NotSent),
         0ms, "Connection refused"},
        {"reset after the request",
         with_delivery(ExchangeError::send(base::Error("connection reset by peer")), Delivery::Unanswered), 0ms,
         "connection reset by peer"},
        {"a 502", with_reply(ExchangeError(ExchangeErrorType::Unknown, "Unexpected status 502: ", std::nullopt),
                             "502 Bad Gateway to GET /v5/order/realtime"),
         0ms, "502 Bad Gateway"},
        {"a 503",
         with_reply(ExchangeError(ExchangeErrorType::ServiceUnavailable, "Service Unavailable", std::nullopt),
                    "503 Service Unavailable to GET /v5/order/realtime"),
         0ms, "503 Service Unavailable"},
        {"the venue's own server error", ExchangeError(ExchangeErrorType::Unknown, "Server error", 10016), 0ms,
         "Server error"},
        {"a call that stalls to its time-out",
         with_delivery(ExchangeError::timeout("Request timed out in 150ms"), Delivery::Unanswered), 150ms,
         "Request timed out in 150ms"},
        {"a 429", with_reply(ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "Too Many Requests", std::nullopt),
                             "429 Too Many Requests to GET /v5/order/realtime"),
         0ms, "429 Too Many Requests"},
        {"a 429 with the venue's own code",
         with_reply(ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "TOO_MANY_REQUETS", -1003),
                    "429 Too Many Requests to GET /fapi/v1/order"),
         0ms, "TOO_MANY_REQUETS"},
        {"Binance's 418", with_reply(ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "IP banned by Binance",
                                                   std::nullopt),
                                     "418 I'm a teapot to GET /fapi/v1/order"),
         0ms, "IP banned by Binance"},
        {"the venue's own rate-limit code under 200",
         ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "Too Many Requests", 50011), 0ms,
         "Too Many Requests"},
    };
    const auto bound = 1200ms;
    // The last call begins a quarter of this bound before its end at the latest.
    const auto latest_call = bound - std::min<std::chrono::steady_clock::duration>(
                                         zv_exchanges::placement_fate::look_up_last_call_room, bound / 4);
    struct Back {
        std::chrono::milliseconds after;
        bool surely_found;  // back well inside the bound: found on a loaded machine too
    };
    const std::vector<Back> backs = {{0ms, true}, {200ms, true}, {400ms, true}, {800ms, false}, {1h, false}};
    for (const Form& form : forms) {
        for (const Back& back : backs) {
            SCOPED_TRACE(fmt::format("{}, the exchange back after {} ms", form.what, back.after.count()));
            auto script = std::make_shared<Script>();
            script->placement = with_reply(ExchangeError(ExchangeErrorType::ServiceUnavailable, "busy", std::nullopt),
                                           "503 Service Unavailable to POST /v5/order/create");
            script->look_up = std::optional<Order>(order_of("77", "cid-1"));
            script->failing = form.failure;
            script->stall = form.stall;
            script->back_after = back.after;
            script->bound = bound;
            const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
            zv_core::OrderRequest request;
            request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
            request.client_order_id = zv_core::ClientOrderId("cid-1");
            auto placed = base::async::block_on(client.place_order(request));
            ASSERT_FALSE(script->asked_at.empty());
            if (placed) {
                EXPECT_EQ(placed->exchange_order_id.value, "77") << "placed as another's order";
                EXPECT_GE(script->asked_at.back() - script->asked_at.front(), back.after) << "found before it was back";
            } else {
                EXPECT_FALSE(back.surely_found) << placed.error().to_string();
                const ExchangeError* error = placed.error().exchange_error();
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::FateUnknown);
                const std::string text = placed.error().to_string();
                EXPECT_NE(text.find("\"cid-1\""), std::string::npos) << text;
                EXPECT_NE(text.find(form.said), std::string::npos) << text;
                EXPECT_NE(text.find("asked"), std::string::npos) << text;
            }
            // Every call began early enough to end inside the bound (none was cut by it), and no
            // sooner than the schedule's pause after the one before.
            EXPECT_LT(script->asked_at.back() - script->asked_at.front(), latest_call + (bound - latest_call) / 2);
            if (!placed)
                EXPECT_EQ(placed.error().to_string().find("did not end within"), std::string::npos)
                    << placed.error().to_string();
            auto pause = std::chrono::steady_clock::duration(zv_exchanges::placement_fate::look_up_first_pause);
            for (std::size_t i = 1; i < script->asked_at.size(); ++i) {
                const auto gap = script->asked_at[i] - script->asked_at[i - 1];
                const bool last = i + 1 == script->asked_at.size();
                if (!last) {
                    EXPECT_GE(gap, pause) << "pause " << i;
                }
                pause = std::min<std::chrono::steady_clock::duration>(pause * 2,
                                                                      zv_exchanges::placement_fate::look_up_pause_cap);
            }
        }
    }
}

// A look-up answered by a rate limit that names how long to stay away (Retry-After, a venue's
// reset time) asks again no sooner than that, and only where that is inside its bound: told to
// wait past the time its last call may begin, it asks no more and the fate stays unknown, saying
// what the venue answered. A wait shorter than the schedule's pause keeps the pause.
TEST(PlacementFate, ALookUpToldToWaitByARateLimitAsksAgainOnlyOnceThatWaitIsOverWithinItsBound) {
    using namespace std::chrono_literals;
    struct Row {
        std::chrono::milliseconds wait;
        bool asked_again;
        // A venue's wait holds every look-up on it: a row whose wait outlasts it has one its own.
        zv_core::Exchange market;
    };
    const auto bound = 1200ms;  // its last call begins at 900 ms at the latest
    const Row rows[] = {{100ms, true, zv_core::Exchange::BybitLinear},
                        {700ms, true, zv_core::Exchange::BybitLinear},
                        {2s, false, zv_core::Exchange::ZoomexLinear},
                        {1h, false, zv_core::Exchange::MexcSpot}};
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("told to wait {} ms", row.wait.count()));
        auto script = std::make_shared<Script>();
        script->market = row.market;
        script->placement = with_reply(ExchangeError(ExchangeErrorType::ServiceUnavailable, "busy", std::nullopt),
                                       "503 Service Unavailable to POST /v5/order/create");
        script->look_up = std::optional<Order>(order_of("77", "cid-1"));
        script->failing = with_reply(
            ExchangeError(ExchangeErrorType::rate_limit(std::chrono::nanoseconds(row.wait)), "Too Many Requests",
                          std::nullopt),
            "429 Too Many Requests to GET /v5/order/realtime");
        script->back_after = 1ns;  // the first call alone is limited
        script->bound = bound;
        const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
        zv_core::OrderRequest request;
        request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        request.client_order_id = zv_core::ClientOrderId("cid-1");
        auto placed = base::async::block_on(client.place_order(request));
        ASSERT_FALSE(script->asked_at.empty());
        if (row.asked_again) {
            ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "77");
            ASSERT_EQ(script->asked_at.size(), 2u);
            EXPECT_GE(script->asked_at[1] - script->asked_at[0],
                      std::max<std::chrono::steady_clock::duration>(row.wait,
                                                                    zv_exchanges::placement_fate::look_up_first_pause))
                << "asked again before the wait was over";
            continue;
        }
        ASSERT_FALSE(placed.has_value()) << "asked again before the venue allowed it";
        EXPECT_EQ(script->asked_at.size(), 1u);
        const ExchangeError* error = placed.error().exchange_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("Too Many Requests"), std::string::npos)
            << placed.error().to_string();
    }
}

// A rate limit's wait is the venue's (Binance counts it per address, and bans one that does not
// back off): once a look-up is told to wait, no look-up on that venue calls before the wait is
// over, a first call included, however the look-ups and the wait fall; one whose bound ends
// within the wait fails saying why, without a call. Another venue's look-ups are not held.
TEST(PlacementFate, ARateLimitsWaitHoldsBackEveryLookUpOnThatVenue) {
    using namespace std::chrono_literals;
    struct Row {
        std::chrono::milliseconds wait;
        std::chrono::milliseconds others_start;  // after the limited call
        std::chrono::milliseconds others_bound;
        bool others_call;
    };
    const Row rows[] = {
        {300ms, 0ms, 3000ms, true},     // started at once, each waits out the hold
        {300ms, 150ms, 3000ms, true},   // started inside the hold
        {300ms, 400ms, 3000ms, true},   // started after it: not held
        {2000ms, 100ms, 1000ms, false},  // the hold outlasts their bound
    };
    // Venues no other test here looks up on: the turns and holds are the process's, per venue.
    const zv_core::Exchange limited = zv_core::Exchange::BinanceLinear, same_venue = zv_core::Exchange::BinanceSpot,
                            other_venue = zv_core::Exchange::KucoinSpot;
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("told to wait {} ms, others start {} ms after, bounded at {} ms", row.wait.count(),
                                 row.others_start.count(), row.others_bound.count()));
        struct Calls {
            std::mutex lock;
            std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> made;
        };
        auto calls = std::make_shared<Calls>();
        auto limited_at = std::make_shared<std::chrono::steady_clock::time_point>();
        const auto look_up = [calls, limited_at](zv_core::Exchange market, std::string name,
                                                 std::chrono::milliseconds bound, std::chrono::milliseconds wait,
                                                 std::chrono::milliseconds start) -> base::async::Task<std::string> {
            if (start > 0ms) co_await base::async::sleep_until(base::async::now() + start);
            auto asked = std::make_shared<int>(0);
            auto find = [=](const zv_core::OrderRequest&) -> base::async::Task<LookUp> {
                const auto now = std::chrono::steady_clock::now();
                const bool limit = name == "limited" && (*asked)++ == 0;
                {
                    std::lock_guard held(calls->lock);
                    calls->made.emplace_back(name, now);
                    if (limit) *limited_at = now;
                }
                if (limit) {
                    co_return base::fail(ConnectorError(with_reply(
                        ExchangeError(ExchangeErrorType::rate_limit(std::chrono::nanoseconds(wait)),
                                      "Too Many Requests", std::nullopt),
                        "429 Too Many Requests to GET /fapi/v1/order")));
                }
                co_return LookUp(std::optional<Order>(std::nullopt));
            };
            zv_core::OrderRequest request;
            request.client_order_id = zv_core::ClientOrderId("cid");
            zv_exchanges::placement_fate::detail::LookUpTries tries;
            auto found = co_await zv_exchanges::placement_fate::detail::find_until(
                find, request, market, base::async::now() + bound, tries);
            co_return found ? std::string("found") : found.error().to_string();
        };
        auto limited_done = base::async::spawn(look_up(limited, "limited", 3000ms, row.wait, 0ms));
        // The others start once the limited call has been answered.
        for (;;) {
            {
                std::lock_guard held(calls->lock);
                if (limited_at->time_since_epoch().count() != 0) break;
            }
            std::this_thread::yield();
        }
        auto same = base::async::spawn(look_up(same_venue, "same venue", row.others_bound, row.wait,
                                                     row.others_start));
        auto same_again = base::async::spawn(look_up(limited, "same market", row.others_bound, row.wait,
                                                           row.others_start));
        auto other = base::async::spawn(look_up(other_venue, "other venue", row.others_bound, row.wait,
                                                      row.others_start));
        EXPECT_EQ(base::async::block_on(limited_done.join()), "found");
        const std::string same_said = base::async::block_on(same.join());
        const std::string same_again_said = base::async::block_on(same_again.join());
        EXPECT_EQ(base::async::block_on(other.join()), "found");
        std::lock_guard held(calls->lock);
        std::set<std::string> called;
        for (const auto& [name, at] : calls->made) {
            if (name == "other venue" || at == *limited_at) continue;
            called.insert(name);
            EXPECT_GE(at - *limited_at, row.wait - 1ms) << name << " called inside the venue's wait";
        }
        if (row.others_call) {
            EXPECT_EQ(same_said, "found");
            EXPECT_EQ(same_again_said, "found");
            EXPECT_EQ(called, (std::set<std::string>{"limited", "same venue", "same market"}));
        } else {
            EXPECT_THAT(same_said, ::testing::HasSubstr("the venue asked, answering another look-up with a rate limit"));
            EXPECT_EQ(same_again_said, same_said);
            EXPECT_EQ(called, (std::set<std::string>{"limited"}));
        }
    }
}

// A hold that comes while look-ups wait for their turns (taken before any look-up was told to
// wait, during an outage) holds them too: none of them calls before the hold is over, and after
// it they call within the venue's order-read limit, not all at once.
TEST(PlacementFate, LookUpsWaitingForTheirTurnsWhenAHoldComesWaitItOut) {
    using namespace std::chrono_literals;
    namespace fate = zv_exchanges::placement_fate;
    // A venue no other look-up here takes turns on (GMEX documents no look-up).
    const zv_core::Exchange market = zv_core::Exchange::GmexSpot;
    const std::size_t waiting = 3 * fate::look_up_calls_per_window;
    const auto hold_for = 2500ms;
    struct Turns {
        std::mutex lock;
        std::vector<std::chrono::steady_clock::time_point> at;
    };
    auto turns = std::make_shared<Turns>();
    std::vector<base::async::JoinHandle<bool>> looking;
    const base::async::Instant latest = base::async::now() + 10s;
    for (std::size_t i = 0; i < waiting; ++i)
        looking.push_back(base::async::spawn([](zv_core::Exchange market, base::async::Instant latest,
                                                std::shared_ptr<Turns> turns) -> base::async::Task<bool> {
            const bool had = co_await fate::look_up_turn(market, latest, false);
            std::lock_guard held(turns->lock);
            turns->at.push_back(std::chrono::steady_clock::now());
            co_return had;
        }(market, latest, turns)));
    // The first window's turns come at once; the others wait a window, or two.
    for (;;) {
        {
            std::lock_guard held(turns->lock);
            if (turns->at.size() >= fate::look_up_calls_per_window) break;
        }
        std::this_thread::yield();
    }
    const auto held_from = std::chrono::steady_clock::now();
    fate::hold_look_ups(market, held_from + hold_for);
    for (auto& one : looking) EXPECT_TRUE(base::async::block_on(one.join()));
    std::lock_guard held(turns->lock);
    std::vector<std::chrono::steady_clock::time_point> after;
    for (const auto at : turns->at)
        if (at > held_from) after.push_back(at);
    // Those still waiting as the hold came (on a machine slow enough, some had their turn before).
    EXPECT_FALSE(after.empty());
    std::sort(after.begin(), after.end());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_GE(after[i] - held_from, hold_for) << "turn " << i << " came inside the hold";
        std::size_t in_window = 0;
        for (std::size_t j = 0; j <= i; ++j) in_window += after[i] - after[j] < fate::look_up_calls_window - 50ms;
        EXPECT_LE(in_window, fate::look_up_calls_per_window) << "turn " << i << " after the hold";
    }
}

// A hold that ends inside the look-ups' bound leaves them the venue's turns after it, as many as
// its order-read limit gives: those the turns left within their bound run out for fail at once,
// without a call, saying so, never that the venue's wait outlasts their bound.
TEST(PlacementFate, LookUpsCrowdedOutBehindAShortHoldSayItIsTheVenuesTurnsThatRanOut) {
    using namespace std::chrono_literals;
    namespace fate = zv_exchanges::placement_fate;
    // A venue whose look-ups elsewhere here are few and done: the turns are the process's.
    const zv_core::Exchange market = zv_core::Exchange::KucoinSpot;
    const std::size_t count = 3 * fate::look_up_calls_per_window;
    const auto bound = 1200ms;  // the last call begins at 900 ms at the latest
    fate::hold_look_ups(market, base::async::now() + 300ms);
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<base::async::JoinHandle<std::string>> looking;
    for (std::size_t i = 0; i < count; ++i)
        looking.push_back(base::async::spawn([](zv_core::Exchange market, std::chrono::milliseconds bound,
                                                std::shared_ptr<std::atomic<std::size_t>> calls)
                                                 -> base::async::Task<std::string> {
            auto find = [calls](const zv_core::OrderRequest&) -> base::async::Task<LookUp> {
                ++*calls;
                co_return LookUp(std::optional<Order>(std::nullopt));
            };
            zv_core::OrderRequest request;
            request.client_order_id = zv_core::ClientOrderId("cid");
            fate::detail::LookUpTries tries;
            auto found = co_await fate::detail::find_until(find, request, market, base::async::now() + bound, tries);
            co_return found ? std::string("found") : found.error().to_string();
        }(market, bound, calls)));
    std::size_t answered = 0;
    for (auto& one : looking) {
        const std::string said = base::async::block_on(one.join());
        if (said == "found") {
            ++answered;
            continue;
        }
        EXPECT_THAT(said, ::testing::HasSubstr("already use all its order reads"));
        EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("to be called no sooner than after it")));
    }
    EXPECT_EQ(answered, calls->load());
    EXPECT_GE(answered, fate::look_up_calls_per_window) << "the turns after the hold were taken";
    EXPECT_LT(answered, count) << "the turns within the bound ran out";
}

// Many placements of one venue at once during its outage (a gateway answering 503 to every
// call) are all looked up at once. Each look-up's first call goes at once (one per placement,
// and the placements kept the venue's order limit); no look-up asks again while that would put
// the venue's calls past its documented order-read limit (Bybit's default 10 a second per
// account, the tightest; OKX's 60 each 2 s per instrument), however many look-ups there are. A
// lone look-up keeps its own schedule.
TEST(PlacementFate, ManyLookUpsAtOnceAskAgainOnlyInsideTheVenuesRateLimit) {
    using namespace std::chrono_literals;
    // Bybit's default order-read limit per account: 10 calls in any second.
    const std::size_t limit = 10;
    const auto window = 1s;
    // Venues the other look-ups here do not use: the turns are the process's, per venue.
    const std::vector<zv_core::Exchange> markets = {zv_core::Exchange::OkxLinear, zv_core::Exchange::GateIoSpot,
                                                    zv_core::Exchange::BitmartSpot};
    const std::vector<std::size_t> counts = {1, 25};
    // Room for every look-up's second call: the 25 second calls take four windows of the venue's
    // turns, and a loaded machine's workers can be a second or more late to the last of them (24
    // of 25 asked again within 5 s beside two other builds); under a sanitizer the first calls
    // themselves take a good part of a window.
    const auto bound = kSanitized ? 12000ms : 8000ms;
    for (const std::size_t count : counts) {
        SCOPED_TRACE(fmt::format("{} look-ups at once on each venue", count));
        struct Call {
            std::chrono::steady_clock::time_point at;
            bool again;
        };
        struct Calls {
            std::mutex lock;
            std::vector<Call> made;
        };
        std::vector<std::shared_ptr<Calls>> calls;
        std::vector<base::async::JoinHandle<void>> looking;
        for (const zv_core::Exchange market : markets) {
            auto venue_calls = std::make_shared<Calls>();
            calls.push_back(venue_calls);
            for (std::size_t i = 0; i < count; ++i) {
                looking.push_back(base::async::spawn([](zv_core::Exchange market, std::shared_ptr<Calls> venue_calls,
                                                        std::chrono::milliseconds bound) -> base::async::Task<void> {
                    auto asked = std::make_shared<int>(0);
                    auto find = [venue_calls, asked](const zv_core::OrderRequest&) -> base::async::Task<LookUp> {
                        {
                            std::lock_guard held(venue_calls->lock);
                            venue_calls->made.push_back({std::chrono::steady_clock::now(), (*asked)++ > 0});
                        }
                        co_return base::fail(ConnectorError(
                            with_reply(ExchangeError(ExchangeErrorType::ServiceUnavailable, "Service Unavailable",
                                                     std::nullopt),
                                       "503 Service Unavailable to GET /order")));
                    };
                    zv_core::OrderRequest request;
                    request.client_order_id = zv_core::ClientOrderId("cid");
                    zv_exchanges::placement_fate::detail::LookUpTries tries;
                    auto found = co_await zv_exchanges::placement_fate::detail::find_until(
                        find, request, market, base::async::now() + bound, tries);
                    EXPECT_FALSE(found);
                }(market, venue_calls, bound)));
            }
        }
        base::async::block_on([](std::vector<base::async::JoinHandle<void>> looking) -> base::async::Task<void> {
            for (auto& one : looking) co_await one.join();
        }(std::move(looking)));
        for (std::size_t v = 0; v < markets.size(); ++v) {
            SCOPED_TRACE(zv_core::enum_name(markets[v]));
            std::vector<Call> made = calls[v]->made;
            std::sort(made.begin(), made.end(), [](const Call& a, const Call& b) { return a.at < b.at; });
            ASSERT_GE(made.size(), count) << "every look-up asked at least once";
            std::size_t again = 0;
            for (std::size_t i = 0; i < made.size(); ++i) {
                if (!made[i].again) continue;
                ++again;
                // With this call, at most `limit` in the window it ends (less 50 ms for a call
                // recorded here a little after its turn).
                std::size_t in_window = 0;
                for (std::size_t j = 0; j <= i; ++j) in_window += made[i].at - made[j].at < window - 50ms;
                EXPECT_LE(in_window, limit) << "asked again as call " << i << " of " << made.size();
            }
            EXPECT_GE(again, count == 1 ? 2u : count) << "asked again within the bound";
        }
    }
}

// Two placements under one client id, the later's answer lost and its look-up finding an order
// under the id: the order is the earlier's if the earlier was placed. The later is reported
// placed with it only when the earlier had ended refused before the look-up; while the earlier
// is still under way (its answer not yet come) the order may be its, and the later is of
// unknown fate. Swept over the moment the earlier's answer comes, placed or refused.
TEST(PlacementFate, ALookUpNeverClaimsAnOrderAnotherPlacementUnderTheSameClientIdMayHavePlaced) {
    enum class EarlierEnds { BeforeTheLaterIsSent, AfterTheLaterIsSent, AfterTheLatersLookUp };
    const EarlierEnds moments[] = {EarlierEnds::BeforeTheLaterIsSent, EarlierEnds::AfterTheLaterIsSent,
                                   EarlierEnds::AfterTheLatersLookUp};
    for (const EarlierEnds moment : moments) {
        for (const bool earlier_placed : {true, false}) {
            SCOPED_TRACE(fmt::format("the earlier ends {} after {}", earlier_placed ? "placed" : "refused",
                                     moment == EarlierEnds::BeforeTheLaterIsSent  ? "nothing"
                                     : moment == EarlierEnds::AfterTheLaterIsSent ? "the later's send"
                                                                                  : "the later's look-up"));
            auto script = std::make_shared<Script>();
            script->look_up = std::optional<Order>(order_of("501", "cid-1"));
            script->bound = std::chrono::milliseconds(2000);
            const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
            zv_core::OrderRequest earlier;
            earlier.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
            earlier.client_order_id = zv_core::ClientOrderId("cid-1");
            earlier.quantity = 1.0;
            zv_core::OrderRequest later = earlier;
            later.quantity = 2.0;
            const ConnectorError earlier_refused =
                ExchangeError(ExchangeErrorType::InvalidOrder, "Insufficient balance", std::nullopt);
            const ConnectorError later_lost =
                with_reply(ExchangeError(ExchangeErrorType::ServiceUnavailable, "busy", std::nullopt),
                           "503 Service Unavailable to POST /v5/order/create");
            using Placed = base::Result<zv_core::OrderResponse<base::json::Value>, zv_core::RestApiError>;
            std::optional<Placed> earlier_result;
            std::optional<Placed> later_result;
            auto earlier_answer = [&]() -> ConnectorResult<Order> {
                if (earlier_placed) return order_of("501", "cid-1");
                return base::fail(earlier_refused);
            };
            // The earlier's answer, or the later's, each placement told apart by its quantity.
            script->place = [&](const zv_core::OrderRequest& request) -> base::async::Task<ConnectorResult<Order>> {
                const bool is_earlier = request.quantity == earlier.quantity;
                if (is_earlier) {
                    if (moment == EarlierEnds::AfterTheLatersLookUp) later_result = co_await client.place_order(later);
                    co_return earlier_answer();
                }
                if (moment == EarlierEnds::AfterTheLaterIsSent) earlier_result = co_await client.place_order(earlier);
                co_return base::fail(later_lost);
            };
            if (moment == EarlierEnds::AfterTheLaterIsSent) {
                later_result = base::async::block_on(client.place_order(later));
            } else {
                earlier_result = base::async::block_on(client.place_order(earlier));
                if (moment == EarlierEnds::BeforeTheLaterIsSent)
                    later_result = base::async::block_on(client.place_order(later));
            }
            ASSERT_TRUE(earlier_result && later_result);
            EXPECT_EQ(static_cast<bool>(*earlier_result), earlier_placed);
            const bool later_may_claim = !earlier_placed && moment != EarlierEnds::AfterTheLatersLookUp;
            if (later_may_claim) {
                ASSERT_TRUE(*later_result) << later_result->error().to_string();
                EXPECT_EQ((*later_result)->exchange_order_id.value, "501");
            } else {
                ASSERT_FALSE(*later_result) << "reported placed as " << (*later_result)->exchange_order_id.value
                                            << ", which may be the earlier placement's order";
                const ExchangeError* error = later_result->error().exchange_error();
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::FateUnknown) << later_result->error().to_string();
                EXPECT_NE(later_result->error().to_string().find("501"), std::string::npos)
                    << later_result->error().to_string();
            }
        }
    }
}

// A placement none of whose request was written (refused or reset at connect, a name that does
// not resolve, a TLS handshake that fails, its time out before the first byte) fails at once as
// not sent: no look-up, its kind kept, its text saying so and naming the client id; one that may
// have been written is looked up as before.
TEST(PlacementFate, APlacementNothingOfWhichWasWrittenFailsAtOnceAsNotSent) {
    using zv_core::Delivery;
    struct Row {
        const char* what;
        ConnectorError placement;
        bool with_client_id;
        bool looked_up;
    };
    const std::vector<Row> rows = {
        {"refused at connect", with_delivery(ExchangeError::send(base::Error("Connect: Connection refused")), Delivery::NotSent),
         true, false},
        {"timed out before a byte was written",
         with_delivery(ExchangeError::timeout("request timed out in 10s"), Delivery::NotSent), true, false},
        {"without a client id", with_delivery(ExchangeError::send(base::Error("Connect: Connection refused")), Delivery::NotSent),
         false, false},
        {"reset after the request", with_delivery(ExchangeError::send(base::Error("connection reset")), Delivery::Unanswered),
         true, true},
        {"timed out after the request", with_delivery(ExchangeError::timeout("request timed out in 10s"), Delivery::Unanswered),
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto script = std::make_shared<Script>();
        script->placement = row.placement;
        script->look_up = std::optional<Order>();
        const zv_exchanges::UnifiedAdapter<ScriptedClient> client{ScriptedClient(script)};
        zv_core::OrderRequest request;
        request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        if (row.with_client_id) request.client_order_id = zv_core::ClientOrderId("cid-1");
        auto placed = base::async::block_on(client.place_order(request));
        ASSERT_FALSE(placed);
        EXPECT_EQ(!script->looked_up_ids.empty(), row.looked_up);
        const ExchangeError* error = placed.error().exchange_error();
        ASSERT_NE(error, nullptr);
        const std::string text = placed.error().to_string();
        if (row.looked_up) {
            EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::FateUnknown) << text;
            continue;
        }
        EXPECT_EQ(error->error_type.kind(), row.placement.exchange_error()->error_type.kind()) << text;
        EXPECT_EQ(error->delivery, Delivery::NotSent);
        EXPECT_EQ(text.find("fate unknown"), std::string::npos) << text;
        EXPECT_NE(text.find("not sent: nothing of the placement"), std::string::npos) << text;
        EXPECT_NE(text.find("so it cannot have been placed"), std::string::npos) << text;
        EXPECT_NE(text.find(row.placement.exchange_error()->message), std::string::npos) << text;
        if (row.with_client_id) EXPECT_NE(text.find("\"cid-1\""), std::string::npos) << text;
        EXPECT_FALSE(zv_exchanges::placement_fate::outcome_unknown(ConnectorError(*error), zv_core::Exchange::BybitLinear));
    }
}

// A market whose placement is a real request to a local port where nothing listens: every try is
// refused at connect. It counts its look-ups.
class RefusedAtConnectClient {
public:
    struct Signer {
        template <class Body>
        zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                            const boost::urls::url&, zv_core::client::rest::HttpMethod,
                                                            std::optional<Body>,
                                                            std::optional<zv_core::client::rest::ExtraHeaders>) const {
            return request;
        }
        std::string debug() const { return "Signer"; }
    };
    struct NoMapper {
        static std::optional<ExchangeError> map_error_body(const zv_core::client::rest::ErrorHandlerBase&,
                                                           const zv_core::client::rest::RestResponse&) {
            return std::nullopt;
        }
    };
    using Rest = zv_core::client::rest::ExchangeClient<Signer, NoMapper>;

    RefusedAtConnectClient(std::uint16_t port, std::shared_ptr<int> look_ups)
        : port_(port), look_ups_(std::move(look_ups)), rest_(make_rest()) {}
    std::string_view base_url() const { return "https://api.example"; }
    std::string_view client_id() const { return "refused"; }
    zv_core::Exchange exchange() const { return zv_core::Exchange::BybitLinear; }
    std::string debug() const { return "RefusedAtConnectClient"; }
    const Rest& rest_client() const { return *rest_; }

    base::async::Task<ConnectorResult<Order>> place_order(zv_core::OrderRequest) const {
        zv_core::client::UriQueryBuilder builder("/v5/order/create");
        auto uri = std::move(builder).build_uri(fmt::format("127.0.0.1:{}", port_), true);
        auto answer = co_await rest_->post(uri, zv_core::client::rest::no_body, std::nullopt, "place_order", "");
        if (!answer) co_return base::fail(ConnectorError(std::move(answer).error()));
        co_return order_of("77", "cid-1");
    }
    base::async::Task<LookUp> find_placed(zv_core::OrderRequest) const {
        ++*look_ups_;
        co_return std::optional<Order>();
    }

private:
    static std::shared_ptr<Rest> make_rest() {
        zv_core::client::rest::RestClientOptions options;
        options.http.connect_to = zv_core::client::ConnectToMap{};
        auto rest = Rest::create(Rest::ErrorHandler(false, "acc-1", zv_core::Exchange::BybitLinear), Signer{}, options);
        if (!rest) throw std::runtime_error(rest.error().debug());
        return std::make_shared<Rest>(std::move(*rest));
    }
    std::uint16_t port_;
    std::shared_ptr<int> look_ups_;
    std::shared_ptr<Rest> rest_;
};

// A placement whose every try is refused at connect, sent for real through the REST client: it
// fails at once as not sent, naming the client id and the refusal, with no look-up; a caller who
// keeps its orders hears that it was not placed.
TEST(PlacementFate, APlacementEveryTryOfWhichIsRefusedAtConnectFailsAsNotSentWithNoLookUp) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);  // bound, never listening
    auto look_ups = std::make_shared<int>(0);
    const zv_exchanges::UnifiedAdapter<RefusedAtConnectClient> client{
        RefusedAtConnectClient(ntohs(address.sin_port), look_ups)};
    zv_core::OrderRequest request;
    request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    request.client_order_id = zv_core::ClientOrderId("cid-1");
    auto placed = base::async::block_on(client.place_order(request));
    ::close(fd);
    ASSERT_FALSE(placed) << "reported placed";
    EXPECT_EQ(*look_ups, 0) << "looked up";
    const zv_core::ExchangeError* error = placed.error().exchange_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::Send);
    EXPECT_EQ(error->delivery, zv_core::Delivery::NotSent);
    const std::string text = placed.error().to_string();
    EXPECT_NE(text.find("not sent: nothing of the placement of the order with client id \"cid-1\" was written, so it "
                        "cannot have been placed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("fate unknown"), std::string::npos) << text;
}

TEST(PlacementFate, AnUnknownFateSaysSoInItsKindAndText) {
    const ConnectorError failed(ExchangeError(ExchangeErrorType::ServiceUnavailable, "busy", 50001));
    const ConnectorError unknown = zv_exchanges::placement_fate::fate_unknown(failed, "abc", "no order was found");
    ASSERT_NE(unknown.exchange_error(), nullptr);
    EXPECT_EQ(unknown.to_string(),
              "Type: FateUnknown Message: fate unknown: the order with client id \"abc\" may have been placed; its "
              "placement failed (Type: ServiceUnavailable Message: busy Code Some(50001)) and no order was found "
              "Code Some(50001)");
    // What may have been placed is never taken for a refusal, wherever it goes next.
    EXPECT_TRUE(zv_exchanges::placement_fate::outcome_unknown(unknown));
}

// A creation the venue documents in no one form (Zoomex's text) is read when it is an RFC 3339
// time with its offset, or a count since the epoch: of milliseconds, or of seconds when it is too
// small to be milliseconds of any recent time. Any other text is no time: the creation is then
// not compared.
TEST(PlacementFate, ACreationTextIsReadOnlyWhenItIsATimeOrACount) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> millis;
    };
    const Row rows[] = {
        {"2021-11-10T08:11:20Z", 1636531880000},
        {"2021-11-10T08:11:20.123Z", 1636531880123},
        {"2021-11-10T08:11:20+00:00", 1636531880000},
        {"2021-11-10T08:11:20.5+00:00", 1636531880500},
        {"2021-11-10T16:11:20+08:00", 1636531880000},
        {"2021-11-10T08:11:20.123456Z", 1636531880123},
        {"2021-11-10T03:11:20.999-05:00", 1636531880999},
        {"1636531880123", 1636531880123},
        {"1636531880", 1636531880000},
        {"1636531880.25", 1636531880250},
        {"", std::nullopt},
        {"t", std::nullopt},
        {"0", std::nullopt},
        {"2021-11-10", std::nullopt},
        {"2021-11-10T08:11:20", std::nullopt},  // no offset: of no known zone
        {"1.6e12", std::nullopt},
        {"-1636531880", std::nullopt},
        {"1636531880.2.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto read = zv_exchanges::placement_fate::created_at_text(row.text);
        if (!row.millis) {
            EXPECT_FALSE(read) << "\"" << row.text << "\" read as " << base::time::to_unix_millis(*read);
            continue;
        }
        ASSERT_TRUE(read) << "\"" << row.text << "\" not read";
        EXPECT_EQ(base::time::to_unix_millis(*read), *row.millis) << row.text;
    }
}

// While a placement under a client id is under way, no order reported under that id is
// forgotten, however long past its window it lasts: its look-up knows every order reported before
// it was sent. Once the last placement under the id ends, those past their window are forgotten;
// orders under other ids are forgotten as usual meanwhile.
TEST(ReportedPlacements, AnOrderIsKeptPastItsWindowWhileAPlacementUnderItsClientIdIsUnderWay) {
    using zv_core::client::rest::ReportedPlacements;
    using std::chrono::seconds;
    auto at = std::make_shared<ReportedPlacements::Clock::time_point>();
    ReportedPlacements reported([at] { return *at; });
    const auto start = *at;
    reported.note("c1", "41", false, start, seconds(30));
    reported.note("c2", "42", false, start, seconds(30));
    for (const seconds later : {seconds(31), seconds(90), seconds(3600)}) {
        SCOPED_TRACE(later.count());
        {
            auto first = reported.sending("c1");
            auto second = reported.sending("c1");
            *at = start + later;
            EXPECT_TRUE(reported.holds("c1", "41", false, *at)) << "forgotten while a placement under it is under way";
            EXPECT_FALSE(reported.holds("c2", "42", false, *at)) << "another id's kept";
            {
                auto ended = std::move(second);
            }
            EXPECT_TRUE(reported.holds("c1", "41", false, *at)) << "forgotten while one is still under way";
        }
        EXPECT_FALSE(reported.holds("c1", "41", false, *at)) << "kept after the last placement ended";
        EXPECT_EQ(reported.size(*at), 0u);
        *at = start;
        reported.note("c1", "41", false, start, seconds(30));
        reported.note("c2", "42", false, start, seconds(30));
    }
    // Noted again while under way, it is kept for its new window after the placement ends.
    {
        auto under_way = reported.sending("c1");
        *at = start + seconds(40);
        reported.note("c1", "41", false, *at, seconds(30));
    }
    EXPECT_TRUE(reported.holds("c1", "41", false, start + seconds(69)));
    EXPECT_FALSE(reported.holds("c1", "41", false, start + seconds(70)));
}

// The orders a client reported placed are kept, each under its client id and its book, for the
// window it was noted with, then forgotten: an order is held only under the client id and the book
// it was placed with, until its window has passed, a note again keeping it from then; the memory
// holds no more than the orders of the last window.
TEST(ReportedPlacements, AnOrderIsKeptUnderItsClientIdAndBookForItsWindowThenForgotten) {
    using zv_core::client::rest::ReportedPlacements;
    using std::chrono::seconds;
    ReportedPlacements reported;
    const ReportedPlacements::Clock::time_point start{};
    reported.note("c1", "41", false, start, seconds(30));
    reported.note("c1", "41", true, start + seconds(5), seconds(30));
    reported.note("", "42", false, start, seconds(30));
    reported.note("c2", "", false, start, seconds(30));
    EXPECT_TRUE(reported.holds("c1", "41", false, start + seconds(29)));
    EXPECT_FALSE(reported.holds("c2", "41", false, start)) << "another client id";
    EXPECT_FALSE(reported.holds("c1", "4", false, start)) << "another order";
    EXPECT_FALSE(reported.holds("c14", "1", false, start)) << "the id and the order apart";
    EXPECT_EQ(reported.size(start), 2u) << "an empty id is not kept";
    EXPECT_FALSE(reported.holds("c1", "41", false, start + seconds(30))) << "kept past its window";
    EXPECT_TRUE(reported.holds("c1", "41", true, start + seconds(34))) << "the stop book's own window";
    EXPECT_FALSE(reported.holds("c1", "41", true, start + seconds(35)));
    EXPECT_EQ(reported.size(start + seconds(35)), 0u);
    // Noted again, it is kept from then, though its first note is forgotten.
    reported.note("c3", "7", false, start + seconds(40), seconds(10));
    reported.note("c3", "7", false, start + seconds(45), seconds(10));
    EXPECT_TRUE(reported.holds("c3", "7", false, start + seconds(52)));
    EXPECT_FALSE(reported.holds("c3", "7", false, start + seconds(55)));
    // A busy window: the orders noted before it are forgotten as new ones come.
    for (int i = 0; i < 1000; ++i)
        reported.note("c", std::to_string(i), false, start + seconds(100 + i), seconds(10));
    EXPECT_EQ(reported.size(start + seconds(1099)), 10u);
}

// The look-ups' turns are the process's, counted under a lock of its own: a child forked while a
// thread of its parent takes turns (the fork landing anywhere in one) takes its own turn. A venue
// whose orders no other test looks up: the turns counted here hold up no look-up of theirs.
TEST(PlacementFate, AForkedChildTakesItsLookUpTurnWhateverAThreadOfItsParentWasTaking) {
    if (!korvane::testing::kForksBesideBusyThreadsRun) GTEST_SKIP() << korvane::testing::kForksBesideBusyThreadsSkipped;
    const zv_core::Exchange market = zv_core::Exchange::ParadigmFutureSpreadDashboard;
    const auto take_a_turn = [market] {
        boost::asio::io_context context;
        bool taken = false;
        boost::asio::co_spawn(
            context,
            [&]() -> base::async::Task<void> {
                taken = co_await zv_exchanges::placement_fate::look_up_turn(market, base::async::now() + std::chrono::hours(1), true);
            },
            boost::asio::detached);
        context.run();
        return taken;
    };
    const int forks = 200;
    const int fine = korvane::testing::children_fine_while_busy(
        forks, [&] { (void)take_a_turn(); }, [&] { return take_a_turn() ? 0 : 1; });
    EXPECT_EQ(fine, forks) << "children forked before the first that did not do what it should";
}

}  // namespace
