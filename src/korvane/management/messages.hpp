#pragma once
// The management service's messages, handled generically from their descriptors: the checked
// binary decoding (errors carry the path of message and field names), the JSON form, and the
// debug text (fields marked hidden, such as passwords and secret values, never appear in it).
//
//     zv::management::models::SecretWithValue secret;
//     if (auto decoded = decode(bytes, secret); !decoded) log(decoded.error().to_string());
//     std::string shown = debug_text(secret);             // no secret values
//     auto json = to_json(secret);                        // every field, declaration order
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include "base/json/error.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace korvane::management {

/// A binary message that could not be read: what went wrong and where, innermost field first.
struct DecodeError {
    std::string description;
    /// (message short name, field name) pairs, innermost first.
    std::vector<std::pair<std::string, std::string>> path;

    /// "failed to decode Protobuf message: Secret.name: SecretWithValue.secret: <description>".
    std::string to_string() const;
};

/// Nesting levels a binary message may have (messages, map entries and values each count one).
inline constexpr int decode_depth_limit = 100;

/// The message's binary form: fields in increasing number, scalars without presence only when
/// not at their default, present sub-messages always. A map entry leaves out a default key and
/// a value whose own encoding is empty (a google.protobuf.Value holding nothing, a default
/// message), so the empty key with such a value is the record 12 00.
std::string encode(const google::protobuf::Message& message);
/// The number of bytes encode() gives, counted without encoding.
std::size_t encoded_length(const google::protobuf::Message& message);

/// Replaces `out` with the message read from `bytes`; unknown fields are dropped. On failure
/// `out` is left cleared.
base::Result<base::Unit, DecodeError> decode(std::string_view bytes, google::protobuf::Message& out);

/// Merges the message read from `bytes` into `out`: scalars read replace, repeated fields
/// append, sub-messages merge, map pairs replace the pair with their key. On failure `out`
/// keeps the whole fields read before the failing one.
base::Result<base::Unit, DecodeError> merge(std::string_view bytes, google::protobuf::Message& out);

/// The message's name without package or enclosing message ("StoredSecret").
std::string short_name(const google::protobuf::Descriptor& descriptor);

/// "type.googleapis.com/" followed by the message's full name.
std::string type_url(const google::protobuf::Descriptor& descriptor);

/// "Secret { id: \"s1\", metadata: None, ... }": every field in declaration order but the hidden
/// ones (passwords, secret values).
std::string debug_text(const google::protobuf::Message& message);

/// An object with every field in declaration order under its field name; absent optional fields
/// and sub-messages as null. Fails for an enum value without a JSON text ("Unknown variant 6").
base::Result<base::json::Value, base::json::Error> to_json(const google::protobuf::Message& message);

/// Reads the JSON form into `out` (cleared first): an object keyed by field names (unknown keys
/// ignored, duplicates refused, required fields checked), or an array of every field's value.
base::Result<base::Unit, base::json::Error> from_json(const base::json::Value& value, google::protobuf::Message& out);

/// The plain JSON value a google.protobuf.Value holds (null when it holds nothing).
base::json::Value value_to_json(const google::protobuf::Value& value);
google::protobuf::Value value_from_json(const base::json::Value& json);

}  // namespace korvane::management
