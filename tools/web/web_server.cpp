/*
 * Serves a stroke-based photo segmentation tool to a browser: the embedded page, a JSON and PNG
 * interface for photo sessions, and background runs. A request passes the pre-routing checks on
 * its headers, has any POST body read under a size limit, and then reaches a route that finds its
 * session, parses strokes and paints them into seeds. Previews are answered within the request,
 * while full runs go to detached threads whose state is polled through the session. The server
 * object shares its session store, run counter and stop flags with those threads, so its
 * destructor shuts things down in a fixed order. Call bind() first to learn the port, then
 * serve(), which blocks until stop() is called from another thread.
 */
#include "tools/web/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <system_error>

#include "common/checks.h"
#include "strokecut/display.h"
#include "strokecut/image_file.h"
#include "strokecut/seed_check.h"
#include "strokecut/seed_painting.h"
#include "tools/web/embedded_page.h"
#include "tools/web/uploaded_photo.h"

#ifndef STROKECUT_VERSION
// Used when the build passes no version; /api/info then reports this word.
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut::web {

namespace {

using json = nlohmann::json;

// Painting strokes costs about (points x 100 stamps x brush pixels); past this many pixel
// writes a request is refused rather than keeping the server busy for minutes.
constexpr double kMaxPaintingWork = 4e9;

// Capture group 1 is the session id, read as req.matches[1], so groups in a suffix appended to
// this path start at 2. The id cannot contain a slash, which keeps the bare pattern from also
// matching longer paths such as .../run.
constexpr const char* kSessionPath = R"(/api/sessions/([^/]+))";

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Errors share one shape, {"error": message}. Returning void lets handlers write "return
// send_error(...)" to answer and leave in one statement.
void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, status, {{"error", message}});
}

// An empty download_name leaves the image to be shown in place; otherwise the browser saves it
// under that name. The name goes into the header without escaping, so pass only names free of
// quotes and line breaks.
void send_png(httplib::Response& res, const cv::Mat& image, const std::string& download_name) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    res.set_content(std::string(bytes.begin(), bytes.end()), "image/png");
    if (!download_name.empty()) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + download_name + "\"");
    }
    // The same address gives different pixels after another run or preview, so a stored copy would
    // show an old result.
    res.set_header("Cache-Control", "no-store");
}

// What the box alone lets a run make, said beside its result.
constexpr const char* kRefinedAloneNote =
    "the box alone gives the refined result only: the single-scale and coarse-to-fine results "
    "need foreground strokes too";

// The strokes (and the box) of a request body, or an answer already sent.
struct StrokesRequest {
    std::vector<Stroke> strokes;
    std::optional<SeedBox> box;
    // While this is false the response already holds an error, and the caller must return without
    // writing another answer.
    bool ok = false;
};

// Whether any of the box lies on a photo of `size`.
bool box_meets(const SeedBox& box, cv::Size size) {
    // The sums are made in 64 bits so that a large position plus a large size cannot overflow.
    // Edges that merely touch do not count: x = -10 with width 10 gives 0, which is not on the
    // photo.
    return std::int64_t{box.x} + box.width > 0 && std::int64_t{box.y} + box.height > 0 &&
           box.x < size.width && box.y < size.height;
}

// Checks run from cheap to costly before anything is painted: syntax gives 400 with the line
// number, then a box off the photo or too much painting gives 422. Coordinates are those of the
// full photo, also for a preview, which scales them afterwards.
StrokesRequest parse_body_strokes(const std::string& body, cv::Size photo_size,
                                  httplib::Response& res) {
    StrokesRequest request;
    std::istringstream in(body);
    StrokesParse parse = parse_strokes(in);
    if (!parse.ok()) {
        send_error(res, 400,
                   "strokes line " + std::to_string(parse.error_line) + ": " + parse.error);
        return request;
    }
    if (parse.box && !box_meets(*parse.box, photo_size)) {
        send_error(res, 422, "the box " + seed_box_text(*parse.box) + " lies outside the photo");
        return request;
    }
    // Summed as a double, so a huge request cannot wrap round to a small number. With radius 10, a
    // stroke of 1000 points costs 1000 x 100 x (314.16 + 1), about 31.5 million; 126 such strokes
    // stay under the limit and 127 exceed it.
    double work = 0;
    for (const Stroke& stroke : parse.strokes) {
        const double radius = stroke.radius;  // 1 .. kMaxBrushRadius, as parsed
        work += static_cast<double>(stroke.points.size()) * 100 * (M_PI * radius * radius + 1);
    }
    if (work > kMaxPaintingWork) {
        send_error(res, 422, "the strokes are too many to paint; clear some and paint again");
        return request;
    }
    request.strokes = std::move(parse.strokes);
    request.box = parse.box;
    request.ok = true;
    return request;
}

