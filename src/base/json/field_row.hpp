#pragma once
// A row of named texts read from a JSON object of strings.
#include "base/json/codec.hpp"
#include "base/text/field_row.hpp"

namespace base::json {

/// A JSON object whose values are strings; a key given twice keeps its last value.
template <>
struct Codec<base::text::FieldRow> {
    static Result<base::text::FieldRow, Error> read(const Value& v) {
        if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
        base::text::FieldRowBuilder row;
        for (const Member& member : v.members()) {
            if (!member.value.is_string()) return base::fail(invalid_type(member.value, "a string"));
            row.add(member.key, member.value.string());
        }
        return row.finish();
    }
    static Value write(const base::text::FieldRow& row) {
        Value out = Value::object();
        out.members().reserve(row.size());
        for (const auto& [name, value] : row) out.push(name, Value(value));
        return out;
    }
};

}  // namespace base::json
