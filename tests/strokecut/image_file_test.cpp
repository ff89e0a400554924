// The image reader: each refusal is one exact line naming the file, leaves the image empty, and
// sizes are checked from the header before anything is decoded. The programs' handling of the
// same files (exit status, the GUI's message, no output) is in tests/robustness.
#include "strokecut/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "child_process.h"

namespace strokecut {
namespace {

using test_support::TempDir;

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string be32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char(value >> shift & 0xFF));
    return bytes;
}

// Only the PNG signature and an IHDR chunk claiming width x height, 8-bit RGB. The header check
// reads no further; the CRC is left 0.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

std::string encoded(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

cv::Mat noise(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 256);
    return image;
}

struct RefusalCase {
    const char* name;
    const char* file;
    std::string message;  // with % for the path
    const char* what = "image";
    cv::Size expected_size = {};
};

std::string with_path(const std::string& message, const std::string& path) {
    const std::size_t at = message.find('%');
    return message.substr(0, at) + path + message.substr(at + 1);
}

TEST(ImageFile, RefusalsAreOneExactLineAndLeaveTheImageEmpty) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a_directory"));
    write_bytes(dir.file("empty.png"), "");
    write_bytes(dir.file("text.png"), "this is not a picture\n");
    const std::string jpeg = encoded(".jpg", noise(64, 64, CV_8UC3));
    write_bytes(dir.file("truncated.jpg"), jpeg.substr(0, jpeg.size() - 64));
    write_bytes(dir.file("wide.jpg"), encoded(".jpg", noise(8, 16, CV_8UC3)));
    write_bytes(dir.file("wide.png"), encoded(".png", noise(8, 16, CV_8UC3)));
    write_bytes(dir.file("huge.png"), png_header(30000, 30000));
    write_bytes(dir.file("over_limit.png"), png_header(8193, 4096));
    // At the limit the header passes; the missing image data is found by the decoder.
    static_assert(kMaxImagePixels == 8192 * 4096);
    write_bytes(dir.file("at_limit.png"), png_header(8192, 4096));
    // BMP and PNM headers claiming 30000 x 30000 pixels with hardly any data: a decoder would
    // reserve gigabytes before finding out (a finding of the seed-loader fuzzer). The BMP's
    // negative height means rows stored top-down.
    std::string bmp = "BM" + std::string(52, '\0');
    const std::pair<int, std::int32_t> bmp_fields[] = {
        {2, 54}, {10, 54}, {14, 40}, {18, 30000}, {22, -30000}, {26, 1 | 24 << 16}};
    for (const auto& [at, value] : bmp_fields) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = char(std::uint32_t(value) >> (8 * i) & 0xFF);
    }
    write_bytes(dir.file("huge.bmp"), bmp);
    write_bytes(dir.file("huge.ppm"), "P6\n# comment\n30000 30000\n255\n");
    // A WebP whose extended header claims 16383 x 16383 (24-bit sizes less one, little-endian).
    write_bytes(dir.file("huge.webp"), std::string("RIFF\x16\0\0\0WEBPVP8X\x0A\0\0\0", 20) +
                                           std::string("\0\0\0\0\xFE\x3F\0\xFE\x3F\0", 10));
    // Formats whose size is only known to their decoder: refused by name, never decoded.
    write_bytes(dir.file("photo.tiff"), encoded(".tiff", noise(8, 8, CV_8UC3)));
    write_bytes(dir.file("photo.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n");
    // A JPEG whose scan is repeated: 150 scans, each decoded over the whole image.
    const std::size_t scan = jpeg.find("\xFF\xDA");
    const std::size_t end = jpeg.rfind("\xFF\xD9");
    std::string scans = jpeg.substr(0, end);
    for (int i = 1; i < 150; ++i) scans += jpeg.substr(scan, end - scan);
    write_bytes(dir.file("scans.jpg"), scans + "\xFF\xD9");

    const std::string too_large = " pixels is too large (at most 33554432 pixels are accepted)";
    const std::vector<RefusalCase> cases = {
        {"Missing", "missing.png", "cannot read image '%'"},
        {"BelowAFile", "empty.png/x.png", "cannot read image '%': Not a directory"},
        {"Directory", "a_directory", "cannot read image '%': it is a directory"},
        {"NotARegularFile", "/dev/null", "cannot read image '%': not a regular file"},
        {"Empty", "empty.png", "cannot read image '%': the file is empty"},
        {"NotAnImage", "text.png",
         "cannot read foreground mask '%': not an image in a readable format, or damaged",
         "foreground mask"},
        {"TruncatedJpeg", "truncated.jpg", "cannot read image '%': the JPEG data is cut short"},
        {"HugePngHeader", "huge.png", "cannot read image '%': 30000 x 30000" + too_large},
        {"PngHeaderOverLimit", "over_limit.png", "cannot read image '%': 8193 x 4096" + too_large},
        {"PngHeaderAtLimit", "at_limit.png",
         "cannot read image '%': not an image in a readable format, or damaged"},
        {"HugeBmpHeader", "huge.bmp", "cannot read image '%': 30000 x 30000" + too_large},
        {"HugePpmHeader", "huge.ppm", "cannot read image '%': 30000 x 30000" + too_large},
        {"HugeWebpHeader", "huge.webp", "cannot read image '%': 16383 x 16383" + too_large},
        {"Tiff", "photo.tiff",
         "cannot read image '%': TIFF files are not read (PNG, JPEG, BMP, PPM/PGM and WebP are)"},
        {"RadianceHdr", "photo.hdr",
         "cannot read image '%': Radiance HDR files are not read (PNG, JPEG, BMP, PPM/PGM and "
         "WebP are)"},
        {"JpegOfManyScans", "scans.jpg",
         "cannot read image '%': the JPEG has 150 scans (at most 100 are read)"},
        // The size of a PNG is compared from its header, that of a JPEG once decoded.
        {"PngSizeMismatch",
         "wide.png",
         "scribbles '%' is 16 x 8 but the image is 8 x 16",
         "scribbles",
         {8, 16}},
        {"JpegSizeMismatch",
         "wide.jpg",
         "scribbles '%' is 16 x 8 but the image is 8 x 16",
         "scribbles",
         {8, 16}},
        // A too-large header is reported before a size mismatch.
        {"HugeAndMismatched",
         "huge.png",
         "cannot read scribbles '%': 30000 x 30000" + too_large,
         "scribbles",
         {8, 16}},
    };
    for (const RefusalCase& c : cases) {
        const std::string path = c.file[0] == '/' ? c.file : dir.file(c.file);
        cv::Mat image(2, 2, CV_8UC3, cv::Scalar::all(9));
        EXPECT_EQ(read_image_file(path, c.what, cv::IMREAD_COLOR, image, c.expected_size),
                  with_path(c.message, path))
            << c.name;
        EXPECT_TRUE(image.empty()) << c.name;
    }
}

