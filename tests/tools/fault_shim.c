/* An LD_PRELOAD library for the fault tests of strokecut-batch: the k-th call of one C library
 * function fails with a chosen errno, or the process is killed (SIGKILL) just before or just
 * after that call. Driven by the environment:
 *
 *   STROKECUT_FAULT_CALL    write, fsync, openat, mkdirat, linkat, renameat, renameat2, unlinkat
 *   STROKECUT_FAULT_AT      k: the fault hits the k-th call of that function (from 1)
 *   STROKECUT_FAULT_ACTION  an errno number, "kill" (before the call) or "kill-after"
 *   STROKECUT_FAULT_PLAIN_RENAME  when set, every renameat2 with flags fails with EINVAL, as on
 *                           a file system that cannot swap or refuse to replace
 *   STROKECUT_FAULT_COUNTS  a file that gets, at a normal exit, one line "NAME COUNT" for each
 *                           function above
 *
 * Only calls that go through the dynamic linker are seen: the program's own, not the C
 * library's internal ones (stdio's writes to standard error, for instance). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum Call { kWrite, kFsync, kOpenat, kMkdirat, kLinkat, kRenameat, kRenameat2, kUnlinkat, kCalls };

static const char* const kCallNames[kCalls] = {"write",  "fsync",    "openat",    "mkdirat",
                                               "linkat", "renameat", "renameat2", "unlinkat"};

enum Action { kNone, kFail, kKillBefore, kKillAfter };

static atomic_long g_counts[kCalls];
static int g_armed = -1;
static long g_at = 0;
static enum Action g_action = kNone;
static int g_errno = 0;
static int g_plain_rename = 0;

__attribute__((constructor)) static void read_environment(void) {
    const char* call = getenv("STROKECUT_FAULT_CALL");
    const char* at = getenv("STROKECUT_FAULT_AT");
    const char* action = getenv("STROKECUT_FAULT_ACTION");
    g_plain_rename = getenv("STROKECUT_FAULT_PLAIN_RENAME") != NULL;
    if (call == NULL || at == NULL || action == NULL) return;
    for (int i = 0; i < kCalls; ++i) {
        if (strcmp(call, kCallNames[i]) == 0) g_armed = i;
    }
    g_at = atol(at);
    if (strcmp(action, "kill") == 0) {
        g_action = kKillBefore;
    } else if (strcmp(action, "kill-after") == 0) {
        g_action = kKillAfter;
    } else {
        g_action = kFail;
        g_errno = atoi(action);
    }
}

__attribute__((destructor)) static void write_counts(void) {
    const char* path = getenv("STROKECUT_FAULT_COUNTS");
    if (path == NULL) return;
    FILE* file = fopen(path, "w");
    if (file == NULL) return;
    for (int i = 0; i < kCalls; ++i)
        fprintf(file, "%s %ld\n", kCallNames[i], atomic_load(&g_counts[i]));
    fclose(file);
}

static void die(void) { kill(getpid(), SIGKILL); }

/* Counts the call; returns the action for it. */
static enum Action count(enum Call call) {
    const long number = atomic_fetch_add(&g_counts[call], 1) + 1;
    if ((int)call != g_armed || number != g_at) return kNone;
    if (g_action == kKillBefore) die();
    return g_action;
}

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

/* The wrappers: fail before the real call, or kill after it. */
#define BEFORE(call)                        \
    const enum Action action = count(call); \
    if (action == kFail) {                  \
        errno = g_errno;                    \
        return -1;                          \
    }
#define AFTER(result)                    \
    do {                                 \
        const int saved = errno;         \
        if (action == kKillAfter) die(); \
        errno = saved;                   \
        return result;                   \
    } while (0)

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))next_symbol("write");
    BEFORE(kWrite);
    const ssize_t result = real(fd, data, size);
    AFTER(result);
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))next_symbol("fsync");
    BEFORE(kFsync);
    const int result = real(fd);
    AFTER(result);
}

static int open_at(const char* symbol, int dir, const char* path, int flags, mode_t mode) {
    int (*real)(int, const char*, int, ...) =
        (int (*)(int, const char*, int, ...))next_symbol(symbol);
    BEFORE(kOpenat);
    const int result = real(dir, path, flags, mode);
    AFTER(result);
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return open_at("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return open_at("openat64", dir, path, flags, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
    static int (*real)(int, const char*, mode_t);
    if (real == NULL) real = (int (*)(int, const char*, mode_t))next_symbol("mkdirat");
    BEFORE(kMkdirat);
    const int result = real(dir, path, mode);
    AFTER(result);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static int (*real)(int, const char*, int, const char*, int);
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*, int))next_symbol("linkat");
    BEFORE(kLinkat);
    const int result = real(from_dir, from, to_dir, to, flags);
    AFTER(result);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (real == NULL) real = (int (*)(int, const char*, int, const char*))next_symbol("renameat");
    BEFORE(kRenameat);
    const int result = real(from_dir, from, to_dir, to);
    AFTER(result);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (real == NULL) {
        real = (int (*)(int, const char*, int, const char*, unsigned int))next_symbol("renameat2");
    }
    if (g_plain_rename && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    BEFORE(kRenameat2);
    const int result = real(from_dir, from, to_dir, to, flags);
    AFTER(result);
}

int unlinkat(int dir, const char* path, int flags) {
    static int (*real)(int, const char*, int);
    if (real == NULL) real = (int (*)(int, const char*, int))next_symbol("unlinkat");
    BEFORE(kUnlinkat);
    const int result = real(dir, path, flags);
    AFTER(result);
}
