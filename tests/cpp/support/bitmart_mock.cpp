#include "support/bitmart_mock.hpp"

#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "support/bybit_mock.hpp"
#include "support/test_hmac.hpp"

namespace korvane_test {
namespace {

// The endpoints Bitmart serves without a signature.
const std::set<std::string, std::less<>> public_paths{"/spot/v1/symbols/details", "/spot/quotation/v3/books",
                                                     "/contract/public/details", "/contract/public/depth"};

struct Failure {
    int code;
    std::string message;
};

/// Why Bitmart would refuse the request, in its words (developer-pro.bitmart.com/en/error/,
/// "Authentication Error Code"); none when it passes.
std::optional<Failure> failure_of(const RecordedRequest& request, const std::string& api_key,
                                  const std::string& api_secret, const std::string& memo) {
    const auto header = [&](std::string_view name) { return request.header(name); };
    if (public_paths.contains(target_path(request.target))) {
        if (header("X-BM-SIGN") || header("X-BM-KEY")) return Failure{0, "a public request carries the key"};
        return std::nullopt;
    }
    if (!header("X-BM-KEY")) return Failure{30001, "Header X-BM-KEY is empty"};
    if (*header("X-BM-KEY") != api_key) return Failure{30002, "Header X-BM-KEY not found"};
    if (!header("X-BM-SIGN")) return Failure{30004, "Header X-BM-SIGN is empty"};
    if (!header("X-BM-TIMESTAMP")) return Failure{30006, "Header X-BM-TIMESTAMP is empty"};
    const std::string timestamp(*header("X-BM-TIMESTAMP"));
    if (timestamp.empty() || timestamp.find_first_not_of("0123456789") != std::string::npos)
        return Failure{30008, "Header X-BM-TIMESTAMP invalid format"};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (std::llabs(now - std::stoll(timestamp)) > 60000)
        return Failure{30007, "Header X-BM-TIMESTAMP range. Within a minute"};
    const std::string payload = request.method == "GET" ? target_query(request.target) : request.body;
    if (*header("X-BM-SIGN") != hmac_sha256_hex(api_secret, timestamp + "#" + memo + "#" + payload))
        return Failure{30005, "Header X-BM-SIGN is wrong"};
    if (request.method == "POST" && header("Content-Type") != std::optional<std::string_view>("application/json"))
        return Failure{0, "a body without its JSON content type"};
    return std::nullopt;
}

std::string bitmart_spot_symbol(std::string_view base, std::string_view increment, std::string_view min_size,
                                std::string_view min_buy) {
    return fmt::format(
        R"({{"symbol":"{0}_USDT","symbol_id":1,"base_currency":"{0}","quote_currency":"USDT",)"
        R"("quote_increment":"{1}","base_min_size":"{2}","price_min_precision":1,"price_max_precision":8,)"
        R"("expiration":"NA","min_buy_amount":"{3}","min_sell_amount":"{3}","trade_status":"trading"}})",
        base, increment, min_size, min_buy);
}

std::string bitmart_contract(std::string_view symbol, std::string_view base, std::string_view quote,
                             std::string_view size, std::string_view step, std::string_view max_volume) {
    return fmt::format(
        R"({{"symbol":"{0}","product_type":1,"open_timestamp":1594080000123,"expire_timestamp":0,)"
        R"("settle_timestamp":0,"base_currency":"{1}","quote_currency":"{2}","last_price":"23920",)"
        R"("volume_24h":"18969368","turnover_24h":"458933659.7858","index_price":"23945.25191635",)"
        R"("index_name":"{1}{2}","contract_size":"{3}","min_leverage":"1","max_leverage":"100",)"
        R"("price_precision":"{4}","vol_precision":"1","max_volume":"{5}","min_volume":"1",)"
        R"("funding_rate":"0.0001","expected_funding_rate":"0.00011","open_interest":"4134180870",)"
        R"("open_interest_value":"94100888927.0433258","high_24h":"23900","status":"Trading"}})",
        symbol, base, quote, size, step, max_volume);
}

}  // namespace

void serve_bitmart_contracts(RestMock& mock) {
    mock.reply("/contract/public/details",
               bitmart_ok(R"({"symbols":[)" + bitmart_contract("BTCUSDT", "BTC", "USDT", "0.001", "0.1", "1000000") +
                          "," + bitmart_contract("BTCUSD", "BTC", "USD", "1", "0.5", "500000") + "]}"));
}

std::string bitmart_futures_order(std::string_view order_id, std::string_view client_id, int side,
                                  std::string_view type, std::string_view price, std::string_view size, int mode,
                                  std::string_view state) {
    return fmt::format(
        R"({{"order_id":"{0}","client_order_id":"{1}","price":"{4}","size":"{5}","symbol":"BTCUSDT",)"
        R"("state":{7},"side":{2},"type":"{3}","leverage":"1","open_type":"cross","deal_avg_price":"0",)"
        R"("deal_size":"0","mode":{6},"create_time":1700000000000,"update_time":1700000000000}})",
        order_id, client_id, side, type, price, size, mode, state);
}

std::unique_ptr<RestMock> make_bitmart_mock(std::string api_key, std::string api_secret, std::string memo) {
    auto failure = [api_key, api_secret, memo](const RecordedRequest& request) {
        return failure_of(request, api_key, api_secret, memo);
    };
    auto check = [failure](const RecordedRequest& request) -> std::optional<std::string> {
        if (auto found = failure(request)) return found->message;
        return std::nullopt;
    };
    auto refuse = [](const std::string& why) {
        // Authentication failures come under HTTP 401; anything else Bitmart would not take, 400.
        const int code = why.starts_with("Header X-BM-KEY is empty")       ? 30001
                         : why.starts_with("Header X-BM-KEY not found")    ? 30002
                         : why.starts_with("Header X-BM-SIGN is empty")    ? 30004
                         : why.starts_with("Header X-BM-SIGN is wrong")    ? 30005
                         : why.starts_with("Header X-BM-TIMESTAMP is")     ? 30006
                         : why.starts_with("Header X-BM-TIMESTAMP range")  ? 30007
                         : why.starts_with("Header X-BM-TIMESTAMP invalid") ? 30008
                                                                            : 50000;
        return MockReply::text(code == 50000 ? 400 : 401, bitmart_error(code, why));
    };
    return std::make_unique<RestMock>(std::move(check),
                                      std::vector<std::string>{"api-cloud.bitmart.com", "api-cloud-v2.bitmart.com"},
                                      std::move(refuse));
}

std::string bitmart_ok(std::string_view data_json) {
    return fmt::format(R"({{"code":1000,"message":"OK","trace":"t","data":{}}})", data_json);
}

std::string bitmart_error(int code, std::string_view message) {
    return fmt::format(R"({{"code":{},"message":"{}","trace":"t","data":{{}}}})", code, message);
}

void serve_bitmart_spot_symbols(RestMock& mock) {
    mock.reply("/spot/v1/symbols/details",
               bitmart_ok(R"({"symbols":[)" + bitmart_spot_symbol("BTC", "0.01", "0.0001", "5") + "," +
                          bitmart_spot_symbol("ETH", "0.1", "0.001", "10") + "]}"));
}

std::string bitmart_spot_order(std::string_view order_id, std::string_view client_id, std::string_view side,
                               std::string_view type, std::string_view price, std::string_view size,
                               std::string_view state, std::string_view filled_size, std::string_view notional) {
    return fmt::format(
        R"({{"orderId":"{0}","clientOrderId":"{1}","symbol":"BTC_USDT","side":"{2}","orderMode":"spot",)"
        R"("type":"{3}","state":"{6}","price":"{4}","priceAvg":"0","size":"{5}","filledSize":"{7}",)"
        R"("notional":"{8}","filledNotional":"0","createTime":"1700000000000","updateTime":"1700000000000"}})",
        order_id, client_id, side, type, price, size, state, filled_size, notional);
}

}  // namespace korvane_test
