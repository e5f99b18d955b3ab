// The end of a test's mock: whatever a handler reads is let go only once no request is being
// answered with it, for a server that stops, one kept for the suite's next test, and an exchange
// mock whose checks read its own members.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <boost/url/url.hpp>
#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "support/routed_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::KeptServers;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::RoutedMock;
namespace http = zv_core::client::http;

/// A request being answered while its mock ends: what the answer saw of that end.
struct AnswerAtEnd {
    korvane_test::Gate answering;
    std::mutex mutex;
    std::condition_variable changed;
    bool owner_gone = false;
    std::optional<bool> gone_while_answering;

    void mark_gone() {
        std::lock_guard lock(mutex);
        owner_gone = true;
        changed.notify_all();
    }

    /// Called by the handler: tells the test it is answering, then looks a while for its owner
    /// to go, as a handler that reads its owner's state would be caught doing.
    MockReply answer() {
        answering.open();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 300ms, [&] { return owner_gone; });
        gone_while_answering = owner_gone;
        return MockReply::text(200, "{}");
    }
};

/// An exchange mock whose check reads what the mock itself holds.
class CheckingMock : public RoutedMock {
public:
    explicit CheckingMock(std::shared_ptr<AnswerAtEnd> ending)
        : RoutedMock([this](const RecordedRequest&) -> std::optional<std::string> {
              (void)ending_->answer();
              return std::nullopt;
          }),
          ending_(std::move(ending)) {}
    ~CheckingMock() override {
        stop_answering();
        ending_->mark_gone();
    }

private:
    std::shared_ptr<AnswerAtEnd> ending_;
};

struct Case {
    std::string name;
    bool kept;      // a suite keeps its servers
    bool exchange;  // an exchange mock over the server
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class MockEnd : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
};

TEST_P(MockEnd, WaitsForTheAnswerUnderWay) {
    const Case& c = GetParam();
    std::optional<KeptServers> kept;
    if (c.kept) kept.emplace();
    auto ending = std::make_shared<AnswerAtEnd>();
    std::unique_ptr<MockHttpsServer> server;
    std::unique_ptr<CheckingMock> mock;
    std::string url;
    if (c.exchange) {
        mock = std::make_unique<CheckingMock>(ending);
        url = mock->server().url("/api/v3/time");
    } else {
        server = std::make_unique<MockHttpsServer>([ending](const RecordedRequest&) { return ending->answer(); });
        url = server->url("/api/v3/time");
    }

    http::ClientOptions options;
    options.connect_to = zv_core::client::ConnectToMap{};
    auto client = http::HttpClient::create(std::move(options));
    ASSERT_TRUE(client) << client.error().message();
    http::Request request;
    request.method = http::Method::Get;
    request.url = boost::urls::url(url);
    korvane_test::WorkerThread worker;
    (void)worker.start(client->send(std::move(request)));

    ending->answering.wait();
    if (c.exchange) {
        mock.reset();
    } else {
        server.reset();
        ending->mark_gone();
    }
    std::lock_guard lock(ending->mutex);
    ASSERT_TRUE(ending->gone_while_answering.has_value()) << "the mock ended before its answer did";
    EXPECT_FALSE(*ending->gone_while_answering) << "the mock ended while a request was being answered";
}

INSTANTIATE_TEST_SUITE_P(Servers, MockEnd,
                         ::testing::Values(Case{"Stopped", false, false}, Case{"Kept", true, false},
                                           Case{"ExchangeMock", false, true}, Case{"KeptExchangeMock", true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
