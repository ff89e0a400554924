// Command lines and outputs of the tools: strokecut-make-sample's options and failed writes,
// bench_press --help, strokecut-batch's option parsing, summary line and JSON strings, its
// progress bar on a terminal, and the strokes file's line limit with CRLF endings.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <streambuf>
#include <string_view>
#include <tuple>
#include <utility>

#include "child_process.h"
#include "strokecut/strokes_file.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/terminal_bar.h"

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

// The root of the source tree, set by the build, so the tests find their data from any working
// directory.
const std::string kSourceDir = STROKECUT_SOURCE_DIR;

using RunResult = test_support::ProgramRun;

// Runs `argv` in `working_dir`; its output is kept in a folder of its own.
RunResult run_program(const std::vector<std::string>& argv, const std::string& working_dir) {
    // The logs live outside the working directory, so listing that directory shows just what the
    // program wrote. They are deleted on return, by which time the result holds their text.
    const TempDir logs;
    return test_support::run_program(argv, working_dir, logs.file("out"), logs.file("err"));
}

// An empty part is found in any text, so a table entry with an empty expectation accepts whatever
// was printed.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lists names without descending into folders, and sorts them because a directory iterator gives
// no particular order.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether python3 reads each file as UTF-8 JSON; nullopt when there is no python3.
std::optional<bool> all_valid_json(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c",
                                     "import json, sys\n"
                                     "for path in sys.argv[1:]:\n"
                                     "    with open(path, encoding='utf-8') as file:\n"
                                     "        json.load(file)\n"};
    // The paths become the script's arguments, so one Python process checks them all and stops
    // with an error at the first bad file.
    argv.insert(argv.end(), paths.begin(), paths.end());
    const TempDir dir;
    const RunResult run = run_program(argv, dir.path());
    // env exits with 127 when it cannot find the command, which separates a missing python3 from
    // invalid JSON.
    if (run.status == 127) return std::nullopt;
    // When a file is invalid, this puts Python's error message into the test output.
    EXPECT_EQ(run.err, "");
    return run.status == 0;
}

// --- strokecut-make-sample -----------------------------------------------------------------

const std::string kMakeSample = STROKECUT_MAKE_SAMPLE_BINARY;
// Listed in the order in which the tool writes them; the test with the full disk expects the files
// before the failing one to be complete.
const char* const kSampleFiles[] = {"banana.jpg", "banana_gt.png", "banana_strokes.txt"};

