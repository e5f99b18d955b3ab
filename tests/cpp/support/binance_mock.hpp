#pragma once
// BinanceMock: a local stand-in for Binance's REST hosts on 127.0.0.1, on the shared routed mock.
// It checks every request by Binance's published recipe, computed here on its own:
//   - "X-MBX-APIKEY" is the API key;
//   - a signed endpoint carries "timestamp" within 5 s of now and, last, "signature" equal to the
//     lower-case hex HMAC-SHA256 under the secret of the exact query bytes before "&signature="
//     (escapes included); no "recvWindow" is sent, so Binance's default of 5000 ms applies;
//   - a public endpoint (exchange information, depth, premium index) carries neither.
//
//   BinanceMock binance("key", "secret");
//   binance.serve_linear_exchange_info();
//   binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(123, "LIMIT", "BUY"));
//   options.http.connect_to = binance.connect_to();   // Binance's hosts -> the mock
#include <initializer_list>
#include <map>
#include <utility>
#include <mutex>
#include <vector>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "support/routed_mock.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

/// The query parameters of a request target, decoded, by name ("" values for bare names).
std::map<std::string, std::string> query_params(std::string_view target);
/// The text with every %XX decoded.
std::string percent_decode(std::string_view text);

/// `record`, a Binance order record (or one of MEXC's or Bitmart's in Binance's form), as
/// an order placed by the request a test sends: each (from, to) of `changes` applied, then its
/// "time" and "createTime" made a moment after any request sent, as a look-up by client id
/// takes only an order made after its placement was sent.
std::string made_as_sent(std::string record,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> changes = {});

/// A futures symbol with LOT_SIZE, MARKET_LOT_SIZE, PRICE_FILTER and MIN_NOTIONAL filters.
std::string binance_linear_symbol_json(std::string_view symbol, std::string_view base, std::string_view quote,
                                       std::string_view min_qty, std::string_view max_qty,
                                       std::string_view market_max_qty, std::string_view min_notional);
/// A USD-M order record (CreateOrderResult / CancelOrderResult / GetOrderResult keys).
std::string binance_linear_order_json(unsigned long long order_id, std::string_view type, std::string_view side,
                                      std::string_view client_order_id = "c1", std::string_view stop_price = "0");
/// A COIN-M contract (contract size 100) with LOT_SIZE 1-1000000, MARKET_LOT_SIZE 1-<market_max>.
std::string binance_inverse_symbol_json(std::string_view symbol, std::string_view pair, std::string_view base,
                                        std::string_view quote, std::string_view market_max_qty);
/// A COIN-M order record (every key of the create, open, cancel and amend answers).
std::string binance_inverse_order_json(unsigned long long order_id, std::string_view symbol,
                                       std::string_view avg_price = "0", std::string_view price = "30000");
/// An options order record (with "source" unless `create`).
std::string binance_option_order_json(unsigned long long order_id, std::string_view symbol, bool create);
/// A spot order record with every key of the create, open and cancel answers (and the margin
/// "isIsolated").
std::string binance_spot_order_json(unsigned long long order_id, std::string_view type, std::string_view stop_price = "0");
/// {"code":<code>,"msg":"<msg>"}.
std::string binance_error(long code, std::string_view msg);

/// Binance's refusal (-4120) of a conditional order type on "/fapi/v1/order" and "/fapi/v1/batchOrders".
inline constexpr std::string_view conditional_refusal =
    "Order type not supported for this endpoint. Please use the Algo Order API endpoints instead.";
/// The answer to DELETE /fapi/v1/algoOpenOrders, as the exchange sends it.
inline constexpr std::string_view binance_cancel_all_algo_answer =
    R"({"code":200,"msg":"The operation of cancel all open order is done."})";
/// An algo order record (POST and GET <prefix>/algoOrder, GET <prefix>/openAlgoOrders), of
/// quantity 0.01, of `symbol`, in `status`, with `actual_order_id` as "actualOrderId".
std::string binance_algo_order_json(unsigned long long algo_id, std::string_view order_type, std::string_view side,
                                    std::string_view client_algo_id, std::string_view trigger_price,
                                    std::string_view price = "0.00", std::string_view status = "NEW",
                                    std::string_view actual_order_id = "", std::string_view symbol = "BTCUSDT");

