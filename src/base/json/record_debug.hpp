#pragma once
// The debug text of a record declared with RecordCodec: `Name { key: value, .. }`, its fields in
// declaration order, each under its main key and shown by its own debug text.
//
//   std::string debug_string(const SymbolData& s) { return base::json::debug_record(s); }
#include <string>
#include <tuple>
#include <type_traits>

#include "base/json/record.hpp"
#include "base/json/u128.hpp"
#include "base/text/debug.hpp"

namespace base::json {

template <class T>
std::string debug_record(const T& record, bool pretty = false) {
    base::text::DebugStruct out(Codec<T>::name, pretty);
    std::apply(
        [&](const auto&... fields) {
            auto show = [&](const auto& f) {
                const auto& value = record.*(f.member);
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, unsigned __int128>)
                    out.field_text(f.key, u128_text(value));
                else
                    out.field(f.key, value);
            };
            (show(fields), ...);
        },
        Codec<T>::fields);
    return out.finish();
}

}  // namespace base::json