TEST(MakeSample, HelpAndUsageErrorsWriteNothing) {
    // The arguments, the exit status they must give, and a fragment expected on each output
    // stream.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: strokecut-make-sample", ""},
        {{"-h", "out"}, 0, "usage: strokecut-make-sample", ""},
        {{"--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"out", "-x"}, 2, "", "unknown option '-x'"},
        {{"out", "more"}, 2, "", "unexpected 'more'"},
        {{""}, 2, "", "must not be empty"},
        {{"--folder"}, 2, "", "--folder needs a DIR"},
        {{"--folder", "--folder", "out"}, 2, "", "--folder given twice"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        // Several cases name this folder, so a tool that wrongly went ahead would have a place to
        // write and would be caught by the checks below.
        fs::create_directory(dir.file("out"));
        std::vector<std::string> argv = {kMakeSample};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = run_program(argv, dir.path());
        const std::string what = "args " + ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << what << ": " << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << what << ": " << run.err;
        if (c.status == 2) {
            // A usage error is exactly one line, so the message comes without the usage text.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what;
        }
        // Nothing may appear beside the prepared folder either, for instance a folder called
        // "more" or "-x".
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"}) << what;
        EXPECT_TRUE(fs::is_empty(dir.file("out"))) << what;
    }
}

TEST(MakeSample, WritesIntoAFolderWhoseNameStartsWithADash) {
    const TempDir dir;
    fs::create_directory(dir.file("-out"));
    // Without the double dash the folder name would be read as an unknown option.
    const RunResult run = run_program({kMakeSample, "--", "-out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : kSampleFiles) {
        EXPECT_GT(fs::file_size(dir.file("-out/") + name), 0u) << name;
    }
    std::vector<Stroke> strokes;
    std::string error;
    // A file of some size could still be malformed, so the strokes are read back as well.
    ASSERT_TRUE(read_strokes_file(dir.file("-out/banana_strokes.txt"), strokes, error)) << error;
    EXPECT_FALSE(strokes.empty());
}

// The photo folder the repository ships (samples/) is what --folder writes, byte for byte, and
// a folder run over its manifest segments every photo.
TEST(MakeSample, FolderIsTheShippedSamplesAndRunsAsAManifest) {
    const TempDir dir;
    const RunResult run = run_program({kMakeSample, "--folder", "set"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("set"))) {
        // The recursive listing also returns the folders themselves, which have no content to
        // compare.
        if (!entry.is_regular_file()) continue;
        // The path relative to the written folder is looked up under samples/, so the two trees
        // must have the same layout.
        const std::string name = fs::relative(entry.path(), dir.file("set")).string();
        written.push_back(name);
        const std::string shipped = kSourceDir + "/samples/" + name;
        if (entry.path().extension() == ".jpg") {
            // Another JPEG library build may round a little differently: the pixels, nearly.
            const cv::Mat made = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
            const cv::Mat kept = cv::imread(shipped, cv::IMREAD_COLOR);
            // cv::norm needs matrices of equal size, so a difference in size has to end the test
            // first.
            ASSERT_EQ(made.size(), kept.size()) << name;
            // The infinity norm is the largest difference in any channel of any pixel, here at
            // most 2 of 255 levels.
            EXPECT_LE(cv::norm(made, kept, cv::NORM_INF), 2) << name;
        } else {
            EXPECT_EQ(read_file(entry.path().string()), read_file(shipped))
                << name << " differs from the shipped one";
        }
    }
    // The loop visits just what was written and would not notice a missing file; the count does: 4
    // * 3 + 1 = 13.
    EXPECT_EQ(written.size(), 13u);  // four photos, their scribbles and masks, the manifest
    // The run uses the shipped manifest and masks, not the fresh copies, and a relative output
    // folder that lands in the temporary directory.
    const RunResult batch =
        run_program({STROKECUT_BATCH_BINARY, "--manifest", kSourceDir + "/samples/manifest.csv",
                     "--out-dir", "out", "--gt", kSourceDir + "/samples/gt", "--quiet"},
                    dir.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string summary = read_file(dir.file("out/summary.csv"));
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 5) << summary;
}

// Each output in turn on a full disk (a link to /dev/full), then a folder that is missing.
TEST(MakeSample, AFileThatCannotBeWrittenFailsNamingIt) {
    // Writing to this Linux device fails as if the disk were full, so the error can be produced
    // without filling one.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* full : kSampleFiles) {
        const TempDir dir;
        fs::create_directory(dir.file("out"));
        // The link sits where the tool will open its output, so that one file fails while its
        // neighbours go to the real disk. The check afterwards asks for the status of the link
        // itself, because following it would find the device, which still exists.
        fs::create_symlink("/dev/full", dir.file("out/") + full);
        const RunResult run = run_program({kMakeSample, "out"}, dir.path());
        EXPECT_EQ(run.status, 1) << full;
        EXPECT_TRUE(contains(
            run.err, "cannot write 'out/" + std::string(full) + "': No space left on device"))
            << run.err;
        // The failed file is not left behind; the ones before it are complete.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("out/") + full))) << full;
        for (const char* name : kSampleFiles) {
            // The files from the failing one onwards are not checked. The comparison goes through
            // string_view to compare the text and not the pointers.
            if (std::string_view(name) == full) break;
            EXPECT_GT(fs::file_size(dir.file("out/") + name), 0u) << name;
        }
    }
    // The parent folder does not exist, so the very first file in writing order is the one named
    // in the error.
    const TempDir dir;
    const RunResult run = run_program({kMakeSample, "missing/out"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "cannot write 'missing/out/banana.jpg'")) << run.err;
}

// --- bench_press ---------------------------------------------------------------------------

TEST(BenchPress, HelpPrintsUsageAndUnknownOptionsFail) {
#ifndef STROKECUT_BENCH_PRESS_BINARY
    GTEST_SKIP() << "built without the benchmarks";
#else
    const TempDir dir;
    for (const auto& [option, status] :
         std::vector<std::pair<std::string, int>>{{"--help", 0}, {"-h", 0}, {"--bogus", 2}}) {
        const RunResult run = run_program({STROKECUT_BENCH_PRESS_BINARY, option}, dir.path());
        EXPECT_EQ(run.status, status) << option;
        // Requested help belongs on standard output, whereas the usage shown after a bad option
        // goes to standard error.
        EXPECT_TRUE(contains(status == 0 ? run.out : run.err, "usage: bench_press")) << option;
    }
#endif
}

// --- strokecut-batch -----------------------------------------------------------------------

TEST(BatchCommandLine, NamesEachFaultyOption) {
    // A complete command line, so that whatever a case adds to it is the one fault to report.
    const std::vector<std::string> base = {"a.png", "--strokes", "s", "--out-dir", "o"};
    // The extra arguments are taken by value, and the base is inserted in front of them, so each
    // case gets a list of its own.
    const auto with = [&base](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    // Values may follow as the next word or after an equals sign, and mixing the two forms still
    // counts as giving an option twice. In the last case "--out-dir" comes after the double dash
    // and is therefore a second image name, not an option.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {with({"--bogus"}), "unknown option '--bogus'"},
        {with({"--bogus=1"}), "unknown option '--bogus'"},
        {with({"--bogus", "x"}), "unknown option '--bogus'"},
        {with({"-x"}), "unknown option '-x'"},
        {with({"--=x"}), "malformed option '--=x'"},
        {with({"---"}), "malformed option '---'"},
        {with({"--method"}), "--method needs a value"},
        {with({"--quiet=1"}), "--quiet takes no value"},
        {with({"--quiet="}), "--quiet takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--version=1"}, "--version takes no value"},
        {with({"--method", "single", "--method", "coarse"}), "--method given twice"},
        {with({"--method=single", "--method", "single"}), "--method given twice"},
        {with({"--quiet", "--quiet"}), "--quiet given twice"},
        {with({"--words=1"}), "--words takes no value"},
        {with({"--quiet", "--words"}), "--quiet and --words cannot be given together"},
        {with({"--fg-colour", "1,2,3", "--fg-colour=1,2,3"}), "--fg-colour given twice"},
        {with({"--out-dir", "p"}), "--out-dir given twice"},
        {{"--strokes", "s", "--", "a.png", "--out-dir", "o"}, "unexpected '--out-dir'"},
    };
    for (const auto& [args, error] : cases) {
        const batch::ParsedArguments parsed = batch::parse_batch_arguments(args);
        EXPECT_TRUE(contains(parsed.error, error))
            << ::testing::PrintToString(args) << ": '" << parsed.error << "'";
    }
}

TEST(BatchCommandLine, DoubleDashEndsTheOptions) {
    // Each of these would be read as options, or as the separator itself, if it stood before the
    // double dash.
    for (const std::string image : {"-name.png", "--help", "--", "--quiet=1"}) {
        const batch::ParsedArguments parsed =
            batch::parse_batch_arguments({"--strokes", "s", "--out-dir", "o", "--", image});
        EXPECT_TRUE(parsed.ok()) << image << ": " << parsed.error;
        EXPECT_EQ(parsed.options.image_path, image);
        // Either flag being set would mean that the image name had been taken for an option.
        EXPECT_FALSE(parsed.options.help || parsed.options.quiet) << image;
    }
}

// One cut is singular, while zero and the larger counts are plural. The scores appear only when
// there are some.
TEST(BatchSummaryLine, SaysCutForOneCut) {
    struct Case {
        int cuts;
        std::optional<batch::Scores> scores;
        std::string line;
    };
    // The error is already a percentage: 1.25 is printed as 1.25%, without scaling. The time
    // always shows three decimals, so 0.25 becomes 0.250.
    const std::vector<Case> cases = {
        {0, std::nullopt, "single-scale: 0.250 s, 0 cuts"},
        {1, std::nullopt, "single-scale: 0.250 s, 1 cut"},
        {2, std::nullopt, "single-scale: 0.250 s, 2 cuts"},
        {1, batch::Scores{0.5, 1.25}, "single-scale: 0.250 s, 1 cut, IoU 0.5000, error 1.25%"},
        {19, batch::Scores{1, 0}, "single-scale: 0.250 s, 19 cuts, IoU 1.0000, error 0.00%"},
    };
    for (const Case& c : cases) {
        batch::MethodOutcome outcome;
        outcome.name = "single-scale";
        outcome.record.seconds = 0.25;
        outcome.record.cuts = c.cuts;
        outcome.scores = c.scores;
        EXPECT_EQ(batch::summary_line(outcome), c.line);
    }
}

TEST(BatchReportJson, KeepsUtf8AndEscapesEveryOtherByte) {
    // Each pair is a raw path and its expected form inside the JSON quotes. A byte that is not
    // part of valid UTF-8 becomes the escape with the same number, so 0xFF turns into u00ff. Some
    // literals are split because a C++ hex escape takes in all hex digits that follow, and the "a"
    // of "anana" is one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.png", "plain.png"},
        {"caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x8D\x8C.png",
         "caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x8D\x8C.png"},
        {"b\xFF"
         "anana.png",
         "b\\u00ff"
         "anana.png"},
        {"\x80x", "\\u0080x"},                                 // a lone continuation byte
        {"\xC0\xAF", "\\u00c0\\u00af"},                        // an overlong '/'
        {"\xE0\x80\xAF", "\\u00e0\\u0080\\u00af"},             // an overlong '/' in three bytes
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},             // a surrogate
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
        {"\xF5x", "\\u00f5x"},
        {"x\xE6\x9D", "x\\u00e6\\u009d"},  // cut short at the end
        {"\xE6x\xC3", "\\u00e6x\\u00c3"},  // cut short by another character
        {"a\"b\\c\td\x7F", "a\\\"b\\\\c\\u0009d\x7F"},
    };
    const TempDir dir;
    std::vector<std::string> files;
    for (const auto& [path, literal] : cases) {
        batch::ReportInputs inputs;
        inputs.image_path = path;
        // Width comes first: 4 wide and 3 high.
        inputs.image_size = {4, 3};
        inputs.methods.push_back({"single-scale", {}, batch::Scores{0.5, 1}});
        const std::string json = batch::report_json(inputs);
        // The quotes and the comma are part of the search, so the whole value must match and not
        // just a piece of it.
        EXPECT_TRUE(contains(json, "\"image\": \"" + literal + "\",\n")) << json;
        files.push_back(dir.file("report" + std::to_string(files.size()) + ".json"));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Python opens it.
        std::ofstream(files.back(), std::ios::binary) << json;
    }
    // A second opinion from another parser on the whole document, since the search above looks at
    // one line of it.
    const std::optional<bool> valid = all_valid_json(files);
    if (!valid) GTEST_SKIP() << "no python3 to read the reports";
    EXPECT_TRUE(*valid);
}

