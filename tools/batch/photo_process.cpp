/*
 * Runs one photo in a child process and turns its exit status and standard error into a verdict.
 * start makes the pipe and spawns the child; read_output drains the pipe while it runs, and ended
 * reaps it, notes the time and reads the rest. The results rest on status_ and output_, so ask for
 * success, failure or warnings only once ended has returned true. reaped_ guards the process id
 * and the status throughout.
 */
#include "tools/batch/photo_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

namespace strokecut::batch {

namespace {

constexpr std::size_t kMaxOutput = 64 << 10;  // of standard error kept per photo
constexpr const char* kProgram = "/proc/self/exe";
constexpr const char* kPrefix = "strokecut-batch: ";
constexpr const char* kWarning = "strokecut-batch: warning: ";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::unique_ptr<PhotoProcess> PhotoProcess::start(const std::vector<std::string>& args,
                                                  std::string& error) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs the parent starts; a stray copy of the write
    // end would hold back the end of file. The copy made by adddup2 stays open in the child.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the blocked mask survive exec, so both are reset, and a SIGTERM blocked
    // in the parent still reaches the child. Without the two flags below, posix_spawn would
    // disregard these sets.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv = {"strokecut-batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers lead into argv's strings, so argv must not change until the spawn is done.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    std::unique_ptr<PhotoProcess> process(new PhotoProcess);
    process->start_ = std::chrono::steady_clock::now();
    const int spawned =
        posix_spawn(&process->pid_, kProgram, &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent held this write end, reading would never come to the end of file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        error = std::string("cannot start a photo run: ") + std::strerror(spawned);
        return nullptr;
    }
    // Lets read_output return on EAGAIN instead of waiting. Only the parent's end changes; the
    // child's writes still block.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    process->pipe_ = fds[0];
    return process;
}

PhotoProcess::~PhotoProcess() {
    if (pipe_ >= 0) close(pipe_);
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void PhotoProcess::read_output() {
    char buffer[4096];
    while (pipe_ >= 0) {
        const ssize_t n = read(pipe_, buffer, sizeof buffer);
        if (n > 0) {
            // With 65000 bytes kept, a read of 4096 adds 536 and drops 3560. Reading goes on past
            // the limit so that a talkative child does not stall on a full pipe.
            const std::size_t room = kMaxOutput - std::min(kMaxOutput, output_.size());
            output_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        close(pipe_);  // end of file, or an error that leaves nothing more to read
        pipe_ = -1;
    }
}

bool PhotoProcess::ended() {
    if (reaped_) return true;
    pid_t done = 0;
    do {
        done = waitpid(pid_, &status_, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    reaped_ = true;
    end_ = std::chrono::steady_clock::now();
    // waitpid gave no status, so exit status 127 is recorded and the photo counts as failed.
    if (done < 0) status_ = W_EXITCODE(127, 0);
    // The child is gone: the pipe gives the rest of its output, then its end.
    if (pipe_ >= 0) fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) & ~O_NONBLOCK);
    read_output();
    return true;
}

void PhotoProcess::terminate() {
    // Once reaped, the id may belong to another process, so no signal is sent.
    if (!reaped_) ::kill(pid_, SIGTERM);
}

void PhotoProcess::kill_now() {
    if (!reaped_) ::kill(pid_, SIGKILL);
}

bool PhotoProcess::succeeded() const {
    // status_ starts at 0, which reads as a clean exit, so without reaped_ a running child would
    // seem to have succeeded.
    return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

bool PhotoProcess::stopped_by_signal() const { return reaped_ && WIFSIGNALED(status_); }

bool PhotoProcess::stopped_by_request() const {
    if (!stopped_by_signal()) return false;
    const int signal = WTERMSIG(status_);
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

std::string PhotoProcess::failure() const {
    if (succeeded()) return "";
    for (const std::string& line : lines_of(output_)) {
        // Warnings also start with kPrefix, so they must be passed over before it is stripped. An
        // error line wins over the signal or status below.
        if (line.starts_with(kWarning)) continue;
        return line.starts_with(kPrefix) ? line.substr(std::strlen(kPrefix)) : line;
    }
    if (WIFSIGNALED(status_)) {
        const int signal = WTERMSIG(status_);
        std::string text = "the photo run ended by signal " + std::to_string(signal) + " (" +
                           strsignal(signal) + ")";
        if (signal == SIGKILL) text += ", perhaps for want of memory";
        return text;
    }
    return "the photo run ended with status " + std::to_string(WEXITSTATUS(status_));
}

std::vector<std::string> PhotoProcess::warnings() const {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(output_)) {
        if (line.starts_with(kWarning)) found.push_back(line.substr(std::strlen(kWarning)));
    }
    return found;
}

double PhotoProcess::seconds() const {
    // end_ is when ended() noticed the exit, so infrequent polling lengthens the time.
    const auto end = reaped_ ? end_ : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start_).count();
}

}  // namespace strokecut::batch
