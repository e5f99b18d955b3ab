#pragma once
// Keyed digests and their text forms, shared by the exchanges' request signers.
#include <memory>
#include <string>
#include <string_view>

namespace zv_exchanges::signing {

/// An HMAC-SHA256 key prepared once from the secret's bytes; every digest starts from a copy of
/// the prepared state, so concurrent signers share nothing mutable. The secret is not kept.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view secret);
    ~HmacSha256();
    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) noexcept;

    /// The 32 raw digest bytes of `text`.
    std::string digest(std::string_view text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Standard Base64 ("+" and "/", "=" padding).
std::string base64(std::string_view bytes);
/// Lower-case hex.
std::string hex(std::string_view bytes);

}  // namespace zv_exchanges::signing
