#pragma once
// The runtime: one strategy, its trader behind the strategy request task, and the runs that
// feed it market data and trader events.
//
//     auto runtime = co_await Runtime::connect(config, hooks, services);   // Outcome
//     auto performance = co_await (*runtime)->start();                       // Outcome
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/config/config.hpp"
#include "korvane/runtime/handler.hpp"
#include "korvane/runtime/strategy_requests.hpp"
#include "korvane/runtime/supervision.hpp"
#include "exchanges/connector/client.hpp"
#include "korvane/trader/simulated/local_trader.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace korvane::runtime {

/// One live message of the data service: its topic and its fields.
using TopicMessage = datasource::TopicMessage;

/// The data service's live topics as the live run reads them: an endless stream in which an
/// absent item marks a reconnection.
class LiveFeed {
public:
    virtual ~LiveFeed() = default;
    virtual base::async::Task<std::optional<TopicMessage>> next() = 0;
};

/// What a runtime builds its traders with and reaches the data service through. Every member
/// has a production default; tests replace them.
struct RuntimeServices {
    /// The exchange rules of the simulated trader's symbols; absent: Bybit linear's public
    /// symbol information, fetched when a backtest connects.
    std::shared_ptr<trader::SymbolInfoSource> symbol_info;
    /// The data service's historical candles: (topics, count, start or now, API key, secret).
    std::function<base::async::Task<base::Outcome<datasource::DataMap>>(
        std::vector<std::string> topics, std::uint64_t count, std::optional<base::time::UtcDateTime> start,
        std::string api_key, std::string api_secret)>
        fetch_candles;
    /// The same candles kept compactly as they arrive: a backtest's replay.
    std::function<base::async::Task<base::Outcome<datasource::RowLists>>(
        std::vector<std::string> topics, std::uint64_t count, std::optional<base::time::UtcDateTime> start,
        std::string api_key, std::string api_secret)>
        fetch_candle_rows;
    /// The data service's historical data rows: (topics, API key, secret).
    std::function<base::async::Task<base::Outcome<datasource::DataMap>>(std::vector<std::string> topics,
                                                                        std::string api_key, std::string api_secret)>
        fetch_data;
    /// Opens the live stream of the given topics.
    std::function<base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>>(
        std::string api_key, std::string api_secret, std::vector<std::string> topics)>
        live_feed;
    /// Builds the trader of live runs from the exchange-keys file's credentials and the run's
    /// cache.
    std::function<base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>>(
        std::vector<zv_core::ExchangeCredentials> credentials, zv_exchanges::client::SharedCache cache,
        LiveStrategyParams params)>
        exchange_trader;
    /// Kept by the strategy handler; absent by default.
    strategy::SharedNotification notification;
    /// The current time: the live warm-up's reference time.
    std::function<base::time::UtcDateTime()> now = [] { return base::time::now(); };
    base::async::Duration request_limit = RequestSender::kDefaultLimit;
    /// How long a market-data handler (on_candle_closed, on_datasource_interval) may run.
    base::async::Duration hook_limit = std::chrono::seconds(60);
    base::async::Duration heartbeat_period = kHeartbeatPeriod;

    /// The services of this build: the data service over HTTP(S) (DATASOURCE_RESTFUL_HOST)
    /// and the exchange trader over the connector registry.
    static RuntimeServices defaults();
};

class Runtime {
public:
    template <class T>
    using Task = base::async::Task<T>;

    /// Builds the trader and the strategy handler of the mode, subscribes to the trader's
    /// three streams and starts the strategy request task. Calls no hook.
    static Task<base::Outcome<std::shared_ptr<Runtime>>> connect(
        RuntimeModeConfig config, std::shared_ptr<RuntimeHandler> handler,
        RuntimeServices services = RuntimeServices::defaults());

    /// One run: on_init, the warm-up, then the backtest replay or the live routing beside the
    /// trader event loops, until the first of them ends or the run is stopped. A backtest yields
    /// its performance; a stopped run an empty one. The runtime must outlive the call. Hooks
    /// should honour Asio cancellation: a market-data handler past its limit is cancelled.
    Task<base::Outcome<trader::Performance>> start() const;

    /// Hands a named parameter to the strategy's set_param; its failure is dropped.
    Task<void> set_param(std::string identifier, std::string value) const;

    /// Sends one row of market data to the trader through the request task. Fails only when
    /// the request sender does; the answer itself is not looked at.
    Task<base::Outcome<base::Unit>> update_market(CandleUpdate update, Exchange exchange, CurrencyPair symbol) const;
    /// Asks the request task to end (see shutdown_strategy()).
    Task<base::Outcome<base::Unit>> shutdown_strategy() const;
    /// Calls on_backtest_complete.
    Task<base::Outcome<base::Unit>> backtest_complete() const;
    /// The backtest's performance, asked of the strategy handler.
    Task<base::Outcome<trader::Performance>> request_performance() const;

    const RuntimeModeConfig& mode_config() const { return mode_config_; }
    const StrategyHandle& request_sender() const { return request_sender_; }
    /// The hooks; shared, so calling them does not change the record.
    RuntimeHandler& handler() const { return *handler_; }
    const RuntimeServices& services() const { return services_; }
    /// The strategy handler, shared with the request task.
    const StrategyCell& strategy_cell() const { return strategy_cell_; }

    struct Parts;
    explicit Runtime(Parts parts);

private:
    /// start() from on_init on, its SIGINT watcher in place: `run_stop` fires on the run's stop,
    /// `ending` tells whether an interrupt has ended the run.
    Task<base::Outcome<trader::Performance>> run_watched(base::async::oneshot::Receiver<base::Unit>& run_stop,
                                                         const std::atomic<RunEnding>& ending) const;

    RuntimeModeConfig mode_config_;
    std::shared_ptr<RuntimeHandler> handler_;
    SharedStopReceiver stop_receiver_;
    trader::Stream<zv_core::UnifiedOrderUpdate> order_updates_;
    trader::Stream<trader::Trade> opened_trades_;
    trader::Stream<std::vector<trader::ActiveOrder>> active_orders_;
    base::async::broadcast::Receiver<StrategyRequest> request_receiver_;
    StrategyHandle request_sender_;
    RuntimeServices services_;
    StrategyCell strategy_cell_;
};

struct Runtime::Parts {
    RuntimeModeConfig mode_config;
    std::shared_ptr<RuntimeHandler> handler;
    SharedStopReceiver stop_receiver;
    trader::Stream<zv_core::UnifiedOrderUpdate> order_updates;
    trader::Stream<trader::Trade> opened_trades;
    trader::Stream<std::vector<trader::ActiveOrder>> active_orders;
    base::async::broadcast::Receiver<StrategyRequest> request_receiver;
    StrategyHandle request_sender;
    RuntimeServices services;
    StrategyCell strategy_cell;
};

}  // namespace korvane::runtime
