#include "exchanges/shared/amounts.hpp"
#include "exchanges/okx/rest/client.hpp"
#include "exchanges/okx/rest/algo.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "exchanges/okx/ws/order_updates.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/decimal.hpp"
#include "base/json/json.hpp"
#include "exchanges/connector/error.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/quote_amount.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/utils/delivery_date.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::okx::rest {
namespace {

using base::json::Value;
using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::client::rest::RestResponse;

// ---- what the markets differ in ---------------------------------------------------------------

bool is_swap_market(Exchange e) { return e == Exchange::OkxLinear || e == Exchange::OkxInverse; }
bool is_option_market(Exchange e) { return e == Exchange::OkxOption; }
bool is_contract_market(Exchange e) { return is_swap_market(e) || is_option_market(e); }
bool is_spot_market(Exchange e) { return e == Exchange::OkxSpot || e == Exchange::OkxSpotMargin; }

std::string_view inst_type(Exchange e) {
    if (is_swap_market(e)) return "SWAP";
    if (is_option_market(e)) return "OPTION";
    return "SPOT";
}

/// The swap list holds both swap markets; each keeps the contracts of its own type.
std::string_view contract_type(Exchange e) { return e == Exchange::OkxLinear ? "linear" : "inverse"; }

/// The underlying families whose options the option client loads.
constexpr std::string_view option_families[] = {"BTC-USD", "ETH-USD"};

std::string variant_name(Exchange e) { return std::string(zv_core::enum_name(e)); }

// ---- numbers ---------------------------------------------------------------------------------

/// Shortest text that reads back to the same value, positional, no point on whole values.
std::string number_text(double value) { return base::text::format_f64(value); }
std::string debug_number(double value) { return base::text::format_f64_debug(value); }

std::optional<base::Decimal> to_decimal(double value) {
    auto d = base::Decimal::from_f64(value);
    if (!d) return std::nullopt;
    return *d;
}

/// The contract size: ctVal * ctMult (in decimal); none when either is missing or not usable
/// (a guessed multiplier would size every order wrongly).
std::optional<double> contract_size(const models::SymbolInfoResult& instrument) {
    if (!instrument.contract_value || !instrument.contract_multiplier) return std::nullopt;
    auto value = to_decimal(*instrument.contract_value);
    auto mult = to_decimal(*instrument.contract_multiplier);
    if (!value || !mult) return std::nullopt;
    auto size = value->checked_mul(*mult);
    if (!size || size->is_zero() || size->is_negative()) return std::nullopt;
    return size->to_f64();
}

/// The step of a contract count ("lotSz"; BTC-USDT-SWAP trades hundredths of a contract). A
/// record without a usable step counts whole contracts.
double lot_of(const models::SymbolInfoResult& instrument) {
    const double lot = instrument.lot_size;
    return std::isfinite(lot) && lot > 0 ? lot : 1.0;
}

/// `value` cut toward zero to `places` decimal places by the grid rule (0.3 - 0.1 to 3 places is
/// 0.2), in decimal; none when not representable.
std::optional<double> truncate_places(double value, std::uint32_t places) {
    if (!to_decimal(value) || places > 28) return std::nullopt;
    auto step = base::Decimal::from_parts(1, places, false);
    if (!step) return std::nullopt;
    auto steps = zv_core::utils::steps_on_grid(value, *step, zv_core::utils::TickRounding::TowardZero);
    if (!steps) return std::nullopt;
    auto cut = steps->checked_mul(*step);
    if (!cut) return std::nullopt;
    return cut->to_f64();
}

std::optional<double> multiply(double a, double b) {
    auto x = to_decimal(a);
    auto y = to_decimal(b);
    if (!x || !y) return std::nullopt;
    auto product = x->checked_mul(*y);
    if (!product) return std::nullopt;
    return product->to_f64();
}

std::uint8_t places_of(double value) {
    auto places = zv_core::utils::decimal_places(value);
    return places ? static_cast<std::uint8_t>(std::min<std::uint32_t>(*places, 255)) : 0;
}

// ---- answers ----------------------------------------------------------------------------------

/// How a reader's error follows the operation's prefix: "msg at line L column C", or, for the
/// option market's order, cancel and balance answers, Error("msg", line: L, column: C).
enum class ErrorForm { Display, Debug };
ErrorForm form_of(Exchange e) { return is_option_market(e) ? ErrorForm::Debug : ErrorForm::Display; }

template <class R>
Result<models::Response<R>> read_envelope(std::string_view content, std::string_view what,
                                          ErrorForm form = ErrorForm::Display) {
    auto envelope = base::json::from_str<models::Response<R>>(content);
    if (!envelope) {
        const std::string reason = form == ErrorForm::Debug ? envelope.error().debug() : envelope.error().to_string();
        return base::fail(GeneralError(ExchangeError::parsing(std::string(what) + reason)));
    }
    return std::move(*envelope);
}

GeneralError unknown_code(std::int64_t code, const std::optional<std::string>& message) {
    return GeneralError(ExchangeError(zv_core::ExchangeErrorType::Unknown, message.value_or(""), code));
}

/// The first record of a code-0 answer; an empty list is a parsing error, never a crash.
/// Only a batch may be partly refused (code 2): for a single order any other code is its error.
template <class R>
Result<R> first_record(models::Response<R>& envelope, std::string_view what) {
    if (envelope.ret_code != 0) return base::fail(unknown_code(envelope.ret_code, envelope.ret_msg));
    if (envelope.result.empty())
        return base::fail(GeneralError(ExchangeError::parsing(std::string(what) + "empty data list")));
    return std::move(envelope.result.front());
}

/// The open-orders "limit": 1 to 100, sent as given. Spot margin words its refusal with 50.
Result<base::Unit> check_limit(const std::string& value, Exchange exchange) {
    auto limit = base::text::parse_u64(value);
    if (!limit || *limit > 255)
        return base::fail(GeneralError(fmt::format("Unable to parse limit value: {}, error: {}", value,
                                                   limit ? "number too large to fit in target type"
                                                         : std::string(limit.error().message()))));
    if (*limit < 1 || *limit > 100)
        return base::fail(GeneralError(exchange == Exchange::OkxSpotMargin
                                           ? "Invalid limit request params input, must within 1 to 50!"
                                           : "Invalid limit request params input, must within 1 to 100!"));
    return base::Unit{};
}

}  // namespace

// ---- symbol information ------------------------------------------------------------------------

std::optional<double> contract_count(double quantity, double size, double lot) {
    auto q = to_decimal(quantity);
    auto s = to_decimal(size);
    auto step = to_decimal(lot);
    if (!q || !s || !step || s->is_zero() || step->is_zero()) return std::nullopt;
    // Whole lots of the quantity's own grid (a lot's worth of the base coin), by the grid rule:
    // 0.3 - 0.1 BTC in contracts of 0.01 is 20 contracts, not 19.
    auto lot_size = s->abs().checked_mul(step->abs());
    if (!lot_size) return std::nullopt;
    auto lots = zv_core::utils::steps_on_grid(quantity, *lot_size, zv_core::utils::TickRounding::TowardZero);
    if (!lots) return std::nullopt;
    if (s->is_negative() != step->is_negative()) *lots = -*lots;
    auto cut = lots->checked_mul(*step);
    if (!cut) return std::nullopt;
    return cut->to_f64();
}

base::Outcome<SymbolInfoMap> instruments_to_symbol_info(const std::vector<models::SymbolInfoResult>& instruments,
                                                        Exchange exchange) {
    SymbolInfoMap out;
    for (const models::SymbolInfoResult& record : instruments) {
        zv_core::UnifiedSymbolInfo info;
        info.exchange = exchange;
        info.tick_size = record.tick_size;
        info.price_precision = places_of(record.tick_size);
        info.min_amount = 1.0;
        if (is_spot_market(exchange)) {
            info.symbol = zv_core::CurrencyPair(record.base_currency, record.quote_currency);
            info.quantity_precision = places_of(record.lot_size);
            info.max_qty = record.max_market_size.value_or(record.max_limit_size);
            info.min_qty = record.min_size;
            info.max_amount = info.max_qty;
            // Spot margin trades the coin itself: no contract multiplier, whatever the record says.
            if (exchange == Exchange::OkxSpot) info.quanto_multiplier = record.contract_multiplier;
        } else if (is_contract_market(exchange)) {
            auto size = contract_size(record);
            if (!size || !record.max_market_size)
                return base::fail(base::Error("Instrument " + record.instrument_id +
                                              " lacks its contract value, multiplier or market-order limit"));
            if (is_option_market(exchange)) {
                auto pair = zv_core::CurrencyPair::from_symbol(record.underlying, {'-'});
                if (!pair) return base::fail(std::move(pair).error());
                info.symbol = std::move(*pair);
                auto strike = base::text::parse_f64(record.strike_price);
                auto expiry = base::text::parse_i64(record.expiry_time);
                if (!strike || !expiry)
                    return base::fail(base::Error("Invalid option terms of instrument " + record.instrument_id));
                auto delivery = zv_core::utils::datetime_from_millis(*expiry);
                if (!delivery) return base::fail(std::move(delivery).error());
                std::string type = record.option_type;
                for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                info.option_info = zv_core::UnifiedOptionInfo{
                    *strike, record.settle_currency,
                    type == "c" ? zv_core::OptionType::Call : zv_core::OptionType::Put, *delivery};
            } else if (exchange == Exchange::OkxLinear) {
                info.symbol = zv_core::CurrencyPair(record.contract_value_currency, record.settle_currency);
            } else {
                info.symbol = zv_core::CurrencyPair(record.settle_currency, record.contract_value_currency);
            }
            // The smallest step of a quantity is one lot of contracts.
            info.quantity_precision = places_of(multiply(lot_of(record), *size).value_or(lot_of(record) * *size));
            info.max_qty = multiply(*record.max_market_size, *size).value_or(*record.max_market_size * *size);
            info.min_qty = multiply(record.min_size, *size).value_or(record.min_size * *size);
            info.max_amount = *record.max_market_size;
            info.quanto_multiplier = *size;
        } else {
            return base::fail(base::Error("Unsupported exchange: " + variant_name(exchange)));
        }
        out.insert_or_assign(record.instrument_id, std::move(info));
    }
    return out;
}

// ---- construction ------------------------------------------------------------------------------

namespace {

using Instruments = models::Response<models::SymbolInfoResult>;

zv_core::client::rest::ExtraHeaders environment_headers(zv_core::Environment environment) {
    return {{std::string(environment_entry), environment_name(environment)}};
}

std::optional<Value> params_value(const QueryParams& params) {
    if (params.empty()) return std::nullopt;
    Value out = Value::object();
    for (const auto& [key, value] : params) out.push(key, Value(value));
    return out;
}

Task<Result<Instruments>> fetch_instruments(const Market& market, const std::string& base_url,
                                            const Client::RestClient& rest_client, zv_core::Environment environment,
                                            QueryParams params) {
    auto uri = build_request_uri(base_url, "/api/v5/public/instruments", params, true);
    if (!uri) co_return base::fail(GeneralError(std::move(uri).error()));
    if (is_option_market(market.exchange))
        KV_INFO(market.log_target, "Base url: {}", std::string_view(uri->buffer()));
    auto response = co_await rest_client.get<Value>(std::move(*uri), params_value(params),
                                                    environment_headers(environment), "get_symbol_info",
                                                    "Get Symbol Info");
    if (!response) co_return base::fail(GeneralError(std::move(response).error()));
    KV_DEBUG(market.log_target, "Raw response from [get_symbol_info]: {}", response->to_string());
    co_return read_envelope<models::SymbolInfoResult>(response->content, "Unable to parse symbol info result: ");
}

}  // namespace

