#include "support/rest_mock.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/bybit_mock.hpp"

namespace korvane_test {

RestMock::RestMock(Check check, std::vector<std::string> hosts)
    : check_(std::move(check)),
      hosts_(std::move(hosts)),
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
    if (!handler) return MockReply::text(404, "no route");
    return handler(request);
}

std::string base64_of(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> bytes_of_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(length);
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace korvane_test
