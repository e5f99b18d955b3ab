#include "exchanges/bybit/ws/stream_models.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json/variant.hpp"
#include "base/text/debug.hpp"

namespace json = base::json;
using bybit::ws::Operation;
using bybit::ws::Response;

// The payloads of the tagged alternatives: records under their "struct variant" names.
#define KV_BYBIT_STATUS_REPLY(V)                                                                   \
    template <>                                                                                    \
    struct base::json::Codec<Operation::V> : base::json::RecordCodec<Operation::V> {               \
        using T = Operation::V;                                                                    \
        static constexpr std::string_view name = #V;                                               \
        static constexpr std::string_view description = "struct variant Operation::" #V;          \
        static constexpr auto fields = std::make_tuple(base::json::field("success", &T::success),  \
                                                       base::json::field("ret_msg", &T::ret_msg),  \
                                                       base::json::field("conn_id", &T::conn_id)); \
    };
KV_BYBIT_STATUS_REPLY(Authentication)
KV_BYBIT_STATUS_REPLY(Subscription)
KV_BYBIT_STATUS_REPLY(Unsubscription)
#undef KV_BYBIT_STATUS_REPLY

template <>
struct base::json::Codec<Operation::Heartbeat> : base::json::RecordCodec<Operation::Heartbeat> {
    using T = Operation::Heartbeat;
    static constexpr std::string_view name = "Heartbeat";
    static constexpr std::string_view description = "struct variant Operation::Heartbeat";
    static constexpr auto fields =
        std::make_tuple(base::json::field("args", &T::args), base::json::field("conn_id", &T::conn_id));
};

#define KV_BYBIT_PUSH(V)                                                                              \
    template <>                                                                                       \
    struct base::json::Codec<Response::V> : base::json::RecordCodec<Response::V> {                    \
        using T = Response::V;                                                                        \
        static constexpr std::string_view name = #V;                                                  \
        static constexpr std::string_view description = "struct variant Response::" #V;             \
        static constexpr auto fields = std::make_tuple(base::json::field("id", &T::id),               \
                                                       base::json::field("creationTime", &T::creation_time), \
                                                       base::json::field("data", &T::data));          \
    };
KV_BYBIT_PUSH(Order)
KV_BYBIT_PUSH(Execution)
#undef KV_BYBIT_PUSH

namespace bybit::ws {

namespace {

/// The alternative a tag names: one of `texts` by position, or a whole non-negative number
/// below their count.
template <std::size_t N>
base::Result<std::size_t, json::Error> tag_index(const json::Value& tag, const std::array<std::vector<std::string_view>, N>& texts) {
    if (tag.is_string()) {
        for (std::size_t i = 0; i < N; ++i)
            for (std::string_view text : texts[i])
                if (tag.string() == text) return i;
        std::vector<std::string_view> expected;
        for (const auto& names : texts)
            for (std::string_view text : names) expected.push_back(text);
        return base::fail(json::unknown_variant(tag.string(), expected));
    }
    if (tag.is_integer()) {
        if (auto index = tag.as_u64(); index && *index < N) return static_cast<std::size_t>(*index);
    }
    return base::fail(json::invalid_value(tag, fmt::format("variant index 0 <= i < {}", N)));
}

template <class Variant, class Alt>
base::Result<Variant, json::Error> read_as(const json::Value& payload) {
    auto read = json::read<Alt>(payload);
    if (!read) return base::fail(std::move(read).error());
    return Variant(std::in_place_type<Alt>, std::move(*read));
}

base::Result<Operation, json::Error> read_operation(const json::Value& v) {
    static const std::array<std::vector<std::string_view>, 4> ops = {
        std::vector<std::string_view>{"auth"}, {"pong"}, {"subscribe"}, {"unsubscribe"}};
    using V = decltype(Operation::value);
    auto read = json::read_internally_tagged<V>(
        v, "Operation", "op", [](const json::Value& tag) { return tag_index(tag, ops); },
        [](std::size_t index, const json::Value& payload) -> base::Result<V, json::Error> {
            switch (index) {
                case 0: return read_as<V, Operation::Authentication>(payload);
                case 1: return read_as<V, Operation::Heartbeat>(payload);
                case 2: return read_as<V, Operation::Subscription>(payload);
                default: return read_as<V, Operation::Unsubscription>(payload);
            }
        });
    if (!read) return base::fail(std::move(read).error());
    return Operation{std::move(*read)};
}

base::Result<Response, json::Error> read_response(const json::Value& v) {
    static const std::array<std::vector<std::string_view>, 2> topics = {
        std::vector<std::string_view>{"Order", "order", "order.inverse", "order.linear", "order.option", "order.spot"},
        std::vector<std::string_view>{"Execution", "execution", "execution.inverse", "execution.linear",
                                      "execution.option", "execution.spot"}};
    using V = decltype(Response::value);
    auto read = json::read_internally_tagged<V>(
        v, "Response", "topic", [](const json::Value& tag) { return tag_index(tag, topics); },
        [](std::size_t index, const json::Value& payload) -> base::Result<V, json::Error> {
            if (index == 0) return read_as<V, Response::Order>(payload);
            return read_as<V, Response::Execution>(payload);
        });
    if (!read) return base::fail(std::move(read).error());
    return Response{std::move(*read)};
}

std::string status_debug(std::string_view name, bool success, const std::string& ret_msg, const std::string& conn_id) {
    return base::text::DebugStruct(name).field("success", success).field("ret_msg", ret_msg).field("conn_id", conn_id).finish();
}

}  // namespace

std::string Operation::debug() const {
    return std::visit(
        [](const auto& op) -> std::string {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, Heartbeat>)
                return base::text::DebugStruct("Heartbeat").field("args", op.args).field("conn_id", op.conn_id).finish();
            else if constexpr (std::is_same_v<T, Authentication>)
                return status_debug("Authentication", op.success, op.ret_msg, op.conn_id);
            else if constexpr (std::is_same_v<T, Subscription>)
                return status_debug("Subscription", op.success, op.ret_msg, op.conn_id);
            else return status_debug("Unsubscription", op.success, op.ret_msg, op.conn_id);
        },
        value);
}

base::Result<Message, json::Error> read_message(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed) return base::fail(std::move(parsed).error());
    return json::read_untagged<Message>(
        *parsed, "Message",
        [](const json::Value& v) -> base::Result<Message, json::Error> {
            auto op = read_operation(v);
            if (!op) return base::fail(std::move(op).error());
            return Message{std::move(*op)};
        },
        [](const json::Value& v) -> base::Result<Message, json::Error> {
            auto push = read_response(v);
            if (!push) return base::fail(std::move(push).error());
            return Message{std::move(*push)};
        });
}

}  // namespace bybit::ws
