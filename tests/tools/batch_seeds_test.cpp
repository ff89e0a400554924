// strokecut-batch and its seeds: seeds that cannot work end with status 2 and a line naming the
// problem, doubtful ones are warned about, and lossy scribbles are read with a tolerance.
//
// Fixture data/banana_scribbles.{png,jpg}, for the bundled INPUT_IMAGE/banana.jpg and its ground
// truth banana_gt.png: the strokes of INPUT_IMAGE/banana_strokes.txt drawn by program on black,
// 640 x 480, as an editor's brush paints them: each stroke a polyline of cv::line(scribbles, a,
// b, colour, 7, cv::LINE_8) (7 pixels wide, round ends), 255,0,0 for fg and 0,0,255 for bg,
// written by cv::imwrite as PNG and as JPEG with IMWRITE_JPEG_QUALITY 90.
//
// With the environment variable STROKECUT_BENCH_DATA naming a folder of photos
// (images/NAME.*, scribbles/NAME.png, gt/NAME.png), one more test saves every scribble there as
// JPEG and checks that it segments like its PNG; without it that test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "strokecut/seed_check.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"
#include "tools/batch/batch_inputs.h"
#include "tools/batch/batch_options.h"

namespace strokecut::batch {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

// The build must define STROKECUT_BATCH_BINARY and STROKECUT_SOURCE_DIR as string literals. The
// child runs in a temporary folder, so relative paths here would be looked up there.
const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kData = std::string(STROKECUT_SOURCE_DIR) + "/tests/tools/data/";
const std::string kSample = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
// Used in two ways: as the largest allowed difference between two IoU scores, and as 1 - 0.02 =
// 0.98, the least IoU between two masks.
constexpr double kIouTolerance = 0.02;

using RunResult = test_support::ProgramRun;

// Runs the batch tool in `dir`; `tag` keeps the output files of runs made at the same time apart.
class BatchRun {
  public:
    // The child starts here, not in wait(), so two BatchRun objects built one after the other run
    // side by side. They then need different tags, or both would write to the same two output
    // files.
    BatchRun(const TempDir& dir, std::vector<std::string> args, const std::string& tag = "run")
        : out_(dir.file(tag + ".stdout")), err_(dir.file(tag + ".stderr")) {
        args.insert(args.begin(), kBatch);
        process_.emplace(args, dir.path(), "", out_, err_);
    }
    // Call this once per run. The child gets 300 seconds, which has to cover full-size photos as
    // well as the small scene.
    RunResult wait() { return test_support::finish_program(*process_, out_, err_, 300s); }

  private:
    std::string out_, err_;
    // Optional because the process can start only in the constructor body, once the program path
    // has been put in front of the arguments.
    std::optional<ChildProcess> process_;
};

// Runs to the end before returning, so the default tag can be reused by the next call in the same
// folder.
RunResult run_batch_tool(const TempDir& dir, const std::vector<std::string>& args) {
    return BatchRun(dir, args).wait();
}

// Counts newline characters, so text after the last newline is not counted as a line.
int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The IoU of each method from the summary lines ("coarse-to-fine: ..., IoU 0.9885, ...").
std::map<std::string, double> summary_ious(const std::string& out) {
    std::map<std::string, double> ious;
    std::size_t start = 0;
    // Takes one line per pass. "coarse-to-fine: ..., IoU 0.9885, ..." gives the key
    // "coarse-to-fine" and the value 0.9885; lines lacking the colon or the IoU part are passed
    // over.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // A last line without a newline is still read; start then moves past the end and the loop
        // stops.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const std::size_t colon = line.find(':'), iou = line.find(", IoU ");
        if (colon != std::string::npos && iou != std::string::npos) {
            // The 6 is the length of ", IoU ". std::stod stops at the first character that is not
            // part of the number, so the text after it does no harm. A second line for the same
            // method would replace the first.
            ious[line.substr(0, colon)] = std::stod(line.substr(iou + 6));
        }
        start = end + 1;
    }
    return ious;
}

