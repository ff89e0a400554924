#include "segmentation/refined_single_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "color_model/gmm.h"
#include "common/checks.h"
#include "common/thread_pool.h"
#include "maxflow/grid_graph.h"
#include "segmentation/band_labelling.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/seed_samples.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

namespace {

// The label of pixels that join neither model in a start's first fit.
constexpr uchar kOpenLabel = 128;

// A density below this counts as this, so that every colour cost stays finite (-ln: about 690).
constexpr double kSmallestDensity = 1e-300;

// A reduced pixel is a seed where a seed pixel falls in it: pixel (y, x) falls in reduced pixel
// (y * reduced rows / rows, x * reduced columns / columns), rounded down.
cv::Mat reduced_seeds(const cv::Mat& seeds, cv::Size size) {
    cv::Mat reduced(size, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < seeds.rows; ++y) {
        const uchar* seed = seeds.ptr<uchar>(y);
        uchar* out =
            reduced.ptr<uchar>(static_cast<int>(std::int64_t{y} * size.height / seeds.rows));
        for (int x = 0; x < seeds.cols; ++x) {
            if (seed[x] != 0) out[std::int64_t{x} * size.width / seeds.cols] = 255;
        }
    }
    return reduced;
}

// The colour likelihood of the weighted mixture: the model's components with each density
// scaled by its mixing weight (a weight of 0 gives a density of 0).
ColourLikelihood weighted_likelihood(const GMM& model) {
    if (model.sample_count() == 0) return ColourLikelihood(model);
    GMM weighted = model;
    for (MixtureComponent& c : weighted.components) {
        c.sqrt_determinant = c.weight > 0.0 ? c.sqrt_determinant / c.weight
                                            : std::numeric_limits<double>::infinity();
    }
    return ColourLikelihood(weighted);
}

// The smoothness of two colours, as the neighbour term weighs it before the distance.
struct Contrast {
    double beta = 0.0;
    double smoothness = 0.0;
    double weight(const uchar* p, const uchar* q, int dy, int dx) const {
        const double db = static_cast<double>(p[0]) - q[0], dg = static_cast<double>(p[1]) - q[1],
                     dr = static_cast<double>(p[2]) - q[2];
        const double w = smoothness * std::exp(-beta * (db * db + dg * dg + dr * dr));
        return dy != 0 && dx != 0 ? w / std::sqrt(2.0) : w;
    }
};

Contrast contrast_of(const cv::Mat& image, double smoothness) {
    double sum = 0.0;
    std::int64_t count = 0;
    for (int y = 0; y < image.rows; ++y) {
        const uchar* row = image.ptr<uchar>(y);
        const uchar* below = y + 1 < image.rows ? image.ptr<uchar>(y + 1) : nullptr;
        for (int x = 0; x < image.cols; ++x) {
            const uchar* p = row + 3 * x;
            auto add = [&](const uchar* q) {
                const double db = static_cast<double>(p[0]) - q[0],
                             dg = static_cast<double>(p[1]) - q[1],
                             dr = static_cast<double>(p[2]) - q[2];
                sum += db * db + dg * dg + dr * dr;
                ++count;
            };
            if (x + 1 < image.cols) add(p + 3);
            if (below) {
                add(below + 3 * x);
                if (x + 1 < image.cols) add(below + 3 * x + 3);
                if (x > 0) add(below + 3 * x - 3);
            }
        }
    }
    Contrast contrast;
    contrast.smoothness = smoothness;
    contrast.beta = count > 0 && sum > 0.0 ? 0.5 * static_cast<double>(count) / sum : 0.0;
    return contrast;
}

// Colour costs (-ln density) of every pixel of `image` under both models, by rows on the pool.
void colour_costs(const cv::Mat& image, const GMM& fg_model, const GMM& bg_model,
                  double background_floor, std::vector<double>& fg_cost,
                  std::vector<double>& bg_cost) {
    const ColourLikelihood fg_of = weighted_likelihood(fg_model);
    const ColourLikelihood bg_of = weighted_likelihood(bg_model);
    const int cols = image.cols;
    fg_cost.resize(image.total());
    bg_cost.resize(image.total());
    const int band_rows = rows_per_task(cols);
    ThreadPool::shared().run(
        band_count_of(image.rows, band_rows), thread_count(), [&](std::size_t task) {
            thread_local std::vector<double> channel[3];
            for (auto& c : channel) c.resize(cols);
            const int first = static_cast<int>(task) * band_rows;
            const int end = std::min(image.rows, first + band_rows);
            for (int y = first; y < end; ++y) {
                const uchar* row = image.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    for (int c = 0; c < 3; ++c) channel[c][x] = row[3 * x + c];
                }
                double* fg = fg_cost.data() + std::size_t(y) * cols;
                double* bg = bg_cost.data() + std::size_t(y) * cols;
                fg_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), cols, fg);
                bg_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), cols, bg);
                for (int x = 0; x < cols; ++x) {
                    fg[x] = -std::log(std::max(fg[x], kSmallestDensity));
                    bg[x] = -std::log(std::max(bg[x] + background_floor, kSmallestDensity));
                }
            }
        });
}

