// strokecut-web: serves the browser editor; see web_server.h for the routes.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>
#include <thread>

#include "common/checks.h"
#include "common/process_limits.h"
#include "strokecut/image_file.h"
#include "tools/web/uploaded_photo.h"
#include "tools/web/web_options.h"
#include "tools/web/web_server.h"

#ifndef STROKECUT_VERSION
#define STROKECUT_VERSION "unknown"
#endif

namespace {

using namespace strokecut;

std::string executable_path(const char* argv0) {
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return argv0;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The last component of a path.
std::string file_name_of(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    return path.substr(path.find_last_of('/') + 1);
}

// Makes the host fit for a link: a listener on all addresses is shown as loopback, and an IPv6
// address gets brackets, so "::1" becomes "[::1]" and its colons stay apart from the port.
std::string url_host(const std::string& host) {
    if (host == "0.0.0.0" || host == "::") return "127.0.0.1";
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

int run(int argc, char** argv) {
    const web::ParsedWebOptions parsed =
        web::parse_web_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::cerr << "strokecut-web: " << parsed.error << " (see strokecut-web --help)\n";
        return 2;
    }
    web::WebOptions options = parsed.options;
    if (options.help) {
        std::cout << web::web_usage();
        return 0;
    }
    if (options.version) {
        std::cout << "strokecut-web " << STROKECUT_VERSION << "\n";
        return 0;
    }
    web::OfferedPhotos photos;
    if (!options.image_path.empty()) {
        if (std::string error = read_checked_source_image(options.image_path, photos.image);
            !error.empty()) {
            std::cerr << "strokecut-web: " << error << "\n";
            return 2;
        }
        photos.image_name = web::clean_label(file_name_of(options.image_path));
    }
    const bool sample_named = !options.sample_path.empty();
    if (!sample_named) options.sample_path = web::locate_sample_photo(executable_path(argv[0]));
    if (!options.sample_path.empty()) {
        if (std::string error = read_checked_source_image(options.sample_path, photos.sample);
            !error.empty()) {
            std::cerr << "strokecut-web: " << error << "\n";
            if (sample_named) return 2;
        }
        photos.sample_name = web::clean_label(file_name_of(options.sample_path));
    }

    // SIGINT and SIGTERM are taken by a thread of their own: the first stops the server (within
    // a few seconds, whatever the clients do), a second ends the process at once.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Uploads are read while other requests are served: standard error stays as it is. A run
    // that runs out of memory fails alone: the server goes on.
    show_decoder_messages();
    make_memory_failures_throw();
    web::WebServer server(options, std::move(photos));
    std::string error;
    const int port = server.bind(error);
    if (port < 0) {
        std::cerr << "strokecut-web: " << error << "\n";
        return 2;
    }
    std::thread([&server, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
        sigwait(&stop_signals, &signal_number);
        static const char kMessage[] = "strokecut-web: stopped at once\n";
        (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        _exit(128 + signal_number);
    }).detach();
    std::cout << "strokecut-web: open http://" << url_host(options.host) << ":" << port << "/"
              << std::endl;
    server.serve();
    std::cout << "strokecut-web: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Comes before run so that the limits already hold while the photos of the command line
        // are decoded.
        limit_process_resources();
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        write_out_of_memory_message();
        return kOutOfMemoryStatus;
    }
}
