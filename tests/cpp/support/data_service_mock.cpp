#include "support/data_service_mock.hpp"

#include "support/tls_test_ca.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace korvane_test {

DataServiceMock::DataServiceMock(std::vector<std::string> args) {
    static std::atomic<int> counter{0};
    log_path_ = (test_temp_dir() / ("data-service-requests-" + std::to_string(counter++) + ".jsonl")).string();
    std::filesystem::remove(log_path_);
    tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
    args.insert(args.begin(), {"--request-log", log_path_});
    process_ = std::make_unique<PythonMockProcess>("data_service.py", args);
}

DataServiceMock::~DataServiceMock() = default;

std::string DataServiceMock::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

std::vector<std::string> DataServiceMock::requests() const { return read_lines(log_path_); }

}  // namespace korvane_test
