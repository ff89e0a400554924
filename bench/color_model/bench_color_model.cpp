// Fitting time of the colour model on every pixel of a photo at full, half and quarter size
// (307 200, 76 800 and 19 200 colours for a 640 x 480 photo), one fit per run from the
// process generator's start-up state. Counters: em_iterations (per fit) and
// time_per_em_iteration; the reported time is the time per fit.
//
// Usage: bench_color_model [--image PATH] [--threads N] [benchmark flags]
// N is the fit's thread count (default: every core). BM_learn runs learn(). BM_pass_kernel
// times one pass of the fit's kernel over every pixel colour of the full-size photo under a
// fitted model, scalar (0), four wide (1) and eight wide (2).
// PATH defaults to INPUT_IMAGE/banana.jpg in the working directory; when it cannot be read a
// generated photo-like image (smooth shading, a few objects, mild noise) of 640 x 480 is used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "color_model/colour_pass.h"
#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"

namespace strokecut {
namespace {

cv::Mat generated_image() {
    cv::Mat image(480, 640, CV_8UC3);
    cv::RNG noise(7);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
            p = cv::Vec3b(cv::saturate_cast<uchar>(90 + 60 * std::sin(x * 0.01)),
                          cv::saturate_cast<uchar>(110 + 0.1 * y),
                          cv::saturate_cast<uchar>(140 - 0.08 * x));
        }
    }
    cv::ellipse(image, {320, 250}, {150, 90}, 20, 0, 360, cv::Scalar(40, 200, 230), -1);
    cv::circle(image, {150, 120}, 60, cv::Scalar(30, 40, 160), -1);
    cv::rectangle(image, {450, 300}, {600, 460}, cv::Scalar(200, 190, 180), -1);
    cv::GaussianBlur(image, image, {7, 7}, 2.0);
    cv::Mat jitter(image.size(), CV_16SC3);
    noise.fill(jitter, cv::RNG::NORMAL, 0, 3);
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC3);
    noisy += jitter;
    noisy.convertTo(image, CV_8UC3);
    return image;
}

std::string image_path = "INPUT_IMAGE/banana.jpg";

const cv::Mat& source_image() {
    static const cv::Mat image = [] {
        cv::Mat read = cv::imread(image_path, cv::IMREAD_COLOR);
        if (read.empty()) {
            std::cerr << "cannot read " << image_path << "; using a generated image\n";
            return generated_image();
        }
        return read;
    }();
    return image;
}

std::vector<ColourSample> colours_at_scale(int divisor) {
    cv::Mat image = source_image();
    if (divisor > 1) {
        cv::resize(image, image, {image.cols / divisor, image.rows / divisor}, 0, 0,
                   cv::INTER_LINEAR);
    }
    std::vector<ColourSample> colours;
    colours.reserve(image.total());
    const uchar* bytes = image.ptr<uchar>(0);  // resize and imread give continuous images
    for (std::size_t k = 0; k < image.total(); ++k) {
        colours.push_back(
            {double(bytes[3 * k]), double(bytes[3 * k + 1]), double(bytes[3 * k + 2])});
    }
    return colours;
}

void BM_learn(benchmark::State& state) {
    const std::vector<ColourSample> colours = colours_at_scale(static_cast<int>(state.range(0)));
    double em_iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_random_generator();
        GMM model;
        model.reset();
        for (const ColourSample& c : colours) model.add_sample(c);
        state.ResumeTiming();

        const FitResult result = model.learn();

        state.PauseTiming();
        em_iterations += result.iterations;
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(colours.size()) + " colours");
    state.counters["em_iterations"] =
        benchmark::Counter(em_iterations, benchmark::Counter::kAvgIterations);
    state.counters["time_per_em_iteration"] = benchmark::Counter(
        em_iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_pass_kernel(benchmark::State& state) {
    const std::vector<ColourSample> samples = colours_at_scale(1);
    reset_random_generator();
    GMM model;
    model.reset();
    for (const ColourSample& c : samples) model.add_sample(c);
    model.learn();

    ColourColumns colours;
    for (const ColourSample& c : samples) {
        for (int a = 0; a < 3; ++a) colours.channel[a].push_back(c[a]);
        colours.count.push_back(1.0);
    }
    const PassInput pass{&colours, model.components.data(), model.component_count};
    const PassKernel kernels[] = {PassKernel::scalar, PassKernel::vector, PassKernel::wide};
    const PassKernel kernel = kernels[state.range(0)];
    if ((kernel == PassKernel::vector && !vector_pass_kernel_available()) ||
        (kernel == PassKernel::wide && !wide_pass_kernel_available())) {
        state.SkipWithError("this kernel does not run on this processor");
        return;
    }
    std::vector<double> sums(model.component_count * kPassComponentStride + 1);
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0);
        sum_colour_chunk(pass, 0, colours.size(), sums.data(), kernel);
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetLabel(std::to_string(colours.size()) + " colours");
}

BENCHMARK(BM_pass_kernel)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("kernel")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_learn)
    ->Arg(4)
    ->Arg(2)
    ->Arg(1)
    ->ArgName("divisor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
}  // namespace strokecut

int main(int argc, char** argv) {
    // Take --image PATH out of the arguments before the library parses its own flags.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
            strokecut::image_path = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            strokecut::set_thread_count(std::atoi(argv[++i]));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
