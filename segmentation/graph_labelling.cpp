/*
 * Labels the pixels of an image as foreground or background by filling a graph with link
 * capacities and cutting it. A traversal template yields the neighbour links, another computes the
 * terminal links, and small callbacks hand the results to either the general graph or the grid, so
 * both receive the same numbers. LabellingGraph::label drives the grid route: neighbour capacities
 * first, then terminal links, the max-flow, the mask readout, and finally the release of memory.
 * Between calls it carries the grid, its size and a flag telling whether the last flow is still in
 * it; that flag picks the way the next cut starts.
 */
#include "segmentation/graph_labelling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/checks.h"
#include "common/thread_pool.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

namespace {

// Black against white differs by 255 in three channels, which gives 195075, the last index of the
// table.
constexpr int kMaxSquaredColourDistance = 3 * 255 * 255;

}  // namespace

const double* colour_similarity_table() {
    // Pool tasks may make the first call at the same time: the language runs the initialisation of
    // a local static once while other callers wait. The vector is const, so the returned pointer
    // stays valid between calls.
    static const std::vector<double> table = [] {
        std::vector<double> values(kMaxSquaredColourDistance + 1);
        for (int d2 = 0; d2 <= kMaxSquaredColourDistance; ++d2) {
            // A squared distance of 100 is a distance of 10 and gives exp(-1), about 0.368; equal
            // colours give 1.
            values[d2] = std::exp(-std::sqrt(static_cast<double>(d2)) / 10.0);
        }
        return values;
    }();
    return table.data();
}

TerminalCaps terminal_caps_from_costs(double fg_cost, double bg_cost) {
    if (std::isnan(fg_cost) || std::isnan(bg_cost)) return {};
    // With a positive lambda, a likelihood of 0 for both classes gives two costs of +infinity,
    // which say nothing about the label. A single infinite cost does express a preference and is
    // passed on.
    if (std::isinf(fg_cost) && std::isinf(bg_cost) &&
        std::signbit(fg_cost) == std::signbit(bg_cost)) {
        return {};
    }
    // The costs cross over: a pixel that ends on the sink side has its source link cut, so that
    // link must carry the price of being background.
    return {bg_cost, fg_cost};
}

// Likelihoods of 0.5 and 0.25 with lambda 1 give costs of about 0.69 and 1.39, so the source link
// is the stronger one and pulls the pixel to the foreground. A likelihood above 1 gives a negative
// cost, which is not clamped here.
TerminalCaps pixel_terminal_caps(double fg_likelihood, double bg_likelihood, bool fg_seed,
                                 bool bg_seed, double lambda) {
    double fg_cost = -lambda * std::log(fg_likelihood);
    double bg_cost = -lambda * std::log(bg_likelihood);
    // A seed replaces both costs, so the pixel gets its hard link even where a likelihood was zero
    // or not a number.
    if (fg_seed) {
        fg_cost = 0.0;
        bg_cost = kHardSeedCapacity;
    }
    // Tested after the foreground seed so that it overwrites both costs when a pixel is set in the
    // two masks.
    if (bg_seed) {
        fg_cost = kHardSeedCapacity;
        bg_cost = 0.0;
    }
    return terminal_caps_from_costs(fg_cost, bg_cost);
}

// An image 1000 columns wide gets 16 rows per band. One wider than 16384 columns would get 0,
// hence the outer max; the inner one avoids a division by zero.
int rows_per_task(int cols) { return std::max(1, (1 << 14) / std::max(cols, 1)); }

// Division rounded up: 100 rows in bands of 16 make 99 / 16 + 1 = 7 bands, the last with 4 rows.
// band_rows must be at least 1.
std::size_t band_count_of(int rows, int band_rows) {
    return rows <= 0 ? 0 : static_cast<std::size_t>((rows - 1) / band_rows + 1);
}

std::int64_t neighbour_edge_count(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return 0;
    // Widened before multiplying, as the link count is about eight times the pixel count. For 2 x
    // 3 pixels there are 4 horizontal, 3 vertical and 4 diagonal pairs, hence 22 links.
    const std::int64_t r = rows;
    const std::int64_t c = cols;
    // Each unordered pair of 8-neighbours is linked from both ends.
    return 2 * (r * (c - 1) + (r - 1) * c + 2 * (r - 1) * (c - 1));
}

