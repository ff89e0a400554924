#include "segmentation/refined_single_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "common/checks.h"
#include "common/thread_pool.h"
#include "maxflow/grid_graph.h"
#include "segmentation/band_labelling.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/recorded_events.h"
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

// The work image's links before their scale, the same for every start: the neighbour weights
// [pixel][direction] and, with the star prior, each pixel's predecessor direction.
struct WorkLinks {
    std::vector<double> weights;
    std::vector<signed char> star_parent;  // empty without the star prior
};

WorkLinks work_links(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                     const RefinedParameters& parameters) {
    WorkLinks links;
    links.weights.assign(image.total() * GridGraph::kDirections, 0.0);
    if (parameters.star_prior) {
        links.star_parent =
            geodesic_parents(image, fg_seeds, bg_seeds, parameters.star_colour_weight);
    }
    const Contrast contrast = contrast_of(image);
    const int rows = image.rows, cols = image.cols;
    for_row_bands(rows, cols, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < cols; ++x) {
                double* w = &links.weights[(std::size_t(y) * cols + x) * GridGraph::kDirections];
                for (int d = 0; d < GridGraph::kDirections; ++d) {
                    const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
                    if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                    w[d] = contrast.weight(image.ptr<uchar>(y) + 3 * x,
                                           image.ptr<uchar>(ny) + 3 * nx, d);
                }
            }
        }
    });
    return links;
}

