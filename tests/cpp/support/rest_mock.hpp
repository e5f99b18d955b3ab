#pragma once
// RestMock: a local stand-in for one exchange's REST hosts on 127.0.0.1. It answers by path
// from replies the test sets (404 "no route" otherwise), records every request, and runs every
// request through the exchange's own check (its public signing recipe, computed here on its
// own), keeping the reasons of the requests that fail it.
//
//   RestMock zoomex(zoomex_check("key", "secret"), {"openapi.zoomex.com", "openapi-testnet.zoomex.com"});
//   zoomex.reply("/private/v1/order/create/usdt", body);
//   options.http.connect_to = zoomex.connect_to();
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_https_server.hpp"
#include "support/test_hmac.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

class RestMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;
    /// Why the request fails the exchange's check; nothing when it passes.
    using Check = std::function<std::optional<std::string>(const RecordedRequest&)>;

    /// The exchange's answer to a request that fails its check (given why).
    using Refuse = std::function<MockReply(const std::string& why)>;

    /// The server presents a test-CA certificate naming exactly `hosts`. With `refuse`, a request
    /// that fails the check is answered with the exchange's refusal instead of its route.
    RestMock(Check check, std::vector<std::string> hosts, Refuse refuse = {});

    void route(std::string path, Handler handler);
    /// Answers `path` with `status` and `body`.
    void reply(std::string path, std::string body, unsigned status = 200);

    /// Sends every host's port 443 here.
    zv_core::client::ConnectToMap connect_to() const;
    /// The same as a KORVANE_CONNECT_TO value.
    std::string connect_to_text() const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::vector<std::string> check_failures() const;

private:
    MockReply answer(const RecordedRequest& request);

    Check check_;
    std::vector<std::string> hosts_;
    Refuse refuse_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<std::string> failures_;
    MockHttpsServer server_;
};


}  // namespace korvane_test
