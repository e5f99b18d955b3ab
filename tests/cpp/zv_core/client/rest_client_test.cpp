/*
 * Runs the REST client end to end against an in-process HTTPS server and checks it from three
 * sides: the result the caller gets, the requests the server recorded, and the log messages
 * captured meanwhile. The fixture builds clients around a signer that counts its calls and a
 * mapper that turns a non-zero body code into an error, then drives each call's task to its end on
 * one runner. Log text is parsed back into records, so the tests depend on the exact wording of
 * the client's messages. The capture lasts for a whole test, so tests that count records per case
 * in a loop clear it before each case.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace {

using namespace zv_core::client::rest;
using namespace std::chrono_literals;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::Exchange;
using zv_core::ExchangeError;
using Kind = zv_core::ExchangeErrorType::Kind;
using Payload = std::map<std::string, base::json::Value>;

// Request and response records are logged under the first target, retry warnings under the second.
// The helpers below select messages by these exact strings, so a renamed target would look like
// missing log output.
constexpr const char* log_target = "zv_core::domain::exchanges::common";
constexpr const char* stage_target = "zv_core::client::rest::exchange_client";

// Signs like an exchange would: the method, path, query and body, anew on every attempt.
struct TestSigner {
    std::string api_key = "key-1";
    std::string secret = "s3cr3t-signing-key";
    // Shared, not held by value, so that a test can keep a handle to the count after the signer
    // has been moved into a client. It also lets the const build_headers increment it.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    // The '?' is written even when the query is empty, so a POST without a query signs as
    // "POST/v5/order/create?" followed directly by the JSON body. The tests compare this text with
    // what the server received, which shows that the signer saw the same path, query and body that
    // went out.
    template <class Body>
    RequestBuilder build_headers(RequestBuilder request, const boost::urls::url& uri, HttpMethod method,
                                 std::optional<Body> body, std::optional<ExtraHeaders> extra) const {
        std::string signed_text = fmt::format("{}{}?{}", as_str(method), uri.encoded_path(), uri.encoded_query());
        // Decided at compile time, so a body type that cannot be written as JSON still compiles
        // here and adds nothing to the signed text.
        if constexpr (base::json::Writable<Body>)
            if (body) signed_text += base::json::to_string(*body);
        request.header("x-api-key", api_key);
        // Incremented before it is written, so the first attempt carries 1 and a call that
        // succeeds on its third attempt carries 3.
        request.header("x-attempt", std::to_string(++*calls));
        request.header("x-signed", signed_text);
        if (extra)
            for (const auto& [name, value] : *extra) request.header(name, value);
        return request;
    }
    // Like every signer's, its debug form shows no key or secret.
    std::string debug() const { return base::text::DebugStruct("TestSigner").field_text("api_key", "..").finish(); }
};

// An exchange body {"code": n, "msg": ".."} with n != 0 is an error.
struct CodeMapper {
    // An empty result means "no error found in the body". That covers text that is not JSON, JSON
    // that is not an object, a missing code, a code that does not read as an integer, and code 0.
    // For example "not here" and {"code":0} give no error, while {"code":10001} gives one that
    // carries 10001.
    static std::optional<ExchangeError> map_error_body(const ErrorHandlerBase&, const RestResponse& response) {
        auto parsed = base::json::parse(response.content);
        if (!parsed || !parsed->is_object() || !parsed->find("code")) return std::nullopt;
        auto code = base::json::read<std::int64_t>(*parsed->find("code"));
        if (!code || *code == 0) return std::nullopt;
        return ExchangeError(Kind::Unknown, "exchange said no", *code);
    }
};

using Client = ExchangeClient<TestSigner, CodeMapper>;

// A local port where nothing listens: connecting to it is refused.
class ClosedPort {
public:
    // The socket is bound but never put into listening state, so a connection attempt is refused
    // at once instead of hanging. Holding the descriptor open keeps the port reserved, so no other
    // server can be given it during the test.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Zero-initialised, so sin_port stays 0, which asks the kernel to choose a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // bind does not report the port it chose, so the address is read back. getsockname takes
        // the length as input and output, so it must hold the buffer's size beforehand.
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Gives the port back, so the object has to live as long as the calls that expect a refusal.
    ~ClosedPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Parameters are a vector of pairs, not a map, so they are added in the order written by the test;
// the expected targets and signatures rely on that order.
boost::urls::url uri_at(std::uint16_t port, std::string path, std::vector<std::pair<std::string, std::string>> query = {}) {
    zv_core::client::UriQueryBuilder builder(path);
    for (const auto& [k, v] : query) builder.add_param(k, v);
    // build_uri is called on an rvalue, so the builder is not to be used again after this line.
    return std::move(builder).build_uri(fmt::format("localhost:{}", port), true);
}

// Groups are function name, body, URI, request id and start time in nanoseconds. The id must be a
// version 4 UUID: the third block starts with 4 and the fourth with 8, 9, a or b. In this regex
// grammar '.' does not match a line break, so a body logged with a raw newline would fail to
// match; "acc-7" is the account name make_client passes.
const std::regex request_record(
    R"(REQUEST: \[(\w+)\] on acc-7, with body: (.*), uri: (\S+), request_id: ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}) at (\d+))");
// The id is matched loosely here, because tests compare it with the id of the request record,
// whose shape is checked strictly. The duration may carry a minus sign, so a negative value still
// parses and is left for the test's own comparison to reject.
const std::regex response_record(
    R"(RESPONSE: \[(\w+)\] on acc-7, (status: .*), \| params (.*), request_id: ([0-9a-f-]{36}) at (\d+) took (-?\d+)ns)");

// Members follow the order of the regex groups, since request_records fills the struct by
// position.
struct RequestRecord {
    std::string fn_name, body, uri, id;
    std::int64_t start_ns;
};
// Also filled by position. The response member holds everything from "status:" up to the
// parameters, and took_ns is expected to equal at_ns minus the request's start_ns.
struct ResponseRecord {
    std::string fn_name, response, params, id;
    std::int64_t at_ns, took_ns;
};

class RestClientTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so it takes effect before any
    // client is created.
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    // Throws when the client cannot be built, which fails the test with the error's debug text
    // instead of dereferencing an empty result. Tests that expect construction to fail must
    // therefore call Client::create themselves.
    static Client make_client(RestClientOptions options = {}, TestSigner signer = {},
                              Exchange exchange = Exchange::BybitLinear) {
        options.http.connect_to = zv_core::client::ConnectToMap{};  // ignore the caller's environment
        // The account name has to stay "acc-7", or neither log pattern matches.
        auto client = Client::create(Client::ErrorHandler(false, "acc-7", exchange), std::move(signer), options);
        if (!client) throw std::runtime_error(client.error().debug());
        return std::move(*client);
    }

    // Tasks do nothing until they are run here. The tests often pass a temporary URI inside the
    // same expression; it lives until the full expression ends, which is after the task has
    // finished.
    RestResult run(Task<RestResult> task) { return runner_.run(std::move(task)); }

    /// The call of `method` without a body or extra headers.
    static Task<RestResult> send(const Client& client, HttpMethod method, const boost::urls::url& uri,
                                 std::string_view fn_name) {
        // Delete is handled by the default branch, so the function returns on every path; a new
        // enumerator would silently be sent as a DELETE. The returned task has not started, so
        // callers keep the client and the URI alive until it has run.
        switch (method) {
            case HttpMethod::Get: return client.get(uri, no_body, std::nullopt, fn_name, "");
            case HttpMethod::Post: return client.post(uri, no_body, std::nullopt, fn_name, "");
            case HttpMethod::Put: return client.put(uri, no_body, std::nullopt, fn_name, "");
            case HttpMethod::Patch: return client.patch(uri, no_body, std::nullopt, fn_name, "");
            default: return client.delete_(uri, no_body, std::nullopt, fn_name, "");
        }
    }

    // Messages without the prefix are skipped, so response records under the same target do not
    // disturb the count. A message that has the prefix but not the full form fails the test and is
    // left out of the result.
    std::vector<RequestRecord> request_records() {
        std::vector<RequestRecord> out;
        for (const auto& message : capture_->messages(log_target)) {
            std::smatch m;
            if (message.rfind("REQUEST: [", 0) != 0) continue;
            EXPECT_TRUE(std::regex_match(message, m, request_record)) << message;
            // A failed match leaves m empty. The groups are copied into strings at this point
            // because smatch only holds iterators into the message.
            if (!m.empty()) out.push_back({m[1], m[2], m[3], m[4], std::stoll(m[5])});
        }
        return out;
    }
    // Works like request_records for the other prefix. The records come in log order, which for
    // concurrent calls need not be the order in which the calls were written.
    std::vector<ResponseRecord> response_records() {
        std::vector<ResponseRecord> out;
        for (const auto& message : capture_->messages(log_target)) {
            std::smatch m;
            if (message.rfind("RESPONSE: [", 0) != 0) continue;
            EXPECT_TRUE(std::regex_match(message, m, response_record)) << message;
            if (!m.empty()) out.push_back({m[1], m[2], m[3], m[4], std::stoll(m[5]), std::stoll(m[6])});
        }
        return out;
    }
    // Holds two messages per failed attempt that will be repeated: the failure, then the number of
    // retries remaining.
    std::vector<std::string> warnings() { return capture_->messages(stage_target); }

    korvane_test::AsyncRunner runner_;  // declared first: outlives the clients of a test
    // GoogleTest builds a new fixture object for each test, so each test has a capture of its own.
    base::log::ScopedCapture capture_;
};

// ---- round trips --------------------------------------------------------------------------

TEST_F(RestClientTest, GetRoundTripIsSignedLoggedAndReturnedUnparsed) {
    MockHttpsServer server([](const RecordedRequest&) {
        // The three escaped bytes are one non-ASCII character in UTF-8, which must come back byte
        // for byte.
        MockReply reply = MockReply::text(200, "{\"code\":0,\"result\":[\"\xe2\x82\xac\"]}");
        // The same header name in two spellings must be found by one lookup, with both values kept
        // in the order sent.
        reply.headers = {{"X-Limit", "10"}, {"x-limit", "9"}, {"Content-Type", "application/json"}};
        return reply;
    });
    auto client = make_client();
    auto result = run(client.get(uri_at(server.port(), "/v5/market/tickers", {{"category", "linear"}, {"symbol", "BTCUSDT"}}),
                                 no_body, std::nullopt, "get_tickers", "Get Tickers"));
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->content, "{\"code\":0,\"result\":[\"\xe2\x82\xac\"]}");
    EXPECT_EQ(result->header.get_all("x-limit"), (std::vector<std::string>{"10", "9"}));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto sent = server.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v5/market/tickers?category=linear&symbol=BTCUSDT");
    // Equal to method plus target, so the signature was made over the same encoded query that was
    // sent.
    EXPECT_EQ(sent.header("x-signed"), "GET/v5/market/tickers?category=linear&symbol=BTCUSDT");
    EXPECT_EQ(sent.header("connection"), "keep-alive");
    // A GET without a body sends no length header at all, not a length of 0.
    EXPECT_EQ(sent.header("content-length"), std::nullopt);
    EXPECT_EQ(sent.body, "");

    auto requests = request_records();
    auto responses = response_records();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(requests[0].fn_name, "get_tickers");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].uri, "/v5/market/tickers");  // the path only
    EXPECT_EQ(responses[0].fn_name, "get_tickers");
    EXPECT_EQ(responses[0].response, result->to_string());
    EXPECT_EQ(responses[0].params, "Get Tickers");
    EXPECT_EQ(responses[0].id, requests[0].id);
    // The duration is derived from the two logged times, so the three numbers must agree exactly
    // and not just roughly.
    EXPECT_EQ(responses[0].took_ns, responses[0].at_ns - requests[0].start_ns);
    EXPECT_GT(responses[0].took_ns, 0);
}

TEST_F(RestClientTest, BodyMethodsSendTheirPayloadAsCompactJson) {
    MockHttpsServer server([](const RecordedRequest&) { return MockReply::text(200, "{}"); });
    auto client = make_client();
    // Payload is an ordered map, so "qty" is written before "side" whatever the order here. The
    // quote and the newline inside the value check the escaping: the JSON text is 30 bytes long,
    // with each of the two characters written as a backslash pair.
    const Payload order = {{"side", base::json::Value("Buy")}, {"qty", base::json::Value("0.5\"\n")}};
    const std::string order_json = "{\"qty\":\"0.5\\\"\\n\",\"side\":\"Buy\"}";
    struct Case {
        HttpMethod method;
        bool with_payload;
    };
    const std::vector<Case> cases = {{HttpMethod::Post, true},  {HttpMethod::Put, true},    {HttpMethod::Patch, true},
                                     {HttpMethod::Delete, true}, {HttpMethod::Post, false}, {HttpMethod::Delete, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", as_str(c.method), c.with_payload));
        capture_->clear();
        const auto uri = uri_at(server.port(), "/v5/order/create");
        const auto body = c.with_payload ? std::optional<Payload>(order) : std::nullopt;
        const ExtraHeaders extra = {{"referer", "korvane"}};
        // An ordinary lambda that returns the client's task, not a coroutine itself. The task is
        // run within the same loop pass, while uri, body and extra still exist.
        auto call = [&]() -> Task<RestResult> {
            switch (c.method) {
                case HttpMethod::Post: return client.post(uri, body, extra, "place_order", "Place order");
                case HttpMethod::Put: return client.put(uri, body, extra, "place_order", "Place order");
                case HttpMethod::Patch: return client.patch(uri, body, extra, "place_order", "Place order");
                default: return client.delete_(uri, body, extra, "place_order", "Place order");
            }
        };
        ASSERT_TRUE(run(call()));
        const auto sent = server.requests().back();
        const std::string expected_body = c.with_payload ? order_json : "";
        EXPECT_EQ(sent.method, as_str(c.method));
        EXPECT_EQ(sent.body, expected_body);
        // The length header is only checked for cases with a payload; the cases without one make
        // no claim about it.
        if (c.with_payload) {
            EXPECT_EQ(sent.header("content-length"), std::to_string(expected_body.size()));
        }
        // With no query, the '?' stands directly before the body, or ends the text when there is
        // no body.
        EXPECT_EQ(sent.header("x-signed"), fmt::format("{}/v5/order/create?{}", as_str(c.method), expected_body));
        EXPECT_EQ(sent.header("referer"), "korvane");
        auto records = request_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].body, expected_body);
    }
}

// Status and body each can make a call fail: 429 fails although its body has code 0, and 200 fails
// because its body has code 10001. A 404 that carries no exchange code is returned to the caller
// as a plain response.
TEST_F(RestClientTest, EveryStatusIsClassifiedAndNeverRetried) {
    struct Case {
        unsigned status;
        std::string body;
        // Empty when the call is expected to return a response and not an error.
        std::optional<Kind> kind;
        std::optional<std::string> reply;  // what a refusal says the exchange answered
    };
    const std::vector<Case> cases = {
        {200, "{\"code\":0}", std::nullopt, std::nullopt},
        {404, "not here", std::nullopt, std::nullopt},
        {429, "{\"code\":0}", Kind::RateLimit, "429 Too Many Requests to GET /x"},
        {401, "bad key", Kind::Authentication, "401 Unauthorized to GET /x"},
        {503, "", Kind::ServiceUnavailable, "503 Service Unavailable to GET /x"},
        {200, "{\"code\":10001}", Kind::Unknown, std::nullopt},  // a success's status says nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        capture_->clear();
        MockHttpsServer server([&](const RecordedRequest&) { return MockReply::text(c.status, c.body); });
        auto client = make_client();
        auto result = run(client.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", "Get x"));
        if (c.kind) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error_type.kind(), *c.kind);
            EXPECT_EQ(result.error().reply, c.reply);
            if (c.reply) {
                // For the 429 case the text must end in " (the exchange answered 429 Too Many
                // Requests to GET /x)".
                EXPECT_TRUE(result.error().to_string().ends_with(" (the exchange answered " + *c.reply + ")"))
                    << result.error().to_string();
            }
        } else {
            ASSERT_TRUE(result) << result.error().debug();
            EXPECT_EQ(result->status, c.status);
        }
        // One request per case, so an answer that arrived is final, even a 429 or 503 to a GET,
        // which would be repeated after a transport failure.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(request_records().size(), 1u);
        ASSERT_EQ(response_records().size(), 1u);  // logged before it is classified
        // rfind with position 0 can only match at the start, so this is a prefix test: the 404
        // case must begin with "status: 404, content: not here".
        EXPECT_EQ(response_records()[0].response.rfind(fmt::format("status: {}, content: {}", c.status, c.body), 0), 0u);
        EXPECT_TRUE(warnings().empty());
    }
}

TEST_F(RestClientTest, RequestsShareOneKeepAliveConnection) {
    MockHttpsServer server;
    auto client = make_client();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(run(client.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", "")));
    // The three calls run one after another, so each can reuse the connection the previous one
    // left open.
    EXPECT_EQ(server.connections_accepted(), 1u);
    // The server counts a response once its write completes, which may be after the client read it.
    EXPECT_TRUE(server.wait_until([](const MockHttpsServer& s) { return s.requests_served() == 3u; }));
    // Another client keeps a pool of its own.
    auto other = make_client();
    ASSERT_TRUE(run(other.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", "")));
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(RestClientTest, NothingHappensUntilTheCallIsAwaited) {
    MockHttpsServer server;
    TestSigner signer;
    // Taken before the signer is handed over; both copies point to the same counter.
    auto calls = signer.calls;
    auto client = make_client({}, signer);
    {
        // The task is created and destroyed in this scope without being run. Signing, logging and
        // connecting must all happen inside the task for the three checks below to hold.
        auto dropped = client.post(uri_at(server.port(), "/x"), std::optional<Payload>(Payload{}), std::nullopt, "place_order", "");
    }
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(capture_->entries().empty());
    EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(RestClientTest, ConcurrentCallsHaveTheirOwnRequestIds) {
    using namespace boost::asio::experimental::awaitable_operators;
    MockHttpsServer server;
    auto client = make_client();
    auto both = [&]() -> Task<RestResult> {
        // The && operator runs both calls at the same time and yields both results once they are
        // done.
        auto [a, b] = co_await (client.get(uri_at(server.port(), "/a"), no_body, std::nullopt, "get_a", "") &&
                                client.get(uri_at(server.port(), "/b"), no_body, std::nullopt, "get_b", ""));
        // Folds two results into one: if a succeeded the outcome is b's, otherwise it is a's
        // failure. The combined result is therefore a success only when both calls succeeded.
        co_return a ? std::move(b) : std::move(a);
    };
    ASSERT_TRUE(run(both()));
    auto responses = response_records();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_NE(responses[0].id, responses[1].id);
}

// ---- retries ------------------------------------------------------------------------------

TEST_F(RestClientTest, TransportFailuresAreRetriedFiveTimesThenSend) {
    ClosedPort closed;
    MockHttpsServer dropping([](const RecordedRequest&) { return MockReply::dropped(); });
    struct Case {
        HttpMethod method;
        std::uint16_t port;
        std::size_t attempts;  // a body method is sent again only when it never left
        std::string cause;
    };
    // On the closed port no request leaves, so POST and DELETE get five attempts like GET. The
    // dropping server receives the request and then closes, so the failure shows up while reading;
    // only GET is repeated then, because the other methods might already have taken effect.
    const std::vector<Case> cases = {
        {HttpMethod::Get, closed.port(), 5, "Connect: "},      {HttpMethod::Post, closed.port(), 5, "Connect: "},
        {HttpMethod::Delete, closed.port(), 5, "Connect: "},   {HttpMethod::Get, dropping.port(), 5, "Read: "},
        {HttpMethod::Post, dropping.port(), 1, "Read: "},      {HttpMethod::Put, dropping.port(), 1, "Read: "},
        {HttpMethod::Patch, dropping.port(), 1, "Read: "},     {HttpMethod::Delete, dropping.port(), 1, "Read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} port {}", as_str(c.method), c.port));
        capture_->clear();
        TestSigner signer;
        auto calls = signer.calls;
        auto client = make_client({}, signer);
        // The dropping server is shared by all cases and keeps its list, so each case counts from
        // where the last one stopped.
        const auto before = dropping.requests().size();
        const auto uri = uri_at(c.port, "/v5/order/cancel");
        auto result = run(send(client, c.method, uri, "cancel_order"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_type.kind(), Kind::Send);
        EXPECT_EQ(result.error().code, std::nullopt);

        auto records = request_records();
        ASSERT_EQ(records.size(), c.attempts);
        EXPECT_EQ(*calls, static_cast<int>(c.attempts));  // signed anew for every attempt
        // The id and start time belong to the call, not to the attempt, so all records of one call
        // can be tied together in the log.
        for (const auto& r : records) {
            EXPECT_EQ(r.id, records[0].id);
            EXPECT_EQ(r.start_ns, records[0].start_ns);
        }
        const std::string prefix =
            fmt::format("Unable to send {} request, request_id: {}: {}", as_str(c.method), records[0].id, c.cause);
        EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
        EXPECT_TRUE(response_records().empty());
        if (c.port == dropping.port()) {
            EXPECT_EQ(dropping.requests().size() - before, c.attempts);
        }

        std::vector<std::string> expected_warnings;
        // Five attempts give left = 4, 3, 2, 1, so four pairs of warnings, as the last failure is
        // returned instead of warned about. One attempt makes the condition left > 4, so no
        // warning is expected.
        for (std::size_t left = 4; left > 5 - c.attempts; --left) {
            // Stepping back by the cause's length makes the text start at the cause, for example
            // at "Connect: ". This relies on each attempt failing with the same text as the last
            // one, whose message is the one returned.
            expected_warnings.push_back("REQUEST: [cancel_order] Failed to send request: " +
                                        result.error().message.substr(prefix.size() - c.cause.size()));
            expected_warnings.push_back(fmt::format("REQUEST: [cancel_order] {} retries remaining", left));
        }
        EXPECT_EQ(warnings(), expected_warnings);
    }
}

// Compares the source lines recorded with the warnings, so it fails if the methods are made to
// share one logging statement, or if the two statements of a pair are no longer on neighbouring
// lines.
TEST_F(RestClientTest, EachMethodWarnsFromItsOwnPairOfLines) {
    ClosedPort closed;
    auto client = make_client();
    const auto uri = uri_at(closed.port(), "/x");
    std::map<std::uint32_t, HttpMethod> owner_of_line;
    for (HttpMethod method : {HttpMethod::Get, HttpMethod::Put, HttpMethod::Post, HttpMethod::Delete, HttpMethod::Patch}) {
        SCOPED_TRACE(as_str(method));
        capture_->clear();
        ASSERT_FALSE(run(send(client, method, uri, "f")));
        std::vector<base::log::CaptureSink::Entry> stage;
        for (auto& entry : capture_->entries())
            if (entry.target == stage_target) stage.push_back(entry);
        // Five refused attempts warn four times with two messages each.
        ASSERT_EQ(stage.size(), 8u);
        for (std::size_t i = 0; i < stage.size(); i += 2) {
            EXPECT_EQ(stage[i].level, base::log::Level::Warn);
            EXPECT_EQ(stage[i].message.rfind("REQUEST: [f] Failed to send request: ", 0), 0u);
            // The step is 2, so i = 0 gives 4 retries remaining and i = 6 gives 1.
            EXPECT_EQ(stage[i + 1].message, fmt::format("REQUEST: [f] {} retries remaining", 4 - i / 2));
            EXPECT_EQ(stage[i].line, stage[0].line);  // one pair per method, the retry warning next
            EXPECT_EQ(stage[i + 1].line, stage[0].line + 1);
            EXPECT_EQ(stage[i].file, stage[0].file);
        }
        for (std::uint32_t line : {stage[0].line, stage[1].line}) {
            // emplace does not overwrite: if the line is already taken, fresh is false and the
            // iterator names the method that claimed it first.
            auto [it, fresh] = owner_of_line.emplace(line, method);
            EXPECT_TRUE(fresh) << "line " << line << " already warns for " << as_str(it->second);
        }
    }
}

TEST_F(RestClientTest, RetriedRequestSucceedsWithAFreshSignature) {
    std::atomic<int> seen{0};
    MockHttpsServer server([&](const RecordedRequest&) {
        // The first two requests are dropped and the third is answered, so the call succeeds with
        // retries to spare.
        return ++seen <= 2 ? MockReply::dropped() : MockReply::text(200, "{}");
    });
    auto client = make_client();
    ASSERT_TRUE(run(client.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", "")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].header("x-attempt"), "3");
    const auto w = warnings();
    // Two failed attempts with two warnings each; the odd positions hold the remaining counts.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1], "REQUEST: [get_x] 4 retries remaining");
    EXPECT_EQ(w[3], "REQUEST: [get_x] 3 retries remaining");
    // A request is recorded for each attempt, a response only for the one that was answered.
    EXPECT_EQ(request_records().size(), 3u);
    EXPECT_EQ(response_records().size(), 1u);
}

// ---- time-out and body reading --------------------------------------------------------------

TEST_F(RestClientTest, StalledExchangeTimesOutWithTheMethodsText) {
    MockHttpsServer server([](const RecordedRequest&) { return MockReply::stalled(); });
    RestClientOptions options;
    options.request_timeout = 500ms;
    auto client = make_client(options);
    const auto uri = uri_at(server.port(), "/x");
    auto get = run(client.get(uri, no_body, std::nullopt, "get_x", ""));
    auto post = run(client.post(uri, no_body, std::nullopt, "place_order", ""));
    ASSERT_FALSE(get);
    ASSERT_FALSE(post);
    // The two texts differ only in their first letter: GET reports "Request", POST "request".
    // Whole errors are compared, so the wording has to match to the letter.
    ExchangeError get_timed_out(Kind::Timeout, "Request timed out in 500ms", std::nullopt);
    ExchangeError post_timed_out(Kind::Timeout, "request timed out in 500ms", std::nullopt);
    // Both were written before their time ran out.
    get_timed_out.delivery = post_timed_out.delivery = zv_core::Delivery::Unanswered;
    EXPECT_EQ(get.error(), get_timed_out);
    EXPECT_EQ(post.error(), post_timed_out);
    // One request per call: running out of time ends even a GET without another attempt.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(request_records().size(), 2u);
    EXPECT_TRUE(response_records().empty());
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(RestClientTest, TimeOutStopsFurtherAttempts) {
    ClosedPort closed;
    RestClientOptions options;
    options.request_timeout = 300ms;
    // Far longer than the time-out, so the limit must expire during the pause after the first
    // refusal. This shows that the limit covers the whole call, pauses included, and does not
    // start afresh for each attempt.
    options.retry_pause = 5s;
    auto client = make_client(options);
    auto result = run(client.get(uri_at(closed.port(), "/x"), no_body, std::nullopt, "get_x", ""));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Request timed out in 300ms");
    EXPECT_EQ(request_records().size(), 1u);  // the pause was cut short, no second attempt
    // Both warnings are logged before the pause begins, so they are there although the announced
    // retry does not take place.
    EXPECT_EQ(warnings().size(), 2u);
}

// The answer's body is read inside the request's time-out, each pause of it under the
// inactivity limit too: a body that comes whole in time is read; one that pauses too long, or
// drops, fails reading; one whose pieces come in time but whose whole outlasts the request's
// time-out ends with it.
TEST_F(RestClientTest, BodyIsReadInsideTheTimeOutUnderAnInactivityLimit) {
    const std::string body = "{\"code\":0,\"list\":[1,2,3,4,5,6,7,8]}";
    struct Case {
        std::chrono::milliseconds pause;  // between body pieces
        std::optional<std::size_t> cut_at;
        bool succeeds;
        std::string failure_part;
        // The default lets most cases leave the value out; only the last one sets a shorter limit.
        std::chrono::milliseconds request_timeout = 3s;
    };
    const std::vector<Case> cases = {
        {60ms, std::nullopt, true, ""},                // 0.6 s in all, inside the time-out: read
        {1000ms, std::nullopt, false, "Timeout: "},    // a pause longer than the inactivity limit
        {0ms, 10, false, "Read: "},                    // the connection drops in the middle
        {60ms, std::nullopt, false, "", 300ms},        // 0.6 s in all, past the 300 ms time-out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pause.count());
        capture_->clear();
        MockHttpsServer server([&](const RecordedRequest&) {
            MockReply reply = MockReply::text(200, body);
            // The 35-byte body goes out in nine pieces of at most 4 bytes. Pauses of 60 ms between
            // them add up to about half a second: inside 3 s but past 300 ms, while each stays
            // under the 400 ms inactivity limit.
            reply.trickle_bytes = c.pause.count() ? 4 : 0;
            reply.trickle_pause = c.pause;
            reply.cut_body_at = c.cut_at;
            return reply;
        });
        RestClientOptions options;
        options.request_timeout = c.request_timeout;
        options.http.body_idle_timeout = 400ms;
        auto client = make_client(options);
        auto result = run(client.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", ""));
        // Once an answer has begun, a failure to read its body does not cause a second request,
        // not even for a GET.
        EXPECT_EQ(server.requests().size(), 1u);
        if (c.succeeds) {
            ASSERT_TRUE(result) << result.error().debug();
            EXPECT_EQ(result->content, body);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().delivery, zv_core::Delivery::Unanswered);
        // An empty failure_part in a failing case stands for the request's own time-out, which has
        // a different error kind and no request id in its text.
        if (c.failure_part.empty()) {
            EXPECT_EQ(result.error().error_type.kind(), Kind::Timeout);
            EXPECT_EQ(result.error().message, "Request timed out in 300ms");
            EXPECT_TRUE(response_records().empty());
            continue;
        }
        // A pause beyond the inactivity limit counts as a failed read, so its kind is ParsingError
        // and only the message says "Timeout: ".
        EXPECT_EQ(result.error().error_type.kind(), Kind::ParsingError);
        const auto id = request_records().at(0).id;
        EXPECT_EQ(result.error().message.rfind(
                      fmt::format("Unable to convert response body to bytes, request_id: {}: {}", id, c.failure_part), 0),
                  0u)
            << result.error().message;
        EXPECT_TRUE(response_records().empty());
    }
}

TEST_F(RestClientTest, NonUtf8BodyIsAParsingError) {
    // The explicit length of 6 keeps the zero byte, where a plain C string would end. The five
    // bytes before 0xff are valid UTF-8, hence valid_up_to 5, and the one invalid byte gives the
    // error length of 1.
    MockHttpsServer server([](const RecordedRequest&) { return MockReply::text(200, std::string("ok\"\n\0\xff", 6)); });
    auto client = make_client();
    auto result = run(client.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", ""));
    ASSERT_FALSE(result);
    const auto id = request_records().at(0).id;
    EXPECT_EQ(result.error(),
              ExchangeError(Kind::ParsingError,
                            "Unable to convert response content from utf8: b\"ok\\\"\\n\\0\\xff\", request_id: " + id +
                                ": Utf8Error { valid_up_to: 5, error_len: Some(1) }",
                            std::nullopt));
    EXPECT_TRUE(response_records().empty());
}

TEST_F(RestClientTest, CredentialResponsesAreLoggedWithoutContent) {
    MockHttpsServer server([](const RecordedRequest&) { return MockReply::text(200, "{\"listenKey\":\"LK-SECRET\"}"); });
    auto client = make_client();
    auto result = run(client.post(uri_at(server.port(), "/fapi/v1/listenKey"), no_body, std::nullopt, "login", ""));
    ASSERT_TRUE(result);
    // The caller still receives the full content; only the logged form is emptied.
    EXPECT_EQ(result->content, "{\"listenKey\":\"LK-SECRET\"}");
    auto responses = response_records();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].response.rfind("status: 200, content: , header: {", 0), 0u);
    EXPECT_FALSE(capture_->contains("LK-SECRET"));
}

// ---- requests that cannot go out ------------------------------------------------------------

TEST_F(RestClientTest, RefusedHeaderValueStopsTheRequestBeforeAnythingIsSent) {
    MockHttpsServer server;
    TestSigner signer;
    // Written out unchanged, the line break would end this header and start another one, so the
    // value must be refused before it reaches the connection.
    signer.api_key = "key\r\nX-Injected: 1";
    auto client = make_client({}, signer);
    for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete}) {
        SCOPED_TRACE(as_str(method));
        const auto uri = uri_at(server.port(), "/x");
        // The refusal is not returned as a RestResult: it is thrown as a Defect and passes through
        // run to the caller.
        try {
            (void)run(send(client, method, uri, "place_order"));
            ADD_FAILURE() << "expected a stop";
        } catch (const base::Defect& stop) {
            const std::string text = stop.what();
            // The doubled braces are fmt's escape, so the pattern reads [0-9a-f-]{36}, the length
            // of a request id.
            EXPECT_TRUE(std::regex_match(
                text, std::regex(fmt::format("Error during creation of http {} request [0-9a-f-]{{36}}: invalid value for "
                                             "header \"x-api-key\".*",
                                             as_str(method)))))
                << text;
            // The message names the header but must not repeat its value, which here is a key.
            EXPECT_EQ(text.find("X-Injected"), std::string::npos);
        }
    }
    EXPECT_EQ(server.connections_accepted(), 0u);
    // The stop comes before the request is recorded, so the log does not claim a request that did
    // not go out.
    EXPECT_TRUE(request_records().empty());
    // The same runner and server still serve a sound client.
    auto sound = make_client();
    EXPECT_TRUE(run(sound.get(uri_at(server.port(), "/x"), no_body, std::nullopt, "get_x", "")));
}

TEST_F(RestClientTest, PlainHttpAddressFailsWithoutConnecting) {
    MockHttpsServer plain([](const RecordedRequest&) { return MockReply::text(200, "{}"); }, {.tls = false});
    auto client = make_client();
    // Uses the server's own URL because the scheme matters here, and the other tests build theirs
    // through uri_at.
    auto result = run(client.get(boost::urls::url(plain.url("/x")), no_body, std::nullopt, "get_x", ""));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_type.kind(), Kind::Send);
    EXPECT_NE(result.error().message.find("InvalidRequest: unsupported URL scheme \"http\""), std::string::npos);
    // The scheme is refused before a connection is opened, although a server is listening at that
    // address.
    EXPECT_EQ(plain.connections_accepted(), 0u);
}

// ---- the client record ----------------------------------------------------------------------

TEST_F(RestClientTest, DebugFormShowsNoSecret) {
    auto client = make_client();
    // The signer's part comes from TestSigner::debug, which prints a fixed ".." for the key and
    // leaves out the secret field altogether.
    EXPECT_EQ(client.debug(),
              "ExchangeClient { client: Client, error_handler: ExchangeErrorHandler, headers_builder: TestSigner { api_key: .. } }");
}

TEST_F(RestClientTest, UnreadableRootCertificatesFailConstruction) {
    const char* previous = std::getenv("SSL_CERT_FILE");
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved = previous ? previous : "";
    ::setenv("SSL_CERT_FILE", "/nonexistent/korvane-roots.pem", 1);
    // Calls create directly, since make_client would throw on the failure this test wants to
    // inspect.
    auto client = Client::create(Client::ErrorHandler(false, "acc-7", Exchange::BybitLinear), TestSigner{});
    // The environment is restored before the first assertion: a failing ASSERT returns from the
    // test at once, and later tests would then inherit the bad path.
    if (previous) ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "Unable to build the REST client's HTTP client");
    // Fatal if empty, because the next check reads the first cause.
    ASSERT_FALSE(client.error().causes().empty());
    EXPECT_NE(client.error().causes()[0].find("/nonexistent/korvane-roots.pem"), std::string::npos)
        << client.error().debug();
}

}  // namespace
