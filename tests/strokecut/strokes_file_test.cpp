/*
 * Checks the text format for strokes in both directions, and that replaying strokes paints what
 * the same mouse drags would. Text goes through parse_strokes, which yields either strokes with an
 * optional box or an error with its line number; write_strokes must produce text that parses back
 * to the same values. The painting tests open two sessions on equal images, replay the strokes
 * into one and send hand-written mouse events to the other, then compare the seed masks. A session
 * has to be started before a replay, a box or a mouse event is applied to its state. The last test
 * holds the bundled example strokes against the ground truth mask of the same picture.
 */
#include "strokecut/strokes_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <tuple>

#include "strokecut/seed_painting.h"

namespace strokecut {
namespace {

// Parses from memory, so the format cases need no files.
StrokesParse parse(const std::string& text) {
    std::istringstream in(text);
    return parse_strokes(in);
}

// One accepted text and the strokes it must give, compared whole: class, points and radius.
struct ValidCase {
    const char* name;
    const char* text;
    std::vector<Stroke> expected;
};

class ValidStrokes : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidStrokes, Parse) {
    const StrokesParse result = parse(GetParam().text);
    // A failed parse prints its line and message here, which tells more than a mismatch between
    // stroke lists.
    ASSERT_TRUE(result.ok()) << result.error_line << ": " << result.error;
    EXPECT_EQ(result.strokes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidStrokes,
    ::testing::Values(
        ValidCase{"Empty", "", {}},
        ValidCase{"BlankAndComments", "\n\n  \t\n# comment\n   # indented comment\n", {}},
        ValidCase{"OnePoint", "fg 1,2\n", {{true, {{1, 2}}}}},
        ValidCase{"TabsAndNegatives", "bg 0,0 -5,7\t12,-3", {{false, {{0, 0}, {-5, 7}, {12, -3}}}}},
        ValidCase{
            "CrLf", "fg 1,1 2,2\r\nbg 3,3\r\n", {{true, {{1, 1}, {2, 2}}}, {false, {{3, 3}}}}},
        ValidCase{"Int32Limits",
                  "  fg   2147483647,-2147483648  ",
                  {{true, {{2147483647, -2147483648}}}}},
        // The optional brush radius after the class word; without it the GUI's radius 1.
        ValidCase{"Radius",
                  "fg radius=7 1,2 3,4\nbg\tradius=200\t5,6\nfg radius=1 0,0",
                  {{true, {{1, 2}, {3, 4}}, 7}, {false, {{5, 6}}, 200}, {true, {{0, 0}}, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    const char* text;
    int line;
    const char* message_part;
};

class InvalidStrokes : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidStrokes, ReportTheLineAndTheProblem) {
    const StrokesParse result = parse(GetParam().text);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error_line, GetParam().line);
    // Matching a fragment leaves the rest of the wording free to change.
    EXPECT_NE(result.error.find(GetParam().message_part), std::string::npos) << result.error;
    EXPECT_TRUE(result.strokes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidStrokes,
    ::testing::Values(InvalidCase{"UnknownWord", "fg 1,2\nxx 1,2\n", 2, "expected 'fg' or 'bg'"},
                      InvalidCase{"NoPoints", "# c\n\nfg\n", 3, "no points"},
                      InvalidCase{"UpperCaseWord", "FG 1,2", 1, "'FG'"},
                      InvalidCase{"Semicolon", "fg 1;2", 1, "bad point '1;2'"},
                      InvalidCase{"MissingY", "fg 1,", 1, "bad point"},
                      InvalidCase{"MissingX", "fg ,1", 1, "bad point"},
                      InvalidCase{"ThreeValues", "fg 1,2,3", 1, "bad point"},
                      InvalidCase{"PlusSign", "fg +1,2", 1, "bad point"},
                      InvalidCase{"Fraction", "fg 1.5,2", 1, "bad point"},
                      InvalidCase{"NotANumber", "fg nan,2", 1, "bad point"},
                      InvalidCase{"Above32Bits", "fg 2147483648,0", 1, "bad point"},
                      InvalidCase{"TrailingGarbage", "bg 1,2 3,4x", 1, "bad point '3,4x'"},
                      InvalidCase{"BinaryGarbage", "fg\xff\xfe 1,2", 1, "expected 'fg' or 'bg'"},
                      InvalidCase{"RadiusZero", "fg radius=0 1,2", 1, "bad brush radius"},
                      InvalidCase{"RadiusTooLarge", "fg radius=201 1,2", 1, "from 1 to 200"},
                      InvalidCase{"RadiusNotANumber", "bg radius=big 1,2", 1, "'radius=big'"},
                      InvalidCase{"RadiusAfterPoints", "fg 1,2 radius=3", 1, "bad point"},
                      InvalidCase{"RadiusWithoutPoints", "fg radius=3", 1, "no points"},
                      InvalidCase{"BoxWithThreeValues", "box 1,2,3", 1, "bad box"},
                      InvalidCase{"BoxWithoutWidth", "box 1,2,0,5", 1, "W and H at least 1"},
                      InvalidCase{"BoxWithTwoTokens", "box 1,2,3,4 5,6,7,8", 1, "bad box"},
                      InvalidCase{"SecondBox", "box 0,0,5,5\nfg 1,1\nbox 1,1,2,2", 3,
                                  "at most one box"}),
    [](const auto& info) { return std::string(info.param.name); });

// The token is 100000 digits long; a message under 120 characters shows that it is not quoted in
// full.
TEST(StrokesFile, LongBadTokensAreShortenedInTheMessage) {
    const StrokesParse result = parse("fg " + std::string(100000, '7'));
    EXPECT_EQ(result.error_line, 1);
    EXPECT_LT(result.error.size(), 120u);
}

TEST(StrokesFile, WrittenStrokesReadBack) {
    const std::vector<Stroke> strokes = {
        {true, {{1, 2}, {3, 4}}}, {false, {{-7, 0}}}, {false, {{5, 5}, {9, 9}}, 12}};
    std::ostringstream out;
    write_strokes(out, strokes);
    // The default radius 1 is left out of the text, and other radii are written before the points.
    EXPECT_EQ(out.str(), "fg 1,2 3,4\nbg -7,0\nbg radius=12 5,5 9,9\n");
    // The round trip has to restore the omitted radius as 1 for the lists to be equal.
    EXPECT_EQ(parse(out.str()).strokes, strokes);
}

TEST(StrokesFile, BoxLineReadsBackAndPaintsTheBackgroundOutsideIt) {
    // The numbers are x, y, width and height, and the corner may lie outside the image.
    const StrokesParse parsed = parse("# a box, then a stroke\nbox -2,3,8,40\nfg 2,5\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_TRUE(parsed.box.has_value());
    EXPECT_EQ(*parsed.box, (SeedBox{-2, 3, 8, 40}));
    std::ostringstream out;
    write_strokes(out, parsed.strokes, parsed.box);
    // The writer puts the box on the first line and drops the comment, which is not part of the
    // parsed result.
    EXPECT_EQ(out.str(), "box -2,3,8,40\nfg 2,5\n");

    // Clipped to the 20 x 10 image the box covers columns 0 .. 5 of rows 3 .. 9.
    AppState state;
    // The matrix takes rows before columns, so this image is 20 wide and 10 high.
    start_session(state, cv::Mat(10, 20, CV_8UC3, cv::Scalar::all(0)));
    state.fg_seeds.at<uchar>(0, 0) = 255;  // outside: cleared
    state.fg_seeds.at<uchar>(4, 4) = 255;  // inside: kept
    ASSERT_TRUE(apply_box(state, *parsed.box));
    // The box spans columns -2 to 5 and rows 3 to 42; clipping leaves 6 columns and 7 rows. The
    // other 200 - 42 = 158 pixels become background.
    EXPECT_EQ(cv::countNonZero(state.bg_seeds), 200 - 6 * 7);
    // The rectangle is the clipped box, so this shows that the background stops exactly at its
    // edge.
    EXPECT_EQ(cv::countNonZero(state.bg_seeds(cv::Rect(0, 3, 6, 7))), 0);
    // Of the two pixels set by hand, the one at the corner has become background and so had to
    // leave the foreground mask.
    EXPECT_EQ(cv::countNonZero(state.fg_seeds), 1);
    EXPECT_EQ(state.fg_seeds.at<uchar>(4, 4), 255);
    // Column 20 is the first one past an image 20 columns wide.
    EXPECT_FALSE(apply_box(state, {20, 0, 5, 5})) << "a box beside the image covers nothing";
    // Here x plus width exceeds a 32-bit integer; the box must still be recognised as lying
    // outside the image.
    EXPECT_FALSE(apply_box(state, {2147483647, 2147483647, 2147483647, 2147483647}));
}

TEST(StrokesFile, ReplayPaintsEachStrokeWithItsRadius) {
    const cv::Mat image(40, 50, CV_8UC3, cv::Scalar::all(0));
    AppState replayed, manual;
    start_session(replayed, image);
    start_session(manual, image);
    // The second stroke names no radius and is painted with 1, although the one before it used 4.
    replay_strokes(replayed, {{true, {{10, 10}, {30, 12}}, 4}, {false, {{5, 30}, {45, 30}}}});
    // The same drags by hand: button down, one move, button up, each with its brush.
    for (const auto& [radius, from, to] :
         {std::tuple{4, StrokePoint{10, 10}, StrokePoint{30, 12}},
          std::tuple{1, StrokePoint{5, 30}, StrokePoint{45, 30}}}) {
        manual.brush_radius = radius;
        on_mouse(manual, kEventLeftButtonDown, from.x, from.y);
        on_mouse(manual, kEventMouseMove, to.x, to.y);
        on_mouse(manual, kEventLeftButtonUp, to.x, to.y);
        // Replay takes the class from each stroke; by hand it has to be switched, from foreground
        // to background after the first drag.
        toggle_paint_class(manual);
    }
    EXPECT_EQ(cv::countNonZero(replayed.fg_seeds != manual.fg_seeds), 0);
    EXPECT_EQ(cv::countNonZero(replayed.bg_seeds != manual.bg_seeds), 0);
    EXPECT_EQ(replayed.brush_radius, 1) << "the state's radius is restored";
}

TEST(StrokesFile, ReadErrorsNameTheFileAndLine) {
    const auto path = std::filesystem::temp_directory_path() / "strokecut-strokes-test.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read. The second line lacks its comma and y.
    std::ofstream(path) << "fg 1,2\nbg 3\n";
    std::vector<Stroke> strokes;
    std::string error;
    EXPECT_FALSE(read_strokes_file(path.string(), strokes, error));
    // The message has to begin with the path and the line number, as in a compiler message.
    EXPECT_EQ(error.rfind(path.string() + ":2: ", 0), 0u) << error;
    std::filesystem::remove(path);
    // The file is gone now, so the same call takes the path where opening fails.
    EXPECT_FALSE(read_strokes_file(path.string(), strokes, error));
    EXPECT_NE(error.find("cannot open strokes file '" + path.string() + "'"), std::string::npos);
}

// The strokes cover several points in one stroke, two strokes of one class in a row, a single
// point, and a last stroke that crosses earlier background paint, so that the replay order shows
// in the masks.
TEST(StrokesFile, ReplayPaintsWhatTheSameMouseEventsPaint) {
    const std::vector<Stroke> strokes = {{true, {{2, 3}, {30, 3}, {30, 20}}},
                                         {false, {{5, 25}, {25, 10}}},
                                         {false, {{1, 1}}},
                                         {true, {{20, 1}, {20, 28}}}};
    AppState replayed, manual;
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(0));
    start_session(replayed, image);
    start_session(manual, image);
    replay_strokes(replayed, strokes);

    // A stroke of three points is one press, a move to each further point and one release.
    on_mouse(manual, kEventLeftButtonDown, 2, 3);
    on_mouse(manual, kEventMouseMove, 30, 3);
    on_mouse(manual, kEventMouseMove, 30, 20);
    on_mouse(manual, kEventLeftButtonUp, 30, 20);
    toggle_paint_class(manual);
    on_mouse(manual, kEventLeftButtonDown, 5, 25);
    on_mouse(manual, kEventMouseMove, 25, 10);
    on_mouse(manual, kEventLeftButtonUp, 25, 10);
    // A stroke of one point is a press and a release without a move, which paints nothing.
    on_mouse(manual, kEventLeftButtonDown, 1, 1);
    on_mouse(manual, kEventLeftButtonUp, 1, 1);
    toggle_paint_class(manual);
    on_mouse(manual, kEventLeftButtonDown, 20, 1);
    on_mouse(manual, kEventMouseMove, 20, 28);
    on_mouse(manual, kEventLeftButtonUp, 20, 28);

    EXPECT_EQ(cv::countNonZero(replayed.fg_seeds != manual.fg_seeds), 0);
    EXPECT_EQ(cv::countNonZero(replayed.bg_seeds != manual.bg_seeds), 0);
    // Two empty masks would also compare equal, so both classes must have painted something.
    EXPECT_GT(cv::countNonZero(replayed.fg_seeds), 0);
    EXPECT_GT(cv::countNonZero(replayed.bg_seeds), 0);
    EXPECT_TRUE(replayed.paint_foreground);
    // A replay must not leave the button held, or the next mouse move would go on painting.
    EXPECT_FALSE(replayed.stroke_active);
}

TEST(StrokesFile, BundledStrokesMarkTheObjectAndItsSurroundings) {
    const std::string dir = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
    std::vector<Stroke> strokes;
    std::string error;
    ASSERT_TRUE(read_strokes_file(dir + "banana_strokes.txt", strokes, error)) << error;
    const cv::Mat truth = cv::imread(dir + "banana_gt.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(truth.empty());
    AppState state;
    // The session gets a black picture of the size of the mask, so that the stroke coordinates and
    // the truth line up.
    start_session(state, cv::Mat(truth.size(), CV_8UC3, cv::Scalar::all(0)));
    replay_strokes(state, strokes);
    // The lower bounds keep the two checks below from passing on masks that are almost empty.
    EXPECT_GT(cv::countNonZero(state.fg_seeds), 500);
    EXPECT_GT(cv::countNonZero(state.bg_seeds), 2000);
    // Inverting the truth turns 255 into 0 and 0 into 255, so the product keeps just the
    // foreground seeds that fall outside the object.
    EXPECT_EQ(cv::countNonZero(state.fg_seeds & ~truth), 0) << "foreground seeds off the object";
    EXPECT_EQ(cv::countNonZero(state.bg_seeds & truth), 0) << "background seeds on the object";
}

}  // namespace
}  // namespace strokecut
