// Conversions of the Python model values to and from the domain model, and of a run
// configuration into the runtime's configuration.
#include <gtest/gtest.h>

#include <limits>

#include "base/defect.hpp"
#include "bindings/python/models/domain.hpp"

namespace models = korvane::bindings::python::models;
using korvane::bindings::python::UtcTime;
using korvane::runtime::RuntimeModeConfig;

// The two enums number their exchanges differently, so a plain cast between them would pick the
// wrong one: model 3 is domain 4, and model 15 goes back to domain 9. The table pins each pair by
// number, which means that reordering either enum breaks this test even if the names still match.
TEST(ModelsDomain, ExchangesMapBothWays) {
    // Model index -> domain index.
    const int domain_index[17] = {0, 1, 2, 4, 5, 8, 11, 12, 13, 15, 16, 17, 18, 19, 20, 9, 10};
    for (int i = 0; i < 17; ++i) {
        const auto exchange = static_cast<models::Exchange>(i);
        const auto domain = models::to_domain(exchange);
        EXPECT_EQ(static_cast<int>(domain), domain_index[i]) << i;
        // The way back returns a result that may fail, since the domain knows exchanges the model
        // lacks; for a value that came from the model it must succeed and give the same exchange.
        const auto back = models::from_domain(domain);
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, exchange);
    }
    // Walks the domain's own list to find the exchanges that cannot be converted. The total of 19
    // changes when a domain exchange is added without a model counterpart, or when one of these
    // gains one.
    int without_counterpart = 0;
    for (const auto domain : zv_core::all_exchanges()) {
        const auto model = models::from_domain(domain);
        if (model) continue;
        ++without_counterpart;
        EXPECT_EQ(model.error().message(),
                  fmt::format("exchange {} has no counterpart in korvane.models", zv_core::enum_name(domain)));
    }
    EXPECT_EQ(without_counterpart, 19);
}

// Conversion to the domain yields a plain value for these enums, while the time in force coming
// from the domain is a result, because UNKNOWN has nothing to map to.
TEST(ModelsDomain, SmallEnumsToTheDomain) {
    EXPECT_EQ(models::to_domain(models::Environment::Mainnet), zv_core::Environment::Mainnet);
    EXPECT_EQ(models::to_domain(models::Environment::Testnet), zv_core::Environment::Testnet);
    EXPECT_EQ(models::to_domain(models::Environment::Demo), zv_core::Environment::Demo);
    EXPECT_EQ(models::to_domain(models::OrderType::Market), zv_core::OrderType::market());
    EXPECT_EQ(models::to_domain(models::OrderType::Limit), zv_core::OrderType::limit());
    EXPECT_EQ(models::to_domain(models::OrderSide::Sell), zv_core::OrderSide::Sell);
    EXPECT_EQ(models::to_domain(models::Direction::Down), zv_core::Direction::Down);
    const std::pair<models::TimeInForce, zv_core::TimeInForce> tifs[] = {
        {models::TimeInForce::GTC, zv_core::TimeInForce::GTC},
        {models::TimeInForce::IOC, zv_core::TimeInForce::IOC},
        {models::TimeInForce::FOK, zv_core::TimeInForce::FOK},
        {models::TimeInForce::PostOnly, zv_core::TimeInForce::PostOnly}};
    for (const auto& [model, domain] : tifs) {
        EXPECT_EQ(models::to_domain(model), domain);
        EXPECT_EQ(*models::from_domain(domain), model);
    }
    EXPECT_FALSE(models::from_domain(zv_core::TimeInForce::UNKNOWN).has_value());
}

