#pragma once
// GateIoMock: a local stand-in for Gate.io's REST hosts on 127.0.0.1. It answers by method and
// path from replies the test sets, records every request, and checks every request by Gate.io's
// published APIv4 recipe, computed here on its own over the bytes received:
//   KEY must be the key; Timestamp within a minute of now; SIGN the lower-case hex
//   HMAC-SHA512, under the secret, of METHOD\npath\nquery\nhex(SHA-512(body))\nTimestamp.
// It answers as Gate.io does where a client's form matters: a futures answer to a request without
// X-Gate-Size-Decimal: 1 carries its contract counts (size, left, iceberg, book levels' s, the
// contracts' size limits) as integers, fractions cut off toward zero; a spot amendment
// (PATCH /api/v4/spot/orders/<id>) whose JSON body names neither "amount" nor "price" is refused
// with INVALID_PARAM_VALUE. A spot or futures order asked by its id or text
// (GET /api/v4/spot/orders/<id>, /api/v4/futures/<settle>/orders/<id>) that no test holds is
// refused as Gate.io refuses it: 404 ORDER_NOT_FOUND.
//
//   GateIoMock gate("key", "secret");
//   gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"id":1,...})");
//   options.http.connect_to = gate.connect_to();   // Gate.io's REST hosts -> the mock
#include <regex>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "support/mock_https_server.hpp"
#include "support/paged_lists.hpp"
#include "support/test_hmac.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

/// Lower-case hex SHA-512 of `text`.
inline std::string gateio_sha512(std::string_view text) { return hex_of(digest(Hash::Sha512, text)); }
/// Lower-case hex HMAC-SHA512 of `text` under `secret`.
inline std::string gateio_hmac(std::string_view secret, std::string_view text) {
    return hex_of(hmac(Hash::Sha512, secret, text));
}

class GateIoMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;

    GateIoMock(std::string api_key, std::string api_secret);

    /// Answers `method` requests for `path` (without query) with `handler`; others get 404
    /// with a Gate.io error body.
    void route(std::string method, std::string path, Handler handler);
    /// Answers with `status` and `body`.
    void reply(std::string method, std::string path, std::string body, unsigned status = 200);

    /// How a list pages: by "page" from 1 (the spot lists) or by "offset" from 0 (the futures lists).
    enum class Paging { Page, Offset };
    /// Serves `records` (JSON records, in list order) at GET `path` as Gate.io pages a list:
    /// "limit" records a page (100 by default, 1 to `max_limit`), the page named by `paging`; a
    /// limit, page or offset out of range is refused with 400 INVALID_PARAM_VALUE.
    void serve_list(std::string path, std::vector<std::string> records, Paging paging, std::size_t max_limit = 100);
    /// The same, from a list that may move between the pages it serves. A futures market's position
    /// list ("/api/v4/futures/<settle>/positions") also answers, unless a test routes them, for
    /// one contract as Gate.io does: GET ".../positions/<contract>" the contract's one-way row (an
    /// empty one where none is held), GET ".../dual_comp/positions/<contract>" its hedged rows in a
    /// list, each refused with 400 where the rows are of the other mode; and GET
    /// "/api/v4/futures/<settle>/accounts" an account whose "position_mode" is "dual" where a row
    /// held is hedged, else "single".
    void serve_moving_list(std::string path, std::shared_ptr<MovingList> list, Paging paging, std::size_t max_limit = 100);

    /// Sends Gate.io's three REST hosts (port 443) here.
    zv_core::client::ConnectToMap connect_to() const;
    /// The same as a KORVANE_CONNECT_TO value.
    std::string connect_to_text() const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    /// Requests with `method` to `path`, in order.
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
    /// Why requests failed the checks; empty when all passed.
    std::vector<std::string> signature_failures() const;

private:
    MockReply answer(const RecordedRequest& request);
    /// What a position list served here answers at `path` for one contract or the account.
    std::optional<MockReply> position_answer(const std::string& path);

    std::string api_key_;
    std::string api_secret_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, std::shared_ptr<MovingList>> position_lists_;  // by "/api/v4/futures/<settle>"
    std::vector<std::string> failures_;
    MockHttpsServer server_;
};

