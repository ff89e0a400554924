// Test support: child processes with captured output, temporary directories, file reading.
//
// ChildProcess runs a program with its standard output and error in files; waits are bounded
// and a process still running at destruction is killed. TempDir removes itself with its
// contents.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace strokecut::test_support {

using namespace std::chrono_literals;

// argv for execv: pointers into `argv`, ending with a null pointer.
std::vector<char*> exec_argv(const std::vector<std::string>& argv);

// Ends a child process: SIGTERM, then SIGKILL if it has not ended within a second; reaps it.
void stop_process(pid_t pid);

class ChildProcess {
  public:
    // Runs `argv` in `working_dir` with DISPLAY set to `display` (unset when empty); standard
    // output and error go to the given files.
    ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
                 const std::string& display, const std::string& stdout_path,
                 const std::string& stderr_path);
    ~ChildProcess();  // kills the process if it is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exit status, or nullopt when the process did not end in time (or died by a signal:
    // then the status is 128 + signal number).
    std::optional<int> wait(std::chrono::milliseconds timeout = 20s);
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string read_file(const std::string& path);

// What a program left once it ended: its exit status as ChildProcess::wait gives it, and its
// standard output and error.
struct ProgramRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Waits for `process` (at most `timeout`) and reads the output files it was started with.
ProgramRun finish_program(ChildProcess& process, const std::string& stdout_path,
                          const std::string& stderr_path, std::chrono::milliseconds timeout);

// Runs `argv` in `working_dir` without a display, its output into the two files, and waits.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& working_dir,
                       const std::string& stdout_path, const std::string& stderr_path,
                       std::chrono::milliseconds timeout = 120s);

// Waits until `path` holds text that contains `needle`.
bool wait_for_text(const std::string& path, const std::string& needle,
                   std::chrono::milliseconds timeout = 20s);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace strokecut::test_support
