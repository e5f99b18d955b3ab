#pragma once
// The exchange trader's order streams in this build, and how the reopening ones are opened.
#include <chrono>
#include <functional>

#include "korvane/trader/live/exchange_trader.hpp"
#include "zv_core/client/ws/models.hpp"

namespace korvane::trader {

/// How an order stream (Binance USD-M's and COIN-M's, OKX's) connects, and how each is opened
/// again should its listener end while the trader holds it: after `first_reopen_wait`, twice as
/// long after each failure or early end, up to `longest_reopen_wait`; the first wait again once
/// an opening delivered an update or stayed up for `reconnect.proving_time`, as read from `clock`.
struct OrderStreamOptions {
    zv_core::client::ws::ReconnectConfig reconnect{};
    std::chrono::milliseconds first_reopen_wait{std::chrono::seconds(1)};
    std::chrono::milliseconds longest_reopen_wait{std::chrono::seconds(60)};
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};
using BinanceOrderStreamOptions = OrderStreamOptions;

/// Opens Bybit's private order streams, the user-data streams of Binance USD-M and COIN-M and
/// OKX's order channels (the last two with `binance`); default_exchange_connectors() uses it with
/// the defaults.
OrderStreamOpener order_stream_opener(BinanceOrderStreamOptions binance);

}  // namespace korvane::trader
