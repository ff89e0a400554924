// strokecut-web over HTTP: the page, sessions, upload limits, previews, runs, cancellation, and
// masks byte-identical to strokecut-batch's.
#include "tools/web/web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "child_process.h"

namespace strokecut::web {
namespace {

using json = nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;

const std::string kSourceDir = STROKECUT_SOURCE_DIR;
// The server's sample and the batch tool's input are this same file, which is what lets the run
// tests compare their results byte for byte. It is 640 x 480 pixels, the size the mask checks
// below count on.
const std::string kPhotoPath = kSourceDir + "/INPUT_IMAGE/banana.jpg";
// The bundled strokes, with two of them painted by a larger brush.
const std::string kStrokes =
    "fg 132,260 224,290 330,292 450,280 540,246\n"
    "fg radius=6 311,270 310,330\n"
    "bg 2,267 98,323 200,350 330,360 460,340 600,300\n"
    "bg radius=12 40,30 200,40 400,25 600,60\n"
    "bg 70,390 120,410\n";

// 2 << 20 is 2,097,152 bytes. start() sets this limit on each server, so the photo itself must
// stay below it to be uploaded whole, and the "big.bin" case goes one byte over it.
constexpr std::size_t kMaxUploadBytes = 2 << 20;

// Gives each test a real server on a thread of the test process and a client connected to it over
// loopback. Tests mostly speak HTTP through client_, but may also reach into server_ to count
// sessions or to expire them without waiting.
class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    void TearDown() override { stop(); }

    // Starts a server with the options of `base`, except that the port and the upload limit are
    // overwritten here, so a test cannot choose those two. A test that needs other options calls
    // stop() first, then this.
    void start(const WebOptions& base) {
        WebOptions options = base;
        // Port 0 lets the system pick a free port, so that tests running side by side do not
        // collide. bind() returns the port chosen.
        options.port = 0;
        options.max_upload_bytes = kMaxUploadBytes;
        OfferedPhotos photos;
        // Only the sample is offered. The other photo stays unset, which is why /api/info gives a
        // null "image" and ?from=image is answered with 404.
        photos.sample = cv::imread(kPhotoPath, cv::IMREAD_COLOR);
        server_ = std::make_unique<WebServer>(options, photos);
        std::string error;
        // Binding comes before the thread starts, so the port is known here and a failure is
        // reported with its reason instead of being lost inside serve().
        port_ = server_->bind(error);
        ASSERT_GT(port_, 0) << error;
        thread_ = std::thread([this] { server_->serve(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60);
    }
    // The order matters: stop() makes serve() return, join() waits until it has, and only then is
    // the server destroyed. Resetting it earlier would pull the object from under the thread still
    // using it. Without a server it does nothing.
    void stop() {
        if (!server_) return;
        server_->stop();
        thread_.join();
        server_.reset();
    }

    httplib::Result post(const std::string& path, const std::string& body,
                         const char* type = "text/plain") {
        return client_->Post(path.c_str(), body, type);
    }
    // Opens a session on the server's own sample photo and returns its id. The body is empty
    // because ?from=sample names the photo.
    std::string open_sample() {
        auto res = post("/api/sessions?from=sample", "", "application/octet-stream");
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, so they do not compile
        // in a function that returns a string.
        EXPECT_EQ(res->status, 201) << res->body;
        return json::parse(res->body).at("session");
    }
    // Also checks the form of the reply: a body that is not JSON, or that has no "error" string,
    // throws and so fails the test.
    static std::string error_of(const httplib::Result& res) {
        return json::parse(res->body).at("error").get<std::string>();
    }
    // strokecut-batch on the photo with `strokes` as its strokes file; its files go to dir/out.
    static void run_batch(const std::string& strokes, const char* method, const TempDir& dir) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the batch tool opens it.
        std::ofstream(dir.file("strokes.txt")) << strokes;
        const auto batch = test_support::run_program(
            {STROKECUT_BATCH_BINARY, kPhotoPath, "--strokes", dir.file("strokes.txt"), "--out-dir",
             dir.file("out"), "--quiet", "--method", method},
            dir.path(), dir.file("stdout"), dir.file("stderr"));
        // A failed ASSERT leaves just this function, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, so that they do not go on to compare
        // files that were never written.
        ASSERT_EQ(batch.status, 0) << batch.err;
    }
    // Polls the run until it is no longer running; returns its last state.
    json wait_for_run(const std::string& session) {
        // 1200 rounds with 50 ms of sleep give a run about 60 seconds, plus the time of the
        // requests, before it counts as stuck.
        for (int i = 0; i < 1200; ++i) {
            auto res = client_->Get(("/api/sessions/" + session + "/run").c_str());
            json status = json::parse(res->body);
            if (status.at("state") != "running") return status;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the run did not end";
        // This is a JSON null, so a caller's at("state") throws and its test ends there.
        return {};
    }

    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
};

TEST_F(WebServerTest, ServesThePageAndJsonErrorsForUnknownPaths) {
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/editor.js\">"), std::string::npos);
    EXPECT_EQ(client_->Get("/editor.js")->get_header_value("Content-Type"),
              "text/javascript; charset=utf-8");
    auto info = json::parse(client_->Get("/api/info")->body);
    EXPECT_EQ(info.at("sample"), true);
    EXPECT_EQ(info.at("image"), nullptr);
    // 1 << 25 is 33,554,432, the same pixel limit that the message for "huge.png" names in the
    // upload test.
    EXPECT_EQ(info.at("max_pixels"), 1LL << 25);

