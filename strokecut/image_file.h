// Image files: reading a photo or a mask with its checks, for the GUI and the batch tool alike.
//
// Contract: a reader either fills `image` and returns "", or leaves `image` empty and returns
// one line that names the file and the problem. Sizes are checked from the header where the
// format allows, before anything is decoded, so an oversized or damaged file is refused without
// reserving memory for it. Running out of memory while decoding throws std::bad_alloc.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace strokecut {

// Largest image, in pixels, that the programs read (for example 8192 x 4096). The
// segmentation's graph alone needs hundreds of bytes per pixel, so the limit already means many
// gigabytes; it also keeps every per-pixel count of the graph (16 arcs a pixel) far from the int
// range.
inline constexpr long long kMaxImagePixels = 1LL << 25;

// Reads an image file with cv::imread `imread_flags` after checking what can be checked first:
// the path is a readable regular file and not empty; it is PNG, JPEG, BMP, PNM (PBM, PGM, PPM)
// or WebP, whose headers give a size within kMaxImagePixels (and equal to `expected_size`,
// when that is not empty; a JPEG only once decoded, as its EXIF orientation may turn it); a
// JPEG is not cut short and has at most 100 scans. Other formats the decoders know (TIFF,
// OpenEXR, JPEG 2000, Radiance HDR, Sun raster, PFM, PAM, GIF) are refused by name without
// being decoded, as their size is only known once their decoder has reserved memory for it.
// Returns "" on success, else one line: "cannot read <what> 'PATH'" for a missing file, or
// "cannot read <what> 'PATH': <problem>", or "<what> 'PATH' is W x H but the image is W x H".
// The decoder's own messages are kept off standard error (unless show_decoder_messages() was
// called), one decode at a time. Throws std::bad_alloc when memory for
// the decoded image cannot be had.
std::string read_image_file(const std::string& path, const std::string& what, int imread_flags,
                            cv::Mat& image, cv::Size expected_size = {});

// The size an image file's header gives (PNG, JPEG before any EXIF turn, BMP, PNM, WebP),
// without decoding it; nullopt when the file cannot be opened or its header tells none.
std::optional<cv::Size> image_header_size(const std::string& path);

// From now on the decoders write their messages to standard error as they come, and nothing
// swaps it: for a program whose other threads write there while a photo is read.
void show_decoder_messages();

// read_image_file for the source image: "image", three 8-bit channels.
std::string read_checked_source_image(const std::string& path, cv::Mat& image);

// read_image_file for a mask of `size`, kept as stored, which must be 8-bit single-channel:
// "<what> 'PATH' must be an 8-bit single-channel image (it has C channel(s) of B bits)".
std::string read_checked_mask_image(const std::string& path, const std::string& what, cv::Size size,
                                    cv::Mat& mask);

}  // namespace strokecut
