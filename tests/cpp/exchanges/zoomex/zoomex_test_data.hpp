#pragma once
// Zoomex answer records for the client tests.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zoomex_test {

inline std::string linear_open_order(std::string_view id) {
    return fmt::format(
        R"({{"user_id":"1","order_id":"{}","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":"27000",)"
        R"("qty":"0.5","time_in_force":"GoodTillCancel","order_status":"New","last_exec_price":0,"cum_exec_qty":0,)"
        R"("cum_exec_value":0,"cum_exec_fee":0,"reduce_only":true,"close_on_trigger":false,"order_link_id":"c",)"
        R"("created_time":"t","updated_time":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":null}})",
        id);
}

/// One order of the inverse order list: a limit buy of 1 BTCUSD at 27000, client id `link_id`.
inline std::string inverse_open_order(std::string_view id, std::string_view link_id) {
    return fmt::format(
        R"({{"user_id":1,"order_id":"{}","symbol":"BTCUSD","side":"Buy","order_type":"Limit","price":"27000","qty":1,)"
        R"("time_in_force":"GoodTillCancel","order_status":"New","leaves_qty":1,"leaves_value":"0.00003704",)"
        R"("cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,"reject_reason":"","order_link_id":"{}",)"
        R"("created_at":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN","sl_trigger_by":"UNKNOWN"}})",
        id, link_id);
}

inline std::string wallet(std::string_view coin, double wallet_balance, double available) {
    return fmt::format(
        R"("{}":{{"equity":1,"available_balance":{},"used_margin":0,"order_margin":0,"position_margin":0,)"
        R"("occ_closing_fee":0,"occ_funding_fee":0,"wallet_balance":{},"realised_pnl":0,"unrealised_pnl":-1,)"
        R"("cum_realised_pnl":0,"given_cash":0,"service_cash":0}})",
        coin, available, wallet_balance);
}

inline std::string inverse_created_order(std::string_view id) {
    return fmt::format(
        R"({{"user_id":1,"order_id":"{}","symbol":"BTCUSD","side":"Buy","order_type":"Market","price":"0","qty":1,)"
        R"("time_in_force":"ImmediateOrCancel","order_status":"Created","last_exec_time":"0","last_exec_price":0,)"
        R"("leaves_qty":1,"cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,"reject_reason":"","order_link_id":"c2",)"
        R"("created_at":"t","updated_at":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN","sl_trigger_by":"UNKNOWN"}})",
        id);
}

/// A resting inverse limit buy of 1 at 27000 as the open-order list writes it.
inline std::string inverse_open_order(std::string_view id) {
    return fmt::format(
        R"({{"user_id":1,"order_id":"{}","symbol":"BTCUSD","side":"Buy","order_type":"Limit","price":"27000","qty":1,)"
        R"("time_in_force":"GoodTillCancel","order_status":"New","last_exec_price":0,"leaves_qty":1,)"
        R"("leaves_value":"0.00003704","cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,"reject_reason":"",)"
        R"("order_link_id":"c","created_at":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN",)"
        R"("sl_trigger_by":"UNKNOWN"}})",
        id);
}

inline std::string inverse_symbol(std::string_view name, std::string_view base, std::string_view quote) {
    return fmt::format(
        R"({{"name":"{}","status":"Trading","base_currency":"{}","quote_currency":"{}","price_scale":1,)"
        R"("taker_fee":"0.0006","maker_fee":"0.0001","funding_interval":480,)"
        R"("leverage_filter":{{"min_leverage":1,"max_leverage":100,"leverage_step":"0.01"}},)"
        R"("price_filter":{{"min_price":"0.5","max_price":"999999","tick_size":"0.5"}},)"
        R"("lot_size_filter":{{"max_trading_qty":1000000,"min_trading_qty":1,"qty_step":1,"post_only_max_trading_qty":"5000000"}}}})",
        name, base, quote);
}

}  // namespace zoomex_test
