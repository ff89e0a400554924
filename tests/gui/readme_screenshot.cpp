// Takes the README's screenshot from the real GUI: starts the program under a private Xvfb,
// paints the strokes of a strokes file with real pointer drags, presses `r`, waits for the
// segmentation to finish, and saves the part of the screen that holds the three windows, as the
// program placed them, as one PNG.
//
// usage: strokecut-readme-screenshot PROGRAM IMAGE STROKES OUTPUT.png
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "strokecut/strokes_file.h"
#include "x11_harness.h"

using namespace strokecut;
using namespace strokecut::gui_test;

namespace {

int fail(const std::string& message) {
    std::cerr << "strokecut-readme-screenshot: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: strokecut-readme-screenshot PROGRAM IMAGE STROKES OUTPUT.png\n";
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const std::string image_path = argv[2], strokes_path = argv[3], output_path = argv[4];
    const cv::Mat image = cv::imread(image_path, cv::IMREAD_COLOR);
    if (image.empty()) return fail("cannot read image '" + image_path + "'");
    std::vector<Stroke> strokes;
    std::string error;
    if (!read_strokes_file(strokes_path, strokes, error)) return fail(error);

    // A common desktop size, on which the bundled photo's windows open in a row at full size.
    XvfbServer server(2560, 1440);
    if (!server.running()) return fail("cannot start Xvfb");
    XSession session(server.display());
    if (!session.connected()) return fail("cannot connect to " + server.display());
    TempDir dir;
    ChildProcess gui({program, image_path}, std::filesystem::current_path().string(),
                     server.display(), dir.file("stdout.txt"), dir.file("stderr.txt"));

    std::vector<Window> windows;
    for (const char* name : {"src", "result", "result_blur"}) {
        const auto window = session.wait_for_window(name);
        if (!window) return fail(std::string("window ") + name + " did not appear");
        windows.push_back(*window);
    }
    if (!wait_until_still(session, windows)) return fail("the windows kept moving");
    const Window src = windows[0];
    cv::Rect area;
    for (const Window window : windows) {
        const Rect rect = session.geometry(window);
        const cv::Rect frame(rect.x, rect.y, rect.width, rect.height);
        area = area.empty() ? frame : area | frame;
    }
    const auto origin = wait_for_image(session, src, image);
    if (!origin) return fail("the image never appeared in window src");

    session.focus(src);
    drag_strokes(session, *origin, strokes);
    session.tap_key("r");
    if (!wait_for_press_end(dir.file("stdout.txt"), 600s)) {
        return fail("the segmentation did not finish");
    }
    std::this_thread::sleep_for(600ms);  // the redraw after the command

    const cv::Mat shot = session.capture({area.x, area.y, area.width, area.height});
    session.tap_key("q");
    gui.wait(10s);
    if (shot.empty() || !cv::imwrite(output_path, shot)) {
        return fail("cannot write '" + output_path + "'");
    }
    std::cout << "wrote " << output_path << " (" << shot.cols << " x " << shot.rows << ")\n";
    return 0;
}
