// The korvane.models module: its 33 classes in registration order, plus the two
// active-order classes that reach Python only inside other values.
#include "bindings/python/models/models.hpp"

#include "bindings/python/models/specs.hpp"
#include "bindings/python/models/runtime_config.hpp"

namespace korvane::bindings::python::models {

namespace {

constexpr std::array exchange_config_params{"exchange", "environment"};
constexpr std::array order_book_params{"depth", "speed", "extra_params"};
constexpr std::array symbol_params{"base", "quote"};
constexpr std::array order_size_params{"unit", "value"};
constexpr std::array stop_params{"trigger_price", "trigger_direction"};
constexpr std::array order_params{"side",  "quantity", "symbol", "exchange",    "is_hedge_mode",
                                  "limit", "stop",     "reduce", "market_price"};
constexpr std::array opened_trade_params{"quantity", "side", "entry_price", "entry_time"};

/// Binds the constructor of record class `R` that reads the arguments named `names` itself (the
/// first `required` must be given) and hands them to `make`; the same names make its text signature.
template <class R, std::size_t N, class Make>
void bind_constructor(py::class_<R>& cls, const std::array<const char*, N>& names, std::size_t required, Make make) {
    static const std::string function = std::string(RecordSpec<R>::name) + ".__new__";
    const std::span<const char* const> params = names;  // of static storage
    cls.def(py::init([params, required, make](const py::args& args, const py::kwargs& kwargs) {
        return make(Arguments(function.c_str(), params, required, args, kwargs));
    }));
    describe_constructor(cls, names, required);
}

}  // namespace

void init_models(py::module_ module) {
    py::options options;
    options.disable_function_signatures();
    // Enums, in registration order.
    auto exchange = bind_enum<Exchange>();
    auto environment = bind_enum<Environment>();
    auto order_side = bind_enum<OrderSide>();
    auto order_type = bind_enum<OrderType>();
    auto order_status = bind_enum<OrderStatus>();
    auto time_in_force = bind_enum<TimeInForce>();
    auto position_side = bind_enum<PositionSide>();
    auto position_margin = bind_enum<PositionMargin>();
    auto interval = bind_enum<Interval>();
    auto direction = bind_enum<Direction>();
    auto runtime_mode = bind_enum<RuntimeMode>();
    auto order_size_unit = bind_enum<OrderSizeUnit>();

    auto exchange_config = bind_record<ExchangeConfig>();
    bind_constructor(exchange_config, exchange_config_params, 2, [](const Arguments& a) {
        return ExchangeConfig{a.get<Exchange>(0), a.get<Environment>(1)};
    });

    auto order_book_params_cls = bind_record<OrderBookSubscriptionParams>();
    bind_constructor(order_book_params_cls, order_book_params, 1, [](const Arguments& a) {
        return OrderBookSubscriptionParams{a.get<std::uint64_t>(0), a.get<std::optional<std::uint64_t>>(1),
                                           a.get<std::optional<std::map<std::string, std::string>>>(2)};
    });

    auto symbol = bind_record<Symbol>();
    bind_constructor(symbol, symbol_params, 2, [](const Arguments& a) {
        return Symbol{a.get<std::string>(0), a.get<std::string>(1)};
    });
    // A Symbol names an instrument, so two with the same texts are the same instrument: a strategy
    // compares an update's symbol with its own and keys its state by symbol.
    auto symbol_compare = [](py::handle self_object, py::handle other, bool want_equal) -> py::object {
        if (!py::isinstance<Symbol>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const Symbol& self = value_of<Symbol>(self_object);
        const Symbol& that = value_of<Symbol>(other);
        return py::bool_((self.base == that.base && self.quote == that.quote) == want_equal);
    };
    symbol.def("__eq__", [symbol_compare](py::handle self, py::handle other) { return symbol_compare(self, other, true); });
    symbol.def("__ne__", [symbol_compare](py::handle self, py::handle other) { return symbol_compare(self, other, false); });
    symbol.def("__hash__", [](py::handle self) {
        const Symbol& value = value_of<Symbol>(self);
        return py::hash(py::make_tuple(value.base, value.quote));
    });

    auto candle = bind_record<Candle>();
    no_constructor(candle);
    auto trade = bind_record<Trade>();
    no_constructor(trade);
    auto order_response = bind_record<OrderResponse>();
    no_constructor(order_response);
    auto order_update = bind_record<OrderUpdate>();
    no_constructor(order_update);
    auto position = bind_record<Position>();
    no_constructor(position);
    auto position_data = bind_record<PositionData>();
    no_constructor(position_data);
    auto exchange_position = bind_record<ExchangePosition>();
    no_constructor(exchange_position);
    auto balance = bind_record<Balance>();
    no_constructor(balance);
    auto order = bind_record<Order>();
    no_constructor(order);
    auto level = bind_record<Level>();
    no_constructor(level);
    auto order_book_update = bind_record<LocalOrderBookUpdate>();
    no_constructor(order_book_update);

    auto order_size = bind_record<OrderSize>();
    bind_constructor(order_size, order_size_params, 2, [](const Arguments& a) {
        const auto unit = a.get<OrderSizeUnit>(0);
        // Stricter than the attribute: only a float object, not an int.
        const double value = a.get_with(1, &exact_float_from_py);
        return OrderSize{unit, value};
    });

    auto runtime_config = bind_record<RuntimeConfig>();
    runtime_config.def(py::init(&make_runtime_config));
    describe_constructor(runtime_config, runtime_config_params, runtime_config_required);

    auto stop = bind_record<StopParams>();
    bind_constructor(stop, stop_params, 2, [](const Arguments& a) {
        return StopParams{a.get<double>(0), a.get<Direction>(1)};
    });

    auto order_params_cls = bind_record<OrderParams>();
    bind_constructor(order_params_cls, order_params, 5, [](const Arguments& a) {
        OrderParams p;
        p.side = a.get<OrderSide>(0);
        p.quantity = a.get<double>(1);
        p.symbol = a.get<Symbol>(2);
        p.exchange = a.get<Exchange>(3);
        p.is_hedge_mode = a.get<bool>(4);
        p.limit = a.get<std::optional<double>>(5);
        p.stop = a.get<std::optional<StopParams>>(6);
        p.reduce = a.get<std::optional<bool>>(7).value_or(false);
        p.market_price = a.get<std::optional<double>>(8);
        return p;
    });

    auto opened_trade = bind_record<OpenedTrade>();
    bind_constructor(opened_trade, opened_trade_params, 4, [](const Arguments& a) {
        OpenedTrade t;
        t.quantity = a.get<double>(0);
        t.side = a.get<OrderSide>(1);
        t.entry_price = a.get<double>(2);
        t.entry_time = a.get<UtcTime>(3).unix_millis();
        return t;
    });

    auto float_with_time = bind_record<FloatWithTime>();
    no_constructor(float_with_time);
    auto performance = bind_record<Performance>();
    no_constructor(performance);

    // Reach Python only inside other values; added to no module.
    auto active_order_params = bind_record<ActiveOrderParams>();
    no_constructor(active_order_params);
    auto active_order = bind_record<ActiveOrder>();
    no_constructor(active_order);
    describe(active_order_params, "models");
    describe(active_order, "models");

    for (py::handle cls :
         {exchange.ptr(), environment.ptr(), order_side.ptr(), order_type.ptr(), order_status.ptr(),
          time_in_force.ptr(), position_side.ptr(), position_margin.ptr(), interval.ptr(), direction.ptr(),
          runtime_mode.ptr(), order_size_unit.ptr(), exchange_config.ptr(), order_book_params_cls.ptr(),
          symbol.ptr(), candle.ptr(), trade.ptr(), order_response.ptr(), order_update.ptr(), position.ptr(),
          position_data.ptr(), exchange_position.ptr(), balance.ptr(), order.ptr(), level.ptr(),
          order_book_update.ptr(), order_size.ptr(), runtime_config.ptr(), stop.ptr(), order_params_cls.ptr(),
          opened_trade.ptr(), float_with_time.ptr(), performance.ptr()})
        add_class(module, cls);
}

}  // namespace korvane::bindings::python::models

namespace korvane::bindings::python {
Json mask_secret(const std::string&) { return Json(models::kSecretMask); }
}  // namespace korvane::bindings::python

// ---- test seam ---------------------------------------------------------------------
// A default record of any record class, as the module itself would hand one to Python.
// Reached from tests through ctypes (with the interpreter lock held); not part of the
// Python API.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_new_record(const char* name) {
    namespace m = korvane::bindings::python::models;
    namespace kbp = korvane::bindings::python;
    using Maker = pybind11::object (*)();
    auto make = []<class R>(R*) -> Maker { return [] { return pybind11::cast(R{}); }; };
    const std::pair<std::string_view, Maker> makers[] = {
        {"ExchangeConfig", make((m::ExchangeConfig*)nullptr)},
        {"OrderBookSubscriptionParams", make((m::OrderBookSubscriptionParams*)nullptr)},
        {"Symbol", make((m::Symbol*)nullptr)},
        {"Candle", make((m::Candle*)nullptr)},
        {"Trade", make((m::Trade*)nullptr)},
        {"OrderResponse", make((m::OrderResponse*)nullptr)},
        {"OrderUpdate", make((m::OrderUpdate*)nullptr)},
        {"Position", make((m::Position*)nullptr)},
        {"PositionData", make((m::PositionData*)nullptr)},
        {"ExchangePosition", make((m::ExchangePosition*)nullptr)},
        {"Balance", make((m::Balance*)nullptr)},
        {"Order", make((m::Order*)nullptr)},
        {"Level", make((m::Level*)nullptr)},
        {"LocalOrderBookUpdate", make((m::LocalOrderBookUpdate*)nullptr)},
        {"OrderSize", make((m::OrderSize*)nullptr)},
        {"RuntimeConfig", make((m::RuntimeConfig*)nullptr)},
        {"StopParams", make((m::StopParams*)nullptr)},
        {"OrderParams", make((m::OrderParams*)nullptr)},
        {"OpenedTrade", make((m::OpenedTrade*)nullptr)},
        {"FloatWithTime", make((m::FloatWithTime*)nullptr)},
        {"Performance", make((m::Performance*)nullptr)},
        {"ActiveOrderParams", make((m::ActiveOrderParams*)nullptr)},
        {"ActiveOrder", make((m::ActiveOrder*)nullptr)},
    };
    try {
        for (const auto& [record, maker] : makers)
            if (record == name) return maker().release().ptr();
        kbp::raise(PyExc_KeyError, name);
    } catch (pybind11::error_already_set& error) {
        error.restore();
    }
    return nullptr;
}
