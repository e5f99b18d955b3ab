// Binance USD-M and COIN-M alike: a plain placement whose answer was lost claims the order found
// under its client id only where no stop under that id could have placed it.
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/binance/fixture.hpp"
#include "exchanges/binance/inverse/rest/client.hpp"
#include "exchanges/binance/linear/rest/client.hpp"

namespace {

using zv_core::OrderSide;
using zv_core::OrderType;

/// USD-M: BTCUSDT, the request of 0.01.
struct UsdM {
    using Client = zv_exchanges::binance::linear::rest::Client;
    using UnifiedClient = zv_exchanges::binance::linear::rest::UnifiedClient;
    static constexpr std::string_view name = "USD-M";
    static constexpr std::string_view prefix = "/fapi/v1";
    static constexpr std::string_view symbol = "BTCUSDT";
    static constexpr double quantity = 0.01;
    static void serve(korvane_test::BinanceMock& binance) { binance.serve_linear_exchange_info(); }
    static zv_core::CurrencyPair pair() { return {"BTC", "USDT"}; }
    /// The order record found under `client_id`, of `quantity` ("0.01" as sent).
    static std::string order(unsigned long long id, std::string_view side, std::string_view client_id,
                             bool reduce_only, std::string_view quantity) {
        return korvane_test::made_as_sent(korvane_test::binance_linear_order_json(id, "LIMIT", side, client_id),
                                          {{R"("origQty":"0.001")", fmt::format(R"("origQty":"{}")", quantity)},
                                           {R"("reduceOnly":false)", reduce_only ? R"("reduceOnly":true)"
                                                                                 : R"("reduceOnly":false)"}});
    }
    static constexpr std::string_view as_sent = "0.01";
    static constexpr std::string_view other_quantity = "0.02";
    /// The algo service's answer to a stop's placement.
    static std::string algo_answer() {
        return korvane_test::binance_algo_order_json(2, "STOP_MARKET", "SELL", "", "29000");
    }
};

/// COIN-M: BTCUSD_PERP, the request of 3 contracts.
struct CoinM {
    using Client = zv_exchanges::binance::inverse::rest::Client;
    using UnifiedClient = zv_exchanges::binance::inverse::rest::UnifiedClient;
    static constexpr std::string_view name = "COIN-M";
    static constexpr std::string_view prefix = "/dapi/v1";
    static constexpr std::string_view symbol = "BTCUSD_PERP";
    static constexpr double quantity = 3;
    static void serve(korvane_test::BinanceMock& binance) { binance.serve_inverse_exchange_info(); }
    static zv_core::CurrencyPair pair() { return {"BTC", "USD"}; }
    static std::string order(unsigned long long id, std::string_view side, std::string_view client_id,
                             bool reduce_only, std::string_view quantity) {
        return korvane_test::made_as_sent(
            korvane_test::binance_inverse_order_json(id, symbol),
            {{R"("origQty":"10")", fmt::format(R"("origQty":"{}")", quantity)},
             {R"("clientOrderId":"c1")", fmt::format(R"("clientOrderId":"{}")", client_id)},
             {R"("side":"BUY")", fmt::format(R"("side":"{}")", side)},
             {R"("reduceOnly":false)", reduce_only ? R"("reduceOnly":true)" : R"("reduceOnly":false)"}});
    }
    static constexpr std::string_view as_sent = "3";
    static constexpr std::string_view other_quantity = "4";
    static std::string algo_answer() {
        return korvane_test::binance_algo_order_json(9, "STOP_MARKET", "SELL", "", "29000", "0", "NEW", "", symbol);
    }
};

/// Whether `error` says the placement's fate is unknown.
bool of_unknown_fate(const zv_core::RestApiError& error) {
    return error.exchange_error() != nullptr &&
           error.exchange_error()->error_type.kind() == zv_core::ExchangeErrorType::FateUnknown;
}

template <class Market>
class BinanceFuturesPlacementTest : public binance_test::ClientTest<typename Market::Client> {
protected:
    void SetUp() override { Market::serve(this->binance); }
    /// The outcome of a plain limit buy under `client_id` whose answer was lost (502), the order
    /// found under its client id as sent (a limit order, first placed as `found_orig_type`), and
    /// `algo_answer` (with `algo_code`) the stops' service's answer to the look-up under that id.
    auto lost_plain_buy(
        typename Market::UnifiedClient& unified, const std::string& client_id, const std::string& algo_answer,
        int algo_code, std::string_view found_orig_type = "LIMIT") {
        const std::string order_path = fmt::format("{}/order", Market::prefix);
        this->binance.reply("POST", order_path, "bad gateway", 502);
        std::string found = Market::order(41, "BUY", client_id, false, Market::as_sent);
        const auto at = found.find(R"("origType":"LIMIT")");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) found.replace(at, 18, fmt::format(R"("origType":"{}")", found_orig_type));
        this->binance.reply("GET", order_path, found);
        this->binance.reply("GET", fmt::format("{}/algoOrder", Market::prefix), algo_answer, algo_code);
        zv_core::OrderRequest request;
        request.currency_pair = Market::pair();
        request.side = OrderSide::Buy;
        request.order_type = OrderType::limit();
        request.quantity = Market::quantity;
        request.price = 30000;
        request.client_order_id = zv_core::ClientOrderId(client_id);
        return this->run(unified.place_order(request));
    }
};