TEST(ImageFile, GoodFilesAreReadWithTheRequestedChannels) {
    TempDir dir;
    const cv::Mat grey = noise(4, 6, CV_8UC1);
    ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), grey));
    cv::Mat image;
    ASSERT_EQ(read_checked_source_image(dir.file("grey.png"), image), "");
    ASSERT_EQ(image.type(), CV_8UC3);
    ASSERT_EQ(image.size(), cv::Size(6, 4));
    const uchar value = grey.at<uchar>(2, 3);
    EXPECT_EQ(image.at<cv::Vec3b>(2, 3), cv::Vec3b(value, value, value));

    // A matching expected size, and the flags passed on: the mask stays one channel.
    ASSERT_EQ(read_image_file(dir.file("grey.png"), "mask", cv::IMREAD_UNCHANGED, image, {6, 4}),
              "");
    EXPECT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(image != grey), 0);

    // WebP, lossless and lossy: the header's size is read, then the photo.
    for (const int quality : {101, 90}) {
        const cv::Mat colour = noise(30, 50, CV_8UC3);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".webp", colour, bytes, {cv::IMWRITE_WEBP_QUALITY, quality}));
        write_bytes(dir.file("photo.webp"), std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(
            read_image_file(dir.file("photo.webp"), "image", cv::IMREAD_COLOR, image, {50, 30}), "")
            << quality;
        EXPECT_EQ(image.size(), cv::Size(50, 30));
    }
}

}  // namespace
}  // namespace strokecut
