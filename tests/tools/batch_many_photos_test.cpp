// strokecut-batch over many photos, run as a program: manifest and folder runs with good and
// bad rows, the summary and the exit status, resuming after kills at random moments, shards and
// their merged summary, and the CPU budget of --jobs. Photo runs are seen through the test hook
// STROKECUT_BATCH_PHOTO_LOG ("start DIR threads T pid P" and "commit DIR" lines).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "child_process.h"
#include "common/thread_pool.h"
#include "strokecut/app_state.h"
#include "strokecut/seed_painting.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"
#include "tools/batch/csv.h"
#include "tools/batch/folder_run.h"
#include "tools/batch/thread_budget.h"

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::contains;
using test_support::lines_of;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

// Drives the batch program from outside: a test lays out photos and seeds in a temporary folder,
// starts the binary as a child process, and judges it by exit status, messages, summary files and
// output folders. The fixture hands the program a log path through the environment and reads the
// log back to count photo runs, find their process ids or measure how many overlap. That log grows
// over the runs of one test, so counts are cumulative until the test deletes it. Only the time
// estimate is tested by a direct call.
const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kData = std::string(STROKECUT_SOURCE_DIR) + "/tests/robustness/data";
// The images of a run with both methods; a run limited to the single method has no
// result_blur.png. The report is not in the list because it carries timings, which differ between
// runs and would spoil the byte comparisons.
const std::vector<std::string> kImageOutputs = {
    "src.png",    "result.png",           "result_blur.png", "result_mask.png",
    "cutout.png", "result_blur_mask.png", "cutout_blur.png"};

// "p0", "p1", ...
std::string photo_name(int i) {
    std::string name = "p";
    name += std::to_string(i);
    return name;
}

// The summary's rows as column name -> value, in file order.
std::vector<std::map<std::string, std::string>> summary_rows(const std::string& path) {
    // Record 0 is the header and gives the keys, so the result has one map fewer than the file has
    // records. A file with only a header gives no rows.
    std::vector<batch::CsvRecord> records;
    EXPECT_EQ(batch::parse_csv(read_file(path), records), "") << path;
    std::vector<std::map<std::string, std::string>> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        std::map<std::string, std::string> row;
        for (std::size_t c = 0; c < records[0].fields.size(); ++c) {
            // The checked access makes a record shorter than the header throw and fail the test,
            // where plain indexing would read past its end.
            row[records[0].fields[c]] = records[r].fields.at(c);
        }
        rows.push_back(row);
    }
    return rows;
}

