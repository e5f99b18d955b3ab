#pragma once
// The signing primitives the exchange signers share: an HMAC-SHA256 key prepared once from the
// secret (the secret text itself is not kept), and the Base64 and hex forms of a digest.
#include <memory>
#include <string>
#include <string_view>

namespace zv_exchanges {

class HmacSha256Key {
public:
    explicit HmacSha256Key(std::string_view secret);
    ~HmacSha256Key();
    HmacSha256Key(HmacSha256Key&&) noexcept;
    HmacSha256Key& operator=(HmacSha256Key&&) noexcept;

    /// The raw 32-byte digest of `text`. Concurrent calls share nothing mutable.
    std::string digest(std::string_view text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);
/// Lower-case hex.
std::string hex_encode(std::string_view bytes);

}  // namespace zv_exchanges