// The real tool: an image whose name starts with '-' (after "--") and is not UTF-8.
TEST(BatchTool, ReadsADashImageAfterDoubleDashAndReportsItsNameAsJson) {
    const TempDir dir;
    // The byte 0xFF cannot occur in UTF-8, yet it is allowed in a Linux file name.
    const std::string image = "-b\xFF.png";
    fs::copy_file(kSourceDir + "/tests/robustness/data/banana_120x90.png", dir.file(image));
    const RunResult run =
        run_program({STROKECUT_BATCH_BINARY, "--strokes",
                     kSourceDir + "/tests/robustness/data/banana_120x90_strokes.txt", "--out-dir",
                     "out", "--report", "r.json", "--quiet", "--method", "single", "--", image},
                    dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "single-scale: ")) << run.out;
    const std::string report = read_file(dir.file("r.json"));
    // The shell-style separator is not part of the name, and the odd byte appears in its escaped
    // form.
    EXPECT_TRUE(contains(report, "\"image\": \"-b\\u00ff.png\"")) << report;
    const std::optional<bool> valid = all_valid_json({dir.file("r.json")});
    if (!valid) GTEST_SKIP() << "no python3 to read the report";
    EXPECT_TRUE(*valid);
}

// --- progress on a terminal ----------------------------------------------------------------

