// Drives the real GUI in a real X server for end-to-end tests and screenshots.
//
// XvfbServer starts a private virtual X server and stops it on destruction. XSession talks to
// it: finds top-level windows by name, moves them, captures screen pixels, and sends real
// pointer and key events through the XTEST extension. All waits are bounded; a time-out is
// reported, never a hang.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "strokecut/strokes_file.h"

namespace strokecut::gui_test {

using namespace std::chrono_literals;
using namespace strokecut::test_support;

class XvfbServer {
  public:
    // Starts Xvfb on a free display number with one screen of the given size, depth 24. With
    // `auth_file`, the server admits only clients that hold a cookie from that file.
    XvfbServer(int width, int height, const std::string& auth_file = "");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // e.g. ":12"

  private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Rect {
    int x = 0;  // in root window (screen) coordinates
    int y = 0;
    int width = 0;
    int height = 0;
};

class XSession {
  public:
    explicit XSession(const std::string& display);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Mapped top-level window whose name is exactly `name`.
    std::optional<Window> find_window(const std::string& name);
    std::optional<Window> wait_for_window(const std::string& name,
                                          std::chrono::milliseconds timeout = 20s);
    Rect geometry(Window window);
    void move_window(Window window, int x, int y);
    void focus(Window window);
    // Asks the window's program to close it, as a window manager does when the user clicks the
    // close button: a WM_PROTOCOLS client message with WM_DELETE_WINDOW.
    void close_window(Window window);
    // Waits until no mapped top-level window is named `name`.
    bool wait_for_window_gone(const std::string& name, std::chrono::milliseconds timeout = 20s);
    // Publishes `area` as the desktop's work area (_NET_WORKAREA on the root window), as a window
    // manager does for the screen less its panels.
    void set_work_area(const Rect& area);

    // Screen pixels of a rectangle as CV_8UC3 (blue, green, red).
    cv::Mat capture(const Rect& rect);

    void move_pointer(int x, int y);
    void press_button();
    void release_button();
    // Moves with the button held from `from` to `to` in steps of at most `step` pixels,
    // pausing between events so that each reaches the program as its own move.
    void drag(cv::Point from, cv::Point to, int step = 4, std::chrono::milliseconds pause = 12ms);
    void tap_key(const std::string& keysym_name);
    void sync();

  private:
    Display* display_ = nullptr;
};

// Waits until none of `windows` has moved or changed size for `quiet` (the program places its
// windows in the first polls after they open).
bool wait_until_still(XSession& session, const std::vector<Window>& windows,
                      std::chrono::milliseconds quiet = 500ms,
                      std::chrono::milliseconds timeout = 20s);

// Drags the points of each stroke as real pointer events at `origin` + point: button down at the
// first point, one move per following point, button up; `s` where the painted class changes
// (the program starts painting the foreground). This is what replaying a strokes file delivers.
void drag_strokes(XSession& session, cv::Point origin, const std::vector<Stroke>& strokes);

// Waits until the program's output in `path` shows that one press of `r` has finished: the
// single-scale method, which runs last, has started and its last word "end" is written.
bool wait_for_press_end(const std::string& path, std::chrono::milliseconds timeout);

// Position of `image` inside `haystack` where every pixel matches exactly, if any.
std::optional<cv::Point> locate_exact(const cv::Mat& haystack, const cv::Mat& image);

// Captures `window` until `image` appears in it, exactly; returns its top-left corner in
// screen coordinates.
std::optional<cv::Point> wait_for_image(XSession& session, Window window, const cv::Mat& image,
                                        std::chrono::milliseconds timeout = 20s);

}  // namespace strokecut::gui_test
