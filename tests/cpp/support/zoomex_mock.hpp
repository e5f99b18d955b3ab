#pragma once
// The Zoomex REST mock: a RestMock on Zoomex's REST hosts whose check follows the signed-query
// recipe on its own: every private request's query holds api_key, recv_window and timestamp
// among its parameters in ascending name order, then "sign" last, the lower-case hex
// HMAC-SHA256, under the secret, of the query before "&sign="; public paths carry no signature.
// Linear requests must also carry X-BAPI-SIGN-TYPE 2 and X-BAPI-API-SIGN = hex HMAC-SHA256 of
// X-BAPI-API-TIMESTAMP + X-BAPI-API-KEY + X-BAPI-API-RECV-WINDOW + payload (query of a GET,
// body of a POST); inverse requests the form content type. A value is signed as written, and
// the inverse list's "cursor" travels URL-encoded. The order lists of both markets list no order
// unless a test routes them.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/paged_lists.hpp"
#include "support/rest_mock.hpp"

namespace korvane_test {

enum class ZoomexMarket { Linear, Inverse };

std::unique_ptr<RestMock> make_zoomex_mock(std::string api_key, std::string api_secret, ZoomexMarket market);

/// {"ret_code":0,"ret_msg":"OK","result":<result>,"ext_code":"","ext_info":"",...rate limits}.
std::string zoomex_ok(std::string_view result_json);
/// The open-order list's answer to `query` over `records` (JSON order records, in list order), as
/// `market` pages it: of the records whose "order_status" is one of those "order_status" names,
/// split by "," (every record without one), and, on the linear list, whose "order_link_id" is the
/// one asked, "limit" records (20 by default, 1 to 50) from the page "page" names (linear, the
/// first without one, at most 50) or from the place the "cursor" an earlier answer gave names
/// (inverse, which has no "page"; its answers give the next page's "cursor" after every page that
/// lists orders, "" after an empty one); an empty "data" past the last. A page, limit or cursor
/// out of range is refused with ret_code 10001, and so is, on the inverse list, a parameter it
/// does not document (it takes "symbol", "order_status", "direction", "limit" and "cursor", and
/// the signing ones): a "page" or an "order_link_id" sent there is never answered as if read.
std::string zoomex_order_page(const std::vector<std::string>& records, const std::map<std::string, std::string>& query,
                              ZoomexMarket market);
/// The same, from a list that may move between the pages it serves.
std::string zoomex_order_page(MovingList& list, const std::map<std::string, std::string>& query, ZoomexMarket market);

/// One symbol of the symbol list.
std::string zoomex_symbol(std::string_view name, std::string_view base, std::string_view quote,
                          std::string_view min_qty, std::string_view max_qty, std::string_view tick_size);

}  // namespace korvane_test