// Hidden temporaries of the tool (".NAME.strokecut-XXXXXX"), anywhere below `dir`; the run
// lock files stay by design.
std::vector<std::string> leftovers(const std::string& dir) {
    // The directory must exist: this form of the iterator throws when it cannot open it.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The done marker has to be excluded by its full name, since ".strokecut-done" also
        // contains the text that identifies a temporary. Lock files are told by their ending,
        // because a name may stand before it, as in ".summary.strokecut-lock".
        if (contains(name, ".strokecut-") && !name.ends_with(".strokecut-lock") &&
            name != ".strokecut-done") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Gives each test its own temporary folder, a log path and the banana picture with its strokes.
// The program runs with the temporary folder as its working directory, so manifests and options
// may use relative paths such as "photos/good.png" while the checks use the absolute members.
class ManyPhotos : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running. Only the photo folder is created; the
    // output folder is left to the program, and the test of bad options relies on its absence to
    // show that nothing was written.
    void SetUp() override {
        banana_ = cv::imread(kData + "/banana_120x90.png", cv::IMREAD_COLOR);
        ASSERT_FALSE(banana_.empty());
        std::string error;
        ASSERT_TRUE(read_strokes_file(kData + "/banana_120x90_strokes.txt", banana_strokes_, error))
            << error;
        fs::create_directories(photos_);
    }

    // Photo NAME.png (even `variant`: the banana, odd: a red disc) with its strokes NAME.txt.
    void add_photo(const std::string& folder, const std::string& name, int variant) {
        // A failed assertion in this helper returns from the helper alone and marks the test as
        // failed; the calling test goes on.
        fs::create_directories(folder);
        const test_support::Scene disc = test_support::red_disc_scene();
        const cv::Mat& image = variant % 2 == 0 ? banana_ : disc.image;
        ASSERT_TRUE(cv::imwrite(folder + "/" + name + ".png", image));
        std::ofstream strokes(folder + "/" + name + ".txt");
        write_strokes(strokes, variant % 2 == 0 ? banana_strokes_ : disc.strokes);
    }

    // Photo NAME.png, the banana scaled `zoom` times with its strokes NAME.txt: a photo whose run
    // lasts long enough to be signalled while it works.
    void add_large_photo(const std::string& folder, const std::string& name, int zoom) {
        // The strokes are scaled with the picture so that they still mark the same parts of it.
        // With a zoom of 8 the 120 x 90 banana becomes 960 x 720, which is 64 times the pixels,
        // and a stroke point at (10, 5) moves to (80, 40).
        fs::create_directories(folder);
        cv::Mat image;
        cv::resize(banana_, image, {}, zoom, zoom, cv::INTER_LINEAR);
        ASSERT_TRUE(cv::imwrite(folder + "/" + name + ".png", image));
        std::vector<Stroke> strokes = banana_strokes_;
        for (Stroke& stroke : strokes) {
            stroke.radius *= zoom;
            for (StrokePoint& point : stroke.points) point = {point.x * zoom, point.y * zoom};
        }
        std::ofstream file(folder + "/" + name + ".txt");
        write_strokes(file, strokes);
    }

    // Scribbles of the banana's strokes in the default colours.
    cv::Mat banana_scribbles() {
        // Replays the strokes in an application session and colours the resulting seed masks.
        // OpenCV orders channels blue, green, red, so foreground becomes blue and background red,
        // and pixels without a seed stay black. Background is painted last and would win where the
        // masks overlap.
        AppState painted;
        start_session(painted, banana_);
        replay_strokes(painted, banana_strokes_);
        cv::Mat scribbles(banana_.size(), CV_8UC3, cv::Scalar(0, 0, 0));
        scribbles.setTo(cv::Scalar(255, 0, 0), painted.fg_seeds);
        scribbles.setTo(cv::Scalar(0, 0, 255), painted.bg_seeds);
        return scribbles;
    }

    // The batch tool with `args`, started through `wrapper` (a program and its arguments).
    ProgramRun batch(std::vector<std::string> args, const std::vector<std::string>& wrapper = {}) {
        // Each insertion goes to the front, so the command is built from its end: the binary
        // first, then the wrapper before it, then env with the log variable before both. With
        // taskset the result reads env, the variable, taskset, "-c", the CPU list, the binary, the
        // arguments. The wrapper and the program both inherit the variable.
        args.insert(args.begin(), kBatch);
        args.insert(args.begin(), wrapper.begin(), wrapper.end());
        args.insert(args.begin(), {"/usr/bin/env", "STROKECUT_BATCH_PHOTO_LOG=" + log_});
        return test_support::run_program(args, dir_.path(), dir_.file("stdout"),
                                         dir_.file("stderr"));
    }

    // The log lines of the photo runs, split into their words.
    std::vector<std::vector<std::string>> photo_log() {
        // For a start line the words are: 0 the kind, 1 the folder, 3 the thread count, 5 the
        // process id. Splitting at white space keeps these positions only while the folder's path
        // has no blank in it.
        std::vector<std::vector<std::string>> events;
        for (const std::string& line : lines_of(read_file(log_))) {
            std::istringstream words(line);
            std::vector<std::string> event;
            for (std::string word; words >> word;) event.push_back(word);
            events.push_back(event);
        }
        return events;
    }

    // The folder is compared as text, so it must be spelled as the log has it; callers pass the
    // absolute output path. A comparison that holds adds 1. Every log line must have at least two
    // words, as the indexing is unchecked.
    int count_events(const std::string& kind, const std::string& out_dir) {
        int count = 0;
        for (const auto& event : photo_log()) count += event[0] == kind && event[1] == out_dir;
        return count;
    }

    // The image outputs of a single-photo run of `image` with `strokes`.
    std::map<std::string, std::string> single_run(const std::string& image,
                                                  const std::string& strokes) {
        // The running number gives each reference run a new folder, so two of them in one test
        // cannot mix their files. The command does not set the log variable, which keeps these
        // runs out of the counts taken from the log.
        const std::string out = dir_.file("single-" + std::to_string(single_runs_++));
        const ProgramRun run = test_support::run_program(
            {kBatch, image, "--strokes", strokes, "--out-dir", out, "--quiet"}, dir_.path(),
            dir_.file("single.out"), dir_.file("single.err"));
        EXPECT_EQ(run.status, 0) << run.err;
        return image_outputs(out);
    }

    // Holds the whole contents by file name, so comparing two such maps compares every image byte
    // for byte.
    static std::map<std::string, std::string> image_outputs(const std::string& out) {
        std::map<std::string, std::string> files;
        for (const std::string& name : kImageOutputs) files[name] = read_file(out + "/" + name);
        return files;
    }

    // Must stay ahead of the three paths below: members are initialised in the order of
    // declaration, and each path is computed from this one.
    TempDir dir_;
    const std::string photos_ = dir_.file("photos");
    const std::string out_ = dir_.file("out");
    const std::string log_ = dir_.file("photo.log");
    cv::Mat banana_;
    std::vector<Stroke> banana_strokes_;
    int single_runs_ = 0;
};

