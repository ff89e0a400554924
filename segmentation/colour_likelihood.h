// Colour likelihood of a fitted colour model, evaluated for many pixels.
//
// ColourLikelihood takes a copy of a prepared GMM's components in one flat array and answers
// what GMM::total_density answers, bit for bit (the same operations in the same order), without
// the model's nested vectors. It is read-only once built, so threads may share it. The model
// must have been fitted or prepared (prepare_components) since its covariances last changed.
#pragma once

#include <vector>

#include "color_model/gmm.h"

namespace strokecut {

class ColourLikelihood {
  public:
    explicit ColourLikelihood(const GMM& model);

    // total_density of the model at colour (blue, green, red).
    double operator()(const double colour[3]) const;

  private:
    struct Component {
        double mean[3];
        double inverse[3][3];
        double sqrt_determinant;
    };
    const GMM* fallback = nullptr;  // models of another dimension are asked directly
    bool empty = false;
    double norm_const = 1.0;
    std::vector<Component> components;
};

}  // namespace strokecut
