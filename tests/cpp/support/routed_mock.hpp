#pragma once
// RoutedMock: the shared harness of the exchange REST mocks. It runs a MockHttpsServer on
// 127.0.0.1, answers by method and path from the routes a test sets, records every request and
// hands each to the exchange's own signature check, whose complaints it keeps.
//
//   RoutedMock mock([](const RecordedRequest& r) { return std::optional<std::string>(); });
//   mock.reply("POST", "/fapi/v1/order", R"({"orderId":1})");
//   mock.reply("/fapi/v1/exchangeInfo", body);          // any method
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_https_server.hpp"
#include "support/test_hmac.hpp"

namespace korvane_test {

class RoutedMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;
    /// Why a request fails the exchange's checks; nullopt when it passes.
    using Check = std::function<std::optional<std::string>(const RecordedRequest&)>;
    /// The exchange's own answer to a request it refuses whatever a test routed; nullopt to
    /// leave the request to its route.
    using Rule = std::function<std::optional<MockReply>(const RecordedRequest&)>;

    /// `extra_names`: host names the server's certificate must cover beyond the default ones.
    explicit RoutedMock(Check check, std::vector<std::string> extra_names = {});
    virtual ~RoutedMock() = default;

    /// Answers `method` requests for `path` (without query); "" as method matches any.
    void route(std::string method, std::string path, Handler handler);
    void reply(std::string method, std::string path, std::string body, unsigned status = 200);
    void reply(std::string path, std::string body) { reply("", std::move(path), std::move(body)); }

    /// Adds a rule, looked at (in the order added) before the routes.
    void rule(Rule rule);

    /// "host:443=127.0.0.1:PORT" for each host, as one KORVANE_CONNECT_TO text.
    std::string connect_to(const std::vector<std::string>& hosts) const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    /// Requests to `path`, in order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    /// The check's complaints, "<METHOD> <target>: <why>"; empty when every request passed.
    std::vector<std::string> check_failures() const;
    /// Forgets the complaints kept so far: a test that sends a bad request on purpose, once it
    /// has read them.
    void forget_check_failures();

protected:
    /// Ends the answering of requests, once no answer is under way: a mock whose check or rules
    /// read members of its own calls this first in its destructor, before they go.
    void stop_answering() { server_.end_handling(); }

private:
    MockReply answer(const RecordedRequest& request);

    Check check_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<Rule> rules_;
    std::vector<std::string> failures_;
    MockHttpsServer server_;
};

}  // namespace korvane_test
