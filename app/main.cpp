// strokecut: the interactive program. Loads one colour image, lets the user paint foreground
// and background seeds over it in window "src", and shows the two segmentations in "result"
// and "result_blur". This file holds only the window-system calls; everything else lives in
// the strokecut_app library.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>

#include "app/app_state.h"
#include "app/console_progress.h"
#include "app/display.h"
#include "app/image_file.h"
#include "app/key_dispatch.h"
#include "app/seed_painting.h"
#include "common/allocator_limits.h"
#include "common/checks.h"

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

// The windows need a display; without one the window library would abort.
bool display_available() {
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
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
    limit_allocator_arenas();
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
    if (!display_available()) {
        std::cerr << "strokecut: no display found (DISPLAY is not set); the program needs a "
                     "window system\n";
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
            redraw_windows();
        }
    } catch (const std::exception& error) {
        if (!is_out_of_memory(error)) throw;
        write_out_of_memory_message();
        return kOutOfMemoryStatus;
    }
    return 0;
}
