#pragma once
// What the five Binance REST clients share, written once: the error of their operations, the
// client core (generic REST client, host, id, signing key, exchange and log target) with its one
// send-log-read routine, the construction path (cache, fetch, write, convert), the reader of
// symbol filters, the order-parameter helpers and the adapter behind the unified interface.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/amounts.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/binance/error.hpp"
#include "exchanges/binance/headers_builder.hpp"
#include "exchanges/binance/mod.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::binance {

using zv_core::client::rest::Task;

inline constexpr std::uint64_t default_recv_window = 5000;

/// The error of a Binance client operation: the connectors' one error.
using OperationError = ConnectorError;

template <class T>
using Result = base::Result<T, OperationError>;

using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderBinance, ClientErrorMapper>;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RestResponse;

enum class Signing : std::uint8_t { Unsigned, Signed };
enum class LogLevel : std::uint8_t { Debug, Info };

/// The debug records that show a signed request's complete URI (query, timestamp and signature;
/// the key travels in a header and the secret never leaves the signer) before it is sent:
/// "after sign: <uri>", the bare URI text, or both in that order. `ClientDefault` is
/// "after sign: <uri>" for a client built to show signed URIs and nothing otherwise; the others
/// are written by every client.
enum class UriRecord : std::uint8_t { ClientDefault, AfterSign, Plain, AfterSignThenPlain };

/// The answer text read as R, or a ParsingError "<prefix><reader text>".
template <class R>
Result<R> read_answer(std::string_view content, std::string_view prefix) {
    auto read = base::json::from_str<R>(content);
    if (!read) return base::fail(zv_core::ExchangeError::parsing(std::string(prefix) + read.error().to_string()));
    return std::move(*read);
}

/// The fixed facts of one Binance market's REST client.
struct MarketSpec {
    ApiType api_type;
    zv_core::Exchange exchange;
    std::string_view log_target;
    std::string_view exchange_info_path;
};

/// What a query-signed REST client holds and never changes after construction, over its
/// generic REST client type: Binance's markets, and MEXC's and Bitmart's, which sign the same way.
template <class RestClientT>
class BasicClientCore {
public:
    /// `shows_signed_uri`: whether signed requests write the debug records of their URI.
    BasicClientCore(RestClientT rest_client, std::string base_url, std::string client_id, signing::HmacKey rkey,
                    zv_core::Exchange exchange, std::string_view log_target, bool shows_signed_uri = false)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          rkey_(std::move(rkey)),
          exchange_(exchange),
          log_target_(log_target),
          shows_signed_uri_(shows_signed_uri) {}
    BasicClientCore(BasicClientCore&&) noexcept = default;

    const RestClientT& rest_client() const { return rest_client_; }
    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    const signing::HmacKey& rkey() const { return rkey_; }
    zv_core::Exchange exchange() const { return exchange_; }
    std::string_view log_target() const { return log_target_; }

    /// build_signed_uri of this client's host; signed requests carry a timestamp.
    base::Outcome<boost::urls::url> build_uri(std::string_view path, QueryParams& params, Signing signing) const {
        const bool signed_request = signing == Signing::Signed;
        return build_signed_uri(base_url_, path, params, rkey_, signed_request, signed_request);
    }

    /// Builds the URI, writes the records of a signed one (`uri_record`), sends it with `method`,
    /// and logs "Raw response from [<operation>]: ..." at `level`. A URI that cannot be built is
    /// refused before anything is sent.
    Task<Result<RestResponse>> send(HttpMethod method, std::string_view path, QueryParams params, Signing signing,
                                    std::string_view operation, std::string description,
                                    LogLevel level = LogLevel::Debug,
                                    UriRecord uri_record = UriRecord::ClientDefault) const {
        auto uri = build_uri(path, params, signing);
        if (!uri) co_return base::fail(OperationError(std::move(uri).error()));
        if (signing == Signing::Signed) show_signed_uri(uri->buffer(), uri_record);
        using Body = base::json::Value;
        zv_core::client::rest::RestResult response = RestResponse{};
        switch (method) {
            case HttpMethod::Get:
                response = co_await rest_client_.template get<Body>(std::move(*uri), std::nullopt, std::nullopt,
                                                                    operation, std::move(description));
                break;
            case HttpMethod::Post:
                response = co_await rest_client_.template post<Body>(std::move(*uri), std::nullopt, std::nullopt,
                                                                     operation, std::move(description));
                break;
            case HttpMethod::Put:
                response = co_await rest_client_.template put<Body>(std::move(*uri), std::nullopt, std::nullopt,
                                                                    operation, std::move(description));
                break;
            case HttpMethod::Delete:
                response = co_await rest_client_.template delete_<Body>(std::move(*uri), std::nullopt, std::nullopt,
                                                                        operation, std::move(description));
                break;
            default:
                response = co_await rest_client_.template patch<Body>(std::move(*uri), std::nullopt, std::nullopt,
                                                                      operation, std::move(description));
                break;
        }
        if (!response) co_return base::fail(std::move(response).error());
        if (level == LogLevel::Info)
            KV_INFO(log_target(), "Raw response from [{}]: {}", operation, response->to_string());
        else
            KV_DEBUG(log_target(), "Raw response from [{}]: {}", operation, response->to_string());
        co_return std::move(*response);
    }