/// Why a Gate.io websocket subscribe message fails Gate.io's recipe, "" when it passes: KEY the
/// key, "method" "api_key", "time" within a minute of now, SIGN the lower-case hex HMAC-SHA512,
/// under the secret, of "channel=<channel>&event=<event>&time=<time>".
std::string gateio_ws_signature_failure(std::string_view api_key, std::string_view api_secret, std::string_view text);

/// A futures websocket push as Gate.io writes it on a connection whose upgrade request asked for
/// decimal sizes (X-Gate-Size-Decimal: 1) or did not (every contract count cut toward zero), as
/// the REST mock answers.
std::string gateio_ws_push(std::string_view push, const std::optional<std::string>& size_decimal_header);

/// The query parameters of a request target as a map ("" values kept).
std::map<std::string, std::string> gateio_query(std::string_view target);

/// One currency of the cross-margin account as Gate.io sends it, every field as text.
inline std::string gateio_margin_balance(std::string_view available, std::string_view freeze,
                                         std::string_view borrowed = "0") {
    return std::string(R"({"available":")") + std::string(available) + R"(","freeze":")" + std::string(freeze) +
           R"(","borrowed":")" + std::string(borrowed) +
           R"(","interest":"0","negative_liab":"0","futures_pos_liab":"0","equity":"0","total_freeze":"0","total_liab":"0"})";
}

/// The cross-margin account as Gate.io sends it: `balances` is the JSON object of its currencies;
/// initial, maintenance and available margin 1, 0.5 and 11.5 (total margin balance 12.5).
inline std::string gateio_cross_margin_account(std::string_view balances) {
    return std::string(R"({"user_id":10001,"locked":false,"balances":)") + std::string(balances) +
           R"(,"total":"12.5","borrowed":"0","interest":"0","risk":"9999","total_initial_margin":"1",)"
           R"("total_margin_balance":"12.5","total_maintenance_margin":"0.5","total_initial_margin_rate":"0",)"
           R"("total_maintenance_margin_rate":"0","total_available_margin":"11.5","portfolio_margin_total":"0",)"
           R"("portfolio_margin_total_liab":"0","portfolio_margin_total_equity":"0"})";
}

/// One futures contract as Gate.io lists it, every field present; `multiplier` and `price_round`
/// as text.
inline std::string gateio_contract(std::string_view name, std::string_view multiplier, std::string_view price_round,
                                   unsigned long long size_min, unsigned long long size_max) {
    return std::string(R"({"name":")") + std::string(name) + R"(","type":"direct","quanto_multiplier":")" +
           std::string(multiplier) +
           R"(","ref_discount_rate":"0","maintenance_rate":"0.005","mark_type":"index","last_price":"30000",)"
           R"("mark_price":"30000.5","index_price":"30001.2","funding_rate_indicative":"0.0001",)"
           R"("mark_price_round":"0.01","funding_offset":0,"in_delisting":false,"risk_limit_base":"1000000",)"
           R"("interest_rate":"0.0003","order_price_round":")" +
           std::string(price_round) + R"(","order_size_min":)" + std::to_string(size_min) +
           R"(,"order_price_deviate":"0.5","ref_rebate_rate":"0.2","funding_interval":28800,)"
           R"("risk_limit_step":"1000000","leverage_min":"1","leverage_max":"100","risk_limit_max":"8000000",)"
           R"("maker_fee_rate":"-0.00025","taker_fee_rate":"0.00075","funding_rate":"0.0001","order_size_max":)" +
           std::to_string(size_max) +
           R"(,"funding_next_apply":600,"short_users":1,"config_change_time":1700000000,"trade_size":10,)"
           R"("position_size":5,"long_users":2,"funding_impact_value":"60000","orders_limit":50,"trade_id":7,)"
           R"("orderbook_id":9,"enable_bonus":true,"enable_credit":true})";
}

