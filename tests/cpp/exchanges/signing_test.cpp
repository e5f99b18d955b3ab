// The signing module every exchange signer shares.
#include <gtest/gtest.h>

#include "base/text/base64.hpp"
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
