#pragma once
// A Python mock server (one of tests/mocks/*.py) run as a child process on 127.0.0.1 for the
// life of this object, started with --port 0 --print-port --exit-on-stdin-eof: it reports its
// port on its first stdout line and exits when the pipe to its stdin closes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

class PythonMockProcess {
public:
    /// Runs /usr/bin/python3 tests/mocks/<script> with `args` added.
    PythonMockProcess(const std::string& script, const std::vector<std::string>& args);
    ~PythonMockProcess();
    PythonMockProcess(const PythonMockProcess&) = delete;
    PythonMockProcess& operator=(const PythonMockProcess&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::uint16_t port_ = 0;
};

/// The source tree's tests/mocks/<script>.
std::string mock_script_path(const std::string& script);

/// The lines of a text file (none when it does not exist).
std::vector<std::string> read_lines(const std::string& path);

}  // namespace korvane_test
