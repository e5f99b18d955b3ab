#include "exchanges/binance/rest_client.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/deserializer.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance {

base::Outcome<ClientCore> make_core(const MarketSpec& spec, ClientInputs& inputs) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : to_string(spec.api_type);
    ClientErrorHandler handler(false, id, spec.exchange);
    signing::HmacKey rkey(signing::HmacKey::Digest::Sha256, inputs.api_secret);
    HeadersBuilderBinance signer(spec.api_type, std::move(inputs.api_key), inputs.api_secret,
                                 inputs.recv_window.value_or(default_recv_window));
    inputs.api_secret.clear();
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(inputs.options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    auto host = get_host(spec.api_type, inputs.environment, Channel::Rest);
    if (!host) return base::fail(std::move(host).error());
    return ClientCore(std::move(*rest_client), std::move(*host), std::move(id), std::move(rkey), spec.exchange,
                      spec.log_target, true);
}

// ---- symbol filters ------------------------------------------------------------------------------

std::optional<double> SymbolFilter::number(std::string_view key) const {
    const base::json::Value* value = members.find(key);
    if (value == nullptr) return std::nullopt;
    auto read = zv_core::utils::deserializer::deserialize_string_or_float(*value);
    if (!read) return std::nullopt;
    return *read;
}

std::string SymbolFilter::debug() const { return base::json::write(members); }

FilterValues read_filters(const std::vector<SymbolFilter>& filters) {
    FilterValues out;
    for (const SymbolFilter& filter : filters) {
        const std::string& type = filter.filter_type;
        if (type == "PRICE_FILTER") {
            out.min_price = filter.number("minPrice");
            out.max_price = filter.number("maxPrice");
            out.tick_size = filter.number("tickSize");
        } else if (type == "LOT_SIZE") {
            out.min_qty = filter.number("minQty");
            out.max_qty = filter.number("maxQty");
        } else if (type == "MARKET_LOT_SIZE") {
            out.market_min_qty = filter.number("minQty");
            out.market_max_qty = filter.number("maxQty");
        } else if (type == "MIN_NOTIONAL" || type == "NOTIONAL") {
            auto notional = filter.number("notional");
            out.min_notional = notional ? notional : filter.number("minNotional");
            if (type == "NOTIONAL") out.max_notional = filter.number("maxNotional");
        }
    }
    return out;
}

base::Outcome<zv_core::UnifiedSymbolInfo> unified_symbol_info(const std::string& base_asset,
                                                              const std::string& quote_asset,
                                                              const FilterValues& filters,
                                                              zv_core::Exchange exchange) {
    if (!filters.min_qty) return base::fail(base::Error("Unable to find 'minQty' in SymbolFilters"));
    if (!filters.min_price) return base::fail(base::Error("Unable to find 'minPrice' in SymbolFilters"));
    auto quantity_precision = zv_core::utils::decimal_places(*filters.min_qty);
    if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
    auto price_precision = zv_core::utils::decimal_places(*filters.min_price);
    if (!price_precision) return base::fail(std::move(price_precision).error());
    constexpr double largest = std::numeric_limits<double>::max();
    zv_core::UnifiedSymbolInfo out;
    out.symbol = zv_core::CurrencyPair(base_asset, quote_asset);
    out.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    out.price_precision = static_cast<std::uint8_t>(*price_precision);
    out.exchange = exchange;
    out.tick_size = filters.tick_size.value_or(0.0);
    out.max_qty = filters.market_max_qty ? *filters.market_max_qty : filters.max_qty.value_or(largest);
    out.min_qty = filters.market_min_qty ? *filters.market_min_qty : filters.min_qty.value_or(0.0);
    out.max_amount = largest;
    out.min_amount = filters.min_notional.value_or(1.0);
    return out;
}

