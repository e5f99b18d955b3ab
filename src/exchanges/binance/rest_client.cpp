/*
 * Turns Binance's JSON symbol filters into typed limits, and builds and checks the parameters of
 * its REST requests. Tables of layouts describe the filter kinds a market knows;
 * read_symbol_filters reads a filter list by them into SymbolFilter values, read_filters gathers
 * their limits into one FilterValues, and unified_symbol_info and check_quantity work from that.
 * The order functions keep no state: they map a request to query parameters or refuse it with an
 * error. make_core puts together the client core from a market's spec and the caller's inputs.
 */
#include "exchanges/binance/rest_client.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/deserializer.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance {

// The widest layouts, PERCENT_PRICE_BY_SIDE and NOTIONAL, fill all five places. A kind with more
// members needs this raised, and the value arrays of the two filter readers grow with it.
inline constexpr std::size_t max_filter_members = 5;

/// One member of a known filter kind: its key, its name in debug texts, how its value reads and
/// the value of FilterValues it sets, if any.
struct FilterMember {
    // Decides which JSON forms read_member accepts for the member, what it writes back, and how
    // SymbolFilter::debug prints it.
    enum class Kind : std::uint8_t {
        Float,         // a JSON number or numeric text, written as a text
        LenientCount,  // an unsigned integer or a text of one, written as a text
        Count,         // an unsigned JSON integer only
        Flag,          // true or false only
    };
    std::string_view key;
    std::string_view name;
    Kind kind = Kind::Float;
    // A pointer to a member of FilterValues, so read_filters can store the value without knowing
    // the filter kind. Null means the member is read and kept but sets no limit.
    std::optional<double> FilterValues::*feeds = nullptr;
    /// The flag of FilterValues a Flag member sets, if any.
    std::optional<bool> FilterValues::*flag_feeds = nullptr;
};

// One known filter kind: its "filterType" tag, its name in debug and error texts, and its members.
// The order of the members matters: the array form of a filter is read by position, and the
// written form follows it.
struct FilterLayout {
    std::string_view filter_type;
    std::string_view name;
    std::array<FilterMember, max_filter_members> members{};

    // Places not filled in a layout have an empty key, and the first of them ends the count:
    // LOT_SIZE fills three of five, so this gives 3. Members must therefore be listed without a
    // gap.
    std::size_t size() const {
        std::size_t count = 0;
        while (count < members.size() && !members[count].key.empty()) ++count;
        return count;
    }
};

namespace {

// Drops the reason of a failed read; for callers to whom an unreadable number and a missing one
// are the same.
std::optional<double> number_or_none(const base::json::Value& value) {
    auto read = zv_core::utils::deserializer::deserialize_string_or_float(value);
    if (!read) return std::nullopt;
    return *read;
}

}  // namespace

// Uses up `inputs`: the client id, key and options are moved out and the secret is cleared, also
// when a later step fails, so the same inputs cannot be used for a second try.
base::Outcome<ClientCore> make_core(const MarketSpec& spec, ClientInputs& inputs) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : to_string(spec.api_type);
    ClientErrorHandler handler(false, id, spec.exchange);
    // Both this key and the signer below are made from the secret, so they must come before it is
    // cleared.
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
    // A missing key and a value that is no number both give none.
    const base::json::Value* value = members.find(key);
    if (value == nullptr) return std::nullopt;
    return number_or_none(*value);
}

