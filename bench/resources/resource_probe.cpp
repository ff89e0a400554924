// Helper of the resource measurements (scripts/measure-memory, scripts/measure-idle).
//
//   resource_probe scale IMAGE STROKES WIDTH HEIGHT OUT_IMAGE OUT_STROKES
//       Writes IMAGE resized to WIDTH x HEIGHT (bilinear) and STROKES with every point scaled
//       by the same factors (rounded, kept inside the image); comment lines are dropped.
//   resource_probe run COMMAND [ARGS...]
//       Runs COMMAND, waits for it and prints one line: its exit status, peak resident memory
//       in MB, wall time and CPU time in seconds. Exits with COMMAND's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: resource_probe scale IMAGE STROKES WIDTH HEIGHT OUT_IMAGE OUT_STROKES\n"
                 "       resource_probe run COMMAND [ARGS...]\n";
    return 2;
}

int scale_input(char** argv) {
    const cv::Mat image = cv::imread(argv[0], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::cerr << "resource_probe: cannot read " << argv[0] << "\n";
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0) return usage();
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    if (!cv::imwrite(argv[4], scaled)) {
        std::cerr << "resource_probe: cannot write " << argv[4] << "\n";
        return 2;
    }
    const double sx = static_cast<double>(width) / image.cols;
    const double sy = static_cast<double>(height) / image.rows;
    std::ifstream in(argv[1]);
    std::ofstream out(argv[5]);
    if (!in || !out) {
        std::cerr << "resource_probe: cannot read " << argv[1] << " or write " << argv[5] << "\n";
        return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || (kind != "fg" && kind != "bg")) continue;
        out << kind;
        std::string point;
        while (words >> point) {
            int x = 0, y = 0;
            if (std::sscanf(point.c_str(), "%d,%d", &x, &y) != 2) continue;
            const int px = std::clamp(static_cast<int>(std::lround(x * sx)), 0, width - 1);
            const int py = std::clamp(static_cast<int>(std::lround(y * sy)), 0, height - 1);
            out << ' ' << px << ',' << py;
        }
        out << '\n';
    }
    return 0;
}

int run_measured(char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[0], argv);
        std::perror("resource_probe: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 2;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("status=%d peak_rss_mb=%.1f wall_s=%.2f cpu_s=%.2f\n", code,
                usage.ru_maxrss / 1024.0, wall, cpu);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "scale" && argc == 8) return scale_input(argv + 2);
    if (argc >= 3 && std::string(argv[1]) == "run") return run_measured(argv + 2);
    return usage();
}
