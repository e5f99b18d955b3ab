#pragma once
// Runs tests/mocks/data_service.py (the local market-data service mock) as a child process on
// 127.0.0.1 for the life of this object. See tests/mocks/README.md for its options.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/python_mock.hpp"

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

    std::uint16_t port() const { return process_->port(); }
    /// "http://127.0.0.1:<port>" (or https when started with --tls-cert).
    std::string base_url() const;
    /// The requests served so far, one JSON object text per request, in arrival order.
    std::vector<std::string> requests() const;

private:
    bool tls_ = false;
    std::string log_path_;
    std::unique_ptr<PythonMockProcess> process_;
};

}  // namespace korvane_test
