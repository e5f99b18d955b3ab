#pragma once
// format_delivery_date over the exchange value: which option markets write which date form.
#include <string>
#include <string_view>

#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_core::utils {

inline DeliveryDateStyle delivery_date_style(Exchange exchange) {
    switch (exchange) {
        case Exchange::BinanceOption:
        case Exchange::OkxOption: return DeliveryDateStyle::ShortYearMonthDay;
        case Exchange::BybitOption: return DeliveryDateStyle::DayMonthShortYear;
        case Exchange::GateIoOption: return DeliveryDateStyle::FullYearMonthDay;
        default: return DeliveryDateStyle::NotAnOption;
    }
}

/// "240329" for Binance and OKX options, "29MAR24" for Bybit options, "20240329" for Gate.io
/// options; "NOTIMPLEMENTED" with a WARN record for every other market.
inline base::Outcome<std::string> format_delivery_date(std::string_view millis_text, Exchange exchange) {
    return format_delivery_date(millis_text, delivery_date_style(exchange));
}

}  // namespace zv_core::utils
