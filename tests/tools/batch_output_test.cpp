// strokecut-batch's output folder when things go wrong: report and output paths refused before
// the segmentation with nothing changed, other files of the folder kept, leftovers of killed runs
// removed or put back, file size limits and broken standard output, stop signals, kills at
// random moments, two runs at once, and fault_shim.c failing or killing the process at every
// call of the write and the swap. After each, the output folder holds exactly the old set or
// exactly the new one.
//
// The shim is preloaded with LD_PRELOAD, which AddressSanitizer forbids (its runtime must come
// first): under the sanitizer those cases are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.h"

#if defined(__SANITIZE_ADDRESS__)
#define STROKECUT_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. This test is nested
// because a preprocessor without __has_feature could not parse the call if it stood in the same
// #elif.
#define STROKECUT_TEST_ADDRESS_SANITIZER 1
#endif
#endif

extern char** environ;

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef STROKECUT_TEST_ADDRESS_SANITIZER
// A constant instead of an #ifdef around the tests: the shim cases are compiled in both builds and
// show up as skipped.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The build passes these paths in as macros. The child changes into its work folder before it
// starts the tool, so a relative path would be looked up there.
const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kShim = STROKECUT_FAULT_SHIM;
const std::string kSourceDir = STROKECUT_SOURCE_DIR;
const std::string kImage = kSourceDir + "/tests/robustness/data/banana_120x90.png";
const std::string kStrokes = kSourceDir + "/tests/robustness/data/banana_120x90_strokes.txt";
const std::string kLargeImage = kSourceDir + "/INPUT_IMAGE/banana.jpg";
const std::string kLargeStrokes = kSourceDir + "/INPUT_IMAGE/banana_strokes.txt";

using Env = std::vector<std::pair<std::string, std::string>>;

// Where the child's standard output goes: a log file, a pipe whose read end the parent has closed
// (EPIPE), /dev/full (each write fails with ENOSPC), or a pipe that first_line reads.
enum class Output { file, closed_pipe, full, pipe };

struct Launch {
    Launch(std::vector<std::string> tool_args, Env extra_env = {}, Output output = Output::file,
           std::string shell_command = "")
        : args(std::move(tool_args)),
          env(std::move(extra_env)),
          out(output),
          shell(std::move(shell_command)) {}
    std::vector<std::string> args;  // the tool's
    Env env;
    Output out;
    std::string shell;  // a /bin/sh command run with the tool as $0 and its args, or ""
};

