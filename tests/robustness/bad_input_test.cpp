// Bad input of every kind, fed to both executables: each case must end with its documented exit
// status, one line on standard error naming the file and the problem, and no output (or, for
// legal oddities, complete output), never with a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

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

const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kGui = STROKECUT_GUI_BINARY;

// Names matter to check_outputs: the three containing "blur" are not expected from a run with the
// single method, and those ending in "_mask.png" must hold only 0 and 255.
const std::vector<std::string> kOutputs = {
    "src.png",    "result.png",     "result_blur.png", "result_mask.png", "result_blur_mask.png",
    "cutout.png", "cutout_blur.png"};

#if defined(__SANITIZE_ADDRESS__)
// Decides how the out-of-memory test limits allocation: a sanitized program reserves far more
// address space than it uses, so ulimit -v cannot be applied to it.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

using RunResult = test_support::ProgramRun;

// Runs a program with `dir` as its directory, which the relative file names in the cases rely on.
// Each run reuses the same stdout.txt and stderr.txt, so a caller compares runs through the
// returned results, not through these files.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& argv) {
    return test_support::run_program(argv, dir.path(), dir.file("stdout.txt"),
                                     dir.file("stderr.txt"), 180s);
}

// Counts newline characters, so a message without its final newline counts as zero lines and fails
// the one-line checks.
int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Binary mode keeps carriage returns and arbitrary bytes exactly as given. The temporary stream
// closes at the end of the statement, so the file is complete before a child process opens it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Appends one PNG chunk: the data length, the four-character type, the data and a checksum. `type`
// must have at least four characters. Empty data is fine: IEND comes out as 12 bytes, 4 for the
// length 0, 4 for the type and 4 for the checksum.
void append_chunk(std::string& png, const char* type, const std::string& data) {
    // PNG stores integers with the most significant byte first: 30000 is 0x7530 and is written as
    // 00 00 75 30.
    auto be32 = [&png](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char((v >> shift) & 0xFF));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    // Type and data are joined first because the checksum covers both, but not the length written
    // before them.
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A valid black RGB PNG of the given size, compressed row by row so that no image of that
// size is ever held in memory.
std::string black_png(int width, int height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (std::uint32_t v : {std::uint32_t(width), std::uint32_t(height)}) {
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(char((v >> shift) & 0xFF));
    }
    // The explicit length 5 is needed: built from the bare literal, the string would end at the
    // first zero byte and keep only two of the five bytes.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    append_chunk(png, "IHDR", header);
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    // A row is one filter byte followed by three bytes per pixel, so a width of 30000 gives 90001
    // bytes. All zeros means filter type none and black pixels, which lets every row share this
    // buffer.
    std::vector<unsigned char> row(1 + 3 * static_cast<std::size_t>(width), 0);
    std::vector<unsigned char> buffer(1 << 16);
    std::string compressed;
    // Runs height + 1 times: one pass per row, then a last pass without input that only finishes
    // the compressed stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = last ? nullptr : row.data();
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A completely filled buffer may mean that more output is pending, so deflate is called
        // again until it leaves room. Only then has it consumed the whole row or, in the last
        // pass, ended the stream; stopping earlier would lose data.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<char*>(buffer.data()),
                              buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    append_chunk(png, "IDAT", compressed);
    append_chunk(png, "IEND", "");
    return png;
}

// The files every case picks from, written once for the whole test program.
class BadInput : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, and the tests share the directory it fills, so
    // they must not change these files. The assertion in write_image leaves only that lambda:
    // after a failed write the remaining files are still made.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const test_support::Scene scene = test_support::red_disc_scene();
        auto file = [](const std::string& name) { return dir_->file(name); };
        auto write_image = [&](const std::string& name, const cv::Mat& image) {
            ASSERT_TRUE(cv::imwrite(file(name), image)) << name;
        };
        write_image("scene.png", scene.image);
        std::ofstream strokes(file("strokes.txt"));
        write_strokes(strokes, scene.strokes);
        strokes.close();

        // Images.
        fs::create_directory(file("a_directory"));
        write_text(file("empty.png"), "");
        write_text(file("text.jpg"), "this is not a picture\n");
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", scene.image, jpeg);
        // Keeps the first half of the JPEG, so the file still starts like a real picture.
        // whole.jpg holds the same bytes uncut and must be accepted, which ties the refusal to the
        // cut alone.
        write_text(file("truncated.jpg"),
                   std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
        write_text(file("whole.jpg"), std::string(jpeg.begin(), jpeg.end()));
        // A PNG whose compressed data is damaged: the decoder's own complaint must not show.
        std::vector<unsigned char> png;
        cv::imencode(".png", scene.image, png);
        // XOR with a non-zero value changes each of the 64 bytes, while the file's length and its
        // beginning stay intact.
        for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] ^= 0x5A;
        write_text(file("damaged.png"), std::string(png.begin(), png.end()));
        cv::Mat grey, deep, alpha;
        cv::cvtColor(scene.image, grey, cv::COLOR_BGR2GRAY);
        // The factor 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535, and any v
        // gets v in both its high and its low byte.
        scene.image.convertTo(deep, CV_16UC3, 257);
        cv::cvtColor(scene.image, alpha, cv::COLOR_BGR2BGRA);
        write_image("grey.png", grey);
        write_image("deep.png", deep);
        write_image("alpha.png", alpha);
        // The sizes 60 and 61 differ by a single row and column, yet the expected warnings count 6
        // and 4 outside points: this pins the border, since a coordinate of 60 is outside the
        // first image and inside the second.
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 50), cv::Size(50, 1),
                                    cv::Size(60, 60), cv::Size(61, 61)}) {
            cv::Mat resized;
            cv::resize(scene.image, resized, size);
            write_image(std::to_string(size.width) + "x" + std::to_string(size.height) + ".png",
                        resized);
        }

        // Strokes files.
        write_text(file("syntax.txt"), "# ok\nfg 1,1\n\nbg 2,2 3\n");
        write_text(file("unknown_word.txt"), "fg 1,1\nxx 1,1\n");
        write_text(file("no_points.txt"), "bg\n");
        write_text(file("outside.txt"), "fg 100000,100000 200000,5\nbg -5000,-7 -1,-900000\n");
        // Uses the extreme 32-bit values, which are still legal. Subtracting one end of this
        // stroke from the other does not fit in 32 bits.
        write_text(file("int_edges.txt"), "fg -2147483648,2147483647 2147483647,-2147483648\n");
        // One above the largest 32-bit integer, and on the second line, so that the reported line
        // number is tested as well. too_small.txt goes one below the smallest.
        write_text(file("too_big.txt"), "fg 1,1\nfg 2147483648,1\n");
        write_text(file("too_small.txt"), "bg -2147483649,0\n");
        write_text(file("nan.txt"), "fg nan,3\n");
        // Builds a single background line of at least ten million characters by repeating two
        // valid points. The foreground line written before it is needed because a run without both
        // kinds of seed is refused.
        std::string long_points = "bg";
        while (long_points.size() < 10'000'000) long_points += " 5,5 115,85";
        write_text(file("long_points.txt"), "fg 50,45 70,45\n" + long_points + "\n");
        write_text(file("long_token.txt"), "fg 1," + std::string(10'000'000, '7') + "\n");
        std::string binary;
        // The multiplier is odd, so every 256 consecutive values of i produce each byte value
        // exactly once; the 4096 bytes hold each value 16 times, including zero bytes and
        // newlines.
        for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
        write_text(file("binary.txt"), "\xEF\xBB\xBF" + std::string(binary));
        std::string crlf;
        // Writes each stroke separately, drops the last character, which is taken to be the
        // newline, and appends a carriage return and newline instead.
        for (const Stroke& stroke : scene.strokes) {
            std::ostringstream line;
            write_strokes(line, {stroke});
            crlf += line.str().substr(0, line.str().size() - 1) + "\r\n";
        }
        write_text(file("crlf.txt"), "# CRLF\r\n" + crlf);
        write_text(file("empty_strokes.txt"), "");
        // The literal is split after the byte order mark because a hex escape takes as many hex
        // digits as follow: joined, the f of "fg" would become part of the last escape.
        write_text(file("byte_order_mark.txt"),
                   "\xEF\xBB\xBF"
                   "fg 50,45 70,45\nbg 5,5 115,5\n");

        // Scribbles and masks.
        cv::Mat scribbles = scene.image.clone();
        // Colours are in BGR order, so this is a pure blue line across the middle, and the
        // rectangle near the border is pure red.
        cv::line(scribbles, {50, 45}, {70, 45}, cv::Scalar(255, 0, 0), 3);
        cv::rectangle(scribbles, {5, 5}, {115, 85}, cv::Scalar(0, 0, 255), 2);
        write_image("scribbles.png", scribbles);
        cv::Mat scribbles_small, scribbles_deep, scribbles_alpha, scribbles_grey;
        // Nearest-neighbour sampling copies pixels instead of blending them, so the marks keep
        // their pure colours and the size is the only thing wrong with this file.
        cv::resize(scribbles, scribbles_small, {60, 45}, 0, 0, cv::INTER_NEAREST);
        scribbles.convertTo(scribbles_deep, CV_16UC3, 257);
        cv::cvtColor(scribbles, scribbles_alpha, cv::COLOR_BGR2BGRA);
        // Once grey, the marks have no colour left to tell them apart, so this readable file of
        // the right size must fail in the seed check and not while being read.
        cv::cvtColor(scribbles, scribbles_grey, cv::COLOR_BGR2GRAY);
        write_image("scribbles_small.png", scribbles_small);
        write_image("scribbles_deep.png", scribbles_deep);
        write_image("scribbles_alpha.png", scribbles_alpha);
        write_image("scribbles_grey.png", scribbles_grey);
        // The constructor takes rows before columns: 90 rows of 120 columns match the 120 x 90
        // scene.
        cv::Mat fg(90, 120, CV_8UC1, cv::Scalar(0)), bg(90, 120, CV_8UC1, cv::Scalar(0));
        cv::circle(fg, {60, 45}, 8, cv::Scalar(255), cv::FILLED);
        cv::rectangle(bg, {3, 3}, {116, 86}, cv::Scalar(255), 2);
        write_image("fg.png", fg);
        write_image("bg.png", bg);
        cv::Mat fg_small, fg_deep, fg_alpha;
        // One row more than the scene, the smallest mismatch in height, so a check that looked
        // only at the width would miss it.
        cv::resize(fg, fg_small, {120, 91});
        // Keeps one channel and changes only the depth, while fg_alpha keeps 8 bits and changes
        // only the channel count; each file breaks one half of the mask rule.
        fg.convertTo(fg_deep, CV_16UC1, 257);
        cv::cvtColor(fg, fg_alpha, cv::COLOR_GRAY2BGRA);
        write_image("fg_small.png", fg_small);
        write_image("fg_deep.png", fg_deep);
        write_image("fg_alpha.png", fg_alpha);
        write_image("zero.png", cv::Mat(90, 120, CV_8UC1, cv::Scalar(0)));

        // Output obstacles.
        write_text(file("a_file"), "x");
        // Puts a directory where the program wants to write a file. The other output names in
        // "blocked" stay free, so a program that wrote its files before checking them all would
        // leave some there.
        fs::create_directories(file("blocked/result_mask.png"));
        fs::create_directory(file("read_only"));
        // Allows listing and entering but not creating entries. TearDownTestSuite takes this back.
        chmod(file("read_only").c_str(), 0555);
    }

    // The two huge images take seconds to write; only the tests that read them make them.
    static void write_huge_images() {
        // The TIFF is written after the PNG, so its presence shows that both were attempted. This
        // makes the call cheap for the second test that needs them.
        if (fs::exists(dir_->file("huge.tiff"))) return;
        // Decoded, this image would take 2.7 GB, although the file itself is small because it is
        // all black. Its header states the size, so it can be refused without decoding.
        write_text(dir_->file("huge.png"), black_png(30000, 30000));
        // Beyond the pixel limit in a format whose size is only known after decoding: refused
        // by its name before any decoder runs.
        ASSERT_TRUE(
            cv::imwrite(dir_->file("huge.tiff"), cv::Mat(6000, 6000, CV_8UC3, cv::Scalar(0))));
    }

    // Restores write permission before the TempDir goes away, because an ordinary user cannot
    // remove entries from a directory without it.
    static void TearDownTestSuite() {
        chmod(dir_->file("read_only").c_str(), 0755);
        delete dir_;
        dir_ = nullptr;
    }

    // Set only between SetUpTestSuite and TearDownTestSuite, which own the object.
    static TempDir* dir_;
};

