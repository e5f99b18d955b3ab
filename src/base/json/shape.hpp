#pragma once
// What of a JSON value a typed read looks at. A record reads the members its fields name and
// passes over the others, so a parse told the record's shape checks the others' text as
// strictly as ever (the same messages at the same places) but keeps none of it: a reply whose
// reader wants two members of forty builds two values, not forty.
//
// A shape is one of three: none (nullptr: the whole value is kept), a record's (an object keeps
// the members named, each with its own shape), or a list's (an array's elements, each with the
// element's shape). Any other kind of value than the shape's is kept whole, for the reader to
// refuse or read as it does.
#include <cstddef>
#include <string_view>
#include <vector>

namespace base::json {

struct Shape;
/// How a member's or an element's shape is found: looked up when first needed, so that a type
/// may hold itself.
using ShapeOf = const Shape* (*)();

struct ShapeMember {
    std::string_view key;
    ShapeOf shape;
};

struct Shape {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    /// A record's keys (main keys and aliases), in declaration order; empty for a list.
    std::vector<ShapeMember> members;
    /// A list's element shape; nullptr for a record.
    ShapeOf element = nullptr;

    bool is_record() const { return element == nullptr; }

    /// The member named `key`, trying from `hint` on first (members usually come in declaration
    /// order); npos when the record names no such key.
    std::size_t find(std::string_view key, std::size_t hint) const {
        for (std::size_t i = hint; i < members.size(); ++i)
            if (members[i].key == key) return i;
        for (std::size_t i = 0; i < hint && i < members.size(); ++i)
            if (members[i].key == key) return i;
        return npos;
    }
};

}  // namespace base::json
