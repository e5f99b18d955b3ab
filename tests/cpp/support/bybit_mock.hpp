#pragma once
// BybitMock: a local stand-in for Bybit's REST host (v5 and the copy-trading v3 paths) on
// 127.0.0.1. It answers by path from replies the test sets (instruments per "category", in
// cursor pages), records every request with its headers (Referer included), and checks every
// request's signature by Bybit's published recipe, computed here on its own: X-BAPI-SIGN must
// be the lower-case hex HMAC-SHA256, under the secret, of X-BAPI-TIMESTAMP + X-BAPI-API-KEY +
// X-BAPI-RECV-WINDOW + payload, the payload being the query of a GET exactly as sent and the
// body of a POST. It refuses what Bybit refuses, with Bybit's codes:
//   - a private request (any path but /v5/market/* and the public copy-trading paths) without
//     the X-BAPI-API-KEY, X-BAPI-TIMESTAMP and X-BAPI-SIGN headers: 10001 "empty value: ...";
//   - a wrong key: 10003 "API key is invalid.";
//   - a timestamp outside Bybit's window (server_time - recv_window <= timestamp <
//     server_time + 1000, recv_window 5000 when X-BAPI-RECV-WINDOW is absent): 10002;
//   - a wrong signature: 10004 "error sign!";
//   - a linear GET /v5/order/realtime naming no "symbol", "baseCoin" or
//     "settleCoin", or GET /v5/position/list naming no "symbol" or "settleCoin": 10001.
//
//   BybitMock bybit("key", "secret");
//   bybit.reply("/v5/order/create", BybitMock::ok(R"({"orderId":"1","orderLinkId":"a"})"));
//   options.http.connect_to = bybit.connect_to();   // Bybit's REST hosts -> the mock
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_https_server.hpp"
#include "support/test_hmac.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

/// Lower-case hex HMAC-SHA256 of `text` under `secret`.
inline std::string bybit_signature(std::string_view secret, std::string_view text) {
    return hmac_sha256_hex(secret, text);
}

/// A v5 answer: {"retCode":0,"retMsg":"OK","result":<result>,"retExtInfo":{},"time":1700000000000}.
std::string bybit_ok(std::string_view result_json);
/// A refused request: {"retCode":<code>,"retMsg":"<message>","result":{},"retExtInfo":{},"time":...}.
std::string bybit_error(long code, std::string_view message);

/// One linear instrument with the given lot-size and tick figures.
std::string bybit_linear_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                    std::string_view min_qty, std::string_view max_qty, std::string_view tick);

/// One inverse instrument (coin-margined) with the given lot-size and tick figures.
std::string bybit_inverse_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                     std::string_view min_qty, std::string_view max_qty, std::string_view tick);
/// One spot instrument: lot-size, amount, quote-precision and tick figures.
std::string bybit_spot_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                  std::string_view min_qty, std::string_view max_qty, std::string_view min_amount,
                                  std::string_view max_amount, std::string_view quote_precision, std::string_view tick);
/// One option instrument ("BTC-5JAN25-100000-C") delivered at `delivery_millis`.
std::string bybit_option_instrument(std::string_view symbol, std::string_view base, std::string_view options_type,
                                    std::string_view delivery_millis, std::string_view min_qty,
                                    std::string_view max_qty);
/// One entry of the copy-trading symbol list.
std::string bybit_copy_trade_symbol(std::string_view symbol, std::string_view base, std::string_view quote,
                                    std::string_view min_qty, std::string_view max_qty, std::string_view tick);

/// One open limit order of `symbol` as Bybit lists it: "orderId" `id`, "orderLinkId" `link_id`,
/// a buy of 0.5 at 1500.
std::string bybit_open_order(std::string_view symbol, std::string_view id, std::string_view link_id);

class BybitMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;

    BybitMock(std::string api_key, std::string api_secret);
    /// On the server options given (a fixed port, a certificate of the caller's).
    BybitMock(std::string api_key, std::string api_secret, MockHttpsServer::Options options);

    /// Answers requests for `path` (without query) with `handler`; unknown paths get 404.
    void route(std::string path, Handler handler);
    /// Answers `path` with 200 and `body`.
    void reply(std::string path, std::string body, unsigned status = 200);

    /// The instruments-info answer: a single page listing BTCUSDT (min 0.001, max 100,
    /// tick 0.1) and ETHUSDT (min 0.01, max 1000, tick 0.01).
    void serve_default_instruments();

    /// Serves the instruments-info pages of one "category": page i lists pages[i] (a JSON list
    /// body) and names "p<i+1>" as the next cursor, the last page an empty one. Each category
    /// keeps its own pages; a request for another category gets retCode 10001. A request naming
    /// a "symbol" gets that symbol's entry alone, or an empty list when no page lists it.
    void serve_instruments(std::string category, std::vector<std::string> pages);
    /// Serves the open orders of one "category" at GET /v5/order/realtime as Bybit pages them:
    /// "limit" records a page (1 to 50, 20 by default; else 10001), the next page named by the
    /// opaque "nextPageCursor" of the one before ("" on the last page), an unknown "cursor"
    /// refused with 10001. `records` are the orders' JSON records, oldest first; each category
    /// keeps its own.
    void serve_open_orders(std::string category, std::vector<std::string> records);
    /// Serves the copy-trading symbol list: {"list":[entries]}.
    void serve_copy_trade_symbols(std::vector<std::string> entries);

    /// Keeps the orders placed here as Bybit does, by category, symbol and kind ("orderFilter");
    /// none fills but a spot market order while its symbol has a last price (set_last_price). Routes a
    /// test sets win over these:
    ///   POST /v5/order/create      rests the order: of the kind its "orderFilter" names, else
    ///                              "StopOrder" with a "triggerPrice", else "Order"; ids "b1", ...
    ///   POST /v5/order/cancel-all  cancels the category's orders of the symbol: on spot those of
    ///                              one kind ("Order" unless "orderFilter" names another), on
    ///                              linear and inverse every kind or the one named, at most 500 a
    ///                              call; answers {"list":[{"orderId","orderLinkId"}..],"success":"1"}
    void serve_order_book();
    /// A spot market order the book takes while `symbol` has a last price fills at once at it,
    /// for the base quantity its "qty" comes to as Bybit reads it: in the base coin with
    /// "marketUnit" "baseCoin", in the quote coin with "quoteCoin", and without one a buy in the
    /// quote coin and a sell in the base coin.
    void set_last_price(std::string symbol, double price);
    struct SpotFill {
        std::string order_id;
        std::string link_id;
        std::string side;
        double quantity = 0;  // in the base coin
        double price = 0;
    };
    /// The spot market orders filled, in the order placed.
    std::vector<SpotFill> spot_fills() const;
    /// Rests `count` orders of `category`, `symbol` and kind `filter`, as if placed.
    void rest_orders(std::string category, std::string symbol, std::string filter, std::size_t count);
    /// The ids resting in `category` of kind `filter`, in the order placed.
    std::vector<std::string> book_ids(std::string_view category, std::string_view filter) const;
    /// Answers each cancel-all of kind `filter` with `body` (a refusal, or "success":"0") and
    /// cancels nothing there.
    void fail_cancel_all(std::string filter, std::string body);

    /// Sends api.bybit.com:443 and api-testnet.bybit.com:443 here.
    zv_core::client::ConnectToMap connect_to() const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    /// Requests to `path`, in order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    /// Why signed or private requests were refused by the checks above; empty when all passed.
    std::vector<std::string> signature_failures() const;

private:
    MockReply answer(const RecordedRequest& request);
    /// Bybit's refusal of `request` by the checks above, if it refuses it.
    std::optional<MockReply> refusal(const RecordedRequest& request);
    MockReply place_in_book(const RecordedRequest& request);
    MockReply cancel_all_in_book(const RecordedRequest& request);

    struct BookOrder {
        std::string id;
        std::string link_id;
        std::string category;
        std::string symbol;
        std::string filter;
    };

    std::string api_key_;
    std::string api_secret_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, std::vector<std::string>> instrument_pages_;
    std::map<std::string, std::vector<std::string>> open_orders_;
    std::vector<std::string> failures_;
    bool order_book_ = false;
    std::uint64_t next_order_id_ = 1;
    std::vector<BookOrder> book_;
    std::map<std::string, std::string> failed_cancel_alls_;
    std::map<std::string, double> last_prices_;
    std::vector<SpotFill> spot_fills_;
    MockHttpsServer server_;
};

/// The path of a request target, without its query.
std::string target_path(std::string_view target);
/// The query of a request target ("" when it has none).
std::string target_query(std::string_view target);
/// The value of `name` in a query written name=value&..., or "" when it is absent.
std::string query_value(std::string_view query, std::string_view name);

}  // namespace korvane_test
