// Colour model: a mixture of Gaussian components over three-valued colour samples.
//
// One GMM describes the colours of one class of pixels (object or background). A caller
// resets it, adds colour samples (blue, green, red bytes as doubles in 0..255, unscaled),
// fits it with learn() and then asks total_density() how well a colour fits.
//
// learn() fits over the distinct colours of the store, each weighted by how often it occurs,
// spread over threads; learn_reference() fits sample by sample in store order and is kept as
// the plain statement of the fit that tests compare learn() against. Both compute the same sums
// and differ only in rounding (learn() adds per colour and per chunk, and its exp and log, from
// vector_math.h, are within 2 units in the last place of the library's); learn()'s result does
// not depend on the thread count or on whether the processor has AVX2. The
// passes of all fits in a process share one set of worker threads (see chunk_workers.h).
//
// Contract:
// - reset() empties the store and makes the next learn() draw fresh initial means; after
//   clear_samples() the next learn() continues from the current parameters and draws nothing.
// - learn() on an empty store does nothing; otherwise it fits by expectation-maximisation and
//   prints one line "count:change" to standard output.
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

// Blue, green, red of one sample.
using ColorSample = std::array<double, 3>;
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

// Threads that learn() uses; 0 (the default) means one per core that the process may run on.
// Results do not depend on it.
void set_fit_thread_count(int count);
int fit_thread_count();

// Process-wide choice of what learn() runs, so that whole segmentations can be compared with
// the reference fit. The default is the distinct-colour fit.
enum class FitPath { distinct_colours, reference };
void set_fit_path(FitPath path);
FitPath fit_path();

class GMM {
public:
    // Smallest variance, in squared 8-bit levels, that a covariance may have along any channel
    // once the earlier channels are accounted for; see regularise_covariance().
    // 1/12 is the variance of rounding a colour to whole 8-bit levels.
    static constexpr double min_covariance_pivot = 1.0 / 12.0;

    std::vector<SquareMatrix> covariances;
    std::vector<SquareMatrix> inverse_covariances;
    std::vector<double> sqrt_determinants;
    std::vector<std::vector<double>> means;
    std::vector<double> weights;
    std::vector<ColorSample> samples;
    // Work tables of learn_reference(), sized for the store of its last fit; learn() empties them.
    std::vector<double> sample_densities;                   // weighted mixture density per sample
    std::vector<std::vector<double>> responsibilities;      // [component][sample]
    std::vector<std::vector<double>> component_densities;   // [component][sample]
    std::int32_t dimension = 3;
    std::int32_t component_count = 5;
    double norm_const;
    bool needs_init = true;

    GMM();

    void reset();
    void add_sample(const ColorSample& sample);
    void reserve_samples(std::size_t count);
    void clear_samples();
    std::size_t sample_count() const;

    // Gaussian density of x under component k, weight not applied. Needs prepare_components()
    // since the covariances last changed.
    double component_density(std::span<const double> x, int k) const;
    // Colour likelihood: 1.0 for an empty store, else the sum of the component densities.
    double total_density(std::span<const double> x) const;
    // Rebuilds inverse_covariances and sqrt_determinants from covariances. Each covariance is
    // first regularised in place (a no-op when well conditioned), so all three tables agree.
    void prepare_components();

    // Fits weights, means and covariances to the stored samples (by fit_path()).
    void learn();
    // The same fit, sample by sample; slow, kept for comparison.
    void learn_reference();

    // Steps of learn_reference(), public so that they can be checked one by one.
    void evaluate_samples();
    void update_weight(int k);
    void update_component(int k, double normalised_weight);

private:
    // Draws the initial means on the first fit after reset(); true when a fit should run.
    bool start_fit();
};