// Six rows, three of which fail for different reasons: an unreadable image, strokes without a
// seed, and scribbles of the wrong size. The good rows around them must still finish, and the exit
// status 1 tells that some photo failed.
TEST_F(ManyPhotos, ManifestRunRecordsEachRowAndGoesOnPastFailures) {
    add_photo(photos_, "good", 0);
    add_photo(photos_, "disc", 1);
    ASSERT_TRUE(cv::imwrite(photos_ + "/scribbled.png", banana_));
    ASSERT_TRUE(cv::imwrite(photos_ + "/scribbles.png", banana_scribbles()));
    cv::Mat small;
    // Half the photo's size in each direction, to provoke the size error. Nearest-neighbour
    // sampling keeps the pure seed colours; interpolation would blend them at the edges.
    cv::resize(banana_scribbles(), small, cv::Size(60, 45), 0, 0, cv::INTER_NEAREST);
    ASSERT_TRUE(cv::imwrite(photos_ + "/small_scribbles.png", small));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program is started.
    std::ofstream(photos_ + "/empty.txt") << "# no strokes\n";
    // Ground truth for the good photo only: the others score without it or fail first.
    const std::string gt = dir_.file("gt");
    fs::create_directories(gt);
    const cv::Mat full = cv::imread(
        std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana_gt.png", cv::IMREAD_GRAYSCALE);
    cv::Mat truth;
    cv::resize(full, truth, banana_.size(), 0, 0, cv::INTER_AREA);
    // Averaging while shrinking leaves grey values along the border of the object. The threshold
    // makes the mask two-valued again: 127 becomes 0 and 128 becomes 255.
    cv::threshold(truth, truth, 127, 255, cv::THRESH_BINARY);
    ASSERT_TRUE(cv::imwrite(gt + "/good.png", truth));
    ASSERT_TRUE(cv::imwrite(gt + "/scribbled.png", truth));
    ASSERT_TRUE(cv::imwrite(gt + "/disc.png", test_support::red_disc_scene().truth));
    ASSERT_TRUE(cv::imwrite(gt + "/other.png", truth));
    ASSERT_TRUE(cv::imwrite(gt + "/bad.png", truth));
    // One string in adjacent pieces, with CRLF line ends, a quoted field and empty cells. Rows
    // with an empty out column take the image's stem as their folder, so photos/good.png writes
    // into "good"; the rows that reuse good.png therefore name another folder.
    std::ofstream(dir_.file("list.csv")) << "image,strokes,scribbles,out\r\n"
                                            "photos/good.png,photos/good.txt,,\r\n"
                                            "photos/missing.png,photos/good.txt,,\r\n"
                                            "photos/good.png,photos/empty.txt,,bad\r\n"
                                            "\"photos/scribbled.png\",,photos/scribbles.png,\r\n"
                                            "photos/good.png,,photos/small_scribbles.png,other\r\n"
                                            "photos/disc.png,photos/disc.txt,,nested/disc\r\n";
    const ProgramRun run =
        batch({"--manifest", "list.csv", "--out-dir", "out", "--gt", "gt", "--jobs", "2"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "summary in out/summary.csv and .json\n");

    const auto rows = summary_rows(out_ + "/summary.csv");
    ASSERT_EQ(rows.size(), 6u);
    struct Expected {
        std::string out, status, error;
    };
    // In manifest order, which the summary must keep although two jobs work at once. The error is
    // matched as a part of the recorded text; for "other" the file name is enough here, and its
    // sizes are checked after the loop.
    const std::vector<Expected> expected = {
        {"good", "ok", ""},
        {"missing", "failed", "cannot read image '" + photos_ + "/missing.png'"},
        {"bad", "failed", "the seeds in '" + photos_ + "/empty.txt' hold no seed pixel"},
        {"scribbled", "ok", ""},
        {"other", "failed", "small_scribbles.png"},
        {"nested/disc", "ok", ""}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.at("index"), std::to_string(i));
        EXPECT_EQ(row.at("out"), expected[i].out);
        EXPECT_EQ(row.at("status"), expected[i].status) << row.at("error");
        EXPECT_TRUE(contains(row.at("error"), expected[i].error)) << row.at("error");
        const bool ok = expected[i].status == "ok";
        // A failed photo must not leave even an empty folder behind, so the folder exists exactly
        // when the status is ok.
        EXPECT_EQ(fs::exists(out_ + "/" + expected[i].out), ok) << expected[i].out;
        for (const char* column : {"coarse_to_fine_seconds", "single_scale_iou"}) {
            // Time and score are filled for ok rows and empty for failed ones, so a failure cannot
            // be mistaken for a measured zero.
            EXPECT_EQ(row.at(column).empty(), !ok) << column << " of " << expected[i].out;
        }
        if (ok) {
            EXPECT_GT(std::stod(row.at("single_scale_iou")), 0.8) << expected[i].out;
        } else {  // standard error names each failed photo with its error
            EXPECT_TRUE(contains(run.err, "'" + row.at("photo") + "' failed: " + row.at("error")))
                << run.err;
        }
    }
    EXPECT_TRUE(contains(rows[4].at("error"), "is 60 x 45 but the image is 120 x 90"))
        << rows[4].at("error");
    const std::string json = read_file(out_ + "/summary.json");
    EXPECT_TRUE(contains(json, "\"photos\": 6,\n  \"ok\": 3,\n  \"skipped\": 0,\n  \"failed\": 3"))
        << json;
    EXPECT_TRUE(contains(json, "\"out\": \"nested/disc\", \"status\": \"ok\"")) << json;
    // A manifest run gives each photo exactly the outputs of its own single run.
    EXPECT_EQ(image_outputs(out_ + "/good"),
              single_run(photos_ + "/good.png", photos_ + "/good.txt"));
    EXPECT_EQ(image_outputs(out_ + "/nested/disc"),
              single_run(photos_ + "/disc.png", photos_ + "/disc.txt"));
    EXPECT_TRUE(leftovers(out_).empty());
}

// Runs the same pictures twice, first with the seeds beside them and then with the seeds moved to
// a folder of their own. Photos are listed by name, which fixes the rows as a, b, lonely in both
// runs.
TEST_F(ManyPhotos, FolderRunFindsSeedsBesideThePhotosOrInASeedsFolder) {
    add_photo(photos_, "a", 0);                             // a.png + a.txt
    ASSERT_TRUE(cv::imwrite(photos_ + "/b.jpg", banana_));  // b.jpg + b.png
    // With no b.txt present, this PNG is read as the scribbles of b.jpg and not as a photo. Hence
    // three rows below, although four visible images lie in the folder.
    ASSERT_TRUE(cv::imwrite(photos_ + "/b.png", banana_scribbles()));
    ASSERT_TRUE(cv::imwrite(photos_ + "/lonely.png", banana_));  // no seeds
    std::ofstream(photos_ + "/.hidden.png") << "ignored";
    ProgramRun run = batch({"--folder", photos_, "--out-dir", out_, "--quiet"});
    EXPECT_EQ(run.status, 1) << run.err;
    auto rows = summary_rows(out_ + "/summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("photo") + " " + rows[0].at("status"), "a.png ok");
    EXPECT_EQ(rows[1].at("photo") + " " + rows[1].at("status"), "b.jpg ok");
    EXPECT_EQ(rows[2].at("photo") + " " + rows[2].at("status"), "lonely.png failed");
    EXPECT_EQ(rows[2].at("error"),
              "no seeds: neither '" + photos_ + "/lonely.txt' nor '" + photos_ + "/lonely.png'");
    // --quiet leaves only the failure on standard error.
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;

    // Seeds in their own folder: every file of the photo folder is a photo.
    const std::string seeds = dir_.file("seeds");
    fs::create_directories(seeds);
    // lonely.png is the same picture as a.png, so giving it a copy of a's strokes must reproduce
    // a's earlier images; the last check of the test compares the two. Removing a.txt afterwards
    // turns a.png into the photo without seeds.
    fs::copy_file(photos_ + "/a.txt", seeds + "/lonely.txt");
    fs::remove(photos_ + "/a.txt");
    // The scribbles have to leave the photo folder, because with --seeds each image there counts
    // as a photo.
    fs::rename(photos_ + "/b.png", seeds + "/b.png");
    run = batch({"--folder", photos_, "--seeds", seeds, "--out-dir", dir_.file("out2")});
    EXPECT_EQ(run.status, 1) << run.err;
    rows = summary_rows(dir_.file("out2/summary.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("status"), "failed");  // a.png's strokes are gone
    EXPECT_EQ(rows[1].at("status"), "ok");
    EXPECT_EQ(rows[2].at("status"), "ok");
    // The photo without seeds counts among the photos, and its line says it failed.
    EXPECT_TRUE(contains(run.err, "strokecut-batch: [1/3] a.png failed")) << run.err;
    EXPECT_TRUE(contains(run.err, "strokecut-batch: [3/3] ")) << run.err;
    EXPECT_EQ(image_outputs(dir_.file("out2/lonely")), image_outputs(out_ + "/a"));
}

// Every case must be refused before any work starts: status 2, a single line on standard error
// that names the cause, and no output folder. Status 1 is kept for runs that started and had
// something fail.
TEST_F(ManyPhotos, ABadManifestOrOptionIsOneLineWithStatusTwoAndChangesNothing) {
    add_photo(photos_, "p", 0);
    ASSERT_TRUE(cv::imwrite(photos_ + "/p.jpg", banana_));
    struct Case {
        std::string manifest;  // written to list.csv; "" for none
        std::vector<std::string> args;
        std::string error;
    };
    const std::string list = dir_.file("list.csv");
    const std::vector<Case> cases = {
        {"image,strokes\nphotos/p.png\n", {}, "manifest '" + list + "', row 1 (line 2): 1 fields"},
        {"image,strokes,colour\n", {}, "line 1: unknown column 'colour'"},
        {"image,out\nphotos/p.png,x\n",
         {},
         "needs the columns image and strokes, scribbles or box"},
        {"image,strokes,scribbles\na.png,a.txt,a.png\n", {}, "row 1 (line 2): give exactly one"},
        {"image,strokes,box\na.png,,\n",
         {},
         "row 1 (line 2): give one of strokes and scribbles, or a box"},
        {"image,box\na.png,\"1,2,3\"\n", {}, "row 1 (line 2): box '1,2,3' is not X,Y,W,H"},
        {"image,strokes,out\na.png,a.txt,../up\n", {}, "row 1 (line 2): out '../up' must be"},
        {"image,strokes,out\na.png,a.txt,summary.csv\n", {}, "out 'summary.csv' must be"},
        {"image,strokes,out\na.png,a.txt,x\nb.png,b.txt,x\n",
         {},
         "row 1 and row 2 both write into 'x'"},
        {"image,strokes,out\na.png,a.txt,x\nb.png,b.txt,x/y\n", {}, "one inside the other"},
        {"image,strokes\n\"a.png,a.txt\n", {}, "line 2: a quoted field is not closed"},
        {"image,strokes\n", {}, "lists no photo"},
        // Control bytes: a NUL would cut the path short, an escape would reach the terminal.
        {std::string("image,strokes\nphotos/p.png\0x.png,p.txt\n", 39),
         {},
         "row 1 (line 2): image holds the control byte 0x00 at byte 13"},
        {"image,strokes,out\na.png,a.txt,x\x1b[2J\n",
         {},
         "row 1 (line 2): out holds the control byte 0x1B at byte 2"},
        {std::string("\xFF\xFEi\0m\0a\0g\0e\0\n\0", 14), {}, "is UTF-16 text; a manifest is UTF-8"},
        {"", {}, "cannot read manifest '" + list + "'"},
        {"image,strokes\na,b\n", {"--jobs", "0"}, "--jobs needs a whole number"},
        {"image,strokes\na,b\n", {"--shard", "2/2"}, "--shard needs K/N"},
        {"image,strokes\na,b\n", {"--shard=1"}, "--shard needs K/N"},
        {"image,strokes\na,b\n", {"--seeds", "s"}, "--seeds goes with --folder"},
        {"image,strokes\na,b\n", {"--folder", "photos"}, "give one of --manifest, --folder"},
        {"image,strokes\na,b\n", {"--strokes", "b"}, "unknown option '--strokes'"},
    };
    for (const Case& c : cases) {
        fs::remove(list);
        // An empty manifest text means that no file is written. The list of the previous case was
        // removed just before, so the program then meets a path that does not exist.
        if (!c.manifest.empty()) std::ofstream(list) << c.manifest;
        std::vector<std::string> args = {"--manifest", list, "--out-dir", out_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = batch(args);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        // The offending byte is reported by its number and must not be copied raw into the
        // message.
        EXPECT_EQ(run.err.find('\0'), std::string::npos) << c.error;
        EXPECT_TRUE(contains(run.err, c.error)) << c.error << "\n" << run.err;
        EXPECT_FALSE(fs::exists(out_)) << c.error;
    }
    // Here p.txt exists next to p.jpg and p.png, and the pair is refused because both would claim
    // the same output stem. In the folder test b.png could serve as scribbles since b.jpg had no
    // strokes file.
    const ProgramRun run = batch({"--folder", photos_, "--out-dir", out_});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "strokecut-batch: photos 'p.jpg' and 'p.png' share the stem 'p'; rename "
              "all but one\n");
    const ProgramRun no_out = batch({"--folder", photos_});
    EXPECT_EQ(no_out.status, 2);
    EXPECT_TRUE(contains(no_out.err, "--out-dir DIR is required")) << no_out.err;
}

// A summary that cannot be written is said so (and the run fails), not announced; a symbolic
// link inside --out-dir cannot lead a photo's folder out of it.
TEST_F(ManyPhotos, AnUnwrittenSummaryIsSaidAndLinksCannotLeadOutOfTheOutDir) {
    add_photo(photos_, "p0", 0);
    std::ofstream(dir_.file("list.csv")) << "image,strokes,out\nphotos/p0.png,photos/p0.txt,p0\n";
    const std::vector<std::string> args = {"--manifest", "list.csv", "--out-dir", out_};
    ASSERT_EQ(batch(args).status, 0);
    fs::remove(out_ + "/summary.csv");
    // A file cannot be renamed over a directory, and the entry inside keeps a plain remove from
    // clearing the way. The photo itself is already done, so the summary is the only thing left to
    // go wrong.
    fs::create_directories(out_ + "/summary.csv/blocked");
    ProgramRun run = batch(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(contains(run.out, "summary in")) << run.out;
    EXPECT_TRUE(contains(run.err, "the summary was not written (")) << run.err;
    // Only the CSV was taken away; summary.json from the first run is still there, and the message
    // must say that it is stale.
    EXPECT_TRUE(contains(run.err, "is an earlier run's")) << run.err;
    fs::remove_all(out_ + "/summary.csv");

    TempDir elsewhere;
    // The path "sub/x" has no ".." and looks harmless as text, so the refusal depends on resolving
    // the link. The target folder must still be empty afterwards, which shows that the check comes
    // before any writing.
    fs::create_directory_symlink(elsewhere.path(), out_ + "/sub");
    std::ofstream(dir_.file("list.csv"))
        << "image,strokes,out\nphotos/p0.png,photos/p0.txt,sub/x\n";
    run = batch(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err,
                         "row 1 writes into 'sub/x', which a symbolic link leads out of "
                         "--out-dir"))
        << run.err;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A name with a line break keeps its progress line whole; a summary field that a spreadsheet
// would take for a formula starts with an apostrophe, which merging reads back.
TEST_F(ManyPhotos, NamesStayOnTheirLineAndOutOfSpreadsheetFormulas) {
    add_photo(photos_, "=1+2\nx", 0);
    // A single shard still writes its summary as a numbered part, summary.0-of-1.csv, which gives
    // the merge below something to read.
    const ProgramRun run = batch({"--folder", photos_, "--out-dir", out_, "--shard", "0/1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "] =1+2\\nx.png ok in ")) << run.err;
    const auto rows = summary_rows(out_ + "/summary.0-of-1.csv");
    ASSERT_EQ(rows.size(), 1u);
    // The summary keeps the real line break inside a quoted field, whereas the progress line above
    // shows it as a backslash and an n.
    EXPECT_EQ(rows[0].at("photo"), "'=1+2\nx.png");
    EXPECT_EQ(rows[0].at("out"), "'=1+2\nx");
    ASSERT_EQ(batch({"--merge-summaries", out_}).status, 0);
    // Equality after the merge means that the apostrophe was neither lost nor doubled on the way
    // through reading and writing.
    EXPECT_EQ(summary_rows(out_ + "/summary.csv"), rows);
}

// Follows the number of commits per folder through a series of runs into the same output. For p0
// the count goes 1 after the first run, still 1 when only p1's strokes change, 2 with another
// method, 2 when that is repeated, and 3 with --force.
TEST_F(ManyPhotos, ADoneFolderIsSkippedUntilAnInputOrOptionChangesOrForce) {
    for (int i = 0; i < 3; ++i) add_photo(photos_, photo_name(i), i);
    const std::vector<std::string> args = {"--folder", photos_, "--out-dir", out_};
    ASSERT_EQ(batch(args).status, 0);
    // Kept for the comparison below: a photo that ran again would hardly take exactly the same
    // time, so equal seconds show that the figures were carried over.
    const auto first_rows = summary_rows(out_ + "/summary.csv");
    ProgramRun run = batch(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "3 of 3 photos done by an earlier run, skipped")) << run.err;
    const auto rows = summary_rows(out_ + "/summary.csv");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].at("status"), "skipped");
        // The figures come from the photo's report.
        EXPECT_EQ(rows[i].at("coarse_to_fine_seconds"), first_rows[i].at("coarse_to_fine_seconds"));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count_events("start", out_ + "/p" + std::to_string(i)), 1);
    }
    // A touched strokes file, another method, and --force: the photos concerned run again.
    fs::last_write_time(photos_ + "/p1.txt",
                        fs::last_write_time(photos_ + "/p1.txt") + std::chrono::seconds(1));
    // The strokes file has the same content as before and only a newer time, which must be enough
    // to run p1 again while p0 is left alone.
    ASSERT_EQ(batch(args).status, 0);
    EXPECT_EQ(count_events("commit", out_ + "/p0"), 1);
    EXPECT_EQ(count_events("commit", out_ + "/p1"), 2);
    std::vector<std::string> single = args;
    single.insert(single.end(), {"--method", "single"});
    ASSERT_EQ(batch(single).status, 0);
    EXPECT_EQ(count_events("commit", out_ + "/p0"), 2);
    // The folder is replaced as a whole: the image of the method no longer asked for must not
    // survive from the earlier run.
    EXPECT_FALSE(fs::exists(out_ + "/p0/result_blur.png"));
    ASSERT_EQ(batch(single).status, 0);
    EXPECT_EQ(count_events("commit", out_ + "/p0"), 2);
    single.push_back("--force");
    ASSERT_EQ(batch(single).status, 0);
    EXPECT_EQ(count_events("commit", out_ + "/p0"), 3);
    // A single-photo run into the folder removes the marker, so the folder run redoes it.
    ASSERT_EQ(test_support::run_program({kBatch, photos_ + "/p2.png", "--strokes",
                                         photos_ + "/p2.txt", "--out-dir", out_ + "/p2"},
                                        dir_.path(), dir_.file("o"), dir_.file("e"))
                  .status,
              0);
    EXPECT_FALSE(fs::exists(out_ + "/p2/.strokecut-done"));
    ASSERT_EQ(batch(args).status, 0);
    EXPECT_TRUE(fs::exists(out_ + "/p2/.strokecut-done"));
}

// For each signal and delay, starts a run in an empty output folder, interrupts it, checks what it
// left, and then runs the same command to the end. Whatever the moment, each photo must be
// committed once over both runs.
TEST_F(ManyPhotos, KilledAtAnyMomentAndResumedEachPhotoIsDoneOnceAndComplete) {
    constexpr int kPhotos = 3;
    std::map<std::string, std::map<std::string, std::string>> reference;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = photo_name(i);
        add_photo(photos_, name, i);
        // Photo 2 is the same picture as photo 0, since its variant is even too, so two references
        // cover both kinds of input.
        if (i < 2)
            reference[name] =
                single_run(photos_ + "/" + name + ".png", photos_ + "/" + name + ".txt");
    }
    struct KillPoint {
        int signal;
        std::chrono::milliseconds after;
    };
    // The fixed seed yields the same three extra delays, between 0 and 999 ms, in every execution
    // of the test, so a failure can be repeated with the same delays.
    std::mt19937 random(20261222);
    std::vector<KillPoint> points = {{SIGKILL, 0ms}, {SIGTERM, 300ms}, {SIGINT, 700ms}};
    for (int i = 0; i < 3; ++i) {
        points.push_back({SIGKILL, std::chrono::milliseconds(random() % 1000)});
    }
    for (const KillPoint& point : points) {
        const std::string what = std::string(strsignal(point.signal)) + " after " +
                                 std::to_string(point.after.count()) + " ms";
        fs::remove_all(out_);
        fs::remove(log_);
        const std::vector<std::string> args = {"/usr/bin/env",
                                               "STROKECUT_BATCH_PHOTO_LOG=" + log_,
                                               kBatch,
                                               "--folder",
                                               photos_,
                                               "--out-dir",
                                               out_,
                                               "--jobs",
                                               "2",
                                               "--threads",
                                               "1"};
        {
            ChildProcess first(args, dir_.path(), "", dir_.file("o1"), dir_.file("e1"));
            std::this_thread::sleep_for(point.after);
            // env replaces itself with the batch program and keeps the process id, so the signal
            // reaches the program and not a parent in between.
            kill(first.pid(), point.signal);
            const std::optional<int> status = first.wait(20s);
            ASSERT_TRUE(status.has_value()) << what;
            // A fast run may be over before the signal comes and then ends with 0. Otherwise the
            // status is 128 plus the signal: 137 for SIGKILL, 143 for SIGTERM, 130 for SIGINT.
            if (*status != 0) {
                EXPECT_EQ(*status, 128 + point.signal) << what;
            }
        }
        // Once the killed run's photo runs have ended (they hold its lock), every photo folder
        // there is is complete, with its marker.
        if (fs::exists(out_)) {
            // Opened without O_CREAT, so an existing output folder must already have its lock
            // file. The exclusive flock blocks until the last process holding the lock has let go,
            // which keeps the checks below from looking at a folder still being written.
            const int lock = open((out_ + "/.summary.strokecut-lock").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(lock, 0) << what;
            ASSERT_EQ(flock(lock, LOCK_EX), 0) << what;
            // Closing gives the lock back; held any longer, it would keep the resumed run waiting.
            close(lock);
            for (const auto& entry : fs::directory_iterator(out_)) {
                // Names with a leading dot may be temporaries that a killed process could not
                // remove. They are allowed at this point and must be gone after the resumed run.
                if (!entry.is_directory() || entry.path().filename().string().starts_with('.')) {
                    continue;
                }
                EXPECT_TRUE(fs::exists(entry.path() / ".strokecut-done")) << what << entry.path();
                for (const std::string& name : kImageOutputs) {
                    EXPECT_TRUE(fs::exists(entry.path() / name)) << what << entry.path() << name;
                }
            }
        }
        // The resumed run waits for photo runs of the killed one that are still ending.
        const ProgramRun resumed =
            test_support::run_program(args, dir_.path(), dir_.file("o2"), dir_.file("e2"));
        ASSERT_EQ(resumed.status, 0) << what << ": " << resumed.err;
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = photo_name(i);
            // The log was not cleared between the two runs, so this counts both. Commits are
            // counted and not starts, because a photo cut off in its work is rightly started a
            // second time.
            EXPECT_EQ(count_events("commit", out_ + "/" + name), 1) << what << ": " << name;
            EXPECT_TRUE(fs::exists(out_ + "/" + name + "/.strokecut-done")) << what;
            if (reference.contains(name)) {
                EXPECT_EQ(image_outputs(out_ + "/" + name), reference[name]) << what;
            }
        }
        for (const auto& row : summary_rows(out_ + "/summary.csv")) {
            EXPECT_TRUE(row.at("status") == "ok" || row.at("status") == "skipped") << what;
        }
        EXPECT_EQ(leftovers(out_), std::vector<std::string>()) << what;
    }
}

