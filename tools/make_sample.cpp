// Generates the bundled sample scene: a curved yellow banana with shading and a soft shadow on
// a textured, multi-coloured table-and-wall background, its exact object mask, and the strokes
// a user would paint. Deterministic: the same program writes the same files.
//
// usage: strokecut-make-sample [OUTPUT_DIR]   (default INPUT_IMAGE)
// writes OUTPUT_DIR/banana.jpg, OUTPUT_DIR/banana_gt.png, OUTPUT_DIR/banana_strokes.txt
// strokecut-make-sample --folder DIR writes a small photo folder to try folder runs on: the
// scene at half size as it is, mirrored, upside down and turned a quarter, as
// DIR/images/NAME.jpg with DIR/scribbles/NAME.png (the strokes painted in pure blue and red),
// DIR/gt/NAME.png and DIR/manifest.csv (image,scribbles).
// Exit status: 0 written, 1 a file could not be written (it is removed), 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "strokecut/app_state.h"
#include "strokecut/strokes_file.h"

namespace {

using strokecut::Stroke;
using strokecut::StrokePoint;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// The banana's centre line is an arc of a circle whose centre lies above the image.
constexpr double kArcCentreX = 320.0;
constexpr double kArcCentreY = -160.0;
constexpr double kArcRadius = 460.0;
constexpr double kAngleMin = -0.55;  // left tip
constexpr double kAngleMax = 0.52;   // right end, where the stem starts
constexpr double kStemEnd = 0.585;
constexpr double kMaxHalfWidth = 50.0;
constexpr double kStemHalfWidth = 7.0;

struct BananaPoint {
    bool inside = false;
    double along = 0;   // 0 at the left tip, 1 at the stem's start, above 1 on the stem
    double across = 0;  // -1 at the inner (upper) edge, +1 at the outer (lower) edge
};

double half_width(double along) {
    if (along > 1.0) return kStemHalfWidth;
    const double body = kMaxHalfWidth * std::pow(std::sin(kPi * std::clamp(along, 0.0, 1.0)), 0.6);
    return std::max(body, along > 0.5 ? kStemHalfWidth : 0.0);
}

BananaPoint locate(double x, double y) {
    const double dx = x - kArcCentreX;
    const double dy = y - kArcCentreY;
    const double angle = std::atan2(dx, dy);
    BananaPoint point;
    if (angle < kAngleMin || angle > kStemEnd) return point;
    point.along = (angle - kAngleMin) / (kAngleMax - kAngleMin);
    const double width = half_width(point.along);
    const double offset = std::hypot(dx, dy) - kArcRadius;
    if (width <= 0 || std::abs(offset) >= width) return point;
    point.inside = true;
    point.across = offset / width;
    return point;
}

cv::Point2d arc_point(double angle, double radius) {
    return {kArcCentreX + radius * std::sin(angle), kArcCentreY + radius * std::cos(angle)};
}

// Smooth random field in [0, 1]: coarse noise enlarged with cubic interpolation.
cv::Mat smooth_noise(cv::RNG& rng, int cells_x, int cells_y) {
    cv::Mat coarse(cells_y, cells_x, CV_64FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat field;
    cv::resize(coarse, field, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    return field;
}

cv::Vec3d mix(const cv::Vec3d& a, const cv::Vec3d& b, double t) { return a * (1 - t) + b * t; }

// Background colour (blue, green, red in 0..255) before the shadow.
cv::Vec3d background_colour(int x, int y, const cv::Mat& blotches, const cv::Mat& grain) {
    const double blotch = blotches.at<double>(y, x);
    const double table_top = 250 + 18 * std::sin(x / 90.0);
    if (y < table_top) {
        // Painted wall: teal on the left turning to violet on the right, with blotches.
        const cv::Vec3d teal(150, 140, 60), violet(170, 90, 140);
        cv::Vec3d colour = mix(teal, violet, x / double(kWidth)) * (0.8 + 0.35 * blotch);
        // A green plant pot in the upper left corner.
        if (std::hypot(x - 80.0, y - 95.0) < 55)
            colour = cv::Vec3d(60, 150, 50) * (0.7 + 0.5 * blotch);
        return colour;
    }
    // Wooden table with wavy grain.
    const double warp = y + 6 * std::sin(x / 37.0) + 25 * grain.at<double>(y, x);
    const double ring = 0.5 + 0.5 * std::sin(warp / 4.5);
    cv::Vec3d colour =
        mix(cv::Vec3d(40, 85, 150), cv::Vec3d(25, 55, 105), ring) * (0.85 + 0.3 * blotch);
    // A blue and white checked cloth in the lower right corner.
    if (x > 470 && y > 380) {
        const bool white = ((x / 18) + (y / 18)) % 2 == 0;
        colour = white ? cv::Vec3d(225, 225, 230) : cv::Vec3d(170, 70, 30);
    }
    // A red apple on the left of the table.
    if (std::hypot(x - 95.0, y - 400.0) < 48) {
        const double shine = std::exp(-std::pow(std::hypot(x - 80.0, y - 385.0) / 14.0, 2));
        colour = mix(cv::Vec3d(35, 30, 180) * (0.75 + 0.3 * blotch), cv::Vec3d(200, 210, 255),
                     0.7 * shine);
    }
    return colour;
}

cv::Vec3d banana_colour(const BananaPoint& point, double speckle) {
    if (point.along > 1.0) return {35, 70, 95};  // stem
    const cv::Vec3d yellow(35, 205, 240), tip_brown(30, 60, 85), green_yellow(40, 200, 190);
    cv::Vec3d colour = mix(yellow, green_yellow, std::clamp((point.along - 0.8) * 4, 0.0, 1.0));
    if (point.along < 0.06) colour = mix(tip_brown, colour, point.along / 0.06);
    // Rounded body lit from above: darker towards the edges, a highlight on the upper side and
    // a faint ridge along the lower third.
    const double u = point.across;
    double shade = 0.55 + 0.45 * std::sqrt(std::max(0.0, 1 - u * u));
    shade += 0.22 * std::exp(-std::pow((u + 0.35) / 0.18, 2));
    shade -= 0.10 * std::exp(-std::pow((u - 0.4) / 0.06, 2));
    colour *= shade;
    if (speckle > 0.93) colour *= 0.55;  // brown sugar spots
    return colour;
}

std::vector<StrokePoint> arc_stroke(double from, double to, double radius, int count) {
    std::vector<StrokePoint> points;
    for (int i = 0; i < count; ++i) {
        const cv::Point2d p = arc_point(from + (to - from) * i / (count - 1), radius);
        points.push_back({static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))});
    }
    return points;
}

std::vector<Stroke> sample_strokes() {
    std::vector<Stroke> strokes;
    // Foreground: along the middle of the banana, and a short one across its widest part.
    strokes.push_back({true, arc_stroke(-0.42, 0.40, kArcRadius, 40)});
    strokes.push_back({true, {}});
    for (const double radius : {kArcRadius - 30, kArcRadius + 30}) {
        const cv::Point2d p = arc_point(-0.02, radius);
        strokes.back().points.push_back(
            {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))});
    }
    // The brown stem at the right end.
    strokes.push_back({true, arc_stroke(0.50, 0.575, kArcRadius, 6)});
    // Background: around the banana, along the table just above it, then over the wall, the
    // pot, the apple, the cloth.
    strokes.push_back({false, arc_stroke(-0.64, 0.64, kArcRadius + 72, 50)});
    strokes.push_back({false, arc_stroke(0.60, -0.60, kArcRadius - 85, 50)});
    strokes.push_back({false, {}});
    for (int i = 0; i < 30; ++i) {
        // Seven pixels above the banana's upper edge.
        const double angle = -0.10 + 0.50 * i / 29;
        const double width = half_width((angle - kAngleMin) / (kAngleMax - kAngleMin));
        const cv::Point2d p = arc_point(angle, kArcRadius - width - 7);
        strokes.back().points.push_back(
            {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))});
    }
    strokes.push_back({false, {{40, 30}, {200, 40}, {400, 25}, {600, 60}}});
    strokes.push_back({false, {{60, 90}, {110, 100}}});
    strokes.push_back({false, {{70, 390}, {120, 410}}});
    strokes.push_back({false, {{500, 440}, {560, 400}, {620, 450}}});
    strokes.push_back({false, {{250, 460}, {400, 455}}});
    return strokes;
}

