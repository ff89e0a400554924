/*
 * Captures what is written to a stream as timed lines and works out from them where a method's
 * time went. The recorder has no buffer of its own, so text arrives through overflow or xsputn,
 * passes through take, and goes on to the original buffer unless muted. summarise_progress then
 * reads the lines between two times, either as fit results or as words that switch the current
 * stage. The stream must outlive the recorder, whose destructor puts the old buffer back.
 */
#include "tools/batch/progress_recorder.h"

#include <charconv>
#include <cstdlib>

namespace strokecut::batch {

ProgressRecorder::ProgressRecorder(std::ostream& stream, bool mute)
    : stream_(stream), original_(stream.rdbuf()), mute_(mute) {
    stream_.rdbuf(this);
}

ProgressRecorder::~ProgressRecorder() {
    stream_.rdbuf(original_);
    if (!partial_.empty()) lines_.push_back({partial_, Clock::now()});
}

void ProgressRecorder::take(char c) {
    if (c == '\n') {
        // The time is that of the newline, not of the line's first character.
        lines_.push_back({partial_, Clock::now()});
        partial_.clear();
    } else {
        partial_.push_back(c);
    }
}

ProgressRecorder::int_type ProgressRecorder::overflow(int_type c) {
    // End of file as argument carries no character; not_eof reports success without recording
    // anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    take(traits_type::to_char_type(c));
    if (!mute_) return original_->sputc(traits_type::to_char_type(c));
    return c;
}

std::streamsize ProgressRecorder::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) take(text[i]);
    if (!mute_) return original_->sputn(text, count);
    return count;
}

int ProgressRecorder::sync() { return mute_ ? 0 : original_->pubsync(); }

namespace {

// A fit's line: "<iterations>:<last change>".
bool parse_fit_line(const std::string& text, FitRecord& fit) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const char* begin = text.data();
    const auto [end, ec] = std::from_chars(begin, begin + colon, fit.iterations);
    // "12:0.5" gives 12 iterations and a change of 0.5. "12a:0.5" stops short of the colon and is
    // refused, as is a level line, whose text before the colon is no number.
    if (ec != std::errc() || end != begin + colon) return false;
    fit.last_change = std::strtod(text.c_str() + colon + 1, nullptr);
    return true;
}

// The stage that runs after a progress line was written, until the next line.
const char* stage_after(const std::string& text) {
    if (text == "GMM learn" || text == "Fitting GMM") return "fits";
    if (text == "set seed") return "samples";
    // Matches the start only, as more text may follow; the spelling must equal the printed one.
    if (text.rfind("segmenetaion, level:", 0) == 0) return "graph construction";
    if (text == "graph cuts") return "max-flow";
    if (text == "end") return "mask readout";
    if (text == "distance transform") return "priors";
    return nullptr;  // fit lines: the fits go on
}

}  // namespace

MethodRecord summarise_progress(const std::vector<ProgressLine>& lines, Clock::time_point start,
                                Clock::time_point stop, const std::string& first_stage) {
    MethodRecord record;
    record.seconds = std::chrono::duration<double>(stop - start).count();
    std::string stage = first_stage;
    Clock::time_point stage_start = start;
    auto add_time = [&](Clock::time_point until) {
        const double seconds = std::chrono::duration<double>(until - stage_start).count();
        for (auto& entry : record.stage_seconds) {
            if (entry.first == stage) {
                entry.second += seconds;
                return;
            }
        }
        record.stage_seconds.emplace_back(stage, seconds);
    };
    // Lines must be in time order. From start 0, "GMM learn" at 2 s, "graph cuts" at 5 s, "end" at
    // 6 s and stop at 7 s give first_stage 2, fits 3, max-flow 1 and mask readout 1, which add up
    // to the 7 s total.
    for (const ProgressLine& line : lines) {
        if (line.time < start || line.time > stop) continue;
        FitRecord fit;
        if (parse_fit_line(line.text, fit)) {
            record.fits.push_back(fit);
            continue;
        }
        if (line.text == "graph cuts") ++record.cuts;
        const char* next = stage_after(line.text);
        if (next == nullptr) continue;
        add_time(line.time);
        stage = next;
        stage_start = line.time;
    }
    add_time(stop);
    return record;
}

}  // namespace strokecut::batch
