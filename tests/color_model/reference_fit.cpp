/*
 * Runs expectation-maximisation directly over the samples: fit() evaluates all densities, then
 * turns them into responsibilities and new parameters one component at a time, and repeats until
 * FitConvergence stops it. The steps communicate through the public tables and the model itself,
 * so size_tables() and evaluate_samples() must precede the update steps.
 */
#include "reference_fit.h"

#include <cmath>
#include <cstddef>

namespace strokecut::testing {

ReferenceFit::ReferenceFit(GMM& model) : model_(model) {}

void ReferenceFit::size_tables() {
    const std::size_t n = model_.sample_count();
    const std::size_t count = static_cast<std::size_t>(model_.component_count);
    sample_densities.assign(n, 0.0);
    responsibilities.assign(count, std::vector<double>(n, 0.0));
    component_densities.assign(count, std::vector<double>(n, 0.0));
}

void ReferenceFit::evaluate_samples() {
    GMM& m = model_;
    // Must follow every parameter change, or the densities would come from the previous
    // iteration's prepared tables.
    m.prepare_components();
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        double mixture_density = 0.0;
        for (int k = 0; k < m.component_count; ++k) {
            component_densities[k][i] = m.component_density(m.samples[i], k);
            mixture_density = mixture_density + m.weights[k] * component_densities[k][i];
        }
        sample_densities[i] = mixture_density;
    }
}

void ReferenceFit::update_weight(int k) {
    GMM& m = model_;
    const std::size_t n = m.samples.size();
    std::vector<double>& responsibility = responsibilities[k];
    for (std::size_t i = 0; i < n; ++i) {
        // A sample whose densities all underflow would give 0 / 0 here; it counts for no component
        // instead.
        if (sample_densities[i] == 0.0) {
            responsibility[i] = 0.0;
        } else {
            responsibility[i] = component_densities[k][i] * m.weights[k] / sample_densities[i];
        }
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + responsibility[i];
    // The small substitute keeps the division by this weight in update_component() finite.
    m.weights[k] = sum != 0.0 ? sum / static_cast<double>(n) : 1e-5;
}

void ReferenceFit::update_component(int k, double normalised_weight) {
    GMM& m = model_;
    const std::size_t n = m.samples.size();
    const int dimension = m.dimension;
    std::vector<double>& mean = m.means[k];
    mean.assign(dimension, 0.0);
    SquareMatrix second_moments(dimension, std::vector<double>(dimension, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        const ColourSample& s = m.samples[i];
        const double g = responsibilities[k][i];
        for (int a = 0; a < dimension; ++a) {
            mean[a] += s[a] * g;
            for (int b = 0; b < dimension; ++b) second_moments[a][b] += s[a] * g * s[b];
        }
    }
    // n times the new weight is the sum of responsibilities, so the weight must not be blended
    // yet.
    const double c = 1.0 / (static_cast<double>(n) * m.weights[k]);
    for (int a = 0; a < dimension; ++a) mean[a] = c * mean[a];
    SquareMatrix& covariance = m.covariances[k];
    for (int a = 0; a < dimension; ++a) {
        for (int b = 0; b < dimension; ++b) {
            // Needs the finished mean. Two samples at 10 and 14 with responsibility 1 give 148 -
            // 12 * 12 = 4.
            covariance[a][b] = second_moments[a][b] * c - mean[a] * mean[b];
        }
    }
    // A weight of 0.3 with a normalised weight of 0.4 becomes 0.24 + 0.08 = 0.32.
    m.weights[k] = 0.8 * m.weights[k] + 0.2 * normalised_weight;
}

FitResult ReferenceFit::fit() {
    GMM& m = model_;
    if (!m.begin_fit()) return {};
    size_tables();
    const std::size_t n = m.sample_count();

    evaluate_samples();
    FitConvergence convergence;
    double mean_log_likelihood = 0.0;
    do {
        // Summed before any update, so every component is normalised by the same old total.
        double weight_sum = 0.0;
        for (int k = 0; k < m.component_count; ++k) weight_sum = weight_sum + m.weights[k];
        for (int k = 0; k < m.component_count; ++k) {
            // Reads only the stored densities and this component's own old weight, so earlier
            // updates in the loop do not affect it.
            update_weight(k);
            update_component(k, m.weights[k] / weight_sum);
        }
        evaluate_samples();

        double log_likelihood = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Skips samples with zero density, whose logarithm would be minus infinity; they still
            // count in n.
            if (sample_densities[i] > 0.0) log_likelihood += std::log(sample_densities[i]);
        }
        mean_log_likelihood = log_likelihood / static_cast<double>(n);
    } while (convergence.next(mean_log_likelihood));

    m.prepare_components();
    return convergence.result();
}

FitResult fit_reference(GMM& model) { return ReferenceFit(model).fit(); }

}  // namespace strokecut::testing
