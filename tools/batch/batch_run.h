// strokecut-batch: the segmentation of one `r` press without a window.
//
// Reads the image and the seeds, runs the chosen methods through the same code as the GUI,
// and writes the window views, masks and cut-outs to the output directory, all or nothing.
// Returns the exit status: 0 success, 2 usage or input error (one line on `err` naming the
// file and the problem, no output written), 1 when memory runs out (the graph ends the
// process itself).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace strokecut::batch {

int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace strokecut::batch
