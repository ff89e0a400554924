/*
 * Turns the raw bytes of an upload into an image by way of a temporary file, because the image
 * reader takes a path. The label is cleaned first, since each message about the photo's content
 * quotes it. Every path out of the decoder after the file is made, a throw included, unlinks it.
 */
#include "tools/web/uploaded_photo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "strokecut/image_file.h"

namespace strokecut::web {

namespace {

// Writes all of `bytes` to `fd`; false on the first failed write.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes, so the view shrinks by what was written and the
        // loop goes on; an interrupted call is retried.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string clean_label(std::string_view label) {
    std::string cleaned;
    for (const char c : label.substr(0, 80)) {
        const auto byte = static_cast<unsigned char>(c);
        // The single quote is replaced too, because messages put the label between single quotes.
        cleaned.push_back(byte >= 0x20 && byte < 0x7F && c != '\'' ? c : '?');
    }
    return cleaned.empty() ? "upload" : cleaned;
}

UploadedPhoto decode_uploaded_photo(std::string_view bytes, std::string_view label) {
    UploadedPhoto photo;
    const std::string name = clean_label(label);
    if (bytes.empty()) {
        photo.status = 400;
        photo.error = "cannot read image '" + name + "': the file is empty";
        return photo;
    }
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "strokecut-upload-XXXXXX");
    if (ec) path = "/tmp/strokecut-upload-XXXXXX";
    // mkstemp overwrites the X's in place, so from here `path` holds the real file name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        photo.status = 500;
        photo.error = std::string("cannot store the upload: ") + std::strerror(errno);
        return photo;
    }
    const bool written = write_all(fd, bytes);
    // Saved at once, since close and unlink may change errno before the message is built.
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        photo.status = 500;
        photo.error = std::string("cannot store the upload: ") + std::strerror(write_errno);
        return photo;
    }
    std::string error;
    try {
        error = read_checked_source_image(path, photo.image);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    ::unlink(path.c_str());
    if (!error.empty()) {
        // The reader's message quotes the temporary path; the client should see its own label
        // instead.
        replace_all(error, "'" + path + "'", "'" + name + "'");
        photo.status = error.find(" pixels is too large") != std::string::npos ? 413 : 422;
        photo.error = std::move(error);
        photo.image.release();
    }
    return photo;
}

}  // namespace strokecut::web
