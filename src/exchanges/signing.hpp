#pragma once
// The signing primitives the exchange signers share: digests, an HMAC key prepared once from the
// secret (the secret text itself is not kept), and the Base64 and hex forms of a digest.
#include <memory>
#include <string>
#include <string_view>

namespace zv_exchanges::signing {

/// Lower-case hex SHA-512 digest of `text` (128 digits).
std::string sha512_hex(std::string_view text);

/// An HMAC key prepared once from a secret. Signing starts from a copy of the keyed state, so
/// concurrent signers share nothing mutable.
class HmacKey {
public:
    enum class Digest { Sha256, Sha512 };

    HmacKey(Digest digest, std::string_view secret);
    ~HmacKey();
    HmacKey(HmacKey&&) noexcept;
    HmacKey& operator=(HmacKey&&) noexcept;

    /// The raw digest of `text` (32 or 64 bytes).
    std::string digest(std::string_view text) const;
    /// Lower-case hex HMAC of `text`.
    std::string sign_hex(std::string_view text) const;
    /// "HMAC_SHA256" or "HMAC_SHA512".
    std::string_view algorithm() const;

private:
    struct State;
    Digest digest_;
    std::unique_ptr<State> state_;
};

/// Lower-case hex HMAC-SHA512 of `text` under `key` (128 digits); any key, the empty one too.
std::string hmac_sha512_hex(std::string_view key, std::string_view text);

/// Standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);
/// Lower-case hex.
std::string hex_encode(std::string_view bytes);

}  // namespace zv_exchanges::signing
