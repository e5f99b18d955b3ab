#include "support/python_mock.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace korvane_test {

std::string mock_script_path(const std::string& script) {
    // ctest names the source tree; __FILE__ may be relative to the build directory (ccache's
    // base_dir rewrites it), so it is only the fallback.
    if (const char* source = std::getenv("KORVANE_SOURCE_DIR"); source && *source)
        return (std::filesystem::path(source) / "tests" / "mocks" / script).string();
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "mocks" / script).string();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

PythonMockProcess::PythonMockProcess(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", mock_script_path(script), "--port", "0", "--print-port",
                                     "--exit-on-stdin-eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int in[2], out[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + script);
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.empty() || !std::all_of(line.begin(), line.end(), ::isdigit))
        throw std::runtime_error(script + " did not report its port");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
}

PythonMockProcess::~PythonMockProcess() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the mock exits when its stdin closes
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace korvane_test
