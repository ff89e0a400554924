/*
 * Runs a list of photos as child processes, several at a time, and keeps the summary current as
 * they end. run_many_photos parses the command line, lists the photos, takes the lock on the
 * output folder and passes the plan to ManyPhotoRun. That class sorts the photos into failed,
 * skipped and queued, then starts children, polls their output and records the end of each in its
 * row. A stop signal merely sets a flag; the main loop sees it, ends the children and then ends
 * this process by the same signal.
 */
#include "tools/batch/folder_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "common/thread_pool.h"
#include "strokecut/image_file.h"
#include "tools/batch/batch_summary.h"
#include "tools/batch/done_marker.h"
#include "tools/batch/folder_options.h"
#include "tools/batch/photo_list.h"
#include "tools/batch/photo_process.h"
#include "tools/batch/terminal_bar.h"
#include "tools/batch/thread_budget.h"

#ifndef STROKECUT_VERSION
// Must be a string literal, as the --version text is joined at compile time.
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut::batch {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 0 while no stop was asked for, otherwise the latest signal. volatile sig_atomic_t is a type that
// a signal handler may write and ordinary code may read.
volatile std::sig_atomic_t g_stop_signal = 0;

void note_stop(int signal) { g_stop_signal = signal; }

// SIGINT, SIGTERM and SIGHUP (those not ignored) set g_stop_signal instead of ending the run.
void catch_stop_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        // An ignored signal stays ignored, so a run started with nohup survives the end of its
        // terminal.
        if (old.sa_handler == SIG_IGN) continue;
        // The flags stay 0, without SA_RESTART: a signal then interrupts a blocked flock with
        // EINTR, and RunLock::take needs that to notice the stop while it waits.
        struct sigaction action {};
        action.sa_handler = note_stop;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// Ends the process by `signal`, as an uncaught one would.
[[noreturn]] void end_by_signal(int signal) {
    // With the default action back in place, raise ends the process so that the parent sees a
    // death by signal. Should raise return, the exit status follows the shell convention: 128 + 2
    // = 130 for SIGINT.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

// The single-photo command line of a photo.
std::vector<std::string> photo_arguments(const BatchOptions& photo, int threads) {
    std::vector<std::string> args = {"--quiet",
                                     "--threads",
                                     std::to_string(threads),
                                     "--child-of",
                                     std::to_string(getpid()),
                                     "--out-dir",
                                     photo.out_dir,
                                     "--report",
                                     photo.report_path,
                                     "--method",
                                     method_name(photo.methods)};
    // A box is passed on independently of the kind of seeds, so a photo can have both.
    if (photo.box) args.insert(args.end(), {"--box", seed_box_text(*photo.box)});
    if (photo.seed_source == SeedSource::strokes) {
        args.insert(args.end(), {"--strokes", photo.strokes_path});
    } else if (photo.seed_source == SeedSource::scribbles) {
        args.insert(args.end(),
                    {"--scribbles", photo.scribbles_path, "--fg-colour",
                     colour_text(photo.fg_colour), "--bg-colour", colour_text(photo.bg_colour)});
    }
    if (!photo.ground_truth_path.empty()) {
        args.insert(args.end(), {"--ground-truth", photo.ground_truth_path});
    }
    // The "--" keeps an image path that starts with a dash from being taken for an option.
    args.insert(args.end(), {"--", photo.image_path});
    return args;
}

// The report belongs to the set because a skipped photo's figures are read from it; when it is
// gone the photo has to run again.
std::vector<std::string> set_files(const BatchOptions& photo) {
    std::vector<std::string> names = output_names_of(photo.methods);
    names.push_back(kPhotoReportName);
    return names;
}

std::string duration_text(double seconds) {
    char text[32];
    // Examples: 9.84 gives "9.8 s", 42 gives "42 s", 75 gives "1 min 15 s" and 3725 gives "1 h 02
    // min".
    if (seconds < 10) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
    } else {
        std::snprintf(text, sizeof text, "%d h %02d min", int(seconds) / 3600,
                      int(seconds) / 60 % 60);
    }
    return text;
}

// The lock of this run (or shard) in --out-dir; its descriptor is inherited by the photo runs,
// so the lock is free only once they have all ended.
class RunLock {
  public:
    // Returns "" once the lock is held, after waiting if need be. The base is part of the lock's
    // name, so different shards can run in one folder at the same time while two runs of the same
    // shard cannot.
    std::string take(const std::string& out_dir, const std::string& base, std::ostream& err) {
        path_ = out_dir + "/." + base + ".strokecut-lock";
        // Opened without O_CLOEXEC on purpose: the children must inherit the descriptor to keep
        // the lock alive.
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
        if (fd_ < 0) return "cannot open the lock '" + path_ + "': " + std::strerror(errno);
        // A first try without blocking, so that the waiting message appears just when another run
        // holds the lock.
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return "";
        err << "strokecut-batch: waiting for the run that holds '" << path_ << "' to end"
            << std::endl;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) return "cannot lock '" + path_ + "': " + std::strerror(errno);
            // No photo has been started yet, so there are no children to stop first.
            if (g_stop_signal != 0) end_by_signal(g_stop_signal);
        }
        return "";
    }
    ~RunLock() {
        // Closes this process's descriptor; the lock file itself stays in the folder for later
        // runs.
        if (fd_ >= 0) close(fd_);
    }

  private:
    std::string path_;
    int fd_ = -1;
};

