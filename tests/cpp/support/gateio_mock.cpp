/*
 * Answers signed HTTP requests with canned or computed replies so that tests can drive an exchange
 * client. The server hands each request to answer(), which checks the signature, then picks a
 * reply: a registered handler first, then one derived from a served position list, then a 404.
 * Lists are ordinary routes built on route(), while position lists are also kept by market so that
 * single-contract and account paths can read the same rows. Routes, position lists and recorded
 * failures share one mutex, which is held only for lookups and updates, not while a handler runs.
 * The free functions apply the same kind of checks and size rewriting to websocket text.
 */
#include "support/gateio_mock.hpp"

#include "support/paged_lists.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "support/bybit_mock.hpp"

namespace korvane_test {

// Returns the reason of the first check that fails, so a message with a wrong key and a wrong
// signature reports only the key.
std::string gateio_ws_signature_failure(std::string_view api_key, std::string_view api_secret, std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object()) return "not a JSON object";
    const auto* channel = parsed->find("channel");
    const auto* event = parsed->find("event");
    const auto* time = parsed->find("time");
    const auto* auth = parsed->find("auth");
    // Requiring as_u64() here is what lets the time check below dereference it; a negative,
    // fractional or quoted time ends here.
    if (!channel || !channel->is_string() || !event || !event->is_string() || !time || !time->as_u64() || !auth ||
        !auth->is_object())
        return "missing channel, event, time or auth";
    const auto* key = auth->find("KEY");
    const auto* sign = auth->find("SIGN");
    const auto* method = auth->find("method");
    if (!key || !key->is_string() || key->string() != api_key) return "wrong KEY";
    if (!method || !method->is_string() || method->string() != "api_key") return "wrong method";
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Exactly 60 seconds either way still passes: with now at 1000, times 940 to 1060 are accepted
    // and 939 is not.
    if (std::llabs(now - static_cast<long long>(*time->as_u64())) > 60) return "time not within a minute";
    // The time goes in as number_text() rather than being formatted again from the parsed integer,
    // because the signature covers text, not a value.
    const std::string expected = gateio_hmac(
        api_secret, "channel=" + channel->string() + "&event=" + event->string() + "&time=" + time->number_text());
    if (!sign || !sign->is_string() || sign->string() != expected) return "wrong SIGN";
    return "";
}

// Splits on "&" and on the first "=" of each pair, without percent-decoding. "a=1&b=&c" gives a as
// "1" and both b and c as ""; of a repeated name the last value stays.
std::map<std::string, std::string> gateio_query(std::string_view target) {
    std::map<std::string, std::string> out;
    // The views below point into this string, so it has to outlive the loop.
    std::string query = target_query(target);
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        // Without this break the last pair would loop forever: npos + 1 wraps to 0 and
        // remove_prefix(0) consumes nothing.
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

namespace {

/// Whether `path` names one order of the spot or a futures book by its id or text
/// (/api/v4/spot/orders/<id>, /api/v4/futures/<settle>/orders/<id>).
bool names_one_order(std::string_view path) {
    // The id must be non-empty and the last segment: "/api/v4/spot/orders/12" matches, while
    // "/api/v4/spot/orders/" and "/api/v4/spot/orders/12/x" do not.
    const auto one_below = [&](std::string_view list) {
        return path.starts_with(list) && path.size() > list.size() && path.find('/', list.size()) == std::string_view::npos;
    };
    return one_below("/api/v4/spot/orders/") || one_below("/api/v4/futures/usdt/orders/") ||
           one_below("/api/v4/futures/btc/orders/");
}

}  // namespace

// The callback captures this and uses the mutex, routes and keys, so server_ is declared last in
// the class: it is built after them and destroyed before them.
GateIoMock::GateIoMock(std::string api_key, std::string api_secret)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      server_([this](const RecordedRequest& request) { return answer(request); }) {}

// Keyed by method and path joined with a space, the same key answer() builds. Registering a pair
// again replaces its handler.
void GateIoMock::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
}