    // An unknown page, a path climbing out of the root and two routes of a session that does not
    // exist: each must give 404 with a JSON error, not an empty or HTML body.
    for (const char* path : {"/nothing", "/../CMakeLists.txt", "/api/sessions/abc/photo.png",
                             "/api/sessions/abc/results/single-scale/mask.png"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_FALSE(error_of(res).empty()) << path;
    }
}

// Only the page itself may ask: requests naming another host (a rebound name) or sent from
// another site's page are refused before any route runs.
TEST_F(WebServerTest, RequestsFromOtherSitesAreRefused) {
    const std::string own = "127.0.0.1:" + std::to_string(port_);
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // Both loopback names are accepted with the right port, and a missing Origin is no reason to
    // refuse. The literal Origin "null", which browsers send for pages without an origin of their
    // own, counts as another site.
    const std::vector<Case> cases = {
        {{{"Host", "localhost:" + std::to_string(port_)}}, 201},
        {{{"Host", own}, {"Origin", "http://" + own}}, 201},
        {{{"Host", "attacker.example:" + std::to_string(port_)}}, 403},
        {{{"Host", own}, {"Origin", "http://attacker.example"}}, 403},
        {{{"Host", own}, {"Origin", "null"}}, 403},
    };
    for (const Case& c : cases) {
        auto res = client_->Post("/api/sessions?from=sample", c.headers, "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.headers.begin()->second;
    }
    // One session for each of the two accepted cases: the refused requests must not have opened
    // any.
    EXPECT_EQ(server_->sessions().size(), 2u);
}

// Uploads are read with the batch tool's checks and messages, the upload named by ?name=.
TEST_F(WebServerTest, UploadsAreCheckedAsTheBatchToolChecksPhotos) {
    const std::string jpeg = read_file(kPhotoPath);
    std::vector<unsigned char> wide_png;
    // A valid PNG of 40 x 1 pixels serves as the base, so the size written into it below is far
    // larger than the data it holds, and the refusal has to come from the header.
    cv::imencode(".png", cv::Mat(1, 40, CV_8UC3, cv::Scalar::all(9)), wide_png);
    std::string huge(wide_png.begin(), wide_png.end());
    // The IHDR size fields claim 10000 x 10000 pixels (the CRC is not checked before).
    const unsigned char size_bytes[8] = {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10};
    // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its IHDR
    // chunk, so width and height stand at bytes 16 to 23, high byte first. 0x2710 is 10000, and
    // 10000 x 10000 is 100,000,000 pixels, above the limit of 33,554,432.
    huge.replace(16, 8, reinterpret_cast<const char*>(size_bytes), 8);
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty", "", 400, "cannot read image 'empty': the file is empty"},
        {"text.jpg", "not a photo at all", 422,
         "cannot read image 'text.jpg': not an image in a readable format, or damaged"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), 422,
         "cannot read image 'cut.jpg': the JPEG data is cut short"},
        {"huge.png", huge, 413,
         "cannot read image 'huge.png': 10000 x 10000 pixels is too large (at most 33554432 "
         "pixels are accepted)"},
        {"big.bin", std::string(kMaxUploadBytes + 1, 'x'), 413,
         "the request is larger than the server accepts"},
    };
    for (const Case& c : cases) {
        auto res =
            post(std::string("/api/sessions?name=") + c.name, c.body, "application/octet-stream");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(error_of(res), c.message) << c.name;
    }
    // A refused upload must leave no session behind, or bad files would use up the places of good
    // ones.
    EXPECT_EQ(server_->sessions().size(), 0u);

