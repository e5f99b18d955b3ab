#include "korvane/strategy/backtest_strategy.hpp"

#include <cctype>
#include <cmath>
#include <utility>

#include "base/async/run_here.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/datasource/topic.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/trader/simulated/local_trader.hpp"

namespace korvane::strategy {

using base::Outcome;

Strategy::Task<Outcome<std::unique_ptr<BacktestStrategy>>> BacktestStrategy::create(
    BacktestStrategyParams params, std::unique_ptr<StatefulTrader> trader) {
    co_return std::unique_ptr<BacktestStrategy>(new BacktestStrategy(std::move(params), nullptr, std::move(trader)));
}

Strategy::Task<Outcome<std::unique_ptr<BacktestStrategy>>> BacktestStrategy::with_notification(
    BacktestStrategyParams params, SharedNotification notification, std::unique_ptr<StatefulTrader> trader) {
    co_return std::unique_ptr<BacktestStrategy>(
        new BacktestStrategy(std::move(params), std::move(notification), std::move(trader)));
}

namespace {

// "bybit" of "bybit_linear", "gateio" of "gate_io_spot" or "Gate.io": letters and digits, lower case.
std::string venue_letters(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

bool feeds(std::string_view venue, Exchange exchange) {
    const auto letters = venue_letters(zv_core::to_string(exchange));
    return !venue.empty() && letters.starts_with(venue);
}

base::Error no_candles_on(Exchange exchange, const CurrencyPair& symbol) {
    return base::Error(fmt::format("No market data for symbol {} on {}: the backtest's candle topics do not feed it "
                                   "from that exchange",
                                   symbol.to_string(), exchange));
}

}  // namespace

BacktestStrategy::BacktestStrategy(BacktestStrategyParams params, SharedNotification notification,
                                   std::unique_ptr<StatefulTrader> trader)
    : params_(std::move(params)),
      notification_(std::move(notification)),
      trader_(std::move(trader)),
      simulated_(dynamic_cast<trader::LocalTrader*>(trader_.get())) {
    for (const auto& text : params_.candle_topics) {
        const auto topic = datasource::CandleTopic::read(text);
        auto pair = topic.pair();
        if (!pair || topic.venue().empty()) continue;
        candle_markets_.push_back(CandleMarket{venue_letters(topic.venue()), std::move(*pair)});
    }
}

base::Outcome<base::Unit> BacktestStrategy::check_market(Exchange exchange, const CurrencyPair& symbol) const {
    bool listed = false;
    for (const auto& market : candle_markets_) {
        if (!(market.symbol == symbol)) continue;
        if (feeds(market.venue, exchange)) return base::Unit{};
        listed = true;
    }
    // A symbol no topic gives is refused as unknown where it is looked up.
    if (listed) return base::fail(no_candles_on(exchange, symbol));
    return base::Unit{};
}

base::Outcome<base::Unit> BacktestStrategy::check_exchange(Exchange exchange) const {
    for (const auto& market : candle_markets_)
        if (feeds(market.venue, exchange)) return base::Unit{};
    if (candle_markets_.empty()) return base::Unit{};
    return base::fail(base::Error(fmt::format(
        "No market data on {}: the backtest's candle topics do not feed it", exchange)));
}

trader::LocalTrader& BacktestStrategy::local_trader() {
    auto concrete = trader_->as_any_mut();
    auto* local = std::any_cast<trader::LocalTrader*>(&concrete);
    if (!local) base::stop("BacktestStrategy must hold a LocalTrader");
    return **local;
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::initialize() { co_return base::Unit{}; }

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::update_market_data(Exchange exchange, CurrencyPair symbol,
                                                                         trader::CandleUpdate update) {
    co_return co_await trader_->update(exchange, std::move(update), std::move(symbol));
}

std::optional<Outcome<base::Unit>> BacktestStrategy::update_market_data_now(Exchange exchange,
                                                                         const CurrencyPair& symbol,
                                                                         trader::CandleUpdate& update,
                                                                         const trader::CandleNumbers* known) {
    return local_trader().update_taking(exchange, update, symbol, known);
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::handle_order_update(zv_core::UnifiedOrderUpdate update) {
    co_return co_await local_trader().process_order_pool(std::move(update));
}

OrderOutcome BacktestStrategy::place(Exchange exchange, Outcome<zv_core::OrderRequest> request) {
    if (!request) return base::fail(std::move(request).error());
    if (simulated_) return trader::order_result(simulated_->place_order_now(std::move(*request)));
    auto placed = base::async::run_here([&] { return trader_->place_order(exchange, std::move(*request)); });
    if (!placed) base::stop("an order of a backtest was placed from within another one");
    return std::move(*placed);
}

bool BacktestStrategy::rests(const CurrencyPair& symbol, const std::string& client_order_id) {
    if (!trader_->is_local()) return true;  // known only from its updates
    const auto& pools = local_trader().order_pools();
    const auto pool = trader::find_symbol(pools, symbol);
    if (pool == pools.end()) return false;
    const auto found = pool->second.find(client_order_id);
    return found != pool->second.end() && !found->second.is_filled();
}

void BacktestStrategy::note_resting(const OrderParams& params, const OrderOutcome& placed) {
    // A limit order that filled as it was placed is no active order: nothing would ever end it.
    if (placed && !rests(params.symbol, placed->client_order_id.value)) return;
    note_placed(*this, params, placed);
}

OrderOutcome BacktestStrategy::order_placed(const OrderParams& params) {
    if (auto known = check_market(params.exchange, params.symbol); !known) return base::fail(std::move(known).error());
    auto placed = place(params.exchange, order_request(*this, params));
    note_resting(params, placed);
    return placed;
}

Strategy::Task<OrderOutcome> BacktestStrategy::market_order(OrderParams params, std::optional<double>,
                                                            std::optional<double>) {
    co_return place(params.exchange, market_request(*this, params, params.symbol, std::nullopt, std::nullopt));
}

Strategy::Task<OrderOutcome> BacktestStrategy::limit_order(OrderParams params, std::optional<double>,
                                                           std::optional<double>) {
    co_return place(params.exchange, limit_request(params, params.symbol, std::nullopt, std::nullopt));
}

Strategy::Task<OrderOutcome> BacktestStrategy::stop_order(OrderParams params) {
    co_return place(params.exchange, stop_request(*this, params, params.symbol));
}

namespace {

base::Error inverted_exit(const char* exit, OrderSide side, const CurrencyPair& symbol, double price, bool above,
                          double entry_price) {
    return base::Error(fmt::format("The {} {} of a {} bracket of {} must be {} its entry price {}", exit,
                                   base::text::format_f64(price), zv_core::as_str(side), symbol.to_string(),
                                   above ? "above" : "below", base::text::format_f64(entry_price)));
}

}  // namespace

std::optional<OrderOutcome> BacktestStrategy::open_now(Exchange exchange, const CurrencyPair& symbol, OrderSide side,
                                                       double quantity, bool is_hedge_mode,
                                                       std::optional<double> limit, std::optional<double> take_profit,
                                                       std::optional<double> stop_loss) {
    // A price that cannot trade refuses the whole bracket before any of it is placed.
    for (const auto& [name, price] : {std::pair{"Limit", limit}, std::pair{"Take profit", take_profit},
                                      std::pair{"Stop loss", stop_loss}}) {
        if (!price) continue;
        if (!std::isfinite(*price))
            return OrderOutcome(base::fail(base::Error(
                fmt::format("{} price must be a finite number, got {}", name, base::text::format_f64(*price)))));
        if (!(*price > 0.0))
            return OrderOutcome(base::fail(
                base::Error(fmt::format("{} price must be above zero, got {}", name, base::text::format_f64(*price)))));
    }
    if (auto known = check_market(exchange, symbol); !known) return OrderOutcome(base::fail(std::move(known).error()));
    const OrderSide exit_side = opposite(side);
    const OrderParams entry{side, quantity, limit, std::nullopt, false, symbol, exchange, is_hedge_mode, std::nullopt};
    std::optional<OrderParams> take_profit_exit, stop_loss_exit;
    if (take_profit)
        take_profit_exit =
            OrderParams{exit_side, quantity, take_profit, std::nullopt, true, symbol, exchange, is_hedge_mode, std::nullopt};
    if (stop_loss) {
        const auto direction = side == OrderSide::Buy ? zv_core::Direction::Up : zv_core::Direction::Down;
        stop_loss_exit = OrderParams{exit_side,     quantity, std::nullopt,  StopParams{*stop_loss, direction},
                                     true,          symbol,   exchange,      is_hedge_mode,
                                     std::nullopt};
    }
    auto entry_request = order_request(*this, entry);
    if (!entry_request) return OrderOutcome(base::fail(std::move(entry_request).error()));
    base::Outcome<zv_core::OrderRequest> take_profit_request, stop_loss_request;
    if (take_profit_exit && !(take_profit_request = order_request(*this, *take_profit_exit)))
        return OrderOutcome(base::fail(std::move(take_profit_request).error()));
    if (stop_loss_exit && !(stop_loss_request = order_request(*this, *stop_loss_exit)))
        return OrderOutcome(base::fail(std::move(stop_loss_request).error()));

    // On the simulated trader every check that placing an order makes runs before the entry is
    // placed, on the prices as they will be placed, and the exits must lie on their sides of
    // the entry's price: a bracket it refuses places nothing.
    if (trader_->is_local()) {
        using Registration = trader::ExitRegistration;
        auto& local = local_trader();
        auto entry_checked = local.check_order(*entry_request, Registration::None);
        if (!entry_checked) return OrderOutcome(base::fail(std::move(entry_checked).error()));
        const double entry_price = entry_checked->order_price;
        const bool buy = side == OrderSide::Buy;
        if (take_profit_exit) {
            auto checked = local.check_order(*take_profit_request, Registration::Active);
            if (!checked) return OrderOutcome(base::fail(std::move(checked).error()));
            const double price = checked->order_price;
            if (buy ? !(price > entry_price) : !(price < entry_price))
                return OrderOutcome(base::fail(inverted_exit("take profit", side, symbol, price, buy, entry_price)));
        }
        if (stop_loss_exit) {
            auto checked = local.check_order(*stop_loss_request, Registration::Active);
            if (!checked) return OrderOutcome(base::fail(std::move(checked).error()));
            const double trigger = checked->stop_price.value_or(0.0);
            if (buy ? !(trigger < entry_price) : !(trigger > entry_price))
                return OrderOutcome(base::fail(inverted_exit("stop loss", side, symbol, trigger, !buy, entry_price)));
        }
    }

    auto placed = place(exchange, std::move(entry_request));
    note_resting(entry, placed);
    // Exit orders only make sense for an entry that exists.
    if (!placed) return placed;
    const std::string entry_id = placed->client_order_id.value;

    // On the simulated trader each exit is linked to its entry as it is placed, so that no pass
    // matches it before its entry has filled.
    using Exit = trader::LocalTrader::BracketExit;
    auto place_exit = [&](const OrderParams& exit, base::Outcome<zv_core::OrderRequest> request,
                          Exit kind) -> OrderOutcome {
        if (!trader_->is_local()) return place(exchange, std::move(request));
        auto exit_placed = trader::order_result(local_trader().place_exit_now(std::move(*request), entry_id, kind));
        note_resting(exit, exit_placed);
        return exit_placed;
    };
    std::optional<std::string> take_profit_id;
    if (take_profit_exit) {
        auto exit_placed = place_exit(*take_profit_exit, std::move(take_profit_request), Exit::TakeProfit);
        if (!exit_placed) return withdraw_bracket(exchange, symbol, entry_id, take_profit_id, std::move(exit_placed).error());
        take_profit_id = exit_placed->client_order_id.value;
    }
    if (stop_loss_exit) {
        auto exit_placed = place_exit(*stop_loss_exit, std::move(stop_loss_request), Exit::StopLoss);
        if (!exit_placed) return withdraw_bracket(exchange, symbol, entry_id, take_profit_id, std::move(exit_placed).error());
    }
    return placed;
}

OrderOutcome BacktestStrategy::withdraw_bracket(Exchange exchange, const CurrencyPair& symbol,
                                                const std::string& entry_id,
                                                const std::optional<std::string>& take_profit_id, base::Error refused) {
    // Whatever of the bracket still rests goes, each with its Cancelled update: a cancelled entry
    // takes its exits with it.
    const bool entry_rested = rests(symbol, entry_id) && *cancel_now(exchange, symbol, entry_id);
    if (take_profit_id && rests(symbol, *take_profit_id)) (void)*cancel_now(exchange, symbol, *take_profit_id);
    const std::string stands =
        entry_rested ? fmt::format("its entry {} had not filled and was cancelled with the bracket", entry_id)
                     : fmt::format("its entry {} filled and its position is open without the bracket's exits; "
                                   "any exit placed already was cancelled",
                                   entry_id);
    return base::fail(base::Error(fmt::format("{} (the bracket was withdrawn: {})", refused.message(), stands)));
}

Strategy::Task<OrderOutcome> BacktestStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side,
                                                    double quantity, bool is_hedge_mode, std::optional<double> limit,
                                                    std::optional<double> take_profit,
                                                    std::optional<double> stop_loss) {
    co_return *open_now(exchange, symbol, side, quantity, is_hedge_mode, limit, take_profit, stop_loss);
}

std::optional<OrderOutcome> BacktestStrategy::order_now(const OrderParams& params) { return order_placed(params); }

Strategy::Task<OrderOutcome> BacktestStrategy::order(OrderParams params) { co_return order_placed(params); }

std::optional<OrderOutcome> BacktestStrategy::cancel_now(Exchange exchange, const CurrencyPair& symbol,
                                                         const std::string& client_order_id) {
    if (auto known = check_market(exchange, symbol); !known) return OrderOutcome(base::fail(std::move(known).error()));
    auto request = cancel_request(symbol, client_order_id);
    if (simulated_) return trader::order_result(simulated_->cancel_order_now(request));
    auto cancelled = base::async::run_here([&] { return trader_->cancel_order(exchange, std::move(request)); });
    if (!cancelled) base::stop("an order of a backtest was cancelled from within another one");
    return std::move(*cancelled);
}

Strategy::Task<OrderOutcome> BacktestStrategy::cancel(Exchange exchange, CurrencyPair symbol,
                                                      std::string client_order_id) {
    co_return *cancel_now(exchange, symbol, client_order_id);
}

std::optional<Outcome<base::Unit>> BacktestStrategy::close_now(OrderSide side, Exchange exchange,
                                                                const CurrencyPair& symbol, double quantity,
                                                                bool is_hedge_mode) {
    if (auto known = check_market(exchange, symbol); !known) return base::fail(std::move(known).error());
    auto closing = closing_order(*this, side, exchange, symbol, quantity, is_hedge_mode);
    if (!closing) return base::fail(std::move(closing).error());
    if (!*closing) return base::Unit{};
    const auto& order = (*closing)->order;
    auto closed = place(exchange, market_request(*this, order, order.symbol, std::nullopt, std::nullopt));
    if (!closed) return base::fail(std::move(closed).error());
    return base::Unit{};
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::close(OrderSide side, Exchange exchange, CurrencyPair symbol,
                                                            double quantity, bool is_hedge_mode) {
    co_return *close_now(side, exchange, symbol, quantity, is_hedge_mode);
}

Outcome<double> BacktestStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
    if (auto known = check_market(exchange, symbol); !known) return base::fail(std::move(known).error());
    const auto& market = trader_->state(exchange).market;
    auto found = market.find(symbol);
    if (found == market.end())
        return base::fail(base::Error(
            fmt::format("[Runtime: CurrentPrice] Failed to retreve market data due to unrecgonized symbol {}",
                        symbol.to_string())));
    // No candle has closed yet: there is no price, and 0 is none anything traded at.
    if (!found->second.candle)
        return base::fail(base::Error(
            fmt::format("No market data for symbol {} yet: no candle of it has been replayed", symbol.to_string())));
    return found->second.last_price;
}

Strategy::Task<Outcome<double>> BacktestStrategy::get_current_available_balance(Exchange exchange,
                                                                                CurrencyPair symbol) {
    co_return co_await trader_->get_current_available_balance(exchange, std::move(symbol));
}

Strategy::Task<Outcome<Position>> BacktestStrategy::position(Exchange exchange, CurrencyPair symbol) {
    if (auto known = check_market(exchange, symbol); !known) co_return base::fail(std::move(known).error());
    co_return co_await trader_->position(exchange, std::move(symbol));
}

std::optional<Outcome<double>> BacktestStrategy::get_current_available_balance_now(Exchange, const CurrencyPair&) {
    return local_trader().available_balance_now();
}

std::optional<Outcome<Position>> BacktestStrategy::position_now(Exchange exchange, const CurrencyPair& symbol) {
    if (auto known = check_market(exchange, symbol); !known) return Outcome<Position>(base::fail(std::move(known).error()));
    return local_trader().position_now(symbol);
}

Strategy::Task<Outcome<std::vector<Position>>> BacktestStrategy::all_position(Exchange exchange) {
    if (auto known = check_exchange(exchange); !known) co_return base::fail(std::move(known).error());
    co_return co_await trader_->all_position(exchange);
}

Outcome<Performance> BacktestStrategy::performance() {
    auto& local = local_trader();
    Performance result = local.performance();
    const auto& state = local.state(Exchange::BybitLinear);
    for (const auto& symbol : state.symbols) {
        auto trades = state.trades.find(symbol);
        if (trades == state.trades.end())
            return base::fail(base::Error(fmt::format("No trade history kept for symbol {}", symbol.to_string())));
        result.trades.insert_or_assign(symbol, trades->second);
    }
    return result;
}

std::string BacktestStrategy::debug() const {
    return base::text::DebugStruct("BacktestStrategy")
        .field_text("params", params_.debug())
        .field_text("notification", notification_ ? "Some(" + notification_->debug() + ")" : "None")
        .field_text("trader", trader_->debug())
        .finish();
}

}  // namespace korvane::strategy
