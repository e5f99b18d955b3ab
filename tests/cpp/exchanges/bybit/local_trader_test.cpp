// A backtest's local trader created from Bybit linear symbol information fetched, without
// credentials, from a local Bybit mock through the connector registry.
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "korvane/trader/simulated/bybit_symbol_info.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

// The mock is built with an empty key and secret to match a connection that has none.
// KORVANE_CONNECT_TO sends api.bybit.com to the mock and has to be set before connect() runs.
TEST(BybitLinearLocalTrader, IsCreatedFromTheFetchedSymbolInformation) {
    korvane_test::trust_test_ca();
    korvane_test::BybitMock bybit("", "");
    bybit.serve_default_instruments();
    setenv("KORVANE_CONNECT_TO", bybit.server().connect_to("api.bybit.com").c_str(), 1);
    auto source = base::async::block_on(korvane::trader::BybitLinearSymbolInfo::connect());
    // Unset ahead of the first assertion, because a failed ASSERT leaves the test at once and
    // would keep the redirect set for later tests in this process.
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(source) << source.error().debug();

    korvane::runtime::BacktestStrategyParams params;
    params.candle_topics = {"bybit-1m-BTC/USDT", "bybit-1m-ETH/USDT"};
    params.start_date = base::time::from_unix_millis(1700000000000).value();
    params.initial_capital = 10'000;
    params.active_order_interval = 5;
    auto trader = base::async::block_on(korvane::trader::LocalTrader::create(params, **source));
    ASSERT_TRUE(trader) << trader.error().debug();

    // The default instruments show how precision follows the step: a smallest BTC quantity of
    // 0.001 goes with three decimals.
    const auto& symbols = (*trader)->state(zv_core::Exchange::BybitLinear).symbol_info;
    const zv_core::UnifiedSymbolInfo& btc = symbols.at(zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.min_qty, 0.001);
    EXPECT_EQ(btc.max_qty, 100);
    EXPECT_EQ(symbols.at(zv_core::CurrencyPair("ETH", "USDT")).quantity_precision, 2);

    // The count covers connect() and create() together, so creating the trader for two pairs adds
    // no request.
    auto fetched = bybit.requests_to("/v5/market/instruments-info");
    ASSERT_EQ(fetched.size(), 1u) << "one fetch serves every symbol";
    EXPECT_EQ(fetched[0].header("X-BAPI-API-KEY"), "");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

}  // namespace