// The model order type says only market or limit, so the conversion from the domain loses
// information: the direction and price of a trigger disappear.
TEST(ModelsDomain, OrderTypesFromTheDomainDropTheTrigger) {
    using zv_core::Direction;
    using zv_core::OrderType;
    EXPECT_EQ(*models::from_domain(OrderType::market()), models::OrderType::Market);
    EXPECT_EQ(*models::from_domain(OrderType::stop_market(Direction::Up, 99.5)), models::OrderType::Market);
    EXPECT_EQ(*models::from_domain(OrderType::limit()), models::OrderType::Limit);
    EXPECT_EQ(*models::from_domain(OrderType::stop_limit(Direction::Down, 1)), models::OrderType::Limit);
    // A round trip shows the loss: a stop limit becomes Limit in the model and returns as a plain
    // limit order without its trigger.
    EXPECT_EQ(models::to_domain(*models::from_domain(OrderType::stop_limit(Direction::Down, 1))), OrderType::limit());
    // These types are refused rather than mapped to the nearest of Market and Limit.
    for (const auto& type : {OrderType::limit_maker(), OrderType::block_trade(), OrderType::block_trade_limit()}) {
        const auto model = models::from_domain(type);
        ASSERT_FALSE(model.has_value());
        EXPECT_NE(model.error().message().find("has no counterpart"), std::string::npos);
    }
}

// Statuses are numbered differently on the two sides from the sixth on: domain 5 is model 7, and
// domain 9 is model 5. UselessStatus lies outside the thirteen that convert and reports its name
// in the error.
TEST(ModelsDomain, OrderStatusesFromTheDomain) {
    // Domain index -> model index.
    const int model_index[13] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 5, 11, 6, 12};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(static_cast<int>(*models::from_domain(static_cast<zv_core::OrderStatus>(i))), model_index[i]) << i;
    EXPECT_EQ(models::from_domain(zv_core::OrderStatus::UselessStatus).error().message(),
              "order status UselessStatus has no counterpart in korvane.models");
}

// The symbol keeps the letter case of the pair, so "btc" is not turned into "BTC".
TEST(ModelsDomain, SymbolFromCurrencyPair) {
    const auto symbol = models::from_domain(zv_core::CurrencyPair("btc", "USDT"));
    EXPECT_EQ(symbol.base, "btc");
    EXPECT_EQ(symbol.quote, "USDT");
}

namespace {
// Fills in the optional fields for whichever mode is asked, so that a test can reset just the ones
// it wants missing. The end time carries 500 ns beyond its second, which makes a conversion that
// drops the fraction visible.
models::RuntimeConfig full_config(models::RuntimeMode mode) {
    models::RuntimeConfig config;
    config.mode = mode;
    config.datasource_topics = {"coinglass|1h|x"};
    config.candle_topics = {"candles-1h-BTC/USDT-bybit"};
    config.active_order_interval = 60;
    config.api_key = "key";
    config.api_secret = "very-secret";
    config.permutation_id = "perm";
    config.exchange_keys = "keys.json";
    config.initial_capital = 10000.0;
    config.start_time = UtcTime{1704067200, 0};
    config.end_time = UtcTime{1704153600, 500};
    config.data_count = 100;
    return config;
}
}  // namespace

TEST(ModelsRunConfig, BacktestCarriesItsFields) {
    const auto converted = models::from_runtime_config(full_config(models::RuntimeMode::Backtest));
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->name(), "Backtest");
    // The parameters come as a pointer, which has to be checked before the fields are read.
    const auto* params = converted->backtest_params();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->datasource_topics, std::vector<std::string>{"coinglass|1h|x"});
    EXPECT_EQ(params->candle_topics, std::vector<std::string>{"candles-1h-BTC/USDT-bybit"});
    EXPECT_EQ(base::time::to_unix_nanos(params->start_date), 1704067200000000000);
    // Seconds and nanoseconds are joined into one count: 1704153600 s times 1e9, plus 500.
    EXPECT_EQ(base::time::to_unix_nanos(params->end_date), 1704153600000000500);
    EXPECT_EQ(params->initial_capital, 10000.0);
    EXPECT_EQ(params->data_count, 100);
    EXPECT_EQ(params->active_order_interval, 60u);
    EXPECT_EQ(params->api_key, "key");
    EXPECT_EQ(params->api_secret, "very-secret");
    EXPECT_EQ(params->permutation_id, "perm");
    // The secret must not appear in the text of the whole configuration, while the parameters
    // themselves still hold it, as checked above.
    const std::string debug = converted->debug();
    EXPECT_EQ(debug.find("very-secret"), std::string::npos) << debug;
    // The exact text is pinned, including the redacted secret, the key in clear, and the two date
    // forms: no fraction for a whole second, nine digits for 500 ns. A field added to this text or
    // reordered in it has to be changed here too.
    EXPECT_EQ(params->debug(),
              "BacktestStrategyParams { datasource_topics: [\"coinglass|1h|x\"], candle_topics: "
              "[\"candles-1h-BTC/USDT-bybit\"], start_date: 2024-01-01T00:00:00Z, end_date: "
              "2024-01-02T00:00:00.000000500Z, initial_capital: 10000.0, data_count: 100, active_order_interval: 60, "
              "api_key: \"key\", api_secret: <redacted>, permutation_id: \"perm\" }");
}

