#pragma once
// OkxMock: a local stand-in for OKX's v5 REST hosts on 127.0.0.1. It answers by path from
// replies the test sets, records every request, and checks each one by OKX's published recipe,
// computed here on its own: OK-ACCESS-KEY and OK-ACCESS-PASSPHRASE must be the account's,
// OK-ACCESS-TIMESTAMP an RFC 3339 UTC time with milliseconds and "Z", x-simulated-trading the
// flag of the environment the test expects ("0" mainnet, "1" demo), and OK-ACCESS-SIGN the
// Base64 HMAC-SHA256, under the secret, of timestamp + method + request path (with "?" and the
// query as the request line carries it) + body.
//
// Like OKX it refuses the algo types ("trigger", "conditional") on "/api/v5/trade/order" and
// "/api/v5/trade/batch-orders", and there a market order on an option (51066, its entry's
// verdict under code "1", as OKX refuses one order), and it keeps an algo book of its own: "/api/v5/trade/order-algo"
// places into it (POST) and tells one order whatever its state (GET, by "algoId" or
// "algoClOrdId"), "/api/v5/trade/orders-algo-pending" lists the live ones and
// "/api/v5/trade/cancel-algos" cancels live ones, ten at most a request. A conditional order
// takes a take profit ("tpTriggerPx", "tpOrdPx") or a stop loss ("slTriggerPx", "slOrdPx"), and
// once the test sets an instrument's last price, a leg already met is refused as OKX refuses it
// (51277 to 51280) and a later last price fires each leg it reaches, in its direction: a buy's
// stop loss and a sell's take profit rising, the others falling. A stop the test triggers
// (trigger(), or a last price) becomes "effective" and places a plain order in the mock's order
// book, which "/api/v5/trade/order" and "/api/v5/trade/batch-orders" place into (at most twenty,
// each entry checked on its own) and tell one order whatever its state (GET, by "instId" and
// "ordId" or "clOrdId", 51603 for one it does not hold), "/api/v5/trade/orders-pending" lists
// (the live and partly filled ones of the query's "instType", "instId" and "ordType": a spot
// order on margin is MARGIN, not SPOT, as on OKX;
// newest first, "limit" a page, 100 at most and by default, "after" and "before" an "ordId" to
// list the older or the newer orders of)
// and "/api/v5/trade/cancel-order" and "/api/v5/trade/cancel-batch-orders" cancel from, by
// "ordId" or "clOrdId", refusing with 51400 an order the book does not hold.
// An order placed with a take profit and a stop loss attached ("attachAlgoOrds") holds them until
// it fills (fill()): then they become one algo order of the other side for what it filled, as OKX
// places them ("oco" with both legs, "conditional" with one), under the client id sent for them
// ("attachAlgoClOrdId", posted to the algo order's "algoClOrdId"), listed pending and told as the algo
// book's others are; an order cancelled after a part of it filled places them for that part.
// "/api/v5/account/positions" lists the positions the test set (set_positions). A path the test
// routes itself is answered by the test's handler instead.
//
//   OkxMock okx("key", "secret", "passphrase");
//   okx.reply("/api/v5/trade/order", okx_ok(R"([{"ordId":"1","clOrdId":"a"}])"));
//   options.http.connect_to = okx.connect_to();   // OKX's REST hosts -> the mock
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/mock_https_server.hpp"
#include "support/test_hmac.hpp"
#include "zv_core/client/connect_to.hpp"

