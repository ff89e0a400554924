// The batch tool's parts: command line, scores, progress records, all-or-nothing writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/progress_recorder.h"

namespace strokecut::batch {
namespace {

namespace fs = std::filesystem;

TEST(BatchOptions, AcceptsEachSeedFormAndTheOptions) {
    ParsedArguments parsed = parse_batch_arguments(
        {"in.png", "--strokes", "s.txt", "--out-dir=out", "--method", "coarse", "--quiet",
         "--ground-truth", "gt.png", "--report", "r.json"});
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.options.image_path, "in.png");
    EXPECT_EQ(parsed.options.seed_source, SeedSource::strokes);
    EXPECT_EQ(parsed.options.out_dir, "out");
    EXPECT_EQ(parsed.options.methods, MethodChoice::coarse);
    EXPECT_TRUE(parsed.options.quiet);
    EXPECT_EQ(parsed.options.ground_truth_path, "gt.png");
    EXPECT_EQ(parsed.options.report_path, "r.json");

    parsed = parse_batch_arguments({"--scribbles", "s.png", "in.png", "--out-dir", "o"});
    EXPECT_EQ(parsed.options.seed_source, SeedSource::scribbles);
    EXPECT_EQ(parsed.options.methods, MethodChoice::both);
    EXPECT_EQ(parsed.options.fg_colour, cv::Vec3b(255, 0, 0));
    EXPECT_EQ(parsed.options.bg_colour, cv::Vec3b(0, 0, 255));
    parsed = parse_batch_arguments({"--scribbles", "s.png", "in.png", "--out-dir", "o",
                                    "--fg-colour", "0,255,0", "--bg-colour=7,8,9"});
    EXPECT_EQ(parsed.options.fg_colour, cv::Vec3b(0, 255, 0));
    EXPECT_EQ(parsed.options.bg_colour, cv::Vec3b(7, 8, 9));
    parsed = parse_batch_arguments(
        {"in.png", "--fg-mask", "f.png", "--bg-mask", "b.png", "--out-dir", "o"});
    EXPECT_EQ(parsed.options.seed_source, SeedSource::masks);
    EXPECT_TRUE(parse_batch_arguments({"--help"}).options.help);
    EXPECT_TRUE(parse_batch_arguments({"x", "--version"}).options.version);
}

TEST(BatchOptions, RejectsMalformedCommandLines) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no IMAGE"},
        {{"a.png", "b.png", "--strokes", "s", "--out-dir", "o"}, "unexpected 'b.png'"},
        {{"a.png", "--strokes", "s"}, "--out-dir DIR is required"},
        {{"a.png", "--out-dir", "o"}, "no seeds"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--scribbles", "t"}, "exactly one"},
        {{"a.png", "--out-dir", "o", "--fg-mask", "f"}, "go together"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--method", "fast"}, "--method must be"},
        {{"a.png", "--out-dir", "o", "--strokes"}, "--strokes needs a value"},
        {{"a.png", "--out-dir", "o", "--strokes="}, "non-empty"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--strokes", "t"}, "given twice"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--colour", "x"}, "unknown option"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--fg-colour", "1,2"}, "must be B,G,R"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--fg-colour", "256,0,0"}, "must be B,G,R"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--bg-colour", "1,2,-3"}, "must be B,G,R"},
        {{"a.png", "--out-dir", "o", "--strokes", "s", "--bg-colour", "1,2,3,4"}, "must be B,G,R"},
    };
    for (const auto& [args, message] : cases) {
        const ParsedArguments parsed = parse_batch_arguments(args);
        EXPECT_NE(parsed.error.find(message), std::string::npos)
            << "got '" << parsed.error << "', wanted '" << message << "'";
    }
}

