#include "tools/web/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

namespace strokecut::web {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a waiting read or write looks whether the server stops.
constexpr milliseconds kStopCheckInterval{100};
// What is read, at most, from a connection closed while its client still sends.
constexpr milliseconds kDrainTime{1000};
constexpr milliseconds kRefusedDrainTime{100};  // for a connection refused at once
constexpr std::size_t kDrainBytes = 8 << 20;
// Workers beyond what one client address may hold, for the other addresses.
constexpr int kWorkersForOthers = 32;

std::string address_text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    }
    return text;
}

int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

class GuardedStream;
thread_local GuardedStream* current_stream = nullptr;

// A connection's socket, read through a buffer with the request's deadline and head limits.
class GuardedStream final : public httplib::Stream, public RequestGuard {
  public:
    GuardedStream(socket_t sock, const ConnectionLimits& limits, const std::atomic<bool>& stopping)
        : sock_(sock), limits_(limits), stopping_(stopping) {}

    // Waits up to the idle time for the first byte of a request; false on end of stream, an
    // error, the idle time passing or the server stopping.
    bool wait_for_request() {
        if (begin_ < end_) return true;
        deadline_ = Clock::now() + limits_.idle_time;
        const bool filled = fill();
        failure_ = RequestFailure::none;
        return filled;
    }

    void begin_request() {
        deadline_ = Clock::now() + limits_.request_time;
        in_head_ = true;
        head_bytes_ = 0;
        head_lines_ = 0;
        written_ = 0;
        failure_ = RequestFailure::none;
    }

    // Reads and drops what arrives until the end of the stream, `time` or `bytes`.
    void drain(milliseconds time, std::size_t bytes) {
        failure_ = RequestFailure::none;
        deadline_ = Clock::now() + time;
        std::size_t dropped = 0;
        while (dropped < bytes && fill()) dropped += end_;
        begin_ = end_ = 0;
    }

    std::size_t written() const { return written_; }
    bool must_close() const { return close_ || failure_ != RequestFailure::none; }

    // RequestGuard
    RequestFailure failure() const override { return failure_; }
    void head_done(std::size_t body_bytes) override {
        if (!in_head_) return;
        in_head_ = false;
        const auto body_time = std::chrono::duration_cast<milliseconds>(
            std::chrono::duration<double>(static_cast<double>(body_bytes) /
                                          static_cast<double>(limits_.body_bytes_per_second)));
        deadline_ = Clock::now() + limits_.request_time + body_time;
    }
    void close_after_answer() override { close_ = true; }

    // httplib::Stream
    bool is_readable() const override { return true; }  // read() waits, to the deadline
    bool is_writable() const override { return true; }  // write() waits, to the write time

