#pragma once
// Random (version 4) UUIDs.
#include <string>

namespace base::uuid {

/// A new random UUID as hyphenated lower-case text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
/// Each thread draws from its own generator.
std::string new_v4();

}  // namespace base::uuid
