#include "tools/batch/atomic_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

namespace strokecut::batch {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryWord = ".strokecut-";
constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kAsideSuffix = "-old";
// "." + name + ".strokecut-" + six characters + "-old" must fit in one file name.
constexpr std::size_t kMaxFolderName =
    NAME_MAX - 1 - kTemporaryWord.size() - kRandomLength - kAsideSuffix.size();
constexpr std::size_t kMaxReportName = NAME_MAX - 1 - kTemporaryWord.size() - kRandomLength;

std::string reason(int error) { return std::strerror(error); }

// An open file descriptor, closed with its owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

Fd open_folder(int at, const std::string& path) {
    return Fd(openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Holds flock(LOCK_EX) on a folder while it lives. Where the file system has no such locks the
// run goes on without.
class FolderLock {
  public:
    explicit FolderLock(int fd) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { flock(fd_, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// Whether another live process holds the lock of `fd`: a temporary in use, left alone. A lock
// that cannot be tried at all counts as held, so nothing is removed on a guess.
bool held_elsewhere(int fd) { return flock(fd, LOCK_EX | LOCK_NB) != 0; }

// A folder's entries read from the start, through a copy of its descriptor; closed with its
// owner, also when an exception passes.
class FolderStream {
  public:
    explicit FolderStream(int folder) {
        const int copy = folder >= 0 ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
        if (copy < 0) return;
        stream_ = fdopendir(copy);
        if (stream_ == nullptr) {
            const int error = errno;
            close(copy);
            errno = error;
            return;
        }
        rewinddir(stream_);
    }
    ~FolderStream() {
        if (stream_ != nullptr) closedir(stream_);
    }
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;
    explicit operator bool() const { return stream_ != nullptr; }

    // The next name other than "." and "..", or nullptr at the end.
    const char* next() {
        while (const dirent* entry = readdir(stream_)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") return entry->d_name;
        }
        return nullptr;
    }

  private:
    DIR* stream_ = nullptr;
};

// The entries of a folder, without "." and "..". An unreadable folder has none.
std::vector<std::string> entries_of(int folder) {
    std::vector<std::string> names;
    FolderStream stream(folder);
    if (!stream) return names;
    while (const char* name = stream.next()) names.emplace_back(name);
    return names;
}

std::string random_characters() {
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[kRandomLength];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                            (static_cast<unsigned long>(getpid()) << 20) ^ (counter++ * 7919ul);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ul + 1442695040888963407ul;
            mix ^= mix >> 29;
        }
    }
    std::string text;
    for (const unsigned char byte : bytes) text += kCharacters[byte % (sizeof kCharacters - 1)];
    return text;
}

bool is_random_part(std::string_view text) {
    if (text.size() != kRandomLength) return false;
    for (const char c : text) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

// ".NAME.strokecut-"
std::string temporary_prefix(const std::string& name) {
    return "." + name + std::string(kTemporaryWord);
}

// Whether `entry` is "." + name + word + six random characters + suffix. Allocates nothing.
bool is_named(std::string_view entry, std::string_view name, std::string_view word,
              std::string_view suffix = {}) {
    const std::size_t random_at = 1 + name.size() + word.size();
    return entry.size() == random_at + kRandomLength + suffix.size() && entry[0] == '.' &&
           entry.substr(1, name.size()) == name &&
           entry.substr(1 + name.size(), word.size()) == word &&
           is_random_part(entry.substr(random_at, kRandomLength)) && entry.ends_with(suffix);
}

// ".NAME.strokecut-XXXXXX": a temporary folder of DIR NAME, or a temporary file of report NAME.
bool is_temporary_of(std::string_view entry, std::string_view name) {
    return is_named(entry, name, kTemporaryWord);
}

// ".NAME.strokecut-XXXXXX-old": an old set moved aside where folders cannot be swapped.
bool is_aside_of(std::string_view entry, std::string_view name) {
    return is_named(entry, name, kTemporaryWord, kAsideSuffix);
}

// ".NAME.XXXXXX": the temporary file of NAME that earlier versions of the tool made.
bool is_old_style_temporary_of(std::string_view entry, std::string_view name) {
    return is_named(entry, name, ".");
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// Writes all of `data` to `fd`; returns 0 or the errno of the failing write.
int write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// close() whose EINTR still closed the descriptor (Linux); returns 0 or the errno.
int close_checked(int fd) {
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

// Creates `name` in `folder` with the bytes, synced. Returns 0 or the errno of the failing call;
// a file that could not be completed is removed.
int write_new_file(int folder, const std::string& name, const unsigned char* data,
                   std::size_t size) {
    const int fd =
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = write_all(fd, data, size);
    if (error == 0 && fsync(fd) != 0) error = errno;
    const int close_error = close_checked(fd);
    if (error == 0) error = close_error;
    if (error != 0) unlinkat(folder, name.c_str(), 0);
    return error;
}

// renameat2 with flags where the file system has them; EINVAL or ENOSYS say it has not.
bool flags_unsupported(int error) { return error == EINVAL || error == ENOSYS; }

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

std::optional<Identity> identity_of_path(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

// A file of DIR that is carried into the new set, and which inode it was then.
struct Carried {
    std::string name;
    Identity identity;
};

// The temporaries of the OutputSet at work, for a stop signal or exit(): kept in plain arrays so
// that a signal handler can remove them with async-signal-safe calls. `state` orders the
// handler against the code that changes them: while it is kBusy a signal only waits in
// `pending`.
constexpr int kIdle = 0;
constexpr int kBusy = 1;
constexpr int kStopping = 2;

struct StopRegistry {
    std::atomic<int> state{kIdle};
    volatile std::sig_atomic_t pending = 0;
    const void* owner = nullptr;
    int folder_parent = -1;  // the temporary folder: at this descriptor, under this name
    char folder_name[NAME_MAX + 1] = {};
    int report_parent = -1;  // the report's temporary file
    char report_name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

StopRegistry g_stop;

// Async-signal-safe. Outside the busy sections the temporary folder is empty and the report's
// temporary file holds nothing yet, so unlinking the two names removes them.
void remove_registered_temporaries() {
    if (g_stop.folder_parent >= 0) unlinkat(g_stop.folder_parent, g_stop.folder_name, AT_REMOVEDIR);
    if (g_stop.report_parent >= 0) unlinkat(g_stop.report_parent, g_stop.report_name, 0);
}

// Async-signal-safe: ends the process by `signal` with its default action.
void die_by(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void on_stop_signal(int signal) {
    const int saved_errno = errno;
    int expected = kIdle;
    if (g_stop.state.compare_exchange_strong(expected, kStopping)) {
        remove_registered_temporaries();
        die_by(signal);
    }
    g_stop.pending = signal;  // delivered when the busy section ends
    errno = saved_errno;
}

void on_exit_cleanup() {
    int expected = kIdle;
    if (g_stop.state.compare_exchange_strong(expected, kStopping)) remove_registered_temporaries();
}

// A stretch of code that changes the temporaries or the outputs: a stop signal waits until it
// ends, then ends the process. Sections do not nest.
class BusySection {
  public:
    BusySection() {
        int expected = kIdle;
        while (!g_stop.state.compare_exchange_weak(expected, kBusy)) {
            if (expected == kStopping) {
                for (;;) pause();  // a handler on another thread is ending the process
            }
            expected = kIdle;
        }
    }
    ~BusySection() {
        g_stop.state.store(kIdle);
        if (const int signal = g_stop.pending; signal != 0) {
            int expected = kIdle;
            if (g_stop.state.compare_exchange_strong(expected, kStopping)) {
                remove_registered_temporaries();
                die_by(signal);
            }
        }
    }
    BusySection(const BusySection&) = delete;
    BusySection& operator=(const BusySection&) = delete;
};

bool stop_pending() { return g_stop.pending != 0; }

}  // namespace

// Where swap_in left the old set.
constexpr int kSwapFailed = -1;
constexpr int kNoOldSet = 0;
constexpr int kOldUnderFolderName = 1;
constexpr int kOldAside = 2;

struct OutputSet::State {
    OutputRequest request;
    // DIR: its real parent folder and its name there.
    std::string parent_path;
    std::string dir_name;
    // The report: a name in the set, or a file in another folder.
    bool report_in_set = false;
    std::string report_name;
    std::string report_folder_path;
    mode_t umask_bits = 022;

    Fd parent;
    Fd folder;  // the temporary folder, locked while this run lives
    std::string folder_name;
    std::vector<std::string> created;  // names made in the temporary folder
    Fd report_folder;
    Fd report_file;  // the report's temporary file, locked likewise
    std::string report_temp_name;

    std::string shown(const std::string& name) const {
        return (fs::path(request.out_dir) / name).string();
    }
    bool owned(std::string_view name) const {
        for (const std::string& own : request.owned_names) {
            if (own == name) return true;
        }
        return report_in_set && name == report_name;
    }
    bool old_style_temporary(std::string_view name) const {
        for (const std::string& own : request.owned_names) {
            if (is_old_style_temporary_of(name, own)) return true;
        }
        return report_in_set && is_old_style_temporary_of(name, report_name);
    }

    void update_registry() {
        if (g_stop.owner != nullptr && g_stop.owner != this) return;
        const bool any = folder || report_file;
        g_stop.owner = any ? this : nullptr;
        g_stop.folder_parent = -1;
        g_stop.report_parent = -1;
        if (folder && folder_name.size() <= NAME_MAX) {
            std::memcpy(g_stop.folder_name, folder_name.c_str(), folder_name.size() + 1);
            g_stop.folder_parent = parent.get();
        }
        if (report_file && report_temp_name.size() <= NAME_MAX) {
            std::memcpy(g_stop.report_name, report_temp_name.c_str(), report_temp_name.size() + 1);
            g_stop.report_parent = report_folder.get();
        }
    }

    // Removes the temporary folder with what this run made in it, and the report's temporary
    // file. Allocates nothing.
    void roll_back() noexcept {
        if (folder) {
            for (const std::string& name : created) unlinkat(folder.get(), name.c_str(), 0);
            created.clear();
            unlinkat(parent.get(), folder_name.c_str(), AT_REMOVEDIR);
            folder.reset();
        }
        if (report_file) {
            unlinkat(report_folder.get(), report_temp_name.c_str(), 0);
            report_file.reset();
        }
        if (g_stop.owner == this) {
            g_stop.folder_parent = -1;
            g_stop.report_parent = -1;
            g_stop.owner = nullptr;
        }
    }

    std::string check();
    std::string check_entries(int dir, std::vector<Carried>* carried) const;
    std::string check_report(const std::optional<Identity>& dir_identity, const fs::path& real,
                             const std::vector<std::pair<const RunInput*, Identity>>& inputs);
    void clean_leftovers(std::vector<std::string>& warnings);
    void clean_report_leftovers();
    bool remove_folder(const std::string& name, std::vector<std::string>& warnings);
    void remove_old_set(const std::string& name, const std::vector<Carried>& carried,
                        std::vector<std::string>& warnings);
    int swap_in(bool dir_exists, const std::string& aside, std::string& error);
};

namespace {

std::vector<std::pair<const RunInput*, Identity>> input_identities(
    const std::vector<RunInput>& inputs) {
    std::vector<std::pair<const RunInput*, Identity>> identities;
    for (const RunInput& input : inputs) {
        if (input.path.empty()) continue;
        if (const auto id = identity_of_path(input.path)) identities.emplace_back(&input, *id);
    }
    return identities;
}

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// The entries of DIR: output names must be regular files (or missing), other entries anything
// but a folder. With `carried`, lists the entries that go into the new set.
std::string OutputSet::State::check_entries(int dir, std::vector<Carried>* carried) const {
    for (const std::string& name : request.owned_names) {
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            return "cannot write '" + shown(name) + "': it is " + kind_of(st.st_mode);
        }
    }
    for (const std::string& name : entries_of(dir)) {
        if (owned(name) || old_style_temporary(name)) continue;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            return "output directory '" + request.out_dir + "' holds the folder '" + name +
                   "', which cannot be kept when the outputs are replaced; move it elsewhere";
        }
        if (carried != nullptr) carried->push_back({name, identity_of(st)});
    }
    return "";
}

std::string OutputSet::State::check_report(
    const std::optional<Identity>& dir_identity, const fs::path& real,
    const std::vector<std::pair<const RunInput*, Identity>>& inputs) {
    const std::string& report = request.report_path;
    if (report.back() == '/') return "cannot write '" + report + "': it names a directory";
    struct stat st {};
    if (lstat(report.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return "--report '" + report + "' is a symbolic link; give the path of the file itself";
        }
        if (!S_ISREG(st.st_mode)) {
            return "--report '" + report + "' is " + kind_of(st.st_mode) + ", not a regular file";
        }
        for (const auto& [input, id] : inputs) {
            if (id == identity_of(st)) {
                return "--report '" + report + "' would overwrite the input '" + input->path +
                       "' (" + input->option + ")";
            }
        }
    } else if (const int error = errno; error != ENOENT) {
        return "cannot write '" + report + "': " + reason(error);
    }
    const fs::path path(report);
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    report_name = path.filename().string();
    struct stat parent_st {};
    if (stat(parent.c_str(), &parent_st) == 0) {
        if (!S_ISDIR(parent_st.st_mode)) return "cannot write '" + report + "': " + reason(ENOTDIR);
        report_in_set = dir_identity && *dir_identity == identity_of(parent_st);
    } else {
        const int error = errno;
        std::error_code ec;
        const fs::path resolved =
            fs::weakly_canonical(fs::absolute(parent, ec), ec).lexically_normal();
        report_in_set =
            !dir_identity && !ec && strip_trailing_slashes(resolved.string()) == real.string();
        if (!report_in_set) return "cannot write '" + report + "': " + reason(error);
    }
    if (report_in_set) {
        for (const std::string& own : request.owned_names) {
            if (own == report_name) {
                return "--report '" + report + "' would overwrite the output '" + shown(own) +
                       "' (--out-dir)";
            }
        }
        return "";
    }
    if (report_name.size() > kMaxReportName) {
        return "cannot write '" + report + "': its name is longer than " +
               std::to_string(kMaxReportName) + " bytes";
    }
    std::error_code ec;
    report_folder_path = fs::canonical(parent, ec).string();
    if (ec) return "cannot write '" + report + "': " + ec.message();
    return "";
}

// Checks everything before the run changes anything.
std::string OutputSet::State::check() {
    const std::string& given = request.out_dir;
    const std::string dir = strip_trailing_slashes(given);
    fs::path real;
    std::optional<Identity> dir_identity;
    struct stat link_st {};
    std::error_code ec;
    if (lstat(dir.c_str(), &link_st) == 0) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) {
            const int error = errno;
            if (S_ISLNK(link_st.st_mode) && error == ENOENT) {
                return "output directory '" + given + "' is a symbolic link to nothing";
            }
            return "cannot use output directory '" + given + "': " + reason(error);
        }
        if (!S_ISDIR(st.st_mode)) {
            return "output directory '" + given + "' exists and is not a directory";
        }
        real = fs::canonical(dir, ec);
        if (ec) return "cannot use output directory '" + given + "': " + ec.message();
        dir_identity = identity_of(st);
    } else {
        if (const int error = errno; error != ENOENT) {
            return "cannot create output directory '" + given + "': " + reason(error);
        }
        real = fs::weakly_canonical(fs::absolute(dir, ec), ec).lexically_normal();
        if (ec) return "cannot create output directory '" + given + "': " + ec.message();
        if (real.filename().empty()) real = real.parent_path();
    }
    dir_name = real.filename().string();
    parent_path = real.parent_path().string();
    if (dir_name.empty() || dir_name == "." || dir_name == ".." || real == real.root_path()) {
        return "output directory '" + given + "' cannot be replaced; name a folder inside it";
    }
    if (dir_name.size() > kMaxFolderName) {
        return "output directory '" + given + "': its name is longer than " +
               std::to_string(kMaxFolderName) + " bytes, too long for its temporary folder";
    }
    const auto inputs = input_identities(request.inputs);
    if (dir_identity) {
        struct stat parent_st {};
        if (stat(parent_path.c_str(), &parent_st) != 0) {
            const int error = errno;
            return "cannot use output directory '" + given + "': " + reason(error);
        }
        if (parent_st.st_dev != dir_identity->device) {
            return "output directory '" + given +
                   "' is a mount point and cannot be replaced; name a folder inside it";
        }
        // A folder that its owner made read-only is not replaced either.
        const std::string first = request.owned_names.empty() ? "" : request.owned_names[0];
        if (faccessat(AT_FDCWD, real.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            const int error = errno;
            return "cannot write '" + shown(first) + "': " + reason(error);
        }
        if (faccessat(AT_FDCWD, parent_path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            const int error = errno;
            return "cannot write the temporary folder of output directory '" + given + "' in '" +
                   parent_path + "': " + reason(error);
        }
        const Fd fd = open_folder(AT_FDCWD, real.string());
        if (!fd) {
            const int error = errno;
            return "cannot read output directory '" + given + "': " + reason(error);
        }
        for (const std::string& name : request.owned_names) {
            struct stat st {};
            if (fstatat(fd.get(), name.c_str(), &st, 0) != 0) continue;
            for (const auto& [input, id] : inputs) {
                if (id == identity_of(st)) {
                    return "output '" + shown(name) + "' would overwrite the input '" +
                           input->path + "' (" + input->option + ")";
                }
            }
        }
        if (!request.report_path.empty()) {
            if (std::string error = check_report(dir_identity, real, inputs); !error.empty()) {
                return error;
            }
        }
        return check_entries(fd.get(), nullptr);
    }
    if (!request.report_path.empty()) return check_report(dir_identity, real, inputs);
    return "";
}

// Removes a leftover temporary folder with the files in it. A folder holding a folder is left
// (the tool never makes one there) with a warning.
bool OutputSet::State::remove_folder(const std::string& name, std::vector<std::string>& warnings) {
    const Fd fd = open_folder(parent.get(), name);
    if (!fd) return false;
    bool keep = false;
    for (const std::string& entry : entries_of(fd.get())) {
        struct stat st {};
        if (fstatat(fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            keep = true;
            continue;
        }
        unlinkat(fd.get(), entry.c_str(), 0);
    }
    if (keep) {
        warnings.push_back("left '" + (fs::path(parent_path) / name).string() +
                           "' of an earlier run: it holds a folder");
        return false;
    }
    return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

// What killed runs left beside DIR and in it. Runs under the lock of DIR's parent, so no live
// run is between moving DIR aside and putting the new set in its place.
void OutputSet::State::clean_leftovers(std::vector<std::string>& warnings) {
    std::vector<std::string> asides, folders;
    for (const std::string& name : entries_of(parent.get())) {
        if (is_aside_of(name, dir_name)) asides.push_back(name);
        if (is_temporary_of(name, dir_name)) folders.push_back(name);
    }
    for (const std::string& aside : asides) {
        struct stat st {};
        const bool dir_missing =
            fstatat(parent.get(), dir_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT;
        if (dir_missing) {
            // Killed after moving DIR aside and before putting the new set in: the old set
            // goes back.
            if (renameat(parent.get(), aside.c_str(), parent.get(), dir_name.c_str()) == 0) {
                warnings.push_back("put back the outputs in '" + request.out_dir +
                                   "' that an interrupted run had moved aside");
                continue;
            }
        }
        remove_folder(aside, warnings);
    }
    for (const std::string& name : folders) {
        const Fd fd = open_folder(parent.get(), name);
        if (!fd || held_elsewhere(fd.get())) continue;  // a run at work holds it
        remove_folder(name, warnings);
    }
    const Fd dir = open_folder(parent.get(), dir_name);
    if (!dir) return;
    for (const std::string& name : entries_of(dir.get())) {
        if (!old_style_temporary(name)) continue;
        struct stat st {};
        if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            unlinkat(dir.get(), name.c_str(), 0);
        }
    }
}

// Temporary files of the report that killed runs left beside it, under the folder's lock.
void OutputSet::State::clean_report_leftovers() {
    for (const std::string& name : entries_of(report_folder.get())) {
        const bool ours = is_temporary_of(name, report_name);
        if (!ours && !is_old_style_temporary_of(name, report_name)) continue;
        const Fd fd(openat(report_folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (ours && held_elsewhere(fd.get())) continue;
        unlinkat(report_folder.get(), name.c_str(), 0);
    }
}

// Removes the old set, now under `name`. An entry that was not there when DIR was scanned (made
// by another program meanwhile) is moved into the new DIR instead, so that it is not lost.
// Allocates nothing unless something fails (then it adds a warning).
void OutputSet::State::remove_old_set(const std::string& name, const std::vector<Carried>& carried,
                                      std::vector<std::string>& warnings) {
    const auto where = [&] { return (fs::path(parent_path) / name).string(); };
    const Fd old = open_folder(parent.get(), name);
    FolderStream stream(old.get());
    if (!stream) {
        const int error = errno;
        warnings.push_back("cannot remove the old outputs in '" + where() + "': " + reason(error));
        return;
    }
    const Fd now = open_folder(parent.get(), dir_name);
    bool keep = false;
    while (const char* entry = stream.next()) {
        const std::string_view entry_view = entry;
        struct stat st {};
        if (fstatat(old.get(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Carried* link = nullptr;
        for (const Carried& c : carried) {
            if (c.name == entry_view) link = &c;
        }
        const bool known =
            !S_ISDIR(st.st_mode) && ((link != nullptr && link->identity == identity_of(st)) ||
                                     owned(entry_view) || old_style_temporary(entry_view));
        if (known) {
            if (unlinkat(old.get(), entry, 0) != 0) {
                const int error = errno;
                warnings.push_back("cannot remove the old output '" + where() + "/" + entry +
                                   "': " + reason(error));
                keep = true;
            }
            continue;
        }
        // A newer version of a carried file replaces the link; anything else keeps its name.
        int moved = -1;
        if (link != nullptr) {
            moved = renameat(old.get(), entry, now.get(), entry);
        } else {
            moved = renameat2(old.get(), entry, now.get(), entry, RENAME_NOREPLACE);
            if (moved != 0 && flags_unsupported(errno) &&
                faccessat(now.get(), entry, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
                moved = renameat(old.get(), entry, now.get(), entry);
            }
        }
        if (moved != 0) {
            const int error = errno;
            warnings.push_back(
                "kept '" + where() + "/" + entry +
                "', which appeared in the output directory during the run: " + reason(error));
            keep = true;
        }
    }
    if (!keep && unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        warnings.push_back("cannot remove the old outputs in '" + where() + "': " + reason(error));
    }
}

// Puts the synced temporary folder in DIR's place. Returns where the old set is then, or
// kSwapFailed with `error` set (DIR as it was). Allocates nothing once a rename has succeeded.
int OutputSet::State::swap_in(bool dir_exists, const std::string& aside, std::string& error) {
    const int at = parent.get();
    const std::string failure =
        "cannot put the new outputs in place in '" + request.out_dir + "': ";
    if (!dir_exists) {
        if (renameat2(at, folder_name.c_str(), at, dir_name.c_str(), RENAME_NOREPLACE) == 0) {
            return kNoOldSet;
        }
        int failed = errno;
        if (flags_unsupported(failed)) {
            if (renameat(at, folder_name.c_str(), at, dir_name.c_str()) == 0) return kNoOldSet;
            failed = errno;
        }
        error = failure + reason(failed);
        return kSwapFailed;
    }
    if (renameat2(at, folder_name.c_str(), at, dir_name.c_str(), RENAME_EXCHANGE) == 0) {
        return kOldUnderFolderName;
    }
    const int failed = errno;
    if (!flags_unsupported(failed)) {
        error = failure + reason(failed);
        return kSwapFailed;
    }
    // No swap on this file system: DIR goes aside, the new set takes its name.
    if (renameat(at, dir_name.c_str(), at, aside.c_str()) != 0) {
        const int failed_aside = errno;
        error = failure + reason(failed_aside);
        return kSwapFailed;
    }
    if (renameat(at, folder_name.c_str(), at, dir_name.c_str()) != 0) {
        const int rename_error = errno;
        renameat(at, aside.c_str(), at, dir_name.c_str());
        error = failure + reason(rename_error);
        return kSwapFailed;
    }
    return kOldAside;
}

OutputSet::OutputSet(OutputRequest request) : state_(std::make_unique<State>()) {
    state_->request = std::move(request);
    const mode_t mask = umask(0);
    umask(mask);
    state_->umask_bits = mask;
}

OutputSet::~OutputSet() {
    BusySection busy;
    state_->roll_back();
}

std::string OutputSet::prepare(std::vector<std::string>& warnings) {
    State& s = *state_;
    if (std::string error = s.check(); !error.empty()) return error;
    BusySection busy;
    struct stat st {};
    const bool dir_existed = stat(s.request.out_dir.c_str(), &st) == 0;
    const std::string cannot_create =
        "cannot create output directory '" + s.request.out_dir + "': ";
    std::error_code ec;
    fs::create_directories(s.parent_path, ec);
    if (ec) return cannot_create + ec.message();
    s.parent = open_folder(AT_FDCWD, s.parent_path);
    if (!s.parent) {
        const int error = errno;
        return (dir_existed ? "cannot open the folder '" + s.parent_path +
                                  "' of output directory '" + s.request.out_dir + "': "
                            : cannot_create) +
               reason(error);
    }
    {
        FolderLock lock(s.parent.get());
        s.clean_leftovers(warnings);
        // A set put back just now is checked like any other.
        if (const Fd dir = open_folder(s.parent.get(), s.dir_name)) {
            if (std::string error = s.check_entries(dir.get(), nullptr); !error.empty()) {
                return error;
            }
        }
        const std::string prefix = temporary_prefix(s.dir_name);
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            s.folder_name = prefix + random_characters();
            error = mkdirat(s.parent.get(), s.folder_name.c_str(), 0700) == 0 ? 0 : errno;
        }
        if (error != 0) {
            return (dir_existed ? "cannot make the temporary folder of output directory '" +
                                      s.request.out_dir + "' in '" + s.parent_path + "': "
                                : cannot_create) +
                   reason(error);
        }
        s.folder = open_folder(s.parent.get(), s.folder_name);
        if (!s.folder) {
            const int open_error = errno;
            unlinkat(s.parent.get(), s.folder_name.c_str(), AT_REMOVEDIR);
            return cannot_create + reason(open_error);
        }
        flock(s.folder.get(), LOCK_EX | LOCK_NB);
        s.update_registry();
    }
    if (s.request.report_path.empty() || s.report_in_set) return "";

    const std::string cannot_write = "cannot write '" + s.request.report_path + "': ";
    s.report_folder = open_folder(AT_FDCWD, s.report_folder_path);
    if (!s.report_folder) {
        const int error = errno;
        return cannot_write + reason(error);
    }
    FolderLock lock(s.report_folder.get());
    s.clean_report_leftovers();
    const std::string prefix = temporary_prefix(s.report_name);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        s.report_temp_name = prefix + random_characters();
        const int fd = openat(s.report_folder.get(), s.report_temp_name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd >= 0 ? 0 : errno;
        if (fd >= 0) s.report_file.reset(fd);
    }
    if (error != 0) return cannot_write + reason(error);
    flock(s.report_file.get(), LOCK_EX | LOCK_NB);
    s.update_registry();
    return "";
}

std::string OutputSet::commit(const std::vector<OutputFile>& files, const std::string& report,
                              std::vector<std::string>& warnings,
                              const std::vector<OutputFile>& last_files) {
    State& s = *state_;
    BusySection busy;
    if (!s.folder) return "cannot write '" + s.request.out_dir + "': the outputs were not prepared";
    auto fail = [&s](std::string message) {
        s.roll_back();
        return message;
    };
    const auto* report_bytes = reinterpret_cast<const unsigned char*>(report.data());
    s.created.reserve(files.size() + last_files.size() + 1);
    const auto write_files = [&s](const std::vector<OutputFile>& list) -> std::string {
        for (const OutputFile& file : list) {
            s.created.push_back(file.name);
            if (const int error =
                    write_new_file(s.folder.get(), file.name, file.bytes.data(), file.bytes.size());
                error != 0) {
                return "cannot write '" + s.shown(file.name) + "': " + reason(error);
            }
        }
        return "";
    };
    if (std::string error = write_files(files); !error.empty()) return fail(std::move(error));
    const bool has_report = !s.request.report_path.empty();
    const bool report_beside = has_report && !s.report_in_set;
    if (has_report && s.report_in_set) {
        s.created.push_back(s.report_name);
        if (const int error =
                write_new_file(s.folder.get(), s.report_name, report_bytes, report.size());
            error != 0) {
            return fail("cannot write '" + s.request.report_path + "': " + reason(error));
        }
    } else if (report_beside) {
        int error = write_all(s.report_file.get(), report_bytes, report.size());
        if (error == 0 && fsync(s.report_file.get()) != 0) error = errno;
        if (error != 0) {
            return fail("cannot write '" + s.request.report_path + "': " + reason(error));
        }
    }
    if (std::string error = write_files(last_files); !error.empty()) return fail(std::move(error));
    // Everything that follows the swap is made now: once the new set is DIR nothing may throw,
    // or the clean-up would take it for a set still to be removed.
    constexpr std::size_t kReasonRoom = 128;
    std::string parent_failure = "cannot write '" + s.parent_path + "': ";
    parent_failure.reserve(parent_failure.size() + kReasonRoom);
    std::string report_failure = "cannot write '" + s.request.report_path + "': ";
    report_failure.reserve(report_failure.size() + kReasonRoom);
    const std::string aside = s.folder_name + std::string(kAsideSuffix);

    std::string result;
    {
        FolderLock lock(s.parent.get());
        struct stat dir_st {};
        const bool dir_exists =
            fstatat(s.parent.get(), s.dir_name.c_str(), &dir_st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!dir_exists && errno != ENOENT) {
            const int error = errno;
            return fail("cannot use output directory '" + s.request.out_dir +
                        "': " + reason(error));
        }
        if (dir_exists && !S_ISDIR(dir_st.st_mode)) {
            return fail("output directory '" + s.request.out_dir +
                        "' exists and is not a directory");
        }
        std::vector<Carried> carried;
        mode_t mode = 0;
        if (dir_exists) {
            const Fd dir = open_folder(s.parent.get(), s.dir_name);
            if (!dir) {
                const int error = errno;
                return fail("cannot read output directory '" + s.request.out_dir +
                            "': " + reason(error));
            }
            if (std::string error = s.check_entries(dir.get(), &carried); !error.empty()) {
                return fail(error);
            }
            s.created.reserve(s.created.size() + carried.size());
            for (const Carried& c : carried) {
                s.created.push_back(c.name);
                if (linkat(dir.get(), c.name.c_str(), s.folder.get(), c.name.c_str(), 0) != 0) {
                    const int error = errno;
                    return fail("cannot keep '" + s.shown(c.name) +
                                "' in the new outputs: " + reason(error));
                }
            }
            mode = dir_st.st_mode & 07777;
            // As the superuser, the new folder keeps the old one's owner (not for others:
            // they cannot give a folder away).
            if (geteuid() == 0 && fchown(s.folder.get(), dir_st.st_uid, dir_st.st_gid) != 0) {
                const int error = errno;
                return fail("cannot write '" + s.request.out_dir + "': " + reason(error));
            }
        } else {
            struct stat folder_st {};
            fstat(s.folder.get(), &folder_st);
            mode = (0777 & ~s.umask_bits) | (folder_st.st_mode & S_ISGID);
        }
        if (fchmod(s.folder.get(), mode) != 0 || fsync(s.folder.get()) != 0) {
            const int error = errno;
            return fail("cannot write '" + s.request.out_dir + "': " + reason(error));
        }
        // A stop signal that came while writing: the old set stays.
        if (stop_pending()) return fail("stopped by a signal");
        std::string swap_error;
        const int old_set = s.swap_in(dir_exists, aside, swap_error);
        if (old_set == kSwapFailed) return fail(swap_error);
        // The new set is DIR now; the temporary name holds the old set, if any.
        s.created.clear();
        s.folder.reset();
        s.update_registry();
        if (fsync(s.parent.get()) != 0) {
            const int error = errno;
            result = std::move(parent_failure);
            result += std::strerror(error);
        }
        if (old_set != kNoOldSet) {
            try {
                s.remove_old_set(old_set == kOldAside ? aside : s.folder_name, carried, warnings);
            } catch (const std::bad_alloc&) {
                // Only a warning could not be made; the next run removes what is left.
            }
        }
    }
    if (!report_beside) return result;

    // The report outside DIR, right after the set, unless its name became something else
    // meanwhile.
    struct stat st {};
    const bool replaced =
        fstatat(s.report_folder.get(), s.report_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode);
    if (replaced || renameat(s.report_folder.get(), s.report_temp_name.c_str(),
                             s.report_folder.get(), s.report_name.c_str()) != 0) {
        const int error = replaced ? EEXIST : errno;
        s.roll_back();
        if (result.empty()) {
            result = std::move(report_failure);
            result += replaced ? "it is no longer a regular file" : std::strerror(error);
        }
        return result;
    }
    s.report_file.reset();
    s.update_registry();
    if (fsync(s.report_folder.get()) != 0 && result.empty()) {
        const int error = errno;
        result = std::move(report_failure);
        result += std::strerror(error);
    }
    return result;
}

void install_stop_signal_cleanup() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
    std::atexit(on_exit_cleanup);
    std::at_quick_exit(on_exit_cleanup);  // the out-of-memory path (common/checks.h)
}

}  // namespace strokecut::batch
