// The exchange websocket client against the local websocket mock over TLS: messages per second
// read from the connection and fanned out to one and to four subscribers, the latency added
// between the server writing a frame and a subscriber holding the message, and how late the
// heartbeats reach the server, with the scheduler's workers idle and with every one of them
// busy in short handlers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"
#include "support/ws_test_builder.hpp"
#include "zv_core/client/ws/exchange_client.hpp"

namespace {

using namespace zv_core::client::ws;
using korvane_test::TestMessageBuilder;
using korvane_test::WsMockServer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t burst = 2'000;

// A typical private-stream update (~400 bytes).
const std::string update =
    R"({"topic":"order","id":"5923240c6880ab-c59f-420b-9adb-3639adc9dd90","creationTime":1672364262474,"data":[{"symbol":"ETH-30DEC22-1400-C","orderId":"5cf98598-39a7-459e-97bf-76ca765ee020","side":"Sell","orderType":"Market","cancelType":"UNKNOWN","price":"72.5","qty":"1","orderIv":"","timeInForce":"IOC","orderStatus":"Filled","orderLinkId":"","lastPriceOnCreated":"","reduceOnly":false,"leavesQty":"","leavesValue":"","cumExecQty":"1","cumExecValue":"75","avgPrice":"75","blockTradeId":"","positionIdx":0,"cumExecFee":"0.358635","createdTime":"1672364262444","updatedTime":"1672364262457"}]})";

struct Setup {
    explicit Setup(WsMockServer::Responder responder, std::optional<HeartbeatConfig> heartbeat = std::nullopt) {
        korvane_test::trust_test_ca();
        server.set_responder(std::move(responder));
        builder = std::make_shared<TestMessageBuilder>(server.url("/private"));
        ExchangeClientConfig config;
        config.name = "bench";
        config.message_builder = builder;
        config.subscription_config = {RetryConfig{0, std::chrono::seconds(1)}, std::chrono::seconds(10)};  // no wait
        config.heartbeat = heartbeat;
        auto created = scheduler.block_on(ExchangeClient::create(config));
        if (created) client = *created;
        else error = created.error().to_string();
    }
    /// Has the server answer with its responder: one subscription request per call.
    void trigger(int n) {
        SubscriptionMessage request{"t" + std::to_string(n), {"BTC", "USDT"}, {}};
        (void)scheduler.block_on(client->subscribe({request}));
    }

    WsMockServer server;
    std::shared_ptr<TestMessageBuilder> builder;
    base::async::Scheduler scheduler{4};
    std::shared_ptr<ExchangeClient> client;
    std::string error;
};

base::async::Task<void> drain(ExchangeClient::MessageReceiver& rx, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!co_await rx.recv()) co_return;
}

/// Each iteration: the server writes a burst of updates; every subscriber reads all of them.
void BM_FanOut(benchmark::State& state) {
    const auto subscribers = static_cast<std::size_t>(state.range(0));
    Setup setup([](std::size_t, const Message& m) {
        if (m.payload.find("subscribe") == std::string::npos) return std::vector<Message>{};
        return std::vector<Message>(burst, Message::text(update));
    });
    if (!setup.client) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    std::vector<ExchangeClient::MessageReceiver> receivers;
    for (std::size_t i = 0; i < subscribers; ++i) receivers.push_back(setup.client->message_receiver());
    int n = 0;
    for (auto _ : state) {
        std::vector<base::async::JoinHandle<void>> readers;
        for (auto& rx : receivers) readers.push_back(setup.scheduler.spawn(drain(rx, burst)));
        setup.trigger(n++);
        for (auto& reader : readers) setup.scheduler.block_on(reader.join());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * burst * update.size()));
    state.counters["subscribers"] = static_cast<double>(subscribers);
}

/// Each iteration: one frame stamped by the server just before it is written; the time until
/// a subscriber holds it.
void BM_FrameToSubscriberLatency(benchmark::State& state) {
    Setup setup([](std::size_t, const Message& m) {
        if (m.payload.find("subscribe") == std::string::npos) return std::vector<Message>{};
        return std::vector{Message::text(std::to_string(Clock::now().time_since_epoch().count()))};
    });
    if (!setup.client) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    auto rx = setup.client->message_receiver();
    int n = 0;
    for (auto _ : state) {
        setup.trigger(n++);
        auto got = setup.scheduler.block_on(rx.recv());
        const auto received = Clock::now();
        if (!got) {
            state.SkipWithError("the stream ended");
            break;
        }
        const Clock::time_point sent(Clock::duration(std::stoll(got->payload)));
        state.SetIterationTime(std::chrono::duration<double>(received - sent).count());
    }
}

/// A short handler on a worker, again and again until `stop`: keeps every worker busy.
base::async::Task<void> keep_busy(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        const auto until = Clock::now() + std::chrono::microseconds(500);
        while (Clock::now() < until) {
        }
        co_await base::async::sleep(std::chrono::microseconds(1));
    }
}

/// Each iteration: one heartbeat of a 20 ms period; its time is how much longer than the period
/// the server waited for it since the one before. Argument 1 keeps every worker busy meanwhile.
void BM_HeartbeatLateness(benchmark::State& state) {
    constexpr auto period = std::chrono::milliseconds(20);
    std::mutex mutex;
    std::condition_variable beat;
    std::vector<Clock::time_point> beats;
    Setup setup(
        [&](std::size_t, const Message& m) {
            if (m.payload.find("ping") != std::string::npos) {
                std::lock_guard lock(mutex);
                beats.push_back(Clock::now());
                beat.notify_all();
            }
            return std::vector<Message>{};
        },
        HeartbeatConfig{RetryConfig{5, std::chrono::milliseconds(5)}, std::chrono::seconds(10), period});
    if (!setup.client) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::vector<base::async::JoinHandle<void>> load;
    if (state.range(0) == 1)
        for (int i = 0; i < 8; ++i) load.push_back(setup.scheduler.spawn(keep_busy(stop)));
    std::unique_lock lock(mutex);
    beat.wait(lock, [&] { return !beats.empty(); });
    std::size_t seen = beats.size();
    for (auto _ : state) {
        if (!beat.wait_for(lock, std::chrono::seconds(5), [&] { return beats.size() > seen; })) {
            state.SkipWithError("no heartbeat within 5 s");
            break;
        }
        const auto late = beats[seen] - beats[seen - 1] - period;
        ++seen;
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(late).count()));
    }
    lock.unlock();
    stop = true;
    for (auto& handle : load) setup.scheduler.block_on(handle.join());
}

}  // namespace

BENCHMARK(BM_FanOut)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameToSubscriberLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeartbeatLateness)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
