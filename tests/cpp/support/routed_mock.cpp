#include "support/routed_mock.hpp"

#include <fmt/format.h>

#include "support/bybit_mock.hpp"

namespace korvane_test {

namespace {

MockHttpsServer::Options server_options(const std::vector<std::string>& extra_names) {
    MockHttpsServer::Options options;
    if (!extra_names.empty()) {
        std::vector<std::string> names = default_server_names();
        names.insert(names.end(), extra_names.begin(), extra_names.end());
        options.identity = test_ca().issue(names);
    }
    return options;
}

}  // namespace

RoutedMock::RoutedMock(Check check, std::vector<std::string> extra_names)
    : check_(std::move(check)),
      server_([this](const RecordedRequest& request) { return answer(request); }, server_options(extra_names)) {}

void RoutedMock::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
}

void RoutedMock::reply(std::string method, std::string path, std::string body, unsigned status) {
    route(std::move(method), std::move(path),
          [body = std::move(body), status](const RecordedRequest&) { return MockReply::text(status, body); });
}

void RoutedMock::rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

std::string RoutedMock::connect_to(const std::vector<std::string>& hosts) const {
    std::string out;
    for (const std::string& host : hosts) out += (out.empty() ? "" : ",") + server_.connect_to(host);
    return out;
}

std::vector<RecordedRequest> RoutedMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

std::vector<std::string> RoutedMock::check_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

void RoutedMock::forget_check_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

MockReply RoutedMock::answer(const RecordedRequest& request) {
    std::optional<std::string> complaint = check_(request);
    const std::string path = target_path(request.target);
    Handler handler;
    std::vector<Rule> rules;
    {
        std::lock_guard lock(mutex_);
        if (complaint) failures_.push_back(request.method + " " + request.target + ": " + *complaint);
        rules = rules_;
        auto found = routes_.find(request.method + " " + path);
        if (found == routes_.end()) found = routes_.find(" " + path);
        if (found != routes_.end()) handler = found->second;
    }
    for (const Rule& rule : rules)
        if (auto refused = rule(request)) return std::move(*refused);
    if (!handler) return MockReply::text(404, "no route");
    return handler(request);
}

}  // namespace korvane_test
