/*
 * Fetches a user's secrets from a management service over gRPC, from coroutines.
 * connect_management_api turns the URL into an Endpoint, refuses to go on in a process forked
 * after gRPC started, opens a channel and waits until it is ready; if a TLS connection fails, a
 * second handshake looks for the reason. The client it returns sends serialized bytes through a
 * generic stub and decodes the reply. Every gRPC operation carries a heap-allocated Completion,
 * which the thread of one shared queue runs once and deletes, passing the result to the waiting
 * coroutine through a oneshot.
 */
#include "korvane/management/channel.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/async/handover.hpp"
#include "base/async/oneshot.hpp"
#include "base/forks_held_off.hpp"
#include "base/log.hpp"
#include "korvane/management/messages.hpp"
#include "zv_core/client/http/tls_context.hpp"
#include "zv_core/client/http/tls_stream.hpp"

namespace korvane::management {

namespace services = zv::management::services;
namespace oneshot = base::async::oneshot;

namespace {

// Every refusal of a URL gives this same error, without a detail saying which rule it broke.
TransportError invalid_uri() { return TransportError{"invalid URI", std::nullopt}; }

// ---- completions ------------------------------------------------------------------------------

// A tag on the completion queue: what to do when its operation ends.
struct Completion {
    // Virtual because the queue's thread deletes the tag through this base type.
    virtual ~Completion() = default;
    virtual void done(bool ok) = 0;
};

// Holds the callable by its own type, so it may capture move-only things such as a oneshot sender,
// which std::function could not store.
template <class F>
struct CompletionOf final : Completion {
    explicit CompletionOf(F f) : f(std::move(f)) {}
    void done(bool ok) override { f(ok); }
    F f;
};

// gRPC gives the tag back on the queue's thread through locks the race check cannot see.
template <class F>
Completion* on_completion(F f) {
    // gRPC carries the tag as a void pointer and does not own it; the poller takes ownership back.
    // It is a Completion pointer here and is cast back to exactly that type there. A tag must go
    // to one operation only, since it is deleted after its first completion.
    Completion* tag = new CompletionOf<F>(std::move(f));
    base::async::mark_handed_over(tag);
    return tag;
}

// One queue for every management call, drained by one thread of its own: completions only hand
// their result to the waiting task, which goes on on its scheduler. Kept for the process's life.
grpc::CompletionQueue& completion_queue() {
    struct Poller {
        grpc::CompletionQueue queue;
        // The queue is already built when this body runs, so the thread can use it at once. The
        // thread is detached and this object is never deleted, which keeps the captured pointer
        // valid.
        Poller() {
            std::thread([this] {
                void* tag = nullptr;
                bool ok = false;
                // Next blocks until a tag arrives, and returns false only after a shutdown, which
                // nothing here requests.
                while (queue.Next(&tag, &ok)) {
                    base::async::mark_taken_over(tag);
                    // The temporary owner deletes the tag, and with it all it captured, as soon as
                    // done returns. Slow work in done would hold up every other call.
                    std::unique_ptr<Completion>(static_cast<Completion*>(tag))->done(ok);
                }
            }).detach();
        }
    };
    // Initialised once even when several threads arrive together. A plain static object would be
    // destroyed at exit while its thread still waits in Next.
    static Poller* poller = new Poller();
    return poller->queue;
}

// ---- endpoint ---------------------------------------------------------------------------------

// The roots OpenSSL would use: the file SSL_CERT_FILE names, else its default file, without the
// certificates that do not parse (gRPC would drop every one after such a certificate). Empty
// when unreadable (gRPC then uses its own defaults).
std::string platform_roots() {
    const char* named = std::getenv(X509_get_default_cert_file_env());
    // An empty variable counts as unset. Only the file is looked at, not a certificate directory.
    const std::string path = named && *named ? named : X509_get_default_cert_file();
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    std::string roots;
    for (const std::string& certificate : zv_core::client::http::parsable_certificates(text.str())) roots += certificate;
    return roots;
}

// True when the text contains a PEM certificate and the first one parses. Those after it are not
// looked at, and empty text gives false.
bool holds_certificate(const std::string& pem) {
    base::ForksHeldOff held_off;
    // The BIO reads pem in place without copying it, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return false;
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) return false;
    X509_free(certificate);
    return true;
}

// gRPC's own diagnostics (failed handshakes and the like) go to our log at DEBUG, not stderr.
void forward_grpc_log(gpr_log_func_args* args) {
    // Either string may be null, which the formatter would not accept.
    KV_DEBUG("korvane::management", "gRPC {}:{}: {}", args->file ? args->file : "", args->line,
             args->message ? args->message : "");
}

// The process that first used gRPC: its threads (and the completion queue's) exist only there, and
// gRPC cannot be used again in a child forked after it started.
std::atomic<pid_t> grpc_started_in{0};

// Why a management connection cannot be made in this process, if it cannot: one forked after
// gRPC started.
std::optional<std::string> grpc_unusable_here() {
    // A fork copies this value but not the process id. If process 100 connects and then forks 101,
    // the child reads 100, sees that it is 101 and gets the message. A child forked before any
    // connection reads 0 and may start gRPC itself.
    const pid_t started = grpc_started_in.load();
    if (started == 0 || started == ::getpid()) return std::nullopt;
    return fmt::format(
        "gRPC, which reaches the management service, was started in process {} before this process was forked "
        "from it, and cannot be used in a forked child: start the processes that connect a Trader with "
        "multiprocessing's \"spawn\" (or \"forkserver\") start method, or connect before korvane has connected "
        "one in the parent",
        started);
}

std::shared_ptr<grpc::Channel> open_channel(const Endpoint& endpoint) {
    // The exchange succeeds only from 0, so the first process stays recorded and later calls leave
    // it alone. It comes before the gRPC calls below, so that a fork from then on is recognised.
    pid_t none = 0;
    (void)grpc_started_in.compare_exchange_strong(none, ::getpid());
    static std::once_flag log_forwarding;
    // The log function is one setting for the whole process, so it is installed only once.
    std::call_once(log_forwarding, [] { gpr_set_log_function(forward_grpc_log); });
    grpc::ChannelArguments args;
    // Channels with equal targets and arguments would otherwise share connections through gRPC's
    // global pool.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of this fetch's own
    // A failed call comes back with its status instead of being repeated by gRPC.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (endpoint.tls) {
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = endpoint.root_certificates;
        credentials = grpc::SslCredentials(options);
        // The target also holds the port, and brackets for IPv6; the certificate has to be checked
        // against the bare host.
        args.SetSslTargetNameOverride(endpoint.host);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    // Creating the channel does not connect it; wait_until_connected sets that going.
    return grpc::CreateCustomChannel(endpoint.target, credentials, args);
}

base::async::Task<bool> wait_until_connected(std::shared_ptr<grpc::Channel> channel,
                                             std::chrono::system_clock::time_point deadline) {
    for (;;) {
        // Passing true makes an idle channel start connecting.
        const auto state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) co_return true;
        // The first failed attempt ends the wait; left alone, gRPC would back off and try again
        // until the deadline.
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) co_return false;
        auto [tx, rx] = oneshot::channel<bool>();
        // Completes at once if the state has already moved on from the one read above, so no
        // change is missed in between. From idle through connecting to ready takes two such waits,
        // and the third pass returns true. The tag holds the channel, which therefore lives until
        // the notification even if this task is dropped.
        channel->NotifyOnStateChange(state, deadline, &completion_queue(),
                                     on_completion([tx = std::move(tx), channel](bool changed) mutable {
                                         (void)tx.send(changed);
                                     }));
        auto changed = co_await rx.recv();
        if (!changed || !*changed) co_return false;  // the deadline passed
    }
}