// Intersection over union of the foregrounds of two masks (255 on the object).
double mask_iou(const cv::Mat& a, const cv::Mat& b) {
    // Both masks must be single-channel and of one size. Only the value 255 counts as object; any
    // other grey level is treated as background. Storing the count as a double makes the division
    // below a real one.
    const double intersection = cv::countNonZero((a == 255) & (b == 255));
    const double united = cv::countNonZero((a == 255) | (b == 255));
    // Two masks without any object agree fully, and this case also avoids 0 / 0.
    return united == 0 ? 1.0 : intersection / united;
}

// Keeps the stored channels and values, so a mask is compared as it was written. cv::imread
// reports failure by an empty matrix, which is why callers assert on empty() first.
cv::Mat read_mask(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

void write_text(const std::string& path, const std::string& text) {
    // Binary mode keeps '\n' as it is on each platform. The stream is a temporary, closed at the
    // end of the statement, so the text is on disk before a child process reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ScribbleSeeds, ExactColoursUnlessMostNearColoursAreInexact) {
    // Vec3b holds B, G, R in OpenCV's order, so 255,0,0 is blue.
    const cv::Vec3b blue(255, 0, 0), red(0, 0, 255);
    // Each case is one row of pixels with the label expected for each: 0 none, 1 foreground,
    // 2 background.
    struct Pixel {
        cv::Vec3b colour;
        int label;
    };
    // The expected labels follow from a distance that is the largest difference in one channel,
    // with 40 as the limit. {10, 30, 220} differs from red by 10, 30 and 35, so it is at 35 and
    // near, although its Euclidean distance is about 47.
    const struct {
        const char* name;
        cv::Vec3b fg, bg;
        std::vector<Pixel> pixels;
        // Expected true when near pixels outnumber exact ones. With 3 exact and 2 near, the near
        // ones stay unmarked; with 1 exact and 3 near, all four become seeds.
        bool lossy;
        // `exact` counts pixels equal to a stroke colour and `near` those within the limit but not
        // equal. A tie counts in neither: {160, 0, 0} is 40 from both 200 and 120, so that row
        // expects near = 3 out of 4 pixels.
        int exact, near;
    } cases[] = {
        {"exact strokes on black",
         blue,
         red,
         {{blue, 1}, {red, 2}, {red, 2}, {{0, 0, 0}, 0}, {{255, 255, 255}, 0}},
         false,
         3,
         0},
        // A lossless scribble drawn over the photo: photo colours near a stroke colour stay
        // unmarked while the exact ones are the majority.
        {"exact strokes over near photo colours",
         blue,
         red,
         {{blue, 1}, {blue, 1}, {red, 2}, {{230, 20, 20}, 0}, {{10, 30, 220}, 0}, {{9, 9, 9}, 0}},
         false,
         3,
         2},
        {"lossy",
         blue,
         red,
         {{{230, 20, 20}, 1},
          {{215, 40, 0}, 1},  // distance 40: still near
          {{214, 0, 0}, 0},   // 41: too far
          {{20, 30, 240}, 2},
          {blue, 1},
          {{60, 60, 60}, 0}},
         true,
         1,
         3},
        {"equal distance to both colours is neither",
         {200, 0, 0},
         {120, 0, 0},
         {{{160, 0, 0}, 0}, {{165, 0, 0}, 1}, {{150, 0, 0}, 2}, {{90, 10, 0}, 2}},
         true,
         0,
         3},
        {"other colours, exact",
         {0, 255, 0},
         {0, 0, 0},
         {{{0, 255, 0}, 1}, {{0, 0, 0}, 2}, {{0, 0, 0}, 2}, {{5, 5, 5}, 0}},
         false,
         3,
         1},
        {"nothing near", blue, red, {{{128, 128, 128}, 0}, {{0, 255, 0}, 0}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image(1, static_cast<int>(c.pixels.size()), CV_8UC3);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            image.at<cv::Vec3b>(0, static_cast<int>(i)) = c.pixels[i].colour;
        }
        const ScribbleSeeds seeds = scribble_seeds(image, c.fg, c.bg);
        EXPECT_EQ(seeds.lossy, c.lossy);
        EXPECT_EQ(seeds.exact, c.exact);
        EXPECT_EQ(seeds.near, c.near);
        // Type and size are asserted before the pixels are read, because at<uchar> on another type
        // or a smaller matrix would read the wrong memory.
        ASSERT_EQ(seeds.fg_seeds.type(), CV_8UC1);
        ASSERT_EQ(seeds.fg_seeds.size(), image.size());
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            const int x = static_cast<int>(i);
            // Seeds must be exactly 255, not just non-zero. The index is printed to show which
            // pixel of the row failed.
            EXPECT_EQ(seeds.fg_seeds.at<uchar>(0, x), c.pixels[i].label == 1 ? 255 : 0) << i;
            EXPECT_EQ(seeds.bg_seeds.at<uchar>(0, x), c.pixels[i].label == 2 ? 255 : 0) << i;
        }
    }
}

TEST(ScribbleSeeds, AJpegScribbleKeepsItsStrokesAndNothingElse) {
    const cv::Mat png = cv::imread(kData + "banana_scribbles.png", cv::IMREAD_COLOR);
    const cv::Mat jpeg = cv::imread(kData + "banana_scribbles.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    const cv::Vec3b blue(255, 0, 0), red(0, 0, 255);

    const ScribbleSeeds exact = scribble_seeds(png, blue, red);
    EXPECT_FALSE(exact.lossy);
    cv::Mat pure_fg, pure_bg;
    // Equal lower and upper bounds select the pixels of exactly that colour, as 255 on 0. This
    // gives a reference that does not depend on scribble_seeds.
    cv::inRange(png, blue, blue, pure_fg);
    cv::inRange(png, red, red, pure_bg);
    EXPECT_EQ(cv::countNonZero(exact.fg_seeds != pure_fg), 0) << "a PNG gives its exact strokes";
    EXPECT_EQ(cv::countNonZero(exact.bg_seeds != pure_bg), 0);

    const ScribbleSeeds lossy = scribble_seeds(jpeg, blue, red);
    EXPECT_TRUE(lossy.lossy);
    EXPECT_EQ(lossy.exact, 0) << "no JPEG pixel keeps a stroke colour exactly";
    // Every seed read from the JPEG lies on (or next to) a stroke of its own class, and a fair
    // share of each stroke survives.
    cv::Mat near_fg, near_bg;
    // An empty kernel means a 3 x 3 square, so the strokes grow by one pixel in each direction.
    // That is the whole allowance for seeds beside a stroke.
    cv::dilate(pure_fg, near_fg, cv::Mat());
    cv::dilate(pure_bg, near_bg, cv::Mat());
    // The inverted mask is 255 away from the widened strokes, so any pixel left after the AND is a
    // seed in the wrong place.
    EXPECT_EQ(cv::countNonZero(lossy.fg_seeds & ~near_fg), 0);
    EXPECT_EQ(cv::countNonZero(lossy.bg_seeds & ~near_bg), 0);
    // Without a lower bound, a result with no seeds at all would pass the two checks above.
    EXPECT_GT(cv::countNonZero(lossy.fg_seeds), cv::countNonZero(pure_fg) / 4);
    EXPECT_GT(cv::countNonZero(lossy.bg_seeds), cv::countNonZero(pure_bg) / 4);
}

TEST(BatchSeedOptions, OneColourForBothClassesIsAUsageError) {
    const std::vector<std::string> base = {"a.png", "--scribbles", "s.png", "--out-dir", "o"};
    // The cases giving only one colour rely on the defaults, 255,0,0 for the foreground and
    // 0,0,255 for the background: setting one class to the other's default must fail. The last
    // case differs from the background in more than one channel, and an empty string means no
    // error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--fg-colour", "7,7,7", "--bg-colour", "7,7,7"},
         "--fg-colour and --bg-colour must differ (both are 7,7,7)"},
        {{"--fg-colour", "0,0,255"}, "--fg-colour and --bg-colour must differ (both are 0,0,255)"},
        {{"--bg-colour=255,0,0"}, "--fg-colour and --bg-colour must differ (both are 255,0,0)"},
        {{"--fg-colour", "0,0,255", "--bg-colour", "255,0,0"}, ""},
        {{"--fg-colour", "255,0,1"}, ""},
    };
    for (const auto& [extra, error] : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(parse_batch_arguments(args).error, error) << extra[0];
    }
}

