#pragma once
// Bitmart spot wire records, each the "data" of Bitmart's envelope
// (developer-pro.bitmart.com/en/spot): the symbol details, the placement's answer, the order
// record of the v4 queries, the wallet and the depth.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/models.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/shared/json_fields.hpp"

namespace zv_exchanges::bitmart::spot::rest::models {

using bitmart::models::SymbolInfoMap;

/// The answer of POST /spot/v2/submit_order: the order's id (a text; a number is read too).
struct PlacedOrder {
    std::string order_id;
    bool operator==(const PlacedOrder&) const = default;
};

/// The answer of POST /spot/v3/cancel_order: whether Bitmart took the cancel.
struct CancelResult {
    bool result = false;
    bool operator==(const CancelResult&) const = default;
};

/// One order as the v4 queries answer it (/spot/v4/query/client-order, /spot/v4/query/open-orders):
/// amounts and times as texts. `size` is the base quantity asked; a market buy, sized by its
/// `notional` in the quote coin, has none.
struct Order {
    std::string order_id;
    std::string client_order_id;
    std::string symbol;
    std::string side;
    std::string order_mode;
    std::string type;
    std::string state;
    double price = 0.0;
    double price_avg = 0.0;
    double size = 0.0;
    double filled_size = 0.0;
    double notional = 0.0;
    double filled_notional = 0.0;
    std::uint64_t create_time = 0;
    std::uint64_t update_time = 0;
    bool operator==(const Order&) const = default;
};

/// One coin of GET /spot/v1/wallet.
struct WalletCoin {
    std::string id;
    std::string name;
    double available = 0.0;
    double frozen = 0.0;
    bool operator==(const WalletCoin&) const = default;
};

struct Wallet {
    std::vector<WalletCoin> wallet;
    bool operator==(const Wallet&) const = default;
};

/// GET /spot/quotation/v3/books: levels [price, amount] as texts, best first.
struct Book {
    std::uint64_t ts = 0;
    std::string symbol;
    std::vector<binance::models::Level> asks;
    std::vector<binance::models::Level> bids;
};

/// One market of the symbol details.
struct SymbolInfoResult {
    std::string symbol;
    std::string status;
    std::string base_asset;
    std::string quote_asset;
    double quote_increment = 0.0;
    double base_min_size = 0.0;
    double price_min_precision = 0.0;
    double price_max_precision = 0.0;
    double min_buy_amount = 0.0;
    double min_sell_amount = 0.0;
    std::string expiration;
    bool operator==(const SymbolInfoResult&) const = default;
    /// SymbolInfoResult { symbol: .., .. } over its members in order.
    std::string debug(bool pretty = false) const;
};

struct SymbolInfoResultData {
    std::vector<SymbolInfoResult> symbols;
    bool operator==(const SymbolInfoResultData&) const = default;
};

/// The whole answer of GET /spot/v1/symbols/details; `code` is kept, never looked at.
struct Response {
    std::int32_t code = 0;
    std::string message;
    std::string trace;
    SymbolInfoResultData data;
    bool operator==(const Response&) const = default;
};

/// Every market under its symbol text (BTC_USDT; a later duplicate wins): quantity precision
/// and minimum from `base_min_size`, tick from `quote_increment` (and the price precision its
/// integer part, clamped to 0..255), minimum amount `min_buy_amount`, no maximum. A
/// `base_min_size` that is not finite fails the construction.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const Response& response);

}  // namespace zv_exchanges::bitmart::spot::rest::models

namespace base::json {

namespace bitmart_spot = zv_exchanges::bitmart::spot::rest::models;

template <>
struct Codec<bitmart_spot::SymbolInfoResult> : RecordCodec<bitmart_spot::SymbolInfoResult> {
    using T = bitmart_spot::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), binance_read::keyed("status", "trade_status", &T::status),
        binance_read::keyed("base_asset", "base_currency", &T::base_asset),
        binance_read::keyed("quote_asset", "quote_currency", &T::quote_asset),
        binance_read::lenient("quote_increment", &T::quote_increment),
        binance_read::lenient("base_min_size", &T::base_min_size),
        binance_read::lenient("price_min_precision", &T::price_min_precision),
        binance_read::lenient("price_max_precision", &T::price_max_precision),
        binance_read::lenient("min_buy_amount", &T::min_buy_amount),
        binance_read::lenient("min_sell_amount", &T::min_sell_amount), field("expiration", &T::expiration));
};

