#include "exchanges/bybit/rest/market_core.hpp"

#include <fmt/format.h>

#include <set>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/bybit/copy_trade/rest/market.hpp"
#include "exchanges/bybit/rest/markets.hpp"

namespace zv_exchanges::bybit::rest {

using base::json::Value;
using zv_core::client::rest::RestResponse;

constexpr std::string_view limit_range_text = "Invalid limit request params input, must within 1 to 50!";

base::Result<std::uint8_t, std::string> parse_u8(std::string_view text) {
    auto number = base::text::parse_u64(text);
    if (!number) return base::fail(std::string(number.error().message()));
    if (*number > 255) return base::fail(std::string("number too large to fit in target type"));
    return static_cast<std::uint8_t>(*number);
}

Result<base::Unit> check_limit(const std::string& value, bool quoted) {
    auto limit = parse_u8(value);
    if (!limit)
        return base::fail(Error(fmt::format("Unable to parse limit value: {}, error: {}",
                                            quoted ? base::text::debug_quoted(value) : value, limit.error())));
    if (*limit < 1 || *limit > 50) return base::fail(Error(std::string(limit_range_text)));
    return base::Unit{};
}

template <class Market>
Task<BuildResult<MarketCore<Market>>> MarketCore<Market>::create(std::string api_key, std::string api_secret,
                                                                   zv_core::Environment environment,
                                                                   std::optional<std::string> client_id,
                                                                   std::optional<std::uint64_t> recv_window,
                                                                   client::SharedCache cache,
                                                                   zv_core::client::rest::RestClientOptions options) {
    std::string id = client_id ? std::move(*client_id) : name(Market::api_type);
    zv_core::client::rest::ExchangeErrorHandler<typename Market::ErrorMapper> handler(false, id, Market::exchange);
    HeadersBuilderBybit signer(Market::api_type, std::move(api_key), api_secret,
                               recv_window.value_or(Market::recv_window));
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) co_return base::fail(std::move(rest_client).error());

    auto base_url = get_host(Market::api_type, environment, Channel::Rest);
    if (!base_url) co_return base::fail(std::move(base_url).error());
    auto key = cache_key(Market::api_type, environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());

    auto cached = cache->get(*key);
    if (!cached) co_return base::fail(std::move(cached).error());
    Instruments instruments;
    if (*cached) {
        auto stored = base::json::from_str<Instruments>(**cached);
        if (!stored) co_return base::fail(base::Error(stored.error().to_string()));
        instruments = std::move(*stored);
    } else {
        auto fetched = co_await request_symbol_info(*base_url, *rest_client, std::nullopt, std::nullopt);
        if (!fetched) co_return base::fail(std::move(fetched).error());
        instruments = std::move(*fetched);
        auto stored = cache->insert(*key, base::json::to_string(instruments));
        if (!stored) co_return base::fail(std::move(stored).error());
    }

    auto unified = Market::to_unified(instruments);
    if (!unified) co_return base::fail(std::move(unified).error());
    InstrumentMap symbol_info;
    for (auto& instrument : instruments.list) {
        std::string symbol = Market::instrument_key(instrument);
        symbol_info.insert_or_assign(std::move(symbol), std::move(instrument));
    }
    co_return MarketCore(std::move(*rest_client), std::move(*base_url), std::move(id), std::move(symbol_info),
                         std::move(*unified));
}

template <class Market>
Task<BuildResult<typename Market::Instruments>> MarketCore<Market>::request_symbol_info(
    const std::string& base_url, const RestClient& rest_client, std::optional<zv_core::CurrencyPair> pair,
    std::optional<zv_core::ExtraParams> parameters) {
    QueryParams query;
    if constexpr (Market::v5) {
        query["category"] = std::string(Market::category);
        if (pair) {
            auto symbol = Market::symbol_of(*pair, parameters);
            if (!symbol) co_return base::fail(base::Error(symbol.error().to_string()));
            query["symbol"] = std::move(*symbol);
        }
        if (parameters) {
            for (const auto& [key, value] : *parameters) {
                if (key == "baseCoin" || key == "cursor") {
                    query[key] = value;
                } else if (key == "limit") {
                    auto checked = check_limit(value, false);
                    if (!checked) co_return base::fail(base::Error(checked.error().to_string()));
                    query[key] = value;
                }
            }
        }
    }
    co_return co_await fetch_instruments(base_url, rest_client, std::move(query));
}

