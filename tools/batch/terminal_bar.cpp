/*
 * Builds a one-line text from a fraction and a step and overwrites it in place on a terminal. The
 * text on screen is kept in shown_, so advanced() writes nothing when the new line is identical,
 * and finish() writes nothing when no line is up. The width is passed in, with terminal_columns()
 * as a way to get it.
 */
#include "tools/batch/terminal_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace strokecut::batch {

namespace {

constexpr int kBarCells = 20;
constexpr int kDefaultColumns = 80;  // a terminal that does not tell its width

}  // namespace

TerminalBar::TerminalBar(std::ostream& out, int columns) : out_(out), columns_(columns) {}

std::string TerminalBar::line(double fraction, const std::string& step, int columns) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // Rounding down means a full bar and 100% appear only at 1.0: 0.999 gives 19 cells and 99%.
    const int cells = static_cast<int>(std::floor(clamped * kBarCells));
    const int percent = static_cast<int>(std::floor(clamped * 100));
    char head[40];
    std::snprintf(head, sizeof head, "[%s%s] %3d%%  ", std::string(cells, '#').c_str(),
                  std::string(kBarCells - cells, '.').c_str(), percent);
    std::string text = head;
    text += step;
    const std::size_t width = static_cast<std::size_t>(std::max(1, columns - 1));
    if (text.size() > width) text.resize(width);
    return text;
}

void TerminalBar::advanced(double fraction, const std::string& step) {
    const std::string text = line(fraction, step, columns_);
    if (text == shown_) return;
    // Back to the line's start, the new text, and the rest of the old one erased.
    out_ << '\r' << text << "\033[K" << std::flush;
    shown_ = text;
}

void TerminalBar::finish() {
    if (shown_.empty()) return;
    out_ << "\r\033[K" << std::flush;
    // Makes a second finish(), such as the destructor's after an explicit call, write nothing.
    shown_.clear();
}

int terminal_columns(int fd) {
    if (isatty(fd) != 1) return 0;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

}  // namespace strokecut::batch
