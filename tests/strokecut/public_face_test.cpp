// The public face: masks equal to strokecut-batch's, two Segmenters at once, its errors, its
// events and its stop.
#include <gtest/gtest.h>
#include <strokecut/strokecut.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "strokecut/sample_files.h"

namespace strokecut {
namespace {

using test_support::TempDir;

// The next two paths are built from this one when the program starts, in order of definition, so
// it has to stay above them.
const std::string kData = std::string(STROKECUT_SOURCE_DIR) + "/tests/robustness/data/";
const std::string kPhoto = kData + "banana_120x90.png";
const std::string kStrokes = kData + "banana_120x90_strokes.txt";

// The order matters: results are expected in the order requested, and the first test pairs them by
// index with the batch tool's file names.
const std::vector<SegmentationMethod> kAll = {SegmentationMethod::coarse_to_fine,
                                              SegmentationMethod::single_scale,
                                              SegmentationMethod::refined};

// Size and type are compared first because `a != b` throws on matrices that do not match. A mask
// file that could not be read arrives as an empty matrix and gives false here instead of an
// exception.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

SegmentOptions run_of(std::vector<SegmentationMethod> methods, int threads = 0) {
    SegmentOptions options;
    options.methods = std::move(methods);
    options.threads = threads;
    return options;
}

// Copying a cv::Mat shares its reference-counted pixels, so the masks stay valid after the results
// they came from are gone. The threads below rely on this, as they pass in a temporary.
std::vector<cv::Mat> masks_of(const std::vector<MethodResult>& results) {
    std::vector<cv::Mat> masks;
    for (const MethodResult& result : results) masks.push_back(result.mask);
    return masks;
}

TEST(PublicFace, AFreshSegmenterGivesTheBatchToolsMasks) {
    const cv::Mat photo = load_photo(kPhoto);
    const Seeds seeds = seeds_from_strokes_file(kStrokes, photo.size());
    Segmenter segmenter;
    const std::vector<MethodResult> results = segmenter.segment(photo, seeds, run_of(kAll));
    // Stops here if a result is missing, since the loop below indexes all three.
    ASSERT_EQ(results.size(), 3u);

    TempDir dir;
    // Runs the real batch program as a child process on the same photo and strokes, writing into
    // the temporary folder. A failed run stops the test and shows its error output.
    const auto run =
        test_support::run_program({STROKECUT_BATCH_BINARY, kPhoto, "--strokes", kStrokes,
                                   "--out-dir", dir.file("out"), "--method", "all", "--quiet"},
                                  dir.path(), dir.file("stdout"), dir.file("stderr"));
    ASSERT_EQ(run.status, 0) << run.err;
    const char* files[] = {"result_blur_mask.png", "result_mask.png", "result_refined_mask.png"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].method, kAll[i]);
        // IMREAD_UNCHANGED keeps the stored channels and depth; the default would turn the mask
        // into three channels and fail the type comparison.
        const cv::Mat expected = cv::imread(dir.file("out/") + files[i], cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(same(results[i].mask, expected)) << files[i];
        EXPECT_GT(results[i].seconds, 0);
    }
    // The same seeds as masks, as scribbles, and two Segmenters on two threads at once.
    const Seeds from_masks =
        seeds_from_masks(seeds.foreground / 255, seeds.background, photo.size());
    // Drawn on a copy, because `photo` is segmented again by both threads below. Blue marks the
    // foreground and red the background, in BGR order.
    cv::Mat scribbles = photo.clone();
    scribbles.setTo(cv::Scalar(255, 0, 0), seeds.foreground);
    scribbles.setTo(cv::Scalar(0, 0, 255), seeds.background);
    const Seeds from_scribbles = seeds_from_scribbles(scribbles);
    for (const Seeds* other : {&from_masks, &from_scribbles}) {
        // from_masks was given a foreground divided by 255, so its stroke pixels were 1. Equality
        // here shows that such a mask yields the same seeds as the strokes file.
        EXPECT_TRUE(same(other->foreground, seeds.foreground));
        EXPECT_TRUE(same(other->background, seeds.background));
    }
    // Each thread writes only its own element, so no lock is needed, and the elements are read
    // after both joins.
    std::vector<cv::Mat> on_threads[2];
    std::thread first(
        [&] { on_threads[0] = masks_of(Segmenter().segment(photo, seeds, run_of(kAll))); });
    // This run takes the seeds made from masks and asks for one thread, so it also checks that
    // neither choice changes the result.
    std::thread second(
        [&] { on_threads[1] = masks_of(Segmenter().segment(photo, from_masks, run_of(kAll, 1))); });
    // Both joins come before the ASSERT below. An ASSERT returns from the test on failure, and
    // destroying a std::thread that is still joinable ends the whole program. The joins also keep
    // the captured locals alive while the threads use them.
    first.join();
    second.join();
    for (const std::vector<cv::Mat>& masks : on_threads) {
        ASSERT_EQ(masks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(masks[i], results[i].mask));
    }
}

TEST(PublicFace, RefusesWhatTheToolsRefuseWithTheirWords) {
    const cv::Mat photo = load_photo(kPhoto);
    const cv::Mat none(photo.size(), CV_8UC1, cv::Scalar(0));
    // Cloned so that marking the 10 x 10 square leaves `none` clear. Its 100 pixels are the count
    // that the one-class message must name.
    const cv::Mat some = none.clone();
    some(cv::Rect(10, 10, 10, 10)).setTo(255);
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[] { load_photo("missing.png"); }, "cannot read image 'missing.png'"},
        {[&] {
             Segmenter().segment(cv::Mat(4, 4, CV_8UC1), {none, none});
         },
         "the photo must have three 8-bit channels (it has 1 channel(s) of 8 bits)"},
        {[&] { seeds_from_masks(some, cv::Mat(3, 3, CV_8UC1), photo.size()); },
         "the background mask is 3 x 3 but the photo is 120 x 90"},
        {[&] {
             Segmenter().segment(photo, {some, none});
         },
         "the seeds mark only the foreground (100 pixels)"},
        {[&] { seeds_from_strokes_file(kPhoto, photo.size()); }, kPhoto + ":1:"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally; without it, a call that throws nothing
            // would pass.
            ADD_FAILURE() << "no error; expected " << c.message;
        } catch (const InputError& error) {
            // Looks for the expected words anywhere in the message, so text around them does not
            // matter.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(PublicFace, ReportsEventsWithTheToolsWordsAndStopsWhenAsked) {
    const cv::Mat photo = load_photo(kPhoto);
    const Seeds seeds = seeds_from_strokes_file(kStrokes, photo.size());
    std::vector<ProgressEvent> events;
    SegmentOptions options = run_of({SegmentationMethod::single_scale});
    options.on_progress = [&](const ProgressEvent& event) { events.push_back(event); };
    Segmenter().segment(photo, seeds, options);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "seed_samples_started");
    EXPECT_EQ(events.front().words, "set seed");
    EXPECT_EQ(events.back().name, "result_ready");
    EXPECT_EQ(events.back().method, "single-scale");

