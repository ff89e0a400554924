// The peer of a whole strokecut-batch run: reads a photo and a scribble image (pure blue
// foreground, pure red background), runs OpenCV's grabCut with 5 iterations from them (the
// strokes GC_FGD / GC_BGD, every other pixel GC_PR_BGD) or from a box (GC_INIT_WITH_RECT), and
// writes the foreground mask as a PNG, as a user's program around grabCut would.
//
//   grabcut_peer IMAGE (--scribbles FILE | --box X,Y,W,H) --out MASK.png [--threads N]
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

int main(int argc, char** argv) {
    std::string image_path, scribbles_path, out_path;
    cv::Rect box;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--scribbles" && value) {
            scribbles_path = argv[++i];
        } else if (option == "--box" && value &&
                   std::sscanf(argv[++i], "%d,%d,%d,%d", &box.x, &box.y, &box.width, &box.height) ==
                       4) {
        } else if (option == "--out" && value) {
            out_path = argv[++i];
        } else if (option == "--threads" && value) {
            cv::setNumThreads(std::atoi(argv[++i]));
        } else if (option[0] != '-' && image_path.empty()) {
            image_path = option;
        } else {
            std::fprintf(stderr,
                         "usage: grabcut_peer IMAGE (--scribbles FILE | --box X,Y,W,H) --out "
                         "MASK.png [--threads N]\n");
            return 2;
        }
    }
    const cv::Mat image = cv::imread(image_path, cv::IMREAD_COLOR);
    if (image.empty() || out_path.empty())
        return std::fprintf(stderr, "cannot read the image\n"), 2;
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD)), bgd, fgd;
    if (box.area() > 0) {
        cv::grabCut(image, mask, box, bgd, fgd, 5, cv::GC_INIT_WITH_RECT);
    } else {
        const cv::Mat scribbles = cv::imread(scribbles_path, cv::IMREAD_COLOR);
        if (scribbles.size() != image.size()) return std::fprintf(stderr, "bad scribbles\n"), 2;
        cv::Mat fg, bg;
        cv::inRange(scribbles, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), fg);
        cv::inRange(scribbles, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), bg);
        mask.setTo(cv::GC_FGD, fg);
        mask.setTo(cv::GC_BGD, bg);
        cv::grabCut(image, mask, cv::Rect(), bgd, fgd, 5, cv::GC_INIT_WITH_MASK);
    }
    const cv::Mat foreground = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    if (!cv::imwrite(out_path, foreground)) return std::fprintf(stderr, "cannot write\n"), 1;
    return 0;
}
