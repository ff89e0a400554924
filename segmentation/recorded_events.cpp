/*
 * Turns each observer call into a closure holding its arguments and appends it to a list that
 * replay() later runs against another observer. The overrides all go through keep(), so the stop
 * flag is checked at each event and nowhere between events. The list has no lock, so recording and
 * replaying must not overlap on different threads.
 */
#include "segmentation/recorded_events.h"

#include <utility>

namespace strokecut {

RecordedEvents::RecordedEvents(const std::atomic<bool>& stop) : stop_(stop) {}

void RecordedEvents::keep(Event event) {
    // Checked before the append, so the event that throws is not recorded, while earlier ones
    // stay.
    if (stop_.load(std::memory_order_relaxed)) throw SegmentationStopped{};
    events_.push_back(std::move(event));
}

void RecordedEvents::replay(SegmentationObserver& observer) {
    // The list is taken out first: events recorded during the replay wait for the next one, and if
    // the observer throws, the unsent ones are dropped.
    std::vector<Event> events = std::move(events_);
    events_.clear();
    for (const Event& event : events) event(observer);
}

void RecordedEvents::image_loaded(cv::Size size) {
    keep([size](SegmentationObserver& o) { o.image_loaded(size); });
}
void RecordedEvents::seed_samples_started() {
    keep([](SegmentationObserver& o) { o.seed_samples_started(); });
}
void RecordedEvents::fits_started() {
    keep([](SegmentationObserver& o) { o.fits_started(); });
}
void RecordedEvents::refit_started() {
    keep([](SegmentationObserver& o) { o.refit_started(); });
}
void RecordedEvents::fit_finished(const FitResult& fit) {
    // Captured by value, since the referenced fit may be gone by the time of the replay.
    keep([fit](SegmentationObserver& o) { o.fit_finished(fit); });
}
void RecordedEvents::level_started(int level, int width) {
    keep([level, width](SegmentationObserver& o) { o.level_started(level, width); });
}
void RecordedEvents::cut_started() {
    keep([](SegmentationObserver& o) { o.cut_started(); });
}
void RecordedEvents::cut_solved() {
    keep([](SegmentationObserver& o) { o.cut_solved(); });
}
void RecordedEvents::priors_started() {
    keep([](SegmentationObserver& o) { o.priors_started(); });
}
void RecordedEvents::round_finished(int round, double changed_fraction) {
    keep([round, changed_fraction](SegmentationObserver& o) {
        o.round_finished(round, changed_fraction);
    });
}
void RecordedEvents::method_timed(Method method, double seconds) {
    keep([method, seconds](SegmentationObserver& o) { o.method_timed(method, seconds); });
}
void RecordedEvents::result_ready(Method method, const cv::Mat& mask) {
    keep([method, mask](SegmentationObserver& o) { o.result_ready(method, mask); });
}
void RecordedEvents::stage_timed(Stage stage, double seconds) {
    keep([stage, seconds](SegmentationObserver& o) { o.stage_timed(stage, seconds); });
}

}  // namespace strokecut
