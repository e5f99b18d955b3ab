#include "exchanges/binance/ws/private_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include "base/async/stop_signal.hpp"
#include "base/text/debug.hpp"

namespace zv_exchanges::binance::ws {

using zv_core::client::ws::Message;
using zv_core::client::ws::MessageKind;

base::Outcome<std::string> listen_key_url(std::string_view endpoint, std::string_view answer) {
    auto parsed = base::json::parse(answer);
    if (!parsed) return base::fail(base::Error(parsed.error().to_string()));
    const base::json::Value* key = parsed->is_object() ? parsed->find("listenKey") : nullptr;
    if (key == nullptr || !key->is_string()) return base::fail(base::Error("missing field `listenKey`"));
    const std::string written = base::json::write(*key);
    // The key as JSON writes it, its quotes dropped (escapes stay).
    return std::string(endpoint) + "/" + written.substr(1, written.size() - 2);
}

base::Outcome<std::shared_ptr<MessageBuilder>> MessageBuilder::create(const PrivateMarket& market, std::string api_key,
                                                                      std::string_view api_secret,
                                                                      zv_core::Environment environment,
                                                                      std::string endpoint,
                                                                      zv_core::client::rest::RestClientOptions options) {
    ClientErrorHandler handler(false, client_id(market.api_type, Channel::WebsocketPrivate), market.exchange);
    HeadersBuilderBinance signer(market.api_type, std::move(api_key), api_secret, 3000);
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return std::make_shared<MessageBuilder>(market, environment, std::move(endpoint),
                                            std::make_shared<const RestClient>(std::move(*rest_client)));
}

base::async::Task<base::Outcome<std::string>> MessageBuilder::listen_url() const {
    auto failed = [this](std::string text) {
        KV_ERROR(market_->builder_target, "Error while getting listen key: {}", text);
        std::lock_guard lock(failure_mutex_);
        last_failure_ = text;
        return base::fail(base::Error(std::move(text)));
    };
    auto host = get_host(market_->listen_key_api, environment_, Channel::Rest);
    if (!host) co_return failed(host.error().to_string());
    const std::string text = "https://" + *host + std::string(market_->listen_key_path);
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) co_return failed("failed to parse as Uri");
    boost::urls::url uri(*parsed);  // owns its text
    auto response = co_await rest_client_->post<base::json::Value>(std::move(uri), std::nullopt, std::nullopt, "login", "");
    if (!response) co_return failed(response.error().to_string());
    auto url = listen_key_url(endpoint_, response->content);
    if (!url) co_return failed(url.error().to_string());
    {
        std::lock_guard lock(failure_mutex_);
        last_failure_.reset();
    }
    co_return std::move(*url);
}

base::async::Task<std::string> MessageBuilder::endpoint() const {
    auto url = co_await listen_url();
    if (!url) co_return url.error().to_string();
    co_return std::move(*url);
}

std::optional<std::string> MessageBuilder::last_failure() const {
    std::lock_guard lock(failure_mutex_);
    return last_failure_;
}

std::optional<PushedPositions<std::vector<models::EventPosition>>> futures_positions(std::string_view text) {
    auto event = base::json::from_str<models::AccountUpdateEvent>(text);
    if (!event || event->data.positions.empty()) return std::nullopt;
    std::string debug = base::text::debug(event->data.positions);
    return PushedPositions<std::vector<models::EventPosition>>{std::move(event->data.positions), std::move(debug)};
}

std::optional<PushedPositions<std::vector<option::ws::private_::models::PositionInfoUpdate>>> option_positions(
    std::string_view text) {
    auto event = base::json::from_str<option::ws::private_::models::AccountUpdate>(text);
    if (!event) return std::nullopt;
    std::string debug = event->debug();
    return PushedPositions<std::vector<option::ws::private_::models::PositionInfoUpdate>>{
        std::move(event->positions_info), std::move(debug)};
}

base::async::Task<void> keep_listen_key_alive(std::shared_ptr<const MessageBuilder> builder,
                                             std::weak_ptr<const StreamInUse> in_use,
                                             std::chrono::milliseconds period) {
    for (;;) {
        co_await base::async::sleep(period);
        if (in_use.expired()) co_return;
        (void)co_await builder->endpoint();
    }
}