TEST(TerminalBar, LineShowsTheFractionAndTheStepWithinTheWidth) {
    // The bar has 20 cells and rounds down: 0.426 * 20 = 8.52 fills 8 cells, and 42.6 is shown as
    // 42%. Fractions outside 0 to 1 are clamped. At 30 columns the line may hold 29 characters,
    // which the bar, the percentage and the spaces use up, so nothing of the step remains.
    const std::vector<std::tuple<double, int, std::string>> cases = {
        {0, 80, "[....................]   0%  step"},
        {0.426, 80, "[########............]  42%  step"},
        {1, 80, "[####################] 100%  step"},
        {1.5, 80, "[####################] 100%  step"},
        {-1, 80, "[....................]   0%  step"},
        {0.5, 30, "[##########..........]  50%  "},  // cut to the width less one
    };
    for (const auto& [fraction, columns, line] : cases) {
        EXPECT_EQ(batch::TerminalBar::line(fraction, "step", columns), line) << fraction;
    }
}

// The program's output on a terminal (a pseudo-terminal of 100 columns), and its status.
std::pair<std::string, int> run_on_terminal(const std::vector<std::string>& argv,
                                            const std::string& working_dir) {
    // The size is handed to the new terminal, where the program can ask for it; the remaining
    // fields stay zero.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int terminal = -1;
    // Returns in both processes. The child has the pseudo-terminal as its standard input, output
    // and error; the parent holds the other end in `terminal`.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        // execv wants an array of pointers with a null at its end. They point into argv, which
        // stays alive until the new program replaces this one.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (chdir(working_dir.c_str()) == 0) execv(args[0], args.data());
        // Reached only if changing the directory or starting the program failed. _exit leaves at
        // once, so the child does not go on running the tests or flush buffers copied from the
        // parent.
        _exit(127);
    }
    std::string output;
    if (child < 0) return {output, -1};
    char buffer[4096];
    // read gives 0 at the end or, on Linux, -1 once the child's side is closed; both end the loop.
    ssize_t got = 0;
    while ((got = read(terminal, buffer, sizeof buffer)) > 0) output.append(buffer, got);
    close(terminal);
    int status = 0;
    // Waiting comes after the output has been drained: a child that fills the terminal's buffer
    // blocks until someone reads, and waiting first could then hang for good.
    waitpid(child, &status, 0);
    // A program ended by a signal has no exit code and is reported as -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// On a terminal a run shows a bar, not the words, and clears it before the summary; --words