using Markets = ::testing::Types<UsdM, CoinM>;
TYPED_TEST_SUITE(BinanceFuturesPlacementTest, Markets);

/// Each algo status Binance documents, and one it does not: whether a stop in it, its record
/// naming no order yet, may have placed one in the matching engine.
struct AlgoStatus {
    std::string_view text;
    bool may_have_placed;
};
const std::vector<AlgoStatus> algo_statuses = {
    {"NEW", false},        // waiting for its trigger
    {"TRIGGERING", true},  // forwarded to the matching engine
    {"TRIGGERED", true},   // placed in the matching engine
    {"FINISHED", true},    // filled or cancelled there
    {"CANCELED", false},   // cancelled before its trigger
    {"EXPIRED", false},    // cancelled by the system before its trigger
    {"REJECTED", true},    // refused by the matching engine
    {"PAUSED", true},      // a status not known: nothing told of it
};

// A plain placement whose answer was lost (502) looks its order up by client id, then asks the
// stops' service what it holds under that id. The order found is the placement's own, and
// claimed, only where it is as sent and no stop under the id placed it or may have: none held
// (-2013), one naming another order, or one naming none that never reached the matching engine.
// Otherwise the fate is unknown, naming the stop that may own the order. Swept over every algo
// status, the stop's order named (the one found, another, none), the order found as sent or not,
// both sides, reduce-only or not, stop-market and stop-limit.
TYPED_TEST(BinanceFuturesPlacementTest, APlainPlacementClaimsTheOrderFoundOnlyWhenNoStopUnderItsClientIdCouldOwnIt) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    const std::string order_path = fmt::format("{}/order", Market::prefix);
    const std::string algo_path = fmt::format("{}/algoOrder", Market::prefix);
    const unsigned long long found_id = 41;
    struct Stop {
        std::string_view status;  // empty: no stop under the id
        bool may_have_placed = false;
        std::string_view stop_type;
        std::string_view named;  // its "actualOrderId"
    };
    std::vector<Stop> stops = {{"", false, "", ""}};
    for (const AlgoStatus& status : algo_statuses)
        for (std::string_view stop_type : {"STOP_MARKET", "STOP"})
            for (std::string_view named : {"41", "977", ""})
                stops.push_back({status.text, status.may_have_placed, stop_type, named});
    int round = 0;
    for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
        for (const bool reduce_only : {false, true})
            for (const bool as_sent : {true, false})
                for (const Stop& stop : stops) {
                    ++round;
                    const std::string client_id = fmt::format("cid-{}", round);
                    const unsigned long long algo_id = 5000 + round;
                    const std::string side_text = side == OrderSide::Buy ? "BUY" : "SELL";
                    SCOPED_TRACE(fmt::format("{}: {}{}, the order found {}; the stop {} {} naming \"{}\"",
                                             Market::name, side_text, reduce_only ? " reduce-only" : "",
                                             as_sent ? "as sent" : "of another quantity",
                                             stop.status.empty() ? "none" : stop.stop_type, stop.status, stop.named));
                    this->binance.reply("POST", order_path, "bad gateway", 502);
                    this->binance.reply("GET", order_path,
                                        Market::order(found_id, side_text, client_id, reduce_only,
                                                      as_sent ? Market::as_sent : Market::other_quantity));
                    if (stop.status.empty())
                        this->binance.reply("GET", algo_path, korvane_test::binance_error(-2013, "Order does not exist."),
                                            400);
                    else
                        this->binance.reply("GET", algo_path,
                                            korvane_test::binance_algo_order_json(
                                                algo_id, stop.stop_type, side_text, client_id, "31000",
                                                stop.stop_type == "STOP" ? "31500" : "0", stop.status, stop.named,
                                                Market::symbol));
                    zv_core::OrderRequest request;
                    request.currency_pair = Market::pair();
                    request.side = side;
                    request.order_type = OrderType::limit();
                    request.quantity = Market::quantity;
                    request.price = 30000;
                    request.reduce_only = reduce_only;
                    request.client_order_id = zv_core::ClientOrderId(client_id);
                    auto placed = this->run(unified.place_order(request));

                    const bool stop_may_own =
                        !stop.status.empty() && (stop.named == "41" || (stop.named.empty() && stop.may_have_placed));
                    if (as_sent && !stop_may_own) {
                        ASSERT_TRUE(placed) << placed.error().to_string();
                        EXPECT_EQ(placed->exchange_order_id.value, "41");
                        EXPECT_EQ(placed->client_order_id.value, client_id);
                        continue;
                    }
                    ASSERT_FALSE(placed) << "claimed " << placed->exchange_order_id.value;
                    EXPECT_TRUE(of_unknown_fate(placed.error())) << placed.error().to_string();
                    if (as_sent) {
                        EXPECT_NE(placed.error().to_string().find("by stop " + std::to_string(algo_id)), std::string::npos)
                            << placed.error().to_string();
                    }
                }
}

}  // namespace

