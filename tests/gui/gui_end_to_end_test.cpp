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

// Window placement on the virtual screen: without a window manager every window opens at the
// origin, so the test spreads them out.
constexpr int kScreenWidth = 4800;
constexpr int kScreenHeight = 1200;

class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << "could not start Xvfb";
        ASSERT_TRUE(session_.connected())
            << "no XTEST-capable X connection to " << server_.display();
    }

    // Starts the program with `args` in `working_dir` and waits for its three windows, which
    // it then places side by side.
    void start_program(const std::vector<std::string>& args, const std::string& working_dir) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        program_.emplace(argv, working_dir, server_.display(), out_path(), err_path());
        int x = 0;
        for (const char* name : {"src", "result", "result_blur"}) {
            const auto window = session_.wait_for_window(name);
            ASSERT_TRUE(window) << "window " << name
                                << " did not appear; stderr: " << read_file(err_path());
            windows_[name] = *window;
            session_.move_window(*window, x, 0);
            x += session_.geometry(*window).width + 20;
        }
    }

    std::string out_path() const { return dir_.file("stdout.txt"); }
    std::string err_path() const { return dir_.file("stderr.txt"); }

    TempDir dir_;
    XvfbServer server_{kScreenWidth, kScreenHeight};
    XSession session_{server_.display()};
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

}  // namespace
}  // namespace strokecut::gui_test
