#include "tools/batch/stage_recorder.h"

namespace strokecut::batch {

StageRecorder::StageRecorder(SegmentationObserver& forward)
    : forward_(forward), pending_start_(Clock::now()) {}

void StageRecorder::fit_finished(const FitResult& fit) {
    pending_.fits.push_back(fit);
    forward_.fit_finished(fit);
}

void StageRecorder::cut_started() {
    ++pending_.cuts;
    forward_.cut_started();
}

void StageRecorder::stage_timed(Stage stage, double seconds) {
    const std::string name = stage_name(stage);
    auto& stages = pending_.stage_seconds;
    auto entry = std::find_if(stages.begin(), stages.end(), [&name](const auto& stage_entry) {
        return stage_entry.first == name;
    });
    if (entry == stages.end()) {
        stages.emplace_back(name, seconds);
    } else {
        entry->second += seconds;
    }
    forward_.stage_timed(stage, seconds);
}

void StageRecorder::result_ready(Method method, const cv::Mat& mask) {
    const Clock::time_point now = Clock::now();
    pending_.method = method;
    pending_.seconds = std::chrono::duration<double>(now - pending_start_).count();
    records_.push_back(std::move(pending_));
    pending_ = MethodRecord{};
    pending_start_ = now;
    forward_.result_ready(method, mask);
}

}  // namespace strokecut::batch