// The three live modes share one parameter type and differ in the name they report. The start
// time, end time and capital set by full_config do not stop the conversion.
TEST(ModelsRunConfig, LiveModesCarryTheirFields) {
    const std::pair<models::RuntimeMode, std::string_view> modes[] = {
        {models::RuntimeMode::Paper, "Paper"},
        {models::RuntimeMode::Live, "Live"},
        {models::RuntimeMode::LiveTestnet, "LiveTestnet"}};
    for (const auto& [mode, name] : modes) {
        auto config = full_config(mode);
        // Without exchange keys the path must come out empty rather than fail the conversion; the
        // case with a path follows after the loop.
        config.exchange_keys.reset();
        const auto converted = models::from_runtime_config(config);
        ASSERT_TRUE(converted.has_value()) << name;
        EXPECT_EQ(converted->name(), name);
        const auto* params = converted->live_params();
        ASSERT_NE(params, nullptr);
        // The aggregate is filled by position, so the expected values depend on the declared order
        // of the members: data count 100 comes before the order interval 60, and the empty path
        // before the key.
        EXPECT_EQ(*params, (korvane::runtime::LiveStrategyParams{{"coinglass|1h|x"},
                                                                 {"candles-1h-BTC/USDT-bybit"},
                                                                 100,
                                                                 60,
                                                                 std::nullopt,
                                                                 "key",
                                                                 "very-secret"}));
        EXPECT_EQ(params->debug().find("very-secret"), std::string::npos);
    }
    const auto with_keys = models::from_runtime_config(full_config(models::RuntimeMode::Live));
    EXPECT_EQ(with_keys->live_params()->exchange_keys_path, "keys.json");
    EXPECT_EQ(with_keys->live_params()->debug(),
              "LiveStrategyParams { datasource_topics: [\"coinglass|1h|x\"], candle_topics: "
              "[\"candles-1h-BTC/USDT-bybit\"], data_count: 100, active_order_interval: 60, exchange_keys_path: "
              "Some(\"keys.json\"), api_key: \"key\", api_secret: <redacted> }");
}

// Several fields are missing at once in some rows, which fixes the order of the checks as well as
// their text: in a backtest the start time comes first, then the end time, and the data count
// after both.
TEST(ModelsRunConfig, MissingFieldsReportTheFirst) {
    struct Case {
        models::RuntimeMode mode;
        // A true flag keeps the value from full_config and a false one resets it, so {true, false,
        // false, false} leaves only the start time.
        bool start, end, capital, count;
        const char* error;  // nullptr: converts
    };
    // In the second row the end time, capital and data count are all missing, and the end time is
    // the one reported. The last row shows that a live mode converts with nothing but the data
    // count of these four.
    const Case cases[] = {
        {models::RuntimeMode::Backtest, false, false, true, false,
         "`start_time` is required when `mode` is RuntimeMode.Backtest"},
        {models::RuntimeMode::Backtest, true, false, false, false,
         "`end_time` is required when `mode` is RuntimeMode.Backtest"},
        {models::RuntimeMode::Backtest, true, true, true, false,
         "`data_count` is required when `mode` is RuntimeMode.Backtest"},
        {models::RuntimeMode::Live, true, true, true, false,
         "`data_count` is required when `mode` is RuntimeMode.Live"},
        {models::RuntimeMode::Paper, false, false, false, false,
         "`data_count` is required when `mode` is RuntimeMode.Paper"},
        {models::RuntimeMode::LiveTestnet, false, false, false, true, nullptr},
    };
    // The configuration is built afresh for each row, so fields reset for one case do not stay
    // missing in the next.
    for (const auto& c : cases) {
        auto config = full_config(c.mode);
        if (!c.start) config.start_time.reset();
        if (!c.end) config.end_time.reset();
        if (!c.capital) config.initial_capital.reset();
        if (!c.count) config.data_count.reset();
        const auto converted = models::from_runtime_config(config);
        if (c.error) {
            ASSERT_FALSE(converted.has_value()) << c.error;
            EXPECT_EQ(converted.error().message(), c.error);
        } else {
            EXPECT_TRUE(converted.has_value());
        }
    }
}