    /// send, then the answer read as R; a reading failure is a ParsingError "<prefix><reader text>".
    template <class R>
    Task<Result<R>> fetch(HttpMethod method, std::string_view path, QueryParams params, Signing signing,
                          std::string_view operation, std::string description, std::string_view prefix,
                          LogLevel level = LogLevel::Debug, UriRecord uri_record = UriRecord::ClientDefault) const {
        auto response = co_await send(method, path, std::move(params), signing, operation, std::move(description),
                                      level, uri_record);
        if (!response) co_return base::fail(std::move(response).error());
        co_return read_answer<R>(response->content, prefix);
    }

    /// "rest_client: .., base_url: "..", client_id: "..", rkey: Key { algorithm: HMAC_SHA256 }".
    std::string debug_fields() const {
        return fmt::format("rest_client: {}, base_url: {}, client_id: {}, rkey: {}", rest_client_.debug(),
                           base::text::debug(base_url_), base::text::debug(client_id_), rkey_.debug());
    }

private:
    void show_signed_uri(std::string_view uri, UriRecord uri_record) const {
        if (uri_record == UriRecord::ClientDefault) {
            if (!shows_signed_uri_) return;
            uri_record = UriRecord::AfterSign;
        }
        if (uri_record != UriRecord::Plain) KV_DEBUG(log_target_, "after sign: {}", uri);
        if (uri_record != UriRecord::AfterSign) KV_DEBUG(log_target_, "{}", uri);
    }

    RestClientT rest_client_;
    std::string base_url_;
    std::string client_id_;
    signing::HmacKey rkey_;
    zv_core::Exchange exchange_;
    std::string_view log_target_;
    bool shows_signed_uri_ = false;
};

using ClientCore = BasicClientCore<RestClient>;

/// The exchange information at `path` (GET, unsigned): every symbol of the market, or with a
/// pair only that pair, named by the market's symbol text ("symbol=BTCUSD_PERP" on COIN-M).
template <class ExchangeInfo, class Core>
Task<BuildResult<ExchangeInfo>> fetch_exchange_info(const Core& core, std::string_view path,
                                                      std::optional<zv_core::CurrencyPair> pair) {
    QueryParams params;
    if (pair) params["symbol"] = pair->to_exchange_symbol(core.exchange());
    auto fetched = co_await core.template fetch<ExchangeInfo>(HttpMethod::Get, path, std::move(params),
                                                              Signing::Unsigned, "get_symbol_info",
                                                              "Get Exchange Info", "Unable to parse symbol info: ");
    if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
    co_return std::move(*fetched);
}

/// The exchange information of a market: from the shared cache under `key`, or fetched from
/// `path` (GET, unsigned) and stored there. A cached text that does not read fails; it is
/// neither refetched nor removed.
template <class ExchangeInfo, class Core>
Task<BuildResult<ExchangeInfo>> cached_exchange_info(const Core& core, const client::SharedCache& cache,
                                                       std::string key, std::string_view path) {
    auto cached = cache->get(key);
    if (!cached) co_return base::fail(std::move(cached).error());
    if (*cached) {
        auto stored = base::json::from_str<ExchangeInfo>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        co_return std::move(*stored);
    }
    auto fetched = co_await fetch_exchange_info<ExchangeInfo>(core, path, std::nullopt);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    auto stored = cache->insert(key, base::json::to_string(*fetched));
    if (!stored) co_return base::fail(std::move(stored).error());
    co_return std::move(*fetched);
}

/// A batch entry that Binance refused: an error object ({"code":..,"msg":..}) in place of an
/// order record, its own orig.
inline std::optional<base::json::Value> refused_element(const base::json::Value& element) {
    if (element.find("orderId") != nullptr || !base::json::Codec<Error>::read(element)) return std::nullopt;
    return element;
}

/// A batch answer, entry by entry (batch_entries): an entry pairs with its request by
/// "clientOrderId", a refused one (which carries none) by place where the answer proves it;
/// a refused entry is its own orig; every other entry reads as Record and converts (`convert` gives a result of UnifiedOrder<Record>), its orig
/// the record's written form, or is returned with its "orderId" and "clientOrderId" and
/// itself as orig when it does not.
template <class Record, class Request, class Convert>
Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>> batch_answer_orders(
    std::string_view content, const std::vector<Request>& requests, zv_core::Exchange exchange, Convert convert) {
    constexpr std::string_view what = "Unable to parse order: ";
    auto entries = read_answer<std::vector<base::json::Value>>(content, what);
    if (!entries) return base::fail(std::move(entries).error());
    return batch_entries::entry_by_entry(
        *entries, requests, exchange,
        [exchange](const zv_core::CurrencyPair& pair) { return pair.to_exchange_symbol(exchange); }, refused_element,
        [&](const base::json::Value& element) -> Result<zv_core::UnifiedOrder<base::json::Value>> {
            auto record = base::json::read<Record>(element);
            if (!record)
                return base::fail(zv_core::ExchangeError::parsing(std::string(what) + record.error().to_string()));
            auto order = convert(std::move(*record));
            if (!order) return base::fail(std::move(order).error());
            return batch_entries::with_written_orig(std::move(*order));
        },
        batch_entries::EntryKeys{"orderId", "clientOrderId"});
}

// ---- construction ------------------------------------------------------------------------------

struct ClientInputs {
    std::string api_key;
    std::string api_secret;
    zv_core::Environment environment = zv_core::Environment::Mainnet;
    std::optional<std::string> client_id;
    std::optional<std::uint64_t> recv_window;
    client::SharedCache cache;
    zv_core::client::rest::RestClientOptions options{};
};

template <class ExchangeInfo, class Core = ClientCore>
struct Constructed {
    Core core;
    ExchangeInfo exchange_info;
};

