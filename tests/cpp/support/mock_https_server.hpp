#pragma once
// MockHttpsServer: a scriptable HTTP/1.1 server on 127.0.0.1 for tests, TLS or plain.
//
// It listens on an ephemeral port and runs on threads of its own from construction to
// destruction. Every request is recorded, then handed to the handler, whose MockReply says
// what to answer and how (delay, stall, drop, trickle, cut body, close afterwards). Keep-alive
// is honoured unless the reply or the request says otherwise.
//
//   korvane_test::trust_test_ca();
//   MockHttpsServer server([](const RecordedRequest& r) { return MockReply::text(200, "ok"); });
//   request.url = server.url("/v5/market/time");          // https://localhost:PORT/v5/...
//   // or keep the real host and redirect: KORVANE_CONNECT_TO=server.connect_to("api.bybit.com")
//
// By default the server presents test_server_identity() (see tls_test_ca.hpp).
//
// Handlers run `threads` at a time (one by default, so a mock's state needs no lock of its own),
// on the server's I/O threads, of which one more is started whenever none would be left free: a
// handler that holds its request back for the test (HeldAside, as Gate::wait does) lets the other
// requests be answered meanwhile, however many are held.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_types.hpp"

namespace korvane_test {

using zv_core::client::http::Headers;

struct RecordedRequest {
    std::string method;   // "GET", "POST", ...
    std::string target;   // path and query as sent
    Headers headers;      // as received, in order
    std::string body;
    std::size_t connection = 0;  // 1-based number of the connection it came on
    std::string server_name;     // the TLS SNI the client sent ("" for none or plain)

    std::optional<std::string_view> header(std::string_view name) const {
        return zv_core::client::http::find_header(headers, name);
    }
};

struct MockReply {
    unsigned status = 200;
    Headers headers;  // Content-Length / Transfer-Encoding are added by the server
    std::string body;

    bool chunked = false;                       // send the body with chunked transfer coding
    std::chrono::milliseconds delay{0};         // pause before the response head
    std::size_t trickle_bytes = 0;              // > 0: send the body in slices of this size ...
    std::chrono::milliseconds trickle_pause{0};  // ... with this pause between them
    bool stall = false;                         // never answer; keep the connection open until the peer closes it
    bool drop = false;                          // close the connection without answering
    std::optional<std::size_t> cut_body_at;     // announce the full body, send this many bytes, close
    bool close_after = false;                   // close after answering, without "Connection: close"

    static MockReply text(unsigned status, std::string body) {
        MockReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static MockReply stalled() {
        MockReply r;
        r.stall = true;
        return r;
    }
    static MockReply dropped() {
        MockReply r;
        r.drop = true;
        return r;
    }
};

using MockHandler = std::function<MockReply(const RecordedRequest&)>;

class MockHttpsServer {
public:
    struct Options {
        bool tls = true;
        std::optional<CertifiedKey> identity{};// default: test_server_identity()
        std::size_t threads = 1;               // handlers that may run at once
        std::uint16_t port = 0;                // 0: an ephemeral port
    };

    /// Answers every request with 200 "ok" until a handler is given.
    MockHttpsServer();
    explicit MockHttpsServer(MockHandler handler);
    MockHttpsServer(MockHandler handler, Options options);
    ~MockHttpsServer();
    MockHttpsServer(const MockHttpsServer&) = delete;
    MockHttpsServer& operator=(const MockHttpsServer&) = delete;

    void set_handler(MockHandler handler);
    /// Takes the handler away (later requests are answered 200 "ok") and returns once none of
    /// its calls is running, held ones too (each let go: see HeldAside): an owner whose handler
    /// reads its members calls this before they go. A request received before and still waiting
    /// for its turn is refused, its connection closed unanswered: no later handler answers it.
    /// The destructor does it too, kept server or not; a server that stops then sends no answer
    /// of a handler it let go (its connection is closed unanswered, never cut short).
    void end_handling();
    /// Answers every later request with `answer` ahead of the handler, which no longer sees
    /// them (an exchange answering everything one way: a gateway's page, a refusal, a dropped
    /// connection); an empty one hands them back to the handler.
    void answer_ahead(MockHandler answer);

    std::uint16_t port() const;
    /// "https://localhost:PORT" + path ("http://..." for a plain server).
    std::string url(std::string_view path = "/", std::string_view host = "localhost") const;
    /// A KORVANE_CONNECT_TO entry sending `host`:`port` here: "host:port=127.0.0.1:PORT".
    std::string connect_to(std::string_view host, std::uint16_t port = 443) const;

    std::size_t connections_accepted() const;
    std::size_t connections_closed() const;  // closed by either side
    std::size_t requests_served() const;     // responses written completely
    std::vector<RecordedRequest> requests() const;  // every request received, in order

    /// Waits until `condition` holds (checked on every change of the server's state) or
    /// `limit` has passed; returns whether it holds.
    bool wait_until(const std::function<bool(const MockHttpsServer&)>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Impl;

    /// Made in a handler that holds its request back until the test lets it go: while it
    /// lives, the server's other requests are handled as if this one had been answered.
    /// `let_go` lets the request go before: it is called once the handler's test is over (its
    /// server's end_handling, or its taking up by the next test), at once if it is already.
    /// Made anywhere but in a server's handler, it does nothing.
    class HeldAside {
    public:
        explicit HeldAside(std::function<void()> let_go = {});
        ~HeldAside();
        HeldAside(const HeldAside&) = delete;
        HeldAside& operator=(const HeldAside&) = delete;

    private:
        Impl* server_;
        std::function<void()> let_go_;
    };

private:
    std::unique_ptr<Impl> impl_;
};

/// While one lives, a server made with the same options (its identity's names, TLS, threads, an
/// ephemeral port) as one that has ended takes that one up again, with its port and the
/// connections open to it, answering as a new server does (nothing recorded, no handler ahead):
/// the tests of a suite keep their clients, and those their connections, from test to test. A
/// request whose first byte came before the taking up is never given to the new handler, nor
/// recorded or counted as served there, whether the server had read it, only begun to, or not
/// yet (written on a kept-alive connection just before the end, or behind one being answered),
/// however late the rest of it comes.
/// Servers ended are taken up in the order they were first made.
class KeptServers {
public:
    KeptServers();
    ~KeptServers();
    KeptServers(const KeptServers&) = delete;
    KeptServers& operator=(const KeptServers&) = delete;

    struct Kept;

private:
    std::shared_ptr<Kept> kept_;
};

}  // namespace korvane_test
