#pragma once
// Runs tests/mocks/data_service.py (the local market-data service mock) as a child process on
// 127.0.0.1 for the life of this object. See tests/mocks/README.md for its options.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

class DataServiceMock {
public:
    /// Starts the mock with `args` added to its command line (e.g. {"--now", "1700000000000"}).
    /// Every request it serves is logged and can be read back with requests(). Files for
    /// --script or --tls-cert can be made with write_temp_file (tls_test_ca.hpp).
    explicit DataServiceMock(std::vector<std::string> args = {});
    ~DataServiceMock();
    DataServiceMock(const DataServiceMock&) = delete;
    DataServiceMock& operator=(const DataServiceMock&) = delete;

    std::uint16_t port() const { return port_; }
    /// "http://127.0.0.1:<port>" (or https when started with --tls-cert).
    std::string base_url() const;
    /// The requests served so far, one JSON object text per request, in arrival order.
    std::vector<std::string> requests() const;

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    std::string log_path_;
};

}  // namespace korvane_test
