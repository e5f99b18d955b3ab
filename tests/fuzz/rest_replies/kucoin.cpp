// KuCoin REST replies (spot, margin, futures): every answer through the connection's envelope
// reader in both error forms, its written form read back, symbol records converted and the
// unified map (kept in the shared cache as text) read back the same.
#include "exchanges/kucoin/connection.hpp"
#include "exchanges/kucoin/futures/client.hpp"
#include "exchanges/kucoin/futures/models.hpp"
#include "exchanges/kucoin/spot/client.hpp"
#include "exchanges/kucoin/spot/models.hpp"
#include "rest_replies.hpp"

namespace {

namespace kucoin = zv_exchanges::kucoin;
namespace spot = zv_exchanges::kucoin::spot::models;
namespace futures = zv_exchanges::kucoin::futures::models;
using zv_core::Exchange;

// `written`: whether the record has a written form (a futures order's 128-bit time has none).
template <class R, bool written = true>
std::optional<R> answer(std::string_view text) {
    zv_core::client::rest::RestResponse response;
    response.status = 200;
    response.content = std::string(text);
    (void)kucoin::Connection::read<R>(response, "Unable to parse: ", kucoin::ParseText::Debug);
    auto read = kucoin::Connection::read<R>(response, "Unable to parse: ");
    if (!read) {
        (void)read.error().to_string();
        return std::nullopt;
    }
    if constexpr (written) korvane_fuzz::written_reads_back(*read);
    return std::move(read->result);
}

template <class R, bool written = true>
void envelope(std::string_view text) {
    (void)answer<R, written>(text);
}

template <class Record, auto into_unified, Exchange... markets>
void symbols(std::string_view text) {
    auto records = answer<std::vector<Record>>(text);
    if (!records) return;
    for (const Record& record : *records)
        for (Exchange market : {markets...})
            if (auto info = into_unified(record, market)) {
                std::map<std::string, zv_core::UnifiedSymbolInfo> map{{record.symbol, *info}};
                korvane_fuzz::read_and_round_trip<decltype(map)>(base::json::to_string(map));
            }
}

template <class Snapshot>
void book(std::string_view text) {
    if (auto snapshot = answer<Snapshot>(text))
        (void)kucoin::to_unified_book(zv_core::CurrencyPair("BTC", "USDT"), *snapshot, Exchange::KucoinSpot);
}

constexpr korvane_fuzz::Reader table[] = {
    {"KuCoin spot symbols",
     symbols<spot::SymbolInfoResult, zv_exchanges::kucoin::spot::into_unified, Exchange::KucoinSpot,
             Exchange::KucoinSpotMargin>},
    {"KuCoin spot create", envelope<spot::CreateOrderResult>},
    {"KuCoin spot batch create", envelope<std::vector<spot::CreateBatchOrderResult>>},
    {"KuCoin spot cancel", envelope<spot::CancelOrderResult>},
    {"KuCoin margin cancel", envelope<spot::MarginCancelOrderResult>},
    {"KuCoin spot orders", envelope<spot::GetOrderResultData>},
    {"KuCoin spot balance", envelope<std::vector<spot::GetBalanceResult>>},
    {"KuCoin spot book", book<spot::OrderBookSnapshot>},
    {"KuCoin margin account", envelope<spot::MarginAccountInfo>},
    {"KuCoin margin interest", envelope<std::vector<spot::InterestRateData>>},
    {"KuCoin futures symbols",
     symbols<futures::SymbolInfoResult, zv_exchanges::kucoin::futures::into_unified, Exchange::KucoinLinear,
             Exchange::KucoinInverse>},
    {"KuCoin futures create", envelope<futures::CreateOrderResult>},
    {"KuCoin futures cancel", envelope<futures::CancelOrderResult>},
    {"KuCoin futures orders", envelope<futures::GetOrderResultData, false>},
    {"KuCoin futures balance", envelope<futures::GetBalanceResult>},
    {"KuCoin futures book", book<futures::OrderBookSnapshot>},
};

}  // namespace

std::span<const korvane_fuzz::Reader> korvane_fuzz::rest_replies::kucoin_readers() { return table; }
