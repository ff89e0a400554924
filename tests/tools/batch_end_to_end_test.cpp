// strokecut-batch run as a program: outputs of each seed form, the report, and input errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "child_process.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

// The macro must be a string literal supplied at compile time. run_batch_tool puts this string in
// front of the arguments of each run.
const std::string kBatch = STROKECUT_BATCH_BINARY;

using RunResult = test_support::ProgramRun;

// Takes the arguments by value so that the program can be put at the front without touching the
// caller's list. The run is given the test's directory, which is why the tests can name inputs and
// outputs such as "scene.png" by relative path. Both streams are captured in files there, under
// the same two names for every run.
RunResult run_batch_tool(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), kBatch);
    return test_support::run_program(args, dir.path(), dir.file("stdout.txt"),
                                     dir.file("stderr.txt"));
}

// Gives each test a directory of its own, already holding scene.png, truth.png and strokes.txt.
// GoogleTest builds a new fixture object per test, so files written by one test are not seen by
// another.
class BatchTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs the tool
        // on inputs that were not written.
        ASSERT_TRUE(cv::imwrite(dir_.file("scene.png"), scene_.image));
        ASSERT_TRUE(cv::imwrite(dir_.file("truth.png"), scene_.truth));
        // The stream is closed by its destructor when SetUp returns, so the strokes are on disk
        // before the test body starts the tool.
        std::ofstream strokes(dir_.file("strokes.txt"));
        write_strokes(strokes, scene_.strokes);
    }

    // IMREAD_UNCHANGED keeps the stored channels. The default flag would turn masks and cut-outs
    // into three-channel images, and the checks for CV_8UC1 and CV_8UC4 would fail. An unreadable
    // file gives an empty Mat, not an exception.
    cv::Mat read_output(const std::string& out_dir, const std::string& name) {
        return cv::imread(dir_.file(out_dir + "/" + name), cv::IMREAD_UNCHANGED);
    }

    TempDir dir_;
    test_support::Scene scene_ = test_support::red_disc_scene();
};

// A pixel counts in one of the two sums at most, so they add up to the total only if no other
// value occurs: in a 120 x 90 mask (10800 pixels), one pixel of 128 would give 10799. The ASSERT
// leaves only this helper; the calling test goes on.
void expect_binary(const cv::Mat& mask) {
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), int(mask.total()));
}

