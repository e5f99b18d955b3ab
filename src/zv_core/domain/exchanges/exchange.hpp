#pragma once
// Where and how the system trades: the exchange market, the account's environment and the
// action of an order-book level.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_core {

/// One market of one exchange. The numeric values are fixed: credentials index by them.
enum class Exchange : std::uint8_t {
    BinanceSpot,
    BinanceLinear,
    BinanceInverse,
    BinanceOption,
    BybitSpot,
    BybitLinear,
    BybitOption,
    BybitCopyTrade,
    BybitInverse,
    ZoomexLinear,
    ZoomexInverse,
    OkxSpot,
    OkxLinear,
    OkxInverse,
    OkxOption,
    KucoinSpot,
    KucoinLinear,
    KucoinInverse,
    GateIoSpot,
    GateIoLinear,
    GateIoInverse,
    GateIoOption,
    ParadigmFutureSpreadDashboard,
    BinanceSpotMargin,
    BybitSpotMargin,
    OkxSpotMargin,
    GateIoSpotMargin,
    KucoinSpotMargin,
    BitmartSpot,
    BitmartSpotMargin,
    BitmartLinear,
    BitmartInverse,
    MexcSpot,
    MexcLinear,
    MexcInverse,
    GmexSpot,
};

inline constexpr std::size_t exchange_count = 36;

/// Every exchange in declaration order.
std::span<const Exchange, exchange_count> all_exchanges();

/// Display form and JSON text: "gate_io_spot". The debug form is `enum_name`: "GateIoSpot".
/// `parse_enum<Exchange>` reads the variant name, the snake text or the further forms.
std::string_view to_string(Exchange exchange);

bool is_spot(Exchange exchange);
bool is_linear(Exchange exchange);
bool is_inverse(Exchange exchange);
/// The order-book snapshot depths the market accepts, ascending. Stops for BybitCopyTrade
/// and GmexSpot, which have no order book.
std::vector<std::uint64_t> order_book_depths(Exchange exchange);

enum class Environment : std::uint8_t { Mainnet, Testnet, Demo };

/// Display form and JSON text: "mainnet"; debug form (`enum_name`) "Mainnet".
std::string_view to_string(Environment environment);

/// What an order-book level update does to its price level; only ever read.
enum class LevelAction : std::uint8_t { Add, Remove, Update };


template <>
struct EnumText<Exchange> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<Exchange>> spellings();
};
template <>
struct EnumText<Environment> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<Environment>> spellings();
};
template <>
struct EnumText<LevelAction> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<LevelAction>> spellings();
};

}  // namespace zv_core

// `{}` writes the display form.
template <>
struct fmt::formatter<zv_core::Exchange> : fmt::formatter<std::string_view> {
    auto format(zv_core::Exchange e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(zv_core::to_string(e), ctx);
    }
};
template <>
struct fmt::formatter<zv_core::Environment> : fmt::formatter<std::string_view> {
    auto format(zv_core::Environment e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(zv_core::to_string(e), ctx);
    }
};
