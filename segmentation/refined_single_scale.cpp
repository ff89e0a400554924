#include "segmentation/refined_single_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <span>
#include <vector>

#include "color_model/gmm.h"
#include "common/checks.h"
#include "common/thread_pool.h"
#include "maxflow/grid_graph.h"
#include "segmentation/band_labelling.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

namespace {

// The label of pixels that join neither model in a start's first fit.
constexpr uchar kOpenLabel = 128;

// A density below this counts as this, so that every colour cost stays finite (-ln: about 690).
constexpr double kSmallestDensity = 1e-300;

// A colour-cost difference counts up to this much in the mean evidence.
constexpr double kMostEvidence = 20.0;

// A capacity that no cut pays: the star prior's links when they are hard.
constexpr double kStarLinkCapacity = 1e12;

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

double squared_distance(const uchar* p, const uchar* q) {
    const double db = static_cast<double>(p[0]) - q[0];
    const double dg = static_cast<double>(p[1]) - q[1];
    const double dr = static_cast<double>(p[2]) - q[2];
    return db * db + dg * dg + dr * dr;
}

double step_length(int direction) {
    return GridGraph::kDy[direction] == 0 || GridGraph::kDx[direction] == 0 ? 1.0 : std::sqrt(2.0);
}

// The neighbour term before its scale: exp(-beta * squared colour distance) / distance, with
// beta = 1 / (2 * the mean squared distance of 8-neighbours' colours in the image).
struct Contrast {
    double beta = 0.0;
    double weight(const uchar* p, const uchar* q, int direction) const {
        return std::exp(-beta * squared_distance(p, q)) / step_length(direction);
    }
};

Contrast contrast_of(const cv::Mat& image) {
    double sum = 0.0;
    std::int64_t count = 0;
    // Each unordered pair once: right, and the three below.
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            for (const int direction : {3, 0, 1, 2}) {
                const int ny = y + GridGraph::kDy[direction], nx = x + GridGraph::kDx[direction];
                if (ny >= image.rows || nx < 0 || nx >= image.cols) continue;
                sum += squared_distance(image.ptr<uchar>(y) + 3 * x, image.ptr<uchar>(ny) + 3 * nx);
                ++count;
            }
        }
    }
    return {count > 0 && sum > 0.0 ? 0.5 * static_cast<double>(count) / sum : 0.0};
}

// The colour costs (-ln density) of both models for pixels of one row.
class ColourCosts {
  public:
    ColourCosts(const GMM& fg_model, const GMM& bg_model)
        : fg_(weighted_likelihood(fg_model)), bg_(weighted_likelihood(bg_model)) {}

    // The costs of the pixels `columns` of a row of colours (three bytes each).
    void evaluate(const uchar* colours, std::span<const int> columns, double* fg_cost,
                  double* bg_cost) const {
        thread_local std::vector<double> channel[3];
        for (auto& c : channel) c.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            for (int c = 0; c < 3; ++c) channel[c][i] = colours[3 * columns[i] + c];
        }
        fg_.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), columns.size(),
                     fg_cost);
        bg_.evaluate(channel[0].data(), channel[1].data(), channel[2].data(), columns.size(),
                     bg_cost);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            fg_cost[i] = -std::log(std::max(fg_cost[i], kSmallestDensity));
            bg_cost[i] = -std::log(std::max(bg_cost[i], kSmallestDensity));
        }
    }

  private:
    ColourLikelihood fg_, bg_;
};

// The terminal capacities of a pixel from its colour costs and seeds.
TerminalCaps caps_of(double fg_cost, double bg_cost, bool fg_seed, bool bg_seed) {
    if (bg_seed) return {0.0, kHardSeedCapacity};
    if (fg_seed) return {kHardSeedCapacity, 0.0};
    return {bg_cost, fg_cost};
}

// Runs rows(first, end) over the image's rows in bands on the pool.
template <typename Rows>
void for_row_bands(int rows, int cols, Rows work) {
    const int band_rows = rows_per_task(cols);
    ThreadPool::shared().run(band_count_of(rows, band_rows), thread_count(), [&](std::size_t task) {
        const int first = static_cast<int>(task) * band_rows;
        work(first, std::min(rows, first + band_rows));
    });
}