// Filters are applied in list order, so when a kind comes twice the later one decides.
FilterValues read_filters(const std::vector<SymbolFilter>& filters) {
    FilterValues out;
    for (const SymbolFilter& filter : filters) {
        // A kind the market's table does not list has no layout, and so nothing that says which
        // limit it would set.
        if (filter.layout == nullptr) continue;
        for (std::size_t i = 0; i < filter.layout->size(); ++i) {
            const FilterMember& member = filter.layout->members[i];
            // Assigned even when the number cannot be read: the limit then becomes none, whatever
            // an earlier filter had set.
            if (member.feeds != nullptr) out.*member.feeds = filter.number(member.key);
            if (member.flag_feeds != nullptr) {
                const base::json::Value* flag = filter.members.find(member.key);
                // Only a JSON boolean counts; a text such as "true" leaves the flag as none, which
                // differs from false.
                out.*member.flag_feeds =
                    flag != nullptr && flag->is_bool() ? std::optional<bool>(flag->boolean()) : std::nullopt;
            }
        }
    }
    return out;
}

base::Outcome<zv_core::UnifiedSymbolInfo> unified_symbol_info(const std::string& base_asset,
                                                              const std::string& quote_asset,
                                                              const FilterValues& filters,
                                                              zv_core::Exchange exchange) {
    // These two are required because the precisions are worked out from them; the other limits
    // have fallbacks below.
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
    // The bounds for market orders win over the general lot bounds, and the two sides are chosen
    // apart. With a lot maximum of 1000 and a market maximum of 120 the result is 120; with
    // neither, the largest double stands for no bound.
    out.max_qty = filters.market_max_qty ? *filters.market_max_qty : filters.max_qty.value_or(largest);
    out.min_qty = filters.market_min_qty ? *filters.market_min_qty : filters.min_qty.value_or(0.0);
    out.max_amount = largest;
    // Without a minimum notional in the filters, 1.0 is taken as the smallest order value.
    out.min_amount = filters.min_notional.value_or(1.0);
    return out;
}

Result<QueryParams> futures_replace_params(const zv_core::ReplaceOrderRequest& request, zv_core::Exchange exchange) {
    QueryParams params;
    // The order is named one way only: a client order id wins, and the exchange's id is sent just
    // when there is none.
    if (request.client_order_id)
        params["origClientOrderId"] = request.client_order_id->value;
    else
        params["orderId"] = zv_core::order_id_string(request.order_id);
    params["symbol"] = request.currency_pair.to_exchange_symbol(exchange);
    params["side"] = zv_core::to_exchange_string(request.side, exchange);
    // The two numbers are turned into texts by a call that can fail, so a request with an unusable
    // quantity or price ends here with an error naming the field.
    params["quantity"] = KV_TRY(finite_number_text(request.quantity, "quantity"));
    params["price"] = KV_TRY(finite_number_text(request.price, "price"));
    return params;
}

// ---- order parameters ------------------------------------------------------------------------------

std::string number_text(double value) { return base::text::format_f64(value); }
std::string debug_number(double value) { return base::text::format_f64_debug(value); }

// Checks a quantity against the lot and value limits and returns it cut to the allowed decimal
// places. The caller must make sure that min_qty, max_qty and min_notional are set, and the two
// market bounds as well when `market_bounds` is true: they are dereferenced without a test.
Result<CheckedQuantity> check_quantity(const FilterValues& filters, double quantity, std::optional<double> valued_at,
                                       bool market_bounds, bool reduce_only) {
    const double min_qty = *filters.min_qty;
    const double max_qty = *filters.max_qty;
    // Both bounds are inclusive. A NaN quantity fails the comparisons and is refused like one out
    // of range.
    const bool in_lot = quantity >= min_qty && quantity <= max_qty;
    const bool in_market =
        !market_bounds || (quantity >= *filters.market_min_qty && quantity <= *filters.market_max_qty);
    if (!in_lot || !in_market)
        return base::fail(OperationError(fmt::format("The quantity is invalid: {}, quantity must be within: {} and: {}",
                                                     debug_number(quantity), debug_number(min_qty),
                                                     debug_number(max_qty))));
    // The decimal places kept are those of min_qty. The range test above ran on the quantity as
    // asked, before this cut.
    auto places = zv_core::utils::decimal_places(min_qty);
    if (!places) return base::fail(OperationError(std::move(places).error()));
    auto truncated = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!truncated) return base::fail(OperationError(std::move(truncated).error()));
    const double min_notional = *filters.min_notional;
    // The value is tested on the truncated quantity, the one returned: if 0.0019 is cut to 0.001
    // at a price of 50000, the order counts as 50, not 95. Reduce-only orders and orders without a
    // price to value them at skip this test.
    if (!reduce_only && valued_at && !reaches_minimum_value(*truncated, *valued_at, min_notional))
        return base::fail(
            OperationError(fmt::format("The order value is invalid: {}, order value must be greater than: {}",
                                       debug_number(*valued_at * quantity), debug_number(min_notional))));
    return CheckedQuantity{*truncated};
}

