#pragma once
// The OKX REST client, one for the five OKX markets (linear and inverse swaps, options, spot,
// spot margin). A market is a table entry (`Market`); what differs between markets (instrument
// ids, sizing, body members, the operations a market lacks) is decided from it here, once.
//
// Built once with the market's instrument list from the shared cache (keyed by market and
// environment) or from the exchange, and never changed after: every operation only reads it.
// Every request carries the client's environment to the signer; Testnet is refused when a
// client is built, before anything is sent. Each operation checks its arguments first (a
// refused request sends nothing), sends one signed request and converts the answer.
//
// Quantities are in base coin (linear, option, spot) or in the contract-value currency (USD on
// inverse swaps); the contract count is quantity / (ctVal * ctMult), cut to a multiple of the
// instrument's "lotSz", in decimal, and an order reports the quantity that count stands for.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchanges/connector/client.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/okx/error.hpp"
#include "exchanges/okx/headers_builder.hpp"
#include "exchanges/okx/mod.hpp"
#include "exchanges/okx/models.hpp"
#include "exchanges/okx/rest/algo.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/placed_client_ids.hpp"
#include "exchanges/shared/placed_instruments.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::okx::rest {

using zv_core::client::rest::Task;
template <class T>
using Result = GeneralResult<T>;

/// One OKX market: its exchange value, its API type (client id, cache key, signer) and the log
/// target of its client.
struct Market {
    zv_core::Exchange exchange;
    ApiType api_type;
    std::string_view log_target;
};

using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;
using SymbolInfoMap = client::SymbolInfoMap;

/// The unified symbol information of an instrument list for `exchange` (every record of the
/// list; the swap markets' callers filter by contract type first). Fails with "Unsupported
/// exchange: <Variant>" for an exchange other than the five OKX markets, and when a contract
/// market's record lacks its contract value or multiplier or option terms do not read.
base::Outcome<SymbolInfoMap> instruments_to_symbol_info(const std::vector<models::SymbolInfoResult>& instruments,
                                                        zv_core::Exchange exchange);

/// The contract count of `quantity` for a contract of `size` (ctVal * ctMult), cut toward zero
/// to a multiple of `lot` ("lotSz") in decimal arithmetic; none when it cannot be computed (NaN,
/// infinite, size or lot 0).
std::optional<double> contract_count(double quantity, double size, double lot = 1.0);

class Client {
public:
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderOkx, okx::ErrorMapper>;

    /// Builds the client of `market`: the instrument list comes from `cache` under the market's
    /// key, or from the exchange (one request; options: one per underlying family), and is then
    /// stored there. Testnet is refused before anything is sent.
    static Task<BuildResult<Client>> create(const Market& market, std::string api_key, std::string api_secret,
                                              std::string api_passphrase, zv_core::Environment environment,
                                              std::optional<std::string> client_id, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {},
                                              SteadyClock clock = {});

    Client(Client&&) noexcept = default;

    const Market& market() const { return *market_; }
    zv_core::Exchange exchange() const { return market_->exchange; }
    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Environment environment() const { return env_; }
    const RestClient& rest_client() const { return rest_client_; }
    const InstrumentMap& instruments() const { return symbol_info_; }
    /// The instruments of the shared swap list that belong to the other swap market.
    const std::set<std::string>& other_market_instruments() const { return other_market_; }
    base::Outcome<boost::urls::url> build_url(std::string_view path, const std::optional<QueryParams>& parameters,
                                              bool with_query) const {
        return build_request_uri(base_url_, path, parameters, with_query);
    }
    /// The instrument id of a pair: BASE-QUOTE-SWAP, BASE-QUOTE, or for options
    /// BASE-QUOTE-YYMMDD-STRIKE-C|P from "option_delivery_date", "option_price", "option_type",
    /// or, for an option pair whose quote carries the terms (BTC / USD-240628-60000-C, as its
    /// positions report it), that pair's dashed form; such a pair with option terms among the
    /// extra parameters too is refused.
    Result<std::string> instrument_id(const zv_core::CurrencyPair& pair,
                                      const std::optional<zv_core::ExtraParams>& extra_params) const;
    /// Client { rest_client: .., base_url: "..", client_id: "..", env: Mainnet, symbol_info: {..},
    /// unified_symbol_info: {..} }; shows no key material.
    std::string debug() const;

