// What korvane reports for an account's balances on every market, for each kind of answer its
// exchange gives that is no balance: an edge failure (a gateway's page, an empty 500, a bare 404)
// fails naming the status, a request left unanswered fails as a send or time-out failure, never
// an empty account. A market that offers no balance says so with nothing sent.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "exchanges/every_market.hpp"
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

}  // namespace