// ---- why a TLS connection failed -------------------------------------------------------------

/// Whether a verification result says that the certificate names another host.
bool names_another_host(long verify) {
    // These results get a text of their own, because they mean that the certificate is for another
    // name, not that its issuer is unknown.
    return verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
           verify == X509_V_ERR_EMAIL_MISMATCH;
}

/// The cause of a failed TLS connection, as OpenSSL's verification of the server's certificate
/// tells it: gRPC says only that the connection failed. One handshake of our own to the same
/// address, with the same roots and the same host check; nothing when it tells nothing (the
/// server is not reached, or the handshake fails for another reason).
base::async::Task<std::optional<std::string>> tls_failure_cause(const Endpoint& endpoint,
                                                                std::chrono::steady_clock::duration limit) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    using asio::ip::tcp;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

    const auto context = zv_core::client::http::new_client_tls_context();
    boost::system::error_code ec;
    {
        base::ForksHeldOff held_off;  // the context's trust anchors are read and parsed
        context->set_verify_mode(asio::ssl::verify_peer);
        // Empty roots mean that platform_roots could read none, and OpenSSL's default locations
        // are used in their place.
        if (endpoint.root_certificates.empty())
            context->set_default_verify_paths(ec);
        else
            context->add_certificate_authority(asio::buffer(endpoint.root_certificates), ec);
    }
    // Without the roots a verification failure would say nothing about the server.
    if (ec) co_return std::nullopt;

    // The last colon separates the port, since an IPv6 host has colons of its own. "[::1]:443"
    // splits at index 5 into "[::1]" and "443", and dropping the brackets leaves "::1" for the
    // resolver.
    const auto colon = endpoint.target.rfind(':');
    if (colon == std::string::npos) co_return std::nullopt;
    std::string host = endpoint.target.substr(0, colon);
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::string port = endpoint.target.substr(colon + 1);

    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
    if (rec) co_return std::nullopt;
    zv_core::client::http::TlsStream stream(executor, *context);
    // Set once and not renewed, so the connect and the handshake share this limit.
    beast::get_lowest_layer(stream).expires_after(limit);
    auto [cec, connected] = co_await beast::get_lowest_layer(stream).async_connect(results, use_tuple);
    if (cec) co_return std::nullopt;
    // Must come before the handshake, as the host check takes place during it.
    if (!zv_core::client::http::prepare_tls_connection(stream.native_handle(), endpoint.host)) co_return std::nullopt;
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
    // The handshake's error code says only that it failed; the reason stays in the SSL object and
    // is read from there.
    const long verify = [&] {
        base::ForksHeldOff held_off;
        return SSL_get_verify_result(stream.native_handle());
    }();
    // No application data was sent, so the probe is dropped without a TLS shutdown.
    beast::get_lowest_layer(stream).close();
    // OpenSSL also reports X509_V_OK when the server presented no certificate, so OK with a failed
    // handshake means the cause lies elsewhere. A successful handshake does not explain gRPC's
    // failure either.
    if (!hec || verify == X509_V_OK) co_return std::nullopt;
    if (names_another_host(verify))
        co_return fmt::format("the server's certificate does not name the host {}: {}", endpoint.host,
                              X509_verify_cert_error_string(verify));
    co_return fmt::format("the server's certificate was not trusted: {}", X509_verify_cert_error_string(verify));
}

