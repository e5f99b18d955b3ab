#pragma once
// MexcMock: a local stand-in for the MEXC REST hosts on 127.0.0.1. MEXC spot signs the Binance
// way, so it is the Binance mock with MEXC's hosts and public paths: every MEXC spot request
// (api.mexc.com) carries the key in MEXC's own "X-MEXC-APIKEY", every private one "timestamp"
// and, last, "signature" = lower-case hex HMAC-SHA256 of the exact query text before
// "&signature=", computed here.
// MEXC's contract host (contract.mexc.com) is checked by MEXC's contract recipe instead
// (mexc_contract_complaint), and a request that fails it is answered as MEXC does, in its
// envelope under HTTP 200.
//
//   MexcMock mock("key", "secret");
//   mock.serve_mexc_spot_exchange_info();
//   options.http.connect_to = mock.connect_to();
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/binance_mock.hpp"
#include "support/paged_lists.hpp"

namespace korvane_test {

/// A MEXC spot order of a list (GET /api/v3/openOrders), as MEXC writes it: a BTCUSDT order of
/// 0.5 at 30000, its id a text, "clientOrderId", "timeInForce", "stopPrice" and "icebergQty" null.
std::string mexc_spot_order_json(std::string_view order_id, std::string_view type, std::string_view side);
/// MEXC's acknowledgement of a placement (POST /api/v3/order): symbol, text id, orderListId,
/// price, origQty, type, side and transactTime; no client id, status or time in force.
std::string mexc_spot_placed_json(std::string_view order_id, std::string_view symbol, std::string_view type,
                                  std::string_view side, std::string_view price, std::string_view quantity);
/// MEXC's answer to a cancellation (DELETE /api/v3/order) of a BTCUSDT limit buy of 0.5 at
/// 30000: the cancelled order's client id, its text id, the cancel's own client id "cancel1".
std::string mexc_spot_cancelled_json(std::string_view order_id, std::string_view orig_client_order_id);

/// A MEXC contract of GET /api/v1/contract/detail, under MEXC's camel-case keys.
std::string mexc_contract_json(std::string_view symbol, std::string_view base, std::string_view quote,
                               std::string_view contract_size, std::string_view price_unit, std::string_view min_vol,
                               std::string_view max_vol);

/// Why a request to MEXC's contract host fails MEXC's published recipe, computed here on its own
/// (mexcdevelop.github.io/apidocs/contract_v1_en, "Access and method"); none when it passes. A
/// private endpoint (under /api/v1/private/) carries "ApiKey" = the key, "Request-Time" within
/// 10 s of now and "Signature" = lower-case hex HMAC-SHA256, under the secret, of key + time +
/// the parameters: the query as sent, its names in ascending order, for a GET or DELETE (and no
/// body), the JSON body exactly as sent for a POST (with Content-Type "application/json"). A
/// public endpoint carries no signature.
std::optional<std::string> mexc_contract_complaint(const RecordedRequest& request, std::string_view api_key,
                                                   std::string_view api_secret);

/// MEXC's contract envelope of a success: {"success":true,"code":0,"data":<data>}.
std::string mexc_ok(std::string_view data);
/// MEXC's contract envelope of a refusal: {"success":false,"code":<code>,"message":"<message>"}.
std::string mexc_refusal(long code, std::string_view message);
/// A MEXC contract order record as MEXC documents it: order `order_id` of `symbol`, `vol`
/// contracts at `price`, MEXC's `side` (1-4), `order_type` (1-6) and `state` (1-5), the client id
/// `external_oid`, created at `create_time` (milliseconds), cross margin, nothing filled.
std::string mexc_contract_order_json(std::string_view order_id, std::string_view symbol, std::string_view vol,
                                     int side, int order_type, std::string_view external_oid,
                                     std::string_view price = "30000", int state = 2,
                                     std::string_view create_time = "1700000000000");

/// The page of MEXC's open contract orders (GET /api/v1/private/order/list/open_orders/{symbol})
/// that `query` asks of `list`: "page_num" from 1, "page_size" 1 to 100 (20 unless asked); a
/// number out of range is refused with 600 "Parameter error".
std::string mexc_contract_order_page(MovingList& list, const std::map<std::string, std::string>& query);

class MexcMock : public BinanceMock {
public:
    /// Besides Binance's checks, it answers the look-up of an order by its client id (GET
    /// /api/v3/order, /fapi/v1/order) with the order held under it (hold), else -2013 "Order
    /// does not exist.", and refuses one that names no symbol or no id with -1102. On MEXC's
    /// contract host a request that fails mexc_contract_complaint is answered 602 "Signature
    /// verification failed!" (513 when its time is off), and the look-up of an order by its
    /// client id (GET /api/v1/private/order/external/{symbol}/{externalOid}) with the order held
    /// under that path and id, else with no order (data null).
    MexcMock(std::string api_key, std::string api_secret);
    ~MexcMock() override { stop_answering(); }

    /// The look-up at `path` (for MEXC's contract look-up, its whole path) of client id
    /// `client_id` is answered with `answer` from now on (the
    /// order's record, or a refusal).
    void hold(const std::string& path, const std::string& client_id, MockReply answer);
    /// The look-up at `path` of `client_id` finds nothing again.
    void release(const std::string& path, const std::string& client_id);

    /// GET /api/v3/exchangeInfo: BTCUSDT (size step 0.0001, market quote 5 to 2000000, quote
    /// precision 2), ETHUSDT (step 0.001, market quote 10 to 1000000), ATLASUSDT (step 1, market
    /// quote 1 to 2000000, quote precision 6) and ADAUSDT (step 0.01, 1 to 2000000, precision 4).
    void serve_mexc_spot_exchange_info();

    /// GET `path` (MEXC's open contract orders, of one contract or all) answers `records` (JSON
    /// order records, in list order) in the pages each request asks (mexc_contract_order_page).
    void serve_contract_orders(const std::string& path, std::vector<std::string> records);

    /// GET /api/v1/contract/detail: BTC_USDT (contract 0.0001, price unit 0.1, volume 1 to
    /// 1000000), ETH_USDT (0.01, 0.01, 1 to 500000) and BTC_USD (100, 0.5, 1 to 100000).
    void serve_mexc_contract_detail();

private:
    MockReply look_up(const std::string& path, const RecordedRequest& request);
    std::optional<MockReply> contract_look_up(const RecordedRequest& request);

    std::string api_key_;
    std::string api_secret_;

    std::mutex held_mutex_;
    std::map<std::string, std::map<std::string, MockReply>> held_;  // by path, then client id
};

}  // namespace korvane_test