Task<BuildResult<Client>> Client::create(const Market& market, std::string api_key, std::string api_secret,
                                           std::string api_passphrase, zv_core::Environment environment,
                                           std::optional<std::string> client_id, client::SharedCache cache,
                                           zv_core::client::rest::RestClientOptions options, SteadyClock clock) {
    // OKX has no testnet: refused before anything is read or sent.
    if (environment == zv_core::Environment::Testnet) co_return base::fail(base::Error(std::string(testnet_refusal)));
    std::string id = client_id ? std::move(*client_id) : to_string(market.api_type);
    okx::ExchangeErrorHandler handler(false, id, market.exchange);
    HeadersBuilderOkx signer(market.api_type, std::move(api_key), api_secret, std::move(api_passphrase));
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto base_url = get_host(market.api_type, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto key = cache_key(market.api_type, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto cached = cache->get(*key);
    if (!cached) co_return base::fail(std::move(cached).error());
    Instruments instruments;
    // The list the order checks read when it is not the cached one.
    std::optional<Instruments> fresh;
    if (*cached) {
        auto stored = base::json::from_str<Instruments>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        instruments = std::move(*stored);
        // The cached list may predate a newly listed pair: the spot-margin order checks run on
        // a list fetched now, so such a pair is not refused for the life of the cache entry.
        if (market.exchange == Exchange::OkxSpotMargin) {
            QueryParams params{{"instType", std::string(inst_type(market.exchange))}};
            auto fetched = co_await fetch_instruments(market, *base_url, *rest_client, environment, params);
            if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
            fresh = std::move(*fetched);
        }
    } else {
        const Exchange exchange = market.exchange;
        if (is_option_market(exchange)) {
            for (std::string_view family : option_families) {
                QueryParams params{{"instType", std::string(inst_type(exchange))}, {"instFamily", std::string(family)}};
                auto fetched = co_await fetch_instruments(market, *base_url, *rest_client, environment, params);
                if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
                if (family == option_families[0]) {
                    instruments = std::move(*fetched);
                } else {
                    for (auto& record : fetched->result) instruments.result.push_back(std::move(record));
                }
            }
        } else {
            QueryParams params{{"instType", std::string(inst_type(exchange))}};
            auto fetched = co_await fetch_instruments(market, *base_url, *rest_client, environment, params);
            if (!fetched) co_return base::fail(BuildError::of(fetched.error()));
            instruments = std::move(*fetched);
        }
        auto stored = cache->insert(*key, base::json::to_string(instruments));
        if (!stored) co_return base::fail(std::move(stored).error());
    }

    // The swap list serves both swap markets: each keeps its own contract type.
    std::vector<models::SymbolInfoResult> own;
    std::set<std::string> other_market;
    for (auto& record : instruments.result) {
        if (is_swap_market(market.exchange) && record.contract_type != contract_type(market.exchange)) {
            other_market.insert(record.instrument_id);
            continue;
        }
        own.push_back(std::move(record));
    }
    auto unified = instruments_to_symbol_info(own, market.exchange);
    if (!unified) co_return base::fail(std::move(unified).error());
    if (fresh) own = std::move(fresh->result);
    InstrumentMap symbol_info;
    for (auto& record : own) {
        std::string instrument = record.instrument_id;
        symbol_info.insert_or_assign(std::move(instrument), std::move(record));
    }
    co_return Client(market, std::move(*rest_client), std::move(*base_url), std::move(id), environment,
                     std::move(symbol_info), std::move(*unified), std::move(other_market), std::move(clock));
}

namespace {

/// The underlying family of an option id: BTC-USD of BTC-USD-240705-60000-C.
std::string option_family(const std::string& id) {
    const std::size_t first = id.find('-');
    const std::size_t second = first == std::string::npos ? std::string::npos : id.find('-', first + 1);
    return id.substr(0, second);
}

}  // namespace

Task<Result<std::optional<models::SymbolInfoResult>>> Client::look_up_instrument(const std::string& id) const {
    using Found = std::optional<models::SymbolInfoResult>;
    if (unlisted_->recently_unlisted(id)) co_return Found();
    QueryParams params{{"instType", std::string(inst_type(exchange()))}, {"instId", id}};
    // OKX lists options only by underlying family.
    if (is_option_market(exchange())) params["instFamily"] = option_family(id);
    auto fetched = co_await fetch_instruments(*market_, base_url_, rest_client_, env_, std::move(params));
    if (!fetched) co_return base::fail(std::move(fetched).error());
    for (models::SymbolInfoResult& listed : fetched->result)
        if (listed.instrument_id == id) co_return Found(std::move(listed));
    unlisted_->remember(id);
    co_return Found();
}

base::Outcome<LookedUp> Client::looked_up(const std::optional<models::SymbolInfoResult>& record) const {
    if (!record) return LookedUp{LookedUp::Kind::Unlisted};
    if (is_swap_market(exchange()) && record->contract_type != contract_type(exchange()))
        return LookedUp{LookedUp::Kind::OtherMarket};
    auto unified = instruments_to_symbol_info({*record}, exchange());
    if (!unified) return base::fail(std::move(unified).error());
    auto found = unified->find(record->instrument_id);
    if (found == unified->end()) return base::fail(base::Error("No symbol information for " + record->instrument_id));
    return LookedUp{LookedUp::Kind::Listed, std::move(found->second)};
}

std::string Client::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field_text("env", std::string(zv_core::enum_name(env_)))
        .field("symbol_info", symbol_info_)
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

Result<std::string> Client::instrument_id(const zv_core::CurrencyPair& pair,
                                          const std::optional<zv_core::ExtraParams>& extra_params) const {
    if (!is_option_market(exchange())) return pair.to_exchange_symbol(exchange());
    const auto gives_terms = [&extra_params] {
        if (!extra_params) return false;
        for (const char* key : {"option_delivery_date", "option_price", "option_type"})
            if (extra_params->contains(key)) return true;
        return false;
    };
    // An option named whole, its terms in the quote (BTC / USD-240628-60000-C): the pair okx_option
    // reports its positions under, and a run's candle topics name. Its id is its dashed form.
    if (pair.quote.find('-') != std::string::npos) {
        if (gives_terms())
            return base::fail(GeneralError(fmt::format(
                "The option is named twice: the pair {} carries its terms, so option_delivery_date, "
                "option_price and option_type must not be given too",
                pair.to_string())));
        return pair.to_exchange_symbol(exchange());
    }
    std::string delivery;
    std::string price;
    std::string type;
    if (extra_params) {
        if (auto found = extra_params->find("option_price"); found != extra_params->end()) price = found->second;
        if (auto found = extra_params->find("option_delivery_date"); found != extra_params->end()) {
            auto date = zv_core::utils::format_delivery_date(found->second, exchange());
            if (!date) return base::fail(GeneralError("Invalid option_delivery_date " + found->second + ": " +
                                                      date.error().to_string()));
            delivery = std::move(*date);
        }
        if (auto found = extra_params->find("option_type"); found != extra_params->end()) {
            std::string lower = found->second;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            type = lower == "c" || lower == "call" ? "C" : "P";
        }
    }
    zv_core::CurrencyPair option(pair.base, pair.quote + "-" + delivery + "-" + price + "-" + type);
    return option.to_exchange_symbol(exchange());
}

Task<Result<SymbolInfoMap>> Client::get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                    std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return unified_symbol_info_;
    auto id = instrument_id(*pair, extra_params);
    if (!id) co_return base::fail(std::move(id).error());
    auto found = unified_symbol_info_.find(*id);
    if (found == unified_symbol_info_.end()) co_return base::fail(GeneralError("Unable to find symbol info for " + *id));
    co_return SymbolInfoMap{*found};
}

// ---- requests ----------------------------------------------------------------------------------

namespace {

/// Sends a signed request (a GET with its parameters in the query, a POST with its body) for
/// the client's environment and logs the raw answer under the market's target.
Task<Result<RestResponse>> send(const Client& client, zv_core::client::rest::HttpMethod method, std::string_view path,
                                std::optional<QueryParams> query, std::optional<Value> body, std::string_view operation,
                                std::string description) {
    auto uri = client.build_url(path, query, query.has_value());
    if (!uri) co_return base::fail(GeneralError(std::move(uri).error()));
    auto headers = environment_headers(client.environment());
    zv_core::client::rest::RestResult response = RestResponse{};
    if (method == zv_core::client::rest::HttpMethod::Get) {
        std::optional<Value> signed_params = query ? params_value(*query) : std::nullopt;
        response = co_await client.rest_client().get<Value>(std::move(*uri), std::move(signed_params),
                                                            std::move(headers), operation, std::move(description));
    } else {
        response = co_await client.rest_client().post<Value>(std::move(*uri), std::move(body), std::move(headers),
                                                             operation, std::move(description));
    }
    if (!response) co_return base::fail(GeneralError(std::move(response).error()));
    KV_DEBUG(client.market().log_target, "Raw response from [{}]: {}", operation, response->to_string());
    co_return std::move(*response);
}

Task<Result<RestResponse>> send_get(const Client& client, std::string_view path, QueryParams query,
                                    std::string_view operation, std::string description) {
    return send(client, zv_core::client::rest::HttpMethod::Get, path, std::move(query), std::nullopt, operation,
                std::move(description));
}

Task<Result<RestResponse>> send_post(const Client& client, std::string_view path, Value body,
                                     std::string_view operation, std::string description) {
    return send(client, zv_core::client::rest::HttpMethod::Post, path, std::nullopt, std::move(body), operation,
                std::move(description));
}

template <class Request, class MakeItem>
Result<Value> batch_body(const std::vector<Request>& requests, MakeItem make_item) {
    Value::Array items;
    items.reserve(requests.size());
    for (const auto& request : requests) {
        auto item = make_item(request);
        if (!item) return base::fail(std::move(item).error());
        items.push_back(std::move(*item));
    }
    return Value(std::move(items));
}

/// The inverse market writes its numbers as number text (5), the others in debug form (5.0).
/// `minimum` is the least quantity the instrument takes, `size` that of one contract.
std::string quantity_refusal(Exchange exchange, double quantity, double size, double minimum) {
    const auto text = [exchange](double value) {
        return exchange == Exchange::OkxInverse ? number_text(value) : debug_number(value);
    };
    return fmt::format("The quantity is invalid: {}, one contract value is: {}, so quantity must be greater than: {}",
                       text(quantity), text(size), text(minimum));
}

/// A quantity of a contract market as it goes out: the contract count ("sz", a multiple of the
/// instrument's lot) and the quantity that count stands for, in the unit the client reports
/// (count x ctVal x ctMult), which is what the order reports.
struct Contracts {
    double count = 0.0;
    double quantity = 0.0;
};

/// The contracts of a quantity on a contract market, cut down to a multiple of the lot and
/// within the instrument's limits; a count of no contract is refused. An inverse placement
/// (`order_type` given) has its own two checks and texts; every other count must lie within the
/// minimum and both maximums.
Result<Contracts> checked_contracts(Exchange exchange, const models::SymbolInfoResult& instrument, double quantity,
                                    std::optional<zv_core::OrderType> order_type) {
    auto size = contract_size(instrument);
    const double lot = lot_of(instrument);
    const double max_market = instrument.max_market_size.value_or(instrument.max_limit_size);
    std::optional<double> count = size ? contract_count(quantity, *size, lot) : std::nullopt;
    const auto sent = [&] { return Contracts{*count, multiply(*count, *size).value_or(*count * *size)}; };
    if (exchange == Exchange::OkxInverse && order_type) {
        if (!count || !(*count > 0 && *count >= instrument.min_size && *count <= instrument.max_limit_size))
            return base::fail(GeneralError(fmt::format("The quantity is invalid: {}, so quantity must be greater than: {}",
                                                       number_text(count.value_or(NAN)), number_text(instrument.min_size))));
        const bool limit = order_type && order_type->kind() == zv_core::OrderType::Kind::Limit;
        if (!limit &&
            !(order_type->kind() == zv_core::OrderType::Kind::Market && *count <= max_market))
            return base::fail(GeneralError(fmt::format(
                "The market order quantity(Cont) is invalid: {}, market order quantity must smaller than {}",
                number_text(*count), number_text(max_market))));
        return sent();
    }
    if (!count || !(*count > 0 && *count >= instrument.min_size && *count <= instrument.max_limit_size &&
                    *count <= max_market)) {
        const double least = std::max(instrument.min_size, lot);
        const double one = size.value_or(instrument.contract_value.value_or(NAN));
        const double minimum = size ? multiply(least, *size).value_or(least * *size) : one;
        return base::fail(GeneralError(quantity_refusal(exchange, quantity, one, minimum)));
    }
    return sent();
}

/// A take-profit or stop-loss price against the order's side. A non-positive order price (a
/// market order's -1) leaves the judgement to OKX.
Result<base::Unit> check_protection(bool take_profit, const std::string& text, double price, zv_core::OrderSide side) {
    const std::string_view which = take_profit ? "tp" : "sl";
    auto level = base::text::parse_f64(text);
    if (!level || !std::isfinite(*level))
        return base::fail(GeneralError(fmt::format("The {} price is invalid: {}", which, text)));
    if (!(price > 0)) return base::Unit{};
    const bool sell = side == zv_core::OrderSide::Sell;
    const bool accepted = take_profit ? (sell ? price >= *level : *level >= price)
                                      : (sell ? *level > price : price > *level);
    if (!accepted) return base::fail(GeneralError(fmt::format("The {} price is invalid: {}", which, text)));
    return base::Unit{};
}

/// One exit attached to an order: its trigger, the price kind that triggers it and its order
/// price once triggered.
struct Exit {
    std::optional<std::string> trigger;
    std::optional<std::string> trigger_kind;
    std::optional<std::string> exit_price;
};

/// The take profit and stop loss of an order, sent as OKX's one attached TP/SL entry
/// ("attachAlgoOrds"). An exit without an exit price is a market order once triggered ("-1"),
/// so a price that gaps through its trigger still closes the position. A trigger kind or exit
/// price without its trigger has nothing to attach to. The exit OKX places once the order fills
/// takes the client id derived from the order's own (algo::attached_exit_client_id), where the
/// order has one.
struct Protection {
    Exit take_profit;
    Exit stop_loss;

    std::optional<Value> attached(const std::optional<zv_core::ClientOrderId>& entry_client_id) const {
        if (!take_profit.trigger && !stop_loss.trigger) return std::nullopt;
        Value entry = Value::object();
        if (entry_client_id)
            if (auto exit_id = algo::attached_exit_client_id(entry_client_id->value))
                entry.insert("attachAlgoClOrdId", Value(std::move(*exit_id)));
        const auto add = [&entry](const Exit& exit, std::string_view prefix) {
            if (!exit.trigger) return;
            const std::string p(prefix);
            entry.insert(p + "TriggerPx", Value(*exit.trigger));
            entry.insert(p + "OrdPx", Value(exit.exit_price.value_or("-1")));
            if (exit.trigger_kind) entry.insert(p + "TriggerPxType", Value(*exit.trigger_kind));
        };
        add(take_profit, "tp");
        add(stop_loss, "sl");
        Value list = Value::array();
        list.push_back(std::move(entry));
        return list;
    }
};

/// "ordType": post-only wins; a limit order's IOC and FOK are OKX's own types.
std::string order_type_text(const zv_core::OrderRequest& request, Exchange exchange) {
    if (request.post_only) return "post_only";
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit) {
        if (request.time_in_force == zv_core::TimeInForce::IOC) return "ioc";
        if (request.time_in_force == zv_core::TimeInForce::FOK) return "fok";
    }
    return zv_core::to_exchange_string(request.order_type, exchange);
}

/// An order as it goes out: its body and, on a contract market, the quantity its contract
/// count stands for (none where "sz" is not a count of the quantity's contracts).
struct OrderBody {
    Value body;
    std::optional<double> sent_quantity;
    /// A stop, placed through the algo service.
    bool algo = false;
};

/// The body alone, for a batch, whose entries report no quantity.
Result<Value> body_of(Result<OrderBody> order) {
    if (!order) return base::fail(std::move(order).error());
    return std::move(order->body);
}

Result<OrderBody> order_body(const Client& client, const zv_core::OrderRequest& request);

/// The algo body of a stop: the body of the order it becomes once triggered (a market order, or
/// a limit at the request's price), with its trigger. The market-order checks use the request's
/// price as the reference price, as for a market order; on a spot market a stop-market order's
/// is its trigger, the price it trades at once triggered: a spot-margin stop-market buy, which
/// OKX sizes in the quote coin, buys about the quantity asked there.
Result<OrderBody> stop_body(const Client& client, const zv_core::OrderRequest& request) {
    if (auto refused = client.refusal("stop_order")) return base::fail(GeneralError(*refused));
    zv_core::OrderRequest triggered = request;
    const bool stop_market = request.order_type.kind() == zv_core::OrderType::Kind::StopMarket;
    triggered.order_type = stop_market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
    if (stop_market && is_spot_market(client.exchange())) triggered.price = request.order_type.trigger_price();
    auto plain = order_body(client, triggered);
    if (!plain) return base::fail(std::move(plain).error());
    auto body = algo::stop_body(std::move(plain->body), request.order_type);
    if (!body) return base::fail(std::move(body).error());
    return OrderBody{std::move(*body), plain->sent_quantity, true};
}

/// The body of one order, or its refusal.
Result<OrderBody> order_body(const Client& client, const zv_core::OrderRequest& request) {
    const Exchange exchange = client.exchange();
    if (request.order_type.is_stop()) return stop_body(client, request);
    // OKX's place-order document (POST /api/v5/trade/order, "ordType",
    // https://www.okx.com/docs-v5/en/#order-book-trading-trade-post-place-order): "market: Market
    // order, only applicable to SPOT/MARGIN/FUTURES/SWAP"; an option trades by limit orders alone
    // (51066 "Market orders unavailable for options trading.", its error table says).
    if (is_option_market(exchange) && request.order_type.kind() == zv_core::OrderType::Kind::Market)
        return base::fail(GeneralError(variant_name(exchange) +
                                       " takes no market orders: OKX trades options by limit orders alone"));
    const bool market_buy =
        request.order_type.kind() == zv_core::OrderType::Kind::Market && request.side == zv_core::OrderSide::Buy;
    auto id = client.instrument_id(request.currency_pair, request.extra_params);
    if (!id) return base::fail(std::move(id).error());
    auto instrument = client.instruments().find(*id);
    if (instrument == client.instruments().end())
        return base::fail(GeneralError("This currency pair is invalid: " + request.currency_pair.debug()));
    const models::SymbolInfoResult& record = instrument->second;

    Value body = Value::object();
    body.insert("instId", Value(*id));
    std::optional<double> sent_quantity;
    if (is_contract_market(exchange)) {
        auto contracts = checked_contracts(exchange, record, request.quantity, request.order_type);
        if (!contracts) return base::fail(std::move(contracts).error());
        std::string size = KV_TRY(finite_number_text(contracts->count, "quantity"));
        sent_quantity = contracts->quantity;
        body.insert("sz", Value(size));
    } else {
        if (!(request.quantity >= record.min_size && request.quantity <= record.max_limit_size))
            return base::fail(GeneralError(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                                       debug_number(request.quantity), debug_number(record.min_size),
                                                       debug_number(record.max_limit_size))));
        const std::uint32_t places = places_of(record.min_size);
        auto truncated = truncate_places(request.quantity, places);
        if (!truncated)
            return base::fail(GeneralError("The quantity is invalid: " + debug_number(request.quantity)));
        std::string size = KV_TRY(finite_number_text(*truncated, "quantity"));
        if (market_buy && exchange == Exchange::OkxSpotMargin) {
            // A margin market buy is sized in the quote coin, OKX's only unit for it, at the
            // order's price or the caller's market price, on the quote coin's places (those of the
            // instrument's tick, which is in the quote coin). OKX's instrument record gives no
            // minimum quote amount, so none is held to beyond an amount of nothing.
            auto sized_at = market_buy_price(request, exchange);
            if (!sized_at) return base::fail(GeneralError(sized_at.error().message()));
            auto quote = quote_amount(request, *truncated, *sized_at, places_of(record.tick_size), 0.0, exchange);
            if (!quote) return base::fail(GeneralError(quote.error().message()));
            size = KV_TRY(finite_number_text(*quote, "quantity"));
        } else if (market_buy) {
            // A spot market buy goes out in the base coin (tgtCcy base_ccy) and needs no price.
            body.insert("tgtCcy", Value(std::string("base_ccy")));
        }
        body.insert("sz", Value(size));
    }
    if (request.client_order_id) {
        if (exchange != Exchange::OkxLinear && !is_option_market(exchange)) {
            auto valid = validate_client_order_id(request.client_order_id->value);
            if (!valid) return base::fail(GeneralError(valid.error().to_string()));
        }
        body.insert("clOrdId", Value(request.client_order_id->value));
    }
    // A spot order trades the account's own coins ("cash"); "cross" on a spot instrument is a
    // margin trade, which borrows what the account lacks. OKX takes no order without a trade
    // mode: an option order goes "cross" unless the caller names one ("tradeMode").
    if (!is_option_market(exchange))
        body.insert("tdMode", Value(std::string(exchange == Exchange::OkxSpot ? "cash" : "cross")));
    else if (!request.extra_params || !request.extra_params->contains("tradeMode"))
        body.insert("tdMode", Value(std::string("cross")));
    if (exchange == Exchange::OkxSpotMargin) {
        body.insert("ccy", Value(request.side == zv_core::OrderSide::Buy ? request.currency_pair.quote
                                                                         : request.currency_pair.base));
        body.insert("quickMgnType", Value(std::string("auto_borrow")));
    }
    if (request.order_type.kind() == zv_core::OrderType::Kind::Limit)
        body.insert("px", Value(KV_TRY(positive_price_text(request.price, "price"))));
    body.insert("side", Value(zv_core::to_exchange_string(request.side, exchange)));
    body.insert("ordType", Value(order_type_text(request, exchange)));
    // OKX's "reduceOnly" (POST /api/v5/trade/order): "Only applicable to MARGIN orders, and
    // FUTURES/SWAP orders in net mode". In long/short mode a swap order's reduce-only is its
    // "posSide" against its side (a sell of long closes); an option has no such mode, and a
    // reduce-only option order asked in hedge mode is refused before it gets here.
    if (exchange == Exchange::OkxSpotMargin || is_option_market(exchange)) {
        if (request.reduce_only) body.insert("reduceOnly", Value(true));
    } else if (is_swap_market(exchange)) {
        if (request.reduce_only && !request.hedge_mode) body.insert("reduceOnly", Value(true));
    }
    if (is_swap_market(exchange) && request.hedge_mode) {
        const bool long_side = (request.side == zv_core::OrderSide::Buy) != request.reduce_only;
        body.insert("posSide", Value(std::string(long_side ? "long" : "short")));
    }
    // The attached take profit and stop loss: their triggers, trigger kinds and exit prices.
    Protection protection;
    if (request.extra_params) {
        for (const auto& [key, value] : *request.extra_params) {
            if (key == "takeProfitPrice" || key == "stopLossPrice") {
                const bool take_profit = key == "takeProfitPrice";
                if (is_contract_market(exchange)) {
                    auto checked = check_protection(take_profit, value, request.price, request.side);
                    if (!checked) return base::fail(std::move(checked).error());
                } else {
                    KV_TRY(check_finite_text(value, take_profit ? "tp price" : "sl price"));
                }
                (take_profit ? protection.take_profit : protection.stop_loss).trigger = value;
            } else if (key == "takeProfitTriggerType") {
                protection.take_profit.trigger_kind = value;
            } else if (key == "stopLossTriggerType") {
                protection.stop_loss.trigger_kind = value;
            } else if (key == "tpOrdPx" || key == "slOrdPx") {
                const bool take_profit = key == "tpOrdPx";
                KV_TRY(check_finite_text(value, take_profit ? "tp order price" : "sl order price"));
                (take_profit ? protection.take_profit : protection.stop_loss).exit_price = value;
            } else if (key == "tgtCcy" && market_buy && exchange == Exchange::OkxSpot && value != "base_ccy") {
                return base::fail(GeneralError(fmt::format(
                    "The extra parameter \"tgtCcy\" {} is not accepted: a spot market buy goes out in the base "
                    "coin, its quantity being {}",
                    base::text::debug_quoted(value), debug_number(request.quantity))));
            } else if (key == "tgtCcy" || key == "banAmend") {
                body.insert(key, Value(value));
            } else if (key == "quickMgnType" && is_contract_market(exchange)) {
                body.insert(key, Value(value));
            } else if (key == "ccy" && (exchange == Exchange::OkxInverse || is_spot_market(exchange))) {
                body.insert(key, Value(value));
            } else if (key == "tradeMode" && is_option_market(exchange)) {
                body.insert("tdMode", Value(value));
            } else if ((key == "auto_repay" || key == "auto_borrow") && exchange == Exchange::OkxSpot) {
                body.insert("quickMgnType", Value(value));
            }
        }
    }
    if (auto attached = protection.attached(request.client_order_id))
        body.insert("attachAlgoOrds", std::move(*attached));
    return OrderBody{std::move(body), sent_quantity};
}

