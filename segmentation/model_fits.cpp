#include "segmentation/model_fits.h"

#include "segmentation/stage_timer.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer) {
    for (GMM* model : {&fg_model, &bg_model}) {
        const FitResult fit =
            timed_stage(observer, Stage::fits, [model] { return model->learn(); });
        if (fit.iterations > 0) observer.fit_finished(fit);
    }
}

}  // namespace strokecut
