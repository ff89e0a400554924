/*
 * Keeps photo sessions in a map limited by count and idle time, and tracks the run of each
 * session. A run goes from start_run through update_run to finish_run, and a cancel only sets a
 * flag in between. The store and each session have their own mutex, and the store asks running()
 * while holding its own. Session code must therefore not call the store with the session's mutex
 * held, or the two could deadlock.
 */
#include "tools/web/session_store.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace strokecut::web {

const char* run_phase_name(RunPhase phase) {
    switch (phase) {
        case RunPhase::idle:
            return "idle";
        case RunPhase::running:
            return "running";
        case RunPhase::done:
            return "done";
        case RunPhase::cancelled:
            return "cancelled";
        case RunPhase::failed:
            return "failed";
    }
    return "idle";
}

Session::Session(std::string id, cv::Mat photo, std::string name)
    : id_(std::move(id)),
      photo_(std::move(photo)),
      preview_photo_(reduce_for_preview(photo_)),
      name_(std::move(name)) {}

bool Session::start_run(std::string strokes_text, std::vector<std::string> warnings) {
    std::lock_guard lock(mutex_);
    // The test and the switch to running share one lock, so two simultaneous requests cannot both
    // start a run.
    if (run_.phase == RunPhase::running) return false;
    // A cancel left over from the previous run would otherwise count against this one.
    cancel_requested_ = false;
    RunStatus next;
    next.phase = RunPhase::running;
    // Only the number carries over; the fresh status drops the earlier results and error.
    next.number = run_.number + 1;
    next.step = "waiting for the segmentation";
    next.warnings = std::move(warnings);
    next.strokes_text = std::move(strokes_text);
    run_ = std::move(next);
    return true;
}

void Session::update_run(double fraction, const std::string& step) {
    std::lock_guard lock(mutex_);
    run_.fraction = fraction;
    run_.step = step;
}

void Session::finish_run(RunPhase phase, std::vector<MethodResult> results, std::string error) {
    std::lock_guard lock(mutex_);
    run_.phase = phase;
    run_.results = std::move(results);
    run_.error = std::move(error);
    // A cancelled or failed run keeps the fraction it had reached.
    if (phase == RunPhase::done) run_.fraction = 1;
    run_.step = run_phase_name(phase);
}

bool Session::cancel_run() {
    std::lock_guard lock(mutex_);
    if (run_.phase != RunPhase::running) return false;
    // The phase stays running until finish_run is called, so until then start_run refuses a new
    // run and the store does not evict the session.
    cancel_requested_ = true;
    return true;
}

RunStatus Session::run_status() const {
    std::lock_guard lock(mutex_);
    return run_;
}

bool Session::running() const {
    std::lock_guard lock(mutex_);
    return run_.phase == RunPhase::running;
}

std::string new_session_id() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("no random bytes for a session id");
        filled += static_cast<std::size_t>(got);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0xa7 becomes "a7", and 16 bytes give 32 digits.
        id.push_back(kHex[byte >> 4]);
        id.push_back(kHex[byte & 15]);
    }
    return id;
}

SessionStore::SessionStore(std::size_t capacity, std::chrono::seconds time_to_live)
    : capacity_(capacity), time_to_live_(time_to_live) {}

std::shared_ptr<Session> SessionStore::create(cv::Mat photo, std::string name) {
    // Built before the lock is taken, so reducing a large photo does not block other requests to
    // the store.
    auto session = std::make_shared<Session>(new_session_id(), std::move(photo), std::move(name));
    std::lock_guard lock(mutex_);
    while (entries_.size() >= capacity_) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // Evicts the least recently used session that has no run in progress. If every session
            // is running, or the capacity is 0, there is nothing to evict and the caller gets
            // null.
            if (it->second.session->running()) continue;
            if (oldest == entries_.end() || it->second.last_used < oldest->second.last_used) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) return nullptr;
        oldest->second.session->close();
        entries_.erase(oldest);
    }
    entries_[session->id()] = {session, Clock::now()};
    return session;
}

std::shared_ptr<Session> SessionStore::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    // Each lookup restarts the idle time and protects the session from early eviction. The shared
    // pointer keeps it alive for the caller even if the store drops it meanwhile.
    it->second.last_used = Clock::now();
    return it->second.session;
}

bool SessionStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second.session->close();
    entries_.erase(it);
    return true;
}

int SessionStore::expire_idle(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    int removed = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        // A run counts as use. With a limit of 600 seconds, a session found running by a sweep at
        // 590 is kept until at least 1190.
        if (entry.session->running()) entry.last_used = now;
        if (now - entry.last_used >= time_to_live_) {
            entry.session->close();
            it = entries_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

std::size_t SessionStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void SessionStore::close_all() {
    std::lock_guard lock(mutex_);
    // Sessions are closed before the map lets go of them, because other holders of the shared
    // pointers may keep them alive.
    for (auto& [id, entry] : entries_) entry.session->close();
    entries_.clear();
}

}  // namespace strokecut::web
