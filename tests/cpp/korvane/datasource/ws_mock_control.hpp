#pragma once
// Drives the websocket side of the data-service mock from tests (push frames, refuse upgrades,
// read what each connection received) and bounds every wait, so a fault fails instead of hangs.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "support/data_service_mock.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace korvane_test {

/// The mock's plain websocket URL.
inline std::string ws_url_of(const DataServiceMock& mock) {
    return "ws://127.0.0.1:" + std::to_string(mock.port()) + "/ws";
}

class WsMockControl {
public:
    /// `base_url` defaults to the mock's own (http or https on 127.0.0.1).
    explicit WsMockControl(const DataServiceMock& mock, std::string base_url = {})
        : mock_(mock), base_url_(base_url.empty() ? mock.base_url() : std::move(base_url)),
          client_(zv_core::client::http::HttpClient::create().value()) {}

    base::json::Value call(zv_core::client::http::Method method, const std::string& path,
                           std::optional<std::string> body = std::nullopt) const {
        zv_core::client::http::Request request;
        request.method = method;
        request.url = boost::urls::url(base_url_ + path);
        if (body) request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(body);
        auto response = base::async::block_on(client_.send(std::move(request)));
        if (!response) throw std::runtime_error("mock control failed: " + response.error().to_string());
        auto parsed = base::json::parse(response->body);
        if (!parsed || response->status != 200) throw std::runtime_error("mock control refused: " + response->body);
        return std::move(*parsed);
    }

    /// Sends frames (a JSON array text of the mock's frame objects) to every open connection.
    void push(const std::string& frames) const {
        call(zv_core::client::http::Method::Post, "/_mock/ws/push", R"({"frames": )" + frames + "}");
    }
    /// Refuses the next upgrades, e.g. R"({"status": 403, "body": "no", "times": 2})".
    void reject(const std::string& refusal) const {
        call(zv_core::client::http::Method::Post, "/_mock/ws/reject", refusal);
    }
    /// Every connection so far: id, subscription, received, pongs, closed.
    base::json::Value connections() const { return call(zv_core::client::http::Method::Get, "/_mock/ws/connections"); }

    /// The websocket upgrades the mock has seen (refused ones included).
    std::size_t upgrades() const {
        std::size_t n = 0;
        for (const std::string& line : mock_.requests()) n += line.find(R"("websocket": true)") != std::string::npos;
        return n;
    }

private:
    const DataServiceMock& mock_;
    std::string base_url_;
    zv_core::client::http::HttpClient client_;
};

/// Polls `condition` until it holds; false after 10 seconds.
inline bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Runs `task` on the scheduler, failing (throwing) when it takes more than 10 seconds.
template <class T>
T within_limit(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(std::chrono::seconds(10), std::move(task)));
    if (!done) throw std::runtime_error("the operation did not finish in time");
    return std::move(*done);
}

/// How many captured records of `level` are exactly `text`.
inline std::size_t count_logged(const base::log::CaptureSink& sink, base::log::Level level, std::string_view text) {
    std::size_t n = 0;
    for (const auto& entry : sink.entries()) n += entry.level == level && entry.message == text;
    return n;
}

}  // namespace korvane_test