// The terminal capacities of a pixel from its colour costs and seeds.
TerminalCaps caps_of(double fg_cost, double bg_cost, bool fg_seed, bool bg_seed) {
    if (bg_seed) return {0.0, kHardSeedCapacity};
    if (fg_seed) return {kHardSeedCapacity, 0.0};
    return {bg_cost, fg_cost};
}

// A capacity that no cut pays: the star prior's links.
constexpr double kStarLinkCapacity = 1e12;

// The geodesic star of the foreground seeds: for every pixel the direction of its predecessor on
// a short path from the foreground seeds (-1 for seeds and unreached pixels), where a step
// between 8-neighbours costs its length times (1 + colour_weight * colour distance). The paths
// come from raster scans (forward and backward, twice), which follow every path that turns at
// most a few times: a close and much faster stand-in for the exact shortest paths.
std::vector<signed char> geodesic_parents(const cv::Mat& image, const cv::Mat& fg_seeds,
                                          const cv::Mat& bg_seeds, double colour_weight) {
    const int rows = image.rows, cols = image.cols;
    std::vector<signed char> parent(image.total(), -1);
    std::vector<double> distance(image.total(), std::numeric_limits<double>::infinity());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (fg_seeds.ptr<uchar>(y)[x] != 0 && bg_seeds.ptr<uchar>(y)[x] == 0) {
                distance[std::size_t(y) * cols + x] = 0.0;
            }
        }
    }
    // The neighbours a forward scan has already passed (directions of GridGraph), and the
    // backward scan's, their opposites.
    constexpr int kForward[4] = {4, 5, 6, 7};
    constexpr int kBackward[4] = {3, 2, 1, 0};
    auto relax = [&](int y, int x, const int* directions) {
        const std::size_t k = std::size_t(y) * cols + x;
        const uchar* p = image.ptr<uchar>(y) + 3 * x;
        for (int i = 0; i < 4; ++i) {
            const int dir = directions[i];
            const int ny = y + GridGraph::kDy[dir], nx = x + GridGraph::kDx[dir];
            if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
            const std::size_t m = std::size_t(ny) * cols + nx;
            if (distance[m] == std::numeric_limits<double>::infinity()) continue;
            const uchar* q = image.ptr<uchar>(ny) + 3 * nx;
            const double db = static_cast<double>(p[0]) - q[0],
                         dg = static_cast<double>(p[1]) - q[1],
                         dr = static_cast<double>(p[2]) - q[2];
            const double length =
                GridGraph::kDy[dir] == 0 || GridGraph::kDx[dir] == 0 ? 1.0 : std::sqrt(2.0);
            const double through =
                distance[m] +
                length * (1.0 + colour_weight * std::sqrt(db * db + dg * dg + dr * dr));
            if (through < distance[k]) {
                distance[k] = through;
                parent[k] = static_cast<signed char>(dir);
            }
        }
    };
    for (int scan = 0; scan < 2; ++scan) {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) relax(y, x, kForward);
        }
        for (int y = rows - 1; y >= 0; --y) {
            for (int x = cols - 1; x >= 0; --x) relax(y, x, kBackward);
        }
    }
    return parent;
}

