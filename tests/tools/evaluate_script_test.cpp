// scripts/evaluate run on small generated datasets: any file name, failed photos, the checks
// made before anything is segmented, and --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "child_process.h"
#include "strokecut/app_state.h"
#include "strokecut/strokes_file.h"

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::contains;
using test_support::lines_of;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

// The fixture prepares one photo, its scribble picture and its true mask, and add_photo writes
// these three under any name into a temporary dataset. The evaluate helper then runs the script as
// a child process and hands back its exit status, standard output and standard error. The tests
// read the printed table through row and the script's JSON reports through report_iou, so the two
// can be checked against each other. The expected statuses are 0 for success, 1 when a photo
// failed and 2 when the command line or dataset is refused.
const std::string kSourceDir = STROKECUT_SOURCE_DIR;
const std::string kSmallImage = kSourceDir + "/tests/robustness/data/banana_120x90.png";

using RunResult = test_support::ProgramRun;

// The IoU of `method` in a report written by strokecut-batch.
double report_iou(const std::string& report, const std::string& method) {
    // The search for the IoU starts at the method's entry, so it finds the first "iou" after that
    // name; the report must write the method before its score. The 7 skips the key's quotes, colon
    // and space, and stod stops at the first character after the number. A missing entry gives -1,
    // which no real IoU can equal.
    const std::size_t at = report.find("\"method\": \"" + method + "\"");
    const std::size_t iou = report.find("\"iou\": ", at);
    if (at == std::string::npos || iou == std::string::npos) return -1;
    return std::stod(report.substr(iou + 7));
}

std::string four_places(double value) {
    char text[32];
    // Rounds as the table does, so that scores can be compared as text: 0.91237 becomes "0.9124".
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

class EvaluateScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can
        // rely on all three pictures and the folders being there.
        if (!python_found()) GTEST_SKIP() << "no python3";
        photo_ = cv::imread(kSmallImage, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo_.empty());
        // Scribbles: the image's strokes as the GUI paints them, in the default colours.
        std::vector<Stroke> strokes;
        std::string error;
        ASSERT_TRUE(read_strokes_file(
            kSourceDir + "/tests/robustness/data/banana_120x90_strokes.txt", strokes, error))
            << error;
        AppState painted;
        start_session(painted, photo_);
        replay_strokes(painted, strokes);
        // Black marks pixels without a stroke. OpenCV stores blue first, so foreground strokes
        // become blue and background strokes red.
        scribbles_ = cv::Mat(photo_.size(), CV_8UC3, cv::Scalar(0, 0, 0));
        scribbles_.setTo(cv::Scalar(255, 0, 0), painted.fg_seeds);
        scribbles_.setTo(cv::Scalar(0, 0, 255), painted.bg_seeds);
        // Ground truth: the bundled sample's mask at this size, 0 or 255.
        const cv::Mat full =
            cv::imread(kSourceDir + "/INPUT_IMAGE/banana_gt.png", cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(full.empty());
        // Area averaging leaves grey pixels along the mask's edge; the threshold makes them binary
        // again, 127 going to 0 and 128 to 255.
        cv::resize(full, truth_, photo_.size(), 0, 0, cv::INTER_AREA);
        cv::threshold(truth_, truth_, 127, 255, cv::THRESH_BINARY);
        for (const char* sub : {"images", "scribbles", "gt"}) {
            fs::create_directories(dataset_ + "/" + sub);
        }
    }

    static bool python_found() {
        // The static local runs the probe once per test process, however many tests ask. A missing
        // python3 shows as a nonzero status from env.
        static const bool found = [] {
            const TempDir dir;
            ChildProcess process({"/usr/bin/env", "python3", "-c", ""}, dir.path(), "",
                                 dir.file("out"), dir.file("err"));
            return process.wait() == 0;
        }();
        return found;
    }

    // images/NAME with its scribbles and ground truth.
    void add_photo(const std::string& name) {
        // Scribbles and ground truth are found by stem, so "plain.jpg" and "plain.png" would share
        // "plain.png" in both folders.
        const std::string stem = fs::path(name).stem().string();
        ASSERT_TRUE(cv::imwrite(dataset_ + "/images/" + name, photo_)) << name;
        ASSERT_TRUE(cv::imwrite(dataset_ + "/scribbles/" + stem + ".png", scribbles_));
        ASSERT_TRUE(cv::imwrite(dataset_ + "/gt/" + stem + ".png", truth_));
    }

    RunResult evaluate(const std::vector<std::string>& args) {
        // env sets the variable for the script alone, which points it at the strokecut-batch
        // binary of this build.
        std::vector<std::string> argv = {"/usr/bin/env",
                                         std::string("STROKECUT_BATCH=") + STROKECUT_BATCH_BINARY,
                                         kSourceDir + "/scripts/evaluate"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv, dir_.path(), dir_.file("stdout"),
                                         dir_.file("stderr"), 300s);
    }

    // The table row of photo `name`: its two IoU cells.
    static std::pair<std::string, std::string> row(const std::string& out,
                                                   const std::string& name) {
        for (const std::string& line : lines_of(out)) {
            // The space after the name stops a longer name from matching. Cells are read from
            // behind the name, so spaces inside it do no harm: "with space.png 0.9512 0.9430"
            // gives "0.9512" and "0.9430".
            if (!line.starts_with(name + " ")) continue;
            std::istringstream cells(line.substr(name.size()));
            std::pair<std::string, std::string> row;
            cells >> row.first >> row.second;
            return row;
        }
        return {"no row", "no row"};
    }

    // Must stay declared before the two paths below, which are initialised from it. Both contain a
    // space, so every run also tries quoting of paths.
    TempDir dir_;
    const std::string dataset_ = dir_.file("data set");
    // SetUp does not create this folder; the refusal test relies on it being absent.
    const std::string out_ = dir_.file("out dir");
    cv::Mat photo_, scribbles_, truth_;
};

