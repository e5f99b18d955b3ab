#include "zv_core/domain/exchanges/private_ws_error.hpp"

#include "base/text/debug.hpp"

namespace zv_core {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class E>
std::vector<std::string> chain_of(const E& error) {
    std::vector<std::string> chain{error.to_string()};
    for (auto& c : error.causes()) chain.push_back(std::move(c));
    return chain;
}

}  // namespace

std::string PrivateWsError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Websocket& e) { return "Websocket error: " + e.error.to_string(); },
            [](const WebsocketClient& e) { return "Websocket client: " + e.error.to_string(); },
            [](const SerDe& e) { return "Serialization error: " + e.error.to_string(); },
            [](const InvalidMessage&) { return std::string("Received a non-text message from the websocket stream"); },
            [](const InvalidParams& e) { return "Invalid params: " + e.reason; },
            [](const InitialBaseUrl& e) { return "Failed to construct base url: " + e.reason; },
            [](const Unknown& e) { return "Unknown: " + e.error.to_string(); },
        },
        variant_);
}

std::string PrivateWsError::debug() const {
    using base::text::DebugTuple;
    return std::visit(
        Overloaded{
            [](const Websocket& e) { return DebugTuple("Websocket").field_text(e.error.debug()).finish(); },
            [](const WebsocketClient& e) { return DebugTuple("WebsocketClient").field_text(e.error.debug()).finish(); },
            [](const SerDe& e) { return DebugTuple("SerDe").field_text(e.error.debug()).finish(); },
            [](const InvalidMessage&) { return std::string("InvalidMessage"); },
            [](const InvalidParams& e) { return DebugTuple("InvalidParams").field(e.reason).finish(); },
            [](const InitialBaseUrl& e) { return DebugTuple("InitialBaseUrl").field(e.reason).finish(); },
            [](const Unknown& e) { return DebugTuple("Unknown").field_text(e.error.debug()).finish(); },
        },
        variant_);
}

std::vector<std::string> PrivateWsError::causes() const {
    return std::visit(
        Overloaded{
            [](const Websocket& e) { return chain_of(e.error); },
            [](const WebsocketClient& e) { return chain_of(e.error); },
            [](const SerDe& e) { return std::vector<std::string>{e.error.to_string()}; },
            [](const Unknown& e) {
                std::vector<std::string> chain{e.error.message()};
                chain.insert(chain.end(), e.error.causes().begin(), e.error.causes().end());
                return chain;
            },
            [](const auto&) { return std::vector<std::string>{}; },
        },
        variant_);
}

base::Error PrivateWsError::into_error() const {
    const auto chain = causes();
    if (chain.empty()) return base::Error(to_string());
    base::Error error(chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) error = std::move(error).context(*it);
    return std::move(error).context(to_string());
}

}  // namespace zv_core
