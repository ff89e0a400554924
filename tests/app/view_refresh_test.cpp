// Change tracking of the display: the GUI composes and shows a view again only when painting or
// the segmentation command changed what it shows, and everything on the first frame.
#include "app/view_refresh.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/key_dispatch.h"
#include "strokecut/display.h"
#include "strokecut/seed_painting.h"

namespace strokecut {
namespace {

// Flags expected from one take_view_refresh call, kept apart because a stroke makes only the
// source due and a run only the results.
struct Due {
    bool source;
    bool results;
};

// The steps share one AppState and one ShownVersions, so their order matters: the drag leaves a
// foreground stroke, key s switches the class for the next stroke, and key r then has seeds of
// both classes.
TEST(ViewRefresh, OnlyTheViewsWhoseInputsChangedAreDue) {
    cv::Mat image(40, 50, CV_8UC3, cv::Scalar(255, 255, 255));
    // The square covers x 15 to 34 and y 10 to 29, so the drag from (20, 20) to (28, 20) stays
    // inside it.
    image(cv::Rect(15, 10, 20, 20)).setTo(cv::Scalar(30, 20, 150));
    AppState state;
    start_session(state, image);
    ShownVersions shown;
    std::ostringstream key_output;

    // Each step, then what must be due after it.
    const struct {
        const char* step;
        // A plain function pointer is enough because the lambdas capture nothing; state and stream
        // come in as arguments.
        void (*apply)(AppState&, std::ostream&);
        Due due;
    } steps[] = {
        {"first frame", [](AppState&, std::ostream&) {}, {true, true}},
        {"nothing", [](AppState&, std::ostream&) {}, {false, false}},
        {"move without button",
         [](AppState& s, std::ostream&) { on_mouse(s, kEventMouseMove, 5, 5); },
         {false, false}},
        {"button down",
         [](AppState& s, std::ostream&) { on_mouse(s, kEventLeftButtonDown, 20, 20); },
         {false, false}},
        {"drag",
         [](AppState& s, std::ostream&) { on_mouse(s, kEventMouseMove, 28, 20); },
         {true, false}},
        {"button up",
         [](AppState& s, std::ostream&) { on_mouse(s, kEventLeftButtonUp, 28, 20); },
         {false, false}},
        {"key s",
         [](AppState& s, std::ostream& out) { handle_key(s, kKeySwitchClass, out); },
         {false, false}},
        {"background stroke",
         [](AppState& s, std::ostream&) {
             // Row 2 lies above the square, which starts at row 10. All three events precede a
             // single check.
             on_mouse(s, kEventLeftButtonDown, 2, 2);
             on_mouse(s, kEventMouseMove, 45, 2);
             on_mouse(s, kEventLeftButtonUp, 45, 2);
         },
         {true, false}},
        {"no key", [](AppState& s, std::ostream& out) { handle_key(s, -1, out); }, {false, false}},
        {"key r",
         [](AppState& s, std::ostream& out) { handle_key(s, kKeyRun, out); },
         {false, true}},
        {"nothing again", [](AppState&, std::ostream&) {}, {false, false}},
    };
    for (const auto& step : steps) {
        step.apply(state, key_output);
        // Call this once per step: it also updates shown, which is why the step after the first
        // frame expects nothing due.
        const ViewRefresh refresh = take_view_refresh(state, shown);
        EXPECT_EQ(refresh.source, step.due.source) << step.step;
        EXPECT_EQ(refresh.results, step.due.results) << step.step;
    }
    EXPECT_GT(cv::countNonZero(state.result_mask), 0);  // the command did run
}

}  // namespace
}  // namespace strokecut
