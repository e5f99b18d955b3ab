// The code lookup that every exchange's error mapping shares.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "exchanges/shared/error_mapping.hpp"

namespace {

using zv_exchanges::CodeRange;
using zv_exchanges::kind_of_code;
using K = zv_core::ExchangeErrorType::Kind;

constexpr std::array<CodeRange, 3> table{{
    {7, K::OrderNotFound},
    {1, 10, K::InvalidOrder},  // holds 7 as well: the earlier entry wins
    {-5, -3, K::Authentication},
}};

TEST(ExchangeErrorCodes, TheFirstEntryHoldingTheCodeDecides) {
    const std::vector<std::pair<std::int64_t, K>> cases{
        {7, K::OrderNotFound},   {1, K::InvalidOrder},    {6, K::InvalidOrder},    {10, K::InvalidOrder},
        {-5, K::Authentication}, {-3, K::Authentication}, {0, K::Unknown},         {11, K::Unknown},
        {-2, K::Unknown},        {-6, K::Unknown},        {INT64_MIN, K::Unknown}, {INT64_MAX, K::Unknown},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(kind_of_code(table, code), kind) << code;
    EXPECT_EQ(kind_of_code({}, 7), K::Unknown);
    static_assert(kind_of_code(table, 8) == K::InvalidOrder);
}

}  // namespace