constexpr const char* kUsage =
    "usage: strokecut-make-sample [OUTPUT_DIR]\n"
    "       strokecut-make-sample --folder DIR\n"
    "\n"
    "Writes the sample scene to OUTPUT_DIR (default INPUT_IMAGE, which must exist):\n"
    "banana.jpg, its object mask banana_gt.png (0/255) and the strokes banana_strokes.txt.\n"
    "With --folder, a photo folder to try folder runs on in DIR (created when missing): the\n"
    "scene at half size as it is, mirrored, upside down and turned, as images/NAME.jpg with\n"
    "scribbles/NAME.png (blue foreground, red background), gt/NAME.png and manifest.csv.\n"
    "\"--\" ends the options, so that OUTPUT_DIR may start with '-'.\n"
    "Exit status: 0 written, 1 a file could not be written, 2 a usage error.\n";

// Writes `bytes` to `path`. Every step is checked, as a full disk may show only at the flush
// or the close; on failure the partial file is removed and the reason goes to standard error.
bool write_file(const std::string& path, const std::string& bytes) {
    int error = 0;
    const auto note_error = [&error] {
        if (error == 0) error = errno != 0 ? errno : EIO;
    };
    errno = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "wb"); file == nullptr) {
        note_error();
    } else {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fflush(file) != 0) {
            note_error();
        }
        if (std::fclose(file) != 0) note_error();
        if (error != 0) std::remove(path.c_str());
    }
    if (error == 0) return true;
    std::cerr << "strokecut-make-sample: cannot write '" << path << "': " << std::strerror(error)
              << "\n";
    return false;
}