struct Running {
    std::unique_ptr<PhotoProcess> process;
    // Index into rows_, photos_ and pixels_ alike, which is why these must stay parallel.
    std::size_t row = 0;
};

// A photo's pixels as its header gives them; 0 when it tells none.
double header_pixels(const std::string& path) {
    // A result of 0 marks the size as unknown; ManyPhotoRun::run replaces it by an estimate.
    const std::optional<cv::Size> size = image_header_size(path);
    return size ? static_cast<double>(size->area()) : 0;
}

class ManyPhotoRun {
  public:
    // `columns`: the width of the terminal standard error is, or 0 when it is none.
    ManyPhotoRun(const FolderOptions& options, std::vector<PhotoTask> photos, std::string base,
                 std::ostream& err, int columns)
        : options_(options),
          photos_(std::move(photos)),
          base_(std::move(base)),
          err_(err),
          columns_(columns) {}

    // Meant for one call per object: the queue, the rows and the counters are not reset.
    int run(const Concurrency& plan);
    // Why the last write of the summary failed; "" when it was written.
    const std::string& summary_failure() const { return last_summary_error_; }

  private:
    void progress(const SummaryRow& row, std::optional<double> seconds);
    std::ostream& say();
    void show_running();
    double seconds_left() const;
    void finish(Running& running);
    void save_summary();
    void stop_children();

    // Held by reference, as is err_, so both must outlive this object.
    const FolderOptions& options_;
    std::vector<PhotoTask> photos_;
    std::string base_;
    std::ostream& err_;
    std::vector<SummaryRow> rows_;
    std::vector<Running> running_;
    int finished_ = 0;            // photos of this run that have ended (or failed before a start)
    int to_run_ = 0;              // photos this run counts: those it starts and those that failed
    double run_seconds_ = 0;      // summed time of the photos run here
    double run_pixels_ = 0;       // and their pixels
    std::vector<double> pixels_;  // each photo's pixels (the mean of the known where unknown)
    std::vector<std::size_t> queue_;  // the photos to start, in order
    std::size_t next_ = 0;            // the next one of them to start
    int jobs_ = 1;
    int columns_ = 0;
    std::string live_line_;  // on a terminal: the photos running, redrawn in place
    std::chrono::steady_clock::time_point live_drawn_;
    // The first failure to write the summary. It is never cleared, so the run ends with status 1
    // even if a later write succeeds.
    std::string summary_error_;
    // The outcome of the latest write, "" on success; it tells whether the files on disk match the
    // rows.
    std::string last_summary_error_;
};

void ManyPhotoRun::save_summary() {
    const std::string error = write_summary(options_.out_dir, base_, rows_);
    last_summary_error_ = error;
    // Just the first failure is printed; otherwise a full disk would repeat the message after each
    // photo.
    if (!error.empty() && summary_error_.empty()) {
        summary_error_ = error;
        say() << "strokecut-batch: " << error << std::endl;
    }
}

// A photo's name for one progress line: line breaks, tabs and other control bytes escaped
// (\n, \t, \xNN), so that every photo keeps to its one line.
std::string escaped_name(const std::string& name) {
    std::string text;
    for (const char c : name) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // bytes in the comparison below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            text += code;
        } else {
            text += c;
        }
    }
    return text;
}

// Standard error for a line of its own: the live line, when one is shown, is cleared first.
std::ostream& ManyPhotoRun::say() {
    if (!live_line_.empty()) {
        // Back to the first column, then erase to the end of the line.
        err_ << "\r\033[K";
        live_line_.clear();
    }
    return err_;
}

