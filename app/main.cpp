// strokecut: the interactive program. Loads one colour image, lets the user paint foreground
// and background seeds over it in window "src", and shows the two segmentations in "result"
// and "result_blur". This file holds only the window-system calls; everything else lives in
// the strokecut_app and strokecut_core libraries.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "app/key_dispatch.h"
#include "app/status_text.h"
#include "app/view_refresh.h"
#include "app/window_layout.h"
#include "common/checks.h"
#include "common/process_limits.h"
#include "strokecut/app_state.h"
#include "strokecut/console_progress.h"
#include "strokecut/display.h"
#include "strokecut/image_file.h"
#include "strokecut/sample_files.h"
#include "strokecut/seed_painting.h"

namespace {

using namespace strokecut;

constexpr int kPollDelayMs = 100;

AppState g_state;
ShownVersions g_shown;

// The windows left to right, in the order layout_windows places them.
constexpr const char* kWindowOrder[] = {kSourceWindow, kResultWindow, kResultBlurWindow};
// A window with a view that scales the photo to any size, the photo's proportions kept, and
// the expanded GUI: a toolbar above the view and a status bar below it.
constexpr int kWindowFlags = cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_EXPANDED;
// What the toolbar and status bar add to the view with Qt 5's default style and fonts; the
// first polls measure what they really take.
const cv::Size kAssumedChrome{0, 48};
constexpr int kChromeMeasuringPolls = 3;
// Where the windows go when there is no X screen to measure (a Wayland session, another Qt
// platform).
const cv::Rect kFallbackScreenArea{0, 0, 1280, 720};

void on_mouse_callback(int event, int x, int y, int /*flags*/, void* /*param*/) {
    on_mouse(g_state, event, x, y);
}

// Composes and shows only the views whose inputs changed since they were last shown.
void redraw_windows() {
    const ViewRefresh refresh = take_view_refresh(g_state, g_shown);
    if (refresh.source) cv::imshow(kSourceWindow, compose_source_view(g_state));
    if (refresh.results) {
        cv::imshow(kResultWindow, compose_result_view(g_state, g_state.result_mask));
        cv::imshow(kResultBlurWindow, compose_result_view(g_state, g_state.result_blur_mask));
    }
}

// Moves and sizes the windows as `layout` says; each window is its view plus `chrome`.
void place_windows(const WindowLayout& layout, cv::Size chrome) {
    for (int i = 0; i < 3; ++i) {
        const WindowPlacement& placement = layout.windows[i];
        cv::moveWindow(kWindowOrder[i], placement.position.x, placement.position.y);
        cv::resizeWindow(kWindowOrder[i], placement.view + chrome);
    }
}

// Shows the painted class and the last press's times in src's status bar when they changed.
void update_status_bar(std::string& shown) {
    const std::string text = source_status_text(g_state.paint_foreground, g_state.last_press_times,
                                                g_state.last_press_hint);
    if (text == shown) return;
    cv::displayStatusBar(kSourceWindow, text, 0);
    shown = text;
}

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// What to do instead, ending every display problem's line.
constexpr const char* kWithoutWindowsAdvice = "or use strokecut-batch for a run without windows";

// The first platform QT_QPA_PLATFORM names, without its options ("xcb:option" and "xcb;wayland"
// both name xcb); empty when the variable is unset or empty.
std::string chosen_qt_platform() {
    if (!env_set("QT_QPA_PLATFORM")) return "";
    const std::string value = std::getenv("QT_QPA_PLATFORM");
    return value.substr(0, value.find_first_of(":;"));
}

// One line: runs of white space (the X server's reason may end in a line break) become one
// space, and none is left at either end.
std::string as_one_line(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space) {
            line.push_back(c);
        } else if (!line.empty() && line.back() != ' ') {
            line.push_back(' ');
        }
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The part of the default screen that windows may use: the window manager's work area (the
// screen less its panels) when it publishes one, else the whole screen.
cv::Rect usable_area(Display* display) {
    const int screen = DefaultScreen(display);
    const cv::Rect whole(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    const Atom work_area = XInternAtom(display, "_NET_WORKAREA", True);
    if (work_area == None) return whole;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    cv::Rect area = whole;
    // The first desktop's area: x, y, width, height.
    if (XGetWindowProperty(display, RootWindow(display, screen), work_area, 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 4) {
        const long* values = reinterpret_cast<const long*>(data);
        const cv::Rect published(static_cast<int>(values[0]), static_cast<int>(values[1]),
                                 static_cast<int>(values[2]), static_cast<int>(values[3]));
        if (const cv::Rect inside = published & whole; !inside.empty()) area = inside;
    }
    if (data != nullptr) XFree(data);
    return area;
}

// Connects to the X server DISPLAY names, reads the usable screen area into `area`, and
// disconnects again. Returns the problem, or an empty string when the server accepted. A server
// that refuses says why, and the X library writes that straight to standard error; it is caught
// here so that it becomes part of the program's own single line.
std::string x_connection_problem(cv::Rect& area) {
    XInitThreads();  // must come before any other X call: Qt makes them from several threads
    const std::string name = std::getenv("DISPLAY");
    int reason_pipe[2] = {-1, -1};
    const int saved_stderr = dup(STDERR_FILENO);
    const bool capturing = saved_stderr >= 0 && pipe2(reason_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (capturing) {
        dup2(reason_pipe[1], STDERR_FILENO);
        close(reason_pipe[1]);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        area = usable_area(display);
        XCloseDisplay(display);
    }
    std::string reason;
    if (capturing) {
        dup2(saved_stderr, STDERR_FILENO);
        char buffer[512];
        for (ssize_t n; (n = read(reason_pipe[0], buffer, sizeof buffer)) > 0;) {
            reason.append(buffer, static_cast<std::size_t>(n));
        }
        close(reason_pipe[0]);
    }
    if (saved_stderr >= 0) close(saved_stderr);
    if (display != nullptr) return "";
    reason = as_one_line(reason);
    if (reason.empty()) {
        return "cannot open the display '" + name +
               "' (no X server answers there); run it on a desktop, " + kWithoutWindowsAdvice;
    }
    return "cannot open the display '" + name +
           "' (the X server refused the connection: " + reason +
           "); check the X authority (XAUTHORITY, xauth list), " + kWithoutWindowsAdvice;
}

// Why the windows cannot open, or an empty string; `area` becomes the X screen's usable area when
// there is one. The window library aborts the program when it cannot reach its display, so the
// X display it will use is tried first. A Wayland session without DISPLAY, and a platform chosen
// by QT_QPA_PLATFORM other than xcb (offscreen, say), are left to the library.
std::string display_problem(cv::Rect& area) {
    const std::string platform = chosen_qt_platform();
    if (!platform.empty() && platform != "xcb") return "";
    if (!env_set("DISPLAY")) {
        if (platform.empty() && env_set("WAYLAND_DISPLAY")) return "";
        return std::string("no display found (DISPLAY is not set); run it on a desktop, ") +
               kWithoutWindowsAdvice;
    }
    return x_connection_problem(area);
}

// True when none of the three windows is left (a window manager closed them, say): nothing to
// show and no window to press q in. While any one is open the program goes on.
bool all_windows_closed() {
    for (const char* name : {kResultWindow, kResultBlurWindow, kSourceWindow}) {
        if (cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) > 0) return false;
    }
    return true;
}

// The private runtime folder made for this process, for the signal handler to remove.
char g_runtime_folder[4096] = "";

// Removes the (empty) runtime folder, then ends the process by the signal as before.
void remove_runtime_folder_and_end(int signal_number) {
    rmdir(g_runtime_folder);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Qt wants a private runtime folder (XDG_RUNTIME_DIR) and warns on every start without one. A
// session that has none (ssh, su, a container) gets one of the process's own, mode 0700 as
// mkdtemp makes it, removed again when the program ends, also by SIGINT, SIGTERM or SIGHUP.
class PrivateRuntimeFolder {
  public:
    PrivateRuntimeFolder() {
        if (env_set("XDG_RUNTIME_DIR")) return;
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string pattern = (temp / "strokecut-runtime-XXXXXX").string();
        if (pattern.size() >= sizeof g_runtime_folder) return;
        if (mkdtemp(pattern.data()) == nullptr) return;  // Qt then warns, as it did
        path_ = pattern;
        std::strcpy(g_runtime_folder, path_.c_str());
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal_number, remove_runtime_folder_and_end);
        }
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~PrivateRuntimeFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

  private:
    std::string path_;
};

void print_usage(std::ostream& out) {
    out << "usage: strokecut [IMAGE]\n"
           "\n"
           "Opens IMAGE (default "
        << kDefaultImagePath
        << ") and three windows: src, result,\n"
           "result_blur. Drag with the left mouse button in src to paint seeds.\n"
           "Keys: s switches between foreground (blue) and background (red) painting and prints\n"
           "the new class (1 foreground, 0 background); r segments; q quits.\n";
}

}  // namespace

int main(int argc, char** argv) {
    limit_process_resources();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(std::cout);
        return 0;
    }
    // The program reports its own errors; the library's warnings would only repeat them.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    std::string path = choose_image_path(argc, argv);
    // Without an image, and away from a checkout, the bundled sample of the build or install.
    if (std::error_code ec; argc != 2 && !std::filesystem::exists(path, ec)) {
        const std::string sample =
            locate_sample_file(running_executable_path(argv[0]), "banana.jpg");
        if (!sample.empty()) path = sample;
    }
    cv::Mat image;
    try {
        if (const std::string error = read_checked_source_image(path, image); !error.empty()) {
            std::cerr << "strokecut: " << error << "\n";
            return 2;
        }
    } catch (const std::bad_alloc&) {
        write_out_of_memory_message();
        return kOutOfMemoryStatus;
    }
    cv::Rect screen_area = kFallbackScreenArea;
    if (const std::string problem = display_problem(screen_area); !problem.empty()) {
        std::cerr << "strokecut: " << problem << "\n";
        return 2;
    }
    const PrivateRuntimeFolder runtime_folder;
    ConsoleProgress(std::cout).image_loaded(image.size());
    start_session(g_state, image);

    // Created last, src is on top and has the focus.
    cv::namedWindow(kResultWindow, kWindowFlags);
    cv::namedWindow(kResultBlurWindow, kWindowFlags);
    cv::namedWindow(kSourceWindow, kWindowFlags);
    cv::setMouseCallback(kSourceWindow, on_mouse_callback, nullptr);
    cv::Size chrome = kAssumedChrome;
    WindowLayout layout = layout_windows(screen_area, image.size(), chrome);
    place_windows(layout, chrome);
    std::string shown_status;

    // Memory can run out in a segmentation outside the graph too (images, samples, threads):
    // end as the graph does, with the message and status 1, rather than an abort.
    try {
        redraw_windows();
        update_status_bar(shown_status);
        int next_key = -1;  // a key that came while the status bar was being painted
        for (int poll = 0;; ++poll) {
            const int key = next_key >= 0 ? std::exchange(next_key, -1) : cv::waitKey(kPollDelayMs);
            if (key == kKeyRun) {
                // The windows do not answer while the press runs: say so first.
                shown_status = segmenting_status_text();
                cv::displayStatusBar(kSourceWindow, shown_status, 0);
                next_key = cv::waitKey(1);
            }
            if (handle_key(g_state, key, std::cout) == KeyOutcome::quit) break;
            // Before the redraw: showing a view would open its window again.
            if (all_windows_closed()) break;
            if (poll < kChromeMeasuringPolls &&
                cv::getWindowProperty(kSourceWindow, cv::WND_PROP_VISIBLE) > 0) {
                // The view src really got tells the chrome; with more, the windows go again.
                const cv::Rect shown = cv::getWindowImageRect(kSourceWindow);
                const cv::Size measured =
                    chrome_from_shown_image(chrome, layout.windows[0].view, shown.size());
                if (measured != chrome) {
                    chrome = measured;
                    layout = layout_windows(screen_area, image.size(), chrome);
                    place_windows(layout, chrome);
                }
            }
            redraw_windows();
            update_status_bar(shown_status);
        }
    } catch (const std::exception& error) {
        if (!is_out_of_memory(error)) throw;
        write_out_of_memory_message();
        return kOutOfMemoryStatus;
    }
    return 0;
}
