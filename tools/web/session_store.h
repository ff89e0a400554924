// Photo sessions of the web server: one photo, its preview copy, and the state of its run.
//
// A session is made for every photo a page opens and is named by an unguessable id (128 bits
// from the system's random source, as 32 hex digits). The store holds at most `capacity`
// sessions: a new one pushes out the least recently used session that has no run at work, and
// when every session is running the store is full. Sessions idle for longer than the time to
// live are dropped by expire_idle (the server calls it periodically); a dropped session is asked
// to stop its run, and its memory goes with the last reference (a run's thread holds one).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/web/segmentation_jobs.h"

namespace strokecut::web {

using Clock = std::chrono::steady_clock;

enum class RunPhase { idle, running, done, cancelled, failed };
const char* run_phase_name(RunPhase phase);

// The last run of a session, as the page polls it.
struct RunStatus {
    RunPhase phase = RunPhase::idle;
    std::uint64_t number = 0;  // 1 for the session's first run
    double fraction = 0;
    std::string step;
    std::string error;  // failed: what went wrong
    std::vector<std::string> warnings;
    std::string strokes_text;           // the strokes it segmented, in the strokes format
    std::vector<MethodResult> results;  // done: both methods
};

class Session {
  public:
    Session(std::string id, cv::Mat photo, std::string name);

    const std::string& id() const { return id_; }
    const cv::Mat& photo() const { return photo_; }
    const PreviewPhoto& preview_photo() const { return preview_photo_; }
    const std::string& name() const { return name_; }

    // Previews: each new one makes the older ones stale; a stale preview stops at its next
    // event.
    std::uint64_t begin_preview() { return ++preview_generation_; }
    bool preview_is_stale(std::uint64_t generation) const {
        return generation != preview_generation_.load() || closed_.load();
    }

    // Runs: start_run answers false while one is at work (nothing changes then).
    bool start_run(std::string strokes_text, std::vector<std::string> warnings);
    void update_run(double fraction, const std::string& step);
    void finish_run(RunPhase phase, std::vector<MethodResult> results, std::string error);
    // Asks the run at work to stop; false when none is.
    bool cancel_run();
    bool run_should_stop() const { return cancel_requested_.load() || closed_.load(); }
    RunStatus run_status() const;
    bool running() const;

    // The session is dropped: its run and previews stop.
    void close() { closed_ = true; }

  private:
    const std::string id_;
    const cv::Mat photo_;
    const PreviewPhoto preview_photo_;
    const std::string name_;
    std::atomic<std::uint64_t> preview_generation_{0};
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;  // guards run_
    RunStatus run_;
};

// 32 hex digits from the system's random source.
std::string new_session_id();

class SessionStore {
  public:
    SessionStore(std::size_t capacity, std::chrono::seconds time_to_live);

    // nullptr when the store is full of running sessions.
    std::shared_ptr<Session> create(cv::Mat photo, std::string name);
    // The session, marked as used now; nullptr for an unknown or expired id.
    std::shared_ptr<Session> find(const std::string& id);
    bool remove(const std::string& id);
    // Drops the sessions unused since `now - time_to_live` that have no run at work; returns
    // how many.
    int expire_idle(Clock::time_point now = Clock::now());
    std::size_t size() const;
    // Drops every session (the server stops).
    void close_all();

  private:
    struct Entry {
        std::shared_ptr<Session> session;
        Clock::time_point last_used;
    };
    const std::size_t capacity_;
    const std::chrono::seconds time_to_live_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace strokecut::web
