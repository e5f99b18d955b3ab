#pragma once
// HmacSha256: an HMAC-SHA256 key prepared once from a secret's bytes. Every signature starts
// from a copy of the prepared state, so the secret is never processed again, the secret text
// need not be kept, and concurrent signers share nothing mutable. Copies share the key.
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace zv_exchanges {

class HmacSha256 {
public:
    explicit HmacSha256(std::string_view secret);

    /// The 32-byte tag of `text`.
    std::array<unsigned char, 32> digest(std::string_view text) const;
    /// The tag as 64 lower-case hex digits.
    std::string hex(std::string_view text) const;
    /// The tag as padded standard Base64 (44 characters).
    std::string base64(std::string_view text) const;

    /// "Key { algorithm: HMAC_SHA256 }": never the key material.
    std::string debug() const { return "Key { algorithm: HMAC_SHA256 }"; }

private:
    struct State;
    std::shared_ptr<const State> state_;
};

}  // namespace zv_exchanges
