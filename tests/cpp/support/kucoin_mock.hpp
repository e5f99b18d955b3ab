#pragma once
// KucoinMock: a local stand-in for KuCoin's REST hosts (futures, spot and their sandboxes) on
// 127.0.0.1. It answers by method and path from replies the test sets, records every request,
// and checks every request by KuCoin's published API-key v2 recipe, computed here on its own
// over the bytes received:
//   KC-API-SIGN        = Base64(HMAC-SHA256(secret, KC-API-TIMESTAMP + METHOD + path
//                        + ("?" + query, for GET and DELETE with a query) + body))
//   KC-API-PASSPHRASE  = Base64(HMAC-SHA256(secret, passphrase))
//   KC-API-KEY         = the key, KC-API-KEY-VERSION = "2", a millisecond timestamp within a
//                        minute of now.
//
//   KucoinMock kucoin("key", "secret", "pass");
//   kucoin.reply("POST", "/api/v1/orders", kucoin_ok(R"({"orderId":"1"})"));
//   options.http.connect_to = kucoin.connect_to();
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_https_server.hpp"
#include "support/paged_lists.hpp"
#include "support/test_hmac.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

/// Base64 of the HMAC-SHA256 of `text` under `secret`.
inline std::string kucoin_signature(std::string_view secret, std::string_view text) {
    return base64_of(hmac_sha256(secret, text));
}

/// {"code":"200000","data":<data>}
std::string kucoin_ok(std::string_view data_json);

/// The largest page KuCoin's spot order lists serve, and its futures order and stop lists'.
inline constexpr std::size_t kucoin_spot_page = 500, kucoin_futures_page = 1000;

/// The page of `items` (JSON records, in list order) a list request's `query` asks for, as KuCoin
/// pages its lists: page "currentPage" (1 by default) of "pageSize" records (50 by default, 10 to
/// `most` on spot, up to `most` on futures), with "totalNum" and "totalPage"; a page number or
/// size out of range is refused with 400100.
MockReply kucoin_page(const std::vector<std::string>& items, const std::map<std::string, std::string>& query,
                      std::size_t most = kucoin_spot_page);
/// The same, from a list that may move between the pages it serves: each page's "totalNum" and
/// "totalPage" are the list's as the page is served.
MockReply kucoin_page(MovingList& list, const std::map<std::string, std::string>& query,
                      std::size_t most = kucoin_spot_page);

/// One active spot limit order of `symbol` as KuCoin lists it, in the book of `trade_type`
/// (TRADE, MARGIN_TRADE, ...): `client_oid` buys `size` at `price`.
std::string kucoin_spot_order(std::string_view id, std::string_view symbol, std::string_view client_oid,
                              std::string_view price = "30000", std::string_view size = "1",
                              std::string_view trade_type = "TRADE", std::string_view type = "limit",
                              std::string_view side = "buy");
/// One open futures limit order of `symbol` as KuCoin lists it: a buy of `size` at 30000,
/// `deal_size` of it filled, client id "c-<id>".
std::string kucoin_futures_order(std::string_view id, std::string_view symbol, int size = 3, int deal_size = 0);
/// One untriggered futures stop of `symbol` as KuCoin's stop list reports it: a limit buy of 3 at
/// 30000 once the price falls to 29000 ("stop" "down", "stopPriceType" "TP"), client id "c-<id>";
/// "stopTriggered" and "orderTime" are null until it triggers.
std::string kucoin_futures_stop(std::string_view id, std::string_view symbol);
/// One open futures position of `symbol` as KuCoin's position list reports it, every member its
/// page documents: `current_qty` lots (below zero for a short), settled in `settle`, on the side
/// `position_side` ("BOTH" in one-way mode, "LONG" or "SHORT" in hedge mode).
std::string kucoin_position(std::string_view symbol, std::string_view current_qty,
                            std::string_view avg_entry_price = "30000", std::string_view settle = "USDT",
                            std::string_view position_side = "BOTH");
/// {"code":"<code>","msg":"<message>"}
std::string kucoin_error(std::string_view code, std::string_view message);

/// One futures contract record with every field KuCoin sends; the next funding settlement is an
/// hour after the answer ("nextFundingRateTime" 3600000, the time left) at 1700003600000.
std::string kucoin_contract(std::string_view symbol, std::string_view base, std::string_view quote,
                            std::string_view multiplier, std::string_view lot_size, std::string_view max_order_qty,
                            std::string_view tick_size);

/// One spot symbol record.
std::string kucoin_spot_symbol(std::string_view base, std::string_view quote, std::string_view base_min_size,
                               std::string_view base_max_size, std::string_view base_increment,
                               std::string_view price_increment);

class KucoinMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;

    KucoinMock(std::string api_key, std::string api_secret, std::string api_passphrase);

    /// Answers `method` requests for `path` (without query) with `handler`; others get 404.
    void route(std::string method, std::string path, Handler handler);
    /// Answers with 200 and `body`.
    void reply(std::string method, std::string path, std::string body);
    /// Drops the route of `method` and `path`: the futures books (or 404) answer again.
    void unroute(const std::string& method, const std::string& path);

    /// GET /api/v1/contracts/active lists XBTUSDTM (multiplier 0.001, lot 1, max 1000000, tick
    /// 0.1), ETHUSDTM (multiplier 0.01) and the inverse XBTUSDM (multiplier -1, tick 0.5).
    void serve_default_contracts();

    /// GET /api/v2/symbols lists BTC-USDT (min 0.00001, max 10000000000, increment 0.00000001,
    /// price increment 0.1) and ETH-USDT (min 0.0001).
    void serve_default_symbols();

    /// Keeps the futures orders placed here as KuCoin does, in two books: a POST /api/v1/orders
    /// with "stop" rests in the book of untriggered stops, any other in the active book (it
    /// never fills). Routes a test sets win over these:
    ///   POST   /api/v1/orders                        {"orderId":"<id>"} (ids "1", "2", ...)
    ///   GET    /api/v1/orders?status=active[&symbol=] the active book, in pages (kucoin_page)
    ///   GET    /api/v1/stopOrders[?symbol=]           the stop book, in pages ("stopTriggered": null)
    ///   DELETE /api/v1/orders?symbol=                 the symbol's active orders, stops untouched
    ///   DELETE /api/v1/stopOrders[?symbol=]           the symbol's stops (all without a symbol)
    ///   DELETE /api/v1/orders/<id>                    the order of either book ("including a stop order")
    ///   DELETE /api/v1/orders/client-order/<clientOid>?symbol=  the same by client id
    ///   GET    /api/v1/orders/byClientOid?clientOid=      the order of either book under that
    ///                                                   client id, "data": null for none
    /// An id no book holds is refused with 100004.
    void serve_futures_orders();
    /// The ids in the active book and in the stop book, in the order placed.
    std::vector<std::string> futures_active_ids() const;
    std::vector<std::string> futures_stop_ids() const;

    /// Keeps the spot orders placed here as KuCoin does, one book per trade type: a POST
    /// /api/v1/orders rests in TRADE, a POST /api/v1/margin/order in MARGIN_TRADE (in
    /// MARGIN_ISOLATED_TRADE with "marginModel" "isolated"); none fills. A list or cancel-all without
    /// "tradeType" reads TRADE ("the default is TRADE"). Routes a test sets win over these:
    ///   POST   /api/v1/orders, /api/v1/margin/order          {"orderId":"<id>"} (ids "s1", "s2", ...)
    ///   GET    /api/v1/orders?status=active[&symbol=][&tradeType=]  that book, in pages (kucoin_page)
    ///   DELETE /api/v1/orders[?symbol=][&tradeType=]          that book's orders (of the symbol)
    ///   GET    /api/v1/order/client-order/<clientOid>          the active order of any book under
    ///                                                          that client id, "data": null for none
    void serve_spot_orders();
    /// From now on a placement the books take (POST /api/v1/orders, /api/v1/margin/order) loses
    /// its connection before its answer: the order rests all the same.
    void lose_placement_answers();
    /// The ids in the spot book of `trade_type`, in the order placed.
    std::vector<std::string> spot_ids(std::string_view trade_type) const;

    /// GET /api/v1/positions answers `positions` (kucoin_position records) as KuCoin lists the
    /// account's open positions: all of them, or those settled in the "currency" asked for.
    void serve_positions(std::vector<std::string> positions);

    /// Sends KuCoin's five default hosts (port 443) here.
    zv_core::client::ConnectToMap connect_to() const;
    /// The same as a KORVANE_CONNECT_TO value.
    std::string connect_to_text() const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    /// Requests to `path`, in order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    /// Why requests failed the checks; empty when all passed.
    std::vector<std::string> signature_failures() const;

private:
    /// One order of a futures book: its id, and the record KuCoin lists for it.
    struct BookOrder {
        std::string id;
        std::string client_oid;
        std::string symbol;
        std::string record;
        std::string trade_type;  // spot books only
    };

    MockReply answer(const RecordedRequest& request);
    /// The handler of a futures-book path, none for a path the book does not serve.
    Handler book_route(const std::string& method, const std::string& path);
    MockReply place_in_book(const RecordedRequest& request);
    MockReply list_book(const RecordedRequest& request, bool stops);
    MockReply cancel_book(const RecordedRequest& request, bool stops);
    MockReply cancel_one(const RecordedRequest& request, bool by_client_oid, std::string id);
    /// The record held under `client_oid` in `books`, or KuCoin's "data": null.
    MockReply find_by_client_oid(const std::vector<std::vector<BookOrder>*>& books, const std::string& client_oid);
    Handler spot_route(const std::string& method, const std::string& path);
    MockReply place_in_spot_book(const RecordedRequest& request, bool margin);
    MockReply list_spot_book(const RecordedRequest& request);
    MockReply cancel_spot_book(const RecordedRequest& request);

    std::string api_key_;
    std::string api_secret_;
    std::string api_passphrase_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<std::string> failures_;
    bool futures_book_ = false;
    bool spot_book_ = false;
    bool lose_placement_answers_ = false;
    std::uint64_t next_order_id_ = 1;
    std::vector<BookOrder> active_;
    std::vector<BookOrder> stops_;
    std::vector<BookOrder> spot_;
    MockHttpsServer server_;
};

}  // namespace korvane_test
