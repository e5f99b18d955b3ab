#pragma once
// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace base::text {

/// The padded Base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);

/// The bytes of a canonical padded Base64 text: only the standard alphabet, the length a
/// multiple of four, exactly the padding the data needs and zero bits after the last whole
/// byte. Anything else gives nothing.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace base::text
