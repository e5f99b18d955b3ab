#pragma once
// Readers of the numbers Bybit sends as JSON text. Only a JSON string is accepted (a number,
// null or any other value fails with the JSON reader's type error); the optional readers give
// none for the empty text only. Errors: "cannot parse float from empty string", "invalid float
// literal", "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
#include "zv_core/utils/deserializer.hpp"

namespace bybit::de {

using zv_core::utils::deserializer::deserialize_f64_from_string;
using zv_core::utils::deserializer::deserialize_optional_f64_from_string;
using zv_core::utils::deserializer::deserialize_optional_u64_from_string;
using zv_core::utils::deserializer::deserialize_u64_from_string;
using zv_core::utils::deserializer::serialize_f64_as_string;
using zv_core::utils::deserializer::serialize_optional_f64_as_text;
using zv_core::utils::deserializer::serialize_optional_u64_as_text;
using zv_core::utils::deserializer::serialize_u64_as_string;

}  // namespace bybit::de