template <class Market>
Task<BuildResult<typename Market::Instruments>> MarketCore<Market>::fetch_instruments(const std::string& base_url,
                                                                                      const RestClient& rest_client,
                                                                                      QueryParams query) {
    using Envelope = typename Market::template Envelope<Instruments>;
    // A paged list follows the exchange's cursor until it ends (or comes round again).
    Instruments all;
    std::set<std::string> cursors_sent;
    while (true) {
        auto uri = bybit::build_uri(base_url, Market::instruments_path, query);
        if (!uri) co_return base::fail(std::move(uri).error());
        auto response = co_await rest_client.template get<Value>(std::move(*uri), std::nullopt, std::nullopt,
                                                                 "get_symbol_info", "Get symbol info");
        if (!response) co_return base::fail(BuildError::of(response.error()));
        auto envelope = read_logged<Envelope>("get_symbol_info", *response, "Unable to parse symbol info: ");
        if (!envelope) co_return base::fail(BuildError::of(envelope.error()));

        if constexpr (requires { all.category; }) all.category = std::move(envelope->result.category);
        for (auto& instrument : envelope->result.list) all.list.push_back(std::move(instrument));
        if constexpr (!Market::pages_instruments) break;

        std::string next;
        if (auto parsed = base::json::parse(response->content)) {
            if (const Value* result = parsed->find("result"))
                if (const Value* cursor = result->find("nextPageCursor"); cursor && cursor->is_string())
                    next = cursor->string();
        }
        if (next.empty() || !cursors_sent.insert(next).second) break;
        query["cursor"] = std::move(next);
    }
    co_return all;
}

template <class Market>
Task<base::Outcome<LookedUp>> MarketCore<Market>::look_up_instrument(std::string symbol) const
    requires Market::v5
{
    // clang 14 instantiates this member for every market of the explicit instantiations below,
    // its constraint notwithstanding: the body is for v5 markets only.
    if constexpr (Market::v5) {
        QueryParams query;
        query["category"] = std::string(Market::category);
        query["symbol"] = symbol;
        auto instruments = co_await fetch_instruments(base_url_, rest_client_, std::move(query));
        if (!instruments) co_return base::fail(base::Error(instruments.error().to_string()));
        if (instruments->list.empty()) co_return LookedUp{LookedUp::Kind::Unlisted};
        auto unified = Market::to_unified(*instruments);
        if (!unified) co_return base::fail(std::move(unified).error());
        auto found = unified->find(symbol);
        if (found == unified->end()) co_return LookedUp{LookedUp::Kind::Unlisted};
        co_return LookedUp{LookedUp::Kind::Listed, std::move(found->second)};
    } else {
        co_return base::fail(base::Error("this market has no instruments-info request"));
    }
}

template <class Market>
base::Outcome<boost::urls::url> MarketCore<Market>::build_uri(std::string_view path,
                                                              const std::optional<QueryParams>& parameters) const {
    return bybit::build_uri(base_url_, path, parameters);
}

template <class Market>
std::string MarketCore<Market>::debug() const {
    return base::text::DebugStruct("Client")
        .field_text("rest_client", rest_client_.debug())
        .field("base_url", base_url_)
        .field("client_id", client_id_)
        .field("symbol_info", symbol_info_)
        .field("unified_symbol_info", unified_symbol_info_)
        .finish();
}

template <class Market>
Task<Result<SymbolInfoMap>> MarketCore<Market>::get_symbol_info(
    std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const {
    if (!pair) co_return unified_symbol_info_;
    auto symbol = Market::symbol_of(*pair, extra_params);
    if (!symbol) co_return base::fail(std::move(symbol).error());
    auto found = unified_symbol_info_.find(*symbol);
    if (found == unified_symbol_info_.end()) co_return base::fail(Error("Unable to find symbol info for " + *symbol));
    co_return SymbolInfoMap{*found};
}

template <class Market>
Task<Result<RestResponse>> MarketCore<Market>::send_get(std::string_view path, QueryParams query,
                                                        std::string_view operation, std::string description) const {
    auto uri = build_uri(path, query);
    if (!uri) co_return base::fail(Error(std::move(uri).error()));
    auto response = co_await rest_client_.template get<Value>(std::move(*uri), std::nullopt, std::nullopt, operation,
                                                              std::move(description));
    if (!response) co_return base::fail(Error(std::move(response).error()));
    co_return std::move(*response);
}

template <class Market>
Task<Result<RestResponse>> MarketCore<Market>::send_post(std::string_view path, Value body,
                                                         std::optional<zv_core::client::rest::ExtraHeaders> headers,
                                                         std::string_view operation, std::string description) const {
    auto uri = build_uri(path, std::nullopt);
    if (!uri) co_return base::fail(Error(std::move(uri).error()));
    auto response = co_await rest_client_.template post<Value>(std::move(*uri), std::move(body), std::move(headers),
                                                               operation, std::move(description));
    if (!response) co_return base::fail(Error(std::move(response).error()));
    co_return std::move(*response);
}

template class MarketCore<LinearMarket>;
template class MarketCore<InverseMarket>;
template class MarketCore<OptionMarket>;
template class MarketCore<SpotMarket>;
template class MarketCore<SpotMarginMarket>;
template class MarketCore<copy_trade::rest::CopyTradeMarket>;

}  // namespace zv_exchanges::bybit::rest
