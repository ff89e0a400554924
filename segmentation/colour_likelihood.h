// Colour likelihood of a fitted colour model, evaluated for many pixels.
//
// ColourLikelihood takes a copy of a prepared GMM's flat component records and answers what
// GMM::total_density answers, through the same mixture kernel (color_model/mixture_kernel.h),
// except that exp is the vector one of common/vector_math.h (within 2 units in the last place
// of the library's), so the two agree to a relative 1e-12 or so. evaluate() runs eight colours at
// a time where the processor has AVX-512, four where it has AVX2, and gives the same bits as
// calling the object colour by colour. It is read-only once built, so threads may share it. The
// model must have been fitted or prepared (prepare_components) since its covariances last changed.
#pragma once

#include <cstddef>
#include <vector>

#include "color_model/gmm.h"

namespace strokecut {

class ColourLikelihood {
  public:
    explicit ColourLikelihood(const GMM& model);

    // Likelihood of colour (blue, green, red).
    double operator()(const double colour[3]) const;
    // Likelihoods of colours i = 0 .. count-1 given as blue[i], green[i], red[i].
    void evaluate(const double* blue, const double* green, const double* red, std::size_t count,
                  double* out) const;

  private:
    bool empty_ = false;  // the model has no samples: every likelihood is 1
    double norm_const_ = 1.0;
    std::vector<MixtureComponent> components_;
};

}  // namespace strokecut
