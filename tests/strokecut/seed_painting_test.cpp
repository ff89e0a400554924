/*
 * Checks how mouse events turn into seed pixels. Each test opens a session on a black image, feeds
 * presses, moves, releases and class toggles to on_mouse and toggle_paint_class, and compares the
 * two seed masks in the state with masks built separately here. The table cases describe the
 * expected paint as plus-shaped stamps applied in order, so a later stamp overwrites an earlier
 * one just as later paint does. A press has to come before the moves that are to paint, since a
 * press only sets where the stroke begins. Two further tests cover a larger brush and the rule
 * that no pixel belongs to both classes.
 */
#include "strokecut/seed_painting.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace strokecut {
namespace {

// The centre of one stamp, row first. Events give x first, so a press at x 10, y 16 corresponds to
// row 16, column 10.
struct Stamp {
    int row;
    int col;
    bool foreground;
};

// The default size makes 39 the last row and column, which the bottom right corner case relies on.
AppState blank_state(int rows = 40, int cols = 40) {
    AppState state;
    start_session(state, cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(0)));
    return state;
}

// The masks that the given plus-shaped stamps produce on blank masks, applied in order.
std::pair<cv::Mat, cv::Mat> masks_from_stamps(int rows, int cols,
                                              const std::vector<Stamp>& stamps) {
    cv::Mat fg(rows, cols, CV_8UC1, cv::Scalar(0)), bg(rows, cols, CV_8UC1, cv::Scalar(0));
    for (const Stamp& s : stamps) {
        // The centre and its four direct neighbours, which are the pixels within distance 1 of it.
        for (auto [dr, dc] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int r = s.row + dr, c = s.col + dc;
            // Arms are dropped one at a time, so a stamp at the corner (0,0) keeps three of its
            // five pixels and a stamp far outside keeps none.
            if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
            // Both masks are written for each pixel, so a stamp of the other class takes the pixel
            // over instead of marking it twice.
            fg.at<uchar>(r, c) = s.foreground ? 255 : 0;
            bg.at<uchar>(r, c) = s.foreground ? 0 : 255;
        }
    }
    return {fg, bg};
}

// Both ends are included: columns 10 to 19 give ten stamps.
std::vector<Stamp> row_of_stamps(int row, int col_from, int col_to, bool foreground) {
    std::vector<Stamp> stamps;
    for (int col = col_from; col <= col_to; ++col) stamps.push_back({row, col, foreground});
    return stamps;
}

// Comparing two matrices with != gives 255 at each pixel that differs, so a count of zero means
// that the masks are identical.
void expect_masks(const AppState& state, const std::vector<Stamp>& stamps) {
    const auto [fg, bg] = masks_from_stamps(state.fg_seeds.rows, state.fg_seeds.cols, stamps);
    EXPECT_EQ(cv::countNonZero(state.fg_seeds != fg), 0);
    EXPECT_EQ(cv::countNonZero(state.bg_seeds != bg), 0);
}

// x is the column and y the row, in the argument order of on_mouse.
struct Event {
    int code;
    int x;
    int y;
};
// The test loop intercepts this value before on_mouse, so it must differ from the real event codes
// used in the table.
constexpr int kToggle = -100;  // pseudo event: the key `s`

// The name becomes part of the GoogleTest test name, so it has to be unique within the table and
// made of letters, digits and underscores.
struct PaintCase {
    const char* name;
    std::vector<Event> events;
    std::vector<Stamp> expected;
};

class PaintingTable : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintingTable, PaintsExactlyTheExpectedPixels) {
    // A fresh session starts with the foreground class selected, which is why strokes before a
    // toggle are expected as foreground.
    AppState state = blank_state();
    for (const Event& e : GetParam().events) {
        if (e.code == kToggle) {
            toggle_paint_class(state);
        } else {
            on_mouse(state, e.code, e.x, e.y);
        }
    }
    expect_masks(state, GetParam().expected);
}

constexpr int kDown = kEventLeftButtonDown, kMove = kEventMouseMove, kUp = kEventLeftButtonUp;

