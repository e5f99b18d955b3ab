#pragma once
// The JSON layer: values, reading and writing text, and typed mapping of C++ types.
//   Value, parse, write                      (value.hpp, io.hpp)
//   Error and its messages                   (error.hpp)
//   Codec<T>, read, to_value, from_str, to_string and the standard types   (codec.hpp)
//   RecordCodec / field                      (record.hpp)
//   EnumCodec / EnumVariant                  (enum.hpp)
//   read_untagged, UntaggedCodec, TaggedCodec / alternative   (variant.hpp)
#include "base/json/codec.hpp"
#include "base/json/enum.hpp"
#include "base/json/error.hpp"
#include "base/json/io.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "base/json/variant.hpp"
