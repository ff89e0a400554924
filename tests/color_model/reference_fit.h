// The colour-model fit stated sample by sample, in store order, for the tests to compare
// GMM::learn() with.
//
// It computes the same expectation-maximisation steps as learn() but keeps one density and one
// responsibility per sample and component, adds them up in store order and uses the library's
// exp and log (through GMM::component_density and std::log). It shares GMM::begin_fit() for the
// initial draw and FitConvergence for the stopping rule, and leaves the model prepared
// (GMM::prepare_components()) as learn() does. Slow; for tests only.
#pragma once

#include <vector>

#include "color_model/gmm.h"

namespace strokecut::testing {

class ReferenceFit {
  public:
    // Fits `model`, which must outlive this object.
    explicit ReferenceFit(GMM& model);

    // Fits weights, means and covariances to the model's samples: nothing on an empty store
    // (0 iterations, tables untouched); otherwise the tables are first sized for the store.
    FitResult fit();

    // Sizes the work tables for the model's current store, all zero.
    void size_tables();

    // The steps of fit(), public so that they can be checked one by one.
    // Prepares the components, then fills component_densities and sample_densities.
    void evaluate_samples();
    // Responsibilities of component k, then its new weight (1e-5 when they sum to 0).
    void update_weight(int k);
    // Mean and covariance of component k from its responsibilities, then its weight blended
    // with normalised_weight.
    void update_component(int k, double normalised_weight);

    // Work tables of the last fit or steps.
    std::vector<double> sample_densities;                  // weighted mixture density per sample
    std::vector<std::vector<double>> responsibilities;     // [component][sample]
    std::vector<std::vector<double>> component_densities;  // [component][sample]

  private:
    GMM& model_;
};

// ReferenceFit(model).fit().
FitResult fit_reference(GMM& model);

}  // namespace strokecut::testing
