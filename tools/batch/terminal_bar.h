// A progress bar on a terminal for one batch run: a RunProgress (strokecut/run_progress.h) that
// draws "[#########...........]  42%  coarse-to-fine: level 1, smoothing 3" on one line,
// rewritten in place, cut to the terminal's width, and cleared by finish() so that the
// summary lines (or an error) follow on a clean line. It redraws only when the percent or the step
// changes.
#pragma once

#include <ostream>
#include <string>

#include "strokecut/run_progress.h"

namespace strokecut::batch {

class TerminalBar : public RunProgress {
  public:
    // `columns`: the terminal's width (the line stays one shorter, so that it never wraps).
    TerminalBar(std::ostream& out, int columns);
    ~TerminalBar() override { finish(); }  // also when the run ends by an exception
    TerminalBar(const TerminalBar&) = delete;
    TerminalBar& operator=(const TerminalBar&) = delete;

    void advanced(double fraction, const std::string& step) override;
    // Clears the line, when anything was drawn.
    void finish();

    // The line drawn for `fraction` and `step`, at most `columns` - 1 characters.
    static std::string line(double fraction, const std::string& step, int columns);

  private:
    std::ostream& out_;
    int columns_;
    std::string shown_;
};

// The width of the terminal on `fd`, or 0 when `fd` is not a terminal.
int terminal_columns(int fd);

}  // namespace strokecut::batch
