#include "korvane/runtime/runtime.hpp"

#include <any>

#include "base/log.hpp"
#include "korvane/datasource/topic.hpp"
#include "korvane/runtime/exchange_keys.hpp"
#include "korvane/strategy/backtest_strategy.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/simulated/bybit_symbol_info.hpp"
#include "korvane/trader/simulated/local_trader.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Note for coroutines here: g++ 12 destroys braced temporaries of an awaited expression twice,
// so every awaited call gets its arguments from named values.

namespace korvane::runtime {

namespace broadcast = base::async::broadcast;
using base::Outcome;
using base::async::Task;
using Mode = RuntimeModeConfig::Mode;

namespace {

// The data service's self-reconnecting live stream as the live run reads it.
class DataServiceFeed final : public LiveFeed {
public:
    explicit DataServiceFeed(datasource::LiveTopicStream stream) : stream_(std::move(stream)) {}
    Task<std::optional<TopicMessage>> next() override { return stream_.next(); }

private:
    datasource::LiveTopicStream stream_;
};

}  // namespace

RuntimeServices RuntimeServices::defaults() {
    RuntimeServices services;
    services.fetch_candles = &datasource::DataSourceClient::fetch_historical_candles;
    services.fetch_candle_rows = &datasource::DataSourceClient::fetch_historical_candle_rows;
    services.fetch_data = &datasource::DataSourceClient::fetch_historical_data;
    services.live_feed = [](std::string api_key, std::string api_secret,
                            std::vector<std::string> topics) -> Task<Outcome<std::unique_ptr<LiveFeed>>> {
        datasource::LiveStreamOptions options;  // named: see RestClientOptions
        auto opened = co_await datasource::DataSourceClient::open_live_stream(std::move(api_key), std::move(api_secret),
                                                                              std::move(topics), std::move(options));
        if (!opened) co_return base::fail(opened.error().into_error());
        std::unique_ptr<LiveFeed> feed = std::make_unique<DataServiceFeed>(std::move(*opened));
        co_return feed;
    };
    services.exchange_trader = [](std::vector<zv_core::ExchangeCredentials> credentials,
                                  zv_exchanges::client::SharedCache cache,
                                  LiveStrategyParams params) -> Task<Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        auto pending = trader::ExchangeTrader::create(std::move(cache), std::move(credentials), std::move(params),
                                                      trader::default_exchange_connectors());
        auto created = co_await std::move(pending);
        if (!created) co_return base::fail(std::move(created).error());
        co_return std::unique_ptr<trader::StatefulTrader>(std::move(*created));
    };
    return services;
}

Runtime::Runtime(Parts parts)
    : mode_config_(std::move(parts.mode_config)),
      handler_(std::move(parts.handler)),
      stop_receiver_(std::move(parts.stop_receiver)),
      // Kept only to subscribe each run: they hold no value back.
      order_updates_(std::move(parts.order_updates).idle()),
      opened_trades_(std::move(parts.opened_trades).idle()),
      active_orders_(std::move(parts.active_orders).idle()),
      request_receiver_(std::move(parts.request_receiver)),
      request_sender_(std::move(parts.request_sender)),
      services_(std::move(parts.services)),
      strategy_cell_(std::move(parts.strategy_cell)) {}

