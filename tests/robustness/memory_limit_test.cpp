// The batch tool under an address-space limit (ulimit -v), as clusters and containers set it:
// the bundled image runs within a gigabyte on one core, two and all of them, and a limit too
// small for the run ends it with "Not enough memory!" and status 1, never a signal.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace strokecut::test_support {
namespace {

const std::string kBatch = STROKECUT_BATCH_BINARY;
const std::string kSourceDir = STROKECUT_SOURCE_DIR;

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// Runs the batch tool on the bundled image with at most `cores` cores (0: all the process may
// use) and an address-space limit of `limit_kib` KiB.
Outcome run_limited(const std::string& out_dir, int cores, long limit_kib, const TempDir& dir) {
    const std::vector<std::string> argv = {
        kBatch,      kSourceDir + "/INPUT_IMAGE/banana.jpg",
        "--strokes", kSourceDir + "/INPUT_IMAGE/banana_strokes.txt",
        "--out-dir", out_dir,
        "--quiet"};
    const std::string err_path = dir.file("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (cores > 0) {
            cpu_set_t allowed;
            sched_getaffinity(0, sizeof allowed, &allowed);
            cpu_set_t chosen;
            CPU_ZERO(&chosen);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &chosen);
                    ++taken;
                }
            }
            sched_setaffinity(0, sizeof chosen, &chosen);
        }
        const rlimit limit{static_cast<rlim_t>(limit_kib) * 1024,
                           static_cast<rlim_t>(limit_kib) * 1024};
        setrlimit(RLIMIT_AS, &limit);
        if (!freopen("/dev/null", "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
            _exit(99);
        std::vector<char*> args = exec_argv(argv);
        execv(args[0], args.data());
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.err = read_file(err_path);
    return outcome;
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(MemoryLimit, TheBundledImageRunsWithinAGigabyteOnAnyNumberOfCores) {
    if (sanitized_build()) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    for (const int cores : {1, 2, 0}) {
        SCOPED_TRACE(cores == 0 ? std::string("all cores") : std::to_string(cores) + " cores");
        TempDir dir;
        const Outcome outcome = run_limited(dir.file("out"), cores, 1000000, dir);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out/result_blur_mask.png")));
    }
}

TEST(MemoryLimit, ALimitTooSmallEndsWithTheMessageAndNoFiles) {
    if (sanitized_build()) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    // From where the libraries no longer map to just short of what the run needs: the failing
    // allocation falls in a different place each time.
    for (const long limit_kib : {200000L, 250000L, 300000L, 400000L}) {
        SCOPED_TRACE(std::to_string(limit_kib) + " KiB");
        TempDir dir;
        const Outcome outcome = run_limited(dir.file("out"), 0, limit_kib, dir);
        if (outcome.status == 0) continue;  // enough after all on this machine
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_EQ(outcome.err, "Not enough memory!\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/result_mask.png")));
    }
}

}  // namespace
}  // namespace strokecut::test_support