namespace korvane_test {

/// Base64 HMAC-SHA256 of `text` under `secret`.
inline std::string okx_signature(std::string_view secret, std::string_view text) {
    return base64_of(hmac_sha256(secret, text));
}

/// {"code":"0","msg":"","data":<data>}.
std::string okx_ok(std::string_view data_json);
/// {"code":"<code>","msg":"<message>","data":[]}.
std::string okx_error(long code, std::string_view message);

/// One instrument in OKX's spelling. `ct_val` empty leaves out the contract fields (spot).
struct OkxInstrument {
    std::string inst_type = "SWAP";
    std::string inst_id = "BTC-USDT-SWAP";
    std::string uly = "BTC-USDT";
    std::string base_ccy;
    std::string quote_ccy;
    std::string settle_ccy = "USDT";
    std::string ct_val = "0.01";
    std::string ct_mult = "1";
    std::string ct_val_ccy = "BTC";
    std::string ct_type = "linear";
    std::string opt_type;
    std::string stk;
    std::string exp_time;
    std::string tick_sz = "0.1";
    std::string lot_sz = "1";
    std::string min_sz = "1";
    std::string max_lmt_sz = "100000";
    std::string max_mkt_sz = "3000";

    std::string json() const;

    /// The linear swap BASE-USDT-SWAP of `contract_value` BASE a contract.
    static OkxInstrument linear_swap(std::string_view base, std::string_view contract_value) {
        return swap(base, "USDT", "USDT", contract_value, base, "linear");
    }
    /// The inverse swap BASE-USD-SWAP, settled in BASE, of `contract_value` USD a contract.
    static OkxInstrument inverse_swap(std::string_view base, std::string_view contract_value) {
        return swap(base, "USD", base, contract_value, "USD", "inverse");
    }

private:
    static OkxInstrument swap(std::string_view base, std::string_view quote, std::string_view settle,
                              std::string_view contract_value, std::string_view value_currency, std::string_view type) {
        OkxInstrument out;
        out.inst_id = fmt::format("{}-{}-SWAP", base, quote);
        out.uly = fmt::format("{}-{}", base, quote);
        out.settle_ccy = std::string(settle);
        out.ct_val = std::string(contract_value);
        out.ct_val_ccy = std::string(value_currency);
        out.ct_type = std::string(type);
        return out;
    }
};

/// One order of the mock's algo book, its members as OKX writes them.
struct OkxAlgoOrder {
    std::string algo_id;
    std::string algo_client_id;
    std::string inst_id;
    std::string inst_type;
    std::string ord_type;
    std::string side;
    std::string pos_side;
    std::string td_mode;
    std::string sz;
    /// The unit of "sz" on SPOT ("base_ccy", "quote_ccy"), as placed; the order it places once
    /// triggered is sized in it too.
    std::string tgt_ccy;
    /// A "trigger" order's trigger and order price.
    std::string trigger_px;
    std::string order_px;
    /// A "conditional" or "oco" order's legs; "" for a leg it does not have. A trigger's price
    /// kind "" is OKX's default, "last".
    std::string tp_trigger_px;
    std::string tp_trigger_px_type;
    std::string tp_order_px;
    std::string sl_trigger_px;
    std::string sl_trigger_px_type;
    std::string sl_order_px;
    /// "true" or "false", as OKX lists it.
    std::string reduce_only = "false";
    /// "live" until triggered ("effective") or cancelled ("canceled").
    std::string state = "live";
    /// The plain order it placed once triggered.
    std::string ord_id;
    /// When OKX created it ("cTime", milliseconds).
    std::string c_time = "1700000000000";

    /// The record of "/api/v5/trade/orders-algo-pending" and of the algo order's details.
    std::string json() const;
};

/// A take profit and stop loss attached to a plain order ("attachAlgoOrds"), as the order's
/// records echo it: OKX's id for it ("attachAlgoId", which is not the id of the algo order it
/// becomes) and the placement's members.
struct OkxAttachedExit {
    std::string attach_algo_id;
    std::string attach_algo_cl_ord_id;
    std::string tp_trigger_px;
    std::string tp_trigger_px_type;
    std::string tp_ord_px;
    std::string sl_trigger_px;
    std::string sl_trigger_px_type;
    std::string sl_ord_px;