// brings the words back. (Elsewhere the words come as before: the end-to-end tests.)
TEST(BatchTool, ShowsAProgressBarOnATerminalAndTheWordsWhenAsked) {
    const TempDir dir;
    // Three methods run here, so the bar has to pass from coarse-to-fine at 0% to refined.
    const std::vector<std::string> base = {
        STROKECUT_BATCH_BINARY,
        kSourceDir + "/tests/robustness/data/banana_120x90.png",
        "--strokes",
        kSourceDir + "/tests/robustness/data/banana_120x90_strokes.txt",
        "--out-dir",
        "out",
        "--method",
        "all"};
    const auto [bar_run, bar_status] = run_on_terminal(base, dir.path());
    ASSERT_EQ(bar_status, 0) << bar_run;
    // The carriage return takes the cursor back to the start of the line, so each update
    // overwrites the one before.
    EXPECT_TRUE(contains(bar_run, "\r[....................]   0%  coarse-to-fine: ")) << bar_run;
    EXPECT_TRUE(contains(bar_run, "%  refined: ")) << bar_run;
    EXPECT_FALSE(contains(bar_run, "GMM learn")) << bar_run;
    // The sequence after the carriage return erases to the end of the line, so no remains of a
    // longer bar show behind the summary.
    EXPECT_TRUE(contains(bar_run, "\r\033[Kcoarse-to-fine: ")) << "cleared before the summary";
    EXPECT_TRUE(contains(bar_run, "results in out")) << bar_run;

    std::vector<std::string> with_words = base;
    with_words.push_back("--words");
    const auto [words_run, words_status] = run_on_terminal(with_words, dir.path());
    ASSERT_EQ(words_status, 0) << words_run;
    // The terminal turns each newline into a carriage return and a newline, hence the ending.
    // Position 0 requires the words to be the very first output.
    EXPECT_EQ(words_run.rfind("GMM learn\r\n", 0), 0u) << words_run;
    // A percent sign with two spaces is what the bar prints before the step, so its absence means
    // that no bar was drawn.
    EXPECT_FALSE(contains(words_run, "%  ")) << words_run;
}