TEST_F(EvaluateScript, ScoresEveryPhotoWhateverItsNameWithIoUsFromTheReports) {
    // "images" and "table" once clashed with the script's own files in the results folder.
    const std::vector<std::string> names = {"with space.png", "images.png", "table.png",
                                            "\xC3\xBC\xE6\x9D\xB1 photo.png", "-dash.png"};
    for (const std::string& name : names) add_photo(name);
    const RunResult run = evaluate({dataset_, "--jobs", "3", "--out", out_});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    double sums[2] = {0, 0};
    for (const std::string& name : names) {
        const std::string stem = fs::path(name).stem().string();
        const std::string report = read_file(out_ + "/" + stem + "/report.json");
        const double coarse = report_iou(report, "coarse-to-fine");
        const double single = report_iou(report, "single-scale");
        // The floor rejects the -1 of a missing entry and useless masks, which would otherwise
        // pass if table and report agreed on them.
        ASSERT_GT(coarse, 0.5) << name << ": " << report;
        ASSERT_GT(single, 0.5) << name << ": " << report;
        EXPECT_EQ(row(run.out, name), std::make_pair(four_places(coarse), four_places(single)))
            << run.out;
        EXPECT_TRUE(fs::is_regular_file(out_ + "/" + stem + "/result_mask.png")) << name;
        sums[0] += coarse;
        sums[1] += single;
    }
    // The script adds in another order, so the last place may differ.
    const auto [coarse_mean, single_mean] = row(run.out, "mean");
    // The tolerance allows half a unit of the fourth place for rounding plus one whole unit for
    // the order of adding: 0.00005 + 0.0001.
    EXPECT_NEAR(std::stod(coarse_mean), sums[0] / double(names.size()), 1.5e-4) << run.out;
    EXPECT_NEAR(std::stod(single_mean), sums[1] / double(names.size()), 1.5e-4) << run.out;
    EXPECT_EQ(lines_of(run.out).back(), "results in " + out_);
}

