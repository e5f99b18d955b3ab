#include "zv_core/domain/exchanges/exchange.hpp"

#include "base/defect.hpp"

namespace zv_core {
namespace {

enum class Kind : std::uint8_t { Spot, Linear, Inverse, Other };

struct ExchangeRow {
    Exchange value;
    std::string_view name;
    std::string_view text;
    std::array<std::string_view, 3> also;  // further accepted spellings, empty when unused
    Kind kind;
};

using enum Exchange;
constexpr std::array<ExchangeRow, exchange_count> exchange_rows{{
    {BinanceSpot, "BinanceSpot", "binance_spot", {"BINANCE_SPOT", "", ""}, Kind::Spot},
    {BinanceLinear, "BinanceLinear", "binance_linear", {"BINANCE_LINEAR", "", ""}, Kind::Linear},
    {BinanceInverse, "BinanceInverse", "binance_inverse", {"BINANCE_INVERSE", "", ""}, Kind::Inverse},
    {BinanceOption, "BinanceOption", "binance_option", {"BINANCE_OPTION", "", ""}, Kind::Other},
    {BybitSpot, "BybitSpot", "bybit_spot", {"BYBIT_SPOT", "", ""}, Kind::Spot},
    {BybitLinear, "BybitLinear", "bybit_linear", {"BYBIT_LINEAR", "", ""}, Kind::Linear},
    {BybitOption, "BybitOption", "bybit_option", {"BYBIT_OPTION", "", ""}, Kind::Other},
    {BybitCopyTrade, "BybitCopyTrade", "bybit_copy_trade", {"BYBIT_COPYTRADE", "BYBIT_COPY_TRADE", "bybit_copytrade"}, Kind::Other},
    {BybitInverse, "BybitInverse", "bybit_inverse", {"BYBIT_INVERSE", "", ""}, Kind::Inverse},
    {ZoomexLinear, "ZoomexLinear", "zoomex_linear", {"ZOOMEX_LINEAR", "", ""}, Kind::Linear},
    {ZoomexInverse, "ZoomexInverse", "zoomex_inverse", {"ZOOMEX_INVERSE", "", ""}, Kind::Inverse},
    {OkxSpot, "OkxSpot", "okx_spot", {"OKX_SPOT", "", ""}, Kind::Spot},
    {OkxLinear, "OkxLinear", "okx_linear", {"OKX_LINEAR", "", ""}, Kind::Linear},
    {OkxInverse, "OkxInverse", "okx_inverse", {"OKX_INVERSE", "", ""}, Kind::Inverse},
    {OkxOption, "OkxOption", "okx_option", {"OKX_OPTION", "", ""}, Kind::Other},
    {KucoinSpot, "KucoinSpot", "kucoin_spot", {"KUCOIN_SPOT", "", ""}, Kind::Spot},
    {KucoinLinear, "KucoinLinear", "kucoin_linear", {"KUCOIN_LINEAR", "", ""}, Kind::Linear},
    {KucoinInverse, "KucoinInverse", "kucoin_inverse", {"KUCOIN_INVERSE", "", ""}, Kind::Inverse},
    {GateIoSpot, "GateIoSpot", "gate_io_spot", {"GATEIO_SPOT", "GATE_IO_SPOT", "gateio_spot"}, Kind::Spot},
    {GateIoLinear, "GateIoLinear", "gate_io_linear", {"GATEIO_LINEAR", "GATE_IO_LINEAR", "gateio_linear"},
     Kind::Linear},
    {GateIoInverse, "GateIoInverse", "gate_io_inverse", {"GATEIO_INVERSE", "GATE_IO_INVERSE", "gateio_inverse"}, Kind::Inverse},
    {GateIoOption, "GateIoOption", "gate_io_option", {"GATEIO_OPTION", "GATE_IO_OPTION", "gateio_option"},
     Kind::Other},
    {ParadigmFutureSpreadDashboard, "ParadigmFutureSpreadDashboard", "paradigm_future_spread_dashboard", {"PARADIGM_FUTURE_SPREAD_DASHBOARD", "paradigmFutureSpreadDashboard", ""}, Kind::Other},
    {BinanceSpotMargin, "BinanceSpotMargin", "binance_spot_margin", {"BINANCE_SPOT_MARGIN", "", ""}, Kind::Other},
    {BybitSpotMargin, "BybitSpotMargin", "bybit_spot_margin", {"BYBIT_SPOT_MARGIN", "", ""}, Kind::Other},
    {OkxSpotMargin, "OkxSpotMargin", "okx_spot_margin", {"OKX_SPOT_MARGIN", "", ""}, Kind::Other},
    {GateIoSpotMargin, "GateIoSpotMargin", "gate_io_spot_margin", {"GATEIO_SPOT_MARGIN", "GATE_IO_SPOT_MARGIN", "gateio_spot_margin"}, Kind::Other},
    {KucoinSpotMargin, "KucoinSpotMargin", "kucoin_spot_margin", {"KUCOIN_SPOT_MARGIN", "", ""}, Kind::Other},
    {BitmartSpot, "BitmartSpot", "bitmart_spot", {"BITMART_SPOT", "", ""}, Kind::Spot},
    {BitmartSpotMargin, "BitmartSpotMargin", "bitmart_spot_margin", {"BITMART_SPOT_MARGIN", "", ""}, Kind::Other},
    {BitmartLinear, "BitmartLinear", "bitmart_linear", {"BITMART_LINEAR", "", ""}, Kind::Linear},
    {BitmartInverse, "BitmartInverse", "bitmart_inverse", {"BITMART_INVERSE", "", ""}, Kind::Inverse},
    {MexcSpot, "MexcSpot", "mexc_spot", {"MEXC_SPOT", "", ""}, Kind::Spot},
    {MexcLinear, "MexcLinear", "mexc_linear", {"MEXC_LINEAR", "", ""}, Kind::Linear},
    {MexcInverse, "MexcInverse", "mexc_inverse", {"MEXC_INVERSE", "", ""}, Kind::Inverse},
    {GmexSpot, "GmexSpot", "gmex_spot", {"GMEX_SPOT", "", ""}, Kind::Spot},
}};

constexpr bool rows_in_declaration_order() {
    for (std::size_t i = 0; i < exchange_rows.size(); ++i)
        if (static_cast<std::size_t>(exchange_rows[i].value) != i) return false;
    return true;
}
static_assert(rows_in_declaration_order());

constexpr auto exchange_values = [] {
    std::array<Exchange, exchange_count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = exchange_rows[i].value;
    return out;
}();

constexpr auto exchange_name_list = [] {
    std::array<std::string_view, exchange_count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = exchange_rows[i].name;
    return out;
}();

constexpr std::size_t exchange_spelling_count = [] {
    std::size_t n = 0;
    for (const auto& r : exchange_rows) {
        n += 2;
        for (auto also : r.also) n += also.empty() ? 0 : 1;
    }
    return n;
}();

// Per value: the variant name, the text, then the further forms.
constexpr auto exchange_spellings = [] {
    std::array<Spelling<Exchange>, exchange_spelling_count> out{};
    std::size_t i = 0;
    for (const auto& r : exchange_rows) {
        out[i++] = {r.name, r.value};
        out[i++] = {r.text, r.value};
        for (auto also : r.also)
            if (!also.empty()) out[i++] = {also, r.value};
    }
    return out;
}();

const ExchangeRow& row(Exchange e) { return exchange_rows.at(static_cast<std::size_t>(e)); }

constexpr std::array<std::string_view, 3> environment_name_list{"Mainnet", "Testnet", "Demo"};
constexpr std::array<std::string_view, 3> environment_texts{"mainnet", "testnet", "demo"};
constexpr auto environment_spellings = std::to_array<Spelling<Environment>>({
    {"MAINNET", Environment::Mainnet}, {"Mainnet", Environment::Mainnet}, {"mainnet", Environment::Mainnet},
    {"TESTNET", Environment::Testnet}, {"Testnet", Environment::Testnet}, {"testnet", Environment::Testnet},
    {"DEMO", Environment::Demo},       {"Demo", Environment::Demo},       {"demo", Environment::Demo},
});

constexpr std::array<std::string_view, 3> level_action_name_list{"Add", "Remove", "Update"};
constexpr auto level_action_spellings = std::to_array<Spelling<LevelAction>>({
    {"ADD", LevelAction::Add},
    {"Add", LevelAction::Add},
    {"REMOVE", LevelAction::Remove},
    {"Remove", LevelAction::Remove},
    {"UPDATE", LevelAction::Update},
    {"Update", LevelAction::Update},
});

}  // namespace

std::span<const Exchange, exchange_count> all_exchanges() { return exchange_values; }
std::span<const std::string_view> EnumText<Exchange>::names() { return exchange_name_list; }
std::span<const Spelling<Exchange>> EnumText<Exchange>::spellings() { return exchange_spellings; }
std::string_view to_string(Exchange exchange) { return row(exchange).text; }

bool is_spot(Exchange exchange) { return row(exchange).kind == Kind::Spot; }
bool is_linear(Exchange exchange) { return row(exchange).kind == Kind::Linear; }
bool is_inverse(Exchange exchange) { return row(exchange).kind == Kind::Inverse; }

std::vector<std::uint64_t> order_book_depths(Exchange exchange) {
    switch (exchange) {
        case BinanceSpot:
        case BinanceLinear:
        case BinanceInverse:
        case BinanceSpotMargin:
        case MexcSpot:
        case MexcLinear:
        case MexcInverse:
            return {5, 10, 20};
        case BinanceOption:
            return {10, 20, 50, 100};
        case BybitSpot:
        case BybitSpotMargin:
            return {1, 50};
        case BybitLinear:
        case BybitInverse:
            return {1, 50, 200, 500};
        case BybitOption:
            return {25, 100};
        case BybitCopyTrade:
            base::stop("not implemented: Bybit copy trade does not have order book");
        case ZoomexLinear:
        case ZoomexInverse:
            return {25, 200};
        case OkxSpot:
        case OkxLinear:
        case OkxInverse:
        case OkxOption:
        case OkxSpotMargin:
            return {1, 5, 50, 400};
        case KucoinSpot:
        case KucoinLinear:
        case KucoinInverse:
        case KucoinSpotMargin:
            return {5, 50};
        case GateIoSpot:
        case GateIoLinear:
        case GateIoInverse:
        case GateIoSpotMargin:
            return {5, 10, 20, 50, 100};
        case GateIoOption:
            return {1, 5, 10, 20, 50};
        case ParadigmFutureSpreadDashboard:
            return {};
        case BitmartSpot:
        case BitmartSpotMargin:
        case BitmartLinear:
        case BitmartInverse:
            return {5, 20, 50};
        case GmexSpot:
            base::stop("not implemented: GmexSpot doest not have order book");
    }
    base::stop("order_book_depths: exchange value out of range");
}

std::span<const std::string_view> EnumText<Environment>::names() { return environment_name_list; }
std::span<const Spelling<Environment>> EnumText<Environment>::spellings() { return environment_spellings; }
std::string_view to_string(Environment environment) {
    return environment_texts.at(static_cast<std::size_t>(environment));
}

std::span<const std::string_view> EnumText<LevelAction>::names() { return level_action_name_list; }
std::span<const Spelling<LevelAction>> EnumText<LevelAction>::spellings() { return level_action_spellings; }

}  // namespace zv_core
