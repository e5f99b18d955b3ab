#pragma once
// The Bitmart REST mock: a RestMock on Bitmart's spot and futures hosts (api-cloud.bitmart.com,
// api-cloud-v2.bitmart.com) whose check
// follows Bitmart's published signing recipe on its own (developer-pro.bitmart.com/en/spot,
// "Signature"): every private request carries X-BM-KEY (the key), X-BM-TIMESTAMP (milliseconds,
// within a minute of now) and X-BM-SIGN = lower-case hex HMAC-SHA256, under the secret, of
// timestamp + "#" + memo + "#" + payload (the query of a GET, the body of a POST, which is JSON
// with its content type); public paths carry none of them. A request that fails is refused as
// Bitmart refuses it: HTTP 401 with its authentication code (30001 to 30007) in the envelope.
//
//   auto bitmart = make_bitmart_mock("key", "secret", "memo");
//   serve_bitmart_spot_symbols(*bitmart);
//   bitmart->reply("/spot/v2/submit_order", bitmart_ok(R"({"order_id":"1"})"));
#include <memory>
#include <string>
#include <string_view>

#include "support/rest_mock.hpp"

namespace korvane_test {

std::unique_ptr<RestMock> make_bitmart_mock(std::string api_key, std::string api_secret, std::string memo);

/// {"code":1000,"message":"OK","trace":"t","data":<data>}
std::string bitmart_ok(std::string_view data_json);
/// {"code":<code>,"message":"<message>","trace":"t","data":{}}
std::string bitmart_error(int code, std::string_view message);

/// GET /spot/v1/symbols/details: BTC_USDT (increment 0.01, minimum size 0.0001, minimum buy 5,
/// 8 price places) and ETH_USDT (increment 0.1, minimum size 0.001, minimum buy 10), in Bitmart's
/// keys.
void serve_bitmart_spot_symbols(RestMock& mock);

/// A spot order as the v4 queries answer it: `side` `type` of `size` BTC_USDT at `price`, in
/// `state`, under `client_id`, created at 1700000000000.
std::string bitmart_spot_order(std::string_view order_id, std::string_view client_id, std::string_view side = "buy",
                               std::string_view type = "limit", std::string_view price = "30000",
                               std::string_view size = "0.5", std::string_view state = "new",
                               std::string_view filled_size = "0", std::string_view notional = "0");

/// GET /contract/public/details: BTCUSDT (contract 0.001 BTC, price step 0.1, volume 1 to
/// 1000000) and BTCUSD (contract 1, step 0.5, volume 1 to 500000), numbers as texts.
void serve_bitmart_contracts(RestMock& mock);

/// A BTCUSDT futures order as the open-order list and the order history answer it: `side` 1 to
/// 4, `type` limit or market, `size` contracts at `price`, `mode` 1 GTC to 4 maker only, in `state`
/// (side, mode, state and times as numbers, as Bitmart writes them).
std::string bitmart_futures_order(std::string_view order_id, std::string_view client_id, int side = 1,
                                  std::string_view type = "limit", std::string_view price = "30000",
                                  std::string_view size = "1000", int mode = 1, std::string_view state = "2");

}  // namespace korvane_test
