#pragma once
// MEXC contract (linear and inverse futures) wire records, as MEXC's contract API documents
// them (mexcdevelop.github.io/apidocs/contract_v1_en): the contract list, the order, position
// and asset records and the depth snapshot. MEXC writes numbers as JSON numbers, and some
// answers as their texts ("vol":"1", "side":"1"): every number is read in either form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/models.hpp"
#include "exchanges/shared/json_fields.hpp"

namespace zv_exchanges::mexc::contract::rest::models {

using binance::models::SymbolInfoMap;

/// One contract of GET /api/v1/contract/detail. Read under MEXC's camel-case keys or the
/// snake-case names, written (into the symbol-information cache) under the latter.
struct SymbolInfoResult {
    std::string symbol;
    std::string display_name;
    std::string display_name_en;
    std::uint8_t position_open_type = 0;
    std::string base_asset;
    std::string quote_asset;
    std::string base_coin_name;
    std::string quote_coin_name;
    std::uint64_t future_type = 0;
    std::string settle_coin;
    double contract_size = 0.0;
    std::uint16_t min_leverage = 0;
    std::uint16_t max_leverage = 0;
    std::uint16_t price_scale = 0;
    std::uint16_t vol_scale = 0;
    std::uint16_t amount_scale = 0;
    double price_unit = 0.0;
    std::uint16_t vol_unit = 0;
    double min_vol = 0.0;
    double max_vol = 0.0;
    double bidlimit_price_rate = 0.0;
    double asklimit_price_rate = 0.0;
    double taker_fee_rate = 0.0;
    double maker_fee_rate = 0.0;
    double maintenance_margin_rate = 0.0;
    double initial_margin_rate = 0.0;
    double riskbasevol = 0.0;
    double riskincrvol = 0.0;
    double riskincrmmr = 0.0;
    double riskincrimr = 0.0;
    double risklevellimit = 0.0;
    double pricecoefficientvariation = 0.0;
    std::vector<std::string> index_origin;
    std::uint8_t state = 0;
    bool isnew = false;
    bool ishot = false;
    bool ishidden = false;
    std::vector<std::string> conceptplate;
    std::string risklimittype;
    std::vector<double> maxnumorders;
    double marketordermaxlevel = 0.0;
    double marketorderpricelimitrate1 = 0.0;
    double marketorderpricelimitrate2 = 0.0;
    double triggerprotect = 0.0;
    double appraisal = 0.0;
    double showappraisalcountdown = 0.0;
    bool api_allowed = false;
    double automatic_delivery = 0.0;
    std::vector<std::string> depth_step_list;
    double limit_max_vol = 0.0;
    std::optional<double> threshold;
    std::string base_coin_icon_url;
    bool operator==(const SymbolInfoResult&) const = default;
    /// SymbolInfoResult { symbol: .., .. } over all 52 members in order.
    std::string debug(bool pretty = false) const;
};

/// The contract-detail envelope. Its code and success flag are carried, not judged: a list that
/// reads is used.
struct Response {
    std::int32_t code = 0;
    bool success = false;
    std::vector<SymbolInfoResult> data;
    bool operator==(const Response&) const = default;
};

/// An order record (GET /api/v1/private/order/get/{order_id}, .../order/external/{symbol}/
/// {external_oid}, .../order/list/open_orders/{symbol}). `vol` and `deal_vol` are in contracts.
/// side: 1 open long, 2 close short, 3 open short, 4 close long; order_type: 1 limit, 2 post
/// only, 3 IOC, 4 FOK, 5 market, 6 market converted to limit; state: 1 uninformed, 2 open,
/// 3 filled, 4 cancelled, 5 invalid; open_type: 1 isolated, 2 cross.
struct OrderRecord {
    std::string order_id;
    std::string symbol;
    double price = 0.0;
    double vol = 0.0;
    std::uint64_t side = 0;
    std::uint64_t order_type = 0;
    double deal_vol = 0.0;
    double deal_avg_price = 0.0;
    std::uint64_t state = 0;
    std::uint64_t open_type = 0;
    std::string external_oid;
    std::uint64_t create_time = 0;
    std::uint64_t update_time = 0;
    bool operator==(const OrderRecord&) const = default;
};

/// One open position (GET /api/v1/private/position/open_positions). `hold_vol` is in contracts;
/// position_type: 1 long, 2 short; open_type: 1 isolated, 2 cross; position_mode: 1 hedge, 2
/// one-way.
struct PositionRecord {
    std::string symbol;
    double hold_vol = 0.0;
    std::uint64_t position_type = 0;
    std::uint64_t open_type = 0;
    double hold_avg_price = 0.0;
    double open_avg_price = 0.0;
    double liquidate_price = 0.0;
    double im = 0.0;
    double leverage = 0.0;
    double realised = 0.0;
    std::uint64_t position_mode = 1;
    std::uint64_t update_time = 0;
    std::uint64_t position_id = 0;  // 0: not given
    bool operator==(const PositionRecord&) const = default;
};

/// One currency of the contract account (GET /api/v1/private/account/assets).
struct AssetRecord {
    std::string currency;
    double position_margin = 0.0;
    double frozen_balance = 0.0;
    double available_balance = 0.0;
    double cash_balance = 0.0;
    double equity = 0.0;
    bool operator==(const AssetRecord&) const = default;
};

/// The depth of a contract (GET /api/v1/contract/depth/{symbol}): levels [price, vol, count],
/// vol in contracts.
struct DepthRecord {
    std::vector<std::vector<double>> asks;
    std::vector<std::vector<double>> bids;
    std::uint64_t version = 0;
    std::uint64_t timestamp = 0;
};

}  // namespace zv_exchanges::mexc::contract::rest::models