    std::string json() const;
};

/// One order of the mock's order book.
struct OkxBookOrder {
    std::string ord_id;
    std::string cl_ord_id;
    std::string inst_id;
    /// The stop that placed it, once triggered; empty for an order placed as it is.
    std::string algo_id;
    std::string algo_cl_ord_id;
    std::string state = "live";
    /// As OKX files it: SWAP, OPTION, SPOT (tdMode "cash") or MARGIN (a spot order on margin).
    std::string inst_type;
    std::string td_mode;
    std::string side;
    std::string ord_type;
    std::string px;
    std::string sz;
    std::string tgt_ccy;
    /// "true" or "false", as OKX writes it: as placed (or as the stop that placed it).
    std::string reduce_only = "false";
    /// "long" or "short" in hedge mode, as placed; "net" otherwise.
    std::string pos_side = "net";
    /// Once filled: the quantity filled, in OKX's unit (contracts on swaps and options, the base
    /// coin on spot and margin), and the price it filled at.
    std::string acc_fill_sz = "0";
    std::string avg_px;
    /// The take profit and stop loss placed with it, and whether the mock has placed the algo
    /// orders they become.
    std::vector<OkxAttachedExit> attached;
    bool exits_placed = false;
    /// When OKX created it ("cTime", milliseconds).
    std::string c_time = "1700000000000";

    /// The record of "/api/v5/trade/orders-pending".
    std::string json() const;
};

/// One position of the mock's account, as "/api/v5/account/positions" lists it: the record of
/// OKX's documented example, its instrument, mode and size the test's.
struct OkxPosition {
    std::string inst_type = "SWAP";
    std::string inst_id = "BTC-USDT-SWAP";
    std::string mgn_mode = "cross";
    /// "net" (one-way: "pos" signed, below zero short), or "long" / "short".
    std::string pos_side = "net";
    /// Contracts.
    std::string pos = "1";
    /// What can be closed; OKX leaves it empty on a net swap position.
    std::string avail_pos;
    std::string avg_px = "30000";

    std::string json() const;

    /// `pos` contracts of `inst_id` on the side `pos_side` names.
    static OkxPosition held(std::string_view inst_type, std::string_view inst_id, std::string_view pos_side,
                            std::string_view pos, std::string_view avail_pos = "") {
        OkxPosition out;
        out.inst_type = std::string(inst_type);
        out.inst_id = std::string(inst_id);
        out.pos_side = std::string(pos_side);
        out.pos = std::string(pos);
        out.avail_pos = std::string(avail_pos);
        return out;
    }
};

class OkxMock {
public:
    using Handler = std::function<MockReply(const RecordedRequest&)>;

    OkxMock(std::string api_key, std::string api_secret, std::string passphrase);

    /// Answers requests for `path` (without query) with `handler`; unknown paths get 404.
    void route(std::string path, Handler handler);
    /// The mock's own answer to `request`, as it gives it to a path no test routes (the books'
    /// paths; 404 for others): a route may hand a request on to it.
    MockReply own_answer(const RecordedRequest& request);
    /// Answers `path` with 200 and `body`.
    void reply(std::string path, std::string body);
    /// The flag every request must carry: "0" (mainnet, the default) or "1" (demo).
    void expect_simulated(std::string flag);

