/*
 * Words an expected element count for error messages, with the singular for exactly one.
 */
#include "base/json/record.hpp"

namespace base::json::detail {

std::string with_elements(std::string_view expecting, std::size_t count) {
    return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace base::json::detail