// On a terminal, once a second: each running photo with its time so far and, once the seconds
// per pixel are known, the time it should take ("running: big.jpg 12 s of about 30 s").
void ManyPhotoRun::show_running() {
    if (columns_ <= 0 || options_.quiet || running_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - live_drawn_ < 1s) return;
    live_drawn_ = now;
    std::string line = "strokecut-batch: running:";
    for (const Running& running : running_) {
        line.append(" ").append(escaped_name(rows_[running.row].photo));
        line.append(" ").append(duration_text(running.process->seconds()));
        if (run_pixels_ > 0) {
            // The photo's pixels times the average seconds per pixel so far: if 20 million pixels
            // took 40 s, a photo of 12 million is expected to take 24 s.
            const double expected = pixels_[running.row] * run_seconds_ / run_pixels_;
            line.append(" of about ").append(duration_text(expected));
        }
        line.append(";");
    }
    // Drops the last semicolon. At least one photo is running here, so there is one.
    line.pop_back();
    // One column less than the terminal has: a line that wraps could not be redrawn, because \r
    // goes back just to the start of its last row.
    const std::size_t width = static_cast<std::size_t>(std::max(1, columns_ - 1));
    if (line.size() > width) line.resize(width);
    err_ << "\r" << line << "\033[K" << std::flush;
    live_line_ = line;
}

// The caller must make sure that run_pixels_ is above 0, since it is the divisor here.
double ManyPhotoRun::seconds_left() const {
    double waiting = 0;
    for (std::size_t i = next_; i < queue_.size(); ++i) waiting += pixels_[queue_[i]];
    std::vector<RunningPhoto> running;
    for (const Running& photo : running_) {
        running.push_back({pixels_[photo.row], photo.process->seconds()});
    }
    return estimated_seconds_left(run_seconds_ / run_pixels_, waiting, running, jobs_);
}

// One line per photo that ends: "[3/10] NAME ok in 1.20 s, about 9.8 s left" (no time for a
// photo that failed before it could start).
void ManyPhotoRun::progress(const SummaryRow& row, std::optional<double> seconds) {
    if (options_.quiet) return;
    const int left = to_run_ - finished_;
    std::string line = "strokecut-batch: [" + std::to_string(finished_) + "/" +
                       std::to_string(to_run_) + "] " + escaped_name(row.photo) + " " + row.status;
    if (seconds) line += " in " + duration_text(*seconds);
    // There is no estimate before a photo has given a speed, nor during a stop, when the remaining
    // photos will not be run.
    if (left > 0 && run_pixels_ > 0 && g_stop_signal == 0) {
        line += ", about " + duration_text(seconds_left()) + " left";
    }
    say() << line << std::endl;
}

// Records a child that has ended; the caller then removes it from running_. The summary is saved
// before the progress line, so a photo reported as done is already in the file if that write
// succeeded.
void ManyPhotoRun::finish(Running& running) {
    PhotoProcess& process = *running.process;
    SummaryRow& row = rows_[running.row];
    const PhotoTask& photo = photos_[running.row];
    for (const std::string& warning : process.warnings()) {
        say() << "strokecut-batch: '" << photo.name << "': warning: " << warning << "\n";
    }
    if (process.succeeded()) {
        row.status = "ok";
        read_report_figures(photo.options.report_path, row);
    } else if (process.stopped_by_signal() &&
               (g_stop_signal != 0 || process.stopped_by_request())) {
        row.status = "stopped";  // not done: a later run does it
    } else {
        row.status = "failed";
        row.error = process.failure();
    }
    ++finished_;
    // A stopped photo worked through just part of its pixels and would make the speed look too
    // high.
    if (row.status != "stopped") {
        run_seconds_ += process.seconds();
        run_pixels_ += pixels_[running.row];
    }
    save_summary();
    progress(row, process.seconds());
    if (row.status == "failed") {
        say() << "strokecut-batch: '" << row.photo << "' failed: " << row.error << std::endl;
    }
}

void ManyPhotoRun::stop_children() {
    // All children are asked first and waited for afterwards, so they wind down at the same time
    // and share one 30 s limit.
    for (Running& running : running_) running.process->terminate();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (Running& running : running_) {
        while (!running.process->ended()) {
            // Past the deadline the child is killed, and the loop goes on until its end has been
            // seen.
            if (std::chrono::steady_clock::now() > deadline) running.process->kill_now();
            std::this_thread::sleep_for(10ms);
        }
        finish(running);
    }
    running_.clear();
}

