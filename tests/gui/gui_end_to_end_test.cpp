// End-to-end tests of the interactive program in a real (virtual) X server: real windows, real
// pointer drags and key presses through XTEST, and checks of the pixels on screen.
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "test_scenes.h"
#include "x11_harness.h"

namespace strokecut::gui_test {
namespace {

const std::string kProgram = STROKECUT_BINARY;
const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kSourceDir = STROKECUT_SOURCE_DIR;

// Wide enough for the program to open its three windows side by side with the photos of these
// tests, the bundled one too, shown pixel for pixel.
constexpr int kScreenWidth = 4800;
constexpr int kScreenHeight = 1200;

class GuiTest : public ::testing::Test {
  protected:
    explicit GuiTest(int screen_width = kScreenWidth, int screen_height = kScreenHeight)
        : server_(screen_width, screen_height), session_(server_.display()) {}

    void SetUp() override {
        ASSERT_TRUE(server_.running()) << "could not start Xvfb";
        ASSERT_TRUE(session_.connected())
            << "no XTEST-capable X connection to " << server_.display();
    }

    // Starts the program with `args` in `working_dir` and waits for its three windows to open
    // and stay where the program places them.
    void start_program(const std::vector<std::string>& args, const std::string& working_dir) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        program_.emplace(argv, working_dir, server_.display(), out_path(), err_path());
        std::vector<Window> all;
        for (const char* name : {"src", "result", "result_blur"}) {
            const auto window = session_.wait_for_window(name);
            ASSERT_TRUE(window) << "window " << name
                                << " did not appear; stderr: " << read_file(err_path());
            windows_[name] = *window;
            all.push_back(*window);
        }
        ASSERT_TRUE(wait_until_still(session_, all)) << "the windows kept moving";
    }

    std::string out_path() const { return dir_.file("stdout.txt"); }
    std::string err_path() const { return dir_.file("stderr.txt"); }

    TempDir dir_;
    XvfbServer server_;
    XSession session_;
    std::optional<ChildProcess> program_;
    std::map<std::string, Window> windows_;
};

// Distance from p to the segment a-b.
double distance_to_segment(cv::Point2d p, cv::Point2d a, cv::Point2d b) {
    const cv::Point2d ab = b - a;
    const double t = std::clamp((p - a).dot(ab) / ab.dot(ab), 0.0, 1.0);
    return cv::norm(p - (a + t * ab));
}

cv::Mat dimmed(const cv::Mat& image) {
    cv::Mat result = image.clone();
    for (auto it = result.begin<cv::Vec3b>(); it != result.end<cv::Vec3b>(); ++it) {
        for (int c = 0; c < 3; ++c) (*it)[c] /= 10;
    }
    return result;
}

TEST_F(GuiTest, PaintsBothClassesWithRealDragsAndShowsDimmedResults) {
    // Noise without pure blue or pure red, so that painted pixels stand out.
    cv::Mat image(180, 240, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 20, 236);
    const std::string image_path = dir_.file("noise.png");
    ASSERT_TRUE(cv::imwrite(image_path, image));

    start_program({image_path}, dir_.path());
    const auto origin = wait_for_image(session_, windows_["src"], image);
    ASSERT_TRUE(origin) << "the image never appeared in window src";
    // The windows open in a row, src first, apart.
    Rect left = session_.geometry(windows_["src"]);
    for (const char* name : {"result", "result_blur"}) {
        const Rect right = session_.geometry(windows_[name]);
        EXPECT_EQ(right.y, left.y) << name;
        EXPECT_GT(right.x, left.x + left.width) << name;
        left = right;
    }

    // Blue stroke left to right, then `s`, then a red stroke top to bottom across it.
    const cv::Point blue_from(30, 60), blue_to(200, 60);
    const cv::Point red_from(120, 20), red_to(120, 160);
    session_.focus(windows_["src"]);
    session_.drag(*origin + blue_from, *origin + blue_to);
    session_.tap_key("s");
    ASSERT_TRUE(wait_for_text(out_path(), "Load Image\n0", 5s)) << read_file(out_path());
    session_.drag(*origin + red_from, *origin + red_to);
    std::this_thread::sleep_for(500ms);

    const cv::Mat shown = session_.capture({origin->x, origin->y, image.cols, image.rows});
    ASSERT_EQ(shown.size(), image.size());
    const cv::Vec3b blue(255, 0, 0), red(0, 0, 255);
    int blue_count = 0, red_count = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b pixel = shown.at<cv::Vec3b>(y, x);
            if (pixel == image.at<cv::Vec3b>(y, x)) continue;
            // Every changed pixel is a brush mark next to the drag of its colour.
            const cv::Point2d p(x, y);
            if (pixel == blue) {
                ++blue_count;
                EXPECT_LE(distance_to_segment(p, blue_from, blue_to), 2.5) << p;
            } else if (pixel == red) {
                ++red_count;
                EXPECT_LE(distance_to_segment(p, red_from, red_to), 2.5) << p;
            } else {
                ADD_FAILURE() << "unexpected colour at " << p << ": " << pixel;
            }
        }
    }
    // The trails are continuous: each covers its drag's length (less the released end).
    EXPECT_GE(blue_count, 3 * (blue_to.x - blue_from.x - 10));
    EXPECT_GE(red_count, 3 * (red_to.y - red_from.y - 10));
    EXPECT_EQ(shown.at<cv::Vec3b>(blue_from.y, blue_from.x + 40), blue);
    EXPECT_EQ(shown.at<cv::Vec3b>(red_from.y + 20, red_from.x), red);
    EXPECT_EQ(shown.at<cv::Vec3b>(blue_from.y, red_from.x), red) << "red paints over blue";

    // No segmentation has run: both result windows show the image at a tenth of its brightness.
    const cv::Mat expected_result = dimmed(image);
    for (const char* name : {"result", "result_blur"}) {
        EXPECT_TRUE(
            locate_exact(session_.capture(session_.geometry(windows_[name])), expected_result))
            << name << " does not show the dimmed image";
    }

    session_.tap_key("q");
    EXPECT_EQ(program_->wait(10s), 0);
    EXPECT_EQ(read_file(out_path()), "Load Image\n0");
}