const char* code_name(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK: return "Ok";
        case grpc::StatusCode::CANCELLED: return "Cancelled";
        case grpc::StatusCode::UNKNOWN: return "Unknown";
        case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
        case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
        case grpc::StatusCode::NOT_FOUND: return "NotFound";
        case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
        case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
        case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
        case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
        case grpc::StatusCode::ABORTED: return "Aborted";
        case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
        case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
        case grpc::StatusCode::INTERNAL: return "Internal";
        case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
        case grpc::StatusCode::DATA_LOSS: return "DataLoss";
        case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
        // A server can send a number outside the known codes, and it reads the same as UNKNOWN.
        default: return "Unknown";
    }
}

// Puts a backslash before quotes and backslashes: a"b becomes "a\"b". Other characters, line
// breaks included, pass through unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Builds "/package.SecretService/GetSecretsByUser" from the generated descriptors, so the path
// follows the proto file. The lookups rely on that file, the one declaring the request message, to
// declare the service and the method as well.
std::string method_path() {
    const auto* service =
        services::GetSecretsByUserRequest::descriptor()->file()->FindServiceByName("SecretService");
    return "/" + service->full_name() + "/" + service->FindMethodByName("GetSecretsByUser")->name();
}

}  // namespace

// Accepts http or https with a host, an optional port and at most "/" as path. For https, host h
// and no port it gives host "h" and target "h:443".
base::Result<Endpoint, TransportError> create_management_endpoint(std::string_view url,
                                                                  const std::optional<std::string>& ca_certificate) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return base::fail(invalid_uri());
    const auto& uri = *parsed;
    const auto scheme = uri.scheme_id();
    if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http) return base::fail(invalid_uri());
    // These parts have no place in a gRPC target, so a URL with them is refused rather than used
    // without them.
    if (!uri.has_authority() || uri.has_userinfo() || uri.has_query() || uri.has_fragment())
        return base::fail(invalid_uri());
    if (!uri.encoded_path().empty() && uri.encoded_path() != "/") return base::fail(invalid_uri());
    const std::string host(uri.encoded_host_address());
    // The encoded and decoded hosts differ when the URL has percent escapes: "a%62" decodes to
    // "ab" and is refused.
    if (host.empty() || host != std::string(uri.host_address())) return base::fail(invalid_uri());
    Endpoint endpoint;
    endpoint.tls = scheme == boost::urls::scheme::https;
    std::uint16_t port = endpoint.tls ? 443 : 80;
    if (uri.has_port()) {
        // port_number() is 0 for a number too large for 16 bits, so 70000 is refused here as well
        // as 0.
        if (uri.port().empty() || uri.port_number() == 0) return base::fail(invalid_uri());
        port = uri.port_number();
    }
    endpoint.host = host;
    const bool ipv6 = uri.host_type() == boost::urls::host_type::ipv6;
    // IPv6 gets its brackets back so that the port's colon stands apart, while endpoint.host stays
    // bare for the certificate check. tls_failure_cause takes this form apart again.
    endpoint.target = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (endpoint.tls) {
        // A given certificate replaces the platform's roots and is not added to them. Without TLS
        // it is not looked at.
        if (ca_certificate) {
            // Checked here so that unusable text gets an error of its own before any connection is
            // tried.
            if (!holds_certificate(*ca_certificate))
                return base::fail(TransportError{"transport error", "Error parsing TLS certificate."});
            endpoint.root_certificates = *ca_certificate;
        } else {
            endpoint.root_certificates = platform_roots();
        }
    }
    return endpoint;
}

