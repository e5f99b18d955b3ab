#pragma once
// What the futures REST clients of an exchange built on venue::Module answer alike: Binance's
// USD-M requests (/fapi/) for cancels, the look-up of a placement by its client id, open orders,
// the account and the order book. Each market's client adds its construction, placement and
// positions.
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/venue/operations.hpp"

namespace zv_exchanges::venue::rest {

template <class Core, class SymbolData>
class FuturesClient : public ListedClient<Core, SymbolData> {
    using Base = ListedClient<Core, SymbolData>;

public:
    using CreateOrderResult = binance::linear::rest::models::CreateOrderResult;
    using CancelOrderResult = binance::linear::rest::models::CancelOrderResult;
    using GetOrderResult = binance::linear::rest::models::GetOrderResult;

    /// The order the exchange holds under the request's client id, in any state (GET
    /// /fapi/v1/order by "symbol" and "origClientOrderId"); none when it holds none (-2013). Its
    /// record, in written form, is orig.
    Task<Result<binance::algo::Found>> find_placed(
        zv_core::OrderRequest request) const {
        auto plain = binance::algo::joined_symbol_look_up("/fapi/v1/order", request);
        return binance::algo::find_by_client_id<GetOrderResult>(
            this->core_, std::move(plain), std::move(request), [](GetOrderResult record, zv_core::Exchange exchange) {
                return binance::models::into_unified_order(std::move(record), exchange);
            });
    }
    Task<Result<zv_core::UnifiedOrder<CancelOrderResult>>> cancel_order(zv_core::CancelOrderRequest request) const {
        return binance::cancel_of_pair<CancelOrderResult>(this->core_, "/fapi/v1/order", std::move(request));
    }
    /// Done only when the exchange answers in its own form that it was (`cancel_all_done_`).
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams>) const {
        return binance::cancel_all(this->core_, "/fapi/v1/allOpenOrders", pair.join(std::nullopt), cancel_all_done_);
    }
    Task<Result<std::vector<zv_core::UnifiedOrder<GetOrderResult>>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams>) const {
        return futures_open_orders<GetOrderResult>(this->core_, std::move(pair));
    }
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>>, std::optional<zv_core::ExtraParams>) const {
        return futures_balance(this->core_);
    }
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(
        zv_core::CurrencyPair pair, std::optional<zv_core::ExtraParams> extra_params) const {
        return order_book(this->core_, "/fapi/v1/depth", std::move(pair), std::move(extra_params));
    }

protected:
    /// `cancel_all_done`: the answer by which the exchange says a cancel-all was done.
    FuturesClient(Core core, typename Base::SymbolDataMap symbol_info, typename Base::SymbolInfoMap unified,
                  cancel_all_outcome::DoneAnswer cancel_all_done)
        : Base(std::move(core), std::move(symbol_info), std::move(unified)), cancel_all_done_(cancel_all_done) {}

    /// POST /fapi/v1/order with the placement query, or its error and nothing sent. The signed
    /// URI is written to the debug log before it is sent.
    Task<Result<zv_core::UnifiedOrder<CreateOrderResult>>> send_order(std::string description,
                                                                      Result<QueryParams> params) const {
        return binance::place_unified<CreateOrderResult>(this->core_, "/fapi/v1/order", std::move(description),
                                                         std::move(params), UriRecord::Plain);
    }

private:
    cancel_all_outcome::DoneAnswer cancel_all_done_;
};

}  // namespace zv_exchanges::venue::rest
