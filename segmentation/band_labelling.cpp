/*
 * Finds the cheapest labelling of a band of pixels against a fixed surround by a max-flow cut on a
 * grid graph. label_band starts from the thresholded held labels, builds a graph over the band's
 * bounding box, solves it and overwrites only the band's pixels with the result. Building takes
 * two passes: pool tasks set arcs and fill a shared array of terminal capacities, then the calling
 * thread adds that array to the graph. boundary_band is a separate helper whose result can serve
 * as the band.
 */
#include "segmentation/band_labelling.h"

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/checks.h"
#include "common/thread_pool.h"
#include "maxflow/grid_graph.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

cv::Mat boundary_band(const cv::Mat& labels, int radius) {
    const cv::Mat foreground = labels >= 128;
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::Mat grown, shrunk;
    cv::dilate(foreground, grown, kernel);
    cv::erode(foreground, shrunk, kernel);
    // A pixel differs here when its window holds both labels. With radius 1 and foreground from
    // column 5 on, grown starts at column 4 and shrunk at 6, so columns 4 and 5 form the band.
    return grown != shrunk;
}

cv::Mat label_band(cv::Size size, const BandEnergy& energy, const cv::Mat& held,
                   const cv::Mat& band, SegmentationObserver& observer) {
    STROKECUT_CHECK(held.size() == size && band.size() == size);
    cv::Mat mask = held >= 128;
    const cv::Rect box = cv::boundingRect(band);
    // Returning here also skips the cut events and the timed stages.
    if (box.empty()) return mask;
    const int rows = size.height;
    const int cols = size.width;
    std::unique_ptr<GridGraph> grid;
    timed_stage(observer, Stage::graph_building, [&] {
        grid = std::make_unique<GridGraph>(box.height, box.width, write_out_of_memory_message);
        // Each band pixel's capacities, in box order; each task owns whole rows, so it writes only
        // its own pixels' arcs. The terminal capacities are added afterwards in pixel order.
        std::vector<TerminalCaps> caps(static_cast<std::size_t>(box.area()));
        const int band_rows = rows_per_task(box.width);
        ThreadPool::shared().run(
            band_count_of(box.height, band_rows), thread_count(), [&](std::size_t task) {
                const int first_row = box.y + static_cast<int>(task) * band_rows;
                // The last task may get fewer rows: with box.y 10, height 25 and 8 rows a task,
                // task 3 starts at row 34 and is cut off at 35.
                const int end_row = std::min(box.y + box.height, first_row + band_rows);
                thread_local std::vector<int> columns;
                thread_local std::vector<TerminalCaps> row_caps;
                for (int y = first_row; y < end_row; ++y) {
                    const uchar* in_band = band.ptr<uchar>(y);
                    columns.clear();
                    for (int x = box.x; x < box.x + box.width; ++x) {
                        if (in_band[x] != 0) columns.push_back(x);
                    }
                    // The buffer is reused between rows and may still hold old values, so
                    // band_caps has to write every entry.
                    row_caps.resize(columns.size());
                    energy.band_caps(y, columns, row_caps.data());
                    for (std::size_t i = 0; i < columns.size(); ++i) {
                        const int x = columns[i];
                        // Links to held neighbours add to the pixel's own terms: a source_cap of 1
                        // with held foreground neighbours of weight 3 and 2 becomes 6.
                        TerminalCaps pixel = row_caps[i];
                        for (int d = 0; d < GridGraph::kDirections; ++d) {
                            const int ny = y + GridGraph::kDy[d];
                            const int nx = x + GridGraph::kDx[d];
                            if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                            const double weight = energy.link_weight(y, x, d);
                            if (band.ptr<uchar>(ny)[nx] != 0) {
                                // A band neighbour always lies inside the box, so the box-relative
                                // arc stays in the grid. Only the arc leaving this pixel is set;
                                // the neighbour sets its own.
                                grid->set_arc_cap(y - box.y, x - box.x, d, weight);
                            } else if (held.ptr<uchar>(ny)[nx] >= 128) {
                                pixel.source_cap += weight;  // paid when this pixel is background
                            } else {
                                pixel.sink_cap += weight;
                            }
                        }
                        caps[static_cast<std::size_t>(y - box.y) * box.width + (x - box.x)] = pixel;
                    }
                }
            });
        for (int y = box.y; y < box.y + box.height; ++y) {
            const uchar* in_band = band.ptr<uchar>(y);
            for (int x = box.x; x < box.x + box.width; ++x) {
                if (in_band[x] == 0) continue;
                const TerminalCaps& pixel =
                    caps[static_cast<std::size_t>(y - box.y) * box.width + (x - box.x)];
                grid->add_terminal_caps(y - box.y, x - box.x, pixel.source_cap, pixel.sink_cap);
            }
        }
    });
    observer.cut_started();
    timed_stage(observer, Stage::max_flow, [&] { grid->max_flow(thread_count()); });
    observer.cut_solved();
    timed_stage(observer, Stage::mask_readout, [&] {
        for (int y = box.y; y < box.y + box.height; ++y) {
            const uchar* in_band = band.ptr<uchar>(y);
            uchar* out = mask.ptr<uchar>(y);
            for (int x = box.x; x < box.x + box.width; ++x) {
                if (in_band[x] == 0) continue;
                // A pixel on the sink side is cut from the source and so pays source_cap, the
                // price of being background.
                out[x] = grid->node_side(y - box.y, x - box.x) == GridGraph::SINK ? 0 : 255;
            }
        }
    });
    // The grid can go only after the readout, and its release is timed as graph building.
    timed_stage(observer, Stage::graph_building, [&] { grid.reset(); });
    return mask;
}

}  // namespace strokecut