/// The client core, and no request made: the signer, the generic REST client, the host.
base::Outcome<ClientCore> make_core(const MarketSpec& spec, ClientInputs& inputs);

/// The one construction path of every Binance REST client: the core, then the exchange
/// information from the shared cache under the market's key, or fetched and stored there.
template <class ExchangeInfo>
Task<BuildResult<Constructed<ExchangeInfo>>> construct(const MarketSpec& spec, ClientInputs inputs) {
    auto core = make_core(spec, inputs);
    if (!core) co_return base::fail(std::move(core).error());
    auto key = cache_key(spec.api_type, inputs.environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());
    auto info = co_await cached_exchange_info<ExchangeInfo>(*core, inputs.cache, std::move(*key),
                                                            spec.exchange_info_path);
    if (!info) co_return base::fail(std::move(info).error());
    co_return Constructed<ExchangeInfo>{std::move(*core), std::move(*info)};
}

// ---- the clients' shared state and operations ------------------------------------------------------

/// A batch's unified orders, entry by entry.
using BatchOrders = std::vector<zv_core::UnifiedOrder<base::json::Value>>;

/// Sends one signed batch and reads its answer entry by entry (batch_answer_orders).
template <class Record, class Request, class Convert>
Task<Result<BatchOrders>> send_batch(const ClientCore& core, HttpMethod method, std::string_view path,
                                     QueryParams params, std::string_view operation, std::string description,
                                     const std::vector<Request>& requests, Convert convert,
                                     UriRecord uri_record = UriRecord::ClientDefault) {
    auto response = co_await core.send(method, path, std::move(params), Signing::Signed, operation,
                                       std::move(description), LogLevel::Debug, uri_record);
    if (!response) co_return base::fail(std::move(response).error());
    co_return batch_answer_orders<Record>(response->content, requests, core.exchange(), std::move(convert));
}

/// The plain conversion of a batch record of `core`'s market.
template <class Record, class Core>
auto plain_conversion(const Core& core) {
    return [exchange = core.exchange()](Record record) -> Result<zv_core::UnifiedOrder<Record>> {
        return models::into_unified_order(std::move(record), exchange);
    };
}

/// POST `path`, signed, with the placement query; the answer as a unified order. A query that
/// could not be made is the error and nothing is sent.
template <class Order, class Core>
Task<Result<zv_core::UnifiedOrder<Order>>> place_unified(const Core& core, std::string_view path,
                                                         std::string description, Result<QueryParams> params,
                                                         UriRecord uri_record = UriRecord::ClientDefault) {
    if (!params) co_return base::fail(std::move(params).error());
    auto order = co_await core.template fetch<Order>(HttpMethod::Post, path, std::move(*params), Signing::Signed,
                                                     "place_order", std::move(description),
                                                     "Unable to parse order: ", LogLevel::Debug, uri_record);
    if (!order) co_return base::fail(std::move(order).error());
    co_return models::into_unified_order(std::move(*order), core.exchange());
}

/// DELETE `path`, signed, with "symbol" and "orderId" or "origClientOrderId"; the answer read as
/// Record.
template <class Record, class Core>
Task<Result<Record>> cancel_one(const Core& core, std::string_view path, std::string symbol,
                                zv_core::OrderId order_id) {
    QueryParams params;
    params["symbol"] = std::move(symbol);
    if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&order_id))
        params["orderId"] = id->value;
    else
        params["origClientOrderId"] = std::get<zv_core::ClientOrderId>(order_id).value;
    co_return co_await core.template fetch<Record>(HttpMethod::Delete, path, std::move(params), Signing::Signed,
                                                   "cancel_order", "Cancel order", "Unable to parse order: ");
}

/// cancel_one, the answer as a unified order.
template <class Record, class Core>
Task<Result<zv_core::UnifiedOrder<Record>>> cancel_unified(const Core& core, std::string_view path,
                                                           std::string symbol, zv_core::OrderId order_id) {
    auto order = co_await cancel_one<Record>(core, path, std::move(symbol), std::move(order_id));
    if (!order) co_return base::fail(std::move(order).error());
    co_return models::into_unified_order(std::move(*order), core.exchange());
}

/// GET `path`, signed, with `params`: the open orders, each as a unified order.
template <class Order, class Core>
Task<Result<std::vector<zv_core::UnifiedOrder<Order>>>> open_orders(const Core& core, std::string_view path,
                                                                   QueryParams params) {
    auto orders = co_await core.template fetch<std::vector<Order>>(HttpMethod::Get, path, std::move(params),
                                                                   Signing::Signed, "get_open_orders",
                                                                   "Get open orders", "Unable to parse order: ");
    if (!orders) co_return base::fail(std::move(orders).error());
    co_return models::into_unified_orders(std::move(*orders), core.exchange());
}

/// The query of one symbol's records, or of every symbol's without one.
inline QueryParams symbol_query(std::optional<std::string> symbol) {
    QueryParams params;
    if (symbol) params["symbol"] = std::move(*symbol);
    return params;
}

/// The market's position records (GET `path`, signed), of every symbol or of `symbol`.
template <class Record, class Core>
Task<Result<std::vector<Record>>> position_records(const Core& core, std::string_view path,
                                                   std::optional<std::string> symbol) {
    std::string description = "Position information for '" +
                              (symbol ? "Some(" + base::text::debug(*symbol) + ")" : std::string("None")) + "'";
    co_return co_await core.template fetch<std::vector<Record>>(HttpMethod::Get, path, symbol_query(std::move(symbol)),
                                                                Signing::Signed, "position_information",
                                                                std::move(description), "Unable to parse positions: ");
}