// Adds the token to a call's metadata. It must run before the call starts, and on failure the
// context is left unchanged.
base::Result<base::Unit, grpc::Status> TokenInterceptor::apply(grpc::ClientContext& context) const {
    const std::string value = "Token " + token_;
    // Printable ASCII and tab are allowed. A token with a line break or a byte of 0x80 or above
    // fails here. Reading the bytes as unsigned keeps the high ones from turning negative in the
    // comparison.
    for (unsigned char c : value)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t'))
            return base::fail(grpc::Status(grpc::StatusCode::INTERNAL, "Failed to parse metadata"));
    context.AddMetadata("authorization", value);
    return base::Unit{};
}

// Writes a status on one line. NOT_FOUND with message "no user" and detail bytes 8 and 5 gives
// status: NotFound, message: "no user", details: [8, 5], metadata: {}. The context may be passed
// only after the call has finished, since trailing metadata cannot be read earlier; null leaves
// the braces empty.
std::string status_text(const grpc::Status& status, const grpc::ClientContext* context) {
    std::string details = "[";
    const auto& bytes = status.error_details();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        details += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    details += "]";
    std::string metadata = "{";
    if (context) {
        bool first = true;
        // A key sent more than once appears once for each value. Keys and values are not
        // null-terminated, so they are passed on with their sizes.
        for (const auto& [key, value] : context->GetServerTrailingMetadata()) {
            metadata += (first ? "" : ", ") + quoted(std::string_view(key.data(), key.size())) + ": " +
                        quoted(std::string_view(value.data(), value.size()));
            first = false;
        }
    }
    metadata += "}";
    return fmt::format("status: {}, message: {}, details: {}, metadata: {}", code_name(status.error_code()),
                       quoted(status.error_message()), details, metadata);
}

