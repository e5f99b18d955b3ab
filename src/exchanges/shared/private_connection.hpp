#pragma once
// The connection of a venue's private position stream, opened the same way for every venue: the
// venue's message builder logs in (or signs its subscriptions) on every connection, under the
// start-up inputs' reconnect, subscription and heartbeat settings.
#include <memory>
#include <string>
#include <type_traits>

#include "base/async/scheduler.hpp"
#include "base/result.hpp"
#include "exchanges/connector/client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"

namespace zv_exchanges::position_stream {

/// Connects `builder`'s endpoint as client `name` (the log prefix); `url` is the address the
/// client is known by. The handle closes the connection once it and every listener sharing it
/// are gone (closed_when_released).
base::async::Task<base::Result<std::shared_ptr<zv_core::client::ws::ExchangeClient>, zv_core::PrivateWsError>>
connect_private(std::string name, std::string url, std::shared_ptr<const zv_core::client::ws::MessageBuilder> builder,
                const client::PositionStreamInputs& inputs);

/// The options type a market's start function takes last.
template <class Start>
struct OptionsOf;
template <class R, class Market, class Inputs, class Options>
struct OptionsOf<R (*)(Market, Inputs, Options)> {
    using type = std::decay_t<Options>;
};

/// The registry's constructor of one market's position listener: `start(market, inputs, {})`,
/// whose client (a position listener) is handed over as the registry's owned listener.
template <const auto& market, auto start>
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> position_listener(
    client::PositionStreamInputs inputs) {
    typename OptionsOf<decltype(start)>::type options;  // named: see RestClientOptions
    auto started = co_await start(market, std::move(inputs), std::move(options));
    if (!started) co_return base::fail(std::move(started).error());
    co_return client::OwnedPositionListener(std::move(*started));
}

}  // namespace zv_exchanges::position_stream
