#pragma once
// The positions a read should report, row by row, and the check of a read against them: the
// symbol, side, quantity and entry price of each, in order, on the market read.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "zv_core/domain/exchanges/records.hpp"

namespace korvane_test {

struct HeldPosition {
    zv_core::CurrencyPair symbol;
    zv_core::PositionSide side;
    double quantity;
    double entry_price;
};

inline void expect_positions(const std::vector<zv_core::UnifiedPosition>& got, const std::vector<HeldPosition>& expected,
                             zv_core::Exchange market) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].symbol, expected[i].symbol);
        EXPECT_EQ(got[i].position_side, expected[i].side);
        EXPECT_DOUBLE_EQ(got[i].quantity, expected[i].quantity);
        EXPECT_EQ(got[i].entry_price, expected[i].entry_price);
        EXPECT_EQ(got[i].exchange, market);
    }
}

}  // namespace korvane_test