TEST_F(BatchTool, EachSeedFormGivesTheSameResultsAndAllOutputs) {
    // Scribbles and masks painted from the same strokes by the GUI's painting code.
    AppState painted;
    start_session(painted, scene_.image);
    // The seeds painted here feed two of the three forms: they select the pixels to colour in the
    // scribble image, and they are saved unchanged as the two mask files.
    replay_strokes(painted, scene_.strokes);
    cv::Mat scribbles(scene_.image.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    // OpenCV orders channels blue, green, red, so foreground is pure blue and background pure red;
    // black pixels carry no mark. Background is painted second and would win on a pixel marked as
    // both.
    scribbles.setTo(cv::Scalar(255, 0, 0), painted.fg_seeds);
    scribbles.setTo(cv::Scalar(0, 0, 255), painted.bg_seeds);
    ASSERT_TRUE(cv::imwrite(dir_.file("scribbles.png"), scribbles));
    ASSERT_TRUE(cv::imwrite(dir_.file("fg.png"), painted.fg_seeds));
    ASSERT_TRUE(cv::imwrite(dir_.file("bg.png"), painted.bg_seeds));

    // The first string of each entry is also the output folder of that form, which lets the
    // comparisons below read the three result sets side by side.
    const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
        {"strokes", {"--strokes", "strokes.txt"}},
        {"scribbles", {"--scribbles", "scribbles.png"}},
        {"masks", {"--fg-mask", "fg.png", "--bg-mask", "bg.png"}}};
    for (const auto& [name, seed_args] : forms) {
        std::vector<std::string> args = {"scene.png", "--out-dir", name};
        args.insert(args.end(), seed_args.begin(), seed_args.end());
        const RunResult run = run_batch_tool(dir_, args);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        // rfind with start position 0 can match only at the very beginning, so this is a "starts
        // with" test.
        EXPECT_EQ(run.out.rfind("GMM learn\n", 0), 0u) << "progress words come first";
        EXPECT_NE(run.out.find("coarse-to-fine: "), std::string::npos);
        // The comma and blank are part of the pattern so that a count such as 17 does not match.
        EXPECT_NE(run.out.find(", 7 cuts"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("single-scale: "), std::string::npos);
    }

    // The strokes run is the reference. A != comparison marks each differing pixel, so a count of
    // zero means identical masks. Requiring some foreground first keeps three blank masks from
    // passing as agreement.
    for (const char* mask_name : {"result_mask.png", "result_blur_mask.png"}) {
        const cv::Mat reference = read_output("strokes", mask_name);
        expect_binary(reference);
        EXPECT_GT(cv::countNonZero(reference), 0) << mask_name;
        for (const char* form : {"scribbles", "masks"}) {
            EXPECT_EQ(cv::countNonZero(read_output(form, mask_name) != reference), 0)
                << form << " " << mask_name;
        }
    }

    // Views and cut-outs agree with the masks.
    const cv::Mat src = read_output("strokes", "src.png");
    // at() takes the row first, so this is x = 55, y = 45. A foreground mark shows blue here and a
    // background mark red on the next line.
    EXPECT_EQ(src.at<cv::Vec3b>(45, 55), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(src.at<cv::Vec3b>(5, 50), cv::Vec3b(0, 0, 255));
    // The plain names belong to the single-scale method and the "blur" names to coarse-to-fine, as
    // the test with --method coarse shows.
    for (const auto& [view, mask, cut] :
         {std::tuple{"result.png", "result_mask.png", "cutout.png"},
          std::tuple{"result_blur.png", "result_blur_mask.png", "cutout_blur.png"}}) {
        const cv::Mat shown = read_output("strokes", view), labels = read_output("strokes", mask);
        const cv::Mat cutout = read_output("strokes", cut);
        ASSERT_EQ(cutout.type(), CV_8UC4);
        for (int y = 0; y < labels.rows; ++y) {
            for (int x = 0; x < labels.cols; ++x) {
                const cv::Vec3b in = scene_.image.at<cv::Vec3b>(y, x);
                const bool object = labels.at<uchar>(y, x) == 255;
                // Background is dimmed to a tenth per channel by integer division: 128 becomes 12
                // and 9 becomes 0. The comparison is exact, so rounding to 13 would fail.
                const cv::Vec3b expected =
                    object ? in : cv::Vec3b(in[0] / 10, in[1] / 10, in[2] / 10);
                ASSERT_EQ(shown.at<cv::Vec3b>(y, x), expected) << view << " at " << x << "," << y;
                const cv::Vec4b c = cutout.at<cv::Vec4b>(y, x);
                // The cut-out keeps the input colour even where it is fully transparent; only
                // alpha tells object from background.
                ASSERT_EQ(cv::Vec3b(c[0], c[1], c[2]), in);
                ASSERT_EQ(c[3], object ? 255 : 0);
            }
        }
    }
}

TEST_F(BatchTool, QuietRunWritesSummaryAndReportWithScores) {
    const RunResult run = run_batch_tool(
        dir_, {"scene.png", "--strokes", "strokes.txt", "--out-dir", "out", "--quiet",
               "--ground-truth", "truth.png", "--report", "report.json", "--method", "coarse"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("GMM learn"), std::string::npos) << "quiet: no progress words";
    // Without progress words the method's summary has to be the first thing printed.
    EXPECT_EQ(run.out.rfind("coarse-to-fine: ", 0), 0u) << run.out;
    const std::size_t iou = run.out.find("IoU ");
    // This must be fatal: npos + 4 would wrap round to 3, and the next line would parse unrelated
    // text. When found, iou + 4 skips "IoU " and stod stops at the first character that is not
    // part of the number.
    ASSERT_NE(iou, std::string::npos) << run.out;
    EXPECT_GE(std::stod(run.out.substr(iou + 4)), 0.9) << run.out;
    EXPECT_EQ(run.out.find("single-scale"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_.file("out/result_blur_mask.png")));
    EXPECT_FALSE(fs::exists(dir_.file("out/result_mask.png"))) << "single-scale did not run";
    const std::string report = read_file(dir_.file("report.json"));
    // These are searched as raw text, so they also fix the single blank after the colon. The
    // BatchReport tests parse the report instead.
    for (const char* field :
         {"\"width\": 120", "\"height\": 90", "\"cuts\": 7", "\"iou\": ", "\"error_rate_percent\"",
          "\"iterations\"", "\"pyramids\"", "\"max-flow\"", "\"foreground_seed_pixels\""}) {
        EXPECT_NE(report.find(field), std::string::npos) << field << " in " << report;
    }
}

// --method all adds the refined method's three outputs to the press's; a later run of the
// refined method alone into the same folder leaves its own set only (the set is replaced as a
// whole), and its report has the rounds.
TEST_F(BatchTool, RefinedMethodWritesItsOwnOutputsBesideThePress) {
    const std::vector<std::string> refined_files = {"result_refined.png", "result_refined_mask.png",
                                                    "cutout_refined.png"};
    const std::vector<std::string> press_files = {"result.png",           "result_mask.png",
                                                  "cutout.png",           "result_blur.png",
                                                  "result_blur_mask.png", "cutout_blur.png"};
    RunResult run =
        run_batch_tool(dir_, {"scene.png", "--strokes", "strokes.txt", "--out-dir", "out",
                              "--method", "all", "--quiet", "--ground-truth", "truth.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"coarse-to-fine: ", "single-scale: ", "refined: "}) {
        EXPECT_NE(run.out.find(name), std::string::npos) << name << " in " << run.out;
    }
    // All nine files must exist after this run, or their absence after the next run into the same
    // folder would prove nothing.
    for (const auto* files : {&refined_files, &press_files}) {
        for (const std::string& name : *files) EXPECT_TRUE(fs::exists(dir_.file("out/" + name)));
    }
    const cv::Mat refined_mask = read_output("out", "result_refined_mask.png");
    expect_binary(refined_mask);
    EXPECT_GT(test_support::intersection_over_union(refined_mask, scene_.truth), 0.9);
    const cv::Mat cutout = read_output("out", "cutout_refined.png");
    ASSERT_EQ(cutout.type(), CV_8UC4);
    std::vector<cv::Mat> channels;
    cv::split(cutout, channels);
    // The channels come out as blue, green, red, alpha, so index 3 is alpha, and it must equal the
    // 0 or 255 of the mask at each pixel.
    EXPECT_EQ(cv::countNonZero(channels[3] != refined_mask), 0);

    run = run_batch_tool(dir_, {"scene.png", "--strokes", "strokes.txt", "--out-dir", "out",
                                "--method", "refined", "--quiet", "--report", "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : refined_files) EXPECT_TRUE(fs::exists(dir_.file("out/" + name)));
    for (const std::string& name : press_files) EXPECT_FALSE(fs::exists(dir_.file("out/" + name)));
    const std::string report = read_file(dir_.file("report.json"));
    EXPECT_NE(report.find("\"method\": \"refined\""), std::string::npos) << report;
    // The "[{" in the pattern means the list holds at least one round; an empty list would not
    // match.
    EXPECT_NE(report.find("\"rounds\": [{\"changed_fraction\": "), std::string::npos) << report;

    run = run_batch_tool(
        dir_, {"scene.png", "--strokes", "strokes.txt", "--out-dir", "out", "--method", "best"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--method must be both, single, coarse, refined or all, not 'best'"),
              std::string::npos)
        << run.err;
}

TEST_F(BatchTool, SeedsWithoutAnySeedPixelAreRefused) {
    // Size and type fit the scene, so the only thing left to refuse is that no pixel is marked.
    const cv::Mat blank(scene_.image.size(), CV_8UC1, cv::Scalar(0));
    ASSERT_TRUE(cv::imwrite(dir_.file("blank.png"), blank));
    const RunResult run = run_batch_tool(dir_, {"scene.png", "--fg-mask", "blank.png", "--bg-mask",
                                                "blank.png", "--out-dir", "out", "--quiet"});
    EXPECT_EQ(run.status, 2);
    // The whole error stream is compared, so an additional line or warning would fail too.
    EXPECT_EQ(run.err,
              "strokecut-batch: the masks 'blank.png' and 'blank.png' hold no seed pixel; mark "
              "some foreground and some background\n");
    EXPECT_FALSE(fs::exists(dir_.file("out"))) << "nothing written";
}

// A JSON value of the report: just what a reader of the report needs (objects keep their
// order; numbers are doubles).
struct Json {
    // One struct serves all kinds, and only the field that goes with the kind is filled. A boolean
    // has no field of its own: number holds 1 for true and 0 for false.
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The member `key`; throws std::runtime_error when there is none.
    const Json& at(const std::string& key) const {
        // Searches in file order, so the first of two equal names wins. A value that is not an
        // object has no members, so asking it for a key throws as well.
        for (const auto& [name, value] : members) {
            if (name == key) return value;
        }
        throw std::runtime_error("no member '" + key + "'");
    }
};

// Parses `text` whole; throws std::runtime_error where it is not JSON.
class JsonParser {
  public:
    // Reads one value and then insists that only blanks follow: "{} " is accepted, "{} x" is not.
    static Json parse(const std::string& text) {
        JsonParser parser(text);
        Json value = parser.value();
        parser.skip_blanks();
        if (parser.at_ != text.size()) parser.fail("text after the value");
        return value;
    }

  private:
    explicit JsonParser(const std::string& text) : text_(text) {}

    // Reports the offset where reading stopped. As it never returns, callers need no return
    // statement after it.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(at_));
    }
    // The cast matters because isspace is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    void skip_blanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Consumes the character only if it comes next after blanks. Blanks stay skipped even when the
    // answer is false, which is harmless between tokens.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    // A backslash is dropped and the character after it is taken as it stands, so an escaped quote
    // does not end the string.
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '\\') ++at_;  // the report escapes only quotes and backslashes
            // The check is repeated because a text ending in a backslash has just moved the
            // position to the end. The missing closing quote is then reported by expect.
            if (at_ < text_.size()) out.push_back(text_[at_++]);
        }
        expect('"');
        return out;
    }
    // The first character that is not blank decides the kind. Arrays and objects call this method
    // again for their contents, so each nesting level is one level of recursion.
    Json value() {
        skip_blanks();
        Json json;
        if (at_ >= text_.size()) fail("no value");
        const char c = text_[at_];
        if (c == '{') {
            json.kind = Json::Kind::object;
            ++at_;
            // The empty object is handled first because the loop below needs at least one member.
            // For the same reason a comma before the closing brace is an error: a key must follow
            // it.
            if (take('}')) return json;
            do {
                // The key is read in a statement of its own because both calls advance the
                // position, and C++ does not fix the order in which function arguments are
                // evaluated.
                std::string key = string();
                expect(':');
                json.members.emplace_back(std::move(key), value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            json.kind = Json::Kind::array;
            ++at_;
            if (take(']')) return json;
            do {
                json.items.push_back(value());
            } while (take(','));
            expect(']');
        } else if (c == '"') {
            json.kind = Json::Kind::string;
            json.text = string();
        } else if (text_.compare(at_, 4, "null") == 0) {
            // Nothing else to set, since null is the default kind.
            at_ += 4;
        } else if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 5, "false") == 0) {
            json.kind = Json::Kind::boolean;
            json.number = c == 't';
            at_ += c == 't' ? 4 : 5;
        } else {
            json.kind = Json::Kind::number;
            std::size_t length = 0;
            try {
                // stod reports how many characters it used: for "0.25, " length becomes 4, and the
                // position moves on by that much. The limit of 32 avoids copying the rest of the
                // report for each number.
                json.number = std::stod(text_.substr(at_, 32), &length);
            } catch (const std::exception&) {
                // The position has not moved yet, so the message points at the start of the bad
                // value.
                fail("not a value");
            }
            at_ += length;
        }
        return json;
    }

    // Only a reference, so the text must outlive the parser; the parser itself lives no longer
    // than the call to parse.
    const std::string& text_;
    std::size_t at_ = 0;
};

// The methods of a report by name: their "seconds" and "stage_seconds".
struct ReportedMethod {
    double seconds = 0;
    // A list, not a map, so that a stage reported twice remains visible to the test that compares
    // names.
    std::vector<std::pair<std::string, double>> stages;
};

// Reduces the report to its timings. A missing key makes Json::at throw, which GoogleTest counts
// as a failure of the calling test. An entry repeating a method name would add its stages to the
// first one and replace its seconds.
std::map<std::string, ReportedMethod> reported_methods(const std::string& report_text) {
    const Json report = JsonParser::parse(report_text);
    std::map<std::string, ReportedMethod> methods;
    for (const Json& method : report.at("methods").items) {
        ReportedMethod& reported = methods[method.at("method").text];
        reported.seconds = method.at("seconds").number;
        for (const auto& [stage, seconds] : method.at("stage_seconds").members) {
            reported.stages.emplace_back(stage, seconds.number);
        }
    }
    return methods;
}

// Bundled photos are named through this prefix because the tool runs in a temporary directory,
// where paths relative to the sources would not resolve.
const std::string kSource = STROKECUT_SOURCE_DIR;

// Output names derive from the method: "coarse" writes to out_coarse and coarse.json, so several
// runs can share one directory.
RunResult run_with_report(const TempDir& dir, const std::string& image, const std::string& strokes,
                          const std::string& method) {
    return run_batch_tool(
        dir, {kSource + "/" + image, "--strokes", kSource + "/" + strokes, "--out-dir",
              "out_" + method, "--report", method + ".json", "--method", method, "--quiet"});
}

double stage_sum(const ReportedMethod& method) {
    double sum = 0;
    for (const auto& stage : method.stages) sum += stage.second;
    return sum;
}

TEST(BatchReport, EachMethodReportsTheTimeOfEveryStageItRan) {
    TempDir dir;
    const RunResult run =
        run_with_report(dir, "tests/robustness/data/banana_120x90.png",
                        "tests/robustness/data/banana_120x90_strokes.txt", "both");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, ReportedMethod> methods =
        reported_methods(read_file(dir.file("both.json")));
    ASSERT_EQ(methods.size(), 2u);
    // The report uses its own method names, not the option's words: "both" must yield these two
    // entries. Pyramids and priors occur only in coarse-to-fine.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"coarse-to-fine",
         {"pyramids", "samples", "fits", "graph building", "max-flow", "mask readout", "priors"}},
        {"single-scale", {"samples", "fits", "graph building", "max-flow", "mask readout"}}};
    for (const auto& [name, stages] : expected) {
        SCOPED_TRACE(name);
        const ReportedMethod& method = methods.at(name);
        std::vector<std::string> names;
        for (const auto& [stage, seconds] : method.stages) {
            names.push_back(stage);
            EXPECT_GT(seconds, 0.0) << stage;
        }
        // Both lists are sorted so that order does not matter, while a missing, additional or
        // repeated stage still makes them differ.
        std::sort(names.begin(), names.end());
        std::vector<std::string> wanted = stages;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(names, wanted) << "each stage once, and only those the method has";
        // The stretches lie within the method's time.
        EXPECT_LE(stage_sum(method), method.seconds);
    }
}

TEST(BatchReport, TheStagesCoverTheTimeOfEachMethod) {
    // On the bundled 640 x 480 photo, each method run alone: what no stage covers (events,
    // freeing the graph and the models) is well under 5 per cent of the method's time.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer freeing the graph alone takes about 5 per cent";
#endif
    TempDir dir;
    for (const char* method : {"coarse", "single"}) {
        SCOPED_TRACE(method);
        const RunResult run = run_with_report(dir, "INPUT_IMAGE/banana.jpg",
                                              "INPUT_IMAGE/banana_strokes.txt", method);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::map<std::string, ReportedMethod> methods =
            reported_methods(read_file(dir.file(std::string(method) + ".json")));
        // Makes begin() on the next line valid and certain to be the method just run.
        ASSERT_EQ(methods.size(), 1u);
        const ReportedMethod& reported = methods.begin()->second;
        const double sum = stage_sum(reported);
        EXPECT_LE(sum, reported.seconds);
        // For a method that took 2.0 s, the stages must add up to between 1.9 and 2.0 s.
        EXPECT_GE(sum, 0.95 * reported.seconds) << "stages " << sum << " s of " << reported.seconds;
    }
}

// The arguments leave out --out-dir, which the loop adds, and message_part need only occur
// somewhere in the error output.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* message_part;
};

