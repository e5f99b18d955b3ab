// What korvane reports for an account's balances on every market, for each kind of answer its
// exchange gives that is no balance: an edge failure (a gateway's page, an empty 500, a bare 404)
// fails naming the status, a request left unanswered fails as a send or time-out failure, never
// an empty account. A market that offers no balance says so with nothing sent.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "exchanges/every_market.hpp"
#include "exchanges/zoomex/zoomex_test_data.hpp"
#include "support/edge_failures.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::wrapped;
using zv_core::Exchange;
using Kind = zv_core::ExchangeErrorType::Kind;

/// The markets whose balances korvane does not read (BitmartSpotMargin has no client at all).
const std::set<Exchange> without_balances{Exchange::GmexSpot, Exchange::ParadigmFutureSpreadDashboard};

class BalanceRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    std::vector<Exchange> markets() {
        std::vector<Exchange> out;
        for (Exchange exchange : zv_core::all_exchanges())
            if (exchange != Exchange::BitmartSpotMargin) out.push_back(exchange);
        return out;
    }

    /// The balances of `exchange`, every mock answering every later request with `answer`.
    zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedBalance>> balances(Exchange exchange,
                                                                                     korvane_test::MockHandler answer) {
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(answer);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        // Bybit's v5 markets name the account whose wallet is read.
        std::optional<zv_core::ExtraParams> extra;
        if (zv_core::enum_name(exchange).starts_with("Bybit")) extra = zv_core::ExtraParams{{"account_type", "UNIFIED"}};
        return *runner.run(wrapped(client(exchange).get_account_balance(std::nullopt, extra)));
    }

    std::size_t requests_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock()) count += requests.size();
        return count;
    }
};

// Answered by its exchange's edge, a market's balances fail naming the status; left unanswered,
// they fail as a send or time-out failure: never an account with nothing in it.
TEST_F(BalanceRowsTest, BalancesThatAreNotAnsweredFailNamingWhy) {
    for (Exchange exchange : markets()) client(exchange);
    for (Exchange exchange : markets()) {
        if (without_balances.contains(exchange)) continue;
        SCOPED_TRACE(zv_core::enum_name(exchange));
        for (const korvane_test::EdgeFailure& failure : korvane_test::edge_failures()) {
            SCOPED_TRACE("answered " + std::to_string(failure.status));
            auto listed = balances(exchange, [failure](const RecordedRequest&) {
                return MockReply::text(failure.status, failure.body);
            });
            ASSERT_FALSE(listed) << listed->size() << " balances";
            EXPECT_NE(listed.error().to_string().find(std::to_string(failure.status)), std::string::npos)
                << listed.error().to_string();
        }
        auto dropped = balances(exchange, [](const RecordedRequest&) { return MockReply::dropped(); });
        ASSERT_FALSE(dropped) << dropped->size() << " balances";
        const zv_core::ExchangeError* error = dropped.error().exchange_error();
        ASSERT_NE(error, nullptr) << dropped.error().to_string();
        EXPECT_TRUE(error->error_type.kind() == Kind::Send || error->error_type.kind() == Kind::Timeout)
            << dropped.error().to_string();
    }
}

// A market whose balances korvane does not read fails at once, naming the call, with nothing sent.
TEST_F(BalanceRowsTest, AMarketWithoutBalancesSendsNothing) {
    for (Exchange exchange : without_balances) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        client(exchange);
        const std::size_t before = requests_sent();
        auto listed = balances(exchange, nullptr);
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().to_string().find("get_account_balance"), std::string::npos)
            << listed.error().to_string();
        EXPECT_EQ(requests_sent(), before);
    }
}

/// A market whose open orders its exchange lists in one answer (no paging), the pair and extra
/// parameters its list names, and what its exchange answers at each path: one open order, "7001".
struct OneOrderList {
    Exchange exchange;
    zv_core::CurrencyPair pair;
    std::optional<zv_core::ExtraParams> extra;
    std::map<std::string, std::string> answers;  // path to body; any other path answers "[]"
};

std::vector<OneOrderList> one_order_lists() {
    const zv_core::CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const std::string spot = "[" + korvane_test::binance_spot_order_json(7001, "LIMIT") + "]";
    return {
        {Exchange::BinanceSpot, btc_usdt, std::nullopt, {{"/api/v3/openOrders", spot}}},
        {Exchange::BinanceSpotMargin, btc_usdt, std::nullopt, {{"/sapi/v1/margin/openOrders", spot}}},
        {Exchange::BinanceLinear, btc_usdt, std::nullopt,
         {{"/fapi/v1/openOrders", "[" + korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY") + "]"}}},
        {Exchange::BinanceInverse, btc_usd, std::nullopt,
         {{"/dapi/v1/openOrders", "[" + korvane_test::binance_inverse_order_json(7001, "BTCUSD_PERP") + "]"}}},
        {Exchange::BinanceOption, btc_usdt, option,
         {{"/eapi/v1/openOrders",
           "[" + korvane_test::binance_option_order_json(7001, "BTC-240628-60000-C", false) + "]"}}},
        {Exchange::MexcSpot, btc_usdt, std::nullopt,
         {{"/api/v3/openOrders", "[" + korvane_test::mexc_spot_order_json("7001", "LIMIT", "BUY") + "]"}}},
        {Exchange::ZoomexLinear, btc_usdt, std::nullopt,
         {{"/private/v1/order/list/usdt",
           korvane_test::zoomex_ok(R"({"data":[)" + zoomex_test::linear_open_order("7001") + "]}")}}},
        {Exchange::ZoomexInverse, btc_usd, std::nullopt,
         {{"/private/v1/order/list/inverse",
           korvane_test::zoomex_ok(R"({"data":[)" + zoomex_test::inverse_open_order("7001", "c1") + "]}")}}},
    };
}

// A market whose exchange lists its open orders in one answer reports the order listed, with
// the exchange's id, once.
TEST_F(BalanceRowsTest, AnOpenOrderListedIsReportedWithTheExchangesId) {
    for (const OneOrderList& row : one_order_lists()) client(row.exchange);
    for (const OneOrderList& row : one_order_lists()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        for (korvane_test::MockHttpsServer* server : servers())
            server->answer_ahead([answers = row.answers](const RecordedRequest& request) {
                const auto found = answers.find(korvane_test::target_path(request.target));
                if (found == answers.end()) return MockReply::text(200, "[]");
                return MockReply::text(200, found->second);
            });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto listed = *runner.run(wrapped(client(row.exchange).get_open_orders(row.pair, row.extra)));
        ASSERT_TRUE(listed) << listed.error().to_string();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().exchange_order_id.value, "7001");
        EXPECT_EQ(listed->front().exchange, row.exchange);
    }
}

}  // namespace