base::async::Task<base::Result<services::GetSecretsByUserResponse, std::string>>
SecretServiceClient::get_secrets_by_user(services::GetSecretsByUserRequest request) const {
    // Everything the call touches lives until its completion, even if this task is dropped.
    struct Call {
        // Members are destroyed in reverse order, so the reader goes before the context and the
        // stub it was made from.
        explicit Call(std::shared_ptr<grpc::Channel> channel) : stub(std::move(channel)) {}
        grpc::ClientContext context;
        grpc::GenericStub stub;
        grpc::ByteBuffer response;
        grpc::Status status;
        std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
    };
    auto call = std::make_shared<Call>(channel_);
    // An absolute time for this call alone; the time spent connecting does not count against it.
    call->context.set_deadline(std::chrono::system_clock::now() + management_timeout);
    // No call was made at this point, so there is no trailing metadata and the context is left
    // out.
    if (auto applied = interceptor_->apply(call->context); !applied) co_return base::fail(status_text(applied.error()));

    const std::string bytes = encode(request);
    // The slice copies the bytes, and the generic stub sends them as the message without
    // serializing anything itself.
    grpc::Slice slice(bytes);
    grpc::ByteBuffer request_buffer(&slice, 1);
    call->reader = call->stub.PrepareUnaryCall(&call->context, method_path(), request_buffer, &completion_queue());
    call->reader->StartCall();
    auto [tx, rx] = oneshot::channel<bool>();
    // The only operation of this call with a tag. The tag holds call, so gRPC can still write the
    // response and status if the waiting task is gone.
    call->reader->Finish(&call->response, &call->status,
                         on_completion([tx = std::move(tx), call](bool ok) mutable { (void)tx.send(ok); }));
    // Only the arrival counts; the outcome is read from call->status.
    auto finished = co_await rx.recv();
    // The tag was destroyed without sending, so the status cannot be relied on and a substitute is
    // reported.
    if (!finished) co_return base::fail(status_text(grpc::Status(grpc::StatusCode::UNKNOWN, "the call was dropped")));
    if (!call->status.ok()) co_return base::fail(status_text(call->status, &call->context));

    std::vector<grpc::Slice> slices;
    if (!call->response.Dump(&slices).ok())
        co_return base::fail(status_text(grpc::Status(grpc::StatusCode::INTERNAL, "unreadable response")));
    std::string payload;
    // A reply may come in several slices, and decode needs them joined in order.
    for (const auto& piece : slices) payload.append(reinterpret_cast<const char*>(piece.begin()), piece.size());
    services::GetSecretsByUserResponse response;
    if (auto decoded = decode(payload, response); !decoded)
        co_return base::fail(
            status_text(grpc::Status(grpc::StatusCode::INTERNAL, decoded.error().to_string()), &call->context));
    co_return response;
}

// The interceptor is taken by reference, so the caller has to keep it alive until this task ends.
base::async::Task<base::Result<ManagementClients, TransportError>> connect_management_api(
    std::string url, std::optional<std::string> ca_certificate, const TokenInterceptor& interceptor) {
    // Checking the URL does not use gRPC, so a bad URL is reported as such even in a forked child.
    auto endpoint = create_management_endpoint(url, ca_certificate);
    if (!endpoint) co_return base::fail(std::move(endpoint).error());
    // Must stay ahead of open_channel, which makes the first gRPC calls.
    if (auto unusable = grpc_unusable_here()) co_return base::fail(TransportError{"transport error", std::move(unusable)});
    auto channel = open_channel(*endpoint);
    const auto started = std::chrono::steady_clock::now();
    // gRPC is given its deadline in wall-clock time, while the time used up is measured on the
    // steady clock, which clock adjustments do not affect.
    if (!co_await wait_until_connected(channel, std::chrono::system_clock::now() + management_timeout)) {
        std::optional<std::string> cause;
        // The probe gets only what the wait left over: with a timeout of 10 s and a failure after
        // 2 s it has 8 s. With 100 ms or less to go it is skipped, and the error carries no cause.
        const auto left = management_timeout - (std::chrono::steady_clock::now() - started);
        if (endpoint->tls && left > std::chrono::milliseconds(100)) cause = co_await tls_failure_cause(*endpoint, left);
        co_return base::fail(TransportError{"transport error", std::move(cause)});
    }
    co_return ManagementClients{SecretServiceClient(channel, interceptor)};
}

}  // namespace korvane::management