// Here the signal goes to the process of one photo, not to the batch program. The program must
// record that photo, finish the other two and exit with 1; a second run then completes the one
// that is missing.
TEST_F(ManyPhotos, APhotoRunKilledOnItsOwnIsThatPhotosFailureAndTheRunGoesOn) {
    // The first photo is large enough that its run is still at work when the signal comes.
    add_large_photo(photos_, photo_name(0), 8);
    for (int i = 1; i < 3; ++i) add_photo(photos_, photo_name(i), i);
    const std::vector<std::string> args = {"/usr/bin/env", "STROKECUT_BATCH_PHOTO_LOG=" + log_,
                                           kBatch,         "--folder",
                                           photos_,        "--out-dir",
                                           out_,           "--quiet"};
    struct Case {
        int signal;
        std::string status, error;
    };
    // The two signals are told apart in the summary: SIGKILL counts as a failure with an
    // explanation, SIGTERM as a stop without an error text.
    const std::vector<Case> cases = {
        {SIGKILL, "failed", "the photo run ended by signal 9 (Killed), perhaps for want of memory"},
        {SIGTERM, "stopped", ""}};
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::remove(log_);
        ChildProcess run(args, dir_.path(), "", dir_.file("o"), dir_.file("e"));
        ASSERT_TRUE(test_support::wait_for_text(log_, "start " + out_ + "/p0 threads"));
        // The wait above ensures that p0's start line is in the log. Word 5 of that line is the
        // process id of the photo run.
        kill(std::stoi(photo_log().at(0).at(5)), c.signal);
        EXPECT_EQ(run.wait(60s), 1) << c.status;
        const auto rows = summary_rows(out_ + "/summary.csv");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].at("status"), c.status);
        EXPECT_EQ(rows[0].at("error"), c.error);
        EXPECT_EQ(rows[1].at("status") + rows[2].at("status"), "okok");
        EXPECT_FALSE(fs::exists(out_ + "/p0"));
        EXPECT_EQ(
            test_support::run_program(args, dir_.path(), dir_.file("o"), dir_.file("e")).status, 0);
        // One commit over both runs: the interrupted run must not have logged any for p0, and the
        // second run does the photo once.
        EXPECT_EQ(count_events("commit", out_ + "/p0"), 1);
        EXPECT_EQ(leftovers(out_), std::vector<std::string>());
    }
}

