#pragma once
// The hashing the mocks check signatures with, on OpenSSL alone: every mock recomputes an
// exchange's signature by its public recipe with these, never with the client's own signing
// code, so a fault there cannot hide itself.
#include <optional>
#include <string>
#include <string_view>

namespace korvane_test {

enum class Hash { Sha256, Sha512 };

/// The raw HMAC tag of `text` under `key`.
std::string hmac(Hash hash, std::string_view key, std::string_view text);
/// The raw digest of `text`.
std::string digest(Hash hash, std::string_view text);

/// Lower-case hex of `bytes`.
std::string hex_of(std::string_view bytes);
/// Padded standard Base64 of `bytes`, and its reverse (nothing for text that is not Base64).
std::string base64_of(std::string_view bytes);
std::optional<std::string> bytes_of_base64(std::string_view text);

/// The raw HMAC-SHA256 tag of `text` under `key`.
inline std::string hmac_sha256(std::string_view key, std::string_view text) { return hmac(Hash::Sha256, key, text); }
/// Lower-case hex HMAC-SHA256 of `text` under `secret`.
inline std::string hmac_sha256_hex(std::string_view secret, std::string_view text) {
    return hex_of(hmac(Hash::Sha256, secret, text));
}

}  // namespace korvane_test
