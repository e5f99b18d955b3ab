#pragma once
// What a refused entry of a batch answer keeps on every venue: no exchange id, and the client
// id, symbol, side and order type of the request at its place.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zv_core/domain/exchanges/records.hpp"

namespace korvane_test {

template <class Orig>
void expect_refused_entry(const zv_core::UnifiedOrder<Orig>& entry, std::string_view client_id, std::string_view symbol,
                          zv_core::OrderSide side, const zv_core::OrderType& order_type) {
    EXPECT_EQ(entry.exchange_order_id.value, "") << "nothing was placed for it";
    EXPECT_EQ(entry.client_order_id.value, client_id);
    EXPECT_EQ(entry.symbol, std::string(symbol));
    EXPECT_EQ(entry.side, side);
    EXPECT_EQ(entry.order_type, order_type);
}

}  // namespace korvane_test
