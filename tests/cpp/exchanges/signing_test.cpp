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
