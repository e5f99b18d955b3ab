#include "support/bybit_ws_mock.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "support/bybit_mock.hpp"

namespace korvane_test {

namespace {

std::uint64_t now_millis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

/// The login's expiry: a JSON integer, or a text of decimal digits only (Bybit takes both).
std::optional<std::uint64_t> expires_of(const base::json::Value& value) {
    if (value.is_integer()) return value.as_u64();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.string();
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(text);
}

std::string op_of(const WsMockServer::Message& message) {
    auto parsed = base::json::parse(message.payload);
    if (!parsed || !parsed->is_object()) return {};
    const base::json::Value* op = parsed->find("op");
    return op != nullptr && op->is_string() ? op->string() : std::string();
}

}  // namespace

BybitWsMock::BybitWsMock(std::string api_key, std::string api_secret)
    : BybitWsMock(std::move(api_key), std::move(api_secret), WsMockServer::Options{}) {}

BybitWsMock::BybitWsMock(std::string api_key, std::string api_secret, WsMockServer::Options options)
    : api_key_(std::move(api_key)), api_secret_(std::move(api_secret)), server_(std::move(options)) {
    server_.set_responder([this](std::size_t connection, const Message& m) { return answer(connection, m); });
}

void BybitWsMock::refuse(std::string op) {
    std::lock_guard lock(mutex_);
    refused_.insert(std::move(op));
}

void BybitWsMock::hold(std::string op) {
    std::lock_guard lock(mutex_);
    held_.insert(std::move(op));
}

void BybitWsMock::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void BybitWsMock::allow(const std::string& op) {
    std::lock_guard lock(mutex_);
    refused_.erase(op);
    held_.erase(op);
}

void BybitWsMock::push(std::string text) {
    auto parsed = base::json::parse(text);
    const bool account_push = parsed && parsed->is_object() && parsed->find("topic") != nullptr;
    {
        std::lock_guard lock(mutex_);
        if (account_push && refused_logins_.contains(server_.connections())) {
            ++withheld_;
            return;
        }
    }
    server_.send(Message::text(std::move(text)));
}

std::size_t BybitWsMock::push_to_subscribers(const std::string& text, const std::vector<std::string>& topics) {
    std::size_t subscribed = 0;
    for (std::size_t connection = 1; connection <= server_.connections(); ++connection) {
        bool follows = false;
        for (const std::string& frame : frames_with_op("subscribe", connection)) {
            auto parsed = base::json::parse(frame);
            const base::json::Value* args = parsed ? parsed->find("args") : nullptr;
            if (args == nullptr || !args->is_array()) continue;
            for (const base::json::Value& arg : args->elements())
                if (arg.is_string() && std::find(topics.begin(), topics.end(), arg.string()) != topics.end())
                    follows = true;
        }
        if (!follows) continue;
        ++subscribed;
        if (!server_.is_open(connection)) continue;
        {
            std::lock_guard lock(mutex_);
            if (refused_logins_.contains(connection)) {
                ++withheld_;
                continue;
            }
        }
        server_.send(Message::text(text), connection);
    }
    return subscribed;
}

std::size_t BybitWsMock::withheld_pushes() const {
    std::lock_guard lock(mutex_);
    return withheld_;
}

std::vector<std::string> BybitWsMock::texts(std::size_t connection) const {
    std::vector<std::string> out;
    for (const Message& m : server_.received(connection))
        if (m.kind == zv_core::client::ws::MessageKind::Text) out.push_back(m.payload);
    return out;
}

std::string BybitWsMock::connect_to_text() const {
    return fmt::format("stream.bybit.com:443=127.0.0.1:{0},stream-testnet.bybit.com:443=127.0.0.1:{0}", server_.port());
}

std::vector<std::string> BybitWsMock::frames_with_op(std::string_view op, std::size_t connection) const {
    std::vector<std::string> out;
    for (const Message& m : server_.received(connection))
        if (m.kind == zv_core::client::ws::MessageKind::Text && op_of(m) == op) out.push_back(m.payload);
    return out;
}

std::vector<std::string> BybitWsMock::auth_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::vector<BybitWsMock::Message> BybitWsMock::answer(std::size_t connection, const Message& received) {
    const std::string op = op_of(received);
    if (op.empty()) return {};
    std::lock_guard lock(mutex_);
    if (silent_ || held_.contains(op)) return {};
    if (op == "ping")
        return {Message::text(fmt::format(R"({{"op":"pong","args":["{}"],"conn_id":"c1"}})", now_millis()))};
    bool success = !refused_.contains(op);
    std::string reason;
    if (op == "auth") {
        auto frame = base::json::parse(received.payload);
        const base::json::Value* args = frame->find("args");
        std::string failure;
        if (args == nullptr || !args->is_array() || args->size() != 3)
            failure = "args is no list of three";
        else if (!args->elements()[0].is_string() || args->elements()[0].string() != api_key_)
            failure = "wrong key";
        else if (!expires_of(args->elements()[1]))
            failure = "expires is no whole number (a JSON integer or its text)";
        else if (*expires_of(args->elements()[1]) <= now_millis())
            failure = "expired";
        else if (!args->elements()[2].is_string() ||
                 args->elements()[2].string() !=
                     bybit_signature(api_secret_, "GET/realtime" + std::to_string(*expires_of(args->elements()[1]))))
            failure = "wrong signature";
        if (!failure.empty()) {
            failures_.push_back(failure + ": " + received.payload);
            success = false;
            reason = "Invalid apikey";
        }
    }
    if (!success && reason.empty()) reason = "refused";
    if (op == "auth") {
        if (success) refused_logins_.erase(connection);
        else refused_logins_.insert(connection);
    }
    return {Message::text(fmt::format(R"({{"success":{},"ret_msg":"{}","op":"{}","conn_id":"c1"}})",
                                      success ? "true" : "false", reason, op))};
}

}  // namespace korvane_test