namespace {

/// A stop's record under `client_id` in `status`, as the algo service answers its look-up, with
/// its "triggerTime" and its "actualOrderId" written as `named` (raw JSON).
std::string stop_record(unsigned long long algo_id, std::string_view client_id, std::string_view status,
                        std::string_view trigger_time, std::string_view named, std::string_view symbol) {
    std::string record = korvane_test::binance_algo_order_json(algo_id, "STOP_MARKET", "BUY", client_id, "31000", "0",
                                                               status, "", symbol);
    const auto change = [&record](std::string_view from, const std::string& to) {
        const auto at = record.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) record.replace(at, from.size(), to);
    };
    change(R"("triggerTime":0)", fmt::format(R"("triggerTime":{})", trigger_time));
    change(R"("actualOrderId":"")", fmt::format(R"("actualOrderId":{})", named));
    return record;
}

}  // namespace

namespace {

// A stop whose trigger fired ("triggerTime" set) may have placed its order in the matching engine
// even though its record names none: a cancel that raced its trigger leaves it CANCELED (the
// cancel of a TRIGGERING stop goes to the stops' service), and the system may end it EXPIRED. A
// record that names order "0", 0, or text that is no order id, names no order the matching engine
// holds. Either way the order found under the client id may be the stop's, and a plain placement
// must not claim it.
TYPED_TEST(BinanceFuturesPlacementTest, APlainPlacementNeverClaimsTheOrderOfAStopThatTriggeredNamingNoOrder) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    struct Row {
        std::string_view status;
        std::string_view trigger_time;
        std::string_view named;  // raw JSON
    };
    const std::vector<Row> rows = {
        {"CANCELED", "1750514950000", R"("")"},  {"EXPIRED", "1750514950000", R"("")"},
        {"CANCELED", "1750514950000", "null"},   {"TRIGGERING", "1750514950000", R"("0")"},
        {"TRIGGERED", "1750514950000", R"("0")"}, {"TRIGGERED", "1750514950000", "0"},
        {"FINISHED", "1750514950000", R"("0")"},  {"REJECTED", "1750514950000", "0"},
        {"TRIGGERED", "1750514950000", R"("pending")"},
    };
    int round = 0;
    for (const Row& row : rows) {
        ++round;
        SCOPED_TRACE(fmt::format("{}: the stop {} triggered at {} naming {}", Market::name, row.status,
                                 row.trigger_time, row.named));
        const std::string client_id = fmt::format("raced-{}", round);
        auto placed = this->lost_plain_buy(
            unified, client_id,
            stop_record(7000 + round, client_id, row.status, row.trigger_time, row.named, Market::symbol), 200);
        if (placed) {
            ADD_FAILURE() << "claimed " << placed->exchange_order_id.value;
            continue;
        }
        EXPECT_TRUE(of_unknown_fate(placed.error())) << placed.error().to_string();
        EXPECT_NE(placed.error().to_string().find("stop " + std::to_string(7000 + round)), std::string::npos)
            << placed.error().to_string();
    }
}