    int asked = 0;
    // True on the third question only. A count of exactly 3 afterwards shows that the run stops at
    // the first yes and does not ask again. on_progress is still set, so this run adds to
    // `events`, which was checked before.
    options.stop = [&] { return ++asked == 3; };
    EXPECT_THROW(Segmenter().segment(photo, seeds, options), Stopped);
    EXPECT_EQ(asked, 3);
}

TEST(SampleFiles, FoundFromTheProgramsFolderInABuildAndAnInstall) {
    // The build tree: the sample copied beside bin/, equal to the checkout's.
    const std::string built = locate_sample_file(STROKECUT_BATCH_BINARY, "banana.jpg");
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(std::filesystem::path(built).parent_path().filename(), "strokecut");
    EXPECT_EQ(
        test_support::read_file(built),
        test_support::read_file(std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana.jpg"));
    // An installed tree, and one without the sample.
    TempDir prefix;
    std::filesystem::create_directories(prefix.file("share/strokecut"));
    std::filesystem::create_directories(prefix.file("bin"));
    // Only the strokes file goes into the installed tree, and no program file is created in bin/:
    // the lookup has just the program's path to go by.
    std::ofstream(prefix.file("share/strokecut/banana_strokes.txt")) << "fg 1,1\n";
    EXPECT_EQ(
        locate_sample_file(prefix.file("bin/strokecut-web"), "banana_strokes.txt"),
        std::filesystem::canonical(prefix.file("share/strokecut/banana_strokes.txt")).string());
    // The photo is missing from this tree, so the answer is an empty string, even though the build
    // tree has a copy.
    EXPECT_EQ(locate_sample_file(prefix.file("bin/strokecut-web"), "banana.jpg"), "");
}

}  // namespace
}  // namespace strokecut
