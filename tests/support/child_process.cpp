/*
 * Runs programs for tests through fork and execv, with their output in files that the parent reads
 * back. The parent polls with waitpid until a deadline, and the first successful poll stores the
 * decoded status. That stored status also marks the child as reaped, so the destructor stops only
 * a child without one. The text helpers and the temporary directory serve the same tests.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace strokecut::test_support {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The pointers refer to the strings in `argv`, which must outlive the result and stay unchanged.
std::vector<char*> exec_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const std::string& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

namespace {

// Exit status of a reaped child: its code, or 128 + signal.
int decode_status(int status) {
    // An exit code of 3 stays 3, while death by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

void stop_process(pid_t pid) {
    // A failed fork leaves -1, and kill() with 0 or -1 would signal whole groups of processes.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 50 polls of 20 ms give the child about a second to end by itself.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
                           const std::string& display, const std::string& stdout_path,
                           const std::string& stderr_path) {
    pid_ = fork();
    // The parent returns here, also when fork failed; everything below runs in the child.
    if (pid_ != 0) return;
    // _exit skips the exit handlers and stdio buffers inherited from the parent. Relative output
    // paths are opened from the new directory.
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    const int out_fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0) _exit(126);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> args = exec_argv(argv);
    // execv does not search PATH and returns only on failure, so 127 means the program did not
    // start.
    execv(args[0], args.data());
    _exit(127);
}

ChildProcess::~ChildProcess() {
    if (!status_) stop_process(pid_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so later calls return the stored status.
    if (status_ || pid_ <= 0) return status_;
    const auto deadline = Clock::now() + timeout;
    // The loop polls before it looks at the clock, so even a timeout of 0 ms checks once.
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = decode_status(status);
            return status_;
        }
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

bool ChildProcess::running() { return !wait(0ms).has_value(); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

ProgramRun finish_program(ChildProcess& process, const std::string& stdout_path,
                          const std::string& stderr_path, std::chrono::milliseconds timeout) {
    ProgramRun run;
    // Waiting comes first so that the files are complete; after a timeout they hold the output so
    // far.
    run.status = process.wait(timeout);
    run.out = read_file(stdout_path);
    run.err = read_file(stderr_path);
    return run;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& working_dir,
                       const std::string& stdout_path, const std::string& stderr_path,
                       std::chrono::milliseconds timeout) {
    ChildProcess process(argv, working_dir, "", stdout_path, stderr_path);
    return finish_program(process, stdout_path, stderr_path, timeout);
}

bool wait_for_text(const std::string& path, const std::string& needle,
                   std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        // A file that does not exist yet reads as empty text, so waiting may begin before it is
        // created.
        if (read_file(path).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "strokecut-test-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure path_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace strokecut::test_support