// What holds one step past the sweep: a stop that never triggered ("triggerTime" 0) and ended
// naming none (null alike) leaves the order the placement's; a record naming the order found as a
// number is the stop's; a status in another spelling, or a stops' service that fails or answers
// what does not read, leaves the fate unknown.
TYPED_TEST(BinanceFuturesPlacementTest, APlainPlacementClaimsOnlyWhatTheStopsServiceRulesOut) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    const auto stop = [](std::string_view status, std::string_view trigger_time, std::string_view named) {
        return [=](const std::string& client_id, int algo_id) {
            return stop_record(algo_id, client_id, status, trigger_time, named, Market::symbol);
        };
    };
    struct Case {
        std::string name;
        std::function<std::string(const std::string&, int)> answer;
        int code;
        bool claimed;
    };
    const std::vector<Case> cases = {
        {"CANCELED before its trigger, naming none", stop("CANCELED", "0", R"("")"), 200, true},
        {"EXPIRED before its trigger, naming null", stop("EXPIRED", "0", "null"), 200, true},
        {"NEW, naming none", stop("NEW", "0", R"("")"), 200, true},
        {"TRIGGERED naming the order found as a number", stop("TRIGGERED", "1750514950000", "41"), 200, false},
        {"FINISHED naming another order as a number", stop("FINISHED", "1750514950000", "977"), 200, true},
        {"a status in lower case, naming none", stop("triggering", "1750514950000", R"("")"), 200, false},
        {"the stops' service failing",
         [](const std::string&, int) { return std::string(R"({"code":-1001,"msg":"Internal error."})"); }, 500,
         false},
        {"the stops' service answering what does not read",
         [](const std::string&, int) { return std::string(R"({"algoId":"x"})"); }, 200, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        SCOPED_TRACE(fmt::format("{}: {}", Market::name, c.name));
        const std::string client_id = fmt::format("held-{}", round);
        auto placed = this->lost_plain_buy(unified, client_id, c.answer(client_id, 8000 + round), c.code);
        if (c.claimed) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "41");
            continue;
        }
        ASSERT_FALSE(placed) << "claimed " << placed->exchange_order_id.value;
        EXPECT_TRUE(of_unknown_fate(placed.error())) << placed.error().to_string();
    }
}

// A stop whose record names the order found, in whatever spelling of that same whole number
// ("041", 41 as text, as a number, leading zeros to any length), placed it, or is that order's if
// it never triggered ("triggerTime" 0: waiting, or ended unfired): a plain placement never claims
// it. A spelling that names no order at all (" 41", "41.0", "-41", past 64 bits, as text or as a
// number) names none, or does not read, and a stop that triggered may all the same have placed the
// order found.
TYPED_TEST(BinanceFuturesPlacementTest, APlainPlacementNeverClaimsAnOrderAStopNamesInAnySpelling) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    std::vector<std::string> naming = {R"("41")", "41", R"("041")"};
    for (const std::size_t digits : {20, 21, 24, 40})
        naming.push_back('"' + std::string(digits - 2, '0') + "41\"");
    std::vector<std::string> triggered_spellings = naming;
    for (const char* none : {R"(" 41")", R"("41.0")", R"("-41")", R"("+41")", R"("18446744073709551657")", R"("0x29")",
                             "41.0", "4.1e1", "-41", "18446744073709551657"})
        triggered_spellings.push_back(none);
    struct Row {
        std::vector<std::string_view> statuses;
        std::string_view trigger_time;
        const std::vector<std::string>& spellings;
    };
    const Row rows[] = {
        {{"TRIGGERED", "FINISHED"}, "1750514950000", triggered_spellings},
        {{"NEW", "CANCELED", "EXPIRED"}, "0", naming},
    };
    int round = 0;
    for (const Row& row : rows)
        for (const std::string_view status : row.statuses)
            for (const std::string& named : row.spellings) {
                ++round;
                SCOPED_TRACE(fmt::format("{}: the stop {} (triggered at {}) naming {}", Market::name, status,
                                         row.trigger_time, named));
                const std::string client_id = fmt::format("spelled-{}", round);
                auto placed = this->lost_plain_buy(
                    unified, client_id,
                    stop_record(8500 + round, client_id, status, row.trigger_time, named, Market::symbol), 200);
                if (placed) {
                    ADD_FAILURE() << "claimed " << placed->exchange_order_id.value;
                    continue;
                }
                EXPECT_TRUE(of_unknown_fate(placed.error())) << placed.error().to_string();
            }
}

