#pragma once
// The exchange trader's order streams in this build, and how the Binance futures ones are opened.
#include <chrono>

#include "korvane/trader/live/exchange_trader.hpp"
#include "zv_core/client/ws/models.hpp"

namespace korvane::trader {

/// How the Binance futures order streams (USD-M and COIN-M) connect, and how each is opened
/// again should its listener end while the trader holds it: after `first_reopen_wait`, twice as
/// long after each failure, up to `longest_reopen_wait`.
struct BinanceOrderStreamOptions {
    zv_core::client::ws::ReconnectConfig reconnect{};
    std::chrono::milliseconds first_reopen_wait{std::chrono::seconds(1)};
    std::chrono::milliseconds longest_reopen_wait{std::chrono::seconds(60)};
};

/// Opens Bybit's private order streams and the user-data streams of Binance USD-M and COIN-M
/// (with `binance`); default_exchange_connectors() uses it with the defaults.
OrderStreamOpener order_stream_opener(BinanceOrderStreamOptions binance);

}  // namespace korvane::trader
