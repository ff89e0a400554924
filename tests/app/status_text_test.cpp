// The status bar of src: the painted class always, the last press's times once there is one, or
// its hint when it lacked the seeds of a class.
#include "app/status_text.h"

#include <gtest/gtest.h>

namespace strokecut {
namespace {

TEST(StatusText, NamesThePaintedClassAndTheLastPressTimes) {
    struct Case {
        bool paint_foreground;
        std::optional<PressTimes> times;
        const char* text;
        std::string hint = "";
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, "painting: foreground (blue) \u2014 s switches"},
        {false, std::nullopt, "painting: background (red) \u2014 s switches"},
        {true, PressTimes{12.345, 0.8449},
         "painting: foreground (blue) \u2014 s switches \u00b7 last r: coarse-to-fine 12.3 s, "
         "single-scale 0.84 s"},
        {false, PressTimes{250.4, 9.996},
         "painting: background (red) \u2014 s switches \u00b7 last r: coarse-to-fine 250 s, "
         "single-scale 10.0 s"},
        {true, PressTimes{0, 0.004},
         "painting: foreground (blue) \u2014 s switches \u00b7 last r: coarse-to-fine 0.00 s, "
         "single-scale 0.00 s"},
        {true, PressTimes{0.5, 0.1},
         "painting: foreground (blue) \u2014 s switches \u00b7 last r: only foreground strokes so "
         "far: press s and paint some background in red, then press r",
         "only foreground strokes so far: press s and paint some background in red, then press r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_status_text(c.paint_foreground, c.times, c.hint), c.text);
    }
}

}  // namespace
}  // namespace strokecut