Result<OrderBody> amend_body(const Client& client, const zv_core::ReplaceOrderRequest& request) {
    auto id = client.instrument_id(request.currency_pair, request.extra_params);
    if (!id) return base::fail(std::move(id).error());
    auto instrument = client.instruments().find(*id);
    if (instrument == client.instruments().end())
        return base::fail(GeneralError("This currency pair is invalid: " + request.currency_pair.debug()));
    auto contracts = checked_contracts(client.exchange(), instrument->second, request.quantity, std::nullopt);
    if (!contracts) return base::fail(std::move(contracts).error());
    Value body = Value::object();
    body.insert("instId", Value(*id));
    body.insert("newSz", Value(KV_TRY(finite_number_text(contracts->count, "quantity"))));
    body.insert(std::holds_alternative<zv_core::ClientOrderId>(request.order_id) ? "clOrdId" : "ordId",
                Value(zv_core::order_id_string(request.order_id)));
    body.insert("newPx", Value(KV_TRY(finite_number_text(request.price, "price"))));
    return OrderBody{std::move(body), contracts->quantity};
}

Result<Value> cancel_body(const Client& client, const zv_core::CancelOrderRequest& request) {
    Value body = Value::object();
    body.insert(std::holds_alternative<zv_core::ClientOrderId>(request.order_id) ? "clOrdId" : "ordId",
                Value(zv_core::order_id_string(request.order_id)));
    if (!request.currency_pair) return base::fail(GeneralError("Currency pair is required"));
    auto id = client.instrument_id(*request.currency_pair, request.extra_params);
    if (!id) return base::fail(std::move(id).error());
    body.insert("instId", Value(*id));
    return body;
}

zv_core::OrderType order_type_of(const std::string& text) {
    if (text == "market") return zv_core::OrderType::market();
    if (text == "post_only") return zv_core::OrderType::limit_maker();
    return zv_core::OrderType::limit();
}

zv_core::TimeInForce time_in_force_of(const std::string& text) {
    if (text == "post_only") return zv_core::TimeInForce::PostOnly;
    if (text == "fok") return zv_core::TimeInForce::FOK;
    if (text == "ioc") return zv_core::TimeInForce::IOC;
    return zv_core::TimeInForce::GTC;
}

/// An open order's reduce-only flag: linear and option orders carry it as a flag ("true",
/// "false" or a JSON boolean; anything else fails the answer), and a hedge-mode order whose side
/// closes its "posSide" (a sell of long, a buy of short) is reduce-only whatever the flag says;
/// inverse and spot orders keep the text uninterpreted and report no flag. A refusal names the value's place in `content`, the
/// answer the record was read from, as the reader does for every other field.
Result<std::optional<bool>> reduce_only_of(const models::GetOrderResult& record, Exchange exchange,
                                           std::string_view content) {
    auto refuse = [&](base::json::Error error) {
        error.at_end_of(record.reduce_only).locate(content);
        return base::fail(GeneralError(ExchangeError::parsing("Unable to parse order: " + error.to_string())));
    };
    if (exchange == Exchange::OkxLinear || is_option_market(exchange)) {
        auto flag = zv_core::utils::deserializer::deserialize_string_or_bool(record.reduce_only);
        if (!flag) return refuse(std::move(flag).error());
        // In hedge mode a closing order carries no flag ("reduceOnly" "false"): its side
        // against its position side says it only reduces.
        return std::optional<bool>(models::only_reduces(*flag, record.side, record.position_side));
    }
    if (!record.reduce_only.is_string()) return refuse(base::json::invalid_type(record.reduce_only, "a string"));
    return std::optional<bool>();
}

