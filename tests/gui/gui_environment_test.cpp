// The interactive program against its surroundings: a display it cannot open is reported in one
// line before any window, the program ends once a window manager has closed all its windows, and
// a session without a runtime folder gets a private one, removed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <random>

#include "x11_harness.h"  // after gtest: the X headers define None and Bool as macros

namespace strokecut::gui_test {
namespace {

const std::string kProgram = STROKECUT_BINARY;

int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A display name where no X server answers: the first of some high display numbers that
// cannot be connected to.
std::string silent_display() {
    for (int number = 917; number < 1017; ++number) {
        std::string name = ":";
        name += std::to_string(number);
        Display* display = XOpenDisplay(name.c_str());
        if (display == nullptr) return name;
        XCloseDisplay(display);
    }
    return "";
}

// Writes an X authority file with one random MIT-MAGIC-COOKIE-1 entry for any display: an X
// server started with it admits only clients that present this cookie.
bool write_cookie_file(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    auto field = [&out](const std::string& bytes) {
        out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 255));
        out << bytes;
    };
    constexpr int kFamilyWild = 65535;
    out.put(static_cast<char>(kFamilyWild >> 8)).put(static_cast<char>(kFamilyWild & 255));
    field("");  // address
    field("");  // display number
    field("MIT-MAGIC-COOKIE-1");
    std::random_device random;
    std::string cookie(16, '\0');
    for (char& byte : cookie) byte = static_cast<char>(random() & 255);
    field(cookie);
    return static_cast<bool>(out.flush());
}

// Sets an environment variable of this process (inherited by the programs it starts) and
// restores its old value on destruction.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DisplayProblems, AreReportedInOneLineBeforeAnything) {
    struct Case {
        const char* name;
        bool refusing_server;  // a running server that wants a cookie the program lacks
        const char* problem;   // the part of the line that names what went wrong
    };
    const std::vector<Case> cases = {
        {"NothingListens", false, "(no X server answers there); run it on a desktop"},
        {"ServerRefuses", true, "(the X server refused the connection: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::optional<XvfbServer> server;
        std::string display;
        if (c.refusing_server) {
            ASSERT_TRUE(write_cookie_file(dir.file("server_cookie")));
            server.emplace(320, 240, dir.file("server_cookie"));
            ASSERT_TRUE(server->running()) << "could not start Xvfb";
            display = server->display();
        } else {
            display = silent_display();
            ASSERT_FALSE(display.empty()) << "every display number tried has a server";
        }
        // The program's authority file does not exist: it holds no cookie.
        const ScopedEnvironment no_cookie("XAUTHORITY", dir.file("no_cookies"));
        const std::string image = dir.file("image.png");
        ASSERT_TRUE(cv::imwrite(image, cv::Mat(40, 60, CV_8UC3, cv::Scalar(30, 90, 150))));
        ChildProcess program({kProgram, image}, dir.path(), display, dir.file("out.txt"),
                             dir.file("err.txt"));

        EXPECT_EQ(program.wait(20s), 2) << "an exit status above 128 is a signal (134: abort)";
        const std::string error = read_file(dir.file("err.txt"));
        EXPECT_EQ(line_count(error), 1) << error;
        EXPECT_TRUE(error.ends_with("\n")) << error;
        EXPECT_EQ(error.rfind("strokecut: cannot open the display '" + display + "' ", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_NE(error.find("strokecut-batch"), std::string::npos) << error;
        EXPECT_EQ(read_file(dir.file("out.txt")), "") << "nothing before the display check";
    }
}

const std::array<std::string, 3> kWindowNames = {"src", "result", "result_blur"};

// The windows in the order they are closed; the program must go on until the last is closed.
struct CloseOrder {
    const char* name;
    std::array<std::string, 3> order;
};

void PrintTo(const CloseOrder& close_order, std::ostream* out) {
    *out << close_order.order[0] << ", " << close_order.order[1] << ", " << close_order.order[2];
}

class WindowsClosed : public ::testing::TestWithParam<CloseOrder> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << "could not start Xvfb";
        ASSERT_TRUE(session_.connected()) << "no X connection to " << server_.display();
        const cv::Mat image(60, 80, CV_8UC3, cv::Scalar(40, 120, 200));
        ASSERT_TRUE(cv::imwrite(dir_.file("image.png"), image));
        program_.emplace(std::vector<std::string>{kProgram, dir_.file("image.png")}, dir_.path(),
                         server_.display(), out_path(), err_path());
        for (const std::string& name : kWindowNames) {
            const auto window = session_.wait_for_window(name);
            ASSERT_TRUE(window) << "window " << name
                                << " did not appear; stderr: " << read_file(err_path());
            windows_[name] = *window;
        }
        // Once the image shows, the program is in its key loop.
        ASSERT_TRUE(wait_for_image(session_, windows_["src"], image)) << read_file(err_path());
    }

    std::string out_path() const { return dir_.file("stdout.txt"); }
    std::string err_path() const { return dir_.file("stderr.txt"); }

    TempDir dir_;
    XvfbServer server_{1200, 400};
    XSession session_{server_.display()};
    std::optional<ChildProcess> program_;
    std::map<std::string, Window> windows_;
};

