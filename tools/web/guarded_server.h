// The HTTP server under the editor's routes: cpp-httplib's request handling, with the socket side
// held to limits that hostile or slow clients cannot stretch.
//
// The library times each read alone, so a client sending one byte every few seconds holds a
// worker thread for as long as it likes, and it keeps no count of header lines. GuardedServer
// keeps the library's parser and routing but reads and writes each connection through a stream
// of its own (GuardedStream), which
// - gives a request's head (request line and headers) `request_time` to arrive in whole, and its
//   body that time plus one second per `body_bytes_per_second` of its Content-Length; past the
//   deadline the request is answered 408 and the connection closed;
// - caps the head at `max_head_bytes` and `max_head_lines` (431, closed);
// - ends waiting reads within a tenth of a second once stop() is called, so the server stops
//   within a few seconds whatever the clients do;
// - answers a request whose client has shut down its sending side (the library's own stream
//   refuses to write once the peer's half is closed);
// - sets TCP_NODELAY, so that small answers on a kept-alive connection go out at once.
// A connection beyond `max_connections_per_address` from one client address is answered 503 at
// once; the worker pool has 32 workers more than that, so one address cannot take every worker.
// An exception that escapes the library's handling of a request (for example std::bad_alloc while
// an answer is built) is answered 503 when nothing was written yet, and the connection closed;
// the server keeps serving.
//
// Handlers reach the stream of the request at hand through current_request_guard() (they run on
// the connection's thread): to learn why a read failed, and to close the connection after an
// answer that leaves part of a body unread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace strokecut::web {

struct ConnectionLimits {
    std::chrono::milliseconds idle_time{5000};  // wait for a request to begin on a connection
    std::chrono::milliseconds request_time{10000};
    std::size_t body_bytes_per_second = std::size_t{1} << 20;
    std::size_t max_head_bytes = 64 << 10;
    int max_head_lines = 200;
    int max_connections_per_address = 64;
    int requests_per_connection = 100;
    std::chrono::milliseconds write_time{30000};  // for each write of an answer
};

// Why the reads of a request stopped early.
enum class RequestFailure { none, timed_out, head_too_large, stopping };

class RequestGuard {
  public:
    virtual ~RequestGuard() = default;
    virtual RequestFailure failure() const = 0;
    // The head has been read; the body (of `body_bytes`) gets its own deadline from now.
    virtual void head_done(std::size_t body_bytes) = 0;
    // Closes the connection after the answer at hand.
    virtual void close_after_answer() = 0;
};

// The guard of the request the calling thread serves; nullptr outside a request.
RequestGuard* current_request_guard();

class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(ConnectionLimits limits);
    // Makes every waiting read give up; then stops listening as httplib::Server::stop does.
    void stop_serving();

  private:
    bool process_and_close_socket(socket_t sock) override;
    // False when the address has all its connections already.
    bool take_connection_slot(const std::string& address);
    void release_connection_slot(const std::string& address);

    const ConnectionLimits limits_;
    std::atomic<bool> stopping_{false};
    std::mutex slots_mutex_;
    std::map<std::string, int> connections_by_address_;
};

}  // namespace strokecut::web