Result<base::time::UtcDateTime> time_of(std::uint64_t millis, std::string_view what) {
    auto time = conversions::time_of_millis(millis);
    if (!time) return base::fail(GeneralError(fmt::format("Invalid {}: {}", what, millis)));
    return *time;
}

}  // namespace

namespace {

/// Whether a market places stops: OKX's algo service takes no option orders.
bool places_stops(Exchange e) { return !is_option_market(e); }

/// The instrument type of an order listing (plain or algo): OKX files the orders a spot
/// instrument trades on margin under MARGIN, apart from the cash spot orders.
std::string_view order_inst_type(Exchange e) { return e == Exchange::OkxSpotMargin ? "MARGIN" : inst_type(e); }

/// The pending orders (or stops) a listing finds, each with the answer it was read from.
template <class Record>
struct ListedPages {
    std::vector<std::string> contents;
    std::vector<std::pair<Record, std::size_t>> orders;
};
using AlgoPages = ListedPages<algo::AlgoOrder>;

/// The cursor of the page after one of `count` orders whose last (oldest) is `last`: OKX pages
/// to older orders by "after", a page of `page_size` (its "limit", 100 by default) being full.
pages::Next older_than(std::size_t count, std::size_t page_size, const std::string& last) {
    if (count < page_size || last.empty()) return std::nullopt;
    return last;
}

/// The page size a listing's "limit" asks for, OKX's 100 without one.
std::size_t page_size_of(const QueryParams& query) {
    if (auto limit = query.find("limit"); limit != query.end())
        if (auto size = base::text::parse_u64(limit->second); size && *size > 0) return *size;
    return algo::page_size;
}

/// Every pending algo order of each listing of `types` (each an "ordType" OKX lists on its own)
/// and `query` (its instrument filters), page after page: a full page is followed by the page of
/// the orders older than its last (so no order comes twice).
Task<Result<AlgoPages>> pending_algos(const Client& client, QueryParams query,
                                      std::vector<std::string_view> types) {
    AlgoPages out;
    for (std::string_view type : types) {
        query["ordType"] = std::string(type);
        auto read = co_await pages::every_page(
            client.exchange(), "stop order", [&](const pages::Next& cursor) -> Task<Result<pages::Next>> {
                QueryParams page_query = query;
                if (cursor) page_query["after"] = *cursor;
                auto response = co_await send_get(client, algo::pending_path, std::move(page_query), "get_open_orders",
                                                  "Get algo orders");
                if (!response) co_return base::fail(std::move(response).error());
                auto envelope = read_envelope<algo::AlgoOrder>(response->content, "Unable to parse order: ");
                if (!envelope) co_return base::fail(std::move(envelope).error());
                if (envelope->ret_code != 0) co_return base::fail(unknown_code(envelope->ret_code, envelope->ret_msg));
                const std::size_t count = envelope->result.size();
                const std::string last = count ? envelope->result.back().algo_id : std::string();
                out.contents.push_back(std::move(response->content));
                for (algo::AlgoOrder& order : envelope->result)
                    out.orders.emplace_back(std::move(order), out.contents.size() - 1);
                co_return older_than(count, algo::page_size, last);
            });
        if (!read) co_return base::fail(std::move(read).error());
    }
    co_return out;
}

/// The algo listings of a market: every algo type OKX lists for it.
std::vector<std::string_view> algo_listings(Exchange e) { return algo::pending_listings(is_swap_market(e)); }

/// Every pending plain order of `query`, page after page, as pending_algos; one page alone
/// when the query names one ("after" or "before").
Task<Result<ListedPages<models::GetOrderResult>>> pending_orders(const Client& client, QueryParams query) {
    const bool named_page = query.contains("after") || query.contains("before");
    const std::size_t page_size = page_size_of(query);
    ListedPages<models::GetOrderResult> out;
    auto read = co_await pages::every_page(
        client.exchange(), "open order", [&](const pages::Next& cursor) -> Task<Result<pages::Next>> {
            QueryParams page_query = query;
            if (cursor) page_query["after"] = *cursor;
            auto response = co_await send_get(client, "/api/v5/trade/orders-pending", std::move(page_query),
                                              "get_open_orders", "Get all order");
            if (!response) co_return base::fail(std::move(response).error());
            auto envelope = read_envelope<models::GetOrderResult>(response->content, "Unable to parse order: ");
            if (!envelope) co_return base::fail(std::move(envelope).error());
            if (envelope->ret_code != 0) co_return base::fail(unknown_code(envelope->ret_code, envelope->ret_msg));
            const std::size_t count = envelope->result.size();
            const std::string last = count ? envelope->result.back().order_id : std::string();
            out.contents.push_back(std::move(response->content));
            for (models::GetOrderResult& order : envelope->result)
                out.orders.emplace_back(std::move(order), out.contents.size() - 1);
            if (named_page) co_return pages::Next{};
            co_return older_than(count, page_size, last);
        });
    if (!read) co_return base::fail(std::move(read).error());
    co_return out;
}

bool is_unknown_order(const GeneralError& error);
bool is_unknown_order_entry(const Value& verdict);

/// The refused entries of a cancel answer (code 2, partly taken: each entry's "sCode"), as
/// one error naming each; none when every entry was taken or is gone already (filled or
/// cancelled since the listing). Codes other than 0 and 2 have already failed the request.

std::optional<GeneralError> refused_entries(std::string_view content, std::string_view id_key) {
    auto parsed = base::json::parse(content);
    if (!parsed) return GeneralError(ExchangeError::parsing("Unable to parse cancel order: " + parsed.error().to_string()));
    const Value* data = parsed->find("data");
    if (data == nullptr || !data->is_array()) return std::nullopt;
    std::vector<std::string> refused;
    for (const Value& entry : data->elements()) {
        const std::string code = batch_entries::member_text(entry, "sCode");
        if (code.empty() || code == "0") continue;
        // An order that filled or went between the listing and the cancel is no longer open.
        if (is_unknown_order_entry(entry)) continue;
        refused.push_back(fmt::format("{}={} sCode={} sMsg={}", id_key, batch_entries::member_text(entry, id_key), code,
                                      batch_entries::member_text(entry, "sMsg")));
    }
    if (refused.empty()) return std::nullopt;
    return GeneralError(fmt::format("Unable to cancel every order: {}", fmt::join(refused, "; ")));
}

/// `error`, of a cancel request sent for the orders `ids` (by `id_key`), naming them:
/// "Unable to cancel <id_key>=<id>, ...: <message>", its kind and code kept. OKX answers a batch
/// whose every entry failed with code "1" and the first entry's verdict alone as its error.
GeneralError naming_orders(GeneralError error, std::string_view id_key, const std::vector<std::string>& ids) {
    std::vector<std::string> named;
    for (const std::string& id : ids) named.push_back(fmt::format("{}={}", id_key, id));
    const std::string lead = fmt::format("Unable to cancel {}: ", fmt::join(named, ", "));
    if (const ExchangeError* exchange = error.exchange_error()) {
        ExchangeError named_error = *exchange;
        named_error.message = lead + named_error.message;
        return GeneralError(std::move(named_error));
    }
    return GeneralError(lead + error.to_string());
}

/// Sends `cancels` to `path` in requests of at most `chunk`; the first failure ends it, naming
/// the orders its request was for.
Task<Result<base::Unit>> cancel_in_chunks(const Client& client, std::string_view path, Value::Array cancels,
                                          std::size_t chunk, std::string_view id_key) {
    for (std::size_t from = 0; from < cancels.size(); from += chunk) {
        Value::Array part(std::make_move_iterator(cancels.begin() + from),
                          std::make_move_iterator(cancels.begin() + std::min(cancels.size(), from + chunk)));
        std::vector<std::string> ids;
        for (const Value& entry : part) ids.push_back(batch_entries::member_text(entry, id_key));
        const bool lone = part.size() == 1;
        auto response = co_await send_post(client, path, Value(std::move(part)), "cancel_all_orders", "Cancel all orders");
        if (!response) {
            GeneralError error(std::move(response).error());
            // A lone order that filled or went since the listing is no longer open: nothing to cancel.
            if (lone && is_unknown_order(error)) continue;
            co_return base::fail(naming_orders(std::move(error), id_key, ids));
        }
        if (auto refused = refused_entries(response->content, id_key)) co_return base::fail(std::move(*refused));
    }
    co_return base::Unit{};
}

/// OKX's answer to a cancel of an order it does not hold (or no longer holds).
bool is_unknown_order(const GeneralError& error) {
    const ExchangeError* exchange = error.exchange_error();
    return exchange != nullptr && exchange->code && (*exchange->code == 51400 || *exchange->code == 51603);
}

/// The same verdict on one refused entry of a batch answer (its "sCode", "code" once read).
bool is_unknown_order_entry(const Value& verdict) {
    std::string code = batch_entries::member_text(verdict, "sCode");
    if (code.empty()) code = batch_entries::member_text(verdict, "code");
    return code == "51400" || code == "51603";
}

/// The records OKX answers a look-up of one order at `path` by `query` with; none when it holds no
/// such order.
template <class Record>
Task<Result<std::optional<std::vector<Record>>>> order_records(const Client& client, std::string_view path,
                                                              QueryParams query, std::string_view operation,
                                                              std::string description) {
    using Found = std::optional<std::vector<Record>>;
    auto response = co_await send_get(client, path, std::move(query), operation, std::move(description));
    if (!response) {
        GeneralError error(std::move(response).error());
        if (is_unknown_order(error)) co_return Found();
        co_return base::fail(std::move(error));
    }
    auto envelope = read_envelope<Record>(response->content, "Unable to parse order: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    if (envelope->ret_code != 0) co_return base::fail(unknown_code(envelope->ret_code, envelope->ret_msg));
    co_return Found(std::move(envelope->result));
}

/// The stop `order_id` names (by "algoId", or by "algoClOrdId" for a client id), whatever its
/// state; none when the algo service does not know it. An exchange id that is not a number names
/// no algo order and is not asked about.
Task<Result<std::optional<algo::AlgoOrder>>> look_up_stop(const Client& client, const zv_core::OrderId& order_id) {
    using Found = std::optional<algo::AlgoOrder>;
    const std::string id = zv_core::order_id_string(order_id);
    const bool by_client_id = std::holds_alternative<zv_core::ClientOrderId>(order_id);
    if (id.empty()) co_return Found();
    if (!by_client_id && !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        co_return Found();
    QueryParams query;
    query[by_client_id ? "algoClOrdId" : "algoId"] = id;
    auto records = co_await order_records<algo::AlgoOrder>(client, algo::details_path, std::move(query), "cancel_order",
                                                           "Get algo order details");
    if (!records) co_return base::fail(std::move(records).error());
    if (!*records) co_return Found();
    for (algo::AlgoOrder& order : **records)
        if ((by_client_id ? order.algo_client_id : order.algo_id) == id) co_return Found(std::move(order));
    co_return Found();
}

/// Whether a placement that failed with `error` may have been placed all the same: the shared
/// rules, and OKX's own codes.
bool outcome_unknown(const GeneralError& error) {
    if (placement_fate::outcome_unknown(error)) return true;
    const zv_core::ExchangeError* exchange = error.exchange_error();
    return exchange != nullptr && conversions::okx_fate_unknown_code(exchange->code);
}

/// An entry's refusal by the code and message of one answer entry ("sCode", "sMsg").
GeneralError entry_error(const std::string& s_code, const std::string& s_msg) {
    auto code = base::text::parse_i64(s_code);
    return GeneralError(ExchangeError(zv_core::ExchangeErrorType::Unknown, s_msg,
                                      code ? std::optional<std::int64_t>(*code) : std::nullopt));
}

/// Cancels pending stops in the algo service, ten a request (cancel-algos takes a list): one
/// verdict per stop, in order. A request that fails gives each of its stops that failure (a
/// single refused stop its own code); an answer that names no entry for a stop, a parsing error.
Task<std::vector<Result<algo::CancelAck>>> cancel_pending_stops(const Client& client,
                                                                std::vector<algo::AlgoOrder> orders,
                                                                std::string_view operation) {
    std::vector<Result<algo::CancelAck>> out;
    out.reserve(orders.size());
    for (std::size_t from = 0; from < orders.size(); from += algo::cancel_chunk) {
        const std::size_t to = std::min(orders.size(), from + algo::cancel_chunk);
        Value cancels = Value::array();
        for (std::size_t i = from; i < to; ++i) {
            Value entry = Value::object();
            entry.insert("instId", Value(orders[i].instrument_id));
            entry.insert("algoId", Value(orders[i].algo_id));
            cancels.push_back(std::move(entry));
        }
        auto response = co_await send_post(client, algo::cancel_path, std::move(cancels), operation, "Cancel algo order");
        std::optional<GeneralError> failed;
        std::vector<algo::CancelAck> answered;
        if (!response) {
            failed = std::move(response).error();
        } else {
            auto envelope = read_envelope<algo::CancelAck>(response->content, "Unable to parse cancel order: ",
                                                           form_of(client.exchange()));
            if (!envelope) failed = std::move(envelope).error();
            else answered = std::move(envelope->result);
        }
        for (std::size_t i = from; i < to; ++i) {
            const algo::AlgoOrder& order = orders[i];
            if (failed) {
                out.push_back(base::fail(*failed));
                continue;
            }
            auto found = std::find_if(answered.begin(), answered.end(),
                                      [&](const algo::CancelAck& ack) { return ack.algo_id == order.algo_id; });
            if (found == answered.end()) {
                out.push_back(base::fail(GeneralError(ExchangeError::parsing(
                    "Unable to parse cancel order: the answer has no entry for algo order " + order.algo_id))));
                continue;
            }
            if (!found->s_code.empty() && found->s_code != "0") {
                out.push_back(base::fail(entry_error(found->s_code, found->s_msg)));
                continue;
            }
            algo::CancelAck ack = *found;
            // The answer names the algo id; the client id is the stop's own.
            if (ack.algo_client_id.empty()) ack.algo_client_id = order.algo_client_id;
            out.push_back(std::move(ack));
        }
    }
    co_return out;
}

/// Cancels one order of the order book by its id (POST "/api/v5/trade/cancel-order").
Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> cancel_in_book(const Client& client,
                                                                              std::string instrument,
                                                                              zv_core::OrderId order_id) {
    Value body = Value::object();
    body.insert(std::holds_alternative<zv_core::ClientOrderId>(order_id) ? "clOrdId" : "ordId",
                Value(zv_core::order_id_string(order_id)));
    body.insert("instId", Value(std::move(instrument)));
    auto response =
        co_await send_post(client, "/api/v5/trade/cancel-order", std::move(body), "cancel_order", "Cancel order");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::CancelOrderResult>(response->content, "Unable to parse cancel order: ",
                                                             form_of(client.exchange()));
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto record = first_record(*envelope, "Unable to parse cancel order: ");
    if (!record) co_return base::fail(std::move(record).error());
    co_return conversions::okx_order_ids(std::move(*record), client.exchange());
}

/// A placed order: its ids from the exchange, the rest from the request; its quantity what the
/// exchange was asked for (a contract count cut to the lot may be less than asked).
zv_core::UnifiedOrder<models::CreateOrderResult> placed_order(const Client& client, models::CreateOrderResult ids,
                                                              const zv_core::OrderRequest& request,
                                                              std::optional<double> sent_quantity) {
    const Exchange exchange = client.exchange();
    auto order = conversions::okx_order_ids(std::move(ids), exchange);
    order.symbol = request.currency_pair.join('/');
    if (is_option_market(exchange)) order.symbol = *client.instrument_id(request.currency_pair, request.extra_params);
    order.time_in_force = request.time_in_force;
    order.side = request.side;
    order.order_type = request.order_type;
    order.price = request.price;
    order.quantity = sent_quantity.value_or(request.quantity);
    if (exchange == Exchange::OkxLinear || is_option_market(exchange)) order.is_reduce_only = request.reduce_only;
    return order;
}

}  // namespace

// ---- orders ------------------------------------------------------------------------------------

Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(zv_core::OrderRequest request) const {
    std::string description = "Place order for " + request.debug();
    auto body = order_body(*this, request);
    if (!body) co_return base::fail(std::move(body).error());
    const std::optional<double> sent_quantity = body->sent_quantity;
    std::optional<models::CreateOrderResult> acknowledged;
    note_placed(request, body->algo);
    if (body->algo) {
        // A stop: OKX takes it only through its algo service.
        auto response = co_await send_post(*this, algo::place_path, std::move(body->body), "place_order",
                                           std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope =
            read_envelope<algo::PlacementAck>(response->content, "Unable to parse order: ", form_of(exchange()));
        if (!envelope) co_return base::fail(std::move(envelope).error());
        auto record = first_record(*envelope, "Unable to parse order: ");
        if (!record) co_return base::fail(std::move(record).error());
        acknowledged = algo::to_create_result(*record);
    } else {
        auto response = co_await send_post(*this, "/api/v5/trade/order", std::move(body->body), "place_order",
                                           std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        auto envelope =
            read_envelope<models::CreateOrderResult>(response->content, "Unable to parse order: ", form_of(exchange()));
        if (!envelope) co_return base::fail(std::move(envelope).error());
        auto record = first_record(*envelope, "Unable to parse order: ");
        if (!record) co_return base::fail(std::move(record).error());
        acknowledged = std::move(*record);
    }

    co_return placed_order(*this, std::move(*acknowledged), request, sent_quantity);
}

bool Client::outcome_unknown(const GeneralError& error) { return rest::outcome_unknown(error); }

namespace {

/// The order OKX holds as `held_size` contracts (or coins) on `held_side`, as the placement's
/// terms put it: the request's quantity when it holds the very size the placement sent, else
/// that size in the request's unit, as the sent size stood for the quantity reported.
void held_as_sent(zv_core::UnifiedOrder<models::CreateOrderResult>& order, const zv_core::OrderRequest& request,
                  const Value& sent, double held_size, zv_core::OrderSide held_side) {
    order.side = held_side;
    auto sent_size = base::text::parse_f64(batch_entries::member_text(sent, "sz"));
    if (!sent_size || *sent_size <= 0 || !order.quantity) return;
    if (held_size != *sent_size) order.quantity = held_size * (*order.quantity / *sent_size);
    else order.quantity = request.quantity;
}

/// When OKX created an order whose record gives `c_time` ("cTime", milliseconds as text); none
/// when it gives none.
std::optional<base::time::UtcDateTime> created_of(std::string_view c_time) {
    auto millis = base::text::parse_i64(c_time);
    if (!millis) return std::nullopt;
    return placement_fate::created_at_millis(*millis);
}

}  // namespace

Task<Result<std::optional<placement_fate::Held<models::CreateOrderResult>>>> Client::find_placed(
    zv_core::OrderRequest request) const {
    using Found = std::optional<placement_fate::Held<models::CreateOrderResult>>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    // The body the placement sent: its instrument, its service and the quantity it asked for.
    auto body = order_body(*this, request);
    if (!body) co_return base::fail(std::move(body).error());
    if (body->algo) {
        zv_core::OrderId by_client = *request.client_order_id;
        auto found = co_await look_up_stop(*this, by_client);
        if (!found) co_return base::fail(std::move(found).error());
        if (!*found) co_return Found();
        auto order = placed_order(*this, algo::to_create_result(algo::placed_as(**found)), request, body->sent_quantity);
        held_as_sent(order, request, body->body, (*found)->size, (*found)->side);
        // Whether it only reduces, as the stop's record says, where OKX reads the flag (the
        // contracts; the option markets place no stops): a plain order's rule over the stop's own
        // fields, so that a reduce-only stop is never taken for one that may open, nor the other way.
        if (exchange() == Exchange::OkxLinear) {
            models::GetOrderResult flags;
            flags.reduce_only = (*found)->reduce_only;
            flags.position_side = (*found)->position_side;
            flags.side = (*found)->side;
            auto reduce_only = reduce_only_of(flags, exchange(), "");
            if (!reduce_only) co_return base::fail(std::move(reduce_only).error());
            order.is_reduce_only = *reduce_only;
        }
        co_return Found(placement_fate::Held<models::CreateOrderResult>{std::move(order), created_of((*found)->create_time)});
    }
    QueryParams query;
    query["instId"] = batch_entries::member_text(body->body, "instId");
    query["clOrdId"] = client_id;
    auto records = co_await order_records<models::GetOrderResult>(*this, "/api/v5/trade/order", std::move(query),
                                                                  "place_order", "Get order details");
    if (!records) co_return base::fail(std::move(records).error());
    if (!*records) co_return Found();
    for (models::GetOrderResult& record : **records) {
        if (record.order_link_id != client_id) continue;
        // The order a triggered stop placed may carry the stop's client id ("algoId" names the
        // stop): it is the stop's, which a plain placement never claims.
        if (!record.algo_id.empty())
            co_return base::fail(GeneralError(fmt::format(
                "{}: order {} under client id \"{}\" was placed by stop {} once it triggered, not by a plain order's "
                "placement",
                zv_core::enum_name(exchange()), record.order_id, client_id, record.algo_id)));
        auto order = placed_order(*this,
                                  models::CreateOrderResult{record.order_id, record.order_link_id, std::nullopt,
                                                            std::nullopt, std::nullopt},
                                  request, body->sent_quantity);
        // What OKX holds, where it can say otherwise than the request: a market order for a
        // priced one, how a priced one rests (post-only, IOC, FOK), another price.
        held_as_sent(order, request, body->body, record.size, record.side);
        if (record.order_type == "market") order.order_type = zv_core::OrderType::market();
        if (record.order_type == "post_only") order.order_type = zv_core::OrderType::limit_maker();
        if (!order.order_type || order.order_type->kind() != zv_core::OrderType::Kind::Market)
            order.time_in_force = time_in_force_of(record.order_type);
        if (record.price && *record.price > 0) order.price = record.price;
        // Whether it only reduces, as the record says where OKX reads the flag: a reduce-only
        // exit is never taken for an earlier order that opened a position, nor the other way.
        auto reduce_only = reduce_only_of(record, exchange(), "");
        if (!reduce_only) co_return base::fail(std::move(reduce_only).error());
        order.is_reduce_only = *reduce_only;
        co_return Found(placement_fate::Held<models::CreateOrderResult>{std::move(order), created_of(record.create_time)});
    }
    co_return Found();
}

Task<Result<std::optional<Client::HeldRecord>>> Client::find_record(zv_core::OrderRequest request) const {
    using Found = std::optional<HeldRecord>;
    if (!request.client_order_id || request.client_order_id->value.empty()) co_return Found();
    const std::string client_id = request.client_order_id->value;
    const zv_core::OrderType::Kind kind = request.order_type.kind();
    if (kind == zv_core::OrderType::Kind::StopMarket || kind == zv_core::OrderType::Kind::StopLimit) {
        zv_core::OrderId by_client = *request.client_order_id;
        auto found = co_await look_up_stop(*this, by_client);
        if (!found) co_return base::fail(std::move(found).error());
        if (!*found) co_return Found();
        // Once triggered, what it does is the plain order's it placed: that order is looked up too.
        const std::optional<std::string> placed_id = algo::triggered_order_id(**found);
        if (!placed_id) co_return Found(HeldRecord(std::move(**found)));
        QueryParams query;
        query["instId"] = (*found)->instrument_id;
        query["ordId"] = *placed_id;
        auto records = co_await order_records<models::GetOrderResult>(*this, "/api/v5/trade/order", std::move(query),
                                                                      "get_order_update", "Get order details");
        if (!records) co_return base::fail(std::move(records).error());
        if (*records)
            for (models::GetOrderResult& record : **records)
                if (record.order_id == *placed_id)
                    co_return Found(HeldRecord(TriggeredStop{std::move(**found), std::move(record)}));
        // Not in the order book yet: the stop as it is, triggered.
        co_return Found(HeldRecord(std::move(**found)));
    }
    // OKX finds an order by client id only within its instrument: an option that the pair does
    // not name whole (nor its terms) is the one this client placed it on, else none is known and
    // a look-up there would find nothing.
    std::optional<std::string> placed_on;
    if (is_option_market(exchange()) && request.currency_pair.quote.find('-') == std::string::npos &&
        !request.extra_params) {
        placed_on = options_placed_->instrument(client_id);
        if (!placed_on)
            co_return base::fail(GeneralError(fmt::format(
                "{}: the order with client id \"{}\" is looked up within its option, which the pair {} does not name "
                "and which it was not placed on by this client (name it whole, as BTC / USD-240628-60000-C)",
                zv_core::enum_name(exchange()), client_id, request.currency_pair.to_string())));
    }
    auto id = placed_on ? Result<std::string>(std::move(*placed_on))
                        : instrument_id(request.currency_pair, request.extra_params);
    if (!id) co_return base::fail(std::move(id).error());
    QueryParams query;
    query["instId"] = std::move(*id);
    query["clOrdId"] = client_id;
    auto records = co_await order_records<models::GetOrderResult>(*this, "/api/v5/trade/order", std::move(query),
                                                                  "get_order_update", "Get order details");
    if (!records) co_return base::fail(std::move(records).error());
    if (!*records) co_return Found();
    for (models::GetOrderResult& record : **records) {
        if (record.order_link_id != client_id) continue;
        if (record.algo_id.empty()) co_return Found(HeldRecord(std::move(record)));
        // The order a triggered stop placed, which may carry the stop's client id: its updates
        // are the stop's, as the stream reports them, so the stop is looked up with it.
        auto stop = co_await look_up_stop(*this, zv_core::ExchangeOrderId(record.algo_id));
        if (!stop) co_return base::fail(std::move(stop).error());
        if (!*stop)
            co_return base::fail(GeneralError(fmt::format(
                "{}: order {} under client id \"{}\" was placed by stop {}, which the algo service does not hold",
                zv_core::enum_name(exchange()), record.order_id, client_id, record.algo_id)));
        co_return Found(HeldRecord(TriggeredStop{std::move(**stop), std::move(record)}));
    }
    co_return Found();
}

Result<zv_core::UnifiedOrderUpdate> Client::order_update_of(const zv_core::CurrencyPair& pair,
                                                            const HeldRecord& found) const {
    const std::string& instrument = std::visit(
        [](const auto& record) -> const std::string& {
            if constexpr (requires { record.stop; })
                return record.stop.instrument_id;
            else
                return record.instrument_id;
        },
        found);
    auto listed = unified_symbol_info_.find(instrument);
    if (listed == unified_symbol_info_.end())
        return base::fail(GeneralError(fmt::format("{}: instrument {} of the order found is not one of its instruments",
                                                   variant_name(exchange()), instrument)));
    const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo> symbols{{pair, listed->second}};
    ws::StreamInstrumentMap instruments = ws::stream_instruments(exchange(), symbols);
    // The stream knows the instrument under OKX's id, whatever spelling the pair's own id takes.
    if (!instruments.contains(instrument) && instruments.size() == 1) {
        auto only = instruments.extract(instruments.begin());
        only.key() = instrument;
        instruments.insert(std::move(only));
    }
    const ws::OrderUpdateReader reader(exchange(), std::move(instruments));
    // The record of GET /api/v5/trade/order carries the members of an "orders" push.
    const auto pushed = [&reader](const models::GetOrderResult* record) {
        ws::OrderPush push;
        push.instrument_id = record->instrument_id;
        push.order_id = record->order_id;
        push.client_order_id = record->order_link_id;
        push.price = record->price ? fmt::format("{}", *record->price) : std::string();
        push.size = record->size;
        push.target_currency = record->target_currency;
        push.filled = base::text::parse_f64(record->accumulated_filled_size).value_or(0.0);
        push.average_price = record->average_price;
        push.order_type = record->order_type;
        push.side = record->side;
        push.position_side = record->position_side;
        push.state = record->state;
        push.reduce_only = record->reduce_only.is_null() ? Value(std::string("false")) : record->reduce_only;
        push.create_time = record->create_time;
        push.update_time = record->update_time;
        return reader.order_update(push);
    };
    base::Outcome<std::optional<zv_core::UnifiedOrderUpdate>> update = std::optional<zv_core::UnifiedOrderUpdate>();
    if (const auto* record = std::get_if<models::GetOrderResult>(&found)) {
        update = pushed(record);
    } else if (const auto* stop = std::get_if<algo::AlgoOrder>(&found)) {
        update = reader.stop_update(*stop);
    } else {
        const auto& triggered = std::get<TriggeredStop>(found);
        auto own = reader.stop_update(triggered.stop);
        if (!own) return base::fail(GeneralError(own.error().message()));
        update = pushed(&triggered.placed);
        if (update && *update && *own) {
            const TriggeredLinks::Stop linked{triggered.stop.algo_id, triggered.stop.algo_client_id, (**own).order_type};
            **update = TriggeredLinks::under_stop(std::move(**update), linked);
        } else if (update && *update) {
            update = std::optional<zv_core::UnifiedOrderUpdate>();
        }
    }
    if (!update) return base::fail(GeneralError(update.error().message()));
    if (!*update)
        return base::fail(GeneralError(fmt::format("{}: the order found on {} is of no kind its order stream reports",
                                                   variant_name(exchange()), instrument)));
    return std::move(**update);
}

namespace {

using BatchOrders = std::vector<zv_core::UnifiedOrder<base::json::Value>>;

std::string batch_symbol_of(const zv_core::OrderRequest& request) {
    return conversions::okx_batch_symbol(request.currency_pair);
}

/// A refused entry of a batch, with the exchange's verdict.
zv_core::UnifiedOrder<Value> refused_batch_entry(Value verdict, const zv_core::OrderRequest& request, Exchange exchange) {
    return batch_entries::refused_entry(std::move(verdict), &request, exchange, conversions::okx_batch_symbol);
}

/// A placed stop as a batch entry: its ids, the acknowledgement in written form as orig.
zv_core::UnifiedOrder<Value> placed_stop_entry(const algo::PlacementAck& ack, Exchange exchange) {
    return batch_entries::with_written_orig(conversions::okx_order_ids(algo::to_create_result(ack), exchange));
}

/// Places one stop of a batch through the algo service and gives its entry: the placed stop, the
/// exchange's refusal, or, when the outcome is unknown (no answer, a 5xx, an answer that does not
/// read, OKX's own codes of unknown_fate::okx), the stop found under its client id when it is
/// that placement (placement_fate::placement_found, within the look-up's bound), else an entry
/// of unknown fate, never a refused one.
Task<zv_core::UnifiedOrder<Value>> place_stop_entry(const Client& client, Value body,
                                                   const zv_core::OrderRequest& request, std::string description) {
    const Exchange exchange = client.exchange();
    const base::time::UtcDateTime sent = base::time::now();
    std::optional<GeneralError> failed;
    auto response = co_await send_post(client, algo::place_path, std::move(body), "place_batch_order",
                                       std::move(description));
    if (response) {
        auto envelope = read_envelope<algo::PlacementAck>(response->content, "Unable to parse order: ", form_of(exchange));
        if (!envelope) {
            failed = std::move(envelope).error();
        } else {
            auto record = first_record(*envelope, "Unable to parse order: ");
            if (!record) {
                failed = std::move(record).error();
            } else if (!record->s_code.empty() && record->s_code != "0") {
                failed = entry_error(record->s_code, record->s_msg);
            } else {
                co_return placed_stop_entry(*record, exchange);
            }
        }
    } else {
        failed = std::move(response).error();
    }
    if (!outcome_unknown(*failed))
        co_return refused_batch_entry(placement_fate::refusal_verdict(*failed), request, exchange);
    if (!request.client_order_id || request.client_order_id->value.empty())
        co_return placement_fate::unknown_entry(*failed, request, exchange, batch_symbol_of(request));
    auto looking = placement_fate::placement_found(client, exchange, request, *failed, sent,
                                                   placement_fate::look_up_bound(client));
    auto found = co_await std::move(looking);
    if (!found) co_return placement_fate::unknown_entry(found.error(), request, exchange, batch_symbol_of(request));
    co_return std::move(*found);
}

}  // namespace

Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> Client::place_batch_order(
    std::vector<zv_core::OrderRequest> requests) const {
    std::string description = "Place order for " + debug_list(requests);
    // Every entry is checked before anything is sent: a refused one sends nothing.
    std::vector<OrderBody> bodies;
    bodies.reserve(requests.size());
    for (const zv_core::OrderRequest& request : requests) {
        auto body = order_body(*this, request);
        if (!body) co_return base::fail(std::move(body).error());
        bodies.push_back(std::move(*body));
    }
    for (std::size_t i = 0; i < requests.size(); ++i) note_placed(requests[i], bodies[i].algo);
    // OKX's batch takes plain orders only, and it has no batch of algo orders: the plain entries
    // go in one batch, each stop to the algo service on its own, the entries in request order.
    std::vector<zv_core::OrderRequest> plain_requests;
    Value::Array plain_items;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (bodies[i].algo) continue;
        plain_requests.push_back(requests[i]);
        plain_items.push_back(std::move(bodies[i].body));
    }
    const bool has_stops = plain_requests.size() != requests.size();
    BatchOrders plain_entries;
    if (!plain_items.empty() || !has_stops) {
        const base::time::UtcDateTime sent = base::time::now();
        auto response = co_await send_post(*this, "/api/v5/trade/batch-orders", Value(std::move(plain_items)),
                                           "place_batch_order", description);
        if (!response) {
            GeneralError error(std::move(response).error());
            // A batch that was all is looked up as a whole by the unified interface
            // (placement_fate::settled_batch).
            if (!has_stops) co_return base::fail(std::move(error));
            // Nothing else is sent after a batch that may have been placed: its plain entries are
            // looked up by their client ids, its stops reported unsent.
            if (outcome_unknown(error)) {
                std::vector<bool> held_back;
                for (const OrderBody& body : bodies) held_back.push_back(body.algo);
                co_return co_await placement_fate::held_back_after_unknown_fate(
                    *this, exchange(), requests, held_back, std::move(error), sent, conversions::okx_batch_symbol);
            }
            // Every plain entry refused: the stops are entries of their own all the same.
            for (const zv_core::OrderRequest& request : plain_requests)
                plain_entries.push_back(refused_batch_entry(placement_fate::refusal_verdict(error), request, exchange()));
        } else {
            auto envelope = read_envelope<base::json::Value>(response->content, "Unable to parse order: ",
                                                             form_of(exchange()));
            if (!envelope) co_return base::fail(std::move(envelope).error());
            plain_entries = conversions::okx_batch_orders<models::CreateBatchOrderResult>(envelope->result,
                                                                                          plain_requests, exchange());
        }
    }
    if (!has_stops) co_return plain_entries;
    BatchOrders out;
    out.reserve(requests.size() + plain_entries.size() - plain_requests.size());
    std::size_t next_plain = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!bodies[i].algo) {
            out.push_back(std::move(plain_entries[next_plain++]));
            continue;
        }
        std::string stop_description = "Place order for " + requests[i].debug();
        out.push_back(co_await place_stop_entry(*this, std::move(bodies[i].body), requests[i], std::move(stop_description)));
    }
    // Entries the batch answer gave beyond its requests keep their place after the others.
    for (; next_plain < plain_entries.size(); ++next_plain) out.push_back(std::move(plain_entries[next_plain]));
    co_return out;
}

Task<Result<zv_core::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    zv_core::ReplaceOrderRequest request) const {
    if (auto refused = refusal("replace_order")) co_return base::fail(GeneralError(*refused));
    std::string description = "Replace order for " + request.debug();
    auto body = amend_body(*this, request);
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/api/v5/trade/amend-order", std::move(body->body), "replace_order",
                                       std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_envelope<models::ReplaceOrderResult>(response->content, "Unable to parse order: ", form_of(exchange()));
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto record = first_record(*envelope, "Unable to parse order: ");
    if (!record) co_return base::fail(std::move(record).error());
    // OKX acknowledges the amendment request; what the order holds comes later, on its order
    // channel: the answer names the order, not its new price and quantity.
    auto order = conversions::okx_order_ids(std::move(*record), exchange());
    order.symbol = request.currency_pair.join('/');
    co_return order;
}

Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> Client::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest> requests) const {
    if (auto refused = refusal("replace_batch_order")) co_return base::fail(GeneralError(*refused));
    std::string description = "Replace batch order for " + debug_list(requests);
    auto body = batch_body(requests, [this](const auto& request) { return body_of(amend_body(*this, request)); });
    if (!body) co_return base::fail(std::move(body).error());
    auto response = co_await send_post(*this, "/api/v5/trade/amend-batch-orders", std::move(*body),
                                       "replace_batch_order", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_envelope<base::json::Value>(response->content, "Unable to parse order: ",
                                                       form_of(exchange()));
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return conversions::okx_batch_orders<models::ReplaceBatchOrderResult>(envelope->result, requests, exchange());
}

namespace {

using CancelResult = Result<zv_core::UnifiedOrder<models::CancelOrderResult>>;

/// The open stops of `instrument` that `order_ids` name, cancelled: a pending one in the algo
/// service (all of them in one cancel-algos list, ten a request), a triggered one as the plain
/// order it placed, its answer under the stop's ids. For each id its cancel's result, or none
/// when the algo service holds no open stop of that id (not known, of another instrument,
/// cancelled, failed or done); a look-up that fails is that id's result.
Task<std::vector<std::optional<CancelResult>>> cancel_open_stops(const Client& client,
                                                                 const std::vector<std::string>& instruments,
                                                                 const std::vector<zv_core::OrderId>& order_ids,
                                                                 std::string_view operation) {
    std::vector<std::optional<CancelResult>> out(order_ids.size());
    std::vector<algo::AlgoOrder> pending;
    std::vector<std::size_t> pending_of;
    for (std::size_t i = 0; i < order_ids.size(); ++i) {
        auto found = co_await look_up_stop(client, order_ids[i]);
        if (!found) {
            out[i] = CancelResult(base::fail(std::move(found).error()));
            continue;
        }
        if (!*found || (*found)->instrument_id != instruments[i]) continue;
        algo::AlgoOrder& order = **found;
        if (algo::is_pending(order)) {
            pending.push_back(std::move(order));
            pending_of.push_back(i);
            continue;
        }
        auto became = algo::triggered_order_id(order);
        if (!became) continue;
        // Triggered: the stop lives on as the plain order it placed, which is what is cancelled;
        // the answer names the stop, as the caller did.
        zv_core::OrderId placed = zv_core::ExchangeOrderId(*became);
        auto cancelled = co_await cancel_in_book(client, instruments[i], std::move(placed));
        if (cancelled) {
            cancelled->exchange_order_id = zv_core::ExchangeOrderId(order.algo_id);
            cancelled->client_order_id = zv_core::ClientOrderId(order.algo_client_id);
        }
        out[i] = std::move(cancelled);
    }
    auto verdicts = co_await cancel_pending_stops(client, std::move(pending), operation);
    for (std::size_t k = 0; k < verdicts.size(); ++k) {
        if (!verdicts[k]) {
            out[pending_of[k]] = CancelResult(base::fail(std::move(verdicts[k]).error()));
            continue;
        }
        out[pending_of[k]] = CancelResult(conversions::okx_order_ids(algo::to_cancel_result(*verdicts[k]), client.exchange()));
    }
    co_return out;
}

/// A batch entry of a cancel's result.
zv_core::UnifiedOrder<Value> cancel_entry(CancelResult result, const zv_core::CancelOrderRequest& request,
                                          Exchange exchange) {
    if (!result)
        return batch_entries::refused_entry(placement_fate::refusal_verdict(result.error()), &request, exchange,
                                            conversions::okx_batch_symbol);
    return batch_entries::with_written_orig(std::move(*result));
}

}  // namespace

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    zv_core::CancelOrderRequest request) const {
    auto body = cancel_body(*this, request);
    if (!body) co_return base::fail(std::move(body).error());
    std::string instrument = body->find("instId")->string();
    // A client id last placed as a stop names the stop, whatever order the order book holds
    // under the same id.
    if (stop_named(request.order_id)) {
        std::vector<std::string> instruments(1, instrument);
        std::vector<zv_core::OrderId> ids(1, request.order_id);
        auto stops = co_await cancel_open_stops(*this, instruments, ids, "cancel_order");
        if (stops.front()) co_return std::move(*stops.front());
    }
    auto response =
        co_await send_post(*this, "/api/v5/trade/cancel-order", std::move(*body), "cancel_order", "Cancel order");
    if (!response) {
        // The order book does not hold it: it may be a stop, which the algo service holds.
        GeneralError plain(std::move(response).error());
        if (!places_stops(exchange()) || !is_unknown_order(plain) || stop_named(request.order_id))
            co_return base::fail(std::move(plain));
        co_return co_await cancel_stop(std::move(instrument), request.order_id, std::move(plain));
    }
    auto envelope =
        read_envelope<models::CancelOrderResult>(response->content, "Unable to parse cancel order: ",
                                                 form_of(exchange()));
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto record = first_record(*envelope, "Unable to parse cancel order: ");
    if (!record) co_return base::fail(std::move(record).error());
    co_return conversions::okx_order_ids(std::move(*record), exchange());
}