// None means there is nothing to object to, which covers both an order that is not close-all and a
// valid close-all one.
std::optional<OperationError> close_all_refusal(const zv_core::OrderRequest& request) {
    if (!models::closes_whole_position(request)) return std::nullopt;
    if (request.order_type.kind() != zv_core::OrderType::Kind::StopMarket)
        return OperationError(fmt::format(
            "A close-all order (closePosition=true) is a STOP_MARKET or TAKE_PROFIT_MARKET, not a {}",
            models::futures_order_type_text(request.order_type, request.side)));
    // The finite test is needed besides the sign test, since NaN < 0 is false and would let NaN
    // pass. Zero is accepted.
    if (!std::isfinite(request.quantity) || request.quantity < 0)
        return OperationError(fmt::format(
            "The quantity is invalid: {}, a close-all order's quantity is never sent: none (0), or one not below 0",
            debug_number(request.quantity)));
    return std::nullopt;
}

// The request in the form it should be remembered in: a close-all order can only shrink a position
// and has no quantity of its own, so whatever the caller set for these two is replaced. Other
// requests come back unchanged.
zv_core::OrderRequest request_as_held(zv_core::OrderRequest request) {
    if (!models::closes_whole_position(request)) return request;
    request.reduce_only = true;
    request.quantity = 0.0;
    return request;
}

// Must run after the parameters are filled in, as it removes what a close-all order may not carry
// beside closePosition. Parameters without closePosition, or with a value other than "true", are
// left alone, and a second call changes nothing.
void as_close_all(QueryParams& params) {
    const auto close = params.find("closePosition");
    if (close == params.end() || close->second != "true") return;
    params.erase("quantity");
    params.erase("reduceOnly");
}

}  // namespace zv_exchanges::binance