    auto res = post("/api/sessions?name=photo.jpg", jpeg, "application/octet-stream");
    ASSERT_EQ(res->status, 201) << res->body;
    const json session = json::parse(res->body);
    EXPECT_EQ(session.at("width"), 640);
    EXPECT_EQ(session.at("height"), 480);
    EXPECT_EQ(session.at("session").get<std::string>().size(), 32u);
    auto photo = client_->Get(
        ("/api/sessions/" + session.at("session").get<std::string>() + "/photo.png").c_str());
    const cv::Mat decoded = cv::imdecode(
        std::vector<unsigned char>(photo->body.begin(), photo->body.end()), cv::IMREAD_COLOR);
    // PNG is lossless, so the photo sent back must equal the decoded JPEG exactly: NORM_INF is the
    // largest difference in any channel of any pixel.
    EXPECT_EQ(cv::norm(decoded, cv::imread(kPhotoPath, cv::IMREAD_COLOR), cv::NORM_INF), 0);

    // "image" is a known source with no photo behind it here, hence 404. A value that is no known
    // source is a bad request and is not taken as a path.
    EXPECT_EQ(post("/api/sessions?from=image", "", "application/octet-stream")->status, 404);
    EXPECT_EQ(post("/api/sessions?from=/etc/passwd", "", "application/octet-stream")->status, 400);
}

TEST_F(WebServerTest, StrokesAreParsedWithLineNumbersAndWarnings) {
    const std::string session = open_sample();
    const std::string path = "/api/sessions/" + session + "/strokes";
    auto bad = post(path, "fg 1,2\nbg 3\n");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(error_of(bad), "strokes line 2: bad point '3': expected x,y with 32-bit integers");
    // Points outside the photo are no error. The second stroke lies wholly outside, so two of the
    // four points are counted in a warning and the reply is still 200.
    auto good = post(path, "fg radius=3 1,2 3,4\nbg -50,-50 -60,-60\n");
    ASSERT_EQ(good->status, 200);
    const json parsed = json::parse(good->body);
    EXPECT_EQ(parsed.at("strokes"), 2);
    EXPECT_EQ(parsed.at("points"), 4);
    EXPECT_EQ(parsed.at("text"), "fg radius=3 1,2 3,4\nbg -50,-50 -60,-60\n");
    EXPECT_EQ(parsed.at("warnings")[0],
              "2 points of 4 lie outside the photo; 1 stroke paints nothing there");
}

TEST_F(WebServerTest, PreviewGivesAMaskOfThePhotosSizeOrSaysWhatIsMissing) {
    const std::string session = open_sample();
    const std::string path = "/api/sessions/" + session + "/preview";
    auto res = post(path, kStrokes);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    // IMREAD_UNCHANGED keeps the channels as they were sent, so the mask can be compared with the
    // grayscale truth without a conversion hiding a wrong format.
    const cv::Mat mask = cv::imdecode(
        std::vector<unsigned char>(res->body.begin(), res->body.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.size(), cv::Size(640, 480));
    const cv::Mat truth =
        cv::imread(kSourceDir + "/INPUT_IMAGE/banana_gt.png", cv::IMREAD_GRAYSCALE);
    // The comparison gives 255 where the two masks agree, so more than 276,480 of the 307,200
    // pixels must match.
    EXPECT_GT(cv::countNonZero(mask == truth), 0.9 * 640 * 480) << "a rough cut, but a cut";

    auto one_class = post(path, "fg 132,260 224,290\n");
    EXPECT_EQ(one_class->status, 422);
    EXPECT_NE(error_of(one_class).find("only the foreground"), std::string::npos);
    EXPECT_EQ(post(path, "")->status, 422);
}

// A preview waiting for the segmentation is dropped when a newer one comes.
TEST_F(WebServerTest, NewerPreviewSupersedesAWaitingOne) {
    const std::string session = open_sample();
    const std::string path = "/api/sessions/" + session + "/preview";
    // The segmentation lock is held (and released) by a thread of its own, its owner.
    std::promise<void> locked;
    // The lock is held for 500 ms. The first preview is sent once it is taken and the second about
    // 200 ms later, so both arrive while the segmentation is blocked and the first is still
    // waiting when it is replaced.
    std::thread holder([&] {
        auto held = lock_segmentation({});
        locked.set_value();
        std::this_thread::sleep_for(500ms);
    });
    locked.get_future().wait();
    // The first preview blocks its caller until the reply comes, so it gets a client of its own
    // and leaves client_ free to send the second.
    httplib::Client other("127.0.0.1", port_);
    int first_status = 0;
    std::thread first(
        [&] { first_status = other.Post(path.c_str(), kStrokes, "text/plain")->status; });
    std::this_thread::sleep_for(200ms);
    auto second = post(path, kStrokes);
    // Joining comes before first_status is read, because the other thread writes it without a
    // lock.
    first.join();
    holder.join();
    EXPECT_EQ(first_status, 409);
    EXPECT_EQ(second->status, 200);
}

// The full run, cancelled once and then run to the end, gives the bytes of strokecut-batch
// --method all.
TEST_F(WebServerTest, RunMatchesTheBatchToolAfterACancelledRun) {
    const std::string session = open_sample();
    const std::string base = "/api/sessions/" + session;
    EXPECT_EQ(client_->Delete((base + "/run").c_str())->status, 409) << "nothing to cancel";
    EXPECT_EQ(post(base + "/run", "fg 1,1 5,5\n")->status, 422);

    ASSERT_EQ(post(base + "/run", kStrokes)->status, 202);
    auto again = post(base + "/run", kStrokes);
    EXPECT_EQ(again->status, 409);
    EXPECT_NE(error_of(again).find("at work"), std::string::npos);
    EXPECT_EQ(client_->Delete((base + "/run").c_str())->status, 202);
    EXPECT_EQ(wait_for_run(session).at("state"), "cancelled");
    EXPECT_EQ(client_->Get((base + "/results/single-scale/mask.png").c_str())->status, 404);

    auto started = post(base + "/run", kStrokes);
    ASSERT_EQ(started->status, 202);
    // The cancelled run was number 1. The requests refused with 422 and 409 took no number.
    EXPECT_EQ(json::parse(started->body).at("run"), 2);
    const json done = wait_for_run(session);
    ASSERT_EQ(done.at("state"), "done") << done.dump();
    ASSERT_EQ(done.at("methods").size(), 3u);
    EXPECT_EQ(done.at("methods")[0].at("method"), "coarse-to-fine");
    EXPECT_EQ(done.at("methods")[2].at("method"), "refined");
    EXPECT_GT(done.at("methods")[0].at("seconds").get<double>(), 0);
    EXPECT_EQ(done.at("fraction"), 1.0);

    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(run_batch(kStrokes, "all", dir));
    const std::pair<const char*, const char*> files[] = {
        {"single-scale/mask.png", "result_mask.png"},
        {"coarse-to-fine/mask.png", "result_blur_mask.png"},
        {"single-scale/cutout.png", "cutout.png"},
        {"coarse-to-fine/cutout.png", "cutout_blur.png"},
        {"refined/mask.png", "result_refined_mask.png"},
        {"refined/cutout.png", "cutout_refined.png"}};
    for (const auto& [route, name] : files) {
        auto res = client_->Get((base + "/results/" + route).c_str());
        ASSERT_EQ(res->status, 200) << route;
        // EXPECT_TRUE on a plain comparison keeps a failure from printing two whole PNG files, as
        // EXPECT_EQ would.
        EXPECT_TRUE(res->body == read_file(dir.file(std::string("out/") + name))) << route;
        EXPECT_NE(res->get_header_value("Content-Disposition").find(name), std::string::npos);
    }
    EXPECT_EQ(client_->Get((base + "/run/strokes.txt").c_str())->body, kStrokes);
}

// A box line makes the box's outside background before the strokes are painted. With no
// foreground stroke the preview and the run give the refined method (the run says why the other
// two are missing), and the run's masks and strokes are strokecut-batch --method refined's.
TEST_F(WebServerTest, ABoxMakesItsOutsideBackgroundAndAloneGivesTheRefinedMethod) {
    const std::string session = open_sample();
    const std::string base = "/api/sessions/" + session;
    // The numbers are x, y, width and height, as in the cv::Rect below: columns 54 to 602 and rows
    // 205 to 362.
    const std::string box = "box 54,205,549,158\n";
    auto parsed = post(base + "/strokes", "bg 1,1 3,3\n" + box);
    ASSERT_EQ(parsed->status, 200) << parsed->body;
    EXPECT_EQ(json::parse(parsed->body).at("text"), box + "bg 1,1 3,3\n") << "the box first";
    for (const char* route : {"/strokes", "/preview", "/run"}) {
        // The photo's columns are 0 to 639, so a box starting at x = 640 just misses it.
        auto outside = post(base + route, "box 640,0,10,10\nfg 1,1 3,3\n");
        EXPECT_EQ(outside->status, 422) << route;
        EXPECT_EQ(error_of(outside), "the box 640,0,10,10 lies outside the photo") << route;
    }
    for (const char* route : {"/preview", "/run"}) {
        // From -5 and 700 wide, the box reaches column 694 and so covers the 640 columns and 480
        // rows completely.
        auto everything = post(base + route, "box -5,0,700,480\nfg 1,1 3,3\n");
        EXPECT_EQ(everything->status, 422) << route;
        EXPECT_EQ(error_of(everything),
                  "the box -5,0,700,480 covers the whole photo: nothing outside it is background")
            << route;
    }

    auto preview = post(base + "/preview", box);
    ASSERT_EQ(preview->status, 200) << preview->body;
    const cv::Mat mask =
        cv::imdecode(std::vector<unsigned char>(preview->body.begin(), preview->body.end()),
                     cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.size(), cv::Size(640, 480));
    cv::Mat outside(mask.size(), CV_8UC1, cv::Scalar(255));
    outside(cv::Rect(54, 205, 549, 158)).setTo(0);
    EXPECT_EQ(cv::countNonZero(mask & outside), 0) << "the box's outside is background";
    // The box holds 549 x 158 = 86,742 pixels. This lower bound catches an empty mask, which would
    // pass the check above.
    EXPECT_GT(cv::countNonZero(mask), 20000) << "the banana inside it is found";

    auto started = post(base + "/run", box);
    ASSERT_EQ(started->status, 202) << started->body;
    const json warnings = json::parse(started->body).at("warnings");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].get<std::string>().find("need foreground strokes too"),
              std::string::npos);
    const json done = wait_for_run(session);
    ASSERT_EQ(done.at("state"), "done") << done.dump();
    ASSERT_EQ(done.at("methods").size(), 1u);
    EXPECT_EQ(done.at("methods")[0].at("method"), "refined");
    EXPECT_EQ(client_->Get((base + "/results/single-scale/mask.png").c_str())->status, 404);
    EXPECT_EQ(client_->Get((base + "/run/strokes.txt").c_str())->body, box);

    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(run_batch(box, "refined", dir));
    EXPECT_TRUE(client_->Get((base + "/results/refined/mask.png").c_str())->body ==
                read_file(dir.file("out/result_refined_mask.png")));