/// How Binance's futures services (USD-M, COIN-M, and their algo services) answer a cancel-all
/// they did: {"code":200,"msg":"The operation of cancel all open order is done."}
/// (developers.binance.com/docs/derivatives/usds-margined-futures/trade/rest-api/Cancel-All-Open-Orders;
/// the algo service's answer as captured from the exchange).
inline constexpr cancel_all_outcome::DoneAnswer futures_cancel_all_done{.code = 200};
/// How Binance's options answer one: {"code":0,"msg":"success"} (Cancel all Option orders on
/// specific symbol, DELETE /eapi/v1/allOpenOrders).
inline constexpr cancel_all_outcome::DoneAnswer option_cancel_all_done{.code = 0};
/// How Binance's spot books answer one: the records of the orders cancelled
/// (developers.binance.com/en/docs/catalog/core-trading-spot-trading/api/rest-api/trade, Cancel
/// All Open Orders on a Symbol).
inline constexpr cancel_all_outcome::DoneAnswer spot_cancel_all_done{.list = true};

/// Cancels every open order of `symbol` (DELETE, signed), logged as `description`: done only
/// when the answer is the one `done` describes, whatever its status (an empty 2xx body or an
/// answer of another shape is no proof the orders were cancelled).
template <class Core>
Task<Result<base::Unit>> cancel_all(const Core& core, std::string_view path, std::string symbol,
                                    cancel_all_outcome::DoneAnswer done, std::string description = "Cancel all order") {
    QueryParams params;
    params["symbol"] = std::move(symbol);
    auto response = co_await core.send(HttpMethod::Delete, path, std::move(params), Signing::Signed,
                                       "cancel_all_orders", description);
    if (!response) co_return base::fail(std::move(response).error());
    co_return cancel_all_outcome::read_done(description, response->content, done);
}

/// A futures cancel-all of both services, the plain orders' and the algo orders': done when both
/// are; a lone failure as it is, two named together.
inline Result<base::Unit> both_cancelled(Result<base::Unit> plain, Result<base::Unit> algo_orders) {
    std::vector<cancel_all_outcome::Failure> failures;
    if (!plain) failures.push_back({"the open orders", std::move(plain).error()});
    if (!algo_orders) failures.push_back({"the algo orders", std::move(algo_orders).error()});
    return cancel_all_outcome::combined("Cancel all orders", std::move(failures), true);
}

/// A market's symbols: the exchange's record of each by symbol text, and their unified information.
template <class SymbolData>
struct MarketSymbols {
    std::unordered_map<std::string, SymbolData> symbol_info;
    models::SymbolInfoMap unified_symbol_info;
    /// Reads the market's unified symbol information afresh from the exchange.
    std::function<Task<base::Outcome<models::SymbolInfoMap>>(const ClientCore&)> refetch{};
};

/// What every Binance REST client holds, built once and never changed after, so one client
/// serves any number of concurrent calls: its core and its market's symbols; and the operations
/// that every market performs alike.
template <class SymbolData>
class MarketClient {
public:
    using SymbolDataMap = std::unordered_map<std::string, SymbolData>;

    MarketClient(MarketClient&&) noexcept = default;

    const ClientCore& core() const { return core_; }
    const SymbolDataMap& symbol_info() const { return symbols_.symbol_info; }
    const models::SymbolInfoMap& unified_symbol_info() const { return symbols_.unified_symbol_info; }

    /// The market's unified symbol information as the exchange lists it now (one request for
    /// the whole list; the shared cache is left as it is).
    Task<base::Outcome<models::SymbolInfoMap>> listed_now() const {
        if (!symbols_.refetch) co_return base::fail(base::Error("This client cannot look up symbols"));
        co_return co_await symbols_.refetch(core_);
    }

    /// Every futures position record as a unified position, in answer order; no record of a
    /// symbol this client does not know sinks the list. Such a record is passed over when closed
    /// (Binance lists a zero row for every contract, delisted and newly listed ones among them);
    /// an open one is looked up as the position streams do, the exchange information fetched
    /// afresh once per call, and left out with a warning naming it when the exchange does not
    /// list it. A look-up that fails, and any other conversion failure, fails the call.
    Task<Result<std::vector<zv_core::UnifiedPosition>>> unified_positions(
        const std::vector<models::PositionRisk>& records) const {
        std::vector<zv_core::UnifiedPosition> out;
        out.reserve(records.size());
        std::optional<base::Outcome<models::SymbolInfoMap>> listed_since;  // asked for at the first need
        for (const models::PositionRisk& record : records) {
            const models::SymbolInfoMap* symbols = &unified_symbol_info();
            if (!symbols->contains(record.symbol)) {
                if (record.position_amount == 0.0) continue;
                if (!listed_since) listed_since.emplace(co_await listed_now());
                // Without the look-up the list would silently lack an open position: the call
                // fails instead, and asking again may succeed.
                if (!*listed_since)
                    co_return base::fail(OperationError(
                        fmt::format("Unable to read the open position on {}: its symbol could not be looked up: {}",
                                    record.symbol, listed_since->error().to_string())));
                if (!(*listed_since)->contains(record.symbol)) {
                    KV_WARN(core_.log_target(), "Open position on {} left out: the exchange does not list its symbol",
                            record.symbol);
                    continue;
                }
                symbols = &**listed_since;
            }
            auto unified = models::to_unified_position(record, core_.exchange(), *symbols);
            if (!unified) co_return base::fail(OperationError(std::move(unified).error()));
            out.push_back(std::move(*unified));
        }
        co_return out;
    }