bool Client::stop_named(const zv_core::OrderId& order_id) const {
    const auto* client_id = std::get_if<zv_core::ClientOrderId>(&order_id);
    return places_stops(exchange()) && client_id != nullptr && placed_->conditional(client_id->value);
}

void Client::note_placed(const zv_core::OrderRequest& request, bool stop) const {
    if (!request.client_order_id) return;
    placed_->note(request.client_order_id->value, stop);
    // An option its pair does not name whole: kept, so that its look-up by that pair finds it.
    if (is_option_market(exchange()) && request.currency_pair.quote.find('-') == std::string::npos)
        if (auto id = instrument_id(request.currency_pair, request.extra_params))
            options_placed_->note(request.client_order_id->value, std::move(*id));
}

Task<Result<zv_core::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_stop(std::string instrument,
                                                                                   zv_core::OrderId order_id,
                                                                                   GeneralError unknown) const {
    std::vector<std::string> instruments(1, std::move(instrument));
    std::vector<zv_core::OrderId> ids(1, std::move(order_id));
    auto stops = co_await cancel_open_stops(*this, instruments, ids, "cancel_order");
    // Neither service holds it open: the order book's answer stands.
    if (!stops.front()) co_return base::fail(std::move(unknown));
    co_return std::move(*stops.front());
}