// Returns 0 when each photo is "ok" or "skipped" and no write of the summary failed, otherwise 1.
// After a stop signal it does not return at all.
int ManyPhotoRun::run(const Concurrency& plan) {
    jobs_ = plan.jobs;
    std::vector<std::size_t>& queue = queue_;
    int skipped = 0;
    int failed_before = 0;
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        const PhotoTask& photo = photos_[i];
        SummaryRow row;
        row.index = photo.index;
        row.photo = photo.name;
        row.out = photo.out_name;
        // A photo with a problem found while listing is never started and not checked for a marker
        // either.
        if (!photo.problem.empty()) {
            row.status = "failed";
            row.error = photo.problem;
            ++failed_before;
        } else if (!options_.force && photo_done(photo.options, set_files(photo.options))) {
            row.status = "skipped";
            // Keeps the figures of the earlier run in the new summary.
            read_report_figures(photo.options.report_path, row);
            ++skipped;
        } else {
            queue.push_back(i);
        }
        // Added for each photo, queued ones included, so that rows_[i] always describes
        // photos_[i].
        rows_.push_back(std::move(row));
    }
    // Skipped photos are left out of the total: of 10 photos with 3 skipped and 1 unusable, 6 are
    // queued and the progress counts to 7.
    to_run_ = static_cast<int>(queue.size()) + failed_before;
    pixels_.assign(photos_.size(), 0);
    double known = 0;
    int known_count = 0;
    for (const std::size_t i : queue) {
        pixels_[i] = header_pixels(photos_[i].options.image_path);
        known += pixels_[i];
        known_count += pixels_[i] > 0;
    }
    for (const std::size_t i : queue) {
        // With sizes of 8 and 4 million pixels known, an unknown one is taken as 6 million. When
        // none is known each counts as 1, and the estimate then goes by the number of photos. The
        // mean has to be complete first, hence the second pass.
        if (pixels_[i] <= 0) pixels_[i] = known_count > 0 ? known / known_count : 1;
    }
    // Saved before the first start, so that even a run killed early leaves a summary with its
    // queued photos as "pending".
    save_summary();
    if (!options_.quiet && skipped > 0) {
        say() << "strokecut-batch: " << skipped << " of " << photos_.size()
              << " photos done by an earlier run, skipped (--force runs them again)" << std::endl;
    }
    for (const SummaryRow& row : rows_) {
        if (row.status == "failed") {  // counted as it is found, before any photo runs
            ++finished_;
            progress(row, std::nullopt);
            say() << "strokecut-batch: '" << row.photo << "' failed: " << row.error << std::endl;
        }
    }
    std::size_t& next = next_;
    while ((next < queue.size() || !running_.empty()) && g_stop_signal == 0) {
        // Fills the free places. A photo that cannot be started takes no place, and the next one
        // is tried at once.
        while (next < queue.size() && static_cast<int>(running_.size()) < jobs_) {
            const std::size_t index = queue[next++];
            std::string error;
            auto process =
                PhotoProcess::start(photo_arguments(photos_[index].options, plan.threads), error);
            if (!process) {
                rows_[index].status = "failed";
                rows_[index].error = error;
                ++finished_;
                save_summary();
                progress(rows_[index], std::nullopt);
                say() << "strokecut-batch: '" << rows_[index].photo << "' failed: " << error
                      << std::endl;
                continue;
            }
            running_.push_back({std::move(process), index});
        }
        // Built anew each round, because photos start and end in between. A child whose output is
        // already closed has no descriptor to wait on.
        std::vector<pollfd> fds;
        for (const Running& running : running_) {
            if (running.process->output_fd() >= 0) {
                fds.push_back({running.process->output_fd(), POLLIN, 0});
            }
        }
        // The 50 ms limit is needed for such children, whose end would wake nobody, and for a
        // signal that arrives just before the call.
        poll(fds.data(), fds.size(), 50);  // a signal or a child's output ends it early
        show_running();
        for (std::size_t i = 0; i < running_.size();) {
            running_[i].process->read_output();
            if (running_[i].process->ended()) {
                finish(running_[i]);
                // Erasing moves the next photo to position i, so i advances just when nothing was
                // erased.
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    if (g_stop_signal != 0) {
        stop_children();  // each stopped photo's row is saved as it ends
        // Does not return, so no destructor runs; the system closes the lock's descriptor with the
        // process.
        end_by_signal(g_stop_signal);
    }
    // Success only when every photo is done; a stopped photo is not.
    int not_done = 0;
    for (const SummaryRow& row : rows_) not_done += row.status != "ok" && row.status != "skipped";
    return not_done > 0 || !summary_error_.empty() ? 1 : 0;
}

int fail_usage(std::ostream& err, const std::string& error) {
    err << "strokecut-batch: " << error << "\n";
    return 2;
}

}  // namespace

double estimated_seconds_left(double seconds_per_pixel, double waiting_pixels,
                              const std::vector<RunningPhoto>& running, int jobs) {
    // The time left is at least that of the longest running photo and at least the whole work
    // shared evenly among the jobs. At 1 s per million pixels, with 6 million waiting, two jobs,
    // and running photos that still need 3 s and 0 s, the work is 9 s and the result max(3, 4.5) =
    // 4.5 s. With nothing waiting it is 3 s.
    double work = waiting_pixels * seconds_per_pixel, longest = 0;
    for (const RunningPhoto& photo : running) {
        // A photo that has outrun its expected time counts as 0, so it does not shorten the
        // others.
        const double still = std::max(0.0, photo.pixels * seconds_per_pixel - photo.seconds);
        work += still;
        longest = std::max(longest, still);
    }
    return std::max(longest, work / std::max(1, jobs));
}

// Returns 2 for usage errors and for a folder or lock that cannot be had, and 1 when photos are
// not done or the summary could not be written.
int run_many_photos(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedFolderArguments parsed = parse_folder_arguments(args);
    // A request for help or the version wins over an error elsewhere on the command line.
    if (!parsed.ok() && !parsed.options.help && !parsed.options.version)
        return fail_usage(err, parsed.error + " (see strokecut-batch --help)");
    const FolderOptions& options = parsed.options;
    if (options.help || options.version) {
        out << (options.help ? batch_usage() : "strokecut-batch " STROKECUT_VERSION "\n");
        out.flush();
        return out ? 0 : 2;
    }
    if (options.mode == ManyPhotoMode::merge) {
        return merge_summaries(options.merge_dir, out, err);
    }

    std::vector<PhotoTask> photos;
    if (std::string error = list_photos(options, photos); !error.empty()) {
        return fail_usage(err, error);
    }
    std::error_code ec;
    // Compares the directories themselves and not their spelling, so "photos" and "./photos/" are
    // seen as one. An --out-dir that does not exist yet gives false and sets ec, which
    // create_directories below overwrites.
    if (options.mode == ManyPhotoMode::folder &&
        fs::equivalent(options.folder_path, options.out_dir, ec)) {
        return fail_usage(err, "--out-dir '" + options.out_dir +
                                   "' is the --folder itself; its summary would be taken for a "
                                   "photo");
    }
    if (options.sharded) photos = shard_of(photos, options.shard);
    fs::create_directories(options.out_dir, ec);
    // What counts is whether the directory is there now, however it came about; ec just supplies
    // the reason.
    if (!fs::is_directory(options.out_dir)) {
        return fail_usage(err, "cannot make --out-dir '" + options.out_dir +
                                   "': " + (ec ? ec.message() : "it is not a directory"));
    }
    const std::string base = summary_base_name(options.sharded, options.shard);
    g_stop_signal = 0;
    // Installed before the lock is taken, so that a stop during the wait for it is noticed.
    catch_stop_signals();
    RunLock lock;
    if (std::string error = lock.take(options.out_dir, base, err); !error.empty()) {
        return fail_usage(err, error);
    }
    // Must come after the lock: before it, a temporary could belong to a live run with the same
    // base.
    remove_summary_leftovers(options.out_dir, base);

    // Uses the number of photos, so it has to come before the list is moved into the run below.
    const Concurrency plan = plan_concurrency(options.jobs, options.threads, usable_cores(),
                                              static_cast<int>(photos.size()));
    if (!plan.note.empty()) err << "strokecut-batch: note: " << plan.note << std::endl;
    // The live line is drawn just when `err` is the real standard error and that is a terminal;
    // for any other stream the width is 0.
    ManyPhotoRun run(options, std::move(photos), base, err,
                     &err == &std::cerr ? terminal_columns(STDERR_FILENO) : 0);
    const int status = run.run(plan);
    const std::string summary = (fs::path(options.out_dir) / base).lexically_normal().string();
    if (const std::string& failure = run.summary_failure(); !failure.empty()) {
        err << "strokecut-batch: the summary was not written (" << failure << ")";
        // Files that exist although the latest write failed may still be useful, so the message
        // says where they come from.
        if (fs::exists(summary + ".csv", ec) || fs::exists(summary + ".json", ec)) {
            err << "; the one in " << summary << ".csv and .json is an earlier run's";
        }
        err << std::endl;
        return 1;
    }
    out << "summary in " << summary << ".csv and .json\n";
    out.flush();
    return status;
}

}  // namespace strokecut::batch
