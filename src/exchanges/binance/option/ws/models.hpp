#pragma once
// The records of the Binance options user-data stream's account update: balances per margin
// asset ("B"), greeks per underlying ("G") and positions ("P"). Every field reads from its own
// name and from the exchange's short key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::binance::option::ws::private_::models {

struct AccountInfoUpdate {
    double asset_balance = 0.0;
    double position_value = 0.0;
    double unrealized_pnl = 0.0;
    std::optional<double> unrealized_pnl_long;
    double maintenance_margin = 0.0;
    double init_margin = 0.0;
    std::string margin_asset;

    std::string debug() const;
};

struct OptionDataUpdate {
    std::string underlying;
    double delta = 0.0;
    double theta = 0.0;
    double gamma = 0.0;
    double vega = 0.0;

    std::string debug() const;
};

struct PositionInfoUpdate {
    std::string symbol;
    double position_size = 0.0;
    double remain_position_size = 0.0;
    double position_value = 0.0;
    double avg_price = 0.0;

    std::string debug() const;
};

struct AccountUpdate {
    std::string event_type;
    std::uint64_t event_time = 0;
    std::vector<AccountInfoUpdate> account_info;
    std::vector<OptionDataUpdate> option_data;
    std::vector<PositionInfoUpdate> positions_info;
    std::uint64_t id = 0;

    std::string debug() const;
};

}  // namespace zv_exchanges::binance::option::ws::private_::models

namespace base::json {
namespace binance_option_stream = zv_exchanges::binance::option::ws::private_::models;

template <>
struct Codec<binance_option_stream::AccountInfoUpdate> : RecordCodec<binance_option_stream::AccountInfoUpdate> {
    using T = binance_option_stream::AccountInfoUpdate;
    static constexpr std::string_view name = "AccountInfoUpdate";
    static constexpr auto fields = std::make_tuple(
        field("asset_balance", &T::asset_balance)
            .alias("b")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("position_value", &T::position_value)
            .alias("m")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("unrealized_pnl", &T::unrealized_pnl)
            .alias("u")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("unrealized_pnl_long", &T::unrealized_pnl_long)
            .alias("U")
            .read_with(&zv_core::utils::deserializer::deserialize_optional_string_or_float)
            .defaulted(),
        field("maintenance_margin", &T::maintenance_margin)
            .alias("M")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("init_margin", &T::init_margin)
            .alias("i")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("margin_asset", &T::margin_asset).alias("a"));
};

template <>
struct Codec<binance_option_stream::OptionDataUpdate> : RecordCodec<binance_option_stream::OptionDataUpdate> {
    using T = binance_option_stream::OptionDataUpdate;
    static constexpr std::string_view name = "OptionDataUpdate";
    static constexpr auto fields =
        std::make_tuple(field("underlying", &T::underlying).alias("ui"), field("delta", &T::delta).alias("d"),
                        field("theta", &T::theta).alias("t"), field("gamma", &T::gamma).alias("g"),
                        field("vega", &T::vega).alias("v"));
};

template <>
struct Codec<binance_option_stream::PositionInfoUpdate> : RecordCodec<binance_option_stream::PositionInfoUpdate> {
    using T = binance_option_stream::PositionInfoUpdate;
    static constexpr std::string_view name = "PositionInfoUpdate";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol).alias("s"),
        field("position_size", &T::position_size)
            .alias("c")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("remain_position_size", &T::remain_position_size)
            .alias("r")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("position_value", &T::position_value)
            .alias("p")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        field("avg_price", &T::avg_price)
            .alias("a")
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string).write_with(&zv_core::utils::deserializer::serialize_f64_as_string));
};

template <>
struct Codec<binance_option_stream::AccountUpdate> : RecordCodec<binance_option_stream::AccountUpdate> {
    using T = binance_option_stream::AccountUpdate;
    static constexpr std::string_view name = "AccountUpdate";
    static constexpr auto fields = std::make_tuple(
        field("event_type", &T::event_type).alias("e"), field("event_time", &T::event_time).alias("E"),
        field("account_info", &T::account_info).alias("B"), field("option_data", &T::option_data).alias("G"),
        field("positions_info", &T::positions_info).alias("P"), field("id", &T::id).alias("uid"));
};

}  // namespace base::json