namespace {

// Calls link(y, x, dy, dx, weight) for every ordered pair of 8-neighbours (y, x), (y + dy, x + dx)
// whose first pixel lies in rows first_row .. end_row - 1, in the order the general graph's arcs
// are added: pixels row-major, neighbours row-major around each pixel.
template <typename Link>
void for_each_neighbour_link(const cv::Mat& image, int first_row, int end_row, Link link) {
    const int rows = image.rows;
    const int cols = image.cols;
    for (int y = first_row; y < end_row; ++y) {
        for (int x = 0; x < cols; ++x) {
            const uchar* colour = image.ptr<uchar>(y) + 3 * x;
            for (int dy = -1; dy <= 1; ++dy) {
                const int ny = y + dy;
                // The limit is the image and not the band: the last row of a band still links to
                // the first row of the next one, whose pixels are read but not visited as first
                // pixels.
                if (ny < 0 || ny >= rows) continue;
                const uchar* other_row = image.ptr<uchar>(ny);
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    const int nx = x + dx;
                    if (nx < 0 || nx >= cols) continue;
                    link(y, x, dy, dx, neighbour_weight(colour, other_row + 3 * nx, dy, dx));
                }
            }
        }
    }
}

// Number of neighbour links whose first pixel lies in row y.
std::int64_t row_link_count(int y, int rows, int cols) {
    // Counts the rows among y - 1, y and y + 1 that exist. In each of them the columns pair up in
    // 3 * cols - 2 ways, and the pixel paired with itself is taken off once per column. An inner
    // row of 4 columns has 3 * 10 - 4 = 26 links: 5 for both end pixels and 8 for both middle
    // ones.
    const std::int64_t row_choices = 1 + (y > 0) + (y < rows - 1);
    return row_choices * (3 * std::int64_t{cols} - 2) - cols;
}

// Slots of the per-task table that remembers recent colours, and the key of an empty slot (no
// 8-bit colour has it).
constexpr int kRememberedColourBits = 13;
constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;

cv::Mat solve_into_mask(GridGraph& grid, SegmentationObserver& observer) {
    observer.cut_started();
    timed_stage(observer, Stage::max_flow, [&] { grid.max_flow(thread_count()); });
    observer.cut_solved();
    return timed_stage(observer, Stage::mask_readout, [&] {
        cv::Mat mask(grid.rows(), grid.cols(), CV_8UC1);
        for (int y = 0; y < grid.rows(); ++y) {
            uchar* out = mask.ptr<uchar>(y);
            for (int x = 0; x < grid.cols(); ++x) {
                // Whatever is not reported as SINK becomes foreground. The sides must be read
                // after max_flow and before the grid gives up its memory.
                out[x] = grid.node_side(y, x) == GridGraph::SINK ? 0 : 255;
            }
        }
        return mask;
    });
}

}  // namespace

void add_neighbour_links(Graph& graph, const cv::Mat& image) {
    const int cols = image.cols;
    for_each_neighbour_link(image, 0, image.rows,
                            [&graph, cols](int y, int x, int dy, int dx, double weight) {
                                // The order of these calls fixes the edge numbers that
                                // set_neighbour_caps later counts on. Node numbers are ints, so
                                // rows * cols must fit in one.
                                graph.add_edge(y * cols + x, (y + dy) * cols + x + dx, weight, 0.0);
                            });
}