// Whether the box covers all of a photo of `size`, leaving nothing outside it.
bool box_covers(const SeedBox& box, cv::Size size) {
    // For a 640 x 480 photo, a box at 0,0 of 640 x 480 covers it, while one at 1,0 of 639 x 480
    // leaves the first column outside and does not.
    return box.x <= 0 && box.y <= 0 && std::int64_t{box.x} + box.width >= size.width &&
           std::int64_t{box.y} + box.height >= size.height;
}

// The seed findings of a painted state. With a box, background seeds alone are no error: the
// refined method segments from them (`refined_alone` tells so), the other two methods cannot.
// A box over the whole photo (`photo_size`) with no background stroke is said as such.
std::vector<SeedFinding> seed_findings(const AppState& painted, const StrokesRequest& request,
                                       cv::Size photo_size, bool& refined_alone) {
    const SeedCounts counts = count_seeds(painted.fg_seeds, painted.bg_seeds);
    refined_alone = false;
    // The test uses the request's unscaled box, so photo_size must be the full photo's size even
    // when `painted` is a reduced preview. Returning here replaces the general findings with one
    // that names the cause.
    if (request.box && counts.background == 0 && box_covers(*request.box, photo_size)) {
        return {{SeedSeverity::error, SeedProblem::no_seeds,
                 "the box " + seed_box_text(*request.box) +
                     " covers the whole photo: nothing outside it is background"}};
    }
    std::vector<SeedFinding> findings = check_seeds(counts, "the strokes");
    // std::erase_if returns how many findings it removed, so the flag is true only if a box was
    // given and an only_background finding was actually dropped. Without a box the finding stays
    // in the list, and other findings are kept in both cases.
    refined_alone = request.box && std::erase_if(findings, [](const SeedFinding& finding) {
                                       return finding.problem == SeedProblem::only_background;
                                   }) > 0;
    return findings;
}

