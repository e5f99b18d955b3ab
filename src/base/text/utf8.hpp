#pragma once
// Lossy UTF-8 decoding of bytes from a peer.
#include <string>

namespace base::text {

/// `text` with every maximal invalid UTF-8 subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string text);

}  // namespace base::text
