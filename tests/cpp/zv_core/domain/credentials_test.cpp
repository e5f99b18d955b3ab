/*
 * Checks how exchange credentials are built, printed, read from JSON and collected from stored
 * secrets. The exchange decides which payload struct holds the keys, and that choice runs through
 * the whole file: it sets which arguments are kept, which JSON fields are required and how long
 * the array form must be. The JSON and secrets tests use the create function to build their
 * expected values, so they rest on the first test, which compares its results with payloads
 * written out by hand.
 */
#include <gtest/gtest.h>

#include <variant>

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace {

using namespace zv_core;

TEST(Credentials, CreatePicksThePayloadKind) {
    using enum Exchange;
    for (Exchange e : all_exchanges()) {
        // Each exchange gets a full set of arguments, and a kind that has no use for one drops it.
        // The index of the variant must then agree with payload_index.
        auto c = ExchangeCredentials::create(e, Environment::Testnet, "key", "secret", "phrase");
        EXPECT_EQ(c.exchange(), e);
        EXPECT_EQ(c.environment(), Environment::Testnet);
        EXPECT_EQ(c.api_key(), "key");
        EXPECT_EQ(c.payload().index(), payload_index(e));
    }
    // Left out keys default to empty strings, so credentials can exist without them.
    auto keyless = ExchangeCredentials::create(BybitLinear, Environment::Mainnet);
    EXPECT_EQ(keyless.exchange(), BybitLinear);
    EXPECT_EQ(keyless.payload(), CredentialsPayload(ApiCredentials{"", "", Environment::Mainnet}));

    auto kucoin = ExchangeCredentials::create(KucoinSpotMargin, Environment::Mainnet, "k", "s", "p");
    EXPECT_EQ(kucoin.payload(), CredentialsPayload(ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Mainnet}));
    auto binance = ExchangeCredentials::create(BinanceSpot, Environment::Mainnet, "k", "s", "p");
    EXPECT_EQ(binance.payload(), CredentialsPayload(ApiCredentials{"k", "s", Environment::Mainnet}));
    // The same "k", "s", "p" gave three fields above with a passphrase kind and two with a plain
    // one; here only the key survives. Asking this kind for its secret gives an empty string, not
    // an error.
    auto gmex = ExchangeCredentials::create(GmexSpot, Environment::Demo, "k", "s", "p");
    EXPECT_EQ(gmex.payload(), CredentialsPayload(ApiCredentialsWithKeyOnly{"k", Environment::Demo}));
    EXPECT_EQ(gmex.api_secret(), "");
    EXPECT_EQ(binance.api_secret(), "s");

    // The constructor takes the payload as handed over, so it has to check the pairing itself:
    // this exchange needs the passphrase struct, and the plain one raises a Defect.
    EXPECT_THROW(ExchangeCredentials(OkxSpot, ApiCredentials{"k", "s", Environment::Mainnet}), base::Defect);
}

TEST(Credentials, DebugShowsKeyAndEnvironmentOnly) {
    auto okx = ExchangeCredentials::create(Exchange::OkxSpot, Environment::Mainnet, "K", "TOPSECRET", "PASSPHRASE");
    EXPECT_EQ(okx.debug(), "OkxSpot({ api_key: K, environment: mainnet })");
    for (Exchange e : all_exchanges()) {
        auto c = ExchangeCredentials::create(e, Environment::Demo, "my-key", "TOPSECRET", "PASSPHRASE");
        const auto text = c.debug();
        // The API key is printed in full, while the secret and the passphrase must not appear for
        // any exchange.
        EXPECT_NE(text.find("my-key"), std::string::npos);
        EXPECT_NE(text.find("environment: demo"), std::string::npos);
        EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
        EXPECT_EQ(text.find("PASSPHRASE"), std::string::npos) << text;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind(std::string(enum_name(e)) + "({ api_key: ", 0), 0u) << text;
    }
}

// The credentials read from JSON text, or the reader's message.
std::variant<ExchangeCredentials, std::string> read(std::string_view text) {
    auto r = base::json::from_str<ExchangeCredentials>(text);
    if (r) return *r;
    return r.error().message();
}