// The cuts of one work image: its neighbour weights are computed once, each cut sets the
// terminal capacities of the models it is given.
class WorkCut {
  public:
    WorkCut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
            const Contrast& contrast, bool adaptive, double background_floor, bool star,
            double star_colour_weight)
        : image_(image),
          fg_seeds_(fg_seeds),
          bg_seeds_(bg_seeds),
          adaptive_(adaptive),
          background_floor_(background_floor),
          weights_(image.total() * GridGraph::kDirections, 0.0) {
        if (star) star_parent_ = geodesic_parents(image, fg_seeds, bg_seeds, star_colour_weight);
        const int rows = image.rows, cols = image.cols;
        const int band_rows = rows_per_task(cols);
        ThreadPool::shared().run(
            band_count_of(rows, band_rows), thread_count(), [&](std::size_t task) {
                const int first = static_cast<int>(task) * band_rows;
                const int end = std::min(rows, first + band_rows);
                for (int y = first; y < end; ++y) {
                    for (int x = 0; x < cols; ++x) {
                        double* w = &weights_[(std::size_t(y) * cols + x) * GridGraph::kDirections];
                        for (int d = 0; d < GridGraph::kDirections; ++d) {
                            const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
                            if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                            w[d] = contrast.weight(image.ptr<uchar>(y) + 3 * x,
                                                   image.ptr<uchar>(ny) + 3 * nx, GridGraph::kDy[d],
                                                   GridGraph::kDx[d]);
                        }
                    }
                }
            });
    }

    // The labelling of least energy under these models (255 = foreground), and that energy.
    // With `continue_flow` after a cut of this start, only the terminal capacities change
    // (the neighbour term keeps its scale) and the solver continues from the last flow.
    cv::Mat cut(const GMM& fg_model, const GMM& bg_model, bool continue_flow, double& energy,
                SegmentationObserver& observer) {
        const int rows = image_.rows, cols = image_.cols;
        timed_stage(observer, Stage::graph_building, [&] {
            colour_costs(image_, fg_model, bg_model, background_floor_, fg_cost_, bg_cost_);
            const bool again = continue_flow && grid_ && !kept_caps_.empty();
            if (!again) {
                scale_ = adaptive_ ? mean_evidence() : 1.0;
                if (!grid_) {
                    grid_ = std::make_unique<GridGraph>(rows, cols, write_out_of_memory_message);
                } else {
                    grid_->reset_capacities();
                }
                kept_caps_.assign(image_.total(), TerminalCaps{});
            }
            for (int y = 0; y < rows; ++y) {
                const uchar* fg_seed = fg_seeds_.ptr<uchar>(y);
                const uchar* bg_seed = bg_seeds_.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    const std::size_t k = std::size_t(y) * cols + x;
                    if (!again) {
                        const double* w = &weights_[k * GridGraph::kDirections];
                        for (int d = 0; d < GridGraph::kDirections; ++d) {
                            const double star = !star_parent_.empty() && star_parent_[k] == d
                                                    ? kStarLinkCapacity
                                                    : 0.0;
                            if (w[d] > 0.0 || star > 0.0) {
                                grid_->set_arc_cap(y, x, d, w[d] * scale_ + star);
                            }
                        }
                    }
                    const TerminalCaps caps =
                        caps_of(fg_cost_[k], bg_cost_[k], fg_seed[x] != 0, bg_seed[x] != 0);
                    TerminalCaps& kept = kept_caps_[k];
                    grid_->add_terminal_caps(y, x, caps.source_cap - kept.source_cap,
                                             caps.sink_cap - kept.sink_cap);
                    kept = caps;
                }
            }
        });
        observer.cut_started();
        timed_stage(observer, Stage::max_flow, [&] { energy = grid_->max_flow(); });
        observer.cut_solved();
        return timed_stage(observer, Stage::mask_readout, [&] {
            cv::Mat mask(rows, cols, CV_8UC1);
            for (int y = 0; y < rows; ++y) {
                uchar* out = mask.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    out[x] = grid_->node_side(y, x) == GridGraph::SINK ? 0 : 255;
                }
            }
            return mask;
        });
    }

    void release() {
        grid_.reset();
        kept_caps_ = {};
    }

  private:
    const cv::Mat& image_;
    const cv::Mat& fg_seeds_;
    const cv::Mat& bg_seeds_;
    bool adaptive_;
    double background_floor_;
    std::vector<signed char> star_parent_;  // empty without the star prior
    std::vector<double> weights_;           // [pixel][direction]
    std::vector<double> fg_cost_, bg_cost_;
    std::unique_ptr<GridGraph> grid_;
    std::vector<TerminalCaps> kept_caps_;  // of the solved grid, per pixel
    double scale_ = 1.0;                   // of the neighbour term in the grid

    // The mean difference of the two colour costs over the pixels that are no seed (each
    // difference counted up to 20): how strongly the models tell the classes apart.
    double mean_evidence() const {
        double sum = 0.0;
        std::size_t n = 0;
        for (int y = 0; y < image_.rows; ++y) {
            const uchar* fs = fg_seeds_.ptr<uchar>(y);
            const uchar* bs = bg_seeds_.ptr<uchar>(y);
            for (int x = 0; x < image_.cols; ++x) {
                if (fs[x] || bs[x]) continue;
                const std::size_t k = std::size_t(y) * image_.cols + x;
                sum += std::min(20.0, std::abs(fg_cost_[k] - bg_cost_[k]));
                ++n;
            }
        }
        return n ? sum / n : 1.0;
    }
};