// A batch of plain orders whose answer was lost has each entry looked up as a placement: the entry
// whose client id a triggered stop holds, naming the order found, is of unknown fate, naming no
// order; the other claims its own.
TYPED_TEST(BinanceFuturesPlacementTest, ABatchEntryNeverClaimsTheOrderAStopUnderItsClientIdPlaced) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    const std::string prefix(Market::prefix);
    this->binance.reply("POST", prefix + "/batchOrders", "bad gateway", 502);
    this->binance.route("GET", prefix + "/order", [](const korvane_test::RecordedRequest& request) {
        const bool first = request.target.find("origClientOrderId=batch-1") != std::string::npos;
        return korvane_test::MockReply::text(
            200, Market::order(first ? 41 : 42, "BUY", first ? "batch-1" : "batch-2", false, Market::as_sent));
    });
    this->binance.route("GET", prefix + "/algoOrder", [](const korvane_test::RecordedRequest& request) {
        if (request.target.find("clientAlgoId=batch-1") == std::string::npos)
            return korvane_test::MockReply::text(400, korvane_test::binance_error(-2013, "Order does not exist."));
        return korvane_test::MockReply::text(
            200, stop_record(9001, "batch-1", "TRIGGERED", "1750514950000", R"("41")", Market::symbol));
    });
    std::vector<zv_core::OrderRequest> requests;
    for (const char* client_id : {"batch-1", "batch-2"}) {
        zv_core::OrderRequest request;
        request.currency_pair = Market::pair();
        request.side = OrderSide::Buy;
        request.order_type = OrderType::limit();
        request.quantity = Market::quantity;
        request.price = 30000;
        request.client_order_id = zv_core::ClientOrderId(client_id);
        requests.push_back(std::move(request));
    }
    auto placed = this->run(unified.place_batch_order(requests));
    ASSERT_TRUE(placed) << placed.error().to_string();
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_NE((*placed)[0].exchange_order_id.value, "41") << "the stop's order is not the entry's";
    EXPECT_EQ((*placed)[0].client_order_id.value, "batch-1");
    EXPECT_EQ((*placed)[1].exchange_order_id.value, "42");
}

// An order whose record says a triggered stop placed it (its "origType" a stop's while its "type"
// is LIMIT: how the order a stop-limit or a take-profit limit placed reads) is never a plain
// limit placement's, whatever the stops' service says of the client id: the stop is no longer
// held (-2013), or the stop held now under the id is a later one (waiting, cancelled before its
// trigger, or naming another order).
TYPED_TEST(BinanceFuturesPlacementTest, APlainPlacementNeverClaimsAnOrderItsRecordSaysAStopPlaced) {
    using Market = TypeParam;
    this->client();
    typename Market::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    struct Stop {
        std::string name;
        std::string_view status;  // empty: none held
        std::string_view named;
    };
    const std::vector<Stop> stops = {
        {"none held", "", ""},
        {"a later one waiting", "NEW", R"("")"},
        {"a later one cancelled before its trigger", "CANCELED", R"("")"},
        {"a later one that placed another order", "FINISHED", R"("977")"},
    };
    int round = 0;
    for (const std::string_view orig_type : {"STOP", "TAKE_PROFIT"})
        for (const Stop& stop : stops) {
            ++round;
            SCOPED_TRACE(fmt::format("{}: the order found first placed as {}; under its client id {}", Market::name,
                                     orig_type, stop.name));
            const std::string client_id = fmt::format("placed-by-stop-{}", round);
            const std::string answer =
                stop.status.empty()
                    ? korvane_test::binance_error(-2013, "Order does not exist.")
                    : stop_record(9100 + round, client_id, stop.status,
                                  stop.status == "FINISHED" ? "1750514950000" : "0", stop.named, Market::symbol);
            auto placed = this->lost_plain_buy(unified, client_id, answer, stop.status.empty() ? 400 : 200, orig_type);
            if (placed) {
                ADD_FAILURE() << "claimed " << placed->exchange_order_id.value;
                continue;
            }
            EXPECT_TRUE(of_unknown_fate(placed.error())) << placed.error().to_string();
        }
}