bool write_image(const std::string& path, const cv::Mat& image,
                 const std::vector<int>& params = {}) {
    std::vector<unsigned char> encoded;
    const std::string extension = path.substr(path.rfind('.'));
    if (!cv::imencode(extension, image, encoded, params)) {
        std::cerr << "strokecut-make-sample: cannot encode '" << path << "'\n";
        return false;
    }
    return write_file(path, std::string(encoded.begin(), encoded.end()));
}

// Reads the command line into `dir` and `folder` (--folder given); returns -1 to go on, or the
// exit status.
int parse_arguments(int argc, char** argv, std::string& dir, bool& folder) {
    bool options_ended = false, dir_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (arg == "--help" || arg == "-h")) {
            std::cout << kUsage;
            return 0;
        }
        if (!options_ended && arg == "--folder") {
            if (folder) {
                std::cerr << "strokecut-make-sample: --folder given twice (see "
                             "strokecut-make-sample --help)\n";
                return 2;
            }
            folder = true;
            continue;
        }
        std::string error;
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
        } else if (dir_given) {
            error = "one OUTPUT_DIR only; unexpected '" + arg + "'";
        } else if (arg.empty()) {
            error = "OUTPUT_DIR must not be empty";
        }
        if (!error.empty()) {
            std::cerr << "strokecut-make-sample: " << error
                      << " (see strokecut-make-sample --help)\n";
            return 2;
        }
        dir = arg;
        dir_given = true;
    }
    if (folder && !dir_given) {
        std::cerr << "strokecut-make-sample: --folder needs a DIR (see strokecut-make-sample "
                     "--help)\n";
        return 2;
    }
    return -1;
}

struct Sample {
    cv::Mat scene;  // CV_8UC3
    cv::Mat truth;  // CV_8UC1, 0/255
    std::vector<Stroke> strokes;
};

// One photo of the folder: the scene at half size, then mirrored (flip code 1), upside down
// (0) or turned a quarter clockwise (rotate), photo, mask and strokes alike.
struct Variant {
    const char* name;
    enum class Turn { none, mirror, upside_down, quarter } turn;
};
constexpr Variant kVariants[] = {{"banana", Variant::Turn::none},
                                 {"flipped", Variant::Turn::mirror},
                                 {"upside_down", Variant::Turn::upside_down},
                                 {"turned", Variant::Turn::quarter}};

cv::Mat turned_image(const cv::Mat& image, Variant::Turn turn) {
    cv::Mat out;
    switch (turn) {
        case Variant::Turn::none:
            return image;
        case Variant::Turn::mirror:
            cv::flip(image, out, 1);
            break;
        case Variant::Turn::upside_down:
            cv::flip(image, out, 0);
            break;
        case Variant::Turn::quarter:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            break;
    }
    return out;
}

StrokePoint turned_point(StrokePoint p, cv::Size size, Variant::Turn turn) {
    switch (turn) {
        case Variant::Turn::none:
            return p;
        case Variant::Turn::mirror:
            return {size.width - 1 - p.x, p.y};
        case Variant::Turn::upside_down:
            return {p.x, size.height - 1 - p.y};
        case Variant::Turn::quarter:
            return {size.height - 1 - p.y, p.x};
    }
    return p;
}

Sample half_size_variant(const Sample& full, Variant::Turn turn) {
    cv::Mat scene, truth;
    const cv::Size half(full.scene.cols / 2, full.scene.rows / 2);
    cv::resize(full.scene, scene, half, 0, 0, cv::INTER_AREA);
    cv::resize(full.truth, truth, half, 0, 0, cv::INTER_AREA);
    Sample variant{turned_image(scene, turn), turned_image(truth >= 128, turn), full.strokes};
    for (Stroke& stroke : variant.strokes) {
        for (StrokePoint& point : stroke.points) {
            point = turned_point({point.x / 2, point.y / 2}, half, turn);
        }
    }
    return variant;
}