TEST(CredentialsJson, ReadsEachKind) {
    using R = std::variant<ExchangeCredentials, std::string>;
    using enum Exchange;
    // The exchange may stand anywhere in the object, even last, so the payload kind cannot be
    // fixed until it is found. Names are accepted in CamelCase, snake_case and upper case. Fields
    // that the chosen kind does not use, such as a spare passphrase or "note", are ignored. In the
    // array form the exchange comes first, followed by the payload fields with the environment at
    // the end.
    const std::vector<std::pair<std::string, R>> cases{
        {R"({"exchange":"OKX_SPOT","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"mainnet"})",
         ExchangeCredentials::create(OkxSpot, Environment::Mainnet, "k", "s", "p")},
        {R"({"api_key":"k","api_secret":"s","api_passphrase":"p","environment":"DEMO","exchange":"kucoin_linear"})",
         ExchangeCredentials::create(KucoinLinear, Environment::Demo, "k", "s", "p")},
        {R"({"exchange":"gmex_spot","api_key":"k","api_secret":"s","environment":"testnet"})",
         ExchangeCredentials::create(GmexSpot, Environment::Testnet, "k")},
        {R"({"exchange":"BybitLinear","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"Testnet"})",
         ExchangeCredentials::create(BybitLinear, Environment::Testnet, "k", "s")},
        {R"({"exchange":"ZOOMEX_INVERSE","api_key":"k","api_secret":"s","environment":"mainnet","note":[1,{}]})",
         ExchangeCredentials::create(ZoomexInverse, Environment::Mainnet, "k", "s")},
        {R"({"exchange":"KUCOIN_INVERSE","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"mainnet"})",
         ExchangeCredentials::create(KucoinInverse, Environment::Mainnet, "k", "s", "p")},
        {R"(["OkxSpot","k","s","p","demo"])", ExchangeCredentials::create(OkxSpot, Environment::Demo, "k", "s", "p")},
        {R"(["gate_io_linear","k","s","mainnet"])", ExchangeCredentials::create(GateIoLinear, Environment::Mainnet, "k", "s")},
    };
    for (const auto& [text, expected] : cases) {
        const R got = read(text);
        // The streamed text is evaluated only when the assertion fails, and then got does hold a
        // string, so the std::get there does not throw on success.
        ASSERT_TRUE(std::holds_alternative<ExchangeCredentials>(got)) << text << " -> " << std::get<std::string>(got);
        EXPECT_EQ(std::get<ExchangeCredentials>(got), std::get<ExchangeCredentials>(expected)) << text;
    }
}

