#include <gtest/gtest.h>

#include "base/defect.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace {

using namespace zv_core;

TEST(Credentials, CreatePicksThePayloadKind) {
    using enum Exchange;
    for (Exchange e : all_exchanges()) {
        auto c = ExchangeCredentials::create(e, Environment::Testnet, "key", "secret", "phrase");
        EXPECT_EQ(c.exchange(), e);
        EXPECT_EQ(c.environment(), Environment::Testnet);
        EXPECT_EQ(c.api_key(), "key");
        EXPECT_EQ(c.payload().index(), payload_index(e));
    }
    auto keyless = ExchangeCredentials::create(BybitLinear, Environment::Mainnet);
    EXPECT_EQ(keyless.exchange(), BybitLinear);
    EXPECT_EQ(keyless.payload(), CredentialsPayload(ApiCredentials{"", "", Environment::Mainnet}));

    auto kucoin = ExchangeCredentials::create(KucoinSpotMargin, Environment::Mainnet, "k", "s", "p");
    EXPECT_EQ(kucoin.payload(), CredentialsPayload(ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Mainnet}));
    auto binance = ExchangeCredentials::create(BinanceSpot, Environment::Mainnet, "k", "s", "p");
    EXPECT_EQ(binance.payload(), CredentialsPayload(ApiCredentials{"k", "s", Environment::Mainnet}));
    auto gmex = ExchangeCredentials::create(GmexSpot, Environment::Demo, "k", "s", "p");
    EXPECT_EQ(gmex.payload(), CredentialsPayload(ApiCredentialsWithKeyOnly{"k", Environment::Demo}));
    EXPECT_EQ(gmex.api_secret(), "");
    EXPECT_EQ(binance.api_secret(), "s");

    EXPECT_THROW(ExchangeCredentials(OkxSpot, ApiCredentials{"k", "s", Environment::Mainnet}), base::Defect);
}

TEST(Credentials, DebugShowsKeyAndEnvironmentOnly) {
    auto okx = ExchangeCredentials::create(Exchange::OkxSpot, Environment::Mainnet, "K", "TOPSECRET", "PASSPHRASE");
    EXPECT_EQ(okx.debug(), "OkxSpot({ api_key: K, environment: mainnet })");
    for (Exchange e : all_exchanges()) {
        auto c = ExchangeCredentials::create(e, Environment::Demo, "my-key", "TOPSECRET", "PASSPHRASE");
        const auto text = c.debug();
        EXPECT_NE(text.find("my-key"), std::string::npos);
        EXPECT_NE(text.find("environment: demo"), std::string::npos);
        EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
        EXPECT_EQ(text.find("PASSPHRASE"), std::string::npos) << text;
        EXPECT_EQ(text.rfind(std::string(enum_name(e)) + "({ api_key: ", 0), 0u) << text;
    }
}

}  // namespace