// The body is captured by value, so each matching request gets the same text however often it is
// asked.
void GateIoMock::reply(std::string method, std::string path, std::string body, unsigned status) {
    route(std::move(method), std::move(path),
          [body = std::move(body), status](const RecordedRequest&) { return MockReply::text(status, body); });
}

std::string GateIoMock::connect_to_text() const {
    return server_.connect_to("api.gateio.ws") + "," + server_.connect_to("fx-api.gateio.ws") + "," +
           server_.connect_to("fx-api-testnet.gateio.ws");
}

zv_core::client::ConnectToMap GateIoMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(connect_to_text());
}

// Paths are compared without their query, so the requests for "/x?page=1" and "/x?page=2" are both
// returned for "/x".
std::vector<RecordedRequest> GateIoMock::requests_to(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (request.method == method && target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

// Returns a copy taken under the lock, because answer() may append while a test reads.
std::vector<std::string> GateIoMock::signature_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

namespace {

/// The members that hold a number of contracts in Gate.io's futures answers.
bool is_size_member(std::string_view key) {
    // The match is by name alone and at whatever depth the walk has reached, so a member added
    // here is cut in REST answers and websocket pushes alike.
    return key == "size" || key == "left" || key == "iceberg" || key == "s" || key == "order_size_min" ||
           key == "order_size_max" || key == "trade_size" || key == "position_size";
}

/// `value` as Gate.io writes it to a client that did not ask for decimal sizes: every contract
/// count an integer, its fraction cut off toward zero. Whether anything changed.
bool cut_size_fractions(base::json::Value& value) {
    bool changed = false;
    if (value.is_array()) {
        // The call stands before "|| changed" on purpose: the other way round, short-circuiting
        // would skip the remaining elements after the first change.
        for (base::json::Value& element : value.elements()) changed = cut_size_fractions(element) || changed;
        return changed;
    }
    if (!value.is_object()) return false;
    for (auto& member : value.members()) {
        if (!is_size_member(member.key)) {
            changed = cut_size_fractions(member.value) || changed;
            continue;
        }
        // Stays empty for a value to be left alone, such as a number that is already an integer.
        // Numeric text is taken even when whole, so "10" becomes the number 10 and counts as a
        // change.
        std::optional<double> number;
        if (member.value.is_number() && !member.value.is_integer()) number = member.value.as_f64();
        if (member.value.is_string()) {
            char* end = nullptr;
            const std::string& text = member.value.string();
            const double read = std::strtod(text.c_str(), &end);
            // The empty check matters because strtod on "" stops at the terminator too and would
            // read as 0. Text with a trailing remainder, such as "10x", is left as it is.
            if (!text.empty() && *end == '\0') number = read;
        }
        // strtod also accepts "inf" and "nan", which cannot be converted to an integer.
        if (!number || !std::isfinite(*number)) continue;
        // trunc rounds toward zero for both signs: 2.7 becomes 2, -2.7 becomes -2 and 0.5 becomes
        // 0.
        member.value = base::json::Value(static_cast<std::int64_t>(std::trunc(*number)));
        changed = true;
    }
    return changed;
}

}  // namespace

std::string gateio_ws_push(std::string_view push, const std::optional<std::string>& size_decimal_header) {
    // An absent header compares unequal to "1", so it is treated like any other value and the
    // sizes are cut.
    if (size_decimal_header == "1") return std::string(push);
    auto body = base::json::parse(push);
    // Text that does not parse, or in which nothing was cut, goes back byte for byte; only a
    // changed push is written out anew.
    if (!body || !cut_size_fractions(*body)) return std::string(push);
    return base::json::write(*body);
}

void GateIoMock::serve_list(std::string path, std::vector<std::string> records, Paging paging,
                            std::size_t max_limit) {
    serve_moving_list(std::move(path), std::make_shared<MovingList>(std::move(records)), paging, max_limit);
}

void GateIoMock::serve_moving_list(std::string path, std::shared_ptr<MovingList> list, Paging paging,
                                   std::size_t max_limit) {
    // The key drops the suffix, so "/api/v4/futures/usdt/positions" is stored under
    // "/api/v4/futures/usdt". The map and the handler below share one list, so both see its moves.
    // The lock must end with this block, because route() takes the same non-recursive mutex.
    if (path.starts_with("/api/v4/futures/") && path.ends_with("/positions")) {
        std::lock_guard lock(mutex_);
        position_lists_[path.substr(0, path.size() - std::string_view("/positions").size())] = list;
    }
    route("GET", std::move(path), [list = std::move(list), paging, max_limit](const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        const auto limit = page_number(query_value(query, "limit"), 100, 1, max_limit);
        const auto at = paging == Paging::Page ? page_number(query_value(query, "page"), 1, 1, std::size_t(-1))
                                               : page_number(query_value(query, "offset"), 0, 0, std::size_t(-1));
        if (!limit || !at)
            return MockReply::text(400, R"({"label":"INVALID_PARAM_VALUE","message":"limit, page or offset out of range"})");
        // Pages count from 1, so page 3 with a limit of 50 starts at record 100; an offset is
        // already the start index.
        const std::size_t from = paging == Paging::Page ? (*at - 1) * *limit : *at;
        return MockReply::text(200, "[" + joined(list->serve(from, *limit).page.records) + "]");
    });
}

// Returns nullopt when the path lies under no served position list or has none of the three forms
// handled here, which lets answer() go on to its 404s.
std::optional<MockReply> GateIoMock::position_answer(const std::string& path) {
    std::shared_ptr<MovingList> list;
    std::string rest;
    {
        // Only the shared pointer and the rest of the path are taken under the lock; the copy
        // keeps the list alive while it is read afterwards. The "/" added to the key stops one
        // market's name from matching as a prefix of a longer one.
        std::lock_guard lock(mutex_);
        for (const auto& [settle, held] : position_lists_)
            if (path.starts_with(settle + "/")) {
                list = held;
                rest = path.substr(settle.size());
            }
    }
    if (!list) return std::nullopt;
    // A record that does not parse or has no text mode gives "", which counts as one-way below.
    const auto mode_of = [](const std::string& record) {
        const auto read = base::json::parse(record);
        const base::json::Value* mode = read && read->is_object() ? read->find("mode") : nullptr;
        return mode != nullptr && mode->is_string() ? mode->string() : std::string();
    };
    const auto contract_of = [](const std::string& record) {
        const auto read = base::json::parse(record);
        const base::json::Value* contract = read && read->is_object() ? read->find("contract") : nullptr;
        return contract != nullptr && contract->is_string() ? contract->string() : std::string();
    };
    if (rest == "/accounts") {
        bool dual = false;
        // One hedged row is enough to make the whole account dual; an empty list leaves it single.
        for (const std::string& record : list->records()) dual = dual || mode_of(record).starts_with("dual_");
        return MockReply::text(200, std::string(R"({"user":10001,"currency":"USDT","total":"100","unrealised_pnl":"0",)"
                                                R"("position_margin":"0","order_margin":"0","available":"100",)"
                                                R"("point":"0","bonus":"0","in_dual_mode":)") +
                                        (dual ? "true" : "false") + R"(,"position_mode":")" +
                                        (dual ? "dual" : "single") + R"("})");
    }
    for (const std::string_view kind : {"/positions/", "/dual_comp/positions/"}) {
        if (!rest.starts_with(kind)) continue;
        const std::string contract = rest.substr(kind.size());
        const bool dual_asked = kind != "/positions/";
        // Asks from the start with the largest possible limit, so paging does not hide a row of
        // this contract.
        const auto rows = list->serve(0, std::size_t(-1), [&](const std::string& record) {
                                  return contract_of(record) == contract;
                              }).page.records;
        std::vector<std::string> kept;
        for (const std::string& row : rows)
            if (mode_of(row).starts_with("dual_") == dual_asked) kept.push_back(row);
        // A dropped row means the contract is held in the other mode. With no rows at all the
        // sizes are both 0, so an unheld contract is not refused here.
        if (kept.size() != rows.size())
            return MockReply::text(400, R"({"label":"POSITION_MODE_MISMATCH","message":"the account holds the other position mode"})");
        if (dual_asked) return MockReply::text(200, "[" + joined(kept) + "]");
        // A contract without a position reads as an empty one.
        if (kept.empty()) return MockReply::text(200, gateio_futures_position(contract, "single", "0"));
        return MockReply::text(200, kept.front());
    }
    return std::nullopt;
}

