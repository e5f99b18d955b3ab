#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/holdings.hpp"
#include "zv_core/domain/exchanges/venue.hpp"

#include "base/defect.hpp"

namespace zv_core {
namespace {

using Table = base::json::Codec<Exchange>;

constexpr bool table_in_declaration_order() {
    for (std::size_t i = 0; i < Table::variants.size(); ++i)
        if (static_cast<std::size_t>(Table::variants[i].value) != i) return false;
    return Table::variants.size() == exchange_count;
}
static_assert(table_in_declaration_order());

constexpr auto exchange_values = [] {
    std::array<Exchange, exchange_count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Table::variants[i].value;
    return out;
}();

enum class Kind : std::uint8_t { Spot, Linear, Inverse, Other };

Kind kind(Exchange exchange) {
    switch (exchange) {
        case Exchange::BinanceSpot: return Kind::Spot;
        case Exchange::BinanceLinear: return Kind::Linear;
        case Exchange::BinanceInverse: return Kind::Inverse;
        case Exchange::BinanceOption: return Kind::Other;
        case Exchange::BybitSpot: return Kind::Spot;
        case Exchange::BybitLinear: return Kind::Linear;
        case Exchange::BybitOption: return Kind::Other;
        case Exchange::BybitCopyTrade: return Kind::Other;
        case Exchange::BybitInverse: return Kind::Inverse;
        case Exchange::ZoomexLinear: return Kind::Linear;
        case Exchange::ZoomexInverse: return Kind::Inverse;
        case Exchange::OkxSpot: return Kind::Spot;
        case Exchange::OkxLinear: return Kind::Linear;
        case Exchange::OkxInverse: return Kind::Inverse;
        case Exchange::OkxOption: return Kind::Other;
        case Exchange::KucoinSpot: return Kind::Spot;
        case Exchange::KucoinLinear: return Kind::Linear;
        case Exchange::KucoinInverse: return Kind::Inverse;
        case Exchange::GateIoSpot: return Kind::Spot;
        case Exchange::GateIoLinear: return Kind::Linear;
        case Exchange::GateIoInverse: return Kind::Inverse;
        case Exchange::GateIoOption: return Kind::Other;
        case Exchange::ParadigmFutureSpreadDashboard: return Kind::Other;
        case Exchange::BinanceSpotMargin: return Kind::Other;
        case Exchange::BybitSpotMargin: return Kind::Other;
        case Exchange::OkxSpotMargin: return Kind::Other;
        case Exchange::GateIoSpotMargin: return Kind::Other;
        case Exchange::KucoinSpotMargin: return Kind::Other;
        case Exchange::BitmartSpot: return Kind::Spot;
        case Exchange::BitmartSpotMargin: return Kind::Other;
        case Exchange::BitmartLinear: return Kind::Linear;
        case Exchange::BitmartInverse: return Kind::Inverse;
        case Exchange::MexcSpot: return Kind::Spot;
        case Exchange::MexcLinear: return Kind::Linear;
        case Exchange::MexcInverse: return Kind::Inverse;
        case Exchange::GmexSpot: return Kind::Spot;
    }
    return Kind::Other;
}

}  // namespace

std::span<const Exchange, exchange_count> all_exchanges() { return exchange_values; }
std::string_view to_string(Exchange exchange) { return Table::text(exchange); }
std::string_view to_string(Environment environment) { return base::json::Codec<Environment>::text(environment); }

Venue venue_of(Exchange exchange) {
    using enum Exchange;
    switch (exchange) {
        case BinanceSpot:
        case BinanceLinear:
        case BinanceInverse:
        case BinanceOption:
        case BinanceSpotMargin: return Venue::Binance;
        case BybitSpot:
        case BybitLinear:
        case BybitOption:
        case BybitCopyTrade:
        case BybitInverse:
        case BybitSpotMargin: return Venue::Bybit;
        case ZoomexLinear:
        case ZoomexInverse: return Venue::Zoomex;
        case OkxSpot:
        case OkxLinear:
        case OkxInverse:
        case OkxOption:
        case OkxSpotMargin: return Venue::Okx;
        case KucoinSpot:
        case KucoinLinear:
        case KucoinInverse:
        case KucoinSpotMargin: return Venue::Kucoin;
        case GateIoSpot:
        case GateIoLinear:
        case GateIoInverse:
        case GateIoOption:
        case GateIoSpotMargin: return Venue::GateIo;
        case ParadigmFutureSpreadDashboard: return Venue::Paradigm;
        case BitmartSpot:
        case BitmartSpotMargin:
        case BitmartLinear:
        case BitmartInverse: return Venue::Bitmart;
        case MexcSpot:
        case MexcLinear:
        case MexcInverse: return Venue::Mexc;
        case GmexSpot: return Venue::Gmex;
    }
    base::stop(fmt::format("unknown exchange {}", static_cast<int>(exchange)));
}

bool is_spot(Exchange exchange) { return kind(exchange) == Kind::Spot; }
bool is_linear(Exchange exchange) { return kind(exchange) == Kind::Linear; }
bool is_inverse(Exchange exchange) { return kind(exchange) == Kind::Inverse; }

bool holds_coins(Exchange exchange) {
    switch (exchange) {
        case Exchange::BinanceSpotMargin:
        case Exchange::BybitSpotMargin:
        case Exchange::OkxSpotMargin:
        case Exchange::GateIoSpotMargin:
        case Exchange::KucoinSpotMargin:
        case Exchange::BitmartSpotMargin:
            return true;
        default:
            return is_spot(exchange);
    }
}

std::vector<std::uint64_t> order_book_depths(Exchange exchange) {
    using enum Exchange;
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

}  // namespace zv_core