// Initial parameters for a model's first fit that need no random draws: the samples split into
// equal-count groups along their principal axis, each group's mean a component's mean, with the
// fit's own start otherwise (unit covariances, equal weights).
void initialise_along_principal_axis(GMM& model) {
    const std::size_t n = model.sample_count();
    const int k = model.component_count;
    if (n == 0 || !model.needs_init) return;
    cv::Mat data(static_cast<int>(n), 3, CV_64F);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) data.at<double>(static_cast<int>(i), c) = model.samples[i][c];
    }
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(data, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS);
    cv::Mat eigenvalues, eigenvectors;
    cv::eigen(covariance, eigenvalues, eigenvectors);
    std::vector<std::pair<double, std::size_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = 0.0;
        for (int c = 0; c < 3; ++c) t += model.samples[i][c] * eigenvectors.at<double>(0, c);
        order[i] = {t, i};
    }
    std::sort(order.begin(), order.end());
    model.covariances.assign(k, SquareMatrix(3, std::vector<double>(3, 0.0)));
    model.means.assign(k, std::vector<double>(3, 0.0));
    model.weights.assign(k, 1.0 / k);
    for (int j = 0; j < k; ++j) {
        const std::size_t first = n * j / k, end = std::max(first + 1, n * (j + 1) / k);
        for (std::size_t i = first; i < end && i < n; ++i) {
            for (int c = 0; c < 3; ++c) model.means[j][c] += model.samples[order[i].second][c];
        }
        for (int c = 0; c < 3; ++c) {
            model.means[j][c] /= static_cast<double>(std::min(end, n) - std::min(first, n - 1));
            model.covariances[j][c][c] = 1.0;
        }
    }
    model.needs_init = false;
}

// Both models refilled from the seeds and a labelling of every other pixel (every stride-th pixel
// of every stride-th row), then fitted.
void refit(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
           const cv::Mat& labels, int stride, GMM& fg_model, GMM& bg_model, double tolerance,
           bool deterministic_init, SegmentationObserver& observer) {
    timed_stage(observer, Stage::samples, [&] {
        fg_model.clear_samples();
        bg_model.clear_samples();
        for (int y = 0; y < image.rows; y += stride) {
            const uchar* pixels = image.ptr<uchar>(y);
            const uchar* label = labels.ptr<uchar>(y);
            const uchar* fg_seed = fg_seeds.ptr<uchar>(y);
            const uchar* bg_seed = bg_seeds.ptr<uchar>(y);
            for (int x = 0; x < image.cols; x += stride) {
                const bool seed = fg_seed[x] != 0 || bg_seed[x] != 0;
                if (!seed && label[x] == kOpenLabel) continue;
                const bool foreground = bg_seed[x] == 0 && (fg_seed[x] != 0 || label[x] == 255);
                const ColourSample sample = {static_cast<double>(pixels[3 * x]),
                                             static_cast<double>(pixels[3 * x + 1]),
                                             static_cast<double>(pixels[3 * x + 2])};
                (foreground ? fg_model : bg_model).add_sample(sample);
            }
        }
    });
    if (deterministic_init) {
        initialise_along_principal_axis(fg_model);
        initialise_along_principal_axis(bg_model);
    }
    fit_models(fg_model, bg_model, observer, tolerance);
}