TEST_P(WindowsClosed, TheProgramEndsWhenTheLastOneIsClosed) {
    const std::array<std::string, 3>& order = GetParam().order;
    for (int i = 0; i < 2; ++i) {
        session_.close_window(windows_[order[i]]);
        ASSERT_TRUE(session_.wait_for_window_gone(order[i])) << order[i] << " was not closed";
        // Ten polls of the key loop and more: the program must still be running.
        ASSERT_FALSE(program_->wait(1500ms))
            << "ended with " << order[i]
            << " closed while another window is open; stderr: " << read_file(err_path());
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(session_.find_window(order[i])) << order[i] << " opened again";
    }
    session_.close_window(windows_[order[2]]);
    EXPECT_EQ(program_->wait(20s), 0) << "stderr: " << read_file(err_path());
    EXPECT_EQ(read_file(out_path()), "Load Image\n");
}

TEST_P(WindowsClosed, TheLastOneStillTakesKeys) {
    const std::array<std::string, 3>& order = GetParam().order;
    for (int i = 0; i < 2; ++i) {
        session_.close_window(windows_[order[i]]);
        ASSERT_TRUE(session_.wait_for_window_gone(order[i])) << order[i] << " was not closed";
    }
    session_.focus(windows_[order[2]]);
    session_.tap_key("s");
    ASSERT_TRUE(wait_for_text(out_path(), "Load Image\n0", 10s)) << read_file(out_path());
    session_.tap_key("q");
    EXPECT_EQ(program_->wait(20s), 0) << "stderr: " << read_file(err_path());
    EXPECT_EQ(read_file(out_path()), "Load Image\n0");
}

INSTANTIATE_TEST_SUITE_P(
    EachWindowLast, WindowsClosed,
    ::testing::Values(CloseOrder{"SrcLast", {"result", "result_blur", "src"}},
                      CloseOrder{"ResultLast", {"src", "result_blur", "result"}},
                      CloseOrder{"ResultBlurLast", {"result", "src", "result_blur"}}),
    [](const ::testing::TestParamInfo<CloseOrder>& info) { return info.param.name; });

// Without XDG_RUNTIME_DIR (ssh, su, a container) the program makes a private one for Qt, so
// that it starts without Qt's warning, and removes it when it ends by q or by SIGTERM.
TEST(RuntimeFolder, WithoutOneTheProgramStartsQuietlyAndLeavesNoneBehind) {
    XvfbServer server{1200, 400};
    XSession session{server.display()};
    ASSERT_TRUE(server.running() && session.connected()) << "no X server";
    const TempDir dir, temp;
    const cv::Mat image(60, 80, CV_8UC3, cv::Scalar(40, 120, 200));
    ASSERT_TRUE(cv::imwrite(dir.file("image.png"), image));
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", ""), temp_root("TMPDIR", temp.path());
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "q");
        ChildProcess program({kProgram, dir.file("image.png")}, dir.path(), server.display(),
                             dir.file("out.txt"), dir.file("err.txt"));
        const auto src = session.wait_for_window("src");
        ASSERT_TRUE(src) << read_file(dir.file("err.txt"));
        ASSERT_TRUE(wait_for_image(session, *src, image));
        const std::vector<std::filesystem::path> made(
            std::filesystem::directory_iterator(temp.path()), {});
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].filename().string().rfind("strokecut-runtime-", 0), 0u);
        EXPECT_EQ(std::filesystem::status(made[0]).permissions(),
                  std::filesystem::perms::owner_all);
        if (by_signal) {
            kill(program.pid(), SIGTERM);
            EXPECT_EQ(program.wait(20s), 128 + SIGTERM);
        } else {
            session.focus(*src);
            session.tap_key("q");
            EXPECT_EQ(program.wait(20s), 0);
        }
        EXPECT_EQ(read_file(dir.file("err.txt")), "");
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
}

}  // namespace
}  // namespace strokecut::gui_test