// Gives each test its own temporary folder holding scene.png and strokes.txt. The helpers replay
// strokes inside the test program, so pixel counts in the expected messages are computed rather
// than written down.
class BatchSeeds : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its image.
        ASSERT_TRUE(cv::imwrite(dir_.file("scene.png"), scene_.image));
        std::ofstream strokes(dir_.file("strokes.txt"));
        write_strokes(strokes, scene_.strokes);
    }

    // What replaying `strokes` on the scene paints.
    SeedCounts painted(const std::vector<Stroke>& strokes) const {
        // A fresh session per call, so counts from one list of strokes do not carry over to the
        // next.
        AppState state;
        start_session(state, scene_.image);
        replay_strokes(state, strokes);
        return count_seeds(state.fg_seeds, state.bg_seeds);
    }

    std::vector<Stroke> strokes_of_class(bool foreground) const {
        std::vector<Stroke> strokes;
        for (const Stroke& stroke : scene_.strokes) {
            if (stroke.foreground == foreground) strokes.push_back(stroke);
        }
        return strokes;
    }

    TempDir dir_;
    test_support::Scene scene_ = test_support::red_disc_scene();
};

TEST_F(BatchSeeds, SeedsThatCannotWorkAreRefusedAndDoubtfulOnesWarned) {
    const std::vector<Stroke> fg_strokes = strokes_of_class(true);
    const std::vector<Stroke> bg_strokes = strokes_of_class(false);
    for (const auto& [name, strokes] :
         {std::pair{"fg_only.txt", fg_strokes}, std::pair{"bg_only.txt", bg_strokes}}) {
        // The stream closes at the end of each pass, so both files are complete before a child
        // reads them.
        std::ofstream file(dir_.file(name));
        write_strokes(file, strokes);
    }
    write_text(dir_.file("empty.txt"), "# nothing painted\n");
    // Two strokes of two points each, beyond the image on both the positive and the negative side:
    // the "4 of 4 points" and "2 strokes entirely" expected below.
    write_text(dir_.file("outside.txt"), "fg 100000,100000 200000,5\nbg -5000,-7 -1,-900000\n");
    // The scene's strokes, one stroke partly outside (2 of its 3 points) and one entirely.
    std::string partly = read_file(dir_.file("strokes.txt"));
    // In a 120 x 90 image, 130,95 and 140,100 of the first stroke lie outside, as do both points
    // of the second. That makes 4 points outside, one stroke partly and one entirely. The added
    // strokes hold 5 of the 14 points, the scene's own the other 9.
    partly += "bg 100,80 130,95 140,100\nfg 200,200 300,300\n";
    write_text(dir_.file("partly_outside.txt"), partly);
    // A foreground stroke one pixel long: a few brush stamps.
    std::vector<Stroke> few = bg_strokes;
    few.push_back({true, {{60, 45}, {61, 45}}});
    {
        std::ofstream file(dir_.file("few.txt"));
        write_strokes(file, few);
    }
    const int few_pixels = painted(few).foreground;
    ASSERT_GT(few_pixels, 1);
    // The case below expects the warning, so the stroke must stay under the limit. Its text says
    // 20 outright instead of using kFewSeedPixels, so check it when that constant changes.
    ASSERT_LT(few_pixels, kFewSeedPixels);

    // Masks that overlap in a 3 x 3 block, and scribbles without either colour.
    cv::Mat fg(scene_.image.size(), CV_8UC1, cv::Scalar(0)), bg = fg.clone();
    cv::circle(fg, {60, 45}, 8, cv::Scalar(255), cv::FILLED);
    cv::rectangle(bg, {3, 3}, {116, 86}, cv::Scalar(255), 2);
    // The block lies wholly inside the filled disc of radius 8 and the border rectangle does not
    // reach the disc, so the overlap is exactly 3 x 3 = 9 pixels. The value 200 checks that a mask
    // pixel need not be 255 to count as a seed.
    bg(cv::Rect(59, 44, 3, 3)).setTo(200);
    ASSERT_TRUE(cv::imwrite(dir_.file("fg.png"), fg));
    ASSERT_TRUE(cv::imwrite(dir_.file("bg.png"), bg));
    cv::Mat grey;
    // A grey pixel has three equal channels g, so its distance to pure blue or red is the larger
    // of g and 255 - g, at least 128. That is far above the limit of 40, so no seed can be found.
    cv::cvtColor(scene_.image, grey, cv::COLOR_BGR2GRAY);
    ASSERT_TRUE(cv::imwrite(dir_.file("grey.png"), grey));

    // Each count comes from replaying one class alone, matching what fg_only.txt and bg_only.txt
    // contain.
    const std::string fg_pixels = std::to_string(painted(fg_strokes).foreground);
    const std::string bg_pixels = std::to_string(painted(bg_strokes).background);
    auto strokes = [](const std::string& file) {
        return std::vector<std::string>{"--strokes", file};
    };
    const struct {
        const char* name;
        std::vector<std::string> seeds;
        int status;
        // A std::string, because several messages are put together from counts known only at run
        // time. It is compared whole, so "" demands a silent run.
        std::string err;  // all of standard error
    } cases[] = {
        {"valid", strokes("strokes.txt"), 0, ""},
        {"foreground only", strokes("fg_only.txt"), 2,
         "strokecut-batch: the seeds in 'fg_only.txt' mark only the foreground (" + fg_pixels +
             " pixels); paint background strokes too\n"},
        {"background only", strokes("bg_only.txt"), 2,
         "strokecut-batch: the seeds in 'bg_only.txt' mark only the background (" + bg_pixels +
             " pixels); paint foreground strokes too\n"},
        {"no seeds", strokes("empty.txt"), 2,
         "strokecut-batch: the seeds in 'empty.txt' hold no seed pixel; mark some foreground "
         "and some background\n"},
        {"strokes entirely outside", strokes("outside.txt"), 2,
         "strokecut-batch: the seeds in 'outside.txt' hold no seed pixel; mark some foreground "
         "and some background; 4 of 4 points lie outside the 120 x 90 image (2 strokes "
         "entirely)\n"},
        {"strokes partly outside", strokes("partly_outside.txt"), 0,
         "strokecut-batch: warning: in 'partly_outside.txt', 4 of 14 points lie outside the "
         "120 x 90 image (1 stroke entirely, 1 partly)\n"},
        {"few seeds", strokes("few.txt"), 0,
         "strokecut-batch: warning: the seeds in 'few.txt' mark only " +
             std::to_string(few_pixels) +
             " foreground pixels (fewer than 20); its colour model rests on very few samples: "
             "paint longer foreground strokes\n"},
        {"overlapping masks",
         {"--fg-mask", "fg.png", "--bg-mask", "bg.png"},
         2,
         "strokecut-batch: the masks 'fg.png' and 'bg.png' mark 9 pixels as both foreground "
         "and background; a pixel may seed one class only\n"},
        {"scribbles without the colours",
         {"--scribbles", "grey.png"},
         2,
         "strokecut-batch: the seeds in 'grey.png' hold no seed pixel; mark some foreground and "
         "some background; the colours looked for are 255,0,0 (foreground) and 0,0,255 "
         "(background)\n"},
        {"one colour for both classes",
         {"--scribbles", "grey.png", "--bg-colour", "255,0,0"},
         2,
         "strokecut-batch: --fg-colour and --bg-colour must differ (both are 255,0,0) (see "
         "strokecut-batch --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, so that the "nothing written" check cannot be upset by files from an
        // earlier case.
        const std::string out_dir = std::string("out_") + c.name;
        // Names are relative because the child works in the temporary folder; the expected
        // messages therefore show short names such as 'fg_only.txt'.
        std::vector<std::string> args = {"scene.png", "--out-dir", out_dir,
                                         "--method",  "single",    "--quiet"};
        args.insert(args.end(), c.seeds.begin(), c.seeds.end());
        const RunResult run = run_batch_tool(dir_, args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            // rfind with position 0 can match only at the very start, so this tests for a prefix.
            EXPECT_EQ(run.out.rfind("single-scale: ", 0), 0u) << run.out;
            const cv::Mat mask = read_mask(dir_.file(out_dir + "/result_mask.png"));
            ASSERT_FALSE(mask.empty());
            EXPECT_GT(cv::countNonZero(mask), 0);
        } else {
            EXPECT_EQ(run.out, "");
            // The folder may be missing or empty. Existence is tested first because fs::is_empty
            // throws on a missing path.
            EXPECT_TRUE(!fs::exists(dir_.file(out_dir)) || fs::is_empty(dir_.file(out_dir)))
                << "nothing written";
        }
    }
}

TEST_F(BatchSeeds, ABoxStartsTheRefinedMethodAndStrokesAddToIt) {
    // The disc (centre 60,45, radius 25) in a box a few pixels larger; a strokes file holding the
    // same box and one foreground stroke.
    const std::string box = "30,15,61,61";
    // The box spans x 30 to 90 and y 15 to 75 while the disc spans 35 to 85 and 20 to 70, a margin
    // of 5 pixels on each side. The numbers repeat those of `box` and must be changed together
    // with them.
    write_text(dir_.file("box.txt"), "box 30,15,61,61\nfg 55,45 65,45\n");
    // Masks that overlap in a 3 x 3 block inside the box.
    cv::Mat fg(scene_.image.size(), CV_8UC1, cv::Scalar(0)), bg = fg.clone();
    cv::circle(fg, {60, 45}, 8, cv::Scalar(255), cv::FILLED);
    // No border rectangle is drawn this time: the block is all that bg.png marks, and its 9 pixels
    // must be refused even when a box is given as well.
    bg(cv::Rect(59, 44, 3, 3)).setTo(200);
    ASSERT_TRUE(cv::imwrite(dir_.file("fg.png"), fg));
    ASSERT_TRUE(cv::imwrite(dir_.file("bg.png"), bg));
    // 10800 - 3721 = 7079 pixels. The plain subtraction holds because the box lies fully inside
    // the image (30 + 61 = 91 and 15 + 61 = 76); a box crossing the edge would have to be clipped
    // first.
    const int outside = 120 * 90 - 61 * 61;
    // A box supplies background only, from the pixels outside it, so "single" refuses it alone
    // while "refined" accepts it. Two boxes are refused even when equal. The box -5,-5,200,200
    // reaches 195 both ways, so it leaves no pixel of the 120 x 90 image outside.
    const struct {
        const char* name;
        std::vector<std::string> seeds;
        const char* method;
        int status;
        std::string err;
    } cases[] = {
        {"box alone", {"--box", box}, "refined", 0, ""},
        {"box and a stroke", {"--strokes", "box.txt"}, "refined", 0, ""},
        {"box for the press",
         {"--box", box},
         "single",
         2,
         "strokecut-batch: the seeds of the box mark only the background (" +
             std::to_string(outside) +
             " pixels); paint foreground strokes too; --method refined segments from a box "
             "alone\n"},
        {"two boxes",
         {"--box", box, "--strokes", "box.txt"},
         "refined",
         2,
         "strokecut-batch: a box is given twice: by --box and in 'box.txt'\n"},
        {"box beside the image",
         {"--box", "200,0,5,5"},
         "refined",
         2,
         "strokecut-batch: --box lies outside the image\n"},
        {"overlapping masks with a box",
         {"--box", box, "--fg-mask", "fg.png", "--bg-mask", "bg.png"},
         "refined",
         2,
         "strokecut-batch: the masks 'fg.png' and 'bg.png' mark 9 pixels as both foreground "
         "and background; a pixel may seed one class only\n"},
        {"box over the whole image",
         {"--box", "-5,-5,200,200"},
         "refined",
         2,
         "strokecut-batch: --box -5,-5,200,200 covers the whole image: nothing outside it is "
         "background\n"},
        {"malformed box",
         {"--box", "1,2,3"},
         "refined",
         2,
         "strokecut-batch: --box needs X,Y,W,H (integers, W and H at least 1), not '1,2,3' (see "
         "strokecut-batch --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out_dir = std::string("out_") + c.name;
        std::vector<std::string> args = {"scene.png", "--out-dir", out_dir,
                                         "--method",  c.method,    "--quiet"};
        args.insert(args.end(), c.seeds.begin(), c.seeds.end());
        const RunResult run = run_batch_tool(dir_, args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // Refused runs have no mask to read; their status and message are the whole check.
        if (c.status != 0) continue;
        const cv::Mat mask = read_mask(dir_.file(out_dir + "/result_refined_mask.png"));
        ASSERT_FALSE(mask.empty());
        EXPECT_GT(mask_iou(mask, scene_.truth), 0.95);
    }
}

// Runs the PNG and the JPEG scribble of one photo (at the same time) and checks that they
// segment alike: each method's IoU against the ground truth within kIouTolerance, and the
// JPEG run warned about, naming the file. With `compare_masks`, the two runs' masks also agree
// to an IoU of 1 - kIouTolerance.
void expect_jpeg_segments_like_png(const TempDir& dir, const std::string& image,
                                   const std::string& png, const std::string& jpeg,
                                   const std::string& truth, const std::string& tag,
                                   bool compare_masks) {
    SCOPED_TRACE(tag);
    // No --method is passed, so the run yields the two methods and the two masks expected further
    // down. Image, scribbles and truth should be absolute paths, as the child does not run in the
    // test's own folder; out_dir is relative on purpose.
    auto args = [&](const std::string& scribbles, const std::string& out_dir) {
        return std::vector<std::string>{image, "--scribbles", scribbles, "--ground-truth",
                                        truth, "--out-dir",   out_dir,   "--quiet"};
    };
    // Both children are started before the first wait, which is what makes them overlap. The
    // suffixes keep their output files and result folders apart.
    BatchRun png_process(dir, args(png, tag + "_png"), tag + "_png");
    BatchRun jpeg_process(dir, args(jpeg, tag + "_jpeg"), tag + "_jpeg");
    const RunResult png_run = png_process.wait(), jpeg_run = jpeg_process.wait();
    // ASSERT leaves only this function, not the calling test, so a caller looping over photos goes
    // on to the next one.
    ASSERT_EQ(png_run.status, 0) << png_run.err;
    ASSERT_EQ(jpeg_run.status, 0) << jpeg_run.err;
    EXPECT_EQ(png_run.err, "");
    // Exactly one line: a further warning, such as one about few seeds, would mean the JPEG lost
    // too much of a stroke.
    EXPECT_EQ(line_count(jpeg_run.err), 1) << jpeg_run.err;
    EXPECT_EQ(jpeg_run.err.rfind(
                  "strokecut-batch: warning: scribbles '" + jpeg + "' look lossily compressed", 0),
              0u)
        << jpeg_run.err;
    EXPECT_NE(jpeg_run.err.find("save the scribbles as PNG"), std::string::npos);

    const std::map<std::string, double> png_ious = summary_ious(png_run.out);
    const std::map<std::string, double> jpeg_ious = summary_ious(jpeg_run.out);
    // The sizes are asserted before the loop so that an unparsed summary fails with its text
    // shown, instead of passing with nothing compared.
    ASSERT_EQ(png_ious.size(), 2u) << png_run.out;
    ASSERT_EQ(jpeg_ious.size(), 2u) << jpeg_run.out;
    for (const auto& [method, iou] : png_ious) {
        // at() throws if the JPEG run lacks this method, so differing names cannot go unnoticed.
        EXPECT_NEAR(jpeg_ious.at(method), iou, kIouTolerance) << method;
    }
    if (!compare_masks) return;
    for (const char* name : {"result_mask.png", "result_blur_mask.png"}) {
        const cv::Mat from_png = read_mask(dir.file(tag + "_png/" + name));
        const cv::Mat from_jpeg = read_mask(dir.file(tag + "_jpeg/" + name));
        ASSERT_FALSE(from_png.empty() || from_jpeg.empty()) << name;
        // Two different masks can score alike against the truth, so the masks are also compared
        // with each other.
        EXPECT_GE(mask_iou(from_jpeg, from_png), 1 - kIouTolerance) << name;
    }
}

TEST(BatchJpegScribbles, AJpegOfAPaintedScribbleSegmentsLikeItsPng) {
    TempDir dir;
    expect_jpeg_segments_like_png(dir, kSample + "banana.jpg", kData + "banana_scribbles.png",
                                  kData + "banana_scribbles.jpg", kSample + "banana_gt.png",
                                  "banana", true);
}

TEST(BatchJpegScribbles, JpegsOfTheBenchScribblesSegmentLikeTheirPngs) {
    const char* data = std::getenv("STROKECUT_BENCH_DATA");
    // The null test comes first, since a path cannot be built from a null pointer. An unset
    // variable and a folder without scribbles/ both lead to a skip, not a failure.
    if (data == nullptr || !fs::is_directory(fs::path(data) / "scribbles")) {
        GTEST_SKIP() << "STROKECUT_BENCH_DATA names no folder with scribbles/";
    }
    // Resolved against the test's own working folder now, because the children run in a temporary
    // one where a relative path would point elsewhere.
    const fs::path root = fs::absolute(data);
    TempDir dir;
    int photos = 0;
    for (const auto& entry : fs::directory_iterator(root / "scribbles")) {
        if (entry.path().extension() != ".png") continue;
        const std::string name = entry.path().stem().string();
        const fs::path truth = root / "gt" / (name + ".png");
        std::string image;
        // The loop does not stop at the first match, so where both files exist the .png is used.
        for (const char* extension : {".jpg", ".png"}) {
            const fs::path candidate = root / "images" / (name + extension);
            if (fs::exists(candidate)) image = candidate.string();
        }
        if (image.empty() || !fs::exists(truth)) continue;
        const cv::Mat scribbles = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(scribbles.empty()) << entry.path();
        const std::string jpeg = dir.file(name + ".jpg");
        // The same quality as the stored banana fixture.
        ASSERT_TRUE(cv::imwrite(jpeg, scribbles, {cv::IMWRITE_JPEG_QUALITY, 90}));
        // Single-scale results of full-size photos move by a few per cent between runs whose
        // seeds differ by a few pixels, so only the scores are compared there.
        expect_jpeg_segments_like_png(dir, image, entry.path().string(), jpeg, truth.string(), name,
                                      false);
        // Counts the photos compared, whether or not their checks passed.
        ++photos;
    }
    // Photos lacking an image or ground truth are skipped silently above, so without this check a
    // misnamed folder would pass with nothing tested.
    EXPECT_GT(photos, 0) << "no photo with scribbles and ground truth in " << root;
}

}  // namespace
}  // namespace strokecut::batch
