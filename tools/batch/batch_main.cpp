// strokecut-batch: segments an image with given seeds, without a window; see batch_run.h.
#include <iostream>

#include "common/process_limits.h"
#include "tools/batch/batch_run.h"

int main(int argc, char** argv) {
    strokecut::limit_process_resources();
    return strokecut::batch::run_batch(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                       std::cerr);
}