// A close-all stop (closePosition=true, "Close-All" in Binance's new-order and algo-order pages,
// used with STOP_MARKET or TAKE_PROFIT_MARKET, its quantity never sent beside it) over every
// quantity a caller can give it (none, 0, its size, below or above the lot's bounds, and what no
// quantity can be), every kind of order, either side, one-way and hedge mode, flagged reduce-only
// or not. A stop-market with no quantity or one that can be a quantity goes to the algo service as
// Binance takes it: closePosition=true, no quantity, no reduceOnly. Anything else is refused
// unsent: a close-all that is no stop-market, and a quantity below zero or not a number.
TYPED_TEST(BinanceFuturesPlacementTest, ACloseAllStopGoesOutWhateverItsQuantityAndOnlyAsAStopMarket) {
    const auto& client = this->client();
    const std::string algo_path = fmt::format("{}/algoOrder", TypeParam::prefix);
    const std::string order_path = fmt::format("{}/order", TypeParam::prefix);
    this->binance.reply("POST", algo_path, TypeParam::algo_answer());
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Quantity {
        std::string_view name;
        double value;
        bool can_be;  // a quantity, or none
    };
    const Quantity quantities[] = {
        {"0 (none)", 0.0, true},
        {"its size", TypeParam::quantity, true},
        {"below the lot", TypeParam::quantity / 1000, true},
        {"above the lot", 1e9, true},
        {"negative", -TypeParam::quantity, false},
        {"not a number", nan, false},
        {"infinite", inf, false},
    };
    struct Kind {
        std::string_view name;
        OrderType type;
        bool stop_market;
    };
    const Kind kinds[] = {
        {"stop-market falling", OrderType::stop_market(zv_core::Direction::Down, 29000), true},
        {"stop-market rising", OrderType::stop_market(zv_core::Direction::Up, 31000), true},
        {"stop-limit", OrderType::stop_limit(zv_core::Direction::Down, 29000), false},
        {"limit", OrderType::limit(), false},
        {"market", OrderType::market(), false},
    };
    int sent = 0, refused = 0;
    for (const Quantity& quantity : quantities)
        for (const Kind& kind : kinds)
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
                for (const bool hedge_mode : {false, true})
                    for (const bool reduce_only : {false, true}) {
                        SCOPED_TRACE(fmt::format("{}: a close-all {} {}, quantity {}{}{}", TypeParam::name, kind.name,
                                                 side == OrderSide::Buy ? "buy" : "sell", quantity.name,
                                                 hedge_mode ? ", hedge mode" : "", reduce_only ? ", reduce-only" : ""));
                        zv_core::OrderRequest request;
                        request.currency_pair = TypeParam::pair();
                        request.side = side;
                        request.order_type = kind.type;
                        request.quantity = quantity.value;
                        request.price = 30000;
                        request.hedge_mode = hedge_mode;
                        request.reduce_only = reduce_only;
                        request.extra_params = zv_core::ExtraParams{{"closePosition", "true"}};
                        const std::size_t algo_before = this->sent_to(algo_path);
                        const std::size_t plain_before = this->sent_to(order_path);
                        auto placed = this->run(client.place_order(request));
                        EXPECT_EQ(this->sent_to(order_path), plain_before) << "no plain order";
                        if (!(kind.stop_market && quantity.can_be)) {
                            ++refused;
                            EXPECT_FALSE(placed.has_value()) << "refused";
                            EXPECT_EQ(this->sent_to(algo_path), algo_before) << "refused unsent";
                            continue;
                        }
                        ++sent;
                        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
                        ASSERT_EQ(this->sent_to(algo_path), algo_before + 1);
                        const std::string query = this->query_without_stamp(this->binance.requests_to(algo_path).back());
                        EXPECT_NE(query.find("closePosition=true"), std::string::npos) << query;
                        EXPECT_EQ(query.find("quantity="), std::string::npos) << query;
                        EXPECT_EQ(query.find("reduceOnly"), std::string::npos) << query;
                        const bool take_profit = (side == OrderSide::Sell) == (kind.type.trigger_direction() ==
                                                                               zv_core::Direction::Up);
                        EXPECT_NE(query.find(take_profit ? "type=TAKE_PROFIT_MARKET" : "type=STOP_MARKET"),
                                  std::string::npos)
                            << query;
                        if (hedge_mode)
                            EXPECT_NE(query.find(side == OrderSide::Sell ? "positionSide=LONG" : "positionSide=SHORT"),
                                      std::string::npos)
                                << query;
                        if (::testing::Test::HasFailure()) return;
                    }
    EXPECT_EQ(sent, 4 * 2 * 2 * 2 * 2);
    EXPECT_EQ(refused, 7 * 5 * 8 - sent);
}

}  // namespace