/// An ALGO_UPDATE of the USD-M user-data stream as Binance documents it: algo order 2148719
/// ("Q5xaq5EGKgXXa0fD7fs0Ip"), a reduce-only TAKE_PROFIT sell of 0.01 at 75000, triggered at
/// 75000, event time 1750515742303; `actual_order_id` its "ai".
std::string binance_algo_update_event(std::string_view status, std::string_view symbol = "BTCUSDT",
                                      std::string_view filled = "0.00000", std::string_view actual_order_id = "");
/// An ORDER_TRADE_UPDATE of the USD-M user-data stream as Binance documents it: order 8886774
/// ("TEST"), a hedge-mode (LONG) limit buy of 0.002 BTCUSDT at 30000, transaction time
/// 1568879465650.
std::string binance_order_trade_update_event(std::string_view status, std::string_view filled);

/// An ALGO_UPDATE of the COIN-M user-data stream (the USD-M record, COIN-M's architecture being
/// USD-M's): algo order 3000001 ("coinm-stop-1"), a reduce-only STOP_MARKET sell of 3 contracts
/// of BTCUSD_PERP triggered at 29000, event time 1750515742303; `filled` its "aq" (contracts),
/// `actual_order_id` its "ai".
std::string binance_inverse_algo_update_event(std::string_view status, std::string_view filled = "0",
                                              std::string_view actual_order_id = "");
/// The COIN-M stop of binance_inverse_algo_update_event (renumbered `algo_id`) as the algo service
/// lists it (binance_algo_order_json), in `status`, naming `actual_order_id`.
std::string binance_inverse_algo_order_json(unsigned long long algo_id, std::string_view status = "NEW",
                                            std::string_view actual_order_id = "");
/// An ORDER_TRADE_UPDATE of the COIN-M user-data stream as Binance documents it (the account
/// alias "i" beside the order, its margin asset "ma"): order `order_id` (client id `client_id`),
/// a reduce-only market sell of 3 contracts of BTCUSD_PERP at an average 28990, `filled`
/// contracts filled, transaction time 1750515742400.
std::string binance_inverse_order_trade_update_event(unsigned long long order_id, std::string_view client_id,
                                                     std::string_view status, std::string_view filled);

class BinanceMock : public RoutedMock {
public:
    /// Binance itself: besides the signature it checks the algo order requests (USD-M and COIN-M),
    /// refuses a conditional type on the plain order and batch paths of both with -4120, refuses
    /// what Binance spot refuses (refuse_spot_order), a conditional order whose trigger is
    /// already met (set_market_price), a USD-M order below its symbol's minimum notional
    /// (refuse_below_minimum_notional) and a futures order that names a hedged position side
    /// beside reduceOnly (-1106), and answers the open algo orders with none, their
    /// cancel-all with success and the look-up of one with -2013 unless a test routes them; a
    /// plain order's look-up (GET of /fapi/v1/order, /dapi/v1/order, /api/v3/order,
    /// /sapi/v1/margin/order, /eapi/v1/order) is refused with -2013 "Order does not exist." (the
    /// options service words it without the stop) unless a test routes it.
    BinanceMock(std::string api_key, std::string api_secret);
    ~BinanceMock() override { stop_answering(); }

    /// GET /fapi/v1/exchangeInfo: BTCUSDT (lot 0.001-1000, market max 120, notional 5) and
    /// ETHUSDT (lot 0.01-10000, market max 2000, notional 20); with `listed_since` also SOLUSDT;
    /// then the symbol records of `more` (binance_linear_symbol_json).
    void serve_linear_exchange_info(bool listed_since, const std::vector<std::string>& more);
    void serve_linear_exchange_info(bool listed_since = false) { serve_linear_exchange_info(listed_since, {}); }
    /// GET /dapi/v1/exchangeInfo: BTCUSD_PERP (BTC/USD) and ETHUSD_240628 (ETH/USD, dated); with
    /// `listed_since` also SOLUSD_PERP; then the contract records of `more`
    /// (binance_inverse_symbol_json).
    void serve_inverse_exchange_info(bool listed_since, const std::vector<std::string>& more);
    void serve_inverse_exchange_info(bool listed_since = false) { serve_inverse_exchange_info(listed_since, {}); }
    /// GET /eapi/v1/exchangeInfo: BTC-240628-60000-C (min 0.01, max 100) and BTC-240628-50000-P;
    /// with `listed_since` also BTC-240705-60000-C.
    void serve_option_exchange_info(bool listed_since = false);
    /// GET /api/v3/exchangeInfo: BTCUSDT (lot 0.00001-9000, market max 100, NOTIONAL 5-9000000),
    /// then one symbol <base>USDT per entry of `more`, with PRICE_FILTER 0.01-1000000, LOT_SIZE
    /// 0.001-9000, MARKET_LOT_SIZE 0-100 and the entry's filter objects after them.
    void serve_spot_exchange_info(const std::vector<std::pair<std::string, std::string>>& more = {});