namespace base::json {

namespace mexc_contract = zv_exchanges::mexc::contract::rest::models;

template <>
struct Codec<mexc_contract::SymbolInfoResult> : RecordCodec<mexc_contract::SymbolInfoResult> {
    using T = mexc_contract::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(
            field("symbol", &T::symbol), binance_read::keyed("display_name", "displayName", &T::display_name),
            binance_read::keyed("display_name_en", "displayNameEn", &T::display_name_en),
            binance_read::keyed("position_open_type", "positionOpenType", &T::position_open_type),
            binance_read::keyed("base_asset", "baseCoin", &T::base_asset),
            binance_read::keyed("quote_asset", "quoteCoin", &T::quote_asset),
            binance_read::keyed("base_coin_name", "baseCoinName", &T::base_coin_name),
            binance_read::keyed("quote_coin_name", "quoteCoinName", &T::quote_coin_name),
            binance_read::keyed("future_type", "futureType", &T::future_type),
            binance_read::keyed("settle_coin", "settleCoin", &T::settle_coin),
            binance_read::keyed("contract_size", "contractSize", &T::contract_size),
            binance_read::keyed("min_leverage", "minLeverage", &T::min_leverage),
            binance_read::keyed("max_leverage", "maxLeverage", &T::max_leverage),
            binance_read::keyed("price_scale", "priceScale", &T::price_scale),
            binance_read::keyed("vol_scale", "volScale", &T::vol_scale),
            binance_read::keyed("amount_scale", "amountScale", &T::amount_scale),
            binance_read::keyed("price_unit", "priceUnit", &T::price_unit),
            binance_read::keyed("vol_unit", "volUnit", &T::vol_unit),
            binance_read::keyed("min_vol", "minVol", &T::min_vol), binance_read::keyed("max_vol", "maxVol", &T::max_vol),
            binance_read::keyed("bidlimit_price_rate", "bidLimitPriceRate", &T::bidlimit_price_rate),
            binance_read::keyed("asklimit_price_rate", "askLimitPriceRate", &T::asklimit_price_rate),
            binance_read::keyed("taker_fee_rate", "takerFeeRate", &T::taker_fee_rate),
            binance_read::keyed("maker_fee_rate", "makerFeeRate", &T::maker_fee_rate),
            binance_read::keyed("maintenance_margin_rate", "maintenanceMarginRate", &T::maintenance_margin_rate),
            binance_read::keyed("initial_margin_rate", "initialMarginRate", &T::initial_margin_rate)),
        std::make_tuple(
            binance_read::keyed("riskbasevol", "riskBaseVol", &T::riskbasevol),
            binance_read::keyed("riskincrvol", "riskIncrVol", &T::riskincrvol),
            binance_read::keyed("riskincrmmr", "riskIncrMmr", &T::riskincrmmr),
            binance_read::keyed("riskincrimr", "riskIncrImr", &T::riskincrimr),
            binance_read::keyed("risklevellimit", "riskLevelLimit", &T::risklevellimit),
            binance_read::keyed("pricecoefficientvariation", "priceCoefficientVariation",
                                &T::pricecoefficientvariation),
            binance_read::keyed("index_origin", "indexOrigin", &T::index_origin), field("state", &T::state),
            binance_read::keyed("isnew", "isNew", &T::isnew), binance_read::keyed("ishot", "isHot", &T::ishot),
            binance_read::keyed("ishidden", "isHidden", &T::ishidden),
            binance_read::keyed("conceptplate", "conceptPlate", &T::conceptplate),
            binance_read::keyed("risklimittype", "riskLimitType", &T::risklimittype),
            binance_read::keyed("maxnumorders", "maxNumOrders", &T::maxnumorders),
            binance_read::keyed("marketordermaxlevel", "marketOrderMaxLevel", &T::marketordermaxlevel),
            binance_read::keyed("marketorderpricelimitrate1", "marketOrderPriceLimitRate1",
                                &T::marketorderpricelimitrate1),
            binance_read::keyed("marketorderpricelimitrate2", "marketOrderPriceLimitRate2",
                                &T::marketorderpricelimitrate2),
            binance_read::keyed("triggerprotect", "triggerProtect", &T::triggerprotect),
            field("appraisal", &T::appraisal),
            binance_read::keyed("showappraisalcountdown", "showAppraisalCountdown", &T::showappraisalcountdown),
            binance_read::keyed("api_allowed", "apiAllowed", &T::api_allowed),
            binance_read::keyed("automatic_delivery", "automaticDelivery", &T::automatic_delivery),
            binance_read::keyed("depth_step_list", "depthStepList", &T::depth_step_list),
            binance_read::keyed("limit_max_vol", "limitMaxVol", &T::limit_max_vol),
            // Lenient ("1,250.5", "INF", "" or "UNKNOWN" for none); written as text ("0.5", "inf")
            // or null, so an infinite threshold survives the cache.
            field("threshold", &T::threshold)
                .read_with(binance_read::opt_str_or_f64)
                .write_with(binance_read::opt_f64_as_text)
                .defaulted(),
            binance_read::keyed("base_coin_icon_url", "baseCoinIconUrl", &T::base_coin_icon_url)));
};

