// The batch tool's parts: command line, scores, stage records, all-or-nothing writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/csv.h"
#include "tools/batch/stage_recorder.h"
#include "tools/batch/thread_budget.h"

namespace strokecut::batch {
namespace {

namespace fs = std::filesystem;

TEST(BatchOptions, AcceptsEachSeedFormAndTheOptions) {
    // One command line mixes the two spellings of a value, --out-dir=out and --method coarse, so
    // both go through the same parse. ASSERT stops here on failure and prints the parser's
    // message, since the field checks below would only add noise.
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

    // The image may follow the options. Nothing here names a method or a colour, so this also pins
    // the defaults: both methods, and blue and red in OpenCV's B,G,R order.
    parsed = parse_batch_arguments({"--scribbles", "s.png", "in.png", "--out-dir", "o"});
    EXPECT_EQ(parsed.options.seed_source, SeedSource::scribbles);
    EXPECT_EQ(parsed.options.methods, MethodChoice::both);
    EXPECT_EQ(parsed.options.fg_colour, cv::Vec3b(255, 0, 0));
    EXPECT_EQ(parsed.options.bg_colour, cv::Vec3b(0, 0, 255));
    parsed = parse_batch_arguments({"--scribbles", "s.png", "in.png", "--out-dir", "o",
                                    "--fg-colour", "0,255,0", "--bg-colour=7,8,9"});
    EXPECT_EQ(parsed.options.fg_colour, cv::Vec3b(0, 255, 0));
    EXPECT_EQ(parsed.options.bg_colour, cv::Vec3b(7, 8, 9));
    // The two mask options together count as a single seed source; giving just one of them is an
    // error, as the table in the next test shows.
    parsed = parse_batch_arguments(
        {"in.png", "--fg-mask", "f.png", "--bg-mask", "b.png", "--out-dir", "o"});
    EXPECT_EQ(parsed.options.seed_source, SeedSource::masks);
    // Neither call gives seeds or an output directory, and the first has no image either, yet the
    // flags must still be set.
    EXPECT_TRUE(parse_batch_arguments({"--help"}).options.help);
    EXPECT_TRUE(parse_batch_arguments({"x", "--version"}).options.version);
}

TEST(BatchOptions, RejectsMalformedCommandLines) {
    // Each row pairs a command line with a fragment of the error it must cause. Neighbouring rows
    // separate similar mistakes: a trailing --strokes has no value at all, while --strokes= has an
    // empty one. The colour rows cover too few parts, too many, and values just outside a byte's
    // range, such as 256.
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
        // Only a fragment is searched for, so the rest of the wording may change. Every fragment
        // is non-empty, so a command line accepted with an empty error fails here too.
        EXPECT_NE(parsed.error.find(message), std::string::npos)
            << "got '" << parsed.error << "', wanted '" << message << "'";
    }
}

TEST(ThreadBudget, PhotosAtOnceTimesThreadsNeverExceedTheCpus) {
    // A 0 in jobs or threads means that the user left that number open; expected_jobs and
    // expected_threads are what the plan must settle on.
    struct Case {
        int jobs, threads, cpus, photos;
        int expected_jobs, expected_threads;
        bool note;
    };
    // An open thread count is the CPUs divided by the jobs, rounded down: 3 jobs on 8 CPUs get 2
    // threads each. When both are given and do not fit, threads are kept and jobs drop: 4 x 4 on 8
    // CPUs becomes 2 x 4. With 4 jobs but 2 photos, jobs drop to 2 while threads stay at 8 / 4 =
    // 2.
    const Case cases[] = {
        {0, 0, 8, 10, 1, 8, false},  // the single-photo default: one photo, every CPU
        {4, 0, 8, 10, 4, 2, false}, {3, 0, 8, 10, 3, 2, false}, {0, 2, 8, 10, 1, 2, false},
        {4, 2, 8, 10, 4, 2, false}, {4, 4, 8, 10, 2, 4, true},  {16, 0, 4, 10, 4, 1, true},
        {1, 12, 8, 10, 1, 8, true}, {4, 0, 8, 2, 2, 2, false},  {2, 1, 1, 10, 1, 1, true},
    };
    for (const Case& c : cases) {
        const Concurrency plan = plan_concurrency(c.jobs, c.threads, c.cpus, c.photos);
        const std::string what = std::to_string(c.jobs) + " jobs, " + std::to_string(c.threads) +
                                 " threads, " + std::to_string(c.cpus) + " CPUs";
        EXPECT_EQ(plan.jobs, c.expected_jobs) << what;
        EXPECT_EQ(plan.threads, c.expected_threads) << what;
        // This bound is checked apart from the expected numbers, so a wrongly edited row that
        // oversubscribes the CPUs fails as well.
        EXPECT_LE(plan.jobs * plan.threads, c.cpus) << what;
        // A note is due when the CPUs force a request down, but not when there are simply fewer
        // photos than jobs: 4 jobs for 2 photos stays silent.
        EXPECT_EQ(!plan.note.empty(), c.note) << what << ": " << plan.note;
    }
}

TEST(Csv, ReadsQuotedFieldsLineEndingsAndAByteOrderMark) {
    std::vector<CsvRecord> records;
    // An empty return value means success. The header's first letter matters to the literal: a hex
    // escape swallows any hex digits after it, so a header starting with a to f would need the
    // string split after the byte order mark.
    ASSERT_EQ(
        parse_csv("\xEF\xBB\xBFimage,out\r\n\"a, \"\"b\"\".png\",x\n\n\"two\nlines\",\r\nlast,",
                  records),
        "");
    // The blank third line produces no record, and the last record counts although no line ending
    // follows it.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fields, (std::vector<std::string>{"image", "out"}));
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"a, \"b\".png", "x"}));
    EXPECT_EQ(records[2].fields, (std::vector<std::string>{"two\nlines", ""}));
    EXPECT_EQ(records[2].line, 4);
    EXPECT_EQ(records[3].fields, (std::vector<std::string>{"last", ""}));
    EXPECT_EQ(records[3].line, 6);
    // A round trip: whatever csv_field writes, parse_csv must read back unchanged, including a
    // leading space.
    for (const std::string value : {"plain", "a,b", "say \"hi\"", "two\nlines", " padded"}) {
        // Dropping the earlier records ensures that the one at index 0 belongs to this value.
        records.clear();
        ASSERT_EQ(parse_csv(csv_field(value) + "\n", records), "") << value;
        EXPECT_EQ(records.at(0).fields, std::vector<std::string>{value});
    }
    const std::pair<const char*, const char*> bad[] = {
        {"a,\"b\n", "line 1: a quoted field is not closed"},
        {"a\nb\"c\n", "line 2: a quote inside a field that does not start with one"},
        {"\"a\"b\n", "line 1: text after a closing quote"}};
    for (const auto& [text, error] : bad) EXPECT_EQ(parse_csv(text, records), error) << text;
}

