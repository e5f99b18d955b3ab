// Which stored secrets hold exchange credentials, and how they read.
#include <gtest/gtest.h>

#include "base/json/io.hpp"
#include "korvane/management/exchange_secret.hpp"
#include "korvane/management/messages.hpp"

namespace {

using namespace korvane::management;
using zv::management::models::SecretWithValue;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeCredentials;

SecretWithValue stored(std::string_view values_json) {
    SecretWithValue secret;
    auto values = base::json::parse(values_json);
    EXPECT_TRUE(values) << values_json;
    for (const auto& member : values->members()) (*secret.mutable_values())[member.key] = value_from_json(member.value);
    return secret;
}

TEST(ExchangeSecret, OnlyTextTypeExchangeWithDataCounts) {
    struct Case {
        const char* values;
        bool exchange;
    };
    const Case cases[] = {
        {R"({"type": "exchange", "data": null})", true},
        {R"({"type": "exchange"})", false},
        {R"({"type": "Exchange", "data": {}})", false},
        {R"({"type": "EXCHANGE", "data": {}})", false},
        {R"({"type": ["exchange"], "data": {}})", false},
        {R"({"type": {"exchange": true}, "data": {}})", false},
        {R"({"data": {}})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_exchange_secret(stored(c.values)), c.exchange) << c.values;
}

TEST(ExchangeSecret, PayloadsReadByTheirExchange) {
    const std::vector<SecretWithValue> secrets = {
        stored(R"({"type": "exchange", "data": {"api_key": "k", "exchange": "OKX_LINEAR", "api_secret": "s",
                   "api_passphrase": "p", "environment": "demo"}})"),
        stored(R"({"type": "api", "data": {"exchange": "bybit_linear"}})"),
        stored(R"({"type": "exchange", "data": {"exchange": "GMEX_SPOT", "api_key": "g", "environment": "MAINNET"}})"),
    };
    auto credentials = exchange_credentials_from_secrets(secrets);
    ASSERT_TRUE(credentials) << credentials.error();
    EXPECT_EQ(*credentials, (std::vector<ExchangeCredentials>{
                                ExchangeCredentials::create(Exchange::OkxLinear, Environment::Demo, "k", "s", "p"),
                                ExchangeCredentials::create(Exchange::GmexSpot, Environment::Mainnet, "g")}));
    EXPECT_TRUE(exchange_credentials_from_secrets({})->empty());
}

TEST(ExchangeSecret, UnknownExchangeFailsWithItsName) {
    auto read = read_exchange_credentials(
        stored(R"({"type": "exchange", "data": {"exchange": "NOWHERE", "api_key": "secret-key"}})"));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("NOWHERE"), std::string::npos) << read.error();
    EXPECT_EQ(read.error().find("secret-key"), std::string::npos) << read.error();
}

}  // namespace
