#pragma once
// Unsigned 128-bit integers: read from a JSON number made of decimal digits only, written as
// one. A minus sign or a value beyond 2^128 - 1 is "number out of range"; a string, a fraction
// or an exponent is the wrong type.
#include <string>

#include "base/json/codec.hpp"

namespace base::json {

/// The decimal digits of `n`.
std::string u128_text(unsigned __int128 n);

template <>
struct Codec<unsigned __int128> {
    static Result<unsigned __int128, Error> read(const Value& value);
    static Value write(unsigned __int128 n) { return Value::number_from_text(u128_text(n)); }
};

}  // namespace base::json