// The tool as a child process in `work`, with the stop signals at their default action.
class Child {
  public:
    // Argument and environment arrays are built before fork, so the child sets up its descriptors
    // and signals without allocating anything between fork and execve. The constructor returns
    // with the child running; wait collects it.
    Child(const fs::path& work, const fs::path& logs, const Launch& launch) {
        // The counter is shared by all children of this process, so two that run at once in one
        // workspace write to different files, for example out1 and out2.
        static int counter = 0;
        const std::string id = std::to_string(++counter);
        out_path_ = (logs / ("out" + id)).string();
        err_path_ = (logs / ("err" + id)).string();
        std::vector<std::string> argv;
        if (!launch.shell.empty()) argv = {"/bin/sh", "-c", launch.shell};
        argv.push_back(kBatch);
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // A variable named in launch.env takes the place of the inherited one; the "=" in the
            // prefix keeps PATH from matching PATHEXT=. An inherited LD_PRELOAD is dropped in any
            // case, so the shim loads just when a launch asks for it.
            const bool replaced = std::any_of(launch.env.begin(), launch.env.end(), [&](auto& e) {
                return text.starts_with(e.first + "=");
            });
            if (!replaced && !text.starts_with("LD_PRELOAD=")) env.push_back(text);
        }
        for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
        std::vector<char*> args = test_support::exec_argv(argv);
        std::vector<char*> envp = test_support::exec_argv(env);
        int channel[2] = {-1, -1};
        if (launch.out == Output::closed_pipe || launch.out == Output::pipe) {
            // Close-on-exec removes the child's copies of both ends, while dup2 clears the flag on
            // the standard output it makes. Without it the tool would hold the read end itself,
            // and writing to the closed pipe would not fail with EPIPE.
            if (pipe2(channel, O_CLOEXEC) != 0) return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // _exit skips the atexit handlers and stdio buffers copied from the test process,
            // which exit would run and flush a second time. Status 126 marks a failed set-up, 127
            // a failed execve.
            if (chdir(work.c_str()) != 0) _exit(126);
            int out_fd = -1;
            if (launch.out == Output::file) {
                out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            } else if (launch.out == Output::full) {
                out_fd = open("/dev/full", O_WRONLY);
            } else {
                out_fd = channel[1];
            }
            const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null_fd = open("/dev/null", O_RDONLY);
            if (out_fd < 0 || err_fd < 0 || null_fd < 0) _exit(126);
            dup2(out_fd, STDOUT_FILENO);
            dup2(err_fd, STDERR_FILENO);
            dup2(null_fd, STDIN_FILENO);
            // execve passes on ignored signals and the blocked mask, so both are put back to their
            // defaults; otherwise a test runner that ignores SIGHUP would change the results. With
            // SIGPIPE at its default, a tool that did not deal with it would end as 128 + 13 = 141
            // where the broken pipe cases expect 2.
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
                std::signal(signal, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        // If the parent kept its write end, read would not report the end of the stream after the
        // child's exit, and first_line would wait for its deadline.
        if (channel[1] >= 0) close(channel[1]);
        if (launch.out == Output::closed_pipe) {
            close(channel[0]);
        } else {
            read_end_ = channel[0];
        }
    }
    ~Child() {
        // A status means that wait has reaped the child and its number may belong to another
        // process by now, so only a child not waited for is stopped, as after an ASSERT that
        // leaves the test early.
        if (!status_) test_support::stop_process(pid_);
        if (read_end_ >= 0) close(read_end_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Exit status, or 128 + the signal that ended it.
    int wait() {
        if (status_) return *status_;
        const auto deadline = Clock::now() + 120s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            // A child still running after 120 s is killed and reaped, so it reports 128 + 9 = 137
            // in place of hanging the test.
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
    }

    // With Output::pipe: waits for the first line of standard output.
    bool first_line() {
        std::string text;
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            pollfd ready{read_end_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char c = 0;
            // Zero bytes mean that the child closed its output without finishing a line. Reading
            // one byte at a time stops exactly at the newline and leaves the rest in the pipe.
            if (read(read_end_, &c, 1) != 1) return false;
            if (c == '\n') return true;
        }
        return false;
    }

    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

  private:
    pid_t pid_ = -1;
    int read_end_ = -1;
    std::optional<int> status_;
    std::string out_path_, err_path_;
};

struct Result {
    int status = -1;
    std::string out, err;
};

// A work folder ("w") with the strokes files, and a folder for the children's output ("logs").
class Workspace {
  public:
    // "w" and "logs" are siblings, so the children's output files do not appear in snapshots or
    // stray lists of the work folder.
    Workspace() {
        fs::create_directories(work() / "reports");
        fs::create_directories(logs());
        fs::copy_file(kStrokes, work() / "strokes_a.txt");
        // The second set: one foreground stroke fewer.
        std::istringstream lines(read_file(kStrokes));
        std::ofstream b(work() / "strokes_b.txt");
        bool dropped = false;
        for (std::string line; std::getline(lines, line);) {
            // The dropped stroke is what makes set B's outputs differ from set A's. If the data
            // file had no such line, both strokes files would be alike and classify could not tell
            // old from new.
            if (!dropped && line.starts_with("fg 101,45")) {
                dropped = true;
                continue;
            }
            b << line << "\n";
        }
    }
    fs::path work() const { return fs::path(dir_.path()) / "w"; }
    fs::path logs() const { return fs::path(dir_.path()) / "logs"; }
    fs::path operator/(const std::string& name) const { return work() / name; }

    Result run(const Launch& launch) const {
        Child child(work(), logs(), launch);
        Result result;
        result.status = child.wait();
        result.out = child.out();
        result.err = child.err();
        return result;
    }

  private:
    TempDir dir_;
};

// The tool's arguments for set 'a' or 'b' (the strokes file), into "out".
std::vector<std::string> set_args(char set, const std::string& report = "out/report.json",
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        kImage,      "--strokes", set == 'a' ? "strokes_a.txt" : "strokes_b.txt",
        "--out-dir", "out",       "--method",
        "single",    "--quiet"};
    if (!report.empty()) args.insert(args.end(), {"--report", report});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A report stands for its seed count, so that the times in it do not matter; one cut short
// shows as such.
std::string report_key(const std::string& text) {
    // A text holding "foreground_seed_pixels": 42, gives the key: report of
    // "foreground_seed_pixels": 42, taken up to the comma. The closing bracket and brace must
    // stand at the very end with a final newline, so a text cut before them becomes <broken
    // report>.
    const std::size_t at = text.find("\"foreground_seed_pixels\": ");
    if (at == std::string::npos || !text.ends_with("]\n}\n")) return "<broken report>";
    return "report of " + text.substr(at, text.find(',', at) - at);
}

// Every entry of a folder: a file by its contents, anything else by its kind.
using Listing = std::map<std::string, std::string>;

Listing list_folder(const fs::path& dir) {
    Listing listing;
    // With the error code, a missing folder gives an empty listing instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The link test comes first because is_regular_file follows links and would list the
        // target's contents.
        if (entry.is_symlink()) {
            listing[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        } else if (entry.is_regular_file()) {
            const std::string text = read_file(entry.path().string());
            listing[name] = name.ends_with(".json") ? report_key(text) : text;
        } else {
            listing[name] = "<not a file>";
        }
    }
    return listing;
}

std::string describe(const Listing& listing) {
    std::string text;
    for (const auto& [name, contents] : listing) {
        // Kinds and report keys are printed as they are; image bytes and other text appear as a
        // size, which keeps failure messages readable. Sets that differ in bytes but not in size
        // look alike here, so a comparison needs the listings themselves.
        text += name + (contents.starts_with("<") || contents.starts_with("report")
                            ? " " + contents
                            : " (" + std::to_string(contents.size()) + " bytes)");
        text += "; ";
    }
    return text;
}

// "old", "new", "missing", or what the folder holds when it is neither set.
std::string classify(const fs::path& dir, const Listing& old_set, const Listing& new_set) {
    // A missing folder is told apart first, since list_folder would report it as empty, which
    // equals an empty old set. "old" is tested before "new", so two equal sets give "old".
    if (!fs::exists(dir)) return "missing";
    const Listing now = list_folder(dir);
    if (now == old_set) return "old";
    if (now == new_set) return "new";
    return "mixed: " + describe(now);
}

// Names starting with '.' anywhere below `root`: temporaries.
std::vector<std::string> strays(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // The paths are relative to root and sorted, as directory order is unspecified and callers
    // compare with literal lists. A user's own dot files are listed too; tests that make such
    // files expect them by name.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) names.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything below `root` with kinds, contents, link targets, modes and (`with_times`) the
// folders' modification times.
std::map<std::string, std::string> snapshot(const fs::path& root, bool with_times = true) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        struct stat st {};
        // lstat looks at a link itself. The inode number shows a file replaced by another with the
        // same contents.
        lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode)) what += " " + read_file(it->path().string());
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
        // Creating or removing an entry changes the folder's modification time, so with times even
        // a temporary that came and went shows up. A caller whose run is allowed temporaries
        // passes false.
        if (S_ISDIR(st.st_mode) && with_times) {
            what +=
                " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        entries[fs::relative(it->path(), root).string()] = what;
    }
    return entries;
}

int line_count(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// The outputs of one clean run with `args` in a fresh workspace, with the user's notes.txt.
Listing reference_set(const std::vector<std::string>& args, bool with_notes = true) {
    static std::map<std::pair<std::vector<std::string>, bool>, Listing> cache;
    const auto key = std::pair(args, with_notes);
    // The tool runs once per pair of arguments and notes flag in this process; later calls get the
    // stored listing.
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    Workspace space;
    const Result run = space.run({args});
    EXPECT_EQ(run.status, 0) << run.err;
    Listing listing = list_folder(space / "out");
    // The entry is added to the listing, not to the disk: it stands for the file that make_old_set
    // writes and that a later run has to carry over.
    if (with_notes) listing["notes.txt"] = "the user's notes\n";
    cache[key] = listing;
    return listing;
}

// Makes "out" hold set A, with the user's notes.txt beside the outputs.
void make_old_set(const Workspace& space, const std::string& report = "out/report.json") {
    const Result run = space.run({set_args('a', report)});
    ASSERT_EQ(run.status, 0) << run.err;
    // Written after the run, so the tool did not make it: later runs have to keep it in the
    // folder.
    std::ofstream(space / "out/notes.txt") << "the user's notes\n";
}

// --- Paths refused before the segmentation ---------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // the tool's, in the workspace
    const char* message_part;
};

// Every case: status 2, one line naming the problem, no progress word, nothing changed.
void expect_refused(const Workspace& space, const RefusalCase& c) {
    SCOPED_TRACE(c.name);
    // The snapshot includes the folders' times, so a refusal that first made a temporary and
    // removed it again would be noticed as well.
    const auto before = snapshot(space.work());
    Launch launch{c.args};
    const Result run = space.run(launch);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("strokecut-batch: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message_part), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "refused before the segmentation: no progress word";
    EXPECT_EQ(snapshot(space.work()), before) << "nothing changes on disk";
}

std::vector<std::string> with_report(const std::string& report,
                                     std::vector<std::string> extra = {}) {
    // Without --quiet, unlike set_args, so a segmentation that started would print a progress word
    // and expect_refused would see it.
    std::vector<std::string> args = {kImage,     "--strokes", "strokes_a.txt", "--out-dir", "out",
                                     "--method", "single",    "--report",      report};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(BatchOutputs, ReportPathsThatAreNotNewOrPlainFilesAreRefused) {
    Workspace space;
    make_old_set(space, "");
    fs::create_directories(space / "reports");
    std::ofstream(space / "reports/r.json") << "keep\n";
    ASSERT_EQ(mkfifo((space / "fifo").c_str(), 0644), 0);
    fs::create_symlink("reports/r.json", space / "link.json");
    fs::create_symlink("nowhere.json", space / "dangling.json");
    fs::copy_file(kImage, space / "image.png");
    // cv::Mat takes rows before columns, so (90, 120) matches the 120x90 image.
    ASSERT_TRUE(
        cv::imwrite((space / "truth.png").string(), cv::Mat(90, 120, CV_8UC1, cv::Scalar(0))));
    // A hard link is a second name of the same inode: neither its path nor resolving links leads
    // to truth.png, so the clash has to be found by file identity.
    fs::create_hard_link(space / "truth.png", space / "truth_link.json");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (space / "sock").string();
    // sun_path is a fixed array; the strict comparison leaves room for the terminating zero that
    // strcpy writes.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The ground truth is an 8-bit mask of the image's size; the check of the report comes first.
    const std::vector<RefusalCase> cases = {
        {"DevNull", with_report("/dev/null"), "--report '/dev/null' is a character device"},
        {"DevStdout", with_report("/dev/stdout"), "--report '/dev/stdout' is a symbolic link"},
        {"Fifo", with_report("fifo"), "--report 'fifo' is a FIFO"},
        {"Socket", with_report("sock"), "--report 'sock' is a socket"},
        {"Directory", with_report("reports"), "--report 'reports' is a directory"},
        {"DirectoryWithSlash", with_report("reports/"), "'reports/': it names a directory"},
        {"Symlink", with_report("link.json"), "--report 'link.json' is a symbolic link"},
        {"DanglingSymlink", with_report("dangling.json"), "'dangling.json' is a symbolic link"},
        {"TheStrokes", with_report("strokes_a.txt"),
         "--report 'strokes_a.txt' would overwrite the input 'strokes_a.txt' (--strokes)"},
        {"TheStrokesSpelledOtherwise", with_report("./reports/../strokes_a.txt"),
         "would overwrite the input 'strokes_a.txt' (--strokes)"},
        {"TheImage",
         {"image.png", "--strokes", "strokes_a.txt", "--out-dir", "out", "--report", "image.png"},
         "would overwrite the input 'image.png' (IMAGE)"},
        {"TheGroundTruthByAHardLink",
         with_report("truth_link.json", {"--ground-truth", "truth.png"}),
         "--report 'truth_link.json' would overwrite the input 'truth.png' (--ground-truth)"},
        {"AnOutput", with_report("out/result_mask.png"),
         "--report 'out/result_mask.png' would overwrite the output 'out/result_mask.png' "
         "(--out-dir)"},
        {"AnOutputSpelledOtherwise", with_report("reports/../out/src.png"),
         "would overwrite the output 'out/src.png' (--out-dir)"},
        {"AnOutputOfAMethodNotRun", with_report("out/cutout_blur.png"),
         "would overwrite the output 'out/cutout_blur.png'"},
        {"InAMissingFolder", with_report("missing/r.json"),
         "cannot write 'missing/r.json': No such file or directory"},
        {"BelowAFile", with_report("strokes_a.txt/r.json"),
         "cannot write 'strokes_a.txt/r.json': Not a directory"},
    };
    // The cases can share one workspace because expect_refused checks that each leaves it
    // unchanged.
    for (const RefusalCase& c : cases) expect_refused(space, c);
    close(sock);
    struct stat st {};
    // The device lies outside the workspace, so the snapshots do not cover it; a run with enough
    // rights that renamed a new report over it would have turned it into a regular file.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
}

TEST(BatchOutputs, OutputFoldersThatCannotBeReplacedAsAWholeAreRefused) {
    Workspace space;
    make_old_set(space, "");
    std::ofstream(space / "a_file") << "x";
    fs::create_symlink("nowhere", space / "dangling");
    fs::create_directories(space / "with_folder/sub");
    fs::create_directories(space / "with_fifo");
    ASSERT_EQ(mkfifo((space / "with_fifo/result.png").c_str(), 0644), 0);
    fs::create_directories(space / "with_link");
    std::ofstream(space / "elsewhere.png") << "not ours";
    fs::create_symlink("../elsewhere.png", space / "with_link/result_mask.png");
    // An input may lie in the output folder: input.png is not an output name, and the refusal
    // expected below names the ground truth alone, whose path is also an output.
    fs::copy_file(kImage, space / "out/input.png");
    std::vector<std::string> base = {kImage, "--strokes", "strokes_a.txt", "--method", "single"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<RefusalCase> cases = {
        {"AFolderInside", with({"--out-dir", "with_folder"}),
         "output directory 'with_folder' holds the folder 'sub'"},
        {"AFifoUnderAnOutputName", with({"--out-dir", "with_fifo"}),
         "cannot write 'with_fifo/result.png': it is a FIFO"},
        {"ALinkUnderAnOutputName", with({"--out-dir", "with_link"}),
         "cannot write 'with_link/result_mask.png': it is a symbolic link"},
        {"AnOutputThatIsAnInput",
         {"out/input.png", "--strokes", "strokes_a.txt", "--out-dir", "out", "--ground-truth",
          "out/result_mask.png"},
         "output 'out/result_mask.png' would overwrite the input 'out/result_mask.png' "
         "(--ground-truth)"},
        {"AFile", with({"--out-dir", "a_file"}), "output directory 'a_file' exists and is not a"},
        {"BelowAFile", with({"--out-dir", "a_file/out"}),
         "cannot create output directory 'a_file/out': Not a directory"},
        {"ADanglingLink", with({"--out-dir", "dangling"}),
         "output directory 'dangling' is a symbolic link to nothing"},
        {"TheRoot", with({"--out-dir", "/"}), "output directory '/' cannot be replaced"},
        {"ANameTooLong", with({"--out-dir", std::string(240, 'o')}), "is longer than 233 bytes"},
    };
    for (const RefusalCase& c : cases) expect_refused(space, c);
}

TEST(BatchOutputs, OtherFilesStayOutputsOfAnotherRunGoAndTheFolderKeepsItsMode) {
    Workspace space;
    make_old_set(space);  // single-scale outputs with report.json and notes.txt
    // The strokes are an input that lies in the folder about to be replaced, under a name that is
    // no output; the file has to be readable during the run and still there after it.
    fs::copy_file(space / "strokes_b.txt", space / "out/strokes.txt");
    fs::create_symlink("notes.txt", space / "out/latest");
    std::ofstream(space / "out/.hidden") << "a user's hidden file\n";
    // 0750 differs from the mode a new folder gets under the usual umask 022 (0755), so a folder
    // made anew without copying the mode would be noticed.
    ASSERT_EQ(chmod((space / "out").c_str(), 0750), 0);
    struct stat notes_before {};
    ASSERT_EQ(stat((space / "out/notes.txt").c_str(), &notes_before), 0);
    fs::create_directory_symlink("out", space / "via_link");

    // Coarse-to-fine only, through a link to the folder, with the strokes inside it.
    const Result run = space.run({{kImage, "--strokes", "via_link/strokes.txt", "--out-dir",
                                   "via_link", "--method", "coarse", "--quiet"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink(space / "via_link")) << "the link stays a link";
    Listing expected = {{"notes.txt", "the user's notes\n"},
                        {"latest", "<link to notes.txt>"},
                        {".hidden", "a user's hidden file\n"},
                        {"strokes.txt", read_file((space / "strokes_b.txt").string())}};
    const Listing old_set = reference_set(set_args('a'));
    expected["report.json"] = old_set.at("report.json");  // not this run's: kept as a user file
    // The same method and strokes run in a fresh workspace give the images expected here, which
    // are then added to the user's files.
    Workspace other;
    fs::copy_file(space / "strokes_b.txt", other / "strokes.txt");
    ASSERT_EQ(other
                  .run({{kImage, "--strokes", "strokes.txt", "--out-dir", "out", "--method",
                         "coarse", "--quiet"}})
                  .status,
              0);
    for (const auto& [name, contents] : list_folder(other / "out")) expected[name] = contents;
    EXPECT_EQ(describe(list_folder(space / "out")), describe(expected));
    EXPECT_EQ(list_folder(space / "out"), expected);
    // make_old_set left this output of the single-scale method; the run did not write it, and as
    // it bears an output name it must go and not be carried over as a user's file.
    EXPECT_FALSE(fs::exists(space / "out/result_mask.png")) << "single-scale did not run";
    struct stat notes_after {
    }, dir{};
    ASSERT_EQ(stat((space / "out/notes.txt").c_str(), &notes_after), 0);
    EXPECT_EQ(notes_after.st_ino, notes_before.st_ino) << "the same file, not a copy";
    ASSERT_EQ(stat((space / "out").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0750u);
    EXPECT_EQ(strays(space.work()), std::vector<std::string>{"out/.hidden"});
}

TEST(BatchOutputs, LeftoversOfKilledRunsAreRemovedOrPutBack) {
    Workspace space;
    make_old_set(space, "reports/r.json");
    const Listing old_files = list_folder(space / "out");
    // A killed run's temporary folder, one that a live run holds, another folder's, old-style
    // temporaries of output names, a user's file that only looks like one, report temporaries.
    fs::create_directories(space / ".out.strokecut-AbC123");
    std::ofstream(space / ".out.strokecut-AbC123/src.png") << "half";
    fs::create_directories(space / ".out.strokecut-Live00");
    // The lock stands for a live run: the tool has to leave a temporary folder alone while another
    // process holds its lock. The descriptor stays open until the end of the test, as closing it
    // would release the lock.
    const int held = open((space / ".out.strokecut-Live00").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    fs::create_directories(space / ".other.strokecut-AbC123");
    std::ofstream(space / "out/.result_mask.png.Q1w2E3") << "half";
    std::ofstream(space / "out/.src.png.abcdef") << "half";
    std::ofstream(space / "out/.notes.txt.abcdef") << "the user's";
    std::ofstream(space / "reports/.r.json.strokecut-Zz9Zz9") << "half";
    std::ofstream(space / "reports/.r.json.Yy8Yy8") << "half";

    const Result run = space.run({set_args('b', "reports/r.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(strays(space.work()),
              (std::vector<std::string>{".other.strokecut-AbC123", ".out.strokecut-Live00",
                                        "out/.notes.txt.abcdef"}));

    // Killed after moving the folder aside where folders cannot be swapped: the next run puts
    // the old set back (and carries its files over) before anything else.
    fs::rename(space / "out", space / ".out.strokecut-Qq1Qq1-old");
    fs::create_directories(space / ".out.strokecut-Qq1Qq1");
    std::ofstream(space / ".out.strokecut-Qq1Qq1/src.png") << "the new set, never put in place";
    const Result next = space.run({set_args('a', "reports/r.json")});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("warning: put back the outputs in 'out'"), std::string::npos)
        << next.err;
    // Set A is written over set A, so the images equal the first listing. The dot file was in the
    // folder when it was moved aside, and its presence shows that the user's files came back too.
    Listing expected = old_files;
    expected[".notes.txt.abcdef"] = "the user's";
    EXPECT_EQ(list_folder(space / "out"), expected) << describe(list_folder(space / "out"));
    EXPECT_EQ(strays(space.work()),
              (std::vector<std::string>{".other.strokecut-AbC123", ".out.strokecut-Live00",
                                        "out/.notes.txt.abcdef"}));
    close(held);
}

// --- Limits, broken standard output and stop signals -----------------------------------------

struct LimitCase {
    const char* name;
    Launch launch;
    const char* message_part;
    bool new_set;  // the outputs were put in place before the failure
};

TEST(BatchOutputs, LimitsAndBrokenStandardOutputEndWithAMessageAndNoPartialOutput) {
    // With --quiet, as set_args has it, the first write to standard output comes after the outputs
    // are in place, so a broken output still finds the new set. Without it a progress word fails
    // first and the old set has to stay.
    const std::vector<LimitCase> cases = {
        // 4 blocks of 512 bytes (1 KiB ones for bash): every image is larger.
        {"FileSizeLimit",
         {set_args('b'), {}, Output::file, "ulimit -f 4; exec \"$0\" \"$@\""},
         "cannot write 'out/src.png': File too large",
         false},
        {"ClosedPipeAfterTheOutputs",
         {set_args('b'), {}, Output::closed_pipe},
         "cannot write standard output: Broken pipe",
         true},
        {"ClosedPipeWithProgressWords",
         {{kImage, "--strokes", "strokes_b.txt", "--out-dir", "out", "--method", "single",
           "--report", "out/report.json"},
          {},
          Output::closed_pipe},
         "cannot write standard output: Broken pipe",
         false},
        {"FullDeviceAfterTheOutputs",
         {set_args('b'), {}, Output::full},
         "cannot write standard output: No space left on device",
         true},
        {"FullDeviceWithProgressWords",
         {{kImage, "--strokes", "strokes_b.txt", "--out-dir", "out", "--method", "single",
           "--report", "out/report.json"},
          {},
          Output::full},
         "cannot write standard output: No space left on device",
         false},
    };
    const Listing old_set = reference_set(set_args('a'));
    const Listing new_set = reference_set(set_args('b'));
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace space;
        make_old_set(space);
        const Result run = space.run(c.launch);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, std::string("strokecut-batch: ") + c.message_part + "\n");
        EXPECT_EQ(classify(space / "out", old_set, new_set), c.new_set ? "new" : "old");
        EXPECT_EQ(strays(space.work()), std::vector<std::string>{});
    }
    Workspace space;
    for (const char* option : {"--help", "--version"}) {
        const Result run = space.run({{option}, {}, Output::full});
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_EQ(run.err,
                  "strokecut-batch: cannot write standard output: No space left on device\n");
    }
}

TEST(BatchOutputs, StopSignalsDuringASegmentationLeaveTheOldSetAndNoTemporaries) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Workspace space;
        make_old_set(space, "reports/r.json");
        // Times are left out because temporaries made and removed during the run change the
        // folders' times. Inode numbers stay in, so out must still be the same folder and not a
        // rebuilt one.
        const auto before = snapshot(space.work(), false);
        // The large image: after its first progress word the segmentation runs for a while.
        Child child(space.work(), space.logs(),
                    {{kLargeImage, "--strokes", kLargeStrokes, "--out-dir", "out", "--report",
                      "reports/r.json"},
                     {},
                     Output::pipe});
        // The first progress word shows that start-up is over, so the signal falls into the run's
        // work. A child that ended without a line fails here.
        ASSERT_TRUE(child.first_line());
        kill(child.pid(), signal);
        EXPECT_EQ(child.wait(), 128 + signal);
        EXPECT_EQ(snapshot(space.work(), false), before) << "the old set, and no temporaries";
    }
}

// --- Kills at random moments, and two runs at once -------------------------------------------

struct LoopCounts {
    int runs = 0, killed = 0, stopped = 0, finished = 0;
    std::map<std::string, int> outcomes;  // "killed: old" and so on
};

// Runs set A and set B in turn over one folder, each ended by a signal after a random delay
// (SIGKILL mostly, SIGTERM and SIGINT now and then); after each the folder holds the set it had
// or the new one.
LoopCounts kill_loop(int runs, const Env& env) {
    Workspace space;
    const Listing sets[2] = {reference_set(set_args('a')), reference_set(set_args('b'))};
    const Launch launches[2] = {{set_args('a'), env}, {set_args('b'), env}};
    make_old_set(space);
    // A clean run's time bounds the delays.
    std::vector<double> times;
    int current = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        // current is the index of the set in the folder. make_old_set left set 0; three
        // alternating runs write 1, 0 and 1, so the loop below starts with set B in place.
        current = 1 - current;
        const Result run = space.run(launches[current]);
        EXPECT_EQ(run.status, 0) << run.err;
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::mt19937 random(20261222);
    // times[1] is the median of three. For a median of 1 s the delays spread over 0 to 1.3 s, so
    // about 0.3 / 1.3, or 23 %, come after a run of that length and let it finish.
    std::uniform_real_distribution<double> delay(0.0, 1.3 * times[1]);
    LoopCounts counts;
    for (int i = 0; i < runs; ++i) {
        const int next = 1 - current;
        const std::vector<std::string> before = strays(space.work());
        // Of ten runs, number 3 gets SIGTERM, number 7 SIGINT and the other eight SIGKILL: 20, 20
        // and 160 in a loop of 200.
        const int signal = i % 10 == 3 ? SIGTERM : i % 10 == 7 ? SIGINT : SIGKILL;
        Child child(space.work(), space.logs(), launches[next]);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
        // A child that has already ended stays a zombie until wait reaps it, so the signal cannot
        // reach another process.
        kill(child.pid(), signal);
        const int status = child.wait();
        // Status 0 counts as finished even though a signal was sent, since it came too late. A
        // status that is neither 0 nor 128 + the signal stays "?" and fails the loop.
        std::string kind = status == 0 ? "finished" : status == 128 + signal ? "stopped" : "?";
        if (signal == SIGKILL && status == 128 + SIGKILL) kind = "killed";
        EXPECT_NE(kind, "?") << "run " << i << ": status " << status << ": " << child.err();
        std::string outcome = classify(space / "out", sets[current], sets[next]);
        if (outcome == "missing") {
            // Killed between moving the old set aside and putting the new one in: the next run
            // puts it back; it must be whole.
            for (const std::string& name : strays(space.work())) {
                if (name.ends_with("-old")) {
                    EXPECT_EQ(list_folder(space / name), sets[current]) << "run " << i;
                    outcome = "old, moved aside";
                }
            }
        }
        EXPECT_TRUE(outcome == "old" || outcome == "new" || outcome == "old, moved aside")
            << "run " << i << " (" << kind << "): " << outcome;
        if (::testing::Test::HasFailure()) break;
        if (kind != "killed") {
            // A run that ended by itself or cleaned up after a stop signal left nothing; one
            // stopped before its start-up cleanup may leave what an earlier kill left.
            const std::vector<std::string> after = strays(space.work());
            if (kind == "finished") {
                EXPECT_EQ(after, std::vector<std::string>{}) << "run " << i;
            } else {
                for (const std::string& name : after) {
                    EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end())
                        << "run " << i << " left " << name;
                }
            }
        }
        ++counts.runs;
        ++(kind == "killed" ? counts.killed : kind == "stopped" ? counts.stopped : counts.finished);
        ++counts.outcomes[kind + ": " + outcome];
        // current follows what is on disk, not what was launched: a run killed after the swap has
        // still put its set in place. The next launch is then the other set, so old and new stay
        // different.
        if (outcome == "new") current = next;
    }
    // The next run removes whatever the kills left.
    const Result last = space.run(launches[1 - current]);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(classify(space / "out", sets[current], sets[1 - current]), "new");
    EXPECT_EQ(strays(space.work()), std::vector<std::string>{});
    return counts;
}

void print_counts(const char* name, const LoopCounts& counts) {
    std::ostringstream text;
    text << name << ": " << counts.runs << " runs, " << counts.killed << " killed, "
         << counts.stopped << " stopped by SIGTERM/SIGINT, " << counts.finished << " finished;";
    for (const auto& [outcome, number] : counts.outcomes)
        text << " " << outcome << " " << number << ";";
    std::cout << text.str() << std::endl;
    ::testing::Test::RecordProperty("counts", text.str());
}

TEST(BatchOutputs, KillsAtRandomMomentsLeaveExactlyTheOldOrTheNewSet) {
    print_counts("swap", kill_loop(200, {}));
}

TEST(BatchOutputs, KillsAtRandomMomentsWhereFoldersCannotBeSwapped) {
    if (kAddressSanitizer) GTEST_SKIP() << "the LD_PRELOAD shim cannot load under AddressSanitizer";
    // The shim makes renameat2 refuse its flags, so the tool has to move the old folder aside and
    // then the new one in. Between the two steps out does not exist, which is the "old, moved
    // aside" outcome of kill_loop.
    print_counts("no swap",
                 kill_loop(100, {{"LD_PRELOAD", kShim}, {"STROKECUT_FAULT_PLAIN_RENAME", "1"}}));
}

TEST(BatchOutputs, TwoRunsAtOnceEndAsOneCompleteSet) {
    const Listing set_a = reference_set(set_args('a'));
    const Listing set_b = reference_set(set_args('b'));
    std::map<std::string, int> winners;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Workspace space;
        make_old_set(space);
        // The children are started directly, as Workspace::run would wait for the first before
        // starting the second.
        Child a(space.work(), space.logs(), {set_args('a')});
        Child b(space.work(), space.logs(), {set_args('b')});
        EXPECT_EQ(a.wait(), 0) << a.err();
        EXPECT_EQ(b.wait(), 0) << b.err();
        const std::string outcome = classify(space / "out", set_a, set_b);
        // Either may be last. The names come from the order of the arguments to classify: "old"
        // means that the folder holds set A, "new" that it holds set B.
        ASSERT_TRUE(outcome == "old" || outcome == "new") << outcome;
        ++winners[outcome == "old" ? "A" : "B"];
        EXPECT_EQ(strays(space.work()), std::vector<std::string>{});
    }
    std::cout << "two runs at once: A last " << winners["A"] << ", B last " << winners["B"]
              << std::endl;
}

// --- The fault shim: every call of the write and the swap fails or is killed in turn ---------

struct FaultConfig {
    const char* name;
    bool old_folder;     // "out" holds set A before the run
    bool report_inside;  // the report is out/report.json, else reports/r.json
    bool plain_rename;   // renameat2 with flags fails with EINVAL
};

struct CallFault {
    const char* call;
    int error;        // the errno of the failing case
    bool kill_after;  // also a kill just after each call
};

// The calls with kill_after set can create, move or remove a name, so a kill just after one meets
// a changed folder tree; write and fsync change no names.
const CallFault kCallFaults[] = {
    {"write", ENOSPC, false},  {"fsync", EIO, false},      {"openat", EMFILE, true},
    {"mkdirat", EDQUOT, true}, {"linkat", EMLINK, true},   {"renameat", EBUSY, true},
    {"renameat2", EIO, true},  {"unlinkat", EACCES, true},
};

// googletest finds PrintTo through the argument's namespace, so these must stay in the same one as
// the types. Without them a parameter is printed as raw bytes.
void PrintTo(const FaultConfig& config, std::ostream* out) { *out << config.name; }
void PrintTo(const CallFault& fault, std::ostream* out) { *out << fault.call; }

// One configuration and one function per test, so that ctest runs them side by side.
class BatchOutputFaults : public ::testing::TestWithParam<std::tuple<FaultConfig, CallFault>> {};

std::map<std::string, long> call_counts(const std::string& path) {
    std::map<std::string, long> counts;
    std::istringstream lines(read_file(path));
    std::string name;
    long count = 0;
    while (lines >> name >> count) counts[name] = count;
    return counts;
}

// A clean run under the shim counts the calls of one function. Then each call number is combined
// with each action in a fresh copy of the same starting state, and the folder, the report, the
// messages and the leftovers are checked. Where something may be left behind, a following run
// without a fault has to clear it up.
TEST_P(BatchOutputFaults, EveryCallFailingOrKilledLeavesTheOldOrTheNewSet) {
    if (kAddressSanitizer) GTEST_SKIP() << "the LD_PRELOAD shim cannot load under AddressSanitizer";
    const FaultConfig& config = std::get<0>(GetParam());
    const CallFault& fault = std::get<1>(GetParam());
    const std::string report = config.report_inside ? "out/report.json" : "reports/r.json";
    const std::vector<std::string> args_b = set_args('b', report);
    const Listing new_set = reference_set(args_b, config.old_folder);
    // The state before each run, copied for each case.
    Workspace model;
    if (config.old_folder) make_old_set(model, report);
    if (!config.report_inside && !config.old_folder) {
        // Gives at("r.json") below an entry to find. This text lacks the end of a real report, so
        // report_key yields <broken report>, which differs from the key of a finished one.
        std::ofstream(model / "reports/r.json") << "{}\n";
    }
    const Listing old_set = config.old_folder ? list_folder(model / "out") : Listing{};
    const std::string old_report =
        config.report_inside ? "" : list_folder(model / "reports").at("r.json");
    Env base;
    base.emplace_back("LD_PRELOAD", kShim);
    if (config.plain_rename) base.emplace_back("STROKECUT_FAULT_PLAIN_RENAME", "1");

    // A clean run counts the calls.
    Workspace counting;
    // The constructor has already filled "w"; it is removed so that the copy is the model and
    // nothing else.
    fs::remove_all(counting.work());
    fs::copy(model.work(), counting.work(), fs::copy_options::recursive);
    Env counted = base;
    const std::string counts_path = (counting.logs() / "counts").string();
    counted.emplace_back("STROKECUT_FAULT_COUNTS", counts_path);
    const Result clean = counting.run({args_b, counted});
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(classify(counting / "out", old_set, new_set), "new");
    const Listing reports_new =
        config.report_inside ? Listing{} : list_folder(counting / "reports");
    const std::map<std::string, long> counts = call_counts(counts_path);

    int cases = 0;
    const long calls = counts.count(fault.call) ? counts.at(fault.call) : 0;
    if (calls == 0) GTEST_SKIP() << "no call of " << fault.call << " in this configuration";
    // Actions are passed as text: a decimal errno makes the call fail, a kill word ends the
    // process. For renameat2 the list grows to four entries, so 2 calls would make 8 cases.
    std::vector<std::string> actions = {std::to_string(fault.error), "kill"};
    if (fault.kill_after) actions.push_back("kill-after");
    // Where renameat2 has no flags the tool falls back, and succeeds.
    if (std::string(fault.call) == "renameat2") actions.push_back(std::to_string(EINVAL));
    for (long k = 1; k <= calls; ++k) {
        for (const std::string& action : actions) {
            const std::string label = std::string(fault.call) + " #" + std::to_string(k) + " of " +
                                      std::to_string(calls) + ": " + action;
            SCOPED_TRACE(label);
            ++cases;
            Workspace space;
            fs::remove_all(space.work());
            fs::copy(model.work(), space.work(), fs::copy_options::recursive);
            Env env = base;
            env.insert(env.end(), {{"STROKECUT_FAULT_CALL", fault.call},
                                   {"STROKECUT_FAULT_AT", std::to_string(k)},
                                   {"STROKECUT_FAULT_ACTION", action}});
            const Result run = space.run({args_b, env});
            const bool killed = action.starts_with("kill");
            std::string outcome = classify(space / "out", old_set, new_set);
            // Without an old folder its absence is the state before the run. An empty out passes
            // as well, since it equals the empty old_set in classify.
            if (!config.old_folder && outcome == "missing") outcome = "old";
            // This state is accepted just after a kill in the configuration without a folder swap.
            // A call that merely fails leaves the tool running, and it has to put the folder back
            // itself.
            if (outcome == "missing" && config.plain_rename && killed) {
                for (const std::string& name : strays(space.work())) {
                    if (name.ends_with("-old")) {
                        EXPECT_EQ(list_folder(space / name), old_set);
                        outcome = "old, moved aside";
                    }
                }
            }
            EXPECT_TRUE(outcome == "old" || outcome == "new" || outcome == "old, moved aside")
                << outcome << "\n"
                << run.err;
            if (!config.report_inside) {
                const std::string now = list_folder(space / "reports").count("r.json")
                                            ? list_folder(space / "reports").at("r.json")
                                            : "<missing>";
                // A report elsewhere is not part of the folder swap, so it is judged apart. Old
                // folder with old report, new with new, and, if the run did not end with 0, new
                // folder with old report are accepted; a new report beside an old set is not.
                EXPECT_TRUE(now == old_report || now == reports_new.at("r.json")) << now;
                if (outcome != "new") {
                    EXPECT_EQ(now, old_report) << "never a new report alone";
                }
                if (run.status == 0) {
                    EXPECT_EQ(now, reports_new.at("r.json"));
                }
            }
            bool may_leave = killed;
            if (killed) {
                EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
            } else {
                // The action is a number here, as the kill words were dealt with above. Each line
                // printed must carry this text, for example "No space left on device" for ENOSPC.
                const std::string why = std::strerror(std::stoi(action));
                int warnings = 0, errors = 0;
                std::istringstream lines(run.err);
                for (std::string line; std::getline(lines, line);) {
                    EXPECT_EQ(line.rfind("strokecut-batch: ", 0), 0u) << line;
                    EXPECT_NE(line.find(why), std::string::npos) << "the failing call's reason";
                    ++(line.starts_with("strokecut-batch: warning: ") ? warnings : errors);
                }
                // A warning: the new set is in place, but what it replaced was not all
                // removed.
                may_leave = warnings > 0;
                // Status 0 allows warnings but no error; status 2 goes with exactly one error
                // line, whichever set is in the folder.
                if (run.status == 0) {
                    EXPECT_EQ(outcome, "new") << run.err;
                    EXPECT_EQ(errors, 0) << run.err;
                } else {
                    EXPECT_EQ(run.status, 2) << run.err;
                    EXPECT_EQ(errors, 1) << run.err;
                }
                if (!may_leave) {
                    EXPECT_EQ(strays(space.work()), std::vector<std::string>{}) << run.err;
                }
            }
            if (may_leave) {
                // The next run removes or puts back what this one left.
                const Result next = space.run({args_b, base});
                EXPECT_EQ(next.status, 0) << next.err;
                // The new set is expected whichever state this run left, because the next run uses
                // the same arguments and the shim without a fault.
                EXPECT_EQ(classify(space / "out", old_set, new_set), "new");
                EXPECT_EQ(strays(space.work()), std::vector<std::string>{}) << next.err;
            }
            if (HasFailure()) return;
        }
    }
    std::cout << config.name << ", " << fault.call << ": " << cases << " fault cases" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Configs, BatchOutputFaults,
    ::testing::Combine(::testing::Values(FaultConfig{"ReportInTheFolder", true, true, false},
                                         FaultConfig{"ReportElsewhere", true, false, false},
                                         FaultConfig{"NoFolderSwap", true, true, true},
                                         FaultConfig{"NewFolder", false, true, false}),
                       ::testing::ValuesIn(kCallFaults)),
    [](const auto& info) {
        // Builds names such as NewFolder_linkat, made of letters, digits and underscores as
        // googletest requires. Four configurations and eight calls give 32 tests.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).call;
    });

}  // namespace
}  // namespace strokecut