    /// POST /fapi/v1/listenKey, /dapi/v1/listenKey and /eapi/v1/listenKey: a fresh key per
    /// request ({"listenKey":"key-<n>"}, n counting from 1 over the three paths).
    void serve_listen_keys();
    /// The keys issued so far, in order.
    std::vector<std::string> issued_listen_keys() const;
    /// Whether `target` is "/private/ws/<an issued key>".
    bool is_issued_stream_target(std::string_view target) const;

    /// The market price of `symbol` against which conditional orders are checked: a futures algo
    /// order whose trigger is already met is refused with -2021 "Order would immediately
    /// trigger.", a spot stop with -2010 "Stop price would trigger immediately.". A symbol
    /// without one is not checked.
    void set_market_price(std::string symbol, double price);
    /// `symbol` has no market price again: its orders are not checked against one.
    void forget_market_price(std::string_view symbol);

    /// Every Binance REST host at port 443, sent here.
    zv_core::client::ConnectToMap connect_to() const;
    /// The same as KORVANE_CONNECT_TO text.
    std::string connect_to_text() const;

    /// Why requests failed the checks; empty when all passed.
    std::vector<std::string> signature_failures() const { return check_failures(); }

protected:
    /// A mock of another exchange that signs the Binance way: its hosts, the paths it serves
    /// unsigned, and the certificate names it needs beyond the default ones.
    BinanceMock(std::string api_key, std::string api_secret, std::vector<std::string> hosts,
                std::set<std::string, std::less<>> public_paths, std::vector<std::string> extra_names);

    /// The header that must carry the key on requests to `host` (by the TLS server name), where
    /// the exchange names it otherwise than "X-MBX-APIKEY".
    void require_key_header(std::string host, std::string header) {
        key_headers_.insert_or_assign(std::move(host), std::move(header));
    }
    /// Requests to `host` (by the TLS server name) are checked by `check` instead, where the
    /// exchange signs that host's requests another way.
    void check_host_by(std::string host, Check check) { host_checks_.insert_or_assign(std::move(host), std::move(check)); }

private:
    std::optional<std::string> check(const RecordedRequest& request) const;
    std::optional<double> market_price(std::string_view symbol) const;
    std::optional<MockReply> refuse_triggered(const RecordedRequest& request) const;
    /// Binance USD-M's minimum notional (-4164) on a plain order of a symbol it lists itself
    /// (serve_linear_exchange_info): a limit valued at its price, a market order at the symbol's
    /// market price (set_market_price; none: not checked); a reduce-only order, a close-all and a
    /// hedged side's close are held to none.
    std::optional<MockReply> refuse_below_minimum_notional(const RecordedRequest& request) const;
    /// Binance spot's own refusals: an unknown type (-1116), a time in force beside LIMIT_MAKER
    /// (-1106), a limit kind without price or time in force and a stop without stopPrice (-1102).
    static std::optional<MockReply> refuse_spot_order(const RecordedRequest& request);

    std::string api_key_;
    std::string api_secret_;
    std::vector<std::string> hosts_;
    std::set<std::string, std::less<>> public_paths_;
    bool checks_algo_requests_ = false;
    std::map<std::string, std::string, std::less<>> key_headers_;
    std::map<std::string, Check, std::less<>> host_checks_;
    mutable std::mutex keys_mutex_;
    std::vector<std::string> issued_keys_;
    std::map<std::string, double, std::less<>> market_prices_;
    std::map<std::string, double, std::less<>> linear_min_notionals_;
};

}  // namespace korvane_test