Task<Result<std::vector<zv_core::UnifiedOrder<base::json::Value>>>> Client::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest> requests) const {
    auto body = batch_body(requests, [this](const auto& request) { return cancel_body(*this, request); });
    if (!body) co_return base::fail(std::move(body).error());
    std::vector<std::string> instruments;
    for (const Value& entry : body->elements()) instruments.push_back(entry.find("instId")->string());
    BatchOrders entries(requests.size(), batch_entries::refused_entry(batch_entries::no_answer_verdict(),
                                                                      static_cast<const zv_core::CancelOrderRequest*>(nullptr),
                                                                      exchange(), conversions::okx_batch_symbol));

    // Client ids last placed as stops name the stops: the algo service is asked first.
    std::vector<std::size_t> stops_first;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (stop_named(requests[i].order_id)) stops_first.push_back(i);
    std::vector<bool> settled(requests.size(), false);
    if (!stops_first.empty()) {
        std::vector<std::string> stop_instruments;
        std::vector<zv_core::OrderId> stop_ids;
        for (std::size_t i : stops_first) {
            stop_instruments.push_back(instruments[i]);
            stop_ids.push_back(requests[i].order_id);
        }
        auto stops = co_await cancel_open_stops(*this, stop_instruments, stop_ids, "cancel_batch_order");
        for (std::size_t k = 0; k < stops.size(); ++k) {
            if (!stops[k]) continue;
            const std::size_t i = stops_first[k];
            entries[i] = cancel_entry(std::move(*stops[k]), requests[i], exchange());
            settled[i] = true;
        }
    }
    // The rest to the order book, in one batch.
    std::vector<zv_core::CancelOrderRequest> plain_requests;
    std::vector<std::size_t> plain_of;
    Value::Array plain_items;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (settled[i]) continue;
        plain_requests.push_back(requests[i]);
        plain_of.push_back(i);
        plain_items.push_back(body->elements()[i]);
    }
    if (plain_requests.empty()) co_return entries;
    // The entries the order book does not hold: they may name stops.
    std::vector<std::size_t> not_in_book;
    auto response = co_await send_post(*this, "/api/v5/trade/cancel-batch-orders", Value(std::move(plain_items)),
                                       "cancel_batch_order", "Cancel batch order");
    BatchOrders plain_entries;
    if (!response) {
        // Every entry refused (OKX's code 1) leaves each to be asked of the algo service; a
        // failure of another kind fails the whole, when nothing else was done.
        GeneralError error(std::move(response).error());
        const ExchangeError* refused = error.exchange_error();
        const bool every_entry_refused =
            refused != nullptr && refused->code && (*refused->code == 1 || is_unknown_order(error));
        if ((!places_stops(exchange()) || !every_entry_refused) && plain_requests.size() == requests.size())
            co_return base::fail(std::move(error));
        for (std::size_t k = 0; k < plain_requests.size(); ++k) {
            plain_entries.push_back(batch_entries::refused_entry(placement_fate::refusal_verdict(error),
                                                                 &plain_requests[k], exchange(),
                                                                 conversions::okx_batch_symbol));
            if (places_stops(exchange()) && every_entry_refused) not_in_book.push_back(k);
        }
    } else {
        auto envelope = read_envelope<base::json::Value>(response->content, "Unable to parse cancel order: ",
                                                         form_of(exchange()));
        if (!envelope) co_return base::fail(std::move(envelope).error());
        plain_entries = conversions::okx_batch_orders<models::CancelBatchOrderResult>(envelope->result, plain_requests,
                                                                                      exchange());
        if (places_stops(exchange()))
            for (std::size_t k = 0; k < plain_requests.size(); ++k)
                if (plain_entries[k].exchange_order_id.value.empty() && is_unknown_order_entry(plain_entries[k].orig))
                    not_in_book.push_back(k);
    }
    // Those the algo service holds open are cancelled there; the others keep the book's refusal
    // (a client id last placed as a stop was asked of the algo service already).
    std::vector<std::size_t> asked;
    std::vector<std::string> asked_instruments;
    std::vector<zv_core::OrderId> asked_ids;
    for (std::size_t k : not_in_book) {
        if (stop_named(plain_requests[k].order_id)) continue;
        asked.push_back(k);
        asked_instruments.push_back(instruments[plain_of[k]]);
        asked_ids.push_back(plain_requests[k].order_id);
    }
    auto stops = co_await cancel_open_stops(*this, asked_instruments, asked_ids, "cancel_batch_order");
    for (std::size_t n = 0; n < stops.size(); ++n)
        if (stops[n]) plain_entries[asked[n]] = cancel_entry(std::move(*stops[n]), plain_requests[asked[n]], exchange());
    for (std::size_t k = 0; k < plain_requests.size(); ++k) entries[plain_of[k]] = std::move(plain_entries[k]);
    // Entries the answer gave beyond its requests keep their place after the others.
    for (std::size_t k = plain_requests.size(); k < plain_entries.size(); ++k) entries.push_back(std::move(plain_entries[k]));
    co_return entries;
}

