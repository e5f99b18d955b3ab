#include "support/management_mock.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace korvane_test {

namespace {

std::string generated_python_dir() {
    if (const char* dir = std::getenv("KORVANE_MANAGEMENT_PYTHON_DIR"); dir && *dir) return dir;
    return KORVANE_MANAGEMENT_PYTHON_DIR;
}

}  // namespace

ManagementServiceMock::ManagementServiceMock(ManagementMockOptions options) : tls_(options.tls.has_value()) {
    static std::atomic<int> counter{0};
    const int n = counter++;
    call_log_ = (test_temp_dir() / ("management-calls-" + std::to_string(n) + ".jsonl")).string();
    std::filesystem::remove(call_log_);
    std::vector<std::string> args = {"--protos", generated_python_dir(), "--token", options.token, "--call-log",
                                     call_log_, "--script",
                                     write_temp_file("management-script-" + std::to_string(n) + ".json", options.script)};
    if (options.tls) {
        args.insert(args.end(), {"--tls-cert", write_temp_file("management-cert-" + std::to_string(n) + ".pem",
                                                               options.tls->certificate_pem),
                                 "--tls-key", write_temp_file("management-key-" + std::to_string(n) + ".pem",
                                                              options.tls->private_key_pem)});
    }
    process_ = std::make_unique<PythonMockProcess>("management_service.py", args);
}

std::string ManagementServiceMock::url(const std::string& host) const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port());
}

}  // namespace korvane_test
