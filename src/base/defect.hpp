#pragma once
// A defect stop: the end of an operation that hit a condition a sound run never reaches.
// It is thrown, not returned: callers cannot handle it as an error result. Tasks and the
// Python boundary catch it, log it and end the operation (never the process).
#include <stdexcept>
#include <string>

namespace base {

class Defect : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void stop(const std::string& message);

}  // namespace base
