#include "color_model/gmm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "color_model/chunk_workers.h"
#include "color_model/colour_pass.h"

#include "color_model/random_draw.h"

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

void GMM::add_sample(const ColorSample& sample) { samples.push_back(sample); }

void GMM::reserve_samples(std::size_t count) { samples.reserve(count); }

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
    return density_exp(-0.5 * q) / norm_const / sqrt_determinants[k];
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

bool GMM::start_fit() {
    const std::size_t n = sample_count();
    if (n == 0) return false;
    if (needs_init) {
        covariances.assign(component_count,
                           SquareMatrix(dimension, std::vector<double>(dimension, 0.0)));
        means.assign(component_count, std::vector<double>(dimension, 0.0));
        weights.assign(component_count, 1.0 / component_count);
        for (int k = 0; k < component_count; ++k) {
            const std::size_t r = static_cast<std::size_t>(draw_random_number()) % n;
            means[k].assign(samples[r].begin(), samples[r].end());
            for (int a = 0; a < dimension; ++a) covariances[k][a][a] = 1.0;
        }
        needs_init = false;
    }
    return true;
}

void GMM::learn_reference() {
    const std::size_t n = sample_count();
    if (n == 0) return;

    sample_densities.assign(n, 0.0);
    responsibilities.assign(component_count, std::vector<double>(n, 0.0));
    component_densities.assign(component_count, std::vector<double>(n, 0.0));
    start_fit();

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

namespace {

int requested_fit_threads = 0;
FitPath chosen_fit_path = FitPath::distinct_colours;

// One distinct colour of the store and how many samples have it.
struct WeightedColour {
    double channel[3];
    double count;
};

// Sorts 24-bit keys in two counting passes of 12 bits each.
void sort_colour_keys(std::vector<std::uint32_t>& keys) {
    constexpr std::uint32_t digit_values = 1u << 12;
    std::vector<std::uint32_t> sorted(keys.size());
    std::vector<std::size_t> starts(digit_values);
    for (int shift : {0, 12}) {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::uint32_t key : keys) ++starts[(key >> shift) & (digit_values - 1)];
        std::size_t position = 0;
        for (std::size_t& start : starts) position += std::exchange(start, position);
        for (std::uint32_t key : keys) sorted[starts[(key >> shift) & (digit_values - 1)]++] = key;
        keys.swap(sorted);
    }
}

bool is_byte_value(double v) { return v >= 0.0 && v <= 255.0 && v == std::floor(v); }

// The distinct colours of `samples` in a fixed order (ascending blue, green, red for 8-bit
// colours; by bit pattern otherwise) with their counts.
std::vector<WeightedColour> distinct_colours(const std::vector<ColorSample>& samples) {
    std::vector<WeightedColour> distinct;
    const bool all_bytes = std::all_of(samples.begin(), samples.end(), [](const ColorSample& s) {
        return is_byte_value(s[0]) && is_byte_value(s[1]) && is_byte_value(s[2]);
    });
    if (all_bytes) {
        std::vector<std::uint32_t> keys(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const ColorSample& s = samples[i];
            keys[i] = static_cast<std::uint32_t>(s[0]) << 16 |
                      static_cast<std::uint32_t>(s[1]) << 8 | static_cast<std::uint32_t>(s[2]);
        }
        sort_colour_keys(keys);
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t end = i + 1;
            while (end < keys.size() && keys[end] == keys[i]) ++end;
            const std::uint32_t key = keys[i];
            distinct.push_back({{static_cast<double>(key >> 16), static_cast<double>((key >> 8) & 255),
                                 static_cast<double>(key & 255)},
                                static_cast<double>(end - i)});
            i = end;
        }
        return distinct;
    }
    using Bits = std::array<std::uint64_t, 3>;
    std::vector<Bits> bits(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(bits[i].data(), samples[i].data(), sizeof(Bits));
    }
    std::sort(bits.begin(), bits.end());
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i + 1;
        while (end < bits.size() && bits[end] == bits[i]) ++end;
        WeightedColour colour{};
        std::memcpy(colour.channel, bits[i].data(), sizeof(Bits));
        colour.count = static_cast<double>(end - i);
        distinct.push_back(colour);
        i = end;
    }
    return distinct;
}

// Colours per chunk of the fitting pass. Chunks are summed alone and then added up in chunk
// order, so the result is the same for any number of threads.
constexpr std::size_t kChunkColours = 2048;