TEST_F(GuiTest, SegmentKeyShowsTheSameCutOutsAsTheBatchTool) {
    const test_support::Scene scene = test_support::red_disc_scene();
    const std::string image_path = dir_.file("scene.png"), strokes_path = dir_.file("strokes.txt");
    ASSERT_TRUE(cv::imwrite(image_path, scene.image));
    {
        std::ofstream strokes(strokes_path);
        write_strokes(strokes, scene.strokes);
    }
    ChildProcess batch(
        {kBatch, image_path, "--strokes", strokes_path, "--out-dir", dir_.file("batch")},
        dir_.path(), "", dir_.file("batch_out.txt"), dir_.file("batch_err.txt"));

    start_program({image_path}, dir_.path());
    const auto origin = wait_for_image(session_, windows_["src"], scene.image);
    ASSERT_TRUE(origin) << "the image never appeared in window src";
    session_.focus(windows_["src"]);
    drag_strokes(session_, *origin, scene.strokes);
    session_.tap_key("r");
    EXPECT_TRUE(wait_for_press_end(out_path(), 120s)) << read_file(out_path());
    const std::string output = read_file(out_path());
    std::this_thread::sleep_for(600ms);  // the next redraw

    ASSERT_EQ(batch.wait(120s), 0) << read_file(dir_.file("batch_err.txt"));
    const std::string batch_output = read_file(dir_.file("batch_out.txt"));
    const std::string progress = batch_output.substr(0, batch_output.find("coarse-to-fine: "));
    EXPECT_EQ(output, "Load Image\n0" + progress) << "same progress words, fits and cuts";
    EXPECT_EQ(progress.rfind("GMM learn\n", 0), 0u);

    // Both result windows show exactly the batch tool's views: the object as it is, the
    // background dimmed.
    for (const auto& [window, file] :
         {std::pair{"result", "result.png"}, std::pair{"result_blur", "result_blur.png"}}) {
        const cv::Mat expected = cv::imread(dir_.file(std::string("batch/") + file));
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_TRUE(locate_exact(session_.capture(session_.geometry(windows_[window])), expected))
            << window << " differs from the batch tool's " << file;
    }
    const cv::Mat mask = cv::imread(dir_.file("batch/result_blur_mask.png"), cv::IMREAD_GRAYSCALE);
    EXPECT_GT(cv::countNonZero(mask & scene.truth), 0.9 * cv::countNonZero(scene.truth | mask))
        << "the cut-out is the disc";

    session_.tap_key("q");
    EXPECT_EQ(program_->wait(10s), 0);
}

