#pragma once
// How a close from the peer is logged.
#include <optional>
#include <string>

#include "zv_core/client/ws/message.hpp"

namespace zv_core::client::ws {

/// "code 1001, reason 'restart'", or "no code" for a close frame without one.
std::string close_text(const std::optional<CloseFrame>& frame);

}  // namespace zv_core::client::ws