// The strokes painted as the GUI paints them, in pure blue (foreground) and red on black.
cv::Mat scribbles_of(const Sample& sample) {
    strokecut::AppState painted;
    strokecut::start_session(painted, sample.scene);
    strokecut::replay_strokes(painted, sample.strokes);
    cv::Mat scribbles(sample.scene.size(), CV_8UC3, cv::Scalar::all(0));
    scribbles.setTo(cv::Scalar(255, 0, 0), painted.fg_seeds);
    scribbles.setTo(cv::Scalar(0, 0, 255), painted.bg_seeds);
    return scribbles;
}

// Creates `dir`; false (with the reason on standard error) when it cannot.
bool make_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return true;
    std::cerr << "strokecut-make-sample: cannot create '" << dir << "': " << ec.message() << "\n";
    return false;
}

int write_folder(const std::string& dir, const Sample& full) {
    for (const char* sub : {"images", "scribbles", "gt"}) {
        if (!make_folder(dir + "/" + sub)) return 1;
    }
    std::string manifest = "image,scribbles\n";
    for (const Variant& variant : kVariants) {
        const Sample sample = half_size_variant(full, variant.turn);
        const std::string name = variant.name;
        if (!write_image(dir + "/images/" + name + ".jpg", sample.scene,
                         {cv::IMWRITE_JPEG_QUALITY, 90}) ||
            !write_image(dir + "/scribbles/" + name + ".png", scribbles_of(sample)) ||
            !write_image(dir + "/gt/" + name + ".png", sample.truth)) {
            return 1;
        }
        manifest += "images/" + name + ".jpg,scribbles/" + name + ".png\n";
    }
    return write_file(dir + "/manifest.csv", manifest) ? 0 : 1;
}

Sample make_scene() {
    cv::RNG rng(20261222);
    const cv::Mat blotches = smooth_noise(rng, 12, 9);
    const cv::Mat grain = smooth_noise(rng, 40, 6);
    const cv::Mat speckles = smooth_noise(rng, 160, 120);

    // Object coverage and colour, supersampled 4 x 4 per pixel for smooth edges.
    constexpr int kSub = 4;
    cv::Mat coverage(kHeight, kWidth, CV_64FC1, cv::Scalar(0));
    cv::Mat object(kHeight, kWidth, CV_64FC3, cv::Scalar::all(0));
    cv::Mat truth(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            cv::Vec3d sum(0, 0, 0);
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const BananaPoint p = locate(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
                    if (!p.inside) continue;
                    sum += banana_colour(p, speckles.at<double>(y, x));
                    ++hits;
                }
            }
            coverage.at<double>(y, x) = hits / double(kSub * kSub);
            if (hits > 0) object.at<cv::Vec3d>(y, x) = sum / hits;
            if (2 * hits >= kSub * kSub) truth.at<std::uint8_t>(y, x) = 255;
        }
    }

    // Soft shadow: the object's coverage moved down and right, then blurred.
    cv::Mat shadow;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 14, 0, 1, 20);
    cv::warpAffine(coverage, shadow, shift, coverage.size());
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 9.0);

    cv::Mat noise(kHeight, kWidth, CV_64FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 4.0);
    cv::Mat scene(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const cv::Vec3d background =
                background_colour(x, y, blotches, grain) * (1 - 0.5 * shadow.at<double>(y, x));
            const double c = coverage.at<double>(y, x);
            const cv::Vec3d colour =
                mix(background, object.at<cv::Vec3d>(y, x), c) + noise.at<cv::Vec3d>(y, x);
            for (int ch = 0; ch < 3; ++ch) {
                scene.at<cv::Vec3b>(y, x)[ch] = cv::saturate_cast<std::uint8_t>(colour[ch]);
            }
        }
    }

    return {scene, truth, sample_strokes()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "INPUT_IMAGE";
    bool folder = false;
    if (const int status = parse_arguments(argc, argv, dir, folder); status >= 0) return status;
    const Sample sample = make_scene();
    if (folder) return write_folder(dir, sample);
    std::ostringstream strokes;
    strokes << "# Strokes for banana.jpg: one stroke per line, fg or bg, then x,y points.\n";
    strokecut::write_strokes(strokes, sample.strokes);
    if (!write_image(dir + "/banana.jpg", sample.scene, {cv::IMWRITE_JPEG_QUALITY, 90}) ||
        !write_image(dir + "/banana_gt.png", sample.truth) ||
        !write_file(dir + "/banana_strokes.txt", strokes.str())) {
        return 1;
    }
    return 0;
}