namespace {

struct Subscriptions {
    trader::Stream<zv_core::UnifiedOrderUpdate> order_updates;
    trader::Stream<trader::Trade> opened_trades;
    trader::Stream<std::vector<trader::ActiveOrder>> active_orders;
};

Task<Outcome<Subscriptions>> subscribe(trader::StatefulTrader& trader, const base::async::StopReceiver& stop) {
    // The simulated trader's order updates and trades are read from its own channels, with no
    // forwarding task between: a replay can then tell when every event so far reached its hook.
    auto concrete = trader.as_any_mut();
    if (auto* local = std::any_cast<trader::LocalTrader*>(&concrete)) {
        auto active_orders = co_await trader.subscribe_active_order_interval(stop);
        if (!active_orders) co_return base::fail(std::move(active_orders).error());
        co_return Subscriptions{(*local)->watch_order_updates(), (*local)->watch_trades(), std::move(*active_orders)};
    }
    // Order updates first: they open the exchanges' streams, the likeliest to fail.
    auto order_updates = co_await trader.subscribe_order_update(stop);
    if (!order_updates) co_return base::fail(std::move(order_updates).error());
    auto opened_trades = co_await trader.subscribe_trade(stop);
    if (!opened_trades) co_return base::fail(std::move(opened_trades).error());
    auto active_orders = co_await trader.subscribe_active_order_interval(stop);
    if (!active_orders) co_return base::fail(std::move(active_orders).error());
    co_return Subscriptions{std::move(*order_updates), std::move(*opened_trades), std::move(*active_orders)};
}

Task<Outcome<std::unique_ptr<trader::StatefulTrader>>> backtest_trader(const BacktestStrategyParams& params,
                                                                       const RuntimeServices& services) {
    std::shared_ptr<trader::SymbolInfoSource> symbols = services.symbol_info;
    if (!symbols) {
        auto connecting = trader::BybitLinearSymbolInfo::connect();
        auto connected = co_await std::move(connecting);
        if (!connected) co_return base::fail(std::move(connected).error());
        symbols = std::move(*connected);
    }
    auto pending = trader::LocalTrader::create(params, *symbols);
    auto created = co_await std::move(pending);
    if (!created) co_return base::fail(std::move(created).error());
    co_return std::unique_ptr<trader::StatefulTrader>(std::move(*created));
}

Task<Outcome<std::unique_ptr<trader::StatefulTrader>>> live_trader(Mode mode, const LiveStrategyParams& params,
                                                                   zv_exchanges::client::SharedCache cache,
                                                                   const RuntimeServices& services) {
    // A paper run would trade on the simulated trader, which needs the start date only a
    // backtest has.
    if (mode == Mode::Paper) co_return base::fail(base::Error("Backtest must have start_date"));
    auto credentials = load_exchange_credentials(mode, params.exchange_keys_path);
    if (!credentials) co_return base::fail(std::move(credentials).error());
    if (credentials->empty())
        KV_WARN(kLogTarget,
                "No exchange api credentials were passed in by exchange-keys.json: every order of this run will fail");
    if (!services.exchange_trader) co_return base::fail(base::Error("No exchange trader was given to the runtime"));
    // A live run's candles price one market whatever exchange their topic names: told, once a topic.
    const std::string market = fmt::format("{}", strategy::kLiveCandleMarket);
    for (const auto& topic : params.candle_topics) {
        const auto read = datasource::CandleTopic::read(topic);
        if (!read.venue().empty() && !datasource::venue_names_market(read.venue(), market))
            KV_WARN(kLogTarget,
                    "The candle topic \"{}\" names the exchange \"{}\", but a live run's candles price {} alone: its "
                    "candles are {}'s prices in this run (market orders sized in the quote and closes' checks use them)",
                    topic, read.venue(), market, market);
    }
    auto pending = services.exchange_trader(std::move(*credentials), std::move(cache), params);
    co_return co_await std::move(pending);
}

template <class Handler, class Params>
Task<Outcome<std::unique_ptr<strategy::Strategy>>> build_strategy(Params params,
                                                                  std::unique_ptr<trader::StatefulTrader> trader,
                                                                  strategy::SharedNotification notification) {
    auto pending = notification
                       ? Handler::with_notification(std::move(params), std::move(notification), std::move(trader))
                       : Handler::create(std::move(params), std::move(trader));
    auto built = co_await std::move(pending);
    if (!built) co_return base::fail(std::move(built).error());
    co_return std::unique_ptr<strategy::Strategy>(std::move(*built));
}

}  // namespace

