// Creating a local trader from the Bybit linear market's symbol information, through the
// registry's dispatch with a stand-in client.
#include <gtest/gtest.h>

#include "korvane/trader/simulated/bybit_symbol_info.hpp"
#include "trader_fixture.hpp"

namespace korvane::trader::testing {
namespace {

namespace client = zv_exchanges::client;

// Lives outside the client because the dispatch table holds a plain function, which can capture
// nothing, and because the lookup is const and could not record into its own members.
struct Seen {
    std::optional<client::RestClientInputs> inputs;
    std::vector<std::optional<CurrencyPair>> asked;
    // Read at each lookup, so setting it also affects a client that is already built.
    bool fail_lookup = false;
};
Seen seen;

class StandInClient : public client::UnifiedRestClient {
public:
    base::async::Task<std::string> base_url() const override { co_return "http://127.0.0.1"; }
    std::string client_id() const override { return "stand-in"; }
    Exchange exchange() const override { return Exchange::BybitLinear; }
    std::string debug() const override { return "StandInClient"; }
    base::async::Task<client::RestResult<client::SymbolInfoMap>> get_symbol_info(
        std::optional<CurrencyPair> symbol, client::OptionalExtraParams) const override {
        // Recorded before the failure check, so a refused lookup counts as asked too.
        seen.asked.push_back(symbol);
        if (seen.fail_lookup) co_return base::fail(zv_core::RestApiError(base::Error("boom")));
        zv_core::UnifiedSymbolInfo info;
        // Requires a named symbol: the optional is dereferenced without a check, here and for the
        // map key.
        info.symbol = *symbol;
        // A marker value that the test looks for in the trader's state, proving that this reply
        // reached it.
        info.price_precision = 1;
        co_return client::SymbolInfoMap{{symbol->to_exchange_symbol(Exchange::BybitLinear), info}};
    }
};

// Takes the inputs by value so that the coroutine owns them, then hands them to the shared record
// for checking after connect returns.
base::async::Task<client::RestClientOutcome> build_stand_in(client::RestClientInputs inputs) {
    seen.inputs = std::move(inputs);
    co_return client::OwnedRestClient(std::make_unique<StandInClient>());
}

const client::RestDispatchRow kTable[] = {{Exchange::BybitLinear, &build_stand_in}};

TEST(BybitLinearSymbolInfo, FeedsTheTradersCreation) {
    // Must come before connect, which fills in the inputs again through the table's function.
    seen = {};
    auto source = base::async::block_on(BybitLinearSymbolInfo::connect(kTable));
    ASSERT_TRUE(source);
    ASSERT_TRUE(seen.inputs);
    EXPECT_EQ(seen.inputs->api_key, "") << "no credentials are needed for public symbol information";
    EXPECT_EQ(seen.inputs->api_secret, "");
    EXPECT_EQ(seen.inputs->environment, zv_core::Environment::Mainnet);
    EXPECT_TRUE(seen.inputs->cache);

    auto trader = base::async::block_on(LocalTrader::create(config_for({"bybit-1m-BTC/USDT"}), **source));
    ASSERT_TRUE(trader);
    // One configured pair must lead to exactly one lookup, for that pair rather than for all
    // symbols.
    EXPECT_EQ(seen.asked, (std::vector<std::optional<CurrencyPair>>{kBtc}));
    EXPECT_EQ((*trader)->state(Exchange::BybitLinear).symbol_info.at(kBtc).price_precision, 1);

    // The same source is used again, so this failure comes from the lookup and not from
    // connecting.
    seen.fail_lookup = true;
    auto failed = base::async::block_on(LocalTrader::create(config_for({"bybit-1m-BTC/USDT"}), **source));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "An error occurred while calling the exchange's rest API: boom");

    // A table whose only row is for another exchange must be refused, not used as a fallback.
    const client::RestDispatchRow no_bybit[] = {{Exchange::OkxLinear, &build_stand_in}};
    auto missing = base::async::block_on(BybitLinearSymbolInfo::connect(no_bybit));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "BybitLinear has no REST client yet");
}

}  // namespace
}  // namespace korvane::trader::testing
