#pragma once
// The amounts an order sends (quantities, prices, triggers, take-profit and stop-loss levels), as
// every connector writes them. No exchange can trade NaN or an infinity: such an amount is
// refused here, before anything is sent.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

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

/// The price an order is valued at: its own when above zero (the live trader gives a market order
/// the symbol's last price) or not a number (for the amount checks to refuse), else the caller's
/// extra "market_price" when it is a number above zero; none otherwise (a market order of the
/// standalone Trader given neither).
std::optional<double> reference_price(const zv_core::OrderRequest& request);

/// The price an order's value is checked at against a market's minimum order value: a priced
/// order's own price (one that is not above zero is valued as given, for the check to refuse);
/// a stop-market's trigger price (it trades once the trigger is reached, never at the price the
/// market is at when it is placed), or its reference_price where the trigger is no price; a
/// market order's reference_price. None
/// for a market order whose price nothing tells (the standalone Trader's, given no market_price):
/// the exchange values it at its own book, so the minimum is then the exchange's to apply, never
/// checked against a value of 0.
std::optional<double> notional_price(const zv_core::OrderRequest& request);

/// Whether `quantity` at `price` is worth at least `minimum`, worked out as the exchanges work it:
/// in the decimals the amounts are written in, so that an order exactly at the minimum passes
/// though its product as doubles falls a unit short (0.0048 x 625 is 2.9999999999999996, and 3
/// in decimals). An amount that is not a number is worth nothing, and so never reaches it.
bool reaches_minimum_value(double quantity, double price, double minimum);

/// Whether `quantity` at `price` is worth at most `maximum`, worked out in decimals as
/// reaches_minimum_value is, so that an order exactly at the maximum passes though its product
/// as doubles comes a unit over it (0.0011 x 110000 is 121.00000000000001). An amount that is not
/// a number never stays within it.
bool stays_within_maximum_value(double quantity, double price, double maximum);

/// The price a market buy sized in the quote coin is sized at: the order's price when above zero
/// (the live trader gives a market order the symbol's last price), else the caller's extra
/// "market_price" when it is a number above zero. With neither, nothing can size it, and it is
/// refused before anything is sent: "The market buy of BTC/USDT on gate_io_spot is sized in the
/// quote coin and needs a price: the order's is 0.0 and it gives no market_price".
base::Outcome<double> market_buy_price(const zv_core::OrderRequest& request, zv_core::Exchange exchange);

/// A spot market buy goes out in the base coin and buys the quantity asked: an extra parameter
/// `key` that would size it in the quote coin instead (MEXC's and Binance's "quoteOrderQty") is
/// refused before anything is sent: "The extra parameter "quoteOrderQty" "1" is not accepted: a
/// spot market buy goes out in the base coin, its quantity being 0.25". Any other order passes.
base::Status<base::Error> check_no_quote_sizing(const zv_core::OrderRequest& request, std::string_view key);

}  // namespace zv_exchanges
