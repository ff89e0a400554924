/*
 * Finds a bundled sample beside the running program: one function reads the program's path, the
 * other tries two folders relative to it and returns the first regular file.
 */
#include "strokecut/sample_files.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace strokecut {

std::string locate_sample_file(const std::string& executable_path, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(executable_path).parent_path();
    for (const fs::path& candidate :
         {folder / "../share/strokecut" / name, folder / "../../INPUT_IMAGE" / name}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    }
    return "";
}

std::string running_executable_path(const std::string& fallback) {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return fallback;
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace strokecut
