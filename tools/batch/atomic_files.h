// All-or-nothing writing of output files.
//
// Each file is first written in full under a temporary name in its own directory, then all are
// renamed into place. If any write fails, the temporary files are removed and no target is
// touched, so a failed run never leaves a half-written or partial set of outputs behind.
#pragma once

#include <string>
#include <vector>

namespace strokecut::batch {

struct PendingFile {
    std::string path;
    std::vector<unsigned char> bytes;
};

// Returns "" on success, else a one-line error naming the file.
std::string write_files_atomically(const std::vector<PendingFile>& files);

}  // namespace strokecut::batch
