#pragma once
// Pushes of OKX's order channels as OKX writes them, for the readers' and streams' tests.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace korvane_test {

/// An "orders-algo" push of one conditional sell in `state`: a stop loss at 29000, or with
/// `take_profit` a take profit at 31000.
inline std::string okx_algo_push(std::string_view algo_id, std::string_view client_id, std::string_view state,
                      std::string_view order_price = "-1", std::string_view inst_id = "BTC-USDT-SWAP",
                      bool take_profit = false) {
    const std::string_view none;
    const std::string_view tp_trigger = take_profit ? "31000" : none, tp_price = take_profit ? order_price : none;
    const std::string_view sl_trigger = take_profit ? none : "29000", sl_price = take_profit ? none : order_price;
    return fmt::format(
        R"({{"arg":{{"channel":"orders-algo","instType":"SWAP","uid":"77"}},"data":[{{"instType":"SWAP","instId":"{4}",)"
        R"("ccy":"","ordId":"","ordIdList":[],"algoId":"{0}","clOrdId":"","sz":"5","ordType":"conditional","side":"sell",)"
        R"("posSide":"net","tdMode":"cross","tgtCcy":"","lever":"","state":"{2}","tpTriggerPx":"{5}","tpOrdPx":"{6}",)"
        R"("slTriggerPx":"{7}","slOrdPx":"{8}","triggerPx":"","triggerPxType":"","ordPx":"","actualSz":"",)"
        R"("actualPx":"","actualSide":"","triggerTime":"","reduceOnly":"true","tag":"","algoClOrdId":"{1}",)"
        R"("cTime":"1700000000000","uTime":"1700000001000"}}]}})",
        algo_id, client_id, state, order_price, inst_id, tp_trigger, tp_price, sl_trigger, sl_price);
}

/// An "orders" push of one order in `state`, placed by the stop `algo_id` ("" for none), of 5
/// contracts of `inst_id`, an instrument of `inst_type`.
inline std::string okx_order_push(std::string_view ord_id, std::string_view client_id, std::string_view state,
                       std::string_view filled, std::string_view average, std::string_view algo_id = "",
                       std::string_view algo_client_id = "", std::string_view inst_id = "BTC-USDT-SWAP",
                       std::string_view inst_type = "SWAP") {
    return fmt::format(
        R"({{"arg":{{"channel":"orders","instType":"{8}","uid":"77"}},"data":[{{"instType":"{8}","instId":"{7}",)"
        R"("ccy":"","ordId":"{0}","clOrdId":"{1}","algoId":"{5}","algoClOrdId":"{6}","tag":"","px":"","sz":"5",)"
        R"("notionalUsd":"","ordType":"market","side":"sell","posSide":"net","tdMode":"cross","tgtCcy":"",)"
        R"("fillPx":"","tradeId":"","fillSz":"0","fillTime":"","accFillSz":"{3}","avgPx":"{4}","state":"{2}",)"
        R"("lever":"3","reduceOnly":"true","cTime":"1700000002000","uTime":"1700000003000","amendResult":"",)"
        R"("code":"0","msg":""}}]}})",
        ord_id, client_id, state, filled, average, algo_id, algo_client_id, inst_id, inst_type);
}

}  // namespace korvane_test
