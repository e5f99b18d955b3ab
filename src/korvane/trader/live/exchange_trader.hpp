#pragma once
// The trader of live runs and of the standalone Python Trader. It holds one REST client per
// exchange market of its credentials (built through the connector registry), places and
// cancels orders on the market the caller names, answers balances and positions from the
// exchange, publishes the active orders periodically and turns the account's order pushes into
// unified order updates.
//
// Everything it starts (active-order publishers, subscription forwarders, order-stream
// listeners, position-stream forwarders) ends with the trader or with the caller's stop
// signal, closing the connections it held.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/mutex.hpp"
#include "base/async/stop_signal.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "zv_core/client/ws/growing_wait.hpp"
#include "korvane/config/config.hpp"
#include "korvane/trader/stateful_trader.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace korvane::trader {

namespace client = zv_exchanges::client;
using SharedRestClient = std::shared_ptr<const client::UnifiedRestClient>;
using PositionUpdates = base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>;

/// The order pushes of one credentials entry's private stream, each converted into the
/// unified updates it carries. `next()` waits for the next push; a reply, an empty push or a
/// lost connection gives an empty list. The stream reconnects by itself; dropping the object
/// closes its connection.
class OrderUpdateStream {
public:
    virtual ~OrderUpdateStream() = default;
    virtual base::async::Task<std::vector<zv_core::UnifiedOrderUpdate>> next() = 0;
    /// How many times the stream has been open again after losing its connection (what was
    /// pushed meanwhile is missed), read after each next(); the next() under way when it opens
    /// again returns then, with nothing if nothing came. 0 for a stream that cannot tell.
    virtual std::uint64_t reopenings() const { return 0; }
    /// What read_connection() gives while the connection it came from is up.
    static constexpr std::uint64_t kConnectionUp = std::numeric_limits<std::uint64_t>::max();
    /// How many of the stream's connections are known lost so far (one replaced, or all those of
    /// an opening that ended); it never goes back. Read as the stream is known open again, it
    /// marks what an order is heard from after: only a read whose connection was still up then.
    /// A stream that cannot tell gives reopenings().
    virtual std::uint64_t losses() const { return reopenings(); }
    /// Where the connection that the last next() read came from stood as it was read: the
    /// losses() count once it was known lost, kConnectionUp while it is up. A push of a lost
    /// connection may still be read after the stream is back, and tells nothing of what happened
    /// since; one of a connection up all along, or made since, does, each connection judged
    /// alone. 0 for a read no connection vouches for (an event held and let go later): it never
    /// shows an order was heard from after an outage. A stream whose reads all come from the
    /// connection up as they are read (or that cannot tell) gives kConnectionUp.
    virtual std::uint64_t read_connection() const { return kConnectionUp; }
    /// losses() as the last next() read what it returned: a read up then, but before a loss
    /// known by the time it is delivered, tells nothing of what followed that loss.
    virtual std::uint64_t read_losses() const { return losses(); }
};

/// Opens the order stream of one credentials entry on `topic` ("order.linear", "user_data", ...).
/// `symbols` is the entry's market's symbol information (by pair), for pushes whose symbol text
/// alone does not name their pair; `cache` is the trader's, for a stream that loads its market's
/// symbol information itself.
using OrderStreamOpener = std::function<base::async::Task<base::Outcome<std::unique_ptr<OrderUpdateStream>>>(
    zv_core::ExchangeCredentials credentials, std::string topic,
    std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo> symbols, client::SharedCache cache)>;

/// Where the trader's connections come from: the connector registry's dispatch tables and the
/// order-stream opener. Tests replace them.
/// How fast korvane's orders on one market are looked up once its order stream is back: the
/// first `burst` at once, then one each `pause` (none: no pause), counted across every look-up
/// of that market, so that a busy account stays within what the venue allows for its look-up
/// requests beside the rest of its traffic.
/// A look-up that fails is asked again `retries` times, after `retry_after`, doubling, before
/// its order is said lost.
struct LookUpPace {
    std::size_t burst = 1;
    std::chrono::milliseconds pause{0};
    std::size_t retries = 3;
    std::chrono::milliseconds retry_after{500};
    /// How long an order whose every look-up failed (one not found among them: its placement may
    /// not have reached the exchange yet) is waited for before it is said lost: an update of it
    /// that arrives meanwhile, pushed by the stream, shows it was not.
    std::chrono::milliseconds heard_within{std::chrono::seconds(30)};
};
/// The pace of `exchange`'s look-ups (order_look_up_pace), well within the venue's documented
/// limit for the requests one look-up sends: Binance futures one GET /fapi/v1/order or
/// /dapi/v1/order of weight 1 against 2400 a minute for the whole IP; OKX one GET
/// /api/v5/trade/order (60 each 2 s), a stop's one more to /api/v5/trade/order-algo; Bybit up
/// to three GET of /v5/order/realtime and /v5/order/history (10 a second by default), a spot
/// stop's three more.
LookUpPace order_look_up_pace(zv_core::Exchange exchange);

