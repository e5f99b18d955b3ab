// The signing module every exchange signer shares.
#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "base/json/json.hpp"
#include "exchanges/shared/key_time_signer.hpp"
#include "exchanges/shared/signing.hpp"

namespace {

using zv_exchanges::signing::HmacKey;

TEST(HmacKey, MatchesThePublishedVectorsAndCopiesShareTheKey) {
    // RFC 4231, test case 2.
    const HmacKey sha256(HmacKey::Digest::Sha256, "Jefe");
    EXPECT_EQ(sha256.sign_hex("what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(base::text::base64_encode(sha256.digest("what do ya want for nothing?")),
              "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    const HmacKey sha512(HmacKey::Digest::Sha512, "Jefe");
    EXPECT_EQ(sha512.sign_hex("what do ya want for nothing?"),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    const HmacKey copy = sha256;
    EXPECT_EQ(copy.sign_hex(""), sha256.sign_hex(""));
    EXPECT_EQ(sha256.debug(), "Key { algorithm: HMAC_SHA256 }");
    EXPECT_EQ(sha512.debug(), "Key { algorithm: HMAC_SHA512 }");
}

// The key-time-parameters signature (MEXC's contract API). Each expected signature was computed
// apart from korvane, with Python's hmac:
//   hmac.new(secret.encode(), (key + time + parameters).encode(), hashlib.sha256).hexdigest()
TEST(KeyTimeSigner, SignsKeyTimeAndParametersAndPutsThemInItsHeaders) {
    struct Row {
        std::string key, secret, time, parameters, signature;
    };
    const std::vector<Row> rows{
        {"mx0aBYs33eIilxBWC5", "45d0b3c26f2644f19bfb98b07741b2f5", "1611210612845", "symbol=BTC_USDT",
         "db8fa2b111b7ccd652b854d96893ae7966c3acd117f34f720f0ffe74a6718f29"},
        {"mx0aBYs33eIilxBWC5", "45d0b3c26f2644f19bfb98b07741b2f5", "1611210612845",
         R"({"symbol":"BTC_USDT","price":30000,"vol":100,"side":1,"type":1,"openType":2,"externalOid":"c1"})",
         "2b9ce3831e963d9c7f9ee53be5f63c371c20497deb4ef5dcef42ab6601e40c40"},
        // No parameters: the key and the time alone.
        {"key", "secret", "1700000000000", "", "0eb15ed09c26d51b65c3de4a2c219450f5835924b266e2fe34bb0249b2be2309"},
        {"key", "secret", "1700000000000", "page_num=1&page_size=100",
         "b35bdbac2cb6b72b0da64aa05d3cecaa430ef00348c678a7be77b865d0ab665a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parameters);
        const zv_exchanges::signing::KeyTimeSigner signer({"ApiKey", "Request-Time", "Signature"}, row.key, row.secret);
        EXPECT_EQ(signer.signature(row.time, row.parameters), row.signature);
        const auto signed_request = signer.sign(zv_core::client::rest::RequestBuilder(zv_core::client::rest::HttpMethod::Post), row.time, row.parameters);
        const zv_core::client::http::Headers expected{
            {"ApiKey", row.key}, {"Request-Time", row.time}, {"Signature", row.signature}};
        EXPECT_EQ(signed_request.headers(), expected);
        EXPECT_EQ(signer.debug(), R"(KeyTimeSigner { api_key: "<redacted>", rkey: Key { algorithm: HMAC_SHA256 } })");
    }
}

// What a request signs of its parameters: its query as sent for a GET or DELETE (escapes
// included, the body ignored), its body as the client writes it for any other method.
TEST(KeyTimeSigner, SignsTheQueryOfAGetOrDeleteAndTheBodyOfAPost) {
    using zv_core::client::rest::HttpMethod;
    base::json::Value body = base::json::Value::object();
    body.push("symbol", "BTC_USDT");
    body.push("vol", base::json::Value::number_from_text("100"));
    struct Row {
        HttpMethod method;
        std::string uri;
        std::optional<base::json::Value> body;
        std::string parameters;
    };
    const std::vector<Row> rows{
        {HttpMethod::Get, "https://contract.mexc.com/api/v1/private/position/open_positions?symbol=BTC_USDT",
         std::nullopt, "symbol=BTC_USDT"},
        {HttpMethod::Get, "https://contract.mexc.com/api/v1/private/account/assets", std::nullopt, ""},
        {HttpMethod::Get, "https://h/p?a=1%2C2&b=x", body, "a=1%2C2&b=x"},
        {HttpMethod::Delete, "https://h/p?page_num=1", std::nullopt, "page_num=1"},
        {HttpMethod::Post, "https://contract.mexc.com/api/v1/private/order/submit?ignored=1", body,
         R"({"symbol":"BTC_USDT","vol":100})"},
        {HttpMethod::Post, "https://h/p", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        const boost::urls::url uri(row.uri);
        EXPECT_EQ(zv_exchanges::signing::KeyTimeSigner::parameters(row.method, uri, row.body), row.parameters);
    }
}

}  // namespace
