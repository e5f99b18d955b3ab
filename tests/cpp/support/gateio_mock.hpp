#pragma once
// GateIoMock: a local stand-in for Gate.io's REST hosts on 127.0.0.1. It answers by method and
// path from replies the test sets, records every request, and checks every request by Gate.io's
// published APIv4 recipe, computed here on its own over the bytes received:
//   KEY must be the key; Timestamp within a minute of now; SIGN the lower-case hex
//   HMAC-SHA512, under the secret, of METHOD\npath\nquery\nhex(SHA-512(body))\nTimestamp.
//
//   GateIoMock gate("key", "secret");
//   gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"id":1,...})");
//   options.http.connect_to = gate.connect_to();   // Gate.io's REST hosts -> the mock
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_https_server.hpp"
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

    std::string api_key_;
    std::string api_secret_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<std::string> failures_;
    MockHttpsServer server_;
};

/// Why a Gate.io websocket subscribe message fails Gate.io's recipe, "" when it passes: KEY the
/// key, "method" "api_key", "time" within a minute of now, SIGN the lower-case hex HMAC-SHA512,
/// under the secret, of "channel=<channel>&event=<event>&time=<time>".
std::string gateio_ws_signature_failure(std::string_view api_key, std::string_view api_secret, std::string_view text);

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

}  // namespace korvane_test
