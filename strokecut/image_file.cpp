#include "strokecut/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <opencv2/imgcodecs.hpp>
#include <optional>

namespace strokecut {

namespace {

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// A progressive JPEG is decoded once per scan over the whole image; past this many scans a
// file is refused (a normal one has about ten), so that a few kilobytes cannot keep a decoder
// busy for minutes.
constexpr int kMaxJpegScans = 100;

// What the first bytes of a PNG, JPEG, BMP, PNM or WebP file tell before decoding.
struct HeaderFacts {
    bool known = false;             // one of the formats above, which are probed
    const char* refused = nullptr;  // another format, named, whose size is only known later
    int scans = 0;                  // JPEG: scans up to the end of the image
    std::optional<cv::Size> size;
    bool may_rotate = false;  // JPEG: the reader may turn the image by its EXIF orientation
    bool truncated = false;
};

int read_byte(std::istream& in) {
    const int c = in.get();
    return in ? c : -1;
}

int read_be16(std::istream& in) {
    const int high = read_byte(in);
    const int low = read_byte(in);
    return high < 0 || low < 0 ? -1 : high * 256 + low;
}

long long read_be32(std::istream& in) {
    const int high = read_be16(in);
    const int low = read_be16(in);
    return high < 0 || low < 0 ? -1 : static_cast<long long>(high) * 65536 + low;
}

void probe_png(std::istream& in, HeaderFacts& facts) {
    // Signature (8 bytes), then the IHDR chunk: length, type, width, height.
    in.seekg(12);
    char type[4] = {};
    in.read(type, 4);
    if (!in || std::memcmp(type, "IHDR", 4) != 0) return;
    const long long width = read_be32(in);
    const long long height = read_be32(in);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    facts.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// True when an end-of-image marker follows the current position. Inside entropy-coded data a
// 0xFF byte is followed by 0x00 or a restart marker, so FF D9 marks the end.
// Counts the further scans (start-of-scan markers, FF DA) on the way into `scans`.
bool end_marker_follows(std::istream& in, int& scans) {
    std::array<char, 65536> chunk;
    bool previous_ff = false;
    while (in) {
        in.read(chunk.data(), chunk.size());
        const std::streamsize count = in.gcount();
        for (std::streamsize i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(chunk[i]);
            if (previous_ff && byte == 0xD9) return true;
            if (previous_ff && byte == 0xDA) ++scans;
            previous_ff = byte == 0xFF;
        }
    }
    return false;
}

bool is_start_of_frame(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void probe_jpeg(std::istream& in, HeaderFacts& facts) {
    // Walks the marker segments up to the first scan, reading the frame size on the way.
    in.seekg(2);
    while (true) {
        int byte = read_byte(in);
        if (byte < 0) {
            facts.truncated = true;
            return;
        }
        if (byte != 0xFF) return;  // not the layout expected; the decoder will judge
        int marker = byte;
        while (marker == 0xFF) marker = read_byte(in);
        if (marker < 0) {
            facts.truncated = true;
            return;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9) return;
        const std::streamoff segment_start = in.tellg();
        const int length = read_be16(in);
        if (length < 2) {
            facts.truncated = length < 0;
            return;
        }
        if (is_start_of_frame(marker)) {
            read_byte(in);  // sample precision
            const int height = read_be16(in);
            const int width = read_be16(in);
            if (height > 0 && width > 0) facts.size = cv::Size(width, height);
        }
        in.seekg(segment_start + length);
        if (marker == 0xDA) {
            facts.scans = 1;
            facts.truncated = !end_marker_follows(in, facts.scans);
            return;
        }
    }
}

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

void probe_bmp(std::istream& in, HeaderFacts& facts) {
    // File header (14 bytes), then the info header: its size, then width and height (16-bit in
    // the old 12-byte form, 32-bit otherwise; a negative height means top-down rows).
    unsigned char header[26] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in) return;
    const std::uint32_t info_size = little_endian(header + 14, 4);
    long long width = 0, height = 0;
    if (info_size == 12) {
        width = little_endian(header + 18, 2);
        height = little_endian(header + 20, 2);
    } else {
        width = static_cast<std::int32_t>(little_endian(header + 18, 4));
        height = static_cast<std::int32_t>(little_endian(header + 22, 4));
        if (height < 0) height = -height;
    }
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    facts.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// Next number of a PNM header, skipping blanks and # comments; -1 when there is none.
long long pnm_number(std::istream& in) {
    int c = in.get();
    while (in && (std::isspace(c) || c == '#')) {
        if (c == '#') {
            while (in && c != '\n') c = in.get();
        }
        c = in.get();
    }
    long long value = -1;
    while (in && std::isdigit(c) && value < (1LL << 40)) {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
        c = in.get();
    }
    return value;
}

void probe_pnm(std::istream& in, HeaderFacts& facts) {
    in.seekg(2);
    const long long width = pnm_number(in);
    const long long height = pnm_number(in);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    facts.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
}

void probe_webp(std::istream& in, HeaderFacts& facts) {
    // "RIFF", size, "WEBP", then the first chunk: its type, size and data. The canvas size is
    // in VP8X (24-bit values less one), VP8L (14-bit values less one after the 0x2F signature)
    // or the key frame header of VP8 (14-bit values after the start code 9D 01 2A).
    unsigned char header[30] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in) return;
    long long width = 0, height = 0;
    if (std::memcmp(header + 12, "VP8X", 4) == 0) {
        width = little_endian(header + 24, 3) + 1;
        height = little_endian(header + 27, 3) + 1;
    } else if (std::memcmp(header + 12, "VP8L", 4) == 0 && header[20] == 0x2F) {
        const std::uint32_t bits = little_endian(header + 21, 4);
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (std::memcmp(header + 12, "VP8 ", 4) == 0 && header[23] == 0x9D &&
               header[24] == 0x01 && header[25] == 0x2A) {
        width = little_endian(header + 26, 2) & 0x3FFF;
        height = little_endian(header + 28, 2) & 0x3FFF;
    }
    if (width <= 0 || height <= 0) return;
    facts.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// The name of a format the decoders know but the programs do not read, from its first bytes.
const char* refused_format(const unsigned char* magic, std::streamsize count) {
    const auto starts = [&](const char* bytes, std::size_t length) {
        return count >= static_cast<std::streamsize>(length) &&
               std::memcmp(magic, bytes, length) == 0;
    };
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
    if (starts("\x76\x2F\x31\x01", 4)) return "OpenEXR";
    if (starts("\0\0\0\x0CjP  ", 8) || starts("\xFF\x4F\xFF\x51", 4)) return "JPEG 2000";
    if (starts("#?", 2)) return "Radiance HDR";
    if (starts("\x59\xA6\x6A\x95", 4)) return "Sun raster";
    if (starts("PF", 2) || starts("Pf", 2)) return "PFM";
    if (starts("P7", 2)) return "PAM";
    if (starts("GIF8", 4)) return "GIF";
    return nullptr;
}

HeaderFacts probe_header(std::istream& in) {
    HeaderFacts facts;
    unsigned char magic[12] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    const std::streamsize count = in.gcount();
    in.clear();
    constexpr unsigned char kPngMagic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    facts.known = true;
    if (count >= 12 && std::memcmp(magic, "RIFF", 4) == 0 &&
        std::memcmp(magic + 8, "WEBP", 4) == 0) {
        probe_webp(in, facts);
    } else if (count >= 8 && std::memcmp(magic, kPngMagic, 8) == 0) {
        probe_png(in, facts);
    } else if (count >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        facts.may_rotate = true;
        probe_jpeg(in, facts);
    } else if (count >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        probe_bmp(in, facts);
    } else if (count >= 3 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' &&
               std::isspace(magic[2])) {
        probe_pnm(in, facts);
    } else {
        facts.known = false;
        facts.refused = refused_format(magic, count);
    }
    return facts;
}

std::string too_large(cv::Size size) {
    return size_text(size) + " pixels is too large (at most " + std::to_string(kMaxImagePixels) +
           " pixels are accepted)";
}

bool exceeds_limit(cv::Size size) {
    return static_cast<long long>(size.width) * size.height > kMaxImagePixels;
}

std::atomic<bool> decoder_messages_shown{false};

// Runs cv::imread with standard error pointed at /dev/null: the decoders (libpng, libjpeg, the
// fallback reader) write their complaints straight to it, with no hook that OpenCV passes on,
// and they would add lines to the program's one-line error. A crash inside still ends the
// process with a failing status. The swap is made by one thread at a time, so each restores
// the descriptor it saved; while it lasts, other threads' writes to standard error are lost,
// which is why a multi-threaded server shows the decoders' messages instead.
cv::Mat decode_quietly(const std::string& path, int imread_flags) {
#ifdef STROKECUT_KEEP_DECODER_STDERR
    // The fuzzers keep stderr: a sanitizer's report from inside a decoder must stay visible.
    return cv::imread(path, imread_flags);
#endif
    if (decoder_messages_shown.load()) return cv::imread(path, imread_flags);
    static std::mutex swap_mutex;
    const std::lock_guard lock(swap_mutex);
    std::fflush(stderr);
    std::cerr.flush();
    const int saved = dup(STDERR_FILENO);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool redirected = saved >= 0 && sink >= 0 && dup2(sink, STDERR_FILENO) >= 0;
    if (sink >= 0) close(sink);
    auto restore = [&] {
        if (!redirected) return;
        std::fflush(stderr);
        std::cerr.flush();
        dup2(saved, STDERR_FILENO);
    };
    try {
        cv::Mat image = cv::imread(path, imread_flags);
        restore();
        if (saved >= 0) close(saved);
        return image;
    } catch (...) {
        restore();
        if (saved >= 0) close(saved);
        throw;
    }
}

}  // namespace

std::optional<cv::Size> image_header_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return probe_header(in).size;
}

std::string read_image_file(const std::string& path, const std::string& what, int imread_flags,
                            cv::Mat& image, cv::Size expected_size) {
    image.release();
    const std::string named = what + " '" + path + "'";
    const std::string cannot = "cannot read " + named;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return cannot;
        return cannot + ": " + std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) return cannot + ": it is a directory";
    if (!S_ISREG(status.st_mode)) return cannot + ": not a regular file";
    if (status.st_size == 0) return cannot + ": the file is empty";
    std::ifstream in(path, std::ios::binary);
    if (!in) return cannot + ": " + std::strerror(errno);
    const HeaderFacts facts = probe_header(in);
    in.close();
    // Only formats whose size is checked here reach a decoder.
    if (facts.refused) {
        return cannot + ": " + facts.refused +
               " files are not read (PNG, JPEG, BMP, PPM/PGM and WebP are)";
    }
    const std::string unreadable = cannot + ": not an image in a readable format, or damaged";
    if (!facts.known) return unreadable;
    if (facts.size && exceeds_limit(*facts.size)) return cannot + ": " + too_large(*facts.size);
    if (facts.size && !facts.may_rotate && !expected_size.empty() && *facts.size != expected_size) {
        return named + " is " + size_text(*facts.size) + " but the image is " +
               size_text(expected_size);
    }
    if (facts.truncated) return cannot + ": the JPEG data is cut short";
    if (!facts.size) return unreadable;
    if (facts.scans > kMaxJpegScans) {
        return cannot + ": the JPEG has " + std::to_string(facts.scans) + " scans (at most " +
               std::to_string(kMaxJpegScans) + " are read)";
    }
    try {
        image = decode_quietly(path, imread_flags);
    } catch (const cv::Exception& error) {
        if (error.code == cv::Error::StsNoMem) throw std::bad_alloc();
        std::string reason = error.err;
        for (char& c : reason) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        return cannot + ": the decoder refused it (" + reason + ")";
    }
    if (image.empty()) return cannot + ": not an image in a readable format, or damaged";
    if (exceeds_limit(image.size())) {
        const cv::Size size = image.size();
        image.release();
        return cannot + ": " + too_large(size);
    }
    if (!expected_size.empty() && image.size() != expected_size) {
        const std::string message = named + " is " + size_text(image.size()) +
                                    " but the image is " + size_text(expected_size);
        image.release();
        return message;
    }
    return "";
}

void show_decoder_messages() { decoder_messages_shown = true; }

std::string read_checked_source_image(const std::string& path, cv::Mat& image) {
    return read_image_file(path, "image", cv::IMREAD_COLOR, image);
}

std::string read_checked_mask_image(const std::string& path, const std::string& what, cv::Size size,
                                    cv::Mat& mask) {
    if (std::string error = read_image_file(path, what, cv::IMREAD_UNCHANGED, mask, size);
        !error.empty()) {
        return error;
    }
    if (mask.type() != CV_8UC1) {
        const std::string error = what + " '" + path +
                                  "' must be an 8-bit single-channel image (it has " +
                                  std::to_string(mask.channels()) + " channel(s) of " +
                                  std::to_string(8 * mask.elemSize1()) + " bits)";
        mask.release();
        return error;
    }
    return "";
}

}  // namespace strokecut