// Runs for each request the server receives. The signature is judged before any reply is chosen,
// so a badly signed request never reaches a handler.
MockReply GateIoMock::answer(const RecordedRequest& request) {
    const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
    const std::string timestamp = header("Timestamp");
    const std::string prehash = request.method + "\n" + target_path(request.target) + "\n" +
                                target_query(request.target) + "\n" + gateio_sha512(request.body) + "\n" + timestamp;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Text that is not a number reads as 0, which is far from now and so fails the minute check.
    const long long stamped = std::atoll(timestamp.c_str());
    std::string failure;
    // The checks run from the simplest cause to the broadest, since a wrong key or a stale time
    // says more than a SIGN mismatch.
    if (header("KEY") != api_key_) failure = "wrong KEY";
    else if (timestamp.empty() || std::llabs(now - stamped) > 60) failure = "Timestamp not within a minute";
    else if (header("SIGN") != gateio_hmac(api_secret_, prehash)) failure = "wrong SIGN";
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // The exact reason is kept for signature_failures(); the client sees the same 401 body
        // whichever check failed.
        if (!failure.empty()) failures_.push_back(request.method + " " + request.target + ": " + failure);
        auto found = routes_.find(request.method + " " + target_path(request.target));
        // The handler is copied out and called after the lock is released, so it may itself call
        // route() or reply() without deadlocking.
        if (found != routes_.end()) handler = found->second;
    }
    if (!failure.empty()) return MockReply::text(401, R"({"label":"INVALID_SIGNATURE","message":"Signature mismatch"})");
    const std::string path = target_path(request.target);
    // An amendment names what it changes in its body: "amount", "price" or both.
    if (request.method == "PATCH" && path.starts_with("/api/v4/spot/orders/")) {
        auto body = base::json::parse(request.body);
        // Only a text member counts: {"amount":"2"} passes, while {"amount":2} or a body that does
        // not parse is refused, even where a test has routed the path.
        const auto names = [&](std::string_view key) {
            const base::json::Value* member = body && body->is_object() ? body->find(key) : nullptr;
            return member != nullptr && member->is_string();
        };
        if (!names("amount") && !names("price"))
            return MockReply::text(400, R"({"label":"INVALID_PARAM_VALUE","message":"amount and price must specify one of them"})");
    }
    // The fallbacks apply only without a handler, so a test can override a derived position or
    // account answer by routing its path.
    if (!handler && request.method == "GET")
        if (auto held = position_answer(path)) return std::move(*held);
    if (!handler && request.method == "GET" && names_one_order(path))
        return MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})");
    if (!handler) return MockReply::text(404, R"({"label":"NOT_FOUND","message":"no route"})");
    MockReply reply = handler(request);
    // Without X-Gate-Size-Decimal: 1 a futures answer's sizes are integers, fractions cut off.
    if (path.starts_with("/api/v4/futures/") && header("X-Gate-Size-Decimal") != "1") {
        // A handler's body that is not JSON, or that holds nothing to cut, is sent exactly as the
        // test wrote it.
        auto body = base::json::parse(reply.body);
        if (body && cut_size_fractions(*body)) reply.body = base::json::write(*body);
    }
    return reply;
}

}  // namespace korvane_test
