// Records the progress words that the segmentations write to standard output.
//
// While installed, ProgressRecorder stands in for std::cout's buffer: it passes the text on to
// the real output (unless muted) and keeps every completed line with the time it was written.
// The batch tool derives stage times, fit results and cut counts from these lines, so the
// segmentation code needs no hooks of its own.
#pragma once

#include <chrono>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace strokecut::batch {

using Clock = std::chrono::steady_clock;

struct ProgressLine {
    std::string text;
    Clock::time_point time;
};

class ProgressRecorder : public std::streambuf {
  public:
    // Installs itself as the buffer of `stream`; the previous buffer is restored on destruction.
    ProgressRecorder(std::ostream& stream, bool mute);
    ~ProgressRecorder() override;
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    const std::vector<ProgressLine>& lines() const { return lines_; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    void take(char c);

    std::ostream& stream_;
    std::streambuf* original_;
    bool mute_;
    std::string partial_;
    std::vector<ProgressLine> lines_;
};

// What one method did, read from its progress lines.
struct FitRecord {
    long iterations = 0;
    double last_change = 0;
};

struct MethodRecord {
    double seconds = 0;
    int cuts = 0;
    std::vector<FitRecord> fits;
    // Seconds per stage, in first-seen order (the first stage, then among samples, fits, graph
    // construction, max-flow, mask readout, priors).
    std::vector<std::pair<std::string, double>> stage_seconds;
};

// Summarises the lines written between `start` and `stop`; `first_stage` names the time before
// the first progress word.
MethodRecord summarise_progress(const std::vector<ProgressLine>& lines, Clock::time_point start,
                                Clock::time_point stop, const std::string& first_stage);

}  // namespace strokecut::batch