void set_neighbour_caps(Graph& graph, const cv::Mat& image) {
    // Bands of rows in parallel: each band's links are a known run of edge numbers, and each
    // edge is written by one band only.
    const int rows = image.rows;
    const int band_rows = rows_per_task(image.cols);
    const std::size_t band_count = band_count_of(rows, band_rows);
    // Running totals: entry b is the number of the first edge of band b, and the extra last entry
    // is the total. With 1000 columns and more than 16 rows, the first row has 4996 links and the
    // next 15 have 7994 each, so band 1 starts at edge 124906.
    std::vector<std::int64_t> band_first_edge(band_count + 1, 0);
    for (std::size_t band = 0; band < band_count; ++band) {
        const int first_row = static_cast<int>(band) * band_rows;
        const int end_row = std::min(rows, first_row + band_rows);
        std::int64_t links = 0;
        for (int y = first_row; y < end_row; ++y) links += row_link_count(y, rows, image.cols);
        band_first_edge[band + 1] = band_first_edge[band] + links;
    }
    // Done before a task writes, so that a graph with too few edges is caught first. The graph may
    // hold more edges, as long as the neighbour links come first.
    STROKECUT_CHECK(band_first_edge[band_count] <= graph.edge_count());
    ThreadPool::shared().run(band_count, thread_count(), [&](std::size_t band) {
        const int first_row = static_cast<int>(band) * band_rows;
        // The counter belongs to the task and advances once per link, so it stays right only while
        // row_link_count agrees with the traversal, border rows included.
        int edge = static_cast<int>(band_first_edge[band]);
        for_each_neighbour_link(image, first_row, std::min(rows, first_row + band_rows),
                                [&graph, &edge](int, int, int, int, double weight) {
                                    graph.set_edge_caps(edge++, weight, 0.0);
                                });
    });
}

void set_neighbour_caps(GridGraph& grid, const cv::Mat& image) {
    STROKECUT_CHECK(grid.rows() == image.rows && grid.cols() == image.cols);
    // Each pixel's arcs are its own, so bands of rows can be filled in parallel.
    const int rows = image.rows;
    const int band_rows = rows_per_task(image.cols);
    ThreadPool::shared().run(band_count_of(rows, band_rows), thread_count(), [&](std::size_t band) {
        const int first_row = static_cast<int>(band) * band_rows;
        for_each_neighbour_link(image, first_row, std::min(rows, first_row + band_rows),
                                [&grid](int y, int x, int dy, int dx, double weight) {
                                    grid.set_arc_cap(y, x, GridGraph::direction_of(dy, dx), weight);
                                });
    });
}