    // Background strokes alone, without a box, are refused as before.
    EXPECT_EQ(post(base + "/run", "bg 1,1 30,30\n")->status, 422);
}

TEST_F(WebServerTest, SessionsExpireAndTheLeastRecentlyUsedMakesRoom) {
    // The session limits are given to the server when it is made, so the one SetUp started is
    // replaced.
    stop();
    WebOptions options;
    options.max_sessions = 2;
    options.session_time_to_live = 60s;
    start(options);
    const std::string first = open_sample();
    const std::string second = open_sample();
    EXPECT_NE(first, second);
    // Asking for the run's state counts as using the session. It makes `first` newer than
    // `second`, which decides which of them is dropped next.
    EXPECT_EQ(client_->Get(("/api/sessions/" + first + "/run").c_str())->status, 200);
    const std::string third = open_sample();  // pushes out `second`, used least recently
    EXPECT_EQ(client_->Get(("/api/sessions/" + second + "/run").c_str())->status, 404);
    // Passing a later time stands in for waiting: 30 s is within the 60 s lifetime and drops
    // nothing, 61 s is past it and drops both remaining sessions.
    EXPECT_EQ(server_->sessions().expire_idle(Clock::now() + 30s), 0);
    EXPECT_EQ(server_->sessions().expire_idle(Clock::now() + 61s), 2);
    for (const std::string& id : {first, third}) {
        auto res = client_->Get(("/api/sessions/" + id + "/photo.png").c_str());
        EXPECT_EQ(res->status, 404);
        EXPECT_NE(error_of(res).find("expired"), std::string::npos);
    }
    const std::string fourth = open_sample();
    EXPECT_EQ(client_->Delete(("/api/sessions/" + fourth).c_str())->status, 200);
    EXPECT_EQ(server_->sessions().size(), 0u);
}

// Raw bytes that are no HTTP at all, a cut request, a huge header: each is answered or dropped,
// and the server goes on serving.
TEST_F(WebServerTest, MalformedRequestsDoNotEndTheServer) {
    const std::vector<std::string> requests = {
        "\x16\x03\x01\x02\x00garbage\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort",
        "POST /api/sessions HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + std::string(100000, 'b') + "\r\n\r\n",
    };
    for (const std::string& request : requests) {
        // A plain socket is used because an HTTP client would not send such bytes. The result of
        // send() is ignored and MSG_NOSIGNAL set, since the server may close early and SIGPIPE
        // would end the test process.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Ends the sending side only, so the server sees the end of input instead of waiting for
        // the 95 bytes missing from the "short" body, while its answer can still be read.
        shutdown(fd, SHUT_WR);
        char buffer[512];
        // Reads until the server closes the connection or it fails, so each request has been dealt
        // with before the next is sent.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        close(fd);
    }
    auto res = client_->Get("/api/info");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(post("/api/sessions/x/run", "{not json")->status, 404);
}

}  // namespace
}  // namespace strokecut::web