TEST(BatchScores, CountOnlyKnownPixels) {
    // Only 255 and 0 are known truth; the pixels at 128 and 7 are left out. Of the four that
    // remain, one is foreground in both masks and three in at least one, giving 1/3, and two
    // disagree, giving 50 percent. Counting the last two as background would give 1/5 instead.
    const cv::Mat truth = (cv::Mat_<uchar>(1, 6) << 255, 255, 0, 0, 128, 7);
    const cv::Mat result = (cv::Mat_<uchar>(1, 6) << 255, 0, 255, 0, 255, 255);
    const Scores scores = score_mask(result, truth);
    EXPECT_DOUBLE_EQ(scores.iou, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(scores.error_rate_percent, 50.0);
    // With no foreground in either mask the union is zero, so the IoU is defined as 1 rather than
    // computed as 0 / 0.
    const cv::Mat empty(1, 6, CV_8UC1, cv::Scalar(0));
    EXPECT_DOUBLE_EQ(score_mask(empty, empty).iou, 1.0);
    EXPECT_DOUBLE_EQ(score_mask(empty, empty).error_rate_percent, 0.0);
}

// Writes each event it gets as one short line.
class EventLog : public SegmentationObserver {
  public:
    std::vector<std::string> events;

    void seed_samples_started() override { events.push_back("samples"); }
    void fits_started() override { events.push_back("fits"); }
    void refit_started() override { events.push_back("refit"); }
    // Only the iteration count is logged, so equal logs say nothing about last_change; the
    // recorder test checks that through the records.
    void fit_finished(const FitResult& fit) override {
        events.push_back("fit " + std::to_string(fit.iterations));
    }
    void level_started(int level, int width) override {
        events.push_back("level " + std::to_string(level) + " " + std::to_string(width));
    }
    void cut_started() override { events.push_back("cut"); }
    void cut_solved() override { events.push_back("solved"); }
    void priors_started() override { events.push_back("priors"); }
    void method_timed(Method method, double seconds) override {
        events.push_back(
            std::string(method == Method::coarse_to_fine ? "took coarse " : "took single ") +
            std::to_string(seconds));
    }
    // The mask is reduced to its count of non-zero pixels, enough to tell the two masks played
    // below apart: 6 and 2.
    void result_ready(Method method, const cv::Mat& mask) override {
        events.push_back(std::string("result ") +
                         (method == Method::coarse_to_fine ? "coarse" : "single") + " " +
                         std::to_string(cv::countNonZero(mask)));
    }
    void stage_timed(Stage stage, double seconds) override {
        events.push_back(std::string(stage_name(stage)) + " " + std::to_string(seconds));
    }
};

// A coarse-to-fine run with two cuts, then a single-scale run.
void play_two_methods(SegmentationObserver& observer) {
    const cv::Mat mask(2, 3, CV_8UC1, cv::Scalar(255));
    observer.refit_started();
    observer.stage_timed(Stage::samples, 0.5);
    observer.fit_finished({40, 5e-08, true});
    observer.stage_timed(Stage::fits, 0.25);
    // Two rounds, one cut each. All the times are sums of powers of two, so totals such as 0.25 +
    // 2 x 0.25 = 0.75 for the fits are exact and can be compared with ==. Times like 0.1 could
    // break that.
    for (int width = 1; width >= 0; --width) {
        observer.stage_timed(Stage::pyramids, 0.125);
        observer.level_started(0, width);
        observer.stage_timed(Stage::graph_building, 1.0);
        observer.cut_started();
        observer.stage_timed(Stage::max_flow, 2.0);
        observer.cut_solved();
        observer.priors_started();
        observer.stage_timed(Stage::priors, 0.0625);
        observer.refit_started();
        // The width makes the rounds distinguishable: 3 iterations, then 2, so the third fit
        // recorded must show 2.
        observer.fit_finished({2 + width, 0.0, true});
        observer.stage_timed(Stage::fits, 0.25);
    }
    // Deliberately not the sum of the stages, which is 7.625, so a recorder that added up stages
    // would be caught. It comes before result_ready because the result closes the method's record.
    observer.method_timed(Method::coarse_to_fine, 12.5);
    observer.result_ready(Method::coarse_to_fine, mask);
    observer.seed_samples_started();
    // A stage that took zero seconds must still get its entry in the record.
    observer.stage_timed(Stage::samples, 0.0);
    observer.fits_started();
    observer.fit_finished({7, 1e-09, true});
    observer.fit_finished({8, 2e-09, true});
    observer.stage_timed(Stage::fits, 3.0);
    // No max-flow time is reported for this cut, yet it must be counted, so the number of cuts
    // cannot be derived from that stage's entries.
    observer.cut_started();
    observer.stage_timed(Stage::graph_building, 0.5);
    observer.cut_solved();
    observer.method_timed(Method::single_scale, 3.75);
    observer.result_ready(Method::single_scale, mask(cv::Rect(0, 0, 1, 2)));
}

TEST(BatchStages, RecorderForwardsEveryEventAndSplitsTheMethodsAtTheirResults) {
    EventLog direct;
    play_two_methods(direct);
    // Declared before the recorder that forwards to it, so it is destroyed after it.
    EventLog forwarded;
    StageRecorder recorder(forwarded);
    play_two_methods(recorder);
    EXPECT_EQ(forwarded.events, direct.events);
    EXPECT_EQ(direct.events.back(), "result single 2") << "the masks are passed on too";

    const std::vector<MethodRecord>& records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    const MethodRecord& coarse = records[0];
    EXPECT_EQ(coarse.method, Method::coarse_to_fine);
    EXPECT_EQ(coarse.cuts, 2);
    // The first fit plus one refit after each of the two cuts. ASSERT guards the indexing below.
    ASSERT_EQ(coarse.fits.size(), 3u);
    EXPECT_EQ(coarse.fits[0].iterations, 40);
    EXPECT_DOUBLE_EQ(coarse.fits[0].last_change, 5e-08);
    EXPECT_EQ(coarse.fits[2].iterations, 2);
    using Stages = std::vector<std::pair<std::string, double>>;
    // Summed per stage, in the order the stages first ran.
    EXPECT_EQ(coarse.stage_seconds, (Stages{{"samples", 0.5},
                                            {"fits", 0.75},
                                            {"pyramids", 0.25},
                                            {"graph building", 2.0},
                                            {"max-flow", 4.0},
                                            {"priors", 0.125}}));
    const MethodRecord& single = records[1];
    EXPECT_EQ(single.method, Method::single_scale);
    EXPECT_EQ(single.cuts, 1);
    ASSERT_EQ(single.fits.size(), 2u);
    EXPECT_DOUBLE_EQ(single.fits[1].last_change, 2e-09);
    EXPECT_EQ(single.stage_seconds,
              (Stages{{"samples", 0.0}, {"fits", 3.0}, {"graph building", 0.5}}));
    // Each method's time is the one its call reported.
    EXPECT_EQ(coarse.seconds, 12.5);
    EXPECT_EQ(single.seconds, 3.75);
}

}  // namespace
}  // namespace strokecut::batch