struct ExchangeTraderConnectors {
    std::span<const client::RestDispatchRow> rest = client::rest_dispatch_table();
    std::span<const client::PositionDispatchRow> positions = client::position_dispatch_table();
    /// Empty: no order stream can be opened (every order-update subscription warns of each
    /// market's missing stream).
    OrderStreamOpener order_stream;
    /// How the position streams of the markets whose positions come from them connect, and how
    /// each is opened again should its opening fail or its pushes end while the order streams are
    /// held: after `first_growing_wait`, twice as long each time, up to `longest_growing_wait`;
    /// the first wait again once an opening stayed up for `proving_time`.
    client::ReconnectConfig position_reconnect{};
    /// How a market's order stream whose opening fails is opened again while the order streams
    /// are held: after the first wait, twice as long each time, up to the longest.
    zv_core::client::ws::GrowingWait order_stream_waits{std::chrono::seconds(1), std::chrono::seconds(60)};
    /// The REST clients' settings, the bound of a whole look-up of a placement of unknown fate
    /// (look_up_timeout) among them: the same on every market.
    zv_core::client::rest::RestClientOptions rest_options{};
    /// How fast each market's orders are looked up once its order stream is back.
    std::function<LookUpPace(zv_core::Exchange)> look_up_pace = order_look_up_pace;
};

/// The registry's tables and the order streams of this build: Bybit's private order stream and
/// the user-data streams of Binance USD-M and COIN-M.
///
/// Test seam, beside KORVANE_CONNECT_TO: KORVANE_TEST_REST_PATIENCE=<whole seconds, 1 to 3600>
/// gives the REST clients that request time-out (connecting within it) and look-up bound, so
/// that a test's stand-ins on a loaded machine meet no bound but a hang's. Unset, the clients'
/// own bounds hold (10 s, 15 s); a value of another form is named in an ERROR and not used.
inline constexpr const char* rest_patience_variable = "KORVANE_TEST_REST_PATIENCE";
ExchangeTraderConnectors default_exchange_connectors();

/// How the trader's private streams confirm their requests and keep their connections alive.
struct PrivateStreamSettings {
    client::ExchangeClientSettings settings;
    client::HeartbeatSettings heartbeat;
};
/// Five confirmation retries a second apart, 10 s per confirmation, a heartbeat every 20 s.
PrivateStreamSettings private_stream_settings();

/// Where the live trader reads a market's positions: its REST answer, its private position
/// stream (the markets whose REST clients read none), or nowhere (neither is built for it).
enum class PositionSource { Rest, Stream, None };
PositionSource position_source(zv_core::Exchange exchange);

/// The markets whose positions come from their private position streams only: their REST
/// clients read none.
bool positions_from_stream(zv_core::Exchange exchange);

/// The positions the private position streams pushed (kept by the trader).
struct StreamPositions;
struct OrderLedger;

class ExchangeTrader final : public StatefulTrader {
public:
    static constexpr std::size_t kChannelCapacity = 65'535;
    static constexpr std::size_t kDefaultCacheEntries = 1'000;

    /// Builds one REST client per credentials entry (a later entry of the same market replaces
    /// an earlier one) and one state per market, with the symbol information of every pair of
    /// `params.candle_topics` looked up under that market's symbol spelling. Without `cache` a
    /// cache of 1,000 entries is made. With a positive `params.active_order_interval` (seconds)
    /// one task per credentials entry publishes the market's active orders at that period, the
    /// first at once.
    static Task<base::Outcome<std::unique_ptr<ExchangeTrader>>> create(
        std::optional<client::SharedCache> cache, std::vector<zv_core::ExchangeCredentials> credentials,
        runtime::LiveStrategyParams params, ExchangeTraderConnectors connectors = {});
    ~ExchangeTrader() override;
    ExchangeTrader(const ExchangeTrader&) = delete;
    ExchangeTrader& operator=(const ExchangeTrader&) = delete;