namespace {

// Computes every pixel's terminal capacities and calls add(k, y, x, source_cap, sink_cap) for
// the pixels k = y * cols + x = 0, 1, ... in order.
template <typename Add>
void for_each_terminal_link(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                            const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                            const cv::Mat* bg_prior, double lambda, Add add) {
    const int count = image.rows * image.cols;
    // From here on the image, seeds and priors are indexed by k as one unbroken run, so they must
    // have the image's size and no padding between rows.
    const uchar* pixels = image.ptr<uchar>();
    const uchar* fg_seed = fg_seeds.ptr<uchar>();
    const uchar* bg_seed = bg_seeds.ptr<uchar>();
    const double* fg_factor = fg_prior != nullptr ? fg_prior->ptr<double>() : nullptr;
    const double* bg_factor = bg_prior != nullptr ? bg_prior->ptr<double>() : nullptr;
    const ColourLikelihood fg_likelihood_of(fg_model);
    const ColourLikelihood bg_likelihood_of(bg_model);
    // Likelihoods depend on the colour alone, and neighbouring pixels often share colours. Each
    // task first gathers its pixels' colours, remembering recent ones in a small table, then
    // evaluates each gathered colour once (several at a time), then computes the capacities.
    struct TaskBuffers {
        std::vector<std::uint32_t> slot_key, slot_colour;  // remembered colour key -> gathered
        std::vector<double> channel[3];                    // gathered colours
        std::vector<double> fg_likelihood, bg_likelihood;  // of the gathered colours
        std::vector<std::uint32_t> pixel_colour;           // gathered colour of each pixel
    };
    // Priors are applied here, per pixel, because two pixels of one colour share a likelihood but
    // can have different priors.
    auto caps_of_pixel = [&](int k, const TaskBuffers& buffers, std::uint32_t colour) {
        double fg_likelihood = buffers.fg_likelihood[colour];
        double bg_likelihood = buffers.bg_likelihood[colour];
        if (fg_factor != nullptr) fg_likelihood *= fg_factor[k];
        if (bg_factor != nullptr) bg_likelihood *= bg_factor[k];
        return pixel_terminal_caps(fg_likelihood, bg_likelihood, fg_seed[k] != 0, bg_seed[k] != 0,
                                   lambda);
    };
    // The capacities of a block of pixels are computed in parallel, then added in pixel order:
    // the graph sees the same calls as from a plain loop, and the buffer stays small.
    constexpr int kTaskPixels = 1 << 13;
    const int threads = thread_count();
    // Room for two tasks per thread: 4 threads give blocks of 65536 pixels. The cap at 64 threads
    // limits a block to 1048576 pixels.
    const int block_pixels = kTaskPixels * std::max(1, std::min(threads, 64)) * 2;
    int y = 0;  // the position of pixel k, for the grid
    int x = 0;
    std::vector<TerminalCaps> block(static_cast<std::size_t>(std::min(count, block_pixels)));
    for (int block_start = 0; block_start < count; block_start += block_pixels) {
        const int block_end = std::min(count, block_start + block_pixels);
        // Rounded up: a final block of 20000 pixels makes 3 tasks, the last with 3616 pixels.
        const std::size_t tasks =
            static_cast<std::size_t>((block_end - block_start - 1) / kTaskPixels + 1);
        ThreadPool::shared().run(tasks, threads, [&](std::size_t task) {
            const int first = block_start + static_cast<int>(task) * kTaskPixels;
            const int end = std::min(block_end, first + kTaskPixels);
            // One set of buffers per thread, reused by later tasks without allocating again, so
            // they start with the contents of an earlier task.
            thread_local TaskBuffers buffers;
            // Clearing the keys is essential, since an old key would point to a colour gathered by
            // another task. slot_colour needs no clearing: it is read only after its key was
            // stored in this task.
            buffers.slot_key.assign(std::size_t{1} << kRememberedColourBits, kNoColour);
            buffers.slot_colour.resize(buffers.slot_key.size());
            buffers.pixel_colour.resize(kTaskPixels);
            // Sized for the worst case, in which every pixel of the task gathers a new entry.
            for (std::vector<double>& channel : buffers.channel) channel.resize(kTaskPixels);
            buffers.fg_likelihood.resize(kTaskPixels);
            buffers.bg_likelihood.resize(kTaskPixels);
            std::uint32_t gathered = 0;
            for (int k = first; k < end; ++k) {
                const uchar* p = pixels + 3 * k;
                const std::uint32_t key =
                    std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
                // The product wraps at 32 bits and its top 13 bits choose the slot, 0 to 8191. Key
                // 1, for instance, lands in slot 5062.
                const std::size_t slot = (key * 2654435761u) >> (32 - kRememberedColourBits);
                // A different colour in the slot is simply replaced. If A and B share a slot, the
                // pixels A, A, B, A get entries 0, 0, 1, 2: A is evaluated twice, but the results
                // are unchanged because earlier pixels keep their own entry number.
                if (buffers.slot_key[slot] != key) {
                    buffers.slot_key[slot] = key;
                    buffers.slot_colour[slot] = gathered;
                    for (int c = 0; c < 3; ++c) buffers.channel[c][gathered] = p[c];
                    ++gathered;
                }
                buffers.pixel_colour[k - first] = buffers.slot_colour[slot];
            }
            fg_likelihood_of.evaluate(buffers.channel[0].data(), buffers.channel[1].data(),
                                      buffers.channel[2].data(), gathered,
                                      buffers.fg_likelihood.data());
            bg_likelihood_of.evaluate(buffers.channel[0].data(), buffers.channel[1].data(),
                                      buffers.channel[2].data(), gathered,
                                      buffers.bg_likelihood.data());
            for (int k = first; k < end; ++k) {
                // Tasks write separate ranges of the block, so they need no lock.
                block[k - block_start] = caps_of_pixel(k, buffers, buffers.pixel_colour[k - first]);
            }
        });
        for (int k = block_start; k < block_end; ++k) {
            const TerminalCaps& caps = block[k - block_start];
            add(k, y, x, caps.source_cap, caps.sink_cap);
            // The position carries over from block to block, as a block can end in the middle of a
            // row: with 1000 columns, pixel 65536 is row 65, column 536.
            if (++x == image.cols) {
                x = 0;
                ++y;
            }
        }
    }
}

}  // namespace