QueryParams futures_replace_params(const zv_core::ReplaceOrderRequest& request, zv_core::Exchange exchange) {
    QueryParams params;
    if (request.client_order_id)
        params["origClientOrderId"] = request.client_order_id->value;
    else
        params["orderId"] = zv_core::order_id_string(request.order_id);
    params["symbol"] = request.currency_pair.to_exchange_symbol(exchange);
    params["side"] = zv_core::to_exchange_string(request.side, exchange);
    params["quantity"] = number_text(request.quantity);
    params["price"] = number_text(request.price);
    return params;
}

// ---- order parameters ------------------------------------------------------------------------------

std::string number_text(double value) { return base::text::format_f64(value); }
std::string debug_number(double value) { return base::text::format_f64_debug(value); }

Result<CheckedQuantity> check_quantity(const FilterValues& filters, double quantity, double price,
                                       bool market_bounds) {
    const double min_qty = *filters.min_qty;
    const double max_qty = *filters.max_qty;
    const bool in_lot = quantity >= min_qty && quantity <= max_qty;
    const bool in_market =
        !market_bounds || (quantity >= *filters.market_min_qty && quantity <= *filters.market_max_qty);
    if (!in_lot || !in_market)
        return base::fail(OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {} and: {}",
                                                     debug_number(quantity), debug_number(min_qty),
                                                     debug_number(max_qty))));
    auto places = zv_core::utils::decimal_places(min_qty);
    if (!places) return base::fail(OperationError(std::move(places).error()));
    auto truncated = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!truncated) return base::fail(OperationError(std::move(truncated).error()));
    const double min_notional = *filters.min_notional;
    if (!(*truncated * price >= min_notional))
        return base::fail(
            OperationError(fmt::format("The order value is invalid: {}, order value must be greater than: {}",
                                       debug_number(price * quantity), debug_number(min_notional))));
    return CheckedQuantity{*truncated};
}

}  // namespace zv_exchanges::binance

base::Result<zv_exchanges::binance::SymbolFilter, base::json::Error>
base::json::Codec<zv_exchanges::binance::SymbolFilter>::read(const base::json::Value& value) {
    if (!value.is_object()) return base::fail(invalid_type(value, "internally tagged enum SymbolFilters"));
    const base::json::Value* tag = nullptr;
    for (const base::json::Member& member : value.members()) {
        if (member.key != "filterType") continue;
        if (tag != nullptr) return base::fail(duplicate_field("filterType"));
        tag = &member.value;
    }
    if (tag == nullptr) return base::fail(missing_field("filterType"));
    if (!tag->is_string()) return base::fail(invalid_type(*tag, "variant identifier"));
    return zv_exchanges::binance::SymbolFilter{tag->string(), value};
}

namespace zv_exchanges::binance {
namespace {

/// A filter kind: its "filterType" text, its name in messages and its member keys in order.
struct FilterLayout {
    std::string_view filter_type;
    std::string_view name;
    std::array<std::string_view, 5> keys{};

