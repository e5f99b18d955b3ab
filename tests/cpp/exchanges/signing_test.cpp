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

namespace {

TEST(MemoSignature, SignsTimestampMemoAndPayloadJoinedByHashes) {
    // Each expected text is Python's
    //   hmac.new(secret.encode(), f"{timestamp}#{memo}#{payload}".encode(), hashlib.sha256).hexdigest()
    // The first row is the GET example of Bitmart's authentication questions (its key, memo
    // "test001" and timestamp 1589267764859).
    const std::string doc_secret = "6c6c98544461bbe71db2bca4c6d7fd0021e0ba9efc215f9c6ad41852df9d9df9";
    struct Row {
        std::string secret, timestamp, memo, payload, signature;
    };
    const Row rows[] = {
        {doc_secret, "1589267764859", "test001", "contract_id=1&category=1",
         "6d5e774446448073f68e99c28ace86503451bed1fd44e43f80b9b518937c4ef1"},
        {doc_secret, "1589267764859", "test001", R"({"symbol":"BTC_USDT","price":"8600","count":"100"})",
         "b5072c5d3284a0826f47bc196984422c2317e58ebf8bb1933f3d2f9620e9f40f"},
        // A GET without a query signs an empty payload; an empty memo still leaves both hashes.
        {"secret", "1700000000000", "pass", "", "fabd50fdff995e0a19a42a582809320e2e71b3f7261628a794e12c5486a38ac4"},
        {"secret", "1700000000000", "", "symbol=BTC_USDT",
         "da585340ed635e31a806144a254b13c858d7e629acb9f09c655129eb41e58189"},
    };
    for (const Row& row : rows) {
        const HmacKey key(HmacKey::Digest::Sha256, row.secret);
        EXPECT_EQ(zv_exchanges::signing::memo_signature(key, row.timestamp, row.memo, row.payload), row.signature)
            << row.payload;
    }
}

}  // namespace
