/*
 * Starts a private virtual X server as a child process and acts on it as an X client of its own,
 * beside the program under test. Windows are found by name and measured in root window
 * coordinates, and pixels are read from the root window in those same coordinates. Input enters at
 * the server through XTEST, so the pointer position and the input focus decide which window gets
 * it; focus the window before sending keys. The free functions poll through a session or an output
 * file until a state is reached or the deadline passes.
 */
#include "x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace strokecut::gui_test {

namespace {

using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the whole process on an error such as BadWindow. With this one
// installed, the failing call reports through its return value instead, which the queries below
// check.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Blocks until the server reports its display number or its end of the pipe closes. On every
// failure display_ stays empty, so running() is false.
XvfbServer::XvfbServer(int width, int height, const std::string& auth_file) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end of the pipe is handed over by its number and stays open across exec. -noreset
    // keeps the server's state when the last client disconnects, so sessions can come and go.
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(pipe_fds[1]),
                                     "-screen",   "0",          screen,
                                     "-nolisten", "tcp",        "-noreset"};
    if (!auth_file.empty()) argv.insert(argv.end(), {"-auth", auth_file});
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_fds[0]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        std::vector<char*> args = exec_argv(argv);
        execvp(args[0], args.data());
        // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from
        // the parent, and closes the child's write end, which the parent sees as EOF.
        _exit(127);
    }
    // Without this the parent would itself hold a write end, and the read loop would never see EOF
    // if Xvfb died.
    close(pipe_fds[1]);
    if (pid_ < 0) {
        close(pipe_fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts connections; EOF means it failed.
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_fds[0]);
    // The text "12\n" on the pipe gives ":12".
    if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop_process(pid_); }

XSession::XSession(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    XSetErrorHandler(ignore_x_errors);  // windows may vanish between queries
    int event_base, error_base, major, minor;
    // A session that cannot send input is of no use here, so a server without XTEST counts as not
    // connected.
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XSession::~XSession() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Looks only at the direct children of the root window. They come in stacking order from the
// bottom up, so of several viewable windows with the same name the lowest is returned.
std::optional<Window> XSession::find_window(const std::string& name) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent_return, &children,
                    &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        if (XFetchName(display_, children[i], &window_name) && window_name != nullptr) {
            XWindowAttributes attributes;
            if (name == window_name && XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(window_name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// A zero timeout returns without looking even once, unlike wait_for_window_gone, which checks at
// least once.
std::optional<Window> XSession::wait_for_window(const std::string& name,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (auto window = find_window(name)) return window;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool XSession::wait_for_window_gone(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        if (!find_window(name)) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
}

// A window that no longer exists gives the all-zero Rect.
Rect XSession::geometry(Window window) {
    XWindowAttributes attributes;
    Rect rect;
    if (!XGetWindowAttributes(display_, window, &attributes)) return rect;
    Window child;
    // The attributes hold a position relative to the parent window, so the window's own corner (0,
    // 0) is translated to the root instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y,
                          &child);
    rect.width = attributes.width;
    rect.height = attributes.height;
    return rect;
}

void XSession::move_window(Window window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XRaiseWindow(display_, window);
    sync();
}

void XSession::focus(Window window) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    sync();
}

void XSession::close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which decides
    // itself whether to close.
    XSendEvent(display_, window, False, NoEventMask, &event);
    sync();
}

void XSession::set_work_area(const Rect& area) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits; an array of int
    // would be misread.
    const long values[4] = {area.x, area.y, area.width, area.height};
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 4);
    sync();
}

cv::Mat XSession::capture(const Rect& rect) {
    const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_height = DisplayHeight(display_, DefaultScreen(display_));
    // XGetImage fails for a rectangle that leaves the screen, so it is clipped first. A Rect with
    // x = -10 and width 100 gives x0 = 0 and x1 = 90, hence 90 columns: the result can be smaller
    // than asked, or empty.
    const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int x1 = std::min(rect.x + rect.width, screen_width);
    const int y1 = std::min(rect.y + rect.height, screen_height);
    if (x1 <= x0 || y1 <= y0) return {};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x0, y0, x1 - x0, y1 - y0,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    cv::Mat pixels(y1 - y0, x1 - x0, CV_8UC3);
    for (int y = 0; y < pixels.rows; ++y) {
        for (int x = 0; x < pixels.cols; ++x) {
            // With masks 0xff, 0xff00 and 0xff0000 the value 0x102030 becomes (0x30, 0x20, 0x10).
            const unsigned long value = XGetPixel(image, x, y);
            // Depth 24 TrueColor: red, green, blue in the masks the visual gives.
            pixels.at<cv::Vec3b>(y, x) =
                cv::Vec3b(value & image->blue_mask, (value & image->green_mask) >> 8,
                          (value & image->red_mask) >> 16);
        }
    }
    XDestroyImage(image);
    return pixels;
}