// The geodesic star of the foreground seeds: for every pixel the direction of its predecessor on
// a short path from the foreground seeds (-1 for seeds and unreached pixels), where a step
// between 8-neighbours costs its length times (1 + colour_weight * colour distance). The paths
// come from raster scans (forward and backward, twice), which follow every path that turns back
// at most a few times: a close and much faster stand-in for the exact shortest paths.
std::vector<signed char> geodesic_parents(const cv::Mat& image, const cv::Mat& fg_seeds,
                                          const cv::Mat& bg_seeds, double colour_weight) {
    const int rows = image.rows, cols = image.cols;
    constexpr double kUnreached = std::numeric_limits<double>::infinity();
    std::vector<signed char> parent(image.total(), -1);
    std::vector<double> distance(image.total(), kUnreached);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (fg_seeds.ptr<uchar>(y)[x] != 0 && bg_seeds.ptr<uchar>(y)[x] == 0) {
                distance[std::size_t(y) * cols + x] = 0.0;
            }
        }
    }
    // The neighbours that a forward scan has already passed (directions of GridGraph), and those
    // of the backward scan.
    constexpr int kForward[4] = {4, 5, 6, 7};
    constexpr int kBackward[4] = {3, 2, 1, 0};
    auto relax = [&](int y, int x, const int* directions) {
        const std::size_t k = std::size_t(y) * cols + x;
        const uchar* p = image.ptr<uchar>(y) + 3 * x;
        for (int i = 0; i < 4; ++i) {
            const int direction = directions[i];
            const int ny = y + GridGraph::kDy[direction], nx = x + GridGraph::kDx[direction];
            if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
            const std::size_t m = std::size_t(ny) * cols + nx;
            if (distance[m] == kUnreached) continue;
            const double step = step_length(direction) *
                                (1.0 + colour_weight * std::sqrt(squared_distance(
                                                           p, image.ptr<uchar>(ny) + 3 * nx)));
            if (distance[m] + step < distance[k]) {
                distance[k] = distance[m] + step;
                parent[k] = static_cast<signed char>(direction);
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

// The cuts of one work image: its neighbour weights (and star links) are computed once; each
// cut scales the neighbour term by the models' mean evidence and sets the terminal capacities.
class WorkCut {
  public:
    WorkCut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
            const RefinedParameters& parameters)
        : image_(image),
          fg_seeds_(fg_seeds),
          bg_seeds_(bg_seeds),
          smoothness_(parameters.smoothness),
          star_strength_(parameters.star_strength),
          weights_(image.total() * GridGraph::kDirections, 0.0) {
        if (parameters.star_prior) {
            star_parent_ =
                geodesic_parents(image, fg_seeds, bg_seeds, parameters.star_colour_weight);
        }
        const Contrast contrast = contrast_of(image);
        const int rows = image.rows, cols = image.cols;
        for_row_bands(rows, cols, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                for (int x = 0; x < cols; ++x) {
                    double* w = &weights_[(std::size_t(y) * cols + x) * GridGraph::kDirections];
                    for (int d = 0; d < GridGraph::kDirections; ++d) {
                        const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
                        if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                        w[d] = contrast.weight(image.ptr<uchar>(y) + 3 * x,
                                               image.ptr<uchar>(ny) + 3 * nx, d);
                    }
                }
            }
        });
    }

    // The labelling of least energy under these models (255 = foreground). With
    // `continue_flow` after a cut, the neighbour term keeps its scale, only the terminal
    // capacities change, and the solver continues from the last cut's flow.
    cv::Mat cut(const GMM& fg_model, const GMM& bg_model, bool continue_flow,
                SegmentationObserver& observer) {
        const int rows = image_.rows, cols = image_.cols;
        timed_stage(observer, Stage::graph_building, [&] {
            fill_colour_costs(ColourCosts(fg_model, bg_model));
            const bool again = continue_flow && grid_ && !kept_caps_.empty();
            if (!again) {
                last_scale_ = smoothness_ * mean_evidence();
                if (!grid_) {
                    grid_ = std::make_unique<GridGraph>(rows, cols, write_out_of_memory_message);
                } else {
                    grid_->reset_capacities();
                }
                kept_caps_.assign(image_.total(), TerminalCaps{});
                set_links();
            }
            for (int y = 0; y < rows; ++y) {
                const uchar* fg_seed = fg_seeds_.ptr<uchar>(y);
                const uchar* bg_seed = bg_seeds_.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    const std::size_t k = std::size_t(y) * cols + x;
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
        timed_stage(observer, Stage::max_flow, [&] { grid_->max_flow(); });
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
    // The neighbour term's scale in the last cut.
    double last_scale() const { return last_scale_; }

  private:
    // The neighbour links at last_scale_ and the star links.
    void set_links() {
        const double star_cap =
            star_strength_ > 0.0 ? star_strength_ * last_scale_ : kStarLinkCapacity;
        for (int y = 0; y < image_.rows; ++y) {
            for (int x = 0; x < image_.cols; ++x) {
                const std::size_t k = std::size_t(y) * image_.cols + x;
                const double* w = &weights_[k * GridGraph::kDirections];
                for (int d = 0; d < GridGraph::kDirections; ++d) {
                    const bool star = !star_parent_.empty() && star_parent_[k] == d;
                    if (w[d] > 0.0 || star) {
                        grid_->set_arc_cap(y, x, d, w[d] * last_scale_ + (star ? star_cap : 0.0));
                    }
                }
            }
        }
    }

    void fill_colour_costs(const ColourCosts& costs) {
        const int cols = image_.cols;
        fg_cost_.resize(image_.total());
        bg_cost_.resize(image_.total());
        for_row_bands(image_.rows, cols, [&](int first, int end) {
            thread_local std::vector<int> columns;
            columns.resize(cols);
            for (int x = 0; x < cols; ++x) columns[x] = x;
            for (int y = first; y < end; ++y) {
                costs.evaluate(image_.ptr<uchar>(y), columns, &fg_cost_[std::size_t(y) * cols],
                               &bg_cost_[std::size_t(y) * cols]);
            }
        });
    }

    // The mean difference of the two colour costs over the pixels that are no seed (each counted
    // up to kMostEvidence): how clearly the models tell the classes apart.
    double mean_evidence() const {
        double sum = 0.0;
        std::size_t count = 0;
        for (int y = 0; y < image_.rows; ++y) {
            const uchar* fg_seed = fg_seeds_.ptr<uchar>(y);
            const uchar* bg_seed = bg_seeds_.ptr<uchar>(y);
            for (int x = 0; x < image_.cols; ++x) {
                if (fg_seed[x] != 0 || bg_seed[x] != 0) continue;
                const std::size_t k = std::size_t(y) * image_.cols + x;
                sum += std::min(kMostEvidence, std::abs(fg_cost_[k] - bg_cost_[k]));
                ++count;
            }
        }
        return count > 0 ? sum / static_cast<double>(count) : 1.0;
    }

    const cv::Mat& image_;
    const cv::Mat& fg_seeds_;
    const cv::Mat& bg_seeds_;
    double smoothness_;
    double star_strength_;
    double last_scale_ = 0.0;
    std::vector<double> weights_;           // [pixel][direction], before the scale
    std::vector<signed char> star_parent_;  // empty without the star prior
    std::vector<double> fg_cost_, bg_cost_;
    std::unique_ptr<GridGraph> grid_;
    std::vector<TerminalCaps> kept_caps_;  // of the solved grid, per pixel
};

// Both models refilled from the seeds and a labelling of every other pixel (every stride-th pixel
// of every stride-th row; pixels labelled kOpenLabel join neither model), then fitted.
void refit(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
           const cv::Mat& labels, int stride, GMM& fg_model, GMM& bg_model, double tolerance,
           SegmentationObserver& observer) {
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
                (foreground ? fg_model : bg_model)
                    .add_sample({static_cast<double>(pixels[3 * x]),
                                 static_cast<double>(pixels[3 * x + 1]),
                                 static_cast<double>(pixels[3 * x + 2])});
            }
        }
    });
    fit_models(fg_model, bg_model, observer, tolerance);
}