namespace {

// A close-all stop whose placement's answer was lost (502) is looked up by its client id: the
// algo service holds it as Binance records one (closePosition=true, quantity 0, reduceOnly
// false), whatever quantity (none, its size, past the lot) and reduce-only flag the caller gave
// beside it, either side, one-way and hedge mode. Nothing the caller gave was sent beyond the
// close-all itself, so nothing in the record tells it apart: it is claimed, the stop the algo
// service holds.
TYPED_TEST(BinanceFuturesPlacementTest, ACloseAllStopWhoseAnswerWasLostIsClaimedAsTheAlgoServiceHoldsIt) {
    this->client();
    typename TypeParam::UnifiedClient unified(std::move(*this->built.client));
    this->built.client.reset();
    const std::string algo_path = fmt::format("{}/algoOrder", TypeParam::prefix);
    int round = 0;
    for (const double quantity : {0.0, TypeParam::quantity, 1e9})
        for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell})
            for (const bool hedge_mode : {false, true})
                for (const bool reduce_only : {false, true}) {
                    ++round;
                    const std::string client_id = fmt::format("close-all-{}", round);
                    const std::string side_text = side == OrderSide::Buy ? "BUY" : "SELL";
                    SCOPED_TRACE(fmt::format("{}: a close-all {} stop, quantity {}{}{}", TypeParam::name, side_text,
                                             quantity, hedge_mode ? ", hedge mode" : "",
                                             reduce_only ? ", reduce-only" : ""));
                    const std::string position_side =
                        !hedge_mode ? "BOTH" : (side == OrderSide::Sell ? "LONG" : "SHORT");
                    const std::string held = korvane_test::made_as_sent(
                        korvane_test::binance_algo_order_json(6100 + round, "STOP_MARKET", side_text, client_id,
                                                              side == OrderSide::Sell ? "29000" : "31000", "0", "NEW",
                                                              "", TypeParam::symbol),
                        {{R"("quantity":"0.01")", R"("quantity":"0")"},
                         {R"("closePosition":false)", R"("closePosition":true)"},
                         {R"("positionSide":"BOTH")", fmt::format(R"("positionSide":"{}")", position_side)}});
                    this->binance.reply("POST", algo_path, "bad gateway", 502);
                    this->binance.reply("GET", algo_path, held);
                    zv_core::OrderRequest request;
                    request.currency_pair = TypeParam::pair();
                    request.side = side;
                    request.order_type = side == OrderSide::Sell
                                             ? OrderType::stop_market(zv_core::Direction::Down, 29000)
                                             : OrderType::stop_market(zv_core::Direction::Up, 31000);
                    request.quantity = quantity;
                    request.hedge_mode = hedge_mode;
                    request.reduce_only = reduce_only;
                    request.client_order_id = zv_core::ClientOrderId(client_id);
                    request.extra_params = zv_core::ExtraParams{{"closePosition", "true"}};
                    auto placed = this->run(unified.place_order(request));
                    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
                    EXPECT_EQ(placed->exchange_order_id.value, std::to_string(6100 + round));
                    EXPECT_EQ(placed->client_order_id.value, client_id);
                    if (::testing::Test::HasFailure()) return;
                }
}

}  // namespace