struct StartResult {
    cv::Mat labels;
    double energy = std::numeric_limits<double>::infinity();
    GMM fg_model, bg_model;
};

// One start: open pixels labelled `open_label` (0 or 255), then rounds of cut and refit.
StartResult run_start(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                      uchar open_label, WorkCut& work_cut, const RefinedParameters& parameters,
                      int& round_index, SegmentationObserver& observer) {
    StartResult start;
    const int stride = std::max(1, parameters.sample_stride);
    start.fg_model.reset();
    start.bg_model.reset();
    start.fg_model.component_count = parameters.fg_components;
    start.bg_model.component_count = parameters.bg_components;
    cv::Mat labels(image.size(), CV_8UC1, cv::Scalar(open_label));
    if (open_label != kOpenLabel && parameters.open_margin > 0.0) {
        // Open pixels near the other class's seeds join neither model at first: a class's
        // first model should not take in the surroundings of the other class.
        const cv::Mat& other = open_label == 255 ? bg_seeds : fg_seeds;
        cv::Mat distance;
        cv::distanceTransform(other == 0, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        double farthest = 0.0;
        cv::minMaxLoc(distance, nullptr, &farthest);
        labels.setTo(kOpenLabel, distance < parameters.open_margin * farthest);
    }
    refit(image, fg_seeds, bg_seeds, labels, stride, start.fg_model, start.bg_model,
          parameters.refit_tolerance, parameters.deterministic_init, observer);
    const double pixels = static_cast<double>(image.total());
    const int rounds = std::max(1, parameters.rounds);
    for (int round = 0; round < rounds; ++round) {
        double energy = 0.0;
        cv::Mat next = work_cut.cut(start.fg_model, start.bg_model,
                                    parameters.incremental && round > 0, energy, observer);
        const double changed = cv::countNonZero(next != labels) / pixels;
        labels = next;
        start.energy = energy;
        const bool last = round + 1 == rounds || changed <= parameters.stop_changed_fraction;
        if (!last) {
            observer.refit_started();
            refit(image, fg_seeds, bg_seeds, labels, stride, start.fg_model, start.bg_model,
                  parameters.refit_tolerance, parameters.deterministic_init, observer);
        }
        observer.round_finished(round_index++, changed);
        if (last) break;
    }
    start.labels = labels;
    return start;
}

// The full-size cut in `band` while every other pixel keeps `held`, with the refined energy.
cv::Mat cut_band(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                 const GMM& fg_model, const GMM& bg_model, double background_floor,
                 const Contrast& contrast, const cv::Mat& held, const cv::Mat& band,
                 SegmentationObserver& observer) {
    const ColourLikelihood fg_of = weighted_likelihood(fg_model);
    const ColourLikelihood bg_of = weighted_likelihood(bg_model);
    BandEnergy energy;
    energy.band_caps = [&](int y, std::span<const int> columns, TerminalCaps* caps) {
        thread_local std::vector<double> channel[3], fg, bg;
        const uchar* colours = image.ptr<uchar>(y);
        for (auto& c : channel) c.clear();
        for (const int x : columns) {
            for (int c = 0; c < 3; ++c) channel[c].push_back(colours[3 * x + c]);
        }
        fg.resize(columns.size());
        bg.resize(columns.size());
        fg_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), columns.size(),
                       fg.data());
        bg_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), columns.size(),
                       bg.data());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int x = columns[i];
            caps[i] = caps_of(-std::log(std::max(fg[i], kSmallestDensity)),
                              -std::log(std::max(bg[i] + background_floor, kSmallestDensity)),
                              fg_seeds.ptr<uchar>(y)[x] != 0, bg_seeds.ptr<uchar>(y)[x] != 0);
        }
    };
    energy.link_weight = [&](int y, int x, int d) {
        return contrast.weight(
            image.ptr<uchar>(y) + 3 * x,
            image.ptr<uchar>(y + GridGraph::kDy[d]) + 3 * (x + GridGraph::kDx[d]),
            GridGraph::kDy[d], GridGraph::kDx[d]);
    };
    return label_band(image.size(), energy, held, band, observer);
}

}  // namespace