    std::size_t size() const {
        std::size_t count = 0;
        while (count < keys.size() && !keys[count].empty()) ++count;
        return count;
    }
};

constexpr std::array<FilterLayout, 7> futures_layouts{{
    {"PRICE_FILTER", "PriceFilter", {"minPrice", "maxPrice", "tickSize"}},
    {"PERCENT_PRICE", "PercentPrice", {"multiplierUp", "multiplierDown", "multiplierDecimal"}},
    {"LOT_SIZE", "LotSize", {"minQty", "maxQty", "stepSize"}},
    {"MIN_NOTIONAL", "MinNotional", {"notional"}},
    {"MARKET_LOT_SIZE", "MarketLotSize", {"minQty", "maxQty", "stepSize"}},
    {"MAX_NUM_ORDERS", "MaxNumOrders", {"limit"}},
    {"MAX_NUM_ALGO_ORDERS", "MaxNumAlgoOrders", {"limit"}},
}};

constexpr std::array<FilterLayout, 13> spot_layouts{{
    {"PRICE_FILTER", "PriceFilter", {"minPrice", "maxPrice", "tickSize"}},
    {"PERCENT_PRICE", "PercentPrice", {"multiplierUp", "multiplierDown", "avgPriceMins"}},
    {"PERCENT_PRICE_BY_SIDE", "PercentPriceBySide",
     {"bidMultiplierUp", "bidMultiplierDown", "askMultiplierUp", "askMultiplierDown", "avgPriceMins"}},
    {"LOT_SIZE", "LotSize", {"minQty", "maxQty", "stepSize"}},
    {"MIN_NOTIONAL", "MinNotional", {"minNotional", "applyToMarket", "avgPriceMins"}},
    {"NOTIONAL", "Notional", {"minNotional", "applyMinToMarket", "maxNotional", "applyMaxToMarket", "avgPriceMins"}},
    {"ICEBERG_PARTS", "IcebergParts", {"limit"}},
    {"MARKET_LOT_SIZE", "MarketLotSize", {"minQty", "maxQty", "stepSize"}},
    {"MAX_NUM_ORDERS", "MaxNumOrders", {"maxNumOrders"}},
    {"MAX_NUM_ALGO_ORDERS", "MaxNumAlgoOrders", {"maxNumAlgoOrders"}},
    {"MAX_NUM_ICEBERG_ORDERS", "MaxNumIcebergOrders", {"maxNumIcebergOrders"}},
    {"MAX_POSITION", "MaxPosition", {"maxPosition"}},
    {"TRAILING_DELTA", "TrailingDelta",
     {"minTrailingAboveDelta", "maxTrailingAboveDelta", "minTrailingBelowDelta", "maxTrailingBelowDelta"}},
}};

std::vector<const FilterLayout*> layouts_of(FilterKinds kinds) {
    std::vector<const FilterLayout*> out;
    if (kinds == FilterKinds::Spot) {
        for (const FilterLayout& layout : spot_layouts) out.push_back(&layout);
    } else {
        for (const FilterLayout& layout : futures_layouts)
            if (kinds == FilterKinds::Linear || layout.filter_type != "MIN_NOTIONAL") out.push_back(&layout);
    }
    return out;
}

base::Result<SymbolFilter, base::json::Error> read_filter_array(const base::json::Value& value, FilterKinds kinds) {
    namespace json = base::json;
    const auto& items = value.elements();
    if (items.empty()) return base::fail(json::missing_field("filterType").at_end_of(value));
    const json::Value& tag = items.front();
    if (!tag.is_string()) return base::fail(json::invalid_type(tag, "variant identifier"));
    const std::vector<const FilterLayout*> layouts = layouts_of(kinds);
    const FilterLayout* layout = nullptr;
    for (const FilterLayout* candidate : layouts)
        if (candidate->filter_type == tag.string()) layout = candidate;
    if (layout == nullptr) {
        std::vector<std::string_view> known;
        for (const FilterLayout* candidate : layouts) known.push_back(candidate->filter_type);
        return base::fail(json::unknown_variant(tag.string(), known).at_end_of(tag));
    }
    const std::size_t given = items.size() - 1;
    const std::size_t wanted = layout->size();
    if (given < wanted)
        return base::fail(json::invalid_length(
                              given, json::detail::with_elements(
                                         "struct variant SymbolFilters::" + std::string(layout->name), wanted))
                              .at_end_of(value));
    if (given > wanted)
        return base::fail(json::invalid_length(given, std::to_string(wanted) +
                                                          (wanted == 1 ? " element in sequence" : " elements in sequence"))
                              .at_end_of(value));
    json::Value members = json::Value::object();
    members.push("filterType", tag);
    for (std::size_t i = 0; i < wanted; ++i) members.push(std::string(layout->keys[i]), items[i + 1]);
    return SymbolFilter{tag.string(), std::move(members)};
}

}  // namespace

base::Result<std::vector<SymbolFilter>, base::json::Error> read_symbol_filters(const base::json::Value& value,
                                                                               FilterKinds kinds) {
    if (!value.is_array()) return base::json::read<std::vector<SymbolFilter>>(value);
    std::vector<SymbolFilter> out;
    out.reserve(value.elements().size());
    for (const base::json::Value& element : value.elements()) {
        auto filter = element.is_array() ? read_filter_array(element, kinds) : base::json::read<SymbolFilter>(element);
        if (!filter) return base::fail(std::move(filter).error());
        out.push_back(std::move(*filter));
    }
    return out;
}

std::string batch_list_text(const std::vector<QueryParams>& items) {
    base::json::Value::Array list;
    list.reserve(items.size());
    for (const QueryParams& item : items) {
        base::json::Value object = base::json::Value::object();
        for (const auto& [name, value] : item) object.push(name, base::json::Value(value));
        list.push_back(std::move(object));
    }
    return base::json::write(base::json::Value(std::move(list)));
}

QueryParams batch_params(const std::vector<QueryParams>& items) {
    QueryParams params;
    params["batchOrders"] = batch_list_text(items);
    return params;
}

Result<QueryParams> batch_cancel_params(const std::vector<zv_core::CancelOrderRequest>& requests,
                                        zv_core::Exchange exchange) {
    if (requests.empty()) return base::fail(OperationError("No order to cancel"));
    if (!requests.front().currency_pair) return base::fail(OperationError(std::string(symbol_required)));
    base::json::Value::Array exchange_ids;
    base::json::Value::Array client_ids;
    for (const auto& request : requests) {
        if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id)) {
            auto number = base::text::parse_u64(id->value);
            if (!number)
                return base::fail(OperationError(zv_core::ExchangeError::parsing(
                    "Unable to parse batch cancel exchange order id to u64: " + std::string(number.error().message()))));
            exchange_ids.push_back(base::json::Value(*number));
        } else {
            client_ids.push_back(base::json::Value(std::get<zv_core::ClientOrderId>(request.order_id).value));
        }
    }
    QueryParams params;
    params["symbol"] = requests.front().currency_pair->to_exchange_symbol(exchange);
    if (!exchange_ids.empty())
        params["orderIdList"] = base::json::write(base::json::Value(std::move(exchange_ids)));
    else
        params["origClientOrderIdList"] = base::json::write(base::json::Value(std::move(client_ids)));
    return params;
}