TEST(BatchScores, CountOnlyKnownPixels) {
    const cv::Mat truth = (cv::Mat_<uchar>(1, 6) << 255, 255, 0, 0, 128, 7);
    const cv::Mat result = (cv::Mat_<uchar>(1, 6) << 255, 0, 255, 0, 255, 255);
    const Scores scores = score_mask(result, truth);
    EXPECT_DOUBLE_EQ(scores.iou, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(scores.error_rate_percent, 50.0);
    const cv::Mat empty(1, 6, CV_8UC1, cv::Scalar(0));
    EXPECT_DOUBLE_EQ(score_mask(empty, empty).iou, 1.0);
    EXPECT_DOUBLE_EQ(score_mask(empty, empty).error_rate_percent, 0.0);
}

TEST(BatchProgress, RecorderPassesTextOnAndKeepsTimedLines) {
    std::ostringstream stream;
    {
        ProgressRecorder recorder(stream, false);
        stream << "GMM learn" << std::endl
               << "12:3.5e-08\n"
               << "graph cuts" << std::endl;
        stream << "tail";
        EXPECT_EQ(recorder.lines().size(), 3u);
    }
    EXPECT_EQ(stream.str(), "GMM learn\n12:3.5e-08\ngraph cuts\ntail");
    std::ostringstream muted;
    {
        ProgressRecorder recorder(muted, true);
        muted << "set seed" << std::endl;
        EXPECT_EQ(recorder.lines().at(0).text, "set seed");
    }
    EXPECT_EQ(muted.str(), "");
}

TEST(BatchProgress, SummaryCountsCutsFitsAndStages) {
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    const std::vector<ProgressLine> lines = {
        {"GMM learn", at(10)},  {"40:5e-08", at(30)}, {"segmenetaion, level:0 sigma:0", at(31)},
        {"graph cuts", at(50)}, {"end", at(80)},      {"distance transform", at(81)},
        {"GMM learn", at(85)},  {"2:0", at(95)},      {"3:1e-09", at(100)},
        {"set seed", at(200)}};
    const MethodRecord record = summarise_progress(lines, t0, at(101), "pyramids");
    EXPECT_EQ(record.cuts, 1);
    ASSERT_EQ(record.fits.size(), 3u);
    EXPECT_EQ(record.fits[0].iterations, 40);
    EXPECT_DOUBLE_EQ(record.fits[0].last_change, 5e-08);
    EXPECT_EQ(record.fits[2].iterations, 3);
    std::map<std::string, double> stages(record.stage_seconds.begin(), record.stage_seconds.end());
    EXPECT_NEAR(stages["pyramids"], 0.010, 1e-9);
    EXPECT_NEAR(stages["fits"], 0.021 + 0.016, 1e-9);
    EXPECT_NEAR(stages["graph construction"], 0.019, 1e-9);
    EXPECT_NEAR(stages["max-flow"], 0.030, 1e-9);
    EXPECT_NEAR(stages["mask readout"], 0.001, 1e-9);
    EXPECT_NEAR(stages["priors"], 0.004, 1e-9);
    EXPECT_NEAR(record.seconds, 0.101, 1e-9);
}

TEST(BatchFiles, WritesAllFilesOrNone) {
    test_support::TempDir dir;
    const std::vector<PendingFile> files = {{dir.file("a.txt"), {'a'}},
                                            {dir.file("b.txt"), {'b', 'b'}}};
    ASSERT_EQ(write_files_atomically(files), "");
    EXPECT_EQ(test_support::read_file(dir.file("b.txt")), "bb");

    // A target that is a directory stops the run before anything is replaced.
    fs::create_directory(dir.file("c.txt"));
    const std::string error =
        write_files_atomically({{dir.file("a.txt"), {'x'}}, {dir.file("c.txt"), {'c'}}});
    EXPECT_NE(error.find(dir.file("c.txt") + "': it is a directory"), std::string::npos) << error;
    EXPECT_EQ(test_support::read_file(dir.file("a.txt")), "a");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << "no temporaries";

    EXPECT_NE(write_files_atomically({{dir.file("missing/d.txt"), {'d'}}}).find("cannot write"),
              std::string::npos);
}

}  // namespace
}  // namespace strokecut::batch