TEST(CredentialsJson, RefusalsNameTheKeyOrText) {
    // Mixed spellings such as "MainNet" or "Bybit_Linear" match no accepted form, and the message
    // lists just the CamelCase names. A repeated key is refused even when both values are equal.
    // Array lengths count what follows the exchange: ["BybitLinear","k","s"] has three items but
    // is reported as length 2 out of 3. An empty array lacks the exchange itself, so it gives the
    // missing field message instead of a length.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"exchange":"OKX_SPOT","api_key":"k","api_secret":"s","environment":"mainnet"})",
         "missing field `api_passphrase`"},
        {R"({"api_key":"k","api_secret":"s","environment":"mainnet"})", "missing field `exchange`"},
        {R"({"exchange":"BybitLinear","exchange":"BybitLinear","api_key":"k","api_secret":"s","environment":"mainnet"})",
         "duplicate field `exchange`"},
        {R"({"exchange":"BybitLinear","api_key":"k","api_key":"k2","api_secret":"s","environment":"mainnet"})",
         "duplicate field `api_key`"},
        {R"({"exchange":"BybitLinear","api_key":"k","api_secret":"s"})", "missing field `environment`"},
        {R"({"exchange":"BybitLinear","api_key":1,"api_secret":"s","environment":"mainnet"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"exchange":"BybitLinear","api_key":"k","api_secret":"s","environment":"MainNet"})",
         "unknown variant `MainNet`, expected one of `Mainnet`, `Testnet`, `Demo`"},
        {R"({"exchange":"Bybit_Linear","api_key":"k","api_secret":"s","environment":"mainnet"})",
         "unknown variant `Bybit_Linear`, expected one of `BinanceSpot`, `BinanceLinear`, `BinanceInverse`, "
         "`BinanceOption`, `BybitSpot`, `BybitLinear`, `BybitOption`, `BybitCopyTrade`, `BybitInverse`, "
         "`ZoomexLinear`, `ZoomexInverse`, `OkxSpot`, `OkxLinear`, `OkxInverse`, `OkxOption`, `KucoinSpot`, "
         "`KucoinLinear`, `KucoinInverse`, `GateIoSpot`, `GateIoLinear`, `GateIoInverse`, `GateIoOption`, "
         "`ParadigmFutureSpreadDashboard`, `BinanceSpotMargin`, `BybitSpotMargin`, `OkxSpotMargin`, "
         "`GateIoSpotMargin`, `KucoinSpotMargin`, `BitmartSpot`, `BitmartSpotMargin`, `BitmartLinear`, "
         "`BitmartInverse`, `MexcSpot`, `MexcLinear`, `MexcInverse`, `GmexSpot`"},
        {R"(["BybitLinear","k","s"])", "invalid length 2, expected struct ApiCredentials with 3 elements"},
        {R"(["OkxLinear","k"])", "invalid length 1, expected struct ApiCredentialsWithPassphrase with 4 elements"},
        {R"(["GmexSpot"])", "invalid length 0, expected struct ApiCredentialsWithKeyOnly with 2 elements"},
        {R"([])", "missing field `exchange`"},
        {R"("BybitLinear")", "invalid type: string \"BybitLinear\", expected internally tagged enum ExchangeCredentials"},
    };
    for (const auto& [text, message] : cases) {
        const auto got = read(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << text;
        // The whole message is compared, so adding, renaming or reordering an exchange also
        // changes the long variant list above.
        EXPECT_EQ(std::get<std::string>(got), message) << text;
    }
}

TEST(CredentialsJson, PayloadsHaveNoWriter) {
    // These are checked while compiling: giving one of these types a JSON writer stops the build,
    // which keeps secrets from being serialized by accident.
    static_assert(!base::json::Writable<ApiCredentials>);
    static_assert(!base::json::Writable<ApiCredentialsWithPassphrase>);
    static_assert(!base::json::Writable<ExchangeCredentials>);
}

TEST(CredentialsFromSecrets, KeepsExchangeSecretsInOrder) {
    using base::json::Value;
    auto data = [](const char* text) { return base::json::parse(text).value(); };
    // Only the first and last entries have both the type "exchange" and data, so two results are
    // expected, in this order. The others are skipped without an error. The fourth has no type, so
    // its incomplete data must not be read; reading it would fail the whole call.
    const std::vector<StoredSecret> secrets{
        {{{"type", Value("exchange")},
          {"data", data(R"({"exchange":"okx_linear","api_key":"k1","api_secret":"s1","api_passphrase":"p1","environment":"demo"})")}}},
        {{{"type", Value("database")}, {"data", data(R"({"user":"u"})")}}},
        {{{"type", Value("exchange")}}},
        {{{"data", data(R"({"exchange":"bybit_linear"})")}}},
        {{{"type", Value("exchange")},
          {"data", data(R"({"exchange":"BYBIT_LINEAR","api_key":"k2","api_secret":"s2","environment":"mainnet"})")}}},
    };
    auto credentials = exchange_credentials_from_secrets(secrets);
    ASSERT_TRUE(credentials);
    ASSERT_EQ(credentials->size(), 2u);
    EXPECT_EQ((*credentials)[0], ExchangeCredentials::create(Exchange::OkxLinear, Environment::Demo, "k1", "s1", "p1"));
    EXPECT_EQ((*credentials)[1], ExchangeCredentials::create(Exchange::BybitLinear, Environment::Mainnet, "k2", "s2"));

    // Type and data are both present here, so the entry is not skipped: one unreadable payload
    // fails the whole call and passes on the reader's message. The environment is missing too, but
    // the secret is reported first.
    const std::vector<StoredSecret> broken{
        {{{"type", Value("exchange")}, {"data", data(R"({"exchange":"bybit_linear","api_key":"k"})")}}}};
    auto failed = exchange_credentials_from_secrets(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing field `api_secret`");
}

}  // namespace