Result<QueryParams> open_orders_query(std::optional<std::string> symbol,
                                      const std::optional<zv_core::ExtraParams>& extra_params,
                                      std::span<const std::string_view> passed) {
    QueryParams params;
    if (symbol) params["symbol"] = std::move(*symbol);
    if (!extra_params) return params;
    for (std::string_view key : passed)
        if (auto extra = extra_params->find(std::string(key)); extra != extra_params->end())
            params[std::string(key)] = extra->second;
    if (auto limit = extra_params->find("limit"); limit != extra_params->end()) {
        auto checked = checked_limit(limit->second, 1, 1000);
        if (!checked) return base::fail(std::move(checked).error());
        params["limit"] = std::move(*checked);
    }
    return params;
}

namespace {

/// Unsigned decimal text of up to 128 bits: an optional "+", then digits.
base::Result<unsigned __int128, base::text::ParseIntError> parse_u128(std::string_view text) {
    using Kind = base::text::ParseIntError::Kind;
    if (text.empty()) return base::fail(base::text::ParseIntError{Kind::Empty});
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return base::fail(base::text::ParseIntError{Kind::InvalidDigit});
    }
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return base::fail(base::text::ParseIntError{Kind::InvalidDigit});
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10) return base::fail(base::text::ParseIntError{Kind::PosOverflow});
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

Result<std::string> checked_limit(const std::string& value, std::uint64_t low, std::uint64_t high) {
    auto number = parse_u128(value);
    if (!number)
        return base::fail(OperationError(
            fmt::format("Unable to parse limit value: {}, error: {}", value, number.error().message())));
    if (*number < low || *number > high)
        return base::fail(OperationError(
            fmt::format("Invalid limit request params input, only {} to {} are valid!", low, high)));
    return std::to_string(static_cast<std::uint64_t>(*number));
}

}  // namespace zv_exchanges::binance