    ssize_t read(char* ptr, std::size_t size) override {
        if (failure_ != RequestFailure::none) return -1;
        if (begin_ == end_ && !fill()) return failure_ == RequestFailure::none && at_end_ ? 0 : -1;
        std::size_t count = std::min(size, end_ - begin_);
        if (in_head_) {
            head_bytes_ += count;
            head_lines_ +=
                static_cast<int>(std::count(buffer_ + begin_, buffer_ + begin_ + count, '\n'));
            if (head_bytes_ > limits_.max_head_bytes || head_lines_ > limits_.max_head_lines) {
                failure_ = RequestFailure::head_too_large;
                return -1;
            }
        }
        std::memcpy(ptr, buffer_ + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        const auto deadline = Clock::now() + limits_.write_time;
        std::size_t sent = 0;
        while (sent < size) {
            if (!wait_for(POLLOUT, deadline)) return sent > 0 ? static_cast<ssize_t>(sent) : -1;
            const ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return sent > 0 ? static_cast<ssize_t>(sent) : -1;
            sent += static_cast<std::size_t>(n);
        }
        written_ += sent;
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        endpoint(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        endpoint(getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    // The address and port that getpeername or getsockname gives.
    void endpoint(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (get(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        ip = address_text(address);
        port = port_of(address);
    }

    // Waits for `events` until `deadline`, looking at the stop flag in between. A read that runs
    // out of time or is stopped records why.
    bool wait_for(short events, Clock::time_point deadline) {
        while (true) {
            if (stopping_.load()) {
                failure_ = RequestFailure::stopping;
                return false;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                if (events == POLLIN) failure_ = RequestFailure::timed_out;
                return false;
            }
            const auto wait = std::min(
                kStopCheckInterval,
                std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
            pollfd poller{sock_, events, 0};
            const int ready = ::poll(&poller, 1, static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready > 0) return true;
        }
    }

    bool fill() {
        begin_ = end_ = 0;
        while (true) {
            if (!wait_for(POLLIN, deadline_)) return false;
            const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            if (n > 0) {
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            at_end_ = n == 0;
            return false;
        }
    }

    const socket_t sock_;
    const ConnectionLimits& limits_;
    const std::atomic<bool>& stopping_;
    char buffer_[16384];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    Clock::time_point deadline_{};
    bool in_head_ = true;
    std::size_t head_bytes_ = 0;
    int head_lines_ = 0;
    std::size_t written_ = 0;
    bool close_ = false;
    RequestFailure failure_ = RequestFailure::none;
};

// An answer written without the library, for a connection it is not (or no longer) handling:
// a fixed status line, a JSON error and Connection: close.
void write_bare_answer(GuardedStream& stream, int status, const char* reason,
                       const std::string& message) {
    const std::string body = nlohmann::json{{"error", message}}.dump();
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
    stream.write(answer.data(), answer.size());
}

// Sets the thread's current stream for the life of a request.
struct CurrentStream {
    explicit CurrentStream(GuardedStream& stream) { current_stream = &stream; }
    ~CurrentStream() { current_stream = nullptr; }
};

}  // namespace

RequestGuard* current_request_guard() { return current_stream; }

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    const auto workers =
        static_cast<std::size_t>(limits_.max_connections_per_address + kWorkersForOthers);
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

void GuardedServer::stop_serving() {
    stopping_ = true;
    stop();
}

bool GuardedServer::take_connection_slot(const std::string& address) {
    std::lock_guard lock(slots_mutex_);
    int& count = connections_by_address_[address];
    if (count >= limits_.max_connections_per_address) {
        if (count == 0) connections_by_address_.erase(address);
        return false;
    }
    ++count;
    return true;
}

void GuardedServer::release_connection_slot(const std::string& address) {
    std::lock_guard lock(slots_mutex_);
    const auto found = connections_by_address_.find(address);
    if (found != connections_by_address_.end() && --found->second <= 0) {
        connections_by_address_.erase(found);
    }
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    GuardedStream stream(sock, limits_, stopping_);
    std::string address;
    int port = 0;
    stream.get_remote_ip_and_port(address, port);
    const bool admitted = take_connection_slot(address);
    if (!admitted) {
        write_bare_answer(stream, 503, "Service Unavailable",
                          "too many connections from this address; try again shortly");
    } else {
        for (int left = limits_.requests_per_connection; left > 0; --left) {
            if (!stream.wait_for_request()) break;
            stream.begin_request();
            bool connection_closed = false;
            bool answered = false;
            try {
                const CurrentStream current(stream);
                answered = process_request(stream, left == 1 || stopping_.load(), connection_closed,
                                           nullptr);
            } catch (const std::exception& failure) {
                if (stream.written() == 0) {
                    const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
                    write_bare_answer(stream, 503, "Service Unavailable",
                                      memory ? "not enough memory for this request"
                                             : "the request cannot be served now");
                }
                break;
            } catch (...) {
                break;
            }
            // A request line that ran out of time is left unanswered by the library.
            if (stream.written() == 0 && stream.failure() == RequestFailure::timed_out) {
                write_bare_answer(stream, 408, "Request Timeout",
                                  "the request took too long to arrive");
            }
            if (!answered || connection_closed || stream.must_close() || stopping_.load()) break;
        }
    }
    // Closing with unread bytes would reset the connection, and the client could lose the
    // answer: the sending side closes first, and what still arrives is read for a moment (the
    // connection keeps its slot meanwhile).
    ::shutdown(sock, SHUT_WR);
    stream.drain(admitted ? kDrainTime : kRefusedDrainTime, kDrainBytes);
    ::close(sock);
    if (admitted) release_connection_slot(address);
    return true;
}

}  // namespace strokecut::web
