#pragma once
// The client side of TLS, shared by the HTTP and websocket clients.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "base/error.hpp"

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace zv_core::client::http {

/// A TLS client context with nothing set, made and ended with forks of the process held off
/// (base::ForksHeldOff, as tls_stream.hpp tells why); what is set on it after holds them off too.
std::shared_ptr<boost::asio::ssl::context> new_client_tls_context();

/// A TLS client context: TLS 1.2 and 1.3, the peer's certificate always verified, trust
/// anchors read once from OpenSSL's default locations (SSL_CERT_FILE and SSL_CERT_DIR
/// override them); a certificate that cannot be parsed is skipped, the others are used.
/// Fails with a text naming the location when no root certificate can be read, or when an
/// explicitly given SSL_CERT_FILE is unreadable or holds no usable certificate. Its OpenSSL work
/// holds forks off, as new_client_tls_context()'s.
base::Outcome<std::shared_ptr<boost::asio::ssl::context>> make_client_tls_context();

/// The certificates of a PEM text that parse, each as its own PEM block: a block that does not
/// parse (or is cut short) is left out and the ones after it are still read.
std::vector<std::string> parsable_certificates(std::string_view pem);

/// Per connection, before the handshake: sends `host` as SNI (names only; IP literals are
/// never sent as SNI) and makes verification check the certificate against `host`.
base::Status<base::Error> prepare_tls_connection(ssl_st* ssl, const std::string& host);

/// The error's text plus OpenSSL's certificate verification result when that failed, e.g.
/// "certificate verify failed (hostname mismatch)".
std::string describe_tls_failure(ssl_st* ssl, const boost::system::error_code& ec);

}  // namespace zv_core::client::http
