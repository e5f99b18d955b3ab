#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace {

using namespace zv_core;

TEST(OrderIds, DebugAndJsonForms) {
    EXPECT_EQ(ClientOrderId("abc").debug(), R"(ClientOrderId("abc"))");
    EXPECT_EQ(ExchangeOrderId("a\"b").debug(), R"(ExchangeOrderId("a\"b"))");
    EXPECT_EQ(base::text::debug(OrderId(ExchangeOrderId("1"))), R"(Exchange(ExchangeOrderId("1")))");
    EXPECT_EQ(base::text::debug(OrderId(ClientOrderId("c"))), R"(Client(ClientOrderId("c")))");
    EXPECT_EQ(base::json::to_string(ClientOrderId("abc")), R"("abc")");
    EXPECT_EQ(base::json::to_string(std::vector<ClientOrderId>{ClientOrderId("a"), ClientOrderId("b")}), R"(["a","b"])");
}

TEST(OrderRequests, DebugForms) {
    OrderRequest request{CurrencyPair("BTC", "USDT"), OrderSide::Sell, OrderType::stop_limit(Direction::Down, 99.5),
                         TimeInForce::GTC, 0.5, ClientOrderId("c1"), 100, true, false, false, ExtraParams{{"k", "v"}}};
    EXPECT_EQ(request.debug(),
              R"(OrderRequest { currency_pair: CurrencyPair { base: "BTC", quote: "USDT" }, side: Sell, )"
              R"(order_type: StopLimit { trigger_direction: Down, trigger_price: 99.5 }, time_in_force: GTC, )"
              R"(quantity: 0.5, client_order_id: Some(ClientOrderId("c1")), price: 100.0, reduce_only: true, )"
              R"(post_only: false, hedge_mode: false, extra_params: Some({"k": "v"}) })");

    ReplaceOrderRequest replace;
    replace.currency_pair = CurrencyPair("ETH", "USDT");
    replace.quantity = 1;
    replace.order_id = ExchangeOrderId("9");
    EXPECT_EQ(replace.debug(),
              R"(ReplaceOrderRequest { currency_pair: CurrencyPair { base: "ETH", quote: "USDT" }, side: Buy, )"
              R"(quantity: 1.0, order_id: Exchange(ExchangeOrderId("9")), client_order_id: None, price: 0.0, )"
              R"(reduce_only: false, order_type: None, post_only: None, time_in_force: None, hedge_mode: false, )"
              R"(extra_params: None })");

    CancelOrderRequest cancel{std::nullopt, ClientOrderId("c2"), std::nullopt};
    EXPECT_EQ(cancel.debug(), R"(CancelOrderRequest { currency_pair: None, order_id: Client(ClientOrderId("c2")), extra_params: None })");
}

TEST(Records, OrderAndResponseDebugForms) {
    UnifiedOrder<> order{ExchangeOrderId("e1"), ClientOrderId("c1"), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, Exchange::GmexSpot, std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(order.debug(),
              R"(UnifiedOrder { exchange_order_id: ExchangeOrderId("e1"), client_order_id: ClientOrderId("c1"), )"
              R"(symbol: None, time_in_force: None, side: None, order_type: None, exchange: GmexSpot, price: None, )"
              R"(quantity: None, is_reduce_only: None, orig: () })");

    OrderResponse<std::string> response{Exchange::BybitLinear, ExchangeOrderId("e"), ClientOrderId("c"), "raw"};
    EXPECT_EQ(response.debug(),
              R"(OrderResponse { exchange: BybitLinear, exchange_order_id: ExchangeOrderId("e"), )"
              R"(client_order_id: ClientOrderId("c"), orig: "raw" })");
}

TEST(Records, OrderUpdateDebugNamesSixteenFieldsInOrder) {
    UnifiedOrderUpdate update;
    update.symbol = CurrencyPair("BTC", "USDT");
    update.order_type = OrderType::limit();
    update.side = OrderSide::Sell;
    update.exchange_order_id = "e1";
    update.order_time = base::time::parse_rfc3339("2024-03-29T08:00:00Z").value();
    update.updated_time = base::time::parse_rfc3339("2024-03-29T08:00:01.5Z").value();
    update.size = 2;
    update.filled_size = 0.5;
    update.remain_size = 1.5;
    update.price = 100;
    update.client_order_id = "c1";
    update.status = OrderStatus::PartiallyFilled;
    update.exchange = Exchange::BybitLinear;
    EXPECT_EQ(update.debug(),
              R"(UnifiedOrderUpdate { symbol: CurrencyPair { base: "BTC", quote: "USDT" }, order_type: Limit, side: Sell, )"
              R"(time_in_force: GTC, exchange_order_id: "e1", order_time: 2024-03-29T08:00:00Z, )"
              R"(updated_time: 2024-03-29T08:00:01.500Z, size: 2.0, filled_size: 0.5, remain_size: 1.5, price: 100.0, )"
              R"(client_order_id: "c1", status: PartiallyFilled, exchange: BybitLinear, is_reduce_only: false, )"
              R"(is_hedge_mode: false })");
}

}  // namespace