// With four jobs, one large photo still running and nothing waiting, the time left is that
// photo's, not a quarter of it; with many small photos waiting, they share the jobs.
TEST(TimeLeft, IsWhatTheLongestRunningPhotoNeedsOrTheWorkSharedByTheJobs) {
    constexpr double kPerPixel = 1e-6;  // a megapixel a second
    // Each tuple holds the waiting pixels, the running photos as pixels and seconds already spent,
    // the jobs, and the expected seconds. The expectation is the larger of the longest remainder
    // and the shared total. First case: 30 - 1 = 29 s beats 29 / 4 = 7.25 s. Third case: (8 + 1) /
    // 4 = 2.25 s beats the running photo's 1 s. In the fourth, 1 - 5 is negative and becomes 0.
    const std::vector<std::tuple<double, std::vector<batch::RunningPhoto>, int, double>> cases = {
        {0, {{30e6, 1}}, 4, 29},              // one large photo, 1 s into its 30
        {0, {{30e6, 1}, {1e6, 0.5}}, 4, 29},  // and a small one nearly done
        {8e6, {{1e6, 0}}, 4, 9.0 / 4},        // small photos waiting: shared by the jobs
        {0, {{1e6, 5}}, 2, 0},                // a photo slower than the rate: not below 0
        {4e6, {}, 1, 4},
    };
    for (const auto& [waiting, running, jobs, seconds] : cases) {
        EXPECT_DOUBLE_EQ(batch::estimated_seconds_left(kPerPixel, waiting, running, jobs), seconds)
            << waiting << " waiting, " << running.size() << " running, " << jobs << " jobs";
    }
}