TempDir* BadInput::dir_ = nullptr;

// The first two values ask the same of the batch tool and differ for the GUI: after `error` it
// must report the same problem, after `seeds` it must have read the image and stop at the missing
// display.
enum class Expect {
    error,    // status 2, one line naming the file and the problem, no output
    seeds,    // as error, but from the seed check: the image itself is readable
    warning,  // status 0 with one warning line and every output
    success,  // status 0, nothing on standard error, every output
};

// One run of the batch tool and what it must do. args[0] must be the image, since it is also
// opened by the GUI and compared in size with the outputs. `name` also names the output directory,
// so a failing case must not reuse the name of a successful one: it would find that case's files
// there.
struct Case {
    const char* name;
    std::vector<std::string> args;  // the batch tool's, without --out-dir unless it is tested
    Expect expect;
    const char* message_part;  // on standard error; must include the file's name
    bool gui = false;          // also open args[0] with the GUI
};

// Every file name in `dir` that a failed or successful run might leave half-written.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Temporary files are recognised by a leading dot, so no file made by the tests may start
        // with one.
        if (name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// The input is read only for its size. The outputs are read unchanged, because a colour read would
// turn a one-channel mask into three channels and hide its real type.
void check_outputs(const std::string& dir, const std::string& image_path, bool single_only,
                   const char* name) {
    const cv::Mat image = cv::imread(image_path, cv::IMREAD_COLOR);
    for (const std::string& output : kOutputs) {
        if (single_only && output.find("blur") != std::string::npos) continue;
        const cv::Mat file = cv::imread(dir + "/" + output, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(file.empty()) << name << ": " << output;
        EXPECT_EQ(file.size(), image.size()) << name << ": " << output;
        if (output.ends_with("_mask.png")) {
            ASSERT_EQ(file.type(), CV_8UC1) << name;
            // If the pixels equal to 0 and those equal to 255 add up to the whole image, no other
            // value occurs. The type is asserted first because countNonZero accepts a single
            // channel only.
            EXPECT_EQ(cv::countNonZero(file == 0) + cv::countNonZero(file == 255),
                      int(file.total()))
                << name << ": " << output << " holds only 0 and 255";
        }
    }
}

// Runs the batch tool for one case, checks status, message and files, and then optionally opens
// the same image with the GUI. It uses mostly non-fatal checks, so one bad case does not keep the
// later ones from running.
void run_case(const TempDir& dir, const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string out_dir = dir.file(std::string("out_") + c.name);
    std::vector<std::string> argv = {kBatch};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // True when the case brings no --out-dir and gets a directory of its own here. Outputs are
    // examined only then; UnwritableOutputsFailBeforeAnythingIsWritten looks at its special
    // directories itself.
    const bool own_out_dir = std::find(c.args.begin(), c.args.end(), "--out-dir") == c.args.end();
    if (own_out_dir) argv.insert(argv.end(), {"--out-dir", out_dir});
    argv.push_back("--quiet");
    const RunResult run = run_in(dir, argv);
    const bool unreadable = c.expect == Expect::error;
    const bool failing = unreadable || c.expect == Expect::seeds;
    EXPECT_EQ(run.status, failing ? 2 : 0) << run.err;
    EXPECT_NE(run.err.find(c.message_part), std::string::npos) << run.err;
    // A warning also counts as one line, so only a success must be silent.
    EXPECT_EQ(line_count(run.err), c.expect == Expect::success ? 0 : 1) << run.err;
    if (failing) {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // the prefix.
        EXPECT_EQ(run.err.rfind("strokecut-batch: ", 0), 0u) << run.err;
        // A failing run may have created its output directory, but must not have put anything in
        // it.
        EXPECT_TRUE(!fs::exists(out_dir) || fs::is_empty(out_dir)) << "nothing written";
        EXPECT_EQ(run.out, "");
    } else if (own_out_dir) {
        // The word "single" is looked up among all arguments, so without it the blurred outputs
        // are demanded too.
        const bool single_only = std::find(c.args.begin(), c.args.end(), "single") != c.args.end();
        check_outputs(out_dir, dir.file(c.args[0]), single_only, c.name);
    }
    // Scans the whole shared directory, so a file left by one case also fails the cases after it.
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{}) << "no temporary file left";

    if (c.gui) {
        // Without a display the GUI gets as far as the display check only when the image was
        // read; an unreadable image is reported first.
        const RunResult gui = run_in(dir, {kGui, c.args[0]});
        EXPECT_EQ(gui.status, 2);
        EXPECT_EQ(line_count(gui.err), 1) << gui.err;
        EXPECT_EQ(gui.out, "");
        // Apart from the program name, both tools must give the same text: "strokecut-batch:
        // cannot read image ..." becomes "strokecut: cannot read image ...".
        if (unreadable) {
            EXPECT_EQ(gui.err,
                      "strokecut: " + run.err.substr(std::string("strokecut-batch: ").size()));
        } else {
            EXPECT_NE(gui.err.find("no display found"), std::string::npos) << gui.err;
        }
    }
}

// Every case uses the same valid strokes file, so the image alone decides the result. No method is
// given, so the accepted images must yield the blurred outputs as well, and each image is also
// tried in the GUI.
TEST_F(BadInput, ImagesAreReadOrRefusedWithTheFileAndTheProblem) {
    write_huge_images();
    const std::vector<std::string> strokes = {"--strokes", "strokes.txt"};
    auto with = [&](const std::string& image) {
        std::vector<std::string> args = {image};
        args.insert(args.end(), strokes.begin(), strokes.end());
        return args;
    };
    const std::vector<Case> cases = {
        {"Missing", with("missing.png"), Expect::error, "cannot read image 'missing.png'", true},
        {"Directory", with("a_directory"), Expect::error, "'a_directory': it is a directory", true},
        {"Empty", with("empty.png"), Expect::error, "'empty.png': the file is empty", true},
        {"TextAsJpeg", with("text.jpg"), Expect::error, "'text.jpg': not an image", true},
        {"DamagedPng", with("damaged.png"), Expect::error, "'damaged.png': not an image", true},
        {"TruncatedJpeg", with("truncated.jpg"), Expect::error,
         "'truncated.jpg': the JPEG data is cut short", true},
        {"HugePng", with("huge.png"), Expect::error,
         "'huge.png': 30000 x 30000 pixels is too large", true},
        {"HugeTiff", with("huge.tiff"), Expect::error,
         "'huge.tiff': TIFF files are not read (PNG, JPEG, BMP, PPM/PGM and WebP are)", true},
        {"WholeJpeg", with("whole.jpg"), Expect::success, "", true},
        {"Grey", with("grey.png"), Expect::success, "", true},
        {"SixteenBit", with("deep.png"), Expect::success, "", true},
        {"Alpha", with("alpha.png"), Expect::success, "", true},
        // The strokes lie outside the tiny images: no seed pixel, which the batch tool refuses.
        {"OnePixel", with("1x1.png"), Expect::seeds,
         "hold no seed pixel; mark some foreground and some background; 9 of 9 points lie "
         "outside the 1 x 1 image",
         true},
        {"OneColumn", with("1x50.png"), Expect::seeds, "outside the 1 x 50 image", true},
        {"OneRow", with("50x1.png"), Expect::seeds, "outside the 50 x 1 image", true},
        {"Side60", with("60x60.png"), Expect::warning,
         "in 'strokes.txt', 6 of 9 points lie outside the 60 x 60 image", true},
        {"Side61", with("61x61.png"), Expect::warning,
         "in 'strokes.txt', 4 of 9 points lie outside the 61 x 61 image", true},
    };
    for (const Case& c : cases) run_case(*dir_, c);
}

TEST_F(BadInput, StrokesFilesAreParsedOrRefusedWithTheLine) {
    auto with = [](const std::string& strokes) {
        return std::vector<std::string>{"scene.png", "--strokes", strokes, "--method", "single"};
    };
    // Parse errors are expected as file, line and problem, while errors of opening name only the
    // file. EndlessInput reads a device that delivers neither a newline nor an end, so only a
    // limit on the line length can end that run.
    const std::vector<Case> cases = {
        {"Syntax", with("syntax.txt"), Expect::error, "syntax.txt:4: bad point '3'"},
        {"UnknownWord", with("unknown_word.txt"), Expect::error,
         "unknown_word.txt:2: expected 'fg' or 'bg'"},
        {"NoPoints", with("no_points.txt"), Expect::error, "no_points.txt:1: stroke has no points"},
        {"TooBig", with("too_big.txt"), Expect::error,
         "too_big.txt:2: bad point '2147483648,1': expected x,y with 32-bit integers"},
        {"TooSmall", with("too_small.txt"), Expect::error, "too_small.txt:1: bad point"},
        {"NotANumber", with("nan.txt"), Expect::error, "nan.txt:1: bad point 'nan,3'"},
        {"LongToken", with("long_token.txt"), Expect::error, "long_token.txt:1: bad point '1,777"},
        {"Binary", with("binary.txt"), Expect::error, "binary.txt:1: expected 'fg' or 'bg'"},
        {"EndlessInput", with("/dev/zero"), Expect::error, "/dev/zero:1: line longer than"},
        {"Directory", with("a_directory"), Expect::error, "'a_directory': it is a directory"},
        {"Missing", with("none.txt"), Expect::error, "cannot open strokes file 'none.txt'"},
        {"FarOutside", with("outside.txt"), Expect::seeds,
         "the seeds in 'outside.txt' hold no seed pixel"},
        // The stroke's midpoint rounds to pixel 0,0, which is painted: foreground only.
        {"IntEdges", with("int_edges.txt"), Expect::seeds,
         "the seeds in 'int_edges.txt' mark only the foreground (3 pixels)"},
        {"EmptyFile", with("empty_strokes.txt"), Expect::seeds,
         "the seeds in 'empty_strokes.txt' hold no seed pixel"},
        {"TenMegabyteLine", with("long_points.txt"), Expect::success, ""},
        {"CrLf", with("crlf.txt"), Expect::success, ""},
        {"ByteOrderMark", with("byte_order_mark.txt"), Expect::success, ""},
    };
    for (const Case& c : cases) run_case(*dir_, c);
    // The long token is quoted shortly, and binary bytes are escaped: still one short line.
    const RunResult binary = run_in(*dir_, {kBatch, "scene.png", "--strokes", "binary.txt",
                                            "--out-dir", dir_->file("out_binary")});
    EXPECT_LT(binary.err.size(), 400u) << binary.err;
    // The final newline is cut off first, as it is below 0x20 itself. Where char is signed, bytes
    // from 0x80 up are negative and fail the lower bound; where it is unsigned, they fail the
    // upper one.
    for (const char ch : binary.err.substr(0, binary.err.size() - 1)) {
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "byte " << int(static_cast<unsigned char>(ch));
    }
}

TEST_F(BadInput, ScribblesAndMasksAreCheckedAgainstTheImage) {
    // Does nothing if the image test has already made the files, but is needed when this test runs
    // alone.
    write_huge_images();
    auto scribbles = [](const std::string& file) {
        return std::vector<std::string>{"scene.png", "--scribbles", file, "--method", "single"};
    };
    auto masks = [](const std::string& fg, const std::string& bg) {
        return std::vector<std::string>{"scene.png", "--fg-mask", fg,      "--bg-mask",
                                        bg,          "--method",  "single"};
    };
    // The faulty mask is sometimes the foreground and sometimes the background one, with a good
    // partner, so the messages must also name the right role.
    const std::vector<Case> cases = {
        {"ScribblesSize", scribbles("scribbles_small.png"), Expect::error,
         "scribbles 'scribbles_small.png' is 60 x 45 but the image is 120 x 90"},
        {"ScribblesEmpty", scribbles("empty.png"), Expect::error,
         "scribbles 'empty.png': the file is empty"},
        {"ScribblesHuge", scribbles("huge.png"), Expect::error,
         "scribbles 'huge.png': 30000 x 30000 pixels is too large"},
        {"Scribbles", scribbles("scribbles.png"), Expect::success, ""},
        {"ScribblesSixteenBit", scribbles("scribbles_deep.png"), Expect::success, ""},
        {"ScribblesAlpha", scribbles("scribbles_alpha.png"), Expect::success, ""},
        {"ScribblesGrey", scribbles("scribbles_grey.png"), Expect::seeds,
         "the seeds in 'scribbles_grey.png' hold no seed pixel"},
        {"MaskSize", masks("fg_small.png", "bg.png"), Expect::error,
         "foreground mask 'fg_small.png' is 120 x 91 but the image is 120 x 90"},
        {"MaskSixteenBit", masks("fg.png", "fg_deep.png"), Expect::error,
         "background mask 'fg_deep.png' must be an 8-bit single-channel image (it has 1 "
         "channel(s) of 16 bits)"},
        {"MaskAlpha", masks("fg_alpha.png", "bg.png"), Expect::error,
         "'fg_alpha.png' must be an 8-bit single-channel image (it has 4 channel(s)"},
        {"MaskColour", masks("scene.png", "bg.png"), Expect::error,
         "'scene.png' must be an 8-bit single-channel image (it has 3 channel(s)"},
        {"MaskText", masks("fg.png", "text.jpg"), Expect::error,
         "cannot read background mask 'text.jpg': not an image"},
        {"Masks", masks("fg.png", "bg.png"), Expect::success, ""},
        {"MasksWithoutSeeds", masks("zero.png", "zero.png"), Expect::seeds,
         "the masks 'zero.png' and 'zero.png' hold no seed pixel"},
    };
    for (const Case& c : cases) run_case(*dir_, c);
}

// The seeds and the image are good, so only the destination can fail. The report case names no
// output directory and so gets one from run_case, which must stay empty: a bad report path has to
// be noticed before the images are written.
TEST_F(BadInput, UnwritableOutputsFailBeforeAnythingIsWritten) {
    const std::vector<std::string> base = {"scene.png", "--strokes", "strokes.txt", "--method",
                                           "single"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    std::vector<Case> cases = {
        {"OutDirIsAFile", with({"--out-dir", "a_file"}), Expect::error,
         "output directory 'a_file' exists and is not a directory"},
        {"OutDirBelowAFile", with({"--out-dir", "a_file/sub"}), Expect::error,
         "cannot create output directory 'a_file/sub'"},
        {"OutputIsADirectory", with({"--out-dir", "blocked"}), Expect::error,
         "cannot write 'blocked/result_mask.png': it is a directory"},
        {"ReportInMissingDirectory", with({"--report", "no_such_dir/report.json"}), Expect::error,
         "cannot write 'no_such_dir/report.json'"},
    };
    // Permissions do not bind the superuser.
    if (geteuid() != 0) {
        cases.push_back({"OutDirNotWritable", with({"--out-dir", "read_only/out"}), Expect::error,
                         "cannot create output directory 'read_only/out'"});
        cases.push_back({"OutDirReadOnly", with({"--out-dir", "read_only"}), Expect::error,
                         "cannot write 'read_only/src.png'"});
    }
    for (const Case& c : cases) run_case(*dir_, c);
    // The obstacles themselves must survive: the file keeps its content, and "blocked" still holds
    // its one directory, without the outputs that could have been written beside it.
    EXPECT_EQ(read_file(dir_->file("a_file")), "x");
    EXPECT_EQ(leftovers(dir_->file("blocked")), std::vector<std::string>{});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_->file("blocked")), {}), 1)
        << "only the directory in the way";
}