// The cuts of one start on the work image: each cut scales the neighbour term by the models'
// mean evidence and sets the terminal capacities.
class WorkCut {
  public:
    WorkCut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
            const WorkLinks& links, const RefinedParameters& parameters)
        : image_(image),
          fg_seeds_(fg_seeds),
          bg_seeds_(bg_seeds),
          links_(links),
          smoothness_(parameters.smoothness),
          star_strength_(parameters.star_strength) {}

    // The labelling of least energy under these models (255 = foreground). The neighbour term
    // takes the models' own scale, or with `keep_scale` the last cut's. After the first cut
    // only the terminal capacities change and the solver continues from the last cut's flow.
    cv::Mat cut(const GMM& fg_model, const GMM& bg_model, bool keep_scale,
                SegmentationObserver& observer) {
        const int rows = image_.rows, cols = image_.cols;
        timed_stage(observer, Stage::graph_building, [&] {
            fill_colour_costs(ColourCosts(fg_model, bg_model));
            if (!keep_scale || !grid_) last_scale_ = smoothness_ * mean_evidence();
            // Scaling every capacity leaves the minimum cut as it is, so a new neighbour scale
            // becomes terminal capacities scaled the other way, and the flow continues.
            const bool fresh = !grid_ || link_scale_ <= 0.0 || last_scale_ <= 0.0;
            if (fresh) {
                if (!grid_) {
                    grid_ = std::make_unique<GridGraph>(rows, cols, write_out_of_memory_message);
                } else {
                    grid_->reset_capacities();
                }
                kept_caps_.assign(image_.total(), TerminalCaps{});
                link_scale_ = last_scale_;
                set_links();
            }
            const double factor = fresh ? 1.0 : link_scale_ / last_scale_;
            for (int y = 0; y < rows; ++y) {
                const uchar* fg_seed = fg_seeds_.ptr<uchar>(y);
                const uchar* bg_seed = bg_seeds_.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    const std::size_t k = std::size_t(y) * cols + x;
                    const TerminalCaps caps = caps_of(factor * fg_cost_[k], factor * bg_cost_[k],
                                                      fg_seed[x] != 0, bg_seed[x] != 0);
                    TerminalCaps& kept = kept_caps_[k];
                    grid_->add_terminal_caps(y, x, caps.source_cap - kept.source_cap,
                                             caps.sink_cap - kept.sink_cap);
                    kept = caps;
                }
            }
        });
        observer.cut_started();
        timed_stage(observer, Stage::max_flow, [&] { grid_->max_flow(thread_count()); });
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

    // The neighbour term's scale in the last cut.
    double last_scale() const { return last_scale_; }

    // The energy of `labels` with the colour costs of the last cut's models and the neighbour
    // term (and star links) at `scale`: what that cut minimised, when `scale` is its own.
    double energy(const cv::Mat& labels, double scale) const {
        const int rows = image_.rows, cols = image_.cols;
        const double star_cap = star_cap_at(scale);
        double total = 0.0;
        for (int y = 0; y < rows; ++y) {
            const uchar* label = labels.ptr<uchar>(y);
            const uchar* fg_seed = fg_seeds_.ptr<uchar>(y);
            const uchar* bg_seed = bg_seeds_.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) {
                const std::size_t k = std::size_t(y) * cols + x;
                const bool foreground = label[x] != 0;
                if (fg_seed[x] == 0 && bg_seed[x] == 0) {
                    total += foreground ? fg_cost_[k] : bg_cost_[k];
                }
                if (!foreground) continue;
                // A link from a foreground pixel to a background neighbour is cut.
                const double* w = &links_.weights[k * GridGraph::kDirections];
                for (int d = 0; d < GridGraph::kDirections; ++d) {
                    const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
                    if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                    if (labels.ptr<uchar>(ny)[nx] != 0) continue;
                    const bool star = !links_.star_parent.empty() && links_.star_parent[k] == d;
                    total += w[d] * scale + (star ? star_cap : 0.0);
                }
            }
        }
        return total;
    }

  private:
    double star_cap_at(double scale) const {
        return star_strength_ > 0.0 ? star_strength_ * scale : kStarLinkCapacity;
    }

    // The neighbour links at link_scale_ and the star links.
    void set_links() {
        const double star_cap = star_cap_at(link_scale_);
        for (int y = 0; y < image_.rows; ++y) {
            for (int x = 0; x < image_.cols; ++x) {
                const std::size_t k = std::size_t(y) * image_.cols + x;
                const double* w = &links_.weights[k * GridGraph::kDirections];
                for (int d = 0; d < GridGraph::kDirections; ++d) {
                    const bool star = !links_.star_parent.empty() && links_.star_parent[k] == d;
                    if (w[d] > 0.0 || star) {
                        grid_->set_arc_cap(y, x, d, w[d] * link_scale_ + (star ? star_cap : 0.0));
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
    const WorkLinks& links_;
    double smoothness_;
    double star_strength_;
    double last_scale_ = 0.0;  // the neighbour term's scale in the last cut
    double link_scale_ = 0.0;  // the scale the grid's links were set at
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

// The second start's first fits with seeds of both classes: each model takes its seeds and an
// even sample of the open pixels (every k-th in raster order) of about `share` times its seed
// count, so that colours no seed shows enter both models a little and neither model's tail
// decides them alone.
void fit_with_open_sample(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                          double share, double tolerance, GMM& fg_model, GMM& bg_model,
                          SegmentationObserver& observer) {
    timed_stage(observer, Stage::samples, [&] {
        const cv::Mat fg_only = (fg_seeds != 0) & (bg_seeds == 0);
        const cv::Mat open = (fg_seeds == 0) & (bg_seeds == 0);
        const std::int64_t open_count = cv::countNonZero(open);
        auto fill = [&](GMM& model, const cv::Mat& seeds) {
            model.clear_samples();
            const double wanted = share * cv::countNonZero(seeds);
            const std::int64_t step =
                wanted >= 1.0
                    ? std::max<std::int64_t>(
                          1, static_cast<std::int64_t>(static_cast<double>(open_count) / wanted))
                    : 0;
            std::int64_t open_index = 0;
            for (int y = 0; y < image.rows; ++y) {
                const uchar* pixels = image.ptr<uchar>(y);
                const uchar* seed = seeds.ptr<uchar>(y);
                const uchar* is_open = open.ptr<uchar>(y);
                for (int x = 0; x < image.cols; ++x) {
                    bool take = seed[x] != 0;
                    if (!take && is_open[x] != 0 && step > 0) take = open_index++ % step == 0;
                    if (take) {
                        model.add_sample({static_cast<double>(pixels[3 * x]),
                                          static_cast<double>(pixels[3 * x + 1]),
                                          static_cast<double>(pixels[3 * x + 2])});
                    }
                }
            }
        };
        fill(fg_model, fg_only);
        fill(bg_model, bg_seeds);
    });
    fit_models(fg_model, bg_model, observer, tolerance);
}

// One start's rounds on the work image: its first fits, then up to `rounds` cuts with refits
// between them (step 3 of the header).
struct StartRun {
    cv::Mat labels;
    GMM fg_model, bg_model;
    std::unique_ptr<WorkCut> cut;
};

StartRun run_start(const cv::Mat& work, const cv::Mat& work_fg, const cv::Mat& work_bg, bool has_fg,
                   bool has_bg, const WorkLinks& links, const RefinedParameters& parameters,
                   bool open_sample, SegmentationObserver& observer) {
    StartRun run;
    run.cut = std::make_unique<WorkCut>(work, work_fg, work_bg, links, parameters);
    observer.seed_samples_started();
    observer.fits_started();
    for (GMM* model : {&run.fg_model, &run.bg_model}) model->reset();
    run.fg_model.component_count = std::max(1, parameters.fg_components);
    run.bg_model.component_count = std::max(1, parameters.bg_components);
    const int stride = std::max(1, parameters.sample_stride);
    run.labels = start_labels(work_fg, work_bg, has_fg, has_bg, parameters.open_margin);
    if (open_sample) {
        fit_with_open_sample(work, work_fg, work_bg, parameters.second_start_share,
                             parameters.refit_tolerance, run.fg_model, run.bg_model, observer);
    } else {
        refit(work, work_fg, work_bg, run.labels, stride, run.fg_model, run.bg_model,
              parameters.refit_tolerance, observer);
    }
    const double work_pixels = static_cast<double>(work.total());
    const int rounds = std::max(1, parameters.rounds);
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            observer.refit_started();
            refit(work, work_fg, work_bg, run.labels, stride, run.fg_model, run.bg_model,
                  parameters.refit_tolerance, observer);
        }
        cv::Mat next =
            run.cut->cut(run.fg_model, run.bg_model, round >= parameters.rescale_rounds, observer);
        const double changed = cv::countNonZero(next != run.labels) / work_pixels;
        run.labels = next;
        observer.round_finished(round, changed);
        if (changed <= parameters.stop_changed_fraction) break;
    }
    return run;
}

// A start's events, kept to be passed on once the start is chosen; with `live`, its stage times
// go there at once instead (the observer may end the run from any event).
class StartEvents : public RecordedEvents {
  public:
    StartEvents(const std::atomic<bool>& stop, SegmentationObserver* live)
        : RecordedEvents(stop), live_(live) {}
    void send_times_to(SegmentationObserver* live) { live_ = live; }

    void stage_timed(Stage stage, double seconds) override {
        if (live_ != nullptr) {
            live_->stage_timed(stage, seconds);
        } else {
            RecordedEvents::stage_timed(stage, seconds);
            times_.emplace_back(stage, seconds);
        }
    }
    // The kept stage times alone: every start's time counts, chosen or not.
    void replay_times(SegmentationObserver& observer) const {
        for (const auto& [stage, seconds] : times_) observer.stage_timed(stage, seconds);
    }

  private:
    SegmentationObserver* live_;
    std::vector<std::pair<Stage, double>> times_;
};

// Two starts run (side by side when there are threads). With seeds of both classes: the seeds
// alone and the seeds with a sample of the open pixels; with seeds of one class the same start
// twice, each with its own draws (two local optima of the fits). The one whose labelling has the
// lower energy, both measured with the neighbour term at the first start's scale, is kept; its
// events reach the observer, and the other's stage times. The second start draws its initial
// means after the first start's draws (a copy of the generator, advanced past them), so the
// result does not depend on the thread count; the caller's generator ends past both.
StartRun best_start(const cv::Mat& work, const cv::Mat& work_fg, const cv::Mat& work_bg,
                    bool has_fg, bool has_bg, const WorkLinks& links,
                    const RefinedParameters& parameters, SegmentationObserver& observer) {
    const bool open_sample = has_fg && has_bg;
    AdditiveFeedbackRandom& draws = current_random_generator();
    AdditiveFeedbackRandom second_draws = draws;
    const int first_draws =
        std::max(1, parameters.fg_components) + std::max(1, parameters.bg_components);
    for (int draw = 0; draw < first_draws; ++draw) second_draws.next();

    std::atomic<bool> stop{false};
    StartEvents first_events(stop, &observer);
    StartEvents second_events(stop, nullptr);
    StartRun first, second;
    std::exception_ptr second_failure;
    // Side by side, each start takes half of the threads.
    const int threads = thread_count();
    const int half = std::max(1, threads / 2);
    auto run_second = [&] {
        try {
            const ScopedRandomSource source(second_draws);
            const ScopedThreadCount own_threads(half);
            second = run_start(work, work_fg, work_bg, has_fg, has_bg, links, parameters,
                               open_sample, second_events);
        } catch (...) {
            second_failure = std::current_exception();
        }
    };
    std::thread beside;
    if (threads > 1) {
        try {
            beside = std::thread(run_second);
        } catch (const std::system_error&) {
            // No second thread: the second start runs after the first.
        }
    }
    try {
        const ScopedThreadCount own_threads(beside.joinable() ? threads - half : threads);
        first = run_start(work, work_fg, work_bg, has_fg, has_bg, links, parameters, false,
                          first_events);
    } catch (...) {
        stop = true;
        if (beside.joinable()) beside.join();
        throw;
    }
    if (beside.joinable()) {
        beside.join();
    } else {
        second_events.send_times_to(&observer);  // on this thread: the observer may end it
        run_second();
    }
    if (second_failure) std::rethrow_exception(second_failure);
    draws = second_draws;

    const double scale = first.cut->last_scale();
    const bool second_lower =
        second.cut->energy(second.labels, scale) < first.cut->energy(first.labels, scale);
    if (second_lower) {
        second_events.replay(observer);
        return second;
    }
    first_events.replay(observer);
    second_events.replay_times(observer);
    return first;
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
    const WorkLinks links = timed_stage(observer, Stage::graph_building, [&] {
        return work_links(work, work_fg, work_bg, parameters);
    });
    StartRun run =
        parameters.second_start_share > 0.0
            ? best_start(work, work_fg, work_bg, has_fg, has_bg, links, parameters, observer)
            : run_start(work, work_fg, work_bg, has_fg, has_bg, links, parameters, false, observer);
    const double last_scale = run.cut->last_scale();
    timed_stage(observer, Stage::graph_building, [&] { run.cut.reset(); });
    const cv::Mat& labels = run.labels;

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
        mask = cut_band(image, fg_seeds, bg_seeds, run.fg_model, run.bg_model, last_scale, held,
                        band, observer);
    }
    observer.method_timed(Method::refined, clock.seconds());
    observer.result_ready(Method::refined, mask);
    return mask;
}

}  // namespace strokecut