// Runs two of three shards, sees the merge name the one that is absent, adds it, and merges again.
// The shards write into one output folder and differ only in their summary part.
TEST_F(ManyPhotos, ShardsCoverTheListOnceAndTheirSummariesMerge) {
    constexpr int kPhotos = 5;
    std::ofstream manifest(dir_.file("list.csv"));
    manifest << "image,strokes\n";
    for (int i = 0; i < kPhotos; ++i) {
        add_photo(photos_, photo_name(i), i);
        manifest << "photos/p" << i << ".png,photos/p" << i << ".txt\n";
    }
    // The stream stays in scope for the whole test, so without this the last rows could still sit
    // in its buffer when the program reads the list.
    manifest.close();
    for (const char* shard : {"0/3", "2/3"}) {
        EXPECT_EQ(batch({"--manifest", "list.csv", "--out-dir", out_, "--shard", shard}).status, 0);
    }
    ProgramRun merged = batch({"--merge-summaries", out_});
    EXPECT_EQ(merged.status, 1);
    EXPECT_TRUE(contains(merged.err, "no summary part of shard 1 of 3")) << merged.err;
    EXPECT_EQ(batch({"--manifest", "list.csv", "--out-dir", out_, "--shard", "1/3"}).status, 0);
    // Parts past their count, or whose numbers overflow, are refused by name.
    for (const char* stray :
         {"summary.7-of-3.csv", "summary.4294967297-of-3.csv", "summary.0-of-4294967299.csv"}) {
        // Each stray name would pass for a valid part if its numbers were cut to 32 bits:
        // 4294967297 is 2^32 + 1 and would become shard 1, and 4294967299 is 2^32 + 3 and would
        // become a count of 3. The file is removed after each check, or the next merge would be
        // refused on its account.
        fs::copy_file(out_ + "/summary.0-of-3.csv", out_ + "/" + stray);
        merged = batch({"--merge-summaries", out_});
        EXPECT_EQ(merged.status, 2) << stray;
        EXPECT_TRUE(contains(merged.err, std::string(stray) + "' is no shard K of N"))
            << merged.err;
        fs::remove(out_ + "/" + stray);
    }
    merged = batch({"--merge-summaries", out_});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, "summary in " + out_ + "/summary.csv and .json\n");
    const auto rows = summary_rows(out_ + "/summary.csv");
    ASSERT_EQ(rows.size(), std::size_t{kPhotos});
    for (int i = 0; i < kPhotos; ++i) {
        EXPECT_EQ(rows[i].at("index"), std::to_string(i));
        EXPECT_EQ(rows[i].at("status"), "ok");
        EXPECT_EQ(count_events("start", out_ + "/p" + std::to_string(i)), 1);
    }
    const auto part = summary_rows(out_ + "/summary.1-of-3.csv");
    ASSERT_EQ(part.size(), 2u);
    // Shard 1 of 3 holds the photos whose index leaves 1 when divided by 3, here 1 and 4, joined
    // as text to "14". The index is the position in the whole list, which lets the merge restore
    // the order.
    EXPECT_EQ(part[0].at("index") + part[1].at("index"), "14");
}

