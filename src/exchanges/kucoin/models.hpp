#pragma once
// The envelope of every KuCoin REST answer: {"code": "200000", "data": <result>} (also read
// as {"ret_code": .., "result": ..}; the code as a number or a decimal text). The code is not
// judged here: error answers were mapped before (error.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::kucoin {

/// The envelope around R; `Name` only gives the type name that the reader's messages carry.
template <class R, class Name>
struct Envelope {
    std::int64_t ret_code = 0;
    R result{};
};

struct ResponseName {
    static constexpr std::string_view text = "Response";
};
struct RespName {
    static constexpr std::string_view text = "Resp";
};

template <class R>
using Response = Envelope<R, ResponseName>;
/// The same envelope under its second name, with which the spot markets read balances and books.
template <class R>
using Resp = Envelope<R, RespName>;

/// One page of a listing: {"currentPage", "pageSize", "totalNum", "totalPage", "items"}.
template <class Item>
struct Page {
    std::uint64_t current_page = 0;
    std::uint64_t page_size = 0;
    std::uint64_t total_num = 0;
    std::uint64_t total_page = 0;
    std::vector<Item> items;
};

/// An order record's time in force as korvane reports it: PostOnly for a post-only order, which
/// KuCoin lists with "postOnly" true beside its "timeInForce" (GTC).
template <class Record>
zv_core::TimeInForce listed_time_in_force(const Record& record) {
    return record.post_only ? zv_core::TimeInForce::PostOnly : record.time_in_force;
}

}  // namespace zv_exchanges::kucoin

template <class R, class Name>
struct base::json::Codec<zv_exchanges::kucoin::Envelope<R, Name>>
    : base::json::RecordCodec<zv_exchanges::kucoin::Envelope<R, Name>> {
    using T = zv_exchanges::kucoin::Envelope<R, Name>;
    static constexpr std::string_view name = Name::text;
    static constexpr auto fields = std::make_tuple(
        base::json::field("ret_code", &T::ret_code)
            .alias("code")
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_i64),
        base::json::field("result", &T::result).alias("data"));
};

template <class Item>
struct base::json::Codec<zv_exchanges::kucoin::Page<Item>> : base::json::RecordCodec<zv_exchanges::kucoin::Page<Item>> {
    using T = zv_exchanges::kucoin::Page<Item>;
    static constexpr std::string_view name = "GetOrderResultData";
    static constexpr auto fields = std::make_tuple(
        base::json::field("current_page", &T::current_page).alias("currentPage"),
        base::json::field("page_size", &T::page_size).alias("pageSize"),
        base::json::field("total_num", &T::total_num).alias("totalNum"),
        base::json::field("total_page", &T::total_page).alias("totalPage"), base::json::field("items", &T::items));
};