// A folder run on a terminal shows the photos running on a line of its own, cleared before each
// photo's line.
TEST(BatchTool, FolderRunOnATerminalShowsThePhotosRunning) {
    const TempDir dir;
    const auto [run, status] =
        run_on_terminal({STROKECUT_BATCH_BINARY, "--manifest", kSourceDir + "/samples/manifest.csv",
                         "--out-dir", "out", "--jobs", "2"},
                        dir.path());
    ASSERT_EQ(status, 0) << run;
    EXPECT_TRUE(contains(run, "\rstrokecut-batch: running: images/banana.jpg ")) << run;
    // With two jobs the photos may finish in any order, so the counter is checked but not which
    // photo it belongs to.
    EXPECT_TRUE(contains(run, "\r\033[Kstrokecut-batch: [1/4] ")) << run;
    EXPECT_TRUE(contains(run, "[4/4] ")) << run;
}

// --- strokes file line limit ---------------------------------------------------------------

// Input made as it is read: `head`, then `blanks` spaces, then `tail`; so that a line of the
// largest length needs no copy of it here.
class PaddedText : public std::streambuf {
  public:
    PaddedText(std::string head, std::size_t blanks, std::string tail)
        : head_(std::move(head)), blanks_(blanks), tail_(std::move(tail)) {}