// The start's labelling before the first fit: with seeds of both classes every open pixel is
// kOpenLabel; with seeds of one class the open pixels go to the other class, except those within
// open_margin of the farthest distance from the seeds, which stay open.
cv::Mat start_labels(const cv::Mat& fg_seeds, const cv::Mat& bg_seeds, bool has_fg, bool has_bg,
                     double open_margin) {
    if (has_fg && has_bg) return cv::Mat(fg_seeds.size(), CV_8UC1, cv::Scalar(kOpenLabel));
    cv::Mat labels(fg_seeds.size(), CV_8UC1, cv::Scalar(has_fg ? 0 : 255));
    if (open_margin > 0.0) {
        cv::Mat distance;
        cv::distanceTransform((has_fg ? fg_seeds : bg_seeds) == 0, distance, cv::DIST_L2,
                              cv::DIST_MASK_PRECISE);
        double farthest = 0.0;
        cv::minMaxLoc(distance, nullptr, &farthest);
        labels.setTo(kOpenLabel, distance < open_margin * farthest);
    }
    return labels;
}

// The full-size cut in `band` while every other pixel keeps `held`, with the refined energy and
// the neighbour term at `scale`.
cv::Mat cut_band(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                 const GMM& fg_model, const GMM& bg_model, double scale, const cv::Mat& held,
                 const cv::Mat& band, SegmentationObserver& observer) {
    const ColourCosts costs(fg_model, bg_model);
    const Contrast contrast = contrast_of(image);
    BandEnergy energy;
    energy.band_caps = [&](int y, std::span<const int> columns, TerminalCaps* caps) {
        thread_local std::vector<double> fg, bg;
        fg.resize(columns.size());
        bg.resize(columns.size());
        costs.evaluate(image.ptr<uchar>(y), columns, fg.data(), bg.data());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int x = columns[i];
            caps[i] = caps_of(fg[i], bg[i], fg_seeds.ptr<uchar>(y)[x] != 0,
                              bg_seeds.ptr<uchar>(y)[x] != 0);
        }
    };
    energy.link_weight = [&](int y, int x, int d) {
        return scale * contrast.weight(
                           image.ptr<uchar>(y) + 3 * x,
                           image.ptr<uchar>(y + GridGraph::kDy[d]) + 3 * (x + GridGraph::kDx[d]),
                           d);
    };
    return label_band(image.size(), energy, held, band, observer);
}

}  // namespace

