// Keeps a process within the address-space and thread limits that clusters and containers set.
//
// - glibc gives threads their own allocator arenas, up to eight per core, and each reserves
//   64 MiB or more of address space whether or not it is used. Under `ulimit -v` the worker
//   threads' arenas alone can exhaust the limit, so a run that needs 200 MB fails for want of a
//   gigabyte. Our worker threads allocate little (scratch buffers once per thread), so two
//   arenas lose no speed.
// - OpenCV's own thread pool starts a thread per core on first use, each with its stack, and a
//   thread it cannot start ends the process with an abort instead of an error. The program's
//   image operations (resizes, smoothing, distance transforms) are a small part of a press, so
//   OpenCV runs them on the calling thread; the segmentation's own pool (thread_pool.h) does the
//   parallel work and falls back to fewer threads when one cannot be started. Results do not
//   depend on either choice.
//
// Contract: call limit_process_resources() once at the start of main, before any thread
// starts. A MALLOC_ARENA_MAX set in the environment is left in force.
#pragma once

namespace strokecut {

void limit_process_resources();

}  // namespace strokecut
