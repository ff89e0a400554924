#include "color_model/gmm.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "color_model/random_draw.h"

namespace {

SquareMatrix identity_matrix(std::size_t n) {
    SquareMatrix result(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) result[i][i] = 1.0;
    return result;
}

}  // namespace

SquareMatrix invert_matrix(const SquareMatrix& m) {
    const std::size_t n = m.size();
    SquareMatrix a = m;
    SquareMatrix r = identity_matrix(n);
    for (std::size_t p = 0; p < n; ++p) {
        const double f = 1.0 / a[p][p];
        for (std::size_t c = 0; c < n; ++c) {
            a[p][c] = f * a[p][c];
            r[p][c] = r[p][c] * f;
        }
        for (std::size_t row = 0; row < n; ++row) {
            if (row == p) continue;
            const double t = a[row][p];
            for (std::size_t c = 0; c < n; ++c) {
                a[row][c] = a[row][c] - a[p][c] * t;
                r[row][c] = r[row][c] - r[p][c] * t;
            }
        }
    }
    return r;
}

double determinant(const SquareMatrix& m) {
    const std::size_t n = m.size();
    SquareMatrix a = m;
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t row = p + 1; row < n; ++row) {
            const double f = a[row][p] / a[p][p];
            for (std::size_t c = 0; c < n; ++c) a[row][c] = a[row][c] - a[p][c] * f;
        }
    }
    double product = 1.0;
    for (std::size_t i = 0; i < n; ++i) product = product * a[i][i];
    return product;
}

bool regularise_covariance(SquareMatrix& covariance, double min_pivot) {
    const std::size_t n = covariance.size();
    for (const std::vector<double>& row : covariance) {
        for (double entry : row) {
            if (!std::isfinite(entry)) {
                covariance = identity_matrix(n);
                for (std::size_t a = 0; a < n; ++a) covariance[a][a] = min_pivot;
                return true;
            }
        }
    }
    // Gaussian elimination as in determinant(); pivot p is the variance of channel p left over
    // after channels 0..p-1. A pivot below the floor (or not a number) is raised to it by adding
    // the shortfall to diagonal entry p, which shifts that pivot and no earlier one.
    bool changed = false;
    SquareMatrix a = covariance;
    for (std::size_t p = 0; p < n; ++p) {
        if (!(a[p][p] >= min_pivot)) {
            covariance[p][p] += min_pivot - a[p][p];
            a[p][p] = min_pivot;
            changed = true;
        }
        for (std::size_t row = p + 1; row < n; ++row) {
            const double f = a[row][p] / a[p][p];
            for (std::size_t c = 0; c < n; ++c) a[row][c] = a[row][c] - a[p][c] * f;
        }
    }
    return changed;
}

GMM::GMM() : norm_const(std::pow(6.28318, dimension * 0.5)) {}

void GMM::reset() {
    dimension = 3;
    component_count = 5;
    samples.clear();
    norm_const = std::pow(6.28318, dimension * 0.5);
    needs_init = true;
}

void GMM::add_sample(ColorSample sample) { samples.push_back(std::move(sample)); }

void GMM::clear_samples() { samples.clear(); }

std::size_t GMM::sample_count() const { return samples.size(); }

double GMM::component_density(std::span<const double> x, int k) const {
    const std::vector<double>& mean = means[k];
    const SquareMatrix& inverse = inverse_covariances[k];
    // q = diff^T * inverse * diff with diff = x - mean; t is column i of diff^T * inverse.
    double q = 0.0;
    for (int i = 0; i < dimension; ++i) {
        double t = 0.0;
        for (int l = 0; l < dimension; ++l) t += (x[l] - mean[l]) * inverse[l][i];
        q += (x[i] - mean[i]) * t;
    }
    return std::exp(-0.5 * q) / norm_const / sqrt_determinants[k];
}

double GMM::total_density(std::span<const double> x) const {
    if (sample_count() == 0) return 1.0;
    double sum = 0.0;
    for (int k = 0; k < component_count; ++k) sum = sum + component_density(x, k);
    return sum;
}