namespace {

using Pushed = position_stream::Described<std::vector<zv_core::UnifiedOrderUpdate>>;

Pushed described(std::vector<zv_core::UnifiedOrderUpdate> updates) {
    std::string text;
    for (const zv_core::UnifiedOrderUpdate& update : updates) text += (text.empty() ? "" : ", ") + update.debug();
    return Pushed{std::move(updates), std::move(text)};
}

}  // namespace

base::Outcome<std::optional<Pushed>> read_order_updates(const Message& message, const models::SymbolInfoMap& symbols,
                                                        TriggeredOrders& triggered) {
    auto text = message_text(message);
    if (!text) return std::optional<Pushed>();
    auto updates = triggered.read(*text, symbols);
    if (!updates) return base::fail(std::move(updates).error());
    if (!*updates) return std::optional<Pushed>();
    return std::optional<Pushed>(described(std::move(**updates)));
}

std::optional<OrderEventKeys> order_event_keys(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const base::json::Value* event = parsed->find("e");
    if (event == nullptr || !event->is_string() ||
        (event->string() != "ORDER_TRADE_UPDATE" && event->string() != "ALGO_UPDATE"))
        return std::nullopt;
    const base::json::Value* order = parsed->find("o");
    const base::json::Value* symbol = order != nullptr ? order->find("s") : nullptr;
    if (symbol == nullptr || !symbol->is_string()) return std::nullopt;
    const base::json::Value* id = order->find(event->string() == "ALGO_UPDATE" ? "aid" : "i");
    std::string order_id;
    if (id != nullptr && id->is_number()) order_id = id->number_text();
    else if (id != nullptr && id->is_string()) order_id = id->string();
    return OrderEventKeys{symbol->string(), std::move(order_id)};
}

namespace {

using OrderUpdates = std::vector<zv_core::UnifiedOrderUpdate>;

/// The order listener's task: reads every message of the connection, delivers the order events
/// it converts, keeps those on symbols not known yet and delivers them once known.
/// Raises `alarm` at `due`; ends at once, raising nothing, once `gone` is raised.
base::async::Task<void> raise_at(base::async::Instant due, base::async::StopSender alarm,
                                 base::async::StopReceiver gone) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto woken = co_await (base::async::sleep_until(due) || gone.wait());
    if (woken.index() == 0) alarm.send();
}

/// An open algo order as its ALGO_UPDATE would tell it.
AlgoUpdate as_update(const algo::AlgoOrder& order) {
    AlgoUpdate update;
    update.client_algo_id = order.client_algo_id;
    update.algo_id = order.algo_id;
    update.order_type = order.order_type_text;
    update.symbol = order.symbol;
    update.side = order.side;
    update.position_side = order.position_side;
    update.time_in_force = order.time_in_force;
    update.quantity = order.quantity;
    update.algo_status = order.algo_status;
    update.trigger_price = order.trigger_price;
    update.price = order.price;
    update.reduce_only = order.reduce_only;
    update.close_position = order.close_position;
    update.actual_order_id = order.actual_order_id;
    return update;
}

class OrderListener {
public:
    OrderListener(std::shared_ptr<const position_stream::PositionStream> stream, std::shared_ptr<LeftOutEvents> left_out,
                  base::async::mpsc::UnboundedSender<StampedOrderUpdates> tx, std::shared_ptr<TriggeredOrders> triggered,
                  std::optional<AlgoLookUps> look_ups)
        : stream_(std::move(stream)),
          left_out_(std::move(left_out)),
          tx_(std::move(tx)),
          triggered_(std::move(triggered)),
          look_ups_(std::move(look_ups)) {}

