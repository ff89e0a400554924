// Benchmark of the browser editor's live preview: the time from the end of a stroke (the page
// sends the strokes) to the preview's mask having arrived, against an in-process server.
//
//   bench_preview [--image PATH] [--strokes PATH] [--threads N] [--repetitions N]
//
// Defaults: the bundled 640 x 480 photo and strokes, 2 threads, 30 repetitions. Each repetition
// sends the strokes one more time with one stroke added, as painting does, and waits for the
// PNG mask; the page itself waits kPageDelayMs after a stroke before it asks, which is added to
// the median in the last line. Prints the median, the 90th percentile and the largest time.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_pool.h"
#include "tools/web/web_server.h"

namespace {

using namespace strokecut;
using Clock = std::chrono::steady_clock;

constexpr double kPageDelayMs = 50;  // PREVIEW_DELAY_MS in tools/web/page/editor.js

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int usage_error(const char* message) {
    std::fprintf(stderr,
                 "bench_preview: %s\nusage: bench_preview [--image PATH] [--strokes PATH] "
                 "[--threads N] [--repetitions N]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana.jpg";
    std::string strokes_path =
        std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana_strokes.txt";
    int threads = 2;
    int repetitions = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::printf(
                "usage: bench_preview [--image PATH] [--strokes PATH] [--threads N] "
                "[--repetitions N]\n");
            return 0;
        }
        if (i + 1 >= argc) return usage_error(("option " + arg + " needs a value").c_str());
        const std::string value = argv[++i];
        if (arg == "--image") {
            image_path = value;
        } else if (arg == "--strokes") {
            strokes_path = value;
        } else if (arg == "--threads") {
            threads = std::atoi(value.c_str());
        } else if (arg == "--repetitions") {
            repetitions = std::atoi(value.c_str());
        } else {
            return usage_error(("unknown option " + arg).c_str());
        }
    }
    if (threads < 1 || repetitions < 1) return usage_error("counts must be positive");
    set_thread_count(threads);

    web::WebOptions options;
    options.port = 0;
    const std::string photo_bytes = read_all(image_path);
    std::vector<std::string> strokes;
    {
        std::istringstream lines(read_all(strokes_path));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#') strokes.push_back(line + "\n");
        }
    }
    if (photo_bytes.empty() || strokes.size() < 2) return usage_error("cannot read the inputs");

    web::WebServer server(options, {});
    std::string error;
    const int port = server.bind(error);
    if (port < 0) return usage_error(error.c_str());
    std::thread serving([&server] { server.serve(); });
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    auto opened = client.Post("/api/sessions?name=photo", photo_bytes, "application/octet-stream");
    if (!opened || opened->status != 201) {
        server.stop();
        serving.join();
        return usage_error(opened ? opened->body.c_str() : "the server did not answer");
    }
    const auto session = nlohmann::json::parse(opened->body);
    const std::string path =
        "/api/sessions/" + session.at("session").get<std::string>() + "/preview";
    std::printf("preview of a %d x %d photo, %d threads, %d repetitions\n",
                session.at("width").get<int>(), session.at("height").get<int>(), threads,
                repetitions);

    std::vector<double> milliseconds;
    for (int repetition = -1; repetition < repetitions; ++repetition) {
        // Strokes grow as while painting; both classes are in from the start.
        const std::size_t count = 2 + (repetition < 0 ? 0 : repetition) % (strokes.size() - 1);
        std::string body = strokes.front() + strokes.back();
        for (std::size_t k = 1; k + 1 < count; ++k) body += strokes[k];
        const auto start = Clock::now();
        auto res = client.Post(path.c_str(), body, "text/plain");
        const double elapsed =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!res || res->status != 200) {
            std::fprintf(stderr, "bench_preview: preview failed: %s\n",
                         res ? res->body.c_str() : "no answer");
            break;
        }
        if (repetition >= 0) milliseconds.push_back(elapsed);  // the first one warms up
    }
    server.stop();
    serving.join();
    if (milliseconds.empty()) return 1;
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[milliseconds.size() / 2];
    std::printf("request to mask: median %.1f ms, 90th percentile %.1f ms, largest %.1f ms\n",
                median, milliseconds[milliseconds.size() * 9 / 10], milliseconds.back());
    std::printf("end of stroke to preview (with the page's %.0f ms wait): median %.1f ms\n",
                kPageDelayMs, median + kPageDelayMs);
    return 0;
}