/// One option contract as Gate.io lists it, every field present.
inline std::string gateio_option_contract(std::string_view name, std::string_view underlying, bool call,
                                          std::string_view strike = "50000", std::string_view multiplier = "0.01",
                                          unsigned long long expiration = 1711670400) {
    return std::string(R"({"is_active":true,"mark_price_round":"0.1","settle_fee_rate":"0.00015","bid1_size":0,)") +
           R"("taker_fee_rate":"0.0003","price_limit_fee_rate":"0.1","order_price_round":"0.1","tag":"day",)"
           R"("ref_rebate_rate":"0","name":")" +
           std::string(name) + R"(","strike_price":")" + std::string(strike) +
           R"(","ask1_price":"0","ref_discount_rate":"0","order_price_deviate":"0.5","ask1_size":0,)"
           R"("mark_price_down":"0","orderbook_id":1,"is_call":)" +
           (call ? "true" : "false") + R"(,"last_price":"0","mark_price":"10","underlying":")" +
           std::string(underlying) +
           R"(","create_time":1700000000,"settle_limit_fee_rate":"0.1","orders_limit":50,"mark_price_up":"20",)"
           R"("position_size":0,"order_size_max":1000,"position_limit":10000,"multiplier":")" +
           std::string(multiplier) +
           R"(","order_size_min":1,"trade_size":0,"underlying_price":"30000","maker_fee_rate":"0.0003",)"
           R"("expiration_time":)" +
           std::to_string(expiration) + R"(,"trade_id":0,"bid1_price":"0"})";
}

/// One futures position as Gate.io reports it, every field present; `size` is the JSON number
/// text, the entry price a numeric text.
inline std::string gateio_futures_position(std::string_view contract, std::string_view mode, std::string_view size,
                                           std::string_view entry_price = "61000.5") {
    return R"({"contract":")" + std::string(contract) + R"(","entry_price":")" + std::string(entry_price) +
           R"(","history_pnl":"0","history_point":"0","last_close_pnl":"0","leverage":"10","leverage_max":"100",)"
           R"("liq_price":"50000","maintenance_rate":"0.005","margin":"6.1","mode":")" +
           std::string(mode) + R"(","realised_pnl":"1.25","realised_point":"0","risk_limit":"1000000","size":)" +
           std::string(size) + R"(,"user":1})";
}

/// One option position as Gate.io reports it, every field present; `close_order` is its JSON
/// text ("" leaves the key out).
inline std::string gateio_option_position(std::string_view contract, std::string_view size,
                                          std::string_view close_order) {
    std::string out = R"({"user":1,"underlying":"BTC_USDT","underlying_price":"30000","contract":")" +
                      std::string(contract) + R"(","size":)" + std::string(size) +
                      R"(,"entry_price":"2.5","mark_price":"3","mark_iv":"0.5","realised_pnl":"1.25",)"
                      R"("unrealised_pnl":"-2","pending_orders":0,"gamma":"0.1","vega":"0.2","theta":"-0.3",)"
                      R"("delta":"0.4")";
    if (!close_order.empty()) out += R"(,"close_order":)" + std::string(close_order);
    return out + "}";
}

/// `record`, an order Gate.io holds, created now, as the order a placement just sent: its
/// "create_time_ms" (a spot order's) or its "create_time" (seconds) the current time.
inline std::string gateio_created_now(std::string record) {
    const std::int64_t millis = base::time::to_unix_millis(base::time::now());
    static const std::regex in_millis(R"("create_time_ms":[0-9]+)");
    static const std::regex in_seconds(R"("create_time":"?[0-9.]+"?)");
    if (std::regex_search(record, in_millis))
        return std::regex_replace(record, in_millis, "\"create_time_ms\":" + std::to_string(millis),
                                  std::regex_constants::format_first_only);
    return std::regex_replace(record, in_seconds, "\"create_time\":" + std::to_string(millis / 1000),
                              std::regex_constants::format_first_only);
}

/// One open spot limit order as Gate.io lists it: a buy of 1 at 30000.
inline std::string gateio_spot_order(std::string_view id, std::string_view pair) {
    return R"({"id":")" + std::string(id) + R"(","text":"t-)" + std::string(id) +
           R"(","create_time":"1","update_time":"1","create_time_ms":1700000000123,"update_time_ms":1700000000456,)"
           R"("currency_pair":")" + std::string(pair) +
           R"(","status":"open","type":"limit","account":"cross_margin","side":"buy","iceberg":"0","amount":"1",)"
           R"("price":"30000","time_in_force":"gtc","left":"1","filled_total":"0","fee":"0","fee_currency":"BTC",)"
           R"("point_fee":"0","gt_fee":"0","gt_discount":false,"rebated_fee":"0","rebated_fee_currency":"USDT"})";
}