    /// `replacements`: of the client `messages` come from, made with it.
    static base::async::Task<void> run(std::shared_ptr<OrderListener> self,
                                       zv_core::client::ws::ExchangeClient::MessageReceiver messages,
                                       zv_core::client::ws::ReplacementReceiver replacements) {
        const position_stream::NoteTexts& notes = self->stream_->texts.notes;
        bool stream_ended = false;
        // The stops placed before the stream was read are learnt while it is read.
        list_open_stops(self);
        for (;;) {
            base::async::StopReceiver alarm = self->alarm();
            // The sender is ready once the consumer is gone.
            auto next = co_await position_stream::detail::fair_select(self->tx_, messages, self->left_out_->looked_up(),
                                                                      alarm, replacements);
            if (next.index() == 0) break;
            if (next.index() == 2) {
                self->deliver_known();
                continue;
            }
            if (next.index() == 3) {
                self->deliver_due(self);
                continue;
            }
            if (next.index() == 4) {
                list_open_stops(self);
                continue;
            }
            auto received = std::get<1>(std::move(next));
            if (!received) {
                if (received.error().is_lagged()) {
                    position_stream::detail::note(*self->stream_, notes.lagged, received.error().to_string());
                    continue;
                }
                position_stream::detail::note(*self->stream_, notes.receive_failed, received.error().to_string());
                position_stream::detail::note(*self->stream_, notes.stream_ended);
                stream_ended = true;
                // What waits for a trigger is delivered as it is, never lost with the listener.
                std::lock_guard lock(self->delivering_);
                if (auto held = self->triggered_->release_all()) self->deliver(std::optional<Pushed>(described(std::move(*held))));
                break;
            }
            // A stop placed while a lost connection was being replaced had its NEW pushed on no
            // connection: the open stops are listed again before anything of the new connection
            // is read, so that its order's first events wait for the list as at the start.
            if (replacements.poll_ready()) list_open_stops(self);
            self->take(*received);
        }
        self->left_out_->end();  // before the end is seen: a next listener takes over what it kept
        {
            std::lock_guard lock(self->delivering_);
            self->ended_ = true;
            auto ended = std::move(self->tx_);  // the consumer sees the end
        }
        co_await position_stream::detail::leave(self->stream_, stream_ended);
    }

private:
    /// What wakes the listener when the first held event's wait is over: a signal raised then
    /// (by a task that ends then, or with the listener), or one never raised while nothing is held.
    base::async::StopReceiver alarm() {
        const auto due = triggered_->next_release();
        if (!due) return idle_.second;
        if (armed_for_ != due) {
            auto signal = base::async::stop_signal();
            base::async::spawn(raise_at(*due, std::move(signal.first), idle_.second));
            armed_ = std::move(signal.second);
            armed_for_ = due;
        }
        return *armed_;
    }

    /// The held events whose wait is over: looked up first where the algo service can be asked,
    /// else as they are.
    void deliver_due(const std::shared_ptr<OrderListener>& self) {
        armed_.reset();  // raised for good: the next wait gets an alarm of its own
        armed_for_.reset();
        const auto now = TriggeredOrders::Clock::now();
        if (look_ups_)
            for (TriggeredOrders::DueLookUp& due : triggered_->take_due_look_ups(now))
                base::async::spawn(settle_looked_up(self, std::move(due)));
        // Those whose look-up settled nothing, and whose bound has passed, go on as they are.
        std::lock_guard lock(delivering_);
        auto released = triggered_->release_due(now);
        if (!released) return;
        deliver(std::optional<Pushed>(described(std::move(*released))));
    }

    /// Asks the algo service, in one call for the held order's symbol, which of the waiting algo
    /// orders placed it (its "actualOrderId"), then delivers its held events under that one's ids,
    /// or as they are when every one asked about is listed and none names it. A look-up that
    /// fails, leaves out one of them (the stream saw it waiting: the service lags) or finds one
    /// TRIGGERING with no order named yet settles nothing: the events stay held for its
    /// TRIGGERED, within the hold's bound.
    static base::async::Task<void> settle_looked_up(std::shared_ptr<OrderListener> self, TriggeredOrders::DueLookUp due) {
        std::optional<TriggeredOrders::PlacedBy> placed_by;
        bool told = true;
        const std::string order_id = std::to_string(due.order_id);
        if (!due.algo_ids.empty()) {
            const std::uint64_t oldest = *std::min_element(due.algo_ids.begin(), due.algo_ids.end());
            auto listed = co_await self->look_ups_->of_symbol(due.symbol, oldest);
            if (!listed) {
                told = false;
                KV_WARN(self->stream_->texts.listener_log_target,
                        "[{}]: Failed to look up the Binance algo orders of {} for order {}: {}",
                        self->stream_->client_id, due.symbol, order_id, listed.error().to_string());
            } else {
                for (const algo::AlgoOrder& algo : *listed) {
                    const bool candidate =
                        std::find(due.algo_ids.begin(), due.algo_ids.end(), algo.algo_id) != due.algo_ids.end();
                    if (!candidate || !models::names_same_order(algo.actual_order_id, order_id)) continue;
                    placed_by = TriggeredOrders::PlacedBy{algo.algo_id, algo.client_algo_id, algo.order_type};
                    break;
                }
                // Each one asked about must be listed, and not on its way to the matching engine
                // with no order named yet: else it may still turn out to have placed it.
                told = placed_by || std::all_of(due.algo_ids.begin(), due.algo_ids.end(), [&](std::uint64_t id) {
                           return std::any_of(listed->begin(), listed->end(), [id](const algo::AlgoOrder& algo) {
                               return algo.algo_id == id &&
                                      !(algo.algo_status == "TRIGGERING" &&
                                                    !models::named_order_id(algo.actual_order_id));
                           });
                       });
            }
        }
        if (!told) {
            self->triggered_->keep_held(due.order_id);
            co_return;
        }
        std::lock_guard lock(self->delivering_);
        auto settled = self->triggered_->settle(due.order_id, placed_by);
        if (settled) self->deliver(std::optional<Pushed>(described(std::move(*settled))));
    }