Task<Result<base::Unit>> Client::cancel_all_orders(zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params) const {
    // OKX cancels by id only: the instrument's pending orders are listed and cancelled, the plain
    // ones in batches of twenty, then the stops through the algo service, ten a request. Both
    // services are asked even when the first fails: what can be cancelled is.
    auto id = instrument_id(pair, extra_params);
    if (!id) co_return base::fail(std::move(id).error());
    const auto cancel_plain = [&]() -> Task<Result<base::Unit>> {
        QueryParams query{{"instType", std::string(order_inst_type(exchange()))}, {"instId", *id}};
        auto listed = co_await pending_orders(*this, std::move(query));
        if (!listed) co_return base::fail(std::move(listed).error());
        Value::Array cancels;
        for (const auto& [order, page] : listed->orders) {
            if (order.instrument_id != *id) continue;
            Value entry = Value::object();
            entry.insert("instId", Value(order.instrument_id));
            entry.insert("ordId", Value(order.order_id));
            cancels.push_back(std::move(entry));
        }
        co_return co_await cancel_in_chunks(*this, "/api/v5/trade/cancel-batch-orders", std::move(cancels), 20, "ordId");
    };
    const auto cancel_stops = [&]() -> Task<Result<base::Unit>> {
        if (!places_stops(exchange())) co_return base::Unit{};
        // Spot and spot-margin stops of one instrument differ by their type (SPOT, MARGIN) alone:
        // each market cancels its own.
        QueryParams query{{"instType", std::string(order_inst_type(exchange()))}, {"instId", *id}};
        auto listed = co_await pending_algos(*this, std::move(query), algo_listings(exchange()));
        if (!listed) co_return base::fail(std::move(listed).error());
        Value::Array cancels;
        for (const auto& item : listed->orders) {
            const algo::AlgoOrder& order = item.first;
            if (order.instrument_id != *id) continue;
            Value entry = Value::object();
            entry.insert("instId", Value(order.instrument_id));
            entry.insert("algoId", Value(order.algo_id));
            cancels.push_back(std::move(entry));
        }
        co_return co_await cancel_in_chunks(*this, algo::cancel_path, std::move(cancels), algo::cancel_chunk, "algoId");
    };
    auto plain = co_await cancel_plain();
    auto stops = co_await cancel_stops();
    if (!plain) co_return std::move(plain);
    co_return std::move(stops);
}

// ---- account -----------------------------------------------------------------------------------

Task<Result<std::vector<zv_core::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    QueryParams query{{"instType", std::string(order_inst_type(exchange()))}};
    // The stops' listing names the market's instrument type, as the orders' does: a spot
    // instrument's stops on margin are MARGIN, its cash stops SPOT.
    QueryParams algo_query{{"instType", std::string(order_inst_type(exchange()))}};
    if (pair) {
        auto id = instrument_id(*pair, extra_params);
        if (!id) co_return base::fail(std::move(id).error());
        query["instId"] = *id;
        algo_query["instId"] = std::move(*id);
    }
    std::optional<std::string> type_filter;
    if (extra_params) {
        for (const auto& [key, value] : *extra_params) {
            if (key == "uly" || key == "instFamily" || key == "ordType" || key == "state" || key == "after" ||
                key == "before") {
                query[key] = value;
                if (key == "ordType") type_filter = value;
            } else if (key == "limit") {
                auto checked = check_limit(value, exchange());
                if (!checked) co_return base::fail(std::move(checked).error());
                query[key] = value;
            }
        }
    }

    /// A listed order, the answer it was read from, and for a stop its type and time in force.
    struct Listed {
        models::GetOrderResult record;
        std::size_t content = 0;
        std::optional<zv_core::OrderType> stop;
        zv_core::TimeInForce stop_time_in_force = zv_core::TimeInForce::GTC;
    };
    std::vector<std::string> contents;
    std::vector<Listed> listed;
    // A type filter naming an algo type lists that type of the algo service alone; any other, the
    // order book alone.
    const bool algo_filter = type_filter && algo::is_algo_type(*type_filter, is_swap_market(exchange()));
    if (!algo_filter) {
        auto pending = co_await pending_orders(*this, std::move(query));
        if (!pending) co_return base::fail(std::move(pending).error());
        for (std::string& content : pending->contents) contents.push_back(std::move(content));
        for (auto& [record, page] : pending->orders) listed.push_back({std::move(record), page, std::nullopt});
    }
    if (places_stops(exchange()) && (!type_filter || algo_filter)) {
        std::vector<std::string_view> listings = algo_listings(exchange());
        if (algo_filter) listings = {*type_filter};
        auto pending = co_await pending_algos(*this, std::move(algo_query), std::move(listings));
        if (!pending) co_return base::fail(std::move(pending).error());
        const std::size_t first = contents.size();
        for (std::string& content : pending->contents) contents.push_back(std::move(content));
        // A stop reads as the stop it is; an order working by a rule of its own (a trailing stop,
        // an iceberg, a TWAP, a chase) as its record, its "ordType" kept.
        for (const auto& item : pending->orders)
            listed.push_back({algo::to_open_order(item.first), first + item.second,
                              algo::is_stop(item.first) ? std::optional(algo::stop_type_of(item.first)) : std::nullopt,
                              zv_core::TimeInForce::GTC});
    }

    std::vector<zv_core::UnifiedOrder<models::GetOrderResult>> out;
    out.reserve(listed.size());
    // Instruments listed after the client was built, asked for once per call by id.
    std::map<std::string, std::optional<models::SymbolInfoResult>> listed_since;
    for (Listed& item : listed) {
        models::GetOrderResult& record = item.record;
        if (other_market_.contains(record.instrument_id)) continue;  // the other swap market's order
        auto reduce_only = reduce_only_of(record, exchange(), contents[item.content]);
        if (!reduce_only) co_return base::fail(std::move(reduce_only).error());
        const models::SymbolInfoResult* instrument = nullptr;
        if (auto known = symbol_info_.find(record.instrument_id); known != symbol_info_.end()) {
            instrument = &known->second;
        } else if (is_contract_market(exchange())) {
            // Without its record the order's market and contract size are unknown: an order of
            // the other swap market would be kept, and every order counted in contracts.
            auto [entry, unseen] = listed_since.try_emplace(record.instrument_id);
            if (unseen) {
                // The orders are already read: an order whose instrument stays unknown is kept
                // in the list, counted in contracts, and said so.
                const auto left_in_contracts = [&](std::string_view why) {
                    KV_WARN(market_->log_target,
                            "Unable to look up instrument {} of an open order, its quantity is left in contracts: {}",
                            record.instrument_id, why);
                };
                auto fetched = co_await look_up_instrument(record.instrument_id);
                if (!fetched) left_in_contracts(fetched.error().to_string());
                else if (!*fetched) left_in_contracts(not_listed);
                else entry->second = std::move(*fetched);
            }
            if (entry->second && is_swap_market(exchange()) && entry->second->contract_type != contract_type(exchange()))
                continue;
            if (entry->second) instrument = &*entry->second;
        }
        double quantity = record.size;
        if (is_contract_market(exchange()) && instrument != nullptr) {
            // Reported in the unit orders are placed in, as the contract count times its size.
            if (auto size = contract_size(*instrument))
                quantity = multiply(record.size, *size).value_or(record.size * *size);
        }
        std::string type = record.order_type;
        for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        zv_core::ExchangeOrderId id(record.order_id);
        zv_core::ClientOrderId client_id(record.order_link_id);
        std::string symbol = record.instrument_id;
        const zv_core::OrderSide side = record.side;
        const std::optional<double> price = record.price;
        const zv_core::TimeInForce time_in_force = item.stop ? item.stop_time_in_force : time_in_force_of(type);
        const zv_core::OrderType order_type = item.stop ? *item.stop : order_type_of(type);
        // A market buy sized in the quote coin has no base quantity before it ends; a stop that
        // buys so, the amount at its trigger.
        const bool stop_market = order_type.kind() == zv_core::OrderType::Kind::StopMarket;
        std::optional<double> listed_quantity = quantity;
        if (models::sized_in_quote(exchange(), stop_market || order_type.kind() == zv_core::OrderType::Kind::Market, side,
                                   record.target_currency))
            listed_quantity = stop_market ? std::optional(models::at_trigger(quantity, order_type.trigger_price()))
                                          : std::nullopt;
        out.push_back({std::move(id), std::move(client_id), std::move(symbol), time_in_force, side, order_type,
                       exchange(), price, listed_quantity, *reduce_only, std::move(record)});
    }
    co_return out;
}

