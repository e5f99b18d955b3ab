#pragma once
// The pace of an exchange account's requests, shared by every client of the account in this
// process: an exchange counts a private endpoint's requests per account, whichever of its markets
// asks, so the clients of one account take their turns at an endpoint together.
#include <memory>
#include <string_view>

#include "zv_core/client/rest/request_pace.hpp"

namespace zv_core::client::rest {

/// The pace of the requests of one exchange account, on `clock` (none: the steady clock): shared
/// by every client in this process that asks for the same `venue` (an exchange, or the part of it
/// that counts its limits apart) and `api_key`, for as long as any of them holds it. The account
/// is known by a SHA-256 digest of the two, never by the key itself. Without a key (a client of
/// public endpoints alone) the pace is the caller's own. Safe from any thread.
std::shared_ptr<RequestPace> account_pace(std::string_view venue, std::string_view api_key,
                                          std::shared_ptr<const PaceClock> clock = nullptr);

}  // namespace zv_core::client::rest