namespace bitmart_fields = zv_exchanges::json_fields;

template <>
struct Codec<bitmart_spot::PlacedOrder> : RecordCodec<bitmart_spot::PlacedOrder> {
    using T = bitmart_spot::PlacedOrder;
    static constexpr std::string_view name = "PlacedOrder";
    static constexpr auto fields =
        std::make_tuple(field("order_id", &T::order_id).read_with(zv_exchanges::binance::models::read_id_text));
};

template <>
struct Codec<bitmart_spot::CancelResult> : RecordCodec<bitmart_spot::CancelResult> {
    using T = bitmart_spot::CancelResult;
    static constexpr std::string_view name = "CancelResult";
    static constexpr auto fields = std::make_tuple(field("result", &T::result));
};

template <>
struct Codec<bitmart_spot::Order> : RecordCodec<bitmart_spot::Order> {
    using T = bitmart_spot::Order;
    static constexpr std::string_view name = "Order";
    static constexpr auto fields = std::make_tuple(
        field("orderId", &T::order_id).read_with(zv_exchanges::binance::models::read_id_text),
        field("clientOrderId", &T::client_order_id).read_with(zv_exchanges::binance::models::read_id_text).defaulted(),
        field("symbol", &T::symbol), field("side", &T::side), field("orderMode", &T::order_mode).defaulted(),
        field("type", &T::type), field("state", &T::state), bitmart_fields::lenient_f64("price", &T::price),
        bitmart_fields::lenient_f64("priceAvg", &T::price_avg).defaulted(), bitmart_fields::lenient_f64("size", &T::size),
        bitmart_fields::lenient_f64("filledSize", &T::filled_size),
        bitmart_fields::lenient_f64("notional", &T::notional).defaulted(),
        bitmart_fields::lenient_f64("filledNotional", &T::filled_notional).defaulted(),
        bitmart_fields::lenient_u64("createTime", &T::create_time).defaulted(),
        bitmart_fields::lenient_u64("updateTime", &T::update_time).defaulted());
};

template <>
struct Codec<bitmart_spot::WalletCoin> : RecordCodec<bitmart_spot::WalletCoin> {
    using T = bitmart_spot::WalletCoin;
    static constexpr std::string_view name = "WalletCoin";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name).defaulted(),
                        bitmart_fields::lenient_f64("available", &T::available),
                        bitmart_fields::lenient_f64("frozen", &T::frozen));
};

template <>
struct Codec<bitmart_spot::Wallet> : RecordCodec<bitmart_spot::Wallet> {
    using T = bitmart_spot::Wallet;
    static constexpr std::string_view name = "Wallet";
    static constexpr auto fields = std::make_tuple(field("wallet", &T::wallet));
};

template <>
struct Codec<bitmart_spot::Book> : RecordCodec<bitmart_spot::Book> {
    using T = bitmart_spot::Book;
    static constexpr std::string_view name = "Book";
    static constexpr auto fields =
        std::make_tuple(bitmart_fields::lenient_u64("ts", &T::ts).defaulted(), field("symbol", &T::symbol).defaulted(),
                        field("asks", &T::asks), field("bids", &T::bids));
};

template <>
struct Codec<bitmart_spot::SymbolInfoResultData> : RecordCodec<bitmart_spot::SymbolInfoResultData> {
    using T = bitmart_spot::SymbolInfoResultData;
    static constexpr std::string_view name = "SymbolInfoResultData";
    static constexpr auto fields = std::make_tuple(field("symbols", &T::symbols));
};

template <>
struct Codec<bitmart_spot::Response> : RecordCodec<bitmart_spot::Response> {
    using T = bitmart_spot::Response;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(field("code", &T::code), field("message", &T::message),
                                                   field("trace", &T::trace), field("data", &T::data));
};

}  // namespace base::json