namespace zv_exchanges::binance {
namespace {

using Kind = FilterMember::Kind;
using FV = FilterValues;

// Leaving out `feeds` gives a member that is checked and kept, yet sets no limit.
constexpr FilterMember flt(std::string_view key, std::string_view name, std::optional<double> FV::*feeds = nullptr) {
    return {key, name, Kind::Float, feeds};
}
constexpr FilterMember lenient_count(std::string_view key, std::string_view name) {
    return {key, name, Kind::LenientCount, nullptr};
}
constexpr FilterMember count(std::string_view key, std::string_view name) { return {key, name, Kind::Count, nullptr}; }
// The fourth value is the numeric target, null here; the boolean target comes after it.
constexpr FilterMember flag(std::string_view key, std::string_view name, std::optional<bool> FV::*feeds = nullptr) {
    return {key, name, Kind::Flag, nullptr, feeds};
}

// This layout and the two below are the same in both market tables, so they are defined once and
// copied into each.
constexpr FilterLayout price_filter{
    "PRICE_FILTER",
    "PriceFilter",
    {flt("minPrice", "min_price", &FV::min_price), flt("maxPrice", "max_price", &FV::max_price),
     flt("tickSize", "tick_size", &FV::tick_size)}};
// stepSize must be present and readable, but no limit is taken from it.
constexpr FilterLayout lot_size{
    "LOT_SIZE",
    "LotSize",
    {flt("minQty", "min_qty", &FV::min_qty), flt("maxQty", "max_qty", &FV::max_qty), flt("stepSize", "step_size")}};
// The keys are those of LOT_SIZE, but the values go to the market_ limits, so the two filters do
// not overwrite each other.
constexpr FilterLayout market_lot_size{"MARKET_LOT_SIZE",
                                       "MarketLotSize",
                                       {flt("minQty", "min_qty", &FV::market_min_qty),
                                        flt("maxQty", "max_qty", &FV::market_max_qty), flt("stepSize", "step_size")}};

// SymbolFilter::layout points into this table and the spot one, so both must last as long as the
// program. The number of rows is part of the type: a new row needs it raised, and too high a
// number would leave rows with an empty tag. On futures the minimum value comes from MIN_NOTIONAL,
// under the key "notional".
constexpr std::array<FilterLayout, 7> futures_layouts{{
    price_filter,
    {"PERCENT_PRICE",
     "PercentPrice",
     {flt("multiplierUp", "multiplier_up"), flt("multiplierDown", "multiplier_down"),
      lenient_count("multiplierDecimal", "multiplier_decimal")}},
    lot_size,
    {"MIN_NOTIONAL", "MinNotional", {flt("notional", "notional", &FV::min_notional)}},
    market_lot_size,
    {"MAX_NUM_ORDERS", "MaxNumOrders", {count("limit", "limit")}},
    {"MAX_NUM_ALGO_ORDERS", "MaxNumAlgoOrders", {count("limit", "limit")}},
}};

// Some kinds share their tag with the futures table but not their members: the order counts use
// "maxNumOrders" and "maxNumAlgoOrders" instead of "limit", and PERCENT_PRICE ends in
// "avgPriceMins". A filter must therefore be read with the table of its own market.
constexpr std::array<FilterLayout, 13> spot_layouts{{
    price_filter,
    {"PERCENT_PRICE",
     "PercentPrice",
     {flt("multiplierUp", "multiplier_up"), flt("multiplierDown", "multiplier_down"),
      count("avgPriceMins", "avg_price_mins")}},
    {"PERCENT_PRICE_BY_SIDE",
     "PercentPriceBySide",
     {flt("bidMultiplierUp", "bid_multiplier_up"), flt("bidMultiplierDown", "bid_multiplier_down"),
      flt("askMultiplierUp", "ask_multiplier_up"), flt("askMultiplierDown", "ask_multiplier_down"),
      count("avgPriceMins", "avg_price_mins")}},
    lot_size,
    // The legacy minimum notional is read and kept but sets no limit: NOTIONAL does.
    {"MIN_NOTIONAL",
     "MinNotional",
     {flt("minNotional", "min_notional"), flag("applyToMarket", "apply_to_market"),
      count("avgPriceMins", "avg_price_mins")}},
    {"NOTIONAL",
     "Notional",
     {flt("minNotional", "min_notional", &FV::min_notional),
      flag("applyMinToMarket", "apply_min_to_market", &FV::min_notional_applies_to_market),
      flt("maxNotional", "max_notional", &FV::max_notional), flag("applyMaxToMarket", "apply_max_to_market"),
      count("avgPriceMins", "avg_price_mins")}},
    {"ICEBERG_PARTS", "IcebergParts", {count("limit", "limit")}},
    market_lot_size,
    {"MAX_NUM_ORDERS", "MaxNumOrders", {count("maxNumOrders", "max_num_orders")}},
    {"MAX_NUM_ALGO_ORDERS", "MaxNumAlgoOrders", {count("maxNumAlgoOrders", "max_num_algo_orders")}},
    {"MAX_NUM_ICEBERG_ORDERS", "MaxNumIcebergOrders", {count("maxNumIcebergOrders", "max_num_iceberg_orders")}},
    {"MAX_POSITION", "MaxPosition", {flt("maxPosition", "max_position")}},
    {"TRAILING_DELTA",
     "TrailingDelta",
     {count("minTrailingAboveDelta", "min_trailing_above_delta"),
      count("maxTrailingAboveDelta", "max_trailing_above_delta"),
      count("minTrailingBelowDelta", "min_trailing_below_delta"),
      count("maxTrailingBelowDelta", "max_trailing_below_delta")}},
}};

// The kinds one market knows, as pointers into the tables, in table order. Spot gets its 13 rows
// and Linear the 7 futures rows; the remaining futures kind gets 6, without MIN_NOTIONAL, which
// for it is then an unknown kind.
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

// Tags are compared exactly, case included. Null means that the market does not know the kind, and
// the two readers treat that differently.
const FilterLayout* find_layout(const std::vector<const FilterLayout*>& layouts, std::string_view filter_type) {
    for (const FilterLayout* layout : layouts)
        if (layout->filter_type == filter_type) return layout;
    return nullptr;
}

/// A member's value read by its kind, as it is written back: numbers as texts, counts as numbers
/// (the lenient count as a text), flags as booleans.
base::Result<base::json::Value, base::json::Error> read_member(const FilterMember& member,
                                                               const base::json::Value& value) {
    namespace json = base::json;
    namespace d = zv_core::utils::deserializer;
    // The four cases below all return, so this empty value is only given back for a kind outside
    // the enum.
    base::Result<json::Value, json::Error> out = json::Value();
    switch (member.kind) {
        // A number and a numeric text end up in the same written form, so later readers such as
        // SymbolFilter::number need not care which one came.
        case Kind::Float: {
            auto number = d::deserialize_string_or_float(value);
            if (!number) return base::fail(std::move(number).error().at_end_of(value));
            return d::serialize_f64_as_string(*number);
        }
        case Kind::LenientCount: {
            auto number = d::deserialize_string_or_u64(value);
            if (!number) return base::fail(std::move(number).error().at_end_of(value));
            return d::serialize_u64_as_string(*number);
        }
        // Stricter than the lenient count: 200 is read, while the text "200" is an error.
        case Kind::Count: {
            auto number = json::read<std::uint64_t>(value);
            if (!number) return base::fail(std::move(number).error().at_end_of(value));
            return json::Value(*number);
        }
        case Kind::Flag: {
            auto set = json::read<bool>(value);
            if (!set) return base::fail(std::move(set).error().at_end_of(value));
            return json::Value(*set);
        }
    }
    return out;
}

/// The filter of a known kind in its written form: "filterType", then the members in order.
SymbolFilter written_filter(const FilterLayout& layout, std::array<base::json::Value, max_filter_members>& values) {
    // The members follow the layout's order, whatever order the input had, and keys the layout
    // does not list are gone. The values are moved out, so the caller's array is spent afterwards.
    base::json::Value members = base::json::Value::object();
    members.push("filterType", base::json::Value(std::string(layout.filter_type)));
    for (std::size_t i = 0; i < layout.size(); ++i)
        members.push(std::string(layout.members[i].key), std::move(values[i]));
    return SymbolFilter{std::string(layout.filter_type), std::move(members), &layout};
}

// The error lists the tags the market does know, in table order, beside the one that was found.
base::json::Error unknown_kind(const std::vector<const FilterLayout*>& layouts, const base::json::Value& tag) {
    std::vector<std::string_view> known;
    for (const FilterLayout* candidate : layouts) known.push_back(candidate->filter_type);
    return base::json::unknown_variant(tag.string(), known).at_end_of(tag);
}

// Reads the form without keys, where the tag comes first and the values follow by position:
// ["LOT_SIZE", "0.001", "1000", "0.001"] gives minQty, maxQty and stepSize.
base::Result<SymbolFilter, base::json::Error> read_filter_array(const base::json::Value& value, FilterKinds kinds) {
    namespace json = base::json;
    const auto& items = value.elements();
    if (items.empty()) return base::fail(json::missing_field("filterType").at_end_of(value));
    const json::Value& tag = items.front();
    if (!tag.is_string()) return base::fail(json::invalid_type(tag, "variant identifier"));
    const std::vector<const FilterLayout*> layouts = layouts_of(kinds);
    const FilterLayout* layout = find_layout(layouts, tag.string());
    // The array form carries no keys: a kind the market does not know cannot be read from it.
    if (layout == nullptr) return base::fail(unknown_kind(layouts, tag));
    // The tag is not counted. The subtraction cannot wrap, because an empty array was refused
    // above.
    const std::size_t given = items.size() - 1;
    const std::size_t wanted = layout->size();
    // Both lengths must match exactly, as a value too few or too many would leave open which
    // member is meant. The two cases differ in their error text.
    if (given < wanted)
        return base::fail(json::invalid_length(
                              given, json::detail::with_elements(
                                         "struct variant SymbolFilters::" + std::string(layout->name), wanted))
                              .at_end_of(value));
    if (given > wanted)
        return base::fail(json::invalid_length(given, std::to_string(wanted) +
                                                          (wanted == 1 ? " element in sequence" : " elements in sequence"))
                              .at_end_of(value));
    std::array<json::Value, max_filter_members> values{};
    for (std::size_t i = 0; i < wanted; ++i) {
        // Item 0 is the tag, so member i stands at i + 1.
        auto read = read_member(layout->members[i], items[i + 1]);
        if (!read) return base::fail(std::move(read).error());
        values[i] = std::move(*read);
    }
    return written_filter(*layout, values);
}

// Goes over the members twice: first for the tag, which may stand after the others, then for the
// values, which can only be read once the layout is known.
base::Result<SymbolFilter, base::json::Error> read_filter_object(const base::json::Value& value, FilterKinds kinds) {
    namespace json = base::json;
    // Puts the error at the end of the repeated key when the parser noted where that was;
    // otherwise the error keeps the position it has.
    auto at_key = [](json::Error error, const json::Member& member) {
        if (member.key_end() != json::Value::no_offset) error.at_offset(member.key_end());
        return error;
    };
    const json::Value* tag = nullptr;
    for (const json::Member& member : value.members()) {
        if (member.key != "filterType") continue;
        // The loop does not stop at the first tag, so that a second one is found and refused
        // instead of ignored.
        if (tag != nullptr) return base::fail(at_key(json::duplicate_field("filterType"), member));
        tag = &member.value;
        if (!tag->is_string()) return base::fail(json::invalid_type(*tag, "variant identifier"));
    }
    if (tag == nullptr) return base::fail(json::missing_field("filterType").at_end_of(value));
    const FilterLayout* layout = find_layout(layouts_of(kinds), tag->string());
    // Here the keys are known, so an unknown kind is kept as it came, with no layout: read_filters
    // passes it over and debug writes it as plain JSON. One new kind thus does not fail the whole
    // list.
    if (layout == nullptr) return SymbolFilter{tag->string(), value, nullptr};
    std::array<json::Value, max_filter_members> values{};
    // Kept apart from `values`, so that duplicate and missing members are told by their key and
    // not by what the value looks like.
    std::array<bool, max_filter_members> seen{};
    // Keys that match no member, "filterType" among them, are passed over without an error.
    for (const json::Member& member : value.members()) {
        for (std::size_t i = 0; i < layout->size(); ++i) {
            if (member.key != layout->members[i].key) continue;
            if (seen[i]) return base::fail(at_key(json::duplicate_field(member.key), member));
            auto read = read_member(layout->members[i], member.value);
            if (!read) return base::fail(std::move(read).error());
            values[i] = std::move(*read);
            seen[i] = true;
            break;
        }
    }
    // All members of a known kind are required. If several are missing, the error names the first
    // one in layout order.
    for (std::size_t i = 0; i < layout->size(); ++i)
        if (!seen[i]) return base::fail(json::missing_field(layout->members[i].key).at_end_of(value));
    return written_filter(*layout, values);
}

}  // namespace

// Writes a known filter as its name and members, such as LotSize { min_qty: .., max_qty: ..,
// step_size: .. }, using the names of the layout and not the JSON keys.
std::string SymbolFilter::debug() const {
    if (layout == nullptr) return base::json::write(members);
    std::string out = std::string(layout->name) + " { ";
    for (std::size_t i = 0; i < layout->size(); ++i) {
        const FilterMember& member = layout->members[i];
        if (i > 0) out += ", ";
        out += std::string(member.name) + ": ";
        const base::json::Value* value = members.find(member.key);
        if (value == nullptr) continue;
        // These values are held as texts, so they are read back into numbers to be printed without
        // quotes. One that does not read is written as its JSON.
        if (member.kind == Kind::Float) {
            auto number = number_or_none(*value);
            out += number ? debug_number(*number) : base::json::write(*value);
        } else if (value->is_string()) {
            out += value->string();
        } else {
            out += base::json::write(*value);
        }
    }
    return out + " }";
}

// All or nothing: the first element that cannot be read fails the call, and the filters read
// before it are dropped. An empty array gives an empty list.
base::Result<std::vector<SymbolFilter>, base::json::Error> read_symbol_filters(const base::json::Value& value,
                                                                               FilterKinds kinds) {
    if (!value.is_array()) return base::fail(base::json::invalid_type(value, "a sequence"));
    std::vector<SymbolFilter> out;
    out.reserve(value.elements().size());
    for (const base::json::Value& element : value.elements()) {
        if (!element.is_array() && !element.is_object())
            return base::fail(base::json::invalid_type(element, "internally tagged enum SymbolFilters"));
        auto filter = element.is_array() ? read_filter_array(element, kinds) : read_filter_object(element, kinds);
        if (!filter) return base::fail(std::move(filter).error());
        out.push_back(std::move(*filter));
    }
    return out;
}

// One JSON object per order, with all values as JSON strings, numbers and booleans included, since
// the parameters are texts already: an order with only a symbol becomes [{"symbol":"BTCUSDT"}].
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

// The whole batch travels as the text of a single parameter. An empty list gives "[]", so the
// caller has to decide whether that is worth sending.
QueryParams batch_params(const std::vector<QueryParams>& items) {
    QueryParams params;
    params["batchOrders"] = batch_list_text(items);
    return params;
}

namespace {

/// ["a1", "b2"] / [123, 456]; client ids as [ClientOrderId("a1"), ClientOrderId("b2")] when
/// `typed_client_ids`.
std::string debug_ids(const base::json::Value::Array& ids, bool typed_client_ids = false) {
    std::string out = "[";
    for (const base::json::Value& id : ids) {
        // More than the opening bracket means that an id was written before this one and needs a
        // separator.
        if (out.size() > 1) out += ", ";
        if (!id.is_string())
            out += base::json::write(id);
        else if (typed_client_ids)
            out += zv_core::ClientOrderId(std::string(id.string())).debug();
        else
            out += base::text::debug(id.string());
    }
    return out + "]";
}

}  // namespace

// Turns a list of cancel requests into one request for a single symbol, the one of the first
// entry. Ids are sorted into two lists by their type, and exactly one of them may be filled at the
// end.
Result<QueryParams> batch_cancel_params(const std::vector<zv_core::CancelOrderRequest>& requests,
                                        zv_core::Exchange exchange, std::string_view log_target) {
    if (requests.empty()) return base::fail(OperationError("No order to cancel"));
    if (!requests.front().currency_pair) return base::fail(OperationError(std::string(symbol_required)));
    base::json::Value::Array exchange_ids;
    base::json::Value::Array client_ids;
    for (const auto& request : requests) {
        if (const auto* id = std::get_if<zv_core::ExchangeOrderId>(&request.order_id)) {
            // The list is sent as JSON numbers, as in [123,456], so the text has to be an unsigned
            // 64-bit number. One bad id fails the whole batch before any parameter is built.
            auto number = base::text::parse_u64(id->value);
            if (!number)
                return base::fail(OperationError(zv_core::ExchangeError::parsing(
                    "Unable to parse batch cancel exchange order id to u64: " + std::string(number.error().message()))));
            exchange_ids.push_back(base::json::Value(*number));
        } else {
            client_ids.push_back(base::json::Value(std::get<zv_core::ClientOrderId>(request.order_id).value));
        }
    }
    // COIN-M names the client ids by their type in this record.
    KV_DEBUG(log_target, "order_req_arr_clientorderid: {}, order_req_arr_orderid: {}",
             debug_ids(client_ids, exchange == zv_core::Exchange::BinanceInverse), debug_ids(exchange_ids));
    // One request names its orders one way: the client ids of a mixed list would be dropped and
    // their orders left open.
    if (!exchange_ids.empty() && !client_ids.empty())
        return base::fail(OperationError(std::string(mixed_batch_cancel)));
    // From here exactly one list has entries: there was at least one request, each went into one
    // of the lists, and a mix was refused. The else branch below therefore never writes an empty
    // list.
    QueryParams params;
    params["symbol"] = requests.front().currency_pair->to_exchange_symbol(exchange);
    if (!exchange_ids.empty())
        params["orderIdList"] = base::json::write(base::json::Value(std::move(exchange_ids)));
    else
        params["origClientOrderIdList"] = base::json::write(base::json::Value(std::move(client_ids)));
    return params;
}

// Of the extra parameters only those named in `passed`, and "limit", reach the query; others are
// left out without an error. The passed ones are copied as they are.
Result<QueryParams> open_orders_query(std::optional<std::string> symbol,
                                      const std::optional<zv_core::ExtraParams>& extra_params,
                                      std::span<const std::string_view> passed, LimitText text) {
    QueryParams params;
    if (symbol) params["symbol"] = std::move(*symbol);
    if (!extra_params) return params;
    for (std::string_view key : passed)
        if (auto extra = extra_params->find(std::string(key)); extra != extra_params->end())
            params[std::string(key)] = extra->second;
    // Handled after the passed keys, so that the checked text replaces an unchecked one if "limit"
    // is among them too.
    if (auto limit = extra_params->find("limit"); limit != extra_params->end()) {
        auto checked = checked_limit(limit->second, 1, 1000, text);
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
    // A lone "+" is an invalid digit and not an empty text. A "-" is not taken off, so negative
    // numbers fail in the loop.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return base::fail(base::text::ParseIntError{Kind::InvalidDigit});
    }
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return base::fail(base::text::ParseIntError{Kind::InvalidDigit});
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap without notice. With a
        // maximum of 255, a value of 25 and the digit 5 pass, as (255 - 5) / 10 is 25, while the
        // digit 6 gives 24 and is refused.
        if (value > (max - digit) / 10) return base::fail(base::text::ParseIntError{Kind::PosOverflow});
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Checks a limit given as text, both bounds included, and returns it in plain form: "+050" comes
// back as "50".
Result<std::string> checked_limit(const std::string& value, std::uint64_t low, std::uint64_t high,
                                  LimitText text) {
    // Read in 128 bits so that a number just past 64 bits, such as 18446744073709551616, is
    // reported as out of range and not as unreadable.
    auto number = parse_u128(value);
    if (!number)
        return base::fail(OperationError(fmt::format(
            "Unable to parse limit value: {}, error: {}",
            text == LimitText::Quoted ? base::text::debug_quoted(value) : value, number.error().message())));
    if (*number < low || *number > high)
        return base::fail(OperationError(
            fmt::format("Invalid limit request params input, only {} to {} are valid!", low, high)));
    // The cast loses nothing: the number is at most `high`, which itself has 64 bits.
    return std::to_string(static_cast<std::uint64_t>(*number));
}

}  // namespace zv_exchanges::binance
