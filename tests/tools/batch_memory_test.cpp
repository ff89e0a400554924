// Memory running out where the batch tool builds text: the JSON report is thrown away whole,
// never cut short, and the command line's parsing ends the run with "Not enough memory!" and
// status 1 instead of escaping (std::terminate).
//
// This program replaces the global operator new with one that a test arms to throw
// std::bad_alloc at the k-th allocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <ostream>

#include "child_process.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/batch_run.h"

namespace strokecut {
namespace {

// Allocations still to pass before the failing one (0: off), and the allocations counted.
long g_countdown = 0;
long g_counted = 0;
bool g_counting = false;

// Counts while g_counting is set, and fails one call per arming: with g_countdown at 3, two calls
// pass and leave it at 1, the third brings it to 0 and throws. At 0 the countdown is off, so
// allocations made while the exception is handled go through.
void* allocate(std::size_t size) {
    if (g_counting) ++g_counted;
    if (g_countdown > 0 && --g_countdown == 0) throw std::bad_alloc();
    // malloc(0) may return null, which the next line would take for exhausted memory, so a request
    // for no bytes asks for one.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

[[gnu::noinline]] void release(void* memory) noexcept { std::free(memory); }

// Runs `work` once counting its allocations, then once for each with that one failing; calls
// `check` after each failing run with whether bad_alloc came out, and `reset` before every run.
// Returns the count.
template <typename Work, typename Check, typename Reset>
long fail_each_allocation(Work work, Check check, Reset reset) {
    reset();
    g_counted = 0;
    g_counting = true;
    work();
    g_counting = false;
    const long total = g_counted;
    // total comes from the clean run, so the loop reaches each of its allocations provided that
    // work repeats itself; whatever work changes has to be undone by reset.
    for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
        reset();
        // Armed after the trace text and reset have made their own allocations, so that number k
        // is counted from the start of work.
        g_countdown = k;
        bool threw = false;
        try {
            work();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // When work ends before its k-th allocation the countdown is still above 0, and without
        // this line the failure would strike inside check.
        g_countdown = 0;
        check(threw);
    }
    return total;
}

template <typename Work, typename Check>
long fail_each_allocation(Work work, Check check) {
    return fail_each_allocation(work, check, [] {});
}

}  // namespace
}  // namespace strokecut

// Replacements of the global operators have to stand outside any namespace, so strokecut is closed
// here and opened again below. The array and sized forms are replaced too, which keeps these pairs
// on malloc and free.
void* operator new(std::size_t size) { return strokecut::allocate(size); }
void* operator new[](std::size_t size) { return strokecut::allocate(size); }
void operator delete(void* memory) noexcept { strokecut::release(memory); }
void operator delete[](void* memory) noexcept { strokecut::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { strokecut::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { strokecut::release(memory); }

namespace strokecut {
namespace {

TEST(BatchMemory, AReportIsWholeOrThrown) {
    batch::ReportInputs inputs;
    inputs.image_path = std::string(300, 'p') + ".png";  // long enough for the text to grow
    inputs.image_size = {120, 90};
    for (const char* name : {"coarse-to-fine", "single-scale"}) {
        batch::MethodOutcome method;
        method.name = name;
        method.record.cuts = 7;
        method.record.seconds = 0.5;
        method.record.fits.assign(20, FitResult{12, 1e-6});
        method.record.stage_seconds = {{"pyramids", 0.1}, {"samples", 0.1}, {"fits", 0.2}};
        method.scores = batch::Scores{0.98, 0.5};
        inputs.methods.push_back(method);
    }
    // The reference text is made while the countdown is off. When a later call throws, the
    // assignment to text does not take place, so text is compared just for runs that returned.
    const std::string whole = batch::report_json(inputs);
    std::string text;
    int thrown = 0;
    const long total = fail_each_allocation([&] { text = batch::report_json(inputs); },
                                            [&](bool threw) {
                                                if (threw) {
                                                    ++thrown;
                                                } else {
                                                    // A run that returns although an allocation failed
                                                    // must have coped with it and still deliver the
                                                    // whole text.
                                                    EXPECT_EQ(text, whole) << "never cut short";
                                                }
                                            });
    EXPECT_GT(total, 3);
    EXPECT_GT(thrown, 0);
}

TEST(BatchMemory, TheCommandLineEndsWithNotEnoughMemory) {
    test_support::TempDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"--help"},
        {"image.png", "--strokes", "s.txt", "--out-dir", "out", "--method", "fast"},
        {std::string(400, 'i') + ".png", "--strokes", std::string(400, 's'), "--out-dir", "o",
         "--bogus"}};
    // Both streams go to files through write(2), so that writing them allocates nothing.
    const int out_fd = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    batch::DescriptorOutput out_buffer(out_fd), err_buffer(err_fd);
    std::ostream out(&out_buffer), err(&err_buffer);
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        int status = 0;
        // Each run starts both files afresh. Truncating does not move the file offset, so without
        // lseek the next write would land at the old offset and leave zero bytes before it.
        const auto work = [&] {
            for (const int fd : {out_fd, err_fd}) {
                ASSERT_EQ(ftruncate(fd, 0), 0);
                ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
            }
            // A failed write or an exception caught inside a stream leaves error bits set, and the
            // stream would then drop everything the next run prints.
            out.clear();
            err.clear();
            status = batch::run_batch(args, out, err);
            out.flush();
            err.flush();
        };
        work();
        const int expected = status;
        const std::string expected_out = test_support::read_file(dir.file("out"));
        int out_of_memory = 0;
        fail_each_allocation(work, [&](bool threw) {
            EXPECT_FALSE(threw) << "bad_alloc escaped run_batch";
            // Status 1 stands for a run that gave up, whose error file must hold that one line.
            // With another status the failure was absorbed, so status and standard output must
            // equal those of the run without a failure.
            if (status == 1) {
                ++out_of_memory;
                EXPECT_EQ(test_support::read_file(dir.file("err")), "Not enough memory!\n");
            } else {
                EXPECT_EQ(status, expected);
                EXPECT_EQ(test_support::read_file(dir.file("out")), expected_out);
            }
        });
        EXPECT_GT(out_of_memory, 0);
    }
    close(out_fd);
    close(err_fd);
}

TEST(BatchMemory, AnOutputSetThatRunsOutOfMemoryLeavesTheOldSetAndNoTemporaries) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    const fs::path out = fs::path(dir.path()) / "out";
    using Listing = std::map<std::string, std::string>;
    const Listing old_set = {{"src.png", "old src"}, {"notes.txt", "the user's"}};
    const Listing new_set = {{"src.png", "new src"},
                             {"result.png", "new result"},
                             {"notes.txt", "the user's"},
                             {"report.json", "new report"}};
    // Names beside "out" are entered with a prefix; neither expected set has such a key, so a
    // temporary folder left there makes the comparison fail.
    const auto listing = [&] {
        Listing now;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "out") now["beside: " + name] = "";
        }
        for (const auto& entry : fs::directory_iterator(out)) {
            now[entry.path().filename().string()] = test_support::read_file(entry.path().string());
        }
        return now;
    };
    // The counting run and runs that absorb the failure leave the new set behind, so the old one
    // is rebuilt before each run.
    const auto reset = [&] {
        fs::remove_all(out);
        fs::create_directory(out);
        for (const auto& [name, contents] : old_set) std::ofstream(out / name) << contents;
    };
    const std::vector<batch::OutputFile> files = {
        {"src.png", {'n', 'e', 'w', ' ', 's', 'r', 'c'}},
        {"result.png", {'n', 'e', 'w', ' ', 'r', 'e', 's', 'u', 'l', 't'}}};
    std::string error;
    // outputs lives inside work, so its destructor has run by the time the folder is listed, also
    // when bad_alloc passes through. commit is reached only if prepare returned an empty error.
    const auto work = [&] {
        batch::OutputSet outputs({out.string(),
                                  {"src.png", "result.png", "cutout.png"},
                                  (out / "report.json").string(),
                                  {}});
        std::vector<std::string> warnings;
        error = outputs.prepare(warnings);
        if (error.empty()) error = outputs.commit(files, "new report", warnings);
    };
    int thrown = 0;
    const long total = fail_each_allocation(
        work,
        [&](bool threw) {
            const Listing now = listing();
            if (threw) {
                ++thrown;
                EXPECT_EQ(now, old_set) << "the temporary folder is gone, the old set stays";
            } else {
                EXPECT_EQ(error, "");
                EXPECT_EQ(now, new_set);
            }
        },
        reset);
    EXPECT_GT(total, 10);
    EXPECT_GT(thrown, 0);
}

}  // namespace
}  // namespace strokecut
