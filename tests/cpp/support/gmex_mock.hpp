#pragma once
// The GMEX REST mock: a RestMock on GMEX's REST hosts whose check wants every request to carry
// the "api-key" header with the key and the JSON content type; nothing is signed.
#include <memory>
#include <string>
#include <string_view>

#include "support/rest_mock.hpp"

namespace korvane_test {

std::unique_ptr<RestMock> make_gmex_mock(std::string api_key);

/// One market entry of the market list.
std::string gmex_market(std::string_view pair_name, std::string_view min_qty, std::string_view last_price,
                        std::string_view min_total = "1");
/// The market-list reply with one coin group per argument (each a JSON array of markets).
std::string gmex_market_list(std::initializer_list<std::string_view> groups);

}  // namespace korvane_test