Task<Outcome<std::shared_ptr<Runtime>>> Runtime::connect(RuntimeModeConfig config,
                                                         std::shared_ptr<RuntimeHandler> handler,
                                                         RuntimeServices services) {
    auto channels = strategy_channels();
    auto [stop_tx, stop_rx] = broadcast::channel<base::Unit>(1);
    auto [forwarders_stop_tx, forwarders_stop] = base::async::stop_signal();

    std::unique_ptr<trader::StatefulTrader> trader;
    std::unique_ptr<strategy::Strategy> strategy;
    std::optional<Subscriptions> streams;
    if (const auto* params = config.backtest_params()) {
        auto created = co_await backtest_trader(*params, services);
        if (!created) co_return base::fail(std::move(created).error());
        trader = std::move(*created);
        auto subscribed = co_await subscribe(*trader, forwarders_stop);
        if (!subscribed) co_return base::fail(std::move(subscribed).error());
        streams.emplace(std::move(*subscribed));
        auto built =
            co_await build_strategy<strategy::BacktestStrategy>(*params, std::move(trader), services.notification);
        if (!built) co_return base::fail(std::move(built).error());
        strategy = std::move(*built);
    } else {
        const auto& live = *config.live_params();
        // The run's cache: the exchange clients keep symbol information in it.
        auto cache = zv_exchanges::client::make_in_memory_cache(1'000);
        auto created = co_await live_trader(config.mode, live, std::move(cache), services);
        if (!created) co_return base::fail(std::move(created).error());
        trader = std::move(*created);
        auto subscribed = co_await subscribe(*trader, forwarders_stop);
        if (!subscribed) co_return base::fail(std::move(subscribed).error());
        streams.emplace(std::move(*subscribed));
        auto built = co_await build_strategy<strategy::LiveStrategy>(live, std::move(trader), services.notification);
        if (!built) co_return base::fail(std::move(built).error());
        strategy = std::move(*built);
    }
    if (auto ready = co_await strategy->initialize(); !ready) co_return base::fail(std::move(ready).error());

    RuntimeStop stop{stop_tx, std::move(forwarders_stop_tx)};
    auto cell = make_strategy_cell(std::move(strategy));
    base::async::spawn(handle_strategy_requests(channels.request_rx.resubscribe(), cell, std::move(stop),
                                                channels.response_tx));
    KV_INFO(kLogTarget, "Spawned an async task for handling strategy requests");

    const auto request_limit = services.request_limit;
    Parts parts{std::move(config),
                std::move(handler),
                std::make_shared<base::async::Mutex<broadcast::Receiver<base::Unit>>>(std::move(stop_rx)),
                std::move(streams->order_updates),
                std::move(streams->opened_trades),
                std::move(streams->active_orders),
                std::move(channels.request_rx),
                std::make_shared<const RequestSender>(channels.request_tx, channels.response_rx, request_limit, cell),
                std::move(services),
                std::move(cell)};
    co_return std::make_shared<Runtime>(std::move(parts));
}

Task<void> Runtime::set_param(std::string identifier, std::string value) const {
    auto handler = handler_;
    auto pending = handler->set_param(std::move(identifier), std::move(value));
    (void)co_await std::move(pending);  // the hook reports its own failures
}

Task<Outcome<base::Unit>> Runtime::update_market(CandleUpdate update, Exchange exchange, CurrencyPair symbol) const {
    StrategyRequest request = request::Update{new_request_id(), std::move(update), exchange, std::move(symbol)};
    auto pending = request_sender_->send(std::move(request));
    auto outcome = co_await std::move(pending);
    if (!outcome) co_return base::fail(std::move(outcome).error());
    co_return base::Unit{};
}

Task<Outcome<base::Unit>> Runtime::shutdown_strategy() const { return runtime::shutdown_strategy(*request_sender_); }

Task<Outcome<base::Unit>> Runtime::backtest_complete() const {
    auto pending = handler_->on_backtest_complete(request_sender_);
    co_return co_await std::move(pending);
}

Task<Outcome<trader::Performance>> Runtime::request_performance() const {
    StrategyRequest request = request::WriteBacktestResult{new_request_id()};
    auto pending = request_sender_->send(std::move(request));
    auto outcome = co_await std::move(pending);
    co_return take_answer<response::WriteBacktestResult>(std::move(outcome));
}

}  // namespace korvane::runtime
