/*
 * Turns the command line into a WebOptions, or into one line of error text. The parser walks the
 * arguments once, from left to right, and returns at the first fault, so the options gathered up
 * to then come back beside the error and callers must ask ok() before using them. Valued options
 * pass through the same steps: known name, not seen before, value present, value in range. The
 * usage text and the sample lookup stand apart from the parser.
 */
#include "tools/web/web_options.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <set>

#include "strokecut/sample_files.h"

namespace strokecut::web {

namespace {

// Accepts only a whole decimal number within low..high. from_chars skips no blanks and takes no
// plus sign, `ptr == end` turns down trailing text such as "80x", and a number too large for long
// long comes back as an error code. `value` is meaningful only when the answer is true, as it may
// hold an out-of-range number otherwise.
bool parse_count(const std::string& text, long long low, long long high, long long& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= low && value <= high;
}

// The value of the option at args[i]: after its `=`, or the next argument (then i moves on).
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i) {
    // `--port=` yields an empty string, which the caller judges, while nullopt means that the
    // arguments ran out. The next argument is taken whatever it looks like: `--host --port` makes
    // "--port" the host.
    const std::size_t equals = args[i].find('=');
    if (equals != std::string::npos) return args[i].substr(equals + 1);
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

}  // namespace

ParsedWebOptions parse_web_arguments(const std::vector<std::string>& args) {
    ParsedWebOptions parsed;
    WebOptions& options = parsed.options;
    std::set<std::string> seen;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone `-` counts as an image name, and after `--` so does anything that starts with a
        // dash.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.image_path.empty()) {
                parsed.error =
                    "more than one IMAGE given ('" + options.image_path + "' and '" + arg + "')";
                return parsed;
            }
            options.image_path = arg;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Without an `=`, `equals` is npos and substr returns the whole argument.
        const std::string name = arg.substr(0, equals);
        // These flags skip the repeat check, so they may be given twice. Parsing goes on after
        // them, so a later mistake is still reported instead of the help.
        if (name == "--help" || name == "-h" || name == "--version") {
            if (equals != std::string::npos) {
                parsed.error = "option " + name + " takes no value";
                return parsed;
            }
            (name == "--version" ? options.version : options.help) = true;
            continue;
        }
        static const std::set<std::string> kValued = {"--host",           "--port",
                                                      "--sample",         "--max-upload-mb",
                                                      "--max-sessions",   "--session-minutes",
                                                      "--request-timeout"};
        if (!kValued.contains(name)) {
            parsed.error = "unknown option '" + name + "'";
            return parsed;
        }
        // Compares names without their values, so `--port=1 --port 2` is refused as a repeat.
        if (!seen.insert(name).second) {
            parsed.error = "option " + name + " given more than once";
            return parsed;
        }
        // May move `i` on to the value, so that the loop does not read it again as an argument of
        // its own.
        const std::optional<std::string> given = option_value(args, i);
        if (!given) {
            parsed.error = "option " + name + " needs a value";
            return parsed;
        }
        const std::string& value = *given;
        long long number = 0;
        // Used below as `return bad(...), parsed`: the comma runs bad first, which fills
        // parsed.error, and then returns parsed.
        auto bad = [&](const std::string& expected) {
            parsed.error = "option " + name + ": '" + value + "' is not " + expected;
        };
        if (name == "--host") {
            if (value.empty()) return bad("an address"), parsed;
            options.host = value;
        } else if (name == "--sample") {
            if (value.empty()) return bad("a file name"), parsed;
            options.sample_path = value;
        } else if (name == "--port") {
            // Port 0 is let through because it asks for a free port.
            if (!parse_count(value, 0, 65535, number)) return bad("a port from 0 to 65535"), parsed;
            options.port = static_cast<int>(number);
        } else if (name == "--max-upload-mb") {
            if (!parse_count(value, 1, 4096, number)) return bad("a size from 1 to 4096"), parsed;
            // MiB to bytes: 100 becomes 104857600. The cast comes before the shift, so the shift
            // is done in size_t.
            options.max_upload_bytes = static_cast<std::size_t>(number) << 20;
        } else if (name == "--max-sessions") {
            if (!parse_count(value, 1, 1000, number)) return bad("a count from 1 to 1000"), parsed;
            options.max_sessions = static_cast<std::size_t>(number);
        } else if (name == "--request-timeout") {
            if (!parse_count(value, 1, 3600, number)) {
                return bad("a number of seconds from 1 to 3600"), parsed;
            }
            options.request_timeout = std::chrono::seconds(number);
        } else {
            // Only --session-minutes gets here, because kValued has already turned unknown names
            // away. A name added to that set needs its own branch above, or it would be read as
            // minutes. The minutes convert to the field's seconds, 30 to 1800.
            if (!parse_count(value, 1, 10080, number)) {
                return bad("a number of minutes from 1 to 10080"), parsed;
            }
            options.session_time_to_live = std::chrono::minutes(number);
        }
    }
    return parsed;
}

// The defaults are typed into this text by hand, so a change to one in WebOptions, or to a range
// in the parser, has to be carried over here.
std::string web_usage() {
    return "usage: strokecut-web [IMAGE] [--host ADDRESS] [--port N] [--sample FILE]\n"
           "                     [--max-upload-mb N] [--max-sessions N] [--session-minutes N]\n"
           "                     [--request-timeout N]\n"
           "\n"
           "Serves the browser editor: paint foreground and background strokes on a photo, see\n"
           "a rough cut live, run the three methods (single-scale, coarse-to-fine, refined)\n"
           "with progress, compare and download the results.\n"
           "Prints the address to open once it listens; Ctrl+C stops it.\n"
           "\n"
           "  IMAGE                 a photo to open in the page at once\n"
           "  --host ADDRESS        address to listen on (default 127.0.0.1, this machine only)\n"
           "  --port N              port (default 8080; 0 picks a free one)\n"
           "  --sample FILE         the bundled photo the page offers (default: found beside\n"
           "                        the program, INPUT_IMAGE/banana.jpg)\n"
           "  --max-upload-mb N     largest upload in MiB (default 100); photos are also held\n"
           "                        to 33554432 pixels, as in the other programs\n"
           "  --max-sessions N      photos held at once (default 8; the least recently used\n"
           "                        idle one makes room)\n"
           "  --session-minutes N   an unused photo is dropped after N minutes (default 30)\n"
           "  --request-timeout N   seconds a request's head may take to arrive (default 10);\n"
           "                        its body gets as long again plus a second per MiB. A slower\n"
           "                        request is answered 408 and its connection closed\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 when stopped by SIGINT or SIGTERM (a second one ends it at once,\n"
           "with 128 + its number), 2 for a usage error, an IMAGE that cannot be read or an\n"
           "address that cannot be listened on.\n";
}

// The program calls this only when --sample was not given; on an empty result it starts without a
// sample photo.
std::string locate_sample_photo(const std::string& executable_path) {
    return locate_sample_file(executable_path, "banana.jpg");
}

}  // namespace strokecut::web