double refined_work_scale(int rows, int cols, const RefinedParameters& parameters) {
    const double pixels = static_cast<double>(rows) * cols;
    const double most = std::max(1, parameters.work_pixels);
    return pixels > most ? std::sqrt(pixels / most) : 1.0;
}

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        const RefinedParameters& parameters, SegmentationObserver& observer) {
    const MethodClock clock;
    const bool has_fg = cv::countNonZero(fg_seeds & (bg_seeds == 0)) > 0;
    const bool has_bg = cv::countNonZero(bg_seeds) > 0;
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
    if (!has_fg && !has_bg) {
        observer.method_timed(Method::refined, clock.seconds());
        observer.result_ready(Method::refined, mask);
        return mask;
    }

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
    WorkCut work_cut(work, work_fg, work_bg, parameters);

    observer.seed_samples_started();
    observer.fits_started();
    GMM fg_model, bg_model;
    fg_model.reset();
    bg_model.reset();
    fg_model.component_count = std::max(1, parameters.fg_components);
    bg_model.component_count = std::max(1, parameters.bg_components);
    const int stride = std::max(1, parameters.sample_stride);
    cv::Mat labels = start_labels(work_fg, work_bg, has_fg, has_bg, parameters.open_margin);
    refit(work, work_fg, work_bg, labels, stride, fg_model, bg_model, parameters.refit_tolerance,
          observer);
    const double work_pixels = static_cast<double>(work.total());
    const int rounds = std::max(1, parameters.rounds);
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            observer.refit_started();
            refit(work, work_fg, work_bg, labels, stride, fg_model, bg_model,
                  parameters.refit_tolerance, observer);
        }
        cv::Mat next =
            work_cut.cut(fg_model, bg_model, round >= parameters.rescale_rounds, observer);
        const double changed = cv::countNonZero(next != labels) / work_pixels;
        labels = next;
        observer.round_finished(round, changed);
        if (changed <= parameters.stop_changed_fraction) break;
    }
    timed_stage(observer, Stage::graph_building, [&] { work_cut.release(); });

    mask = labels;
    if (reduced) {
        cv::Mat held, band;
        timed_stage(observer, Stage::pyramids, [&] {
            cv::resize(labels, held, image.size(), 0, 0, cv::INTER_NEAREST);
            cv::resize(boundary_band(labels, std::max(1, parameters.band_radius)), band,
                       image.size(), 0, 0, cv::INTER_NEAREST);
            // A seed that the work cut gave the other label is freed, so that it keeps its own.
            band |= (fg_seeds != 0) & (bg_seeds == 0) & (held < 128);
            band |= (bg_seeds != 0) & (held >= 128);
        });
        // The neighbour term keeps the evidence scale of the work image's last cut.
        mask = cut_band(image, fg_seeds, bg_seeds, fg_model, bg_model, work_cut.last_scale(), held,
                        band, observer);
    }
    observer.method_timed(Method::refined, clock.seconds());
    observer.result_ready(Method::refined, mask);
    return mask;
}

}  // namespace strokecut
