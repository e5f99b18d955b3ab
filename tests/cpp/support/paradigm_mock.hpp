#pragma once
// The Paradigm REST mock: a RestMock on Paradigm's REST hosts whose check follows Paradigm's
// public recipe on its own: Paradigm-API-Signature must be the padded Base64 HMAC-SHA256, under
// the Base64-decoded secret, of Paradigm-API-Timestamp, the method, the path with its query and
// the body, joined by line feeds; Authorization must be "Bearer <key>".
#include <memory>
#include <string>
#include <string_view>

#include "support/rest_mock.hpp"

namespace korvane_test {

std::unique_ptr<RestMock> make_paradigm_mock(std::string api_key, std::string base64_secret);

/// One strategy with one leg (or none).
std::string paradigm_strategy(std::string_view id, std::string_view name, bool with_leg = true);
/// A strategy page: {"prev":null,"next":<next or null>,"results":[strategies]}.
std::string paradigm_page(std::string_view results, std::string_view next = "");

}  // namespace korvane_test