    /// Client { rest_client: .., base_url: "..", client_id: "..", rkey: Key { .. },
    /// symbol_info: {"BTCUSDT": SymbolData { .. }, ..}, unified_symbol_info: {..} }, the symbols in
    /// text order; shows no key material.
    std::string debug() const {
        std::vector<const typename SymbolDataMap::value_type*> symbols;
        symbols.reserve(symbols_.symbol_info.size());
        for (const auto& entry : symbols_.symbol_info) symbols.push_back(&entry);
        std::sort(symbols.begin(), symbols.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        base::text::DebugMap shown;
        for (const auto* entry : symbols) shown.entry(entry->first, entry->second);
        return fmt::format("Client {{ {}, symbol_info: {}, unified_symbol_info: {} }}", core_.debug_fields(),
                           shown.finish(), base::text::debug(symbols_.unified_symbol_info));
    }

protected:
    MarketClient(ClientCore core, MarketSymbols<SymbolData> symbols)
        : core_(std::move(core)), symbols_(std::move(symbols)) {}

    /// The one construction path of every client: the core, the exchange information from the
    /// shared cache or the exchange (construct), its symbol records listed under `listed`, and
    /// `to_unified` of it. `Client` names this class its friend.
    template <class Client, class ExchangeInfo, class ToUnified>
    static Task<BuildResult<Client>> build(const MarketSpec& spec, ClientInputs inputs,
                                             std::vector<SymbolData> ExchangeInfo::*listed, ToUnified to_unified) {
        auto built = co_await construct<ExchangeInfo>(spec, std::move(inputs));
        if (!built) co_return base::fail(std::move(built).error());
        auto unified = to_unified(built->exchange_info);
        if (!unified) co_return base::fail(std::move(unified).error());
        MarketSymbols<SymbolData> symbols;
        symbols.unified_symbol_info = std::move(*unified);
        symbols.refetch = [path = spec.exchange_info_path,
                           to_unified](const ClientCore& core) -> Task<base::Outcome<models::SymbolInfoMap>> {
            auto info = co_await fetch_exchange_info<ExchangeInfo>(core, path, std::nullopt);
            if (!info) co_return base::fail(base::Error(info.error().to_string()));
            auto listed = to_unified(*info);
            if (!listed) co_return base::fail(base::Error(listed.error().to_string()));
            co_return models::SymbolInfoMap(std::move(*listed));
        };
        for (SymbolData& symbol : built->exchange_info.*listed) {
            std::string key = symbol.symbol;
            symbols.symbol_info.insert_or_assign(std::move(key), std::move(symbol));
        }
        co_return Client(std::move(built->core), std::move(symbols));
    }

    /// Cancels one order of `symbol` (DELETE, signed): "orderId" for an exchange id, else
    /// "origClientOrderId"; the answer read as Record.
    template <class Record>
    Task<Result<Record>> cancel_one(std::string_view path, std::string symbol, zv_core::OrderId order_id) const {
        co_return co_await binance::cancel_one<Record>(core_, path, std::move(symbol), std::move(order_id));
    }

    /// cancel_one, the answer as a unified order of this market.
    template <class Record>
    Task<Result<zv_core::UnifiedOrder<Record>>> cancel_unified(std::string_view path, std::string symbol,
                                                               zv_core::OrderId order_id) const {
        co_return co_await binance::cancel_unified<Record>(core_, path, std::move(symbol), std::move(order_id));
    }

    /// The market's position records (GET `path`, signed), of every symbol or of `symbol`.
    template <class Record>
    Task<Result<std::vector<Record>>> position_records(std::string_view path, std::optional<std::string> symbol) const {
        co_return co_await binance::position_records<Record>(core_, path, std::move(symbol));
    }

    /// Cancels every open order of `symbol` (DELETE, signed), done when answered as `done` says.
    Task<Result<base::Unit>> cancel_all(std::string_view path, std::string symbol,
                                        cancel_all_outcome::DoneAnswer done) const {
        co_return co_await binance::cancel_all(core_, path, std::move(symbol), done);
    }

    /// Cancels every open order of `symbol` in a spot book (spot or margin, DELETE `path`,
    /// signed), done when answered with the records of the orders cancelled. With nothing open
    /// Binance refuses the call with -2011 "Unknown order sent." (the matching engine holds no
    /// order to cancel): nothing was left to cancel, and the cancel-all is done. Every other
    /// refusal fails it, -2011 with any other message too: -2011 is the code of every refusal of
    /// a cancel by the matching engine, its message saying which ("This action is disabled on
    /// this account.", ...; developers.binance.com/docs/binance-spot-api-docs/errors).
    Task<Result<base::Unit>> cancel_all_of_spot_book(std::string_view path, std::string symbol) const {
        auto done = co_await binance::cancel_all(core_, path, std::move(symbol), spot_cancel_all_done);
        if (!done) {
            const zv_core::ExchangeError* exchange = done.error().exchange_error();
            if (exchange != nullptr && exchange->code == -2011 && exchange->message == nothing_open)
                co_return base::Unit{};
        }
        co_return done;
    }

    /// The message of Binance's -2011 refusal of a cancel that found no open order.
    static constexpr std::string_view nothing_open = "Unknown order sent.";

    ClientCore core_;
    MarketSymbols<SymbolData> symbols_;
};

/// The item of every request of a batch placement or amendment, built by `build` (giving a
/// QueryParams or a Result of one); the first that fails ends it, before anything is sent.
template <class Request, class Build>
Result<std::vector<QueryParams>> batch_items(const std::vector<Request>& requests, Build build) {
    std::vector<QueryParams> items;
    items.reserve(requests.size());
    for (const Request& request : requests) {
        Result<QueryParams> item = build(request);
        if (!item) return base::fail(std::move(item).error());
        items.push_back(std::move(*item));
    }
    return items;
}

/// The parameters of one futures amendment (USD-M, COIN-M): the order by its client id when
/// given, else by its id, then "symbol", "side", "quantity" and "price" (not checked against the
/// filters; a quantity or price that is not a finite number is refused).
Result<QueryParams> futures_replace_params(const zv_core::ReplaceOrderRequest& request, zv_core::Exchange exchange);

// ---- symbol filters ------------------------------------------------------------------------------

/// The filter kinds a market knows: USD-M and options share theirs (seven), COIN-M has six (no
/// MIN_NOTIONAL), spot and spot margin have thirteen of their own.
enum class FilterKinds : std::uint8_t { Linear, Inverse, Spot };

/// One known filter kind: its "filterType" text, its name and its members (see rest_client.cpp).
struct FilterLayout;

/// One trading filter of a symbol: "filterType" and its members. A filter of a kind the market
/// knows is read strictly (every member present once, of its type) and kept in its written form:
/// "filterType" first, then the kind's members in order, numbers as texts, counts as numbers
/// (futures' "multiplierDecimal" as a text), flags as booleans. A kind the market does not know
/// is kept as sent and passed over, so a filter Binance adds does not break construction.
struct SymbolFilter {
    std::string filter_type;
    base::json::Value members;
    const FilterLayout* layout = nullptr;  // null for a kind the market does not know