void GMM::prepare_components() {
    inverse_covariances.clear();
    inverse_covariances.resize(component_count);
    sqrt_determinants.assign(component_count, 0.0);
    for (int k = 0; k < component_count; ++k) {
        regularise_covariance(covariances[k], min_covariance_pivot);
        inverse_covariances[k] = invert_matrix(covariances[k]);
        sqrt_determinants[k] = std::sqrt(determinant(covariances[k]));
    }
}

void GMM::evaluate_samples() {
    prepare_components();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double mixture_density = 0.0;
        for (int k = 0; k < component_count; ++k) {
            component_densities[k][i] = component_density(samples[i], k);
            mixture_density = mixture_density + weights[k] * component_densities[k][i];
        }
        sample_densities[i] = mixture_density;
    }
}

void GMM::update_weight(int k) {
    const std::size_t n = samples.size();
    std::vector<double>& responsibility = responsibilities[k];
    for (std::size_t i = 0; i < n; ++i) {
        if (sample_densities[i] == 0.0) {
            responsibility[i] = 0.0;
        } else {
            responsibility[i] = component_densities[k][i] * weights[k] / sample_densities[i];
        }
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + responsibility[i];
    weights[k] = sum != 0.0 ? sum / static_cast<double>(n) : 1e-5;
}

void GMM::update_component(int k, double normalised_weight) {
    const std::size_t n = samples.size();
    std::vector<double>& mean = means[k];
    mean.assign(dimension, 0.0);
    SquareMatrix second_moments(dimension, std::vector<double>(dimension, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        const ColorSample& s = samples[i];
        const double g = responsibilities[k][i];
        for (int a = 0; a < dimension; ++a) {
            mean[a] += s[a] * g;
            for (int b = 0; b < dimension; ++b) second_moments[a][b] += s[a] * g * s[b];
        }
    }
    const double c = 1.0 / (static_cast<double>(n) * weights[k]);
    for (int a = 0; a < dimension; ++a) mean[a] = c * mean[a];
    SquareMatrix& covariance = covariances[k];
    for (int a = 0; a < dimension; ++a) {
        for (int b = 0; b < dimension; ++b) {
            covariance[a][b] = second_moments[a][b] * c - mean[a] * mean[b];
        }
    }
    weights[k] = 0.8 * weights[k] + 0.2 * normalised_weight;
}

void GMM::learn() {
    const std::size_t n = sample_count();
    if (n == 0) return;

    sample_densities.assign(n, 0.0);
    responsibilities.assign(component_count, std::vector<double>(n, 0.0));
    component_densities.assign(component_count, std::vector<double>(n, 0.0));

    if (needs_init) {
        covariances.assign(component_count,
                           SquareMatrix(dimension, std::vector<double>(dimension, 0.0)));
        means.assign(component_count, std::vector<double>(dimension, 0.0));
        weights.assign(component_count, 1.0 / component_count);
        for (int k = 0; k < component_count; ++k) {
            const std::size_t r = static_cast<std::size_t>(draw_random_number()) % n;
            means[k] = samples[r];
            for (int a = 0; a < dimension; ++a) covariances[k][a][a] = 1.0;
        }
        needs_init = false;
    }

    evaluate_samples();

    double previous = -1e10;
    double change = 0.0;
    int count = 0;
    while (true) {
        double weight_sum = 0.0;
        for (int k = 0; k < component_count; ++k) weight_sum = weight_sum + weights[k];
        for (int k = 0; k < component_count; ++k) {
            update_weight(k);
            update_component(k, weights[k] / weight_sum);
        }
        evaluate_samples();

        double log_likelihood = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (sample_densities[i] > 0.0) log_likelihood += std::log(sample_densities[i]);
        }
        const double mean_log_likelihood = log_likelihood / static_cast<double>(n);

        ++count;
        change = std::abs(previous - mean_log_likelihood);
        previous = mean_log_likelihood;
        // At most 1001 iterations; a change that is not a number also stops.
        if (count > 1000 || !(change > 1e-7)) break;
    }

    std::cout << count << ":" << change << std::endl;
    prepare_components();
}
