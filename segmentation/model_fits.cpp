#include "segmentation/model_fits.h"

#include "segmentation/stage_timer.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer) {
    GMM* const models[] = {&fg_model, &bg_model};
    const std::vector<FitResult> fits =
        timed_stage(observer, Stage::fits, [&] { return learn_jointly(models); });
    for (const FitResult& fit : fits) {
        if (fit.iterations > 0) observer.fit_finished(fit);
    }
}

}  // namespace strokecut
