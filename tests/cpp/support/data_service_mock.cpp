#include "support/data_service_mock.hpp"

#include "support/tls_test_ca.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace korvane_test {

namespace {

std::filesystem::path mock_script() {
    // ctest names the source tree; __FILE__ may be relative to the build directory (ccache's
    // base_dir rewrites it), so it is only the fallback.
    if (const char* source = std::getenv("KORVANE_SOURCE_DIR"); source && *source)
        return std::filesystem::path(source) / "tests" / "mocks" / "data_service.py";
    // tests/cpp/support/ -> tests/mocks/data_service.py
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "mocks" / "data_service.py";
}

}  // namespace

DataServiceMock::DataServiceMock(std::vector<std::string> args) {
    static std::atomic<int> counter{0};
    log_path_ = (test_temp_dir() / ("data-service-requests-" + std::to_string(counter++) + ".jsonl")).string();
    std::filesystem::remove(log_path_);
    tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();

    std::vector<std::string> argv = {"/usr/bin/python3", mock_script().string(), "--port", "0", "--print-port",
                                     "--exit-on-stdin-eof", "--request-log", log_path_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) throw std::runtime_error("cannot start the data-service mock");

    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.empty() || !std::all_of(line.begin(), line.end(), ::isdigit))
        throw std::runtime_error("the data-service mock did not report its port");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
}

DataServiceMock::~DataServiceMock() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the mock exits when its stdin closes
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string DataServiceMock::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> DataServiceMock::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace korvane_test
