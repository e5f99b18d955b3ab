#pragma once
// The process-wide type registries of the management messages: every top-level message of the
// management packages and the well-known types Any, Duration, Timestamp, Empty, Struct, Value and
// ListValue, keyed by type URL. One table reads binary bytes into a message, the other reads a
// message's JSON form; both serve google.protobuf.Any (unpacking, and its JSON form).
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/message.h>

#include "base/json/error.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace korvane::management {

using MessagePtr = std::unique_ptr<google::protobuf::Message>;

struct DecoderEntry {
    std::string type_url;
    /// A new message of the entry's type read from binary bytes, or the decode error's text.
    std::function<base::Result<MessagePtr, std::string>(std::string_view bytes)> decode;
};

struct JsonTypeEntry {
    std::string tag;
    /// A new message of the entry's type read from a JSON object (its "@type" member left out).
    std::function<base::Result<MessagePtr, base::json::Error>(const base::json::Value& object)> read;
};

/// Both tables, complete on first use and unchanged afterwards; safe from any thread.
std::span<const DecoderEntry> decoder_registry();
std::span<const JsonTypeEntry> json_type_registry();

/// The message an Any holds. Fails with "Failed to deserialize <url>. ..." when the type is not
/// registered or its bytes do not decode.
base::Result<MessagePtr, std::string> unpack(const google::protobuf::Any& any);

/// {"@type": url, ...the message's members}; {"@type": url, "value": [bytes]} when it cannot be unpacked.
base::Result<base::json::Value, base::json::Error> any_to_json(const google::protobuf::Any& any);

/// An Any from a JSON object tagged with "@type" (which may stand anywhere in the object).
base::Result<google::protobuf::Any, base::json::Error> any_from_json(const base::json::Value& value);

}  // namespace korvane::management
