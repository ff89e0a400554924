// The browser editor's HTTP server: the page, photo sessions, previews and runs.
//
// Routes (errors are JSON objects {"error": "one line"}; ids are session ids):
//   GET    /, /index.html, /editor.js, /editor.css  the page (built in)
//   GET    /api/info                         limits, and which photos the server offers
//   POST   /api/sessions                     body: photo bytes -> 201 {"session", "width", ...}
//                                            (?name= labels it in messages); 400 empty, 413
//                                            too many bytes or pixels, 422 not a photo
//   POST   /api/sessions?from=sample|image   the bundled photo, or the IMAGE named on the
//                                            command line; 404 when the server has none
//   DELETE /api/sessions/ID                  drops the session
//   GET    /api/sessions/ID/photo.png        the photo exactly as it is segmented
//   POST   /api/sessions/ID/strokes          body: strokes text -> their counts, the strokes
//                                            in the strokes format (one stroke a line, as the
//                                            run writes them) and warnings (points outside the
//                                            photo); 400 syntax
//   POST   /api/sessions/ID/preview          body: strokes text -> the rough cut's mask (PNG
//                                            of the photo's size); 409 when a newer preview
//                                            came first, 422 seeds that cannot work, 503
//                                            {"busy": true} when another segmentation kept the
//                                            server busy for a second (ask again later)
//   POST   /api/sessions/ID/run              body: strokes text -> 202, the run starts; 409
//                                            while one runs; 400, 422 as above
//   GET    /api/sessions/ID/run              the run's state, progress, step, method times
//   DELETE /api/sessions/ID/run              cancels the run at work (409 when none is)
//   GET    /api/sessions/ID/run/strokes.txt  the strokes of the last run
//   GET    /api/sessions/ID/results/METHOD/mask.png    METHOD: single-scale, coarse-to-fine,
//                                                      refined;
//   GET    /api/sessions/ID/results/METHOD/cutout.png  the bytes strokecut-batch writes
// Unknown sessions answer 404; a bad request is answered and never ends the server.
// Every request must name this server in Host: localhost, an IPv4 loopback address or [::1]
// (with an optional port); when it listens on another address, also that address, the
// machine's name and the addresses of its interfaces. A request from another site's page
// (Origin) is refused. Bodies come with a Content-Length (or chunked, to POST routes only)
// and are held to --max-upload-mb as they arrive; Range headers are ignored. The connection
// limits are GuardedServer's (guarded_server.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "strokecut/app_state.h"
#include "tools/web/guarded_server.h"
#include "tools/web/segmentation_jobs.h"
#include "tools/web/session_store.h"
#include "tools/web/web_options.h"

namespace strokecut::web {

// Photos the server offers by itself, read when it starts.
struct OfferedPhotos {
    cv::Mat sample;                          // the bundled photo, empty when not found
    cv::Mat image;                           // IMAGE of the command line, empty when none
    std::string sample_name = "banana.jpg";  // the file names the page shows
    std::string image_name;
};

class WebServer {
  public:
    WebServer(const WebOptions& options, OfferedPhotos photos);
    ~WebServer();  // stops, cancels the runs and waits for them
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds to options.host and options.port; returns the port, or -1 with `error` set.
    int bind(std::string& error);
    // Serves until stop() (from any thread, also before serve() has begun: it then returns at
    // once); binds first when bind() was not called.
    bool serve();
    void stop();

    SessionStore& sessions() { return sessions_; }

  private:
    void add_routes();
    // Starts the session's run (already marked running) on a thread of its own; a thread that
    // cannot be started fails the run.
    // Runs the segmentation of `painted` (the session's photo with the run's strokes and box).
    void start_run_thread(const std::shared_ptr<Session>& session, AppState painted,
                          RunMethods methods);

    WebOptions options_;
    OfferedPhotos photos_;
    SessionStore sessions_;
    std::unique_ptr<GuardedServer> http_;
    // The names a request's Host may give (lower case, without port).
    std::vector<std::string> own_names_;
    bool bound_ = false;
    std::mutex serve_mutex_;  // orders serve() and stop()
    bool stop_requested_ = false;
    std::atomic<bool> serving_{false};
    // Run threads at work, so that the destructor can wait for them.
    std::mutex runs_mutex_;
    std::condition_variable runs_done_;
    int runs_at_work_ = 0;
    // Drops idle sessions once a minute (or sooner for short lifetimes).
    std::thread janitor_;
    std::mutex janitor_mutex_;
    std::condition_variable janitor_wake_;
    bool stopping_ = false;
};

}  // namespace strokecut::web
