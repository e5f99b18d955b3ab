/*
 * Puts a tag member ahead of a payload object's members, which are moved over in their order.
 */
#include "base/json/variant.hpp"

namespace base::json {

Value write_internally_tagged(std::string_view tag, Value tag_value, Value payload) {
    Value out = Value::object();
    out.members().reserve(payload.size() + 1);
    out.push(std::string(tag), std::move(tag_value));
    // A payload of another kind adds nothing, leaving the tag alone.
    if (payload.is_object())
        for (Member& member : payload.members()) out.members().push_back(std::move(member));
    return out;
}

}  // namespace base::json
