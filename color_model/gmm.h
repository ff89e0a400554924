// Colour model: a mixture of Gaussian components over three-valued colour samples.
//
// One GMM describes the colours of one class of pixels (object or background). A caller
// resets it, adds colour samples (blue, green, red bytes as doubles in 0..255, unscaled),
// fits it with learn() and then asks total_density() how well a colour fits.
//
// learn() fits over the distinct colours of the store, each weighted by how often it occurs,
// spread over the process's thread pool (common/thread_pool.h). Its result does not depend on
// the thread count or on whether the processor has AVX2. The sample-by-sample statement of the
// same fit, which the tests compare learn() with, lives with the tests; both share
// begin_fit() and FitConvergence.
//
// Contract:
// - reset() empties the store and makes the next learn() draw fresh initial means; after
//   clear_samples() the next learn() continues from the current parameters and draws nothing.
// - learn() on an empty store does nothing and returns a FitResult of 0 iterations; otherwise it
//   fits by expectation-maximisation and returns the iteration count and the last change.
// - total_density() is 1.0 for an empty store, otherwise the plain (unweighted) sum of the
//   component densities.
// - Degenerate covariances (all samples of a component sharing one colour, a colour plane or
//   line, a component left without samples) are regularised before use, so every density is
//   finite and non-negative and every fitted parameter is finite for finite samples.
//   Well-conditioned covariances are used exactly as computed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color_model/mixture_kernel.h"

namespace strokecut {

// Blue, green, red of one sample.
using ColourSample = std::array<double, 3>;
// Square matrix held as rows of doubles.
using SquareMatrix = std::vector<std::vector<double>>;

// Gauss-Jordan inverse without row exchanges or pivot tests.
SquareMatrix invert_matrix(const SquareMatrix& m);
// Determinant by Gaussian elimination without row exchanges.
double determinant(const SquareMatrix& m);

// Makes a covariance safe to invert: every pivot of Gaussian elimination without row
// exchanges (the variance of channel p left over once channels 0..p-1 are accounted for) that
// is below min_pivot or not a number is raised to min_pivot by adding the shortfall to
// diagonal entry p; a matrix with a non-finite entry becomes min_pivot times the identity.
// Returns whether anything changed; a matrix whose pivots are all at least min_pivot is left
// untouched, bit for bit.
bool regularise_covariance(SquareMatrix& covariance, double min_pivot);

// What one fit did.
struct FitResult {
    int iterations = 0;        // EM iterations run; 0 when the store was empty
    double last_change = 0.0;  // change of the mean log-likelihood in the last iteration
    bool converged = false;    // stopped because the change fell to kFitTolerance or below
};

// The stopping rule of the fits: at most kFitMaxIterations + 1 iterations, and stop once the
// mean log-likelihood changes by the tolerance or less (or by a change that is not a number).
// Every fit of the two methods uses kFitTolerance; a caller may give a looser one for fits of
// its own. The first change is measured from -1e10, so a finite fit runs at least twice.
class FitConvergence {
  public:
    static constexpr int kFitMaxIterations = 1000;
    static constexpr double kFitTolerance = 1e-7;

    FitConvergence() = default;
    explicit FitConvergence(double tolerance) : tolerance_(tolerance) {}

    // Records one iteration's mean log-likelihood; returns whether another iteration follows.
    bool next(double mean_log_likelihood);
    const FitResult& result() const { return result_; }

  private:
    double tolerance_ = kFitTolerance;
    double previous_ = -1e10;
    FitResult result_;
};

class GMM {
  public:
    // Smallest variance, in squared 8-bit levels, that a covariance may have along any channel
    // once the earlier channels are accounted for; see regularise_covariance().
    // 1/12 is the variance of rounding a colour to whole 8-bit levels.
    static constexpr double kMinCovariancePivot = 1.0 / 12.0;

    std::vector<SquareMatrix> covariances;          // [component], 3 x 3
    std::vector<SquareMatrix> inverse_covariances;  // [component], rebuilt by prepare_components
    std::vector<double> sqrt_determinants;          // [component], rebuilt by prepare_components
    std::vector<std::vector<double>> means;         // [component][channel]
    std::vector<double> weights;                    // [component] mixing weights
    std::vector<ColourSample> samples;              // the store, in the order added
    // The prepared components in one flat record each, rebuilt by prepare_components from the
    // tables above; every density is evaluated on these.
    std::vector<MixtureComponent> components;
    std::int32_t dimension = 3;
    std::int32_t component_count = 5;
    double norm_const;       // 6.28318 to the power dimension / 2
    bool needs_init = true;  // the next fit draws fresh initial means

    GMM();

    void reset();
    void add_sample(const ColourSample& sample);
    void clear_samples();
    std::size_t sample_count() const;

    // Gaussian density of x under component k, weight not applied. Needs prepare_components()
    // since the covariances last changed.
    double component_density(std::span<const double> x, int k) const;
    // Colour likelihood: 1.0 for an empty store, else the sum of the component densities.
    double total_density(std::span<const double> x) const;
    // Rebuilds inverse_covariances, sqrt_determinants and components from covariances, means
    // and weights. Each covariance is first regularised in place (a no-op when well
    // conditioned), so all the tables agree.
    void prepare_components();

    // Fits weights, means and covariances to the stored samples.
    FitResult learn();

    // Start of every fit: false for an empty store; on the first fit after reset() it draws the
    // initial means (samples chosen by the process's random generator) with identity
    // covariances and equal weights.
    bool begin_fit();
};

// Fits several models at once, each exactly as its own learn() would (the same parameters,
// iterations and results, and the same random draws as calling learn() on them in order), with
// one pass of the thread pool per iteration over the colours of every model still iterating,
// so that small stores share the threads. Returns the models' results in their order. Each fit
// stops by FitConvergence with `tolerance`.
std::vector<FitResult> learn_jointly(std::span<GMM* const> models,
                                     double tolerance = FitConvergence::kFitTolerance);

}  // namespace strokecut
