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

#include "base/json/enum.hpp"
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

}  // namespace zv_core

// Accepted spellings: the variant name, the snake text and the further forms exchanges use.
template <>
struct base::json::Codec<zv_core::Exchange> : zv_core::StringEnumCodec<zv_core::Exchange> {
    using V = base::json::EnumVariant<zv_core::Exchange>;
    using Exchange = zv_core::Exchange;
    static constexpr std::string_view name = "Exchange";
    static constexpr std::array variants = {
        V{Exchange::BinanceSpot, "BinanceSpot", "binance_spot", {"BinanceSpot", "BINANCE_SPOT"}},
        V{Exchange::BinanceLinear, "BinanceLinear", "binance_linear", {"BinanceLinear", "BINANCE_LINEAR"}},
        V{Exchange::BinanceInverse, "BinanceInverse", "binance_inverse", {"BinanceInverse", "BINANCE_INVERSE"}},
        V{Exchange::BinanceOption, "BinanceOption", "binance_option", {"BinanceOption", "BINANCE_OPTION"}},
        V{Exchange::BybitSpot, "BybitSpot", "bybit_spot", {"BybitSpot", "BYBIT_SPOT"}},
        V{Exchange::BybitLinear, "BybitLinear", "bybit_linear", {"BybitLinear", "BYBIT_LINEAR"}},
        V{Exchange::BybitOption, "BybitOption", "bybit_option", {"BybitOption", "BYBIT_OPTION"}},
        V{Exchange::BybitCopyTrade, "BybitCopyTrade", "bybit_copy_trade", {"BybitCopyTrade", "BYBIT_COPYTRADE", "BYBIT_COPY_TRADE", "bybit_copytrade"}},
        V{Exchange::BybitInverse, "BybitInverse", "bybit_inverse", {"BybitInverse", "BYBIT_INVERSE"}},
        V{Exchange::ZoomexLinear, "ZoomexLinear", "zoomex_linear", {"ZoomexLinear", "ZOOMEX_LINEAR"}},
        V{Exchange::ZoomexInverse, "ZoomexInverse", "zoomex_inverse", {"ZoomexInverse", "ZOOMEX_INVERSE"}},
        V{Exchange::OkxSpot, "OkxSpot", "okx_spot", {"OkxSpot", "OKX_SPOT"}},
        V{Exchange::OkxLinear, "OkxLinear", "okx_linear", {"OkxLinear", "OKX_LINEAR"}},
        V{Exchange::OkxInverse, "OkxInverse", "okx_inverse", {"OkxInverse", "OKX_INVERSE"}},
        V{Exchange::OkxOption, "OkxOption", "okx_option", {"OkxOption", "OKX_OPTION"}},
        V{Exchange::KucoinSpot, "KucoinSpot", "kucoin_spot", {"KucoinSpot", "KUCOIN_SPOT"}},
        V{Exchange::KucoinLinear, "KucoinLinear", "kucoin_linear", {"KucoinLinear", "KUCOIN_LINEAR"}},
        V{Exchange::KucoinInverse, "KucoinInverse", "kucoin_inverse", {"KucoinInverse", "KUCOIN_INVERSE"}},
        V{Exchange::GateIoSpot, "GateIoSpot", "gate_io_spot", {"GateIoSpot", "GATEIO_SPOT", "GATE_IO_SPOT", "gateio_spot"}},
        V{Exchange::GateIoLinear, "GateIoLinear", "gate_io_linear", {"GateIoLinear", "GATEIO_LINEAR", "GATE_IO_LINEAR", "gateio_linear"}},
        V{Exchange::GateIoInverse, "GateIoInverse", "gate_io_inverse", {"GateIoInverse", "GATEIO_INVERSE", "GATE_IO_INVERSE", "gateio_inverse"}},
        V{Exchange::GateIoOption, "GateIoOption", "gate_io_option", {"GateIoOption", "GATEIO_OPTION", "GATE_IO_OPTION", "gateio_option"}},
        V{Exchange::ParadigmFutureSpreadDashboard, "ParadigmFutureSpreadDashboard", "paradigm_future_spread_dashboard", {"ParadigmFutureSpreadDashboard", "PARADIGM_FUTURE_SPREAD_DASHBOARD", "paradigmFutureSpreadDashboard"}},
        V{Exchange::BinanceSpotMargin, "BinanceSpotMargin", "binance_spot_margin", {"BinanceSpotMargin", "BINANCE_SPOT_MARGIN"}},
        V{Exchange::BybitSpotMargin, "BybitSpotMargin", "bybit_spot_margin", {"BybitSpotMargin", "BYBIT_SPOT_MARGIN"}},
        V{Exchange::OkxSpotMargin, "OkxSpotMargin", "okx_spot_margin", {"OkxSpotMargin", "OKX_SPOT_MARGIN"}},
        V{Exchange::GateIoSpotMargin, "GateIoSpotMargin", "gate_io_spot_margin", {"GateIoSpotMargin", "GATEIO_SPOT_MARGIN", "GATE_IO_SPOT_MARGIN", "gateio_spot_margin"}},
        V{Exchange::KucoinSpotMargin, "KucoinSpotMargin", "kucoin_spot_margin", {"KucoinSpotMargin", "KUCOIN_SPOT_MARGIN"}},
        V{Exchange::BitmartSpot, "BitmartSpot", "bitmart_spot", {"BitmartSpot", "BITMART_SPOT"}},
        V{Exchange::BitmartSpotMargin, "BitmartSpotMargin", "bitmart_spot_margin", {"BitmartSpotMargin", "BITMART_SPOT_MARGIN"}},
        V{Exchange::BitmartLinear, "BitmartLinear", "bitmart_linear", {"BitmartLinear", "BITMART_LINEAR"}},
        V{Exchange::BitmartInverse, "BitmartInverse", "bitmart_inverse", {"BitmartInverse", "BITMART_INVERSE"}},
        V{Exchange::MexcSpot, "MexcSpot", "mexc_spot", {"MexcSpot", "MEXC_SPOT"}},
        V{Exchange::MexcLinear, "MexcLinear", "mexc_linear", {"MexcLinear", "MEXC_LINEAR"}},
        V{Exchange::MexcInverse, "MexcInverse", "mexc_inverse", {"MexcInverse", "MEXC_INVERSE"}},
        V{Exchange::GmexSpot, "GmexSpot", "gmex_spot", {"GmexSpot", "GMEX_SPOT"}},
    };
};

template <>
struct base::json::Codec<zv_core::Environment> : zv_core::StringEnumCodec<zv_core::Environment> {
    using V = base::json::EnumVariant<zv_core::Environment>;
    using E = zv_core::Environment;
    static constexpr std::string_view name = "Environment";
    static constexpr std::array variants = {
        V{E::Mainnet, "Mainnet", "mainnet", {"MAINNET", "Mainnet"}},
        V{E::Testnet, "Testnet", "testnet", {"TESTNET", "Testnet"}},
        V{E::Demo, "Demo", "demo", {"DEMO", "Demo"}},
    };
};

/// Read only; the written text is never used.
template <>
struct base::json::Codec<zv_core::LevelAction> : zv_core::StringEnumCodec<zv_core::LevelAction> {
    using V = base::json::EnumVariant<zv_core::LevelAction>;
    using E = zv_core::LevelAction;
    static constexpr std::string_view name = "LevelAction";
    static constexpr std::array variants = {
        V{E::Add, "Add", "Add", {"ADD"}},
        V{E::Remove, "Remove", "Remove", {"REMOVE"}},
        V{E::Update, "Update", "Update", {"UPDATE"}},
    };
};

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
