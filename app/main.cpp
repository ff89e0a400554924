// strokecut: the interactive program. Loads one colour image, lets the user paint foreground
// and background seeds over it in window "src", and shows the two segmentations in "result"
// and "result_blur". This file holds only the window-system calls; everything else lives in
// the strokecut_app library.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <string>

#include "app/app_state.h"
#include "app/console_progress.h"
#include "app/display.h"
#include "app/image_file.h"
#include "app/key_dispatch.h"
#include "app/seed_painting.h"
#include "common/checks.h"
#include "common/process_limits.h"

namespace {

using namespace strokecut;

constexpr int kPollDelayMs = 100;

AppState g_state;
ShownVersions g_shown;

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

// Connects to the X server DISPLAY names and disconnects again. Returns the problem, or an empty
// string when the server accepted. A server that refuses says why, and the X library writes
// that straight to standard error; it is caught here so that it becomes part of the program's
// own single line.
std::string x_connection_problem() {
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
    if (display != nullptr) XCloseDisplay(display);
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

// Why the windows cannot open, or an empty string. The window library aborts the program when
// it cannot reach its display, so the X display it will use is tried first. A Wayland session
// without DISPLAY, and a platform chosen by QT_QPA_PLATFORM other than xcb (offscreen, say), are
// left to the library.
std::string display_problem() {
    const std::string platform = chosen_qt_platform();
    if (!platform.empty() && platform != "xcb") return "";
    if (!env_set("DISPLAY")) {
        if (platform.empty() && env_set("WAYLAND_DISPLAY")) return "";
        return std::string("no display found (DISPLAY is not set); run it on a desktop, ") +
               kWithoutWindowsAdvice;
    }
    return x_connection_problem();
}

// True when none of the three windows is left (a window manager closed them, say): nothing to
// show and no window to press q in. While any one is open the program goes on.
bool all_windows_closed() {
    for (const char* name : {kResultWindow, kResultBlurWindow, kSourceWindow}) {
        if (cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) > 0) return false;
    }
    return true;
}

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
    const std::string path = choose_image_path(argc, argv);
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
    if (const std::string problem = display_problem(); !problem.empty()) {
        std::cerr << "strokecut: " << problem << "\n";
        return 2;
    }
    ConsoleProgress(std::cout).image_loaded(image.size());
    start_session(g_state, image);

    static_assert(cv::WINDOW_AUTOSIZE == 1);
    cv::namedWindow(kResultWindow, cv::WINDOW_AUTOSIZE);
    cv::namedWindow(kResultBlurWindow, cv::WINDOW_AUTOSIZE);
    cv::namedWindow(kSourceWindow, cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback(kSourceWindow, on_mouse_callback, nullptr);

    // Memory can run out in a segmentation outside the graph too (images, samples, threads):
    // end as the graph does, with the message and status 1, rather than an abort.
    try {
        while (true) {
            const int key = cv::waitKey(kPollDelayMs);
            if (handle_key(g_state, key, std::cout) == KeyOutcome::quit) break;
            // Before the redraw: showing a view would open its window again.
            if (all_windows_closed()) break;
            redraw_windows();
        }
    } catch (const std::exception& error) {
        if (!is_out_of_memory(error)) throw;
        write_out_of_memory_message();
        return kOutOfMemoryStatus;
    }
    return 0;
}