// The order matters: the stamps of b are applied after those of a and win where the two overlap.
std::vector<Stamp> concat(std::vector<Stamp> a, const std::vector<Stamp>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows and columns below are chosen so that (1 - t) * v + t * v is exactly v for every sample t;
// for other values the interpolation in doubles can land a sample one pixel lower.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaintingTable,
    ::testing::Values(
        PaintCase{"ClickPaintsNothing", {{kDown, 4, 4}, {kUp, 4, 4}}, {}},
        PaintCase{"MoveWithoutButtonPaintsNothing",
                  {{kDown, 4, 4}, {kUp, 8, 4}, {kMove, 16, 16}, {kMove, 32, 32}},
                  {}},
        // One move from (10,16) to (20,16): centres at columns 10..19; the end is not stamped.
        PaintCase{"OneMoveStampsUpToTheEnd",
                  {{kDown, 10, 16}, {kMove, 20, 16}, {kUp, 20, 16}},
                  row_of_stamps(16, 10, 19, true)},
        PaintCase{"FurtherMoveStampsThePreviousEnd",
                  {{kDown, 10, 16}, {kMove, 20, 16}, {kMove, 21, 16}},
                  row_of_stamps(16, 10, 20, true)},
        PaintCase{
            "TopRowLosesTheUpperArm", {{kDown, 5, 0}, {kMove, 8, 0}}, row_of_stamps(0, 5, 7, true)},
        PaintCase{
            "TopLeftCornerKeepsTheInsideArms", {{kDown, 0, 0}, {kMove, 0, 0}}, {{0, 0, true}}},
        PaintCase{"BottomRightCornerKeepsTheInsideArms",
                  {{kDown, 39, 39}, {kMove, 39, 39}},
                  {{39, 39, true}}},
        PaintCase{"OutsideTheImagePaintsNothing",
                  {{kDown, -50, -50}, {kMove, -40, -45}, {kMove, 500, -3}},
                  {}},
        PaintCase{"ExtremeCoordinatesAreSafe",
                  {{kDown, INT_MAX, INT_MIN}, {kMove, INT_MAX, INT_MAX}, {kMove, INT_MIN, 0}},
                  {}},
        // Toggling while the button is held: the next move paints the other class, which
        // overwrites the first one where they meet.
        PaintCase{"ToggleMidStroke",
                  {{kDown, 10, 16}, {kMove, 20, 16}, {kToggle, 0, 0}, {kMove, 30, 16}},
                  concat(row_of_stamps(16, 10, 19, true), row_of_stamps(16, 20, 29, false))},
        PaintCase{"OverpaintClearsTheOtherClass",
                  {{kDown, 5, 17},
                   {kMove, 25, 17},
                   {kUp, 25, 17},
                   {kToggle, 0, 0},
                   {kDown, 15, 17},
                   {kMove, 18, 17},
                   {kUp, 18, 17}},
                  concat(row_of_stamps(17, 5, 24, true), row_of_stamps(17, 15, 17, false))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Painting, LargerRadiusPaintsTheDiscAroundEachStamp) {
    AppState state = blank_state();
    state.brush_radius = 3;
    on_mouse(state, kEventLeftButtonDown, 16, 16);
    // The press alone paints nothing; a move to the same point gives exactly one stamp.
    on_mouse(state, kEventMouseMove, 16, 16);
    cv::Mat disc(40, 40, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 40; ++c) {
            // The rim is included: an offset of (0,3) gives 9 and is painted, while (2,3) gives 13
            // and is not.
            if ((r - 16) * (r - 16) + (c - 16) * (c - 16) <= 9) disc.at<uchar>(r, c) = 255;
        }
    }
    EXPECT_EQ(cv::countNonZero(state.fg_seeds != disc), 0);
    // Guards the reference itself: by rows, the disc has 7 + 2*5 + 2*5 + 2*1 = 29 pixels.
    EXPECT_EQ(cv::countNonZero(disc), 29);
    EXPECT_EQ(cv::countNonZero(state.bg_seeds), 0);
}

TEST(Painting, NeverSetsBothMasks) {
    AppState state = blank_state();
    // The strokes run from (3,2) to (30,27) at first and from (28,2) to (10,27) at last, so they
    // cross while the class alternates. There is no release in between; each press starts the next
    // stroke.
    for (int i = 0; i < 6; ++i) {
        on_mouse(state, kEventLeftButtonDown, 3 + 5 * i, 2);
        on_mouse(state, kEventMouseMove, 30 - 4 * i, 27);
        toggle_paint_class(state);
    }
    EXPECT_EQ(cv::countNonZero(state.fg_seeds & state.bg_seeds), 0);
    // Without these two counts the overlap check would also pass on empty masks.
    EXPECT_GT(cv::countNonZero(state.fg_seeds), 0);
    EXPECT_GT(cv::countNonZero(state.bg_seeds), 0);
}

}  // namespace
}  // namespace strokecut
