// Private websocket messages: position pushes of every exchange that streams them, read and
// converted as the position streams do, and the standalone Bybit stream's order and execution
// pushes with their conversion to order updates, the answers to the private connections'
// subscriptions and the Binance listen-key answer. The first input byte picks the reader.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchanges/binance/models.hpp"
#include "exchanges/binance/option/ws/models.hpp"
#include "exchanges/binance/ws/private_stream.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/bybit/ws/private_client.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "exchanges/gateio/ws/private_client.hpp"
#include "exchanges/kucoin/futures/ws.hpp"
#include "exchanges/okx/message_builder.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"
#include "fuzz_support.hpp"

namespace {

using korvane_fuzz::rules_for;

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

// The stream's own readers: an account update is only read (never written), so there is no
// written form to check.
void binance_account(std::string_view text) { (void)zv_exchanges::binance::ws::futures_positions(text); }

void binance_option_account(std::string_view text) { (void)zv_exchanges::binance::ws::option_positions(text); }

void bybit_stream(std::string_view text) {
    auto message = bybit::ws::read_message(text);
    if (!message) return;
    if (auto* response = std::get_if<bybit::ws::Response>(&message->value))
        if (auto* orders = std::get_if<bybit::ws::Response::Order>(&response->value))
            for (const auto& order : orders->data) (void)bybit::ws::bybit_order_to_unified_update(order);
}

// Answers to the private connections' logins and subscriptions, through each message builder's
// confirmation readers (a private position subscription of BTC/USDT).
void subscription_answers(std::string_view text) {
    namespace ws = zv_core::client::ws;
    static const std::vector<std::shared_ptr<const ws::MessageBuilder>> builders = [] {
        namespace gate = zv_exchanges::gateio::ws;
        namespace bybit_ws = zv_exchanges::bybit::ws;
        std::vector<std::shared_ptr<const ws::MessageBuilder>> out;
        out.push_back(std::make_shared<zv_exchanges::paradigm::future_spread_dashboard::ws::MessageBuilder>(
            "wss://127.0.0.1/v1/fs"));
        out.push_back(std::make_shared<zv_exchanges::okx::MessageBuilder>(
            zv_core::Environment::Mainnet, "key", "secret", "passphrase", zv_exchanges::okx::ApiType::LinearContract,
            zv_exchanges::okx::Channel::WebsocketPrivate));
        out.push_back(std::make_shared<bybit_ws::MessageBuilder>(bybit_ws::linear_market, "key", "secret",
                                                                 "wss://127.0.0.1/v5/private"));
        out.push_back(std::make_shared<gate::MessageBuilder>(gate::linear_market, "key", "secret",
                                                             "wss://127.0.0.1/v4/ws/usdt"));
        return out;
    }();
    const ws::SubscriptionMessage request{"positions", zv_core::CurrencyPair("BTC", "USDT"), {}};
    const ws::Message message = ws::Message::text(std::string(text));
    for (const auto& builder : builders) {
        (void)builder->is_subscription_confirmed(request, message);
        (void)builder->is_unsubscription_confirmed(request, message);
    }
}

void binance_listen_key(std::string_view text) {
    auto url = zv_exchanges::binance::ws::listen_key_url("wss://127.0.0.1/ws", text);
    if (!url) (void)url.error().to_string();
}

constexpr korvane_fuzz::Reader readers[] = {
    {"OKX positions", okx_positions},
    {"Bybit positions", bybit_positions},
    {"Gate.io positions", gateio_positions},
    {"KuCoin positions", kucoin_positions},
    {"Binance account update", binance_account},
    {"Binance option account update", binance_option_account},
    {"Bybit order stream", bybit_stream},
    {"subscription answers", subscription_answers},
    {"Binance listen key", binance_listen_key},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [index, rest] = korvane_fuzz::pick(data, size, std::size(readers));
    readers[index].read(rest);
    return 0;
}
