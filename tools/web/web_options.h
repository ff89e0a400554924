// Command line of strokecut-web.
//
//   strokecut-web [IMAGE] [--host ADDRESS] [--port N] [--sample FILE] [--max-upload-mb N]
//                 [--max-sessions N] [--session-minutes N] [--request-timeout N]
//
// Options take their value as the next argument or after `=`; each may be given once; `--`
// ends the options. The bundled photo is looked for beside the executable (the repository's
// share/strokecut/banana.jpg of a build or an install, strokecut/sample_files.h) unless
// --sample names it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace strokecut::web {

struct WebOptions {
    std::string image_path;  // IMAGE, preloaded into the page; "" for none
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port
    std::string sample_path;
    std::size_t max_upload_bytes = std::size_t{100} << 20;
    std::size_t max_sessions = 8;
    std::chrono::seconds session_time_to_live{30 * 60};
    // Time for a request's head to arrive; its body gets as long again plus a second per MiB.
    std::chrono::seconds request_timeout{10};
    bool help = false;
    bool version = false;
};

struct ParsedWebOptions {
    WebOptions options;
    std::string error;  // "" when the command line is fine
    bool ok() const { return error.empty(); }
};

ParsedWebOptions parse_web_arguments(const std::vector<std::string>& args);

std::string web_usage();

// The bundled photo found from the executable's own path ("" when it is not there).
std::string locate_sample_photo(const std::string& executable_path);

}  // namespace strokecut::web