double refined_work_scale(int rows, int cols, const RefinedParameters& parameters) {
    const double pixels = static_cast<double>(rows) * cols;
    const double most = std::max(1, parameters.work_pixels);
    return pixels > most ? std::sqrt(pixels / most) : 1.0;
}

int refined_cut_count_at_most(const RefinedParameters& parameters) {
    const int starts = parameters.open_starts_with_both ? 3 : 1;
    return starts * std::max(1, parameters.rounds) + 1;
}

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double /*lambda*/, const RefinedParameters& parameters,
                        SegmentationObserver& observer) {
    const MethodClock clock;
    const bool has_fg = cv::countNonZero(fg_seeds & (bg_seeds == 0)) > 0;
    const bool has_bg = cv::countNonZero(bg_seeds) > 0;
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
    if (!has_fg && !has_bg) {
        observer.method_timed(Method::refined, clock.seconds());
        observer.result_ready(Method::refined, mask);
        return mask;
    }
    // Seeds of both classes: the seeds start, and the open starts where asked for. Seeds of one
    // class: the start that gives the open pixels to the other class.
    const bool both = has_fg && has_bg;
    const bool run_seeds_start = both;
    const bool run_background_start = has_fg && (!both || parameters.open_starts_with_both);
    const bool run_foreground_start = has_bg && (!both || parameters.open_starts_with_both);

    const double scale = refined_work_scale(image.rows, image.cols, parameters);
    const bool reduced = scale > 1.0;
    cv::Mat work = image, work_fg = fg_seeds, work_bg = bg_seeds;
    if (reduced) {
        const cv::Size size(std::max(1, static_cast<int>(std::lround(image.cols / scale))),
                            std::max(1, static_cast<int>(std::lround(image.rows / scale))));
        timed_stage(observer, Stage::pyramids, [&] {
            cv::resize(image, work, size, 0, 0, cv::INTER_AREA);
            work_fg = reduced_seeds(fg_seeds, size);
            work_bg = reduced_seeds(bg_seeds, size);
        });
    }
    const Contrast work_contrast = contrast_of(work, parameters.smoothness);
    WorkCut work_cut(work, work_fg, work_bg, work_contrast, parameters.adaptive_smoothness,
                     parameters.background_floor, parameters.star_prior,
                     parameters.star_colour_weight);

    observer.seed_samples_started();
    observer.fits_started();
    int round_index = 0;
    StartResult best;
    for (const uchar open_label : {uchar{0}, uchar{255}, kOpenLabel}) {
        if (open_label == 0 && !run_background_start) continue;
        if (open_label == 255 && !run_foreground_start) continue;
        if (open_label == kOpenLabel && !run_seeds_start) continue;
        StartResult start = run_start(work, work_fg, work_bg, open_label, work_cut, parameters,
                                      round_index, observer);
        if (best.labels.empty() || start.energy < best.energy) {
            best = std::move(start);
        }
    }
    timed_stage(observer, Stage::graph_building, [&] { work_cut.release(); });

    mask = best.labels;
    if (reduced) {
        cv::Mat held, band;
        timed_stage(observer, Stage::pyramids, [&] {
            cv::resize(best.labels, held, image.size(), 0, 0, cv::INTER_NEAREST);
            cv::resize(boundary_band(best.labels, std::max(1, parameters.band_radius)), band,
                       image.size(), 0, 0, cv::INTER_NEAREST);
            band |= (fg_seeds != 0) & (bg_seeds == 0) & (held < 128);
            band |= (bg_seeds != 0) & (held >= 128);
        });
        mask = cut_band(image, fg_seeds, bg_seeds, best.fg_model, best.bg_model,
                        parameters.background_floor, contrast_of(image, parameters.smoothness),
                        held, band, observer);
    }
    observer.method_timed(Method::refined, clock.seconds());
    observer.result_ready(Method::refined, mask);
    return mask;
}

}  // namespace strokecut
