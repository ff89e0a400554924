#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "color_model/colour_pass.h"
#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"

namespace strokecut {

bool GMM::begin_fit() {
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

namespace {

// One distinct colour of the store and how many samples have it.
struct WeightedColour {
    double channel[3];
    double count;
};

// Sorts 24-bit keys in two counting passes of 12 bits each.
void sort_colour_keys(std::vector<std::uint32_t>& keys) {
    constexpr std::uint32_t kDigitValues = 1u << 12;
    std::vector<std::uint32_t> sorted(keys.size());
    std::vector<std::size_t> starts(kDigitValues);
    for (int shift : {0, 12}) {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::uint32_t key : keys) ++starts[(key >> shift) & (kDigitValues - 1)];
        std::size_t position = 0;
        for (std::size_t& start : starts) position += std::exchange(start, position);
        for (std::uint32_t key : keys) sorted[starts[(key >> shift) & (kDigitValues - 1)]++] = key;
        keys.swap(sorted);
    }
}

bool is_byte_value(double v) { return v >= 0.0 && v <= 255.0 && v == std::floor(v); }

// The distinct colours of `samples` in a fixed order (ascending blue, green, red for 8-bit
// colours; by bit pattern otherwise) with their counts.
std::vector<WeightedColour> distinct_colours(const std::vector<ColourSample>& samples) {
    std::vector<WeightedColour> distinct;
    const bool all_bytes = std::all_of(samples.begin(), samples.end(), [](const ColourSample& s) {
        return is_byte_value(s[0]) && is_byte_value(s[1]) && is_byte_value(s[2]);
    });
    if (all_bytes) {
        std::vector<std::uint32_t> keys(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const ColourSample& s = samples[i];
            keys[i] = static_cast<std::uint32_t>(s[0]) << 16 |
                      static_cast<std::uint32_t>(s[1]) << 8 | static_cast<std::uint32_t>(s[2]);
        }
        sort_colour_keys(keys);
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t end = i + 1;
            while (end < keys.size() && keys[end] == keys[i]) ++end;
            const std::uint32_t key = keys[i];
            distinct.push_back(
                {{static_cast<double>(key >> 16), static_cast<double>((key >> 8) & 255),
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

// One model's fit in progress: its distinct colours, the sums of its last pass and its
// stopping rule.
struct ModelFit {
    GMM* model = nullptr;
    double n_samples = 0.0;
    ColourColumns colours;
    std::size_t chunk_count = 0;
    std::size_t chunk_stride = 0;
    std::vector<double> chunk_sums;
    std::vector<double> totals;  // the pass's sums in chunk order; the log-likelihood last
    FitConvergence convergence;
    bool terms_finite = true;  // colour_terms_finite() of the whole store
    bool running = false;

    void start(GMM& fitted) {
        model = &fitted;
        n_samples = static_cast<double>(fitted.sample_count());
        colours = colour_columns(distinct_colours(fitted.samples));
        chunk_count = (colours.size() + kChunkColours - 1) / kChunkColours;
        chunk_stride = static_cast<std::size_t>(fitted.component_count) * kPassComponentStride + 1;
        chunk_sums.assign(chunk_count * chunk_stride, 0.0);
        totals.assign(chunk_stride, 0.0);
        terms_finite = colour_terms_finite(colours, 0, colours.size());
    }

    void sum_chunk(std::size_t chunk) {
        double* sums = chunk_sums.data() + chunk * chunk_stride;
        std::fill(sums, sums + chunk_stride, 0.0);
        const std::size_t begin = chunk * kChunkColours;
        const PassInput pass{&colours, model->components.data(), model->component_count,
                             terms_finite};
        sum_colour_chunk(pass, begin, std::min(colours.size(), begin + kChunkColours), sums);
    }

    void add_up_chunks() {
        std::fill(totals.begin(), totals.end(), 0.0);
        for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
            const double* sums = chunk_sums.data() + chunk * chunk_stride;
            for (std::size_t j = 0; j < chunk_stride; ++j) totals[j] += sums[j];
        }
    }

    double mean_log_likelihood() const { return totals[chunk_stride - 1] / n_samples; }

    // The next weights, means and covariances from the last pass's sums.
    void update_parameters() {
        GMM& m = *model;
        const int count = m.component_count;
        double weight_sum = 0.0;
        for (int k = 0; k < count; ++k) weight_sum = weight_sum + m.weights[k];
        for (int k = 0; k < count; ++k) {
            const double* s = totals.data() + k * kPassComponentStride;
            m.weights[k] = s[0] != 0.0 ? s[0] / n_samples : 1e-5;
            const double normalised_weight = m.weights[k] / weight_sum;
            const double c = 1.0 / (n_samples * m.weights[k]);
            std::vector<double>& mean = m.means[k];
            for (int a = 0; a < 3; ++a) mean[a] = c * s[1 + a];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    m.covariances[k][a][b] = s[kSecondMomentIndex[a][b]] * c - mean[a] * mean[b];
                }
            }
            m.weights[k] = 0.8 * m.weights[k] + 0.2 * normalised_weight;
        }
    }
};

// Evaluates the current parameters of every running fit on all its colours, in one pass of the
// pool over the chunks of all of them, on at most `thread_budget` threads.
void evaluate_running(std::vector<ModelFit>& fits, int thread_budget) {
    std::vector<std::pair<ModelFit*, std::size_t>> chunks;
    for (ModelFit& fit : fits) {
        if (!fit.running) continue;
        fit.model->prepare_components();
        for (std::size_t chunk = 0; chunk < fit.chunk_count; ++chunk)
            chunks.emplace_back(&fit, chunk);
    }
    // Each task sums a run of neighbouring chunks, two runs a thread, where that gives runs of
    // at least four: a thread that reads on where its last chunk ended keeps its memory streams
    // going (chunks dealt out one at a time made every chunk about 15% slower on two threads),
    // and a thread held up by other load still leaves half its share to the others. With fewer
    // chunks a thread, single chunks balance the threads better.
    const std::size_t budget = static_cast<std::size_t>(std::max(thread_budget, 1));
    std::size_t per_task = (chunks.size() + 2 * budget - 1) / (2 * budget);
    if (per_task < 4) per_task = 1;
    const std::size_t tasks = (chunks.size() + per_task - 1) / per_task;
    const int threads = static_cast<int>(std::min(budget, tasks));
    ThreadPool::shared().run(tasks, threads, [&](std::size_t task) {
        const std::size_t end = std::min(chunks.size(), (task + 1) * per_task);
        for (std::size_t i = task * per_task; i < end; ++i) {
            chunks[i].first->sum_chunk(chunks[i].second);
        }
    });
    for (ModelFit& fit : fits) {
        if (fit.running) fit.add_up_chunks();
    }
}

}  // namespace

std::vector<FitResult> learn_jointly(std::span<GMM* const> models, double tolerance) {
    std::vector<FitResult> results(models.size());
    std::vector<ModelFit> fits(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        fits[i].running = models[i]->begin_fit();
        fits[i].convergence = FitConvergence(tolerance);
    }
    const int thread_budget = thread_count();  // read once: it asks the kernel
    // The colour tables of the models are independent: build them side by side.
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(thread_budget), models.size()));
    ThreadPool::shared().run(models.size(), threads, [&](std::size_t i) {
        if (fits[i].running) fits[i].start(*models[i]);
    });

    evaluate_running(fits, thread_budget);
    auto any_running = [&] {
        return std::any_of(fits.begin(), fits.end(), [](const ModelFit& f) { return f.running; });
    };
    while (any_running()) {
        for (ModelFit& fit : fits) {
            if (fit.running) fit.update_parameters();
        }
        evaluate_running(fits, thread_budget);
        for (std::size_t i = 0; i < fits.size(); ++i) {
            ModelFit& fit = fits[i];
            if (!fit.running || fit.convergence.next(fit.mean_log_likelihood())) continue;
            fit.model->prepare_components();
            results[i] = fit.convergence.result();
            fit = ModelFit{};  // stopped; its colour tables are no longer needed
        }
    }
    return results;
}

FitResult GMM::learn() {
    GMM* const self[] = {this};
    return learn_jointly(self).front();
}

}  // namespace strokecut
