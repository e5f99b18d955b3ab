/*
 * Builds the TLS client context with its trust anchors, then prepares single connections and
 * explains their failures. make_client_tls_context starts from an empty context, fills its
 * certificate store from a PEM file, adds hashed directories, and fails when neither source gives
 * a certificate. prepare_tls_connection must run before the handshake, while describe_tls_failure
 * serves after an error. Parsing, store changes and connection setup run in short
 * base::ForksHeldOff scopes, because a fork in the middle could leave the child with an OpenSSL
 * lock that stays held.
 */
#include "zv_core/client/http/tls_context.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/forks_held_off.hpp"

namespace zv_core::client::http {
namespace {

// The scheduler's worker threads are never joined, so a reconnection can still be under way
// while the process exits: OpenSSL must not free its global state at exit underneath it. This
// runs during static initialisation, before the first TLS use sets OpenSSL up.
[[maybe_unused]] const int openssl_kept_until_exit = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty falls back as well.
    return value && *value ? value : fallback;
}

/// Calls `take(certificate, block)` for every certificate block of a PEM text that parses, in
/// order. A block that does not parse, or is cut short before the next one begins, is passed
/// over: reading goes on with the next block.
template <class Take>
void visit_certificates(std::string_view pem, Take&& take) {
    // The mark stops before the label, so blocks of other kinds, such as keys, are found too and
    // stepped over whole. For a certificate at offset 0 the label runs from 11 up to 22.
    constexpr std::string_view begin_mark = "-----BEGIN ";
    constexpr std::string_view dashes = "-----";
    std::size_t at = pem.find(begin_mark);
    while (at != std::string_view::npos) {
        const std::size_t label_at = at + begin_mark.size();
        const std::size_t label_end = pem.find(dashes, label_at);
        if (label_end == std::string_view::npos) break;
        const std::string_view label = pem.substr(label_at, label_end - label_at);
        const std::string end_line = fmt::format("-----END {}-----", label);
        const std::size_t end_at = pem.find(end_line, label_end);
        const std::size_t next_begin = pem.find(begin_mark, label_end);
        // A BEGIN before the matching END means this block was cut short; restarting there keeps
        // it from swallowing the next certificate. With no further BEGIN, at becomes npos and the
        // loop ends.
        if (end_at == std::string_view::npos || (next_begin != std::string_view::npos && next_begin < end_at)) {
            at = next_begin;
            continue;
        }
        const std::string_view block = pem.substr(at, end_at + end_line.size() - at);
        if (label == "CERTIFICATE" || label == "TRUSTED CERTIFICATE" || label == "X509 CERTIFICATE") {
            base::ForksHeldOff held_off;
            BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
            if (X509* cert = bio ? PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr) : nullptr) {
                // The certificate is only lent: it is freed right after, so take needs its own
                // reference to keep it, as X509_STORE_add_cert acquires.
                take(cert, block);
                X509_free(cert);
            }
            BIO_free(bio);
            // A failed parse leaves entries in this thread's OpenSSL error queue, which a later
            // TLS operation on the thread could take for its own failure.
            ERR_clear_error();
        }
        at = pem.find(begin_mark, end_at + end_line.size());
    }
}

