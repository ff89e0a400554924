// Keeps the C allocator's reserved address space small, for processes under a memory limit.
//
// glibc gives threads their own allocator arenas, up to eight per core, and each arena reserves
// 64 MiB or more of address space whether or not it is used. Under an address-space limit
// (`ulimit -v`, as clusters and containers set) the worker threads' arenas alone can exhaust
// it, so a run that needs 200 MB fails for want of a gigabyte. Our worker threads allocate
// little (scratch buffers once per thread), so two arenas lose no speed.
//
// Contract: call once at the start of main, before any thread starts. A MALLOC_ARENA_MAX set in
// the environment is left in force. Elsewhere than glibc this does nothing.
#pragma once

namespace strokecut {

void limit_allocator_arenas();

}  // namespace strokecut
