#include "bindings/python/models/runtime_config.hpp"

#include <array>
#include <regex>

#include "bindings/python/models/specs.hpp"

namespace korvane::bindings::python::models {

namespace {

// The quote may carry an option's terms as OKX names an option (expiry YYMMDD, strike, C or P):
// BTC/USD-240628-60000-C is the pair okx_option reports its positions under, and its instrument
// id once written with dashes. The trader reads the pair back by the same grammar
// (datasource::candle_topic_pair_text).
const std::regex& candle_topic_pattern() {
    static const std::regex pattern(
        R"(candles-(1m|3m|5m|10m|15m|30m|1h|2h|4h|6h|12h|1d|3d|1w|1M)-[^\/]+\/[^-]+(-[0-9]{6}-[0-9]+(\.[0-9]+)?-[CP])?-(bybit))");
    return pattern;
}

const std::regex& datasource_topic_pattern() {
    static const std::regex pattern(
        R"((coinglass|cryptoquant)\|(1m|3m|5m|10m|15m|30m|1h|2h|4h|6h|12h|1d|3d|1w|1M)\|.*)");
    return pattern;
}

[[noreturn]] void raise_exception(const std::string& message) { raise(PyExc_Exception, message); }

void check_topics(const std::vector<std::string>& topics, const std::regex& pattern, const char* kind) {
    for (const auto& topic : topics)
        if (!std::regex_search(topic, pattern))
            raise_exception(std::string("Invalid topic passed in for ") + kind + " topic: " + topic + ".");
}

}  // namespace

RuntimeConfig make_runtime_config(const py::args& args, const py::kwargs& kwargs) {
    const Arguments a("RuntimeConfig.__new__", runtime_config_params, runtime_config_required, args, kwargs);
    RuntimeConfig config;
    config.mode = a.get<RuntimeMode>(0);
    config.datasource_topics = a.get<std::vector<std::string>>(1);
    config.candle_topics = a.get<std::vector<std::string>>(2);
    config.active_order_interval = a.get<std::uint64_t>(3);
    auto permutation_id = a.get<std::optional<std::string>>(4);
    auto api_key = a.get<std::optional<std::string>>(5);
    auto api_secret = a.get<std::optional<std::string>>(6);
    // Stricter than the attribute: only a float object, not an int.
    config.initial_capital = a.get_with(8, [](py::handle v) -> std::optional<double> {
        if (!v || v.is_none()) return std::nullopt;
        return exact_float_from_py(v);
    });
    // These four are converted after the others; the times without the argument name.
    config.start_time = Convert<std::optional<UtcTime>>::from_py(a[9]);
    config.end_time = Convert<std::optional<UtcTime>>::from_py(a[10]);
    config.data_count = a.get<std::optional<std::uint16_t>>(11);
    config.exchange_keys = Convert<std::optional<std::string>>::from_py(a[7]);

    if (config.mode == RuntimeMode::Paper)
        raise_exception("Invalid mode passed in. Runtime currently does not support Paper mode");
    check_topics(config.candle_topics, candle_topic_pattern(), "candle");
    check_topics(config.datasource_topics, datasource_topic_pattern(), "datasource");
    if (api_key.has_value() != api_secret.has_value())
        raise_exception("Api key passed in without Api secret or vice versa!");
    config.api_key = api_key.value_or("none");
    config.api_secret = api_secret.value_or("none");
    config.permutation_id = permutation_id.value_or("default_permutation");
    if (!config.initial_capital) config.initial_capital = 10000.0;
    return config;
}

}  // namespace korvane::bindings::python::models
