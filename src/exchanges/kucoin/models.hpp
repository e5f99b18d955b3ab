#pragma once
// The envelope of every KuCoin REST answer: {"code": "200000", "data": <result>} (also read
// as {"ret_code": .., "result": ..}; the code as a number or a decimal text). The code is not
// judged here: error answers were mapped before (error.hpp).
#include <cstdint>
#include <string>

#include "base/json/json.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::kucoin {

template <class R>
struct Response {
    std::int64_t ret_code = 0;
    R result{};
};

}  // namespace zv_exchanges::kucoin

template <class R>
struct base::json::Codec<zv_exchanges::kucoin::Response<R>> : base::json::RecordCodec<zv_exchanges::kucoin::Response<R>> {
    using T = zv_exchanges::kucoin::Response<R>;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(
        base::json::field("ret_code", &T::ret_code)
            .alias("code")
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_i64),
        base::json::field("result", &T::result).alias("data"));
};