namespace mexc_fields = zv_exchanges::json_fields;

template <>
struct Codec<mexc_contract::OrderRecord> : RecordCodec<mexc_contract::OrderRecord> {
    using T = mexc_contract::OrderRecord;
    static constexpr std::string_view name = "OrderRecord";
    static constexpr auto fields = std::make_tuple(
        field("orderId", &T::order_id).read_with(&binance_models::read_id_text), field("symbol", &T::symbol),
        mexc_fields::lenient_f64("price", &T::price).defaulted(), mexc_fields::lenient_f64("vol", &T::vol),
        mexc_fields::lenient_u64("side", &T::side), mexc_fields::lenient_u64("orderType", &T::order_type),
        mexc_fields::lenient_f64("dealVol", &T::deal_vol).defaulted(),
        mexc_fields::lenient_f64("dealAvgPrice", &T::deal_avg_price).defaulted(),
        mexc_fields::lenient_u64("state", &T::state).defaulted(),
        mexc_fields::lenient_u64("openType", &T::open_type).defaulted(),
        field("externalOid", &T::external_oid).read_with(&binance_models::read_id_text).defaulted(),
        mexc_fields::lenient_u64("createTime", &T::create_time).defaulted(),
        mexc_fields::lenient_u64("updateTime", &T::update_time).defaulted());
};

template <>
struct Codec<mexc_contract::PositionRecord> : RecordCodec<mexc_contract::PositionRecord> {
    using T = mexc_contract::PositionRecord;
    static constexpr std::string_view name = "PositionRecord";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), mexc_fields::lenient_f64("holdVol", &T::hold_vol),
        mexc_fields::lenient_u64("positionType", &T::position_type),
        mexc_fields::lenient_u64("openType", &T::open_type).defaulted(),
        mexc_fields::lenient_f64("holdAvgPrice", &T::hold_avg_price).defaulted(),
        mexc_fields::lenient_f64("openAvgPrice", &T::open_avg_price).defaulted(),
        mexc_fields::lenient_f64("liquidatePrice", &T::liquidate_price).defaulted(),
        mexc_fields::lenient_f64("im", &T::im).defaulted(), mexc_fields::lenient_f64("leverage", &T::leverage).defaulted(),
        mexc_fields::lenient_f64("realised", &T::realised).defaulted(),
        mexc_fields::lenient_u64("positionMode", &T::position_mode).defaulted(),
        mexc_fields::lenient_u64("updateTime", &T::update_time).defaulted(),
        mexc_fields::lenient_u64("positionId", &T::position_id).defaulted());
};

template <>
struct Codec<mexc_contract::AssetRecord> : RecordCodec<mexc_contract::AssetRecord> {
    using T = mexc_contract::AssetRecord;
    static constexpr std::string_view name = "AssetRecord";
    static constexpr auto fields = std::make_tuple(
        field("currency", &T::currency), mexc_fields::lenient_f64("positionMargin", &T::position_margin).defaulted(),
        mexc_fields::lenient_f64("frozenBalance", &T::frozen_balance).defaulted(),
        mexc_fields::lenient_f64("availableBalance", &T::available_balance),
        mexc_fields::lenient_f64("cashBalance", &T::cash_balance),
        mexc_fields::lenient_f64("equity", &T::equity).defaulted());
};

template <>
struct Codec<mexc_contract::DepthRecord> : RecordCodec<mexc_contract::DepthRecord> {
    using T = mexc_contract::DepthRecord;
    static constexpr std::string_view name = "DepthRecord";
    static constexpr auto fields =
        std::make_tuple(field("asks", &T::asks), field("bids", &T::bids), field("version", &T::version).defaulted(),
                        field("timestamp", &T::timestamp).defaulted());
};

template <>
struct Codec<mexc_contract::Response> : RecordCodec<mexc_contract::Response> {
    using T = mexc_contract::Response;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields =
        std::make_tuple(field("code", &T::code), field("success", &T::success), field("data", &T::data));
};

}  // namespace base::json