    /// Sends OKX's mainnet and general REST hosts here.
    zv_core::client::ConnectToMap connect_to() const;
    MockHttpsServer& server() { return server_; }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    /// What was wrong with requests that failed the checks; empty when all passed.
    std::vector<std::string> failures() const;
    /// Rests `order` in the algo book, as if placed (its id given here), and returns its id: for
    /// the algo types korvane does not place itself ("trigger", "oco", "move_order_stop").
    std::string rest_algo(OkxAlgoOrder order);
    /// The pending (live) algo orders, oldest first.
    std::vector<OkxAlgoOrder> algo_book() const;
    /// Every algo order, whatever its state, oldest first.
    std::vector<OkxAlgoOrder> algo_history() const;
    /// Puts `order` in the order book as if placed now, under the next order id, which it answers.
    std::string hold(OkxBookOrder order);
    /// The order book, whatever each order's state, oldest first.
    std::vector<OkxBookOrder> order_book() const;
    /// The positions "/api/v5/account/positions" lists from now on (by "instType" and "instId",
    /// a comma-separated list of up to ten), in the order given.
    void set_positions(std::vector<OkxPosition> positions);
    /// Fills the live plain order `ord_id` at its price, wholly or, `amount` given (in OKX's unit of
    /// "accFillSz"), up to that amount. Wholly filled, it places the algo orders its attached take
    /// profit and stop loss become, as OKX does (see place_exits_locked); their algo ids, none for
    /// an order not live, partly filled or without attachments.
    std::vector<std::string> fill(const std::string& ord_id, std::string amount = "");
    /// Triggers the live stop `algo_id`: it becomes "effective" and places a plain order, whose
    /// client id is the stop's (none, after give_triggered_orders_no_client_id()); the plain
    /// order's id, or "" when no live stop has that id.
    std::string trigger(const std::string& algo_id);
    /// The orders stops place from now on carry no client id of their own, only the stop's
    /// "algoClOrdId": they are found by the stop's record alone.
    void give_triggered_orders_no_client_id() {
        std::lock_guard lock(mutex_);
        triggered_client_ids_ = false;
    }
    /// Sets the last price of `inst_id`: later conditional orders are checked against it, and
    /// every live one whose leg it reaches in the leg's direction is triggered; a spot or margin
    /// market order placed later fills at once at it, for the base quantity its "sz" comes to as
    /// OKX reads it (on SPOT by "tgtCcy", a buy in the quote coin by default; on MARGIN a buy in
    /// the quote coin), "filled" with that "accFillSz" and "avgPx". The plain orders placed,
    /// oldest stop first.
    std::vector<std::string> set_last_price(const std::string& inst_id, double price);

private:
    MockReply answer(const RecordedRequest& request);
    MockReply place_algo(const RecordedRequest& request);
    MockReply list_algos(const RecordedRequest& request);
    MockReply cancel_algos(const RecordedRequest& request);
    MockReply algo_details(const RecordedRequest& request);
    MockReply place_batch(const RecordedRequest& request);
    MockReply place_one(const RecordedRequest& request);
    MockReply order_details(const RecordedRequest& request);
    MockReply list_pending(const RecordedRequest& request);
    MockReply cancel_in_book(const RecordedRequest& request, bool batch);
    MockReply list_positions(const RecordedRequest& request);
    /// Triggers the live stop `order` (the mutex held): the plain order's id.
    std::string trigger_locked(OkxAlgoOrder& order);
    /// Places, once, the algo orders of `order`'s attached exits for what it filled (the mutex
    /// held): their algo ids.
    std::vector<std::string> place_exits_locked(OkxBookOrder& order);
    /// Gives `order`'s attached exits OKX's ids for them (the mutex held).
    void name_attached_locked(OkxBookOrder& order);

    std::string api_key_;
    std::string api_secret_;
    std::string passphrase_;
    mutable std::mutex mutex_;
    std::string simulated_ = "0";
    std::map<std::string, Handler> routes_;
    std::vector<std::string> failures_;
    std::vector<OkxAlgoOrder> algo_book_;
    std::vector<OkxBookOrder> order_book_;
    std::vector<OkxPosition> positions_;
    std::map<std::string, double> last_prices_;
    unsigned long long next_algo_id_ = 3000000000000000001ULL;
    unsigned long long next_order_id_ = 7000000000000000001ULL;
    bool triggered_client_ids_ = true;
    unsigned long long next_attach_id_ = 5000000000000000001ULL;
    MockHttpsServer server_;
};

}  // namespace korvane_test
