#pragma once
// The amounts an order sends (quantities, prices, triggers, take-profit and stop-loss levels), as
// every connector writes them. No exchange can trade NaN or an infinity: such an amount is
// refused here, before anything is sent.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"

namespace zv_exchanges {

/// An amount as the exchanges read it: the shortest plain decimal text that reads back as
/// `value`. No exchange can take NaN or an infinity, so such an amount is refused before
/// anything is sent, with "The <what> is invalid: <value>".
base::Outcome<std::string> finite_number_text(double value, std::string_view what);

/// An order's own price (a limit's, a stop-limit's, an amendment's) as finite_number_text writes
/// it; a price at or below zero is no price any exchange trades at and is refused before anything
/// is sent: "The price is invalid: -5.0, it must be above zero".
base::Outcome<std::string> positive_price_text(double value, std::string_view what);

/// `value` itself, for an amount sent as a JSON number (which cannot hold NaN or an infinity);
/// refused as finite_number_text refuses it.
base::Outcome<double> finite_amount(double value, std::string_view what);

/// An amount the caller gave as text (an extra parameter): a text that reads as NaN or an
/// infinity ("inf", "NaN", "INF") is refused with "The <what> is invalid: <text>"; any other
/// text is left to the market's own rules.
base::Status<base::Error> check_finite_text(std::string_view text, std::string_view what);

}  // namespace zv_exchanges
