#include <algorithm>
#include <cmath>
#include <utility>

#include "color_model/colour_pass.h"
#include "color_model/distinct_colours.h"
#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"

namespace strokecut {

bool GMM::begin_fit() {
    const std::size_t n = sample_count();
    if (n == 0) return false;
    // A refit after clear_samples() skips this block and consumes no random numbers, so it
    // continues from the parameters already in the model.
    if (needs_init) {
        covariances.assign(component_count,
                           SquareMatrix(dimension, std::vector<double>(dimension, 0.0)));
        means.assign(component_count, std::vector<double>(dimension, 0.0));
        weights.assign(component_count, 1.0 / component_count);
        for (int k = 0; k < component_count; ++k) {
            // The early return for an empty store keeps n nonzero here. Draws are with
            // replacement, so two components can start at the same sample.
            const std::size_t r = static_cast<std::size_t>(draw_random_number()) % n;
            means[k].assign(samples[r].begin(), samples[r].end());
            for (int a = 0; a < dimension; ++a) covariances[k][a][a] = 1.0;
        }
        needs_init = false;
    }
    return true;
}

namespace {

// Colours per chunk of the fitting pass. Chunks are summed alone and then added up in chunk
// order, so the result is the same for any number of threads.
constexpr std::size_t kChunkColours = 2048;

// One model's fit in progress: its distinct colours, the sums of its last pass and its
// stopping rule.
struct ModelFit {
    GMM* model = nullptr;
    // Counts samples, not distinct colours; nonzero for a running fit, because begin_fit() refuses
    // an empty store.
    double n_samples = 0.0;
    ColourColumns colours;
    std::size_t chunk_count = 0;
    std::size_t chunk_stride = 0;
    std::vector<double> chunk_sums;
    std::vector<double> totals;  // the pass's sums in chunk order; the log-likelihood last
    FitConvergence convergence;
    bool terms_finite = true;  // colour_terms_finite() of the whole store
    // Set by learn_jointly() from begin_fit(), not by start(); a fit that is not running has no
    // tables and is skipped everywhere.
    bool running = false;

    void start(GMM& fitted, DistinctColours&& distinct) {
        model = &fitted;
        n_samples = static_cast<double>(fitted.sample_count());
        colours = std::move(distinct.colours);
        chunk_count = (colours.size() + kChunkColours - 1) / kChunkColours;
        chunk_stride = static_cast<std::size_t>(fitted.component_count) * kPassComponentStride + 1;
        chunk_sums.assign(chunk_count * chunk_stride, 0.0);
        totals.assign(chunk_stride, 0.0);
        // Byte colours and counts have finite squares.
        terms_finite = distinct.byte_colours || colour_terms_finite(colours, 0, colours.size());
    }

    void sum_chunk(std::size_t chunk) {
        double* sums = chunk_sums.data() + chunk * chunk_stride;
        // sum_colour_chunk() adds to what it finds, so the previous iteration's sums must go.
        // Positive zeros also meet the vector kernel's condition that no sum is -0.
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
        // Must be taken before the loop below overwrites the weights: it is the sum of the
        // previous iteration's weights.
        for (int k = 0; k < count; ++k) weight_sum = weight_sum + m.weights[k];
        for (int k = 0; k < count; ++k) {
            const double* s = totals.data() + k * kPassComponentStride;
            // A component that received no responsibility gets a tiny weight, so that c below
            // stays finite. Its zero moments then give a zero covariance, which
            // prepare_components() raises to the pivot floor.
            m.weights[k] = s[0] != 0.0 ? s[0] / n_samples : 1e-5;
            const double normalised_weight = m.weights[k] / weight_sum;
            // Normally this is 1 / s[0]: with 100 samples and s[0] = 25 the weight is 0.25 and c
            // is 0.04. It needs the weight before the blending at the end of the loop.
            const double c = 1.0 / (n_samples * m.weights[k]);
            std::vector<double>& mean = m.means[k];
            for (int a = 0; a < 3; ++a) mean[a] = c * s[1 + a];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    // Second moment about zero minus the product of the means, so mean must be
                    // complete first. Two samples of 10 and 14 in one channel, wholly in this
                    // component, give 296 * 0.5 - 12 * 12 = 4.
                    m.covariances[k][a][b] = s[kSecondMomentIndex[a][b]] * c - mean[a] * mean[b];
                }
            }
            // Has no effect, up to rounding, when the old weights sum to 1. With an old sum of
            // 1.25, a weight of 0.5 normalises to 0.4 and blends to 0.48.
            m.weights[k] = 0.8 * m.weights[k] + 0.2 * normalised_weight;
        }
    }
};

// Evaluates the current parameters of every running fit on all its colours, in one pass of the
// pool over the chunks of all of them, on at most thread_count() threads (read at each pass:
// work beside the fit may hand its threads back while the fit runs).
void evaluate_running(std::vector<ModelFit>& fits) {
    const int thread_budget = thread_count();
    std::vector<std::pair<ModelFit*, std::size_t>> chunks;
    for (ModelFit& fit : fits) {
        if (!fit.running) continue;
        fit.model->prepare_components();
        for (std::size_t chunk = 0; chunk < fit.chunk_count; ++chunk)
            chunks.emplace_back(&fit, chunk);
    }
    // Each task sums a run of neighbouring chunks, each run a share of what is left: half of it
    // divided among the threads, so that the runs shrink towards the end of the pass. A thread
    // that reads on where its last chunk ended keeps its memory streams going (chunks dealt out
    // one at a time made every chunk about 15% slower on two threads), and the short runs at the
    // end let the threads finish together, also when one is held up by other load.
    const std::size_t budget = static_cast<std::size_t>(std::max(thread_budget, 1));
    std::vector<std::size_t> run_ends;
    for (std::size_t end = 0; end < chunks.size();) {
        end += std::max<std::size_t>(1, (chunks.size() - end) / (2 * budget));
        run_ends.push_back(end);
    }
    const int threads = static_cast<int>(std::min(budget, run_ends.size()));
    ThreadPool::shared().run(run_ends.size(), threads, [&](std::size_t task) {
        for (std::size_t i = task == 0 ? 0 : run_ends[task - 1]; i < run_ends[task]; ++i) {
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
    std::vector<const std::vector<ColourSample>*> stores;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (fits[i].running) stores.push_back(&models[i]->samples);
    }
    std::vector<DistinctColours> distinct = distinct_colours_of(stores, thread_count());
    for (std::size_t i = 0, store = 0; i < models.size(); ++i) {
        if (fits[i].running) fits[i].start(*models[i], std::move(distinct[store++]));
    }

    evaluate_running(fits);
    auto any_running = [&] {
        return std::any_of(fits.begin(), fits.end(), [](const ModelFit& f) { return f.running; });
    };
    while (any_running()) {
        for (ModelFit& fit : fits) {
            if (fit.running) fit.update_parameters();
        }
        evaluate_running(fits);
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
