// One photo of a many-photo run, segmented by a child process of this program.
//
// The child is /proc/self/exe started by posix_spawn with an argument vector (never a shell),
// standard input and output on /dev/null and standard error on a pipe that the parent reads.
// SIGTERM is reset to its default in the child, so that the death signal it asks for
// (--child-of) ends it even when the parent ignores SIGTERM. A crash, a kill or running out of
// memory in the child is that photo's failure, described by failure().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace strokecut::batch {

class PhotoProcess {
  public:
    // Starts the child with `args` after the program name; nullptr and `error` on failure.
    static std::unique_ptr<PhotoProcess> start(const std::vector<std::string>& args,
                                               std::string& error);
    ~PhotoProcess();  // closes the pipe; the child must have been reaped
    PhotoProcess(const PhotoProcess&) = delete;
    PhotoProcess& operator=(const PhotoProcess&) = delete;

    int output_fd() const { return pipe_; }  // -1 once the child has closed it
    // Reads what the child wrote to standard error, without blocking.
    void read_output();
    // Whether the child has ended (reaped without blocking); then its output is read to the end.
    bool ended();
    void terminate();  // SIGTERM
    void kill_now();   // SIGKILL

    bool succeeded() const;
    // One line: the child's first line of error (without the program's name), or how it ended.
    std::string failure() const;
    bool stopped_by_signal() const;
    // Ended by SIGINT, SIGTERM or SIGHUP: stopped on request (Ctrl-C reaches the whole process
    // group), not a fault of the photo.
    bool stopped_by_request() const;
    // The child's warning lines ("strokecut-batch: warning: ..."), without that prefix.
    std::vector<std::string> warnings() const;
    double seconds() const;  // from the start to the end (or now)

  private:
    PhotoProcess() = default;

    pid_t pid_ = -1;
    int pipe_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string output_;
    std::chrono::steady_clock::time_point start_, end_;
};

}  // namespace strokecut::batch
