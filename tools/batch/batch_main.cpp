// strokecut-batch: segments an image with given seeds, without a window; see batch_run.h.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <new>

#include "common/checks.h"
#include "common/process_limits.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_run.h"

int main(int argc, char** argv) {
    try {
        strokecut::limit_process_resources();
        // A closed pipe or a file size limit then fails the write (EPIPE, EFBIG), which the
        // tool reports, instead of killing the process half-way.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        strokecut::batch::install_stop_signal_cleanup();
        strokecut::batch::DescriptorOutput standard_output(STDOUT_FILENO);
        std::ostream out(&standard_output);
        const std::vector<std::string> args(argv + 1, argv + argc);
        return strokecut::batch::run_batch(args, out, std::cerr);
    } catch (const std::bad_alloc&) {
        strokecut::write_out_of_memory_message();
        return strokecut::kOutOfMemoryStatus;
    }
}