    /// Stores the pair's latest candle in the market's state.
    Task<base::Outcome<base::Unit>> update(zv_core::Exchange exchange, CandleUpdate candle,
                                           zv_core::CurrencyPair symbol) override;
    /// Cuts the quantity to the pair's places, puts the limit and trigger prices onto the tick
    /// toward the passive side and an attached take profit or stop loss onto it as a trigger of
    /// the exit's side, fills in a client order id and, for Bybit markets, the broker code
    /// (BYBIT_BROKER_CODE) as "Referer", then places the order through the named market's
    /// client. Refused before anything is sent: a market without credentials, a pair without
    /// symbol information, a quantity or price that is not a finite number, a price that is not
    /// above zero as it goes out (on the tick). The client's failure keeps the exchange's error
    /// (its kind: refused, fate unknown, rate limit, authentication...) behind its text.
    Task<OrderResult> place_order(zv_core::Exchange exchange, zv_core::OrderRequest request) override;
    /// Cancels through the named market's client; the answer names that market. A failure keeps
    /// the exchange's error as placing does.
    Task<OrderResult> cancel_order(zv_core::Exchange exchange, zv_core::CancelOrderRequest request) override;
    /// The first subscription opens one order stream per credentials entry that has one (Bybit
    /// spot, linear, inverse and option markets, Binance USD-M and COIN-M and OKX's swaps and
    /// spot, on Mainnet or Testnet: the Binance streams carry plain and conditional orders'
    /// updates alike), and the position streams of the markets whose positions come from them;
    /// later ones share those streams, which close once every subscription has stopped. An entry
    /// without an order stream stops no other: a WARNING "<market> is not supported at the
    /// moment; the updates of its orders will not arrive" names it. An order stream that cannot
    /// be opened (its connection or its login refused) stops no other either: an ERROR names its
    /// market and why, and it is opened again after growing waits
    /// (ExchangeTraderConnectors::order_stream_waits), each failure logged, for as long as the
    /// streams are held. Whenever a market's order stream is open after being down (its opening
    /// failed, or its connection was lost and made again), korvane's orders on that market that
    /// have not ended are looked up (UnifiedRestClient::get_order_update) one by one in the order
    /// they were placed and each one's latest update delivered, beside the stream, whose pushes are
    /// delivered as they come meanwhile (a return while a round runs starts it afresh); one that
    /// cannot be looked up is named in a WARNING, and in an ERROR unless an update of it arrives,
    /// the stream back, within LookUpPace::heard_within. A look-up's answer is never delivered
    /// after a push of its order received since it was asked unless it is further on. Each update of
    /// korvane's orders reaches the subscribers once, in order: one that tells no more than the
    /// last delivered (the stream repeating what a look-up gave, or a push delayed behind a newer
    /// state) is dropped, and nothing of an order follows its end. What tells more is read in one
    /// order of an order's life on every market: a stop untriggered, triggered, then the order it
    /// placed open, partly filled, ended; at the same stage, more filled, or amended. A position stream that
    /// cannot be opened fails nothing: it is opened again after growing waits
    /// (ExchangeTraderConnectors::position_reconnect), each failure logged, as it is should its
    /// pushes end.
    Task<base::Outcome<Stream<zv_core::UnifiedOrderUpdate>>> subscribe_order_update(
        base::async::StopReceiver stop) override;
    /// Never yields a value: the exchange trader records no fills of its own.
    Task<base::Outcome<Stream<Trade>>> subscribe_trade(base::async::StopReceiver stop) override;
    Task<base::Outcome<Stream<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
        base::async::StopReceiver stop) override;
    /// The available amount of the pair's settlement coin: the quote on spot and linear markets,
    /// the base on inverse ones.
    Task<base::Outcome<double>> get_current_available_balance(zv_core::Exchange exchange,
                                                              zv_core::CurrencyPair symbol) override;
    /// One position per symbol of the exchange's answer, each entry on its own side.
    Task<base::Outcome<std::vector<Position>>> all_position(zv_core::Exchange exchange) override;
    /// The symbol's position as the exchange holds it, read where position_source says: from the
    /// market's REST answer, or on the markets whose positions come from their private streams
    /// only the latest the stream has pushed. Those streams open with the order streams and close
    /// with them; until one has pushed, while it is down (its lost connection being replaced, or
    /// the stream being opened again) and after, until its next push, its market's position is
    /// not known and the call fails, naming the market.
    /// Where korvane reads none (a spot market, Zoomex) the call fails unsent, saying why.
    Task<base::Outcome<Position>> position(zv_core::Exchange exchange, zv_core::CurrencyPair symbol) override;
    /// The edge of the exchange's price band on `side` (the highest buy, the lowest sell), read
    /// now from the market's REST client (get_price_limit); fails, naming the market, where the
    /// client reads no band or the exchange holds none at the moment.
    Task<base::Outcome<double>> crossing_price(zv_core::Exchange exchange, zv_core::CurrencyPair symbol,
                                               zv_core::OrderSide side) override;
    std::any as_any() const override { return this; }
    std::any as_any_mut() override { return this; }
    /// The market's state; a market without credentials has an empty one.
    const TraderState& state(const zv_core::Exchange& exchange) const override;
    TraderState& state_mut(const zv_core::Exchange& exchange) override;
    /// Stops: the exchange trader keeps no order pool.
    LocalTraderState local_state() override;
    bool is_local() const override { return false; }
    std::string debug() const override;

    /// Checks one order update of the stream and applies it to the state's active orders.
    Task<base::Outcome<base::Unit>> process_order_update(TraderState& state, zv_core::UnifiedOrderUpdate update);

    // ---- operations of the Python Trader ----

    /// Places the request through the named market's client (null: none), as given but for its
    /// prices: a limit or trigger price goes onto the instrument's tick toward the passive side,
    /// an attached take profit or stop loss onto it as a trigger of the exit's side, and a price
    /// that is not above zero as it goes out is refused before anything is sent. The pair's rules
    /// come from the client; without them the client's own checks speak. A request without a
    /// client id is given one, by which a placement of unknown fate is looked up. `may_send`, when
    /// given, is asked with that id just before the order goes out: false keeps it from going out.
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order_as_given(
        SharedRestClient rest_client, zv_core::OrderRequest request, PlacementWatcher may_send = {}) const;

    Task<base::Outcome<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        zv_core::Exchange exchange, std::optional<zv_core::CurrencyPair> symbol,
        client::OptionalExtraParams extra_params) const;
    Task<base::Outcome<base::Unit>> cancel_all_orders(zv_core::Exchange exchange, client::CancelAllOrders request) const;
    Task<base::Outcome<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params,
        zv_core::Exchange exchange) const;
    /// One private position stream per credentials entry, in their order, each on a connection
    /// of its own. The receivers end with the trader or once `until` is raised, and their
    /// connections close then; a failed subscription closes those it opened.
    Task<base::Outcome<std::vector<PositionUpdates>>> subscribe_position_updates(
        std::optional<base::async::StopReceiver> until = std::nullopt) const;

    const std::vector<zv_core::ExchangeCredentials>& credentials() const { return credentials_; }
    const client::SharedCache& cache() const { return cache_; }
    /// The market's REST client; null without credentials for it.
    SharedRestClient rest_client(zv_core::Exchange exchange) const;

