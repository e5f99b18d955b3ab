// Private websocket messages: position pushes of every exchange that streams them, read and
// converted as the position streams do, and the standalone Bybit stream's order and execution
// pushes with their conversion to order updates. The first input byte picks the reader.
#include <cstdint>
#include <string>

#include "exchanges/binance/models.hpp"
#include "exchanges/binance/option/ws/models.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "exchanges/gateio/ws/private_client.hpp"
#include "exchanges/kucoin/futures/ws.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "fuzz_support.hpp"

namespace {

using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

// Symbol rules for the one symbol a push names, so that its conversion runs past the look-up.
SymbolInfoMap rules_for(const std::string& symbol, zv_core::Exchange exchange) {
    zv_core::UnifiedSymbolInfo info;
    info.exchange = exchange;
    info.quantity_precision = 3;
    info.price_precision = 2;
    info.tick_size = 0.01;
    info.min_qty = 0.001;
    info.max_qty = 1000.0;
    info.quanto_multiplier = 0.01;
    return {{symbol, info}};
}

void okx_positions(std::string_view text) {
    namespace okx = zv_exchanges::okx::ws_models;
    auto push = okx::read_position_push(zv_core::client::ws::Message::text(std::string(text)));
    if (!push || !*push) return;
    for (const auto& position : (*push)->data)
        for (auto rule : {okx::ConversionRule::Swap, okx::ConversionRule::Option})
            (void)okx::into_unified(position, rule, zv_core::Exchange::OkxLinear,
                                    rules_for(position.inst_id, zv_core::Exchange::OkxLinear));
}

void bybit_positions(std::string_view text) {
    namespace bybit = zv_exchanges::bybit::models;
    auto push = base::json::from_str<bybit::PrivateWsResponse>(text);
    if (!push) return;
    for (const auto& position : push->data)
        (void)bybit::ws_position_to_unified(position, zv_core::Exchange::BybitLinear,
                                            rules_for(position.symbol, zv_core::Exchange::BybitLinear));
}

void gateio_positions(std::string_view text) {
    namespace gate = zv_exchanges::gateio::ws;
    for (const auto* market : {&gate::linear_market, &gate::inverse_market, &gate::option_market}) {
        auto positions = gate::read_position_push(text, *market);
        if (!positions || !*positions) continue;
        for (const auto& position : **positions)
            for (std::optional<double> multiplier : {std::optional<double>{}, std::optional<double>{0.01}})
                (void)gate::stream_position_to_unified(position, *market, multiplier);
    }
}

void kucoin_positions(std::string_view text) {
    namespace kucoin = zv_exchanges::kucoin::futures::ws;
    auto change = kucoin::position_change(text);
    if (!change) return;
    (void)kucoin::to_unified_position(*change, zv_core::Exchange::KucoinLinear,
                                      rules_for(change->symbol, zv_core::Exchange::KucoinLinear));
}

void binance_account(std::string_view text) {
    korvane_fuzz::read_and_round_trip<zv_exchanges::binance::models::AccountUpdateEvent>(text);
}

void binance_option_account(std::string_view text) {
    korvane_fuzz::read_and_round_trip<zv_exchanges::binance::option::ws::private_::models::AccountUpdate>(text);
}

void bybit_stream(std::string_view text) {
    auto message = bybit::ws::read_message(text);
    if (!message) return;
    if (auto* response = std::get_if<bybit::ws::Response>(&message->value))
        if (auto* orders = std::get_if<bybit::ws::Response::Order>(&response->value))
            for (const auto& order : orders->data) (void)bybit::ws::bybit_order_to_unified_update(order);
}

constexpr korvane_fuzz::Reader readers[] = {
    {"OKX positions", okx_positions},
    {"Bybit positions", bybit_positions},
    {"Gate.io positions", gateio_positions},
    {"KuCoin positions", kucoin_positions},
    {"Binance account update", binance_account},
    {"Binance option account update", binance_option_account},
    {"Bybit order stream", bybit_stream},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [index, rest] = korvane_fuzz::pick(data, size, std::size(readers));
    readers[index].read(rest);
    return 0;
}