/// Adds every certificate of a PEM file that parses to the store; returns how many were added
/// or why none.
int load_pem_file(X509_STORE* store, const std::string& path, std::string& problem) {
    std::string text;
    {
        base::ForksHeldOff held_off;  // a local file's read
        BIO* bio = BIO_new_file(path.c_str(), "r");
        if (!bio) {
            problem = fmt::format("cannot be read ({})", std::strerror(errno ? errno : ENOENT));
            ERR_clear_error();
            return 0;
        }
        char chunk[16384];
        for (int n; (n = BIO_read(bio, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
        BIO_free(bio);
        ERR_clear_error();
    }
    int added = 0;
    visit_certificates(text, [&](X509* cert, std::string_view) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
    });
    ERR_clear_error();
    if (added == 0) problem = "holds no usable certificate";
    return added;
}

// Accepts eight lowercase hex digits, a dot and at least one decimal digit. "5ad8a5d6.0" passes
// with its dot at index 8; "5ad8a5d6." fails because nothing follows the dot, and "5ad8a5d6.r0"
// fails at the r.
bool is_hashed_name(const std::string& name) {
    auto dot = name.find('.');
    if (dot != 8 || dot + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = i < 8 ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : (i == 8 || (c >= '0' && c <= '9'));
        if (!ok) return false;
    }
    return true;
}

/// Certificates in an OpenSSL hashed directory ("5ad8a5d6.0" style names).
std::size_t count_hashed_certificates(const std::string& dir, std::string& problem) {
    std::error_code ec;
    std::size_t count = 0;
    // Only names are tested; no file is opened. The error_code overloads keep an unreadable
    // directory from throwing, and an error ends the loop with the count so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_hashed_name(it->path().filename().string())) ++count;
    if (ec) problem = fmt::format("cannot be read ({})", ec.message());
    else if (count == 0) problem = "holds no usable certificate";
    return count;
}

}  // namespace

std::vector<std::string> parsable_certificates(std::string_view pem) {
    std::vector<std::string> out;
    // A block ends at the last dash of its END line; the added newline lets the results be joined
    // into one PEM text.
    visit_certificates(pem, [&](X509*, std::string_view block) { out.emplace_back(std::string(block) + "\n"); });
    return out;
}

std::shared_ptr<boost::asio::ssl::context> new_client_tls_context() {
    namespace ssl = boost::asio::ssl;
    base::ForksHeldOff held_off;
    return std::shared_ptr<ssl::context>(new ssl::context(ssl::context::tls_client), [](ssl::context* context) {
        // Freeing the context is OpenSSL work too and happens when the last owner lets go, after
        // the outer hold has ended, so the deleter takes its own.
        base::ForksHeldOff held_off;
        delete context;
    });
}

base::Outcome<std::shared_ptr<boost::asio::ssl::context>> make_client_tls_context() {
    auto ctx = new_client_tls_context();
    SSL_CTX* native = ctx->native_handle();
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    {
        base::ForksHeldOff held_off;
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    }

    const bool file_given = std::getenv(X509_get_default_cert_file_env()) != nullptr;
    const std::string file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    std::string file_problem;
    const int file_certs = load_pem_file(store, file, file_problem);
    // A file named by the variable must deliver even if a directory could supply certificates; a
    // failing default file is fatal only when the directories give nothing either.
    if (file_given && file_certs == 0)
        return base::fail(base::Error(fmt::format("Unable to load trusted root certificates: {}=\"{}\" {}",
                                                  X509_get_default_cert_file_env(), file, file_problem)));

    const std::string dirs = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    std::size_t dir_certs = 0;
    std::string dir_problems;
    // One lookup, owned by the store, serves all directories. It opens a hashed file only when a
    // verification looks for that issuer.
    X509_LOOKUP* lookup = [&] {
        base::ForksHeldOff held_off;
        return X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    }();
    std::size_t start = 0;
    // For "/a::/b" the pieces are "/a", an empty one that is skipped, and "/b"; start then becomes
    // 7, past the size of 6, which ends the loop.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::string problem;
        if (auto n = count_hashed_certificates(dir, problem); n > 0) {
            dir_certs += n;
            base::ForksHeldOff held_off;
            X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
        } else {
            dir_problems += fmt::format("; directory \"{}\" {}", dir, problem);
        }
    }
    if (file_certs == 0 && dir_certs == 0)
        return base::fail(base::Error(fmt::format("Unable to load trusted root certificates: file \"{}\" {}{}",
                                                  file, file_problem, dir_problems)));
    return ctx;
}

base::Status<base::Error> prepare_tls_connection(ssl_st* ssl, const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    const bool is_ip = !ec;
    base::ForksHeldOff held_off;
    int ok = 1;
    if (is_ip) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        // Both calls are needed: the first tells the server which name is wanted, the second makes
        // verification compare the certificate with host. Without the second, a valid certificate
        // for another name would pass.
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (ok != 1) {
        ERR_clear_error();
        return base::fail(base::Error(fmt::format("cannot set the TLS server name \"{}\"", host)));
    }
    return base::Unit{};
}

std::string describe_tls_failure(ssl_st* ssl, const boost::system::error_code& ec) {
    std::string text = ec.message();
    base::ForksHeldOff held_off;
    if (ssl) {
        const long verify = SSL_get_verify_result(ssl);
        // When the verification result is X509_V_OK the failure had another cause, and the plain
        // error text stands alone.
        if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    }
    return text;
}

}  // namespace zv_core::client::http