private:
    struct Parts;
    explicit ExchangeTrader(Parts parts);
    /// The order streams' lease: opens them, and the position streams of the markets whose
    /// positions come from them, unless a subscriber still holds them. They close when the last
    /// holder (a forwarder) ends.
    Task<base::Outcome<std::shared_ptr<void>>> lease_order_streams();

    std::map<zv_core::Exchange, SharedRestClient> rest_;
    std::vector<std::string> candle_topics_;
    std::vector<std::string> datasource_topics_;
    std::vector<zv_core::ExchangeCredentials> credentials_;
    client::SharedCache cache_;
    base::async::broadcast::Sender<zv_core::UnifiedOrderUpdate> order_update_tx_;
    base::async::broadcast::Receiver<zv_core::UnifiedOrderUpdate> order_update_rx_;
    base::async::broadcast::Sender<Trade> trade_tx_;
    base::async::broadcast::Receiver<Trade> trade_rx_;
    // Kept so that the channel stays open while the trader lives, publishers or not.
    base::async::broadcast::Sender<std::vector<ActiveOrder>> active_order_tx_;
    base::async::broadcast::Receiver<std::vector<ActiveOrder>> active_order_rx_;
    std::map<zv_core::Exchange, TraderState> state_;
    bool is_unified_account_ = true;
    OrderStreamOpener open_order_stream_;
    std::span<const client::PositionDispatchRow> position_table_;
    client::ReconnectConfig position_reconnect_;
    zv_core::client::ws::GrowingWait order_stream_waits_;
    std::function<LookUpPace(zv_core::Exchange)> look_up_pace_;
    base::async::Mutex<std::weak_ptr<void>> order_streams_;
    // The positions the private streams pushed, for the markets whose REST has none.
    std::shared_ptr<StreamPositions> stream_positions_;
    // korvane's orders on each market whose order stream is followed, until their end is
    // delivered: looked up whenever that stream is open again after an outage.
    std::shared_ptr<OrderLedger> order_ledger_;
    // Raised when the trader is dropped: everything the trader started ends.
    base::async::StopSender alive_tx_;
    base::async::StopReceiver alive_;
};

}  // namespace korvane::trader
