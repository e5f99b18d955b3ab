#pragma once
// The error of the exchange connectors' private websocket clients and position listeners.
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "zv_core/client/ws/error.hpp"

namespace zv_core {

class PrivateWsError {
public:
    struct Websocket {
        client::ws::WebsocketError error;
    };
    struct WebsocketClient {
        client::ws::ExchangeClientError error;
    };
    struct SerDe {
        base::json::Error error;
    };
    /// A frame that is not text arrived.
    struct InvalidMessage {};
    struct InvalidParams {
        std::string reason;
    };
    struct InitialBaseUrl {
        std::string reason;
    };
    struct Unknown {
        base::Error error;
    };

    using Variant = std::variant<Websocket, WebsocketClient, SerDe, InvalidMessage, InvalidParams, InitialBaseUrl, Unknown>;

    template <class V>
        requires detail::AlternativeOf<std::remove_cvref_t<V>, Variant>
    PrivateWsError(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: each variant is the error
    /// Propagation from the generic websocket client and from general errors.
    PrivateWsError(client::ws::ExchangeClientError error) : variant_(WebsocketClient{std::move(error)}) {}  // NOLINT
    PrivateWsError(base::Error error) : variant_(Unknown{std::move(error)}) {}  // NOLINT

    const Variant& variant() const { return variant_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&variant_);
    }

    /// "Websocket client: Topic 'order' is already subscribed"; Unknown shows only the general
    /// error's outermost message.
    std::string to_string() const;
    /// InvalidParams("x"), InvalidMessage, WebsocketClient(TopicNotFound("order"))
    std::string debug() const;
    /// The display texts of the underlying errors, nearest first (empty for InvalidMessage,
    /// InvalidParams and InitialBaseUrl).
    std::vector<std::string> causes() const;

    /// A general error showing this error's text, with this error's causes as its chain.
    base::Error into_error() const;

private:
    Variant variant_;
};

}  // namespace zv_core