void XSession::move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    sync();
}

void XSession::press_button() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    sync();
}

void XSession::release_button() {
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    sync();
}

void XSession::drag(cv::Point from, cv::Point to, int step, std::chrono::milliseconds pause) {
    move_pointer(from.x, from.y);
    std::this_thread::sleep_for(pause);
    press_button();
    std::this_thread::sleep_for(pause);
    const int distance = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    // Rounds up, so no move exceeds `step` on either axis. From (0, 0) to (10, 3) with step 4 the
    // distance is 10 and steps is 3: the moves go to (3, 1), (6, 2) and exactly (10, 3). `step`
    // must be positive; equal end points still give one move.
    const int steps = std::max(1, (distance + step - 1) / step);
    for (int i = 1; i <= steps; ++i) {
        move_pointer(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        std::this_thread::sleep_for(pause);
    }
    release_button();
    std::this_thread::sleep_for(pause);
}

// Presses the bare key without modifiers, and it goes to whichever window has the focus.
void XSession::tap_key(const std::string& keysym_name) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name.c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    sync();
    std::this_thread::sleep_for(20ms);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    sync();
}

// Returns once the server has processed the requests sent so far. That does not mean the program
// has handled the resulting events, which is why callers also pause.
void XSession::sync() { XSync(display_, False); }

bool wait_until_still(XSession& session, const std::vector<Window>& windows,
                      std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto geometries = [&] {
        std::vector<std::array<int, 4>> all;
        for (const Window window : windows) {
            const Rect rect = session.geometry(window);
            all.push_back({rect.x, rect.y, rect.width, rect.height});
        }
        return all;
    };
    auto last = geometries();
    // Each change seen restarts the quiet period, so the windows must hold still together, not one
    // after another.
    auto still_since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const auto now = geometries();
        if (now != last) {
            last = now;
            still_since = Clock::now();
        } else if (Clock::now() - still_since >= quiet) {
            return true;
        }
    }
    return false;
}

// Assumes the program is in foreground mode at the start of each call, and that each stroke has at
// least one point.
void drag_strokes(XSession& session, cv::Point origin, const std::vector<Stroke>& strokes) {
    bool painting_foreground = true;
    for (const Stroke& stroke : strokes) {
        // `s` toggles the class, so it is sent only on a change: foreground, background,
        // background, foreground taps it before the second and the fourth stroke.
        if (stroke.foreground != painting_foreground) {
            session.tap_key("s");
            painting_foreground = stroke.foreground;
        }
        session.move_pointer(origin.x + stroke.points[0].x, origin.y + stroke.points[0].y);
        std::this_thread::sleep_for(20ms);
        session.press_button();
        std::this_thread::sleep_for(20ms);
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            session.move_pointer(origin.x + stroke.points[i].x, origin.y + stroke.points[i].y);
            std::this_thread::sleep_for(20ms);
        }
        session.release_button();
        std::this_thread::sleep_for(20ms);
    }
}

bool wait_for_press_end(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        const std::string output = read_file(path);
        // Tests the whole file, not just what is new, so the file should hold the output of a
        // single press. The newlines around "end" make sure it is a complete last line.
        if (output.find("set seed") != std::string::npos && output.ends_with("\nend\n")) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
}

// Scans row by row and returns the topmost match, the leftmost within its row. Both images must be
// CV_8UC3.
std::optional<cv::Point> locate_exact(const cv::Mat& haystack, const cv::Mat& image) {
    if (haystack.empty() || image.empty() || haystack.rows < image.rows ||
        haystack.cols < image.cols) {
        return std::nullopt;
    }
    const cv::Vec3b corner = image.at<cv::Vec3b>(0, 0);
    for (int y = 0; y + image.rows <= haystack.rows; ++y) {
        for (int x = 0; x + image.cols <= haystack.cols; ++x) {
            // Comparing one pixel first spares the full comparison at most positions where the
            // image cannot be.
            if (haystack.at<cv::Vec3b>(y, x) != corner) continue;
            const cv::Mat window = haystack(cv::Rect(x, y, image.cols, image.rows));
            // The largest absolute difference over all channels is 0 only if every pixel is equal.
            if (cv::norm(window, image, cv::NORM_INF) == 0) return cv::Point(x, y);
        }
    }
    return std::nullopt;
}

std::optional<cv::Point> wait_for_image(XSession& session, Window window, const cv::Mat& image,
                                        std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        // Read anew each round, since the window may still be moving. An empty capture simply
        // counts as not found yet.
        const Rect rect = session.geometry(window);
        if (auto found = locate_exact(session.capture(rect), image)) {
            return cv::Point(rect.x + found->x, rect.y + found->y);
        }
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

}  // namespace strokecut::gui_test
