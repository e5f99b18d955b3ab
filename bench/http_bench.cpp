// HttpClient against the local mock server: requests per second and latency per request on
// one keep-alive connection, the cost of a fresh TLS connection, and large-body throughput.
#include <benchmark/benchmark.h>

#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

using namespace zv_core::client::http;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;

Request get(const std::string& url) {
    Request r;
    r.url = boost::urls::url(url);
    r.headers = {{"Connection", "keep-alive"}, {"X-BAPI-API-KEY", "bench"}};
    return r;
}

/// Sends GET requests one after another; each iteration is one request and its whole body.
void run_requests(benchmark::State& state, bool tls, std::size_t max_idle, std::size_t body_size) {
    korvane_test::trust_test_ca();
    const std::string body(body_size, 'x');
    MockHttpsServer server([&](const korvane_test::RecordedRequest&) { return MockReply::text(200, body); },
                           {.tls = tls});
    korvane_test::AsyncRunner runner;  // outlives the client
    auto client = HttpClient::create({.max_idle_per_host = max_idle, .connect_to = zv_core::client::ConnectToMap{}});
    if (!client) {
        state.SkipWithError(client.error().message().c_str());
        return;
    }
    const auto url = server.url("/v5/market/tickers?category=linear&symbol=BTCUSDT");
    for (auto _ : state) {
        auto response = runner.run(client->send(get(url)));
        if (!response || response->body.size() != body_size) {
            state.SkipWithError(response ? "short body" : response.error().to_string().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
}

void BM_KeepAliveTls(benchmark::State& state) { run_requests(state, true, 4, 512); }
void BM_KeepAlivePlain(benchmark::State& state) { run_requests(state, false, 4, 512); }
void BM_NewTlsConnectionPerRequest(benchmark::State& state) { run_requests(state, true, 0, 512); }
void BM_LargeBodyTls(benchmark::State& state) { run_requests(state, true, 4, static_cast<std::size_t>(state.range(0))); }

}  // namespace

BENCHMARK(BM_KeepAliveTls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeepAlivePlain)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewTlsConnectionPerRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeBodyTls)->Arg(64 << 10)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
