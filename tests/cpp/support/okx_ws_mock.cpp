#include "support/okx_ws_mock.hpp"

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "support/okx_mock.hpp"

namespace korvane_test {

namespace {

std::string member_text(const base::json::Value& object, std::string_view key) {
    const base::json::Value* member = object.find(key);
    return member != nullptr && member->is_string() ? member->string() : std::string();
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

OkxWsMock::OkxWsMock(std::string api_key, std::string api_secret, std::string passphrase)
    : api_key_(std::move(api_key)), api_secret_(std::move(api_secret)), passphrase_(std::move(passphrase)) {
    server_.set_responder([this](std::size_t connection, const Message& m) { return answer(connection, m); });
}

std::string OkxWsMock::connect_to_text() const {
    return fmt::format("ws.okx.com:8443=127.0.0.1:{0},wspap.okx.com:8443=127.0.0.1:{0}", server_.port());
}

void OkxWsMock::refuse_subscriptions(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    refusal_.emplace(std::move(code), std::move(message));
}

std::vector<OkxWsMock::Message> OkxWsMock::answer(std::size_t connection, const Message& received) {
    if (received.payload == "ping") return {Message::text("pong")};
    const std::vector<std::string> targets = server_.targets();
    const bool business =
        connection >= 1 && connection <= targets.size() && targets[connection - 1].starts_with("/ws/v5/business");
    auto parsed = base::json::parse(received.payload);
    if (!parsed || !parsed->is_object()) return {};
    const std::string op = member_text(*parsed, "op");
    const base::json::Value* args = parsed->find("args");
    const base::json::Value* arg =
        args != nullptr && args->is_array() && args->size() == 1 ? &args->elements()[0] : nullptr;
    std::lock_guard lock(mutex_);
    if (op == "login") {
        std::string problem;
        if (arg == nullptr || !arg->is_object()) {
            problem = "a login carries one argument object";
        } else {
            const std::string timestamp = member_text(*arg, "timestamp");
            const std::string expected = okx_signature(api_secret_, timestamp + "GET" + "/users/self/verify");
            if (member_text(*arg, "apiKey") != api_key_) problem = "wrong apiKey";
            else if (member_text(*arg, "passphrase") != passphrase_) problem = "wrong passphrase";
            else if (!all_digits(timestamp)) problem = "timestamp is no count of seconds: " + timestamp;
            else if (member_text(*arg, "sign") != expected) problem = "wrong sign for timestamp " + timestamp;
        }
        if (!problem.empty()) failures_.push_back(problem);
        if (!problem.empty() || refuse_logins_)
            return {Message::text(R"({"event":"error","code":"60009","msg":"Login failed.","connId":"c0ffee01"})")};
        logged_in_.insert(connection);
        Message accepted = Message::text(R"({"event":"login","code":"0","msg":"","connId":"c0ffee01"})");
        if (hold_logins_) {
            held_.emplace_back(connection, std::move(accepted));
            return {};
        }
        return {accepted};
    }
    if (op == "subscribe" || op == "unsubscribe") {
        if (refusal_)
            return {Message::text(fmt::format(R"({{"event":"error","code":"{}","msg":"{}","connId":"c0ffee01"}})",
                                              refusal_->first, refusal_->second))};
        if (!logged_in_.contains(connection))
            return {Message::text(R"({"event":"error","code":"60011","msg":"Please log in","connId":"c0ffee01"})")};
        if (arg == nullptr) return {};
        // The algo channels live on the business websocket alone, every other private one off it.
        const std::string channel = member_text(*arg, "channel");
        if ((channel == "orders-algo" || channel == "algo-advance") != business)
            return {Message::text(fmt::format(
                R"({{"event":"error","code":"60018","msg":"Wrong URL or channel:{},instType:{} doesn't exist. )"
                R"(Please use the correct URL, channel and parameters referring to API document.","connId":"c0ffee01"}})",
                channel, member_text(*arg, "instType")))};
        return {Message::text(fmt::format(R"({{"event":"{}","arg":{},"connId":"c0ffee01"}})", op, base::json::write(*arg)))};
    }
    return {Message::text(R"({"event":"error","code":"60012","msg":"Invalid request","connId":"c0ffee01"})")};
}

void OkxWsMock::refuse_logins() {
    std::lock_guard lock(mutex_);
    refuse_logins_ = true;
}

void OkxWsMock::hold_login_answers() {
    std::lock_guard lock(mutex_);
    hold_logins_ = true;
}

void OkxWsMock::answer_held_logins() {
    std::vector<std::pair<std::size_t, Message>> held;
    {
        std::lock_guard lock(mutex_);
        hold_logins_ = false;
        held.swap(held_);
    }
    for (auto& [connection, message] : held) server_.send(std::move(message), connection);
}

std::vector<std::string> OkxWsMock::texts(std::size_t connection) const {
    std::vector<std::string> out;
    for (const Message& m : server_.received(connection))
        if (m.kind == zv_core::client::ws::MessageKind::Text) out.push_back(m.payload);
    return out;
}

std::vector<std::string> OkxWsMock::with_op(std::string_view op, std::size_t connection) const {
    std::vector<std::string> out;
    for (std::string& text : texts(connection)) {
        auto parsed = base::json::parse(text);
        if (parsed && parsed->is_object() && member_text(*parsed, "op") == op) out.push_back(std::move(text));
    }
    return out;
}

bool OkxWsMock::wait_for_op(std::string_view op, std::size_t count, std::size_t connection) const {
    return server_.wait_until([&] { return server_.connections() >= connection && with_op(op, connection).size() >= count; });
}

std::vector<std::string> OkxWsMock::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

}  // namespace korvane_test
