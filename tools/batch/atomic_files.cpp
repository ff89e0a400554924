#include "tools/batch/atomic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace strokecut::batch {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// Writes the bytes to a new temporary file next to `target`; returns its path or "" with
// `error` set.
std::string write_temporary(const PendingFile& file, std::string& error) {
    const std::filesystem::path target(file.path);
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string pattern = (target.parent_path() / name).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot write '" + file.path + "': " + system_error_text(errno);
        return "";
    }
    std::size_t written = 0;
    while (written < file.bytes.size()) {
        const ssize_t n = write(fd, file.bytes.data() + written, file.bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    const bool complete = written == file.bytes.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !complete) {
        error = "cannot write '" + file.path + "': " + system_error_text(write_errno);
        unlink(pattern.c_str());
        return "";
    }
    // mkstemp makes the file private; outputs get the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(pattern.c_str(), 0666 & ~mask);
    return pattern;
}

}  // namespace

std::string write_files_atomically(const std::vector<PendingFile>& files) {
    std::vector<std::string> temporaries;
    std::string error;
    for (const PendingFile& file : files) {
        std::error_code ec;
        if (std::filesystem::is_directory(file.path, ec)) {
            error = "cannot write '" + file.path + "': it is a directory";
            break;
        }
        const std::string temporary = write_temporary(file, error);
        if (temporary.empty()) break;
        temporaries.push_back(temporary);
    }
    if (error.empty()) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (std::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
                error = "cannot write '" + files[i].path + "': " + system_error_text(errno);
                break;
            }
            temporaries[i].clear();
        }
    }
    for (const std::string& temporary : temporaries) {
        if (!temporary.empty()) unlink(temporary.c_str());
    }
    return error;
}

}  // namespace strokecut::batch