TEST_F(BadInput, AGraphThatCannotBeAllocatedEndsWithNotEnoughMemory) {
    // 6000 x 4000 pixels: the grid alone needs about 2.1 GB (its arc residuals 1.5 GB in one
    // array), the image 72 MB.
    cv::Mat image(4000, 6000, CV_8UC3);
    // Each row has one colour and differs from the row above, so the image is not uniform but
    // still compresses well.
    for (int y = 0; y < image.rows; ++y) {
        image.row(y).setTo(cv::Scalar(y % 256, 80, 255 - y % 256));
    }
    ASSERT_TRUE(cv::imwrite(dir_->file("large.png"), image));
    write_text(dir_->file("large_strokes.txt"), "fg 3000,2000 3100,2000\nbg 10,10 5990,10\n");
    // In the plain build the shell limits address space to 2000000 KiB, about 2.05 GB, less than
    // the grid needs, and the program inherits the limit. In the sanitized build single
    // allocations above 1 GB return null instead of aborting, which refuses the arc array; options
    // already set are kept in front.
    const std::string command =
        std::string(kAddressSanitizer
                        ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:allocator_may_return_null=1:"
                          "max_allocation_size_mb=1024\" "
                        : "ulimit -v 2000000; ") +
        "exec \"$0\" large.png --strokes large_strokes.txt --method single --quiet --out-dir "
        "out_memory";
    // The argument after the command becomes $0, so the program's path needs no quoting inside the
    // command. Because of exec the shell is replaced and the status is the program's own.
    const RunResult run = run_in(*dir_, {"/bin/sh", "-c", command, kBatch});
    // Running out of memory has status 1, unlike the 2 for bad input, and its message names no
    // file, so run_case cannot be used here.
    EXPECT_EQ(run.status, 1) << run.err;
    // The address sanitizer announces each refused allocation on a line of its own.
    std::string err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        // Both marks must be present for a line to be dropped, so any other sanitizer report stays
        // in the text and fails the comparison below.
        const bool sanitizer_note = kAddressSanitizer && line.starts_with("==") &&
                                    line.find("failed to allocate") != std::string::npos;
        if (!sanitizer_note) err += line + "\n";
    }
    EXPECT_EQ(err, "Not enough memory!\n");
    EXPECT_TRUE(!fs::exists(dir_->file("out_memory")) || fs::is_empty(dir_->file("out_memory")));
    EXPECT_EQ(leftovers(dir_->path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace strokecut