/// One open futures limit order as Gate.io lists it: a buy of 10 contracts at 30000.
inline std::string gateio_futures_order(std::string_view id, std::string_view contract) {
    return R"({"status":"open","size":10,"left":10,"id":)" + std::string(id) +
           R"(,"is_liq":false,"is_close":false,"contract":")" + std::string(contract) +
           R"(","text":"t-)" + std::string(id) +
           R"(","fill_price":"0","finish_as":"_new","iceberg":0,"tif":"gtc","is_reduce_only":false,)"
           R"("create_time":1705950365.663,"price":"30000","biz_info":"-","amend_text":"-","stp_act":"-","stp_id":0})";
}

/// One open option order as Gate.io lists it: `size` contracts of `contract` at 12.5.
inline std::string gateio_option_order(std::string_view id, std::string_view contract, long size = 1) {
    return R"({"id":)" + std::string(id) + R"(,"user":1,"create_time":1700000000,"contract":")" + std::string(contract) +
           R"(","size":)" + std::to_string(size) +
           R"(,"iceberg":0,"price":"12.5","is_close":false,"is_reduce_only":false,"is_liq":false,"tif":"gtc",)"
           R"("left":0,"fill_price":"0","text":"t-abc","tkfr":"0","mkfr":"0","refu":0,"status":"open"})";
}

/// One open trigger order of a futures market as Gate.io lists it (GET
/// /api/v4/futures/<settle>/price_orders): a market buy of 1 contract of `contract`, fired when the
/// price reaches 31000 from below, its initial order's text `text`.
inline std::string gateio_trigger_order(std::string_view id, std::string_view contract, std::string_view text) {
    return R"({"user":10406147,"trigger":{"strategy_type":"0","price_type":"2","price":"31000","rule":"1",)"
           R"("expiration":"0"},"initial":{"contract":")" + std::string(contract) +
           R"(","size":"1","price":"0","tif":"ioc","text":")" + std::string(text) +
           R"(","iceberg":"0","is_close":false,"is_reduce_only":false,"auto_size":"","amount":"1",)"
           R"("iceberg_amount":"0"},"id":)" + std::string(id) + R"(,"id_string":")" + std::string(id) +
           R"(","trigger_time":0,"trade_id":0,"trade_id_string":"","status":"open","reason":"",)"
           R"("create_time":1773742980,"finish_time":1773742980,"is_stop_order":false,"me_order_id":0,)"
           R"("me_order_id_string":"","order_type":"","in_dual_mode":false,"parent_id":0,"direction":"long",)"
           R"("filled_size":"0"})";
}

/// One spot currency pair as Gate.io lists it.
inline std::string gateio_currency_pair(std::string_view base, std::string_view quote, std::string_view min_base,
                                        std::string_view min_quote, unsigned amount_precision, unsigned precision) {
    const std::string id = std::string(base) + "_" + std::string(quote);
    return R"({"id":")" + id + R"(","base":")" + std::string(base) + R"(","quote":")" + std::string(quote) +
           R"(","fee":"0.2","min_base_amount":")" + std::string(min_base) + R"(","min_quote_amount":")" +
           std::string(min_quote) + R"(","amount_precision":)" + std::to_string(amount_precision) +
           R"(,"precision":)" + std::to_string(precision) +
           R"(,"trade_status":"tradable","sell_start":0,"buy_start":0})";
}

/// One cross-margin currency as Gate.io lists it; numbers as text, the status as a number.
inline std::string gateio_margin_currency(std::string_view name, std::string_view rate, std::string_view min_borrow,
                                          std::string_view max_borrow, unsigned status) {
    return R"({"name":")" + std::string(name) + R"(","rate":")" + std::string(rate) +
           R"(","prec":"0.000001","discount":"1","min_borrow_amount":")" + std::string(min_borrow) +
           R"(","user_max_borrow_amount":")" + std::string(max_borrow) +
           R"(","total_max_borrow_amount":"8000000","price":"1","status":)" + std::to_string(status) + "}";
}

}  // namespace korvane_test