Task<Result<std::vector<zv_core::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams>) const {
    QueryParams query;
    if (coins) query["ccy"] = fmt::format("{}", fmt::join(*coins, ","));
    auto response = co_await send_get(*this, "/api/v5/account/balance", std::move(query), "get_account_balance",
                                      "Get Balance");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope =
        read_envelope<models::GetBalanceResult>(response->content, "Unable to parse balance: ", form_of(exchange()));
    if (!envelope) co_return base::fail(std::move(envelope).error());
    std::vector<zv_core::UnifiedBalance> out;
    for (models::GetBalanceResult& account : envelope->result)
        for (models::BalanceDetailsResult& detail : account.details)
            out.push_back({exchange(), std::move(detail.currency), detail.cash_balance, detail.available_balance,
                           std::nullopt, std::nullopt, std::nullopt});
    co_return out;
}

// ---- market data -------------------------------------------------------------------------------

Task<Result<zv_core::UnifiedOrderBook>> Client::get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                        std::optional<zv_core::ExtraParams>) const {
    if (auto refused = refusal("get_order_book_snapshot")) co_return base::fail(GeneralError(*refused));
    QueryParams query{{"instId", pair.to_exchange_symbol(exchange())}, {"sz", "25"}};
    auto response = co_await send_get(*this, "/api/v5/market/books", std::move(query), "get_order_book_snapshot",
                                      "Get order book snapshot");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::OrderBookSnapShotData>(response->content, "Unable to parse ob_data: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto book = first_record(*envelope, "Unable to parse ob_data: ");
    if (!book) co_return base::fail(std::move(book).error());
    auto time = time_of(book->ts, "order book time");
    if (!time) co_return base::fail(std::move(time).error());
    co_return conversions::okx_order_book(*book, std::move(pair), *time, exchange());
}

Task<Result<models::MarkPriceData>> Client::get_markprice(zv_core::CurrencyPair pair) const {
    std::string description = "Mark price for '" + pair.debug() + "'";
    QueryParams query{{"instId", pair.to_exchange_symbol(exchange())}, {"instType", std::string(inst_type(exchange()))}};
    auto response =
        co_await send_get(*this, "/api/v5/public/mark-price", std::move(query), "get_markprice", std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::MarkPriceData>(response->content, "Unable to parse mark price data: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    co_return first_record(*envelope, "Unable to parse mark price data: ");
}

Task<Result<zv_core::UnifiedFundingRate>> Client::get_funding_rate(zv_core::CurrencyPair pair) const {
    if (auto refused = refusal("get_funding_rate")) co_return base::fail(GeneralError(*refused));
    std::string description = "funding rate for '" + pair.debug() + "'";
    QueryParams query{{"instId", pair.to_exchange_symbol(exchange())}};
    auto response = co_await send_get(*this, "/api/v5/public/funding-rate", std::move(query), "get_funding_rate",
                                      std::move(description));
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::FundingRateData>(response->content, "Unable to parse funding rate data: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto record = first_record(*envelope, "Unable to parse funding rate data: ");
    if (!record) co_return base::fail(std::move(record).error());
    auto mark = co_await get_markprice(pair);
    if (!mark) co_return base::fail(std::move(mark).error());
    auto info = unified_symbol_info_.find(record->inst_id);
    if (info == unified_symbol_info_.end())
        co_return base::fail(GeneralError("cannot find symbol info for symbol: " + record->inst_id));
    auto next = time_of(record->funding_time, "funding time");
    if (!next) co_return base::fail(std::move(next).error());
    co_return zv_core::UnifiedFundingRate{info->second.symbol, mark->mark_price, std::nullopt, record->funding_rate,
                                          *next, exchange()};
}

// OKX's "Get limit price" (https://www.okx.com/docs-v5/en/#public-data-rest-api-get-limit-price):
// "buyLmt" the highest buy limit, "sellLmt" the lowest sell limit, both "" when "enabled" is false.
Task<Result<zv_core::UnifiedPriceLimit>> Client::get_price_limit(zv_core::CurrencyPair pair,
                                                                 std::optional<zv_core::ExtraParams> extra_params) const {
    auto id = instrument_id(pair, extra_params);
    if (!id) co_return base::fail(std::move(id).error());
    QueryParams query{{"instId", *id}};
    auto response = co_await send_get(*this, "/api/v5/public/price-limit", std::move(query), "get_price_limit",
                                      "Price limit for '" + *id + "'");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::PriceLimitData>(response->content, "Unable to parse price limit: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto record = first_record(*envelope, "Unable to parse price limit: ");
    if (!record) co_return base::fail(std::move(record).error());
    if (record->inst_id != *id)
        co_return base::fail(GeneralError(ExchangeError::parsing(fmt::format(
            "Unable to parse price limit: asked for {}, answered for {}", *id, record->inst_id))));
    if (!record->enabled)
        co_return base::fail(GeneralError(fmt::format("OKX holds no price limit on {} at the moment", *id)));
    auto buy = base::text::parse_f64(record->buy_limit);
    auto sell = base::text::parse_f64(record->sell_limit);
    if (!buy || !sell || !std::isfinite(*buy) || !std::isfinite(*sell) || !(*buy > 0) || !(*sell > 0))
        co_return base::fail(GeneralError(ExchangeError::parsing(fmt::format(
            "Unable to parse price limit: buyLmt {} and sellLmt {} of {} are no prices",
            base::text::debug_quoted(record->buy_limit), base::text::debug_quoted(record->sell_limit), *id))));
    co_return zv_core::UnifiedPriceLimit{std::move(pair), *buy, *sell, exchange()};
}

Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> coins) const {
    if (auto refused = refusal("get_spot_margin_info")) co_return base::fail(GeneralError(*refused));
    auto response = co_await send_get(*this, "/api/v5/public/interest-rate-loan-quota", QueryParams{},
                                      "get_spot_margin_info", "Check spot margin borrowable for okx");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<models::BorrowInfo>(response->content, "Unable to parse collaterral info: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    auto first = first_record(*envelope, "Unable to parse collaterral info: ");
    if (!first) co_return base::fail(std::move(first).error());
    std::vector<zv_core::UnifiedSpotMarginInfo> out;
    for (const models::BasicInfo& basic : first->basic)
        for (const std::string& coin : coins)
            if (coin == basic.ccy) {
                const struct {
                    const std::string& currency;
                    double quota;
                    double rate;
                } quota{basic.ccy, basic.quota, basic.rate};
                out.push_back(conversions::okx_spot_margin_info(quota, exchange()));
            }
    co_return out;
}

// ---- positions ---------------------------------------------------------------------------------

// OKX's "Get positions" (https://www.okx.com/docs-v5/en/#trading-account-rest-api-get-positions):
// GET /api/v5/account/positions by "instType" and, for one instrument, "instId". Its records are
// those of the "positions" push: "pos" counts contracts, signed in net mode (below zero: short),
// and in long/short mode each side is a record of its own ("posSide" "long" or "short").
Task<Result<std::vector<zv_core::UnifiedPosition>>> Client::get_open_positions(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if (auto refused = refusal("get_open_positions")) co_return base::fail(GeneralError(*refused));
    QueryParams query{{"instType", std::string(inst_type(exchange()))}};
    std::optional<std::string> asked;
    if (pair) {
        auto id = instrument_id(*pair, extra_params);
        if (!id) co_return base::fail(std::move(id).error());
        asked = *id;
        query["instId"] = std::move(*id);
    }
    auto response = co_await send_get(*this, "/api/v5/account/positions", std::move(query), "get_open_positions",
                                      "Get positions");
    if (!response) co_return base::fail(std::move(response).error());
    auto envelope = read_envelope<ws_models::Position>(response->content, "Unable to parse positions: ");
    if (!envelope) co_return base::fail(std::move(envelope).error());
    const ws_models::ConversionRule rule =
        is_option_market(exchange()) ? ws_models::ConversionRule::Option : ws_models::ConversionRule::Swap;
    std::vector<zv_core::UnifiedPosition> out;
    for (const ws_models::Position& position : envelope->result) {
        // The SWAP list holds both swap markets' positions.
        if (other_market_.contains(position.inst_id) || (asked && position.inst_id != *asked)) continue;
        const SymbolInfoMap* known = &unified_symbol_info_;
        SymbolInfoMap listed_since;
        if (!unified_symbol_info_.contains(position.inst_id)) {
            // A position never goes unreported or miscounted: its instrument is asked for, and a
            // position whose contract size stays unknown fails the read.
            auto fetched = co_await look_up_instrument(position.inst_id);
            if (!fetched) co_return base::fail(std::move(fetched).error());
            auto seen = looked_up(*fetched);
            if (!seen) co_return base::fail(GeneralError(std::move(seen).error()));
            if (seen->kind == LookedUp::Kind::OtherMarket) continue;
            if (seen->kind == LookedUp::Kind::Unlisted)
                co_return base::fail(GeneralError(fmt::format(
                    "Unable to read the position of {}: {}, so its contract size is not known",
                    position.inst_id, not_listed)));
            listed_since.emplace(position.inst_id, std::move(*seen->info));
            known = &listed_since;
        }
        auto unified = ws_models::into_unified(position, rule, exchange(), *known);
        if (!unified) co_return base::fail(GeneralError(std::move(unified).error()));
        // As every market reports a position: its size, its direction in its side.
        unified->quantity = std::fabs(unified->quantity);
        out.push_back(std::move(*unified));
    }
    co_return out;
}

// ---- operations a market lacks ---------------------------------------------------------------------

std::optional<std::string> Client::refusal(std::string_view operation) const {
    const Exchange e = exchange();
    const std::string name = variant_name(e);
    if (operation == "replace_order" && (e == Exchange::OkxInverse || is_spot_market(e)))
        return name + " does not support replace_order";
    if (operation == "replace_batch_order" && is_spot_market(e)) return name + " has yet to implement replace_batch_order";
    if (operation == "get_open_positions" && is_spot_market(e))
        return std::string("Rest API does not support get open positions!");
    if (operation == "get_order_book_snapshot" && e != Exchange::OkxLinear && e != Exchange::OkxSpot)
        return name + " does not support get_order_book_snapshot";
    if (operation == "get_funding_rate" && !is_swap_market(e)) return name + " has yet to implement get_funding_rate";
    if (operation == "get_spot_margin_info" && e != Exchange::OkxSpotMargin)
        return name + " has yet to implement get_spot_margin_info";
    // OKX's algo service takes no option orders.
    if (operation == "stop_order" && is_option_market(e)) return name + " does not support stop orders";
    return std::nullopt;
}

Task<client::RestClientOutcome> build_unified_rest_client(const Market& market,
                                                                       client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(market, std::move(inputs.api_key), std::move(inputs.api_secret),
                                         std::move(inputs.api_passphrase), inputs.environment, std::nullopt,
                                         std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedClient>(std::move(*built)));
}

}  // namespace zv_exchanges::okx::rest
