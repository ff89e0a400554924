#include "color_model/gmm.h"

#include <cmath>

namespace strokecut {
namespace {

SquareMatrix identity_matrix(std::size_t n) {
    SquareMatrix result(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) result[i][i] = 1.0;
    return result;
}

// exp(x) for the exponent of a density. Below -746 the exact value is under half the smallest
// subnormal, so exp rounds it to 0; answering 0 directly skips the library's slow underflow
// path and gives the same bits.
inline double density_exp(double x) { return x < -746.0 ? 0.0 : std::exp(x); }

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

void GMM::add_sample(const ColourSample& sample) { samples.push_back(sample); }

void GMM::clear_samples() { samples.clear(); }

std::size_t GMM::sample_count() const { return samples.size(); }

double GMM::component_density(std::span<const double> x, int k) const {
    const double colour[3] = {x[0], x[1], x[2]};
    const MixtureComponent& c = components[k];
    double density;
    component_exponent(c, colour, density);
    density = density_exp(density);
    normalise_density(c, norm_const, density);
    return density;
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
    components.assign(component_count, MixtureComponent{});
    for (int k = 0; k < component_count; ++k) {
        regularise_covariance(covariances[k], kMinCovariancePivot);
        inverse_covariances[k] = invert_matrix(covariances[k]);
        sqrt_determinants[k] = std::sqrt(determinant(covariances[k]));
        MixtureComponent& c = components[k];
        for (int a = 0; a < 3; ++a) {
            c.mean[a] = means[k][a];
            for (int b = 0; b < 3; ++b) c.inverse[a][b] = inverse_covariances[k][a][b];
        }
        c.sqrt_determinant = sqrt_determinants[k];
        c.density_scale = 1.0 / (norm_const * sqrt_determinants[k]);
        c.weight = static_cast<std::size_t>(k) < weights.size() ? weights[k] : 0.0;
    }
}

bool FitConvergence::next(double mean_log_likelihood) {
    ++result_.iterations;
    result_.last_change = std::abs(previous_ - mean_log_likelihood);
    previous_ = mean_log_likelihood;
    result_.converged = !(result_.last_change > tolerance_) && !std::isnan(result_.last_change);
    // A change that is not a number also stops.
    return result_.iterations <= kFitMaxIterations && result_.last_change > tolerance_;
}

}  // namespace strokecut
