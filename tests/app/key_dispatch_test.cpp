/*
 * Checks what keys do to the painted class, the printed text and the returned outcome, using a
 * fresh 3 by 3 session per case.
 */
#include "app/key_dispatch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace strokecut {
namespace {

AppState small_state() {
    AppState state;
    start_session(state, cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(50)));
    return state;
}

TEST(KeyDispatch, SwitchKeyTogglesAndPrintsTheNewClassWithoutLineEnds) {
    AppState state = small_state();
    std::ostringstream out;
    EXPECT_EQ(handle_key(state, 's', out), KeyOutcome::redraw);
    EXPECT_FALSE(state.paint_foreground);
    EXPECT_EQ(handle_key(state, 's', out), KeyOutcome::redraw);
    EXPECT_TRUE(state.paint_foreground);
    // A session starts on foreground, so the first press prints 0 and the second 1.
    EXPECT_EQ(out.str(), "01");
}

TEST(KeyDispatch, QuitEndsTheLoopSilently) {
    AppState state = small_state();
    std::ostringstream out;
    EXPECT_EQ(handle_key(state, 'q', out), KeyOutcome::quit);
    EXPECT_EQ(out.str(), "");
}

TEST(KeyDispatch, OtherKeysOnlyRedraw) {
    // 113 and 115 are the codes of q and s; with higher bits set they must not match, so the whole
    // key value counts, not its low byte.
    for (const int key :
         {-1, 0, int{'Q'}, int{'R'}, int{'S'}, int{'a'}, 27, 113 + 256, 115 | 0x100000}) {
        AppState state = small_state();
        std::ostringstream out;
        EXPECT_EQ(handle_key(state, key, out), KeyOutcome::redraw) << key;
        EXPECT_TRUE(state.paint_foreground) << key;
        EXPECT_EQ(out.str(), "") << key;
    }
}

}  // namespace
}  // namespace strokecut
