#include "base/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace base::uuid {

std::string new_v4() {
    // Seeded from the operating system's entropy source; one per thread, no locking.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace base::uuid
