#include "zv_core/client/ws/models.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core::client::ws {

std::string duration_text(Duration duration) {
    struct Unit {
        std::uint64_t nanos;
        int digits;
        const char* name;
    };
    static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
    for (const auto& unit : units) {
        if (total < unit.nanos && unit.nanos != 1) continue;
        const auto whole = total / unit.nanos;
        auto fraction = fmt::format("{:0{}}", total % unit.nanos, unit.digits);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        return fraction.empty() ? fmt::format("{}{}", whole, unit.name) : fmt::format("{}.{}{}", whole, fraction, unit.name);
    }
    return "0ns";
}

std::string record_name(std::string_view name, std::string_view serves) {
    if (serves.empty()) return std::string(name);
    if (name.empty()) return std::string(serves);
    return fmt::format("{}, {}", name, serves);
}

std::string SubscriptionMessage::debug() const {
    return base::text::DebugStruct("SubscriptionMessage")
        .field("topic", topic)
        .field_text("currency_pair", currency_pair.debug())
        .field("params", params)
        .finish();
}

std::uint64_t RetryConfig::retries() const {
    return max_retries.value_or(std::numeric_limits<std::uint64_t>::max());
}

std::vector<Duration> default_retries_generator() {
    return std::vector<Duration>(5, std::chrono::milliseconds(100));
}

ReconnectConfig::ReconnectConfig()
    : retries_generator(std::make_shared<const std::function<std::vector<Duration>()>>(default_retries_generator)),
      on_connect(callback([] {})),
      on_disconnect(callback([] {})),
      on_connect_fail(callback([] {})) {}

ReconnectConfig& ReconnectConfig::chain_on_connect(Callback first) {
    on_connect = callback([first = std::move(first), previous = std::move(on_connect)] {
        (*first)();
        (*previous)();
    });
    return *this;
}

}  // namespace zv_core::client::ws

std::size_t std::hash<zv_core::client::ws::SubscriptionMessage>::operator()(
    const zv_core::client::ws::SubscriptionMessage& m) const noexcept {
    std::size_t h = std::hash<std::string>{}(m.topic);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<zv_core::CurrencyPair>{}(m.currency_pair));
    for (const auto& [key, value] : m.params) {
        mix(std::hash<std::string>{}(key));
        mix(std::hash<std::string>{}(value));
    }
    return h;
}
