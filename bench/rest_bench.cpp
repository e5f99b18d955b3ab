// ExchangeClient against the local mock server: signed round trips per second on one keep-alive
// connection (next to the bare HTTP client, so the difference is the REST layer's share), eight
// orders from one task and from a task each on a multi-worker scheduler with the connections they
// opened, and the REST layer's own work per request without a network: query building, signing,
// request building, the request and response records and the response handling.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/async/scheduler.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/rest/failures.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace {

using namespace zv_core::client::rest;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using Payload = std::map<std::string, base::json::Value>;

const std::string ticker_body =
    R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[{"symbol":"BTCUSDT","lastPrice":"43251.10",)"
    R"("bid1Price":"43251.00","ask1Price":"43251.20","volume24h":"123456.789","turnover24h":"5333444555.66"}]},)"
    R"("time":1700000000000})";

std::string hmac_sha256_hex(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

// Signs timestamp + key + query or body with HMAC-SHA256, the way most exchanges want it.
struct BenchSigner {
    std::string api_key = "bench-key";
    std::string secret = "bench-secret";

    template <class Body>
    RequestBuilder build_headers(RequestBuilder request, const boost::urls::url& uri, HttpMethod method,
                                 std::optional<Body> body, std::optional<ExtraHeaders>) const {
        const std::string timestamp = "1700000000000";
        std::string payload(uri.encoded_query());
        if constexpr (base::json::Writable<Body>)
            if (method != HttpMethod::Get && body) payload = base::json::to_string(*body);
        request.header("X-BAPI-API-KEY", api_key);
        request.header("X-BAPI-TIMESTAMP", timestamp);
        request.header("X-BAPI-SIGN", hmac_sha256_hex(secret, timestamp + api_key + payload));
        request.header("Content-Type", "application/json");
        return request;
    }
    std::string debug() const { return "BenchSigner"; }
};

struct ZeroCodeMapper {
    static std::optional<zv_core::ExchangeError> map_error_body(const ErrorHandlerBase&, const RestResponse& response) {
        if (response.content.find("\"retCode\":0") != std::string::npos) return std::nullopt;
        return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, "not zero", std::nullopt);
    }
};

using Client = ExchangeClient<BenchSigner, ZeroCodeMapper>;

// Takes every record and drops it, so the records are formatted as in production.
class NullSink : public base::log::Sink {
public:
    bool enabled(base::log::Level, std::string_view) const override { return true; }
    void write(const base::log::Record&) override {}
    base::log::Level max_level() const override { return base::log::Level::Info; }
};

struct LoggingToNull {
    LoggingToNull() : previous(base::log::set_sink(std::make_shared<NullSink>())) {}
    ~LoggingToNull() { base::log::set_sink(previous); }
    std::shared_ptr<base::log::Sink> previous;
};

base::Outcome<Client> new_client() {
    RestClientOptions options;
    options.http.connect_to = zv_core::client::ConnectToMap{};
    return Client::create(Client::ErrorHandler(false, "bench", zv_core::Exchange::BybitLinear), BenchSigner{}, options);
}

const std::string order_reply = R"({"retCode":0,"result":{"orderId":"1321003749386327552"}})";

const Payload limit_order = {{"category", base::json::Value("linear")}, {"symbol", base::json::Value("BTCUSDT")},
                             {"side", base::json::Value("Buy")},        {"orderType", base::json::Value("Limit")},
                             {"qty", base::json::Value("0.001")},       {"price", base::json::Value("43000")}};

boost::urls::url order_uri(std::uint16_t port) {
    zv_core::client::UriQueryBuilder builder("/v5/order/create");
    return std::move(builder).build_uri(fmt::format("localhost:{}", port), true);
}

boost::urls::url ticker_uri(std::uint16_t port) {
    zv_core::client::UriQueryBuilder builder("/v5/market/tickers");
    builder.add_param("category", "linear");
    builder.add_param("symbol", "BTCUSDT");
    return std::move(builder).build_uri(fmt::format("localhost:{}", port), true);
}

void BM_SignedGetRoundTrip(benchmark::State& state) {
    korvane_test::trust_test_ca();
    LoggingToNull logging;
    MockHttpsServer server([](const korvane_test::RecordedRequest&) { return MockReply::text(200, ticker_body); });
    korvane_test::AsyncRunner runner;  // outlives the client
    auto client = new_client();
    if (!client) return state.SkipWithError(client.error().message().c_str());
    const auto uri = ticker_uri(server.port());
    for (auto _ : state) {
        auto result = runner.run(client->get(uri, no_body, std::nullopt, "get_tickers", "Get tickers"));
        if (!result) return state.SkipWithError(result.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
}

void BM_SignedPostRoundTrip(benchmark::State& state) {
    korvane_test::trust_test_ca();
    LoggingToNull logging;
    MockHttpsServer server([](const korvane_test::RecordedRequest&) { return MockReply::text(200, order_reply); });
    korvane_test::AsyncRunner runner;
    auto client = new_client();
    if (!client) return state.SkipWithError(client.error().message().c_str());
    const auto uri = order_uri(server.port());
    for (auto _ : state) {
        auto result = runner.run(client->post(uri, std::optional<Payload>(limit_order), std::nullopt, "place_order", "Place order"));
        if (!result) return state.SkipWithError(result.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

// Eight orders in a row on a 16-worker scheduler, from one long-lived task (as the strategy's
// requests are handled) or each from a task of its own (as each awaited trader call from Python
// is), the scheduler placing each new task on its least busy worker. Each iteration is eight
// orders; "connections" is what the server accepted over the whole run: one keep-alive
// connection serves both ways, the second paying a hop to that connection's worker per request.
void run_orders(benchmark::State& state, bool one_task) {
    korvane_test::trust_test_ca();
    LoggingToNull logging;
    MockHttpsServer server([](const korvane_test::RecordedRequest&) { return MockReply::text(200, order_reply); });
    base::async::Scheduler scheduler(16);
    auto client = new_client();
    if (!client) return state.SkipWithError(client.error().message().c_str());
    const auto uri = order_uri(server.port());
    auto place = [&]() -> base::async::Task<bool> {
        auto result = co_await client->post(uri, std::optional<Payload>(limit_order), std::nullopt, "place_order", "Place order");
        co_return result.has_value();
    };
    constexpr int orders = 8;
    for (auto _ : state) {
        int placed = 0;
        if (one_task) {
            placed = scheduler.block_on([&]() -> base::async::Task<int> {
                int n = 0;
                for (int i = 0; i < orders; ++i) n += co_await place() ? 1 : 0;
                co_return n;
            }());
        } else {
            for (int i = 0; i < orders; ++i) placed += scheduler.block_on(place()) ? 1 : 0;
        }
        if (placed != orders) return state.SkipWithError("an order failed");
    }
    state.SetItemsProcessed(state.iterations() * orders);
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
}

void BM_EightOrdersFromOneTask(benchmark::State& state) { run_orders(state, true); }
void BM_EightOrdersATaskEach(benchmark::State& state) { run_orders(state, false); }

// The same exchange through the bare HTTP client, for comparison with BM_SignedGetRoundTrip.
void BM_BareHttpRoundTrip(benchmark::State& state) {
    korvane_test::trust_test_ca();
    MockHttpsServer server([](const korvane_test::RecordedRequest&) { return MockReply::text(200, ticker_body); });
    korvane_test::AsyncRunner runner;
    auto client = zv_core::client::http::HttpClient::create({.connect_to = zv_core::client::ConnectToMap{}});
    if (!client) return state.SkipWithError(client.error().message().c_str());
    const auto uri = ticker_uri(server.port());
    for (auto _ : state) {
        zv_core::client::http::Request request;
        request.url = uri;
        request.headers = {{"X-BAPI-API-KEY", "bench-key"}, {"connection", "keep-alive"}};
        auto response = runner.run(client->send(std::move(request)));
        if (!response) return state.SkipWithError(response.error().message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

// The REST layer's own work for one signed GET and its response, with no network.
void BM_ClientWorkPerRequest(benchmark::State& state) {
    LoggingToNull logging;
    const BenchSigner signer;
    const ExchangeErrorHandler<ZeroCodeMapper> handler(false, "bench", zv_core::Exchange::BybitLinear);
    const zv_core::client::http::Headers received = {
        {"Content-Type", "application/json"}, {"X-Bapi-Limit", "10"}, {"X-Bapi-Limit-Status", "9"}, {"Traceid", "abc"}};
    for (auto _ : state) {
        const std::int64_t start_ns = utc_now_ns();
        const std::string request_id = base::uuid::new_v4();
        auto uri = ticker_uri(443);
        RequestBuilder builder(HttpMethod::Get);
        builder = signer.build_headers(std::move(builder), uri, HttpMethod::Get, no_body, std::nullopt);
        builder.set_uri(uri);
        builder.header("connection", "keep-alive");
        auto request = std::move(builder).build();
        log_request(handler, "get_tickers", request_id, start_ns, "", uri.encoded_path());

        std::string body = ticker_body;
        if (check_utf8(body)) return state.SkipWithError("not utf-8");
        RestResponse response{200, std::move(body), HeaderMap(received)};
        log_response(handler, "get_tickers", "Get tickers", response, request_id, start_ns);
        auto error = map_error_response(handler, response, "Get tickers", request_id);
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(error);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SignedGetRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignedPostRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightOrdersFromOneTask)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightOrdersATaskEach)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareHttpRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientWorkPerRequest)->Unit(benchmark::kMicrosecond);
