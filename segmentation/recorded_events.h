// An observer that keeps the events it receives, to pass them on later in the same order.
//
// A method run on another thread reports to a RecordedEvents; once the caller may deliver them,
// replay() sends every event, with its arguments as received, to the real observer. Masks are
// kept by reference to their pixels, which the methods never change after result_ready.
// When the `stop` flag it watches is set, the next event throws SegmentationStopped, which ends
// the method that sent it.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "segmentation/progress.h"

namespace strokecut {

struct SegmentationStopped {};

class RecordedEvents : public SegmentationObserver {
  public:
    explicit RecordedEvents(const std::atomic<bool>& stop);

    // Sends the kept events to `observer`, oldest first, and forgets them.
    void replay(SegmentationObserver& observer);

    void image_loaded(cv::Size size) override;
    void seed_samples_started() override;
    void fits_started() override;
    void refit_started() override;
    void fit_finished(const FitResult& fit) override;
    void level_started(int level, int width) override;
    void cut_started() override;
    void cut_solved() override;
    void priors_started() override;
    void round_finished(int round, double changed_fraction) override;
    void method_timed(Method method, double seconds) override;
    void result_ready(Method method, const cv::Mat& mask) override;
    void stage_timed(Stage stage, double seconds) override;

  private:
    using Event = std::function<void(SegmentationObserver&)>;
    void keep(Event event);

    const std::atomic<bool>& stop_;
    std::vector<Event> events_;
};

}  // namespace strokecut
