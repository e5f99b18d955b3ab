#pragma once
// Certificates for tests, made at run time with OpenSSL: a root CA and server certificates it
// signs. Nothing is read from or written to the source tree; files go to a temporary
// directory that is removed when the process ends.
//
//   korvane_test::trust_test_ca();                 // clients now trust test_ca()
//   MockHttpsServer server(handler);               // serves test_server_identity()
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvane_test {

struct CertifiedKey {
    std::string certificate_pem;  // the leaf certificate
    std::string private_key_pem;
    std::vector<std::string> names;  // the host names and addresses it is issued for
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& common_name);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificate_pem() const { return certificate_pem_; }

    /// A server certificate, valid from a day ago for ten days, whose subject alternative
    /// names are `names`: DNS names ("api.bybit.com", "*.okx.com") or IP literals.
    CertifiedKey issue(const std::vector<std::string>& names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificate_pem_;
};

/// The process-wide CA that trust_test_ca() makes clients trust.
const TestCertificateAuthority& test_ca();

/// "localhost", "127.0.0.1", "::1" and the exchanges' API hosts (e.g. "api.bybit.com",
/// "*.bybit.com", "*.binance.com", "www.okx.com"): what the default mock server answers for.
const std::vector<std::string>& default_server_names();

/// test_ca()'s certificate for default_server_names().
const CertifiedKey& test_server_identity();

/// Points SSL_CERT_FILE at a file holding test_ca()'s certificate, for the whole process
/// (clients built afterwards trust it). Idempotent; returns the file's path.
const std::string& trust_test_ca();

/// A directory for the process's test files, removed at exit.
const std::filesystem::path& test_temp_dir();

/// Writes `content` to a new file in test_temp_dir() and returns its path.
std::string write_temp_file(const std::string& name, const std::string& content);

}  // namespace korvane_test
