#pragma once
// TestMessageBuilder: a message builder for the websocket client's tests, speaking a tiny JSON
// dialect that WsMockServer scripts can answer:
//   login        {"op":"auth","key":"test-key","sign":"test-signature"}
//   subscribe    {"op":"subscribe","topic":"<topic>","sign":"test-signature"}   acknowledged by ack("subscribe", topic)
//   unsubscribe  {"op":"unsubscribe","topic":"<topic>"}    acknowledged by ack("unsubscribe", topic)
//   heartbeat    {"op":"ping"}
// With await_auth_answer(true) it has subscriptions wait for {"auth":"ok"}; {"auth":"refused"}
// refuses the login.
// Its endpoint can be changed while a client uses it, and it counts endpoint requests. A test
// can hold the client inside one of its calls (hold_once) to order the client's work against
// its own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zv_core/client/ws/models.hpp"

namespace korvane_test {

class TestMessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    using Message = zv_core::client::ws::Message;
    using SubscriptionMessage = zv_core::client::ws::SubscriptionMessage;

    explicit TestMessageBuilder(std::string url) : url_(std::move(url)) {}

    static std::string ack(const std::string& op, const std::string& topic) {
        return R"({"ack":")" + op + R"(","topic":")" + topic + R"("})";
    }
    static std::string subscribe_text(const std::string& topic) {
        return R"({"op":"subscribe","topic":")" + topic + R"(","sign":"test-signature"})";
    }
    static std::string auth_text() { return R"({"op":"auth","key":"test-key","sign":"test-signature"})"; }

    void set_url(std::string url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    /// Build every subscription as `message` instead (none: the JSON request again).
    void set_subscribe_message(std::optional<Message> message) {
        std::lock_guard lock(mutex_);
        subscribe_message_ = std::move(message);
    }
    /// Confirm on any message (as the exchanges' builders do) instead of on the matching ack.
    void accept_any(bool on) { accept_any_ = on; }
    int endpoint_requests() const { return endpoint_requests_; }
    void await_auth_answer(bool on) { await_auth_answer_ = on; }
    /// The header fields every upgrade request is to carry.
    void set_handshake_headers(std::vector<std::pair<std::string, std::string>> fields) {
        std::lock_guard lock(mutex_);
        handshake_headers_ = std::move(fields);
    }
    std::vector<std::pair<std::string, std::string>> handshake_headers() const override {
        std::lock_guard lock(mutex_);
        return handshake_headers_;
    }
    /// Build each login as {"op":"auth","n":N,"pad":"..."}: N counts the logins built (1, 2, ...),
    /// and `padding` characters make it as long as wanted.
    void number_logins(std::size_t padding) { login_padding_ = padding; }
    /// N of a numbered login; -1 for any other text.
    static long login_number(const std::string& text) {
        const std::string key = R"({"op":"auth","n":)";
        if (!text.starts_with(key)) return -1;
        return std::stol(text.substr(key.size()));
    }

    /// The calls a test can hold the client in.
    enum class Step : std::uint8_t {
        ReadingLoginAnswer,    // auth_answer() on {"auth":"ok"} or {"auth":"refused"}
        BuildingSubscription,  // build_subscribe()
    };
    /// Runs `hold` once, on the client's thread, inside the next call of `step` from now on.
    void hold_once(Step step, std::function<void()> hold) {
        std::lock_guard lock(mutex_);
        holds_[static_cast<std::size_t>(step)] = std::move(hold);
    }

    boost::asio::awaitable<std::string> endpoint() const override;
    Message build_auth() const override {
        if (login_padding_ == 0) return Message::text(auth_text());
        return Message::text(R"({"op":"auth","n":)" + std::to_string(++logins_built_) + R"(,"pad":")" +
                             std::string(login_padding_, 'x') + R"("})");
    }
    Message build_subscribe(SubscriptionMessage request) const override {
        run_hold(Step::BuildingSubscription);
        std::lock_guard lock(mutex_);
        return subscribe_message_ ? *subscribe_message_ : Message::text(subscribe_text(request.topic));
    }
    Message build_unsubscribe(SubscriptionMessage request) const override {
        return Message::text(R"({"op":"unsubscribe","topic":")" + request.topic + R"("})");
    }
    bool is_subscription_confirmed(SubscriptionMessage request, Message received) const override {
        return accept_any_ || received.payload == ack("subscribe", request.topic);
    }
    bool is_unsubscription_confirmed(SubscriptionMessage request, Message received) const override {
        return accept_any_ || received.payload == ack("unsubscribe", request.topic);
    }
    Message heartbeat() const override { return Message::text(R"({"op":"ping"})"); }
    bool awaits_auth_answer() const override { return await_auth_answer_; }
    zv_core::client::ws::AuthAnswer auth_answer(const Message& received) const override {
        const bool accepted = received.payload == R"({"auth":"ok"})";
        if (!accepted && received.payload != R"({"auth":"refused"})") return zv_core::client::ws::AuthAnswer::none();
        run_hold(Step::ReadingLoginAnswer);
        if (accepted) return zv_core::client::ws::AuthAnswer::accepted();
        return zv_core::client::ws::AuthAnswer::refused("bad key");
    }

private:
    void run_hold(Step step) const {
        std::function<void()> hold;
        {
            std::lock_guard lock(mutex_);
            hold.swap(holds_[static_cast<std::size_t>(step)]);
        }
        if (hold) hold();
    }

    mutable std::mutex mutex_;
    mutable std::function<void()> holds_[2];
    std::string url_;
    std::optional<Message> subscribe_message_;
    std::vector<std::pair<std::string, std::string>> handshake_headers_;
    std::atomic<bool> accept_any_{false};
    std::atomic<bool> await_auth_answer_{false};
    mutable std::atomic<int> endpoint_requests_{0};
    std::atomic<std::size_t> login_padding_{0};
    mutable std::atomic<long> logins_built_{0};
};

}  // namespace korvane_test
