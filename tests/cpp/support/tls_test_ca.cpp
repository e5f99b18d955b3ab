#include "support/tls_test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace korvane_test {
namespace {

[[noreturn]] void openssl_failure(const char* what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string("test certificate: ") + what + ": " + buf);
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) openssl_failure("key generation");
    return key;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert)) openssl_failure("PEM certificate");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) openssl_failure("PEM key");
    return bio_text(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) openssl_failure("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

/// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when
/// `issuer` is null).
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    if (!X509_sign(cert, key, EVP_sha256())) openssl_failure("signing");
}

}  // namespace

struct TestCertificateAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
    keys_->key = new_key();
    keys_->cert = make_certificate(keys_->key.get(), common_name, nullptr, nullptr);
    X509* cert = keys_->cert.get();
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    sign(cert, keys_->key.get());
    certificate_pem_ = cert_pem(cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

CertifiedKey TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
    if (names.empty()) throw std::invalid_argument("a server certificate needs at least one name");
    KeyPtr key = new_key();
    CertPtr cert = make_certificate(key.get(), names.front(), keys_->cert.get(), keys_->key.get());
    std::string alt;
    for (const auto& n : names) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(n, ec);
        alt += (alt.empty() ? "" : ",") + std::string(ec ? "DNS:" : "IP:") + n;
    }
    add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alt);
    add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    sign(cert.get(), keys_->key.get());
    return {cert_pem(cert.get()), key_pem(key.get()), names};
}

const TestCertificateAuthority& test_ca() {
    static const TestCertificateAuthority ca("korvane test root CA");
    return ca;
}

const std::vector<std::string>& default_server_names() {
    static const std::vector<std::string> names{
        "localhost",        "127.0.0.1",       "::1",           "api.bybit.com",  "*.bybit.com",
        "*.bytick.com",     "*.binance.com",   "*.binance.vision", "www.okx.com", "*.okx.com",
        "*.gateio.ws",      "*.gate.io",       "*.kucoin.com",  "*.mexc.com",     "*.bitmart.com",
        "*.zoomex.com",     "*.gmex.io",       "*.paradigm.co", "*.korvane.test"};
    return names;
}

const CertifiedKey& test_server_identity() {
    static const CertifiedKey identity = test_ca().issue(default_server_names());
    return identity;
}

const std::filesystem::path& test_temp_dir() {
    struct TempDir {
        TempDir() {
            std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
            path = pattern;
        }
        ~TempDir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    };
    static const TempDir dir;
    return dir.path;
}

std::string write_temp_file(const std::string& name, const std::string& content) {
    auto path = test_temp_dir() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

const std::string& trust_test_ca() {
    static const std::string path = [] {
        auto file = write_temp_file("test-ca.pem", test_ca().certificate_pem());
        setenv("SSL_CERT_FILE", file.c_str(), 1);
        return file;
    }();
    // A test may have pointed it elsewhere since; put it back.
    setenv("SSL_CERT_FILE", path.c_str(), 1);
    return path;
}

}  // namespace korvane_test