    /// Lists the algo orders open now (learn_open_algo_orders) while the stream is read: until
    /// they are known, an order's first events are held as if one of them might have placed it.
    /// Nothing where the algo service cannot be asked.
    static void list_open_stops(const std::shared_ptr<OrderListener>& self) {
        if (!self->look_ups_) return;
        self->triggered_->expect_open_list();
        base::async::spawn(learn_open_algo_orders(self));
    }

    /// The algo orders open now, learnt as if their NEW had come, while the stream is read; then
    /// what they no longer hold goes on. A failure is logged, and what was held for them goes on.
    static base::async::Task<void> learn_open_algo_orders(std::shared_ptr<OrderListener> self) {
        auto open = co_await self->look_ups_->open();
        std::vector<TriggeredOrders::OpenAlgoOrder> orders;
        if (!open) {
            KV_WARN(self->stream_->texts.listener_log_target, "[{}]: Failed to list the open Binance algo orders: {}",
                    self->stream_->client_id, open.error().to_string());
        } else {
            for (const algo::AlgoOrder& order : *open) orders.push_back({as_update(order), order.order_type});
        }
        const auto now = TriggeredOrders::Clock::now();
        {
            std::lock_guard lock(self->delivering_);
            auto released = self->triggered_->open_list(orders, now);
            if (released) self->deliver(std::optional<Pushed>(described(std::move(*released))));
        }
        // What was held for the list alone, and a stop listed may own, is looked up now.
        for (TriggeredOrders::DueLookUp& due : self->triggered_->take_due_look_ups(now))
            base::async::spawn(settle_looked_up(self, std::move(due)));
    }

    /// One received message.
    void take(const zv_core::client::ws::ReceivedMessage& message) {
        auto text = message_text(message);
        if (!text) return;
        // The other futures market's events share the listen key: not this listener's, so never
        // kept or looked up.
        if (of_other_futures_market(*text, triggered_->exchange())) return;
        auto keys = order_event_keys(*text);
        // While events of its symbol are kept, it waits behind them, even if the symbol was
        // looked up a moment ago: they go first, in the order they came.
        if (keys && left_out_->keep_behind(keys->symbol, std::string(*text), keys->order)) {
            (void)left_out_->instruments().check(*left_out_->instruments().known(), keys->symbol, "order update");
            deliver_known();
            return;
        }
        const auto known = left_out_->instruments().known();
        if (keys && !known->contains(keys->symbol)) {
            // Kept before the look-up can start: one that fails at once then finds it waiting.
            left_out_->keep(keys->symbol, std::string(*text), keys->order);
            const auto state = left_out_->instruments().check(*known, keys->symbol, "order update");
            // Looked up meanwhile, or of the other market: taken out at once.
            if (state != StreamInstruments::Known::No || left_out_->instruments().known()->contains(keys->symbol))
                deliver_known();
            return;
        }
        std::lock_guard lock(delivering_);
        deliver(read_order_updates(message, *known, *triggered_), message.stamp);
    }

    /// The kept events whose symbol is known now, in arrival order.
    void deliver_known() {
        LeftOutEvents::Taken taken = left_out_->take_known();
        const auto known = left_out_->instruments().known();
        std::lock_guard lock(delivering_);
        for (const LeftOutEvents::Kept& kept : taken.known)
            deliver(read_order_updates(Message::text(kept.event), *known, *triggered_));
        for (const LeftOutEvents::Kept& kept : taken.other_market)
            position_stream::detail::note(*stream_, stream_->texts.notes.unreadable,
                                          "the symbol " + kept.id + " is of another market: " + kept.event);
    }

