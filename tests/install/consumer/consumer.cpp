// Segments a photo from a strokes file with the installed library and writes the refined mask.
//   consumer PHOTO STROKES MASK_PNG
#include <strokecut/strokecut.h>

#include <iostream>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: consumer PHOTO STROKES MASK_PNG\n";
        return 2;
    }
    try {
        const cv::Mat photo = strokecut::load_photo(argv[1]);
        const strokecut::Seeds seeds = strokecut::seeds_from_strokes_file(argv[2], photo.size());
        strokecut::Segmenter segmenter;
        const auto results = segmenter.segment(photo, seeds);
        cv::imwrite(argv[3], results.at(0).mask);
        std::cout << "strokecut " << strokecut::version() << ": "
                  << strokecut::method_name(results.at(0).method) << " "
                  << cv::countNonZero(results.at(0).mask) << " foreground pixels\n";
    } catch (const strokecut::InputError& error) {
        std::cerr << "consumer: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
