/*
 * Turns segmentation events into lines on one stream, each ended with std::endl so that it shows
 * while the next long step still runs.
 */
#include "strokecut/console_progress.h"

namespace strokecut {

void ConsoleProgress::image_loaded(cv::Size) { out_ << "Load Image" << std::endl; }

void ConsoleProgress::seed_samples_started() { out_ << "set seed" << std::endl; }

void ConsoleProgress::fits_started() { out_ << "Fitting GMM" << std::endl; }

void ConsoleProgress::refit_started() { out_ << "GMM learn" << std::endl; }

void ConsoleProgress::fit_finished(const FitResult& fit) {
    // For example, 12 iterations with a last change of 0.00123456789 print as 12:0.00123457.
    out_ << fit.iterations << ":" << fit.last_change << std::endl;
}

void ConsoleProgress::level_started(int level, int width) {
    out_ << "segmenetaion, level:" << level << " sigma:" << width << std::endl;
}

void ConsoleProgress::cut_started() { out_ << "graph cuts" << std::endl; }

void ConsoleProgress::cut_solved() { out_ << "end" << std::endl; }

void ConsoleProgress::priors_started() { out_ << "distance transform" << std::endl; }

}  // namespace strokecut