std::string plural(std::int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "2 strokes lie outside the photo ..." or "" when every point is on it.
std::string outside_warning(const std::vector<Stroke>& strokes, cv::Size size) {
    // With 3 of 40 points off the photo and one stroke wholly outside, the text reads "3 points of
    // 40 lie outside the photo; 1 stroke paints nothing there". Callers treat an empty string as
    // no warning.
    const PointsOutside outside = count_points_outside(strokes, size);
    if (outside.points == 0) return "";
    std::string text = plural(outside.points, "point", "points") + " of " +
                       std::to_string(outside.total_points) + " lie outside the photo";
    if (outside.strokes_entirely > 0) {
        text += "; " + plural(outside.strokes_entirely, "stroke paints", "strokes paint") +
                " nothing there";
    }
    return text;
}

// Writes the strokes as parsed, together with the box, rather than echoing the request body. A run
// stores this text so that it can be downloaded later.
std::string strokes_text(const StrokesRequest& request) {
    std::ostringstream out;
    write_strokes(out, request.strokes, request.box);
    return out.str();
}

json session_json(const Session& session) {
    return {{"session", session.id()},
            {"width", session.photo().cols},
            {"height", session.photo().rows},
            {"name", session.name()}};
}

// Starting, polling and cancelling a run all answer with this object, so a client needs one reader
// for the three. The "error" key is present only when the run has an error text.
json run_json(const RunStatus& run) {
    json methods = json::array();
    for (const MethodResult& result : run.results) {
        methods.push_back({{"method", method_name(result.method)},
                           {"seconds", result.seconds},
                           {"cuts", result.cuts}});
    }
    json body = {{"state", run_phase_name(run.phase)}, {"run", run.number},
                 {"fraction", run.fraction},           {"step", run.step},
                 {"warnings", run.warnings},           {"methods", methods}};
    // Added after the fixed keys so that a client can test for the key itself rather than for an
    // empty string.
    if (!run.error.empty()) body["error"] = run.error;
    return body;
}

// Forwards a run's progress into its session.
class SessionProgress : public RunProgress {
  public:
    explicit SessionProgress(Session& session) : session_(session) {}
    void advanced(double fraction, const std::string& step) override {
        session_.update_run(fraction, step);
    }

  private:
    // A plain reference: the session must outlive this object. The run's thread ensures that by
    // holding a shared_ptr to the session.
    Session& session_;
};

// The name of a Host header, lower case, without its port ("127.0.0.1:8080" -> "127.0.0.1",
// "[::1]:80" -> "[::1]"); "" when the header is not a name with an optional numeric port.
std::string host_name(const std::string& host) {
    // Finds where the name ends, then checks that what follows is a colon and a port.
    // "LocalHost:8080" ends at 9 and gives "localhost"; a bare "::1" would end at 0 with the port
    // ":1", which is not numeric, and gives "".
    std::size_t name_end = host.size();
    if (host.starts_with('[')) {
        // Inside brackets colons belong to the IPv6 address, so the end is the closing bracket and
        // not the first colon.
        name_end = host.find(']');
        if (name_end == std::string::npos) return "";
        ++name_end;
    } else {
        // find() returns npos, the largest size_t, when there is no colon, so the minimum then
        // keeps the whole string as the name.
        name_end = std::min(name_end, host.find(':'));
    }
    if (name_end < host.size()) {
        const std::string port = host.substr(name_end + 1);
        // After a bracketed address the next character may be anything, hence the colon test:
        // "[::1]x" is refused. So is "localhost:", whose port is empty.
        if (host[name_end] != ':' || port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return "";
        }
    }
    std::string name = host.substr(0, name_end);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// An IPv4 address of the loopback network written as four decimal numbers ("127.0.0.1").
bool is_ipv4_loopback_literal(const std::string& name) {
    in_addr address{};
    // inet_pton takes exactly four decimal numbers of 0-255, nothing before or after.
    return inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Expects a name already passed through host_name(): lower case, without a port and with IPv6 in
// brackets. "LOCALHOST" or a bare "::1" would not match.
bool is_loopback_name(const std::string& name) {
    return name == "localhost" || name == "[::1]" || is_ipv4_loopback_literal(name);
}

// How a Host header writes an address: IPv6 in brackets.
std::string host_form(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// This machine's name and the addresses of its interfaces, as a Host header gives them.
std::vector<std::string> machine_names() {
    // The list is a snapshot taken when the constructor calls this. An address the machine
    // receives later is not in it.
    std::vector<std::string> names;
    char hostname[256] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte ends the string even
    // if the name is cut.
    if (gethostname(hostname, sizeof hostname - 1) == 0 && hostname[0] != '\0') {
        names.push_back(host_name(hostname));
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            // getifaddrs can list an interface that has no address, and reading the family through
            // the null pointer would crash.
            if (entry->ifa_addr == nullptr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = entry->ifa_addr->sa_family;
            if (family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                          text, sizeof text);
            } else if (family == AF_INET6) {
                inet_ntop(AF_INET6,
                          &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                          sizeof text);
            } else {
                continue;
            }
            // Names go through the same host_name() as incoming Host headers, because the two are
            // later compared for exact equality.
            names.push_back(host_name(host_form(text)));
        }
        // The entries belong to one list allocated by getifaddrs. It is released after the loop,
        // when the texts needed from it have been copied.
        freeifaddrs(interfaces);
    }
    return names;
}

// A Content-Length of digits only, or nothing when it is missing or not a number.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    // from_chars skips no spaces and accepts no sign, and it reports a value beyond 64 bits
    // through ec. It stops at the first non-digit, so the comparison of `end` is what refuses
    // "12abc".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A refusal can leave part of the body unread on the connection, where it would be taken for the
// next request. Closing after the answer prevents that.
void refuse_and_close(httplib::Response& res, int status, const std::string& message) {
    send_error(res, status, message);
    if (RequestGuard* guard = current_request_guard()) guard->close_after_answer();
}

// Reads a request's body as it arrives, at most `max_bytes` of it (chunked or not). Answers
// and returns false when it is larger or does not arrive in time.
bool read_body(const httplib::ContentReader& reader, std::size_t max_bytes, std::string& body,
               httplib::Response& res) {
    bool too_large = false;
    const bool complete = reader([&](const char* data, std::size_t length) {
        // body never holds more than max_bytes, so this subtraction cannot wrap, whereas adding
        // length to the size could. With a limit of 100 and 90 bytes held, a piece of 11 is
        // refused and none of it is appended.
        if (length > max_bytes - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    // The reader also reports failure when the callback above stops it, so too_large is what
    // separates an oversized body from a broken connection.
    if (complete && !too_large) return true;
    // Drops the partial body so that a caller cannot go on with half a request.
    body.clear();
    const RequestGuard* guard = current_request_guard();
    if (too_large) {
        refuse_and_close(res, 413, "the request is larger than the server accepts");
    } else if (guard && guard->failure() == RequestFailure::timed_out) {
        refuse_and_close(res, 408, "the request took too long to arrive");
    } else {
        refuse_and_close(res, 400, "the request's body is cut short or malformed");
    }
    return false;
}

ConnectionLimits connection_limits(const WebOptions& options) {
    ConnectionLimits limits;
    // Only the request time comes from the options; the other limits keep the defaults of
    // ConnectionLimits.
    limits.request_time = options.request_timeout;
    return limits;
}

}  // namespace

WebServer::WebServer(const WebOptions& options, OfferedPhotos photos)
    : options_(options),
      photos_(std::move(photos)),
      sessions_(options.max_sessions, options.session_time_to_live),
      http_(std::make_unique<GuardedServer>(connection_limits(options))) {
    own_names_ = {"localhost", "[::1]"};
    // The --host value is put into Host header form first, so that "::1" is recognised as "[::1]"
    // and counts as loopback.
    if (!is_loopback_name(host_name(host_form(options_.host)))) {
        // Listening beyond this machine: its own names and addresses and the --host value.
        own_names_ = machine_names();
        own_names_.push_back(host_name(host_form(options_.host)));
    }
    // Routes are registered before the constructor returns, so a client that connects once the
    // server listens finds them in place. The janitor thread starts last because it uses sessions_
    // and the stop flag.
    add_routes();
    janitor_ = std::thread([this] {
        // Sweeps run at least once a minute, and more often when sessions live shorter: a lifetime
        // of 20 seconds gives a sweep every 20. An idle session can therefore outlive its time by
        // about one interval.
        const auto interval =
            std::min<std::chrono::seconds>(std::chrono::seconds(60), options_.session_time_to_live);
        std::unique_lock lock(janitor_mutex_);
        // wait_for returns the predicate's value: false after a plain timeout, which leads to a
        // sweep, and true once stopping_ is set, which ends the thread. The mutex is held during a
        // sweep, so the destructor waits for a sweep in progress.
        while (!janitor_wake_.wait_for(lock, interval, [this] { return stopping_; })) {
            sessions_.expire_idle();
        }
    });
}

// The order matters: first no new requests, then no janitor, then the sessions are closed, and
// last the run threads are waited for. Waiting earlier could miss a run started by a request still
// being served.
WebServer::~WebServer() {
    stop();
    {
        // stopping_ is changed under the mutex so that the janitor cannot test it, find it false
        // and fall asleep just after the notification was sent.
        std::lock_guard lock(janitor_mutex_);
        stopping_ = true;
    }
    janitor_wake_.notify_all();
    janitor_.join();
    sessions_.close_all();
    // Run threads are detached and cannot be joined, yet they lock runs_mutex_ and notify
    // runs_done_ as they end. The members must stay alive until the count reaches zero.
    std::unique_lock lock(runs_mutex_);
    runs_done_.wait(lock, [this] { return runs_at_work_ == 0; });
}

// Returns the port in use, or -1 with `error` filled in. Port 0 in the options asks the system for
// a free port, and the return value is then how the caller learns which one it got.
int WebServer::bind(std::string& error) {
    int port = options_.port;
    bool ok = false;
    if (port == 0) {
        port = http_->bind_to_any_port(options_.host);
        ok = port > 0;
    } else {
        ok = http_->bind_to_port(options_.host, port);
    }
    if (!ok) {
        // The message takes the port from the options because the local variable may by now hold a
        // failure value from bind_to_any_port.
        error = "cannot listen on " + options_.host + " port " + std::to_string(options_.port) +
                " (in use, or not an address of this machine)";
        return -1;
    }
    bound_ = true;
    return port;
}

bool WebServer::serve() {
    // Binds here if bind() was not called before. The error text is then dropped, so a caller who
    // wants to show it must call bind() itself.
    if (!bound_) {
        std::string error;
        if (bind(error) < 0) return false;
    }
    {
        // Testing stop_requested_ and setting serving_ under one lock leaves two outcomes: stop()
        // came first and this returns true without listening, or stop() sees serving_ set and
        // waits for the loop to run.
        std::lock_guard lock(serve_mutex_);
        if (stop_requested_) return true;
        serving_ = true;
    }
    const bool served = http_->listen_after_bind();
    // Cleared even when listening failed; otherwise a stop() waiting for the loop to start would
    // wait for ever.
    serving_ = false;
    return served;
}

// Can be called repeatedly, and the destructor calls it again. Nothing here clears
// stop_requested_, so a serve() that follows returns at once.
void WebServer::stop() {
    {
        std::lock_guard lock(serve_mutex_);
        stop_requested_ = true;
    }
    // A stop that comes before the listening loop has begun would be lost: wait for it.
    while (serving_ && !http_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop_serving();
}

// Call this only after session->start_run() has succeeded. From then on the run counts as at work,
// and each path below, including a thread that cannot start, reports back through finish_run().
void WebServer::start_run_thread(const std::shared_ptr<Session>& session, AppState painted,
                                 RunMethods methods) {
    {
        // Counted before the thread exists, so the destructor cannot find zero between the
        // thread's creation and its first instruction.
        std::lock_guard lock(runs_mutex_);
        ++runs_at_work_;
    }
    // The lambda holds its own shared_ptr, so a session deleted or expired during the run stays
    // valid until the work ends. It is mutable because the painted state is moved on into the
    // segmentation rather than copied.
    auto work = [this, session, methods, painted = std::move(painted)]() mutable {
        // Starts as failed, so a std::exception needs only to fill in the error text; success and
        // cancellation set their own phase.
        RunPhase phase = RunPhase::failed;
        std::vector<MethodResult> results;
        std::string error;
        try {
            SessionProgress progress(*session);
            // Stopping is cooperative: the segmentation calls this function to learn whether to
            // give up, and leaves by throwing SegmentationStopped.
            results = run_full_segmentation(
                std::move(painted), progress, [&session] { return session->run_should_stop(); },
                methods);
            phase = RunPhase::done;
        } catch (const SegmentationStopped&) {
            phase = RunPhase::cancelled;
        } catch (const std::exception& failure) {
            error = is_out_of_memory(failure) ? "not enough memory for this photo"
                                              : std::string("the run failed: ") + failure.what();
        }
        session->finish_run(phase, std::move(results), std::move(error));
        // The notification is sent with the mutex still held. If it were released first, the
        // destructor could see zero and destroy the condition variable while this thread is still
        // about to notify it.
        std::lock_guard lock(runs_mutex_);
        --runs_at_work_;
        runs_done_.notify_all();
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        session->finish_run(RunPhase::failed, {},
                            std::string("cannot start the run: ") + error.what());
        std::lock_guard lock(runs_mutex_);
        --runs_at_work_;
        runs_done_.notify_all();
    }
}

// The library tries the patterns of a method in the order they were added, so the catch-all POST
// must stay last. The handlers capture `this` and rely on the server object outliving the
// requests.
void WebServer::add_routes() {
    httplib::Server& http = *http_;
    // The library's default also sets SO_REUSEPORT, with which a second server on a port in use
    // would start without a word and share its connections: only SO_REUSEADDR here.
    http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The same option limits uploads at three points: here in the library, on the declared length
    // in the pre-routing handler, and on the bytes as read_body() receives them, which also covers
    // chunked bodies.
    http.set_payload_max_length(options_.max_upload_bytes);
    // The policy confines the page to its own origin, with blob: and data: added for images it
    // builds in memory, and it forbids embedding the page in a frame.
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob: data:; "
                               "frame-ancestors 'none'"}});
    // Requests must come from the page itself: Host must be one of this server's own names (so
    // that a web site cannot reach it by rebinding a name of its own to it), and a request sent
    // by another site's page (its Origin) is refused. Bodies are checked before they are read.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using httplib::Server;
        const std::optional<std::uint64_t> length = content_length(req);
        // The guard is told that the head is complete before any check can return, with 0 when no
        // usable length was declared.
        if (RequestGuard* guard = current_request_guard()) guard->head_done(length.value_or(0));
        // Every answer is whole: a list of ranges would multiply the answer's size.
        const_cast<httplib::Request&>(req).ranges.clear();
        const std::string host = req.get_header_value("Host");
        const std::string name = host_name(host);
        const bool own = is_loopback_name(name) ||
                         std::find(own_names_.begin(), own_names_.end(), name) != own_names_.end();
        // An empty name stands for a Host header that is missing or malformed, and it is refused
        // like a foreign one.
        if (name.empty() || !own) {
            refuse_and_close(res, 403, "this server answers only requests to " + options_.host);
            return Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            refuse_and_close(res, 403, "requests from another site's page are refused");
            return Server::HandlerResponse::Handled;
        }
        const bool chunked = req.has_header("Transfer-Encoding");
        // The header is there but did not parse. Its value is passed through clean_label() before
        // being quoted in the answer.
        if (req.has_header("Content-Length") && !length) {
            refuse_and_close(res, 400,
                             "Content-Length '" +
                                 clean_label(req.get_header_value("Content-Length")) +
                                 "' is not a byte count");
            return Server::HandlerResponse::Handled;
        }
        if (length && *length > options_.max_upload_bytes) {
            refuse_and_close(res, 413, "the request is larger than the server accepts");
            return Server::HandlerResponse::Handled;
        }
        // A body with both a length and chunked encoding has two possible ends, and a disagreement
        // would shift where the next request begins. It is refused instead of choosing one.
        if (chunked && (req.method != "POST" || length)) {
            refuse_and_close(res, 400,
                             "a chunked body is accepted only by POST, without a Content-Length");
            return Server::HandlerResponse::Handled;
        }
        // This tests whether a length was given, not its value: "Content-Length: 0" passes, which
        // a POST with from=sample needs because it carries no body.
        if (req.method == "POST" && !length && !chunked) {
            refuse_and_close(res, 411, "a POST request needs a Content-Length");
            return Server::HandlerResponse::Handled;
        }
        return Server::HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" learns of a body too large before sending it.
    http.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            const std::optional<std::uint64_t> length = content_length(req);
            if (RequestGuard* guard = current_request_guard()) guard->head_done(length.value_or(0));
            if (length && *length > options_.max_upload_bytes) {
                refuse_and_close(res, 413, "the request is larger than the server accepts");
                return 413;
            }
            // Returning 100 invites the client to send the body; the 413 above ends the exchange
            // with the answer already prepared.
            return 100;
        });
    http.set_keep_alive_max_count(100);

    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Handlers that fail have already written their own JSON message. Only errors raised by
        // the library itself arrive with an empty body and get a text below.
        if (!res.body.empty()) return;
        // A read that stopped on the connection's limits reaches here as a malformed request.
        if (RequestGuard* guard = current_request_guard();
            guard && guard->failure() != RequestFailure::none) {
            guard->close_after_answer();
            switch (guard->failure()) {
                case RequestFailure::timed_out:
                    res.status = 408;
                    return send_error(res, 408, "the request took too long to arrive");
                case RequestFailure::head_too_large:
                    res.status = 431;
                    return send_error(res, 431, "the request's header is too large");
                default:
                    return send_error(res, 503, "the server is stopping");
            }
        }
        // The general text is kept for statuses not listed below, for which the number is the only
        // information at hand.
        std::string message =
            "the request cannot be served (HTTP " + std::to_string(res.status) + ")";
        // After a head the library could not read, what follows on the connection is no
        // request: it is closed once answered.
        if (res.status == 400 || res.status == 413 || res.status == 414) {
            if (RequestGuard* guard = current_request_guard()) guard->close_after_answer();
        }
        if (res.status == 400) message = "malformed request";
        if (res.status == 404) message = "no such page or resource";
        if (res.status == 405) message = "this method is not allowed here";
        if (res.status == 413) message = "the request is larger than the server accepts";
        if (res.status == 414) message = "the address is too long";
        send_error(res, res.status, message);
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
            // The failure arrives as an exception_ptr, and rethrowing it is the way to sort it by
            // type. Lack of memory gives 503, since a later attempt may succeed; other failures
            // give 500.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                if (is_out_of_memory(error)) {
                    send_error(res, 503, "not enough memory for this request");
                } else {
                    send_error(res, 500, std::string("internal error: ") + error.what());
                }
            } catch (...) {
                send_error(res, 500, "internal error");
            }
        });

    for (const EmbeddedFile& file : embedded_page_files()) {
        // Captures a reference to the table's element, not a copy, so the embedded files must
        // exist as long as the server does.
        auto serve_file = [&file](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(file.bytes), std::string(file.content_type).c_str());
            // The browser may keep the file but must ask again before using it, so a newly built
            // server does not meet an old page.
            res.set_header("Cache-Control", "no-cache");
        };
        http.Get(std::string(file.path), serve_file);
        if (file.path == "/index.html") http.Get("/", serve_file);
    }

    http.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        // The page takes its limits from here, so that it can follow the values the server
        // enforces. "image" is null when the server was started without a photo.
        send_json(res, 200,
                  {{"version", STROKECUT_VERSION},
                   {"sample", !photos_.sample.empty()},
                   {"image", photos_.image.empty() ? json(nullptr) : json(photos_.image_name)},
                   {"max_upload_bytes", options_.max_upload_bytes},
                   {"max_pixels", kMaxImagePixels},
                   {"max_brush_radius", kMaxBrushRadius},
                   {"preview_longest_side", kPreviewLongestSide}});
    });

    // Reads the body as it arrives, held to the upload limit, then runs handle(req, body, res).
    auto with_body = [this](auto handle) {
        // The ContentReader parameter selects the library's streaming form of a POST handler, in
        // which the body is not collected beforehand. Capturing `handle` by value matters because
        // with_body itself is gone once add_routes() returns.
        return [this, handle](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
            std::string body;
            if (read_body(reader, options_.max_upload_bytes, body, res)) handle(req, body, res);
        };
    };

    http.Post(
        "/api/sessions", with_body([this](const httplib::Request& req, const std::string& body,
                                          httplib::Response& res) {
            cv::Mat photo;
            std::string name;
            // With from= the photo is one the server already holds and the body is ignored;
            // without it the body is the image file.
            if (req.has_param("from")) {
                const std::string from = req.get_param_value("from");
                if (from == "sample") {
                    // Assigning a cv::Mat shares its pixels instead of copying them, so `photo`
                    // refers to the same data as photos_ and must not be modified in place.
                    photo = photos_.sample;
                    name = photos_.sample_name;
                } else if (from == "image") {
                    photo = photos_.image;
                    name = photos_.image_name;
                } else {
                    return send_error(res, 400, "from= must be 'sample' or 'image'");
                }
                if (photo.empty()) {
                    return send_error(res, 404,
                                      from == "sample" ? "the server has no bundled photo"
                                                       : "the server was started without an IMAGE");
                }
            } else {
                UploadedPhoto upload = decode_uploaded_photo(body, req.get_param_value("name"));
                // A status of 201 marks a decoded photo. Any other value is already the HTTP
                // status to answer with.
                if (upload.status != 201) return send_error(res, upload.status, upload.error);
                photo = std::move(upload.image);
                name = clean_label(req.get_param_value("name"));
            }
            std::shared_ptr<Session> session = sessions_.create(photo, name);
            if (!session) {
                return send_error(res, 429, "every photo session is running; try again shortly");
            }
            send_json(res, 201, session_json(*session));
        }));

    // The session of the path, or nullptr with a 404 sent.
    auto session_of = [this](const httplib::Request& req, httplib::Response& res) {
        // The shared_ptr keeps the session usable until the handler ends, even if another request
        // deletes it or it expires meanwhile.
        std::shared_ptr<Session> session = sessions_.find(req.matches[1]);
        if (!session) {
            send_error(res, 404,
                       "no such photo session (it may have expired): open the photo again");
        }
        return session;
    };
    // Runs `handle(req, res, session)` with the session of the path, or answers 404.
    auto with_session = [session_of](auto handle) {
        // Copies session_of and handle into the route, since both are locals of add_routes().
        return [session_of, handle](const httplib::Request& req, httplib::Response& res) {
            if (const std::shared_ptr<Session> session = session_of(req, res)) {
                handle(req, res, session);
            }
        };
    };
    // Runs `handle(body, res, session)` with the body read and the session of the path.
    auto with_posted_session = [with_body, session_of](auto handle) {
        return with_body([session_of, handle](const httplib::Request& req, const std::string& body,
                                              httplib::Response& res) {
            // The session is looked up after the body has been read, so an unknown id leaves no
            // unread bytes and the connection can serve another request.
            if (const std::shared_ptr<Session> session = session_of(req, res)) {
                handle(body, res, session);
            }
        });
    };

    http.Delete(kSessionPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (!sessions_.remove(req.matches[1])) return send_error(res, 404, "no such session");
        send_json(res, 200, {{"removed", true}});
    });

    http.Get(std::string(kSessionPath) + "/photo.png",
             with_session([](const httplib::Request&, httplib::Response& res,
                             const std::shared_ptr<Session>& session) {
                 send_png(res, session->photo(), "");
             }));

    http.Post(
        std::string(kSessionPath) + "/strokes",
        with_posted_session([](const std::string& body, httplib::Response& res,
                               const std::shared_ptr<Session>& session) {
            const StrokesRequest request = parse_body_strokes(body, session->photo().size(), res);
            if (!request.ok) return;
            json warnings = json::array();
            // Points off the photo are only a warning here, as the strokes may still be useful;
            // this route paints nothing and does not check the seeds.
            if (std::string outside = outside_warning(request.strokes, session->photo().size());
                !outside.empty()) {
                warnings.push_back(outside);
            }
            std::size_t points = 0;
            for (const Stroke& stroke : request.strokes) points += stroke.points.size();
            // The strokes go back in their own format, about the size they came in.
            send_json(res, 200,
                      {{"strokes", request.strokes.size()},
                       {"points", points},
                       {"text", strokes_text(request)},
                       {"warnings", warnings}});
        }));

    http.Post(
        std::string(kSessionPath) + "/preview",
        with_posted_session([](const std::string& body, httplib::Response& res,
                               const std::shared_ptr<Session>& session) {
            // Taken before parsing and painting, so that work on an older preview can be given up
            // as early as possible. The number is later handed to preview_is_stale().
            const std::uint64_t generation = session->begin_preview();
            const StrokesRequest request = parse_body_strokes(body, session->photo().size(), res);
            if (!request.ok) return;
            const PreviewPhoto& reduced = session->preview_photo();
            std::optional<SeedBox> box;
            // Box and strokes are scaled by the same factor as the reduced photo; otherwise the
            // seeds would fall beside what was painted.
            if (request.box) box = scale_box(*request.box, reduced.scale);
            const AppState painted =
                painted_state(reduced.image, scale_strokes(request.strokes, reduced.scale), box);
            bool refined_alone = false;
            // Seeds are counted on the reduced painting, but the size passed is the full photo's,
            // to match the unscaled box in `request`.
            const std::vector<SeedFinding> findings =
                seed_findings(painted, request, session->photo().size(), refined_alone);
            if (const SeedFinding* failure = first_error(findings)) {
                return send_error(res, 422, failure->message);
            }
            try {
                // The segmentation works on the reduced photo, while the full size is passed along
                // for the mask. The callback lets a newer preview interrupt this one.
                const cv::Mat mask = preview_mask(
                    painted, session->photo().size(),
                    [&] { return session->preview_is_stale(generation); }, refined_alone);
                send_png(res, mask, "");
            } catch (const SegmentationStopped&) {
                // The "superseded" flag tells the page to ignore this answer quietly, unlike a 409
                // that reports a real conflict.
                send_json(res, 409,
                          {{"error", "a newer preview replaced this one"}, {"superseded", true}});
            } catch (const SegmentationBusy&) {
                // Being busy passes, so the client is told to try again after one second, and
                // "busy" separates this from other 503 answers.
                res.set_header("Retry-After", "1");
                send_json(res, 503,
                          {{"error", "another segmentation is at work; the preview waits"},
                           {"busy", true}});
            }
        }));

    http.Post(std::string(kSessionPath) + "/run",
              with_posted_session([this](const std::string& body, httplib::Response& res,
                                         const std::shared_ptr<Session>& session) {
                  StrokesRequest request = parse_body_strokes(body, session->photo().size(), res);
                  if (!request.ok) return;
                  const cv::Size size = session->photo().size();
                  // Painted at full size, unlike the preview, so small strokes can yield different
                  // seed counts in the two.
                  AppState painted = painted_state(session->photo(), request.strokes, request.box);
                  bool refined_alone = false;
                  const std::vector<SeedFinding> findings =
                      seed_findings(painted, request, session->photo().size(), refined_alone);
                  // Worked out before the seed check because strokes that miss the photo often
                  // explain missing seeds; it is appended to that error as well as used as a
                  // warning.
                  const std::string outside = outside_warning(request.strokes, size);
                  if (const SeedFinding* failure = first_error(findings)) {
                      std::string message = failure->message;
                      if (!outside.empty()) message += " (" + outside + ")";
                      return send_error(res, 422, message);
                  }
                  std::vector<std::string> warnings;
                  if (!outside.empty()) warnings.push_back(outside);
                  for (const SeedFinding& finding : findings) warnings.push_back(finding.message);
                  if (refined_alone) warnings.push_back(kRefinedAloneNote);
                  // Painting and checks come first, so a request refused there leaves no run
                  // registered. The session decides whether a run is already at work, which
                  // settles two simultaneous requests in one call.
                  if (!session->start_run(strokes_text(request), warnings)) {
                      return send_error(res, 409,
                                        "a run of this photo is at work; wait for it or cancel it");
                  }
                  start_run_thread(session, std::move(painted),
                                   refined_alone ? RunMethods::refined_alone : RunMethods::all);
                  // 202 means accepted but not finished; the client follows the run through GET on
                  // the same path.
                  send_json(res, 202, run_json(session->run_status()));
              }));

    http.Get(std::string(kSessionPath) + "/run",
             with_session([](const httplib::Request&, httplib::Response& res,
                             const std::shared_ptr<Session>& session) {
                 res.set_header("Cache-Control", "no-store");
                 send_json(res, 200, run_json(session->run_status()));
             }));

    http.Delete(std::string(kSessionPath) + "/run",
                with_session([](const httplib::Request&, httplib::Response& res,
                                const std::shared_ptr<Session>& session) {
                    if (!session->cancel_run()) {
                        return send_error(res, 409, "no run of this photo is at work");
                    }
                    // Answered with 202 because cancelling only asks: the run ends when its thread
                    // next checks for a stop, and until then the status may still show it at work.
                    send_json(res, 202, run_json(session->run_status()));
                }));

    http.Get(std::string(kSessionPath) + "/run/strokes.txt",
             with_session([](const httplib::Request&, httplib::Response& res,
                             const std::shared_ptr<Session>& session) {
                 const RunStatus run = session->run_status();
                 // Run number 0 means that no run has been started. Otherwise the text is that of
                 // the run's own strokes, not of strokes sent later to the other routes.
                 if (run.number == 0) return send_error(res, 404, "this photo has not been run");
                 res.set_content(run.strokes_text, "text/plain; charset=utf-8");
                 res.set_header("Content-Disposition", "attachment; filename=\"strokes.txt\"");
             }));

    http.Get(
        std::string(kSessionPath) + R"(/results/([a-z-]+)/(mask|cutout)\.png)",
        with_session([](const httplib::Request& req, httplib::Response& res,
                        const std::shared_ptr<Session>& session) {
            // Group 1 is the session id from kSessionPath, so the method is group 2 and the choice
            // of mask or cutout group 3.
            const std::string method = req.matches[2];
            const bool mask = req.matches[3] == "mask";
            // A local copy of the status, so the results being looped over do not change if a run
            // starts or ends during the request.
            const RunStatus run = session->run_status();
            for (const MethodResult& result : run.results) {
                if (method != method_name(result.method)) continue;
                // The file names strokecut-batch gives them.
                const std::string suffix = result.method == Method::coarse_to_fine ? "_blur"
                                           : result.method == Method::refined      ? "_refined"
                                                                                   : "";
                // The refined method gives "result_refined_mask.png" and "cutout_refined.png"; the
                // single-scale method has no suffix and gives "result_mask.png".
                if (mask) return send_png(res, result.mask, "result" + suffix + "_mask.png");
                return send_png(res, compose_cutout(session->photo(), result.mask),
                                "cutout" + suffix + ".png");
            }
            // Reached when no result matched. Comparing with the known method names separates a
            // result not yet made from a misspelt method.
            bool known = false;
            for (const Method m : {Method::single_scale, Method::coarse_to_fine, Method::refined}) {
                known = known || method == method_name(m);
            }
            send_error(res, 404,
                       known ? "no result yet: run the segmentation first"
                             : "unknown method '" + method + "'");
        }));

    // Any other POST: its body is read within the limit like the others', then answered 404.
    http.Post(".*",
              with_body([](const httplib::Request&, const std::string&, httplib::Response& res) {
                  send_error(res, 404, "no such page or resource");
              }));
}

}  // namespace strokecut::web
