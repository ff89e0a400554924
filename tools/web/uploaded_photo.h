// Photos sent to the server: decoded with exactly the checks and messages of the batch tool.
//
// The bytes go into a temporary file that the server makes itself (mkstemp in the system's
// temporary folder, removed before the call returns), which is then read by
// read_checked_source_image (strokecut/image_file.h): the same pixel limit, header checks and
// decoder. Messages name the upload by `label` (a display name only, never opened), cleaned to
// printable ASCII. The outcome carries the HTTP status the server answers with: 201 for a
// photo, 413 for one above the pixel limit, 422 for bytes that are no readable photo, 400 for no
// bytes at all, 500 when the temporary file cannot be written.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

namespace strokecut::web {

struct UploadedPhoto {
    int status = 201;
    std::string error;  // one line, "" for a photo
    cv::Mat image;      // CV_8UC3 when status is 201
};

UploadedPhoto decode_uploaded_photo(std::string_view bytes, std::string_view label);

// `label` shortened to 80 characters, bytes outside printable ASCII as '?'; "upload" when empty.
std::string clean_label(std::string_view label);

}  // namespace strokecut::web