ColourColumns colour_columns(const std::vector<WeightedColour>& colours) {
    ColourColumns columns;
    for (std::vector<double>& channel : columns.channel) channel.resize(colours.size());
    columns.count.resize(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (int a = 0; a < 3; ++a) columns.channel[a][i] = colours[i].channel[a];
        columns.count[i] = colours[i].count;
    }
    return columns;
}

}  // namespace

void set_fit_path(FitPath path) { chosen_fit_path = path; }

FitPath fit_path() { return chosen_fit_path; }

void set_fit_thread_count(int count) { requested_fit_threads = std::max(count, 0); }

int fit_thread_count() {
    if (requested_fit_threads > 0) return requested_fit_threads;
#ifdef __linux__
    // The cores this process may run on: more threads than that only queue for them, and a
    // pass waits for every helper it wakes.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int cores = CPU_COUNT(&allowed);
        if (cores > 0) return cores;
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void GMM::learn() {
    if (chosen_fit_path == FitPath::reference) {
        learn_reference();
        return;
    }
    if (!start_fit()) return;
    sample_densities.clear();
    responsibilities.clear();
    component_densities.clear();
    sample_densities.shrink_to_fit();
    responsibilities.shrink_to_fit();
    component_densities.shrink_to_fit();

    const std::size_t n = sample_count();
    const ColourColumns colours = colour_columns(distinct_colours(samples));
    const std::size_t chunk_count = (colours.size() + kChunkColours - 1) / kChunkColours;
    const int components = component_count;
    const std::size_t chunk_stride =
        static_cast<std::size_t>(components) * kPassComponentStride + 1;
    std::vector<double> chunk_sums(chunk_count * chunk_stride);
    std::vector<double> totals(chunk_stride);
    std::vector<PassComponent> prepared(components);
    const PassInput pass{&colours, prepared.data(), components};
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(fit_thread_count()), chunk_count));

    // Evaluates the current parameters on every colour: totals receives the sums that the next
    // update needs and, last, the log-likelihood of the store.
    auto evaluate_colours = [&] {
        prepare_components();
        for (int k = 0; k < components; ++k) {
            PassComponent& p = prepared[k];
            for (int a = 0; a < 3; ++a) {
                p.mean[a] = means[k][a];
                for (int b = 0; b < 3; ++b) p.inverse[a][b] = inverse_covariances[k][a][b];
            }
            p.density_scale = 1.0 / (norm_const * sqrt_determinants[k]);
            p.weight = weights[k];
        }
        ChunkWorkers::shared().run(chunk_count, threads, [&](std::size_t chunk) {
            double* sums = chunk_sums.data() + chunk * chunk_stride;
            std::fill(sums, sums + chunk_stride, 0.0);
            const std::size_t begin = chunk * kChunkColours;
            sum_colour_chunk(pass, begin, std::min(colours.size(), begin + kChunkColours), sums);
        });
        std::fill(totals.begin(), totals.end(), 0.0);
        for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
            const double* sums = chunk_sums.data() + chunk * chunk_stride;
            for (std::size_t j = 0; j < chunk_stride; ++j) totals[j] += sums[j];
        }
    };

    evaluate_colours();

    const double n_samples = static_cast<double>(n);
    double previous = -1e10;
    double change = 0.0;
    int count = 0;
    while (true) {
        double weight_sum = 0.0;
        for (int k = 0; k < components; ++k) weight_sum = weight_sum + weights[k];
        for (int k = 0; k < components; ++k) {
            const double* s = totals.data() + k * kPassComponentStride;
            weights[k] = s[0] != 0.0 ? s[0] / n_samples : 1e-5;
            const double normalised_weight = weights[k] / weight_sum;
            const double c = 1.0 / (n_samples * weights[k]);
            std::vector<double>& mean = means[k];
            for (int a = 0; a < 3; ++a) mean[a] = c * s[1 + a];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    covariances[k][a][b] = s[kSecondMomentIndex[a][b]] * c - mean[a] * mean[b];
                }
            }
            weights[k] = 0.8 * weights[k] + 0.2 * normalised_weight;
        }
        evaluate_colours();
        const double mean_log_likelihood = totals[chunk_stride - 1] / n_samples;

        ++count;
        change = std::abs(previous - mean_log_likelihood);
        previous = mean_log_likelihood;
        // At most 1001 iterations; a change that is not a number also stops.
        if (count > 1000 || !(change > 1e-7)) break;
    }

    std::cout << count << ":" << change << std::endl;
    prepare_components();
}