TEST_F(EvaluateScript, NamesEachFailedPhotoAndAveragesTheOthers) {
    add_photo("table.png");
    add_photo("broken.png");
    // Overwrites only the photo; its scribbles and ground truth stay valid, so reading the image
    // is the one thing that can fail.
    std::ofstream(dataset_ + "/images/broken.png") << "not an image\n";
    ASSERT_TRUE(cv::imwrite(dataset_ + "/images/lonely.png", photo_));  // no scribbles, no gt
    const RunResult run = evaluate({dataset_, "--out", out_});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string report = read_file(out_ + "/table/report.json");
    const auto scores = std::make_pair(four_places(report_iou(report, "coarse-to-fine")),
                                       four_places(report_iou(report, "single-scale")));
    EXPECT_EQ(row(run.out, "table.png"), scores) << run.out;
    // With one photo scored, the mean must equal its row exactly. Counting the two failures as
    // zero would turn 0.9 into 0.3.
    EXPECT_EQ(row(run.out, "mean"), scores) << run.out;
    const auto failed = std::make_pair(std::string("failed"), std::string("failed"));
    EXPECT_EQ(row(run.out, "broken.png"), failed) << run.out;
    EXPECT_EQ(row(run.out, "lonely.png"), failed) << run.out;
    const std::vector<std::string> errors = lines_of(run.err);
    ASSERT_EQ(errors.size(), 2u) << run.err;
    EXPECT_TRUE(errors[0].starts_with("evaluate: 'broken.png' failed: cannot read image '"))
        << errors[0];
    EXPECT_TRUE(contains(errors[0], "broken.png")) << errors[0];
    EXPECT_EQ(errors[1], "evaluate: 'lonely.png' failed: no seeds: neither '" + dataset_ +
                             "/scribbles/lonely.txt' nor '" + dataset_ + "/scribbles/lonely.png'");
}

TEST_F(EvaluateScript, RefusesABadCommandLineOrDatasetBeforeSegmenting) {
    struct Case {
        std::vector<std::string> photos;
        std::vector<std::string> args;  // after DATASET
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"plain.jpg", "plain.png"}, {}, "photos 'plain.jpg' and 'plain.png' share the stem"},
        {{"a.png"}, {"--jobs", "0"}, "--jobs needs a positive integer, not '0'"},
        {{"a.png"}, {"--jobs=two"}, "--jobs needs a positive integer, not 'two'"},
        {{"a.png"}, {"--jobs"}, "--jobs needs a value"},
        {{"a.png"}, {"--out"}, "--out needs a value"},
        {{"a.png"}, {"--bogus"}, "unknown option '--bogus'"},
        {{"a.png"}, {"--fg-colour", "1,2"}, "--fg-colour needs B,G,R"},
        {{"a.png"}, {"--jobs", "1", "--jobs", "2"}, "--jobs given twice"},
        {{"a.png"}, {"more"}, "unexpected 'more'"},
        {{}, {}, "no photo in"},
    };
    for (const Case& c : cases) {
        // Photos of the previous case must go, or they could cause an error of their own.
        fs::remove_all(dataset_ + "/images");
        fs::create_directory(dataset_ + "/images");
        for (const std::string& name : c.photos) add_photo(name);
        std::vector<std::string> args = {dataset_};
        // A bare "--out" has to be the only one on its command line, since a second could be
        // refused as a repeat before its missing value is noticed.
        if (c.args != std::vector<std::string>{"--out"}) args.push_back("--out=" + out_);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = evaluate(args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << what << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.error)) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_FALSE(fs::exists(out_)) << what << ": the results folder was made";
    }
    // Each folder is put back before the next is removed, so exactly one is missing per run. The
    // last case above left images empty, so the folder check must also come before the search for
    // photos.
    for (const char* sub : {"images", "scribbles", "gt"}) {
        fs::remove_all(dataset_ + "/" + sub);
        const RunResult run = evaluate({dataset_, "--out", out_});
        EXPECT_EQ(run.status, 2) << sub;
        EXPECT_EQ(run.err, "evaluate: '" + dataset_ + "/" + sub + "' is not a folder\n");
        fs::create_directory(dataset_ + "/" + sub);
    }
}

// Help has to work without a dataset argument and goes to standard output.
TEST_F(EvaluateScript, HelpPrintsUsage) {
    for (const char* option : {"--help", "-h"}) {
        const RunResult run = evaluate({option});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_TRUE(contains(run.out, "usage: scripts/evaluate DATASET [--jobs N]")) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace strokecut
