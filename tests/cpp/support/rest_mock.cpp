#include "support/rest_mock.hpp"

#include "support/bybit_mock.hpp"

namespace korvane_test {

RestMock::RestMock(Check check, std::vector<std::string> hosts, Refuse refuse)
    : check_(std::move(check)),
      hosts_(std::move(hosts)),
      refuse_(std::move(refuse)),
      server_([this](const RecordedRequest& request) { return answer(request); },
              MockHttpsServer::Options{.tls = true, .identity = test_ca().issue(hosts_), .threads = 1}) {}

void RestMock::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void RestMock::reply(std::string path, std::string body, unsigned status) {
    route(std::move(path),
          [body = std::move(body), status](const RecordedRequest&) { return MockReply::text(status, body); });
}

std::string RestMock::connect_to_text() const {
    std::string out;
    for (const std::string& host : hosts_) out += (out.empty() ? "" : ",") + server_.connect_to(host);
    return out;
}

zv_core::client::ConnectToMap RestMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(connect_to_text());
}

std::vector<RecordedRequest> RestMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

std::vector<std::string> RestMock::check_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

MockReply RestMock::answer(const RecordedRequest& request) {
    std::optional<std::string> failure = check_(request);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (failure) failures_.push_back(request.method + " " + request.target + ": " + *failure);
        auto found = routes_.find(target_path(request.target));
        if (found != routes_.end()) handler = found->second;
    }
    if (failure && refuse_) return refuse_(*failure);
    if (!handler) return MockReply::text(404, "no route");
    return handler(request);
}

}  // namespace korvane_test
