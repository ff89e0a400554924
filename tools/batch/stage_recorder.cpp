/*
 * Collects a method's events in pending_ and files them as one record when its result arrives,
 * handing each event on after noting it. A method's time must be reported before its result, or it
 * would land in the next record. The observer is held by reference and must outlive the recorder.
 */
#include "tools/batch/stage_recorder.h"

namespace strokecut::batch {

StageRecorder::StageRecorder(SegmentationObserver& forward) : forward_(forward) {}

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
    // A stage that runs again adds to its first entry, so the order stays that of first runs.
    if (entry == stages.end()) {
        stages.emplace_back(name, seconds);
    } else {
        entry->second += seconds;
    }
    forward_.stage_timed(stage, seconds);
}

void StageRecorder::round_finished(int round, double changed_fraction) {
    pending_.round_changes.push_back(changed_fraction);
    forward_.round_finished(round, changed_fraction);
}

void StageRecorder::method_timed(Method method, double seconds) {
    pending_.seconds = seconds;
    forward_.method_timed(method, seconds);
}

void StageRecorder::result_ready(Method method, const cv::Mat& mask) {
    pending_.method = method;
    records_.push_back(std::move(pending_));
    // A moved-from record has unspecified contents, so the next method starts from a fresh one.
    pending_ = MethodRecord{};
    forward_.result_ready(method, mask);
}

}  // namespace strokecut::batch