void add_terminal_links(Graph& graph, const cv::Mat& image, const cv::Mat& fg_seeds,
                        const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda) {
    for_each_terminal_link(image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                           lambda, [&graph](int k, int, int, double source_cap, double sink_cap) {
                               graph.add_terminal_caps(k, source_cap, sink_cap);
                           });
}

void add_terminal_links(GridGraph& grid, const cv::Mat& image, const cv::Mat& fg_seeds,
                        const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda) {
    STROKECUT_CHECK(grid.rows() == image.rows && grid.cols() == image.cols);
    for_each_terminal_link(image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                           lambda, [&](int, int y, int x, double source_cap, double sink_cap) {
                               grid.add_terminal_caps(y, x, source_cap, sink_cap);
                           });
}

cv::Mat label_by_graph_cut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                           const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                           const cv::Mat* bg_prior, double lambda, SegmentationObserver& observer) {
    LabellingGraph graph(false);
    cv::Mat mask = graph.label(image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                               lambda, observer);
    // Freed explicitly so that the time is counted in a stage; the destructor would do it
    // unmeasured. The mask has its own pixels and outlives the grid.
    timed_stage(observer, Stage::graph_building, [&] { graph.release(); });
    return mask;
}

GridGraph& LabellingGraph::neighbour_graph(const cv::Mat& image) {
    // The capacities are about to be set from nothing, so label must not take this grid for one
    // that still holds a flow.
    holds_flow_ = false;
    if (graph_ != nullptr && built_size_ == image.size()) {
        graph_->reset_capacities();
    } else {
        graph_.reset();  // the old arrays go before the new ones are taken
        graph_ = std::make_unique<GridGraph>(image.rows, image.cols, write_out_of_memory_message);
        // Recorded once the new grid exists. The returned reference lasts until release or a call
        // with another size.
        built_size_ = image.size();
    }
    set_neighbour_caps(*graph_, image);
    return *graph_;
}

cv::Mat LabellingGraph::label(const cv::Mat& image, const cv::Mat& fg_seeds,
                              const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                              const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda,
                              SegmentationObserver& observer) {
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // grid.
    GridGraph& cut = timed_stage(observer, Stage::graph_building, [&]() -> GridGraph& {
        GridGraph* built = graph_.get();
        // The flag implies that graph_ is not null, because release clears both together.
        if (holds_flow_ && built_size_ == image.size()) {
            built->replace_pair_caps_keeping_flow(
                [&image](int y, int x, int d) {
                    const int dy = GridGraph::kDy[d];
                    const int dx = GridGraph::kDx[d];
                    // There is no border test here, so this relies on being asked only for
                    // neighbours inside the image.
                    return neighbour_weight(image.ptr<uchar>(y) + 3 * x,
                                            image.ptr<uchar>(y + dy) + 3 * (x + dx), dy, dx);
                },
                thread_count());
            // Cleared as soon as the flow is taken over. If an observer callback then throws
            // before the cut is finished, the next call resets the grid instead of continuing from
            // a half-done state.
            holds_flow_ = false;
        } else {
            built = &neighbour_graph(image);
        }
        add_terminal_links(*built, image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior,
                           bg_prior, lambda);
        return *built;
    });
    cv::Mat mask = solve_into_mask(cut, observer);
    // The colour-model fits run before the next cut: the memory is better free meanwhile, but
    // for the flow, from which the next cut of this size starts.
    timed_stage(observer, Stage::max_flow, [&] {
        if (keeps_flow_) {
            cut.release_memory_keeping_flow(thread_count());
            // Set only after the release has returned, and so only for a flow that was completely
            // solved and kept.
            holds_flow_ = true;
        } else {
            cut.release_memory();
        }
    });
    return mask;
}

}  // namespace strokecut