TEST_F(BatchTool, BadInputsExitWithStatus2AndWriteNothing) {
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // any run.
    std::ofstream(dir_.file("text.jpg")) << "not an image\n";
    std::ofstream(dir_.file("bad_strokes.txt")) << "# ok\nfg 1,1\nfg 1,x\n";
    ASSERT_TRUE(cv::imwrite(dir_.file("small.png"), cv::Mat(10, 10, CV_8UC3, cv::Scalar(0))));
    ASSERT_TRUE(cv::imwrite(dir_.file("colour_mask.png"), scene_.image));
    std::ofstream(dir_.file("a_file")) << "x";
    const std::vector<ErrorCase> cases = {
        {"NoArguments", {}, "no IMAGE"},
        {"MissingImage",
         {"missing.png", "--strokes", "strokes.txt"},
         "cannot read image 'missing.png'"},
        {"TextAsImage", {"text.jpg", "--strokes", "strokes.txt"}, "cannot read image 'text.jpg'"},
        {"StrokesSyntax",
         {"scene.png", "--strokes", "bad_strokes.txt"},
         "bad_strokes.txt:3: bad point"},
        {"MissingStrokes", {"scene.png", "--strokes", "none.txt"}, "'none.txt'"},
        {"ScribblesSize",
         {"scene.png", "--scribbles", "small.png"},
         "scribbles 'small.png' is 10 x 10"},
        {"MaskType",
         {"scene.png", "--fg-mask", "colour_mask.png", "--bg-mask", "truth.png"},
         "'colour_mask.png' must be an 8-bit single-channel image"},
        {"TruthSize",
         {"scene.png", "--strokes", "strokes.txt", "--ground-truth", "small.png"},
         "'small.png'"},
        {"ReportOverImage",
         {"scene.png", "--strokes", "strokes.txt", "--report", "scene.png"},
         "would overwrite the input 'scene.png'"},
    };
    for (const ErrorCase& c : cases) {
        std::vector<std::string> args = c.args;
        // The case without arguments must stay empty; adding the option would turn it into a
        // different error.
        if (!args.empty()) args.insert(args.end(), {"--out-dir", "out"});
        const RunResult run = run_batch_tool(dir_, args);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_NE(run.err.find(c.message_part), std::string::npos) << c.name << ": " << run.err;
        // Exactly one newline: the error is a single complete line, with no usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        // The folder itself may have been created, but nothing may be in it. Existence is tested
        // first because is_empty throws for a missing path.
        EXPECT_TRUE(!fs::exists(dir_.file("out")) || fs::is_empty(dir_.file("out"))) << c.name;
    }
    // Kept outside the loop because it needs its own --out-dir, naming a regular file. The last
    // check confirms that the file's content is untouched.
    const RunResult file_dir =
        run_batch_tool(dir_, {"scene.png", "--strokes", "strokes.txt", "--out-dir", "a_file"});
    EXPECT_EQ(file_dir.status, 2);
    EXPECT_NE(file_dir.err.find("'a_file' exists and is not a directory"), std::string::npos);
    EXPECT_EQ(read_file(dir_.file("a_file")), "x");
}

}  // namespace
}  // namespace strokecut
