#pragma once
// Digests and keyed signatures as exchanges ask for them, written as lower-case hex.
#include <memory>
#include <string>
#include <string_view>

namespace zv_exchanges::signing {

/// Lower-case hex SHA-512 digest of `text` (128 digits).
std::string sha512_hex(std::string_view text);

/// An HMAC key prepared once from a secret; the secret itself is not kept as text. Signing
/// starts from a copy of the keyed state, so concurrent signers share nothing mutable.
class HmacKey {
public:
    enum class Digest { Sha256, Sha512 };

    HmacKey(Digest digest, std::string_view secret);
    ~HmacKey();
    HmacKey(HmacKey&&) noexcept;
    HmacKey& operator=(HmacKey&&) noexcept;

    /// Lower-case hex HMAC of `text`.
    std::string sign_hex(std::string_view text) const;
    /// "HMAC_SHA512".
    std::string_view algorithm() const;

private:
    struct State;
    Digest digest_;
    std::unique_ptr<State> state_;
};

/// Lower-case hex HMAC-SHA512 of `text` under `key` (128 digits); any key, the empty one too.
std::string hmac_sha512_hex(std::string_view key, std::string_view text);

}  // namespace zv_exchanges::signing