    /// The member `key` as a number (a JSON number or a numeric text); absent when missing or
    /// not a number.
    std::optional<double> number(std::string_view key) const;
    /// "LotSize { min_qty: 0.001, max_qty: 9000.0, step_size: 0.001 }"; a kind the market does
    /// not know shows as sent.
    std::string debug() const;
    bool operator==(const SymbolFilter&) const = default;
};

/// The values the clients read from a symbol's filters; a kind given twice counts the last time.
struct FilterValues {
    std::optional<double> min_price;       // PRICE_FILTER minPrice
    std::optional<double> max_price;       // PRICE_FILTER maxPrice
    std::optional<double> tick_size;       // PRICE_FILTER tickSize
    std::optional<double> min_qty;         // LOT_SIZE minQty
    std::optional<double> max_qty;         // LOT_SIZE maxQty
    std::optional<double> market_min_qty;  // MARKET_LOT_SIZE minQty
    std::optional<double> market_max_qty;  // MARKET_LOT_SIZE maxQty
    std::optional<double> min_notional;    // futures MIN_NOTIONAL notional, spot NOTIONAL minNotional
    std::optional<double> max_notional;    // NOTIONAL maxNotional
    /// Spot NOTIONAL applyMinToMarket: whether the minimum notional holds a market order too
    /// (Binance's filters page); none where the filter does not say.
    std::optional<bool> min_notional_applies_to_market;
};

/// The values of a symbol's filters of the kinds its market knows. The minimum notional is USD-M's
/// and options' MIN_NOTIONAL "notional", and spot's NOTIONAL "minNotional" (with "maxNotional"):
/// spot's legacy MIN_NOTIONAL plays no part.
FilterValues read_filters(const std::vector<SymbolFilter>& filters);

/// A filter value a placement needs, and the refusal when the symbol lacks it ("no min_qty").
struct RequiredFilter {
    std::optional<double> FilterValues::*value;
    std::string_view missing;
};

/// The filter values of `symbol` in `symbols` (a map of a market's symbol records) with every
/// `required` one present; "This currency pair is invalid: <pair>" for a symbol the market does
/// not list, else the first missing value's refusal.
template <class SymbolDataMap>
Result<FilterValues> placement_filters(const SymbolDataMap& symbols, const std::string& symbol,
                                       const zv_core::CurrencyPair& pair,
                                       std::initializer_list<RequiredFilter> required) {
    auto found = symbols.find(symbol);
    if (found == symbols.end()) return base::fail(OperationError("This currency pair is invalid: " + pair.debug()));
    FilterValues filters;
    if constexpr (requires { found->second.symbol_filters; })
        filters = read_filters(found->second.symbol_filters);
    else
        filters = read_filters(found->second.filters);
    for (const RequiredFilter& filter : required)
        if (!(filters.*filter.value).has_value()) return base::fail(OperationError(std::string(filter.missing)));
    return filters;
}

/// Unified symbol information from a symbol's filters (futures and spot alike): precisions from
/// LOT_SIZE minQty and PRICE_FILTER minPrice, quantity bounds from MARKET_LOT_SIZE else LOT_SIZE,
/// minimum amount from the notional filter (else 1). Fails with "Unable to find 'minQty' in
/// SymbolFilters" or "Unable to find 'minPrice' in SymbolFilters".
base::Outcome<zv_core::UnifiedSymbolInfo> unified_symbol_info(const std::string& base_asset,
                                                              const std::string& quote_asset,
                                                              const FilterValues& filters, zv_core::Exchange exchange);

// ---- order parameters ------------------------------------------------------------------------------

/// Shortest decimal text without exponent: 30000, 0.001, 0.0000001.
std::string number_text(double value);
/// Debug form of a number in messages: 5.0, 1e-5.
std::string debug_number(double value);

/// The quantity, and the order-value, checks of a placement against the symbol's filters; gives
/// the quantity cut (never rounded) to the decimal places of LOT_SIZE minQty.
struct CheckedQuantity {
    double truncated = 0.0;
};
/// `ranges`: the filters' quantity bounds that apply (LOT_SIZE, and MARKET_LOT_SIZE when given).
/// An order that only reduces (`reduce_only`) is held to no minimum notional: Binance's futures
/// take one below it ("Order's notional must be no smaller than 5 (unless you choose reduce
/// only)", error -4164), so a position smaller than the minimum can still be closed. `valued_at`
/// is the price the order's notional is worked out at (notional_price); none leaves the minimum
/// to Binance, which values a market order at its own book.
Result<CheckedQuantity> check_quantity(const FilterValues& filters, double quantity, std::optional<double> valued_at,
                                       bool market_bounds, bool reduce_only = false);

/// The futures order parameters of a close-all order as Binance takes them: "closePosition=true"
/// with neither "quantity" nor "reduceOnly" beside it (the USD-M and COIN-M new-order and
/// algo-order pages: each "cannot be sent with closePosition=true"); any other order unchanged.
/// Such an order (models::closes_whole_position) opens nothing: like a reduce-only one, it is held
/// to no minimum notional.
void as_close_all(QueryParams& params);

/// Why a close-all order (models::closes_whole_position) cannot go out, if it cannot; none for any
/// other order. Binance takes closePosition=true on a STOP_MARKET or TAKE_PROFIT_MARKET alone (the
/// USD-M and COIN-M new-order and algo-order pages: "Close-All, used with STOP_MARKET or
/// TAKE_PROFIT_MARKET"), and never its quantity: none (0) is its natural form, and any quantity a
/// caller gives beside it is taken and left unsent, held to no lot bounds; only one that is no
/// quantity (below zero, not a finite number) is refused.
std::optional<OperationError> close_all_refusal(const zv_core::OrderRequest& request);

/// `request` as Binance holds the order it places, for comparing with what a look-up finds: a
/// close-all order (models::closes_whole_position) only closes, whatever reduce-only flag it was
/// given, and has no quantity (its record says closePosition, "quantity" 0), whatever quantity it
/// was given; any other as it is.
zv_core::OrderRequest request_as_held(zv_core::OrderRequest request);

// ---- the unified interface -------------------------------------------------------------------------

/// The registry's adapter: every Binance client behind the unified REST interface. An operation
/// the client lacks fails at once, without a request, with "<Exchange> does not support <op>"
/// when the client lists it in `not_supported`, else "<Exchange> has yet to implement <op>".
using zv_exchanges::UnifiedAdapter;

/// A client's constructor behind the registry's REST dispatch row.
template <class Client>
Task<client::RestClientOutcome> build_unified(client::RestClientInputs inputs) {
    // Built as a named value: a braced temporary inside a co_await expression is not safe
    // under every compiler.
    ClientInputs client_inputs;
    client_inputs.api_key = std::move(inputs.api_key);
    client_inputs.api_secret = std::move(inputs.api_secret);
    client_inputs.environment = inputs.environment;
    client_inputs.cache = std::move(inputs.cache);
    client_inputs.options = std::move(inputs.options);
    auto built = co_await Client::create(std::move(client_inputs));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::binance

template <>
struct base::json::Codec<zv_exchanges::binance::SymbolFilter> {
    static base::json::Value write(const zv_exchanges::binance::SymbolFilter& filter) { return filter.members; }
};

namespace zv_exchanges::binance {

/// A symbol's filter list. Each filter is an object or an array (the "filterType" text, then the
/// kind's members in order); an array of a kind the market does not know, or of the wrong length,
/// fails, and so does a known kind with a member missing, given twice or of the wrong type.
base::Result<std::vector<SymbolFilter>, base::json::Error> read_symbol_filters(const base::json::Value& value,
                                                                               FilterKinds kinds);
inline base::Result<std::vector<SymbolFilter>, base::json::Error> read_linear_filters(const base::json::Value& value) {
    return read_symbol_filters(value, FilterKinds::Linear);
}
inline base::Result<std::vector<SymbolFilter>, base::json::Error> read_inverse_filters(const base::json::Value& value) {
    return read_symbol_filters(value, FilterKinds::Inverse);
}
inline base::Result<std::vector<SymbolFilter>, base::json::Error> read_spot_filters(const base::json::Value& value) {
    return read_symbol_filters(value, FilterKinds::Spot);
}

}  // namespace zv_exchanges::binance

namespace zv_exchanges::binance {

/// The batch list of the batch operations: a compact JSON array holding one object per item,
/// its members in name order, every value a JSON string. It goes out as one query value,
/// percent-encoded like every other (build_signed_uri).
std::string batch_list_text(const std::vector<QueryParams>& items);
/// The query of a batch placement or amendment: "batchOrders" = batch_list_text(items).
QueryParams batch_params(const std::vector<QueryParams>& items);

/// A currency pair is required to cancel.
inline constexpr std::string_view symbol_required = "Symbol is required!";

/// cancel_unified for the request's pair written as one text ("BTCUSDT"); the pair is required.
template <class Record, class Core>
Task<Result<zv_core::UnifiedOrder<Record>>> cancel_of_pair(const Core& core, std::string_view path,
                                                           zv_core::CancelOrderRequest request) {
    if (!request.currency_pair) co_return base::fail(OperationError(std::string(symbol_required)));
    co_return co_await cancel_unified<Record>(core, path, request.currency_pair->join(std::nullopt),
                                              std::move(request.order_id));
}

/// The refusal of a batch cancel that names some orders by exchange id and others by client id.
inline constexpr std::string_view mixed_batch_cancel =
    "A batch cancel takes either exchange order ids or client order ids, not both";

/// The query of a futures batch cancel: "symbol" of the first request's pair, then
/// "orderIdList" with the exchange ids as a JSON array of integers or "origClientOrderIdList"
/// with the client ids as a JSON array of texts; both id lists are logged at debug level under
/// `log_target`. Refuses an empty list, a first request without a pair, an exchange id that is
/// not an unsigned integer and a list that mixes exchange ids with client ids.
Result<QueryParams> batch_cancel_params(const std::vector<zv_core::CancelOrderRequest>& requests,
                                        zv_core::Exchange exchange, std::string_view log_target);

/// How a "limit" that does not read is named in its refusal: as given, or quoted and escaped.
enum class LimitText : std::uint8_t { Plain, Quoted };

/// The "limit" of a list query (unsigned, up to 128 bits) checked to lie within [low, high]; sent as
/// plain digits.
Result<std::string> checked_limit(const std::string& value, std::uint64_t low, std::uint64_t high,
                                  LimitText text = LimitText::Plain);

/// The query of an open-orders request: "symbol" when given, the extra parameters named in
/// `passed`, and "limit" checked to lie within 1 to 1000.
Result<QueryParams> open_orders_query(std::optional<std::string> symbol,
                                      const std::optional<zv_core::ExtraParams>& extra_params,
                                      std::span<const std::string_view> passed, LimitText text = LimitText::Plain);

/// Every record converted by `convert` (giving an Outcome of Out), or the first failure.
template <class Out, class Record, class Convert>
Result<std::vector<Out>> convert_all(const std::vector<Record>& records, Convert convert) {
    std::vector<Out> out;
    out.reserve(records.size());
    for (const Record& record : records) {
        auto converted = convert(record);
        if (!converted) return base::fail(OperationError(std::move(converted).error()));
        out.push_back(std::move(*converted));
    }
    return out;
}

/// A futures amendment (USD-M, COIN-M): PUT `path` with futures_replace_params, its signed URI
/// shown plainly; the answer as a unified order.
template <class Record>
Task<Result<zv_core::UnifiedOrder<Record>>> replace_one(const ClientCore& core, std::string_view path,
                                                        zv_core::ReplaceOrderRequest request) {
    std::string description = "Replace order for " + request.debug();
    auto params = futures_replace_params(request, core.exchange());
    if (!params) co_return base::fail(std::move(params).error());
    auto order = co_await core.template fetch<Record>(
        HttpMethod::Put, path, std::move(*params), Signing::Signed, "replace_order",
        std::move(description), "Unable to parse order: ", LogLevel::Debug, UriRecord::Plain);
    if (!order) co_return base::fail(std::move(order).error());
    co_return models::into_unified_order(std::move(*order), core.exchange());
}

/// A futures batch placement (USD-M, COIN-M): POST `path` with one item per request built by
/// `build` (the first refusal ends it before anything is sent); the answer entry by entry,
/// a placed record converted by `convert`.
template <class Record, class Build, class Convert>
Task<Result<BatchOrders>> place_batch(const ClientCore& core, std::string_view path,
                                      std::vector<zv_core::OrderRequest> requests, Build build, Convert convert) {
    std::string description = "Place order for " + debug_list(requests);
    auto items = batch_items(requests, build);
    if (!items) co_return base::fail(std::move(items).error());
    co_return co_await send_batch<Record>(core, HttpMethod::Post, path, batch_params(*items), "place_batch_order",
                                          std::move(description), requests, std::move(convert));
}

/// A futures batch cancel (USD-M, COIN-M): DELETE `path` with batch_cancel_params; the answer
/// entry by entry.
template <class Record>
Task<Result<BatchOrders>> cancel_batch(const ClientCore& core, std::string_view path,
                                       std::vector<zv_core::CancelOrderRequest> requests) {
    auto params = batch_cancel_params(requests, core.exchange(), core.log_target());
    if (!params) co_return base::fail(std::move(params).error());
    co_return co_await send_batch<Record>(core, HttpMethod::Delete, path, std::move(*params), "cancel_batch_order",
                                          "Cancel batch order", requests, plain_conversion<Record>(core));
}

/// A futures batch amendment (USD-M, COIN-M): PUT `path` with one futures_replace_params item per
/// request; the answer entry by entry.
template <class Record>
Task<Result<BatchOrders>> replace_batch(const ClientCore& core, std::string_view path,
                                        std::vector<zv_core::ReplaceOrderRequest> requests) {
    std::string description = "Replace batch order for " + debug_list(requests);
    auto items = batch_items(requests, [&](const zv_core::ReplaceOrderRequest& request) {
        return futures_replace_params(request, core.exchange());
    });
    if (!items) co_return base::fail(std::move(items).error());
    co_return co_await send_batch<Record>(core, HttpMethod::Put, path, batch_params(*items), "replace_batch_order",
                                          std::move(description), requests, plain_conversion<Record>(core),
                                          UriRecord::AfterSignThenPlain);
}

}  // namespace zv_exchanges::binance