  protected:
    // The stream calls this when its current characters are used up. Each call serves one piece,
    // in the order head, blanks in chunks, tail, and then reports the end.
    int_type underflow() override {
        constexpr std::size_t kChunk = 1 << 16;
        if (!head_.empty()) {
            // exchange hands over the text and leaves the source empty, so the next call moves on
            // to the following part. An empty head or tail is skipped.
            chunk_ = std::exchange(head_, "");
        } else if (blanks_ > 0) {
            // With 100000 blanks the first call serves 65536 and the next 34464, so memory use
            // stays at one chunk.
            chunk_.assign(std::min(blanks_, kChunk), ' ');
            blanks_ -= chunk_.size();
        } else if (!tail_.empty()) {
            chunk_ = std::exchange(tail_, "");
        } else {
            return traits_type::eof();
        }
        // The stream reads straight from chunk_, so the pointers must be set anew after each
        // refill, which may have moved the storage.
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        // The conversion keeps a byte such as 0xFF from being mistaken for the end of the input.
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    std::string head_;
    // Blanks still to be served, counting down to 0.
    std::size_t blanks_;
    std::string tail_;
    // Holds the characters being read and must stay unchanged until the next call of underflow.
    std::string chunk_;
};

TEST(StrokesLineLimit, DoesNotCountTheLineEnding) {
    constexpr std::string_view kStroke = "fg 1,2";
    // The length covers the stroke and its padding but not the line ending.
    struct Case {
        std::size_t length;  // of the first line's text
        std::string after;   // its ending and what follows
        int strokes;         // 0: refused on line 1
    };
    // One CR directly before the newline, or at the very end of the input, belongs to the ending.
    // With two CRs before the newline the first one counts as text, which takes a line of the
    // largest length one over the limit.
    const std::vector<Case> cases = {
        {kMaxLineLength, "\nbg 3,4\n", 2}, {kMaxLineLength, "\r\nbg 3,4\r\n", 2},
        {kMaxLineLength, "\r", 1},  // a last line ending in CR
        {kMaxLineLength, "", 1},           {kMaxLineLength + 1, "\n", 0},
        {kMaxLineLength + 1, "\r\n", 0},   {kMaxLineLength, "\r\r\n", 0},  // the first CR is text
        {kMaxLineLength, "\rbg 3,4\n", 0},  // a CR inside the line is text
    };
    for (const Case& c : cases) {
        // The stroke has 6 characters, so padding with length - 6 blanks gives a line of exactly
        // the wanted length.
        PaddedText text(std::string(kStroke), c.length - kStroke.size(), c.after);
        // The stream does not own the buffer, which therefore has to be declared first and outlive
        // it.
        std::istream in(&text);
        const StrokesParse parse = parse_strokes(in);
        const std::string what =
            std::to_string(c.length) + " + " + ::testing::PrintToString(c.after);
        if (c.strokes == 0) {
            EXPECT_EQ(parse.error_line, 1) << what;
            EXPECT_TRUE(contains(parse.error, "line longer than")) << what << ": " << parse.error;
        } else {
            EXPECT_TRUE(parse.ok()) << what << ": " << parse.error;
            EXPECT_EQ(parse.strokes.size(), std::size_t(c.strokes)) << what;
        }
    }
}

TEST(StrokesLineLimit, ReadsAFileWithALongestCrlfLine) {
    const TempDir dir;
    const std::string path = dir.file("long.txt");
    {
        // Binary mode keeps the line endings as written. The enclosing block closes the file
        // before its size is taken.
        std::ofstream out(path, std::ios::binary);
        const std::string blanks(1 << 16, ' ');
        out << "fg 1,2";
        // The 6 characters already written count towards the limit. The last round writes whatever
        // is left, which may be less than a full block.
        for (std::size_t left = kMaxLineLength - 6; left > 0;) {
            const std::size_t n = std::min(left, blanks.size());
            out.write(blanks.data(), std::streamsize(n));
            left -= n;
        }
        out << "\r\nbg 3,4\r\n";
        ASSERT_TRUE(out.good());
    }
    // The 10 extra bytes are the first CRLF, 2, and the second line with its own ending, 6 + 2. A
    // match confirms that the first line has the largest allowed length.
    ASSERT_EQ(fs::file_size(path), kMaxLineLength + 10);
    std::vector<Stroke> strokes;
    std::string error;
    ASSERT_TRUE(read_strokes_file(path, strokes, error)) << error;
    EXPECT_EQ(strokes, (std::vector<Stroke>{{true, {{1, 2}}}, {false, {{3, 4}}}}));
}

}  // namespace
}  // namespace strokecut