// Two of the CPUs this process may run on, as a taskset list ("4,5").
std::string two_cpus() {
    // Reads the affinity mask instead of assuming CPUs 0 and 1, which a confined process may not
    // be allowed to use. If only one CPU is allowed, the list has a single entry; the caller skips
    // its test in that case.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::string list;
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        // The count is raised while it is tested, so the first CPU gets no comma and the second
        // does.
        if (found++ > 0) list += ',';
        list += std::to_string(cpu);
    }
    return list;
}

TEST_F(ManyPhotos, JobsStayWithinTheCpusTheProcessMayUse) {
    if (access("/usr/bin/taskset", X_OK) != 0 || usable_cores() < 2) {
        GTEST_SKIP() << "needs taskset and two CPUs";
    }
    for (int i = 0; i < 4; ++i) add_photo(photos_, photo_name(i), i);
    struct Case {
        std::vector<std::string> options;
        int most_at_once;
        std::string threads;
        std::string note;
    };
    // All with two CPUs. Four jobs of one thread are held to two at once, with a note. Two jobs
    // get 2 / 2 = 1 thread each and need no note. Five threads are cut to 2, which leaves room for
    // one photo at a time.
    const std::vector<Case> cases = {
        {{"--jobs", "4", "--threads", "1"}, 2, "1", "4 photos at 1 thread each need 4 CPUs"},
        {{"--jobs", "2"}, 2, "1", ""},
        {{"--threads", "5"}, 1, "2", "--threads 5 is more than this process may use"},
    };
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.options);
        fs::remove_all(out_);
        fs::remove(log_);
        std::vector<std::string> args = {"--folder", photos_, "--out-dir", out_};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // taskset narrows the CPU mask and then starts the program, and the photo runs inherit the
        // mask from it.
        const ProgramRun run = batch(args, {"/usr/bin/taskset", "-c", two_cpus()});
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_EQ(contains(run.err, "note: "), !c.note.empty()) << what << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.note)) << what << ": " << run.err;
        // Walks the log in order, adding 1 at a start and taking 1 off at a commit; the highest
        // value reached is the number of photos that overlapped.
        int at_once = 0, most = 0;
        for (const auto& event : photo_log()) {
            if (event[0] == "start") {
                most = std::max(most, ++at_once);
                EXPECT_EQ(event.at(3), c.threads) << what;
            } else {
                --at_once;
            }
        }
        // Only an upper bound, since short photos may end before the next one starts and never
        // overlap.
        EXPECT_LE(most, c.most_at_once) << what;
        // Four starts and four commits; a lost log line would make the overlap count meaningless.
        EXPECT_EQ(photo_log().size(), 8u) << what;
    }
}

}  // namespace
}  // namespace strokecut
