#pragma once
// Runs tests/mocks/management_service.py (the management-service gRPC mock) on 127.0.0.1 for
// the life of this object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/python_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace korvane_test {

struct ManagementMockOptions {
    /// The script: {"secrets": [SecretWithValue in protobuf JSON...]} or {"raw_response_hex": "..."}.
    std::string script = R"({"secrets": []})";
    /// The access token it accepts ("authorization: Token <token>").
    std::string token = "test-token";
    /// Serve TLS with this identity.
    std::optional<CertifiedKey> tls{};
};

class ManagementServiceMock {
public:
    explicit ManagementServiceMock(ManagementMockOptions options = {});

    std::uint16_t port() const { return process_->port(); }
    /// "http://<host>:<port>", https when serving TLS.
    std::string url(const std::string& host = "127.0.0.1") const;
    /// The calls served so far, one JSON object text ({"method", "metadata"}) per call.
    std::vector<std::string> calls() const { return read_lines(call_log_); }

private:
    bool tls_ = false;
    std::string call_log_;
    std::unique_ptr<PythonMockProcess> process_;
};

}  // namespace korvane_test