    /// Called under `delivering_`. `stamp`: of the connection whose message it was read from, as
    /// it is read; 0 for events let go later (kept for their instrument, held for a trigger, a
    /// look-up's answer), which that connection no longer vouches for.
    void deliver(base::Outcome<std::optional<position_stream::Described<OrderUpdates>>> read, std::uint64_t stamp = 0) {
        const position_stream::NoteTexts& notes = stream_->texts.notes;
        if (!read) {
            position_stream::detail::note(*stream_, notes.unreadable, read.error().to_string());
            return;
        }
        if (!*read) return;
        position_stream::detail::note(*stream_, notes.received, (*read)->text);
        if (ended_ || !tx_.send(StampedOrderUpdates{std::move((*read)->push), stamp}))
            position_stream::detail::note(*stream_, notes.forward_failed, "channel closed");
    }

    std::shared_ptr<const position_stream::PositionStream> stream_;
    std::shared_ptr<LeftOutEvents> left_out_;
    base::async::mpsc::UnboundedSender<StampedOrderUpdates> tx_;
    /// The stream's conditional orders, shared with the listeners of the stream opened again.
    std::shared_ptr<TriggeredOrders> triggered_;
    std::optional<AlgoLookUps> look_ups_;
    /// Held while events are read through `triggered_` and sent, so that a look-up's events and
    /// the stream's reach the consumer in the order they were read; `ended_` once the sender is gone.
    std::mutex delivering_;
    bool ended_ = false;
    /// Never raised while the listener lives: raised as it goes, which ends its alarms' tasks.
    std::pair<base::async::StopSender, base::async::StopReceiver> idle_ = base::async::stop_signal();
    std::optional<base::async::StopReceiver> armed_;
    std::optional<TriggeredOrders::Clock::time_point> armed_for_;
};

}  // namespace

base::async::Task<base::Result<OrderUpdateLists, zv_core::PrivateWsError>> listen_futures_order_updates(
    position_stream::PositionStream stream, std::shared_ptr<LeftOutEvents> left_out,
    std::shared_ptr<TriggeredOrders> triggered, std::optional<AlgoLookUps> look_ups) {
    auto shared = std::make_shared<const position_stream::PositionStream>(std::move(stream));
    if (shared->subscription) {
        auto subscribed = co_await shared->users->acquire(*shared->ws_client, *shared->subscription);
        if (!subscribed) co_return base::fail(zv_core::PrivateWsError(std::move(subscribed).error()));
    }
    auto [tx, rx] = base::async::mpsc::unbounded_channel<StampedOrderUpdates>();
    auto messages = shared->ws_client->message_receiver();
    // Made before the first list is asked for: a replacement that comes up later is listed again.
    auto replacements = shared->ws_client->replacements();
    auto listener = std::make_shared<OrderListener>(shared, std::move(left_out), std::move(tx), std::move(triggered),
                                                    std::move(look_ups));
    base::async::spawn(OrderListener::run(std::move(listener), std::move(messages), std::move(replacements)));
    co_return std::move(rx);
}

std::optional<std::string_view> message_text(const Message& message) {
    if (message.kind == MessageKind::Text || message.kind == MessageKind::Binary) return message.payload;
    return std::nullopt;
}

namespace {

template <class Traits>
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build(
    client::PositionStreamInputs inputs) {
    StartOptions options;  // named: see RestClientOptions
    auto started = co_await PrivateClient<Traits>::start(std::move(inputs), std::move(options));
    if (!started) co_return base::fail(std::move(started).error());
    co_return client::OwnedPositionListener(std::move(*started));
}

}  // namespace

base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_linear_position_listener(
    client::PositionStreamInputs inputs) {
    return build<LinearTraits>(std::move(inputs));
}

base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_inverse_position_listener(
    client::PositionStreamInputs inputs) {
    return build<InverseTraits>(std::move(inputs));
}

base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_option_position_listener(
    client::PositionStreamInputs inputs) {
    return build<OptionTraits>(std::move(inputs));
}

}  // namespace zv_exchanges::binance::ws