// Missing capital is thrown as a Defect, whereas the other missing fields come back as error
// values. The data count is reset as well: if it were checked first, an error would be returned
// and nothing thrown.
TEST(ModelsRunConfig, BacktestWithoutCapitalStopsBeforeTheDataCount) {
    auto config = full_config(models::RuntimeMode::Backtest);
    config.initial_capital.reset();
    config.data_count.reset();
    // Catching by hand allows the message to be compared; reaching FAIL means that the conversion
    // returned normally.
    try {
        (void)models::from_runtime_config(config);
        FAIL() << "expected a stop";
    } catch (const base::Defect& defect) {
        EXPECT_STREQ(defect.what(), "Initial capital must be given in backtests");
    }
}

// The model time keeps seconds and nanoseconds apart and can hold the year 9999, but the runtime's
// 64-bit nanosecond count ends in 2262. Such a time must be reported with the name of its field,
// not wrapped.
TEST(ModelsRunConfig, TimesOutsideTheRuntimeRangeAreErrors) {
    auto config = full_config(models::RuntimeMode::Backtest);
    config.end_time = UtcTime{253402214400, 0};  // 9999-12-31
    const auto converted = models::from_runtime_config(config);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().message(), "`end_time` is out of the supported time range");
}

// The nanosecond part counts forward from the second even before 1970, so one nanosecond before
// the epoch is {-1, 999'999'999}. The count is empty when it does not fit 64 bits, yet the text
// must still be right there.
TEST(ModelsUtcTime, NanosecondCountsAndText) {
    struct Case {
        UtcTime time;
        std::optional<std::int64_t> nanos;
        const char* text;
    };
    // The rows near the ends sit one nanosecond either side of the limit. For the minimum,
    // -9223372037 s times 1e9 is already below the 64-bit range, and only adding 145'224'192
    // brings the sum back to its lower end; multiplying first in 64 bits would overflow on a time
    // that fits.
    const Case cases[] = {
        {{0, 0}, 0, "1970-01-01T00:00:00Z"},
        {{0, 1}, 1, "1970-01-01T00:00:00.000000001Z"},
        {{-1, 999'999'999}, -1, "1969-12-31T23:59:59.999999999Z"},
        {{1704067200, 500'000'000}, 1704067200500000000, "2024-01-01T00:00:00.500Z"},
        {{1704067200, 1'500'000}, 1704067200001500000, "2024-01-01T00:00:00.001500Z"},
        {{9223372036, 854'775'807}, std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
        {{9223372036, 854'775'808}, std::nullopt, "2262-04-11T23:47:16.854775808Z"},
        {{-9223372037, 145'224'192}, std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
        {{-9223372037, 145'224'191}, std::nullopt, "1677-09-21T00:12:43.145224191Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.time.unix_nanos(), c.nanos) << c.text;
        EXPECT_EQ(c.time.rfc3339(), c.text);
        // The way back from a count can be checked only where there is one.
        if (c.nanos) {
            EXPECT_EQ(UtcTime::from_unix_nanos(*c.nanos), c.time) << c.text;
        }
    }
    // Milliseconds round down as well: -1 ms is second -1 plus 999'000'000 ns, and a time one
    // nanosecond before the epoch reads as -1 ms, not 0.
    EXPECT_EQ(UtcTime::from_unix_millis(-1), (UtcTime{-1, 999'000'000}));
    EXPECT_EQ((UtcTime{-1, 999'999'999}).unix_millis(), -1);
}

namespace {
// Builds an update in which every value converts, so a test can spoil one field and know the cause
// of the failure. The sizes 3, 1 and 2 differ from one another, which exposes fields that were
// swapped.
zv_core::UnifiedOrderUpdate order_update() {
    zv_core::UnifiedOrderUpdate update;
    update.symbol = zv_core::CurrencyPair("BTC", "USDT");
    update.order_type = zv_core::OrderType::stop_limit(zv_core::Direction::Up, 99);
    update.side = zv_core::OrderSide::Sell;
    update.time_in_force = zv_core::TimeInForce::IOC;
    update.exchange_order_id = "e-1";
    update.order_time = base::time::from_unix_nanos(1704067200000000001);
    update.updated_time = base::time::from_unix_nanos(1704067200500000000);
    update.size = 3;
    update.filled_size = 1;
    update.remain_size = 2;
    update.price = 31000;
    update.client_order_id = "c-1";
    update.status = zv_core::OrderStatus::Rejected;
    update.exchange = zv_core::Exchange::ZoomexLinear;
    update.is_reduce_only = true;
    return update;
}
}  // namespace

TEST(ModelsDomainRecords, OrderUpdateTakesEveryField) {
    const auto update = models::from_domain(order_update());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->symbol.base, "BTC");
    // The update was a stop limit order; its trigger is dropped here just as when the type is
    // converted alone.
    EXPECT_EQ(update->order_type, models::OrderType::Limit);
    EXPECT_EQ(update->side, models::OrderSide::Sell);
    EXPECT_EQ(update->time_in_force, models::TimeInForce::IOC);
    EXPECT_EQ(update->exchange_order_id, "e-1");
    // The single nanosecond must survive, which it would not if the time passed through
    // milliseconds or a double.
    EXPECT_EQ(update->order_time, (UtcTime{1704067200, 1}));
    EXPECT_EQ(update->updated_time.rfc3339(), "2024-01-01T00:00:00.500Z");
    EXPECT_EQ(std::make_tuple(update->size, update->filled_size, update->remain_size, update->price),
              std::make_tuple(3.0, 1.0, 2.0, 31000.0));
    EXPECT_EQ(update->client_order_id, "c-1");
    EXPECT_EQ(update->status, models::OrderStatus::Rejected);
    EXPECT_EQ(update->exchange, models::Exchange::ZoomexLinear);
    // One flag is set and the other left alone, so mixing up the two would fail one of these
    // checks.
    EXPECT_TRUE(update->is_reduce_only);
    EXPECT_FALSE(update->is_hedge_mode);
}

// Each copy has a single value without a counterpart, and that is enough to fail the whole record;
// no default is put in its place.
TEST(ModelsDomainRecords, ValuesWithoutCounterpartFailTheRecord) {
    auto status = order_update();
    status.status = zv_core::OrderStatus::UselessStatus;
    auto tif = order_update();
    tif.time_in_force = zv_core::TimeInForce::UNKNOWN;
    auto exchange = order_update();
    exchange.exchange = zv_core::Exchange::BybitCopyTrade;
    auto type = order_update();
    type.order_type = zv_core::OrderType::block_trade();
    for (const auto& update : {status, tif, exchange, type})
        EXPECT_FALSE(models::from_domain(update).has_value());

    // One element that cannot be converted fails the list as a whole instead of being left out,
    // and the error is that of the element.
    std::vector<zv_core::UnifiedBalance> balances(2);
    balances[1].exchange = zv_core::Exchange::MexcSpot;
    const auto list = models::from_domain_list(balances);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message(), "exchange MexcSpot has no counterpart in korvane.models");
}

TEST(ModelsDomainRecords, PositionsBalancesOrdersAndResponses) {
    zv_core::UnifiedPosition position;
    position.symbol = zv_core::CurrencyPair("ETH", "USDT");
    position.quantity = 2;
    position.value = 6000;
    position.entry_price = 3000;
    position.unrealized_pnl = -1.5;
    position.liquidation_price = 100;
    position.position_side = zv_core::PositionSide::HedgeLong;
    position.margin = zv_core::PositionMargin::Isolated;
    position.initial_margin = 600;
    position.leverage = 10;
    position.exchange = zv_core::Exchange::OkxLinear;
    auto converted = models::from_domain(position);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->position_side, models::PositionSide::HedgeLong);
    EXPECT_EQ(converted->margin, models::PositionMargin::Isolated);
    // This field was not set on the position and stays empty instead of turning into zero.
    EXPECT_EQ(converted->cumulative_realized_pnl, std::nullopt);
    EXPECT_EQ(converted->exchange, models::Exchange::OkxLinear);
    EXPECT_EQ(std::make_tuple(converted->quantity, converted->value, converted->entry_price, converted->unrealized_pnl,
                              converted->liquidation_price, converted->initial_margin, converted->leverage),
              std::make_tuple(2.0, 6000.0, 3000.0, -1.5, 100.0, 600.0, 10.0));
    // The margin mode is optional: without one the position still converts and the field is empty.
    position.margin.reset();
    EXPECT_EQ(models::from_domain(position)->margin, std::nullopt);

    // Filled by position: initial margin 0.1, no margin balance, maintenance margin 0.2. The gap
    // in the middle would reveal a shift between these neighbouring optional fields.
    const zv_core::UnifiedBalance balance{zv_core::Exchange::GateIoInverse, "BTC", 1.5, 1.0, 0.1, std::nullopt, 0.2};
    const auto b = models::from_domain(balance);
    EXPECT_EQ(b->exchange, models::Exchange::GateIoInverse);
    EXPECT_EQ(std::make_tuple(b->coin, b->wallet_balance, b->available_balance, b->initial_margin, b->margin_balance,
                              b->maintenance_margin),
              std::make_tuple(std::string("BTC"), 1.5, 1.0, std::optional(0.1), std::optional<double>(),
                              std::optional(0.2)));

    // The symbol, time in force and quantity are left empty to show what a sparse order becomes.
    zv_core::UnifiedOrder<> order{zv_core::ExchangeOrderId("1"), zv_core::ClientOrderId("c"), std::nullopt,
                                  std::nullopt, zv_core::OrderSide::Buy,
                                  zv_core::OrderType::stop_market(zv_core::Direction::Down, 5),
                                  zv_core::Exchange::KucoinInverse, 10.5, std::nullopt, false, {}};
    const auto o = models::from_domain(order);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->exchange_order_id, "1");
    EXPECT_EQ(o->client_order_id, "c");
    EXPECT_EQ(o->symbol, std::nullopt);
    EXPECT_EQ(o->time_in_force, std::nullopt);
    EXPECT_EQ(o->side, models::OrderSide::Buy);
    EXPECT_EQ(o->order_type, models::OrderType::Market);
    EXPECT_EQ(o->exchange, models::Exchange::KucoinInverse);
    EXPECT_EQ(o->price, 10.5);
    // A missing quantity becomes NaN, while a missing symbol or time in force stays an empty
    // optional. NaN compares unequal even to itself, so the check needs isnan.
    EXPECT_TRUE(std::isnan(o->quantity));
    EXPECT_EQ(o->is_reduce_only, false);

    // The response is a template over its payload, here a plain int; the checks cover the exchange
    // and both ids, not the 42.
    const zv_core::OrderResponse<int> response{zv_core::Exchange::BybitSpot, zv_core::ExchangeOrderId("x-9"),
                                               zv_core::ClientOrderId("c-9"), 42};
    const auto r = models::from_domain(response);
    EXPECT_EQ(r->exchange, models::Exchange::BybitSpot);
    EXPECT_EQ(r->exchange_order_id, "x-9");
    EXPECT_EQ(r->client_order_id, "c-9");
}
