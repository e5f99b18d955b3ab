// Binance REST replies (spot, cross margin, USD-M, COIN-M, options): each record read as the
// clients read it, then converted as they convert it. MEXC and Bitmart share the order records.
#include "exchanges/binance/inverse/rest/models.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/option/rest/models.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/binance/spotmargin/rest/models.hpp"
#include "rest_replies.hpp"

namespace {

namespace binance = zv_exchanges::binance;
namespace spot = zv_exchanges::binance::spot::rest::models;
namespace margin = zv_exchanges::binance::spotmargin::rest::models;
namespace linear = zv_exchanges::binance::linear::rest::models;
namespace inverse = zv_exchanges::binance::inverse::rest::models;
namespace option = zv_exchanges::binance::option::rest::models;
using korvane_fuzz::read_checked;
using korvane_fuzz::reader;
using korvane_fuzz::rules_for;
using zv_core::Exchange;

template <class Info, auto convert>
void symbols(std::string_view text) {
    if (auto info = read_checked<Info>(text)) (void)convert(*info);
}

base::Outcome<binance::models::SymbolInfoMap> spot_symbols(const spot::SymbolInfoResult& info) {
    (void)spot::to_unified_symbol_info(info, Exchange::BinanceSpotMargin);
    return spot::to_unified_symbol_info(info, Exchange::BinanceSpot);
}

// One order record, or a list of them, as the unified orders every market builds.
template <class Record>
void order(std::string_view text) {
    if (auto record = read_checked<Record>(text)) (void)binance::models::into_unified_order(*record, Exchange::BinanceLinear);
}

template <class Record>
void orders(std::string_view text) {
    if (auto records = read_checked<std::vector<Record>>(text))
        (void)binance::models::into_unified_orders(*records, Exchange::BinanceLinear);
}

// A batch answer, entry by entry: order records and refused entries.
template <class Record>
void batch(std::string_view text) {
    const std::vector<zv_core::OrderRequest> requests(2);
    auto read = binance::batch_answer_orders<Record>(text, requests, Exchange::BinanceLinear, [](Record record) {
        return binance::Result<zv_core::UnifiedOrder<Record>>(
            binance::models::into_unified_order(std::move(record), Exchange::BinanceLinear));
    });
    if (!read) (void)read.error().to_string();
}

void margin_cancel(std::string_view text) {
    if (auto record = read_checked<margin::CancelOrderResult>(text)) (void)margin::to_unified_order(*record);
}

template <class Record>
void inverse_order(std::string_view text) {
    if (auto record = read_checked<Record>(text))
        (void)inverse::to_unified_order(*record, rules_for(record->symbol, Exchange::BinanceInverse));
}

void futures_positions(std::string_view text) {
    if (auto positions = read_checked<std::vector<binance::models::PositionRisk>>(text))
        for (const auto& position : *positions)
            (void)binance::models::to_unified_position(position, Exchange::BinanceLinear,
                                                       rules_for(position.symbol, Exchange::BinanceLinear));
}

void option_positions(std::string_view text) {
    if (auto positions = read_checked<std::vector<option::PositionRisk>>(text))
        for (const auto& position : *positions)
            (void)option::to_unified_position(position, Exchange::BinanceOption,
                                              rules_for(position.symbol, Exchange::BinanceOption));
}

// The book is only read and converted, never written: no written form to check.
void book(std::string_view text) {
    auto snapshot = base::json::from_str<binance::models::OrderBookSnapshot>(text);
    if (!snapshot) {
        (void)snapshot.error().to_string();
        return;
    }
    snapshot->symbol = "BTCUSDT";
    (void)binance::models::to_unified_order_book(*snapshot, rules_for("BTCUSDT", Exchange::BinanceLinear),
                                                 Exchange::BinanceLinear);
}

void futures_balance(std::string_view text) {
    if (auto account = read_checked<linear::GetBalanceResult>(text))
        (void)linear::to_unified_balances(*account, Exchange::BinanceLinear);
}

void funding(std::string_view text) {
    if (auto data = read_checked<linear::FundingRateData>(text))
        (void)linear::to_unified_funding_rate(*data, Exchange::BinanceLinear,
                                              rules_for(data->symbol, Exchange::BinanceLinear));
}

constexpr korvane_fuzz::Reader table[] = {
    {"Binance spot symbols", symbols<spot::SymbolInfoResult, spot_symbols>},
    {"Binance spot create", order<spot::CreateOrderResult>},
    {"Binance spot cancel", order<spot::CancelOrderResult>},
    {"Binance spot orders", orders<spot::GetOrderResult>},
    reader<std::vector<spot::GetBalanceResult>>("Binance spot balance"),
    {"Binance book", book},
    {"Binance margin create", order<margin::CreateOrderResult>},
    {"Binance margin cancel", margin_cancel},
    {"Binance margin orders", orders<margin::GetOrderResult>},
    reader<margin::MarginAccountInfo>("Binance margin account"),
    reader<std::vector<margin::HourlyInterestRate>>("Binance margin interest"),
    reader<std::vector<margin::MarginAssetInfo>>("Binance margin assets"),
    {"Binance USD-M symbols", symbols<linear::SymbolInfoResult, linear::to_unified_symbol_info>},
    {"Binance USD-M create", order<linear::CreateOrderResult>},
    {"Binance USD-M cancel", order<linear::CancelOrderResult>},
    {"Binance USD-M replace", order<linear::ReplaceOrderResult>},
    {"Binance USD-M orders", orders<linear::GetOrderResult>},
    {"Binance USD-M batch create", batch<linear::CreateOrderResult>},
    {"Binance USD-M batch cancel", batch<linear::CancelOrderResult>},
    {"Binance USD-M batch replace", batch<linear::ReplaceOrderResult>},
    {"Binance futures balance", futures_balance},
    {"Binance funding", funding},
    {"Binance futures positions", futures_positions},
    {"Binance COIN-M symbols", symbols<inverse::SymbolInfoResult, inverse::to_unified_symbol_info>},
    {"Binance COIN-M create", inverse_order<inverse::CreateOrderResult>},
    {"Binance COIN-M cancel", order<inverse::CancelOrderResult>},
    {"Binance COIN-M replace", order<inverse::ReplaceOrderResult>},
    {"Binance COIN-M orders", inverse_order<inverse::GetOrderResult>},
    {"Binance COIN-M batch create", batch<inverse::CreateOrderResult>},
    reader<inverse::GetBalanceResult>("Binance COIN-M balance"),
    reader<std::vector<inverse::FundingRateData>>("Binance COIN-M funding"),
    {"Binance options symbols", symbols<option::SymbolInfoResult, option::to_unified_symbol_info>},
    {"Binance options create", order<option::CreateOrderResult>},
    {"Binance options cancel", order<option::CancelOrderResult>},
    {"Binance options orders", orders<option::GetOrderResult>},
    {"Binance options positions", option_positions},
};

}  // namespace

std::span<const korvane_fuzz::Reader> korvane_fuzz::rest_replies::binance_readers() { return table; }