TEST_F(GuiTest, WindowsOpenInsideTheDesktopsWorkArea) {
    const Rect work_area{0, 60, 2000, 900};  // a panel above, the screen's right part left out
    session_.set_work_area(work_area);
    const std::string image_path = dir_.file("plain.png");
    ASSERT_TRUE(cv::imwrite(image_path, cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 140, 30))));
    start_program({image_path}, dir_.path());
    const cv::Rect area(work_area.x, work_area.y, work_area.width, work_area.height);
    EXPECT_EQ(session_.geometry(windows_["src"]).y, work_area.y);
    for (const auto& [name, window] : windows_) {
        const Rect rect = session_.geometry(window);
        const cv::Rect frame(rect.x, rect.y, rect.width, rect.height);
        EXPECT_EQ(frame & area, frame) << name << " is outside the work area";
    }
    session_.focus(windows_["src"]);
    session_.tap_key("q");
    EXPECT_EQ(program_->wait(10s), 0);
}

TEST_F(GuiTest, WithoutArgumentsOpensTheBundledImage) {
    const cv::Mat banana = cv::imread(kSourceDir + "/INPUT_IMAGE/banana.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(banana.empty());
    start_program({}, kSourceDir);
    EXPECT_TRUE(wait_for_image(session_, windows_["src"], banana));
    session_.focus(windows_["src"]);
    session_.tap_key("q");
    EXPECT_EQ(program_->wait(10s), 0);
    EXPECT_EQ(read_file(out_path()), "Load Image\n");
}

TEST_F(GuiTest, UnreadableImageIsReportedBeforeAnyWindow) {
    const std::string missing = dir_.file("missing.jpg");
    program_.emplace(std::vector<std::string>{kProgram, missing}, dir_.path(), server_.display(),
                     out_path(), err_path());
    EXPECT_EQ(program_->wait(10s), 2);
    EXPECT_EQ(read_file(err_path()), "strokecut: cannot read image '" + missing + "'\n");
    EXPECT_EQ(read_file(out_path()), "");
    EXPECT_FALSE(session_.find_window("src"));
    EXPECT_FALSE(session_.find_window("result"));
}

TEST_F(GuiTest, NoDisplayIsReportedInOneLine) {
    program_.emplace(std::vector<std::string>{kProgram}, kSourceDir, "", out_path(), err_path());
    EXPECT_EQ(program_->wait(10s), 2);
    const std::string error = read_file(err_path());
    EXPECT_NE(error.find("no display"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

// A screen smaller than the photo: the program has to scale its views down.
class SmallScreenGuiTest : public GuiTest {
  protected:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    SmallScreenGuiTest() : GuiTest(kWidth, kHeight) {}
};

// A 1000 x 750 photo: noisy green with a red square and a yellow one, well away from the
// top-left corner, so that strokes landing at view instead of photo pixels, or shifted by the
// toolbar's height, miss them.
struct SquaresPhoto {
    cv::Mat image = cv::Mat(750, 1000, CV_8UC3);
    cv::Rect red{560, 420, 120, 120};
    cv::Rect yellow{820, 120, 120, 120};
    SquaresPhoto() {
        cv::RNG rng(5);
        rng.fill(image, cv::RNG::UNIFORM, cv::Scalar(20, 110, 20), cv::Scalar(60, 170, 60));
        rng.fill(image(red), cv::RNG::UNIFORM, cv::Scalar(20, 20, 180), cv::Scalar(60, 60, 240));
        rng.fill(image(yellow), cv::RNG::UNIFORM, cv::Scalar(20, 180, 180),
                 cv::Scalar(60, 240, 240));
    }
};

bool greenish(const cv::Vec3b& pixel) { return pixel[1] >= 100 && pixel[0] < 80 && pixel[2] < 80; }

// Where a window shows the squares photo (scaled, mostly green): the rows and columns that are
// green for the most part. Relative to `shot`; empty while nothing is shown.
cv::Rect shown_photo(const cv::Mat& shot) {
    auto span = [](const std::vector<int>& counts, int needed) {
        int first = -1, last = -1;
        for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
            if (counts[i] < needed) continue;
            if (first < 0) first = i;
            last = i;
        }
        return std::pair{first, last};
    };
    std::vector<int> per_row(shot.rows, 0), per_column(shot.cols, 0);
    for (int y = 0; y < shot.rows; ++y) {
        for (int x = 0; x < shot.cols; ++x) per_row[y] += greenish(shot.at<cv::Vec3b>(y, x));
    }
    const auto [top, bottom] = span(per_row, shot.cols / 2);
    if (top < 0) return {};
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < shot.cols; ++x) per_column[x] += greenish(shot.at<cv::Vec3b>(y, x));
    }
    const auto [left, right] = span(per_column, (bottom - top + 1) / 2);
    return {left, top, right - left + 1, bottom - top + 1};
}

TEST_F(SmallScreenGuiTest, LargePhotoFitsTheScreenAndDragsPaintItsOwnPixels) {
    const SquaresPhoto photo;
    const std::string image_path = dir_.file("squares.png");
    ASSERT_TRUE(cv::imwrite(image_path, photo.image));
    start_program({image_path}, dir_.path());

    // On the screen, apart, src first (left to right, then the next row).
    const cv::Rect screen(0, 0, kWidth, kHeight);
    std::vector<cv::Rect> frames;
    for (const char* name : {"src", "result", "result_blur"}) {
        const Rect rect = session_.geometry(windows_[name]);
        const cv::Rect frame(rect.x, rect.y, rect.width, rect.height);
        EXPECT_EQ(frame & screen, frame) << name << " is not on the screen";
        for (const cv::Rect& other : frames) {
            EXPECT_TRUE((frame & other).empty()) << name << " overlaps another window";
            EXPECT_TRUE(frame.y > other.y || (frame.y == other.y && frame.x > other.x)) << name;
        }
        frames.push_back(frame);
    }

    // The photo shown scaled down in src, in proportion.
    cv::Rect view;
    for (int attempt = 0; attempt < 100 && view.empty(); ++attempt) {
        view = shown_photo(session_.capture(session_.geometry(windows_["src"])));
        if (view.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(view.empty()) << "the photo never appeared in src";
    ASSERT_LT(view.width, photo.image.cols);
    EXPECT_NEAR(view.width * 3.0 / 4.0, view.height, 2.0);
    const double scale = static_cast<double>(view.width) / photo.image.cols;
    const Rect src = session_.geometry(windows_["src"]);
    // The screen point that shows photo pixel `p`, in the window at `window`.
    auto on_screen = [&](const Rect& window, cv::Point p) {
        return cv::Point(window.x + view.x + static_cast<int>((p.x + 0.5) * scale),
                         window.y + view.y + static_cast<int>((p.y + 0.5) * scale));
    };

    // Foreground across the middle of the red square, background across the yellow one and
    // along the bottom of the green.
    const cv::Point red_centre = (photo.red.tl() + photo.red.br()) / 2;
    const cv::Point yellow_centre = (photo.yellow.tl() + photo.yellow.br()) / 2;
    session_.focus(windows_["src"]);
    session_.drag(on_screen(src, red_centre - cv::Point(30, 0)),
                  on_screen(src, red_centre + cv::Point(30, 0)), 2);
    session_.tap_key("s");
    session_.drag(on_screen(src, yellow_centre - cv::Point(30, 0)),
                  on_screen(src, yellow_centre + cv::Point(30, 0)), 2);
    session_.drag(on_screen(src, {50, 700}), on_screen(src, {450, 700}), 2);
    session_.tap_key("r");
    ASSERT_TRUE(wait_for_press_end(out_path(), 120s)) << read_file(out_path());
    std::this_thread::sleep_for(600ms);  // the next redraw

    // Both results: the red square as it is, the yellow one and the green dimmed.
    for (const char* name : {"result", "result_blur"}) {
        SCOPED_TRACE(name);
        const Rect window = session_.geometry(windows_[name]);
        auto brightest_channel = [&](cv::Point p) {
            const cv::Point at = on_screen(window, p);
            const cv::Mat patch = session_.capture({at.x - 2, at.y - 2, 5, 5});
            double brightest = 0;
            cv::minMaxLoc(patch.reshape(1), nullptr, &brightest);
            return brightest;
        };
        EXPECT_GT(brightest_channel(red_centre), 150) << "the red square is not foreground";
        EXPECT_LT(brightest_channel(yellow_centre), 30) << "the yellow square is not dimmed";
        EXPECT_LT(brightest_channel({300, 300}), 30) << "the green is not dimmed";
    }
    session_.tap_key("q");
    EXPECT_EQ(program_->wait(10s), 0);
}

}  // namespace
}  // namespace strokecut::gui_test