    /// Asks the exchange for one instrument listed since the client was built (GET
    /// "/api/v5/public/instruments" by instType and instId; options also by instFamily): its
    /// record, none when the exchange does not list it, or the request's error. An instrument
    /// answered as not listed is not asked for again within UnlistedInstruments::relook_after
    /// (none then, nothing sent).
    Task<Result<std::optional<models::SymbolInfoResult>>> look_up_instrument(const std::string& id) const;
    /// The stream's view of a looked-up record: listed for this market with its symbol
    /// information, or of the other swap market.
    base::Outcome<LookedUp> looked_up(const std::optional<models::SymbolInfoResult>& record) const;

    // ---- operations ----
    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    /// The order OKX holds under the request's client id, in any state: a stop in the algo
    /// service (by "algoClOrdId"), any other in the order book (GET "/api/v5/trade/order" by
    /// "instId" and "clOrdId"); none when it holds none. Its "cTime" says when OKX created it.
    Task<Result<std::optional<placement_fate::Held<models::CreateOrderResult>>>> find_placed(
        zv_core::OrderRequest request) const;
    /// A triggered stop's record with that of the plain order it placed ("ordIdList", "ordId").
    struct TriggeredStop {
        algo::AlgoOrder stop;
        models::GetOrderResult placed;
    };
    /// What OKX holds under a client id: a plain order's record (GET "/api/v5/trade/order"), a
    /// stop's (GET "/api/v5/trade/order-algo"), or a triggered stop's with its order's.
    using HeldRecord = std::variant<models::GetOrderResult, algo::AlgoOrder, TriggeredStop>;
    /// The record of the order OKX holds under the request's client id on the request's pair, in
    /// any state: a stop's when the request is a stop (once triggered, with the plain order it
    /// placed, asked by "instId" and "ordId"), else a plain order's; none when it holds none. Only
    /// the pair, the kind and the client id of the request are read. An option order is found on
    /// the option this client placed it on when the pair names its underlying alone.
    Task<Result<std::optional<HeldRecord>>> find_record(zv_core::OrderRequest request) const;
    /// OKX lists its stops apart from its plain orders: an order's update is looked up among both.
    static constexpr bool stops_looked_up_apart = true;
    /// The latest update of the order `found` records on `pair`, as the market's order stream
    /// pushes the same state (ws::OrderUpdateReader, one contract's size from the instrument):
    /// quantities in the unit orders are placed in. A stop's fill reports in the order it placed,
    /// never in its own record: a triggered stop's update is that order's, under the stop's ids and
    /// order type, as the stream links them.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const HeldRecord& found) const;
    /// Whether a placement that failed with `error` may have been placed all the same: no
    /// answer, a 5xx, an answer that does not read, or OKX's own codes (unknown_fate::okx:
    /// 50004, 51054, 51149, ..).
    static bool outcome_unknown(const GeneralError& error);
    /// One entry per request, in request order. Every entry is checked before anything is sent.
    /// The plain entries go in one batch; OKX has no batch of algo orders, so each stop goes to
    /// the algo service on its own, and a stop whose answer was lost (no answer, a 5xx, one that
    /// does not read) is looked up by its client id, else reported with
    /// batch_entries::unknown_exchange_id, never as refused; so is a plain entry whose code says
    /// its fate is not known (unknown_fate::okx). Should OKX refuse every plain entry, each is
    /// reported refused and the stops are placed all the same.
    Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> place_batch_order(
        std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
        zv_core::ReplaceOrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> replace_batch_order(
        std::vector<zv_core::ReplaceOrderRequest> requests) const;
    /// By a client id this client last placed as a stop, the stop is cancelled (the algo service
    /// asked first, the order book only when it holds no open stop of that id); else the order
    /// book's order, and on its refusal (51400, 51603) the stop the id names (cancel_stop).
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const;
    /// One entry per request, in request order. Entries by a client id last placed as a stop go
    /// to the algo service first; the rest to the order book in one batch, and an entry it does
    /// not hold (51400, 51603, or every entry refused) that names a stop reaches it: a pending
    /// stop through cancel-algos (one list, ten a request), a triggered one as the plain order it
    /// placed, reported under the stop's ids. The others keep the order book's refusal.
    Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> cancel_batch_order(
        std::vector<zv_core::CancelOrderRequest> requests) const;
    /// Cancels every pending order of the pair's instrument, plain orders and stops alike.
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    /// The pending plain orders and, where the market places stops, the pending stops of the
    /// algo service (an "ordType" extra of "conditional" asks for the stops alone, any other for the
    /// plain orders alone).
    Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    /// The positions OKX holds on the swap or option market (the pair's instrument alone when a
    /// pair is given), in the unit orders are placed in, each direction in its side; refused on
    /// spot (see refusal), nothing sent.
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<models::MarkPriceData>> get_markprice(zv_core::CurrencyPair pair) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;
    /// The instrument's price band (GET "/api/v5/public/price-limit" by "instId"), on every OKX
    /// market. A band OKX says is not in force ("enabled" false) fails, naming the instrument.
    Task<Result<zv_core::UnifiedPriceLimit>> get_price_limit(zv_core::CurrencyPair pair,
                                                             std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string> coins) const;

    /// The refusal of an operation the market lacks, or none when it offers it.
    std::optional<std::string> refusal(std::string_view operation) const;

private:
    Client(const Market& market, RestClient rest_client, std::string base_url, std::string client_id,
           zv_core::Environment env, InstrumentMap symbol_info, SymbolInfoMap unified_symbol_info,
           std::set<std::string> other_market, SteadyClock clock)
        : market_(&market),
          rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          env_(env),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)),
          other_market_(std::move(other_market)),
          unlisted_(std::make_shared<UnlistedInstruments>(std::move(clock))) {}

    static constexpr std::string_view not_listed = "the exchange does not list it";

    /// Cancels the stop of `instrument` that `order_id` names (its algo id, or its algo client
    /// id), which the order book answered as `unknown`: a pending one in the algo service, a
    /// triggered one as the plain order it placed (the answer under the stop's ids). Fails with
    /// `unknown` when the algo service holds no such stop, or nothing of it is open any more.
    Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_stop(std::string instrument,
                                                                               zv_core::OrderId order_id,
                                                                               GeneralError unknown) const;
    /// Whether `order_id` is a client id this client last placed as a stop (so a cancel by it
    /// asks the algo service first).
    bool stop_named(const zv_core::OrderId& order_id) const;
    /// Notes which service the request's client id goes to.
    void note_placed(const zv_core::OrderRequest& request, bool stop) const;

    const Market* market_;
    RestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    zv_core::Environment env_;
    InstrumentMap symbol_info_;
    SymbolInfoMap unified_symbol_info_;
    /// Instruments of the same list that belong to the other swap market.
    std::set<std::string> other_market_;
    /// Instruments the exchange said it does not list, shared by the client's copies.
    std::shared_ptr<UnlistedInstruments> unlisted_;
    /// Which service each client id was last placed in, shared by the client's copies.
    std::shared_ptr<PlacedClientIds> placed_ = std::make_shared<PlacedClientIds>();
    /// The option each client id was placed on, where its pair does not name it whole.
    std::shared_ptr<PlacedInstruments> options_placed_ = std::make_shared<PlacedInstruments>();
};

/// The client behind the unified REST interface.
using UnifiedClient = UnifiedAdapter<Client>;

/// The connector registry's constructor of a market's row.
Task<client::RestClientOutcome> build_unified_rest_client(const Market& market,
                                                                       client::RestClientInputs inputs);

}  // namespace zv_exchanges::okx::rest
